#pragma once

// The bike dialog: the current rider's bike row, its make and race class chosen from lists.

#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"

namespace club {

class TfBikes : public platform::gui::TForm {
    PLATFORM_CLASS(TfBikes, platform::gui::TForm)

    explicit TfBikes(platform::TComponent* owner);

    void FormShow(platform::TObject* sender);
    void FormClose(platform::TObject* sender, platform::gui::TCloseAction& action);

    platform::gui::TDBEdit* dbeName;  // the rider's name, read-only
    platform::gui::TDBLookupComboBox* dblcMake;
    platform::gui::TDBLookupComboBox* dblcRaceClass;
    platform::gui::TButton* bUpdate;

private:
    void LinkData();
};

// The program's one instance; null outside a run.
extern TfBikes* fBikes;

}  // namespace club
