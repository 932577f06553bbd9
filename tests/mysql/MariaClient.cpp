/*
 * Makes one login attempt over TCP to the local host with MariaDB's client library and returns its
 * outcome.
 */
#include "MariaClient.h"

#include <mysql.h>

namespace mariaclient {

Result Login(int port, const std::string& user, const std::string& password,
             const std::string& database) {
    MYSQL* m = mysql_init(nullptr);
    unsigned timeout = 5;
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &timeout);
    Result out;
    out.ok = mysql_real_connect(m, "127.0.0.1", user.c_str(), password.c_str(), database.c_str(),
                                unsigned(port), nullptr, 0) != nullptr;
    // The error code and text belong to the handle, so they are copied before mysql_close frees
    // it.
    if (!out.ok) {
        out.code = int(mysql_errno(m));
        out.text = mysql_error(m);
    }
    mysql_close(m);
    return out;
}

}  // namespace mariaclient
