#pragma once

// The rider dialog: the national record and the club record of the current rider. Its window is
// built here; its actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TfMembers : public platform::gui::TForm {
    PLATFORM_CLASS(TfMembers, platform::gui::TForm)

    explicit TfMembers(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TfMembers* fMembers;

}  // namespace club
