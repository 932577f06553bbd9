/*
 * Implements the MySQL dialect helper, the server error type, and the connection and transaction
 * that run over an interchangeable API back end. A connection picks its back end from the embedded
 * and direct flags, sets the login options, logs in, and then reads the server version before it
 * sets the charset and checks the SQL mode, because the charset step depends on the version.
 * Property changes on an open session rerun the steps they affect. Failures become EMyError
 * objects that an error handler may take over, and a transaction sends its statements through the
 * one connection it holds.
 */
#include "mysql/MyClasses.h"

#include "mysql/MySqlApiDirect.h"
#include "mysql/MySqlApiEmbedded.h"
#include "mysql/MySqlErrors.h"
#include "mysql/MySqlProtocol.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

constexpr char16_t kBackquote = u'`';

// Whether a token at bracket depth 0 ends the period of a system-versioned table, whose
// points are expressions: what may follow a table reference.
bool EndsPeriod(const TSQLParser& parser, int code, const String& lexem) {
    // USING arrives as a plain identifier without a code of its own, so it is matched by its text
    // before the codes are looked at.
    if (code == tokIdent && platform::SameText(lexem, u"USING")) return true;
    switch (code) {
        case tokEnd:
        case lxComma:
        case lxRightBracket:
        case lxSemicolon:
        case lxAS:
        case lxFULL:
        case lxINNER:
        case lxJOIN:
        case lxLEFT:
        case lxON:
        case lxOUTER:
        case lxRIGHT:
        case lxUNION:
        case lxMyCROSS:
        case lxMyNATURAL:
        case lxMySTRAIGHT_JOIN:
        case lxMyUSE:
        case lxMyFORCE:
        case lxMyIGNORE:
            return true;
        default:
            return parser.IsClauseLexem(code);
    }
}

// The reserved words that stand for a value: one of them is an operand on its own.
bool IsValueWord(const String& word) {
    // The period loop asks this for reserved words only. A reserved word missing here counts as an
    // operator, so a name behind it is read as part of the expression and not as the alias.
    for (const char16_t* value :
         {u"NULL", u"TRUE", u"FALSE", u"CURRENT_DATE", u"CURRENT_TIME", u"CURRENT_TIMESTAMP",
          u"LOCALTIME", u"LOCALTIMESTAMP", u"UTC_DATE", u"UTC_TIME", u"UTC_TIMESTAMP",
          u"CURRENT_USER", u"CURRENT_ROLE"})
        if (platform::SameText(word, value)) return true;
    return false;
}

// Words in front of a literal that give its type: no operand yet.
bool IsLiteralTypeWord(const String& word) {
    // In TIMESTAMP '2020-01-01' the word leaves the operand open, and the string behind it
    // completes it.
    return platform::SameText(word, u"DATE") || platform::SameText(word, u"TIME") ||
           platform::SameText(word, u"TIMESTAMP");
}

bool IsNameQuote(char16_t ch) {
    return ch == u'`' || ch == u'"' || ch == u'\'';
}

// Whether the name is already in backquotes, with every backquote inside doubled.
bool IsWellQuotedName(const String& name) {
    if (name.size() < 2 || name.front() != kBackquote || name.back() != kBackquote) return false;
    // Looks at the characters between the outer quotes. In `a``b` the inner pair is stepped over
    // together and the name passes; in `a`b` the lone backquote fails it. An empty quoted name
    // passes, as the loop does not run.
    for (size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] != kBackquote) continue;
        // The closing backquote must not serve as the second half of a pair: in `a`` the inner one
        // is at 2 of size 4, so i + 2 reaches the size and the name is refused.
        if (i + 2 >= name.size() || name[i + 1] != kBackquote) return false;
        ++i;
    }
    return true;
}

}  // namespace

// The quote characters passed in are ignored. Text that IsQuoted accepts comes back unchanged, so
// quoting a quoted name again adds nothing.
String TMySQLInfo::Quote(const String& value, char16_t, char16_t) const {
    return IsQuoted(value) ? value : QuoteRawName(value);
}

// A reserved word needs quotes even when its characters alone would pass as a plain name.
bool TMySQLInfo::QuotesNeeded(const String& value) const {
    return TSQLInfo::QuotesNeeded(value) || IsMyReservedWord(value);
}

String TMySQLInfo::UnQuote(const String& value) const {
    if (!IsQuoted(value)) return value;
    const char16_t quote = value.front();
    String result;
    result.reserve(value.size() - 2);
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        result += value[i];
        // A doubled quote stands for one: the first is copied and the second skipped, so `a``b`
        // gives a`b. The bound i + 2 keeps the closing quote from being taken for the second of a
        // pair.
        if (value[i] == quote && i + 2 < value.size() && value[i + 1] == quote) ++i;
    }
    return result;
}

bool TMySQLInfo::IsQuoted(const String& value) const {
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one.
    return value.size() >= 2 && IsNameQuote(value.front()) && value.back() == value.front();
}

void TMySQLInfo::SplitObjectName(const String& name, TSQLObjectInfo& info) const {
    TSQLInfo::SplitObjectName(name, info);
    // The base class puts the qualifier into Schema, but here the qualifier is a database and
    // belongs in Catalog. The overload below calls the base split directly and therefore still
    // reads it from Schema.
    info.Catalog = info.Schema;
    info.Schema.clear();
}

void TMySQLInfo::SplitObjectName(const String& name, String& database, String& objectName) const {
    database.clear();
    objectName.clear();
    TSQLObjectInfo info;
    TSQLInfo::SplitObjectName(name, info);
    database = info.Schema;
    objectName = info.Name;
}

String TMySQLInfo::UnQuoteObjectName(const String& name) const {
    String database, object;
    SplitObjectName(name, database, object);
    const String bareDatabase = NormalizeName(database, false, true);
    const String bareObject = NormalizeName(object, false, true);
    // With no dot inside either part the bare name cannot be misread, so it is normalized as a
    // whole.
    if (bareDatabase.find(u'.') == String::npos && bareObject.find(u'.') == String::npos)
        return NormalizeName(name, false, true);
    // A part with a dot in its bare text keeps quotes, or that dot would later read as the
    // separator: `a.b`.`c` becomes `a.b`.c.
    auto kept = [&](const String& part) {
        return part.find(u'.') == String::npos ? part : Quote(part);
    };
    return database.empty() ? kept(bareObject) : kept(bareDatabase) + u"." + kept(bareObject);
}

String TMySQLInfo::NamesFromList(const platform::TStrings* list, bool normalizedName,
                                 const String&) const {
    // The separator of the caller is ignored; the base class gets a plain comma.
    return TSQLInfo::NamesFromList(list, normalizedName, u",");
}

// Reads past what may follow a table name: a partition list, a system time period and index hints,
// in this order. On entry code and lexem hold the current token, and on return the token where the
// caller goes on, so each exit must leave both in step with the parser.
void TMySQLInfo::ParseExtendedTableName(TSQLParser& parser, int& code, String& /*name*/,
                                        String& lexem) const {
    auto next = [&] {
        code = parser.GetNextToken();
        lexem = parser.GetLexem();
    };
    // Steps over a bracketed list from its "(": false when the text ends inside it.
    auto skipList = [&] {
        // Entered with the opening bracket as the current token, so depth is 1 before a closing
        // one is tested, and only the matching bracket brings it back to 0. On success the token
        // behind the list is current.
        int depth = 0;
        for (;;) {
            if (code == lxLeftBracket) ++depth;
            if (code == lxRightBracket && --depth == 0) break;
            if (code == tokEnd) return false;
            next();
        }
        next();
        return true;
    };

    if (code == tokIdent && platform::SameText(lexem, u"PARTITION")) {
        next();
        if (code != lxLeftBracket) {
            // A table aliased PARTITION: give the alias back to the caller.
            if (code != tokEnd) parser.Back();
            // Back moves only the parser. The token the caller sees has to be put back by hand,
            // and its next read then returns what stands behind the alias.
            code = tokIdent;
            lexem = u"PARTITION";
            return;
        }
        if (!skipList()) return;
        // Dropping AS leaves the alias itself as the current token, which neither test below takes
        // for its own.
        if (code == lxAS) next();
    }
    if (code == lxMyFOR_SYSTEM_TIME) {
        next();  // SYSTEM_TIME
        next();
        // ALL has no points in time to read. Otherwise this token is AS, BETWEEN or FROM, and it
        // must be passed before the loop starts, because EndsPeriod takes AS for the start of an
        // alias.
        const bool all = code == lxALL;
        next();
        if (!all) {
            // AS OF, BETWEEN ... AND or FROM ... TO: points in time, read up to the alias
            // after AS or what follows the table. A name right behind a complete operand is
            // the alias, unless the server reserves it (an operator such as DIV) or it is the
            // unit of an INTERVAL.
            bool operand = false;  // the tokens so far at depth 0 can end an operand
            bool unitDue = false;  // an INTERVAL's value is read, its unit follows
            // Brackets hide their content: inside them only the depth is followed, so a comma or a
            // name within a function call neither ends the period nor counts as an alias.
            for (int depth = 0; !(depth == 0 && EndsPeriod(parser, code, lexem));) {
                if (code == tokEnd) return;
                if (code == lxLeftBracket) {
                    ++depth;
                } else if (code == lxRightBracket) {
                    if (--depth == 0) operand = true;
                } else if (depth == 0) {
                    // In NOW() - INTERVAL 1 DAY t the word INTERVAL sets unitDue, 1 completes an
                    // operand and DAY is taken here as the unit. The operand stays complete, so t
                    // is then returned as the alias.
                    if (code == tokIdent && operand && unitDue) {
                        unitDue = false;
                    } else if (code == tokIdent && operand && !IsMyReservedWord(lexem)) {
                        return;  // the alias, left for the caller
                    } else if (code == tokIdent) {
                        unitDue = unitDue || platform::SameText(lexem, u"INTERVAL");
                        // A reserved word completes an operand only if it is a value itself, any
                        // other name unless it announces a literal. After DIV, for example, the
                        // next name still belongs to the expression.
                        operand = IsMyReservedWord(lexem) ? IsValueWord(lexem)
                                                          : !IsLiteralTypeWord(lexem);
                    } else {
                        // END closes a CASE expression, which is a complete operand. Operators and
                        // other symbols leave the operand open, so a name may follow them.
                        operand = code == tokNumber || code == tokString || code == lxEND;
                    }
                }
                next();
            }
        }
        if (code == lxAS) next();
    }
    // An alias, if any, stands in front of the hints; the caller reads it.
    if (code != lxMyUSE && code != lxMyFORCE && code != lxMyIGNORE) return;
    // Each round reads one hint, such as USE INDEX FOR ORDER BY (i1, i2). The next hint may follow
    // directly or after a comma.
    while (code == lxMyUSE || code == lxMyFORCE || code == lxMyIGNORE) {
        next();
        if (!(code == tokIdent &&
              (platform::SameText(lexem, u"INDEX") || platform::SameText(lexem, u"KEY"))))
            return;
        next();
        if (code == lxMyFOR) {
            next();  // JOIN, ORDER or GROUP
            next();
            // ORDER and GROUP bring BY along, while JOIN is followed by the bracket at once.
            if (code == lxBY) next();
        }
        if (code != lxLeftBracket || !skipList()) return;
        if (code == lxComma) {
            next();
            if (code != lxMyUSE && code != lxMyFORCE && code != lxMyIGNORE) {
                // The comma separated the next table: leave it for the caller.
                parser.Back();
                code = lxComma;
                lexem = u",";
                return;
            }
        }
    }
}

const TMySQLInfo* MySQLInfo() {
    // Built on the first call and shared by the callers, who do not own it. C++ runs this
    // initialization once even when several threads arrive together.
    static const TMySQLInfo instance(TMyParser::Class());
    return &instance;
}

namespace {

// A savepoint name as the one identifier it is. A plain name, or one already quoted, goes as
// it stands (the updater's names and what the monitor shows keep their form); any other is
// backquoted, so that no name can end the statement. Quote's own test takes any text between
// two backquotes for quoted, which a name such as "`a`; DROP TABLE t; `b`" passes.
String SavepointIdentifier(const String& name) {
    // An empty name does not leave here but is backquoted below, so the statement is not sent
    // without an identifier.
    if (!name.empty() && !MySQLInfo()->QuotesNeeded(name)) return name;
    return IsWellQuotedName(name) ? name : MySQLInfo()->QuoteRawName(name);
}

}  // namespace

// ===========================================================================================
// Server error

namespace {

bool IsDigit(char16_t ch) {
    return ch >= u'0' && ch <= u'9';
}

// The last run of decimal digits in text as a number; 0 when there is none or it does not fit.
int32_t LastNumberIn(const String& text) {
    size_t end = text.size();
    while (end > 0 && !IsDigit(text[end - 1])) --end;
    size_t start = end;
    while (start > 0 && IsDigit(text[start - 1])) --start;
    int value = 0;
    if (start == end ||
        !platform::TryStrToInt(platform::StringView(text).substr(start, end - start), value))
        return 0;
    return value;
}

}  // namespace

EMyError::EMyError(int32_t errorCode, const String& msg) : EDAError(errorCode, msg) {
    // MySQL ends the text of a syntax error with the line number. The piece of the statement
    // quoted before it may hold digits too, so the last number is the one to take.
    if (errorCode == ER_PARSE_ERROR) FLineNumber = LastNumberIn(msg);
}

// True for the codes that mean the session is gone or could not be reached. After other errors,
// such as a syntax error, the session can still be used.
bool EMyError::IsFatalError() const {
    switch (FErrorCode) {
        case ER_SERVER_SHUTDOWN:
        case ER_CONNECTION_KILLED:
        case CR_CONN_HOST_ERROR:
        case CR_SERVER_GONE_ERROR:
        case CR_SERVER_LOST:
            return true;
        default:
            return false;
    }
}

// ===========================================================================================
// Charsets

namespace {

// Pairs a Windows code page with the MySQL name of a charset for it. Several pages may share one
// charset, as 437, 850 and 858 share cp850.
struct TCodePageCharset {
    unsigned CodePage;
    const char16_t* Charset;
};

// Searched from the start, so if a code page were entered twice the first entry would win.
constexpr TCodePageCharset CodePageCharsets[] = {
    {437, u"cp850"},    {850, u"cp850"},      {858, u"cp850"},    {852, u"cp852"},
    {866, u"cp866"},    {874, u"tis620"},     {10021, u"tis620"}, {932, u"cp932"},
    {936, u"gbk"},      {949, u"euckr"},      {20949, u"euckr"},  {51949, u"euckr"},
    {950, u"big5"},     {10002, u"big5"},     {51950, u"big5"},   {1250, u"latin2"},
    {28592, u"latin2"}, {1251, u"cp1251"},    {1252, u"latin1"},  {28591, u"latin1"},
    {1253, u"greek"},   {28597, u"greek"},    {1254, u"latin5"},  {28599, u"latin5"},
    {1255, u"hebrew"},  {28598, u"hebrew"},   {38598, u"hebrew"}, {1256, u"cp1256"},
    {1257, u"cp1257"},  {10000, u"macroman"}, {10001, u"sjis"},   {10008, u"gb2312"},
    {20936, u"gb2312"}, {51936, u"gb2312"},   {10029, u"macce"},  {20107, u"swe7"},
    {20127, u"ascii"},  {20866, u"koi8r"},    {20932, u"ujis"},   {51932, u"ujis"},
    {21866, u"koi8u"},  {28603, u"latin7"},   {65001, u"utf8"},
};

bool IsOneOf(const String& value, std::initializer_list<const char16_t*> names) {
    for (const char16_t* name : names)
        if (value == name) return true;
    return false;
}

}  // namespace

String CharsetOfCodePage(unsigned codePage) {
    for (const TCodePageCharset& entry : CodePageCharsets)
        if (entry.CodePage == codePage) return entry.Charset;
    return String();
}

// Gives the largest number of bytes one character takes in the charset. Names not listed, the
// empty one included, count as single-byte. The names must be in lower case, as they are compared
// exactly.
uint16_t DBCharLengthOf(const String& charset) {
    if (IsOneOf(charset, {u"utf32", u"utf16le", u"utf16", u"utf8mb4"})) return 4;
    // MariaDB names its 3-byte UTF-8 "utf8mb3" since 10.6.
    if (IsOneOf(charset, {u"eucjpms", u"utf8", u"utf8mb3", u"ujis"})) return 3;
    if (IsOneOf(charset, {u"cp932", u"ucs2", u"gbk", u"gb2312", u"euckr", u"sjis", u"big5"}))
        return 2;
    return 1;
}

bool IsUtf8Charset(const String& charset) {
    return IsOneOf(charset, {u"utf8", u"utf8mb3", u"utf8mb4"});
}

// Gives the code page in which the 8-bit text of this session is to be read.
unsigned TMySQLConnection::TextCodePage() const {
    constexpr unsigned Utf8CodePage = 65001;
    // With UseUnicode the 8-bit values (a BIT as a string, a FieldsAsString text) are
    // converted to the code page as they are fetched.
    return FIsUtf8 && !FUseUnicode ? Utf8CodePage : platform::GetACP();
}

// ===========================================================================================
// Connection

namespace {

// The level as the isolation statements name it; ilSnapshot and ilCustom have none.
const char16_t* IsolationLevelSQL(TCRIsolationLevel level) {
    switch (level) {
        case ilReadCommitted:
            return u"READ COMMITTED";
        case ilReadUnCommitted:
            return u"READ UNCOMMITTED";
        case ilRepeatableRead:
            return u"REPEATABLE READ";
        case ilIsolated:
            return u"SERIALIZABLE";
        default:
            // SetIsolationLevel and StartTransaction build their text before they send anything,
            // so a level without a name raises while the session and the recorded state are still
            // unchanged.
            throw platform::Exception(SUnsupportedIsolationLevel);
    }
}

// An enumeration's member from a property value; a number outside it raises EConvertError.
template <class TEnum>
TEnum EnumFromVariant(const platform::Variant& value, TEnum last, const char16_t* typeName) {
    // Relies on members that run from 0 to last without gaps. When the enumeration grows, the
    // caller must pass the new final member, or values beyond the old one are refused.
    const int32_t ordinal = value.AsInteger();
    if (ordinal < 0 || ordinal > int32_t(last))
        throw platform::EConvertError(String(u"Invalid ") + typeName + u" value " +
                                      platform::IntToStr(ordinal));
    return TEnum(ordinal);
}

String WithForwardSlashes(String path) {
    for (char16_t& ch : path)
        if (ch == u'\\') ch = u'/';
    return path;
}

// The embedded server options whose values are paths. SetEmbParams changes the slashes of these
// alone.
constexpr const char16_t* EmbParamPaths[] = {u"--basedir", u"--datadir", u"--character-sets-dir",
                                             u"--tmpdir",  u"--log-bin", u"--log-bin-index"};

}  // namespace

// The direct back end is set here so that FMySQLAPI is not null before prEmbedded or prDirect
// first runs SelectMySQLAPI.
TMySQLConnection::TMySQLConnection()
    : FMySQLAPI(&MySQLAPIDirect()), FEmbParams(std::make_unique<platform::TStringList>()) {}

TMySQLConnection::~TMySQLConnection() = default;

const TCRCommandClass* TMySQLConnection::GetCommandClass() {
    return TMySQLCommand::Class();
}

TCRTransactionClass TMySQLConnection::GetTransactionClass() {
    return TCRTransactionClass::Of<TMySQLTransaction>();
}

// Taken from the command class, so that the connection and its commands map types by the same
// rules.
TCRMapRulesClass TMySQLConnection::GetMapRulesClass() {
    return GetCommandClass()->GetMapRulesClass();
}

// Embedded wins over direct when both are set, and the client library is what remains when neither
// is.
void TMySQLConnection::SelectMySQLAPI() {
    if (FEmbedded)
        FMySQLAPI = &MySQLAPIEmbedded();
    else if (FDirect)
        FMySQLAPI = &MySQLAPIDirect();
    else
        FMySQLAPI = &MySQLAPIClient();
}

void TMySQLConnection::CheckMySQLLib() {
    // Handed over at each call, so changes made to the parameters since the last connect are
    // picked up.
    if (FEmbedded) MySQLAPIEmbedded().SetParams(*FEmbParams);
    FMySQLAPI->CheckMySQLLib();
}

// Encodes a name or password in the encoding the session uses. FIsUtf8 must be set before, which
// SetConnectOptions does ahead of the login.
AnsiString TMySQLConnection::LoginText(const String& value) const {
    return FIsUtf8 ? platform::Utf16ToUtf8(value) : platform::UnicodeToAnsi(value);
}

void TMySQLConnection::Connect(const String& connectString) {
    if (FConnected) return;
    // What was learnt of an earlier server is dropped. Until the new version is read, the zeros
    // make IsServer41 answer false.
    FServerVer.clear();
    FServerPrimaryVer = 0;
    FServerMinorVer = 0;
    FIsMariaDB = false;
    CheckMySQLLib();
    try {
        // A handle can still be there although FConnected is false. Disconnect closes it if it is
        // owned and clears the pointer, which the assertion then checks.
        if (FMySQL) Disconnect();
        platform::Assert(FMySQL == nullptr);
        FMySQL = FMySQLAPI->mysql_init(nullptr);
        // Raised directly, since MySQLError would find no handle and report a lost server instead
        // of the lack of memory.
        if (!FMySQL) RaiseError(CR_OUT_OF_MEMORY, ClientErrorText(CR_OUT_OF_MEMORY), FComponent);
        SetConnectOptions();

        // Makes an UPDATE report the rows it matched and not just those whose values changed.
        uint32_t flags = CLIENT_FOUND_ROWS;
        // Needed for texts that hold several statements, such as the one StartTransaction sends to
        // a 4.1 server.
        if (IsClient41()) flags |= CLIENT_MULTI_STATEMENTS;
        if (FCompress) flags |= CLIENT_COMPRESS;
        if (FInteractive) flags |= CLIENT_INTERACTIVE;
        const size_t comma = FServer.find(u',');
        // FServer may read "host,name". Without a comma the length is npos and substr takes the
        // whole text.
        const String host = FServer.empty() ? String(u"localhost") : FServer.substr(0, comma);
        // The local socket is named after the comma, as the shared-memory base is.
        String socket;
        if (FProtocol == mpPipe && comma != String::npos) socket = FServer.substr(comma + 1);
        Check(FMySQLAPI->mysql_real_connect(FMySQL, platform::UnicodeToAnsi(host),
                                            LoginText(FUsername), LoginText(FPassword),
                                            LoginText(FDatabase), uint32_t(FPort), socket, flags),
              FComponent);
        FConnected = true;
        // Marks the handle as owned, so that Disconnect closes it. AssignConnect clears this mark
        // for a handle it shares.
        FNativeConnection = true;
        TCRConnection::Connect(connectString);

        FServerVer = FMySQLAPI->mysql_get_server_info(FMySQL);
        int major = 0, minor = 0, release = 0;
        // Must run before InitCharset, which would take the version 0 set above for an old server
        // and switch Unicode off.
        ParseServerVersion(FServerVer, major, minor, release, FIsMariaDB);
        FServerPrimaryVer = major;
        FServerMinorVer = minor;
        FServerReleaseVer = release;
        InitCharset();
        CheckNoBackslashEscapes();
        // Read committed is left to the server's default: nothing is sent for it.
        if (FIsolationLevel != ilReadCommitted) SetIsolationLevel(FIsolationLevel);
    } catch (const EFailOver&) {
        // The error handler reconnected already.
    } catch (...) {
        // Closing may fail as well on a broken link. That second exception is dropped so that the
        // caller gets the one that explains the failure.
        try {
            Disconnect();
        } catch (...) {
        }
        throw;
    }
}

// Runs between mysql_init and mysql_real_connect, because these options shape the login and have
// to be on the handle before it.
void TMySQLConnection::SetConnectOptions() {
    Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_CONNECT_TIMEOUT, FConnectionTimeout),
          FComponent);
    // Settled before the login so that LoginText encodes user, password and database to match the
    // charset option below.
    UpdateUsedCharset();
    FIsUtf8 = IsUtf8Charset(FUsedCharset);
    // Plain utf8 is announced for each of the UTF-8 variants. InitCharset names the exact one, for
    // instance utf8mb4, once the server version is known.
    if (FIsUtf8)
        Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_SET_CHARSET_NAME, u"utf8"), FComponent);

    // The session takes a copy of these settings, so they are final before it gets them.
    FSSLOptions->SetEnabled(FIOHandler != nullptr && FProtocol != mpHttp);
    FHttpOptions->SetEnabled(FProtocol == mpHttp || FProtocol == mpSSLHttp);
    // Null for the other back ends, which get no IO handler, HTTP options or IP version here.
    auto* direct = FMySQLAPI->AsDirect();
    if (direct) {
        direct->SetIOHandler(FMySQL, FIOHandler);
        direct->SetOptions(FMySQL, FHttpOptions.get(), FSSLOptions.get());
        direct->SetIPVersion(FMySQL, FIPVersion);
    }

    // The client library takes "localhost" for its default Unix socket and drops the port;
    // the direct back end connects by TCP.
    const bool clientLibrary = FMySQLAPI == &MySQLAPIClient();
    switch (FProtocol) {
        case mpDefault:
            if (clientLibrary)
                Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_PROTOCOL,
                                               int32_t(MYSQL_PROTOCOL_TCP)),
                      FComponent);
            break;
        case mpSSL:
        case mpSSLHttp:
            // The changed paths are stored back, so the options object returns forward slashes
            // from here on.
            FSSLOptions->SetKey(WithForwardSlashes(FSSLOptions->GetKey()));
            FSSLOptions->SetCert(WithForwardSlashes(FSSLOptions->GetCert()));
            FSSLOptions->SetCA(WithForwardSlashes(FSSLOptions->GetCA()));
            Check(
                FMySQLAPI->mysql_ssl_set(FMySQL, FSSLOptions->GetKey(), FSSLOptions->GetCert(),
                                         FSSLOptions->GetCA(), String(), FSSLOptions->GetCipher()),
                FComponent);
            break;
        case mpHttp:
            // Only the direct back end was given the HTTP options above, so with another one the
            // protocol is refused before the login.
            if (!direct) throw platform::EDatabaseError(SWrongProtocol);
            break;
        case mpTCP:
        case mpPipe:
        case mpMemory:
            // A 4.1 client chooses the transport through one option. An older one gets just the
            // named pipe switch, and for TCP or shared memory no option is set.
            if (IsClient41()) {
                // The client library's local connection here is its Unix socket.
                const MYSQL_PROTOCOL_TYPE pipe =
                    clientLibrary ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_PIPE;
                const MYSQL_PROTOCOL_TYPE protocol = FProtocol == mpTCP    ? MYSQL_PROTOCOL_TCP
                                                     : FProtocol == mpPipe ? pipe
                                                                           : MYSQL_PROTOCOL_MEMORY;
                Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_PROTOCOL, int32_t(protocol)),
                      FComponent);
                // The name of the shared memory follows the comma: "host,BASE" gives BASE. Without
                // a comma the option is not set and the default of the back end holds.
                const size_t comma = FServer.find(u',');
                if (FProtocol == mpMemory && comma != String::npos)
                    Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_SHARED_MEMORY_BASE_NAME,
                                                   FServer.substr(comma + 1)),
                          FComponent);
            } else if (FProtocol == mpPipe) {
                Check(FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_NAMED_PIPE, 0), FComponent);
            }
            break;
    }
}

void TMySQLConnection::UpdateUsedCharset() {
    // With UseUnicode a charset other than utf8mb4 becomes utf8, so latin1 gives utf8 here.
    // Without it latin1 is kept, and an empty setting falls back to the charset of the system code
    // page, which may be empty too.
    if (FUseUnicode)
        FUsedCharset = FCharset == u"utf8mb4" ? u"utf8mb4" : u"utf8";
    else
        FUsedCharset = FCharset.empty() ? CharsetOfCodePage(platform::GetACP()) : FCharset;
}

void TMySQLConnection::InitCharset() {
    if (!IsServer41()) {
        // A server before 4.1 has no charset per connection. The property itself is switched off,
        // so prUseUnicode reads false afterwards, and one byte counts as one character.
        FUseUnicode = false;
        FIsUtf8 = false;
        FDBCharLength = 1;
        return;
    }
    // SetConnectOptions did this for the login, but SetProp calls this method alone when a charset
    // setting changes on an open session.
    UpdateUsedCharset();
    // An empty name comes from a code page without an entry in the table. Nothing is sent then,
    // and the default of the server stays in force.
    if (!FUsedCharset.empty()) ExecCommand(u"SET NAMES '" + FUsedCharset + u"'");
    // Text now travels in the charset announced, also when it changed on an open session.
    FIsUtf8 = IsUtf8Charset(FUsedCharset);
    FDBCharLength = DBCharLengthOf(FUsedCharset);
}

void TMySQLConnection::CheckNoBackslashEscapes() {
    // Backslashes count as escape characters unless the mode says otherwise. That covers the check
    // being switched off as well as ReadSqlMode returning an empty text.
    FNeedBackslashes = true;
    if (FCheckBackslashes)
        FNeedBackslashes =
            platform::UpperCase(ReadSqlMode()).find(u"NO_BACKSLASH_ESCAPES") == String::npos;
}

String TMySQLConnection::ReadSqlMode() {
    std::unique_ptr<TCRRecordSet> recordSet = OpenRecordSet(u"SELECT @@session.sql_mode");
    if (!recordSet) return String();
    void* record = nullptr;
    // freeRecord is held to the end of the method, because record is in use until the value has
    // been read out.
    auto freeRecord = recordSet->AllocTempRecBuf(record);
    recordSet->SetToBegin();
    recordSet->GetNextRecord(record);
    TFieldDesc* field = recordSet->GetFields()->GetItems(0);
    if (recordSet->GetNull(field, record)) return String();
    platform::Variant value;
    recordSet->GetFieldAsVariant(field, record, value);
    return platform::VarToStr(value);
}

void TMySQLConnection::Disconnect() {
    // A handle shared by AssignConnect is only forgotten here and stays open for its source. A
    // second call finds no handle and does nothing.
    if (FMySQL && FNativeConnection && FMySQLAPI) FMySQLAPI->mysql_close(FMySQL);
    FMySQL = nullptr;
    FConnected = false;
}

void TMySQLConnection::Ping() {
    // Without a handle this raises CR_SERVER_GONE_ERROR before the back end is called.
    Check(FMySQL, this);
    FMySQLAPI->SetTimeout(FMySQL, FConnectionTimeout);
    Check(FMySQLAPI->mysql_ping(FMySQL), this);
}

bool TMySQLConnection::CheckIsValid() {
    FIsValid = FMySQLAPI && FMySQL && FMySQLAPI->mysql_ping(FMySQL) == 0 &&
               FMySQLAPI->mysql_ping(FMySQL) == 0;
    return FIsValid;
}

bool TMySQLConnection::GetInServerTransaction() {
    return FMySQL && FMySQLAPI && FMySQLAPI->_mysql_in_transaction(FMySQL);
}

bool TMySQLConnection::GetServerAutoCommit() {
    // Without a session autocommit counts as on, in line with GetInServerTransaction, which then
    // answers false.
    return !FMySQL || !FMySQLAPI || FMySQLAPI->_mysql_in_autocommit(FMySQL);
}

void TMySQLConnection::SetIsolationLevel(TCRIsolationLevel value) {
    const String sql =
        String(u"SET SESSION TRANSACTION ISOLATION LEVEL ") + IsolationLevelSQL(value);
    // On a closed connection the level is only stored, and Connect sends it after the login. On an
    // open one the field changes after the statement, so a level the server refuses is not
    // recorded.
    if (FConnected) ExecCommand(sql);
    FIsolationLevel = value;
}

void TMySQLConnection::DoError(platform::Exception& e, bool& fail) {
    if (!FAdditional) {
        TCRConnection::DoError(e, fail);
        return;
    }
    // A record set's additional connection never reconnects.
    if (FOnError) {
        // The handler expects these variables, but what it writes into reconnect and reexecute is
        // dropped. Only its decision in fail goes back to RaiseError.
        bool reconnect = false;
        bool reexecute = false;
        TConnLostCause connLostCause = clUnknown;
        FOnError(e, fail, reconnect, reexecute, 0, connLostCause);
    }
}

void TMySQLConnection::Check(void* handle, platform::TObject* component) {
    if (!handle) MySQLError(component);
}

void TMySQLConnection::Check(int32_t status, platform::TObject* component) {
    if (status != 0) MySQLError(component);
}

// For calls that return neither a handle nor a status: the last error number on the handle
// decides, and a missing handle is an error too.
void TMySQLConnection::Check(platform::TObject* component) {
    if (!FMySQL || FMySQLAPI->mysql_errno(FMySQL) != 0) MySQLError(component);
}

void TMySQLConnection::MySQLError(platform::TObject* component) {
    // No handle: nothing was opened, or the link is closed.
    if (!FMySQL || !FMySQLAPI)
        RaiseError(CR_SERVER_GONE_ERROR, ClientErrorText(CR_SERVER_GONE_ERROR), component);
    // Code and text are taken from the handle before the error handler runs, since a reconnect
    // there would replace them.
    const uint32_t code = FMySQLAPI->mysql_errno(FMySQL);
    // The API reads the server's text as the session sent it (UTF-8 on a UTF-8 session).
    RaiseError(int32_t(code), FMySQLAPI->mysql_error(FMySQL), component);
}

void TMySQLConnection::CheckStmt(PMYSQL_STMT stmt, int32_t status, platform::TObject* component) {
    if (status != 0) MySQLStmtError(stmt, component);
}

// Prefers the error kept on the statement and turns to the connection only when the statement has
// none, so code 0 with a connection error reports the latter.
void TMySQLConnection::MySQLStmtError(PMYSQL_STMT stmt, platform::TObject* component) {
    if (!stmt || !FMySQLAPI)
        RaiseError(CR_SERVER_GONE_ERROR, ClientErrorText(CR_SERVER_GONE_ERROR), component);
    uint32_t code = FMySQLAPI->mysql_stmt_errno(stmt);
    // The client library leaves an error read while fetching a statement's rows on the
    // connection handle.
    if (code == 0 && FMySQL && FMySQLAPI->mysql_errno(FMySQL) != 0) MySQLError(component);
    RaiseError(int32_t(code), FMySQLAPI->mysql_stmt_error(stmt), component);
}

void TMySQLConnection::AppendValueToSQL(AnsiStringBuilder& builder, uint16_t dataType,
                                        const platform::Variant& value, bool isNull,
                                        bool useUnicode, bool compressBlob) const {
    // The dal:: in front is needed: without it the name would find this member and not the free
    // function that builds the literal.
    dal::AppendValueToSQL(LiteralSettings(), builder, dataType, value, isNull, useUnicode,
                          compressBlob);
}

void TMySQLConnection::AppendValueToSQL(WideStringBuilder& builder, uint16_t dataType,
                                        const platform::Variant& value, bool isNull,
                                        bool useUnicode, bool compressBlob) const {
    dal::AppendValueToSQL(LiteralSettings(), builder, dataType, value, isNull, useUnicode,
                          compressBlob);
}

bool TMySQLConnection::AppendLiteral(WideStringBuilder& builder, uint16_t dataType,
                                     const platform::Variant& value) const {
    // The value is passed as not null and without blob compression, and the encoding follows
    // FUseUnicode.
    AppendValueToSQL(builder, dataType, value, false, FUseUnicode, false);
    return true;
}

AnsiString TMySQLConnection::EscapeAndQuoteStr(const char* data, int length) const {
    // The settings are fetched anew at each call, so a literal follows the present state of the
    // session.
    return dal::EscapeAndQuoteStr(LiteralSettings(), data, length);
}

AnsiString TMySQLConnection::EscapeAndQuoteStr(const AnsiString& value, int length) const {
    return dal::EscapeAndQuoteStr(LiteralSettings(), value, length);
}

WideString TMySQLConnection::EscapeAndQuoteWideStr(const char16_t* data, int length) const {
    return dal::EscapeAndQuoteWideStr(LiteralSettings(), data, length);
}

WideString TMySQLConnection::EscapeAndQuoteWideStr(const WideString& value, int length) const {
    return dal::EscapeAndQuoteWideStr(LiteralSettings(), value, length);
}

void TMySQLConnection::RaiseError(int32_t code, const String& text, platform::TObject* component) {
    EMyError error(code, text);
    error.SetComponent(component);
    // Starts as true so that the error is thrown when there is no handler. A handler that clears
    // it suppresses the throw, and Abort runs in its place.
    bool fail = true;
    if (FOnError) DoError(error, fail);
    if (fail) throw error;
    platform::Abort();
}

uint32_t TMySQLConnection::GetThreadId() {
    platform::Assert(FMySQLAPI != nullptr);
    return FMySQLAPI->mysql_thread_id(FMySQL);
}

bool TMySQLConnection::IsClient41() const {
    platform::Assert(FMySQLAPI != nullptr);
    const TClientStructVer version = FMySQLAPI->GetClientStructVer();
    // The direct back end counts as a 4.1 client; cv3 and cv4 do not.
    return version == cvDirect || version == cv410 || version == cv411;
}

bool TMySQLConnection::IsServer41() const {
    platform::Assert(FMySQLAPI != nullptr);
    // 4.0 gives false, 4.1 and 5.0 give true. So does 0.0 give false, the state before the version
    // is read.
    return FServerPrimaryVer > 4 || (FServerPrimaryVer == 4 && FServerMinorVer > 0);
}

bool TMySQLConnection::IsFractionSupported() const {
    platform::Assert(FMySQLAPI != nullptr);
    // Fractional seconds came with MySQL 5.6 and MariaDB 5.3, so version 5.5 gives false for the
    // one and true for the other.
    return FServerPrimaryVer > 5 || (FServerPrimaryVer == 5 && FServerMinorVer > 5) ||
           (FIsMariaDB && FServerPrimaryVer == 5 && FServerMinorVer > 2);
}

String TMySQLConnection::GetServerVersion() {
    // Built from the parsed numbers, so "5.5.5-10.4.12-MariaDB-log" reads 10.4.12 here. FServerVer
    // keeps the full text.
    return platform::IntToStr(FServerPrimaryVer) + u"." + platform::IntToStr(FServerMinorVer) +
           u"." + platform::IntToStr(FServerReleaseVer);
}

String TMySQLConnection::GetClientVersion() {
    return FMySQLAPI->ReadClientVersion();
}

void TMySQLConnection::Assign(TCRConnection* source) {
    // Copies settings and not the session: the handle and the server version are left to
    // AssignConnect. A source of another class trips the assertion.
    TCRConnection::Assign(source);
    auto* from = dynamic_cast<TMySQLConnection*>(source);
    platform::Assert(from != nullptr);
    FDatabase = from->FDatabase;
    FPort = from->FPort;
    FCompress = from->FCompress;
    FUseUnicode = from->FUseUnicode;
    FCharset = from->FCharset;
    FUsedCharset = from->FUsedCharset;
    FIsUtf8 = from->FIsUtf8;
    FConnectionTimeout = from->FConnectionTimeout;
    FProtocol = from->FProtocol;
    FOptimizedBigInt = from->FOptimizedBigInt;
    FNullForZeroTesvanDate = from->FNullForZeroTesvanDate;
    FEmbedded = from->FEmbedded;
    FDirect = from->FDirect;
    FIPVersion = from->FIPVersion;
    FCheckPrecision = from->FCheckPrecision;
    FCheckBackslashes = from->FCheckBackslashes;
    FInteractive = from->FInteractive;
    FEmbParams->Assign(from->FEmbParams.get());
    // The back end goes along with the flags, since a handle taken from the source must be used
    // through the back end that made it.
    FMySQLAPI = from->FMySQLAPI;
}

void TMySQLConnection::AssignConnect(TCRConnection* source) {
    // Without this test Disconnect would close the very handle that is to be shared.
    if (source == this) return;
    // Must come before Assign, because closing the old handle needs the old back end and the old
    // ownership mark. With a null source this is all that happens.
    Disconnect();
    if (!source) return;
    auto* from = dynamic_cast<TMySQLConnection*>(source);
    platform::Assert(from != nullptr);
    Assign(from);
    FMySQL = from->FMySQL;
    FInternalTransaction->AssignConnect(from->GetInternalTransaction());
    FConnected = FMySQL != nullptr;
    // The source keeps ownership, so its session has to stay open as long as this connection uses
    // the handle.
    FNativeConnection = false;
    // What the source learnt of the session holds for the shared handle too.
    FServerVer = from->FServerVer;
    FServerPrimaryVer = from->FServerPrimaryVer;
    FServerMinorVer = from->FServerMinorVer;
    FServerReleaseVer = from->FServerReleaseVer;
    FIsMariaDB = from->FIsMariaDB;
    FDBCharLength = from->FDBCharLength;
    FNeedBackslashes = from->FNeedBackslashes;
}

void TMySQLConnection::InitCommandProp(TCRCommand* command) {
    command->SetProp(prCommandTimeout, FConnectionTimeout);
}

void TMySQLConnection::SetDatabase(const String& value) {
    // An unchanged name sends nothing. An empty one is only stored, even on an open session, and
    // counts at the next login.
    if (value == FDatabase) return;
    // A name the server refuses is not kept: the session stays where it was, and the next
    // login must go there too, not fail on the refused name.
    if (FConnected && !value.empty())
        Check(FMySQLAPI->mysql_select_db(FMySQL, LoginText(value)), FComponent);
    FDatabase = value;
}

void TMySQLConnection::SetEmbParams(const String& value) {
    // Replaces the whole list, so a parameter missing from the new text is gone.
    FEmbParams->SetText(platform::Trim(value));
    // Paths go with forward slashes; an absolute one keeps its leading slash.
    for (const char16_t* name : EmbParamPaths) {
        const String path = FEmbParams->Values(name);
        if (!path.empty()) FEmbParams->SetValues(name, WithForwardSlashes(path));
    }
}

// Login settings such as port, protocol or compression are only stored and take effect at the next
// Connect. Others, such as the database or the timeout, also act on an open session. Properties
// without a case here go to the base class.
bool TMySQLConnection::SetProp(int prop, const platform::Variant& value) {
    switch (prop) {
        case prConnectionTimeout:
            FConnectionTimeout = value.AsInteger();
            if (FConnected && FMySQL) FMySQLAPI->SetTimeout(FMySQL, FConnectionTimeout);
            return true;
        case prDatabase:
            SetDatabase(value.AsString());
            return true;
        case prPort:
            FPort = value.AsInteger();
            return true;
        case prIPVersion:
            FIPVersion = EnumFromVariant(value, ivIPBoth, u"IP version");
            return true;
        case prUseUnicode:
            // Compared first, so that setting the same value again sends no statement.
            if (value.AsBoolean() != FUseUnicode) {
                FUseUnicode = value.AsBoolean();
                if (FConnected) InitCharset();
            }
            return true;
        case prCompress:
            FCompress = value.AsBoolean();
            return true;
        case prCharset: {
            // Lowered because the charset names are compared exactly elsewhere: "UTF8MB4" would
            // otherwise not be recognized by UpdateUsedCharset.
            const String charset = platform::LowerCase(value.AsString());
            if (charset != FCharset) {
                FCharset = charset;
                if (FConnected && !FUseUnicode) InitCharset();
            }
            return true;
        }
        case prProtocol:
            FProtocol = EnumFromVariant(value, mpSSLHttp, u"protocol");
            return true;
        case prEmbParams:
            SetEmbParams(value.AsString());
            return true;
        case prEmbedded:
            FEmbedded = value.AsBoolean();
            // The choice is made anew from both flags, so the order in which prEmbedded and
            // prDirect are set does not matter.
            SelectMySQLAPI();
            return true;
        case prDirect:
            FDirect = value.AsBoolean();
            SelectMySQLAPI();
            return true;
        case prCheckPrecision:
            FCheckPrecision = value.AsBoolean();
            return true;
        case prOptimizedBigInt:
            FOptimizedBigInt = value.AsBoolean();
            return true;
        case prCheckBackslashes:
            if (value.AsBoolean() != FCheckBackslashes) {
                FCheckBackslashes = value.AsBoolean();
                if (FConnected) CheckNoBackslashEscapes();
            }
            return true;
        case prNullForZeroTesvanDate:
            FNullForZeroTesvanDate = value.AsBoolean();
            return true;
        case prInteractive:
            FInteractive = value.AsBoolean();
            return true;
        default:
            return TCRConnection::SetProp(prop, value);
    }
}

bool TMySQLConnection::GetProp(int prop, platform::Variant& value) {
    switch (prop) {
        case prConnectionTimeout:
            value = FConnectionTimeout;
            return true;
        case prDatabase:
            value = FDatabase;
            return true;
        case prPort:
            value = FPort;
            return true;
        case prLastInsertId:
            // Without a session the id reads 0 and no error is raised.
            value = int64_t(FMySQL && FMySQLAPI ? FMySQLAPI->mysql_insert_id(FMySQL) : 0);
            return true;
        case prIPVersion:
            // Enumerations go out as their ordinal, the form that EnumFromVariant reads back in
            // SetProp.
            value = int32_t(FIPVersion);
            return true;
        case prUseUnicode:
            value = FUseUnicode;
            return true;
        case prCompress:
            value = FCompress;
            return true;
        case prCharset:
            value = FCharset;
            return true;
        case prProtocol:
            value = int32_t(FProtocol);
            return true;
        case prEmbedded:
            value = FEmbedded;
            return true;
        case prDirect:
            value = FDirect;
            return true;
        case prCheckBackslashes:
            value = FCheckBackslashes;
            return true;
        case prNeedBackslashes:
            // The value comes from CheckNoBackslashEscapes, and SetProp has no case for it.
            value = FNeedBackslashes;
            return true;
        case prInteractive:
            value = FInteractive;
            return true;
        default:
            return TCRConnection::GetProp(prop, value);
    }
}

// ===========================================================================================
// Transaction

TMySQLConnection* TMySQLTransaction::Connection() {
    // The statements run in one session, so exactly one connected TMySQLConnection is required. A
    // connection of another class gives a null cast and is reported as not active.
    if (FConnections.Count() == 0) throw platform::Exception(SNoConnectionsInTransaction);
    if (FConnections.Count() > 1) throw platform::Exception(SMultiConnectionsInTransaction);
    auto* connection = dynamic_cast<TMySQLConnection*>(FConnections.GetItems(0));
    if (!connection || !connection->GetConnected())
        throw platform::Exception(SConnectionInTransactionNotActive);
    return connection;
}

void TMySQLTransaction::StartTransaction() {
    if (FReadOnly) throw platform::Exception(SReadOnlyTransactionNotSupported);
    CheckInactive();
    TMySQLConnection* connection = Connection();
    // Without SESSION the level holds for the next transaction only.
    const String isolation =
        String(u"SET TRANSACTION ISOLATION LEVEL ") + IsolationLevelSQL(FIsolationLevel);
    // The level goes out before BEGIN, since MySQL refuses to change it inside a running
    // transaction. A 4.1 server takes both statements in one round trip, an older one needs two.
    if (connection->IsServer41()) {
        connection->ExecCommand(isolation + u"; BEGIN");
    } else {
        connection->ExecCommand(isolation);
        connection->ExecCommand(u"BEGIN");
    }
    // Set only after the statements succeeded, so a failed BEGIN leaves the transaction inactive
    // and it can be started again.
    FActive = true;
    FNativeTransaction = true;
}

void TMySQLTransaction::Commit() {
    CheckActive();
    // If COMMIT raises, FActive stays true and the transaction can still be rolled back.
    if (FNativeTransaction) Connection()->ExecCommand(u"COMMIT");
    FActive = false;
}

void TMySQLTransaction::Rollback() {
    CheckActive();
    // When FNativeTransaction is false nothing is sent and only the state is reset, as in Commit.
    if (FNativeTransaction) Connection()->ExecCommand(u"ROLLBACK");
    FActive = false;
}

void TMySQLTransaction::Savepoint(const String& name) {
    CheckActive();
    // The savepoint methods all pass the name through SavepointIdentifier, so that release and
    // rollback spell it as it was set. On the server a name used again replaces the earlier
    // savepoint.
    Connection()->ExecCommand(u"SAVEPOINT " + SavepointIdentifier(name));
}

void TMySQLTransaction::ReleaseSavepoint(const String& name) {
    CheckActive();
    // Removes the savepoint without committing or undoing anything, so the transaction stays
    // active.
    Connection()->ExecCommand(u"RELEASE SAVEPOINT " + SavepointIdentifier(name));
}

void TMySQLTransaction::RollbackToSavepoint(const String& name) {
    CheckActive();
    // Undoes the changes made after the savepoint. The transaction itself goes on, which is why
    // FActive is left alone.
    Connection()->ExecCommand(u"ROLLBACK TO SAVEPOINT " + SavepointIdentifier(name));
}

}  // namespace dal
