// The MySQL driver command: text queries, their results and affected rows.

#include <memory>

#include "mysql/MyClasses.h"
#include "mysql/MyDataTypeMap.h"
#include "mysql/MySqlApiDirect.h"
#include "mysql/MySqlSession.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

// The base lexer's code of BEGIN.
constexpr int lxBEGIN = 103;

// The session behind a handle of the direct back end; null for another back end.
TMySqlSession* DirectSession(TMySQLAPI& api, PMYSQL handle) {
    if (!handle || !dynamic_cast<TMySQLAPIDirect*>(&api)) return nullptr;
    return static_cast<TMySqlSession*>(handle);
}

}  // namespace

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
    // A result left open (a failed walk) is freed; the link drains what is left of it.
    TMySQLConnection* connection = GetMySQLConnection();
    if (FSQLResult && connection && connection->GetMySQLAPI())
        connection->GetMySQLAPI()->mysql_free_result(FSQLResult);
}

const TMySQLCommandClass* TMySQLCommand::Class() {
    static const TMySQLCommandClass commandClass;
    return &commandClass;
}

void TMySQLCommand::SetConnection(TCRConnection* value) {
    if (value == FConnection) return;
    platform::Assert(value == nullptr || dynamic_cast<TMySQLConnection*>(value) != nullptr);
    TCRCommand::SetConnection(value);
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

void TMySQLCommand::Prepare() {
    throw platform::Exception(SOperationNotSupported);
}

String TMySQLCommand::CreateProcCall(const String&, bool, bool) {
    throw platform::Exception(SOperationNotSupported);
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
    // A procedure call ends with an OK packet after its last result, which the session skips.
    if (TMySqlSession* session = DirectSession(Api(), Handle()))
        session->SetSkipPacket(FStoredProc);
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
        // Server-side statements are not built: Prepare refuses, so none is prepared.
        platform::Assert(!FPrepared);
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
        // Parameter values become literals with the literal writer, which is not built yet.
        if (FParams.Count() > 0 && FSQL.find(u'?') != String::npos)
            throw platform::Exception(SOperationNotSupported);
        if (FOnExecute) FOnExecute(FSQL);
        const AnsiString text = connection->GetIsUtf8() && !IsBatch()
                                    ? platform::Utf16ToUtf8(FSQL)
                                    : platform::UnicodeToAnsi(FSQL);
        Check(Api().mysql_real_query(Handle(), text.data(), uint32_t(text.size())));
    }
    FRowsAffectedPrev = FRowsAffected;
    FRowsAffected = GetRowsAffected();

    if (!FRequestResultset) {
        if (IsBatch()) {
            FSQLResult = Api().mysql_use_result(Handle());
            Check();
            if (connection->IsClient41()) WalkResults();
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

void TMySQLCommand::Close() {
    TMySQLConnection* connection = GetMySQLConnection();
    if (!connection || !connection->GetMySQLAPI()) return;
    TMySQLAPI& api = *connection->GetMySQLAPI();
    const PMYSQL handle = connection->GetMySQL();
    // A result not yet opened is opened so that its rows are consumed.
    PMYSQL_RES result = FSQLResult;
    FSQLResult = nullptr;
    if (!result && handle) result = api.mysql_use_result(handle);
    if (result) api.mysql_free_result(result);
    if (!handle) return;
    if (TMySqlSession* session = DirectSession(api, handle)) session->SetSkipPacket(false);
    if (!connection->IsClient41()) return;
    // Every further result of a multi-statement text, so that the link is ready again; a
    // failed statement among them raises its error.
    for (;;) {
        const int32_t next = api.mysql_next_result(handle);
        if (next > 0) Check(next);
        if (next != 0) return;
        if (PMYSQL_RES pending = api.mysql_use_result(handle)) api.mysql_free_result(pending);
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
    switch (prop) {
        case prRowsAffected: {
            // After a procedure call the out-parameter SELECT is not what the call changed.
            const int32_t count =
                FStoredProc && FIsSelectParams ? FRowsAffectedPrev : FRowsAffected;
            value = count < 0 ? 0 : count;
            return true;
        }
        case prCanReadParams:
            value = FCanReadParams;
            return true;
        case prIsSelectParams:
            value = FIsSelectParams;
            return true;
        default:
            return TCRCommand::GetProp(prop, value);
    }
}

}  // namespace dal
