#pragma once

// The incident dialog: the date and notes of the rider's incident row.

#include "platform/gui/ComCtrls.h"
#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"

namespace club {

class TfIncident : public platform::gui::TForm {
    PLATFORM_CLASS(TfIncident, platform::gui::TForm)

    explicit TfIncident(platform::TComponent* owner);

    void FormShow(platform::TObject* sender);
    void FormClose(platform::TObject* sender, platform::gui::TCloseAction& action);
    void dtpIncidentExit(platform::TObject* sender);

    platform::gui::TDateTimePicker* dtpIncident;
    platform::gui::TDBMemo* dbmNotes;
    platform::gui::TButton* bUpdate;
};

// The program's one instance; null outside a run.
extern TfIncident* fIncident;

}  // namespace club
