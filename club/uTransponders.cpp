#include "club/uTransponders.h"

namespace club {

TfTransponders* fTransponders = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfTransponders::TfTransponders(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fTransponders");
    SetCaption(u"Transponders");
    SetBounds(0, 0, DesignWidth, DesignHeight);
}

}  // namespace club
