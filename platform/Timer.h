#pragma once

// A component that calls its OnTimer handler every Interval milliseconds on the thread of the
// installed message loop (platform/MessageLoop.h). Without a loop it stays armed but silent:
// a window timer ticks only where there are windows.

#include <cstdint>

#include "platform/MessageLoop.h"
#include "platform/Objects.h"

namespace platform {

class TTimer : public TComponent {
    PLATFORM_CLASS(TTimer, TComponent)

    explicit TTimer(TComponent* owner);
    ~TTimer() override;

    static constexpr uint32_t DefaultInterval = 1000;

    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool value);
    uint32_t GetInterval() const { return FInterval; }
    // 0 stops the ticks without clearing Enabled.
    void SetInterval(uint32_t value);
    void SetOnTimer(TNotifyEvent value);
    const TNotifyEvent& GetOnTimer() const { return FOnTimer; }
    // True while a loop timer is armed for this component.
    bool IsArmed() const { return fTimerId != 0; }

protected:
    // Calls OnTimer; a subclass may tick differently.
    virtual void Timer();
    void Loaded() override;

private:
    void UpdateTimer();
    void Disarm();

    bool FEnabled = true;
    uint32_t FInterval = DefaultInterval;
    TNotifyEvent FOnTimer;
    IMessageLoop* fLoop = nullptr;  // not owned; the loop the timer was armed on
    uintptr_t fTimerId = 0;
};

}  // namespace platform
