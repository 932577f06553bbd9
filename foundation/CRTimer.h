#pragma once

// The library's periodic timers.
//
// TCRTimer ticks on the GUI thread through the installed message loop (platform/
// MessageLoop.h), which stands in for window timer messages. TCRIntevalTread ticks on a
// thread of its own for programs without a loop: its handler runs on that thread, so a
// handler that touches datasets or controls must synchronise on its own. The thread waits
// on an event and is always stopped cooperatively, never killed. TCRIntevalProcessor picks
// one of the two: the window timer when a loop is installed, the thread otherwise.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/MessageLoop.h"
#include "platform/Objects.h"
#include "platform/Sync.h"

namespace dal {

// "Not enough timers available": the loop had no timer to give.
extern const char16_t* const SNoTimers;

// Fires OnTimer(this) every Interval milliseconds on the loop's thread while Enabled is
// True, Interval is not 0 and OnTimer is set. Each change of these re-arms the timer, so
// the next tick comes a full interval after the change. It uses the loop installed when
// it was created; arming it without one raises EOutOfResources, since a timer that never
// ticks would silently lose the work it was meant to do.
class TCRTimer : public platform::TComponent {
    PLATFORM_CLASS(TCRTimer, platform::TComponent)

    explicit TCRTimer(platform::TComponent* owner);
    ~TCRTimer() override;

    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool value);
    uint32_t GetInterval() const { return FInterval; }
    void SetInterval(uint32_t value);
    const platform::TNotifyEvent& GetOnTimer() const { return FOnTimer; }
    // Re-arms even when the handler is the same, as the handler's target may differ.
    void SetOnTimer(platform::TNotifyEvent value);

    // Whether the loop holds a timer for this object now.
    bool Armed() const { return fTimerId != 0; }

protected:
    virtual void FireTimer();

private:
    void UpdateTimer();
    void TimerTick();

    platform::IMessageLoop* fLoop;
    uintptr_t fTimerId = 0;
    uint32_t FInterval = 1000;
    bool FEnabled = true;
    platform::TNotifyEvent FOnTimer;
};

// A thread that fires OnTimer(this) after waiting Interval milliseconds on an event. A
// change of the settings restarts the wait; when it cannot fire it sleeps until one comes.
// Once a setter returns on another thread, no firing with the old settings is running or
// will start. An Exception from the handler goes to the application's exception handler
// (or the console) and ends the thread: the timer fires no more. The object must not be
// freed from its own handler; freeing it elsewhere waits for a running handler to return.
class TCRIntevalTread final : public platform::TThread {
    PLATFORM_CLASS(TCRIntevalTread, platform::TThread)

    // The owner is not used; the thread starts at once.
    explicit TCRIntevalTread(platform::TComponent* owner);
    ~TCRIntevalTread() override;

    bool GetEnabled() const;
    void SetEnabled(bool value);
    uint32_t GetInterval() const;
    void SetInterval(uint32_t value);
    platform::TNotifyEvent GetOnTimer() const;
    void SetOnTimer(platform::TNotifyEvent value);

protected:
    void Execute() override;

private:
    bool CanFire() const;  // under FLock
    // Signals the thread when the new settings can fire, then waits out a firing in progress.
    void SettingsChanged(std::unique_lock<std::mutex>& lock);

    std::unique_ptr<platform::TEvent> FIntervalEvent;
    mutable std::mutex FLock;  // guards the settings and fFiring
    std::condition_variable fFiringDone;
    bool fFiring = false;
    uint32_t FInterval = 1000;
    bool FEnabled = true;
    platform::TNotifyEvent FOnTimer;
};

// The interval timer for periodic work such as a dataset's automatic refresh. The handler
// gets the inner timer or thread as sender.
class TCRIntevalProcessor : public platform::TObject {
    PLATFORM_CLASS(TCRIntevalProcessor, platform::TObject)

    explicit TCRIntevalProcessor(platform::TComponent* owner);
    ~TCRIntevalProcessor() override;

    bool GetEnabled() const;
    void SetEnabled(bool value);
    uint32_t GetInterval() const;
    void SetInterval(uint32_t value);
    platform::TNotifyEvent GetOnTimer() const;
    void SetOnTimer(platform::TNotifyEvent value);

    // Exactly one of them is present.
    TCRTimer* Timer() const { return FTimer; }
    TCRIntevalTread* IntevalTread() const { return FIntevalTread.get(); }

private:
    TCRTimer* FTimer = nullptr;
    std::unique_ptr<TCRIntevalTread> FIntevalTread;
};

}  // namespace dal
