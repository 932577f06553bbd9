#pragma once

// The socket channel: host, port, IP version, timeouts and buffer sizes of a stream socket.

#include <atomic>
#include <mutex>

#include "net/CRVio.h"

namespace dal {

inline constexpr const char16_t* SCannotChangeHost =
    u"Cannot change host for the active connection";
inline constexpr const char16_t* SCannotChangePort =
    u"Cannot change port for the active connection";
inline constexpr const char16_t* SCannotChangeIPVersion =
    u"Cannot change TCP/IP version for the active connection";

class TCRVioSocket : public TCRVio {
public:
    TCRVioSocket();
    TCRVioSocket(const String& hostname, int port, TIPVersion ipVersion);
    ~TCRVioSocket() override;

    int GetConnectionTimeout() override { return FConnectionTimeout; }
    void SetConnectionTimeout(int value) override { FConnectionTimeout = value; }
    int GetSendTimeout() override { return FSendTimeout; }
    void SetSendTimeout(int value) override;
    int GetReceiveTimeout() override { return FReceiveTimeout; }
    void SetReceiveTimeout(int value) override;
    int GetSendBuffer() const { return FSendBuffer; }
    void SetSendBuffer(int value);
    int GetReceiveBuffer() const { return FReceiveBuffer; }
    void SetReceiveBuffer(int value);

    const String& GetBindAddress() const { return FBindAddress; }
    void SetBindAddress(const String& value);
    const String& GetHost() const { return FHostName; }
    void SetHost(const String& value);
    int GetPort() const { return FPort; }
    void SetPort(int value);
    TIPVersion GetIPVersion() const { return FIPVersion; }
    void SetIPVersion(TIPVersion value);

    bool GetConnected() override { return FSd != -1; }
    void ShutdownSend() override;
    void CloseConnection() override { CloseSocket(); }
    bool WaitForData(int millisecondsTimeout) override;

    virtual void CloseSocket();
    int GetSocket() const { return FSd; }

protected:
    void InitSocket();
    [[noreturn]] void RaiseActiveChange(const char16_t* message);
    void ApplyTimeoutOption(int option, int seconds);
    void ApplyBufferOption(int option, int bytes);

    String FBindAddress;
    String FHostName;
    int FPort = 0;
    int FConnectionTimeout = 0;
    int FSendTimeout = 0;
    int FReceiveTimeout = 30;
    int FSendBuffer = 8192;
    int FReceiveBuffer = 8192;
    TIPVersion FIPVersion = ivIPv4;
    std::mutex hLockSd;
    std::atomic<int> FSd{-1};
    bool FAborted = false;
};

// "Error text:\r\n<system message>.\r\nSocket Error Code: <n>($<hex>)"
String SocketErrorText(const char16_t* head, int errorCode);

// The waits and transfers every channel on a stream socket shares. The handle is read once, so
// a Close from another thread is met as a closed socket, never as a reused descriptor; calls cut
// short by a signal are retried. A failure leaves its code and text in lastErrorCode/lastError.
bool SocketWaitForData(const std::atomic<int>& handle, int millisecondsTimeout, int& lastErrorCode,
                       String& lastError);
// The kernel ends a read at the receive timeout with EAGAIN ("Resource temporarily
// unavailable"); it is reported as the time-out it is, ETIMEDOUT.
int SocketReadNoWait(const std::atomic<int>& handle, uint8_t* data, int count, int& lastErrorCode,
                     String& lastError);
int SocketWriteNoWait(const std::atomic<int>& handle, const uint8_t* data, int count,
                      int& lastErrorCode, String& lastError);

}  // namespace dal
