// Conditions built from catalogue restrictions, and the loader's column query, as MariaDB
// reads them: under the server's default escaping a backslash inside a literal escapes the
// next character, so a value must reach the server through the driver's literal.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MariaStatement.h"
#include "driver/CRAccess.h"
#include "driver/FakeDriver.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

using dal::test::BackslashMetaData;
using dal::test::FakeMetaData;
using dal::test::MakeMetaData;
using mariastatement::Row;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

const std::vector<std::string> Names = {"members", "o'neil", "ends\\", "back\\slash",
                                        "x\\' OR 1=1 -- "};

mariastatement::Server Target(const testsupport::TestServer& server) {
    return {server.host, server.port, server.user, server.password, server.database};
}

// A table of Names, written through bound parameters so that no literal is involved. Each
// test has its own table: the tests run in parallel.
void CreateNamesTable(const testsupport::TestServer& server, const std::string& table) {
    ASSERT_EQ(server.RunSql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                                " (name VARCHAR(60));",
                            nullptr, server.database),
              0);
    for (const std::string& name : Names) {
        mariastatement::Value value{mariastatement::Value::Text, 0, name};
        auto out = mariastatement::Execute(Target(server), "INSERT INTO " + table + " VALUES (?)",
                                           {value});
        ASSERT_TRUE(out.ok) << out.error;
    }
}

// The rows of the table that the condition on `name` built by metaData selects.
mariastatement::Outcome Select(const testsupport::TestServer& server, const std::string& table,
                               FakeMetaData& metaData, const std::string& name) {
    platform::String where;
    metaData.AppendCondition(where, u"name", Utf8ToUtf16(name));
    return mariastatement::Execute(
        Target(server), "SELECT name FROM " + table + " WHERE " + Utf16ToUtf8(where), {});
}

TEST(MetaDataServer, ARestrictionSelectsExactlyTheNamedRow) {
    REQUIRE_TEST_SERVER(server);
    CreateNamesTable(*server, "metadata_escaped");
    auto metaData = MakeMetaData<BackslashMetaData>();
    for (const std::string& name : Names) {
        SCOPED_TRACE(name);
        mariastatement::Outcome out = Select(*server, "metadata_escaped", *metaData, name);
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.rows, std::vector<Row>{Row{name}});
    }
}

TEST(MetaDataServer, QuotesDoubledAloneLetABackslashBreakOutOfTheLiteral) {
    REQUIRE_TEST_SERVER(server);
    CreateNamesTable(*server, "metadata_doubled");
    auto metaData = MakeMetaData<FakeMetaData>();
    // The backslash takes the closing quote: the statement no longer parses.
    EXPECT_FALSE(Select(*server, "metadata_doubled", *metaData, "ends\\").ok);
    // The backslash takes the first of the doubled quotes: the rest of the value is SQL,
    // and every row comes back.
    mariastatement::Outcome out = Select(*server, "metadata_doubled", *metaData, "x\\' OR 1=1 -- ");
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.rows.size(), Names.size());
}

TEST(LoaderServer, TheColumnQueryDescribesTheTableWithoutRows) {
    REQUIRE_TEST_SERVER(server);
    CreateNamesTable(*server, "metadata_loader");
    dal::test::CallLog log;
    std::unique_ptr<dal::test::TableConnection> connection(
        platform::Create<dal::test::TableConnection>(&log));
    connection->columns = {{u"name", dal::dtAStr, 60}};
    dal::test::FakeLoader loader;
    loader.SetConnection(connection.get());
    loader.SetTableName(u"metadata_loader");
    loader.CreateColumns();
    const std::string prefix = "table.SQL ";
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].rfind(prefix, 0), 0u);

    mariastatement::Outcome out =
        mariastatement::Execute(Target(*server), log[0].substr(prefix.size()), {});
    ASSERT_TRUE(out.ok) << out.error << "\n" << log[0];
    EXPECT_TRUE(out.rows.empty());
}

}  // namespace
