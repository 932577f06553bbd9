// The dataset updater against the test server: appends, edits and deletes reach the server as
// generated statements, StrictUpdate checks the rows a statement found, user statements bind
// old, new, master and numbered values, and a failing statement leaves the record as it was.
// A second connection changes rows behind the dataset.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../mysql/integration/DriverConnection.h"
#include "../UpdaterTestService.h"
#include "ServerObjects.h"
#include "components/access/DASQLMonitor.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;

// Exec and Rows are inherited and stand for the second connection, while c carries the datasets
// under test. A change made through Exec is therefore unknown to an open dataset until it sends a
// statement that reaches the row.
class UpdaterServerTest : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        // A return from the base SetUp does not end this one, so a missing admin has to be tested
        // here again before c is configured and connected.
        if (!admin) return;
        c->GetOptions().SetUseUnicode(true);
        c->Connect();
    }

    // The caller owns the dataset, which works over c and so must go before the fixture does; a
    // local in the test body ensures that. It comes back already open, so a test whose option has
    // to be in place at opening calls NewUpdaterDataSet and opens the dataset itself.
    std::unique_ptr<UpdaterTestDataSet> Open(const std::string& sql) {
        auto dataSet = NewUpdaterDataSet(*c, platform::Utf8ToUtf16(sql));
        dataSet->Open();
        return dataSet;
    }
    // A status counter of the dataset's own session; asking counts as a statement itself.
    int SessionCount(const char* statusName) {
        // Session counters belong to one server session, so the question goes through the
        // low-level connection beneath c; asked over another connection, it would return that
        // session's numbers.
        auto rows =
            driver_test::QueryRows(*static_cast<TMySQLConnection*>(c->GetIConnection()),
                                   std::string("SHOW SESSION STATUS LIKE '") + statusName + "'");
        // SHOW STATUS answers with pairs of name and value, so column 1 is the number. A count is
        // not negative, which keeps -1 for a missing row apart from a real answer.
        return rows.empty() ? -1 : std::stoi(rows[0][1]);
    }
};

TEST_F(UpdaterServerTest, AppendEditDeleteReachTheServer) {
    Make("CREATE TABLE upd_post (id INT PRIMARY KEY, name VARCHAR(20), n INT)",
         "DROP TABLE IF EXISTS upd_post");
    Exec("INSERT INTO upd_post VALUES (1, 'one', 10), (2, 'two', 20)");
    auto ds = Open("SELECT id, name, n FROM upd_post ORDER BY id");

    ds->Append();
    ds->FieldByName(u"id")->SetAsInteger(3);
    // n is left unset in the new record, which is why the last check reads NULL for row 3.
    ds->FieldByName(u"name")->SetAsString(u"three");
    ds->Post();
    ds->First();
    ds->Edit();
    ds->FieldByName(u"name")->SetAsString(u"uno");
    ds->Post();
    // The edit was on row 1, so this moves to row 2 and the delete takes 'two'. Rows 1 and 3
    // remain.
    ds->Next();
    ds->Delete();

    EXPECT_EQ(Rows("SELECT id, name, n FROM upd_post ORDER BY id"), "1\tuno\t10\n3\tthree\tNULL\n");
    // The count is that of the last statement sent, the DELETE of row 2, and not a sum over the
    // three.
    EXPECT_EQ(ds->GetRowsAffected(), 1);
}

// The server flags each column of a key of several columns as a primary key column, so a
// result holding only part of the key must not take that part for the key: the edit and the
// delete of one record then reach only its row. A result holding the whole key still finds
// the row by the key alone.
TEST_F(UpdaterServerTest, PartOfAKeyOfSeveralColumnsIsNoKey) {
    struct KeyCase {
        const char* select;
        // Names are joined by semicolons in the order of the result's columns, not of the key:
        // selecting note, id, club gives "id;club" although the key is (club, id). Empty means
        // that the record set reports no key.
        const char* keyFields;  // what the dataset finds rows by
    };
    const std::vector<KeyCase> cases = {
        {"SELECT club, note FROM upd_pair ORDER BY id", ""},
        {"SELECT id, note FROM upd_pair ORDER BY id", ""},
        {"SELECT note, id, club FROM upd_pair ORDER BY id", "id;club"},
        // The key names the table's columns, not the result's.
        {"SELECT club AS c, id AS i, note FROM upd_pair ORDER BY id", "c;i"},
        // A view has no index to ask for: its flags are all there is to go by.
        {"SELECT club, id, note FROM upd_pair_view ORDER BY id", "club;id"},
    };
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(k.select);
        // The edit and the delete below alter the rows, so table and view are made anew for each
        // select.
        Make(
            "CREATE TABLE upd_pair (club INT NOT NULL, id INT NOT NULL, note VARCHAR(20), "
            "PRIMARY KEY (club, id))",
            "DROP TABLE IF EXISTS upd_pair");
        Make("CREATE VIEW upd_pair_view AS SELECT * FROM upd_pair",
             "DROP VIEW IF EXISTS upd_pair_view");
        // All three rows share club 7, so a WHERE on club alone would change or delete every one
        // of them. In the select of club and note, it is the differing notes that tell the rows
        // apart.
        Exec("INSERT INTO upd_pair VALUES (7, 1, 'a'), (7, 2, 'b'), (7, 3, 'c')");
        auto ds = Open(k.select);
        TFieldDescList keys;
        ds->GetIRecordSet()->GetKeyFieldDescs(keys);
        std::string names;
        for (TFieldDesc* key : keys)
            names += (names.empty() ? "" : ";") + Utf16ToUtf8(key->GetName());
        EXPECT_EQ(names, k.keyFields);
        ds->Edit();
        ds->FieldByName(u"note")->SetAsString(u"changed");
        ds->Post();
        // The edited row was (7, 1), so the delete falls on (7, 2). If either statement matched on
        // club alone, (7, 3) would be altered or gone as well.
        ds->Next();
        ds->Delete();
        EXPECT_EQ(Rows("SELECT club, id, note FROM upd_pair ORDER BY id"),
                  "7\t1\tchanged\n7\t3\tc\n");
    }
}

TEST_F(UpdaterServerTest, ClosingTheDataSetUnpreparesItsUpdateStatements) {
    Make("CREATE TABLE upd_prep (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS upd_prep");
    Exec("INSERT INTO upd_prep VALUES (1, 'one')");
    auto ds = NewUpdaterDataSet(*c, u"SELECT id, name FROM upd_prep");
    // This has to be on before the post, since the post is what creates and prepares the update
    // statement examined below.
    ds->GetOptions()->SetPrepareUpdateSQL(true);
    ds->Open();
    ds->Edit();
    ds->FieldByName(u"name")->SetAsString(u"uno");
    ds->Post();
    auto* updater = static_cast<UpdaterTestUpdater*>(ds->Updater());
    // The pointer is used again after Close, so the component must outlive the closing: Close ends
    // its prepared state but does not destroy it. The cast yields null if the updater ran the
    // statement through another kind of component, and the ASSERT then stops the test before the
    // pointer is used.
    auto* query = dynamic_cast<TCustomDADataSet*>(updater->UpdateComponent(stUpdate));
    ASSERT_NE(query, nullptr);
    EXPECT_TRUE(query->GetPrepared());

    ds->Close();
    EXPECT_FALSE(query->GetPrepared());
    EXPECT_EQ(Rows("SELECT name FROM upd_prep"), "uno\n");
}

// Posts of other fields one after another each send their own statement, and nothing else:
// one query per post, or with PrepareUpdateSQL one execution, prepared again only when the
// statement's text changed.
TEST_F(UpdaterServerTest, EachPostSendsOneStatementOfItsOwnFields) {
    struct Edit {
        const char16_t* field;
        const char16_t* value;  // null: the field is cleared
        // 1 where the edit touches another field than the edit before it, because the SET list and
        // so the text differ; 0 where the text stays. Clearing n after setting it needs no new
        // prepare, as NULL is just another bound value. Returning to name costs one again: the
        // earlier statement for name was not kept.
        int prepares;           // with PrepareUpdateSQL
        const char* rows;
    };
    // The edits build on one another in a single dataset, so both the expected rows and the
    // prepare counts hold only in this order.
    const Edit edits[] = {
        {u"name", u"uno", 1, "1\tuno\t10\n2\ttwo\t20\n"},
        {u"name", u"eins", 0, "1\teins\t10\n2\ttwo\t20\n"},
        {u"n", u"11", 1, "1\teins\t11\n2\ttwo\t20\n"},
        {u"n", nullptr, 0, "1\teins\tNULL\n2\ttwo\t20\n"},
        {u"name", u"un", 1, "1\tun\tNULL\n2\ttwo\t20\n"},
    };
    for (bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "PrepareUpdateSQL" : "unprepared");
        Make("CREATE TABLE upd_each (id INT PRIMARY KEY, name VARCHAR(20), n INT)",
             "DROP TABLE IF EXISTS upd_each");
        Exec("INSERT INTO upd_each VALUES (1, 'one', 10), (2, 'two', 20)");
        auto ds = Open("SELECT id, name, n FROM upd_each ORDER BY id");
        ds->GetOptions()->SetPrepareUpdateSQL(prepared);
        // Set anew with each dataset, because the lookup of the key columns is made once per
        // dataset, at its first post.
        bool first = true;
        for (const Edit& edit : edits) {
            SCOPED_TRACE(Utf16ToUtf8(edit.field));
            // Questions is read before the other two counters. The two SHOW statements that follow
            // and the one that reads Questions again make the 3 in the sum below, so the first
            // unprepared post expects 1 + 3 + 1 = 5 and the later ones 4.
            const int questions = SessionCount("Questions");
            const int prepares = SessionCount("Com_stmt_prepare");
            const int executions = SessionCount("Com_stmt_execute");
            ds->Edit();
            if (edit.value != nullptr)
                ds->FieldByName(edit.field)->SetAsString(edit.value);
            else
                ds->FieldByName(edit.field)->Clear();
            ds->Post();
            if (prepared) {
                // The SHOW statements go out as plain text and do not move the prepare and execute
                // counters, so these differences need no allowance for the counting itself.
                EXPECT_EQ(SessionCount("Com_stmt_prepare") - prepares, edit.prepares);
                EXPECT_EQ(SessionCount("Com_stmt_execute") - executions, 1);
            } else {
                // The post and the three counts asked since the first; the first post also
                // asks once which columns the table's key has.
                EXPECT_EQ(SessionCount("Questions") - questions, 1 + 3 + (first ? 1 : 0));
            }
            first = false;
            EXPECT_EQ(Rows("SELECT id, name, n FROM upd_each ORDER BY id"), edit.rows);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Rows found by a statement, with StrictUpdate on and off

struct StrictCase {
    bool strict;
    const char16_t* message;  // of the post or delete
};

// Picks by position without reading the strict field: entry 0 must be the strict case and entry 1
// the other. The result refers into the caller's vector, which has to outlive it.
const StrictCase& Find(const std::vector<StrictCase>& cases, bool strict) {
    return cases[strict ? 0 : 1];
}

TEST_F(UpdaterServerTest, UpdateOfRowDeletedElsewhereFailsOnlyUnderStrictUpdate) {
    const std::vector<StrictCase> cases = {{true, u"Update failed. Found 0 records"},
                                           {false, u"(no error)"}};
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "StrictUpdate" : "not strict");
        Make("CREATE TABLE upd_gone (id INT PRIMARY KEY, name VARCHAR(20))",
             "DROP TABLE IF EXISTS upd_gone");
        Exec("INSERT INTO upd_gone VALUES (1, 'one'), (2, 'two')");
        auto ds = Open("SELECT id, name FROM upd_gone ORDER BY id");
        ds->GetOptions()->SetStrictUpdate(strict);
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"uno");
        // The row goes after the dataset has read it and before the post, so the UPDATE runs
        // without an error from the server but matches 0 rows. Only the check on that count can
        // turn this into a failure.
        Exec("DELETE FROM upd_gone WHERE id = 1");
        EXPECT_EQ(RaisedMessage([&] { ds->Post(); }), Find(cases, strict).message);
        EXPECT_EQ(ds->GetRowsAffected(), 0);
        if (strict) {
            // The record store still holds the record as it was; the edit goes on.
            EXPECT_EQ(ds->GetState(), platform::dsEdit);
            ds->Cancel();
            EXPECT_EQ(ds->FieldByName(u"name")->GetAsString(), u"one");
        } else {
            // Without the check the post counts as done, so the dataset shows 'uno' for a row the
            // server no longer has.
            EXPECT_EQ(ds->FieldByName(u"name")->GetAsString(), u"uno");
        }
        // Neither outcome removes the record: a post that found no row does not take it out of the
        // dataset.
        EXPECT_EQ(ds->GetRecordCount(), 2);
    }
}

TEST_F(UpdaterServerTest, UpdateThroughKeyTwoRowsShareFailsOnlyUnderStrictUpdate) {
    const std::vector<StrictCase> cases = {{true, u"Update failed. Found 2 records"},
                                           {false, u"(no error)"}};
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "StrictUpdate" : "not strict");
        Make("CREATE TABLE upd_shared (id INT PRIMARY KEY, grp CHAR(1), name VARCHAR(20))",
             "DROP TABLE IF EXISTS upd_shared");
        Exec("INSERT INTO upd_shared VALUES (1, 'a', 'one'), (2, 'a', 'two')");
        auto ds = Open("SELECT id, grp, name FROM upd_shared ORDER BY id");
        // Replaces the real key by grp, which is 'a' in both rows, so the generated WHERE matches
        // two rows instead of one.
        ds->SetKeyFields(u"grp");
        ds->GetOptions()->SetStrictUpdate(strict);
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"both");
        EXPECT_EQ(RaisedMessage([&] { ds->Post(); }), Find(cases, strict).message);
        // The count is taken from a statement that has already run, so it reads 2 in both modes;
        // StrictUpdate decides only whether that number raises an error.
        EXPECT_EQ(ds->GetRowsAffected(), 2);
    }
}

TEST_F(UpdaterServerTest, DeleteOfRowDeletedElsewhereKeepsTheRecordUnderStrictUpdate) {
    const std::vector<StrictCase> cases = {{true, u"Update failed. Found 0 records"},
                                           {false, u"(no error)"}};
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "StrictUpdate" : "not strict");
        Make("CREATE TABLE upd_del (id INT PRIMARY KEY, name VARCHAR(20))",
             "DROP TABLE IF EXISTS upd_del");
        Exec("INSERT INTO upd_del VALUES (1, 'one'), (2, 'two')");
        auto ds = Open("SELECT id, name FROM upd_del ORDER BY id");
        ds->GetOptions()->SetStrictUpdate(strict);
        Exec("DELETE FROM upd_del WHERE id = 1");
        EXPECT_EQ(RaisedMessage([&] { ds->Delete(); }), Find(cases, strict).message);
        // Under StrictUpdate the error keeps the record, so both remain and id 1 is still current.
        // Otherwise the record leaves the dataset although the server deleted nothing, and id 2
        // becomes current.
        EXPECT_EQ(ds->GetRecordCount(), strict ? 2 : 1);
        EXPECT_EQ(ds->FieldByName(u"id")->GetAsInteger(), strict ? 1 : 2);
    }
}

TEST_F(UpdaterServerTest, ValueAnotherConnectionAlreadyWroteCountsAsFound) {
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "StrictUpdate" : "not strict");
        Make("CREATE TABLE upd_same (id INT PRIMARY KEY, name VARCHAR(20))",
             "DROP TABLE IF EXISTS upd_same");
        Exec("INSERT INTO upd_same VALUES (1, 'one')");
        auto ds = Open("SELECT id, name FROM upd_same");
        ds->GetOptions()->SetStrictUpdate(strict);
        // The other connection writes the very value the dataset is about to post, so the UPDATE
        // matches a row but changes nothing in it. A count of changed rows would be 0 and fail the
        // strict check; the count needed here is that of matched rows, which is 1.
        Exec("UPDATE upd_same SET name = 'uno' WHERE id = 1");
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"uno");
        EXPECT_EQ(RaisedMessage([&] { ds->Post(); }), u"(no error)");
        EXPECT_EQ(ds->GetRowsAffected(), 1);
    }
}

TEST_F(UpdaterServerTest, PostThatChangedNothingSendsNothing) {
    Make("CREATE TABLE upd_quiet (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS upd_quiet");
    Make("CREATE TABLE upd_quiet_count (n INT)", "DROP TABLE IF EXISTS upd_quiet_count");
    Exec("INSERT INTO upd_quiet VALUES (1, 'one')");
    // The trigger adds to an existing row, so the counter needs its starting 0; on an empty table
    // its UPDATE would have nothing to raise.
    Exec("INSERT INTO upd_quiet_count VALUES (0)");
    // Every row an UPDATE reaches counts, whether it changes the row or not.
    Make(
        "CREATE TRIGGER upd_quiet_seen BEFORE UPDATE ON upd_quiet FOR EACH ROW "
        "UPDATE upd_quiet_count SET n = n + 1",
        "DROP TRIGGER IF EXISTS upd_quiet_seen");
    // The first edit assigns nothing, the second assigns the value the field already has. Both
    // must count as unchanged, so what matters is the difference in value and not that a field was
    // written.
    const std::function<void(UpdaterTestDataSet&)> edits[] = {
        [](UpdaterTestDataSet&) {},
        [](UpdaterTestDataSet& ds) { ds.FieldByName(u"name")->SetAsString(u"one"); },
    };
    for (bool strict : {true, false}) {
        for (const auto& edit : edits) {
            auto ds = Open("SELECT id, name FROM upd_quiet");
            ds->GetOptions()->SetStrictUpdate(strict);
            ds->Edit();
            edit(*ds);
            EXPECT_EQ(RaisedMessage([&] { ds->Post(); }), u"(no error)");
            EXPECT_EQ(ds->GetState(), platform::dsBrowse);
        }
    }
    // Read once after the four posts, two edits in each of two modes: a single UPDATE reaching the
    // row would leave at least 1 here.
    EXPECT_EQ(Rows("SELECT n FROM upd_quiet_count"), "0\n");
}

TEST_F(UpdaterServerTest, ChangeWithoutUpdatingTableFailsUnderStrictUpdate) {
    // Expressions name no table: no statement can carry a change to the server.
    const String query = u"SELECT 1 AS id, 'one' AS name UNION ALL SELECT 2, 'two'";
    struct Step {
        const char* name;
        std::function<void(UpdaterTestDataSet&)> action;
        bool changes;      // the post or delete changes the record
        // Starts from the 2 records of the query: the edit keeps 2, the delete leaves 1, the
        // append makes 3 and the unchanged post keeps 2. It is not looked at for a step that
        // fails.
        int quietRecords;  // records afterwards without StrictUpdate
    };
    const Step steps[] = {
        {"edit",
         [](UpdaterTestDataSet& ds) {
             ds.Edit();
             ds.FieldByName(u"name")->SetAsString(u"uno");
             ds.Post();
         },
         true, 2},
        {"delete", [](UpdaterTestDataSet& ds) { ds.Delete(); }, true, 1},
        {"append",
         [](UpdaterTestDataSet& ds) {
             ds.Append();
             ds.FieldByName(u"id")->SetAsInteger(3);
             ds.Post();
         },
         true, 3},
        {"unchanged post",
         [](UpdaterTestDataSet& ds) {
             ds.Edit();
             ds.FieldByName(u"name")->SetAsString(u"one");
             ds.Post();
         },
         false, 2},
    };
    for (const Step& step : steps) {
        for (bool strict : {true, false}) {
            SCOPED_TRACE(std::string(step.name) + (strict ? " / StrictUpdate" : ""));
            auto ds = NewUpdaterDataSet(*c, query);
            // Turned off before Open so that the steps can assign to fields that come from
            // expressions and belong to no table.
            ds->GetOptions()->SetSetFieldsReadOnly(false);
            ds->GetOptions()->SetStrictUpdate(strict);
            ds->Open();
            // The unchanged post passes even under StrictUpdate: with nothing to send, there is no
            // row that could be missed.
            const bool fails = strict && step.changes;
            EXPECT_EQ(RaisedMessage([&] { step.action(*ds); }),
                      fails ? u"Update failed. Found 0 records" : u"(no error)");
            if (!fails) {
                EXPECT_EQ(ds->GetRecordCount(), step.quietRecords);
                continue;
            }
            // The record store is as it was; the edit goes on until cancelled.
            EXPECT_EQ(ds->GetRecordCount(), 2);
            // Ends the edit or insert that the failed post left open. After the failed delete
            // there is no pending change, and the record must read 'one' just the same.
            ds->Cancel();
            ds->First();
            EXPECT_EQ(ds->FieldByName(u"name")->GetAsString(), u"one");
        }
    }
}

TEST_F(UpdaterServerTest, FailingStatementLeavesTheRecordAndTheEdit) {
    Make("CREATE TABLE upd_dup (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS upd_dup");
    Exec("INSERT INTO upd_dup VALUES (1, 'one'), (2, 'two')");
    auto ds = Open("SELECT id, name FROM upd_dup ORDER BY id");
    ds->Edit();
    // The key of the other row: the server refuses the UPDATE itself, so this failure is an error
    // of the statement and not of the count of rows found.
    ds->FieldByName(u"id")->SetAsInteger(2);
    ds->FieldByName(u"name")->SetAsString(u"clash");
    EXPECT_NE(RaisedMessage([&] { ds->Post(); }).find(u"Duplicate entry"), String::npos);
    EXPECT_EQ(ds->GetState(), platform::dsEdit);
    // The typed values survive the failure, so they can be corrected and posted again; it is
    // Cancel that brings back 1 and 'one'.
    EXPECT_EQ(ds->FieldByName(u"name")->GetAsString(), u"clash");
    ds->Cancel();
    EXPECT_EQ(ds->FieldByName(u"id")->GetAsInteger(), 1);
    EXPECT_EQ(ds->FieldByName(u"name")->GetAsString(), u"one");
    EXPECT_EQ(Rows("SELECT id, name FROM upd_dup ORDER BY id"), "1\tone\n2\ttwo\n");
}

TEST_F(UpdaterServerTest, LockRowIsComparedOrCopiedByCheckMode) {
    struct Case {
        const char* name;
        // Decides what is done with the row the lock statement returns: cmException compares it
        // with the record and raises an error on a difference, cmRefresh copies it into the
        // record, cmNone leaves the record alone.
        TCheckMode mode;
        bool changedElsewhere;
        const char16_t* message;
        const char16_t* nameAfter;  // the record's name afterwards
    };
    const Case cases[] = {
        {"unchanged row, compared", cmException, false, u"(no error)", u"one"},
        {"changed row, compared", cmException, true, u"Record was changed by another user", u"one"},
        {"changed row, copied", cmRefresh, true, u"(no error)", u"other"},
        {"changed row, not compared", cmNone, true, u"(no error)", u"one"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The DATETIME column makes the comparison cover a date as well: in the unchanged case it
        // has to come out equal, or the lock would report a change nobody made.
        Make("CREATE TABLE upd_lockrow (id INT PRIMARY KEY, name VARCHAR(20), at DATETIME)",
             "DROP TABLE IF EXISTS upd_lockrow");
        Exec("INSERT INTO upd_lockrow VALUES (1, 'one', '2024-02-29 13:14:15')");
        auto ds = Open("SELECT id, name, at FROM upd_lockrow");
        ds->SetCheckMode(k.mode);
        if (k.changedElsewhere) Exec("UPDATE upd_lockrow SET name = 'other' WHERE id = 1");
        // The lock is run directly, without Edit, so the outcome shows the handling of the row
        // alone.
        EXPECT_EQ(
            RaisedMessage([&] { ds->Updater()->PerformSQL(String(), StatementTypeBit(stLock)); }),
            k.message);
        // Also 1 where the error is raised: the row was found, and the comparison that fails comes
        // after that.
        EXPECT_EQ(ds->GetRowsAffected(), 1);
        EXPECT_EQ(ds->FieldByName(u"name")->GetAsString(), k.nameAfter);
    }
}

// ---------------------------------------------------------------------------------------
// User statements

TEST_F(UpdaterServerTest, UserUpdateBindsOldValuesAndFieldNumbers) {
    Make("CREATE TABLE upd_user (id INT PRIMARY KEY, name VARCHAR(20), n INT)",
         "DROP TABLE IF EXISTS upd_user");
    Exec("INSERT INTO upd_user VALUES (1, 'one', 10), (2, 'two', 20)");
    auto ds = Open("SELECT id, name, n FROM upd_user ORDER BY id");
    // :id and :name take the current values, :3 the third field counted from 1, which is n, and
    // :OLD_id the id before the edit. Here that gives SET id = 5, name = 'five', n = 50 WHERE id =
    // 1; with the new id in the condition, no row would match.
    ds->GetUpdateSQL(stUpdate)->SetText(
        u"UPDATE upd_user SET id = :id, name = :name, n = :3 WHERE id = :OLD_id");
    ds->Edit();
    ds->FieldByName(u"id")->SetAsInteger(5);
    ds->FieldByName(u"name")->SetAsString(u"five");
    ds->FieldByName(u"n")->SetAsInteger(50);
    ds->Post();
    EXPECT_EQ(Rows("SELECT id, name, n FROM upd_user ORDER BY id"), "2\ttwo\t20\n5\tfive\t50\n");
}

TEST_F(UpdaterServerTest, FieldNamedWithOldPrefixWinsOverTheOldValue) {
    Make("CREATE TABLE upd_oldname (id INT PRIMARY KEY, OLD_flag INT, flag INT)",
         "DROP TABLE IF EXISTS upd_oldname");
    Exec("INSERT INTO upd_oldname VALUES (1, 0, 1)");
    auto ds = Open("SELECT id, OLD_flag, flag FROM upd_oldname");
    // :OLD_flag can be read as the field of that name or as the former value of flag. The whole
    // name is tried as a field first, so the 7 assigned below is bound.
    ds->GetUpdateSQL(stUpdate)->SetText(u"UPDATE upd_oldname SET flag = :OLD_flag WHERE id = :id");
    ds->Edit();
    ds->FieldByName(u"OLD_flag")->SetAsInteger(7);
    ds->Post();
    // The prefix rule would have bound flag's old value, 1.
    EXPECT_EQ(Rows("SELECT flag FROM upd_oldname"), "7\n");
}

TEST_F(UpdaterServerTest, DetailStatementBindsMasterValues) {
    Make("CREATE TABLE upd_master (id INT PRIMARY KEY)", "DROP TABLE IF EXISTS upd_master");
    Make("CREATE TABLE upd_detail (id INT, mid INT, note VARCHAR(20), PRIMARY KEY (id, mid))",
         "DROP TABLE IF EXISTS upd_detail");
    Exec("INSERT INTO upd_master VALUES (2), (3)");
    Exec("INSERT INTO upd_detail VALUES (1, 2, 'x'), (1, 3, 'y')");
    // Opens on id 2, the first row in order, and stays there; that is the value the detail is
    // linked by and :MAS_id takes.
    auto master = Open("SELECT id FROM upd_master ORDER BY id");
    // Declared after the master and before the detail, so that destruction runs backwards: the
    // detail goes first, then the source, then the master it points to.
    std::unique_ptr<platform::TDataSource> source(platform::Create<platform::TDataSource>(nullptr));
    source->SetDataSet(master.get());
    auto detail = NewUpdaterDataSet(*c, u"SELECT id, mid, note FROM upd_detail");
    detail->SetMasterSource(source.get());
    detail->SetMasterFields(u"id");
    detail->SetDetailFields(u"mid");
    // Both detail rows have id 1, so :OLD_id alone would reach both. :MAS_id takes the master's
    // id, 2, and narrows the update to the row with mid 2; the other keeps 'y'.
    detail->GetUpdateSQL(stUpdate)->SetText(
        u"UPDATE upd_detail SET note = :note WHERE id = :OLD_id AND mid = :MAS_id");
    detail->Open();
    detail->Edit();
    detail->FieldByName(u"note")->SetAsString(u"changed");
    detail->Post();
    EXPECT_EQ(Rows("SELECT mid, note FROM upd_detail ORDER BY mid"), "2\tchanged\n3\ty\n");
}

TEST_F(UpdaterServerTest, ParameterWithoutFieldIsRefusedBeforeAnythingRuns) {
    Make("CREATE TABLE upd_nofield (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS upd_nofield");
    Exec("INSERT INTO upd_nofield VALUES (1, 'one')");
    auto ds = Open("SELECT id, name FROM upd_nofield");
    ds->GetUpdateSQL(stUpdate)->SetText(
        u"UPDATE upd_nofield SET name = :nosuch WHERE id = :OLD_id");
    ds->Edit();
    ds->FieldByName(u"name")->SetAsString(u"uno");
    // The parameter matches no field and no prefix rule, and the error comes while values are
    // being bound. The UPDATE is not sent, so the edit stays open and the server keeps 'one'.
    EXPECT_EQ(RaisedMessage([&] { ds->Post(); }),
              u"Not found field corresponding parameter nosuch");
    EXPECT_EQ(ds->GetState(), platform::dsEdit);
    EXPECT_EQ(Rows("SELECT name FROM upd_nofield"), "one\n");
}

TEST_F(UpdaterServerTest, RefreshConditionAndLockClauseCompleteTheDataSetSelect) {
    Make("CREATE TABLE upd_refresh (id INT PRIMARY KEY, name VARCHAR(20), note TEXT)",
         "DROP TABLE IF EXISTS upd_refresh");
    Exec("INSERT INTO upd_refresh VALUES (1, 'one', 'first note'), (2, 'two', NULL)");
    auto ds = Open("SELECT id, name, note FROM upd_refresh");
    // Just a condition, with stray blanks and a lower-case keyword: the updater sets it behind the
    // dataset's own SELECT and writes the keyword as WHERE.
    ds->GetUpdateSQL(stRefresh)->SetText(u"  where id = :id ");
    ds->GetUpdateSQL(stLock)->SetText(u"FOR UPDATE");
    TDADataSetUpdater* updater = ds->Updater();
    const String refresh = updater->GetUpdateStatement(stRefresh);
    EXPECT_EQ(platform::Trim(refresh), u"SELECT id, name, note FROM upd_refresh\r\nWHERE id = :id");
    // The lock statement is the refresh statement with the clause on a line of its own, so a
    // change to the refresh condition changes the lock as well.
    EXPECT_EQ(updater->GetUpdateStatement(stLock), refresh + u"\r\nFOR UPDATE");

    struct Case {
        const char* name;
        TStatementTypes kinds;
    };
    const Case cases[] = {
        {"refresh", StatementTypeBit(stRefresh)},
        {"lock with refresh", StatementTypeBit(stLock) | StatementTypeBit(stRefresh)},
    };
    // A lock that refreshes is one taken when editing starts with a refresh: its row is not
    // compared with the record but replaces it.
    ds->SetRefreshOptions(RefreshOptionBit(roBeforeEdit));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string name = k.name;
        // Each pass writes its own name, so a value left from the pass before cannot satisfy the
        // checks. The note is the name 300 times over, 2100 characters for "refresh" and 5100 for
        // "lock with refresh", so a long text must arrive whole too.
        Exec("UPDATE upd_refresh SET name = '" + name + "', note = REPEAT('" + name +
             "', 300) WHERE id = 1");
        ds->First();
        EXPECT_TRUE(updater->PerformSQL(String(), k.kinds));
        EXPECT_EQ(ds->GetRowsAffected(), 1);
        // The record store holds the refreshed row: it survives a scroll.
        ds->Next();
        ds->First();
        EXPECT_EQ(Utf16ToUtf8(ds->FieldByName(u"name")->GetAsString()), name);
        std::string note;
        for (int i = 0; i < 300; ++i) note += name;
        EXPECT_EQ(Utf16ToUtf8(ds->FieldByName(u"note")->GetAsString()), note);
    }
}

TEST_F(UpdaterServerTest, AppendHandsTheServersInsertIdToTheDataSet) {
    // Starting at 41 makes the expected id distinct from a row count or a default of 1. The id
    // field is left unset below, so the number has to come from the server.
    Make(
        "CREATE TABLE upd_auto (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20)) "
        "AUTO_INCREMENT = 41",
        "DROP TABLE IF EXISTS upd_auto");
    auto ds = Open("SELECT id, name FROM upd_auto");
    ds->Append();
    ds->FieldByName(u"name")->SetAsString(u"first");
    ds->Post();
    EXPECT_EQ(ds->GetLastInsertId(), 41);
    EXPECT_EQ(Rows("SELECT id, name FROM upd_auto"), "41\tfirst\n");
}

TEST_F(UpdaterServerTest, BeforeUpdateExecuteMustTypeTheParametersNoFieldFeeds) {
    struct Case {
        const char* name;
        // Whether the handler gives :extra a value. SetAsInteger sets the type along with it, and
        // the type is what the check after the handler asks for.
        bool setsExtra;
        const char16_t* message;
        const char* rows;
    };
    const Case cases[] = {
        {"handler sets the value", true, u"(no error)", "1\tuno\t5\n"},
        {"handler leaves it", false, u"Unknown data type of parameter extra", "1\tone\t0\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Make("CREATE TABLE upd_event (id INT PRIMARY KEY, name VARCHAR(20), n INT)",
             "DROP TABLE IF EXISTS upd_event");
        Exec("INSERT INTO upd_event VALUES (1, 'one', 0)");
        auto ds = Open("SELECT id, name FROM upd_event");
        // The select leaves out n and no field is called extra, so nothing in the record feeds
        // that parameter. With a handler assigned it is not refused as a missing field: the
        // handler gets its turn first, and the error comes if the type is still unknown
        // afterwards.
        ds->GetUpdateSQL(stUpdate)->SetText(
            u"UPDATE upd_event SET name = :name, n = :extra WHERE id = :OLD_id");
        TStatementTypes seenBefore = 0;
        TStatementTypes seenAfter = 0;
        ds->BeforeUpdateExecute = [&](platform::TDataSet*, TStatementTypes types,
                                      TDAParams* params) {
            seenBefore = types;
            if (k.setsExtra) params->ParamByName(u"extra")->SetAsInteger(5);
        };
        ds->AfterUpdateExecute = [&](platform::TDataSet*, TStatementTypes types, TDAParams*) {
            seenAfter = types;
        };
        ds->Edit();
        ds->FieldByName(u"name")->SetAsString(u"uno");
        EXPECT_EQ(RaisedMessage([&] { ds->Post(); }), k.message);
        EXPECT_EQ(seenBefore, StatementTypeBit(stUpdate));
        // The before event has fired in both cases, but the after event follows only a statement
        // that ran. In the failing case seenAfter keeps its 0 and the row its old values.
        EXPECT_EQ(seenAfter, k.setsExtra ? StatementTypeBit(stUpdate) : 0u);
        EXPECT_EQ(Rows("SELECT id, name, n FROM upd_event"), k.rows);
    }
}

// ---------------------------------------------------------------------------------------
// Tracing

// Notes every statement notification: who, caption, before or after, text.
class RecordingMonitor : public TCustomDASQLMonitorClass {
public:
    bool HasMonitor() const override { return true; }
    // Prepares are noted in the same list under a caption of their own, so an unexpected one shows
    // up as an extra call in a test that counts the calls.
    void SQLPrepare(platform::TObject* obj, const String& sql, TDAParams*, int&,
                    bool before) const override {
        Note(obj, u"(prepare)", sql, before);
    }
    void SQLExecute(platform::TObject* obj, const String& sql, TDAParams*, const String& caption,
                    int&, bool before) const override {
        Note(obj, caption, sql, before);
    }

    struct Call {
        // Kept to compare identity with the dataset under test; the monitor neither owns the
        // object nor calls it.
        platform::TObject* obj;
        std::string caption;
        std::string sql;
        bool before;
    };
    // Mutable because the notification methods are const and still have to record.
    mutable std::vector<Call> calls;

private:
    void Note(platform::TObject* obj, const String& caption, const String& sql, bool before) const {
        calls.push_back({obj, Utf16ToUtf8(caption), Utf16ToUtf8(sql), before});
    }
};

class MonitoredConnection : public TMyConnection {
    PLATFORM_CLASS(MonitoredConnection, TMyConnection)

    MonitoredConnection() : TMyConnection(nullptr) {}
    // Hands out a reference to the member, so the monitor lives as long as the connection and sees
    // the statements of this connection alone.
    const TCustomDASQLMonitorClass& SQLMonitorClass() const override { return monitor; }
    RecordingMonitor monitor;
};

TEST_F(UpdaterServerTest, MonitorSeesEachStatementOnceUnderTheKindsCaption) {
    Make("CREATE TABLE upd_traced (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS upd_traced");
    Exec("INSERT INTO upd_traced VALUES (1, 'one')");
    // Declared before the dataset that uses it, so the dataset is destroyed first and the
    // connection with its monitor last.
    std::unique_ptr<MonitoredConnection> traced(platform::Create<MonitoredConnection>());
    traced->SetServer(c->GetServer());
    traced->SetUsername(c->GetUsername());
    traced->SetPassword(c->GetPassword());
    traced->SetPort(c->GetPort());
    traced->SetDatabase(c->GetDatabase());
    traced->SetLoginPrompt(false);
    traced->Connect();
    auto ds = NewUpdaterDataSet(*traced, u"SELECT id, name FROM upd_traced");
    ds->GetUpdateSQL(stRefresh)->SetText(u"WHERE id = :id");
    ds->GetUpdateSQL(stLock)->SetText(u"FOR UPDATE");
    // Makes the lock combined with a refresh copy the row into the record instead of comparing it,
    // and makes Edit refresh too, which is why the first case clears the calls after Edit.
    ds->SetRefreshOptions(RefreshOptionBit(roBeforeEdit));
    ds->Open();

    struct Case {
        const char* caption;
        std::function<void()> action;
        // Only the beginning is compared, because the rest of the UPDATE and SELECT texts is put
        // together by the updater.
        const char* sqlStart;
    };
    const Case cases[] = {
        {"Update",
         [&] {
             ds->Edit();
             // Edit refreshed the record first (roBeforeEdit): only the post counts here.
             traced->monitor.calls.clear();
             ds->FieldByName(u"name")->SetAsString(u"uno");
             ds->Post();
         },
         "UPDATE"},
        {"Lock,Refresh",
         [&] {
             // Two kinds in one call go out as a single statement, so one pair of notifications is
             // expected, with both kinds in its caption.
             ds->Updater()->PerformSQL(String(),
                                       StatementTypeBit(stLock) | StatementTypeBit(stRefresh));
         },
         "SELECT"},
        {"Default values",
         [&] {
             // No statement kind is involved here: the caption is the caller's first argument and
             // the SQL is passed as it stands. The value of its one column comes back, 6 * 7 = 42.
             EXPECT_EQ(ds->Updater()->SelectDbValue(u"Default values", u"SELECT 6 * 7").AsInteger(),
                       42);
         },
         "SELECT 6 * 7"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.caption);
        // Drops what Open and the earlier cases recorded, so the count below covers one action.
        traced->monitor.calls.clear();
        k.action();
        // The update query runs untraced: the dataset reports the statement itself.
        ASSERT_EQ(traced->monitor.calls.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const RecordingMonitor::Call& call = traced->monitor.calls[i];
            EXPECT_EQ(call.obj, ds.get());
            EXPECT_EQ(call.caption, k.caption);
            EXPECT_EQ(call.before, i == 0);
            // A search backwards from position 0 can match only at the very start, so this tests
            // for a prefix.
            EXPECT_EQ(call.sql.rfind(k.sqlStart, 0), 0u) << call.sql;
        }
    }
}

// The record count a query asks the server for while it fetches on demand shows in the monitor
// as the dataset's statement under its own caption, before and after.
TEST_F(UpdaterServerTest, MonitorSeesTheRecordCountStatement) {
    Make("CREATE TABLE upd_counted (id INT PRIMARY KEY)", "DROP TABLE IF EXISTS upd_counted");
    Exec("INSERT INTO upd_counted VALUES (1), (2), (3), (4), (5)");
    std::unique_ptr<MonitoredConnection> traced(platform::Create<MonitoredConnection>());
    traced->SetServer(c->GetServer());
    traced->SetUsername(c->GetUsername());
    traced->SetPassword(c->GetPassword());
    traced->SetPort(c->GetPort());
    traced->SetDatabase(c->GetDatabase());
    traced->SetLoginPrompt(false);
    std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
    query->SetConnection(traced.get());
    query->GetSQL().SetText(u"SELECT id FROM upd_counted");
    // Two of the five rows are fetched at a time and fetching all is off, so counting the rows at
    // hand would give 2. The 5 expected below has to come from the server, which QueryRecCount
    // asks for. These settings must precede Open.
    query->SetFetchRows(2);
    query->SetFetchAll(false);
    query->GetOptions().SetQueryRecCount(true);
    query->Open();
    EXPECT_EQ(query->GetRecordCount(), 5);

    std::vector<RecordingMonitor::Call> counts;
    // The monitor has also seen the query's own SELECT, so the calls are filtered by caption
    // before the pair is counted.
    for (const RecordingMonitor::Call& call : traced->monitor.calls)
        if (call.caption == "Get RecCount") counts.push_back(call);
    ASSERT_EQ(counts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(counts[i].obj, query.get());
        EXPECT_EQ(counts[i].before, i == 0);
        EXPECT_NE(counts[i].sql.find("COUNT"), std::string::npos) << counts[i].sql;
    }
}

}  // namespace
}  // namespace dal::test
