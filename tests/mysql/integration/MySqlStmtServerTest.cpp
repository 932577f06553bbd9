// Prepared statements against MariaDB through the API seam: binary rows of every column type
// compared with the mariadb client's output, parameters of every internal type written and
// read back by the client, long data over the packet split, and the statement errors.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../StmtParams.h"
#include "DirectSession.h"
#include "driver/CRAccessParams.h"
#include "foundation/MemDataBlob.h"
#include "mysql/MySqlStmt.h"
#include "platform/DateUtils.h"
#include "platform/FormatSettings.h"
#include "platform/Guards.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"
#include "support/TestServer.h"

namespace {

using dal::PMYSQL_ROW;
using dal::PMYSQL_STMT;
using dal::TMySqlSession;
using mysql_test::Api;
using mysql_test::Connect;
using mysql_test::Session;
using platform::Utf16ToUtf8;
using platform::Variant;

// Bit in a column definition's flags that marks an unsigned integer. The bytes alone do not tell:
// 0xFF in a TINYINT is -1 without this flag and 255 with it.
constexpr uint32_t UnsignedFlag = 0x20;

// Closes a statement handle through the API. The tests declare the Session before the Stmt, so the
// statement is destroyed first, while its connection still exists; keep that order in new tests.
struct StmtCloser {
    void operator()(void* stmt) const { Api().mysql_stmt_close(stmt); }
};
using Stmt = std::unique_ptr<void, StmtCloser>;

std::string StmtError(PMYSQL_STMT stmt) {
    return Utf16ToUtf8(Api().mysql_stmt_error(stmt));
}

// Runs a text statement that returns no rows.
void Exec(TMySqlSession* s, const std::string& sql) {
    // ASSERT returns from this helper alone: the failure is recorded, but the calling test runs on
    // to its next line. Nothing here fetches a result, so a statement that yields rows would leave
    // them unread and block the next command.
    ASSERT_EQ(Api().mysql_real_query(s, sql.data(), uint32_t(sql.size())), 0)
        << sql << ": " << Utf16ToUtf8(Api().mysql_error(s));
}

// The handle comes back even when the prepare failed. The check has to be an EXPECT, since gtest's
// ASSERT cannot be used in a function that returns a value; callers stop at their own ASSERT on
// the execution.
Stmt Prepare(TMySqlSession* s, const std::string& sql) {
    Stmt stmt(Api().mysql_stmt_init(s));
    EXPECT_EQ(Api().mysql_stmt_prepare(stmt.get(), sql.data(), uint32_t(sql.size())), 0)
        << sql << ": " << StmtError(stmt.get());
    return stmt;
}

// Copies a number out of the row bytes. Values there have no alignment, for instance the
// microseconds at offset 7 of a date, so a cast pointer would be undefined behaviour. The bytes
// are taken in the host's order, which matches the little-endian protocol on little-endian
// machines.
template <class T>
T Read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Shortest text that reads back as the same value of type T. T matters: 0.1f gives 0.1 as a float,
// but a long tail of digits once widened to double, so FLOAT columns must not go through double.
template <class T>
std::string Shortest(T v) {
    char buf[64];
    // to_chars writes no terminating zero; the text ends at the returned pointer, so the string is
    // built from the range.
    auto end = std::to_chars(buf, buf + sizeof(buf), v).ptr;
    std::string text(buf, end);
    // The server writes a large exponent without sign and leading zeros: 1e100.
    size_t e = text.find('e');
    if (e != std::string::npos) {
        // Splits the exponent, keeps a minus, drops a plus, then strips leading zeros. For
        // -2.25e100 to_chars gives -2.25e+100, the exponent part is +100, and the result is
        // -2.25e100; an exponent of -07 becomes -7.
        std::string exponent = text.substr(e + 1);
        std::string sign = exponent[0] == '-' ? "-" : "";
        if (exponent[0] == '-' || exponent[0] == '+') exponent.erase(0, 1);
        // The cap at size - 1 leaves one digit standing when the exponent is all zeros, where
        // find_first_not_of returns npos.
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        text = text.substr(0, e + 1) + sign + exponent;
    }
    return text;
}

// The fraction of a second, cut to the column's declared decimals. Padding to six digits comes
// first: 5000 microseconds with three decimals is 005000, then .005; unpadded it would read .500.
// A count of 0 or above 6 yields no fraction, which also keeps the copy within the six digits in
// buf.
std::string Fraction(uint32_t micro, uint32_t decimals) {
    if (decimals == 0 || decimals > 6) return {};
    char buf[8];
    std::snprintf(buf, sizeof(buf), "%06u", micro);
    return "." + std::string(buf, decimals);
}

// A binary value as the mariadb client writes it.
std::string BinaryValueAsText(const dal::TMYSQL_FIELD& f, const uint8_t* p, int32_t length) {
    const bool isUnsigned = (f.Flags & UnsignedFlag) != 0;
    char buf[96];
    // The column type decides how many bytes are read, and this must follow the binary protocol:
    // YEAR travels in two bytes like SMALLINT, and MEDIUMINT in four like INT, although it stores
    // three.
    switch (f.MyType) {
        case dal::FIELD_TYPE_TINY:
            return isUnsigned ? std::to_string(p[0]) : std::to_string(int8_t(p[0]));
        case dal::FIELD_TYPE_SHORT:
        case dal::FIELD_TYPE_YEAR:
            return isUnsigned ? std::to_string(Read<uint16_t>(p))
                              : std::to_string(Read<int16_t>(p));
        case dal::FIELD_TYPE_LONG:
        case dal::FIELD_TYPE_INT24:
            return isUnsigned ? std::to_string(Read<uint32_t>(p))
                              : std::to_string(Read<int32_t>(p));
        case dal::FIELD_TYPE_LONGLONG:
            return isUnsigned ? std::to_string(Read<uint64_t>(p))
                              : std::to_string(Read<int64_t>(p));
        case dal::FIELD_TYPE_FLOAT:
            return Shortest(Read<float>(p));
        case dal::FIELD_TYPE_DOUBLE:
            return Shortest(Read<double>(p));
        case dal::FIELD_TYPE_DATE:
        case dal::FIELD_TYPE_DATETIME:
        case dal::FIELD_TYPE_TIMESTAMP: {
            // The server leaves out trailing parts that are zero, so the length tells which parts
            // are there: 4 bytes for the date, 7 with the time, 11 with microseconds. Missing
            // parts keep the zeros set here; 1000-01-01 00:00:00 arrives as 4 bytes and still
            // prints its time.
            unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0;
            if (length >= 4) year = Read<uint16_t>(p), month = p[2], day = p[3];
            if (length >= 7) hour = p[4], minute = p[5], second = p[6];
            if (length >= 11) micro = Read<uint32_t>(p + 7);
            std::snprintf(buf, sizeof(buf), "%04u-%02u-%02u", year, month, day);
            if (f.MyType == dal::FIELD_TYPE_DATE) return buf;
            // The date is copied out before buf is used again for the time of day.
            std::string text = buf;
            std::snprintf(buf, sizeof(buf), " %02u:%02u:%02u", hour, minute, second);
            return text + buf + Fraction(micro, f.Decimals);
        }
        case dal::FIELD_TYPE_TIME: {
            bool negative = false;
            unsigned days = 0, hour = 0, minute = 0, second = 0, micro = 0;
            // Sign byte, four bytes of days, then hour, minute and second. A zero time has length
            // 0 and skips both reads, giving 00:00:00 plus the column's decimals.
            if (length >= 8)
                negative = p[0] != 0, days = Read<uint32_t>(p + 1), hour = p[5], minute = p[6],
                second = p[7];
            if (length >= 12) micro = Read<uint32_t>(p + 8);
            // The protocol splits long times into days, while the client prints hours alone: 34
            // days and 22 hours become 34 * 24 + 22 = 838.
            std::snprintf(buf, sizeof(buf), "%s%02u:%02u:%02u", negative ? "-" : "",
                          days * 24 + hour, minute, second);
            return buf + Fraction(micro, f.Decimals);
        }
        case dal::FIELD_TYPE_BIT: {
            // BIT bytes come with the highest first, unlike the integers above. b'1010101010'
            // arrives as 02 AA, so n goes 2, then 2 * 256 + 170 = 682, the same number the
            // reference prints for bt+0.
            uint64_t n = 0;
            for (int32_t i = 0; i < length; ++i) n = (n << 8) | p[i];
            return std::to_string(n);
        }
        default:
            // Text, DECIMAL, BLOB and the like are sent as their bytes. The length bounds the
            // copy, as the value has no terminator and may hold zero bytes.
            return std::string(reinterpret_cast<const char*>(p), size_t(length));
    }
}

// Every row of an executed statement, each value written as text, tab-separated.
std::string FetchAsText(PMYSQL_STMT stmt) {
    dal::PMYSQL_RES res = Api().mysql_stmt_result_metadata(stmt);
    // A marker instead of a failure here: the caller's comparison then fails and shows that the
    // statement gave no result set.
    if (!res) return "<no result>";
    uint32_t n = Api().mysql_num_fields(res);
    // The definitions are collected once per result, before the rows, because a binary value
    // cannot be decoded without its column's type, flags and decimals.
    std::vector<dal::TMYSQL_FIELD> fields;
    for (uint32_t i = 0; i < n; ++i)
        fields.push_back(Api()._mysql_fetch_field_direct(res, i, false));
    // No bind array is passed; the loop reads the values where they lie, through a pointer and a
    // length per column.
    EXPECT_EQ(Api()._mysql_stmt_bind_result(stmt, nullptr), 0) << StmtError(stmt);
    std::string text;
    dal::TLenArr lens;
    PMYSQL_ROW row = nullptr;
    int32_t code;
    while ((code = Api()._mysql_stmt_fetch(stmt, row)) == 0) {
        // Lengths belong to the current row and are fetched again after each step of the
        // statement.
        Api()._mysql_stmt_fetch_lengths(row, lens);
        for (uint32_t i = 0; i < n; ++i) {
            if (i) text += '\t';
            // NULL has to be tested first: such a column has no bytes to decode, and the client
            // prints the word NULL for it.
            if (Api()._mysql_fetch_value_is_null(row, i)) {
                text += "NULL";
                continue;
            }
            const uint8_t* value = Api()._mysql_stmt_fetch_value_ptr(stmt, i);
            EXPECT_NE(value, nullptr) << fields[i].Name;
            if (value) text += BinaryValueAsText(fields[i], value, lens[i]);
        }
        text += '\n';
    }
    // The loop stops on any nonzero code. Only MYSQL_NO_DATA is the regular end; without this
    // check an error amid the rows would pass as a shorter result.
    EXPECT_EQ(code, dal::MYSQL_NO_DATA) << StmtError(stmt);
    return text;
}

// Runs its tests once over the plain and once over the compressed protocol. The parameter also
// picks the table suffix, p or z, so that the two runs do not share a table.
class StmtServer : public ::testing::TestWithParam<bool> {
protected:
    uint32_t Flags() const { return GetParam() ? dal::CLIENT_COMPRESS : 0; }
};

// The expected text is not written by hand: the mariadb client and the prepared statement run the
// same SELECT, and their outputs must be equal. This checks the wire decoding against an
// independent reader.
TEST_P(StmtServer, PreparedRows_EveryColumnTypeMatchesTheServerClient) {
    REQUIRE_TEST_SERVER(server);
    std::string table = std::string("stmt_types_") + (GetParam() ? "z" : "p");
    // Three rows: limits of the types, zeros and empty strings, and all NULL. The zero row covers
    // the shortened date and time values. These are real tables because a temporary one would be
    // invisible to the other connection. A new column needs a value in all three rows, a place in
    // the column list and a higher field count below.
    std::string ddl =
        "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
        " (ti TINYINT, tu TINYINT UNSIGNED, si SMALLINT, su SMALLINT UNSIGNED, mi MEDIUMINT, "
        "mu MEDIUMINT UNSIGNED, i INT, iu INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED, f FLOAT, "
        "d DOUBLE, dc DECIMAL(65,30), bt BIT(10), y YEAR, dt DATE, tm TIME(3), dtm DATETIME(6), "
        "ts TIMESTAMP NULL, ch CHAR(3), vc VARCHAR(20), tx TEXT, bl BLOB, bn BINARY(4), "
        "en ENUM('a','b'), st SET('x','y'), js JSON) CHARACTER SET utf8mb4;"
        "INSERT INTO " +
        table +
        " VALUES (-128, 255, -32768, 65535, -8388608, 16777215, -2147483648, 4294967295, "
        "-9223372036854775808, 18446744073709551615, -3.25, -2.25e100, "
        "'12345678901234567890123456789012345.123456789012345678901234567891', b'1010101010', "
        "2024, '2024-02-29', '-12:34:56.789', '1999-12-31 23:59:59.123456', "
        "'2038-01-19 03:14:07', 'abc', '\xC3\x9Cn\xC3\xAF\xE2\x82\xAC', 'long text', 'blob', "
        "'bn12', 'b', 'x,y', '{\"k\": [1, 2]}'), "
        "(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5, 0, b'0', 1901, '0001-01-01', '00:00:00', "
        "'1000-01-01 00:00:00', '1970-01-02 00:00:00', '', '', '', '', 'abcd', 'a', '', '[]'), "
        "(NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
        "NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL);";
    ASSERT_EQ(server->RunSql(ddl, nullptr, server->database), 0);
    const std::string columns =
        "ti, tu, si, su, mi, mu, i, iu, bi, bu, f, d, dc, %s, y, dt, tm, "
        "dtm, ts, ch, vc, tx, bl, bn, en, st, js";
    // The %s is a plain marker that replace() swaps for bt or bt+0, so both lists stay equal in
    // all other columns. The sort fixes the row order for the comparison: -128, 0, then the NULL
    // row.
    auto select = [&](const char* bit) {
        std::string list = columns;
        list.replace(list.find("%s"), 2, bit);
        return "SELECT " + list + " FROM " + table + " ORDER BY ti IS NULL, ti";
    };
    // BIT comes as raw bytes; the reference prints it as a number.
    std::string expected;
    ASSERT_EQ(server->RunSql(select("bt+0"), &expected, server->database), 0);

    Session s = Connect(*server, Flags());
    ASSERT_TRUE(s);
    // Makes the server send text as UTF-8, so that the two- and three-byte characters in vc match
    // the expected bytes.
    Exec(s.get(), "SET NAMES utf8mb4");
    Stmt stmt = Prepare(s.get(), select("bt"));
    ASSERT_EQ(Api().mysql_stmt_field_count(stmt.get()), 27u);
    // Executed twice: the second result replaces the first.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(Api()._mysql_stmt_execute(stmt.get(), nullptr, false, false), 0)
            << StmtError(stmt.get());
        EXPECT_EQ(FetchAsText(stmt.get()), expected);
    }
    // A ping succeeds only when no rows of the last result are left unread on the connection.
    EXPECT_EQ(Api().mysql_ping(s.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Protocol, StmtServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

using mysql_test::Held;
using mysql_test::Param;
using mysql_test::Params;

// A prepared INSERT per internal type; the mariadb client reads each value back.
TEST(StmtServerParams, EachInternalTypeInsertedAndReadBack) {
    REQUIRE_TEST_SERVER(server);
    // The blobs are declared before the case table, which holds plain pointers to them, and so
    // outlive it.
    Held<dal::TBlob> blob(new dal::TBlob());
    blob->SetAsAnsiString("blob\x01\xFF");
    Held<dal::TBlob> unicodeBlob(new dal::TBlob(true));
    unicodeBlob->SetAsWideString(u"\u00FC\u20AC");
    const uint8_t raw[] = {0, 1, 0xFF, 0x80};
    // One byte, 0xFC, stands for the umlaut in latin1; the server is expected to return it as the
    // two UTF-8 bytes C3 BC, whichever way the text travelled.
    const std::string latinZurich = "Z\xFCrich";

    // One row per conversion. unicode is handed to the execution and also picks the connection's
    // character set; the two must agree or the server misreads the bytes. readBack is the
    // expression selected afterwards: HEX(v) for binary values, so that bytes such as 00 or FF
    // compare as readable text. The value abc with a size of 10 must be stored as three bytes,
    // without padding.
    struct Case {
        const char* what;
        const char* column;
        Param param;
        std::string expected;
        bool unicode = false;
        const char* readBack = "v";
        // The separator the client's formatting uses during the case. Under a comma the BCD value
        // 7.25 must still reach the server with a point, as SQL expects.
        char16_t decimalSeparator = u'.';
    } cases[] = {
        {"Int8", "TINYINT", {dal::dtInt8, Variant(-128)}, "-128"},
        {"UInt8", "TINYINT UNSIGNED", {dal::dtUInt8, Variant(255)}, "255"},
        {"Int16", "SMALLINT", {dal::dtInt16, Variant(-32768)}, "-32768"},
        {"UInt16", "SMALLINT UNSIGNED", {dal::dtUInt16, Variant(65535)}, "65535"},
        {"Int32", "INT", {dal::dtInt32, Variant(-2147483647 - 1)}, "-2147483648"},
        {"UInt32", "INT UNSIGNED", {dal::dtUInt32, Variant(4294967295u)}, "4294967295"},
        {"Int64",
         "BIGINT",
         {dal::dtInt64, Variant(-9223372036854775807LL - 1)},
         "-9223372036854775808"},
        {"UInt64 2^64-1",
         "BIGINT UNSIGNED",
         {dal::dtUInt64, Variant(18446744073709551615ULL)},
         "18446744073709551615"},
        {"UInt64 2^63",
         "BIGINT UNSIGNED",
         {dal::dtUInt64, Variant(9223372036854775808ULL)},
         "9223372036854775808"},
        {"Single", "DOUBLE", {dal::dtSingle, Variant(1.5f)}, "1.5"},
        {"Float", "DOUBLE", {dal::dtFloat, Variant(-2.25e100)}, "-2.25e100"},
        {"Currency", "DECIMAL(10,4)", {dal::dtCurrency, Variant(12.25)}, "12.2500"},
        {"Bool", "TINYINT(1)", {dal::dtBool, Variant(true)}, "1"},
        {"BCD", "DECIMAL(10,2)", {dal::dtBCD, Variant(-12.5)}, "-12.50"},
        {"BCD under a comma locale",
         "DECIMAL(10,2)",
         {dal::dtBCD, Variant(7.25)},
         "7.25",
         false,
         "v",
         u','},
        {"FMTBCD",
         "DECIMAL(30,9)",
         {dal::dtFMTBCD, platform::VarFMTBcdCreate(u"-123456789012345678.123456789", 27, 9)},
         "-123456789012345678.123456789"},
        {"Date",
         "DATE",
         {dal::dtDate, Variant::FromDateTime(platform::EncodeDate(2019, 12, 16))},
         "2019-12-16"},
        {"Time with ms",
         "TIME(3)",
         {dal::dtTime, Variant::FromDateTime(platform::EncodeTime(13, 45, 30, 250))},
         "13:45:30.250"},
        {"DateTime with ms",
         "DATETIME(3)",
         {dal::dtDateTime,
          Variant::FromDateTime(platform::EncodeDateTime(2019, 12, 16, 13, 45, 30, 250))},
         "2019-12-16 13:45:30.250"},
        {"UTF-16 text, Unicode on",
         "VARCHAR(20)",
         {dal::dtWStr, Variant(u"Z\u00FCrich \u20AC")},
         "Z\xC3\xBCrich \xE2\x82\xAC",
         true},
        {"UTF-16 text, Unicode off",
         "VARCHAR(20)",
         {dal::dtWStr, Variant(u"Z\u00FCrich")},
         "Z\xC3\xBCrich"},
        {"8-bit text, Unicode on",
         "VARCHAR(20)",
         {dal::dtAStr, Variant(latinZurich)},
         "Z\xC3\xBCrich",
         true},
        {"8-bit text, Unicode off",
         "VARCHAR(20)",
         {dal::dtAStr, Variant(latinZurich)},
         "Z\xC3\xBCrich"},
        {"memo, Unicode on",
         "TEXT",
         {dal::dtMemo, Variant(u"memo \u20AC")},
         "memo \xE2\x82\xAC",
         true},
        {"Unicode BLOB as wide memo",
         "TEXT",
         {dal::dtWideMemo, Variant(), false, dal::pdInput, 0, unicodeBlob.get()},
         "\xC3\xBC\xE2\x82\xAC",
         true},
        {"BLOB",
         "BLOB",
         {dal::dtBlob, Variant(), false, dal::pdInput, 0, blob.get()},
         "626C6F6201FF",
         false,
         "HEX(v)"},
        {"byte array",
         "VARBINARY(8)",
         {dal::dtBytes, platform::VarArrayOfBytes(raw, sizeof(raw))},
         "0001FF80",
         false,
         "HEX(v)"},
        {"bytes shorter than their size",
         "VARBINARY(16)",
         {dal::dtVarBytes, Variant(std::string("abc")), false, dal::pdInput, 10},
         "616263",
         false,
         "HEX(v)"},
    };
    Session s = Connect(*server);
    ASSERT_TRUE(s);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::FormatSettings().DecimalSeparator = c.decimalSeparator;
        // Restores the settings at the end of each pass, also when an ASSERT leaves the test
        // early, so that a comma does not leak into later cases or tests.
        platform::ScopeExit resetSettings([] { platform::ResetFormatSettings(); });
        // Without Unicode the text travels in the ANSI code page, latin1 here.
        Exec(s.get(), c.unicode ? "SET NAMES utf8mb4" : "SET NAMES latin1");
        // The column type differs from case to case, so each gets its own numbered table. The
        // tables stay behind after a run, hence the DROP before the CREATE.
        const std::string table = "stmt_param_" + std::to_string(n++);
        Exec(s.get(), "DROP TABLE IF EXISTS " + table);
        Exec(s.get(), "CREATE TABLE " + table + " (v " + c.column + ") CHARACTER SET utf8mb4");
        Stmt stmt = Prepare(s.get(), "INSERT INTO " + table + " VALUES (?)");
        auto params = Params({c.param});
        ASSERT_EQ(Api()._mysql_stmt_execute(stmt.get(), params.get(), c.unicode, false), 0)
            << StmtError(stmt.get());
        EXPECT_EQ(Api().mysql_stmt_affected_rows(stmt.get()), 1);
        std::string out;
        // The value is read by the mariadb client, not by the code that wrote it, so an encoding
        // mistake cannot cancel itself out in our own decoding.
        ASSERT_EQ(server->RunSql(std::string("SELECT ") + c.readBack + " FROM " + table, &out,
                                 server->database),
                  0);
        EXPECT_EQ(out, c.expected + "\n");
    }

    // Nine parameters, the last NULL.
    Exec(s.get(), "DROP TABLE IF EXISTS stmt_nine");
    Exec(s.get(),
         "CREATE TABLE stmt_nine (a INT, b INT, c INT, d INT, e INT, f INT, g INT, "
         "h INT, i INT)");
    Stmt nine = Prepare(s.get(), "INSERT INTO stmt_nine VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::vector<Param> values;
    for (int i = 1; i <= 8; ++i) values.push_back({dal::dtInt32, Variant(i)});
    // The ninth parameter needs a second byte in the NULL bitmap: (9 + 7) / 8 = 2, and its flag is
    // the lowest bit of that byte. With eight parameters one byte would do.
    values.push_back({dal::dtInt32, Variant(), true});
    auto params = Params(values);
    ASSERT_EQ(Api()._mysql_stmt_execute(nine.get(), params.get(), false, false), 0)
        << StmtError(nine.get());
    std::string out;
    ASSERT_EQ(server->RunSql("SELECT * FROM stmt_nine", &out, server->database), 0);
    EXPECT_EQ(out, "1\t2\t3\t4\t5\t6\t7\t8\tNULL\n");
}

// 20 MB sent as long data in two pieces, one of them beyond the 16 MB packet split, then
// executed with that parameter NULL so that no value of it goes with the execution.
TEST(StmtServerLongData, TwentyMegabytesInTwoPiecesReadBackEqual) {
    REQUIRE_TEST_SERVER(server);
    constexpr uint32_t Size = 20u << 20;
    // 17 MB is 17825792 bytes, more than the 16777215 one packet can carry, so the first piece is
    // split; the remaining 3 MB fit in one packet.
    constexpr uint32_t FirstPiece = 17u << 20;
    std::string data(Size, '\0');
    // The i / 4099 term shifts the pattern every 4099 bytes. Without it the data would repeat
    // every 26 bytes, and a lost or doubled block could go unnoticed.
    for (uint32_t i = 0; i < Size; ++i) data[i] = char('a' + (i * 7 + i / 4099) % 26);

    Session s = Connect(*server);
    ASSERT_TRUE(s);
    Exec(s.get(), "DROP TABLE IF EXISTS stmt_long");
    Exec(s.get(), "CREATE TABLE stmt_long (id INT, b LONGBLOB)");
    Stmt stmt = Prepare(s.get(), "INSERT INTO stmt_long VALUES (?, ?)");
    // Parameter indexes count from 0, so 1 is the column b. Long data must follow the prepare and
    // precede the execution; the server appends the pieces in the order they arrive.
    EXPECT_EQ(Api().mysql_stmt_send_long_data(stmt.get(), 1, data.data(), FirstPiece), 0)
        << StmtError(stmt.get());
    EXPECT_EQ(
        Api().mysql_stmt_send_long_data(stmt.get(), 1, data.data() + FirstPiece, Size - FirstPiece),
        0)
        << StmtError(stmt.get());
    auto params = Params({{dal::dtInt32, Variant(1)}, {dal::dtBlob, Variant(), true}});
    ASSERT_EQ(Api()._mysql_stmt_execute(stmt.get(), params.get(), false, false), 0)
        << StmtError(stmt.get());
    EXPECT_EQ(Api().mysql_stmt_affected_rows(stmt.get()), 1);

    std::string length;
    ASSERT_EQ(server->RunSql("SELECT LENGTH(b) FROM stmt_long", &length, server->database), 0);
    EXPECT_EQ(length, std::to_string(Size) + "\n");
    const std::string select = "SELECT b FROM stmt_long";
    ASSERT_EQ(Api().mysql_real_query(s.get(), select.data(), uint32_t(select.size())), 0);
    dal::PMYSQL_RES res = Api().mysql_use_result(s.get());
    ASSERT_NE(res, nullptr);
    PMYSQL_ROW row = Api().mysql_fetch_row(res);
    ASSERT_NE(row, nullptr) << Utf16ToUtf8(Api().mysql_error(s.get()));
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 20 MB strings on a mismatch.
    EXPECT_TRUE(Api()._mysql_fetch_value_str(row, 0) == data);
    // The fetch past the single row reaches the end of the result.
    EXPECT_EQ(Api().mysql_fetch_row(res), nullptr);
    Api().mysql_free_result(res);
}

// MariaDB takes up to 65535 placeholders in one statement: counts past 32767 are counted,
// sent and stored like smaller ones.
TEST(StmtServerParams, PlaceholdersBeyond32767CountedAndStored) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server);
    ASSERT_TRUE(s);
    Exec(s.get(), "DROP TABLE IF EXISTS stmt_many");
    Exec(s.get(), "CREATE TABLE stmt_many (v INT)");
    // The values around the limits of 16-bit counts: 32767 is the largest signed one, 32768 the
    // first beyond it, and 65535 the largest unsigned one. Read as signed, 40000 would turn into
    // -25536.
    for (int count : {32767, 32768, 40000, 65535}) {
        SCOPED_TRACE(count);
        std::string sql = "INSERT INTO stmt_many VALUES (?)";
        for (int i = 1; i < count; ++i) sql += ",(?)";
        Exec(s.get(), "DELETE FROM stmt_many");
        Stmt stmt = Prepare(s.get(), sql);
        ASSERT_EQ(Api().mysql_stmt_param_count(stmt.get()), uint32_t(count));
        std::vector<Param> values;
        for (int i = 1; i <= count; ++i) values.push_back({dal::dtInt32, Variant(i)});
        auto params = Params(values);
        ASSERT_EQ(Api()._mysql_stmt_execute(stmt.get(), params.get(), false, false), 0)
            << StmtError(stmt.get());
        EXPECT_EQ(Api().mysql_stmt_affected_rows(stmt.get()), count);
        std::string out;
        ASSERT_EQ(server->RunSql("SELECT COUNT(*), SUM(v), MAX(v) FROM stmt_many", &out,
                                 server->database),
                  0);
        // The values 1 to count are all different, so the sum and the maximum reveal a lost or
        // repeated parameter. For 65535 the product is 4294901760, too large for 32 bits, hence
        // the cast before multiplying.
        const int64_t sum = int64_t(count) * (count + 1) / 2;
        EXPECT_EQ(out, std::to_string(count) + "\t" + std::to_string(sum) + "\t" +
                           std::to_string(count) + "\n");
    }
}

// A long parameter value between two others, over the plain and the compressed protocol: the
// server stores the value and both neighbours as they were, whether the value fits the
// client's buffer, comes as a BLOB of several pieces, makes the execution just under one
// packet, or passes the packet split.
TEST_P(StmtServer, LargeParameters_BetweenOthersStoredWhole) {
    REQUIRE_TEST_SERVER(server);
    // The execution's payload besides the value: command, statement id, flags, iteration
    // count, NULL bitmap, types flag, three type pairs, two INTs and a 4-byte value length.
    constexpr size_t ExecuteOverhead = 1 + 4 + 1 + 4 + 1 + 1 + 6 + 4 + 4 + 4;
    struct Case {
        const char* what;
        uint16_t type;
        size_t size;
    } cases[] = {
        {"text beyond the buffer", dal::dtAStr, 20000},
        {"byte array beyond the buffer", dal::dtBytes, 20000},
        {"BLOB of several pieces", dal::dtBlob, 200000},
        {"text three bytes short of a packet", dal::dtAStr, 0xFFFFFD - ExecuteOverhead},
        {"text beyond a packet", dal::dtAStr, 17u << 20},
    };
    Session s = Connect(*server, Flags());
    ASSERT_TRUE(s);
    const std::string table = std::string("stmt_large_") + (GetParam() ? "z" : "p");
    Exec(s.get(), "DROP TABLE IF EXISTS " + table);
    Exec(s.get(), "CREATE TABLE " + table + " (a INT, v LONGBLOB, b INT)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i) data[i] = char('a' + (i * 7 + i / 4099) % 26);
        Held<dal::TBlob> blob(new dal::TBlob());
        // Starts as text; the byte array case swaps the value, and the BLOB case replaces the
        // whole parameter.
        Param value{c.type, Variant(data)};
        if (c.type == dal::dtBytes) value.value = platform::VarArrayOfBytes(data.data(), c.size);
        if (c.type == dal::dtBlob) {
            // Four writes at offsets 0, 50000, 100000 and 150000 build the BLOB in pieces; min()
            // would shorten the last one if the size were not a multiple.
            for (size_t at = 0; at < c.size; at += 50000)
                blob->Write(uint32_t(at), uint32_t(std::min<size_t>(50000, c.size - at)),
                            data.data() + at);
            value = {dal::dtBlob, Variant(), false, dal::pdInput, 0, blob.get()};
        }
        Exec(s.get(), "DELETE FROM " + table);
        Stmt stmt = Prepare(s.get(), "INSERT INTO " + table + " VALUES (?, ?, ?)");
        // The neighbours 11 and 22 show a misplaced border: if the long value were written with a
        // wrong length, b would be read from the wrong bytes.
        auto params = Params({{dal::dtInt32, Variant(11)}, value, {dal::dtInt32, Variant(22)}});
        ASSERT_EQ(Api()._mysql_stmt_execute(stmt.get(), params.get(), false, false), 0)
            << StmtError(stmt.get());
        std::string out;
        ASSERT_EQ(server->RunSql("SELECT a, LENGTH(v), CRC32(v), b FROM " + table, &out,
                                 server->database),
                  0);
        // The server's CRC32() computes the same checksum as zlib, so up to 17 MB are compared
        // without reading them back.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(c.size));
        EXPECT_EQ(out, "11\t" + std::to_string(c.size) + "\t" + std::to_string(crc) + "\t22\n");
        ASSERT_EQ(Api().mysql_ping(s.get()), 0) << Utf16ToUtf8(Api().mysql_error(s.get()));
    }
}

// A prepared procedure call: its rows, then the call's own answer dropped at their end when
// the session is told to, so that the session goes on with the next command.
TEST(StmtServerCalls, ProcedureRowsThenTheSessionGoesOn) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server);
    ASSERT_TRUE(s);
    Exec(s.get(), "DROP PROCEDURE IF EXISTS stmt_rows");
    Exec(s.get(),
         "CREATE PROCEDURE stmt_rows(IN n INT) SELECT seq FROM seq_1_to_10 WHERE seq <= n");
    Stmt stmt = Prepare(s.get(), "CALL stmt_rows(?)");
    for (int n : {3, 1}) {
        SCOPED_TRACE(n);
        // Has to be set before each execution, since the flag is cleared once the call's closing
        // answer has been dropped, as the check after the fetch confirms.
        s->SetSkipPacket(true);
        auto params = Params({{dal::dtInt32, Variant(n)}});
        ASSERT_EQ(Api()._mysql_stmt_execute(stmt.get(), params.get(), false, false), 0)
            << StmtError(stmt.get());
        std::string expected;
        for (int i = 1; i <= n; ++i) expected += std::to_string(i) + "\n";
        EXPECT_EQ(FetchAsText(stmt.get()), expected);
        EXPECT_FALSE(s->GetSkipPacket());
        EXPECT_EQ(Api().mysql_ping(s.get()), 0) << Utf16ToUtf8(Api().mysql_error(s.get()));
    }
}

// The session status value `name` as the server counts it.
int64_t SessionStatus(TMySqlSession* s, const std::string& name) {
    // The reply is one row of name and value. Anything else, such as an unknown name, gives -1.
    const mysql_test::Rows rows = mysql_test::One(s, "SHOW SESSION STATUS LIKE '" + name + "'");
    return rows.size() == 1 && rows[0].size() == 2 ? std::stoll(rows[0][1]) : -1;
}

// MariaDB sends a statement's column definitions again only when they changed: executions in
// between carry the column count alone and still read their rows right, also after the
// table's columns changed, and for each result of a procedure call run twice.
TEST(StmtServerMetadata, DefinitionsSentAgainOnlyWhenTheyChanged) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server);
    ASSERT_TRUE(s);
    // The rest of the test makes sense only when the session has this mode on; otherwise
    // definitions would come with all executions.
    ASSERT_TRUE(s->GetCacheMetadata());
    // Names this long make each definition well over 100 bytes.
    const std::string number = "number_" + std::string(56, 'n');
    const std::string title = "title_" + std::string(57, 't');
    Exec(s.get(), "DROP TABLE IF EXISTS stmt_meta");
    Exec(s.get(), "CREATE TABLE stmt_meta (id INT PRIMARY KEY, " + number + " INT, " + title +
                      " VARCHAR(10))");
    Exec(s.get(), "INSERT INTO stmt_meta VALUES (1, 10, 'a'), (2, 20, 'b')");
    Stmt stmt =
        Prepare(s.get(), "SELECT id, " + number + ", " + title + " FROM stmt_meta WHERE id = ?");
    // Runs the one shared statement for an id, so that definitions kept from an earlier execution
    // are put to use. EXPECT is used because the lambda returns the text.
    auto runFor = [&](int id) {
        auto params = Params({{dal::dtInt32, Variant(id)}});
        EXPECT_EQ(Api()._mysql_stmt_execute(stmt.get(), params.get(), false, false), 0)
            << StmtError(stmt.get());
        return FetchAsText(stmt.get());
    };

    constexpr int Runs = 20;
    const int64_t before = SessionStatus(s.get(), "Bytes_sent");
    for (int i = 0; i < Runs; ++i) {
        SCOPED_TRACE(i);
        // The id alternates between 1 and 2, so a row left over from the previous execution would
        // show up as a wrong result.
        EXPECT_EQ(runFor(1 + i % 2), i % 2 ? "2\t20\tb\n" : "1\t10\ta\n");
    }
    // The difference also holds the reply to the first status query, spread over 20 runs.
    // Definitions sent once would add little, for example 400 bytes make 20 per run, while sending
    // them each time exceeds the limit by the two long names alone.
    const int64_t perRun = (SessionStatus(s.get(), "Bytes_sent") - before) / Runs;
    EXPECT_LT(perRun, 100) << "the definitions were sent with every execution";

    // Changes the second column from INT to VARCHAR under the prepared statement. With the old
    // definition, the text would be decoded as a four-byte integer. The first run must pick up the
    // new definition, the second must still use it.
    Exec(s.get(), "ALTER TABLE stmt_meta MODIFY " + number + " VARCHAR(8)");
    Exec(s.get(), "UPDATE stmt_meta SET " + number + " = 'ten' WHERE id = 1");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(runFor(1), "1\tten\ta\n");
        dal::PMYSQL_RES res = Api().mysql_stmt_result_metadata(stmt.get());
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(Api()._mysql_fetch_field_direct(res, 1, false).MyType,
                  dal::FIELD_TYPE_VAR_STRING);
    }

    Exec(s.get(), "DROP PROCEDURE IF EXISTS stmt_two");
    // The two results differ in column count and type, so definitions mixed up between them would
    // break the second run.
    Exec(s.get(), "CREATE PROCEDURE stmt_two() BEGIN SELECT 1 AS a; SELECT 'x' AS b, 2 AS c; END");
    Stmt call = Prepare(s.get(), "CALL stmt_two()");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(Api()._mysql_stmt_execute(call.get(), nullptr, false, false), 0)
            << StmtError(call.get());
        EXPECT_EQ(FetchAsText(call.get()), "1\n");
        ASSERT_EQ(Api().mysql_stmt_next_result(call.get()), 0) << StmtError(call.get());
        EXPECT_EQ(FetchAsText(call.get()), "x\t2\n");
        // The skip flag is not set here, so the call's own closing answer counts as a further
        // result: 0 for it, then -1 when nothing is left.
        ASSERT_EQ(Api().mysql_stmt_next_result(call.get()), 0) << StmtError(call.get());
        EXPECT_EQ(Api().mysql_stmt_next_result(call.get()), -1);
    }
    EXPECT_EQ(Api().mysql_ping(s.get()), 0);
}

// A syntax error keeps the server's code and text in the statement; binding the result of an
// unprepared statement is 2029; a closed statement executed gets the server's error; the
// session goes on after each.
TEST(StmtServerErrors, SyntaxErrorUnpreparedAndClosedStatement) {
    REQUIRE_TEST_SERVER(server);
    Session s = Connect(*server);
    ASSERT_TRUE(s);

    // Created directly, since Prepare would report the intended syntax error as a test failure.
    Stmt bad(Api().mysql_stmt_init(s.get()));
    const std::string wrong = "SELEC 1";
    EXPECT_EQ(Api().mysql_stmt_prepare(bad.get(), wrong.data(), uint32_t(wrong.size())), 1064);
    EXPECT_EQ(Api().mysql_stmt_errno(bad.get()), 1064u);
    EXPECT_TRUE(Api().mysql_stmt_isservererror(bad.get()));
    EXPECT_NE(StmtError(bad.get()).find("You have an error in your SQL syntax"), std::string::npos)
        << StmtError(bad.get());
    // The new error must replace the old one entirely: the code becomes the client's own, and the
    // mark for a server error goes away.
    EXPECT_NE(Api()._mysql_stmt_bind_result(bad.get(), nullptr), 0);
    EXPECT_EQ(Api().mysql_stmt_errno(bad.get()), uint32_t(dal::CR_NO_PREPARE_STMT));
    EXPECT_FALSE(Api().mysql_stmt_isservererror(bad.get()));

    Stmt stmt = Prepare(s.get(), "SELECT 1");
    // Closes the statement on the server but leaves the handle usable, so the execution below
    // still goes out and the refusal comes from the server, not from the client.
    static_cast<dal::TMySqlStmt*>(stmt.get())->Close();
    int32_t code = Api()._mysql_stmt_execute(stmt.get(), nullptr, false, false);
    EXPECT_EQ(code, 1243) << StmtError(stmt.get());  // unknown prepared statement handler
    EXPECT_TRUE(Api().mysql_stmt_isservererror(stmt.get()));
    EXPECT_NE(StmtError(stmt.get()).find("Unknown prepared statement handler"), std::string::npos)
        << StmtError(stmt.get());
    EXPECT_EQ(Api().mysql_ping(s.get()), 0);
}

}  // namespace
