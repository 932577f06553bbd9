#include "club/uSubs.h"

#include "club/uMain.h"

namespace club {

TfSubs* fSubs = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfSubs::TfSubs(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fSubs");
    SetCaption(u"Subs");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.4, 0.4); };
}

}  // namespace club
