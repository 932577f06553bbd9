// libFuzzer target: a prepared statement against a hostile server. The input is everything
// the server sends (login, prepare answer with its definitions, execute answers with binary
// rows), served over the in-memory channel; the client prepares, executes twice with typed
// parameters, reads every row's values where they lie, sends long data, closes and pings. The
// C-style API promises codes: no exception of any kind may leave it, and no value may be read
// outside its row.

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "ScriptedSession.h"
#include "driver/CRAccessParams.h"
#include "mysql/MySqlApiDirect.h"
#include "platform/Variants.h"

namespace {

using dal::PMYSQL;
using dal::PMYSQL_ROW;
using dal::PMYSQL_STMT;

constexpr uint8_t CompressBit = 0x01;
constexpr uint8_t SmallPiecesBit = 0x10;
constexpr uint8_t UnicodeBit = 0x20;
// A hostile server cannot keep the client reading longer than this.
constexpr int MaxRows = 1000;
constexpr int Executions = 2;

constexpr char Sql[] = "SELECT ?, ?";

// Reads every byte of the row's values, so that the sanitizer sees one that lies outside.
void ReadRow(dal::TMySQLAPIDirect& api, PMYSQL_STMT stmt, PMYSQL_ROW row, dal::TLenArr& lens) {
    api._mysql_stmt_fetch_lengths(row, lens);
    unsigned sum = 0;
    for (size_t i = 0; i < lens.size(); ++i) {
        if (api._mysql_fetch_value_is_null(row, uint32_t(i))) continue;
        const uint8_t* value = api._mysql_stmt_fetch_value_ptr(stmt, uint32_t(i));
        if (!value) continue;
        if (lens[i] < 0) fuzz::Fail("a value of negative length");
        for (int32_t k = 0; k < lens[i]; ++k) sum += value[k];
    }
    volatile unsigned sink = sum;
    (void)sink;
}

void RunStatement(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t options = input.Byte();
    dal::TMySQLAPIDirect& api = dal::MySQLAPIDirect();
    PMYSQL mysql = fuzz::NewScriptedSession(api, input.RestData(), input.RestSize(),
                                            {.smallPieces = bool(options & SmallPiecesBit)});
    if (!mysql) return;
    const uint32_t flags = (options & CompressBit) ? dal::CLIENT_COMPRESS : 0;
    if (api.mysql_real_connect(mysql, "fuzz", "user", "password", "db", 3306, u"", flags)) {
        PMYSQL_STMT stmt = api.mysql_stmt_init(mysql);
        if (stmt && api.mysql_stmt_prepare(stmt, Sql, sizeof(Sql) - 1) == 0) {
            dal::TParamDescs params;
            auto* number = new dal::TParamDesc();
            number->SetDataType(dal::dtInt32);
            number->SetValue(platform::Variant(7));
            params.Add(number);
            auto* text = new dal::TParamDesc();
            text->SetDataType(dal::dtWStr);
            text->SetValue(platform::Variant(u"w\u00E9rt"));
            params.Add(text);
            dal::TLenArr lens;
            for (int run = 0; run < Executions; ++run) {
                if (api._mysql_stmt_execute(stmt, &params, (options & UnicodeBit) != 0, false) != 0)
                    break;
                (void)api.mysql_stmt_affected_rows(stmt);
                if (api.mysql_stmt_field_count(stmt) == 0) continue;
                if (api._mysql_stmt_bind_result(stmt, nullptr) != 0) break;
                PMYSQL_ROW row = nullptr;
                for (int rows = 0; rows < MaxRows; ++rows) {
                    if (api._mysql_stmt_fetch(stmt, row) != 0) break;
                    ReadRow(api, stmt, row, lens);
                }
                api.mysql_stmt_free_result(stmt);
            }
            api.mysql_stmt_send_long_data(stmt, 1, "long", 4);
        }
        if (stmt) {
            (void)api.mysql_stmt_errno(stmt);
            api.mysql_stmt_close(stmt);
        }
        api.mysql_ping(mysql);
    }
    api.mysql_close(mysql);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::NothingEscapesTheApi([&] { RunStatement(data, size); });
    return 0;
}
