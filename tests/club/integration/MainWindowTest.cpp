// The main window over the club database: the letter search, the QR lookup, the club row's
// edit handling, the keep-alive after the server dropped the connection, the logged-in name
// that stamps new rows, and the dialogs the program creates.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <cstdio>
#include <functional>

#include "ClubWindows.h"
#include "club/uBikes.h"
#include "club/uEventDate.h"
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
#include "platform/DateUtils.h"

namespace club::test {
namespace {

using platform::Utf16ToUtf8;

// Drives the program's real widgets against a club database and checks the outcome from three
// sides: the cursors and states of the data sets, the recorded message boxes, and what the admin
// connection reads back. Tests that just need the window begin with ShowMainAs, which returns with
// it open. Tests about closing or the login itself call Start and then Login, whose callback runs
// while the main window is up. Answers to boxes are queued before the action that raises them,
// because that action does not return until its box is answered. A second fixture starts the
// program on tables without rows.
class MainWindow : public ClubWindowsTest {
protected:
    // The state a login leaves (tblUsers on the user, tblClubs on the club), with the main
    // window shown without a modal loop so that the test can drive it.
    void ShowMainAs(const String& user) {
        Start();
        dm->tblUsers->Open();
        ASSERT_TRUE(dm->tblUsers->Locate(u"LoginName", platform::Variant(user), 0));
        // The club key comes from the user's row, so the user has to be located first. Both
        // cursors are then left where they are, because the windows work on the current user and
        // the current club.
        ASSERT_TRUE(dm->tblClubs->Locate(
            u"ClubID", platform::Variant(dm->tblUsers->FieldByName(u"ClubID")->GetAsString()), 0));
        fMain->Show();
        // Focus changes and typed keys depend on a shown, active window. Waiting for exposure,
        // activating and then handling the queued events puts the window in that state before a
        // test sends its first key.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fMain->Widget()));
        QApplication::setActiveWindow(fMain->Widget());
        gui::Application().ProcessMessages();
    }

    // Reads the row under the tblMaster cursor, so the answer changes as soon as a search or a
    // scan moves that cursor.
    std::string Rider() {
        return Utf16ToUtf8(dm->tblMaster->FieldByName(u"MemName")->GetAsString());
    }
    int RiderId() { return dm->tblMaster->FieldByName(u"VZTID")->GetAsInteger(); }

    // Acts as a hand scanner does: bQR makes the box ready, the code arrives as key strokes, and
    // Return starts the lookup. With an empty text nothing is typed and Return alone arrives.
    void Scan(const std::string& text) {
        fMain->bQR->Click();
        QTest::keyClicks(fMain->eQR->LineEdit(), QString::fromStdString(text));
        QTest::keyClick(fMain->eQR->LineEdit(), Qt::Key_Return);
    }

    // Asks over the program's own connection, so the number is the one the server's KILL takes to
    // end that session. The result column has no alias and is therefore found under the text of
    // the expression.
    int ConnectionId() {
        std::unique_ptr<dal::TMyQuery> query(platform::Create<dal::TMyQuery>());
        query->SetConnection(dm->Quorvantis);
        query->GetSQL().SetText(u"SELECT CONNECTION_ID()");
        query->Open();
        return query->FieldByName(u"CONNECTION_ID()")->GetAsInteger();
    }
};

// The typed letters add up in sKey and each key searches again from the whole of it. The steps
// therefore depend on one another and cannot be reordered or run singly.
TEST_F(MainWindow, LetterSearch_LocatesByTheTypedStartAndABlankStartsAgain) {
    ShowMainAs(u"admin");
    struct Step {
        const char* keys;
        const char* rider;  // the current rider after the keys
    };
    // Traced through: "D" finds the first rider under D, "DA" moves on to the next, "DAV" still
    // fits that rider and "DAVX" fits nobody. The blank empties the key without moving the cursor;
    // without it the "m" would search for "DAVXM" and the cursor would stay.
    const Step steps[] = {
        {"d", "D\\Arcy Wells"},    {"a", "Dave Hughes, Jr."}, {"v", "Dave Hughes, Jr."},
        {"x", "Dave Hughes, Jr."},  // nothing starts with "DAVX": the cursor stays
        {" ", "Dave Hughes, Jr."}, {"m", "Madonna"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys);
        QTest::keyClicks(fMain->dbgMaster->View(), step.keys);
        EXPECT_EQ(Rider(), step.rider);
    }
    // The key is kept in capitals although "m" was typed in small letters, and nothing of "DAVX"
    // is left in it.
    EXPECT_EQ(fMain->sKey, u"M");
    // The other rider grids share the letters typed so far.
    QTest::keyClicks(fMain->dbgMasterReg->View(), "A");
    // A key typed in another grid continues "M" to "MA" instead of starting again at "A". The
    // current rider fits both keys, so the cursor has no reason to move.
    EXPECT_EQ(fMain->sKey, u"MA");
    EXPECT_EQ(Rider(), "Madonna");
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(MainWindow, QrLookup_FindsByThePartAfterTheLastSlash) {
    ShowMainAs(u"admin");
    struct Case {
        const char* scanned;
        int rider;  // the current rider afterwards
    };
    // The forms a scan can take are a link with several parts, a bare code without any slash, a
    // shorter link, and a code with just a slash before it. From the second case on, the expected
    // rider differs from the one before, so a lookup that leaves the cursor alone is noticed.
    const Case cases[] = {
        {"https://club.example/a/b/QV-0001", 1},
        {"QV-0004", 4},
        {"https://club.example/rider/QV-0002", 2},  // the card printed for Zoë
        {"/QV-0001", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanned);
        Scan(c.scanned);
        EXPECT_EQ(RiderId(), c.rider);
    }
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(fMain->eQR->GetText(), u"/QV-0001") << "the text stays until the next ReadQR";
}

TEST_F(MainWindow, QrLookup_UnknownCodeOnARiderWithACodeWritesNothing) {
    ShowMainAs(u"admin");
    // The page decides which grid gets the focus back after the failed lookup: on the Registration
    // tab it is dbgMasterReg, which is checked below.
    fMain->pcMain->SetActivePage(fMain->tsRegistration);
    ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", platform::Variant(1), 0));
    // The codes of all riders are kept, not just those of rider 1, so that a write to a wrong row
    // shows up as well.
    const std::string before = Admin("SELECT VZTID, QRCode FROM members_vzt ORDER BY VZTID");
    Scan("https://club.example/rider/QV-0999");
    // One box and no question after it: rider 1 already has a code, and the lookup does not offer
    // to replace it.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Member not Found"});
    EXPECT_EQ(RiderId(), 1);
    EXPECT_TRUE(fMain->dbgMasterReg->Focused());
    EXPECT_EQ(Admin("SELECT VZTID, QRCode FROM members_vzt ORDER BY VZTID"), before);
}

TEST_F(MainWindow, QrLookup_UnknownCodeOnARiderWithoutOneIsStoredOnYes) {
    ShowMainAs(u"admin");
    struct Case {
        int rider;
        gui::TModalResult answer;
        const char* stored;  // the rider's code on the server afterwards
    };
    // "No" has to come first. It leaves rider 3 without a code, which the second round needs;
    // after "Yes" the same scan would find the rider and ask nothing.
    const Case cases[] = {{3, gui::mrNo, "NULL"}, {3, gui::mrYes, "QV-0777"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer == gui::mrYes ? "Yes" : "No");
        boxes->Clear();
        ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", platform::Variant(c.rider), 0));
        // The answer is queued before the scan because the question opens and closes inside Scan,
        // when the test can no longer step in.
        boxes->Answer(c.answer);
        Scan("https://club.example/rider/QV-0777");
        EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Member not Found", "Write Number?"}));
        EXPECT_EQ(boxes->Shown().back().type, gui::mtConfirmation);
        // Admin answers with the rows as text: each row ends in a line break, and a column without
        // a value reads as the word NULL. That is why the expected text here gets "\n" added.
        EXPECT_EQ(Admin("SELECT QRCode FROM members_vzt WHERE VZTID = " + std::to_string(c.rider)),
                  std::string(c.stored) + "\n");
    }
    // Stored, the code now finds its rider.
    ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", platform::Variant(1), 0));
    // The bare code is scanned from rider 1, so the cursor has to travel to rider 3. This shows
    // that the part after the slash was stored and not the whole link.
    Scan("QV-0777");
    EXPECT_EQ(RiderId(), 3);
}

// A scan that carries no code (the scanner sent only Enter, or a link ends in "/") is no
// rider's: nothing is offered for writing, and a rider stored with an empty code is not it.
TEST_F(MainWindow, QrLookup_AScanWithoutACodeFindsNobodyAndStoresNothing) {
    ShowMainAs(u"admin");
    // The first round has no empty code set by the test, the second gives one to rider 5. A lookup
    // that simply compared texts would find rider 5 in the second round.
    for (const bool emptyCodeStored : {false, true}) {
        if (emptyCodeStored) Admin("UPDATE members_vzt SET QRCode = '' WHERE VZTID = 5");
        // The row was changed behind the program's back on the admin connection. The data set has
        // to read again before it can hold the empty code.
        dm->tblMaster->Refresh();
        for (const char* scanned : {"", "https://club.example/rider/"}) {
            SCOPED_TRACE(std::string(scanned) +
                         (emptyCodeStored ? " with an empty code stored" : ""));
            boxes->Clear();
            // Rider 3 has no code, which is the very state in which an unknown code is offered for
            // writing. A rider with a code would prove nothing here.
            ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", platform::Variant(3), 0));
            boxes->Answer(gui::mrYes);
            Scan(scanned);
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Member not Found"});
            // The "Yes" queued above must still be waiting, since a question would have used it
            // up. The count is exactly one because Clear also drops the answer left over from the
            // round before.
            EXPECT_EQ(boxes->PendingAnswers(), 1) << "a write was offered";
            EXPECT_EQ(RiderId(), 3);
            EXPECT_EQ(Admin("SELECT QRCode FROM members_vzt WHERE VZTID = 3"), "NULL\n");
        }
    }
}

// A code longer than a rider's QR code keeps is not offered for writing: cut short, it would
// never find the rider again.
TEST_F(MainWindow, QrLookup_ACodeLongerThanARiderKeepsIsNotWritten) {
    ShowMainAs(u"admin");
    ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", platform::Variant(3), 0));
    boxes->Answer(gui::mrYes);
    // The part after the last slash is 51 characters long, one more than the 50 that fit. The
    // address before it does not count towards the length.
    Scan("https://pay.example/" + std::string(51, 'q'));
    EXPECT_EQ(
        BoxTexts(),
        (std::vector<std::string>{
            "Member not Found",
            "The code has more than the 50 characters a rider's QR code keeps: not written"}));
    EXPECT_EQ(boxes->PendingAnswers(), 1) << "a write was offered";
    EXPECT_EQ(Admin("SELECT QRCode FROM members_vzt WHERE VZTID = 3"), "NULL\n");
}

// The timer handler is called directly, so the test decides when a tick comes and does not wait
// for the clock. The sequence is a killed session, one failing tick with a box, then one quiet
// tick.
TEST_F(MainWindow, KeepAlive_AfterAKillOneBoxThenTheNextTickHasANewConnection) {
    ShowMainAs(u"admin");
    // The number has to be read before the kill. Afterwards the same question would run into the
    // broken connection or be answered by a new one.
    const int killed = ConnectionId();
    Admin("KILL " + std::to_string(killed));
    boxes->OnShow = [&](const gui::TBoxRequest&) {
        // The box's own loop lets the timer tick again meanwhile.
        fMain->tTimerTimer(fMain->tTimer);
        fMain->tTimerTimer(fMain->tTimer);
    };
    fMain->tTimerTimer(fMain->tTimer);
    // Taken off before the next tick, so that a box shown later would not set off further ticks
    // from within itself.
    boxes->OnShow = nullptr;
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"Lost connection to MySQL server during query"});
    EXPECT_EQ(boxes->Shown()[0].kind, gui::TBoxKind::Error);

    fMain->tTimerTimer(fMain->tTimer);
    EXPECT_EQ(boxes->Shown().size(), 1u);
    EXPECT_TRUE(dm->Quorvantis->GetConnected());
    // A different session number proves that the program connected afresh. The lines after it show
    // that the rider table stayed open across the change and can be read again.
    EXPECT_NE(ConnectionId(), killed);
    EXPECT_TRUE(dm->tblMaster->GetActive());
    dm->tblMaster->Refresh();
    EXPECT_GT(dm->tblMaster->GetRecordCount(), 0);
}

TEST_F(MainWindow, KeepAlive_TicksWhileTheErrorBoxIsOpenSendNothing) {
    ShowMainAs(u"admin");
    Admin("KILL " + std::to_string(ConnectionId()));
    // Lists the sessions of the program's database user, limited to the database this test runs
    // on, so that sessions on other databases are neither counted nor killed. The text is empty
    // when there is none.
    const std::string sessions =
        "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'quorvant_user' AND "
        "DB = DATABASE()";
    // Minus one means that the box never opened. The later comparison with 0 thus also proves that
    // the callback ran, which the empty sessionsMeanwhile could not show by itself.
    int handledMeanwhile = -1;
    std::string sessionsMeanwhile;
    boxes->OnShow = [&](const gui::TBoxRequest&) {
        // The failed ping's reconnect goes too, so that a ping now would fail again.
        if (std::string id = Admin(sessions); !id.empty()) Admin("KILL " + id);
        // The counter is compared with its value just before the three ticks, so the failure that
        // opened this box is left out. Three failing pings would make the difference 3.
        const int handled = gui::Application().HandledCount();
        for (int tick = 0; tick < 3; ++tick) fMain->tTimerTimer(fMain->tTimer);
        handledMeanwhile = gui::Application().HandledCount() - handled;
        // Read while the box is still open. Once it has closed, a tick may connect again and the
        // list would no longer tell what happened meanwhile.
        sessionsMeanwhile = Admin(sessions);
    };
    fMain->tTimerTimer(fMain->tTimer);
    boxes->OnShow = nullptr;
    EXPECT_EQ(boxes->Shown().size(), 1u);
    EXPECT_EQ(handledMeanwhile, 0) << "a tick pinged while the box was open";
    EXPECT_EQ(sessionsMeanwhile, "") << "a tick reconnected while the box was open";
}

TEST_F(MainWindow, ClubTab_LeavingForAnotherTabThenTheDateBoxPostsOnce) {
    // Written before the program starts, so the club row is loaded with it. "2026" does not have
    // the "2025-26" form of the list's entries, and a post that took the year from the list would
    // lose it.
    Admin("UPDATE clubs SET CurrYear = '2026' WHERE ClubID = 1");
    ShowMainAs(u"admin");
    int posts = 0;
    dm->tblClubs->AfterPost = [&](platform::TDataSet*) { ++posts; };
    RecordedErrors errors;
    fMain->pcMain->SetActivePage(fMain->tsClub);
    auto* name = dynamic_cast<gui::TDBEdit*>(fMain->FindComponent(u"dbeClubName"));
    ASSERT_NE(name, nullptr);
    // Nothing is typed: taking the focus is enough to put the club row into edit state, and it is
    // this edit that has to be ended by a post.
    name->SetFocus();
    gui::Application().ProcessMessages();
    EXPECT_EQ(dm->tblClubs->GetState(), platform::dsEdit);
    QTabBar* tabs = fMain->pcMain->Tabs()->tabBar();
    // A mouse click in the middle of the tab goes through the tab bar as a user's click does,
    // including the focus change. The page index gives the position of the tab.
    QTest::mouseClick(tabs, Qt::LeftButton, {},
                      tabs->tabRect(fMain->tsMembership->GetPageIndex()).center());
    gui::Application().ProcessMessages();
    EXPECT_EQ(fMain->pcMain->GetActivePage(), fMain->tsMembership);
    EXPECT_TRUE(fMain->dbgMaster->Focused()) << "the Membership tab focuses the rider grid";
    fMain->eDate->SetFocus();
    gui::Application().ProcessMessages();
    // Leaving the tab and entering the date box are two occasions to save the same edit. A count
    // of 2 would mean that the second posted again, 0 that the edit was still open or dropped.
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(dm->tblClubs->GetState(), platform::dsBrowse);
    // The post wrote the row as it was: a club year the drop-down list does not offer stays.
    EXPECT_EQ(Admin("SELECT ClubName, CurrYear, SubsSnr FROM clubs WHERE ClubID = 1"),
              "Kowi Motor Cycle Club\t2026\t60\n");
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(MainWindow, ClubTab_YearListRunsToTheYearAfterThisOneAndTheChosenYearIsStored) {
    int year = 0, month = 0, day = 0;
    platform::DecodeDate(platform::Date(), year, month, day);
    // Writes a club year as its first year and the last two digits of the next: 2025 gives
    // "2025-26". The remainder with two places keeps the turn of a century right, as 2099 gives
    // "2099-00".
    const auto clubYear = [](int start) {
        char text[16];
        std::snprintf(text, sizeof text, "%d-%02d", start, (start + 1) % 100);
        return std::string(text);
    };
    ShowMainAs(u"admin");
    fMain->pcMain->SetActivePage(fMain->tsClub);
    gui::TDBComboBox* years = fMain->dbcbCurrYear;
    const std::vector<String> items = years->GetItems();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(Utf16ToUtf8(items.front()), "2015-16");
    EXPECT_EQ(Utf16ToUtf8(items.back()), clubYear(year + 1));
    // The list runs without gaps from 2015 to next year. In 2026 the last entry is "2027-28" and
    // the count is 2026 + 2 - 2015 = 13.
    EXPECT_EQ(static_cast<int>(items.size()), year + 2 - 2015);
    EXPECT_EQ(Utf16ToUtf8(years->GetText()), "2025-26") << "the demo club's year is offered";
    // The office moves on to the last year of the list, as a person picks it.
    years->SetFocus();
    gui::Application().ProcessMessages();
    QTest::keyClick(years->Combo(), Qt::Key_End);
    // Picking the entry only changes the edit. Moving the focus off the club row's controls is
    // what gets it saved before the server is read.
    fMain->eDate->SetFocus();
    gui::Application().ProcessMessages();
    EXPECT_EQ(Admin("SELECT CurrYear FROM clubs WHERE ClubID = 1"), clubYear(year + 1) + "\n");
    EXPECT_TRUE(BoxTexts().empty());
}

// Closing the program moves the focus off no tab: what was typed on the Club and Maint tabs
// is saved all the same.
TEST_F(MainWindow, Closing_SavesWhatWasTypedOnTheClubAndMaintTabs) {
    // The type functions run inside Login's callback and capture nothing. fMain and dm are looked
    // up at the moment of the call and so belong to the program started for that round.
    struct Case {
        const char* name;
        std::function<void()> type;
        const char* query;
        const char* stored;
    };
    const Case cases[] = {
        {"club address",
         [] {
             fMain->pcMain->SetActivePage(fMain->tsClub);
             auto* address = dynamic_cast<gui::TDBEdit*>(fMain->FindComponent(u"dbeAddress1"));
             ASSERT_NE(address, nullptr);
             address->SetFocus();
             gui::Application().ProcessMessages();
             // Selects the old address, so that the typed text replaces it instead of being added
             // to it.
             QTest::keyClick(address->LineEdit(), Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(address->LineEdit(), "PO Box 99");
         },
         "SELECT Address1 FROM clubs WHERE ClubID = 1", "PO Box 99\n"},
        {"a user's right",
         [] {
             fMain->pcMain->SetActivePage(fMain->tsMaintenance);
             ASSERT_TRUE(dm->tblUsers->Locate(u"LoginName", platform::Variant(u"gate"), 0));
             // The box is taken by its position, and the check of its field guards against a
             // changed order. The stored "1" below further needs a right that was off, because the
             // click turns the box over.
             gui::TDBCheckBox* membership = fMain->rightsBoxes.at(0);
             ASSERT_EQ(membership->GetDataField(), u"Membership");
             // On the box itself: the row beside its caption takes no click.
             QTest::mouseClick(membership->Widget(), Qt::LeftButton, {},
                               QPoint(8, membership->Widget()->height() / 2));
         },
         "SELECT Membership FROM users WHERE LoginName = 'gate'", "1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedErrors errors;
        Start();
        // Login returns after the program has ended, so the query below sees what closing left on
        // the server. The callback itself must not move the focus, or the save would come from
        // that move.
        Login(u"admin", u"admin", [&] {
            c.type();
            gui::Application().ProcessMessages();
        });
        EXPECT_TRUE(programEnded);
        EXPECT_EQ(Admin(c.query), c.stored);
        EXPECT_TRUE(errors.messages.empty());
        // The finished program is taken down before the next round starts another one.
        program.reset();
    }
}

// A value the club row cannot take is put to the user: No keeps the window open with it, to
// be put right; Yes closes without it, so that a server gone away cannot hold the program.
TEST_F(MainWindow, Closing_AClubValueThatCannotBeStoredKeepsTheWindowOrIsGivenUp) {
    const std::string before = Admin("SELECT SubsSnr FROM clubs WHERE ClubID = 1");
    // After "No" the test corrects the value and the program closes with it. After "Yes" the
    // window closes at once and the server keeps the old value.
    for (const gui::TModalResult answer : {gui::mrNo, gui::mrYes}) {
        SCOPED_TRACE(answer == gui::mrNo ? "No" : "Yes");
        RecordedErrors errors;
        Start();
        bool stayedOpen = false;
        std::string shown;
        Login(u"admin", u"admin", [&] {
            fMain->pcMain->SetActivePage(fMain->tsClub);
            auto* senior = dynamic_cast<gui::TDBEdit*>(fMain->FindComponent(u"dbeSubsSnr"));
            ASSERT_NE(senior, nullptr);
            senior->SetFocus();
            gui::Application().ProcessMessages();
            QTest::keyClick(senior->LineEdit(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(senior->LineEdit(), "150");  // the column holds up to 127
            // Clears away whatever the login has shown, so that the count of one box below covers
            // the closing alone. The answer must be waiting before Close, which asks its question
            // before it returns.
            boxes->Clear();
            boxes->Answer(answer);
            fMain->Close();
            stayedOpen = fMain->GetVisible();
            if (!stayedOpen) return;
            // The refused value must still stand in its box for the user to correct. It is
            // replaced by 70, and the closing that follows the callback saves that without a
            // second question.
            shown = Utf16ToUtf8(senior->GetText());
            QTest::keyClick(senior->LineEdit(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(senior->LineEdit(), "70");
        });
        ASSERT_EQ(boxes->Shown().size(), 1u);
        EXPECT_EQ(boxes->Shown()[0].type, gui::mtConfirmation);
        const std::string asked = Utf16ToUtf8(boxes->Texts()[0]);
        EXPECT_NE(asked.find("SubsSnr"), std::string::npos) << asked;
        EXPECT_TRUE(errors.messages.empty());
        EXPECT_TRUE(programEnded);
        if (answer == gui::mrNo) {
            EXPECT_TRUE(stayedOpen);
            EXPECT_EQ(shown, "150");
            EXPECT_EQ(Admin("SELECT SubsSnr FROM clubs WHERE ClubID = 1"), "70\n");
            // Puts the old value back, because the "Yes" round compares with it. The text read
            // from the server ends in a line break, which is cut off: "60\n" becomes "60".
            Admin("UPDATE clubs SET SubsSnr = " + before.substr(0, before.size() - 1) +
                  " WHERE ClubID = 1");
        } else {
            EXPECT_FALSE(stayedOpen);
            EXPECT_EQ(Admin("SELECT SubsSnr FROM clubs WHERE ClubID = 1"), before);
        }
        program.reset();
    }
}

TEST_F(MainWindow, LoggedInName_StaysWhenTheUserGridMovesToAnotherUser) {
    Start();
    std::string stamp, cursor;
    Login(u"admin", u"admin", [&] {
        fMain->pcMain->SetActivePage(fMain->tsMaintenance);
        fMain->dbgUsers->SelectRow(fMain->dbgUsers->RowCount() - 1);
        // Both names are taken while the program is running. One comes from the cursor of the user
        // table, the other from what the program remembers of the login.
        cursor = Utf16ToUtf8(dm->tblUsers->FieldByName(u"LoginName")->GetAsString());
        stamp = Utf16ToUtf8(fMain->LoggedInUser());
    });
    // Without the main window the callback would not have run and both names would be empty. The
    // check after it makes sure that the grid really left the admin row, since otherwise the
    // comparison of the stamp would prove nothing.
    ASSERT_TRUE(mainShown);
    EXPECT_NE(cursor, "admin") << "the grid should have moved the users' cursor";
    EXPECT_EQ(stamp, "admin");
}

TEST_F(MainWindow, Dialogs_AreCreatedWithTheirCaptionsAndSizes) {
    Start();
    struct Case {
        gui::TForm* form;
        const char* caption;
        int width, height;  // on the 1920 x 1080 screen; 0: as designed
    };
    // The sizes are shares of the screen: 1344 x 756 is 70 percent of 1920 x 1080, and 768 x 324
    // is 40 percent of the width and 30 of the height.
    const Case cases[] = {
        {fMembers, "Members", 1344, 756},
        {fRaceNumb, "Race Numbers", 0, 0},
        {fSubs, "Subs", 768, 432},
        {fMemoList, "Lists", 0, 0},
        {fProfile, "Profile", 768, 756},
        {fBikes, "Bikes", 768, 324},
        {FRaceClass, "Race Classes", 768, 540},
        {fSeries, "Series", 1536, 864},
        {fEvents, "Events", 960, 540},
        {fEventDate, "Event Date", 0, 0},
        {fFeesEvent, "Race Fees", 1728, 756},
        {fTransponders, "Transponders", 0, 0},
        {fIncident, "Incident", 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.form, nullptr) << c.caption;
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(Utf16ToUtf8(c.form->GetCaption()), c.caption);
        EXPECT_FALSE(c.form->GetVisible());
        if (c.width == 0) continue;
        EXPECT_EQ(c.form->GetWidth(), c.width);
        EXPECT_EQ(c.form->GetHeight(), c.height);
        // The dialogs are centred across the screen: one 1344 wide begins at (1920 - 1344) / 2 =
        // 288.
        EXPECT_EQ(c.form->GetLeft(), (1920 - c.width) / 2);
    }
    // The race-number list sizes itself whenever it shows.
    fRaceNumb->Show();
    // 30 percent of the screen's width and 90 percent of its height.
    EXPECT_EQ(fRaceNumb->GetWidth(), 576);
    EXPECT_EQ(fRaceNumb->GetHeight(), 972);
    fRaceNumb->Hide();
    EXPECT_EQ(fMemoList->GetLeft(), (1920 - fMemoList->GetWidth()) / 2);
}

// On the small screens of an office (1600 x 1000, 1280 x 800) every control of every dialog
// lies inside its parent and is at least as high as its text needs.
TEST_F(MainWindow, Dialogs_OnSmallScreensNoControlIsCutOrLowerThanItsText) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1600, 1000}, Size{1280, 800}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        // The order matters: the old program goes first, then the screen size changes, then Start
        // creates the dialogs. Dialogs created earlier would have been measured on the other
        // screen.
        program.reset();
        gui::ScopedScreenSize screenSize(size.width, size.height);
        Start();
        for (gui::TForm* form : std::initializer_list<gui::TForm*>{
                 fMembers, fRaceNumb, fSubs, fMemoList, fProfile, fBikes, FRaceClass, fSeries,
                 fEvents, fFeesEvent, fTransponders, fIncident}) {
            SCOPED_TRACE(Utf16ToUtf8(form->GetCaption()));
            EXPECT_LE(form->GetWidth(), size.width);
            EXPECT_LE(form->GetHeight(), size.height);
            for (int i = 0; i < form->ComponentCount(); ++i) {
                auto* control = dynamic_cast<gui::TControl*>(form->Components(i));
                // Components that are not controls, hidden controls and those without a parent
                // have no place to check and are passed over.
                if (control == nullptr || !control->GetVisible()) continue;
                gui::TWinControl* parent = control->GetParent();
                if (parent == nullptr) continue;
                const std::string where = Utf16ToUtf8(control->Name()) + " (" +
                                          control->Widget()->metaObject()->className() + ")";
                EXPECT_LE(control->GetLeft() + control->GetWidth(), parent->GetWidth()) << where;
                EXPECT_LE(control->GetTop() + control->GetHeight(), parent->GetHeight()) << where;
                // The widget itself says how high it must be for its font and frame. A widget
                // without such a wish answers -1, which any height satisfies.
                const int needed = control->Widget()->minimumSizeHint().height();
                EXPECT_GE(control->GetHeight(), needed) << where;
            }
        }
    }
}

class EmptyMainWindow : public ClubWindowsTest {
protected:
    // Starts the tests of this fixture on a database that has the tables but no rows.
    Content DatabaseContent() const override {
        return testsupport::PrivateClubDatabase::SchemaOnly;
    }
};

// Opens the program without any login and checks that empty tables raise no error. Each grid must
// report 0 rows and not count a blank line as one.
TEST_F(EmptyMainWindow, SchemaWithoutRows_GridsAreEmpty) {
    RecordedErrors errors;
    Start();
    EXPECT_TRUE(errors.messages.empty());
    for (gui::TDBGrid* grid : {fMain->dbgMaster, fMain->dbgSubs, fMain->dbgMasterReg,
                               fMain->dbgTransponders, fMain->dbgUsers, fMain->dbgTransfer}) {
        SCOPED_TRACE(Utf16ToUtf8(grid->Name()));
        EXPECT_EQ(grid->RowCount(), 0);
    }
}

}  // namespace
}  // namespace club::test
