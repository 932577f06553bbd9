#include "club/uProfile.h"

#include "club/uMain.h"

namespace club {

TfProfile* fProfile = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfProfile::TfProfile(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fProfile");
    SetCaption(u"Profile");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.7, 0.4); };
}

}  // namespace club
