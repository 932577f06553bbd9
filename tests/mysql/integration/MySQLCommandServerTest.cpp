// The MySQL driver command against the test server: parameter values as literals in both
// backslash modes, batches as one text, statements described without rows, prepared
// statements run again with new values, and a break from another thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriverConnection.h"
#include "mysql/MyClasses.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace {

using namespace driver_test;
using dal::TMySQLCommand;
using platform::String;
using platform::Utf16ToUtf8;
using platform::Variant;

// A connection whose literals follow a backslash mode the test sets, for a session whose
// sql_mode the test changed.
class BackslashModeConnection : public dal::TMySQLConnection {
    PLATFORM_CLASS(BackslashModeConnection, dal::TMySQLConnection)

    void SetNeedBackslashes(bool value) { FNeedBackslashes = value; }
};

using Command = std::unique_ptr<TMySQLCommand>;

Command NewCommand(dal::TMySQLConnection& c, const std::u16string& sql) {
    Command command(platform::Create<TMySQLCommand>());
    command->SetConnection(&c);
    c.InitCommandProp(command.get());
    command->SetSQL(sql);
    return command;
}

// An array value is referred to, not copied: it must outlive the execution.
void SetValueOf(TMySQLCommand& command, const char16_t* name, uint16_t dataType,
                const Variant& value) {
    dal::TParamDesc* param = command.GetParams().ParamByName(name);
    param->SetDataType(dataType);
    param->SetValue(value);
}

// The rows of the command's open result; the command is closed after.
std::vector<Row> ResultRows(dal::TMySQLConnection& c, TMySQLCommand& command) {
    EXPECT_NE(command.GetSQLResult(), nullptr);
    std::vector<Row> rows;
    if (command.GetSQLResult()) rows = ReadRows(*c.GetMySQLAPI(), command.GetSQLResult());
    command.Close();
    // As the record set does when it closes.
    command.SetCursorState(dal::csInactive);
    return rows;
}

// Runs a text whose references, or without a reference the given number of placeholders, all
// take the text "v": the count of parameters the command found, and the rows returned.
std::pair<int, std::vector<Row>> RunWithEveryValueV(dal::TMySQLConnection& c, const String& sql,
                                                    int placeholders) {
    const bool named = platform::ContainsChar(sql, u':');
    Command command(platform::Create<TMySQLCommand>());
    command->SetConnection(&c);
    c.InitCommandProp(command.get());
    command->SetProp(dal::prDisableParamScan, !named);
    command->SetSQL(sql);
    command->SetRequestResultset(true);
    if (!named)
        for (int i = 0; i < placeholders; ++i) command->AddParam();
    const int params = command->GetParams().Count();
    for (int i = 0; i < params; ++i) {
        command->GetParams().GetItems(i)->SetDataType(dal::dtWStr);
        command->GetParams().GetItems(i)->SetValue(Variant(String(u"v")));
    }
    command->Execute();
    return {params, ResultRows(c, *command)};
}

// The first column of every row of an executed statement: from the direct back end's binary
// rows, or through a result bind of the client library.
std::vector<std::string> FirstColumnValues(dal::TMySQLAPI& api, dal::PMYSQL_STMT stmt,
                                           BackEnd backEnd) {
    std::vector<std::string> values;
    dal::PMYSQL_ROW row = nullptr;
    if (backEnd == BackEnd::Direct) {
        EXPECT_EQ(api._mysql_stmt_bind_result(stmt, nullptr), 0);
        dal::TLenArr lengths;
        while (api._mysql_stmt_fetch(stmt, row) == 0) {
            api._mysql_stmt_fetch_lengths(row, lengths);
            const uint8_t* value = api._mysql_stmt_fetch_value_ptr(stmt, 0);
            values.emplace_back(reinterpret_cast<const char*>(value), size_t(lengths[0]));
        }
        return values;
    }
    char buffer[64];
    unsigned long length = 0;
    std::vector<dal::MYSQL_BIND> binds(api.mysql_stmt_field_count(stmt), dal::MYSQL_BIND{});
    binds[0].buffer_type = dal::FIELD_TYPE_STRING;
    binds[0].buffer = buffer;
    binds[0].buffer_length = sizeof buffer;
    binds[0].length = &length;
    EXPECT_EQ(api.mysql_stmt_bind_result(stmt, binds.data()), 0);
    while (api._mysql_stmt_fetch(stmt, row) == 0) values.emplace_back(buffer, length);
    return values;
}

class MySQLCommandServer : public testing::TestWithParam<BackEnd> {
protected:
    Connection Open(const testsupport::TestServer& server, bool useUnicode = false) {
        Connection c = NewConnection(server, GetParam());
        c->SetProp(dal::prUseUnicode, useUnicode);
        c->Connect(u"");
        return c;
    }
};

INSTANTIATE_TEST_SUITE_P(BackEnds, MySQLCommandServer, driver_test::SuiteBackEnds(), BackEndName);

// Values become literals that the session reads back as they were, whether it takes
// backslash escapes or only doubled quotes.
TEST_P(MySQLCommandServer, ParameterLiteralsReadBackInBothBackslashModes) {
    REQUIRE_TEST_SERVER(server);
    struct Case {
        bool backslashes;
        const char* sent;  // the text as the monitor sees it
    };
    const Case cases[] = {
        {true, "SELECT 1, 'O\\'Brien', 'C:\\\\dir'"},
        {false, "SELECT 1, 'O''Brien', 'C:\\dir'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.backslashes ? "backslash escapes" : "NO_BACKSLASH_ESCAPES");
        std::unique_ptr<BackslashModeConnection> c(platform::Create<BackslashModeConnection>());
        c->Assign(NewConnection(*server, GetParam()).get());
        c->Connect(u"");
        if (!k.backslashes) {
            c->ExecCommand(u"SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
            c->SetNeedBackslashes(false);
        }
        Command command = NewCommand(*c, u"SELECT :a, :b, :c");
        command->SetRequestResultset(true);
        SetValueOf(*command, u"a", dal::dtInt32, Variant(1));
        SetValueOf(*command, u"b", dal::dtWStr, Variant(String(u"O'Brien")));
        SetValueOf(*command, u"c", dal::dtWStr, Variant(String(u"C:\\dir")));
        std::vector<std::string> sent;
        command->SetOnExecute([&](const String& sql) { sent.push_back(Utf16ToUtf8(sql)); });
        command->Execute();
        EXPECT_EQ(sent, std::vector<std::string>{k.sent});
        EXPECT_EQ(ResultRows(*c, *command), (std::vector<Row>{{"1", "O'Brien", "C:\\dir"}}));
    }
}

// A value is one value also where a quoted string follows it, as the server reads a
// placeholder there (the string is its alias): MySQL joins adjacent quoted strings, so the
// value's literal must not be joined with the string, across blanks and comments as well.
TEST_P(MySQLCommandServer, ValueFollowedByAStringKeepsItAsItsAlias) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    const struct {
        const char16_t* sql;
        Row expected;
    } cases[] = {
        {u"SELECT :a 'x'", {"v"}},
        {u"SELECT :a'x'", {"v"}},
        {u"SELECT :a \"x\"", {"v"}},
        {u"SELECT :a /* c */ 'x', :b -- c\n'y'", {"v", "v"}},
        // Placeholders the user wrote, without named references.
        {u"SELECT ?'x', ? # c\n'y'", {"v", "v"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.sql));
        EXPECT_EQ(RunWithEveryValueV(*c, k.sql, int(k.expected.size())).second,
                  std::vector<Row>{k.expected});
    }
}

// The server runs the text of an executable comment as SQL and takes a form feed or a
// vertical tab for a blank: a reference or a placeholder there is a parameter, while one in
// a plain comment stays text.
TEST_P(MySQLCommandServer, ReferencesWhereTheServerReadsSqlAreParameters) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    const struct {
        const char16_t* sql;
        int params;
        Row expected;
    } cases[] = {
        {u"SELECT /*!50100 :a */", 1, {"v"}},
        {u"SELECT /*! :a*/, /*!50100 :b */ 'x'", 2, {"v", "v"}},
        {u"SELECT /*M!100100 :a */ /* :b */", 1, {"v"}},
        {u"SELECT 1 /* :a */, /*!50100 ':b' */", 0, {"1", ":b"}},
        {u"SELECT\f:a,\v:b\f", 2, {"v", "v"}},
        // Placeholders the user wrote, without named references.
        {u"SELECT /*!50100 ? */, ? /* ? */, /*!50100 ?*/ 'x'", 3, {"v", "v", "v"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.sql));
        const auto [params, rows] = RunWithEveryValueV(*c, k.sql, k.params);
        EXPECT_EQ(params, k.params);
        EXPECT_EQ(rows, std::vector<Row>{k.expected});
    }
}

// A count of parsed references that differs from the parameters is refused before anything
// is sent: the session goes on.
TEST_P(MySQLCommandServer, ParameterCountMismatchIsRefused) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    Command command = NewCommand(*c, u"SELECT :a");
    command->AddParam()->SetName(u"extra");
    for (int i = 0; i < command->GetParams().Count(); ++i)
        command->GetParams().GetItems(i)->SetValue(Variant(1));
    try {
        command->Execute();
        ADD_FAILURE() << "no error";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "Incorrect parameter count. Expected: 1; Actual: 2");
    }
    EXPECT_EQ(command->GetCursorState(), dal::csInactive);
    EXPECT_EQ(QueryValue(*c, "SELECT 7"), "7");
}

// Three rows of an INSERT go as one statement with three value tuples; on a UTF-8 session
// text beyond the code page and bytes 0x80-0xFF arrive unchanged.
TEST_P(MySQLCommandServer, BatchInsertIsOneTextWithATuplePerRow) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server, true);
    c->ExecCommand(u"DROP TABLE IF EXISTS cmd_batch");
    c->ExecCommand(
        u"CREATE TABLE cmd_batch (id INT PRIMARY KEY, name VARCHAR(20) CHARACTER SET utf8mb4, "
        u"data BLOB)");
    std::string high;
    for (int b = 0x80; b <= 0xFF; ++b) high += char(b);
    const String names[] = {u"\u0151r\u00FCl", u"\u4E2D\u6587", u"O'Brien \\"};
    Command command =
        NewCommand(*c, u"INSERT INTO cmd_batch (id, name, data) VALUES (:id, :name, :data)");
    const Variant bytes = platform::VarArrayOfBytes(high.data(), high.size());
    const Variant ids = platform::VarArrayOf({Variant(1), Variant(2), Variant(3)});
    const Variant nameRows =
        platform::VarArrayOf({Variant(names[0]), Variant(names[1]), Variant(names[2])});
    const Variant dataRows = platform::VarArrayOf({bytes, bytes, Variant(String(u"x"))});
    SetValueOf(*command, u"id", dal::dtInt32, ids);
    SetValueOf(*command, u"name", dal::dtWStr, nameRows);
    SetValueOf(*command, u"data", dal::dtVarBytes, dataRows);
    std::vector<String> sent;
    command->SetOnExecute([&](const String& sql) { sent.push_back(sql); });
    command->ExecuteBatch(3, 0);

    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].starts_with(u"INSERT INTO cmd_batch (id, name, data) VALUES (1, '"))
        << Utf16ToUtf8(sent[0]);
    EXPECT_NE(sent[0].find(u"),(2, '\u4E2D\u6587', "), String::npos) << Utf16ToUtf8(sent[0]);
    platform::Variant rows;
    command->GetProp(dal::prRowsAffected, rows);
    EXPECT_EQ(rows.AsInteger(), 3);
    EXPECT_EQ(command->GetParamsProcessed(), 3);
    const std::vector<Row> stored =
        QueryRows(*c, "SELECT id, HEX(name), HEX(data) FROM cmd_batch ORDER BY id");
    auto hex = [](const std::string& bytes) {
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (unsigned char b : bytes) text += {digits[b >> 4], digits[b & 15]};
        return text;
    };
    const std::vector<Row> expected = {
        {"1", hex(Utf16ToUtf8(names[0])), hex(high)},
        {"2", hex(Utf16ToUtf8(names[1])), hex(high)},
        {"3", hex(Utf16ToUtf8(names[2])), hex("x")},
    };
    EXPECT_EQ(stored, expected);
    c->ExecCommand(u"DROP TABLE cmd_batch");
}

// A statement described before it runs comes back with its columns and no rows, whatever
// follows its select list.
TEST_P(MySQLCommandServer, DescribeRunsTheStatementWithLimitZero) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->ExecCommand(u"DROP TABLE IF EXISTS cmd_describe");
    c->ExecCommand(u"CREATE TABLE cmd_describe (id INT PRIMARY KEY, v INT)");
    c->ExecCommand(u"INSERT INTO cmd_describe VALUES (1, 1), (2, 2), (3, 3)");
    const char16_t* statements[] = {
        u"SELECT id, v FROM cmd_describe LIMIT 10",
        u"SELECT id, v FROM cmd_describe ORDER BY id",
        u"SELECT id, v FROM cmd_describe ORDER BY id LIMIT 1, 2",
        u"SELECT id, v FROM (SELECT id, v FROM cmd_describe ORDER BY id LIMIT 2) d",
        u"SELECT id, v FROM cmd_describe WHERE id > 1 FOR UPDATE",
        u"SELECT id, v FROM cmd_describe LOCK IN SHARE MODE",
        u"SELECT id, v FROM cmd_describe;",
    };
    dal::TMySQLAPI& api = *c->GetMySQLAPI();
    for (const char16_t* sql : statements) {
        SCOPED_TRACE(Utf16ToUtf8(sql));
        Command command = NewCommand(*c, dal::AddLimitZero(sql));
        command->SetRequestResultset(true);
        command->Execute();
        ASSERT_NE(command->GetSQLResult(), nullptr);
        EXPECT_EQ(api.mysql_num_fields(command->GetSQLResult()), 2u);
        EXPECT_EQ(ResultRows(*c, *command).size(), 0u);
    }
    // A count that is not a whole number makes a statement the server refuses, described or not.
    const String refused = u"SELECT id, v FROM cmd_describe LIMIT 2.5";
    for (const String& sql : {refused, dal::AddLimitZero(refused)}) {
        SCOPED_TRACE(Utf16ToUtf8(sql));
        Command command = NewCommand(*c, sql);
        command->SetRequestResultset(true);
        EXPECT_THROW(command->Execute(), platform::Exception);
    }
    c->ExecCommand(u"DROP TABLE cmd_describe");
}

// A prepared INSERT runs again with new values of every kind; the rows hold them.
TEST_P(MySQLCommandServer, PreparedStatementRunsAgainWithNewValues) {
    REQUIRE_TEST_SERVER(server);
    SKIP_ON_EMBEDDED(GetParam(),
                     "its library stores a prepared DATETIME parameter as zero (seen with 10.11 "
                     "from C as well)");
    Connection c = Open(*server, true);
    c->ExecCommand(u"DROP TABLE IF EXISTS cmd_prepared");
    c->ExecCommand(
        u"CREATE TABLE cmd_prepared (i INT, b BIGINT, d DOUBLE, s VARCHAR(20) CHARACTER SET "
        u"utf8mb4, t DATETIME, n INT NULL)");
    Command command = NewCommand(*c, u"INSERT INTO cmd_prepared VALUES (:i, :b, :d, :s, :t, :n)");
    struct Values {
        int32_t i;
        int64_t b;
        double d;
        String s;
        double t;  // a date-time value
        bool nNull;
    };
    const Values rows[] = {
        {1, int64_t(1) << 40, 0.5, u"O'Brien", platform::EncodeDateTime(2024, 2, 29, 13, 5, 7, 0),
         true},
        {-2, -7, 1e300, u"\u0151r\u00FCl", platform::EncodeDateTime(1999, 12, 31, 0, 0, 0, 0),
         false},
    };
    command->Prepare();
    EXPECT_TRUE(command->GetPrepared());
    EXPECT_EQ(command->GetCursorState(), dal::csPrepared);
    for (const Values& v : rows) {
        SetValueOf(*command, u"i", dal::dtInt32, Variant(v.i));
        SetValueOf(*command, u"b", dal::dtInt64, Variant(v.b));
        SetValueOf(*command, u"d", dal::dtFloat, Variant(v.d));
        SetValueOf(*command, u"s", dal::dtWStr, Variant(v.s));
        SetValueOf(*command, u"t", dal::dtDateTime, Variant(platform::TDateTime(v.t)));
        SetValueOf(*command, u"n", dal::dtInt32, v.nNull ? Variant::Null() : Variant(9));
        command->Execute();
        platform::Variant affected;
        command->GetProp(dal::prRowsAffected, affected);
        EXPECT_EQ(affected.AsInteger(), 1);
        EXPECT_TRUE(command->GetPrepared());
    }
    command->Unprepare();
    EXPECT_FALSE(command->GetPrepared());
    const std::vector<Row> expected = {
        {"1", "1099511627776", "0.5", "O'Brien", "2024-02-29 13:05:07", "NULL"},
        {"-2", "-7", "1e300", Utf16ToUtf8(u"\u0151r\u00FCl"), "1999-12-31 00:00:00", "9"},
    };
    EXPECT_EQ(QueryRows(*c, "SELECT * FROM cmd_prepared ORDER BY i DESC"), expected);

    // A prepared SELECT leaves its statement's result open; closed, read or not, it runs
    // again.
    Command select = NewCommand(*c, u"SELECT s FROM cmd_prepared WHERE i = :i");
    select->SetRequestResultset(true);
    select->Prepare();
    dal::TMySQLAPI& api = *c->GetMySQLAPI();
    for (const Values& v : rows) {
        SetValueOf(*select, u"i", dal::dtInt32, Variant(v.i));
        select->Execute();
        EXPECT_EQ(select->GetCursorState(), dal::csExecuted);
        ASSERT_NE(select->GetSQLResult(), nullptr);
        EXPECT_EQ(api.mysql_num_fields(select->GetSQLResult()), 1u);
        if (&v == &rows[0]) {
            select->Close();
            select->SetCursorState(dal::csInactive);
            continue;
        }
        EXPECT_EQ(FirstColumnValues(api, select->GetStmt(), GetParam()),
                  std::vector<std::string>{Utf16ToUtf8(v.s)});
        select->Close();
        select->SetCursorState(dal::csInactive);  // as the record set does when it closes
    }
    select->Unprepare();
    EXPECT_EQ(QueryValue(*c, "SELECT COUNT(*) FROM cmd_prepared"), "2");
    c->ExecCommand(u"DROP TABLE cmd_prepared");
}

// A prepared call of a procedure with two results, closed unread, written or built from the
// routine: every result is consumed, the closing OK packet too, and the link is free again.
TEST_P(MySQLCommandServer, PreparedCallWithTwoResultsClosedUnread) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->ExecCommand(u"DROP PROCEDURE IF EXISTS cmd_two");
    c->ExecCommand(u"CREATE PROCEDURE cmd_two(IN n INT) BEGIN SELECT n; SELECT n + 1, 'x'; END");
    for (bool built : {false, true}) {
        SCOPED_TRACE(built ? "built" : "written");
        Command call = NewCommand(*c, u"CALL cmd_two(:n)");
        if (built) {
            call->SetProp(dal::prIsStoredProc, true);
            call->CreateProcCall(u"cmd_two", true, false);
        }
        call->SetRequestResultset(true);
        call->Prepare();
        for (int run = 0; run < 2; ++run) {
            SetValueOf(*call, u"n", dal::dtInt32, Variant(run));
            call->Execute();
            ASSERT_NE(call->GetSQLResult(), nullptr);
            call->Close();
            call->SetCursorState(dal::csInactive);
            EXPECT_EQ(QueryValue(*c, "SELECT 7"), "7");
        }
        call->Unprepare();
    }
    c->ExecCommand(u"DROP PROCEDURE cmd_two");
}

// A break from another thread ends the statement at once, as the silent abort.
TEST_P(MySQLCommandServer, BreakDuringSleepIsTheSilentAbortLongBeforeItsEnd) {
    REQUIRE_TEST_SERVER(server);
    SKIP_ON_EMBEDDED(GetParam(),
                     "its library runs a connection only on threads it has set up, and a break "
                     "needs a second one");
    Connection c = Open(*server);
    Command command = NewCommand(*c, u"SELECT SLEEP(10)");
    std::atomic<int> outcome = 0;  // 1: silent abort, 2: another error, 3: no error
    const auto started = std::chrono::steady_clock::now();
    std::thread runner([&] {
        try {
            command->Execute();
            outcome = 3;
        } catch (const platform::EAbort&) {
            outcome = 1;
        } catch (...) {
            outcome = 2;
        }
    });
    Connection watcher = Open(*server);
    const std::string id = Utf16ToUtf8(platform::UIntToStr(c->GetThreadId()));
    for (int i = 0; i < 250; ++i) {
        if (QueryValue(*watcher, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                                     id + " AND INFO LIKE 'SELECT SLEEP%'") == "1")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    command->BreakExec();
    runner.join();
    EXPECT_EQ(outcome, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

}  // namespace
