// The coordinator transaction: its start checks, the missing coordinator of this system,
// and, with a fake coordinator in the loader's cell, enlistment, completion and their
// failures.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeDriver.h"
#include "driver/CRAccess.h"
#include "driver/MTSCall.h"

namespace dal::test {
namespace {

// Connections named a, b, c, ... all logging into one log, open unless told otherwise.
std::vector<std::unique_ptr<FakeConnection>> OpenConnections(int count, CallLog* log) {
    // `log` may be null for tests that do not look at the connections' entries.
    std::vector<std::unique_ptr<FakeConnection>> connections;
    for (int i = 0; i < count; ++i) {
        connections.push_back(MakeConnection(std::string(1, char('a' + i)), log));
        // Sets the state directly. It leaves no log entry, so a test can expect an empty log right
        // after this helper.
        connections.back()->SetConnectedFlag(true);
    }
    return connections;
}

TEST(MTSTransaction, StartRefusesAClosedConnection) {
    // The tests declare coordinator, connections and transaction in this order, so the
    // transaction, which was given plain pointers to the connections, is destroyed before them,
    // and the log they write to goes last.
    FakeCoordinator coordinator;
    auto connections = OpenConnections(2, &coordinator.log);
    connections[1]->SetConnectedFlag(false);
    TMTSTransaction transaction;
    for (auto& connection : connections) transaction.AddConnection(connection.get());

    EXPECT_EQ(MessageOf([&] { transaction.StartTransaction(); }),
              SConnectionInTransactionNotActive);
    EXPECT_FALSE(transaction.GetInTransaction());
    EXPECT_EQ(transaction.GetMTSTransaction(), nullptr);
    // All connections are checked before the coordinator is asked for anything, so one closed
    // connection is enough to stop the start without a trace.
    EXPECT_TRUE(coordinator.log.empty());
}

// No FakeCoordinator exists here, so the start meets the system as it is. The connection is open,
// which rules out the earlier check as the cause of the error.
TEST(MTSTransaction, StartWithoutACoordinatorIsNotSupported) {
    CallLog log;
    auto connections = OpenConnections(1, &log);
    TMTSTransaction transaction;
    transaction.AddConnection(connections[0].get());

    EXPECT_EQ(MessageOf([&] { transaction.StartTransaction(); }),
              SDistributedTransactionsNotSupported);
    EXPECT_FALSE(transaction.GetInTransaction());
    EXPECT_TRUE(log.empty());
    // The failed start leaves no transaction behind, so completing it is an error of its own.
    EXPECT_EQ(MessageOf([&] { transaction.Commit(); }), SInactiveTransaction);
}

// The loader's cell is a function pointer that can be called at any time: unbound, it leads to a
// stub that raises SFunctionNotLinked. Loading without a coordinator fails with a different
// message, so the two states can be told apart.
TEST(MTSTransaction, LoaderCellHoldsTheNotLinkedStubUntilACoordinatorIsBound) {
    EXPECT_EQ(MessageOf([] { LoadTransactionCoordinator(); }),
              SDistributedTransactionsNotSupported);
    std::unique_ptr<ICRTransactionDispenserSC> dispenser;
    // Reads the cell anew on each call, so the second use sees what unloading has put there and
    // not an earlier copy.
    auto callCell = [&] {
        TDtcGetTransactionManagerEx cell =
            TransactionCoordinatorLoader().DtcGetTransactionManagerEx;
        cell(nullptr, nullptr, IID_ITransactionDispenser, 0, nullptr, dispenser);
    };
    EXPECT_EQ(MessageOf(callCell), SFunctionNotLinked);
    {
        FakeCoordinator coordinator;
        EXPECT_NO_THROW(LoadTransactionCoordinator());
        // Unloading puts the stub back even though the fake coordinator is still alive.
        UnloadTransactionCoordinator();
        EXPECT_FALSE(TransactionCoordinatorLoader().Loaded);
        EXPECT_EQ(MessageOf(callCell), SFunctionNotLinked);
    }
    // Neither call got far enough to fill in the dispenser.
    EXPECT_EQ(dispenser, nullptr);
}

// Four levels reach Begin as numbers; the other two are refused. Each case takes a new coordinator
// and transaction, so its log starts empty.
TEST(MTSTransaction, IsolationLevelsMapToTheCoordinatorsLevels) {
    struct Case {
        TCRIsolationLevel level;
        const char* begin;  // the coordinator's log entry, or null when refused
    };
    const Case cases[] = {
        {ilReadCommitted, "coordinator.Begin 4096"},
        {ilReadUnCommitted, "coordinator.Begin 256"},
        {ilRepeatableRead, "coordinator.Begin 65536"},
        {ilIsolated, "coordinator.Begin 1048576"},
        {ilSnapshot, nullptr},
        {ilCustom, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.level));
        FakeCoordinator coordinator;
        auto connections = OpenConnections(1, &coordinator.log);
        TMTSTransaction transaction;
        transaction.AddConnection(connections[0].get());
        // The level must be set before the start, since it is passed along when the coordinator's
        // transaction begins.
        transaction.SetProp(prIsolationLevel, platform::Variant(uint8_t(c.level)));
        if (c.begin) {
            transaction.StartTransaction();
            EXPECT_TRUE(transaction.GetInTransaction());
            EXPECT_EQ(coordinator.log,
                      (CallLog{"coordinator.GetTransactionManager", c.begin, "a.Enlist"}));
            transaction.Commit();
        } else {
            EXPECT_EQ(MessageOf([&] { transaction.StartTransaction(); }),
                      SMTSIsolationLevelNotSupported);
            EXPECT_FALSE(transaction.GetInTransaction());
            // The level is looked at after the transaction manager was obtained but before Begin,
            // so there is nothing to abort and no connection was enlisted.
            EXPECT_EQ(coordinator.log, (CallLog{"coordinator.GetTransactionManager"}));
        }
    }
}

// Connections enlist in list order: a succeeds, b refuses, c is never tried. The coordinator's
// transaction is then aborted and released, and a alone is unenlisted. The caller sees the error
// from b, not one from the cleanup.
TEST(MTSTransaction, FailedEnlistmentUndoesOnlyWhatWasEnlistedAndReportsItsError) {
    FakeCoordinator coordinator;
    auto connections = OpenConnections(3, &coordinator.log);
    connections[1]->refuseEnlist = true;  // as the base connection does
    TMTSTransaction transaction;
    for (auto& connection : connections) transaction.AddConnection(connection.get());

    EXPECT_EQ(MessageOf([&] { transaction.StartTransaction(); }), SDTCNotSupported);
    // "b.Enlist" is logged although it was refused: the entry marks the attempt. Begin shows 4096,
    // the read-committed level, because no level was set.
    EXPECT_EQ(coordinator.log,
              (CallLog{"coordinator.GetTransactionManager", "coordinator.Begin 4096", "a.Enlist",
                       "b.Enlist", "coordinator.Abort", "coordinator.release", "a.UnEnlist"}));
    EXPECT_FALSE(transaction.GetInTransaction());
    EXPECT_EQ(transaction.GetMTSTransaction(), nullptr);
    EXPECT_FALSE(connections[0]->enlisted);
}

// Commit and rollback share their tail: end the coordinator's transaction, release it, then
// unenlist the connections. Only the first entry differs.
TEST(MTSTransaction, CompletionEndsTheCoordinatorTransactionAndUnenlistsInListOrder) {
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit);
        FakeCoordinator coordinator;
        auto connections = OpenConnections(2, &coordinator.log);
        TMTSTransaction transaction;
        for (auto& connection : connections) transaction.AddConnection(connection.get());
        transaction.StartTransaction();
        ASSERT_NE(transaction.GetMTSTransaction(), nullptr);
        // Drops the entries of the start so that the comparison below covers the completion alone.
        coordinator.log.clear();

        if (commit)
            transaction.Commit();
        else
            transaction.Rollback();
        EXPECT_EQ(coordinator.log, (CallLog{commit ? "coordinator.Commit" : "coordinator.Abort",
                                            "coordinator.release", "a.UnEnlist", "b.UnEnlist"}));
        EXPECT_FALSE(transaction.GetInTransaction());
        EXPECT_EQ(transaction.GetMTSTransaction(), nullptr);
    }
}

TEST(MTSTransaction, FailingCommitStillReleasesAndUnenlists) {
    FakeCoordinator coordinator;
    // With its top bit set, the code is negative as a signed 32-bit number, which in COM marks a
    // failure.
    coordinator.commitResult = int32_t(0x8004D00A);
    auto connections = OpenConnections(1, &coordinator.log);
    TMTSTransaction transaction;
    transaction.AddConnection(connections[0].get());
    transaction.StartTransaction();
    coordinator.log.clear();

    try {
        transaction.Commit();
        // Without this line the test would pass if Commit returned normally, as the checks in the
        // handler would never run.
        ADD_FAILURE() << "the failure code was not raised";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), int32_t(0x8004D00A));
        EXPECT_EQ(e.Message(), u"OLE error 8004D00A");
    }
    // The cleanup runs before the error reaches the caller, and no abort is sent after the failed
    // commit.
    EXPECT_EQ(coordinator.log,
              (CallLog{"coordinator.Commit", "coordinator.release", "a.UnEnlist"}));
    EXPECT_FALSE(transaction.GetInTransaction());
    EXPECT_FALSE(connections[0]->enlisted);
}

TEST(MTSTransaction, ConnectionsJoinAndLeaveARunningTransactionAtOnce) {
    FakeCoordinator coordinator;
    auto connections = OpenConnections(3, &coordinator.log);
    TMTSTransaction transaction;
    transaction.AddConnection(connections[0].get());
    transaction.StartTransaction();
    coordinator.log.clear();

    // While a transaction runs, adding a connection enlists it immediately and removing one
    // unenlists it, without waiting for the next start or the completion.
    EXPECT_TRUE(transaction.AddConnection(connections[1].get()));
    connections[2]->refuseEnlist = true;
    EXPECT_EQ(MessageOf([&] { transaction.AddConnection(connections[2].get()); }),
              SDTCNotSupported);
    EXPECT_TRUE(transaction.RemoveConnection(connections[0].get()));
    EXPECT_EQ(coordinator.log, (CallLog{"b.Enlist", "c.Enlist", "a.UnEnlist"}));
    coordinator.log.clear();

    // c stays in the list without being enlisted: the commit leaves it alone.
    EXPECT_EQ(transaction.GetConnections().Count(), 2);
    // The list holds b and c, yet b alone is unenlisted: what counts is whether a connection was
    // enlisted, not whether it is listed.
    transaction.Commit();
    EXPECT_EQ(coordinator.log,
              (CallLog{"coordinator.Commit", "coordinator.release", "b.UnEnlist"}));
}

// Savepoints bypass the coordinator: none is set up and StartTransaction is not called, yet all
// three calls reach the internal transaction of both connections.
TEST(MTSTransaction, SavepointsGoToEachConnectionsInternalTransaction) {
    auto connections = OpenConnections(2, nullptr);
    TMTSTransaction transaction;
    for (auto& connection : connections) transaction.AddConnection(connection.get());
    transaction.Savepoint(u"s1");
    transaction.RollbackToSavepoint(u"s1");
    transaction.ReleaseSavepoint(u"s1");
    for (auto& connection : connections)
        EXPECT_EQ(connection->InternalTransaction()->log,
                  (CallLog{"Savepoint s1", "RollbackToSavepoint s1", "ReleaseSavepoint s1"}));
}

// Two rounds on the same transaction object ask for the transaction manager once but begin twice:
// the dispenser outlives a rollback, while the coordinator's transaction is made anew for each
// start.
TEST(MTSTransaction, DispenserIsMadeOnceAndKept) {
    FakeCoordinator coordinator;
    auto connections = OpenConnections(1, nullptr);
    TMTSTransaction transaction;
    transaction.AddConnection(connections[0].get());
    for (int round = 0; round < 2; ++round) {
        transaction.StartTransaction();
        transaction.Rollback();
    }
    EXPECT_EQ(std::count(coordinator.log.begin(), coordinator.log.end(),
                         "coordinator.GetTransactionManager"),
              1);
    EXPECT_EQ(std::count(coordinator.log.begin(), coordinator.log.end(), "coordinator.Begin 4096"),
              2);
}

}  // namespace
}  // namespace dal::test
