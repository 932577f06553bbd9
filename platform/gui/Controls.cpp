/*
 * Ties each TControl to the Qt widget it owns, in both directions. The widget carries the
 * control's address as a property, which FromWidget reads, and a Filter object sends the widget's
 * events to FilterEvent, which calls the virtual methods that run the handlers. Qt signals reach
 * the same handlers through guarded slots. FocusMoved turns a change of focus into exit and enter
 * calls, using the form's fLastFocus as the record of where the focus was. On destruction Detach
 * must cut property, signals and filter before the widget is deleted.
 */
#include "platform/gui/Controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <algorithm>

#include "platform/Guards.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Menus.h"

namespace platform::gui {

namespace {

// Set in the TControl constructor, cleared by Detach and read by FromWidget; a widget without it
// is an inner part of some control or foreign to the program's controls.
constexpr char ControlProperty[] = "qvControl";

// Red is in the lowest byte: 0x336699 gives red 0x99, green 0x66 and blue 0x33.
QColor ToQColor(TColor color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TShiftState ShiftOf(Qt::KeyboardModifiers modifiers) {
    TShiftState shift = 0;
    if (modifiers & Qt::ShiftModifier) shift |= ssShift;
    if (modifiers & Qt::AltModifier) shift |= ssAlt;
    if (modifiers & Qt::ControlModifier) shift |= ssCtrl;
    return shift;
}

struct KeyMapping {
    int qt;
    uint16_t vk;
};
// Both Enter keys give VK_RETURN, so handlers cannot tell the keypad's key from the main one.
constexpr KeyMapping KeyMappings[] = {
    {Qt::Key_Return, VK_RETURN}, {Qt::Key_Enter, VK_RETURN}, {Qt::Key_Escape, VK_ESCAPE},
    {Qt::Key_Space, VK_SPACE},   {Qt::Key_PageUp, VK_PRIOR}, {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},       {Qt::Key_Home, VK_HOME},    {Qt::Key_Up, VK_UP},
    {Qt::Key_Down, VK_DOWN},     {Qt::Key_Tab, VK_TAB},      {Qt::Key_Delete, VK_DELETE},
};

// The virtual key of a Qt key: letters and digits are their upper-case character.
uint16_t VirtualKeyOf(int qtKey) {
    for (const KeyMapping& mapping : KeyMappings)
        if (mapping.qt == qtKey) return mapping.vk;
    // Qt's codes for these keys equal the character codes, so no table is needed: Qt::Key_A is
    // 0x41 with or without Shift.
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return static_cast<uint16_t>(qtKey);
    // Zero means no virtual key; FilterEvent then skips KeyDown and KeyUp.
    return 0;
}

// Buttons other than right and middle, the extra side buttons included, count as left.
TMouseButton ButtonOf(Qt::MouseButton button) {
    if (button == Qt::RightButton) return mbRight;
    if (button == Qt::MiddleButton) return mbMiddle;
    return mbLeft;
}

// The controls from `control` up to (not including) its form, innermost first.
std::vector<TControl*> ChainOf(TControl* control) {
    // An edit in a panel on a form gives edit, panel. A null control gives an empty chain, which
    // FocusMoved relies on when nothing had the focus before.
    std::vector<TControl*> chain;
    for (TControl* at = control; at != nullptr && dynamic_cast<TForm*>(at) == nullptr;
         at = at->GetParent())
        chain.push_back(at);
    return chain;
}

bool Contains(const std::vector<TControl*>& chain, TControl* control) {
    return std::find(chain.begin(), chain.end(), control) != chain.end();
}

}  // namespace

// The length is passed along, so the text needs no terminator and may contain zero characters.
QString ToQString(StringView text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

String FromQString(const QString& text) {
    return String(reinterpret_cast<const char16_t*>(text.utf16()),
                  static_cast<size_t>(text.size()));
}

// Hands the widget's events to the control, guarded.
class TControl::Filter : public QObject {
public:
    explicit Filter(TControl* control) : fControl(control) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A replayed key has already been through the handlers, and a control being destroyed must
        // not run any; in both cases the widget gets the event untouched.
        if (fReplaying || fControl->HasState(csDestroying)) return false;
        // Stays false when a handler throws, so the widget still gets the event.
        bool swallowed = false;
        Guarded(fControl, [&] { swallowed = fControl->FilterEvent(watched, event); });
        return swallowed;
    }

    // Sends a changed key on to the widget without filtering it again.
    void Replay(QObject* target, QKeyEvent& event) {
        // Without the flag the changed key would come back to FilterEvent and run the key handlers
        // a second time. sendEvent returns only after delivery, so the flag covers all of it.
        Restore replaying(fReplaying, true);
        QApplication::sendEvent(target, &event);
    }

private:
    TControl* fControl;  // not owned; it owns this filter
    bool fReplaying = false;
};

// Takes over the widget, which the destructor deletes.
TControl::TControl(TComponent* owner, QWidget* widget)
    : TComponent(owner), fWidget(widget), fFilter(std::make_unique<Filter>(this)) {
    widget->setProperty(ControlProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    widget->installEventFilter(fFilter.get());
    // The size is read before SetParent, which applies these fields to the widget.
    FWidth = widget->width();
    FHeight = widget->height();
    // An owner that can hold controls becomes the first parent. During construction SetParent
    // reaches TControl::ApplyBounds and not an override, so members of a derived class that do not
    // exist yet are left alone.
    if (auto* container = dynamic_cast<TWinControl*>(owner)) SetParent(container);
}

// Detaches first so that deleting the widget runs no handler, then leaves the parent's list so
// that it keeps no dangling pointer.
TControl::~TControl() {
    Detach();
    if (FParent != nullptr) {
        auto& siblings = FParent->fControls;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    delete fWidget.data();
}

// Derived destructors can call this early, before their own members go, as TPageControl does. The
// destructor here calls it again; a second run repeats the blocking and finds the filter already
// gone.
void TControl::Detach() {
    if (fWidget.isNull()) return;
    fWidget->setProperty(ControlProperty, QVariant());
    fWidget->blockSignals(true);
    for (QObject* child : fWidget->findChildren<QObject*>()) {
        // Inner widgets of this control only; child controls detach themselves.
        auto* childWidget = qobject_cast<QWidget*>(child);
        if (childWidget != nullptr && childWidget->property(ControlProperty).isValid()) continue;
        child->blockSignals(true);
    }
    // Destroying the filter also ends its watch over every widget it was installed on.
    fFilter.reset();
}

// Walks up the Qt parents, so an inner widget leads to its control: the line edit of a combo box
// gives the combo box. The property is tested before the window check, so a form's own window is
// still found.
TControl* TControl::FromWidget(const QWidget* widget) {
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        QVariant value = at->property(ControlProperty);
        if (value.isValid()) return reinterpret_cast<TControl*>(value.value<quintptr>());
        // A window of its own (a message box, a calendar popup) is no part of the form
        // that owns it.
        if (at->isWindow()) break;
    }
    return nullptr;
}

void TControl::SetName(const String& name) {
    TComponent::SetName(name);
    if (fWidget) fWidget->setObjectName(ToQString(name));
}

// The control joins the end of the new parent's list. A null parent takes it out and leaves the
// widget without a Qt parent.
void TControl::SetParent(TWinControl* parent) {
    if (parent == FParent) return;
    if (FParent != nullptr) {
        auto& siblings = FParent->fControls;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    FParent = parent;
    if (parent != nullptr) parent->fControls.push_back(this);
    if (!fWidget) return;
    fWidget->setParent(parent != nullptr ? parent->ClientWidget() : nullptr);
    // Reparenting a Qt widget moves it to the corner of its new parent and hides it, so bounds and
    // visibility are applied again. Without a parent it stays hidden, as showing it would open it
    // as a window of its own.
    ApplyBounds();
    if (parent != nullptr) fWidget->setVisible(FVisible);
}

// Goes up to the topmost control; the answer is null when that is not a form, and a form answers
// itself.
TForm* TControl::GetParentForm() const {
    const TControl* at = this;
    while (at->FParent != nullptr) at = at->FParent;
    return dynamic_cast<TForm*>(const_cast<TControl*>(at));
}

void TControl::SetBounds(int left, int top, int width, int height) {
    FLeft = left;
    FTop = top;
    // Negative sizes are held as 0, so the fields never contain one.
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
    ApplyBounds();
}

void TControl::ApplyBounds() {
    if (fWidget) fWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetVisible(bool value) {
    FVisible = value;
    // A widget without a parent would appear as a separate window, so the wish is only remembered
    // in FVisible until SetParent applies it.
    if (fWidget && (FParent != nullptr || !value)) fWidget->setVisible(value);
}

// Tells what is on the screen: false while any parent is hidden, even if FVisible is true.
bool TControl::Showing() const {
    return fWidget && fWidget->isVisible();
}

void TControl::SetEnabled(bool value) {
    FEnabled = value;
    if (fWidget) fWidget->setEnabled(value);
}

void TControl::SetHint(const String& value) {
    FHint = value;
    if (fWidget) fWidget->setToolTip(ToQString(value));
}

void TControl::SetShowHint(bool value) {
    FShowHint = value;
}

void TControl::SetColor(TColor value) {
    FColor = value;
    ApplyColors();
}

void TControl::SetFontColor(TColor value) {
    fFontColor = value;
    ApplyColors();
}

// Recomputes all six roles from FColor and fFontColor each time; clDefault takes the application's
// colour, so going back to it undoes an earlier setting.
void TControl::ApplyColors() {
    if (!fWidget) return;
    QPalette palette = fWidget->palette();
    QPalette standard = QApplication::palette(fWidget);
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, FColor == clDefault ? standard.color(role) : ToQColor(FColor));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role,
                         fFontColor == clDefault ? standard.color(role) : ToQColor(fFontColor));
    // Some widgets, labels among them, do not paint their background themselves, so a set colour
    // needs the automatic fill.
    fWidget->setAutoFillBackground(FColor != clDefault);
    fWidget->setPalette(palette);
}

// Qt answers -1 for a font whose size was set in pixels.
int TControl::GetFontSize() const {
    return fWidget ? fWidget->font().pointSize() : 0;
}

void TControl::SetFontSize(int points) {
    // Qt accepts only point sizes above zero, so others leave the font as it is.
    if (!fWidget || points <= 0) return;
    QFont font = fWidget->font();
    font.setPointSize(points);
    fWidget->setFont(font);
}

String TControl::GetFontName() const {
    return fWidget ? FromQString(fWidget->font().family()) : String();
}

void TControl::SetFontName(const String& name) {
    if (!fWidget) return;
    QFont font = fWidget->font();
    font.setFamily(ToQString(name));
    fWidget->setFont(font);
}

bool TControl::GetFontBold() const {
    return fWidget && fWidget->font().bold();
}

void TControl::SetFontBold(bool value) {
    if (!fWidget) return;
    QFont font = fWidget->font();
    font.setBold(value);
    fWidget->setFont(font);
}

// Asks the menu to report its destruction, so that Notification can clear FPopupMenu before it
// dangles; the old menu is released from that first.
void TControl::SetPopupMenu(TPopupMenu* menu) {
    if (FPopupMenu != nullptr) FPopupMenu->RemoveFreeNotification(this);
    FPopupMenu = menu;
    if (menu != nullptr) menu->FreeNotification(this);
}

void TControl::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == FPopupMenu) FPopupMenu = nullptr;
}

// Qt's visible and enabled states include the parents, so this is false for every control of a
// form not yet shown.
bool TControl::CanFocus() const {
    return fWidget && fWidget->isEnabled() && fWidget->isVisible() &&
           fWidget->focusPolicy() != Qt::NoFocus;
}

void TControl::SetFocus() {
    if (!fWidget) return;
    // Qt gives the focus only within the active window, so a visible window is activated first.
    if (QWidget* window = fWidget->window(); window != nullptr && window->isVisible())
        window->activateWindow();
    fWidget->setFocus(Qt::OtherFocusReason);
    // Without an active window (offscreen, or the window not yet shown) Qt defers focus
    // changes; the form still learns where its focus is.
    if (QApplication::focusWidget() != fWidget) FocusMoved(fWidget);
}

bool TControl::Focused() const {
    if (!fWidget) return false;
    if (fWidget->hasFocus()) return true;
    TForm* form = GetParentForm();
    // The form's record decides when Qt has not given the focus, so a control stays focused while
    // its window is inactive.
    return form != nullptr && form->fLastFocus == fWidget;
}

void TControl::Repaint() {
    if (fWidget) fWidget->update();
}

// Guards its own handler, because button and radio slots call it directly. The mouse, key and
// focus methods below rely on their callers' guard instead.
void TControl::Click() {
    if (OnClick) Guarded(this, [&] { OnClick(this); });
}

void TControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TControl::DoEnter() {
    if (OnEnter) OnEnter(this);
}

void TControl::DoExit() {
    if (OnExit) OnExit(this);
}

// With key preview on, the form sees the key first and may change it; the control's handler then
// gets the changed key. A key set to 0 is swallowed, and by the form's handler before the control
// sees it. The test against `this` keeps a form from handling its own key twice.
bool TControl::KeyPress(char16_t& key) {
    TForm* form = GetParentForm();
    if (form != nullptr && form != this && form->GetKeyPreview() && form->OnKeyPress) {
        form->OnKeyPress(form, key);
        if (key == 0) return true;
    }
    if (OnKeyPress) OnKeyPress(this, key);
    return key == 0;
}

// Only 0 has an effect, swallowing the key; another value written to `key` does not reach the
// widget.
bool TControl::KeyDown(uint16_t& key, TShiftState shift) {
    if (OnKeyDown) OnKeyDown(this, key, shift);
    return key == 0;
}

void TControl::KeyUp(uint16_t& key, TShiftState shift) {
    if (OnKeyUp) OnKeyUp(this, key, shift);
}

// For inner widgets that get the events in place of the control's own widget, such as a memo's
// viewport or a combo's line edit. After Detach there is no filter left to install.
void TControl::WatchWidget(QWidget* widget) {
    if (fFilter) widget->installEventFilter(fFilter.get());
}

// Answering true stops the event here; false lets the widget handle it as well.
bool TControl::FilterEvent(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            auto* keyEvent = static_cast<QKeyEvent*>(event);
            uint16_t vk = VirtualKeyOf(keyEvent->key());
            TShiftState shift = ShiftOf(keyEvent->modifiers());
            // A key swallowed in KeyDown never gets to KeyPress.
            if (vk != 0 && KeyDown(vk, shift)) return true;
            QString text = keyEvent->text();
            // KeyPress takes one UTF-16 unit, so keys without text, such as arrows, and characters
            // needing two units go straight to the widget.
            if (text.size() != 1) return false;
            char16_t key = text.at(0).unicode();
            const char16_t typed = key;
            if (KeyPress(key)) return true;
            if (key == typed) return false;
            // The handler changed the key: the widget gets the new one instead.
            QKeyEvent changed(QEvent::KeyPress, keyEvent->key(), keyEvent->modifiers(),
                              QString(QChar(key)));
            if (fFilter) fFilter->Replay(watched, changed);
            // The original event must stop here, or the widget would enter both characters.
            return true;
        }
        case QEvent::KeyRelease: {
            auto* keyEvent = static_cast<QKeyEvent*>(event);
            uint16_t vk = VirtualKeyOf(keyEvent->key());
            if (vk != 0) KeyUp(vk, ShiftOf(keyEvent->modifiers()));
            return false;
        }
        case QEvent::MouseButtonDblClick:
            DblClick();
            return false;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The event may come from an inner widget with its own origin, so the point goes
            // through screen coordinates to become relative to the control.
            QPoint at =
                fWidget ? fWidget->mapFromGlobal(mouse->globalPosition().toPoint()) : QPoint();
            MouseUp(ButtonOf(mouse->button()), ShiftOf(mouse->modifiers()), at.x(), at.y());
            return false;
        }
        case QEvent::ContextMenu: {
            if (FPopupMenu == nullptr) return false;
            auto* menuEvent = static_cast<QContextMenuEvent*>(event);
            // Set before the menu opens, so its handlers can find the control it was opened for.
            FPopupMenu->SetPopupComponent(this);
            FPopupMenu->Popup(menuEvent->globalPos().x(), menuEvent->globalPos().y());
            return true;
        }
        default:
            return false;
    }
}

// Focus that goes to a widget of no control, such as a message box, leaves the record alone, so
// coming back to the same widget runs no handlers.
void TControl::FocusMoved(QWidget* now) {
    if (now == nullptr) return;
    TControl* target = FromWidget(now);
    if (target == nullptr) return;
    TForm* form = target->GetParentForm();
    // A move reported twice, once by Qt and once directly, runs the handlers only once.
    if (form == nullptr || form->fLastFocus == now || form->HasState(csDestroying)) return;
    TControl* previous = form->fLastFocus ? FromWidget(form->fLastFocus) : nullptr;
    // Recorded before any handler runs, so a handler that moves the focus again starts from the
    // new place.
    form->fLastFocus = now;
    // Controls in both chains are neither left nor entered. From edit A in panel P to edit B in
    // panel Q the calls are exit A, exit P, enter Q, enter B; between two edits in P only the
    // edits are called.
    std::vector<TControl*> from = ChainOf(previous);
    std::vector<TControl*> to = ChainOf(target);
    // Leaving runs innermost first, entering outermost first, each guarded on its own.
    for (TControl* control : from)
        if (!Contains(to, control)) Guarded(control, [&] { control->DoExit(); });
    for (auto at = to.rbegin(); at != to.rend(); ++at) {
        TControl* control = *at;
        if (!Contains(from, control)) Guarded(control, [&] { control->DoEnter(); });
    }
}

TWinControl::~TWinControl() {
    // Children may outlive the container; without a parent pointer their destructors do not touch
    // its list.
    for (TControl* child : fControls) child->FParent = nullptr;
}

// Labels.

TLabel::TLabel(TComponent* owner) : TControl(owner, new QLabel()) {
    // The cast is exact, as the constructor has just passed in a new QLabel; the other controls
    // here do the same with their widgets.
    fLabel = static_cast<QLabel*>(Widget());
}

String TLabel::GetCaption() const {
    return FromQString(fLabel->text());
}

void TLabel::SetCaption(const String& value) {
    fLabel->setText(ToQString(value));
}

// Wrapped text starts at the top, a single line is centred vertically. This and SetAlignmentCenter
// both replace the whole alignment, so the later call wins.
void TLabel::SetWordWrap(bool value) {
    fLabel->setWordWrap(value);
    fLabel->setAlignment(value ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignLeft | Qt::AlignVCenter);
}

void TLabel::SetAlignmentCenter(bool value) {
    fLabel->setAlignment(value ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
}

// Buttons.

TButton::TButton(TComponent* owner) : TControl(owner, new QPushButton()) {
    fButton = static_cast<QPushButton*>(Widget());
    QObject::connect(fButton, &QPushButton::clicked, fButton, [this] { Click(); });
}

String TButton::GetCaption() const {
    return FromQString(fButton->text());
}

void TButton::SetCaption(const String& value) {
    fButton->setText(ToQString(value));
}

void TButton::Click() {
    TControl::Click();
    // Read after the click handler has run, so a change the handler makes to FModalResult counts;
    // 0 leaves the form open.
    if (FModalResult == 0) return;
    if (TForm* form = GetParentForm()) form->SetModalResult(FModalResult);
}

// Edits.

TEdit::TEdit(TComponent* owner) : TControl(owner, new QLineEdit()) {
    fEdit = static_cast<QLineEdit*>(Widget());
    // textChanged is emitted for program changes too, so SetText runs OnChange when the text
    // differs.
    QObject::connect(fEdit, &QLineEdit::textChanged, fEdit,
                     [this] { Guarded(this, [&] { Change(); }); });
}

String TEdit::GetText() const {
    return FromQString(fEdit->text());
}

void TEdit::SetText(const String& value) {
    fEdit->setText(ToQString(value));
}

bool TEdit::GetReadOnly() const {
    return fEdit->isReadOnly();
}

void TEdit::SetReadOnly(bool value) {
    fEdit->setReadOnly(value);
}

void TEdit::SetMaxLength(int value) {
    FMaxLength = std::max(value, 0);
    // Zero means no limit and is mapped to Qt's default of 32767; -5 is first held as 0 and ends
    // up the same way.
    fEdit->setMaxLength(FMaxLength == 0 ? 32767 : FMaxLength);
}

void TEdit::SetPasswordChar(char16_t value) {
    FPasswordChar = value;
    // The value only switches hiding on or off; the character drawn is Qt's.
    fEdit->setEchoMode(value == 0 ? QLineEdit::Normal : QLineEdit::Password);
}

void TEdit::SelectAll() {
    fEdit->selectAll();
}

void TEdit::Change() {
    if (OnChange) OnChange(this);
}

// Memos.

TMemo::TMemo(TComponent* owner) : TControl(owner, new QPlainTextEdit()) {
    fEdit = static_cast<QPlainTextEdit*>(Widget());
    // In a scrolling widget the mouse events arrive at the viewport, so it is watched as well.
    WatchWidget(fEdit->viewport());
    QObject::connect(fEdit, &QPlainTextEdit::textChanged, fEdit,
                     [this] { Guarded(this, [&] { Change(); }); });
}

String TMemo::GetText() const {
    return FromQString(fEdit->toPlainText());
}

void TMemo::SetText(const String& value) {
    fEdit->setPlainText(ToQString(value));
}

std::vector<String> TMemo::GetLines() const {
    std::vector<String> lines;
    // An empty Qt document still has one block; without this check an empty memo would report one
    // empty line.
    if (fEdit->document()->isEmpty()) return lines;
    for (QTextBlock block = fEdit->document()->begin(); block.isValid(); block = block.next())
        lines.push_back(FromQString(block.text()));
    return lines;
}

// Lines are joined with a break between them and none after the last: "a" and "b" give "a\nb". A
// single empty line becomes empty text, which GetLines reads back as no lines.
void TMemo::SetLines(const std::vector<String>& lines) {
    String text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += u'\n';
        text += lines[i];
    }
    SetText(text);
}

int TMemo::LineCount() const {
    return fEdit->document()->isEmpty() ? 0 : fEdit->document()->blockCount();
}

// Answers an empty string for an index out of range.
String TMemo::Line(int index) const {
    if (index < 0 || index >= LineCount()) return String();
    return FromQString(fEdit->document()->findBlockByNumber(index).text());
}

void TMemo::AddLine(const String& line) {
    fEdit->appendPlainText(ToQString(line));
}

bool TMemo::GetReadOnly() const {
    return fEdit->isReadOnly();
}

void TMemo::SetReadOnly(bool value) {
    fEdit->setReadOnly(value);
}

void TMemo::SetWordWrap(bool value) {
    fEdit->setLineWrapMode(value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::SetScrollBars(TScrollStyle value) {
    bool horizontal = value == ssHorizontal || value == ssBoth;
    bool vertical = value == ssVertical || value == ssBoth;
    fEdit->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    fEdit->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    // Wrapped lines never exceed the width, so a horizontal bar would have nothing to scroll.
    if (horizontal) SetWordWrap(false);
}

void TMemo::Change() {
    if (OnChange) OnChange(this);
}

// Check boxes and radio buttons.

TCheckBox::TCheckBox(TComponent* owner) : TControl(owner, new QCheckBox()) {
    fBox = static_cast<QCheckBox*>(Widget());
    QObject::connect(fBox, &QCheckBox::toggled, fBox,
                     [this] { Guarded(this, [&] { Toggled(); }); });
}

String TCheckBox::GetCaption() const {
    return FromQString(fBox->text());
}

void TCheckBox::SetCaption(const String& value) {
    fBox->setText(ToQString(value));
}

bool TCheckBox::GetChecked() const {
    return fBox->isChecked();
}

void TCheckBox::SetChecked(bool value) {
    fBox->setChecked(value);
}

// toggled follows each change of state, so SetChecked runs OnClick too, but not when the value
// stays the same.
void TCheckBox::Toggled() {
    Click();
}

TRadioButton::TRadioButton(TComponent* owner) : TControl(owner, new QRadioButton()) {
    fButton = static_cast<QRadioButton*>(Widget());
    QObject::connect(fButton, &QRadioButton::toggled, fButton, [this](bool checked) {
        // Choosing one button of a group also toggles the previous one off; only the one switched
        // on counts as clicked.
        if (checked) Click();
    });
}

String TRadioButton::GetCaption() const {
    return FromQString(fButton->text());
}

void TRadioButton::SetCaption(const String& value) {
    fButton->setText(ToQString(value));
}

bool TRadioButton::GetChecked() const {
    return fButton->isChecked();
}

void TRadioButton::SetChecked(bool value) {
    fButton->setChecked(value);
}

// Combo boxes.

TComboBox::TComboBox(TComponent* owner) : TControl(owner, new QComboBox()) {
    fCombo = static_cast<QComboBox*>(Widget());
    fCombo->setEditable(true);
    // Otherwise Qt would add typed text to the list on Enter.
    fCombo->setInsertPolicy(QComboBox::NoInsert);
    WatchWidget(fCombo->lineEdit());
    QObject::connect(fCombo, &QComboBox::currentTextChanged, fCombo,
                     [this] { Guarded(this, [&] { Change(); }); });
    // activated comes only from the user's choice, whereas currentTextChanged also follows program
    // changes, so OnSelect stays quiet for those.
    QObject::connect(fCombo, &QComboBox::activated, fCombo,
                     [this] { Guarded(this, [&] { Select(); }); });
}

std::vector<String> TComboBox::GetItems() const {
    std::vector<String> items;
    for (int i = 0; i < fCombo->count(); ++i) items.push_back(FromQString(fCombo->itemText(i)));
    return items;
}

void TComboBox::SetItems(const std::vector<String>& items) {
    // Clearing and refilling changes the current text in between; the blocker keeps those steps
    // from reaching OnChange.
    QSignalBlocker quiet(fCombo);
    // Replacing the list keeps the text shown: typed, or the item of that text.
    String text = GetText();
    fCombo->clear();
    for (const String& item : items) fCombo->addItem(ToQString(item));
    SetText(text);
    ListChanged();
}

// Qt selects the first item added to an empty list. With "abc" typed and no items, index -1 is put
// back after the add, which clears the edit, and the typed text is then restored.
void TComboBox::AddItem(const String& item) {
    QSignalBlocker quiet(fCombo);
    String text = GetText();
    int index = GetItemIndex();
    fCombo->addItem(ToQString(item));
    fCombo->setCurrentIndex(index);
    if (FStyle == csDropDown && index < 0) fCombo->setEditText(ToQString(text));
    ListChanged();
}

void TComboBox::ClearItems() {
    SetItems({});
}

int TComboBox::ItemCount() const {
    return fCombo->count();
}

// If "Red" is selected and the text is edited to "Redd", the answer is -1.
int TComboBox::GetItemIndex() const {
    int index = fCombo->currentIndex();
    if (index < 0) return -1;
    // An editable box keeps its index while the text is edited away from the item.
    if (FStyle == csDropDown && fCombo->currentText() != fCombo->itemText(index)) return -1;
    return index;
}

void TComboBox::SetItemIndex(int value) {
    if (value < -1 || value >= fCombo->count()) value = -1;
    fCombo->setCurrentIndex(value);
    // Typed text can stand while Qt's index is already -1, and setting -1 again would not remove
    // it.
    if (value < 0 && FStyle == csDropDown) fCombo->setEditText(QString());
}

String TComboBox::GetText() const {
    return FromQString(fCombo->currentText());
}

// A list-only box selects the matching item or, with no match, nothing. An editable box also shows
// text that is not in the list; the index is set first because it overwrites the edit text.
void TComboBox::SetText(const String& value) {
    int index = fCombo->findText(ToQString(value), Qt::MatchExactly);
    if (FStyle == csDropDownList) {
        fCombo->setCurrentIndex(index);
        return;
    }
    fCombo->setCurrentIndex(index);
    fCombo->setEditText(ToQString(value));
}

void TComboBox::SetStyle(TComboBoxStyle value) {
    QSignalBlocker quiet(fCombo);
    String text = GetText();
    // The new style must be in place before SetText below, which chooses its way by it.
    FStyle = value;
    fCombo->setEditable(value == csDropDown);
    if (value == csDropDown) {
        fCombo->setInsertPolicy(QComboBox::NoInsert);
        // Making the box editable again creates a new line edit, which the filter does not know
        // yet.
        WatchWidget(fCombo->lineEdit());
    }
    SetText(text);
    ListChanged();
}

int TComboBox::GetDropDownCount() const {
    return fCombo->maxVisibleItems();
}

void TComboBox::SetDropDownCount(int value) {
    fCombo->setMaxVisibleItems(std::max(value, 1));
}

void TComboBox::Change() {
    if (OnChange) OnChange(this);
}

void TComboBox::Select() {
    if (OnSelect) OnSelect(this);
}

// Containers.

TPanel::TPanel(TComponent* owner) : TWinControl(owner, new QFrame()) {
    fFrame = static_cast<QFrame*>(Widget());
    fFrame->setFrameShape(QFrame::Panel);
    fFrame->setFrameShadow(QFrame::Raised);
    // The caption is a plain label inside the frame, not a control. It lies below the child
    // controls and lets the mouse through, so the events go to the panel.
    fCaption = new QLabel(fFrame);
    fCaption->setAlignment(Qt::AlignCenter);
    fCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    fCaption->lower();
}

String TPanel::GetCaption() const {
    return FromQString(fCaption->text());
}

void TPanel::SetCaption(const String& value) {
    fCaption->setText(ToQString(value));
}

// The caption always covers the whole panel, so it has to follow each change of bounds to stay
// centred.
void TPanel::ApplyBounds() {
    TWinControl::ApplyBounds();
    fCaption->setGeometry(0, 0, GetWidth(), GetHeight());
}

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner, new QGroupBox()) {
    fBox = static_cast<QGroupBox*>(Widget());
}

String TGroupBox::GetCaption() const {
    return FromQString(fBox->title());
}

// Qt takes an ampersand in the title as the mark of a shortcut letter, and GetCaption gives it
// back as part of the text.
void TGroupBox::SetCaption(const String& value) {
    fBox->setTitle(ToQString(value));
}

}  // namespace platform::gui
