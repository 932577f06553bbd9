// Pictures of the program's windows as a person sees them under a window manager: the list
// windows over the running main window, and every dialog opened the way the office opens it.
// tests/club/screenshots.sh runs these on Xvfb with openbox at 1280 x 800 and 1600 x 1000 and
// names the folder (QV_SCREENSHOT_DIR); elsewhere they skip.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <string>

#include "ClubWindows.h"
#include "club/uBikes.h"
#include "club/uEvents.h"
#include "club/uFeesEvent.h"
#include "club/uIncident.h"
#include "club/uMembers.h"
#include "club/uMemoList.h"
#include "club/uProfile.h"
#include "club/uRaceClass.h"
#include "club/uRaceNum.h"
#include "club/uSeries.h"
#include "club/uSubs.h"
#include "club/uTransponders.h"

namespace club::test {
namespace {

class Screenshots : public ClubWindowsTest {
protected:
    void SetUp() override {
        const char* dir = std::getenv("QV_SCREENSHOT_DIR");
        gui::Application();
        if (dir == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "pictures are taken by tests/club/screenshots.sh";
        folder = dir;
        ClubWindowsTest::SetUp();
        // The forms size themselves to the display's own screen.
        screen.reset();
    }

    // Waits until the window manager has shown the window in front and it has painted, then
    // saves the whole screen as <name>-<width>x<height>.png.
    void Save(gui::TForm* form, const std::string& name) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form->Widget())) << name;
        EXPECT_TRUE(QTest::qWaitForWindowActive(form->Widget())) << name;
        QTest::qWait(500);  // the frame and the first paint: a picture, not an assertion
        QScreen* display = QGuiApplication::primaryScreen();
        const std::string file = folder + "/" + name + "-" +
                                 std::to_string(display->size().width()) + "x" +
                                 std::to_string(display->size().height()) + ".png";
        EXPECT_TRUE(display->grabWindow(0).save(QString::fromStdString(file))) << file;
    }

    // Opens a modal dialog through `open` and pictures it before it closes; with `inside`, the
    // dialog opens another there, which is pictured instead.
    void Dialog(gui::TForm* form, const std::string& name, const std::function<void()>& open,
                const std::function<void()>& inside = {}) {
        bool shown = false;
        QTimer::singleShot(0, [&] {
            if (!form->IsModal()) return;
            shown = true;
            if (inside)
                inside();
            else
                Save(form, name);
            form->Close();
        });
        open();
        gui::Application().ProcessMessages();
        EXPECT_TRUE(shown) << name;
    }

    std::string folder;
};

TEST_F(Screenshots, ListWindowsOverTheMainWindow) {
    Start();
    auto subsMenu = [](const char16_t* caption) {
        return fMain->dbgSubs->GetPopupMenu()->Items()->Find(caption);
    };
    struct Case {
        const char* name;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"list-to-screen", [&] { subsMenu(u"List To Screen")->Click(); }},
        {"list-cards-not-sent", [&] { subsMenu(u"Membership Cards Not Sent")->Click(); }},
        {"list-search",
         [&] {
             fMain->eSearch->SetText(u"Hamilton");
             fMain->bSearch->Click();
         }},
        {"list-transponders",
         [&] { dynamic_cast<gui::TButton*>(fMain->FindComponent(u"bTranPrint"))->Click(); }},
    };
    Login(u"admin", u"admin", [&] {
        Save(fMain, "main-running");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.show();
            Save(fMemoList, c.name);
            fMemoList->Close();
        }
        // A report that waits for the list window, after the lists above.
        Dialog(fMemoList, "list-race-count",
               [] { dynamic_cast<gui::TButton*>(fMain->FindComponent(u"bCount"))->Click(); });
    });
    EXPECT_TRUE(mainShown);
}

TEST_F(Screenshots, Dialogs) {
    Start();
    Login(u"admin", u"admin", [&] {
        ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", platform::Variant(1), 0));
        Dialog(fMembers, "dialog-members", [] { fMain->dbgMaster->OnDblClick(nullptr); });
        Dialog(
            fMembers, "dialog-profile", [] { fMain->dbgMaster->OnDblClick(nullptr); },
            [this] { Dialog(fProfile, "dialog-profile", [] { fMembers->bProfile->Click(); }); });
        Dialog(
            fMembers, "dialog-race-numbers", [] { fMain->dbgMaster->OnDblClick(nullptr); },
            [this] {
                Dialog(fRaceNumb, "dialog-race-numbers", [] { fMembers->bNumbers->Click(); });
            });
        Dialog(fSubs, "dialog-subs", [] { fMain->dbgSubs->OnDblClick(nullptr); });
        Dialog(fBikes, "dialog-bikes", [] { fMain->dbgBikesMem->OnDblClick(nullptr); });
        Dialog(fIncident, "dialog-incident", [] { fMain->dbgIncident->OnDblClick(nullptr); });
        Dialog(FRaceClass, "dialog-race-class", [] { fMain->dbgRaceClasses->OnDblClick(nullptr); });
        Dialog(fSeries, "dialog-series", [] { fMain->dbgSeriesClub->OnDblClick(nullptr); });
        // The series that starts last is the cancelled one, without events: the events of
        // series 1.
        ASSERT_TRUE(dm->tblSeriesClub->Locate(u"SeriesID", platform::Variant(1), 0));
        Dialog(fEvents, "dialog-events", [] { fMain->dbgEventSeries->OnDblClick(nullptr); });
        ASSERT_TRUE(dm->tblEventsYearClub->Locate(u"EventID", platform::Variant(1), 0));
        dm->tblFeesEvent->Refresh();
        dm->tblFeesEvent->First();
        Dialog(fFeesEvent, "dialog-race-fees",
               [] { fMain->dbgFeesRegistration->OnDblClick(nullptr); });
        Dialog(
            fFeesEvent, "dialog-transponders",
            [] { fMain->dbgFeesRegistration->OnDblClick(nullptr); },
            [this] {
                Dialog(fTransponders, "dialog-transponders", [] { fFeesEvent->bSpare->Click(); });
            });
    });
    EXPECT_TRUE(mainShown);
}

}  // namespace
}  // namespace club::test
