/*
 * Keeps menu items as a tree and shows it as a QMenu built afresh for each popup. A popup menu
 * holds one root item that never appears itself; its sub-items form the top level. AddActions
 * stores each item's pointer in its action, and Popup reads it back from the chosen action to run
 * Click. Parent and child point at each other, so Add, Remove and the destructor keep both sides
 * in step.
 */
#include "platform/gui/Menus.h"

#include <QMenu>
#include <algorithm>

#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"

namespace platform::gui {

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

TMenuItem::~TMenuItem() {
    // Sub-items may outlive this item, so they must not keep a pointer to it.
    for (TMenuItem* item : fItems) item->fParentItem = nullptr;
    if (fParentItem != nullptr) fParentItem->Remove(this);
}

void TMenuItem::Add(TMenuItem* item) {
    // An item sits in one list at a time; adding it again under the same parent moves it to the
    // end.
    if (item->fParentItem != nullptr) item->fParentItem->Remove(item);
    item->fParentItem = this;
    fItems.push_back(item);
}

void TMenuItem::Remove(TMenuItem* item) {
    auto found = std::find(fItems.begin(), fItems.end(), item);
    if (found == fItems.end()) return;
    fItems.erase(found);
    item->fParentItem = nullptr;
}

TMenuItem* TMenuItem::Find(const String& caption) const {
    for (TMenuItem* item : fItems)
        if (item->FCaption == caption) return item;
    return nullptr;
}

void TMenuItem::Click() {
    if (!FEnabled || !OnClick) return;
    Guarded(this, [&] { OnClick(this); });
}

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), fItems(new TMenuItem(this)) {}

TPopupMenu::~TPopupMenu() = default;

namespace {

void AddActions(QMenu& menu, const TMenuItem& parent) {
    for (int i = 0; i < parent.Count(); ++i) {
        TMenuItem* item = parent.Items(i);
        if (!item->GetVisible()) continue;
        if (item->GetCaption() == u"-") {
            menu.addSeparator();
            continue;
        }
        if (item->Count() > 0) {
            // The parent menu owns the submenu, so both go when Popup returns.
            QMenu* sub = menu.addMenu(ToQString(item->GetCaption()));
            AddActions(*sub, *item);
            continue;
        }
        QAction* action = menu.addAction(ToQString(item->GetCaption()));
        action->setEnabled(item->GetEnabled());
        action->setData(QVariant::fromValue(reinterpret_cast<quintptr>(item)));
    }
}

}  // namespace

void TPopupMenu::Popup(int x, int y) {
    if (OnPopup) {
        // OnPopup runs before the actions are built, so its changes to items show; an exception in
        // it cancels the popup.
        if (!Guarded(this, [&] { OnPopup(this); })) return;
    }
    QMenu menu;
    AddActions(menu, *fItems);
    QAction* chosen = menu.exec(QPoint(x, y));
    if (chosen == nullptr) return;
    auto* item = reinterpret_cast<TMenuItem*>(chosen->data().value<quintptr>());
    item->Click();
}

}  // namespace platform::gui
