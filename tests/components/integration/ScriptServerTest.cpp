// MySQL scripts against the test server: routine and trigger blocks between DELIMITER
// commands, the error actions (a SELECT failing amid its rows included), batching into one
// multi-statement text, a break from another thread, versioned comments and a UTF-8 script
// file on a latin1 session.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ServerConnection.h"
#include "ServerObjects.h"
#include "components/access/DBAccessUtils.h"
#include "components/tools/MyScript.h"
#include "platform/Guards.h"
#include "platform/MessageLoop.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"
#include "support/WaitUntil.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Executes script texts through a TMyScript on a connection of its own and compares the rows they
// leave with the expected ones. Tests set up their tables with Make and Exec, hand the text to
// Run, and read the outcome back with Rows. Handlers set on the script or on its inner command
// record what was about to run or what failed, and some of them change the statement, its
// parameters or the error action. The script points to the connection, so it is created after it
// and released before it.
class ScriptServer : public ServerObjectsTest {
protected:
    // When there is no server, my and script stay null.
    void SetUp() override {
        ServerObjectsTest::SetUp();
        if (!server) return;
        my = NewServerConnection(*server);
        script.reset(platform::Create<TMyScript>());
        script->SetConnection(my.get());
    }
    // The script goes first because it still refers to my, and both go before the base class
    // cleans up.
    void TearDown() override {
        script.reset();
        my.reset();
        ServerObjectsTest::TearDown();
    }
    // Replaces the whole text and returns when the script has ended. The text is held as lines, so
    // a "\n" given here comes back as "\r\n" in the statement texts and offsets checked below.
    void Run(const std::string& text) {
        script->GetSQL().SetText(Utf8ToUtf16(text));
        script->Execute();
    }

    std::unique_ptr<TMyConnection> my;
    std::unique_ptr<TMyScript> script;
};

TEST_F(ScriptServer, DelimiterScriptCreatesAProcedureAndATriggerThatWork) {
    Make("CREATE TABLE scr_items (n INT PRIMARY KEY, doubled INT)",
         "DROP TABLE IF EXISTS scr_items");
    // Dropping the table takes its trigger along but not the procedure, which needs a drop of its
    // own. The Exec below removes one left by an earlier run, as CREATE PROCEDURE fails on an
    // existing name.
    drops.push_back("DROP PROCEDURE IF EXISTS scr_add");
    Exec("DROP PROCEDURE IF EXISTS scr_add");
    // While "$$" is the delimiter, the semicolons inside the bodies do not split them. The call
    // then inserts 5 and 6, for which the trigger fills in 10 and 12, and the row (9, 1) keeps its
    // value because doubled is not null.
    Run("DELIMITER $$\n"
        "CREATE PROCEDURE scr_add(IN v INT)\n"
        "BEGIN\n"
        "  INSERT INTO scr_items (n) VALUES (v);\n"
        "  INSERT INTO scr_items (n) VALUES (v + 1);\n"
        "END $$\n"
        "CREATE TRIGGER scr_items_bi BEFORE INSERT ON scr_items FOR EACH ROW\n"
        "BEGIN\n"
        "  IF NEW.doubled IS NULL THEN\n"
        "    SET NEW.doubled = NEW.n * 2;\n"
        "  END IF;\n"
        "END $$\n"
        "DELIMITER ;\n"
        "CALL scr_add(5);\n"
        "INSERT INTO scr_items VALUES (9, 1);\n");
    EXPECT_EQ(Rows("SELECT n, doubled FROM scr_items ORDER BY n"), "5\t10\n6\t12\n9\t1\n");
    // The property follows the DELIMITER commands of the script, so the last one decides.
    EXPECT_EQ(Utf16ToUtf8(script->GetDelimiter()), ";");
}

TEST_F(ScriptServer, RoutinesWithLabelsCaseAndLoopsUnderSemicolonAndDollarsRun) {
    Make("CREATE TABLE scr_flow (n INT)", "DROP TABLE IF EXISTS scr_flow");
    for (const char* name : {"scr_flow_a", "scr_flow_b"}) {
        drops.push_back(std::string("DROP PROCEDURE IF EXISTS ") + name);
        Exec(std::string("DROP PROCEDURE IF EXISTS ") + name);
    }
    // The first routine is read under ";", so none of its inner ENDs (CASE expression, WHILE, IF,
    // labelled block, empty block, CASE statement) may be taken for the final one. With v = 1, @d
    // is 10 and the loop inserts 11 and 12, the IF inserts 100 and the last CASE inserts 1000.
    Run("CREATE PROCEDURE scr_flow_a(v INT)\n"
        "BEGIN\n"
        "  DECLARE i INT DEFAULT 0;\n"
        "  body: BEGIN\n"
        "    SET @d = CASE v WHEN 1 THEN 10 ELSE 20 END;\n"
        "    WHILE i < 2 DO SET i = i + 1; INSERT INTO scr_flow VALUES (@d + i); END WHILE;\n"
        "    IF v = 1 THEN INSERT INTO scr_flow VALUES (100); END IF;\n"
        "  END body;\n"
        "  CASE v WHEN 1 THEN INSERT INTO scr_flow VALUES (1000); ELSE BEGIN END; END CASE;\n"
        "END;\n"
        "DELIMITER $$\n"
        "CREATE PROCEDURE scr_flow_b()\n"
        "BEGIN\n"
        "  CALL scr_flow_a(1);\n"
        "END$$\n"
        "DELIMITER ;\n"
        "CALL scr_flow_b();\n");
    EXPECT_EQ(Rows("SELECT n FROM scr_flow ORDER BY n"), "11\n12\n100\n1000\n");
}

// Under ";" a routine runs to its last END whatever its loops: FOR too, and a CASE expression
// in front of FOR UPDATE; OR REPLACE stands before the kind of routine.
TEST_F(ScriptServer, ForLoopsAndOrReplaceRoutinesUnderSemicolonRun) {
    Make("CREATE TABLE scr_for (n INT)", "DROP TABLE IF EXISTS scr_for");
    drops.push_back("DROP PROCEDURE IF EXISTS scr_for_p");
    Exec("DROP PROCEDURE IF EXISTS scr_for_p");
    // FOR over a range and OR REPLACE for procedures are MariaDB syntax. In the SELECT, END closes
    // the CASE expression and the FOR after it opens no loop. Counting it as one would leave the
    // end of the routine unfound.
    const std::string procedure =
        "CREATE OR REPLACE PROCEDURE scr_for_p(v INT)\n"
        "BEGIN\n"
        "  FOR i IN 1..2 DO INSERT INTO scr_for VALUES (v + i); END FOR;\n"
        "  SELECT n FROM scr_for WHERE n = CASE v WHEN 10 THEN 11 END FOR UPDATE;\n"
        "  INSERT INTO scr_for VALUES (v * 10);\n"
        "END;\n";
    // The second run replaces the procedure the first one made.
    Run(procedure + "CALL scr_for_p(10);\n");
    Run(procedure + "CALL scr_for_p(20);\n");
    // The call with 10 adds 11, 12 and 100, the call with 20 adds 21, 22 and 200.
    EXPECT_EQ(Rows("SELECT n FROM scr_for ORDER BY n"), "11\n12\n21\n22\n100\n200\n");
}

TEST_F(ScriptServer, CollectedStatementsRunWithTheirParameterValues) {
    Make("CREATE TABLE scr_params (v INT)", "DROP TABLE IF EXISTS scr_params");
    script->GetSQL().SetText(
        u"INSERT INTO scr_params VALUES (:v);\nINSERT INTO scr_params VALUES (:v + 1);");
    // Asking for the statements splits the text without running it, so values can be set before
    // Execute.
    TDAStatements& statements = script->GetStatements();
    ASSERT_EQ(statements.Count(), 2);
    // Each statement has a parameter v of its own. The first inserts 40 and the second 1 + 1 = 2,
    // so a shared value would show in the rows.
    statements.Items(0)->GetParams().ParamByName(u"v")->SetValue(platform::Variant(40));
    statements.Items(1)->GetParams().ParamByName(u"v")->SetValue(platform::Variant(1));
    script->Execute();
    EXPECT_EQ(Rows("SELECT v FROM scr_params ORDER BY v"), "2\n40\n");
    // One statement alone.
    statements.Items(0)->GetParams().ParamByName(u"v")->SetValue(platform::Variant(7));
    // Runs just this item: 7 is added, and there is no second row from the other INSERT.
    statements.Items(0)->Execute();
    EXPECT_EQ(Rows("SELECT v FROM scr_params ORDER BY v"), "2\n7\n40\n");
}

TEST_F(ScriptServer, VersionedCommentStatementReachesTheServer) {
    Make("CREATE TABLE scr_comment (v INT)", "DROP TABLE IF EXISTS scr_comment");
    // The server executes the content of such a comment. If the script dropped it as a plain
    // comment, @scr_v would be unset and the row would hold NULL. Both statements need the same
    // session, since a user variable belongs to one.
    Run("/*!40101 SET @scr_v = 7 */;\nINSERT INTO scr_comment SELECT @scr_v;");
    EXPECT_EQ(Rows("SELECT v FROM scr_comment"), "7\n");
}

// A column may be called "delimiter": only a statement's first word is the client command.
TEST_F(ScriptServer, ColumnNamedDelimiterIsCreatedAndFilled) {
    Exec("DROP TABLE IF EXISTS scr_fmt");
    drops.push_back("DROP TABLE IF EXISTS scr_fmt");
    // The word stands inside the column list, after SET and after WHERE, but never first in a
    // statement. The quoted ';' must not end a statement either.
    Run("CREATE TABLE scr_fmt (id INT, delimiter CHAR(1));\n"
        "INSERT INTO scr_fmt (id, delimiter) VALUES (1, ';');\n"
        "UPDATE scr_fmt SET delimiter = ',' WHERE delimiter = ';';");
    EXPECT_EQ(Rows("SELECT id, delimiter FROM scr_fmt"), "1\t,\n");
}

// ---------------------------------------------------------------------------------------
// Parameters

struct ParamCase {
    // Becomes part of the table name and of the test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    const char* script;       // "%t" stands for the case's table
    const char* rewriteFrom;  // the BeforeExecute event replaces this text, when given, ...
    const char* rewriteTo;    // ... with this one
    const char* params;       // the command's parameter names per statement, "|" between statements
    const char* rows;
};

// GoogleTest finds this by argument lookup and shows the case's name in place of its raw bytes.
void PrintTo(const ParamCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptParams : public ScriptServer, public testing::WithParamInterface<ParamCase> {};

// A colon inside a literal or a comment is text; one outside names a parameter, which the
// command's handler fills in here.
TEST_P(ScriptParams, OnlyColonsOutsideLiteralsAndCommentsMakeParameters) {
    const ParamCase& c = GetParam();
    const std::string table = std::string("scr_colon_") + c.name;
    Make("CREATE TABLE " + table + " (s VARCHAR(40))", "DROP TABLE IF EXISTS " + table);
    // Replaces until no "%t" is left, which ends because the table name contains none.
    auto withTable = [&](std::string text) {
        for (size_t at; (at = text.find("%t")) != std::string::npos;) text.replace(at, 2, table);
        return text;
    };
    // This event belongs to the script and sees the statement before its parameters are looked
    // for. It replaces the first match only.
    if (c.rewriteFrom)
        script->SetBeforeExecute([&](platform::TObject*, String& sql, bool&) {
            const String from = Utf8ToUtf16(c.rewriteFrom);
            if (const size_t at = sql.find(from); at != String::npos)
                sql.replace(at, from.size(), Utf8ToUtf16(c.rewriteTo));
        });
    std::string params;
    // An empty params cannot tell "no statement yet" from "a statement without parameters", so the
    // separator needs its own flag. Two statements of which only the first has v give "v|".
    bool first = true;
    // The script runs its statements through this one command, so a handler set here is called for
    // each of them with the parameters just found.
    TCustomDASQL* command = TDAScriptUtils::GetCommand(script.get());
    command->SetBeforeExecute([&](platform::TObject*) {
        params += first ? "" : "|";
        first = false;
        TDAParams& own = command->GetParams();
        for (int i = 0; i < own.Count(); ++i)
            params += (i ? "," : "") + Utf16ToUtf8(own.Items(i)->GetName());
        // The value has to be set here, as the parameters are made anew for each statement.
        // Statements without v are left alone.
        if (TDAParam* v = own.FindParam(u"v")) v->SetValue(platform::Variant(String(u"p")));
    });
    Run(withTable(c.script));
    EXPECT_EQ(params, c.params);
    EXPECT_EQ(Rows("SELECT s FROM " + table + " ORDER BY s"), c.rows);
}

// The first case puts colons into both kinds of quotes, behind an escaped quote and into both
// kinds of comments. Its line break ends the "--" comment, so that the semicolon counts as the
// delimiter again. A null rewriteFrom means that no script event is set.
const ParamCase ParamCases[] = {
    {"in_literals_and_comments",
     "INSERT INTO %t VALUES ('at 10:30 :v'), (\"x:y\"), ('it\\'s :w') /* :c */ -- :d\n;", nullptr,
     nullptr, "", "at 10:30 :v\nit's :w\nx:y\n"},
    {"outside_literals", "INSERT INTO %t VALUES (:v), ('10:30');", nullptr, nullptr, "v",
     "10:30\np\n"},
    // The statement without one does not keep the parameter of the one before it.
    {"one_statement_then_another", "INSERT INTO %t VALUES (:v);\nINSERT INTO %t VALUES ('10:30');",
     nullptr, nullptr, "v|", "10:30\np\n"},
    // What the event made of the statement is scanned, not what was read.
    {"added_by_the_event", "INSERT INTO %t VALUES ('x');", "'x'", ":v", "v", "p\n"},
    {"removed_by_the_event", "INSERT INTO %t VALUES (:v);", ":v", "'10:30'", "", "10:30\n"},
};

INSTANTIATE_TEST_SUITE_P(Colons, ScriptParams, testing::ValuesIn(ParamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Error actions

struct ErrorCase {
    const char* name;
    std::optional<TErrorAction> action;  // none: no OnError handler
    // Whether an application-wide exception handler is installed during the run.
    bool applicationHandler;
    // Whether the exception leaves Execute.
    bool raises;
    std::string rows;
    int handled;  // calls of the application's handler
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptErrorAction : public ScriptServer, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ScriptErrorAction, FailingStatementGoesOnAsTheActionSays) {
    const ErrorCase& c = GetParam();
    const std::string table = std::string("scr_err_") + c.name;
    Make("CREATE TABLE " + table + " (v INT)", "DROP TABLE IF EXISTS " + table);

    std::vector<std::string> errors;
    // The action arrives as eaException, so a handler that leaves it alone gets the same result as
    // having no handler.
    if (c.action)
        script->SetOnError([&](platform::TObject*, platform::Exception& e, const String& sql,
                               TErrorAction& action) {
            errors.push_back(Utf16ToUtf8(sql));
            EXPECT_EQ(action, eaException);
            EXPECT_FALSE(e.Message().empty());
            action = *c.action;
        });
    int handled = 0;
    // The handler is global to the process. Cases without one install an empty handler, so the
    // outcome does not depend on what was set before.
    platform::TExceptionHandler previous = platform::SetApplicationExceptionHandler(
        c.applicationHandler ? platform::TExceptionHandler(
                                   [&](platform::TObject*, const std::exception&) { ++handled; })
                             : platform::TExceptionHandler());
    // Restores the previous handler on each way out, including the early return of a failing
    // ASSERT.
    platform::ScopeExit restore([&] { platform::SetApplicationExceptionHandler(previous); });

    bool raised = false;
    try {
        // The middle statement fails because its table does not exist. The blanks around it check
        // that OnError gets the bare statement, without them and without the delimiter.
        Run("INSERT INTO " + table +
            " VALUES (1);\n  INSERT INTO scr_no_such_table VALUES (2)  ;\n" + "INSERT INTO " +
            table + " VALUES (3);");
    } catch (const platform::Exception& e) {
        raised = true;
        EXPECT_NE(Utf16ToUtf8(e.Message()).find("scr_no_such_table"), std::string::npos);
    }
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(Rows("SELECT v FROM " + table + " ORDER BY v"), c.rows);
    EXPECT_EQ(handled, c.handled);
    if (c.action) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "INSERT INTO scr_no_such_table VALUES (2)");
    }
    // A run that stops there keeps the failing statement's offset in the text.
    const bool stopped = c.raises || c.action == eaAbort;
    // The offset counts characters of the stored text, where the line break takes two, up to the
    // first word of the failing statement. For scr_err_abort that is 12 + 13 + 16 = 41. Runs that
    // go on leave 0.
    EXPECT_EQ(script->ErrorOffset(),
              stopped ? int64_t(std::string("INSERT INTO ").size() + table.size() +
                                std::string(" VALUES (1);\r\n  ").size())
                      : 0);
}

// Row 3 shows whether the script went on. eaAbort stops quietly and eaFail stops with the
// exception. eaException depends on the application: with its handler the error is reported once
// and the script continues, without it the exception is raised. The cases with no OnError end the
// same way.
const ErrorCase ErrorCases[] = {
    {"abort", eaAbort, false, false, "1\n", 0},
    {"fail", eaFail, true, true, "1\n", 0},
    {"continue", eaContinue, false, false, "1\n3\n", 0},
    {"exception_with_handler", eaException, true, false, "1\n3\n", 1},
    {"exception_without_handler", eaException, false, true, "1\n", 0},
    {"no_onerror_with_handler", std::nullopt, true, false, "1\n3\n", 1},
    {"no_onerror_without_handler", std::nullopt, false, true, "1\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Actions, ScriptErrorAction, testing::ValuesIn(ErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A SELECT can fail after its first rows went out: the error is the statement's, alone or in a
// batch, where the server runs nothing after it; the session goes on.
TEST_F(ScriptServer, SelectFailingAmidItsRowsReportsItsError) {
    Make("CREATE TABLE scr_amid (k INT)", "DROP TABLE IF EXISTS scr_amid");
    // The value 2 stands twice, which is what makes the subquery fail after a first good row.
    Exec("INSERT INTO scr_amid VALUES (1), (2), (2)");
    // The subquery finds two rows for k = 2, after the row of k = 1.
    const std::string failing =
        "SELECT (SELECT k FROM scr_amid AS i WHERE i.k = o.k) FROM scr_amid AS o";
    struct Case {
        bool batched;
        std::string error;  // the text the error is reported on
        std::string rows;
    };
    // Alone, the SELECT fails between two INSERTs that both run, as eaContinue goes on to the next
    // statement. Batched, the three are one text for the script: the error names all of it, and 30
    // is missing because the server stopped at the failure.
    const Case cases[] = {
        {false, failing, "1\n2\n2\n10\n30\n"},
        {true,
         "INSERT INTO scr_amid VALUES (10);\r\n" + failing +
             ";\r\nINSERT INTO scr_amid VALUES (30)",
         "1\n2\n2\n10\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batched ? "batched" : "alone");
        // Removes the 10 and 30 of the case before and keeps the rows 1, 2, 2 that the SELECT
        // needs.
        Exec("DELETE FROM scr_amid WHERE k > 2");
        std::vector<std::string> errors;
        script->SetOnError([&](platform::TObject*, platform::Exception& e, const String& sql,
                               TErrorAction& action) {
            errors.push_back(Utf16ToUtf8(sql));
            EXPECT_NE(Utf16ToUtf8(e.Message()).find("Subquery returns more than 1 row"),
                      std::string::npos);
            action = eaContinue;
        });
        script->SetUseOptimization(c.batched);
        Run("INSERT INTO scr_amid VALUES (10);\n" + failing +
            ";\nINSERT INTO scr_amid VALUES (30);");
        EXPECT_EQ(errors, std::vector<std::string>{c.error});
        EXPECT_EQ(Rows("SELECT k FROM scr_amid ORDER BY k"), c.rows);
    }
    // This would fail if results of the broken batch were still waiting unread on the session.
    Run("INSERT INTO scr_amid VALUES (40);");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM scr_amid WHERE k = 40"), "1\n");
}

// ---------------------------------------------------------------------------------------
// Batching

TEST_F(ScriptServer, UseOptimizationSendsTheStatementsAsOneText) {
    Make("CREATE TABLE scr_batch (v INT)", "DROP TABLE IF EXISTS scr_batch");
    std::vector<std::string> executed;
    TCustomDASQL* command = TDAScriptUtils::GetCommand(script.get());
    // Records the text of each execution, so the number of entries is the number of times the
    // command ran. The line end that Text adds is trimmed.
    command->SetBeforeExecute([&](platform::TObject*) {
        executed.push_back(Utf16ToUtf8(platform::TrimRight(command->GetSQL().Text())));
    });
    const std::string text =
        "INSERT INTO scr_batch VALUES (1);\nINSERT INTO scr_batch VALUES (2);\n"
        "INSERT INTO scr_batch VALUES (3);";

    script->SetUseOptimization(true);
    Run(text);
    ASSERT_EQ(executed.size(), 1u);
    // The statements are joined with a semicolon and a line break, and the last one has no
    // semicolon after it.
    EXPECT_EQ(executed[0],
              "INSERT INTO scr_batch VALUES (1);\r\nINSERT INTO scr_batch VALUES (2);\r\n"
              "INSERT INTO scr_batch VALUES (3)");
    EXPECT_EQ(Rows("SELECT v FROM scr_batch ORDER BY v"), "1\n2\n3\n");

    // Without batching each statement runs alone, and their rows add up.
    executed.clear();
    script->SetUseOptimization(false);
    Run(text);
    EXPECT_EQ(executed.size(), 3u);
    EXPECT_EQ(script->GetRowsAffected(), 3);
    // Three rows from the batched run and three from this one.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM scr_batch"), "6\n");
}

// ---------------------------------------------------------------------------------------
// Break

TEST_F(ScriptServer, BreakFromAnotherThreadReturnsAfterTheRunningStatementAndStopsTheScript) {
    Make("CREATE TABLE scr_break (v INT)", "DROP TABLE IF EXISTS scr_break");
    // These flags are shared between the thread that runs the script and the one that breaks it,
    // hence atomic.
    std::atomic<bool> sleeping = false;
    std::atomic<bool> firstDone = false;
    std::atomic<bool> doneBeforeBreakReturned = false;
    // Tells only that the statement is about to be sent, which is too early for the break. The
    // breaker therefore also asks the server.
    script->SetBeforeExecute([&](platform::TObject*, String& sql, bool&) {
        if (sql.find(u"SLEEP") != String::npos) sleeping = true;
    });
    script->SetAfterExecute([&](platform::TObject*, const String& sql) {
        if (sql.find(u"SLEEP") != String::npos) firstDone = true;
    });
    std::thread breaker([&] {
        // Once the server runs the statement, the break must wait for its end.
        testsupport::WaitUntil([&] { return sleeping.load(); });
        // Looks for the script's session by its id. The script's own connection is busy sleeping,
        // so the query has to go through the fixture's other one.
        const std::string running =
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
            std::to_string(my->GetThreadId()) + " AND INFO LIKE 'SELECT SLEEP%'";
        testsupport::WaitUntil([&] { return Rows(running) == "1\n"; });
        // Blocks until the running statement has ended. The flag is read directly afterwards, so
        // true means that the SLEEP had finished before the break returned.
        script->BreakExec();
        doneBeforeBreakReturned = firstDone.load();
    });
    // The sleep has to last long enough for the breaker to see it in the process list and call the
    // break. The two INSERTs behind it must never start.
    Run("SELECT SLEEP(2);\nINSERT INTO scr_break VALUES (1);\nINSERT INTO scr_break VALUES (2);");
    // The flag set by the breaker is final only after the join.
    breaker.join();
    EXPECT_TRUE(firstDone);
    EXPECT_TRUE(doneBeforeBreakReturned);
    // No row at all: the script stopped behind the first statement, not one later.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM scr_break"), "0\n");
}

// ---------------------------------------------------------------------------------------
// Script files

TEST_F(ScriptServer, Utf8FileOnALatin1SessionStoresItsTextAsWritten) {
    // The column can hold all the characters, so a loss could only come from reading the file or
    // from the session.
    Make("CREATE TABLE scr_utf8 (name VARCHAR(20) CHARACTER SET utf8mb4)",
         "DROP TABLE IF EXISTS scr_utf8");
    // A byte order mark, then "Zo", an e with diaeresis (C3 AB), a blank and the euro sign (E2 82
    // AC). The mark must not become part of the first statement.
    const std::string bytes =
        "\xEF\xBB\xBFSET NAMES utf8mb4;\r\nINSERT INTO scr_utf8 VALUES ('Zo\xC3\xAB "
        "\xE2\x82\xAC');\r\n";
    platform::TBytesStream file(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    script->ExecuteStream(&file);
    // HEX shows the stored bytes whatever character set the checking session uses. Had the text
    // been taken for latin1, C3AB would have been encoded again as C383C2AB.
    EXPECT_EQ(Rows("SELECT HEX(name) FROM scr_utf8"), "5A6FC3AB20E282AC\n");
    // The session's own text flags are back.
    auto* driver = static_cast<TMySQLConnection*>(my->GetIConnection());
    // Reading the file as UTF-8 must not leave the connection in that mode, or later statements on
    // this latin1 session would be converted differently.
    EXPECT_FALSE(driver->GetUseUnicode());
    EXPECT_FALSE(driver->GetIsUtf8());
}

}  // namespace
}  // namespace dal::test
