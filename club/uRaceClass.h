#pragma once

// The race-class dialog: one of the club's race classes.

#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"

namespace club {

class TFRaceClass : public platform::gui::TForm {
    PLATFORM_CLASS(TFRaceClass, platform::gui::TForm)

    explicit TFRaceClass(platform::TComponent* owner);

    void FormShow(platform::TObject* sender);
    void FormClose(platform::TObject* sender, platform::gui::TCloseAction& action);

    platform::gui::TButton* bUpdate;

private:
    void LinkData();
};

// The program's one instance; null outside a run.
extern TFRaceClass* FRaceClass;

}  // namespace club
