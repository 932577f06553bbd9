#pragma once

// The subscription dialog. Its window is built here; its
// actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TfSubs : public platform::gui::TForm {
    PLATFORM_CLASS(TfSubs, platform::gui::TForm)

    explicit TfSubs(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TfSubs* fSubs;

}  // namespace club
