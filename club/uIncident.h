#pragma once

// The incident dialog. Its window is built here; its
// actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TfIncident : public platform::gui::TForm {
    PLATFORM_CLASS(TfIncident, platform::gui::TForm)

    explicit TfIncident(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TfIncident* fIncident;

}  // namespace club
