#pragma once

// The club program's windows over a test's own club database: the program's start-up
// objects, scripted boxes that fail the test on a box nobody expected, a 1920 x 1080 screen
// and a "User.ini" of the test's own.

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "ClubTestDatabase.h"
#include "club/QuorvantisVer6.h"
#include "club/uLogin.h"
#include "club/uMain.h"
#include "platform/Guards.h"
#include "platform/gui/Application.h"
#include "platform/gui/ScriptedBoxes.h"

namespace club::test {

namespace gui = platform::gui;

class ClubWindowsTest : public ClubDatabaseTest {
protected:
    void SetUp() override {
        ClubDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        gui::Application();
        boxes = std::make_unique<gui::TScriptedBoxes>();
        boxes->OnUnexpected = [](const gui::TBoxRequest& request) {
            ADD_FAILURE() << "unexpected box: " << platform::Utf16ToUtf8(request.text);
        };
        screen = std::make_unique<gui::ScopedScreenSize>(1920, 1080);
        userIni = testing::TempDir() + std::to_string(getpid()) + "_" +
                  testsupport::CurrentTestName() + "_User.ini";
        std::remove(userIni.c_str());
        savedUserIni = std::make_unique<platform::Restore<String>>(UserIniFile,
                                                                   platform::Utf8ToUtf16(userIni));
    }
    void TearDown() override {
        program.reset();
        savedUserIni.reset();
        screen.reset();
        boxes.reset();
        if (!userIni.empty()) std::remove(userIni.c_str());
    }

    void Start() { program = std::make_unique<TProgram>(settings); }

    // Types the name and password and presses "Login"; `whileMainShows` runs once the main
    // window is up, and then closes it.
    void Login(const String& name, const String& password,
               const std::function<void()>& whileMainShows = {}) {
        fLogin->eUserName->SetText(u"");
        QTest::keyClicks(fLogin->eUserName->LineEdit(), QString::fromStdU16String(name));
        fLogin->ePassword->SetText(u"");
        QTest::keyClicks(fLogin->ePassword->LineEdit(), QString::fromStdU16String(password));
        mainShown = false;
        QTimer::singleShot(0, [&] {
            if (!fMain->IsModal()) return;
            mainShown = true;
            if (whileMainShows) whileMainShows();
            fMain->Close();
        });
        fLogin->bLogin->Click();
        // A login that stopped early leaves the single shot pending: let it find no window.
        gui::Application().ProcessMessages();
        if (mainShown) {
            // Closing the login window ended the program: Qt now ends every loop at once,
            // modal ones too, until its main loop has run again.
            programEnded = gui::Application().GetTerminated() && !fLogin->GetVisible();
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            QApplication::exec();
        }
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const String& text : boxes->Texts()) texts.push_back(platform::Utf16ToUtf8(text));
        return texts;
    }

    std::string ReadUserIni() const {
        std::ifstream file(userIni, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::unique_ptr<gui::TScriptedBoxes> boxes;
    std::unique_ptr<gui::ScopedScreenSize> screen;
    std::string userIni;
    std::unique_ptr<platform::Restore<String>> savedUserIni;
    std::unique_ptr<TProgram> program;
    bool mainShown = false;
    bool programEnded = false;
};

}  // namespace club::test
