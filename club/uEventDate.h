#pragma once

// The event date window; created at start-up, never shown. Its window is built here; its
// actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TfEventDate : public platform::gui::TForm {
    PLATFORM_CLASS(TfEventDate, platform::gui::TForm)

    explicit TfEventDate(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TfEventDate* fEventDate;

}  // namespace club
