// The connection component on the MySQL driver against the test server: its events, its
// use counts, Ping and a shared server connection.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../mysql/integration/DriverConnection.h"
#include "ServerConnection.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

// The cast is unchecked, so the component must sit on the MySQL driver and already have its driver
// object; the callers in these tests connect before they come here.
TMySQLConnection& Driver(TCustomDAConnection& c) {
    return *static_cast<TMySQLConnection*>(c.GetIConnection());
}

std::string ConnectionId(TCustomDAConnection& c) {
    return driver_test::QueryValue(Driver(c), "SELECT CONNECTION_ID()");
}

// Ends the server session of c from another connection, as an administrator would.
void KillSession(const testsupport::TestServer& server, TCustomDAConnection& c) {
    // KILL needs a session of its own. The id is still read through c, as the argument is built
    // before the command is sent, so the statement names the session of c and not the killer's.
    auto killer = NewServerConnection(server);
    killer->Connect();
    Driver(*killer).ExecCommand(platform::Utf8ToUtf16("KILL " + ConnectionId(c)));
}

struct EventCounts {
    int beforeConnect = 0, afterConnect = 0, beforeDisconnect = 0, afterDisconnect = 0;
};

void CountEvents(TCustomDAConnection& c, EventCounts& counts) {
    c.SetBeforeConnect([&](platform::TObject*) { ++counts.beforeConnect; });
    c.SetAfterConnect([&](platform::TObject*) { ++counts.afterConnect; });
    c.SetBeforeDisconnect([&](platform::TObject*) { ++counts.beforeDisconnect; });
    c.SetAfterDisconnect([&](platform::TObject*) { ++counts.afterDisconnect; });
}

TEST(ConnectionServer, EventsFireOncePerConnectAndDisconnect) {
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    EventCounts counts;
    CountEvents(*c, counts);
    c->Connect();
    // The repeated calls are the point: a second Connect on an open connection and a second
    // Disconnect on a closed one must fire no event, so each counter ends at 1 and not at 2.
    c->Connect();
    EXPECT_EQ(driver_test::QueryValue(Driver(*c), "SELECT 1"), "1");
    c->Disconnect();
    c->Disconnect();
    EXPECT_EQ(counts.beforeConnect, 1);
    EXPECT_EQ(counts.afterConnect, 1);
    EXPECT_EQ(counts.beforeDisconnect, 1);
    EXPECT_EQ(counts.afterDisconnect, 1);
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(c->GetConnectCount(), 0);
}

TEST(ConnectionServer, WrongPasswordLeavesTheConnectionClosedAndTheCountAlone) {
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    c->SetPassword(u"not the password");
    EventCounts counts;
    CountEvents(*c, counts);
    int errors = 0;
    c->SetOnError([&](platform::TObject*, EDAError&, bool&) { ++errors; });
    // The false pass goes through Connect and the true pass through InternalConnect. Both must
    // fail alike, with the connection closed and no use left behind.
    for (bool implicit : {false, true}) {
        try {
            implicit ? c->InternalConnect() : c->Connect();
            ADD_FAILURE() << "connected with a wrong password";
        } catch (const EMyError& e) {
            // 1045 is MySQL's "access denied" error, so a server that can't be reached would not
            // pass for a wrong password.
            EXPECT_EQ(e.GetErrorCode(), 1045);
        }
        EXPECT_FALSE(c->GetConnected());
        EXPECT_EQ(c->GetConnectCount(), 0);
    }
    EXPECT_EQ(counts.afterConnect, 0);
    c->SetPassword(platform::Utf8ToUtf16(server->password));
    c->Connect();
    // A use left over from either failed attempt would show here as 2 or more.
    EXPECT_EQ(c->GetConnectCount(), 1);
}

TEST(ConnectionServer, PingConnectsAndStaysConnectedUnlessDisconnectedMode) {
    REQUIRE_TEST_SERVER(server);
    for (bool disconnectedMode : {false, true}) {
        auto c = NewServerConnection(*server);
        c->GetOptions().SetDisconnectedMode(disconnectedMode);
        EventCounts counts;
        CountEvents(*c, counts);
        c->Ping();
        EXPECT_EQ(c->GetConnected(), !disconnectedMode);
        // Ping gives back the use it takes, so the count is 0 in both modes. What differs is the
        // effect of that: the connection stays open without uses normally and closes in
        // disconnected mode.
        EXPECT_EQ(c->GetConnectCount(), 0);
        EXPECT_EQ(counts.afterConnect, 1);
        EXPECT_EQ(counts.afterDisconnect, disconnectedMode ? 1 : 0);
    }
}

TEST(ConnectionServer, FailingPingGivesItsUseBack) {
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    c->Connect();
    const std::string before = ConnectionId(*c);
    KillSession(*server, *c);
    int errors = 0;
    // The handler only counts and leaves its bool argument as it came. The exception therefore
    // still reaches the caller, and the new session seen below is the component's own doing.
    c->SetOnError([&](platform::TObject*, EDAError&, bool&) { ++errors; });
    try {
        c->Ping();
        ADD_FAILURE() << "the ping of a killed session passed";
    } catch (const EMyError& e) {
        EXPECT_TRUE(e.IsFatalError()) << e.GetErrorCode();
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(c->GetConnectCount(), 1) << "only the explicit connect's use remains";
    // The handler reconnected once; the next ping passes on the new session.
    ASSERT_TRUE(c->GetConnected());
    EXPECT_NE(ConnectionId(*c), before);
    c->Ping();
    EXPECT_EQ(c->GetConnectCount(), 1);
}

TEST(ConnectionServer, AssignConnectSharesTheServerSession) {
    REQUIRE_TEST_SERVER(server);
    auto source = NewServerConnection(*server);
    source->Connect();
    // The sharer gets a port and a database but no user name, so the equal user names further down
    // show that AssignConnect brings the name over.
    std::unique_ptr<TMyConnection> shared(platform::Create<TMyConnection>());
    shared->SetPort(source->GetPort());
    shared->SetDatabase(source->GetDatabase());
    shared->SetLoginPrompt(false);
    shared->AssignConnect(source.get());
    EXPECT_EQ(shared->GetUsername(), source->GetUsername());
    ASSERT_TRUE(shared->GetConnected());
    // Equal ids mean one server session under both components, not two sessions with the same
    // settings.
    EXPECT_EQ(ConnectionId(*shared), ConnectionId(*source));
    shared->AssignConnect(shared.get());  // itself: nothing changes
    EXPECT_TRUE(shared->GetConnected());

    // A pooled connection refuses to share, even with a source that was accepted a moment ago.
    // Pooling goes off again before the null call, which is then free to detach the sharer.
    shared->SetPooling(true);
    EXPECT_THROW(shared->AssignConnect(source.get()), platform::EDatabaseError);
    shared->SetPooling(false);
    shared->AssignConnect(nullptr);
    EXPECT_FALSE(shared->GetConnected());
    // The source's session survives the sharer.
    shared.reset();
    EXPECT_EQ(driver_test::QueryValue(Driver(*source), "SELECT 2"), "2");
}

TEST(ConnectionServer, DisconnectedModeClosesAfterTheLastUseOutsideATransaction) {
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    c->GetOptions().SetDisconnectedMode(true);
    // Two uses are taken. The first release brings the count from 2 to 1 and the connection stays;
    // the second brings it to 0 and closes it.
    c->InternalConnect();
    c->InternalConnect();
    c->InternalDisconnect();
    EXPECT_TRUE(c->GetConnected());
    c->InternalDisconnect();
    EXPECT_FALSE(c->GetConnected());

    c->InternalConnect();
    TCRTransaction* transaction = Driver(*c).GetInternalTransaction();
    transaction->StartTransaction();
    c->InternalDisconnect();
    EXPECT_TRUE(c->GetConnected()) << "an open transaction keeps the connection";
    // A new use is taken before Commit so that the release after it is the step under test: it
    // again brings the count to 0, but now no transaction holds the connection open.
    c->InternalConnect();
    transaction->Commit();
    c->InternalDisconnect();
    EXPECT_FALSE(c->GetConnected());
}

}  // namespace
}  // namespace dal::test
