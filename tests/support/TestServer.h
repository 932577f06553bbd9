#pragma once

#include <string>

namespace testsupport {

// Coordinates of the throwaway MariaDB server that scripts/test starts. Integration
// tests skip themselves when run outside it (QV_TEST_PORT unset).
struct TestServer {
    std::string host;    // always 127.0.0.1
    int port = 0;        // TCP port on loopback
    std::string socket;  // private Unix socket
    std::string user;    // account with all rights, password below
    std::string password;
    std::string database;      // an empty database the tests may use freely
    std::string client;        // path of the mariadb command-line client
    std::string projectDir;    // root of the source tree (for club/sql and the like)
    std::string clubPassword;  // quorvant_user's password once LoadClubDatabase ran

    // TLS material of the run (PEM files): the CA that signed the server's certificate (for
    // 127.0.0.1 and localhost) and a client certificate with its key; another CA that
    // signed neither.
    std::string sslCa;
    std::string sslOtherCa;
    std::string sslServerCert;
    std::string sslClientCert;
    std::string sslClientKey;
    // Accounts with rights on `database` only, one per authentication method.
    std::string ed25519User;  // IDENTIFIED VIA ed25519
    std::string ed25519Password;
    std::string nativeUser;  // mysql_native_password
    std::string nativePassword;
    // The test tunnel server (tests/support/tunnel-server.py): base URLs of its HTTP and HTTPS
    // sides (any path ending in ".php" is a tunnel script), its CONNECT proxy on loopback, the
    // credentials that paths under /auth/ and the proxy demand, and the notification time
    // (seconds) after which it drops an idle session.
    std::string tunnelHttp;
    std::string tunnelHttps;
    int tunnelProxyPort = 0;
    std::string tunnelUser;
    std::string tunnelPassword;
    std::string tunnelProxyUser;
    std::string tunnelProxyPassword;
    int tunnelNotify = 0;

    // Runs SQL through the mariadb client as the admin account; returns its exit status
    // and puts standard output (tab-separated, no column names) into `output`.
    int RunSql(const std::string& sql, std::string* output = nullptr,
               const std::string& database = {}) const;
    int RunSqlFile(const std::string& path, std::string* output = nullptr) const;
    // RunSql as another account: through the socket, or over TCP to host:port when
    // `overTcp` (the server tells the two apart as 'localhost' and '127.0.0.1').
    int RunSqlAs(const std::string& account, const std::string& accountPassword,
                 const std::string& sql, std::string* output = nullptr,
                 const std::string& database = {}, bool overTcp = false) const;

    // Loads the club database (club/sql: schema, demo data and the quorvant_user account
    // with `clubPassword`) through scripts/load-club-db. Parallel tests may all call it:
    // the first loads, the others find the data there. Tests that write to it should
    // write rows with Status 1 so that the demo data the others read stays as it is.
    // Returns false with the loader's messages in `output` on failure.
    bool LoadClubDatabase(std::string* output = nullptr) const;

    // Sends a control request ("/_control/counts?path=...") to the tunnel server and returns
    // the reply's body; empty when the request failed.
    std::string TunnelControl(const std::string& target) const;
};

// Returns nullptr when no test server is configured.
const TestServer* GetTestServer();

}  // namespace testsupport

// Use first thing in an integration test body.
#define REQUIRE_TEST_SERVER(var)                                           \
    const ::testsupport::TestServer* var = ::testsupport::GetTestServer(); \
    if (!var) GTEST_SKIP() << "no test server (run through scripts/test)"
