// The MySQL dataset and table components against the test server: the main road of reading,
// editing and applying through TMyTable and TMyQuery, the values of ENUM and SET columns,
// table locks, the generated table statements and the index definitions.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/TestSwitches.h"
#include "../ScriptedLoop.h"
#include "ServerObjects.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Fields.h"
#include "platform/Lists.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Drives TMyTable and TMyQuery against a running server and checks each outcome from two sides:
// what the component shows, and what Rows reads from the tables themselves. Make creates the
// tables and takes the statement that drops them, Exec changes rows behind the components' back,
// and the datasets under test share the connection my. Errors are compared as text, since
// RaisedMessage gives "(no error)" when nothing was raised. Column leaves the cursor at the end,
// so a test that goes on with a certain record has to position first. Datasets are locals of the
// test bodies and so are destroyed before my, whose raw pointer they hold.
class MyDataSetServerTest : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        // NewMyConnection reads its settings through server, so without a server my stays null and
        // no test body may use it.
        if (!server) return;
        my = NewMyConnection();
    }

    // Gives a configured connection that is still closed, so a test can change its database or
    // options before the first open connects it. A second call gives a second, independent
    // session, which the table lock test uses as the other client.
    std::unique_ptr<TMyConnection> NewMyConnection() {
        std::unique_ptr<TMyConnection> c(platform::Create<TMyConnection>());
        c->SetServer(Utf8ToUtf16(server->host));
        c->SetUsername(Utf8ToUtf16(server->user));
        c->SetPassword(Utf8ToUtf16(server->password));
        c->SetPort(server->port);
        c->SetDatabase(Utf8ToUtf16(server->database));
        c->GetOptions().SetUseUnicode(true);
        // The tests run unattended, so no login prompt may wait for an answer.
        c->SetLoginPrompt(false);
        return c;
    }

    // The table comes back closed, so order, filter, master link and options can still be set
    // before Open. It borrows my and must not outlive it.
    std::unique_ptr<TMyTable> NewTable(const String& name) {
        std::unique_ptr<TMyTable> table(platform::Create<TMyTable>());
        table->SetConnection(my.get());
        table->SetTableName(name);
        return table;
    }
    std::unique_ptr<TMyQuery> NewQuery(const String& sql) {
        std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
        query->SetConnection(my.get());
        query->GetSQL().SetText(sql);
        return query;
    }
    // One column of every record of an open dataset.
    static std::string Column(platform::TDataSet& ds, const String& field) {
        // Reads by walking the cursor from First to Eof: the dataset ends up past its last record,
        // and a detail linked to it is moved along. No rows give an empty text. The comma depends
        // on the text so far, so a leading empty value adds none.
        std::string text;
        for (ds.First(); !ds.GetEof(); ds.Next())
            text += (text.empty() ? "" : ",") + Utf16ToUtf8(ds.FieldByName(field)->GetAsString());
        return text;
    }
    // The tests count on this data: the ids run 1 Bea, 2 Ann, 3 Old, 4 Cal, and Old alone has
    // Status 1, so a filter on Status = 0 leaves three rows. Joined is NULL for Ann and Old.
    // Changed is set by the server itself and is therefore left out of the row comparisons.
    void MakeMembers(const std::string& table) {
        Make("CREATE TABLE " + table +
                 " (id INT AUTO_INCREMENT PRIMARY KEY, Name VARCHAR(40) CHARACTER SET utf8mb4, "
                 "Status INT NOT NULL DEFAULT 0, Joined DATE NULL, Fee DECIMAL(10,2), "
                 "Changed TIMESTAMP DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP)",
             "DROP TABLE IF EXISTS " + table);
        Exec("INSERT INTO " + table +
             " (Name, Status, Joined, Fee) VALUES ('Bea', 0, '2020-01-02', 12.50), "
             "('Ann', 0, NULL, 3.00), ('Old', 1, NULL, 0), ('Cal', 0, '2021-05-06', 7.25)");
    }

    std::unique_ptr<TMyConnection> my;
};

// ---------------------------------------------------------------------------------------
// Main road

TEST(MyDataSet, NewQueryFetchesAllRowsAndKeepsFieldsOptional) {
    // Needs no fixture: the query has no connection, so Open has to fail before any server is
    // involved.
    std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
    EXPECT_TRUE(query->GetFetchAll());
    EXPECT_TRUE(query->GetOptions().GetEnableBoolean());
    EXPECT_TRUE(query->GetOptions().GetNullForZeroDate());
    EXPECT_FALSE(query->GetOptions().GetRequiredFields());
    EXPECT_FALSE(query->GetOptions().GetSetFieldsReadOnly());
    EXPECT_TRUE(query->GetOptions().GetFieldsOrigin());
    EXPECT_EQ(RaisedMessage([&] { query->Open(); }), u"Connection is not defined");
}

TEST_F(MyDataSetServerTest, QueryWithoutTextRefusesToOpen) {
    // Lines of spaces, tabs or line breaks only are no text either.
    for (const char16_t* text : {u"", u"  \t", u"\r\n \r\n\t\r\n"}) {
        auto query = NewQuery(text);
        // The message must come from the component, which has to see that the text is blank before
        // sending it, and a refused open must leave the query inactive.
        EXPECT_EQ(RaisedMessage([&] { query->Open(); }), u"No SQL statement provided");
        EXPECT_FALSE(query->GetActive());
    }
}

// Follows one table through open, append, edit and delete, and reads the server after each post.
// Old is hidden by the filter yet still in the table, which is why id 3 shows up in the last
// comparison although the dataset does not list it.
TEST_F(MyDataSetServerTest, TableReadsFilteredOrderedRowsAndPostsAppendEditDelete) {
    MakeMembers("myds_road");
    auto table = NewTable(u"myds_road");
    table->SetOrderFields(u"Name");
    table->SetFilterSQLValue(u"Status = 0");
    table->Open();
    EXPECT_EQ(Column(*table, u"Name"), "Ann,Bea,Cal");

    table->Append();
    // Status and Joined are not set here, so the stored row must show what the server puts there:
    // 0 and NULL.
    table->FieldByName(u"Name")->SetAsString(u"Zoë");
    table->FieldByName(u"Fee")->SetAsString(u"99.99");
    table->Post();
    // The id is taken from the record after Post, not asked of the server, so the next check also
    // proves that the generated key came back into the field.
    const std::string id = Utf16ToUtf8(table->FieldByName(u"id")->GetAsString());
    // The UTF-8 bytes as stored, whatever the reading session's character set.
    EXPECT_EQ(Rows("SELECT id, HEX(Name), Status, Joined, Fee FROM myds_road WHERE id = " + id),
              id + "\t5A6FC3AB\t0\tNULL\t99.99\n");

    // Column and Append have moved the cursor, so the record is found by name. Without a match the
    // edit would hit another row, hence the assertion that ends the test.
    ASSERT_TRUE(table->Locate(u"Name", platform::Variant(String(u"Bea")), 0));
    table->Edit();
    table->FieldByName(u"Fee")->SetAsString(u"13.75");
    // Clear must store NULL, not an empty or zero date: Bea had 2020-01-02 before.
    table->FieldByName(u"Joined")->Clear();
    table->Post();
    EXPECT_EQ(Rows("SELECT Fee, Joined FROM myds_road WHERE Name = 'Bea'"), "13.75\tNULL\n");

    ASSERT_TRUE(table->Locate(u"Name", platform::Variant(String(u"Ann")), 0));
    table->Delete();
    // Ann had id 2, so 1, 3 and 4 remain along with the appended row.
    EXPECT_EQ(Rows("SELECT id FROM myds_road ORDER BY id"), "1\n3\n4\n" + id + "\n");
}

// With Status 0 and a Fee above 5, Bea (12.50) and Cal (7.25) remain, while Ann has 3.00 and Old
// has Status 1. The second open sets just the fee, so the value of s has to survive Close. Above
// 10 leaves Bea alone.
TEST_F(MyDataSetServerTest, QueryTakesParameters) {
    MakeMembers("myds_params");
    auto query =
        NewQuery(u"SELECT Name FROM myds_params WHERE Status = :s AND Fee > :f ORDER BY id");
    query->ParamByName(u"s")->SetAsInteger(0);
    query->ParamByName(u"f")->SetAsString(u"5");
    query->Open();
    EXPECT_EQ(Column(*query, u"Name"), "Bea,Cal");
    query->Close();
    query->ParamByName(u"f")->SetAsString(u"10");
    query->Open();
    EXPECT_EQ(Column(*query, u"Name"), "Bea");
}

// In a session with NO_BACKSLASH_ESCAPES a backslash in a string is a character like any
// other, so the string ends at its quote: the parameters, macros and the added filter behind
// such a string are found where the server reads them.
TEST_F(MyDataSetServerTest, NoBackslashEscapesSessionEndsAStringAtItsQuote) {
    Make("CREATE TABLE myds_paths (id INT PRIMARY KEY, path VARCHAR(20))",
         "DROP TABLE IF EXISTS myds_paths");
    Exec("INSERT INTO myds_paths VALUES (1, 'C:\\\\'), (2, 'C:\\\\x'), (3, 'D:\\\\')");
    my->Connect();
    // The mode belongs to one session, so it is set through my, on which the queries below run.
    // Connecting anew would lose it.
    my->ExecSQL(u"SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
    my->GetOptions().SetCheckBackslashes(true);
    const struct {
        const char16_t* sql;  // with :low set to 1 and &Cond to "id < 3"
        const char16_t* filter;
        const char* ids;
    } cases[] = {
        {u"SELECT id FROM myds_paths WHERE path <> 'D:\\' AND id >= :low AND &Cond ORDER BY id",
         u"", "1,2"},
        {u"SELECT id FROM myds_paths WHERE path <> 'D:\\' AND id >= :low AND &Cond ORDER BY id",
         u"path <> 'C:\\'", "2"},
        {u"SELECT id, 'C:\\' AS dir FROM myds_paths WHERE id > :low AND &Cond", u"", "2"},
        {u"SELECT id FROM myds_paths WHERE path IN (\"C:\\\", 'D:\\') AND id >= :low AND &Cond "
         u"ORDER BY id",
         u"id > 0", "1"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.sql));
        std::string ids;
        // The whole run sits inside RaisedMessage, so a text that fails is reported under its own
        // trace and the other cases still run. On failure ids stays empty.
        const String error = RaisedMessage([&] {
            auto query = NewQuery(k.sql);
            query->ParamByName(u"low")->SetAsInteger(1);
            query->MacroByName(u"Cond")->SetValue(u"id < 3");
            query->SetFilterSQLValue(k.filter);
            query->Open();
            ids = Column(*query, u"id");
        });
        EXPECT_EQ(Utf16ToUtf8(error), "(no error)");
        EXPECT_EQ(ids, k.ids);
    }
}

// Refreshed after its table changed, a query reads the rows as the new columns give them.
TEST_F(MyDataSetServerTest, RefreshAfterAColumnChangedReadsTheNewValues) {
    Make("CREATE TABLE myds_altered (id INT PRIMARY KEY, v INT)",
         "DROP TABLE IF EXISTS myds_altered");
    Exec("INSERT INTO myds_altered VALUES (1, 12)");
    auto query = NewQuery(u"SELECT id, v FROM myds_altered");
    query->Open();
    EXPECT_EQ(Column(*query, u"v"), "12");
    // The column turns from INT to VARCHAR while the query is open. A field still typed as a
    // number could not give 'text', so Refresh has to make the fields anew and not just read the
    // rows again.
    Exec("ALTER TABLE myds_altered MODIFY v VARCHAR(10)");
    Exec("UPDATE myds_altered SET v = 'text'");
    query->Refresh();
    EXPECT_EQ(Column(*query, u"v"), "text");
}

TEST_F(MyDataSetServerTest, DetailTableFollowsEachScrollOfItsMaster) {
    Make("CREATE TABLE myds_clubs (ClubID INT PRIMARY KEY, Title VARCHAR(20))",
         "DROP TABLE IF EXISTS myds_clubs");
    Make("CREATE TABLE myds_members (id INT PRIMARY KEY, ClubID INT, Name VARCHAR(20))",
         "DROP TABLE IF EXISTS myds_members");
    Exec("INSERT INTO myds_clubs VALUES (1, 'North'), (2, 'South'), (3, 'Empty')");
    Exec("INSERT INTO myds_members VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 1, 'c'), (4, 2, 'd')");
    auto master = NewTable(u"myds_clubs");
    master->SetOrderFields(u"ClubID");
    // The source hands the master's scrolls on to the detail. The link is complete before either
    // table opens, so the detail's first open already reads club 1 alone.
    std::unique_ptr<TMyDataSource> source(platform::Create<TMyDataSource>());
    source->SetDataSet(master.get());
    auto detail = NewTable(u"myds_members");
    detail->SetOrderFields(u"id");
    detail->SetMasterSource(source.get());
    detail->SetMasterFields(u"ClubID");
    detail->SetDetailFields(u"ClubID");
    master->Open();
    detail->Open();
    // Members 1 and 3 belong to club 1, and 2 and 4 to club 2. Club 3 has none, and its detail
    // must come up empty instead of keeping the rows of club 2.
    const char* expected[] = {"a,c", "b,d", ""};
    for (const char* names : expected) {
        EXPECT_EQ(Column(*detail, u"Name"), names)
            << Utf16ToUtf8(master->FieldByName(u"Title")->GetAsString());
        // Column walked just the detail, so the master still stands on its club. The detail is not
        // touched here: it has to reread because of this scroll.
        master->Next();
    }
}

// A row appended to the detail takes the master's key as the server holds it: a TIME beyond
// a day or below zero, and an unsigned BIGINT past the signed range, link to their own master
// and to no other.
TEST_F(MyDataSetServerTest, AppendedDetailRowTakesTheMastersKeyWhole) {
    // Each key is one that a narrower type would bend. 18446744073709551615 is 2^64 - 1 and reads
    // as -1 in a signed 64-bit integer. The TIME values lie outside 00:00 to 24:00, and the last
    // also has a fraction of a second.
    const struct {
        const char* type;
        const char* key;
    } cases[] = {
        {"TIME", "'-12:00:01'"},
        {"TIME", "'838:59:59'"},
        {"TIME(6)", "'-838:59:58.5'"},
        {"BIGINT UNSIGNED", "18446744073709551615"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.type) + " " + k.key);
        const std::string type = k.type;
        Make("CREATE TABLE myds_keys (id INT PRIMARY KEY, k " + type + ")",
             "DROP TABLE IF EXISTS myds_keys");
        Make("CREATE TABLE myds_keyed (n INT PRIMARY KEY, k " + type + ")",
             "DROP TABLE IF EXISTS myds_keyed");
        Exec(std::string("INSERT INTO myds_keys VALUES (1, ") + k.key + ")");
        Exec(std::string("INSERT INTO myds_keyed VALUES (1, ") + k.key + ")");
        auto master = NewTable(u"myds_keys");
        std::unique_ptr<TMyDataSource> source(platform::Create<TMyDataSource>());
        source->SetDataSet(master.get());
        auto detail = NewTable(u"myds_keyed");
        detail->SetOrderFields(u"n");
        detail->SetMasterSource(source.get());
        detail->SetMasterFields(u"k");
        detail->SetDetailFields(u"k");
        master->Open();
        detail->Open();
        const String error = RaisedMessage([&] {
            // Just n is set by hand. The column k has to be filled from the master's current
            // record, which is what this test is about.
            detail->Append();
            detail->FieldByName(u"n")->SetAsInteger(2);
            detail->Post();
        });
        EXPECT_EQ(Utf16ToUtf8(error), "(no error)");
        // The join matches rows by the server's own comparison. Row 1 got its key from SQL and
        // always joins, while row 2 joins only if the key copied by Append is exactly the
        // master's. A changed key would give just "1".
        EXPECT_EQ(Rows("SELECT n FROM myds_keyed d JOIN myds_keys m ON d.k = m.k ORDER BY n"),
                  "1\n2\n");
        EXPECT_EQ(Column(*detail, u"n"), "1,2");
        // The detail hangs on the master and goes first, and both are gone before their tables are
        // dropped. The next case makes tables of the same names with another key type.
        detail.reset();
        master.reset();
        Exec("DROP TABLE myds_keyed");
        Exec("DROP TABLE myds_keys");
    }
}

// Makes one edit, one insert and one delete in the cache and checks the server twice: before
// ApplyUpdates it still has the four old names, afterwards all three changes show.
TEST_F(MyDataSetServerTest, CachedUpdatesReachTheServerOnApply) {
    MakeMembers("myds_cached");
    auto table = NewTable(u"myds_cached");
    table->SetOrderFields(u"id");
    table->SetCachedUpdates(true);
    table->Open();
    table->Edit();
    table->FieldByName(u"Name")->SetAsString(u"Bee");
    table->Post();
    table->Append();
    table->FieldByName(u"Name")->SetAsString(u"New");
    table->Post();
    // The cached order is Bee, Ann, Old, Cal, New. The appended row is last, so one step back
    // reaches Cal.
    table->Last();
    table->Prior();  // Cal
    table->Delete();
    EXPECT_EQ(Rows("SELECT Name FROM myds_cached ORDER BY id"), "Bea\nAnn\nOld\nCal\n");
    table->ApplyUpdates();
    // ApplyUpdates sends the changes, and CommitUpdates then drops them from the cache, so that
    // none is reported as pending.
    table->CommitUpdates();
    EXPECT_EQ(Rows("SELECT Name FROM myds_cached ORDER BY id"), "Bee\nAnn\nOld\nNew\n");
    EXPECT_FALSE(table->GetUpdatesPending());
}

TEST_F(MyDataSetServerTest, FailedApplyRolledBackAndRestoredAppliesEachChangeOnceLater) {
    MakeMembers("myds_restore");
    // With Name unique, the appended second 'Ann' is refused by the server, while the update of
    // Bea sent in the same apply is valid. The apply thus fails with one change already made.
    Exec("ALTER TABLE myds_restore ADD UNIQUE (Name)");
    // Every change that reaches the table leaves a line, unless its transaction is undone.
    Make("CREATE TABLE myds_restore_log (n INT AUTO_INCREMENT PRIMARY KEY, what VARCHAR(60))",
         "DROP TABLE IF EXISTS myds_restore_log");
    // The triggers write to the log within the transaction of the change itself, so a rollback
    // also takes their lines away. What stays in the log is what lasted, and a change applied
    // twice would leave two lines.
    Exec(
        "CREATE TRIGGER myds_restore_ai AFTER INSERT ON myds_restore FOR EACH ROW "
        "INSERT INTO myds_restore_log (what) VALUES (CONCAT('insert ', NEW.Name))");
    Exec(
        "CREATE TRIGGER myds_restore_au AFTER UPDATE ON myds_restore FOR EACH ROW "
        "INSERT INTO myds_restore_log (what) VALUES (CONCAT('update ', NEW.Name, ' ', NEW.Fee))");
    const std::string before = Rows("SELECT id, Name, Status, Joined, Fee FROM myds_restore");

    auto table = NewTable(u"myds_restore");
    table->SetOrderFields(u"id");
    table->SetCachedUpdates(true);
    table->Open();
    table->Edit();  // Bea
    table->FieldByName(u"Fee")->SetAsString(u"20");
    table->Post();
    table->Append();
    table->FieldByName(u"Name")->SetAsString(u"Ann");  // taken: the apply fails here
    table->Post();

    // The transaction makes the failed apply undoable: without it the update of Bea would stay on
    // the server when the insert fails, and the later apply would log it a second time.
    my->StartTransaction();
    EXPECT_NE(RaisedMessage([&] { table->ApplyUpdates(); }).find(u"Duplicate"), String::npos);
    my->Rollback();
    // The rollback undoes the server's side alone. RestoreUpdates puts the cached changes back to
    // pending, so that the next apply sends them again, including the update that had gone
    // through.
    table->RestoreUpdates();
    EXPECT_EQ(Rows("SELECT id, Name, Status, Joined, Fee FROM myds_restore"), before);
    EXPECT_EQ(Rows("SELECT what FROM myds_restore_log"), "");
    EXPECT_TRUE(table->GetUpdatesPending());

    // The refused row was appended last, so Last finds it. Giving it a free name turns the same
    // pending insert into a valid one.
    table->Last();
    table->Edit();
    table->FieldByName(u"Name")->SetAsString(u"Ava");
    table->Post();
    table->ApplyUpdates();
    table->CommitUpdates();
    // One line for each change proves that neither was lost nor sent twice. The fee was set as 20
    // and comes back as 20.00 from the DECIMAL(10,2) column.
    EXPECT_EQ(Rows("SELECT what FROM myds_restore_log ORDER BY n"),
              "update Bea 20.00\ninsert Ava\n");
    EXPECT_EQ(Rows("SELECT Name, Fee FROM myds_restore WHERE Name IN ('Bea', 'Ava') ORDER BY id"),
              "Bea\t20.00\nAva\tNULL\n");
}

// Components as a stored form creates them: settings, Connected and Active arrive while
// loading and take effect only once loading ends, the connection before the table.
TEST_F(MyDataSetServerTest, StoredConnectedAndActiveConnectThenOpenWhenLoadingEnds) {
    MakeMembers("myds_loaded");
    // The form owns both components and frees them, so the connection and table below are plain
    // pointers.
    std::unique_ptr<platform::TComponent> form(platform::Create<platform::TComponent>(nullptr));
    auto* connection = platform::Create<TMyConnection>(form.get());
    auto* table = platform::Create<TMyTable>(form.get());
    // Loading begins once both children exist, and everything set until EndLoading has to be
    // stored without effect.
    form->BeginLoading();
    connection->SetServer(Utf8ToUtf16(server->host));
    connection->SetUsername(Utf8ToUtf16(server->user));
    connection->SetPassword(Utf8ToUtf16(server->password));
    connection->SetPort(server->port);
    connection->SetDatabase(Utf8ToUtf16(server->database));
    connection->GetOptions().SetUseUnicode(true);
    connection->SetLoginPrompt(false);
    connection->SetConnected(true);
    table->SetConnection(connection);
    table->SetTableName(u"myds_loaded");
    table->SetOrderFields(u"Name");
    table->SetFilterSQLValue(u"Status = 0");
    table->SetActive(true);
    // Connected and Active were set to true, yet both must still read as false, while plain
    // settings such as the table name can already be read back.
    EXPECT_FALSE(connection->GetConnected());
    EXPECT_FALSE(table->GetActive());
    EXPECT_EQ(table->GetTableName(), u"myds_loaded");
    EXPECT_EQ(table->GetOrderFields(), u"Name");

    form->EndLoading();
    EXPECT_TRUE(connection->GetConnected());
    // Reading the column needs an open table, so a failure here ends the test.
    ASSERT_TRUE(table->GetActive());
    EXPECT_EQ(Column(*table, u"Name"), "Ann,Bea,Cal");
}

// The club program's data module: clubs with their users and members as details, the
// deleted rows (Status 1) filtered out. The club's own scripts build a database of this
// test's own, since other tests read the shared club database's row counts meanwhile.
TEST_F(MyDataSetServerTest, ClubTablesReadLiveRowsPerClubAndAppendedMemberGetsItsId) {
    const std::string clubDatabase = "myds_club_db";
    std::string script;
    for (const char* file : {"/club/sql/schema.sql", "/club/sql/demo.sql"}) {
        // Binary mode hands the bytes of the script to the server unchanged, line ends and UTF-8
        // text included.
        std::ifstream in(server->projectDir + file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        // The line break keeps the last statement of one script apart from the first of the next.
        script += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
    }
    // Runs until the name is no longer found. It ends because the replacement does not contain the
    // name searched for; a new database name that did would loop forever.
    for (size_t at; (at = script.find("quorvant_clubs_db")) != std::string::npos;)
        script.replace(at, std::strlen("quorvant_clubs_db"), clubDatabase);
    Make("CREATE DATABASE " + clubDatabase + " CHARACTER SET utf8mb4",
         "DROP DATABASE IF EXISTS " + clubDatabase);
    std::string output;
    ASSERT_EQ(server->RunSql(script, &output), 0) << output;
    // my has not connected yet, so the first open below already goes to the club database.
    my->SetDatabase(Utf8ToUtf16(clubDatabase));

    auto clubs = NewTable(u"clubs");
    clubs->SetOrderFields(u"ClubID");
    clubs->SetFilterSQLValue(u"Status = 0");
    std::unique_ptr<TMyDataSource> source(platform::Create<TMyDataSource>());
    source->SetDataSet(clubs.get());
    std::vector<std::unique_ptr<TMyTable>> details;
    for (const char16_t* name : {u"users", u"members_kowi"}) {
        details.push_back(NewTable(name));
        details.back()->SetFilterSQLValue(u"Status = 0");
        details.back()->SetMasterSource(source.get());
        details.back()->SetMasterFields(u"ClubID");
        details.back()->SetDetailFields(u"ClubID");
    }
    // The references are to the tables, not to the vector's elements, so they do not depend on how
    // the vector stores its pointers.
    TMyTable& users = *details[0];
    TMyTable& members = *details[1];
    users.SetOrderFields(u"UserID");
    members.SetOrderFields(u"MemID");
    clubs->Open();
    users.Open();
    members.Open();

    EXPECT_EQ(Column(*clubs, u"ClubID"), "1,2");
    // Column left clubs past its last record, and the details follow that cursor, so it has to be
    // back on club 1 before they are read.
    clubs->First();
    EXPECT_EQ(Column(users, u"LoginName"), "admin,gate,guest");
    EXPECT_EQ(Column(members, u"MemID"), "1,2,3,4,5,6");
    clubs->Next();
    EXPECT_EQ(Column(users, u"LoginName"), "joqadmin");
    EXPECT_EQ(Column(members, u"MemID"), "");

    // The appended member takes its ClubID from the master's current record, so the master must
    // stand on club 1 again. The stored row then shows ClubID 1, though the test never sets it.
    clubs->First();
    members.Append();
    members.FieldByName(u"MemName")->SetAsString(u"Ngaio Tūhoe");
    // Status 1 falls outside the table's own filter. The record must still be current after Post,
    // so that its new id can be read.
    members.FieldByName(u"Status")->SetAsInteger(1);
    members.Post();
    // The filter shows members 1 to 6, but the new id is 8: it has to come from the server and
    // cannot be worked out from the visible rows.
    EXPECT_EQ(Utf16ToUtf8(members.FieldByName(u"MemID")->GetAsString()), "8");
    // The name is compared as stored bytes: the letter u with a macron must be the two UTF-8 bytes
    // C5 AB, between 54 for T and 68 for h.
    EXPECT_EQ(Rows("SELECT MemID, ClubID, Status, HEX(MemName) FROM " + clubDatabase +
                   ".members_kowi WHERE MemID > 7"),
              "8\t1\t1\t4E6761696F2054C5AB686F65\n");
}

TEST_F(MyDataSetServerTest, OptionsReachTheRecordSetAndWaitForAClosedDataSet) {
    Make("CREATE TABLE myds_opts (id INT PRIMARY KEY, flag TINYINT(1), d DATE)",
         "DROP TABLE IF EXISTS myds_opts");
    // A strict mode may refuse the date 0000-00-00. The mode is cleared in the session of Exec,
    // which the insert after it then uses.
    Exec("SET SESSION sql_mode = ''");
    Exec("INSERT INTO myds_opts VALUES (1, 1, '0000-00-00')");
    auto query = NewQuery(u"SELECT * FROM myds_opts");
    query->Open();
    // Under the default options TINYINT(1) reads as a boolean and the zero date as NULL. These are
    // the values that the changed options are compared with below.
    EXPECT_EQ(query->FieldByName(u"flag")->GetDataType(), platform::ftBoolean);
    EXPECT_TRUE(query->FieldByName(u"d")->GetIsNull());
    // Options shape the fields, so changing one while they exist is refused, and the query has to
    // be closed before the next attempt.
    EXPECT_EQ(RaisedMessage([&] { query->GetOptions().SetEnableBoolean(false); }),
              u"Cannot perform this operation on an open dataset");
    query->Close();
    // Copied options take effect like set ones.
    std::unique_ptr<TMyQuery> other(platform::Create<TMyQuery>());
    // This query has no connection and is never opened: it just carries the options to copy.
    other->GetOptions().SetEnableBoolean(false);
    other->GetOptions().SetFieldsAsString(true);
    query->SetOptions(other->GetOptions());
    query->Open();
    EXPECT_NE(query->FieldByName(u"flag")->GetDataType(), platform::ftBoolean);
    EXPECT_EQ(query->FieldByName(u"id")->GetAsString(), u"1");
    const platform::TFieldType idType = query->FieldByName(u"id")->GetDataType();
    // Either string type will do, since the check is that FieldsAsString turned the integer id
    // into text.
    EXPECT_TRUE(idType == platform::ftString || idType == platform::ftWideString);
}

// Each field of an open dataset as a line: name, type, size, flags and origin.
std::string FieldsText(platform::TDataSet& ds) {
    std::string text;
    for (int i = 0; i < ds.GetFields()->Count(); ++i) {
        platform::TField* f = ds.GetFields()->Fields(i);
        text += Utf16ToUtf8(f->GetFieldName()) + " " + std::to_string(int(f->GetDataType())) + " " +
                std::to_string(f->GetSize()) + (f->GetRequired() ? " required" : "") +
                (f->GetReadOnly() ? " readonly" : "") + " " + Utf16ToUtf8(f->GetOrigin()) + "\n";
    }
    return text;
}

// Each field definition of a dataset as a line: name, number, type, size, precision, attributes,
// whether it is an internal calculated one and its children.
std::string FieldDefsText(platform::TDataSet& ds) {
    std::string text;
    platform::TFieldDefs& defs = *ds.GetFieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
        platform::TFieldDef* d = defs.Items(i);
        text +=
            "def " + Utf16ToUtf8(d->GetName()) + " " + std::to_string(d->GetFieldNo()) + " " +
            std::to_string(int(d->GetDataType())) + " " + std::to_string(d->GetSize()) + " " +
            std::to_string(d->GetPrecision()) + " " + std::to_string(int(d->GetAttributes())) +
            (d->GetInternalCalcField() ? " calc" : "") +
            (d->HasChildDefs() ? " children " + std::to_string(d->GetChildDefs()->Count()) : "") +
            "\n";
    }
    return text;
}

// A query closed and opened again with a new parameter value reads its fields as a fresh
// query of the same text and the same settings does, also after each thing that shapes them
// changed in between: the table, an option, the connection's Unicode mode, a map rule. Edits
// still reach the table through the reopened fields.
TEST_F(MyDataSetServerTest, ReopenedQuery_FieldsFollowEveryChangeThatShapesThem) {
    const std::string create =
        "CREATE TABLE myds_reopen (id INT PRIMARY KEY, flag TINYINT(1), name VARCHAR(20), "
        "amount DECIMAL(8,2))";
    Make(create, "DROP TABLE IF EXISTS myds_reopen");
    Exec("INSERT INTO myds_reopen VALUES (1, 1, 'one', 1.50), (2, 0, 'two', 2.25)");
    // Every column, so that a column added to the table is a field more.
    const String sql = u"SELECT * FROM myds_reopen WHERE id = :id";
    auto reopened = NewQuery(sql);
    struct Change {
        const char* what;
        // Applied to the reopened query; a fresh query takes it with every one before it.
        std::function<void(TMyQuery&)> apply;
        const char* alter;  // or run on the server
    };
    // The changes add up, so their order counts: a later entry starts from the table and the
    // settings that the earlier ones left. An alter changes the table for both queries at once,
    // while an apply has to be repeated on every fresh query.
    const Change changes[] = {
        {"nothing", nullptr, nullptr},
        {"column type", nullptr, "ALTER TABLE myds_reopen MODIFY name VARCHAR(30) NOT NULL"},
        {"column added", nullptr, "ALTER TABLE myds_reopen ADD COLUMN extra INT DEFAULT 7"},
        // Only the precision of one definition, and of its field, changes.
        {"column precision", nullptr, "ALTER TABLE myds_reopen MODIFY amount DECIMAL(10,2)"},
        // The same names in other places: each field reads its own column.
        {"column order", nullptr, "ALTER TABLE myds_reopen MODIFY amount DECIMAL(10,2) FIRST"},
        {"EnableBoolean off", [](TMyQuery& q) { q.GetOptions().SetEnableBoolean(false); }, nullptr},
        {"FieldsAsString on", [](TMyQuery& q) { q.GetOptions().SetFieldsAsString(true); }, nullptr},
        {"FieldsAsString off", [](TMyQuery& q) { q.GetOptions().SetFieldsAsString(false); },
         nullptr},
        {"UseUnicode off",
         [this](TMyQuery&) {
             // Applied again for every later fresh query, but the connection is shared by all of
             // them. Once the mode is off there is nothing left to do, and without this check each
             // repetition would disconnect once more.
             if (!my->GetOptions().GetUseUnicode()) return;
             my->Disconnect();
             my->GetOptions().SetUseUnicode(false);
         },
         nullptr},
        {"map rule", [](TMyQuery& q) { q.GetDataTypeMap().AddRules(u"[amount]->String(20)"); },
         nullptr},
        {"map rule gone", [](TMyQuery& q) { q.GetDataTypeMap().Clear(); }, nullptr},
        // The NOT NULL columns' definitions take faRequired.
        {"LocalConstraints on", [](TMyQuery& q) { q.SetLocalConstraints(true); }, nullptr},
        // Fields of the user's own, made while closed, in the reverse order of the columns.
        {"persistent fields",
         [](TMyQuery& q) {
             // Update fills the definitions from the query's text without opening it. The fields
             // made from them then belong to the query and stay over a Close.
             q.GetFieldDefs()->Update();
             for (int i = q.GetFieldDefs()->Count() - 1; i >= 0; --i)
                 q.GetFieldDefs()->Items(i)->CreateField(&q);
         },
         nullptr},
    };
    std::string before;
    std::vector<const Change*> applied;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        if (change.alter) Exec(change.alter);
        if (change.apply) {
            change.apply(*reopened);
            // Recorded before the fresh query is made, so that the loop below gives it the current
            // change too.
            applied.push_back(&change);
        }
        auto fresh = NewQuery(sql);
        for (const Change* earlier : applied) earlier->apply(*fresh);
        // The fresh query reads row 2, so the second of the reopened query's two opens is the one
        // compared with it.
        fresh->ParamByName(u"id")->SetAsInteger(2);
        fresh->Open();
        const std::string expected = FieldsText(*fresh) + FieldDefsText(*fresh);
        // Equal field lists do not prove that a field reads the right column, so two values of the
        // row are compared as well: amount and flag swap places with their neighbours once amount
        // moves to the front.
        const std::string expectedValues = Column(*fresh, u"amount") + Column(*fresh, u"flag");
        fresh->Close();
        // Row 1 is opened first and row 2 after it, so the compared open is a real re-open with a
        // new parameter value and nothing else changed in between.
        for (int id : {1, 2}) {
            reopened->ParamByName(u"id")->SetAsInteger(id);
            reopened->Open();
            if (id == 2) {
                EXPECT_EQ(FieldsText(*reopened) + FieldDefsText(*reopened), expected);
                EXPECT_EQ(Column(*reopened, u"amount") + Column(*reopened, u"flag"),
                          expectedValues);
            }
            reopened->Close();
        }
        // A change that leaves the fingerprint as it was would prove nothing about the reopened
        // query. The first entry changes nothing by intent and is exempt.
        if (change.apply || change.alter) {
            EXPECT_NE(expected, before) << "changed no field";
        }
        before = expected;
    }
    // Edits go to the table through the fields of a reopened query.
    reopened->ParamByName(u"id")->SetAsInteger(1);
    // By now all the changes are in force, the fields made by hand in reverse order among them, so
    // the edit has to find its column by name and not by position.
    reopened->Open();
    reopened->Edit();
    reopened->FieldByName(u"name")->SetAsString(u"uno");
    reopened->Post();
    reopened->Close();
    EXPECT_EQ(Rows("SELECT name FROM myds_reopen WHERE id = 1"), "uno\n");
}

// Field definitions changed by hand while the query is closed are made again from the columns
// at the next open, whatever was changed: each open shows the definitions a fresh query has.
TEST_F(MyDataSetServerTest, ReopenedQuery_DefinitionsChangedWhileClosedAreMadeAgain) {
    Make(
        "CREATE TABLE myds_defs (id INT PRIMARY KEY, name VARCHAR(20) NOT NULL, "
        "amount DECIMAL(8,2))",
        "DROP TABLE IF EXISTS myds_defs");
    Exec("INSERT INTO myds_defs VALUES (1, 'one', 1.50)");
    // The definitions, the flat list's names and the fields.
    auto shown = [](TMyQuery& q) {
        std::string text = FieldDefsText(q);
        const platform::TFieldDefList* list = q.GetFieldDefList();
        for (int i = 0; i < list->Count(); ++i)
            text += "list " + Utf16ToUtf8(list->Strings(i)) + "\n";
        return text + FieldsText(q);
    };
    const String sql = u"SELECT * FROM myds_defs WHERE id = :id";
    auto fresh = NewQuery(sql);
    fresh->ParamByName(u"id")->SetAsInteger(1);
    fresh->Open();
    const std::string expected = shown(*fresh);
    fresh->Close();
    // The state that a plain Close leaves behind. Each change below must make the query differ
    // from it, or its case would test nothing.
    const std::string closed = shown(*fresh);
    using platform::TFieldDefs;
    struct Case {
        const char* what;
        std::function<void(TMyQuery&)> change;
    };
    // The return type is spelled out because a plain auto would drop the reference and ask for a
    // copy of the definitions.
    auto defs = [](TMyQuery& q) -> TFieldDefs& { return *q.GetFieldDefs(); };
    // Items 0, 1 and 2 are id, name and amount. Required is set on amount, the column of the three
    // that may be NULL, so that the change shows.
    const Case cases[] = {
        {"name", [&](TMyQuery& q) { defs(q).Items(1)->SetName(u"other"); }},
        {"type", [&](TMyQuery& q) { defs(q).Items(0)->SetDataType(platform::ftLargeint); }},
        {"size", [&](TMyQuery& q) { defs(q).Items(1)->SetSize(99); }},
        {"precision", [&](TMyQuery& q) { defs(q).Items(2)->SetPrecision(3); }},
        {"number", [&](TMyQuery& q) { defs(q).Items(0)->SetFieldNo(3); }},
        {"attributes", [&](TMyQuery& q) { defs(q).Items(0)->SetAttributes(platform::faFixed); }},
        {"required", [&](TMyQuery& q) { defs(q).Items(2)->SetRequired(true); }},
        {"internal calc", [&](TMyQuery& q) { defs(q).Items(2)->SetInternalCalcField(true); }},
        {"child",
         [&](TMyQuery& q) { defs(q).Items(2)->GetChildDefs()->Add(u"part", platform::ftInteger); }},
        {"added", [&](TMyQuery& q) { defs(q).Add(u"extra", platform::ftInteger); }},
        {"assigned", [&](TMyQuery& q) { defs(q).Items(0)->Assign(defs(q).Items(1)); }},
        {"cleared", [&](TMyQuery& q) { defs(q).Clear(); }},
        {"flat list emptied", [](TMyQuery& q) { q.GetFieldDefList()->Update(nullptr); }},
    };
    auto query = NewQuery(sql);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second open needs no check of the definitions: nothing changed since the first.
        for (int open = 0; open < 2; ++open) {
            query->ParamByName(u"id")->SetAsInteger(1);
            query->Open();
            EXPECT_EQ(shown(*query), expected);
            query->Close();
        }
        // Made while the query is closed, right after an open that found nothing to renew, so a
        // definition check skipped out of habit would show here.
        c.change(*query);
        ASSERT_NE(shown(*query), closed) << "changed nothing";
        // The parameter keeps its value 1 over the Close, so this open differs from the one before
        // in nothing but the changed definitions.
        query->Open();
        EXPECT_EQ(shown(*query), expected);
        query->Close();
    }
}

// A plain re-open keeps the query's fields: the same objects, read the new row's values, and
// come back as new ones would, without what was set on them during the last open.
TEST_F(MyDataSetServerTest, ReopenedQuery_KeepsItsFieldsAsNew) {
    Make(
        "CREATE TABLE myds_keep (id INT PRIMARY KEY, name VARCHAR(20), amount DECIMAL(8,2), "
        "d DATE)",
        "DROP TABLE IF EXISTS myds_keep");
    Exec(
        "INSERT INTO myds_keep VALUES (1, 'one', 1.50, '2001-02-03'), "
        "(2, 'two', 2.25, NULL)");
    auto query = NewQuery(u"SELECT * FROM myds_keep WHERE id = :id");
    query->ParamByName(u"id")->SetAsInteger(1);
    query->Open();
    // Taken before the fields are altered, so the comparison after the re-open is with their
    // original state, origin included.
    const std::string fields = FieldsText(*query);
    // The pointers are used again after Close and a new Open. That relies on the very rule under
    // test, that a plain re-open keeps the same field objects.
    platform::TField* name = query->FieldByName(u"name");
    auto* amount = platform::ObjectAs<platform::TNumericField>(query->FieldByName(u"amount"));
    ASSERT_NE(amount, nullptr);
    int changes = 0;
    // The counter shows whether the handler survives. The edit after the re-open changes this
    // field, and the count must still be 0.
    name->OnChange = [&changes](platform::TField*) { ++changes; };
    name->SetDisplayLabel(u"Name");
    name->SetVisible(false);
    name->SetReadOnly(true);
    amount->SetDisplayFormat(u"0.0000");
    amount->SetOrigin(u"elsewhere");
    query->Close();
    // A closed query lists no fields, even though it keeps the objects for the next open.
    EXPECT_EQ(query->GetFields()->Count(), 0);

    query->ParamByName(u"id")->SetAsInteger(2);
    query->Open();
    EXPECT_EQ(query->FieldByName(u"name"), name);
    EXPECT_EQ(query->FieldByName(u"amount"), amount);
    EXPECT_EQ(FieldsText(*query), fields);
    // The kept field has to read the row of the new parameter value: 'two' from row 2, not 'one'.
    EXPECT_EQ(Utf16ToUtf8(name->GetAsString()), "two");
    // With the display format still set, 2.25 would show as 2.2500.
    EXPECT_EQ(Utf16ToUtf8(amount->GetDisplayText()), "2.25");
    EXPECT_TRUE(query->FieldByName(u"d")->GetIsNull());
    // Without a label of its own the field shows its name, so the reset gives "name" and not the
    // "Name" set earlier.
    EXPECT_EQ(name->GetDisplayLabel(), u"name");
    EXPECT_TRUE(name->GetVisible());
    EXPECT_TRUE(amount->GetDisplayFormat().empty());
    query->Edit();
    // The field was set to read-only in the last open, so a successful edit also shows that this
    // setting is gone.
    name->SetAsString(u"deux");
    query->Post();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(Rows("SELECT name FROM myds_keep WHERE id = 2"), "deux\n");

    // A field given a tag is not kept: the open makes a new one.
    query->FieldByName(u"d")->SetTag(7);
    query->Close();
    query->Open();
    // The check is on the tag and not on the pointer, since a new object may happen to sit at the
    // address of the old one.
    EXPECT_EQ(query->FieldByName(u"d")->Tag(), 0);
    EXPECT_EQ(FieldsText(*query), fields);
}

// A field's origin names its own table and column, also where the tables of one result, or of
// the texts a query is opened with in turn, have names of the same length, and where one
// position holds another column of the same length: each open, and each re-open, names the
// table and the column of every field anew.
TEST_F(MyDataSetServerTest, ReopenedQuery_OriginsNameEachFieldsOwnTable) {
    for (const char* table : {"myds_orga", "myds_orgb"}) {
        Make(std::string("CREATE TABLE ") + table +
                 " (id INT PRIMARY KEY, name VARCHAR(10), note VARCHAR(10))",
             std::string("DROP TABLE IF EXISTS ") + table);
        Exec(std::string("INSERT INTO ") + table + " VALUES (1, 'x', 'y')");
    }
    struct Case {
        const char16_t* sql;
        const char* origins;  // of the fields in their order
    };
    // The origin takes the table as the text calls it: with FROM myds_orga a it is a.name,
    // otherwise myds_orga.name. It names the real column even where AS gives the field another
    // name, as with aname.
    const Case cases[] = {
        {u"SELECT a.id, b.name, a.name AS aname FROM myds_orga a JOIN myds_orgb b USING (id)",
         "a.id b.name a.name"},
        {u"SELECT myds_orga.id, myds_orgb.name, myds_orga.name AS aname "
         u"FROM myds_orga JOIN myds_orgb USING (id)",
         "myds_orga.id myds_orgb.name myds_orga.name"},
        {u"SELECT * FROM myds_orgb", "myds_orgb.id myds_orgb.name myds_orgb.note"},
        {u"SELECT * FROM myds_orga", "myds_orga.id myds_orga.name myds_orga.note"},
        {u"SELECT id, note, name FROM myds_orga", "myds_orga.id myds_orga.note myds_orga.name"},
        {u"SELECT b.id, b.name FROM myds_orga b", "b.id b.name"},
    };
    auto origins = [](platform::TDataSet& ds) {
        std::string text;
        for (int i = 0; i < ds.GetFields()->Count(); ++i)
            text += (i ? " " : "") + Utf16ToUtf8(ds.GetFields()->Fields(i)->GetOrigin());
        return text;
    };
    // One query takes all the texts in turn, so whatever it remembers of the previous text has to
    // give way. This first text is replaced before the first open.
    auto query = NewQuery(u"SELECT 1");
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.sql));
        query->GetSQL().SetText(c.sql);
        // The second open is a plain re-open, which has to give the same origins as the first.
        for (int open = 0; open < 2; ++open) {
            query->Open();
            EXPECT_EQ(origins(*query), c.origins);
            query->Close();
        }
    }
}

// The tables a re-opened query keeps over its close are those of its own run: the same text
// opened again in another database edits the table there, and reads its columns.
TEST_F(MyDataSetServerTest, ReopenedQuery_EditsTheTableOfTheDatabaseItRunsIn) {
    const std::string other = "myds_reopen_db";
    Make("CREATE DATABASE " + other, "DROP DATABASE IF EXISTS " + other);
    Make("CREATE TABLE myds_where (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS myds_where");
    // The twin in the other database has a longer name column and a third column n, so the fields
    // alone tell which of the two tables was read. It goes when its database is dropped.
    Exec("CREATE TABLE " + other + ".myds_where (id INT PRIMARY KEY, name VARCHAR(30), n INT)");
    Exec("INSERT INTO myds_where VALUES (1, 'here')");
    Exec("INSERT INTO " + other + ".myds_where VALUES (1, 'there', 5)");
    const String sql = u"SELECT * FROM myds_where WHERE id = :id";
    // The fields a new query of the text has in the connection's database.
    auto freshFields = [&] {
        auto fresh = NewQuery(sql);
        fresh->ParamByName(u"id")->SetAsInteger(1);
        fresh->Open();
        return FieldsText(*fresh) + FieldDefsText(*fresh);
    };
    // Read before the switch. Comparing it with the second reading makes sure that the two
    // databases can be told apart at all.
    const std::string here = freshFields();
    auto query = NewQuery(sql);
    query->ParamByName(u"id")->SetAsInteger(1);
    for (int open = 0; open < 2; ++open) {
        query->Open();
        EXPECT_EQ(FieldsText(*query) + FieldDefsText(*query), here);
        query->Close();
    }
    // The query keeps its text and its parameter, and just the connection's database changes. The
    // next open must therefore not reuse the table it remembers from the first database.
    my->SetDatabase(Utf8ToUtf16(other));
    const std::string there = freshFields();
    EXPECT_NE(there, here);
    query->Open();
    EXPECT_EQ(FieldsText(*query) + FieldDefsText(*query), there);
    query->Edit();
    query->FieldByName(u"name")->SetAsString(u"edited");
    query->Post();
    query->Close();
    EXPECT_EQ(Rows("SELECT name FROM " + other + ".myds_where"), "edited\n");
    // The row here has the same key, so an edit sent to the remembered table would have changed it
    // without an error.
    EXPECT_EQ(Rows("SELECT name FROM myds_where"), "here\n");
}

// A table named with its database, other than the connection's, is the one that edits
// change, also where the connection's database has a table of the same name and keys.
TEST_F(MyDataSetServerTest, EditsReachTheTableOfTheDatabaseItIsNamedWith) {
    const std::string other = "myds_twin_db";
    Make("CREATE DATABASE " + other, "DROP DATABASE IF EXISTS " + other);
    Make("CREATE TABLE myds_twin (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS myds_twin");
    Exec("CREATE TABLE " + other + ".myds_twin (id INT PRIMARY KEY, name VARCHAR(20))");
    const String there = Utf8ToUtf16(other) + u".myds_twin";
    // The same table is reached in four ways, as a query and as a table, each with and without
    // quoted names. Each make gives a new closed dataset, handed over as the common base class, so
    // one sequence of edits serves them all.
    const struct {
        const char* name;
        std::function<std::unique_ptr<TCustomMyDataSet>()> make;
    } cases[] = {
        {"query", [&] { return NewQuery(u"SELECT * FROM " + there + u" ORDER BY id"); }},
        {"query of quoted names",
         [&] {
             return NewQuery(u"SELECT * FROM `" + Utf8ToUtf16(other) +
                             u"`.`myds_twin` ORDER BY id");
         }},
        {"table", [&] { return NewTable(there); }},
        {"table with quoted names",
         [&] {
             auto table = NewTable(there);
             table->GetOptions().SetQuoteNames(true);
             return table;
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Both tables are filled anew for every case, with the same keys and different texts. An
        // edit sent to the wrong database would thus find its row there and show in the last
        // check.
        Exec("DELETE FROM myds_twin");
        Exec("INSERT INTO myds_twin VALUES (1, 'here'), (2, 'here')");
        Exec("DELETE FROM " + other + ".myds_twin");
        Exec("INSERT INTO " + other + ".myds_twin VALUES (1, 'there'), (2, 'there')");
        auto ds = k.make();
        ds->Open();
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"edited");
        ds->Post();
        ds->Append();
        ds->FieldByName(u"id")->SetAsInteger(3);
        ds->FieldByName(u"name")->SetAsString(u"added");
        ds->Post();
        // The edit took row 1 and the append added row 3, so deleting row 2 leaves 1 and 3. All
        // three kinds of change are then visible in one comparison.
        ASSERT_TRUE(ds->Locate(u"id", platform::Variant(2), 0));
        ds->Delete();
        EXPECT_EQ(Rows("SELECT id, name FROM " + other + ".myds_twin ORDER BY id"),
                  "1\tedited\n3\tadded\n");
        EXPECT_EQ(Rows("SELECT id, name FROM myds_twin ORDER BY id"), "1\there\n2\there\n");
    }
}

// The statement would sleep for 4 seconds against a limit of 1, so an open that succeeds means the
// limit did not reach the server call. NewQuery is not used, as it sets the connection at once and
// would leave no room for the early case.
TEST_F(MyDataSetServerTest, CommandTimeoutCutsALongerStatement) {
    // Set before the dataset has a connection (and a record set), and on an existing one.
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early);
        std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
        query->GetSQL().SetText(u"SELECT SLEEP(4)");
        if (early) query->SetCommandTimeout(1);
        query->SetConnection(my.get());
        if (!early) query->SetCommandTimeout(1);
        EXPECT_NE(RaisedMessage([&] { query->Open(); }), u"(no error)");
        EXPECT_FALSE(query->GetActive());
    }
}

TEST_F(MyDataSetServerTest, RefreshedRecordReadsBinaryAndFlagColumnsAsTheDataSetDoes) {
    Make("CREATE TABLE myds_bin (id INT PRIMARY KEY, b VARBINARY(8), f TINYINT(1))",
         "DROP TABLE IF EXISTS myds_bin");
    Exec("INSERT INTO myds_bin VALUES (1, 'ab', 1)");
    // One flag drives both options: the first pass reads bytes and a number, the second a string
    // and a boolean. In either, a refreshed record must keep the types that the open gave.
    for (const bool asString : {false, true}) {
        SCOPED_TRACE(asString);
        auto table = NewTable(u"myds_bin");
        table->GetOptions().SetBinaryAsString(asString);
        table->GetOptions().SetEnableBoolean(asString);
        table->Open();
        const platform::TFieldType binaryType = table->FieldByName(u"b")->GetDataType();
        // Changed behind the open table, so the new values can reach it through RefreshRecord
        // alone.
        Exec("UPDATE myds_bin SET b = 'cd', f = 0 WHERE id = 1");
        table->RefreshRecord();
        EXPECT_EQ(table->FieldByName(u"b")->GetDataType(), binaryType);
        EXPECT_EQ(table->FieldByName(u"b")->GetAsString(), u"cd");
        EXPECT_FALSE(table->FieldByName(u"f")->GetAsBoolean());
        // Puts the first values back, so that the next pass again starts from 'ab' and 1 and its
        // refresh has something to bring.
        Exec("UPDATE myds_bin SET b = 'ab', f = 1 WHERE id = 1");
    }
}

TEST_F(MyDataSetServerTest, RecordLockOnAnEmptyDataSetIsRefused) {
    MakeMembers("myds_reclock");
    auto table = NewTable(u"myds_reclock");
    // No member has Status 9, so the table is open but has no record that a lock could name.
    table->SetFilterSQLValue(u"Status = 9");
    table->Open();
    EXPECT_EQ(RaisedMessage([&] { table->Lock(lrDelayed); }), u"There is no active record to lock");
}

// ---------------------------------------------------------------------------------------
// Automatic refresh

TEST_F(MyDataSetServerTest, AutoRefreshWithoutAMessageLoopIsRefused) {
    // Leaves the program without a message loop while the scope lives. The refresh is driven by
    // the loop, so turning it on must fail at once, and the option must still read as off.
    auto scope = qvtest::ScopedMessageLoop(nullptr);
    auto query = NewQuery(u"SELECT 1");
    EXPECT_EQ(RaisedMessage([&] { query->GetOptions().SetAutoRefresh(true); }),
              u"AutoRefresh needs a message loop");
    EXPECT_FALSE(query->GetOptions().GetAutoRefresh());
}

TEST_F(MyDataSetServerTest, AutoRefreshTicksOnTheLoopSkipsEditsAndStopsOnFailure) {
    // With a TIMESTAMP column the tick refreshes quickly; without one it reopens.
    for (const bool timestamp : {true, false}) {
        SCOPED_TRACE(timestamp);
        Make(std::string("CREATE TABLE myds_auto (id INT PRIMARY KEY, v INT") +
                 (timestamp ? ", ts TIMESTAMP DEFAULT CURRENT_TIMESTAMP ON UPDATE "
                              "CURRENT_TIMESTAMP(6)"
                            : "") +
                 ")",
             "DROP TABLE IF EXISTS myds_auto");
        Exec("INSERT INTO myds_auto (id, v) VALUES (1, 10)");
        // The loop is declared before the scope that installs it, and the list of errors before
        // its handler, so both outlast the scopes that refer to them.
        ScriptedLoop loop;
        auto loopScope = qvtest::ScopedMessageLoop(&loop);
        std::vector<std::string> handled;
        auto handlerScope = qvtest::ScopedExceptionHandler(
            [&](platform::TObject*, const std::exception& e) { handled.push_back(e.what()); });
        auto table = NewTable(u"myds_auto");
        table->SetOrderFields(u"id");
        table->Open();
        table->GetOptions().SetAutoRefresh(true);
        // Turning the option on has to arm exactly one timer. The test never waits:
        // ProcessMessages makes the tick happen.
        ASSERT_EQ(loop.Armed(), 1u);

        // The row comes from another session, so it can show up in the open table only through the
        // tick.
        Exec("INSERT INTO myds_auto (id, v) VALUES (2, 20)");
        loop.ProcessMessages();
        EXPECT_EQ(Column(*table, u"v"), "10,20");

        table->First();
        table->Edit();
        table->FieldByName(u"v")->SetAsInteger(11);
        // A change on the server while the record is being edited: a tick that refreshed now would
        // end the edit or overwrite the 11. Both the state and the value must stand.
        Exec("INSERT INTO myds_auto (id, v) VALUES (3, 30)");
        loop.ProcessMessages();
        EXPECT_EQ(table->GetState(), platform::dsEdit);
        EXPECT_EQ(table->FieldByName(u"v")->GetAsInteger(), 11);
        // Ends the edit without posting, so that the next tick is not skipped and really meets the
        // missing table.
        table->Cancel();
        EXPECT_TRUE(handled.empty());

        Exec("DROP TABLE myds_auto");
        loop.ProcessMessages();
        // The failure goes to the exception handler once, and the refresh then turns itself off
        // and disarms its timer. A second round of messages must therefore report nothing more.
        EXPECT_EQ(handled.size(), 1u);
        EXPECT_FALSE(table->GetOptions().GetAutoRefresh());
        EXPECT_EQ(loop.Armed(), 0u);
        loop.ProcessMessages();
        EXPECT_EQ(handled.size(), 1u);
        table.reset();
    }
}

// ---------------------------------------------------------------------------------------
// ENUM and SET values

TEST(MyDataSet, EnumValuesUndoubleQuotesAndSkipSeparators) {
    struct Case {
        const char16_t* type;
        std::vector<String> values;
    };
    // A doubled quote stands for one, so 'b''c' gives b'c. A comma inside quotes is a value while
    // one between them separates, and an empty pair of quotes is a value too. Types other than
    // enum and set give an empty list.
    const Case cases[] = {
        {u"enum('a','b''c')", {u"a", u"b'c"}},
        {u"set('x')", {u"x"}},
        {u"enum('','x y',',')", {u"", u"x y", u","}},
        {u"int(11)", {}},
        {u"varchar(5)", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseMyEnumValues(c.type), c.values) << Utf16ToUtf8(c.type);
}

TEST_F(MyDataSetServerTest, GetFieldEnumReadsTheColumnTypeOfExactlyThatField) {
    Make(
        "CREATE TABLE myds_enum (id INT PRIMARY KEY, e ENUM('a','b''c'), s SET('x'), i INT, "
        "a_b ENUM('u','v'), axb ENUM('w'), `p%q` SET('m','n'))",
        "DROP TABLE IF EXISTS myds_enum");
    auto query = NewQuery(u"SELECT * FROM myds_enum");
    query->Open();
    struct Case {
        const char16_t* field;
        const char16_t* table;
        const char* values;
    };
    // The names a_b and p%q hold the wildcards of LIKE. Looked up as a pattern, a_b would match
    // axb as well and could bring back its value w. An empty table name leaves it to the query to
    // find the field's table.
    const Case cases[] = {
        {u"e", u"", "a\nb'c\n"}, {u"s", u"myds_enum", "x\n"}, {u"i", u"", ""},
        {u"a_b", u"", "u\nv\n"}, {u"axb", u"", "w\n"},        {u"p%q", u"myds_enum", "m\nn\n"},
    };
    std::unique_ptr<platform::TStringList> list(platform::Create<platform::TStringList>());
    for (const Case& c : cases) {
        // The leftover entry has to be gone after the call, also for the INT column i, whose
        // expected result is an empty list.
        list->Add(u"stale");
        query->GetFieldEnum(list.get(), c.field, c.table);
        std::string values;
        for (int i = 0; i < list->Count(); ++i) values += Utf16ToUtf8(list->Strings(i)) + "\n";
        EXPECT_EQ(values, c.values) << Utf16ToUtf8(c.field);
    }
    EXPECT_EQ(RaisedMessage([&] { query->GetFieldEnum(list.get(), u""); }),
              u"Field name must be defined");
    EXPECT_EQ(RaisedMessage([&] { query->GetFieldEnum(list.get(), u"zz", u"myds_enum"); }),
              u"Field zz not found");
}

// ---------------------------------------------------------------------------------------
// Table locks

TEST_F(MyDataSetServerTest, LockTableNeedsAllRowsAndWriteLockBlocksOthers) {
    // Old, with id 3 and Status 1, is the row that the other session counts up.
    MakeMembers("myds_lock");
    auto table = NewTable(u"myds_lock");
    // With rows still to be fetched the lock is refused by the component itself, and the table
    // stays open and unlocked.
    table->SetFetchAll(false);
    table->Open();
    EXPECT_EQ(RaisedMessage([&] { table->LockTable(ltWrite); }),
              u"LockTable is not compatible with FetchAll = False");
    // Nothing reached the server: another session writes freely.
    auto other = NewMyConnection();
    // Bounds the wait of the blocked update to one second. The server's default would hold the
    // test up for a very long time.
    other->ExecSQL(u"SET SESSION lock_wait_timeout = 1");
    auto update = [&] { other->ExecSQL(u"UPDATE myds_lock SET Status = Status + 1 WHERE id = 3"); };
    EXPECT_EQ(RaisedMessage(update), u"(no error)");
    // FetchAll decides how an open reads its rows, so the table is closed before it is switched
    // and opened again.
    table->Close();

    table->SetFetchAll(true);
    table->Open();
    table->LockTable(ltWrite);
    EXPECT_NE(RaisedMessage(update), u"(no error)");
    table->UnLockTable();
    EXPECT_EQ(RaisedMessage(update), u"(no error)");
    EXPECT_EQ(Rows("SELECT Status FROM myds_lock WHERE id = 3"), "3\n");  // 1 + two updates
}

// ---------------------------------------------------------------------------------------
// Table statements

TEST_F(MyDataSetServerTest, TableBuildsItsStatementAndTheServerRunsIt) {
    Make("CREATE TABLE myds_text (id INT PRIMARY KEY, Year INT)", "DROP TABLE IF EXISTS myds_text");
    Exec("INSERT INTO myds_text VALUES (1, 2001), (2, 2003), (3, 2002), (4, 2000)");
    struct Case {
        const char16_t* order;
        int32_t limit;
        int32_t offset;
        const char16_t* sql;
        const char* ids;
    };
    // By year the ids run 4, 1, 3, 2, so descending gives 2,3,1,4, and skipping one and taking two
    // gives 1,3. A limit of -1 means none: without an offset no LIMIT is written, and with one the
    // count becomes 2147483647, the largest 32-bit signed integer, because MySQL takes no offset
    // without a count.
    const Case cases[] = {
        {u"Year Desc", -1, 0, u"SELECT * FROM myds_text ORDER BY Year Desc", "2,3,1,4"},
        {u"", -1, 0, u"SELECT * FROM myds_text", "1,2,3,4"},
        {u"id", 2, 0, u"SELECT * FROM myds_text ORDER BY id LIMIT 0, 2", "1,2"},
        {u"id", -1, 3, u"SELECT * FROM myds_text ORDER BY id LIMIT 3, 2147483647", "4"},
        {u" Year ", 2, 1, u"SELECT * FROM myds_text ORDER BY Year LIMIT 1, 2", "1,3"},
    };
    for (const Case& c : cases) {
        // The spaces around the name, like those around Year in the last case, must not get into
        // the statement.
        auto table = NewTable(u" myds_text ");
        table->SetOrderFields(c.order);
        table->SetLimit(c.limit);
        table->SetOffset(c.offset);
        table->Open();
        EXPECT_EQ(platform::Trim(table->GetSQL().Text()), c.sql);
        EXPECT_EQ(Column(*table, u"id"), c.ids) << Utf16ToUtf8(c.sql);
    }
    auto unnamed = NewTable(u"");
    EXPECT_EQ(RaisedMessage([&] { unnamed->Open(); }), u"TableName must be defined");
}

// A table name is the table the user wrote: a quoted name that holds a dot is one name, not a
// database and a table, and a reserved word names its table, quoted or bare. Reads, edits and
// the emptying go to that table and leave the other alone.
TEST_F(MyDataSetServerTest, TableNameReachesTheTableItNames) {
    // Quoted as a whole this is one table name with a dot in it. Split at the dot it would name
    // the plain myds_dot in the test database, which exists as well, so a wrong reading would hit
    // a real table and not just fail.
    const std::string dotted = server->database + ".myds_dot";
    Make("CREATE TABLE myds_dot (id INT PRIMARY KEY, v INT)", "DROP TABLE IF EXISTS myds_dot");
    Make("CREATE TABLE `" + dotted + "` (id INT PRIMARY KEY, v INT)",
         "DROP TABLE IF EXISTS `" + dotted + "`");
    Make("CREATE TABLE `order` (id INT PRIMARY KEY, v INT)", "DROP TABLE IF EXISTS `order`");
    const struct {
        String name;
        std::string table;  // as the server is asked for it
    } cases[] = {
        {u"`" + Utf8ToUtf16(dotted) + u"`", "`" + dotted + "`"},
        {u" `" + Utf8ToUtf16(dotted) + u"` ", "`" + dotted + "`"},
        {u"order", "`order`"},
        {u"`order`", "`order`"},
        {u"myds_dot", "myds_dot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.name));
        // All three tables start each case with the single row (1, 0), so the checks below can
        // tell which of them was touched.
        for (const char* table : {"myds_dot", "`order`"}) {
            Exec("DELETE FROM " + std::string(table));
            Exec("INSERT INTO " + std::string(table) + " VALUES (1, 0)");
        }
        Exec("DELETE FROM `" + dotted + "`");
        Exec("INSERT INTO `" + dotted + "` VALUES (1, 0)");
        auto table = NewTable(c.name);
        table->Open();
        EXPECT_EQ(Column(*table, u"v"), "0");
        table->Edit();
        table->FieldByName(u"v")->SetAsInteger(7);
        table->Post();
        EXPECT_EQ(Rows("SELECT v FROM " + c.table), "7\n");
        // The sum over all three tables is 7 only if the other two rows still hold 0.
        EXPECT_EQ(Rows("SELECT SUM(v) FROM (SELECT v FROM myds_dot UNION ALL SELECT v FROM `" +
                       dotted + "` UNION ALL SELECT v FROM `order`) AS t"),
                  "7\n");
        // Three rows in all and the named table emptied leaves 2, one in each of the others.
        table->EmptyTable();
        EXPECT_EQ(Rows("SELECT COUNT(*) FROM " + c.table), "0\n");
        EXPECT_EQ(Rows("SELECT COUNT(*) FROM (SELECT v FROM myds_dot UNION ALL SELECT v FROM `" +
                       dotted + "` UNION ALL SELECT v FROM `order`) AS t"),
                  "2\n");
    }
}

TEST_F(MyDataSetServerTest, OrderFieldsChangeReopensWithTheNewOrder) {
    Make("CREATE TABLE myds_order (id INT PRIMARY KEY, v INT)", "DROP TABLE IF EXISTS myds_order");
    Exec("INSERT INTO myds_order VALUES (1, 30), (2, 10), (3, 20)");
    auto table = NewTable(u"myds_order");
    table->SetOrderFields(u"v");
    table->Open();
    EXPECT_EQ(Column(*table, u"id"), "2,3,1");
    // Changing the order of an open table reopens it at once, and Column below reads the rows in
    // the new order: by v they are 2,3,1 and descending 1,3,2.
    table->SetOrderFields(u"v DESC");
    EXPECT_TRUE(table->GetActive());
    EXPECT_EQ(Column(*table, u"id"), "1,3,2");
    // A rewritten ORDER BY becomes the table's order.
    table->SetOrderBy(u"id");
    EXPECT_EQ(table->GetOrderFields(), u"id");
    table->Open();
    EXPECT_EQ(Column(*table, u"id"), "1,2,3");
    table->SetOrderFields(u"v DESC");
    // The same order again keeps the open cursor and its position.
    table->First();
    table->Next();
    table->SetOrderFields(u"v DESC");
    // By v descending the second record is id 3. Had the same order caused a new open, the cursor
    // would stand on the first record, id 1.
    EXPECT_EQ(table->FieldByName(u"id")->GetAsInteger(), 3);
}

TEST_F(MyDataSetServerTest, HandlerModeReadsTheRows) {
    Make("CREATE TABLE myds_handler (id INT PRIMARY KEY, v INT)",
         "DROP TABLE IF EXISTS myds_handler");
    Exec("INSERT INTO myds_handler VALUES (1, 10), (2, 20), (3, 30)");
    auto table = NewTable(u"myds_handler");
    table->GetOptions().SetUseHandler(true);
    table->Open();
    // The three HANDLER statements travel as one text. With no limit set the read names 2147483647
    // rows, since HANDLER READ returns a single row without a LIMIT.
    EXPECT_EQ(platform::Trim(table->GetSQL().Text()),
              u"HANDLER myds_handler OPEN; HANDLER myds_handler READ FIRST LIMIT 0, "
              u"2147483647; HANDLER myds_handler CLOSE");
    EXPECT_EQ(Column(*table, u"v"), "10,20,30");
    EXPECT_EQ(RaisedMessage([&] { table->GetOptions().SetUseHandler(false); }),
              u"Cannot perform this operation on an open dataset");
    // The filter goes into the HANDLER text once, and the open table reads again.
    table->SetFilterSQLValue(u"v > 10");
    EXPECT_TRUE(table->GetActive());
    EXPECT_EQ(table->FinalSQL(),
              u"HANDLER myds_handler OPEN; HANDLER myds_handler READ FIRST WHERE v > 10 LIMIT 0, "
              u"2147483647; HANDLER myds_handler CLOSE");
    EXPECT_EQ(Column(*table, u"v"), "20,30");
}

// A HANDLER text takes no WHERE from outside: a detail table read through it holds the
// link to its master in its own condition, beside its filter, and follows each scroll.
TEST_F(MyDataSetServerTest, HandlerModeDetailReadsOnlyItsMastersRows) {
    Make("CREATE TABLE myds_hclubs (ClubID INT PRIMARY KEY)", "DROP TABLE IF EXISTS myds_hclubs");
    Make("CREATE TABLE myds_hmembers (id INT PRIMARY KEY, ClubID INT, Name VARCHAR(20))",
         "DROP TABLE IF EXISTS myds_hmembers");
    Exec("INSERT INTO myds_hclubs VALUES (1), (2), (3)");
    Exec("INSERT INTO myds_hmembers VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 1, 'c'), (4, 2, 'd')");
    // The last case opens the detail before the link is made, so the link has to be worked into
    // the text of a table that is already reading all rows.
    const struct {
        const char16_t* filter;
        bool linkedWhileOpen;
    } cases[] = {{u"", false}, {u"Name <> 'c'", false}, {u"", true}};
    for (const auto& k : cases) {
        const char16_t* filter = k.filter;
        SCOPED_TRACE(Utf16ToUtf8(filter) + (k.linkedWhileOpen ? " linked while open" : ""));
        auto master = NewTable(u"myds_hclubs");
        master->SetOrderFields(u"ClubID");
        std::unique_ptr<TMyDataSource> source(platform::Create<TMyDataSource>());
        source->SetDataSet(master.get());
        auto detail = NewTable(u"myds_hmembers");
        detail->GetOptions().SetUseHandler(true);
        detail->SetFilterSQLValue(filter);
        master->Open();
        if (k.linkedWhileOpen) detail->Open();
        detail->SetMasterSource(source.get());
        detail->SetMasterFields(u"ClubID");
        detail->SetDetailFields(u"ClubID");
        // Setting the link must neither open a closed detail nor leave an open one closed.
        EXPECT_EQ(detail->GetActive(), k.linkedWhileOpen);
        detail->Open();
        // The filter takes 'c' out of club 1 and leaves 'a'. The other two clubs have no such
        // member, so their rows are the same in every case.
        const char* expected[] = {*filter ? "a" : "a,c", "b,d", ""};
        for (const char* names : expected) {
            EXPECT_EQ(Column(*detail, u"Name"), names)
                << Utf16ToUtf8(master->FieldByName(u"ClubID")->GetAsString());
            master->Next();
        }
    }
}

TEST_F(MyDataSetServerTest, EmptyTableLeavesTheOpenTableWithoutRows) {
    MakeMembers("myds_empty");
    auto table = NewTable(u"myds_empty");
    table->Open();
    // Emptied while open: the dataset has to drop the rows it has already fetched and stay active,
    // and the server's table must be empty too.
    table->EmptyTable();
    EXPECT_TRUE(table->GetActive());
    EXPECT_TRUE(table->IsEmpty());
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM myds_empty"), "0\n");
}

// ---------------------------------------------------------------------------------------
// Index definitions

TEST_F(MyDataSetServerTest, IndexDefsComeFromTheServerForTheCurrentTableName) {
    Make(
        "CREATE TABLE myds_idx1 (id INT PRIMARY KEY, a INT, b INT, c INT, "
        "UNIQUE KEY u_ab (a, b), KEY k_c (c))",
        "DROP TABLE IF EXISTS myds_idx1");
    Make("CREATE TABLE `myds idx-2` (n INT, KEY k_n (n))", "DROP TABLE IF EXISTS `myds idx-2`");
    auto table = NewTable(u"myds_idx1");
    // The table is never opened in this test. Its index definitions are read over the connection,
    // which therefore has to be up first.
    my->Connect();
    // Asks the table for its definitions at every call, so a changed table name shows in the next
    // reading. An index over several columns lists them with semicolons, as u_ab:a;b:unique does.
    auto defs = [&] {
        std::vector<std::string> text;
        platform::TIndexDefs* list = table->GetIndexDefs();
        for (int i = 0; i < list->Count(); ++i) {
            platform::TIndexDef* d = list->Items(i);
            text.push_back(Utf16ToUtf8(d->GetName()) + ":" + Utf16ToUtf8(d->GetFields()) +
                           ((d->GetOptions() & platform::ixUnique) ? ":unique" : ""));
        }
        return text;
    };
    EXPECT_EQ(defs(), (std::vector<std::string>{"PRIMARY:id:unique", "u_ab:a;b:unique", "k_c:c"}));
    // Another table's definitions replace the old ones, even for a name that needs quotes.
    table->SetTableName(u"myds idx-2");
    EXPECT_EQ(defs(), (std::vector<std::string>{"k_n:n"}));
}

// A calculated value kept in the record is computed again from the values a record refresh
// brought from the server, in browse and while the record is edited.
TEST_F(MyDataSetServerTest, RefreshedRecordRecomputesItsKeptCalculatedFields) {
    Make("CREATE TABLE mds_calc (id INT PRIMARY KEY, v INT)", "DROP TABLE IF EXISTS mds_calc");
    Exec("INSERT INTO mds_calc VALUES (1, 5)");
    for (bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "editing" : "browsing");
        // The pass before left 21 in the table, and the first check needs 5 again.
        Exec("UPDATE mds_calc SET v = 5");
        std::unique_ptr<platform::TComponent> owner(
            platform::Create<platform::TComponent>(nullptr));
        std::unique_ptr<TMyQuery> query = NewQuery(u"SELECT id, v FROM mds_calc");
        // The calculated value is now stored with the record, so a refresh that renewed v alone
        // would leave the old 10 standing.
        query->GetOptions().SetCacheCalcFields(true);
        // The fields are made by hand so that the calculated one can stand beside the two columns.
        // They belong to owner, not to the query.
        auto* id = new platform::TIntegerField(owner.get());
        id->SetFieldName(u"id");
        id->SetDataSet(query.get());
        auto* v = new platform::TIntegerField(owner.get());
        v->SetFieldName(u"v");
        v->SetDataSet(query.get());
        auto* twice = new platform::TIntegerField(owner.get());
        twice->SetFieldName(u"twice");
        twice->SetFieldKind(platform::fkCalculated);
        twice->SetDataSet(query.get());
        // Runs on the query's demand and reads v from the record being calculated, so twice is
        // right only if it is called after the refreshed v is in place.
        query->OnCalcFields = [&](platform::TDataSet*) {
            twice->SetAsInteger(v->GetAsInteger() * 2);
        };
        query->Open();
        ASSERT_EQ(twice->GetAsInteger(), 10);

        Exec("UPDATE mds_calc SET v = 21");
        // In the editing pass the refresh writes into a record under edit, and there too the
        // calculation has to follow: 21 gives 42.
        if (editing) query->Edit();
        query->RefreshRecord();
        EXPECT_EQ(v->GetAsInteger(), 21);
        EXPECT_EQ(twice->GetAsInteger(), 42);
        if (editing) query->Cancel();
        query->Close();
        // The query is destroyed before owner, which still holds the fields, so they are detached
        // here and the query ends without fields that belong to another.
        for (platform::TField* f : {twice, v, id}) f->SetDataSet(nullptr);
    }
}

}  // namespace
}  // namespace dal::test
