#pragma once

// One client connection of the MySQL protocol: transport choice, greeting, capability flags,
// TLS switch, authentication, command framing and the reading of query answers.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/CLRClasses.h"
#include "mysql/MyCall.h"
#include "mysql/MySqlErrors.h"
#include "mysql/MySqlNet.h"
#include "net/CRVio.h"

namespace dal {

class TMySqlResultSet;

// Client capability flags of the protocol.
inline constexpr uint32_t CLIENT_LONG_PASSWORD = 0x1;
inline constexpr uint32_t CLIENT_FOUND_ROWS = 0x2;
inline constexpr uint32_t CLIENT_LONG_FLAG = 0x4;
inline constexpr uint32_t CLIENT_CONNECT_WITH_DB = 0x8;
inline constexpr uint32_t CLIENT_COMPRESS = 0x20;
inline constexpr uint32_t CLIENT_LOCAL_FILES = 0x80;
inline constexpr uint32_t CLIENT_PROTOCOL_41 = 0x200;
inline constexpr uint32_t CLIENT_INTERACTIVE = 0x400;
inline constexpr uint32_t CLIENT_SSL = 0x800;
inline constexpr uint32_t CLIENT_TRANSACTIONS = 0x2000;
inline constexpr uint32_t CLIENT_SECURE_CONNECTION = 0x8000;
inline constexpr uint32_t CLIENT_MULTI_STATEMENTS = 0x10000;
inline constexpr uint32_t CLIENT_MULTI_RESULTS = 0x20000;
inline constexpr uint32_t CLIENT_PLUGIN_AUTH = 0x80000;

// Server status flag: another result follows.
inline constexpr int SERVER_MORE_RESULTS_EXISTS = 8;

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

// The names of the files that `LOAD DATA [LOW_PRIORITY | CONCURRENT] LOCAL INFILE '...'`
// statements in a query text name, in order. Quotes, escapes and comments are honoured.
std::vector<AnsiString> LocalInfileNames(const char* sql, size_t length);

class TMySqlSession {
public:
    TMySqlSession();
    TMySqlSession(const TMySqlSession&) = delete;
    TMySqlSession& operator=(const TMySqlSession&) = delete;
    virtual ~TMySqlSession();

    void Connect(const String& host, const String& user, const String& passwd, const String& db,
                 uint32_t port, const String& unixSocket, uint32_t clientflag);

    // Commands.
    void WriteCommand(TServerCommand command);
    void SimpleCommand(TServerCommand command, const void* args, int length, bool skipCheck);
    void SimpleCommand(TServerCommand command, const TBytes& args, bool skipCheck) {
        SimpleCommand(command, args.data(), int(args.size()), skipCheck);
    }
    void ReadQueryResult();
    void FreeQuery();
    void SelectDb(const String& database);
    void Ping();
    String Statistics();
    void Kill(uint32_t connectionId);
    void Close();

    // Authentication steps.
    TAuthPacketKind GetAuthPacketKind();
    TAuthPluginKind GetAuthPluginKind() const;
    bool IsCachingSha2() const { return GetAuthPluginKind() == akCachingSha2; }
    bool IsSha256() const { return GetAuthPluginKind() == akSha256; }
    bool IsNativePassword() const { return GetAuthPluginKind() == akNative; }
    void WriteNativeScramble(const String& password);
    void WriteSha2Scramble(const String& password);
    void WriteOldScramble(const String& password);
    void WriteClearPassword(const String& password, bool withLength);
    void WriteSha256Response(const String& password);
    void WriteEncryptedPassword(const String& password, const AnsiString& keyText, bool oaep);
    void ContinueAuth(const String& password);

    // Properties.
    bool GetSkipPacket() const { return FSkipPacket; }
    void SetSkipPacket(bool value) { FSkipPacket = value; }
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
    TMySqlResultSet* GetResultSet() const { return FResultSet; }
    void SetResultSet(TMySqlResultSet* value) { FResultSet = value; }
    TCRIOHandler* GetIOHandler() const { return FIOHandler; }
    void SetIOHandler(TCRIOHandler* value) { FIOHandler = value; }
    THttpOptions& GetHttpOptions() { return FHttpOptions; }
    TSSLOptions& GetSSLOptions() { return FSSLOptions; }
    TSSHOptions& GetSSHOptions() { return FSSHOptions; }
    bool GetProtocol41() const {
        return (FClientFlag & CLIENT_PROTOCOL_41) && (serverCapabilities & CLIENT_PROTOCOL_41);
    }
    // The link was switched to TLS and carries encrypted bytes only.
    bool GetIsSecure() const { return FIsSecure; }
    // LOCAL INFILE uploads are refused unless this is on (it is off by default).
    bool GetLocalInfile() const { return FLocalInfile; }
    void SetLocalInfile(bool value) { FLocalInfile = value; }

    TMySqlNet net;
    String host;
    String user;
    String password;
    String database;
    String serverVersion;
    String hostInfo;
    String info;
    String charset;
    int32_t port = 3306;
    int32_t connectTimeout = 15;
    int32_t commandTimeout = 0;
    int32_t threadId = 0;
    int32_t serverStatus = 2;
    int32_t warningCount = 0;
    TMySqlStatus status = msReady;
    MYSQL_PROTOCOL_TYPE protocolType = MYSQL_PROTOCOL_DEFAULT;
    uint32_t serverCapabilities = 0;
    TMySqlFieldInfos fields;
    int64_t affectedRows = 0;
    int64_t insertId = 0;
    int64_t extraInfo = 0;
    int32_t fieldCount = 0;

protected:
    // The TLS channel for MYSQL_PROTOCOL_SSL, and the switch of an open channel to TLS.
    virtual std::unique_ptr<TCRVio> CreateSslVio();
    virtual void StartTls(TCRVio* vio);

private:
    void CreateVio(const String& unixSocket);
    void ReadGreeting();
    void WriteHandshakeHeader(uint32_t flags);
    void SwitchToTls(uint32_t flags);
    void WriteAuthResponse(const String& password);
    void SendLocalFile(const AnsiString& fileName);
    void RefuseLocalFile(const AnsiString& fileName);
    void ReadEofStatusIfAny();
    // Authentication helpers.
    bool AnswerSwitchRequest(const String& password);
    void ContinueCachingSha2(const String& password);
    void ContinueSha256(const String& password);
    void AnswerChallenge(const String& password);
    [[noreturn]] void RaiseAuthError(const String& detail) const;

    bool FSkipPacket = false;
    uint32_t FErrno = 0;
    String FError;
    bool FIsServerError = false;
    uint32_t FClientFlag = 0;
    int32_t FServerLanguage = 0;
    uint8_t FScrambleBuff[20] = {};
    String FAuthPluginName;
    bool FIsClosed = false;
    TIPVersion FIPVersion = ivIPv4;
    TMySqlResultSet* FResultSet = nullptr;
    TCRIOHandler* FIOHandler = nullptr;
    THttpOptions FHttpOptions;
    TSSLOptions FSSLOptions;
    TSSHOptions FSSHOptions;
    bool FIsSecure = false;
    bool FLocalInfile = false;
    // Files the last query named in LOAD DATA LOCAL INFILE; each may be sent once.
    std::vector<AnsiString> FLocalInfileNames;
};

}  // namespace dal
