#pragma once

// The rider's profile: history memos of the club record. Its window is built here; its
// actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TfProfile : public platform::gui::TForm {
    PLATFORM_CLASS(TfProfile, platform::gui::TForm)

    explicit TfProfile(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TfProfile* fProfile;

}  // namespace club
