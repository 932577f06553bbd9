/*
 * Exercises the channel to a local server over real Unix-domain sockets. Name mapping and the host
 * check need no connection; the other tests mostly talk to a LocalListener that the test itself
 * serves. A connect completes as soon as the listener's queue has room, so a test can connect
 * first and accept afterwards on the same thread, and only the large exchange needs a peer thread.
 * Failed connects and calls on a closed channel throw SocketException, while failed reads and
 * writes return a short count and leave the reason in GetLastError and GetLastErrorCode.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/MySqlVioPipe.h"
#include "platform/TextConvert.h"

namespace {

using dal::SocketException;
using dal::TMySqlVioPipe;
using platform::String;

std::string Utf8(const String& s) {
    return platform::Utf16ToUtf8(s);
}

String Utf16(const std::string& s) {
    return platform::Utf8ToUtf16(s);
}

// A listening Unix-domain socket in a private directory that goes away with it.
class LocalListener {
public:
    // Nothing is thrown on failure: ok stays false, so a test has to assert it before using the
    // listener.
    explicit LocalListener(int backlog = 16) {
        // mkdtemp writes the final name into the template, which therefore has to be a writable
        // array.
        char dirTemplate[] = "/tmp/qv-pipe-XXXXXX";
        if (!mkdtemp(dirTemplate)) return;
        dir = dirTemplate;
        path = dir + "/server.sock";
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr is zeroed and one byte is held back, so the path always ends with a NUL.
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
             listen(fd, backlog) == 0;
    }
    ~LocalListener() {
        if (fd >= 0) close(fd);
        // Closing the descriptor leaves the socket file in place, and rmdir removes only an empty
        // directory, so the file has to go first.
        if (!path.empty()) unlink(path.c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
    // The caller owns the returned descriptor and has to close it.
    int Accept() const { return accept(fd, nullptr, nullptr); }

    std::string dir;
    std::string path;
    int fd = -1;
    bool ok = false;
};

// Reads exactly n bytes or fails.
bool ReadAll(int fd, std::string& out, size_t n) {
    out.resize(n);
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, out.data() + got, n - got, 0);
        // Zero is the end of the stream and a negative value an error; in both cases the missing
        // bytes will not come.
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// Expects Connect to throw, checks that the channel kept the same text and stayed disconnected,
// and returns that text. code is written only when the exception arrives.
std::string ConnectFailure(TMySqlVioPipe& vio, int* code = nullptr) {
    try {
        vio.Connect();
    } catch (const SocketException& e) {
        if (code) *code = e.ErrorCode();
        EXPECT_EQ(e.Message(), vio.GetLastError());
        EXPECT_FALSE(vio.GetConnected());
        return Utf8(e.Message());
    }
    ADD_FAILURE() << "connected";
    return {};
}

TEST(MySqlVioPipeNames, PipeNameMapsToSocketPath) {
    struct Case {
        const char16_t* name;
        const char16_t* path;
    };
    // An empty name and both spellings of MySQL give the default socket. A name with a slash is
    // taken as a path, even a relative one, and a bare file name is placed in /run/mysqld.
    const Case cases[] = {
        {u"", u"/run/mysqld/mysqld.sock"},
        {u"MySQL", u"/run/mysqld/mysqld.sock"},
        {u"mysql", u"/run/mysqld/mysqld.sock"},
        {u"/var/lib/mysql/mysql.sock", u"/var/lib/mysql/mysql.sock"},
        {u"run/local.sock", u"run/local.sock"},
        {u"mysqld-two.sock", u"/run/mysqld/mysqld-two.sock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        EXPECT_EQ(Utf8(TMySqlVioPipe::SocketPathFor(c.name)), Utf8(c.path));
        EXPECT_EQ(Utf8(TMySqlVioPipe(u"localhost", 3306, c.name).GetSocketPath()), Utf8(c.path));
    }
}

TEST(MySqlVioPipeNames, OnlyHostsOfThisMachineAreLocal) {
    // The zeroed buffer and the size reduced by one keep the name terminated even if it is cut.
    char own[256] = {};
    ASSERT_EQ(gethostname(own, sizeof(own) - 1), 0);
    struct Case {
        std::string host;
        bool local;
    };
    const Case cases[] = {
        {"", true},
        {".", true},
        {"LOCALHOST", true},
        {"127.0.0.1", true},
        {"127.8.9.10", true},
        {"::1", true},
        {own, true},
        {"10.1.2.3", false},
        {"::2", false},
        {"db.example", false},
        {"localhost.x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(TMySqlVioPipe::IsLocalHost(Utf16(c.host)), c.local);
    }
}

TEST(MySqlVioPipeConnect, ExchangesLargeBuffersAndReconnects) {
    LocalListener listener;
    ASSERT_TRUE(listener.ok);
    // More than the socket buffers hold, so both directions go in several pieces.
    std::string payload(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not line up with buffers sized in powers of
    // two, so a lost or swapped piece shows.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 131 % 251);

    TMySqlVioPipe vio(u"localhost", 0, Utf16(listener.path));
    vio.SetTimeout(5);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string received;
        std::thread peer([&] {
            int c = listener.Accept();
            if (c < 0) return;
            // The peer takes the whole payload before it answers. Echoing piece by piece could
            // leave both sides blocked on full socket buffers, because the client reads only after
            // its write is done.
            if (ReadAll(c, received, payload.size()))
                send(c, payload.data(), payload.size(), MSG_NOSIGNAL);
            close(c);
        });
        vio.Connect();
        EXPECT_TRUE(vio.GetConnected());
        const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
        EXPECT_EQ(vio.Write(bytes, 0, int(payload.size())), int(payload.size()));
        // Reading to offset 1 checks that the offset is honoured; the extra byte makes room for
        // it.
        std::vector<uint8_t> back(payload.size() + 1);
        EXPECT_EQ(vio.Read(back.data(), 1, int(payload.size())), int(payload.size()));
        // After the join, received can be read without a race and the peer's socket is closed,
        // which the end-of-stream read below relies on.
        peer.join();
        EXPECT_TRUE(received == payload);
        EXPECT_EQ(std::memcmp(back.data() + 1, payload.data(), payload.size()), 0);
        // The peer has gone: end of stream is a short read, not a hang.
        uint8_t extra[4];
        EXPECT_EQ(vio.Read(extra, 0, 4), 0);
        vio.Close();
        vio.Close();
        EXPECT_FALSE(vio.GetConnected());
    }
}

TEST(MySqlVioPipeConnect, WriteToAVanishedPeerFailsWithoutSignal) {
    LocalListener listener;
    ASSERT_TRUE(listener.ok);
    TMySqlVioPipe vio(u"", 0, Utf16(listener.path));
    vio.Connect();
    // The connection was already waiting in the queue; taking and closing it at once means the
    // peer is gone before the first write.
    close(listener.Accept());
    std::vector<uint8_t> data(1 << 20, 7);
    // A plain send would raise SIGPIPE and end the test program here.
    EXPECT_LT(vio.Write(data.data(), 0, int(data.size())), int(data.size()));
    EXPECT_EQ(vio.GetLastErrorCode(), EPIPE);
    EXPECT_NE(Utf8(vio.GetLastError()).find("Error on data writing to the connection"),
              std::string::npos);
}

TEST(MySqlVioPipeConnect, FailuresNameThePathAndTheReason) {
    LocalListener listener;
    ASSERT_TRUE(listener.ok);
    std::string missing = listener.dir + "/missing.sock";
    // This path has 5 + 120 + 5 = 130 characters, more than the 108 bytes of sun_path on Linux.
    std::string tooLong = "/tmp/" + std::string(120, 'x') + ".sock";
    struct Case {
        std::string host;
        std::string path;
        int code;
        std::string text;
    };
    // The error number appears in decimal and hexadecimal, as in 111 and $6F. The foreign host has
    // code 0 although its path is being listened on: it is refused for its name, not by a system
    // call.
    const Case cases[] = {
        {"localhost", missing, ENOENT,
         "Cannot connect to local server through socket '" + missing +
             "':\r\nNo such file or directory.\r\nSocket Error Code: 2($2)"},
        // A directory is there but listens to nobody.
        {"localhost", listener.dir, ECONNREFUSED,
         "Cannot connect to local server through socket '" + listener.dir +
             "':\r\nConnection refused.\r\nSocket Error Code: 111($6F)"},
        {"localhost", tooLong, ENAMETOOLONG,
         "Cannot connect to local server through socket '" + tooLong +
             "':\r\nFile name too long.\r\nSocket Error Code: 36($24)"},
        {"db.example", listener.path, 0,
         "Cannot connect to host 'db.example' through a local socket: it reaches this machine "
         "only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TMySqlVioPipe vio(Utf16(c.host), 3306, Utf16(c.path));
        // Starting at -1 keeps a code that was never set apart from the expected 0 of the last
        // case.
        int code = -1;
        EXPECT_EQ(ConnectFailure(vio, &code), c.text);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(vio.GetLastErrorCode(), c.code);
    }
}

TEST(MySqlVioPipeTimeouts, ConnectGivesUpWhenTheBacklogStaysFull) {
    LocalListener listener(0);
    ASSERT_TRUE(listener.ok);
    // Backlog 0 holds one unaccepted connection; the next connect waits for room.
    int filler = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, listener.path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    TMySqlVioPipe vio(u"localhost", 0, Utf16(listener.path));
    vio.SetTimeout(1);
    int code = 0;
    std::string text = ConnectFailure(vio, &code);
    EXPECT_EQ(code, ETIMEDOUT);
    EXPECT_NE(text.find("Connection timed out"), std::string::npos) << text;

    // Once the server takes the waiting connection there is room again.
    int accepted = listener.Accept();
    // The same object is used again, so a timed-out connect must leave nothing behind that blocks
    // the next one.
    vio.Connect();
    EXPECT_TRUE(vio.GetConnected());
    close(accepted);
    close(filler);
}

TEST(MySqlVioPipeTimeouts, ReadOfASilentServerEndsAtTheReceiveTimeout) {
    LocalListener listener;
    ASSERT_TRUE(listener.ok);
    TMySqlVioPipe vio(u"localhost", 0, Utf16(listener.path));
    // The long timeout comes first so that only the later receive timeout of 1 can end the read
    // within the 20 seconds allowed below.
    vio.SetTimeout(30);
    vio.Connect();
    int server = listener.Accept();
    vio.SetReceiveTimeout(1);  // applies to the open socket too
    uint8_t buffer[16];
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(vio.Read(buffer, 0, 4), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(vio.GetLastErrorCode(), ETIMEDOUT);
    EXPECT_NE(Utf8(vio.GetLastError()).find("Error on data reading from the connection"),
              std::string::npos);

    // The channel stays usable for data that arrives later.
    send(server, "late", 4, MSG_NOSIGNAL);
    EXPECT_TRUE(vio.WaitForData(5000));
    EXPECT_EQ(vio.Read(buffer, 0, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "late");
    close(server);
}

TEST(MySqlVioPipeClose, ClosedChannelRefusesIO) {
    TMySqlVioPipe vio(u"localhost", 0, u"/nonexistent/dir/x.sock");
    // The channel was never opened, and closing it must still be harmless.
    vio.Close();
    uint8_t b[1] = {0};
    EXPECT_THROW(vio.ReadNoWait(b, 0, 1), SocketException);
    EXPECT_THROW(vio.WriteNoWait(b, 0, 1), SocketException);
    EXPECT_THROW(vio.WaitForData(0), SocketException);
}

}  // namespace
