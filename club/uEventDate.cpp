/*
 * Sets up the event date form with its name, caption and 800 by 600 size, without any controls.
 */
#include "club/uEventDate.h"

namespace club {

TfEventDate* fEventDate = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfEventDate::TfEventDate(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fEventDate");
    SetCaption(u"Event Date");
    SetBounds(0, 0, DesignWidth, DesignHeight);
}

}  // namespace club
