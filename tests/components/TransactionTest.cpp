// The transaction component on fake driver connections: starting and ending, the implicit
// uses it holds on disconnected-mode connections, and its part in a lost connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FakeDAConnection.h"

namespace dal::test {
namespace {

using TransactionPtr = std::unique_ptr<TDATransaction>;

// The connection comes back unconnected, and the login prompt is off so that a connect asks for
// nothing. A test outside disconnected mode has to call Connect itself before it starts a
// transaction.
std::unique_ptr<FakeDAConnection> NewFake(bool disconnectedMode = false) {
    std::unique_ptr<FakeDAConnection> c(platform::Create<FakeDAConnection>());
    c->SetLoginPrompt(false);
    c->GetOptions().SetDisconnectedMode(disconnectedMode);
    return c;
}

// A transaction of its own (not the connection's internal one) on the fake driver.
template <class DriverTransaction = FakeTransaction>
TransactionPtr NewTransaction(TCustomDAConnection* connection) {
    // The component is created without an owner, so the returned pointer is the one that frees it.
    // It does not keep the connection alive.
    return TransactionPtr(
        NewTestTransaction(connection, TCRTransactionClass::Of<DriverTransaction>()));
}

// The cast is unchecked: it holds only for a component whose driver class is FakeTransaction or
// derived from it, which is what NewTransaction makes.
FakeTransaction& Driver(TDATransaction& t) {
    return *static_cast<FakeTransaction*>(t.GetITransaction());
}

bool Logged(const CallLog& log, const std::string& call) {
    return std::find(log.begin(), log.end(), call) != log.end();
}

TEST(Transaction, StartingAnActiveTransactionFailsBeforeTouchingAnyConnection) {
    auto conn = NewFake(/*disconnectedMode=*/true);
    auto t = NewTransaction(conn.get());
    t->StartTransaction();
    ASSERT_TRUE(t->GetActive());
    EXPECT_EQ(conn->GetConnectCount(), 1) << "the transaction holds the connection";
    // A copy, because conn->log itself would grow with a call made by the refused start and the
    // comparison below would prove nothing.
    const CallLog before = conn->log;

    EXPECT_EQ(MessageOf([&] { t->StartTransaction(); }), String(SActiveTransaction));
    EXPECT_EQ(conn->log, before);
    EXPECT_EQ(conn->GetConnectCount(), 1);
    EXPECT_EQ(Driver(*t).log, CallLog{"StartTransaction"});
}

// A start over two connections whose second is in disconnected mode and cannot connect.
TEST(Transaction, FailedImplicitConnectGivesBackTheUsesAlreadyTaken) {
    // When the first connection is in disconnected mode, the start takes a use of it (0 to 1) and
    // must return it once the second connection refuses. When the test connected it explicitly,
    // that one use belongs to the test, so the count stays 1 and the connection stays open.
    for (bool firstDisconnected : {false, true}) {
        SCOPED_TRACE(firstDisconnected ? "first in disconnected mode" : "first connected");
        auto first = NewFake(firstDisconnected);
        if (!firstDisconnected) first->Connect();
        auto second = NewFake(/*disconnectedMode=*/true);
        // Set before the start, because the number is copied into the driver connection at the
        // moment that one is created.
        second->connectFailures = 1;
        auto t = NewTransaction(first.get());
        t->AddConnection(second.get());

        EXPECT_EQ(MessageOf([&] { t->StartTransaction(); }), String(u"connect refused"));
        EXPECT_FALSE(t->GetActive());
        EXPECT_EQ(first->GetConnectCount(), firstDisconnected ? 0 : 1);
        EXPECT_EQ(first->GetConnected(), !firstDisconnected);
        EXPECT_EQ(second->GetConnectCount(), 0);
        EXPECT_FALSE(second->GetConnected());
    }
}

TEST(Transaction, ConnectionOutsideDisconnectedModeMustBeConnected) {
    auto conn = NewFake();
    auto t = NewTransaction(conn.get());
    EXPECT_EQ(MessageOf([&] { t->StartTransaction(); }), String(SConnectionInTransactionNotActive));
    EXPECT_FALSE(conn->GetConnected());
}

// Records, at each start, how many operations each connection of the transaction has on
// its failover stack; the first start can be scripted to raise EFailOver.
class ProbeTransaction : public FakeTransaction {
    PLATFORM_CLASS(ProbeTransaction, FakeTransaction)

    ProbeTransaction() = default;

    void StartTransaction() override {
        auto* component = static_cast<TDATransaction*>(GetComponent());
        std::vector<int> lens;
        for (int i = 0; i < component->ConnectionsCount(); ++i)
            lens.push_back(component->GetConnections(i)->OperationsStackLen());
        stackLens.push_back(lens);
        // The scripted cause is cleared before the throw, so it fires once: a repeated start gets
        // through to the base class, and nothing is left over for a later test. The stack lengths
        // are recorded first, so the interrupted start counts as well.
        if (failOverCause != clUnknown) {
            const TConnLostCause cause = failOverCause;
            failOverCause = clUnknown;
            throw EFailOver(cause);
        }
        FakeTransaction::StartTransaction();
    }

    // Static, because the component creates the driver transaction from its class and a test has
    // no instance to set up beforehand. The values outlive a test, so each test clears stackLens
    // before it starts a transaction.
    static inline std::vector<std::vector<int>> stackLens;
    static inline TConnLostCause failOverCause = clUnknown;
};

TEST(Transaction, OnlyASingleConnectionStartPushesAFailoverOperation) {
    for (int connections : {1, 2}) {
        auto first = NewFake();
        auto second = NewFake();
        for (auto* c : {first.get(), second.get()}) {
            c->GetOptions().SetLocalFailover(true);
            c->Connect();
        }
        auto t = NewTransaction<ProbeTransaction>(first.get());
        if (connections == 2) t->AddConnection(second.get());
        ProbeTransaction::stackLens.clear();
        t->StartTransaction();
        // The outer list in the comparison has one entry because the driver is started once. Its
        // inner list has one number per connection: {1} when the start is pushed as a repeatable
        // operation, {0, 0} when two connections take part and neither gets one.
        const std::vector<int> expected =
            connections == 1 ? std::vector<int>{1} : std::vector<int>{0, 0};
        EXPECT_EQ(ProbeTransaction::stackLens, std::vector<std::vector<int>>{expected});
        EXPECT_EQ(first->OperationsStackLen(), 0);
    }
}

// A start interrupted by a reconnect runs again only when the start itself was the cause.
TEST(Transaction, StartRepeatsAfterAFailoverOfItsOwnCauseOnly) {
    struct Case {
        TConnLostCause cause;
        bool started;
    };
    // With clTransStart the first driver start raises, the component starts again and the probe
    // records 2 starts. With clExecute the exception passes through to the caller after 1 start,
    // and the use taken on the connection is given back.
    for (const Case& c : {Case{clTransStart, true}, Case{clExecute, false}}) {
        auto conn = NewFake(/*disconnectedMode=*/true);
        conn->GetOptions().SetLocalFailover(true);
        auto t = NewTransaction<ProbeTransaction>(conn.get());
        ProbeTransaction::stackLens.clear();
        ProbeTransaction::failOverCause = c.cause;
        bool raised = false;
        try {
            t->StartTransaction();
        } catch (const EFailOver&) {
            raised = true;
        }
        EXPECT_EQ(t->GetActive(), c.started);
        EXPECT_EQ(raised, !c.started);
        EXPECT_EQ(ProbeTransaction::stackLens.size(), c.started ? 2u : 1u);
        EXPECT_EQ(conn->OperationsStackLen(), 0);
        // One use while the transaction runs, none after a failed start.
        EXPECT_EQ(conn->GetConnectCount(), c.started ? 1 : 0);
        if (c.started) {
            t->Commit();
            EXPECT_EQ(conn->GetConnectCount(), 0);
        }
        // Holds on both paths: the commit returned the last use in one case and the failed start
        // returned it in the other, and a disconnected-mode connection without uses closes.
        EXPECT_FALSE(conn->GetConnected());
    }
}

// One row describes the state before a single ReleaseTransaction and what it must leave behind.
// gains is the number of GainTransaction calls made first, and so the start count before the
// release.
struct ReleaseCase {
    const char* name;
    int gains;
    bool disconnectedMode;
    bool uncommitted;
    // What follows one ReleaseTransaction.
    bool activeAfter;
    int startCountAfter;
};

// The start count alone does not tell whether the transaction runs. In the third row it drops from
// 1 to 0 but the transaction stays active for its uncommitted statements, while in the first row
// the release leaves the count at 1.
constexpr ReleaseCase ReleaseCases[] = {
    {"OneUseOutsideDisconnectedModeStaysOpen", 1, false, false, true, 1},
    {"OneUseInDisconnectedModeCloses", 1, true, false, false, 0},
    {"OneUseWithUncommittedStatementsWaits", 1, true, true, true, 0},
    {"NestedUseCountsDown", 2, true, false, true, 1},
};

TEST(Transaction, ReleaseTransactionEndsOnlyAnIdleDisconnectedModeUse) {
    for (const ReleaseCase& c : ReleaseCases) {
        SCOPED_TRACE(c.name);
        auto conn = NewFake(c.disconnectedMode);
        if (!c.disconnectedMode) conn->Connect();
        auto t = NewTransaction(conn.get());
        for (int i = 0; i < c.gains; ++i) t->GainTransaction();
        ASSERT_TRUE(t->GetActive());
        EXPECT_EQ(t->GetTrStartCount(), c.gains);
        // Passing false ends nothing; it leaves the transaction open with statements that still
        // wait for a commit, which is what the release must respect.
        if (c.uncommitted) t->AutoCommitTransaction(false);
        t->ReleaseTransaction();
        EXPECT_EQ(t->GetActive(), c.activeAfter);
        EXPECT_EQ(t->GetTrStartCount(), c.startCountAfter);
        // The implicit end is a rollback, so the driver log must hold one exactly when the
        // transaction is no longer active.
        EXPECT_EQ(Logged(Driver(*t).log, "Rollback"), !c.activeAfter);
        // A disconnected-mode connection stays open exactly while the transaction runs.
        if (c.disconnectedMode) {
            EXPECT_EQ(conn->GetConnected(), c.activeAfter);
        }
    }
}

// With one use the count is 1 and the commit ends the transaction. With two uses an ordinary
// commit would end it under the outer user, so a commit that keeps it open is requested instead,
// and the transaction must still be active after the refusal.
TEST(Transaction, AutoCommitCommitsTheOutermostUseOnly) {
    auto conn = NewFake();
    conn->Connect();
    auto t = NewTransaction(conn.get());
    t->GainTransaction();
    t->AutoCommitTransaction(true);
    EXPECT_FALSE(t->GetActive());
    EXPECT_EQ(Driver(*t).log, (CallLog{"StartTransaction", "Commit"}));

    t->GainTransaction();
    t->GainTransaction();
    // The fake driver has no retaining commit: the base's refusal shows it was asked.
    EXPECT_EQ(MessageOf([&] { t->AutoCommitTransaction(true); }), String(SOperationNotSupported));
    EXPECT_TRUE(t->GetActive());
}

// An implicit end of an active transaction by its DefaultCloseAction.
struct CloseActionCase {
    const char* name;
    TCRTransactionAction action;
    bool byDisconnect;  // else by adding a second connection
    const char* expected;
};

// Each way of ending is paired with both actions, so a fixed commit or a fixed rollback would fail
// one row of each pair.
constexpr CloseActionCase CloseActionCases[] = {
    {"DisconnectCommits", taCommit, true, "Commit"},
    {"DisconnectRollsBack", taRollback, true, "Rollback"},
    {"AddingAConnectionCommitsFirst", taCommit, false, "Commit"},
    {"AddingAConnectionRollsBackFirst", taRollback, false, "Rollback"},
};

TEST(Transaction, ImplicitEndFollowsTheDefaultCloseAction) {
    for (const CloseActionCase& c : CloseActionCases) {
        SCOPED_TRACE(c.name);
        auto conn = NewFake();
        conn->Connect();
        auto other = NewFake();
        other->Connect();
        auto t = NewTransaction(conn.get());
        t->SetDefaultCloseAction(c.action);
        t->StartTransaction();
        // Fetched while the transaction runs, so that the log checked below belongs to the driver
        // transaction that was started, whatever the component holds after the end.
        FakeTransaction* driver = &Driver(*t);
        if (c.byDisconnect)
            conn->Disconnect();
        else
            t->AddConnection(other.get());
        EXPECT_FALSE(t->GetActive());
        EXPECT_EQ(driver->log, (CallLog{"StartTransaction", c.expected}));
        // A disconnect ends the transaction but leaves the connection in its list, so the count
        // stays 1; adding the other connection makes it 2.
        EXPECT_EQ(t->ConnectionsCount(), c.byDisconnect ? 1 : 2);
    }
}

// A driver transaction whose rollback meets a server error: it reports the error through
// its hook, as a driver does, and raises it.
class FailingRollbackTransaction : public FakeTransaction {
    PLATFORM_CLASS(FailingRollbackTransaction, FakeTransaction)

    FailingRollbackTransaction() = default;

    // The call is logged before anything fails, so the log shows how often a rollback was tried.
    // The hook may change fail, but the error is raised regardless, which gives the component both
    // the report and the exception to cope with.
    void Rollback() override {
        log.push_back("Rollback");
        FakeError error(/*fatal=*/true, nullptr);
        bool fail = true;
        if (GetOnError()) GetOnError()(error, fail);
        throw error;
    }
};

TEST(Transaction, ErrorHookClosesOnAFatalErrorOnce) {
    for (bool fatal : {false, true}) {
        SCOPED_TRACE(fatal ? "fatal" : "plain");
        auto conn = NewFake();
        conn->Connect();
        auto t = NewTransaction<FailingRollbackTransaction>(conn.get());
        int errors = 0;
        t->SetOnError([&](platform::TObject* sender, EDAError&, bool&) {
            EXPECT_EQ(sender, t.get());
            ++errors;
        });
        t->StartTransaction();
        FakeError error(fatal, nullptr);
        bool fail = true;
        // Enters through the hook the component installed on its driver transaction. In the fatal
        // case this counts one error, the close then calls Rollback, and that reports a second one
        // through the same hook. The exception Rollback raises must be held back by the component,
        // since nothing here catches it.
        t->GetITransaction()->GetOnError()(error, fail);
        // The close's own failing rollback reaches the hook again but closes nothing more.
        EXPECT_EQ(errors, fatal ? 2 : 1);
        EXPECT_EQ(t->GetActive(), !fatal);
        const CallLog expected =
            fatal ? CallLog{"StartTransaction", "Rollback"} : CallLog{"StartTransaction"};
        EXPECT_EQ(Driver(*t).log, expected);
        // Checks the fatal case only; for a plain error the condition is false whatever
        // GetPrepared returns.
        EXPECT_FALSE(t->GetPrepared() && fatal);
    }
}

TEST(Transaction, SecondActiveTransactionOnOneConnectionIsRefused) {
    auto conn = NewFake();
    conn->Connect();
    auto first = NewTransaction(conn.get());
    auto second = NewTransaction(conn.get());
    first->StartTransaction();
    // The refusal must leave the first transaction untouched, which is why the connection still
    // has to report one in progress afterwards.
    EXPECT_EQ(MessageOf([&] { second->StartTransaction(); }),
              String(SMultipleTransactionsNotSupported));
    EXPECT_FALSE(second->GetActive());
    EXPECT_TRUE(conn->GetInTransaction());
}

TEST(ConnectionTransactions, StartCommitRollbackReachTheDefaultTransaction) {
    auto conn = NewFake();
    conn->Connect();
    // This pointer belongs to the driver connection and is used to the end of the test, so the
    // connection has to stay connected throughout.
    FakeTransaction* own = conn->Driver()->InternalTransaction();
    conn->StartTransaction();
    EXPECT_TRUE(conn->GetInTransaction());
    conn->Commit();
    conn->StartTransaction();
    conn->Rollback();
    EXPECT_EQ(own->log, (CallLog{"StartTransaction", "Commit", "StartTransaction", "Rollback"}));
    EXPECT_EQ(conn->GetConnectCount(), 1) << "the explicit connect's use is not the transaction's";

    auto chosen = NewTransaction(conn.get());
    conn->SetDefaultTransaction(chosen.get());
    conn->StartTransaction();
    EXPECT_TRUE(chosen->GetActive());
    EXPECT_EQ(conn->UsedTransaction(), chosen.get());
    conn->Commit();
    EXPECT_EQ(Driver(*chosen).log, (CallLog{"StartTransaction", "Commit"}));
    // Still the four calls from the two rounds above: while another default transaction is set,
    // the internal one must not be reached.
    EXPECT_EQ(own->log.size(), 4u);

    // A freed default transaction leaves the connection on its internal one.
    chosen.reset();
    EXPECT_EQ(conn->GetDefaultTransaction(), nullptr);
    // The freed transaction has to take itself off the connection's list, leaving just the
    // internal one.
    EXPECT_EQ(conn->TransactionCount(), 1);
    conn->StartTransaction();
    EXPECT_EQ(own->log.back(), "StartTransaction");
    conn->Rollback();
}

TEST(ConnectionTransactions, TransactionOutlivingItsConnectionForgetsIt) {
    auto conn = NewFake();
    auto t = NewTransaction(conn.get());
    // The connection goes first, so it must remove itself from the transaction. Otherwise the
    // transaction's own destruction at the end of the test would work with a dangling pointer.
    conn.reset();
    EXPECT_EQ(t->GetDefaultConnection(), nullptr);
    EXPECT_EQ(t->ConnectionsCount(), 0);
}

// A fatal error during an explicit transaction on a disconnected-mode connection.
TEST(ConnectionTransactions, LostConnectionEndsTheTransactionAndReturnsItsUse) {
    for (bool localFailover : {false, true}) {
        SCOPED_TRACE(localFailover ? "LocalFailover" : "no failover");
        auto conn = NewFake(/*disconnectedMode=*/true);
        conn->GetOptions().SetLocalFailover(localFailover);
        int errors = 0;
        conn->SetOnError([&](platform::TObject*, EDAError&, bool&) { ++errors; });
        conn->StartTransaction();
        ASSERT_EQ(conn->GetConnectCount(), 1);
        // Taken before the loss, because the log is read through it afterwards. This relies on the
        // driver connection object remaining in place after the disconnect.
        FakeTransaction* own = conn->Driver()->InternalTransaction();

        FakeError error(/*fatal=*/true, conn.get());
        bool fail = true;
        // The error arrives outside any pushed operation, so there is nothing to repeat even with
        // LocalFailover on. An EFailOver here would fail the test, as no handler surrounds the
        // call.
        conn->Driver()->DoError(error, fail);
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(own->log, (CallLog{"StartTransaction", "Rollback"}));
        EXPECT_FALSE(conn->GetInTransaction());
        EXPECT_EQ(conn->GetConnectCount(), 0);
        EXPECT_FALSE(conn->GetConnected());
        EXPECT_EQ(conn->OperationsStackLen(), 0);
    }
}

// A driver transaction that a new server session can start again.
class RestorableTransaction : public FakeTransaction {
    PLATFORM_CLASS(RestorableTransaction, FakeTransaction)

    RestorableTransaction() = default;
    bool CanRestoreAfterFailover() override { return true; }
};

// A fatal error during an open with LocalFailover on, inside a transaction of two implicit
// uses: only a restorable transaction lets the reconnect happen, and comes back with its
// count.
TEST(ConnectionTransactions, ReconnectRestoresOnlyARestorableTransaction) {
    for (bool restorable : {true, false}) {
        SCOPED_TRACE(restorable ? "restorable" : "not restorable");
        auto conn = NewFake();
        conn->GetOptions().SetLocalFailover(true);
        conn->Connect();
        auto t = restorable ? NewTransaction<RestorableTransaction>(conn.get())
                            : NewTransaction(conn.get());
        t->GainTransaction();
        t->GainTransaction();
        // The open transaction decides this: work done in one that cannot be started again would
        // be lost by a reconnect, so failover is refused for the whole connection.
        EXPECT_EQ(conn->IsFailOverAllowed(), restorable);

        // Stands in for the open that the error interrupts, and its cause is the one EFailOver
        // must carry. The PopOperation below has to match it on both paths, which is why the
        // exception is caught in between.
        conn->PushOperation(clOpen, conn->IsFailOverAllowed());
        FakeError error(/*fatal=*/true, conn.get());
        bool fail = true;
        bool failOver = false;
        try {
            conn->Driver()->DoError(error, fail);
        } catch (const EFailOver& e) {
            failOver = true;
            EXPECT_EQ(e.GetConnLostCause(), clOpen);
            conn->RestoreAfterFailOver();
        }
        conn->PopOperation();

        EXPECT_EQ(failOver, restorable);
        EXPECT_EQ(conn->GetConnected(), restorable);
        EXPECT_EQ(t->GetActive(), restorable);
        // Two gains caused one driver start, so the restore also starts the driver once but must
        // bring the count back to 2, or the first release afterwards would act as the outermost
        // one. Without a restore the count falls to 0.
        EXPECT_EQ(t->GetTrStartCount(), restorable ? 2 : 0);
        const CallLog expected = restorable
                                     ? CallLog{"StartTransaction", "Rollback", "StartTransaction"}
                                     : CallLog{"StartTransaction", "Rollback"};
        EXPECT_EQ(Driver(*t).log, expected);
    }
}

}  // namespace
}  // namespace dal::test
