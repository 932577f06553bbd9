#include "platform/gui/Forms.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <cmath>

#include "platform/Guards.h"
#include "platform/gui/Application.h"

namespace platform::gui {

// The form's window: a close request of the window system goes through the form's rules,
// which hide the window themselves when they allow it.
class TForm::Window : public QWidget {
public:
    explicit Window(TForm* form) : QWidget(nullptr, Qt::Window), fForm(form) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (fForm != nullptr) fForm->TryClose();
    }

private:
    friend class TForm;
    TForm* fForm;  // not owned; the form deletes this window
};

TForm::TForm(TComponent* owner) : TWinControl(owner, new Window(this)) {
    fWindow = static_cast<Window*>(Widget());
    FVisible = false;
    SetBorderIcons(FBorderIcons);
}

TForm::~TForm() {
    // From here on no handler of the form or its controls runs for what the teardown does.
    Destroying();
    Guarded(this, [&] {
        if (OnDestroy) OnDestroy(this);
    });
    if (fEndModal) fEndModal();
    Application().FormDestroyed(this);
    // The windows of the forms this one owns outlive its own.
    for (QWidget* child : fWindow->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* owned = dynamic_cast<Window*>(child); owned != nullptr && owned->fForm != nullptr)
            owned->fForm->SetPopupParent(nullptr);
    // The controls go while the window they sit in still exists.
    DestroyComponents();
    fWindow->fForm = nullptr;
}

void TForm::AfterConstruction() {
    TWinControl::AfterConstruction();
    if (OnCreate) Guarded(this, [&] { OnCreate(this); });
}

void TForm::SetCaption(const String& value) {
    FCaption = value;
    fWindow->setWindowTitle(ToQString(value));
}

void TForm::SetBorderIcons(TBorderIcons value) {
    FBorderIcons = value;
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;
    if (value & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (value & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
    if (value & biMaximize) flags |= Qt::WindowMaximizeButtonHint;
    bool visible = fWindow->isVisible();
    fWindow->setWindowFlags(flags);
    if (visible) fWindow->show();
}

void TForm::SetPopupParent(TForm* value) {
    if (value == this) value = nullptr;
    if (value == FPopupParent) return;
    FPopupParent = value;
    // A window keeps its flags under a parent; the window system then keeps it in front of
    // that parent's window, and a modal parent leaves it usable.
    const bool visible = fWindow->isVisible();
    fWindow->setParent(value != nullptr ? value->fWindow : nullptr, fWindow->windowFlags());
    ApplyBounds();
    if (visible) fWindow->show();
}

void TForm::ApplyBounds() {
    fWindow->move(GetLeft(), GetTop());
    fWindow->resize(GetWidth(), GetHeight());
}

void TForm::Centre() {
    int left = static_cast<int>(std::lround((Screen().GetWidth() - GetWidth()) / 2.0));
    int top = static_cast<int>(std::lround((Screen().GetHeight() - GetHeight()) / 2.0));
    SetBounds(left, top, GetWidth(), GetHeight());
}

void TForm::DoShow() {
    if (OnShow) OnShow(this);
}

void TForm::DoHide() {
    if (OnHide) OnHide(this);
}

void TForm::Show() {
    if (FVisible) {
        BringToFront();
        return;
    }
    if (FPosition == poScreenCenter) Centre();
    // OnShow runs before the window appears; when it fails, the window stays hidden.
    DoShow();
    FVisible = true;
    ApplyBounds();
    fWindow->show();
    BringToFront();
}

void TForm::SetVisible(bool value) {
    if (value) {
        Show();
        return;
    }
    if (!FVisible) return;
    FVisible = false;
    fWindow->hide();
    Guarded(this, [&] { DoHide(); });
    if (fModal && FModalResult == mrNone) FModalResult = mrCancel;
    if (fEndModal) fEndModal();
}

void TForm::BringToFront() {
    fWindow->raise();
    fWindow->activateWindow();
}

TModalResult TForm::ShowModal() {
    if (fModal || FVisible) throw EInvalidOperation(u"Cannot make a visible window modal");
    Restore modal(fModal, true);
    FModalResult = mrNone;
    fWindow->setWindowModality(Qt::ApplicationModal);
    ScopeExit modeless([this] { fWindow->setWindowModality(Qt::NonModal); });
    QEventLoop loop;
    fEndModal = [&loop] { loop.quit(); };
    ScopeExit forget([this] { fEndModal = nullptr; });
    Show();
    if (FVisible && FModalResult == mrNone) loop.exec();
    if (FVisible) SetVisible(false);
    return FModalResult == mrNone ? mrCancel : FModalResult;
}

void TForm::SetModalResult(TModalResult value) {
    FModalResult = value;
    if (!fModal || value == mrNone) return;
    if (!TryClose()) FModalResult = mrNone;
}

void TForm::Close() {
    TryClose();
}

bool TForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery && !Guarded(this, [&] { OnCloseQuery(this, canClose); })) return false;
    return canClose;
}

bool TForm::TryClose() {
    if (fClosing || !FVisible) return false;
    Restore closing(fClosing, true);
    // An exception in a close handler keeps the form open with its values; the guard has
    // reported it.
    if (!CloseQuery()) return false;
    TCloseAction action = caHide;
    if (OnClose && !Guarded(this, [&] { OnClose(this, action); })) return false;
    if (action == caNone) return false;
    if (action == caMinimize) {
        fWindow->showMinimized();
        return false;
    }
    if (fModal && FModalResult == mrNone) FModalResult = mrCancel;
    SetVisible(false);
    if (Application().GetMainForm() == this) Application().MainFormClosed();
    return true;
}

TControl* TForm::GetActiveControl() const {
    return fLastFocus ? TControl::FromWidget(fLastFocus) : nullptr;
}

void TForm::SetActiveControl(TControl* control) {
    if (control != nullptr) control->SetFocus();
}

}  // namespace platform::gui
