#include "club/uMemoList.h"

#include <cmath>

namespace club {

TfMemoList* fMemoList = nullptr;

namespace {

constexpr int DesignWidth = 800;
constexpr int DesignHeight = 600;

}  // namespace

TfMemoList::TfMemoList(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fMemoList");
    SetCaption(u"Lists");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    SetBorderIcons(platform::gui::biSystemMenu | platform::gui::biMinimize);
    OnCreate = [this](platform::TObject*) {
        SetBounds(static_cast<int>(
                      std::nearbyint((platform::gui::Screen().GetWidth() - GetWidth()) / 2.0)),
                  static_cast<int>(
                      std::nearbyint((platform::gui::Screen().GetHeight() - GetHeight()) / 2.0)),
                  GetWidth(), GetHeight());
    };
}

}  // namespace club
