/*
 * Wraps QTabWidget and QDateEdit as controls that tell changes worth reporting from their own
 * housekeeping. A page and its page control point at each other through fPages and FPageControl;
 * SetPageControl makes and breaks that link, and both destructors undo their side of it. Qt's
 * currentChanged signal leads to OnChange and then the page's OnShow, unless fNotifying is set.
 * The date picker holds its value in FDateTime and fNull, and the Qt widget only displays the
 * date; fShowing keeps ShowValue from being taken for a user's pick.
 */
#include "platform/gui/ComCtrls.h"

#include <QApplication>
#include <QDateEdit>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <cmath>

#include "platform/Guards.h"

namespace platform::gui {

namespace {

// The Qt date of a day count, and back.
QDate ToQDate(TDateTime value) {
    // Only year, month and day pass through, so the time of day must be kept by the caller, as the
    // date picker does in FDateTime.
    TDateTimeFields fields = DecodeDateTimeFields(value);
    return QDate(fields.Year, fields.Month, fields.Day);
}

TDateTime FromQDate(const QDate& date) {
    return EncodeDate(date.year(), date.month(), date.day());
}

}  // namespace

// Page control.

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner, new QTabWidget()) {
    fTabs = static_cast<QTabWidget*>(Widget());
    fTabs->tabBar()->setFocusPolicy(Qt::StrongFocus);
    // By the time currentChanged arrives the old page is already hidden, so the focus is rescued
    // on the click itself. A click on the tab that is already current moves the focus to the tabs
    // too.
    QObject::connect(fTabs->tabBar(), &QTabBar::tabBarClicked, fTabs,
                     [this] { Guarded(this, [&] { FocusTabsIfLeavingPage(); }); });
    QObject::connect(fTabs, &QTabWidget::currentChanged, fTabs, [this](int index) {
        // Set while pages are added or removed, when Qt may change the current page by itself.
        if (fNotifying) return;
        Guarded(this, [&] {
            if (OnChange) OnChange(this);
            // An index of -1 means no page is left: OnChange still runs, but there is no page to
            // show. The page is looked up after OnChange, so it is the one active once that
            // handler has finished.
            TTabSheet* page = index >= 0 ? GetActivePage() : nullptr;
            if (page != nullptr && page->OnShow) page->OnShow(page);
        });
    });
}

// Detach silences the tab widget before the members go. Clearing the back pointers keeps pages
// that outlive the control from calling RemovePage on it.
TPageControl::~TPageControl() {
    Detach();
    for (TTabSheet* page : fPages) page->FPageControl = nullptr;
}

void TPageControl::InsertPage(TTabSheet* page) {
    fPages.push_back(page);
    // The first tab added becomes the current one, and Qt signals that; it must not reach
    // OnChange.
    Restore quiet(fNotifying, true);
    fTabs->addTab(page->Widget(), ToQString(page->GetCaption()));
    UpdateTab(page);
}

// Takes the page out of the list and the tabs but leaves page->FPageControl alone; SetPageControl
// sets it afterwards, and in the page's destructor it no longer matters.
void TPageControl::RemovePage(TTabSheet* page) {
    auto found = std::find(fPages.begin(), fPages.end(), page);
    if (found == fPages.end()) return;
    fPages.erase(found);
    if (page->Widget() == nullptr) return;
    // Taking a page away is no change of page by anyone.
    Restore quiet(fNotifying, true);
    int index = fTabs->indexOf(page->Widget());
    if (index >= 0) fTabs->removeTab(index);
}

void TPageControl::UpdateTab(TTabSheet* page) {
    int index = fTabs->indexOf(page->Widget());
    if (index < 0) return;
    fTabs->setTabText(index, ToQString(page->GetCaption()));
    fTabs->setTabVisible(index, page->GetTabVisible());
}

TTabSheet* TPageControl::GetActivePage() const {
    QWidget* current = fTabs->currentWidget();
    for (TTabSheet* page : fPages)
        if (page->Widget() == current) return page;
    return nullptr;
}

void TPageControl::SetActivePage(TTabSheet* page) {
    if (page == nullptr || page->FPageControl != this || !page->GetTabVisible()) return;
    // This must come before the switch, while the page holding the focus is still the current one.
    FocusTabsIfLeavingPage();
    fTabs->setCurrentWidget(page->Widget());
}

void TPageControl::FocusTabsIfLeavingPage() {
    // A page that goes away with the focus on it would let Qt pass the focus on anywhere,
    // out of the page control even; it stays in the page control, on its tabs.
    QWidget* focused = QApplication::focusWidget();
    QWidget* current = fTabs->currentWidget();
    if (focused != nullptr && current != nullptr && current->isAncestorOf(focused)) {
        fTabs->tabBar()->setFocus(Qt::TabFocusReason);
        // Without an active window setFocus has no immediate effect, so the form is told directly.
        if (QApplication::focusWidget() != fTabs->tabBar()) FocusMoved(fTabs->tabBar());
    }
}

int TPageControl::GetActivePageIndex() const {
    TTabSheet* page = GetActivePage();
    return page != nullptr ? page->GetPageIndex() : -1;
}

// An index out of range is ignored; -1 therefore does not deselect the page.
void TPageControl::SetActivePageIndex(int index) {
    if (index < 0 || index >= PageCount()) return;
    SetActivePage(fPages[index]);
}

// Tab sheets.

TTabSheet::TTabSheet(TComponent* owner) : TWinControl(owner, new QWidget()) {}

TTabSheet::~TTabSheet() {
    if (FPageControl != nullptr) FPageControl->RemovePage(this);
}

void TTabSheet::SetPageControl(TPageControl* control) {
    if (control == FPageControl) return;
    if (FPageControl != nullptr) FPageControl->RemovePage(this);
    FPageControl = control;
    // The page control's widget takes the page; the page is a child control of it.
    TControl::SetParent(control);
    // This comes after SetParent, because addTab moves the widget into the tab widget's own stack
    // and a later reparenting would pull it out again.
    if (control != nullptr) control->InsertPage(this);
}

// Pages with hidden tabs are counted: with the second of three pages hidden, the third still has
// index 2. Without a page control the answer is -1.
int TTabSheet::GetPageIndex() const {
    if (FPageControl == nullptr) return -1;
    const auto& pages = FPageControl->fPages;
    return static_cast<int>(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

void TTabSheet::SetCaption(const String& value) {
    FCaption = value;
    if (FPageControl != nullptr) FPageControl->UpdateTab(this);
}

void TTabSheet::SetTabVisible(bool value) {
    FTabVisible = value;
    if (FPageControl != nullptr) FPageControl->UpdateTab(this);
}

// Date picker.

TDateTimePicker::TDateTimePicker(TComponent* owner) : TControl(owner, new QDateEdit()) {
    fEdit = static_cast<QDateEdit*>(Widget());
    fEdit->setCalendarPopup(true);
    // The minimum date stands for "no date": it shows as an empty box.
    fEdit->setMinimumDate(QDate(100, 1, 1));
    // A single space, because Qt takes an empty special text as having none and would show the
    // minimum date.
    fEdit->setSpecialValueText(QStringLiteral(" "));
    ShowValue();
    QObject::connect(fEdit, &QDateEdit::dateChanged, fEdit, [this] {
        if (!fShowing) Guarded(this, [&] { UserChanged(); });
    });
}

void TDateTimePicker::SetNull() {
    fNull = true;
    FDateTime = 0;
    ShowValue();
}

void TDateTimePicker::SetDateTime(TDateTime value) {
    fNull = false;
    FDateTime = value;
    ShowValue();
}

// Rounds down to the whole day: 45000.75 gives 45000.
TDateTime TDateTimePicker::GetDate() const {
    return std::floor(FDateTime);
}

void TDateTimePicker::SetDate(TDateTime value) {
    // The time of day held stays.
    TDateTime time = fNull ? 0 : FDateTime - std::floor(FDateTime);
    // Holding 100.25, a new value of 200.5 gives 200 + 0.25 = 200.25; the new value's own time is
    // dropped.
    SetDateTime(std::floor(value) + time);
}

Variant TDateTimePicker::GetValue() const {
    if (fNull) return Null();
    return Variant::FromDateTime(FDateTime);
}

void TDateTimePicker::SetValue(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) {
        SetNull();
        return;
    }
    SetDateTime(value.AsDateTime());
}

void TDateTimePicker::ShowValue() {
    // setDate emits dateChanged; the flag keeps the slot from overwriting FDateTime with a bare
    // date and from running OnChange for a program's change.
    Restore showing(fShowing, true);
    fEdit->setDate(fNull ? fEdit->minimumDate() : ToQDate(FDateTime));
}

// Picking the minimum date makes the value Null. Any other pick keeps the time already held, and a
// Null picker starts from time 0.
void TDateTimePicker::UserChanged() {
    QDate date = fEdit->date();
    if (date == fEdit->minimumDate()) {
        fNull = true;
        FDateTime = 0;
    } else {
        TDateTime time = fNull ? 0 : FDateTime - std::floor(FDateTime);
        fNull = false;
        FDateTime = FromQDate(date) + time;
    }
    if (OnChange) OnChange(this);
}

}  // namespace platform::gui
