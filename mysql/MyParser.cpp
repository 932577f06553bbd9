#include "mysql/MyParser.h"

namespace dal {

namespace {

struct MyKeyword {
    const char16_t* key;
    int code;
};

constexpr MyKeyword kMyKeywords[] = {
    {u"ALTER", lxMyALTER},
    {u"CHARSET", lxMyCHARSET},
    {u"COLUMNS", lxMyCOLUMNS},
    {u"CREATE", lxMyCREATE},
    {u"CROSS", lxMyCROSS},
    {u"DELIMITER", lxMyDELIMITER},
    {u"DESCRIBE", lxMyDESCRIBE},
    {u"DISTINCTROW", lxMyDISTINCTROW},
    {u"ENGINES", lxMyENGINES},
    {u"EXPLAIN", lxMyEXPLAIN},
    {u"FORCE", lxMyFORCE},
    {u"FUNCTION", lxMyFUNCTION},
    {u"HANDLER", lxMyHANDLER},
    {u"IGNORE", lxMyIGNORE},
    {u"NATURAL", lxMyNATURAL},
    {u"PRIVILEGES", lxMyPRIVILEGES},
    {u"PROCEDURE", lxMyPROCEDURE},
    {u"PROCESSLIST", lxMyPROCESSLIST},
    {u"REPLACE", lxMyREPLACE},
    {u"SHOW", lxMySHOW},
    {u"SLAVE", lxMySLAVE},
    {u"STATUS", lxMySTATUS},
    {u"STRAIGHT_JOIN", lxMySTRAIGHT_JOIN},
    {u"TRIGGER", lxMyTRIGGER},
    {u"USE", lxMyUSE},
    {u"LOOP", lxMyLOOP},
    {u"REPEAT", lxMyREPEAT},
    {u"WHILE", lxMyWHILE},
};

bool IsLineEnd(char16_t ch) {
    return ch == u'\r' || ch == u'\n';
}

}  // namespace

const TIntValueStringList* MyKeywordLexems() {
    static const TIntValueStringList* table = [] {
        auto* built = new TIntValueStringList();
        const TIntValueStringList* base = SQLKeywordLexems();
        for (int i = 0; i < base->GetCount(); ++i) built->Add(base->GetKey(i), base->GetValue(i));
        for (const MyKeyword& keyword : kMyKeywords) built->Add(keyword.key, keyword.code);
        built->Sort();
        return built;
    }();
    return table;
}

TMyParser::TMyParser(const String& text) : TSQLParser(text) {
    InitMyParser();
}

TMyParser::TMyParser(platform::TStream* stream, Encoding* encoding) : TSQLParser(stream, encoding) {
    InitMyParser();
}

namespace {

class TMyParserClass : public TSQLParserClassOf<TMyParser> {
public:
    const char* ClassName() const override { return "TMyParser"; }
};

}  // namespace

const TSQLParserClass* TMyParser::Class() {
    static const TMyParserClass instance;
    return &instance;
}

void TMyParser::InitParser() {
    TSQLParser::InitParser();
    InitMyParser();
}

void TMyParser::InitMyParser() {
    FKeywordLexems = MyKeywordLexems();
    FCommentBegin = u"/*";
    FCommentEnd = u"*/";
    FClauses = {lxWHERE, lxGROUP, lxHAVING, lxORDER, lxLIMIT, lxMyPROCEDURE, lxMyFOR, lxMyLOCK};
}

// "#" starts a comment in MySQL wherever it stands, so it never continues a name.
bool TMyParser::IsAlpha(char16_t ch) {
    return ch != u'#' && TSQLParser::IsAlpha(ch);
}

bool TMyParser::IsStringQuote(char16_t ch) {
    return ch == u'\'' || ch == u'"';
}

bool TMyParser::IsIdentQuote(char16_t ch) {
    return ch == u'`';
}

bool TMyParser::IsInlineComment(char16_t ch, int pos) {
    if (ch == u'#') return true;
    if (ch != u'-' || IsEnd(pos + 2)) return false;
    const char16_t after = CharAt(pos + 2);
    return CharAt(pos + 1) == u'-' && (after == u' ' || after == u'\t' || IsLineEnd(after));
}

// Lines are counted inside quotes; a backslash escapes the next character in strings only,
// since a backquoted name may end in a backslash.
void TMyParser::SkipToChar(char16_t ch) {
    const bool escapes = IsStringQuote(ch);
    for (;;) {
        SkipPlainChars(ch);
        if (IsEnd(Pos)) return;
        if (SkipLineEnd()) continue;
        const char16_t current = CharAt(Pos);
        if (current == ch) return;
        ++Pos;
        if (escapes && current == u'\\' && !IsEnd(Pos) && !SkipLineEnd()) ++Pos;
    }
}

}  // namespace dal
