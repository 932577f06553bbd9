#include "mysql/MySqlSession.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "mysql/MySqlResultSet.h"
#include "mysql/MySqlStmt.h"
#include "net/CRVioHttp.h"
#include "net/CRVioTcp.h"
#include "net/CRVioTcpSSL.h"
#include "net/MySqlVioPipe.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

constexpr uint32_t DefaultClientFlags =
    CLIENT_LONG_PASSWORD | CLIENT_LONG_FLAG | CLIENT_LOCAL_FILES | CLIENT_PROTOCOL_41 |
    CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
static_assert(DefaultClientFlags == 0x3A285);
// Flags that only hold when the server offers them too.
constexpr uint32_t ServerAgreedFlags = CLIENT_COMPRESS | CLIENT_PROTOCOL_41 | CLIENT_SSL;
static_assert(ServerAgreedFlags == 0xA20);
constexpr int HandshakeReservedBytes = 23;
// The extended capabilities this client speaks.
constexpr uint32_t SupportedExtendedFlags = MARIADB_CLIENT_CACHE_METADATA;
constexpr int Sha2ScrambleLength = 32;
constexpr uint8_t PlaceholderAuthByte = 'x';
constexpr int PlaceholderAuthLength = 8;
// No real result has more than 4096 columns; a larger count is garbage.
constexpr int64_t MaxColumnCount = 0xFFFF;
constexpr int DefaultPort = 3306;
// The socket error a refused TCP connect reports to the user.
constexpr int ConnectionRefusedCode = 10061;

}  // namespace

TMySqlSession::TMySqlSession() = default;

TMySqlSession::~TMySqlSession() {
    if (FResultSet) FResultSet->SetSession(nullptr);
    for (TMySqlStmt* stmt : std::vector<TMySqlStmt*>(FStatements)) stmt->SessionGone();
}

void TMySqlSession::KeepSpareResult(std::unique_ptr<TMySqlResultSet> result) {
    if (!fSpareResult && result && result->GetSession() == nullptr)
        fSpareResult = std::move(result);
}

TMySqlTransport TMySqlSession::CreateSslTransport() {
    auto vio = std::make_unique<TCRVioTcpSSL>(host, port, FSSLOptions.GetKey(),
                                              FSSLOptions.GetCert(), FSSLOptions.GetCA(),
                                              FSSLCAPath, FSSLOptions.GetCipher(), FIPVersion);
    vio->SetTrustServerCertificate(FSSLOptions.GetTrustServerCertificate());
    vio->SetIgnoreServerCertificateValidity(FSSLOptions.GetIgnoreServerCertificateValidity());
    vio->SetIgnoreServerCertificateConstraints(FSSLOptions.GetIgnoreServerCertificateConstraints());
    vio->SetIdentityDNSName(FSSLOptions.GetIdentityDNSName());
    TCRVioTcpSSL* tls = vio.get();
    TMySqlTransport t;
    t.vio = std::move(vio);
    t.hostInfo = host + u" via SSL";
    t.startTls = [tls] {
        try {
            tls->SetisSecure(true);
        } catch (const EMySqlException&) {
            throw;
        } catch (const platform::Exception& e) {
            throw EMySqlException(CR_SSL_CONNECTION_ERROR, e.Message());
        }
    };
    return t;
}

// A failed TCP or TLS connect, named by the host; the channel's own text says why.
std::function<void(const String&)> TMySqlSession::HostConnectFailure(TCRVio* vio) {
    return [this, vio](const String& text) {
        throw EMySqlException(CR_CONN_HOST_ERROR, {host, ConnectionRefusedCode},
                              vio->GetLastError().empty() ? text : vio->GetLastError());
    };
}

TMySqlTransport TMySqlSession::CreateTransport(const String& unixSocket) {
    TMySqlTransport t;
    if (FIOHandler && FSSLOptions.GetEnabled()) {
        auto vio = std::make_unique<TCRVioHandler>(host, port, FIOHandler, &FHttpOptions,
                                                   &FSSLOptions, &FSSHOptions, FIPVersion);
        TCRVioHandler* handler = vio.get();
        t.vio = std::move(vio);
        t.hostInfo = host + u" via " + FIOHandler->GetHandlerType();
        t.startTls = [handler] { handler->SetIsSecure(true); };
    } else if (protocolType == MYSQL_PROTOCOL_SSL) {
        if (FHttpOptions.GetEnabled())
            throw EMySqlException(CR_WRONG_PROTOCOL, u"Can't create SSL connection via HTTP");
        t = CreateSslTransport();
        t.raiseConnectFailure = HostConnectFailure(t.vio.get());
    } else if (protocolType == MYSQL_PROTOCOL_PIPE || protocolType == MYSQL_PROTOCOL_SOCKET) {
        // Both name the local server's endpoint, which on this system is a Unix socket.
        auto vio = std::make_unique<TMySqlVioPipe>(host, port, unixSocket);
        TMySqlVioPipe* pipe = vio.get();
        t.vio = std::move(vio);
        t.hostInfo = host + (protocolType == MYSQL_PROTOCOL_PIPE ? u" via pipes" : u" via socket");
        t.raiseConnectFailure = [pipe](const String& text) {
            String detail = pipe->GetLastError().empty() ? text : pipe->GetLastError();
            throw EMySqlException(CR_CONNECTION_ERROR,
                                  {pipe->GetSocketPath(), pipe->GetLastErrorCode()}, detail);
        };
    } else if (FHttpOptions.GetEnabled()) {
        t.vio = std::make_unique<TCRVioHttp>(FIOHandler, FHttpOptions, host, port, FIPVersion);
        t.hostInfo = host + u" via HTTP";
        t.raiseConnectFailure = HostConnectFailure(t.vio.get());
    } else if (protocolType == MYSQL_PROTOCOL_DEFAULT || protocolType == MYSQL_PROTOCOL_TCP) {
        t.vio = std::make_unique<TCRVioTcp>(host, port, FIPVersion);
        t.hostInfo = host + u" via TCP/IP";
        t.raiseConnectFailure = HostConnectFailure(t.vio.get());
    } else {
        throw EMySqlException(CR_WRONG_PROTOCOL);
    }
    return t;
}

void TMySqlSession::OpenLink(const String& unixSocket) {
    TMySqlTransport t = FTransportFactory ? FTransportFactory() : CreateTransport(unixSocket);
    if (!t.vio) throw EMySqlException(CR_WRONG_PROTOCOL);
    hostInfo = t.hostInfo;
    FStartTls = std::move(t.startTls);
    TCRVio* vio = t.vio.get();
    net.SetVio(std::move(t.vio));
    vio->SetTimeout(connectTimeout);
    try {
        vio->Connect();
    } catch (const EMySqlException&) {
        throw;
    } catch (const platform::Exception& e) {
        if (!t.raiseConnectFailure) throw;
        t.raiseConnectFailure(e.Message());
        throw;
    }
}

void TMySqlSession::ReadGreeting() {
    net.NewCommand();
    net.ReceiveSmallRow(MaxGreetingLength);
    TMySqlGreeting g = ParseGreeting(net.GetRow(), net.GetLength());
    serverVersion = platform::AnsiToUnicode(g.serverVersion);
    threadId = g.threadId;
    std::memcpy(FScrambleBuff, g.scramble, sizeof(FScrambleBuff));
    serverCapabilities = g.capabilities;
    serverExtendedCapabilities = g.extendedCapabilities;
    if (net.GetLength() > 0) {
        FServerLanguage = g.serverLanguage;
        serverStatus = g.serverStatus;
    }
    FAuthPluginName = platform::AnsiToUnicode(g.authPluginName);
}

void TMySqlSession::WriteHandshakeHeader(uint32_t flags) {
    net.Clear();
    if (flags & CLIENT_PROTOCOL_41) {
        net.WriteInt32(int32_t(flags));
        net.WriteInt32(MAX_ALLOWED_PACKET);
        net.WriteByte(charset == u"utf8" ? CharsetUtf8GeneralCi : CharsetLatin1SwedishCi);
        // The extended capabilities are the last of the reserved bytes.
        net.Fill(0, HandshakeReservedBytes - ExtendedCapabilityBytes);
        net.WriteInt32(int32_t(FExtendedClientFlag));
    } else {
        net.WriteInt16(int32_t(flags));
        net.WriteInt24(MAX_ALLOWED_PACKET & 0xFFFF);
    }
}

void TMySqlSession::SwitchToTls(uint32_t flags) {
    if (!FStartTls)
        throw EMySqlException(CR_SSL_CONNECTION_ERROR,
                              u"The transport cannot switch to TLS; choose the SSL protocol");
    net.Send();
    FStartTls();
    FIsSecure = true;
    WriteHandshakeHeader(flags);
}

void TMySqlSession::WriteAuthResponse(const AnsiString& passwd) {
    if (!(serverCapabilities & CLIENT_SECURE_CONNECTION)) {
        if (passwd.empty())
            net.WriteByte(0);
        else
            WriteOldScramble(passwd);
        return;
    }
    if (passwd.empty()) {
        net.WriteByte(0);
        return;
    }
    switch (GetAuthPluginKind()) {
        case akNative:
            net.WriteByte(ScrambleLength);
            WriteNativeScramble(passwd);
            break;
        case akCachingSha2:
            net.WriteByte(Sha2ScrambleLength);
            WriteSha2Scramble(passwd);
            break;
        case akSha256:
            WriteSha256Response(passwd);
            break;
        case akOther:
            // Any answer will do: the server switches to a method we name in the next step.
            net.Fill(PlaceholderAuthByte, PlaceholderAuthLength);
            net.WriteByte(0);
            break;
    }
}

void TMySqlSession::Connect(const String& aHost, const AnsiString& aUser, const AnsiString& passwd,
                            const AnsiString& db, uint32_t aPort, const String& unixSocket,
                            uint32_t clientflag) {
    if (!aHost.empty()) host = aHost;
    if (!aUser.empty()) user = aUser;
    if (!passwd.empty()) password = passwd;
    if (!db.empty()) database = db;
    if (aPort != 0) port = int32_t(aPort);
    if (port == 0) port = DefaultPort;
    if (host.empty()) host = u"localhost";
    // A connect starts from nothing and, when it fails, leaves nothing open.
    DropLink();
    FIsClosed = false;
    platform::ScopeExit dropOnFailure([this] { DropLink(); });
    // Both end at their first 0 byte in the response: the rest would be read as what follows.
    if (user.find('\0') != AnsiString::npos || database.find('\0') != AnsiString::npos)
        throw EMySqlException(CR_UNKNOWN_ERROR,
                              u"A user name or database name holding a 0 byte cannot be sent");

    OpenLink(unixSocket);
    ReadGreeting();

    if (clientflag & CLIENT_MULTI_STATEMENTS) clientflag |= CLIENT_MULTI_RESULTS;
    uint32_t flags = FClientFlag | clientflag | DefaultClientFlags;
    // A server may only read the client's files when the caller asked for it.
    flags &= ~CLIENT_LOCAL_FILES;
    if (FLocalInfile) flags |= CLIENT_LOCAL_FILES;
    bool tlsRequested = protocolType == MYSQL_PROTOCOL_SSL || (flags & CLIENT_SSL);
    if (protocolType == MYSQL_PROTOCOL_SSL) flags |= CLIENT_SSL;
    flags |= CLIENT_PLUGIN_AUTH | CLIENT_CONNECT_WITH_DB;
    flags = (flags & ~ServerAgreedFlags) | (flags & serverCapabilities & ServerAgreedFlags);
    if (tlsRequested) {
        // Going on in clear would send the password where the caller did not want it.
        if (!(serverCapabilities & CLIENT_SSL))
            throw EMySqlException(CR_SSL_CONNECTION_ERROR,
                                  u"The server does not support TLS connections");
        flags |= CLIENT_SSL;
    } else {
        flags &= ~CLIENT_SSL;
    }
    // Extended capabilities are only read from an answer that leaves CLIENT_MYSQL out.
    FExtendedClientFlag =
        (flags & CLIENT_PROTOCOL_41) ? serverExtendedCapabilities & SupportedExtendedFlags : 0;
    if (FExtendedClientFlag) flags &= ~CLIENT_MYSQL;

    WriteHandshakeHeader(flags);
    if (flags & CLIENT_SSL) SwitchToTls(flags);
    FClientFlag = flags;
    net.WriteString(user);
    WriteAuthResponse(password);
    if (serverCapabilities & CLIENT_CONNECT_WITH_DB) {
        net.WriteString(database);
    }
    if ((serverCapabilities & CLIENT_PLUGIN_AUTH) && !FAuthPluginName.empty())
        net.WriteString(FAuthPluginName);
    net.Send();

    ContinueAuth(password);
    net.SetCompress((flags & CLIENT_COMPRESS) != 0);
    dropOnFailure.Release();
}

void TMySqlSession::DropLink() {
    net.Close();
    net.SetCompress(false);
    FStartTls = nullptr;
    FIsSecure = false;
    FExtendedClientFlag = 0;
    status = msReady;
    serverStatus = SERVER_STATUS_AUTOCOMMIT;
    fields.clear();
    fieldCount = 0;
    FSkipPacket = false;
    FResultHeaderPending = false;
}

bool TMySqlSession::IsLinkFailure(int errorCode) {
    switch (errorCode) {
        case CR_SERVER_LOST:
        case CR_MALFORMED_PACKET:
        case ER_NET_PACKETS_OUT_OF_ORDER:
        // The payload of a refused or unreadable packet is still on the wire.
        case CR_NET_PACKET_TOO_LARGE:
        case ER_NET_UNCOMPRESS_ERROR:
            return true;
        default:
            return false;
    }
}

void TMySqlSession::CommandFailed(int errorCode) {
    // The late answer of the failed command would be read as the next command's own.
    if (IsLinkFailure(errorCode)) DropLink();
}

// ---------------------------------------------------------------- commands

void TMySqlSession::WriteCommand(TServerCommand command) {
    if (status != msReady) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
    info.clear();
    affectedRows = 0;
    // A file may be asked for only in the answer to the query that named it.
    FLocalInfileNames.clear();
    net.NewCommand();
    net.WriteByte(command);
}

void TMySqlSession::SimpleCommand(TServerCommand command, const void* args, int length,
                                  bool skipCheck) {
    TCRVio* vio = net.GetVio();
    if (!vio) throw EMySqlException(CR_SERVER_GONE_ERROR);
    vio->SetReceiveTimeout(commandTimeout);
    WriteCommand(command);
    if (command == scQuery && FLocalInfile && args)
        FLocalInfileNames = LocalInfileNames(static_cast<const char*>(args), size_t(length));
    if (args && length > 0) net.WriteOrSendBytes(args, 0, length);
    net.Send();
    if (!skipCheck) net.ReceiveRow();
}

void TMySqlSession::RunReplyWorkOnce() {
    const std::function<void()> work = std::exchange(fReplyWork, nullptr);
    try {
        work();
    } catch (...) {
        // The answer is on its way and is read as ever; the owner does the work again.
    }
}

void TMySqlSession::ReadQueryResult(const TMySqlColumns* knownColumns) {
    serverStatus = SERVER_STATUS_AUTOCOMMIT;
    if (!std::exchange(FResultHeaderPending, false)) net.ReceiveRow();
    int64_t n;
    for (;;) {
        int start = net.GetPosition();
        n = net.ReadFieldLength();
        if (n > MaxColumnCount) {
            fieldCount = 0;
            throw EMySqlException(CR_MALFORMED_PACKET);
        }
        fieldCount = n < 0 ? 0 : int32_t(n);
        if (n == 0) {
            ReadOkStatus();
            info = platform::AnsiToUnicode(net.ReadString());
            return;
        }
        if (n == -1) {
            net.SetPosition(start + 1);
            AnsiString fileName = net.ReadString();
            if (std::exception_ptr failure = SendLocalFile(fileName)) {
                // The server took an empty upload and runs the rest of the text: its results
                // are read away here, or the next command would take them for its own.
                DiscardRemainingResults();
                std::rethrow_exception(failure);
            }
            continue;
        }
        break;
    }
    bool definitionsFollow = true;
    if (GetCacheMetadata())
        definitionsFollow = net.ReadByte() != 0;
    else if (net.GetPosition() < net.GetLength())
        extraInfo = net.ReadFieldLength();
    if (definitionsFollow) {
        fields = TMySqlResultSet::ReadColumns(*this, fieldCount);
    } else {
        // Rows of columns we never had cannot be read; the link is given up.
        if (!knownColumns || knownColumns->size() != size_t(fieldCount)) {
            fieldCount = 0;
            throw EMySqlException(CR_MALFORMED_PACKET);
        }
        fields = *knownColumns;
        // The end marker of the definitions still comes.
        net.ReceiveRow();
        if (!IsEofPacket(net.GetRow(), net.GetLength())) {
            fieldCount = 0;
            fields.clear();
            throw EMySqlException(CR_MALFORMED_PACKET);
        }
        ReadEofStatus();
        net.SetEof();
    }
    status = msGetResult;
    warningCount = 0;
}

void TMySqlSession::ReadEofStatus() {
    // Before 4.1 the packet is the marker alone.
    const uint8_t* row = net.GetRow();
    int length = net.GetLength();
    if (length >= 3) warningCount = int32_t(ReadLE(row + 1, 2));
    if (length >= 5) {
        serverStatus = int32_t(ReadLE(row + 3, 2));
        inServerTransaction = (serverStatus & SERVER_STATUS_IN_TRANS) != 0;
        inAutoCommit = (serverStatus & SERVER_STATUS_AUTOCOMMIT) != 0;
    }
}

void TMySqlSession::FreeQuery() {
    // After a lost or garbled link there is nothing to drain; a refused command (2014)
    // left the stream intact, and the rows must still be read.
    if (status == msReady || (!FError.empty() && FErrno != CR_COMMANDS_OUT_OF_SYNC)) return;
    try {
        net.SetRowCount(1);
        ReadToEndMarker();
    } catch (...) {
        status = msReady;
        FSkipPacket = false;
        throw;
    }
    status = msReady;
    if (!FSkipPacket) return;
    FSkipPacket = false;
    // A procedure call ends with an OK packet after its last result; after the last result
    // of a text nothing follows, and a read would wait for ever.
    if (!(serverStatus & SERVER_MORE_RESULTS_EXISTS)) return;
    net.ReceiveRow();
    if (net.GetLength() > 0 && net.GetRow()[0] == 0) {
        ReadOkStatus();
        return;
    }
    // Another result of the call comes first: its header stays for the next result's read.
    FResultHeaderPending = true;
}

void TMySqlSession::ReadToEndMarker() {
    do {
        net.ReceiveRow();
    } while (!IsEofPacket(net.GetRow(), net.GetLength()));
    ReadEofStatus();
}

void TMySqlSession::ReadOkStatus() {
    net.SetPosition(1);
    affectedRows = net.ReadFieldCount();
    insertId = net.ReadFieldCount();
    const bool p41 = GetProtocol41();
    if (p41 || (serverCapabilities & CLIENT_TRANSACTIONS)) {
        serverStatus = net.ReadInt16();
        inServerTransaction = (serverStatus & SERVER_STATUS_IN_TRANS) != 0;
        inAutoCommit = (serverStatus & SERVER_STATUS_AUTOCOMMIT) != 0;
    }
    if (p41) warningCount = net.ReadUInt16();
}

void TMySqlSession::SelectDb(const AnsiString& db) {
    SimpleCommand(scInitDb, db.data(), int(db.size()), false);
    database = db;
}

void TMySqlSession::Ping() {
    SimpleCommand(scPing, nullptr, 0, false);
}

String TMySqlSession::Statistics() {
    SimpleCommand(scStatistics, nullptr, 0, false);
    return platform::AnsiToUnicode(
        std::string_view(reinterpret_cast<const char*>(net.GetRow()), size_t(net.GetLength())));
}

void TMySqlSession::Kill(uint32_t connectionId) {
    uint8_t id[4] = {uint8_t(connectionId), uint8_t(connectionId >> 8), uint8_t(connectionId >> 16),
                     uint8_t(connectionId >> 24)};
    SimpleCommand(scProcessKill, id, 4, false);
}

void TMySqlSession::Close() {
    if (FIsClosed) return;
    FIsClosed = true;
    status = msReady;
    platform::ScopeExit closeNet([this] { net.Close(); });
    if (net.GetVio() && net.GetVio()->GetConnected()) SimpleCommand(scQuit, nullptr, 0, true);
}

}  // namespace dal
