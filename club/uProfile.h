#pragma once

// The rider's profile: the history memos of the club record.

#include <vector>

#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"

namespace club {

class TfProfile : public platform::gui::TForm {
    PLATFORM_CLASS(TfProfile, platform::gui::TForm)

    explicit TfProfile(platform::TComponent* owner);

    platform::gui::TDBMemo* dbmStarted;
    platform::gui::TDBMemo* dbmCircuits;
    platform::gui::TDBMemo* dbmWins;
    platform::gui::TDBMemo* dbmBikes;
    platform::gui::TDBMemo* dbmOther;
    platform::gui::TButton* bUpdate;
};

// The program's one instance; null outside a run.
extern TfProfile* fProfile;

}  // namespace club
