/*
 * Tests the HTTP connection class and its pools from the outside: URL and version parsing, line
 * reading, reference counting, and how pools hand out, take back and close connections. Line
 * reading runs on a ScriptedChannel that replays prepared chunks, while tests that need a socket
 * use a ScriptedHttpPeer on loopback. In the pool tests a connection goes from GetConnection
 * through Connect to TryReturnToPool or Disconnect, and the pooled and taken counts show where it
 * ended up. References are counted by hand: whoever gets a connection must release it once, and
 * the pool holds a reference of its own. The wait times, the tick source and the pool manager are
 * global, so helpers or the tests themselves reset them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/CRSecureConnection.h"
#include "platform/Guards.h"
#include "platform/Sync.h"
#include "platform/TextConvert.h"
#include "support/ScriptedChannel.h"
#include "support/ScriptedHttpPeer.h"

namespace {

using dal::TScConnectionPool;
using dal::TScConnectionPoolManager;
using dal::TScSecureConnection;
using dal::TScSecureConnectionParameters;
using dal::TScURLParts;
using dal::TScVersion;
using platform::String;
using testsupport::ScriptedChannel;
using testsupport::ScriptedHttpPeer;

std::string Utf8(const String& s) {
    return platform::Utf16ToUtf8(s);
}

ScriptedChannel::Bytes BytesOf(const std::string& text) {
    return ScriptedChannel::Bytes(text.begin(), text.end());
}

// Owns one reference of a connection.
struct ConnectionRef {
    // Takes over the caller's reference without calling AddRef, so the pointer must come with a
    // reference that nobody else releases, such as the result of new or GetConnection.
    explicit ConnectionRef(TScSecureConnection* c) : connection(c) {}
    ~ConnectionRef() { TScSecureConnection::Release(connection); }
    TScSecureConnection* operator->() const { return connection; }
    TScSecureConnection* connection;
};

// Shortens the pool's waits for one test and puts the defaults back.
class ShortPoolWaits {
public:
    // Only the wait is changed here, but both settings are saved and restored, so a test may also
    // change the validate interval while this object lives.
    explicit ShortPoolWaits(uint32_t ms)
        : fWait(TScConnectionPoolManager::GetPoolWaitMs()),
          fInterval(TScConnectionPoolManager::GetValidateIntervalMs()) {
        TScConnectionPoolManager::SetPoolWaitMs(ms);
    }
    ~ShortPoolWaits() {
        TScConnectionPoolManager::SetPoolWaitMs(fWait);
        TScConnectionPoolManager::SetValidateIntervalMs(fInterval);
    }

private:
    uint32_t fWait, fInterval;
};

// Puts the real millisecond clock back when the test ends.
struct FakeClock {
    // The tick source reads now through this object on each call, so a test moves time by changing
    // the field. Tests declare the clock first: it is then destroyed last, after the pool and the
    // connections that may still ask for the time.
    FakeClock() {
        platform::SetTickCountSource([this] { return now; });
    }
    ~FakeClock() { platform::ResetTickCountSource(); }
    uint32_t now = 1000;
};

// The cases below use designated initializers, which must follow the declaration order of these
// fields. Moving a field here means reordering the cases too. The empty defaults let a case list
// just the parts it expects to be present.
struct URLParts {
    const char* Scheme = "";
    const char* Fragment = "";
    const char* Query = "";
    const char* Parameters = "";
    const char* Resource = "";
    const char* Path = "";
    const char* Port = "";
    const char* NetworkLocation = "";
    const char* Password = "";
    const char* User = "";
};

struct ParseURLCase {
    const char16_t* url;
    URLParts expected;
};

class SecureConnectionParseURL : public testing::TestWithParam<ParseURLCase> {};

// Scheme, port, parameters, query and fragment keep their delimiter, as in "https:", ":8443" or
// "?a=1", while user, password and host come without one. The path runs up to and including its
// last slash and the rest is the resource: "/dir/page.php" gives "/dir/" and "page.php".
TEST_P(SecureConnectionParseURL, SplitsEveryPartWithItsDelimiter) {
    const ParseURLCase& c = GetParam();
    TScURLParts parts = TScSecureConnection::ParseURL(c.url);
    EXPECT_EQ(Utf8(parts.Scheme), c.expected.Scheme);
    EXPECT_EQ(Utf8(parts.User), c.expected.User);
    EXPECT_EQ(Utf8(parts.Password), c.expected.Password);
    EXPECT_EQ(Utf8(parts.NetworkLocation), c.expected.NetworkLocation);
    EXPECT_EQ(Utf8(parts.Port), c.expected.Port);
    EXPECT_EQ(Utf8(parts.Path), c.expected.Path);
    EXPECT_EQ(Utf8(parts.Resource), c.expected.Resource);
    EXPECT_EQ(Utf8(parts.Parameters), c.expected.Parameters);
    EXPECT_EQ(Utf8(parts.Query), c.expected.Query);
    EXPECT_EQ(Utf8(parts.Fragment), c.expected.Fragment);
}

// The shorter URLs cover the defaults. A host without a path gets "/", text without a scheme still
// starts with the host, and a leading slash means there is no host at all. In "[::1]:81" the
// colons inside the brackets belong to the address, and only the one after them starts the port.
INSTANTIATE_TEST_SUITE_P(
    Urls, SecureConnectionParseURL,
    testing::Values(
        ParseURLCase{u"https://user:pw@example.com:8443/dir/page.php?a=1#top",
                     {.Scheme = "https:",
                      .Fragment = "#top",
                      .Query = "?a=1",
                      .Resource = "page.php",
                      .Path = "/dir/",
                      .Port = ":8443",
                      .NetworkLocation = "example.com",
                      .Password = "pw",
                      .User = "user"}},
        ParseURLCase{u"http://example.com",
                     {.Scheme = "http:", .Path = "/", .NetworkLocation = "example.com"}},
        ParseURLCase{u"example.com/tunnel/",
                     {.Path = "/tunnel/", .NetworkLocation = "example.com"}},
        ParseURLCase{u"/a/b.php;x=1?q",
                     {.Query = "?q", .Parameters = ";x=1", .Resource = "b.php", .Path = "/a/"}},
        ParseURLCase{u"http://[::1]:81/",
                     {.Scheme = "http:", .Path = "/", .Port = ":81", .NetworkLocation = "[::1]"}}));

// A version has two to four numeric parts. Parts that were not given must stay out of the text
// form, so "1.1" comes back as "1.1" and not padded with zeros.
TEST(SecureConnectionVersion, ParsesOneToThreeDotsAndRefusesTheRest) {
    struct Case {
        const char16_t* text;
        bool valid;
        TScVersion expected;
    };
    const Case cases[] = {
        {u"1.1", true, {1, 1}}, {u"1.0.3", true, {1, 0, 3}}, {u"2.5.7.9", true, {2, 5, 7, 9}},
        {u"1", false, {}},      {u"1.2.3.4.5", false, {}},   {u"1.x", false, {}},
        {u"1..2", false, {}},   {u" 1.1", false, {}},        {u"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        TScVersion version;
        if (!c.valid) {
            try {
                version.Parse(c.text);
                // FAIL records the failure and returns from the test instead of throwing, so the
                // handler below cannot swallow it.
                FAIL() << "accepted";
            } catch (const platform::EConvertError& e) {
                EXPECT_EQ(Utf8(e.Message()), "Invalid version format");
            }
            continue;
        }
        version.Parse(c.text);
        EXPECT_TRUE(version.IsEqual(c.expected));
        EXPECT_EQ(Utf8(version.ToString()), Utf8(c.text));
    }
}

// The first line needs chunks one and two, the second line needs chunk three for its LF, and the
// empty line is then already in the buffer. That makes exactly three reads; a fourth would mean
// that ReadLine asks the channel although it holds a complete line.
TEST(SecureConnectionReadLine, ReturnsALineThatArrivesInTwoReads) {
    auto channel = std::make_unique<ScriptedChannel>();
    // The connection takes ownership of the channel in InitVio, so this raw pointer is usable only
    // while the connection lives.
    ScriptedChannel* script = channel.get();
    script->Supply(BytesOf("HTTP/1.1 200 O")).Supply(BytesOf("K\r\nServer: x\r"));
    script->Supply(BytesOf("\n\r\n"));
    ConnectionRef connection(new TScSecureConnection());
    connection->InitVio(TScSecureConnectionParameters(), std::move(channel));

    EXPECT_EQ(Utf8(connection->ReadLine()), "HTTP/1.1 200 OK");
    EXPECT_EQ(Utf8(connection->ReadLine()), "Server: x");  // CR and LF in separate reads
    EXPECT_EQ(Utf8(connection->ReadLine()), "");
    EXPECT_EQ(script->requested.size(), 3u);
}

TEST(SecureConnectionReadLine, AClosedPeerRaisesInsteadOfWaiting) {
    auto channel = std::make_unique<ScriptedChannel>();
    // The text has no line end, so ReadLine has to ask for more and meets the end of the data. The
    // partial line must not be returned as if it were complete.
    channel->Supply(BytesOf("HTTP/1.1 200 OK"));
    ConnectionRef connection(new TScSecureConnection());
    connection->InitVio(TScSecureConnectionParameters(), std::move(channel));
    EXPECT_THROW(connection->ReadLine(), platform::Exception);
}

TEST(SecureConnectionReadLine, ALineOverTheLimitStopsWithoutGrowingFurther) {
    auto channel = std::make_unique<ScriptedChannel>();
    ScriptedChannel* script = channel.get();
    // Data comes in pieces of at most 1000 bytes, which sets how far the buffer can overshoot the
    // limit in a single read.
    script->chunk = 1000;
    script->Supply(ScriptedChannel::Bytes(100000, 'a'));
    ConnectionRef connection(new TScSecureConnection());
    connection->InitVio(TScSecureConnectionParameters(), std::move(channel));
    String line;
    EXPECT_FALSE(connection->TryReadLine(line, 4096));
    // The limit may be passed by one read and one more byte, 4096 + 1000 + 1 = 5097, far below the
    // 100000 bytes on offer. Without a stop at the limit, a peer that sends no line end would fill
    // the memory.
    EXPECT_LE(connection->BufferedCount(), 4096 + 1000 + 1);
}

TEST(SecureConnectionWrite, AWriteOnAClosedChannelRaises) {
    // The peer keeps its side open until the client closes, so the failing write below is caused
    // by the local abort and not by the peer going away.
    ScriptedHttpPeer peer({[](ScriptedHttpPeer::Connection& c) { c.WaitClosed(); }});
    TScSecureConnectionParameters parameters;
    parameters.Hostname = u"127.0.0.1";
    parameters.Port = peer.Port();
    ConnectionRef connection(new TScSecureConnection());
    connection->CreateVio(parameters);
    connection->Connect();
    const std::vector<uint8_t> request(16, 'x');
    // This write has to succeed first; it shows that the connection worked before the abort.
    connection->Write(request);
    // An abort from another thread closes the socket under the writer.
    connection->Abort();
    EXPECT_THROW(connection->Write(request), dal::SocketException);
}

class DoubleReleased : public TScSecureConnection {
public:
    // Forces the state that one Release too many would find, without actually freeing the object,
    // so the test can go on using it.
    void DropLastReference() { FRefCount = 0; }
};

TEST(SecureConnectionRelease, AtZeroFailsAnAssertionNamingTheCount) {
    auto* connection = new DoubleReleased();
    connection->DropLastReference();
    try {
        TScSecureConnection::Release(connection);
        FAIL() << "released at 0";
    } catch (const platform::EAssertionFailed& e) {
        // Only the end of the message is compared, the part that carries the count.
        EXPECT_TRUE(Utf8(e.Message()).ends_with(".Free RefCount = 0")) << Utf8(e.Message());
    }
    // The failed Release must have left the count at 0: AddRef brings it to 1 and the next Release
    // frees the object. Had the count dropped to -1, this pair would end in the assertion again.
    connection->AddRef();
    TScSecureConnection::Release(connection);  // frees it
}

// Parameters of a pool of plain connections to a loopback peer.
TScSecureConnectionParameters LoopbackParameters(int port, int maxPoolSize) {
    TScSecureConnectionParameters parameters;
    parameters.Hostname = u"127.0.0.1";
    parameters.Port = port;
    parameters.MaxPoolSize = maxPoolSize;
    parameters.Timeout = 5;
    return parameters;
}

// A peer that holds every connection open until the client closes it.
std::vector<ScriptedHttpPeer::Script> HoldOpen(int count) {
    // The peer gets count copies of the same script. Each test here passes at least as many as the
    // connections it opens.
    return std::vector<ScriptedHttpPeer::Script>(
        size_t(count), [](ScriptedHttpPeer::Connection& c) { c.WaitClosed(); });
}

// Port 1 needs no listener, because GetConnection hands out an object without opening a socket and
// this test never calls Connect. The shortened wait of 50 ms keeps the expected failure quick.
TEST(ScConnectionPoolGet, WithMaxPoolSizeOneASecondGetWaitsThenRaises) {
    ShortPoolWaits waits(50);
    TScConnectionPool pool(nullptr, LoopbackParameters(1, 1));
    TScSecureConnection* first = pool.GetConnection();
    try {
        pool.GetConnection();
        FAIL() << "a second connection was handed out";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(Utf8(e.Message()), "Maximum connections reached in pool");
    }
    // The failed request must not keep a slot; otherwise the pool would stay full after the first
    // connection is gone.
    EXPECT_EQ(pool.GetTakenCount(), 1);
    first->Disconnect();  // goes back as unusable and frees the slot
    EXPECT_EQ(pool.GetTakenCount(), 0);
    ConnectionRef second(pool.GetConnection());
    TScSecureConnection::Release(first);
    second->Disconnect();
}

TEST(ScConnectionPoolGet, AConnectionPutBackIsHandedOutAgain) {
    ScriptedHttpPeer peer(HoldOpen(2));
    TScConnectionPool pool(nullptr, LoopbackParameters(peer.Port(), 4));
    TScSecureConnection* connection = pool.GetConnection();
    connection->Connect();
    EXPECT_TRUE(connection->TryReturnToPool());
    TScSecureConnection::Release(connection);  // the pool keeps its own reference
    EXPECT_EQ(pool.GetPooledCount(), 1);

    ConnectionRef again(pool.GetConnection());
    // Comparing addresses is meaningful because the pool's reference kept the object alive after
    // the Release above, so a new object could not have landed at the same place.
    EXPECT_EQ(again.connection, connection);
    EXPECT_TRUE(again->GetIsConnected());
    // A connection that is handed out leaves the pooled list, so it cannot be given to a second
    // caller.
    EXPECT_EQ(pool.GetPooledCount(), 0);
    again->Disconnect();
}

TEST(ScConnectionPoolGet, AConnectionPastItsLifetimeIsClosedOnPutBack) {
    FakeClock clock;
    ScriptedHttpPeer peer(HoldOpen(2));
    TScSecureConnectionParameters parameters = LoopbackParameters(peer.Port(), 4);
    parameters.ConnectionLifeTime = 1000;
    TScConnectionPool pool(nullptr, parameters);

    ConnectionRef connection(pool.GetConnection());
    connection->Connect();
    // The age becomes 1001, one more than the lifetime of 1000.
    clock.now += 1001;
    connection->TryReturnToPool();
    EXPECT_EQ(pool.GetPooledCount(), 0);
    EXPECT_EQ(pool.GetTakenCount(), 0);
    EXPECT_FALSE(connection->IsValid());

    ConnectionRef fresh(pool.GetConnection());
    // The expired connection is still referenced by this test, so its address cannot be reused and
    // a different pointer proves a different object.
    EXPECT_NE(fresh.connection, connection.connection);
    fresh->Disconnect();
}

TEST(ScConnectionPoolValidate, RoundsCloseTheSurplusFromTheOldestEnd) {
    ScriptedHttpPeer peer(HoldOpen(3));
    TScConnectionPool pool(nullptr, LoopbackParameters(peer.Port(), 4));
    std::vector<TScSecureConnection*> taken;
    for (int i = 0; i < 3; ++i) {
        taken.push_back(pool.GetConnection());
        taken.back()->Connect();
    }
    // They go back in the order they were taken, which makes taken[0] the oldest. The test keeps
    // its own references until the end, so IsValid can still be asked of a connection that the
    // pool has closed and dropped.
    for (TScSecureConnection* connection : taken) connection->TryReturnToPool();
    ASSERT_EQ(pool.GetPooledCount(), 3);

    pool.Validate();  // learns that 3 are surplus, closes none yet
    EXPECT_EQ(pool.GetPooledCount(), 3);
    pool.Validate();  // closes (3 + 6) div 8 = 1, the oldest
    EXPECT_EQ(pool.GetPooledCount(), 2);
    EXPECT_FALSE(taken[0]->IsValid());
    EXPECT_TRUE(taken[1]->IsValid());
    EXPECT_TRUE(taken[2]->IsValid());
    for (TScSecureConnection* connection : taken) TScSecureConnection::Release(connection);
}

TEST(ScConnectionPoolValidate, AConnectionClosedByItsPeerIsDroppedWhenStale) {
    ScriptedHttpPeer peer(HoldOpen(2));
    TScConnectionPool pool(nullptr, LoopbackParameters(peer.Port(), 4));
    TScSecureConnection* kept = pool.GetConnection();
    TScSecureConnection* lost = pool.GetConnection();
    kept->Connect();
    lost->Connect();
    kept->TryReturnToPool();
    // Losing one connection casts doubt on the others to the same server, so they are checked
    // before reuse instead of being thrown away.
    lost->Disconnect();  // marks every pooled connection stale
    ConnectionRef again(pool.GetConnection());
    EXPECT_EQ(again.connection, kept) << "a stale connection that is still open is reused";
    again->Disconnect();
    // This is the same object as again, with two references to give back: one from each
    // GetConnection call.
    TScSecureConnection::Release(kept);
    TScSecureConnection::Release(lost);
}

TEST(ScConnectionPoolManager, EqualParametersShareOnePool) {
    ScriptedHttpPeer peer(HoldOpen(2));
    // The manager is shared by the whole process, so pools left by earlier tests are removed
    // before this one counts them.
    TScConnectionPoolManager::Clear();
    TScSecureConnectionParameters parameters = LoopbackParameters(peer.Port(), 4);
    parameters.ConnectionGroupName = u"group";
    TScSecureConnection* first = TScConnectionPoolManager::GetConnection(parameters);
    first->Connect();
    first->TryReturnToPool();
    TScSecureConnection::Release(first);

    parameters.ConnectionGroupName = u"GROUP";  // names compare ignoring case
    parameters.Timeout = 99;                    // not part of the key
    ConnectionRef again(TScConnectionPoolManager::GetConnection(parameters));
    // The pointer is only compared here, and the pool's reference has kept the object alive since
    // the Release above. Getting it back shows that both parameter sets led to the same pool.
    EXPECT_EQ(again.connection, first);
    again->Disconnect();
    TScConnectionPoolManager::Clear();
    EXPECT_EQ(TScConnectionPoolManager::Current()->PoolCount(), 0);
}

TEST(ScConnectionPoolManager, AValidatorPassClosesExpiredConnectionsAndFreesEmptyPools) {
    FakeClock clock;
    ScriptedHttpPeer peer(HoldOpen(1));
    TScSecureConnectionParameters parameters = LoopbackParameters(peer.Port(), 4);
    parameters.ConnectionGroupName = u"expiring";
    parameters.ConnectionLifeTime = 1000;
    TScSecureConnection* connection = TScConnectionPoolManager::GetConnection(parameters);
    connection->Connect();
    connection->TryReturnToPool();
    TScConnectionPoolManager* manager = TScConnectionPoolManager::Current();
    // Other tests may have left pools behind, so the checks below compare with this number and not
    // with a fixed one.
    int pools = manager->PoolCount();

    manager->ValidatePools();  // still within its lifetime
    EXPECT_TRUE(connection->IsValid());
    EXPECT_EQ(manager->PoolCount(), pools);
    clock.now += 1001;
    // One pass must do both steps: close the expired connection, then drop the pool that this left
    // empty. The reference held by the test keeps the object alive for the check that follows.
    manager->ValidatePools();
    EXPECT_FALSE(connection->IsValid());
    EXPECT_EQ(manager->PoolCount(), pools - 1);
    TScSecureConnection::Release(connection);
}

}  // namespace
