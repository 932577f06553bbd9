#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DirectSession.h"
#include "mysql/MyClasses.h"
#include "mysql/MyParser.h"
#include "mysql/MySqlApiDirect.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

using dal::PMYSQL;
using dal::PMYSQL_RES;
using dal::PMYSQL_ROW;
using dal::TMySqlSession;
using platform::String;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

using mysql_test::Api;
using mysql_test::Session;

// Multi-statement texts answer with several results.
Session Connect(const testsupport::TestServer& server) {
    return mysql_test::Connect(server, dal::CLIENT_MULTI_RESULTS);
}

// The first column of every row of one statement's result, joined by ",".
std::string Column(TMySqlSession* s, const String& statement) {
    const std::string sql = Utf16ToUtf8(statement);
    if (Api().mysql_real_query(s, sql.data(), uint32_t(sql.size())) != 0)
        return "error " + Utf16ToUtf8(Api().mysql_error(s));
    if (Api().mysql_field_count(s) == 0) return "<no rows>";
    PMYSQL_RES res = Api().mysql_use_result(s);
    if (!res) return "<no result>";
    std::string out;
    while (PMYSQL_ROW row = Api().mysql_fetch_row(res)) {
        if (!out.empty()) out += ",";
        out += Api()._mysql_fetch_value_str(row, 0);
    }
    Api().mysql_free_result(res);
    return out;
}

// The numbers of a Column result in ascending order; any other text as it is.
std::string Sorted(const std::string& column) {
    std::vector<int> numbers;
    for (size_t at = 0; at < column.size();) {
        const size_t end = std::min(column.find(',', at), column.size());
        const std::string item = column.substr(at, end - at);
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos)
            return column;
        numbers.push_back(std::stoi(item));
        at = end + 1;
    }
    std::sort(numbers.begin(), numbers.end());
    std::string out;
    for (const int n : numbers) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
}

// The server must take a quoted name for the very name it quotes, whatever it holds.
TEST(MySQLInfoServer, QuotedNamesNameTheTablesTheyQuote) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server);
    ASSERT_TRUE(s);
    const dal::TMySQLInfo* info = dal::MySQLInfo();
    const String database = Utf8ToUtf16(server->database);
    for (const char16_t* name : {u"my`tab", u"a b", u"x\"y", u"it's", u"`x", u"a.b"}) {
        const String quoted = info->Quote(name);
        const String full = info->Quote(database) + u"." + quoted;
        ASSERT_EQ(Column(s.get(), u"CREATE TABLE " + full + u" (v INT)"), "<no rows>")
            << Utf16ToUtf8(name);
        EXPECT_EQ(Column(s.get(),
                         u"SELECT table_name FROM information_schema.tables WHERE "
                         u"table_schema = DATABASE() AND table_name = " +
                             info->ToStringConst(info->UnQuote(quoted))),
                  Utf16ToUtf8(name));
        String db, object;
        info->SplitObjectName(full, db, object);
        EXPECT_EQ(Utf16ToUtf8(info->UnQuote(object)), Utf16ToUtf8(name));
        EXPECT_EQ(Column(s.get(), u"DROP TABLE " + full), "<no rows>") << Utf16ToUtf8(name);
    }
}

// Every word the server will not take as a bare column name is one that the library quotes
// wherever it writes a name; a plain name stays bare.
TEST(MySQLInfoServer, EveryWordTheServerReservesIsQuoted) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server);
    ASSERT_TRUE(s);
    const dal::TMySQLInfo* info = dal::MySQLInfo();
    const std::string words = Column(
        s.get(), u"SELECT WORD FROM information_schema.KEYWORDS WHERE WORD RLIKE '^[A-Z_0-9]+$'");
    ASSERT_EQ(words.find("error"), std::string::npos) << words;
    int refused = 0;
    for (size_t at = 0; at < words.size();) {
        const size_t end = std::min(words.find(',', at), words.size());
        const String word = Utf8ToUtf16(words.substr(at, end - at));
        at = end + 1;
        const std::string made =
            Column(s.get(), u"CREATE TEMPORARY TABLE reserved_probe (" + word + u" INT)");
        if (made == "<no rows>") {
            ASSERT_EQ(Column(s.get(), u"DROP TEMPORARY TABLE reserved_probe"), "<no rows>");
            continue;
        }
        ++refused;
        EXPECT_TRUE(info->QuotesNeeded(word)) << Utf16ToUtf8(word) << ": " << made;
        EXPECT_TRUE(info->QuotesNeeded(platform::LowerCase(word))) << Utf16ToUtf8(word);
    }
    // The server has a few hundred; none found would mean the probe itself failed.
    EXPECT_GT(refused, 200);
    for (const char16_t* name : {u"Name", u"status", u"amount"})
        EXPECT_FALSE(info->QuotesNeeded(name)) << Utf16ToUtf8(name);
}

// A condition put in by the MySQL lexer lands where the server sees the statement's WHERE:
// clause words in strings, names and comments are passed over as the server passes them.
TEST(MyParserServer, AddedConditionsFilterAsTheServerReadsTheStatement) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server);
    ASSERT_TRUE(s);
    ASSERT_EQ(Column(s.get(), u"CREATE TEMPORARY TABLE lex (a INT, `where b` VARCHAR(10))"),
              "<no rows>");
    ASSERT_EQ(Column(s.get(), u"INSERT INTO lex VALUES (1, 'x'), (2, 'WHERE'), (3, '\\\\')"),
              "<no rows>");
    // The server reserves no WINDOW: a table and a column may be named so.
    ASSERT_EQ(Column(s.get(), u"CREATE TEMPORARY TABLE window (window INT)"), "<no rows>");
    ASSERT_EQ(Column(s.get(), u"INSERT INTO window VALUES (1), (2), (3)"), "<no rows>");
    const struct {
        const char16_t* sql;
        const char16_t* condition;
        const char* rows;
    } cases[] = {
        {u"SELECT a FROM lex ORDER BY a LIMIT 2", u"a > 1", "2,3"},
        {u"SELECT a FROM lex # WHERE a = 1\nORDER BY a", u"a > 1", "2,3"},
        {u"SELECT a FROM lex -- WHERE a = 1\nORDER BY a", u"a < 3", "1,2"},
        {u"SELECT a FROM lex WHERE `where b` <> 'it\\'s WHERE' ORDER BY a", u"a <> 2", "1,3"},
        {u"SELECT a FROM lex WHERE `where b` <> \"\\\\\" ORDER BY a", u"a > 1", "2"},
        {u"SELECT a FROM lex WHERE a > 1 --1\nORDER BY a", u"a > 0", "3"},
        {u"SELECT a FROM lex /* WHERE */ ORDER BY a FOR UPDATE", u"a = 2", "2"},
        {u"SELECT a FROM lex ORDER BY a LOCK IN SHARE MODE", u"a = 3", "3"},
        // Named windows follow WHERE, GROUP BY and HAVING.
        {u"SELECT a, SUM(a) OVER w FROM lex WINDOW w AS (ORDER BY a) ORDER BY a", u"a > 1", "2,3"},
        {u"SELECT a, RANK() OVER w FROM lex WHERE a < 3 WINDOW w AS (ORDER BY a) LIMIT 5", u"a > 1",
         "2"},
        {u"SELECT a, COUNT(*) OVER w FROM lex GROUP BY a HAVING a > 1 WINDOW w AS (ORDER BY a) "
         u"ORDER BY a",
         u"a < 3", "2"},
        {u"SELECT window FROM window", u"window = 2", "2"},
        {u"SELECT window FROM window ORDER BY window", u"window > 1", "2,3"},
        {u"SELECT x.window FROM window x ORDER BY 1", u"x.window < 3", "1,2"},
        {u"SELECT window, SUM(window) OVER window FROM window /* named */ WINDOW window AS "
         u"(ORDER BY window) ORDER BY 1",
         u"window > 2", "3"},
    };
    for (const auto& c : cases) {
        const String sql =
            dal::AddWhereText(c.sql, c.condition, dal::TMyParser::Class(), false, u"&");
        EXPECT_EQ(Column(s.get(), sql), c.rows) << Utf16ToUtf8(sql);
    }
}

// MariaDB's FOR SYSTEM_TIME picks a system-versioned table's rows and belongs to the table
// reference: a condition, an ORDER BY and the LIMIT 0 of a description go behind it, while
// FOR UPDATE, LOCK IN SHARE MODE and names spelled system_time keep their places.
TEST(MyParserServer, ForSystemTimeStaysWithItsTable) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server);
    ASSERT_TRUE(s);
    for (const char16_t* sql : {
             u"DROP TABLE IF EXISTS lex_versioned, system_time",
             u"CREATE TABLE lex_versioned (a INT) WITH SYSTEM VERSIONING",
             u"INSERT INTO lex_versioned VALUES (1), (2), (3)",
             u"DELETE FROM lex_versioned WHERE a = 3",
             u"CREATE TABLE system_time (a INT, system_time INT)",
             u"INSERT INTO system_time VALUES (1, 30), (2, 20), (3, 10)",
         })
        ASSERT_EQ(Column(s.get(), sql), "<no rows>") << Utf16ToUtf8(sql);
    const struct {
        const char16_t* sql;
        const char16_t* condition;
        const char* filtered;    // with the condition added, in ascending order
        const char* descending;  // ordered by the first column, descending
    } cases[] = {
        {u"SELECT a FROM lex_versioned FOR SYSTEM_TIME ALL", u"a > 1", "2,3", "3,2,1"},
        {u"select a from lex_versioned for system_time all where a < 3", u"a > 1", "2", "2,1"},
        {u"SELECT a FROM lex_versioned FOR /* x */ SYSTEM_TIME\nALL", u"a <> 2", "1,3", "3,2,1"},
        {u"SELECT a FROM lex_versioned FOR SYSTEM_TIME AS OF TIMESTAMP NOW(6)", u"a > 1", "2",
         "2,1"},
        {u"SELECT a FROM lex_versioned FOR SYSTEM_TIME BETWEEN TIMESTAMP '2000-01-01 00:00:00' AND "
         u"TIMESTAMP '2037-01-01 00:00:00'",
         u"a < 3", "1,2", "3,2,1"},
        {u"SELECT a FROM lex_versioned FOR SYSTEM_TIME FROM TIMESTAMP '2000-01-01 00:00:00' TO "
         u"TIMESTAMP '2037-01-01 00:00:00' v",
         u"a > 2", "3", "3,2,1"},
        {u"SELECT v.a FROM lex_versioned FOR SYSTEM_TIME ALL AS v JOIN system_time USING (a)",
         u"system_time < 30", "2,3", "3,2,1"},
        {u"SELECT a FROM lex_versioned FOR SYSTEM_TIME ALL ORDER BY a LIMIT 5", u"a > 1", "2,3",
         "3,2,1"},
        // A table or column named system_time is no period.
        {u"SELECT system_time FROM system_time FOR UPDATE", u"system_time > 10", "20,30",
         "30,20,10"},
        {u"SELECT system_time FROM system_time ORDER BY a LOCK IN SHARE MODE", u"a = 3", "10",
         "30,20,10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.sql));
        const String filtered =
            dal::AddWhereText(c.sql, c.condition, dal::TMyParser::Class(), false, u"&");
        const String ordered = dal::SetOrderByText(c.sql, u"1 DESC", dal::TMyParser::Class());
        const String described = dal::AddLimitZero(c.sql);
        EXPECT_EQ(Sorted(Column(s.get(), filtered)), c.filtered) << Utf16ToUtf8(filtered);
        EXPECT_EQ(Column(s.get(), ordered), c.descending) << Utf16ToUtf8(ordered);
        EXPECT_EQ(Column(s.get(), described), "") << Utf16ToUtf8(described);
    }
    ASSERT_EQ(Column(s.get(), u"DROP TABLE lex_versioned, system_time"), "<no rows>");
}

}  // namespace
