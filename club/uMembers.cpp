#include "club/uMembers.h"

#include "club/uMain.h"

namespace club {

TfMembers* fMembers = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfMembers::TfMembers(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fMembers");
    SetCaption(u"Members");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.7, 0.7); };
}

}  // namespace club
