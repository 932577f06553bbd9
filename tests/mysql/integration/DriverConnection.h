#pragma once

// What the server tests of the MySQL driver classes share: the back ends a driver connection
// is built on, a connection to the test database, and rows read over the connection's own
// handle through the API seam (no record set needed).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mysql/MyClasses.h"
#include "mysql/MySqlApiEmbedded.h"
#include "platform/Lists.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace driver_test {

// The back ends a connection can be built on. The embedded one runs in a binary of its own
// (its library must not share a process with the client library's).
enum class BackEnd { Direct, Client, Embedded };

inline const char* BackEndText(BackEnd backEnd) {
    switch (backEnd) {
        case BackEnd::Direct:
            return "Direct";
        case BackEnd::Client:
            return "Client";
        case BackEnd::Embedded:
            return "Embedded";
    }
    return "?";
}

inline std::string BackEndName(const testing::TestParamInfo<BackEnd>& info) {
    return BackEndText(info.param);
}

inline void PrintTo(BackEnd backEnd, std::ostream* os) {
    *os << BackEndText(backEnd);
}

// The back ends of this binary's driver suites; a binary built with QV_EMBEDDED_BACKEND runs
// them on the embedded server alone.
inline auto SuiteBackEnds() {
#ifdef QV_EMBEDDED_BACKEND
    return testing::Values(BackEnd::Embedded);
#else
    return testing::Values(BackEnd::Direct, BackEnd::Client);
#endif
}

// The parameters of this process's embedded server: a copy of the template data folder that
// scripts/test made, holding the test database (made on first use). The folder goes at exit,
// after the server has ended.
inline platform::String EmbeddedServerParams(const testsupport::TestServer& server) {
    struct Folder {
        std::string path;
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    };
    static Folder folder;
    static platform::String params;
    if (!params.empty()) return params;
    const char* source = std::getenv("QV_TEST_EMBEDDED_TEMPLATE");
    if (!source) {
        ADD_FAILURE() << "no template data folder for the embedded server";
        return {};
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-emb-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return {};
    folder.path = pattern;
    const std::string data = folder.path + "/data";
    std::filesystem::copy(source, data, std::filesystem::copy_options::recursive);
    platform::TStringList lines;
    for (const char16_t* line :
         {u"--no-defaults", u"--innodb-log-file-size=4M", u"--innodb-buffer-pool-size=32M",
          u"--character-set-server=utf8mb4", u"--collation-server=utf8mb4_general_ci"})
        lines.Add(line);
    lines.Add(u"--datadir=" + platform::Utf8ToUtf16(data));
    // Temporary tables of their own: servers of parallel tests would share /tmp's names.
    std::filesystem::create_directory(folder.path + "/tmp");
    lines.Add(u"--tmpdir=" + platform::Utf8ToUtf16(folder.path + "/tmp"));
    dal::TMySQLAPIEmbedded& api = dal::MySQLAPIEmbedded();
    api.SetParams(lines);
    api.CheckMySQLLib();
    dal::PMYSQL handle = api.mysql_init(nullptr);
    if (!api.mysql_real_connect(handle, {}, {}, {}, {}, 0, {}, 0)) {
        ADD_FAILURE() << platform::Utf16ToUtf8(api.mysql_error(handle));
        return {};
    }
    const std::string create =
        "CREATE DATABASE " + server.database + " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci";
    if (api.mysql_real_query(handle, create.data(), uint32_t(create.size())) != 0)
        ADD_FAILURE() << create << ": " << platform::Utf16ToUtf8(api.mysql_error(handle));
    api.mysql_close(handle);
    params = lines.Text();
    return params;
}

// Runs SQL (statements separated by ";") as the suites' fixtures do: through the mariadb
// client on the test server, or in the embedded binary on this process's embedded server,
// which no other process reaches. Answers 0 when every statement ran; `output` gets the rows
// tab-separated ("NULL" for null), one per line.
inline int SuiteRunSql(const testsupport::TestServer& server, const std::string& sql,
                       std::string* output = nullptr, const std::string& database = {}) {
#ifdef QV_EMBEDDED_BACKEND
    constexpr uint32_t MultiStatements = 0x10000;  // CLIENT_MULTI_STATEMENTS
    EmbeddedServerParams(server);
    dal::TMySQLAPIEmbedded& api = dal::MySQLAPIEmbedded();
    api.LoadMySQLLib();
    dal::PMYSQL handle = api.mysql_init(nullptr);
    if (!api.mysql_real_connect(handle, {}, {}, {}, database, 0, {}, MultiStatements)) {
        ADD_FAILURE() << platform::Utf16ToUtf8(api.mysql_error(handle));
        api.mysql_close(handle);
        return 1;
    }
    int status = api.mysql_real_query(handle, sql.data(), uint32_t(sql.size())) == 0 ? 0 : 1;
    while (status == 0) {
        if (dal::PMYSQL_RES result = api.mysql_use_result(handle)) {
            const uint32_t count = api.mysql_num_fields(result);
            while (dal::PMYSQL_ROW row = api.mysql_fetch_row(result)) {
                for (uint32_t i = 0; output && i < count; ++i) {
                    if (i) *output += '\t';
                    *output += api._mysql_fetch_value_is_null(row, i)
                                   ? std::string("NULL")
                                   : std::string(api._mysql_fetch_value_str(row, i));
                }
                if (output) *output += '\n';
            }
            api.mysql_free_result(result);
        }
        const int32_t next = api.mysql_next_result(handle);
        if (next == -1) break;
        if (next != 0) status = 1;
    }
    if (status != 0) ADD_FAILURE() << sql << ": " << platform::Utf16ToUtf8(api.mysql_error(handle));
    api.mysql_close(handle);
    return status;
#else
    return server.RunSql(sql, output, database);
#endif
}

// Skips a test of what the embedded server cannot do, saying why.
#define SKIP_ON_EMBEDDED(backEnd, why)                 \
    if ((backEnd) == ::driver_test::BackEnd::Embedded) \
    GTEST_SKIP() << "the embedded server: " << why

using Connection = std::unique_ptr<dal::TMySQLConnection>;

// A connection (of TConnection, a TMySQLConnection or a test subclass) to the test database as
// the admin account, not yet connected.
template <class TConnection = dal::TMySQLConnection>
std::unique_ptr<TConnection> NewDriverConnection(const testsupport::TestServer& server,
                                                 BackEnd backEnd = BackEnd::Direct) {
    std::unique_ptr<TConnection> c(platform::Create<TConnection>());
    c->SetProp(dal::prDirect, backEnd == BackEnd::Direct);
    c->SetProp(dal::prEmbedded, backEnd == BackEnd::Embedded);
    // The embedded server is reached without a host.
    if (backEnd == BackEnd::Embedded)
        c->SetProp(dal::prEmbParams, EmbeddedServerParams(server));
    else
        c->SetProp(dal::prServer, platform::Utf8ToUtf16(server.host));
    c->SetProp(dal::prPort, server.port);
    c->SetProp(dal::prUsername, platform::Utf8ToUtf16(server.user));
    c->SetProp(dal::prPassword, platform::Utf8ToUtf16(server.password));
    c->SetProp(dal::prDatabase, platform::Utf8ToUtf16(server.database));
    c->SetProp(dal::prConnectionTimeout, 30);
    return c;
}

inline Connection NewConnection(const testsupport::TestServer& server, BackEnd backEnd) {
    return NewDriverConnection(server, backEnd);
}

// The columns of one row of a result as the server's text ("NULL" for null).
using Row = std::vector<std::string>;

// The rows of an open result; the result stays open.
inline std::vector<Row> ReadRows(dal::TMySQLAPI& api, dal::PMYSQL_RES result) {
    std::vector<Row> rows;
    const uint32_t count = api.mysql_num_fields(result);
    while (dal::PMYSQL_ROW row = api.mysql_fetch_row(result)) {
        Row& values = rows.emplace_back();
        for (uint32_t i = 0; i < count; ++i)
            values.push_back(api._mysql_fetch_value_is_null(row, i)
                                 ? std::string("NULL")
                                 : std::string(api._mysql_fetch_value_str(row, i)));
    }
    return rows;
}

// The rows of the text's first result with columns, read over the connection's own handle;
// every result is consumed.
inline std::vector<Row> QueryRows(dal::TMySQLConnection& c, const std::string& sql) {
    dal::TMySQLAPI& api = *c.GetMySQLAPI();
    dal::PMYSQL h = c.GetMySQL();
    if (api.mysql_real_query(h, sql.data(), uint32_t(sql.size())) != 0) {
        ADD_FAILURE() << sql << ": " << platform::Utf16ToUtf8(api.mysql_error(h));
        return {};
    }
    std::vector<Row> rows;
    bool read = false;
    do {
        if (dal::PMYSQL_RES result = api.mysql_use_result(h)) {
            std::vector<Row> these = ReadRows(api, result);
            if (!read) rows = std::move(these);
            read = true;
            api.mysql_free_result(result);
        }
    } while (api.mysql_next_result(h) == 0);
    return rows;
}

// The first column of the first row; empty when there is none.
inline std::string QueryValue(dal::TMySQLConnection& c, const std::string& sql) {
    const std::vector<Row> rows = QueryRows(c, sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

}  // namespace driver_test
