// The MySQL generator's statements against the test server: every kind is accepted, and a
// record count answers the number of rows its statement returns. The tables are temporary:
// the connection's own while test processes run side by side.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../mysql/integration/DriverConnection.h"
#include "../MySQLGeneratorFixture.h"

namespace dal::test {
namespace {

// Runs generated SQL on a live server and judges it by the rows that come back or remain. SetUp
// opens one connection, creates and fills two temporary tables and prepares the base fixture; the
// tests then set options on the generator, take its text and execute it through Run. Temporary
// tables are visible only to the session that created them, so setup, generated statements and
// checks must all use the same connection. Statements with placeholders first pass through Bind,
// which puts literals in their place.
class MySQLGeneratorServer : public MySQLGeneratorFixture {
protected:
    void SetUp() override {
        server = testsupport::GetTestServer();
        if (!server) GTEST_SKIP() << "no test server (run through scripts/test)";
        admin = driver_test::NewDriverConnection(*server);
        admin->Connect(u"");
        tableName = u"gen_members";
        MySQLGeneratorFixture::SetUp();
        // Tests depend on these exact rows: Bob appears twice, so distinct or grouped names give 2
        // rows out of 3, and Ann alone has a timestamp to use as a row version.
        for (const char* sql :
             {"CREATE TEMPORARY TABLE gen_members (id INT PRIMARY KEY, name VARCHAR(20), changed "
              "TIMESTAMP "
              "NULL, photo BLOB)",
              "CREATE TEMPORARY TABLE gen_orders (id INT PRIMARY KEY, member INT)",
              "INSERT INTO gen_members VALUES (1, 'Ann', '2024-01-02 00:00:00', NULL), (2, 'Bob', "
              "NULL, NULL), (3, 'Bob', NULL, NULL)",
              "INSERT INTO gen_orders VALUES (1, 1), (2, 1), (3, 2)"})
            Run(sql);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a skip in SetUp. Without a connection the base
        // SetUp has not run either, so its TearDown is left out too.
        if (!admin) return;
        // TEMPORARY keeps the statement from dropping a permanent table with the same name, and IF
        // EXISTS covers a setup that stopped halfway.
        Run("DROP TEMPORARY TABLE IF EXISTS gen_members, gen_orders");
        MySQLGeneratorFixture::TearDown();
    }

    std::vector<driver_test::Row> Run(const std::string& sql) {
        return driver_test::QueryRows(*admin, sql);
    }
    // The text with its placeholders replaced by the literals, in text order.
    std::string Bind(const String& text, const std::vector<std::string>& literals) {
        std::string sql = Utf8(text);
        size_t at = 0;
        for (const std::string& literal : literals) {
            at = sql.find('?', at);
            EXPECT_NE(at, std::string::npos) << sql;
            // With too few placeholders the loop stops here; the search below then starts at npos
            // and finds nothing, so the mismatch is reported once.
            if (at == std::string::npos) break;
            sql.replace(at, 1, literal);
            // Continuing behind the inserted literal keeps a question mark inside it from being
            // taken as the next placeholder.
            at += literal.size();
        }
        // A placeholder left over means that the statement expects more values than the test
        // supplied.
        EXPECT_EQ(sql.find('?', at), std::string::npos) << sql;
        return sql;
    }
    String GenerateText(TStatementType type) { return generator->GenerateSQL(params, type, true); }

    const testsupport::TestServer* server = nullptr;
    std::unique_ptr<TMySQLConnection> admin;
};

TEST_F(MySQLGeneratorServer, TableReadsReturnTheRowsTheirLimitsSay) {
    struct Case {
        int32_t limit;
        int32_t offset;
        bool handler;
        const char16_t* index;
        size_t rows;
    };
    // A limit of -1 means no limit: with offset 2 it leaves 1 of the 3 rows. The last case reads
    // through the key value 2 and so finds one row.
    const Case cases[] = {
        {-1, 0, false, u"", 3},
        {10, 0, false, u"", 3},
        {-1, 2, false, u"", 1},
        {1, 1, false, u"", 1},
        {-1, 0, true, u"", 3},
        {2, 0, true, u"`PRIMARY`", 2},
        {-1, 0, true, u"`PRIMARY` = (2)", 1},
    };
    for (const Case& c : cases) {
        // The generator is shared by all cases, so each one sets all four options, lest a value
        // carry over from the case before.
        generator->SetLimit(c.limit);
        generator->SetOffset(c.offset);
        generator->SetUseHandler(c.handler);
        generator->SetHandlerIndex(c.index);
        const std::string sql = Utf8(generator->GenerateTableSQL(tableName, u"id"));
        // A HANDLER read needs the table opened first in the same session; closing it afterwards
        // lets the next case open it again.
        if (c.handler) Run("HANDLER gen_members OPEN");
        EXPECT_EQ(Run(sql).size(), c.rows) << sql;
        if (c.handler) Run("HANDLER gen_members CLOSE");
    }
}

TEST_F(MySQLGeneratorServer, RecordCountsEqualTheRowsOfTheirStatement) {
    const char16_t* statements[] = {
        u"SELECT id, name FROM gen_members WHERE id > 1 ORDER BY name",
        u"SELECT DISTINCT name FROM gen_members",
        u"SELECT DISTINCT name AS n FROM gen_members",
        u"SELECT id FROM gen_members ORDER BY id LIMIT 2",
        u"SELECT name, COUNT(*) FROM gen_members GROUP BY name",
        u"SELECT m.id, o.id FROM gen_members m JOIN gen_orders o ON o.member = m.id GROUP BY "
        u"m.id, o.id",
        u"SELECT name, COUNT(*) c FROM gen_members GROUP BY name HAVING c > 1",
        u"SELECT id FROM gen_members UNION SELECT member FROM gen_orders",
        // The statement's rows are those of its main query, not of a table expression.
        u"WITH c AS (SELECT id FROM gen_members) SELECT c.id, d.id FROM c JOIN c d ON d.id >= c.id",
        u"WITH c AS (SELECT id, name FROM gen_members) SELECT name FROM c WHERE id > 1",
        u"WITH c AS (SELECT id FROM gen_members) SELECT * FROM c, c AS d",
        // An aggregate without GROUP BY returns one row.
        u"SELECT COUNT(*) FROM gen_members",
        u"SELECT MAX(id), SUM(id) FROM gen_orders WHERE member = 1",
        u"SELECT id, COUNT(*) OVER () FROM gen_members",
    };
    for (const char16_t* statement : statements) {
        service->baseSQL = statement;
        const std::string count = Utf8(generator->GenerateRecCountSQL(true));
        // The expected number comes from running the statement itself. For the self-join of c it
        // is 3 + 2 + 1 = 6, where counting the table expression would give 3.
        EXPECT_EQ(driver_test::QueryValue(*admin, count),
                  std::to_string(Run(Utf8(statement)).size()))
            << count;
    }
}

TEST_F(MySQLGeneratorServer, LocksReturnTheRow) {
    for (TLockRecordTypeI type : {ilrImmediately, ilrDelayed}) {
        generator->SetLockRecordType(type);
        const std::vector<driver_test::Row> rows = Run(Bind(GenerateText(stLock), {"1"}));
        // This must be fatal, since the next line indexes the first row.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][1], "Ann");
    }
}

TEST_F(MySQLGeneratorServer, RowVersionStatementsMatchOnlyTheUnchangedRow) {
    generator->SetCheckRowVersion(true);
    // TIMESTAMP version: a stale one changes nothing, the current one the row.
    const String update = GenerateText(stUpdate);
    // The literals follow the placeholders: new name, key, old version. The stored version is
    // January 2, so January 3 matches no row.
    Run(Bind(update, {"'Anna'", "1", "'2024-01-03 00:00:00'"}));
    EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT name FROM gen_members WHERE id = 1"), "Ann");
    Run(Bind(update, {"'Anna'", "1", "'2024-01-02 00:00:00'"}));
    EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT name FROM gen_members WHERE id = 1"), "Anna");
    // Without a TIMESTAMP value every plain column is compared.
    recordSet->SetNull(Field(2), oldRec, true);
    recordSet->SetNull(Field(2), newRec, true);
    const String remove = GenerateText(stDelete);
    // Two literals suffice, key and old name: Bind would report a further placeholder, so the null
    // version takes none. The wrong name must leave all 3 rows in place.
    Run(Bind(remove, {"2", "'Bobby'"}));
    EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT COUNT(*) FROM gen_members"), "3");
    Run(Bind(remove, {"2", "'Bob'"}));
    EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT COUNT(*) FROM gen_members WHERE id = 2"),
              "0");
}

TEST_F(MySQLGeneratorServer, EmptyTableStatementEmptiesIt) {
    Run(Utf8(generator->GenerateEmptyTableSQL(tableName)));
    EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT COUNT(*) FROM gen_members"), "0");
}

}  // namespace
}  // namespace dal::test
