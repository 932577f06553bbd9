#include "club/uSeries.h"

#include "club/uMain.h"

namespace club {

TfSeries* fSeries = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfSeries::TfSeries(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fSeries");
    SetCaption(u"Series");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.8, 0.8); };
}

}  // namespace club
