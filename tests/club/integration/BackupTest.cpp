// The main window's "Backup": a dump of the club database that restores to the same rows, a
// failure that leaves the last good file alone, the keep-alive held while the dump runs, and
// the progress box that blocks the window.

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "ClubWindows.h"

namespace club::test {
namespace {

// Runs the main window's backup against a database that Admin changes and reads with SQL, then
// looks at the file, the boxes and the state of the window. The fixture points BackupFile at a
// file of its own for each test, and ShowMain has to come before the backup, since it starts the
// program and shows the window. The restore test compares the checksums of the tables named here,
// taken before the backup and after the file is loaded again, so a table missing from this list
// would go unchecked.
constexpr const char* ClubTables =
    "bikemake, bikes, clubs, eventbikes, eventrace, events, fees, help, incident, members_kowi, "
    "members_joq, members_vzt, notes, points, raceclass, racepoints, races, racetiming, series, "
    "seriespoints, subs, transponders, users";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Backup : public ClubWindowsTest {
protected:
    void SetUp() override {
        ClubWindowsTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so this one
        // has to stop by itself. TearDown still runs afterwards, which is why it allows for an
        // empty file name.
        if (IsSkipped() || HasFatalFailure()) return;
        // The process id and the test's name keep tests that run side by side from sharing a file.
        file = testing::TempDir() + std::to_string(getpid()) + "_" +
               testsupport::CurrentTestName() + "_sqldump1.dmp";
        std::remove(file.c_str());
        savedFile =
            std::make_unique<platform::Restore<String>>(BackupFile, platform::Utf8ToUtf16(file));
    }
    void TearDown() override {
        // Puts BackupFile back before the base class takes down the rest.
        savedFile.reset();
        if (!file.empty()) {
            std::remove(file.c_str());
            std::remove((file + ".tmp").c_str());
        }
        ClubWindowsTest::TearDown();
    }

    void ShowMain() {
        Start();
        dm->tblUsers->Open();
        ASSERT_TRUE(dm->tblUsers->Locate(u"LoginName", platform::Variant(u"admin"), 0));
        fMain->Show();
        gui::Application().ProcessMessages();
    }

    std::string file;
    std::unique_ptr<platform::Restore<String>> savedFile;
};

struct RestoreCase {
    const char* name;
    std::vector<std::string> changes;  // made after the backup, undone by the restore
};

class BackupRestore : public Backup, public testing::WithParamInterface<RestoreCase> {};

TEST_P(BackupRestore, TheFileRestoresEveryTableWithEqualChecksums) {
    ShowMain();
    // Letters beyond code page 1252, and one beyond the Basic Multilingual Plane.
    Admin(
        "SET NAMES utf8mb4; UPDATE members_kowi SET MemName = 'Łukasz Żółć', "
        "Notes = 'Мінськ 🏍' WHERE VZTID = 1");
    // Taken after the update above, so the restore has to bring those letters back as well.
    const std::string before = Admin(std::string("CHECKSUM TABLE ") + ClubTables);
    fMain->bBackupClick(fMain);
    ASSERT_FALSE(ReadFile(file).empty());
    EXPECT_FALSE(std::ifstream(file + ".tmp").good()) << "the temporary file stayed";

    // Without these changes a file that restored nothing would still give equal checksums.
    for (const std::string& change : GetParam().changes) Admin(change);
    // The mariadb client loads the file.
    Admin(ReadFile(file));
    EXPECT_EQ(Admin(std::string("CHECKSUM TABLE ") + ClubTables), before);
}

// The case names become part of the test names, so they must be unique and hold no blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Changes, BackupRestore,
    testing::Values(RestoreCase{"RowsDeletedAndChanged",
                                {"DELETE FROM bikes", "UPDATE bikemake SET BikeMake = 'x'",
                                 "DELETE FROM users WHERE LoginName <> 'admin'"}},
                    RestoreCase{"AccentedNamesDeletedAndChanged",
                                {"DELETE FROM members_vzt WHERE VZTID > 2",
                                 "UPDATE fees SET MemName = 'changed', Amount = 1"}}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return info.param.name; });

TEST_F(Backup, TheButtonEndsWithOneMessageThatNamesTheFile) {
    ShowMain();
    // Goes through the button itself, where the other tests call its handler directly.
    dynamic_cast<gui::TButton*>(fMain->FindComponent(u"bBackup"))->Click();
    ASSERT_FALSE(ReadFile(file).empty());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Backup saved to " + file});
    EXPECT_EQ(boxes->Shown().at(0).kind, gui::TBoxKind::Message);
    EXPECT_EQ(fMain->FindComponent(u"fBackupProgress"), nullptr)
        << "the progress box was still up under the message";
}

TEST_F(Backup, ATableRenamedAwayFailsAndThePreviousFileIsUnchanged) {
    ShowMain();
    const std::string previous = "-- the last good backup\n";
    std::ofstream(file, std::ios::binary) << previous;
    // The dump expects this table, so the backup raises partway. Although the handler is left
    // through an exception, the old file must keep its bytes, the temporary file must be gone, and
    // the window and its timer must work again.
    Admin("RENAME TABLE racetiming TO racetiming_gone");
    EXPECT_ANY_THROW(fMain->bBackupClick(fMain));
    EXPECT_TRUE(BoxTexts().empty()) << "a failed backup said it was saved";
    EXPECT_EQ(ReadFile(file), previous);
    EXPECT_FALSE(std::ifstream(file + ".tmp").good()) << "the temporary file stayed";
    EXPECT_TRUE(fMain->GetEnabled()) << "the window stayed blocked";
    EXPECT_TRUE(fMain->tTimer->GetEnabled()) << "the keep-alive stayed held";
}

TEST_F(Backup, TheKeepAliveDoesNotTickWhileTheDumpRuns) {
    ShowMain();
    int ticks = 0;
    // A counter replaces the timer's own handler, and the very short interval set next makes a
    // timer left running tick during the dump.
    fMain->tTimer->SetOnTimer([&](platform::TObject*) { ++ticks; });
    fMain->tTimer->SetInterval(1);
    // The progress box shows each table as it starts, which runs the message loop.
    std::string tableShown;
    bool windowBlocked = false;
    // Queued here but run only once the backup lets the message loop turn, so it sees the window
    // in the middle of the dump. If the progress box is not there, the two variables keep their
    // starting values and the checks below fail.
    QTimer::singleShot(0, [&] {
        auto* box = dynamic_cast<gui::TForm*>(fMain->FindComponent(u"fBackupProgress"));
        if (!box) return;
        auto* label = dynamic_cast<gui::TLabel*>(box->FindComponent(u"lTable"));
        if (label) tableShown = platform::Utf16ToUtf8(label->GetCaption());
        windowBlocked = !fMain->GetEnabled() && box->GetVisible();
    });
    fMain->bBackupClick(fMain);
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(tableShown.empty()) << "the progress box named no table";
    EXPECT_TRUE(windowBlocked);
    EXPECT_EQ(fMain->FindComponent(u"fBackupProgress"), nullptr)
        << "the progress box outlived the backup";
    EXPECT_TRUE(fMain->tTimer->GetEnabled());
}

}  // namespace
}  // namespace club::test
