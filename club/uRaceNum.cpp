#include "club/uRaceNum.h"

#include "club/uMain.h"

namespace club {

TfRaceNumb* fRaceNumb = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfRaceNumb::TfRaceNumb(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fRaceNumb");
    SetCaption(u"Race Numbers");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    // Sized again on every show: the screen may have changed since.
    OnShow = [this](platform::TObject*) { ScaleForm(this, 0.9, 0.3); };
}

}  // namespace club
