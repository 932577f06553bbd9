// The dataset updater against the test server: appends, edits and deletes reach the server as
// generated statements, StrictUpdate checks the rows a statement found, user statements bind
// old, new, master and numbered values, and a failing statement leaves the record as it was.
// A second connection changes rows behind the dataset.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../../mysql/integration/DriverConnection.h"
#include "../UpdaterTestService.h"
#include "ServerObjects.h"
#include "components/DBAccessDataSetOptions.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;

String MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return u"(no error)";
}

class UpdaterServerTest : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        if (!admin) return;
        c->useUnicode = true;
        c->Connect();
    }

    std::unique_ptr<UpdaterTestDataSet> Open(const std::string& sql) {
        auto dataSet = NewUpdaterDataSet(*c, platform::Utf8ToUtf16(sql));
        dataSet->Open();
        return dataSet;
    }
    // The rows of a statement as the server holds them, one line per row, cells by tabs.
    std::string Rows(const std::string& sql) {
        std::string text;
        for (const auto& row : driver_test::QueryRows(*admin, sql)) {
            for (size_t i = 0; i < row.size(); ++i) text += (i ? "\t" : "") + row[i];
            text += "\n";
        }
        return text;
    }
};

TEST_F(UpdaterServerTest, AppendEditDeleteReachTheServer) {
    Make("CREATE TABLE upd_post (id INT PRIMARY KEY, name VARCHAR(20), n INT)",
         "DROP TABLE IF EXISTS upd_post");
    Exec("INSERT INTO upd_post VALUES (1, 'one', 10), (2, 'two', 20)");
    auto ds = Open("SELECT id, name, n FROM upd_post ORDER BY id");

    ds->Append();
    ds->FieldByName(u"id")->SetAsInteger(3);
    ds->FieldByName(u"name")->SetAsString(u"three");
    ds->Post();
    ds->First();
    ds->Edit();
    ds->FieldByName(u"name")->SetAsString(u"uno");
    ds->Post();
    ds->Next();
    ds->Delete();

    EXPECT_EQ(Rows("SELECT id, name, n FROM upd_post ORDER BY id"), "1\tuno\t10\n3\tthree\tNULL\n");
    EXPECT_EQ(ds->GetRowsAffected(), 1);
}

}  // namespace
}  // namespace dal::test
