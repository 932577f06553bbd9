#pragma once

// MariaDB's client-side string escaping as the reference of the literal benchmark; only
// MariaDbEscape.cpp sees the client library's header.

#include <cstddef>

namespace literalbench {

// Backslash-escapes `length` bytes into `to` (room for 2 * length + 1); answers the length
// written.
size_t MariaDbEscapeString(char* to, const char* from, size_t length);

}  // namespace literalbench
