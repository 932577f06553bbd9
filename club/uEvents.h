#pragma once

// The event dialog: an event of the selected series.

#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"

namespace club {

class TfEvents : public platform::gui::TForm {
    PLATFORM_CLASS(TfEvents, platform::gui::TForm)

    explicit TfEvents(platform::TComponent* owner);

    void FormShow(platform::TObject* sender);
    void FormClose(platform::TObject* sender, platform::gui::TCloseAction& action);

    platform::gui::TDBEdit* dbeSeriesName;  // the series', read-only
    platform::gui::TButton* bUpdate;

private:
    void LinkData();
};

// The program's one instance; null outside a run.
extern TfEvents* fEvents;

}  // namespace club
