// The main window's lists on the demo data: the lap-timing CSV, both e-mail lists and the
// transponder list, and quoting of names that hold the CSV's own separators.

#include <gtest/gtest.h>

#include <QTimer>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

#include "ClubWindows.h"
#include "club/uDM.h"
#include "club/uMemoList.h"

namespace club::test {
namespace {

using platform::Utf16ToUtf8;

// A name that holds a comma is quoted, a backslash passes through as it is, and a missing value
// leaves an empty field between its commas. The rider with number 7 has two rows because each
// class gets its own row. Letters outside ASCII are written as UTF-8 bytes, the form that
// ListText() returns.
const std::string LapTimingGolden =
    "RaceNo,Name,Last Name,Race Class,Transponder\n"
    ",D\\Arcy,Wells,Pre-65 500cc,T-551\n"
    "21,Dave,\"Hughes, Jr.\",F750,5531907\n"
    "100,Fran\xC3\xA7ois,Dupr\xC3\xA9-Lef\xC3\xA8vre,F750,4412876\n"
    "99,,Madonna,Pre-65 500cc,\n"
    "7,Se\xC3\xA1n,O'Brien,Pre-65 500cc,A01\n"
    "7,Se\xC3\xA1n,O'Brien,F750,A01\n"
    "10,Zo\xC3\xAB,M\xC3\xBCller,Pre-65 500cc,X01\n";
const std::string EventEmailGolden =
    "ana@example.com\n"
    "****************   NO EMAIL Bj\xC3\xB6rn \xC3\x85ngstr\xC3\xB6m\n"
    "darcy@example.com\n"
    "francois@example.com\n"
    "sean@example.com\n"
    "zoe@example.com\n";
// The event list's addresses without its "NO EMAIL" line.
const std::string ClubEmailGolden =
    "ana@example.com\n"
    "darcy@example.com\n"
    "francois@example.com\n"
    "sean@example.com\n"
    "zoe@example.com\n";
// The literal breaks off after \xB1 because a hex escape takes in every hex digit that follows:
// the "a" of the name would become part of the escape.
const std::string TransponderGolden =
    "Transponders 2025-26\n"
    "A01, Se\xC3\xA1n O'Brien  2026-02-14\n"
    "A02, Ana Pe\xC3\xB1"
    "a  2026-02-14\n"
    "A03,   \n"
    "A99,   2023-11-11\n"
    "X01, Zo\xC3\xAB M\xC3\xBCller  2026-02-14\n"
    "X02,   \n";

class Lists : public ClubWindowsTest {
protected:
    // The list builders take no event number, so the event is chosen by moving the events table to
    // its row; the fees are refreshed only after that move. A failed ASSERT leaves this helper
    // only, not the test that called it.
    void PickEvent(int eventId) {
        ASSERT_TRUE(dm->tblEventsYearClub->GetActive());
        ASSERT_TRUE(dm->tblEventsYearClub->Locate(u"EventID", platform::Variant(eventId), 0));
        dm->tblFeesEvent->Refresh();
    }
    // Every line, the last included, gets a newline, so the golden texts end with one too.
    std::string ListText() {
        std::string text;
        for (const String& line : fMemoList->Lines()) text += Utf16ToUtf8(line) + "\n";
        return text;
    }
};

// One field count per line, as a CSV reader splits it: quoted fields may hold commas.
size_t CsvFieldCount(const std::string& line) {
    // Counting separators gives one less than the fields, hence the start at 1. A doubled quote
    // inside a quoted field flips the state twice and changes nothing: a,"b, ""c""",d counts as 3.
    size_t fields = 1;
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            ++fields;
    }
    return fields;
}

TEST_F(Lists, LapTimingOfEventOne) {
    Start();
    PickEvent(1);
    BuildLapTimingList(*dm, *fMemoList);
    EXPECT_EQ(ListText(), LapTimingGolden);
}

TEST_F(Lists, LapTimingQuotesANameWithACommaAndEveryLineHasTheHeadersFields) {
    Start();
    // One row carries both hard cases: a comma in the name and a quote mark in the transponder. It
    // is changed before PickEvent() refreshes the fees.
    Admin("UPDATE fees SET MemName = 'Dave Hughes, Jr.', TransponderA = 'T\"1' WHERE FeeID = 1");
    PickEvent(1);
    BuildLapTimingList(*dm, *fMemoList);
    const std::vector<String> lines = fMemoList->Lines();
    // With the header alone, the loop below would compare it only with itself and prove nothing.
    ASSERT_GT(lines.size(), 1u);
    const size_t header = CsvFieldCount(Utf16ToUtf8(lines[0]));
    for (const String& line : lines)
        EXPECT_EQ(CsvFieldCount(Utf16ToUtf8(line)), header) << Utf16ToUtf8(line);
    EXPECT_NE(ListText().find(",Dave,\"Hughes, Jr.\","), std::string::npos) << ListText();
    // T"1 comes out as "T""1", and the newline pins it as the last field.
    EXPECT_NE(ListText().find(",\"T\"\"1\"\n"), std::string::npos) << ListText();
}

TEST_F(Lists, EventEmailListHasEachEntrantOrNoEmail) {
    Start();
    PickEvent(1);
    fMemoList->Clear();
    BuildEventEmailList(*dm, *fMemoList);
    EXPECT_EQ(ListText(), EventEmailGolden);
}

TEST_F(Lists, ClubEmailListHasEachAddressOnceAndAddsToTheWindow) {
    Start();
    fMemoList->Clear();
    // A line already in the window must stay ahead of the addresses, which shows that the builder
    // appends.
    fMemoList->AddLine(u"kept");
    BuildClubEmailList(*dm, *fMemoList);
    EXPECT_EQ(ListText(), "kept\n" + ClubEmailGolden);
}

TEST_F(Lists, TransponderListOfTheClub) {
    Start();
    BuildTransponderList(*dm, *fMemoList);
    EXPECT_EQ(ListText(), TransponderGolden);
    EXPECT_EQ(Utf16ToUtf8(fMemoList->GetCaption()), "Cards Not Sent");
}

// The lists that show beside the main window, each through its own button or menu item
// while the main window runs as the login shows it: the list comes up owned by the main window
// and usable (its "Export" answers a click), and a report that waits for the list window runs
// after it.
TEST_F(Lists, ListWindows_OpenOwnedByTheMainWindowAndAModalReportFollowsEach) {
    Start();
    auto button = [](const char16_t* name) {
        return dynamic_cast<gui::TButton*>(fMain->FindComponent(name));
    };
    auto subsMenu = [](const char16_t* caption) {
        return fMain->dbgSubs->GetPopupMenu()->Items()->Find(caption);
    };
    struct Case {
        const char* list;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"List To Screen", [&] { subsMenu(u"List To Screen")->Click(); }},
        {"Cards Not Sent", [&] { subsMenu(u"Membership Cards Not Sent")->Click(); }},
        {"Search",
         [&] {
             fMain->eSearch->SetText(u"Hamilton");
             fMain->bSearch->Click();
         }},
        {"transponder Print", [&] { button(u"bTranPrint")->Click(); }},
    };
    Login(u"admin", u"admin", [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.list);
            // Boxes are counted per case, so those of the case before must go.
            boxes->Clear();
            c.show();
            ASSERT_TRUE(fMemoList->GetVisible());
            // The native window must be up before its transient parent is read and before a click
            // can reach it.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(fMemoList->Widget()));
            EXPECT_EQ(fMemoList->Widget()->parentWidget(), fMain->Widget());
            EXPECT_EQ(fMemoList->Widget()->windowHandle()->transientParent(),
                      fMain->Widget()->windowHandle());
            // The answer is set before the click because the click itself brings up the save box.
            boxes->AnswerFile(u"");
            QTest::mouseClick(fMemoList->bExport->Widget(), Qt::LeftButton);
            ASSERT_EQ(boxes->Shown().size(), 1u) << "the list window took no click";
            EXPECT_EQ(boxes->Shown()[0].kind, gui::TBoxKind::SaveFile);

            bool modal = false;
            // The report holds the click on "bCount" until its window closes, so the timer is set
            // first and fires inside that wait, where it notes the modal state and closes the
            // list.
            QTimer::singleShot(0, [&] {
                modal = fMemoList->IsModal();
                fMemoList->Close();
            });
            button(u"bCount")->Click();
            // If no modal window came up, the timer fires here, while "modal" still exists, and
            // leaves it false.
            gui::Application().ProcessMessages();
            EXPECT_TRUE(modal) << "the race count did not show";
            EXPECT_EQ(Utf16ToUtf8(fMemoList->GetCaption()), "Race Count");
            EXPECT_FALSE(fMemoList->GetVisible());
            // The one box is still the save box of the export.
            EXPECT_EQ(boxes->Shown().size(), 1u) << "a box came with the report";
        }
    });
    // The checks above run inside the login's callback; without this line a login that failed
    // would pass with none of them made.
    EXPECT_TRUE(mainShown);
}

}  // namespace
}  // namespace club::test
