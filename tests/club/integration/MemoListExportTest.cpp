// "Export" in the running program proposes the selected event's name as the file name.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ClubWindows.h"
#include "club/uDM.h"
#include "club/uMemoList.h"

namespace club::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

class MemoListExport : public ClubWindowsTest {};

// The box is answered with a temporary path, so the proposed name is read from what the box showed
// and the saved text from that path.
TEST_F(MemoListExport, ProposesTheSelectedEventsNameBeforeItsSlash) {
    Start();
    ASSERT_TRUE(dm->tblEventsYearClub->GetActive());
    const std::string file = testing::TempDir() + std::to_string(getpid()) + "_export.csv";
    std::filesystem::remove(file);
    struct Case {
        int eventId;
        const char* proposed;
    };
    // Event 2 comes before event 1, so the proposal has to follow the events cursor when it moves
    // between exports.
    for (Case c : {Case{2, "Round 2 Taupo.csv"}, Case{1, "Round 1 Hampton Downs.csv"}}) {
        SCOPED_TRACE(c.proposed);
        ASSERT_TRUE(dm->tblEventsYearClub->Locate(u"EventID", platform::Variant(c.eventId), 0));
        fMemoList->Clear();
        fMemoList->AddLine(u"RaceNo,Name,Last Name,Race Class,Transponder");
        fMemoList->Show();
        boxes->Clear();
        boxes->AnswerFile(Utf8ToUtf16(file));
        fMemoList->bExport->Click();
        ASSERT_EQ(boxes->Shown().size(), 1u);
        EXPECT_EQ(Utf16ToUtf8(boxes->Shown()[0].fileName), c.proposed);
        std::ifstream saved(file, std::ios::binary);
        std::stringstream text;
        text << saved.rdbuf();
        // Both cases save to the same path, so the exact match also shows that the second export
        // replaces the first. Reading in binary keeps the "\r\n" visible.
        EXPECT_EQ(text.str(), "RaceNo,Name,Last Name,Race Class,Transponder\r\n");
        EXPECT_FALSE(fMemoList->GetVisible());
    }
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace club::test
