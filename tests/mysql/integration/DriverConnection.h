#pragma once

// What the server tests of the MySQL driver classes share: the back ends a driver connection
// is built on, a connection to the test database, and rows read over the connection's own
// handle through the API seam (no record set needed).

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mysql/MyClasses.h"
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

// The back ends of this binary's driver suites.
inline auto NetworkBackEnds() {
    return testing::Values(BackEnd::Direct, BackEnd::Client);
}

using Connection = std::unique_ptr<dal::TMySQLConnection>;

// A connection (of TConnection, a TMySQLConnection or a test subclass) to the test database as
// the admin account, not yet connected.
template <class TConnection = dal::TMySQLConnection>
std::unique_ptr<TConnection> NewDriverConnection(const testsupport::TestServer& server,
                                                 BackEnd backEnd = BackEnd::Direct) {
    std::unique_ptr<TConnection> c(platform::Create<TConnection>());
    c->SetProp(dal::prDirect, backEnd == BackEnd::Direct);
    c->SetProp(dal::prEmbedded, backEnd == BackEnd::Embedded);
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
