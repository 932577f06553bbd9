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

// The words that MariaDB or MySQL reserve, each between spaces: the server reads such a word
// bare as the word, never as a name.
constexpr platform::StringView kMyReservedWords =
    u" ACCESSIBLE ADD ALL ALTER ANALYZE AND AS ASC ASENSITIVE BEFORE BETWEEN BIGINT BINARY "
    u" BLOB BOTH BY CALL CASCADE CASE CHANGE CHAR CHARACTER CHECK COLLATE COLUMN CONDITION "
    u" CONSTRAINT CONTINUE CONVERT CREATE CROSS CUBE CUME_DIST CURRENT_DATE CURRENT_ROLE "
    u" CURRENT_TIME CURRENT_TIMESTAMP CURRENT_USER CURSOR DATABASE DATABASES DAY_HOUR "
    u" DAY_MICROSECOND DAY_MINUTE DAY_SECOND DEC DECIMAL DECLARE DEFAULT DELAYED DELETE "
    u" DELETE_DOMAIN_ID DENSE_RANK DESC DESCRIBE DETERMINISTIC DISTINCT DISTINCTROW DIV "
    u" DOUBLE DO_DOMAIN_IDS DROP DUAL EACH ELSE ELSEIF EMPTY ENCLOSED ESCAPED EXCEPT EXISTS "
    u" EXIT EXPLAIN FALSE FETCH FIRST_VALUE FLOAT FLOAT4 FLOAT8 FOR FORCE FOREIGN FROM "
    u" FULLTEXT FUNCTION GENERAL GENERATED GET GRANT GROUP GROUPING GROUPS HAVING "
    u" HIGH_PRIORITY HOUR_MICROSECOND HOUR_MINUTE HOUR_SECOND IF IGNORE IGNORE_DOMAIN_IDS "
    u" IGNORE_SERVER_IDS IN INDEX INFILE INNER INOUT INSENSITIVE INSERT INT INT1 INT2 INT3 "
    u" INT4 INT8 INTEGER INTERSECT INTERVAL INTO IO_AFTER_GTIDS IO_BEFORE_GTIDS IS ITERATE "
    u" JOIN JSON_TABLE KEY KEYS KILL LAG LAST_VALUE LATERAL LEAD LEADING LEAVE LEFT LIKE "
    u" LIMIT LINEAR LINES LOAD LOCALTIME LOCALTIMESTAMP LOCK LONG LONGBLOB LONGTEXT LOOP "
    u" LOW_PRIORITY MASTER_BIND MASTER_DEMOTE_TO_REPLICA MASTER_DEMOTE_TO_SLAVE "
    u" MASTER_HEARTBEAT_PERIOD MASTER_SSL_VERIFY_SERVER_CERT MATCH MAXVALUE MEDIUMBLOB "
    u" MEDIUMINT MEDIUMTEXT MIDDLEINT MINUTE_MICROSECOND MINUTE_SECOND MOD MODIFIES NATURAL "
    u" NOT NO_WRITE_TO_BINLOG NTH_VALUE NTILE NULL NUMERIC OF OFFSET ON OPTIMIZE "
    u" OPTIMIZER_COSTS OPTION OPTIONALLY OR ORDER OUT OUTER OUTFILE OVER PAGE_CHECKSUM "
    u" PARSE_VCOL_EXPR PARTITION PERCENT_RANK PORTION POSITION PRECISION PRIMARY PROCEDURE "
    u" PURGE RANGE RANK READ READS READ_WRITE REAL RECURSIVE REFERENCES REF_SYSTEM_ID REGEXP "
    u" RELEASE RENAME REPEAT REPLACE REQUIRE RESIGNAL RESTRICT RETURN RETURNING REVOKE RIGHT "
    u" RLIKE ROW ROWS ROW_NUMBER SCHEMA SCHEMAS SECOND_MICROSECOND SELECT SENSITIVE SEPARATOR "
    u" SET SHOW SIGNAL SLOW SMALLINT SPATIAL SPECIFIC SQL SQLEXCEPTION SQLSTATE SQLWARNING "
    u" SQL_BIG_RESULT SQL_CALC_FOUND_ROWS SQL_SMALL_RESULT SSL STARTING STATS_AUTO_RECALC "
    u" STATS_PERSISTENT STATS_SAMPLE_PAGES STORED STRAIGHT_JOIN SYSTEM TABLE TERMINATED THEN "
    u" TINYBLOB TINYINT TINYTEXT TO TRAILING TRIGGER TRUE UNDO UNION UNIQUE UNLOCK UNSIGNED "
    u" UPDATE USAGE USE USING UTC_DATE UTC_TIME UTC_TIMESTAMP VALUES VARBINARY VARCHAR "
    u" VARCHARACTER VARYING VIRTUAL WHEN WHERE WHILE WINDOW WITH WRITE XOR YEAR_MONTH "
    u" ZEROFILL ";

bool IsLineEnd(char16_t ch) {
    return ch == u'\r' || ch == u'\n';
}

}  // namespace

bool IsMyReservedWord(const String& name) {
    if (name.empty()) return false;
    String word = u" ";
    for (char16_t c : name) {
        if (c == u' ') return false;
        word += c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
    }
    word += u' ';
    return kMyReservedWords.find(word) != platform::StringView::npos;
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
