#pragma once

// What the server tests of the MySQL layer share: the direct API object and a session that
// closes itself.

#include <memory>

#include "mysql/MySqlApiDirect.h"

namespace mysql_test {

inline dal::TMySQLAPIDirect& Api() {
    return dal::MySQLAPIDirect();
}

struct SessionCloser {
    void operator()(dal::TMySqlSession* s) const { Api().mysql_close(s); }
};
using Session = std::unique_ptr<dal::TMySqlSession, SessionCloser>;

}  // namespace mysql_test
