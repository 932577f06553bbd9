#include "club/uIncident.h"

namespace club {

TfIncident* fIncident = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfIncident::TfIncident(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fIncident");
    SetCaption(u"Incident");
    SetBounds(0, 0, DesignWidth, DesignHeight);
}

}  // namespace club
