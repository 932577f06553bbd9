#pragma once

// The MySQL dialect of the SQL lexer: the MySQL keywords, single and double quoted strings
// with backslash escapes (none under NO_BACKSLASH_ESCAPES), backquoted identifiers, "#" and "-- "
// line comments, the text of "/*!" and "/*M!" comments as tokens, vertical tab and form feed as
// blanks, and the clause order of a MySQL SELECT (WINDOW stands between HAVING and ORDER BY;
// LIMIT, PROCEDURE, FOR UPDATE and LOCK IN SHARE MODE follow ORDER BY; FOR SYSTEM_TIME belongs
// to a table).

#include "foundation/CLRClasses.h"
#include "foundation/CRParser.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace dal {

// The MySQL keyword codes.
constexpr int lxMyALTER = 1000;
constexpr int lxMyCHARSET = 1001;
constexpr int lxMyCOLUMNS = 1002;
constexpr int lxMyCREATE = 1003;
constexpr int lxMyCROSS = 1004;
constexpr int lxMyDELIMITER = 1005;
constexpr int lxMyDESCRIBE = 1006;
constexpr int lxMyDISTINCTROW = 1007;
constexpr int lxMyENGINES = 1008;
constexpr int lxMyEXPLAIN = 1009;
constexpr int lxMyFORCE = 1010;
constexpr int lxMyFUNCTION = 1011;
constexpr int lxMyHANDLER = 1012;
constexpr int lxMyIGNORE = 1013;
constexpr int lxMyNATURAL = 1014;
constexpr int lxMyPRIVILEGES = 1015;
constexpr int lxMyPROCEDURE = 1016;
constexpr int lxMyPROCESSLIST = 1017;
constexpr int lxMyREPLACE = 1018;
constexpr int lxMySHOW = 1019;
constexpr int lxMySLAVE = 1020;
constexpr int lxMySTATUS = 1021;
constexpr int lxMySTRAIGHT_JOIN = 1022;
constexpr int lxMyTRIGGER = 1023;
constexpr int lxMyUSE = 1024;
constexpr int lxMyLOOP = 1025;
constexpr int lxMyREPEAT = 1026;
constexpr int lxMyWHILE = 1027;
// FOR in front of SYSTEM_TIME: the period of a system-versioned table, no clause.
constexpr int lxMyFOR_SYSTEM_TIME = 1028;
// The named windows of a SELECT, a clause between HAVING and ORDER BY.
constexpr int lxMyWINDOW = 1029;

// Base SQL codes the MySQL classes use beyond those CRParser.h names.
constexpr int lxMyFOR = 115;
constexpr int lxMyLOCK = 128;
constexpr int lxMyUPDATE = 153;

// The SQL keywords and the MySQL ones, built on first use and never changed afterwards.
const TIntValueStringList* MyKeywordLexems();

// Whether a name, in any case, is a word the server reserves: bare, it is taken as that word.
bool IsMyReservedWord(platform::StringView name);

class TMyParser : public TSQLParser {
    PLATFORM_CLASS(TMyParser, TSQLParser)

    explicit TMyParser(const String& text);
    TMyParser(platform::TStream* stream, Encoding* encoding);

    static const TSQLParserClass* Class();
    // The class whose lexers read a backslash in a string as a session does with backslash
    // escapes, or as an ordinary character under NO_BACKSLASH_ESCAPES.
    static const TSQLParserClass* Class(bool backslashEscapes);
    const TSQLParserClass* ParserClass() const override { return Class(FBackslashEscapes); }

    bool GetBackslashEscapes() const { return FBackslashEscapes; }
    void SetBackslashEscapes(bool value) { FBackslashEscapes = value; }

protected:
    void InitParser() override;
    bool IsAlpha(char16_t ch) override;
    bool IsStringQuote(char16_t ch) override;
    void SkipToChar(char16_t ch) override;
    bool IsIdentQuote(char16_t ch) override;
    bool IsInlineComment(char16_t ch, int pos) override;
    int KeywordCode(int code) override;
    bool NamedWindowFollows();
    int CodeCommentOpening(int index) override;

private:
    void InitMyParser();

    bool FBackslashEscapes = true;
};

}  // namespace dal
