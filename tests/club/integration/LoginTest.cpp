// The login window against the club database: who gets in, what is refused and what
// "User.ini" remembers; the main window's tabs by rights; start-up that fails.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ClubWindows.h"

namespace club::test {
namespace {

using platform::Utf16ToUtf8;

// The captions come in page order, so a comparison with the result checks the order of the tabs
// too.
std::vector<std::string> VisibleTabs() {
    std::vector<std::string> captions;
    for (int i = 0; i < fMain->pcMain->PageCount(); ++i)
        if (fMain->pcMain->Pages(i)->GetTabVisible())
            captions.push_back(Utf16ToUtf8(fMain->pcMain->Pages(i)->GetCaption()));
    return captions;
}

class LoginWindow : public ClubWindowsTest {
protected:
    // The texts of the boxes the login showed, without the error boxes of the keep-alive.
    std::vector<std::string> LoginMessages() const {
        std::vector<std::string> texts;
        for (const gui::TBoxRequest& box : boxes->Shown())
            if (box.kind != gui::TBoxKind::Error) texts.push_back(Utf16ToUtf8(box.text));
        return texts;
    }
};

TEST_F(LoginWindow, Admin_ShowsTheMainWindowWithClubAndYearAndRemembersTheName) {
    Start();
    // With no name remembered yet, the edit shows this text in place of one.
    EXPECT_EQ(fLogin->eUserName->GetText(), u"User.ini Missing");
    std::string club, year;
    // The captions are copied while the main window is up, since it has closed again by the time
    // Login() returns.
    Login(u"admin", u"admin", [&] {
        club = Utf16ToUtf8(fMain->lClub->GetCaption());
        year = Utf16ToUtf8(fMain->lYear->GetCaption());
        EXPECT_FALSE(fLogin->GetVisible());
    });
    EXPECT_TRUE(mainShown);
    EXPECT_TRUE(programEnded) << "closing the main window closes the login and ends the run";
    EXPECT_EQ(club, "Kowi Motor Cycle Club");
    EXPECT_EQ(year, "2025-26");
    EXPECT_EQ(ReadUserIni(), "[Data]\nLoginName=admin\n");
    EXPECT_TRUE(BoxTexts().empty());
    // The next start offers the remembered name.
    program.reset();
    // "User.ini" outlives the program object, so the second start reads what the first one wrote.
    // Only the name comes back, not the password.
    Start();
    EXPECT_EQ(fLogin->eUserName->GetText(), u"admin");
    EXPECT_EQ(fLogin->ePassword->GetText(), u"");
}

TEST_F(LoginWindow, Tabs_FollowTheUsersRights) {
    struct Case {
        const char16_t* user;
        std::vector<std::string> tabs;
    };
    const Case cases[] = {
        {u"admin",
         {"Home", "Membership", "Details", "Events", "Registration", "Transponder", "Series",
          "Classes", "Club", "Transfer", "Maint"}},
        {u"gate", {"Home", "Registration", "Transponder"}},
        {u"guest", {"Home"}},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.user));
        std::vector<std::string> tabs;
        // Each of these users has a password equal to the name, so one field serves for both.
        Login(c.user, c.user, [&] { tabs = VisibleTabs(); });
        EXPECT_TRUE(mainShown);
        EXPECT_EQ(tabs, c.tabs);
        // The program would end here; the test starts again.
        program.reset();
        Start();
    }
}

TEST_F(LoginWindow, Refusals_ShowTheirMessageAndLeaveUserIniAlone) {
    struct Case {
        const char16_t* user;
        const char16_t* password;
        const char* message;
    };
    // An unknown name and a wrong password give different messages. A deleted user gets the same
    // answer as an unknown one, and a trailing blank counts as part of the name.
    const Case cases[] = {
        {u"Admin", u"admin", "Invalid user"},      // the name compares case-sensitively
        {u"admin", u"Admin", "Invalid Password"},  // and so does the password
        {u"olduser", u"old", "Invalid user"},      // a deleted user
        {u"admin ", u"admin", "Invalid user"},    {u"admin", u"", "Invalid Password"},
    };
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Start() reads it. No case below logs in as "gate", so a name written by a refused login
    // would show.
    std::ofstream(userIni) << "[Data]\nLoginName=gate\n";
    Start();
    EXPECT_EQ(fLogin->eUserName->GetText(), u"gate");
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.user) + "/" + Utf16ToUtf8(c.password));
        boxes->Clear();
        Login(c.user, c.password);
        EXPECT_FALSE(mainShown);
        // Comparing the whole vector also proves that no second box came up.
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
        EXPECT_EQ(ReadUserIni(), "[Data]\nLoginName=gate\n");
        EXPECT_EQ(fLogin->eUserName->GetText(), c.user) << "the edits keep their text";
    }
}

TEST_F(LoginWindow, UserOfADeletedClub_StaysWithoutMessageButIsRemembered) {
    // Status 1 marks the club as deleted; its user's own record stays as it was.
    Admin("UPDATE clubs SET Status = 1 WHERE ClubID = 2");
    Start();
    Login(u"joqadmin", u"joq");
    EXPECT_FALSE(mainShown);
    EXPECT_TRUE(BoxTexts().empty());
    // Name and password were accepted, so the name is stored although no main window follows; a
    // refusal leaves the file alone.
    EXPECT_EQ(ReadUserIni(), "[Data]\nLoginName=joqadmin\n");
}

TEST_F(LoginWindow, ClosedConnectionWithWrongPassword_ThreeMessagesThenTheRightOneConnects) {
    Start();
    // The program starts on a good connection, which is then closed, so it is the login that has
    // to connect again and meets the wrong password. The right one is read before it is
    // overwritten, to be put back below.
    dm->Quorvantis->Disconnect();
    const String right = dm->Quorvantis->GetPassword();
    dm->Quorvantis->SetPassword(right + u"-wrong");
    Login(u"admin", u"admin");
    EXPECT_FALSE(mainShown);
    // On a slow machine the keep-alive may tick meanwhile: its failed ping shows an error box
    // of its own, which is no message of the login.
    std::vector<std::string> texts = LoginMessages();
    // The texts are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Exception class name = EMyError");
    // rfind() from position 0 tests for a prefix; what the server adds after the user name is left
    // open.
    EXPECT_EQ(texts[1].rfind("Exception message = #28000Access denied for user 'quorvant_user'", 0),
              0u)
        << texts[1];
    EXPECT_EQ(texts[2], "Not connected");
    EXPECT_FALSE(dm->Quorvantis->GetConnected());
    EXPECT_EQ(ReadUserIni(), "");

    boxes->Clear();
    dm->Quorvantis->SetPassword(right);
    // An unknown user is enough: "Invalid user" can only come from a look into the database, so it
    // proves the new connection without opening the main window.
    Login(u"nobody", u"x");
    EXPECT_TRUE(dm->Quorvantis->GetConnected());
    EXPECT_EQ(LoginMessages(), std::vector<std::string>{"Invalid user"});
}

TEST_F(LoginWindow, EnterInThePasswordBox_LogsInAsTheButtonDoes) {
    Start();
    struct Case {
        const char16_t* password;
        bool shown;
        std::vector<std::string> texts;
    };
    // The refusal comes first because it leaves the program running for the second case, whereas
    // the accepted login ends it.
    const Case cases[] = {{u"wrong", false, {"Invalid Password"}}, {u"admin", true, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.password));
        boxes->Clear();
        fLogin->eUserName->SetText(u"admin");
        fLogin->ePassword->SetText(u"");
        // The password is typed as key events into the inner line edit, the same widget that then
        // gets the Return key.
        QTest::keyClicks(fLogin->ePassword->LineEdit(), QString::fromStdU16String(c.password));
        mainShown = false;
        // An accepted login holds the key click below until the main window closes, so the timer
        // is set first and closes it from inside that wait. After a refusal the main window is not
        // modal and the timer does nothing.
        QTimer::singleShot(0, [&] {
            if (!fMain->IsModal()) return;
            mainShown = true;
            fMain->Close();
        });
        QTest::keyClick(fLogin->ePassword->LineEdit(), Qt::Key_Return);
        // After a refusal the timer is still pending; it must fire here, or it would run during
        // the next case.
        gui::Application().ProcessMessages();
        EXPECT_EQ(mainShown, c.shown);
        EXPECT_EQ(BoxTexts(), c.texts);
    }
    EXPECT_EQ(ReadUserIni(), "[Data]\nLoginName=admin\n");
    // The login ended the program, as the button's does: let the loop see it end.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    // The timer set just above makes this return even if nothing else ends the loop.
    QApplication::exec();
}

TEST_F(LoginWindow, MissingTable_OneBoxAtStartUpAndLoginStillWorks) {
    // The table goes before Start(), so it is the opening of the data at start-up that fails.
    Admin("RENAME TABLE transponders TO transponders_gone");
    Start();
    std::vector<std::string> texts = BoxTexts();
    ASSERT_EQ(texts.size(), 1u);
    // The server puts the database name in front of the table name, so the match begins at the
    // table.
    EXPECT_NE(texts[0].find("transponders' doesn't exist"), std::string::npos) << texts[0];
    EXPECT_EQ(boxes->Shown()[0].kind, gui::TBoxKind::Error);
    // The failure leaves this dataset closed, yet the login below works without it.
    EXPECT_FALSE(dm->tblIncidentMem->GetActive());
    boxes->Clear();
    Login(u"admin", u"admin");
    EXPECT_TRUE(mainShown);
    EXPECT_TRUE(BoxTexts().empty());
}

// These tests run the whole program through RunQuorvantisVer6() and do not call Start().
class StartUp : public ClubWindowsTest {};

TEST_F(StartUp, ConnectErrors_ShowTheApplicationErrorAndReturnOne) {
    struct Case {
        const char* name;
        // Each change is applied to a copy of the working settings, so a case differs from them in
        // one value only.
        std::function<void(TConnectionSettings&)> change;
        const char* message;  // the start of the error's message
    };
    const Case cases[] = {
        {"WrongPassword", [](TConnectionSettings& s) { s.Password += u"x"; },
         "#28000Access denied for user 'quorvant_user'"},
        {"ClosedPort", [](TConnectionSettings& s) { s.Port = 1; },
         "Cannot connect to server on host '127.0.0.1':"},
    };
    // The process id keeps test runs side by side from writing to the same file.
    const std::string config =
        testing::TempDir() + std::to_string(getpid()) + "_startup_quorvantis.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes->Clear();
        TConnectionSettings changed = settings;
        c.change(changed);
        // Each case overwrites the file, and the temporary stream closes it before the program
        // reads it.
        std::ofstream(config) << "[Connection]\nServer=" << Utf16ToUtf8(changed.Server)
                              << "\nPort=" << changed.Port
                              << "\nDatabase=" << Utf16ToUtf8(changed.Database)
                              << "\nUsername=" << Utf16ToUtf8(changed.Username)
                              << "\nPassword=" << Utf16ToUtf8(changed.Password) << "\n";
        // argv needs writable characters, so the arguments live in named strings that last through
        // the call. The closing null is not counted in the 3.
        std::string arg0 = "QuorvantisVer6", arg1 = "--config", arg2 = config;
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
        // The capture must begin before the run and is ended by GetCapturedStderr(), which also
        // returns the text.
        testing::internal::CaptureStderr();
        int code = RunQuorvantisVer6(3, argv);
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 1);
        const std::string head = "Exception EMyError in module QuorvantisVer6 at 00000000.\n";
        EXPECT_EQ(errors.rfind(head + c.message, 0), 0u) << errors;
        ASSERT_EQ(boxes->Shown().size(), 1u);
        EXPECT_EQ(boxes->Shown()[0].kind, gui::TBoxKind::ApplicationError);
        // The box and stderr carry the same text; stderr only adds a newline.
        EXPECT_EQ(Utf16ToUtf8(boxes->Shown()[0].text) + "\n", errors);
        // Nothing of the start-up is left, and no window showed.
        EXPECT_EQ(fLogin, nullptr);
        EXPECT_EQ(fMain, nullptr);
        EXPECT_EQ(dm, nullptr);
        // The null pointers cover just the three globals; this loop also catches a visible window
        // that none of them points to.
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString();
    }
    std::remove(config.c_str());
}

}  // namespace
}  // namespace club::test
