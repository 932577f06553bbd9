/*
 * Keeps one message-loop timer in step with the component: a change of Enabled, Interval or
 * handler, or the end of loading, leads to UpdateTimer, which drops the old timer and arms a new
 * one if the settings allow.
 */
#include "platform/Timer.h"

namespace platform {

TTimer::TTimer(TComponent* owner) : TComponent(owner) {}

TTimer::~TTimer() {
    // The loop's callback captures `this`, so the timer must not outlive the component.
    Disarm();
}

void TTimer::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    UpdateTimer();
}

void TTimer::SetInterval(uint32_t value) {
    if (value == FInterval) return;
    FInterval = value;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent value) {
    FOnTimer = std::move(value);
    UpdateTimer();
}

void TTimer::Loaded() {
    TComponent::Loaded();
    UpdateTimer();
}

void TTimer::Timer() {
    if (FOnTimer) FOnTimer(this);
}

void TTimer::Disarm() {
    if (fTimerId == 0) return;
    // The loop the timer was armed on may have been replaced since: kill it where it lives.
    if (fLoop != nullptr) fLoop->KillTimer(fTimerId);
    fTimerId = 0;
    fLoop = nullptr;
}

void TTimer::UpdateTimer() {
    Disarm();
    // While loading, nothing is armed; Loaded calls here again.
    if (!FEnabled || FInterval == 0 || !FOnTimer || HasState(csLoading)) return;
    IMessageLoop* loop = MessageLoop();
    if (loop == nullptr) return;
    uintptr_t id = loop->SetTimer(FInterval, [this] { Timer(); });
    if (id == 0) throw EOutOfResources(u"Not enough timers available");
    fLoop = loop;
    fTimerId = id;
}

}  // namespace platform
