/*
 * Opens TCP connections as a client, directly or through an HTTP proxy, and accepts them as a
 * server. Connect and Bind both run TryConnect, which picks the target by FConnectMode and sets
 * the deadline; InternalConnect then resolves the host, creates the socket and connects or binds
 * it. The single FConnectDeadline spans name lookup, connect and the wait for the proxy's reply. A
 * server calls Bind, Listen and Accept in that order, and CreateNew wraps the accepted descriptor
 * in a channel of its own. FAborted and FSd tell a running connect that another thread has closed
 * the channel.
 */
#include "net/CRVioTcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "net/CRBase64.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::Format;

namespace {

constexpr int ProxyResponseBufferSize = 1000;
// A Close from another thread is noticed at least this often while a connect waits.
constexpr int ConnectPollSliceMs = 200;

std::string ToHostBytes(const String& host) {
    return platform::UnicodeToAnsi(host);
}

// getaddrinfo cannot be given a time limit, so a lookup that may be slow runs on a worker
// that owns its state: when the caller gives up, the worker finishes and frees it alone.
struct ResolveState {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    int err = 0;
    addrinfo* result = nullptr;
    // Runs when the last of caller and worker drops its shared_ptr, so the list is freed once and
    // after its last use.
    ~ResolveState() {
        if (result) freeaddrinfo(result);
    }
};

enum class ResolveOutcome { Found, Failed, TimedOut };

// Tries three ways in turn: a literal without any lookup, a blocking lookup when timeoutMs is
// negative, and otherwise a worker thread awaited for at most timeoutMs. Only take writes address
// and errorCode, so after TimedOut both keep what the caller put there.
ResolveOutcome ResolveHost(const String& host, TIPVersion ipVersion, int timeoutMs,
                           TSockAddrBlock& address, int& errorCode) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // An IPv6 setting forces AF_INET6 just for a literal; a host name is looked up in either
    // family, so its first record may be IPv4.
    if (ipVersion == ivIPv4)
        hints.ai_family = AF_INET;
    else if (ipVersion == ivIPv6 && TCRVioTcp::IsIPv6Literal(host))
        hints.ai_family = AF_INET6;
    else
        hints.ai_family = AF_UNSPEC;
    std::string name = ToHostBytes(host);

    auto take = [&](int rc, int err, addrinfo* result) {
        if (rc != 0 || !result) {
            errorCode = rc == EAI_SYSTEM ? err : rc;
            return ResolveOutcome::Failed;
        }
        // Only the first record is used.
        std::memcpy(&address.addr, result->ai_addr, result->ai_addrlen);
        address.len = result->ai_addrlen;
        return ResolveOutcome::Found;
    };

    // Address literals never wait for a name service.
    addrinfo numericHints = hints;
    numericHints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &numericHints, &result);
    if (rc == 0) {
        ResolveOutcome outcome = take(rc, 0, result);
        freeaddrinfo(result);
        return outcome;
    }
    if (timeoutMs < 0) {
        rc = getaddrinfo(name.c_str(), nullptr, &hints, &result);
        int err = errno;
        ResolveOutcome outcome = take(rc, err, result);
        if (result) freeaddrinfo(result);
        return outcome;
    }
    auto state = std::make_shared<ResolveState>();
    // name and hints are copied and state is shared, because this function may return while the
    // thread still runs; a reference to a local would then dangle.
    std::thread([state, name, hints] {
        addrinfo* found = nullptr;
        int code = getaddrinfo(name.c_str(), nullptr, &hints, &found);
        // errno is per thread, so it has to be saved here for the caller.
        int err = errno;
        std::lock_guard<std::mutex> guard(state->lock);
        state->rc = code;
        state->err = err;
        state->result = found;
        state->finished = true;
        state->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard(state->lock);
    if (!state->done.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return state->finished; }))
        return ResolveOutcome::TimedOut;
    return take(state->rc, state->err, state->result);
}

bool SetBlocking(int sd, bool blocking) {
    int flags = fcntl(sd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(sd, F_SETFL, flags) == 0;
}

}  // namespace

TCRVioTcp::TCRVioTcp() = default;

TCRVioTcp::TCRVioTcp(const String& hostname, int port, TIPVersion ipVersion)
    : TCRVioSocket(hostname, port, ipVersion) {}

TCRVioTcp::TCRVioTcp(const TProxyOptions* proxyOptions, const String& providerName,
                     const String& hostname, int port, TIPVersion ipVersion)
    : TCRVioSocket(hostname, port, ipVersion), FProviderName(providerName) {
    if (proxyOptions) FProxyOptions.Assign(*proxyOptions);
}

// Closes while the object is still a TCRVioTcp: in the base destructor virtual calls no longer
// reach this class. An exception leaving a destructor would end the program, so it is dropped.
TCRVioTcp::~TCRVioTcp() {
    try {
        Close();
    } catch (...) {
    }
}

// Judges the characters only: letters, digits, "%", "/" and ":", with at least one colon. "::1"
// passes, "localhost" fails for want of a colon and "a.b:1" for its dot.
bool TCRVioTcp::IsIPv6Literal(const String& host) {
    bool colon = false;
    for (char16_t c : host) {
        bool letterOrDigit =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (c == u':') colon = true;
        if (!letterOrDigit && c != u'%' && c != u'/' && c != u':') return false;
    }
    return colon;
}

// The result suits poll: -1 is no limit, 0 is expired, and larger values are capped at INT_MAX.
// Fractions are cut off, so 0.9 ms left already counts as expired.
int TCRVioTcp::RemainingMilliseconds() const {
    if (!FConnectDeadline) return -1;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*FConnectDeadline - Clock::now())
            .count();
    return left <= 0 ? 0 : int(std::min<long long>(left, INT_MAX));
}

String TCRVioTcp::TimedOutText(const String& host) const {
    return Format(u"Cannot connect to server on host '%s': Connection timed out", {host});
}

void TCRVioTcp::SetKeepAlive(int sd) {
    // Failures are ignored: keep-alive only helps to notice dead peers sooner.
    int on = 1, idle = KeepAliveIdleSeconds, interval = KeepAliveIntervalSeconds;
    setsockopt(sd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    setsockopt(sd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    setsockopt(sd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
}

int TCRVioTcp::SetNoDelay(int sd) {
    int on = 1;
    return setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// With a deadline the connect is non-blocking and its outcome is polled for; without one it
// blocks. On success the socket is blocking again, as the kernel's send and receive timeouts need
// it. On failure the error fields are set and the caller closes the socket.
bool TCRVioTcp::ConnectSocket(int sd, const TSockAddrBlock& address, const String& host) {
    auto fail = [&](int code) {
        FLastErrorCode = code;
        FLastError = Format(
            u"Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error "
            u"Code: %d($%X)",
            {host, platform::SysErrorMessage(code), code, code});
        return false;
    };
    if (!FConnectDeadline) {
        int rc = connect(sd, reinterpret_cast<const sockaddr*>(&address.addr), address.len);
        if (rc == 0) return true;
        if (errno != EINTR) return fail(errno);
        // An interrupted connect goes on in the background: wait for its outcome below.
    } else {
        if (!SetBlocking(sd, false)) return fail(errno);
        int rc = connect(sd, reinterpret_cast<const sockaddr*>(&address.addr), address.len);
        if (rc == 0) return SetBlocking(sd, true) ? true : fail(errno);
        if (errno != EINPROGRESS && errno != EINTR) return fail(errno);
    }
    for (;;) {
        int left = RemainingMilliseconds();
        if (left == 0) {
            FLastErrorCode = 0;
            FLastError = TimedOutText(host);
            return false;
        }
        // CloseSocket in another thread has put -1 into FSd, so sd no longer belongs to this
        // channel.
        if (FSd != sd) {
            FLastErrorCode = 0;
            FLastError = u"Socket was aborted";
            return false;
        }
        // With 450 ms left the slices are 200, 200 and about 50 ms.
        int slice = left < 0 ? ConnectPollSliceMs : std::min(left, ConnectPollSliceMs);
        pollfd pfd{sd, POLLOUT, 0};
        int rc = poll(&pfd, 1, slice);
        if (rc < 0 && errno != EINTR) return fail(errno);
        if (rc > 0) break;
    }
    // Readiness means only that the connect has ended; SO_ERROR says how, with 0 for success.
    int soError = 0;
    socklen_t len = sizeof(soError);
    if (getsockopt(sd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return fail(errno);
    if (soError != 0) return fail(soError);
    return SetBlocking(sd, true) ? true : fail(errno);
}

bool TCRVioTcp::InternalConnect(const String& host, int port) {
    TSockAddrBlock address;
    int code = 0;
    switch (ResolveHost(host, FIPVersion, RemainingMilliseconds(), address, code)) {
        case ResolveOutcome::Found:
            break;
        case ResolveOutcome::TimedOut:
            FLastErrorCode = 0;
            FLastError = TimedOutText(host);
            return false;
        case ResolveOutcome::Failed:
            FLastErrorCode = code;
            FLastError =
                Format(u"Unknown host '%s'.\r\nSocket Error Code: %d($%X)", {host, code, code});
            return false;
    }

    int sd = FSd;
    if (sd == -1) {
        std::lock_guard<std::mutex> lock(hLockSd);
        // A close that came during the lookup found no descriptor to close; FAborted is its only
        // trace, and without this test the connect would go on regardless.
        if (FAborted) {
            FLastError = u"Socket was aborted";
            return false;
        }
        // The family comes from the resolved address, not from FIPVersion, since a lookup may
        // return either.
        sd = socket(address.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (sd < 0) {
            FLastErrorCode = errno;
            FLastError = SocketErrorText(u"Cannot create TCP/IP socket", FLastErrorCode);
            return false;
        }
        // Stored under the lock, so from here on CloseSocket can find the socket even while the
        // connect is waiting.
        FSd = sd;
        SetKeepAlive(sd);
    }

    // getaddrinfo got no service name, so the address still lacks its port; htons puts it into
    // network byte order.
    if (address.addr.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address.addr)->sin6_port = htons(uint16_t(port));
    else
        reinterpret_cast<sockaddr_in*>(&address.addr)->sin_port = htons(uint16_t(port));

    if (FConnectMode == cmBind) {
        int on = 1;
        setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (bind(sd, reinterpret_cast<const sockaddr*>(&address.addr), address.len) != 0) {
            FLastErrorCode = errno;
            FLastError = Format(
                u"Cannot bind to address '%s':\r\n%s.\r\nSocket Error Code: %d($%X)",
                {host, platform::SysErrorMessage(FLastErrorCode), FLastErrorCode, FLastErrorCode});
            CloseSocket();
            return false;
        }
    } else if (!ConnectSocket(sd, address, host)) {
        CloseSocket();
        return false;
    }
    platform::Assert(!FRemoteSockAddr);
    FRemoteSockAddr = std::make_unique<TSockAddrBlock>(address);
    return true;
}

void TCRVioTcp::ApplySocketSettings() {
    // Storing -1 first makes each setter see a change and apply its value to the new socket.
    if (FSendTimeout != 0) {
        int v = FSendTimeout;
        FSendTimeout = -1;
        SetSendTimeout(v);
    }
    // Applied without a test, because a new socket does not know even the default of 30 s; its own
    // default is no limit.
    int receive = FReceiveTimeout;
    FReceiveTimeout = -1;
    SetReceiveTimeout(receive);
    // 8192 counts as no request and leaves the kernel's own buffer size in place; another value,
    // such as 65536, is applied.
    if (FSendBuffer != 8192) {
        int v = FSendBuffer;
        FSendBuffer = -1;
        SetSendBuffer(v);
    }
    if (FReceiveBuffer != 8192) {
        int v = FReceiveBuffer;
        FReceiveBuffer = -1;
        SetReceiveBuffer(v);
    }
}

// Expects FConnectMode to be set by the caller. Traces of an earlier attempt go first, above all
// FAborted, which the last CloseSocket left true and which would keep InternalConnect from
// creating a socket. Whether it returns false or throws out of the connect, the socket is closed.
bool TCRVioTcp::TryConnect() {
    TCRVio::TryConnect();
    FAborted = false;
    FLocalSockAddr.reset();
    FRemoteSockAddr.reset();
    FLastError.clear();
    FLastErrorCode = 0;

    String host = FHostName.empty() ? String(u"localhost") : FHostName;
    int port = FPort;
    // With a proxy the socket goes to the proxy; FHostName and FPort stay the real destination,
    // named later in the CONNECT request.
    if (FConnectMode == cmConnect && !FProxyOptions.GetHostname().empty()) {
        host = FProxyOptions.GetHostname();
        port = FProxyOptions.GetPort();
    } else if (FConnectMode == cmBind) {
        host = FBindAddress;
    }
    FTarget = host;

    FConnectDeadline.reset();
    if (FConnectionTimeout > 0) {
        // Computed in 64 bits and capped: 3000000 s would be 3000000000 ms, beyond INT_MAX, and
        // becomes 2147483647.
        long long ms = std::min<long long>(1000LL * FConnectionTimeout, INT_MAX);
        FConnectDeadline = Clock::now() + std::chrono::milliseconds(ms);
    }

    bool result = false;
    try {
        result = InternalConnect(host, port);
        if (result) {
            if (FConnectMode == cmConnect) SetNoDelay(FSd);
            ApplySocketSettings();
        }
    } catch (...) {
        CloseSocket();
        throw;
    }
    if (!result) CloseSocket();
    return result;
}

void TCRVioTcp::Connect() {
    FConnectMode = cmConnect;
    if (!TryConnect()) {
        if (!FLastError.empty()) throw SocketException(FLastError, FLastErrorCode);
        throw SocketException(SUnknownSocketError);
    }
    if (FProxyOptions.GetHostname().empty()) return;
    try {
        ConnectThroughProxy();
    } catch (...) {
        // A channel whose tunnel failed must not pass for a connected one.
        CloseSocket();
        throw;
    }
}

// Asks the proxy for a tunnel to FHostName and FPort with one CONNECT request. After a 200 reply
// the bytes that follow on the socket are the server's own, as on a direct connection.
void TCRVioTcp::ConnectThroughProxy() {
    String agent;
    if (!platform::Trim(FProviderName).empty()) agent = u"\r\nUser-Agent: " + FProviderName;
    String request;
    if (!FProxyOptions.GetUsername().empty()) {
        std::string pair =
            platform::Utf16ToUtf8(FProxyOptions.GetUsername() + u":" + FProxyOptions.GetPassword());
        // Basic credentials are the name, a colon and the password in Base64. The pair is turned
        // into UTF-8 first; the Base64 text is plain ASCII, so UnicodeToAnsi below cannot alter
        // it.
        TBytes encoded = TBase64::Encode(TBytes(pair.begin(), pair.end()));
        std::string credentials(encoded.begin(), encoded.end());
        request = Format(u"CONNECT %s:%d HTTP/1.1%s\r\nProxy-Authorization: Basic %s\r\n\r\n",
                         {FHostName, FPort, agent, platform::Utf8ToUtf16(credentials)});
    } else {
        request = Format(u"CONNECT %s:%d HTTP/1.0%s\r\n\r\n", {FHostName, FPort, agent});
    }
    std::string bytes = platform::UnicodeToAnsi(request);
    // The whole request must leave: a partial send would garble the tunnel's first line.
    int sent = Write(reinterpret_cast<const uint8_t*>(bytes.data()), 0, int(bytes.size()));
    if (sent != int(bytes.size())) throw SocketException(FLastError, FLastErrorCode);
    CheckProxyResponse(ReadProxyResponse());
}

// Keeps the connection deadline in force, which the blocking reads alone would not. It returns
// once the socket has something to report, which includes a close by the peer, and throws on
// time-out or failure.
void TCRVioTcp::WaitProxyData() {
    int left = RemainingMilliseconds();
    if (left < 0) return;  // no connection timeout: the receive timeout bounds each read
    int sd = FSd;
    pollfd pfd{sd, POLLIN, 0};
    for (;;) {
        int rc = poll(&pfd, 1, left);
        if (rc > 0) return;
        if (rc < 0 && errno == EINTR) {
            left = RemainingMilliseconds();
            continue;
        }
        if (rc < 0) {
            FLastErrorCode = errno;
            FLastError = SocketErrorText(u"Error on data waiting from the connection", errno);
        } else {
            FLastErrorCode = 0;
            FLastError = TimedOutText(FTarget);
        }
        throw SocketException(FLastError, FLastErrorCode);
    }
}

// Reads up to the CR LF CR LF that ends the head and returns the head without those four bytes.
// For "HTTP/1.1 200 OK" and a blank line, the first read of 16 bytes ends with the first CR; state
// is 1, want becomes 3, and the second read takes exactly LF CR LF.
String TCRVioTcp::ReadProxyResponse() {
    uint8_t buffer[ProxyResponseBufferSize];
    int held = 0;
    int state = 0;  // how much of CR LF CR LF has been seen
    // The shortest head that CheckProxyResponse accepts has 12 characters plus the four closing
    // bytes, so a first read of 16 cannot run past it.
    int want = 16;
    for (;;) {
        WaitProxyData();
        int n = ReadNoWait(buffer, held, want);
        if (n < 1) throw SocketException(FLastError, FLastErrorCode);
        for (int i = held; i < held + n; ++i) {
            uint8_t c = buffer[i];
            // A CR after CR LF extends the match from 2 to 3; anywhere else it can only begin a
            // new one, so CR CR leaves 1, not 0.
            if (c == '\r')
                state = (state == 0 || state == 2) ? state + 1 : 1;
            else if (c == '\n' && (state == 1 || state == 3))
                ++state;
            else
                state = 0;
            if (state == 4) {
                held = i + 1;
                break;
            }
        }
        if (state == 4) break;
        held += n;
        // Later reads ask for at most 4 bytes, and this test keeps them inside the buffer: held at
        // 995 passes and may grow to 999, while 996 throws.
        if (held + 4 >= ProxyResponseBufferSize)
            throw SocketException(u"HTTP response is very large");
        // Never read past the blank line: what follows belongs to the database protocol.
        want = 4 - state;
    }
    return platform::AnsiToUnicode(
        std::string_view(reinterpret_cast<const char*>(buffer), size_t(held - 4)));
}

// The fixed positions fit a status line such as "HTTP/1.1 407 Denied": nine characters of version
// and space, then three digits. Only 200 passes; here the error text is everything from position 9
// on, "407 Denied" and the headers after it.
void TCRVioTcp::CheckProxyResponse(const String& head) {
    String version = head.substr(0, 9);
    if (version != u"HTTP/1.1 " && version != u"HTTP/1.0 ")
        throw SocketException(u"Unknown HTTP version: " + version);
    if (head.size() < 12 || head.compare(9, 3, u"200") != 0)
        throw SocketException(u"HTTP error: " + head.substr(std::min<size_t>(9, head.size())));
}

int TCRVioTcp::ReadNoWait(uint8_t* buffer, int offset, int count) {
    return SocketReadNoWait(FSd, buffer + offset, count, FLastErrorCode, FLastError);
}

int TCRVioTcp::WriteNoWait(const uint8_t* buffer, int offset, int count) {
    return SocketWriteNoWait(FSd, buffer + offset, count, FLastErrorCode, FLastError);
}

int TCRVioTcp::Write(const uint8_t* buffer, int offset, int count) {
    if (FSd == -1) {
        FLastErrorCode = 0;
        FLastError = u"Error on data writing to the connection: Invalid socket";
        return 0;
    }
    return TCRVio::Write(buffer, offset, count);
}

// The stored addresses belong to the socket just closed; once they are dropped the getters throw
// instead of returning stale ones.
void TCRVioTcp::CloseSocket() {
    TCRVioSocket::CloseSocket();
    FLocalSockAddr.reset();
    FRemoteSockAddr.reset();
}

int TCRVioTcp::GetAvailable() {
    int sd = FSd;
    if (sd == -1) throw SocketException(SSocketNotConnected);
    int count = 0;
    if (ioctl(sd, FIONREAD, &count) != 0)
        throw SocketException(SocketErrorText(u"Error on retrieving socket options", errno), errno);
    return count;
}

// ---------------------------------------------------------------- addresses

int TCRVioTcp::GetSockAddrSize(const TSockAddrBlock* block) {
    return block && block->addr.ss_family == AF_INET6 ? int(sizeof(sockaddr_in6))
                                                      : int(sizeof(sockaddr_in));
}

String TCRVioTcp::SockAddrToIP(const TSockAddrBlock& block) {
    if (block.addr.ss_family == AF_INET6) {
        // Eight groups, upper-case, no shortening of zero groups.
        const auto& a6 = reinterpret_cast<const sockaddr_in6&>(block.addr);
        String text;
        for (int i = 0; i < 8; ++i) {
            // The bytes are in network order, high byte first: 0x20 and 0x01 give 0x2001. The
            // loopback address comes out as "0:0:0:0:0:0:0:1".
            unsigned group =
                (unsigned(a6.sin6_addr.s6_addr[2 * i]) << 8) | a6.sin6_addr.s6_addr[2 * i + 1];
            if (i) text += u':';
            text += Format(u"%X", {group});
        }
        return text;
    }
    if (block.addr.ss_family == AF_INET) {
        const auto& a4 = reinterpret_cast<const sockaddr_in&>(block.addr);
        const auto* b = reinterpret_cast<const uint8_t*>(&a4.sin_addr.s_addr);
        return Format(u"%d.%d.%d.%d", {b[0], b[1], b[2], b[3]});
    }
    throw SocketException(SUnknownSocketError);
}

int TCRVioTcp::SockAddrToPort(const TSockAddrBlock& block) {
    if (block.addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(block.addr).sin6_port);
    if (block.addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(block.addr).sin_port);
    throw SocketException(SUnknownSocketError);
}

// Asks the kernel once and keeps the answer until the socket is closed or connected anew.
// FRemoteSockAddr serves as the sign that a connect, bind or accept has succeeded. The pointer
// stays the channel's property.
const TSockAddrBlock* TCRVioTcp::GetLocalSockAddr() {
    if (!FLocalSockAddr && FRemoteSockAddr && FSd != -1) {
        auto block = std::make_unique<TSockAddrBlock>();
        block->len = socklen_t(sizeof(block->addr));
        if (getsockname(FSd, reinterpret_cast<sockaddr*>(&block->addr), &block->len) != 0) {
            int code = errno;
            throw SocketException(
                Format(u"Socket error.\r\nSocket Error Code = %d($%X)", {code, code}), code);
        }
        FLocalSockAddr = std::move(block);
    }
    if (!FLocalSockAddr) throw SocketException(SSocketNotConnected);
    return FLocalSockAddr.get();
}

const TSockAddrBlock* TCRVioTcp::GetRemoteSockAddr() {
    if (!FRemoteSockAddr) throw SocketException(SSocketNotConnected);
    return FRemoteSockAddr.get();
}

String TCRVioTcp::GetLocalIP() {
    return SockAddrToIP(*GetLocalSockAddr());
}
int TCRVioTcp::GetLocalPort() {
    return SockAddrToPort(*GetLocalSockAddr());
}
String TCRVioTcp::GetRemoteIP() {
    return SockAddrToIP(*GetRemoteSockAddr());
}
int TCRVioTcp::GetRemotePort() {
    return SockAddrToPort(*GetRemoteSockAddr());
}

// ---------------------------------------------------------------- server side

void TCRVioTcp::Bind() {
    if (FSd != -1) throw SocketException(SSocketError);
    // The wildcard address takes connections on all interfaces. It is stored, so GetBindAddress
    // reports it afterwards.
    if (FBindAddress.empty()) FBindAddress = FIPVersion == ivIPv4 ? u"0.0.0.0" : u"::";
    FConnectMode = cmBind;
    bool ok;
    // cmBind holds for this one TryConnect; both ways out put cmConnect back, so that a later
    // attempt does not bind by mistake.
    try {
        ok = TryConnect();
    } catch (...) {
        FConnectMode = cmConnect;
        throw;
    }
    FConnectMode = cmConnect;
    if (!ok) {
        if (!FLastError.empty()) throw SocketException(FLastError, FLastErrorCode);
        throw SocketException(SUnknownSocketError);
    }
}

void TCRVioTcp::Listen(int backlog) {
    int sd = FSd;
    if (sd == -1) throw SocketException(SSocketNotConnected);
    // Linger on, five seconds: a close waits up to that long for unsent data.
    linger lg{1, 5};
    setsockopt(sd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    if (listen(sd, backlog) != 0) {
        // Saved first, because CloseSocket makes system calls that may overwrite errno.
        int code = errno;
        CloseSocket();
        throw SocketException(SocketErrorText(u"Error on listening for incoming connection", code),
                              code);
    }
}

// Blocks until a client arrives or the call fails. newSd and from are written only on success, and
// the caller then has to see that newSd gets closed.
void TCRVioTcp::Accept(int& newSd, std::unique_ptr<TSockAddrBlock>& from) {
    int sd = FSd;
    if (sd == -1) throw SocketException(SSocketNotConnected);
    auto block = std::make_unique<TSockAddrBlock>();
    block->len = socklen_t(sizeof(block->addr));
    int rc;
    do {
        rc = accept4(sd, reinterpret_cast<sockaddr*>(&block->addr), &block->len, SOCK_CLOEXEC);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        int code = errno;
        throw SocketException(
            SocketErrorText(u"Error on accepting of incoming connection attempt", code), code);
    }
    newSd = rc;
    from = std::move(block);
}

// The new channel does not pass through TryConnect, so its peer address, read-ahead buffer and
// no-delay option are set here. Keep-alive is copied from this listening socket, which must still
// be open, as GetSocketOption throws otherwise.
std::unique_ptr<TCRVioTcp> TCRVioTcp::CreateNew(int newSd, std::unique_ptr<TSockAddrBlock> from) {
    auto channel = std::make_unique<TCRVioTcp>();
    channel->FSd = newSd;
    channel->FRemoteSockAddr = std::move(from);
    channel->FBuffer.assign(ReadAheadSize, 0);
    SetNoDelay(newSd);
    channel->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, GetSocketOption(SOL_SOCKET, SO_KEEPALIVE));
    return channel;
}

void TCRVioTcp::ShutDown(int how) {
    int sd = FSd;
    if (sd != -1) shutdown(sd, how);
}

// Fits options whose value is an int; a struct such as linger needs its own call, as in Listen.
int TCRVioTcp::GetSocketOption(int level, int name) {
    int sd = FSd;
    if (sd == -1) throw SocketException(SSocketNotConnected);
    int value = 0;
    socklen_t len = sizeof(value);
    if (getsockopt(sd, level, name, &value, &len) != 0) {
        int code = errno;
        throw SocketException(SocketErrorText(u"Error on retrieving socket options", code), code);
    }
    return value;
}

void TCRVioTcp::SetSocketOption(int level, int name, int value) {
    int sd = FSd;
    if (sd == -1) throw SocketException(SSocketNotConnected);
    if (setsockopt(sd, level, name, &value, sizeof(value)) != 0) {
        int code = errno;
        throw SocketException(SocketErrorText(u"Error on setting socket options", code), code);
    }
}

// Nothing runs in the background: the connect is complete, and the callback has run, before this
// returns. A null result is therefore no sign of failure, which comes as an exception.
// FBeginConnect stays set until EndConnect and refuses a second start.
IScAsyncResult* TCRVioTcp::BeginConnect(const String& host, int port, TIPVersion ipVersion,
                                        AsyncCallback callback, void*) {
    if (FBeginConnect) throw SocketException(SSocketError);
    FBeginConnect = true;
    try {
        SetHost(host);
        SetPort(port);
        SetIPVersion(ipVersion);
        Connect();
    } catch (...) {
        FBeginConnect = false;
        throw;
    }
    if (callback) callback(nullptr);
    return nullptr;
}

void TCRVioTcp::EndConnect(IScAsyncResult*) {
    if (!FBeginConnect) throw SocketException(SSocketError);
    FBeginConnect = false;
}

// Does the work at once like BeginConnect, so it blocks until a client arrives. The new channel
// then waits in FAcceptedSocket for EndAccept.
IScAsyncResult* TCRVioTcp::BeginAccept(void*, AsyncCallback callback) {
    if (FBeginAccept || FAcceptedSocket) throw SocketException(SSocketError);
    FBeginAccept = true;
    try {
        int newSd = -1;
        std::unique_ptr<TSockAddrBlock> from;
        Accept(newSd, from);
        FAcceptedSocket = CreateNew(newSd, std::move(from));  // owns the socket even on failure
    } catch (...) {
        FBeginAccept = false;
        throw;
    }
    if (callback) callback(nullptr);
    return nullptr;
}

TCRVioTcp* TCRVioTcp::EndAccept(IScAsyncResult*) {
    if (!FBeginAccept) throw SocketException(SSocketError);
    FBeginAccept = false;
    // The pointer is only lent: FAcceptedSocket still owns the channel, so the caller must not
    // delete it.
    return FAcceptedSocket.get();
}

}  // namespace dal
