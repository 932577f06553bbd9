#pragma once

// Locks, events, threads and the millisecond clock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Objects.h"

namespace platform {

PLATFORM_DECLARE_EXCEPTION(EThread, Exception);

constexpr uint32_t INFINITE = 0xFFFFFFFF;

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

class TSynchroObject : public TObject {
    PLATFORM_CLASS(TSynchroObject, TObject)

    virtual void Acquire() {}
    virtual void Release() {}
    virtual TWaitResult WaitFor(uint32_t timeoutMs);
};

// A re-entrant lock: the thread holding it may enter again and leaves as often.
// Most holds are a few instructions long, so a thread that finds the lock held first spins
// briefly, reading without writing so that the spinners do not fight over the lock's cache
// line, and only then sleeps; a release wakes a sleeper only when there is one, since each
// side of a sleep costs a system call.
class TCriticalSection : public TSynchroObject {
    PLATFORM_CLASS(TCriticalSection, TSynchroObject)

    void Enter() {
        if (TryEnter()) return;
        Wait();
        fOwner.store(ThreadMark(), std::memory_order_relaxed);
        fDepth = 1;
    }
    void Leave() {
        if (--fDepth > 0) return;
        fOwner.store(nullptr, std::memory_order_relaxed);
        fState.store(0);
        if (fSleepers.load() > 0) Wake();
    }
    bool TryEnter() {
        const void* self = ThreadMark();
        if (fOwner.load(std::memory_order_relaxed) == self) {
            ++fDepth;
            return true;
        }
        if (!TryLock()) return false;
        fOwner.store(self, std::memory_order_relaxed);
        fDepth = 1;
        return true;
    }
    void Acquire() override { Enter(); }
    void Release() override { Leave(); }

private:
    static constexpr int EnterSpinPauses = 4000;  // pauses spun before sleeping
    static constexpr int MaxSpinBackoff = 64;

    bool TryLock() {
        int expected = 0;
        return fState.load(std::memory_order_relaxed) == 0 &&
               fState.compare_exchange_strong(expected, 1, std::memory_order_acquire);
    }
    // Spins, then sleeps until the lock is taken.
    void Wait();
    void Wake();
    // An address unique to the calling thread while it runs.
    static const void* ThreadMark() {
        static thread_local const char mark = 0;
        return &mark;
    }

    std::atomic<int> fState{0};     // 1 while held
    std::atomic<int> fSleepers{0};  // threads asleep, or about to sleep, on fState
    std::atomic<const void*> fOwner{nullptr};
    int fDepth = 0;  // the owner's entries; only the owner touches it
};

// Holds a critical section for its scope.
class TCriticalSectionGuard {
public:
    explicit TCriticalSectionGuard(TCriticalSection& section) : fSection(section) {
        fSection.Enter();
    }
    ~TCriticalSectionGuard() { fSection.Leave(); }
    TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
    TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
    TCriticalSection& fSection;
};

// A manual-reset event stays signalled until ResetEvent and releases every waiter; an
// auto-reset event releases one waiter and turns unsignalled again.
class TEvent : public TSynchroObject {
    PLATFORM_CLASS(TEvent, TSynchroObject)

    explicit TEvent(bool manualReset = true, bool initialState = false)
        : fManualReset(manualReset), fSignaled(initialState) {}

    void SetEvent();
    void ResetEvent();
    // Waits at most timeoutMs milliseconds (INFINITE: no limit).
    TWaitResult WaitFor(uint32_t timeoutMs) override;
    bool ManualReset() const { return fManualReset; }

private:
    std::mutex fMutex;
    std::condition_variable fCondition;
    const bool fManualReset;
    bool fSignaled;
};

// A thread that runs Execute once, started by Start(). Stopping is cooperative: Terminate
// sets Terminated, which Execute is expected to check; nothing kills the thread.
// A descendant whose Execute uses its own members must stop the thread in its own
// destructor (Terminate, wake it, WaitFor), because by the time the base destructor
// waits, those members are gone. The base destructor still terminates and waits.
class TThread : public TObject {
    PLATFORM_CLASS(TThread, TObject)

    TThread() = default;
    ~TThread() override;

    // EThread when started before.
    void Start();
    void Terminate() { fTerminated.store(true); }
    bool Terminated() const { return fTerminated.load(); }
    bool Started() const { return fStarted.load(); }
    bool Finished() const { return FFinished.load(); }
    // Waits until Execute has returned and answers ReturnValue. From the thread itself or
    // before Start it raises EThread.
    int WaitFor();
    int ReturnValue() const { return fReturnValue.load(); }
    // An exception that escaped Execute, or null.
    std::exception_ptr FatalException() const;
    std::thread::id ThreadID() const { return CurrentThreadId(); }

protected:
    virtual void Execute() = 0;
    void SetReturnValue(int value) { fReturnValue.store(value); }

private:
    void Run();
    std::thread::id CurrentThreadId() const;

    std::thread fThread;
    std::thread::id fThreadId;
    std::atomic<bool> fTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<int> fReturnValue{0};
    std::atomic<bool> fStarted{false};
    mutable std::mutex fStateMutex;  // guards fThreadId and fFatalException
    std::mutex fJoinMutex;
    std::exception_ptr fFatalException;
};

void Sleep(uint32_t milliseconds);

// Answer the new value.
int32_t InterlockedIncrement(int32_t& addend);
int32_t InterlockedDecrement(int32_t& addend);
// Answers the previous value.
int32_t InterlockedExchange(int32_t& target, int32_t value);

// Milliseconds from a monotonic clock, wrapping at 2^32 (about 49.7 days). Tests may put
// their own clock in place; ResetTickCountSource brings the real one back.
uint32_t GetTickCount();
uint64_t GetTickCount64();
void SetTickCountSource(std::function<uint32_t()> source);
void ResetTickCountSource();
// Milliseconds from start to end across a wrap of the counter.
inline uint32_t TickDifference(uint32_t start, uint32_t end) {
    return end - start;
}

}  // namespace platform
