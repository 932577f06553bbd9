// The command component and the connection's statements against the test server: parameter
// values as the server stores them, array inserts, stored procedures and functions, the
// connection use of an execution, and a statement broken off from another thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../mysql/integration/DriverConnection.h"
#include "ServerObjects.h"
#include "components/access/DBAccessSQL.h"
#include "components/mysql/ZoViridi.h"
#include "net/CREncryption.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Variant;
using Bytes = std::vector<uint8_t>;

// Precondition: the component is connected through the MySQL driver. The cast is unchecked and the
// pointer is dereferenced without a null test. The reference is the component's own driver
// connection, not a second session.
TMySQLConnection& Driver(TCustomDAConnection& c) {
    return *static_cast<TMySQLConnection*>(c.GetIConnection());
}

// Runs below the component layer but in the same server session, so it sees the temporary tables
// the tests create, which a separate client could not.
std::string Query(TCustomDAConnection& c, const std::string& sql) {
    return driver_test::QueryValue(Driver(c), sql);
}

// The caller owns the command and must let it go before the connection it points to. Nothing is
// sent yet: parameters are filled in first, then Execute() is called.
std::unique_ptr<TCustomDASQL> NewCommand(TCustomDAConnection& c, const String& sql) {
    std::unique_ptr<TCustomDASQL> command(platform::Create<TCustomDASQL>(nullptr));
    command->SetConnection(&c);
    command->GetSQL().SetText(sql);
    return command;
}

// The bytes are unsigned already, so the shift and the mask give digits from 0 to 15 without a
// cast.
std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// Reads two digits at a time. The condition i + 1 < size stops before a lone last digit, so "0A5"
// gives the single byte 0A, and an empty string gives no bytes.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(CommandServer, ParameterValuesReachTheServerAsGiven) {
    REQUIRE_TEST_SERVER(server);
    // Has both kinds of quote and a backslash, which a literal must escape, besides letters that
    // take two and three bytes in UTF-8.
    const String text = u"it's \"quoted\", a \\ backslash, Gr\u00fc\u00dfe \u03a9 \u4e2d\u6587";
    // NUL stands at the start, in the middle and at the end, so a length found by searching for
    // the terminator would be wrong. 0x27 and 0x5C are the quote and the backslash.
    const Bytes blob = {0x00, 0x01, 0x00, 0xFF, 0x27, 0x5C, 0x00};
    struct Case {
        // `column` is the type of the column v, `set` fills the parameter, and `select` is the
        // expression whose printed value must equal `expected`.
        const char* column;
        std::function<void(TDAParam&)> set;
        const char* select;  // of column v
        std::string expected;
    };
    // The values sit at limits. INT takes its minimum, written as a subtraction because 2147483648
    // is no int literal. 9007199254740993 is 2^53 + 1, which a double would round to ...992. For
    // 0.1 the server does the comparison and answers 1, so the result does not depend on how a
    // double is printed.
    const Case cases[] = {
        {"INT", [](TDAParam& p) { p.SetAsInteger(-2147483647 - 1); }, "v", "-2147483648"},
        {"BIGINT", [](TDAParam& p) { p.SetAsLargeInt(9007199254740993LL); }, "v",
         "9007199254740993"},
        {"DECIMAL(18,4)",
         [](TDAParam& p) { p.SetAsFMTBCD(platform::StrToBcd(u"-12345678901.2345")); }, "v",
         "-12345678901.2345"},
        {"DOUBLE", [](TDAParam& p) { p.SetAsFloat(0.1); }, "v = 0.1", "1"},
        {"DATE", [](TDAParam& p) { p.SetAsDate(platform::EncodeDate(2024, 2, 29)); }, "v",
         "2024-02-29"},
        {"DATETIME",
         [](TDAParam& p) {
             p.SetAsDateTime(platform::EncodeDateTime(1999, 12, 31, 23, 59, 58, 0));
         },
         "v", "1999-12-31 23:59:58"},
        {"VARCHAR(100) CHARACTER SET utf8mb4", [&](TDAParam& p) { p.SetAsString(text); }, "v",
         platform::Utf16ToUtf8(text)},
        {"INT",
         [](TDAParam& p) {
             // The type is set before the value is cleared, which makes this a NULL of a known
             // type.
             p.SetDataType(platform::ftInteger);
             p.Clear();
         },
         "v", "NULL"},
        {"BLOB", [&](TDAParam& p) { p.SetAsBlob(blob); }, "HEX(v)", Hex(blob)},
    };
    auto c = NewServerConnection(*server);
    c->GetOptions().SetUseUnicode(true);
    c->Connect();
    for (const Case& k : cases) {
        // The column type differs from case to case, so the table is made again each time. It is
        // temporary and lives in this connection's session.
        c->ExecSQL(u"DROP TEMPORARY TABLE IF EXISTS cmd_values");
        c->ExecSQL(platform::Utf8ToUtf16(std::string("CREATE TEMPORARY TABLE cmd_values (v ") +
                                         k.column + ")"));
        auto command = NewCommand(*c, u"INSERT INTO cmd_values VALUES (:v)");
        // The setter runs on the parameter that was created from the :v in the SQL text, so it has
        // to follow NewCommand().
        k.set(*command->ParamByName(u"v"));
        command->Execute();
        EXPECT_EQ(command->GetRowsAffected(), 1) << k.column;
        EXPECT_EQ(Query(*c, std::string("SELECT ") + k.select + " FROM cmd_values"), k.expected)
            << k.column;
    }
}

// One command is used twice: first with three values, which must insert three rows in one
// execution, then as a plain insert with one value.
TEST(CommandServer, ValueArrayInsertsOneRowPerValueAndReportsRowsAndInsertId) {
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    c->Connect();
    c->ExecSQL(
        u"CREATE TEMPORARY TABLE cmd_array (id INT AUTO_INCREMENT PRIMARY KEY, "
        u"v VARCHAR(10) CHARACTER SET utf8mb4)");
    auto command = NewCommand(*c, u"INSERT INTO cmd_array (v) VALUES (:v)");
    // Sizes the value arrays through the parameter list, before the single elements are filled.
    command->GetParams().SetValueCount(3);
    const char16_t* values[] = {u"one", u"tw'o", u"three"};
    for (int i = 0; i < 3; ++i)
        command->ParamByName(u"v")->GetParamValue(i)->SetAsString(values[i]);
    // Called without a count: the number of rows follows from the value count set above.
    command->Execute();
    EXPECT_EQ(command->GetRowsAffected(), 3);
    // Ordering by id shows that the rows were inserted in the order of the array; the quote in the
    // second value must come back unescaped.
    EXPECT_EQ(Query(*c, "SELECT GROUP_CONCAT(v ORDER BY id) FROM cmd_array"), "one,tw'o,three");
    // The explicit Connect() accounts for the 1, so the execution has given back its own use of
    // the connection.
    EXPECT_EQ(c->GetConnectCount(), 1);

    // Back to a single value, otherwise the old elements would be inserted again.
    command->GetParams().SetValueCount(1);
    command->ParamByName(u"v")->SetAsString(u"four");
    command->Execute();
    EXPECT_EQ(command->GetRowsAffected(), 1);
    // The array took the ids 1 to 3, so the next row gets 4.
    EXPECT_EQ(command->GetLastInsertId(), 4);
    EXPECT_EQ(Query(*c, "SELECT COUNT(*) FROM cmd_array"), "4");
}

// The literals an array writes for the usual kinds of value (integers, decimals, dates, times
// of day and texts with every escaped character and characters of every UTF-8 length) are
// what the server stores: seeded random rows, read back through the mariadb client, byte for
// byte, on a utf8mb4 session.
TEST(CommandServer, ValueArrayRowsReadBackAsWrittenThroughTheClient) {
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    c->GetOptions().SetUseUnicode(true);
    c->GetOptions().SetCharset(u"utf8mb4");
    c->Connect();
    // Checked up front because the expected bytes are built as UTF-8. With another session
    // character set the rows would differ for a reason that has nothing to do with the literals.
    ASSERT_EQ(Query(*c, "SELECT @@character_set_connection"), "utf8mb4");
    // A real table, not a temporary one, since the rows are read back by the client in a session
    // of its own. It is dropped first in case an earlier run ended before its own DROP.
    const std::string table = "cmd_array_kinds";
    c->ExecSQL(platform::Utf8ToUtf16("DROP TABLE IF EXISTS " + table));
    c->ExecSQL(platform::Utf8ToUtf16(
        "CREATE TABLE " + table +
        " (id INT PRIMARY KEY, i BIGINT, d DECIMAL(40,10), dt DATE, dtm DATETIME(3), "
        "tx TEXT CHARACTER SET utf8mb4)"));
    auto command = NewCommand(*c, platform::Utf8ToUtf16("INSERT INTO " + table +
                                                        " VALUES (:id, :i, :d, :dt, :dtm, :tx)"));
    // The types are declared once on the parameters; the elements below receive values, and in
    // some rows NULL.
    command->ParamByName(u"i")->SetDataType(platform::ftLargeint);
    command->ParamByName(u"d")->SetDataType(platform::ftFMTBcd);
    command->ParamByName(u"dt")->SetDataType(platform::ftDate);
    command->ParamByName(u"dtm")->SetDataType(platform::ftDateTime);
    command->ParamByName(u"tx")->SetDataType(platform::ftWideMemo);

    // Besides the characters to escape, the list has the edges of UTF-8 lengths: U+07FF is the
    // last of two bytes, U+0800 the first of three and U+10FFFF the last of four. The NUL needs
    // its explicit length, or the view would be empty. The two halves of a surrogate pair are
    // separate pieces and can fall alone or side by side, in which case they form one character.
    static const platform::StringView Pieces[] = {
        u"a",
        u" ",
        u"'",
        u"\\",
        u"\"",
        u"\n",
        u"\r",
        u"\x1A",
        platform::StringView(u"\0", 1),
        u"''",
        u"\\'",
        u"\u00E9",
        u"\u07FF",
        u"\u0800",
        u"\u4E2D",
        u"\uFFFD",
        u"\U0001F600",
        u"\U0010FFFF",
        u"plain words ",
        u"\xD83D",
        u"\xDE00",
    };
    // A fixed seed repeats the same rows from run to run, so a failure can be reproduced. Another
    // standard library may draw other rows, as the distributions are not fixed by the standard.
    std::mt19937 random(61);
    // Gives a number from 0 to count - 1, so `count` must be at least 1. pick(10) == 0 is a chance
    // of one in ten.
    auto pick = [&random](int count) {
        return std::uniform_int_distribution<int>(0, count - 1)(random);
    };
    constexpr int Rows = 300;
    command->GetParams().SetValueCount(Rows);
    // Grows into the exact output of the client: fields parted by tabs, NULL spelled out, one line
    // per row.
    std::string expected;
    // The date used until the first draw below picks another.
    int year = 2000, month = 1, day = 1;
    for (int row = 0; row < Rows; ++row) {
        // The slot of one parameter for the current row; the array was sized to Rows above, so the
        // index is in range.
        auto element = [&](const char16_t* name) {
            return command->ParamByName(name)->GetParamValue(row);
        };
        element(u"id")->SetAsInteger(row + 1);
        std::string line = std::to_string(row + 1);

        // One row in ten gets an end of the 64-bit range, a tenth of the others gets 0, and the
        // rest fall within five trillion either way.
        const int64_t i = pick(10) == 0   ? (pick(2) == 0 ? std::numeric_limits<int64_t>::min()
                                                          : std::numeric_limits<int64_t>::max())
                          : pick(10) == 0 ? 0
                                          : std::uniform_int_distribution<int64_t>(
                                                -5'000'000'000'000, 5'000'000'000'000)(random);
        // NULL comes at fixed rows, counted from 0: 5, 22, 39 and so on. A NULL in the middle of
        // the array must not shift the values around it.
        if (row % 17 == 5) {
            element(u"i")->SetIsNull(true);
            line += "\tNULL";
        } else {
            element(u"i")->SetAsLargeInt(i);
            line += "\t" + std::to_string(i);
        }

        // Up to 30 digits before the point and 10 after; the server shows all 10.
        std::string whole, fraction;
        // pick(31) yields 0 to 30 digits, which together with 10 decimals fills DECIMAL(40,10). No
        // digits at all is possible too.
        for (int k = pick(31); k > 0; --k) whole += char('0' + pick(10));
        for (int k = pick(11); k > 0; --k) fraction += char('0' + pick(10));
        // Drops leading zeros, which the server does not show: "007" becomes "7". For "000" the
        // search returns npos, and std::min turns that into the full length, so the text becomes
        // empty and is written as "0" below.
        whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
        // True for a number without a nonzero digit, an empty one included. It then gets no minus
        // sign, because the server shows zero unsigned.
        const bool zero = (whole + fraction).find_first_not_of('0') == std::string::npos;
        const std::string sign = !zero && pick(2) == 0 ? "-" : "";
        std::string text = sign + (whole.empty() ? "0" : whole);
        if (!fraction.empty()) text += "." + fraction;
        element(u"d")->SetAsFMTBCD(platform::StrToBcd(platform::Utf8ToUtf16(text)));
        // The expected text pads the fraction to the column's 10 places. With the whole part "12",
        // the fraction "5" and a minus sign, "-12.5" is sent and "-12.5000000000" expected.
        line += "\t" + sign + (whole.empty() ? "0" : whole) + "." + fraction +
                std::string(10 - fraction.size(), '0');

        // Runs of rows on one day, as a batch often has, then another day.
        if (pick(6) == 0) {
            // Years run from 1000 to 9999, the range of MySQL's DATE. Days stop at 28, so the
            // combination is valid in February too.
            year = 1000 + pick(9000);
            month = 1 + pick(12);
            day = 1 + pick(28);
        }
        // Milliseconds match the three decimals of DATETIME(3), so the server has nothing to round
        // off.
        const int hour = pick(24), minute = pick(60), second = pick(60), msec = pick(1000);
        char date[40], moment[64];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
        std::snprintf(moment, sizeof moment, "%s %02d:%02d:%02d.%03d", date, hour, minute, second,
                      msec);
        // Both columns share the day, and `moment` repeats the text of `date`, so the two expected
        // fields are built from the same numbers.
        element(u"dt")->SetAsDate(platform::EncodeDate(year, month, day));
        element(u"dtm")->SetAsDateTime(
            platform::EncodeDateTime(year, month, day, hour, minute, second, msec));
        line += std::string("\t") + date + "\t" + moment;

        String tx;
        for (int k = pick(30); k > 0; --k) tx += Pieces[pick(int(std::size(Pieces)))];
        // One row in twelve is a single NUL, which must not be taken for an empty text. An empty
        // text occurs as well, when pick(30) gives 0, and must stay distinct from NULL.
        if (pick(12) == 0) tx = String(u"\0", 1);
        if (row % 13 == 7) {
            element(u"tx")->SetIsNull(true);
            line += "\tNULL";
        } else {
            element(u"tx")->SetAsWideString(tx);
            const std::string utf8 = platform::Utf16ToUtf8(tx);
            // Compared as hex because the texts contain line breaks, which would otherwise break
            // up the rows. The UTF-8 comes from Utf16ToUtf8(), lone surrogates included, so the
            // command must encode those in the same way.
            line += "\t" + Hex(Bytes(utf8.begin(), utf8.end()));
        }
        expected += line + "\n";
    }
    // One call sends the 300 rows, and the affected count must add up over however many statements
    // it takes.
    command->Execute();
    EXPECT_EQ(command->GetRowsAffected(), Rows);

    std::string shown;
    ASSERT_EQ(server->RunSql("SELECT id, i, d, dt, dtm, HEX(tx) FROM " + table + " ORDER BY id",
                             &shown, server->database),
              0)
        << shown;
    // Dropped before the comparison, since a failed ASSERT below returns from the test at once.
    c->ExecSQL(platform::Utf8ToUtf16("DROP TABLE " + table));
    // The first row that differs, whole, rather than the two texts of every row.
    std::istringstream expectedLines(expected), shownLines(shown);
    std::string want, got;
    // Goes by the expected lines, so a missing row is caught inside the loop. An extra one is
    // caught by the check after it, which must find nothing left to read.
    for (int row = 1; std::getline(expectedLines, want); ++row) {
        ASSERT_TRUE(std::getline(shownLines, got)) << "row " << row << " is missing";
        ASSERT_EQ(got, want) << "row " << row;
    }
    EXPECT_FALSE(std::getline(shownLines, got)) << "a row more: " << got;
}

// Each pass runs an UPDATE and then a SELECT with the same time parameter, so commands and queries
// are both covered in text and prepared form.
TEST(CommandServer, DateTimeParameterOfSubTypeTimeMatchesATimeColumn) {
    // A date-time of sub type time goes as a TIME, not as that time on 1899-12-30: prepared,
    // a TIME column would then match nothing.
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    c->Connect();
    c->ExecSQL(u"CREATE TEMPORARY TABLE cmd_time (n INT, tm TIME)");
    c->ExecSQL(u"INSERT INTO cmd_time VALUES (0, '10:11:12'), (0, '11:00:00')");
    // The value comes first and the sub type after it. EncodeTime() yields just the fraction of a
    // day, whose date part 0 stands for 1899-12-30.
    auto setTime = [](TDAParam& p) {
        p.SetAsDateTime(platform::EncodeTime(10, 11, 12, 0));
        p.SetSubDataType(dtTime);
    };
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "text");
        std::unique_ptr<TMyCommand> command(platform::Create<TMyCommand>());
        command->SetConnection(c.get());
        command->GetSQL().SetText(u"UPDATE cmd_time SET n = n + 1 WHERE tm = :p");
        setTime(*command->ParamByName(u"p"));
        // The parameter already has its value and sub type here, so the statement is prepared with
        // the type TIME.
        if (prepared) command->Prepare();
        command->Execute();
        EXPECT_EQ(command->GetRowsAffected(), 1);

        std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
        query->SetConnection(c.get());
        query->GetSQL().SetText(u"SELECT n FROM cmd_time WHERE tm = :p");
        setTime(*query->ParamByName(u"p"));
        if (prepared) query->Prepare();
        query->Open();
        ASSERT_EQ(query->GetRecordCount(), 1);
        // The counter rises by one per pass, 1 after the text form and 2 after the prepared one. A
        // wrong count thus tells which UPDATE missed.
        EXPECT_EQ(query->FieldByName(u"n")->GetAsInteger(), prepared ? 2 : 1);
    }
    // Ordered by time, the matched row comes first with 2. The 11:00:00 row keeps 0, so the
    // condition did not match too much.
    EXPECT_EQ(Query(*c, "SELECT GROUP_CONCAT(n ORDER BY tm) FROM cmd_time"), "2,0");
}

TEST(CommandServer, ExecProcPassesInputsByPositionWithMissingInputsAsNull) {
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    c->Connect();
    // The auto-increment column records the order of the calls, which the final query sorts by.
    c->ExecSQL(
        u"CREATE TEMPORARY TABLE cmd_proc_log (n INT AUTO_INCREMENT PRIMARY KEY, a INT, "
        u"b VARCHAR(20))");
    c->ExecSQL(
        u"CREATE OR REPLACE PROCEDURE cmd_sp_in(IN a INT, IN b VARCHAR(20)) "
        u"INSERT INTO cmd_proc_log (a, b) VALUES (a, b)");
    // Two, one and no values for a procedure with two inputs. The missing ones are at the end,
    // since values are assigned by position.
    const std::vector<Variant> calls[] = {
        {Variant(int32_t(21)), Variant(String(u"x"))},
        {Variant(int32_t(5))},
        {},
    };
    for (const std::vector<Variant>& values : calls) c->ExecProc(u"cmd_sp_in", values);
    // IFNULL is needed because CONCAT of a NULL is NULL and GROUP_CONCAT leaves NULLs out, so
    // incomplete calls would vanish from the result.
    EXPECT_EQ(Query(*c,
                    "SELECT GROUP_CONCAT(CONCAT(IFNULL(a, 'null'), '/', IFNULL(b, 'null')) "
                    "ORDER BY n) FROM cmd_proc_log"),
              "21/x,5/null,null/null");
    EXPECT_EQ(c->GetConnectCount(), 1);
}

// Makes an empty Variant and a NULL one look the same, so a procedure's missing result compares as
// "NULL".
std::string Text(const Variant& value) {
    return value.IsNull() || value.IsEmpty() ? "NULL" : platform::Utf16ToUtf8(value.AsString());
}

// OUT and INOUT values come back in the parameters and a function's value is the result,
// by position (the inputs left out arrive as NULL) and by name; the connection answers
// after every call.
TEST(CommandServer, ExecProcReadsOutValuesAndTheFunctionResult) {
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    c->Connect();
    // b shows an OUT value computed from an input; c shows an INOUT value that is read and
    // written, and by way of d which inputs arrived as NULL.
    c->ExecSQL(
        u"CREATE OR REPLACE PROCEDURE cmd_sp_out(IN a INT, OUT b INT, INOUT c VARCHAR(20), "
        u"IN d VARCHAR(10)) "
        u"BEGIN SET b = a * 2; SET c = CONCAT(IFNULL(c, 'null'), '/', IFNULL(d, 'null')); END");
    c->ExecSQL(
        u"CREATE OR REPLACE FUNCTION cmd_fn(x INT, y VARCHAR(10)) RETURNS VARCHAR(30) "
        u"DETERMINISTIC RETURN CONCAT(IFNULL(x, 'null'), '-', IFNULL(y, 'null'))");
    const Variant null = Variant::Null();
    // For a function `b` and `c` stay empty, and an empty `b` is what the loop uses to tell
    // functions from procedures.
    struct Case {
        const char16_t* routine;
        bool byName;
        std::vector<Variant> values;
        std::string result;
        std::string b;  // the procedure's OUT and INOUT values
        std::string c;
    };
    // By position the OUT parameter takes a place too, hence the null between 21 and "x". By name
    // the list alternates names and values in any order: d = z, a = 3, c = k gives b = 6 and c =
    // "k/z". The last case names just y, so x arrives as NULL and the result is "null-w".
    const Case cases[] = {
        {u"cmd_sp_out",
         false,
         {Variant(21), null, Variant(String(u"x")), Variant(String(u"y"))},
         "NULL",
         "42",
         "x/y"},
        {u"cmd_sp_out", false, {Variant(4)}, "NULL", "8", "null/null"},
        {u"cmd_sp_out",
         true,
         {Variant(String(u"d")), Variant(String(u"z")), Variant(String(u"a")), Variant(3),
          Variant(String(u"c")), Variant(String(u"k"))},
         "NULL",
         "6",
         "k/z"},
        {u"cmd_fn", false, {Variant(7), Variant(String(u"q"))}, "7-q", "", ""},
        {u"cmd_fn", false, {Variant(7)}, "7-null", "", ""},
        {u"cmd_fn", true, {Variant(String(u"y")), Variant(String(u"w"))}, "null-w", "", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(k.routine) + (k.byName ? " by name " : " ") +
                     std::to_string(k.values.size()));
        const Variant result =
            k.byName ? c->ExecProcEx(k.routine, k.values) : c->ExecProc(k.routine, k.values);
        EXPECT_EQ(Text(result), k.result);
        if (!k.b.empty()) {
            EXPECT_EQ(Text(c->ParamByName(u"b")->GetValue()), k.b);
            EXPECT_EQ(Text(c->ParamByName(u"c")->GetValue()), k.c);
        } else {
            // A function's value is returned and is also left in a parameter called Result; both
            // must agree.
            EXPECT_EQ(Text(c->ParamByName(u"Result")->GetValue()), k.result);
        }
        // A CALL returns more than one reply. Had one been left unread, this next query on the
        // same session would fail or get the wrong answer.
        EXPECT_EQ(Query(*c, "SELECT 'ready'"), "ready");
    }
    EXPECT_EQ(c->GetConnectCount(), 1);
    EXPECT_TRUE(c->GetConnected());
}

// OUT values of numeric and date types arrive typed as their declarations say.
TEST(CommandServer, ExecProcOutValuesKeepTheirDeclaredTypes) {
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    c->Connect();
    c->ExecSQL(
        u"CREATE OR REPLACE PROCEDURE cmd_sp_types(IN a INT, OUT d DECIMAL(10,2), "
        u"OUT t DATETIME, OUT n BIGINT) "
        u"BEGIN SET d = a / 8; SET t = '2024-02-29 13:14:15' + INTERVAL a SECOND; "
        u"SET n = a * 1000000000000; END");
    // With a = 21 the results follow by hand: 21 / 8 = 2.625, which DECIMAL(10,2) rounds to 2.63;
    // 13:14:15 plus 21 seconds is 13:14:36; and n is 21 times 10^12, too large for 32 bits.
    c->ExecProc(u"cmd_sp_types", {Variant(21)});
    TDAParam* d = c->ParamByName(u"d");
    // The DECIMAL parameter arrives as a float here, so its value is compared as a double.
    EXPECT_EQ(d->GetDataType(), platform::ftFloat);
    EXPECT_DOUBLE_EQ(d->GetAsFloat(), 2.63);
    TDAParam* t = c->ParamByName(u"t");
    EXPECT_EQ(t->GetDataType(), platform::ftDateTime);
    EXPECT_DOUBLE_EQ(t->GetAsDateTime(), platform::EncodeDateTime(2024, 2, 29, 13, 14, 36, 0));
    EXPECT_EQ(c->ParamByName(u"n")->GetAsLargeInt(), 21000000000000LL);
    EXPECT_EQ(Query(*c, "SELECT 'ready'"), "ready");
}

TEST(CommandServer, ExecSqlExAssignsByNameAndRefusesAnUnpairedArray) {
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    c->Connect();
    c->ExecSQL(u"CREATE TEMPORARY TABLE cmd_pairs (a INT, b VARCHAR(10))");
    // The pairs are given in the opposite order to the columns, so assigning by position would put
    // "x" into the INT column.
    c->ExecSQLEx(
        u"INSERT INTO cmd_pairs VALUES (:a, :b)",
        {Variant(String(u"b")), Variant(String(u"x")), Variant(String(u"a")), Variant(int32_t(1))});
    // A name without a value cannot be paired. The call must raise before the statement runs,
    // which the single row "1x" at the end confirms.
    EXPECT_EQ(RaisedMessage([&] {
                  c->ExecSQLEx(u"INSERT INTO cmd_pairs VALUES (:a, :b)", {Variant(int32_t(2))});
              }),
              String(SInvalidParamsArray));
    EXPECT_EQ(Query(*c, "SELECT GROUP_CONCAT(CONCAT(a, b)) FROM cmd_pairs"), "1x");
}

TEST(CommandServer, RaisingBeforeExecuteLeavesTheUseCountAlone) {
    REQUIRE_TEST_SERVER(server);
    // Covers a connection closed at the start, with a use count of 0, and one opened by the
    // caller, whose count must not drop either.
    for (bool connected : {false, true}) {
        auto c = NewServerConnection(*server);
        if (connected) c->Connect();
        const int before = c->GetConnectCount();
        auto command = NewCommand(*c, u"SELECT 1");
        // The handler throws before the statement is sent, the point at which a use of the
        // connection could be left behind.
        command->SetBeforeExecute([](platform::TObject*) { throw platform::Exception(u"stop"); });
        EXPECT_EQ(RaisedMessage([&] { command->Execute(); }), String(u"stop"));
        EXPECT_EQ(c->GetConnectCount(), before) << connected;
        // With the handler gone the same command must run normally, which shows that the failed
        // attempt left it usable, and the count must return to where it was.
        command->SetBeforeExecute({});
        command->Execute();
        EXPECT_EQ(c->GetConnectCount(), before) << connected;
    }
}

TEST(CommandServer, ChangingTheSqlOfAPreparedCommandUnpreparesAndKeepsValuesByName) {
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    c->Connect();
    c->ExecSQL(u"CREATE TEMPORARY TABLE cmd_reprepare (a INT, b INT)");
    auto command = NewCommand(*c, u"SELECT :a + :b");
    // Both values are assigned before Prepare(), while the parameters still belong to the first
    // SQL text.
    command->ParamByName(u"a")->SetAsInteger(1);
    command->ParamByName(u"b")->SetAsInteger(2);
    command->Prepare();
    EXPECT_TRUE(command->GetPrepared());
    // One use is the explicit Connect(), the other is held by the command for as long as it stays
    // prepared.
    EXPECT_EQ(c->GetConnectCount(), 2);
    // The new text shares :b with the old one, drops :a and adds :c. Replacing it ends the
    // preparation, which gives back the command's use of the connection, and b keeps its value 2.
    command->GetSQL().SetText(u"INSERT INTO cmd_reprepare VALUES (:b, :c)");
    EXPECT_FALSE(command->GetPrepared());
    EXPECT_EQ(c->GetConnectCount(), 1);
    EXPECT_EQ(command->ParamByName(u"b")->GetAsInteger(), 2);
    command->ParamByName(u"c")->SetAsInteger(3);
    command->Prepare();
    command->Execute();
    // b = 2 and c = 3 land in the columns a and b, which read "23" when joined.
    EXPECT_EQ(Query(*c, "SELECT CONCAT(a, b) FROM cmd_reprepare"), "23");
    command->UnPrepare();
    EXPECT_EQ(c->GetConnectCount(), 1);
}

TEST(CommandServer, BreakExecFromAnotherThreadEndsTheStatementSilently) {
    REQUIRE_TEST_SERVER(server);
    auto c = NewServerConnection(*server);
    c->Connect();
    auto command = NewCommand(*c, u"SELECT SLEEP(30)");
    // Written by the runner thread and read by the test after join().
    std::atomic<bool> aborted{false};
    std::thread runner([&] {
        // EAbort is the silent exception that a broken-off statement ends with. Another type would
        // leave the thread function uncaught and end the process, so it could not pass unnoticed.
        try {
            command->Execute();
        } catch (const platform::EAbort&) {
            aborted = true;
        }
    });
    while (!command->GetExecuting()) std::this_thread::yield();
    // Called only once the other thread is seen executing; an earlier break would find no
    // statement to end, and the sleep would run its 30 seconds.
    command->BreakExec();
    EXPECT_TRUE(command->WaitExecuting(0));
    // The thread uses `command` and `aborted` by reference, so it has to finish before either is
    // used again or goes out of scope.
    runner.join();
    EXPECT_TRUE(aborted);
    // The same command and the same session are used again, to show that breaking off the
    // statement left both in working order.
    command->GetSQL().SetText(u"SELECT 1");
    command->Execute();
    EXPECT_EQ(c->ExecSQL(u"SELECT 2").IsNull(), true);
    EXPECT_EQ(Query(*c, "SELECT 3"), "3");
}

TEST(CommandServer, EncryptingParameterStoresTheTaggedValue) {
    REQUIRE_TEST_SERVER(server);
    std::unique_ptr<TCREncryptor> encryptor(platform::Create<TCREncryptor>(nullptr));
    encryptor->SetPassword(u"command secret");
    auto c = NewServerConnection(*server);
    c->Connect();
    c->ExecSQL(u"CREATE TEMPORARY TABLE cmd_enc (id INT, v VARBINARY(600))");
    // Contains NUL, a quote and a backslash, so both the encrypted and the plain row must go
    // through as binary data of a known length.
    const Bytes plain = {'s', 'e', 'c', 0x00, 'r', 'e', 't', 0x27, 0x5C};
    auto command = NewCommand(*c, u"INSERT INTO cmd_enc VALUES (:id, :v)");
    command->ParamByName(u"id")->SetAsInteger(1);
    command->ParamByName(u"v")->SetAsBlob(plain);
    // Attached to the parameter before the execution, so the value is encrypted on its way out.
    // Taking it off again below makes the second row plain, from the same value.
    command->ParamByName(u"v")->SetEncryptor(TCREncryptorUtils::Encryptor(encryptor.get()));
    command->Execute();
    command->ParamByName(u"id")->SetAsInteger(2);
    command->ParamByName(u"v")->SetEncryptor({});
    command->Execute();

    struct Case {
        int id;
        TCRDecryptedDataType status;
    };
    // Row 1 was stored encrypted and row 2 as it was. The decryptor has to tell them apart and
    // give the same plain bytes for both.
    for (const Case& k : {Case{1, ddtDecrypted}, Case{2, ddtNonEncrypted}}) {
        const std::string hex =
            Query(*c, "SELECT HEX(v) FROM cmd_enc WHERE id = " + std::to_string(k.id));
        Bytes stored = FromHex(hex);
        if (k.status == ddtDecrypted) {
            // The first 16 bytes, 32 hex digits, are the tag in front of the encrypted data. It is
            // the mark by which a stored value can be told from a plain one.
            EXPECT_EQ(hex.substr(0, 32), "C544E5292C9C42A5B94FE27912702901");
            EXPECT_NE(stored, plain);
        }
        // Passed in as the stored length and changed by the decryptor to the length of the plain
        // data.
        uint32_t length = uint32_t(stored.size());
        // Starts as an error, so a decryptor that did not set the status would fail the check.
        TCRDecryptedDataType status = ddtError;
        TCREncryptorUtils::Decryptor(encryptor.get())(stored.data(), dtBlob, length, status);
        // Decryption works in place, and the buffer is cut to the reported length before it is
        // compared, since the encrypted value is longer than the plain one.
        stored.resize(length);
        EXPECT_EQ(status, k.status) << k.id;
        EXPECT_EQ(stored, plain) << k.id;
    }
}

// Neither pass calls Connect(), so opening the connection is left to the execution of the command.
TEST(CommandServer, CommandConnectsOnDemandUnlessImplicitConnectIsOff) {
    REQUIRE_TEST_SERVER(server);
    for (bool allow : {true, false}) {
        auto c = NewServerConnection(*server);
        // Has to be set before the command runs, since that is when the closed connection is
        // noticed.
        c->GetOptions().SetAllowImplicitConnect(allow);
        auto command = NewCommand(*c, u"SELECT 1");
        if (allow) {
            command->Execute();
            // The connection stays open after the execution although nothing counts as using it:
            // the count checked below is 0 in both passes.
            EXPECT_TRUE(c->GetConnected());
        } else {
            // Must raise and leave the connection closed, not open it and fail later.
            EXPECT_EQ(RaisedMessage([&] { command->Execute(); }), String(SConnectionIsClosed));
            EXPECT_FALSE(c->GetConnected());
        }
        EXPECT_EQ(c->GetConnectCount(), 0);
    }
}

}  // namespace
}  // namespace dal::test
