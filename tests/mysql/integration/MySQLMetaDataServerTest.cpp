// The MySQL catalogue against the test server: every metadata kind on a database of objects
// the test makes, with and without restrictions, the SHOW statements an older server is
// answered with, and restriction values that try to leave their literal.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DriverConnection.h"
#include "mysql/MyClasses.h"
#include "platform/Exceptions.h"
#include "platform/Lists.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace {

using namespace driver_test;
using dal::TCRMetaData;
using dal::TData;
using platform::String;
using platform::TStringList;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

using Rows = std::vector<Row>;

// A connection that reports an older server than it talks to, so that the catalogue takes
// the SHOW statements such a server is read with.
class OldServerConnection : public dal::TMySQLConnection {
    PLATFORM_CLASS(OldServerConnection, dal::TMySQLConnection)

    OldServerConnection() = default;
    // Writes the version numbers straight into the inherited members, so no server of that age is
    // needed. The tests below call it on an open connection and before the first catalogue
    // request, because the request is what has to see the reported version.
    void ReportVersion(int primary, int minor) {
        FServerPrimaryVer = primary;
        FServerMinorVer = minor;
    }
};

// Every row of a result from where it was handed back, each value as text ("NULL" for Null).
Rows RowsOf(TData* data) {
    // The reader walks the result through a row buffer that is allocated before the first
    // NextRecord. The values are copied into plain strings, so the returned rows do not depend on
    // the TData afterwards.
    dal::TDataHelper reader(data);
    reader.AllocBuffer();
    Rows rows;
    const int fieldCount = data->GetFields()->Count();
    while (reader.NextRecord()) {
        Row& row = rows.emplace_back();
        // GetFieldValue counts fields from 1, while GetItems in FieldNames below counts from 0, so
        // this loop runs up to and including fieldCount.
        for (int i = 1; i <= fieldCount; ++i) {
            const platform::Variant value = reader.GetFieldValue(i);
            // A Null turns into the word NULL and an empty value stays an empty string, so
            // expected rows can tell the two apart. A stored text that reads NULL would look the
            // same as a Null.
            row.push_back(value.IsNull() ? "NULL" : Utf16ToUtf8(value.AsString()));
        }
    }
    return rows;
}

// Reads the field descriptions and does not move over the rows, so a test can call it first and
// hand the same result to RowsOf afterwards.
std::vector<std::string> FieldNames(TData* data) {
    std::vector<std::string> names;
    for (int i = 0; i < data->GetFields()->Count(); ++i)
        names.push_back(Utf16ToUtf8(data->GetFields()->GetItems(i)->GetName()));
    return names;
}

// The rows whose column `column` is `value`: answers of the whole server, narrowed to what
// this test made.
Rows RowsWhere(const Rows& rows, size_t column, const std::string& value) {
    Rows found;
    // A row too short to have the column is left out instead of being read past its end. The rows
    // found keep their order.
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(found),
                 [&](const Row& row) { return column < row.size() && row[column] == value; });
    return found;
}

// The listed columns (0-based) of each row.
Rows Columns(const Rows& rows, std::vector<size_t> columns) {
    Rows picked;
    for (const Row& row : rows) {
        Row& out = picked.emplace_back();
        // A column the row does not have shows as a question mark, so a result with too few
        // columns fails the comparison with a readable difference instead of an access out of
        // range.
        for (size_t column : columns) out.push_back(column < row.size() ? row[column] : "?");
    }
    return picked;
}

// The caller owns the list and has to keep it alive while the request runs, since GetMetaData
// receives a bare pointer. Lines are added untouched, so blanks around a value reach the catalogue
// as the case wrote them.
std::unique_ptr<TStringList> Restrictions(const std::vector<std::string>& lines) {
    auto list = std::make_unique<TStringList>();
    for (const std::string& line : lines) list->Add(Utf8ToUtf16(line));
    return list;
}

// Turns the outcome of an action into text that can be compared. An action that succeeds gives "no
// error", which fails a comparison with an expected message. Exceptions of other types are not
// caught here and end the test.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return Utf16ToUtf8(e.Message());
    }
    return "no error";
}

// Each test works in a database of its own, made anew with the objects it lists.
class MySQLMetaDataServer : public testing::TestWithParam<BackEnd> {
protected:
    // Drops and recreates the database, runs the statements inside it as one script, then connects
    // with that database set. The connection type is a parameter so that a test can pass a
    // subclass such as OldServerConnection.
    template <class TConnection = dal::TMySQLConnection>
    std::unique_ptr<TConnection> MakeDatabase(const testsupport::TestServer& server,
                                              const std::string& database,
                                              const std::vector<std::string>& statements,
                                              bool useUnicode = false) {
        // Dropping first makes the start independent of a database of the same name that an
        // interrupted run left behind.
        EXPECT_EQ(driver_test::SuiteRunSql(server, "DROP DATABASE IF EXISTS " + database +
                                                       "; CREATE DATABASE " + database),
                  0);
        std::string script;
        // Every statement gets its own semicolon and line end, so the lists hold statements
        // without one. Their order is kept, which matters where a table or view refers to an
        // earlier table.
        for (const std::string& statement : statements) script += statement + ";\n";
        // DatabasesListEveryDatabase passes no statements; there is then no script to run and the
        // database stays empty.
        if (!script.empty()) {
            EXPECT_EQ(driver_test::SuiteRunSql(server, script, nullptr, database), 0) << script;
        }
        auto c = NewDriverConnection<TConnection>(server, GetParam());
        // The database and the character mode are set before Connect, so the session starts in the
        // new database.
        c->SetProp(dal::prDatabase, Utf8ToUtf16(database));
        c->SetProp(dal::prUseUnicode, useUnicode);
        c->Connect(u"");
        // The name goes on the list that TearDown drops. A test may call this function several
        // times, as the scope and older-server tests do, and each database stays until the test
        // ends.
        fDatabases.push_back(database);
        // Keeps the address and not a copy, so the server object has to outlive the test body
        // until TearDown has run.
        fServer = &server;
        return c;
    }

    // A test that made no database, for instance because it was skipped, leaves the list empty;
    // the loop then does nothing and the null fServer is not dereferenced.
    void TearDown() override {
        for (const std::string& database : fDatabases)
            driver_test::SuiteRunSql(*fServer, "DROP DATABASE IF EXISTS " + database);
    }

    // Makes the catalogue object through the class the connection names, the way a caller without
    // knowledge of the back end would, and checks that this yields the MySQL one. The caller owns
    // it.
    std::unique_ptr<TCRMetaData> NewMetaData(dal::TMySQLConnection& c) {
        std::unique_ptr<TCRMetaData> metaData(c.GetMetaDataClass().Create());
        EXPECT_NE(dynamic_cast<dal::TMySQLMetaData*>(metaData.get()), nullptr);
        return metaData;
    }

    // The rows of one kind under restrictions written as name=value lines.
    Rows Query(TCRMetaData& metaData, dal::TMySQLConnection& c, const std::string& kind,
               const std::vector<std::string>& restrictions) {
        // The restriction list lives until the rows have been read out, because RowsOf finishes
        // before this function returns. Callers get strings and do not have to handle the TData.
        auto list = Restrictions(restrictions);
        return RowsOf(metaData.GetMetaData(&c, nullptr, Utf8ToUtf16(kind), list.get()));
    }

    std::vector<std::string> fDatabases;
    const testsupport::TestServer* fServer = nullptr;
};

// Every test of the fixture runs once for each back end the suite offers, named after it in the
// test's name.
INSTANTIATE_TEST_SUITE_P(BackEnds, MySQLMetaDataServer, driver_test::SuiteBackEnds(), BackEndName);

// Several tests count on exactly these objects: four tables and views, five columns in md_members,
// two routines and seven constraint columns. An object added here changes those numbers.
// md_members comes before md_fees and md_roster, which refer to it.
const std::vector<std::string> CatalogueObjects = {
    "CREATE TABLE md_members (club INT NOT NULL, id INT NOT NULL, name VARCHAR(20) NULL "
    "DEFAULT 'x', joined DATETIME(6) NOT NULL, fee DECIMAL(10,2) NOT NULL DEFAULT 1.50, "
    "PRIMARY KEY (club, id), UNIQUE KEY md_name (name), KEY md_joined (joined DESC))",
    "CREATE TABLE `md_o'neil` (id INT PRIMARY KEY)",
    "CREATE TABLE md_fees (id INT PRIMARY KEY, club INT NOT NULL, member INT NOT NULL, "
    "CONSTRAINT md_fees_member FOREIGN KEY (club, member) REFERENCES md_members (club, id))",
    "CREATE VIEW md_roster AS SELECT name FROM md_members",
    "CREATE PROCEDURE md_enrol(IN who VARCHAR(20), OUT id INT, INOUT fee DECIMAL(10,2)) "
    "SET id = 1",
    "CREATE FUNCTION md_due(months INT) RETURNS DECIMAL(10,2) DETERMINISTIC RETURN months",
};

// A value that leaves its literal when a backslash escapes the quote doubled after it: the
// condition would then hold for every row of the server, the rest of the query a comment.
const std::string Escaping = "x\\' OR 1=1 #";

// Each case is compared as a whole list, so the order by name counts as well as the content. The
// escaping cases expect no rows: had the value left its literal, the condition would hold for
// every table and the result would be long.
TEST_P(MySQLMetaDataServer, TablesAreFilteredByEachRestriction) {
    REQUIRE_TEST_SERVER(server);
    auto c = MakeDatabase(*server, "md_tables", CatalogueObjects);
    auto metaData = NewMetaData(*c);
    const std::string schema = "TABLE_SCHEMA=md_tables";
    const struct {
        const char* name;
        std::vector<std::string> restrictions;
        // Just the two columns that differ between cases; the loop below puts the catalog and
        // schema in front.
        Rows tables;  // name and type
    } cases[] = {
        {"every object of the database",
         {schema},
         {{"md_fees", "BASE TABLE"},
          {"md_members", "BASE TABLE"},
          {"md_o'neil", "BASE TABLE"},
          {"md_roster", "VIEW"}}},
        {"tables and views, any case",
         {schema, "TABLE_TYPE= table, View "},
         {{"md_fees", "BASE TABLE"},
          {"md_members", "BASE TABLE"},
          {"md_o'neil", "BASE TABLE"},
          {"md_roster", "VIEW"}}},
        {"views only", {schema, "TABLE_TYPE=view"}, {{"md_roster", "VIEW"}}},
        {"a name with a quote", {schema, "TABLE_NAME=md_o'neil"}, {{"md_o'neil", "BASE TABLE"}}},
        {"a trimmed name", {schema, "TABLE_NAME= md_fees "}, {{"md_fees", "BASE TABLE"}}},
        {"a name that escapes its quote", {"TABLE_NAME=" + Escaping}, {}},
        {"a type that escapes its quote", {schema, "TABLE_TYPE=" + Escaping}, {}},
        {"a schema that escapes its quote", {"TABLE_SCHEMA=" + Escaping}, {}},
    };
    for (const auto& tc : cases) {
        const Rows rows = Query(*metaData, *c, "Tables", tc.restrictions);
        Rows expected;
        // For example {"md_roster", "VIEW"} becomes {"", "md_tables", "md_roster", "VIEW"}. The
        // catalog is expected as an empty text here, not as Null.
        for (const Row& table : tc.tables)
            expected.push_back({"", "md_tables", table[0], table[1]});
        EXPECT_EQ(rows, expected) << tc.name;
    }
    // The kind is written in lower case here and capitalised in the loop above, and both are
    // expected to work. A null restriction list stands for no restrictions.
    TData* result = metaData->GetMetaData(c.get(), nullptr, u"tables", nullptr);
    EXPECT_EQ(FieldNames(result), (std::vector<std::string>{"TABLE_CATALOG", "TABLE_SCHEMA",
                                                            "TABLE_NAME", "TABLE_TYPE"}));
    // Other databases on the server add rows of their own, so the answer is narrowed to this
    // test's schema before counting its four objects.
    EXPECT_EQ(RowsWhere(RowsOf(result), 1, "md_tables").size(), 4u)
        << "without restrictions every database is listed";
}

// Names holding quotes, backslashes or letters beyond ASCII are found as they are, whether the
// session reads backslashes as escapes or not.
TEST_P(MySQLMetaDataServer, RestrictionsMatchNamesWithQuotesInEitherBackslashMode) {
    REQUIRE_TEST_SERVER(server);
    // The doubled backslashes are C++ escapes: the tables are named md_a\'b and md_c\. Between
    // backquotes SQL takes a backslash literally, so the fixture needs no escaping and does not
    // depend on the session's mode.
    auto c = MakeDatabase(*server, "md_quotes",
                          {"CREATE TABLE `md_o'neil` (id INT)", "CREATE TABLE `md_a\\'b` (id INT)",
                           "CREATE TABLE `md_c\\` (id INT)", "CREATE TABLE `md_grüße` (id INT)"},
                          /*useUnicode=*/true);
    auto metaData = NewMetaData(*c);
    const struct {
        const char* name;
        std::string restriction;
        Rows tables;
    } cases[] = {
        {"a quote", "TABLE_NAME=md_o'neil", {{"md_o'neil"}}},
        {"a backslash before a quote", "TABLE_NAME=md_a\\'b", {{"md_a\\'b"}}},
        {"a backslash at the end", "TABLE_NAME=md_c\\", {{"md_c\\"}}},
        {"letters beyond ASCII", "TABLE_NAME=md_grüße", {{"md_grüße"}}},
        {"a list entry with a backslash", "TABLE_TYPE=" + Escaping, {}},
    };
    for (const bool backslashes : {true, false}) {
        // NO_BACKSLASH_ESCAPES makes a backslash an ordinary character in a literal. The same
        // names then need different quoting: doubling a backslash is right in the first mode and
        // would look for another name in the second.
        QueryValue(*c, backslashes
                           ? "SET SESSION sql_mode = 'STRICT_ALL_TABLES'"
                           : "SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES'");
        // In the second round the property is already true from the first. Going through false
        // makes the next line a real change, after which the connection has to know the new
        // sql_mode.
        c->SetProp(dal::prCheckBackslashes, false);
        c->SetProp(dal::prCheckBackslashes, true);
        // Without this check a connection that kept its old answer could run both rounds in one
        // mode and the test would show half of what it claims.
        ASSERT_EQ(c->GetNeedBackslashes(), backslashes);
        for (const auto& tc : cases) {
            const Rows rows =
                Query(*metaData, *c, "Tables", {"TABLE_SCHEMA=md_quotes", tc.restriction});
            // Column 2 is TABLE_NAME. The names come back unescaped, exactly as the table was
            // created.
            EXPECT_EQ(Columns(rows, {2}), tc.tables)
                << tc.name << (backslashes ? "" : ", no escapes");
        }
    }
}

TEST_P(MySQLMetaDataServer, LocalScopeListsOnlyTheConnectionsDatabase) {
    REQUIRE_TEST_SERVER(server);
    // Both databases hold objects of the same names. The table has one column here and two in the
    // connection's own database, so a count of columns also tells which of the two was listed.
    auto other =
        MakeDatabase(*server, "md_scope_other",
                     {"CREATE TABLE md_same (id INT)", "CREATE PROCEDURE md_run() BEGIN END"});
    auto c = MakeDatabase(
        *server, "md_scope",
        {"CREATE TABLE md_same (id INT, note TEXT)", "CREATE PROCEDURE md_run() BEGIN END"});
    auto metaData = NewMetaData(*c);
    const struct {
        const char* kind;
        std::vector<std::string> restrictions;
        size_t schemaColumn;
        // For Columns this is 2, the id and note of md_scope.md_same; the table of the other
        // database would give 1.
        size_t rows;  // in the connection's database
    } cases[] = {
        {"Tables", {"TABLE_NAME=md_same"}, 1, 1},
        {"Columns", {"TABLE_NAME=md_same"}, 1, 2},
        {"Procedures", {"PROCEDURE_NAME=md_run"}, 1, 1},
    };
    for (const auto& tc : cases) {
        // Without the scope the other database has to be visible, otherwise the local result below
        // would prove nothing.
        const Rows global = Query(*metaData, *c, tc.kind, tc.restrictions);
        EXPECT_EQ(RowsWhere(global, tc.schemaColumn, "md_scope_other").size(), 1u) << tc.kind;
        std::vector<std::string> local = tc.restrictions;
        // The scope wins over a schema named beside it.
        local.push_back("TABLE_SCHEMA=md_scope_other");
        // Both schema restrictions are added for every kind, so each case also carries one that
        // belongs to another kind, and that one must not disturb the answer.
        local.push_back("PROCEDURE_SCHEMA=md_scope_other");
        local.push_back("SCOPE=local");
        const Rows rows = Query(*metaData, *c, tc.kind, local);
        EXPECT_EQ(rows.size(), tc.rows) << tc.kind;
        // The total and the count within md_scope have to agree, which leaves no room for rows
        // from elsewhere.
        EXPECT_EQ(RowsWhere(rows, tc.schemaColumn, "md_scope").size(), tc.rows) << tc.kind;
    }
}

TEST_P(MySQLMetaDataServer, ColumnsGiveTypeSizePrecisionNullabilityAndDefault) {
    REQUIRE_TEST_SERVER(server);
    auto c = MakeDatabase(*server, "md_columns", CatalogueObjects);
    auto metaData = NewMetaData(*c);
    // The values after the table name are column, position, type, length, precision, scale,
    // nullable and default. A length is given for the text column and precision and scale for the
    // numbers. The default of name keeps its SQL quotes here, unlike in the SHOW answer of the
    // older-server test.
    const Rows members = {
        {"md_members", "club", "1", "int", "NULL", "10", "0", "0", "NULL"},
        {"md_members", "id", "2", "int", "NULL", "10", "0", "0", "NULL"},
        {"md_members", "name", "3", "varchar", "20", "NULL", "NULL", "1", "'x'"},
        // Fractional seconds are the precision of a DATETIME.
        {"md_members", "joined", "4", "datetime", "NULL", "6", "NULL", "0", "NULL"},
        {"md_members", "fee", "5", "decimal", "NULL", "10", "2", "0", "1.50"},
    };
    const struct {
        const char* name;
        std::vector<std::string> restrictions;
        Rows columns;
    } cases[] = {
        {"one table", {"TABLE_SCHEMA=md_columns", "TABLE_NAME=md_members"}, members},
        {"one column",
         {"TABLE_SCHEMA=md_columns", "TABLE_NAME=md_members", "COLUMN_NAME=joined"},
         {members[3]}},
        {"a column name that escapes its quote",
         {"TABLE_SCHEMA=md_columns", "COLUMN_NAME=" + Escaping},
         {}},
    };
    for (const auto& tc : cases) {
        const Rows rows = Query(*metaData, *c, "Columns", tc.restrictions);
        // Skips columns 0 and 1, the catalog and schema, and takes the remaining nine in the
        // layout's order.
        EXPECT_EQ(Columns(rows, {2, 3, 4, 5, 6, 7, 8, 9, 10}), tc.columns) << tc.name;
    }
    // Other tests create an md_members too, so the unrestricted answer is narrowed by schema first
    // and by table second.
    const Rows all = Query(*metaData, *c, "Columns", {});
    EXPECT_EQ(RowsWhere(RowsWhere(all, 1, "md_columns"), 2, "md_members").size(), 5u);
}

TEST_P(MySQLMetaDataServer, ProceduresAndTheirParameters) {
    REQUIRE_TEST_SERVER(server);
    auto c = MakeDatabase(*server, "md_routines", CatalogueObjects);
    auto metaData = NewMetaData(*c);
    const std::string schema = "PROCEDURE_SCHEMA=md_routines";
    const struct {
        const char* name;
        std::vector<std::string> restrictions;
        Rows routines;
    } cases[] = {
        {"both kinds", {schema}, {{"md_due", "FUNCTION"}, {"md_enrol", "PROCEDURE"}}},
        {"both kinds listed",
         {schema, "PROCEDURE_TYPE=function,PROCEDURE"},
         {{"md_due", "FUNCTION"}, {"md_enrol", "PROCEDURE"}}},
        {"functions", {schema, "PROCEDURE_TYPE=function"}, {{"md_due", "FUNCTION"}}},
        {"by name", {schema, "PROCEDURE_NAME=md_enrol"}, {{"md_enrol", "PROCEDURE"}}},
        {"a type that escapes its quote", {schema, "PROCEDURE_TYPE=" + Escaping}, {}},
        {"a name that escapes its quote", {"PROCEDURE_NAME=" + Escaping}, {}},
    };
    for (const auto& tc : cases) {
        const Rows rows = Query(*metaData, *c, "Procedures", tc.restrictions);
        // Comparing the filtered count with the total shows that no routine of another database
        // slipped in; for the escaping cases both are 0.
        EXPECT_EQ(RowsWhere(rows, 1, "md_routines").size(), rows.size()) << tc.name;
        EXPECT_EQ(Columns(rows, {2, 3}), tc.routines) << tc.name;
    }
    EXPECT_EQ(RowsWhere(Query(*metaData, *c, "Procedures", {}), 1, "md_routines").size(), 2u);

    const struct {
        const char* name;
        std::vector<std::string> restrictions;
        // INOUT is reported as IN/OUT, and a function's return value appears as a parameter named
        // Result at position 0, ahead of the declared ones.
        Rows params;  // schema, routine, name, position, direction, type, length
    } params[] = {
        {"a procedure counts from 1",
         {"PROCEDURE_NAME=md_enrol"},
         {{"md_routines", "md_enrol", "who", "1", "IN", "VARCHAR", "20"},
          {"md_routines", "md_enrol", "id", "2", "OUT", "INT", "NULL"},
          {"md_routines", "md_enrol", "fee", "3", "IN/OUT", "DECIMAL(10,2)", "10"}}},
        {"a function's result is 0",
         {schema, "PROCEDURE_NAME=md_due"},
         {{"md_routines", "md_due", "Result", "0", "OUT", "DECIMAL(10,2)", "10"},
          {"md_routines", "md_due", "months", "1", "IN", "INT", "NULL"}}},
        {"a routine that is not there", {schema, "PROCEDURE_NAME=md_none"}, {}},
    };
    for (const auto& tc : params) {
        const Rows rows = Query(*metaData, *c, "ProcedureParameters", tc.restrictions);
        EXPECT_EQ(Columns(rows, {1, 2, 3, 4, 5, 6, 7}), tc.params) << tc.name;
    }
    // A schema alone is not enough for this kind. The request is expected to fail with a message
    // and not to list the parameters of every routine.
    EXPECT_EQ(MessageOf([&] { Query(*metaData, *c, "ProcedureParameters", {schema}); }),
              "PROCEDURE_NAME restriction must be set");
}

TEST_P(MySQLMetaDataServer, IndexesListEachIndexOnceAndItsColumnsInOrder) {
    REQUIRE_TEST_SERVER(server);
    auto c = MakeDatabase(*server, "md_indexes", CatalogueObjects);
    auto metaData = NewMetaData(*c);
    // The table name alone has to mean the table in the connection's database, so both restriction
    // lists must give the same rows.
    for (const std::vector<std::string>& restrictions :
         {std::vector<std::string>{"TABLE_NAME=md_members"},
          std::vector<std::string>{"TABLE_SCHEMA=md_indexes", "TABLE_NAME=md_members"}}) {
        // The primary key covers two columns and is still one row here. The last value is 1 for a
        // unique index and 0 for md_joined, which allows duplicates.
        EXPECT_EQ(
            Query(*metaData, *c, "Indexes", restrictions),
            (Rows{{"NULL", "md_indexes", "md_members", "NULL", "md_indexes", "PRIMARY", "1"},
                  {"NULL", "md_indexes", "md_members", "NULL", "md_indexes", "md_name", "1"},
                  {"NULL", "md_indexes", "md_members", "NULL", "md_indexes", "md_joined", "0"}}));
        const Rows columns = Query(*metaData, *c, "IndexColumns", restrictions);
        // Leaves out the two catalog columns, 0 and 3. PRIMARY appears twice, with club at
        // position 1 and id at position 2, following the key's definition.
        EXPECT_EQ(Columns(columns, {1, 2, 4, 5, 6, 7}),
                  (Rows{{"md_indexes", "md_members", "md_indexes", "PRIMARY", "club", "1"},
                        {"md_indexes", "md_members", "md_indexes", "PRIMARY", "id", "2"},
                        {"md_indexes", "md_members", "md_indexes", "md_name", "name", "1"},
                        {"md_indexes", "md_members", "md_indexes", "md_joined", "joined", "1"}}));
        // Column 8 is SORT_ORDER. Row 0 is the first column of the primary key and row 3 is
        // md_joined, the one index declared descending.
        const Rows order = Columns(columns, {8});
        EXPECT_EQ(order[0][0], "ASC");
        // Servers that keep a descending index report it so; older ones keep it ascending.
        EXPECT_TRUE(order[3][0] == "DESC" || order[3][0] == "ASC") << order[3][0];
    }
    for (const char* kind : {"Indexes", "IndexColumns"})
        EXPECT_EQ(MessageOf([&] { Query(*metaData, *c, kind, {"TABLE_SCHEMA=md_indexes"}); }),
                  "TABLE_NAME restriction must be set")
            << kind;
}

// Names go into SHOW statements quoted: a name that needs quotes is found, and one that would
// end the statement is only a name that is not there.
TEST_P(MySQLMetaDataServer, ShowStatementsQuoteTheNamesTheyAreGiven) {
    REQUIRE_TEST_SERVER(server);
    // The doubled backquote is SQL's way to write one inside a quoted name, so the table is called
    // md_tick`s, the form the restriction below uses.
    auto c = MakeDatabase(*server, "md_show",
                          {"CREATE TABLE `md_o'neil` (id INT PRIMARY KEY)",
                           "CREATE TABLE `md_tick``s` (id INT PRIMARY KEY)",
                           "CREATE TABLE `md two` (id INT PRIMARY KEY)"});
    auto metaData = NewMetaData(*c);
    const struct {
        const char* name;
        std::vector<std::string> restrictions;
        Rows indexColumns;  // table, index, column
        // Null means that rows are expected. Otherwise it is a part of the message, since the full
        // text also carries the name that was looked for.
        const char* error;  // what the server says, when it refuses
    } cases[] = {
        {"a quote", {"TABLE_NAME=md_o'neil"}, {{"md_o'neil", "PRIMARY", "id"}}, nullptr},
        {"a backquote", {"TABLE_NAME=md_tick`s"}, {{"md_tick`s", "PRIMARY", "id"}}, nullptr},
        {"a blank",
         {"TABLE_SCHEMA=md_show", "TABLE_NAME=md two"},
         {{"md two", "PRIMARY", "id"}},
         nullptr},
        {"a second statement", {"TABLE_NAME=md_two; DROP TABLE `md_o'neil`"}, {}, "doesn't exist"},
        {"a table that is not there", {"TABLE_NAME=md_none"}, {}, "doesn't exist"},
    };
    for (const auto& tc : cases) {
        if (tc.error != nullptr) {
            EXPECT_NE(MessageOf([&] {
                          Query(*metaData, *c, "IndexColumns", tc.restrictions);
                      }).find(tc.error),
                      std::string::npos)
                << tc.name;
            // A refused request has no rows to compare.
            continue;
        }
        EXPECT_EQ(Columns(Query(*metaData, *c, "IndexColumns", tc.restrictions), {2, 5, 6}),
                  tc.indexColumns)
            << tc.name;
    }
    // Nothing was dropped, and a refused request leaves the catalogue usable.
    EXPECT_EQ(Query(*metaData, *c, "Indexes", {"TABLE_NAME=md_o'neil"}).size(), 1u);
}

TEST_P(MySQLMetaDataServer, ConstraintsAndTheirColumns) {
    REQUIRE_TEST_SERVER(server);
    auto c = MakeDatabase(*server, "md_constraints", CatalogueObjects);
    auto metaData = NewMetaData(*c);
    const std::string schema = "TABLE_SCHEMA=md_constraints";
    const struct {
        const char* name;
        std::vector<std::string> restrictions;
        Rows constraints;  // table, name, type
    } cases[] = {
        {"every constraint",
         {schema},
         {{"md_fees", "PRIMARY", "PRIMARY KEY"},
          {"md_fees", "md_fees_member", "FOREIGN KEY"},
          {"md_members", "md_name", "UNIQUE"},
          {"md_members", "PRIMARY", "PRIMARY KEY"},
          {"md_o'neil", "PRIMARY", "PRIMARY KEY"}}},
        {"two types of one table",
         {schema, "TABLE_NAME=md_members", "CONSTRAINT_TYPE=unique, primary key"},
         {{"md_members", "md_name", "UNIQUE"}, {"md_members", "PRIMARY", "PRIMARY KEY"}}},
        {"by name",
         {schema, "CONSTRAINT_NAME=md_fees_member"},
         {{"md_fees", "md_fees_member", "FOREIGN KEY"}}},
        {"a type that escapes its quote", {schema, "CONSTRAINT_TYPE=" + Escaping}, {}},
    };
    for (const auto& tc : cases) {
        Rows rows = Query(*metaData, *c, "Constraints", tc.restrictions);
        EXPECT_EQ(RowsWhere(rows, 1, "md_constraints").size(), rows.size()) << tc.name;
        // Sorting works on this picked copy of table, constraint name and type.
        Rows picked = Columns(rows, {2, 3, 4});
        // Constraint names compare as the server's collation does; the order within a table
        // is not the test's business.
        std::sort(picked.begin(), picked.end());
        Rows expected = tc.constraints;
        // The expected rows are sorted the same way, by bytes. The cases may list md_name before
        // PRIMARY, although capital letters sort first here.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(picked, expected) << tc.name;
    }
    const Rows columns = Query(*metaData, *c, "ConstraintColumns",
                               {schema, "TABLE_NAME=md_fees", "CONSTRAINT_NAME=md_fees_member"});
    EXPECT_EQ(Columns(columns, {2, 3, 4, 5}), (Rows{{"md_fees", "md_fees_member", "club", "1"},
                                                    {"md_fees", "md_fees_member", "member", "2"}}));
    // The column member is part of the foreign key and not of the primary key of md_fees, so a
    // single row is left.
    EXPECT_EQ(Columns(Query(*metaData, *c, "ConstraintColumns",
                            {schema, "TABLE_NAME=md_fees", "COLUMN_NAME=member"}),
                      {3, 4}),
              (Rows{{"md_fees_member", "member"}}));
    // Two columns of the primary key and one unique column in md_members, one key column in
    // md_o'neil, and one key column plus two foreign key columns in md_fees make 7.
    EXPECT_EQ(RowsWhere(Query(*metaData, *c, "ConstraintColumns", {}), 1, "md_constraints").size(),
              7u);
}

// The answers read from information_schema are the record set itself: its column names are
// the kind's layout, whatever the server calls the columns it reads them from.
TEST_P(MySQLMetaDataServer, EachKindAnswersWithItsLayoutsColumns) {
    REQUIRE_TEST_SERVER(server);
    auto c = MakeDatabase(*server, "md_layouts", CatalogueObjects);
    auto metaData = NewMetaData(*c);
    const std::vector<std::string> tableColumns = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME"};
    // Most kinds that describe part of a table start with the same three columns; this puts them
    // in front of the kind's own.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> names = tableColumns;
        names.insert(names.end(), more.begin(), more.end());
        return names;
    };
    const struct {
        const char* kind;
        std::vector<std::string> restrictions;
        std::vector<std::string> columns;
    } cases[] = {
        {"Tables", {"TABLE_SCHEMA=md_layouts"}, with({"TABLE_TYPE"})},
        {"Columns",
         {"TABLE_SCHEMA=md_layouts"},
         with({"COLUMN_NAME", "POSITION", "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION",
               "DATA_SCALE", "NULLABLE", "DEFAULT_VALUE"})},
        {"Procedures",
         {"PROCEDURE_SCHEMA=md_layouts"},
         {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"}},
        {"ProcedureParameters",
         {"PROCEDURE_NAME=md_due"},
         {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME", "POSITION",
          "DIRECTION", "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE"}},
        {"Indexes",
         {"TABLE_NAME=md_fees"},
         with({"INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME", "UNIQUE"})},
        {"IndexColumns",
         {"TABLE_NAME=md_fees"},
         with({"INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME", "COLUMN_NAME", "COLUMN_POSITION",
               "SORT_ORDER"})},
        {"Constraints",
         {"TABLE_SCHEMA=md_layouts"},
         with(
             {"CONSTRAINT_NAME", "CONSTRAINT_TYPE", "INDEX_CATALOG", "INDEX_OWNER", "INDEX_NAME"})},
        {"ConstraintColumns",
         {"TABLE_SCHEMA=md_layouts"},
         with({"CONSTRAINT_NAME", "COLUMN_NAME", "COLUMN_POSITION"})},
        {"Databases", {}, {"DATABASE_NAME"}},
    };
    for (const auto& tc : cases) {
        auto list = Restrictions(tc.restrictions);
        // Asks for the TData itself instead of going through Query, because the field names are
        // wanted as well as the rows.
        TData* result = metaData->GetMetaData(c.get(), nullptr, Utf8ToUtf16(tc.kind), list.get());
        EXPECT_EQ(FieldNames(result), tc.columns) << tc.kind;
        // The restrictions are chosen so that each kind has something to report. The names are
        // thus checked on an answer with rows.
        EXPECT_FALSE(RowsOf(result).empty()) << tc.kind;
    }
}

TEST_P(MySQLMetaDataServer, DatabasesListEveryDatabase) {
    REQUIRE_TEST_SERVER(server);
    auto c = MakeDatabase(*server, "md_databases", {});
    auto metaData = NewMetaData(*c);
    const Rows rows = Query(*metaData, *c, "Databases", {});
    EXPECT_EQ(RowsWhere(rows, 0, "md_databases"), (Rows{{"md_databases"}}));
    // A database this test did not create has to be listed as well, and just once.
    EXPECT_EQ(RowsWhere(rows, 0, "information_schema").size(), 1u);
}

// A connection that is not open refuses every catalogue kind with an error, and the
// catalogue answers once it is.
TEST_P(MySQLMetaDataServer, ARequestOnAClosedConnectionIsRefused) {
    REQUIRE_TEST_SERVER(server);
    auto c = MakeDatabase(*server, "md_closed", {"CREATE TABLE md_t (id INT PRIMARY KEY)"});
    auto metaData = NewMetaData(*c);
    c->Disconnect();
    for (const char* kind : {"Tables", "Columns", "Procedures", "ProcedureParameters", "Indexes",
                             "IndexColumns", "Constraints", "ConstraintColumns", "Databases"})
        EXPECT_EQ(MessageOf([&] {
                      // Both names are given so that kinds which insist on one do not stop at
                      // their own "restriction must be set" message. The routine md_p is not
                      // created; the request must fail before that matters.
                      Query(*metaData, *c, kind, {"TABLE_NAME=md_t", "PROCEDURE_NAME=md_p"});
                  }),
                  "MySQL server has gone away")
            << kind;
    // The same connection and the same catalogue object are used again, so the refusals must not
    // have left either of them unusable.
    c->Connect(u"");
    EXPECT_EQ(Columns(Query(*metaData, *c, "Tables", {"TABLE_SCHEMA=md_closed"}), {2}),
              (Rows{{"md_t"}}));
}

// A server without information_schema is read with SHOW statements; what it cannot list
// comes back empty in the kind's layout.
TEST_P(MySQLMetaDataServer, AnOlderServerIsReadWithShowStatements) {
    REQUIRE_TEST_SERVER(server);
    for (const bool useUnicode : {false, true}) {
        // Each round has its own database, and md_old of the first one is still there for the
        // connection without a database at the end.
        const std::string db = useUnicode ? "md_old_wide" : "md_old";
        SCOPED_TRACE(useUnicode ? "UseUnicode" : "ANSI");
        auto c = MakeDatabase<OldServerConnection>(*server, db, CatalogueObjects, useUnicode);
        c->ReportVersion(4, 1);
        auto metaData = NewMetaData(*c);
        // Unlike the information_schema answer, no restriction here means the connection's
        // database alone. Catalog and type are Null, so the view md_roster looks like a table.
        EXPECT_EQ(Query(*metaData, *c, "Tables", {}), (Rows{{"NULL", db, "md_fees", "NULL"},
                                                            {"NULL", db, "md_members", "NULL"},
                                                            {"NULL", db, "md_o'neil", "NULL"},
                                                            {"NULL", db, "md_roster", "NULL"}}));
        EXPECT_EQ(Columns(Query(*metaData, *c, "Tables", {"TABLE_SCHEMA=" + db}), {1, 2}).size(),
                  4u);
        // The type is the full text with its size, such as decimal(10,2), and length, precision
        // and scale stay Null. The default of name is a bare x without quotes.
        EXPECT_EQ(Query(*metaData, *c, "Columns", {"TABLE_NAME=md_members"}),
                  (Rows{{"NULL", db, "md_members", "club", "1", "int(11)", "NULL", "NULL", "NULL",
                         "0", "NULL"},
                        {"NULL", db, "md_members", "id", "2", "int(11)", "NULL", "NULL", "NULL",
                         "0", "NULL"},
                        {"NULL", db, "md_members", "name", "3", "varchar(20)", "NULL", "NULL",
                         "NULL", "1", "x"},
                        {"NULL", db, "md_members", "joined", "4", "datetime(6)", "NULL", "NULL",
                         "NULL", "0", "NULL"},
                        {"NULL", db, "md_members", "fee", "5", "decimal(10,2)", "NULL", "NULL",
                         "NULL", "0", "1.50"}}));
        // A schema without a table is enough for Columns on a newer server, but here the columns
        // are asked for one table at a time.
        EXPECT_EQ(MessageOf([&] { Query(*metaData, *c, "Columns", {"TABLE_SCHEMA=" + db}); }),
                  "TABLE_NAME restriction must be set");
        for (const char* kind :
             {"Procedures", "ProcedureParameters", "Constraints", "ConstraintColumns"}) {
            // No restrictions are passed, so ProcedureParameters gives an empty result here where
            // the newer path demands a name.
            TData* result = metaData->GetMetaData(c.get(), nullptr, Utf8ToUtf16(kind), nullptr);
            EXPECT_TRUE(RowsOf(result).empty()) << kind;
            // Four is the width of the Procedures layout, the narrowest of these kinds.
            EXPECT_GE(result->GetFields()->Count(), 4) << kind;
        }
        // One index is the primary key and the other supports the foreign key md_fees_member.
        EXPECT_EQ(Query(*metaData, *c, "Indexes", {"TABLE_NAME=md_fees"}).size(), 2u);
    }
    // Without a database there are no tables to show, unless the restriction names one.
    auto bare = NewDriverConnection<OldServerConnection>(*server, GetParam());
    // An empty name leaves the session without a current database.
    bare->SetProp(dal::prDatabase, String());
    bare->Connect(u"");
    bare->ReportVersion(4, 1);
    auto metaData = NewMetaData(*bare);
    EXPECT_TRUE(Query(*metaData, *bare, "Tables", {}).empty());
    EXPECT_EQ(Columns(Query(*metaData, *bare, "Tables", {"TABLE_SCHEMA=md_old"}), {1, 2}),
              (Rows{{"md_old", "md_fees"},
                    {"md_old", "md_members"},
                    {"md_old", "md_o'neil"},
                    {"md_old", "md_roster"}}));
}

}  // namespace
