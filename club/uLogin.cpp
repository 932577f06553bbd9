/*
 * Asks for a user name and password, connects to the database, checks the entries against tblUsers
 * and then runs the main form. The main form runs modally inside the login click, so the login
 * form stays hidden behind it and closes after it. A failed step returns early and leaves the form
 * open for another try. The last accepted user name is kept in an ini file and offered at the next
 * start.
 */
#include "club/uLogin.h"

#include <cmath>

#include "club/uDM.h"
#include "club/uMain.h"
#include "mysql/MyClasses.h"
#include "platform/IniFiles.h"
#include "platform/TextConvert.h"

namespace club {

using platform::TObject;

String UserIniFile = u"User.ini";
TfLogin* fLogin = nullptr;

namespace {

constexpr int DesignWidth = 320;
constexpr int DesignHeight = 170;
constexpr const char16_t* UserIniSection = u"Data";
constexpr const char16_t* UserIniKey = u"LoginName";
// Default for the ini read: it appears in the user name box when no name is stored.
constexpr const char16_t* UserIniMissing = u"User.ini Missing";

}  // namespace

TfLogin::TfLogin(platform::TComponent* owner) : gui::TForm(owner) {
    SetName(u"fLogin");
    SetCaption(u"Login ");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    auto label = [this](const char16_t* name, const char16_t* caption, int top) {
        auto* l = platform::Create<gui::TLabel>(this);
        l->SetName(name);
        l->SetCaption(caption);
        l->SetBounds(16, top, 100, 24);
        return l;
    };
    auto edit = [this](const char16_t* name, int top) {
        auto* e = platform::Create<gui::TEdit>(this);
        e->SetName(name);
        e->SetColor(gui::clYellow);
        e->SetBounds(120, top, 180, 24);
        return e;
    };
    lUserName = label(u"lUserName", u"User name", 20);
    eUserName = edit(u"eUserName", 20);
    lPassword = label(u"lPassword", u"Password", 60);
    ePassword = edit(u"ePassword", 60);
    ePassword->SetPasswordChar(u'*');
    // Enter after the password logs in, as the button does.
    ePassword->OnKeyPress = [this](TObject* sender, char16_t& key) {
        if (key != gui::KeyEnter) return;
        // Zeroing the key consumes Enter, so the edit does not handle it as typed input.
        key = 0;
        bLoginClick(sender);
    };
    bLogin = platform::Create<gui::TButton>(this);
    bLogin->SetName(u"bLogin");
    bLogin->SetCaption(u"Login");
    bLogin->SetBounds(120, 110, 100, 30);
    bLogin->OnClick = [this](TObject* sender) { bLoginClick(sender); };
    OnCreate = [this](TObject* sender) { FormCreate(sender); };
}

void TfLogin::FormCreate(TObject*) {
    const double screenWidth = gui::Screen().GetWidth();
    const double screenHeight = gui::Screen().GetHeight();
    // Centres the form across and leaves a third of the spare height above it. On a 1920 by 1080
    // screen a 320 by 170 form goes to 800 and 303, from 303.33.
    SetBounds(static_cast<int>(std::nearbyint((screenWidth - GetWidth()) / 2)),
              static_cast<int>(std::nearbyint((screenHeight - GetHeight()) / 3)), GetWidth(),
              GetHeight());
    platform::TIniFile ini(UserIniFile);
    eUserName->SetText(ini.ReadString(UserIniSection, UserIniKey, UserIniMissing));
    ePassword->Clear();
}

void TfLogin::bLoginClick(TObject*) {
    try {
        dm->Quorvantis->Connect();
    } catch (const dal::EMyError& e) {
        gui::ShowMessage(u"Exception class name = " + platform::Utf8ToUtf16(e.ClassName()));
        gui::ShowMessage(u"Exception message = " + e.Message());
        gui::ShowMessage(u"Not connected");
    }
    // The catch above only reports, so this test is what ends a failed attempt.
    if (!dm->Quorvantis->GetConnected()) return;

    platform::TDataSet& users = *dm->tblUsers;
    users.Open();
    // A hit leaves the table on the user's row, from which Password and ClubID are read below.
    if (!users.Locate(u"LoginName", platform::Variant(eUserName->GetText()), 0)) {
        gui::ShowMessage(u"Invalid user");
        return;
    }
    if (ePassword->GetText() != users.FieldByName(u"Password")->GetAsString()) {
        gui::ShowMessage(u"Invalid Password");
        return;
    }
    // Written only after the password matched, so a mistyped name does not replace the remembered
    // one.
    platform::TIniFile(UserIniFile).WriteString(UserIniSection, UserIniKey, eUserName->GetText());
    const String clubId = users.FieldByName(u"ClubID")->GetAsString();
    // Puts tblClubs on the user's club before the main form opens.
    if (!dm->tblClubs->Locate(u"ClubID", platform::Variant(clubId), 0)) return;

    Hide();
    // Blocks until the main form closes; the two calls below then end the login form.
    fMain->ShowModal();
    Show();
    Close();
}

}  // namespace club
