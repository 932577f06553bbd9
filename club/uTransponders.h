#pragma once

// The hire transponders picker: a double-click on a row gives that transponder to the rider
// of the open race-fee dialog.

#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"

namespace club {

class TfTransponders : public platform::gui::TForm {
    PLATFORM_CLASS(TfTransponders, platform::gui::TForm)

    explicit TfTransponders(platform::TComponent* owner);

    void dbgTranspondersDblClick(platform::TObject* sender);

    platform::gui::TDBGrid* dbgTransponders;
};

// The program's one instance; null outside a run.
extern TfTransponders* fTransponders;

}  // namespace club
