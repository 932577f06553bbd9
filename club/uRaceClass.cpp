#include "club/uRaceClass.h"

#include "club/uMain.h"

namespace club {

TFRaceClass* FRaceClass = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TFRaceClass::TFRaceClass(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"FRaceClass");
    SetCaption(u"Race Classes");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.5, 0.4); };
}

}  // namespace club
