// Every value the server holds reads as the mariadb client shows it (a documented display
// choice aside) through TMyQuery in text and prepared mode, and an edit of one column through
// TMyTable with UpdateAllFields leaves every other column as it was; random values of each
// column type written through a parameterised INSERT, a parameter array and TMyTable come back
// equal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MyUnicodeServerTest.h"
#include "components/mysql/ZoViridi.h"
#include "components/tools/MyDump.h"
#include "platform/DateUtils.h"
#include "platform/Fields.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::TField;

std::string Hex(std::string_view bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        text += Digits[uint8_t(c) >> 4];
        text += Digits[uint8_t(c) & 0x0F];
    }
    return text;
}

// How a column's value is compared with the client's text of it; the comparison allows the
// display choice named.
enum class Shown {
    Exact,     // the field's AsString is the client's text
    Double,    // a double (DOUBLE; DECIMAL under the default NumericType; YEAR): the number
    Single,    // FLOAT: the single it parses
    Stamp,     // DATE, DATETIME, TIMESTAMP: the value to the millisecond; a zero date is Null
    Time,      // TIME: the server's form outside one day; within it the time of day's text,
               // its value to the millisecond
    Boolean,   // BIT(1), TINYINT(1): True or False
    Utf8Hex,   // text: the UTF-8 bytes of AsString are HEX(column) (up to a zero byte, which
               // a string field ends at)
    BytesHex,  // bytes: AsBytes is HEX(column)
};

struct TypedColumn {
    const char* name;
    const char* type;
    Shown shown;
};

const TypedColumn Columns[] = {
    {"id", "INT PRIMARY KEY", Shown::Exact},
    {"note", "INT NULL", Shown::Exact},  // the column each row's edit changes
    {"ti", "TINYINT NULL", Shown::Exact},
    {"tu", "TINYINT UNSIGNED NULL", Shown::Exact},
    {"si", "SMALLINT NULL", Shown::Exact},
    {"su", "SMALLINT UNSIGNED NULL", Shown::Exact},
    {"mi", "MEDIUMINT NULL", Shown::Exact},
    {"mu", "MEDIUMINT UNSIGNED NULL", Shown::Exact},
    {"ii", "INT NULL", Shown::Exact},
    {"iu", "INT UNSIGNED NULL", Shown::Exact},
    {"bi", "BIGINT NULL", Shown::Exact},
    {"bu", "BIGINT UNSIGNED NULL", Shown::Exact},
    {"d65", "DECIMAL(65,30) NULL", Shown::Double},
    {"d38", "DECIMAL(38,10) NULL", Shown::Double},
    {"fl", "FLOAT NULL", Shown::Single},
    {"db", "DOUBLE NULL", Shown::Double},
    {"dt", "DATE NULL", Shown::Stamp},
    {"dt6", "DATETIME(6) NULL", Shown::Stamp},
    {"ts6", "TIMESTAMP(6) NULL DEFAULT NULL", Shown::Stamp},
    {"tm", "TIME NULL", Shown::Time},
    {"tm3", "TIME(3) NULL", Shown::Time},
    {"tm6", "TIME(6) NULL", Shown::Time},
    {"yr", "YEAR NULL", Shown::Double},  // the number: 0 shows as 0000
    {"ch", "CHAR(10) NULL", Shown::Utf8Hex},
    {"vc", "VARCHAR(64) NULL", Shown::Utf8Hex},
    {"vc2", "VARCHAR(2) NULL", Shown::Utf8Hex},
    {"tx", "TEXT NULL", Shown::Utf8Hex},
    {"bl", "BLOB NULL", Shown::BytesHex},
    {"bn", "BINARY(4) NULL", Shown::BytesHex},
    {"vb", "VARBINARY(300) NULL", Shown::BytesHex},
    {"b1", "BIT(1) NULL", Shown::Boolean},
    {"b64", "BIT(64) NULL", Shown::Exact},
    {"en", "ENUM('a','b','\xC3\xBC') NULL", Shown::Utf8Hex},
    {"st", "SET('x','y','z') NULL", Shown::Utf8Hex},
    {"js", "JSON NULL", Shown::Utf8Hex},
    {"bo", "TINYINT(1) NULL", Shown::Boolean},
    {"bou", "TINYINT(1) UNSIGNED NULL", Shown::Boolean},
};

// Every byte value, zero bytes included, as a VARBINARY literal.
std::string EveryByte() {
    std::string text = "X'";
    for (int b = 0; b < 256; ++b) text += Hex(std::string(1, char(b)));
    return text + "'";
}

// One row per line: the limits, zeros and empties, Nulls, and the values in between. A row's
// text runs over several literals.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
std::vector<std::string> EveryTypeRows() {
    return {
        "(1, 1, -128, 0, -32768, 0, -8388608, 0, -2147483648, 0, -9223372036854775808, 0, "
        "'-99999999999999999999999999999999999.999999999999999999999999999999', "
        "'-9999999999999999999999999999.9999999999', -3.40282e38, -1.7976931348623157e308, "
        "'1000-01-01', '1000-01-01 00:00:00.000000', '1980-01-01 00:00:01.000000', "
        "'-838:59:59', '-838:59:59.000', '-838:59:59.000000', 1901, 'a', '\xF0\x9F\x98\x80', "
        "'\xF0\x9F\x98\x80\xF0\x9F\x98\x80', '', '', X'00000000', X'00', b'0', "
        "b'0000000000000000000000000000000000000000000000000000000000000000', 'a', '', "
        "'[]', -128, 255)",
        "(2, 2, 127, 255, 32767, 65535, 8388607, 16777215, 2147483647, 4294967295, "
        "9223372036854775807, 18446744073709551615, "
        "'99999999999999999999999999999999999.999999999999999999999999999999', "
        "'9999999999999999999999999999.9999999999', 3.40282e38, 1.7976931348623157e308, "
        "'9999-12-31', '9999-12-31 23:59:59.999999', '2038-01-01 00:00:00.999999', "
        "'838:59:59', '838:59:59.999', '838:59:59.999999', 2155, 'abcdefghij', "
        "CONCAT('\xC3\xA9t\xC3\xA9 ', REPEAT('x', 59)), 'ab', REPEAT('t', 300), "
        "X'FF00FF', X'FFFFFFFF', " +
            EveryByte() +
            ", b'1', b'1111111111111111111111111111111111111111111111111111111111111111', "
            "'\xC3\xBC', 'x,y,z', '{\"k\": [1, \"\xF0\x9F\x98\x80\"]}', 127, 1)",
        "(3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '0000-00-00', "
        "'0000-00-00 00:00:00', '0000-00-00 00:00:00', '00:00:00', '00:00:00', '00:00:00', "
        "0, '', '', '', '', '', '', '', b'0', 0, 'b', '', '{}', 0, 0)",
        "(4, 4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
        "(5, 5, 1, 1, -2, 2, 3, 3, -4, 4, 9223372036854775808, 9223372036854775808, "
        "'12345678901234567890.123456789012345678901234567890', "
        "'0.0000000001', 1.17549e-38, 2.2250738585072014e-308, '2024-02-29', "
        "'2024-02-29 12:34:56.123456', '2024-02-29 12:34:56.000001', '25:00:00', "
        "'25:00:00.500', '-00:00:01.000001', 2000, ' a  ', 'ab\\0cd', 'x', "
        "'line\\nbreak\\ttab\\\\ \"q\" ''s''', X'0102', X'41004200', X'410042', b'1', "
        "b'1000000000000000000000000000000000000000000000000000000000000001', 'b', 'x,z', "
        "'{\"a\": \"\\\\u0000\"}', -1, 2)",
        "(6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, '1.5', '-0.5', 0.5, 0.1, '2000-01-01', "
        "'2000-01-01 00:00:00.999000', '2000-01-01 00:00:00.500000', '12:34:56', "
        "'23:59:59.999', '00:00:00.000500', 2069, 'a\xC3\xA9', 'Taup\xC5\x8D \xC3\xA9', 'y', "
        "'Taup\xC5\x8D \xC3\xA9', X'00', X'C3A9', X'C3A9', b'0', b'0111', 'a', 'y', 'null', 2, 1)",
    };
}
// NOLINTEND(bugprone-suspicious-missing-comma)

// The client's expression of a column in the compared SELECT.
std::string ClientExpression(const TypedColumn& c) {
    switch (c.shown) {
        case Shown::Utf8Hex:
        case Shown::BytesHex:
        case Shown::Boolean:
            return std::string("HEX(") + c.name + ")";
        default:
            return std::string(c.name) + (std::string(c.type).rfind("BIT", 0) == 0 ? "+0" : "");
    }
}

std::vector<std::vector<std::string>> SplitRows(const std::string& output) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cells.push_back(line.substr(start, tab - start));
        cells.push_back(line.substr(start));
        rows.push_back(cells);
    }
    return rows;
}

std::string Utf8(const String& text) {
    return platform::Utf16ToUtf8(text);
}

// Milliseconds of a date-time or time text as the server gives it ("-838:59:59.999999",
// "2024-02-29 12:34:56.123456"), the fraction cut to milliseconds.
int64_t TextMilliseconds(const std::string& text, bool isTime) {
    int64_t total = 0;
    if (isTime) {
        const bool negative = text[0] == '-';
        int hours = 0, minutes = 0, seconds = 0;
        std::sscanf(text.c_str() + (negative ? 1 : 0), "%d:%d:%d", &hours, &minutes, &seconds);
        total = ((int64_t(hours) * 60 + minutes) * 60 + seconds) * 1000;
        const size_t point = text.find('.');
        if (point != std::string::npos)
            total += std::atoi((text.substr(point + 1) + "000").substr(0, 3).c_str());
        return negative ? -total : total;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
    const platform::TDateTime date = platform::EncodeDate(year, month, day);
    total = int64_t(std::llround(date * platform::MSecsPerDay)) +
            ((int64_t(hour) * 60 + minute) * 60 + second) * 1000;
    const size_t point = text.find('.');
    if (point != std::string::npos)
        total += std::atoi((text.substr(point + 1) + "000").substr(0, 3).c_str());
    return total;
}

// A TIME field's duration in milliseconds.
int64_t FieldMilliseconds(const TField& field) {
    return int64_t(std::llround(field.GetAsDateTime() * platform::MSecsPerDay));
}

// A date-time's days (negative before 1899-12-30) times a day's milliseconds plus the time
// of day; a TDateTime before that day holds its time of day as a negative fraction.
int64_t DateTimeMilliseconds(platform::TDateTime value) {
    const double days = std::trunc(value);
    return int64_t(days) * platform::MSecsPerDay +
           int64_t(std::llround(std::fabs(value - days) * platform::MSecsPerDay));
}

platform::TDateTime DateTimeOf(int64_t milliseconds) {
    const int64_t days =
        milliseconds >= 0 ? milliseconds / platform::MSecsPerDay
                          : -((-milliseconds + platform::MSecsPerDay - 1) / platform::MSecsPerDay);
    const double time = double(milliseconds - days * platform::MSecsPerDay) / platform::MSecsPerDay;
    return days >= 0 ? double(days) + time : double(days) - time;
}

// Whether the field shows what the client showed ("NULL" for Null); a message when not.
std::string Mismatch(const TypedColumn& c, const TField& field, const std::string& client) {
    const bool clientNull = client == "NULL";
    if (c.shown == Shown::Stamp && client.rfind("0000-00-00", 0) == 0) {
        // Zero dates read as Null by default.
        return field.GetIsNull() ? "" : "a zero date is not Null";
    }
    if (field.GetIsNull() != clientNull)
        return std::string("Null ") + (field.GetIsNull() ? "read" : "not read");
    if (clientNull) return "";
    std::string shown;
    switch (c.shown) {
        case Shown::Exact:
            shown = Utf8(field.GetAsString());
            return shown == client ? "" : "shown " + shown;
        case Shown::Double:
            return field.GetAsFloat() == std::strtod(client.c_str(), nullptr)
                       ? ""
                       : "number " + Utf8(field.GetAsString());
        case Shown::Single:
            return float(field.GetAsFloat()) == std::strtof(client.c_str(), nullptr)
                       ? ""
                       : "number " + Utf8(field.GetAsString());
        case Shown::Stamp: {
            const bool withTime = client.size() > 10;
            const int64_t want = TextMilliseconds(withTime ? client : client + " 00:00:00", false);
            return DateTimeMilliseconds(field.GetAsDateTime()) == want
                       ? ""
                       : "value " + Utf8(field.GetAsString());
        }
        case Shown::Time: {
            if (FieldMilliseconds(field) != TextMilliseconds(client, true))
                return "value " + Utf8(field.GetAsString());
            shown = Utf8(field.GetAsString());
            const bool withinDay = client[0] != '-' && client.find(':') == 2 && client < "24";
            // Within a day the field keeps the time of day's text, without the fraction.
            const std::string want = withinDay ? client.substr(0, 8) : client;
            // A TIME(6) field holds milliseconds: its last three digits are zeros.
            const bool micro = !withinDay && want.size() > 7 && want[want.size() - 7] == '.';
            if (micro && shown.size() == want.size())
                return shown.compare(0, shown.size() - 3, want, 0, want.size() - 3) == 0
                           ? ""
                           : "shown " + shown;
            return shown == want ? "" : "shown " + shown;
        }
        case Shown::Boolean:
            // A BIT(1) field shows True or False, or the number under the plain options.
            shown = Utf8(field.GetAsString());
            return shown == (client == "0" ? "False" : "True") || shown == client
                       ? ""
                       : "shown " + shown;
        case Shown::Utf8Hex: {
            shown = Hex(Utf8(field.GetAsString()));
            // A string field ends at a zero byte.
            std::string want = client;
            for (size_t at = 0; at + 1 < want.size(); at += 2)
                if (want.compare(at, 2, "00") == 0) {
                    want.resize(at);
                    break;
                }
            return shown == want ? "" : "bytes " + shown;
        }
        case Shown::BytesHex: {
            const std::vector<uint8_t> bytes = field.GetAsBytes();
            shown = Hex(std::string(bytes.begin(), bytes.end()));
            return shown == client ? "" : "bytes " + shown;
        }
    }
    return "";
}

class ValueFidelityServerTest : public MyUnicodeServerTest {
protected:
    void SetUp() override {
        MyUnicodeServerTest::SetUp();
        if (!server) return;
        table = std::string("fidelity_") +
                testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterised test's name holds a slash, and a table's name has at most 64
        // characters.
        std::replace(table.begin(), table.end(), '/', '_');
        if (table.size() > 64)
            table = "fidelity_" + std::to_string(std::hash<std::string>{}(table));
        // Four-byte UTF-8 reaches the client only over utf8mb4.
        my->GetOptions().SetCharset(u"utf8mb4");
    }

    std::string Client(const std::string& sql) {
        std::string output;
        EXPECT_EQ(server->RunSql("SET NAMES utf8mb4; SET sql_mode = '';\n" + sql, &output,
                                 server->database),
                  0)
            << output;
        return output;
    }

    // Every column of every row as HEX of its bytes (a number's text for numbers), by id.
    std::vector<std::vector<std::string>> Snapshot() {
        std::string columns;
        for (const TypedColumn& c : Columns)
            columns += (columns.empty() ? "HEX(" : ", HEX(") + std::string(c.name) + ")";
        return SplitRows(Client("SELECT " + columns + " FROM " + table + " ORDER BY id"));
    }

    // The table made through the client, which reads the rows' literals as UTF-8.
    void MakeTable(const std::string& columns, const std::string& rows = {}) {
        const std::string drop = "DROP TABLE IF EXISTS " + table;
        Client(drop + "; CREATE TABLE " + table + " (" + columns + ") DEFAULT CHARSET=utf8mb4;" +
               (rows.empty() ? "" : " INSERT INTO " + table + " VALUES " + rows + ";"));
        drops.push_back(drop);
    }

    void MakeEveryTypeTable() {
        std::string columns, rows;
        for (const TypedColumn& c : Columns)
            columns += (columns.empty() ? "" : ", ") + std::string(c.name) + " " + c.type;
        for (const std::string& row : EveryTypeRows()) rows += (rows.empty() ? "" : ", ") + row;
        MakeTable(columns, rows);
    }

    std::unique_ptr<TMyTable> OpenTable(bool updateAllFields = true) {
        std::unique_ptr<TMyTable> edit(platform::Create<TMyTable>());
        edit->SetConnection(my.get());
        edit->SetTableName(platform::Utf8ToUtf16(table));
        edit->GetOptions().SetUpdateAllFields(updateAllFields);
        return edit;
    }

    // Fills the table without a key with rows afresh and opens it sorted by orderFields, in
    // text and prepared mode, with and without UpdateAllFields. The rows differ only in the
    // columns under test: each is locked, edited (n := its position) and refreshed, and the
    // first one deleted at the end; every step must find its row, and only it. Then each
    // dataset goes to after.
    void EditKeylessRowsInEveryMode(const std::string& rows, const platform::String& orderFields,
                                    const std::function<void(TMyTable&)>& after) {
        for (const bool prepared : {false, true})
            for (const bool updateAllFields : {false, true}) {
                SCOPED_TRACE(std::string(prepared ? "prepared" : "text") +
                             (updateAllFields ? ", UpdateAllFields" : ""));
                Client("DELETE FROM " + table + "; INSERT INTO " + table + " VALUES " + rows + ";");
                auto edit = OpenTable(updateAllFields);
                edit->SetOrderFields(orderFields);
                if (prepared) edit->Prepare();
                edit->Open();
                int position = 0;
                for (edit->First(); !edit->GetEof(); edit->Next()) {
                    ++position;
                    SCOPED_TRACE("row " + std::to_string(position));
                    EXPECT_EQ(RaisedMessage([&] {
                                  edit->Lock();
                                  edit->UnLock();
                              }),
                              u"(no error)");
                    edit->Edit();
                    edit->FieldByName(u"n")->SetAsInteger(position);
                    EXPECT_EQ(RaisedMessage([&] { edit->Post(); }), u"(no error)");
                    if (edit->GetState() != platform::dsBrowse) edit->Cancel();
                    EXPECT_EQ(RaisedMessage([&] { edit->RefreshRecord(); }), u"(no error)");
                }
                edit->First();
                EXPECT_EQ(RaisedMessage([&] { edit->Delete(); }), u"(no error)");
                after(*edit);
            }
    }

    std::string table;
};

TEST_F(ValueFidelityServerTest, EveryColumnReadsAsTheClientShowsIt) {
    MakeEveryTypeTable();
    std::string select;
    for (const TypedColumn& c : Columns)
        select += (select.empty() ? "" : ", ") + ClientExpression(c);
    const auto client = SplitRows(Client("SELECT " + select + " FROM " + table + " ORDER BY id"));
    ASSERT_EQ(client.size(), EveryTypeRows().size());
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "text");
        auto query = NewQuery("SELECT * FROM " + table + " ORDER BY id");
        if (prepared) query->Prepare();
        query->Open();
        size_t row = 0;
        for (query->First(); !query->GetEof(); query->Next(), ++row) {
            ASSERT_LT(row, client.size());
            for (size_t i = 0; i < std::size(Columns); ++i) {
                const TypedColumn& c = Columns[i];
                const std::string problem =
                    Mismatch(c, *query->FieldByName(platform::Utf8ToUtf16(c.name)), client[row][i]);
                EXPECT_EQ(problem, "")
                    << "row " << row + 1 << ", column " << c.name << ", client " << client[row][i];
            }
        }
        EXPECT_EQ(row, client.size());
    }
}

// An edit of one column writes every other column back as the server sent it: a DECIMAL of
// more digits than a double keeps, microseconds, zero dates, strings with zero bytes.
TEST_F(ValueFidelityServerTest, EditOfOneColumnLeavesEveryOtherColumnAsItWas) {
    MakeEveryTypeTable();
    const auto before = Snapshot();
    auto edit = OpenTable();
    edit->SetOrderFields(u"id");
    edit->Open();
    for (edit->First(); !edit->GetEof(); edit->Next()) {
        edit->Edit();
        edit->FieldByName(u"note")->SetAsInteger(100 + edit->FieldByName(u"id")->GetAsInteger());
        edit->Post();
    }
    const auto after = Snapshot();
    ASSERT_EQ(after.size(), before.size());
    for (size_t row = 0; row < before.size(); ++row)
        for (size_t i = 0; i < std::size(Columns); ++i) {
            if (std::string(Columns[i].name) == "note") continue;
            EXPECT_EQ(after[row][i], before[row][i])
                << "row " << row + 1 << ", column " << Columns[i].name << " changed";
        }
}

// The text protocol sends a FLOAT with six significant digits, fewer than the single the server
// holds may need: with UpdateAllFields an edit of another column keeps the FLOAT as stored, and
// an edit of the FLOAT writes it, through TMyTable and TMyQuery, read as text or prepared.
TEST_F(ValueFidelityServerTest, UneditedFloatKeepsItsStoredValue) {
    MakeTable("id INT PRIMARY KEY, fl FLOAT, n INT");
    // The largest FLOAT, 2^24, a value of eight digits and the smallest normal one, negative.
    const std::string rows =
        "(1, 3.4028234663852886e38, 0), (2, 16777216, 0), (3, 1.2345678, 0), "
        "(4, -1.1754943508222875e-38, 0)";
    const std::string select = "SELECT fl + 0E0, n FROM " + table + " ORDER BY id;";
    const std::string stored =
        "3.4028234663852886e38\t1\n16777216\t1\n"
        "1.2345677614212036\t1\n-1.1754943508222875e-38\t1\n";
    for (const bool prepared : {false, true})
        for (const bool throughTable : {true, false}) {
            SCOPED_TRACE(std::string(prepared ? "prepared" : "text") +
                         (throughTable ? ", TMyTable" : ", TMyQuery"));
            Client("DELETE FROM " + table + "; INSERT INTO " + table + " VALUES " + rows + ";");
            std::unique_ptr<TCustomMyDataSet> edit;
            if (throughTable) {
                auto myTable = OpenTable();
                myTable->SetOrderFields(u"id");
                edit = std::move(myTable);
            } else {
                auto query = NewQuery("SELECT * FROM " + table + " ORDER BY id");
                query->GetOptions().SetUpdateAllFields(true);
                edit = std::move(query);
            }
            if (prepared) edit->Prepare();
            edit->Open();
            for (edit->First(); !edit->GetEof(); edit->Next()) {
                edit->Edit();
                edit->FieldByName(u"n")->SetAsInteger(1);
                edit->Post();
            }
            EXPECT_EQ(Client(select), stored);
            edit->First();
            edit->Edit();
            edit->FieldByName(u"fl")->SetAsFloat(2.5);
            edit->Post();
            EXPECT_EQ(Client("SELECT fl + 0E0 FROM " + table + " WHERE id = 1;"), "2.5\n");
        }
}

// A lock and a refresh read the row as the dataset does: a prepared dataset, which holds a
// FLOAT whole, neither takes the row for changed nor puts the six digits of its text in the
// record, which an edit of another column would then write back; a dataset read as text
// compares its six digits with the row's, whether or not its update statements are prepared.
TEST_F(ValueFidelityServerTest, LockAndRefreshKeepAWholeFloat) {
    MakeTable("id INT PRIMARY KEY, fl FLOAT, n INT");
    for (const bool prepared : {false, true})
        for (const bool throughTable : {true, false})
            for (const bool prepareUpdates : {false, true}) {
                SCOPED_TRACE(std::string(prepared ? "prepared" : "text") +
                             (throughTable ? ", TMyTable" : ", TMyQuery") +
                             (prepareUpdates ? ", PrepareUpdateSQL" : ""));
                Client("DELETE FROM " + table + "; INSERT INTO " + table +
                       " VALUES (1, 16777216, 0);");
                std::unique_ptr<TCustomMyDataSet> edit;
                if (throughTable) {
                    edit = OpenTable();
                } else {
                    auto query = NewQuery("SELECT * FROM " + table);
                    query->GetOptions().SetUpdateAllFields(true);
                    edit = std::move(query);
                }
                edit->GetOptions().SetPrepareUpdateSQL(prepareUpdates);
                if (prepared) edit->Prepare();
                edit->Open();
                EXPECT_EQ(RaisedMessage([&] {
                              edit->Lock();
                              edit->UnLock();
                          }),
                          u"(no error)");
                EXPECT_EQ(RaisedMessage([&] { edit->RefreshRecord(); }), u"(no error)");
                edit->Edit();
                edit->FieldByName(u"n")->SetAsInteger(1);
                EXPECT_EQ(RaisedMessage([&] { edit->Post(); }), u"(no error)");
                EXPECT_EQ(Client("SELECT fl + 0E0, n FROM " + table + ";"), "16777216\t1\n");
            }
}

// A backup of the every-type table restores every value: the same bytes in every column and
// the same checksum.
TEST_F(ValueFidelityServerTest, DumpAndRestoreKeepEveryValue) {
    MakeEveryTypeTable();
    const auto before = Snapshot();
    const std::string checksum = Client("CHECKSUM TABLE " + table);
    std::unique_ptr<TMyDump> dump(platform::Create<TMyDump>());
    dump->SetConnection(my.get());
    dump->SetTableNames(platform::Utf8ToUtf16(table));
    dump->SetObjects(DumpObject(doTables) | DumpObject(doData));
    platform::TBytesStream saved;
    dump->BackupToStream(&saved);
    Client("DROP TABLE " + table);
    saved.Seek(0, platform::soBeginning);
    dump->RestoreFromStream(&saved);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Client("CHECKSUM TABLE " + table), checksum);
}

// A table without a key: the edited row is found by all its values, a zero byte included, and
// the values it was found by stay.
TEST_F(ValueFidelityServerTest, RowWithoutKeyHoldingZeroByteIsEdited) {
    MakeTable("vc VARCHAR(20), d DECIMAL(38,10), t DATETIME(6), n INT",
              "('ab\\0cd', '12345678901234567890.0123456789', '2020-01-02 03:04:05.678901', 1)");
    auto edit = OpenTable();
    edit->Open();
    edit->Edit();
    edit->FieldByName(u"n")->SetAsInteger(2);
    EXPECT_EQ(RaisedMessage([&] { edit->Post(); }), u"(no error)");
    EXPECT_EQ(Client("SELECT HEX(vc), d, t, n FROM " + table + ";"),
              "6162006364\t12345678901234567890.0123456789\t2020-01-02 03:04:05.678901\t2\n");
}

// A FLOAT read as text has six significant digits, so the row is found by the server's text of
// the column, in text and prepared mode, with and without UpdateAllFields; a row whose FLOAT
// reads differently is not reached.
TEST_F(ValueFidelityServerTest, RowWithoutKeyHoldingFloatIsEdited) {
    MakeTable("fl FLOAT, f2 FLOAT(7,2), n INT");
    // The largest FLOAT, 2^24 beside a value of eight digits that reads otherwise, the smallest
    // normal one, and a fixed-point FLOAT that shows more than six digits.
    const std::string rows =
        "(3.4028234663852886e38, 1, 0), (16777216, 1, 0), (16777100, 1, 0), "
        "(-1.1754943508222875e-38, 1, 0), (1.2345678, 12345.67, 0), (1.2345678, 12345.6, 0)";
    EditKeylessRowsInEveryMode(rows, u"fl, f2", [&](TMyTable& edit) {
        // A FLOAT this client wrote is held whole, and the row is found again by it.
        edit.First();
        for (const int n : {7, 8}) {
            edit.Edit();
            edit.FieldByName(u"fl")->SetAsFloat(1.2345678);
            edit.FieldByName(u"n")->SetAsInteger(n);
            EXPECT_EQ(RaisedMessage([&] { edit.Post(); }), u"(no error)");
        }
        EXPECT_EQ(Client("SELECT fl + 0E0, f2, n FROM " + table + " ORDER BY fl, f2;"),
                  "1.2345677614212036\t12345.60\t8\n1.2345677614212036\t12345.67\t3\n"
                  "16777100\t1.00\t4\n16777216\t1.00\t5\n"
                  "3.4028234663852886e38\t1.00\t6\n");
    });
}

// A zero date, and a date of a zero month or day, read as Null under NullForZeroDate: the row is
// found by the value the server holds, not as a Null, and the date stays as stored; a row
// holding NULL is found apart from them.
TEST_F(ValueFidelityServerTest, RowWithoutKeyHoldingZeroDateIsEdited) {
    MakeTable("d DATE, dt DATETIME, n INT");
    const std::string rows =
        "(NULL, NULL, 0), ('0000-00-00', '0000-00-00 00:00:00', 0), "
        "('2020-00-00', '2020-05-00 10:00:00', 0), ('2020-01-02', '2020-01-02 03:04:05', 0)";
    ASSERT_TRUE(OpenTable()->GetOptions().GetNullForZeroDate());
    EditKeylessRowsInEveryMode(rows, u"d", [&](TMyTable&) {
        EXPECT_EQ(Client("SELECT d, dt, n FROM " + table + " ORDER BY d;"),
                  "0000-00-00\t0000-00-00 00:00:00\t2\n"
                  "2020-00-00\t2020-05-00 10:00:00\t3\n"
                  "2020-01-02\t2020-01-02 03:04:05\t4\n");
    });
}

// TINYINT(1) values other than 0 and 1 read as True and go back as the server holds them when
// another column of a row without a key is edited (the row is found by them); a value set
// through the Boolean field goes back as set.
TEST_F(ValueFidelityServerTest, TinyintOneKeepsEveryValueUnlessSet) {
    MakeTable("id INT, b TINYINT(1), bu TINYINT(1) UNSIGNED, n INT");
    const std::string rows =
        "(1, 2, 2, 0), (2, -1, 255, 0), (3, 127, 1, 0), (4, -128, 0, 0), (5, 0, 128, 0), "
        "(6, 1, 1, 0)";
    const std::string select = "SELECT b, bu, n FROM " + table + " ORDER BY id;";
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "text");
        Client("DELETE FROM " + table + "; INSERT INTO " + table + " VALUES " + rows + ";");
        auto edit = OpenTable();
        edit->SetOrderFields(u"id");
        if (prepared) edit->Prepare();
        edit->Open();
        for (edit->First(); !edit->GetEof(); edit->Next()) {
            EXPECT_EQ(Utf8(edit->FieldByName(u"b")->GetAsString()),
                      edit->FieldByName(u"id")->GetAsInteger() == 5 ? "False" : "True");
            edit->Edit();
            edit->FieldByName(u"n")->SetAsInteger(1);
            edit->Post();
        }
        EXPECT_EQ(Client(select),
                  "2\t2\t1\n-1\t255\t1\n127\t1\t1\n-128\t0\t1\n0\t128\t1\n1\t1\t1\n");
        for (edit->First(); !edit->GetEof(); edit->Next()) {
            edit->Edit();
            for (const char16_t* name : {u"b", u"bu"}) {
                TField* field = edit->FieldByName(name);
                field->SetAsBoolean(!field->GetAsBoolean());
            }
            edit->Post();
        }
        EXPECT_EQ(Client(select), "0\t0\t1\n0\t0\t1\n0\t0\t1\n0\t1\t1\n1\t0\t1\n0\t0\t1\n");
    }
}

// Empty TEXT and BLOB values stay empty and Nulls stay Null, whether another column is edited
// or the value is assigned to itself.
TEST_F(ValueFidelityServerTest, EmptyTextAndBlobStayEmpty) {
    MakeTable("id INT PRIMARY KEY, tx TEXT NULL, bl BLOB NULL, lt LONGTEXT NULL, n INT",
              "(1, '', '', '', 0), (2, NULL, NULL, NULL, 0)");
    const std::string want = "1\t\t\t\t1\n2\tNULL\tNULL\tNULL\t1\n";
    for (const bool selfAssign : {false, true}) {
        SCOPED_TRACE(selfAssign ? "Value = Value" : "another column edited");
        Client("UPDATE " + table + " SET n = 0;");
        auto edit = OpenTable();
        edit->SetOrderFields(u"id");
        edit->Open();
        for (edit->First(); !edit->GetEof(); edit->Next()) {
            edit->Edit();
            if (selfAssign)
                for (const char16_t* name : {u"tx", u"bl", u"lt"}) {
                    TField* field = edit->FieldByName(name);
                    field->SetValue(field->GetValue());
                }
            edit->FieldByName(u"n")->SetAsInteger(1);
            edit->Post();
        }
        EXPECT_EQ(Client("SELECT id, HEX(tx), HEX(bl), HEX(lt), n FROM " + table + " ORDER BY id;"),
                  want);
    }
}

// TIME values outside one day show the server's form and go back whole through every writer.
TEST_F(ValueFidelityServerTest, TimeBeyondOneDayShowsAndWritesTheServersForm) {
    MakeTable("id INT PRIMARY KEY, t0 TIME, t3 TIME(3), n INT");
    struct Case {
        const char* t0;
        const char* t3;
    };
    const Case cases[] = {{"-838:59:59", "838:59:59.999"},
                          {"25:00:00", "-25:00:00.500"},
                          {"100:00:01", "24:00:00.000"},
                          {"-00:00:01", "-00:00:00.001"}};
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "literal");
        Exec("DELETE FROM " + table);
        // Through a parameterised INSERT ...
        auto insert = NewQuery("INSERT INTO " + table + " VALUES (:id, :t0, :t3, 0)");
        if (prepared) insert->Prepare();
        int id = 0;
        for (const Case& k : cases) {
            insert->ParamByName(u"id")->SetAsInteger(++id);
            insert->ParamByName(u"t0")->SetAsTime(double(TextMilliseconds(k.t0, true)) /
                                                  platform::MSecsPerDay);
            insert->ParamByName(u"t3")->SetAsTime(double(TextMilliseconds(k.t3, true)) /
                                                  platform::MSecsPerDay);
            insert->ExecSQL();
        }
        // ... and through TMyTable: the field's text, a Post of its text, an edit of another
        // column.
        auto edit = OpenTable();
        edit->SetOrderFields(u"id");
        if (prepared) edit->Prepare();
        edit->Open();
        size_t row = 0;
        for (edit->First(); !edit->GetEof(); edit->Next(), ++row) {
            EXPECT_EQ(Utf8(edit->FieldByName(u"t0")->GetAsString()), cases[row].t0);
            EXPECT_EQ(Utf8(edit->FieldByName(u"t3")->GetAsString()), cases[row].t3);
            edit->Edit();
            edit->FieldByName(u"n")->SetAsInteger(1);
            edit->Post();
        }
        edit->Append();
        edit->FieldByName(u"id")->SetAsInteger(9);
        edit->FieldByName(u"t0")->SetAsString(u"-838:59:59");
        edit->FieldByName(u"t3")->SetAsString(u"123:45:06.789");
        edit->FieldByName(u"n")->SetAsInteger(1);
        edit->Post();
        EXPECT_EQ(Client("SELECT t0, t3, n FROM " + table + " ORDER BY id;"),
                  "-838:59:59\t838:59:59.999\t1\n25:00:00\t-25:00:00.500\t1\n"
                  "100:00:01\t24:00:00.000\t1\n-00:00:01\t-00:00:00.001\t1\n"
                  "-838:59:59\t123:45:06.789\t1\n");
    }
}

// ---------------------------------------------------------------------------------------
// Random values

struct RandomRow {
    int64_t bi;
    uint64_t bu;
    int32_t ii;
    double dc;  // DECIMAL(30,10): at most 15 significant digits, which a double keeps
    float fl;
    double db;
    int64_t dtMs;    // DATETIME(3), as DateTimeMilliseconds counts
    int64_t tmMs;    // TIME(3)
    std::string vc;  // UTF-8
    std::string tx;  // UTF-8 or Null
    bool txNull;
    std::string bl;  // bytes or Null
    bool blNull;
};

class RandomValues {
public:
    explicit RandomValues(uint32_t seed) : fRandom(seed) {}

    RandomRow Next() {
        RandomRow r;
        r.bi = Pick<int64_t>({INT64_MIN, INT64_MAX, 0, -1}, [&] { return int64_t(fRandom()); });
        r.bu = Pick<uint64_t>({0, UINT64_MAX, uint64_t(INT64_MAX) + 1}, [&] { return fRandom(); });
        r.ii = Pick<int32_t>({INT32_MIN, INT32_MAX, 0}, [&] { return int32_t(fRandom()); });
        r.dc = Pick<double>({0, -99999.9999999999, 99999.9999999999}, [&] {
            return double(int64_t(fRandom() % 200000000000000) - 100000000000000) / 1e10;
        });
        r.fl = Pick<float>(
            {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
             std::numeric_limits<float>::min(), 0.1f},
            [&] { return float(std::ldexp(Unit() * 2 - 1, int(fRandom() % 200) - 100)); });
        r.db =
            Pick<double>({std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::min(), 0.1},
                         [&] { return std::ldexp(Unit() * 2 - 1, int(fRandom() % 2000) - 1000); });
        const int64_t firstDay = int64_t(platform::EncodeDate(1000, 1, 1));
        const int64_t lastDay = int64_t(platform::EncodeDate(9999, 12, 31));
        r.dtMs = (firstDay + int64_t(fRandom() % uint64_t(lastDay - firstDay + 1))) *
                     platform::MSecsPerDay +
                 int64_t(fRandom() % uint64_t(platform::MSecsPerDay));
        const int64_t maxTime = (838LL * 3600 + 59 * 60 + 59) * 1000 + 999;
        r.tmMs = Pick<int64_t>({-maxTime, maxTime, 0, 86400000, -1}, [&] {
            return int64_t(fRandom() % uint64_t(2 * maxTime + 1)) - maxTime;
        });
        r.vc = Text(30);
        r.txNull = fRandom() % 8 == 0;
        r.tx = r.txNull ? "" : (fRandom() % 4 == 0 ? "" : Text(200));
        r.blNull = fRandom() % 8 == 0;
        if (!r.blNull && fRandom() % 4 != 0)
            for (size_t n = fRandom() % 300; n > 0; --n) r.bl += char(fRandom() % 256);
        return r;
    }

private:
    double Unit() { return double(fRandom() >> 11) / double(uint64_t(1) << 53); }

    template <class T, class Make>
    T Pick(std::initializer_list<T> edges, const Make& make) {
        if (fRandom() % 4 == 0) return *(edges.begin() + fRandom() % edges.size());
        return make();
    }

    // Text of quotes, backslashes, wildcards, control characters, accents and emoji.
    std::string Text(size_t most) {
        static const char* const Pieces[] = {
            "a",  "Z",    "'", "\"", "\\",  "%",        "_",        "\n",       "\r",
            "\t", "\x1A", " ", "''", "\\'", "\xC3\xA9", "\xC5\x8D", "\xD0\xB6", "\xF0\x9F\x98\x80",
            "?",  "`",    ";", "--"};
        std::string text;
        for (size_t n = fRandom() % (most + 1); n > 0; --n)
            text += Pieces[fRandom() % std::size(Pieces)];
        return text;
    }

    std::mt19937_64 fRandom;
};

// A single as the server's text of a FLOAT gives it: six significant digits.
float SixDigits(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", double(value));
    return float(std::strtod(text, nullptr));
}

class RandomRoundTrip : public ValueFidelityServerTest, public testing::WithParamInterface<bool> {};

TEST_P(RandomRoundTrip, ValuesWrittenByInsertAndByTableReadBackEqual) {
    const bool noBackslashEscapes = GetParam();
    const char* seedText = std::getenv("QV_TEST_SEED");
    const uint32_t seed =
        seedText ? uint32_t(std::strtoul(seedText, nullptr, 10)) : uint32_t(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QV_TEST_SEED=" + std::to_string(seed) +
                 " repeats it)");
    MakeTable(
        "id INT PRIMARY KEY, bi BIGINT, bu BIGINT UNSIGNED, ii INT, dc DECIMAL(30,10), fl FLOAT, "
        "db DOUBLE, dtm DATETIME(3), tm TIME(3), vc VARCHAR(100), tx TEXT NULL, bl BLOB NULL");
    my->Connect();
    if (noBackslashEscapes) {
        my->ExecSQL(u"SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
        my->GetOptions().SetCheckBackslashes(true);
    }
    RandomValues random(seed);
    constexpr int RowsPerPath = 40;
    std::vector<RandomRow> rows;
    // Ids 1..: the INSERT, literal and prepared by turns; then TMyTable's Append and Post.
    auto insert = NewQuery("INSERT INTO " + table +
                           " VALUES (:id, :bi, :bu, :ii, :dc, :fl, :db, :dtm, :tm, :vc, :tx, :bl)");
    for (int prepared = 0; prepared < 2; ++prepared) {
        if (prepared) insert->Prepare();
        for (int n = 0; n < RowsPerPath; ++n) {
            rows.push_back(random.Next());
            const RandomRow& r = rows.back();
            insert->ParamByName(u"id")->SetAsInteger(int(rows.size()));
            insert->ParamByName(u"bi")->SetAsLargeInt(r.bi);
            insert->ParamByName(u"bu")->SetValue(platform::Variant((unsigned long long)r.bu));
            insert->ParamByName(u"ii")->SetAsInteger(r.ii);
            insert->ParamByName(u"dc")->SetAsFloat(r.dc);
            insert->ParamByName(u"fl")->SetAsFloat(r.fl);
            insert->ParamByName(u"db")->SetAsFloat(r.db);
            insert->ParamByName(u"dtm")->SetAsDateTime(DateTimeOf(r.dtMs));
            insert->ParamByName(u"tm")->SetAsTime(double(r.tmMs) / platform::MSecsPerDay);
            insert->ParamByName(u"vc")->SetAsString(platform::Utf8ToUtf16(r.vc));
            insert->ParamByName(u"tx")->SetAsMemo(platform::Utf8ToUtf16(r.tx));
            if (r.txNull) insert->ParamByName(u"tx")->Clear();
            insert->ParamByName(u"bl")->SetAsBlob(std::vector<uint8_t>(r.bl.begin(), r.bl.end()));
            if (r.blNull) insert->ParamByName(u"bl")->Clear();
            insert->ExecSQL();
        }
    }
    // Then a parameter array through TMyCommand, every element set in place and sent in one
    // batch. The columns that may be Null at row 0 are typed first.
    std::unique_ptr<TMyCommand> arrays(platform::Create<TMyCommand>());
    arrays->SetConnection(my.get());
    arrays->GetSQL().SetText(platform::Utf8ToUtf16(
        "INSERT INTO " + table +
        " VALUES (:id, :bi, :bu, :ii, :dc, :fl, :db, :dtm, :tm, :vc, :tx, :bl)"));
    arrays->ParamByName(u"tx")->SetDataType(platform::ftMemo);
    arrays->ParamByName(u"bl")->SetDataType(platform::ftBlob);
    arrays->GetParams().SetValueCount(RowsPerPath);
    for (int n = 0; n < RowsPerPath; ++n) {
        rows.push_back(random.Next());
        const RandomRow& r = rows.back();
        auto element = [&](const char16_t* name) {
            return arrays->ParamByName(name)->GetParamValue(n);
        };
        element(u"id")->SetAsInteger(int(rows.size()));
        element(u"bi")->SetAsLargeInt(r.bi);
        element(u"bu")->SetValue(platform::Variant((unsigned long long)r.bu));
        element(u"ii")->SetAsInteger(r.ii);
        char decimal[64];
        std::snprintf(decimal, sizeof decimal, "%.10f", r.dc);
        element(u"dc")->SetAsFMTBCD(platform::StrToBcd(platform::Utf8ToUtf16(decimal)));
        element(u"fl")->SetAsFloat(r.fl);
        element(u"db")->SetAsFloat(r.db);
        element(u"dtm")->SetAsDateTime(DateTimeOf(r.dtMs));
        element(u"tm")->SetAsTime(double(r.tmMs) / platform::MSecsPerDay);
        element(u"vc")->SetAsString(platform::Utf8ToUtf16(r.vc));
        if (r.txNull)
            element(u"tx")->SetIsNull(true);
        else
            element(u"tx")->SetAsMemo(platform::Utf8ToUtf16(r.tx));
        if (r.blNull)
            element(u"bl")->SetIsNull(true);
        else
            element(u"bl")->SetAsBlob(std::vector<uint8_t>(r.bl.begin(), r.bl.end()));
    }
    arrays->Execute();
    EXPECT_EQ(arrays->GetRowsAffected(), RowsPerPath);
    auto append = OpenTable(false);
    append->Open();
    for (int n = 0; n < RowsPerPath; ++n) {
        rows.push_back(random.Next());
        const RandomRow& r = rows.back();
        append->Append();
        append->FieldByName(u"id")->SetAsInteger(int(rows.size()));
        append->FieldByName(u"bi")->SetAsLargeInt(r.bi);
        append->FieldByName(u"bu")->SetAsString(platform::UIntToStr(r.bu));
        append->FieldByName(u"ii")->SetAsInteger(r.ii);
        append->FieldByName(u"dc")->SetAsFloat(r.dc);
        append->FieldByName(u"fl")->SetAsFloat(r.fl);
        append->FieldByName(u"db")->SetAsFloat(r.db);
        append->FieldByName(u"dtm")->SetAsDateTime(DateTimeOf(r.dtMs));
        append->FieldByName(u"tm")->SetAsDateTime(double(r.tmMs) / platform::MSecsPerDay);
        append->FieldByName(u"vc")->SetAsString(platform::Utf8ToUtf16(r.vc));
        if (!r.txNull) append->FieldByName(u"tx")->SetAsString(platform::Utf8ToUtf16(r.tx));
        if (!r.blNull)
            append->FieldByName(u"bl")->SetAsBytes(std::vector<uint8_t>(r.bl.begin(), r.bl.end()));
        append->Post();
    }
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "read prepared" : "read as text");
        auto query = NewQuery("SELECT * FROM " + table + " ORDER BY id");
        if (prepared) query->Prepare();
        query->Open();
        size_t at = 0;
        for (query->First(); !query->GetEof(); query->Next(), ++at) {
            ASSERT_LT(at, rows.size());
            const RandomRow& r = rows[at];
            const std::string where = "row " + std::to_string(at + 1) +
                                      (at < 2 * RowsPerPath   ? " (INSERT)"
                                       : at < 3 * RowsPerPath ? " (parameter array)"
                                                              : " (TMyTable)");
            auto field = [&](const char16_t* name) { return query->FieldByName(name); };
            EXPECT_EQ(field(u"bi")->GetAsLargeInt(), r.bi) << where;
            EXPECT_EQ(Utf8(field(u"bu")->GetAsString()), std::to_string(r.bu)) << where;
            EXPECT_EQ(field(u"ii")->GetAsInteger(), r.ii) << where;
            EXPECT_EQ(field(u"dc")->GetAsFloat(), r.dc) << where;
            // The text protocol sends a FLOAT with six significant digits, as the client shows
            // it: a text read gives that number; a prepared one the stored single itself.
            EXPECT_EQ(float(field(u"fl")->GetAsFloat()), prepared ? r.fl : SixDigits(r.fl))
                << where;
            EXPECT_EQ(field(u"db")->GetAsFloat(), r.db) << where;
            EXPECT_EQ(DateTimeMilliseconds(field(u"dtm")->GetAsDateTime()), r.dtMs) << where;
            EXPECT_EQ(FieldMilliseconds(*field(u"tm")), r.tmMs) << where;
            EXPECT_EQ(Utf8(field(u"vc")->GetAsString()), r.vc) << where;
            EXPECT_EQ(field(u"tx")->GetIsNull(), r.txNull) << where;
            EXPECT_EQ(Utf8(field(u"tx")->GetAsString()), r.tx) << where;
            EXPECT_EQ(field(u"bl")->GetIsNull(), r.blNull) << where;
            const std::vector<uint8_t> bytes = field(u"bl")->GetAsBytes();
            EXPECT_EQ(Hex(std::string(bytes.begin(), bytes.end())), Hex(r.bl)) << where;
        }
        EXPECT_EQ(at, rows.size());
    }
}

INSTANTIATE_TEST_SUITE_P(BackslashModes, RandomRoundTrip, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "NoBackslashEscapes" : "BackslashEscapes";
                         });

}  // namespace
}  // namespace dal::test
