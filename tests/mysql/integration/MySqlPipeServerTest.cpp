// The local transport against the test server's private Unix socket.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DirectSession.h"
#include "mysql/MySqlApiDirect.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

using dal::PMYSQL;
using dal::TMySqlSession;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

using mysql_test::Api;
using mysql_test::Session;

// A session set to a local protocol (pipe or socket); the pipe name is the socket path.
Session ConnectLocal(const std::string& host, const std::string& user, const std::string& password,
                     const std::string& database, const std::string& socketPath,
                     int32_t protocol = dal::MYSQL_PROTOCOL_PIPE) {
    Session s(static_cast<TMySqlSession*>(Api().mysql_init(nullptr)));
    Api().mysql_options(s.get(), dal::MYSQL_OPT_PROTOCOL, protocol);
    Api().mysql_options(s.get(), dal::MYSQL_OPT_CONNECT_TIMEOUT, 10);
    Api().SetTimeout(s.get(), 30);
    // A port that nothing listens on: the login must not fall back to TCP.
    PMYSQL h = Api().mysql_real_connect(s.get(), host, user, password, database, 1,
                                        Utf8ToUtf16(socketPath), 0);
    EXPECT_EQ(h == nullptr, Api().mysql_errno(s.get()) != 0);
    return s;
}

std::string QueryOneRow(TMySqlSession* s, const std::string& sql) {
    if (Api().mysql_real_query(s, sql.data(), uint32_t(sql.size())) != 0) {
        ADD_FAILURE() << sql << ": " << Utf16ToUtf8(Api().mysql_error(s));
        return {};
    }
    dal::PMYSQL_RES res = Api().mysql_use_result(s);
    if (!res) {
        ADD_FAILURE() << "no result for " << sql;
        return {};
    }
    std::string line;
    uint32_t n = Api().mysql_num_fields(res);
    if (dal::PMYSQL_ROW row = Api().mysql_fetch_row(res)) {
        for (uint32_t i = 0; i < n; ++i) {
            if (i) line += '|';
            line += Api()._mysql_fetch_value_str(row, i);
        }
    }
    Api().mysql_free_result(res);
    return line;
}

TEST(PipeServer, NativeLoginAndQueryOverTheLocalSocket) {
    REQUIRE_TEST_SERVER(server);
    struct Case {
        const char* host;
        int32_t protocol;
    };
    for (const Case& c :
         {Case{"localhost", dal::MYSQL_PROTOCOL_PIPE}, Case{"", dal::MYSQL_PROTOCOL_PIPE},
          Case{"localhost", dal::MYSQL_PROTOCOL_SOCKET}}) {
        SCOPED_TRACE(std::string(c.host) + " protocol " + std::to_string(c.protocol));
        Session s = ConnectLocal(c.host, server->nativeUser, server->nativePassword,
                                 server->database, server->socket, c.protocol);
        ASSERT_EQ(Api().mysql_errno(s.get()), 0u) << Utf16ToUtf8(Api().mysql_error(s.get()));
        // The server matched the account for local connections, and sees a socket client:
        // a TCP client would show up with its address and port.
        EXPECT_EQ(QueryOneRow(s.get(),
                              "SELECT CURRENT_USER(), DATABASE(), HOST FROM "
                              "information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()"),
                  server->nativeUser + "@localhost|" + server->database + "|localhost");
        // Larger than the read-ahead buffer: the rest is read straight into the packet.
        std::string big;
        for (int i = 0; i < 40000; ++i) big += "ab";
        EXPECT_TRUE(QueryOneRow(s.get(), "SELECT REPEAT('ab', 40000)") == big);
    }
}

TEST(PipeServer, WrongPasswordAndMissingSocketAreReported) {
    REQUIRE_TEST_SERVER(server);
    Session bad = ConnectLocal("localhost", server->nativeUser, server->nativePassword + "x",
                               server->database, server->socket);
    EXPECT_EQ(Api().mysql_errno(bad.get()), 1045u);

    std::string missing = server->socket + ".missing";
    Session none = ConnectLocal("localhost", server->nativeUser, server->nativePassword,
                                server->database, missing);
    EXPECT_EQ(Api().mysql_errno(none.get()), 2002u);
    std::string text = Utf16ToUtf8(Api().mysql_error(none.get()));
    EXPECT_NE(text.find("Can't connect to local MySQL server through socket"), std::string::npos)
        << text;
    EXPECT_NE(text.find(missing), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
}

}  // namespace
