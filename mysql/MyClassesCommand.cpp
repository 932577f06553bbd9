// The MySQL driver command: text queries with parameter values as literals, prepared
// statements, batches, their results and affected rows.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "driver/CRAccessParamRows.h"
#include "mysql/MyClasses.h"
#include "mysql/MyDataTypeMap.h"
#include "mysql/MySqlApiDirect.h"
#include "mysql/MySqlSession.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

// The base lexer's codes of BEGIN, SET and the "?" placeholder.
constexpr int lxBEGIN = 103;
constexpr int lxSET = 148;
constexpr int lxQuestion = 21;

// A number, date or time written as a literal, its quotes included, fits in this many bytes.
constexpr int ShortLiteralRoom = 32;
// The most room a command keeps for its next statement text.
constexpr int KeptTextRoom = 64 * 1024;

// The session behind a handle of the direct back end; null for another back end.
TMySqlSession* DirectSession(TMySQLAPI& api, PMYSQL handle) {
    if (!handle || !api.AsDirect()) return nullptr;
    return static_cast<TMySqlSession*>(handle);
}

// A lexer over SQL that skips blanks and comments and reads quoted strings and names whole,
// as the session reads them, so that a "?" or a bracket inside them counts for nothing.
std::unique_ptr<TMyParser> SqlLexer(const String& sql, bool backslashEscapes = true) {
    auto parser = std::make_unique<TMyParser>(sql);
    parser->SetBackslashEscapes(backslashEscapes);
    parser->SetOmitBlank(true);
    parser->SetOmitComment(true);
    parser->SetQuotedString(true);
    parser->SetUppered(false);
    return parser;
}

// Whether the text, past blanks and comments, goes on with a quoted string. MySQL joins
// adjacent quoted strings into one, so a value written there as a literal would take in
// what the statement means as the value's alias.
bool StringLiteralFollows(platform::StringView text) {
    platform::StringView rest = platform::TrimmedView(text);
    // The end of an executable comment stands between the two for the lexer only.
    while (rest.starts_with(u"*/")) rest = platform::TrimmedView(rest.substr(2));
    if (rest.empty()) return false;
    if (rest[0] == u'\'' || rest[0] == u'"') return true;
    // Only past a comment does the lexer have to look.
    const bool comment = rest[0] == u'#' || rest.starts_with(u"/*") || rest.starts_with(u"--");
    return comment && SqlLexer(String(rest))->GetNextToken() == tokString;
}

// Where the token just read starts: a scan that skipped blanks or comments began before it.
size_t TokenStart(const TMyParser& parser) {
    return size_t(parser.CurrPos()) - parser.GetLexem().size();
}

// What a batch needs to know of a statement's text: where its placeholders lie and the
// bracket of the first one's value tuple.
struct TPlaceholderScan {
    std::vector<size_t> marks;         // 0-based positions of the "?" placeholders
    size_t tupleOpen = String::npos;   // the outermost "(" around the first placeholder
    size_t tupleClose = String::npos;  // the ")" that closes it
};

TPlaceholderScan ScanPlaceholders(const String& sql, bool backslashEscapes) {
    TPlaceholderScan scan;
    std::unique_ptr<TMyParser> parser = SqlLexer(sql, backslashEscapes);
    std::vector<size_t> open;
    for (int code = parser->GetNextToken(); code != tokEnd; code = parser->GetNextToken()) {
        const size_t at = TokenStart(*parser);
        if (code == lxLeftBracket) {
            open.push_back(at);
        } else if (code == lxRightBracket && !open.empty()) {
            open.pop_back();
            if (open.empty() && scan.tupleOpen != String::npos && scan.tupleClose == String::npos)
                scan.tupleClose = at;
        } else if (code == lxQuestion) {
            if (scan.marks.empty() && !open.empty()) scan.tupleOpen = open.front();
            scan.marks.push_back(at);
        }
    }
    return scan;
}

// Text of the SQL into an 8-bit builder in the session's encoding, or into a UTF-16 one.
void AppendSqlText(AnsiStringBuilder& builder, platform::StringView text, bool utf8) {
    if (text.empty()) return;
    // Statement text is mostly ASCII, whose UTF-8 form is its characters: no converted copy.
    if (utf8 && platform::IsAscii(text)) {
        // Narrowed in pieces and appended a piece at a time, not a character at a time.
        char piece[256];
        while (!text.empty()) {
            const size_t n = std::min(text.size(), sizeof(piece));
            platform::NarrowAscii(text.substr(0, n), piece);
            builder.Append(std::string_view(piece, n));
            text.remove_prefix(n);
        }
        return;
    }
    builder.Append(utf8 ? platform::Utf16ToUtf8(text) : platform::UnicodeToAnsi(text));
}

void AppendSqlText(WideStringBuilder& builder, platform::StringView text, bool /*utf8*/) {
    builder.Append(text);
}

String DecodeSqlText(std::string_view bytes, bool utf8) {
    return utf8 ? platform::Utf8ToUtf16(bytes) : platform::AnsiToUnicode(bytes);
}

}  // namespace

String AddLimitZero(const String& sql, bool backslashEscapes) {
    std::unique_ptr<TMyParser> parser = SqlLexer(sql, backslashEscapes);
    if (parser->ToLexem({lxSELECT, lxSET, lxSemicolon}, false) != lxSELECT) return sql;
    const int code =
        parser->ToLexem({lxLIMIT, lxMyPROCEDURE, lxMyFOR, lxMyLOCK, lxSemicolon}, false);
    if (code == tokEnd) return sql + u" LIMIT 0";
    if (code != lxLIMIT) {
        const size_t at = TokenStart(*parser);
        return sql.substr(0, at) + u" LIMIT 0 " + sql.substr(at);
    }
    // Only a whole number is a count: the server refuses a statement with another (45.5),
    // and must refuse its description the same, not find it made valid by a 0.
    auto wholeNumber = [&] {
        const platform::String& lexem = parser->GetLexem();
        return !lexem.empty() && std::all_of(lexem.begin(), lexem.end(),
                                             [](char16_t c) { return c >= u'0' && c <= u'9'; });
    };
    if (parser->GetNextToken() != tokNumber || !wholeNumber()) return sql;
    size_t at = TokenStart(*parser);
    size_t length = parser->GetLexem().size();
    // Of "LIMIT offset, count" the count is what limits.
    if (parser->GetNextToken() == lxComma && parser->GetNextToken() == tokNumber) {
        if (!wholeNumber()) return sql;
        at = TokenStart(*parser);
        length = parser->GetLexem().size();
    }
    return sql.substr(0, at) + u"0" + sql.substr(at + length);
}

// ----- The command's class

TSQLInfoClass TMySQLCommandClass::GetSQLInfoClass() const {
    return SQLInfoClassOf<TMySQLInfo>();
}

const TSQLParserClass* TMySQLCommandClass::GetParserClass() const {
    return TMyParser::Class();
}

TTableInfoClass TMySQLCommandClass::GetTableInfoClass() const {
    return TableInfoClassOf<TMyTableInfo>();
}

TCRMapRulesClass TMySQLCommandClass::GetMapRulesClass() const {
    return TCRMapRulesClass::Of<TMyMapRules>();
}

// ----- Life cycle

TMySQLCommand::TMySQLCommand() = default;

TMySQLCommand::~TMySQLCommand() {
    TMySQLConnection* connection = GetMySQLConnection();
    if (!connection || !connection->GetMySQLAPI()) return;
    TMySQLAPI& api = *connection->GetMySQLAPI();
    // A statement owns its result; a result left open (a failed walk) is freed, and the
    // link drains what is left of it.
    if (Fstmt) {
        api.mysql_stmt_close(Fstmt);
    } else if (FSQLResult) {
        api.mysql_free_result(FSQLResult);
    }
    // A prepared statement's next result is its own too.
    if (FSQLResultNext && !Fstmt) api.mysql_free_result(FSQLResultNext);
}

const TMySQLCommandClass* TMySQLCommand::Class() {
    static const TMySQLCommandClass commandClass;
    return &commandClass;
}

void TMySQLCommand::SetConnection(TCRConnection* value) {
    if (value == FConnection) return;
    // The statement's next result waits on the additional connection, to be opened for
    // the connection it was copied from.
    if (value != nullptr && value == FConnectionSwap && FSQLResultNext != nullptr) return;
    // So does a statement prepared there: it lives on that connection until it is unprepared.
    if (value != nullptr && value == FConnectionSwap && FPrepared) return;
    // A read left unfinished on an additional connection (its close failed) ends with the
    // connection it was copied from: the additional one goes now.
    if (FConnectionSwap) {
        try {
            // The result is read through the additional connection's link: it goes first.
            if (FSQLResult && !Fstmt) {
                PMYSQL_RES result = FSQLResult;
                FSQLResult = nullptr;
                Api().mysql_free_result(result);
            }
            SetCursorState(csInactive);
            ReleaseSwapConnection(true);
        } catch (const platform::Exception&) {
        }
    }
    platform::Assert(value == nullptr || dynamic_cast<TMySQLConnection*>(value) != nullptr);
    TCRCommand::SetConnection(value);
}

const TSQLParserClass* TMySQLCommand::GetParserClass() const {
    return TMyParser::Class(GetBackslashEscapes());
}

bool TMySQLCommand::GetBackslashEscapes() const {
    const TMySQLConnection* connection = GetMySQLConnection();
    return !connection || connection->GetNeedBackslashes();
}

TMySQLAPI& TMySQLCommand::Api() const {
    TMySQLConnection* connection = GetMySQLConnection();
    platform::Assert(connection != nullptr && connection->GetMySQLAPI() != nullptr);
    return *connection->GetMySQLAPI();
}

PMYSQL TMySQLCommand::Handle() const {
    return GetMySQLConnection()->GetMySQL();
}

bool TMySQLCommand::IsLabelSyntax(int code, int prevCode) {
    return prevCode == tokIdent &&
           (code == lxBEGIN || code == lxMyLOOP || code == lxMyREPEAT || code == lxMyWHILE);
}

// ----- Errors

void TMySQLCommand::Check(void* value) {
    GetMySQLConnection()->Check(value, FComponent);
}

void TMySQLCommand::Check(int32_t status) {
    GetMySQLConnection()->Check(status, FComponent);
}

void TMySQLCommand::Check() {
    GetMySQLConnection()->Check(FComponent);
}

void TMySQLCommand::CheckStmt(int32_t status) {
    GetMySQLConnection()->CheckStmt(Fstmt, status, FComponent);
}

// ----- Prepared statements

void TMySQLCommand::Prepare() {
    if (FPrepared) return;
    TMySQLConnection* connection = GetMySQLConnection();
    platform::Assert(connection != nullptr);
    if (!connection->IsClient41()) throw platform::EDatabaseError(SPrepareNotSupportedByClient);
    if (!connection->IsServer41()) throw platform::EDatabaseError(SPrepareNotSupportedByServer);
    connection->Check(connection->GetMySQL(), FComponent);
    TMySQLAPI& api = Api();
    Fstmt = api.mysql_stmt_init(Handle());
    Check(Fstmt);
    try {
        api.SetTimeout(Handle(), FCommandTimeout);
        const AnsiString text =
            connection->GetIsUtf8() ? platform::Utf16ToUtf8(FSQL) : platform::UnicodeToAnsi(FSQL);
        CheckStmt(api.mysql_stmt_prepare(Fstmt, text.data(), uint32_t(text.size())));
    } catch (...) {
        api.mysql_stmt_close(Fstmt);
        Fstmt = nullptr;
        throw;
    }
    FPrepared = true;
    TCRCommand::Prepare();
}

void TMySQLCommand::Unprepare() {
    if (FPrepared && Fstmt) {
        FSQLResult = nullptr;  // the statement's own
        FSQLResultNext = nullptr;
        Api().mysql_stmt_close(Fstmt);
    }
    Fstmt = nullptr;
    TCRCommand::Unprepare();
    FPrepared = false;
}

void TMySQLCommand::ExecutePrepared() {
    TMySQLAPI& api = Api();
    TMySQLConnection* connection = GetMySQLConnection();
    CheckStmt(api._mysql_stmt_execute(Fstmt, &FParams, connection->GetUseUnicode(),
                                      connection->GetIsUtf8()));
    FRowsAffectedPrev = FRowsAffected;
    FRowsAffected = int32_t(api.mysql_stmt_affected_rows(Fstmt));
    SetCursorState(api.mysql_stmt_field_count(Fstmt) != 0 ? csExecuted : csInactive);
    if (FRequestResultset && FCursorState == csExecuted) {
        FSQLResult = api.mysql_stmt_result_metadata(Fstmt);
        if (!FSQLResult) Check();
    } else {
        if (FStoredProc && FCursorState == csExecuted && HasOutParams()) ReadPreparedCallRow();
        Close();
    }
}

// ----- Execution

void TMySQLCommand::Execute() {
    const TCursorState before = FCursorState;
    if (before != csInactive && before != csPrepared) return;
    try {
        InternalExecute();
    } catch (...) {
        if (before != csInactive) SetCursorState(before);
        if (FAfterExecute) FAfterExecute(false);
        // The failure is the break the user asked for.
        if (fBreakAsked) platform::Abort();
        throw;
    }
    if (FAfterExecute) FAfterExecute(true);
}

void TMySQLCommand::InternalExecute() {
    TMySQLConnection* connection = GetMySQLConnection();
    platform::Assert(connection != nullptr);
    connection->Check(connection->GetMySQL(), FComponent);
    FCanReadParams = false;
    FIsSelectParams = false;
    Api().SetTimeout(Handle(), FCommandTimeout);
    // A procedure call ends with an OK packet after its last result, which the session skips;
    // a prepared call's results, that packet included, are walked through the statement.
    TMySqlSession* session = DirectSession(Api(), Handle());
    const bool hasReplyWork = bool(FWhileAwaitingReply);
    if (session) {
        session->SetSkipPacket(FStoredProc && !FPrepared);
        if (hasReplyWork) session->SetReplyWork(std::exchange(FWhileAwaitingReply, nullptr));
    }
    // Work the session did not get to (nothing left, or another back end) is done before the
    // execution is reported. A lost link may have taken the session, and the work with it:
    // the record set then does it itself.
    platform::ScopeExit replyWork(platform::QuietOnUnwind([this, hasReplyWork] {
        if (!hasReplyWork) return;
        TMySqlSession* current = DirectSession(Api(), Handle());
        std::function<void()> work =
            current ? current->TakeReplyWork() : std::exchange(FWhileAwaitingReply, nullptr);
        if (work) work();
    }));
    {
        std::lock_guard<std::mutex> lock(FBreakExecCS);
        FExecuting = true;
        FWaitForBreak = false;
    }
    SetCursorState(csExecuting);
    platform::ScopeExit finished([this] {
        std::lock_guard<std::mutex> lock(FBreakExecCS);
        fBreakAsked = FWaitForBreak;
        FExecuting = false;
        FWaitForBreak = false;
    });
    try {
        if (FPrepared)
            ExecutePrepared();
        else
            ExecuteText();
    } catch (...) {
        if (!FSQLResult) SetCursorState(csInactive);
        throw;
    }
    if (!FSQLResult) SetCursorState(csInactive);
}

void TMySQLCommand::ExecuteText() {
    TMySQLConnection* connection = GetMySQLConnection();
    if (!FOpenNext) {
        const bool utf8 = connection->GetIsUtf8();
        if (!fBatchBytes.empty()) {
            // A batch text built by its owner, already in the session's bytes.
            // Decoded only for a watcher: a batch is large and is sent as it was built.
            if (FOnExecute) FOnExecute(DecodeSqlText(fBatchBytes, utf8));
            Check(
                Api().mysql_real_query(Handle(), fBatchBytes.data(), uint32_t(fBatchBytes.size())));
        } else if (FParams.Count() > 0 && SQLTextFacts().HasMarker) {
            // Room for each literal as well, so that a parameter of a fixed-size type (whose
            // size says nothing of its text) does not make the builder grow and copy.
            int64_t capacity = int64_t(FSQL.size());
            for (int i = 0; i < FParams.Count(); ++i)
                capacity +=
                    2 * int64_t(std::max(FParams.GetItems(i)->GetSize(), 0)) + ShortLiteralRoom;
            // A statement run again with new values builds into the last text's room; the
            // room of a large text is given back.
            if (!fTextBuilder) fTextBuilder.emplace(0);
            AnsiStringBuilder& builder = *fTextBuilder;
            platform::ScopeExit dropLarge([this] {
                if (fTextBuilder->GetCapacity() > KeptTextRoom) fTextBuilder.reset();
            });
            builder.SetLength(0);
            builder.Reserve(int(std::min<int64_t>(capacity, INT32_MAX / 2)));
            BuildSQLWithValues(builder);
            if (FOnExecute) FOnExecute(DecodeSqlText(builder.View(), utf8));
            Check(Api().mysql_real_query(Handle(), builder.View().data(),
                                         uint32_t(builder.GetLength())));
        } else {
            if (FOnExecute) FOnExecute(FSQL);
            const AnsiString text =
                utf8 ? platform::Utf16ToUtf8(FSQL) : platform::UnicodeToAnsi(FSQL);
            Check(Api().mysql_real_query(Handle(), text.data(), uint32_t(text.size())));
        }
    }
    FRowsAffectedPrev = FRowsAffected;
    FRowsAffected = GetRowsAffected();

    if (!FRequestResultset) {
        if (IsBatch()) {
            FSQLResult = Api().mysql_use_result(Handle());
            Check();
            if (connection->IsClient41()) WalkResults();
        } else if (FStoredProc && connection->IsClient41() && HasOutParams()) {
            ReadCallResults();
        }
        Close();
    } else if (!FOpenNext) {
        FSQLResult = Api().mysql_use_result(Handle());
        Check();
        if (connection->IsClient41() && Api().mysql_more_results(Handle())) WalkResults();
    }
}

int32_t TMySQLCommand::GetRowsAffected() {
    const int64_t count = Api().mysql_affected_rows(Handle());
    SetCursorState(Api().mysql_field_count(Handle()) != 0 ? csExecuted : csInactive);
    return int32_t(count);
}

void TMySQLCommand::WalkResults() {
    while (!FSQLResult) {
        const int32_t next = Api().mysql_next_result(Handle());
        if (next > 0) {
            SetCursorState(csInactive);
            Check(next);
        }
        if (next != 0) return;
        FRowsAffectedPrev = FRowsAffected;
        const int32_t count = GetRowsAffected();
        if (count > 0) FRowsAffected = FRowsAffected > 0 ? FRowsAffected + count : count;
        FSQLResult = Api().mysql_use_result(Handle());
        Check();
    }
}

void TMySQLCommand::TakeNextResult() {
    FSQLResult = FSQLResultNext;
    FRowsAffected = FRowsAffectedNext;
    FSQLResultNext = nullptr;
}

void TMySQLCommand::Close() {
    TMySQLConnection* connection = GetMySQLConnection();
    if (!connection || !connection->GetMySQLAPI()) return;
    TMySQLAPI& api = *connection->GetMySQLAPI();
    const PMYSQL handle = connection->GetMySQL();
    if (FPrepared && Fstmt) {
        // The statement's result is its own: its rows are consumed, the result stays; so
        // are those of every further result of a procedure call.
        FSQLResult = nullptr;
        for (;;) {
            CheckStmt(api.mysql_stmt_free_result(Fstmt));
            const int32_t next = api.mysql_stmt_next_result(Fstmt);
            if (next > 0) CheckStmt(next);
            if (next != 0) return;
        }
    }
    // A result not yet opened is opened so that its rows are consumed. The server's error in
    // place of a row (a subquery that finds two) is the statement's failure, which the drain
    // leaves in the handle.
    PMYSQL_RES result = FSQLResult;
    FSQLResult = nullptr;
    if (!result && handle) result = api.mysql_use_result(handle);
    if (result) api.mysql_free_result(result);
    if (!handle) return;
    if (result) Check();
    if (TMySqlSession* session = DirectSession(api, handle)) session->SetSkipPacket(false);
    if (!connection->IsClient41()) return;
    // Every further result of a multi-statement text, so that the link is ready again; a
    // failed statement among them raises its error.
    for (;;) {
        const int32_t next = api.mysql_next_result(handle);
        if (next > 0) Check(next);
        if (next != 0) return;
        if (PMYSQL_RES pending = api.mysql_use_result(handle)) {
            api.mysql_free_result(pending);
            Check();
        }
    }
}

void TMySQLCommand::BreakExec() {
    std::lock_guard<std::mutex> lock(FBreakExecCS);
    FWaitForBreak = true;
    if (!FExecuting) return;
    TMySQLConnection* connection = GetMySQLConnection();
    // A connection of its own kills the statement's one; whatever fails here, the
    // statement runs on.
    try {
        std::unique_ptr<TMySQLConnection> killer(platform::Create<TMySQLConnection>());
        killer->Assign(connection);
        killer->SetOnError(nullptr);
        killer->Connect(String());
        const AnsiString sql =
            platform::UnicodeToAnsi(u"KILL " + platform::UIntToStr(connection->GetThreadId()));
        killer->GetMySQLAPI()->mysql_real_query(killer->GetMySQL(), sql.data(),
                                                uint32_t(sql.size()));
    } catch (...) {
    }
}

// ----- Parameters as literals

void TMySQLCommand::SplitAtPlaceholders() {
    if (!FCachedSQL.empty() && platform::SameChars(FCachedSQLSource, FSQL)) return;
    FCachedSQL.clear();
    FCachedSQLSource = FSQL;
    size_t from = 0;
    for (const size_t mark : ScanPlaceholders(FSQL, GetBackslashEscapes()).marks) {
        FCachedSQL.push_back(FSQL.substr(from, mark - from));
        from = mark + 1;
    }
    FCachedSQL.push_back(FSQL.substr(from));
}

TParamDesc* TMySQLCommand::ParamOfPlaceholder(int n) {
    if (n < 0) return nullptr;
    if (!FStoredProc) return n < FParams.Count() ? FParams.GetItems(n) : nullptr;
    // A call's SET of its INOUT parameters comes first, then its input values.
    std::vector<TParamDesc*> inOut;
    std::vector<TParamDesc*> in;
    for (int i = 0; i < FParams.Count(); ++i) {
        TParamDesc* param = FParams.GetItems(i);
        if (param->GetParamType() == pdInputOutput) inOut.push_back(param);
        if (param->GetParamType() == pdInput || param->GetParamType() == pdUnknown)
            in.push_back(param);
    }
    if (size_t(n) < inOut.size()) return inOut[size_t(n)];
    const size_t index = size_t(n) - inOut.size();
    return index < in.size() ? in[index] : nullptr;
}

void TMySQLCommand::BuildSQLWithValues(AnsiStringBuilder& builder) {
    TMySQLConnection* connection = GetMySQLConnection();
    const bool utf8 = connection->GetIsUtf8();
    const bool useUnicode = connection->GetUseUnicode();
    const bool compressBlob = CompressBlobOn();
    // In brackets when a string follows, as the server reads a placeholder there.
    auto appendLiteral = [&](TParamDesc* param, platform::StringView after) {
        const bool bracketed = StringLiteralFollows(after);
        if (bracketed) builder.Append('(');
        if (!param)
            builder.Append(std::string_view("NULL"));
        else
            connection->AppendValueToSQL(builder, param->GetDataType(), param->GetValue(),
                                         param->GetNull(), useUnicode, compressBlob);
        if (bracketed) builder.Append(')');
    };
    const platform::StringView sql(FSQL);
    // An all-ASCII text is its own UTF-8: its kept bytes are appended as they are.
    const TSQLTextFacts& facts = SQLTextFacts();
    const std::string_view ascii =
        utf8 && facts.IsAscii ? std::string_view(facts.AsciiBytes) : std::string_view();
    auto appendText = [&](size_t from, size_t length) {
        if (ascii.size() == sql.size())
            builder.Append(ascii.substr(from, length));
        else
            AppendSqlText(builder, sql.substr(from, length), utf8);
    };
    if (FParamsInfo.Count() > 0) {
        if (!FStoredProc && FParamsInfo.Count() != FParams.Count())
            throw platform::EDatabaseError(
                platform::Format(SIncorrectParamCount, {FParamsInfo.Count(), FParams.Count()}));
        size_t from = 0;
        for (int i = 0; i < FParamsInfo.Count(); ++i) {
            const TDAParamInfo* info = FParamsInfo.Items(i);
            const auto start = size_t(info->StartPosition - 1);
            platform::Assert(start >= from && start <= sql.size());
            appendText(from, start - from);
            TParamDesc* param =
                info->ParamRef && !FStoredProc ? info->ParamRef : ParamOfPlaceholder(i);
            from = std::min(size_t(info->EndPosition - 1), sql.size());
            appendLiteral(param, sql.substr(from));
        }
        appendText(from, sql.size() - from);
        return;
    }
    SplitAtPlaceholders();
    int n = 0;
    for (size_t i = 0; i < FCachedSQL.size(); ++i) {
        if (i > 0) {
            TParamDesc* param = ParamOfPlaceholder(n++);
            // The result of a function is no placeholder's value.
            if (param && param->GetParamType() == pdResult) param = ParamOfPlaceholder(n++);
            appendLiteral(param, FCachedSQL[i]);
        }
        AppendSqlText(builder, FCachedSQL[i], utf8);
    }
}

const TMySQLCommand::TSQLTextFacts& TMySQLCommand::SQLTextFacts() {
    if (fSQLFacts.Known && platform::SameChars(fSQLFacts.SQL, FSQL)) return fSQLFacts;
    fSQLFacts.Known = false;
    fSQLFacts.SQL = FSQL;
    fSQLFacts.HasMarker = platform::ContainsChar(FSQL, u'?');
    fSQLFacts.IsAscii = platform::IsAscii(FSQL);
    fSQLFacts.AsciiBytes.resize(fSQLFacts.IsAscii ? FSQL.size() : 0);
    if (fSQLFacts.IsAscii) platform::NarrowAscii(FSQL, fSQLFacts.AsciiBytes.data());
    fSQLFacts.Known = true;
    return fSQLFacts;
}

// ----- Batches

template <class TBuilder>
void TMySQLCommand::BuildBatch(TBuilder& builder, int iters, int offset) {
    TMySQLConnection* connection = GetMySQLConnection();
    const bool utf8 = connection->GetIsUtf8();
    const bool useUnicode = connection->GetUseUnicode();
    const bool compressBlob = CompressBlobOn();
    const String sql = platform::Trim(FSQL);
    const bool endsWithSemicolon = !sql.empty() && sql.back() == u';';
    const TPlaceholderScan scan = ScanPlaceholders(sql, GetBackslashEscapes());
    if (!FStoredProc && scan.marks.size() != size_t(FParams.Count()))
        throw platform::EDatabaseError(
            platform::Format(SIncorrectParamCount, {int(scan.marks.size()), FParams.Count()}));
    if (FParsedSQLType == qtUnparsed) ParseSQLType();
    const bool tuples = FParsedSQLType == qtInsert && !scan.marks.empty() &&
                        scan.tupleOpen != String::npos && scan.tupleClose != String::npos &&
                        scan.marks.back() < scan.tupleClose;
    // What every row repeats is looked up and encoded once per batch: the text between the
    // placeholders of the repeated part and each placeholder's parameter.
    const size_t from = tuples ? scan.tupleOpen : 0;
    const size_t to = tuples ? scan.tupleClose + 1 : sql.size();
    std::vector<typename TBuilder::TText> pieces;
    std::vector<TParamDesc*> params;
    std::vector<TMyColumnLiteralWriter> writers;
    auto encodePiece = [&](size_t start, size_t end) {
        TBuilder piece(int(end - start) + 5);
        // A placeholder without a parameter is NULL, which begins the text after it.
        if (!params.empty() && !params.back()) AppendSqlText(piece, u"NULL", utf8);
        AppendSqlText(piece, platform::StringView(sql).substr(start, end - start), utf8);
        pieces.push_back(piece.ToString());
    };
    size_t at = from;
    for (size_t k = 0; k < scan.marks.size(); ++k) {
        const size_t mark = scan.marks[k];
        if (mark < from || mark >= to) continue;
        encodePiece(at, mark);
        params.push_back(ParamOfPlaceholder(int(k)));
        writers.push_back(connection->ColumnLiteralWriter(
            params.back() ? params.back()->GetDataType() : uint16_t(0), useUnicode, compressBlob));
        at = mark + 1;
    }
    encodePiece(at, to);
    // Each parameter's rows are found once and read in place: a lookup or a copy per row and
    // parameter adds up.
    std::vector<std::optional<TParamRows>> paramRows(params.size());
    // The text between two rows, encoded once.
    TBuilder separatorText(2);
    AppendSqlText(separatorText, tuples ? u"," : u";", utf8);
    pieces.push_back(separatorText.ToString());
    // What a row repeats per placeholder, in one place: the piece of text before it, its
    // writer and its rows. A short piece, the usual one (", " between two values), is
    // copied as one move of a fixed size, with no call.
    using TChar = typename TBuilder::TText::value_type;
    constexpr size_t ShortPiece = 8;
    struct TPiece {
        const typename TBuilder::TText* text;
        std::array<TChar, ShortPiece> head{};
    };
    struct TColumn {
        TPiece before;
        const TMyColumnLiteralWriter* writer;
        // Rows offset .. offset + iters - 1 read in place, or else through `rows`.
        const platform::Variant* inPlace = nullptr;
        const TParamRows* rows = nullptr;
    };
    auto pieceOf = [&](size_t k) {
        TPiece piece{&pieces[k]};
        if (pieces[k].size() <= ShortPiece)
            std::copy(pieces[k].begin(), pieces[k].end(), piece.head.begin());
        return piece;
    };
    std::vector<TColumn> columns;
    columns.reserve(params.size());
    for (size_t k = 0; k < params.size(); ++k) {
        TColumn& column = columns.emplace_back(TColumn{pieceOf(k), &writers[k]});
        if (!params[k]) continue;
        column.rows = &paramRows[k].emplace(*params[k]);
        column.inPlace = column.rows->InPlace(offset, iters);
    }
    const TPiece rowEnd = pieceOf(pieces.size() - 2);
    const TPiece separator = pieceOf(pieces.size() - 1);
    auto appendPiece = [&builder](const TPiece& piece) {
        const size_t size = piece.text->size();
        if (size > ShortPiece) return builder.Append(*piece.text);
        TChar* out = builder.ReserveTail(int(ShortPiece));
        std::memcpy(out, piece.head.data(), sizeof piece.head);
        builder.CommitTail(out + size);
    };
    // The repeated text with the literals of row `offset + i` in place of its placeholders.
    auto appendRow = [&](int i) {
        for (const TColumn& column : columns) {
            appendPiece(column.before);
            if (const platform::Variant* inPlace = column.inPlace) {
                const platform::Variant& value = inPlace[i];
                column.writer->Append(builder, value, value.IsEmpty() || value.IsNull());
            } else if (const TParamRows* rows = column.rows) {
                column.writer->Append(builder, rows->Value(offset + i), rows->IsNull(offset + i));
            }
        }
        appendPiece(rowEnd);
    };
    // The first row tells the size of the others: room for them all and an eighth more is
    // taken at once, so that the batch is not copied each time it outgrows its room.
    auto reserveAfterFirstRow = [&](int rowStart) {
        const int64_t row = builder.GetLength() - rowStart + 1;
        const int64_t room =
            builder.GetLength() + (row * (iters - 1)) / 8 * 9 + int64_t(sql.size());
        if (room < std::numeric_limits<int>::max() / 2) builder.Reserve(int(room));
    };
    if (tuples) {
        AppendSqlText(builder, platform::StringView(sql).substr(0, scan.tupleOpen), utf8);
        for (int i = 0; i < iters; ++i) {
            if (i > 0) appendPiece(separator);
            const int rowStart = builder.GetLength();
            appendRow(i);
            if (i == 0) reserveAfterFirstRow(rowStart);
        }
        AppendSqlText(builder, platform::StringView(sql).substr(scan.tupleClose + 1), utf8);
        return;
    }
    for (int i = 0; i < iters; ++i) {
        const int rowStart = builder.GetLength();
        appendRow(i);
        if (!endsWithSemicolon) appendPiece(separator);
        if (i == 0) reserveAfterFirstRow(rowStart);
    }
}

String TMySQLCommand::GetBatchSQL(int iters, int offset) {
    WideStringBuilder builder(int(FSQL.size()) * std::max(iters, 1));
    BuildBatch(builder, iters, offset);
    return builder.ToString();
}

int32_t TMySQLCommand::RunBatch(int iters, int offset) {
    auto* batch = static_cast<TMySQLCommand*>(FBatchCommand.get());
    platform::Assert(batch != nullptr);
    // Built as the session's bytes: UTF-8 text stays whole, bytes stay raw.
    // The batch takes its room once its first row is written.
    AnsiStringBuilder builder(int(FSQL.size()) * 2);
    BuildBatch(builder, iters, offset);
    // Sent from the builder's room: no copy, and no UTF-16 text unless a watcher asks for it.
    batch->fBatchBytes = builder.View();
    platform::ScopeExit forget([batch] { batch->fBatchBytes = {}; });
    batch->FBatchIters = iters;
    batch->FBatchOffset = offset;
    batch->FParamsProcessed = 0;
    batch->FCommandTimeout = FCommandTimeout;
    batch->FCompressBlob = FCompressBlob;
    batch->FComponent = FComponent;
    batch->FOnExecute = FOnExecute;
    batch->Execute();
    return batch->FRowsAffected;
}

void TMySQLCommand::ExecuteBatchCommand(int iters, int offset) {
    if (FParsedSQLType == qtUnparsed) ParseSQLType();
    if (FParsedSQLType == qtInsert || GetMySQLConnection()->IsServer41()) {
        FRowsAffected = RunBatch(iters, offset);
    } else {
        // Before 4.1 a text holds one statement.
        FRowsAffected = 0;
        for (int i = 0; i < iters; ++i) FRowsAffected += std::max(RunBatch(1, offset + i), 0);
    }
    FParamsProcessed = iters;
}

// ----- Properties

bool TMySQLCommand::SetProp(int prop, const platform::Variant& value) {
    switch (prop) {
        case prCanReadParams:
            FCanReadParams = value.AsBoolean();
            return true;
        case prIsStoredProc:
            FStoredProc = value.AsBoolean();
            return true;
        case prCommandTimeout:
            FCommandTimeout = value.AsInteger();
            return true;
        default:
            return TCRCommand::SetProp(prop, value);
    }
}

bool TMySQLCommand::GetProp(int prop, platform::Variant& value) {
    // Asked several times per execution: the values are written in place.
    switch (prop) {
        case prRowsAffected: {
            // After a procedure call the out-parameter SELECT is not what the call changed.
            const int32_t count =
                FStoredProc && FIsSelectParams ? FRowsAffectedPrev : FRowsAffected;
            value.Assign(count < 0 ? 0 : count);
            return true;
        }
        case prCanReadParams:
            value.Assign(FCanReadParams);
            return true;
        case prIsSelectParams:
            value.Assign(FIsSelectParams);
            return true;
        case prCommandTimeout:
            value.Assign(FCommandTimeout);
            return true;
        default:
            return TCRCommand::GetProp(prop, value);
    }
}

}  // namespace dal
