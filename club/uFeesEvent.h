#pragma once

// The race-fee dialog: one rider's entry at one event. Its window is built here; its
// actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TfFeesEvent : public platform::gui::TForm {
    PLATFORM_CLASS(TfFeesEvent, platform::gui::TForm)

    explicit TfFeesEvent(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TfFeesEvent* fFeesEvent;

}  // namespace club
