#pragma once

// Controls over Qt widgets, placed at design coordinates without layouts. A control is a
// component owned by its form (so a form walks its controls through Components) and shown
// inside its parent control's widget. The widget carries the control's name as objectName.
// Handlers run guarded: an exception in one reaches the application's HandleException.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Objects.h"
#include "platform/Text.h"
#include "platform/gui/Application.h"

class QLabel;
class QPushButton;
class QLineEdit;
class QPlainTextEdit;
class QCheckBox;
class QRadioButton;
class QComboBox;
class QFrame;
class QGroupBox;

namespace platform::gui {

class TWinControl;
class TForm;
class TPopupMenu;

// Colours as 0x00BBGGRR; clDefault leaves the widget's own palette.
using TColor = uint32_t;
constexpr TColor RGB(uint8_t red, uint8_t green, uint8_t blue) {
    return red | (green << 8) | (static_cast<uint32_t>(blue) << 16);
}
constexpr TColor clDefault = 0x20000000;
constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clYellow = RGB(255, 255, 0);
constexpr TColor clGray = RGB(128, 128, 128);
constexpr TColor clSilver = RGB(192, 192, 192);
constexpr TColor clAqua = RGB(0, 255, 255);
constexpr TColor clLime = RGB(0, 255, 0);
constexpr TColor clMoneyGreen = RGB(192, 220, 192);
constexpr TColor clSkyBlue = RGB(166, 202, 240);
constexpr TColor clCream = RGB(255, 251, 240);

enum TShiftFlag : uint8_t { ssShift = 0x1, ssAlt = 0x2, ssCtrl = 0x4 };
using TShiftState = uint8_t;  // a set of TShiftFlag
enum TMouseButton { mbLeft, mbRight, mbMiddle };

// Key characters: 13 is Enter, 8 backspace, 27 escape. A handler that sets the key to 0
// swallows it.
constexpr char16_t KeyEnter = 13;
constexpr char16_t KeyEscape = 27;
constexpr char16_t KeyBackspace = 8;

// Virtual key codes of OnKeyDown and OnKeyUp.
constexpr uint16_t VK_RETURN = 0x0D;
constexpr uint16_t VK_ESCAPE = 0x1B;
constexpr uint16_t VK_SPACE = 0x20;
constexpr uint16_t VK_PRIOR = 0x21;
constexpr uint16_t VK_NEXT = 0x22;
constexpr uint16_t VK_END = 0x23;
constexpr uint16_t VK_HOME = 0x24;
constexpr uint16_t VK_UP = 0x26;
constexpr uint16_t VK_DOWN = 0x28;
constexpr uint16_t VK_TAB = 0x09;
constexpr uint16_t VK_DELETE = 0x2E;

using TKeyPressEvent = std::function<void(TObject* sender, char16_t& key)>;
using TKeyEvent = std::function<void(TObject* sender, uint16_t& key, TShiftState shift)>;
using TMouseEvent =
    std::function<void(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;

class TControl : public TComponent {
    PLATFORM_CLASS(TControl, TComponent)

    ~TControl() override;

    // The control a widget (or one of its inner widgets) belongs to, or null.
    static TControl* FromWidget(const QWidget* widget);
    QWidget* Widget() const { return fWidget; }

    void SetName(const String& name) override;

    TWinControl* GetParent() const { return FParent; }
    virtual void SetParent(TWinControl* parent);
    // The form the control sits on (itself for a form), or null.
    TForm* GetParentForm() const;

    // Design coordinates, relative to the parent's client area.
    int GetLeft() const { return FLeft; }
    int GetTop() const { return FTop; }
    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
    void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
    void SetWidth(int value) { SetBounds(FLeft, FTop, value, FHeight); }
    void SetHeight(int value) { SetBounds(FLeft, FTop, FWidth, value); }
    void SetBounds(int left, int top, int width, int height);

    bool GetVisible() const { return FVisible; }
    virtual void SetVisible(bool value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible itself and all its parents up to a shown form.
    bool Showing() const;
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool value);
    const String& GetHint() const { return FHint; }
    void SetHint(const String& value);
    bool GetShowHint() const { return FShowHint; }
    void SetShowHint(bool value);

    TColor GetColor() const { return FColor; }
    void SetColor(TColor value);
    int GetFontSize() const;
    void SetFontSize(int points);
    String GetFontName() const;
    void SetFontName(const String& name);
    TColor GetFontColor() const { return fFontColor; }
    void SetFontColor(TColor value);
    bool GetFontBold() const;
    void SetFontBold(bool value);

    TPopupMenu* GetPopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* menu);

    bool CanFocus() const;
    // Gives the keyboard focus to the control (its form is activated when shown).
    void SetFocus();
    bool Focused() const;
    void Repaint();
    void Invalidate() { Repaint(); }
    void Refresh() { Repaint(); }

    // Runs OnClick as a click of the user would (guarded).
    virtual void Click();

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyPressEvent OnKeyPress;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TMouseEvent OnMouseUp;

protected:
    // Takes the widget (its parent's widget deletes it when the parent goes first). The
    // owner, when it is a container control, becomes the parent.
    TControl(TComponent* owner, QWidget* widget);

    // Puts the design bounds on the widget; a page of a page control keeps its own.
    virtual void ApplyBounds();
    // Key and mouse hooks, run guarded from the widget's event filter. KeyPress answers
    // whether the key is swallowed.
    virtual bool KeyPress(char16_t& key);
    virtual bool KeyDown(uint16_t& key, TShiftState shift);
    virtual void KeyUp(uint16_t& key, TShiftState shift);
    virtual void DblClick();
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    // Focus moved into (out of) this control or one of its children.
    virtual void DoEnter();
    virtual void DoExit();
    // Handles one of the widget's events before the widget; true swallows it. The base
    // turns key, mouse and context-menu events into the control's events.
    virtual bool FilterEvent(QObject* watched, QEvent* event);
    // Watches another widget of the control (an inner editor, a viewport) as its own.
    void WatchWidget(QWidget* widget);
    // Stops the widget's signals and events from reaching the control; a destructor of a
    // class that handles signals calls it first, while the class is still whole.
    void Detach();

public:
    // The focus moved to `now` (null: out of the application). Enter and exit run for the
    // controls between where the focus was in that form and where it is now.
    static void FocusMoved(QWidget* now);

protected:
private:
    friend class TWinControl;
    friend class TApplication;
    friend class TForm;
    class Filter;

    void ApplyColors();

    QPointer<QWidget> fWidget;
    std::unique_ptr<Filter> fFilter;
    TWinControl* FParent = nullptr;    // not owned; a parent clears it when it goes
    TPopupMenu* FPopupMenu = nullptr;  // not owned; freed notification clears it
    int FLeft = 0;
    int FTop = 0;
    int FWidth = 0;
    int FHeight = 0;
    bool FVisible = true;
    bool FEnabled = true;
    bool FShowHint = false;
    String FHint;
    TColor FColor = clDefault;
    TColor fFontColor = clDefault;

protected:
    void Notification(TComponent* component, TOperation operation) override;
};

// A control that holds others.
class TWinControl : public TControl {
    PLATFORM_CLASS(TWinControl, TControl)

    ~TWinControl() override;
    int ControlCount() const { return static_cast<int>(fControls.size()); }
    TControl* Controls(int index) const { return fControls.at(index); }
    // The widget children are placed in.
    virtual QWidget* ClientWidget() const { return Widget(); }

protected:
    TWinControl(TComponent* owner, QWidget* widget) : TControl(owner, widget) {}

private:
    friend class TControl;
    std::vector<TControl*> fControls;  // not owned: the form owns them
};

class TLabel : public TControl {
    PLATFORM_CLASS(TLabel, TControl)
    explicit TLabel(TComponent* owner);
    String GetCaption() const;
    void SetCaption(const String& value);
    void SetWordWrap(bool value);
    void SetAlignmentCenter(bool value);

private:
    QLabel* fLabel;
};

class TButton : public TControl {
    PLATFORM_CLASS(TButton, TControl)
    explicit TButton(TComponent* owner);
    String GetCaption() const;
    void SetCaption(const String& value);
    // A button with a modal result closes its modal form with it when clicked.
    int GetModalResult() const { return FModalResult; }
    void SetModalResult(int value) { FModalResult = value; }
    void Click() override;

private:
    QPushButton* fButton;
    int FModalResult = 0;
};

class TEdit : public TControl {
    PLATFORM_CLASS(TEdit, TControl)
    explicit TEdit(TComponent* owner);
    String GetText() const;
    // Sets the text as a program does: OnChange runs.
    void SetText(const String& value);
    void Clear() { SetText(String()); }
    bool GetReadOnly() const;
    void SetReadOnly(bool value);
    int GetMaxLength() const { return FMaxLength; }
    void SetMaxLength(int value);  // 0: no limit
    char16_t GetPasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(char16_t value);
    void SelectAll();
    QLineEdit* LineEdit() const { return fEdit; }

    TNotifyEvent OnChange;

protected:
    // The text changed, by the user or the program.
    virtual void Change();

private:
    QLineEdit* fEdit;
    int FMaxLength = 0;
    char16_t FPasswordChar = 0;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TMemo : public TControl {
    PLATFORM_CLASS(TMemo, TControl)
    explicit TMemo(TComponent* owner);
    // Lines joined by line ends.
    String GetText() const;
    void SetText(const String& value);
    std::vector<String> GetLines() const;
    void SetLines(const std::vector<String>& lines);
    int LineCount() const;
    String Line(int index) const;
    void AddLine(const String& line);
    void ClearLines() { SetText(String()); }
    bool GetReadOnly() const;
    void SetReadOnly(bool value);
    void SetWordWrap(bool value);
    void SetScrollBars(TScrollStyle value);
    QPlainTextEdit* TextEdit() const { return fEdit; }

    TNotifyEvent OnChange;

protected:
    virtual void Change();

private:
    QPlainTextEdit* fEdit;
};

class TCheckBox : public TControl {
    PLATFORM_CLASS(TCheckBox, TControl)
    explicit TCheckBox(TComponent* owner);
    String GetCaption() const;
    void SetCaption(const String& value);
    bool GetChecked() const;
    // A change of Checked, by the user or the program, runs OnClick.
    void SetChecked(bool value);

protected:
    void Toggled();

    QCheckBox* fBox;
};

class TRadioButton : public TControl {
    PLATFORM_CLASS(TRadioButton, TControl)
    explicit TRadioButton(TComponent* owner);
    String GetCaption() const;
    void SetCaption(const String& value);
    bool GetChecked() const;
    // Checking one unchecks the others of the same parent; OnClick runs when it becomes
    // checked.
    void SetChecked(bool value);

private:
    QRadioButton* fButton;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TControl {
    PLATFORM_CLASS(TComboBox, TControl)
    explicit TComboBox(TComponent* owner);
    std::vector<String> GetItems() const;
    void SetItems(const std::vector<String>& items);
    void AddItem(const String& item);
    void ClearItems();
    int ItemCount() const;
    // -1 for none.
    int GetItemIndex() const;
    void SetItemIndex(int value);
    // The edit text (csDropDown) or the selected item's text.
    String GetText() const;
    // Selects the item of that text, or (csDropDown) types it.
    void SetText(const String& value);
    TComboBoxStyle GetStyle() const { return FStyle; }
    void SetStyle(TComboBoxStyle value);
    int GetDropDownCount() const;
    void SetDropDownCount(int value);
    QComboBox* Combo() const { return fCombo; }

    // The user changed the text or the selection.
    TNotifyEvent OnChange;
    // The user picked an item from the list.
    TNotifyEvent OnSelect;

protected:
    virtual void Change();
    virtual void Select();
    // The list or the style changed (a data-aware box shows its field again).
    virtual void ListChanged() {}

    QComboBox* fCombo;
    TComboBoxStyle FStyle = csDropDown;
};

// A plain container, with a centred caption.
class TPanel : public TWinControl {
    PLATFORM_CLASS(TPanel, TWinControl)
    explicit TPanel(TComponent* owner);
    String GetCaption() const;
    void SetCaption(const String& value);

protected:
    void ApplyBounds() override;

private:
    QFrame* fFrame;
    QLabel* fCaption;
};

class TGroupBox : public TWinControl {
    PLATFORM_CLASS(TGroupBox, TWinControl)
    explicit TGroupBox(TComponent* owner);
    String GetCaption() const;
    void SetCaption(const String& value);

private:
    QGroupBox* fBox;
};

// Qt text from ours and back.
QString ToQString(StringView text);
String FromQString(const QString& text);

}  // namespace platform::gui
