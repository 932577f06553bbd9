/*
 * Runs the TCRVioHttp tunnel against a small threaded HTTP server on loopback, and checks the
 * functions that normalize its URL, make its connection id and parse its test reply. The server
 * parses and records each request, then lets the test's handler choose the answer. The query
 * parameter a names the action: c starts, t tests, r reads, w writes, s waits for data, l keeps
 * alive and x closes. Tests judge the channel by its results and by the requests recorded.
 * Handlers run on server threads, so the records are guarded by a mutex.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/CRVioHttp.h"
#include "platform/Guards.h"
#include "platform/Sync.h"
#include "platform/TextConvert.h"
#include "support/LoopbackListener.h"
#include "support/WaitUntil.h"

namespace {

using dal::HttpException;
using dal::TCRVioHttp;
using platform::String;

std::string Utf8(const String& s) {
    return platform::Utf16ToUtf8(s);
}

// One request as the script sees it.
struct ScriptRequest {
    std::string method;
    // Path and query exactly as sent, with percent-encoding left in place; the values in query are
    // not decoded either.
    std::string target;
    std::map<std::string, std::string> query;
    std::string body;

    // Gives an empty string for a request without the parameter a, which then matches no action in
    // the scripts.
    std::string Action() const {
        auto it = query.find("a");
        return it == query.end() ? std::string() : it->second;
    }
};

// What the script answers: a whole HTTP reply, or nothing until the client goes; `close`
// drops the connection right after the reply, as a web server that fails in mid-body does.
struct ScriptReply {
    std::string raw;
    bool hold = false;
    bool close = false;
};

// The exact Content-Length marks the end of the body, so the connection can carry further
// requests. Ok("OK:") announces 3 bytes.
ScriptReply Ok(const std::string& body) {
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
            body};
}

// Writes each chunk as its size in hex, a line end, the data and another line end; the chunk of
// size 0 ends the body. An empty string in the list would therefore end it early.
ScriptReply Chunked(const std::vector<std::string>& chunks) {
    std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[16];
    for (const std::string& chunk : chunks) {
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        raw += size + chunk + "\r\n";
    }
    return {raw + "0\r\n\r\n"};
}

ScriptReply Status(int code, const std::string& reason) {
    return {"HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Length: 0\r\n\r\n"};
}

ScriptReply Hold() {
    return {{}, true};
}

// The script of a healthy tunnel: the start request is held, the test hands out port 42 with
// a notification time of 300 s, every other action succeeds with nothing to say.
ScriptReply StandardScript(const ScriptRequest& request) {
    std::string action = request.Action();
    if (action == "c") return Hold();
    if (action == "t") return Ok("OK:42\n300\n");
    return Ok("OK:");
}

// A web server with a tunnel script on loopback, answering each request through a handler
// (test actions only after a start request); every request is kept for the test to inspect.
class ScriptedScript {
public:
    using Handler = std::function<ScriptReply(const ScriptRequest&)>;

    // The listener and its port are set before the acceptor thread starts, so the thread finds a
    // valid descriptor and Url() works as soon as the constructor returns.
    explicit ScriptedScript(Handler handler = StandardScript) : fHandler(std::move(handler)) {
        fListener = testsupport::ListenOnLoopback(64, fPort);
        fAcceptor = std::thread([this] { Accept(); });
    }
    // The order matters. Shutting the sockets down wakes threads blocked in recv and accept, which
    // would otherwise never be joined. The acceptor is joined before the workers because it may
    // still be adding to fWorkers. Descriptors are closed last, when no thread can use them and
    // their numbers may be handed out again.
    ~ScriptedScript() {
        {
            std::lock_guard<std::mutex> lock(fLock);
            fStopping = true;
            for (int fd : fConnections) shutdown(fd, SHUT_RDWR);
        }
        shutdown(fListener, SHUT_RDWR);
        fAcceptor.join();
        for (std::thread& worker : fWorkers) worker.join();
        for (int fd : fConnections) close(fd);
        close(fListener);
    }

    std::string Url(const std::string& path = "/db/tunnel.php") const {
        return "http://127.0.0.1:" + std::to_string(fPort) + path;
    }
    std::vector<ScriptRequest> Requests() const {
        std::lock_guard<std::mutex> lock(fLock);
        return fRequests;
    }
    // Counts over a copy of the records, so the lock is held only while copying. Serve calls this
    // too and must have released fLock by then, because std::mutex is not recursive.
    int Count(const std::string& action) const {
        int count = 0;
        for (const ScriptRequest& request : Requests()) count += request.Action() == action;
        return count;
    }
    // Waits (bounded) until the script has seen `count` requests of the action.
    bool AwaitCount(const std::string& action, int count) const {
        // 500 rounds of 10 ms bound the wait to about five seconds.
        for (int i = 0; i < 500 && Count(action) < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Count(action) >= count;
    }

private:
    void Accept() {
        for (;;) {
            int fd = accept(fListener, nullptr, nullptr);
            if (fd < 0) return;
            std::lock_guard<std::mutex> lock(fLock);
            // The destructor has already shut down the connections it knew of. One that slips in
            // afterwards would leave a worker blocked forever, so it is closed here without being
            // served.
            if (fStopping) {
                close(fd);
                return;
            }
            fConnections.push_back(fd);
            fWorkers.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        for (;;) {
            std::string head;
            char ch;
            // Reads byte by byte so that nothing of the body is swallowed with the head. A closed
            // or shut down connection ends the worker here.
            while (head.find("\r\n\r\n") == std::string::npos) {
                if (recv(fd, &ch, 1, 0) != 1) return;
                head += ch;
            }
            ScriptRequest request = ParseHead(head);
            size_t lengthAt = head.find("Content-Length: ");
            if (lengthAt != std::string::npos) {
                // 16 is the length of "Content-Length: "; std::stoul stops at the carriage return
                // after the digits.
                size_t length = std::stoul(head.substr(lengthAt + 16));
                request.body.resize(length);
                size_t got = 0;
                // A large body arrives in several pieces, so recv repeats until the announced
                // length is there.
                while (got < length) {
                    ssize_t n = recv(fd, request.body.data() + got, length - got, 0);
                    if (n <= 0) return;
                    got += size_t(n);
                }
            }
            {
                // Recorded before the reply is chosen and sent, so a client that has its answer
                // can rely on finding its request in Requests(). The block releases the lock
                // before the handler runs.
                std::lock_guard<std::mutex> lock(fLock);
                fRequests.push_back(request);
            }
            // Like a real script, it knows of no connection before its start request.
            ScriptReply reply = request.Action() == "t" && Count("c") == 0 ? Ok("ER:not started")
                                                                           : fHandler(request);
            if (reply.hold) {
                // Sends nothing and discards input until the client disconnects or the destructor
                // shuts the socket down.
                while (recv(fd, &ch, 1, 0) > 0) {
                }
                return;
            }
            // MSG_NOSIGNAL turns a write to a departed client into an error return; without it
            // SIGPIPE would end the whole test process.
            if (send(fd, reply.raw.data(), reply.raw.size(), MSG_NOSIGNAL) < 0) return;
            if (reply.close) {
                // Only shuts down: the descriptor stays in fConnections and the destructor closes
                // it. Closing it here would let the number be reused and then closed a second
                // time.
                shutdown(fd, SHUT_RDWR);
                return;
            }
        }
    }

    // Takes the first two words of the request line and splits the query at each ampersand. "GET
    // /t.php?a=x&port=42 HTTP/1.1" gives the target "/t.php?a=x&port=42" and the pairs a = x and
    // port = 42. A repeated name keeps its last value.
    static ScriptRequest ParseHead(const std::string& head) {
        ScriptRequest request;
        size_t methodEnd = head.find(' ');
        size_t targetEnd = head.find(' ', methodEnd + 1);
        request.method = head.substr(0, methodEnd);
        request.target = head.substr(methodEnd + 1, targetEnd - methodEnd - 1);
        size_t queryAt = request.target.find('?');
        std::string query = queryAt == std::string::npos ? "" : request.target.substr(queryAt + 1);
        size_t start = 0;
        while (start < query.size()) {
            size_t end = query.find('&', start);
            if (end == std::string::npos) end = query.size();
            std::string pair = query.substr(start, end - start);
            size_t equals = pair.find('=');
            // Without an equals sign the position is npos, so substr yields the whole piece as the
            // name and the value is empty.
            request.query[pair.substr(0, equals)] =
                equals == std::string::npos ? "" : pair.substr(equals + 1);
            start = end + 1;
        }
        return request;
    }

    // Called from the worker of each connection, so two calls may overlap when the client has two
    // connections open, such as the held start request and another action.
    Handler fHandler;
    int fListener = -1;
    int fPort = 0;
    std::thread fAcceptor;
    // Guards the stop flag and the three lists below while the threads run; mutable so that the
    // const readers can lock it.
    mutable std::mutex fLock;
    bool fStopping = false;
    std::vector<int> fConnections;
    std::vector<std::thread> fWorkers;
    std::vector<ScriptRequest> fRequests;
};

dal::THttpOptions OptionsFor(const std::string& url) {
    dal::THttpOptions options;
    options.SetEnabled(true);
    options.SetUrl(platform::Utf8ToUtf16(url));
    return options;
}

// Builds the channel without connecting it. Tests declare the script first, so the channel is
// destroyed before the server it talks to.
std::unique_ptr<TCRVioHttp> MakeChannel(const ScriptedScript& script) {
    return std::make_unique<TCRVioHttp>(nullptr, OptionsFor(script.Url()), u"db.local", 3306,
                                        dal::ivIPv4);
}

std::unique_ptr<TCRVioHttp> Connected(const ScriptedScript& script) {
    auto vio = MakeChannel(script);
    vio->Connect();
    return vio;
}

// Makes one ReadNoWait call and cuts the text to what arrived. A failed read therefore looks like
// an empty string, and the reason has to be taken from GetLastError.
std::string ReadText(TCRVioHttp& vio, int count) {
    std::string text(size_t(count), '\0');
    int n = vio.ReadNoWait(reinterpret_cast<uint8_t*>(text.data()), 0, count);
    text.resize(size_t(std::max(n, 0)));
    return text;
}

// ---------------------------------------------------------------- values

TEST(HttpTunnelUrl, AppendsASlashUnlessTheUrlEndsWithOneOrLowerCasePhp) {
    struct Case {
        const char16_t* url;
        const char16_t* normalized;
    };
    // The ending is matched by case, so TUNNEL.PHP gets a slash as a directory would. Surrounding
    // blanks and tabs are dropped first, otherwise the tab after tunnel.php would hide its ending.
    const Case cases[] = {
        {u"http://web/tunnel.php", u"http://web/tunnel.php"},
        {u"http://web/tunnel", u"http://web/tunnel/"},
        {u"http://web/tunnel/", u"http://web/tunnel/"},
        {u"http://web/TUNNEL.PHP", u"http://web/TUNNEL.PHP/"},
        {u"  http://web/tunnel.php \t", u"http://web/tunnel.php"},
        {u"http://web", u"http://web/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.url));
        EXPECT_EQ(Utf8(dal::NormalizeHttpTunnelUrl(c.url)), Utf8(c.normalized));
    }
}

TEST(HttpTunnelUrl, StartAndTestActionsNameTheDatabaseAndTheConnectionId) {
    dal::THttpOptions options = OptionsFor("http://web/db");
    TCRVioHttp vio(nullptr, options, u"db.local", 3307, dal::ivIPv4);
    std::string url = Utf8(vio.GetTestUrl());
    const std::string prefix = "http://web/db/?a=t&s=db.local&p=3307&id=";
    // Only the part before the id is compared, because the id differs from channel to channel.
    ASSERT_EQ(url.substr(0, prefix.size()), prefix);
    EXPECT_EQ(Utf8(vio.GetUrl()), "http://web/db/");
    EXPECT_FALSE(vio.GetConnected());
}

// A host name is one parameter whatever it holds: what could end it, start another or cut
// the URL is percent-encoded from its UTF-8 bytes, a plain name or address is left as it is.
TEST(HttpTunnelUrl, HostNameIsEncodedIntoItsOneParameter) {
    struct Case {
        const char16_t* host;
        const char* encoded;
    };
    // Colons stay, so an IPv6 address remains readable. The letter U+00F8 becomes two escapes
    // because its UTF-8 form is the two bytes C3 and B8.
    const Case cases[] = {
        {u"db.local", "db.local"},       {u"::1", "::1"},
        {u"db-1_a~b", "db-1_a~b"},       {u"x&p=22", "x%26p%3D22"},
        {u"db#frag", "db%23frag"},       {u"my host+%", "my%20host%2B%25"},
        {u"s\u00F8r.no", "s%C3%B8r.no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.host));
        TCRVioHttp vio(nullptr, OptionsFor("http://web/db"), c.host, 3307, dal::ivIPv4);
        const std::string prefix = std::string("http://web/db/?a=t&s=") + c.encoded + "&p=3307&id=";
        EXPECT_EQ(Utf8(vio.GetTestUrl()).substr(0, prefix.size()), prefix);
    }
}

TEST(HttpTunnelConnectionId, IsTwoNumbersBelowAMillionAndNeverRepeatsInAQuickSeries) {
    // Ids made within one clock tick must still differ: a clock-seeded id can be guessed.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = Utf8(dal::MakeHttpTunnelConnectionId());
        size_t underscore = id.find('_');
        ASSERT_NE(underscore, std::string::npos) << id;
        std::string first = id.substr(0, underscore), second = id.substr(underscore + 1);
        for (const std::string& part : {first, second}) {
            // Checked first because an empty part would pass the digit search below and then make
            // std::stol throw.
            ASSERT_FALSE(part.empty()) << id;
            ASSERT_EQ(part.find_first_not_of("0123456789"), std::string::npos) << id;
            EXPECT_LT(std::stol(part), 1000000) << id;
        }
        EXPECT_TRUE(seen.insert(id).second) << "repeated id " << id;
    }
}

TEST(HttpTunnelTestReply, GivesThePortIdAndTheKeepAliveInterval) {
    struct Case {
        const char* reply;
        int receiveTimeout;
        int portId;
        uint32_t intervalMs;
    };
    // The timeout r and the notification time t are in seconds, the result in milliseconds. With r
    // = 30 and t = 300, 60 < 300 gives 300 - 30 = 270 s. With t = 60 the comparison 60 < 60 fails,
    // so the half, 30 s, is used. With r = 0 taken as 7 and t = 20, 14 < 20 gives 13 s.
    const Case cases[] = {
        {"42\n300\n", 30, 42, 270000},  // 2r < t: t - r
        {"42\n40\n", 30, 42, 20000},    // otherwise t div 2
        {"42\n1\n", 30, 42, 1000},      // at least a second
        {"7\n20\n", 0, 7, 13000},       // no receive timeout counts as 7 s
        {" 9 \r\n 300 \r\nrest", 30, 9, 270000},
        {"\n5\n60\n", 30, 5, 30000},  // the first line's LF is looked for from the 2nd byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::string text = c.reply;
        dal::THttpTunnelTestReply reply = dal::ParseHttpTunnelTestReply(
            reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
        EXPECT_EQ(reply.PortID, c.portId);
        EXPECT_EQ(dal::HttpTunnelKeepAliveInterval(c.receiveTimeout, reply.NotificationTime),
                  c.intervalMs);
    }
    // (2147483647 - 30) * 1000 does not fit 32 bits, so the interval is expected to stop at the
    // largest signed value instead of wrapping to a short one.
    EXPECT_EQ(dal::HttpTunnelKeepAliveInterval(30, 2147483647), 2147483647u);
}

TEST(HttpTunnelTestReply, MalformedRepliesAreRefused) {
    // Both lines need their line feed, so "42\n300" is refused although its numbers are complete.
    // Blanks inside a number, hex notation, empty lines and values beyond 32 bits are refused as
    // well, while blanks around a number were accepted above.
    for (const char* text : {"", "42\n", "4\n3", "42\n300", "x\n300\n", "42\n3 0\n", "42\n\n",
                             "0x2A\n300\n", "99999999999\n300\n", "\n\n\n\n"}) {
        SCOPED_TRACE(text);
        std::string bytes = text;
        try {
            dal::ParseHttpTunnelTestReply(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          int(bytes.size()));
            ADD_FAILURE() << "accepted";
        } catch (const HttpException& e) {
            EXPECT_EQ(Utf8(e.Message()), "Invalid HTTP script response on connection");
        }
    }
}

TEST(HttpTunnelChannel, ReceiveTimeoutZeroReadsBackAsOne) {
    TCRVioHttp vio(nullptr, OptionsFor("http://web/t.php"), u"db", 3306, dal::ivIPv4);
    vio.SetReceiveTimeout(0);
    EXPECT_EQ(vio.GetReceiveTimeout(), 1);
    EXPECT_EQ(vio.GetConnectionTimeout(), 30);
}

// ---------------------------------------------------------------- exchanges

TEST(HttpTunnelChannel, ConnectLearnsThePortAndEveryActionNamesIt) {
    ScriptedScript script;
    auto vio = Connected(script);
    EXPECT_TRUE(vio->GetConnected());
    EXPECT_EQ(vio->GetPortID(), 42);
    // The script offers 300 s, and the receive timeout of 30 s is taken off it: 270000 ms.
    EXPECT_EQ(vio->GetScriptNotificationTime(), 270000u);
    // The IP version is fixed while the channel is connected.
    EXPECT_THROW(vio->SetIPVersion(dal::ivIPv6), dal::SocketException);
    vio->Close();
    EXPECT_FALSE(vio->GetConnected());

    std::vector<ScriptRequest> requests = script.Requests();
    // At least one start, one test and one close request must have arrived.
    ASSERT_GE(requests.size(), 3u);
    // The start and the first test race to the script: look the start request up.
    auto startAt = std::find_if(requests.begin(), requests.end(),
                                [](const ScriptRequest& r) { return r.Action() == "c"; });
    ASSERT_NE(startAt, requests.end());
    const ScriptRequest& start = *startAt;
    EXPECT_EQ(start.query.at("s"), "db.local");
    EXPECT_EQ(start.query.at("p"), "3306");
    EXPECT_EQ(start.query.at("port"), "0");
    std::string id = start.query.at("id");
    // Test requests still say port 0, because the port is only learnt from their reply. Until then
    // the id alone ties them to the start request.
    for (const ScriptRequest& request : requests) {
        if (request.Action() != "t") continue;
        EXPECT_EQ(request.query.at("id"), id);
        EXPECT_EQ(request.query.at("port"), "0");
    }
    auto closeAt = std::find_if(requests.begin(), requests.end(),
                                [](const ScriptRequest& r) { return r.Action() == "x"; });
    ASSERT_NE(closeAt, requests.end());
    // From here on the port replaces the id: the close request names port 42 and nothing else.
    EXPECT_EQ(closeAt->target, "/db/tunnel.php?a=x&port=42");
}

TEST(HttpTunnelChannel, ConnectWithoutATimeLimitStillTestsTheScript) {
    ScriptedScript script;
    auto vio = MakeChannel(script);
    // Zero means no time limit. The test action must still be sent, since its reply is the source
    // of the port.
    vio->SetTimeout(0);
    vio->Connect();
    EXPECT_TRUE(vio->GetConnected());
    EXPECT_EQ(vio->GetPortID(), 42);
}

TEST(HttpTunnelChannel, AFiveMegabyteWriteGoesOutAsThreePosts) {
    ScriptedScript script;
    auto vio = Connected(script);
    std::vector<uint8_t> data(5 * 1024 * 1024);
    // i * 7 alone repeats every 256 bytes, which would make the 2 MiB blocks identical. Adding i /
    // 251 sets them apart, so posts sent in the wrong order are noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
    EXPECT_EQ(vio->Write(data.data(), 0, int(data.size())), int(data.size()));

    std::string received;
    std::vector<size_t> sizes;
    for (const ScriptRequest& request : script.Requests()) {
        if (request.Action() != "w") continue;
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/db/tunnel.php?a=w&port=42");
        sizes.push_back(request.body.size());
        received += request.body;
    }
    // A post carries at most 2 MiB: 2 * 2097152 + 1048576 = 5242880 bytes.
    EXPECT_EQ(sizes, (std::vector<size_t>{2097152, 2097152, 1048576}));
    // Compared as a bool so that a failure does not print megabytes of data.
    EXPECT_TRUE(received == std::string(data.begin(), data.end()));
}

TEST(HttpTunnelChannel, ALongReadReplyIsKeptForTheNextReads) {
    int reads = 0;
    ScriptedScript script([&](const ScriptRequest& request) {
        if (request.Action() != "r") return StandardScript(request);
        return ++reads == 1 ? Ok("OK:0123456789") : Ok("OK:next");
    });
    auto vio = Connected(script);
    EXPECT_EQ(ReadText(*vio, 4), "0123");
    // Six bytes are still kept, so data is available even with no time to wait.
    EXPECT_TRUE(vio->WaitForData(0));
    EXPECT_EQ(ReadText(*vio, 4), "4567");
    EXPECT_EQ(script.Count("r"), 1);
    // The two bytes left are returned as a short read; the script is not asked to fill up the
    // other two.
    EXPECT_EQ(ReadText(*vio, 4), "89");
    // Nothing is kept any more and there is no time to ask the script.
    EXPECT_FALSE(vio->WaitForData(0));
    EXPECT_EQ(ReadText(*vio, 10), "next");
    EXPECT_EQ(script.Count("r"), 2);
}

TEST(HttpTunnelChannel, AKeptChunkedReplyWithOnlyItsLastChunkLeftIsNotTheEndOfTheStream) {
    int reads = 0;
    ScriptedScript script([&](const ScriptRequest& request) {
        if (request.Action() != "r") return StandardScript(request);
        return ++reads == 1 ? Chunked({"OK:", "abcd"}) : Chunked({"OK:efg"});
    });
    auto vio = Connected(script);
    // This read takes all the data, leaving only the closing chunk of size 0 unread. The next read
    // has to get past it and send a second request instead of reporting the end of the stream.
    EXPECT_EQ(ReadText(*vio, 4), "abcd");
    EXPECT_EQ(ReadText(*vio, 4), "efg");
    EXPECT_TRUE(vio->GetLastError().empty()) << Utf8(vio->GetLastError());
    EXPECT_EQ(script.Count("r"), 2);
}

// The database stream must not lose bytes unnoticed: a read reply that ends before its
// Content-Length is a failed read, not a short one.
TEST(HttpTunnelChannel, AReadReplyCutShortDeliversNothing) {
    ScriptedScript script([](const ScriptRequest& request) {
        if (request.Action() != "r") return StandardScript(request);
        // Announces 20 bytes but sends only 6 before closing. The three data bytes that did arrive
        // must not reach the caller.
        return ScriptReply{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nOK:abc", false, true};
    });
    auto vio = Connected(script);
    EXPECT_EQ(ReadText(*vio, 4), "");
    EXPECT_EQ(Utf8(vio->GetLastError()), "Protocol error: message length is invalid");
}

TEST(HttpTunnelChannel, ScriptFailuresCloseTheChannelWithTheirText) {
    struct Case {
        std::string readReply;
        std::string error;
    };
    // The first three characters are the flag, matched without regard to case. "OK" is too short
    // to hold one. An error without text gets a general message, a reply with neither flag is
    // quoted whole, and 2000 characters of error text are cut to 1024.
    const Case cases[] = {
        {"ER:Lost connection to the database", "Lost connection to the database"},
        {"er:lower case", "lower case"},
        {"ER:", "HTTP script reported error"},
        {"<html>oops</html>", "HTTP script unknown error: <html>oops</html>"},
        {"OK", "Invalid script response. Failed to read success flag"},
        {"ER:" + std::string(2000, 'e'), std::string(1024, 'e')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readReply.substr(0, 40));
        ScriptedScript script([&](const ScriptRequest& request) {
            return request.Action() == "r" ? Ok(c.readReply) : StandardScript(request);
        });
        auto vio = Connected(script);
        uint8_t buffer[16];
        EXPECT_EQ(vio->Read(buffer, 0, 4), 0);
        EXPECT_EQ(Utf8(vio->GetLastError()), c.error);
        EXPECT_FALSE(vio->GetConnected());
        // The failed read closes the channel by itself, and that sends exactly one close request;
        // the test never calls Close.
        EXPECT_EQ(script.Count("x"), 1);
        EXPECT_EQ(script.Count("r"), 1);  // a closed channel sends nothing more
        EXPECT_EQ(vio->WriteNoWait(buffer, 0, 4), 0);
        EXPECT_EQ(script.Count("w"), 0);
    }
}

TEST(HttpTunnelChannel, AFailedWriteReportsTheScriptsText) {
    ScriptedScript script([](const ScriptRequest& request) {
        return request.Action() == "w" ? Ok("ER:disk full") : StandardScript(request);
    });
    auto vio = Connected(script);
    // 3 MiB would take two posts, 2 MiB and 1 MiB. The first one fails, so the second must not be
    // sent and no bytes count as written.
    std::vector<uint8_t> data(3 * 1024 * 1024, 'x');
    EXPECT_EQ(vio->Write(data.data(), 0, int(data.size())), 0);
    EXPECT_EQ(Utf8(vio->GetLastError()), "disk full");
    EXPECT_EQ(script.Count("w"), 1);
    EXPECT_FALSE(vio->GetConnected());
}

TEST(HttpTunnelChannel, WaitForDataRepeatsUntilOkAndGivesUpOnThreeFailuresInARow) {
    struct Case {
        const char* name;
        std::vector<ScriptReply> replies;  // to the s actions, in order
        const char* error;                 // null: the wait ends with True
        int requests;
    };
    // In the fifth case a and b bring the failure count to two, "NO:" clears it, c makes it one
    // and "OK:" ends the wait after five requests. In the last case HTTP error statuses count as
    // failures just as ER replies do.
    const Case cases[] = {
        {"ok at once", {Ok("OK:")}, nullptr, 1},
        {"other replies repeat", {Ok("NO:"), Ok("WAIT"), Ok("OK:")}, nullptr, 3},
        {"two errors then ok", {Ok("ER:a"), Ok("ER:b"), Ok("OK:")}, nullptr, 3},
        {"three errors", {Ok("ER:a"), Ok("ER:b"), Ok("ER:gone"), Ok("OK:")}, "gone", 3},
        {"an other reply resets the count",
         {Ok("ER:a"), Ok("ER:b"), Ok("NO:"), Ok("ER:c"), Ok("OK:")},
         nullptr,
         5},
        {"three failed requests",
         {Status(500, "Internal Server Error"), Status(404, "Not Found"), Status(403, "Forbidden"),
          Ok("OK:")},
         "",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler uses next and lock on server threads. Declaring them before the script keeps
        // them alive until its destructor has joined those threads.
        size_t next = 0;
        std::mutex lock;
        ScriptedScript script([&](const ScriptRequest& request) {
            if (request.Action() != "s") return StandardScript(request);
            std::lock_guard<std::mutex> guard(lock);
            return next < c.replies.size() ? c.replies[next++] : Ok("OK:");
        });
        auto vio = Connected(script);
        if (c.error == nullptr) {
            EXPECT_TRUE(vio->WaitForData(1000));
        } else {
            try {
                vio->WaitForData(1000);
                ADD_FAILURE() << "the wait ended without error";
            } catch (const HttpException& e) {
                // An empty error text means that the wait has to throw but its message is left
                // unchecked.
                if (*c.error) {
                    EXPECT_EQ(Utf8(e.Message()), c.error);
                }
            }
        }
        EXPECT_EQ(script.Count("s"), c.requests);
        for (const ScriptRequest& request : script.Requests()) {
            if (request.Action() == "s") {
                EXPECT_EQ(request.target, "/db/tunnel.php?a=s&port=42");
            }
        }
    }
}

TEST(HttpTunnelChannel, WaitForDataWithoutTimeSendsNothing) {
    ScriptedScript script;
    auto vio = Connected(script);
    EXPECT_FALSE(vio->WaitForData(0));
    EXPECT_EQ(script.Count("s"), 0);
}

TEST(HttpTunnelChannel, AMalformedTestReplyFailsTheConnect) {
    // The start request ends at once, so each attempt ends after its first test.
    ScriptedScript script([](const ScriptRequest& request) {
        if (request.Action() == "c") return Ok("OK:");
        if (request.Action() == "t") return Ok("OK:42\nlater\n");
        return StandardScript(request);
    });
    auto vio = MakeChannel(script);
    try {
        vio->Connect();
        FAIL() << "connected";
    } catch (const HttpException& e) {
        // The caller gets the general connect message, not the parser's text about an invalid
        // response.
        EXPECT_EQ(Utf8(e.Message()), "Cannot establish HTTP connection");
    }
    EXPECT_EQ(Utf8(vio->GetLastError()), "Cannot establish HTTP connection");
    EXPECT_FALSE(vio->GetConnected());
    // One start request per attempt: Connect gives up after three.
    EXPECT_EQ(script.Count("c"), 3);
}

TEST(HttpTunnelChannel, AMissingScriptFailsTheConnectWithTheStatus) {
    // Here the start request itself is refused, and the reason phrase of its status ends up in the
    // message.
    ScriptedScript script([](const ScriptRequest&) { return Status(404, "Not Found"); });
    auto vio = MakeChannel(script);
    try {
        vio->Connect();
        FAIL() << "connected";
    } catch (const HttpException& e) {
        EXPECT_EQ(Utf8(e.Message()), "Cannot establish HTTP connection: Not Found");
    }
    EXPECT_EQ(script.Count("c"), 3);
}

// An I/O handler that fails in a way the HTTP client does not report to the start request's
// listener.
class RefusingHandler : public dal::TCRIOHandler {
public:
    std::unique_ptr<dal::TCRIOHandle> Connect(const String&, int) override {
        throw std::runtime_error("handler refused");
    }
};

TEST(HttpTunnelChannel, ConnectStopsWaitingWhenTheStartRequestEndsWithoutReporting) {
    RefusingHandler handler;
    TCRVioHttp vio(&handler, OptionsFor("https://127.0.0.1:9/tunnel.php"), u"db", 3306,
                   dal::ivIPv4);
    // Connect runs on a thread of its own so that a hang can be noticed from this one.
    auto outcome = std::async(std::launch::async, [&vio]() -> std::string {
        try {
            vio.Connect();
            return "connected";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    });
    // A failed check alone would not end the test: the future returned by std::async blocks in its
    // destructor until Connect returns. Hence the process is ended.
    if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "Connect still waits for a start request that has ended";
        std::_Exit(EXIT_FAILURE);  // the waiting thread cannot be ended any other way
    }
    // The handler's own exception comes through Connect with its type and text unchanged.
    EXPECT_EQ(outcome.get(), "handler refused");
    EXPECT_EQ(Utf8(vio.GetLastError()), "handler refused");
    EXPECT_FALSE(vio.GetConnected());
}

TEST(HttpTunnelChannel, AKeepAliveFailureSurfacesOnTheNextRead) {
    // Milliseconds added to the real clock. Raising it makes the channel look idle at once,
    // without the test sleeping; it is atomic because other threads may read the clock meanwhile.
    std::atomic<uint32_t> skew{0};
    platform::SetTickCountSource([&] {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + skew;
    });
    // Declared before the script and the channel, so the real clock returns only after both are
    // destroyed, and before skew goes out of scope.
    platform::ScopeExit realClock([] { platform::ResetTickCountSource(); });
    ScriptedScript script([](const ScriptRequest& request) {
        if (request.Action() == "t") return Ok("OK:42\n1\n");  // keep alive every second
        if (request.Action() == "l") return Ok("ER:session dropped");
        if (request.Action() == "r") return Ok("OK:data");
        return StandardScript(request);
    });
    auto vio = Connected(script);
    // With t = 1 the half is 0 seconds, which is raised to the minimum of one second.
    EXPECT_EQ(vio->GetScriptNotificationTime(), 1000u);
    skew = 5000;  // the channel has been idle for longer than the interval
    ASSERT_TRUE(script.AwaitCount("l", 1));
    // A failed keep-alive does not close the channel by itself; the error waits for the next
    // operation.
    EXPECT_TRUE(vio->GetConnected());
    // The timer thread keeps the failure once its request has its answer.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return vio->HasPendingError(); }));
    EXPECT_EQ(ReadText(*vio, 4), "");
    EXPECT_EQ(Utf8(vio->GetLastError()), "session dropped");
    // The kept error was reported in place of the read, so no read request reached the script.
    EXPECT_EQ(script.Count("r"), 0);
    // The failure is raised once; the next read asks the script again.
    EXPECT_EQ(ReadText(*vio, 4), "data");
}

}  // namespace
