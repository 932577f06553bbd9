// The transaction of a record lock without a server: who starts it, where a savepoint marks
// it and how it ends, for record locks and the lock of cached updates. The fake transaction
// writes down what would reach the server.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeDAConnection.h"
#include "UpdaterTestService.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessUpdater.h"

namespace dal::test {
namespace {

// Stands for an updater that cannot mark a place inside a transaction. With it a lock in a running
// transaction leaves no trace at its start and can be ended only by rolling back everything.
class NoSavepointUpdater : public TDADataSetUpdater {
    PLATFORM_CLASS(NoSavepointUpdater, TDADataSetUpdater)

    explicit NoSavepointUpdater(TDataSetService* owner) : TDADataSetUpdater(owner) {}
    bool UseSavepoints() override { return false; }
};

TEST(UpdaterLockTransaction, StartsOrMarksTheTransactionAndEndsItByRollback) {
    struct Case {
        const char* what;
        bool cachedUpdates;
        bool running;  // a transaction runs before the lock
        bool cachedLock;
        // When false, the test installs NoSavepointUpdater in place of the updater the service
        // made.
        bool savepoints;
        // The exact calls BeginLockTransaction may send, in order; end holds the same for
        // EndLockTransaction. An empty list means that nothing may be sent.
        std::vector<std::string> begin;
        // What the updater must remember between the two calls. A record lock in a running
        // transaction leaves ltsNone, while a cached-updates lock there is remembered as
        // ltsBeforeLockCachedUpdates, though both only set a savepoint.
        TLockTrStarted started;
        std::vector<std::string> end;
    };
    const Case cases[] = {
        {"record lock outside a transaction",
         false,
         false,
         false,
         true,
         {"StartTransaction"},
         ltsOnLock,
         {"Rollback"}},
        {"record lock in a running transaction",
         false,
         true,
         false,
         true,
         {"Savepoint LOCK_People"},
         ltsNone,
         {"RollbackToSavepoint LOCK_People"}},
        {"cached-updates lock outside a transaction",
         true,
         false,
         true,
         true,
         {"StartTransaction"},
         ltsOnLockCachedUpdates,
         {"Rollback"}},
        {"cached-updates lock in a running transaction",
         true,
         true,
         true,
         true,
         {"Savepoint LOCK_CU_People"},
         ltsBeforeLockCachedUpdates,
         {"RollbackToSavepoint LOCK_CU_People"}},
        {"record lock under cached updates in a running transaction",
         true,
         true,
         false,
         true,
         {"Savepoint LOCK_People"},
         ltsNone,
         {"RollbackToSavepoint LOCK_People"}},
        {"record lock in a running transaction without savepoints",
         false,
         true,
         false,
         false,
         {},
         ltsNone,
         {"Rollback"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case has its own connection and dataset, so no transaction or lock state passes
        // from one row of the table to the next.
        std::unique_ptr<RecordSetConnection> connection(platform::Create<RecordSetConnection>());
        connection->Connect();
        auto ds = NewUpdaterDataSet(*connection, u"SELECT 1");
        ds->SetName(u"People");
        ds->SetCachedUpdates(test.cachedUpdates);
        // The service must exist before its updater can be replaced, and Updater() is read only
        // after the replacement; a pointer taken earlier would name the updater that was swapped
        // out.
        ds->CheckDataSetService();
        if (!test.savepoints) ds->Service()->SetUpdater(new NoSavepointUpdater(ds->Service()));
        TDADataSetUpdater* updater = ds->Updater();
        const String savepoint = test.cachedLock ? u"LOCK_CU_People" : u"LOCK_People";
        if (test.running) connection->StartTransaction();
        TDATransaction* transaction = connection->UsedTransaction();
        // The log is held by reference, so later calls show up in it without another lookup.
        // Clearing it here drops the StartTransaction that the test itself caused in the cases
        // with a running transaction.
        auto& log = static_cast<FakeTransaction*>(transaction->GetITransaction())->log;
        log.clear();

        updater->BeginLockTransaction(savepoint, test.cachedLock);
        EXPECT_EQ(log, test.begin);
        EXPECT_EQ(updater->GetLockTrStarted(), test.started);
        // Between begin and end the updater holds on to the transaction it locked in, and the end
        // must let go of it again.
        EXPECT_EQ(updater->GetFixedTransaction(), transaction);
        EXPECT_TRUE(transaction->GetActive());
        // Emptied once more, so that the second comparison sees nothing but the calls that end the
        // lock.
        log.clear();

        updater->EndLockTransaction(savepoint, test.cachedLock);
        EXPECT_EQ(log, test.end);
        EXPECT_EQ(updater->GetLockTrStarted(), ltsNone);
        EXPECT_EQ(updater->GetFixedTransaction(), nullptr);
        // A transaction that ran before the lock keeps running unless only a rollback could
        // end the lock.
        EXPECT_EQ(transaction->GetActive(), test.running && test.savepoints);
    }
}

// A connection whose server runs several transactions at once.
class MultiTransactionConnection : public RecordSetConnection {
    PLATFORM_CLASS(MultiTransactionConnection, RecordSetConnection)

    MultiTransactionConnection() = default;
    bool IsMultipleTransactionsSupported() override { return true; }
};

// A lock statement counts as a statement the transaction has not committed yet only when it
// found the row: one that returned none holds nothing.
TEST(UpdaterLockTransaction, ALockThatFoundNoRowLeavesNoUncommittedStatement) {
    // The number serves twice: as the rows the lock statement returns, and as the growth expected
    // of the count of uncommitted statements.
    for (int rows : {0, 1}) {
        SCOPED_TRACE(rows);
        std::unique_ptr<MultiTransactionConnection> connection(
            platform::Create<MultiTransactionConnection>());
        connection->Connect();
        auto ds = NewUpdaterDataSet(*connection, u"SELECT Id FROM t");
        ds->GetOptions()->SetStrictUpdate(false);
        ds->SetCheckMode(cmNone);
        ds->CheckIRecordSet();
        // The dataset itself gets one row in both runs, so there is a current record to lock; only
        // the result of the lock statement differs.
        static_cast<FakeRecordSet*>(ds->GetIRecordSet())->SetIdRows(1);
        ds->Open();
        TDADataSetUpdater* updater = ds->Updater();
        // The update query has to be there, with its record set, before the fake can be told how
        // many rows to return. PerformSQL for the same statement type then runs on this prepared
        // query.
        updater->CheckUpdateQuery(stLock);
        TCustomDADataSet* query = updater->GetUpdateDataSet();
        query->CheckIRecordSet();
        static_cast<FakeRecordSet*>(query->GetIRecordSet())->SetIdRows(rows);

        updater->BeginLockTransaction(u"LOCK_t", false);
        auto* transaction = static_cast<TestTransaction*>(updater->GetFixedTransaction());
        ASSERT_NE(transaction, nullptr);
        // Counted after the lock transaction has begun, so whatever the beginning adds is left out
        // and only the effect of PerformSQL is measured.
        const int32_t before = transaction->UnCommitedStatementCount();
        updater->PerformSQL(u"SELECT Id FROM t WHERE Id = :Id FOR UPDATE",
                            StatementTypeBit(stLock));
        // With no row the count stays at before; with one row it is before + 1.
        EXPECT_EQ(transaction->UnCommitedStatementCount(), before + rows);
        updater->EndLockTransaction(u"LOCK_t", false);
    }
}

}  // namespace
}  // namespace dal::test
