// The API seam's edges: what the base class gives a back end that leaves an operation out,
// what the direct back end refuses, the result handle's state rules, the copying value
// accessors and the shared helpers (server version, parameter wire types).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MemorySession.h"
#include "foundation/CLRClasses.h"
#include "foundation/MemData.h"
#include "mysql/MySqlApi.h"
#include "mysql/MySqlBind.h"

namespace {

using namespace mysql_test;
using dal::PMYSQL;
using dal::PMYSQL_RES;
using dal::PMYSQL_ROW;

// A back end that provides only what the base class leaves abstract, and records the options
// it is given.
class BareApi : public dal::TMySQLAPI {
public:
    // Setting the layout in the constructor puts the base class in front of a chosen client
    // version without loading a library; SetTimeout decides by it.
    explicit BareApi(dal::TClientStructVer version) { FClientStructVer = version; }
    bool mysql_isservererror(PMYSQL) override { return false; }
    bool mysql_stmt_isservererror(dal::PMYSQL_STMT) override { return false; }
    // Calls are appended and not applied, so a test can compare both the options and the order in
    // which they were sent.
    int32_t mysql_options(PMYSQL, dal::TMySqlOption option, int32_t arg) override {
        options.emplace_back(option, arg);
        return 0;
    }
    std::vector<std::pair<dal::TMySqlOption, int32_t>> options;
};

// BareApi keeps no session, so the handle is only the address of a local int: not null, but with
// no real structure behind it.
TEST(ApiSeamBase, LeftOutOperationsRaiseAbstractErrorOrAssert) {
    BareApi api(dal::cvDirect);
    int dummy = 0;
    void* handle = &dummy;
    EXPECT_THROW(api.mysql_stmt_init(handle), platform::EAbstractError);
    EXPECT_THROW(api.mysql_stmt_prepare(handle, "q", 1), platform::EAbstractError);
    EXPECT_THROW(api.mysql_stmt_affected_rows(handle), platform::EAbstractError);
    EXPECT_THROW(api.mysql_character_set_name(handle), platform::EAbstractError);
    EXPECT_THROW(api._mysql_stmt_execute(handle, nullptr, false, false), platform::EAbstractError);
    EXPECT_THROW(api._mysql_stmt_fetch_value_ptr(handle, 0), platform::EAbstractError);
    // EXPECT_THROW checks the type alone; the message needs a catch of its own, and ADD_FAILURE
    // covers a call that returns normally.
    try {
        api.mysql_server_end();
        ADD_FAILURE() << "no exception";
    } catch (const platform::EAbstractError& e) {
        EXPECT_EQ(e.Message(), u"Abstract Error");
    }
    // Not everything left out raises the abstract error: reading a row by number asserts, while
    // fetch options answer 0 and the library calls do nothing that throws.
    EXPECT_THROW(api._mysql_read_row(handle, 0), platform::EAssertionFailed);
    EXPECT_EQ(api._mysql_fetch_options(handle, dal::foKeepRowCount, 5), 0);
    EXPECT_TRUE(api.LoadedMySQLLib());
    EXPECT_NO_THROW(api.LoadMySQLLib());
    EXPECT_NO_THROW(api.FreeMySQLLib());
}

// Read and write time-outs: 0 means a year, and the oldest client layouts take none.
TEST(ApiSeamBase, SetTimeoutByClientLayout) {
    using Options = std::vector<std::pair<dal::TMySqlOption, int32_t>>;
    // The order in `sent` counts, read before write. A time-out of 0 goes out as 365 * 86400 =
    // 31536000 seconds, and for cv4 and cv3 the list stays empty whether the time-out is 0 or 30.
    struct Case {
        dal::TClientStructVer version;
        int32_t timeout;
        Options sent;
    } cases[] = {
        {dal::cvDirect,
         0,
         {{dal::MYSQL_OPT_READ_TIMEOUT, 31536000}, {dal::MYSQL_OPT_WRITE_TIMEOUT, 31536000}}},
        {dal::cv411, 30, {{dal::MYSQL_OPT_READ_TIMEOUT, 30}, {dal::MYSQL_OPT_WRITE_TIMEOUT, 30}}},
        {dal::cv410, 5, {{dal::MYSQL_OPT_READ_TIMEOUT, 5}, {dal::MYSQL_OPT_WRITE_TIMEOUT, 5}}},
        {dal::cv4, 0, {}},
        {dal::cv3, 30, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.version));
        // A new back end for each case starts with an empty option list, so nothing recorded
        // earlier can match by chance.
        BareApi api(c.version);
        int dummy = 0;
        api.SetTimeout(&dummy, c.timeout);
        EXPECT_EQ(api.options, c.sent);
    }
    // The direct back end keeps it as the session's command time-out.
    MemorySession s;
    // The session is not connected yet: the time-out can be set beforehand, and 0 becomes the same
    // year as above.
    Api().SetTimeout(s.get(), 0);
    EXPECT_EQ(s->commandTimeout, 31536000);
}

// Refusals come in three kinds that callers can tell apart: not supported, abstract error and
// failed assertion. Moving an operation from one kind to another changes what a caller has to
// catch.
TEST(ApiSeamDirect, ClientInfoAndOperationsNotAvailableHere) {
    EXPECT_EQ(Api().mysql_get_client_info(), u"8.0.0 Direct");
    Api().CheckMySQLLib();
    EXPECT_EQ(Api().GetClientStructVer(), dal::cvDirect);
    EXPECT_EQ(Api().GetClientVer(), u"8.0.0 Direct");

    MemorySession s;
    int dummy = 0;
    EXPECT_THROW(Api().mysql_character_set_name(s.get()), dal::NotSupportedException);
    EXPECT_THROW(Api().mysql_fetch_field_direct(&dummy, 0), platform::EAbstractError);
    EXPECT_THROW(Api().mysql_stmt_execute(&dummy), platform::EAbstractError);
    EXPECT_THROW(Api().mysql_stmt_bind_param(&dummy, nullptr), platform::EAbstractError);
    EXPECT_THROW(Api()._mysql_stmt_bind_param(&dummy, nullptr), platform::EAbstractError);
    EXPECT_THROW(Api().mysql_fetch_lengths(&dummy), platform::EAssertionFailed);
    EXPECT_THROW(Api().mysql_server_init(0, nullptr, nullptr), platform::EAssertionFailed);
    EXPECT_THROW(Api().mysql_server_end(), platform::EAssertionFailed);
    EXPECT_THROW(Api().mysql_stmt_fetch(&dummy), platform::EAssertionFailed);
    EXPECT_THROW(Api().mysql_stmt_param_metadata(&dummy), platform::EAssertionFailed);
    EXPECT_THROW(Api()._mysql_stmt_fetch_column(&dummy, nullptr, 0, 0), platform::EAssertionFailed);
    // This call is given a null statement, unlike the ones above, which get a non-null dummy.
    EXPECT_THROW(Api().mysql_stmt_param_count(nullptr), platform::EAssertionFailed);
}

// The result handle's state rules, each after its own exchange.
// The pools free their pooled connections through the object before it goes, once.
TEST(ApiSeamDirect, BeforeFreeHookRunsOnceAsTheObjectGoes) {
    // The hook captures the counter by reference, so the counter is declared outside the block and
    // outlives the object.
    int calls = 0;
    {
        // The inner block makes the destructor run before the last check; the count is still 0
        // after SetBeforeFree, which only stores the hook.
        dal::TMySQLAPIDirect api;
        api.SetBeforeFree([&] { ++calls; });
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1);
}

TEST(ApiSeamResults, NextResultAndUseResultEdges) {
    const std::string twoRows = "SELECT a";
    // A text result in the order the client reads it: the column count, one column definition, an
    // EOF that closes the definitions, two rows and an EOF that closes the rows.
    auto answerRows = [](ScriptedChannel& ch) {
        Answers(ch, 1,
                {ResultHeader(1), ColumnDef{}.Build(), EofPacket{}.Build(), TextRow{{"1"}}.Build(),
                 TextRow{{"2"}}.Build(), EofPacket{}.Build()});
    };
    struct Case {
        const char* what;
        std::function<void(ScriptedChannel&)> answer;
        std::function<void(MemorySession&)> check;
    } cases[] = {
        {"next result after an OK without more results: -1, affected rows -1",
         [](ScriptedChannel& ch) { Answer(ch, 1, OkPacket{.affected = 3}.Build()); },
         [](MemorySession& s) {
             // The count has to be read before mysql_next_result, which replaces the 3 with -1.
             // With Errno still 0, the -1 means that no result follows, not that the call failed.
             EXPECT_EQ(Api().mysql_affected_rows(s.get()), 3);
             EXPECT_EQ(Api().mysql_next_result(s.get()), -1);
             EXPECT_EQ(Api().mysql_affected_rows(s.get()), -1);
             EXPECT_EQ(s.Errno(), 0u);
         }},
        {
            "use result after an OK: null, nothing changed",
            [](ScriptedChannel& ch) { Answer(ch, 1, OkPacket{.affected = 2}.Build()); },
            [](MemorySession& s) {
                // Null alone does not tell a statement without rows from a failure; the caller has
                // to look at Errno as well, which stays 0 here.
                EXPECT_EQ(Api().mysql_use_result(s.get()), nullptr);
                EXPECT_EQ(s.Errno(), 0u);
                EXPECT_EQ(s->status, dal::msReady);
                EXPECT_EQ(Api().mysql_affected_rows(s.get()), 2);
            },
        },
        {"use result twice: the second is null without an error", answerRows,
         [](MemorySession& s) {
             PMYSQL_RES res = Api().mysql_use_result(s.get());
             // Inside a lambda ASSERT_NE leaves only the lambda, so the loop below still makes its
             // last check for this case.
             ASSERT_NE(res, nullptr);
             EXPECT_EQ(Api().mysql_use_result(s.get()), nullptr);
             EXPECT_EQ(s.Errno(), 0u);
             // Neither of the two rows has been fetched, yet freeing the handle must bring the
             // session back to msReady, ready for the next command.
             Api().mysql_free_result(res);
             EXPECT_EQ(s->status, dal::msReady);
         }},
        {"use result after the rows were discarded: 2014 with the state", answerRows,
         [](MemorySession& s) {
             // FreeQuery drops the pending result, so asking for it afterwards is an error and not
             // a plain null. The message is the client table's text for 2014, then a new line with
             // the session's status as a number.
             s->FreeQuery();
             EXPECT_EQ(Api().mysql_use_result(s.get()), nullptr);
             EXPECT_EQ(s.Errno(), uint32_t(dal::CR_COMMANDS_OUT_OF_SYNC));
             EXPECT_EQ(s.Error(),
                       "Commands out of sync;  You can't run this command now\r\n"
                       "mysql.status = 0");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySession s;
        // The whole exchange is scripted before Connect, because the session starts talking to the
        // channel there.
        ScriptedChannel& ch = s.NextChannel();
        Login(ch);
        ExpectQuery(ch, twoRows);
        c.answer(ch);
        // A failed ASSERT here ends the whole test, later cases included, since the checks mean
        // nothing without a connection and an answer.
        ASSERT_TRUE(s.Connect()) << s.Error();
        ASSERT_EQ(s.Query(twoRows), 0) << s.Error();
        c.check(s);
        EXPECT_EQ(s.faults, "");
    }
}

// Rows kept in a block of row streams are read again by number; a number not received is an
// error kept in the session.
TEST(ApiSeamResults, FetchOptionsKeepRowsForReadRow) {
    MemorySession s;
    ScriptedChannel& ch = s.NextChannel();
    Login(ch);
    ExpectQuery(ch, "SELECT a");
    Answers(ch, 1,
            {ResultHeader(1), ColumnDef{}.Build(), EofPacket{}.Build(), TextRow{{"one"}}.Build(),
             TextRow{{"two"}}.Build(), EofPacket{}.Build()});
    ASSERT_TRUE(s.Connect()) << s.Error();
    ASSERT_EQ(s.Query("SELECT a"), 0) << s.Error();
    PMYSQL_RES res = Api().mysql_use_result(s.get());
    ASSERT_NE(res, nullptr);
    // Three row streams for two rows: received packets go round the streams, so with a single one
    // the second fetch would overwrite row 0 before it is read again.
    EXPECT_EQ(Api()._mysql_fetch_options(res, dal::foKeepRowCount, 3), 0);
    EXPECT_EQ(s->net.GetRowCount(), 3);
    EXPECT_NE(Api().mysql_fetch_row(res), nullptr);
    EXPECT_NE(Api().mysql_fetch_row(res), nullptr);
    // Row numbers start at 0. Both rows have been fetched by now, so this one comes from the kept
    // block and not from the channel.
    PMYSQL_ROW first = Api()._mysql_read_row(res, 0);
    ASSERT_NE(first, nullptr) << s.Error();
    EXPECT_EQ(Api()._mysql_fetch_value_str(first, 0), "one");
    // Number 2 lies inside the block of three, but only rows 0 and 1 have arrived. The failure
    // shows as null and an error code without an exception, and fetching can still go on to the
    // end.
    EXPECT_EQ(Api()._mysql_read_row(res, 2), nullptr);
    EXPECT_EQ(s.Errno(), uint32_t(dal::CR_UNKNOWN_ERROR));
    EXPECT_EQ(Api().mysql_fetch_row(res), nullptr);  // the end
    Api().mysql_free_result(res);
    EXPECT_EQ(s.faults, "");
}

// The copying accessors take the bytes of a value where the row's bind says, and never more
// than the value holds.
TEST(ApiSeamValues, CopyingAccessors) {
    // The binds point into these bytes, so the string must outlive them. Counting from 0, "hello"
    // takes bytes 2 to 6 and "world" bytes 8 to 12; each item holds a null flag, an offset and a
    // length.
    const std::string packet = "..hello.world";
    dal::TMySqlBinds binds(3);
    binds.Buffer = reinterpret_cast<const uint8_t*>(packet.data());
    binds.Items[0] = {false, 2, 5};
    binds.Items[1] = {false, 8, 5};
    binds.Items[2] = {true, 0, 0};

    // The dashes show which bytes stay untouched: five bytes written from index 2 fill 2 to 6 and
    // leave 0, 1 and 7.
    std::vector<uint8_t> buff(8, '-');
    Api()._mysql_fetch_value_to_buff(&binds, 1, buff, 2, 5);
    EXPECT_EQ(std::string(buff.begin(), buff.end()), "--world-");
    // The closing 0 comes from this initialiser. The raw copy adds none, otherwise the text would
    // end after "hel".
    char raw[6] = "-----";
    Api()._mysql_fetch_value_to_buff(&binds, 0, raw, 3);
    EXPECT_EQ(std::string(raw), "hel--");
    char text[8];
    // Filled without a 0 byte, so reading back exactly "hello" proves that the accessor writes the
    // terminator itself; the target needs room for one byte more than the length.
    std::memset(text, 'x', sizeof(text));
    Api()._mysql_fetch_value_to_str(&binds, 0, text, 5);
    EXPECT_EQ(std::string(text), "hello");
    Api()._mysql_fetch_value_to_str(&binds, 2, text, 0);  // NULL: an empty text
    EXPECT_EQ(std::string(text), "");
    int32_t off = -1, len = -1;
    // The pointer returned is the start of the row's buffer, not of the value, which begins at
    // data + off.
    const uint8_t* data = Api()._mysql_fetch_value_arr(&binds, 1, off, len);
    EXPECT_EQ(data, binds.Buffer);
    EXPECT_EQ(off, 8);
    EXPECT_EQ(len, 5);

    // Nothing is copied for NULL; a copy longer than the value, or beyond the target, is
    // refused.
    buff.assign(8, '-');
    // Four bytes are asked of an item of length 0, yet nothing is raised: NULL is settled before
    // the length counts.
    Api()._mysql_fetch_value_to_buff(&binds, 2, buff, 0, 4);
    EXPECT_EQ(std::string(buff.begin(), buff.end()), "--------");
    // The target has room for 6 bytes, so it is the value's length of 5 that refuses this copy. In
    // the next call the target refuses: 4 + 5 = 9 passes its 8 bytes.
    EXPECT_THROW(Api()._mysql_fetch_value_to_buff(&binds, 0, raw, 6), platform::EAssertionFailed);
    EXPECT_THROW(Api()._mysql_fetch_value_to_buff(&binds, 1, buff, 4, 5),
                 platform::EAssertionFailed);
    EXPECT_THROW(Api()._mysql_fetch_value_arr(&binds, 3, off, len), platform::EAssertionFailed);
}

TEST(ApiSeamHelpers, ParseServerVersion) {
    // A leading "5.5.5-" is skipped when another version follows it, as MariaDB servers may send
    // it for old clients; "5.5.5" alone is taken as it stands.
    struct Case {
        const char16_t* text;
        int major, minor, release;
        bool mariaDB;
    } cases[] = {
        {u"5.5.5-10.4.12-MariaDB", 10, 4, 12, true},
        {u"5.5.5-10.11.6-MariaDB-log", 10, 11, 6, true},
        {u"8.0.21", 8, 0, 21, false},
        {u"5.5.5", 5, 5, 5, false},
        {u"11.4.2-MariaDB-ubu2404", 11, 4, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
        // The outputs start with values no case expects, the flag as the opposite of the right
        // answer, so one left unset fails the test.
        int major = -1, minor = -1, release = -1;
        bool mariaDB = !c.mariaDB;
        dal::ParseServerVersion(c.text, major, minor, release, mariaDB);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(release, c.release);
        EXPECT_EQ(mariaDB, c.mariaDB);
    }
    int major, minor, release;
    bool mariaDB;
    EXPECT_THROW(dal::ParseServerVersion(u"garbage", major, minor, release, mariaDB),
                 platform::Exception);
}

TEST(ApiSeamHelpers, MySqlTypeOfDataType) {
    // An unsigned type shares the number of the next wider signed one, so that its upper half
    // fits: dtUInt8 goes with dtInt16 as 2 and dtUInt32 with dtInt64 as 8. dtUInt64 has nothing
    // wider and stays at 8.
    struct Case {
        uint16_t dataType;
        dal::TMySqlFieldType wire;
    } cases[] = {
        {dal::dtUnknown, 253}, {dal::dtAStr, 253},  {dal::dtWStr, 253},    {dal::dtBCD, 253},
        {dal::dtFMTBCD, 253},  {dal::dtBytes, 253}, {dal::dtBlob, 253},    {dal::dtWideMemo, 253},
        {dal::dtInt8, 1},      {dal::dtBool, 1},    {dal::dtInt16, 2},     {dal::dtUInt8, 2},
        {dal::dtInt32, 3},     {dal::dtUInt16, 3},  {dal::dtInt64, 8},     {dal::dtUInt32, 8},
        {dal::dtUInt64, 8},    {dal::dtSingle, 5},  {dal::dtFloat, 5},     {dal::dtCurrency, 5},
        {dal::dtDate, 10},     {dal::dtTime, 11},   {dal::dtDateTime, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dal::MySqlTypeOfDataType(c.dataType), c.wire) << c.dataType;
    // The message gives the type twice, in hexadecimal after the $ and in decimal in brackets: $26
    // is 2 * 16 + 6 = 38.
    struct Refused {
        uint16_t dataType;
        const char16_t* text;
    } refused[] = {{dal::dtExtended, u"Invalid internal field type $11 (17)"},
                   {dal::dtSQLTimeStamp, u"Invalid internal field type $18 (24)"},
                   {dal::dtGuid, u"Invalid internal field type $26 (38)"}};
    for (const Refused& r : refused) {
        try {
            dal::MySqlTypeOfDataType(r.dataType);
            ADD_FAILURE() << r.dataType << " accepted";
        } catch (const platform::EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), r.text);
        }
    }
}

}  // namespace
