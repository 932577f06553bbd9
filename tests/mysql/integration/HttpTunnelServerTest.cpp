// Sessions through the project's test tunnel server (tests/support/tunnel-server.py) to the
// test MariaDB: each test uses its own script path, whose request counts and injected faults
// the tunnel server keeps apart from the others'.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DirectSession.h"
#include "mysql/MySqlApiDirect.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

using dal::PMYSQL;
using dal::PMYSQL_RES;
using dal::PMYSQL_ROW;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

using mysql_test::Api;
using mysql_test::NewSession;
using mysql_test::Session;

#define REQUIRE_TUNNEL_SERVER(var) \
    REQUIRE_TEST_SERVER(var);      \
    if (var->tunnelHttp.empty()) GTEST_SKIP() << "no tunnel server (run through scripts/test)"

// How a test reaches the script, as a user would set it: the URL, the credentials, Enabled.
struct Route {
    std::string base;  // the tunnel server's HTTP or HTTPS side
    bool credentials = true;
    std::string scriptPassword{};  // empty: the right one
    bool trust = false;
    bool proxy = false;
    std::string proxyPassword{};  // empty: the right one
};

std::string ScriptPath(const std::string& name) {
    return "/auth/" + name + "/tunnel.php";
}

std::map<std::string, std::string> Counts(const testsupport::TestServer& server,
                                          const std::string& path) {
    std::map<std::string, std::string> counts;
    std::istringstream lines(server.TunnelControl("/_control/counts?path=" + path));
    std::string name, value;
    while (lines >> name) {
        std::getline(lines, value);
        counts[name] = value.empty() ? value : value.substr(1);
    }
    return counts;
}

int Count(const testsupport::TestServer& server, const std::string& path, const std::string& name) {
    std::string value = Counts(server, path)[name];
    return value.empty() ? -1 : std::stoi(value);
}

std::vector<size_t> PostSizes(const testsupport::TestServer& server, const std::string& path) {
    std::vector<size_t> sizes;
    std::istringstream list(Counts(server, path)["w-bytes"]);
    std::string size;
    while (std::getline(list, size, ',')) sizes.push_back(std::stoul(size));
    return sizes;
}

// A session set up for the route; connected when `open` (null on failure).
struct TunnelLogin {
    Session session = NewSession();
    PMYSQL handle = nullptr;

    TunnelLogin(const testsupport::TestServer& server, const Route& route, const std::string& path,
                uint32_t flags = 0) {
        dal::THttpOptions& http = session->GetHttpOptions();
        http.SetEnabled(true);
        http.SetUrl(Utf8ToUtf16(route.base + path));
        if (route.credentials) {
            http.SetUsername(Utf8ToUtf16(server.tunnelUser));
            http.SetPassword(Utf8ToUtf16(route.scriptPassword.empty() ? server.tunnelPassword
                                                                      : route.scriptPassword));
        }
        http.SetTrustServerCertificate(route.trust);
        if (route.proxy) {
            dal::TProxyOptions& proxy = http.GetProxyOptions();
            proxy.SetHostname(u"127.0.0.1");
            proxy.SetPort(server.tunnelProxyPort);
            proxy.SetUsername(Utf8ToUtf16(server.tunnelProxyUser));
            proxy.SetPassword(Utf8ToUtf16(route.proxyPassword.empty() ? server.tunnelProxyPassword
                                                                      : route.proxyPassword));
        }
        // Generous: on a loaded machine the TLS handshake through the script and the
        // sanitizers take seconds; a dead route still fails at once with its reason.
        Api().mysql_options(session.get(), dal::MYSQL_OPT_CONNECT_TIMEOUT, 60);
        handle = Api().mysql_real_connect(session.get(), server.host, server.user, server.password,
                                          server.database, uint32_t(server.port), u"", flags);
    }
    std::string Error() { return Utf16ToUtf8(Api().mysql_error(session.get())); }
    uint32_t Errno() { return Api().mysql_errno(session.get()); }
};

// The first column of every row of a query, or "error <code>: <text>".
std::vector<std::string> Column(dal::TMySqlSession* s, const std::string& sql) {
    if (Api().mysql_real_query(s, sql.data(), uint32_t(sql.size())) != 0)
        return {"error " + std::to_string(Api().mysql_errno(s)) + ": " +
                Utf16ToUtf8(Api().mysql_error(s))};
    std::vector<std::string> values;
    PMYSQL_RES res = Api().mysql_use_result(s);
    if (!res) return {"no result"};
    while (PMYSQL_ROW row = Api().mysql_fetch_row(res))
        values.push_back(Api()._mysql_fetch_value_str(row, 0));
    if (Api().mysql_errno(s) != 0)
        values.push_back("error " + std::to_string(Api().mysql_errno(s)) + ": " +
                         Utf16ToUtf8(Api().mysql_error(s)));
    Api().mysql_free_result(res);
    return values;
}

struct LoginCase {
    const char* name;
    bool https;
    bool trust;
    bool proxy;
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpTunnelLogin : public ::testing::TestWithParam<LoginCase> {};

TEST_P(HttpTunnelLogin, LogsInAndReadsTheRowsOfAQuery) {
    REQUIRE_TUNNEL_SERVER(server);
    const LoginCase& c = GetParam();
    Route route{.base = c.https ? server->tunnelHttps : server->tunnelHttp,
                .trust = c.trust,
                .proxy = c.proxy};
    std::string path = ScriptPath(std::string("login-") + c.name);
    TunnelLogin login(*server, route, path);
    ASSERT_NE(login.handle, nullptr) << login.Errno() << " " << login.Error();
    EXPECT_EQ(Utf16ToUtf8(Api().mysql_get_host_info(login.session.get())),
              server->host + " via HTTP");
    EXPECT_EQ(Column(login.session.get(), "SELECT seq FROM seq_1_to_5"),
              (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(Column(login.session.get(), "SELECT CURRENT_USER()"),
              (std::vector<std::string>{server->user + "@127.0.0.1"}));
    login.session.reset();
    EXPECT_GE(Count(*server, path, "c"), 1);
    EXPECT_GE(Count(*server, path, "r"), 1);
    EXPECT_GE(Count(*server, path, "w"), 1);
    EXPECT_EQ(Count(*server, path, "x"), 1);
    EXPECT_EQ(Count(*server, path, "live"), 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, HttpTunnelLogin,
                         ::testing::Values(LoginCase{"http", false, false, false},
                                           LoginCase{"https", true, true, false},
                                           LoginCase{"proxy", false, false, true},
                                           LoginCase{"https_proxy", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpTunnelRefused, BadRoutesFailTheConnectWithTheReason) {
    REQUIRE_TUNNEL_SERVER(server);
    struct Case {
        const char* name;
        Route route;
        std::string path;
        std::string prefix;  // of the message
        std::string part{};  // found in it
    };
    const Case cases[] = {
        {"untrusted certificate",
         {.base = server->tunnelHttps},
         ScriptPath("untrusted"),
         "Cannot establish HTTP connection: ",
         "Server certificate verification failed"},
        {"wrong proxy password",
         {.base = server->tunnelHttp, .proxy = true, .proxyPassword = "wrong"},
         ScriptPath("proxy-password"),
         "Cannot establish HTTP connection: Proxy Authentication Required"},
        {"wrong script password",
         {.base = server->tunnelHttp, .scriptPassword = "wrong"},
         ScriptPath("script-password"),
         "Cannot establish HTTP connection: Unauthorized"},
        {"no script credentials",
         {.base = server->tunnelHttp, .credentials = false},
         ScriptPath("no-credentials"),
         "Cannot establish HTTP connection: Unauthorized"},
        {"no script",
         {.base = server->tunnelHttp},
         "/",
         "Cannot establish HTTP connection: Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TunnelLogin login(*server, c.route, c.path);
        EXPECT_EQ(login.handle, nullptr);
        EXPECT_EQ(login.Errno(), 2003u) << login.Error();
        EXPECT_EQ(login.Error().substr(0, c.prefix.size()), c.prefix) << login.Error();
        EXPECT_NE(login.Error().find(c.part), std::string::npos) << login.Error();
    }
}

TEST(HttpTunnelSession, AFiveMegabyteValueGoesOutInThreePostsAndComesBackIntact) {
    REQUIRE_TUNNEL_SERVER(server);
    std::string path = ScriptPath("five-megabytes");
    TunnelLogin login(*server, {.base = server->tunnelHttp}, path);
    ASSERT_NE(login.handle, nullptr) << login.Error();
    dal::TMySqlSession* s = login.session.get();
    std::string value(5 * 1024 * 1024, '\0');
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = "0123456789abcdefghijklmnopqrstuv"[(i * 7 + i / 4093) % 32];
    std::string create = "CREATE TEMPORARY TABLE big (v LONGTEXT)";
    ASSERT_EQ(Api().mysql_real_query(s, create.data(), uint32_t(create.size())), 0);
    size_t postsBefore = PostSizes(*server, path).size();
    std::string insert = "INSERT INTO big VALUES ('" + value + "')";
    ASSERT_EQ(Api().mysql_real_query(s, insert.data(), uint32_t(insert.size())), 0)
        << login.Error();
    // The packet (4 header bytes, the command byte and the statement) leaves in POSTs of at most 2
    // MiB: the 5 MiB after the packet layer's first buffer in three.
    std::vector<size_t> posts = PostSizes(*server, path);
    posts.erase(posts.begin(), posts.begin() + std::ptrdiff_t(postsBefore));
    EXPECT_EQ(std::accumulate(posts.begin(), posts.end(), size_t(0)), insert.size() + 5);
    ASSERT_GE(posts.size(), 3u);
    EXPECT_LE(posts.size(), 4u);
    EXPECT_EQ(posts[posts.size() - 3], 2097152u);
    EXPECT_EQ(posts[posts.size() - 2], 2097152u);
    EXPECT_LE(posts.back(), 2097152u);

    std::vector<std::string> back = Column(s, "SELECT v FROM big");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0] == value) << "read back " << back[0].size() << " bytes";
}

TEST(HttpTunnelSession, AMegabyteResultReadWithChunkedReplies) {
    REQUIRE_TUNNEL_SERVER(server);
    std::string path = ScriptPath("chunked");
    ASSERT_EQ(server->TunnelControl("/_control/set?path=" + path + "&chunked=1"), "done");
    TunnelLogin login(*server, {.base = server->tunnelHttp}, path);
    ASSERT_NE(login.handle, nullptr) << login.Error();
    std::vector<std::string> rows =
        Column(login.session.get(),
               "SELECT CONCAT(seq, ':', REPEAT(CHAR(97 + seq % 26), 1000)) "
               "FROM seq_1_to_1000");
    ASSERT_EQ(rows.size(), 1000u);
    for (int i = 1; i <= 1000; ++i)
        ASSERT_EQ(rows[size_t(i - 1)],
                  std::to_string(i) + ":" + std::string(1000, char(97 + i % 26)));
    EXPECT_GE(Count(*server, path, "chunked"), 1);
}

TEST(HttpTunnelSession, ASessionIdlePastTheNotificationTimeStillAnswers) {
    REQUIRE_TUNNEL_SERVER(server);
    std::string path = ScriptPath("idle");
    TunnelLogin login(*server, {.base = server->tunnelHttp}, path);
    ASSERT_NE(login.handle, nullptr) << login.Error();
    std::this_thread::sleep_for(std::chrono::seconds(server->tunnelNotify + 2));
    EXPECT_EQ(Column(login.session.get(), "SELECT 'still here'"),
              std::vector<std::string>{"still here"});
    EXPECT_GE(Count(*server, path, "l"), 2);
    EXPECT_EQ(Count(*server, path, "dropped"), 0);
}

TEST(HttpTunnelSession, AScriptErrorMidSessionLosesTheConnectionWithTheScriptsText) {
    REQUIRE_TUNNEL_SERVER(server);
    std::string path = ScriptPath("script-error");
    TunnelLogin login(*server, {.base = server->tunnelHttp}, path);
    ASSERT_NE(login.handle, nullptr) << login.Error();
    ASSERT_EQ(server->TunnelControl("/_control/fault?path=" + path +
                                    "&action=r&er=database%20link%20broken"),
              "done");
    std::vector<std::string> result = Column(login.session.get(), "SELECT 1");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].substr(0, 11), "error 2013:") << result[0];
    EXPECT_NE(result[0].find("database link broken"), std::string::npos) << result[0];
}

// A read the web server fails (its script may have taken bytes off the database link before
// it failed) loses the connection: reading on would take a later packet for the one missed.
TEST(HttpTunnelSession, AReadTheWebServerFailsLosesTheConnectionInsteadOfReadingOn) {
    REQUIRE_TUNNEL_SERVER(server);
    std::string path = ScriptPath("read-status");
    TunnelLogin login(*server, {.base = server->tunnelHttp}, path);
    ASSERT_NE(login.handle, nullptr) << login.Error();
    ASSERT_EQ(server->TunnelControl("/_control/fault?path=" + path + "&action=r&status=500"),
              "done");
    std::vector<std::string> result = Column(login.session.get(), "SELECT 'after the failure'");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].substr(0, 11), "error 2013:") << result[0];
    EXPECT_NE(result[0].find("Internal Server Error"), std::string::npos) << result[0];
    EXPECT_EQ(Column(login.session.get(), "SELECT 1")[0].substr(0, 11), "error 2006:");
}

// A gateway that gives up on a read the script has served took the bytes with it: the read
// is not asked again, which would wait for bytes that are gone or read on past them.
TEST(HttpTunnelSession, AReadTheGatewayFailsAfterTheScriptServedItIsNotAskedAgain) {
    REQUIRE_TUNNEL_SERVER(server);
    std::string path = ScriptPath("read-after");
    TunnelLogin login(*server, {.base = server->tunnelHttp}, path);
    ASSERT_NE(login.handle, nullptr) << login.Error();
    // Generous: only the read asked again would wait for it.
    Api().mysql_options(login.session.get(), dal::MYSQL_OPT_READ_TIMEOUT, 20);
    ASSERT_EQ(server->TunnelControl("/_control/fault?path=" + path + "&action=r&after=504"),
              "done");
    const int reads = Count(*server, path, "r");
    std::vector<std::string> result = Column(login.session.get(), "SELECT 'served'");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].substr(0, 11), "error 2013:") << result[0];
    EXPECT_NE(result[0].find("Gateway Timeout"), std::string::npos) << result[0];
    EXPECT_EQ(Count(*server, path, "r"), reads + 1);
}

// A gateway in front of the script may give up on a write the script has relayed already:
// the write is not sent again, or the server would run the statement twice and its second
// answer would be read as the next statement's.
TEST(HttpTunnelSession, AWriteTheGatewayFailsAfterTheScriptRelayedItIsNotSentAgain) {
    REQUIRE_TUNNEL_SERVER(server);
    const std::string table = server->database + ".tunnel_gateway_" + std::to_string(getpid());
    ASSERT_EQ(server->RunSql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                             " (id INT AUTO_INCREMENT PRIMARY KEY, v INT)"),
              0);
    std::string path = ScriptPath("write-after");
    TunnelLogin login(*server, {.base = server->tunnelHttp}, path);
    ASSERT_NE(login.handle, nullptr) << login.Error();
    ASSERT_EQ(server->TunnelControl("/_control/fault?path=" + path + "&action=w&after=504"),
              "done");
    dal::TMySqlSession* s = login.session.get();
    std::string insert = "INSERT INTO " + table + " (v) VALUES (7)";
    EXPECT_NE(Api().mysql_real_query(s, insert.data(), uint32_t(insert.size())), 0);
    EXPECT_EQ(Api().mysql_errno(s), 2013u) << login.Error();
    EXPECT_NE(login.Error().find("Gateway Timeout"), std::string::npos) << login.Error();
    EXPECT_EQ(Count(*server, path, "w"), 2);  // the login's and the statement's, once
    // The statement that did reach the server ran once.
    std::string rows;
    for (int i = 0; i < 500 && rows != "1\n"; ++i) {
        rows.clear();
        server->RunSql("SELECT COUNT(*) FROM " + table, &rows);
        if (rows != "1\n") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(rows, "1\n");
    server->RunSql("DROP TABLE " + table);
}

}  // namespace
