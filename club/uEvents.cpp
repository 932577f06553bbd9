#include "club/uEvents.h"

#include "club/uMain.h"

namespace club {

TfEvents* fEvents = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfEvents::TfEvents(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fEvents");
    SetCaption(u"Events");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.5, 0.5); };
}

}  // namespace club
