#pragma once

// Our side of the fetch benchmarks at the C-API seam: one query read row by row.

#include <cstdint>
#include <string>

#include "mysql/MySqlApiDirect.h"
#include "peers/FetchTotals.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

namespace benchsupport {

// Runs fn and turns a library error into false with its text.
template <class Fn>
bool Guarded(std::string& error, Fn fn) {
    try {
        return fn();
    } catch (const platform::Exception& e) {
        error = platform::Utf16ToUtf8(e.Message());
        return false;
    }
}

// Runs one query through our C-API seam and visits every value of every row.
inline bool OursFetchAll(dal::PMYSQL s, const char* sql, int length,
                         fetchbench::FetchTotals& totals, std::string& error) {
    dal::TMySQLAPIDirect& api = dal::MySQLAPIDirect();
    using platform::Utf16ToUtf8;
    if (api.mysql_real_query(s, sql, uint32_t(length)) != 0) {
        error = Utf16ToUtf8(api.mysql_error(s));
        return false;
    }
    dal::PMYSQL_RES result = api.mysql_use_result(s);
    if (!result) {
        error = "no result set: " + Utf16ToUtf8(api.mysql_error(s));
        return false;
    }
    uint32_t fieldCount = api.mysql_num_fields(result);
    dal::TLenArr lengths(fieldCount);
    while (dal::PMYSQL_ROW row = api.mysql_fetch_row(result)) {
        api._mysql_fetch_lengths(result, lengths);
        for (uint32_t i = 0; i < fieldCount; ++i) {
            if (api._mysql_fetch_value_is_null(row, i))
                ++totals.nulls;
            else
                fetchbench::Touch(api._mysql_fetch_value_ptr(result, row, i), size_t(lengths[i]),
                                  totals);
        }
        ++totals.rows;
    }
    bool failed = api.mysql_errno(s) != 0;
    if (failed) error = Utf16ToUtf8(api.mysql_error(s));
    api.mysql_free_result(result);
    return !failed;
}

}  // namespace benchsupport
