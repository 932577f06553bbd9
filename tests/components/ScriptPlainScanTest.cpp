// The MySQL splitter passes over the plain part of a statement's body without the lexer's
// tokens. Against the lexer alone, every script of the table must split into the same
// statements (text, kind, omit flag, place, whether a parameter may be in it) and fail with
// the same error, read from a text and from UTF-8 streams read in blocks so small that
// tokens, line ends and characters straddle them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/tools/MyScript.h"
#include "mysql/MyParser.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;

// One statement as the script reported it. The defaulted comparison goes member by member, so a
// field added here joins the test's equality check by itself, but it shows up in a failure message
// only once Describe prints it.
struct Seen {
    String sql;
    int type = 0;
    bool omit = false;
    bool withoutParams = false;
    int64_t startPos = 0, endPos = 0, startLine = 0, endLine = 0, startOffset = 0, endOffset = 0;
    bool operator==(const Seen&) const = default;
};

// Puts the statements and the error into one text, so that a mismatch prints both sides readably.
// The error is compared through this text alone; Seen has no place for it.
std::string Describe(const std::vector<Seen>& statements, const std::string& error) {
    std::string text;
    for (const Seen& s : statements) {
        text += "[" + Utf16ToUtf8(s.sql) + "] type " + std::to_string(s.type) + " omit " +
                std::to_string(s.omit) + " noparams " + std::to_string(s.withoutParams) + " pos " +
                std::to_string(s.startPos) + "-" + std::to_string(s.endPos) + " line " +
                std::to_string(s.startLine) + ":" + std::to_string(s.startOffset) + "-" +
                std::to_string(s.endLine) + ":" + std::to_string(s.endOffset) + "\n";
    }
    return text + "error: " + error + "\n";
}

// Lexers reading a stream a few bytes at a time.
template <int Bytes>
class SmallBlockParserClass : public TSQLParserClassOf<TMyParser> {
public:
    // Takes the lexer from the base class and shrinks its block before handing it back. With a
    // block of 1 byte, the two UTF-8 bytes of "ø" and the two characters of "\r\n" arrive in
    // separate reads.
    TMyParser* Create(platform::TStream* stream, Encoding* encoding) const override {
        auto* lexer = TSQLParserClassOf<TMyParser>::Create(stream, encoding);
        lexer->SetStreamBlockSize(Bytes);
        return lexer;
    }
};

// Needed ahead of its definition because the two classes name each other: the processor's Script()
// returns this type, and the script's GetProcessorClass names the processor.
class ComparedScript;

class ComparedProcessor : public TMyScriptProcessor {
    PLATFORM_CLASS(ComparedProcessor, TMyScriptProcessor)

    explicit ComparedProcessor(TDAScript* owner) : TMyScriptProcessor(owner) {}
    const TSQLParserClass* GetParserClass() override;

protected:
    bool CanPassPlainBody(int statementType) override;
    void ScanPlainBody(platform::StringView ahead, TPlainBody& body) override;
    void BeforeStatement(const String& sql, int statementType, bool& omit) override;

    ComparedScript& Script() const;
};

// Records every statement handed over and omits it; lexOnly turns the plain scan off.
class ComparedScript : public TMyScript {
    PLATFORM_CLASS(ComparedScript, TMyScript)

    using TMyScript::TMyScript;

    // Read while the script runs, as blockBytes is, so both have to be set before Execute or
    // ExecuteStream.
    bool lexOnly = false;
    int blockBytes = 0;  // 0: the lexer's own block size
    // Grows over the runs of one script and is not cleared in between; RunScript therefore makes a
    // new script for each outcome.
    std::vector<Seen> seen;
    // Length passed over by the plain scan, summed over its calls.
    int64_t passedPlain = 0;

protected:
    TDAScriptProcessorClass GetProcessorClass() override {
        return TDAScriptProcessorClass::Of<ComparedProcessor>();
    }
};

// An unchecked downcast: it holds because ComparedScript::GetProcessorClass is what names this
// processor class. Another owner type would make it undefined behaviour.
ComparedScript& ComparedProcessor::Script() const {
    return *static_cast<ComparedScript*>(FOwner);
}

// The block size is a template argument, so each size needs an object and a case here. A size
// without a case falls back to the normal lexer class and its own block size, without an error.
// The objects are static because the returned pointer is used after the call.
const TSQLParserClass* ComparedProcessor::GetParserClass() {
    static const SmallBlockParserClass<1> one;
    static const SmallBlockParserClass<2> two;
    static const SmallBlockParserClass<3> three;
    static const SmallBlockParserClass<7> seven;
    switch (Script().blockBytes) {
        case 1:
            return &one;
        case 2:
            return &two;
        case 3:
            return &three;
        case 7:
            return &seven;
        default:
            return TMyScriptProcessor::GetParserClass();
    }
}

// In a lexOnly run the refusal comes before the base class is asked; otherwise the base class's
// own conditions decide as usual.
bool ComparedProcessor::CanPassPlainBody(int statementType) {
    return !Script().lexOnly && TMyScriptProcessor::CanPassPlainBody(statementType);
}

void ComparedProcessor::ScanPlainBody(platform::StringView ahead, TPlainBody& body) {
    // The base call comes first because body is its output: passed.length is the count of this
    // scan only after it.
    TMyScriptProcessor::ScanPlainBody(ahead, body);
    Script().passedPlain += body.passed.length;
}

void ComparedProcessor::BeforeStatement(const String& sql, int statementType, bool& omit) {
    TDAScript& owner = *FOwner;
    // The omit flag is stored as it arrives, before it is overwritten below, so a difference in
    // what the processor itself omits stays visible. The positions are the owner's at this moment,
    // while this statement is the current one.
    Script().seen.push_back({sql, statementType, omit, LexedWithoutParams(), owner.GetStartPos(),
                             owner.GetEndPos(), owner.GetStartLine(), owner.GetEndLine(),
                             owner.GetStartOffset(), owner.GetEndOffset()});
    omit = true;
}

struct Outcome {
    std::vector<Seen> statements;
    std::string error;
    int64_t passedPlain = 0;
};

// Runs the script on a connection that is never opened: every statement is omitted.
Outcome RunScript(const String& text, bool lexOnly, int blockBytes, bool fromStream) {
    // Declared before the script, so it is destroyed after it: the script is given a plain pointer
    // to the connection.
    std::unique_ptr<TMyConnection> connection(platform::Create<TMyConnection>());
    std::unique_ptr<ComparedScript> script(platform::Create<ComparedScript>());
    script->SetConnection(connection.get());
    script->SetNoPreconnect(true);
    script->lexOnly = lexOnly;
    script->blockBytes = blockBytes;
    Outcome outcome;
    try {
        if (fromStream) {
            const std::string utf8 = Utf16ToUtf8(text);
            // The UTF-8 byte order mark. Without it the stream would be read in the ANSI code
            // page, and "ø" would no longer arrive as one character.
            std::vector<uint8_t> bytes = {0xEF, 0xBB, 0xBF};
            bytes.insert(bytes.end(), utf8.begin(), utf8.end());
            platform::TBytesStream stream(std::move(bytes));
            script->ExecuteStream(&stream);
        } else {
            script->GetSQL().SetText(text);
            script->Execute();
        }
    } catch (const platform::Exception& e) {
        // A failure is part of the outcome, as the unterminated literals need. Exceptions of other
        // types leave this function and fail the test.
        outcome.error = Utf16ToUtf8(e.Message());
    }
    // Copied after the try block, so the statements reported before an error are kept and compared
    // too.
    outcome.statements = script->seen;
    outcome.passedPlain = script->passedPlain;
    return outcome;
}

struct PlainScanCase {
    const char* name;
    String script;
};

void PrintTo(const PlainScanCase& c, std::ostream* os) {
    *os << c.name;
}

// A row carries no expected split, since the lexer's own run supplies it. Each name becomes part
// of a test name, so it must be unique and made of letters, digits or underscores.
const PlainScanCase PlainScanCases[] = {
    {"DumpRows",
     u"LOCK TABLES t WRITE;\r\nINSERT INTO t VALUES\r\n (1,'a','2015-01-01',0.37),\r\n"
     u" (2,NULL,'x',-1.5e3);\r\nUNLOCK TABLES;\r\n"},
    {"DelimitersInsideLiterals",
     u"INSERT INTO t VALUES (1,'a;b'),(2,'it''s; \\' ;'),(3,\"dq;\\\";x\"),(4,'');\nSELECT 2;"},
    {"BackquotedNamesAndParameters",
     u"INSERT INTO `a;b` (`c:d`, `e\\`) VALUES (1);\nSELECT x FROM t WHERE a = :p;\n"
     u"SELECT 'no :p' FROM t /* :q */ -- :r\n;\nSELECT 1 # :s\n;"},
    {"Comments",
     u"SELECT 1 -- c;\n, 2 # x;\n, 3 /* ; */ , 4 /*/ ; */, 5 --x;\nSELECT 6 --\t;\n;"
     u"SELECT 7 -- ;\r\n; SELECT /*!40101 8 */ ;"},
    {"DelimiterCommands",
     u"DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; END$$\nDELIMITER ;\n"
     u"SELECT 1; SELECT a, delimiter FROM t; SELECT 2;\nSELECT b DeLiMiTeR //\nSELECT 3//"},
    {"OneCharacterDelimiter", u"DELIMITER !\nSELECT 1, 'x!' ! SELECT 2 !\nDELIMITER ;\nSELECT 3;"},
    {"TwoCharacterDelimiter",
     u"DELIMITER ;;\nINSERT INTO t VALUES (1),(2);;\nSELECT ';;' ;\n;\nDELIMITER ;\nSELECT 4;"},
    {"SlashLines", u"SELECT 1\n/\nSELECT 2 / 3\n/ \nSELECT 4 /x\n  /\nSELECT 5\n/"},
    {"MultiByteText",
     u"INSERT INTO t VALUES ('Tromsø;é','日本;語'),(x'41', `ø:`) , (é, 𝄞);\r\nSELECT 'ø'\r\n;"},
    {"UnterminatedString", u"SELECT 1; SELECT a, 'abc;\nSELECT 2;"},
    {"UnterminatedComment", u"SELECT 1; SELECT a, /* open ; "},
    {"UnterminatedName", u"SELECT 1; SELECT a, `open;"},
    {"LineEnds", u"SELECT 1,\r\n2,\r3,\n4\r\n\r\n;\n\n  SELECT\t'a\r\nb\\\r\n', `x\ry`, 5 ;  \n\r"},
    {"Numbers", u"SELECT a, 1.5, .5, 1., 1.e3, 12abc, 1.x, 3$;SELECT b, 4."},
    {"DollarWords", u"SELECT a, $b, c$d, $$ FROM t;SELECT e, f$"},
    {"EscapesAtTheEnd", u"SELECT a, 'a\\'';SELECT b, 'b\\\\';SELECT c, 'c\\"},
    {"CreateTableBody",
     u"CREATE TABLE t (a INT, b TEXT) DEFAULT CHARSET=utf8mb4 COMMENT='x;y' ;SELECT 1"},
    {"CharacterTheLexerRefuses", u"SELECT 1; SELECT a, b \x01;"},
    {"DashesAtTheEnd", u"SELECT a, 1 -"},
    {"InlineCommentAtTheEnd", u"SELECT a, 1 -- x"},
    {"ExecutableComments",
     u"SELECT a, /*!50100 :p */ ;\nSELECT b, /*!40101 1; SELECT 2 */ ;\nSELECT c, /*M!x*/ */ ;"
     u"SELECT d, 1 --\f:q\n, 2\f;SELECT e, /*!50100 '*/' /* ; */ */;"},
};

class PlainScan : public testing::TestWithParam<PlainScanCase> {};

TEST_P(PlainScan, SplitsAsTheLexerAlone) {
    const String& text = GetParam().script;
    const Outcome lexed = RunScript(text, true, 0, false);
    // Proves that lexOnly really keeps the scan out; otherwise the reference would come from the
    // code under test.
    EXPECT_EQ(lexed.passedPlain, 0);
    struct Variant {
        int blockBytes;
        bool fromStream;
    };
    const Variant variants[] = {{0, false}, {0, true}, {1, true}, {2, true}, {3, true}, {7, true}};
    for (const Variant& v : variants) {
        SCOPED_TRACE("block bytes " + std::to_string(v.blockBytes) + ", stream " +
                     std::to_string(v.fromStream));
        // A stream run is measured against a lexer run over the same stream with the same block
        // size. Text and stream may differ by themselves, for example in line ends, and that must
        // not count as a difference of the scan.
        const Outcome reference = v.fromStream ? RunScript(text, true, v.blockBytes, true) : lexed;
        const Outcome scanned = RunScript(text, false, v.blockBytes, v.fromStream);
        EXPECT_EQ(Describe(scanned.statements, scanned.error),
                  Describe(reference.statements, reference.error));
        // Compares the UTF-16 text and the fields directly, behind the readable comparison above.
        EXPECT_TRUE(scanned.statements == reference.statements);
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, PlainScan, testing::ValuesIn(PlainScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards against a scan that gives up early: the split would still be right, so the comparisons
// above would not notice. The text has 64 characters, so at least 40 must be passed. Between
// "INSERT INTO" and the final ";" lie 50; leaving even the shorter row of 16 to the lexer would
// give 34 at best.
TEST(PlainScanReach, DumpRowsArePassedWithoutTokens) {
    const String rows = u"INSERT INTO t VALUES\r\n (1,'a b',NULL,-2.5),\r\n (2,'c;d',`e`,3);\r\n";
    const Outcome scanned = RunScript(rows, false, 0, false);
    ASSERT_EQ(scanned.statements.size(), 1u);
    // Everything behind "INSERT INTO" up to the delimiter, but for the lexer's look at "t".
    EXPECT_GE(scanned.passedPlain, int64_t(rows.size()) - 24);
}

}  // namespace
}  // namespace dal::test
