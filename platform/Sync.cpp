/*
 * Puts thread synchronisation on top of Linux futexes and the C++ standard library, and reads the
 * millisecond clock. A contended lock entry spins first and then sleeps on the lock word itself,
 * while events pair a flag with a condition variable. A thread object runs its body once: Start
 * publishes the thread's id under a mutex before the body may begin, and waiting joins under a
 * second mutex. The 32-bit tick count can be redirected to a replacement clock shared by the whole
 * process.
 */
#include "platform/Sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace platform {

TWaitResult TSynchroObject::WaitFor(uint32_t) {
    return wrError;
}

// ---- TCriticalSection

namespace {

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int* FutexWord(std::atomic<int>& word) {
    static_assert(sizeof(std::atomic<int>) == sizeof(int));
    return reinterpret_cast<int*>(&word);
}

}  // namespace

void TCriticalSection::Wait() {
    // The wait between looks doubles: under many threads, waiters that keep reading the lock's
    // cache line slow the holder, whose every write to it must fetch the line back.
    int pauses = 1;
    // Rounds pause 1, 2, 4 and so on up to 64 times; spent passes 4000 after 67 tries at the lock.
    for (int spent = 0; spent < EnterSpinPauses; spent += pauses) {
        for (int i = 0; i < pauses; ++i) CpuRelax();
        if (TryLock()) return;
        pauses = std::min(pauses * 2, MaxSpinBackoff);
    }
    // Counted before the last try: a release either leaves the lock to that try or sees the
    // sleeper and wakes it.
    fSleepers.fetch_add(1);
    // An old value of 0 means this thread now holds the lock. The kernel sleeps only while the
    // word is still 1, so a release just before the call is not missed, and a stray wake-up merely
    // loops.
    while (fState.exchange(1) != 0)
        syscall(SYS_futex, FutexWord(fState), FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
    fSleepers.fetch_sub(1);
}

void TCriticalSection::Wake() {
    syscall(SYS_futex, FutexWord(fState), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// ---- TEvent

void TEvent::SetEvent() {
    {
        // Setting the flag under the mutex keeps a waiter from missing it between its check and
        // its sleep.
        std::lock_guard<std::mutex> lock(fMutex);
        fSignaled = true;
    }
    if (fManualReset)
        fCondition.notify_all();
    else
        fCondition.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> lock(fMutex);
    fSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(fMutex);
    auto signaled = [this] { return fSignaled; };
    // Passed on as a number, INFINITE would be a finite wait of about 49.7 days.
    if (timeoutMs == INFINITE) {
        fCondition.wait(lock, signaled);
    } else if (!fCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled)) {
        return wrTimeout;
    }
    // Cleared under the lock that saw it set, so one waiter consumes it; two SetEvent calls before
    // a wait count as one.
    if (!fManualReset) fSignaled = false;
    return wrSignaled;
}

// ---- TThread

TThread::~TThread() {
    if (!fStarted) return;
    Terminate();
    if (CurrentThreadId() == std::this_thread::get_id()) {
        fThread.detach();  // joining itself would abort; the caller broke the rules already
        return;
    }
    std::lock_guard<std::mutex> lock(fJoinMutex);
    if (fThread.joinable()) fThread.join();
}

void TThread::Start() {
    std::lock_guard<std::mutex> lock(fStateMutex);
    // fStarted is never cleared, so a finished thread cannot be started again either.
    if (fStarted) throw EThread(u"Cannot call Start on a running or suspended thread");
    // The new thread waits on the lock in Run until its id is stored.
    fThread = std::thread([this] { Run(); });
    fThreadId = fThread.get_id();
    fStarted = true;
}

std::thread::id TThread::CurrentThreadId() const {
    std::lock_guard<std::mutex> lock(fStateMutex);
    // The stored id outlives the join, after which fThread.get_id() would no longer name the
    // thread.
    return fThreadId;
}

void TThread::Run() {
    { std::lock_guard<std::mutex> lock(fStateMutex); }
    // An exception leaving a std::thread's function would end the process.
    try {
        Execute();
    } catch (...) {
        std::lock_guard<std::mutex> lock(fStateMutex);
        fFatalException = std::current_exception();
    }
    FFinished.store(true);
}

int TThread::WaitFor() {
    if (!fStarted) throw EThread(u"Cannot wait for a thread that was not started");
    if (CurrentThreadId() == std::this_thread::get_id())
        throw EThread(u"Cannot call WaitFor on the current thread");
    // A second waiter blocks here until the first has joined, then finds nothing joinable and gets
    // the same value.
    std::lock_guard<std::mutex> lock(fJoinMutex);
    if (fThread.joinable()) fThread.join();
    return fReturnValue.load();
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard<std::mutex> lock(fStateMutex);
    return fFatalException;
}

// ---- Free routines

void Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int32_t InterlockedIncrement(int32_t& addend) {
    return std::atomic_ref<int32_t>(addend) += 1;
}

int32_t InterlockedDecrement(int32_t& addend) {
    return std::atomic_ref<int32_t>(addend) -= 1;
}

int32_t InterlockedExchange(int32_t& target, int32_t value) {
    return std::atomic_ref<int32_t>(target).exchange(value);
}

namespace {

struct TickSource {
    std::atomic<bool> replaced{false};
    std::mutex mutex;
    std::shared_ptr<std::function<uint32_t()>> source;
};

TickSource& GetTickSource() {
    static TickSource tickSource;
    return tickSource;
}

}  // namespace

uint64_t GetTickCount64() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t GetTickCount() {
    TickSource& ticks = GetTickSource();
    if (ticks.replaced.load(std::memory_order_acquire)) {
        std::shared_ptr<std::function<uint32_t()>> source;
        {
            std::lock_guard<std::mutex> lock(ticks.mutex);
            // The copy keeps the callable alive if it is replaced during the call; after a reset
            // it is null and the real clock answers.
            source = ticks.source;
        }
        // Called outside the lock: a test clock may itself read or replace the source.
        if (source) return (*source)();
    }
    return static_cast<uint32_t>(GetTickCount64());
}

void SetTickCountSource(std::function<uint32_t()> source) {
    if (!source) {
        // Must come before the lock below, since the reset takes the same non-recursive mutex.
        ResetTickCountSource();
        return;
    }
    TickSource& ticks = GetTickSource();
    std::lock_guard<std::mutex> lock(ticks.mutex);
    ticks.source = std::make_shared<std::function<uint32_t()>>(std::move(source));
    ticks.replaced.store(true, std::memory_order_release);
}

void ResetTickCountSource() {
    TickSource& ticks = GetTickSource();
    std::lock_guard<std::mutex> lock(ticks.mutex);
    ticks.replaced.store(false, std::memory_order_release);
    ticks.source.reset();
}

}  // namespace platform
