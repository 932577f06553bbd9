// Texts the MySQL command builds without a server: statements limited to no rows, routine
// declarations and parameter lists read, and the calls of stored routines.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mysql/MyClasses.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

namespace {

using platform::String;
using platform::Utf16ToUtf8;

TEST(MySQLCommandText, AddLimitZeroLimitsTheOuterSelectOnly) {
    struct Case {
        const char16_t* sql;
        const char16_t* described;
    };
    const Case cases[] = {
        {u"SELECT * FROM t LIMIT 10", u"SELECT * FROM t LIMIT 0"},
        {u"select * from t limit  25, 5", u"select * from t limit  0, 5"},
        {u"SELECT * FROM t", u"SELECT * FROM t LIMIT 0"},
        {u"SELECT * FROM t FOR UPDATE", u"SELECT * FROM t  LIMIT 0 FOR UPDATE"},
        {u"SELECT * FROM t LOCK IN SHARE MODE", u"SELECT * FROM t  LIMIT 0 LOCK IN SHARE MODE"},
        {u"SELECT * FROM t; SELECT 2", u"SELECT * FROM t LIMIT 0 ; SELECT 2"},
        // A LIMIT in a derived table or in a string is not the statement's.
        {u"SELECT * FROM (SELECT a FROM t LIMIT 3) d",
         u"SELECT * FROM (SELECT a FROM t LIMIT 3) d LIMIT 0"},
        {u"SELECT 'LIMIT 5' FROM t", u"SELECT 'LIMIT 5' FROM t LIMIT 0"},
        {u"/* LIMIT 4 */ SELECT a FROM t LIMIT 4", u"/* LIMIT 4 */ SELECT a FROM t LIMIT 0"},
        // Only a SELECT is limited.
        {u"SET @a = (SELECT 1)", u"SET @a = (SELECT 1)"},
        {u"UPDATE t SET a = 1", u"UPDATE t SET a = 1"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(Utf16ToUtf8(dal::AddLimitZero(k.sql)), Utf16ToUtf8(k.described))
            << Utf16ToUtf8(k.sql);
}

TEST(MySQLRoutineDeclaration, ParametersAndReturnsOfTheCreateText) {
    struct Case {
        const char16_t* create;
        const char16_t* params;
        const char16_t* returns;
    };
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

class MySQLRoutineParams : public testing::Test {
protected:
    void SetUp() override { command.reset(platform::Create<dal::TMySQLCommand>()); }
    dal::TParamInfos Parse(const String& text, bool isResult, bool useUnicode = false) {
        dal::TParamInfos infos;
        dal::ParseParamList(text, isResult, command.get(), infos, useUnicode);
        return infos;
    }
    std::unique_ptr<dal::TMySQLCommand> command;
};

TEST_F(MySQLRoutineParams, EachParameterGetsDirectionTypeAndSize) {
    struct Case {
        const char16_t* text;
        const char* name;
        dal::TParamDirection direction;
        const char* paramType;
        uint16_t dataType;
        int32_t size;
        bool isUnsigned;
    };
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
        command->GetParams().Clear();
        const dal::TParamInfos infos = Parse(k.text, false);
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
    const dal::TParamInfos infos =
        Parse(u"IN a INT, /* note */ OUT b CHAR(3), INOUT c LONGTEXT", false, true);
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(Utf16ToUtf8(infos[2].Name), "c");
    EXPECT_EQ(command->GetParams().GetItems(1)->GetDataType(), dal::dtWStr);
    EXPECT_EQ(command->GetParams().GetItems(1)->GetSize(), 3);
    EXPECT_EQ(command->GetParams().GetItems(2)->GetDataType(), dal::dtWideMemo);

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
    const Case cases[] = {
        {u"a JSONB", "Unknown column type \"JSONB\" in \"a JSONB\""},
        {u"IN a 5", "Unexpected \"5\" in \"IN a 5\" after \"a\""},
        {u"IN", "Unexpected \"\" in \"IN\" after \"\""},
    };
    for (const Case& k : cases) {
        try {
            Parse(k.text, false);
            ADD_FAILURE() << "no error for " << Utf16ToUtf8(k.text);
        } catch (const platform::Exception& e) {
            EXPECT_EQ(Utf16ToUtf8(e.Message()), k.message);
        }
    }
}

TEST(MySQLRoutineCall, OutParamExprReadsTheVariableBackInItsType) {
    struct Case {
        const char16_t* type;
        bool isUnsigned;
        const char* expr;
    };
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
    struct Case {
        const char16_t* name;
        bool isFunction;
        const char16_t* returns;
        const char16_t* params;
        const char* sql;
        const char* userSQL;
    };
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
        if (k.isFunction) dal::ParseParamList(k.returns, true, nullptr, infos, false);
        dal::ParseParamList(k.params, false, nullptr, infos, false);
        command->CreateProcCallByParams(k.name, k.isFunction, infos);
        EXPECT_EQ(Utf16ToUtf8(command->GetSQL()), k.sql);
        EXPECT_EQ(Utf16ToUtf8(command->GetUserSQL()), k.userSQL);
    }
}

}  // namespace
