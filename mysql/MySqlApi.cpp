#include "mysql/MySqlApi.h"

#include "platform/Exceptions.h"

namespace dal {

namespace {

[[noreturn]] void AbstractError() {
    throw platform::EAbstractError(u"Abstract Error");
}

}  // namespace

uint32_t TMySQLAPI::mysql_num_fields(PMYSQL_RES) {
    AbstractError();
}
uint32_t TMySQLAPI::mysql_field_count(PMYSQL) {
    AbstractError();
}
int64_t TMySQLAPI::mysql_affected_rows(PMYSQL) {
    AbstractError();
}
int64_t TMySQLAPI::mysql_insert_id(PMYSQL) {
    AbstractError();
}
uint32_t TMySQLAPI::mysql_errno(PMYSQL) {
    AbstractError();
}
String TMySQLAPI::mysql_error(PMYSQL) {
    AbstractError();
}
String TMySQLAPI::mysql_info(PMYSQL) {
    AbstractError();
}
uint32_t TMySQLAPI::mysql_thread_id(PMYSQL) {
    AbstractError();
}
PMYSQL TMySQLAPI::mysql_init(PMYSQL) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_ssl_set(PMYSQL, const String&, const String&, const String&, const String&,
                                 const String&) {
    AbstractError();
}
PMYSQL TMySQLAPI::mysql_real_connect(PMYSQL, const String&, const String&, const String&,
                                     const String&, uint32_t, const String&, uint32_t) {
    AbstractError();
}
void TMySQLAPI::mysql_close(PMYSQL) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_select_db(PMYSQL, const String&) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_real_query(PMYSQL, const char*, uint32_t) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_kill(PMYSQL, uint32_t) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_ping(PMYSQL) {
    AbstractError();
}
String TMySQLAPI::mysql_get_server_info(PMYSQL) {
    AbstractError();
}
String TMySQLAPI::mysql_get_client_info() {
    AbstractError();
}
String TMySQLAPI::mysql_get_host_info(PMYSQL) {
    AbstractError();
}
PMYSQL_RES TMySQLAPI::mysql_use_result(PMYSQL) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_options(PMYSQL, TMySqlOption, int32_t) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_options(PMYSQL, TMySqlOption, const String&) {
    AbstractError();
}
void TMySQLAPI::mysql_free_result(PMYSQL_RES) {
    AbstractError();
}
PMYSQL_ROW TMySQLAPI::mysql_fetch_row(PMYSQL_RES) {
    AbstractError();
}
uint8_t TMySQLAPI::mysql_more_results(PMYSQL) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_next_result(PMYSQL) {
    AbstractError();
}

void TMySQLAPI::CheckMySQLLib() {}

TMYSQL_FIELD TMySQLAPI::_mysql_fetch_field_direct(PMYSQL_RES, uint32_t, bool) {
    AbstractError();
}
void TMySQLAPI::_mysql_fetch_lengths(PMYSQL_RES, TLenArr&) {
    AbstractError();
}
bool TMySQLAPI::_mysql_fetch_value_is_null(PMYSQL_ROW, uint32_t) {
    AbstractError();
}
const uint8_t* TMySQLAPI::_mysql_fetch_value_ptr(PMYSQL_RES, PMYSQL_ROW, uint32_t) {
    AbstractError();
}
AnsiString TMySQLAPI::_mysql_fetch_value_str(PMYSQL_ROW, uint32_t) {
    AbstractError();
}

void TMySQLAPI::SetTimeout(PMYSQL pmysql, int32_t timeout) {
    if (FClientStructVer != cvDirect && FClientStructVer != cv410 && FClientStructVer != cv411)
        return;
    if (timeout == 0) timeout = 31536000;
    mysql_options(pmysql, MYSQL_OPT_READ_TIMEOUT, timeout);
    mysql_options(pmysql, MYSQL_OPT_WRITE_TIMEOUT, timeout);
}

}  // namespace dal
