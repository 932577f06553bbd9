#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DirectSession.h"
#include "mysql/MySqlApiDirect.h"
#include "mysql/MySqlResultSet.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

using dal::PMYSQL;
using dal::PMYSQL_RES;
using dal::PMYSQL_ROW;
using dal::TMySqlSession;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

using mysql_test::Api;
using mysql_test::Connect;
using mysql_test::NewSession;
using mysql_test::Session;

using mysql_test::Null;
using mysql_test::One;
using mysql_test::Query;
using mysql_test::Rows;

// Every session test runs over the plain and the compressed protocol.
class SessionServer : public ::testing::TestWithParam<bool> {
protected:
    uint32_t Flags() const { return GetParam() ? dal::CLIENT_COMPRESS : 0; }
};

TEST_P(SessionServer, Login_RightPasswordOpensSessionWrongOneGetsServerText) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server, Flags());
    ASSERT_TRUE(s);
    EXPECT_NE(Utf16ToUtf8(s->serverVersion).find("MariaDB"), std::string::npos);
    EXPECT_EQ(Utf16ToUtf8(Api().mysql_get_host_info(s.get())), server->host + " via TCP/IP");
    EXPECT_EQ(s->net.GetCompress(), GetParam());
    EXPECT_EQ(Utf16ToUtf8(s->GetAuthPluginName()), "mysql_native_password");
    // The id the server reports for the session is the one from the greeting.
    auto id = Query(s.get(), "SELECT CONNECTION_ID()");
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(id[0][0][0], std::to_string(Api().mysql_thread_id(s.get())));

    Session bad = NewSession();
    PMYSQL h = Api().mysql_real_connect(bad.get(), server->host, server->user, "not the password",
                                        server->database, uint32_t(server->port), u"", Flags());
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Api().mysql_errno(bad.get()), 1045u);
    EXPECT_TRUE(Api().mysql_isservererror(bad.get()));
    EXPECT_NE(Utf16ToUtf8(Api().mysql_error(bad.get())).find("Access denied for user"),
              std::string::npos);
}

TEST_P(SessionServer, Query_OneAndSeveralResultSets) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server, Flags());
    ASSERT_TRUE(s);
    auto one = Query(s.get(), "SELECT 1 AS a, 'two' AS b UNION ALL SELECT 3, NULL");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (Rows{{"1", "two"}, {"3", Null}}));

    auto many = Query(s.get(),
                      "SELECT 'x' AS only; DO 0; SELECT 10 AS p, 20 AS q; "
                      "CREATE TEMPORARY TABLE t(a INT); INSERT INTO t VALUES (1),(2),(3)");
    ASSERT_EQ(many.size(), 5u);
    EXPECT_EQ(many[0], (Rows{{"x"}}));
    EXPECT_EQ(many[2], (Rows{{"10", "20"}}));
    EXPECT_EQ(Api().mysql_affected_rows(s.get()), 3);
    EXPECT_EQ(Api().mysql_next_result(s.get()), -1);  // nothing more announced

    // A server error ends the reply; the session goes on.
    uint32_t error = 0;
    Query(s.get(), "SELEC 1", &error);
    EXPECT_EQ(error, 1064u);
    EXPECT_EQ(One(s.get(), "SELECT 2"), (Rows{{"2"}}));
}

TEST_P(SessionServer, Query_LargeRowsCrossPacketAndFrameBorders) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server, Flags());
    ASSERT_TRUE(s);
    auto r = Query(s.get(), "SELECT REPEAT('a', 70000), REPEAT('b', 300), ''");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0][0], std::string(70000, 'a'));
    EXPECT_EQ(r[0][0][1], std::string(300, 'b'));
    EXPECT_EQ(r[0][0][2], "");
}

// Thousands of rows of varied length stream through many receives, so that rows lie whole in
// the read-ahead, are cut by its end, or are larger than it; read where they lie through the
// value pointers and lengths, they must match the mariadb client's output.
TEST_P(SessionServer, StreamedRows_AcrossReceiveBordersMatchTheServerClient) {
    REQUIRE_TEST_SERVER(server);
    std::string select =
        "SELECT seq, REPEAT(CHAR(65 + seq % 26), IF(seq % 997 = 0, 40000, seq % 300)), "
        "IF(seq % 7 = 0, NULL, seq * 3), '' FROM seq_1_to_6000";
    std::string expected;
    ASSERT_EQ(server->RunSql(select, &expected, server->database), 0);

    Session s = Connect(*server, Flags());
    ASSERT_TRUE(s);
    ASSERT_EQ(Api().mysql_real_query(s.get(), select.data(), uint32_t(select.size())), 0);
    PMYSQL_RES res = Api().mysql_use_result(s.get());
    ASSERT_NE(res, nullptr);
    uint32_t n = Api().mysql_num_fields(res);
    dal::TLenArr lengths;
    std::string actual;
    while (PMYSQL_ROW row = Api().mysql_fetch_row(res)) {
        Api()._mysql_fetch_lengths(res, lengths);
        for (uint32_t i = 0; i < n; ++i) {
            if (i) actual += '\t';
            if (Api()._mysql_fetch_value_is_null(row, i)) {
                actual += "NULL";
                continue;
            }
            const uint8_t* value = Api()._mysql_fetch_value_ptr(res, row, i);
            ASSERT_NE(value, nullptr);
            actual.append(reinterpret_cast<const char*>(value), size_t(lengths[i]));
        }
        actual += '\n';
    }
    EXPECT_EQ(Api().mysql_errno(s.get()), 0u) << Utf16ToUtf8(Api().mysql_error(s.get()));
    Api().mysql_free_result(res);
    EXPECT_EQ(actual, expected);
}

TEST_P(SessionServer, Commands_OutOfSyncUntilResultIsDiscarded) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server, Flags());
    ASSERT_TRUE(s);
    std::string sql = "SELECT seq FROM seq_1_to_1000";
    ASSERT_EQ(Api().mysql_real_query(s.get(), sql.data(), uint32_t(sql.size())), 0);
    PMYSQL_RES res = Api().mysql_use_result(s.get());
    ASSERT_NE(res, nullptr);
    EXPECT_NE(Api().mysql_fetch_row(res), nullptr);
    EXPECT_EQ(Api().mysql_ping(s.get()), dal::CR_COMMANDS_OUT_OF_SYNC);
    Api().mysql_free_result(res);  // drains the other 999 rows
    EXPECT_EQ(Api().mysql_ping(s.get()), 0);
    EXPECT_EQ(One(s.get(), "SELECT 5"), (Rows{{"5"}}));
}

// A statement that fails while its rows are sent ends the text: the next command runs, and is
// not refused as out of sync. The rows may be fetched, or drained by freeing the result.
TEST_P(SessionServer, ErrorAmidRows_EndsTheTextAndTheSessionGoesOn) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server, Flags());
    ASSERT_TRUE(s);
    Query(s.get(), "CREATE TEMPORARY TABLE g (k INT)");
    Query(s.get(), "INSERT INTO g VALUES (1), (2), (2)");
    for (const bool fetched : {true, false}) {
        SCOPED_TRACE(fetched ? "fetched" : "drained");
        // The subquery finds two rows for k = 2, after the row of k = 1.
        std::string sql = "SELECT (SELECT k FROM g AS i WHERE i.k = o.k) FROM g AS o; SELECT 8";
        ASSERT_EQ(Api().mysql_real_query(s.get(), sql.data(), uint32_t(sql.size())), 0);
        PMYSQL_RES res = Api().mysql_use_result(s.get());
        ASSERT_NE(res, nullptr);
        if (fetched) {
            while (Api().mysql_fetch_row(res)) {
            }
            EXPECT_EQ(Api().mysql_errno(s.get()), 1242u);  // "Subquery returns more than 1 row"
        }
        Api().mysql_free_result(res);
        EXPECT_EQ(Api().mysql_errno(s.get()), 1242u);
        EXPECT_EQ(Api().mysql_more_results(s.get()), 0);
        // No further result comes: asking for one must not wait for it.
        EXPECT_EQ(Api().mysql_next_result(s.get()), -1);
        EXPECT_EQ(One(s.get(), "SELECT 9"), (Rows{{"9"}}));
    }
}

TEST_P(SessionServer, SimpleCommands_PingInitDbStatisticsKill) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server, Flags());
    ASSERT_TRUE(s);
    EXPECT_EQ(Api().mysql_ping(s.get()), 0);
    EXPECT_EQ(Api().mysql_select_db(s.get(), "mysql"), 0);
    EXPECT_EQ(One(s.get(), "SELECT DATABASE()"), (Rows{{"mysql"}}));
    EXPECT_EQ(Api().mysql_select_db(s.get(), "no_such_db_here"), 1049);
    EXPECT_EQ(s->database, "mysql");
    EXPECT_EQ(Utf16ToUtf8(s->Statistics()).rfind("Uptime: ", 0), 0u);

    Session victim = Connect(*server, Flags());
    ASSERT_TRUE(victim);
    EXPECT_EQ(Api().mysql_kill(s.get(), Api().mysql_thread_id(victim.get())), 0);
    int32_t code = Api().mysql_ping(victim.get());
    EXPECT_NE(code, 0);
    EXPECT_TRUE(code == dal::CR_SERVER_LOST || code == 1927) << code;
    // Killing a connection that does not exist is the server's error.
    EXPECT_EQ(Api().mysql_kill(s.get(), 0x7FFFFFF0u), 1094);
}

// Column types of a table and their text in rows, checked against the mariadb client's output.
TEST_P(SessionServer, TextRows_EveryColumnTypeMatchesTheServerClient) {
    REQUIRE_TEST_SERVER(server);
    std::string table = std::string("types_") + (GetParam() ? "z" : "p");
    std::string ddl =
        "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
        " (ti TINYINT, si SMALLINT UNSIGNED, mi MEDIUMINT, i INT, bi BIGINT, "
        "f FLOAT, d DOUBLE, dc DECIMAL(12,3), bt BIT(5), y YEAR, dt DATE, tm TIME(2), "
        "dtm DATETIME(3), ts TIMESTAMP NULL, ch CHAR(3), vc VARCHAR(20), tx TEXT, "
        "bl BLOB, vb VARBINARY(8), en ENUM('a','b'), st SET('x','y'), js JSON);"
        "INSERT INTO " +
        table +
        " VALUES (-128, 65535, -8388608, 2147483647, -9223372036854775808, 1.5, "
        "-2.25e100, 123456789.125, b'10101', 2024, '2024-02-29', '-838:59:59.99', "
        "'1999-12-31 23:59:59.123', '2038-01-19 03:14:07', 'abc', 'Ünï', 'long text', "
        "'blob', 'vb', 'b', 'x,y', '{\"k\": [1, 2]}'), "
        "(NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
        "NULL,NULL,NULL,NULL,NULL,NULL,NULL);";
    ASSERT_EQ(server->RunSql(ddl, nullptr, server->database), 0);
    // BIT comes as raw bytes; the reference prints it as a number.
    std::string columns =
        "ti, si, mi, i, bi, f, d, dc, bt+0, y, dt, tm, dtm, ts, ch, vc, tx, bl, vb, en, st, js";
    std::string select = "SELECT " + columns + " FROM " + table + " ORDER BY ti IS NULL";
    std::string expected;
    ASSERT_EQ(server->RunSql(select, &expected, server->database), 0);

    Session s = Connect(*server, Flags());
    ASSERT_TRUE(s);
    ASSERT_EQ(Query(s.get(), "SET NAMES utf8mb4").size(), 1u);
    auto rows = Query(s.get(), select);
    ASSERT_EQ(rows.size(), 1u);
    std::string actual;
    for (const auto& row : rows[0]) {
        for (size_t i = 0; i < row.size(); ++i)
            actual += (i ? "\t" : "") + (row[i] == Null ? std::string("NULL") : row[i]);
        actual += "\n";
    }
    EXPECT_EQ(actual, expected);

    // Column definitions: wire types and the number flag.
    std::string raw = "SELECT ti, dc, bt, y, dt, ts, vc, bl, js FROM " + table + " LIMIT 0";
    ASSERT_EQ(Api().mysql_real_query(s.get(), raw.data(), uint32_t(raw.size())), 0);
    PMYSQL_RES res = Api().mysql_use_result(s.get());
    ASSERT_NE(res, nullptr);
    struct Expect {
        const char* name;
        int type;
        bool number;
    } expect[] = {{"ti", 1, true},    {"dc", 246, false}, {"bt", 16, false},
                  {"y", 13, true},    {"dt", 10, false},  {"ts", 7, false},
                  {"vc", 253, false}, {"bl", 252, false}, {"js", 252, false}};
    ASSERT_EQ(Api().mysql_num_fields(res), std::size(expect));
    for (uint32_t i = 0; i < std::size(expect); ++i) {
        dal::TMYSQL_FIELD f = Api()._mysql_fetch_field_direct(res, i, false);
        EXPECT_EQ(f.Name, expect[i].name);
        EXPECT_EQ(f.Table, table);
        EXPECT_EQ(int(f.MyType), expect[i].type) << f.Name;
        EXPECT_EQ((f.Flags & dal::NUM_FLAG) != 0, expect[i].number) << f.Name;
    }
    EXPECT_EQ(Api().mysql_fetch_row(res), nullptr);
    Api().mysql_free_result(res);
}

std::string WriteTempFile(size_t size) {
    char path[] = "/tmp/qv-infile-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(i % 100 == 99 ? '\n' : char('a' + i % 26));
    return path;
}

TEST_P(SessionServer, LocalInfile_UploadsTheNamedFileOnlyWhenAllowed) {
    REQUIRE_TEST_SERVER(server);
    std::string path = WriteTempFile(20000);
    std::string load = "LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE upload";
    const std::string setup = "CREATE TEMPORARY TABLE upload (l VARCHAR(200)) CHARACTER SET latin1";

    Session on = Connect(*server, Flags(), {}, {}, true);
    ASSERT_TRUE(on);
    Query(on.get(), setup);
    auto done = Query(on.get(), load);
    EXPECT_EQ(done.size(), 1u);
    EXPECT_EQ(Api().mysql_affected_rows(on.get()), 200);
    EXPECT_EQ(One(on.get(), "SELECT SUM(LENGTH(l) + 1) FROM upload"), (Rows{{"20000"}}));

    // Without the option the client does not offer its files, and the server refuses.
    Session off = Connect(*server, Flags());
    ASSERT_TRUE(off);
    EXPECT_EQ(off->GetClientFlag() & dal::CLIENT_LOCAL_FILES, 0u);
    Query(off.get(), setup);
    uint32_t error = 0;
    Query(off.get(), load, &error);
    EXPECT_EQ(error, 4166u);  // "The used command is not allowed because ... LOCAL INFILE"
    EXPECT_TRUE(Api().mysql_isservererror(off.get()));
    EXPECT_EQ(One(off.get(), "SELECT COUNT(*) FROM upload"), (Rows{{"0"}}));

    // A missing file: the upload ends with the empty packet and the session stays usable.
    std::string missing = "LOAD DATA LOCAL INFILE '/nonexistent/qv' INTO TABLE upload";
    Query(on.get(), missing, &error);
    EXPECT_EQ(error, uint32_t(dal::CR_UNKNOWN_ERROR));
    EXPECT_NE(Utf16ToUtf8(Api().mysql_error(on.get())).find("/nonexistent/qv"), std::string::npos);
    EXPECT_EQ(One(on.get(), "SELECT 7"), (Rows{{"7"}}));
    // In a text of several statements the server runs the rest after the empty upload; their
    // results must not reach the next command.
    Query(on.get(), missing + "; SELECT 8", &error);
    EXPECT_EQ(error, uint32_t(dal::CR_UNKNOWN_ERROR));
    EXPECT_NE(Utf16ToUtf8(Api().mysql_error(on.get())).find("/nonexistent/qv"), std::string::npos);
    EXPECT_EQ(One(on.get(), "SELECT 9"), (Rows{{"9"}}));
    unlink(path.c_str());
}

// TLS: the login runs inside the encrypted link, and a server certificate signed by a CA the
// client does not trust ends the connect, whether the CA came through mysql_ssl_set or the
// TLS options.
TEST_P(SessionServer, Tls_LoginOverEncryptedLinkAndUntrustedServerRefused) {
    REQUIRE_TEST_SERVER(server);
    if (server->sslCa.empty()) GTEST_SKIP() << "the test server has no TLS material";
    struct Case {
        std::string ca;
        bool viaSslSet;
        bool ok;
    } cases[] = {{server->sslCa, true, true},
                 {server->sslOtherCa, true, false},
                 {server->sslCa, false, true},
                 {server->sslOtherCa, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ca + (c.viaSslSet ? " via mysql_ssl_set" : " via the TLS options"));
        Session s = NewSession();
        Api().mysql_options(s.get(), dal::MYSQL_OPT_CONNECT_TIMEOUT, 10);
        if (c.viaSslSet) {
            Api().mysql_ssl_set(s.get(), u"", u"", Utf8ToUtf16(c.ca), u"", u"");
        } else {
            Api().mysql_ssl_set(s.get(), u"", u"", u"", u"", u"");
            dal::TSSLOptions ssl;
            ssl.SetCA(Utf8ToUtf16(c.ca));
            Api().SetOptions(s.get(), nullptr, &ssl);
        }
        PMYSQL h = Api().mysql_real_connect(s.get(), server->host, server->user, server->password,
                                            "", uint32_t(server->port), u"", Flags());
        if (!c.ok) {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(Api().mysql_errno(s.get()), uint32_t(dal::CR_SSL_CONNECTION_ERROR));
            continue;
        }
        ASSERT_NE(h, nullptr) << Utf16ToUtf8(Api().mysql_error(s.get()));
        EXPECT_TRUE(s->GetIsSecure());
        EXPECT_EQ(Utf16ToUtf8(s->hostInfo), server->host + " via SSL");
        Rows cipher = One(s.get(), "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        ASSERT_EQ(cipher.size(), 1u);
        EXPECT_FALSE(cipher[0][1].empty());
    }
}

// The accounts of one method each: native logs in; ed25519 is a method this client does not
// speak, and the server's switch to it must fail the connect instead of passing in silence.
TEST_P(SessionServer, Accounts_NativeLogsInEd25519RefusedNamingTheMethod) {
    REQUIRE_TEST_SERVER(server);
    if (server->nativeUser.empty()) GTEST_SKIP() << "the test server has no method accounts";
    Session native = Connect(*server, Flags(), server->nativeUser, server->nativePassword);
    ASSERT_TRUE(native);
    EXPECT_EQ(
        One(native.get(), "SELECT CURRENT_USER() LIKE CONCAT('" + server->nativeUser + "', '@%')"),
        (Rows{{"1"}}));

    Session ed = NewSession();
    PMYSQL h =
        Api().mysql_real_connect(ed.get(), server->host, server->ed25519User,
                                 server->ed25519Password, "", uint32_t(server->port), u"", Flags());
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Api().mysql_errno(ed.get()), uint32_t(dal::CR_SERVER_HANDSHAKE_ERR));
    EXPECT_NE(Utf16ToUtf8(Api().mysql_error(ed.get())).find("'client_ed25519'"), std::string::npos)
        << Utf16ToUtf8(Api().mysql_error(ed.get()));
}

// A read time-out ends the connection: the late answer of the timed-out query must never be
// read as the next query's own, and a new connect on the handle works again.
TEST(SessionServerTimeout, ReadTimeoutClosesTheLinkUntilReconnect) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server);
    ASSERT_TRUE(s);
    Api().mysql_options(s.get(), dal::MYSQL_OPT_READ_TIMEOUT, 2);
    uint32_t error = 0;
    Query(s.get(), "SELECT SLEEP(3), 'first'", &error);
    EXPECT_EQ(error, uint32_t(dal::CR_SERVER_LOST)) << Utf16ToUtf8(Api().mysql_error(s.get()));
    Query(s.get(), "SELECT 'second', 42", &error);
    EXPECT_EQ(error, uint32_t(dal::CR_SERVER_GONE_ERROR));
    EXPECT_EQ(Api().mysql_ping(s.get()), dal::CR_SERVER_GONE_ERROR);

    Api().mysql_options(s.get(), dal::MYSQL_OPT_READ_TIMEOUT, 30);
    ASSERT_NE(Api().mysql_real_connect(s.get(), server->host, server->user, server->password,
                                       server->database, uint32_t(server->port), u"", 0),
              nullptr)
        << Utf16ToUtf8(Api().mysql_error(s.get()));
    EXPECT_EQ(One(s.get(), "SELECT 'second', 42"), (Rows{{"second", "42"}}));
}

INSTANTIATE_TEST_SUITE_P(Protocol, SessionServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

}  // namespace
