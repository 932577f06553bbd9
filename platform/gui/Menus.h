#pragma once

// Popup menus of controls: items with captions and click handlers, shown as a QMenu on a
// right click.

#include <vector>

#include "platform/Objects.h"
#include "platform/Text.h"

namespace platform::gui {

class TControl;

class TMenuItem : public TComponent {
    PLATFORM_CLASS(TMenuItem, TComponent)
    explicit TMenuItem(TComponent* owner);
    ~TMenuItem() override;

    const String& GetCaption() const { return FCaption; }
    void SetCaption(const String& value) { FCaption = value; }
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }
    bool GetVisible() const { return FVisible; }
    void SetVisible(bool value) { FVisible = value; }

    // Sub-items (not owned: the form owns them).
    void Add(TMenuItem* item);
    void Remove(TMenuItem* item);
    int Count() const { return static_cast<int>(fItems.size()); }
    TMenuItem* Items(int index) const { return fItems.at(index); }
    TMenuItem* GetParentItem() const { return fParentItem; }
    // The item of that caption among the sub-items, or null.
    TMenuItem* Find(const String& caption) const;

    // Runs OnClick as a choice of the user would (guarded).
    void Click();

    TNotifyEvent OnClick;

private:
    String FCaption;
    bool FEnabled = true;
    bool FVisible = true;
    std::vector<TMenuItem*> fItems;
    TMenuItem* fParentItem = nullptr;  // not owned; it removes us when it goes
};

class TPopupMenu : public TComponent {
    PLATFORM_CLASS(TPopupMenu, TComponent)
    explicit TPopupMenu(TComponent* owner);
    ~TPopupMenu() override;

    TMenuItem* Items() const { return fItems; }
    // Shows the menu at screen coordinates and runs the chosen item's OnClick.
    void Popup(int x, int y);
    // The control whose right click opened the menu last.
    TComponent* GetPopupComponent() const { return fPopupComponent; }
    void SetPopupComponent(TComponent* value) { fPopupComponent = value; }

    // Before the menu shows.
    TNotifyEvent OnPopup;

private:
    TMenuItem* fItems;                      // owned (a component of this menu)
    TComponent* fPopupComponent = nullptr;  // not owned; only read while it lives
};

}  // namespace platform::gui
