#pragma once

// The page control with its tab sheets, and the date picker.

#include "platform/DateUtils.h"
#include "platform/Variants.h"
#include "platform/gui/Controls.h"

class QTabWidget;
class QDateEdit;

namespace platform::gui {

class TTabSheet;

class TPageControl : public TWinControl {
    PLATFORM_CLASS(TPageControl, TWinControl)
    explicit TPageControl(TComponent* owner);
    ~TPageControl() override;

    int PageCount() const { return static_cast<int>(fPages.size()); }
    TTabSheet* Pages(int index) const { return fPages.at(index); }
    TTabSheet* GetActivePage() const;
    // A page whose tab is hidden cannot be active; activating one does nothing.
    void SetActivePage(TTabSheet* page);
    int GetActivePageIndex() const;
    void SetActivePageIndex(int index);
    QTabWidget* Tabs() const { return fTabs; }

    // The active page changed (by the user or the program).
    TNotifyEvent OnChange;

private:
    friend class TTabSheet;
    void InsertPage(TTabSheet* page);
    void RemovePage(TTabSheet* page);
    void UpdateTab(TTabSheet* page);
    void FocusTabsIfLeavingPage();

    QTabWidget* fTabs;
    std::vector<TTabSheet*> fPages;  // not owned: the form owns them
    bool fNotifying = false;
};

// A page of a page control; its bounds are the page control's client area, whatever is set.
class TTabSheet : public TWinControl {
    PLATFORM_CLASS(TTabSheet, TWinControl)
    explicit TTabSheet(TComponent* owner);
    ~TTabSheet() override;

    TPageControl* GetPageControl() const { return FPageControl; }
    // Adds the page as the last page of `control` (null takes it out).
    void SetPageControl(TPageControl* control);
    int GetPageIndex() const;
    const String& GetCaption() const { return FCaption; }
    void SetCaption(const String& value);
    bool GetTabVisible() const { return FTabVisible; }
    void SetTabVisible(bool value);

    // The page became the active one.
    TNotifyEvent OnShow;

protected:
    void ApplyBounds() override {}

private:
    friend class TPageControl;
    TPageControl* FPageControl = nullptr;  // not owned; it clears this when it goes
    String FCaption;
    bool FTabVisible = true;
};

// A date box that may hold no date: a Null date stays Null until the user picks one or the
// program sets one.
class TDateTimePicker : public TControl {
    PLATFORM_CLASS(TDateTimePicker, TControl)
    explicit TDateTimePicker(TComponent* owner);

    bool GetIsNull() const { return fNull; }
    void SetNull();
    // The date and time held (0 when Null).
    TDateTime GetDateTime() const { return FDateTime; }
    void SetDateTime(TDateTime value);
    // The date part.
    TDateTime GetDate() const;
    void SetDate(TDateTime value);
    // Null or the date and time, for a field's value.
    Variant GetValue() const;
    // Null or anything a date converts from.
    void SetValue(const Variant& value);
    QDateEdit* DateEdit() const { return fEdit; }

    // The user picked a date.
    TNotifyEvent OnChange;

private:
    void ShowValue();
    void UserChanged();

    QDateEdit* fEdit;
    TDateTime FDateTime = 0;
    bool fNull = true;
    bool fShowing = false;
};

}  // namespace platform::gui
