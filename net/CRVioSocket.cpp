/*
 * Keeps the settings of a stream socket, passes them to the kernel, closes the socket, and
 * supplies the wait, read and write functions for channels. The descriptor lives in the atomic
 * FSd, where -1 stands for no socket; nothing here opens one, a derived class such as TCRVioTcp
 * stores it. Timeouts and buffer sizes may change while connected, but a new host, port, bind
 * address or IP version is refused then.
 */
#include "net/CRVioSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/StringUtils.h"

namespace dal {

// Shows the code in decimal and hexadecimal: 111 ends the text with "111($6F)".
String SocketErrorText(const char16_t* head, int errorCode) {
    return platform::Format(u"%s:\r\n%s.\r\nSocket Error Code: %d($%X)",
                            {head, platform::SysErrorMessage(errorCode), errorCode, errorCode});
}

TCRVioSocket::TCRVioSocket() {
    InitSocket();
}

TCRVioSocket::TCRVioSocket(const String& hostname, int port, TIPVersion ipVersion) {
    InitSocket();
    FHostName = hostname;
    FPort = port;
    FIPVersion = ipVersion;
}

TCRVioSocket::~TCRVioSocket() {
    try {
        Close();
    } catch (...) {
    }
}

// Writes the fields directly, as there is no socket to configure yet.
// TCRVioTcp::ApplySocketSettings skips a send timeout of 0 and buffers of 8192, so these values
// must match its tests.
void TCRVioSocket::InitSocket() {
    FBindAddress.clear();
    FConnectionTimeout = 0;
    FSendTimeout = 0;
    FReceiveTimeout = 30;
    FSendBuffer = 8192;
    FReceiveBuffer = 8192;
    FSd = -1;
    FAborted = false;
}

void TCRVioSocket::RaiseActiveChange(const char16_t* message) {
    FLastErrorCode = 0;
    FLastError = message;
    throw SocketException(message);
}

void TCRVioSocket::SetHost(const String& value) {
    if (value == FHostName) return;
    if (FSd != -1) RaiseActiveChange(SCannotChangeHost);
    FHostName = value;
}

void TCRVioSocket::SetBindAddress(const String& value) {
    if (value == FBindAddress) return;
    if (FSd != -1) RaiseActiveChange(SCannotChangeHost);
    FBindAddress = value;
}

void TCRVioSocket::SetPort(int value) {
    if (value == FPort) return;
    if (FSd != -1) RaiseActiveChange(SCannotChangePort);
    FPort = value;
}

void TCRVioSocket::SetIPVersion(TIPVersion value) {
    if (value == FIPVersion) return;
    if (FSd != -1) RaiseActiveChange(SCannotChangeIPVersion);
    FIPVersion = value;
}

// Without a socket the value only stays in its field; TCRVioTcp applies it after connecting.
void TCRVioSocket::ApplyTimeoutOption(int option, int seconds) {
    int sd = FSd;
    if (sd == -1) return;
    timeval tv{};
    tv.tv_sec = seconds;  // 0 is "no limit" for the kernel too
    if (setsockopt(sd, SOL_SOCKET, option, &tv, sizeof(tv)) != 0) platform::RaiseLastOSError();
}

void TCRVioSocket::ApplyBufferOption(int option, int bytes) {
    int sd = FSd;
    if (sd == -1) return;
    if (setsockopt(sd, SOL_SOCKET, option, &bytes, sizeof(bytes)) != 0)
        platform::RaiseLastOSError();
}

void TCRVioSocket::SetSendTimeout(int value) {
    if (value == FSendTimeout) return;
    FSendTimeout = value;
    if (value > 0) ApplyTimeoutOption(SO_SNDTIMEO, value);
}

void TCRVioSocket::SetReceiveTimeout(int value) {
    if (value == FReceiveTimeout) return;
    FReceiveTimeout = value;
    if (value >= 0) ApplyTimeoutOption(SO_RCVTIMEO, value);
}

void TCRVioSocket::SetSendBuffer(int value) {
    if (value == FSendBuffer) return;
    FSendBuffer = value;
    if (value > 0) ApplyBufferOption(SO_SNDBUF, value);
}

void TCRVioSocket::SetReceiveBuffer(int value) {
    if (value == FReceiveBuffer) return;
    FReceiveBuffer = value;
    if (value >= 0) ApplyBufferOption(SO_RCVBUF, value);
}

void TCRVioSocket::ShutdownSend() {
    int sd = FSd;
    if (sd != -1) shutdown(sd, SHUT_WR);
}

void TCRVioSocket::CloseSocket() {
    // InternalConnect tests FAborted and creates its socket under the same lock, so a close either
    // stops the creation or finds the descriptor.
    std::lock_guard<std::mutex> lock(hLockSd);
    FAborted = true;
    // The exchange hands the descriptor to one caller only, so it is closed once, and a thread
    // woken by the shutdown already reads -1.
    int sd = FSd.exchange(-1);
    if (sd != -1) {
        // Wakes a reader blocked on this socket in another thread before the handle goes.
        shutdown(sd, SHUT_RDWR);
        close(sd);
    }
}

bool TCRVioSocket::WaitForData(int millisecondsTimeout) {
    return SocketWaitForData(FSd, millisecondsTimeout, FLastErrorCode, FLastError);
}

bool SocketWaitForData(const std::atomic<int>& handle, int millisecondsTimeout, int& lastErrorCode,
                       String& lastError) {
    int sd = handle;
    if (sd == -1) throw SocketException(SSocketNotConnected);
    lastError.clear();
    pollfd pfd{sd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&pfd, 1, millisecondsTimeout < 0 ? -1 : millisecondsTimeout);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        lastErrorCode = errno;
        // A close by another thread during the wait counts as no data, not as an error.
        if (handle == -1) return false;
        lastError = SocketErrorText(u"Error on data waiting from the connection", lastErrorCode);
        throw SocketException(lastError, lastErrorCode);
    }
    // Also true when the peer has closed or the socket has failed, since poll reports those too;
    // the next read tells which.
    return rc > 0;
}

int SocketReadNoWait(const std::atomic<int>& handle, uint8_t* data, int count, int& lastErrorCode,
                     String& lastError) {
    int sd = handle;
    if (sd == -1) throw SocketException(SSocketNotConnected);
    lastError.clear();
    lastErrorCode = 0;
    ssize_t n;
    do {
        n = recv(sd, data, size_t(count), 0);
    } while (n < 0 && errno == EINTR);
    // 0 here is the peer's orderly end of stream. A failure returns 0 as well, so only
    // lastErrorCode, still 0 in this case, tells the two apart.
    if (n >= 0) return int(n);
    lastErrorCode = errno;
    if (lastErrorCode == EAGAIN || lastErrorCode == EWOULDBLOCK) lastErrorCode = ETIMEDOUT;
    lastError = SocketErrorText(u"Error on data reading from the connection", lastErrorCode);
    return 0;
}

int SocketWriteNoWait(const std::atomic<int>& handle, const uint8_t* data, int count,
                      int& lastErrorCode, String& lastError) {
    int sd = handle;
    if (sd == -1) throw SocketException(SSocketNotConnected);
    lastError.clear();
    lastErrorCode = 0;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; SIGPIPE would by default end the
        // process. The kernel may take fewer than count bytes.
        n = send(sd, data, size_t(count), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return int(n);
    lastErrorCode = errno;
    lastError = SocketErrorText(u"Error on data writing to the connection", lastErrorCode);
    return 0;
}

}  // namespace dal
