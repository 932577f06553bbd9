#pragma once

// What the server tests of the MySQL layer share: the direct API object, a session that
// closes itself and the rows of a query read as text.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mysql/MySqlApiDirect.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace mysql_test {

inline dal::TMySQLAPIDirect& Api() {
    return dal::MySQLAPIDirect();
}

struct SessionCloser {
    void operator()(dal::TMySqlSession* s) const { Api().mysql_close(s); }
};
using Session = std::unique_ptr<dal::TMySqlSession, SessionCloser>;

inline Session NewSession() {
    return Session(static_cast<dal::TMySqlSession*>(Api().mysql_init(nullptr)));
}

// Connects as the test account; an empty `user` means the admin account.
inline Session Connect(const testsupport::TestServer& server, uint32_t flags = 0,
                       const std::string& user = {}, const std::string& password = {},
                       bool localInfile = false) {
    Session s = NewSession();
    Api().mysql_options(s.get(), dal::MYSQL_OPT_CONNECT_TIMEOUT, 10);
    Api().SetTimeout(s.get(), 30);
    if (localInfile) Api().mysql_options(s.get(), dal::MYSQL_OPT_LOCAL_INFILE, 1);
    dal::PMYSQL h =
        Api().mysql_real_connect(s.get(), server.host, user.empty() ? server.user : user,
                                 user.empty() ? server.password : password, server.database,
                                 uint32_t(server.port), u"", flags);
    EXPECT_NE(h, nullptr) << platform::Utf16ToUtf8(Api().mysql_error(s.get()));
    return h ? std::move(s) : Session();
}

// The values of a result's rows as text; a NULL is Null.
using Rows = std::vector<std::vector<std::string>>;
inline constexpr const char* Null = "\x01NULL";

// Runs a query and reads every result set through the API's value accessors.
inline std::vector<Rows> Query(dal::TMySqlSession* s, const std::string& sql,
                               uint32_t* error = nullptr) {
    std::vector<Rows> results;
    int32_t code = Api().mysql_real_query(s, sql.data(), uint32_t(sql.size()));
    if (error) *error = uint32_t(code);
    if (code != 0) {
        if (!error) ADD_FAILURE() << sql << ": " << platform::Utf16ToUtf8(Api().mysql_error(s));
        return results;
    }
    for (;;) {
        if (Api().mysql_field_count(s) > 0) {
            dal::PMYSQL_RES res = Api().mysql_use_result(s);
            EXPECT_NE(res, nullptr);
            if (!res) return results;
            uint32_t n = Api().mysql_num_fields(res);
            Rows rows;
            while (dal::PMYSQL_ROW row = Api().mysql_fetch_row(res)) {
                std::vector<std::string> values;
                for (uint32_t i = 0; i < n; ++i)
                    values.push_back(Api()._mysql_fetch_value_is_null(row, i)
                                         ? Null
                                         : Api()._mysql_fetch_value_str(row, i));
                rows.push_back(values);
            }
            EXPECT_EQ(Api().mysql_errno(s), 0u) << platform::Utf16ToUtf8(Api().mysql_error(s));
            Api().mysql_free_result(res);
            results.push_back(rows);
        } else {
            results.push_back({});
        }
        if (!Api().mysql_more_results(s)) break;
        EXPECT_EQ(Api().mysql_next_result(s), 0) << platform::Utf16ToUtf8(Api().mysql_error(s));
    }
    return results;
}

// The rows of the first result, or a marker row when there was none.
inline Rows One(dal::TMySqlSession* s, const std::string& sql) {
    auto results = Query(s, sql);
    return results.empty() ? Rows{{"<no result>"}} : results[0];
}

}  // namespace mysql_test
