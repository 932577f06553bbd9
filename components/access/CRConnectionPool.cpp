#include "components/access/CRConnectionPool.h"

#include <algorithm>
#include <atomic>

#include "driver/CRProps.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::TCriticalSectionGuard;
using platform::Variant;

namespace {

std::atomic<uint32_t> gPoolWaitMs{DefaultPoolWaitMs};

// The process-wide managers. Built on first use and never destroyed by static destruction:
// the shut-down step frees the managers it holds.
struct ManagerList {
    platform::TCriticalSection Lock;
    std::vector<std::unique_ptr<TCRConnectionPoolManager>> Managers;
    std::vector<const TCRConnectionPoolManagerClass*> Classes;
};

ManagerList& Managers() {
    static ManagerList* list = new ManagerList();
    return *list;
}

}  // namespace

TPoolWaitScope::TPoolWaitScope(uint32_t milliseconds) : fPrevious(gPoolWaitMs.load()) {
    gPoolWaitMs.store(milliseconds);
}

TPoolWaitScope::~TPoolWaitScope() {
    gPoolWaitMs.store(fPrevious);
}

// ---------------------------------------------------------------------------------------
// The key

TCRConnectionParameters::TCRConnectionParameters()
    : FHttpOptions(std::make_unique<THttpOptions>()) {}

TCRConnectionParameters::~TCRConnectionParameters() = default;

std::unique_ptr<TCRConnectionParameters> TCRConnectionParameters::Clone() const {
    auto copy = std::make_unique<TCRConnectionParameters>();
    copy->Assign(this);
    return copy;
}

bool TCRConnectionParameters::Equals(const TCRConnectionParameters* other) const {
    // Every request compares its key with the pools' keys: the cheap fields go first, and
    // the server name, usually written the same way, is folded only when it differs.
    return other && MinPoolSize == other->MinPoolSize && MaxPoolSize == other->MaxPoolSize &&
           ConnectionLifeTime == other->ConnectionLifeTime && Validate == other->Validate &&
           IOHandler == other->IOHandler && platform::SameChars(Username, other->Username) &&
           platform::SameChars(Password, other->Password) &&
           (platform::SameChars(Server, other->Server) ||
            platform::AnsiSameText(Server, other->Server)) &&
           FHttpOptions->Equals(other->FHttpOptions.get());
}

bool TCRConnectionParameters::SetProp(int prop, const Variant&) {
    UnknownPropError(prop);
}

String TCRConnectionParameters::GetLoginText() const {
    return u"Username=" + Username + u"\rServer=" + Server + u"\r";
}

String TCRConnectionParameters::GetPoolingText() const {
    return u"MinPoolSize=" + platform::IntToStr(MinPoolSize) + u"\rMaxPoolSize=" +
           platform::IntToStr(MaxPoolSize) + u"\rConnectionLifeTime=" +
           platform::IntToStr(ConnectionLifeTime) + u"\rValidate=" +
           (Validate ? u"True" : u"False") + u"\r";
}

void TCRConnectionParameters::Assign(const platform::TPersistent* source) {
    if (!source || !source->InheritsFrom(TCRConnectionParameters::StaticClassInfo())) {
        platform::TPersistent::Assign(source);
        return;
    }
    auto* other = static_cast<const TCRConnectionParameters*>(source);
    FHttpOptions->Assign(*other->FHttpOptions);
    MinPoolSize = other->MinPoolSize;
    MaxPoolSize = other->MaxPoolSize;
    Username = other->Username;
    Server = other->Server;
    Password = other->Password;
    ConnectionLifeTime = other->ConnectionLifeTime;
    Validate = other->Validate;
    IOHandler = other->IOHandler;
    OnError = other->OnError;
}

// ---------------------------------------------------------------------------------------
// The pool

TCRConnectionPool::TCRConnectionPool(TCRConnectionPoolManager* manager,
                                     const TCRConnectionParameters& connectionParameters)
    : FConnectionParameters(connectionParameters.Clone()), FManager(manager) {
    // An error handler belongs to the request, whose component may go before the pool: a
    // new connection gets the handler of the request that opens it.
    FConnectionParameters->OnError = nullptr;
    PoolMessage(u"Connection pool created", false, true);
}

TCRConnectionPool::~TCRConnectionPool() = default;

bool TCRConnectionPool::PutConnection(TCRConnection* conn) {
    return InternalPutConnection(FManager->PrepareReturnedConnection(conn));
}

platform::TObject* TCRConnectionPool::MonitorManager() const {
    return FManager;
}

bool TCRConnectionPool::IsTraced() const {
    const TCustomDASQLMonitorClass* monitorClass =
        FManager ? FManager->GetSQLMonitorClass() : nullptr;
    return monitorClass && monitorClass->HasMonitor();
}

void TCRConnectionPool::PoolMessage(const char16_t* text, bool withCount, bool withParams) {
    // Every get and put sends one: without a monitor no text is made.
    if (IsTraced()) FManager->GetSQLMonitorClass()->PoolMessage(this, text, withCount, withParams);
}

bool TCRConnectionPool::IsUnused() {
    // Requests first: a request that has ended took its slot before, so a count read after
    // it sees that slot.
    return fRequests.load() == 0 && GetTotalConnectionsCount() == 0;
}

// ---------------------------------------------------------------------------------------
// The working pool

TCRLocalConnectionPool::TCRLocalConnectionPool(TCRConnectionPoolManager* manager,
                                               const TCRConnectionParameters& connectionParameters)
    : TCRConnectionPool(manager, connectionParameters),
      FLockPooled(manager ? manager->FLockGet : fOwnLock),
      fLimit(std::max(connectionParameters.MaxPoolSize, 1)) {
    FPooledConnections.assign(size_t(fLimit), TPooledConnection());
}

TCRLocalConnectionPool::~TCRLocalConnectionPool() {
    Clear();
    PoolMessage(u"Connection pool destroyed", false, true);
}

TCRConnectionClass TCRLocalConnectionPool::GetConnectionClass() {
    platform::AssertionFailed(u"Abstract method");
}

int32_t TCRLocalConnectionPool::PooledConnectionsCount() const {
    TCriticalSectionGuard lock(FLockPooled);
    return FPooledConnectionsCount;
}

int32_t TCRLocalConnectionPool::TakenConnectionsCount() {
    TCriticalSectionGuard lock(FLockPooled);
    return FTakenConnectionsCount;
}

int32_t TCRLocalConnectionPool::GetTotalConnectionsCount() {
    TCriticalSectionGuard lock(FLockPooled);
    return FPooledConnectionsCount + FTakenConnectionsCount;
}

void TCRLocalConnectionPool::IncTakenCount() {
    ++FTakenConnectionsCount;
}

// hBusy is touched only for a request waiting on a full pool: the gets and puts of a pool
// that has no waiter leave it alone.
void TCRLocalConnectionPool::ReleaseTakenCountLocked() {
    if (FTakenConnectionsCount-- >= fLimit && FSlotWaiters > 0) hBusy.SetEvent();
}

int32_t TCRLocalConnectionPool::SlotWaitersCount() {
    TCriticalSectionGuard lock(FLockPooled);
    return FSlotWaiters;
}

bool TCRLocalConnectionPool::WaitForSlot(uint32_t milliseconds) {
    {
        TCriticalSectionGuard lock(FLockPooled);
        if (FTakenConnectionsCount < fLimit) return true;
        // Reset and counted under the lock: a slot freed after this sets the event.
        ++FSlotWaiters;
        hBusy.ResetEvent();
    }
    const bool signaled = hBusy.WaitFor(milliseconds) == platform::wrSignaled;
    TCriticalSectionGuard lock(FLockPooled);
    --FSlotWaiters;
    return signaled;
}

void TCRLocalConnectionPool::ReleaseTakenCount() {
    // The last touch of the pool on a return: once the count is down, an empty pool may go.
    TCriticalSectionGuard lock(FLockPooled);
    ReleaseTakenCountLocked();
}

void TCRLocalConnectionPool::PushIdle(TCRConnection* conn, int32_t version) {
    platform::Assert(FPooledConnectionsCount < fLimit);
    // Counted under the lock, whose holder has the counter's cache line already.
    if (version == StampOnReturn) {
        version = FVersion.load(std::memory_order_relaxed) + 1;
        FVersion.store(version, std::memory_order_relaxed);
    }
    FPooledConnections[size_t(FTail)] = {conn, version};
    FTail = (FTail + 1) % fLimit;
    ++FPooledConnectionsCount;
}

TCRConnection* TCRLocalConnectionPool::PopIdle(int32_t& version) {
    const TPooledConnection entry = std::exchange(FPooledConnections[size_t(FHead)], {});
    version = entry.Version;
    FHead = (FHead + 1) % fLimit;
    --FPooledConnectionsCount;
    return entry.Connection;
}

bool TCRLocalConnectionPool::TakeFromPool(TCRConnection*& conn, int32_t& version, bool count) {
    TCriticalSectionGuard lock(FLockPooled);
    if (FPooledConnectionsCount == 0) return false;
    if (count) {
        if (FTakenConnectionsCount >= fLimit) return false;
        IncTakenCount();
    }
    conn = PopIdle(version);
    return true;
}

bool TCRLocalConnectionPool::TakeSlot(TCRConnection*& conn) {
    TCriticalSectionGuard lock(FLockPooled);
    if (FTakenConnectionsCount >= fLimit) return false;
    IncTakenCount();
    int32_t version = 0;
    conn = FPooledConnectionsCount > 0 ? PopIdle(version) : nullptr;
    return true;
}

bool TCRLocalConnectionPool::CheckValid(TCRConnection* conn) {
    bool valid = false;
    try {
        valid = conn->CheckIsValid();
    } catch (...) {
    }
    conn->SetPoolVersion(FInvalidateVersion.load());
    return valid;
}

bool TCRLocalConnectionPool::IsAlive(TCRConnection* conn) const {
    const int32_t lifeTime = FConnectionParameters->ConnectionLifeTime;
    return lifeTime == 0 ||
           platform::TickDifference(conn->GetConnectionTime(), platform::GetTickCount()) <=
               uint32_t(lifeTime);
}

void TCRLocalConnectionPool::DestroyConnection(TCRConnection* conn, bool keepTaken) {
    try {
        conn->Disconnect();
    } catch (...) {
    }
    try {
        platform::Free(conn);
    } catch (...) {
    }
    PoolMessage(u"Connection destroyed in pool", true, false);
    if (!keepTaken) ReleaseTakenCount();
}

void TCRLocalConnectionPool::InitConnection(TCRConnection* conn) {
    const TCRConnectionParameters& key = *FConnectionParameters;
    conn->SetServer(key.Server);
    conn->SetUsername(key.Username);
    conn->SetPassword(key.Password);
}

void TCRLocalConnectionPool::OpenConnection(TCRConnection* conn) {
    conn->Connect(String());
}

TCRConnection* TCRLocalConnectionPool::CreateNewConnection(const TCRConnectionParameters& request) {
    TCRConnectionClass connectionClass = GetConnectionClass();
    TCRConnection* conn = connectionClass.Create();
    try {
        InitConnection(conn);
        conn->SetOnError(request.OnError);
    } catch (...) {
        platform::Free(conn);
        throw;
    }
    return conn;
}

TCRConnection* TCRLocalConnectionPool::GetConnection() {
    return GetConnection(*FConnectionParameters);
}

TCRConnection* TCRLocalConnectionPool::GetConnection(const TCRConnectionParameters& request) {
    // A full pool is waited on up to the wait time, even when other waiters take the
    // slots freed meanwhile.
    TCRConnection* conn = nullptr;
    if (!TakeSlot(conn)) {
        const uint32_t wait = gPoolWaitMs.load();
        const uint32_t start = platform::GetTickCount();
        for (;;) {
            const uint32_t elapsed = platform::TickDifference(start, platform::GetTickCount());
            const uint32_t left = elapsed < wait ? wait - elapsed : 0;
            if (!WaitForSlot(left)) throw platform::Exception(String(SMaxConnectionsReached));
            if (TakeSlot(conn)) break;
            if (left == 0) throw platform::Exception(String(SMaxConnectionsReached));
        }
    }
    return CompleteGet(conn, request);
}

TCRConnection* TCRLocalConnectionPool::CompleteGet(TCRConnection* conn,
                                                   const TCRConnectionParameters& request) {
    int32_t version = 0;
    while (conn) {
        const bool cleared = conn->GetPoolVersion() < FClearVersion.load();
        const bool mustCheck =
            FConnectionParameters->Validate || conn->GetPoolVersion() < FInvalidateVersion.load();
        if (!cleared && (!mustCheck || CheckValid(conn))) break;
        DestroyConnection(conn, true);
        conn = nullptr;
        TakeFromPool(conn, version, false);
    }
    if (!conn) {
        try {
            conn = CreateNewConnection(request);
        } catch (...) {
            ReleaseTakenCount();
            throw;
        }
        PoolMessage(u"Connection created in pool", true, false);
        try {
            OpenConnection(conn);
        } catch (...) {
            DestroyConnection(conn, false);
            throw;
        }
    }
    conn->SetPool(this);
    conn->SetPoolVersion(FInvalidateVersion.load());
    PoolMessage(u"Connection taken from pool", true, false);
    return conn;
}

void TCRLocalConnectionPool::InternalReturnConnection(TCRConnection* conn, int32_t version) {
    const bool traced = IsTraced();
    {
        TCriticalSectionGuard lock(FLockPooled);
        PushIdle(conn, version);
        // Untraced, the slot goes back in the same hold. The pool's count of connections
        // does not change, so it cannot be freed before the lock is left.
        if (!traced) {
            ReleaseTakenCountLocked();
            return;
        }
    }
    // The message reports the idle count with this connection in it; the slot goes back
    // last, since a pool may be freed once it is back.
    PoolMessage(u"Connection returned to pool", true, false);
    ReleaseTakenCount();
}

bool TCRLocalConnectionPool::InternalPutConnection(TCRConnection* conn) {
    platform::Assert(conn->GetPool() == this);
    conn->SetPool(nullptr);
    const int32_t poolVersion = conn->GetPoolVersion();
    // A cleared pool is found by no request again: what comes back to it closes. So does a
    // session whose last user left a transaction open on the server: the next user's COMMIT
    // would commit that work, and closing rolls it back. And so does one left with autocommit
    // off: the next user's writes, reported done, would be rolled back when it closed.
    if (!IsCleared() && IsAlive(conn) && conn->GetIsValid() &&
        poolVersion >= FClearVersion.load() &&
        (poolVersion >= FInvalidateVersion.load() || CheckValid(conn)) &&
        !conn->GetInServerTransaction() && conn->GetServerAutoCommit()) {
        InternalReturnConnection(conn, StampOnReturn);
        return true;
    }
    DestroyConnection(conn, false);
    return false;
}

void TCRLocalConnectionPool::Maintain() {
    const int32_t oldest = FStatistics[PoolStatisticsCount - 1];
    const int32_t previous = FStatistics[0];
    std::copy_backward(FStatistics, FStatistics + PoolStatisticsCount - 1,
                       FStatistics + PoolStatisticsCount);
    FStatistics[0] = FVersion.load();
    const int32_t target = (FDoomedConnectionsCount + 6) / 8;
    int32_t tail;
    {
        TCriticalSectionGuard lock(FLockPooled);
        FDoomedConnectionsCount =
            FPooledConnectionsCount - FConnectionParameters->MinPoolSize - target;
        tail = FTail;
    }
    int32_t closed = 0;
    TCRConnection* conn = nullptr;
    int32_t stamp = 0;
    auto headIsNotAt = [this](int32_t position) {
        TCriticalSectionGuard lock(FLockPooled);
        return FHead != position;
    };
    while (headIsNotAt(tail) && TakeFromPool(conn, stamp, true)) {
        const int32_t poolVersion = conn->GetPoolVersion();
        // A connection returned since the last pass needs no request to the server.
        const bool keep =
            stamp > oldest && IsAlive(conn) && poolVersion >= FClearVersion.load() &&
            ((previous < stamp && poolVersion >= FInvalidateVersion.load()) || CheckValid(conn));
        if (keep) {
            InternalReturnConnection(conn, stamp);
        } else {
            DestroyConnection(conn, false);
            ++closed;
        }
    }
    for (int32_t i = closed; i < target; ++i) {
        if (!TakeFromPool(conn, stamp, true)) break;
        DestroyConnection(conn, false);
    }
}

void TCRLocalConnectionPool::Clear() {
    TCRConnection* conn = nullptr;
    int32_t stamp = 0;
    while (TakeFromPool(conn, stamp, false)) DestroyConnection(conn, true);
}

void TCRLocalConnectionPool::AsyncClear() {
    ++FInvalidateVersion;
    ++FClearVersion;
}

void TCRLocalConnectionPool::Invalidate() {
    ++FInvalidateVersion;
}

// ---------------------------------------------------------------------------------------
// The validation thread

class TValidateThread : public platform::TThread {
    PLATFORM_CLASS(TValidateThread, platform::TThread)

    explicit TValidateThread(TCRConnectionPoolManager* manager) : FManager(manager) {}
    ~TValidateThread() override { Stop(); }

    // Ends the wait at once; the pass under way stops before its next pool.
    void Stop() {
        Terminate();
        FEvent.SetEvent();
        if (Started()) WaitFor();
    }

protected:
    void Execute() override {
        uint32_t elapsed = 0;
        while (!Terminated()) {
            if (elapsed < ValidateIntervalMs &&
                FEvent.WaitFor(ValidateIntervalMs - elapsed) == platform::wrSignaled)
                break;
            const uint32_t start = platform::GetTickCount();
            FManager->MaintainPools(this);
            elapsed = platform::TickDifference(start, platform::GetTickCount());
        }
    }

private:
    TCRConnectionPoolManager* FManager;  // not owned: the manager stops this thread first
    platform::TEvent FEvent{true, false};
};

// ---------------------------------------------------------------------------------------
// The manager

TCRConnectionPoolManager::TCRConnectionPoolManager() = default;

TCRConnectionPoolManager::~TCRConnectionPoolManager() {
    if (FValidateThread) FValidateThread->Stop();
    FValidateThread.reset();
    TCriticalSectionGuard list(FLockList);
    TCriticalSectionGuard get(FLockGet);
    while (!FPools.empty()) FPools.pop_back();
}

void TCRConnectionPoolManager::StartValidateThread() {
    FValidateThread = std::make_unique<TValidateThread>(this);
    FValidateThread->Start();
}

int TCRConnectionPoolManager::PoolCount() {
    TCriticalSectionGuard get(FLockGet);
    return static_cast<int>(FPools.size());
}

TCRConnectionPool* TCRConnectionPoolManager::GetPool(int index) {
    TCriticalSectionGuard get(FLockGet);
    return FPools.at(size_t(index)).get();
}

TCRConnection* TCRConnectionPoolManager::InternalGetConnection(const TCRConnectionParameters& key) {
    TCRConnectionPool* pool = nullptr;
    TCRConnection* conn = nullptr;
    bool slotTaken = false;
    {
        // The lookup and, when the pool has a free slot, the take are one hold of the lock.
        // A request waiting on a full pool, or opening a new connection, holds it no longer
        // and keeps no other request waiting.
        TCriticalSectionGuard get(FLockGet);
        for (const auto& candidate : FPools) {
            if (!candidate->IsCleared() && candidate->GetConnectionParameters().Equals(&key)) {
                pool = candidate.get();
                break;
            }
        }
        if (!pool) {
            FPools.emplace_back(CreatePool(key));
            pool = FPools.back().get();
        }
        slotTaken = pool->TakeSlot(conn);
        if (!slotTaken) pool->BeginRequest();
    }
    // A taken slot keeps the pool alive by itself.
    if (slotTaken) return pool->CompleteGet(conn, key);
    struct RequestEnd {
        TCRConnectionPool* pool;
        ~RequestEnd() { pool->EndRequest(); }
    } end{pool};
    return pool->GetConnection(key);
}

void TCRConnectionPoolManager::MaintainPools(const platform::TThread* thread) {
    TCriticalSectionGuard list(FLockList);
    // Pools leave the list only under FLockList, so these stay alive through the pass.
    std::vector<TCRConnectionPool*> pools;
    {
        TCriticalSectionGuard get(FLockGet);
        for (const auto& pool : FPools) pools.push_back(pool.get());
    }
    for (auto it = pools.rbegin(); it != pools.rend(); ++it) {
        if (thread && thread->Terminated()) return;
        (*it)->Maintain();
        TCriticalSectionGuard get(FLockGet);
        if ((*it)->IsUnused())
            std::erase_if(FPools, [&](const auto& pool) { return pool.get() == *it; });
    }
}

void TCRConnectionPoolManager::Clear() {
    TCriticalSectionGuard list(FLockList);
    TCriticalSectionGuard get(FLockGet);
    for (const auto& pool : FPools) {
        // Taken connections close as they come back.
        pool->AsyncClear();
        pool->MarkCleared();
        pool->Clear();
    }
    // A pool whose connections are still taken lives on until they are back.
    std::erase_if(FPools, [](const auto& pool) { return pool->IsUnused(); });
}

void TCRConnectionPoolManager::AsyncClear() {
    TCriticalSectionGuard list(FLockList);
    TCriticalSectionGuard get(FLockGet);
    for (const auto& pool : FPools) pool->AsyncClear();
}

// ---------------------------------------------------------------------------------------
// Manager classes and the process-wide list

TCRConnectionPoolManager* TCRConnectionPoolManagerClass::Manager() const {
    ManagerList& list = Managers();
    TCriticalSectionGuard lock(list.Lock);
    const int index = GetManagerIndex();
    return index >= 0 && index < int(list.Managers.size()) ? list.Managers[size_t(index)].get()
                                                           : nullptr;
}

TCRConnection* TCRConnectionPoolManagerClass::GetConnection(
    const TCRConnectionParameters& key, const TCustomDASQLMonitorClass* sqlMonitorClass) const {
    TCRConnectionPoolManager* manager = fStarted.load(std::memory_order_acquire);
    if (manager) return manager->InternalGetConnection(key);
    ManagerList& list = Managers();
    {
        TCriticalSectionGuard lock(list.Lock);
        const int index = GetManagerIndex();
        if (index >= 0) {
            manager = list.Managers[size_t(index)].get();
        } else {
            list.Managers.emplace_back(CreateManager());
            list.Classes.push_back(this);
            manager = list.Managers.back().get();
            SetManagerIndex(int(list.Managers.size()) - 1);
            manager->SetSQLMonitorClass(sqlMonitorClass);
            manager->StartValidateThread();
        }
        fStarted.store(manager, std::memory_order_release);
    }
    return manager->InternalGetConnection(key);
}

void TCRConnectionPoolManagerClass::Clear() const {
    if (TCRConnectionPoolManager* manager = Manager()) manager->Clear();
}

void TCRConnectionPoolManagerClass::AsyncClear() const {
    if (TCRConnectionPoolManager* manager = Manager()) manager->AsyncClear();
}

void FreePoolManagerList() {
    ManagerList& list = Managers();
    std::vector<std::unique_ptr<TCRConnectionPoolManager>> managers;
    {
        TCriticalSectionGuard lock(list.Lock);
        for (const TCRConnectionPoolManagerClass* managerClass : list.Classes) {
            managerClass->SetManagerIndex(-1);
            managerClass->fStarted.store(nullptr, std::memory_order_release);
        }
        list.Classes.clear();
        managers.swap(list.Managers);
    }
    while (!managers.empty()) managers.pop_back();
}

}  // namespace dal
