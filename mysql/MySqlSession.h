#pragma once

// One client connection of the MySQL protocol: transport choice, greeting, capability flags,
// TLS switch, authentication, command framing and the reading of query answers.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/CLRClasses.h"
#include "mysql/MyCall.h"
#include "mysql/MySqlErrors.h"
#include "mysql/MySqlNet.h"
#include "mysql/MySqlProtocol.h"
#include "mysql/MySqlResultSet.h"
#include "net/CRVio.h"

namespace dal {

class TMySqlResultSet;
class TMySqlStmt;

inline constexpr int CR_SERVER_HANDSHAKE_ERR = 2012;
inline constexpr int CR_SSL_CONNECTION_ERROR = 2026;

enum TAuthPacketKind {
    apkOK,
    apkMoreData,
    apkOldSwitch,
    apkSwitch,
    apkEndOfData,
    apkError,
    apkOther
};
enum TAuthPluginKind { akCachingSha2, akSha256, akNative, akOther };

// The channel a session connects over, as its transport factory hands it out.
struct TMySqlTransport {
    std::unique_ptr<TCRVio> vio;
    String hostInfo;
    // Runs the client's TLS handshake on the open channel; empty when the channel cannot.
    std::function<void()> startTls;
    // Raises the client error for a failed Connect of the channel, given the channel's text;
    // empty: the channel's own exception passes unchanged.
    std::function<void(const String& text)> raiseConnectFailure;
};
using TMySqlTransportFactory = std::function<TMySqlTransport()>;

// The names of the files that `LOAD DATA [LOW_PRIORITY | CONCURRENT] LOCAL INFILE '...'`
// statements in a query text name, in order. Quotes, escapes and comments are honoured.
std::vector<AnsiString> LocalInfileNames(const char* sql, size_t length);

class TMySqlSession {
public:
    TMySqlSession();
    TMySqlSession(const TMySqlSession&) = delete;
    TMySqlSession& operator=(const TMySqlSession&) = delete;
    virtual ~TMySqlSession();

    // User name, password and database are the bytes the server gets, in the caller's charset.
    void Connect(const String& host, const AnsiString& user, const AnsiString& passwd,
                 const AnsiString& db, uint32_t port, const String& unixSocket,
                 uint32_t clientflag);

    // Commands.
    void WriteCommand(TServerCommand command);
    void SimpleCommand(TServerCommand command, const void* args, int length, bool skipCheck);
    void SimpleCommand(TServerCommand command, const TBytes& args, bool skipCheck) {
        SimpleCommand(command, args.data(), int(args.size()), skipCheck);
    }
    // A prepared statement's execution passes the columns it last had: the server may answer
    // with their count alone when they are unchanged.
    void ReadQueryResult(const TMySqlColumns* knownColumns = nullptr);
    // The status of the OK packet just received.
    void ReadOkStatus();
    void FreeQuery();
    // Warnings and status of the end-of-data packet in the current row stream.
    void ReadEofStatus();
    void SelectDb(const AnsiString& database);
    void Ping();
    String Statistics();
    void Kill(uint32_t connectionId);
    void Close();
    // After a failure that leaves the exchange out of step (lost link, garbled or out-of-order
    // packet), closes the link without a goodbye; later commands report 2006 until the next
    // Connect. Any other code leaves the link as it is.
    void CommandFailed(int errorCode);
    static bool IsLinkFailure(int errorCode);
    bool GetConnected() const { return net.GetVio() != nullptr; }

    // Where Connect gets its channel; by default TCP, TLS, the local socket or the I/O
    // handler, as protocolType and the options say. Tests and fuzz targets install channels
    // over memory here.
    void SetTransportFactory(TMySqlTransportFactory factory) {
        FTransportFactory = std::move(factory);
    }

    // Authentication steps.
    TAuthPacketKind GetAuthPacketKind();
    TAuthPluginKind GetAuthPluginKind() const;
    bool IsCachingSha2() const { return GetAuthPluginKind() == akCachingSha2; }
    bool IsSha256() const { return GetAuthPluginKind() == akSha256; }
    bool IsNativePassword() const { return GetAuthPluginKind() == akNative; }
    void WriteNativeScramble(const AnsiString& password);
    void WriteSha2Scramble(const AnsiString& password);
    void WriteOldScramble(const AnsiString& password);
    void WriteClearPassword(const AnsiString& password, bool withLength);
    void WriteSha256Response(const AnsiString& password);
    void WriteEncryptedPassword(const AnsiString& password, const AnsiString& keyText, bool oaep);
    void ContinueAuth(const AnsiString& password);

    // Properties.
    bool GetSkipPacket() const { return FSkipPacket; }
    void SetSkipPacket(bool value) { FSkipPacket = value; }
    // Work its owner does while the server answers: run once, right after the next command
    // leaves, so that it adds nothing to the exchange's time. A failure of it is dropped, as
    // the exchange must go on: the owner checks afterwards that the work was done.
    void SetReplyWork(std::function<void()> work) { fReplyWork = std::move(work); }
    std::function<void()> TakeReplyWork() { return std::exchange(fReplyWork, nullptr); }
    // Called as a command has left.
    void RunReplyWork() {
        if (fReplyWork) RunReplyWorkOnce();
    }
    uint32_t GetErrno() const { return FErrno; }
    const String& GetError() const { return FError; }
    bool GetIsServerError() const { return FIsServerError; }
    void SetError(uint32_t code, const String& text, bool isServerError) {
        FErrno = code;
        FError = text;
        FIsServerError = isServerError;
    }
    void ClearError() { SetError(0, String(), false); }
    uint32_t GetClientFlag() const { return FClientFlag; }
    void SetClientFlag(uint32_t value) { FClientFlag = value; }
    int32_t GetServerLanguage() const { return FServerLanguage; }
    const uint8_t* GetScrambleBuff() const { return FScrambleBuff; }
    const String& GetAuthPluginName() const { return FAuthPluginName; }
    TIPVersion GetIPVersion() const { return FIPVersion; }
    void SetIPVersion(TIPVersion value) { FIPVersion = value; }
    // Statements made over the session; they are told when it goes.
    void AttachStatement(TMySqlStmt* stmt) { FStatements.push_back(stmt); }
    void DetachStatement(TMySqlStmt* stmt) { std::erase(FStatements, stmt); }
    TMySqlResultSet* GetResultSet() const { return FResultSet; }
    void SetResultSet(TMySqlResultSet* value) { FResultSet = value; }
    // A freed result object kept for the session's next result, so that a query run over
    // and over makes none; null when none is kept.
    std::unique_ptr<TMySqlResultSet> TakeSpareResult() { return std::move(fSpareResult); }
    void KeepSpareResult(std::unique_ptr<TMySqlResultSet> result);
    TCRIOHandler* GetIOHandler() const { return FIOHandler; }
    void SetIOHandler(TCRIOHandler* value) { FIOHandler = value; }
    THttpOptions& GetHttpOptions() { return FHttpOptions; }
    TSSLOptions& GetSSLOptions() { return FSSLOptions; }
    TSSHOptions& GetSSHOptions() { return FSSHOptions; }
    // A folder of trusted CA certificates, beside the CA file of the TLS options.
    const String& GetSSLCAPath() const { return FSSLCAPath; }
    void SetSSLCAPath(const String& value) { FSSLCAPath = value; }
    bool GetProtocol41() const {
        return (FClientFlag & CLIENT_PROTOCOL_41) && (serverCapabilities & CLIENT_PROTOCOL_41);
    }
    // Executions of prepared statements may answer without column definitions.
    bool GetCacheMetadata() const { return FExtendedClientFlag & MARIADB_CLIENT_CACHE_METADATA; }
    // The link was switched to TLS and carries encrypted bytes only.
    bool GetIsSecure() const { return FIsSecure; }
    // LOCAL INFILE uploads are refused unless this is on (it is off by default).
    bool GetLocalInfile() const { return FLocalInfile; }
    void SetLocalInfile(bool value) { FLocalInfile = value; }

    TMySqlNet net;
    String host;
    // The login texts as the server gets them.
    AnsiString user;
    AnsiString password;
    AnsiString database;
    String serverVersion;
    String hostInfo;
    String info;
    String charset;
    int32_t port = 3306;
    int32_t connectTimeout = 15;
    int32_t commandTimeout = 0;
    int32_t threadId = 0;
    int32_t serverStatus = SERVER_STATUS_AUTOCOMMIT;
    // The last status the server sent on this session said a transaction was open; kept
    // when the link drops, so that the loss can tell what went with it.
    bool inServerTransaction = false;
    // Likewise whether it said autocommit was on: serverStatus is reset for every answer,
    // and an error answer carries no status.
    bool inAutoCommit = true;
    int32_t warningCount = 0;
    TMySqlStatus status = msReady;
    MYSQL_PROTOCOL_TYPE protocolType = MYSQL_PROTOCOL_DEFAULT;
    uint32_t serverCapabilities = 0;
    uint32_t serverExtendedCapabilities = 0;
    TMySqlColumns fields;
    TMySqlColumnCache columnCache;
    int64_t affectedRows = 0;
    int64_t insertId = 0;
    int64_t extraInfo = 0;
    int32_t fieldCount = 0;

private:
    TMySqlTransport CreateTransport(const String& unixSocket);
    TMySqlTransport CreateSslTransport();
    std::function<void(const String&)> HostConnectFailure(TCRVio* vio);
    void OpenLink(const String& unixSocket);
    void DropLink();
    void ReadGreeting();
    void WriteHandshakeHeader(uint32_t flags);
    void SwitchToTls(uint32_t flags);
    void WriteAuthResponse(const AnsiString& password);
    // Both answer a server's request for a file and receive its reply; a failure on this
    // side (the file refused or unreadable) is returned, for the caller to raise once the
    // exchange is in step again. A server error or a lost link raises at once.
    std::exception_ptr SendLocalFile(const AnsiString& fileName);
    std::exception_ptr RefuseLocalFile(const AnsiString& fileName);
    // After such a failure, with the server's reply to the upload as the current packet: the
    // results of the text's further statements, read away.
    void DiscardRemainingResults();
    // The packets up to the next end marker, read away; the marker's status is kept.
    void ReadToEndMarker();
    void RunReplyWorkOnce();
    // Authentication helpers.
    bool AnswerSwitchRequest(const AnsiString& password);
    void ContinueCachingSha2(const AnsiString& password);
    void ContinueSha256(const AnsiString& password);
    void AnswerChallenge(const AnsiString& password);
    [[noreturn]] void RaiseAuthError(const String& detail) const;

    bool FSkipPacket = false;
    // The packet read after a call's result was the next result's header, not the OK.
    bool FResultHeaderPending = false;
    std::function<void()> fReplyWork;
    uint32_t FErrno = 0;
    String FError;
    bool FIsServerError = false;
    uint32_t FClientFlag = 0;
    // MariaDB's extended capabilities agreed for the open link.
    uint32_t FExtendedClientFlag = 0;
    int32_t FServerLanguage = 0;
    uint8_t FScrambleBuff[ScrambleLength] = {};
    String FAuthPluginName;
    bool FIsClosed = false;
    TIPVersion FIPVersion = ivIPv4;
    TMySqlResultSet* FResultSet = nullptr;
    std::unique_ptr<TMySqlResultSet> fSpareResult;
    std::vector<TMySqlStmt*> FStatements;  // not owned: each detaches itself when it goes
    TCRIOHandler* FIOHandler = nullptr;
    THttpOptions FHttpOptions;
    TSSLOptions FSSLOptions;
    TSSHOptions FSSHOptions;
    String FSSLCAPath;
    TMySqlTransportFactory FTransportFactory;
    std::function<void()> FStartTls;  // of the open link
    bool FIsSecure = false;
    bool FLocalInfile = false;
    // Files the last query named in LOAD DATA LOCAL INFILE; each may be sent once.
    std::vector<AnsiString> FLocalInfileNames;
};

}  // namespace dal
