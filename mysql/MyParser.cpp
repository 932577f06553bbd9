#include "mysql/MyParser.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/StringUtils.h"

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
    {u"WINDOW", lxMyWINDOW},
};

// The words that MariaDB or MySQL reserve, in order: the server reads such a word bare as
// the word, never as a name, so a name spelled like one must be quoted.
constexpr std::u16string_view kMyReservedWords =
    u"ACCESSIBLE ADD ALL ALTER ANALYZE AND AS ASC ASENSITIVE BEFORE BETWEEN BIGINT BINARY "
    u"BLOB BOTH BY CALL CASCADE CASE CHANGE CHAR CHARACTER CHECK COLLATE COLUMN CONDITION "
    u"CONSTRAINT CONTINUE CONVERT CREATE CROSS CUBE CUME_DIST CURRENT_DATE CURRENT_ROLE "
    u"CURRENT_TIME CURRENT_TIMESTAMP CURRENT_USER CURSOR DATABASE DATABASES DAY_HOUR "
    u"DAY_MICROSECOND DAY_MINUTE DAY_SECOND DEC DECIMAL DECLARE DEFAULT DELAYED DELETE "
    u"DELETE_DOMAIN_ID DENSE_RANK DESC DESCRIBE DETERMINISTIC DISTINCT DISTINCTROW DIV DOUBLE "
    u"DO_DOMAIN_IDS DROP DUAL EACH ELSE ELSEIF EMPTY ENCLOSED ESCAPED EXCEPT EXISTS EXIT "
    u"EXPLAIN FALSE FETCH FIRST_VALUE FLOAT FLOAT4 FLOAT8 FOR FORCE FOREIGN FROM FULLTEXT "
    u"FUNCTION GENERAL GENERATED GET GRANT GROUP GROUPING GROUPS HAVING HIGH_PRIORITY "
    u"HOUR_MICROSECOND HOUR_MINUTE HOUR_SECOND IF IGNORE IGNORE_DOMAIN_IDS IGNORE_SERVER_IDS "
    u"IN INDEX INFILE INNER INOUT INSENSITIVE INSERT INT INT1 INT2 INT3 INT4 INT8 INTEGER "
    u"INTERSECT INTERVAL INTO IO_AFTER_GTIDS IO_BEFORE_GTIDS IS ITERATE JOIN JSON_TABLE KEY "
    u"KEYS KILL LAG LAST_VALUE LATERAL LEAD LEADING LEAVE LEFT LIKE LIMIT LINEAR LINES LOAD "
    u"LOCALTIME LOCALTIMESTAMP LOCK LONG LONGBLOB LONGTEXT LOOP LOW_PRIORITY MASTER_BIND "
    u"MASTER_DEMOTE_TO_REPLICA MASTER_DEMOTE_TO_SLAVE MASTER_HEARTBEAT_PERIOD "
    u"MASTER_SSL_VERIFY_SERVER_CERT MATCH MAXVALUE MEDIUMBLOB MEDIUMINT MEDIUMTEXT MIDDLEINT "
    u"MINUTE_MICROSECOND MINUTE_SECOND MOD MODIFIES NATURAL NOT NO_WRITE_TO_BINLOG NTH_VALUE "
    u"NTILE NULL NUMERIC OF OFFSET ON OPTIMIZE OPTIMIZER_COSTS OPTION OPTIONALLY OR ORDER OUT "
    u"OUTER OUTFILE OVER PAGE_CHECKSUM PARSE_VCOL_EXPR PARTITION PERCENT_RANK PORTION "
    u"POSITION PRECISION PRIMARY PROCEDURE PURGE RANGE RANK READ READS READ_WRITE REAL "
    u"RECURSIVE REFERENCES REF_SYSTEM_ID REGEXP RELEASE RENAME REPEAT REPLACE REQUIRE "
    u"RESIGNAL RESTRICT RETURN RETURNING REVOKE RIGHT RLIKE ROW ROWS ROW_NUMBER SCHEMA "
    u"SCHEMAS SECOND_MICROSECOND SELECT SENSITIVE SEPARATOR SET SHOW SIGNAL SLOW SMALLINT "
    u"SPATIAL SPECIFIC SQL SQLEXCEPTION SQLSTATE SQLWARNING SQL_BIG_RESULT "
    u"SQL_CALC_FOUND_ROWS SQL_SMALL_RESULT SSL STARTING STATS_AUTO_RECALC STATS_PERSISTENT "
    u"STATS_SAMPLE_PAGES STORED STRAIGHT_JOIN SYSTEM TABLE TERMINATED THEN TINYBLOB TINYINT "
    u"TINYTEXT TO TRAILING TRIGGER TRUE UNDO UNION UNIQUE UNLOCK UNSIGNED UPDATE USAGE USE "
    u"USING UTC_DATE UTC_TIME UTC_TIMESTAMP VALUES VARBINARY VARCHAR VARCHARACTER VARYING "
    u"VIRTUAL WHEN WHERE WHILE WINDOW WITH WRITE XOR YEAR_MONTH ZEROFILL";

bool IsLineEnd(char16_t ch) {
    return ch == u'\r' || ch == u'\n';
}

}  // namespace

bool IsMyReservedWord(platform::StringView name) {
    static const std::vector<std::u16string_view> words = [] {
        std::vector<std::u16string_view> list;
        for (size_t at = 0; at < kMyReservedWords.size();) {
            const size_t end = std::min(kMyReservedWords.find(u' ', at), kMyReservedWords.size());
            list.push_back(kMyReservedWords.substr(at, end - at));
            at = end + 1;
        }
        return list;
    }();
    // The list is in upper case, in the order CompareText gives names of any case.
    return std::binary_search(words.begin(), words.end(), name,
                              [](platform::StringView a, platform::StringView b) {
                                  return platform::CompareText(a, b) < 0;
                              });
}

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

class TMyNoBackslashParserClass : public TMyParserClass {
public:
    TMyParser* Create(const String& text) const override {
        return WithoutBackslashEscapes(TMyParserClass::Create(text));
    }
    TMyParser* Create(platform::TStream* stream, Encoding* encoding) const override {
        return WithoutBackslashEscapes(TMyParserClass::Create(stream, encoding));
    }

private:
    static TMyParser* WithoutBackslashEscapes(TMyParser* parser) {
        parser->SetBackslashEscapes(false);
        return parser;
    }
};

}  // namespace

const TSQLParserClass* TMyParser::Class() {
    static const TMyParserClass instance;
    return &instance;
}

const TSQLParserClass* TMyParser::Class(bool backslashEscapes) {
    static const TMyNoBackslashParserClass withoutEscapes;
    return backslashEscapes ? Class() : &withoutEscapes;
}

void TMyParser::InitParser() {
    TSQLParser::InitParser();
    InitMyParser();
}

void TMyParser::InitMyParser() {
    FKeywordLexems = MyKeywordLexems();
    FCommentBegin = u"/*";
    FCommentEnd = u"*/";
    fFeedsAreBlanks = true;
    FClauses = {lxWHERE, lxGROUP,       lxHAVING, lxMyWINDOW, lxORDER,
                lxLIMIT, lxMyPROCEDURE, lxMyFOR,  lxMyLOCK};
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
    return CharAt(pos + 1) == u'-' && (IsBlankChar(after) || IsLineEnd(after));
}

// The server runs the text of "/*!" and of MariaDB's "/*M!", behind a version of five or six
// digits if one follows. Which versions a server skips is its own: the lexer cannot know the
// server, so every such text is read as statement text, parameters included.
int TMyParser::CodeCommentOpening(int index) {
    int length = 2;
    if (CharAt(index + length) == u'M') ++length;
    if (CharAt(index + length) != u'!') return 0;
    ++length;
    int digits = 0;
    while (digits < 6 && IsNumber(CharAt(index + length + digits))) ++digits;
    return digits >= 5 ? length + digits : length;
}

// MariaDB's FOR SYSTEM_TIME picks the rows of a system-versioned table in the FROM list;
// only FOR UPDATE and its kin are the locking clause. WINDOW is a clause only in its shape.
int TMyParser::KeywordCode(int code) {
    if (code == lxMyWINDOW) return NamedWindowFollows() ? code : tokIdent;
    return code == lxMyFOR && NextWordIs(u"SYSTEM_TIME") ? lxMyFOR_SYSTEM_TIME : code;
}

// MariaDB reserves no WINDOW: a table, alias or column may be named so. The clause is told
// by its shape, "WINDOW name AS (".
bool TMyParser::NamedWindowFollows() {
    bool inCodeComment = false;
    int at = NextTokenAt(inCodeComment);
    if (IsEnd(at)) return false;
    const char16_t first = CharAt(at);
    if (IsIdentQuote(first)) {
        for (++at; !IsEnd(at) && CharAt(at) != first;) ++at;
        if (IsEnd(at)) return false;
        ++at;
    } else if (IsAlpha(first)) {
        while (!IsEnd(at) && IsNameChar(CharAt(at))) ++at;
    } else {
        return false;
    }
    return WordAt(BlanksAndCommentsEnd(at, inCodeComment), u"AS");
}

// Lines are counted inside quotes; a backslash escapes the next character in strings only,
// since a backquoted name may end in a backslash, and only where the session reads it so.
void TMyParser::SkipToChar(char16_t ch) {
    const bool escapes = FBackslashEscapes && IsStringQuote(ch);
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
