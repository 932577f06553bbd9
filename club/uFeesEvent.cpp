#include "club/uFeesEvent.h"

#include "club/uMain.h"

namespace club {

TfFeesEvent* fFeesEvent = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfFeesEvent::TfFeesEvent(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fFeesEvent");
    SetCaption(u"Race Fees");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.7, 0.9); };
}

}  // namespace club
