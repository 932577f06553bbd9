#pragma once

// The event dialog. Its window is built here; its
// actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TfEvents : public platform::gui::TForm {
    PLATFORM_CLASS(TfEvents, platform::gui::TForm)

    explicit TfEvents(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TfEvents* fEvents;

}  // namespace club
