#pragma once

// The list window that reports and e-mail lists write into. Its window is built here; its
// actions come with the features that use it.

#include "platform/gui/Forms.h"

namespace club {

class TfMemoList : public platform::gui::TForm {
    PLATFORM_CLASS(TfMemoList, platform::gui::TForm)

    explicit TfMemoList(platform::TComponent* owner);
};

// The program's one instance; null outside a run.
extern TfMemoList* fMemoList;

}  // namespace club
