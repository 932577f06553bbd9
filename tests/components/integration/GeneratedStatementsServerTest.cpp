// Which datasets get generated statements, against the test server: a dataset over a derived
// table or a common-table expression, or over expressions that only carry the names of a
// table's columns, has no table a statement could write to. Its edits and deletes send
// nothing; StrictUpdate reports them as lost, and a user statement still writes them. A
// dataset on the table itself still posts.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../../mysql/integration/DriverConnection.h"
#include "../UpdaterTestService.h"
#include "ServerObjects.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

constexpr const char16_t* NoError = u"(no error)";
constexpr const char16_t* FoundNone = u"Update failed. Found 0 records";
constexpr const char* InitialRows = "1\tone\n2\ttwo\n";

struct Change {
    const char* name;
    std::function<void(UpdaterTestDataSet&)> action;
};

const Change& EditName() {
    static const Change change{"edit", [](UpdaterTestDataSet& ds) {
                                   ds.Edit();
                                   ds.FieldByName(u"name")->SetAsString(u"uno");
                                   ds.Post();
                               }};
    return change;
}

const Change& DeleteFirst() {
    static const Change change{"delete", [](UpdaterTestDataSet& ds) { ds.Delete(); }};
    return change;
}

class GeneratedStatementsServerTest : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        if (!admin) return;
        c->GetOptions().SetUseUnicode(true);
        c->Connect();
        // Each test its own table: ctest runs them side by side.
        table = std::string("gen_") + testing::UnitTest::GetInstance()->current_test_info()->name();
        Make(Sql("CREATE TABLE gen_rows (id INT PRIMARY KEY, name VARCHAR(20))"),
             Sql("DROP TABLE IF EXISTS gen_rows"));
        // Named like a common-table expression of the queries, and holding the same rows: a
        // statement meant for the expression would find them here.
        Make(Sql("CREATE TABLE gen_rows_c (id INT PRIMARY KEY, name VARCHAR(20))"),
             Sql("DROP TABLE IF EXISTS gen_rows_c"));
        Refill();
    }

    // The text with the test's own table in place of gen_rows.
    std::string Sql(std::string text) const {
        for (size_t at = text.find("gen_rows"); at != std::string::npos;
             at = text.find("gen_rows", at + table.size()))
            text.replace(at, 8, table);
        return text;
    }
    String Sql(const char16_t* text) const {
        return platform::Utf8ToUtf16(Sql(platform::Utf16ToUtf8(text)));
    }
    void Refill() {
        for (const char* name : {"gen_rows", "gen_rows_c"}) {
            Exec(Sql("DELETE FROM " + std::string(name)));
            Exec(Sql("INSERT INTO " + std::string(name) + " VALUES (1, 'one'), (2, 'two')"));
        }
    }

    // A table of the test's own under the given name (quoted), with its rows, and a dataset
    // open on all of it.
    std::unique_ptr<UpdaterTestDataSet> OpenNewTable(const std::string& name,
                                                     const std::string& columns,
                                                     const std::string& rows) {
        Make("CREATE TABLE " + name + " (" + columns + ")", "DROP TABLE IF EXISTS " + name);
        Exec("INSERT INTO " + name + " VALUES " + rows);
        auto ds = NewUpdaterDataSet(*c, platform::Utf8ToUtf16("SELECT * FROM " + name));
        ds->Open();
        return ds;
    }

    // A dataset whose fields can all be written, so that only the statements decide.
    std::unique_ptr<UpdaterTestDataSet> Open(const char16_t* sql, bool strict) {
        auto ds = NewUpdaterDataSet(*c, Sql(sql));
        ds->GetOptions()->SetSetFieldsReadOnly(false);
        ds->GetOptions()->SetStrictUpdate(strict);
        ds->Open();
        return ds;
    }
    std::string Rows(const char* name = "gen_rows") {
        std::string text;
        for (const auto& row : driver_test::QueryRows(
                 *admin, Sql("SELECT id, name FROM " + std::string(name) + " ORDER BY id")))
            text += row[0] + "\t" + row[1] + "\n";
        return text;
    }

    std::string table;
};

struct NoTableQuery {
    const char16_t* sql;
    bool writableByDefault;  // its fields can be edited without clearing SetFieldsReadOnly
};

// None names a table a statement could write to.
const NoTableQuery NoTableQueries[] = {
    {u"SELECT * FROM (SELECT id, name FROM gen_rows) q ORDER BY id", true},
    {u"SELECT id + 0 AS id, CONCAT(name) AS name FROM gen_rows ORDER BY id", false},
    {u"SELECT * FROM (SELECT id, name FROM gen_rows LIMIT 5) AS `the rows` ORDER BY id", true},
    // A common-table expression is no table either, whatever table shares its name.
    {u"WITH gen_rows_c AS (SELECT id, name FROM gen_rows) SELECT * FROM gen_rows_c ORDER BY id",
     true},
    {u"WITH gen_rows_c AS (SELECT id, name FROM gen_rows) SELECT * FROM gen_rows_c x ORDER BY id",
     true},
    {u"WITH RECURSIVE w AS (SELECT 1 AS n), `gen_rows_c` (id, name) AS (SELECT id, name FROM "
     u"gen_rows) SELECT * FROM gen_rows_c ORDER BY id",
     true},
    {u"WITH gen_rows AS (SELECT id, name FROM gen_rows_c) SELECT * FROM gen_rows ORDER BY id",
     true},
};

TEST_F(GeneratedStatementsServerTest, NoTableToWriteSendsNothingAndStrictUpdateReportsIt) {
    for (const NoTableQuery& query : NoTableQueries) {
        for (const Change* change : {&EditName(), &DeleteFirst()}) {
            for (bool strict : {true, false}) {
                SCOPED_TRACE(platform::Utf16ToUtf8(query.sql) + " / " + change->name +
                             (strict ? " / StrictUpdate" : ""));
                auto ds = Open(query.sql, strict);
                EXPECT_EQ(RaisedMessage([&] { change->action(*ds); }),
                          strict ? FoundNone : NoError);
                EXPECT_EQ(Rows(), InitialRows);
                EXPECT_EQ(Rows("gen_rows_c"), InitialRows);
                if (strict) {
                    // The record store keeps the record as it was.
                    EXPECT_EQ(ds->GetRecordCount(), 2);
                    if (ds->GetState() == platform::dsEdit) ds->Cancel();
                    EXPECT_EQ(ds->FieldByName(u"name")->GetAsString(), u"one");
                } else {
                    // Only the local record changes.
                    EXPECT_EQ(ds->GetRecordCount(), change == &DeleteFirst() ? 1 : 2);
                }
            }
        }
    }
}

TEST_F(GeneratedStatementsServerTest, UserStatementsStillWriteWhatNoTableCouldTake) {
    for (const NoTableQuery& query : NoTableQueries) {
        SCOPED_TRACE(platform::Utf16ToUtf8(query.sql));
        Refill();
        auto ds = NewUpdaterDataSet(*c, Sql(query.sql));
        if (!query.writableByDefault) ds->GetOptions()->SetSetFieldsReadOnly(false);
        ds->GetOptions()->SetStrictUpdate(true);
        ds->GetUpdateSQL(stUpdate)->SetText(
            Sql(u"UPDATE gen_rows SET name = :name WHERE id = :OLD_id"));
        ds->GetUpdateSQL(stDelete)->SetText(Sql(u"DELETE FROM gen_rows WHERE id = :OLD_id"));
        ds->Open();
        EXPECT_EQ(RaisedMessage([&] { EditName().action(*ds); }), NoError);
        EXPECT_EQ(Rows(), "1\tuno\n2\ttwo\n");
        ds->Next();
        EXPECT_EQ(RaisedMessage([&] { DeleteFirst().action(*ds); }), NoError);
        EXPECT_EQ(Rows(), "1\tuno\n");
    }
}

TEST_F(GeneratedStatementsServerTest, TableColumnsStillPost) {
    // The table itself, and expressions beside real columns: the columns carry the change.
    const char16_t* const queries[] = {
        u"SELECT id, name FROM gen_rows ORDER BY id",
        u"SELECT id, name, CONCAT(name, '!') AS shout FROM gen_rows ORDER BY id",
        u"SELECT id + 0 AS n, id, name FROM gen_rows ORDER BY id",
        // A common-table expression beside the table, also one that reads it.
        (u"WITH gen_rows_c AS (SELECT id FROM gen_rows) SELECT gen_rows.id, name FROM gen_rows "
         u"JOIN gen_rows_c ON gen_rows_c.id = gen_rows.id ORDER BY id"),
    };
    for (const char16_t* sql : queries) {
        SCOPED_TRACE(platform::Utf16ToUtf8(sql));
        Refill();
        auto ds = Open(sql, true);
        EXPECT_EQ(RaisedMessage([&] { EditName().action(*ds); }), NoError);
        EXPECT_EQ(Rows(), "1\tuno\n2\ttwo\n");
        ds->Next();
        EXPECT_EQ(RaisedMessage([&] { DeleteFirst().action(*ds); }), NoError);
        EXPECT_EQ(Rows(), "1\tuno\n");
    }
}

// Columns named by reserved words: every generated statement quotes them, also without
// QuoteNames, so that the server reads them as names.
TEST_F(GeneratedStatementsServerTest, ColumnsNamedByReservedWordsPostAndRefresh) {
    const std::string words = "`" + table + "_order`";
    auto ds = OpenNewTable(words, "`key` INT PRIMARY KEY, `order` INT, `desc` VARCHAR(20)",
                           "(1, 10, 'one'), (2, 20, 'two')");
    EXPECT_EQ(RaisedMessage([&] {
                  ds->Edit();
                  ds->FieldByName(u"order")->SetAsInteger(11);
                  ds->FieldByName(u"desc")->SetAsString(u"uno");
                  ds->Post();
              }),
              NoError);
    Exec("UPDATE " + words + " SET `desc` = 'eins' WHERE `key` = 1");
    EXPECT_EQ(RaisedMessage([&] { ds->RefreshRecord(); }), NoError);
    EXPECT_EQ(ds->FieldByName(u"desc")->GetAsString(), u"eins");
    ds->Next();
    EXPECT_EQ(RaisedMessage([&] { ds->Delete(); }), NoError);
    EXPECT_EQ(RaisedMessage([&] {
                  ds->Append();
                  ds->FieldByName(u"key")->SetAsInteger(3);
                  ds->FieldByName(u"order")->SetAsInteger(30);
                  ds->Post();
              }),
              NoError);
    EXPECT_EQ(ServerObjectsTest::Rows("SELECT * FROM " + words + " ORDER BY `key`"),
              "1\t11\teins\n3\t30\tNULL\n");
}

// A table whose name holds a dot is one name, not a database and a table, in every
// statement written for it.
TEST_F(GeneratedStatementsServerTest, TableNamedWithADotPostsToItself) {
    const std::string dotted = "`" + table + ".x`";
    auto ds =
        OpenNewTable(dotted, "id INT PRIMARY KEY, name VARCHAR(20)", "(1, 'one'), (2, 'two')");
    EXPECT_EQ(RaisedMessage([&] { EditName().action(*ds); }), NoError);
    EXPECT_EQ(RaisedMessage([&] { ds->RefreshRecord(); }), NoError);
    ds->Next();
    EXPECT_EQ(RaisedMessage([&] { DeleteFirst().action(*ds); }), NoError);
    EXPECT_EQ(ServerObjectsTest::Rows("SELECT * FROM " + dotted), "1\tuno\n");
}

}  // namespace
}  // namespace dal::test
