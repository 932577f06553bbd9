// libFuzzer target: a whole session against a hostile server. The input is everything the
// server sends (greeting, authentication exchange, OK and error packets, result sets, LOCAL
// INFILE requests), served in small pieces over the in-memory channel; the client logs in,
// runs a query that names a local file, reads every result and pings. The C-style API
// promises codes: no exception of any kind may leave it.

#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "ScriptedSession.h"
#include "mysql/MySqlApiDirect.h"

namespace {

using dal::MySQLAPIDirect;
using dal::PMYSQL;
using dal::PMYSQL_RES;

// Options taken from the first byte.
constexpr uint8_t CompressBit = 0x01;
constexpr uint8_t LocalInfileBit = 0x02;
constexpr uint8_t MultiStatementsBit = 0x04;
constexpr uint8_t TlsBit = 0x08;  // the channel "switches" to TLS and goes on in clear
constexpr uint8_t SmallPiecesBit = 0x10;
// A hostile server cannot keep the client reading longer than this.
constexpr int MaxRows = 1000;
constexpr int MaxResults = 16;

// The one file a request may name; accepted, it uploads nothing.
constexpr char Query[] = "LOAD DATA LOCAL INFILE '/dev/null' INTO TABLE t; SELECT 1";

void RunSession(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t options = input.Byte();
    dal::TMySQLAPIDirect& api = MySQLAPIDirect();
    PMYSQL mysql = fuzz::NewScriptedSession(
        api, input.RestData(), input.RestSize(),
        {.smallPieces = bool(options & SmallPiecesBit), .startTls = bool(options & TlsBit)});
    if (!mysql) return;
    if (options & LocalInfileBit) api.mysql_options(mysql, dal::MYSQL_OPT_LOCAL_INFILE, 1);
    uint32_t flags = 0;
    if (options & CompressBit) flags |= dal::CLIENT_COMPRESS;
    if (options & MultiStatementsBit) flags |= dal::CLIENT_MULTI_STATEMENTS;
    if (options & TlsBit) flags |= dal::CLIENT_SSL;
    if (api.mysql_real_connect(mysql, "fuzz", "user", "password", "db", 3306, u"", flags)) {
        if (api.mysql_real_query(mysql, Query, sizeof(Query) - 1) == 0) {
            for (int results = 0; results < MaxResults; ++results) {
                if (PMYSQL_RES result = api.mysql_use_result(mysql)) {
                    const uint32_t fields = api.mysql_num_fields(result);
                    for (int rows = 0; rows < MaxRows; ++rows) {
                        dal::PMYSQL_ROW row = api.mysql_fetch_row(result);
                        if (!row) break;
                        for (uint32_t i = 0; i < fields; ++i)
                            (void)api._mysql_fetch_value_str(row, i);
                    }
                    api.mysql_free_result(result);
                }
                if (!api.mysql_more_results(mysql) || api.mysql_next_result(mysql) != 0) break;
            }
        }
        api.mysql_ping(mysql);
        (void)api.mysql_errno(mysql);
    }
    api.mysql_close(mysql);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::NothingEscapesTheApi([&] { RunSession(data, size); });
    return 0;
}
