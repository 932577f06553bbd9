/*
 * Builds the login window, tries the login typed into it and hooks the window into the connection
 * layer. The constructor lays out rows from the dialog's options and fills them from the
 * connection; ConnectClick copies the fields back through ApplyTypedValues and then connects, or
 * just closes when the dialog does not ask for a connection. ShowConnectForm runs the window
 * modally and undoes the typed port and database unless it reports success.
 */
#include "components/gui/ConnectForm.h"

#include <memory>
#include <vector>

#include "components/access/DBAccess.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/Lists.h"
#include "platform/StringUtils.h"
#include "platform/gui/Application.h"
#include "platform/gui/Boxes.h"

namespace dal::gui {

namespace pg = platform::gui;
using platform::TObject;

namespace {

constexpr int Margin = 12;
constexpr int CaptionWidth = 120;
constexpr int FieldWidth = 200;
constexpr int RowHeight = 24;
constexpr int RowStep = 32;
constexpr int ButtonWidth = 90;
constexpr int ButtonHeight = 28;
constexpr int ErrorHeight = 40;
constexpr int MaxPort = 65535;
constexpr char16_t PasswordMask = u'*';

}  // namespace

TConnectForm::TConnectForm(platform::TComponent* owner, TCustomConnectDialog* dialog)
    : pg::TForm(owner), fDialog(dialog) {
    platform::Assert(dialog != nullptr && dialog->GetConnection() != nullptr);
    TCustomDAConnection* connection = dialog->GetConnection();
    SetName(u"ConnectForm");
    SetCaption(dialog->GetCaption());
    SetPosition(pg::poScreenCenter);

    std::vector<TConnectDialogOption*> options = {&dialog->GetServer(), &dialog->GetUserName(),
                                                  &dialog->GetPassword()};
    dialog->GetOptions(options, true);
    // Rows follow the order of the list as GetOptions leaves it. A skipped option leaves its field
    // pointer null, which is why ApplyTypedValues tests each one.
    for (TConnectDialogOption* option : options) {
        if (!option->GetVisible()) continue;
        switch (option->GetKind()) {
            case okUserName:
                fUserName = platform::Create<pg::TEdit>(this);
                fUserName->SetName(u"UserNameEdit");
                fUserName->SetText(connection->GetUsername());
                AddRow(option->GetCaption(), fUserName);
                break;
            case okPassword:
                fPassword = platform::Create<pg::TEdit>(this);
                fPassword->SetName(u"PasswordEdit");
                fPassword->SetPasswordChar(PasswordMask);
                fPassword->SetText(connection->GetPassword());
                AddRow(option->GetCaption(), fPassword);
                break;
            case okServer: {
                fServer = platform::Create<pg::TComboBox>(this);
                fServer->SetName(u"ServerBox");
                platform::TStringList history;
                dialog->GetServerList(history);
                std::vector<String> items;
                items.reserve(size_t(history.Count()));
                for (int i = 0; i < history.Count(); ++i) items.push_back(history.Strings(i));
                fServer->SetItems(items);
                fServer->SetText(connection->GetServer());
                AddRow(option->GetCaption(), fServer);
                break;
            }
            default:
                break;
        }
    }
    // These rows do not depend on the options. Both fields are made under this one cast, so a
    // MySQL connection has both and any other has neither.
    if (auto* my = dynamic_cast<TMyConnection*>(connection)) {
        fPort = platform::Create<pg::TEdit>(this);
        fPort->SetName(u"PortEdit");
        fPort->SetText(platform::IntToStr(my->GetPort()));
        AddRow(SPortCaption, fPort);
        fDatabase = platform::Create<pg::TEdit>(this);
        fDatabase->SetName(u"DatabaseEdit");
        fDatabase->SetText(my->GetDatabase());
        AddRow(SDatabaseCaption, fDatabase);
    }

    // fRow now counts the rows placed. With five rows top is 12 + 5 * 32 = 172, the buttons start
    // at 172 + 40 + 12 = 224, and the window comes out 344 wide and 264 high.
    const int top = Margin + fRow * RowStep;
    fError = platform::Create<pg::TLabel>(this);
    fError->SetName(u"ErrorLabel");
    fError->SetParent(this);
    fError->SetWordWrap(true);
    fError->SetBounds(Margin, top, CaptionWidth + FieldWidth, ErrorHeight);

    const int buttonsTop = top + ErrorHeight + Margin;
    const int right = Margin + CaptionWidth + FieldWidth;
    fCancel = platform::Create<pg::TButton>(this);
    fCancel->SetName(u"CancelButton");
    fCancel->SetParent(this);
    fCancel->SetCaption(dialog->GetCancelButton());
    fCancel->SetModalResult(pg::mrCancel);
    fCancel->SetBounds(right - ButtonWidth, buttonsTop, ButtonWidth, ButtonHeight);
    fConnect = platform::Create<pg::TButton>(this);
    fConnect->SetName(u"ConnectButton");
    fConnect->SetParent(this);
    fConnect->SetCaption(dialog->GetConnectButton());
    fConnect->SetBounds(right - 2 * ButtonWidth - Margin, buttonsTop, ButtonWidth, ButtonHeight);
    // Connect has no modal result of its own, unlike Cancel: ConnectClick decides whether the
    // window closes, so a failed try can keep it open.
    fConnect->OnClick = [this](TObject*) { ConnectClick(); };
    SetBounds(0, 0, right + Margin, buttonsTop + ButtonHeight + Margin);
}

void TConnectForm::AddRow(const String& caption, pg::TControl* field) {
    const int top = Margin + fRow * RowStep;
    auto* label = platform::Create<pg::TLabel>(this);
    label->SetParent(this);
    label->SetCaption(caption);
    label->SetBounds(Margin, top, CaptionWidth, RowHeight);
    field->SetParent(this);
    field->SetBounds(Margin + CaptionWidth, top, FieldWidth, RowHeight);
    ++fRow;
}

String TConnectForm::GetErrorText() const {
    return fError->GetCaption();
}

bool TConnectForm::ApplyTypedValues() {
    TCustomDAConnection* connection = fDialog->GetConnection();
    int port = 0;
    // The port is checked before the connection is touched, so a refused value such as 0, 70000 or
    // letters leaves the old login whole.
    if (fPort && (!platform::TryStrToInt(fPort->GetText(), port) || port < 1 || port > MaxPort)) {
        fError->SetCaption(SInvalidPort);
        fPort->SetFocus();
        return false;
    }
    if (fUserName) connection->SetUsername(fUserName->GetText());
    if (fPassword) connection->SetPassword(fPassword->GetText());
    if (fServer) connection->SetServer(fServer->GetText());
    if (auto* my = dynamic_cast<TMyConnection*>(connection)) {
        // The same cast created fPort and fDatabase, so here port holds a parsed value, not the
        // initial 0, and fDatabase is not null.
        my->SetPort(port);
        my->SetDatabase(fDatabase->GetText());
    }
    return true;
}

void TConnectForm::ConnectClick() {
    if (!ApplyTypedValues()) return;
    // For a dialog that does not connect itself, storing the values is enough; no try is made or
    // counted.
    if (!fDialog->GetNeedConnect()) {
        SetModalResult(pg::mrOk);
        return;
    }
    try {
        fDialog->GetConnection()->PerformConnect(false);
        fError->SetCaption(String());
        SetModalResult(pg::mrOk);
    } catch (const platform::Exception& e) {
        fError->SetCaption(e.Message());
        // With three retries the first two failures leave the window open and the third closes it
        // as cancelled; with 0 or 1 the first failure closes it. A refused port returns earlier
        // and uses up no try.
        if (++fFailedTries >= fDialog->GetRetries()) {
            SetModalResult(pg::mrCancel);
        } else if (fPassword) {
            fPassword->SetFocus();
            fPassword->SelectAll();
        }
    }
}

bool ShowConnectForm(TCustomConnectDialog* dialog) {
    pg::Application();
    // The dialog puts back the user name, password and server of a login that was given up;
    // the port and database this window typed go back here, so that the connection is as it
    // was.
    auto* my = dynamic_cast<TMyConnection*>(dialog->GetConnection());
    const int32_t port = my ? my->GetPort() : 0;
    const String database = my ? my->GetDatabase() : String();
    // Runs on each way out, exceptions included, unless released. Being declared before the form,
    // it runs after the form is destroyed.
    platform::ScopeExit putBack(platform::QuietOnUnwind([&] {
        if (!my) return;
        my->SetPort(port);
        my->SetDatabase(database);
    }));
    // No owner is passed, so the unique_ptr alone frees the form.
    std::unique_ptr<TConnectForm> form(platform::Create<TConnectForm>(nullptr, dialog));
    const pg::TModalResult result = form->ShowModal();
    if (result != pg::mrOk) return false;
    // When the dialog wants a connection, mrOk is not enough: the connection itself is asked. Only
    // a true result releases the guard and so keeps the typed port and database.
    const bool connected = !dialog->GetNeedConnect() || dialog->GetConnection()->GetConnected();
    if (connected) putBack.Release();
    return connected;
}

void InstallConnectForm() {
    ShowConnectFormProc() = ShowConnectForm;
    ConnectDialogClassHook() = TConnectDialogClass::Of<TCustomConnectDialog>();
}

void UninstallConnectForm() {
    // Installing keeps no record of what the two hooks held before, so this empties them instead
    // of restoring anything.
    ShowConnectFormProc() = nullptr;
    ConnectDialogClassHook() = TConnectDialogClass();
}

}  // namespace dal::gui
