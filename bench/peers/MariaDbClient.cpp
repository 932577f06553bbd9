#include "MariaDbClient.h"

#include <mysql.h>

namespace fetchbench {

namespace {

MYSQL* Handle(void* handle) {
    return static_cast<MYSQL*>(handle);
}

}  // namespace

MariaDbClient::MariaDbClient() : FHandle(mysql_init(nullptr)) {
    if (!FHandle) FError = "mysql_init failed";
}

MariaDbClient::~MariaDbClient() {
    if (FHandle) mysql_close(Handle(FHandle));
}

bool MariaDbClient::Fail() {
    FError = FHandle ? mysql_error(Handle(FHandle)) : "no client handle";
    return false;
}

bool MariaDbClient::Connect(const ServerAddress& address) {
    if (!FHandle) return false;
    MYSQL* m = Handle(FHandle);
    unsigned timeout = 10;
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
        const unsigned long* lengths = mysql_fetch_lengths(result);
        for (unsigned i = 0; i < fieldCount; ++i) {
            if (!row[i])
                ++totals.nulls;
            else
                Touch(reinterpret_cast<const uint8_t*>(row[i]), lengths[i], totals);
        }
        ++totals.rows;
    }
    bool failed = mysql_errno(m) != 0;
    if (failed) Fail();
    mysql_free_result(result);
    return !failed;
}

}  // namespace fetchbench
