#pragma once

// The race-class dialog. Its window is built here; its
// actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TFRaceClass : public platform::gui::TForm {
    PLATFORM_CLASS(TFRaceClass, platform::gui::TForm)

    explicit TFRaceClass(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TFRaceClass* FRaceClass;

}  // namespace club
