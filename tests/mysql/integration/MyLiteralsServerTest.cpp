/*
 * Writes variants as SQL literals with AppendValueToSQL, sends them to a MySQL server and compares
 * the answer with the value that was meant. LiteralSession keeps one connection in step with its
 * literal settings: escaping mode and character set are given to both sides. WithLiteral puts a
 * literal between a prefix and a suffix, and Value runs the text and turns the outcome into one
 * string, so success, data and server errors are all checked by comparing strings. The
 * parameterised suite runs in both escaping modes with both builders; the code page tests loop
 * over sessions of their own with the 8-bit builder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DirectSession.h"
#include "foundation/CLRClasses.h"
#include "foundation/MemData.h"
#include "foundation/MemDataBlob.h"
#include "mysql/MyClassesLiterals.h"
#include "mysql/MySqlApiDirect.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Guards.h"
#include "platform/TestSwitches.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"
#include "support/TestServer.h"

namespace {

using dal::PMYSQL;
using dal::PMYSQL_RES;
using dal::PMYSQL_ROW;
using dal::TMyLiteralSettings;
using dal::TMySqlSession;
using platform::AnsiString;
using platform::String;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using platform::Variant;

using mysql_test::Api;
using mysql_test::Session;

// Keeps SQL NULL apart from an empty string. A column that holds this very text would look the
// same.
constexpr const char* NullText = "<NULL>";

using mysql_test::Connect;

// The first column of the first row, "<NULL>", "" for a statement without rows, or the
// server's error.
std::string Value(TMySqlSession* s, const std::string& sql) {
    // The length is passed, so a zero byte inside the text does not end the statement.
    if (Api().mysql_real_query(s, sql.data(), uint32_t(sql.size())) != 0)
        return "error " + Utf16ToUtf8(Api().mysql_error(s));
    // INSERT, SET and the like have no columns and so no result to fetch. The tests take "" as
    // their success; a SELECT without rows gives "" too.
    if (Api().mysql_field_count(s) == 0) return "";
    PMYSQL_RES res = Api().mysql_use_result(s);
    // The statement has columns, so a missing result is a failure and not an empty answer.
    if (!res) return "error: no result";
    std::string out;
    bool first = true;
    // The rows are streamed from the server, and the connection takes no new statement until the
    // last one is fetched. The loop therefore reads on after the first row, although only that
    // row's value is kept.
    while (PMYSQL_ROW row = Api().mysql_fetch_row(res)) {
        if (first)
            out = Api()._mysql_fetch_value_is_null(row, 0) ? NullText
                                                           : Api()._mysql_fetch_value_str(row, 0);
        first = false;
    }
    Api().mysql_free_result(res);
    return out;
}

// Two digits per byte, high half first: 0xE9 gives "E9". The loop variable is unsigned because a
// negative char would index outside Digits. Upper case matches the server's HEX(), which one test
// compares with this directly.
std::string Hex(const std::string& bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += Digits[c >> 4];
        out += Digits[c & 0x0F];
    }
    return out;
}

// One string with the zero byte, the quote (0x27), the backslash (0x5C) and all bytes beyond
// ASCII. The counter is an int, as a char could never reach 256.
std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += char(i);
    return bytes;
}

// How the SQL text is built: in an 8-bit builder, or in a UTF-16 builder that is encoded as
// UTF-8 before it is sent.
enum class TBuilderKind { Ansi, Wide };

// A session in one escaping mode and character set, writing literals as a command would.
class LiteralSession {
public:
    // Checks here are EXPECT, since a constructor cannot use the ASSERT forms: a refused SET is
    // reported, but the test goes on.
    LiteralSession(const testsupport::TestServer& server, bool backslashes, const char* charset)
        : fSession(Connect(server)), fCharset(Utf8ToUtf16(charset)) {
        // Must agree with the sql_mode set below. Under NO_BACKSLASH_ESCAPES the server reads \'
        // as a backslash and the end of the string, so only '' can stand for a quote there.
        fSettings.FNeedBackslashes = backslashes;
        fSettings.FUsedCharset = fCharset;
        // Without a connection the object stays unusable; tests check it with ASSERT_TRUE before
        // they call Run.
        if (!fSession) return;
        // Decides both how the server reads the bytes of a literal and how it encodes the text it
        // returns.
        EXPECT_EQ(Run(std::string("SET NAMES ") + charset), "");
        // Replaces the whole sql_mode. Strict mode makes a value that does not fit an error
        // instead of a silently adjusted one, and leaving out NO_ZERO_DATE lets the zero date
        // cases be stored.
        EXPECT_EQ(Run(backslashes ? "SET sql_mode = 'STRICT_ALL_TABLES'"
                                  : "SET sql_mode = 'STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES'"),
                  "");
    }
    explicit operator bool() const { return bool(fSession); }

    std::string Run(const std::string& sql) { return Value(fSession.get(), sql); }

    // prefix + the literal + suffix, sent as a text query.
    std::string WithLiteral(const std::string& prefix, uint16_t dataType, const Variant& value,
                            const std::string& suffix, TBuilderKind kind, bool useUnicode,
                            bool compressBlob = false) {
        // The 8-bit text is sent byte for byte as built, so its literal has to be in the session's
        // character set already.
        if (kind == TBuilderKind::Ansi) {
            dal::AnsiStringBuilder builder;
            builder.Append(prefix);
            dal::AppendValueToSQL(fSettings, builder, dataType, value, false, useUnicode,
                                  compressBlob);
            builder.Append(suffix);
            return Run(builder.ToString());
        }
        // Prefix, literal and suffix are joined as UTF-16 and encoded together at the end, so this
        // path always sends UTF-8.
        dal::WideStringBuilder builder;
        builder.Append(Utf8ToUtf16(prefix));
        dal::AppendValueToSQL(fSettings, builder, dataType, value, false, useUnicode, compressBlob);
        builder.Append(Utf8ToUtf16(suffix));
        return Run(Utf16ToUtf8(builder.ToString()));
    }

private:
    // Temporary tables live as long as this connection, so each LiteralSession starts without any
    // and needs no cleanup.
    Session fSession;
    String fCharset;
    TMyLiteralSettings fSettings;
};

struct ServerMode {
    bool backslashes;
    TBuilderKind builder;
};

// googletest finds this through the argument's namespace and uses it to show the parameter in
// failure messages, so it has to stay in the namespace of ServerMode.
void PrintTo(const ServerMode& mode, std::ostream* out) {
    *out << (mode.backslashes ? "backslash escapes" : "NO_BACKSLASH_ESCAPES") << ", "
         << (mode.builder == TBuilderKind::Ansi ? "8-bit" : "UTF-16") << " builder";
}

// Suffix of the test name, which may hold only letters, digits and underscores and must differ for
// each parameter: {false, Wide} gives "NoBackslashEscapesWideBuilder".
std::string ModeName(const testing::TestParamInfo<ServerMode>& info) {
    return std::string(info.param.backslashes ? "Backslashes" : "NoBackslashEscapes") +
           (info.param.builder == TBuilderKind::Ansi ? "AnsiBuilder" : "WideBuilder");
}

class MySQLLiteralServer : public testing::TestWithParam<ServerMode> {};

// The time parts default to zero, so a call with a date alone means midnight.
Variant DateTime(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
    return Variant::FromDateTime(platform::EncodeDateTime(y, m, d, h, n, s, ms));
}

// A date-time value counts days, so milliseconds become a fraction of one: 25:03:04 is 90184000
// ms, about 1.0438 days. A negative duration gives a negative number. The cast keeps the division
// in floating point.
Variant Duration(int64_t msecs) {
    return Variant::FromDateTime(double(msecs) / platform::MSecsPerDay);
}

struct RoundTripCase {
    const char* what;
    // A column of the table lit, put into the SQL text as it stands.
    const char* column;
    uint16_t dataType;
    Variant value;
    std::string expected;  // as the server returns the stored column (utf8mb4 session)
};

// Each literal is stored into a column of its kind and read back: the server took it for
// the value we meant.
TEST_P(MySQLLiteralServer, EveryLiteralKindStoresTheOriginalValue) {
    REQUIRE_TEST_SERVER(server);
    LiteralSession s(*server, GetParam().backslashes, "utf8mb4");
    ASSERT_TRUE(s);
    // The (3) keeps milliseconds and prints three decimals even for whole seconds, hence
    // "25:03:04.000". DECIMAL(30,9) pads to nine decimals, so -1.2345 returns as "-1.234500000".
    ASSERT_EQ(s.Run("CREATE TEMPORARY TABLE lit (d DATE, t TIME(3), dt DATETIME(3), "
                    "ts TIMESTAMP(3) NULL, f DOUBLE, n DECIMAL(30,9), i BIGINT, "
                    "u BIGINT UNSIGNED, bo TINYINT, s TEXT CHARACTER SET utf8mb4)"),
              "");
    // These 29 digits are more than a double can hold, so the number is parsed from text. The
    // explicit format settings make the parse independent of the process-wide decimal separator.
    platform::TBcd bcd;
    ASSERT_TRUE(platform::TryStrToBcd(u"-12345678901234567890.123456789", bcd,
                                      platform::TFormatSettings{}));
    using namespace std::string_literals;
    // The expected texts follow the server's own formatting. The dtBCD row keeps four decimals, so
    // 1.23456 returns as 1.2346 with padding. 0.1 + 0.2 needs 17 significant digits to read back
    // exactly. The text with a zero byte is given with its length, 7, and its expected value has
    // the s suffix, as both would otherwise end at that byte.
    const RoundTripCase cases[] = {
        {"date", "d", dal::dtDate, DateTime(2024, 2, 29), "2024-02-29"},
        {"zero date", "d", dal::dtDate, Variant::FromDateTime(dal::MyZeroDate), "0000-00-00"},
        {"time past a day", "t", dal::dtTime, Duration(((25 * 60 + 3) * 60 + 4) * 1000),
         "25:03:04.000"},
        {"negative time", "t", dal::dtTime, Duration(-30000), "-00:00:30.000"},
        {"time with ms", "t", dal::dtTime, Duration(12 * 3600000 + 5), "12:00:00.005"},
        {"date-time", "dt", dal::dtDateTime, DateTime(2024, 5, 6, 7, 8, 9),
         "2024-05-06 07:08:09.000"},
        {"date-time with ms", "dt", dal::dtDateTime, DateTime(1899, 12, 29, 23, 59, 59, 999),
         "1899-12-29 23:59:59.999"},
        {"zero date-time", "dt", dal::dtDateTime, Variant::FromDateTime(dal::MyZeroDate),
         "0000-00-00 00:00:00.000"},
        {"time stamp", "ts", dal::dtSQLTimeStamp,
         platform::VarSQLTimeStampCreate(platform::EncodeDateTime(2001, 2, 3, 4, 5, 6, 7)),
         "2001-02-03 04:05:06.007"},
        {"float", "f", dal::dtFloat, Variant(1.5), "1.5"},
        {"small float", "f", dal::dtExtended, Variant(-0.000125), "-0.000125"},
        {"big float", "f", dal::dtFloat, Variant(1.25e20), "1.25e20"},
        {"single", "f", dal::dtSingle, Variant(0.25f), "0.25"},
        {"currency", "n", dal::dtCurrency, Variant(platform::Currency::FromScaled(-12345)),
         "-1.234500000"},
        {"BCD", "n", dal::dtBCD, Variant(1.23456), "1.234600000"},
        {"FMTBCD", "n", dal::dtFMTBCD, platform::VarFMTBcdCreate(bcd),
         "-12345678901234567890.123456789"},
        {"Int64 min", "i", dal::dtInt64, Variant(std::numeric_limits<long long>::min()),
         "-9223372036854775808"},
        {"UInt64 max", "u", dal::dtUInt64, Variant(std::numeric_limits<unsigned long long>::max()),
         "18446744073709551615"},
        {"Boolean", "bo", dal::dtBool, Variant(true), "1"},
        {"empty text", "s", dal::dtWStr, Variant(u""), ""},
        {"O'Brien", "s", dal::dtWStr, Variant(u"O'Brien"), "O'Brien"},
        {"backslash and quotes", "s", dal::dtAStr, Variant(AnsiString("a\\b\"c''")), "a\\b\"c''"},
        {"line feed, CR, ^Z and NUL", "s", dal::dtMemo, Variant(String(u"a\nb\0c\r\x1A", 7)),
         "a\nb\0c\r\x1A"s},
        {"UTF-16 beyond ASCII", "s", dal::dtWideMemo, Variant(u"\u00E9\u4E2D\U0001F600'\\\u00FF"),
         "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80'\\\xC3\xBF"},
        {"8-bit text", "s", dal::dtExtAStr, Variant(AnsiString("caf\xE9")), "caf\xC3\xA9"},
        {"GUID", "s", dal::dtGuid, Variant(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
         "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
        {"number text under an integer type", "u", dal::dtUInt64, Variant(u"18446744073709551614"),
         "18446744073709551614"},
        {"double read back exactly", "f", dal::dtFloat, Variant(0.1 + 0.2), "0.30000000000000004"},
        {"largest power of ten", "f", dal::dtFloat, Variant(1e308), "1e308"},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves the table with just the row of this case, so the SELECT below needs no WHERE.
        ASSERT_EQ(s.Run("DELETE FROM lit"), "");
        // Tells a refused literal from a wrongly read one. For the "empty text" case it is the
        // only check that would notice a missing row, since a SELECT without rows gives "" as
        // well.
        EXPECT_EQ(s.WithLiteral(std::string("INSERT INTO lit (") + c.column + ") VALUES (",
                                c.dataType, c.value, ")", GetParam().builder, true),
                  "");
        EXPECT_EQ(s.Run(std::string("SELECT ") + c.column + " FROM lit"), c.expected);
    }
    // Needs the keyword itself: NULL IS NULL is 1, while the quoted text 'NULL' would give 0.
    EXPECT_EQ(s.WithLiteral("SELECT ", dal::dtInt32, Variant::Null(), " IS NULL",
                            GetParam().builder, true),
              "1");
}

// SQL knows only the point as decimal separator: 1.5 written as 1,5 would break the CAST, and the
// server's error text would fail the comparison.
TEST_P(MySQLLiteralServer, NumbersUnderACommaLocaleStoreTheirValue) {
    REQUIRE_TEST_SERVER(server);
    LiteralSession s(*server, GetParam().backslashes, "utf8mb4");
    ASSERT_TRUE(s);
    platform::Restore comma(platform::FormatSettings().DecimalSeparator, u',');
    struct Case {
        uint16_t dataType;
        Variant value;
        const char* expected;
    };
    // Built after the separator is changed, because the text "7,25" is parsed with the comma.
    // Currency is scaled by 10000, so -25000 is -2.5. The CAST gives every kind the same nine
    // decimals.
    const Case cases[] = {
        {dal::dtFloat, Variant(1.5), "1.500000000"},
        {dal::dtCurrency, Variant(platform::Currency::FromScaled(-25000)), "-2.500000000"},
        {dal::dtBCD, Variant(0.125), "0.125000000"},
        {dal::dtFMTBCD, platform::VarFMTBcdCreate(u"7,25", 10, 2), "7.250000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.WithLiteral("SELECT CAST(", c.dataType, c.value, " AS DECIMAL(30,9))",
                                GetParam().builder, true),
                  c.expected)
            << c.dataType;
}

// Bytes 0 to 255 come back as they were, whether from a byte array, a BLOB or the stored
// form of a compressed BLOB (which then uncompresses to them).
TEST_P(MySQLLiteralServer, BytesOfEveryValueSurviveABlobLiteral) {
    REQUIRE_TEST_SERVER(server);
    // A BLOB must not be converted, whatever the character set of the connection. Each pass opens
    // its own session, so the table bin can be created again.
    for (const char* charset : {"utf8mb4", "latin1", "binary"}) {
        SCOPED_TRACE(charset);
        LiteralSession s(*server, GetParam().backslashes, charset);
        ASSERT_TRUE(s);
        ASSERT_EQ(s.Run("CREATE TEMPORARY TABLE bin (b LONGBLOB)"), "");
        std::string data;
        // 1024 bytes in which the same 256 repeat. The repetition gives compression something to
        // shrink, which the size check below relies on.
        for (int round = 0; round < 4; ++round) data += AllBytes();
        dal::TBlob* blob = new dal::TBlob();
        // Releases the blob also when an ASSERT leaves the test early. As the guard is declared
        // before the variants made from the blob, it runs after they are destroyed.
        platform::ScopeExit releaseBlob([blob] { dal::TSharedObject::Release(blob); });
        blob->SetAsBytes(std::vector<uint8_t>(data.begin(), data.end()));
        const Variant array = platform::VarArrayOfBytes(data.data(), data.size());

        struct Case {
            const char* what;
            uint16_t dataType;
            Variant value;
            // Also chooses the check: false compares the stored bytes directly, true unpacks them
            // first.
            bool compress;
        };
        const Case cases[] = {
            {"byte array", dal::dtVarBytes, array, false},
            {"BLOB", dal::dtBlob, blob->ToVariant(), false},
            {"compressed BLOB", dal::dtBlob, blob->ToVariant(), true},
            // Text of a memo is converted to UTF-8, its stored form never.
            {"compressed memo", dal::dtMemo, blob->ToVariant(), true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_EQ(s.Run("DELETE FROM bin"), "");
            EXPECT_EQ(s.WithLiteral("INSERT INTO bin VALUES (", c.dataType, c.value, ")",
                                    GetParam().builder, true, c.compress),
                      "");
            const std::string stored = s.Run("SELECT b FROM bin");
            if (!c.compress) {
                EXPECT_EQ(Hex(stored), Hex(data));
                continue;
            }
            // Reads the stored bytes back as a client would. The unpacked data alone would not
            // prove compression, since bytes stored plain could compare equal too; GetCompressed
            // and the smaller size rule that out.
            dal::TCompressedBlob* back = new dal::TCompressedBlob();
            platform::ScopeExit releaseBack([back] { dal::TSharedObject::Release(back); });
            back->SetAsBytes(std::vector<uint8_t>(stored.begin(), stored.end()));
            EXPECT_TRUE(back->GetCompressed());
            EXPECT_LT(stored.size(), data.size());
            const std::vector<uint8_t> unpacked = back->GetAsBytes();
            EXPECT_EQ(Hex(std::string(unpacked.begin(), unpacked.end())), Hex(data));
        }
    }
}

// A double's literal finds its own row by key and reads back as the same double; a single's
// literal finds the FLOAT row that a plain decimal text misses.
TEST_P(MySQLLiteralServer, FloatingPointKeysFindTheirRow) {
    REQUIRE_TEST_SERVER(server);
    LiteralSession s(*server, GetParam().backslashes, "utf8mb4");
    ASSERT_TRUE(s);
    ASSERT_EQ(s.Run("CREATE TEMPORARY TABLE num (id INT, d DOUBLE, f FLOAT)"), "");
    // Goes into every trace message, so a failing set of random values can be produced again.
    const uint32_t seed = std::random_device()();
    std::mt19937_64 random(seed);
    // Fixed edge cases: sums and fractions that need 17 digits, both ends near the largest double,
    // and 5e-324, the smallest positive one.
    std::vector<double> values = {0.1 + 0.2, 1e308, -1e308, 5e-324, 1.0 / 3.0, 0.1};
    while (values.size() < 200) {
        // Any finite double: random bits.
        const uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Random bits can also form an infinity or a NaN, which have no literal. They are dropped
        // and the loop draws again until there are 200 values.
        if (std::isfinite(d)) values.push_back(d);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", value " + std::to_string(i));
        const std::string id = std::to_string(i);
        ASSERT_EQ(s.WithLiteral("INSERT INTO num (id, d) VALUES (" + id + ", ", dal::dtFloat,
                                Variant(values[i]), ")", GetParam().builder, true),
                  "");
        // The comparison on d holds only if the server parses the literal to the very same double.
        // The id keeps the count at 1 even if a value was drawn twice.
        EXPECT_EQ(s.WithLiteral("SELECT COUNT(*) FROM num WHERE d = ", dal::dtFloat,
                                Variant(values[i]), " AND id = " + id, GetParam().builder, true),
                  "1");
        // Compared as numbers, since the server may write the same double differently.
        const std::string back = s.Run("SELECT d FROM num WHERE id = " + id);
        EXPECT_EQ(std::strtod(back.c_str(), nullptr), values[i]) << back;
    }

    ASSERT_EQ(s.Run("INSERT INTO num (id, f) VALUES (-1, 0.1)"), "");
    // Shows that the next check means something: the FLOAT column holds about 0.10000000149, which
    // differs from 0.1 once both are compared as doubles.
    EXPECT_EQ(s.Run("SELECT COUNT(*) FROM num WHERE f = 0.1"), "0");
    // The double 0.1 must find the row as well, so under dtSingle the literal has to stand for the
    // value rounded to single precision.
    for (const Variant& single : {Variant(0.1f), Variant(0.1)})
        EXPECT_EQ(s.WithLiteral("SELECT COUNT(*) FROM num WHERE f = ", dal::dtSingle, single, "",
                                GetParam().builder, true),
                  "1");
    // The exception comes from building the text, before anything is sent: an error of the server
    // would be returned by Value as a string.
    EXPECT_THROW(
        s.WithLiteral("SELECT ", dal::dtFloat, Variant(std::nan("")), "", GetParam().builder, true),
        platform::EConvertError);
}

INSTANTIATE_TEST_SUITE_P(Modes, MySQLLiteralServer,
                         testing::Values(ServerMode{true, TBuilderKind::Ansi},
                                         ServerMode{false, TBuilderKind::Ansi},
                                         ServerMode{true, TBuilderKind::Wide},
                                         ServerMode{false, TBuilderKind::Wide}),
                         ModeName);

// Text in the ANSI code page, sent without UTF-8 in a latin1 session.
TEST(MySQLEscapingServerCodePage, AnsiTextInALatin1Session) {
    REQUIRE_TEST_SERVER(server);
    // Both modes are looped over here because this is a plain TEST. The builder is fixed to 8-bit,
    // as the wide one would send UTF-8.
    for (const bool backslashes : {true, false}) {
        LiteralSession s(*server, backslashes, "latin1");
        ASSERT_TRUE(s);
        for (const char16_t* text : {u"O'Brien", u"caf\u00E9 \\ \"x\"", u"a\nb"}) {
            // The latin1 session returns one byte per character, so the text in the ANSI code page
            // is what should come back, from the UTF-16 value and from the 8-bit one alike.
            const std::string expected = platform::UnicodeToAnsi(text);
            EXPECT_EQ(s.WithLiteral("SELECT ", dal::dtWStr, Variant(String(text)), "",
                                    TBuilderKind::Ansi, false),
                      expected);
            EXPECT_EQ(s.WithLiteral("SELECT ", dal::dtAStr, Variant(expected), "",
                                    TBuilderKind::Ansi, false),
                      expected);
        }
    }
}

// Each byte from 0x80 up before a backslash and a quote.
std::string HighBytesBeforeEscapes() {
    std::string bytes;
    // Three bytes for each value, such as 81 5C 27, 384 in all. The byte is made a std::string
    // first, because adding a char to a literal would move the pointer instead of joining text.
    for (int i = 0x80; i < 0x100; ++i) bytes += std::string(1, char(i)) + "\\'";
    return bytes;
}

// Double-byte sessions: a lead byte that the server would pair with a following backslash
// or quote is escaped, so text and arbitrary bytes arrive whole.
TEST(MySQLEscapingServerCodePage, FarEastSessionsKeepLeadBytesApartFromEscapes) {
    REQUIRE_TEST_SERVER(server);
    struct Case {
        // Code page of the process, set apart from the session's charset so that the two can
        // disagree, as in the 1252 rows.
        unsigned codePage;
        const char* charset;
        std::string bytes;
    };
    // In gbk the bytes 95 5C are one character. If the 5C were doubled like a lone backslash, the
    // server would read 95 5C as that character and the added 5C as an escape of whatever follows,
    // so a quote after it could be misread.
    const Case cases[] = {
        // GBK characters whose second byte is a backslash or an "@", and plain ones.
        {936, "gbk", "\x95\x5C\xD6\xD0\x81\x40'\\\x95\x5C"},
        {936, "gbk", AllBytes()},
        // EUC-KR text, then bytes with a quote and a backslash after a lead byte.
        {949, "euckr", "\xB0\xA1\xC7\xD1'\xB1\xDB"},
        {949, "euckr", "\xB0'\xB0\\\xB0"},
        {949, "euckr", AllBytes()},
        // Shift-JIS, cp932 and Big5 characters whose second byte is a backslash ("\x83\x5C",
        // "\x95\x5C", "\xA5\x5C"), then each byte beyond ASCII before a backslash and a quote.
        {932, "sjis", "\x83\x5C'\\\x95\x5C\x81\x40"},
        {932, "sjis", HighBytesBeforeEscapes()},
        {932, "cp932", HighBytesBeforeEscapes()},
        {950, "big5", "\xA5\x5C'\\\xB3\x5C"},
        {950, "big5", HighBytesBeforeEscapes()},
        // The server pairs the session's bytes by its charset whatever the code page is.
        {1252, "gbk", HighBytesBeforeEscapes()},
        {1252, "sjis", HighBytesBeforeEscapes()},
        {1252, "big5", HighBytesBeforeEscapes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " in code page " + std::to_string(c.codePage));
        // Set before the session and the literal are made, and kept in a named variable so that it
        // lasts for the whole pass.
        auto codePage = qvtest::ScopedCodePage(c.codePage);
        LiteralSession s(*server, true, c.charset);
        ASSERT_TRUE(s);
        // HEX() is computed on the server and returns plain ASCII, so the answer shows the bytes
        // the server took, with no character set conversion on the way back.
        EXPECT_EQ(s.WithLiteral("SELECT HEX(", dal::dtBlob, Variant(AnsiString(c.bytes)), ")",
                                TBuilderKind::Ansi, false),
                  Hex(c.bytes));
    }
}

}  // namespace
