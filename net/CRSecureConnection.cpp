/*
 * Carries bytes over plain TCP, TLS or a caller's handler, and reuses connections through pools
 * chosen by their parameters; it also parses versions and URLs. The manager finds or creates a
 * pool, which hands out an idle connection or builds one that the caller must still connect.
 * TryReturnToPool or Disconnect gives it back. Connections are reference counted, and the pool's
 * ring holds a reference of its own. Buffered reads keep their unread bytes between FReadPos and
 * FWritePos. A background thread closes idle, expired or dead connections and removes empty pools.
 */
#include "net/CRSecureConnection.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "net/CRVioTcp.h"
#include "net/CRVioTcpSSL.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::Assert;
using platform::IntToStr;

namespace {

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool IsSchemeChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || IsDigit(c) || c == u'+' ||
           c == u'-' || c == u'.';
}

// A decimal number that fits an int; False for anything else.
bool ParseDecimal(platform::StringView text, int& value) {
    // With nine digits at most the largest result is 999999999, below the int limit of 2147483647,
    // so the loop needs no overflow check.
    if (text.empty() || text.size() > 9) return false;
    int result = 0;
    for (char16_t c : text) {
        if (!IsDigit(c)) return false;
        result = result * 10 + (c - u'0');
    }
    // Written only on success, so a failed parse leaves the caller's value as it was.
    value = result;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- TScVersion

String TScVersion::ToString() const {
    // A negative Build or Revision means the part is not set and is left out of the text.
    String text = IntToStr(Major) + u"." + IntToStr(Minor);
    if (Build >= 0) text += u"." + IntToStr(Build);
    if (Revision >= 0) text += u"." + IntToStr(Revision);
    return text;
}

// Takes two to four numbers: "1.2.3" gives 1, 2, 3 and a Revision of -1. An empty part, as in
// "1..2" or "1.", fails in ParseDecimal. The members are set after all checks, so a throw leaves
// the old version intact.
void TScVersion::Parse(const String& text) {
    std::vector<platform::StringView> parts;
    platform::StringView rest(text);
    for (char16_t c : rest)
        if (!IsDigit(c) && c != u'.') throw platform::EConvertError(SInvalidVersionFormat);
    size_t start = 0;
    for (;;) {
        size_t dot = rest.find(u'.', start);
        parts.push_back(rest.substr(start, dot == String::npos ? String::npos : dot - start));
        if (dot == String::npos) break;
        start = dot + 1;
    }
    if (parts.size() < 2 || parts.size() > 4) throw platform::EConvertError(SInvalidVersionFormat);
    int values[4] = {0, 0, -1, -1};
    for (size_t i = 0; i < parts.size(); ++i)
        if (!ParseDecimal(parts[i], values[i]))
            throw platform::EConvertError(SInvalidVersionFormat);
    Major = values[0];
    Minor = values[1];
    Build = values[2];
    Revision = values[3];
}

// An unset part is -1 and not 0, so "1.2" and "1.2.0" are different versions.
bool TScVersion::IsEqual(const TScVersion& other) const {
    return Major == other.Major && Minor == other.Minor && Build == other.Build &&
           Revision == other.Revision;
}

// ---------------------------------------------------------------- parameters

bool TScSecureConnectionParameters::Equals(const TScSecureConnectionParameters& other) const {
    using platform::SameText;
    // InternalGetConnection picks a pool by this test. The plain number comparisons come first, so
    // the texts are compared only when those already match.
    return MinPoolSize == other.MinPoolSize && MaxPoolSize == other.MaxPoolSize &&
           ConnectionLifeTime == other.ConnectionLifeTime && Port == other.Port &&
           IPVersion == other.IPVersion && IsSecure == other.IsSecure &&
           SameText(ConnectionGroupName, other.ConnectionGroupName) &&
           SameText(BindAddress, other.BindAddress) && SameText(Hostname, other.Hostname) &&
           SameText(ProviderName, other.ProviderName) &&
           SameText(FProxyOptions.GetHostname(), other.FProxyOptions.GetHostname()) &&
           FProxyOptions.GetPort() == other.FProxyOptions.GetPort() &&
           SameText(FProxyOptions.GetUsername(), other.FProxyOptions.GetUsername()) &&
           SameText(FProxyOptions.GetPassword(), other.FProxyOptions.GetPassword());
}

// ---------------------------------------------------------------- TScSecureConnection

TScSecureConnection::TScSecureConnection() : FBuffer(BufferStep) {}

// A destructor must not let an exception out, hence the catch around a Disconnect that may reach
// the pool and the channel.
TScSecureConnection::~TScSecureConnection() {
    try {
        Disconnect();
    } catch (...) {
    }
}

void TScSecureConnection::AddRef() {
    ++FRefCount;
}

// Null is ignored. fetch_sub returns the count before the decrement, so of several threads
// releasing at once just the one that saw 1 deletes the object.
void TScSecureConnection::Release(TScSecureConnection* connection) {
    if (!connection) return;
    int32_t count = connection->FRefCount.load();
    Assert(count > 0, u"TScSecureConnection.Free RefCount = " + IntToStr(count));
    if (connection->FRefCount.fetch_sub(1) == 1) delete connection;
}

// The copied pointer keeps the channel alive for the caller's whole call, even if another thread
// runs Disconnect meanwhile. FLock is held for the copy alone, so a blocking read does not hold up
// Disconnect or Abort.
std::shared_ptr<TCRVio> TScSecureConnection::CurrentVio() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FVio;
}

std::unique_ptr<TCRVio> TScSecureConnection::MakeVio(
    const TScSecureConnectionParameters& parameters) {
    const TSSLOptions& ssl = parameters.FSSLOptions;
    // The handler is used only together with IsSecure; without it the IOHandler is ignored and a
    // plain TCP channel is made.
    if (parameters.IsSecure && parameters.IOHandler)
        return std::make_unique<TCRVioHandler>(parameters.Hostname, parameters.Port,
                                               parameters.IOHandler, nullptr, &ssl, nullptr,
                                               parameters.IPVersion);
    if (parameters.IsSecure) {
        // Opened in clear, so that a proxy's CONNECT can pass first; SetIsSecure starts TLS.
        auto vio = std::make_unique<TCRVioTcpSSL>(parameters.Hostname, parameters.Port,
                                                  ssl.GetKey(), ssl.GetCert(), ssl.GetCA(),
                                                  String(), ssl.GetCipher(), parameters.IPVersion);
        vio->SetProxyOptions(parameters.FProxyOptions);
        vio->SetTrustServerCertificate(ssl.GetTrustServerCertificate());
        vio->SetIgnoreServerCertificateValidity(ssl.GetIgnoreServerCertificateValidity());
        vio->SetIgnoreServerCertificateConstraints(ssl.GetIgnoreServerCertificateConstraints());
        vio->SetIdentityDNSName(ssl.GetIdentityDNSName());
        return vio;
    }
    return std::make_unique<TCRVioTcp>(&parameters.FProxyOptions, parameters.ProviderName,
                                       parameters.Hostname, parameters.Port, parameters.IPVersion);
}

void TScSecureConnection::InstallVio(const TScSecureConnectionParameters& parameters,
                                     std::unique_ptr<TCRVio> vio) {
    // The lock must be recursive: Bind below calls CurrentVio, which takes it again on this
    // thread. Bind also needs FVio already set, so it comes last.
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FIsSecure = parameters.IsSecure;
    if (FIsSecure) vio = MakeVio(parameters);
    vio->SetTimeout(parameters.Timeout);
    FVio = std::move(vio);
    Bind(parameters.BindAddress);
}

void TScSecureConnection::CreateVio(const TScSecureConnectionParameters& parameters) {
    if (CurrentVio()) throw platform::Exception(SSecureConnectionAlreadyCreated);
    // Rearms Disconnect, which does its work once per channel; with the flag still set from an
    // earlier channel, the next Disconnect would return at once and leave the new one open.
    FIsDisconnected = false;
    InstallVio(parameters, MakeVio(parameters));
}

// Takes ownership of the channel; null, or a connection that already has a channel, is refused
// before any state changes.
void TScSecureConnection::InitVio(const TScSecureConnectionParameters& parameters,
                                  std::unique_ptr<TCRVio> vio) {
    if (!vio) throw platform::Exception(SInvalidInputArgs);
    if (CurrentVio()) throw platform::Exception(SSecureConnectionAlreadyCreated);
    FIsDisconnected = false;
    InstallVio(parameters, std::move(vio));
}

void TScSecureConnection::Bind(const String& address) {
    // An empty address leaves the choice of local address open. A channel that is not a TCRVioTcp
    // ignores the address without an error.
    if (address.empty()) return;
    // The address is kept for the connect; a client channel is never put into listening mode.
    if (auto* tcp = dynamic_cast<TCRVioTcp*>(CurrentVio().get())) tcp->SetBindAddress(address);
}

void TScSecureConnection::Connect() {
    std::shared_ptr<TCRVio> vio = CurrentVio();
    if (!vio) throw platform::Exception(SSocketNotConnected);
    // Taken before the connect, so the time spent connecting counts towards the lifetime that the
    // pool checks in LifetimeOver.
    FConnectionTime = platform::GetTickCount();
    vio->Connect();
    // Reached only when the channel's Connect did not throw; PutConnection relies on this flag to
    // decide whether the connection may be kept.
    FIsConnected = true;
}

void TScSecureConnection::Disconnect() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Only the first call passes. PutConnection may call Disconnect again on this same object, and
    // that nested call ends here.
    if (FIsDisconnected.exchange(true)) return;
    // Cleared before the pool is told, so that PutConnection drops this connection instead of
    // storing one whose channel is about to close.
    FIsConnected = false;
    // One broken connection casts doubt on the rest: Invalidate makes the pool probe the
    // connections handed out before this moment, and PutConnection frees the taken place. Once the
    // managers are gone, the pool is left alone.
    if (FPool && TScConnectionPoolManager::ManagersExist()) {
        FPool->Invalidate();
        FPool->PutConnection(this);
    }
    if (FVio) {
        try {
            FVio->Close();
        } catch (...) {
        }
    }
    // A reader on another thread keeps its own reference until its call returns.
    FVio.reset();
}

// Closes the channel but keeps the object and the flags, so IsValid still answers true and a later
// Disconnect does the full cleanup, including the return of the place in the pool.
void TScSecureConnection::Abort() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (FVio) FVio->Close();
}

// Tells that a channel exists, not that it is connected; CheckIsConnected asks the channel itself.
bool TScSecureConnection::IsValid() {
    return CurrentVio() != nullptr;
}

bool TScSecureConnection::CheckIsConnected() {
    std::shared_ptr<TCRVio> vio = CurrentVio();
    // The answer is stored as well, so a later PutConnection sees a loss found here without asking
    // the channel again.
    FIsConnected = vio && vio->GetConnected();
    return FIsConnected;
}

bool TScSecureConnection::GetIsSecure() {
    std::shared_ptr<TCRVio> vio = CurrentVio();
    // FIsSecure records what the parameters asked for. Whether TLS is running is answered by the
    // channel, which is opened in clear and may not have started it yet.
    if (!FIsSecure || !vio) return false;
    if (auto* handler = dynamic_cast<TCRVioHandler*>(vio.get())) return handler->GetIsSecure();
    if (auto* tls = dynamic_cast<TCRVioTcpSSL*>(vio.get())) return tls->GetisSecure();
    return false;
}

void TScSecureConnection::SetIsSecure(bool value) {
    std::shared_ptr<TCRVio> vio = CurrentVio();
    if (!FIsSecure || !vio) return;
    // A handler gets both values. The TLS socket can only be switched on here, so false has no
    // effect on it.
    if (auto* handler = dynamic_cast<TCRVioHandler*>(vio.get()))
        handler->SetIsSecure(value);
    else if (auto* tls = dynamic_cast<TCRVioTcpSSL*>(vio.get()); tls && value)
        tls->SetisSecure(true);
}

// Returns only if all bytes went out. An error code is reported first; if 60 of 100 bytes were
// written and no code is set, the channel's text or SConnectionNotWritten is thrown with code 0.
void TScSecureConnection::Write(const uint8_t* buffer, int offset, int count) {
    std::shared_ptr<TCRVio> vio = CurrentVio();
    if (!vio) throw SocketException(SSocketNotConnected);
    const int written = vio->Write(buffer, offset, count);
    if (vio->GetLastErrorCode() != 0)
        throw SocketException(vio->GetLastError(), vio->GetLastErrorCode());
    // A closed socket or a failed TLS record leaves a text but no code: bytes that did not
    // go out must not count as sent.
    if (written < count)
        throw SocketException(
            vio->GetLastError().empty() ? String(SConnectionNotWritten) : vio->GetLastError(), 0);
}

// Goes straight to the channel and does not look at FBuffer. Calling it while bytes are still
// buffered would return later bytes before earlier ones.
int TScSecureConnection::ReadNoWait(uint8_t* buffer, int offset, int count) {
    std::shared_ptr<TCRVio> vio = CurrentVio();
    return vio ? vio->ReadNoWait(buffer, offset, count) : 0;
}

// Asks the channel alone: bytes already in FBuffer do not count, and without a channel the answer
// is false.
bool TScSecureConnection::WaitForData(int millisecondsTimeout) {
    std::shared_ptr<TCRVio> vio = CurrentVio();
    return vio && vio->WaitForData(millisecondsTimeout);
}

// The resize may move the storage, so pointers into FBuffer do not survive it; FReadPos and
// FWritePos are indexes and stay valid.
void TScSecureConnection::GrowBuffer() {
    FBuffer.resize(FBuffer.size() + BufferStep);
}

// An empty buffer is reset at no cost. Otherwise the unread bytes move to the front only after at
// least BufferStep bytes were consumed, so that many small reads do not each pay for a move.
void TScSecureConnection::Compact() {
    if (FReadPos == FWritePos) {
        FReadPos = FWritePos = 0;
    } else if (FReadPos >= BufferStep) {
        std::memmove(FBuffer.data(), FBuffer.data() + FReadPos, size_t(FWritePos - FReadPos));
        FWritePos -= FReadPos;
        FReadPos = 0;
    }
}

// The caller must keep count within the free space behind FWritePos. A result of zero or less is
// passed on unchanged and leaves the positions alone.
int TScSecureConnection::FillTail(int count) {
    int n = ReadNoWait(FBuffer.data(), FWritePos, count);
    if (n > 0) FWritePos += n;
    return n;
}

String TScSecureConnection::ReadLine() {
    String line;
    // With -1 there is no length limit, so the call either succeeds or throws and its result need
    // not be tested. A missing channel gives an empty line, just as a blank line does.
    TryReadLine(line, -1);
    return line;
}

// Returns false only when the line exceeds maxLength; its bytes then stay in the buffer. Without a
// channel the result is true with an empty line, and a read that yields nothing throws.
bool TScSecureConnection::TryReadLine(String& line, int maxLength) {
    line.clear();
    if (!IsValid()) return true;
    int scan = FReadPos;
    for (;;) {
        for (int i = scan; i + 1 < FWritePos; ++i) {
            if (FBuffer[i] == '\r' && FBuffer[i + 1] == '\n') {
                // The length is counted without CR and LF, and the test runs before FReadPos
                // moves, so a refused line is not consumed.
                if (maxLength >= 0 && i - FReadPos > maxLength) return false;
                line = platform::AnsiToUnicode(
                    std::string_view(reinterpret_cast<const char*>(FBuffer.data()) + FReadPos,
                                     size_t(i - FReadPos)));
                FReadPos = i + 2;
                Compact();
                return true;
            }
        }
        // A CR at the end may still meet its LF.
        scan = std::max(FReadPos, FWritePos - 1);
        // One byte beyond the limit may be the CR of a line that just fits. With maxLength 10, 11
        // unread bytes can still be ten characters and a CR, but 12 without a CR LF pair mean at
        // least 11 characters.
        if (maxLength >= 0 && FWritePos - FReadPos > maxLength + 1) return false;
        // FillTail needs free space, as a read of zero bytes would be taken for the end of the
        // stream. Consumed bytes are reclaimed first: with size 8, FReadPos 3 and FWritePos 8,
        // five bytes move, FWritePos becomes 5 and scan goes from 7 to 4. The buffer grows only if
        // nothing was consumed.
        if (FWritePos == int(FBuffer.size())) {
            if (FReadPos > 0) {
                std::memmove(FBuffer.data(), FBuffer.data() + FReadPos,
                             size_t(FWritePos - FReadPos));
                FWritePos -= FReadPos;
                scan -= FReadPos;
                FReadPos = 0;
            } else {
                GrowBuffer();
            }
        }
        // RaiseLastError always throws, so the loop cannot spin on a closed channel.
        if (FillTail(int(FBuffer.size()) - FWritePos) <= 0) RaiseLastError();
    }
}

// Makes at most one read and returns all that is buffered, which may be less than needCount. A
// negative timeout skips the wait and goes directly to the read; a needCount of zero or less just
// reports the count.
int TScSecureConnection::CheckForDataOnSource(int needCount, int timeoutMSec) {
    if (needCount > 0 && BufferedCount() < needCount && IsValid()) {
        Compact();
        if (int(FBuffer.size()) - FWritePos < needCount) GrowBuffer();
        if (timeoutMSec < 0 || WaitForData(timeoutMSec)) FillTail(int(FBuffer.size()) - FWritePos);
    }
    return BufferedCount();
}

int TScSecureConnection::Read(uint8_t* buffer, int offset, int count) {
    if (count <= 0) return 0;
    int buffered = BufferedCount();
    if (buffered > 0) {
        // Bytes at hand are answered at once: a read never blocks while data waits.
        int n = std::min(count, buffered);
        // A null buffer means skip: the bytes are consumed without being copied.
        if (buffer) std::memcpy(buffer + offset, FBuffer.data() + FReadPos, size_t(n));
        FReadPos += n;
        Compact();
        return n;
    }
    // Large reads avoid the extra copy. This keeps the byte order only because FBuffer is known to
    // be empty here; a skip with a null buffer has no destination and goes through FBuffer.
    if (buffer && count > DirectReadThreshold)
        return std::max(0, ReadNoWait(buffer, offset, count));
    FReadPos = FWritePos = 0;
    int n = FillTail(int(FBuffer.size()));
    if (n <= 0) return 0;
    // Recurses one level only: bytes are buffered now, so the nested call takes the branch above.
    // It may return fewer than count bytes.
    return Read(buffer, offset, count);
}

// Drops unread bytes but keeps the allocated size for later reads.
void TScSecureConnection::ClearBuffer() {
    FReadPos = FWritePos = 0;
}

// Never returns. The channel's own error text is preferred; without one, or with no channel left,
// the peer is reported as having closed the connection.
void TScSecureConnection::RaiseLastError() {
    std::shared_ptr<TCRVio> vio = CurrentVio();
    if (vio && !vio->GetLastError().empty())
        throw SocketException(vio->GetLastError(), vio->GetLastErrorCode());
    throw platform::Exception(SConnectionClosedByPeer);
}

// True means the pool took the call, not that it kept the channel, which it may have closed.
// PutConnection clears FPool, so a second call returns false. The caller still has to release its
// own reference.
bool TScSecureConnection::TryReturnToPool() {
    TScConnectionPool* pool = FPool;
    if (!pool || !TScConnectionPoolManager::ManagersExist()) return false;
    pool->PutConnection(this);
    return true;
}

void TScSecureConnection::SetReadWriteTimeout(int seconds) {
    if (std::shared_ptr<TCRVio> vio = CurrentVio()) vio->SetTimeout(seconds);
}

void TScSecureConnection::SetSocketOption(int level, int name, int value) {
    if (auto* tcp = dynamic_cast<TCRVioTcp*>(CurrentVio().get()))
        tcp->SetSocketOption(level, name, value);
}

String TScSecureConnection::GetLocalIP() {
    // The local copy keeps the channel alive while the raw pointer is used. A dynamic_cast of null
    // gives null, so a missing channel and one that is not TCP both return the empty value; the
    // next three getters work the same way.
    std::shared_ptr<TCRVio> vio = CurrentVio();
    auto* tcp = dynamic_cast<TCRVioTcp*>(vio.get());
    return tcp ? tcp->GetLocalIP() : String();
}

int TScSecureConnection::GetLocalPort() {
    std::shared_ptr<TCRVio> vio = CurrentVio();
    auto* tcp = dynamic_cast<TCRVioTcp*>(vio.get());
    return tcp ? tcp->GetLocalPort() : 0;
}

String TScSecureConnection::GetRemoteIP() {
    std::shared_ptr<TCRVio> vio = CurrentVio();
    auto* tcp = dynamic_cast<TCRVioTcp*>(vio.get());
    return tcp ? tcp->GetRemoteIP() : String();
}

int TScSecureConnection::GetRemotePort() {
    std::shared_ptr<TCRVio> vio = CurrentVio();
    auto* tcp = dynamic_cast<TCRVioTcp*>(vio.get());
    return tcp ? tcp->GetRemotePort() : 0;
}

// Cuts the text piece by piece, so the order of the steps matters. The parts keep their
// delimiters: Scheme and Port carry their colon, Fragment its '#', Query its '?' and Parameters
// their ';'.
TScURLParts TScSecureConnection::ParseURL(const String& url) {
    TScURLParts parts;
    String text = url;

    // The fragment goes first, so that a slash, '?' or ';' inside it cannot be mistaken for a
    // delimiter.
    size_t hash = text.find(u'#');
    if (hash != String::npos) {
        parts.Fragment = text.substr(hash);
        text.erase(hash);
    }

    if (text.size() >= 3) {
        size_t run = 0;
        while (run < text.size() && IsSchemeChar(text[run])) ++run;
        // The colon must be followed by a slash. In "host:80/a" it is followed by 8, so "host" is
        // not taken for a scheme and "host:80" becomes the location.
        if (run > 0 && run + 1 < text.size() && text[run] == u':' && text[run + 1] == u'/') {
            parts.Scheme = text.substr(0, run + 1);
            text.erase(0, run + 1);
        }
    }

    String location;
    if (text.starts_with(u"//")) {
        size_t slash = text.find(u'/', 2);
        location = text.substr(2, slash == String::npos ? String::npos : slash - 2);
        text.erase(0, slash == String::npos ? text.size() : slash);
    } else if (!text.starts_with(u"/")) {
        size_t slash = text.find(u'/');
        location = text.substr(0, slash);
        text.erase(0, slash == String::npos ? text.size() : slash);
    }

    // Cut before the parameters, so a ';' inside the query stays there. "/a/b.html;x?q=1" gives
    // Query "?q=1", Parameters ";x", Resource "b.html" and Path "/a/".
    size_t question = text.find(u'?');
    if (question != String::npos) {
        parts.Query = text.substr(question);
        text.erase(question);
    }
    size_t semicolon = text.find(u';');
    if (semicolon != String::npos) {
        parts.Parameters = text.substr(semicolon);
        text.erase(semicolon);
    }
    // Without a dot there is no Resource: "/a/b" stays whole in Path.
    if (text.find(u'.') != String::npos) {
        size_t slash = text.rfind(u'/');
        size_t start = slash == String::npos ? 0 : slash + 1;
        parts.Resource = text.substr(start);
        text.erase(start);
    }
    parts.Path = text.empty() ? String(u"/") : text;

    // The last '@' ends the user part, so a name or password may contain one; the first colon then
    // splits them, so a password may contain colons too.
    size_t at = location.rfind(u'@');
    if (at != String::npos) {
        String userInfo = location.substr(0, at);
        location.erase(0, at + 1);
        size_t colon = userInfo.find(u':');
        parts.User = userInfo.substr(0, colon);
        if (colon != String::npos) parts.Password = userInfo.substr(colon + 1);
    }
    // A bracketed IPv6 host keeps its colons.
    size_t hostEnd = location.starts_with(u"[") ? location.find(u']') : 0;
    // For "[a::b]:80" the search starts at the closing bracket, index 5, and finds the port's
    // colon at 6. With no closing bracket it starts at the end and finds no port.
    size_t colon = location.find(u':', hostEnd == String::npos ? location.size() : hostEnd);
    if (colon != String::npos) {
        parts.Port = location.substr(colon);
        location.erase(colon);
    }
    parts.NetworkLocation = location;
    return parts;
}

// ---------------------------------------------------------------- TScConnectionPool

TScConnectionPool::TScConnectionPool(TScConnectionPoolManager* manager,
                                     const TScSecureConnectionParameters& parameters)
    : FManager(manager) {
    FConnectionParameters.Assign(parameters);
    // At least one slot even for a MaxPoolSize of zero, because the ring positions are computed
    // modulo the size.
    int slots = std::max(1, parameters.MaxPoolSize);
    FPooledConnections.assign(size_t(slots), nullptr);
    FVersions.assign(size_t(slots), 0);
}

TScConnectionPool::~TScConnectionPool() {
    // Collected under the lock but closed after it is released, as closing a channel can take
    // time.
    std::vector<TScSecureConnection*> pooled;
    {
        std::lock_guard<std::mutex> lock(FLockPooled);
        while (FPooledConnectionsCount > 0) {
            int32_t version;
            pooled.push_back(TakeHeadLocked(version));
        }
    }
    for (TScSecureConnection* connection : pooled) CloseConnection(connection);
}

// The caller must hold FLockPooled. Takes the connection that was put in first and passes the
// ring's reference to the caller. When the ring is empty, version is left unset, so test the
// result before using it.
TScSecureConnection* TScConnectionPool::TakeHeadLocked(int32_t& version) {
    if (FPooledConnectionsCount == 0) return nullptr;
    TScSecureConnection* connection = FPooledConnections[size_t(FHead)];
    version = FVersions[size_t(FHead)];
    FPooledConnections[size_t(FHead)] = nullptr;
    FHead = (FHead + 1) % int(FPooledConnections.size());
    --FPooledConnectionsCount;
    return connection;
}

TScSecureConnection* TScConnectionPool::TakeHead(int32_t& version) {
    std::lock_guard<std::mutex> lock(FLockPooled);
    return TakeHeadLocked(version);
}

// Takes over one reference: it goes to the ring, or to CloseConnection if the ring is full.
void TScConnectionPool::PushTail(TScSecureConnection* connection, int32_t version) {
    {
        std::lock_guard<std::mutex> lock(FLockPooled);
        // Full only when the validator held one back while others were taken and returned.
        if (FPooledConnectionsCount < int(FPooledConnections.size())) {
            FPooledConnections[size_t(FTail)] = connection;
            FVersions[size_t(FTail)] = version;
            FTail = (FTail + 1) % int(FPooledConnections.size());
            ++FPooledConnectionsCount;
            return;
        }
    }
    CloseConnection(connection);
}

// Uses up one reference of the caller. The channel is closed in any case, but the object lives on
// while others hold it.
void TScConnectionPool::CloseConnection(TScSecureConnection* connection) {
    try {
        connection->Disconnect();
    } catch (...) {
    }
    TScSecureConnection::Release(connection);
}

bool TScConnectionPool::LifetimeOver(TScSecureConnection* connection) const {
    // Zero or less means no limit. With a lifetime of 60000 a connection is kept at an age of
    // 60000 ticks and is over at 60001.
    int lifetime = FConnectionParameters.ConnectionLifeTime;
    return lifetime > 0 && platform::TickDifference(connection->FConnectionTime,
                                                    platform::GetTickCount()) > uint32_t(lifetime);
}

// A connection handed out at version 3 is stale once Invalidate has raised the pool to 4. Stale
// means doubtful, not dead, so the callers follow up with CheckIsConnected.
bool TScConnectionPool::IsStale(TScSecureConnection* connection) const {
    return connection->FPoolVersion < FInvalidateVersion.load();
}

void TScConnectionPool::ReleaseTaken() {
    // The count and the event change under the same lock as in GetConnection, so the event cannot
    // stay reset while a place is free.
    std::lock_guard<std::mutex> lock(FLockTaken);
    --FTakenConnectionsCount;
    hBusy.SetEvent();
}

TScSecureConnection* TScConnectionPool::GetConnection() {
    if (hBusy.WaitFor(TScConnectionPoolManager::GetPoolWaitMs()) != platform::wrSignaled)
        throw platform::Exception(SMaxConnectionsReached);
    {
        std::lock_guard<std::mutex> lock(FLockTaken);
        // The wait and the count are separate steps: another thread may take the last place in
        // between, so the limit is tested again under the lock.
        if (FTakenConnectionsCount >= FConnectionParameters.MaxPoolSize)
            throw platform::Exception(SMaxConnectionsReached);
        // Taking the last place makes later callers wait. With MaxPoolSize 2 the first take leaves
        // the event set and the second resets it.
        if (++FTakenConnectionsCount >= FConnectionParameters.MaxPoolSize) hBusy.ResetEvent();
    }
    // Gives the place back if anything below throws, until it is released just before the
    // successful return.
    platform::ScopeExit undoTaken([this] { ReleaseTaken(); });

    int32_t version;
    TScSecureConnection* connection = TakeHead(version);
    // Only a stale connection is probed, which keeps the normal path cheap. A stale one that is
    // still alive is handed out and gets the current version below.
    if (connection && IsStale(connection) && !connection->CheckIsConnected()) {
        CloseConnection(connection);
        connection = nullptr;
    }
    if (!connection) {
        // A new connection has a channel but is not connected yet; the caller must call Connect.
        // One from the ring was marked connected when it was put back.
        connection = new TScSecureConnection();
        try {
            connection->CreateVio(FConnectionParameters);
        } catch (...) {
            TScSecureConnection::Release(connection);
            throw;
        }
    }
    connection->FPool = this;
    connection->FPoolVersion = FInvalidateVersion.load();
    undoTaken.Release();
    return connection;
}

void TScConnectionPool::PutConnection(TScSecureConnection* connection) {
    Assert(connection->FPool == this);
    // Must be cleared first: the Disconnect below would otherwise see the pool and put the
    // connection back a second time.
    connection->FPool = nullptr;
    bool drop = LifetimeOver(connection) || !connection->FIsConnected ||
                (IsStale(connection) && !connection->CheckIsConnected());
    if (drop) {
        // The taker keeps its reference; only the channel goes.
        try {
            connection->Disconnect();
        } catch (...) {
        }
        ReleaseTaken();
        return;
    }
    int32_t version;
    {
        std::lock_guard<std::mutex> lock(FLockVersion);
        // The stamp grows with each return, so Validate can tell from it how long a connection has
        // been idle.
        version = ++FVersion;
    }
    connection->AddRef();  // the ring's own reference
    PushTail(connection, version);
    // Comes after the push, so that a waiter woken by it can find this connection in the ring
    // instead of building a new one.
    ReleaseTaken();
}

// Closes nothing itself; older connections are probed when they are next taken, returned or
// validated.
void TScConnectionPool::Invalidate() {
    ++FInvalidateVersion;
}

// FStatistics holds the return counter of past rounds, newest first. With previous 20 and oldest
// 5, a connection stamped 5 has been idle through all of them and is closed, one stamped 12 is
// probed, and one stamped 21 came back since the last round and is kept unprobed unless stale. An
// expired lifetime closes any of them.
void TScConnectionPool::Validate() {
    int32_t previous = FStatistics[0];
    int32_t oldest = FStatistics[StatisticsCount - 1];
    for (int i = StatisticsCount - 1; i > 0; --i) FStatistics[i] = FStatistics[i - 1];
    {
        std::lock_guard<std::mutex> lock(FLockVersion);
        FStatistics[0] = FVersion;
    }

    // Shrinks gradually, by about an eighth of the surplus noted last round. A surplus of 10
    // closes (10 + 6) / 8 = 2, while a surplus of 1 closes none. With 12 pooled and MinPoolSize 2,
    // the surplus noted for the next round is 12 - 2 - 2 = 8.
    int toClose = (FDoomedConnectionsCount + 6) / 8;
    int pooled = GetPooledCount();
    FDoomedConnectionsCount = pooled - FConnectionParameters.MinPoolSize - toClose;

    int closed = 0;
    // The count taken beforehand bounds the loop, since kept connections go back to the tail and
    // would come round again. Each is out of the ring while probed, so no lock is held during the
    // probe.
    for (int i = 0; i < pooled; ++i) {
        int32_t version;
        TScSecureConnection* connection = TakeHead(version);
        if (!connection) break;
        bool keep =
            version > oldest && !LifetimeOver(connection) &&
            ((version > previous && !IsStale(connection)) || connection->CheckIsConnected());
        if (keep) {
            PushTail(connection, version);
        } else {
            CloseConnection(connection);
            ++closed;
        }
    }
    // Connections closed above count towards the goal; only the shortfall is taken from the head,
    // where the longest idle ones are.
    while (closed < toClose) {
        int32_t version;
        TScSecureConnection* connection = TakeHead(version);
        if (!connection) break;
        CloseConnection(connection);
        ++closed;
    }
}

int TScConnectionPool::GetPooledCount() {
    std::lock_guard<std::mutex> lock(FLockPooled);
    return FPooledConnectionsCount;
}

int TScConnectionPool::GetTakenCount() {
    std::lock_guard<std::mutex> lock(FLockTaken);
    return FTakenConnectionsCount;
}

bool TScConnectionPool::IsEmpty() {
    // The counts are read one after another, not as one snapshot; InternalClear and ValidatePools
    // hold FLockGet so that no new get enters meanwhile.
    return GetPooledCount() == 0 && GetTakenCount() == 0 && FPendingGets.load() == 0;
}

// Touches idle connections only; those taken stay with their users and can still be returned here.
void TScConnectionPool::ClosePooled() {
    for (;;) {
        int32_t version;
        TScSecureConnection* connection = TakeHead(version);
        if (!connection) return;
        CloseConnection(connection);
    }
}

// ---------------------------------------------------------------- manager and validator

namespace {

constexpr uint32_t DefaultPoolWaitMs = 30000;

std::atomic<uint32_t> gPoolWaitMs{DefaultPoolWaitMs};
// Atomic, so it can be changed at any time; the validator reads it before each wait, and a wait
// already running keeps the old interval.
std::atomic<uint32_t> gValidateIntervalMs{DefaultPoolWaitMs};
// Trivially destructible, so that it still answers while the process-wide objects go.
std::atomic<bool> gManagersGone{false};

// The process-wide managers; its destructor is the process-exit hook that stops the
// validators and frees the pools, after which connections are closed instead of pooled.
struct TManagerList {
    std::mutex lock;
    std::vector<std::unique_ptr<TScConnectionPoolManager>> managers;
    // Index of the manager in use, or -1 before the first GetConnection; guarded by lock, like the
    // vector.
    int current = -1;

    ~TManagerList() {
        // Set before the pools go, so that a connection closed from now on no longer reaches for a
        // pool that is being freed.
        gManagersGone = true;
        std::lock_guard<std::mutex> guard(lock);
        managers.clear();
        current = -1;
    }
};

TManagerList& Managers() {
    // Built on first use, which C++ makes safe against several threads arriving at once.
    static TManagerList list;
    return list;
}

}  // namespace

// Runs ValidatePools for one manager at a regular interval. FTerminated is guarded by FLock, and
// destroying the object ends the thread.
class TScValidateThread {
public:
    explicit TScValidateThread(TScConnectionPoolManager* manager)
        : FManager(manager), FThread([this] { Execute(); }) {}

    ~TScValidateThread() {
        {
            // Set under the lock, so the change cannot slip in between the worker's test of the
            // flag and its going to sleep, where the notification would be lost.
            std::lock_guard<std::mutex> lock(FLock);
            FTerminated = true;
        }
        FEvent.notify_all();
        // Waits for a round in progress to finish, so the manager's pools are not in use once this
        // returns.
        FThread.join();
    }

private:
    void Execute() {
        std::unique_lock<std::mutex> lock(FLock);
        while (!FTerminated) {
            // The predicate sends the thread back to sleep on a spurious wakeup; it leaves the
            // wait on timeout or termination.
            FEvent.wait_for(
                lock, std::chrono::milliseconds(TScConnectionPoolManager::GetValidateIntervalMs()),
                [this] { return FTerminated; });
            if (FTerminated) break;
            lock.unlock();
            try {
                FManager->ValidatePools();
            } catch (...) {
                // A failed round leaves the pools for the next one.
            }
            lock.lock();
        }
    }

    TScConnectionPoolManager* FManager;  // not owned; it owns this thread
    std::mutex FLock;
    std::condition_variable FEvent;
    bool FTerminated = false;
    std::thread FThread;  // last: started once the members above exist
};

TScConnectionPoolManager::TScConnectionPoolManager()
    : FValidateThread(std::make_unique<TScValidateThread>(this)) {}

TScConnectionPoolManager::~TScConnectionPoolManager() {
    // Must come before the lock: the thread takes FLockList in ValidatePools, so joining it with
    // the lock held could wait forever.
    FValidateThread.reset();
    std::lock_guard<std::recursive_mutex> list(FLockList);
    // With the idle connections gone, what keeps a pool from being empty is a taken connection or
    // a pending get.
    for (auto& pool : FPools) pool->ClosePooled();
    // A pool with connections still taken stays until they come back; they find no manager.
    for (auto& pool : FPools)
        if (!pool->IsEmpty()) (void)pool.release();
    FPools.clear();
}

uint32_t TScConnectionPoolManager::GetPoolWaitMs() {
    return gPoolWaitMs.load();
}

void TScConnectionPoolManager::SetPoolWaitMs(uint32_t value) {
    gPoolWaitMs = value;
}

uint32_t TScConnectionPoolManager::GetValidateIntervalMs() {
    return gValidateIntervalMs.load();
}

void TScConnectionPoolManager::SetValidateIntervalMs(uint32_t value) {
    gValidateIntervalMs = value;
}

bool TScConnectionPoolManager::ManagersExist() {
    return !gManagersGone.load();
}

TScSecureConnection* TScConnectionPoolManager::GetConnection(
    const TScSecureConnectionParameters& parameters) {
    TScConnectionPoolManager* manager;
    {
        TManagerList& list = Managers();
        std::lock_guard<std::mutex> lock(list.lock);
        if (list.current < 0) {
            list.managers.push_back(std::make_unique<TScConnectionPoolManager>());
            list.current = int(list.managers.size()) - 1;
        }
        manager = list.managers[size_t(list.current)].get();
    }
    // Called outside the list's lock, because it may wait for a free place and would hold up each
    // other caller meanwhile. The pointer stays valid, as managers are removed only when the whole
    // list is destroyed.
    return manager->InternalGetConnection(parameters);
}

void TScConnectionPoolManager::Clear() {
    TManagerList& list = Managers();
    std::lock_guard<std::mutex> lock(list.lock);
    if (list.current >= 0) list.managers[size_t(list.current)]->InternalClear();
}

// Null until the first GetConnection has created a manager; the list keeps ownership.
TScConnectionPoolManager* TScConnectionPoolManager::Current() {
    TManagerList& list = Managers();
    std::lock_guard<std::mutex> lock(list.lock);
    return list.current >= 0 ? list.managers[size_t(list.current)].get() : nullptr;
}

TScSecureConnection* TScConnectionPoolManager::InternalGetConnection(
    const TScSecureConnectionParameters& parameters) {
    TScConnectionPool* pool = nullptr;
    {
        std::lock_guard<std::recursive_mutex> list(FLockList);
        // FLockList is taken before FLockGet here, in InternalClear and in ValidatePools; another
        // order could deadlock.
        std::lock_guard<std::mutex> get(FLockGet);
        for (auto& candidate : FPools)
            if (candidate->GetConnectionParameters().Equals(parameters)) {
                pool = candidate.get();
                break;
            }
        if (!pool) {
            FPools.push_back(std::make_unique<TScConnectionPool>(this, parameters));
            pool = FPools.back().get();
        }
        // The validator frees no pool while a get is on its way into it.
        ++pool->FPendingGets;
    }
    // Runs on a throw as well. After a successful get the taken count has risen, and that keeps
    // the pool from being empty in its place.
    platform::ScopeExit done([pool] { --pool->FPendingGets; });
    return pool->GetConnection();
}

void TScConnectionPoolManager::InternalClear() {
    std::lock_guard<std::recursive_mutex> list(FLockList);
    std::lock_guard<std::mutex> get(FLockGet);
    for (auto& pool : FPools) pool->ClosePooled();
    // Pools with taken connections stay in the list, so those connections still have a pool to
    // return to.
    std::erase_if(FPools,
                  [](const std::unique_ptr<TScConnectionPool>& pool) { return pool->IsEmpty(); });
}

void TScConnectionPoolManager::ValidatePools() {
    std::lock_guard<std::recursive_mutex> list(FLockList);
    // Runs backwards, so erasing a pool does not shift the ones still to be visited.
    for (size_t i = FPools.size(); i-- > 0;) {
        FPools[i]->Validate();
        // Taken only for the test and the erase, so that no get can pick this pool between the
        // two.
        std::lock_guard<std::mutex> get(FLockGet);
        if (FPools[i]->IsEmpty()) FPools.erase(FPools.begin() + std::ptrdiff_t(i));
    }
}

int TScConnectionPoolManager::PoolCount() {
    std::lock_guard<std::recursive_mutex> list(FLockList);
    return int(FPools.size());
}

}  // namespace dal
