#pragma once

// The buffered, reference-counted client connection under the HTTP client, with line reading
// for reply heads, and the process-wide pools that keep such connections for reuse between
// requests of one connection group. Also the URL splitter and the small value classes of the
// HTTP client's settings.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "net/CRVio.h"
#include "platform/Sync.h"

namespace dal {

inline constexpr const char16_t* SSecureConnectionAlreadyCreated =
    u"Secure connection is already created";
inline constexpr const char16_t* SInvalidInputArgs = u"Invalid input arguments";
inline constexpr const char16_t* SMaxConnectionsReached = u"Maximum connections reached in pool";
inline constexpr const char16_t* SConnectionClosedByPeer =
    u"Error on data reading from the connection: \r\nAn existing connection was forcibly closed "
    u"by the remote host";
inline constexpr const char16_t* SConnectionNotWritten =
    u"Error on data writing to the connection: the connection is closed";
inline constexpr const char16_t* SInvalidVersionFormat = u"Invalid version format";

// A protocol version: Major.Minor[.Build[.Revision]]; -1 marks an absent part.
class TScVersion {
public:
    TScVersion() = default;
    TScVersion(int major, int minor, int build = -1, int revision = -1)
        : Major(major), Minor(minor), Build(build), Revision(revision) {}

    void Assign(const TScVersion& source) { *this = source; }
    String ToString() const;
    // Digits and one to three dots only; EConvertError "Invalid version format" otherwise.
    void Parse(const String& text);
    bool IsEqual(const TScVersion& other) const;

    int Major = 0;
    int Minor = 0;
    int Build = -1;
    int Revision = -1;
};

class TScNetworkCredential {
public:
    void Assign(const TScNetworkCredential& source) { *this = source; }

    String Domain;
    String Password;
    String UserName;
};

class TScWebProxy {
public:
    static constexpr int DefaultPort = 8080;

    void Assign(const TScWebProxy& source) { *this = source; }

    String Address;
    int Port = DefaultPort;
    TScNetworkCredential Credentials;
};

// The parts of a URL, each with its delimiter as ParseURL leaves it: "https:", ":8443",
// "?a=1", "#top", ";p".
struct TScURLParts {
    String Scheme;
    String Fragment;
    String Query;
    String Parameters;
    String Resource;
    String Path;
    String Port;
    String NetworkLocation;  // the host alone
    String Password;
    String User;
};

class TScConnectionPool;

class TScSecureConnectionParameters {
public:
    void Assign(const TScSecureConnectionParameters& source) { *this = source; }
    // The pool key: timeout, TLS settings and I/O handler do not take part; texts compare
    // ignoring case.
    bool Equals(const TScSecureConnectionParameters& other) const;

    TProxyOptions FProxyOptions;
    TSSLOptions FSSLOptions;
    int MinPoolSize = 0;
    int MaxPoolSize = 100;
    int ConnectionLifeTime = 0;  // ms, 0 = unlimited
    String ConnectionGroupName;
    String ProviderName;
    String BindAddress;
    String Hostname;
    int Port = 0;
    TIPVersion IPVersion = ivIPv4;
    int Timeout = 0;  // s
    bool IsSecure = false;
    TCRIOHandler* IOHandler = nullptr;  // not owned; the request's owner keeps it alive
};

class TScSecureConnection {
public:
    static constexpr int BufferStep = 32768;
    // A read larger than this goes straight into the caller's buffer.
    static constexpr int DirectReadThreshold = 16383;

    TScSecureConnection();
    TScSecureConnection(const TScSecureConnection&) = delete;
    TScSecureConnection& operator=(const TScSecureConnection&) = delete;

    void AddRef();
    // Null ignored; the last reference frees the connection.
    static void Release(TScSecureConnection* connection);

    void CreateVio(const TScSecureConnectionParameters& parameters);
    // Takes ownership of vio.
    void InitVio(const TScSecureConnectionParameters& parameters, std::unique_ptr<TCRVio> vio);
    void Bind(const String& address);

    void Connect();
    void Disconnect();
    // Closes the channel from any thread; the user's blocked read or write returns.
    void Abort();

    bool IsValid();
    bool CheckIsConnected();
    bool GetIsSecure();
    // Only True is meaningful: switches an open connection to TLS.
    void SetIsSecure(bool value);
    void AssignSecureSessionTicket(TScSecureConnection*) {}

    // A channel failure raises SocketException with the channel's text and code.
    void Write(const uint8_t* buffer, int offset, int count);
    void Write(const std::vector<uint8_t>& data) { Write(data.data(), 0, int(data.size())); }
    int ReadNoWait(uint8_t* buffer, int offset, int count);
    bool WaitForData(int millisecondsTimeout);

    // A line up to CR LF, decoded with the system code page; empty without a channel.
    String ReadLine();
    // The same, but a line whose length passes maxLength bytes ends the read with False and
    // the bytes read so far stay buffered: a peer cannot grow the buffer without end.
    bool TryReadLine(String& line, int maxLength);
    int CheckForDataOnSource(int needCount, int timeoutMSec);
    // A null buffer discards the bytes.
    int Read(uint8_t* buffer, int offset, int count);
    void ClearBuffer();
    [[noreturn]] void RaiseLastError();
    int BufferedCount() const { return FWritePos - FReadPos; }

    // Hands a pooled connection back to its pool; answers whether it was pooled.
    bool TryReturnToPool();
    void SetReadWriteTimeout(int seconds);
    void SetSocketOption(int level, int name, int value);
    String GetLocalIP();
    int GetLocalPort();
    String GetRemoteIP();
    int GetRemotePort();

    bool GetIsConnected() const { return FIsConnected; }
    bool GetIsDisconnected() const { return FIsDisconnected; }
    TScConnectionPool* GetPool() const { return FPool; }
    // The channel, kept alive for the caller while another thread may disconnect.
    std::shared_ptr<TCRVio> CurrentVio();

    static TScURLParts ParseURL(const String& url);

protected:
    // Freed by the last Release only.
    virtual ~TScSecureConnection();

    std::atomic<int32_t> FRefCount{1};

private:
    friend class TScConnectionPool;

    std::unique_ptr<TCRVio> MakeVio(const TScSecureConnectionParameters& parameters);
    void InstallVio(const TScSecureConnectionParameters& parameters, std::unique_ptr<TCRVio> vio);
    void GrowBuffer();
    void Compact();
    int FillTail(int count);

    std::vector<uint8_t> FBuffer;
    int FReadPos = 0;
    int FWritePos = 0;
    std::recursive_mutex FLock;
    std::shared_ptr<TCRVio> FVio;
    bool FIsSecure = false;
    uint32_t FConnectionTime = 0;
    int32_t FPoolVersion = 0;
    TScConnectionPool* FPool = nullptr;  // the pool it was taken from; not owned
    std::atomic<bool> FIsConnected{false};
    std::atomic<bool> FIsDisconnected{false};
};

class TScConnectionPoolManager;

class TScConnectionPool {
public:
    static constexpr int StatisticsCount = 8;

    TScConnectionPool(TScConnectionPoolManager* manager,
                      const TScSecureConnectionParameters& parameters);
    ~TScConnectionPool();
    TScConnectionPool(const TScConnectionPool&) = delete;
    TScConnectionPool& operator=(const TScConnectionPool&) = delete;

    // A pooled connection or a new one with a channel (not yet connected); waits while the
    // pool's maximum is taken and raises "Maximum connections reached in pool" after the
    // pool wait.
    TScSecureConnection* GetConnection();
    void PutConnection(TScSecureConnection* connection);
    // One validator round: closes stale, expired and surplus pooled connections.
    void Validate();
    void Invalidate();

    const TScSecureConnectionParameters& GetConnectionParameters() const {
        return FConnectionParameters;
    }
    int GetPooledCount();
    int GetTakenCount();
    bool IsEmpty();
    // Disconnects and releases every pooled connection.
    void ClosePooled();

private:
    friend class TScConnectionPoolManager;

    bool LifetimeOver(TScSecureConnection* connection) const;
    bool IsStale(TScSecureConnection* connection) const;
    static void CloseConnection(TScSecureConnection* connection);
    void ReleaseTaken();
    TScSecureConnection* TakeHead(int32_t& version);
    TScSecureConnection* TakeHeadLocked(int32_t& version);  // FLockPooled held
    // A full ring closes the connection instead.
    void PushTail(TScSecureConnection* connection, int32_t version);

    TScSecureConnectionParameters FConnectionParameters;
    TScConnectionPoolManager* FManager;                    // not owned; the manager owns the pool
    std::vector<TScSecureConnection*> FPooledConnections;  // ring of MaxPoolSize slots
    std::vector<int32_t> FVersions;
    int FHead = 0;
    int FTail = 0;
    int FPooledConnectionsCount = 0;
    int32_t FVersion = 0;
    int32_t FStatistics[StatisticsCount] = {};
    int FDoomedConnectionsCount = 0;
    std::atomic<int32_t> FInvalidateVersion{0};
    platform::TEvent hBusy{true, true};
    std::mutex FLockPooled;
    std::mutex FLockTaken;
    std::mutex FLockVersion;
    int FTakenConnectionsCount = 0;
    std::atomic<int> FPendingGets{0};
};

class TScValidateThread;

class TScConnectionPoolManager {
public:
    TScConnectionPoolManager();
    ~TScConnectionPoolManager();
    TScConnectionPoolManager(const TScConnectionPoolManager&) = delete;
    TScConnectionPoolManager& operator=(const TScConnectionPoolManager&) = delete;

    static TScSecureConnection* GetConnection(const TScSecureConnectionParameters& parameters);
    static void Clear();
    // True while the process-wide managers exist: until then pooled connections go back to
    // their pools, afterwards they are closed.
    static bool ManagersExist();
    // The process-wide manager, or null before the first pooled get.
    static TScConnectionPoolManager* Current();

    // The waits of the pools and the validator, 30 s each; tests shorten them.
    static uint32_t GetPoolWaitMs();
    static void SetPoolWaitMs(uint32_t value);
    static uint32_t GetValidateIntervalMs();
    static void SetValidateIntervalMs(uint32_t value);

    TScSecureConnection* InternalGetConnection(const TScSecureConnectionParameters& parameters);
    void InternalClear();
    // One validator pass over every pool, freeing the empty ones.
    void ValidatePools();
    int PoolCount();

private:
    std::vector<std::unique_ptr<TScConnectionPool>> FPools;
    std::unique_ptr<TScValidateThread> FValidateThread;
    std::mutex FLockGet;
    std::recursive_mutex FLockList;
};

}  // namespace dal
