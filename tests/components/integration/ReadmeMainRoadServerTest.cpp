// The main road as README.md shows it, run line for line against the test server.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ServerObjects.h"
#include "components/mysql/ZoViridi.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

class ReadmeMainRoadServerTest : public ServerObjectsTest {};

TEST_F(ReadmeMainRoadServerTest, ReadmeLinesReadAppendEditQueryAndApplyOnTheServer) {
    // A database of the test's own, so that the README can name its table plainly.
    Make("CREATE DATABASE readme_road CHARACTER SET utf8mb4",
         "DROP DATABASE IF EXISTS readme_road");
    Exec(
        "CREATE TABLE readme_road.members (id INT AUTO_INCREMENT PRIMARY KEY, "
        "Name VARCHAR(40), Status INT NOT NULL DEFAULT 0, Fee DECIMAL(10,2))");
    Exec(
        "INSERT INTO readme_road.members (Name, Status, Fee) VALUES "
        "('Ann', 0, 10), ('Bea', 0, 55), ('Old', 1, 9)");
    const String host = Utf8ToUtf16(server->host), user = Utf8ToUtf16(server->user),
                 password = Utf8ToUtf16(server->password), database = u"readme_road";
    const int port = server->port;

    // README.md shows the lines from here to the next comment; keep the two in step.
    // clang-format off
    std::unique_ptr<dal::TMyConnection> db(platform::Create<dal::TMyConnection>());
    db->SetServer(host); db->SetPort(port); db->SetDatabase(database);
    db->SetUsername(user); db->SetPassword(password); db->SetLoginPrompt(false);

    std::unique_ptr<dal::TMyTable> members(platform::Create<dal::TMyTable>());
    members->SetConnection(db.get()); members->SetTableName(u"members");
    members->SetOrderFields(u"Name"); members->SetFilterSQLValue(u"Status = 0");
    members->Open();  // connects first
    members->Append(); members->FieldByName(u"Name")->SetAsString(u"Kim Lee"); members->Post();
    members->First(); members->Edit(); members->FieldByName(u"Fee")->SetAsString(u"60"); members->Post();

    std::unique_ptr<dal::TMyQuery> query(platform::Create<dal::TMyQuery>());
    query->SetConnection(db.get());
    query->GetSQL().SetText(u"SELECT Name FROM members WHERE Fee >= :fee ORDER BY Name");
    query->ParamByName(u"fee")->SetAsInteger(50); query->Open();

    members->Close(); members->SetCachedUpdates(true); members->Open();  // edits now wait
    members->Last(); members->Edit(); members->FieldByName(u"Fee")->SetAsString(u"25"); members->Post();
    members->ApplyUpdates(); members->CommitUpdates();  // the UPDATE goes now
    // clang-format on
    // End of the README's lines.

    EXPECT_EQ(Utf16ToUtf8(members->FieldByName(u"id")->GetAsString()), "4");
    std::string names;
    for (query->First(); !query->GetEof(); query->Next())
        names += Utf16ToUtf8(query->FieldByName(u"Name")->GetAsString()) + ",";
    EXPECT_EQ(names, "Ann,Bea,");
    EXPECT_EQ(Rows("SELECT id, Name, Status, Fee FROM readme_road.members ORDER BY id"),
              "1\tAnn\t0\t60.00\n"
              "2\tBea\t0\t55.00\n"
              "3\tOld\t1\t9.00\n"
              "4\tKim Lee\t0\t25.00\n");
}

// Every line of the README's example, bar its include, stands in this file in the same order.
TEST_F(ReadmeMainRoadServerTest, ReadmeShowsTheLinesThisTestRuns) {
    auto lines = [](const std::string& path) {
        std::ifstream file(path);
        EXPECT_TRUE(file) << path;
        std::vector<std::string> all;
        for (std::string line; std::getline(file, line);) {
            const size_t start = line.find_first_not_of(' ');
            all.push_back(start == std::string::npos ? "" : line.substr(start));
        }
        return all;
    };
    const auto readme = lines(server->projectDir + "/README.md");
    const auto test =
        lines(server->projectDir + "/tests/components/integration/ReadmeMainRoadServerTest.cpp");
    const auto example =
        std::find(readme.begin(), readme.end(), "#include \"components/mysql/ZoViridi.h\"");
    ASSERT_NE(example, readme.end());
    const auto end = std::find(example, readme.end(), "```");
    auto at = test.begin();
    for (auto line = example + 1; line != end; ++line) {
        if (line->empty()) continue;
        at = std::find(at, test.end(), *line);
        EXPECT_NE(at, test.end()) << "the test does not run: " << *line;
        if (at == test.end()) return;
    }
}

}  // namespace
}  // namespace dal::test
