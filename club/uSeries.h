#pragma once

// The series dialog: a series' dates, fee schedule and the race classes it runs.

#include <vector>

#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"

namespace club {

class TfSeries : public platform::gui::TForm {
    PLATFORM_CLASS(TfSeries, platform::gui::TForm)

    explicit TfSeries(platform::TComponent* owner);

    void FormShow(platform::TObject* sender);
    void FormClose(platform::TObject* sender, platform::gui::TCloseAction& action);

    std::vector<platform::gui::TDBLookupComboBox*> classBoxes;  // RaceClassName1..30
    platform::gui::TButton* bUpdate;

private:
    void LinkData();
};

// The program's one instance; null outside a run.
extern TfSeries* fSeries;

}  // namespace club
