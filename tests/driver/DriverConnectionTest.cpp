// The abstract driver connection through a fake driver: life cycle, the error handler's
// reconnect loop, numbered properties and the return to a pool.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "driver/CRAccess.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/Sync.h"

namespace dal::test {
namespace {

using platform::Variant;

// A transport handler that is only registered with, never asked to connect.
class IdleIOHandler : public TCRIOHandler {
public:
    std::unique_ptr<TCRIOHandle> Connect(const String&, int) override { return nullptr; }
};

// A new connection is usable before it ever connects: it has a transaction of the driver's own
// class that already lists the connection, a data type map and read-committed isolation. Being
// valid is separate from being connected, so GetIsValid is true while GetConnected is false.
TEST(DriverConnection, CreateMakesTheDriversTransactionHoldingTheConnection) {
    auto connection = MakeConnection("c");
    TCRTransaction* transaction = connection->GetInternalTransaction();
    ASSERT_NE(transaction, nullptr);
    EXPECT_TRUE(transaction->InheritsFrom(FakeTransaction::StaticClassInfo()));
    ASSERT_EQ(transaction->GetConnections().Count(), 1);
    EXPECT_EQ(transaction->GetConnections().GetItems(0), connection.get());
    ASSERT_NE(connection->GetDataTypeMap(), nullptr);
    EXPECT_EQ(connection->GetDataTypeMap()->ClassInfo(), TCRMapRules::StaticClassInfo());
    EXPECT_FALSE(connection->GetConnected());
    EXPECT_TRUE(connection->GetIsValid());
    EXPECT_TRUE(connection->GetNativeConnection());
    EXPECT_EQ(connection->GetIsolationLevel(), ilReadCommitted);
}

// Freeing a connected object has to run the driver's Disconnect before the object is destroyed.
// The timeout of 15 in the entry is the ordinary one, unlike the 1 used while handling an error.
TEST(DriverConnection, FreeingDisconnectsThroughTheDriver) {
    CallLog log;
    auto connection = MakeConnection("c", &log);
    connection->Connect(String());
    connection.reset();
    EXPECT_EQ(log, (CallLog{"c.Connect", "c.Disconnect timeout=15", "c.destroyed"}));
}

TEST(DriverConnection, ConnectStampsTimeAndValidity) {
    // A fixed tick count makes the stamped connection time exact instead of a range.
    platform::SetTickCountSource([] { return 4242u; });
    // The source is global to the process, so it is put back on leaving the scope, also when an
    // exception ends the test early.
    platform::ScopeExit realClock([] { platform::ResetTickCountSource(); });
    auto connection = MakeConnection("c");
    // Clearing the flag first shows that connecting sets it again, since a new connection is valid
    // anyway.
    connection->SetIsValid(false);
    connection->SetConnected(true);
    EXPECT_TRUE(connection->GetConnected());
    EXPECT_EQ(connection->GetConnectionTime(), 4242u);
    EXPECT_TRUE(connection->GetIsValid());
    connection->SetConnected(false);
    EXPECT_FALSE(connection->GetConnected());
}

TEST(DriverConnection, UnsupportedOperationsSayWhy) {
    auto connection = MakeConnection("c");
    // The qualified call runs the base method directly and bypasses whatever the fake driver
    // overrides.
    EXPECT_EQ(MessageOf([&] { connection->TCRConnection::Enlist(nullptr); }), SDTCNotSupported);
    EXPECT_EQ(MessageOf([&] { connection->TCRConnection::UnEnlist(nullptr); }), SDTCNotSupported);
    EXPECT_EQ(MessageOf([&] { connection->CreateObject(0, nullptr); }), SOperationNotSupported);
    EXPECT_EQ(connection->GetConnector(), nullptr);
    EXPECT_TRUE(connection->CanChangeDatabase());
}

// Assign copies login data, the BCD switches, both handlers and the transport options, but not the
// database. The transport handler is shared as a pointer, whereas the options are copied by value.
TEST(DriverConnection, AssignCopiesLoginSettingsHandlerAndTransportOptions) {
    auto source = MakeConnection("source");
    IdleIOHandler ioHandler;
    TCRIOHandler* handler = &ioHandler;
    source->SetServer(u"db.example");
    source->SetUsername(u"rider");
    source->SetPassword(u"secret");
    source->SetEnableBCD(true);
    source->SetEnableFMTBCD(true);
    source->SetIOHandler(handler);
    int handlerCalls = 0;
    source->SetOnError([&](platform::Exception&, bool&, bool&, bool&, int32_t, TConnLostCause&) {
        ++handlerCalls;
    });
    source->GetHttpOptions().SetUrl(u"http://tunnel/");
    source->GetHttpOptions().GetProxyOptions().SetPort(3128);
    source->GetSSLOptions().SetCipher(u"AES256");
    source->SetDatabase(u"club");  // not part of the copy

    auto target = MakeConnection("target");
    target->Assign(source.get());
    EXPECT_EQ(target->GetServer(), u"db.example");
    EXPECT_EQ(target->GetUsername(), u"rider");
    EXPECT_EQ(target->GetPassword(), u"secret");
    EXPECT_TRUE(target->GetEnableBCD());
    EXPECT_TRUE(target->GetEnableFMTBCD());
    EXPECT_EQ(target->GetIOHandler(), handler);
    EXPECT_EQ(target->GetHttpOptions().GetUrl(), u"http://tunnel/");
    EXPECT_EQ(target->GetHttpOptions().GetProxyOptions().GetPort(), 3128);
    EXPECT_EQ(target->GetSSLOptions().GetCipher(), u"AES256");
    EXPECT_EQ(target->GetDatabase(), u"");
    platform::Exception error(u"boom");
    bool fail = true;
    // Handlers cannot be compared, so the copy is proven by raising an error on the target and
    // counting the call. The handler leaves the flags as they were, so no reconnect follows.
    target->DoError(error, fail);
    EXPECT_EQ(handlerCalls, 1);
    // The copies are the target's own.
    source->GetSSLOptions().SetCipher(u"other");
    EXPECT_EQ(target->GetSSLOptions().GetCipher(), u"AES256");
}

// The local connector fills in only what it needs to exist; the checks are about what the base
// answers by itself. The full client version stays empty even though GetClientVersion returns "1".
TEST(DriverConnection, ConnectorBaseAnswers) {
    class Connector : public TCRConnector {
    public:
        using TCRConnector::TCRConnector;
        void Connect() override {}
        void Disconnect() override {}
        void SetDatabase(const String&) override {}
        String GetClientVersion() override { return u"1"; }
        int32_t GetClientMajorVersion() override { return 1; }
    };
    auto connection = MakeConnection("c");
    Connector connector(connection.get());
    EXPECT_EQ(connector.GetConnection(), connection.get());
    EXPECT_EQ(connector.GetClientVersionFull(), u"");
    EXPECT_EQ(MessageOf([&] { connector.Enlist(nullptr); }), SDTCNotSupported);
    EXPECT_EQ(MessageOf([&] { connector.UnEnlist(nullptr); }), SDTCNotSupported);
    EFailOver original(clOpen);
    original.SetMessage(u"lost in transit");
    // The clone keeps the message but not the class: an EFailOver comes back as a plain Exception.
    // Code that catches by type or needs the loss cause must look at the original.
    std::unique_ptr<platform::Exception> clone = connector.CloneException(original);
    EXPECT_EQ(clone->Message(), u"lost in transit");
    EXPECT_STREQ(clone->ClassName(), "Exception");
}

// ----- DoError

// What the handler answers on one call.
struct HandlerAnswer {
    // The four values are written back through the handler's reference parameters. DoError reads
    // reconnect to decide on another attempt, and reexecute to decide whether a successful
    // reconnect ends in EFailOver with the given cause.
    bool reconnect;
    bool reexecute;
    TConnLostCause cause;
    bool fail;
};

// What the handler was given on one call.
struct HandlerCall {
    int32_t attempt;
    // The flag as the handler finds it on entry. It is false on the first call and true on the one
    // after a failed reconnect, so a handler that leaves it alone keeps trying.
    bool reconnectPreset;
    // Lets whole vectors of calls be compared in one expectation.
    friend bool operator==(const HandlerCall&, const HandlerCall&) = default;
};

struct DoErrorCase {
    const char* name;
    bool installHandler;
    std::vector<HandlerAnswer> answers;  // per call; the last repeats
    // How many connects fail before one succeeds; the fake counts them down across the loop.
    int connectFailures;
    bool disconnectFails;
    bool nestedCall;  // the handler calls DoError again
    // Expected:
    std::vector<HandlerCall> calls;
    CallLog log;
    // Empty when DoError is to return normally, otherwise the cause that the raised EFailOver must
    // carry.
    std::optional<TConnLostCause> failOver;
    bool reconnected;
    int reconnectSuccesses;
    int reconnectErrors;
    // The caller's fail flag after the call. It starts as true, so false shows that the handler's
    // answer was passed back.
    bool fail;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case type. Without it a failing case would be printed as raw bytes.
void PrintTo(const DoErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class DriverConnectionDoError : public testing::TestWithParam<DoErrorCase> {};

TEST_P(DriverConnectionDoError, RunsTheHandlerAndItsReconnectLoop) {
    const DoErrorCase& c = GetParam();
    CallLog log;
    auto connection = MakeConnection("c", &log);
    // The error is to hit a live connection, so the test connects first and then clears the log;
    // the expected entries cover DoError alone.
    connection->Connect(String());
    log.clear();
    // Set only now, because a failure count set earlier would be used up by the connect of the
    // setup.
    connection->connectFailures = c.connectFailures;
    connection->disconnectFails = c.disconnectFails;

    std::vector<HandlerCall> calls;
    int successes = 0;
    int errors = 0;
    bool connectedDuringReconnectError = false;
    bool inProcessDuringHandler = false;
    if (c.installHandler) {
        connection->SetOnError([&](platform::Exception& e, bool& fail, bool& reconnect,
                                   bool& reexecute, int32_t attempt, TConnLostCause& cause) {
            EXPECT_EQ(e.Message(), u"lost");
            inProcessDuringHandler = connection->GetInProcessError();
            calls.push_back({attempt, reconnect});
            // The call was recorded just before, so its number is at least one and the index
            // starts at zero. With two answers the third call gets min(3, 2) - 1 = 1, the last
            // answer again. A case that installs a handler therefore needs at least one answer.
            const HandlerAnswer& answer = c.answers[std::min(calls.size(), c.answers.size()) - 1];
            // The inner call must return without entering the handler again; otherwise the two
            // would call each other without end. The calls list shows it, as it still holds a
            // single entry.
            if (c.nestedCall) {
                platform::Exception inner(u"inner");
                bool innerFail = true;
                connection->DoError(inner, innerFail);
            }
            reconnect = answer.reconnect;
            reexecute = answer.reexecute;
            cause = answer.cause;
            fail = answer.fail;
        });
    }
    connection->SetOnReconnectSuccess([&] { ++successes; });
    connection->SetOnReconnectError([&] {
        ++errors;
        // The connection still counts as connected while this callback runs and is marked
        // disconnected only afterwards, so a callback can see the state from before the loss.
        connectedDuringReconnectError = connection->GetConnected();
        // An error from this callback must not leave DoError. If it did, it would escape the try
        // block below, which catches only EFailOver.
        throw platform::Exception(u"swallowed");
    });

    platform::Exception lost(u"lost");
    bool fail = true;
    std::optional<TConnLostCause> failOver;
    try {
        connection->DoError(lost, fail);
    } catch (const EFailOver& e) {
        failOver = e.GetConnLostCause();
        EXPECT_EQ(e.Message(), u"");
    }

    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(failOver, c.failOver);
    EXPECT_EQ(connection->GetReconnected(), c.reconnected);
    EXPECT_EQ(successes, c.reconnectSuccesses);
    EXPECT_EQ(errors, c.reconnectErrors);
    // The callback reports the final failure once, after the handler has given up, and not each
    // failed attempt.
    if (errors > 0) {
        EXPECT_TRUE(connectedDuringReconnectError);
        EXPECT_FALSE(connection->GetConnected());
    }
    EXPECT_EQ(fail, c.fail);
    // The in-process flag is up while the handler runs and down again afterwards, also when
    // DoError ends with EFailOver. With no handler call the variable keeps its initial false.
    EXPECT_EQ(inProcessDuringHandler, !calls.empty());
    EXPECT_FALSE(connection->GetInProcessError());
    // The connection timeout is back to what it was, whatever happened to the link.
    EXPECT_EQ(connection->connectionTimeout, 15);
}

// In FailedReconnectAsksAgainThenReportsTheFailure the first answer leads to a disconnect and a
// connect that fails; the handler is asked again with attempt 1, declines, and the error callback
// runs. In SecondAttemptReconnectsWithoutDisconnecting the single answer repeats, so a second
// connect follows, but no second disconnect. The disconnect is logged with timeout 1, which shows
// that the timeout is lowered just for that step, and a disconnect that raises does not stop the
// connect.
const DoErrorCase doErrorCases[] = {
    {.name = "NoHandlerDoesNothing",
     .installHandler = false,
     .answers = {},
     .connectFailures = 0,
     .disconnectFails = false,
     .nestedCall = false,
     .calls = {},
     .log = {},
     .failOver = std::nullopt,
     .reconnected = false,
     .reconnectSuccesses = 0,
     .reconnectErrors = 0,
     .fail = true},
    {.name = "ReconnectWithoutReexecuteReturns",
     .installHandler = true,
     .answers = {{true, false, clUnknown, true}},
     .connectFailures = 0,
     .disconnectFails = false,
     .nestedCall = false,
     .calls = {{0, false}},
     .log = {"c.Disconnect timeout=1", "c.Connect"},
     .failOver = std::nullopt,
     .reconnected = true,
     .reconnectSuccesses = 1,
     .reconnectErrors = 0,
     .fail = true},
    {.name = "ReconnectWithReexecuteRaisesFailOver",
     .installHandler = true,
     .answers = {{true, true, clOpen, true}},
     .connectFailures = 0,
     .disconnectFails = false,
     .nestedCall = false,
     .calls = {{0, false}},
     .log = {"c.Disconnect timeout=1", "c.Connect"},
     .failOver = clOpen,
     .reconnected = true,
     .reconnectSuccesses = 1,
     .reconnectErrors = 0,
     .fail = true},
    {.name = "FailedReconnectAsksAgainThenReportsTheFailure",
     .installHandler = true,
     .answers = {{true, false, clUnknown, true}, {false, false, clUnknown, false}},
     .connectFailures = 1,
     .disconnectFails = false,
     .nestedCall = false,
     .calls = {{0, false}, {1, true}},
     .log = {"c.Disconnect timeout=1", "c.Connect"},
     .failOver = std::nullopt,
     .reconnected = false,
     .reconnectSuccesses = 0,
     .reconnectErrors = 1,
     .fail = false},
    {.name = "SecondAttemptReconnectsWithoutDisconnecting",
     .installHandler = true,
     .answers = {{true, true, clExecute, true}},
     .connectFailures = 1,
     .disconnectFails = false,
     .nestedCall = false,
     .calls = {{0, false}, {1, true}},
     .log = {"c.Disconnect timeout=1", "c.Connect", "c.Connect"},
     .failOver = clExecute,
     .reconnected = true,
     .reconnectSuccesses = 1,
     .reconnectErrors = 0,
     .fail = true},
    {.name = "FailingDisconnectIsSwallowedAndTheTimeoutRestored",
     .installHandler = true,
     .answers = {{true, false, clUnknown, true}},
     .connectFailures = 0,
     .disconnectFails = true,
     .nestedCall = false,
     .calls = {{0, false}},
     .log = {"c.Disconnect timeout=1", "c.Connect"},
     .failOver = std::nullopt,
     .reconnected = true,
     .reconnectSuccesses = 1,
     .reconnectErrors = 0,
     .fail = true},
    {.name = "NestedCallReturnsAtOnce",
     .installHandler = true,
     .answers = {{false, false, clUnknown, false}},
     .connectFailures = 0,
     .disconnectFails = false,
     .nestedCall = true,
     .calls = {{0, false}},
     .log = {},
     .failOver = std::nullopt,
     .reconnected = false,
     .reconnectSuccesses = 0,
     .reconnectErrors = 0,
     .fail = false},
};

INSTANTIATE_TEST_SUITE_P(Cases, DriverConnectionDoError, testing::ValuesIn(doErrorCases),
                         [](const testing::TestParamInfo<DoErrorCase>& info) {
                             // The name is used as part of the test's name, so each case needs a
                             // unique one made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// An exception from the error handler itself replaces the normal outcome and reaches the caller.
// The in-process flag has to be cleared on this path too, or the next error on the connection
// would be taken for a nested call and ignored.
TEST(DriverConnection, DoErrorLetsTheHandlersOwnErrorLeave) {
    auto connection = MakeConnection("c");
    connection->SetOnError([](platform::Exception&, bool&, bool&, bool&, int32_t, TConnLostCause&) {
        throw platform::Exception(u"handler");
    });
    platform::Exception lost(u"lost");
    bool fail = true;
    EXPECT_EQ(MessageOf([&] { connection->DoError(lost, fail); }), u"handler");
    EXPECT_FALSE(connection->GetInProcessError());
}

// ----- commands and SQL information

// A fake command that notes its end into the log it was given.
class TrackedCommand : public FakeCommand {
    PLATFORM_CLASS(TrackedCommand, FakeCommand)

    TrackedCommand() = default;
    // Writes into a log the command does not own, so the log has to outlive the command.
    ~TrackedCommand() override { Note("destroyed"); }

    // One class object for the whole process, made on first use, so the returned pointer stays
    // valid. Building it on FakeCommandClass keeps the fake driver's answers, such as its parser
    // class, and changes only which command is created.
    static const TCRCommandClassOf<TrackedCommand, FakeCommandClass>* Class() {
        static const TCRCommandClassOf<TrackedCommand, FakeCommandClass> commandClass;
        return &commandClass;
    }
    const TCRCommandBaseClass* CommandClass() const override { return Class(); }
};

// ExecCommand makes its command internally and frees it before returning, so the test can observe
// it only through the class and the init hook. The run is repeated with one failing execution to
// show that the command is freed then as well.
TEST(DriverConnection, ExecCommandRunsOneStatementAndFreesTheCommandEitherWay) {
    for (int executeFailures : {0, 1}) {
        SCOPED_TRACE(executeFailures);
        CallLog log;
        auto connection = MakeConnection("c");
        connection->commandClass = TrackedCommand::Class();
        platform::TObject component;
        connection->SetComponent(&component);
        // The hook runs after the connection and component have been handed to the command and
        // before the statement executes. It is the point at which the log and the failure count
        // can be planted.
        connection->onInitCommand = [&](TCRCommand* command) {
            auto* tracked = static_cast<TrackedCommand*>(command);
            tracked->log = &log;
            tracked->executeFailures = executeFailures;
            EXPECT_EQ(command->GetConnection(), connection.get());
            EXPECT_EQ(command->GetComponent(), &component);
            tracked->Note("InitCommandProp");
        };
        auto run = [&] { connection->ExecCommand(u"DELETE FROM t WHERE id = :id"); };
        if (executeFailures)
            EXPECT_EQ(MessageOf(run), u"execute failed");
        else
            run();
        // The expected log is the same for success and failure. It also shows that the text went
        // through the parameter scan, :id having become "?", and that the run covers one iteration
        // from offset zero.
        EXPECT_EQ(log,
                  (CallLog{"InitCommandProp", "Execute DELETE FROM t WHERE id = ? iters=1 offset=0",
                           "destroyed"}));
    }
}

// The connection has no SQL information class of its own and asks the command class for it, so
// commandClass must be set first. The object is kept, and the second call returns the same
// pointer.
TEST(DriverConnection, SQLInfoIsMadeOnceThroughTheCommandClass) {
    auto connection = MakeConnection("c");
    connection->commandClass = FakeCommand::Class();
    TSQLInfo* info = connection->GetSQLInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->InheritsFrom(FakeSQLInfo::StaticClassInfo()));
    EXPECT_EQ(info->GetParserClass(), FakeCommand::Class()->GetParserClass());
    EXPECT_EQ(connection->GetSQLInfo(), info);
}

// ----- numbered properties

struct PropCase {
    int prop;
    Variant value;
    // Reads where the value went, for an id that GetProp does not answer.
    std::function<Variant(FakeConnection&)> stored;
};

TEST(DriverConnection, PropertiesReachTheirSettings) {
    // A row with a null reader expects GetProp to return what SetProp stored. A row with a
    // function expects the base GetProp to refuse the id, and reads the setting through its getter
    // instead.
    const PropCase cases[] = {
        {prUsername, Variant(u"rider"), nullptr},
        {prPassword, Variant(u"secret"), nullptr},
        {prServer, Variant(u"db"), nullptr},
        {prAutoCommit, Variant(true), nullptr},
        {prIsolationLevel, Variant(uint8_t(ilRepeatableRead)), nullptr},
        {prUseHttp, Variant(true), nullptr},
        {prHttpUrl, Variant(u"http://t/"), nullptr},
        {prHttpUsername, Variant(u"hu"), nullptr},
        {prHttpPassword, Variant(u"hp"), nullptr},
        {prHttpTrustServerCertificate, Variant(true), nullptr},
        {prProxyHostname, Variant(u"proxy"), nullptr},
        {prProxyPort, Variant(int32_t(3128)), nullptr},
        {prProxyUsername, Variant(u"pu"), nullptr},
        {prProxyPassword, Variant(u"pp"), nullptr},
        {prUseSSL, Variant(true), nullptr},
        {prSSLCA, Variant(u"ca.pem"), nullptr},
        {prSSLCert, Variant(u"cert.pem"), nullptr},
        {prSSLKey, Variant(u"key.pem"), nullptr},
        {prSSLCipher, Variant(u"AES"), nullptr},
        {prSSLIgnoreServerCertificateValidity, Variant(true), nullptr},
        {prSSLIgnoreServerCertificateConstraints, Variant(true), nullptr},
        {prSSLTrustServerCertificate, Variant(true), nullptr},
        {prConvertEOL, Variant(true), [](FakeConnection& c) { return Variant(c.GetConvertEOL()); }},
        {prDisconnectedMode, Variant(true),
         [](FakeConnection& c) { return Variant(c.GetDisconnectedMode()); }},
        {prEnableBCD, Variant(true), [](FakeConnection& c) { return Variant(c.GetEnableBCD()); }},
        {prEnableFMTBCD, Variant(true),
         [](FakeConnection& c) { return Variant(c.GetEnableFMTBCD()); }},
        {prDefaultSortType, Variant(uint8_t(stBinary)),
         [](FakeConnection& c) { return Variant(uint8_t(c.GetDefaultSortType())); }},
    };
    for (const PropCase& c : cases) {
        SCOPED_TRACE(c.prop);
        // A new connection per row, so a value cannot appear right merely because an earlier row
        // left it there.
        auto connection = MakeConnection("c");
        EXPECT_TRUE(connection->SetProp(c.prop, c.value));
        Variant read;
        if (c.stored) {
            read = c.stored(*connection);
            Variant unreadable;
            EXPECT_EQ(MessageOf<platform::EAssertionFailed>(
                          [&] { connection->TCRConnection::GetProp(c.prop, unreadable); }),
                      platform::IntToStr(c.prop));
        } else {
            // A string put in beforehand shows that GetProp replaces the old value, including its
            // type, and that a call which writes nothing would be noticed.
            read = Variant(u"not read");
            EXPECT_TRUE(connection->GetProp(c.prop, read));
        }
        // The type has to survive the round trip too: the isolation level goes in as an unsigned
        // 8-bit number and must come out as one.
        EXPECT_EQ(read.Type(), c.value.Type());
        EXPECT_TRUE(platform::VarSameValue(read, c.value))
            << platform::Utf16ToUtf8(platform::VarToStr(read));
    }
}

TEST(DriverConnection, PropertiesTheBaseOnlyAcceptsOrOnlyAnswers) {
    // A result of true from the base SetProp only says that the id is known. The database set here
    // stays empty, so a driver that wants these settings has to store them in its own override.
    // The qualified calls leave out the fake driver's version.
    auto connection = MakeConnection("c");
    // Accepted for the driver, kept nowhere in the base.
    for (int prop : {prConnectionTimeout, prDatabase, prPort})
        EXPECT_TRUE(connection->TCRConnection::SetProp(prop, Variant(int32_t(7))));
    EXPECT_EQ(connection->GetDatabase(), u"");
    // Fixed answers of the base, as unsigned 8-bit zeros.
    for (int prop : {prConnectionTimeout, prMaxStringSize, prLastInsertId}) {
        Variant value;
        EXPECT_TRUE(connection->TCRConnection::GetProp(prop, value));
        EXPECT_EQ(value.Type(), platform::varByte);
        EXPECT_EQ(value.AsInteger(), 0);
    }
    // These two can be read but not set, and the refusal carries the id as its message.
    for (int prop : {prMaxStringSize, prLastInsertId})
        EXPECT_EQ(MessageOf<platform::EAssertionFailed>(
                      [&] { connection->SetProp(prop, Variant(int32_t(1))); }),
                  platform::IntToStr(prop));
}

TEST(DriverConnection, UnknownPropertyIdNamesItself) {
    auto connection = MakeConnection("c");
    // An id may be valid elsewhere and still be unknown here: prScanParams is a property of
    // commands, not of connections. Negative ids are refused in the same way.
    for (int prop : {6, prScanParams, prFetchAll, 96, -1}) {
        Variant value(int32_t(5));
        EXPECT_EQ(MessageOf<platform::EAssertionFailed>(
                      [&] { connection->SetProp(prop, Variant(true)); }),
                  platform::IntToStr(prop));
        EXPECT_EQ(MessageOf<platform::EAssertionFailed>([&] { connection->GetProp(prop, value); }),
                  platform::IntToStr(prop));
    }
}

TEST(DriverConnection, EnumerationPropertyOutOfRangeIsRefused) {
    auto connection = MakeConnection("c");
    // The first value past the last enumerator has to fail in the conversion. Storing it would
    // leave the connection with an isolation level that no code handles.
    EXPECT_THROW(connection->SetProp(prIsolationLevel, Variant(int32_t(ilCustom + 1))),
                 platform::EConvertError);
    EXPECT_THROW(connection->SetProp(prDefaultSortType, Variant(int32_t(-1))),
                 platform::EConvertError);
    // The failed conversions come before any assignment, so both settings keep their defaults.
    EXPECT_EQ(connection->GetIsolationLevel(), ilReadCommitted);
    EXPECT_EQ(connection->GetDefaultSortType(), stCaseSensitive);
}

// ----- the pool

TEST(DriverConnection, ReturnToPoolKeptRegistersWithTheIOHandlerAgain) {
    CallLog log;
    // The pool and the handler are declared before the connection and so outlive it; the
    // connection holds pointers to both.
    FakePool pool(&log);
    IdleIOHandler handler;
    auto connection = MakeConnection("c", &log);
    connection->SetPool(&pool);
    connection->SetIOHandler(&handler);
    platform::TObject component;
    connection->SetComponent(&component);
    connection->SetOnError(
        [](platform::Exception&, bool&, bool&, bool&, int32_t, TConnLostCause&) {});

    // A connection kept by the pool must not carry over anything from its last user, so the pool
    // link, the component and the error handler are cleared. The transport handler is the
    // exception: the connection is its client again, and is listed exactly once.
    connection->ReturnToPool();
    EXPECT_EQ(log, (CallLog{"pool.keep"}));
    EXPECT_EQ(connection->GetPool(), nullptr);
    EXPECT_EQ(connection->GetComponent(), nullptr);
    EXPECT_FALSE(connection->GetOnError());
    EXPECT_EQ(handler.GetClients(), (std::vector<void*>{connection.get()}));
}

TEST(DriverConnection, ReturnToPoolRefusedLeavesTheFreedConnectionAlone) {
    CallLog log;
    FakePool pool(&log);
    pool.keep = false;
    IdleIOHandler handler;
    // Ownership is given up here because a pool that refuses the connection frees it. A unique_ptr
    // still holding it would delete it a second time.
    FakeConnection* connection = MakeConnection("c", &log).release();
    connection->SetPool(&pool);
    connection->SetIOHandler(&handler);

    connection->ReturnToPool();  // the sanitizer reports any touch after the free
    // The free happens inside the pool's call, and the connection disconnects with its ordinary
    // timeout before it is destroyed.
    EXPECT_EQ(log, (CallLog{"pool.free", "c.Disconnect timeout=15", "c.destroyed"}));
    // The freed connection must not register with the handler again, as that would leave a
    // dangling pointer in the client list.
    EXPECT_TRUE(handler.GetClients().empty());
}

// A pool is a precondition of ReturnToPool. Without one the call raises and the connection stays
// with its owner, which frees it as usual.
TEST(DriverConnection, ReturnToPoolWithoutPoolFailsAnAssertion) {
    auto connection = MakeConnection("c");
    EXPECT_THROW(connection->ReturnToPool(), platform::EAssertionFailed);
}

}  // namespace
}  // namespace dal::test
