// The MySQL record set against the test server: rows of every column type, as text or from a
// prepared statement, read into records compared with the mariadb client's text, the
// descriptors and table information of a result, blocks of rows, prepared statements run
// again, the results of multi-statement texts and procedure calls and the OUT values of a
// call, the additional connection cut short by a KILL, and the sql_mode check of the
// connection.

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DriverConnection.h"
#include "driver/DASQLGenerator.h"
#include "foundation/MemDataSlots.h"
#include "mysql/MyClasses.h"
#include "mysql/MySqlStmt.h"
#include "platform/DateUtils.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

using dal::TMySQLConnection;
using dal::TMySQLFieldDesc;
using dal::TMySQLRecordSet;
using platform::String;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

using driver_test::BackEnd;
using driver_test::BackEndName;
using driver_test::Connection;
using RecordSet = std::unique_ptr<TMySQLRecordSet>;

// The character mode is set before Connect. It defaults to UTF-16 fields, and tests that also
// cover 8-bit ones pass false.
Connection Open(const testsupport::TestServer& server, BackEnd backEnd, bool useUnicode = true) {
    Connection c = driver_test::NewConnection(server, backEnd);
    c->SetProp(dal::prUseUnicode, useUnicode);
    c->Connect(u"");
    return c;
}

// A record set on the connection as the components make one; not yet open.
RecordSet NewRecordSet(TMySQLConnection& c, const std::string& sql, bool fetchAll = true) {
    // The caller owns the record set. The connection is assigned before InitRecordSetProp, and
    // FetchAll is set after it so that the argument has the last word over whatever the connection
    // hands down.
    RecordSet rs(platform::Create<TMySQLRecordSet>());
    rs->SetConnection(&c);
    rs->SetSQL(Utf8ToUtf16(sql));
    c.InitRecordSetProp(rs.get());
    rs->SetProp(dal::prFetchAll, fetchAll);
    return rs;
}

// Runs SQL as a fixture; the test fails when it does not run.
void Sql(const testsupport::TestServer& server, const std::string& sql,
         std::string* output = nullptr) {
    // A fatal assertion returns from this helper and not from the test that called it, which goes
    // on with the failure recorded. ASSERT macros also require the void return type.
    ASSERT_EQ(driver_test::SuiteRunSql(server, sql, output, server.database), 0) << sql;
}

// std::to_string has no overload for 128-bit integers. This width holds both the lowest BIGINT and
// the highest BIGINT UNSIGNED, so a single path can print every integer column.
std::string Int128Text(__int128 value) {
    // The loop below stops at zero and would leave an empty text.
    if (value == 0) return "0";
    const bool negative = value < 0;
    // Negating after the cast to unsigned is defined for every value, the most negative one
    // included, where a signed negation would overflow.
    unsigned __int128 magnitude = negative ? -(unsigned __int128)value : value;
    std::string text;
    // Takes digits from the right and inserts them at the front: 128 gives 8, then 28, then 128,
    // and the sign is added afterwards.
    for (; magnitude; magnitude /= 10) text.insert(text.begin(), char('0' + int(magnitude % 10)));
    return negative ? "-" + text : text;
}

// Gives the fewest digits that read back as the same value of this type. The type matters: 0.1 as
// a float prints 0.1, while that float widened to double prints 0.10000000149011612.
template <class T>
std::string Shortest(T value) {
    char buf[64];
    // to_chars writes no terminating zero, so the string is built from the start of the buffer and
    // the returned end.
    return std::string(buf, std::to_chars(buf, buf + sizeof(buf), value).ptr);
}

// Of the two, dtSingle is held as a float and dtFloat as a double, as the loads in ValueText show.
bool IsFloatType(uint16_t dataType) {
    return dataType == dal::dtSingle || dataType == dal::dtFloat;
}

bool IsDateType(uint16_t dataType) {
    return dataType == dal::dtDate || dataType == dal::dtTime || dataType == dal::dtDateTime;
}

// A date, date-time or time as the client writes it, to milliseconds.
std::string DateText(const TMySQLFieldDesc& field, double value) {
    char buf[64];
    // Records keep milliseconds, so a DATETIME(6) is written with three digits here, a TIME(3)
    // also with three and a plain DATETIME with none.
    const int digits = std::min<int>(field.GetDBScale(), 3);
    // A TIME column is recognised by its server type too, so one held in a field of another date
    // type is still written as hours and not as a calendar date.
    if (field.GetDataType() == dal::dtTime || field.FMySQLType == dal::FIELD_TYPE_TIME) {
        // The value is a fraction of days. Rounding to whole milliseconds removes the error of the
        // binary fraction, and the sign is set aside so that the divisions work on a positive
        // number.
        const long long msecs = std::llround(std::fabs(value) * platform::MSecsPerDay);
        // Hours are not wrapped at 24: -838:59:59 is 3020399000 milliseconds, which gives 838
        // hours, 59 minutes and 59 seconds behind the sign.
        std::snprintf(buf, sizeof(buf), "%s%02lld:%02lld:%02lld", value < 0 ? "-" : "",
                      msecs / 3600000, msecs / 60000 % 60, msecs / 1000 % 60);
        std::string text = buf;
        // Adding 1000 keeps leading zeros: 7 milliseconds become 1007, and the text after the
        // first digit is 007, cut to the number of digits the column has.
        if (digits > 0) text += "." + std::to_string(1000 + msecs % 1000).substr(1, size_t(digits));
        return text;
    }
    int year, month, day, hour, minute, second, msec;
    platform::DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d", year, month, day);
    // A DATE has no time part in the client's output either.
    if (field.GetDataType() == dal::dtDate) return buf;
    std::string text = buf;
    std::snprintf(buf, sizeof(buf), " %02d:%02d:%02d", hour, minute, second);
    text += buf;
    if (digits > 0) text += "." + std::to_string(1000 + msec).substr(1, size_t(digits));
    return text;
}

// A value of the record in the mariadb client's form ("NULL" for Null).
std::string ValueText(TMySQLRecordSet& rs, TMySQLFieldDesc* field, void* record) {
    // Null comes first, since a Null field has no value to read from its slot.
    if (rs.GetNull(field, record)) return "NULL";
    void* slot = static_cast<char*>(record) + field->GetOffset();
    const uint16_t dataType = field->GetDataType();
    // Long values are reached through their BLOB object and not read from the slot. Wide text is
    // converted to UTF-8; 8-bit text and binary data are returned byte for byte.
    if (field->GetIsBlob()) {
        dal::TBlob* blob = rs.GetBlob(field, record);
        return dataType == dal::dtWideMemo ? Utf16ToUtf8(blob->GetAsWideString())
                                           : std::string(blob->GetAsAnsiString());
    }
    switch (dataType) {
        case dal::dtBool:
            return dal::slots::Load<int16_t>(slot) != 0 ? "1" : "0";
        case dal::dtSingle:
            return Shortest(dal::slots::Load<float>(slot));
        case dal::dtFloat:
            return Shortest(dal::slots::Load<double>(slot));
        // A fixed-length binary value carries no length of its own; the field's length applies,
        // zero bytes included.
        case dal::dtBytes:
            return std::string(static_cast<char*>(slot), field->GetLength());
        // The slot starts with a 16-bit length, followed by that many bytes.
        case dal::dtVarBytes:
            return std::string(static_cast<char*>(slot) + 2, dal::slots::Load<uint16_t>(slot));
        // The slot holds a pointer to a block outside the record, and the block has the same form
        // of a 16-bit length followed by the bytes.
        case dal::dtExtVarBytes: {
            auto* block = static_cast<char*>(dal::slots::LoadPtr(slot));
            return std::string(block + 2, dal::slots::Load<uint16_t>(block));
        }
        default:
            break;
    }
    if (dal::slots::IsIntegerType(dataType)) {
        // Loaded into 128 bits so that both readings of a 64-bit slot fit: 18446744073709551615 is
        // stored as -1 and has to be turned back into the unsigned number before it is printed.
        __int128 value = dal::slots::LoadInteger(slot, dataType);
        // A BIGINT UNSIGNED in a signed 64-bit field keeps its 64 bits.
        if (dataType == dal::dtInt64 && field->FIsUnsigned) value = uint64_t(value);
        return Int128Text(value);
    }
    if (IsDateType(dataType)) return DateText(*field, dal::slots::Load<double>(slot));
    platform::Variant value;
    // Whatever is left, such as short texts and decimals, goes through the record set's own
    // conversion to a Variant.
    rs.GetFieldAsVariant(field, record, value);
    return Utf16ToUtf8(platform::VarToStr(value));
}

// The client's text of a value brought to what a record holds: floats rounded once to the
// field's type, fractions of seconds cut to milliseconds.
std::string Expected(const TMySQLFieldDesc& field, const std::string& text) {
    // The word for Null is passed on before any attempt to read it as a number.
    if (text == "NULL") return text;
    if (IsFloatType(field.GetDataType())) {
        // A FLOAT column is parsed as a float even when its field holds a double, because the
        // server's value had that precision. The text 0.1 then becomes the float 0.1 widened,
        // matching the record.
        if (field.GetDataType() == dal::dtSingle || field.FMySQLType == dal::FIELD_TYPE_FLOAT) {
            float value = 0;
            std::from_chars(text.data(), text.data() + text.size(), value);
            return field.GetDataType() == dal::dtSingle ? Shortest(value) : Shortest(double(value));
        }
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return Shortest(value);
    }
    const size_t point = text.rfind('.');
    // Keeps the point and three digits, so 23:59:59.123456 becomes 23:59:59.123. Limited to date
    // types, because a DECIMAL must keep all of its decimals.
    if (IsDateType(field.GetDataType()) && point != std::string::npos)
        return text.substr(0, std::min(text.size(), point + 4));
    return text;
}

// Every record, tab-separated values, one line each, in the client's form.
std::string RecordsAsText(TMySQLRecordSet& rs) {
    void* record = nullptr;
    // The returned guard frees the buffer when it goes out of scope, so it has to be kept in a
    // variable even though it is not used again.
    auto freeRecord = rs.AllocTempRecBuf(record);
    std::string text;
    // Starting from the beginning lets a test read the same open result several times.
    rs.SetToBegin();
    for (;;) {
        rs.GetNextRecord(record);
        // The end shows only after a read that found nothing, so it is tested between reading and
        // using the record. An empty result gives an empty text.
        if (rs.GetEof()) break;
        for (int i = 0; i < rs.GetFields()->Count(); ++i) {
            auto* field = static_cast<TMySQLFieldDesc*>(rs.GetFields()->GetItems(i));
            if (i) text += '\t';
            text += ValueText(rs, field, record);
        }
        text += '\n';
    }
    return text;
}

// The client's output with each cell brought to what the record set's field holds.
std::string ExpectedText(TMySQLRecordSet& rs, const std::string& reference) {
    std::string text;
    size_t start = 0;
    while (start < reference.size()) {
        // Every line of the client's output is expected to end with a line break, and the next one
        // starts right behind it.
        const size_t end = reference.find('\n', start);
        const std::string line = reference.substr(start, end - start);
        size_t cellStart = 0;
        for (int i = 0;; ++i) {
            const size_t tab = line.find('\t', cellStart);
            // The cell number is also the field number, so the client's columns must come in the
            // order of the record set's fields.
            auto* field = static_cast<TMySQLFieldDesc*>(rs.GetFields()->GetItems(i));
            if (i) text += '\t';
            // For the last cell no tab is found and the length becomes very large; substr stops at
            // the end of the line.
            text += Expected(*field, line.substr(cellStart, tab - cellStart));
            if (tab == std::string::npos) break;
            cellStart = tab + 1;
        }
        text += '\n';
        // Moves past the line break; the loop ends when nothing follows it.
        start = end + 1;
    }
    return text;
}

// The first value of a one-row statement's first record, as text.
std::string FirstValue(TMySQLConnection& c, const std::string& sql) {
    // Opening gives no record set when there is no row, which is reported as a text of its own so
    // that a comparison fails legibly.
    std::unique_ptr<dal::TCRRecordSet> found = c.OpenRecordSet(Utf8ToUtf16(sql));
    if (!found) return "<no row>";
    // Returns all that was read, with tabs and the closing line break: SELECT 3 gives "3\n", and a
    // SHOW STATUS line gives both its name and its value.
    return RecordsAsText(*static_cast<TMySQLRecordSet*>(found.get()));
}

// A table of every column type, with a row of edge values, a row of zeros and empty texts, and
// a row of NULLs.
void CreateEveryTypeTable(const testsupport::TestServer& server, const std::string& table) {
    // The first row holds limits, such as 18446744073709551615 and -838:59:59, the second zeros
    // and empty texts, and the third only NULLs. The text of vc has letters beyond ASCII that the
    // 8-bit rounds can still represent. Tests depend on the 28 columns and the three rows.
    Sql(server,
        "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
            " (ti TINYINT, tu TINYINT UNSIGNED, "
            "si SMALLINT, su SMALLINT UNSIGNED, mi MEDIUMINT, mu MEDIUMINT UNSIGNED, i INT, "
            "iu INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED, f FLOAT, d DOUBLE, dc DECIMAL(65,30), "
            "dm DECIMAL(10,2), y YEAR, dt DATE, tm TIME(3), dtm DATETIME(6), ts TIMESTAMP NULL, "
            "ch CHAR(3), vc VARCHAR(20), tx TEXT, bl BLOB, bn BINARY(4), vb VARBINARY(8), "
            "en ENUM('a','b'), st SET('x','y'), js JSON) CHARACTER SET utf8mb4;"
            "INSERT INTO " +
            table +
            " VALUES (-128, 255, -32768, 65535, -8388608, 16777215, -2147483648, "
            "4294967295, -9223372036854775808, 18446744073709551615, -3.25, -2.25e100, "
            "-12345678901234567890123456789012345.123456789012345678901234567890, -12345678.91, "
            "2024, '2024-02-29', '-838:59:59', '1999-12-31 23:59:59.123456', '2038-01-19 "
            "03:14:07', "
            "'abc', '\xC3\x9Cn\xC3\xAF\xE2\x82\xAC', 'long text', 'blob', 'bn12', 'v-b', 'b', "
            "'x,y', '{\"k\": [1, 2]}'), "
            "(0, 0, 0, 0, 0, 0, 0, 0, 9223372036854775807, 9223372036854775808, 0.1, 0.1, 0.1, 0, "
            "1901, '0001-01-01', '00:00:00', '1000-01-01 00:00:00', '1970-01-02 00:00:00', '', '', "
            "'', '', 'abcd', '', 'a', '', '[]'), "
            "(NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
            "NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL);");
}

// Needs no state of its own: each test opens its connections and creates tables under names that
// start with rs_.
class MySQLRecordSetServer : public testing::TestWithParam<BackEnd> {};

INSTANTIATE_TEST_SUITE_P(BackEnds, MySQLRecordSetServer, driver_test::SuiteBackEnds(), BackEndName);

// ---------------------------------------------------------------------------------------
// Values

// Text rows, and a prepared statement's binary rows, of every column type.
TEST_P(MySQLRecordSetServer, EveryColumnType_TextAndPreparedRowsMatchTheServerClient) {
    REQUIRE_TEST_SERVER(server);
    CreateEveryTypeTable(*server, "rs_types");
    // The NULL row sorts last and the other two by ti, -128 before 0. The client's output and the
    // record sets thus have the same order.
    const std::string select = "SELECT * FROM rs_types ORDER BY ti IS NULL, ti";
    std::string reference;
    Sql(*server, select, &reference);

    // UTF-8 into UTF-16 fields, and the code page's charset (latin1) into 8-bit ones.
    for (bool useUnicode : {true, false}) {
        std::string textRecords;
        // The text run comes first and leaves its records here for the prepared run that follows,
        // so the order of the inner loop matters.
        for (bool prepared : {false, true}) {
            SCOPED_TRACE(std::string(useUnicode ? "UseUnicode" : "code page") +
                         (prepared ? ", prepared" : ", text"));
            // A new connection for each combination, since the character mode is set before
            // connecting.
            Connection c = Open(*server, GetParam(), useUnicode);
            RecordSet rs = NewRecordSet(*c, select);
            // The client writes CHAR, ENUM and SET values unpadded.
            rs->SetTrimFixedChar(true);
            // Preparing has to come before Open for the rows to arrive in the binary form.
            if (prepared) rs->Prepare();
            rs->Open();
            ASSERT_EQ(rs->GetFields()->Count(), 28);
            const std::string records = RecordsAsText(*rs);
            // The reference is adapted to the fields of this very record set, because 8-bit and
            // UTF-16 rounds may hold a column in different types.
            EXPECT_EQ(records, ExpectedText(*rs, reference));
            if (prepared)
                EXPECT_EQ(records, textRecords);
            else
                textRecords = records;
            rs->Close();
            // Shows that closing left no unread rows on the link, which would block the next
            // statement.
            EXPECT_EQ(FirstValue(*c, "SELECT 3"), "3\n");
        }
    }
}

// The value reader on a prepared statement's binary rows of the same SELECT: every value that
// fits a record slot comes out as the text row's record holds it.
TEST_P(MySQLRecordSetServer, EveryColumnType_BinaryRowsGiveTheTextRowsValues) {
    REQUIRE_TEST_SERVER(server);
    if (GetParam() != BackEnd::Direct)
        GTEST_SKIP() << "binary row handles are the direct back end's; the client library's "
                        "rows come through result binds";
    CreateEveryTypeTable(*server, "rs_types_binary");
    const std::string select = "SELECT * FROM rs_types_binary ORDER BY ti IS NULL, ti";
    Connection c = Open(*server, GetParam());
    RecordSet rs = NewRecordSet(*c, select);
    // All rows are fetched on opening, so the connection is free for the second statement that is
    // run by hand below.
    rs->Open();

    dal::TMySQLAPI& api = *c->GetMySQLAPI();
    dal::PMYSQL_STMT stmt = api.mysql_stmt_init(c->GetMySQL());
    ASSERT_NE(stmt, nullptr);
    // Declared right after the statement exists, so that it is closed even when one of the
    // assertions below leaves the test early.
    platform::ScopeExit closeStmt([&] { api.mysql_stmt_close(stmt); });
    ASSERT_EQ(api.mysql_stmt_prepare(stmt, select.data(), uint32_t(select.size())), 0);
    ASSERT_EQ(api._mysql_stmt_execute(stmt, nullptr, false, false), 0);
    // No result buffers are bound. The values are read from the row in place, through the pointer
    // and length that the calls in the loop give.
    ASSERT_EQ(api._mysql_stmt_bind_result(stmt, nullptr), 0);

    void* record = nullptr;
    auto freeRecord = rs->AllocTempRecBuf(record);
    rs->SetToBegin();
    dal::TLenArr lens;
    int compared = 0;
    // Both results are advanced together, one record and one binary row per turn, and rely on the
    // same ORDER BY.
    for (int line = 0;; ++line) {
        rs->GetNextRecord(record);
        dal::PMYSQL_ROW row = nullptr;
        const int32_t fetched = api._mysql_stmt_fetch(stmt, row);
        // Both sides have to end at the same row; a longer binary result would still return 0
        // here.
        if (rs->GetEof()) {
            EXPECT_EQ(fetched, dal::MYSQL_NO_DATA);
            break;
        }
        ASSERT_EQ(fetched, 0);
        api._mysql_stmt_fetch_lengths(row, lens);
        for (int i = 0; i < rs->GetFields()->Count(); ++i) {
            auto* field = static_cast<TMySQLFieldDesc*>(rs->GetFields()->GetItems(i));
            const uint16_t dataType = field->GetDataType();
            // Texts, BLOBs and other binary columns are passed over. What remains has its whole
            // value inside the record slot, so the bytes can be compared.
            if (!dal::slots::IsIntegerType(dataType) && !IsFloatType(dataType) &&
                !IsDateType(dataType) && dataType != dal::dtBool && dataType != dal::dtBCD &&
                dataType != dal::dtFMTBCD)
                continue;
            SCOPED_TRACE(Utf16ToUtf8(field->GetName()) + " of row " + std::to_string(line));
            // Nullness is kept apart from the value on both sides and has to agree before a value
            // is read.
            const bool isNull = api._mysql_fetch_value_is_null(row, uint32_t(i));
            EXPECT_EQ(isNull, rs->GetNull(field, record));
            if (isNull) continue;
            // Sized exactly as the field's slot in the record, since the reader writes in that
            // format and the comparison covers all of it.
            std::vector<uint8_t> slot(size_t(field->GetSize()));
            const uint8_t* value = api._mysql_stmt_fetch_value_ptr(stmt, uint32_t(i));
            ASSERT_NE(value, nullptr);
            dal::ReadMyScalarValue(*field, true, value, lens[size_t(i)], slot.data(), true);
            // Compares raw bytes and not printed text, so a difference in the last bit of a double
            // or a date shows up.
            EXPECT_EQ(slot, std::vector<uint8_t>(static_cast<uint8_t*>(record) + field->GetOffset(),
                                                 static_cast<uint8_t*>(record) +
                                                     field->GetOffset() + field->GetSize()));
            // Counted so that a wrong filter, which would skip the columns silently, cannot let
            // the test pass.
            ++compared;
        }
    }
    // 19 columns fit a slot; two rows are not NULL.
    EXPECT_EQ(compared, 38);
}

TEST_P(MySQLRecordSetServer, RowsInBlocks_EveryRowOnceInOrder) {
    REQUIRE_TEST_SERVER(server);
    // The table seq_1_to_60 comes from MariaDB's sequence engine and yields the numbers without a
    // loop or a list of values.
    Sql(*server,
        "DROP TABLE IF EXISTS rs_sixty; CREATE TABLE rs_sixty (id INT PRIMARY KEY);"
        "INSERT INTO rs_sixty SELECT seq FROM seq_1_to_60;");
    std::string expected;
    for (int i = 1; i <= 60; ++i) expected += std::to_string(i) + "\n";
    for (bool fetchAll : {true, false}) {
        SCOPED_TRACE(fetchAll ? "FetchAll" : "on demand");
        Connection c = Open(*server, GetParam());
        RecordSet rs = NewRecordSet(*c, "SELECT id FROM rs_sixty ORDER BY id", fetchAll);
        // Sixty rows in blocks of 25 make two full blocks and one of 10, so both a full and a
        // partial last block are read.
        rs->SetProp(dal::prFetchRows, 25);
        rs->Open();
        // One block until the reader asks for more.
        EXPECT_EQ(rs->GetRecordCount(), fetchAll ? 60 : 25);
        // Reading on makes the on-demand record set fetch the remaining blocks; a row lost or
        // repeated at a block's edge would change the text.
        EXPECT_EQ(RecordsAsText(*rs), expected);
        rs->Close();
        EXPECT_EQ(c->GetServerVersion().empty(), false);
    }
}

struct SpecialValueCase {
    // Also the end of the table name and the test's name, so it has to be unique and made of
    // letters that are valid in both.
    const char* what;
    const char* column;
    const char* value;  // SQL literal inserted with zero dates allowed
    // A value of 0 leaves the default in force, which is why the two ZeroDate cases that pass
    // prNullForZeroDate switch it off with false, while ZeroDateAsNull sets nothing.
    int prop;  // a property set before the open (of the connection for its own), 0 for none
    bool propValue;
    bool trimFixedChar;
    std::string expected;                // the records' text, or "error: " and the error's message
    uint16_t dataType = dal::dtUnknown;  // the field's, when the case is about it
    // A user rule maps the column's DB type (of length 1 for BIT) to the data type.
    uint16_t ruleDBType = 0;
};

// GoogleTest finds this function by its argument and prints the case's name instead of the bytes
// of the struct.
void PrintTo(const SpecialValueCase& c, std::ostream* os) {
    *os << c.what;
}

class MySQLRecordSetServerValues : public testing::TestWithParam<SpecialValueCase> {};

TEST_P(MySQLRecordSetServerValues, ReadAsTheFieldAsks) {
    REQUIRE_TEST_SERVER(server);
    const SpecialValueCase& c = GetParam();
    // A table per case: the cases run in parallel.
    const std::string table = std::string("rs_value_") + c.what;
    // The empty sql_mode is set in the same script as the INSERT, because it holds for that
    // session only, and a strict mode could refuse the zero dates.
    Sql(*server, "SET SESSION sql_mode=''; DROP TABLE IF EXISTS " + table + "; CREATE TABLE " +
                     table + " (v " + c.column + "); INSERT INTO " + table + " VALUES (" + c.value +
                     ");");
    // These cases run on the direct back end alone; the parameter is the value and not the back
    // end.
    Connection conn = Open(*server, BackEnd::Direct);
    RecordSet rs = NewRecordSet(*conn, "SELECT v FROM " + table);
    if (c.prop == dal::prOptimizedBigInt)
        conn->SetProp(c.prop, c.propValue);
    else if (c.prop)
        rs->SetProp(c.prop, c.propValue);
    // Set for every case, so the padded ones state explicitly that the blanks are kept.
    rs->SetTrimFixedChar(c.trimFixedChar);
    if (c.ruleDBType)
        rs->GetDataTypeMap()->AddRule(u"", c.ruleDBType, c.ruleDBType == dal::myBit ? 1 : -1,
                                      c.ruleDBType == dal::myBit ? 1 : -1, -1, -1, c.dataType, -1,
                                      -1, false, u"");
    std::string text;
    // Open and the reading share the block because a value that does not fit may be reported by
    // either. The message becomes the text, so errors and rows are compared alike.
    try {
        rs->Open();
        text = RecordsAsText(*rs);
    } catch (const platform::Exception& e) {
        text = "error: " + Utf16ToUtf8(e.Message());
    }
    EXPECT_EQ(text, c.expected);
    // The connection goes on after a value that did not fit.
    EXPECT_EQ(FirstValue(*conn, "SELECT 9"), "9\n");
    // The type the field shows: a rule's converter maps the stored one.
    if (c.dataType != dal::dtUnknown && rs->GetFields()->Count() > 0) {
        // Checked where the case names a type and the result has fields. The mapped type is the
        // one after a rule's conversion; without a rule it has to be the expected type as well.
        EXPECT_EQ(rs->GetFields()->GetItems(0)->GetMappedDataType(), c.dataType);
    }
}

// The blanks are counted in characters and not in bytes: LongFixedCharNotAscii has two letters
// that take five bytes in UTF-8 and still needs 198 blanks to reach 200. In the optimised BIGINT
// pair, -2147483648 is the lowest value of 32 bits and fits, while 3000000000 lies above
// 2147483647 and must raise an error instead of wrapping.
const SpecialValueCase SpecialValueCases[] = {
    {"ZeroDateAsNull", "DATETIME", "'0000-00-00 00:00:00'", 0, false, false, "NULL\n"},
    {"ZeroDateAsDate", "DATETIME", "'0000-00-00 00:00:00'", dal::prNullForZeroDate, false, false,
     "0100-01-01 00:00:00\n"},
    {"ZeroDateOfDateColumn", "DATE", "'0000-00-00'", dal::prNullForZeroDate, false, false,
     "0100-01-01\n"},
    {"NegativeTimeOfMoreThanADay", "TIME", "'-838:59:59'", 0, false, false, "-838:59:59\n"},
    {"FixedCharPadded", "CHAR(5)", "'ab'", 0, false, false, "ab   \n"},
    {"FixedCharTrimmed", "CHAR(5)", "'ab'", 0, false, true, "ab\n"},
    // Long enough to be held out of the record, as UTF-16 text.
    {"LongFixedCharPadded", "CHAR(200)", "'ab'", 0, false, false,
     "ab" + std::string(198, ' ') + "\n"},
    {"LongFixedCharTrimmed", "CHAR(200)", "'ab'", 0, false, true, "ab\n"},
    {"LongFixedCharNotAscii", "CHAR(200)", "'\xC3\xA6\xE2\x82\xAC'", 0, false, false,
     "\xC3\xA6\xE2\x82\xAC" + std::string(198, ' ') + "\n"},
    {"BitOfOneAsBoolean", "BIT(1)", "b'1'", 0, false, false, "1\n", dal::dtBool, dal::myBit},
    {"BitOfOneZeroAsBoolean", "BIT(1)", "b'0'", 0, false, false, "0\n", dal::dtBool, dal::myBit},
    {"BigintNarrowedByARule", "BIGINT", "-2147483648", 0, false, false, "-2147483648\n",
     dal::dtInt32, dal::myBigint},
    // OptimizedBigInt fetches a BIGINT of few digits into 32 bits.
    {"BigintOptimized", "BIGINT(5)", "-2147483648", dal::prOptimizedBigInt, true, false,
     "-2147483648\n", dal::dtInt32},
    {"BigintBeyondTheOptimizedField", "BIGINT(5)", "3000000000", dal::prOptimizedBigInt, true,
     false,
     "error: 3000000000 is not a valid value for field 'v'. The allowed range is -2147483648 to "
     "2147483647",
     dal::dtInt32},
    {"DecimalUnsigned", "DECIMAL(10,2) UNSIGNED", "12345678.99", 0, false, false, "12345678.99\n"},
};

// Cases of one back end: the embedded binary leaves them to the integration binary.
#ifndef QV_EMBEDDED_BACKEND
INSTANTIATE_TEST_SUITE_P(Cases, MySQLRecordSetServerValues, testing::ValuesIn(SpecialValueCases),
                         [](const auto& info) { return std::string(info.param.what); });
#else
// GoogleTest reports a parameterised suite without instances as a failure unless it is told that
// this is intended.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MySQLRecordSetServerValues);
#endif

// ---------------------------------------------------------------------------------------
// Descriptors and table information

TEST_P(MySQLRecordSetServer, Descriptors_LengthsFlagsAndKeysOfEachColumn) {
    REQUIRE_TEST_SERVER(server);
    // Each column stands for one rule: signed and unsigned decimals with and without a scale, a
    // stamp filled by the server, a unique key and a plain text.
    Sql(*server,
        "DROP TABLE IF EXISTS rs_desc; CREATE TABLE rs_desc (a TINYINT(1) NOT NULL "
        "AUTO_INCREMENT PRIMARY KEY, d DECIMAL(10,2), du DECIMAL(10,2) UNSIGNED, "
        "dz DECIMAL(10,0), dzu DECIMAL(10,0) UNSIGNED, ts TIMESTAMP NOT NULL DEFAULT "
        "CURRENT_TIMESTAMP, n INT NOT NULL UNIQUE, v VARCHAR(7))");
    struct Case {
        const char* column;
        int32_t dbLength;
        // The number of characters the printed value may need. DECIMAL(10,2) takes ten digits, a
        // point and a sign, which makes 12; without the sign 11, and without the point and the
        // sign 10.
        int32_t dbLengthAsString;  // with NumberFieldsAsString
        // Required means that the user has to supply a value. The columns a and ts are NOT NULL
        // too, but the server fills them, so n alone is required.
        bool required, key, primaryKey, autoIncrement, isUnsigned;
    } cases[] = {
        {"a", 1, 1, false, true, true, true, false},
        {"d", 10, 12, false, false, false, false, false},
        {"du", 10, 11, false, false, false, false, true},
        {"dz", 10, 11, false, false, false, false, false},
        {"dzu", 10, 10, false, false, false, false, true},
        // The server marks TIMESTAMP columns unsigned.
        {"ts", 19, 19, false, false, false, false, true},
        {"n", 11, 11, true, true, false, false, false},
        {"v", 7, 7, false, false, false, false, false},
    };
    Connection c = Open(*server, GetParam());
    // Lengths are the only thing the option may change here; the flags are compared with the same
    // expectations in both rounds.
    for (bool numbersAsString : {false, true}) {
        RecordSet rs = NewRecordSet(*c, "SELECT * FROM rs_desc");
        rs->SetProp(dal::prNumberFieldsAsString, numbersAsString);
        rs->Open();
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.column) + (numbersAsString ? " as string" : ""));
            auto* field = static_cast<TMySQLFieldDesc*>(rs->FieldByName(Utf8ToUtf16(k.column)));
            EXPECT_EQ(field->GetDBLength(), numbersAsString ? k.dbLengthAsString : k.dbLength);
            EXPECT_EQ(field->GetRequired(), k.required);
            EXPECT_EQ(field->GetIsKey(), k.key);
            EXPECT_EQ(field->FIsPrimaryKey, k.primaryKey);
            EXPECT_EQ(field->GetIsAutoIncrement(), k.autoIncrement);
            EXPECT_EQ(field->FIsUnsigned, k.isUnsigned);
            EXPECT_EQ(Utf16ToUtf8(field->GetTableInfo()->GetTableName()), "rs_desc");
        }
        auto* table = static_cast<dal::TMyTableInfo*>(rs->GetTablesInfo()->GetItem(0));
        // Compared by address: the table information has to point at the field of this result, not
        // at an equal one.
        EXPECT_EQ(table->FTimestampField, rs->FieldByName(u"ts"));
    }
}

TEST_P(MySQLRecordSetServer, TableInformation_AliasesAndJoinedTables) {
    REQUIRE_TEST_SERVER(server);
    // The column a exists in both tables, so a field can be assigned properly only by the table it
    // came from and not by its name.
    Sql(*server,
        "DROP TABLE IF EXISTS rs_t1, rs_t2; CREATE TABLE rs_t1 (a INT, b INT); "
        "CREATE TABLE rs_t2 (a INT, c INT); INSERT INTO rs_t1 VALUES (1, 2); "
        "INSERT INTO rs_t2 VALUES (1, 3);");
    Connection c = Open(*server, GetParam());
    RecordSet rs = NewRecordSet(
        *c, "SELECT x.a, x.b, rs_t2.c FROM rs_t1 x JOIN rs_t2 ON x.a = rs_t2.a WHERE x.b > 0");
    rs->Open();
    EXPECT_EQ(RecordsAsText(*rs), "1\t2\t3\n");
    dal::TCRTablesInfo* tables = rs->GetTablesInfo();
    ASSERT_EQ(tables->GetCount(), 2);
    std::vector<std::string> seen;
    seen.reserve(size_t(tables->GetCount()));
    for (int i = 0; i < tables->GetCount(); ++i)
        seen.push_back(Utf16ToUtf8(tables->GetItem(i)->GetTableName()) + "/" +
                       Utf16ToUtf8(tables->GetItem(i)->GetTableAlias()));
    // Table and alias are joined by a slash: x is the alias of rs_t1, and rs_t2 was selected under
    // its own name and has an empty alias.
    EXPECT_EQ(seen, (std::vector<std::string>{"rs_t1/x", "rs_t2/"}));
    // The field has to share the entry of the table list, so a change to that entry is seen
    // through the field too.
    EXPECT_EQ(static_cast<dal::TCRFieldDesc*>(rs->FieldByName(u"c"))->GetTableInfo(),
              tables->GetItem(1));
}

// The descriptors of an open record set, one line per field, with its table.
std::string DescriptorsText(TMySQLRecordSet& rs) {
    // Collects everything the reopening tests compare about a field's description. Values are
    // printed and addresses are not, so two record sets can be compared; a property missing here
    // goes unnoticed by those tests.
    std::string text;
    for (int i = 0; i < rs.GetFields()->Count(); ++i) {
        auto* f = static_cast<TMySQLFieldDesc*>(rs.GetFields()->GetItems(i));
        dal::TCRTableInfo* table = f->GetTableInfo();
        text += Utf16ToUtf8(f->GetName()) + "/" + Utf16ToUtf8(f->GetActualName()) + " no " +
                std::to_string(f->GetFieldNo()) + "," + std::to_string(f->GetActualFieldNo()) +
                " type " + std::to_string(f->GetDataType()) + "," +
                std::to_string(f->GetSubDataType()) + " db " + std::to_string(f->GetDBType()) +
                "," + std::to_string(f->GetDBLength()) + "," + std::to_string(f->GetDBScale()) +
                " len " + std::to_string(f->GetLength()) + "," + std::to_string(f->GetScale()) +
                "," + std::to_string(f->GetSize()) + " my " + std::to_string(f->FMySQLType) +
                " flags " + std::to_string(f->GetFixed()) + std::to_string(f->GetReadOnly()) +
                std::to_string(f->GetRequired()) + std::to_string(f->GetIsKey()) +
                std::to_string(f->GetIsAutoIncrement()) + std::to_string(f->FIsUnsigned) +
                std::to_string(f->FIsBinary) + std::to_string(f->FIsPrimaryKey) +
                std::to_string(f->FIsCurrentTimestamp) + " table " +
                (table ? Utf16ToUtf8(table->GetTableName()) + "/" +
                             Utf16ToUtf8(table->GetTableAlias()) + "/" +
                             Utf16ToUtf8(table->GetTableNameFull())
                       : std::string("-")) +
                "\n";
    }
    return text;
}

// Reopened again and again, a record set describes each result as a record set opened for
// the first time does, also after the table changed under the same statement text.
TEST_P(MySQLRecordSetServer, Reopened_DescriptorsFollowTheResultAfterEachTableChange) {
    REQUIRE_TEST_SERVER(server);
    Sql(*server,
        "DROP TABLE IF EXISTS rs_reopen; CREATE TABLE rs_reopen (id INT NOT NULL PRIMARY KEY, "
        "v INT, note TEXT, ts TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP); INSERT INTO "
        "rs_reopen VALUES (1, 12, 'short', '2020-01-02 03:04:05');");
    // All record sets share this connection, and each one is closed or fully fetched before the
    // next statement runs.
    Connection c = Open(*server, GetParam());
    // The last two have names that only a suffix makes unique.
    const std::string sqls[] = {"SELECT * FROM rs_reopen", "SELECT x.* FROM rs_reopen x",
                                "SELECT id, v AS value FROM rs_reopen WHERE id > 0",
                                "SELECT id, v AS ID, id FROM rs_reopen",
                                "SELECT id AS `n\xC3\xB8`, v AS `N\xC3\x98` FROM rs_reopen"};
    // The changes build on one another. The empty first entry compares the untouched table, and
    // the others alter a type, the number of columns, nullability, a key and the positions of
    // later columns.
    const char* changes[] = {
        "",
        "ALTER TABLE rs_reopen MODIFY v VARCHAR(10)",
        "ALTER TABLE rs_reopen ADD COLUMN w DOUBLE NOT NULL DEFAULT 2.5",
        "ALTER TABLE rs_reopen MODIFY v BIGINT UNSIGNED NOT NULL",
        "ALTER TABLE rs_reopen DROP PRIMARY KEY",
        "ALTER TABLE rs_reopen DROP COLUMN note",
    };
    // Created once and kept through every change, so each carries the description of its earlier
    // openings into the next one.
    std::vector<RecordSet> reopened;
    for (const std::string& sql : sqls) reopened.push_back(NewRecordSet(*c, sql));
    for (const char* change : changes) {
        // Altered through the same connection that the record sets use, between their openings.
        if (*change) c->ExecCommand(Utf8ToUtf16(change));
        for (size_t q = 0; q < std::size(sqls); ++q) {
            SCOPED_TRACE(std::string(change) + " / " + sqls[q]);
            // A record set without a past gives the reference for this state of the table.
            RecordSet fresh = NewRecordSet(*c, sqls[q]);
            fresh->Open();
            const std::string descriptors = DescriptorsText(*fresh);
            const std::string records = RecordsAsText(*fresh);
            // Opened three times for each change: the first opening meets the changed table, and
            // the later ones meet a result equal to the one just described, where a kept
            // description may be used.
            for (int round = 0; round < 3; ++round) {
                reopened[q]->Open();
                EXPECT_EQ(DescriptorsText(*reopened[q]), descriptors) << "round " << round;
                EXPECT_EQ(RecordsAsText(*reopened[q]), records) << "round " << round;
                reopened[q]->Close();
            }
        }
    }
}

// Reopened while open, as a refresh does: a new parameter value reads its row into the kept
// descriptors, and a result whose columns changed in between is read as the fresh record set
// of the statement reads it, text or prepared.
TEST_P(MySQLRecordSetServer, ReopenedWhileOpen_NewValueAndChangedColumnsReadAsAFreshOpen) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server, GetParam());
    const std::string sql = "SELECT * FROM rs_refresh WHERE id = :id";
    // True for the back ends that go through a client library, which treat prepared statements
    // differently in two places below.
    const bool library = GetParam() != BackEnd::Direct;
    struct Change {
        std::string sql;
        // Tells whether the statement's result gets more or fewer columns. The last change drops
        // one and adds one, so the count stays at three and only the columns themselves reveal the
        // difference.
        bool countChanges;
    } changes[] = {
        {"ALTER TABLE rs_refresh MODIFY v VARCHAR(10); UPDATE rs_refresh SET v = 'text'", false},
        {"ALTER TABLE rs_refresh ADD COLUMN w DOUBLE NOT NULL DEFAULT 2.5", true},
        {"ALTER TABLE rs_refresh DROP COLUMN note", true},
        {"ALTER TABLE rs_refresh DROP COLUMN note, ADD COLUMN n2 VARCHAR(5) DEFAULT 'n'", false},
    };
    // The parameter is looked up anew on each call, so the helper works for the record set under
    // test and for the fresh one.
    auto setId = [](TMySQLRecordSet& rs, int value) {
        dal::TParamDesc* id = rs.GetMySQLCommand()->GetParams().ParamByName(u"id");
        id->SetDataType(dal::dtInt32);
        id->SetValue(platform::Variant(value));
    };
    for (bool prepared : {false, true}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(prepared ? "prepared / " : "text / ") + change.sql);
            // The table is made again for each case, because every change starts from the same
            // three columns.
            Sql(*server,
                "DROP TABLE IF EXISTS rs_refresh; CREATE TABLE rs_refresh (id INT NOT NULL "
                "PRIMARY KEY, v INT, note TEXT); INSERT INTO rs_refresh VALUES (1, 12, 'a'), "
                "(2, 13, 'bb');");
            RecordSet rs = NewRecordSet(*c, sql);
            setId(*rs, 1);
            if (prepared) rs->Prepare();
            rs->Open();
            EXPECT_EQ(RecordsAsText(*rs), "1\t12\ta\n");
            setId(*rs, 2);
            // Reopened without a Close in between, and the table is unchanged so far: the new
            // value has to bring the second row under the same fields.
            rs->Reopen();
            EXPECT_EQ(RecordsAsText(*rs), "2\t13\tbb\n");
            // Possible while the record set is open, because all of its rows have been fetched and
            // the link is free.
            c->ExecCommand(Utf8ToUtf16(change.sql));
            if (prepared && change.countChanges && library) {
                // The client libraries refuse a statement whose result gained or lost a column
                // until it is prepared again.
                EXPECT_THROW(rs->Reopen(), platform::Exception);
                // The record set is given up here; it goes out of scope without the comparison
                // below.
                continue;
            }
            rs->Reopen();
            // The reference is a text statement in both rounds, so a prepared reopening has to
            // give the same values as plain text rows.
            RecordSet fresh = NewRecordSet(*c, sql);
            setId(*fresh, 2);
            fresh->Open();
            // The client libraries keep a prepared statement's column names from its preparing.
            if (!prepared || !library) {
                EXPECT_EQ(DescriptorsText(*rs), DescriptorsText(*fresh));
            }
            EXPECT_EQ(RecordsAsText(*rs), RecordsAsText(*fresh));
            rs->Close();
        }
    }
}

// A reopening that fails, before its statement leaves (a value that does not convert) or in
// the server (the table is gone), leaves no rows of the last opening behind, and the record
// set opens again once the cause is mended, text or prepared.
TEST_P(MySQLRecordSetServer, ReopenThatFails_LastRowsGoneAndTheRecordSetOpensAgain) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server, GetParam());
    // Used twice in each round, first as the starting point and later to mend what the server
    // error case dropped. The second note has 90,000 characters, more than a TEXT can hold, hence
    // MEDIUMTEXT.
    const char* table =
        "DROP TABLE IF EXISTS rs_refail; CREATE TABLE rs_refail (id INT NOT NULL PRIMARY KEY, "
        "note MEDIUMTEXT); INSERT INTO rs_refail VALUES (1, 'one'), (2, REPEAT('two', 30000));";
    for (bool prepared : {false, true}) {
        for (bool inServer : {false, true}) {
            SCOPED_TRACE(std::string(prepared ? "prepared" : "text") +
                         (inServer ? ", server error" : ", value error"));
            Sql(*server, table);
            RecordSet rs = NewRecordSet(*c, "SELECT * FROM rs_refail WHERE id >= :id");
            // The pointer is used up to the end of the round, also after the failed reopening, so
            // the parameter has to stay the same object.
            dal::TParamDesc* id = rs->GetMySQLCommand()->GetParams().ParamByName(u"id");
            id->SetDataType(dal::dtInt32);
            id->SetValue(platform::Variant(1));
            if (prepared) rs->Prepare();
            rs->Open();
            // With id >= 1 both rows are there; the test needs rows in place to see that the
            // failure removes them.
            ASSERT_EQ(rs->GetRecordCount(), 2);
            // One failure happens while the parameter is converted, before anything is sent, and
            // the other in the server's answer. The two stop at different points and have to leave
            // the same state.
            if (inServer)
                Sql(*server, "DROP TABLE rs_refail");
            else
                id->SetValue(platform::Variant(u"not a number"));
            EXPECT_THROW(rs->Reopen(), platform::Exception);
            // Both the count and a full read are checked, as leftover rows could show up in
            // either.
            EXPECT_EQ(rs->GetRecordCount(), 0);
            EXPECT_EQ(RecordsAsText(*rs), "");
            rs->Close();
            // Brings the table back; for the value error this replaces it with an equal one, so
            // both cases go on alike.
            Sql(*server, table);
            id->SetValue(platform::Variant(2));
            // The failure may or may not have cost the prepared state. The statement is prepared
            // again only where it was lost.
            if (prepared && !rs->GetPrepared()) rs->Prepare();
            rs->Open();
            std::string twos;
            for (int i = 0; i < 30000; ++i) twos += "two";
            // The long second row now comes first and alone, so nothing of the earlier two rows
            // can hide in the result.
            EXPECT_EQ(RecordsAsText(*rs), "2\t" + twos + "\n");
        }
    }
}

// A record set reopened over the very same columns describes them anew when an option that
// shapes its fields changed in between, and back again when it is switched off.
TEST_P(MySQLRecordSetServer, Reopened_FieldOptionSwitchedBetweenOpens_DescribedAnew) {
    REQUIRE_TEST_SERVER(server);
    Sql(*server,
        "DROP TABLE IF EXISTS rs_reopen_opt; CREATE TABLE rs_reopen_opt (id INT NOT NULL "
        "PRIMARY KEY, flag TINYINT(1), amount DECIMAL(8,2)); INSERT INTO rs_reopen_opt VALUES "
        "(1, 1, 2.50);");
    Connection c = Open(*server, GetParam());
    const std::string sql = "SELECT id, flag, amount FROM rs_reopen_opt";
    // The columns of the table are chosen so that each of these options has one to act on.
    const int options[] = {dal::prFieldsAsString, dal::prNumberFieldsAsString,
                           dal::prEnableBoolean};
    for (int option : options) {
        SCOPED_TRACE("option " + std::to_string(option));
        RecordSet reopened = NewRecordSet(*c, sql);
        std::string described[2];  // off, on
        // The same record set goes off, on and off again. The last step shows that the description
        // made with the option does not stick.
        for (bool on : {false, true, false}) {
            reopened->SetProp(option, on);
            RecordSet fresh = NewRecordSet(*c, sql);
            fresh->SetProp(option, on);
            fresh->Open();
            // Indexed by the flag itself, so the off entry is written twice and holds the last
            // description.
            described[on] = DescriptorsText(*fresh);
            // Twice: the second opening is the one that may take the kept description.
            for (int round = 0; round < 2; ++round) {
                reopened->Open();
                EXPECT_EQ(DescriptorsText(*reopened), DescriptorsText(*fresh))
                    << (on ? "on" : "off") << ", round " << round;
                EXPECT_EQ(RecordsAsText(*reopened), RecordsAsText(*fresh));
                reopened->Close();
            }
        }
        // Guards the test itself: if the option made no difference, a stale description would pass
        // every comparison above.
        EXPECT_NE(described[0], described[1]) << "the option changes no field";
    }
}

// What an opening's users change on its descriptors beyond the description (dataset flags,
// defaults, prefetch marks, table links) is gone after a close and reopen of the same text:
// the reopened descriptors are those a record set opened for the first time has.
TEST_P(MySQLRecordSetServer, Reopened_ChangesMadeToTheDescriptorsDoNotCarryOver) {
    REQUIRE_TEST_SERVER(server);
    Sql(*server,
        "DROP TABLE IF EXISTS rs_reopen_marks; CREATE TABLE rs_reopen_marks (id INT NOT NULL "
        "PRIMARY KEY, name VARCHAR(20) NOT NULL, note TEXT); INSERT INTO rs_reopen_marks "
        "VALUES (1, 'a', 'first'), (2, 'b', NULL);");
    Connection c = Open(*server, GetParam());
    const std::string sql = "SELECT id, name, note FROM rs_reopen_marks";
    // Adds the properties that DescriptorsText does not print, so both texts together cover what
    // the marks below change.
    auto extra = [](TMySQLRecordSet& rs) {
        std::string text;
        for (int i = 0; i < rs.GetFields()->Count(); ++i) {
            auto* f = static_cast<TMySQLFieldDesc*>(rs.GetFields()->GetItems(i));
            text += std::to_string(f->GetHidden()) + std::to_string(f->GetHiddenObject()) +
                    std::to_string(f->GetReserved()) + std::to_string(f->GetUpdateable()) +
                    std::to_string(f->GetIsPrefetched()) +
                    std::to_string(f->GetIsImplicityPrefetched()) +
                    std::to_string(f->GetIsNational()) + " map " +
                    std::to_string(f->GetMapLength()) + "," + std::to_string(f->GetMapScale()) +
                    " enc " + std::to_string(f->GetEncryptState()) + " default '" +
                    Utf16ToUtf8(f->GetDefaultExpr()) + "'\n";
        }
        return text;
    };
    struct Mark {
        const char* what;
        // A plain function pointer is enough, because none of the lambdas captures anything.
        void (*apply)(TMySQLFieldDesc&);
    };
    const Mark marks[] = {
        {"hidden", [](TMySQLFieldDesc& f) { f.SetHidden(true); }},
        {"hidden object", [](TMySQLFieldDesc& f) { f.SetHiddenObject(true); }},
        {"reserved", [](TMySQLFieldDesc& f) { f.SetReserved(true); }},
        {"not updateable", [](TMySQLFieldDesc& f) { f.SetUpdateable(false); }},
        {"read only", [](TMySQLFieldDesc& f) { f.SetReadOnly(!f.GetReadOnly()); }},
        {"required", [](TMySQLFieldDesc& f) { f.SetRequired(!f.GetRequired()); }},
        {"key", [](TMySQLFieldDesc& f) { f.SetIsKey(!f.GetIsKey()); }},
        {"default", [](TMySQLFieldDesc& f) { f.SetDefaultExpr(u"'x'"); }},
        {"prefetched",
         [](TMySQLFieldDesc& f) {
             f.SetIsPrefetched(true);
             f.SetIsImplicityPrefetched(true);
         }},
        {"national", [](TMySQLFieldDesc& f) { f.SetIsNational(true); }},
        {"map sizes",
         [](TMySQLFieldDesc& f) {
             f.SetMapLength(7);
             f.SetMapScale(3);
         }},
        {"no table", [](TMySQLFieldDesc& f) { f.SetTableInfo(nullptr); }},
        {"renamed", [](TMySQLFieldDesc& f) { f.SetName(f.GetName() + u"_x"); }},
    };
    // The reference is read before anything is marked, and this record set itself stays unmarked.
    RecordSet fresh = NewRecordSet(*c, sql);
    fresh->Open();
    const std::string descriptors = DescriptorsText(*fresh);
    const std::string extras = extra(*fresh);
    const std::string records = RecordsAsText(*fresh);
    RecordSet reopened = NewRecordSet(*c, sql);
    // One record set goes through all the marks. What the last round of one mark changed is seen
    // by the first round of the next, so a failure in round 0 can belong to the mark before.
    for (const Mark& mark : marks) {
        SCOPED_TRACE(mark.what);
        // Three openings: the third is the one that takes the kept description's descriptors.
        for (int round = 0; round < 3; ++round) {
            reopened->Open();
            EXPECT_EQ(DescriptorsText(*reopened), descriptors) << "round " << round;
            EXPECT_EQ(extra(*reopened), extras) << "round " << round;
            EXPECT_EQ(RecordsAsText(*reopened), records) << "round " << round;
            for (int i = 0; i < reopened->GetFields()->Count(); ++i)
                mark.apply(*static_cast<TMySQLFieldDesc*>(reopened->GetFields()->GetItems(i)));
            // The marks are set after the comparisons and just before closing, so the following
            // opening is the one that must not show them.
            reopened->Close();
        }
    }
}

// The table's timestamp field is a field of the open result after every reopen, prepared or
// not, and the greatest stamp fetched is counted against it. A column that is no automatic
// stamp is named only while the table has none, so an old field would stay named.
TEST_P(MySQLRecordSetServer, Reopened_TheTableTimestampFieldIsAFieldOfTheOpenResult) {
    REQUIRE_TEST_SERVER(server);
    Sql(*server,
        "DROP TABLE IF EXISTS rs_stamp; CREATE TABLE rs_stamp (id INT NOT NULL PRIMARY KEY, "
        "note VARCHAR(20), ts TIMESTAMP NULL DEFAULT NULL); INSERT INTO rs_stamp VALUES "
        "(1, 'a', '2021-05-06 07:08:09'), (2, 'b', '2023-01-02 03:04:05'), (3, 'c', NULL)");
    // The greatest of the two stamps in the table; the third row is NULL and must not count.
    const double newest = platform::EncodeDateTime(2023, 1, 2, 3, 4, 5, 0);
    // Dates are held as days, so one millisecond is this fraction. The comparison allows it as
    // tolerance because the stamp is computed by two routes.
    const double millisecond = 1.0 / platform::MSecsPerDay;
    Connection c = Open(*server, GetParam());
    for (bool prepared : {false, true}) {
        RecordSet rs = NewRecordSet(*c, "SELECT id, note, ts FROM rs_stamp");
        if (prepared) rs->Prepare();
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(prepared ? "prepared" : "text") + ", open " +
                         std::to_string(round + 1));
            rs->Open();
            // Names the table whose timestamp field is asked for, and is set after each opening.
            rs->SetProp(dal::prUpdatingTable, String(u"rs_stamp"));
            auto* stamp = static_cast<TMySQLFieldDesc*>(rs->FieldByName(u"ts"));
            // The address has to be that of the field of this opening. An equal name would not be
            // enough, since a field of the last opening has the same one.
            ASSERT_EQ(rs->GetTimestampField(), stamp);
            EXPECT_EQ(Utf16ToUtf8(rs->GetTimestampField()->GetName()), "ts");
            auto* table = static_cast<dal::TMyTableInfo*>(stamp->GetTableInfo());
            EXPECT_NEAR(table->FMaxTimestamp, newest, millisecond);
            rs->Close();
            // The table information is still read after Close, and the highest stamp has to start
            // from zero again for the next opening.
            EXPECT_EQ(table->FMaxTimestamp, 0);
        }
    }
}

// The generator's view of a dataset that adds nothing to the statement.
class PlainQueryService : public dal::TSQLGeneratorService {
    PLATFORM_CLASS(PlainQueryService, dal::TSQLGeneratorService)

    PlainQueryService() = default;
    // There are no edited records behind this service, so it has no old or new buffer to offer.
    void* GetOldRecBuf() override { return nullptr; }
    void* GetNewRecBuf() override { return nullptr; }
    // Empty texts tell the generator that there is no statement or filter of a dataset to take
    // into account.
    String BaseSQL() override { return String(); }
    String FinalSQL() override { return String(); }
    String FilterSQL() override { return String(); }
};

// Rows read by key describe their result apart from the record set's own fields: the
// timestamp field stays the record set's own.
TEST_P(MySQLRecordSetServer, SmartFetch_TheTableTimestampFieldStaysAFieldOfTheRecordSet) {
    REQUIRE_TEST_SERVER(server);
    Sql(*server,
        "DROP TABLE IF EXISTS rs_smart; CREATE TABLE rs_smart (id INT NOT NULL PRIMARY KEY, "
        "note VARCHAR(20), ts TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE "
        "CURRENT_TIMESTAMP); INSERT INTO rs_smart (id, note) VALUES (1, 'a'), (2, 'b')");
    Connection c = Open(*server, GetParam());
    RecordSet rs = NewRecordSet(*c, "SELECT id, note, ts FROM rs_smart");
    // The key column is what a single row is looked up by later.
    rs->SetProp(dal::prKeyFields, String(u"id"));
    rs->SetSmartFetchState(dal::sfMetaInfo);
    // The generator takes ownership of the service. It is tied to the record set in both
    // directions, by the two calls below, before the record set opens.
    dal::TDASQLGenerator generator(std::make_unique<PlainQueryService>());
    generator.SetIRecordSet(rs.get());
    rs->SetSQLGenerator(&generator);
    rs->Open();
    rs->SetProp(dal::prUpdatingTable, String(u"rs_smart"));
    void* record = nullptr;
    auto freeRecord = rs->AllocTempRecBuf(record);
    rs->SetToBegin();
    // Reading the record and its note is where a row is fetched by its key, with a result
    // description of its own.
    rs->GetNextRecord(record);
    platform::Variant note;
    rs->GetFieldAsVariant(rs->FieldByName(u"note"), record, note);
    EXPECT_EQ(Utf16ToUtf8(note.AsString()), "a");
    // Checked after that fetch and by address: the row's separate description has a ts field too,
    // and that one must not have taken the place.
    EXPECT_EQ(rs->GetTimestampField(), rs->FieldByName(u"ts"));
    rs->Close();
}

// A fetched TEXT value edited in the store: grown well past its fetched length, cut, rolled
// back or kept, as 8-bit text and as UTF-16.
TEST_P(MySQLRecordSetServer, FetchedText_EditedInTheStoreRollsBackOrKeepsTheEdit) {
    REQUIRE_TEST_SERVER(server);
    Sql(*server,
        "DROP TABLE IF EXISTS rs_text_edit; CREATE TABLE rs_text_edit (id INT PRIMARY KEY, "
        "note TEXT); INSERT INTO rs_text_edit VALUES (1, 'short'), (2, ''), (3, NULL), "
        "(4, REPEAT('long text ', 6000));");
    // Builds the same 60,000 characters as the REPEAT in the fixture, which still fit a TEXT.
    const std::string longText = [] {
        std::string text;
        for (int i = 0; i < 6000; ++i) text += "long text ";
        return text;
    }();
    const std::string fetched[] = {"short", "", "NULL", longText};
    for (bool useUnicode : {false, true}) {
        SCOPED_TRACE(useUnicode ? "UseUnicode" : "8-bit");
        Connection c = Open(*server, GetParam(), useUnicode);
        RecordSet rs = NewRecordSet(*c, "SELECT id, note FROM rs_text_edit ORDER BY id");
        rs->Open();
        auto* note = static_cast<TMySQLFieldDesc*>(rs->GetFields()->GetItems(1));
        void* record = nullptr;
        auto freeRecord = rs->AllocTempRecBuf(record);
        // Reads a BLOB object without asking whether the field is Null, so the third row counts as
        // an empty text in the edits below.
        auto noteText = [&](dal::TBlob* blob) {
            return note->GetDataType() == dal::dtWideMemo ? Utf16ToUtf8(blob->GetAsWideString())
                                                          : std::string(blob->GetAsAnsiString());
        };
        // Goes through the whole store again from the start and moves the shared record buffer, so
        // the editing loop sets itself to the beginning afterwards.
        auto storedNotes = [&] {
            std::vector<std::string> notes;
            rs->SetToBegin();
            for (rs->GetNextRecord(record); !rs->GetEof(); rs->GetNextRecord(record))
                notes.push_back(ValueText(*rs, note, record));
            return notes;
        };
        ASSERT_EQ(storedNotes(), std::vector<std::string>(std::begin(fetched), std::end(fetched)));
        // Ends with a letter beyond ASCII; it is used for the UTF-16 round alone, while the 8-bit
        // one appends plain ASCII.
        const std::string grown = std::string(300, 'g') + "\u00e9nd";
        std::vector<std::string> kept;
        rs->SetToBegin();
        int row = 0;
        for (rs->GetNextRecord(record); !rs->GetEof(); rs->GetNextRecord(record), ++row) {
            dal::TBlob* blob = rs->GetBlob(note, record);
            // Rows with an empty or a NULL note have to hand out a BLOB object too.
            ASSERT_NE(blob, nullptr);
            // Editing a fetched value is meant to be reversible without further preparation, and
            // the Cancel below depends on it.
            ASSERT_TRUE(blob->GetRollbackEnabled());
            const std::string before = noteText(blob);
            // Grown past what was fetched, then rolled back.
            if (note->GetDataType() == dal::dtWideMemo)
                blob->SetAsWideString(Utf8ToUtf16(before + grown));
            else
                blob->SetAsAnsiString(before + "grown past the fetched length");
            // Makes sure that the edit took place; otherwise the Cancel after it would have
            // nothing to undo and prove nothing.
            EXPECT_NE(noteText(blob), before);
            blob->Cancel();
            EXPECT_EQ(noteText(blob), before) << "row " << row;
            // Rollback is switched on again after Cancel, so that the cut below starts as a new
            // edit.
            blob->EnableRollback();
            // Cut and kept.
            blob->Truncate(std::min<uint32_t>(blob->GetSize(), 4));
            // Commit keeps the cut text. Rollback is enabled once more afterwards, which leaves
            // the value in the state it was fetched in.
            blob->Commit();
            blob->EnableRollback();
            kept.push_back(noteText(blob));
        }
        // Four bytes: four 8-bit characters or two UTF-16 ones.
        const std::vector<std::string> cut = note->GetDataType() == dal::dtWideMemo
                                                 ? std::vector<std::string>{"sh", "", "", "lo"}
                                                 : std::vector<std::string>{"shor", "", "", "long"};
        // The size given to Truncate is in bytes, and the empty and NULL rows stay empty because
        // the cut is limited to the size they have.
        EXPECT_EQ(kept, cut);
        rs->Close();
    }
}

// TEXT and BLOB values around the length a record keeps without a BLOB object of its own:
// read as values and through their BLOB objects alike, in 8-bit text and UTF-16, and edits
// through the BLOB object are what the store reads afterwards.
TEST_P(MySQLRecordSetServer, FetchedText_AroundTheHeldLimitReadsTheSameEveryWay) {
    REQUIRE_TEST_SERVER(server);
    // Taken from the driver's constant, so the lengths below follow when the limit is changed.
    constexpr int Limit = int(dal::MaxHeldBlobSize);
    // Lengths in bytes; the UTF-16 form of an ASCII text takes twice as many.
    const int lengths[] = {1, Limit / 2 - 1, Limit / 2, Limit / 2 + 1, Limit - 1, Limit, Limit + 1};
    // The entry at index id - 1 belongs to the row with that id, which the ORDER BY relies on. The
    // third text mixes letters of two and three bytes in UTF-8.
    std::vector<std::string> expected = {"", "NULL", "caf\xc3\xa9 \xe2\x82\xac"};
    std::string inserts =
        "(1, '', ''), (2, NULL, NULL), (3, '" + expected[2] + "', '" + expected[2] + "')";
    for (int length : lengths) {
        // Three rows are already there, so the first generated one gets id 4.
        const int id = int(expected.size()) + 1;
        std::string text = std::to_string(id) + ":";
        // Each text begins with its id, so rows cannot be mixed up, and is filled to the exact
        // length. For length 1 and id 4 the prefix "4:" is already too long; nothing is added and
        // the resize below leaves "4".
        text += std::string(size_t(length) - std::min<size_t>(text.size(), size_t(length)), 'v');
        text.resize(size_t(length));
        expected.push_back(text);
        inserts += ", (" + std::to_string(id) + ", '" + text + "', '" + text + "')";
    }
    Sql(*server,
        "DROP TABLE IF EXISTS rs_text_held; CREATE TABLE rs_text_held (id INT PRIMARY KEY, "
        "note TEXT, bin BLOB); INSERT INTO rs_text_held VALUES " +
            inserts + ";");
    for (bool useUnicode : {false, true}) {
        SCOPED_TRACE(useUnicode ? "UseUnicode" : "8-bit");
        Connection c = Open(*server, GetParam(), useUnicode);
        RecordSet rs = NewRecordSet(*c, "SELECT id, note, bin FROM rs_text_held ORDER BY id");
        rs->Open();
        auto* note = static_cast<TMySQLFieldDesc*>(rs->GetFields()->GetItems(1));
        auto* bin = static_cast<TMySQLFieldDesc*>(rs->GetFields()->GetItems(2));
        ASSERT_EQ(bin->GetDataType(), dal::dtBlob);
        void* record = nullptr;
        auto freeRecord = rs->AllocTempRecBuf(record);
        // The values as the store's Variant reading gives them, "NULL" for Null.
        auto asValues = [&](TMySQLFieldDesc* field) {
            std::vector<std::string> values;
            rs->SetToBegin();
            for (rs->GetNextRecord(record); !rs->GetEof(); rs->GetNextRecord(record)) {
                platform::Variant v;
                rs->GetFieldAsVariant(field, record, v);
                // A Null field and an empty value can both give a Null Variant, so the record set
                // is asked first. Only then does a Null Variant count as empty.
                if (rs->GetNull(field, record)) {
                    values.push_back("NULL");
                } else if (v.IsNull()) {
                    values.emplace_back();  // an empty value
                } else if (field == bin) {
                    // Binary data comes as a byte array and is copied with its size, so zero bytes
                    // and bytes that are no text are kept.
                    values.emplace_back(static_cast<const char*>(platform::VarArrayLock(v)),
                                        platform::VarArrayDataSize(v));
                } else {
                    // 8-bit text comes in the connection's character set: compared as text.
                    values.push_back(Utf16ToUtf8(platform::VarToStr(v)));
                }
            }
            return values;
        };
        auto throughBlobs = [&](TMySQLFieldDesc* field) {
            std::vector<std::string> values;
            rs->SetToBegin();
            for (rs->GetNextRecord(record); !rs->GetEof(); rs->GetNextRecord(record)) {
                const std::string value = ValueText(*rs, field, record);
                // In the 8-bit round the text is in the code page and has to be turned into UTF-8
                // to match the expected one. The word NULL and the binary column are left alone.
                const bool ansi = field->GetDataType() == dal::dtMemo && value != "NULL";
                values.push_back(ansi ? Utf16ToUtf8(platform::AnsiToUnicode(value)) : value);
            }
            return values;
        };
        // The first row that differs, with both lengths: the values are long.
        auto firstDifference = [](const std::vector<std::string>& seen,
                                  const std::vector<std::string>& wanted) -> std::string {
            // A difference in the number of rows is reported first, which also keeps the loop
            // below within both lists.
            if (seen.size() != wanted.size()) return std::to_string(seen.size()) + " rows";
            for (size_t i = 0; i < seen.size(); ++i)
                if (seen[i] != wanted[i])
                    return "row " + std::to_string(i + 1) + ": " + std::to_string(seen[i].size()) +
                           " bytes '" + seen[i].substr(0, 12) + "...', expected " +
                           std::to_string(wanted[i].size()) + " '" + wanted[i].substr(0, 12) +
                           "...'";
            // An empty text means that all rows agree, which is what the checks below compare
            // with.
            return "";
        };
        for (TMySQLFieldDesc* field : {note, bin}) {
            SCOPED_TRACE(Utf16ToUtf8(field->GetName()));
            EXPECT_EQ(firstDifference(asValues(field), expected), "")
                << "before any BLOB object was asked for";
            EXPECT_EQ(firstDifference(throughBlobs(field), expected), "");
            // The order of the three reads matters: values before any BLOB object exists, then
            // through the objects, then values again, because asking for an object may change how
            // the record holds the value.
            EXPECT_EQ(firstDifference(asValues(field), expected), "") << "after";
            // Edited through the BLOB object: one more character.
            std::vector<std::string> edited;
            rs->SetToBegin();
            for (rs->GetNextRecord(record); !rs->GetEof(); rs->GetNextRecord(record)) {
                dal::TBlob* blob = rs->GetBlob(field, record);
                if (field->GetDataType() == dal::dtWideMemo)
                    blob->SetAsWideString(blob->GetAsWideString() + u"+");
                else
                    blob->SetAsAnsiString(blob->GetAsAnsiString() + "+");
                blob->Commit();
                blob->EnableRollback();
                // The number of rows already edited is the index of the current one.
                const std::string& before = expected.at(edited.size());
                // Adding to a Null gives just the plus sign, as its text counts as empty.
                edited.push_back((before == "NULL" ? "" : before) + "+");
            }
            // Read through the store and not through the objects that were edited, so the edits
            // must have reached the records.
            EXPECT_EQ(firstDifference(asValues(field), edited), "");
        }
        rs->Close();
    }
}

TEST_P(MySQLRecordSetServer, DescribeBeforeOpen_FieldsWithoutAnOpenCursor) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server, GetParam());
    RecordSet rs = NewRecordSet(*c, "SELECT 1 AS one, 'two' AS two UNION SELECT 3, 'four'");
    std::vector<std::string> sent;
    // Collects each text the command sends, in order.
    rs->GetMySQLCommand()->SetOnExecute(
        [&](const String& sql) { sent.push_back(Utf16ToUtf8(sql)); });
    rs->ExplicitInitFields();
    // Described without rows; the text is the user's again afterwards.
    EXPECT_EQ(
        sent,
        (std::vector<std::string>{"SELECT 1 AS one, 'two' AS two UNION SELECT 3, 'four' LIMIT 0"}));
    // The LIMIT was added for the describing run and must not stay in the command.
    EXPECT_EQ(Utf16ToUtf8(rs->GetMySQLCommand()->GetSQL()),
              "SELECT 1 AS one, 'two' AS two UNION SELECT 3, 'four'");
    ASSERT_EQ(rs->GetFields()->Count(), 2);
    EXPECT_EQ(Utf16ToUtf8(rs->GetFields()->GetItems(1)->GetName()), "two");
    // The fields are known although no cursor is open.
    EXPECT_EQ(rs->GetMySQLCommand()->GetCursorState(), dal::csInactive);
    // The link is free again: the describing run left nothing pending.
    EXPECT_EQ(FirstValue(*c, "SELECT 8"), "8\n");
    rs->Open();
    // Opening after the description has to bring all the rows, so the limit of the describing run
    // has no effect any more.
    EXPECT_EQ(RecordsAsText(*rs), "1\ttwo\n3\tfour\n");
}

// MariaDB names the view, not its base table, in a view's column definitions: the view is
// the table to update, and its columns keep their names as the view gives them.
TEST_P(MySQLRecordSetServer, TableInformation_ViewSelectedByItsName) {
    REQUIRE_TEST_SERVER(server);
    // The view goes before the table it reads, and va is a renamed column, so its name differs
    // between view and table.
    Sql(*server,
        "DROP VIEW IF EXISTS rs_view; DROP TABLE IF EXISTS rs_view_base; "
        "CREATE TABLE rs_view_base (a INT, b INT); INSERT INTO rs_view_base VALUES (1, 2); "
        "CREATE VIEW rs_view AS SELECT a AS va, b FROM rs_view_base;");
    Connection c = Open(*server, GetParam());
    RecordSet rs = NewRecordSet(*c, "SELECT va, b FROM rs_view");
    rs->Open();
    ASSERT_EQ(rs->GetTablesInfo()->GetCount(), 1);
    dal::TCRTableInfo* table = rs->GetTablesInfo()->GetItem(0);
    EXPECT_EQ(Utf16ToUtf8(table->GetTableName()), "rs_view");
    EXPECT_EQ(Utf16ToUtf8(table->GetTableAlias()), "");
    EXPECT_EQ(Utf16ToUtf8(table->GetTableNameFull()), "rs_view");
    auto* field = static_cast<dal::TCRFieldDesc*>(rs->FieldByName(u"va"));
    EXPECT_EQ(field->GetTableInfo(), table);
    // The actual name is the view's va and not the a of the base table, since an update has to
    // address the view.
    EXPECT_EQ(Utf16ToUtf8(field->GetActualName()), "va");
}

// ---------------------------------------------------------------------------------------
// Results of a statement

TEST_P(MySQLRecordSetServer, MultiStatement_OpensOnTheSelectAfterTheUpdate) {
    REQUIRE_TEST_SERVER(server);
    Sql(*server,
        "DROP TABLE IF EXISTS rs_multi; CREATE TABLE rs_multi (id INT); "
        "INSERT INTO rs_multi VALUES (1), (2), (3);");
    Connection c = Open(*server, GetParam());
    // Adding 10 moves ids 1 and 2 to 11 and 12 and leaves 3, so the ordered result starts with 3.
    RecordSet rs = NewRecordSet(
        *c, "UPDATE rs_multi SET id = id + 10 WHERE id < 3; SELECT id FROM rs_multi ORDER BY id");
    rs->Open();
    EXPECT_EQ(RecordsAsText(*rs), "3\n11\n12\n");
    platform::Variant affected;
    rs->GetMySQLCommand()->GetProp(dal::prRowsAffected, affected);
    // The count belongs to the UPDATE, which changed two rows, and not to the three rows of the
    // SELECT.
    EXPECT_EQ(affected.AsInteger(), 2);
    // The SELECT was the last statement of the text, so nothing may be left waiting.
    EXPECT_FALSE(rs->CheckNextResult());
    rs->Close();
    EXPECT_EQ(FirstValue(*c, "SELECT COUNT(*) FROM rs_multi WHERE id > 10"), "2\n");
}

TEST_P(MySQLRecordSetServer, ProcedureWithTwoResults_NextResultWaitsUntilSkipped) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server, GetParam());
    c->ExecCommand(u"DROP PROCEDURE IF EXISTS rs_two");
    // The two results differ in their number of columns, so rows of the second read with the first
    // one's fields would show.
    c->ExecCommand(u"CREATE PROCEDURE rs_two() BEGIN SELECT 1 AS a; SELECT 2 AS b, 'x' AS c; END");
    RecordSet rs = NewRecordSet(*c, "CALL rs_two()");
    rs->Open();
    EXPECT_EQ(RecordsAsText(*rs), "1\n");
    EXPECT_TRUE(rs->CheckNextResult());
    // Takes the second result and the end of the call off the link. Without this the next
    // statement could meet the call's remaining answers.
    rs->SkipAllResults();
    EXPECT_FALSE(rs->CheckNextResult());
    EXPECT_EQ(rs->GetOpenNextState(), dal::osNoMoreResults);
    rs->Close();
    EXPECT_EQ(FirstValue(*c, "SELECT 5"), "5\n");
}

// ---------------------------------------------------------------------------------------
// Prepared statements

TEST_P(MySQLRecordSetServer, Prepared_ReopenedWithANewParameterValue) {
    REQUIRE_TEST_SERVER(server);
    Sql(*server,
        "DROP TABLE IF EXISTS rs_prep; CREATE TABLE rs_prep (id INT PRIMARY KEY, "
        "name VARCHAR(10)); INSERT INTO rs_prep VALUES (1, 'one'), (2, 'two'), (3, 'three');");
    Connection c = Open(*server, GetParam());
    RecordSet rs = NewRecordSet(*c, "SELECT id, name FROM rs_prep WHERE id >= :id ORDER BY id");
    dal::TParamDesc* id = rs->GetMySQLCommand()->GetParams().ParamByName(u"id");
    ASSERT_NE(id, nullptr);
    // The type is given before preparing, while the value is still open; each case supplies its
    // own later.
    id->SetDataType(dal::dtInt32);
    rs->Prepare();
    // Described once, from the statement, before any execution.
    ASSERT_EQ(rs->GetFields()->Count(), 2);
    // The hook is set after Prepare, so it sees what the openings below send.
    std::vector<std::string> sent;
    rs->GetMySQLCommand()->SetOnExecute(
        [&](const String& sql) { sent.push_back(Utf16ToUtf8(sql)); });
    // The cases vary the start id and the block size: blocks of one row, a result without rows,
    // and one that is closed before its end.
    struct Case {
        int id;
        int fetchRows;
        std::string records;
    } cases[] = {
        {2, 25, "2\ttwo\n3\tthree\n"},
        {1, 1, "1\tone\n2\ttwo\n3\tthree\n"},
        {4, 25, ""},
        // Closed after one record of several: the rest is drained.
        {1, 1, "1\tone\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("id >= " + std::to_string(k.id));
        id->SetValue(platform::Variant(k.id));
        rs->SetProp(dal::prFetchRows, k.fetchRows);
        // The records text also serves as the mark of the last case: only there is FetchAll off,
        // so that rows are still waiting when it closes.
        rs->SetProp(dal::prFetchAll, k.records != "1\tone\n");
        rs->Open();
        if (k.records == "1\tone\n") {
            void* record = nullptr;
            auto freeRecord = rs->AllocTempRecBuf(record);
            rs->SetToBegin();
            // One of three rows is read; the other two are left for Close to clear away.
            rs->GetNextRecord(record);
            EXPECT_EQ(
                ValueText(*rs, static_cast<TMySQLFieldDesc*>(rs->GetFields()->GetItems(1)), record),
                "one");
        } else {
            EXPECT_EQ(RecordsAsText(*rs), k.records);
        }
        rs->Close();
        // Closing ends the cursor and not the statement, which the next case opens again without
        // preparing.
        EXPECT_TRUE(rs->GetMySQLCommand()->GetPrepared());
        EXPECT_EQ(FirstValue(*c, "SELECT 4"), "4\n");
    }
    // The statement ran on the server each time; no text was sent.
    EXPECT_TRUE(sent.empty());
    // After this the statement is given back and the command no longer counts as prepared.
    rs->UnPrepare();
    EXPECT_FALSE(rs->GetMySQLCommand()->GetPrepared());

    // Prepared without FetchAll: on an additional connection until unprepared, while the
    // main one stays usable with the cursor open.
    RecordSet onDemand =
        NewRecordSet(*c, "SELECT id, name FROM rs_prep WHERE id >= :id ORDER BY id", false);
    onDemand->SetProp(dal::prFetchRows, 1);
    onDemand->GetMySQLCommand()->GetParams().ParamByName(u"id")->SetDataType(dal::dtInt32);
    onDemand->Prepare();
    // A cursor that fetches on demand keeps its link busy, so the statement must sit on another
    // connection than the main one. The assertion stops the test when it does not, as the rest
    // depends on it.
    ASSERT_NE(onDemand->GetMySQLCommand()->GetMySQLConnection(), c.get());
    for (int first : {2, 3}) {
        onDemand->GetMySQLCommand()->GetParams().ParamByName(u"id")->SetValue(
            platform::Variant(first));
        onDemand->Open();
        // Runs on the main connection while the cursor is still open on the other.
        EXPECT_EQ(FirstValue(*c, "SELECT 9"), "9\n");
        EXPECT_EQ(RecordsAsText(*onDemand), first == 2 ? "2\ttwo\n3\tthree\n" : "3\tthree\n");
        onDemand->Close();
    }
    onDemand->UnPrepare();
    // With the statement gone the command goes back to the main connection.
    EXPECT_EQ(onDemand->GetMySQLCommand()->GetMySQLConnection(), c.get());
}

// The server prepares a statement anew when its table changed; the fields follow the new
// column type instead of reading the value as the old one.
TEST_P(MySQLRecordSetServer, Prepared_FieldsDescribedAnewWhenAColumnTypeChanged) {
    REQUIRE_TEST_SERVER(server);
    Sql(*server,
        "DROP TABLE IF EXISTS rs_prep_alter; CREATE TABLE rs_prep_alter (v INT); "
        "INSERT INTO rs_prep_alter VALUES (12);");
    Connection c = Open(*server, GetParam());
    RecordSet rs = NewRecordSet(*c, "SELECT v FROM rs_prep_alter");
    rs->Prepare();
    rs->Open();
    EXPECT_EQ(RecordsAsText(*rs), "12\n");
    // Pins the type before the change, so the comparison at the end has a meaning.
    EXPECT_EQ(rs->GetFields()->GetItems(0)->GetDataType(), dal::dtInt32);
    rs->Close();
    c->ExecCommand(u"ALTER TABLE rs_prep_alter MODIFY v VARCHAR(10)");
    // The value is changed as well, into one that an integer field could not hold.
    c->ExecCommand(u"UPDATE rs_prep_alter SET v = 'text'");
    // Opened again without a new Prepare; the record set itself has to notice that the result
    // looks different.
    rs->Open();
    EXPECT_EQ(RecordsAsText(*rs), "text\n");
    EXPECT_NE(rs->GetFields()->GetItems(0)->GetDataType(), dal::dtInt32);
    rs->Close();
}

// ---------------------------------------------------------------------------------------
// Procedure calls

// The call's last SELECT gives the OUT and INOUT values back into the parameters.
TEST_P(MySQLRecordSetServer, ProcedureCall_OutValuesInTheParametersAfterTheOpen) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server, GetParam());
    c->ExecCommand(u"DROP PROCEDURE IF EXISTS rs_p");
    c->ExecCommand(
        u"CREATE PROCEDURE rs_p(IN a INT, OUT b INT, INOUT c VARCHAR(10)) "
        u"BEGIN SET b = a * 2; SET c = CONCAT(c, '!'); END");
    // Starts with an empty text, because CreateProcCall builds the statement and its parameters
    // from the routine.
    RecordSet rs = NewRecordSet(*c, "");
    dal::TMySQLCommand* command = rs->GetMySQLCommand();
    command->SetProp(dal::prIsStoredProc, true);
    command->CreateProcCall(u"rs_p", true, false);
    // Counts how often the command announces that OUT values are there to be read.
    int readParamsCalls = 0;
    command->SetReadParams([&] { ++readParamsCalls; });
    dal::TParamDescs& params = command->GetParams();
    struct Case {
        int a;
        const char16_t* c;  // null for NULL
        const char* b;
        const char* cOut;  // "NULL" for Null
    } cases[] = {
        {21, u"it's", "42", "it's!"},
        {-4, u"x", "-8", "x!"},
        {3, nullptr, "6", "NULL"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.a);
        params.ParamByName(u"a")->SetValue(platform::Variant(k.a));
        // Clears the value of the last round, so an OUT value that did not arrive cannot pass as
        // the old one.
        params.ParamByName(u"b")->SetNull(true);
        if (k.c)
            params.ParamByName(u"c")->SetValue(platform::Variant(String(k.c)));
        else
            params.ParamByName(u"c")->SetNull(true);
        rs->Open();
        auto text = [](dal::TParamDesc* p) {
            return p->GetNull() ? std::string("NULL")
                                : Utf16ToUtf8(platform::VarToStr(p->GetValue()));
        };
        // The procedure doubles a and appends an exclamation mark to c, so 21 and "it's" come back
        // as 42 and "it's!". The quote also has to survive the way into the statement. With NULL,
        // CONCAT gives NULL.
        EXPECT_EQ(text(params.ParamByName(u"b")), k.b);
        EXPECT_EQ(text(params.ParamByName(u"c")), k.cOut);
        // An IN parameter keeps the value it was given.
        EXPECT_EQ(Utf16ToUtf8(params.ParamByName(u"a")->GetValue().AsString()),
                  std::to_string(k.a));
        platform::Variant canRead;
        command->GetProp(dal::prCanReadParams, canRead);
        EXPECT_TRUE(canRead.AsBoolean());
        rs->Close();
        EXPECT_EQ(FirstValue(*c, "SELECT 6"), "6\n");
    }
    // Once for each of the three openings.
    EXPECT_EQ(readParamsCalls, 3);
    c->ExecCommand(u"DROP PROCEDURE rs_p");
}

// Calls of procedures giving one or two results, prepared or as text, as written or built
// from the routine (whose call ends with an OK packet that the session skips): the first
// result opens, the others wait until skipped, and the link is free afterwards.
// Long values: into the BLOB a parameter holds, converted between 8-bit and UTF-16 text, or
// as a plain value when it holds none.
TEST_P(MySQLRecordSetServer, ProcedureCall_LongOutValues) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server, GetParam());
    c->ExecCommand(u"DROP PROCEDURE IF EXISTS rs_long_out");
    c->ExecCommand(
        u"CREATE PROCEDURE rs_long_out(OUT t TEXT, OUT b BLOB, INOUT w TEXT, OUT n TEXT) "
        u"BEGIN SET t = REPEAT('ab', 300); SET b = UNHEX('00FF80'); SET w = CONCAT(w, 'x'); "
        u"SET n = NULL; END");
    RecordSet rs = NewRecordSet(*c, "");
    dal::TMySQLCommand* command = rs->GetMySQLCommand();
    command->SetProp(dal::prIsStoredProc, true);
    command->CreateProcCall(u"rs_long_out", true, false);
    dal::TParamDescs& params = command->GetParams();
    // The argument chooses the kind of text: false for 8-bit and true for UTF-16, as the setters
    // used below show.
    dal::TBlob* t = new dal::TBlob(false);
    dal::TBlob* w = new dal::TBlob(true);
    dal::TBlob* n = new dal::TBlob(false);
    // The test's references are released on every way out, also when an assertion ends it early.
    platform::ScopeExit release([&] {
        t->Release();
        w->Release();
        n->Release();
    });
    w->SetAsWideString(u"\u00e9t\u00e9 ");
    // Filled beforehand so that the NULL the procedure returns has something to clear.
    n->SetAsAnsiString("old");
    params.ParamByName(u"t")->SetDataType(dal::dtMemo);
    params.ParamByName(u"t")->SetObject(t);
    params.ParamByName(u"w")->SetDataType(dal::dtWideMemo);
    params.ParamByName(u"w")->SetObject(w);
    // The parameter w goes in as well as out, so it is marked as having a value before the call.
    params.ParamByName(u"w")->SetNull(false);
    params.ParamByName(u"n")->SetDataType(dal::dtMemo);
    params.ParamByName(u"n")->SetObject(n);
    params.ParamByName(u"b")->SetDataType(dal::dtBlob);  // no BLOB object
    rs->Open();
    // The same 600 characters that REPEAT builds in the procedure.
    std::string repeated;
    for (int i = 0; i < 300; ++i) repeated += "ab";
    EXPECT_EQ(std::string(t->GetAsAnsiString()), repeated);
    // The text went in as UTF-16 and comes back in the same object with the appended x, its
    // accented letters intact.
    EXPECT_EQ(Utf16ToUtf8(w->GetAsWideString()), "\xC3\xA9t\xC3\xA9 x");
    EXPECT_EQ(n->GetSize(), 0u);
    EXPECT_TRUE(params.ParamByName(u"n")->GetNull());
    const platform::Variant b = params.ParamByName(u"b")->GetValue();
    EXPECT_FALSE(params.ParamByName(u"b")->GetNull());
    ASSERT_EQ(platform::VarArrayDataSize(b), 3);
    const auto* bytes = static_cast<const uint8_t*>(platform::VarArrayLock(b));
    // The bytes start with a zero and include values above 127, so neither a cut at the zero nor a
    // character conversion would go unnoticed.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{0x00, 0xFF, 0x80}));
    rs->Close();
    EXPECT_EQ(FirstValue(*c, "SELECT 6"), "6\n");
    c->ExecCommand(u"DROP PROCEDURE rs_long_out");
}

TEST_P(MySQLRecordSetServer, ProcedureResults_PreparedOrText) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server, GetParam());
    c->ExecCommand(u"DROP PROCEDURE IF EXISTS rs_two_prep");
    // One procedure gives two results and the other a single one; the first returns n itself and
    // the second n + 1, so with 7 the records are 7 and 8.
    c->ExecCommand(
        u"CREATE PROCEDURE rs_two_prep(IN n INT) BEGIN SELECT n AS a; "
        u"SELECT 2 AS b, 'x' AS c; END");
    c->ExecCommand(u"DROP PROCEDURE IF EXISTS rs_one_prep");
    c->ExecCommand(u"CREATE PROCEDURE rs_one_prep(IN n INT) BEGIN SELECT n + 1 AS a; END");
    struct Case {
        const char* what;
        const char16_t* procedure;
        // A written call has one parameter that is found in its text, while a built one takes the
        // parameters from the routine.
        bool built;  // the call built from the routine's parameters, else written
        bool prepared;
        const char* records;
        bool moreResults;
    } cases[] = {
        {"two results, written, prepared", u"rs_two_prep", false, true, "7\n", true},
        {"two results, built, prepared", u"rs_two_prep", true, true, "7\n", true},
        {"two results, built, text", u"rs_two_prep", true, false, "7\n", true},
        {"one result, built, prepared", u"rs_one_prep", true, true, "8\n", false},
        {"one result, built, text", u"rs_one_prep", true, false, "8\n", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The embedded library frees a prepared call's results twice.
        if (k.prepared && GetParam() == BackEnd::Embedded) continue;
        RecordSet rs = NewRecordSet(*c, "CALL " + Utf16ToUtf8(k.procedure) + "(:n)");
        dal::TMySQLCommand* command = rs->GetMySQLCommand();
        if (k.built) {
            command->SetProp(dal::prIsStoredProc, true);
            // Replaces the text given above with the call made for the routine.
            command->CreateProcCall(k.procedure, true, false);
        }
        dal::TParamDesc* n = command->GetParams().ParamByName(u"n");
        ASSERT_NE(n, nullptr);
        n->SetDataType(dal::dtInt32);
        n->SetValue(platform::Variant(7));
        // An exception is kept as text, so the check of the connection below still runs after a
        // failure.
        std::string message;
        try {
            if (k.prepared) rs->Prepare();
            // Run twice, because what the first run leaves on the link or in the statement would
            // disturb the second.
            for (int run = 0; run < 2; ++run) {
                rs->Open();
                EXPECT_EQ(RecordsAsText(*rs), k.records);
                // A one-result call may still show its closing OK packet as a result.
                if (k.moreResults) {
                    EXPECT_TRUE(rs->CheckNextResult());
                }
                // Everything after the first result is passed over before closing, also for calls
                // that give a single one.
                rs->SkipAllResults();
                EXPECT_FALSE(rs->CheckNextResult());
                rs->Close();
            }
        } catch (const platform::Exception& e) {
            message = Utf16ToUtf8(e.Message());
        }
        EXPECT_EQ(message, "");
        // Checked outside the try block, after both runs, on the connection that all cases share.
        EXPECT_EQ(FirstValue(*c, "SELECT 5"), "5\n");
    }
    c->ExecCommand(u"DROP PROCEDURE rs_two_prep");
    c->ExecCommand(u"DROP PROCEDURE rs_one_prep");
}

TEST_P(MySQLRecordSetServer, StatementErrors_RaiseAndLeaveTheConnectionUsable) {
    REQUIRE_TEST_SERVER(server);
    struct Case {
        const char* what;
        const char* sql;
        bool fetchAll;
        // When a later statement of the text fails, the record set opens on the rows before
        // it, as the mariadb client shows them; the error comes when the next result is asked
        // for.
        const char* firstRows;
    } cases[] = {
        {"unknown table", "SELECT * FROM rs_no_such_table", true, nullptr},
        {"unknown table, on demand", "SELECT * FROM rs_no_such_table", false, nullptr},
        {"failing statement after the result", "SELECT 1; SELECT * FROM rs_no_such_table", true,
         "1\n"},
        {"failing statement after the result, on demand",
         "SELECT 1; SELECT * FROM rs_no_such_table; SELECT 2", false, "1\n"},
        {"statement without rows", "DO 1", true, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new connection for each case, so one failure cannot influence the next.
        Connection c = Open(*server, GetParam());
        // Some cases fetch on demand, which may use an additional connection; the check on the
        // command's connection below covers its return.
        RecordSet rs = NewRecordSet(*c, k.sql, k.fetchAll);
        std::string message;
        try {
            rs->Open();
            if (k.firstRows) {
                EXPECT_EQ(RecordsAsText(*rs), k.firstRows);
                // The failure of the later statement is held back while the first rows are
                // readable, and RaiseNextResultError delivers it.
                EXPECT_TRUE(rs->HasNextResultError());
                rs->RaiseNextResultError();
            }
        } catch (const platform::Exception& e) {
            message = Utf16ToUtf8(e.Message());
        }
        // Either the server's message with the missing table or the driver's own for DO 1, which
        // runs but has no rows. An empty message, from an error that was not raised, fits neither.
        EXPECT_TRUE(message.find("rs_no_such_table") != std::string::npos ||
                    message == "SQL statement doesn't return rows")
            << message;
        // Raising the error also uses it up.
        EXPECT_FALSE(rs->HasNextResultError());
        // Rows that were read before the failure leave the record set open; without them it never
        // opened.
        EXPECT_EQ(rs->GetActive(), k.firstRows != nullptr);
        EXPECT_EQ(rs->GetMySQLCommand()->GetMySQLConnection(), c.get());
        EXPECT_EQ(FirstValue(*c, "SELECT 7"), "7\n");
    }
}

// ---------------------------------------------------------------------------------------
// The additional connection

// Takes the additional connections back and notes how they came.
struct NotingPool : dal::ICRConnectionPool {
    bool PutConnection(dal::TCRConnection* connection) override {
        ++returned;
        // The state is noted before the connection is freed, since the test cannot ask it
        // afterwards.
        valid = connection->GetIsValid();
        inTransaction = connection->GetInternalTransaction()->GetInTransaction();
        // Detached from the pool first, so that freeing the connection does not involve the pool
        // again.
        connection->SetPool(nullptr);
        platform::Free(connection);
        return false;
    }
    int returned = 0;
    bool valid = true;
    bool inTransaction = false;
};

struct CloseCase {
    const char* what;
    // How many rows the SELECT gives; the test reads ten of them and closes.
    int rows;
    bool killed;
};

TEST_P(MySQLRecordSetServer, EarlyClose_CutsALongResultShortThroughTheMainConnection) {
    REQUIRE_TEST_SERVER(server);
    SKIP_ON_EMBEDDED(GetParam(), "its sessions have no thread id to kill or look up");
    // A hundred thousand rows are far more than a block, so a good part is still on its way when
    // the record set closes.
    Sql(*server,
        "DROP TABLE IF EXISTS rs_long; CREATE TABLE rs_long (id INT PRIMARY KEY, t CHAR(20)); "
        "INSERT INTO rs_long SELECT seq, 'some text' FROM seq_1_to_100000;");
    const CloseCase cases[] = {
        {"100,000 rows: killed", 100000, true},
        {"30 rows: drained", 30, false},
    };
    for (const CloseCase& k : cases) {
        SCOPED_TRACE(k.what);
        Connection c = Open(*server, GetParam());
        // Counts calls of the error handler. A killed thread breaks its link, and that must not
        // reach the user of the main connection as an error.
        int errors = 0;
        c->SetOnError([&](platform::Exception&, bool&, bool&, bool&, int32_t,
                          dal::TConnLostCause&) { ++errors; });
        NotingPool pool;
        // Supplies the additional connection in place of the driver's own way. It copies the main
        // connection's settings and carries the pool, so its return is seen there.
        c->SetGetPooledConnection([&]() -> dal::TCRConnection* {
            auto* additional = platform::Create<TMySQLConnection>();
            additional->Assign(c.get());
            additional->SetPool(&pool);
            return additional;
        });
        // With a transaction running on the main connection, the additional one has a transaction
        // state that the pool can observe on return.
        c->GetInternalTransaction()->StartTransaction();
        RecordSet rs = NewRecordSet(
            *c, "SELECT id, t FROM rs_long WHERE id <= " + std::to_string(k.rows) + " ORDER BY id",
            false);
        // With 30 rows one block of 25 leaves 5, few enough to read to the end. With 100,000 the
        // rest is cut off instead.
        rs->SetProp(dal::prFetchRows, 25);
        rs->Open();
        TMySQLConnection* additional = rs->GetMySQLCommand()->GetMySQLConnection();
        ASSERT_NE(additional, c.get());
        // Copied now, because the pool frees the connection object when the record set closes.
        const uint32_t additionalThread = additional->GetThreadId();
        void* record = nullptr;
        auto freeRecord = rs->AllocTempRecBuf(record);
        rs->SetToBegin();
        // Ten records lie within the first block of 25, so no further fetch is needed.
        for (int i = 0; i < 10; ++i) rs->GetNextRecord(record);
        EXPECT_EQ(
            ValueText(*rs, static_cast<TMySQLFieldDesc*>(rs->GetFields()->GetItems(0)), record),
            "10");
        rs->Close();

        EXPECT_EQ(rs->GetMySQLCommand()->GetMySQLConnection(), c.get());
        EXPECT_EQ(pool.returned, 1);
        // A killed connection comes back as no longer valid and a drained one is fit for use
        // again.
        EXPECT_EQ(pool.valid, !k.killed);
        // A cut result is not committed; a drained one is.
        EXPECT_EQ(pool.inTransaction, k.killed);
        EXPECT_EQ(errors, 0);
        // The counter belongs to the session, so it shows that the KILL was sent over the main
        // connection, and sent once.
        EXPECT_EQ(FirstValue(*c, "SHOW SESSION STATUS LIKE 'Com_kill'"),
                  std::string("Com_kill\t") + (k.killed ? "1" : "0") + "\n");
        c->GetInternalTransaction()->Rollback();
        // The server ends a killed thread on its own time.
        std::string left;
        // Asks up to 100 times with 50 milliseconds between, which gives the server about five
        // seconds. The loop ends as soon as the thread is gone.
        for (int wait = 0; wait < 100; ++wait) {
            left =
                FirstValue(*c, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                                   std::to_string(additionalThread));
            if (left == "0\n") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The thread must be gone in both cases, whether it was killed or its connection was freed
        // by the pool.
        EXPECT_EQ(left, "0\n");
    }
}

// ---------------------------------------------------------------------------------------
// The connection's backslash check

TEST_P(MySQLRecordSetServer, CheckBackslashes_FollowsTheSessionSqlModeInAnyCase) {
    REQUIRE_TEST_SERVER(server);
    struct Case {
        // The name is written in mixed case, alone and after another mode, so the check has to
        // find it anywhere in the list and whatever its case.
        const char16_t* sqlMode;
        bool needBackslashes;
    } cases[] = {
        {u"No_Backslash_Escapes", false},
        {u"ansi_quotes,no_backslash_ESCAPES", false},
        {u"STRICT_TRANS_TABLES", true},
        {u"", true},
    };
    // Holds a quote and a backslash. The quote needs care in every mode, and the backslash only
    // where it counts as an escape.
    const platform::AnsiString value("O'Bri\\en");
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.sqlMode));
        Connection c = Open(*server, GetParam());
        c->ExecCommand(String(u"SET SESSION sql_mode = '") + k.sqlMode + u"'");
        // Switched on after the mode is set, so that the connection looks at the mode this case
        // asks for.
        c->SetProp(dal::prCheckBackslashes, true);
        EXPECT_EQ(c->GetNeedBackslashes(), k.needBackslashes);
        // The literal written under the mode reads back as the value.
        const platform::AnsiString literal = c->EscapeAndQuoteStr(value, int(value.size()));
        // The server itself is the judge: a backslash doubled in the mode without escapes would
        // come back as two, and one left single in the other mode would be swallowed.
        EXPECT_EQ(FirstValue(*c, "SELECT " + std::string(literal)), std::string(value) + "\n");
    }
}

}  // namespace
