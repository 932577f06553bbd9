#pragma once

// The list of race numbers in use, in numeric order.

#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"

namespace club {

class TfRaceNumb : public platform::gui::TForm {
    PLATFORM_CLASS(TfRaceNumb, platform::gui::TForm)

    explicit TfRaceNumb(platform::TComponent* owner);

    platform::gui::TDBGrid* dbgRaceNo;
};

// The program's one instance; null outside a run.
extern TfRaceNumb* fRaceNumb;

}  // namespace club
