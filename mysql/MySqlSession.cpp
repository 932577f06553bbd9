#include "mysql/MySqlSession.h"

#include <algorithm>
#include <cstring>

#include "mysql/MySqlResultSet.h"
#include "net/CRVioTcp.h"
#include "net/CRVioTcpSSL.h"
#include "net/MySqlVioPipe.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

constexpr uint32_t DefaultClientFlags = 0x3A285;
constexpr int ScrambleLength = 20;
constexpr int ScrambleFirstPart = 8;

}  // namespace

TMySqlSession::TMySqlSession() = default;

TMySqlSession::~TMySqlSession() {
    if (FResultSet) FResultSet->SetSession(nullptr);
}

std::unique_ptr<TCRVio> TMySqlSession::CreateSslVio() {
    auto vio = std::make_unique<TCRVioTcpSSL>(host, port, FSSLOptions.GetKey(),
                                              FSSLOptions.GetCert(), FSSLOptions.GetCA(), String(),
                                              FSSLOptions.GetCipher(), FIPVersion);
    vio->SetTrustServerCertificate(FSSLOptions.GetTrustServerCertificate());
    vio->SetIgnoreServerCertificateValidity(FSSLOptions.GetIgnoreServerCertificateValidity());
    vio->SetIgnoreServerCertificateConstraints(FSSLOptions.GetIgnoreServerCertificateConstraints());
    vio->SetIdentityDNSName(FSSLOptions.GetIdentityDNSName());
    return vio;
}

void TMySqlSession::StartTls(TCRVio* vio) {
    auto* tls = dynamic_cast<TCRVioTcpSSL*>(vio);
    if (!tls)
        throw EMySqlException(CR_SSL_CONNECTION_ERROR,
                              u"The transport cannot switch to TLS; choose the SSL protocol");
    try {
        tls->SetisSecure(true);
    } catch (const EMySqlException&) {
        throw;
    } catch (const platform::Exception& e) {
        throw EMySqlException(CR_SSL_CONNECTION_ERROR, e.Message());
    }
}

void TMySqlSession::CreateVio(const String& unixSocket) {
    if (FIOHandler && FSSLOptions.GetEnabled()) {
        net.SetVio(std::make_unique<TCRVioHandler>(host, port, FIOHandler, &FHttpOptions,
                                                   &FSSLOptions, &FSSHOptions, FIPVersion));
        hostInfo = host + u" via " + FIOHandler->GetHandlerType();
    } else if (protocolType == MYSQL_PROTOCOL_SSL) {
        if (FHttpOptions.GetEnabled())
            throw EMySqlException(CR_WRONG_PROTOCOL, u"Can't create SSL connection via HTTP");
        net.SetVio(CreateSslVio());
        hostInfo = host + u" via SSL";
    } else if (protocolType == MYSQL_PROTOCOL_PIPE || protocolType == MYSQL_PROTOCOL_SOCKET) {
        // Both name the local server's endpoint, which on this system is a Unix socket.
        net.SetVio(std::make_unique<TMySqlVioPipe>(host, port, unixSocket));
        hostInfo = host + (protocolType == MYSQL_PROTOCOL_PIPE ? u" via pipes" : u" via socket");
    } else if (FHttpOptions.GetEnabled()) {
        throw EMySqlException(CR_WRONG_PROTOCOL, u"The HTTP tunnel transport is not available");
    } else if (protocolType == MYSQL_PROTOCOL_DEFAULT || protocolType == MYSQL_PROTOCOL_TCP) {
        net.SetVio(std::make_unique<TCRVioTcp>(host, port, FIPVersion));
        hostInfo = host + u" via TCP/IP";
    } else if (!net.GetVio()) {
        throw EMySqlException(CR_WRONG_PROTOCOL);
    }
}

void TMySqlSession::ReadGreeting() {
    FAuthPluginName.clear();
    net.NewCommand();
    net.ReceiveRow();
    int version = net.ReadByte();
    if (version != 10) throw EMySqlException(CR_VERSION_ERROR, {version, 10}, String());
    serverVersion = platform::AnsiToUnicode(net.ReadString());
    threadId = net.ReadInt32();
    std::memset(FScrambleBuff, 0, sizeof(FScrambleBuff));
    net.ReadBytes(FScrambleBuff, 0, ScrambleFirstPart);
    net.ReadByte();  // filler
    auto left = [this] { return net.GetLength() - net.GetPosition(); };
    serverCapabilities = 0;
    if (left() >= 2) serverCapabilities = net.ReadUInt16();
    int authDataLength = 21;
    if (left() >= 16) {
        FServerLanguage = net.ReadByte();
        serverStatus = net.ReadInt16();
        serverCapabilities |= uint32_t(net.ReadUInt16()) << 16;
        int length = net.ReadByte();
        if (serverCapabilities & CLIENT_PLUGIN_AUTH) authDataLength = length;
        net.SetPosition(net.GetPosition() + 10);
        int rest = std::max(13, authDataLength - ScrambleFirstPart) - 1;
        if (left() >= rest + 1) {
            // Only 12 bytes fit beside the first part; a longer nonce is not ours to keep.
            int kept = std::min(rest, ScrambleLength - ScrambleFirstPart);
            net.ReadBytes(FScrambleBuff, ScrambleFirstPart, kept);
            net.SetPosition(net.GetPosition() + (rest - kept) + 1);
            FAuthPluginName = u"mysql_native_password";
            if (serverCapabilities & CLIENT_PLUGIN_AUTH)
                FAuthPluginName = platform::AnsiToUnicode(net.ReadString());
        }
    }
}

void TMySqlSession::WriteHandshakeHeader(uint32_t flags) {
    net.Clear();
    if (flags & CLIENT_PROTOCOL_41) {
        net.WriteInt32(int32_t(flags));
        net.WriteInt32(MAX_ALLOWED_PACKET);
        net.WriteByte(charset == u"utf8" ? 33 : 8);
        net.Fill(0, 23);
    } else {
        net.WriteInt16(int32_t(flags));
        net.WriteInt24(MAX_ALLOWED_PACKET & 0xFFFF);
    }
}

void TMySqlSession::SwitchToTls(uint32_t flags) {
    net.Send();
    if (auto* handler = dynamic_cast<TCRVioHandler*>(net.GetVio()))
        handler->SetIsSecure(true);
    else
        StartTls(net.GetVio());
    FIsSecure = true;
    WriteHandshakeHeader(flags);
}

void TMySqlSession::WriteAuthResponse(const String& passwd) {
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
            net.WriteByte(20);
            WriteNativeScramble(passwd);
            break;
        case akCachingSha2:
            net.WriteByte(32);
            WriteSha2Scramble(passwd);
            break;
        case akSha256:
            WriteSha256Response(passwd);
            break;
        case akOther:
            net.Fill(0x78, 8);
            net.WriteByte(0);
            break;
    }
}

void TMySqlSession::Connect(const String& aHost, const String& aUser, const String& passwd,
                            const String& db, uint32_t aPort, const String& unixSocket,
                            uint32_t clientflag) {
    if (!aHost.empty()) host = aHost;
    if (!aUser.empty()) user = aUser;
    if (!passwd.empty()) password = passwd;
    if (!db.empty()) database = db;
    if (aPort != 0) port = int32_t(aPort);
    if (port == 0) port = 3306;
    if (host.empty()) host = u"localhost";
    serverStatus = 2;
    FIsSecure = false;
    FIsClosed = false;

    CreateVio(unixSocket);
    TCRVio* vio = net.GetVio();
    vio->SetTimeout(connectTimeout);
    try {
        vio->Connect();
    } catch (const EMySqlException&) {
        throw;
    } catch (const platform::Exception& e) {
        if (dynamic_cast<TCRVioHandler*>(vio)) throw;
        String text = vio->GetLastError();
        if (text.empty()) text = e.Message();
        if (auto* pipe = dynamic_cast<TMySqlVioPipe*>(vio))
            throw EMySqlException(CR_CONNECTION_ERROR,
                                  {pipe->GetSocketPath(), vio->GetLastErrorCode()}, text);
        throw EMySqlException(CR_CONN_HOST_ERROR, {host, 10061}, text);
    }

    ReadGreeting();

    if (clientflag & CLIENT_MULTI_STATEMENTS) clientflag |= CLIENT_MULTI_RESULTS;
    uint32_t flags = FClientFlag | clientflag | DefaultClientFlags;
    // A server may only read the client's files when the caller asked for it.
    flags &= ~CLIENT_LOCAL_FILES;
    if (FLocalInfile) flags |= CLIENT_LOCAL_FILES;
    bool tlsRequested = protocolType == MYSQL_PROTOCOL_SSL || (flags & CLIENT_SSL);
    if (protocolType == MYSQL_PROTOCOL_SSL) flags |= CLIENT_SSL;
    flags |= CLIENT_PLUGIN_AUTH | CLIENT_CONNECT_WITH_DB;
    flags = (flags & ~0xA20u) | (flags & serverCapabilities & 0xA20u);
    if (tlsRequested) {
        // Going on in clear would send the password where the caller did not want it.
        if (!(serverCapabilities & CLIENT_SSL))
            throw EMySqlException(CR_SSL_CONNECTION_ERROR,
                                  u"The server does not support TLS connections");
        flags |= CLIENT_SSL;
    } else {
        flags &= ~CLIENT_SSL;
    }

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
}

// ---------------------------------------------------------------- commands

void TMySqlSession::WriteCommand(TServerCommand command) {
    if (status != msReady) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
    info.clear();
    affectedRows = 0;
    net.NewCommand();
    net.WriteByte(command);
}

void TMySqlSession::SimpleCommand(TServerCommand command, const void* args, int length,
                                  bool skipCheck) {
    TCRVio* vio = net.GetVio();
    if (!vio) return;
    vio->SetReceiveTimeout(commandTimeout);
    WriteCommand(command);
    if (command == scQuery) {
        FLocalInfileNames.clear();
        if (FLocalInfile && args)
            FLocalInfileNames = LocalInfileNames(static_cast<const char*>(args), size_t(length));
    }
    if (args && length > 0) net.WriteOrSendBytes(args, 0, length);
    net.Send();
    if (!skipCheck) net.ReceiveRow();
}

void TMySqlSession::ReadQueryResult() {
    serverStatus = 2;
    net.ReceiveRow();
    int64_t n;
    for (;;) {
        int start = net.GetPosition();
        n = net.ReadFieldLength();
        // No real result has more than 4096 columns; a larger count is garbage.
        if (n > 0xFFFF) {
            fieldCount = 0;
            throw EMySqlException(CR_MALFORMED_PACKET);
        }
        fieldCount = n < 0 ? 0 : int32_t(n);
        if (n == 0) {
            affectedRows = net.ReadFieldLength();
            insertId = net.ReadFieldLength();
            bool p41 = GetProtocol41();
            if (p41 || (serverCapabilities & CLIENT_TRANSACTIONS)) serverStatus = net.ReadInt16();
            if (p41) warningCount = net.ReadUInt16();
            info = platform::AnsiToUnicode(net.ReadString());
            return;
        }
        if (n == -1) {
            net.SetPosition(start + 1);
            AnsiString fileName = net.ReadString();
            SendLocalFile(fileName);
            continue;
        }
        break;
    }
    if (net.GetPosition() < net.GetLength()) extraInfo = net.ReadFieldLength();
    TMySqlResultSet reader(this, TMySqlFieldInfos(), fieldCount);
    fields = reader.ReadFieldsInfo(fieldCount);
    status = msGetResult;
    warningCount = 0;
}

void TMySqlSession::ReadEofStatusIfAny() {
    if (net.GetLength() >= 5 && GetProtocol41()) {
        warningCount = net.GetRow()[1] | (net.GetRow()[2] << 8);
        serverStatus = net.GetRow()[3] | (net.GetRow()[4] << 8);
    }
}

void TMySqlSession::FreeQuery() {
    // After a lost or garbled link there is nothing to drain; a refused command (2014)
    // left the stream intact, and the rows must still be read.
    if (status == msReady || (!FError.empty() && FErrno != CR_COMMANDS_OUT_OF_SYNC)) return;
    try {
        net.SetRowCount(1);
        for (;;) {
            net.ReceiveRow();
            if (net.GetLength() <= 8 && net.GetLength() > 0 && net.GetRow()[0] == 0xFE) {
                ReadEofStatusIfAny();
                break;
            }
        }
    } catch (...) {
        status = msReady;
        FSkipPacket = false;
        throw;
    }
    status = msReady;
    if (FSkipPacket) {
        // A procedure call ends with an OK packet after its last result.
        FSkipPacket = false;
        net.ReceiveRow();
    }
}

void TMySqlSession::SelectDb(const String& db) {
    AnsiString bytes = platform::UnicodeToAnsi(db);
    SimpleCommand(scInitDb, bytes.data(), int(bytes.size()), false);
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
    struct Finally {
        TMySqlNet& n;
        ~Finally() { n.Close(); }
    } finally{net};
    if (net.GetVio() && net.GetVio()->GetConnected()) SimpleCommand(scQuit, nullptr, 0, true);
}

}  // namespace dal
