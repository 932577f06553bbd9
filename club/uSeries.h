#pragma once

// The series dialog with its fee schedule and classes. Its window is built here; its
// actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TfSeries : public platform::gui::TForm {
    PLATFORM_CLASS(TfSeries, platform::gui::TForm)

    explicit TfSeries(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TfSeries* fSeries;

}  // namespace club
