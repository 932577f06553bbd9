#pragma once

// The login window, the program's main window: checks the user name and password against the
// users table, selects the user's club and runs the main window. "User.ini" remembers the
// last name that passed the password check.

#include "platform/gui/Forms.h"

namespace club {

using platform::String;
namespace gui = platform::gui;

// Where "User.ini" is; set before the login window is created.
extern String UserIniFile;

class TfLogin : public gui::TForm {
    PLATFORM_CLASS(TfLogin, gui::TForm)

    explicit TfLogin(platform::TComponent* owner);

    void FormCreate(platform::TObject* sender);
    void bLoginClick(platform::TObject* sender);

    gui::TLabel* lUserName;
    gui::TLabel* lPassword;
    gui::TEdit* eUserName;
    gui::TEdit* ePassword;
    gui::TButton* bLogin;
};

// The program's one login window; null outside a run.
extern TfLogin* fLogin;

}  // namespace club
