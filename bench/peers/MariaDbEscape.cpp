#include "MariaDbEscape.h"

#include <mysql.h>

namespace literalbench {

namespace {

// A handle that never connects: it carries the character set the escaping reads.
MYSQL* Handle() {
    static MYSQL* handle = [] {
        MYSQL* m = mysql_init(nullptr);
        mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        return m;
    }();
    return handle;
}

}  // namespace

size_t MariaDbEscapeString(char* to, const char* from, size_t length) {
    return mysql_real_escape_string(Handle(), to, from, static_cast<unsigned long>(length));
}

}  // namespace literalbench
