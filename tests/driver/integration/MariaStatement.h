#pragma once

// Prepares and executes one statement with MariaDB's own client library. Kept in a unit of
// its own: the library's header defines macros that clash with our names.

#include <optional>
#include <string>
#include <vector>

namespace mariastatement {

// A parameter value: Null, a 64-bit integer or a text (sent as UTF-8).
struct Value {
    enum Kind { Null, Integer, Text } kind = Null;
    long long integer = 0;
    std::string text;
};

using Row = std::vector<std::optional<std::string>>;  // nullopt for SQL NULL

struct Outcome {
    bool ok = false;
    std::string error;                 // the client's message when not ok
    unsigned long parameterCount = 0;  // the placeholders the server counted
    std::vector<Row> rows;             // every column as text
};

struct Server {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string database;
};

// Connects, prepares sql, binds one value per placeholder in order, executes and fetches
// every row. Fails (ok false) when the number of values differs from the placeholders.
Outcome Execute(const Server& server, const std::string& sql, const std::vector<Value>& values);

}  // namespace mariastatement
