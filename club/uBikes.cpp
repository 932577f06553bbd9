#include "club/uBikes.h"

#include "club/uMain.h"

namespace club {

TfBikes* fBikes = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfBikes::TfBikes(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fBikes");
    SetCaption(u"Bikes");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.3, 0.4); };
}

}  // namespace club
