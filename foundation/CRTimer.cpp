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
    fEnabled = false;
    UpdateTimer();
}

void TCRTimer::SetEnabled(bool value) {
    if (value == fEnabled) return;
    fEnabled = value;
    UpdateTimer();
}

void TCRTimer::SetInterval(uint32_t value) {
    if (value == fInterval) return;
    fInterval = value;
    UpdateTimer();
}

void TCRTimer::SetOnTimer(TNotifyEvent value) {
    fOnTimer = std::move(value);
    UpdateTimer();
}

void TCRTimer::UpdateTimer() {
    if (fTimerId != 0) {
        fLoop->KillTimer(std::exchange(fTimerId, 0));
    }
    if (fInterval == 0 || !fEnabled || !fOnTimer) return;
    if (fLoop != nullptr) fTimerId = fLoop->SetTimer(fInterval, [this] { TimerTick(); });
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
    if (TNotifyEvent handler = fOnTimer) handler(this);
}

// ---- TCRIntevalTread

TCRIntevalTread::TCRIntevalTread(platform::TComponent*) : fIntervalEvent(CreateSyncEvent(false)) {
    // The class is final and every member is set, so the thread may run Execute at once.
    Start();
}

TCRIntevalTread::~TCRIntevalTread() {
    Terminate();
    {
        std::lock_guard<std::mutex> lock(fLock);
        fEnabled = false;
        fIntervalEvent->SetEvent();
    }
    // Execute uses this class's members, so the thread must end before they go.
    if (ThreadID() != std::this_thread::get_id()) WaitFor();
}

bool TCRIntevalTread::CanFire() const {
    return fInterval != 0 && fEnabled && fOnTimer;
}

void TCRIntevalTread::SettingsChanged(std::unique_lock<std::mutex>& lock) {
    // Signalled under the lock, so the thread's reset of the event cannot swallow the
    // signal after it has read the old settings.
    if (CanFire()) fIntervalEvent->SetEvent();
    if (ThreadID() == std::this_thread::get_id()) return;  // from the handler itself
    fFiringDone.wait(lock, [this] { return !fFiring; });
}

bool TCRIntevalTread::GetEnabled() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fEnabled;
}

void TCRIntevalTread::SetEnabled(bool value) {
    std::unique_lock<std::mutex> lock(fLock);
    if (value == fEnabled) return;
    fEnabled = value;
    SettingsChanged(lock);
}

uint32_t TCRIntevalTread::GetInterval() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fInterval;
}

void TCRIntevalTread::SetInterval(uint32_t value) {
    std::unique_lock<std::mutex> lock(fLock);
    if (value == fInterval) return;
    fInterval = value;
    SettingsChanged(lock);
}

TNotifyEvent TCRIntevalTread::GetOnTimer() const {
    std::lock_guard<std::mutex> lock(fLock);
    return fOnTimer;
}

void TCRIntevalTread::SetOnTimer(TNotifyEvent value) {
    // Always stored: two handlers may share their code and differ in their target, and a
    // std::function cannot be compared anyway.
    TNotifyEvent previous;
    std::unique_lock<std::mutex> lock(fLock);
    previous = std::exchange(fOnTimer, std::move(value));
    SettingsChanged(lock);
    lock.unlock();
    // `previous` dies here, outside the lock, in case its captures call back into us.
}

void TCRIntevalTread::Execute() {
    std::unique_lock<std::mutex> lock(fLock);
    while (!Terminated()) {
        if (CanFire()) {
            const uint32_t interval = fInterval;
            lock.unlock();
            const platform::TWaitResult waited = fIntervalEvent->WaitFor(interval);
            lock.lock();
            // A signal means new settings or destruction: re-read them, fire nothing.
            if (waited == platform::wrTimeout && CanFire() && !Terminated()) {
                TNotifyEvent handler = fOnTimer;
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
            fIntervalEvent->WaitFor(INFINITE);
            lock.lock();
        }
        fIntervalEvent->ResetEvent();
    }
}

// ---- TCRIntevalProcessor

TCRIntevalProcessor::TCRIntevalProcessor(platform::TComponent* owner) {
    if (platform::IsConsoleProgram()) {
        fIntevalTread = std::make_unique<TCRIntevalTread>(owner);
    } else {
        // Not given to the owner: the processor alone frees it, and an owner freeing it
        // first would leave the processor with a dangling timer.
        fTimer = new TCRTimer(nullptr);
    }
}

TCRIntevalProcessor::~TCRIntevalProcessor() {
    platform::FreeAndNil(fTimer);
    fIntevalTread.reset();
}

bool TCRIntevalProcessor::GetEnabled() const {
    return fTimer ? fTimer->GetEnabled() : fIntevalTread->GetEnabled();
}

void TCRIntevalProcessor::SetEnabled(bool value) {
    if (fTimer)
        fTimer->SetEnabled(value);
    else
        fIntevalTread->SetEnabled(value);
}

uint32_t TCRIntevalProcessor::GetInterval() const {
    return fTimer ? fTimer->GetInterval() : fIntevalTread->GetInterval();
}

void TCRIntevalProcessor::SetInterval(uint32_t value) {
    if (fTimer)
        fTimer->SetInterval(value);
    else
        fIntevalTread->SetInterval(value);
}

TNotifyEvent TCRIntevalProcessor::GetOnTimer() const {
    return fTimer ? fTimer->GetOnTimer() : fIntevalTread->GetOnTimer();
}

void TCRIntevalProcessor::SetOnTimer(TNotifyEvent value) {
    if (fTimer)
        fTimer->SetOnTimer(std::move(value));
    else
        fIntevalTread->SetOnTimer(std::move(value));
}

}  // namespace dal
