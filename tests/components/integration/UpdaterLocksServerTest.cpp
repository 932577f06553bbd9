// Record locks, record refresh, quick refresh and batched cached updates of the dataset
// updater against the test server. A second connection changes and locks rows behind the
// dataset; every test works on tables of its own (test processes run in parallel).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../UpdaterTestService.h"
#include "ServerObjects.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessUpdater.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::String;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// The message of what the action raised, or "(no error)".
String Outcome(const std::function<void()>& action) {
    // Only platform::Exception is turned into text. Anything else thrown passes through to the
    // test framework and fails the test, so it can't be mistaken for an expected message.
    try {
        action();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return u"(no error)";
}

// The server's error number of a statement on the driver connection; 0 when it ran. Every
// result is consumed.
unsigned ErrorOf(TMySQLConnection& connection, const std::string& sql) {
    TMySQLAPI& api = *connection.GetMySQLAPI();
    PMYSQL handle = connection.GetMySQL();
    // The text goes out with its length, so it needs no terminator. The error number is read
    // straight after the failure, because the next call on the handle would replace it.
    if (api.mysql_real_query(handle, sql.data(), uint32_t(sql.size())) != 0)
        return api.mysql_errno(handle);
    // The protocol refuses a new statement while results of the last one are unread, so the loop
    // goes on as long as mysql_next_result answers 0, which means that another result follows.
    do {
        // Null here means the statement produced no rows, as with an UPDATE. mysql_use_result does
        // not buffer, so the rows have to be fetched to the end before the result is freed.
        if (PMYSQL_RES result = api.mysql_use_result(handle)) {
            while (api.mysql_fetch_row(result) != nullptr) {
            }
            api.mysql_free_result(result);
        }
    } while (api.mysql_next_result(handle) == 0);
    return 0;
}

// A monitor class that writes down the caption and text of every statement the updater
// sends, before it runs.
class StatementLog : public TCustomDASQLMonitorClass {
public:
    struct Entry {
        std::string caption;
        std::string sql;
    };
    // Mutable because SQLExecute is const in the interface and still has to append. The tests
    // clear the list directly when they want to see only what follows.
    mutable std::vector<Entry> entries;

    bool HasMonitor() const override { return true; }
    void SQLExecute(platform::TObject* /*obj*/, const String& sql, TDAParams* /*params*/,
                    const String& caption, int& /*messageID*/, bool before) const override {
        // Taking only the call made before the run keeps one entry per statement, and a statement
        // the server then refuses is in the log too.
        if (before) entries.push_back({Utf16ToUtf8(caption), Utf16ToUtf8(sql)});
    }
    // The caption must match as a whole: an entry captioned "Lock,Refresh" is not found by asking
    // for "Lock". The entries come back as copies in the order they were sent.
    std::vector<Entry> WithCaption(const std::string& caption) const {
        std::vector<Entry> found;
        for (const Entry& entry : entries)
            if (entry.caption == caption) found.push_back(entry);
        return found;
    }
};

// A connection that hands out its own log as the monitor. Statements that the tests send through
// admin don't pass through it, so the entries show only what went out on this connection.
class LoggedConnection : public TMyConnection {
    PLATFORM_CLASS(LoggedConnection, TMyConnection)

    LoggedConnection() = default;
    StatementLog log;

protected:
    const TCustomDASQLMonitorClass& SQLMonitorClass() const override { return log; }
};

// The search goes on one character after each hit, so overlapping hits count as well: "aa" is
// found twice in "aaa". Case matters, which the batch test relies on when it counts SQL keywords.
size_t Occurrences(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

// Fixture with two sides: lc carries the datasets under test and logs their statements, while
// admin plays the other user who changes rows, probes locks and reads back what was committed.
class UpdaterLocksServer : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        // Without a server lc stays null, which is why TearDown tests it before use.
        if (!server) return;
        lc = NewServerConnection<LoggedConnection>(*server);
        lc->Connect();
    }
    void TearDown() override {
        // Disconnecting comes before the base TearDown. A transaction left open by a failed test
        // would still hold locks on its tables, and dropping them would have to wait for it.
        if (lc && lc->GetConnected()) lc->Disconnect();
        ServerObjectsTest::TearDown();
    }

    // A table of the test's own (by default an integer key and a text column), dropped at its
    // end.
    void MakeTable(const std::string& name,
                   const std::string& columns = "id INT PRIMARY KEY, v VARCHAR(20)") {
        // The engine is named because the tests need row locks, transactions and savepoints, which
        // InnoDB provides whatever default engine the server is set to.
        Make("CREATE TABLE " + name + " (" + columns + ") ENGINE=InnoDB",
             "DROP TABLE IF EXISTS " + name);
    }

    std::unique_ptr<UpdaterTestDataSet> Open(
        const std::string& sql, const std::function<void(UpdaterTestDataSet&)>& setUp = {}) {
        // The settings are applied before the dataset opens, so lock mode, cached updates and
        // filters already hold for the first record. The caller owns the dataset and lets it go at
        // the end of its scope, while lc is still connected.
        auto dataSet = NewUpdaterDataSet(*lc, Utf8ToUtf16(sql));
        if (setUp) setUp(*dataSet);
        dataSet->Open();
        return dataSet;
    }

    // Read on the second connection, so a value that lc has written but not yet committed does not
    // show. A match therefore also proves the commit.
    std::string ServerValue(const std::string& sql) { return driver_test::QueryValue(*admin, sql); }
    // The second connection's error when it locks the row without waiting; 0 when it got it.
    unsigned LockElsewhere(const std::string& table, int id) {
        // NOWAIT makes a held row answer at once instead of blocking the test. The probe opens no
        // transaction of its own, so under autocommit a lock it does get ends with the statement
        // and does not disturb the next step.
        return ErrorOf(*admin, "SELECT * FROM " + table + " WHERE id = " + std::to_string(id) +
                                   " FOR UPDATE NOWAIT");
    }

    std::unique_ptr<LoggedConnection> lc;
};

// MariaDB's answer to a NOWAIT lock of a row another transaction holds.
constexpr unsigned LockWaitTimeout = 1205;

}  // namespace

// ---------------------------------------------------------------------------------------
// Locks

TEST_F(UpdaterLocksServer, OptimisticLockRefusesAnUpdateOfARowChangedElsewhereBeforeSendingIt) {
    MakeTable("ul_optimistic");
    Exec("INSERT INTO ul_optimistic VALUES (1, 'a'), (2, 'b')");
    auto ds = Open("SELECT id, v FROM ul_optimistic ORDER BY id",
                   [](UpdaterTestDataSet& d) { d.SetLockMode(lmOptimistic); });
    // The change comes after the dataset has read its rows: the record still holds 'b' while the
    // server has 'other', and this difference is what the lock must discover.
    Exec("UPDATE ul_optimistic SET v = 'other' WHERE id = 2");
    lc->log.entries.clear();

    // After Last the dataset is at its end, on a record that is there to lock.
    ds->Last();
    ds->Edit();
    ds->FieldByName(u"v")->SetAsString(u"mine");
    EXPECT_EQ(Outcome([&] { ds->Post(); }), u"Record was changed by another user");
    // The refused post leaves the record in edit state with the user's value, so the edit can be
    // cancelled or tried again.
    EXPECT_EQ(ds->GetState(), platform::dsEdit);
    // One Lock and no Update show that the refusal came from comparing the locked row, not from an
    // UPDATE that matched nothing.
    EXPECT_EQ(lc->log.WithCaption("Lock").size(), 1u);
    EXPECT_TRUE(lc->log.WithCaption("Update").empty());
    EXPECT_EQ(ServerValue("SELECT v FROM ul_optimistic WHERE id = 2"), "other");
    // The failed lock gave its transaction back.
    EXPECT_FALSE(lc->GetInTransaction());
    EXPECT_EQ(LockElsewhere("ul_optimistic", 2), 0u);

    // A row nobody changed passes its lock and is written.
    ds->Cancel();
    ds->First();
    ds->Edit();
    ds->FieldByName(u"v")->SetAsString(u"mine");
    ds->Post();
    EXPECT_EQ(ServerValue("SELECT v FROM ul_optimistic WHERE id = 1"), "mine");
    EXPECT_FALSE(lc->GetInTransaction());
    EXPECT_EQ(LockElsewhere("ul_optimistic", 1), 0u);
}

// Under cmRefresh the optimistic lock taken as the edit is posted brings the server's row into
// the record: the user's own changes must still be what the post writes, beside what another
// user changed meanwhile in the other columns.
TEST_F(UpdaterLocksServer, OptimisticLockUnderCmRefreshWritesTheEditBesideOthersChanges) {
    struct Case {
        const char* what;
        bool changedElsewhere;
        const char* row;  // the server's row after the post
    };
    const Case cases[] = {
        {"row as read", false, "1\tmine\t10"},
        {"other column changed elsewhere", true, "1\tmine\t11"},
    };
    MakeTable("ul_optimistic_refresh", "id INT PRIMARY KEY, v VARCHAR(20), n INT");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // The rows are put back for each case, since the post of the case before has changed row
        // 1.
        Exec("DELETE FROM ul_optimistic_refresh");
        Exec("INSERT INTO ul_optimistic_refresh VALUES (1, 'a', 10), (2, 'b', 20)");
        auto ds = Open("SELECT id, v, n FROM ul_optimistic_refresh ORDER BY id",
                       [](UpdaterTestDataSet& d) {
                           d.SetLockMode(lmOptimistic);
                           d.SetCheckMode(cmRefresh);
                       });
        // Only n is changed, a column the edit below leaves alone. The record was read as (1, a,
        // 10), the server now has (1, a, 11), and the post must end in (1, mine, 11).
        if (test.changedElsewhere) Exec("UPDATE ul_optimistic_refresh SET n = 11 WHERE id = 1");
        ds->Edit();
        ds->FieldByName(u"v")->SetAsString(u"mine");
        EXPECT_EQ(Outcome([&] { ds->Post(); }), u"(no error)");
        EXPECT_EQ(Rows("SELECT * FROM ul_optimistic_refresh WHERE id = 1"),
                  std::string(test.row) + "\n");
        // The record in the dataset must agree with the server as well: v from the edit, n from
        // the row that the lock brought in.
        EXPECT_EQ(ds->FieldByName(u"v")->GetAsString(), u"mine");
        EXPECT_EQ(ds->FieldByName(u"n")->GetAsInteger(), test.changedElsewhere ? 11 : 10);
        EXPECT_FALSE(lc->GetInTransaction());
        EXPECT_EQ(LockElsewhere("ul_optimistic_refresh", 1), 0u);
    }
}

TEST_F(UpdaterLocksServer, PessimisticLockHoldsTheRowFromEditUntilCancelOrPost) {
    struct Case {
        const char* how;
        bool post;
        const char* serverValue;
    };
    const Case cases[] = {{"Cancel", false, "a"}, {"Post", true, "mine"}};
    MakeTable("ul_pessimistic");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.how);
        Exec("DELETE FROM ul_pessimistic");
        Exec("INSERT INTO ul_pessimistic VALUES (1, 'a'), (2, 'b')");
        // With ORDER BY id the dataset opens on row 1, so the Edit below locks that row without
        // any move.
        auto ds = Open("SELECT id, v FROM ul_pessimistic ORDER BY id",
                       [](UpdaterTestDataSet& d) { d.SetLockMode(lmPessimistic); });

        ds->Edit();
        // The lock must exist as soon as Edit returns, before any value is set. Row 2 stays free,
        // which shows that a single row is locked and not the table.
        EXPECT_EQ(LockElsewhere("ul_pessimistic", 1), LockWaitTimeout);
        EXPECT_EQ(LockElsewhere("ul_pessimistic", 2), 0u);
        ds->FieldByName(u"v")->SetAsString(u"mine");
        if (test.post)
            ds->Post();
        else
            ds->Cancel();
        // Both ways out of the edit must free the row and end the transaction that held it.
        // Otherwise other users would stay locked out after the edit is over.
        EXPECT_EQ(LockElsewhere("ul_pessimistic", 1), 0u);
        EXPECT_FALSE(lc->GetInTransaction());
        EXPECT_EQ(ServerValue("SELECT v FROM ul_pessimistic WHERE id = 1"), test.serverValue);
    }
}

TEST_F(UpdaterLocksServer, LockAndUnLockHoldAndFreeTheCurrentRow) {
    MakeTable("ul_explicit");
    Exec("INSERT INTO ul_explicit VALUES (1, 'a'), (2, 'b')");
    auto ds = Open("SELECT id, v FROM ul_explicit ORDER BY id");
    ds->Last();
    // No edit and no lock mode are involved here: Lock is called by hand on the current record,
    // which Last has moved to row 2.
    ds->Lock();
    EXPECT_EQ(LockElsewhere("ul_explicit", 2), LockWaitTimeout);
    EXPECT_EQ(LockElsewhere("ul_explicit", 1), 0u);
    ds->UnLock();
    EXPECT_EQ(LockElsewhere("ul_explicit", 2), 0u);
    EXPECT_FALSE(lc->GetInTransaction());

    // An empty dataset has nothing to lock and sends nothing.
    auto empty = Open("SELECT id, v FROM ul_explicit WHERE id > 2");
    lc->log.entries.clear();
    empty->Lock();
    EXPECT_TRUE(lc->log.entries.empty());
    EXPECT_FALSE(lc->GetInTransaction());
}

TEST_F(UpdaterLocksServer, LockInsideARunningTransactionUsesASavepointThatCancelRollsBackTo) {
    struct Case {
        const char* name;
        const char* savepoint;  // at most 30 characters
    };
    // The savepoint is "LOCK_" and the dataset's name, cut to 30 characters. "LOCK_People" has 11
    // and stays whole. "MembersOfTheRacingClubTable" has 27, which with the prefix makes 32, so
    // its last two letters fall away.
    const Case cases[] = {
        {"People", "LOCK_People"},
        {"MembersOfTheRacingClubTable", "LOCK_MembersOfTheRacingClubTab"},
    };
    MakeTable("ul_savepoint");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Exec("DELETE FROM ul_savepoint");
        Exec("INSERT INTO ul_savepoint VALUES (1, 'a')");
        auto ds = Open("SELECT id, v FROM ul_savepoint", [&](UpdaterTestDataSet& d) {
            // The dataset needs a name here because the savepoint's name is made from it.
            d.SetName(Utf8ToUtf16(test.name));
            d.SetLockMode(lmPessimistic);
        });
        // The transaction is already running when Edit locks, so the lock may not end it later.
        // Row 2 goes in before the savepoint and must survive Cancel; row 3 goes in after it and
        // must vanish.
        lc->StartTransaction();
        lc->ExecSQL(u"INSERT INTO ul_savepoint VALUES (2, 'in the transaction')");

        ds->Edit();
        EXPECT_EQ(LockElsewhere("ul_savepoint", 1), LockWaitTimeout);
        lc->ExecSQL(u"INSERT INTO ul_savepoint VALUES (3, 'after the lock')");
        ds->Cancel();

        // Cancel went back to the savepoint: the transaction runs on, without what followed
        // the lock.
        EXPECT_TRUE(lc->GetInTransaction());
        // Read at once, on the session of the transaction.
        auto count = Open("SELECT COUNT(*) FROM ul_savepoint",
                          [](UpdaterTestDataSet& d) { d.SetFetchAll(true); });
        // Rows 1 and 2 are left. Row 2 is not committed yet, so only a query on lc can count it.
        EXPECT_EQ(count->GetFields()->Fields(0)->GetAsInteger(), 2);
        // The server knows the savepoint by exactly that name.
        EXPECT_EQ(
            Outcome([&] { lc->ExecSQL(u"ROLLBACK TO SAVEPOINT " + Utf8ToUtf16(test.savepoint)); }),
            u"(no error)");
        // The row is probed from outside only after the commit, because InnoDB can keep row locks
        // when it rolls back to a savepoint. The commit also makes row 2 visible to admin.
        lc->Commit();
        EXPECT_EQ(ServerValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM ul_savepoint"), "1,2");
        EXPECT_EQ(LockElsewhere("ul_savepoint", 1), 0u);
    }
}

TEST_F(UpdaterLocksServer, LockRowIsComparedUnderCmExceptionAndCopiedUnderCmRefresh) {
    struct Case {
        const char* what;
        TCheckMode mode;
        bool changedElsewhere;
        const char16_t* error;
        const char16_t* shown;  // the dataset's value after Edit
    };
    // With the server at 'other' and the record at 'a', cmException raises and leaves 'a' in the
    // record, while cmRefresh takes over 'other' and lets the edit begin.
    const Case cases[] = {
        {"unchanged row, cmException", cmException, false, u"(no error)", u"a"},
        {"changed row, cmException", cmException, true, u"Record was changed by another user",
         u"a"},
        {"changed row, cmRefresh", cmRefresh, true, u"(no error)", u"other"},
    };
    MakeTable("ul_checkmode");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Exec("DELETE FROM ul_checkmode");
        Exec("INSERT INTO ul_checkmode VALUES (1, 'a')");
        auto ds = Open("SELECT id, v FROM ul_checkmode", [&](UpdaterTestDataSet& d) {
            d.SetLockMode(lmPessimistic);
            d.SetCheckMode(test.mode);
        });
        if (test.changedElsewhere) Exec("UPDATE ul_checkmode SET v = 'other' WHERE id = 1");

        EXPECT_EQ(Outcome([&] { ds->Edit(); }), test.error);
        EXPECT_EQ(ds->FieldByName(u"v")->GetAsString(), test.shown);
        // An Edit that raised has not put the dataset into edit state, so there is only something
        // to cancel in the cases that passed.
        if (ds->GetState() == platform::dsEdit) ds->Cancel();
        // Checked for the refused edit too: a lock whose comparison fails must give back its
        // transaction just like one that is cancelled.
        EXPECT_FALSE(lc->GetInTransaction());
        EXPECT_EQ(LockElsewhere("ul_checkmode", 1), 0u);
    }
}

TEST_F(UpdaterLocksServer, PessimisticLockUnderCachedUpdatesHoldsTheRowUntilTheCacheIsCleanAgain) {
    struct Case {
        const char* how;
        // The way to end the cached change is a member pointer, so the three calls share one body.
        // Only ApplyUpdates sends the change; the other two drop it and leave 'a' on the server.
        void (TMemDataSet::*end)();
        const char* serverValue;
    };
    const Case cases[] = {{"ApplyUpdates", &TMemDataSet::ApplyUpdates, "mine"},
                          {"CancelUpdates", &TMemDataSet::CancelUpdates, "a"},
                          {"RevertRecord", &TMemDataSet::RevertRecord, "a"}};
    MakeTable("ul_cachedlock");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.how);
        Exec("DELETE FROM ul_cachedlock");
        Exec("INSERT INTO ul_cachedlock VALUES (1, 'a'), (2, 'b')");
        auto ds = Open("SELECT id, v FROM ul_cachedlock ORDER BY id", [](UpdaterTestDataSet& d) {
            d.SetLockMode(lmPessimistic);
            d.SetCachedUpdates(true);
        });

        ds->Edit();
        ds->FieldByName(u"v")->SetAsString(u"mine");
        // Under cached updates this Post only goes to the cache. The lock must outlast it, since
        // the row is written later and must not change until then.
        ds->Post();
        EXPECT_EQ(LockElsewhere("ul_cachedlock", 1), LockWaitTimeout);
        EXPECT_EQ(LockElsewhere("ul_cachedlock", 2), 0u);
        (ds.get()->*test.end)();

        EXPECT_EQ(LockElsewhere("ul_cachedlock", 1), 0u);
        EXPECT_FALSE(lc->GetInTransaction());
        EXPECT_EQ(ServerValue("SELECT v FROM ul_cachedlock WHERE id = 1"), test.serverValue);
        // No transaction may stay fixed to the updater once the lock is gone, or later statements
        // would still be tied to it.
        EXPECT_EQ(ds->Updater()->GetFixedTransaction(), nullptr);
    }
}

TEST_F(UpdaterLocksServer, DeleteLocksTheRowFirstAndKeepsARowChangedElsewhere) {
    struct Case {
        const char* what;
        TLockMode mode;
        bool changedElsewhere;
        const char16_t* outcome;
        const char* remaining;  // rows on the server afterwards
    };
    const Case cases[] = {
        {"pessimistic, unchanged row", lmPessimistic, false, u"(no error)", "1"},
        {"pessimistic, changed row", lmPessimistic, true, u"Record was changed by another user",
         "2"},
        {"optimistic, changed row", lmOptimistic, true, u"Record was changed by another user", "2"},
    };
    MakeTable("ul_delete");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Exec("DELETE FROM ul_delete");
        Exec("INSERT INTO ul_delete VALUES (1, 'a'), (2, 'b')");
        auto ds = Open("SELECT id, v FROM ul_delete ORDER BY id",
                       [&](UpdaterTestDataSet& d) { d.SetLockMode(test.mode); });
        if (test.changedElsewhere) Exec("UPDATE ul_delete SET v = 'other' WHERE id = 1");

        // Delete passes through no edit state, so in both lock modes the row has to be locked and
        // compared within this one call.
        EXPECT_EQ(Outcome([&] { ds->Delete(); }), test.outcome);
        EXPECT_EQ(ServerValue("SELECT COUNT(*) FROM ul_delete"), test.remaining);
        // The dataset must agree with the server: a refused delete keeps the record and both
        // counts are 2, a successful one leaves 1 on both sides.
        EXPECT_EQ(ds->GetRecordCount(), std::stoi(test.remaining));
        EXPECT_FALSE(lc->GetInTransaction());
        // In the first case row 1 no longer exists and the probe simply finds nothing. Had the
        // delete been left uncommitted, the probe would run into its lock.
        EXPECT_EQ(LockElsewhere("ul_delete", 1), 0u);
    }
}

TEST_F(UpdaterLocksServer, RefreshBeforeEditRidesOnThePessimisticLockUnlessARefreshTextIsGiven) {
    struct Case {
        const char* what;
        TLockMode mode;
        const char* sqlRefresh;
        std::vector<std::string> captions;  // of the statements Edit sends
        bool locked;
    };
    // Without a refresh text, one statement locks the row and reads it, hence the joined caption.
    // A text of the user's own can't carry the lock, so two statements go out, the refresh first.
    const Case cases[] = {
        {"no lock", lmNone, "", {"Refresh"}, false},
        {"pessimistic lock", lmPessimistic, "", {"Lock,Refresh"}, true},
        {"pessimistic lock, own refresh text",
         lmPessimistic,
         "WHERE id = :id",
         {"Refresh", "Lock"},
         true},
    };
    MakeTable("ul_beforeedit");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Exec("DELETE FROM ul_beforeedit");
        Exec("INSERT INTO ul_beforeedit VALUES (1, 'a')");
        auto ds = Open("SELECT id, v FROM ul_beforeedit", [&](UpdaterTestDataSet& d) {
            d.SetLockMode(test.mode);
            d.SetRefreshOptions(RefreshOptionBit(roBeforeEdit));
            // The text is only a condition; the statement around it is left to the dataset, and
            // :id takes the value of the current record.
            d.GetUpdateSQL(stRefresh)->SetText(Utf8ToUtf16(test.sqlRefresh));
        });
        Exec("UPDATE ul_beforeedit SET v = 'other' WHERE id = 1");
        // The statement that opened the dataset is logged too, so the log is emptied to leave just
        // what Edit sends.
        lc->log.entries.clear();

        ds->Edit();
        std::vector<std::string> captions;
        for (const StatementLog::Entry& entry : lc->log.entries) captions.push_back(entry.caption);
        // The whole list is compared, so an additional statement or another order fails the test
        // as well.
        EXPECT_EQ(captions, test.captions);
        EXPECT_EQ(ds->FieldByName(u"v")->GetAsString(), u"other");
        EXPECT_EQ(LockElsewhere("ul_beforeedit", 1), test.locked ? LockWaitTimeout : 0u);
        ds->Cancel();
        EXPECT_EQ(LockElsewhere("ul_beforeedit", 1), 0u);
    }
}

TEST_F(UpdaterLocksServer, RefreshAfterUpdateShowsWhatTheServerMadeOfThePostedRow) {
    struct Case {
        const char* what;
        TRefreshOptions options;
        const char16_t* shown;
    };
    // Column w is computed by the server from v, so the client can't know its new value. After
    // posting 'mine' the server has 'MINE'; without a refresh the record still shows the 'A' it
    // read when it was opened.
    const Case cases[] = {
        {"roAfterUpdate", RefreshOptionBit(roAfterUpdate), u"MINE"},
        {"no refresh", 0, u"A"},
    };
    MakeTable("ul_afterupdate",
              "id INT PRIMARY KEY, v VARCHAR(20), w VARCHAR(20) AS (UPPER(v)) VIRTUAL");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Exec("DELETE FROM ul_afterupdate");
        Exec("INSERT INTO ul_afterupdate (id, v) VALUES (1, 'a')");
        auto ds = Open("SELECT id, v, w FROM ul_afterupdate",
                       [&](UpdaterTestDataSet& d) { d.SetRefreshOptions(test.options); });
        ds->Edit();
        ds->FieldByName(u"v")->SetAsString(u"mine");
        ds->Post();
        EXPECT_EQ(ServerValue("SELECT w FROM ul_afterupdate"), "MINE");
        EXPECT_EQ(ds->FieldByName(u"w")->GetAsString(), test.shown);
    }
}

// ---------------------------------------------------------------------------------------
// Record refresh

TEST_F(UpdaterLocksServer, RefreshRecordCopiesTheRowAndRemovesADeletedOneOnlyWhenAsked) {
    struct Case {
        const char* what;
        const char* change;  // made elsewhere
        bool strict;
        bool removeOnRefresh;
        const char16_t* outcome;
        int recordCount;
        const char16_t* shown;  // the current record's value afterwards
    };
    // The last two settings meet in the final case: with StrictUpdate on, a row that is not found
    // raises, and RemoveOnRefresh no longer gets to remove the record. Removal therefore needs
    // StrictUpdate off.
    const Case cases[] = {
        {"changed row", "UPDATE ul_refresh SET v = 'other' WHERE id = 1", true, true, u"(no error)",
         2, u"other"},
        {"deleted row, RemoveOnRefresh", "DELETE FROM ul_refresh WHERE id = 1", false, true,
         u"(no error)", 1, u"b"},
        {"deleted row, kept", "DELETE FROM ul_refresh WHERE id = 1", false, false, u"(no error)", 2,
         u"a"},
        {"deleted row, StrictUpdate", "DELETE FROM ul_refresh WHERE id = 1", true, true,
         u"Refresh failed. Found 0 records", 2, u"a"},
    };
    MakeTable("ul_refresh");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Exec("DELETE FROM ul_refresh");
        Exec("INSERT INTO ul_refresh VALUES (1, 'a'), (2, 'b')");
        auto ds = Open("SELECT id, v FROM ul_refresh ORDER BY id", [&](UpdaterTestDataSet& d) {
            d.GetOptions()->SetStrictUpdate(test.strict);
            d.GetOptions()->SetRemoveOnRefresh(test.removeOnRefresh);
        });
        Exec(test.change);

        EXPECT_EQ(Outcome([&] { ds->RefreshRecord(); }), test.outcome);
        EXPECT_EQ(ds->GetRecordCount(), test.recordCount);
        // After a removal the next record becomes current, so row 2's 'b' is shown. Where the
        // record is kept, it still shows the old 'a'.
        EXPECT_EQ(ds->FieldByName(u"v")->GetAsString(), test.shown);
    }
}

// ---------------------------------------------------------------------------------------
// Quick refresh

TEST_F(UpdaterLocksServer, FailingQuickRefreshRestoresItsSettingsAndGivesBackItsConnectionUse) {
    struct Case {
        const char* table;
        const char* columns;
        const char16_t* error;
    };
    const Case cases[] = {
        {"ul_quick_nokey", "id INT, v VARCHAR(20)", u"Unique key fields required"},
        {"ul_quick_nostamp", "id INT PRIMARY KEY, v VARCHAR(20)", u"Timestamp field required"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.table);
        MakeTable(test.table, test.columns);
        Exec(std::string("INSERT INTO ") + test.table + " VALUES (1, 'a'), (2, 'b')");
        auto ds = Open(std::string("SELECT id, v FROM ") + test.table, [](UpdaterTestDataSet& d) {
            // The filter hides row 1, so one record is in view. If the failing refresh left the
            // filter off, the count below would be 2.
            d.SetFilter(u"id > 1");
            d.SetFiltered(true);
        });
        // Taken after opening, so what the open dataset itself uses is already in the number, and
        // any difference later comes from the refresh.
        const int32_t uses = lc->GetConnectCount();

        // The refresh gives up because the table lacks a key or a timestamp column. The checks
        // that follow make sure that raising has not skipped the restoring of its temporary state.
        EXPECT_EQ(Outcome([&] { ds->RefreshQuick(false); }), test.error);
        EXPECT_TRUE(ds->GetOptions()->GetStrictUpdate());
        EXPECT_TRUE(ds->GetFiltered());
        EXPECT_EQ(ds->GetRecordCount(), 1);
        EXPECT_FALSE(ds->ControlsDisabled());
        EXPECT_EQ(lc->GetConnectCount(), uses);
        // Posts stay strict: an edit of a row deleted elsewhere is refused.
        Exec(std::string("DELETE FROM ") + test.table + " WHERE id = 2");
        // The current record is row 2, the only one the filter lets through and the one just
        // deleted. Its UPDATE matches no row, which strict mode turns into an error.
        ds->Edit();
        ds->FieldByName(u"v")->SetAsString(u"lost");
        EXPECT_EQ(Outcome([&] { ds->Post(); }), u"Update failed. Found 0 records");
        ds->Cancel();
    }
}

TEST_F(UpdaterLocksServer, QuickRefreshBringsInChangedAndNewRowsAndDropsDeletedOnes) {
    MakeTable("ul_quick",
              "id INT PRIMARY KEY, v VARCHAR(20), "
              "ts TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP");
    Exec("INSERT INTO ul_quick (id, v) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
    auto ds = Open("SELECT id, v, ts FROM ul_quick ORDER BY id");
    // Moves to row 2, which is changed below but not deleted, so it can still be the current
    // record after the refresh.
    ds->Next();
    // A TIMESTAMP without fractions counts whole seconds, so a change made right after the read
    // can carry the same stamp as rows already read. The refresh must bring it in all the same.
    Exec("UPDATE ul_quick SET v = 'changed' WHERE id = 2");
    Exec("INSERT INTO ul_quick (id, v) VALUES (5, 'new')");
    Exec("DELETE FROM ul_quick WHERE id IN (1, 3)");

    ds->RefreshQuick(true);
    // The record that was current stays current.
    EXPECT_EQ(ds->FieldByName(u"v")->GetAsString(), u"changed");

    std::vector<std::string> shown;
    for (ds->First(); !ds->GetEof(); ds->Next())
        shown.push_back(Utf16ToUtf8(ds->FieldByName(u"id")->GetAsString() + u":" +
                                    ds->FieldByName(u"v")->GetAsString()));
    // Of the rows 1 to 4 that were read, 1 and 3 are gone, 2 has its new value and 4 is untouched.
    // Row 5 joins at the end.
    EXPECT_EQ(shown, (std::vector<std::string>{"2:changed", "4:d", "5:new"}));
    EXPECT_EQ(ds->GetRecordCount(), 3);
    // Both deleted rows are counted.
    EXPECT_GE(ds->GetRowsAffected(), 2);
    EXPECT_TRUE(ds->GetOptions()->GetStrictUpdate());
}

// ---------------------------------------------------------------------------------------
// A provider's delta record

TEST_F(UpdaterLocksServer, DeltaRecordRunsTheStatementOfItsKindWithTheDeltasOldAndNewValues) {
    struct Case {
        const char* what;
        platform::TUpdateKind kind;
        TStatementType statementType;
        const char* sql;
        bool applied;
        std::vector<driver_test::Row> rows;
    };
    // The delta's old values are (1, a) and its new ones (10, z). Modify finds row 1 by :OLD_id
    // and turns it into (10, z); insert uses only the new values and keeps row 1; delete uses only
    // the old key, whatever the case of the prefix.
    const Case cases[] = {
        {"modify",
         platform::ukModify,
         stUpdate,
         "UPDATE ul_delta SET id = :id, v = :v WHERE id = :OLD_id",
         true,
         {{"2", "b"}, {"10", "z"}}},
        {"insert",
         platform::ukInsert,
         stInsert,
         "INSERT INTO ul_delta (id, v) VALUES (:id, :v)",
         true,
         {{"1", "a"}, {"2", "b"}, {"10", "z"}}},
        {"delete, prefix in lower case",
         platform::ukDelete,
         stDelete,
         "DELETE FROM ul_delta WHERE id = :old_id",
         true,
         {{"2", "b"}}},
        {"modify without a statement",
         platform::ukModify,
         stUpdate,
         "",
         false,
         {{"1", "a"}, {"2", "b"}}},
    };
    MakeTable("ul_delta");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Exec("DELETE FROM ul_delta");
        Exec("INSERT INTO ul_delta VALUES (1, 'a'), (2, 'b')");
        auto target = Open("SELECT id, v FROM ul_delta", [&](UpdaterTestDataSet& d) {
            d.GetUpdateSQL(test.statementType)->SetText(Utf8ToUtf16(test.sql));
        });
        auto delta = Open("SELECT id, v FROM ul_delta WHERE id = 1",
                          [](UpdaterTestDataSet& d) { d.SetLocalUpdate(true); });
        // The flags mark id as the key in the delta. The case without a statement needs them, as
        // the target has no key fields set of its own.
        delta->FieldByName(u"id")->SetProviderFlags(platform::pfInUpdate | platform::pfInKey);
        // The delta stays in edit state while it is applied, so it carries both the values it read
        // and the new ones. It is never posted; Cancel drops the edit at the end of the case.
        delta->Edit();
        delta->FieldByName(u"id")->SetAsInteger(10);
        delta->FieldByName(u"v")->SetAsString(u"z");

        // False tells the caller that the updater had no statement to run and that the record is
        // still to be written. The table must then be unchanged.
        EXPECT_EQ(target->Updater()->ApplyDeltaRecord(test.kind, delta.get()), test.applied);
        EXPECT_EQ(driver_test::QueryRows(*admin, "SELECT id, v FROM ul_delta ORDER BY id"),
                  test.rows);
        // Without a statement the dataset learns its key from the delta.
        EXPECT_EQ(target->GetKeyFields(), test.applied ? u"" : u"id");
        delta->Cancel();
    }
}

// ---------------------------------------------------------------------------------------
// Batch updates

TEST_F(UpdaterLocksServer, CachedUpdatesGoInTextsOfUpdateBatchSizeStatements) {
    struct Case {
        int batchSize;
        std::vector<size_t> statementsPerText;  // of the batch texts
        size_t singleStatements;
    };
    // The cache holds seven changes: one update, one delete and five inserts. Batches of 3 give
    // texts of 3, 3 and 1 statements, while a size of 1 makes no batch text and sends seven single
    // statements.
    const Case cases[] = {{3, {3, 3, 1}, 0}, {1, {}, 7}};
    MakeTable("ul_batch");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.batchSize);
        Exec("DELETE FROM ul_batch");
        Exec("INSERT INTO ul_batch VALUES (1, 'a'), (2, 'b')");
        auto ds = Open("SELECT id, v FROM ul_batch ORDER BY id", [&](UpdaterTestDataSet& d) {
            d.SetCachedUpdates(true);
            d.GetOptions()->SetUpdateBatchSize(test.batchSize);
        });
        ds->Edit();
        ds->FieldByName(u"v")->SetAsString(u"changed");
        ds->Post();
        // Row 1 has its cached update; the move to row 2 gives the delete a record of its own, so
        // no change replaces another in the cache.
        ds->Next();
        ds->Delete();
        for (int id = 3; id <= 7; ++id) {
            ds->Append();
            ds->FieldByName(u"id")->SetAsInteger(id);
            ds->FieldByName(u"v")->SetAsString(u"new " + platform::IntToStr(id));
            ds->Post();
        }
        // Nothing has to reach the server before ApplyUpdates. Clearing the log here leaves only
        // the statements that this call sends.
        lc->log.entries.clear();

        ds->ApplyUpdates();

        // The statements in a text are counted by their keywords. This works because the table
        // name and the values, such as "changed" and "new 3", contain none of these words in
        // capitals.
        std::vector<size_t> perText;
        for (const StatementLog::Entry& entry : lc->log.WithCaption("BatchUpdate"))
            perText.push_back(Occurrences(entry.sql, "INSERT") + Occurrences(entry.sql, "UPDATE") +
                              Occurrences(entry.sql, "DELETE"));
        EXPECT_EQ(perText, test.statementsPerText);
        EXPECT_EQ(lc->log.WithCaption("Insert").size() + lc->log.WithCaption("Update").size() +
                      lc->log.WithCaption("Delete").size(),
                  test.singleStatements);
        // Batch size must only change how the statements travel: both cases end with the same
        // rows, with row 2 deleted.
        EXPECT_EQ(driver_test::QueryRows(*admin, "SELECT id, v FROM ul_batch ORDER BY id"),
                  (std::vector<driver_test::Row>{{"1", "changed"},
                                                 {"3", "new 3"},
                                                 {"4", "new 4"},
                                                 {"5", "new 5"},
                                                 {"6", "new 6"},
                                                 {"7", "new 7"}}));
    }
}

}  // namespace dal::test
