/*
 * Checks against a live server how MySQL columns are typed. The fixture builds one table from the
 * case list, then reads back the column definitions the server sends for SELECT * in sessions with
 * different character sets and options. Each definition is reduced to a length in characters,
 * turned into a database type by GetDBType and then into a field type by DetectFieldType, and
 * compared with the expected values. Position ties it together: field n of the result belongs to
 * entry n of the case list, and expectation i to option set i.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "../MyMapRuleLookup.h"
#include "DirectSession.h"
#include "mysql/MyDataTypeMap.h"
#include "mysql/MySqlApiDirect.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

using dal::PMYSQL;
using dal::PMYSQL_RES;
using dal::TMyFieldTypeOptions;
using dal::TMYSQL_FIELD;
using dal::TMySqlSession;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

using mysql_test::Api;
using mysql_test::Session;

using mysql_test::Connect;

// A failed statement is recorded with ADD_FAILURE, which does not return from the function, so
// helpers that return a value can call this and hand back an empty result. The caller has to stop
// on false itself.
bool Execute(TMySqlSession* s, const std::string& sql) {
    if (Api().mysql_real_query(s, sql.data(), uint32_t(sql.size())) == 0) return true;
    ADD_FAILURE() << sql << ": " << Utf16ToUtf8(Api().mysql_error(s));
    return false;
}

// The column definitions of a query's result, as the record set reads them.
std::vector<TMYSQL_FIELD> Columns(TMySqlSession* s, const std::string& sql, bool unicode) {
    // Stays empty on either failure path, so callers compare its size with the number of columns
    // before they index it.
    std::vector<TMYSQL_FIELD> fields;
    if (!Execute(s, sql)) return fields;
    PMYSQL_RES res = Api().mysql_use_result(s);
    if (res == nullptr) {
        ADD_FAILURE() << sql << ": no result";
        return fields;
    }
    // Read while the result is open, because res may not be used once it is freed.
    for (uint32_t i = 0; i < Api().mysql_num_fields(res); ++i)
        fields.push_back(Api()._mysql_fetch_field_direct(res, i, unicode));
    // mysql_use_result leaves the rows on the connection, and they have to be fetched up to the
    // null before the session can take another statement. The tables here hold no rows, so the
    // first fetch already ends the loop.
    while (Api().mysql_fetch_row(res) != nullptr) {
    }
    Api().mysql_free_result(res);
    return fields;
}

// In MySQL's type codes ENUM, SET, the BLOB types, VAR_STRING, STRING and GEOMETRY sit at the top,
// so one comparison covers them. NULL, VARCHAR and JSON lie below ENUM and need naming; NEWDECIMAL
// lies between JSON and ENUM, so the range cannot simply start at JSON.
bool IsStringWireType(dal::TMySqlFieldType type) {
    return type == dal::FIELD_TYPE_NULL || type == dal::FIELD_TYPE_VARCHAR ||
           type == dal::FIELD_TYPE_JSON || type >= dal::FIELD_TYPE_ENUM;
}

// The length in characters the record set passes on: strings of a text character set in a
// Unicode session divided by the bytes per character; a DECIMAL without its sign and point.
// Past 2^31 the length arrives negative, as a 32-bit length does.
int32_t LengthInChars(const TMYSQL_FIELD& f, int bytesPerChar, bool unicode) {
    uint32_t length = f.LengthInBytes;
    // VARCHAR(20) arrives as 80 bytes in a utf8mb4 session and 80 / 4 gives 20; in a utf8 session
    // it is 60 / 3. VARBINARY(40) has the binary character set, so its 40 stays a count of bytes.
    if (unicode && IsStringWireType(f.MyType) && f.CharsetNr != dal::BinaryCharsetNr)
        length /= uint32_t(bytesPerChar);
    // DECIMAL(10,2) arrives as 12, ten digits plus sign and point, and becomes 10. Without
    // decimals there is no point, so only the sign is taken off.
    if (f.MyType == dal::FIELD_TYPE_NEWDECIMAL || f.MyType == dal::FIELD_TYPE_DECIMAL)
        length -= f.Decimals == 0 ? 1 : 2;
    // A LONGTEXT length of 4294967295 that was not divided becomes -1 here.
    return int32_t(length);
}

// One way of opening a session and detecting types. bytesPerChar has to be the maximum width of a
// character in charset, since the server sizes text columns by it.
struct OptionSet {
    const char* what;
    const char* charset;  // of the session
    int bytesPerChar;
    TMyFieldTypeOptions options;
};

// The order fixes the meaning of ColumnCase::expected. Options that are not named keep their
// defaults; EnableBoolean, for instance, is on unless switched off, which is why only the last set
// expects TINYINT(1) as dtInt8.
const OptionSet OptionSets[] = {
    {"latin1, defaults", "latin1", 1, {}},
    {"utf8mb4, Unicode, not flat, short strings",
     "utf8mb4",
     4,
     {.UseUnicode = true, .LongStrings = false, .FlatBuffers = false}},
    {"utf8, Unicode, checked BCD and FMTBCD, fractions",
     "utf8",
     3,
     {.EnableBCD = true,
      .EnableFMTBCD = true,
      .CheckPrecision = true,
      .UseUnicode = true,
      .FractionSupported = true}},
    {"latin1, checked BCD, bytes, optimized, no Boolean",
     "latin1",
     1,
     {.EnableBCD = true,
      .CheckPrecision = true,
      .BinaryAsString = false,
      .OptimizedBigInt = true,
      .EnableBoolean = false}},
};
constexpr size_t OptionSetCount = std::size(OptionSets);

// What DetectFieldType should return for one column under one option set.
struct Expected {
    uint16_t dataType;
    // In characters, digits or bytes by type, and 0 for memos and blobs. DATETIME(6) has 26: 19
    // for date and time, the point and six digits. SET('x','y') has 3, for "x,y".
    int32_t length;
    // The server sends 31 decimals for FLOAT and DOUBLE without a fixed scale, and that is passed
    // on. Fractions of a second count only with FractionSupported: TIME(3) has scale 3 there and 0
    // elsewhere.
    int32_t scale;
};

// A column of the test table. dbType is the same under every option set; only the field type
// varies. An option set added without a matching entry in expected still compiles, and the missing
// entry is filled with zeros.
struct ColumnCase {
    const char* name;
    const char* definition;
    uint16_t dbType;
    Expected expected[OptionSetCount];
};

using namespace dal;

// Neighbouring rows probe the limits of an option. With precision checked, DECIMAL(10,2) fits
// dtBCD but DECIMAL(20,2) does not: it becomes dtFMTBCD where that is enabled and dtFloat
// otherwise. Without LongStrings, VARCHAR(20) stays dtWStr, VARCHAR(40) becomes dtExtWStr and
// VARCHAR(300) dtWideMemo. OptimizedBigInt narrows BIGINT(11) to dtInt32 but leaves the 20-digit
// BIGINT at dtInt64.
const ColumnCase Cases[] = {
    {"c_tinyint",
     "TINYINT",
     myTinyint,
     {{dtInt8, 4, 0}, {dtInt8, 4, 0}, {dtInt8, 4, 0}, {dtInt8, 4, 0}}},
    {"c_smallint",
     "SMALLINT",
     mySmallint,
     {{dtInt16, 6, 0}, {dtInt16, 6, 0}, {dtInt16, 6, 0}, {dtInt16, 6, 0}}},
    {"c_mediumint",
     "MEDIUMINT",
     myMediumint,
     {{dtInt32, 9, 0}, {dtInt32, 9, 0}, {dtInt32, 9, 0}, {dtInt32, 9, 0}}},
    {"c_int",
     "INT",
     myInteger,
     {{dtInt32, 11, 0}, {dtInt32, 11, 0}, {dtInt32, 11, 0}, {dtInt32, 11, 0}}},
    {"c_bigint",
     "BIGINT",
     myBigint,
     {{dtInt64, 20, 0}, {dtInt64, 20, 0}, {dtInt64, 20, 0}, {dtInt64, 20, 0}}},
    {"c_ubigint",
     "BIGINT UNSIGNED",
     myBigintUnsigned,
     {{dtUInt64, 20, 0}, {dtUInt64, 20, 0}, {dtUInt64, 20, 0}, {dtUInt64, 20, 0}}},
    {"c_float",
     "FLOAT",
     myFloat,
     {{dtFloat, 12, 31}, {dtFloat, 12, 31}, {dtFloat, 12, 31}, {dtFloat, 12, 31}}},
    {"c_double",
     "DOUBLE",
     myDouble,
     {{dtFloat, 22, 31}, {dtFloat, 22, 31}, {dtFloat, 22, 31}, {dtFloat, 22, 31}}},
    {"c_dec10",
     "DECIMAL(10,2)",
     myDecimal,
     {{dtFloat, 10, 2}, {dtFloat, 10, 2}, {dtBCD, 10, 2}, {dtBCD, 10, 2}}},
    {"c_dec20",
     "DECIMAL(20,2)",
     myDecimal,
     {{dtFloat, 20, 2}, {dtFloat, 20, 2}, {dtFMTBCD, 20, 2}, {dtFloat, 20, 2}}},
    {"c_dec65",
     "DECIMAL(65,30)",
     myDecimal,
     {{dtFloat, 65, 30}, {dtFloat, 65, 30}, {dtFMTBCD, 64, 30}, {dtFloat, 65, 30}}},
    {"c_bit1",
     "BIT(1)",
     myBit,
     {{dtInt64, 1, 0}, {dtInt64, 1, 0}, {dtInt64, 1, 0}, {dtInt32, 1, 0}}},
    {"c_bit10",
     "BIT(10)",
     myBit,
     {{dtInt64, 10, 0}, {dtInt64, 10, 0}, {dtInt64, 10, 0}, {dtInt32, 10, 0}}},
    {"c_year",
     "YEAR",
     myYear,
     {{dtUInt16, 4, 0}, {dtUInt16, 4, 0}, {dtUInt16, 4, 0}, {dtUInt16, 4, 0}}},
    {"c_date",
     "DATE",
     myDate,
     {{dtDate, 10, 0}, {dtDate, 10, 0}, {dtDate, 10, 0}, {dtDate, 10, 0}}},
    {"c_time",
     "TIME(3)",
     myTime,
     {{dtTime, 14, 0}, {dtTime, 14, 0}, {dtTime, 14, 3}, {dtTime, 14, 0}}},
    {"c_datetime",
     "DATETIME(6)",
     myDatetime,
     {{dtDateTime, 26, 0}, {dtDateTime, 26, 0}, {dtDateTime, 26, 6}, {dtDateTime, 26, 0}}},
    {"c_timestamp",
     "TIMESTAMP NULL",
     myTimestamp,
     {{dtDateTime, 19, 0}, {dtDateTime, 19, 0}, {dtDateTime, 19, 0}, {dtDateTime, 19, 0}}},
    {"c_char",
     "CHAR(10)",
     myChar,
     {{dtAStr, 10, 0}, {dtWStr, 10, 0}, {dtWStr, 10, 0}, {dtAStr, 10, 0}}},
    {"c_vc20",
     "VARCHAR(20)",
     myVarchar,
     {{dtAStr, 20, 0}, {dtWStr, 20, 0}, {dtWStr, 20, 0}, {dtAStr, 20, 0}}},
    {"c_vc40",
     "VARCHAR(40)",
     myVarchar,
     {{dtAStr, 40, 0}, {dtExtWStr, 40, 0}, {dtWStr, 40, 0}, {dtAStr, 40, 0}}},
    {"c_vc300",
     "VARCHAR(300)",
     myVarchar,
     {{dtAStr, 300, 0}, {dtWideMemo, 0, 0}, {dtWStr, 300, 0}, {dtAStr, 300, 0}}},
    {"c_text",
     "TEXT",
     myText,
     {{dtMemo, 0, 0}, {dtWideMemo, 0, 0}, {dtWideMemo, 0, 0}, {dtMemo, 0, 0}}},
    // Flagged BINARY by the server for its _bin collation: still text.
    {"c_textbin",
     "TEXT COLLATE utf8mb4_bin",
     myText,
     {{dtMemo, 0, 0}, {dtWideMemo, 0, 0}, {dtWideMemo, 0, 0}, {dtMemo, 0, 0}}},
    // Text types all come as BLOB: sized by their length in characters.
    {"c_tinytext",
     "TINYTEXT",
     myTinyText,
     {{dtMemo, 0, 0}, {dtWideMemo, 0, 0}, {dtWideMemo, 0, 0}, {dtMemo, 0, 0}}},
    {"c_mediumtext",
     "MEDIUMTEXT",
     myMediumText,
     {{dtMemo, 0, 0}, {dtWideMemo, 0, 0}, {dtWideMemo, 0, 0}, {dtMemo, 0, 0}}},
    {"c_blob", "BLOB", myBlob, {{dtBlob, 0, 0}, {dtBlob, 0, 0}, {dtBlob, 0, 0}, {dtBlob, 0, 0}}},
    {"c_binary",
     "BINARY(16)",
     myBinary,
     {{dtBytes, 16, 0}, {dtBytes, 16, 0}, {dtBytes, 16, 0}, {dtBytes, 16, 0}}},
    {"c_varbinary",
     "VARBINARY(40)",
     myVarbinary,
     {{dtVarBytes, 40, 0}, {dtExtVarBytes, 40, 0}, {dtVarBytes, 40, 0}, {dtVarBytes, 40, 0}}},
    {"c_enum",
     "ENUM('a','bc')",
     myEnum,
     {{dtAStr, 2, 0}, {dtWStr, 2, 0}, {dtWStr, 2, 0}, {dtAStr, 2, 0}}},
    {"c_set",
     "SET('x','y')",
     mySet,
     {{dtAStr, 3, 0}, {dtWStr, 3, 0}, {dtWStr, 3, 0}, {dtAStr, 3, 0}}},
    // A utf8mb4_bin LONGTEXT, flagged BINARY.
    {"c_json",
     "JSON",
     myLongText,
     {{dtMemo, 0, 0}, {dtWideMemo, 0, 0}, {dtWideMemo, 0, 0}, {dtMemo, 0, 0}}},
    {"c_bool",
     "TINYINT(1)",
     myTinyint,
     {{dtBool, 1, 0}, {dtBool, 1, 0}, {dtBool, 1, 0}, {dtInt8, 1, 0}}},
    {"c_bigint11",
     "BIGINT(11)",
     myBigint,
     {{dtInt64, 11, 0}, {dtInt64, 11, 0}, {dtInt64, 11, 0}, {dtInt32, 11, 0}}},
};

class TypeDetectServer : public ::testing::Test {
protected:
    // The skip and the fatal assertions both return from here, and googletest then leaves out the
    // test body, so the tests may rely on server and Table.
    void SetUp() override {
        server = testsupport::GetTestServer();
        if (server == nullptr) GTEST_SKIP() << "no test server (run through scripts/test)";
        // One table per test: tests may run at the same time.
        Table = std::string("typedetect_") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The fixture does not drop its table, so a later run has to replace it. CREATE OR REPLACE
        // TABLE is MariaDB syntax, which MySQL itself does not accept.
        std::string sql = "CREATE OR REPLACE TABLE " + Table + " (";
        // Columns are created in the order of Cases, which SELECT * keeps; the tests index both by
        // the same number.
        for (const ColumnCase& c : Cases) {
            if (&c != Cases) sql += ", ";
            sql += std::string(c.name) + " " + c.definition;
        }
        sql += ") CHARACTER SET utf8mb4";
        Session s = Connect(*server);
        ASSERT_TRUE(s);
        ASSERT_TRUE(Execute(s.get(), sql));
    }

    // The table's columns as a session of that character set describes them.
    std::vector<TMYSQL_FIELD> TableColumns(const OptionSet& set) {
        // A new session for each call, so that SET NAMES from one option set does not carry over
        // to the next. It must run before the query, because the server describes text columns in
        // the session's character set.
        Session s = Connect(*server);
        if (!s || !Execute(s.get(), std::string("SET NAMES ") + set.charset)) return {};
        return Columns(s.get(), "SELECT * FROM " + Table, set.options.UseUnicode);
    }

    const testsupport::TestServer* server = nullptr;
    std::string Table;
};

TEST_F(TypeDetectServer, EveryColumnTypeUnderEveryOptionSet) {
    for (size_t i = 0; i < OptionSetCount; ++i) {
        const OptionSet& set = OptionSets[i];
        SCOPED_TRACE(set.what);
        std::vector<TMYSQL_FIELD> fields = TableColumns(set);
        // Guards the indexing of Cases below and also catches the empty vector of a failed query.
        ASSERT_EQ(fields.size(), std::size(Cases));
        for (size_t n = 0; n < fields.size(); ++n) {
            const ColumnCase& c = Cases[n];
            const TMYSQL_FIELD& f = fields[n];
            SCOPED_TRACE(testing::Message()
                         << c.name << " " << c.definition << ": wire type " << int(f.MyType)
                         << ", length " << f.LengthInBytes << ", charset " << f.CharsetNr
                         << ", flags 0x" << std::hex << f.Flags);
            const int32_t length = LengthInChars(f, set.bytesPerChar, set.options.UseUnicode);
            // The cast back to uint32_t restores a length that had turned negative, so GetDBType
            // sees the full size of a long text.
            const uint16_t dbType =
                TMyConverterManager::GetDBType(f.MyType, uint32_t(length), f.CharsetNr, f.Flags);
            EXPECT_EQ(dbType, c.dbType);
            // Takes the dbType just computed, not the expected one, so a wrong database type can
            // also show up as a wrong field type.
            TMyFieldType t = DetectFieldType(Utf8ToUtf16(c.name), dbType, length,
                                             int32_t(f.Decimals), Utf8ToUtf16(Table), set.options);
            EXPECT_EQ(t.DataType, c.expected[i].dataType);
            EXPECT_EQ(t.Length, c.expected[i].length);
            EXPECT_EQ(t.Scale, c.expected[i].scale);
        }
    }
}

// A rule that asks for dtBool on a BIT(1) column gives dtUInt16, not dtBool. The other two columns
// show its reach: BIT(10) keeps dtInt64, and TINYINT(1) is dtBool by the default options, without
// the rule.
TEST_F(TypeDetectServer, MapRuleBitOneAsBooleanFetchesIntoUInt16) {
    // Declared before the lookup built from it, so it is destroyed after it.
    TMyMapRules rules;
    ASSERT_NE(rules.AddRule(u"", myBit, 1, 1, -1, -1, dtBool, -1, -1, false, u""), nullptr);
    const TMyFetchConverterLookup lookup = mysql_test::MapRuleLookup(rules);
    const OptionSet& set = OptionSets[0];
    std::vector<TMYSQL_FIELD> fields = TableColumns(set);
    ASSERT_EQ(fields.size(), std::size(Cases));
    const struct {
        const char* name;
        uint16_t dataType;
    } cases[] = {{"c_bit1", dtUInt16}, {"c_bit10", dtInt64}, {"c_bool", dtBool}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Finds the column by its name in Cases. An unknown name ends at fields.size(), which the
        // assertion below turns into a failure before fields is indexed.
        size_t n = 0;
        while (n < fields.size() && std::string(Cases[n].name) != c.name) ++n;
        ASSERT_LT(n, fields.size());
        const TMYSQL_FIELD& f = fields[n];
        const int32_t length = LengthInChars(f, set.bytesPerChar, false);
        const uint16_t dbType =
            TMyConverterManager::GetDBType(f.MyType, uint32_t(length), f.CharsetNr, f.Flags);
        TMyFieldType t = DetectFieldType(Utf8ToUtf16(c.name), dbType, length, int32_t(f.Decimals),
                                         Utf8ToUtf16(Table), set.options, lookup);
        EXPECT_EQ(t.DataType, c.dataType);
    }
}

}  // namespace
