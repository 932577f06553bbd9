#pragma once

// The seam between the MySQL driver classes and a protocol back end: operations shaped like
// the MySQL C client API on opaque handles. A back end overrides what it provides; the rest
// raises "Abstract Error".

#include <cstdint>

#include "mysql/MyCall.h"
#include "mysql/MySqlBind.h"

namespace dal {

using PMYSQL = void*;      // a connection handle
using PMYSQL_RES = void*;  // a result handle
using PMYSQL_ROW = void*;  // a row handle

class TMySQLAPI {
public:
    TMySQLAPI() = default;
    TMySQLAPI(const TMySQLAPI&) = delete;
    TMySQLAPI& operator=(const TMySQLAPI&) = delete;
    virtual ~TMySQLAPI() = default;

    virtual uint32_t mysql_num_fields(PMYSQL_RES pres);
    virtual uint32_t mysql_field_count(PMYSQL pmysql);
    virtual int64_t mysql_affected_rows(PMYSQL pmysql);
    virtual int64_t mysql_insert_id(PMYSQL pmysql);
    virtual uint32_t mysql_errno(PMYSQL pmysql);
    virtual String mysql_error(PMYSQL pmysql);
    virtual bool mysql_isservererror(PMYSQL pmysql) = 0;
    virtual String mysql_info(PMYSQL pmysql);
    virtual uint32_t mysql_thread_id(PMYSQL pmysql);
    virtual PMYSQL mysql_init(PMYSQL pmysql);
    virtual int32_t mysql_ssl_set(PMYSQL pmysql, const String& key, const String& cert,
                                  const String& ca, const String& capath, const String& cipher);
    virtual PMYSQL mysql_real_connect(PMYSQL pmysql, const String& host, const String& user,
                                      const String& passwd, const String& db, uint32_t port,
                                      const String& unixSocket, uint32_t clientflag);
    virtual void mysql_close(PMYSQL pmysql);
    virtual int32_t mysql_select_db(PMYSQL pmysql, const String& db);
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
    virtual uint8_t mysql_more_results(PMYSQL pmysql);
    virtual int32_t mysql_next_result(PMYSQL pmysql);

    virtual void CheckMySQLLib();

    virtual TMYSQL_FIELD _mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr, bool unicode);
    virtual void _mysql_fetch_lengths(PMYSQL_RES pres, TLenArr& lens);
    virtual bool _mysql_fetch_value_is_null(PMYSQL_ROW row, uint32_t fieldnr);
    virtual const uint8_t* _mysql_fetch_value_ptr(PMYSQL_RES pres, PMYSQL_ROW row,
                                                  uint32_t fieldnr);
    virtual AnsiString _mysql_fetch_value_str(PMYSQL_ROW row, uint32_t fieldnr);

    // Read and write timeout of a connection; 0 means one year.
    void SetTimeout(PMYSQL pmysql, int32_t timeout);

    const String& GetClientVer() const { return FClientVer; }
    TClientStructVer GetClientStructVer() const { return FClientStructVer; }

protected:
    String FClientVer;
    TClientStructVer FClientStructVer = cvDirect;
};

}  // namespace dal
