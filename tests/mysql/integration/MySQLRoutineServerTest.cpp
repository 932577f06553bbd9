// Calls of stored routines against the test server: the routine looked up, its call built,
// input values sent and OUT values read back from the call's last SELECT.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DriverConnection.h"
#include "mysql/MyClasses.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace {

using namespace driver_test;
using dal::TMySQLCommand;
using platform::String;
using platform::Utf16ToUtf8;
using platform::Variant;

using Command = std::unique_ptr<TMySQLCommand>;

class MySQLRoutineServer : public testing::TestWithParam<BackEnd> {
protected:
    Connection Open(const testsupport::TestServer& server) {
        Connection c = NewConnection(server, GetParam());
        c->Connect(u"");
        return c;
    }

    // A command calling the routine, its parameters described by the server.
    static Command Call(dal::TMySQLConnection& c, const String& name, String& userSQL) {
        Command command(platform::Create<TMySQLCommand>());
        command->SetConnection(&c);
        c.InitCommandProp(command.get());
        command->SetProp(dal::prIsStoredProc, true);
        command->SetRequestResultset(true);
        userSQL = command->CreateProcCall(name, true, false);
        return command;
    }

    // Runs the call and answers the rows of its first result with columns.
    static std::vector<Row> Run(dal::TMySQLConnection& c, TMySQLCommand& command) {
        command.Execute();
        std::vector<Row> rows;
        if (command.GetSQLResult()) rows = ReadRows(*c.GetMySQLAPI(), command.GetSQLResult());
        command.Close();
        // As the record set does when it closes.
        command.SetCursorState(dal::csInactive);
        return rows;
    }
};

INSTANTIATE_TEST_SUITE_P(BackEnds, MySQLRoutineServer, driver_test::SuiteBackEnds(), BackEndName);

// IN, OUT and INOUT parameters: the call as the user sees it, and the values the procedure
// gave its OUT and INOUT parameters.
TEST_P(MySQLRoutineServer, ProcedureWithInOutAndInOutParameters) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->ExecCommand(u"DROP PROCEDURE IF EXISTS rt_p");
    c->ExecCommand(
        u"CREATE PROCEDURE rt_p(IN a INT, OUT b INT, INOUT c VARCHAR(10)) "
        u"BEGIN SET b = a * 2; SET c = CONCAT(c, '!'); END");
    String userSQL;
    Command command = Call(*c, u"rt_p", userSQL);
    EXPECT_EQ(Utf16ToUtf8(userSQL),
              "SET @c = :c; CALL rt_p(:a, @b, @c); SELECT CAST(@b AS SIGNED) AS '@b', @c AS '@c'");
    dal::TParamDescs& params = command->GetParams();
    ASSERT_EQ(params.Count(), 3);
    struct Expected {
        const char* name;
        dal::TParamDirection direction;
        uint16_t dataType;
    };
    const Expected expected[] = {{"a", dal::pdInput, dal::dtInt32},
                                 {"b", dal::pdOutput, dal::dtInt32},
                                 {"c", dal::pdInputOutput, dal::dtAStr}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Utf16ToUtf8(params.GetItems(i)->GetName()), expected[i].name);
        EXPECT_EQ(params.GetItems(i)->GetParamType(), expected[i].direction);
        EXPECT_EQ(params.GetItems(i)->GetDataType(), expected[i].dataType);
    }
    params.ParamByName(u"a")->SetValue(Variant(21));
    params.ParamByName(u"c")->SetValue(Variant(String(u"it's")));
    EXPECT_EQ(Run(*c, *command), (std::vector<Row>{{"42", "it's!"}}));
    // Run again with new values.
    params.ParamByName(u"a")->SetValue(Variant(-4));
    params.ParamByName(u"c")->SetValue(Variant(String(u"x")));
    EXPECT_EQ(Run(*c, *command), (std::vector<Row>{{"-8", "x!"}}));
    EXPECT_EQ(QueryValue(*c, "SELECT 1"), "1");
    c->ExecCommand(u"DROP PROCEDURE rt_p");
}

// A function's RETURNS type becomes its first parameter, "Result"; its call is a SELECT.
TEST_P(MySQLRoutineServer, FunctionReturningDecimal) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->ExecCommand(u"DROP FUNCTION IF EXISTS rt_f");
    c->ExecCommand(
        u"CREATE FUNCTION rt_f(x INT) RETURNS DECIMAL(10,2) DETERMINISTIC RETURN x * 1.5");
    const dal::TMyProcInfo proc = dal::GetProcInfo(*c, u"rt_f");
    EXPECT_TRUE(proc.IsFunction);
    EXPECT_EQ(Utf16ToUtf8(proc.Params), "x INT");
    dal::TParamInfos infos;
    dal::ParseParamList(proc.Returns, true, nullptr, infos, false);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(infos[0].ParamType), "DECIMAL(10,2)");

    String userSQL;
    Command command = Call(*c, u"rt_f", userSQL);
    EXPECT_EQ(Utf16ToUtf8(userSQL), "SELECT rt_f(:x)");
    dal::TParamDescs& params = command->GetParams();
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(Utf16ToUtf8(params.GetItems(0)->GetName()), "Result");
    EXPECT_EQ(params.GetItems(0)->GetParamType(), dal::pdResult);
    EXPECT_EQ(params.GetItems(0)->GetDataType(), dal::dtFloat);
    params.ParamByName(u"x")->SetValue(Variant(3));
    EXPECT_EQ(Run(*c, *command), (std::vector<Row>{{"4.50"}}));
    c->ExecCommand(u"DROP FUNCTION rt_f");
}

// A name with a quote enters the look-up as an escaped literal and the SHOW CREATE and the
// call in backquotes.
TEST_P(MySQLRoutineServer, NameWithAQuoteIsLookedUpAndCalled) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->ExecCommand(u"DROP PROCEDURE IF EXISTS `rt_it's`");
    c->ExecCommand(u"CREATE PROCEDURE `rt_it's`(IN a INT, OUT b INT) SET b = a + 1");
    String userSQL;
    Command command = Call(*c, u"`rt_it's`", userSQL);
    EXPECT_EQ(Utf16ToUtf8(userSQL), "CALL `rt_it's`(:a, @b); SELECT CAST(@b AS SIGNED) AS '@b'");
    ASSERT_EQ(command->GetParams().Count(), 2);
    command->GetParams().ParamByName(u"a")->SetValue(Variant(9));
    EXPECT_EQ(Run(*c, *command), (std::vector<Row>{{"10"}}));
    c->ExecCommand(u"DROP PROCEDURE `rt_it's`");
}

// An account that may execute a routine but not read its definition gets an error that
// names the routine, not a call without parameters.
TEST_P(MySQLRoutineServer, ExecuteOnlyAccountGetsAClearError) {
    REQUIRE_TEST_SERVER(server);
    SKIP_ON_EMBEDDED(GetParam(), "it checks no accounts, passwords or privileges");
    Connection admin = Open(*server);
    admin->ExecCommand(u"DROP PROCEDURE IF EXISTS rt_exec");
    admin->ExecCommand(u"CREATE PROCEDURE rt_exec(IN a INT) SELECT a");
    admin->ExecCommand(u"DROP USER IF EXISTS 'qv_rt_exec'@'127.0.0.1'");
    admin->ExecCommand(u"CREATE USER 'qv_rt_exec'@'127.0.0.1' IDENTIFIED BY 'rt-exec'");
    admin->ExecCommand(u"GRANT EXECUTE ON PROCEDURE " + platform::Utf8ToUtf16(server->database) +
                       u".rt_exec TO 'qv_rt_exec'@'127.0.0.1'");
    Connection c = NewConnection(*server, GetParam());
    c->SetProp(dal::prUsername, u"qv_rt_exec");
    c->SetProp(dal::prPassword, u"rt-exec");
    c->Connect(u"");
    String userSQL;
    try {
        Call(*c, u"rt_exec", userSQL);
        ADD_FAILURE() << "no error; the call became " << Utf16ToUtf8(userSQL);
    } catch (const platform::EDatabaseError& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()),
                  "The definition of routine rt_exec cannot be read: the account may execute it "
                  "but not see its parameters");
    }
    EXPECT_EQ(QueryValue(*c, "SELECT 1"), "1");
    admin->ExecCommand(u"DROP USER 'qv_rt_exec'@'127.0.0.1'");
    admin->ExecCommand(u"DROP PROCEDURE rt_exec");
}

// The value of a parameter after a call, as text: NULL, a date-time as the server writes
// it, anything else as its string.
std::string Render(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) return "NULL";
    if (value.Type() == platform::varDate) {
        int y, mo, d, h, mi, sec, ms;
        platform::DecodeDateTime(value.AsDateTime(), y, mo, d, h, mi, sec, ms);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, sec);
        return text;
    }
    return Utf16ToUtf8(value.AsString());
}

// A plain command, as a component runs one: no record set reads its results. A read that
// waits for a packet the server never sends fails after a few seconds instead of hanging.
Command PlainCall(dal::TMySQLConnection& c, const String& name) {
    Command command(platform::Create<TMySQLCommand>());
    command->SetConnection(&c);
    c.InitCommandProp(command.get());
    command->SetProp(dal::prIsStoredProc, true);
    constexpr int32_t ReadTimeoutSeconds = 5;
    command->SetProp(dal::prCommandTimeout, ReadTimeoutSeconds);
    command->CreateProcCall(name, true, false);
    return command;
}

struct PlainCallCase {
    const char* name;
    const char16_t* create;
    std::vector<std::pair<const char16_t*, Variant>> inputs;
    std::vector<std::pair<const char16_t*, std::string>> expected;  // parameter, value
    int32_t rowsAffected;
};

// A plain call's OUT and INOUT values and a function's result land in the parameters, the
// routine's own result sets are passed over, and the link is ready for the next statement.
TEST_P(MySQLRoutineServer, PlainCallReadsOutValuesAndLeavesTheLinkReady) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->ExecCommand(u"CREATE TEMPORARY TABLE rt_plain_log (v INT)");
    const PlainCallCase cases[] = {
        {"rt_plain_p",
         u"CREATE OR REPLACE PROCEDURE rt_plain_p(IN a INT, OUT b INT, INOUT c VARCHAR(10), "
         u"OUT d DECIMAL(10,2), OUT e DATETIME, OUT f BIGINT UNSIGNED, OUT g VARCHAR(5)) "
         u"BEGIN SET b = a * 2; SET c = CONCAT(c, '!'); SET d = a / 8; "
         u"SET e = '2024-02-29 13:14:15'; SET f = 18446744073709551615; SET g = NULL; END",
         {{u"a", Variant(21)}, {u"c", Variant(String(u"it's"))}},
         {{u"b", "42"},
          {u"c", "it's!"},
          {u"d", "2.63"},
          {u"e", "2024-02-29 13:14:15"},
          {u"f", "18446744073709551615"},
          {u"g", "NULL"}},
         0},
        // Its own result sets come before the OUT values; its row count is the call's.
        {"rt_plain_rows",
         u"CREATE OR REPLACE PROCEDURE rt_plain_rows(IN a INT, OUT n INT) "
         u"BEGIN SELECT 1; SELECT 2, 3; SET n = a + 1; "
         u"INSERT INTO rt_plain_log VALUES (a), (a); END",
         {{u"a", Variant(5)}},
         {{u"n", "6"}},
         2},
        {"rt_plain_f",
         u"CREATE OR REPLACE FUNCTION rt_plain_f(x INT) RETURNS VARCHAR(20) DETERMINISTIC "
         u"RETURN CONCAT('f', x)",
         {{u"x", Variant(7)}},
         {{u"Result", "f7"}},
         0},
    };
    for (const PlainCallCase& k : cases) {
        SCOPED_TRACE(k.name);
        c->ExecCommand(k.create);
        Command command = PlainCall(*c, platform::Utf8ToUtf16(k.name));
        for (const auto& [name, value] : k.inputs)
            command->GetParams().ParamByName(name)->SetValue(value);
        command->Execute();
        for (const auto& [name, value] : k.expected) {
            dal::TParamDesc* param = command->GetParams().ParamByName(name);
            ASSERT_NE(param, nullptr) << Utf16ToUtf8(name);
            EXPECT_EQ(Render(param->GetNull() ? Variant::Null() : param->GetValue()), value)
                << Utf16ToUtf8(name);
        }
        Variant canRead;
        command->GetProp(dal::prCanReadParams, canRead);
        EXPECT_TRUE(canRead.AsBoolean());
        Variant rows;
        command->GetProp(dal::prRowsAffected, rows);
        EXPECT_EQ(rows.AsInteger(), k.rowsAffected);
        EXPECT_EQ(QueryValue(*c, "SELECT 'ready'"), "ready");
    }
}

// A call that fails after a result of its own raises the server's error, reads no values
// and leaves the link ready, by either protocol where it can run.
TEST_P(MySQLRoutineServer, FailingCallRaisesAndLeavesTheLinkReady) {
    REQUIRE_TEST_SERVER(server);
    SKIP_ON_EMBEDDED(GetParam(),
                     "its library cannot run a procedure call as a prepared statement (it frees "
                     "the call's results twice or binds none)");
    Connection c = Open(*server);
    c->ExecCommand(
        u"CREATE OR REPLACE PROCEDURE rt_fail(IN a INT, OUT b INT) BEGIN SELECT a; SET b = 1; "
        u"SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'rt_fail says no'; END");
    c->ExecCommand(
        u"CREATE OR REPLACE FUNCTION rt_fail_f(x INT) RETURNS INT DETERMINISTIC "
        u"BEGIN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'rt_fail_f says no'; RETURN x; END");
    struct Case {
        const char16_t* routine;
        bool prepared;
        const char* message;
        const char16_t* in;
        const char16_t* out;
    };
    const Case cases[] = {
        {u"rt_fail", false, "rt_fail says no", u"a", u"b"},
        {u"rt_fail_f", false, "rt_fail_f says no", u"x", u"Result"},
        {u"rt_fail_f", true, "rt_fail_f says no", u"x", u"Result"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.routine) + (k.prepared ? " prepared" : " text"));
        Command command = PlainCall(*c, k.routine);
        command->GetParams().ParamByName(k.in)->SetValue(Variant(3));
        if (k.prepared) command->Prepare();
        try {
            command->Execute();
            ADD_FAILURE() << "no error";
        } catch (const dal::EMyError& e) {
            EXPECT_NE(Utf16ToUtf8(e.Message()).find(k.message), std::string::npos)
                << Utf16ToUtf8(e.Message());
        }
        EXPECT_TRUE(command->GetParams().ParamByName(k.out)->GetNull());
        if (k.prepared) command->Unprepare();
        EXPECT_EQ(QueryValue(*c, "SELECT 'ready'"), "ready");
    }
    c->ExecCommand(u"DROP PROCEDURE rt_fail");
    c->ExecCommand(u"DROP FUNCTION rt_fail_f");
}

// A function's value reaches its Result parameter through the text protocol and through a
// prepared statement's binary row alike, typed by its RETURNS clause.
TEST_P(MySQLRoutineServer, FunctionResultOfEveryReturnTypeAsTextAndPrepared) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    struct Case {
        const char16_t* returns;
        const char16_t* body;  // of x INT
        std::string expected;
    };
    const Case cases[] = {
        {u"INT", u"x * -3", "-21"},
        {u"BIGINT UNSIGNED", u"x + 9223372036854775800", "9223372036854775807"},
        {u"SMALLINT", u"x", "7"},
        {u"DECIMAL(12,3)", u"x / 8", "0.875"},
        {u"DOUBLE", u"x / 4", "1.75"},
        {u"DATE", u"'2024-02-29' + INTERVAL x DAY", "2024-03-07 00:00:00"},
        {u"DATETIME", u"'1999-12-31 23:59:50' + INTERVAL x SECOND", "1999-12-31 23:59:57"},
        {u"VARCHAR(20)", u"CONCAT('it''s ', x)", "it's 7"},
        {u"INT", u"NULL", "NULL"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.returns));
        c->ExecCommand(String(u"CREATE OR REPLACE FUNCTION rt_ret(x INT) RETURNS ") + k.returns +
                       u" DETERMINISTIC RETURN " + k.body);
        for (bool prepared : {false, true}) {
            // The embedded library binds no results to a prepared call.
            if (prepared && GetParam() == BackEnd::Embedded) continue;
            Command command = PlainCall(*c, u"rt_ret");
            command->GetParams().ParamByName(u"x")->SetValue(Variant(7));
            if (prepared) command->Prepare();
            command->Execute();
            dal::TParamDesc* result = command->GetParams().ParamByName(u"Result");
            EXPECT_EQ(Render(result->GetNull() ? Variant::Null() : result->GetValue()), k.expected)
                << (prepared ? "prepared" : "text");
            if (prepared) command->Unprepare();
            EXPECT_EQ(QueryValue(*c, "SELECT 'ready'"), "ready");
        }
    }
    c->ExecCommand(u"DROP FUNCTION rt_ret");
}

// Without OUT values the results of a procedure with result sets of its own are only
// consumed: after the first one comes either the call's closing OK packet or the next
// result's header, and neither may be lost or waited for in vain.
TEST_P(MySQLRoutineServer, PlainCallOfAProcedureWithResultSetsConsumesThemAll) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    const char16_t* bodies[] = {
        u"SELECT a",
        u"BEGIN SELECT a; SELECT a + 1, 'two'; END",
        u"BEGIN SELECT a; SELECT a + 1, 'two'; SELECT 3 FROM DUAL WHERE a < 0; END",
    };
    for (const char16_t* body : bodies) {
        SCOPED_TRACE(Utf16ToUtf8(body));
        c->ExecCommand(String(u"CREATE OR REPLACE PROCEDURE rt_plain_sets(IN a INT) ") + body);
        for (int round = 0; round < 2; ++round) {
            Command command = PlainCall(*c, u"rt_plain_sets");
            command->GetParams().ParamByName(u"a")->SetValue(Variant(round));
            command->Execute();
            EXPECT_EQ(QueryValue(*c, "SELECT 'ready'"), "ready");
        }
    }
    c->ExecCommand(u"DROP PROCEDURE rt_plain_sets");
}

}  // namespace
