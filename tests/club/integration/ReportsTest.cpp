// The race-day reports on the demo data: the race count, the race programme and the printed
// tickets, and the buttons and menu item that show them.
//
// After a deliberate change of a report, regenerate its golden text with
//   QV_UPDATE_GOLDEN=1 scripts/test -R Reports
// and review the difference before keeping it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ClubWindows.h"
#include "PrintedText.h"
#include "club/uDM.h"
#include "club/uMemoList.h"
#include "platform/DateUtils.h"
#include "platform/StringUtils.h"

namespace club::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Variant;

// Reads in binary so that line ends reach the comparison unchanged. A file that can't be opened
// gives an empty string, so a missing golden file shows up as a text difference and not as an
// exception.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The rows Python's csv module reads from the lines, each as its fields; empty when python3
// is not there.
std::vector<std::vector<std::string>> CsvRows(const std::vector<std::string>& lines) {
    // The probe runs an empty script. A non-zero status means no usable python3, and the callers
    // turn the empty result into a skipped test.
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) return {};
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_programme.csv";
    {
        // The inner scope closes the stream, and so flushes the rows to disk, before python3 opens
        // the file.
        std::ofstream file(path, std::ios::binary);
        for (const std::string& line : lines) file << line << "\r\n";
    }
    // One output line per row: its fields separated by the unit separator.
    const std::string command =
        "python3 -c 'import csv, sys\n"
        "with open(sys.argv[1], newline=\"\", encoding=\"utf-8\") as f:\n"
        "    for row in csv.reader(f):\n"
        "        print(\"\\x1f\".join(row))' '" +
        path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char chunk[4096];
    // A pipe that didn't open ends the loop at once, which leaves the text empty and the result
    // without rows.
    for (size_t got; pipe && (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        text.append(chunk, got);
    if (pipe) pclose(pipe);
    std::remove(path.c_str());
    std::vector<std::vector<std::string>> rows;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        // Each row starts with one empty field and each separator opens the next, so empty fields
        // survive: "a", separator, separator, "b" gives three fields with the middle one empty. A
        // field must not hold a line break, because getline would split its row in two.
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == '\x1f')
                fields.emplace_back();
            else
                fields.back() += c;
        }
        rows.push_back(fields);
    }
    return rows;
}

// The tests call Start() or ShowMain() themselves instead of in a SetUp, so that a test can first
// change the demo data with Admin() and have the program open its tables on the changed rows.
class Reports : public ClubWindowsTest {
protected:
    // Starts the program and puts the users table on the "admin" row before the main window is
    // shown. It then waits until the window is exposed and makes it active, so that later clicks
    // act on a window that is really on screen.
    void ShowMain() {
        Start();
        dm->tblUsers->Open();
        ASSERT_TRUE(dm->tblUsers->Locate(u"LoginName", Variant(u"admin"), 0));
        fMain->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fMain->Widget()));
        QApplication::setActiveWindow(fMain->Widget());
        gui::Application().ProcessMessages();
    }
    // Needs a started program, since it asserts that the events table is already open. The reports
    // take their event from this cursor. The refresh makes the event's entries be read again after
    // the move.
    void PickEvent(int eventId) {
        ASSERT_TRUE(dm->tblEventsYearClub->GetActive());
        ASSERT_TRUE(dm->tblEventsYearClub->Locate(u"EventID", Variant(eventId), 0));
        dm->tblFeesEvent->Refresh();
    }
    std::vector<std::string> ListLines() {
        std::vector<std::string> lines;
        for (const String& line : fMemoList->Lines()) lines.push_back(Utf16ToUtf8(line));
        return lines;
    }
    std::string ListText() {
        std::string text;
        for (const std::string& line : ListLines()) text += line + "\n";
        return text;
    }
    // Compares the list window's text with its golden file (regenerated with
    // QV_UPDATE_GOLDEN=1).
    void ExpectGolden(const std::string& name) {
        const auto golden =
            std::filesystem::path(server->projectDir) / "tests" / "club" / "golden" / name;
        const char* update = std::getenv("QV_UPDATE_GOLDEN");
        // Just the value "1" rewrites the golden file; with another value, or none, the file is
        // only read.
        if (update != nullptr && std::string(update) == "1") {
            std::filesystem::create_directories(golden.parent_path());
            // The temporary stream is closed at the end of this statement, so the comparison below
            // reads the complete new file and an updating run passes.
            std::ofstream(golden, std::ios::binary) << ListText();
        }
        EXPECT_EQ(ListText(), ReadFile(golden))
            << name << ": regenerate with QV_UPDATE_GOLDEN=1 (see the top)";
    }
    // Runs `action`; when the list window turns modal meanwhile, its lines and caption are
    // kept and it is closed. Answers whether it showed modally.
    bool ShownModally(const std::function<void()>& action) {
        bool modal = false;
        // The timer is queued before the action because a modal window blocks inside action(). The
        // window's own event loop then fires the timer, which is the one chance to read the list
        // while it is up.
        QTimer::singleShot(0, [&] {
            if (!fMemoList->IsModal()) return;
            modal = true;
            shownLines = ListLines();
            shownCaption = Utf16ToUtf8(fMemoList->GetCaption());
            // Closing the window ends its modal loop. Without this, action() would not return and
            // the test would hang.
            fMemoList->Close();
        });
        action();
        // When nothing turned modal, the timer may still be waiting. Processing messages here lets
        // it run while `modal`, which it captures by reference, still exists; it then finds no
        // modal window and the answer stays false.
        gui::Application().ProcessMessages();
        return modal;
    }

    // Set only when ShownModally answers true. A call that shows nothing keeps the lines of the
    // call before, so a test that loops over reports clears them first.
    std::vector<std::string> shownLines;
    std::string shownCaption;
};

TEST_F(Reports, CountAndProgrammeOfEventOneMatchTheirGoldenTexts) {
    Start();
    struct Case {
        const char* golden;
        void (*build)(Tdm&, TfMemoList&);
        const char* caption;  // null: the report keeps the window's caption
    };
    const Case cases[] = {
        {"race-count-event1.txt", BuildRaceCount, "Race Count"},
        {"race-programme-event1.txt", BuildRaceProgramme, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        PickEvent(1);
        // The descriptions are the event's series', wherever the series cursor stood.
        ASSERT_TRUE(dm->tblSeries->Locate(u"SeriesID", Variant(2), 0));
        // The caption is set again for each case, because the count changes it to "Race Count" and
        // the programme must be seen to leave "Lists" alone.
        fMemoList->SetCaption(u"Lists");
        // Each report has to clear the window before it writes; otherwise this line would stand in
        // the text compared with the golden file.
        fMemoList->AddLine(u"left over");
        c.build(*dm, *fMemoList);
        ExpectGolden(c.golden);
        EXPECT_EQ(Utf16ToUtf8(fMemoList->GetCaption()), c.caption ? c.caption : "Lists");
    }
}

TEST_F(Reports, ProgrammeLinesParseAsCsvIntoTheHeadersFields) {
    // The values put commas and double quotes into the name, city, model and sponsor, the
    // characters that break a CSV line unless the field is quoted and its quotes doubled. The
    // statement runs before Start() so that the program reads the changed rows.
    Admin(
        "UPDATE fees SET MemName = 'Seán O''Brien, Jr.' WHERE FeeID = 1;"
        "UPDATE members_kowi SET Address3 = 'Te Rapa, \"North\"',"
        " Sponsor = 'O\"Brien Motors, Hamilton' WHERE MemID = 1;"
        "UPDATE bikes SET Model = 'Manx, \"30M\"' WHERE BikeID = 1");
    Start();
    PickEvent(1);
    BuildRaceProgramme(*dm, *fMemoList);
    const std::vector<std::string> lines = ListLines();
    const auto rows = CsvRows(lines);
    if (rows.empty()) GTEST_SKIP() << "python3 is not on this machine";
    // The header and five entry lines. A stray blank line would fail here, and also in the width
    // check below, as it parses to a single field.
    ASSERT_EQ(rows.size(), 6u) << ListText();
    for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size()) << ListText();
    // The name is split at its first blank, so "Seán O'Brien, Jr." gives "Seán" and "O'Brien,
    // Jr.". The sponsor's comma has become a semicolon while its double quote is kept; the commas
    // in the name, city and model stay as they were.
    const std::vector<std::string> sean = {
        "Seán",   "O'Brien, Jr.",  "Pre-65 500cc", "7",    "Te Rapa, \"North\"",       "2026-02-14",
        "Norton", "Manx, \"30M\"", "500",          "1962", "O\"Brien Motors; Hamilton"};
    bool found = false;
    for (const auto& row : rows) found = found || row == sean;
    EXPECT_TRUE(found) << ListText();
}

// The count's entry lines are CSV under its header: a name with a comma stays one field.
TEST_F(Reports, CountLinesParseAsCsvIntoTheHeadersFields) {
    Start();
    PickEvent(1);
    BuildRaceCount(*dm, *fMemoList);
    std::vector<std::string> lines = ListLines();
    // A line of 60 dashes ends the entry lines. The totals after it are not CSV, so everything
    // from the rule on is cut before parsing.
    const auto rule = std::find(lines.begin(), lines.end(), std::string(60, '-'));
    ASSERT_NE(rule, lines.end()) << ListText();
    lines.erase(rule, lines.end());
    const auto rows = CsvRows(lines);
    if (rows.empty()) GTEST_SKIP() << "python3 is not on this machine";
    // The header and eight entry lines.
    ASSERT_EQ(rows.size(), 9u) << ListText();
    for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size()) << ListText();
    bool found = false;
    // Without quoting, the name would split into "Dave Hughes" and " Jr.", and neither test would
    // hold. The second field must begin with the payment method, spelled "Tranfer" as the report
    // writes it; rfind with position 0 matches only at the start.
    for (const auto& row : rows)
        found = found || (platform::Trim(platform::Utf8ToUtf16(row[0])) == u"Dave Hughes, Jr." &&
                          row[1].rfind("Tranfer", 0) == 0);
    EXPECT_TRUE(found) << ListText();
}

TEST_F(Reports, ARiderInThreeClassesGivesThreeProgrammeLinesAndCountsThree) {
    // Event 2 holds one entry: a member named without a blank, in three classes, one of them
    // with a bike that does not exist and one with none.
    Admin(
        "UPDATE fees SET Status = 1 WHERE FeeID = 10;"
        "UPDATE series SET RaceClassName3 = 'Sidecar' WHERE SeriesID = 1;"
        "UPDATE fees SET MemName = 'Cher', RaceClassName2 = 'F750', BikeID2 = '999',"
        " RaceClassName3 = 'Sidecar', BikeID3 = NULL WHERE FeeID = 9");
    Start();
    PickEvent(2);
    BuildRaceProgramme(*dm, *fMemoList);
    const std::string sponsor = "O'Brien Motors; Hamilton";
    // A name without a blank goes whole into Last Name, so each line begins with an empty Name
    // field. The bike number 999 and the missing one give the same text, followed by empty model,
    // size and year.
    EXPECT_EQ(ListLines(),
              (std::vector<std::string>{
                  "Name,Last Name,Class,RaceNo,City,Date,Bike Type,Model,Size,Year,Sponsors",
                  ",Cher,Pre-65 500cc,7,Hamilton,2026-03-21,Norton,Manx,500,1962," + sponsor,
                  ",Cher,F750,7,Hamilton,2026-03-21,**** Bike Not Found,,,," + sponsor,
                  ",Cher,Sidecar,7,Hamilton,2026-03-21,**** Bike Not Found,,,," + sponsor,
              }));
    BuildRaceCount(*dm, *fMemoList);
    const std::vector<std::string> count = ListLines();
    ASSERT_GE(count.size(), 5u);
    // The last five lines are the three class counts, the heading and the total. The single entry
    // counts once in each of its classes, so the total is 3 and not 1. The size check above keeps
    // end() - 5 inside the list.
    EXPECT_EQ(std::vector<std::string>(count.end() - 5, count.end()),
              (std::vector<std::string>{"Pre-65 500cc 1", "F750 1", "Sidecar 1",
                                        "Total entrants -------------------------------", "3"}));
}

// Building the programme also writes to the database: commas in a sponsor are replaced by
// semicolons and the member row is saved. Member 3's "Smith, Sons, and Co" becomes "Smith; Sons;
// and Co", and an empty sponsor stays NULL.
TEST_F(Reports, ProgrammeSavesTheSponsorsSemicolonsInTheMemberRow) {
    Start();
    PickEvent(1);
    BuildRaceProgramme(*dm, *fMemoList);
    // Read on a second connection: the rows were saved, the others left alone.
    EXPECT_EQ(Admin("SELECT MemID, Sponsor FROM members_kowi ORDER BY MemID"),
              "1\tO'Brien Motors; Hamilton\n2\tNULL\n3\tSmith; Sons; and Co\n4\tNULL\n"
              "5\tNULL\n6\tNULL\n7\tNULL\n");
    // Browse state shows that no edit is left open on the members table, where a later move of the
    // cursor could post it.
    EXPECT_EQ(dm->tblMembers->GetState(), platform::dsBrowse);
}

TEST_F(Reports, ARefusedSponsorSaveLeavesTheMemberRowUnchanged) {
    // The trigger makes the server refuse every update of a member row with this message, so the
    // build fails at its first sponsor save.
    Admin(
        "CREATE TRIGGER members_no_sponsor BEFORE UPDATE ON members_kowi FOR EACH ROW "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Sponsors are read-only'");
    Start();
    PickEvent(1);
    try {
        BuildRaceProgramme(*dm, *fMemoList);
        // Reached only when the build returns normally, which would mean that the refused save was
        // swallowed.
        ADD_FAILURE() << "the refused save raised nothing";
    } catch (const platform::Exception& e) {
        EXPECT_NE(Utf16ToUtf8(e.Message()).find("Sponsors are read-only"), std::string::npos);
    }
    // The first member with a comma in name order is the one refused.
    EXPECT_EQ(dm->tblMembers->GetState(), platform::dsBrowse);
    // The cursor still stands on the refused member, and its field is back to the stored text with
    // commas. The query below checks that the database kept the commas too.
    EXPECT_EQ(Utf16ToUtf8(dm->tblMembers->FieldByName(u"Sponsor")->GetAsString()),
              "Smith, Sons, and Co");
    EXPECT_EQ(Admin("SELECT Sponsor FROM members_kowi WHERE MemID IN (1, 3) ORDER BY MemID"),
              "O'Brien Motors, Hamilton\nSmith, Sons, and Co\n");
}

// The windows save club records and bikes through the rider's own tables (tblMemMast,
// tblBikesMem); the lists are built from the whole-table ones, which must show those saves.
TEST_F(Reports, ListsShowTheClubRecordsAndBikesAsTheWindowsSavedThem) {
    ShowMain();
    PickEvent(1);
    // Rider 1's sponsor and e-mail address and rider 2's street, as the rider dialog saves
    // them, and rider 2's bike as the bike dialog saves it.
    struct Change {
        int rider;
        const char16_t* field;
        const char16_t* value;
    };
    const Change changes[] = {{1, u"Sponsor", u"Acme Racing"},
                              {1, u"Email", u"sean@acme.example"},
                              {2, u"Address1", u"1 New Road"}};
    for (const Change& c : changes) {
        // The master table is moved first because the rider's own table follows it; the edit below
        // then lands on that rider's club record.
        ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", Variant(c.rider), 0));
        dm->tblMemMast->Edit();
        dm->tblMemMast->FieldByName(c.field)->SetAsString(c.value);
        dm->tblMemMast->Post();
    }
    ASSERT_TRUE(dm->tblMaster->Locate(u"VZTID", Variant(2), 0));
    // Rider 2 has to be current before the bike is looked up, as this table holds the bikes of the
    // current rider.
    ASSERT_TRUE(dm->tblBikesMem->Locate(u"BikeID", Variant(3), 0));
    dm->tblBikesMem->Edit();
    dm->tblBikesMem->FieldByName(u"Model")->SetAsString(u"CB450K");
    dm->tblBikesMem->Post();

    struct Case {
        const char* name;
        std::function<void()> build;
        std::vector<std::string> parts;  // each must stand in the list
    };
    const Case cases[] = {
        {"programme",
         [] { BuildRaceProgramme(*dm, *fMemoList); },
         {"Seán,O'Brien,Pre-65 500cc,7,Hamilton,2026-02-14,Norton,Manx,500,1962,Acme Racing\n",
          "Zoë,Müller,Pre-65 500cc,10,Hamilton,2026-02-14,Honda,CB450K,450,1965,\n"}},
        {"event e-mail", [] { BuildEventEmailList(*dm, *fMemoList); }, {"\nsean@acme.example\n"}},
        {"club e-mail", [] { BuildClubEmailList(*dm, *fMemoList); }, {"\nsean@acme.example\n"}},
        {"cards not sent",
         [] { fMain->CardsNotSent(); },
         {"\n2026-01-11 $60  Zoë Müller  1 New Road  Hillcrest  Hamilton  3216\n"}},
        {"list to screen",
         [] { fMain->SubsListToScreen(); },
         {",  2026-01-11, $60,  Direct Credit,  Zoë Müller,  1 New Road,  Hillcrest,  Hamilton,"
          "  3216\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lists may add to what the window holds. Without this, the address left by the event
        // e-mail list would satisfy the club e-mail case as well.
        fMemoList->Clear();
        c.build();
        // The extra line end in front lets a part that begins with "\n" match on the first line
        // too, so that such a part is tied to the start of a line.
        const std::string text = "\n" + ListText();
        for (const std::string& part : c.parts)
            EXPECT_NE(text.find(part), std::string::npos) << part << "not in" << text;
    }
    // The programme's semicolons went to the sponsor saved last, not over it.
    EXPECT_EQ(Admin("SELECT Sponsor FROM members_kowi WHERE MemID = 1"), "Acme Racing\n");
    fMemoList->Close();
}

TEST_F(Reports, TicketsPrintSixToAPageAndNothingWithoutReceivedEntries) {
    const std::string today = Utf16ToUtf8(platform::DateToStr(platform::Date()));
    const std::vector<std::string> zoe = {" KOWI INVOICE" + today,
                                          " Round 1 Hampton Downs",
                                          " GST 987-654-321",
                                          " #10  Zoë Müller",
                                          " Pre-65 500cc",
                                          " Camping",
                                          " ------------",
                                          " Paid $95",
                                          " ."};
    const std::vector<std::string> sean = {" KOWI INVOICE" + today,
                                           " Round 1 Hampton Downs",
                                           " GST 987-654-321",
                                           " #7  Seán O'Brien",
                                           " Pre-65 500cc",
                                           " F750",
                                           " Transponder hire",
                                           " Transponder A01",
                                           " T-shirt 1",
                                           " ------------",
                                           " Paid $125",
                                           " ."};
    struct Case {
        const char* name;
        int eventId;
        const char* sql;
        std::vector<int> ticketsPerPage;
    };
    // The numbers are tickets per page. Seven tickets fill one page of six and leave one for the
    // second; {0} means that a single page is still printed, with nothing on it.
    const Case cases[] = {
        {"seven received entries", 1, nullptr, {6, 1}},
        {"no received entry", 2, "UPDATE fees SET Recon = 0 WHERE EventID = 2", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sql) Admin(c.sql);
        // The program is started anew in each case, after the SQL, so that it reads the entries as
        // the case set them.
        ShowMain();
        PickEvent(c.eventId);
        const std::string path = PrintedFilePath("tickets");
        // A file left by the case before would make the exists() check below pass without any
        // printing.
        std::filesystem::remove(path);
        gui::ScopedPrinterSelection pdf({String(), platform::Utf8ToUtf16(path)});
        // The answer must be queued before the click, which brings up the box. That none is
        // pending afterwards proves that the box was shown, and the file is expected even though
        // the answer is Cancel.
        boxes->Answer(gui::mrCancel);
        auto* tickets = dynamic_cast<gui::TButton*>(fMain->FindComponent(u"bRegTickets"));
        ASSERT_NE(tickets, nullptr);
        tickets->Click();
        EXPECT_EQ(boxes->PendingAnswers(), 0);
        ASSERT_TRUE(std::filesystem::exists(path));
        const auto pages = PrintedPages(path);
        std::vector<int> perPage;
        for (const auto& page : pages) {
            int count = 0;
            // Each ticket begins with this title, so the lines that start with it count the
            // tickets; the comparison adds 1 or 0. The date after the title is left out of the
            // match.
            for (const std::string& line : page) count += line.rfind(" KOWI INVOICE", 0) == 0;
            perPage.push_back(count);
            if (count == 0) {
                EXPECT_TRUE(page.empty());
            }
        }
        EXPECT_EQ(perPage, c.ticketsPerPage);
        // The page count is checked again because a failed EXPECT does not stop the test, and
        // pages[1] must exist.
        if (c.eventId == 1 && pages.size() == 2) {
            EXPECT_EQ(pages[1], zoe);
            const auto& first = pages[0];
            // Seán's twelve lines must be the last on the first page, which makes his the sixth
            // ticket, right before Zoë's on the second page.
            EXPECT_EQ(std::vector<std::string>(first.end() - sean.size(), first.end()), sean);
        }
        std::filesystem::remove(path);
        // Ends this case's program so that the next ShowMain() can start a new one on the changed
        // data.
        program.reset();
    }
}

TEST_F(Reports, ButtonsAndMenuShowTheirReportModally) {
    ShowMain();
    PickEvent(1);
    struct Case {
        const char* name;
        std::function<void()> click;
        std::string caption;
        std::string firstLine;
    };
    // Answers a function that looks the button up when it is called, not while the table of cases
    // is built. The name is a string literal, so the captured pointer stays valid.
    auto button = [](const char16_t* name) {
        return [name] {
            auto* b = dynamic_cast<gui::TButton*>(fMain->FindComponent(name));
            ASSERT_NE(b, nullptr);
            b->Click();
        };
    };
    const std::string countHeader =
        "Name,Pmt Method, Date, Banked, Total,Full day,Half day,Junior,,Free,Transponder hire,"
        "Camping,Pit pass,,T-shirt,Cap";
    // The expected first line tells the two kinds of list apart: the reports clear the window and
    // begin with their header, while the e-mail lists add below what is there and so begin with
    // "kept". Only the count sets its own caption.
    const Case cases[] = {
        {"Count on Events", button(u"bCount"), "Race Count", countHeader},
        {"Count on Registration", button(u"bRegCount"), "Race Count", countHeader},
        {"Program", button(u"bProgram"), "Lists",
         "Name,Last Name,Class,RaceNo,City,Date,Bike Type,Model,Size,Year,Sponsors"},
        {"MyLaps", button(u"bRegMyLaps"), "Lists", "RaceNo,Name,Last Name,Race Class,Transponder"},
        {"Email", button(u"bRegEmail"), "Lists", "kept"},
        {"Email List", button(u"bEmailList"), "Lists", "kept"},
        {"Email Members",
         [] {
             gui::TMenuItem* item = fMain->dbgSubs->GetPopupMenu()->Items()->Find(u"Email Members");
             ASSERT_NE(item, nullptr);
             item->Click();
         },
         "Lists", "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case begins with the same single line and caption, so that what the earlier report
        // left behind can't pass for this one's result.
        fMemoList->Clear();
        fMemoList->AddLine(u"kept");
        fMemoList->SetCaption(u"Lists");
        shownLines.clear();
        EXPECT_TRUE(ShownModally(c.click));
        // Stops the test before shownLines[0] is read from an empty list.
        ASSERT_FALSE(shownLines.empty());
        EXPECT_EQ(shownLines[0], c.firstLine);
        EXPECT_EQ(shownCaption, c.caption);
    }
    // "Email Members" added the club's list as "Email List" does.
    std::vector<std::string> emailList;
    ASSERT_TRUE(ShownModally([&] {
        fMemoList->Clear();
        fMemoList->AddLine(u"kept");
        button(u"bEmailList")();
    }));
    // Copied because the next ShownModally call overwrites shownLines.
    emailList = shownLines;
    ASSERT_TRUE(ShownModally([&] {
        fMemoList->Clear();
        fMemoList->AddLine(u"kept");
        fMain->dbgSubs->GetPopupMenu()->Items()->Find(u"Email Members")->Click();
    }));
    EXPECT_EQ(shownLines, emailList);
    // More than the line "kept" must be there; otherwise the comparison above would also hold for
    // two commands that add nothing.
    EXPECT_GT(emailList.size(), 1u);
    // None of the commands may have brought up a message box on the way.
    EXPECT_TRUE(BoxTexts().empty());
}

}  // namespace
}  // namespace club::test
