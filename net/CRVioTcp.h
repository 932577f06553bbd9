#pragma once

// The TCP client channel of every direct database connection: name resolution for the chosen
// IP version, a connect bounded by the connection timeout, keep-alive and no-delay, and an
// optional HTTP proxy reached with CONNECT. A small server side (bind, listen, accept) serves
// the secure-connection layer.

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>

#include "net/CRVioSocket.h"

namespace dal {

enum TCRConnectMode { cmBind, cmConnect };

// A socket address as the system fills it in.
struct TSockAddrBlock {
    sockaddr_storage addr{};
    socklen_t len = 0;
};

// Keep-alive applied to every new socket: first probe after 15 s idle, then every second.
inline constexpr int KeepAliveIdleSeconds = 15;
inline constexpr int KeepAliveIntervalSeconds = 1;

class TCRVioTcp : public TCRVioSocket {
public:
    TCRVioTcp();
    TCRVioTcp(const String& hostname, int port, TIPVersion ipVersion);
    TCRVioTcp(const TProxyOptions* proxyOptions, const String& providerName, const String& hostname,
              int port, TIPVersion ipVersion);
    ~TCRVioTcp() override;

    int GetAvailable() override;
    bool TryConnect() override;
    void Connect() override;
    int ReadNoWait(uint8_t* buffer, int offset, int count) override;
    int WriteNoWait(const uint8_t* buffer, int offset, int count) override;
    int Write(const uint8_t* buffer, int offset, int count) override;
    void CloseSocket() override;

    const String& GetProviderName() const { return FProviderName; }
    const TProxyOptions& GetProxyOptions() const { return FProxyOptions; }
    void SetProxyOptions(const TProxyOptions& value) { FProxyOptions.Assign(value); }
    const TSockAddrBlock* GetLocalSockAddr();
    const TSockAddrBlock* GetRemoteSockAddr();

    // Server side.
    void Bind();
    void Listen(int backlog);
    void Accept(int& newSd, std::unique_ptr<TSockAddrBlock>& from);
    std::unique_ptr<TCRVioTcp> CreateNew(int newSd, std::unique_ptr<TSockAddrBlock> from);
    void ShutDown(int how);
    int GetSocketOption(int level, int name);
    void SetSocketOption(int level, int name, int value);

    String GetLocalIP();
    int GetLocalPort();
    String GetRemoteIP();
    int GetRemotePort();
    static int GetSockAddrSize(const TSockAddrBlock* block);
    static String SockAddrToIP(const TSockAddrBlock& block);
    static int SockAddrToPort(const TSockAddrBlock& block);
    // Only letters, digits, '%', '/' and ':', with at least one ':'.
    static bool IsIPv6Literal(const String& host);

    IScAsyncResult* BeginConnect(const String& host, int port, TIPVersion ipVersion,
                                 AsyncCallback callback, void* state);
    void EndConnect(IScAsyncResult* asyncResult);
    IScAsyncResult* BeginAccept(void* state, AsyncCallback callback);
    TCRVioTcp* EndAccept(IScAsyncResult* asyncResult);

protected:
    using Clock = std::chrono::steady_clock;

    bool InternalConnect(const String& host, int port);
    bool ConnectSocket(int sd, const TSockAddrBlock& address, const String& host);
    void SetKeepAlive(int sd);
    static int SetNoDelay(int sd);
    void ApplySocketSettings();
    void ConnectThroughProxy();
    String ReadProxyResponse();
    void CheckProxyResponse(const String& head);
    // Waits until the socket is readable or the connect deadline passes (then raises).
    void WaitProxyData();
    String TimedOutText(const String& host) const;
    int RemainingMilliseconds() const;  // -1 without a deadline

    String FProviderName;
    TProxyOptions FProxyOptions;
    std::unique_ptr<TSockAddrBlock> FLocalSockAddr;
    std::unique_ptr<TSockAddrBlock> FRemoteSockAddr;
    TCRConnectMode FConnectMode = cmConnect;
    bool FBeginConnect = false;
    bool FBeginAccept = false;
    std::unique_ptr<TCRVioTcp> FAcceptedSocket;
    std::optional<Clock::time_point> FConnectDeadline;
    String FTarget;
};

}  // namespace dal
