/*
 * Opens, uses and closes one Unix-domain stream socket to a server on this machine. Connect drops
 * any earlier socket, checks that the host is local, builds the address and publishes the new
 * descriptor in FPipe before it waits for the server. Reads, writes and waits then pass that
 * descriptor to shared socket helpers, until CloseConnection takes it out. In FPipe, -1 means
 * closed, and a change during a connect tells the waiting thread to give up.
 */
#include "net/MySqlVioPipe.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "net/CRVioSocket.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::Format;

namespace {

using Clock = std::chrono::steady_clock;

// A Close from another thread is noticed at least this often while a connect waits.
constexpr int ConnectPollSliceMs = 200;

timeval ToTimeval(long long milliseconds) {
    timeval tv{};
    tv.tv_sec = time_t(milliseconds / 1000);
    tv.tv_usec = suseconds_t((milliseconds % 1000) * 1000);
    return tv;
}

bool SetTimeoutOption(int sd, int option, long long milliseconds) {
    timeval tv = ToTimeval(milliseconds);  // 0 is "no limit" for the kernel too
    return setsockopt(sd, SOL_SOCKET, option, &tv, sizeof(tv)) == 0;
}

// Takes literal addresses only, with no name lookup. For IPv4 any address whose first byte is 127
// counts; for IPv6 just ::1 does.
bool IsLoopbackAddress(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

TMySqlVioPipe::TMySqlVioPipe(const String& hostname, int port, const String& pipeName)
    : Fhostname(hostname), Fport(port), Funix_socket(pipeName) {
    FSocketPath = SocketPathFor(pipeName);
}

TMySqlVioPipe::~TMySqlVioPipe() {
    try {
        Close();
    } catch (...) {
    }
}

String TMySqlVioPipe::SocketPathFor(const String& pipeName) {
    if (pipeName.empty() || platform::SameText(pipeName, DefaultPipeName)) return DefaultSocketPath;
    if (pipeName.find(u'/') != String::npos) return pipeName;
    return DefaultSocketDir + pipeName;
}

bool TMySqlVioPipe::IsLocalHost(const String& host) {
    if (host.empty() || host == u"." || platform::SameText(host, u"localhost")) return true;
    std::string bytes = platform::Utf16ToUtf8(host);
    if (IsLoopbackAddress(bytes)) return true;
    char own[256] = {};
    // The size passed is one less than the buffer, so the name stays zero-terminated even if it is
    // cut.
    if (gethostname(own, sizeof(own) - 1) != 0) return false;
    return platform::SameText(host, platform::Utf8ToUtf16(own));
}

// The socket is closed before the throw, so a failed Connect leaves FPipe at -1. Callers must copy
// errno first, as closing can overwrite it.
void TMySqlVioPipe::FailConnect(const String& text, int errorCode) {
    CloseConnection();
    FLastError = text;
    FLastErrorCode = errorCode;
    throw SocketException(text, errorCode);
}

// Repeats connect in slices until it succeeds, fails for good, runs out of time or finds the
// socket closed. With a timeout of 1 s and a full backlog it waits about five slices of 200 ms and
// then fails with ETIMEDOUT. On False the reason is in errno.
bool TMySqlVioPipe::ConnectWithin(int sd, const void* address, unsigned length) {
    std::optional<Clock::time_point> deadline;
    if (FConnectionTimeout > 0) deadline = Clock::now() + std::chrono::seconds(FConnectionTimeout);
    for (;;) {
        if (FPipe != sd) {
            errno = ECONNABORTED;
            return false;
        }
        long long slice = ConnectPollSliceMs;
        if (deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now())
                    .count();
            // Leaving at zero also keeps the slice at 1 ms or more; a slice of 0 would wait
            // without limit.
            if (left <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            slice = std::min<long long>(slice, left);
        }
        // A connect to a server whose backlog is full waits for room; the kernel bounds that
        // wait by the send timeout, and then fails with EAGAIN, leaving the socket unconnected.
        if (!SetTimeoutOption(sd, SO_SNDTIMEO, slice)) return false;
        if (connect(sd, static_cast<const sockaddr*>(address), socklen_t(length)) == 0) break;
        if (errno != EINTR && errno != EAGAIN) return false;
    }
    // Writes are not bounded (a send timeout of 0 is not applied).
    return SetTimeoutOption(sd, SO_SNDTIMEO, 0);
}

bool TMySqlVioPipe::ApplyReceiveTimeout(int sd) {
    // Seconds become milliseconds in 64 bits, so a large value does not overflow; a negative one
    // counts as 0, no limit.
    return SetTimeoutOption(sd, SO_RCVTIMEO, 1000LL * std::max(FReceiveTimeout, 0));
}

// The value is stored first, so one set before Connect is applied once the socket is connected. On
// an open socket it takes effect at once; if the kernel refuses it, the call throws but the new
// value stays stored.
void TMySqlVioPipe::SetReceiveTimeout(int value) {
    FReceiveTimeout = value;
    int sd = FPipe;
    if (sd != -1 && !ApplyReceiveTimeout(sd)) platform::RaiseLastOSError();
}

void TMySqlVioPipe::Connect() {
    CloseConnection();
    TryConnect();
    FLastError.clear();
    FLastErrorCode = 0;
    FSocketPath = SocketPathFor(Funix_socket);

    if (!IsLocalHost(Fhostname))
        FailConnect(Format(u"Cannot connect to host '%s' through a local socket: it reaches "
                           u"this machine only",
                           {Fhostname}),
                    0);
    String head = Format(u"Cannot connect to local server through socket '%s'", {FSocketPath});

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = platform::Utf16ToUtf8(FSocketPath);
    // The path is passed zero-terminated, so an embedded zero would cut it short and name another
    // socket.
    if (path.find('\0') != std::string::npos)
        FailConnect(SocketErrorText(head.c_str(), EINVAL), EINVAL);
    if (path.size() >= sizeof(address.sun_path))
        FailConnect(SocketErrorText(head.c_str(), ENAMETOOLONG), ENAMETOOLONG);
    std::memcpy(address.sun_path, path.data(), path.size());

    int sd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sd < 0) {
        int code = errno;
        FailConnect(SocketErrorText(u"Cannot create local socket", code), code);
    }
    {
        // Published before connecting: CloseConnection in another thread finds the socket only
        // through FPipe, and ConnectWithin compares FPipe with sd.
        std::lock_guard<std::mutex> lock(hLockPipe);
        FPipe = sd;
    }
    if (!ConnectWithin(sd, &address, unsigned(sizeof(address))) || !ApplyReceiveTimeout(sd)) {
        int code = errno;
        FailConnect(SocketErrorText(head.c_str(), code), code);
    }
}

void TMySqlVioPipe::ShutdownSend() {
    int sd = FPipe;
    if (sd != -1) shutdown(sd, SHUT_WR);
}

void TMySqlVioPipe::CloseConnection() {
    std::lock_guard<std::mutex> lock(hLockPipe);
    // The exchange hands the descriptor to one caller; a second call finds -1 and does nothing.
    int sd = FPipe.exchange(-1);
    if (sd != -1) {
        // Wakes a reader blocked on this socket in another thread before the handle goes.
        shutdown(sd, SHUT_RDWR);
        close(sd);
    }
}

bool TMySqlVioPipe::WaitForData(int millisecondsTimeout) {
    return SocketWaitForData(FPipe, millisecondsTimeout, FLastErrorCode, FLastError);
}

int TMySqlVioPipe::ReadNoWait(uint8_t* buffer, int offset, int count) {
    return SocketReadNoWait(FPipe, buffer + offset, count, FLastErrorCode, FLastError);
}

int TMySqlVioPipe::WriteNoWait(const uint8_t* buffer, int offset, int count) {
    return SocketWriteNoWait(FPipe, buffer + offset, count, FLastErrorCode, FLastError);
}

}  // namespace dal
