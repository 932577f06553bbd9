// Texts the MySQL command builds without a server: statements limited to no rows, routine
// declarations and parameter lists read, and the calls of stored routines.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingMySqlApi.h"
#include "mysql/MyClasses.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

namespace {

using mysql_test::RecordingConnection;
using mysql_test::RecordingMySqlApi;
using platform::String;
using platform::Utf16ToUtf8;
using platform::Variant;

// This works on text alone, with no command or connection. An existing count is replaced by 0
// where it stands, and a statement without a LIMIT gets one at its end or in front of its locking
// clause.
TEST(MySQLCommandText, AddLimitZeroLimitsTheOuterSelectOnly) {
    struct Case {
        const char16_t* sql;
        const char16_t* described;
    };
    // Blanks count in the comparison. In "limit  25, 5" only the 5 changes and both blanks stay,
    // while an inserted LIMIT leaves two blanks in front of it before FOR UPDATE, and one behind
    // it before a semicolon.
    const Case cases[] = {
        {u"SELECT * FROM t LIMIT 10", u"SELECT * FROM t LIMIT 0"},
        // Of an offset and a count the count is limited.
        {u"select * from t limit  25, 5", u"select * from t limit  25, 0"},
        {u"SELECT * FROM t LIMIT 5 OFFSET 2", u"SELECT * FROM t LIMIT 0 OFFSET 2"},
        {u"SELECT * FROM t", u"SELECT * FROM t LIMIT 0"},
        {u"SELECT * FROM t FOR UPDATE", u"SELECT * FROM t  LIMIT 0 FOR UPDATE"},
        {u"SELECT * FROM t LOCK IN SHARE MODE", u"SELECT * FROM t  LIMIT 0 LOCK IN SHARE MODE"},
        {u"SELECT * FROM t; SELECT 2", u"SELECT * FROM t LIMIT 0 ; SELECT 2"},
        // A LIMIT in a derived table or in a string is not the statement's.
        {u"SELECT * FROM (SELECT a FROM t LIMIT 3) d",
         u"SELECT * FROM (SELECT a FROM t LIMIT 3) d LIMIT 0"},
        {u"SELECT 'LIMIT 5' FROM t", u"SELECT 'LIMIT 5' FROM t LIMIT 0"},
        {u"/* LIMIT 4 */ SELECT a FROM t LIMIT 4", u"/* LIMIT 4 */ SELECT a FROM t LIMIT 0"},
        // A count that is not a whole number is the server's to refuse: the text stays.
        {u"SELECT a FROM t LIMIT 45.5", u"SELECT a FROM t LIMIT 45.5"},
        {u"SELECT a FROM t LIMIT 5, 2.5", u"SELECT a FROM t LIMIT 5, 2.5"},
        // Only a SELECT is limited.
        {u"SET @a = (SELECT 1)", u"SET @a = (SELECT 1)"},
        {u"UPDATE t SET a = 1", u"UPDATE t SET a = 1"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Utf16ToUtf8(dal::AddLimitZero(k.sql)), Utf16ToUtf8(k.described))
            << Utf16ToUtf8(k.sql);
    // Under NO_BACKSLASH_ESCAPES the string ends at its quote, and the LIMIT is the statement's.
    EXPECT_EQ(Utf16ToUtf8(dal::AddLimitZero(u"SELECT 'C:\\' FROM t LIMIT 5", false)),
              "SELECT 'C:\\' FROM t LIMIT 0");
}

// The parameter list is what stands between the outer parentheses, without them, and the return
// type is cut before attributes such as CHARSET or DETERMINISTIC. Both keep the spelling of the
// source.
TEST(MySQLRoutineDeclaration, ParametersAndReturnsOfTheCreateText) {
    struct Case {
        const char16_t* create;
        const char16_t* params;
        const char16_t* returns;
    };
    // The list must not end at the first closing parenthesis: the one of VARCHAR(10) is nested and
    // the one in 'b)' is inside a string. RETURNS within a comment gives no type, and an empty
    // text gives two empty results, not an error.
    const Case cases[] = {
        {u"CREATE DEFINER=`root`@`%` PROCEDURE `p`(IN a INT, OUT b INT, INOUT c VARCHAR(10))\n"
         u"BEGIN SET b = a; END",
         u"IN a INT, OUT b INT, INOUT c VARCHAR(10)", u""},
        {u"CREATE FUNCTION `f`(x INT) RETURNS decimal(10,2)\n    DETERMINISTIC\nRETURN x * 1.5",
         u"x INT", u"decimal(10,2)"},
        {u"CREATE FUNCTION f() RETURNS varchar(10) CHARSET utf8mb4 RETURN 'a'", u"",
         u"varchar(10)"},
        {u"CREATE FUNCTION f(s SET('a', 'b)')) RETURNS INT RETURN 1", u"s SET('a', 'b)')", u"INT"},
        {u"CREATE PROCEDURE p() /* RETURNS (x) */ SELECT 1", u"", u""},
        {u"", u"", u""},
    };
    for (const Case& k : cases) {
        const dal::TMyParamBlockResult block = dal::ParseRoutineDeclaration(k.create);
        EXPECT_EQ(Utf16ToUtf8(block.Params), Utf16ToUtf8(k.params)) << Utf16ToUtf8(k.create);
        EXPECT_EQ(Utf16ToUtf8(block.Returns), Utf16ToUtf8(k.returns)) << Utf16ToUtf8(k.create);
    }
}

// Each test gets its own command without a connection, as reading a parameter list needs no
// server.
class MySQLRoutineParams : public testing::Test {
protected:
    void SetUp() override { command.reset(platform::Create<dal::TMySQLCommand>()); }
    // One parse has two results: the infos returned here, and the parameters that ParseParamList
    // puts into the fixture's command. The tests check both, because the type name stands in the
    // first and the data type in the second.
    dal::TParamInfos Parse(const String& text, bool isResult, bool useUnicode = false) {
        dal::TParamInfos infos;
        dal::ParseParamList(text, isResult, command.get(), infos, useUnicode);
        return infos;
    }
    std::unique_ptr<dal::TMySQLCommand> command;
};

TEST_F(MySQLRoutineParams, EachParameterGetsDirectionTypeAndSize) {
    // The size is the first number in the type's parentheses, so 10 for DECIMAL(10, 2), and -1
    // when there is none. The type name is upper-cased and loses its length, except that DECIMAL
    // keeps precision and scale, without the blank.
    struct Case {
        const char16_t* text;
        const char* name;
        dal::TParamDirection direction;
        const char* paramType;
        uint16_t dataType;
        int32_t size;
        bool isUnsigned;
    };
    // A missing direction means input. TINYINT(1) becomes a Boolean, and YEAR counts as unsigned
    // though the text does not say so. The backquotes of a name are taken off.
    const Case cases[] = {
        {u"a INT", "a", dal::pdInput, "INT", dal::dtInt32, -1, false},
        {u"IN a BIGINT UNSIGNED", "a", dal::pdInput, "BIGINT", dal::dtInt64, -1, true},
        {u"out b int(11)", "b", dal::pdOutput, "INT", dal::dtInt32, 11, false},
        {u"INOUT c VARCHAR(10) CHARSET utf8mb4", "c", dal::pdInputOutput, "VARCHAR", dal::dtAStr,
         10, false},
        {u"OUT p DECIMAL(10, 2)", "p", dal::pdOutput, "DECIMAL(10,2)", dal::dtFloat, 10, false},
        {u"t TINYINT(1)", "t", dal::pdInput, "TINYINT", dal::dtBool, 1, false},
        {u"y YEAR", "y", dal::pdInput, "YEAR", dal::dtUInt16, -1, true},
        {u"`my name` TEXT", "my name", dal::pdInput, "TEXT", dal::dtMemo, -1, false},
        {u"$x SET('a','b')", "$x", dal::pdInput, "SET", dal::dtAStr, -1, false},
        {u"g POINT", "g", dal::pdInput, "POINT", dal::dtBlob, -1, false},
        {u"v VARBINARY(8)", "v", dal::pdInput, "VARBINARY", dal::dtVarBytes, 8, false},
        {u"d DATETIME(6)", "d", dal::pdInput, "DATETIME", dal::dtDateTime, 6, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.text));
        // The command is shared by all rows, so it is emptied first; otherwise the count of one
        // and item 0 below could speak of an earlier row.
        command->GetParams().Clear();
        const dal::TParamInfos infos = Parse(k.text, false);
        // This has to be an ASSERT: after a failed EXPECT the lines below would still read element
        // 0 of a vector that may be empty.
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(Utf16ToUtf8(infos[0].Name), k.name);
        EXPECT_EQ(infos[0].Direction, k.direction);
        EXPECT_EQ(Utf16ToUtf8(infos[0].ParamType), k.paramType);
        EXPECT_EQ(infos[0].Size, k.size);
        EXPECT_EQ(infos[0].Unsigned, k.isUnsigned);
        ASSERT_EQ(command->GetParams().Count(), 1);
        const dal::TParamDesc* param = command->GetParams().GetItems(0);
        EXPECT_EQ(Utf16ToUtf8(param->GetName()), k.name);
        EXPECT_EQ(param->GetParamType(), k.direction);
        EXPECT_EQ(param->GetDataType(), k.dataType);
    }
}

TEST_F(MySQLRoutineParams, ListsResultsAndUnicodeText) {
    // With Unicode asked for, CHAR gives the wide string type and LONGTEXT the wide memo type,
    // where the table above has the narrow ones for VARCHAR and TEXT. The comment between two
    // parameters is skipped.
    const dal::TParamInfos infos =
        Parse(u"IN a INT, /* note */ OUT b CHAR(3), INOUT c LONGTEXT", false, true);
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(Utf16ToUtf8(infos[2].Name), "c");
    EXPECT_EQ(command->GetParams().GetItems(1)->GetDataType(), dal::dtWStr);
    EXPECT_EQ(command->GetParams().GetItems(1)->GetSize(), 3);
    EXPECT_EQ(command->GetParams().GetItems(2)->GetDataType(), dal::dtWideMemo);

    // As a result the text is a bare type without a name, so the entry is called "Result" and gets
    // the result direction. It is parsed into the command used above, which is why only the
    // returned infos are checked from here on.
    const dal::TParamInfos result = Parse(u"decimal(10,2)", true);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(result[0].Name), "Result");
    EXPECT_EQ(result[0].Direction, dal::pdResult);
    EXPECT_EQ(Utf16ToUtf8(result[0].ParamType), "DECIMAL(10,2)");
    EXPECT_TRUE(Parse(u"", false).empty());
}

TEST_F(MySQLRoutineParams, MalformedListsRaiseClearErrors) {
    struct Case {
        const char16_t* text;
        const char* message;
    };
    // The second kind of message names the token met, the whole text and the token before it. For
    // "IN" alone the text ends where a name is due, so the first and the last of these are empty.
    const Case cases[] = {
        {u"a JSONB", "Unknown column type \"JSONB\" in \"a JSONB\""},
        {u"IN a 5", "Unexpected \"5\" in \"IN a 5\" after \"a\""},
        {u"IN", "Unexpected \"\" in \"IN\" after \"\""},
    };
    for (const Case& k : cases) {
        try {
            Parse(k.text, false);
            // Without this a list that parses without an error would pass unnoticed. It does not
            // stop the loop, so the other rows are still tried.
            ADD_FAILURE() << "no error for " << Utf16ToUtf8(k.text);
        } catch (const platform::Exception& e) {
            EXPECT_EQ(Utf16ToUtf8(e.Message()), k.message);
        }
    }
}

// A MySQL user variable has no date or DECIMAL(10,2) column type of its own, so the CAST restores
// the declared type when the value is selected. Text and floating-point types are read without
// one. The alias keeps the variable's name on the column.
TEST(MySQLRoutineCall, OutParamExprReadsTheVariableBackInItsType) {
    struct Case {
        const char16_t* type;
        bool isUnsigned;
        const char* expr;
    };
    // The unsigned flag picks between SIGNED and UNSIGNED, whatever the integer's width: INT and
    // BIGINT both go through these two. All lengths of binary data go to BINARY as LONGBLOB does
    // here, while DECIMAL carries its precision and scale into the CAST.
    const Case cases[] = {
        {u"INT", false, "CAST(@p AS SIGNED) AS '@p'"},
        {u"BIGINT", true, "CAST(@p AS UNSIGNED) AS '@p'"},
        {u"YEAR", true, "CAST(@p AS UNSIGNED) AS '@p'"},
        {u"DATE", false, "CAST(@p AS DATE) AS '@p'"},
        {u"TIME", false, "CAST(@p AS TIME) AS '@p'"},
        {u"DATETIME", false, "CAST(@p AS DATETIME) AS '@p'"},
        {u"LONGBLOB", false, "CAST(@p AS BINARY) AS '@p'"},
        {u"DECIMAL(10,2)", false, "CAST(@p AS DECIMAL(10,2)) AS '@p'"},
        {u"VARCHAR", false, "@p AS '@p'"},
        {u"DOUBLE", false, "@p AS '@p'"},
    };
    for (const Case& k : cases) {
        dal::TParamInfo info;
        info.ParamType = k.type;
        info.Unsigned = k.isUnsigned;
        EXPECT_EQ(Utf16ToUtf8(dal::OutParamExpr(u"@p", u"@p", info)), k.expr);
    }
}

// The calls built from parsed parameter lists: "?" for input values in the SQL, names in the
// user SQL, OUT and INOUT values through user variables.
TEST(MySQLRoutineCall, CallTextsOfProceduresAndFunctions) {
    // Here sql holds what GetSQL returns, with "?" for the values, and userSQL the same call with
    // the parameter names, so the two may differ at the placeholders only.
    struct Case {
        const char16_t* name;
        bool isFunction;
        const char16_t* returns;
        const char16_t* params;
        const char* sql;
        const char* userSQL;
    };
    // In the first row a is input and goes straight into the CALL, b is output and appears as @b,
    // and c is both: SET loads @c before the CALL and the SELECT reads it afterwards. That order
    // matters, as the procedure works on the variables. Without OUT or INOUT parameters the CALL
    // stands alone.
    const Case cases[] = {
        {u"p", false, u"", u"IN a INT, OUT b INT, INOUT c VARCHAR(10)",
         "SET @c = ?; CALL p(?, @b, @c); SELECT CAST(@b AS SIGNED) AS '@b', @c AS '@c'",
         "SET @c = :c; CALL p(:a, @b, @c); SELECT CAST(@b AS SIGNED) AS '@b', @c AS '@c'"},
        {u"f", true, u"DECIMAL(10,2)", u"x INT", "SELECT f(?)", "SELECT f(:x)"},
        {u"p", false, u"", u"", "CALL p()", "CALL p()"},
        {u"p", false, u"", u"INOUT a INT, INOUT b DATE",
         "SET @a = ?, @b = ?; CALL p(@a, @b); SELECT CAST(@a AS SIGNED) AS '@a', CAST(@b AS "
         "DATE) AS '@b'",
         "SET @a = :a, @b = :b; CALL p(@a, @b); SELECT CAST(@a AS SIGNED) AS '@a', CAST(@b AS "
         "DATE) AS '@b'"},
        {u"`it's`", false, u"", u"OUT p DECIMAL(5,1)",
         "CALL `it's`(@p); SELECT CAST(@p AS DECIMAL(5,1)) AS '@p'",
         "CALL `it's`(@p); SELECT CAST(@p AS DECIMAL(5,1)) AS '@p'"},
    };
    for (const Case& k : cases) {
        std::unique_ptr<dal::TMySQLCommand> command(platform::Create<dal::TMySQLCommand>());
        dal::TParamInfos infos;
        // The result goes into the list ahead of the arguments, and the call must not count it as
        // one: f has a result and x, yet its text is f(?). No command is passed, since only the
        // infos are wanted; the call is built from them.
        if (k.isFunction) dal::ParseParamList(k.returns, true, nullptr, infos, false);
        dal::ParseParamList(k.params, false, nullptr, infos, false);
        command->CreateProcCallByParams(k.name, k.isFunction, infos);
        EXPECT_EQ(Utf16ToUtf8(command->GetSQL()), k.sql);
        EXPECT_EQ(Utf16ToUtf8(command->GetUserSQL()), k.userSQL);
    }
}

// ---------------------------------------------------------------------------------------
// Texts sent for parameters and batches

class MySQLCommandSent : public testing::Test {
protected:
    // The connection is opened here, so whatever connecting writes to the log lies before the
    // position from which a test starts reading.
    void SetUp() override {
        connection = RecordingConnection(api);
        connection->Connect(u"");
    }
    // The scan setting is made before the text is set, so the text is already taken under it. With
    // scanParams false the test adds the parameters itself, in the order of the placeholders.
    // Callers keep the command in a local variable, so it is destroyed before the fixture's
    // connection.
    std::unique_ptr<dal::TMySQLCommand> NewCommand(const char16_t* sql, bool scanParams = true) {
        std::unique_ptr<dal::TMySQLCommand> command(platform::Create<dal::TMySQLCommand>());
        command->SetConnection(connection.get());
        connection->InitCommandProp(command.get());
        command->SetProp(dal::prDisableParamScan, !scanParams);
        command->SetSQL(sql);
        return command;
    }
    // The value may be a single one or an array; the batch tests pass arrays, with one element for
    // each row.
    static void Set(dal::TParamDesc* param, uint16_t dataType, const Variant& value) {
        param->SetDataType(dataType);
        param->SetValue(value);
    }
    // The texts sent from the log line `from` on.
    std::vector<std::string> Queries(size_t from) const {
        // The log also holds lines of other kinds. Those of sent texts start with "query ", six
        // characters that are cut off, so what remains can be compared with the text itself.
        std::vector<std::string> queries;
        for (const std::string& line : api.Since(from))
            if (line.starts_with("query ")) queries.push_back(line.substr(6));
        return queries;
    }

    // Members are destroyed in reverse order, so the connection goes first, while the recording
    // API it works through still exists. Swapping the two declarations would break that.
    RecordingMySqlApi api;
    std::unique_ptr<dal::TMySQLConnection> connection;
};

// Without parsed references a "?" is a placeholder only where the lexer finds one: not in a
// string, a quoted name or a comment.
TEST_F(MySQLCommandSent, PlaceholdersAreCutByTheLexer) {
    // Six question marks stand in this text besides the trailing one, but only the first and the
    // one after the block comment are placeholders; they take 5 and the escaped string.
    auto command = NewCommand(u"SELECT ?, '?', `a?`, \"?\" /* ? */, ? -- ?\n", false);
    Set(command->AddParam(), dal::dtInt32, Variant(5));
    Set(command->AddParam(), dal::dtAStr, Variant(String(u"x'y")));
    const size_t before = api.log.size();
    command->Execute();
    // The second run has to send the same text, whatever the first one left behind in the command.
    command->Execute();
    const std::string sent = "SELECT 5, '?', `a?`, \"?\" /* ? */, 'x\\'y' -- ?\n";
    EXPECT_EQ(Queries(before), (std::vector<std::string>{sent, sent}));
}

// A command given texts one after another cuts each at its own placeholders, also when a
// text comes again after another one (the cut of a text is kept while the text stays).
TEST_F(MySQLCommandSent, EachTextIsCutAtItsOwnPlaceholders) {
    struct Case {
        const char16_t* sql;
        const char* sent;
    };
    // The second row repeats the first, so a kept cut can serve it. In the first text the first
    // "?" is at offset 17; in the third that offset is a blank, just before the string '?', so
    // cutting there by the old positions would spoil the statement.
    const Case cases[] = {
        {u"UPDATE t SET a = ? WHERE id = ?", "UPDATE t SET a = 5 WHERE id = 'k'"},
        {u"UPDATE t SET a = ? WHERE id = ?", "UPDATE t SET a = 5 WHERE id = 'k'"},
        {u"UPDATE t SET bb = '?', a = ? WHERE id = ?",
         "UPDATE t SET bb = '?', a = 5 WHERE id = 'k'"},
        {u"UPDATE t SET a = ? WHERE id = ?", "UPDATE t SET a = 5 WHERE id = 'k'"},
        {u"DELETE FROM t WHERE a = ? AND id = ?", "DELETE FROM t WHERE a = 5 AND id = 'k'"},
    };
    // The two parameters are added once and outlive every change of text below, because the scan
    // that would derive them from the text is off.
    auto command = NewCommand(cases[0].sql, false);
    Set(command->AddParam(), dal::dtInt32, Variant(5));
    Set(command->AddParam(), dal::dtAStr, Variant(String(u"k")));
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.sql));
        command->SetSQL(k.sql);
        const size_t before = api.log.size();
        command->Execute();
        EXPECT_EQ(Queries(before), std::vector<std::string>{k.sent});
    }
}

// Over a UTF-8 session a text run again is sent from what was kept of it; any other text, of
// the same length too, and one with letters beyond ASCII is read anew.
TEST_F(MySQLCommandSent, EachTextWithNamedParametersIsSentAsItIsNow) {
    // The fixture's connection is already open without Unicode, so it is replaced by one that gets
    // the property before it connects.
    connection = RecordingConnection(api);
    connection->SetProp(dal::prUseUnicode, true);
    connection->Connect(u"");
    struct Case {
        const char16_t* sql;
        const char* sent;
    };
    // The third text has the length of the second and differs in one letter, so comparing lengths
    // would not tell them apart. In the next two the letter takes two bytes in UTF-8, which moves
    // ":id" from offset 27 in the UTF-16 text to byte 28 in the one sent.
    const Case cases[] = {
        {u"SELECT a FROM t WHERE id = :id", "SELECT a FROM t WHERE id = 7"},
        {u"SELECT a FROM t WHERE id = :id", "SELECT a FROM t WHERE id = 7"},
        {u"SELECT b FROM t WHERE id = :id", "SELECT b FROM t WHERE id = 7"},
        {u"SELECT \u00e6 FROM t WHERE id = :id", "SELECT \xC3\xA6 FROM t WHERE id = 7"},
        {u"SELECT \u00f8 FROM t WHERE id = :id", "SELECT \xC3\xB8 FROM t WHERE id = 7"},
        {u"SELECT b FROM t WHERE id = :id OR 1 = 0", "SELECT b FROM t WHERE id = 7 OR 1 = 0"},
        {u"SELECT a FROM t WHERE id = :id", "SELECT a FROM t WHERE id = 7"},
    };
    auto command = NewCommand(cases[0].sql);
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.sql));
        command->SetSQL(k.sql);
        // The value is set after the text, since the parameter looked up by name comes from
        // scanning that text.
        Set(command->GetParams().ParamByName(u"id"), dal::dtInt32, Variant(7));
        const size_t before = api.log.size();
        command->Execute();
        EXPECT_EQ(Queries(before), std::vector<std::string>{k.sent});
    }
}

// Rows of a batch become one statement with a value tuple per row for an INSERT with
// parameters, and a statement per row otherwise.
TEST_F(MySQLCommandSent, BatchTextOfEachStatementKind) {
    // The offset is the index of the first array element used, counted from 0, and iters is the
    // number of rows from there on.
    struct Case {
        const char16_t* sql;
        int iters;
        int offset;
        const char16_t* batch;
    };
    // The first case takes 2 rows from offset 1, so elements 1 and 2: 2 with 'y' and 3 with 'z'.
    // The ')' in the string does not end the tuple. ON DUPLICATE KEY follows the last tuple once,
    // and the DELETE's own semicolon is not doubled.
    const Case cases[] = {
        {u"INSERT INTO t (a, b) VALUES (:a, CONCAT(:b, ')'))", 2, 1,
         u"INSERT INTO t (a, b) VALUES (2, CONCAT('y', ')')),(3, CONCAT('z', ')'))"},
        {u" INSERT INTO t VALUES (:a, :b) ON DUPLICATE KEY UPDATE b = 'q' ", 3, 0,
         u"INSERT INTO t VALUES (1, 'x'),(2, 'y'),(3, 'z') ON DUPLICATE KEY UPDATE b = 'q'"},
        {u"UPDATE t SET b = :b WHERE a = :a", 2, 0,
         u"UPDATE t SET b = 'x' WHERE a = 1;UPDATE t SET b = 'y' WHERE a = 2;"},
        {u"DELETE FROM t WHERE a = :a AND b = :b;", 1, 2,
         u"DELETE FROM t WHERE a = 3 AND b = 'z';"},
    };
    // Three elements each, so offset plus iters may be 3 at most in the cases above.
    const Variant a = platform::VarArrayOf({Variant(1), Variant(2), Variant(3)});
    const Variant b =
        platform::VarArrayOf({Variant(String(u"x")), Variant(String(u"y")), Variant(String(u"z"))});
    for (const Case& k : cases) {
        SCOPED_TRACE(Utf16ToUtf8(k.sql));
        auto command = NewCommand(k.sql);
        Set(command->GetParams().ParamByName(u"a"), dal::dtInt32, a);
        Set(command->GetParams().ParamByName(u"b"), dal::dtAStr, b);
        EXPECT_EQ(Utf16ToUtf8(command->GetBatchSQL(k.iters, k.offset)), Utf16ToUtf8(k.batch));
        const size_t before = api.log.size();
        command->ExecuteBatch(k.iters, k.offset);
        // The whole batch is one query, and it equals what GetBatchSQL gave just before, which
        // also shows that asking for the text does not change the later run.
        EXPECT_EQ(Queries(before), std::vector<std::string>{Utf16ToUtf8(k.batch)});
        // The count is that of the rows handled, without the offset: 1 for the DELETE, although it
        // uses the third element.
        EXPECT_EQ(command->GetParamsProcessed(), k.iters);
    }
}

// Before 4.1 a text holds one statement: an UPDATE batch goes row by row, its counts summed.
TEST(MySQLCommandSentToOldServer, BatchUpdateGoesRowByRow) {
    RecordingMySqlApi api;
    // The version is in place before the connection opens, as the way the batch is sent depends on
    // it.
    api.serverVersion = "4.0.27";
    api.affectedRows = 1;
    auto connection = RecordingConnection(api);
    connection->Connect(u"");
    std::unique_ptr<dal::TMySQLCommand> command(platform::Create<dal::TMySQLCommand>());
    command->SetConnection(connection.get());
    command->SetSQL(u"UPDATE t SET b = 0 WHERE a = :a");
    const Variant a = platform::VarArrayOf({Variant(1), Variant(2), Variant(3)});
    command->GetParams().GetItems(0)->SetDataType(dal::dtInt32);
    command->GetParams().GetItems(0)->SetValue(a);
    const size_t before = api.log.size();
    // Two rows from offset 1 are the elements 2 and 3; the 1 is never sent.
    command->ExecuteBatch(2, 1);
    std::vector<std::string> queries;
    for (const std::string& line : api.Since(before))
        if (line.starts_with("query ")) queries.push_back(line.substr(6));
    EXPECT_EQ(queries, (std::vector<std::string>{"UPDATE t SET b = 0 WHERE a = 2;",
                                                 "UPDATE t SET b = 0 WHERE a = 3;"}));
    // Each statement reports one affected row, so the sum is 1 + 1 = 2, where the last statement's
    // count alone would be 1.
    Variant rows;
    command->GetProp(dal::prRowsAffected, rows);
    EXPECT_EQ(rows.AsInteger(), 2);
}

// The look-up of a routine: from mysql.proc on the 5.0 servers before 5.0.4, else from
// INFORMATION_SCHEMA; the names enter as escaped literals, retried with the database in
// lower case. A routine not found is called as a procedure without parameters.
TEST(MySQLRoutineLookup, QueriesOfEachServerWithEscapedNames) {
    struct Case {
        const char* serverVersion;
        std::vector<std::string> queries;
    };
    // The name is given as `it's` in backquotes. They are taken off for the literal, in which the
    // quote is escaped, but stay in the CALL. The second query of each server differs only in the
    // database condition, where both sides are in lower case.
    const Case cases[] = {
        {"5.0.2",
         {"SELECT type, returns, param_list FROM mysql.proc WHERE (name = 'it\\'s') AND (db = "
          "'Club')",
          "SELECT type, returns, param_list FROM mysql.proc WHERE (name = 'it\\'s') AND "
          "(LOWER(db) = 'club')"}},
        {"10.11.19-MariaDB",
         {"SELECT ROUTINE_TYPE FROM INFORMATION_SCHEMA.ROUTINES WHERE (ROUTINE_NAME = 'it\\'s') "
          "AND (ROUTINE_SCHEMA = 'Club')",
          "SELECT ROUTINE_TYPE FROM INFORMATION_SCHEMA.ROUTINES WHERE (ROUTINE_NAME = 'it\\'s') "
          "AND (LOWER(ROUTINE_SCHEMA) = 'club')"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.serverVersion);
        RecordingMySqlApi api;
        api.serverVersion = k.serverVersion;
        auto connection = RecordingConnection(api);
        connection->SetProp(dal::prDatabase, u"Club");
        connection->Connect(u"");
        std::unique_ptr<dal::TMySQLCommand> command(platform::Create<dal::TMySQLCommand>());
        command->SetConnection(connection.get());
        // Taken after connecting, so that only the look-up's own queries are compared.
        const size_t before = api.log.size();
        EXPECT_EQ(Utf16ToUtf8(command->CreateProcCall(u"`it's`", true, false)), "CALL `it's`()");
        std::vector<std::string> queries;
        for (const std::string& line : api.Since(before))
            if (line.starts_with("query ")) queries.push_back(line.substr(6));
        EXPECT_EQ(queries, k.queries);
        EXPECT_EQ(command->GetParams().Count(), 0);
    }
}

// A routine is looked up over the connection's link: without one, the connection's own error.
TEST(MySQLRoutineCall, LookUpWithoutALinkIsTheServerGoneError) {
    std::unique_ptr<dal::TMySQLConnection> connection(platform::Create<dal::TMySQLConnection>());
    // The command is made through the connection's command class and used by its base type. It is
    // declared after the connection and so destroyed before it.
    std::unique_ptr<dal::TCRCommand> command(connection->GetCommandClass()->Create());
    command->SetConnection(connection.get());
    try {
        command->CreateProcCall(u"p", true, false);
        ADD_FAILURE() << "no error";
    } catch (const dal::EMyError& e) {
        // 2006 is the MySQL client's "server has gone away" code. An exception of another type is
        // not caught here and fails the test.
        EXPECT_EQ(e.GetErrorCode(), 2006);
    }
}

}  // namespace
