#pragma once

// The bike dialog. Its window is built here; its
// actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TfBikes : public platform::gui::TForm {
    PLATFORM_CLASS(TfBikes, platform::gui::TForm)

    explicit TfBikes(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TfBikes* fBikes;

}  // namespace club
