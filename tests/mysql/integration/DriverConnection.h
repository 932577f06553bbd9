#pragma once

// What the server tests of the MySQL driver classes share: a TMySQLConnection to the test
// database, and the first value of a query read over its own handle.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mysql/MyClasses.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace mysql_test {

// A connection as the admin account to the test database, not yet connected.
template <class TConnection = dal::TMySQLConnection>
std::unique_ptr<TConnection> NewDriverConnection(const testsupport::TestServer& server,
                                                 bool direct = true) {
    std::unique_ptr<TConnection> c(platform::Create<TConnection>());
    c->SetProp(dal::prDirect, direct);
    c->SetProp(dal::prServer, platform::Utf8ToUtf16(server.host));
    c->SetProp(dal::prPort, server.port);
    c->SetProp(dal::prUsername, platform::Utf8ToUtf16(server.user));
    c->SetProp(dal::prPassword, platform::Utf8ToUtf16(server.password));
    c->SetProp(dal::prDatabase, platform::Utf8ToUtf16(server.database));
    c->SetProp(dal::prConnectionTimeout, 30);
    return c;
}

// The first column of the first row of the text's first result, read over the connection's
// own handle ("NULL" for null); every result is consumed. A failing text fails the test.
inline std::string QueryValue(dal::TMySQLConnection& c, const std::string& sql) {
    dal::TMySQLAPI& api = *c.GetMySQLAPI();
    dal::PMYSQL h = c.GetMySQL();
    if (api.mysql_real_query(h, sql.data(), uint32_t(sql.size())) != 0) {
        ADD_FAILURE() << sql << ": " << platform::Utf16ToUtf8(api.mysql_error(h));
        return {};
    }
    std::string value;
    bool first = true;
    do {
        if (dal::PMYSQL_RES result = api.mysql_use_result(h)) {
            while (dal::PMYSQL_ROW row = api.mysql_fetch_row(result)) {
                if (first)
                    value = api._mysql_fetch_value_is_null(row, 0)
                                ? "NULL"
                                : std::string(api._mysql_fetch_value_str(row, 0));
                first = false;
            }
            api.mysql_free_result(result);
        }
    } while (api.mysql_next_result(h) == 0);
    return value;
}

}  // namespace mysql_test
