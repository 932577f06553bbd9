#pragma once

// A club test's own copy of the club database and the connection settings that reach it as
// the program's account.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "club/uDM.h"
#include "platform/Fields.h"
#include "platform/MessageLoop.h"
#include "platform/TextConvert.h"
#include "support/ClubDatabase.h"

namespace club::test {

class ClubDatabaseTest : public testing::Test {
protected:
    using Content = testsupport::PrivateClubDatabase::Content;
    void SetUp() override { Load(DatabaseContent()); }
    virtual Content DatabaseContent() const {
        return testsupport::PrivateClubDatabase::WithDemoData;
    }

    void Load(testsupport::PrivateClubDatabase::Content content) {
        server = testsupport::GetTestServer();
        if (!server) GTEST_SKIP() << "no test server (run through scripts/test)";
        std::string error;
        db = testsupport::PrivateClubDatabase::Create(*server, testsupport::CurrentTestName(),
                                                      content, &error);
        ASSERT_TRUE(db) << error;
        settings.Server = platform::Utf8ToUtf16(server->host);
        settings.Port = server->port;
        settings.Database = platform::Utf8ToUtf16(db->Name());
        settings.Username = u"quorvant_user";
        settings.Password = platform::Utf8ToUtf16(server->clubPassword);
    }

    // Runs SQL as the admin account in the test's database and returns its rows.
    std::string Admin(const std::string& sql) {
        std::string output;
        EXPECT_EQ(db->Admin(sql, &output), 0) << sql << "\n" << output;
        return output;
    }

    const testsupport::TestServer* server = nullptr;
    std::unique_ptr<testsupport::PrivateClubDatabase> db;
    TConnectionSettings settings;
};

// The messages the application's exception handler received while this lives.
class RecordedErrors {
public:
    RecordedErrors()
        : fPrevious(platform::SetApplicationExceptionHandler(
              [this](platform::TObject*, const std::exception& e) {
                  const auto* error = dynamic_cast<const platform::Exception*>(&e);
                  messages.push_back(error ? platform::Utf16ToUtf8(error->Message()) : e.what());
              })) {}
    ~RecordedErrors() { platform::SetApplicationExceptionHandler(std::move(fPrevious)); }
    RecordedErrors(const RecordedErrors&) = delete;
    RecordedErrors& operator=(const RecordedErrors&) = delete;

    std::vector<std::string> messages;

private:
    platform::TExceptionHandler fPrevious;
};

// One column of every record of a dataset, comma-separated; the cursor ends at the end.
inline std::string Column(platform::TDataSet& ds, const platform::String& field) {
    std::string text;
    for (ds.First(); !ds.GetEof(); ds.Next())
        text +=
            (text.empty() ? "" : ",") + platform::Utf16ToUtf8(ds.FieldByName(field)->GetAsString());
    return text;
}

}  // namespace club::test
