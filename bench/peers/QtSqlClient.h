#pragma once

// Qt 6 SQL with its MySQL driver (QMYSQL) as a peer of the components benchmark. Only
// QtSqlClient.cpp sees Qt's headers; this interface carries none of its types.

#include <memory>
#include <string>
#include <string_view>

#include "FetchTotals.h"
#include "MariaDbClient.h"

namespace fetchbench {

class QtSqlClient {
public:
    QtSqlClient();
    QtSqlClient(const QtSqlClient&) = delete;
    QtSqlClient& operator=(const QtSqlClient&) = delete;
    ~QtSqlClient();

    // Opens a QMYSQL connection over TCP with a utf8 session.
    bool Connect(const ServerAddress& address);
    // Runs the text query with QSqlQuery::exec and reads every value of every row as a
    // QVariant: strings as text, the rest as numbers.
    bool Exec(std::string_view sql, FetchTotals& totals);
    const std::string& Error() const { return FError; }

private:
    struct State;
    std::unique_ptr<State> FState;
    std::string FError;
};

}  // namespace fetchbench
