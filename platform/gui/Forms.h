#pragma once

// Windows built in code. A form is a top-level control; its controls are components it owns,
// placed at design coordinates. Forms are made with platform::Create<T>(owner) so that
// OnCreate runs once the whole form is built.
//
// Closing asks OnCloseQuery, then OnClose; an exception in either cancels the close (the
// form stays, with its values) and is reported through the application's HandleException.

#include <functional>

#include "platform/gui/Boxes.h"
#include "platform/gui/Controls.h"

namespace platform::gui {

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(TObject* sender, bool& canClose)>;

enum TPosition { poDesigned, poScreenCenter, poMainFormCenter };

enum TBorderIcon : uint8_t { biSystemMenu = 0x1, biMinimize = 0x2, biMaximize = 0x4 };
using TBorderIcons = uint8_t;

class TForm : public TWinControl {
    PLATFORM_CLASS(TForm, TWinControl)
    explicit TForm(TComponent* owner);
    ~TForm() override;

    void AfterConstruction() override;

    const String& GetCaption() const { return FCaption; }
    void SetCaption(const String& value);

    // Shows the form and waits until it closes; answers its ModalResult (mrCancel when it
    // closed without one).
    TModalResult ShowModal();
    bool IsModal() const { return fModal; }
    TModalResult GetModalResult() const { return FModalResult; }
    // A result other than mrNone closes a modal form (through the close rules).
    void SetModalResult(TModalResult value);
    void Show();
    void Close();
    void SetVisible(bool value) override;
    // Brings the window forward and gives it the focus.
    void BringToFront();

    TPosition GetPosition() const { return FPosition; }
    // poScreenCenter centres the form on the screen whenever it shows.
    void SetPosition(TPosition value) { FPosition = value; }
    TBorderIcons GetBorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons value);
    int GetPixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int value) { FPixelsPerInch = value; }
    // The client area: the whole form, whose frame the window system draws outside it.
    int GetClientWidth() const { return GetWidth(); }
    int GetClientHeight() const { return GetHeight(); }
    TControl* GetActiveControl() const;
    void SetActiveControl(TControl* control);
    // Keys go to the form's OnKeyPress before the focused control's.
    bool GetKeyPreview() const { return FKeyPreview; }
    void SetKeyPreview(bool value) { FKeyPreview = value; }
    // The form this one belongs to: its window stays in front of that form's, and a modal
    // run of that form does not block it. Null: a window of its own.
    TForm* GetPopupParent() const { return FPopupParent; }
    void SetPopupParent(TForm* value);

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TNotifyEvent OnActivate;
    TCloseQueryEvent OnCloseQuery;
    TCloseEvent OnClose;
    TNotifyEvent OnDestroy;

protected:
    void ApplyBounds() override;
    // The close rules: answers whether the form may close (handlers run guarded).
    virtual bool CloseQuery();
    virtual void DoShow();
    virtual void DoHide();

private:
    friend class TApplication;
    friend class TControl;
    class Window;

    // A close request from the window system or the program.
    bool TryClose();
    void Centre();

    Window* fWindow;                // the form's widget (Widget()), typed
    TForm* FPopupParent = nullptr;  // not owned; it clears this when it goes
    QPointer<QWidget> fLastFocus;   // where the focus was last inside this form
    String FCaption;
    TModalResult FModalResult = mrNone;
    TPosition FPosition = poDesigned;
    TBorderIcons FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    int FPixelsPerInch = 96;
    bool FKeyPreview = false;
    bool fModal = false;
    bool fClosing = false;
    std::function<void()> fEndModal;
};

}  // namespace platform::gui
