#pragma once

// The hire transponders dialog. Its window is built here; its
// actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TfTransponders : public platform::gui::TForm {
    PLATFORM_CLASS(TfTransponders, platform::gui::TForm)

    explicit TfTransponders(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TfTransponders* fTransponders;

}  // namespace club
