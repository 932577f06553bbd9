/*
 * Answers MySQL C API style calls by driving protocol session, statement and result objects in
 * process, with the opaque handles cast back to those objects. Protocol steps go through Run,
 * which turns an exception into a returned code kept on the session or statement, where the errno
 * and error calls read it. For a text query, mysql_real_query sends the text and reads the reply,
 * mysql_use_result hands out a result, mysql_fetch_row fills its binds, and the value calls copy
 * bytes out of those binds. mysql_free_result drains that result before mysql_next_result can go
 * on. The session's status and its "more results" flag enforce this order, and one query mutex is
 * shared by the sessions that use the same API object.
 */
#include "mysql/MySqlApiDirect.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "foundation/CLRClasses.h"
#include "mysql/MySqlResultSet.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

constexpr const char16_t* DirectClientVersion = u"8.0.0 Direct";

// The cast is unchecked, so the handle must be one that mysql_init returned and mysql_close has
// not yet freed.
TMySqlSession* Session(PMYSQL pmysql) {
    platform::Assert(pmysql != nullptr);
    return static_cast<TMySqlSession*>(pmysql);
}

// The error goes to the handle that ran the step (session or statement); the session, when
// there still is one, closes a link the failure left out of step.
template <class Handle>
int32_t Keep(Handle* handle, TMySqlSession* session, int code, const String& text,
             bool isServerError) {
    handle->SetError(uint32_t(code), text, isServerError);
    if (session) session->CommandFailed(code);
    return code;
}

// Whether a call starts by clearing the handle's last error; freeing a result keeps it, so
// that the error of the fetch that ended the rows can still be read.
enum TErrorReset { ClearPreviousError, KeepPreviousError };

// Runs a protocol step with the C API's error convention: whatever the step raises becomes a
// code that is returned and kept in the handle, and nothing leaves. Only the client and
// server errors keep their code; anything else is an unknown error.
template <class Handle, class Step>
int32_t Run(Handle* handle, TMySqlSession* session, Step step,
            TErrorReset reset = ClearPreviousError) {
    // With KeepPreviousError an older error survives only if the step succeeds; a failing step
    // still overwrites it through Keep.
    if (reset == ClearPreviousError) handle->ClearError();
    try {
        step();
        return 0;
    } catch (const EMySqlException& e) {
        return Keep(handle, session, e.ErrorCode(), e.Message(), e.IsServerError());
    } catch (const platform::Exception& e) {
        return Keep(handle, session, CR_UNKNOWN_ERROR, e.Message(), false);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so this handler has to stay ahead of the
        // next one, or the out-of-memory text would be replaced by what().
        return Keep(handle, session, CR_UNKNOWN_ERROR, ClientErrorText(CR_OUT_OF_MEMORY), false);
    } catch (const std::exception& e) {
        return Keep(handle, session, CR_UNKNOWN_ERROR, platform::Utf8ToUtf16(e.what()), false);
    }
}

// For connection calls the session plays both parts: it keeps the error and is told that the
// command failed.
template <class Step>
int32_t Run(TMySqlSession* session, Step step, TErrorReset reset = ClearPreviousError) {
    return Run(session, session, step, reset);
}

// For statement calls the error stays on the statement, while its session, which may be null by
// then, is only told of the failure. An error from here is therefore read with mysql_stmt_errno,
// not mysql_errno.
template <class Step>
int32_t Run(TMySqlStmt* stmt, Step step) {
    return Run(stmt, stmt->GetSession(), step);
}

// After a fetch that failed: an error packet of the server in place of a row ends the result
// and the rest of the text, since the server runs no further statement; the "more results"
// flag of the definitions' end marker no longer holds, and the link takes commands again.
void FetchFailed(TMySqlSession* session, bool serverError) {
    // Two cases with the flag set: a server error clears it and the status becomes msReady, so the
    // next mysql_next_result passes its check and answers -1. A client error leaves both flag and
    // status as they were. With the flag already clear, either kind of error makes the session
    // ready.
    if (serverError) session->serverStatus &= ~SERVER_MORE_RESULTS_EXISTS;
    if (!(session->serverStatus & SERVER_MORE_RESULTS_EXISTS)) session->status = msReady;
}

// Raises instead of returning a code, so it must be called inside a step given to Run.
void CheckStatusReady(TMySqlSession* session, TMySqlStatus expected) {
    if (session->status != expected)
        throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC,
                              u"mysql.status = " + platform::IntToStr(int(session->status)));
}

}  // namespace

TMySQLAPIDirect::TMySQLAPIDirect() {
    FClientStructVer = cvDirect;
    FClientVer = DirectClientVersion;
}

TMySQLAPIDirect::~TMySQLAPIDirect() {
    // The member is emptied before the callback runs, so the callback is called at most once and
    // already finds the member null if it looks.
    if (FBeforeFree) std::exchange(FBeforeFree, nullptr)();
}

// The protocol is built in: the versions set at construction hold. Connections on many
// threads call this at once on the one process-wide object, so it writes nothing.
void TMySQLAPIDirect::CheckMySQLLib() {}

uint32_t TMySQLAPIDirect::mysql_field_count(PMYSQL pmysql) {
    return uint32_t(Session(pmysql)->fieldCount);
}
int64_t TMySQLAPIDirect::mysql_affected_rows(PMYSQL pmysql) {
    // Reads -1 after a mysql_next_result that found no further result, since that call resets the
    // count before it looks for one.
    return Session(pmysql)->affectedRows;
}
int64_t TMySQLAPIDirect::mysql_insert_id(PMYSQL pmysql) {
    return Session(pmysql)->insertId;
}
uint32_t TMySQLAPIDirect::mysql_errno(PMYSQL pmysql) {
    // The code is that of the last step run on this session. The next call that goes through Run
    // clears it first, except the draining in mysql_free_result, so read it before issuing another
    // command.
    return Session(pmysql)->GetErrno();
}
String TMySQLAPIDirect::mysql_error(PMYSQL pmysql) {
    return Session(pmysql)->GetError();
}
bool TMySQLAPIDirect::mysql_isservererror(PMYSQL pmysql) {
    return Session(pmysql)->GetIsServerError();
}
String TMySQLAPIDirect::mysql_info(PMYSQL pmysql) {
    return Session(pmysql)->info;
}
uint32_t TMySQLAPIDirect::mysql_thread_id(PMYSQL pmysql) {
    return uint32_t(Session(pmysql)->threadId);
}
String TMySQLAPIDirect::mysql_character_set_name(PMYSQL) {
    // Raised straight to the caller: this does not pass through Run, so no code is stored in the
    // session.
    throw NotSupportedException();
}
PMYSQL TMySQLAPIDirect::mysql_init(PMYSQL) {
    // The argument is ignored and a new session is made each time; a failed allocation gives null
    // instead of an exception. The caller owns the session and ends it with mysql_close.
    return new (std::nothrow) TMySqlSession();
}

int32_t TMySQLAPIDirect::mysql_ssl_set(PMYSQL pmysql, const String& key, const String& cert,
                                       const String& ca, const String& capath,
                                       const String& cipher) {
    TMySqlSession* session = Session(pmysql);
    TSSLOptions& ssl = session->GetSSLOptions();
    ssl.SetKey(key);
    ssl.SetCert(cert);
    ssl.SetCA(ca);
    ssl.SetCipher(cipher);
    // The CA path is held by the session itself, not by the SSL options, so assigning other SSL
    // options in SetOptions does not replace it.
    session->SetSSLCAPath(capath);
    // Only the choice of protocol is recorded here; nothing is sent. A later mysql_options call
    // with MYSQL_OPT_PROTOCOL or MYSQL_OPT_NAMED_PIPE overwrites it, so the last of these calls
    // decides.
    session->protocolType = MYSQL_PROTOCOL_SSL;
    return 0;
}

PMYSQL TMySQLAPIDirect::mysql_real_connect(PMYSQL pmysql, const AnsiString& host,
                                           const AnsiString& user, const AnsiString& passwd,
                                           const AnsiString& db, uint32_t port,
                                           const String& unixSocket, uint32_t clientflag) {
    TMySqlSession* session = Session(pmysql);
    // The host names the transport's peer, read in the code page it was written in; the login
    // texts go to the server as the caller's bytes.
    const String hostName = platform::AnsiToUnicode(host);
    int32_t code = Run(session, [&] {
        session->Connect(hostName, user, passwd, db, port, unixSocket, clientflag);
    });
    // Null means failure, but the session is not freed: the caller still holds the handle, can
    // read the error from it and must pass it to mysql_close.
    return code == 0 ? pmysql : nullptr;
}

void TMySQLAPIDirect::mysql_close(PMYSQL pmysql) {
    if (!pmysql) return;
    auto* session = static_cast<TMySqlSession*>(pmysql);
    // A close that fails must not stop the steps below, since the result still has to be detached
    // and the session freed.
    try {
        session->Close();
    } catch (...) {
    }
    // A result may outlive its connection. Clearing its session pointer before the delete lets
    // later calls notice: mysql_fetch_row then returns null, and mysql_free_result only clears the
    // buffer instead of reaching into a freed session.
    if (TMySqlResultSet* result = session->GetResultSet()) result->SetSession(nullptr);
    session->SetResultSet(nullptr);
    try {
        delete session;
    } catch (const EMySqlException&) {
    }
}

int32_t TMySQLAPIDirect::mysql_select_db(PMYSQL pmysql, const AnsiString& db) {
    TMySqlSession* session = Session(pmysql);
    return Run(session, [&] { session->SelectDb(db); });
}

int32_t TMySQLAPIDirect::mysql_real_query(PMYSQL pmysql, const char* q, uint32_t length) {
    TMySqlSession* session = Session(pmysql);
    return Run(session, [&] {
        {
            // The lock covers the sending alone and is released at the end of this block, also
            // when the send raises. Waiting for the reply happens outside it, so a slow query on
            // one connection does not hold up sends on others. mysql_stmt_prepare, by contrast,
            // holds the same lock for its whole exchange.
            std::lock_guard<std::mutex> lock(FQueryBufferCS);
            session->SimpleCommand(scQuery, q, int(length), true);
        }
        session->RunReplyWork();
        session->ReadQueryResult();
    });
}

int32_t TMySQLAPIDirect::mysql_kill(PMYSQL pmysql, uint32_t pid) {
    TMySqlSession* session = Session(pmysql);
    return Run(session, [&] { session->Kill(pid); });
}

int32_t TMySQLAPIDirect::mysql_ping(PMYSQL pmysql) {
    TMySqlSession* session = Session(pmysql);
    return Run(session, [&] { session->Ping(); });
}

bool TMySQLAPIDirect::_mysql_in_transaction(PMYSQL pmysql) {
    // Answered from the flag the session holds, without asking the server; the autocommit call
    // below works the same way.
    return Session(pmysql)->inServerTransaction;
}

bool TMySQLAPIDirect::_mysql_in_autocommit(PMYSQL pmysql) {
    return Session(pmysql)->inAutoCommit;
}

String TMySQLAPIDirect::mysql_get_server_info(PMYSQL pmysql) {
    return Session(pmysql)->serverVersion;
}
String TMySQLAPIDirect::mysql_get_client_info() {
    return DirectClientVersion;
}
String TMySQLAPIDirect::mysql_get_host_info(PMYSQL pmysql) {
    return Session(pmysql)->hostInfo;
}

PMYSQL_RES TMySQLAPIDirect::mysql_use_result(PMYSQL pmysql) {
    TMySqlSession* session = Session(pmysql);
    // A reply without columns has no result to hand out. This path does not enter Run, so the
    // session's stored error stays as it was; a wrong status, in contrast, also gives null but
    // leaves CR_COMMANDS_OUT_OF_SYNC in the session.
    if (session->fields.empty()) return nullptr;
    std::unique_ptr<TMySqlResultSet> result;
    Run(session, [&] {
        CheckStatusReady(session, msGetResult);
        // A result given back by mysql_free_result is restarted for the new rows; a new one is
        // built only when the session has no spare.
        result = session->TakeSpareResult();
        if (result)
            result->Restart(session);
        else
            result = std::make_unique<TMySqlResultSet>(session);
        // The session keeps a plain pointer, while ownership passes to the caller at the release
        // below. That is why mysql_free_result and mysql_close both have to reset this pointer.
        session->SetResultSet(result.get());
        // Cleared only after the result has been set up from the session. A second call for the
        // same reply then stops at the empty check at the top and returns null.
        session->fields.clear();
        // From here until the status is msReady again, mysql_next_result is refused as out of
        // sync.
        session->status = msUseResult;
    });
    return result.release();
}

// Settings are only stored in the session, and the answer is 0 even for an option that is not
// handled here, so a caller cannot learn from it whether the option had an effect.
int32_t TMySQLAPIDirect::mysql_options(PMYSQL pmysql, TMySqlOption option, int32_t arg) {
    TMySqlSession* session = Session(pmysql);
    switch (option) {
        case MYSQL_OPT_CONNECT_TIMEOUT:
            session->connectTimeout = arg;
            break;
        case MYSQL_OPT_NAMED_PIPE:
            // The argument plays no part for this option, whereas MYSQL_OPT_PROTOCOL takes the
            // protocol from it.
            session->protocolType = MYSQL_PROTOCOL_PIPE;
            break;
        case MYSQL_OPT_PROTOCOL:
            session->protocolType = MYSQL_PROTOCOL_TYPE(arg);
            break;
        case MYSQL_OPT_READ_TIMEOUT:
        case MYSQL_OPT_WRITE_TIMEOUT:
            // Both timeouts share one field, so the last one set wins: read 30 followed by write
            // 60 leaves 60 for both.
            session->commandTimeout = arg;
            break;
        case MYSQL_OPT_LOCAL_INFILE:
            session->SetLocalInfile(arg != 0);
            break;
        default:
            break;
    }
    return 0;
}

int32_t TMySQLAPIDirect::mysql_options(PMYSQL pmysql, TMySqlOption option, const String& arg) {
    // Of the options with a text value only the character set is stored; others are accepted
    // without effect.
    if (option == MYSQL_SET_CHARSET_NAME) Session(pmysql)->charset = arg;
    return 0;
}

void TMySQLAPIDirect::mysql_free_result(PMYSQL_RES pres) {
    if (!pres) return;
    // Takes ownership at once, so the result is deleted on leaving unless it is handed to the
    // session at the end.
    std::unique_ptr<TMySqlResultSet> result(static_cast<TMySqlResultSet*>(pres));
    TMySqlSession* session = result->GetSession();
    if (!session) {
        result->ClearBuffer();  // without a session nothing is left to drain
        return;
    }
    // Only the session's current result is unhooked; if the session already points at a newer one,
    // that link must stay.
    if (session->GetResultSet() == result.get()) session->SetResultSet(nullptr);
    // Draining the rest of the rows may fail like any read; the code stays in the session, and
    // a server's error among the rows ends the text as it does for a fetch.
    if (Run(
            session, [&] { result->ClearBuffer(); }, KeepPreviousError) != 0)
        FetchFailed(session, session->GetIsServerError());
    // The session now owns the object and the next mysql_use_result may reuse it, so the caller's
    // handle must not be used again.
    session->KeepSpareResult(std::move(result));
}

PMYSQL_ROW TMySQLAPIDirect::mysql_fetch_row(PMYSQL_RES pres) {
    TMySqlResultSet* result = Result(pres);
    TMySqlSession* session = result->GetSession();
    if (!session) return nullptr;  // the connection was closed under the result
    // The row handed out is the result's own binds, not a copy. The next fetch fills the same
    // binds, so values have to be copied out before it.
    TMySqlBinds* binds = result->GetBinds();
    bool fetched = false;
    if (Run(session, [&] { fetched = result->Fetch(binds); }) != 0) {
        FetchFailed(session, session->GetIsServerError());
        return nullptr;
    }
    // Null stands for the end of the rows as well as for a failure. The two are told apart by
    // mysql_errno, because Run cleared the old error before this fetch.
    return fetched ? binds : nullptr;
}

uint8_t TMySQLAPIDirect::mysql_more_results(PMYSQL pmysql) {
    // Looks only at the flag from the server's last status and reads nothing; mysql_next_result
    // does the moving on.
    return (Session(pmysql)->serverStatus & SERVER_MORE_RESULTS_EXISTS) ? 1 : 0;
}

int32_t TMySQLAPIDirect::mysql_next_result(PMYSQL pmysql) {
    TMySqlSession* session = Session(pmysql);
    // Stays -1 unless a further result is read, giving three answers: 0 for a result read, -1 for
    // none left, and the error code when the step failed.
    int32_t result = -1;
    int32_t code = Run(session, [&] {
        // The rows of the previous result must be finished first; otherwise the leftover rows
        // would be taken for the start of the next reply.
        CheckStatusReady(session, msReady);
        session->affectedRows = -1;
        if (session->serverStatus & SERVER_MORE_RESULTS_EXISTS) {
            session->ReadQueryResult();
            result = 0;
        }
    });
    return code != 0 ? code : result;
}

// Not available over the direct protocol.
const int32_t* TMySQLAPIDirect::mysql_fetch_lengths(PMYSQL_RES) {
    platform::AssertionFailed();
}
int32_t TMySQLAPIDirect::mysql_server_init(int32_t, char**, char**) {
    platform::AssertionFailed();
}
void TMySQLAPIDirect::mysql_server_end() {
    platform::AssertionFailed();
}
int32_t TMySQLAPIDirect::mysql_stmt_fetch(PMYSQL_STMT) {
    platform::AssertionFailed();
}
PMYSQL_RES TMySQLAPIDirect::mysql_stmt_param_metadata(PMYSQL_STMT) {
    platform::AssertionFailed();
}
int32_t TMySQLAPIDirect::_mysql_stmt_fetch_column(PMYSQL_STMT, void*, uint32_t, uint32_t) {
    platform::AssertionFailed();
}

PMYSQL_STMT TMySQLAPIDirect::mysql_stmt_init(PMYSQL pmysql) {
    // Gives null when the allocation fails. The statement is tied to this session for its later
    // steps and is released by mysql_stmt_close.
    return new (std::nothrow) TMySqlStmt(Session(pmysql));
}

int32_t TMySQLAPIDirect::mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* query, uint32_t length) {
    TMySqlStmt* stmt = Stmt(pstmt);
    // The whole exchange runs under the lock: no other session's query may come between.
    std::lock_guard<std::mutex> lock(FQueryBufferCS);
    return Run(stmt, [&] { stmt->Prepare(query, int(length)); });
}

uint32_t TMySQLAPIDirect::mysql_stmt_param_count(PMYSQL_STMT pstmt) {
    return uint32_t(Stmt(pstmt)->GetParamCount());
}
uint32_t TMySQLAPIDirect::mysql_stmt_field_count(PMYSQL_STMT pstmt) {
    return uint32_t(Stmt(pstmt)->GetFieldCount());
}
int64_t TMySQLAPIDirect::mysql_stmt_affected_rows(PMYSQL_STMT pstmt) {
    return Stmt(pstmt)->GetAffectedRows();
}
int32_t TMySQLAPIDirect::mysql_stmt_next_result(PMYSQL_STMT pstmt) {
    TMySqlStmt* stmt = Stmt(pstmt);
    bool read = false;
    const int32_t code = Run(stmt, [&] { read = stmt->NextResult(); });
    // The same three answers as mysql_next_result: the error code, 0 for a result read, or -1 when
    // there is none.
    return code != 0 ? code : read ? 0 : -1;
}

uint8_t TMySQLAPIDirect::mysql_stmt_close(PMYSQL_STMT pstmt) {
    // The statement's stored error goes with it, so it has to be read before this call.
    delete Stmt(pstmt);
    return 0;
}

uint8_t TMySQLAPIDirect::mysql_stmt_free_result(PMYSQL_STMT pstmt) {
    TMySqlStmt* stmt = Stmt(pstmt);
    return uint8_t(Run(stmt, [&] { stmt->FreeResult(); }));
}

uint32_t TMySQLAPIDirect::mysql_stmt_errno(PMYSQL_STMT pstmt) {
    return Stmt(pstmt)->GetErrno();
}
String TMySQLAPIDirect::mysql_stmt_error(PMYSQL_STMT pstmt) {
    return Stmt(pstmt)->GetError();
}
bool TMySQLAPIDirect::mysql_stmt_isservererror(PMYSQL_STMT pstmt) {
    return Stmt(pstmt)->GetIsServerError();
}

uint8_t TMySQLAPIDirect::mysql_stmt_send_long_data(PMYSQL_STMT pstmt, uint32_t paramNumber,
                                                   const void* data, uint32_t length) {
    TMySqlStmt* stmt = Stmt(pstmt);
    return uint8_t(Run(stmt, [&] { stmt->SendLongData(paramNumber, data, length); }));
}

PMYSQL_RES TMySQLAPIDirect::mysql_stmt_result_metadata(PMYSQL_STMT pstmt) {
    // Hands out the statement's existing result object, the same one _mysql_stmt_fetch_value_ptr
    // reads from; nothing is allocated here.
    return Stmt(pstmt)->GetResult();
}

int32_t TMySQLAPIDirect::_mysql_stmt_execute(PMYSQL_STMT pstmt, TParamDescs* params, bool unicode,
                                             bool /*sessionUtf8*/) {
    TMySqlStmt* stmt = Stmt(pstmt);
    return Run(stmt, [&] { stmt->Execute(params, unicode); });
}

int32_t TMySQLAPIDirect::_mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW& row) {
    TMySqlStmt* stmt = Stmt(pstmt);
    TMySqlBinds* binds = nullptr;
    // Both outputs get their "no row" values before the step runs, so a failing fetch cannot leave
    // the caller with the row of an earlier one.
    int32_t answer = MYSQL_NO_DATA;
    row = nullptr;
    int32_t code = Run(stmt, [&] { answer = stmt->Fetch(binds); });
    if (code != 0) {
        // The session can be gone while the statement still exists; then there is no status to
        // bring back in step and only the code is returned.
        if (TMySqlSession* session = stmt->GetSession())
            FetchFailed(session, stmt->GetIsServerError());
        return code;
    }
    row = binds;
    return answer;
}

uint8_t TMySQLAPIDirect::_mysql_stmt_bind_result(PMYSQL_STMT pstmt, void*) {
    TMySqlStmt* stmt = Stmt(pstmt);
    return uint8_t(Run(stmt, [&] { stmt->BindResult(); }));
}

void TMySQLAPIDirect::_mysql_stmt_fetch_lengths(PMYSQL_ROW row, TLenArr& lens) {
    platform::Assert(row != nullptr);
    const std::vector<TMySqlBind>& items = static_cast<TMySqlBinds*>(row)->Items;
    // The array grows but does not shrink: with 10 entries and a row of 4 columns, entries 0 to 3
    // are written and 4 to 9 keep their old values.
    if (lens.size() < items.size()) lens.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) lens[i] = items[i].Length;
}

const uint8_t* TMySQLAPIDirect::_mysql_stmt_fetch_value_ptr(PMYSQL_STMT pstmt, uint32_t fieldnr) {
    TMySqlResultSet* result = Stmt(pstmt)->GetResult();
    if (!result || !result->HasRow()) return nullptr;
    const TMySqlBind* bind = FindBind(result->GetBinds(), fieldnr);
    // An offset of 0 marks a field with no bytes in the row buffer, so it must not be turned into
    // a pointer to the buffer's start.
    if (!bind || bind->Offset == 0) return nullptr;
    // Points into the result's own buffer without copying, so the caller must not free it or keep
    // it past the current row.
    return result->GCHandleData() + bind->Offset;
}

PMYSQL_ROW TMySQLAPIDirect::_mysql_read_row(PMYSQL_RES pres, int32_t index) {
    TMySqlResultSet* result = Result(pres);
    TMySqlSession* session = result->GetSession();
    if (!session) return nullptr;  // the connection was closed under the result
    TMySqlBinds* binds = result->GetBinds();
    // Reads the row by its index into the same binds mysql_fetch_row uses, so either call replaces
    // the row the other returned. Null means failure, with the error in the session.
    if (Run(session, [&] { result->ReadRow(binds, index); }) != 0) return nullptr;
    return binds;
}

int32_t TMySQLAPIDirect::_mysql_fetch_options(PMYSQL_RES pres, TMySqlFecthOption option,
                                              int32_t arg) {
    TMySqlResultSet* result = Result(pres);
    platform::Assert(option == foKeepRowCount);
    TMySqlSession* session = result->GetSession();
    // The row count belongs to the session's network layer rather than to the result, so setting
    // it through one result affects the whole connection. After the connection is closed the call
    // does nothing and still answers 0.
    if (session && session->net.GetRowCount() != arg) session->net.SetRowCount(arg);
    return 0;
}

const uint8_t* TMySQLAPIDirect::CopySource(PMYSQL_ROW row, uint32_t fieldnr, int32_t len) {
    const TMySqlBind* bind = FindBind(row, fieldnr);
    platform::Assert(bind != nullptr && len >= 0);
    // Null tells the callers there is nothing to copy. This comes before the length check, so
    // asking for 8 bytes of a NULL field returns null instead of failing the assertion. For a
    // value of 10 bytes, len 4 gives a pointer and len 12 is refused below.
    if (bind->IsNull || bind->Offset == 0 || len == 0) return nullptr;
    // Never more than the value holds: a longer copy would read the next value or beyond.
    platform::Assert(len <= bind->Length);
    return static_cast<TMySqlBinds*>(row)->Buffer + bind->Offset;
}

void TMySQLAPIDirect::_mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr,
                                                 std::vector<uint8_t>& buff, int32_t off,
                                                 int32_t len) {
    const uint8_t* source = CopySource(row, fieldnr, len);
    if (!source) return;
    // The sum is formed in size_t, so two large int32_t values cannot overflow it. With a buffer
    // of 16, off 12 and len 4 just fit; off 13 is refused. When there was nothing to copy, the
    // buffer has been left untouched above.
    platform::Assert(off >= 0 && size_t(off) + size_t(len) <= buff.size());
    std::memcpy(buff.data() + off, source, size_t(len));
}

void TMySQLAPIDirect::_mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, void* pBuff,
                                                 int32_t len) {
    const uint8_t* source = CopySource(row, fieldnr, len);
    // The size of the target is not known here: the caller must provide at least len bytes. For a
    // NULL field it keeps its old content.
    if (source) std::memcpy(pBuff, source, size_t(len));
}

void TMySQLAPIDirect::_mysql_fetch_value_to_str(PMYSQL_ROW row, uint32_t fieldnr, void* pBuff,
                                                int32_t len) {
    const uint8_t* source = CopySource(row, fieldnr, len);
    if (source) std::memcpy(pBuff, source, size_t(len));
    // The target needs len + 1 bytes: with len 5 the value fills bytes 0 to 4 and the zero goes to
    // byte 5. With nothing to copy the zero goes to byte 0, so the caller gets an empty string
    // instead of old content.
    static_cast<uint8_t*>(pBuff)[source ? len : 0] = 0;
}

TMySqlFieldType TMySQLAPIDirect::_mysql_fetch_field_type(PMYSQL_RES pres, uint32_t fieldnr) {
    const TMySqlResultSet* result = Result(pres);
    // A field number past the end gives the type with value 0 rather than an error.
    return fieldnr < result->GetFields().size() ? result->GetFields()[fieldnr].MyType
                                                : TMySqlFieldType(0);
}

TMYSQL_FIELD TMySQLAPIDirect::_mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr,
                                                        bool unicode) {
    TMySqlResultSet* result = Result(pres);
    // A field the result does not have is described as empty, as nothing may be raised here.
    if (fieldnr >= result->GetFields().size()) return TMYSQL_FIELD();
    const TMySqlFieldInfo& info = result->GetFields()[fieldnr];
    TMYSQL_FIELD f;
    f.Name = info.Name;
    // When no original name is recorded, the visible name stands in, so OrgName is empty only if
    // Name is too.
    f.OrgName = info.OrgName.empty() ? info.Name : info.OrgName;
    f.Table = info.Table;
    f.OrgTable = info.OrgTable;
    f.Flags = uint32_t(info.Flags);
    f.MyType = info.MyType;
    f.Decimals = uint32_t(info.Scale);
    f.CharsetNr = info.CharsetNr;
    f.LengthInBytes = info.Length;
    TMySqlSession* session = result->GetSession();
    // Lengths are widened only for the text types below, in a column that comes from a table, on a
    // live session without the 4.1 protocol: a length of 20 is then reported as 60. Once the
    // connection is closed the protocol can no longer be asked for, and the length stays as
    // recorded.
    if (unicode && !info.Table.empty() && session && !session->GetProtocol41()) {
        switch (info.MyType) {
            case FIELD_TYPE_VARCHAR:
            case FIELD_TYPE_JSON:
            case FIELD_TYPE_ENUM:
            case FIELD_TYPE_SET:
            case FIELD_TYPE_VAR_STRING:
            case FIELD_TYPE_STRING:
                f.LengthInBytes *= 3;
                break;
            default:
                break;
        }
    }
    return f;
}

AnsiString TMySQLAPIDirect::_mysql_fetch_value_str(PMYSQL_ROW row, uint32_t fieldnr) {
    const TMySqlBind* bind = FindBind(row, fieldnr);
    const auto* binds = static_cast<TMySqlBinds*>(row);
    // A NULL field, an empty value and an unknown field number all give an empty string, so a
    // caller that must tell them apart has to check for NULL separately.
    if (!bind || bind->IsNull || bind->Length == 0 || !binds->Buffer) return AnsiString();
    // The length is passed explicitly, so zero bytes inside the value are kept; the bytes are not
    // converted to another character set.
    return AnsiString(reinterpret_cast<const char*>(binds->Buffer + bind->Offset),
                      size_t(bind->Length));
}

void TMySQLAPIDirect::SetIOHandler(PMYSQL pmysql, TCRIOHandler* ioHandler) {
    Session(pmysql)->SetIOHandler(ioHandler);
}

void TMySQLAPIDirect::SetOptions(PMYSQL pmysql, const THttpOptions* httpOptions,
                                 const TSSLOptions* sslOptions) {
    TMySqlSession* session = Session(pmysql);
    // A null pointer leaves that group of options as it is. Unlike mysql_ssl_set, passing SSL
    // options here does not switch the session's protocol to SSL.
    if (httpOptions) session->GetHttpOptions().Assign(*httpOptions);
    if (sslOptions) session->GetSSLOptions().Assign(*sslOptions);
}

void TMySQLAPIDirect::SetIPVersion(PMYSQL pmysql, TIPVersion ipVersion) {
    Session(pmysql)->SetIPVersion(ipVersion);
}

TMySQLAPIDirect& MySQLAPIDirect() {
    // Built on the first call, which C++ guarantees to happen once even when threads race for it,
    // and destroyed at program exit, when the destructor runs a callback still set in FBeforeFree.
    // Connections made through this object share its query lock.
    static TMySQLAPIDirect api;
    return api;
}

}  // namespace dal
