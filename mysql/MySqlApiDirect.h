#pragma once

// The API seam over this library's own protocol implementation: a connection handle is a
// TMySqlSession, a result handle a TMySqlResultSet, a statement handle a TMySqlStmt, a row
// handle a TMySqlBinds. Protocol failures are kept in the handle and returned as codes, as
// the C client library does.
// The class is final and its per-value accessors are inline, so that a caller holding the
// direct object reads a row without a call per value.

#include <functional>
#include <mutex>

#include "mysql/MySqlApi.h"
#include "mysql/MySqlResultSet.h"
#include "mysql/MySqlSession.h"
#include "mysql/MySqlStmt.h"

namespace dal {

class TMySQLAPIDirect final : public TMySQLAPI {
public:
    TMySQLAPIDirect();
    // Runs the before-free hook first: pooled connections still close through this object.
    ~TMySQLAPIDirect() override;

    TMySQLAPIDirect* AsDirect() override { return this; }

    // Called once as the object goes, before anything of it is freed. The connection pools
    // set it to free their pooled connections, which the process-wide object outlives.
    void SetBeforeFree(std::function<void()> hook) { FBeforeFree = std::move(hook); }

    uint32_t mysql_num_fields(PMYSQL_RES pres) override;
    uint32_t mysql_field_count(PMYSQL pmysql) override;
    int64_t mysql_affected_rows(PMYSQL pmysql) override;
    int64_t mysql_insert_id(PMYSQL pmysql) override;
    uint32_t mysql_errno(PMYSQL pmysql) override;
    String mysql_error(PMYSQL pmysql) override;
    bool mysql_isservererror(PMYSQL pmysql) override;
    String mysql_info(PMYSQL pmysql) override;
    uint32_t mysql_thread_id(PMYSQL pmysql) override;
    String mysql_character_set_name(PMYSQL pmysql) override;
    PMYSQL mysql_init(PMYSQL pmysql) override;
    int32_t mysql_ssl_set(PMYSQL pmysql, const String& key, const String& cert, const String& ca,
                          const String& capath, const String& cipher) override;
    PMYSQL mysql_real_connect(PMYSQL pmysql, const AnsiString& host, const AnsiString& user,
                              const AnsiString& passwd, const AnsiString& db, uint32_t port,
                              const String& unixSocket, uint32_t clientflag) override;
    void mysql_close(PMYSQL pmysql) override;
    int32_t mysql_select_db(PMYSQL pmysql, const AnsiString& db) override;
    int32_t mysql_real_query(PMYSQL pmysql, const char* q, uint32_t length) override;
    int32_t mysql_kill(PMYSQL pmysql, uint32_t pid) override;
    int32_t mysql_ping(PMYSQL pmysql) override;
    String mysql_get_server_info(PMYSQL pmysql) override;
    String mysql_get_client_info() override;
    String mysql_get_host_info(PMYSQL pmysql) override;
    PMYSQL_RES mysql_use_result(PMYSQL pmysql) override;
    int32_t mysql_options(PMYSQL pmysql, TMySqlOption option, int32_t arg) override;
    int32_t mysql_options(PMYSQL pmysql, TMySqlOption option, const String& arg) override;
    void mysql_free_result(PMYSQL_RES pres) override;
    PMYSQL_ROW mysql_fetch_row(PMYSQL_RES pres) override;
    const int32_t* mysql_fetch_lengths(PMYSQL_RES pres) override;
    int32_t mysql_server_init(int32_t argc, char** argv, char** groups) override;
    void mysql_server_end() override;
    PMYSQL_STMT mysql_stmt_init(PMYSQL pmysql) override;
    int32_t mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* query, uint32_t length) override;
    uint32_t mysql_stmt_param_count(PMYSQL_STMT pstmt) override;
    uint32_t mysql_stmt_field_count(PMYSQL_STMT pstmt) override;
    uint8_t mysql_stmt_close(PMYSQL_STMT pstmt) override;
    uint8_t mysql_stmt_free_result(PMYSQL_STMT pstmt) override;
    uint32_t mysql_stmt_errno(PMYSQL_STMT pstmt) override;
    String mysql_stmt_error(PMYSQL_STMT pstmt) override;
    bool mysql_stmt_isservererror(PMYSQL_STMT pstmt) override;
    int32_t mysql_stmt_fetch(PMYSQL_STMT pstmt) override;
    uint8_t mysql_stmt_send_long_data(PMYSQL_STMT pstmt, uint32_t paramNumber, const void* data,
                                      uint32_t length) override;
    PMYSQL_RES mysql_stmt_result_metadata(PMYSQL_STMT pstmt) override;
    PMYSQL_RES mysql_stmt_param_metadata(PMYSQL_STMT pstmt) override;
    int64_t mysql_stmt_affected_rows(PMYSQL_STMT pstmt) override;
    int32_t mysql_stmt_next_result(PMYSQL_STMT pstmt) override;
    uint8_t mysql_more_results(PMYSQL pmysql) override;
    int32_t mysql_next_result(PMYSQL pmysql) override;

    void CheckMySQLLib() override;

    PMYSQL_ROW _mysql_read_row(PMYSQL_RES pres, int32_t index) override;
    int32_t _mysql_fetch_options(PMYSQL_RES pres, TMySqlFecthOption option, int32_t arg) override;
    bool _mysql_in_transaction(PMYSQL pmysql) override;
    bool _mysql_in_autocommit(PMYSQL pmysql) override;

    TMYSQL_FIELD _mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr,
                                           bool unicode) override;
    TMySqlFieldType _mysql_fetch_field_type(PMYSQL_RES pres, uint32_t fieldnr) override;
    void _mysql_fetch_lengths(PMYSQL_RES pres, TLenArr& lens) override;
    bool _mysql_fetch_value_is_null(PMYSQL_ROW row, uint32_t fieldnr) override;
    const uint8_t* _mysql_fetch_value_ptr(PMYSQL_RES pres, PMYSQL_ROW row,
                                          uint32_t fieldnr) override;
    void _mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, std::vector<uint8_t>& buff,
                                    int32_t off, int32_t len) override;
    void _mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, void* pBuff,
                                    int32_t len) override;
    void _mysql_fetch_value_to_str(PMYSQL_ROW row, uint32_t fieldnr, void* pBuff,
                                   int32_t len) override;
    const uint8_t* _mysql_fetch_value_arr(PMYSQL_ROW row, uint32_t fieldnr, int32_t& off,
                                          int32_t& len) override;
    AnsiString _mysql_fetch_value_str(PMYSQL_ROW row, uint32_t fieldnr) override;
    // A value's bytes and their count with one look-up: null for NULL, and for a field number
    // the row does not have.
    const uint8_t* _mysql_fetch_value_data(PMYSQL_ROW row, uint32_t fieldnr, int32_t& len);
    int32_t _mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW& row) override;
    // The session's character set is the statement's own to read.
    int32_t _mysql_stmt_execute(PMYSQL_STMT pstmt, TParamDescs* params, bool unicode,
                                bool /*sessionUtf8*/) override;
    uint8_t _mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnds) override;
    int32_t _mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnds, uint32_t column,
                                     uint32_t offset) override;
    void _mysql_stmt_fetch_lengths(PMYSQL_ROW row, TLenArr& lens) override;
    const uint8_t* _mysql_stmt_fetch_value_ptr(PMYSQL_STMT pstmt, uint32_t fieldnr) override;

    // The column definitions of a result, shared with its session while the same ones come
    // again: two results that share them are described alike.
    const TMySqlColumns& ResultColumns(PMYSQL_RES pres) const { return Result(pres)->GetColumns(); }

    // Direct-only settings, stored in the session before it connects.
    void SetIOHandler(PMYSQL pmysql, TCRIOHandler* ioHandler);
    void SetOptions(PMYSQL pmysql, const THttpOptions* httpOptions, const TSSLOptions* sslOptions);
    void SetIPVersion(PMYSQL pmysql, TIPVersion ipVersion);

private:
    static TMySqlResultSet* Result(PMYSQL_RES pres) {
        platform::Assert(pres != nullptr);
        return static_cast<TMySqlResultSet*>(pres);
    }
    static TMySqlStmt* Stmt(PMYSQL_STMT pstmt) {
        platform::Assert(pstmt != nullptr);
        return static_cast<TMySqlStmt*>(pstmt);
    }
    // Where the `len` bytes of a value to copy start; null for NULL or nothing to copy. A
    // copy longer than the value fails an assertion.
    static const uint8_t* CopySource(PMYSQL_ROW row, uint32_t fieldnr, int32_t len);
    // The bind of a value, or null for a field number the row does not have.
    static const TMySqlBind* FindBind(PMYSQL_ROW row, uint32_t fieldnr) {
        auto* binds = static_cast<TMySqlBinds*>(row);
        if (!binds || fieldnr >= binds->Items.size()) return nullptr;
        return &binds->Items[fieldnr];
    }

    std::mutex FQueryBufferCS;
    std::function<void()> FBeforeFree;
};

inline uint32_t TMySQLAPIDirect::mysql_num_fields(PMYSQL_RES pres) {
    return uint32_t(Result(pres)->GetFieldCount());
}

inline void TMySQLAPIDirect::_mysql_fetch_lengths(PMYSQL_RES pres, TLenArr& lens) {
    const std::vector<TMySqlBind>& items = Result(pres)->GetBinds()->Items;
    if (lens.size() < items.size()) lens.resize(items.size());
    int32_t* out = lens.data();
    for (const TMySqlBind& bind : items) *out++ = bind.Length;
}

// The value accessors answer a field number the row does not have with NULL.
inline bool TMySQLAPIDirect::_mysql_fetch_value_is_null(PMYSQL_ROW row, uint32_t fieldnr) {
    const TMySqlBind* bind = FindBind(row, fieldnr);
    return !bind || bind->IsNull;
}

inline const uint8_t* TMySQLAPIDirect::_mysql_fetch_value_ptr(PMYSQL_RES pres, PMYSQL_ROW row,
                                                              uint32_t fieldnr) {
    const TMySqlBind* bind = FindBind(row, fieldnr);
    TMySqlResultSet* result = Result(pres);
    if (!bind || bind->Offset == 0 || !result->HasRow()) return nullptr;
    return result->GCHandleData() + bind->Offset;
}

inline const uint8_t* TMySQLAPIDirect::_mysql_fetch_value_arr(PMYSQL_ROW row, uint32_t fieldnr,
                                                              int32_t& off, int32_t& len) {
    const TMySqlBind* bind = FindBind(row, fieldnr);
    platform::Assert(bind != nullptr);
    off = bind->Offset;
    len = bind->Length;
    return static_cast<TMySqlBinds*>(row)->Buffer;
}

inline const uint8_t* TMySQLAPIDirect::_mysql_fetch_value_data(PMYSQL_ROW row, uint32_t fieldnr,
                                                               int32_t& len) {
    const TMySqlBind* bind = FindBind(row, fieldnr);
    if (!bind || bind->IsNull) return nullptr;
    len = bind->Length;
    return static_cast<TMySqlBinds*>(row)->Buffer + bind->Offset;
}

// The one direct API object of the process, built on first use.
TMySQLAPIDirect& MySQLAPIDirect();

}  // namespace dal
