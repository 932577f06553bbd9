// The SQL dataset's editing side against the test server: a refresh that finds its record
// again, a server-side detail that follows its master (at once and after DetailDelay on a
// scripted loop), key lookups, and the connection uses that a failing refresh gives back.
// A second connection (the fixture's admin) changes rows behind the dataset.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/TestSwitches.h"
#include "../ScriptedLoop.h"
#include "../UpdaterTestService.h"
#include "ServerObjects.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "platform/Fields.h"
#include "platform/MessageLoop.h"
#include "support/WaitUntil.h"

namespace dal::test {
namespace {

using platform::Variant;

class DataSetEditingServerTest : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to stop by
        // itself before it uses c.
        if (IsSkipped()) return;
        // Set before Connect so that the session starts with it. The wide field types expected in
        // the parameter test depend on this option.
        c->GetOptions().SetUseUnicode(true);
        c->Connect();
    }
    // The caller owns the dataset, which comes back closed, so options such as FetchAll and the
    // master link can be set before Open.
    std::unique_ptr<TCustomDADataSet> NewDataSet(const String& sql) {
        std::unique_ptr<TCustomDADataSet> dataSet(c->CreateDataSet());
        dataSet->GetSQL().SetText(sql);
        return dataSet;
    }
    std::unique_ptr<UpdaterTestDataSet> NewEditable(const String& sql) {
        auto dataSet = NewUpdaterDataSet(*c, sql);
        dataSet->SetFetchAll(true);
        return dataSet;
    }
    // Statements of that kind the dataset's session has run so far.
    int SessionCount(const char* statusName) {
        // The count is read in the dataset's own session because SHOW SESSION STATUS covers no
        // other. SHOW isn't a SELECT, so reading Com_select doesn't raise it, and two readings
        // differ only by what ran between them.
        auto rows =
            driver_test::QueryRows(*static_cast<TMySQLConnection*>(c->GetIConnection()),
                                   std::string("SHOW SESSION STATUS LIKE '") + statusName + "'");
        // A row holds the variable's name and then its value. A name the server doesn't know gives
        // no row and so -1.
        return rows.empty() ? -1 : std::stoi(rows[0][1]);
    }
    static std::vector<int> Ids(TCustomDADataSet& dataSet, const String& field = u"id") {
        std::vector<int> ids;
        // The walk leaves the dataset at its end. Checks on the current record have to come before
        // a call to this, and a test that goes on to edit must position again.
        dataSet.First();
        while (!dataSet.GetEof()) {
            ids.push_back(dataSet.FieldByName(field)->GetAsInteger());
            dataSet.Next();
        }
        return ids;
    }
};

// ---------------------------------------------------------------------------------------
// Refresh

TEST_F(DataSetEditingServerTest, RefreshKeepsTheCurrentKeyOrGoesFirstWhenItsRowIsGone) {
    // The cases build on each other: they share one table and one open dataset, and nothing is
    // reset between them. The row 5 that the first case inserts is where the second lands once 30
    // is gone.
    struct Case {
        const char* name;
        std::string change;  // run by the other connection before the refresh
        int expectedId;
        const char* expectedName;
    } cases[] = {
        {"row changed and another inserted before it",
         "UPDATE dse_refresh SET name = 'changed' WHERE id = 30; "
         "INSERT INTO dse_refresh VALUES (5, 'new')",
         30, "changed"},
        {"row deleted", "DELETE FROM dse_refresh WHERE id = 30", 5, "new"},
    };
    Make("CREATE TABLE dse_refresh (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS dse_refresh");
    Exec("INSERT INTO dse_refresh VALUES (10, 'a'), (20, 'b'), (30, 'c'), (40, 'd')");
    auto dataSet = NewDataSet(u"SELECT id, name FROM dse_refresh ORDER BY id");
    dataSet->SetFetchAll(true);
    dataSet->Open();
    ASSERT_TRUE(dataSet->Locate(u"id", Variant(30), 0));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        size_t start = 0;
        // Each statement is sent on its own, so the text is cut at "; " and start moves past those
        // two characters. The last part has no separator and is run after the loop. A "; " inside
        // a quoted value would be cut as well.
        for (size_t end; (end = k.change.find("; ", start)) != std::string::npos; start = end + 2)
            Exec(k.change.substr(start, end - start));
        Exec(k.change.substr(start));
        dataSet->Refresh();
        // In the first case the new row 5 pushes 30 from third to fourth place, so a refresh that
        // went back to the record number would show 20.
        EXPECT_EQ(dataSet->FieldByName(u"id")->GetAsInteger(), k.expectedId);
        EXPECT_EQ(dataSet->FieldByName(u"name")->GetAsString(),
                  platform::Utf8ToUtf16(k.expectedName));
        EXPECT_EQ(dataSet->GetRowsAffected(), -1);
    }
}

TEST_F(DataSetEditingServerTest, RefreshInterruptedByAKillRunsAgainOnTheNewSession) {
    Make("CREATE TABLE dse_lost (id INT PRIMARY KEY)", "DROP TABLE IF EXISTS dse_lost");
    Exec("INSERT INTO dse_lost VALUES (7), (8)");
    c->GetOptions().SetLocalFailover(true);
    std::vector<TConnLostCause> causes;
    // The helper gets causes by reference, and the test later reads from it why the connection was
    // lost.
    ReconnectAndRepeat(*c, causes);
    // SLEEP returns 0 when it isn't interrupted, so the condition keeps each row and only costs
    // time. A pause of 0 makes the first open quick.
    auto dataSet = NewDataSet(u"SELECT id FROM dse_lost WHERE SLEEP(:pause) = 0 ORDER BY id");
    dataSet->SetFetchAll(true);
    dataSet->ParamByName(u"pause")->SetAsFloat(0);
    dataSet->Open();
    ASSERT_TRUE(dataSet->Locate(u"id", Variant(8), 0));
    // The id is read here because c is busy with the refresh while the killer runs, and a
    // connection can't serve two threads at once.
    const std::string victim = driver_test::QueryValue(
        *static_cast<TMySQLConnection*>(c->GetIConnection()), "SELECT CONNECTION_ID()");
    const int uses = c->GetConnectCount();

    // The new row separates the results: 5, 7, 8 can only come from a statement that ran after the
    // first open. It also moves 8 from second to third place, so finding it again takes the key.
    Exec("INSERT INTO dse_lost VALUES (5)");
    // Three rows at 0.4 seconds each keep the statement running for about 1.2 seconds, which is
    // the time the killer has to find it.
    dataSet->ParamByName(u"pause")->SetAsFloat(0.4);  // per row: the statement runs a while
    // The thread works through admin while the main thread stays on c, and admin isn't used here
    // again until after the join.
    std::thread killer([this, victim] {
        const std::string running =
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + victim +
            " AND INFO LIKE '%SLEEP(%'";
        // Killing too early would hit an idle session, and the loss would no longer happen during
        // the refresh. The thread therefore waits until the process list shows the victim inside
        // its SLEEP statement.
        testsupport::WaitUntil(
            [&] { return driver_test::QueryRows(*admin, running)[0][0] == "1"; });
        Exec("KILL " + victim);
    });
    dataSet->Refresh();
    killer.join();
    EXPECT_EQ(causes, std::vector<TConnLostCause>{clRefresh});
    // This comes before Ids, which moves the dataset off the record that the refresh restored.
    EXPECT_EQ(dataSet->FieldByName(u"id")->GetAsInteger(), 8) << "the key noted before the kill";
    EXPECT_EQ(Ids(*dataSet), (std::vector<int>{5, 7, 8}));
    EXPECT_NE(driver_test::QueryValue(*static_cast<TMySQLConnection*>(c->GetIConnection()),
                                      "SELECT CONNECTION_ID()"),
              victim);
    // The uses are carried over to the new session: the reconnect neither drops one nor adds one.
    EXPECT_EQ(c->GetConnectCount(), uses);
}

TEST_F(DataSetEditingServerTest, FailingRefreshesGiveTheirConnectionUseBack) {
    Make("CREATE TABLE dse_use_m (id INT PRIMARY KEY)", "DROP TABLE IF EXISTS dse_use_m");
    Make("CREATE TABLE dse_use_d (id INT PRIMARY KEY, m_id INT)", "DROP TABLE IF EXISTS dse_use_d");
    Exec("INSERT INTO dse_use_m VALUES (1), (2)");
    Exec("INSERT INTO dse_use_d VALUES (11, 1), (21, 2)");
    auto master = NewDataSet(u"SELECT id FROM dse_use_m ORDER BY id");
    master->SetFetchAll(true);
    master->Open();
    std::unique_ptr<platform::TDataSource> source(platform::Create<platform::TDataSource>(nullptr));
    source->SetDataSet(master.get());
    // The statement has no condition of its own. The link through MasterFields and DetailFields
    // limits the rows to the current master.
    auto detail = NewDataSet(u"SELECT id, m_id FROM dse_use_d");
    detail->SetFetchAll(true);
    detail->SetMasterSource(source.get());
    detail->SetMasterFields(u"id");
    detail->SetDetailFields(u"m_id");
    detail->Open();
    // Taken with both datasets open, so whatever uses they hold are part of the number that each
    // failure must return to.
    const int uses = c->GetConnectCount();

    // The exception stops the execution on the client, before the statement gets to the server.
    // This failure leaves the dataset usable, unlike the server's refusal at the end of the test.
    detail->BeforeExecute = [](platform::TObject*) { throw platform::Exception(u"refused"); };
    EXPECT_EQ(RaisedMessage([&] { detail->Refresh(); }), u"refused");
    EXPECT_EQ(c->GetConnectCount(), uses) << "the full refresh";
    // The scroll itself raises the error, because the detail is refreshed inside the master's Next
    // and its exception passes through to the caller.
    EXPECT_EQ(RaisedMessage([&] { master->Next(); }), u"refused");
    EXPECT_EQ(c->GetConnectCount(), uses) << "the detail refresh";

    // The handler has to go first, as the return to master 1 refreshes the detail again. Row 11
    // then shows that two failures did not spoil the dataset.
    detail->BeforeExecute = {};
    master->First();
    EXPECT_EQ(Ids(*detail), std::vector<int>{11});
    EXPECT_EQ(c->GetConnectCount(), uses);

    // The server refuses the statement: the dataset closes.
    Exec("DROP TABLE dse_use_d");
    // Only the fact of an error is checked, since the wording is the server's.
    EXPECT_NE(RaisedMessage([&] { detail->Refresh(); }), u"(no error)");
    EXPECT_FALSE(detail->GetActive());
    EXPECT_EQ(c->GetConnectCount(), uses);
}

// ---------------------------------------------------------------------------------------
// Master/detail on the server

TEST_F(DataSetEditingServerTest, DetailFollowsEachMasterScrollAtOnceOrAfterTheDelay) {
    Make("CREATE TABLE dse_md_m (id INT PRIMARY KEY)", "DROP TABLE IF EXISTS dse_md_m");
    Make("CREATE TABLE dse_md_d (id INT PRIMARY KEY, m_id INT)", "DROP TABLE IF EXISTS dse_md_d");
    Exec("INSERT INTO dse_md_m VALUES (1), (2), (3)");
    Exec("INSERT INTO dse_md_d VALUES (11, 1), (12, 1), (21, 2), (31, 3)");
    // The ids expected for master 2 grow over both passes because the tables aren't rebuilt: 21
    // and 22 in the pass without delay, then 21, 22 and 272 in the one with 250.
    std::vector<int> club2{21};
    for (const int delay : {0, 250}) {
        SCOPED_TRACE(delay);
        // Declared before the datasets, so it is destroyed after them. A delayed refresh runs when
        // ProcessMessages is called, which lets the test choose the moment instead of waiting 250
        // milliseconds.
        ScriptedLoop loop;
        auto scope = qvtest::ScopedMessageLoop(&loop);
        auto master = NewDataSet(u"SELECT id FROM dse_md_m ORDER BY id");
        master->Open();
        std::unique_ptr<platform::TDataSource> source(
            platform::Create<platform::TDataSource>(nullptr));
        source->SetDataSet(master.get());
        auto detail = NewDataSet(u"SELECT id, m_id FROM dse_md_d ORDER BY id");
        detail->SetFetchAll(true);
        detail->SetDetailDelay(delay);
        detail->SetMasterSource(source.get());
        detail->SetMasterFields(u"id");
        detail->SetDetailFields(u"m_id");
        detail->Open();
        ASSERT_EQ(Ids(*detail), (std::vector<int>{11, 12}));

        // Rows the server gains meanwhile show: every scroll asks the server again.
        club2.push_back(22 + delay);
        Exec("INSERT INTO dse_md_d VALUES (" + std::to_string(club2.back()) + ", 2)");
        master->Next();
        // Without a delay the detail is up to date when Next returns. With one it still shows
        // master 1's rows, and a single timer is waiting in the loop.
        if (delay != 0) {
            EXPECT_EQ(Ids(*detail), (std::vector<int>{11, 12})) << "not before the delay";
            EXPECT_EQ(loop.Armed(), 1u);
            loop.ProcessMessages();
        }
        EXPECT_EQ(Ids(*detail), club2);
        // The SQL text has no parameter, so this one comes from the link. It is named after the
        // master field and holds the current master's value.
        EXPECT_EQ(detail->ParamByName(u"id")->GetAsInteger(), 2);
        master->Next();
        // This matters to the delayed pass, where the detail would otherwise still show master 2.
        loop.ProcessMessages();
        EXPECT_EQ(Ids(*detail), std::vector<int>{31});
        detail->Close();
    }
}

// ---------------------------------------------------------------------------------------
// Key lookups

TEST_F(DataSetEditingServerTest, FindKeyFindNearestAndGotoCurrent) {
    Make("CREATE TABLE dse_find (a INT NOT NULL, b INT NULL, name VARCHAR(10))",
         "DROP TABLE IF EXISTS dse_find");
    Exec(
        "INSERT INTO dse_find VALUES (1, NULL, 'one'), (1, 2, 'onetwo'), (2, 1, 'twoone'), "
        "(4, 0, 'four')");
    // The order follows the same columns as the key fields, so "the next key up" is also the next
    // record. The table has no primary key, and KeyFields names the columns to search.
    auto dataSet = NewDataSet(u"SELECT a, b, name FROM dse_find ORDER BY a, b");
    dataSet->SetKeyFields(u"a;b");
    dataSet->SetFetchAll(true);
    dataSet->Open();
    // A key with fewer values is filled up with nulls, so {1} means a = 1 with b null and finds
    // "one", not "onetwo". For the nearest search no row has a = 3, so (4, 0) is the first one
    // above (3, 0).
    struct Case {
        const char* name;
        bool nearest;
        std::vector<Variant> key;
        bool found;
        const char* expected;
    } cases[] = {
        {"both keys", false, {Variant(1), Variant(2)}, true, "onetwo"},
        {"fewer values than keys: the rest empty", false, {Variant(1)}, true, "one"},
        {"no such key", false, {Variant(3), Variant(0)}, false, "one"},
        {"nearest: the next key up", true, {Variant(3), Variant(0)}, true, "four"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from the first record. The failed search expects "one" for that reason:
        // a key that isn't found leaves the position alone.
        dataSet->First();
        const bool found = k.nearest ? dataSet->FindNearest(k.key) : dataSet->FindKey(k.key);
        EXPECT_EQ(found, k.found);
        EXPECT_EQ(dataSet->FieldByName(u"name")->GetAsString(), platform::Utf8ToUtf16(k.expected));
    }

    // The same rows with the columns turned round and sorted by name. "twoone" is fourth here and
    // third in the other dataset, so neither field positions nor record numbers could lead
    // GotoCurrent to it, only the key values.
    auto other = NewDataSet(u"SELECT name, b, a FROM dse_find ORDER BY name");
    other->SetKeyFields(u"a;b");
    other->Open();
    ASSERT_TRUE(other->Locate(u"name", Variant(u"twoone"), 0));
    dataSet->First();
    dataSet->GotoCurrent(other.get());
    EXPECT_EQ(dataSet->FieldByName(u"name")->GetAsString(), u"twoone");

    platform::TStringList keyNames;
    dataSet->GetKeyFieldNames(&keyNames);
    EXPECT_EQ(keyNames.Text(), u"a\r\nb\r\n");

    // With no KeyFields set and a constant in place of a table column there is nothing to search
    // by, and FindKey raises instead of returning false.
    auto noKeys = NewDataSet(u"SELECT 1 AS x");
    noKeys->Open();
    EXPECT_EQ(RaisedMessage([&] { noKeys->FindKey({Variant(1)}); }),
              u"Key fields required to call FindKey or FindNearest");
}

TEST_F(DataSetEditingServerTest, FilteringKeepsTheCurrentRecordAndEmptyTableEmptiesTheServers) {
    Make("CREATE TABLE dse_filter (id INT PRIMARY KEY)", "DROP TABLE IF EXISTS dse_filter");
    Exec("INSERT INTO dse_filter VALUES (10), (20), (30), (40)");
    auto dataSet = NewDataSet(u"SELECT id FROM dse_filter ORDER BY id");
    dataSet->SetFetchAll(true);
    dataSet->Open();
    ASSERT_TRUE(dataSet->Locate(u"id", Variant(30), 0));
    // The filter drops 10 and keeps 20, 30 and 40, hence the count of 3. Record 30 moves from
    // third to second place and back, so its position has to be found by the record and not by its
    // number.
    dataSet->SetFilter(u"id > 15");
    dataSet->SetFiltered(true);
    EXPECT_EQ(dataSet->FieldByName(u"id")->GetAsInteger(), 30);
    EXPECT_EQ(dataSet->GetRecordCount(), 3);
    dataSet->SetFiltered(false);
    EXPECT_EQ(dataSet->FieldByName(u"id")->GetAsInteger(), 30);

    // The table is named in the call and not taken from the SQL. Counting through admin shows that
    // the rows are gone for other sessions too, and the next check that the dataset noticed.
    dataSet->EmptyTable(u"dse_filter");
    EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT COUNT(*) FROM dse_filter"), "0");
    EXPECT_TRUE(dataSet->IsEmpty()) << "refreshed";
    EXPECT_EQ(RaisedMessage([&] { dataSet->EmptyTable(u""); }), u"TableName must be defined");
}

// ---------------------------------------------------------------------------------------
// Parameters from fields

TEST_F(DataSetEditingServerTest, ParametersTakeTheFieldsNewOrOldValueAndAStatementType) {
    Make(
        "CREATE TABLE dse_params (id INT PRIMARY KEY, code CHAR(5), name VARCHAR(10), "
        "note TEXT, wide VARCHAR(1000))",
        "DROP TABLE IF EXISTS dse_params");
    Exec("INSERT INTO dse_params VALUES (1, 'ab', 'old', 'long', 'wide')");
    auto dataSet = NewEditable(u"SELECT id, code, name, note, wide FROM dse_params");
    dataSet->SetFetchAll(true);
    dataSet->Open();
    struct Case {
        const char16_t* field;
        platform::TFieldType type;
    } cases[] = {
        {u"id", platform::ftInteger},
        {u"code", platform::ftFixedWideChar},  // a fixed-length text
        {u"name", platform::ftWideString},
        {u"note", platform::ftWideMemo},
        {u"wide", platform::ftWideString},
    };
    TDAParams params;
    for (const Case& k : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(k.field));
        auto* param = static_cast<TDAParam*>(params.Add());
        // Only the type is taken over in this loop. A VARCHAR(1000) stays an ordinary wide string
        // whatever its length, while TEXT becomes a memo.
        dataSet->SetParamTypeFromFieldDesc(param, dataSet->GetFieldDesc(String(k.field)));
        EXPECT_EQ(param->GetDataType(), k.type);
    }

    dataSet->Edit();
    dataSet->FieldByName(u"name")->SetAsString(u"new");
    // A cleared field gives the null case: the new value is null while the old one is still 'ab'.
    dataSet->FieldByName(u"code")->Clear();
    auto* param = static_cast<TDAParam*>(params.Add());
    // The last argument chooses the value: false takes the one being edited, true the one the
    // record had before Edit. The same parameter is used again, so each call must replace what the
    // last one left.
    dataSet->AssignFieldToParam(param, dataSet->FieldByName(u"name"), false);
    EXPECT_EQ(param->GetAsString(), u"new");
    dataSet->AssignFieldToParam(param, dataSet->FieldByName(u"name"), true);
    EXPECT_EQ(param->GetAsString(), u"old");
    dataSet->AssignFieldDescToParam(param, dataSet->GetFieldDesc(String(u"code")), false);
    EXPECT_TRUE(param->GetIsNull());
    dataSet->AssignFieldDescToParam(param, dataSet->GetFieldDesc(String(u"code")), true);
    // A CHAR(5) value may come padded with spaces, so the comparison leaves them out.
    EXPECT_EQ(platform::Trim(param->GetAsString()), u"ab");
    dataSet->Cancel();
}

// ---------------------------------------------------------------------------------------
// Posting

TEST_F(DataSetEditingServerTest, PostedDetailRowLeavesWhenItsLinkNamesAnotherMaster) {
    // The field shown holds the ids the detail still has after Post. Row 1 starts under 'a':
    // linking it to 'b' leaves {2}, while 'A' counts as the same master and keeps {1, 2}. The
    // cached case never gets that far, so its list is empty.
    struct Case {
        const char* name;
        const char16_t* newLink;
        std::vector<int> shown;
        bool cached = false;
    } cases[] = {
        {"another master", u"b", {2}},
        {"the same master in other letter case", u"A", {1, 2}},
        {"another master in cached updates", u"b", {}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The tables are made anew for each case because the one before has changed the link of
        // row 1.
        Make("CREATE TABLE dse_post_m (code VARCHAR(5) PRIMARY KEY)",
             "DROP TABLE IF EXISTS dse_post_m");
        Make("CREATE TABLE dse_post_d (id INT PRIMARY KEY, code VARCHAR(5))",
             "DROP TABLE IF EXISTS dse_post_d");
        Exec("INSERT INTO dse_post_m VALUES ('a'), ('b')");
        Exec("INSERT INTO dse_post_d VALUES (1, 'a'), (2, 'a'), (3, 'b')");
        auto master = NewDataSet(u"SELECT code FROM dse_post_m ORDER BY code");
        master->Open();
        std::unique_ptr<platform::TDataSource> source(
            platform::Create<platform::TDataSource>(nullptr));
        source->SetDataSet(master.get());
        auto detail = NewEditable(u"SELECT id, code FROM dse_post_d ORDER BY id");
        detail->SetMasterSource(source.get());
        detail->SetMasterFields(u"code");
        detail->SetDetailFields(u"code");
        detail->Open();
        ASSERT_EQ(Ids(*detail), (std::vector<int>{1, 2}));

        // Ids has left the dataset at its end; without this the edit would change row 2.
        detail->First();
        detail->Edit();
        detail->FieldByName(u"code")->SetAsString(k.newLink);
        if (k.cached) {
            // Cached updates are switched on with the dataset closed, so the edit is dropped here
            // and made again after the reopening. The refusal comes at Post, not when the option
            // is set or the dataset opens.
            detail->Cancel();
            detail->Close();
            detail->SetCachedUpdates(true);
            detail->Open();
            detail->Edit();
            detail->FieldByName(u"code")->SetAsString(k.newLink);
            EXPECT_EQ(RaisedMessage([&] { detail->Post(); }),
                      u"Can not use Master/Detail with CachedUpdates");
            // Closing drops the edit that could not be posted. The checks below are for a row that
            // reached the table, so this case skips them.
            detail->Close();
            continue;
        }
        detail->Post();
        EXPECT_EQ(Ids(*detail), k.shown);
        // The stored text is compared exactly, so the 'A' case also shows that the new spelling
        // was written although the row never left the detail.
        EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT code FROM dse_post_d WHERE id = 1"),
                  platform::Utf16ToUtf8(k.newLink))
            << "the row stays in the database";
        detail->Close();
    }
}

// The update statement's parameters share the record's BLOBs; when the statement is done they
// let go of them, and the posted values stay in the record, whatever each held before.
TEST_F(DataSetEditingServerTest, PostedTextAndBlobValuesStayInTheRecord) {
    Make("CREATE TABLE dse_posted_lob (id INT PRIMARY KEY, note TEXT, data BLOB, name INT)",
         "DROP TABLE IF EXISTS dse_posted_lob");
    // The three rows start as null, empty and filled, the different states a record's BLOB can be
    // in before new values replace it.
    Exec(
        "INSERT INTO dse_posted_lob VALUES (1, NULL, NULL, 0), (2, '', '', 0), "
        "(3, 'old', X'00FF', 0)");
    auto dataSet = NewEditable(u"SELECT id, note, data, name FROM dse_posted_lob ORDER BY id");
    dataSet->Open();
    const String note = u"\u00FCber \u014D";
    // The zero byte would expose a value cut off at its first null, and 0xFF can't occur in UTF-8,
    // so treating the bytes as text would change them.
    const std::vector<uint8_t> data = {0x00, 0x41, 0xFF};
    for (dataSet->First(); !dataSet->GetEof(); dataSet->Next()) {
        const std::string id = std::to_string(dataSet->FieldByName(u"id")->GetAsInteger());
        SCOPED_TRACE(id);
        dataSet->Edit();
        dataSet->FieldByName(u"note")->SetAsString(note);
        dataSet->FieldByName(u"data")->SetAsBytes(data);
        dataSet->Post();
        // Read from the record without a refresh: a parameter that cleared the shared BLOB on
        // letting go would leave this empty although the server has the value.
        EXPECT_EQ(dataSet->FieldByName(u"note")->GetAsString(), note);
        EXPECT_EQ(dataSet->FieldByName(u"data")->GetAsBytes(), data);
        // Another column's post sends the values again only when they were edited.
        dataSet->Edit();
        dataSet->FieldByName(u"name")->SetAsInteger(1);
        dataSet->Post();
        EXPECT_EQ(dataSet->FieldByName(u"note")->GetAsString(), note);
        EXPECT_EQ(dataSet->FieldByName(u"data")->GetAsBytes(), data);
        // HEX makes the check independent of character sets. The note is UTF-8 on the server: C3BC
        // is the first letter, 626572 is "ber", 20 the space and C58D the last letter.
        EXPECT_EQ(Rows("SELECT HEX(note), HEX(data), name FROM dse_posted_lob WHERE id = " + id),
                  "C3BC62657220C58D\t0041FF\t1\n");
    }
}

TEST_F(DataSetEditingServerTest, LiteralDefaultsNeedNoStatementOthersShareOneSelect) {
    Make(
        "CREATE TABLE dse_defaults (id INT AUTO_INCREMENT PRIMARY KEY, n INT, s VARCHAR(10), "
        "t1 DATETIME, t2 DATETIME)",
        "DROP TABLE IF EXISTS dse_defaults");
    auto dataSet = NewEditable(u"SELECT id, n, s, t1, t2 FROM dse_defaults");
    dataSet->Open();
    // The number stands in double brackets and the text in quotes, and both must still be
    // recognised as plain literals that need no server.
    dataSet->FieldByName(u"n")->SetDefaultExpression(u"((0))");
    dataSet->FieldByName(u"s")->SetDefaultExpression(u"'abc'");
    // A first append is made and cancelled before the baseline is read, so that anything asked of
    // the server only once doesn't count below.
    dataSet->Append();
    dataSet->Cancel();

    int before = SessionCount("Com_select");
    dataSet->Append();
    EXPECT_EQ(SessionCount("Com_select"), before) << "literals are set without a statement";
    EXPECT_EQ(dataSet->FieldByName(u"n")->GetAsInteger(), 0);
    // A null may also read as the number 0, so the value alone would not prove that the default
    // was set.
    EXPECT_FALSE(dataSet->FieldByName(u"n")->GetIsNull());
    EXPECT_EQ(dataSet->FieldByName(u"s")->GetAsString(), u"abc");
    // This column has no default expression yet, so the append leaves it null.
    EXPECT_TRUE(dataSet->FieldByName(u"t1")->GetIsNull());
    dataSet->Cancel();

    dataSet->FieldByName(u"t1")->SetDefaultExpression(u"CURRENT_TIMESTAMP");
    dataSet->FieldByName(u"t2")->SetDefaultExpression(u"NOW()");
    // The start time comes from the server's clock, so a difference from the client's can't
    // matter. The final query allows five seconds of slack on top.
    const std::string serverNow = driver_test::QueryValue(*admin, "SELECT UNIX_TIMESTAMP()");
    before = SessionCount("Com_select");
    dataSet->Append();
    EXPECT_EQ(SessionCount("Com_select"), before + 1) << "one SELECT for both";
    EXPECT_FALSE(dataSet->FieldByName(u"t1")->GetIsNull());
    EXPECT_FALSE(dataSet->FieldByName(u"t2")->GetIsNull());
    // Within one statement MySQL gives the same time for CURRENT_TIMESTAMP and NOW(). With a
    // SELECT for each, the two could fall on either side of a second.
    EXPECT_EQ(dataSet->FieldByName(u"t1")->GetAsDateTime(),
              dataSet->FieldByName(u"t2")->GetAsDateTime());
    EXPECT_EQ(dataSet->FieldByName(u"s")->GetAsString(), u"abc");
    dataSet->Post();
    // The row is checked from the other connection. UNIX_TIMESTAMP reads a DATETIME in its
    // session's time zone, so the comparison needs both sessions to share one.
    EXPECT_EQ(driver_test::QueryValue(*admin,
                                      "SELECT COUNT(*) FROM dse_defaults "
                                      "WHERE n = 0 AND s = 'abc' AND t1 = t2 AND "
                                      "UNIX_TIMESTAMP(t1) >= " +
                                          serverNow + " - 5"),
              "1");
}

TEST_F(DataSetEditingServerTest, RefreshRecordOfANewRecordOnlyCancelsIt) {
    Make("CREATE TABLE dse_refresh_new (id INT PRIMARY KEY)",
         "DROP TABLE IF EXISTS dse_refresh_new");
    Exec("INSERT INTO dse_refresh_new VALUES (1)");
    auto dataSet = NewEditable(u"SELECT id FROM dse_refresh_new");
    dataSet->Open();
    dataSet->Append();
    dataSet->FieldByName(u"id")->SetAsInteger(2);
    // Record 2 exists only in the dataset, so there is nothing on the server to read again. The
    // count must not move, and walking the rows with Ids doesn't move it either, as they were all
    // fetched at open.
    const int selects = SessionCount("Com_select");
    dataSet->RefreshRecord();
    EXPECT_EQ(dataSet->GetState(), platform::dsBrowse);
    EXPECT_EQ(Ids(*dataSet), std::vector<int>{1});
    EXPECT_EQ(SessionCount("Com_select"), selects);
    EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT COUNT(*) FROM dse_refresh_new"), "1");
}

// ---------------------------------------------------------------------------------------
// Cached updates of several datasets

TEST_F(DataSetEditingServerTest, ConnectionApplyRollsBothBackOnADuplicateAndWritesEveryChangeOnce) {
    Make("CREATE TABLE dse_apply_a (id INT PRIMARY KEY, v VARCHAR(10))",
         "DROP TABLE IF EXISTS dse_apply_a");
    Make("CREATE TABLE dse_apply_b (id INT PRIMARY KEY, v VARCHAR(10))",
         "DROP TABLE IF EXISTS dse_apply_b");
    Exec("INSERT INTO dse_apply_a VALUES (1, 'old')");
    Exec("INSERT INTO dse_apply_b VALUES (5, 'there')");
    auto first = NewEditable(u"SELECT id, v FROM dse_apply_a ORDER BY id");
    auto second = NewEditable(u"SELECT id, v FROM dse_apply_b ORDER BY id");
    for (auto* dataSet : {first.get(), second.get()}) {
        // From here on Post only records a change in the dataset; nothing is sent until
        // ApplyUpdates.
        dataSet->SetCachedUpdates(true);
        dataSet->Open();
    }
    first->Edit();
    first->FieldByName(u"v")->SetAsString(u"new");
    first->Post();
    first->AppendRecord({Variant(2), Variant(u"two")});
    first->AppendRecord({Variant(3), Variant(u"three")});
    second->AppendRecord({Variant(4), Variant(u"four")});
    // The failing row is the last of the five changes, so those before it have already been sent,
    // in both datasets, when the error comes. The rollback then has something to undo in each
    // table.
    second->AppendRecord({Variant(5), Variant(u"five")});  // the server has 5 already

    try {
        c->ApplyUpdates({first.get(), second.get()});
        ADD_FAILURE() << "the duplicate key was accepted";
    } catch (const EDAError& e) {
        // 1062 is MySQL's error for a duplicate key.
        EXPECT_EQ(e.GetErrorCode(), 1062);
        EXPECT_TRUE(e.IsKeyViolation());
    }
    // The other connection sees only what is committed. GROUP_CONCAT writes id and v together and
    // puts commas between rows, so "1old" is one row with its old value.
    EXPECT_EQ(driver_test::QueryValue(*admin,
                                      "SELECT GROUP_CONCAT(id, v ORDER BY id) "
                                      "FROM dse_apply_a"),
              "1old")
        << "the first dataset's changes are rolled back";
    // Row 4 had no conflict of its own but is gone with the rest; the row left is the 5 from the
    // start.
    EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT COUNT(*) FROM dse_apply_b"), "1");
    // A rollback also has to leave the changes pending, or the second apply would send nothing.
    EXPECT_TRUE(first->GetUpdatesPending());
    EXPECT_TRUE(second->GetUpdatesPending());
    EXPECT_FALSE(c->GetInTransaction());

    // With the conflicting row gone, the same call is repeated without entering anything again. An
    // insert sent twice would fail on its key, so the results below also show that each was sent
    // once.
    Exec("DELETE FROM dse_apply_b WHERE id = 5");
    c->ApplyUpdates({first.get(), second.get()});
    EXPECT_EQ(driver_test::QueryValue(*admin,
                                      "SELECT GROUP_CONCAT(id, v ORDER BY id) "
                                      "FROM dse_apply_a"),
              "1new,2two,3three");
    EXPECT_EQ(driver_test::QueryValue(*admin,
                                      "SELECT GROUP_CONCAT(id, v ORDER BY id) "
                                      "FROM dse_apply_b"),
              "4four,5five");
    EXPECT_FALSE(first->GetUpdatesPending());
    EXPECT_FALSE(second->GetUpdatesPending());
    EXPECT_FALSE(c->GetInTransaction()) << "committed";
}

// What the guide tells users: a dataset's own apply on MySQL sends its rows one by one, so the
// rows before a failing one stay on the server; the failing one and those after stay pending.
TEST_F(DataSetEditingServerTest, DataSetApplyKeepsTheRowsBeforeAFailingOneOnTheServer) {
    Make("CREATE TABLE dse_apply_rows (id INT PRIMARY KEY)", "DROP TABLE IF EXISTS dse_apply_rows");
    Exec("INSERT INTO dse_apply_rows VALUES (2)");
    // The condition hides row 2 from the dataset, which therefore can't know of the conflict
    // before the server reports it.
    auto dataSet = NewEditable(u"SELECT id FROM dse_apply_rows WHERE id > 2");
    dataSet->SetCachedUpdates(true);
    dataSet->Open();
    // The order decides the outcome: 1 is written, 2 collides and 3 is never sent. In the "1,2"
    // below, the 2 is the row that was there from the start.
    for (int id : {1, 2, 3}) dataSet->AppendRecord({Variant(id)});

    try {
        dataSet->ApplyUpdates();
        ADD_FAILURE() << "the duplicate key was accepted";
    } catch (const EDAError& e) {
        EXPECT_EQ(e.GetErrorCode(), 1062);
    }
    EXPECT_EQ(driver_test::QueryValue(*admin,
                                      "SELECT GROUP_CONCAT(id ORDER BY id) "
                                      "FROM dse_apply_rows"),
              "1,2");
    EXPECT_TRUE(dataSet->GetUpdatesPending());
    // No transaction is left for the caller to end, so row 1 can't be rolled back any more.
    EXPECT_FALSE(c->GetInTransaction());
}

TEST_F(DataSetEditingServerTest,
       DataSetApplyWithoutAutoCommitInDisconnectedModeLeavesItsTransactionOpen) {
    Make("CREATE TABLE dse_apply_own (id INT PRIMARY KEY)", "DROP TABLE IF EXISTS dse_apply_own");
    // This mode closes the connection after its last use, which would lose an uncommitted
    // transaction. The open transaction must therefore hold the connection until Commit.
    c->GetOptions().SetDisconnectedMode(true);
    auto dataSet = NewEditable(u"SELECT id FROM dse_apply_own");
    dataSet->SetCachedUpdates(true);
    dataSet->SetAutoCommit(false);
    dataSet->Open();
    dataSet->AppendRecord({Variant(1)});
    dataSet->AppendRecord({Variant(2)});
    dataSet->ApplyUpdates();
    EXPECT_FALSE(dataSet->GetAutoCommit()) << "restored";
    EXPECT_TRUE(c->GetInTransaction()) << "the application ends it";
    // The rows have been sent but not committed, so the other session counts 0 now and 2 after
    // Commit.
    EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT COUNT(*) FROM dse_apply_own"), "0");
    c->Commit();
    EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT COUNT(*) FROM dse_apply_own"), "2");
    // The updates are confirmed in the dataset only after the database commit, so that a failed
    // commit would not leave it treating unsaved rows as written.
    dataSet->CommitUpdates();
    EXPECT_FALSE(dataSet->GetUpdatesPending());
}

}  // namespace
}  // namespace dal::test
