#include "foundation/CRTimer.h"

#include <thread>
#include <utility>

#include "foundation/CRFunctions.h"

namespace dal {

using platform::INFINITE;
using platform::TNotifyEvent;

const char16_t* const SNoTimers = u"Not enough timers available";

// ---- TCRTimer

TCRTimer::TCRTimer(platform::TComponent* owner)
    : platform::TComponent(owner), fLoop(platform::MessageLoop()) {}

TCRTimer::~TCRTimer() {
    // Only the kill: setting a timer, which may raise, has no place in a destructor.
    FEnabled = false;
    if (fTimerId != 0) fLoop->KillTimer(std::exchange(fTimerId, 0));
}

void TCRTimer::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    UpdateTimer();
}

void TCRTimer::SetInterval(uint32_t value) {
    if (value == FInterval) return;
    FInterval = value;
    UpdateTimer();
}

void TCRTimer::SetOnTimer(TNotifyEvent value) {
    FOnTimer = std::move(value);
    UpdateTimer();
}

void TCRTimer::UpdateTimer() {
    if (fTimerId != 0) {
        fLoop->KillTimer(std::exchange(fTimerId, 0));
    }
    if (FInterval == 0 || !FEnabled || !FOnTimer) return;
    if (fLoop != nullptr) fTimerId = fLoop->SetTimer(FInterval, [this] { TimerTick(); });
    if (fTimerId == 0) throw platform::EOutOfResources(SNoTimers);
}

void TCRTimer::TimerTick() {
    // A failing handler leaves the timer running; the application decides what to show.
    try {
        FireTimer();
    } catch (const std::exception& error) {
        platform::HandleApplicationException(this, error);
    }
}

void TCRTimer::FireTimer() {
    // Copied: the handler may replace itself or free this timer.
    if (TNotifyEvent handler = FOnTimer) handler(this);
}

// ---- TCRIntevalTread

TCRIntevalTread::TCRIntevalTread(platform::TComponent*) : FIntervalEvent(CreateSyncEvent(false)) {
    // The class is final and every member is set, so the thread may run Execute at once.
    Start();
}

TCRIntevalTread::~TCRIntevalTread() {
    Terminate();
    {
        std::lock_guard<std::mutex> lock(FLock);
        FEnabled = false;
        FIntervalEvent->SetEvent();
    }
    // Execute uses this class's members, so the thread must end before they go.
    if (ThreadID() != std::this_thread::get_id()) WaitFor();
}

bool TCRIntevalTread::CanFire() const {
    return FInterval != 0 && FEnabled && FOnTimer;
}

void TCRIntevalTread::SettingsChanged(std::unique_lock<std::mutex>& lock) {
    // Signalled under the lock, so the thread's reset of the event cannot swallow the
    // signal after it has read the old settings.
    if (CanFire()) FIntervalEvent->SetEvent();
    if (ThreadID() == std::this_thread::get_id()) return;  // from the handler itself
    fFiringDone.wait(lock, [this] { return !fFiring; });
}

bool TCRIntevalTread::GetEnabled() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FEnabled;
}

void TCRIntevalTread::SetEnabled(bool value) {
    std::unique_lock<std::mutex> lock(FLock);
    if (value == FEnabled) return;
    FEnabled = value;
    SettingsChanged(lock);
}

uint32_t TCRIntevalTread::GetInterval() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FInterval;
}

void TCRIntevalTread::SetInterval(uint32_t value) {
    std::unique_lock<std::mutex> lock(FLock);
    if (value == FInterval) return;
    FInterval = value;
    SettingsChanged(lock);
}

TNotifyEvent TCRIntevalTread::GetOnTimer() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FOnTimer;
}

void TCRIntevalTread::SetOnTimer(TNotifyEvent value) {
    // Always stored: two handlers may share their code and differ in their target, and a
    // std::function cannot be compared anyway.
    TNotifyEvent previous;
    std::unique_lock<std::mutex> lock(FLock);
    previous = std::exchange(FOnTimer, std::move(value));
    SettingsChanged(lock);
    lock.unlock();
    // `previous` dies here, outside the lock, in case its captures call back into us.
}

void TCRIntevalTread::Execute() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!Terminated()) {
        if (CanFire()) {
            const uint32_t interval = FInterval;
            lock.unlock();
            const platform::TWaitResult waited = FIntervalEvent->WaitFor(interval);
            lock.lock();
            // A signal means new settings or destruction: re-read them, fire nothing.
            if (waited == platform::wrTimeout && CanFire() && !Terminated()) {
                TNotifyEvent handler = FOnTimer;
                fFiring = true;
                lock.unlock();
                bool failed = false;
                try {
                    handler(this);
                } catch (const platform::Exception& error) {
                    platform::HandleApplicationException(this, error);
                    failed = true;
                } catch (...) {
                    lock.lock();
                    fFiring = false;
                    fFiringDone.notify_all();
                    throw;
                }
                handler = nullptr;
                lock.lock();
                fFiring = false;
                fFiringDone.notify_all();
                if (failed) return;
            }
        } else {
            lock.unlock();
            FIntervalEvent->WaitFor(INFINITE);
            lock.lock();
        }
        FIntervalEvent->ResetEvent();
    }
}

// ---- TCRIntevalProcessor

TCRIntevalProcessor::TCRIntevalProcessor(platform::TComponent* owner) {
    if (platform::IsConsoleProgram()) {
        FIntevalTread = std::make_unique<TCRIntevalTread>(owner);
    } else {
        // Not given to the owner: the processor alone frees it, and an owner freeing it
        // first would leave the processor with a dangling timer.
        FTimer = new TCRTimer(nullptr);
    }
}

TCRIntevalProcessor::~TCRIntevalProcessor() {
    platform::FreeAndNil(FTimer);
    FIntevalTread.reset();
}

bool TCRIntevalProcessor::GetEnabled() const {
    return FTimer ? FTimer->GetEnabled() : FIntevalTread->GetEnabled();
}

void TCRIntevalProcessor::SetEnabled(bool value) {
    if (FTimer)
        FTimer->SetEnabled(value);
    else
        FIntevalTread->SetEnabled(value);
}

uint32_t TCRIntevalProcessor::GetInterval() const {
    return FTimer ? FTimer->GetInterval() : FIntevalTread->GetInterval();
}

void TCRIntevalProcessor::SetInterval(uint32_t value) {
    if (FTimer)
        FTimer->SetInterval(value);
    else
        FIntevalTread->SetInterval(value);
}

TNotifyEvent TCRIntevalProcessor::GetOnTimer() const {
    return FTimer ? FTimer->GetOnTimer() : FIntevalTread->GetOnTimer();
}

void TCRIntevalProcessor::SetOnTimer(TNotifyEvent value) {
    if (FTimer)
        FTimer->SetOnTimer(std::move(value));
    else
        FIntevalTread->SetOnTimer(std::move(value));
}

}  // namespace dal
