/*
 * Supplies the default behaviour of the MySQL client interface and the mapping from internal data
 * types to MySQL wire types. Nearly all the calls raise EAbstractError here, so a back end has to
 * bring its own body for each one it uses. The exceptions are the library loading steps, which do
 * nothing, and a few helpers built on other calls: the field type is read out of the field
 * description, the statement bind helpers forward to the plain calls, and SetTimeout goes through
 * mysql_options. FClientStructVer and FClientVer are state that these defaults only read, so they
 * must be set before SetTimeout and ReadClientVersion can give a useful result.
 */
#include "mysql/MySqlApi.h"

#include "foundation/MemData.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

// Being noreturn, it lets the value-returning methods below end without a return statement; if it
// ever came back, they would run off their end.
[[noreturn]] void AbstractError() {
    throw platform::EAbstractError(u"Abstract Error");
}

}  // namespace

// Picks the wire type by value range as well as by kind. MySQL integer types are signed unless
// flagged, so the smaller unsigned types move up one size: a dtUInt8 of 255 does not fit a signed
// TINY, which ends at 127, and goes as SHORT. In the same way dtUInt16 goes as LONG and dtUInt32
// as LONGLONG. dtUInt64 has no wider integer to move to and shares LONGLONG with dtInt64.
TMySqlFieldType MySqlTypeOfDataType(uint16_t dataType) {
    switch (dataType) {
        // An unknown type is accepted and treated as a string instead of reaching the assertion.
        // The BCD types belong here too, not with the floating point types below, where a decimal
        // could lose digits.
        case dtUnknown:
        case dtAStr:
        case dtExtAStr:
        case dtWStr:
        case dtExtWStr:
        case dtBCD:
        case dtFMTBCD:
        case dtBytes:
        case dtVarBytes:
        case dtExtVarBytes:
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
            return FIELD_TYPE_VAR_STRING;
        case dtInt8:
        case dtBool:
            return FIELD_TYPE_TINY;
        case dtInt16:
        case dtUInt8:
            return FIELD_TYPE_SHORT;
        case dtInt32:
        case dtUInt16:
            return FIELD_TYPE_LONG;
        case dtInt64:
        case dtUInt32:
        case dtUInt64:
            return FIELD_TYPE_LONGLONG;
        // Single precision is widened to DOUBLE, so this mapping never yields FIELD_TYPE_FLOAT.
        case dtSingle:
        case dtFloat:
        case dtCurrency:
            return FIELD_TYPE_DOUBLE;
        case dtDate:
            return FIELD_TYPE_DATE;
        case dtTime:
            return FIELD_TYPE_TIME;
        case dtDateTime:
            return FIELD_TYPE_DATETIME;
        // A new internal type must be given a case above, or it ends here. The id is shown in
        // hexadecimal and decimal, so 300 would read "$12C (300)". No return follows, so the
        // function relies on AssertionFailed not coming back.
        default:
            platform::AssertionFailed(platform::Format(u"Invalid internal field type $%X (%d)",
                                                       {int(dataType), int(dataType)}));
    }
}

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
PMYSQL TMySQLAPI::mysql_real_connect(PMYSQL, const AnsiString&, const AnsiString&,
                                     const AnsiString&, const AnsiString&, uint32_t, const String&,
                                     uint32_t) {
    AbstractError();
}
void TMySQLAPI::mysql_close(PMYSQL) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_select_db(PMYSQL, const AnsiString&) {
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
// SetTimeout ends in this overload, so a back end whose FClientStructVer passes the test there
// must supply it.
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

String TMySQLAPI::mysql_character_set_name(PMYSQL) {
    AbstractError();
}
void* TMySQLAPI::mysql_fetch_field_direct(PMYSQL_RES, uint32_t) {
    AbstractError();
}
const int32_t* TMySQLAPI::mysql_fetch_lengths(PMYSQL_RES) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_server_init(int32_t, char**, char**) {
    AbstractError();
}
void TMySQLAPI::mysql_server_end() {
    AbstractError();
}
PMYSQL_STMT TMySQLAPI::mysql_stmt_init(PMYSQL) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_stmt_prepare(PMYSQL_STMT, const char*, uint32_t) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_stmt_execute(PMYSQL_STMT) {
    AbstractError();
}
uint32_t TMySQLAPI::mysql_stmt_param_count(PMYSQL_STMT) {
    AbstractError();
}
// Also reached through _mysql_stmt_bind_param, which adds nothing of its own; a back end must
// supply at least one of the two before it binds parameters.
uint8_t TMySQLAPI::mysql_stmt_bind_param(PMYSQL_STMT, void*) {
    AbstractError();
}
uint8_t TMySQLAPI::mysql_stmt_bind_result(PMYSQL_STMT, void*) {
    AbstractError();
}
uint32_t TMySQLAPI::mysql_stmt_field_count(PMYSQL_STMT) {
    AbstractError();
}
uint8_t TMySQLAPI::mysql_stmt_close(PMYSQL_STMT) {
    AbstractError();
}
uint8_t TMySQLAPI::mysql_stmt_free_result(PMYSQL_STMT) {
    AbstractError();
}
uint32_t TMySQLAPI::mysql_stmt_errno(PMYSQL_STMT) {
    AbstractError();
}
String TMySQLAPI::mysql_stmt_error(PMYSQL_STMT) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_stmt_fetch(PMYSQL_STMT) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_stmt_fetch_column(PMYSQL_STMT, void*, uint32_t, uint32_t) {
    AbstractError();
}
uint8_t TMySQLAPI::mysql_stmt_send_long_data(PMYSQL_STMT, uint32_t, const void*, uint32_t) {
    AbstractError();
}
PMYSQL_RES TMySQLAPI::mysql_stmt_result_metadata(PMYSQL_STMT) {
    AbstractError();
}
PMYSQL_RES TMySQLAPI::mysql_stmt_param_metadata(PMYSQL_STMT) {
    AbstractError();
}
int64_t TMySQLAPI::mysql_stmt_affected_rows(PMYSQL_STMT) {
    AbstractError();
}
int32_t TMySQLAPI::mysql_stmt_next_result(PMYSQL_STMT) {
    AbstractError();
}

// Together with the three empty methods below, this default suits a back end that has no library
// to load: it always counts as loaded, and checking it cannot fail.
bool TMySQLAPI::LoadedMySQLLib() {
    return true;
}
void TMySQLAPI::LoadMySQLLib() {}
void TMySQLAPI::FreeMySQLLib() {}
void TMySQLAPI::CheckMySQLLib() {}

// The check comes before the read so that a back end which loads its library there can fill
// FClientVer in time. With the empty default check, the field is returned as it stands.
String TMySQLAPI::ReadClientVersion() {
    CheckMySQLLib();
    return FClientVer;
}

// Unlike its neighbours this fails an assertion instead of raising EAbstractError, so a handler
// for that exception alone does not cover it.
PMYSQL_ROW TMySQLAPI::_mysql_read_row(PMYSQL_RES, int32_t) {
    platform::AssertionFailed();
}
// Ignores the option and returns 0, so setting a fetch option raises nothing on a back end that
// has none.
int32_t TMySQLAPI::_mysql_fetch_options(PMYSQL_RES, TMySqlFecthOption, int32_t) {
    return 0;
}

TMYSQL_FIELD TMySQLAPI::_mysql_fetch_field_direct(PMYSQL_RES, uint32_t, bool) {
    AbstractError();
}
// Fetches the whole field description to read one member, so it works as soon as a back end
// supplies _mysql_fetch_field_direct, and raises as that call does until then.
TMySqlFieldType TMySQLAPI::_mysql_fetch_field_type(PMYSQL_RES pres, uint32_t fieldnr) {
    return _mysql_fetch_field_direct(pres, fieldnr, false).MyType;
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
void TMySQLAPI::_mysql_fetch_value_to_buff(PMYSQL_ROW, uint32_t, std::vector<uint8_t>&, int32_t,
                                           int32_t) {
    AbstractError();
}
void TMySQLAPI::_mysql_fetch_value_to_buff(PMYSQL_ROW, uint32_t, void*, int32_t) {
    AbstractError();
}
void TMySQLAPI::_mysql_fetch_value_to_str(PMYSQL_ROW, uint32_t, void*, int32_t) {
    AbstractError();
}
const uint8_t* TMySQLAPI::_mysql_fetch_value_arr(PMYSQL_ROW, uint32_t, int32_t&, int32_t&) {
    AbstractError();
}
AnsiString TMySQLAPI::_mysql_fetch_value_str(PMYSQL_ROW, uint32_t) {
    AbstractError();
}
int32_t TMySQLAPI::_mysql_stmt_fetch(PMYSQL_STMT, PMYSQL_ROW&) {
    AbstractError();
}
int32_t TMySQLAPI::_mysql_stmt_execute(PMYSQL_STMT, TParamDescs*, bool, bool) {
    AbstractError();
}
// Converting the records is the client library's; the call itself is the back end's.
uint8_t TMySQLAPI::_mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnds) {
    return mysql_stmt_bind_param(pstmt, bnds);
}
// Like the other two forwards, this hands bnds on unread, so the records must already have the
// layout that the receiving call expects.
uint8_t TMySQLAPI::_mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnds) {
    return mysql_stmt_bind_result(pstmt, bnds);
}
int32_t TMySQLAPI::_mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnds, uint32_t column,
                                            uint32_t offset) {
    return mysql_stmt_fetch_column(pstmt, bnds, column, offset);
}
void TMySQLAPI::_mysql_stmt_fetch_lengths(PMYSQL_ROW, TLenArr&) {
    AbstractError();
}
const uint8_t* TMySQLAPI::_mysql_stmt_fetch_value_ptr(PMYSQL_STMT, uint32_t) {
    AbstractError();
}

// For any other client structure version the call returns silently and leaves the timeouts as they
// were.
void TMySQLAPI::SetTimeout(PMYSQL pmysql, int32_t timeout) {
    if (FClientStructVer != cvDirect && FClientStructVer != cv410 && FClientStructVer != cv411)
        return;
    // Zero means practically no limit: it becomes 365 * 24 * 60 * 60 seconds, one year. Other
    // values pass unchanged, so 30 sets both the read and the write timeout to 30 seconds.
    if (timeout == 0) timeout = 31536000;
    mysql_options(pmysql, MYSQL_OPT_READ_TIMEOUT, timeout);
    mysql_options(pmysql, MYSQL_OPT_WRITE_TIMEOUT, timeout);
}

}  // namespace dal
