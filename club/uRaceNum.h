#pragma once

// The list of race numbers in use, in numeric order. Its window is built here; its
// actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TfRaceNumb : public platform::gui::TForm {
    PLATFORM_CLASS(TfRaceNumb, platform::gui::TForm)

    explicit TfRaceNumb(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TfRaceNumb* fRaceNumb;

}  // namespace club
