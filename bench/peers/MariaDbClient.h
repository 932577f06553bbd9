#pragma once

// MariaDB's client library as the reference reader of the row-fetch benchmark. Its header
// defines CLIENT_* and other macros that clash with this library's names, so it is seen only
// by MariaDbClient.cpp and this interface carries none of its types.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FetchTotals.h"

namespace fetchbench {

struct ServerAddress {
    std::string host;
    unsigned port = 0;
    std::string socket;  // used instead of host and port when set
    std::string user;
    std::string password;
    std::string database;
};

class MariaDbClient {
public:
    MariaDbClient();
    MariaDbClient(const MariaDbClient&) = delete;
    MariaDbClient& operator=(const MariaDbClient&) = delete;
    ~MariaDbClient();

    bool Connect(const ServerAddress& address);
    // Runs the query and reads every row: all of them into client memory first
    // (mysql_store_result) or one at a time from the connection (mysql_use_result).
    bool FetchAll(std::string_view sql, bool storeFirst, FetchTotals& totals);
    // The same in three steps, so that the store can be timed apart from the reading:
    // Store runs the query into client memory (mysql_store_result) and keeps the result,
    // ReadStored visits the values of the columns marked in `touched` (a bit per column;
    // the others count their Nulls only), FreeStored frees the result.
    bool Store(std::string_view sql);
    void ReadStored(uint64_t touched, FetchTotals& totals);
    void FreeStored();
    // Prepares a statement with one integer parameter; ExecutePrepared runs it with a value
    // and reads every row into buffers bound to the columns' own types (mysql_stmt_fetch).
    bool Prepare(std::string_view sql);
    bool ExecutePrepared(int parameter, FetchTotals& totals);
    // Inserts `count` rows at once through a prepared statement of four markers (an INT and
    // three texts) bound as column arrays (STMT_ATTR_ARRAY_SIZE); the statement is prepared
    // on the first call and kept. False unless `count` rows were inserted.
    bool ExecuteBulk(std::string_view sql, unsigned count, const int* ids,
                     const char* const* texts[3], const unsigned long* lengths[3]);
    // Runs a statement that returns no rows; false unless it changed exactly `rows` rows.
    bool Execute(std::string_view sql, uint64_t rows = 1);
    // Escapes `length` bytes into `to` (room for 2 * length + 1) for the connection's
    // character set; answers the length written.
    size_t Escape(char* to, const char* from, size_t length);
    // The first column of the first row as text; false on an error or without a row.
    bool QueryValue(std::string_view sql, std::string& value);
    const std::string& Error() const { return FError; }

private:
    bool Fail();

    void* FHandle = nullptr;
    void* FStmt = nullptr;
    void* FBulkStmt = nullptr;
    void* FStored = nullptr;       // the result Store keeps
    std::vector<uint8_t> FBinds;   // the result's bind structures, column after column
    std::vector<uint8_t> FValues;  // the column buffers
    std::vector<unsigned long> FLengths;
    std::vector<char> FNulls;
    std::string FError;
};

}  // namespace fetchbench
