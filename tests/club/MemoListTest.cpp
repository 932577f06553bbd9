// The list window: lines in and out, the export through the save dialog and printing its
// lines after the printer-setup dialog, read back from a PDF file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "club/uMemoList.h"
#include "integration/PrintedText.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"
#include "platform/gui/Application.h"
#include "platform/gui/ScriptedBoxes.h"

namespace club::test {
namespace {

namespace gui = platform::gui;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Drives the list window without a user: the fixture creates the form on a screen of fixed size,
// the tests queue answers for its dialogs, and then compare the lines, the exported bytes or the
// text printed to a PDF file. Answers have to be queued before Export or PrintLines is called,
// because both ask during the call and a dialog without an answer fails the test. The helpers turn
// files and UTF-16 lines into byte strings that compare directly.
std::string ReadFile(const std::string& path) {
    // Binary mode leaves line ends as written, so CR LF can be checked. A file that can't be
    // opened reads as an empty string.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Narrow(const std::vector<String>& lines) {
    std::vector<std::string> narrow;
    for (const String& line : lines) narrow.push_back(Utf16ToUtf8(line));
    return narrow;
}

class MemoList : public ::testing::Test {
protected:
    void SetUp() override {
        gui::Application();
        // Without this handler a box with no answer would only be cancelled, and the test could
        // still pass.
        boxes.OnUnexpected = [](const gui::TBoxRequest& request) {
            ADD_FAILURE() << "unexpected box: " << Utf16ToUtf8(request.text);
        };
        // The form gets no owner, so the unique_ptr alone decides when it is deleted.
        form.reset(platform::Create<TfMemoList>(nullptr));
        path = qvtest::TempPdfPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A file left by an earlier run would break the cancelled export, which expects nothing at
        // this path.
        std::filesystem::remove(path);
    }
    void TearDown() override {
        form.reset();
        std::filesystem::remove(path);
    }

    // Members are destroyed in reverse order, so the form, declared below, goes before the box
    // seam and the screen size it was created under.
    gui::TScriptedBoxes boxes;
    gui::ScopedScreenSize screen{1920, 1080};
    std::unique_ptr<TfMemoList> form;
    std::string path;
};

TEST_F(MemoList, StartsEmptyInTheFormsFontAndCentred) {
    EXPECT_EQ(Utf16ToUtf8(form->GetCaption()), "Lists");
    EXPECT_TRUE(form->Lines().empty());
    // Rules out the font that the report font test sets, so that test sees a real change.
    EXPECT_NE(Utf16ToUtf8(form->mMemo->GetFontName()), "Courier New");
    EXPECT_EQ(form->GetLeft(), (1920 - form->GetWidth()) / 2);
    EXPECT_EQ(form->GetTop(), (1080 - form->GetHeight()) / 2);
    EXPECT_EQ(Utf16ToUtf8(form->bExport->GetCaption()), "Export");
}

TEST_F(MemoList, LinesAreKeptUntilAReportClearsThem) {
    form->AddLine(u"Cards Not Sent 2026");
    form->AddLine(u"");
    form->AddLine(u"14/02/2026 $60  Seán O'Brien");
    EXPECT_EQ(Narrow(form->Lines()), (std::vector<std::string>{"Cards Not Sent 2026", "",
                                                               "14/02/2026 $60  Seán O'Brien"}));
    form->Clear();
    EXPECT_TRUE(form->Lines().empty());
    form->AddLine(u"after clear");
    EXPECT_EQ(Narrow(form->Lines()), (std::vector<std::string>{"after clear"}));
}

// Both CR LF and LF end a line. A line end at the very end adds no empty line, but a blank line
// between two others is kept: "one", blank, "three" gives three lines.
TEST_F(MemoList, AddTextAddsALinePerLineEnd) {
    struct Case {
        const char16_t* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {u"a@kowi.nz\r\n", {"a@kowi.nz"}},
        {u"a@kowi.nz\r\nb@kowi.nz\r\n", {"a@kowi.nz", "b@kowi.nz"}},
        {u"one\ntwo", {"one", "two"}},
        {u"one\r\n\r\nthree\r\n", {"one", "", "three"}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        form->Clear();
        form->AddText(c.text);
        EXPECT_EQ(Narrow(form->Lines()), c.lines) << Utf16ToUtf8(c.text);
    }
    // The e-mail lists add to what is there.
    form->AddText(u"x@kowi.nz\r\n");
    EXPECT_EQ(Narrow(form->Lines()), (std::vector<std::string>{"x@kowi.nz"}));
}

TEST_F(MemoList, ReportFontChangesTheMemoOnly) {
    form->SetReportFont(u"Courier New");
    EXPECT_EQ(Utf16ToUtf8(form->mMemo->GetFontName()), "Courier New");
}

// An empty name, or one that starts with a slash, leaves just the extension; no default name takes
// its place.
TEST_F(MemoList, ExportFileNameIsTheEventNameBeforeItsFirstSlash) {
    struct Case {
        const char16_t* eventName;
        const char* fileName;
    };
    const Case cases[] = {
        {u"Round 1 Hampton Downs", "Round 1 Hampton Downs.csv"},
        {u"Round 2 Taupo/Wet weather", "Round 2 Taupo.csv"},
        {u"a/b/c", "a.csv"},
        {u"/leading", ".csv"},
        {u"", ".csv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf16ToUtf8(TfMemoList::ExportFileName(c.eventName)), c.fileName);
}

TEST_F(MemoList, ExportSavesTheLinesToTheChosenFileAndClosesTheWindow) {
    const std::string file = path + ".csv";
    form->AddLine(u"Name,Last Name,Class");
    form->AddLine(u"Seán,O'Brien,Pre-65 500cc");
    form->Show();
    boxes.AnswerFile(Utf8ToUtf16(file));
    form->Export(u"Round 1.csv");
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].kind, gui::TBoxKind::SaveFile);
    // The box carries the name suggested to the user, while the file written is the one named in
    // the answer.
    EXPECT_EQ(Utf16ToUtf8(boxes.Shown()[0].fileName), "Round 1.csv");
    // Code page 1252: "á" is one byte.
    EXPECT_EQ(ReadFile(file), "Name,Last Name,Class\r\nSe\xE1n,O'Brien,Pre-65 500cc\r\n");
    EXPECT_FALSE(form->GetVisible());
    std::filesystem::remove(file);
}

TEST_F(MemoList, ExportOfALetterTheCodePageLacksIsUtf8BehindItsMarkAndLosesNothing) {
    const std::string file = path + ".csv";
    struct Case {
        const char* name;
        const char16_t* line;
        std::string bytes;
    };
    // Code page 1252 has á as E1 and € as 80, one byte each. One letter it lacks turns the whole
    // text to UTF-8 behind the mark EF BB BF, so beside Ł even ë takes two bytes, C3 AB. The
    // literals are split because a hex escape takes in all hex digits that follow: 60 right after
    // \x80 would become part of it.
    const Case cases[] = {
        {"code page 1252 holds it", u"7,Se\u00E1n,\u20AC60",
         "7,Se\xE1n,\x80"
         "60\r\n"},
        {"macrons", u"12,T\u0101ne,Ng\u0101ta,\u014Ctaki",
         "\xEF\xBB\xBF"
         "12,T\xC4\x81ne,Ng\xC4\x81ta,\xC5\x8Ctaki\r\n"},
        {"one such letter among others", u"3,Zo\u00EB \u0141ukasz",
         "\xEF\xBB\xBF"
         "3,Zo\xC3\xAB \xC5\x81ukasz\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->Clear();
        form->AddLine(c.line);
        // A finished export hides the window, so each case shows it again.
        form->Show();
        boxes.AnswerFile(Utf8ToUtf16(file));
        form->Export(u"list.csv");
        EXPECT_EQ(ReadFile(file), c.bytes);
    }
    std::filesystem::remove(file);
}

TEST_F(MemoList, CancelledExportWritesNothingAndKeepsTheWindow) {
    form->AddLine(u"kept");
    form->Show();
    boxes.AnswerFile(String());
    // The suggested name is the path checked next, so an export that ignored the cancel and used
    // the suggestion would be noticed.
    form->Export(Utf8ToUtf16(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(form->GetVisible());
    EXPECT_EQ(Narrow(form->Lines()), (std::vector<std::string>{"kept"}));
    form->Hide();
}

TEST_F(MemoList, ExportToAFolderThatIsMissingRaisesAndKeepsTheLines) {
    form->AddLine(u"kept");
    form->Show();
    boxes.AnswerFile(u"/nonexistent-folder/list.csv");
    // The error has to leave Export before the window is hidden, so that the lines are still there
    // for another try.
    EXPECT_THROW(form->Export(u"list.csv"), platform::EStreamError);
    EXPECT_TRUE(form->GetVisible());
    EXPECT_EQ(Narrow(form->Lines()), (std::vector<std::string>{"kept"}));
    form->Hide();
}

TEST_F(MemoList, PrintingAsksForThePrinterAndPrintsEvenWhenTheDialogIsCancelled) {
    // Makes a PDF file at path the selected output for this test. Cancelling the dialog leaves
    // that selection in force, so the job still has a place to go.
    gui::ScopedPrinterSelection selected({String(), Utf8ToUtf16(path)});
    form->AddLine(u"*******************    Year 2026");
    form->AddLine(u"1,  14/02/2026, $60,  Cash,  Seán O'Brien");
    boxes.Answer(gui::mrCancel);
    form->PrintLines();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].kind, gui::TBoxKind::PrinterSetup);
    EXPECT_EQ(
        PrintedPages(path),
        (std::vector<std::vector<std::string>>{
            {"*******************    Year 2026", "1,  14/02/2026, $60,  Cash,  Seán O'Brien"}}));

    // A PDF file chosen in the dialog takes the job.
    const std::string chosen = path + "-chosen.pdf";
    boxes.AnswerPrinter(String(), Utf8ToUtf16(chosen));
    form->PrintLines();
    EXPECT_EQ(PrintedLines(chosen).size(), 2u);
    std::filesystem::remove(chosen);
}

}  // namespace
}  // namespace club::test
