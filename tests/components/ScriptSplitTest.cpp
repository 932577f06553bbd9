// Script splitting without a server: what the statements collection of a MySQL script holds
// for the texts that trip splitters (delimiter commands, routine blocks, "/" lines, leading
// blanks), the generic processor's comment-only statements, and scripts read from streams in
// the three encodings.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/tools/DAScript.h"
#include "components/tools/MyScript.h"
#include "mysql/MyParser.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;

// The tables fill this by position: text, omit flag, kind, line. Lines count from 0, so a
// statement on the script's second line has startLine 1.
struct ExpectedStatement {
    String sql;
    bool omit = false;
    int type = StatementTypeOrdinary;
    int startLine = 0;
};

// One script and the statements it must split into, in script order.
struct SplitCase {
    const char* name;
    String script;
    std::vector<ExpectedStatement> statements;
};

// Found by GoogleTest through the argument's namespace; a failure then shows the case's name
// instead of the bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

// The script gets no connection. That is enough for GetStatements, which splits without a server,
// but Execute raises until the caller sets one.
std::unique_ptr<TMyScript> NewScript(const String& text) {
    std::unique_ptr<TMyScript> script(platform::Create<TMyScript>());
    script->GetSQL().SetText(text);
    return script;
}

class ScriptSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(ScriptSplit, StatementsCollectionHoldsEachStatementWithItsKindAndPlace) {
    const SplitCase& c = GetParam();
    auto script = NewScript(c.script);
    // The splitting errors come out of this call and not out of SetText, as
    // ProcessorWithoutLexerClassFails shows further down.
    TDAStatements& statements = script->GetStatements();
    // Has to stop the test on a mismatch: the loop indexes the expected vector by the collection's
    // count and would read past its end if the collection were longer.
    ASSERT_EQ(statements.Count(), int(c.statements.size()));
    for (int i = 0; i < statements.Count(); ++i) {
        SCOPED_TRACE("statement " + std::to_string(i));
        const ExpectedStatement& expected = c.statements[i];
        TDAStatement* statement = statements.Items(i);
        // Both sides are turned into UTF-8 so that a failure prints readable text.
        EXPECT_EQ(Utf16ToUtf8(statement->GetSQL()), Utf16ToUtf8(expected.sql));
        EXPECT_EQ(statement->GetOmit(), expected.omit);
        EXPECT_EQ(statement->GetStatementType(), expected.type);
        EXPECT_EQ(statement->GetStartLine(), expected.startLine);
    }
}

const SplitCase SplitCases[] = {
    {"TwoSelectsTheSecondWithoutDelimiter",
     u"SELECT 1;\nSELECT 2",
     {{u"SELECT 1", false, 0, 0}, {u"SELECT 2", false, 0, 1}}},
    {"ProcedureBetweenDelimiterCommands",
     u"DELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\nEND $$\nDELIMITER ;\nSELECT 2;",
     {{u"DELIMITER $$", true, StatementTypeDelimiter, 0},
      {u"CREATE PROCEDURE p()\r\nBEGIN\r\n  SELECT 1;\r\nEND", false, StatementTypeBlock, 1},
      {u"DELIMITER ;", true, StatementTypeDelimiter, 5},
      {u"SELECT 2", false, 0, 6}}},
    {"TwoCharacterDelimiterReadAsTwoTokens",
     u"DELIMITER //\nCREATE FUNCTION f() RETURNS INT\nBEGIN\n  RETURN 1;\nEND//\nDELIMITER ;\n"
     u"SELECT f();",
     {{u"DELIMITER //", true, StatementTypeDelimiter, 0},
      {u"CREATE FUNCTION f() RETURNS INT\r\nBEGIN\r\n  RETURN 1;\r\nEND", false, StatementTypeBlock,
       1},
      {u"DELIMITER ;", true, StatementTypeDelimiter, 5},
      {u"SELECT f()", false, 0, 6}}},
    {"BlockUnderSemicolonEndsAfterItsEnd",
     u"CREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\nEND;\nSELECT 2;",
     {{u"CREATE PROCEDURE p()\r\nBEGIN\r\n  SELECT 1;\r\nEND", false, StatementTypeBlock, 0},
      {u"SELECT 2", false, 0, 4}}},
    {"NestedBeginEndUnderSemicolon",
     u"CREATE PROCEDURE p()\nBEGIN\n  BEGIN\n    SELECT 1;\n  END;\n  SELECT 2;\nEND;\n"
     u"SELECT 3;",
     {{u"CREATE PROCEDURE p()\r\nBEGIN\r\n  BEGIN\r\n    SELECT 1;\r\n  END;\r\n  SELECT "
       u"2;\r\nEND",
       false, StatementTypeBlock, 0},
      {u"SELECT 3", false, 0, 7}}},
    {"TriggerWithDefinerIsABlock",
     u"CREATE DEFINER=`root`@`localhost` TRIGGER t BEFORE INSERT ON x FOR EACH ROW\nBEGIN\n"
     u"  SET NEW.a = 1;\nEND;\nSELECT 1;",
     {{u"CREATE DEFINER=`root`@`localhost` TRIGGER t BEFORE INSERT ON x FOR EACH "
       u"ROW\r\nBEGIN\r\n  SET NEW.a = 1;\r\nEND",
       false, StatementTypeBlock, 0},
      {u"SELECT 1", false, 0, 4}}},
    {"ColumnsAndVariablesNamedBeginCaseAndEndOpenNoBlock",
     u"DELIMITER $$\nCREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET NEW.begin = 1 $$\n"
     u"DELIMITER ;\nCREATE TRIGGER u BEFORE INSERT ON x FOR EACH ROW SET NEW.end = @begin;\n"
     u"CREATE TRIGGER v BEFORE INSERT ON x FOR EACH ROW SET NEW.case = x.begin;\nSELECT 1;",
     {{u"DELIMITER $$", true, StatementTypeDelimiter, 0},
      {u"CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET NEW.begin = 1", false,
       StatementTypeBlock, 1},
      {u"DELIMITER ;", true, StatementTypeDelimiter, 2},
      {u"CREATE TRIGGER u BEFORE INSERT ON x FOR EACH ROW SET NEW.end = @begin", false,
       StatementTypeBlock, 3},
      {u"CREATE TRIGGER v BEFORE INSERT ON x FOR EACH ROW SET NEW.case = x.begin", false,
       StatementTypeBlock, 4},
      {u"SELECT 1", false, 0, 5}}},
    {"SetDelimiterEndsARoutineWhateverItsWordsOpen",
     u"DELIMITER //\nCREATE PROCEDURE p() SELECT begin FROM shifts//\nDELIMITER ;\nSELECT 1;",
     {{u"DELIMITER //", true, StatementTypeDelimiter, 0},
      {u"CREATE PROCEDURE p() SELECT begin FROM shifts", false, StatementTypeBlock, 1},
      {u"DELIMITER ;", true, StatementTypeDelimiter, 2},
      {u"SELECT 1", false, 0, 3}}},
    {"DelimiterOfTheCurrentOnesCharacters",
     u"DELIMITER ;;\nCREATE EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN UPDATE t SET a = 1; "
     u"DELETE FROM t; END ;;\nDELIMITER ;\nSELECT 1;",
     {{u"DELIMITER ;;", true, StatementTypeDelimiter, 0},
      {u"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN UPDATE t SET a = 1; DELETE FROM t; END",
       false, 0, 1},
      {u"DELIMITER ;", true, StatementTypeDelimiter, 2},
      {u"SELECT 1", false, 0, 3}}},
    {"TableWithColumnNamedFunctionEndsAtItsDelimiter",
     u"CREATE TABLE t (FUNCTION INT);\nSELECT 1;",
     {{u"CREATE TABLE t (FUNCTION INT)", false, StatementTypeBlock, 0},
      {u"SELECT 1", false, 0, 1}}},
    {"SlashAtLineStartEndsTheStatement",
     u"SELECT 1\n/\nSELECT 2",
     {{u"SELECT 1", false, 0, 0}, {u"SELECT 2", false, 0, 2}}},
    {"IndentedSlashStaysInTheStatement",
     u"SELECT 4\n  /\n2",
     {{u"SELECT 4\r\n  /\r\n2", false, 0, 0}}},
    {"SlashFollowedByTextStaysInTheStatement",
     u"SELECT 4\n/ 2;\nSELECT 5",
     {{u"SELECT 4\r\n/ 2", false, 0, 0}, {u"SELECT 5", false, 0, 2}}},
    {"LeadingBlankLinesAreNotPartOfTheStatement",
     u"\n\n   SELECT 1;\n\n  SELECT 2;",
     {{u"SELECT 1", false, 0, 2}, {u"SELECT 2", false, 0, 4}}},
    {"TrailingDelimiterAndBlanksGiveNoEmptyStatement",
     u"SELECT 1;  \n\n   ;  \n",
     {{u"SELECT 1", false, 0, 0}}},
    {"CommentOnlyStatementIsKeptByTheMySqlProcessor",
     u"/* note */;\nSELECT 1;",
     {{u"/* note */", false, 0, 0}, {u"SELECT 1", false, 0, 1}}},
    {"DollarDelimiterRightBehindEnd",
     u"DELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\nend$$\nDELIMITER ;\nSELECT 2;",
     {{u"DELIMITER $$", true, StatementTypeDelimiter, 0},
      {u"CREATE PROCEDURE p()\r\nBEGIN\r\n  SELECT 1;\r\nend", false, StatementTypeBlock, 1},
      {u"DELIMITER ;", true, StatementTypeDelimiter, 5},
      {u"SELECT 2", false, 0, 6}}},
    {"CaseExpressionAndCaseStatementInsideABlock",
     u"CREATE PROCEDURE p(v INT)\nBEGIN\n  SET @a = CASE WHEN v > 0 THEN 1 END + 1;\n"
     u"  SET @b = CASE v WHEN 1 THEN 2 ELSE 3 END;\n"
     u"  CASE v WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE;\n  SELECT 3;\nEND;\nSELECT 4;",
     {{u"CREATE PROCEDURE p(v INT)\r\nBEGIN\r\n  SET @a = CASE WHEN v > 0 THEN 1 END + 1;\r\n"
       u"  SET @b = CASE v WHEN 1 THEN 2 ELSE 3 END;\r\n"
       u"  CASE v WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE;\r\n  SELECT 3;\r\nEND",
       false, StatementTypeBlock, 0},
      {u"SELECT 4", false, 0, 7}}},
    {"LabelledBlockIfAndLoopInsideABlock",
     u"CREATE PROCEDURE p()\nBEGIN\n  outer_block: BEGIN\n    IF 1 THEN SELECT 1; END IF;\n"
     u"    WHILE 0 DO SELECT 2; END WHILE;\n  END outer_block;\n  SELECT 3;\nEND;\nSELECT 4;",
     {{u"CREATE PROCEDURE p()\r\nBEGIN\r\n  outer_block: BEGIN\r\n    IF 1 THEN SELECT 1; END "
       u"IF;\r\n    WHILE 0 DO SELECT 2; END WHILE;\r\n  END outer_block;\r\n  SELECT "
       u"3;\r\nEND",
       false, StatementTypeBlock, 0},
      {u"SELECT 4", false, 0, 8}}},
    {"ForLoopInsideABlock",
     u"CREATE PROCEDURE p()\nBEGIN\n  FOR i IN 1..2 DO SELECT i; END FOR;\n  SELECT 3;\nEND;\n"
     u"SELECT 4;",
     {{u"CREATE PROCEDURE p()\r\nBEGIN\r\n  FOR i IN 1..2 DO SELECT i; END FOR;\r\n  SELECT "
       u"3;\r\nEND",
       false, StatementTypeBlock, 0},
      {u"SELECT 4", false, 0, 5}}},
    {"CaseExpressionInFrontOfForUpdateInsideABlock",
     u"CREATE PROCEDURE p(v INT)\nBEGIN\n  SELECT 1 FROM t WHERE a = CASE v WHEN 1 THEN 2 END FOR "
     u"UPDATE;\n  SELECT 3;\nEND;\nSELECT 4;",
     {{u"CREATE PROCEDURE p(v INT)\r\nBEGIN\r\n  SELECT 1 FROM t WHERE a = CASE v WHEN 1 THEN 2 "
       u"END FOR UPDATE;\r\n  SELECT 3;\r\nEND",
       false, StatementTypeBlock, 0},
      {u"SELECT 4", false, 0, 5}}},
    {"CreateOrReplaceRoutineIsABlock",
     u"CREATE OR REPLACE FUNCTION f() RETURNS INT\nBEGIN\n  RETURN 1;\nEND;\nSELECT f();",
     {{u"CREATE OR REPLACE FUNCTION f() RETURNS INT\r\nBEGIN\r\n  RETURN 1;\r\nEND", false,
       StatementTypeBlock, 0},
      {u"SELECT f()", false, 0, 4}}},
    // The command's value stands on its line: without one the command is a statement of its
    // own, which the server refuses, and the delimiter stays.
    {"DelimiterWithoutValueKeepsTheDelimiter",
     u"DELIMITER\nSELECT 1;\nSELECT 2;",
     {{u"DELIMITER", false, StatementTypeDelimiter, 0},
      {u"SELECT 1", false, 0, 1},
      {u"SELECT 2", false, 0, 2}}},
    // The client command is a statement's first word; elsewhere the word is a name.
    {"WordDelimiterInsideAStatementIsAName",
     u"CREATE TABLE fmt (id INT, delimiter CHAR(1));\nINSERT INTO fmt (id, delimiter) VALUES (1, "
     u"';');\nSELECT delimiter FROM fmt;",
     {{u"CREATE TABLE fmt (id INT, delimiter CHAR(1))", false, 0, 0},
      {u"INSERT INTO fmt (id, delimiter) VALUES (1, ';')", false, 0, 1},
      {u"SELECT delimiter FROM fmt", false, 0, 2}}},
    {"DelimiterInsideAStringDoesNotSplit",
     u"SELECT 'a;b', \"c;d\", `e;f`;\nSELECT 2;",
     {{u"SELECT 'a;b', \"c;d\", `e;f`", false, 0, 0}, {u"SELECT 2", false, 0, 1}}},
};

// The generator turns a row's name into the last part of the test's name, so a single case can be
// picked with a filter. Names must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptSplit, testing::ValuesIn(SplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The generic processor, with the base SQL lexer

class TestScriptProcessor : public TDAScriptProcessor {
    PLATFORM_CLASS(TestScriptProcessor, TDAScriptProcessor)

    explicit TestScriptProcessor(TDAScript* owner) : TDAScriptProcessor(owner) {}
    // The one thing the generic processor can't do without: TDAScriptProcessor used by itself
    // raises an assertion here, as the BareScript test below expects.
    const TSQLParserClass* GetParserClass() override { return TSQLParser::Class(); }
};

// The smallest script that can split: it adds nothing to TDAScript but the choice of the processor
// above.
class TestScript : public TDAScript {
    PLATFORM_CLASS(TestScript, TDAScript)

    using TDAScript::TDAScript;

protected:
    TDAScriptProcessorClass GetProcessorClass() override {
        return TDAScriptProcessorClass::Of<TestScriptProcessor>();
    }
};

TEST(ScriptSplitGeneric, CommentOnlyStatementIsMarkedAndNeverRuns) {
    std::unique_ptr<TestScript> script(platform::Create<TestScript>());
    script->GetSQL().SetText(u"-- a note\n/* another */;\nSELECT 1;");
    TDAStatements& statements = script->GetStatements();
    ASSERT_EQ(statements.Count(), 2);
    EXPECT_EQ(statements.Items(0)->GetStatementType(), StatementTypeComments);
    EXPECT_EQ(statements.Items(1)->GetStatementType(), StatementTypeOrdinary);

    std::vector<String> ran;
    // Serves as the probe: if the comment were run, its text would land in the list.
    script->SetAfterExecute([&](platform::TObject*, const String& sql) { ran.push_back(sql); });
    // Omitted before it reaches the command, which has no connection to run it on.
    statements.Items(0)->Execute();
    EXPECT_TRUE(ran.empty());
}

TEST(ScriptSplitGeneric, ProcessorWithoutLexerClassFails) {
    // Names TDAScriptProcessor itself as the processor, which leaves the lexer class undefined.
    class BareScript : public TDAScript {
    public:
        using TDAScript::TDAScript;

    protected:
        TDAScriptProcessorClass GetProcessorClass() override {
            return TDAScriptProcessorClass::Of<TDAScriptProcessor>();
        }
    };
    std::unique_ptr<BareScript> script(platform::Create<BareScript>());
    script->GetSQL().SetText(u"SELECT 1");
    // Caught by hand instead of with EXPECT_THROW because the message is checked too. FAIL returns
    // from the test when nothing is thrown.
    try {
        script->GetStatements();
        FAIL() << "no error";
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "Should be overriden");
    }
}

// ---------------------------------------------------------------------------------------
// Running without a server: every statement is omitted by the BeforeExecute event, which
// records what it was given.

struct Recorded {
    // The texts in the order the event received them, delimiter commands included.
    std::vector<String> sql;
};

// A script on a connection that is never opened: NoPreconnect keeps it closed, and the event
// omits every statement.
struct RecordingScript {
    // The event keeps a reference to the caller's record, so the record must outlive this object;
    // the tests declare it first for that reason.
    explicit RecordingScript(Recorded& recorded) {
        connection.reset(platform::Create<TMyConnection>());
        script.reset(platform::Create<TMyScript>());
        script->SetConnection(connection.get());
        script->SetNoPreconnect(true);
        // The text is copied before the statement is omitted, so the record shows what would have
        // gone to the server, with macros already replaced.
        script->SetBeforeExecute([&recorded](platform::TObject*, String& sql, bool& omit) {
            recorded.sql.push_back(sql);
            omit = true;
        });
    }
    // The order of these two members matters: they are destroyed in reverse, so the script goes
    // while the connection it was given still exists.
    std::unique_ptr<TMyConnection> connection;
    std::unique_ptr<TMyScript> script;
};

struct StreamCase {
    const char* name;
    // Raw bytes rather than a String, because how they are decoded is what the test is about.
    std::vector<uint8_t> bytes;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptStream : public testing::TestWithParam<StreamCase> {};

// The rows hold the same script in different bytes, so one pair of expected texts serves them all.
// A wrong choice of encoding shows up in the "ë" of the first statement or in the number of
// statements.
TEST_P(ScriptStream, ByteOrderMarkChoosesTheEncoding) {
    Recorded recorded;
    RecordingScript r(recorded);
    platform::TBytesStream stream(GetParam().bytes);
    r.script->ExecuteStream(&stream);
    // Must stop the test on a mismatch, since the two lines below index the vector.
    ASSERT_EQ(recorded.sql.size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(recorded.sql[0]), Utf16ToUtf8(u"SELECT 'Zoë'"));
    EXPECT_EQ(Utf16ToUtf8(recorded.sql[1]), "SELECT 2");
}

// Writes the mark FF FE and then each UTF-16 unit with its low byte first: "S" (0x0053) becomes 53
// 00 and "ë" (0x00EB) becomes EB 00. Surrogate pairs need no special care, as their halves are
// written one after the other as they stand in the string.
std::vector<uint8_t> Utf16LE(const String& text) {
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    for (char16_t ch : text) {
        bytes.push_back(uint8_t(ch & 0xFF));
        bytes.push_back(uint8_t(ch >> 8));
    }
    return bytes;
}

// Appends the bytes of the text unchanged, without converting them, so the caller decides on the
// encoding by the escapes it writes. An empty mark gives the bare text.
std::vector<uint8_t> WithMark(std::vector<uint8_t> mark, const std::string& text) {
    mark.insert(mark.end(), text.begin(), text.end());
    return mark;
}

// The "ë" is EB 00 in UTF-16, C3 AB in UTF-8 and the single byte EB in the row without a mark.
// That last row counts on an ANSI code page that maps EB to "ë", as Windows-1252 does. In a
// literal, a hex escape runs on over following hex digits; here the quote behind it ends it.
const StreamCase StreamCases[] = {
    {"Utf16LittleEndian", Utf16LE(u"SELECT 'Zoë';\r\nSELECT 2;")},
    {"Utf8", WithMark({0xEF, 0xBB, 0xBF}, "SELECT 'Zo\xC3\xAB';\r\nSELECT 2;")},
    {"AnsiCodePageWithoutMark", WithMark({}, "SELECT 'Zo\xEB';\r\nSELECT 2;")},
};

INSTANTIATE_TEST_SUITE_P(Encodings, ScriptStream, testing::ValuesIn(StreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A delimiter command must hold for the rest of its run and no longer.
TEST(ScriptRun, DelimiterReadsAsBeforeAfterAScriptThatChangesIt) {
    Recorded recorded;
    RecordingScript r(recorded);
    r.script->GetSQL().SetText(u"DELIMITER $$\nSELECT 1; SELECT 2 $$\nSELECT 3 $$");
    r.script->Execute();
    EXPECT_EQ(Utf16ToUtf8(r.script->GetDelimiter()), ";");
    // The event sees the delimiter command too, already omitted.
    ASSERT_EQ(recorded.sql.size(), 3u);
    EXPECT_EQ(Utf16ToUtf8(recorded.sql[0]), "DELIMITER $$");
    // Under "$$" the ";" is ordinary text, so both SELECTs stay one statement.
    EXPECT_EQ(Utf16ToUtf8(recorded.sql[1]), "SELECT 1; SELECT 2");
    EXPECT_EQ(Utf16ToUtf8(recorded.sql[2]), "SELECT 3");
    // The next run starts with ";" again.
    recorded.sql.clear();
    // This text tells the two delimiters apart. With ";" it gives "SELECT 1" and "SELECT 2 $$",
    // the second ended by the end of the text; with a leftover "$$" it would give the single
    // statement "SELECT 1; SELECT 2".
    r.script->GetSQL().SetText(u"SELECT 1; SELECT 2 $$");
    r.script->Execute();
    ASSERT_EQ(recorded.sql.size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(recorded.sql[1]), "SELECT 2 $$");
}

// The "//" on the third line closes a statement with nothing in it. It must not be reported, and
// neither of its characters may turn up in front of "SELECT 2".
TEST(ScriptRun, EmptyStatementBetweenTwoCharacterDelimitersLeavesNothingBehind) {
    Recorded recorded;
    RecordingScript r(recorded);
    r.script->GetSQL().SetText(u"DELIMITER //\nSELECT 1//\n//SELECT 2//");
    r.script->Execute();
    // The delimiter command and the two SELECTs; the empty statement would make it four.
    ASSERT_EQ(recorded.sql.size(), 3u);
    EXPECT_EQ(Utf16ToUtf8(recorded.sql[1]), "SELECT 1");
    EXPECT_EQ(Utf16ToUtf8(recorded.sql[2]), "SELECT 2");
}

// Once the statements have been collected, a run must use those very items, with the changes made
// to them, instead of splitting the text afresh and losing the omit flag set here.
TEST(ScriptRun, CollectedStatementsRunWithTheirOmitFlagsAndParameters) {
    std::vector<std::pair<std::string, bool>> seen;
    std::unique_ptr<TMyConnection> connection(platform::Create<TMyConnection>());
    auto script = NewScript(u"SELECT :id;\nSELECT 2;\nSELECT 3;");
    script->SetConnection(connection.get());
    script->SetNoPreconnect(true);
    script->SetBeforeExecute([&](platform::TObject*, String& sql, bool& omit) {
        // Notes the flag before overwriting it, so the list shows what the collection said and not
        // what this handler decides.
        seen.emplace_back(Utf16ToUtf8(sql), omit);
        omit = true;
    });
    TDAStatements& statements = script->GetStatements();
    ASSERT_EQ(statements.Count(), 3);
    TDAParams& params = statements.Items(0)->GetParams();
    // The parameter belongs to the statement that names it: ":id" appears in the first item, while
    // the second has none.
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(Utf16ToUtf8(params.Items(0)->GetName()), "id");
    EXPECT_EQ(statements.Items(1)->GetParams().Count(), 0);
    // An omitted statement still reaches the event, which then sees the flag as true.
    statements.Items(1)->SetOmit(true);

    script->Execute();
    const std::vector<std::pair<std::string, bool>> expected = {
        {"SELECT :id", false}, {"SELECT 2", true}, {"SELECT 3", false}};
    EXPECT_EQ(seen, expected);
    // A second run goes through the collection again, from its first item.
    seen.clear();
    // The expected flags are the same as in the first run, so the handler's omit = true applied to
    // that run alone and was not written back to the items: the first and third come as false
    // again.
    script->Execute();
    EXPECT_EQ(seen, expected);
}

// NewScript leaves the connection unset, so Execute has to raise a database error with a clear
// message. FAIL covers the case where it returns normally.
TEST(ScriptRun, ExecuteWithoutConnectionRaises) {
    auto script = NewScript(u"SELECT 1");
    try {
        script->Execute();
        FAIL() << "no error";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "Connection is not defined");
    }
}

TEST(ScriptRun, MacrosAreExpandedBeforeTheStatementIsHandedOver) {
    Recorded recorded;
    RecordingScript r(recorded);
    r.script->GetSQL().SetText(u"SELECT * FROM &tab;");
    // The value goes into the text as it is, without quotes, which is what lets a macro stand for
    // a table name where a parameter could not.
    r.script->MacroByName(u"tab")->SetValue(u"members");
    r.script->Execute();
    ASSERT_EQ(recorded.sql.size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(recorded.sql[0]), "SELECT * FROM members");
}

// The handler replaces the text while the run is still working through the old one. The run must
// end there: neither the rest of the old text nor the new one may be handed over before the next
// Execute.
TEST(ScriptRun, ChangingTheTextInsideARunStopsItSafely) {
    Recorded recorded;
    RecordingScript r(recorded);
    r.script->GetSQL().SetText(u"SELECT 1; SELECT 2; SELECT 3;");
    TMyScript* script = r.script.get();
    // Takes the place of the handler RecordingScript installed, so it has to record and omit by
    // itself.
    script->SetBeforeExecute([&](platform::TObject*, String& sql, bool& omit) {
        recorded.sql.push_back(sql);
        omit = true;
        // The size check limits the change to the first statement. In the second run the count is
        // already 2 when it is reached, so the new text is left alone.
        if (recorded.sql.size() == 1) script->GetSQL().SetText(u"SELECT 9;");
    });
    script->Execute();
    // "SELECT 1" alone: "SELECT 2" and "SELECT 3" are dropped with the old text, and "SELECT 9"
    // has not been started.
    ASSERT_EQ(recorded.sql.size(), 1u);
    // The new text runs from its start next time.
    script->Execute();
    ASSERT_EQ(recorded.sql.size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(recorded.sql[1]), "SELECT 9");
}

}  // namespace
}  // namespace dal::test
