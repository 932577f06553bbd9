#pragma once

// What the server tests of the MySQL layer share: the direct API object and a session that
// closes itself.

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace mysql_test
