/*
 * Runs SQL through MariaDB's C client as text queries, stored results, prepared statements and
 * bulk inserts, and totals or checks what comes back. One connection handle, made in the
 * constructor, serves them all, and Connect must succeed before a query can reach a server. The
 * reading methods add to the caller's FetchTotals without resetting it and pass the bytes of the
 * values they read through Touch. A call that fails answers false and leaves the reason in FError.
 * Prepare has to come before ExecutePrepared, and Store before ReadStored.
 */
#include "MariaDbClient.h"

#include <mysql.h>

#include <algorithm>
#include <string>

namespace fetchbench {

namespace {

MYSQL* Handle(void* handle) {
    return static_cast<MYSQL*>(handle);
}

}  // namespace

MariaDbClient::MariaDbClient() : FHandle(mysql_init(nullptr)) {
    if (!FHandle) FError = "mysql_init failed";
}

// The stored result and the statements are released before the connection they were made on. Each
// pointer is tested because it stays null until the method that fills it has run.
MariaDbClient::~MariaDbClient() {
    FreeStored();
    if (FStmt) mysql_stmt_close(static_cast<MYSQL_STMT*>(FStmt));
    if (FBulkStmt) mysql_stmt_close(static_cast<MYSQL_STMT*>(FBulkStmt));
    if (FHandle) mysql_close(Handle(FHandle));
}

// Answers false in every case, so that callers can write "return Fail()". The library's text is
// copied into FError because later calls on the handle overwrite it.
bool MariaDbClient::Fail() {
    FError = FHandle ? mysql_error(Handle(FHandle)) : "no client handle";
    return false;
}

bool MariaDbClient::Connect(const ServerAddress& address) {
    if (!FHandle) return false;
    MYSQL* m = Handle(FHandle);
    unsigned timeout = 10;
    // Options act only on a connection still to be opened, so they are all set before
    // mysql_real_connect. The timeout is in seconds.
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // "localhost" would silently pick the socket; the transport must be the one asked for.
    unsigned protocol = address.socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
    mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb3");
    if (!mysql_real_connect(m, address.host.c_str(), address.user.c_str(), address.password.c_str(),
                            address.database.c_str(), address.port,
                            address.socket.empty() ? nullptr : address.socket.c_str(), 0))
        return Fail();
    return true;
}

bool MariaDbClient::FetchAll(std::string_view sql, bool storeFirst, FetchTotals& totals) {
    if (!FHandle) return false;
    MYSQL* m = Handle(FHandle);
    if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return Fail();
    MYSQL_RES* result = storeFirst ? mysql_store_result(m) : mysql_use_result(m);
    if (!result) return Fail();
    unsigned fieldCount = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        // The lengths belong to the current row and are fetched anew for each one. They are needed
        // because a value may hold zero bytes, where a terminator search would stop early.
        const unsigned long* lengths = mysql_fetch_lengths(result);
        for (unsigned i = 0; i < fieldCount; ++i) {
            // A null pointer is an SQL NULL, while an empty string is a valid pointer with length
            // 0. Touch then adds no bytes but still multiplies the checksum by 31, so 5 becomes
            // 155.
            if (!row[i])
                ++totals.nulls;
            else
                Touch(reinterpret_cast<const uint8_t*>(row[i]), lengths[i], totals);
        }
        ++totals.rows;
    }
    // With mysql_use_result a null row means either the end or a lost connection, and the error
    // number tells them apart. Rows read before a failure stay in the totals.
    bool failed = mysql_errno(m) != 0;
    if (failed) Fail();
    mysql_free_result(result);
    return !failed;
}

bool MariaDbClient::Store(std::string_view sql) {
    if (!FHandle) return false;
    // Dropping the old result first means that a failed query leaves FStored null, so ReadStored
    // does nothing instead of reading the previous rows.
    FreeStored();
    MYSQL* m = Handle(FHandle);
    if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return Fail();
    FStored = mysql_store_result(m);
    return FStored != nullptr || Fail();
}

void MariaDbClient::ReadStored(uint64_t touched, FetchTotals& totals) {
    auto* result = static_cast<MYSQL_RES*>(FStored);
    if (!result) return;
    // Going back to the first row lets one stored result be read several times, with different
    // column masks if wanted.
    mysql_data_seek(result, 0);
    unsigned fieldCount = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        for (unsigned i = 0; i < fieldCount; ++i) {
            // Nulls count whatever the mask says. With touched = 5 (binary 101) the bytes of
            // columns 0 and 2 are read, and column 1 only adds to the nulls.
            if (!row[i])
                ++totals.nulls;
            else if (touched & (uint64_t(1) << i))
                Touch(reinterpret_cast<const uint8_t*>(row[i]), lengths[i], totals);
        }
        ++totals.rows;
    }
}

void MariaDbClient::FreeStored() {
    if (FStored) mysql_free_result(static_cast<MYSQL_RES*>(FStored));
    FStored = nullptr;
}

namespace {

// Room for the longest column value of the benchmark tables and for a MYSQL_TIME.
constexpr size_t kColumnRoom = 1024;

MYSQL_BIND* Binds(std::vector<uint8_t>& storage) {
    return reinterpret_cast<MYSQL_BIND*>(storage.data());
}

}  // namespace

bool MariaDbClient::Prepare(std::string_view sql) {
    if (!FHandle) return false;
    MYSQL_STMT* stmt = mysql_stmt_init(Handle(FHandle));
    if (!stmt) return Fail();
    // Kept before the statement is prepared, so that the destructor closes it even when preparing
    // fails.
    FStmt = stmt;
    // Statement errors are held by the statement, not the connection, so Fail would look in the
    // wrong place for them.
    auto failStmt = [&] {
        FError = mysql_stmt_error(stmt);
        return false;
    };
    if (mysql_stmt_prepare(stmt, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        return failStmt();
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    if (!meta) return failStmt();
    unsigned count = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    // The binds hold addresses inside FValues, FLengths and FNulls, so these get their full size
    // first and must not be resized while the statement is in use. Column i starts at i *
    // kColumnRoom: column 2 at byte 2048.
    FBinds.assign(count * sizeof(MYSQL_BIND), 0);
    FValues.assign(count * kColumnRoom, 0);
    FLengths.assign(count, 0);
    FNulls.assign(count, 0);
    MYSQL_BIND* binds = Binds(FBinds);
    for (unsigned i = 0; i < count; ++i) {
        binds[i].buffer_type = fields[i].type;
        binds[i].buffer = FValues.data() + i * kColumnRoom;
        binds[i].buffer_length = kColumnRoom;
        binds[i].length = &FLengths[i];
        binds[i].is_null = reinterpret_cast<my_bool*>(&FNulls[i]);
        binds[i].is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
    }
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(stmt, binds) != 0) return failStmt();
    return true;
}

bool MariaDbClient::ExecutePrepared(int parameter, FetchTotals& totals) {
    auto* stmt = static_cast<MYSQL_STMT*>(FStmt);
    if (!stmt) {
        FError = "no prepared statement";
        return false;
    }
    MYSQL_BIND param{};
    param.buffer_type = MYSQL_TYPE_LONG;
    param.buffer = &parameter;
    if (mysql_stmt_bind_param(stmt, &param) != 0 || mysql_stmt_execute(stmt) != 0) {
        FError = mysql_stmt_error(stmt);
        return false;
    }
    int status;
    // A truncated row is still a row. Its length entry gives the full size, so the minimum below
    // keeps Touch inside the buffer: a value of 1500 bytes counts as 1024.
    while ((status = mysql_stmt_fetch(stmt)) == 0 || status == MYSQL_DATA_TRUNCATED) {
        for (size_t i = 0; i < FNulls.size(); ++i) {
            if (FNulls[i])
                ++totals.nulls;
            else
                Touch(FValues.data() + i * kColumnRoom, std::min<size_t>(FLengths[i], kColumnRoom),
                      totals);
        }
        ++totals.rows;
    }
    bool failed = status != MYSQL_NO_DATA;
    if (failed) FError = mysql_stmt_error(stmt);
    mysql_stmt_free_result(stmt);
    return !failed;
}

bool MariaDbClient::ExecuteBulk(std::string_view sql, unsigned count, const int* ids,
                                const char* const* texts[3], const unsigned long* lengths[3]) {
    if (!FHandle) return false;
    if (!FBulkStmt) {
        MYSQL_STMT* stmt = mysql_stmt_init(Handle(FHandle));
        if (!stmt) return Fail();
        FBulkStmt = stmt;
        if (mysql_stmt_prepare(stmt, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
            FError = mysql_stmt_error(stmt);
            return false;
        }
    }
    auto* stmt = static_cast<MYSQL_STMT*>(FBulkStmt);
    // Column-wise: an array of values for the INT, arrays of pointers and lengths for texts.
    MYSQL_BIND binds[4]{};
    // Row k is made of ids[k] and of texts[i][k] with lengths[i][k] for the three texts. The casts
    // only drop const for the bind structure; the arrays are input.
    binds[0].buffer_type = MYSQL_TYPE_LONG;
    binds[0].buffer = const_cast<int*>(ids);
    for (int i = 0; i < 3; ++i) {
        binds[i + 1].buffer_type = MYSQL_TYPE_STRING;
        binds[i + 1].buffer = const_cast<char**>(texts[i]);
        binds[i + 1].length = const_cast<unsigned long*>(lengths[i]);
    }
    // Set again on each call, so batches of different sizes can share the one prepared statement.
    unsigned size = count;
    if (mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &size) != 0 ||
        mysql_stmt_bind_param(stmt, binds) != 0 || mysql_stmt_execute(stmt) != 0) {
        FError = mysql_stmt_error(stmt);
        return false;
    }
    if (mysql_stmt_affected_rows(stmt) != count) {
        FError = "inserted " + std::to_string(mysql_stmt_affected_rows(stmt)) + " rows, expected " +
                 std::to_string(count);
        return false;
    }
    return true;
}

bool MariaDbClient::Execute(std::string_view sql, uint64_t rows) {
    if (!FHandle) return false;
    MYSQL* m = Handle(FHandle);
    if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return Fail();
    // Connect passes no client flags, so an UPDATE counts the rows whose values really changed,
    // not those it matched. Writing a value that is already there counts 0.
    if (mysql_affected_rows(m) != rows) {
        FError = "changed " + std::to_string(mysql_affected_rows(m)) + " rows, expected " +
                 std::to_string(rows);
        return false;
    }
    return true;
}

size_t MariaDbClient::Escape(char* to, const char* from, size_t length) {
    return mysql_real_escape_string(Handle(FHandle), to, from, static_cast<unsigned long>(length));
}

bool MariaDbClient::QueryValue(std::string_view sql, std::string& value) {
    if (!FHandle) return false;
    MYSQL* m = Handle(FHandle);
    if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return Fail();
    MYSQL_RES* result = mysql_store_result(m);
    if (!result) return Fail();
    MYSQL_ROW row = mysql_fetch_row(result);
    const bool found = row && mysql_num_fields(result) > 0;
    // The text is copied before the result that owns it is freed. An SQL NULL comes back as the
    // word NULL, and without a row the caller's value is left alone.
    if (found) value = row[0] ? row[0] : "NULL";
    mysql_free_result(result);
    if (!found) FError = "no row";
    return found;
}

}  // namespace fetchbench
