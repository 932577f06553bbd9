#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/CRParser.h"
#include "mysql/MyParser.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

using platform::String;
using platform::Utf16ToUtf8;

// "code:lexem" per token, blank-separated, up to the end token.
std::string Dump(TParser& parser) {
    std::string out;
    String lexem;
    for (int code = parser.GetNext(lexem); code != tokEnd; code = parser.GetNext(lexem)) {
        if (!out.empty()) out += ' ';
        out += std::to_string(code) + ":" + Utf16ToUtf8(lexem);
    }
    return out;
}

struct TokenCase {
    const char16_t* text;
    const char* tokens;
    bool omitComment = false;
};

TEST(MyParserTest, GetNext_StringsNamesAndComments) {
    const TokenCase cases[] = {
        // Strings: both quotes, backslash escapes, doubled quotes are two strings.
        {u"'It\\'s' x", "-106:It\\'s -103:x"},
        {u"\"a\\\\\" x", "-106:a\\\\ -103:x"},
        {u"\"say 'hi'\"", "-106:say 'hi'"},
        {u"'a''b'", "-106:a -106:b"},
        {u"'open\\", "-106:open\\"},
        // Names: backquotes only; a backslash does not escape inside them.
        {u"`my col` x", "-103:`my col` -103:x"},
        {u"`a\\` FROM t", "-103:`a\\` 116:FROM -103:t"},
        {u"[a b]", "-102:[ -103:a -103:b -102:]"},
        {u"a$b _c", "-103:a$b -103:_c"},
        // Line comments: "#" anywhere, "--" only before a blank.
        {u"a # c\nb", "-103:a -108:# c -103:b"},
        {u"a#c\nb", "-103:a -108:#c -103:b"},
        {u"a -- c\r\nb", "-103:a -108:-- c -103:b"},
        {u"a --\tc\nb", "-103:a -108:--\tc -103:b"},
        {u"a --\nb", "-103:a -108:-- -103:b"},
        {u"a --c", "-103:a -102:- -102:- -103:c"},
        {u"a --", "-103:a -102:- -102:-"},
        {u"a /* b\n */ c", "-103:a -108:/* b\n */ -103:c"},
        {u"a # WHERE\nb /* WHERE */", "-103:a -103:b", true},
        // The server runs the text of an executable comment, with or without a version.
        {u"a /*!50100 b*/ c", "-103:a -108:/*!50100 -103:b -108:*/ -103:c"},
        {u"a /*!b */c", "-103:a -108:/*! -103:b -108:*/ -103:c"},
        {u"/*M!100100 a */ /*M!b*/", "-108:/*M!100100 -103:a -108:*/ -108:/*M! -103:b -108:*/"},
        {u"/*!5 a*/", "-108:/*! -105:5 -103:a -108:*/"},
        {u"/*! 'x */' /* c */ #*/\n*/ */",
         "-108:/*! -106:x */ -108:/* c */ -108:#*/ -108:*/ 10:* 15:/"},
        {u"a /*!50100 :b */ c", "-103:a 16:: -103:b -103:c", true},
        {u"a /*M b */ /*+ c */ */", "-103:a -108:/*M b */ -108:/*+ c */ 10:* 15:/"},
        {u"a /*!50100 b", "-103:a -108:/*!50100 -103:b"},
        // The vertical tab and the form feed are blanks, also behind "--".
        {u"a\fb\v\f c --\fd\ne --\ve", "-103:a -103:b -103:c -108:--\fd -103:e -108:--\ve"},
        // Keywords: the MySQL ones beside the SQL ones, any case.
        {u"SHOW COLUMNS FROM t", "1019:SHOW 1002:COLUMNS 116:FROM -103:t"},
        {u"select straight_join a from t", "147:SELECT 1022:STRAIGHT_JOIN -103:a 116:FROM -103:t"},
        {u"Create Trigger Delimiter", "1003:CREATE 1023:TRIGGER 1005:DELIMITER"},
        {u"while repeat loop use", "1027:WHILE 1026:REPEAT 1025:LOOP 1024:USE"},
        {u"lock in share mode", "128:LOCK -103:in -103:share -103:mode"},
        {u"(?,a.b:c;)", "8:( 21:? 12:, -103:a 14:. -103:b 16:: -103:c 17:; 9:)"},
    };
    for (const TokenCase& c : cases) {
        TMyParser parser(c.text);
        parser.SetOmitBlank(true);
        parser.SetOmitComment(c.omitComment);
        EXPECT_EQ(Dump(parser), c.tokens) << Utf16ToUtf8(c.text);
    }
}

TEST(MyParserTest, Positions_LineEndsInsideQuotesAreCounted) {
    const struct {
        const char16_t* text;
        int64_t line;
    } cases[] = {
        {u"'a\nb' x", 1},     {u"\"a\r\nb\rc\" x", 2}, {u"'a\\\nb' x", 1},
        {u"'a\\\r\nb' x", 1}, {u"`a\nb` x", 1},
    };
    for (const auto& c : cases) {
        TMyParser parser(c.text);
        parser.SetOmitBlank(true);
        EXPECT_NE(parser.GetNextToken(), tokEnd);
        EXPECT_EQ(parser.GetNextToken(), tokIdent) << Utf16ToUtf8(c.text);
        EXPECT_EQ(parser.GetLexem(), u"x") << Utf16ToUtf8(c.text);
        EXPECT_EQ(parser.CurrLine(), c.line) << Utf16ToUtf8(c.text);
        EXPECT_EQ(parser.GetNextToken(), tokEnd);
    }
}

// Read from a stream in small blocks, every quote, escape and comment that straddles a block
// border gives the tokens and lines of the text read whole.
TEST(MyParserTest, StreamMode_SmallBlocksGiveTheTokensOfTextMode) {
    const String text =
        u"SELECT `a\\`, 'It\\'s\r\nx', \"q\\\"\" # c\nFROM t -- d\r\nWHERE b --1\n"
        u"/* e\n */ LIMIT 2 /*!50100 OFFSET\f:p*/ /*M!100100\n'*/' */";
    TMyParser whole(text);
    const std::string expected = Dump(whole);
    const int64_t lines = whole.CurrLine();
    ASSERT_EQ(lines, 6);
    for (int blockSize : {1, 2, 3, 5, 64}) {
        const TBytes bytes = Encoding::UTF8()->GetBytes(text);
        platform::TBytesStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        TMyParser parser(&stream, Encoding::UTF8());
        parser.SetStreamBlockSize(blockSize);
        EXPECT_EQ(Dump(parser), expected) << "block " << blockSize;
        EXPECT_EQ(parser.CurrLine(), lines) << "block " << blockSize;
    }
}

// FOR in front of SYSTEM_TIME, past blanks and comments, starts a table's period; any other
// FOR stays the locking clause's. Looking ahead moves nothing, in text and stream mode alike.
TEST(MyParserTest, ForStartsAPeriodOnlyInFrontOfSystemTime) {
    const struct {
        const char16_t* text;
        int code;
    } cases[] = {
        {u"FOR SYSTEM_TIME ALL", lxMyFOR_SYSTEM_TIME},
        {u"for system_time all", lxMyFOR_SYSTEM_TIME},
        {u"FOR /* c */ -- d\n# e\r\n\tSystem_Time AS OF x", lxMyFOR_SYSTEM_TIME},
        {u"FOR SYSTEM_TIME", lxMyFOR_SYSTEM_TIME},
        {u"FOR UPDATE", lxMyFOR},
        {u"FOR", lxMyFOR},
        {u"FOR SYSTEM_TIMES", lxMyFOR},
        {u"FOR SYSTEM_TIME$", lxMyFOR},
        {u"FOR `SYSTEM_TIME`", lxMyFOR},
        {u"FOR 'SYSTEM_TIME'", lxMyFOR},
        {u"FOR /* SYSTEM_TIME */ UPDATE", lxMyFOR},
        {u"FOR /* SYSTEM_TIME", lxMyFOR},
        {u"FOR SYSTEM", lxMyFOR},
        {u"FOR /*!50100 SYSTEM_TIME */ ALL", lxMyFOR_SYSTEM_TIME},
        {u"FOR /*!*/ SYSTEM_TIME ALL", lxMyFOR_SYSTEM_TIME},
        {u"FOR\fSYSTEM_TIME ALL", lxMyFOR_SYSTEM_TIME},
    };
    for (const auto& c : cases) {
        TMyParser whole(c.text);
        const std::string expected = Dump(whole);
        TMyParser parser(c.text);
        EXPECT_EQ(parser.GetNextToken(), c.code) << Utf16ToUtf8(c.text);
        EXPECT_EQ(parser.CurrPos(), 3) << Utf16ToUtf8(c.text);
        for (int blockSize : {1, 4}) {
            const TBytes bytes = Encoding::UTF8()->GetBytes(c.text);
            platform::TBytesStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            TMyParser streamed(&stream, Encoding::UTF8());
            streamed.SetStreamBlockSize(blockSize);
            EXPECT_EQ(Dump(streamed), expected) << Utf16ToUtf8(c.text) << ", block " << blockSize;
        }
    }
}

// Read again after a step back, a token is the same whether the step crosses the opening or
// the end of an executable comment.
TEST(MyParserTest, Back_RereadsTheTokenAcrossAnExecutableComment) {
    TMyParser parser(u"a /*!50100 b */ c */");
    parser.SetOmitBlank(true);
    parser.SetOmitComment(true);
    std::string out;
    for (int i = 0; i < 4; ++i) {
        parser.GetNextToken();
        parser.Back();
        parser.GetNextToken();
        out += Utf16ToUtf8(parser.GetLexem()) + " ";
    }
    EXPECT_EQ(out, "a b c * ");
}

// Under NO_BACKSLASH_ESCAPES a backslash is a character of its string, which ends at the next
// quote; with escapes (the default class's) it escapes that quote.
TEST(MyParserTest, StringsEndAsTheSessionsBackslashModeReadsThem) {
    const String text = u"SELECT 'C:\\', \"D:\\\", 'it''s', :p";
    auto strings = [&](const TSQLParserClass* parserClass) {
        std::unique_ptr<TSQLParser> parser(parserClass->Create(text));
        EXPECT_EQ(parser->ParserClass(), parserClass);
        std::string out;
        String lexem;
        for (int code = parser->GetNext(lexem); code != tokEnd; code = parser->GetNext(lexem))
            if (code == tokString) out += "[" + Utf16ToUtf8(lexem) + "]";
        return out;
    };
    EXPECT_EQ(strings(TMyParser::Class(false)), "[C:\\][D:\\][it][s]");
    EXPECT_EQ(strings(TMyParser::Class(true)), "[C:\\', \"D:\\\", ][][, :p]");
    EXPECT_EQ(TMyParser::Class(true), TMyParser::Class());
    EXPECT_STREQ(TMyParser::Class(false)->ClassName(), "TMyParser");
}

TEST(MyParserTest, KeywordTableHoldsTheSqlAndTheMySqlKeywords) {
    const TIntValueStringList* keywords = MyKeywordLexems();
    EXPECT_EQ(keywords->GetCount(), SQLKeywordLexems()->GetCount() + 29);
    const struct {
        const char16_t* key;
        int code;
    } cases[] = {
        {u"ALTER", lxMyALTER}, {u"WHILE", lxMyWHILE}, {u"PROCESSLIST", lxMyPROCESSLIST},
        {u"SELECT", lxSELECT}, {u"LIMIT", lxLIMIT},   {u"within", lxWITHIN},
    };
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_TRUE(keywords->TryGetValue(c.key, value)) << Utf16ToUtf8(c.key);
        EXPECT_EQ(value, c.code) << Utf16ToUtf8(c.key);
    }
    // The SQL dialect's own table stays without the MySQL words.
    int value = 0;
    EXPECT_FALSE(SQLKeywordLexems()->TryGetValue(u"SHOW", value));
}

TEST(MyParserTest, ClausesFollowTheMySqlSelect) {
    TMyParser parser(u"");
    const int order[] = {lxWHERE, lxGROUP,       lxHAVING, lxMyWINDOW, lxORDER,
                         lxLIMIT, lxMyPROCEDURE, lxMyFOR,  lxMyLOCK};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(parser.CompareClauseLexems(order[i], order[i + 1]), -1) << order[i];
    EXPECT_FALSE(parser.IsClauseLexem(lxUNION));
    EXPECT_FALSE(parser.IsClauseLexem(lxMINUS));
}

TEST(MyParserTest, ClassCreatesTheMySqlLexer) {
    const TSQLParserClass* cls = TMyParser::Class();
    EXPECT_STREQ(cls->ClassName(), "TMyParser");
    std::unique_ptr<TSQLParser> made(cls->Create(String(u"SHOW `t`")));
    EXPECT_EQ(made->ParserClass(), cls);
    EXPECT_EQ(made->GetNextToken(), lxMySHOW);
    made->SetOmitBlank(true);
    EXPECT_EQ(made->GetNextToken(), tokIdent);
    EXPECT_EQ(made->GetLexem(), u"`t`");
}

// The clause routines of the SQL unit, driven by the MySQL lexer: clauses inside strings,
// names and comments are not clauses, and LIMIT closes the statement's ORDER BY.
TEST(MyParserTest, ClauseEditing_FollowsMySqlTokens) {
    const TSQLParserClass* my = TMyParser::Class();
    const struct {
        const char16_t* sql;
        const char16_t* where;
        const char16_t* expected;
    } adds[] = {
        {u"SELECT * FROM t ORDER BY a LIMIT 5", u"b = 1",
         u"SELECT * FROM t\r\nWHERE b = 1  ORDER BY a LIMIT 5"},
        {u"SELECT * FROM t LIMIT 5", u"b = 1", u"SELECT * FROM t\r\nWHERE b = 1  LIMIT 5"},
        {u"SELECT * FROM t FOR UPDATE", u"b = 1", u"SELECT * FROM t\r\nWHERE b = 1  FOR UPDATE"},
        {u"SELECT 'x\\' WHERE' FROM t", u"b = 1", u"SELECT 'x\\' WHERE' FROM t\r\nWHERE b = 1 "},
        {u"SELECT * FROM `a\\` WHERE b = 2", u"c = 3",
         u"SELECT * FROM `a\\` WHERE (b = 2) AND c = 3 "},
        // The condition goes in front of the named windows.
        {u"SELECT a, SUM(a) OVER w FROM t WINDOW w AS (ORDER BY a)", u"b = 1",
         u"SELECT a, SUM(a) OVER w FROM t\r\nWHERE b = 1  WINDOW w AS (ORDER BY a)"},
        {u"SELECT a, SUM(a) OVER w FROM t WHERE c GROUP BY a WINDOW w AS (ORDER BY a) ORDER BY a",
         u"b = 1",
         u"SELECT a, SUM(a) OVER w FROM t WHERE (c) AND b = 1  GROUP BY a WINDOW w AS (ORDER BY a) "
         u"ORDER BY a"},
    };
    for (const auto& c : adds)
        EXPECT_EQ(Utf16ToUtf8(AddWhereText(c.sql, c.where, my, false, u"&")),
                  Utf16ToUtf8(c.expected))
            << Utf16ToUtf8(c.sql);
    EXPECT_EQ(Utf16ToUtf8(SetOrderByText(u"SELECT * FROM t LIMIT 5", u"a", my)),
              "SELECT * FROM t ORDER BY a LIMIT 5");
    EXPECT_EQ(Utf16ToUtf8(
                  GetWhereText(u"SELECT * FROM t # WHERE x\nWHERE b = 1 LIMIT 2", my, true, u"&")),
              "b = 1");
    EXPECT_EQ(Utf16ToUtf8(GetWhereText(u"SELECT a, RANK() OVER w FROM t WHERE b = 1 WINDOW w AS "
                                       u"(ORDER BY a)",
                                       my, true, u"&")),
              "b = 1");
}

}  // namespace
}  // namespace dal
