// Subscriptions, bikes, race classes, series and events from the main window: the add and
// delete actions with what they write, the dialogs (method box, card sent, a refused post that
// keeps the dialog and its values), grids without rows, the subscription lists, and the series
// that follows a chosen event.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>

#include "ClubWindows.h"
#include "PrintedText.h"
#include "club/uBikes.h"
#include "club/uEvents.h"
#include "club/uMemoList.h"
#include "club/uRaceClass.h"
#include "club/uSeries.h"
#include "club/uSubs.h"
#include "club/uSubsLists.h"
#include "platform/DateUtils.h"
#include "platform/StringUtils.h"

namespace club::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Variant;

// Fixture for tests that work the main window through its grids, menus and dialogs and then read
// the result back from the database with Admin. A test usually prepares rows, calls ShowMainAs,
// positions the tables with Rider or Locate, queues an answer in boxes, and only then runs the
// action, because a question box takes an answer that is already waiting.
class SeriesWindows : public ClubWindowsTest {
protected:
    // Brings up the main window for a user without going through the login dialog: it places
    // tblUsers and tblClubs itself and then shows the window. A failed ASSERT in here ends this
    // helper but not the test that called it.
    void ShowMainAs(const String& user) {
        Start();
        dm->tblUsers->Open();
        ASSERT_TRUE(dm->tblUsers->Locate(u"LoginName", Variant(user), 0));
        // The club comes from the ClubID of the user row just located, so tblUsers has to be open
        // and on the right user before this line.
        ASSERT_TRUE(dm->tblClubs->Locate(
            u"ClubID", Variant(dm->tblUsers->FieldByName(u"ClubID")->GetAsString()), 0));
        fMain->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fMain->Widget()));
        // Qt gives keyboard focus to a widget only in the active window. Type and the key clicks
        // in the grids depend on that focus.
        QApplication::setActiveWindow(fMain->Widget());
        gui::Application().ProcessMessages();
    }

    // Puts tblMaster on one person. The subscription and bike actions in these tests work on that
    // person's rows, so call it after ShowMainAs and before touching those grids.
    void Rider(int vztId) { ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", Variant(vztId), 0)); }

    // Clicks an item of the grid's popup menu directly, without opening the menu on screen. The
    // ASSERT stops before the click when no item has the caption.
    static void Choose(gui::TDBGrid* grid, const char16_t* caption) {
        gui::TMenuItem* item = grid->GetPopupMenu()->Items()->Find(caption);
        ASSERT_NE(item, nullptr) << Utf16ToUtf8(caption);
        item->Click();
    }

    // Runs `action`; when `dialog` turns modal meanwhile, `body` runs in it and the dialog is
    // closed (its close handler dropped when the body left it open, so a test cannot hang).
    // Answers whether the dialog showed.
    bool WithDialog(gui::TForm* dialog, const std::function<void()>& action,
                    const std::function<void()>& body = {}) {
        // The timer's lambda writes this by reference while action() is still running, so it must
        // outlive both the action and the message pump below.
        bool shown = false;
        // Queued before action() because a modal dialog does not return until it is closed. The
        // zero timer fires inside the dialog's own event loop, which is the one place where the
        // body can reach the open dialog.
        QTimer::singleShot(0, [&] {
            // When the action opened no dialog, for instance after a No, the body is skipped and
            // the answer stays false.
            if (!dialog->IsModal()) return;
            shown = true;
            if (body) body();
            // The body may have closed the dialog already, for instance through its Update button,
            // so it is closed here only while it still shows. Closing is also what saves in
            // several of these tests.
            if (dialog->GetVisible()) dialog->Close();
            if (dialog->GetVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                // A close handler may refuse to close, for instance when its post fails. Without
                // it the second Close can end the modal loop, and action() returns with the
                // failure recorded.
                dialog->OnClose = nullptr;
                dialog->Close();
            }
        });
        action();
        // If no dialog ran an event loop, the timer is still waiting. It has to fire here, while
        // the locals it refers to still exist.
        gui::Application().ProcessMessages();
        return shown;
    }

    // Replaces the text of a data-aware edit as typing would.
    static void Type(gui::TDBEdit* edit, const char* text) {
        // Focus first, then select all and delete, so that the new text replaces the old one
        // instead of being added to it. Real key events are sent so that the edit reacts as it
        // does to a person typing.
        edit->SetFocus();
        QTest::keyClick(edit->LineEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit->LineEdit(), Qt::Key_Delete);
        QTest::keyClicks(edit->LineEdit(), text);
    }

    // Finds the dialog's edit by the field it is bound to, so tests need not know component names.
    // The first match wins; with no match it records a failure and returns null, which the caller
    // must not pass on to Type.
    static gui::TDBEdit* EditOf(gui::TForm* form, const String& field) {
        for (int i = 0; i < form->ComponentCount(); ++i) {
            auto* edit = dynamic_cast<gui::TDBEdit*>(form->Components(i));
            if (edit && edit->GetDataField() == field) return edit;
        }
        ADD_FAILURE() << "no edit of " << Utf16ToUtf8(field);
        return nullptr;
    }

    // Today in the form in which the database prints a date, so it can be pasted into an expected
    // row.
    std::string Today() {
        return Utf16ToUtf8(platform::FormatDateTime(u"yyyy-mm-dd", platform::Date()));
    }
};

// ---- Subscriptions -------------------------------------------------------------------------

TEST_F(SeriesWindows, AddSubs_StoresTheClubYearSeniorRateAndCashAndSetsTheRidersClub) {
    // Gives the rider another club first, so that the club name checked at the end can only have
    // been written during the test.
    Admin("UPDATE members_vzt SET Club = 'Elsewhere' WHERE VZTID = 2");
    ShowMainAs(u"admin");
    Rider(2);
    boxes->Answer(gui::mrYes);
    String shownMethod;
    // The dialog is opened and closed without any entry, so the stored row holds the defaults of
    // the add plus whatever closing writes back.
    EXPECT_TRUE(WithDialog(
        fSubs, [] { fMain->AddSubs(); }, [&] { shownMethod = fSubs->cbPmtMethod->GetText(); }));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Add Subs ?"});
    // "CASH" as the add writes it is the list's "Cash", and closing stores the list's text.
    EXPECT_EQ(shownMethod, u"Cash");
    // The demo data has eight subscriptions, so an id above 8 is the new one. The last column is 1
    // when the row is dated today. ClubName holds just the first six characters of the club's
    // name, while the rider's Club below gets it in full.
    EXPECT_EQ(Admin("SELECT Year, Amount, Method, CardSent, ClubName, MemID, VZTID, Status, Dat"
                    " = CURDATE() FROM subs WHERE SubsID > 8"),
              "2025-26\t60\tCash\tF\tKowi M\t2\t2\t0\t1\n");
    EXPECT_EQ(Admin("SELECT Club FROM members_vzt WHERE VZTID = 2"), "Kowi Motor Cycle Club\n");
}

// The counterpart of the add above: after a No the dialog must not open, and the table keeps its
// eight rows.
TEST_F(SeriesWindows, AddSubs_NoAddsNothing) {
    ShowMainAs(u"admin");
    Rider(2);
    boxes->Answer(gui::mrNo);
    EXPECT_FALSE(WithDialog(fSubs, [] { Choose(fMain->dbgSubs, u"Add Subs"); }));
    EXPECT_EQ(Admin("SELECT COUNT(*) FROM subs"), "8\n");
}

TEST_F(SeriesWindows,
       SubsDialog_MethodBoxMatchesTheStoredMethodIgnoringCaseAndKeepsItWhenNoneIsChosen) {
    struct Case {
        const char* stored;
        const char* shown;   // the box's text on show
        const char* closed;  // the method stored after closing without a choice
    };
    // Matching ignores case and surrounding blanks: " poli " shows as "Poli" and is stored that
    // way on closing. A text that matches no item leaves the box empty, and that empty box must
    // not overwrite the stored method, so "Bitcoin" survives.
    const Case cases[] = {
        {"CASH", "Cash", "Cash"},
        {" poli ", "Poli", "Poli"},
        {"Direct Credit", "Direct Credit", "Direct Credit"},
        {"Bitcoin", "", "Bitcoin"},  // not an item: shown as nothing, kept as it was
        {"", "", ""},
    };
    ShowMainAs(u"admin");
    Rider(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Admin(std::string("UPDATE subs SET Method = '") + c.stored + "' WHERE SubsID = 6");
        // Admin changes the row behind the program's back, so the open table has to be read again
        // before the dialog shows the new method.
        dm->tblSubsMem->Refresh();
        String shown;
        EXPECT_TRUE(WithDialog(
            fSubs, [] { fMain->dbgSubs->OnDblClick(fMain->dbgSubs); },
            [&] { shown = fSubs->cbPmtMethod->GetText(); }));
        EXPECT_EQ(Utf16ToUtf8(shown), c.shown);
        // Admin ends each row with a line break, so an empty method is expected as a bare line
        // break.
        EXPECT_EQ(Admin("SELECT Method FROM subs WHERE SubsID = 6"), std::string(c.closed) + "\n");
    }
    // A chosen item is stored as it stands.
    EXPECT_TRUE(WithDialog(
        fSubs, [] { fMain->dbgSubs->OnDblClick(fMain->dbgSubs); },
        [] { fSubs->cbPmtMethod->SetItemIndex(3); }));
    // Item indexes start at 0, so index 3 is the fourth item, Cheque. The last case left the
    // method empty, so this text can only come from the choice.
    EXPECT_EQ(Admin("SELECT Method FROM subs WHERE SubsID = 6"), "Cheque\n");
}

// The method box takes any text, the subscription keeps 15 characters of it: a longer one is
// refused with the dialog open, not cut short.
TEST_F(SeriesWindows, SubsDialog_AMethodLongerThanTheSubscriptionKeepsIsRefusedWithTheDialogOpen) {
    ShowMainAs(u"admin");
    Rider(6);
    // Must exist before the dialog opens, so that the refused post is collected in it and can be
    // counted afterwards.
    RecordedErrors errors;
    bool stayedOpen = false;
    EXPECT_TRUE(WithDialog(
        fSubs, [] { fMain->dbgSubs->OnDblClick(fMain->dbgSubs); },
        [&] {
            QLineEdit* typed = fSubs->cbPmtMethod->Combo()->lineEdit();
            ASSERT_NE(typed, nullptr);
            typed->clear();
            // "Internet Banking" has 16 characters, one more than the subscription keeps, so this
            // is the shortest kind of text that must be refused.
            QTest::keyClicks(typed, "Internet Banking");
            fSubs->bUpdate->Click();
            // Noted while the dialog is open, because WithDialog closes it after the body and the
            // state could not be read later.
            stayedOpen = fSubs->GetVisible();
            EXPECT_EQ(Utf16ToUtf8(fSubs->cbPmtMethod->GetText()), "Internet Banking");
            // A text that fits has to replace the long one, otherwise the close in WithDialog
            // would be refused again. Closing then stores "Internet".
            typed->clear();
            QTest::keyClicks(typed, "Internet");
        }));
    EXPECT_TRUE(stayedOpen);
    // Exactly one error: the Update with the long text. The later close with the short text must
    // add none.
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_NE(errors.messages[0].find("Internet Banking"), std::string::npos) << errors.messages[0];
    EXPECT_EQ(Admin("SELECT Method FROM subs WHERE SubsID = 6"), "Internet\n");
}

TEST_F(SeriesWindows, SubsDialog_CardSentWritesTAndTheClubNameThenF) {
    Admin("UPDATE members_vzt SET Club = 'Elsewhere' WHERE VZTID = 2");
    ShowMainAs(u"admin");
    Rider(2);
    struct Case {
        bool checked;
        const char* cardSent;
        const char* club;
    };
    // The order matters: the first case moves the club from Elsewhere to the rider's new club, and
    // the second shows that taking the tick away resets CardSent but leaves that club in place.
    const Case cases[] = {{true, "T", "Kowi Motor Cycle Club"},
                          {false, "F", "Kowi Motor Cycle Club"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checked);
        EXPECT_TRUE(WithDialog(
            fSubs, [] { fMain->dbgSubs->OnDblClick(fMain->dbgSubs); },
            [&] { fSubs->cbCardSent->SetChecked(c.checked); }));
        EXPECT_EQ(Admin("SELECT CardSent FROM subs WHERE SubsID = 2"),
                  std::string(c.cardSent) + "\n");
        EXPECT_EQ(Admin("SELECT Club FROM members_vzt WHERE VZTID = 2"),
                  std::string(c.club) + "\n");
    }
    // Ticking or clearing the card is saved on closing without a question.
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(SeriesWindows, SubsDialog_OpenedAndClosedUntouchedKeepsWhetherTheCardWasSent) {
    ShowMainAs(u"admin");
    Rider(2);
    struct Case {
        const char* stored;
        bool shownSent;
        const char* cardSent;  // stored after closing without a change
    };
    // Several spellings count as sent, and closing writes them back as plain T or F. "yes" shows a
    // tick and becomes "T"; "N" shows none and becomes "F". What must survive is the meaning, not
    // the spelling.
    const Case cases[] = {
        {"T", true, "T"},   {"t", true, "T"},  {"Y", true, "T"},
        {"yes", true, "T"}, {"F", false, "F"}, {"N", false, "F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Admin(std::string("UPDATE subs SET CardSent = '") + c.stored + "' WHERE SubsID = 2");
        dm->tblSubsMem->Refresh();
        // Reading the table again may leave it on another row, so subscription 2 is looked up
        // afresh before the dialog opens on the current row.
        ASSERT_TRUE(dm->tblSubsMem->Locate(u"SubsID", Variant(2), 0));
        bool shown = false;
        EXPECT_TRUE(WithDialog(
            fSubs, [] { fMain->dbgSubs->OnDblClick(fMain->dbgSubs); },
            [&] { shown = fSubs->cbCardSent->GetChecked(); }));
        EXPECT_EQ(shown, c.shownSent);
        EXPECT_EQ(Admin("SELECT CardSent FROM subs WHERE SubsID = 2"),
                  std::string(c.cardSent) + "\n");
    }
}

TEST_F(SeriesWindows, AddSubsAndBike_ForARiderWithoutClubRecordSaveNothing) {
    ShowMainAs(u"admin");
    Rider(8);  // in the national register only
    // Both counts come back as one row of text, so a single comparison with the text taken before
    // covers both tables, whichever add is being tried.
    const char* counts = "SELECT (SELECT COUNT(*) FROM subs), (SELECT COUNT(*) FROM bikes)";
    const std::string before = Admin(counts);
    struct Case {
        const char16_t* item;
        gui::TDBGrid* grid;
        gui::TForm* dialog;
        const char* question;
    };
    const Case cases[] = {{u"Add Subs", fMain->dbgSubs, fSubs, "Add Subs ?"},
                          {u"Add Bike", fMain->dbgBikesMem, fBikes, "Add Bike ?"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        // Drops the boxes of the previous case, so that BoxTexts below lists just the question and
        // the error of this one.
        boxes->Clear();
        boxes->Answer(gui::mrYes);
        // The user answers Yes, but the error box comes in place of the dialog, so WithDialog must
        // answer false.
        EXPECT_FALSE(WithDialog(c.dialog, [&] { Choose(c.grid, c.item); }));
        EXPECT_EQ(BoxTexts(),
                  (std::vector<std::string>{c.question, "Data Error. Please contact support"}));
        EXPECT_EQ(Admin(counts), before);
    }
}

// ---- Grids without rows ----------------------------------------------------------------------

TEST_F(SeriesWindows, EmptyGrids_DoubleClickAndDeleteChangeNothing) {
    // No race classes at all, rider 8 without a club record (so no bikes and no subs), and a
    // series without events.
    Admin("UPDATE raceclass SET Status = 1");
    Admin("DELETE FROM events WHERE SeriesID = 3");
    ShowMainAs(u"admin");
    Rider(8);
    ASSERT_TRUE(dm->tblSeriesClub->Locate(u"SeriesID", Variant(3), 0));
    // The counts notice rows added or removed. The sums of Status notice rows marked as deleted,
    // which a count alone would miss because deleting keeps the row.
    const char* counts =
        "SELECT (SELECT COUNT(*) FROM subs), (SELECT COUNT(*) FROM bikes), "
        "(SELECT COUNT(*) FROM raceclass), (SELECT COUNT(*) FROM events), "
        "(SELECT COUNT(*) FROM members_kowi), (SELECT SUM(Status) FROM subs), "
        "(SELECT SUM(Status) FROM bikes), (SELECT SUM(Status) FROM events)";
    const std::string before = Admin(counts);
    struct Case {
        gui::TDBGrid* grid;
        gui::TForm* dialog;
        const char16_t* deleteItem;
    };
    const Case cases[] = {
        {fMain->dbgSubs, fSubs, u"Delete Subs"},
        {fMain->dbgBikesMem, fBikes, u"Delete Bike"},
        {fMain->dbgRaceClasses, FRaceClass, u"Delete Class"},
        {fMain->dbgEventSeries, fEvents, u"Delete Event"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.grid->Name()));
        // The case proves something only if the grid really is empty, so the prepared data is
        // checked first.
        ASSERT_EQ(c.grid->RowCount(), 0);
        EXPECT_FALSE(WithDialog(c.dialog, [&] { c.grid->OnDblClick(c.grid); }));
        boxes->Answer(gui::mrYes);
        Choose(c.grid, c.deleteItem);
        gui::Application().ProcessMessages();
        // No answer left over means that the question was asked and took the Yes. Delete does ask
        // on an empty grid; it is the Yes that must then change nothing.
        EXPECT_EQ(boxes->PendingAnswers(), 0);
    }
    // Moving the cursors would post any row left pending.
    dm->tblMaster->First();
    // Leaving a row is what saves an unfinished edit, so this comes before the counts are
    // compared; otherwise a stray blank row could still be waiting unseen.
    dm->tblSeriesClub->First();
    EXPECT_EQ(Admin(counts), before);
}

// ---- Adding rows -------------------------------------------------------------------------------

TEST_F(SeriesWindows, Add_YesAppendsTheRowWithItsValuesAndOpensTheDialog) {
    ShowMainAs(u"admin");
    Rider(1);
    // The event case expects series 1 as the parent of its new row, so the series table is placed
    // here, before any case runs.
    ASSERT_TRUE(dm->tblSeriesClub->Locate(u"SeriesID", Variant(1), 0));
    const std::string today = Today();
    struct Case {
        gui::TDBGrid* grid;
        const char16_t* item;
        gui::TForm* dialog;
        const char* question;
        std::string query;
        std::string expected;
    };
    // Each query selects ids above those of the demo data and so finds just the added row. Add
    // Series has to stay last, because the added series becomes the current one and a later event
    // would go into it. In its query each comparison gives 1, so 4 means that all four sampled
    // class names are "---".
    const Case cases[] = {
        {fMain->dbgBikesMem, u"Add Bike", fBikes, "Add Bike ?",
         "SELECT VZTID, MemID, MemName, RaceNo, Status, User, UserDat FROM bikes WHERE BikeID > 6",
         "1\t1\tSeán O'Brien\t7\t0\tadmin\t" + today + "\n"},
        {fMain->dbgRaceClasses, u"Add Class", FRaceClass, "Add Class ?",
         "SELECT ClubID, ClubName, Status FROM raceclass WHERE RaceClassID > 4",
         "1\tKowi Motor Cycle Club\t0\n"},
        {fMain->dbgEventSeries, u"Add Event", fEvents, "Add Event ?",
         "SELECT SeriesID, SeriesName, Year, Status, ClubID, ClubName FROM events WHERE EventID > "
         "4",
         "1\tKowi Classic 2026\t2025-26\t0\tNULL\tNULL\n"},
        {fMain->dbgSeriesClub, u"Add Series", fSeries, "Add Series ?",
         "SELECT ClubID, ClubName, Status, RaceClassName1, RaceClassName30, "
         "(RaceClassName1 = '---') + (RaceClassName2 = '---') + (RaceClassName10 = '---') + "
         "(RaceClassName29 = '---') FROM series WHERE SeriesID > 3",
         "1\tKowi Motor Cycle Club\t0\t---\t---\t4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        boxes->Clear();
        boxes->Answer(gui::mrYes);
        EXPECT_TRUE(WithDialog(c.dialog, [&] { Choose(c.grid, c.item); }));
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.question});
        // The question must be a confirmation box and not merely carry the right text.
        EXPECT_EQ(boxes->Shown().back().type, gui::mtConfirmation);
        EXPECT_EQ(Admin(c.query), c.expected);
    }
}

TEST_F(SeriesWindows, NewEvent_TakesTheClubYearOfTheMoment) {
    // Sets a year that differs from the one the other tests expect, 2025-26, so that "2027" in the
    // new event can only come from the club's current year and not from the series.
    Admin("UPDATE clubs SET CurrYear = '2027' WHERE ClubID = 1");
    ShowMainAs(u"admin");
    ASSERT_TRUE(dm->tblSeriesClub->Locate(u"SeriesID", Variant(2), 0));
    boxes->Answer(gui::mrYes);
    EXPECT_TRUE(WithDialog(fEvents, [] { fMain->AddEvent(); }));
    EXPECT_EQ(Admin("SELECT SeriesID, SeriesName, Year FROM events WHERE EventID > 4"),
              "2\tKowi Winter 2025\t2027\n");
}

// The Events tab, where the office picks the event it takes entries for, lists the events as
// the Series tab left them: one added, renamed or moved to another day, or deleted there.
TEST_F(SeriesWindows, EventsTab_ListsTheEventsAsTheSeriesTabAddedChangedAndDeletedThem) {
    ShowMainAs(u"admin");
    // The changes are made while the Series tab is in front, so that the later switch to the
    // Events tab is a real change of page.
    fMain->pcMain->SetActivePage(fMain->tsSeries);
    ASSERT_TRUE(dm->tblSeriesClub->Locate(u"SeriesID", Variant(1), 0));
    boxes->Answer(gui::mrYes);
    EXPECT_TRUE(WithDialog(
        fEvents, [] { fMain->AddEvent(); },
        [] {
            Type(EditOf(fEvents, u"EventName"), "Round 9 Rotorua");
            Type(EditOf(fEvents, u"Dat"), "2026-05-01");
        }));
    // The add leaves the table on another event, so each following action first looks up the event
    // it is meant for.
    ASSERT_TRUE(dm->tblEventsSeries->Locate(u"EventID", Variant(1), 0));
    EXPECT_TRUE(WithDialog(
        fEvents, [] { fMain->dbgEventSeries->OnDblClick(fMain->dbgEventSeries); },
        [] {
            Type(EditOf(fEvents, u"EventName"), "Round 1 Postponed");
            Type(EditOf(fEvents, u"Dat"), "2026-02-21");
        }));
    ASSERT_TRUE(dm->tblEventsSeries->Locate(u"EventID", Variant(2), 0));
    boxes->Answer(gui::mrYes);
    Choose(fMain->dbgEventSeries, u"Delete Event");
    // Checks the database before the grid, so a failure below points at the list and not at the
    // saving. Event 5 is the new one, after the four of the demo data. Event 2 is still there with
    // Status 1, because deleting only marks it.
    ASSERT_EQ(Admin("SELECT EventName, Dat, Status FROM events WHERE EventID IN (1, 2, 5) "
                    "ORDER BY EventID"),
              "Round 1 Postponed\t2026-02-21\t0\nRound 2 Taupo/Wet weather\t2026-03-21\t1\n"
              "Round 9 Rotorua\t2026-05-01\t0\n");

    // Changing the page is all that happens between the edits and the checks. No table is
    // refreshed by the test, so the program itself has to bring the list up to date.
    fMain->pcMain->SetActivePage(fMain->tsEvents);
    gui::Application().ProcessMessages();
    // Events 1, 2 and 5 were in play and 2 is deleted, which leaves two. They are expected in
    // order of their new dates, 21 February before 1 May.
    EXPECT_EQ(fMain->dbgEventsClubYear->RowCount(), 2);
    EXPECT_EQ(Column(*dm->tblEventsYearClub, u"EventName"), "Round 1 Postponed,Round 9 Rotorua");
    EXPECT_EQ(Column(*dm->tblEventsYearClub, u"Dat"), "2026-02-21,2026-05-01");
    EXPECT_TRUE(BoxTexts() == std::vector<std::string>({"Add Event ?", "Delete Event ?"}));
}

// ---- Deleting rows ------------------------------------------------------------------------------

TEST_F(SeriesWindows, DeleteEvent_FromTheEventsGridActsOnTheSeriesTabsList) {
    ShowMainAs(u"admin");
    ASSERT_TRUE(dm->tblSeriesClub->Locate(u"SeriesID", Variant(1), 0));
    ASSERT_TRUE(dm->tblEventsSeries->Locate(u"EventID", Variant(1), 0));
    // The two lists are set on different events on purpose: 1 on the Series tab and 2 on the
    // Events tab. The result then tells which list the menu item obeys, and it is event 1 that
    // gets Status 1.
    ASSERT_TRUE(dm->tblEventsYearClub->Locate(u"EventID", Variant(2), 0));
    boxes->Answer(gui::mrYes);
    Choose(fMain->dbgEventsClubYear, u"Delete Event");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Delete Event ?"});
    EXPECT_EQ(Admin("SELECT EventID, Status FROM events ORDER BY EventID"),
              "1\t1\n2\t0\n3\t0\n4\t1\n");
}

TEST_F(SeriesWindows, Delete_YesMarksTheCurrentRowDeletedNoKeepsIt) {
    ShowMainAs(u"admin");
    Rider(1);
    ASSERT_TRUE(dm->tblSeriesClub->Locate(u"SeriesID", Variant(1), 0));
    struct Case {
        gui::TDBGrid* grid;
        const char16_t* item;
        const char* question;
        gui::TModalResult answer;
        std::string query;
        std::string expected;
    };
    // The cases run in order on shared data: the same bike is first kept with No, sum 0, and then
    // deleted with Yes, sum 1. Deleting sets Status and keeps the row, so the queries read Status
    // and not the number of rows.
    const Case cases[] = {
        {fMain->dbgBikesMem, u"Delete Bike", "Delete Bike ?", gui::mrNo,
         "SELECT SUM(Status) FROM bikes WHERE VZTID = '1'", "0\n"},
        {fMain->dbgBikesMem, u"Delete Bike", "Delete Bike ?", gui::mrYes,
         "SELECT SUM(Status) FROM bikes WHERE VZTID = '1'", "1\n"},
        {fMain->dbgSubs, u"Delete Subs", "Delete Subs ?", gui::mrYes,
         "SELECT SubsID, Status FROM subs WHERE VZTID = 1 ORDER BY SubsID", "1\t1\n7\t0\n"},
        {fMain->dbgRaceClasses, u"Delete Class", "Delete Class ?", gui::mrYes,
         "SELECT SUM(Status) FROM raceclass", "2\n"},
        {fMain->dbgSeriesClub, u"Delete series", "Delete Series ?", gui::mrYes,
         "SELECT SeriesID, Status FROM series ORDER BY SeriesID", "1\t1\n2\t0\n3\t1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.question) + (c.answer == gui::mrYes ? " Yes" : " No"));
        // Queued anew for each case, since one answer serves one question.
        boxes->Clear();
        boxes->Answer(c.answer);
        Choose(c.grid, c.item);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.question});
        EXPECT_EQ(Admin(c.query), c.expected);
    }
}

// ---- Choosing an event
// ---------------------------------------------------------------------------

TEST_F(SeriesWindows, EventsTab_ChoosingAnEventPointsTblSeriesAtItsSeries) {
    ShowMainAs(u"admin");
    fMain->pcMain->SetActivePage(fMain->tsEvents);
    // Starts on series 1, so that ending on series 2 shows that the click moved the table.
    ASSERT_TRUE(dm->tblSeries->Locate(u"SeriesID", Variant(1), 0));
    // The 2025 events: event 3 of series 2.
    ASSERT_TRUE(dm->tblEvents->Locate(u"Year", Variant(u"2024-25"), 0));
    // With a single row in the grid the current event must be event 3, so no separate lookup is
    // needed.
    ASSERT_EQ(fMain->dbgEventsClubYear->RowCount(), 1);
    fMain->dbgEventsClubYear->OnCellClick(fMain->dbgEventsClubYear);
    EXPECT_EQ(dm->tblSeries->FieldByName(u"SeriesID")->GetAsInteger(), 2);
    // A key released in the grid does the same.
    ASSERT_TRUE(dm->tblEvents->Locate(u"Year", Variant(u"2025-26"), 0));
    fMain->dbgEventsClubYear->SetFocus();
    // keyClick sends both the press and the release, and the release is what triggers the choice.
    // The table stood on series 2 from the click above, so series 1 can only come from this key.
    QTest::keyClick(fMain->dbgEventsClubYear->View(), Qt::Key_Down);
    EXPECT_EQ(dm->tblSeries->FieldByName(u"SeriesID")->GetAsInteger(), 1);
}

// The race entries and the reports take the event's series from tblSeries: a series added or
// changed in the series dialog is what choosing one of its events finds there.
TEST_F(SeriesWindows, EventsTab_ChoosingAnEventFindsItsSeriesAsTheSeriesDialogSavedIt) {
    ShowMainAs(u"admin");
    fMain->pcMain->SetActivePage(fMain->tsSeries);
    ASSERT_TRUE(dm->tblSeriesClub->Locate(u"SeriesID", Variant(1), 0));
    EXPECT_TRUE(WithDialog(
        fSeries, [] { fMain->dbgSeriesClub->OnDblClick(fMain->dbgSeriesClub); },
        [] { Type(EditOf(fSeries, u"RaceFeeDesc1"), "Whole day"); }));
    // The new series becomes the current one, so the event added next belongs to it without being
    // told so. That is why these two adds must stay in this order.
    boxes->Answer(gui::mrYes);
    EXPECT_TRUE(WithDialog(
        fSeries, [] { Choose(fMain->dbgSeriesClub, u"Add Series"); },
        [] {
            Type(EditOf(fSeries, u"SeriesName"), "Spring Sprint");
            Type(EditOf(fSeries, u"RaceFee1"), "45");
        }));
    boxes->Answer(gui::mrYes);
    EXPECT_TRUE(WithDialog(
        fEvents, [] { Choose(fMain->dbgEventSeries, u"Add Event"); },
        [] { Type(EditOf(fEvents, u"EventName"), "Spring Round"); }));
    // Makes sure that the typed values were saved before the test asks whether tblSeries can see
    // them.
    ASSERT_EQ(Admin("SELECT SeriesName, RaceFee1 FROM series WHERE SeriesID > 3"),
              "Spring Sprint\t45\n");

    // The Transfer tab's year chosen again shows the new event on the Events tab.
    fMain->pcMain->SetActivePage(fMain->tsEvents);
    // Going to the other year first makes the second Locate a real move. Looking up the year
    // already chosen would leave the table where it is.
    ASSERT_TRUE(dm->tblEvents->Locate(u"Year", Variant(u"2024-25"), 0));
    ASSERT_TRUE(dm->tblEvents->Locate(u"Year", Variant(u"2025-26"), 0));
    struct Case {
        const char16_t* event;
        const char* series;
        const char* raceFeeDesc1;
        const char* raceFee1;
    };
    // The first case covers a series that did not exist when the window opened, the second a
    // changed one: its description is the new "Whole day", while its fee of 80 was not touched.
    const Case cases[] = {
        {u"Spring Round", "Spring Sprint", "", "45"},
        {u"Round 1 Hampton Downs", "Kowi Classic 2026", "Whole day", "80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.event));
        ASSERT_TRUE(dm->tblEventsYearClub->Locate(u"EventName", Variant(c.event), 0));
        fMain->dbgEventsClubYear->OnCellClick(fMain->dbgEventsClubYear);
        platform::TDataSet& series = *dm->tblSeries;
        EXPECT_EQ(Utf16ToUtf8(series.FieldByName(u"SeriesName")->GetAsString()), c.series);
        // Trimmed so that a description made up of blanks counts as empty, as the new series
        // expects.
        EXPECT_EQ(Utf16ToUtf8(platform::Trim(series.FieldByName(u"RaceFeeDesc1")->GetAsString())),
                  c.raceFeeDesc1);
        EXPECT_EQ(Utf16ToUtf8(series.FieldByName(u"RaceFee1")->GetAsString()), c.raceFee1);
    }
}

// ---- No edit is lost
// -------------------------------------------------------------------------------

TEST_F(SeriesWindows, Dialogs_ARefusedPostKeepsTheDialogAndItsValuesAndUpdateAgainSaves) {
    // The table of cases is built before ShowMainAs, so open, dialog and dataSet are functions:
    // they read the global forms and tables when called, after the window is up.
    struct Case {
        const char* table;
        const char* column;
        const char16_t* field;
        std::function<void()> open;
        std::function<gui::TForm*()> dialog;
        std::function<platform::TDataSet*()> dataSet;
        const char* key;  // WHERE of the row the dialog edits
    };
    const Case cases[] = {
        {"series", "SeriesName", u"SeriesName", [] { fMain->dbgSeriesClub->OnDblClick(nullptr); },
         [] { return (gui::TForm*)fSeries; }, [] { return (platform::TDataSet*)dm->tblSeriesClub; },
         "SeriesID = 1"},
        {"events", "EventName", u"EventName", [] { fMain->dbgEventSeries->OnDblClick(nullptr); },
         [] { return (gui::TForm*)fEvents; },
         [] { return (platform::TDataSet*)dm->tblEventsSeries; }, "EventID = 1"},
        {"raceclass", "RaceClassName", u"RaceClassName",
         [] { fMain->dbgRaceClasses->OnDblClick(nullptr); }, [] { return (gui::TForm*)FRaceClass; },
         [] { return (platform::TDataSet*)dm->tblRaceClassesClub; }, "RaceClassID = 1"},
        {"bikes", "Model", u"Model", [] { fMain->dbgBikesMem->OnDblClick(nullptr); },
         [] { return (gui::TForm*)fBikes; }, [] { return (platform::TDataSet*)dm->tblBikesMem; },
         "BikeID = 2"},
        {"subs", "Amount", u"Amount", [] { fMain->dbgSubs->OnDblClick(nullptr); },
         [] { return (gui::TForm*)fSubs; }, [] { return (platform::TDataSet*)dm->tblSubsMem; },
         "SubsID = 1"},
    };
    auto isAmount = [](const Case& c) { return std::string(c.column) == "Amount"; };
    // Gives each table a trigger that refuses one particular value and lets others pass, so the
    // same dialog can fail first and then succeed. The amount is a number and needs 999 in place
    // of 'REFUSED'. DELIMITER is changed because the trigger's body contains semicolons.
    for (const Case& c : cases)
        Admin(std::string("DELIMITER //\nCREATE TRIGGER refuse_") + c.table + " BEFORE UPDATE ON " +
              c.table + " FOR EACH ROW BEGIN IF NEW." + c.column + " = " +
              (isAmount(c) ? "999" : "'REFUSED'") +
              " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
              "'Refused by the club rules'; END IF; END//\nDELIMITER ;");
    ShowMainAs(u"admin");
    Rider(1);
    // Places each table on the row named by the case's key. The rider comes first because the
    // bikes and subscriptions belong to the rider, and the series comes before its events.
    ASSERT_TRUE(dm->tblSeriesClub->Locate(u"SeriesID", Variant(1), 0));
    ASSERT_TRUE(dm->tblEventsSeries->Locate(u"EventID", Variant(1), 0));
    ASSERT_TRUE(dm->tblRaceClassesClub->Locate(u"RaceClassID", Variant(1), 0));
    ASSERT_TRUE(dm->tblBikesMem->Locate(u"BikeID", Variant(2), 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const bool number = isAmount(c);
        const char* refused = number ? "999" : "REFUSED";
        const char* accepted = number ? "75" : "Renamed";
        RecordedErrors errors;
        gui::TForm* dialog = c.dialog();
        EXPECT_TRUE(WithDialog(dialog, c.open, [&] {
            gui::TDBEdit* edit = EditOf(dialog, c.field);
            // An ASSERT in this body leaves just the body. WithDialog then still closes the
            // dialog, so a failed check cannot leave it hanging.
            ASSERT_NE(edit, nullptr);
            Type(edit, refused);
            static_cast<gui::TButton*>(dialog->FindComponent(u"bUpdate"))->Click();
            EXPECT_TRUE(dialog->GetVisible());
            ASSERT_EQ(errors.messages.size(), 1u);
            EXPECT_NE(errors.messages[0].find("Refused by the club rules"), std::string::npos);
            EXPECT_EQ(Utf16ToUtf8(edit->GetText()), refused);
            // The table must still be in edit state with the refused text in the box. That is what
            // allows a second Update to post the same row after a correction.
            EXPECT_EQ(c.dataSet()->GetState(), platform::dsEdit);
            Type(edit, accepted);
            static_cast<gui::TButton*>(dialog->FindComponent(u"bUpdate"))->Click();
            // A successful Update closes the dialog by itself, so WithDialog finds nothing left to
            // close.
            EXPECT_FALSE(dialog->GetVisible());
        }));
        EXPECT_EQ(Admin(std::string("SELECT ") + c.column + " FROM " + c.table + " WHERE " + c.key),
                  std::string(accepted) + "\n");
    }
}

// ---- The subscription lists
// ------------------------------------------------------------------------

std::string Joined(const std::vector<String>& lines) {
    std::string text;
    // Every line gets a line break, the last one too, so an empty list gives an empty text and a
    // missing line shows up in the comparison.
    for (const String& line : lines) text += Utf16ToUtf8(line) + "\n";
    return text;
}

// The fee total adds all six subscriptions: 30 + 20 + 60 + 60 + 60 + 60 = 290. The method counts
// add up to 4, because neither "CASH" nor "Credit Card" falls under one of the four counted names.
TEST_F(SeriesWindows, SubsLists_OfTheDemoYearCountTheTrailingBlankYearAndTotalByMethod) {
    ShowMainAs(u"admin");
    EXPECT_EQ(Joined(CardsNotSentLines(*dm->tblSubs, *dm->tblMembers, u"2025-26")),
              "Cards Not Sent 2025-26\n"
              "2026-01-20 $30  Ana Peña  9 Kauri Street  Frankton  Hamilton  3204\n"
              "2026-02-01 $20  Björn Ångström  Flat 2, 41 Queen St  Central  Cambridge  3434\n"
              "2026-02-03 $60  D\\Arcy Wells  Unit 3\\12 Harbour Street  Mount  Tauranga  3116\n"
              "2026-01-11 $60  Zoë Müller  3 Fern Lane  Hillcrest  Hamilton  3216\n");
    // "CASH" is not the list's "Cash": it is listed but not counted.
    EXPECT_EQ(Joined(MemberFeesLines(*dm->tblSubs, *dm->tblMembers, u"2025-26")),
              "*******************    Year 2025-26\n"
              "1,  2026-01-20, $30,  Cheque,  Ana Peña,  9 Kauri Street,  Frankton,  Hamilton,  "
              "3204\n"
              "2,  2026-02-01, $20,  Poli,  Björn Ångström,  Flat 2, 41 Queen St,  Central,  "
              "Cambridge,  3434\n"
              "3,  2026-02-03, $60,  CASH,  D\\Arcy Wells,  Unit 3\\12 Harbour Street,  Mount,  "
              "Tauranga,  3116\n"
              "4,  2026-01-15, $60,  Credit Card,  François Dupré-Lefèvre,  88 Avenue Road,  "
              "Epsom,  Auckland,  1023\n"
              "5,  2026-01-10, $60,  Cash,  Seán O'Brien,  14 Racecourse Road,  Te Rapa,  "
              "Hamilton,  3200\n"
              "6,  2026-01-11, $60,  Direct Credit,  Zoë Müller,  3 Fern Lane,  Hillcrest,  "
              "Hamilton,  3216\n"
              "   $290\n   Poli    1\n   Cash    1\n   Direct  1\n   Cheque  1\n");
    // The year is passed with a leading blank and still finds its subscription, so blanks around a
    // year do not matter when years are compared.
    EXPECT_EQ(Joined(PrintedSubsLines(*dm->tblSubs, *dm->tblMembers, u" 2024-25")),
              "1, 2025-01-09,  Seán O'Brien, 14 Racecourse Road, Te Rapa, Hamilton, 3200\n");
    // A year without subscriptions: the header and zero totals.
    EXPECT_EQ(Joined(MemberFeesLines(*dm->tblSubs, *dm->tblMembers, u"2030")),
              "*******************    Year 2030\n"
              "   $0\n   Poli    0\n   Cash    0\n   Direct  0\n   Cheque  0\n");
    EXPECT_EQ(Joined(CardsNotSentLines(*dm->tblSubs, *dm->tblMembers, u"2030")),
              "Cards Not Sent 2030\n");
    // The lists leave the subscriptions on their first row.
    EXPECT_TRUE(dm->tblSubs->GetBof() || dm->tblSubs->FieldByName(u"SubsID")->GetAsInteger() == 4);
}

TEST_F(SeriesWindows, SubsLists_AMissingMemberRowShowsTheSubscriptionsOwnNameAndNoAddress) {
    // Zoë's club and national rows are gone; Ana is the member the cursor sat on before.
    Admin("UPDATE members_kowi SET Status = 1 WHERE MemID = 2");
    // No national row has number 99, and the club row was marked deleted just before, so both ways
    // to an address for subscription 2 are closed.
    Admin("UPDATE subs SET VZTID = 99 WHERE SubsID = 2");
    ShowMainAs(u"admin");
    // Places the members on Ana, so that a lookup that fails without being noticed would print her
    // address beside Zoë's name.
    ASSERT_TRUE(dm->tblMembers->Locate(u"MemID", Variant(4), 0));
    const std::vector<String> cards = CardsNotSentLines(*dm->tblSubs, *dm->tblMembers, u"2025-26");
    // The four address parts are empty but their separators stay: four times two blanks after the
    // name.
    EXPECT_EQ(Utf16ToUtf8(cards.back()), "2026-01-11 $60  Zoë Müller        ");
    const std::vector<String> fees = MemberFeesLines(*dm->tblSubs, *dm->tblMembers, u"2025-26");
    EXPECT_EQ(Utf16ToUtf8(fees[6]), "6,  2026-01-11, $60,  Direct Credit,  Zoë Müller,  ,  ,  ,  ");
    const std::vector<String> printed = PrintedSubsLines(*dm->tblSubs, *dm->tblMembers, u"2025-26");
    EXPECT_EQ(Utf16ToUtf8(printed.back()), "6, 2026-01-11,  Zoë Müller, , , , ");
}

TEST_F(SeriesWindows, SubsMenu_ListsGoToTheListWindowWithTheirCaptions) {
    ShowMainAs(u"admin");
    struct Case {
        const char16_t* item;
        const char* caption;
        std::vector<String> lines;
    };
    // The expected lines come from the same functions that the tests above check word for word.
    // This test is about where they go: the right list, caption and window for each menu item.
    const Case cases[] = {
        {u"Membership Cards Not Sent", "Cards Not Sent",
         CardsNotSentLines(*dm->tblSubs, *dm->tblMembers, u"2025-26")},
        {u"List To Screen", "Member Fees",
         MemberFeesLines(*dm->tblSubs, *dm->tblMembers, u"2025-26")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        Choose(fMain->dbgSubs, c.item);
        EXPECT_EQ(Utf16ToUtf8(fMemoList->GetCaption()), c.caption);
        EXPECT_TRUE(fMemoList->GetVisible());
        // The list window is not modal, so Click returns with it still open and WithDialog is not
        // needed.
        EXPECT_FALSE(fMemoList->IsModal());
        EXPECT_EQ(fMemoList->Lines(), c.lines);
        // Guards against two empty lists comparing as equal. The shorter list, of cards not sent,
        // has a header and four lines.
        EXPECT_GT(c.lines.size(), 4u);
        fMemoList->Close();
    }
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(SeriesWindows, SubsListToPrinter_PrintsOnTheSelectedPrinterEvenWhenSetupIsCancelled) {
    ShowMainAs(u"admin");
    const std::string path = PrintedFilePath("subs");
    // Sends the print to a file whose text can be read back. It has to be in place before the menu
    // item is chosen.
    gui::ScopedPrinterSelection pdf({String(), platform::Utf8ToUtf16(path)});
    boxes->Answer(gui::mrCancel);
    Choose(fMain->dbgSubs, u"List to Printer");
    // The Cancel was used up, so the setup box did appear, and the pages checked below were
    // printed in spite of it.
    EXPECT_EQ(boxes->PendingAnswers(), 0);
    EXPECT_EQ(PrintedLines(path),
              (std::vector<std::string>{
                  "1, 2026-01-20,  Ana Peña, 9 Kauri Street, Frankton, Hamilton, 3204",
                  "2, 2026-02-01,  Björn Ångström, Flat 2, 41 Queen St, Central, Cambridge, 3434",
                  "3, 2026-02-03,  D\\Arcy Wells, Unit 3\\12 Harbour Street, Mount, Tauranga, 3116",
                  "4, 2026-01-15,  François Dupré-Lefèvre, 88 Avenue Road, Epsom, Auckland, 1023",
                  "5, 2026-01-10,  Seán O'Brien, 14 Racecourse Road, Te Rapa, Hamilton, 3200",
                  "6, 2026-01-11,  Zoë Müller, 3 Fern Lane, Hillcrest, Hamilton, 3216",
              }));
    // Reached even when the comparison above fails, since EXPECT does not leave the test, so no
    // file stays behind for the next run.
    std::remove(path.c_str());
}

}  // namespace
}  // namespace club::test
