#pragma once

// Connection pooling: a pool key holds a connection's login and pooling settings; a pool
// manager keeps one pool per distinct key; a pool hands out idle driver connections or
// opens new ones, takes them back, bounds how many exist at once, and a validation thread
// of the manager checks idle connections and closes surplus and stale ones.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "components/access/DASQLMonitor.h"
#include "driver/CRAccess.h"
#include "platform/Objects.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace dal {

inline constexpr const char16_t* SMaxConnectionsReached = u"Maximum connections reached in pool";

// How long a request waits for a free slot of a full pool.
inline constexpr uint32_t DefaultPoolWaitMs = 30000;
// How often the validation thread maintains the pools.
inline constexpr uint32_t ValidateIntervalMs = 30000;
// Maintenance passes a connection may stay idle before it is closed.
inline constexpr int PoolStatisticsCount = 8;
// The size of a cache line, which threads writing apart should not share.
inline constexpr size_t CacheLineBytes = 64;

class TCRConnectionPoolManager;
class TCRConnectionPoolManagerClass;
using TCRConnectionClass = TClassDescriptor<TCRConnection>;

class TCRConnectionParameters : public platform::TPersistent {
    PLATFORM_CLASS(TCRConnectionParameters, platform::TPersistent)

    TCRConnectionParameters();
    ~TCRConnectionParameters() override;

    // A new key of this key's class with the same settings.
    virtual std::unique_ptr<TCRConnectionParameters> Clone() const;
    // Whether connections made for other may serve this key. Account names are
    // case-sensitive on the server, so the user name is compared exactly.
    virtual bool Equals(const TCRConnectionParameters* other) const;
    // Takes a driver property id; an id the key does not know fails an assertion.
    virtual bool SetProp(int prop, const platform::Variant& value);
    virtual String GetLoginText() const;
    String GetPoolingText() const;
    String AsString() const { return GetLoginText() + GetPoolingText(); }
    void Assign(const platform::TPersistent* source) override;

    std::unique_ptr<THttpOptions> FHttpOptions;
    int32_t MinPoolSize = 0;
    int32_t MaxPoolSize = 100;
    String Username;
    String Server;
    String Password;
    int32_t ConnectionLifeTime = 0;  // milliseconds; 0 is unlimited
    bool Validate = false;
    TCRIOHandler* IOHandler = nullptr;  // not owned
    TErrorProc OnError;
};

class TCRConnectionPool : public platform::TObject,
                          public ICRConnectionPool,
                          public TMonitoredPool {
    PLATFORM_CLASS(TCRConnectionPool, platform::TObject)

    // The pool keeps its own copy of the key.
    TCRConnectionPool(TCRConnectionPoolManager* manager,
                      const TCRConnectionParameters& connectionParameters);
    ~TCRConnectionPool() override;

    virtual void Maintain() {}
    virtual void Clear() {}
    virtual void AsyncClear() {}
    virtual int32_t GetTotalConnectionsCount() { return 0; }
    virtual bool InternalPutConnection(TCRConnection* conn) = 0;
    virtual TCRConnection* GetConnection() = 0;
    // A get for a request of the pool's key: a new connection reports its errors to the
    // request's error handler.
    virtual TCRConnection* GetConnection(const TCRConnectionParameters& request) {
        (void)request;
        return GetConnection();
    }
    // A get in two steps, for the manager: the first, under the manager's lock, counts a
    // slot unless every slot is taken and takes an idle connection when there is one; the
    // second, outside the lock, makes the connection ready. A pool that cannot split its
    // gets refuses the first, and the manager calls GetConnection.
    virtual bool TakeSlot(TCRConnection*& conn) {
        conn = nullptr;
        return false;
    }
    virtual TCRConnection* CompleteGet(TCRConnection* conn,
                                       const TCRConnectionParameters& request) {
        (void)request;
        return conn;
    }
    virtual void Invalidate() {}
    bool PutConnection(TCRConnection* conn) override;

    TCRConnectionPoolManager* GetManager() const { return FManager; }
    const TCRConnectionParameters& GetConnectionParameters() const {
        return *FConnectionParameters;
    }
    TCRConnectionParameters& GetConnectionParameters() { return *FConnectionParameters; }
    int MonitorPooledConnectionsCount() const override { return 0; }
    String MonitorConnectionParameters() const override {
        return FConnectionParameters->AsString();
    }
    platform::TObject* MonitorManager() const override;
    // A cleared pool serves no request again; it lives until its taken connections are back.
    bool IsCleared() const { return fCleared.load(); }
    void MarkCleared() { fCleared.store(true); }
    // A request holds the pool from its lookup under the manager's lock to its end, so that
    // the pool is not freed under it while it waits or connects outside that lock.
    void BeginRequest() { fRequests.fetch_add(1); }
    void EndRequest() { fRequests.fetch_sub(1); }
    // No request under way and no connection, idle or taken: the manager may free the pool.
    bool IsUnused();

protected:
    // A monitor is there to send pool events to.
    bool IsTraced() const;
    // Sends a pool event to the manager's SQL monitor: connection events carry the idle
    // count, the pool's own birth and death its settings.
    void PoolMessage(const char16_t* text, bool withCount, bool withParams);

    std::unique_ptr<TCRConnectionParameters> FConnectionParameters;
    TCRConnectionPoolManager* FManager;  // not owned: the manager owns its pools

private:
    std::atomic<bool> fCleared{false};
    std::atomic<int32_t> fRequests{0};
};

// The working pool: a ring of idle connections with a return stamp each.
class TCRLocalConnectionPool : public TCRConnectionPool {
    PLATFORM_CLASS(TCRLocalConnectionPool, TCRConnectionPool)

    TCRLocalConnectionPool(TCRConnectionPoolManager* manager,
                           const TCRConnectionParameters& connectionParameters);
    ~TCRLocalConnectionPool() override;

    void Maintain() override;
    void Clear() override;
    void AsyncClear() override;
    int32_t GetTotalConnectionsCount() override;
    bool InternalPutConnection(TCRConnection* conn) override;
    TCRConnection* GetConnection() override;
    TCRConnection* GetConnection(const TCRConnectionParameters& request) override;
    bool TakeSlot(TCRConnection*& conn) override;
    // Checks the idle connection taken with the slot and opens a new one when it is not
    // fit, or when there was none.
    TCRConnection* CompleteGet(TCRConnection* conn,
                               const TCRConnectionParameters& request) override;
    void Invalidate() override;

    int32_t PooledConnectionsCount() const;
    int MonitorPooledConnectionsCount() const override { return PooledConnectionsCount(); }
    int32_t TakenConnectionsCount();
    // Requests asleep on a full pool, waiting for a connection to come back.
    int32_t SlotWaitersCount();

protected:
    // The class of the pool's driver connections; the base has none.
    virtual TCRConnectionClass GetConnectionClass();
    virtual void OpenConnection(TCRConnection* conn);
    // Passes the key's settings to a new connection; the base sets server, user and password.
    virtual void InitConnection(TCRConnection* conn);
    // A version of StampOnReturn stamps the connection with the next return count.
    static constexpr int32_t StampOnReturn = 0;
    virtual void InternalReturnConnection(TCRConnection* conn, int32_t version);

private:
    TCRConnection* CreateNewConnection(const TCRConnectionParameters& request);
    // Takes the connection at the head of the ring with its stamp; with count, refuses when
    // every slot is taken and counts the connection as taken.
    bool TakeFromPool(TCRConnection*& conn, int32_t& version, bool count);
    // The two below need FLockPooled held.
    void IncTakenCount();
    void ReleaseTakenCountLocked();
    void ReleaseTakenCount();
    // Sleeps until a slot may be free; false when the time ran out first.
    bool WaitForSlot(uint32_t milliseconds);
    void PushIdle(TCRConnection* conn, int32_t version);
    TCRConnection* PopIdle(int32_t& version);
    bool CheckValid(TCRConnection* conn);
    bool IsAlive(TCRConnection* conn) const;
    void DestroyConnection(TCRConnection* conn, bool keepTaken);

    // An idle connection, owned by the ring, and the stamp of its return.
    struct TPooledConnection {
        TCRConnection* Connection = nullptr;
        int32_t Version = 0;
    };
    // What every get and put writes lies together, on cache lines that nothing else in the
    // process writes: under many threads each line the lock holder touches is a transfer
    // from the last holder's core.
    [[maybe_unused]] char fPadBeforeRing[CacheLineBytes] = {};
    int32_t FTakenConnectionsCount = 0;
    int32_t FPooledConnectionsCount = 0;
    int32_t FHead = 0;
    int32_t FTail = 0;
    std::vector<TPooledConnection> FPooledConnections;
    // Return counter: written under FLockPooled, read by the maintenance pass without it.
    std::atomic<int32_t> FVersion{0};
    [[maybe_unused]] char fPadAfterRing[CacheLineBytes] = {};
    int32_t FStatistics[PoolStatisticsCount] = {};
    int32_t FDoomedConnectionsCount = 0;
    std::atomic<int32_t> FInvalidateVersion{0};
    std::atomic<int32_t> FClearVersion{0};
    platform::TEvent hBusy{true, true};
    int32_t FSlotWaiters = 0;             // requests asleep on hBusy
    platform::TCriticalSection fOwnLock;  // the lock of a pool without a manager
    // Guards the ring and both counts: the manager's lock, so that a get finds its pool and
    // takes a connection in one hold, and a put is one hold of it.
    platform::TCriticalSection& FLockPooled;
    int32_t fLimit;  // MaxPoolSize, at least one
};

class TValidateThread;

class TCRConnectionPoolManager : public platform::TObject {
    PLATFORM_CLASS(TCRConnectionPoolManager, platform::TObject)

    TCRConnectionPoolManager();
    // Stops and joins the validation thread, then frees every pool.
    ~TCRConnectionPoolManager() override;

    // The pool of the key (made when missing) hands out a connection.
    TCRConnection* InternalGetConnection(const TCRConnectionParameters& key);
    // Idle connections of every pool are closed; a pool whose connections are all back is
    // freed, any other serves no request again and is freed once they are back.
    void Clear();
    // Every pool closes its connections as they come back, instead of reusing them.
    void AsyncClear();
    // One validation pass over every pool, freeing the empty ones; the thread's work.
    void MaintainPools(const platform::TThread* thread);
    int PoolCount();
    // The pool at index in the order of creation; it lives while it holds connections.
    TCRConnectionPool* GetPool(int index);

    const TCustomDASQLMonitorClass* GetSQLMonitorClass() const { return FSQLMonitorClass; }
    void SetSQLMonitorClass(const TCustomDASQLMonitorClass* value) { FSQLMonitorClass = value; }
    void StartValidateThread();

protected:
    virtual TCRConnectionPool* CreatePool(const TCRConnectionParameters& key) = 0;
    virtual TCRConnection* PrepareReturnedConnection(TCRConnection* conn) { return conn; }
    friend class TCRConnectionPool;
    friend class TCRLocalConnectionPool;

private:
    std::vector<std::unique_ptr<TCRConnectionPool>> FPools;
    std::unique_ptr<TValidateThread> FValidateThread;
    // Every get and put of every pool takes this lock: its cache line holds nothing that
    // another object writes.
    [[maybe_unused]] char fPadBeforeLock[CacheLineBytes] = {};
    platform::TCriticalSection FLockGet;
    [[maybe_unused]] char fPadAfterLock[CacheLineBytes] = {};
    platform::TCriticalSection FLockList;
    const TCustomDASQLMonitorClass* FSQLMonitorClass = nullptr;  // not owned: a static class
};

// A pool manager class: its process-wide manager, found by an index in the list of
// managers, and the class operations of that manager.
class TCRConnectionPoolManagerClass {
public:
    virtual ~TCRConnectionPoolManagerClass() = default;
    virtual int GetManagerIndex() const = 0;
    virtual void SetManagerIndex(int value) const = 0;
    virtual TCRConnectionPoolManager* CreateManager() const = 0;

    // The class's manager (made and started when missing) hands out a connection of the
    // key's pool.
    TCRConnection* GetConnection(const TCRConnectionParameters& key,
                                 const TCustomDASQLMonitorClass* sqlMonitorClass) const;
    // The class's manager, or null.
    TCRConnectionPoolManager* Manager() const;
    void Clear() const;
    void AsyncClear() const;

private:
    friend void FreePoolManagerList();
    // The class's manager once made, so that a request finds it without the process-wide
    // lock; set and cleared under that lock with the manager index.
    mutable std::atomic<TCRConnectionPoolManager*> fStarted{nullptr};
};

// Frees every manager (each stops its thread and frees its pools). Runs at shut-down
// before the MySQL API object goes, and tests call it to start from no pools.
void FreePoolManagerList();

// Shortens the wait of a request on a full pool for the length of a scope.
class TPoolWaitScope {
public:
    explicit TPoolWaitScope(uint32_t milliseconds);
    ~TPoolWaitScope();
    TPoolWaitScope(const TPoolWaitScope&) = delete;
    TPoolWaitScope& operator=(const TPoolWaitScope&) = delete;

private:
    uint32_t fPrevious;
};

}  // namespace dal
