/*
 * Tests the TCP channel class against real loopback sockets: connecting, timeouts, tunnelling
 * through an HTTP proxy, accepting a client, and receiving on a background thread. Listener
 * supplies the raw server end, and ScriptedProxy runs one on its own thread to play a proxy that
 * gives a fixed reply. Most tests stay on one thread, which works because the kernel completes a
 * handshake into the listen queue before anyone accepts it. Callbacks arrive on another thread, so
 * CallbackLog passes their results to the test. The expected error numbers and texts are those of
 * Linux.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/CRVioTcp.h"
#include "platform/TextConvert.h"

namespace {

using dal::SocketException;
using dal::TCRVioTcp;
using platform::String;

std::string Utf8(const String& s) {
    return platform::Utf16ToUtf8(s);
}

// A raw listening socket on a loopback address with an ephemeral port.
class Listener {
public:
    // The address structure starts zeroed, so bind is asked for port 0 and the kernel picks a free
    // one.
    explicit Listener(int family = AF_INET, int backlog = 16) {
        fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof(*a);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(*a);
        }
        // The steps depend on each other and stop at the first failure. The call to getsockname
        // has to come after bind, since it overwrites the structure with the port that was really
        // assigned. If ok is false, port must not be relied on.
        ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
             listen(fd, backlog) == 0 &&
             getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
        port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                  : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
    int Accept() const { return accept(fd, nullptr, nullptr); }

    int fd = -1;
    int port = 0;
    bool ok = false;
};

// A proxy stand-in: accepts one connection, reads the request head, answers with `reply`.
class ScriptedProxy {
public:
    // Serves a single client. An empty reply makes the proxy read the request and stay silent;
    // with holdOpen false it closes the connection right after replying, so the client meets the
    // end of the stream.
    explicit ScriptedProxy(std::string reply, bool holdOpen = true) : fReply(std::move(reply)) {
        fThread = std::thread([this, holdOpen] {
            int c = fListener.Accept();
            if (c < 0) return;
            char ch;
            // Reading byte by byte stops exactly at the blank line, so request holds the request
            // head and nothing that follows it.
            while (request.find("\r\n\r\n") == std::string::npos && recv(c, &ch, 1, 0) == 1)
                request += ch;
            // MSG_NOSIGNAL turns a client that has already left into an error code; without it the
            // signal would end the whole test program.
            if (!fReply.empty()) send(c, fReply.data(), fReply.size(), MSG_NOSIGNAL);
            // Hold the connection until the client is done with it.
            while (holdOpen && recv(c, &ch, 1, 0) > 0) {
            }
            close(c);
        });
    }
    ~ScriptedProxy() {
        // Wakes the thread if no client ever connected and it still waits in accept; the join
        // would otherwise hang. If a client did connect, the thread ends once that client closes,
        // so tests declare the channel after the proxy to have it destroyed first.
        shutdown(fListener.fd, SHUT_RDWR);
        fThread.join();
    }
    int Port() const { return fListener.port; }

    // Written by the proxy thread. A test may read it after a successful Connect, because the
    // proxy answers only when it has the complete request.
    std::string request;

private:
    Listener fListener;
    std::string fReply;
    std::thread fThread;
};

// SetTimeout alone must also bound the connect phase. The client's handshake gets no answer here,
// so without a limit the call would hang for as long as the kernel keeps retrying.
TEST(CRVioTcpConnect, TimesOutOnAListenerWithAFullBacklog) {
    Listener listener(AF_INET, 0);
    ASSERT_TRUE(listener.ok);
    // Fill the accept queue; later handshakes are dropped by the kernel and never complete.
    std::vector<int> fillers;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(listener.port));
    for (int i = 0; i < 4; ++i) {
        // The sockets are non-blocking because some of these connects cannot finish; a blocking
        // one would stall the test itself.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        fillers.push_back(fd);
    }
    // Gives the loopback handshakes time to fill the queue before the channel tries to connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    TCRVioTcp vio(u"127.0.0.1", listener.port, dal::ivIPv4);
    vio.SetTimeout(1);
    try {
        vio.Connect();
        FAIL() << "connected to a listener that accepts nothing more";
    } catch (const SocketException& e) {
        EXPECT_EQ(Utf8(e.Message()),
                  "Cannot connect to server on host '127.0.0.1': Connection timed out");
    }
    EXPECT_FALSE(vio.GetConnected());
    for (int fd : fillers) close(fd);
}

TEST(CRVioTcpConnect, RefusedConnectionNamesHostAndErrno) {
    int port;
    {
        Listener gone;  // its port is free again once it closes
        port = gone.port;
    }
    // Connecting with no limit and with a limit must both report the kernel's refusal in the same
    // way. The code appears in decimal and hex: 111 is 6 * 16 + 15, or $6F.
    for (int timeout : {0, 5}) {
        SCOPED_TRACE(timeout);
        TCRVioTcp vio(u"127.0.0.1", port, dal::ivIPv4);
        vio.SetConnectionTimeout(timeout);
        try {
            vio.Connect();
            FAIL();
        } catch (const SocketException& e) {
            EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
            EXPECT_EQ(Utf8(e.Message()),
                      "Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\n"
                      "Socket Error Code: 111($6F)");
        }
    }
}

TEST(CRVioTcpConnect, PeerAddressesAndTransfer) {
    struct Case {
        int family;
        const char16_t* host;
        dal::TIPVersion version;
        const char* peerText;
    };
    // An IPv6 address is reported as eight groups without shortening, so "::1" reads back as
    // "0:0:0:0:0:0:0:1".
    const Case cases[] = {
        {AF_INET, u"127.0.0.1", dal::ivIPv4, "127.0.0.1"},
        {AF_INET6, u"::1", dal::ivIPv6, "0:0:0:0:0:0:0:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peerText);
        Listener listener(c.family);
        if (!listener.ok) {
            ASSERT_EQ(c.family, AF_INET6) << "no IPv4 loopback";
            continue;  // this machine has no IPv6 loopback
        }
        TCRVioTcp vio(c.host, listener.port, c.version);
        vio.SetConnectionTimeout(5);
        vio.Connect();
        // The connection already waits in the listen queue, so this accept returns without a
        // second thread.
        int peer = listener.Accept();
        ASSERT_GE(peer, 0);
        EXPECT_EQ(Utf8(vio.GetRemoteIP()), c.peerText);
        EXPECT_EQ(vio.GetRemotePort(), listener.port);
        EXPECT_EQ(Utf8(vio.GetLocalIP()), c.peerText);

        const char hello[] = "hello";
        // Sends five bytes, leaving out the terminating zero of the array.
        ASSERT_EQ(send(peer, hello, 5, 0), 5);
        uint8_t got[5];
        ASSERT_EQ(vio.Read(got, 0, 5), 5);
        EXPECT_EQ(std::memcmp(got, hello, 5), 0);
        ASSERT_EQ(vio.Write(got, 0, 5), 5);

        try {
            // The change is refused because the channel is connected, not because a system call
            // failed, so the last error code is expected to stay 0.
            vio.SetPort(listener.port + 1);
            FAIL();
        } catch (const SocketException& e) {
            EXPECT_EQ(Utf8(e.Message()), "Cannot change port for the active connection");
            EXPECT_EQ(vio.GetLastErrorCode(), 0);
        }
        close(peer);
        uint8_t one;
        EXPECT_EQ(vio.Read(&one, 0, 1), 0) << "peer close reads as end of stream";
    }
}

// The kernel ends the read with EAGAIN; the caller must learn that the peer was silent too
// long, not that some resource was short.
TEST(CRVioTcpRead, ReceiveTimeoutEndsAReadAsTimedOut) {
    Listener listener;
    TCRVioTcp vio(u"127.0.0.1", listener.port, dal::ivIPv4);
    vio.SetTimeout(1);
    vio.Connect();
    int peer = listener.Accept();
    uint8_t buffer[4];
    // A timed-out read returns 0, the same value as the end of the stream. Only the last error
    // code tells the two apart, so a caller that gets 0 has to look at it.
    EXPECT_EQ(vio.Read(buffer, 0, 4), 0);
    EXPECT_EQ(vio.GetLastErrorCode(), ETIMEDOUT);
    EXPECT_EQ(Utf8(vio.GetLastError()),
              "Error on data reading from the connection:\r\nConnection timed out.\r\n"
              "Socket Error Code: 110($6E)");

    // The channel stays usable for data that arrives later.
    send(peer, "late", 4, MSG_NOSIGNAL);
    EXPECT_EQ(vio.Read(buffer, 0, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "late");
    // A successful read must clear the earlier timeout; otherwise the next 0 would be mistaken for
    // one.
    EXPECT_EQ(vio.GetLastErrorCode(), 0);
    close(peer);
}

TEST(CRVioTcpRead, CloseFromAnotherThreadWakesABlockedReader) {
    Listener listener;
    TCRVioTcp vio(u"127.0.0.1", listener.port, dal::ivIPv4);
    vio.SetReceiveTimeout(0);  // no limit: only the close can end the read
    vio.Connect();
    int peer = listener.Accept();
    std::thread closer([&] {
        // The delay lets the reader block first. On a slow machine the close may still come
        // earlier, which is why two outcomes are accepted below.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        vio.Close();
    });
    uint8_t buffer[4];
    // The reader sees either the end of the stream or the closed socket.
    try {
        EXPECT_EQ(vio.Read(buffer, 0, 4), 0);
    } catch (const SocketException& e) {
        EXPECT_EQ(Utf8(e.Message()), "Socket not connected");
    }
    closer.join();
    EXPECT_FALSE(vio.GetConnected());
    close(peer);
}

TEST(CRVioTcpProxy, RepliesToConnect) {
    struct Case {
        const char* reply;
        const char* error;  // nullptr: the tunnel is up
        bool holdOpen = true;
    };
    // The first reply carries "DB" behind its head to check that Connect stops reading at the
    // blank line. For the 407 reply the error text repeats everything from the status code on,
    // without the final line ends. The unknown version is reported with the first nine characters
    // of the reply, "HTTP/2 20". A connection closed inside the head gives an empty message.
    const Case cases[] = {
        {"HTTP/1.0 200 Connection established\r\n\r\nDB", nullptr},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
         "HTTP error: 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic"},
        {"HTTP/2 200\r\n\r\n", "Unknown HTTP version: HTTP/2 20"},
        {"HTTP/1.1 200\r\n", "", false},  // closed before the blank line: end of stream
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedProxy proxy(c.reply, c.holdOpen);
        dal::TProxyOptions options;
        options.SetHostname(u"127.0.0.1");
        options.SetPort(proxy.Port());
        TCRVioTcp vio(&options, u"", u"db.example", 3306, dal::ivIPv4);
        vio.SetConnectionTimeout(5);
        vio.SetReceiveTimeout(5);
        if (!c.error) {
            vio.Connect();
            // The tunnel request names the final host and port, while the socket itself goes to
            // the proxy. With neither a user agent nor credentials the request uses HTTP/1.0.
            EXPECT_EQ(proxy.request, "CONNECT db.example:3306 HTTP/1.0\r\n\r\n");
            uint8_t after[2];
            ASSERT_EQ(vio.Read(after, 0, 2), 2) << "bytes after the reply head were consumed";
            EXPECT_EQ(std::string(reinterpret_cast<char*>(after), 2), "DB");
            continue;
        }
        try {
            vio.Connect();
            FAIL() << "tunnel accepted";
        } catch (const SocketException& e) {
            EXPECT_EQ(Utf8(e.Message()), c.error);
        }
        EXPECT_FALSE(vio.GetConnected());
    }
}

TEST(CRVioTcpProxy, SendsBasicCredentialsAndUserAgent) {
    ScriptedProxy proxy("HTTP/1.1 200 OK\r\n\r\n");
    dal::TProxyOptions options;
    options.SetHostname(u"127.0.0.1");
    options.SetPort(proxy.Port());
    options.SetUsername(u"user");
    // The accented letter takes two bytes in UTF-8, so user name, colon and password make 10
    // bytes. Base64 turns these into 16 characters, the last two being padding. A conversion to a
    // one-byte character set would give a different header.
    options.SetPassword(u"p\u00e4ss");
    TCRVioTcp vio(&options, u"Quorvantis", u"db.example", 3306, dal::ivIPv4);
    vio.SetConnectionTimeout(5);
    vio.Connect();
    // Base64 of the UTF-8 bytes of "user:päss".
    EXPECT_EQ(proxy.request,
              "CONNECT db.example:3306 HTTP/1.1\r\nUser-Agent: Quorvantis\r\n"
              "Proxy-Authorization: Basic dXNlcjpww6Rzcw==\r\n\r\n");
}

// The TCP connection to the proxy succeeds, so what runs out here is the wait for the reply. That
// wait has to count as part of connecting, and the error names the proxy's host, not the target's.
TEST(CRVioTcpProxy, SilentProxyIsBoundedByTheConnectionTimeout) {
    ScriptedProxy proxy("");  // reads the request and never answers
    dal::TProxyOptions options;
    options.SetHostname(u"127.0.0.1");
    options.SetPort(proxy.Port());
    TCRVioTcp vio(&options, u"", u"db.example", 3306, dal::ivIPv4);
    vio.SetConnectionTimeout(1);
    // Removes the receive limit, so that only the connection timeout can end the wait.
    vio.SetReceiveTimeout(0);
    try {
        vio.Connect();
        FAIL();
    } catch (const SocketException& e) {
        EXPECT_EQ(Utf8(e.Message()),
                  "Cannot connect to server on host '127.0.0.1': Connection timed out");
    }
    EXPECT_FALSE(vio.GetConnected());
}

TEST(CRVioTcpProxy, OversizedReplyHeadIsRefused) {
    // The head is 17 + 10 + 1000 + 4 = 1031 bytes long. It is refused for its size although the
    // status is 200, which keeps a proxy from making the client buffer without end.
    ScriptedProxy proxy("HTTP/1.1 200 OK\r\nX-Filler: " + std::string(1000, 'x') + "\r\n\r\n");
    dal::TProxyOptions options;
    options.SetHostname(u"127.0.0.1");
    options.SetPort(proxy.Port());
    TCRVioTcp vio(&options, u"", u"db.example", 3306, dal::ivIPv4);
    vio.SetConnectionTimeout(5);
    try {
        vio.Connect();
        FAIL();
    } catch (const SocketException& e) {
        EXPECT_EQ(Utf8(e.Message()), "HTTP response is very large");
    }
}

TEST(CRVioTcp, IPv6LiteralRecognition) {
    struct Case {
        const char16_t* host;
        bool literal;
    };
    // A zone suffix such as "%eth0" and a prefix length such as "/32" still count as a literal,
    // while a space does not. Host names and IPv4 addresses are not IPv6 literals.
    const Case cases[] = {{u"::1", true},        {u"fe80::1%eth0", true}, {u"localhost", false},
                          {u"127.0.0.1", false}, {u"fe80::1 x", false},   {u"2001:db8::/32", true}};
    for (const Case& c : cases) EXPECT_EQ(TCRVioTcp::IsIPv6Literal(c.host), c.literal);
}

TEST(CRVioTcp, MisuseWithoutASocket) {
    TCRVioTcp vio;
    uint8_t b[1];
    EXPECT_THROW(vio.ReadNoWait(b, 0, 1), SocketException);
    EXPECT_THROW(vio.GetRemoteIP(), SocketException);
    // Unlike the calls above, Write does not throw without a socket: it returns 0 and leaves the
    // reason in the last error.
    EXPECT_EQ(vio.Write(b, 0, 1), 0);
    EXPECT_EQ(Utf8(vio.GetLastError()), "Error on data writing to the connection: Invalid socket");
    vio.Close();
    // Closing again, or closing a channel that never had a socket, must do nothing.
    vio.Close();
}

TEST(CRVioTcpServer, BindListenAcceptServesOneClient) {
    TCRVioTcp server;
    server.SetBindAddress(u"127.0.0.1");
    server.Bind();
    server.Listen(4);
    // No port was set before Bind, so the kernel chose one, and the client can learn it only from
    // here.
    int port = server.GetLocalPort();
    ASSERT_GT(port, 0);

    TCRVioTcp client(u"127.0.0.1", port, dal::ivIPv4);
    client.SetConnectionTimeout(5);
    client.Connect();
    server.BeginAccept(nullptr, nullptr);
    TCRVioTcp* accepted = server.EndAccept(nullptr);
    ASSERT_NE(accepted, nullptr);
    // The accepted channel's remote port equals the client's local port, which proves that these
    // two are the ends of one connection.
    EXPECT_EQ(accepted->GetRemotePort(), client.GetLocalPort());
    // An accepted channel must have the same keep-alive state as the server it came from; a client
    // channel has it switched on.
    EXPECT_EQ(accepted->GetSocketOption(SOL_SOCKET, SO_KEEPALIVE) != 0,
              server.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE) != 0);
    EXPECT_NE(client.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), 0);
    uint8_t ping[4] = {1, 2, 3, 4}, got[4] = {};
    ASSERT_EQ(client.Write(ping, 0, 4), 4);
    ASSERT_EQ(accepted->Read(got, 0, 4), 4);
    EXPECT_EQ(std::memcmp(ping, got, 4), 0);
    // A server channel serves one client, so starting a second accept is an error.
    EXPECT_THROW(server.BeginAccept(nullptr, nullptr), SocketException);
}

// Counts callbacks and lets the test wait for them; the bound only keeps a broken build from
// hanging.
class CallbackLog {
public:
    // Both values change under the lock before the wake-up, so a test that has seen WaitForCalls
    // succeed finds the matching byte count.
    void Note(int received) {
        std::lock_guard<std::mutex> guard(fLock);
        ++calls;
        bytes = received;
        fChanged.notify_all();
    }
    bool WaitForCalls(int count) {
        std::unique_lock<std::mutex> guard(fLock);
        // The condition is checked before sleeping, so a callback that ran before the test began
        // to wait is not missed. The result is false if the calls did not come within ten seconds.
        return fChanged.wait_for(guard, std::chrono::seconds(10), [&] { return calls >= count; });
    }
    int Calls() {
        std::lock_guard<std::mutex> guard(fLock);
        return calls;
    }

    int calls = 0;
    // Starts at -1 so that a callback reporting 0 bytes can be told from no callback at all.
    int bytes = -1;

private:
    std::mutex fLock;
    std::condition_variable fChanged;
};

// A receive callback may free its own channel (a session dropped from its data handler): the
// background thread must end without touching the freed channel, and other channels go on.
TEST(CRVioTcpReceive, CallbackMayDeleteItsOwnChannel) {
    Listener listener;
    ASSERT_TRUE(listener.ok);
    auto* doomed = new TCRVioTcp(u"127.0.0.1", listener.port, dal::ivIPv4);
    doomed->Connect();
    int doomedPeer = listener.Accept();
    uint8_t doomedBuffer[16] = {};
    CallbackLog doomedLog;
    doomed->BeginReceive(
        doomedBuffer, 0, sizeof(doomedBuffer),
        [&](dal::IScAsyncResult* result) {
            // The result has to be fetched while the channel still exists. Note comes last, after
            // the delete, so once the test stops waiting the channel is already gone and the
            // checks on its socket do not race with the callback.
            int n = doomed->EndReceive(result);
            delete doomed;
            doomedLog.Note(n);
        },
        nullptr);
    ASSERT_EQ(send(doomedPeer, "ping", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(doomedLog.WaitForCalls(1));
    EXPECT_EQ(doomedLog.bytes, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(doomedBuffer), 4), "ping");
    // The freed channel's socket was closed with it.
    char byte;
    // An orderly close by the other end makes recv return 0.
    EXPECT_EQ(recv(doomedPeer, &byte, 1, 0), 0);

    TCRVioTcp other(u"127.0.0.1", listener.port, dal::ivIPv4);
    other.Connect();
    int otherPeer = listener.Accept();
    uint8_t otherBuffer[16] = {};
    CallbackLog otherLog;
    // This callback only signals; the test thread itself then collects the result with EndReceive,
    // which shows that the result can be fetched outside the callback.
    other.BeginReceive(
        otherBuffer, 0, sizeof(otherBuffer), [&](dal::IScAsyncResult*) { otherLog.Note(0); },
        nullptr);
    ASSERT_EQ(send(otherPeer, "pong", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(otherLog.WaitForCalls(1));
    EXPECT_EQ(other.EndReceive(nullptr), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(otherBuffer), 4), "pong");
    // The buffer and the log are declared after the channel and so are destroyed before it.
    // Closing here ends the receiving while they still exist.
    other.Close();
    EXPECT_EQ(doomedLog.Calls(), 1);
    close(otherPeer);
    close(doomedPeer);
}

// After the peer closed, a receive that ended with nothing stops the background thread; a
// receive begun again (here from the callback itself) must still call back, not wait forever.
TEST(CRVioTcpReceive, ReceiveBegunAgainAfterTheEndOfStreamCallsBack) {
    Listener listener;
    ASSERT_TRUE(listener.ok);
    TCRVioTcp vio(u"127.0.0.1", listener.port, dal::ivIPv4);
    vio.Connect();
    int peer = listener.Accept();
    uint8_t buffer[16] = {};
    CallbackLog first;
    CallbackLog second;
    vio.BeginReceive(
        buffer, 0, sizeof(buffer),
        [&](dal::IScAsyncResult* result) {
            // The first receive must be finished with EndReceive before the next one begins on the
            // same channel and buffer.
            first.Note(vio.EndReceive(result));
            vio.BeginReceive(
                buffer, 0, sizeof(buffer),
                [&](dal::IScAsyncResult* again) { second.Note(vio.EndReceive(again)); }, nullptr);
        },
        nullptr);
    // Closing without sending anything makes the pending receive end with 0 bytes, and the second
    // one, begun after the end of the stream, must end the same way.
    close(peer);
    ASSERT_TRUE(first.WaitForCalls(1));
    EXPECT_EQ(first.bytes, 0);
    ASSERT_TRUE(second.WaitForCalls(1));
    EXPECT_EQ(second.bytes, 0);
    // Stops the channel before the logs and the buffer its callbacks refer to go out of scope.
    vio.Close();
}

}  // namespace
