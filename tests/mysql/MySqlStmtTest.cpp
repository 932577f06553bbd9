// Prepared statements through the API object over a scripted in-memory server: the exact bytes
// of prepare, execute, long data and close, the parameter formats, and what the statement
// reports when the server's answer is wrong or the link is cut.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MemorySession.h"
#include "StmtParams.h"
#include "driver/CRAccessParams.h"
#include "foundation/MemDataBlob.h"
#include "mysql/MySqlStmt.h"
#include "platform/DateUtils.h"
#include "platform/FormatSettings.h"
#include "platform/Guards.h"
#include "platform/TestSwitches.h"
#include "platform/Variants.h"
#include "support/LinkCut.h"

namespace {

using namespace mysql_test;
using dal::PMYSQL_ROW;
using dal::PMYSQL_STMT;
using platform::Variant;

constexpr uint8_t ComPrepare = 22;
constexpr uint8_t ComExecute = 23;
constexpr uint8_t ComLongData = 24;
constexpr uint8_t ComCloseStmt = 25;

Bytes DoubleBytes(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return Le(bits, 8);
}

Bytes ExecutePacket(uint32_t id, const Bytes& paramBlock) {
    return Frame(0, Cat({{ComExecute}, Le(id, 4), {0}, Le(1, 4), paramBlock}));
}

// A connected scripted session; each test appends the exchanges it makes. The channel lives
// as long as the link: a test stops using it after a failure.
class StmtSession {
public:
    StmtSession() : ch(s.NextChannel()) {
        Login(ch);
        connected = s.Connect();
    }
    ~StmtSession() {
        // A failure that dropped the link freed the channel with it.
        for (auto& [handle, id] : fStatements) {
            if (s->GetConnected()) ch.Expect(Frame(0, Cat({{ComCloseStmt}, Le(id, 4)})));
            Api().mysql_stmt_close(handle);
        }
    }

    // A statement prepared with the given counts; the server sends a definition for each.
    PMYSQL_STMT Prepare(const std::string& sql, uint16_t params, uint16_t columns = 0,
                        uint32_t id = 1, std::vector<ColumnDef> defs = {}) {
        ch.Expect(Frame(0, Cat({{ComPrepare}, B(sql)})));
        uint8_t seq = 1;
        Answer(ch, seq++,
               PrepareOk{.statementId = id, .columns = columns, .params = params}.Build());
        if (params) {
            for (uint16_t i = 0; i < params; ++i) Answer(ch, seq++, ColumnDef{.name = "?"}.Build());
            Answer(ch, seq++, EofPacket{}.Build());
        }
        if (columns) {
            for (uint16_t i = 0; i < columns; ++i)
                Answer(ch, seq++, i < defs.size() ? defs[i].Build() : ColumnDef{}.Build());
            Answer(ch, seq++, EofPacket{}.Build());
        }
        PMYSQL_STMT stmt = Api().mysql_stmt_init(s.get());
        EXPECT_EQ(Api().mysql_stmt_prepare(stmt, sql.data(), uint32_t(sql.size())), 0)
            << Error(stmt);
        fStatements.emplace_back(stmt, id);
        return stmt;
    }
    static std::string Error(PMYSQL_STMT stmt) {
        return platform::Utf16ToUtf8(Api().mysql_stmt_error(stmt));
    }
    // The link answers the next command as if nothing had gone before: a ping and its OK.
    void ExpectLinkAnswers() {
        ExpectPing(ch);
        Answer(ch, 1, OkPacket{}.Build());
        EXPECT_EQ(Api().mysql_ping(s.get()), 0) << s.Error();
        EXPECT_EQ(s.faults, "");
    }

    MemorySession s;
    ScriptedChannel& ch;
    bool connected = false;

private:
    std::vector<std::pair<PMYSQL_STMT, uint32_t>> fStatements;
};

// Each internal type's value bytes, with the two type bytes sent for it.
TEST(MySqlStmtParams, EachInternalTypeIsWrittenInItsBinaryFormat) {
    Held<dal::TBlob> plainBlob(new dal::TBlob());
    plainBlob->SetAsAnsiString("blob data");
    Held<dal::TBlob> unicodeBlob(new dal::TBlob(true));
    unicodeBlob->SetAsWideString(u"\u00FC\u20AC");
    Held<dal::TCompressedBlob> compressed(new dal::TCompressedBlob());
    compressed->SetAsAnsiString(std::string(200, 'x'));
    compressed->SetCompressed(true);
    const uint8_t raw[] = {0, 1, 2, 0xFF};
    const Bytes latinZurich = {'Z', 0xFC, 'r', 'i', 'c', 'h'};
    const Bytes utf8Zurich = {'Z', 0xC3, 0xBC, 'r', 'i', 'c', 'h'};

    struct Case {
        const char* what;
        Param param;
        Bytes type;
        Bytes value;
        bool unicode = false;
        unsigned codePage = 1252;
        char16_t decimalSeparator = u'.';
    } cases[] = {
        {"Int8", {dal::dtInt8, Variant(-5)}, {1, 0}, {0xFB}},
        {"UInt8 as 2 bytes", {dal::dtUInt8, Variant(200)}, {2, 0}, Le(200, 2)},
        {"Int16", {dal::dtInt16, Variant(-2)}, {2, 0}, {0xFE, 0xFF}},
        {"UInt16 as 4 bytes", {dal::dtUInt16, Variant(65535)}, {3, 0}, Le(65535, 4)},
        {"Int32", {dal::dtInt32, Variant(-1)}, {3, 0}, Le(0xFFFFFFFF, 4)},
        {"UInt32 as 8 bytes", {dal::dtUInt32, Variant(4294967295u)}, {8, 0}, Le(0xFFFFFFFF, 8)},
        {"Int64", {dal::dtInt64, Variant(-2LL)}, {8, 0}, Le(uint64_t(-2LL), 8)},
        {"UInt64 with the unsigned flag",
         {dal::dtUInt64, Variant(18446744073709551615ULL)},
         {8, 0x80},
         Le(0xFFFFFFFFFFFFFFFFULL, 8)},
        {"Single as double", {dal::dtSingle, Variant(1.5f)}, {5, 0}, DoubleBytes(1.5)},
        {"Float", {dal::dtFloat, Variant(-2.25e100)}, {5, 0}, DoubleBytes(-2.25e100)},
        {"Currency as double", {dal::dtCurrency, Variant(0.25)}, {5, 0}, DoubleBytes(0.25)},
        {"Bool", {dal::dtBool, Variant(true)}, {1, 0}, {1}},
        {"BCD with the locale's comma",
         {dal::dtBCD, Variant(12.5)},
         {253, 0},
         LenEnc(B("12.5")),
         false,
         1252,
         u','},
        {"FMTBCD",
         {dal::dtFMTBCD, platform::VarFMTBcdCreate(u"-123.25", 10, 2)},
         {253, 0},
         LenEnc(B("-123.25"))},
        {"Date",
         {dal::dtDate, Variant::FromDateTime(platform::EncodeDate(2019, 12, 16))},
         {10, 0},
         {4, 0xE3, 0x07, 0x0C, 0x10}},
        {"Time with milliseconds",
         {dal::dtTime, Variant::FromDateTime(platform::EncodeTime(13, 45, 30, 250))},
         {11, 0},
         {12, 0, 0, 0, 0, 0, 0x0D, 0x2D, 0x1E, 0x90, 0xD0, 0x03, 0x00}},
        {"DateTime with milliseconds",
         {dal::dtDateTime,
          Variant::FromDateTime(platform::EncodeDateTime(2019, 12, 16, 13, 45, 30, 250))},
         {12, 0},
         {0x0B, 0xE3, 0x07, 0x0C, 0x10, 0x0D, 0x2D, 0x1E, 0x90, 0xD0, 0x03, 0x00}},
        {"8-bit text unchanged",
         {dal::dtAStr, Variant(std::string("abc"))},
         {253, 0},
         LenEnc(B("abc"))},
        {"empty text", {dal::dtAStr, Variant(std::string())}, {253, 0}, {0}},
        {"UTF-16 text in the ANSI code page",
         {dal::dtWStr, Variant(u"Z\u00FCrich")},
         {253, 0},
         LenEnc(latinZurich)},
        {"UTF-16 text on a double-byte code page: the byte count",
         {dal::dtWStr, Variant(u"\u65E5\u672C")},
         {253, 0},
         {4, 0x93, 0xFA, 0x96, 0x7B},
         false,
         932},
        {"UTF-16 text as UTF-8",
         {dal::dtWStr, Variant(u"Z\u00FCrich")},
         {253, 0},
         LenEnc(utf8Zurich),
         true},
        {"8-bit text from the code page to UTF-8",
         {dal::dtAStr, Variant(std::string(latinZurich.begin(), latinZurich.end()))},
         {253, 0},
         LenEnc(utf8Zurich),
         true},
        {"memo through the code page to UTF-8",
         {dal::dtMemo, Variant(u"\u20AC")},
         {253, 0},
         {3, 0xE2, 0x82, 0xAC},
         true},
        {"byte array",
         {dal::dtBytes, platform::VarArrayOfBytes(raw, sizeof(raw))},
         {253, 0},
         {4, 0, 1, 2, 0xFF}},
        {"bytes shorter than the size: only what the value holds",
         {dal::dtBytes, Variant(std::string("abc")), false, dal::pdInput, 10},
         {253, 0},
         LenEnc(B("abc"))},
        {"bytes longer than the size: cut to it",
         {dal::dtVarBytes, Variant(std::string("abcdef")), false, dal::pdInput, 4},
         {253, 0},
         LenEnc(B("abcd"))},
        {"BLOB pieces",
         {dal::dtBlob, Variant(), false, dal::pdInput, 0, plainBlob.get()},
         {253, 0},
         LenEnc(B("blob data"))},
        {"compressed BLOB sent plain",
         {dal::dtBlob, Variant(), false, dal::pdInput, 0, compressed.get()},
         {253, 0},
         LenEnc(B(std::string(200, 'x')))},
        {"Unicode BLOB as memo: UTF-8 byte length",
         {dal::dtWideMemo, Variant(), false, dal::pdInput, 0, unicodeBlob.get()},
         {253, 0},
         {5, 0xC3, 0xBC, 0xE2, 0x82, 0xAC},
         true},
        {"Unicode BLOB as bytes: UTF-8 of its text",
         {dal::dtBlob, Variant(), false, dal::pdInput, 0, unicodeBlob.get()},
         {253, 0},
         {5, 0xC3, 0xBC, 0xE2, 0x82, 0xAC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto codePage = qvtest::ScopedCodePage(c.codePage);
        platform::FormatSettings().DecimalSeparator = c.decimalSeparator;
        platform::ScopeExit resetSettings([] { platform::ResetFormatSettings(); });
        StmtSession t;
        ASSERT_TRUE(t.connected) << t.s.Error();
        PMYSQL_STMT stmt = t.Prepare("INSERT INTO t VALUES (?)", 1);
        t.ch.Expect(ExecutePacket(1, Cat({{0}, {1}, c.type, c.value})));
        Answer(t.ch, 1, OkPacket{.affected = 1}.Build());
        auto params = Params({c.param});
        EXPECT_EQ(Api()._mysql_stmt_execute(stmt, params.get(), c.unicode, false), 0)
            << StmtSession::Error(stmt);
        EXPECT_EQ(Api().mysql_stmt_affected_rows(stmt), 1);
        EXPECT_EQ(t.s.faults, "");
    }
}

// The types go with the first execution and again only when one of them changes, the
// signedness of a 64-bit value included.
TEST(MySqlStmtParams, TypesSentOnceAndAgainWhenOneChanges) {
    struct Execution {
        const char* what;
        Param first;
        bool typesFollow;
        Bytes firstType;
        Bytes firstValue;
    } executions[] = {
        {"first execution", {dal::dtInt32, Variant(7)}, true, {3, 0}, Le(7, 4)},
        {"same types", {dal::dtInt32, Variant(8)}, false, {}, Le(8, 4)},
        {"Int64", {dal::dtInt64, Variant(9LL)}, true, {8, 0}, Le(9, 8)},
        {"UInt64: same wire type, unsigned",
         {dal::dtUInt64, Variant(9223372036854775808ULL)},
         true,
         {8, 0x80},
         Le(9223372036854775808ULL, 8)},
        {"UInt64 again", {dal::dtUInt64, Variant(1ULL)}, false, {}, Le(1, 8)},
        {"back to Int64", {dal::dtInt64, Variant(1LL)}, true, {8, 0}, Le(1, 8)},
    };
    StmtSession t;
    ASSERT_TRUE(t.connected) << t.s.Error();
    PMYSQL_STMT stmt = t.Prepare("INSERT INTO t VALUES (?, ?)", 2, 0, 0x01020304);
    for (const Execution& e : executions) {
        SCOPED_TRACE(e.what);
        Bytes block = e.typesFollow ? Cat({{0}, {1}, e.firstType, {253, 0}}) : Bytes{0, 0};
        t.ch.Expect(ExecutePacket(0x01020304, Cat({block, e.firstValue, LenEnc(B("s"))})));
        Answer(t.ch, 1, OkPacket{}.Build());
        auto params = Params({e.first, {dal::dtAStr, Variant(std::string("s"))}});
        ASSERT_EQ(Api()._mysql_stmt_execute(stmt, params.get(), false, false), 0)
            << StmtSession::Error(stmt) << "\n"
            << t.s.faults;
    }

    // Prepared again on the same handle: the new statement on the server gets the types.
    t.ch.Expect(Frame(0, Cat({{ComPrepare}, B("INSERT INTO u VALUES (?, ?)")})));
    Answers(t.ch, 1,
            {PrepareOk{.statementId = 0x01020304, .params = 2}.Build(), ColumnDef{}.Build(),
             ColumnDef{}.Build(), EofPacket{}.Build()});
    ASSERT_EQ(Api().mysql_stmt_prepare(stmt, "INSERT INTO u VALUES (?, ?)", 27), 0)
        << StmtSession::Error(stmt);
    t.ch.Expect(ExecutePacket(0x01020304, Cat({{0, 1, 8, 0, 253, 0}, Le(1, 8), LenEnc(B("s"))})));
    Answer(t.ch, 1, OkPacket{}.Build());
    auto params = Params({{dal::dtInt64, Variant(1LL)}, {dal::dtAStr, Variant(std::string("s"))}});
    EXPECT_EQ(Api()._mysql_stmt_execute(stmt, params.get(), false, false), 0)
        << StmtSession::Error(stmt);
    EXPECT_EQ(t.s.faults, "");
}

// The parameter block: the NULL bitmap, a leading result parameter left out, and no block at
// all when the counts differ.
TEST(MySqlStmtParams, NullBitmapResultParameterAndCountMismatch) {
    std::vector<Param> nineWithLastNull(8, Param{dal::dtInt8, Variant(1)});
    nineWithLastNull.push_back(Param{dal::dtInt8, Variant(), true});
    Bytes nineTypes;
    for (int i = 0; i < 9; ++i) nineTypes = Cat({nineTypes, {1, 0}});
    struct Case {
        const char* what;
        std::vector<Param> params;
        uint16_t statementParams;
        Bytes block;
    } cases[] = {
        {"9th of 9 NULL: 2-byte bitmap 0x00 0x01", nineWithLastNull, 9,
         Cat({{0x00, 0x01}, {1}, nineTypes, Bytes(8, 1)})},
        {"leading result parameter not sent",
         {{dal::dtInt32, Variant(), true, dal::pdResult}, {dal::dtInt8, Variant(5)}},
         1,
         {0, 1, 1, 0, 5}},
        {"NULL first of two",
         {{dal::dtInt8, Variant(), true}, {dal::dtInt8, Variant(6)}},
         2,
         {0x01, 1, 1, 0, 1, 0, 6}},
        {"more values than the statement has: no parameter block",
         {{dal::dtInt8, Variant(1)}, {dal::dtInt8, Variant(2)}},
         1,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StmtSession t;
        ASSERT_TRUE(t.connected) << t.s.Error();
        PMYSQL_STMT stmt = t.Prepare("CALL p()", c.statementParams);
        t.ch.Expect(ExecutePacket(1, c.block));
        Answer(t.ch, 1, OkPacket{}.Build());
        auto params = Params(c.params);
        EXPECT_EQ(Api()._mysql_stmt_execute(stmt, params.get(), false, false), 0)
            << StmtSession::Error(stmt);
        EXPECT_EQ(t.s.faults, "");
    }
}

// Long data and close are sent without waiting for an answer; an unknown internal type is
// refused before anything is sent.
TEST(MySqlStmtCommands, LongDataCloseAndUnknownTypeBytes) {
    StmtSession t;
    ASSERT_TRUE(t.connected) << t.s.Error();
    PMYSQL_STMT stmt = t.Prepare("INSERT INTO t VALUES (?, ?)", 2, 0, 7);
    t.ch.Expect(Frame(0, Cat({{ComLongData}, Le(7, 4), Le(1, 2), B("abc")})));
    EXPECT_EQ(Api().mysql_stmt_send_long_data(stmt, 1, "abc", 3), 0);
    // A piece longer than the packet limit is refused before it is read.
    EXPECT_EQ(Api().mysql_stmt_send_long_data(stmt, 1, "abc", 0x40000001u),
              uint8_t(dal::CR_UNKNOWN_ERROR));
    EXPECT_NE(StmtSession::Error(stmt).find("max_allowed_packet"), std::string::npos)
        << StmtSession::Error(stmt);

    auto params = Params({{dal::dtExtended, Variant(1.0)}, {dal::dtInt8, Variant(1)}});
    EXPECT_NE(Api()._mysql_stmt_execute(stmt, params.get(), false, false), 0);
    EXPECT_NE(StmtSession::Error(stmt).find("Invalid internal field type $11 (17)"),
              std::string::npos)
        << StmtSession::Error(stmt);
    // The half-built packet never left: the session goes on with the next command.
    ASSERT_TRUE(t.s->GetConnected());
    t.ExpectLinkAnswers();
    // The close packet: checked by the session's end.
}

// A value that does not convert fails the execution before any byte leaves, even after a
// value large enough to be sent as it is written; the next execution sends the types.
TEST(MySqlStmtCommands, UnconvertibleValueSendsNothing) {
    StmtSession t;
    ASSERT_TRUE(t.connected) << t.s.Error();
    PMYSQL_STMT stmt = t.Prepare("INSERT INTO t VALUES (?, ?)", 2);
    const std::string big(20000, 'b');
    auto bad = Params({{dal::dtBytes, platform::VarArrayOfBytes(big.data(), big.size())},
                       {dal::dtInt32, Variant(u"not a number")}});
    EXPECT_EQ(Api()._mysql_stmt_execute(stmt, bad.get(), false, false), dal::CR_UNKNOWN_ERROR);
    EXPECT_NE(StmtSession::Error(stmt).find("Could not convert"), std::string::npos)
        << StmtSession::Error(stmt);
    ASSERT_TRUE(t.s->GetConnected()) << t.s.faults;
    t.ch.Expect(ExecutePacket(1, Cat({{0, 1, 253, 0, 3, 0}, {2, 'o', 'k'}, Le(5, 4)})));
    Answer(t.ch, 1, OkPacket{}.Build());
    auto good =
        Params({{dal::dtBytes, platform::VarArrayOfBytes("ok", 2)}, {dal::dtInt32, Variant(5)}});
    EXPECT_EQ(Api()._mysql_stmt_execute(stmt, good.get(), false, false), 0)
        << StmtSession::Error(stmt);
    EXPECT_EQ(t.s.faults, "");
}

// A statement whose connection was freed reports 2006 to every command and is freed
// without touching the connection.
TEST(MySqlStmtCommands, StatementOutlivingItsSessionReportsServerGone) {
    MemorySession s;
    ScriptedChannel& ch = s.NextChannel();
    Login(ch);
    ch.Expect(Frame(0, Cat({{ComPrepare}, B("SELECT ?")})));
    Answers(ch, 1,
            {PrepareOk{.columns = 1, .params = 1}.Build(), ColumnDef{}.Build(), EofPacket{}.Build(),
             ColumnDef{}.Build(), EofPacket{}.Build()});
    ch.Expect(Frame(0, {1}));  // the goodbye of mysql_close
    ASSERT_TRUE(s.Connect()) << s.Error();
    PMYSQL_STMT stmt = Api().mysql_stmt_init(s.get());
    ASSERT_EQ(Api().mysql_stmt_prepare(stmt, "SELECT ?", 8), 0) << StmtSession::Error(stmt);
    s.Close();

    const uint32_t gone = dal::CR_SERVER_GONE_ERROR;
    auto params = Params({{dal::dtInt8, Variant(1)}});
    EXPECT_EQ(uint32_t(Api()._mysql_stmt_execute(stmt, params.get(), false, false)), gone);
    EXPECT_EQ(Api().mysql_stmt_errno(stmt), gone);
    PMYSQL_ROW row = nullptr;
    EXPECT_EQ(uint32_t(Api()._mysql_stmt_fetch(stmt, row)), gone);
    EXPECT_EQ(Api().mysql_stmt_send_long_data(stmt, 0, "x", 1), uint8_t(gone));
    EXPECT_EQ(Api().mysql_stmt_free_result(stmt), uint8_t(gone));
    const std::string prepare = "SELECT 1";
    EXPECT_EQ(uint32_t(Api().mysql_stmt_prepare(stmt, prepare.data(), 8)), gone);
    Api().mysql_stmt_close(stmt);
    EXPECT_EQ(s.faults, "");
}

// Definitions that do not match the announced counts: 2000, and the exchange stays in step.
TEST(MySqlStmtErrors, DefinitionCountMismatchIsUnknownError) {
    struct Case {
        const char* what;
        uint16_t params, columns;
        int paramDefs, columnDefs;
    } cases[] = {
        {"one parameter definition of two", 2, 0, 1, 0},
        {"three column definitions of two", 0, 2, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StmtSession t;
        ASSERT_TRUE(t.connected) << t.s.Error();
        t.ch.Expect(Frame(0, Cat({{ComPrepare}, B("SELECT ?")})));
        uint8_t seq = 1;
        Answer(t.ch, seq++, PrepareOk{.columns = c.columns, .params = c.params}.Build());
        if (c.params) {
            for (int i = 0; i < c.paramDefs; ++i) Answer(t.ch, seq++, ColumnDef{}.Build());
            Answer(t.ch, seq++, EofPacket{}.Build());
        }
        if (c.columns) {
            for (int i = 0; i < c.columnDefs; ++i) Answer(t.ch, seq++, ColumnDef{}.Build());
            Answer(t.ch, seq++, EofPacket{}.Build());
        }
        PMYSQL_STMT stmt = Api().mysql_stmt_init(t.s.get());
        EXPECT_EQ(Api().mysql_stmt_prepare(stmt, "SELECT ?", 8), dal::CR_UNKNOWN_ERROR);
        EXPECT_EQ(Api().mysql_stmt_errno(stmt), uint32_t(dal::CR_UNKNOWN_ERROR));
        EXPECT_FALSE(Api().mysql_stmt_isservererror(stmt));
        // The statement was made on the server: freeing it closes it there.
        ASSERT_TRUE(t.s->GetConnected());
        t.ch.Expect(Frame(0, Cat({{ComCloseStmt}, Le(1, 4)})));
        Api().mysql_stmt_close(stmt);
        t.ExpectLinkAnswers();
    }
}

// A server error while preparing stays in the statement with the server's text; binding the
// result of an unprepared statement is 2029; rows without bound results are 2028.
TEST(MySqlStmtErrors, ServerErrorUnpreparedAndUnboundFetch) {
    StmtSession t;
    ASSERT_TRUE(t.connected) << t.s.Error();
    PMYSQL_STMT bad = Api().mysql_stmt_init(t.s.get());
    t.ch.Expect(Frame(0, Cat({{ComPrepare}, B("SELEC 1")})));
    Answer(t.ch, 1, ErrPacket{.code = 1064, .state = "42000", .text = "You have an error"}.Build());
    EXPECT_EQ(Api().mysql_stmt_prepare(bad, "SELEC 1", 7), 1064);
    EXPECT_EQ(Api().mysql_stmt_errno(bad), 1064u);
    EXPECT_NE(StmtSession::Error(bad).find("You have an error"), std::string::npos);
    EXPECT_TRUE(Api().mysql_stmt_isservererror(bad));
    EXPECT_EQ(Api().mysql_errno(t.s.get()), 0u);  // the session keeps no statement error
    ASSERT_TRUE(t.s->GetConnected());

    EXPECT_EQ(Api()._mysql_stmt_bind_result(bad, nullptr), uint8_t(dal::CR_NO_PREPARE_STMT));
    EXPECT_EQ(Api().mysql_stmt_errno(bad), uint32_t(dal::CR_NO_PREPARE_STMT));
    EXPECT_EQ(StmtSession::Error(bad), "Statement not prepared");
    Api().mysql_stmt_close(bad);  // never prepared: nothing to close on the server

    PMYSQL_STMT stmt = t.Prepare("SELECT a", 0, 1);
    t.ch.Expect(ExecutePacket(1, {}));
    Answers(t.ch, 1,
            {ResultHeader(1), ColumnDef{}.Build(), EofPacket{}.Build(),
             BinaryRow{{LenEnc(B("x"))}}.Build()});
    EXPECT_EQ(Api()._mysql_stmt_execute(stmt, nullptr, false, false), 0)
        << StmtSession::Error(stmt);
    PMYSQL_ROW row = nullptr;
    EXPECT_EQ(Api()._mysql_stmt_fetch(stmt, row), dal::CR_NULL_POINTER);
    EXPECT_EQ(row, nullptr);
    // Unless more results are announced, the session takes commands again.
    EXPECT_EQ(t.s->status, dal::msReady);
    EXPECT_EQ(t.s.faults, "");
}

// A file named by a query that the server refused is not the name of any later command: the
// server asking for it in its answer to an execution gets the empty packet, not the file.
TEST(MySqlStmtErrors, LocalFileOfAnEarlierQueryRefusedToAnExecution) {
    char path[] = "/tmp/qv-earlier-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "secret\n", 7), 7);
    close(fd);
    platform::ScopeExit removeFile([&] { unlink(path); });
    const std::string load = std::string("LOAD DATA LOCAL INFILE '") + path + "' INTO TABLE t";

    StmtSession t;
    ASSERT_TRUE(t.connected) << t.s.Error();
    Api().mysql_options(t.s.get(), dal::MYSQL_OPT_LOCAL_INFILE, 1);
    ExpectQuery(t.ch, load);
    Answer(t.ch, 1, ErrPacket{.code = 1146, .state = "42S02", .text = "no table t"}.Build());
    EXPECT_EQ(t.s.Query(load), 1146);

    PMYSQL_STMT stmt = t.Prepare("DO 1", 0);
    t.ch.Expect(ExecutePacket(1, {}));
    Answer(t.ch, 1, Cat({{0xFB}, B(path)}));
    t.ch.Expect(Frame(2, {}));
    Answer(t.ch, 3, OkPacket{}.Build());
    EXPECT_EQ(Api()._mysql_stmt_execute(stmt, nullptr, false, false), dal::CR_UNKNOWN_ERROR);
    EXPECT_NE(StmtSession::Error(stmt).find("refused"), std::string::npos)
        << StmtSession::Error(stmt);
    ASSERT_TRUE(t.s->GetConnected());
    t.ExpectLinkAnswers();
}

// Binary rows through the seam: values where they lie, NULL without a place in the row (also
// after a row that had a value there), the end, and the session ready again.
TEST(MySqlStmtRows, BinaryRowsThroughTheSeam) {
    StmtSession t;
    ASSERT_TRUE(t.connected) << t.s.Error();
    std::vector<ColumnDef> defs = {ColumnDef{.name = "n", .type = 8},
                                   ColumnDef{.name = "s", .type = 253}};
    PMYSQL_STMT stmt = t.Prepare("SELECT n, s FROM t", 0, 2, 1, defs);
    EXPECT_EQ(Api().mysql_stmt_field_count(stmt), 2u);
    t.ch.Expect(ExecutePacket(1, {}));
    Answers(t.ch, 1,
            {ResultHeader(2), defs[0].Build(), defs[1].Build(), EofPacket{}.Build(),
             BinaryRow{{Le(5, 8), LenEnc(B("abc"))}}.Build(),
             BinaryRow{{std::nullopt, LenEnc(B("de"))}}.Build(), EofPacket{}.Build()});
    ASSERT_EQ(Api()._mysql_stmt_execute(stmt, nullptr, false, false), 0)
        << StmtSession::Error(stmt);
    EXPECT_EQ(Api()._mysql_stmt_bind_result(stmt, nullptr), 0) << StmtSession::Error(stmt);
    ASSERT_NE(Api().mysql_stmt_result_metadata(stmt), nullptr);
    EXPECT_EQ(Api().mysql_num_fields(Api().mysql_stmt_result_metadata(stmt)), 2u);

    struct Expected {
        std::optional<int64_t> n;
        std::string s;
    } expected[] = {{5, "abc"}, {std::nullopt, "de"}};
    dal::TLenArr lens;
    for (const Expected& e : expected) {
        PMYSQL_ROW row = nullptr;
        ASSERT_EQ(Api()._mysql_stmt_fetch(stmt, row), 0) << StmtSession::Error(stmt);
        ASSERT_NE(row, nullptr);
        Api()._mysql_stmt_fetch_lengths(row, lens);
        const uint8_t* n = Api()._mysql_stmt_fetch_value_ptr(stmt, 0);
        EXPECT_EQ(Api()._mysql_fetch_value_is_null(row, 0), !e.n);
        if (e.n) {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(lens[0], 8);
            int64_t value;
            std::memcpy(&value, n, 8);
            EXPECT_EQ(value, *e.n);
        } else {
            EXPECT_EQ(n, nullptr);
            EXPECT_EQ(lens[0], 0);
        }
        const uint8_t* s = Api()._mysql_stmt_fetch_value_ptr(stmt, 1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s), size_t(lens[1])), e.s);
    }
    PMYSQL_ROW row = nullptr;
    EXPECT_EQ(Api()._mysql_stmt_fetch(stmt, row), dal::MYSQL_NO_DATA);
    EXPECT_EQ(row, nullptr);
    EXPECT_EQ(t.s->status, dal::msReady);
    ASSERT_TRUE(t.s->GetConnected());
    t.ExpectLinkAnswers();
}

// A procedure call's rows end with more results announced and then the call's own OK: with
// the session's skip flag the fetch that ends the rows drops that OK, so the next command
// reads its own answer.
TEST(MySqlStmtRows, ProcedureCallsClosingOkIsDroppedAtTheEnd) {
    StmtSession t;
    ASSERT_TRUE(t.connected) << t.s.Error();
    std::vector<ColumnDef> defs = {ColumnDef{.name = "n", .type = 3}};
    PMYSQL_STMT stmt = t.Prepare("CALL p()", 0, 1, 1, defs);
    t.ch.Expect(ExecutePacket(1, {}));
    Answers(t.ch, 1,
            {ResultHeader(1), defs[0].Build(), EofPacket{}.Build(), BinaryRow{{Le(3, 4)}}.Build(),
             EofPacket{.status = 2 | 8}.Build(), OkPacket{}.Build()});
    t.s->SetSkipPacket(true);
    ASSERT_EQ(Api()._mysql_stmt_execute(stmt, nullptr, false, false), 0)
        << StmtSession::Error(stmt);
    ASSERT_EQ(Api()._mysql_stmt_bind_result(stmt, nullptr), 0) << StmtSession::Error(stmt);
    PMYSQL_ROW row = nullptr;
    EXPECT_EQ(Api()._mysql_stmt_fetch(stmt, row), 0) << StmtSession::Error(stmt);
    EXPECT_EQ(Api()._mysql_stmt_fetch(stmt, row), dal::MYSQL_NO_DATA) << StmtSession::Error(stmt);
    EXPECT_FALSE(t.s->GetSkipPacket());
    ASSERT_TRUE(t.s->GetConnected());
    t.ExpectLinkAnswers();
}

// A procedure call prepared with two results: the second is read through the statement with
// binary rows as the first, then the call's closing OK, after which none is left.
std::vector<ColumnDef> TwoResultDefs() {
    return {ColumnDef{.name = "a", .type = 3}, ColumnDef{.name = "b", .type = 3},
            ColumnDef{.name = "c", .type = 253}};
}

void ScriptTwoResultCall(ScriptedChannel& ch) {
    constexpr uint16_t MoreResults = 2 | 8;
    const std::vector<ColumnDef> defs = TwoResultDefs();
    Answers(ch, 1,
            {ResultHeader(1), defs[0].Build(), EofPacket{}.Build(), BinaryRow{{Le(3, 4)}}.Build(),
             EofPacket{.status = MoreResults}.Build(), ResultHeader(2), defs[1].Build(),
             defs[2].Build(), EofPacket{}.Build(), BinaryRow{{Le(7, 4), LenEnc(B("x"))}}.Build(),
             EofPacket{.status = MoreResults}.Build(), OkPacket{.affected = 0}.Build()});
}

TEST(MySqlStmtRows, ProcedureCallsFurtherResultsThroughTheStatement) {
    StmtSession t;
    ASSERT_TRUE(t.connected) << t.s.Error();
    const std::vector<ColumnDef> defs = TwoResultDefs();
    PMYSQL_STMT stmt = t.Prepare("CALL p()", 0, 1, 1, {defs[0]});
    t.ch.Expect(ExecutePacket(1, {}));
    ScriptTwoResultCall(t.ch);
    ASSERT_EQ(Api()._mysql_stmt_execute(stmt, nullptr, false, false), 0)
        << StmtSession::Error(stmt);
    ASSERT_EQ(Api()._mysql_stmt_bind_result(stmt, nullptr), 0) << StmtSession::Error(stmt);
    PMYSQL_ROW row = nullptr;
    EXPECT_EQ(Api()._mysql_stmt_fetch(stmt, row), 0) << StmtSession::Error(stmt);
    EXPECT_EQ(Api()._mysql_stmt_fetch(stmt, row), dal::MYSQL_NO_DATA);
    EXPECT_EQ(Api().mysql_more_results(t.s.get()), 1);

    ASSERT_EQ(Api().mysql_stmt_next_result(stmt), 0) << StmtSession::Error(stmt);
    EXPECT_EQ(Api().mysql_stmt_field_count(stmt), 2u);
    ASSERT_NE(Api().mysql_stmt_result_metadata(stmt), nullptr);
    ASSERT_EQ(Api()._mysql_stmt_fetch(stmt, row), 0) << StmtSession::Error(stmt);
    int32_t b = 0;
    std::memcpy(&b, Api()._mysql_stmt_fetch_value_ptr(stmt, 0), 4);
    EXPECT_EQ(b, 7);
    dal::TLenArr lens;
    Api()._mysql_stmt_fetch_lengths(row, lens);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Api()._mysql_stmt_fetch_value_ptr(stmt, 1)),
                          size_t(lens[1])),
              "x");
    EXPECT_EQ(Api()._mysql_stmt_fetch(stmt, row), dal::MYSQL_NO_DATA);

    // The closing OK is a result without columns; then nothing is left.
    EXPECT_EQ(Api().mysql_stmt_next_result(stmt), 0) << StmtSession::Error(stmt);
    EXPECT_EQ(Api().mysql_stmt_result_metadata(stmt), nullptr);
    EXPECT_EQ(Api().mysql_stmt_next_result(stmt), -1);
    EXPECT_EQ(t.s->status, dal::msReady);
    t.ExpectLinkAnswers();
}

// The next result asked for while rows of the current one are unread is refused, and the
// rows can still be read.
TEST(MySqlStmtRows, NextResultWithRowsUnreadIsOutOfSync) {
    StmtSession t;
    ASSERT_TRUE(t.connected) << t.s.Error();
    const std::vector<ColumnDef> defs = TwoResultDefs();
    PMYSQL_STMT stmt = t.Prepare("CALL p()", 0, 1, 1, {defs[0]});
    t.ch.Expect(ExecutePacket(1, {}));
    ScriptTwoResultCall(t.ch);
    ASSERT_EQ(Api()._mysql_stmt_execute(stmt, nullptr, false, false), 0)
        << StmtSession::Error(stmt);
    ASSERT_EQ(Api()._mysql_stmt_bind_result(stmt, nullptr), 0) << StmtSession::Error(stmt);
    EXPECT_EQ(uint32_t(Api().mysql_stmt_next_result(stmt)), uint32_t(dal::CR_COMMANDS_OUT_OF_SYNC));
    PMYSQL_ROW row = nullptr;
    EXPECT_EQ(Api()._mysql_stmt_fetch(stmt, row), 0) << StmtSession::Error(stmt);
    EXPECT_EQ(Api()._mysql_stmt_fetch(stmt, row), dal::MYSQL_NO_DATA);
    EXPECT_EQ(Api().mysql_stmt_next_result(stmt), 0) << StmtSession::Error(stmt);
    EXPECT_EQ(Api().mysql_stmt_free_result(stmt), 0);
    EXPECT_EQ(Api().mysql_stmt_next_result(stmt), 0) << StmtSession::Error(stmt);
    EXPECT_EQ(Api().mysql_stmt_next_result(stmt), -1);
    EXPECT_EQ(t.s.faults, "");
}

// A statement with columns whose execution is answered by a plain OK has no rows to read:
// the session takes the next command at once.
TEST(MySqlStmtRows, OkAnswerToAStatementWithColumnsLeavesNoRowsPending) {
    StmtSession t;
    ASSERT_TRUE(t.connected) << t.s.Error();
    PMYSQL_STMT stmt = t.Prepare("CALL p()", 0, 1);
    t.ch.Expect(ExecutePacket(1, {}));
    Answer(t.ch, 1, OkPacket{.affected = 4}.Build());
    ASSERT_EQ(Api()._mysql_stmt_execute(stmt, nullptr, false, false), 0)
        << StmtSession::Error(stmt);
    EXPECT_EQ(Api().mysql_stmt_affected_rows(stmt), 4);
    EXPECT_EQ(t.s->status, dal::msReady);
    t.ExpectLinkAnswers();
}

// Work its owner leaves to the session runs once, after the command has left and before any
// of the answer is read, for a text and for an execution; a failing work leaves the exchange
// in step, and work the session never got to stays for the owner to take back.
TEST(MySqlReplyWork, RunsOnceBetweenTheCommandAndItsAnswer) {
    StmtSession t;
    ASSERT_TRUE(t.connected) << t.s.Error();
    PMYSQL_STMT stmt = t.Prepare("DO 1", 0);
    const size_t answerSteps = 2;  // header and payload of the one OK packet
    std::vector<size_t> stepsLeftAtRun;
    auto work = [&] { stepsLeftAtRun.push_back(t.ch.StepsLeft()); };

    ExpectQuery(t.ch, "DO 2");
    Answer(t.ch, 1, OkPacket{}.Build());
    t.s->SetReplyWork(work);
    ASSERT_EQ(t.s.Query("DO 2"), 0) << t.s.Error();

    t.ch.Expect(ExecutePacket(1, {}));
    Answer(t.ch, 1, OkPacket{.affected = 3}.Build());
    t.s->SetReplyWork(work);
    ASSERT_EQ(Api()._mysql_stmt_execute(stmt, nullptr, false, false), 0)
        << StmtSession::Error(stmt);
    EXPECT_EQ(stepsLeftAtRun, (std::vector<size_t>{answerSteps, answerSteps}));

    ExpectQuery(t.ch, "DO 3");
    Answer(t.ch, 1, OkPacket{.affected = 7}.Build());
    t.s->SetReplyWork([] { throw platform::Exception(u"work failed"); });
    ASSERT_EQ(t.s.Query("DO 3"), 0) << t.s.Error();
    EXPECT_EQ(Api().mysql_affected_rows(t.s.get()), 7);
    EXPECT_FALSE(t.s->TakeReplyWork());

    // A ping is no command of a record set's: the work waits for its owner.
    t.s->SetReplyWork(work);
    t.ExpectLinkAnswers();
    EXPECT_EQ(stepsLeftAtRun.size(), 2u);
    EXPECT_TRUE(t.s->TakeReplyWork());
}

// A prepare, execute and fetch cut at every step in turn: the statement reports the lost link
// and nothing waits or crashes.
TEST(MySqlStmtLinkCut, EveryStepOfPrepareExecuteAndFetch) {
    std::vector<ColumnDef> defs = {ColumnDef{.name = "n", .type = 3}};
    auto script = [&](ScriptedChannel& ch) {
        Login(ch);
        ch.Expect(Frame(0, Cat({{ComPrepare}, B("SELECT ?")})));
        Answers(ch, 1,
                {PrepareOk{.columns = 1, .params = 1}.Build(), ColumnDef{}.Build(),
                 EofPacket{}.Build(), defs[0].Build(), EofPacket{}.Build()});
        ch.Expect(ExecutePacket(1, {0, 1, 3, 0, 4, 0, 0, 0}));
        Answers(ch, 1,
                {ResultHeader(1), defs[0].Build(), EofPacket{}.Build(),
                 BinaryRow{{Le(4, 4)}}.Build(), EofPacket{}.Build()});
        ch.Expect(Frame(0, Cat({{ComCloseStmt}, Le(1, 4)})));
    };
    testsupport::ForEachLinkCut(script, [&](const testsupport::LinkCut& cut) {
        MemorySession s;
        cut.Play(s.NextChannel());
        if (!s.Connect()) {
            EXPECT_EQ(s.Errno(), uint32_t(dal::CR_SERVER_LOST));
            return;
        }
        PMYSQL_STMT stmt = Api().mysql_stmt_init(s.get());
        std::vector<int32_t> values;
        int32_t code = Api().mysql_stmt_prepare(stmt, "SELECT ?", 8);
        auto params = Params({{dal::dtInt32, Variant(4)}});
        if (code == 0) code = Api()._mysql_stmt_execute(stmt, params.get(), false, false);
        if (code == 0) code = Api()._mysql_stmt_bind_result(stmt, nullptr);
        PMYSQL_ROW row = nullptr;
        while (code == 0) {
            code = Api()._mysql_stmt_fetch(stmt, row);
            if (code != 0) break;
            int32_t v;
            std::memcpy(&v, Api()._mysql_stmt_fetch_value_ptr(stmt, 0), 4);
            values.push_back(v);
        }
        const std::string error = StmtSession::Error(stmt);
        Api().mysql_stmt_close(stmt);
        if (code == dal::MYSQL_NO_DATA) {
            EXPECT_EQ(values, std::vector<int32_t>{4});
        } else {
            EXPECT_EQ(uint32_t(code), uint32_t(dal::CR_SERVER_LOST)) << error;
            EXPECT_FALSE(s->GetConnected());
            EXPECT_EQ(Api().mysql_ping(s.get()), dal::CR_SERVER_GONE_ERROR);
        }
        EXPECT_EQ(s.faults, "");
    });
}

// A prepared call's two results walked with the link cut at every step in turn: the lost link
// is reported, by the fetch or by the next result, and nothing waits or crashes.
TEST(MySqlStmtLinkCut, EveryStepOfAProcedureCallsResults) {
    const std::vector<ColumnDef> defs = TwoResultDefs();
    auto script = [&](ScriptedChannel& ch) {
        Login(ch);
        ch.Expect(Frame(0, Cat({{ComPrepare}, B("CALL p()")})));
        Answers(
            ch, 1,
            {PrepareOk{.columns = 1, .params = 0}.Build(), defs[0].Build(), EofPacket{}.Build()});
        ch.Expect(ExecutePacket(1, {}));
        ScriptTwoResultCall(ch);
        ch.Expect(Frame(0, Cat({{ComCloseStmt}, Le(1, 4)})));
    };
    testsupport::ForEachLinkCut(script, [&](const testsupport::LinkCut& cut) {
        MemorySession s;
        cut.Play(s.NextChannel());
        if (!s.Connect()) return;
        PMYSQL_STMT stmt = Api().mysql_stmt_init(s.get());
        int32_t code = Api().mysql_stmt_prepare(stmt, "CALL p()", 8);
        if (code == 0) code = Api()._mysql_stmt_execute(stmt, nullptr, false, false);
        if (code == 0) code = Api()._mysql_stmt_bind_result(stmt, nullptr);
        int rows = 0, results = 0;
        while (code == 0) {
            ++results;
            PMYSQL_ROW row = nullptr;
            while ((code = Api()._mysql_stmt_fetch(stmt, row)) == 0) ++rows;
            if (code != dal::MYSQL_NO_DATA) break;
            code = Api().mysql_stmt_next_result(stmt);
        }
        const std::string error = StmtSession::Error(stmt);
        Api().mysql_stmt_close(stmt);
        if (code == -1) {
            EXPECT_EQ(rows, 2);
            EXPECT_EQ(results, 3);  // the closing OK counts as a result without rows
        } else {
            EXPECT_EQ(uint32_t(code), uint32_t(dal::CR_SERVER_LOST)) << error;
            EXPECT_FALSE(s->GetConnected());
        }
        EXPECT_EQ(s.faults, "");
    });
}

}  // namespace
