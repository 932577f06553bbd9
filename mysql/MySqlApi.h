#pragma once

// The seam between the MySQL driver classes and a protocol back end: operations shaped like
// the MySQL C client API on opaque handles. A back end overrides what it provides; the rest
// raises "Abstract Error".

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mysql/MyCall.h"
#include "mysql/MySqlBind.h"

namespace dal {

using PMYSQL = void*;       // a connection handle
using PMYSQL_RES = void*;   // a result handle
using PMYSQL_ROW = void*;   // a row handle
using PMYSQL_STMT = void*;  // a statement handle

class TParamDescs;
class TMySQLAPIDirect;

enum TMySqlFecthOption { foKeepRowCount };

// The client library's own records, as the installed 64-bit libraries lay them out (the
// client and the embedded one agree). Its header cannot sit beside ours: its macros take our
// names.
using TMyBool = char;

// enum_mysql_timestamp_type: what a MYSQL_TIME holds.
inline constexpr int32_t MYSQL_TIMESTAMP_NONE = -2;
inline constexpr int32_t MYSQL_TIMESTAMP_ERROR = -1;
inline constexpr int32_t MYSQL_TIMESTAMP_DATE = 0;
inline constexpr int32_t MYSQL_TIMESTAMP_DATETIME = 1;
inline constexpr int32_t MYSQL_TIMESTAMP_TIME = 2;

struct MYSQL_TIME {
    uint32_t year, month, day, hour, minute, second;
    unsigned long second_part;  // microseconds
    TMyBool neg;
    int32_t time_type;
};
static_assert(sizeof(MYSQL_TIME) == 40);

struct MYSQL_BIND {
    unsigned long* length;
    TMyBool* is_null;
    void* buffer;
    TMyBool* error;
    unsigned char* row_ptr;
    void* store_param_func;
    void* fetch_result;
    void* skip_result;
    unsigned long buffer_length;
    unsigned long offset;
    unsigned long length_value;
    uint32_t flags;
    uint32_t pack_length;
    int32_t buffer_type;  // a TMySqlFieldType
    TMyBool error_value;
    TMyBool is_unsigned;
    TMyBool long_data_used;
    TMyBool is_null_value;
    void* extension;
};
static_assert(sizeof(MYSQL_BIND) == 112);
using TMYSQL_BINDS = std::vector<MYSQL_BIND>;

struct MYSQL_FIELD {
    char* name;
    char* org_name;
    char* table;
    char* org_table;
    char* db;
    char* catalog;
    char* def;
    unsigned long length;
    unsigned long max_length;
    uint32_t name_length;
    uint32_t org_name_length;
    uint32_t table_length;
    uint32_t org_table_length;
    uint32_t db_length;
    uint32_t catalog_length;
    uint32_t def_length;
    uint32_t flags;
    uint32_t decimals;
    uint32_t charsetnr;
    int32_t type;  // a TMySqlFieldType
    void* extension;
};
static_assert(sizeof(MYSQL_FIELD) == 128);

// The client library's time record of a date, time or date-time parameter: a date fills the
// date, a time the hour to the fraction (kind time), a date-time both.
MYSQL_TIME DateTimeToMySqlTime(double value, uint16_t dataType);

// The wire type a prepared-statement parameter of an internal data type is sent as; any
// other type fails an assertion.
TMySqlFieldType MySqlTypeOfDataType(uint16_t dataType);

class TMySQLAPI {
public:
    TMySQLAPI() = default;
    TMySQLAPI(const TMySQLAPI&) = delete;
    TMySQLAPI& operator=(const TMySQLAPI&) = delete;
    virtual ~TMySQLAPI() = default;

    // The protocol's own back end, or null for a library back end; cheaper than a cast on
    // the paths every statement takes.
    virtual TMySQLAPIDirect* AsDirect() { return nullptr; }

    virtual uint32_t mysql_num_fields(PMYSQL_RES pres);
    virtual void* mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr);
    virtual uint32_t mysql_field_count(PMYSQL pmysql);
    virtual int64_t mysql_affected_rows(PMYSQL pmysql);
    virtual int64_t mysql_insert_id(PMYSQL pmysql);
    virtual uint32_t mysql_errno(PMYSQL pmysql);
    virtual String mysql_error(PMYSQL pmysql);
    virtual bool mysql_isservererror(PMYSQL pmysql) = 0;
    virtual String mysql_info(PMYSQL pmysql);
    virtual uint32_t mysql_thread_id(PMYSQL pmysql);
    virtual String mysql_character_set_name(PMYSQL pmysql);
    virtual PMYSQL mysql_init(PMYSQL pmysql);
    virtual int32_t mysql_ssl_set(PMYSQL pmysql, const String& key, const String& cert,
                                  const String& ca, const String& capath, const String& cipher);
    // User name, password and database are the bytes the server gets, as the caller encoded
    // them (UTF-8 on a UTF-8 session, else the ANSI code page); the host is in the code page.
    virtual PMYSQL mysql_real_connect(PMYSQL pmysql, const AnsiString& host, const AnsiString& user,
                                      const AnsiString& passwd, const AnsiString& db, uint32_t port,
                                      const String& unixSocket, uint32_t clientflag);
    virtual void mysql_close(PMYSQL pmysql);
    virtual int32_t mysql_select_db(PMYSQL pmysql, const AnsiString& db);
    virtual int32_t mysql_real_query(PMYSQL pmysql, const char* q, uint32_t length);
    virtual int32_t mysql_kill(PMYSQL pmysql, uint32_t pid);
    virtual int32_t mysql_ping(PMYSQL pmysql);
    virtual String mysql_get_server_info(PMYSQL pmysql);
    virtual String mysql_get_client_info();
    virtual String mysql_get_host_info(PMYSQL pmysql);
    virtual PMYSQL_RES mysql_use_result(PMYSQL pmysql);
    virtual int32_t mysql_options(PMYSQL pmysql, TMySqlOption option, int32_t arg);
    virtual int32_t mysql_options(PMYSQL pmysql, TMySqlOption option, const String& arg);
    virtual void mysql_free_result(PMYSQL_RES pres);
    virtual PMYSQL_ROW mysql_fetch_row(PMYSQL_RES pres);
    virtual const int32_t* mysql_fetch_lengths(PMYSQL_RES pres);
    virtual int32_t mysql_server_init(int32_t argc, char** argv, char** groups);
    virtual void mysql_server_end();
    virtual PMYSQL_STMT mysql_stmt_init(PMYSQL pmysql);
    virtual int32_t mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* query, uint32_t length);
    virtual int32_t mysql_stmt_execute(PMYSQL_STMT pstmt);
    virtual uint32_t mysql_stmt_param_count(PMYSQL_STMT pstmt);
    // bnd: the client library's bind records.
    virtual uint8_t mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnd);
    virtual uint8_t mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnd);
    virtual uint32_t mysql_stmt_field_count(PMYSQL_STMT pstmt);
    virtual uint8_t mysql_stmt_close(PMYSQL_STMT pstmt);
    virtual uint8_t mysql_stmt_free_result(PMYSQL_STMT pstmt);
    virtual uint32_t mysql_stmt_errno(PMYSQL_STMT pstmt);
    virtual String mysql_stmt_error(PMYSQL_STMT pstmt);
    virtual bool mysql_stmt_isservererror(PMYSQL_STMT pstmt) = 0;
    virtual int32_t mysql_stmt_fetch(PMYSQL_STMT pstmt);
    virtual int32_t mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnd, uint32_t column,
                                            uint32_t offset);
    virtual uint8_t mysql_stmt_send_long_data(PMYSQL_STMT pstmt, uint32_t paramNumber,
                                              const void* data, uint32_t length);
    virtual PMYSQL_RES mysql_stmt_result_metadata(PMYSQL_STMT pstmt);
    virtual PMYSQL_RES mysql_stmt_param_metadata(PMYSQL_STMT pstmt);
    virtual int64_t mysql_stmt_affected_rows(PMYSQL_STMT pstmt);
    // The statement's next result (a procedure call gives several): 0 when one was read,
    // -1 when none is left, else an error code.
    virtual int32_t mysql_stmt_next_result(PMYSQL_STMT pstmt);
    virtual uint8_t mysql_more_results(PMYSQL pmysql);
    virtual int32_t mysql_next_result(PMYSQL pmysql);

    virtual bool LoadedMySQLLib();
    virtual void LoadMySQLLib();
    virtual void FreeMySQLLib();
    virtual void CheckMySQLLib();
    // The library's version text; a library not loaded yet is loaded for the question and
    // freed again, and no connection is counted or server started for it.
    virtual String ReadClientVersion();

    virtual PMYSQL_ROW _mysql_read_row(PMYSQL_RES pres, int32_t index);
    virtual int32_t _mysql_fetch_options(PMYSQL_RES pres, TMySqlFecthOption option, int32_t arg);
    // Whether the server's last answer said a transaction was open; false where the back end
    // does not keep the server's status.
    virtual bool _mysql_in_transaction(PMYSQL) { return false; }
    // Whether the server's last answer said it commits each statement by itself; true where
    // the back end does not keep the server's status.
    virtual bool _mysql_in_autocommit(PMYSQL) { return true; }

    virtual TMYSQL_FIELD _mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr, bool unicode);
    // The MyType of _mysql_fetch_field_direct without building the rest of the description.
    virtual TMySqlFieldType _mysql_fetch_field_type(PMYSQL_RES pres, uint32_t fieldnr);
    virtual void _mysql_fetch_lengths(PMYSQL_RES pres, TLenArr& lens);
    virtual bool _mysql_fetch_value_is_null(PMYSQL_ROW row, uint32_t fieldnr);
    virtual const uint8_t* _mysql_fetch_value_ptr(PMYSQL_RES pres, PMYSQL_ROW row,
                                                  uint32_t fieldnr);
    // Copy `len` bytes of a value.
    virtual void _mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr,
                                            std::vector<uint8_t>& buff, int32_t off, int32_t len);
    virtual void _mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, void* pBuff,
                                            int32_t len);
    // Also writes a 0 byte after the value: pBuff holds len + 1 bytes.
    virtual void _mysql_fetch_value_to_str(PMYSQL_ROW row, uint32_t fieldnr, void* pBuff,
                                           int32_t len);
    // The bytes holding the value, with its offset and length in them.
    virtual const uint8_t* _mysql_fetch_value_arr(PMYSQL_ROW row, uint32_t fieldnr, int32_t& off,
                                                  int32_t& len);
    virtual AnsiString _mysql_fetch_value_str(PMYSQL_ROW row, uint32_t fieldnr);
    virtual int32_t _mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW& row);
    // sessionUtf8: the session speaks UTF-8, where 8-bit mode sends UTF-16 text as UTF-8.
    virtual int32_t _mysql_stmt_execute(PMYSQL_STMT pstmt, TParamDescs* params, bool unicode,
                                        bool sessionUtf8);
    virtual uint8_t _mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnds);
    virtual uint8_t _mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnds);
    virtual int32_t _mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnds, uint32_t column,
                                             uint32_t offset);
    virtual void _mysql_stmt_fetch_lengths(PMYSQL_ROW row, TLenArr& lens);
    virtual const uint8_t* _mysql_stmt_fetch_value_ptr(PMYSQL_STMT pstmt, uint32_t fieldnr);

    // Read and write timeout of a connection; 0 means one year.
    void SetTimeout(PMYSQL pmysql, int32_t timeout);

    const String& GetClientVer() const { return FClientVer; }
    TClientStructVer GetClientStructVer() const { return FClientStructVer; }

protected:
    String FClientVer;
    TClientStructVer FClientStructVer = cvDirect;
};

// The process-wide name of the library file to load instead of the back end's own; empty by
// default, set only by tests.
const String& GetMySQLLibraryName();
void SetMySQLLibraryName(const String& name);

struct TClientResult;

// Raised in place of a library function the loaded library does not export.
using TNotLinkedProc = void (*)(const String& libraryName);

// The direct back end behind api, or null for none or another back end.
inline TMySQLAPIDirect* DirectOf(TMySQLAPI* api) {
    return api ? api->AsDirect() : nullptr;
}

// The API seam over MariaDB's client library, opened at run time (dlopen, never linked) and
// bound by entry-point name. Result handles are our own wrappers of the library's, so that a
// row carries its values' lengths.
class TMySQLAPIClient : public TMySQLAPI {
public:
    TMySQLAPIClient();
    ~TMySQLAPIClient() override;

    uint32_t mysql_num_fields(PMYSQL_RES pres) override;
    void* mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr) override;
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
    int32_t mysql_stmt_execute(PMYSQL_STMT pstmt) override;
    uint32_t mysql_stmt_param_count(PMYSQL_STMT pstmt) override;
    uint8_t mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnd) override;
    uint8_t mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnd) override;
    uint32_t mysql_stmt_field_count(PMYSQL_STMT pstmt) override;
    uint8_t mysql_stmt_close(PMYSQL_STMT pstmt) override;
    uint8_t mysql_stmt_free_result(PMYSQL_STMT pstmt) override;
    uint32_t mysql_stmt_errno(PMYSQL_STMT pstmt) override;
    String mysql_stmt_error(PMYSQL_STMT pstmt) override;
    bool mysql_stmt_isservererror(PMYSQL_STMT pstmt) override;
    int32_t mysql_stmt_fetch(PMYSQL_STMT pstmt) override;
    int32_t mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnd, uint32_t column,
                                    uint32_t offset) override;
    uint8_t mysql_stmt_send_long_data(PMYSQL_STMT pstmt, uint32_t paramNumber, const void* data,
                                      uint32_t length) override;
    PMYSQL_RES mysql_stmt_result_metadata(PMYSQL_STMT pstmt) override;
    PMYSQL_RES mysql_stmt_param_metadata(PMYSQL_STMT pstmt) override;
    int64_t mysql_stmt_affected_rows(PMYSQL_STMT pstmt) override;
    int32_t mysql_stmt_next_result(PMYSQL_STMT pstmt) override;
    uint8_t mysql_more_results(PMYSQL pmysql) override;
    int32_t mysql_next_result(PMYSQL pmysql) override;
    // Not exported by MariaDB's libraries: raises the not-linked text when called.
    int32_t mysql_stmt_prepare_result(PMYSQL_STMT pstmt);
    int32_t mysql_stmt_store_result(PMYSQL_STMT pstmt);

    bool LoadedMySQLLib() override;
    void LoadMySQLLib() override;
    void FreeMySQLLib() override;
    // Loads the library ("couldn't be loaded" with the loader's message when it cannot), then
    // reads its generation from its version.
    void CheckMySQLLib() override;
    String ReadClientVersion() override;

    TMYSQL_FIELD _mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr,
                                           bool unicode) override;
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
    int32_t _mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW& row) override;
    int32_t _mysql_stmt_execute(PMYSQL_STMT pstmt, TParamDescs* params, bool unicode,
                                bool sessionUtf8) override;

    // The library file: the process-wide library name when set, else the back end's own.
    virtual String GetClientLibraryName();
    virtual TNotLinkedProc GetNotLinkedProc();

    // Generation of a library by its version text and whether it exports mariadb_get_infov;
    // "Invalid client version" for a version no generation fits.
    static TClientStructVer ClientStructVerOf(const String& version, bool isMariaDBLibrary);

protected:
    // The library's handle (dlopen), null when not loaded.
    void* hMySQLLib = nullptr;
    // The loader's message when the library could not be opened.
    String FLastError;
    // Whether the loaded library exports mariadb_get_infov (MariaDB's own libraries).
    bool FIsMariaDBLibrary = false;
    // Whether unloading first ends the library (mysql_server_end frees what its first use
    // set up). An embedded server must never be ended by an unload: it cannot start again.
    bool FEndLibraryOnFree = true;
    // Ends the library when FEndLibraryOnFree, closes it and forgets its entry points.
    void UnloadLibrary();

private:
    struct TEntryPoints;
    // Keeps a statement's metadata result (freeing the one it replaces) until it closes.
    PMYSQL_RES KeepStatementResult(PMYSQL_STMT pstmt, bool params, void* res);
    void ForgetStatementResults(PMYSQL_STMT pstmt);
    [[noreturn]] void RaiseNotLinked();
    // "couldn't be loaded" with the loader's message.
    [[noreturn]] void RaiseNotLoaded();
    template <class Fn>
    Fn Entry(Fn fn);

    std::unique_ptr<TEntryPoints> FEntries;
    std::mutex FLoadCS;
    std::mutex FStatementResultsCS;
    std::unordered_map<PMYSQL_STMT,
                       std::pair<std::unique_ptr<TClientResult>, std::unique_ptr<TClientResult>>>
        FStatementResults;
};

// The one client-library API object of the process, built on first use.
TMySQLAPIClient& MySQLAPIClient();

}  // namespace dal
