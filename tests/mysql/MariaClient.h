#pragma once

// Logs in with MariaDB's own client library. Kept in a unit of its own: its header defines
// macros that clash with our names.

#include <string>

namespace mariaclient {

struct Result {
    bool ok = false;
    int code = 0;
    std::string text;
};

Result Login(int port, const std::string& user, const std::string& password,
             const std::string& database);

}  // namespace mariaclient
