// Race entries over the club database: "Add Fees", the race-fee dialog's amount and what it
// saves, the hire transponders, deleting an entry, and a refused or lost save that keeps the
// dialog and its values. What the program wrote is read back as the admin account.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ClubWindows.h"
#include "PrintedText.h"
#include "club/uFeesEvent.h"
#include "club/uMemoList.h"
#include "club/uSeries.h"
#include "club/uSubs.h"
#include "club/uTransponders.h"
#include "platform/DateUtils.h"

namespace club::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Variant;

// Drives the race-fee dialog and the windows around it with keystrokes and clicks, then reads what
// was stored through the admin account. ShowMain starts the program as a logged-in admin of club
// 1, and SelectEvent and SelectRider place the cursors that the dialog works from. Opening a
// dialog blocks until it closes, so a test first queues its actions with WhileOpen and then opens
// it through OpenEntry or AddFees. Values of the open dialog are copied out inside the queued
// action, because the dialog is closed when that action ends.
class FeesEvent : public ClubWindowsTest {
protected:
    // Takes the place of the login window: the cursors of tblUsers and tblClubs say who is logged
    // in and for which club, and the user found here is the one saved with an entry. A failed
    // ASSERT in a helper like this one ends the helper, not the test that called it.
    void ShowMain() {
        Start();
        dm->tblUsers->Open();
        ASSERT_TRUE(dm->tblUsers->Locate(u"LoginName", Variant(u"admin"), 0));
        ASSERT_TRUE(dm->tblClubs->Locate(u"ClubID", Variant(1), 0));
        fMain->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fMain->Widget()));
        gui::Application().ProcessMessages();
    }
    // Refreshes first, so that an event the admin account inserted is found even if the table was
    // opened earlier.
    void SelectEvent(int eventId) {
        dm->tblEventsYearClub->Refresh();
        ASSERT_TRUE(dm->tblEventsYearClub->Locate(u"EventID", Variant(eventId), 0));
    }
    void SelectRider(int vztid) { ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", Variant(vztid), 0)); }
    // Runs `whileOpen` in the dialog's modal loop; a dialog still open after it is closed
    // without saving.
    void WhileOpen(const std::function<void()>& whileOpen) {
        opened = false;
        // The zero-delay shot waits for the next event loop, which is the dialog's own once it
        // opens. The action is copied because WhileOpen returns before it runs; variables the
        // action refers to must live until the dialog has closed.
        QTimer::singleShot(0, [this, whileOpen] {
            // If no dialog came up, the shot fires in the caller's ProcessMessages and leaves
            // `opened` false.
            if (!fFeesEvent->IsModal()) return;
            opened = true;
            whileOpen();
            if (fFeesEvent->GetVisible()) fFeesEvent->Close();
        });
    }
    // The order matters: event, then entry, then the queued action, then the call that blocks.
    // ProcessMessages afterwards uses up a shot that is still pending, so it cannot fire in a
    // later dialog, and `opened` then tells whether the action ran at all.
    void OpenEntry(int eventId, int feeId, const std::function<void()>& whileOpen) {
        SelectEvent(eventId);
        ASSERT_TRUE(dm->tblFeesEvent->Locate(u"FeeID", Variant(feeId), 0));
        WhileOpen(whileOpen);
        fFeesEvent->OpenEntry();
        gui::Application().ProcessMessages();
        ASSERT_TRUE(opened);
    }
    // Goes through the rider grid's popup menu, as the office does. When the program refuses to
    // add an entry no dialog opens, and ProcessMessages clears the action still queued.
    void AddFees() {
        fMain->dbgMasterReg->GetPopupMenu()->Items()->Find(u"Add Fees")->Click();
        gui::Application().ProcessMessages();
    }
    // Toggles a button as the keyboard does.
    static void Press(gui::TControl* control) { QTest::keyClick(control->Widget(), Qt::Key_Space); }
    // Empties the box in one step and then sends single keystrokes, so the dialog recalculates and
    // limits the length as it does for a person typing.
    static void Type(gui::TEdit* edit, const char* text) {
        edit->SetText(u"");
        QTest::keyClicks(edit->LineEdit(), text);
    }
    // Has to run on the data module's own connection: CONNECTION_ID() asked through the admin
    // account would name the admin's session instead.
    int ConnectionId() {
        std::unique_ptr<dal::TMyQuery> query(platform::Create<dal::TMyQuery>());
        query->SetConnection(dm->Quorvantis);
        query->GetSQL().SetText(u"SELECT CONNECTION_ID()");
        query->Open();
        return query->FieldByName(u"CONNECTION_ID()")->GetAsInteger();
    }
    // The text exactly as shown, with the three spaces in front of the number that the expected
    // values also carry.
    std::string Amount() { return Utf16ToUtf8(fFeesEvent->eAmount->GetText()); }
    // The server refuses an entry of more than nine of the first item.
    void RefuseMoreThanNineItems() {
        // DELIMITER lets the semicolons inside the trigger body reach the server as one statement.
        // The trigger acts on updates only, for the rest of the test: 9 items pass, 10 are refused
        // with the message given here.
        Admin(
            "DELIMITER //\n"
            "CREATE TRIGGER fees_items BEFORE UPDATE ON fees FOR EACH ROW BEGIN\n"
            "  IF NEW.MerchQty1 > 9 THEN\n"
            "    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'No more than nine items';\n"
            "  END IF;\n"
            "END//\n"
            "DELIMITER ;\n");
    }

    // Reset by WhileOpen and set once the dialog is seen in its modal loop.
    bool opened = false;
};

TEST_F(FeesEvent, AddFees_AnEnteredRiderGetsTheEntryAndAMissingRecordAddsNothing) {
    Admin(
        "INSERT INTO events (EventID, EventName, SeriesName, SeriesID, ClubID, ClubName, Dat, "
        "Year, Status) VALUES (20, 'Round of a gone series', 'Cancelled Series', 3, 1, "
        "'Kowi Motor Cycle Club', '2026-05-02', '2025-26', 0)");
    ShowMain();
    struct Case {
        int rider, event;
        const char* box;
        const char* entriesAfter;  // the rider's live entries at the event afterwards
    };
    // Rider 1 already has an entry at event 1, so the box is followed by the dialog on that entry,
    // whose token is TK-1001. In the other two cases the box is all that appears.
    const Case cases[] = {
        {1, 1, "Fees already posted", "TK-1001"},
        // Rider 7 has no club record.
        {7, 2, "Data Error. Please contact support", ""},
        // The event's series is deleted.
        {3, 20, "Data Error. Please contact support", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rider) + " at " + std::to_string(c.event));
        boxes->Clear();
        SelectEvent(c.event);
        SelectRider(c.rider);
        // Declared afresh for each case: it stays empty when the dialog does not open, which
        // matches the empty entry list expected then.
        String shownToken;
        WhileOpen([&] { shownToken = fFeesEvent->eToken->GetText(); });
        AddFees();
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
        // GROUP_CONCAT gives NULL when no row matches; IFNULL turns that into an empty line.
        EXPECT_EQ(Admin("SELECT IFNULL(GROUP_CONCAT(Token), '') FROM fees WHERE Status = 0 "
                        "AND VZTID = " +
                        std::to_string(c.rider) + " AND EventID = " + std::to_string(c.event)),
                  std::string(c.entriesAfter) + "\n");
        EXPECT_EQ(Utf16ToUtf8(shownToken), c.entriesAfter);
    }
    // Counts deleted entries too, so it shows that no row of any status was added in the three
    // cases.
    EXPECT_EQ(Admin("SELECT COUNT(*) FROM fees"), "13\n");
}

TEST_F(FeesEvent, AddFees_EntersEveryClassTheRiderHasABikeForWithTheEventsSeriesFee) {
    Admin(
        "INSERT INTO events (EventID, EventName, SeriesName, SeriesID, ClubID, ClubName, Dat, "
        "Year, Status) VALUES (30, 'Test Day', 'Kowi Classic 2026', 1, 1, "
        "'Kowi Motor Cycle Club', '2026-06-06', '2026', 0)");
    ShowMain();
    // The series table stands on another series, as after start-up or a year change.
    ASSERT_TRUE(dm->tblSeries->Locate(u"SeriesID", Variant(2), 0));
    SelectEvent(30);
    SelectRider(1);
    std::vector<bool> checked, visible;
    // Reads the boxes before Update, while the dialog still shows the rider's classes: two bikes
    // give two ticked boxes, and the third is hidden.
    WhileOpen([&] {
        for (int n = 1; n <= 3; ++n) {
            checked.push_back(fFeesEvent->cbRaceClass[n - 1]->GetChecked());
            visible.push_back(fFeesEvent->cbRaceClass[n - 1]->GetVisible());
        }
        fFeesEvent->bUpdate->Click();
    });
    AddFees();
    EXPECT_TRUE(boxes->Shown().empty());
    EXPECT_EQ(checked, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(visible, (std::vector<bool>{true, true, false}));
    // The fee of 80 belongs to series 1, the event's series, although tblSeries was left on series
    // 2. Comparing UserDat with CURDATE() in the query gives a fixed 1 in place of a date that
    // changes.
    EXPECT_EQ(Admin("SELECT SeriesID, SeriesName, EventName, MemName, RaceNo, Amount, RaceFee1, "
                    "RaceClassName1, BikeID1, RaceClassName2, BikeID2, RaceClassName3, Status, "
                    "User, UserDat = CURDATE(), Method FROM fees WHERE EventID = 30"),
              "1\tKowi Classic 2026\tTest Day\tSeán O'Brien\t7\t80\t80\tPre-65 500cc\t1\tF750\t2\t"
              "NULL\t0\tadmin\t1\tCash\n");
}

// A fee mistyped in the series dialog with too many digits is no amount an entry can take:
// "Add Fees" says so and makes no entry, instead of one with a wrapped-round amount.
TEST_F(FeesEvent, AddFees_ASeriesFeeBeyondAnyAmountIsRefusedAndMakesNoEntry) {
    Admin(
        "INSERT INTO events (EventID, EventName, SeriesName, SeriesID, ClubID, ClubName, Dat, "
        "Year, Status) VALUES (30, 'Test Day', 'Kowi Classic 2026', 1, 1, "
        "'Kowi Motor Cycle Club', '2026-06-06', '2026', 0)");
    ShowMain();
    // Both lie outside a 32-bit integer, which ends at 2147483647 and -2147483648, one on each
    // side.
    for (const char* typed : {"8000000000", "-3000000000"}) {
        SCOPED_TRACE(typed);
        ASSERT_TRUE(dm->tblSeriesClub->Locate(u"SeriesID", Variant(1), 0));
        // Queued before the double-click below opens the series dialog. The fee box is found by
        // the data field it is bound to.
        QTimer::singleShot(0, [typed] {
            if (!fSeries->IsModal()) return;
            for (int i = 0; i < fSeries->ComponentCount(); ++i) {
                auto* edit = dynamic_cast<gui::TDBEdit*>(fSeries->Components(i));
                if (!edit || edit->GetDataField() != u"RaceFee1") continue;
                edit->SetFocus();
                // Selects the old fee, so that the typed digits replace it.
                QTest::keyClick(edit->LineEdit(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(edit->LineEdit(), typed);
            }
            fSeries->bUpdate->Click();
        });
        fMain->dbgSeriesClub->OnDblClick(nullptr);
        gui::Application().ProcessMessages();
        // Makes sure that the oversized fee really was stored; otherwise the refusal checked below
        // would prove nothing.
        ASSERT_EQ(Admin("SELECT RaceFee1 FROM series WHERE SeriesID = 1"),
                  std::string(typed) + "\n");

        SelectEvent(30);
        SelectRider(1);
        // Created only now, so that it counts what "Add Fees" reports and nothing from the series
        // dialog.
        RecordedErrors errors;
        // The action does nothing; it is queued just to learn through `opened` whether the dialog
        // came up.
        WhileOpen([] {});
        AddFees();
        EXPECT_FALSE(opened);
        ASSERT_EQ(errors.messages.size(), 1u);
        EXPECT_NE(errors.messages[0].find(typed), std::string::npos) << errors.messages[0];
        EXPECT_EQ(Admin("SELECT COUNT(*) FROM fees WHERE EventID = 30"), "0\n");
    }
}

TEST_F(FeesEvent, AddFees_RoundsTheRaceFeeHalfToEven) {
    // 12.5 and 13.5 together tell the rule: rounding halves up would give 13 and 14, cutting off
    // the fraction 12 and 13, while half to even gives 12 and 14. 7.51 is no half and goes to the
    // nearer number.
    const struct {
        int series;
        const char* fee;
        const char* amount;
    } cases[] = {{11, "12.5", "12"}, {12, "13.5", "14"}, {13, "80.5", "80"}, {14, "7.51", "8"}};
    for (const auto& c : cases) {
        // One number serves as the ID of both the series and its event, which is why SelectEvent
        // is later given c.series.
        const std::string id = std::to_string(c.series);
        Admin(
            "INSERT INTO series (SeriesID, SeriesName, ClubID, ClubName, RaceFee1, DatStart, "
            "Status) VALUES (" +
            id + ", 'Fee " + c.fee + "', 1, 'Kowi Motor Cycle Club', " + c.fee +
            ", '2026-01-01', 0)");
        Admin(
            "INSERT INTO events (EventID, EventName, SeriesName, SeriesID, ClubID, ClubName, "
            "Dat, Year, Status) VALUES (" +
            id + ", 'Day " + id + "', 'Fee " + c.fee + "', " + id +
            ", 1, 'Kowi Motor Cycle Club', '2026-06-06', '2026', 0)");
    }
    ShowMain();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fee);
        SelectEvent(c.series);
        SelectRider(1);
        std::string shown;
        WhileOpen([&] {
            shown = Amount();
            fFeesEvent->bUpdate->Click();
        });
        AddFees();
        EXPECT_EQ(shown, std::string("   ") + c.amount);
        // The rounded number is stored in both columns, so the entry's race fee and its amount
        // agree.
        EXPECT_EQ(
            Admin("SELECT Amount, RaceFee1 FROM fees WHERE EventID = " + std::to_string(c.series)),
            std::string(c.amount) + "\t" + c.amount + "\n");
    }
}

// Checks the rounding function alone, without a database or a window. The halves used are exact in
// binary, so they are true ties; 12.49 and 12.51 lie beside one and go to their nearest number.
TEST(FeeRounding, HalvesGoToTheEvenNeighbour) {
    const struct {
        double value;
        int rounded;
    } cases[] = {{12.5, 12}, {13.5, 14}, {0.5, 0}, {1.5, 2}, {12.49, 12}, {12.51, 13}, {80, 80}};
    for (const auto& c : cases) EXPECT_EQ(RoundFee(c.value), c.rounded) << c.value;
}

TEST_F(FeesEvent, CalcAmount_FollowsEveryKeyboardChangeAndIsWhatUpdateStores) {
    ShowMain();
    // Series 1: race fees 80, 50, 30; extras 20, 15, 10; items 25 and 15.
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* shown;
        const char* stored;  // Amount, RaceFee1..3, MiscFee1..2, MerchQty1
    };
    // Each case goes on from what the one before it saved. The first makes 50 + 20 + 2 x 25 = 120.
    // The second presses the same extra again to untick it and sets the quantity back to 0, so
    // that the third shows race fee 3 alone, 30.
    const Case cases[] = {
        {"fee 2, extra 1, two of item 1",
         [&] {
             Press(fFeesEvent->rbRaceFee[1]);
             Press(fFeesEvent->cbMiscFee[0]);
             Type(fFeesEvent->eMerchQty[0], "2");
         },
         "   120", "120\t0\t50\t0\t20\t0\t2"},
        {"free, no extras, no items",
         [&] {
             Press(fFeesEvent->rbRaceFee[5]);
             Press(fFeesEvent->cbMiscFee[0]);
             Type(fFeesEvent->eMerchQty[0], "0");
         },
         "   0", "0\t0\t0\t0\t0\t0\t0"},
        {"fee 3", [&] { Press(fFeesEvent->rbRaceFee[2]); }, "   30", "30\t0\t0\t30\t0\t0\t0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string shown;
        OpenEntry(2, 10, [&] {
            c.change();
            // Read before Update, so the shown amount comes from the keystrokes and not from the
            // saved record.
            shown = Amount();
            fFeesEvent->bUpdate->Click();
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_FALSE(fFeesEvent->GetVisible());
        EXPECT_EQ(Admin("SELECT Amount, RaceFee1, RaceFee2, RaceFee3, MiscFee1, MiscFee2, "
                        "MerchQty1 FROM fees WHERE FeeID = 10"),
                  std::string(c.stored) + "\n");
    }
}

// A number scanned or typed into a quantity box by mistake: the amount is its whole value, and
// Update refuses it without saving.
TEST_F(FeesEvent, CalcAmount_AQuantityBeyondAWholeAmountShowsItAndUpdateSavesNothing) {
    ShowMain();
    // The whole row is kept as text, so a change to any column would show at the end.
    const std::string before = Admin("SELECT * FROM fees WHERE FeeID = 10");
    std::string shown;
    bool open = false;
    OpenEntry(2, 10, [&] {
        Type(fFeesEvent->eMerchQty[0], "999999999");
        shown = Amount();
        fFeesEvent->bUpdate->Click();
        // Has to be read here, since WhileOpen closes a dialog that is still open as soon as the
        // action returns.
        open = fFeesEvent->GetVisible();
    });
    // Race fee 80 and 999999999 T-shirts at 25.
    EXPECT_EQ(shown, "   25000000055");
    EXPECT_TRUE(open);
    EXPECT_EQ(boxes->Shown().size(), 1u);
    EXPECT_EQ(Admin("SELECT * FROM fees WHERE FeeID = 10"), before);
}

TEST_F(FeesEvent, OpenEntry_NoRaceFeeShowsFreeWhateverTheEntryShownBefore) {
    // Entry 6 is received, entry 5 (now) is not; neither has a race fee set.
    Admin("UPDATE fees SET Recon = NULL, RaceFee2 = 0 WHERE FeeID = 5");
    ShowMain();
    for (int feeId : {6, 5}) {
        SCOPED_TRACE(feeId);
        // Leaves race fee 1 chosen in the dialog. If OpenEntry did not set the buttons anew, that
        // choice would still show on the next entry.
        OpenEntry(1, 1, [] {});  // race fee 1
        dm->tblFeesEvent->Refresh();
        std::vector<bool> buttons;
        OpenEntry(1, feeId, [&] {
            for (auto* button : fFeesEvent->rbRaceFee) buttons.push_back(button->GetChecked());
        });
        // The sixth button is the free one, the same that the amount test presses to bring the
        // race fee to 0.
        EXPECT_EQ(buttons, (std::vector<bool>{false, false, false, false, false, true}));
    }
}

TEST_F(FeesEvent, MethodBox_MatchesTheStoredMethodIgnoringCaseAndKeepsItWhenNoneIsChosen) {
    ShowMain();
    struct Case {
        const char* stored;
        const char* shown;
        const char* storedAfterUpdate;
    };
    // Case and outer spaces do not matter when the stored method is looked up, and an empty method
    // counts as Cash. "Bitcoin" is not offered: the box stays empty, and Update must leave the
    // stored word alone instead of writing an empty one.
    const Case cases[] = {
        {"CASH", "Cash", "Cash"}, {" direct credit ", "Direct Credit", "Direct Credit"},
        {"", "Cash", "Cash"},     {"Bitcoin", "", "Bitcoin"},
        {"----", "----", "----"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Admin(std::string("UPDATE fees SET Method = '") + c.stored + "' WHERE FeeID = 3");
        // The method was changed behind the program's back, so the table has to read it again
        // before the dialog opens.
        dm->tblFeesEvent->Refresh();
        std::string shown;
        OpenEntry(1, 3, [&] {
            shown = Utf16ToUtf8(fFeesEvent->cbPmtMethod->GetText());
            fFeesEvent->bUpdate->Click();
        });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(Admin("SELECT Method FROM fees WHERE FeeID = 3"),
                  std::string(c.storedAfterUpdate) + "\n");
    }
}

TEST_F(FeesEvent, Update_RecordsTheUseOfAHireTransponderOnly) {
    ShowMain();
    // The state that the later cases compare with, taken before anything is saved.
    const std::string untouched = Admin("SELECT * FROM transponders ORDER BY TranID");
    struct Case {
        const char* code;
        const char* row;  // the transponder row afterwards; empty: the list is untouched
    };
    // A02 is a hire transponder and gets the rider's name, number and today's date. The other two
    // codes must leave the hire list exactly as it was.
    const Case cases[] = {
        {"A02", "A02\t1\tZoë Müller\t10"},
        {"X01", ""},
        {"4412876", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Puts A02 back to what the snapshot holds. The first case hands it to rider 2, and
        // without this step the comparisons of the later cases would fail.
        Admin(
            "UPDATE transponders SET LastUsed = '2026-02-14', VZTID = 4, MemID = 4, "
            "MemName = 'Ana Peña', RaceNo = '0' WHERE TranCode = 'A02'");
        OpenEntry(2, 10, [&] {
            Type(fFeesEvent->eTransponderA, c.code);
            fFeesEvent->bUpdate->Click();
        });
        // The typed code goes to both the entry and the rider's register record, whether it is a
        // hire transponder or not.
        EXPECT_EQ(Admin("SELECT f.TransponderA, m.TransponderA FROM fees f JOIN members_vzt m "
                        "ON m.VZTID = f.VZTID WHERE FeeID = 10"),
                  std::string(c.code) + "\t" + c.code + "\n");
        if (*c.row)
            EXPECT_EQ(Admin("SELECT TranCode, LastUsed = CURDATE(), MemName, RaceNo FROM "
                            "transponders WHERE TranCode = '" +
                            std::string(c.code) + "'"),
                      std::string(c.row) + "\n");
        else
            EXPECT_EQ(Admin("SELECT * FROM transponders ORDER BY TranID"), untouched);
    }
}

TEST_F(FeesEvent, Update_SavesTheRaceNumberAndSponsorOfTheClubRecordAtOnce) {
    ShowMain();
    struct Case {
        const char* name;
        bool update;        // "Update", else the dialog is closed
        const char* after;  // rider 2's club record afterwards
    };
    // The closed case comes first because it expects the untouched record, which the second case
    // changes. The apostrophe and comma in the sponsor must be stored as typed.
    const Case cases[] = {
        {"closed", false, "10\tNULL"},
        {"updated", true, "42\tPeña's Spares, Taupo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenEntry(2, 10, [&] {
            Type(fFeesEvent->eRaceNo, "42");
            fFeesEvent->eSponsor->SetText(u"Peña's Spares, Taupo");
            if (c.update) fFeesEvent->bUpdate->Click();
        });
        // Read before any other cursor moves: nothing may wait for one.
        EXPECT_EQ(Admin("SELECT RaceNo, Sponsor FROM members_kowi WHERE VZTID = 2"),
                  std::string(c.after) + "\n");
    }
}

// The entry's number is the one the timing system and the tickets read: it is the number typed,
// as the rider's club and register records now hold it.
TEST_F(FeesEvent, Update_TheTypedRaceNumberIsTheEntrysAndTheRidersRecords) {
    ShowMain();
    OpenEntry(2, 10, [&] {
        Type(fFeesEvent->eRaceNo, "42");
        fFeesEvent->bUpdate->Click();
    });
    // Reads the number from the entry, the club record and the register in one row, so a save that
    // reached only some of them shows.
    EXPECT_EQ(Admin("SELECT f.RaceNo, k.RaceNo, v.RaceNo FROM fees f JOIN members_kowi k ON "
                    "k.VZTID = f.VZTID JOIN members_vzt v ON v.VZTID = f.VZTID WHERE FeeID = 10"),
              "42\t42\t42\n");
    BuildLapTimingList(*dm, *fMemoList);
    // The whole line is looked for, wherever it stands in the list: number, first name, surname,
    // class and transponder.
    const std::vector<String> lines = fMemoList->Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"42,Zoë,Müller,Pre-65 500cc,X01"),
              lines.end());
}

// The rider dialog saves the club record through the rider's own table: the fee dialog shows
// what it saved, and its Update writes that back, not what was read at start-up.
TEST_F(FeesEvent, OpenEntry_ShowsTheSponsorTheRiderDialogSavedAndUpdateKeepsIt) {
    ShowMain();
    SelectRider(2);
    // tblMemMast follows the rider chosen in tblMaster, so SelectRider has to come first. Post
    // saves the sponsor without the fee dialog's own table taking part.
    dm->tblMemMast->Edit();
    dm->tblMemMast->FieldByName(u"Sponsor")->SetAsString(u"Acme Racing");
    dm->tblMemMast->Post();
    std::string shown;
    OpenEntry(2, 10, [&] {
        shown = Utf16ToUtf8(fFeesEvent->eSponsor->GetText());
        fFeesEvent->bUpdate->Click();
    });
    EXPECT_EQ(shown, "Acme Racing");
    EXPECT_EQ(Admin("SELECT Sponsor FROM members_kowi WHERE VZTID = 2"), "Acme Racing\n");
}

TEST_F(FeesEvent, Update_ARaceNumberAnotherRiderHasIsRefusedAndNothingIsSaved) {
    ShowMain();
    struct Case {
        const char* typed;
        bool refused;
        const char* stored;  // the entry's, the club record's and the register's number after
    };
    // " 7 " must be recognised as rider 1's number in spite of its spaces. "10" belongs to the
    // rider being edited and so is no duplicate.
    const Case cases[] = {
        {" 7 ", true, "10\t10\t10"},  // rider 1 races as "7"
        {"100", true, "10\t10\t10"},  // rider 3
        {"10", false, "10\t10\t10"},  // the rider's own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        boxes->Clear();
        bool open = false;
        OpenEntry(2, 10, [&] {
            Type(fFeesEvent->eRaceNo, c.typed);
            // Ticks an extra along with the number, to show whether a refusal holds back the
            // entire entry: MiscFee2 stays 0 when refused and becomes 15 when accepted. As
            // refusals save nothing, the extra is unticked at the start of each case.
            Press(fFeesEvent->cbMiscFee[1]);
            fFeesEvent->bUpdate->Click();
            open = fFeesEvent->GetVisible();
        });
        EXPECT_EQ(open, c.refused);
        EXPECT_EQ(BoxTexts(), c.refused ? std::vector<std::string>{"Number already exists"}
                                        : std::vector<std::string>{});
        EXPECT_EQ(Admin("SELECT f.RaceNo, k.RaceNo, v.RaceNo FROM fees f JOIN members_kowi k ON "
                        "k.VZTID = f.VZTID JOIN members_vzt v ON v.VZTID = f.VZTID WHERE "
                        "FeeID = 10"),
                  std::string(c.stored) + "\n");
        EXPECT_EQ(Admin("SELECT MiscFee2 FROM fees WHERE FeeID = 10"), c.refused ? "0\n" : "15\n");
    }
    // TRIM makes the query find a number stored with spaces too, so a " 7 " saved for rider 2
    // would add a line.
    EXPECT_EQ(Admin("SELECT VZTID FROM members_kowi WHERE TRIM(RaceNo) IN ('7', '100') ORDER BY "
                    "VZTID"),
              "1\n3\n");
}

// The rider's boxes hold what the records keep (race number 9, transponder 20, sponsor 80
// characters): what is typed beyond is not taken, so that the race number checked for
// duplicates is the one stored, and no text is cut short unseen.
TEST_F(FeesEvent, Update_TheRidersBoxesHoldWhatTheRecordsKeep) {
    // Gives rider 1 the nine digits that remain of the ten typed below. The duplicate is found
    // only if the check uses the shortened number.
    Admin("UPDATE members_kowi SET RaceNo = '123456789' WHERE VZTID = 1");
    ShowMain();
    const std::string longSponsor(90, 's');
    std::string raceNo, transponder, sponsor;
    bool open = false;
    OpenEntry(2, 10, [&] {
        Type(fFeesEvent->eRaceNo, "1234567890");
        // 23 characters are typed, of which the box keeps 20: "T-" and 18 digits.
        Type(fFeesEvent->eTransponderA, "T-123456789012345678901");
        Type(fFeesEvent->eSponsor, longSponsor.c_str());
        raceNo = Utf16ToUtf8(fFeesEvent->eRaceNo->GetText());
        transponder = Utf16ToUtf8(fFeesEvent->eTransponderA->GetText());
        sponsor = Utf16ToUtf8(fFeesEvent->eSponsor->GetText());
        fFeesEvent->bUpdate->Click();
        open = fFeesEvent->GetVisible();
    });
    EXPECT_EQ(raceNo, "123456789");
    EXPECT_EQ(transponder, "T-123456789012345678");
    EXPECT_EQ(sponsor, longSponsor.substr(0, 80));
    EXPECT_TRUE(open);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Number already exists"});
    // The pattern also matches a longer or shorter variant of the number, so a second rider
    // holding one would be listed.
    EXPECT_EQ(Admin("SELECT VZTID FROM members_kowi WHERE RaceNo LIKE '12345678%'"), "1\n");
}

// A hire transponder's row names its holder by key as well as by name: typed or picked, it is
// the new holder's whole, never another rider's key beside this one's name.
TEST_F(FeesEvent, HireTransponder_TypedOrPickedRecordsTheNewHoldersKeysWithTheName) {
    ShowMain();
    struct Case {
        const char* code;  // held by rider 1 or 4 before
        bool picked;       // through "Spare", else typed
    };
    // One code for each way in. Both belong to another rider beforehand, so a key that is not
    // rewritten would remain visible beside the new name.
    const Case cases[] = {{"A02", false}, {"A01", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        OpenEntry(2, 10, [&] {
            if (c.picked) {
                // Queued from within the fee dialog and run by the loop of the transponder window
                // that bSpare opens. The double-click picks the row and lets the click on bSpare
                // return.
                QTimer::singleShot(0, [&] {
                    ASSERT_TRUE(fTransponders->IsModal());
                    ASSERT_TRUE(
                        dm->tblTransponders->Locate(u"TranCode", Variant(String(u"A01")), 0));
                    fTransponders->dbgTranspondersDblClick(fTransponders->dbgTransponders);
                });
                fFeesEvent->bSpare->Click();
            } else {
                Type(fFeesEvent->eTransponderA, c.code);
            }
            fFeesEvent->bUpdate->Click();
        });
        // Both keys, the name and the race number must be those of rider 2, who may hold several
        // hire transponders: after the second case both A02 and A01.
        EXPECT_EQ(
            Admin("SELECT VZTID, MemID, MemName, RaceNo FROM transponders WHERE TranCode = '" +
                  std::string(c.code) + "'"),
            "2\t2\tZoë Müller\t10\n");
    }
}

TEST_F(FeesEvent, Spare_PickedTransponderGoesToRiderEntryBoxAndGetsTheEventsDate) {
    ShowMain();
    std::string box;
    OpenEntry(2, 10, [&] {
        QTimer::singleShot(0, [] {
            ASSERT_TRUE(fTransponders->IsModal());
            ASSERT_TRUE(dm->tblTransponders->Locate(u"TranCode", Variant(u"A03"), 0));
            fTransponders->dbgTranspondersDblClick(fTransponders->dbgTransponders);
        });
        // Returns once the queued double-click has picked A03 and the transponder window has
        // closed, so the lines below see the fee dialog after the pick.
        fFeesEvent->bSpare->Click();
        box = Utf16ToUtf8(fFeesEvent->eTransponderA->GetText());
        EXPECT_FALSE(fTransponders->GetVisible());
        // The entry and the transponder are saved at once.
        EXPECT_EQ(Admin("SELECT TransponderA FROM fees WHERE FeeID = 10"), "A03\n");
        // Read before Update, so these values come from the pick itself; the date is the event's
        // and not today's.
        EXPECT_EQ(Admin("SELECT VZTID, MemName, RaceNo, LastUsed FROM transponders WHERE "
                        "TranCode = 'A03'"),
                  "2\tZoë Müller\t10\t2026-03-21\n");
        fFeesEvent->bUpdate->Click();
    });
    EXPECT_EQ(box, "A03");
    // Saving the entry then records the hire as today's.
    EXPECT_EQ(Admin("SELECT LastUsed = CURDATE() FROM transponders WHERE TranCode = 'A03'"), "1\n");
    EXPECT_EQ(Admin("SELECT TransponderA FROM members_vzt WHERE VZTID = 2"), "A03\n");
}

TEST_F(FeesEvent, Spare_PickedTransponderStaysTheRidersWhenTheDialogClosesWithoutUpdate) {
    ShowMain();
    OpenEntry(2, 10, [&] {
        QTimer::singleShot(0, [] {
            ASSERT_TRUE(fTransponders->IsModal());
            ASSERT_TRUE(dm->tblTransponders->Locate(u"TranCode", Variant(u"A03"), 0));
            fTransponders->dbgTranspondersDblClick(fTransponders->dbgTransponders);
        });
        fFeesEvent->bSpare->Click();
    });
    // The dialog was closed without Update, yet the entry and the register both hold the picked
    // code, in agreement with the transponder's row.
    EXPECT_EQ(Admin("SELECT f.TransponderA, m.TransponderA FROM fees f JOIN members_vzt m "
                    "ON m.VZTID = f.VZTID WHERE FeeID = 10"),
              "A03\tA03\n");
    // Opened again, the entry shows the hire and "Update" keeps it.
    String shown;
    // Opening the entry again fills the box from the stored record. If it still showed the earlier
    // code, this Update would write that over the hire.
    OpenEntry(2, 10, [&] {
        shown = fFeesEvent->eTransponderA->GetText();
        fFeesEvent->bUpdate->Click();
    });
    EXPECT_EQ(Utf16ToUtf8(shown), "A03");
    EXPECT_EQ(Admin("SELECT TransponderA FROM fees WHERE FeeID = 10"), "A03\n");
}

TEST_F(FeesEvent, PaySubs_AddsTheRidersSubscriptionAsAddSubsDoes) {
    ShowMain();
    const std::string before = Admin("SELECT COUNT(*) FROM subs WHERE VZTID = 2");
    bool subsShown = false;
    OpenEntry(2, 10, [&] {
        // The answer is set before the click, because the question is asked and answered inside
        // it.
        boxes->Answer(gui::mrYes);
        // Runs in the loop of the subscription window and closes it; the new subscription must
        // remain even though nothing was pressed there.
        QTimer::singleShot(0, [&] {
            subsShown = fSubs->IsModal();
            if (subsShown) fSubs->Close();
        });
        fFeesEvent->bPaySubs->Click();
    });
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Add Subs ?"});
    EXPECT_TRUE(subsShown);
    EXPECT_EQ(before, "2\n");
    // The highest SubsID is the subscription just added. The counts before and after, 2 and 3,
    // show that it is exactly one.
    EXPECT_EQ(Admin("SELECT Year, Amount, MemID, Dat = CURDATE() FROM subs WHERE VZTID = 2 "
                    "ORDER BY SubsID DESC LIMIT 1"),
              "2025-26\t60\t2\t1\n");
    EXPECT_EQ(Admin("SELECT COUNT(*) FROM subs WHERE VZTID = 2"), "3\n");
}

TEST_F(FeesEvent, Delete_OnYesMarksTheEntryDeletedAndEitherAnswerCloses) {
    ShowMain();
    const struct {
        gui::TModalResult answer;
        // "No" is tried first, as the entry must still be there for "Yes".
        const char* status;
    } cases[] = {{gui::mrNo, "0"}, {gui::mrYes, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        boxes->Clear();
        bool closed = false;
        OpenEntry(2, 9, [&] {
            boxes->Answer(c.answer);
            fFeesEvent->bDelete->Click();
            closed = !fFeesEvent->GetVisible();
        });
        EXPECT_TRUE(closed);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Delete record ?"});
        // Deleting only sets Status to 1; the row itself stays in the table.
        EXPECT_EQ(Admin("SELECT Status FROM fees WHERE FeeID = 9"), std::string(c.status) + "\n");
    }
    // The program's own table filters out deleted entries, so it must no longer find this one.
    EXPECT_FALSE(dm->tblFeesEvent->Locate(u"FeeID", Variant(9), 0));
}

TEST_F(FeesEvent, Update_RefusedByTheServerKeepsTheDialogAndItsValuesAndSavesOnTheNextUpdate) {
    RefuseMoreThanNineItems();
    ShowMain();
    bool openAfterRefusal = false;
    std::string qtyAfterRefusal;
    // Starts with a state the check does not accept, so the check cannot pass unless the action
    // has run.
    platform::TDataSetState stateAfterRefusal = platform::dsInactive;
    OpenEntry(2, 10, [&] {
        // 12 is over the trigger's limit of nine, so the server turns down the first Update and
        // the program has to cope with the error.
        Type(fFeesEvent->eMerchQty[0], "12");
        Press(fFeesEvent->cbMiscFee[1]);
        fFeesEvent->bUpdate->Click();
        openAfterRefusal = fFeesEvent->GetVisible();
        qtyAfterRefusal = Utf16ToUtf8(fFeesEvent->eMerchQty[0]->GetText());
        // Still in edit state: the refused changes are held in the record, and the second Update
        // posts them together with the corrected quantity.
        stateAfterRefusal = dm->tblFeesEvent->GetState();
        Type(fFeesEvent->eMerchQty[0], "2");
        fFeesEvent->bUpdate->Click();
    });
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_EQ(qtyAfterRefusal, "12");
    EXPECT_EQ(stateAfterRefusal, platform::dsEdit);
    ASSERT_FALSE(boxes->Shown().empty());
    EXPECT_NE(Utf16ToUtf8(boxes->Shown()[0].text).find("No more than nine items"),
              std::string::npos);
    EXPECT_FALSE(fFeesEvent->GetVisible());
    // Race fee 80, camping 15, two T-shirts at 25.
    EXPECT_EQ(Admin("SELECT MerchQty1, MiscFee2, Amount FROM fees WHERE FeeID = 10"),
              "2\t15\t145\n");
}

TEST_F(FeesEvent, Update_RefusedThenClosedSavesNothingOfTheRiderLater) {
    RefuseMoreThanNineItems();
    ShowMain();
    OpenEntry(2, 10, [&] {
        Type(fFeesEvent->eMerchQty[0], "12");
        Type(fFeesEvent->eRaceNo, "42");
        fFeesEvent->eSponsor->SetText(u"Nobody");
        // The server refuses the entry because of its quantity. WhileOpen then closes the dialog,
        // which stands for a user giving up.
        fFeesEvent->bUpdate->Click();
    });
    EXPECT_FALSE(fFeesEvent->GetVisible());
    // The club table's next cursor move would post what it still held.
    ASSERT_TRUE(dm->tblMembers->Locate(u"VZTID", Variant(1), 0));
    EXPECT_EQ(Admin("SELECT RaceNo, Sponsor FROM members_kowi WHERE VZTID = 2"), "10\tNULL\n");
    EXPECT_EQ(Admin("SELECT MerchQty1 FROM fees WHERE FeeID = 10"), "0\n");
}

TEST_F(FeesEvent, Update_AfterTheConnectionWasKilledReportsAndTheNextUpdateSaves) {
    ShowMain();
    bool openAfterLoss = false;
    OpenEntry(2, 10, [&] {
        Press(fFeesEvent->cbMiscFee[2]);
        // Ends the program's session on the server while the dialog has unsaved changes. The ID is
        // fetched over that same connection just before, so the loss is first noticed by Update.
        Admin("KILL " + std::to_string(ConnectionId()));
        fFeesEvent->bUpdate->Click();
        openAfterLoss = fFeesEvent->GetVisible();
        // The second click must work over a new connection and still have the ticked extra: 80 +
        // 10 = 90.
        fFeesEvent->bUpdate->Click();
    });
    EXPECT_TRUE(openAfterLoss);
    EXPECT_FALSE(boxes->Shown().empty());
    EXPECT_FALSE(fFeesEvent->GetVisible());
    EXPECT_EQ(Admin("SELECT MiscFee3, Amount FROM fees WHERE FeeID = 10"), "10\t90\n");
}

TEST_F(FeesEvent, Update_QuantityThatIsNoNumberKeepsTheDialogOpenAndSavesNothing) {
    ShowMain();
    const std::string before = Admin("SELECT * FROM fees WHERE FeeID = 10");
    bool open = false;
    OpenEntry(2, 10, [&] {
        Type(fFeesEvent->eMerchQty[1], "two");
        fFeesEvent->bUpdate->Click();
        open = fFeesEvent->GetVisible();
    });
    EXPECT_TRUE(open);
    // One box in total, so the recalculation while "two" was typed has to stay silent; only Update
    // complains.
    ASSERT_EQ(boxes->Shown().size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(boxes->Shown()[0].text), "'two' is not a valid integer value");
    EXPECT_EQ(Admin("SELECT * FROM fees WHERE FeeID = 10"), before);
}

TEST_F(FeesEvent, Receipt_ListsTheEventThePaidItemsTheAmountAndTheClasses) {
    ShowMain();
    std::vector<String> lines;
    std::string eventDate;
    // The first opening saves two caps. The receipt is taken from a second opening, so its lines
    // come from the stored entry.
    OpenEntry(1, 1, [&] {
        // Formatted by the program's own date function, because the receipt's heading uses the
        // same format; the day itself is checked against 14 February 2026 below.
        eventDate = Utf16ToUtf8(
            platform::DateToStr(dm->tblEventsYearClub->FieldByName(u"Dat")->GetAsDateTime()));
        Type(fFeesEvent->eMerchQty[1], "2");
        fFeesEvent->bUpdate->Click();
    });
    OpenEntry(1, 1, [&] { lines = fFeesEvent->ReceiptLines(); });
    std::vector<std::string> text;
    text.reserve(lines.size());
    for (const String& line : lines) text.push_back(Utf16ToUtf8(line));
    EXPECT_EQ(eventDate, Utf16ToUtf8(platform::DateToStr(platform::EncodeDate(2026, 2, 14))));
    // Paid is 80 for the race, 20 for the transponder hire, one T-shirt at 25 and two caps at 15:
    // 155. Items not bought have no line, while the class list has five lines, with a dot for each
    // unused one.
    EXPECT_EQ(text, (std::vector<std::string>{
                        " KOWI INVOICE " + eventDate, " Round 1 Hampton Downs", " GST 987-654-321",
                        " #7  Seán O'Brien", " Transponder A01", " ------------ Paid for",
                        " Transponder hire", " T-shirt 1", " Cap 2", " Paid $   155",
                        " ------------ Race Classes", " Pre-65 500cc", " F750", " .", " .", " ."}));
}

TEST_F(FeesEvent, Print_SavesThenPrintsTheReceiptAndARefusedSavePrintsNothing) {
    RefuseMoreThanNineItems();
    ShowMain();
    const std::string path = PrintedFilePath("receipt");
    // A file left from an earlier run would look like a receipt printed after the refusal.
    std::filesystem::remove(path);
    // Chooses the output file in advance, so that the test knows where to find the receipt.
    gui::ScopedPrinterSelection selected({String(), platform::Utf8ToUtf16(path)});
    // Starts as true, so the check below passes only if the action ran and found no file.
    bool printedAfterRefusal = true;
    std::vector<std::string> expected;
    OpenEntry(1, 1, [&] {
        Type(fFeesEvent->eMerchQty[0], "12");
        fFeesEvent->bPrint->Click();
        printedAfterRefusal = std::filesystem::exists(path);
        Type(fFeesEvent->eMerchQty[0], "2");
        boxes->Answer(gui::mrCancel);
        // Despite the Cancel answer, the receipt is expected in the file selected above and the
        // dialog is expected to close.
        fFeesEvent->bPrint->Click();
    });
    // The dialog's lines as they were printed.
    for (const String& line : fFeesEvent->ReceiptLines()) expected.push_back(Utf16ToUtf8(line));
    EXPECT_FALSE(printedAfterRefusal);
    EXPECT_FALSE(fFeesEvent->GetVisible());
    EXPECT_EQ(Admin("SELECT MerchQty1, Amount FROM fees WHERE FeeID = 1"), "2\t150\n");
    ASSERT_GE(expected.size(), 9u);
    EXPECT_EQ(expected[7], " T-shirt 2");
    EXPECT_EQ(expected[8], " Paid $   150");
    EXPECT_EQ(PrintedLines(path), expected);
    std::filesystem::remove(path);
}

TEST_F(FeesEvent, PrintToAFile_TheReceiptDoesNotReplaceTheListPrintedBefore) {
    ShowMain();
    const std::string list = PrintedFilePath("subs-list");
    std::filesystem::remove(list);
    gui::ScopedPrinterSelection selected({String(), platform::Utf8ToUtf16(list)});
    // The office takes the file the printer dialog proposes, each time.
    boxes->OnShow = [&](const gui::TBoxRequest& request) {
        if (request.kind == gui::TBoxKind::PrinterSetup)
            boxes->AnswerPrinter(String(), request.fileName);
    };
    fMain->dbgSubs->GetPopupMenu()->Items()->Find(u"List to Printer")->Click();
    // Read before the receipt is printed, to be compared with the same file afterwards.
    const std::vector<std::string> listed = PrintedLines(list);
    // Without this, two empty lists would count as equal.
    ASSERT_FALSE(listed.empty());
    OpenEntry(1, 1, [&] { fFeesEvent->bPrint->Click(); });
    boxes->OnShow = nullptr;
    // The receipt's file is the program's choice, so its name is taken from the printer's current
    // selection.
    const std::string receipt = Utf16ToUtf8(gui::Printer().GetSelection().outputFileName);
    EXPECT_NE(receipt, list);
    EXPECT_EQ(PrintedLines(list), listed) << "the receipt replaced the subscription list";
    const std::vector<std::string> printed = PrintedLines(receipt);
    ASSERT_FALSE(printed.empty());
    EXPECT_NE(printed.front().find("KOWI INVOICE"), std::string::npos) << printed.front();
    std::filesystem::remove(list);
    std::filesystem::remove(receipt);
}

TEST_F(FeesEvent, AmountBox_StaysDisabledAndReadsDarkOnLight) {
    ShowMain();
    // This value and the one below would fail the checks, so both must be set by the open dialog.
    double contrast = 0;
    bool enabled = true;
    OpenEntry(1, 1, [&] {
        enabled = fFeesEvent->eAmount->GetEnabled();
        const QPalette palette = fFeesEvent->eAmount->LineEdit()->palette();
        // The contrast ratio of the disabled text on its background, as readability is measured.
        auto luminance = [](const QColor& colour) {
            auto channel = [](double c) {
                return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
                   0.0722 * channel(colour.blueF());
        };
        const double text = luminance(palette.color(QPalette::Disabled, QPalette::Text));
        const double base = luminance(palette.color(QPalette::Disabled, QPalette::Base));
        // The lighter value goes on top, so the ratio is at least 1. Black on white gives 1.05 /
        // 0.05 = 21, and equal colours give 1; the check asks for 7.
        contrast = (std::max(text, base) + 0.05) / (std::min(text, base) + 0.05);
    });
    EXPECT_FALSE(enabled);
    EXPECT_GE(contrast, 7.0);
}

}  // namespace
}  // namespace club::test
