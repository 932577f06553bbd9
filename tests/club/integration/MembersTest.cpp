// Riders and club members from the main window: adding and deleting riders, the rider dialog
// with its race-number guard, riders without a club record, incidents, the member search and
// "Last Raced". What the program wrote is read back on the admin connection.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <functional>

#include "ClubWindows.h"
#include "club/uIncident.h"
#include "club/uMembers.h"
#include "club/uMemoList.h"
#include "club/uProfile.h"
#include "platform/DateUtils.h"

namespace club::test {
namespace {

using platform::Utf16ToUtf8;

// Changes riders and club members through the main window's menu, grids and dialogs and compares
// the rows on the server. A rider has a row in the national register, members_vzt, and usually one
// in the club file, members_kowi, joined by VZTID; many tests watch that both change together or
// not at all. ShowMain comes first, then OnRider chooses the row a dialog works on. Dialogs are
// handled in two ways: WhileModal runs test code inside a modal dialog, while RiderDialog shows
// the rider dialog without a loop and presses its button directly. Rows changed through Admin must
// be refreshed before the program's open tables show them.
class Members : public ClubWindowsTest {
protected:
    void ShowMain() {
        Start();
        dm->tblUsers->Open();
        // The tests count on this user, since the rows the program adds are stamped with the name
        // "admin". The club is set to number 1 directly.
        ASSERT_TRUE(dm->tblUsers->Locate(u"LoginName", platform::Variant(u"admin"), 0));
        ASSERT_TRUE(dm->tblClubs->Locate(u"ClubID", platform::Variant(1), 0));
        fMain->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fMain->Widget()));
        gui::Application().ProcessMessages();
    }

    // Moves the main rider table, and with it the row the dialogs open on. Like any cursor move it
    // also posts an edit that is still pending, which some tests use on purpose.
    void OnRider(int vztId) {
        ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", platform::Variant(vztId), 0));
    }

    // Runs `action`, which opens `form` modally; `whileOpen` runs inside the dialog and must
    // close it. Answers whether the dialog showed.
    bool WhileModal(gui::TForm* form, const std::function<void()>& action,
                    const std::function<void()>& whileOpen) {
        bool shown = false;
        // The call is queued before the action, because a modal dialog does not return until it is
        // closed. The dialog's own loop then runs the queued call, with the dialog already open.
        QTimer::singleShot(0, [&] {
            if (!form->IsModal()) return;
            shown = true;
            whileOpen();
        });
        action();
        // If no dialog opened, the queued call is still waiting. It has to run here, where it
        // finds the form not modal and does nothing, since it refers to variables that end with
        // this function.
        gui::Application().ProcessMessages();
        return shown;
    }

    // Sets off the entry of the rider grid's popup menu by its caption, without opening the menu.
    // The action works on the current rider, as it would for a user.
    void Click(const char16_t* caption) {
        fMain->dbgMaster->GetPopupMenu()->Items()->Find(caption)->Click();
    }

    std::string Sql(const std::string& sql) { return Admin(sql); }
};

TEST_F(Members, AddRider_YesMakesBothRecordsWithOneKeyAndOpensTheDialogOnThem) {
    ShowMain();
    const std::string before = Sql("SELECT COUNT(*) FROM members_vzt");
    // "No" is tried first and must leave the count unchanged. The boxes are not cleared in
    // between, which is why the question is expected twice further down.
    boxes->Answer(gui::mrNo);
    Click(u"Add Rider");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM members_vzt"), before);

    boxes->Answer(gui::mrYes);
    // Both keys are read while the dialog is open, so they tell which records it stands on. Zero
    // means that the dialog did not show.
    int shownOn = 0;
    int clubShownOn = 0;
    EXPECT_TRUE(WhileModal(
        fMembers, [&] { Click(u"Add Rider"); },
        [&] {
            shownOn = dm->tblMaster->FieldByName(u"VZTID")->GetAsInteger();
            clubShownOn = dm->tblMemMast->FieldByName(u"VZTID")->GetAsInteger();
            fMembers->bUpdate->Click();
        }));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Add member ?", "Add member ?"}));
    // The new rider has the highest key. The answer ends in a line break, so the number from the
    // dialog gets one added for the comparison.
    const std::string newest = Sql("SELECT MAX(VZTID) FROM members_vzt");
    EXPECT_EQ(std::to_string(shownOn) + "\n", newest);
    EXPECT_EQ(clubShownOn, shownOn);
    // The comparisons with CURDATE() answer 1 when the date is today, so no date has to be written
    // into the test. The final 1 is the number of joined rows: one club row for the new key and no
    // duplicate.
    EXPECT_EQ(Sql("SELECT v.Status, v.User, v.UserDat = CURDATE(), k.Status, k.User, "
                  "k.UserDat = CURDATE(), k.DatMod = CURDATE(), COUNT(*) "
                  "FROM members_vzt v JOIN members_kowi k ON k.VZTID = v.VZTID "
                  "WHERE v.VZTID = " +
                  newest),
              "0\tadmin\t1\t0\tadmin\t1\t1\t1\n");
}

// Types into a note box as a person does: key by key, and a character beyond the Basic
// Multilingual Plane as one event, as the input method delivers it.
void TypeInto(gui::TMemo* memo, const QString& text) {
    QPlainTextEdit* edit = memo->TextEdit();
    edit->setFocus();
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A character beyond the Basic Multilingual Plane takes up two units of the text, and
        // sending them singly would deliver two halves. The loop then skips the second one: in
        // "Taupō é" followed by a blank and an emoji, the emoji starts at 8, i becomes 9, and the
        // loop ends at 10.
        const qsizetype units = text.at(i).isHighSurrogate() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, text.mid(i, units), {});
        i += units - 1;
    }
}

// Looks the box up by its component name and gives null when the form has no memo of that name.
gui::TMemo* NotesOf(gui::TForm* form) {
    return dynamic_cast<gui::TMemo*>(form->FindComponent(u"dbmNotes"));
}

TEST_F(Members, AddRider_NotesTypedInTheNewRiderShowWhenTheRiderIsOpenedAgain) {
    ShowMain();
    boxes->Answer(gui::mrYes);
    ASSERT_TRUE(WhileModal(
        fMembers, [&] { Click(u"Add Rider"); },
        [&] {
            TypeInto(NotesOf(fMembers), QStringLiteral("Needs a transponder"));
            fMembers->bUpdate->Click();
        }));
    const std::string newest = Sql("SELECT MAX(VZTID) FROM members_vzt");
    ASSERT_EQ(Sql("SELECT Notes FROM members_kowi WHERE VZTID = " + newest),
              "Needs a transponder\n");
    // The double click below opens the dialog on the current rider, so the cursor must still be on
    // the new one.
    ASSERT_EQ(std::to_string(dm->tblMaster->FieldByName(u"VZTID")->GetAsInteger()) + "\n", newest);
    // This start value tells a dialog that never opened from one that opened with an empty note.
    std::string shown = "(not shown)";
    EXPECT_TRUE(WhileModal(
        fMembers, [&] { fMain->dbgMasterDblClick(nullptr); },
        [&] {
            shown = Utf16ToUtf8(NotesOf(fMembers)->GetText());
            fMembers->bUpdate->Click();
        }));
    EXPECT_EQ(shown, "Needs a transponder");
    // The dialog was closed with "Update" a second time without typing. The note must come through
    // that save unchanged as well.
    EXPECT_EQ(Sql("SELECT Notes FROM members_kowi WHERE VZTID = " + newest),
              "Needs a transponder\n");
}

// Every note box keeps the letters typed into it, beyond the code page and beyond the Basic
// Multilingual Plane, on the server.
TEST_F(Members, NoteBoxes_StoreEveryLetterTyped) {
    // The text holds a letter missing from code page 1252, one that the page has, and an emoji
    // that needs four bytes. A step on the way to the server that narrows the text would spoil at
    // least one of them.
    const QString typed = QString::fromUtf8("Taup\xC5\x8D \xC3\xA9 \xF0\x9F\x98\x80");
    ShowMain();
    // In the rider dialog: `whileOpen` runs there, then "Update" closes it.
    auto inRiderDialog = [&](const std::function<void()>& whileOpen) {
        return WhileModal(
            fMembers, [&] { fMain->dbgMasterDblClick(nullptr); },
            [&] {
                whileOpen();
                fMembers->bUpdate->Click();
            });
    };
    struct Case {
        const char* box;
        std::function<bool()> type;  // opens the box's dialog, types and closes it
        const char* query;
    };
    // Makes the typing function for one box of the profile dialog, named by a pointer to its
    // member. The pointer is captured by value because the parameter is gone when the function is
    // called later; the rest lives until the end of the test.
    auto profile = [&](gui::TDBMemo* TfProfile::*memo) {
        return [&, memo] {
            return inRiderDialog([&] {
                // The profile opens on top of the rider dialog, so two modal loops are nested. The
                // inner "Update" closes the profile first, and the rider dialog's own "Update"
                // follows.
                WhileModal(
                    fProfile, [&] { fMembers->bProfile->Click(); },
                    [&] {
                        TypeInto(fProfile->*memo, typed);
                        fProfile->bUpdate->Click();
                    });
            });
        };
    };
    const Case cases[] = {
        {"rider Notes", [&] { return inRiderDialog([&] { TypeInto(NotesOf(fMembers), typed); }); },
         "SELECT Notes FROM members_kowi WHERE VZTID = 1"},
        {"Started", profile(&TfProfile::dbmStarted),
         "SELECT Hist_Start FROM members_kowi WHERE VZTID = 1"},
        {"Circuits", profile(&TfProfile::dbmCircuits),
         "SELECT Hist_Circuits FROM members_kowi WHERE VZTID = 1"},
        {"Wins", profile(&TfProfile::dbmWins),
         "SELECT Hist_Wins FROM members_kowi WHERE VZTID = 1"},
        {"Bikes", profile(&TfProfile::dbmBikes),
         "SELECT Hist_Bikes FROM members_kowi WHERE VZTID = 1"},
        {"Other", profile(&TfProfile::dbmOther),
         "SELECT Hist_Other FROM members_kowi WHERE VZTID = 1"},
        {"incident Notes",
         [&] {
             return WhileModal(
                 fIncident, [&] { fMain->dbgIncidentDblClick(nullptr); },
                 [&] {
                     TypeInto(fIncident->dbmNotes, typed);
                     fIncident->bUpdate->Click();
                 });
         },
         "SELECT Notes FROM incident WHERE IncidentID = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        // Empties all the boxes on the server first. The text found afterwards can then only come
        // from the box of this round.
        Admin(
            "UPDATE members_kowi SET Notes = NULL, Hist_Start = NULL, Hist_Circuits = NULL, "
            "Hist_Wins = NULL, Hist_Bikes = NULL, Hist_Other = NULL WHERE VZTID = 1");
        Admin("UPDATE incident SET Notes = NULL WHERE IncidentID = 1");
        // The program still holds the old rows. The rider table is read again and set on rider 1
        // before the club record and the incidents are refreshed, since those are the tables that
        // go with the current rider.
        dm->tblMaster->Refresh();
        OnRider(1);
        dm->tblMemMast->Refresh();
        dm->tblIncidentMem->Refresh();
        EXPECT_TRUE(c.type());
        // Read as utf8mb4: the client's own default, utf8mb3, shows a letter beyond the Basic
        // Multilingual Plane as "?" whatever the table holds.
        EXPECT_EQ(Sql(std::string("SET NAMES utf8mb4; ") + c.query), typed.toStdString() + "\n");
    }
    EXPECT_TRUE(BoxTexts().empty());
}

// The dialog shown without a modal loop: the test types and presses "Update".
class RiderDialog : public Members {
protected:
    // The cursor has to be on the rider before the dialog shows, because the dialog presents the
    // current records and puts them into edit state.
    void Open(int vztId) {
        OnRider(vztId);
        fMembers->Show();
        gui::Application().ProcessMessages();
    }
    // A successful save hides the dialog, a refused one leaves it open. The tests therefore read
    // the outcome from GetVisible.
    void Update() {
        fMembers->bUpdate->Click();
        gui::Application().ProcessMessages();
    }
};

TEST_F(RiderDialog, RaceNumber_TakenIsRefusedOwnKeepsItEmptyClearsIt) {
    ShowMain();
    struct Case {
        const char* typed;
        bool closes;
        const char* stored;  // rider 1's club and national race number afterwards
    };
    // Blanks around a number do not count when it is compared, so " 10 " clashes with rider 2, and
    // " 7 " is the rider's own number and stays "7". A free number keeps its blanks when stored,
    // and an empty box leaves both records without one.
    const Case cases[] = {
        {" 10 ", false, "7\t7"},  // rider 2 races as "10"
        {"7", true, "7\t7"},          {" 7 ", true, "7\t7"},
        {" 21 ", true, " 21 \t 21 "},  // free: stored as typed, on both records
        {"", true, "NULL\tNULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed '") + c.typed + "'");
        // A case before may have stored another number or none. Both records are set back to "7"
        // and both tables are read again, so each case starts from the same rider.
        Admin("UPDATE members_kowi SET RaceNo = '7' WHERE VZTID = 1");
        Admin("UPDATE members_vzt SET RaceNo = '7' WHERE VZTID = 1");
        dm->tblMemMast->Refresh();
        dm->tblMaster->Refresh();
        boxes->Clear();
        Open(1);
        EXPECT_EQ(Utf16ToUtf8(fMembers->eRaceNo->GetText()), "7");
        // The box opens in this colour. After a refused number it is emptied and turns to the
        // other colour checked below.
        EXPECT_EQ(fMembers->eRaceNo->GetColor(), gui::RGB(220, 220, 0));
        fMembers->eRaceNo->SetText(platform::Utf8ToUtf16(c.typed));
        Update();
        EXPECT_EQ(!fMembers->GetVisible(), c.closes);
        if (!c.closes) {
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Number already exists"});
            EXPECT_EQ(Utf16ToUtf8(fMembers->eRaceNo->GetText()), "");
            EXPECT_EQ(fMembers->eRaceNo->GetColor(), gui::RGB(255, 128, 0));
            // Emptied, the box now clears nothing it should not: close with the old number.
            fMembers->eRaceNo->SetText(u"7");
            Update();
            EXPECT_FALSE(fMembers->GetVisible());
        } else {
            EXPECT_TRUE(BoxTexts().empty());
        }
        EXPECT_EQ(Sql("SELECT k.RaceNo, v.RaceNo FROM members_kowi k JOIN members_vzt v "
                      "ON v.VZTID = k.VZTID WHERE k.VZTID = 1"),
                  std::string(c.stored) + "\n");
        // Neither record may be left in edit state, or the next cursor move would post it.
        EXPECT_EQ(dm->tblMemMast->GetState(), platform::dsBrowse);
        EXPECT_EQ(dm->tblMaster->GetState(), platform::dsBrowse);
    }
}

TEST_F(RiderDialog, RaceNumber_TakenSinceTheListWasReadIsRefused) {
    ShowMain();
    // Another office gives rider 2 the number 42 while this one runs.
    Admin("UPDATE members_kowi SET RaceNo = '42' WHERE VZTID = 2");
    // The tables are deliberately not refreshed after the change on the server. The program's copy
    // still shows the former number of rider 2, so the refusal has to come from asking the server.
    Open(1);
    fMembers->eRaceNo->SetText(u"42");
    Update();
    EXPECT_TRUE(fMembers->GetVisible());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Number already exists"});
    fMembers->eRaceNo->SetText(u"7");
    Update();
    EXPECT_FALSE(fMembers->GetVisible());
    // Rider 2 alone has the number: the refused attempt wrote nothing to rider 1.
    EXPECT_EQ(Sql("SELECT VZTID, RaceNo FROM members_kowi WHERE RaceNo = '42'"), "2\t42\n");
}

// The race number keeps nine characters: a longer one typed is held to them in the box, so
// that the number checked for duplicates is the number stored.
TEST_F(RiderDialog, RaceNumber_TypedBeyondWhatTheRecordKeepsIsCheckedAsItIsStored) {
    Admin("UPDATE members_kowi SET RaceNo = '123456789' WHERE VZTID = 2");
    ShowMain();
    Open(1);
    fMembers->eRaceNo->SetFocus();
    QTest::keyClick(fMembers->eRaceNo->LineEdit(), Qt::Key_A, Qt::ControlModifier);
    // The number is typed key by key, because the limit has to hold for what a user types. Of the
    // ten digits nine remain, "123456789", and that is the number rider 2 already has.
    QTest::keyClicks(fMembers->eRaceNo->LineEdit(), "1234567890");
    EXPECT_EQ(Utf16ToUtf8(fMembers->eRaceNo->GetText()), "123456789");
    Update();
    EXPECT_TRUE(fMembers->GetVisible());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Number already exists"});
    fMembers->eRaceNo->SetText(u"7");
    Update();
    EXPECT_FALSE(fMembers->GetVisible());
    // The search by the first eight digits would also find a shortened or a longer form of the
    // number on rider 1.
    EXPECT_EQ(Sql("SELECT VZTID FROM members_kowi WHERE RaceNo LIKE '12345678%'"), "2\n");
}

TEST_F(RiderDialog, RiderWithoutClubRecord_LeavesTheClubFileAlone) {
    ShowMain();
    const std::string clubRows = Sql("SELECT COUNT(*) FROM members_kowi");
    // These riders are in the national register but have no row in the club file. Typing into a
    // club field could start a new club row, which is what must not happen.
    for (int rider : {7, 8}) {
        SCOPED_TRACE(rider);
        Open(rider);
        EXPECT_TRUE(fMembers->eRaceNo->GetReadOnly());
        // Typed as a user would, and set as a program would.
        QTest::keyClicks(fMembers->eRaceNo->LineEdit(), " 21 ");
        fMembers->eRaceNo->SetText(u" 21 ");
        // The street belongs to the club record and the licence number to the register. The first
        // must go nowhere, while the second must be saved by the same "Update".
        auto* street = dynamic_cast<gui::TDBEdit*>(fMembers->FindComponent(u"dbeAddress1"));
        ASSERT_NE(street, nullptr);
        QTest::keyClicks(street->LineEdit(), "1 Nowhere St");
        auto* licence = dynamic_cast<gui::TDBEdit*>(fMembers->FindComponent(u"dbeLicenceNo"));
        ASSERT_NE(licence, nullptr);
        const std::string newLicence = "L-" + std::to_string(rider) + "-new";
        licence->SetText(platform::Utf8ToUtf16(newLicence));
        // Starts as false, so the check after the dialog fails as well if the profile did not
        // open.
        bool profileReadOnly = false;
        EXPECT_TRUE(WhileModal(
            fProfile, [&] { fMembers->bProfile->Click(); },
            [&] {
                profileReadOnly = fProfile->dbmStarted->GetReadOnly();
                QTest::keyClicks(fProfile->dbmStarted->TextEdit(), "Started young");
                fProfile->bUpdate->Click();
            }));
        EXPECT_TRUE(profileReadOnly);
        Update();
        EXPECT_FALSE(fMembers->GetVisible());
        EXPECT_NE(dm->tblMemMast->GetState(), platform::dsInsert);
        // "Update" saves the register's own fields at once: nothing waits for a cursor move.
        EXPECT_EQ(Sql("SELECT LicenceNo FROM members_vzt WHERE VZTID = " + std::to_string(rider)),
                  newLicence + "\n");
        // A pending edit would be posted by the next cursor move.
        OnRider(1);
        // Moving to two other riders gives a pending insert or edit the chance to be posted. The
        // number of club rows is compared after that.
        OnRider(2);
        EXPECT_EQ(Sql("SELECT COUNT(*) FROM members_kowi"), clubRows);
        // The race number was put into the box twice, as keys and from the program, and neither
        // may have reached a club row.
        EXPECT_EQ(Sql("SELECT COUNT(*) FROM members_kowi WHERE RaceNo LIKE '%21%'"), "0\n");
    }
}

TEST_F(RiderDialog, RefusedPost_KeepsTheDialogAndItsValuesAndUpdateAgainSaves) {
    // The rule on the server makes one particular name fail, so the test can cause a refused save
    // at will and end it by typing another name.
    Admin("ALTER TABLE members_kowi ADD CONSTRAINT name_refused CHECK (MemName <> 'REFUSED')");
    ShowMain();
    RecordedErrors errors;
    Open(2);
    auto* name = dynamic_cast<gui::TDBEdit*>(fMembers->FindComponent(u"dbeMemName"));
    auto* street = dynamic_cast<gui::TDBEdit*>(fMembers->FindComponent(u"dbeAddress1"));
    ASSERT_TRUE(name && street);
    // Both records are editable while the dialog is open.
    EXPECT_EQ(dm->tblMaster->GetState(), platform::dsEdit);
    EXPECT_EQ(dm->tblMemMast->GetState(), platform::dsEdit);
    name->SetText(u"REFUSED");
    street->SetText(u"9 New Road");
    fMembers->eRaceNo->SetText(u"44");
    Update();
    ASSERT_EQ(errors.messages.size(), 1u);
    // The server names the broken rule in its message, which proves that the save failed for this
    // reason and not for another.
    EXPECT_NE(errors.messages[0].find("name_refused"), std::string::npos);
    EXPECT_TRUE(fMembers->GetVisible());
    EXPECT_EQ(dm->tblMemMast->GetState(), platform::dsEdit);
    EXPECT_EQ(Utf16ToUtf8(street->GetText()), "9 New Road");
    EXPECT_EQ(Utf16ToUtf8(fMembers->eRaceNo->GetText()), "44");
    // The row on the server is complete in its old form. The street and the race number were
    // acceptable, but they belong to the same save and must not arrive without the name.
    EXPECT_EQ(Sql("SELECT MemName, Address1, RaceNo FROM members_kowi WHERE VZTID = 2"),
              "Zoë Müller\t3 Fern Lane\t10\n");

    name->SetText(u"Zoe Mueller");
    Update();
    // The number of errors is still one, so the second attempt added none. Everything typed before
    // the refusal is stored now, without having been entered again.
    EXPECT_EQ(errors.messages.size(), 1u);
    EXPECT_FALSE(fMembers->GetVisible());
    // The name and the race number are held in both records and must agree afterwards. The street
    // is read from the club record alone.
    EXPECT_EQ(Sql("SELECT k.MemName, k.Address1, k.RaceNo, v.MemName, v.RaceNo "
                  "FROM members_kowi k JOIN members_vzt v ON v.VZTID = k.VZTID "
                  "WHERE k.VZTID = 2"),
              "Zoe Mueller\t9 New Road\t44\tZoe Mueller\t44\n");
}

TEST_F(RiderDialog, LettersBeyondTheCodePage_ShowAndSaveIntact) {
    // Code page 1252 has no place for Polish or Cyrillic letters.
    Admin("UPDATE members_kowi SET Address1 = 'ul. Łódzka 5, Мінськ' WHERE VZTID = 2");
    ShowMain();
    Open(2);
    auto* name = dynamic_cast<gui::TDBEdit*>(fMembers->FindComponent(u"dbeMemName"));
    auto* street = dynamic_cast<gui::TDBEdit*>(fMembers->FindComponent(u"dbeAddress1"));
    ASSERT_TRUE(name && street);
    EXPECT_EQ(Utf16ToUtf8(street->GetText()), "ul. Łódzka 5, Мінськ");
    name->SetText(u"Łukasz Żółć");
    Update();
    EXPECT_FALSE(fMembers->GetVisible());
    EXPECT_EQ(Sql("SELECT k.MemName, k.Address1, v.MemName FROM members_kowi k "
                  "JOIN members_vzt v ON v.VZTID = k.VZTID WHERE k.VZTID = 2"),
              "Łukasz Żółć\tul. Łódzka 5, Мінськ\tŁukasz Żółć\n");
    OnRider(2);
    // The saved name is read from the program's own rider table without a refresh, so the grid
    // shows it at once.
    EXPECT_EQ(Utf16ToUtf8(dm->tblMaster->FieldByName(u"MemName")->GetAsString()), "Łukasz Żółć");
}

// Deleting means setting Status to 1; the rows stay in their tables. The first question concerns
// the club record and the second the register, and a "No" to either leaves both as they were.
TEST_F(Members, DeleteRider_AsksAndMarksBothRecordsOnlyWhenBothAreConfirmed) {
    ShowMain();
    struct Case {
        int rider;
        std::vector<gui::TModalResult> answers;
        std::vector<std::string> questions;
        const char* status;  // club and national Status afterwards ("" when no club row)
    };
    // Rider 7 has no club record, so the question is asked, but "Yes" leads to no second one and
    // the joined query finds no row. The case with two "Yes" comes last, because after it rider 3
    // is marked as deleted and could not serve another case.
    const Case cases[] = {
        {7, {gui::mrYes}, {"Delete Club record Dave Hughes, Jr. ?"}, ""},
        {3, {gui::mrNo}, {"Delete Club record François Dupré-Lefèvre ?"}, "0\t0\n"},
        {3,
         {gui::mrYes, gui::mrNo},
         {"Delete Club record François Dupré-Lefèvre ?",
          "This will delete the Master Record as well "},
         "0\t0\n"},
        {3,
         {gui::mrYes, gui::mrYes},
         {"Delete Club record François Dupré-Lefèvre ?",
          "This will delete the Master Record as well "},
         "1\t1\n"},
    };
    const std::string riders = Sql("SELECT VZTID, Status FROM members_vzt WHERE VZTID <> 3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rider);
        boxes->Clear();
        OnRider(c.rider);
        // The answers are used in the order of the questions, so the whole row of them can be
        // queued before the click.
        for (gui::TModalResult answer : c.answers) boxes->Answer(answer);
        Click(u"Delete Rider");
        EXPECT_EQ(BoxTexts(), c.questions);
        EXPECT_EQ(Sql("SELECT k.Status, v.Status FROM members_kowi k JOIN members_vzt v ON "
                      "v.VZTID = k.VZTID WHERE k.VZTID = " +
                      std::to_string(c.rider)),
                  c.status);
    }
    // Covers rider 7 too, whose register row must be untouched although its question was answered
    // with "Yes".
    EXPECT_EQ(Sql("SELECT VZTID, Status FROM members_vzt WHERE VZTID <> 3"), riders);
}

TEST_F(Members, EmptyGrids_DoubleClickAndDeleteDoNothing) {
    // Rows marked as deleted are not shown, so the grids become empty while the rows remain and
    // can still be counted.
    Admin("UPDATE members_vzt SET Status = 1");
    Admin("UPDATE incident SET Status = 1");
    ShowMain();
    ASSERT_TRUE(dm->tblMaster->IsEmpty());
    // The three counts are joined into one text, and a row added to any of the tables would change
    // it.
    const std::string before = Sql("SELECT COUNT(*) FROM members_vzt") +
                               Sql("SELECT COUNT(*) FROM members_kowi") +
                               Sql("SELECT COUNT(*) FROM incident");
    Click(u"Delete Rider");
    fMain->dbgMasterDblClick(nullptr);
    fMain->dbgIncidentDblClick(nullptr);
    gui::Application().ProcessMessages();
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_FALSE(fMembers->GetVisible());
    EXPECT_FALSE(fIncident->GetVisible());
    // Opening a dialog on an empty table could have started a new row. Browse state shows that
    // neither table is holding one back.
    EXPECT_EQ(dm->tblMaster->GetState(), platform::dsBrowse);
    EXPECT_EQ(dm->tblIncidentMem->GetState(), platform::dsBrowse);
    dm->tblMaster->Locate(u"VZTID", platform::Variant(1), 0);  // would post a pending insert
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM members_vzt") + Sql("SELECT COUNT(*) FROM members_kowi") +
                  Sql("SELECT COUNT(*) FROM incident"),
              before);
}

TEST_F(Members, Incident_OpensOnTheRowsDateAndStoresTheFirstNoteLineAsSummary) {
    ShowMain();
    OnRider(1);
    ASSERT_FALSE(dm->tblIncidentMem->IsEmpty());
    EXPECT_TRUE(WhileModal(
        fIncident, [&] { fMain->dbgIncidentDblClick(nullptr); },
        [&] {
            // The date box must show the date of the incident and not today's. Both sides go
            // through the same conversion, so the date format of the machine does not matter.
            EXPECT_EQ(Utf16ToUtf8(platform::DateToStr(fIncident->dtpIncident->GetDate())),
                      Utf16ToUtf8(platform::DateToStr(platform::EncodeDate(2026, 2, 14))));
            fIncident->dbmNotes->SetText(u"Low-side at the hairpin\nNo injury.");
            fIncident->dtpIncident->SetDate(platform::EncodeDate(2026, 3, 1));
            // Setting the date from code does not move the focus, so the handler for leaving the
            // box is called by hand, as it would run when a user moves on.
            fIncident->dtpIncident->OnExit(fIncident->dtpIncident);
            fIncident->bUpdate->Click();
        }));
    // The line breaks of the note are turned into "|" so that the answer stays on one line. The
    // summary is the text before the first break: "Low-side at the hairpin".
    EXPECT_EQ(Sql("SELECT Dat, Summary, REPLACE(Notes, '\\n', '|') FROM incident "
                  "WHERE IncidentID = 1"),
              "2026-03-01\tLow-side at the hairpin\tLow-side at the hairpin|No injury.\n");
}

TEST_F(Members, Search_ListsMatchingMembersThenBikesInTableOrderWithTheLetterCase) {
    ShowMain();
    struct Case {
        const char16_t* text;
        std::vector<std::string> lines;
    };
    // The search minds capitals, so "hamilton" finds nothing although "Hamilton" does below. An
    // empty text lists nobody, where a plain search for a part of the text would fit every member.
    const Case cases[] = {
        {u"Honda", {"Zoë Müller CB450 Honda"}},  // the sold Honda is not listed
        {u"hamilton", {}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        std::vector<std::string> lines;
        for (const String& line : MemberSearchLines(*dm->tblMembers, *dm->tblBikes, c.text))
            lines.push_back(Utf16ToUtf8(line));
        EXPECT_EQ(lines, c.lines);
    }
    std::vector<std::string> hamilton;
    for (const String& line : MemberSearchLines(*dm->tblMembers, *dm->tblBikes, u"Hamilton"))
        hamilton.push_back(Utf16ToUtf8(line));
    // The server builds the expected lines itself. IFNULL keeps the blank for a missing value,
    // which CONCAT_WS would otherwise leave out; LIKE BINARY minds capitals; and the "|" between
    // the columns prevents a match that runs from one column into the next.
    const std::string expected =
        Sql("SELECT CONCAT_WS(' ', MemName, IFNULL(Email, ''), IFNULL(Cell, ''), "
            "IFNULL(BusName, '')) FROM members_kowi WHERE Status = 0 AND "
            "CONCAT_WS('|', MemName, Cell, Email, Address1, Address2, Address3, BusName) "
            "LIKE BINARY '%Hamilton%' ORDER BY MemName");
    std::string got;
    for (const std::string& line : hamilton) got += line + "\n";
    // Makes sure that there is something to compare, since two empty lists would also be equal.
    EXPECT_FALSE(hamilton.empty());
    EXPECT_EQ(got, expected);

    // "Search" fills the list window afresh each time, trimming the typed text.
    fMain->eSearch->SetText(u"  Honda ");
    fMain->bSearch->Click();
    fMain->eSearch->SetText(u"Hamilton");
    fMain->bSearch->Click();
    std::string listed;
    for (const String& line : fMemoList->Lines()) listed += Utf16ToUtf8(line) + "\n";
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(Utf16ToUtf8(fMemoList->GetCaption()), "Cards Not Sent");
    EXPECT_TRUE(fMemoList->GetVisible());
    // The list stays open beside the main window, so the next search can be made without closing
    // it.
    EXPECT_FALSE(fMemoList->IsModal());
    fMain->eSearch->SetText(u"  Honda ");
    fMain->bSearch->Click();
    ASSERT_EQ(fMemoList->Lines().size(), 1u);
    EXPECT_EQ(Utf16ToUtf8(fMemoList->Lines()[0]), "Zoë Müller CB450 Honda");
    fMemoList->Hide();
}

// The rider and bike windows save through the rider's own tables: "Search" finds what they
// saved since the program started.
TEST_F(Members, Search_FindsWhatTheWindowsSavedSinceStartUp) {
    ShowMain();
    ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", platform::Variant(1), 0));
    // The change goes through tblMemMast, the table the rider dialog saves with, while the search
    // reads tblMembers. Without reading again, the search would still hold the old number.
    dm->tblMemMast->Edit();
    dm->tblMemMast->FieldByName(u"Cell")->SetAsString(u"021 555 0199");
    dm->tblMemMast->Post();
    ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", platform::Variant(2), 0));
    ASSERT_TRUE(dm->tblBikesMem->Locate(u"BikeID", platform::Variant(3), 0));
    dm->tblBikesMem->Edit();
    dm->tblBikesMem->FieldByName(u"Model")->SetAsString(u"CB450K");
    dm->tblBikesMem->Post();
    // The expected member line is asked for here, after the edits have been posted, so it contains
    // the new number. Like the collected list it ends in a line break.
    const struct {
        const char16_t* text;
        std::string line;
    } cases[] = {
        {u"555 0199", Sql("SELECT CONCAT_WS(' ', MemName, IFNULL(Email, ''), Cell, "
                          "IFNULL(BusName, '')) FROM members_kowi WHERE VZTID = 1")},
        {u"CB450K", "Zoë Müller CB450K Honda\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        fMain->eSearch->SetText(c.text);
        fMain->bSearch->Click();
        std::string listed;
        for (const String& line : fMemoList->Lines()) listed += Utf16ToUtf8(line) + "\n";
        // One line is expected for each text, so a match kept from the old data or from the search
        // before would show.
        EXPECT_EQ(listed, c.line);
    }
    fMemoList->Hide();
}

TEST_F(Members, LastRaced_EveryMemberGetsItsLatestLiveEntryDate) {
    // A newer entry that was deleted must not count, nor the row order on the server.
    Admin(
        "UPDATE fees SET Dat = '2030-01-01', Status = 1 WHERE FeeID = "
        "(SELECT FeeID FROM (SELECT MIN(FeeID) AS FeeID FROM fees) AS f)");
    // Clears the dates, so that any date found at the end was written by the button's handler.
    Admin("UPDATE members_kowi SET LastRaced = NULL");
    ShowMain();
    // Entries made and deleted while the program runs count as the server holds them.
    Admin(
        "INSERT INTO fees (VZTID, Dat, Status) SELECT VZTID, '2031-01-01', 0 FROM fees "
        "WHERE Status = 0 ORDER BY FeeID LIMIT 1");
    // OFFSET 1 passes over the newest live entry and marks the second newest as deleted, after the
    // program has started. The inner query is wrapped in another because MySQL does not let an
    // UPDATE select directly from the table it changes.
    Admin(
        "UPDATE fees SET Status = 1 WHERE FeeID = (SELECT FeeID FROM (SELECT FeeID FROM fees "
        "WHERE Status = 0 ORDER BY Dat DESC, FeeID LIMIT 1 OFFSET 1) AS f)");
    fMain->bLastRacedClick(nullptr);
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(dm->tblMembers->GetState(), platform::dsBrowse);
    // Lists the live members whose date differs from the latest live entry, so an empty answer
    // means that all are right. The comparison <=> treats two missing values as equal, which
    // covers members who have no live entry.
    const std::string wrong =
        Sql("SELECT k.VZTID, k.LastRaced FROM members_kowi k WHERE k.Status = 0 AND NOT "
            "(k.LastRaced <=> (SELECT MAX(f.Dat) FROM fees f WHERE f.VZTID = k.VZTID AND "
            "f.Status = 0))");
    EXPECT_EQ(wrong, "");
    // Shows that dates were really written. With no live entries at all the query above would be
    // empty even if the button did nothing.
    EXPECT_NE(Sql("SELECT COUNT(*) FROM members_kowi WHERE LastRaced IS NOT NULL"), "0\n");
}

}  // namespace
}  // namespace club::test
