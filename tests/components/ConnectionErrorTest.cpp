/*
 * Drives DoError of a driver connection with prepared errors and checks what it decides: hand the
 * error to OnError, reconnect, raise EFailOver so that the operation is repeated, or disconnect. A
 * row of ErrorCases holds both the starting state and the expected outcome, and one parameterised
 * test builds that state, reports the error and compares handler calls, use count and connected
 * state. Options come first there, then the uses, the injected connect failures and the handlers,
 * so that only the reconnect is counted. The remaining tests run a whole failover with its repeat
 * and check when pushed operations are kept.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "FakeDAConnection.h"

namespace dal::test {
namespace {

// None creates no command at all, while Idle and Executing create one that differs only in its
// executing flag. An idle command vetoes the reconnect, an executing one does not.
enum class Command { None, Idle, Executing };

// Stands for "install no OnConnectionLost handler", which is a different case from a handler that
// answers rmRaise. It is why lostAnswer is an int and not a TRetryMode.
constexpr int NoHandler = -1;

// One fatal or plain error met by the driver connection while an operation runs.
struct ErrorCase {
    const char* name;
    bool fatal = true;
    bool connected = true;
    bool localFailover = false;
    bool disconnectedMode = false;
    bool promptDone = false;            // an implicit use came and went: no login prompt is due
    TConnLostCause pushed = clUnknown;  // clUnknown: nothing pushed
    bool allowFailOver = true;
    Command command = Command::None;
    int lostAnswer = NoHandler;  // a TRetryMode that OnConnectionLost answers
    bool inTransaction = false;
    // Number of connect attempts that fail after the setup. With 1 and no failover, the single
    // reconnect fails and the connection ends closed.
    int reconnectFailures = 0;
    bool onErrorClearsFail = false;
    // What follows.
    int reconnects = 0;  // AfterConnect calls of the reconnect
    bool failOver = false;
    int onErrorCalls = 1;
    int lostCalls = 0;
    bool connectedAfter = true;
    // Compared only when the row starts connected; otherwise the test expects 0 whatever stands
    // here.
    int connectCountAfter = 2;  // the explicit connect and the operation's use
    // Compared only when DoError returns normally, so rows with failOver leave it at its default.
    bool failAfter = true;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. Without it a failing case is printed as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class DoErrorDecision : public testing::TestWithParam<ErrorCase> {};

TEST_P(DoErrorDecision, ReconnectsRepeatsOrFailsAndKeepsTheUseCount) {
    const ErrorCase& c = GetParam();
    std::unique_ptr<FakeDAConnection> conn(platform::Create<FakeDAConnection>());
    conn->SetLoginPrompt(false);
    conn->GetOptions().SetLocalFailover(c.localFailover);
    conn->GetOptions().SetDisconnectedMode(c.disconnectedMode);
    if (c.promptDone) {
        conn->InternalConnect();
        conn->InternalDisconnect();
    }
    if (c.connected) {
        conn->Connect();
        conn->InternalConnect();
    } else {
        // Driver() is used below in this branch too, so the driver connection must exist although
        // nothing has been opened.
        conn->CreateIConnection();
    }
    // Set after the setup connects, which would otherwise use up the failures meant for the
    // reconnect.
    conn->Driver()->connectFailures = c.reconnectFailures;
    if (c.inTransaction) conn->Driver()->InternalTransaction()->StartTransaction();

    // Declared after conn so that it is destroyed first: the command is built on a pointer to the
    // connection.
    std::unique_ptr<FakeSQL> sql;
    if (c.command != Command::None) {
        sql = std::make_unique<FakeSQL>(conn.get());
        sql->executing = c.command == Command::Executing;
    }

    int afterConnect = 0, onError = 0, lost = 0;
    // Installed only now, so the connects of the setup are not counted and afterConnect holds
    // reconnects alone.
    conn->SetAfterConnect([&](platform::TObject*) { ++afterConnect; });
    conn->SetOnError([&](platform::TObject*, EDAError&, bool& fail) {
        ++onError;
        if (c.onErrorClearsFail) fail = false;
    });
    if (c.lostAnswer != NoHandler)
        conn->SetOnConnectionLost(
            [&](platform::TObject*, platform::TComponent*, TConnLostCause, TRetryMode& mode) {
                ++lost;
                mode = TRetryMode(c.lostAnswer);
            });
    if (c.pushed != clUnknown) conn->PushOperation(c.pushed, c.allowFailOver);

    // The sender is the command if there is one, else the connection. The cast gives both branches
    // of the conditional a common type.
    FakeError error(c.fatal, sql ? static_cast<platform::TObject*>(sql.get()) : conn.get());
    bool fail = true;
    bool failOver = false;
    try {
        conn->Driver()->DoError(error, fail);
    } catch (const EFailOver&) {
        failOver = true;
    }
    // Runs on both ways out of DoError and under the same condition as the push, so the stack must
    // be empty again below.
    if (c.pushed != clUnknown) conn->PopOperation();

    EXPECT_EQ(afterConnect, c.reconnects);
    EXPECT_EQ(failOver, c.failOver);
    EXPECT_EQ(onError, c.onErrorCalls);
    EXPECT_EQ(lost, c.lostCalls);
    EXPECT_EQ(conn->GetConnected(), c.connectedAfter);
    EXPECT_EQ(conn->GetConnectCount(), c.connected ? c.connectCountAfter : 0);
    if (!failOver) {
        EXPECT_EQ(fail, c.failAfter);
    }
    EXPECT_EQ(conn->OperationsStackLen(), 0);
    if (c.inTransaction) {
        EXPECT_FALSE(conn->GetInTransaction());
    }
}

// Designated initializers have to follow the field order of ErrorCase.
// FailoverKeepsRetryingWhileTheHandlerAsks, traced: the handler answers rmReconnectExecute, the
// one injected failure hits the reconnect, the handler is asked again, and the second attempt
// succeeds. That gives lostCalls 2, reconnects 1 and an EFailOver, with OnError not called.
constexpr ErrorCase ErrorCases[] = {
    {.name = "PlainErrorOnlyReachesOnError", .fatal = false},
    {.name = "PlainErrorWithFailClearedByOnError",
     .fatal = false,
     .onErrorClearsFail = true,
     .failAfter = false},
    {.name = "FatalReconnectsOnceWithoutFailover", .reconnects = 1},
    {.name = "FatalWithPushedOpenIgnoredWithoutFailover",
     .pushed = clOpen,
     .lostAnswer = rmReconnectExecute,
     .reconnects = 1},
    {.name = "FatalIdlePreparedCommandVetoesAndDisconnects",
     .command = Command::Idle,
     .connectedAfter = false,
     .connectCountAfter = 0},
    {.name = "FatalExecutingPreparedCommandDoesNotVeto",
     .command = Command::Executing,
     .reconnects = 1},
    {.name = "FatalOnClosedConnectionDoesNotReconnect",
     .connected = false,
     .connectedAfter = false},
    {.name = "FatalInTransactionDisconnects",
     .inTransaction = true,
     .connectedAfter = false,
     .connectCountAfter = 0},
    {.name = "FatalReconnectFailingCallsOnErrorTwiceAndCloses",
     .reconnectFailures = 1,
     .onErrorCalls = 2,
     .connectedAfter = false,
     .connectCountAfter = 0},
    {.name = "FailoverExecuteWithoutHandlerRaises",
     .localFailover = true,
     .pushed = clExecute,
     .connectedAfter = false,
     .connectCountAfter = 0},
    {.name = "FailoverExecuteHandlerReexecutes",
     .localFailover = true,
     .pushed = clExecute,
     .command = Command::Executing,
     .lostAnswer = rmReconnectExecute,
     .reconnects = 1,
     .failOver = true,
     .onErrorCalls = 0,
     .lostCalls = 1},
    {.name = "FailoverExecuteHandlerReconnectsOnly",
     .localFailover = true,
     .pushed = clExecute,
     .lostAnswer = rmReconnect,
     .reconnects = 1,
     .lostCalls = 1},
    {.name = "FailoverExecuteHandlerRaises",
     .localFailover = true,
     .pushed = clExecute,
     .lostAnswer = rmRaise,
     .lostCalls = 1,
     .connectedAfter = false,
     .connectCountAfter = 0},
    {.name = "FailoverOpenWithoutHandlerReexecutes",
     .localFailover = true,
     .pushed = clOpen,
     .reconnects = 1,
     .failOver = true,
     .onErrorCalls = 0},
    {.name = "FailoverUnknownCauseNeverReexecutes",
     .localFailover = true,
     .lostAnswer = rmReconnectExecute,
     .reconnects = 1,
     .lostCalls = 1},
    {.name = "FailoverNotAllowedByTheOperationRaises",
     .localFailover = true,
     .pushed = clOpen,
     .allowFailOver = false,
     .connectedAfter = false,
     .connectCountAfter = 0},
    {.name = "FailoverIdlePreparedCommandVetoesBeforeTheHandler",
     .localFailover = true,
     .pushed = clExecute,
     .command = Command::Idle,
     .lostAnswer = rmReconnectExecute,
     .connectedAfter = false,
     .connectCountAfter = 0},
    {.name = "FailoverKeepsRetryingWhileTheHandlerAsks",
     .localFailover = true,
     .pushed = clExecute,
     .command = Command::Executing,
     .lostAnswer = rmReconnectExecute,
     .reconnectFailures = 1,
     .reconnects = 1,
     .failOver = true,
     .onErrorCalls = 0,
     .lostCalls = 2},
    {.name = "DisconnectedModeLossWhileConnectingIsRepeated",
     .connected = false,
     .localFailover = true,
     .disconnectedMode = true,
     .promptDone = true,
     .pushed = clConnect,
     .reconnects = 1,
     .failOver = true,
     .onErrorCalls = 0},
    {.name = "LossDuringTheFirstConnectWithPromptDueIsNotRepeated",
     .connected = false,
     .localFailover = true,
     .disconnectedMode = true,
     .pushed = clConnect,
     .connectedAfter = false},
};

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DoErrorDecision, testing::ValuesIn(ErrorCases),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                             return std::string(info.param.name);
                         });

// An execute as the command component runs it: one use, one pushed operation, repeated
// after the reconnect that asked for it.
void RunRepeatedExecute(FakeDAConnection& conn, FakeSQL& sql) {
    conn.InternalConnect();
    // Scope guards run in reverse order: the operation is popped first, then the use is given
    // back. This also holds when FAIL leaves the function early.
    platform::ScopeExit release([&] { conn.InternalDisconnect(); });
    conn.PushOperation(clExecute, true);
    platform::ScopeExit pop([&] { conn.PopOperation(); });
    sql.executing = true;
    FakeError lost(true, &sql);
    bool fail = true;
    try {
        conn.Driver()->DoError(lost, fail);
        // FAIL returns from this helper only, which must therefore be void; the calling test goes
        // on with its own checks.
        FAIL() << "no failover";
    } catch (const EFailOver& e) {
        // The cause in the exception is the one pushed above, not one taken from the error.
        EXPECT_EQ(e.GetConnLostCause(), clExecute);
        conn.RestoreAfterFailOver();
    }
    sql.executing = false;  // the repeat ran
}

TEST(ConnectionFailover, RepeatedExecuteGivesEveryUseBackInDisconnectedMode) {
    std::unique_ptr<FakeDAConnection> conn(platform::Create<FakeDAConnection>());
    conn->SetLoginPrompt(false);
    conn->GetOptions().SetDisconnectedMode(true);
    conn->GetOptions().SetLocalFailover(true);
    // A pushed clExecute is repeated only if a handler asks for it; without this one DoError would
    // not raise EFailOver.
    conn->SetOnConnectionLost([](platform::TObject*, platform::TComponent*, TConnLostCause,
                                 TRetryMode& mode) { mode = rmReconnectExecute; });
    FakeSQL sql(conn.get());
    sql.prepared = false;
    // One use is taken and given back per round, so the count must return to 0 and disconnected
    // mode closes the connection. The second round shows that a failover can start again from that
    // closed state.
    for (int round = 0; round < 2; ++round) {
        RunRepeatedExecute(*conn, sql);
        EXPECT_EQ(conn->GetConnectCount(), 0);
        EXPECT_FALSE(conn->GetConnected()) << "round " << round;
    }
}

TEST(ConnectionFailover, StackIsKeptOnlyWithLocalFailover) {
    std::unique_ptr<FakeDAConnection> conn(platform::Create<FakeDAConnection>());
    conn->PushOperation(clOpen, true);
    EXPECT_EQ(conn->OperationsStackLen(), 0);
    // Nothing was kept by the push, yet callers still pair it with a pop, so popping an empty
    // stack has to be harmless.
    conn->PopOperation();
    conn->GetOptions().SetLocalFailover(true);
    // Past the first growth of the array.
    for (int i = 0; i < 120; ++i) conn->PushOperation(clExecute, true);
    EXPECT_EQ(conn->OperationsStackLen(), 120);
    // One pop more than the 120 pushes: the last one meets an empty stack and must leave the
    // length at 0, not -1.
    for (int i = 0; i < 121; ++i) conn->PopOperation();
    EXPECT_EQ(conn->OperationsStackLen(), 0);
}

}  // namespace
}  // namespace dal::test
