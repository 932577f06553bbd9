#pragma once

// The login window of a connect dialog: user name, password and a server box offering the
// saved history, then the port and database of a MySQL connection, captioned from the
// dialog's label set. Connect tries the typed login; a failed try shows the server's message
// and leaves the window open until the dialog's retries are spent. Nothing shows the window
// until a program calls InstallConnectForm.

#include <cstdint>

#include "components/access/DBAccessConnectDialog.h"
#include "platform/gui/Controls.h"
#include "platform/gui/Forms.h"

namespace dal::gui {

inline constexpr const char16_t* SPortCaption = u"Port";
inline constexpr const char16_t* SDatabaseCaption = u"Database";
inline constexpr const char16_t* SInvalidPort = u"Port must be a number from 1 to 65535";

class TConnectForm : public platform::gui::TForm {
    PLATFORM_CLASS(TConnectForm, platform::gui::TForm)

    // The window shows the dialog connection's current login.
    TConnectForm(platform::TComponent* owner, TCustomConnectDialog* dialog);

    platform::gui::TEdit* UserNameEdit() const { return fUserName; }
    platform::gui::TEdit* PasswordEdit() const { return fPassword; }
    platform::gui::TComboBox* ServerBox() const { return fServer; }
    // Port and database exist for a MySQL connection only.
    platform::gui::TEdit* PortEdit() const { return fPort; }
    platform::gui::TEdit* DatabaseEdit() const { return fDatabase; }
    platform::gui::TButton* ConnectButton() const { return fConnect; }
    platform::gui::TButton* CancelButton() const { return fCancel; }
    // The message of the last failed try, empty before one.
    String GetErrorText() const;

private:
    // Writes the typed login into the connection and, when the dialog asks for it, connects.
    void ConnectClick();
    // Places a caption and its field on the next row.
    void AddRow(const String& caption, platform::gui::TControl* field);
    // False, with the message shown, when a typed value cannot be used.
    bool ApplyTypedValues();

    TCustomConnectDialog* fDialog;  // not owned
    platform::gui::TEdit* fUserName = nullptr;
    platform::gui::TEdit* fPassword = nullptr;
    platform::gui::TComboBox* fServer = nullptr;
    platform::gui::TEdit* fPort = nullptr;
    platform::gui::TEdit* fDatabase = nullptr;
    platform::gui::TButton* fConnect = nullptr;
    platform::gui::TButton* fCancel = nullptr;
    platform::gui::TLabel* fError = nullptr;
    int fRow = 0;
    int fFailedTries = 0;
};

// Shows the window for the dialog; answers whether the connection connected (or, for a
// dialog that does not connect itself, whether the user chose Connect).
bool ShowConnectForm(TCustomConnectDialog* dialog);

// Makes connections whose login prompt is due ask through this window; until then a due
// prompt shows nothing.
void InstallConnectForm();
// Takes the window away again.
void UninstallConnectForm();

}  // namespace dal::gui
