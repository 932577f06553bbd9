// The metadata dataset and the connection's name lists against the test server: what the
// catalogue lists, when an open dataset closes, and the connection uses an open takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ServerObjects.h"
#include "components/access/DBAccessMetaData.h"
#include "platform/Lists.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using Names = std::vector<std::string>;

// Copies the list to UTF-8 strings with order and duplicates kept, so one comparison checks
// content and order together, and gtest can print the values when it fails.
Names ToNames(const platform::TStrings& list) {
    Names names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(Utf16ToUtf8(list[i]));
    return names;
}

bool Contains(const Names& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The connection c, the server settings and the Make and Exec helpers come from the base fixture.
// Make takes a statement that creates an object and one that drops it. Each test gives its objects
// a prefix of its own (meta_tn, meta_fn, meta_kf and so on); keep that in new tests so that they
// do not touch each other's tables.
class MetaDataServer : public ServerObjectsTest {
protected:
    std::string Database() const { return server->database; }

    // The rows of one column of an open dataset, from its current record on.
    static Names ColumnValues(TDAMetaData& m, const char16_t* column) {
        Names values;
        // The loop moves the dataset itself and leaves it at Eof. A second call returns no values
        // until the caller goes back with First().
        for (; !m.GetEof(); m.Next())
            values.push_back(Utf16ToUtf8(m.FieldByName(column)->GetAsString()));
        return values;
    }
};

TEST_F(MetaDataServer, TableNamesQualifyOtherSchemasOnlyWithAllTables) {
    // The name is built from the test database's name, so runs against different databases on one
    // server do not share this second schema.
    const std::string other = Database() + "_meta_other";
    Make("CREATE TABLE meta_tn_plain (id INT)", "DROP TABLE IF EXISTS meta_tn_plain");
    Make("CREATE TABLE `meta tn space` (id INT)", "DROP TABLE IF EXISTS `meta tn space`");
    Make("CREATE VIEW meta_tn_view AS SELECT 1 AS one", "DROP VIEW IF EXISTS meta_tn_view");
    Make("CREATE DATABASE `" + other + "`", "DROP DATABASE IF EXISTS `" + other + "`");
    // Needs no drop statement of its own: dropping the database takes its tables along.
    Exec("CREATE TABLE `" + other + "`.meta_tn_other (id INT)");

    const std::string db = Database();
    const std::string otherTable = other + ".meta_tn_other";
    struct Case {
        bool allTables, onlyTables;
        Names present, absent;
    };
    // With allTables even the current database's tables carry the schema prefix, so the bare
    // meta_tn_plain has to be absent there. Quotes go around the table part alone, as in db.`meta
    // tn space`, and only where the name needs them. The view drops out as soon as onlyTables is
    // set.
    const Case cases[] = {
        {false, false, {"meta_tn_plain", "`meta tn space`", "meta_tn_view"}, {otherTable}},
        {false, true, {"meta_tn_plain", "`meta tn space`"}, {"meta_tn_view", otherTable}},
        {true,
         false,
         {db + ".meta_tn_plain", db + ".`meta tn space`", otherTable},
         {"meta_tn_plain"}},
        {true, true, {db + ".meta_tn_plain", otherTable}, {db + ".meta_tn_view"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "allTables " << k.allTables << ", onlyTables " << k.onlyTables);
        platform::TStringList list;
        // A seeded entry shows that the call replaces the list's content instead of adding to it.
        list.Add(u"left over");
        c->GetTableNames(&list, k.allTables, k.onlyTables);
        const Names names = ToNames(list);
        EXPECT_FALSE(Contains(names, "left over"));
        for (const std::string& name : k.present) EXPECT_TRUE(Contains(names, name)) << name;
        for (const std::string& name : k.absent) EXPECT_FALSE(Contains(names, name)) << name;
        // Looks at the whole list and not just at the names above, so a qualified name of an
        // unrelated table fails the test too.
        if (!k.allTables) {
            for (const std::string& name : names)
                EXPECT_EQ(name.find('.'), std::string::npos) << "qualified: " << name;
        }
        // The test never calls Connect, so a count of 0 shows that the list call gave back the use
        // of the connection it took.
        EXPECT_EQ(c->GetConnectCount(), 0);
    }
}

TEST_F(MetaDataServer, FieldNamesComeInColumnOrderQuotedWhereNeeded) {
    Make("CREATE TABLE meta_fn (zeta INT, alpha VARCHAR(5), `two words` DATE, mid INT)",
         "DROP TABLE IF EXISTS meta_fn");
    platform::TStringList list;
    c->GetFieldNames(u"meta_fn", &list);
    EXPECT_EQ(ToNames(list), (Names{"zeta", "alpha", "`two words`", "mid"}));
    // The list still holds the four names of meta_fn here. An unknown table has to empty it, and
    // without an exception.
    c->GetFieldNames(u"meta_fn_missing", &list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(c->GetConnectCount(), 0);
}

TEST_F(MetaDataServer, KeyFieldNamesAreThePrimaryKeysColumns) {
    // Key order, not column order.
    Make("CREATE TABLE meta_kf_two (a INT NOT NULL, b INT NOT NULL, v INT, PRIMARY KEY (b, a))",
         "DROP TABLE IF EXISTS meta_kf_two");
    // A unique key on a NOT NULL column identifies rows as well as a primary key does, yet it must
    // not be reported in its place.
    Make("CREATE TABLE meta_kf_none (a INT NOT NULL, v INT, UNIQUE KEY u_a (a))",
         "DROP TABLE IF EXISTS meta_kf_none");
    Make("CREATE TABLE `meta kf quoted` (`key part` INT NOT NULL PRIMARY KEY, v INT)",
         "DROP TABLE IF EXISTS `meta kf quoted`");
    struct Case {
        const char16_t* table;
        Names expected;
    };
    // The table name goes in without quotes even when it has spaces, while the column name comes
    // back quoted. For meta_kf_none the empty result also requires that the seeded entry is gone.
    const Case cases[] = {
        {u"meta_kf_two", {"b", "a"}},
        {u"meta_kf_none", {}},
        {u"meta kf quoted", {"`key part`"}},
    };
    for (const Case& k : cases) {
        platform::TStringList list;
        list.Add(u"left over");
        c->GetKeyFieldNames(k.table, &list);
        EXPECT_EQ(ToNames(list), k.expected) << Utf16ToUtf8(k.table);
        EXPECT_EQ(c->GetConnectCount(), 0);
    }
}

TEST_F(MetaDataServer, StoredProcAndDatabaseNames) {
    Make("CREATE PROCEDURE meta_sp_proc(IN x INT) SELECT x",
         "DROP PROCEDURE IF EXISTS meta_sp_proc");
    Make("CREATE FUNCTION meta_sp_func(x INT) RETURNS INT RETURN x + 1",
         "DROP FUNCTION IF EXISTS meta_sp_func");
    const std::string db = Database();

    platform::TStringList list;
    c->GetStoredProcNames(&list);
    Names names = ToNames(list);
    EXPECT_TRUE(Contains(names, "meta_sp_proc"));
    EXPECT_TRUE(Contains(names, "meta_sp_func"));
    // The same list is used again with qualified names asked for. The bare meta_sp_proc from the
    // first call must therefore have been cleared out.
    c->GetStoredProcNames(&list, true);
    names = ToNames(list);
    EXPECT_TRUE(Contains(names, db + ".meta_sp_proc"));
    EXPECT_FALSE(Contains(names, "meta_sp_proc"));

    c->GetDatabaseNames(&list);
    names = ToNames(list);
    EXPECT_TRUE(Contains(names, db));
    // Every MySQL server has this schema, so it is a sure entry besides the test's own database.
    EXPECT_TRUE(Contains(names, "information_schema"));
    EXPECT_EQ(c->GetConnectCount(), 0);
}

TEST_F(MetaDataServer, ChangingKindOrRestrictionClosesAnOpenDataset) {
    Make("CREATE TABLE meta_close (id INT)", "DROP TABLE IF EXISTS meta_close");
    using Change = void (*)(TDAMetaData&);
    struct Case {
        const char* name;
        Change change;
        bool closes;
    };
    // Each case starts from kind "columns" with the single restriction TABLE_NAME=meta_close.
    // Setting the kind it already has is the one change here that leaves the dataset open.
    const Case cases[] = {
        {"other kind", [](TDAMetaData& m) { m.SetMetaDataKind(u"Tables"); }, true},
        {"same kind", [](TDAMetaData& m) { m.SetMetaDataKind(u"columns"); }, false},
        {"restriction added", [](TDAMetaData& m) { m.GetRestrictions()->Add(u"COLUMN_NAME=id"); },
         true},
        {"restriction value changed",
         [](TDAMetaData& m) { m.GetRestrictions()->SetValues(u"TABLE_NAME", u"other"); }, true},
        {"restrictions assigned",
         [](TDAMetaData& m) {
             // The copy has the same entries as the dataset's own list, so this case shows that
             // assigning restrictions closes the dataset even when nothing differs.
             platform::TStringList same;
             same.Assign(m.GetRestrictions());
             m.SetRestrictions(&same);
         },
         true},
    };
    for (const Case& k : cases) {
        for (bool loading : {false, true}) {
            SCOPED_TRACE(testing::Message() << k.name << (loading ? ", while loading" : ""));
            std::unique_ptr<TDAMetaData> m(c->CreateMetaData());
            m->SetMetaDataKind(u"columns");
            m->GetRestrictions()->Add(u"TABLE_NAME=meta_close");
            m->Open();
            ASSERT_FALSE(m->GetEof());
            if (loading) m->BeginLoading();
            k.change(*m);
            if (loading) m->EndLoading();
            // Between BeginLoading and EndLoading no change closes the dataset, and EndLoading
            // does not catch up on it. "other kind" thus gives false when not loading and true
            // when loading; "same kind" gives true both times.
            EXPECT_EQ(m->GetActive(), loading || !k.closes);
        }
    }
}

TEST_F(MetaDataServer, OpenGivesItsUseBackAlsoWhenItFails) {
    Make("CREATE TABLE meta_use (id INT)", "DROP TABLE IF EXISTS meta_use");
    struct Case {
        const char16_t* kind;
        const char16_t* restriction;
        const char* error;  // null: the open succeeds
    };
    const Case cases[] = {
        {u"Columns", u"TABLE_NAME=meta_use", nullptr},
        {u"no such kind", u"", "Unsupported metadata kind"},
        {u"ProcedureParameters", u"", "PROCEDURE_NAME"},
    };
    // In the first round nothing holds the connection: the first open connects it, and it stays
    // connected with its count back at the old value. In the second round the test holds a use of
    // its own, which a failing open must not give away. The count is read into before, so both
    // rounds share the same check.
    for (bool connectedBefore : {false, true}) {
        if (connectedBefore) c->Connect();
        const int before = c->GetConnectCount();
        for (const Case& k : cases) {
            SCOPED_TRACE(Utf16ToUtf8(k.kind));
            std::unique_ptr<TDAMetaData> m(c->CreateMetaData());
            m->SetMetaDataKind(k.kind);
            if (*k.restriction) m->GetRestrictions()->Add(k.restriction);
            // Both outcomes are checked against k.error: an open that succeeds against expectation
            // fails the first check in the try block, and an unexpected exception fails the
            // ASSERT_NE in the handler, which prints its message.
            try {
                m->Open();
                EXPECT_EQ(k.error, nullptr);
                EXPECT_EQ(ColumnValues(*m, u"COLUMN_NAME"), Names{"id"});
            } catch (const platform::Exception& e) {
                ASSERT_NE(k.error, nullptr) << Utf16ToUtf8(e.Message());
                EXPECT_NE(Utf16ToUtf8(e.Message()).find(k.error), std::string::npos)
                    << Utf16ToUtf8(e.Message());
            }
            EXPECT_EQ(m->GetActive(), k.error == nullptr);
            EXPECT_EQ(c->GetConnectCount(), before);
            EXPECT_TRUE(c->GetConnected());
        }
    }
}

// The columns come in a driver record set, the databases in the metadata object's own store.
TEST_F(MetaDataServer, DisconnectedModeClosesTheConnectionAndKeepsTheRows) {
    Make("CREATE TABLE meta_dm (first_col INT, second_col INT)", "DROP TABLE IF EXISTS meta_dm");
    struct Case {
        const char16_t* kind;
        const char16_t* restriction;
        const char16_t* column;
        Names expected;  // all of them among the rows
    };
    const Case cases[] = {
        {u"columns", u"TABLE_NAME=meta_dm", u"COLUMN_NAME", {"first_col", "second_col"}},
        {u"databases", u"", u"DATABASE_NAME", {Database(), "information_schema"}},
    };
    c->GetOptions().SetDisconnectedMode(true);
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.kind));
        std::unique_ptr<TDAMetaData> m(c->CreateMetaData());
        m->SetMetaDataKind(k.kind);
        if (*k.restriction) m->GetRestrictions()->Add(k.restriction);
        m->Open();
        EXPECT_FALSE(c->GetConnected());
        EXPECT_EQ(c->GetConnectCount(), 0);
        ASSERT_TRUE(m->GetActive());
        // The connection is already closed at this point, so the rows can only come from what the
        // open stored on the client.
        const Names rows = ColumnValues(*m, k.column);
        for (const std::string& name : k.expected) EXPECT_TRUE(Contains(rows, name)) << name;
        // ColumnValues stopped at Eof. Going back and reading the same rows again shows that they
        // are kept, not used up by the first pass.
        m->First();
        EXPECT_EQ(ColumnValues(*m, k.column), rows);
        // The next open connects again, and the connection closes after it again.
        m->Close();
        m->Open();
        EXPECT_EQ(m->GetRecordCount(), int(rows.size()));
        EXPECT_FALSE(c->GetConnected());
    }
}

TEST_F(MetaDataServer, OpenRepeatsAfterALostConnectionWithLocalFailover) {
    Make("CREATE TABLE meta_fo (id INT)", "DROP TABLE IF EXISTS meta_fo");
    c->GetOptions().SetLocalFailover(true);
    std::vector<TConnLostCause> causes;
    ReconnectAndRepeat(*c, causes);
    c->Connect();
    auto* driver = static_cast<TMySQLConnection*>(c->GetIConnection());
    // The session id is needed twice: to name the session to kill, and at the end to prove that
    // the dataset was read over a different one.
    const std::string id = driver_test::QueryValue(*driver, "SELECT CONNECTION_ID()");
    // The server ends the session while the client still counts itself as connected, so the loss
    // first shows when Open uses the connection.
    Exec("KILL " + id);

    std::unique_ptr<TDAMetaData> m(c->CreateMetaData());
    m->SetMetaDataKind(u"columns");
    m->GetRestrictions()->Add(u"TABLE_NAME=meta_fo");
    m->Open();
    // Exactly one entry means that the connection was lost once, during the open, and that the
    // repeated attempt went through.
    EXPECT_EQ(causes, std::vector<TConnLostCause>{clOpen});
    EXPECT_EQ(ColumnValues(*m, u"COLUMN_NAME"), Names{"id"});
    // The remaining use is the test's own Connect. Those of the failed attempt and of its repeat
    // must both be back, and no operation may be left on the stack.
    EXPECT_EQ(c->GetConnectCount(), 1);
    EXPECT_EQ(c->OperationsStackLen(), 0);
    EXPECT_NE(driver_test::QueryValue(*static_cast<TMySQLConnection*>(c->GetIConnection()),
                                      "SELECT CONNECTION_ID()"),
              id);
}

// A session killed under the list: the error reaches the caller, the list's use goes back.
TEST_F(MetaDataServer, NameListsGiveTheirUseBackWhenTheSessionIsLost) {
    using List = void (*)(TCustomDAConnection&, platform::TStrings&);
    struct Case {
        const char* name;
        List list;
    };
    // The table meta_x is never created. For a live session that only means an empty list, so an
    // exception from "fields" or "keys" comes from the lost session.
    const Case cases[] = {
        {"tables", [](TCustomDAConnection& c, platform::TStrings& l) { c.GetTableNames(&l); }},
        {"databases",
         [](TCustomDAConnection& c, platform::TStrings& l) { c.GetDatabaseNames(&l); }},
        {"procedures",
         [](TCustomDAConnection& c, platform::TStrings& l) { c.GetStoredProcNames(&l); }},
        {"fields",
         [](TCustomDAConnection& c, platform::TStrings& l) { c.GetFieldNames(u"meta_x", &l); }},
        {"keys",
         [](TCustomDAConnection& c, platform::TStrings& l) { c.GetKeyFieldNames(u"meta_x", &l); }},
    };
    c->Connect();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Every round ends in a new session, so the connection id has to be read afresh before
        // each KILL.
        auto* driver = static_cast<TMySQLConnection*>(c->GetIConnection());
        Exec("KILL " + driver_test::QueryValue(*driver, "SELECT CONNECTION_ID()"));
        platform::TStringList list;
        // LocalFailover is not switched on here, unlike in the test before, and the call is not
        // repeated: the caller gets the error although the connection is restored.
        EXPECT_THROW(k.list(*c, list), EMyError);
        EXPECT_EQ(c->GetConnectCount(), 1);
        // The handler reconnected: the next list works.
        k.list(*c, list);
        EXPECT_EQ(c->GetConnectCount(), 1);
    }
}

TEST_F(MetaDataServer, ConnectionGoingFirstLeavesTheDatasetWithoutOne) {
    for (bool disconnectedMode : {false, true}) {
        SCOPED_TRACE(disconnectedMode ? "DisconnectedMode" : "connected");
        // The previous round destroyed c, so each round needs a new connection, with the mode set
        // before the dataset opens.
        c = NewServerConnection(*server);
        c->GetOptions().SetDisconnectedMode(disconnectedMode);
        std::unique_ptr<TDAMetaData> m(c->CreateMetaData());
        m->SetMetaDataKind(u"tables");
        m->Open();
        EXPECT_EQ(m->GetActive(), true);
        // The dataset outlives its connection here. It has to forget the pointer and close, also
        // in DisconnectedMode, where its rows would not need the connection any more.
        c.reset();
        EXPECT_EQ(m->GetConnection(), nullptr);
        EXPECT_FALSE(m->GetActive());
    }
}

}  // namespace
}  // namespace dal::test
