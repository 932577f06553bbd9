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

TEST_F(MemoListExport, ProposesTheSelectedEventsNameBeforeItsSlash) {
    Start();
    ASSERT_TRUE(dm->tblEventsYearClub->GetActive());
    const std::string file = testing::TempDir() + std::to_string(getpid()) + "_export.csv";
    std::filesystem::remove(file);
    struct Case {
        int eventId;
        const char* proposed;
    };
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
        EXPECT_EQ(text.str(), "RaceNo,Name,Last Name,Race Class,Transponder\r\n");
        EXPECT_FALSE(fMemoList->GetVisible());
    }
    std::filesystem::remove(file);
}

TEST_F(MemoListExport, WritesTheCodePageWithCrLfAndNothingOnCancel) {
    Start();
    const std::string file = testing::TempDir() + std::to_string(getpid()) + "_export_cp.csv";
    struct Case {
        const char* name;
        const char16_t* answer;  // empty: the dialog is cancelled
        std::string expected;    // the file afterwards
        bool windowOpen;
    };
    const Case cases[] = {
        {"accented names in code page 1252", nullptr,
         "1,Zo\xEB M\xFCller,\xC9lise\r\n2,Ren\xE9"
         "e,\r\n",
         false},
        {"cancel keeps the earlier file", u"", "earlier\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file, std::ios::binary) << "earlier\n";
        fMemoList->Clear();
        fMemoList->AddLine(u"1,Zo\u00EB M\u00FCller,\u00C9lise");
        fMemoList->AddLine(u"2,Ren\u00E9e,");
        fMemoList->Show();
        boxes->Clear();
        boxes->AnswerFile(c.answer ? String(c.answer) : Utf8ToUtf16(file));
        fMemoList->Export(u"x.csv");
        std::ifstream saved(file, std::ios::binary);
        std::stringstream text;
        text << saved.rdbuf();
        EXPECT_EQ(text.str(), c.expected);
        EXPECT_EQ(fMemoList->GetVisible(), c.windowOpen);
    }
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace club::test
