/*
 * Checks a tokenizer, its SQL dialect and the functions that edit clauses of a SELECT statement by
 * comparing exact output text, token codes and positions. The lexer tests turn a token sequence
 * into one string or a vector of records, so that a single comparison covers a whole text. Stream
 * input is judged against the same script read from memory, which makes text mode the reference
 * for decoding and positions. The clause tests pass a parser class to free functions, and a small
 * dialect with a LIMIT clause shows that the class decides where a clause ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/CLRClasses.h"
#include "foundation/CRParser.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Streams.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

using platform::String;
using platform::Utf16ToUtf8;

// The base lexer with its character count in view.
class TPeekParser : public TParser {
public:
    using TParser::TParser;
    // StreamLength counts bytes as long as the stream is not fully decoded and characters
    // afterwards, so its meaning depends on when it is read.
    int64_t CharCount() const { return StreamLength; }
};

// A dialect whose SELECT has a LIMIT clause after ORDER BY, as the MySQL one has.
class TLimitParser : public TSQLParser {
public:
    // While the TSQLParser part is being constructed, a virtual call cannot reach the InitParser
    // override below. Both constructors therefore set the clause list themselves once the base is
    // complete.
    explicit TLimitParser(const String& text) : TSQLParser(text) { InitLimitClauses(); }
    TLimitParser(platform::TStream* stream, Encoding* encoding) : TSQLParser(stream, encoding) {
        InitLimitClauses();
    }
    // The static local lives until the process ends, so the returned pointer can be stored in case
    // tables and passed to the clause functions without an owner.
    static const TSQLParserClass* Class() {
        static const TSQLParserClassOf<TLimitParser> instance;
        return &instance;
    }
    const TSQLParserClass* ParserClass() const override { return Class(); }

protected:
    // The base runs first and the list is assigned last, so whatever clauses the base sets up are
    // replaced and not the other way round.
    void InitParser() override {
        TSQLParser::InitParser();
        InitLimitClauses();
    }

private:
    // The assignment replaces the whole list. Its order is the order of clauses in a statement:
    // lxLIMIT stands behind lxORDER, which lets a new WHERE or ORDER BY go in front of an existing
    // LIMIT.
    void InitLimitClauses() { FClauses = {lxWHERE, lxGROUP, lxHAVING, lxORDER, lxLIMIT}; }
};

enum LexerKind { Base, Sql };

std::unique_ptr<TParser> MakeLexer(LexerKind kind, const String& text) {
    if (kind == Base) return std::make_unique<TParser>(text);
    return std::make_unique<TSQLParser>(text);
}

// "code:lexem" per token, blank-separated, up to the end token.
std::string Dump(TParser& parser) {
    // Reading starts at the parser's current position and uses up the text, so a second dump needs
    // ToBegin or SetText first. The end token is not part of the result, and an empty text gives
    // an empty string.
    std::string out;
    String lexem;
    for (int code = parser.GetNext(lexem); code != tokEnd; code = parser.GetNext(lexem)) {
        if (!out.empty()) out += ' ';
        out += std::to_string(code) + ":" + Utf16ToUtf8(lexem);
    }
    return out;
}

// Rows may leave out the last two members; the defaults then drop blanks and keep comments.
struct TokenCase {
    LexerKind kind;
    const char16_t* text;
    const char* tokens;
    bool omitBlank = true;
    bool omitComment = false;
};

// The same text can give different codes in the two dialects. "<" is symbol 18 in the base lexer,
// but the SQL lexer has no such symbol and reports -102, while "=" is 19 in both. A double-quoted
// word is a string without its quotes in the base lexer and an identifier that keeps them in the
// SQL one.
TEST(TParserTest, GetNext_TokenKindsOfBothDialects) {
    const TokenCase cases[] = {
        {Sql, u"select a from t", "147:SELECT -103:a 116:FROM -103:t"},
        {Sql, u"a<=b", "-103:a -102:< 19:= -103:b"},
        {Base, u"a<=b", "-103:a 18:< 19:= -103:b"},
        {Sql, u"3.14 1e5 7.", "-105:3.14 -105:1 -103:e5 -105:7 14:."},
        {Base, u"3.14", "-105:3.14"},
        {Sql, u"x--y\nz", "-103:x -108:--y -103:z"},
        {Base, u"x//y\nz", "-103:x -108://y -103:z"},
        {Base, u"x-y/z", "-103:x 13:- -103:y 15:/ -103:z"},
        {Sql, u"#tmp a$b", "-103:#tmp -103:a$b"},
        {Base, u"#tmp a$b", "3:# -103:tmp -103:a$b"},
        {Sql, u"\"Select\" \"a b", "-103:\"Select\" -103:\"a b"},
        {Base, u"\"Select\"", "-106:Select"},
        {Sql, u"'a''b' 'open", "-106:a -106:b -106:open"},
        {Sql, u"a/*/b/* c\n*/d/* open", "-103:a -108:/*/ -103:b -108:/* c\n*/ -103:d -108:/* open"},
        {Sql, u"a&b|c!", "-103:a -102:& -103:b -102:| -103:c -102:!"},
        {Base, u"a AND not b Or c", "-103:a 29:AND 30:NOT -103:b 31:OR -103:c"},
        {Sql, u"a AND not b Or c", "-103:a 101:AND 130:NOT -103:b 134:OR -103:c"},
        {Sql, u"\u00e9t\u00e9 \u4e2d\u6587", "-103:\u00e9t\u00e9 -103:\u4e2d\u6587"},
        {Sql, u"a \t\r\n b", "-103:a -107: \t\r\n  -103:b", false},
        {Sql, u"a /*c*/ -- d\n b", "-103:a -103:b", true, true},
        {Sql, u"(?,:p@;)", "8:( 21:? 12:, 16:: -103:p 22:@ 17:; 9:)"},
        {Base, u"[\\]^_`", "23:[ 24:\\ 25:] 26:^ -103:_ 28:`"},
    };
    for (const TokenCase& c : cases) {
        std::unique_ptr<TParser> parser = MakeLexer(c.kind, c.text);
        parser->SetOmitBlank(c.omitBlank);
        parser->SetOmitComment(c.omitComment);
        EXPECT_EQ(Dump(*parser), c.tokens) << Utf16ToUtf8(c.text);
    }
}

// Uppered and OmitKeywords act on different things. With Uppered off, "Select" still gets keyword
// code 147 and just keeps its spelling; with OmitKeywords on, the word loses its code and comes
// back as identifier -103.
TEST(TParserTest, GetNext_OptionsChangeKeywordsAndStrings) {
    TSQLParser parser(u"Select 'x' From");
    parser.SetUppered(false);
    parser.SetQuotedString(true);
    EXPECT_EQ(Dump(parser), "147:Select -106:'x' 116:From");

    // SetText starts over on the same parser object, which had already reached the end of its
    // first text.
    parser.SetText(u"select from");
    parser.SetOmitKeywords(true);
    EXPECT_EQ(Dump(parser), "-103:select -103:from");

    // Identifiers that are no keywords keep their case whatever Uppered says.
    TSQLParser upper(u"MixedCase");
    EXPECT_EQ(Dump(upper), "-103:MixedCase");
}

// With a comma as separator, the base lexer splits "3.14" into 3, a dot and 14, and reads "3,14"
// as one number. The SQL lexer reads "3.14" whole under the same setting.
TEST(TParserTest, GetNext_DecimalSeparatorOfTheProcessRulesTheBaseLexer) {
    platform::FormatSettings().DecimalSeparator = u',';
    TParser base(u"3.14 3,14");
    TSQLParser sql(u"3.14");
    // The reset comes after both constructors and before the first token is read, so the comma can
    // reach the base lexer just through its construction. It also keeps this process-wide setting
    // from leaking into later tests.
    platform::ResetFormatSettings();
    EXPECT_EQ(Dump(base), "-105:3 14:. -105:14 -105:3,14");
    EXPECT_EQ(Dump(sql), "-105:3.14");
}

TEST(TParserTest, GetNext_UnclassifiedCharacterRaisesWithItsCode) {
    // The message holds the code as four hex digits and then the raw character in quotes. The
    // second text is built with an explicit length of 2, because a plain literal would end at its
    // NUL and the character under test would be lost.
    const struct {
        String text;
        String message;
    } cases[] = {
        {u"a \f b", u"Parser: The unknown symbol $000C  '\f'"},
        {String(u"x\0", 2), u"Parser: The unknown symbol $0000  '" + String(1, u'\0') + u"'"},
    };
    for (const auto& c : cases) {
        TSQLParser parser(c.text);
        // The leading identifier is read outside the try block, so an exception on this call would
        // fail the test instead of passing for the expected one.
        parser.GetNextToken();
        try {
            parser.GetNextToken();
            ADD_FAILURE() << "no error";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// Lines and columns count from zero, and the current values describe the place just behind the
// token. "\r\n", "\n" and a lone "\r" each count as one line end.
TEST(TParserTest, Positions_LinesAndColumnsFollowEveryKindOfLineEnd) {
    TSQLParser parser(u"a\r\nb\nc\rd /*\r\n*/ e");
    parser.SetOmitComment(true);
    struct Step {
        int64_t currLine, currCol, prevLine, prevCol, currPos, prevPos;
    };
    const Step steps[] = {
        {0, 1, 0, 0, 1, 0},   // a
        {1, 1, 0, 1, 4, 1},   // b, scanned from behind a
        {2, 1, 1, 1, 6, 4},   // c
        {3, 1, 2, 1, 8, 6},   // d
        {4, 4, 3, 1, 17, 8},  // e, behind a comment that holds a line end
    };
    for (const Step& s : steps) {
        ASSERT_NE(parser.GetNextToken(), tokEnd);
        EXPECT_EQ(parser.CurrLine(), s.currLine) << Utf16ToUtf8(parser.GetLexem());
        EXPECT_EQ(parser.CurrCol(), s.currCol) << Utf16ToUtf8(parser.GetLexem());
        EXPECT_EQ(parser.PrevLine(), s.prevLine) << Utf16ToUtf8(parser.GetLexem());
        EXPECT_EQ(parser.PrevCol(), s.prevCol) << Utf16ToUtf8(parser.GetLexem());
        EXPECT_EQ(parser.CurrPos(), s.currPos) << Utf16ToUtf8(parser.GetLexem());
        EXPECT_EQ(parser.PrevPos(), s.prevPos) << Utf16ToUtf8(parser.GetLexem());
    }
    EXPECT_EQ(parser.GetNextToken(), tokEnd);
    // Reading the end token shifts the positions once more: the start of the scan for e, which was
    // PrevPos in the last step, is now PrevPrevPos.
    EXPECT_EQ(parser.PrevPrevPos(), 8);
}

TEST(TParserTest, Positions_LineEndsInStringsCountOnlyWithAdvancedParsing) {
    for (bool advanced : {false, true}) {
        TSQLParser parser(u"'a\r\nb' c");
        parser.SetAdvancedStringParsing(advanced);
        parser.GetNextToken();
        EXPECT_EQ(parser.GetNextToken(), tokIdent);
        EXPECT_EQ(parser.CurrLine(), advanced ? 1 : 0);
    }
}

TEST(TParserTest, Back_RereadsTheTokenWithoutCountingItsLinesTwice) {
    TSQLParser parser(u"\n\n SELECT\n x");
    EXPECT_EQ(parser.GetNextToken(), lxSELECT);
    const int64_t line = parser.CurrLine();
    const int64_t col = parser.CurrCol();
    parser.Back();
    EXPECT_EQ(parser.CurrLine(), 0);
    EXPECT_EQ(parser.GetNextToken(), lxSELECT);
    EXPECT_EQ(parser.GetLexem(), u"SELECT");
    EXPECT_EQ(parser.CurrLine(), line);
    EXPECT_EQ(parser.CurrCol(), col);
    EXPECT_EQ(parser.GetNextToken(), tokIdent);
    EXPECT_EQ(parser.CurrLine(), 3);
}

// With skipping, the FROM inside the brackets is passed over and the search stops at the outer
// one, so the next token is t. Without it, the search stops at the inner FROM, whose end is
// position 21. A code that does not occur uses up the text and gives tokEnd.
TEST(TParserTest, ToLexem_CodeSkipsSubQueriesOnlyWhenAsked) {
    const String text = u"SELECT (SELECT x FROM a) y FROM t";
    TSQLParser skipping(text);
    EXPECT_EQ(skipping.ToLexem(lxFROM, true), lxFROM);
    EXPECT_EQ(skipping.GetNextToken(), tokIdent);
    EXPECT_EQ(skipping.GetLexem(), u"t");

    TSQLParser plain(text);
    EXPECT_EQ(plain.ToLexem(lxFROM), lxFROM);
    EXPECT_EQ(plain.CurrPos(), 21);
    EXPECT_EQ(plain.ToLexem(lxWHERE), tokEnd);
}

// The list form tracks bracket depth and accepts a wanted code at depth zero. In "a (WHERE) ORDER"
// the WHERE is at depth 1, so the search goes on to ORDER and ends at 15. With nested set, the
// bracket that closes the surrounding level stops the search: in "a (b) c) WHERE" that is the
// second one, ending at 8.
TEST(TParserTest, ToLexem_CodeListStopsAtDepthZeroOrAtTheClosingBracket) {
    struct Case {
        const char16_t* text;
        bool nested;
        int expected;
        int64_t currPos;
    };
    const Case cases[] = {
        {u"a (WHERE) ORDER", false, lxORDER, 15},
        {u"a (b) c) WHERE", true, lxRightBracket, 8},
        {u"a (b) c) WHERE", false, tokEnd, 14},  // WHERE stands at depth -1
        {u"a (WHERE", false, tokEnd, 8},
    };
    for (const Case& c : cases) {
        TSQLParser parser(c.text);
        EXPECT_EQ(parser.ToLexem({lxWHERE, lxORDER}, c.nested), c.expected) << Utf16ToUtf8(c.text);
        EXPECT_EQ(parser.CurrPos(), c.currPos) << Utf16ToUtf8(c.text);
    }
}

// The text form ignores case but compares whole tokens, so RETURN and returnsx do not match
// "returns", nor do the quoted forms. "<" is found in "a <= b" because the SQL lexer reads "<" and
// "=" as separate tokens.
TEST(TParserTest, ToLexem_TextMatchesWholeTokensOnly) {
    struct Case {
        const char16_t* text;
        const char16_t* wanted;
        int64_t currPos;  // -1: not found
    };
    const Case cases[] = {
        {u"RETURN x RETURNS y", u"returns", 16},
        {u"'returns' \"RETURNS\" returnsx", u"RETURNS", -1},
        {u"a <= 10", u"10", 7},
        {u"a <= b", u"<", 3},
        {u"a = b", u"=", 3},
        {u"a -- returns\n", u"returns", -1},
    };
    for (const Case& c : cases) {
        TSQLParser parser(c.text);
        parser.SetOmitComment(true);
        const bool found = parser.ToLexem(String(c.wanted));
        EXPECT_EQ(found, c.currPos >= 0) << Utf16ToUtf8(c.text);
        if (found) {
            EXPECT_EQ(parser.CurrPos(), c.currPos) << Utf16ToUtf8(c.text);
        }
        // The search moves the position but does not record the tokens it passes. A caller that
        // needs the code of the match cannot take it from GetToken.
        EXPECT_EQ(parser.GetToken(), tokBlank) << "Token is left alone";
    }
}

// The comparison gives -1, 0 or 1 by place in the clause list and -2 for WHERE against FROM, which
// is no clause to it. As -2 is negative too, a check for "less than zero" would mistake that pair
// for an ordered one.
TEST(TSQLParserTest, ClausesAndClassQuestions) {
    TSQLParser parser(u"");
    EXPECT_EQ(parser.CompareClauseLexems(lxWHERE, lxORDER), -1);
    EXPECT_EQ(parser.CompareClauseLexems(lxORDER, lxWHERE), 1);
    EXPECT_EQ(parser.CompareClauseLexems(lxGROUP, lxGROUP), 0);
    EXPECT_EQ(parser.CompareClauseLexems(lxWHERE, lxFROM), -2);
    EXPECT_FALSE(parser.IsClauseLexem(lxLIMIT));
    EXPECT_EQ(parser.PosClauseLexem(lxMINUS), 5);
    EXPECT_EQ(parser.GetSymbolByCode(19), u"=");
    EXPECT_EQ(parser.GetSymbolByCode(18), u"");  // "<" is outside the SQL symbols
    EXPECT_FALSE(parser.IsMacroAllowed(tokString));
    EXPECT_TRUE(parser.IsMacroAllowed(tokIdent));
    EXPECT_TRUE(parser.IsSelectModifier(lxDISTINCT));
    EXPECT_FALSE(parser.IsSelectModifier(lxSELECT));
    EXPECT_TRUE(parser.IsFunctionOrConst(u"NULL"));
    EXPECT_FALSE(parser.IsFunctionOrConst(u"NOW"));

    TLimitParser limit(u"");
    EXPECT_TRUE(limit.IsClauseLexem(lxLIMIT));
    // Create hands over a raw pointer, which the unique_ptr owns from here on. That LIMIT then
    // counts as a clause proves that the class object built the derived dialect and not a plain
    // TSQLParser.
    std::unique_ptr<TSQLParser> made(TLimitParser::Class()->Create(String(u"LIMIT")));
    EXPECT_TRUE(made->IsClauseLexem(made->GetNextToken()));
}

// The exact counts make an added or lost entry show up here, so a change to the tables needs a
// change to these numbers. The lookup of "within" also shows that keywords are found regardless of
// case.
TEST(TSQLParserTest, KeywordTablesHoldTheirCodes) {
    const TIntValueStringList* keywords = SQLKeywordLexems();
    EXPECT_EQ(keywords->GetCount(), 51);
    int value = 0;
    EXPECT_TRUE(keywords->TryGetValue(u"within", value));
    EXPECT_EQ(value, 158);
    EXPECT_TRUE(keywords->TryGetValue(u"VALUES", value));
    EXPECT_EQ(value, 157);
    EXPECT_EQ(ParserSymbolLexems()->GetCount(), 28);
    EXPECT_EQ(SQLSymbolLexems()->GetCount(), 11);
    EXPECT_TRUE(SQLSymbolChars().test(u'('));
    EXPECT_FALSE(SQLSymbolChars().test(u'<'));
    EXPECT_TRUE(ParserSymbolChars().test(u'<'));
}

// --- stream input --------------------------------------------------------------------------

struct TokenTrace {
    int code;
    String lexem;
    int64_t currPos, prevPos, currLine, currCol, prevLine, prevCol;
    // The defaulted comparison covers the code, the text and the six positions, so one ASSERT_EQ
    // per token is enough and a member added later is compared as well.
    bool operator==(const TokenTrace&) const = default;
};

// Unlike Dump, the trace includes the end token, so the final positions are compared too.
std::vector<TokenTrace> Trace(TParser& parser) {
    std::vector<TokenTrace> trace;
    String lexem;
    for (;;) {
        const int code = parser.GetNext(lexem);
        trace.push_back({code, lexem, parser.CurrPos(), parser.PrevPos(), parser.CurrLine(),
                         parser.CurrCol(), parser.PrevLine(), parser.PrevCol()});
        if (code == tokEnd) return trace;
        // Every other token is read twice, so that Back works across block boundaries.
        if (trace.size() % 2 == 0) {
            // The second read is not recorded. It puts the parser behind the same token again, and
            // a position, line or column that Back failed to restore shows up in the records that
            // follow.
            parser.Back();
            parser.GetNext(lexem);
        }
    }
}

// The script mixes characters of one to four UTF-8 bytes, among them two that need a surrogate
// pair in UTF-16, with both "\r\n" and "\n" line ends, one of them inside a comment. The number
// appended to each round makes the repeated statements differ, so a skipped or repeated block
// cannot go unnoticed.
String MultibyteScript() {
    String text;
    for (int i = 0; i < 40; ++i) {
        text +=
            u"SELECT \u00e9t\u00e9, 'na\u00efve \U0001D11E \u4e2d\u6587', \"\u0416\u0436\" "
            u"FROM t -- \u00fc\u00df\r\nWHERE x = 3.25 /* \u20ac\n\U0001F600 */ AND y<>";
        text += platform::IntToStr(i) + u";\n";
    }
    // One token that spans many blocks.
    text += u"'" + String(3000, u'\u00e4') + u"' end";
    return text;
}

// Positions must match those of text mode, where they index a UTF-16 string; they count UTF-16
// units and not bytes, whatever the encoding of the stream.
TEST(TParserTest, StreamMode_SmallBlocksGiveTheTokensAndPositionsOfTextMode) {
    const String text = MultibyteScript();
    TSQLParser reference(text);
    reference.SetOmitBlank(false);
    const std::vector<TokenTrace> expected = Trace(reference);

    struct Source {
        const char* name;
        Encoding* encoding;
    };
    const Source sources[] = {
        {"UTF-8", Encoding::UTF8()},
        {"UTF-16LE", Encoding::Unicode()},
        {"UTF-16BE", Encoding::BigEndianUnicode()},
    };
    for (const Source& source : sources) {
        const TBytes bytes = source.encoding->GetBytes(text);
        // The small sizes put block boundaries inside tokens and between "\r" and "\n", while
        // 65536 takes in the whole script at once. Each run gets a new stream because parsing
        // moves the stream's position.
        for (int blockSize : {1, 2, 3, 5, 7, 64, 65536}) {
            platform::TBytesStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            TSQLParser parser(&stream, source.encoding);
            parser.SetStreamBlockSize(blockSize);
            parser.SetOmitBlank(false);
            const std::vector<TokenTrace> actual = Trace(parser);
            // The sizes are asserted first, since the loop below indexes both traces by the length
            // of the expected one.
            ASSERT_EQ(actual.size(), expected.size()) << source.name << " block " << blockSize;
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(actual[i], expected[i])
                    << source.name << " block " << blockSize << " token " << i << " "
                    << Utf16ToUtf8(expected[i].lexem) << " / " << Utf16ToUtf8(actual[i].lexem);
        }
    }
}

TEST(TParserTest, StreamMode_StartsAtTheStreamPositionAndRereadsOnToBegin) {
    const std::string bytes = "junk SELECT a\xC3\xA9 FROM t";
    platform::TBytesStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    stream.SetPosition(5);
    TPeekParser parser(&stream, Encoding::UTF8());
    parser.SetStreamBlockSize(3);
    EXPECT_EQ(parser.CharCount(), 17);  // bytes, an upper bound until the end is read
    const std::string first = Dump(parser);
    EXPECT_EQ(first, "-103:SELECT -103:a\xC3\xA9 -103:FROM -103:t");
    EXPECT_EQ(parser.CurrPos(), 16);
    EXPECT_EQ(parser.CharCount(), 16);  // characters, once they are all decoded
    // ToBegin must return to stream position 5 and not to 0; otherwise the second dump would begin
    // with the identifier junk.
    parser.ToBegin();
    EXPECT_EQ(Dump(parser), first);
}

// A null encoding selects the ANSI code page. Byte E9 is read as one character there, and the dump
// shows it as the two UTF-8 bytes C3 A9.
TEST(TParserTest, StreamMode_AnsiEncodingIsTheDefault) {
    const std::string bytes = "caf\xE9 = 'x'";  // code page 1252
    platform::TBytesStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    TSQLParser parser(&stream, nullptr);
    parser.SetStreamBlockSize(1);
    EXPECT_EQ(Dump(parser), "-103:caf\xC3\xA9 19:= -106:x");
}

// --- SELECT clause editing -----------------------------------------------------------------

const TSQLParserClass* SqlClass() {
    return TSQLParser::Class();
}

// Most rows need just the three texts; a row names a class when LIMIT has to count as a clause,
// which plain TSQLParser does not know.
struct EditCase {
    const char16_t* sql;
    const char16_t* argument;
    const char16_t* expected;
    const TSQLParserClass* parserClass = SqlClass();
    bool omitComment = false;
};

// The old condition is put in brackets and the new one follows with AND and a blank. The blank in
// front of the next clause stays, hence the two blanks before ORDER BY. Where a line comment ends
// a condition, "\r\n" is inserted before the bracket or clause that follows, or the comment would
// swallow it. A WHERE in a subquery, in a WITH part or behind the macro character is not the
// statement's own. Blank conditions and statements other than SELECT leave the text unchanged.
TEST(ClauseEditTest, AddWhereText_AndsTheConditionIntoTheStatementsWhere) {
    const EditCase cases[] = {
        {u"SELECT * FROM t WHERE a = 1 ORDER BY a", u"b = 2",
         u"SELECT * FROM t WHERE (a = 1) AND b = 2  ORDER BY a"},
        {u"SELECT * FROM t ORDER BY a", u"b = 2", u"SELECT * FROM t\r\nWHERE b = 2  ORDER BY a"},
        {u"SELECT * FROM t", u"b = 2", u"SELECT * FROM t\r\nWHERE b = 2 "},
        {u"SELECT * FROM t WHERE", u"b = 2", u"SELECT * FROM t WHERE b = 2"},
        {u"SELECT * FROM t;", u"b = 2", u"SELECT * FROM t\r\nWHERE b = 2 ;"},
        {u"SELECT * FROM t WHERE a = 1;", u"b = 2", u"SELECT * FROM t WHERE (a = 1) AND b = 2 ;"},
        {u"SELECT * FROM t WHERE a = 1 -- note", u"b = 2",
         u"SELECT * FROM t WHERE (a = 1 -- note\r\n) AND b = 2 "},
        // A condition's own line comment ends its line, not the clauses after it.
        {u"SELECT * FROM t WHERE a = 1 ORDER BY a", u"b = 2 -- why",
         u"SELECT * FROM t WHERE (a = 1) AND b = 2 -- why\r\n  ORDER BY a"},
        {u"SELECT * FROM t ORDER BY a", u"b = 2 -- why",
         u"SELECT * FROM t\r\nWHERE b = 2 -- why\r\n  ORDER BY a"},
        {u"SELECT * FROM t ORDER BY a", u"b = 2 /* why */",
         u"SELECT * FROM t\r\nWHERE b = 2 /* why */  ORDER BY a"},
        {u"SELECT * FROM (SELECT * FROM u WHERE c = 3) x", u"b = 2",
         u"SELECT * FROM (SELECT * FROM u WHERE c = 3) x\r\nWHERE b = 2 "},
        {u"SELECT * FROM t &WHERE", u"b = 2", u"SELECT * FROM t &WHERE\r\nWHERE b = 2 "},
        {u"WITH x AS (SELECT 1 a WHERE 1 = 1) SELECT * FROM x WHERE a = 1", u"b = 2",
         u"WITH x AS (SELECT 1 a WHERE 1 = 1) SELECT * FROM x WHERE (a = 1) AND b = 2 "},
        {u"SELECT LISTAGG(a) WITHIN GROUP (ORDER BY a) FROM t WHERE x = 1 GROUP BY b", u"b = 2",
         u"SELECT LISTAGG(a) WITHIN GROUP (ORDER BY a) FROM t WHERE (x = 1) AND b = 2  GROUP BY b"},
        {u"SELECT * FROM t WHERE a = 1 LIMIT 10", u"b = 2",
         u"SELECT * FROM t WHERE (a = 1) AND b = 2  LIMIT 10", TLimitParser::Class()},
        {u"SELECT * FROM t LIMIT 10", u"b = 2", u"SELECT * FROM t\r\nWHERE b = 2  LIMIT 10",
         TLimitParser::Class()},
        {u"SELECT * FROM t WHERE a = 1", u"  ", u"SELECT * FROM t WHERE a = 1"},
        {u"UPDATE t SET a = 1 WHERE b = 2", u"c = 3", u"UPDATE t SET a = 1 WHERE b = 2"},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(Utf16ToUtf8(AddWhereText(c.sql, c.argument, c.parserClass, c.omitComment, u"&")),
                  Utf16ToUtf8(c.expected))
            << Utf16ToUtf8(c.sql);
}

// AND binds tighter than OR: unbracketed, "a = 1 AND b = 2 OR c = 3" lets rows through
// that the old condition excluded.
TEST(ClauseEditTest, AddWhereText_BracketsAnOredConditionOnlyWhenAndingIt) {
    // The new condition is split into tokens to look for OR, XOR or "||" outside brackets. An OR
    // inside a string or brackets does not count, and neither do two "|" with a blank between
    // them. A condition that cannot be tokenized gets the bracket as well, since an extra pair
    // does not change its meaning.
    const EditCase cases[] = {
        {u"SELECT * FROM t WHERE a = 1", u"b = 2 OR c = 3",
         u"SELECT * FROM t WHERE (a = 1) AND (b = 2 OR c = 3) "},
        {u"SELECT * FROM t WHERE a = 1", u"b = 2 or c = 3",
         u"SELECT * FROM t WHERE (a = 1) AND (b = 2 or c = 3) "},
        {u"SELECT * FROM t WHERE a = 1", u"b XOR c",
         u"SELECT * FROM t WHERE (a = 1) AND (b XOR c) "},
        {u"SELECT * FROM t WHERE a = 1", u"b = 2 || c = 3",
         u"SELECT * FROM t WHERE (a = 1) AND (b = 2 || c = 3) "},
        {u"SELECT * FROM t WHERE a = 1", u"b = 2 OR c = 3 -- why",
         u"SELECT * FROM t WHERE (a = 1) AND (b = 2 OR c = 3 -- why\r\n) "},
        {u"SELECT * FROM t WHERE a = 1 ORDER BY a", u"b = 2 OR c = 3 -- why",
         u"SELECT * FROM t WHERE (a = 1) AND (b = 2 OR c = 3 -- why\r\n)  ORDER BY a"},
        {u"SELECT * FROM t WHERE a = 1 -- note", u"b OR c",
         u"SELECT * FROM t WHERE (a = 1 -- note\r\n) AND (b OR c) "},
        // no top-level OR: verbatim
        {u"SELECT * FROM t WHERE a = 1", u"(b = 2 OR c = 3) AND d = 4",
         u"SELECT * FROM t WHERE (a = 1) AND (b = 2 OR c = 3) AND d = 4 "},
        {u"SELECT * FROM t WHERE a = 1", u"b | c = 1 AND d = 'x OR y'",
         u"SELECT * FROM t WHERE (a = 1) AND b | c = 1 AND d = 'x OR y' "},
        {u"SELECT * FROM t WHERE a = 1", u"b | | c", u"SELECT * FROM t WHERE (a = 1) AND b | | c "},
        // not ANDed onto anything: verbatim
        {u"SELECT * FROM t", u"b = 2 OR c = 3", u"SELECT * FROM t\r\nWHERE b = 2 OR c = 3 "},
        {u"SELECT * FROM t WHERE", u"b = 2 OR c = 3", u"SELECT * FROM t WHERE b = 2 OR c = 3"},
        // unreadable by our lexer: bracketed to be safe
        {u"SELECT * FROM t WHERE a = 1", u"b = 1\f",
         u"SELECT * FROM t WHERE (a = 1) AND (b = 1\f) "},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(Utf16ToUtf8(AddWhereText(c.sql, c.argument, c.parserClass, c.omitComment, u"&")),
                  Utf16ToUtf8(c.expected))
            << Utf16ToUtf8(c.argument);
}

// The bracket around the old condition goes one blank behind WHERE; without that blank it
// must not land inside the condition's first token.
TEST(ClauseEditTest, AddWhereText_BracketsAConditionThatFollowsWhereDirectly) {
    // In "WHERE-1<a", a bracket placed one character later would give "-(1<a)", which negates the
    // comparison instead of the number.
    const EditCase cases[] = {
        {u"SELECT * FROM t WHERE'a'=x", u"b = 2", u"SELECT * FROM t WHERE('a'=x) AND b = 2 "},
        {u"SELECT * FROM t WHERE-1<a", u"b = 2", u"SELECT * FROM t WHERE(-1<a) AND b = 2 "},
        {u"SELECT * FROM t WHERE/*c*/a=1", u"b = 2", u"SELECT * FROM t WHERE(/*c*/a=1) AND b = 2 "},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(Utf16ToUtf8(AddWhereText(c.sql, c.argument, c.parserClass, c.omitComment, u"&")),
                  Utf16ToUtf8(c.expected))
            << Utf16ToUtf8(c.sql);
}

// In the first row, wherePos 23 is the one-based place of the a behind WHERE, where the opening
// bracket goes, and startPos 27 is the number of characters in front of the insertion. Putting "("
// before the a and ") AND b " behind "a = 1" gives the text that AddWhereText returns. For DELETE
// both positions are -1 and the condition stays as it was.
TEST(ClauseEditTest, FindWhereInsertPos_ReportsPositionsAndRewrittenCondition) {
    struct Case {
        const char16_t* sql;
        const char16_t* condition;
        int wherePos, startPos;
    };
    const Case cases[] = {
        {u"SELECT * FROM t WHERE a = 1 ORDER BY a", u") AND b ", 23, 27},
        {u"SELECT * FROM t WHERE", u" b", 22, 21},
        {u"SELECT * FROM t;", u"\r\nWHERE b ", 16, 15},
        {u"DELETE FROM t", u"b", -1, -1},
    };
    for (const Case& c : cases) {
        // The condition is passed by reference and rewritten, so each case needs a new one.
        // Starting the positions at 0 shows that the -1 results were really written.
        String condition = u"b";
        int wherePos = 0;
        int startPos = 0;
        FindWhereInsertPos(c.sql, condition, SqlClass(), false, u"&", wherePos, startPos);
        EXPECT_EQ(condition, c.condition) << Utf16ToUtf8(c.sql);
        EXPECT_EQ(wherePos, c.wherePos) << Utf16ToUtf8(c.sql);
        EXPECT_EQ(startPos, c.startPos) << Utf16ToUtf8(c.sql);
    }
}

// Here the old condition is dropped and the new one goes in without brackets. An empty argument
// removes the keyword too. A new clause follows on the same line in a one-line statement and on an
// indented line of its own in a multi-line one. Comment skipping decides whether a final "-- c"
// belongs to the condition: with it on, the comment survives the removal.
TEST(ClauseEditTest, SetWhereText_ReplacesOrRemovesTheCondition) {
    const EditCase cases[] = {
        {u"SELECT * FROM t WHERE a = 1 ORDER BY a", u"", u"SELECT * FROM t ORDER BY a"},
        {u"SELECT * FROM t WHERE a = 1 ORDER BY a", u"b = 2",
         u"SELECT * FROM t WHERE b = 2 ORDER BY a"},
        {u"SELECT * FROM t ORDER BY a", u"b = 2", u"SELECT * FROM t WHERE b = 2 ORDER BY a"},
        {u"SELECT * FROM t", u"b = 2", u"SELECT * FROM t WHERE b = 2"},
        {u"SELECT *\r\nFROM t", u"b = 2", u"SELECT *\r\nFROM t\r\n  WHERE b = 2"},
        {u"SELECT * FROM t WHERE a = 1", u"", u"SELECT * FROM t"},
        {u"SELECT * FROM t WHERE a = 1 -- c", u"", u"SELECT * FROM t -- c", SqlClass(), true},
        {u"SELECT * FROM (SELECT * FROM u WHERE c = 3) x", u"b = 2",
         u"SELECT * FROM (SELECT * FROM u WHERE c = 3) x WHERE b = 2"},
        {u"WITH x AS (SELECT 1 a) SELECT * FROM x WHERE a = 1", u"b = 2",
         u"WITH x AS (SELECT 1 a) SELECT * FROM x WHERE b = 2"},
        {u"SELECT * FROM t WHERE a = 1;", u"b = 2", u"SELECT * FROM t WHERE b = 2;"},
        {u"SELECT * FROM t;", u"b = 2", u"SELECT * FROM t WHERE b = 2;"},
        {u"SELECT * FROM t WHERE(a = 1) ORDER BY a", u"b = 2",
         u"SELECT * FROM t WHERE b = 2 ORDER BY a"},
        {u"SELECT * FROM t WHERE ORDER BY a", u"b = 2", u"SELECT * FROM t WHERE b = 2 ORDER BY a"},
        {u"SELECT * FROM t WHERE a = 1\r\n/*c*/ORDER BY a", u"",
         u"SELECT * FROM t\r\n/*c*/ORDER BY a"},
        {u"SELECT * FROM t WHERE a = 1 LIMIT 10", u"", u"SELECT * FROM t LIMIT 10",
         TLimitParser::Class()},
        {u"SELECT * FROM t LIMIT 10", u"b = 2", u"SELECT * FROM t WHERE b = 2 LIMIT 10",
         TLimitParser::Class()},
        {u"UPDATE t SET a = 1 WHERE b = 2", u"", u"UPDATE t SET a = 1 WHERE b = 2"},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(Utf16ToUtf8(SetWhereText(c.sql, c.argument, c.parserClass, c.omitComment)),
                  Utf16ToUtf8(c.expected))
            << Utf16ToUtf8(c.sql) << " / " << Utf16ToUtf8(c.argument);
}

// The argument separates its fields with semicolons, which become commas: "b;c" gives "ORDER BY
// b,c". A semicolon that ends the statement stays at the end. The old list runs up to the next
// clause, so its commas, brackets and CASE expression go with it, and a missing blank before LIMIT
// is supplied.
TEST(ClauseEditTest, SetOrderByText_ReplacesRemovesOrInsertsTheList) {
    const TSQLParserClass* limit = TLimitParser::Class();
    const EditCase cases[] = {
        {u"SELECT * FROM t ORDER BY a LIMIT 10", u"b;c", u"SELECT * FROM t ORDER BY b,c LIMIT 10",
         limit},
        {u"SELECT * FROM t ORDER BY a LIMIT 10", u"", u"SELECT * FROM t LIMIT 10", limit},
        {u"SELECT * FROM t LIMIT 10", u"b", u"SELECT * FROM t ORDER BY b LIMIT 10", limit},
        {u"SELECT * FROM t ORDER BY a DESC, (b) LIMIT 10", u"", u"SELECT * FROM t LIMIT 10", limit},
        {u"SELECT * FROM t ORDER BY a", u"b;c", u"SELECT * FROM t ORDER BY b,c"},
        {u"SELECT * FROM t ORDER BY a", u"", u"SELECT * FROM t"},
        {u"SELECT * FROM t", u"b", u"SELECT * FROM t ORDER BY b"},
        {u"SELECT * FROM t;", u"b", u"SELECT * FROM t ORDER BY b;"},
        {u"SELECT * FROM t ORDER BY a;", u"b", u"SELECT * FROM t ORDER BY b;"},
        {u"SELECT *\r\nFROM t", u"b", u"SELECT *\r\nFROM t\r\n  ORDER BY b"},
        {u"SELECT * FROM t ORDER BY CASE WHEN a = 1 THEN 0 ELSE 1 END, b", u"c",
         u"SELECT * FROM t ORDER BY c"},
        {u"SELECT * FROM (SELECT * FROM u ORDER BY c) x", u"b",
         u"SELECT * FROM (SELECT * FROM u ORDER BY c) x ORDER BY b"},
        {u"WITH x AS (SELECT 1 a ORDER BY a) SELECT * FROM x", u"a",
         u"WITH x AS (SELECT 1 a ORDER BY a) SELECT * FROM x ORDER BY a"},
        {u"SELECT * FROM t ORDER BY (a)LIMIT 1", u"b", u"SELECT * FROM t ORDER BY b LIMIT 1",
         limit},
        {u"INSERT INTO t VALUES (1)", u"b", u"INSERT INTO t VALUES (1)"},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(Utf16ToUtf8(SetOrderByText(c.sql, c.argument, c.parserClass)),
                  Utf16ToUtf8(c.expected))
            << Utf16ToUtf8(c.sql) << " / " << Utf16ToUtf8(c.argument);
}

// A clause's text runs from behind its keyword to the next clause of the same level. In the UNION
// row the WHERE belongs to the second SELECT, so the result is empty. DELETE has both keywords but
// gives two empty texts, so an empty result does not prove that the clause is absent.
TEST(ClauseEditTest, GetClauseTexts_ReadTopLevelClauses) {
    const String sql = u"SELECT * FROM t WHERE a = 1 ORDER BY a";
    EXPECT_EQ(GetWhereText(sql, SqlClass(), false, u"&"), u"a = 1");
    EXPECT_EQ(GetFromText(sql, SqlClass(), false, u"&"), u"t");

    struct Case {
        const char16_t* sql;
        const char16_t* where;
        const char16_t* from;
    };
    const Case cases[] = {
        {u"SELECT * FROM t", u"", u"t"},
        {u"SELECT * FROM t WHERE a = 1 -- c", u"a = 1 -- c", u"t"},
        {u"SELECT * FROM (SELECT * FROM u WHERE c = 3) x", u"", u"(SELECT * FROM u WHERE c = 3) x"},
        {u"SELECT * FROM t &WHERE x", u"", u"t &WHERE x"},
        {u"WITH x AS (SELECT 1 a) SELECT * FROM x WHERE a = 1", u"a = 1", u"x"},
        {u"SELECT a FROM t UNION SELECT b FROM u WHERE c = 1", u"", u"t"},
        {u"SELECT * FROM t WHERE a = 1 GROUP BY a", u"a = 1", u"t"},
        {u"DELETE FROM t WHERE a = 1", u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetWhereText(c.sql, SqlClass(), false, u"&"), c.where) << Utf16ToUtf8(c.sql);
        EXPECT_EQ(GetFromText(c.sql, SqlClass(), false, u"&"), c.from) << Utf16ToUtf8(c.sql);
    }
    // The text starts behind GROUP alone, so BY is part of the result.
    EXPECT_EQ(GetClauseText(u"SELECT * FROM t WHERE a = 1 GROUP BY a HAVING x", SqlClass(), false,
                            lxGROUP, u"&"),
              u"BY a");
}

// ORDER without BY counts as no list. Where the class does not know LIMIT as a clause, "LIMIT 5"
// is returned as part of the list, so callers must pass the class of the statement's dialect.
TEST(ClauseEditTest, GetOrderByText_ReadsTheTrimmedList) {
    const EditCase cases[] = {
        {u"SELECT * FROM t ORDER BY a, b DESC ", u"", u"a, b DESC"},
        {u"SELECT * FROM t", u"", u""},
        {u"SELECT * FROM t ORDER a", u"", u""},
        {u"SELECT * FROM (SELECT * FROM u ORDER BY c) x", u"", u""},
        {u"SELECT * FROM t ORDER BY a  LIMIT 5", u"", u"a", TLimitParser::Class()},
        {u"SELECT * FROM t ORDER BY a /* x */ LIMIT 5", u"", u"a /* x */ LIMIT 5"},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(GetOrderByText(c.sql, c.parserClass), c.expected) << Utf16ToUtf8(c.sql);
}

}  // namespace
}  // namespace dal
