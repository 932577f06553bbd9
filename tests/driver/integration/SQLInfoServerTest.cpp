// The select list as the dialect object reads it, against the column names MariaDB gives
// the same statement: a column is known by its alias, else by its name, else by the text
// of its expression, and the record set relies on naming it as the server does.

#include <gtest/gtest.h>

#include <string>

#include "driver/CRAccessSQLInfo.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace dal {
namespace {

std::string ExpectedNames(const String& select) {
    TSQLInfo info(TSQLParser::Class());
    TCRColumnsInfo columns;
    info.ParseColumnsInfo(select, &columns);
    std::string names;
    for (int i = 0; i < columns.Count(); ++i) {
        const TCRColumnInfo* column = columns.GetItem(i);
        const String& name = !column->Alias.empty()
                                 ? column->Alias
                                 : (!column->Name.empty() ? column->Name : column->Expr);
        names += platform::Utf16ToUtf8(name) + "\n";
    }
    return names;
}

TEST(TablesInfoServer, ColumnNamesAreTheServers) {
    REQUIRE_TEST_SERVER(server);
    ASSERT_EQ(server->RunSql("DROP TABLE IF EXISTS sqlinfo_src;"
                             "CREATE TABLE sqlinfo_src (a INT, b INT);"
                             "INSERT INTO sqlinfo_src VALUES (1, 2), (3, NULL);",
                             nullptr, server->database),
              0);
    const char16_t* selects[] = {
        u"SELECT a, t.b AS c, count(*) total, a + b, -a neg FROM sqlinfo_src t GROUP BY a, b",
        u"SELECT CASE WHEN a > 0 THEN 1 END flag, a IS NULL, NULL, 2, a*b FROM sqlinfo_src",
        u"SELECT DISTINCT t.a x, sqlinfo_src.b FROM sqlinfo_src, sqlinfo_src t",
        u"SELECT CAST(a AS CHAR) c, (SELECT max(b) FROM sqlinfo_src) m, coalesce(b, a) "
        u"FROM sqlinfo_src",
        u"SELECT a, /* a note */ b, -- the rest\n a - 1 FROM sqlinfo_src",
    };
    for (const char16_t* select : selects) {
        const std::string sql = platform::Utf16ToUtf8(select);
        SCOPED_TRACE(sql);
        std::string names;
        ASSERT_EQ(server->RunSql("DROP TABLE IF EXISTS sqlinfo_probe;"
                                 "CREATE TABLE sqlinfo_probe AS " +
                                     sql +
                                     ";\nSELECT COLUMN_NAME FROM information_schema.COLUMNS "
                                     "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
                                     "'sqlinfo_probe' ORDER BY ORDINAL_POSITION;",
                                 &names, server->database),
                  0)
            << names;
        EXPECT_EQ(ExpectedNames(select), names);
    }
    server->RunSql("DROP TABLE IF EXISTS sqlinfo_probe; DROP TABLE IF EXISTS sqlinfo_src;", nullptr,
                   server->database);
}

}  // namespace
}  // namespace dal
