// Text jobs on the selected printer, read back from a PDF file, and the printer-setup dialog
// answered through the scripted boxes.

#include <filesystem>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "platform/gui/Printing.h"
#include "support/PdfText.h"

namespace qvtest {
namespace {

using Pages = std::vector<std::vector<std::string>>;

// A String rather than a literal, so that it can stand as a line of its own or be joined to text,
// as in `u"one\n" + FF`, where two literals could not be added.
const String FF(1, FormFeed);

// Gives the reader the character width and the margin, so that blanks at the start of a line can
// be told from the page margin. The outer vector holds pages and the inner one lines: a blank page
// is an empty inner vector, a blank line an empty string.
Pages PdfPages(const std::string& path) {
    return qvtest::PdfPages(path, {ReportCharWidthPoints, PageMarginChars});
}

std::vector<std::string> PdfLines(const std::string& path) {
    return qvtest::PdfLines(path, {ReportCharWidthPoints, PageMarginChars});
}

// Gives each test a PDF file of its own and keeps it selected as the printer until TearDown. A
// test may change the selection through the dialog; resetting `selection` ends that too.
class PrintingTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->name());
        // A parameterized test's name holds a slash, as in "FormFeedLinesEndPages/BetweenLines",
        // which in a path would name a folder.
        for (char& c : name)
            if (c == '/') c = '_';
        path = TempPdfPath(name);
        // A file left by an earlier run would spoil the tests that look at whether the path
        // exists, and would make the setup dialog propose another name.
        std::filesystem::remove(path);
        // An empty printer name with a file name sends the job to that PDF file.
        selection = std::make_unique<ScopedPrinterSelection>(
            TPrinterSelection{String(), platform::Utf8ToUtf16(path)});
    }
    // The selection goes first because it ends a job still open; only then is the file removed.
    void TearDown() override {
        selection.reset();
        std::filesystem::remove(path);
        GuiTest::TearDown();
    }

    // Runs a whole job and reads the pages back from the fixture's own path, so it suits only
    // tests that leave that path selected. The job must have ended by the time the file is read.
    Pages Print(const std::vector<String>& lines) {
        Printer().PrintLines(lines);
        EXPECT_FALSE(Printer().GetPrinting());
        return PdfPages(path);
    }

    std::string path;
    std::unique_ptr<ScopedPrinterSelection> selection;
};

TEST_F(PrintingTest, LinesComeOutAsWrittenWithTheirLeadingBlanks) {
    // The empty string must come back as a line of its own, and the accented names check that text
    // outside ASCII survives the way to the PDF and back to UTF-8.
    Pages pages = Print({u" KOWI INVOICE 14/02/2026", u" Round 1 Hampton Downs", u"", u"   three",
                         u"Seán O'Brien, Zoë Müller", u" ."});
    EXPECT_EQ(pages, (Pages{{" KOWI INVOICE 14/02/2026", " Round 1 Hampton Downs", "", "   three",
                             "Seán O'Brien, Zoë Müller", " ."}}));
}

TEST_F(PrintingTest, TheReportFontIsMonospaced) {
    // In a proportional font the bars after the gaps would stand in different columns.
    EXPECT_EQ(Print({u"iiiii     |", u"WWWWW     |", u"1.1.1     |"}),
              (Pages{{"iiiii     |", "WWWWW     |", "1.1.1     |"}}));
}

// One job and the pages it must give. `name` becomes the end of the test's name, so it may hold
// only letters, digits and underscores.
struct PageBreakCase {
    const char* name;
    std::vector<String> lines;
    Pages pages;
};

// googletest finds this by argument-dependent lookup and prints the case's name in messages
// instead of the bytes of the struct.
void PrintTo(const PageBreakCase& c, std::ostream* os) {
    *os << c.name;
}

class PrintingPageBreak : public PrintingTest,
                          public ::testing::WithParamInterface<PageBreakCase> {};

TEST_P(PrintingPageBreak, FormFeedLinesEndPages) {
    EXPECT_EQ(Print(GetParam().lines), GetParam().pages);
}

// The form feed counts as a line even inside one String, since the text is split at its line ends
// first. `{{}}` is one page without lines, not an empty list of pages: an empty job still writes a
// page.
INSTANTIATE_TEST_SUITE_P(
    Printing, PrintingPageBreak,
    ::testing::Values(
        PageBreakCase{"BetweenLines", {u"one", FF, u"two"}, {{"one"}, {"two"}}},
        // A report that ends in a form feed leaves no empty page behind.
        PageBreakCase{"AtTheEnd", {u"one", FF}, {{"one"}}},
        PageBreakCase{"TwoInARowLeaveABlankPage", {u"one", FF, FF, u"two"}, {{"one"}, {}, {"two"}}},
        PageBreakCase{"InsideAText", {u"one\n" + FF + u"\ntwo"}, {{"one"}, {"two"}}},
        PageBreakCase{"WithCarriageReturns", {u"one\r\n" + FF + u"\r\ntwo"}, {{"one"}, {"two"}}},
        // Only a line holding the form feed alone breaks the page.
        PageBreakCase{"NotBesideText", {u"one", FF + u"x", u"two"}, {{"one", "x", "two"}}},
        PageBreakCase{"EmptyJob", {}, {{}}}),
    [](const ::testing::TestParamInfo<PageBreakCase>& info) { return info.param.name; });

TEST_F(PrintingTest, AFullPageGoesOnToTheNextAndNothingIsLost) {
    Printer().BeginDoc();
    const int perPage = Printer().LinesPerPage();
    // Two full pages and three lines more, so both an ordinary page change and a partly filled
    // last page occur.
    const int total = perPage * 2 + 3;
    std::vector<std::string> expected;
    for (int i = 1; i <= total; ++i) {
        std::string line = "line " + std::to_string(i);
        Printer().Writeln(platform::Utf8ToUtf16(line));
        expected.push_back(line);
        EXPECT_EQ(Printer().GetPageNumber(), (i - 1) / perPage + 1) << line;
    }
    Printer().EndDoc();
    Pages pages = PdfPages(path);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].size(), static_cast<size_t>(perPage));
    EXPECT_EQ(pages[1].size(), static_cast<size_t>(perPage));
    EXPECT_EQ(PdfLines(path), expected);
}

TEST_F(PrintingTest, SixTicketsOfTheDemoEventFitOnePage) {
    // The demo event's first six tickets take 55 lines between them; the seventh follows the
    // form feed on page two.
    constexpr int SixTicketLines = 55;
    std::vector<String> lines;
    for (int i = 1; i <= SixTicketLines; ++i)
        lines.push_back(u" ticket line " + platform::Utf8ToUtf16(std::to_string(i)));
    lines.push_back(FF);
    lines.push_back(u" KOWI INVOICE");
    Pages pages = Print(lines);
    // If a page held only 54 lines, the last ticket line would run over to a page of its own and
    // the form feed would make a third.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].size(), static_cast<size_t>(SixTicketLines));
    EXPECT_EQ(pages[0].back(), " ticket line 55");
    EXPECT_EQ(pages[1], (std::vector<std::string>{" KOWI INVOICE"}));
}

TEST_F(PrintingTest, ALongLineWrapsAndNothingIsCutOff) {
    Printer().BeginDoc();
    const int width = Printer().CharsPerLine();
    EXPECT_GE(width, 80);  // an 80-column report line fits A4 in 10 pt
    // The job was opened only to measure the line. Left open, it would make the next BeginDoc
    // throw.
    Printer().Abort();

    struct Case {
        int length;
        int lines;
    };
    // With a width of 80 the lengths are 80, 81 and 165: exactly one line, one character over, and
    // 80 + 80 + 5.
    for (Case c : {Case{width, 1}, Case{width + 1, 2}, Case{width * 2 + 5, 3}}) {
        std::string text;
        // Neighbouring letters differ, so a character lost or doubled at a wrap shows in the
        // joined text. There are no blanks at which a line could break early.
        for (int i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
        // The comma operator runs the print first, drops its pages and hands on the path, so
        // PdfLines reads the file just written.
        std::vector<std::string> got =
            PdfLines((Print({platform::Utf8ToUtf16(text), u"after"}), path));
        // One more than the wrapped pieces, for "after", which must start a line of its own. The
        // assertion also guards the indexing below.
        ASSERT_EQ(got.size(), static_cast<size_t>(c.lines + 1)) << c.length;
        std::string joined;
        for (int i = 0; i < c.lines; ++i) {
            EXPECT_LE(got[i].size(), static_cast<size_t>(width));
            joined += got[i];
        }
        EXPECT_EQ(joined, text);
        EXPECT_EQ(got.back(), "after");
    }
}

TEST_F(PrintingTest, AWrappedLineAtThePageFootContinuesOnTheNextPage) {
    Printer().BeginDoc();
    const int perPage = Printer().LinesPerPage();
    const int width = Printer().CharsPerLine();
    // One line fewer than the page holds, which leaves room for just the first piece of the
    // wrapped line.
    for (int i = 1; i < perPage; ++i) Printer().Writeln(u"x");
    Printer().Writeln(String(width, u'a') + String(3, u'b'));
    Printer().EndDoc();
    Pages pages = PdfPages(path);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].back(), std::string(width, 'a'));
    EXPECT_EQ(pages[1], (std::vector<std::string>{"bbb"}));
}

TEST_F(PrintingTest, MisuseRaisesThePrinterErrorAndLeavesNoJobBehind) {
    EXPECT_THROW(Printer().Writeln(u"x"), EPrinter);
    EXPECT_THROW(Printer().EndDoc(), EPrinter);
    EXPECT_THROW(Printer().NewPage(), EPrinter);
    Printer().BeginDoc();
    // A refused call must not disturb the job already running: it stays open, and its text is the
    // only line in the file.
    EXPECT_THROW(Printer().BeginDoc(), EPrinter);
    EXPECT_THROW(Printer().SetSelection({}), EPrinter);
    EXPECT_TRUE(Printer().GetPrinting());
    Printer().Writeln(u"still printing");
    Printer().EndDoc();
    EXPECT_EQ(PdfLines(path), (std::vector<std::string>{"still printing"}));
}

TEST_F(PrintingTest, APrinterThatCannotBeOpenedFailsAtBeginDocAndTheNextJobRuns) {
    struct Case {
        TPrinterSelection selection;
        const char* message;
    };
    const Case cases[] = {
        {{String(), u"/nonexistent-folder/out.pdf"}, "Cannot print to the file"},
        {{u"qv-no-such-printer", String()}, "Printer selected is not valid"},
    };
    for (const Case& c : cases) {
        {
            // The inner block ends this selection before the next print, which therefore goes to
            // the fixture's PDF again.
            ScopedPrinterSelection bad(c.selection);
            try {
                Printer().BeginDoc();
                ADD_FAILURE() << c.message;
            } catch (const EPrinter& e) {
                EXPECT_NE(Narrow(e.Message()).find(c.message), std::string::npos)
                    << Narrow(e.Message());
            }
            // A BeginDoc that throws must not leave the printer marked as printing, or the
            // following job could not begin.
            EXPECT_FALSE(Printer().GetPrinting());
        }
        EXPECT_EQ(Print({u"next"}), (Pages{{"next"}}));
    }
}

TEST_F(PrintingTest, SetupDialogChoiceSelectsThePrinterAndCancelKeepsTheLastOne) {
    TPrinterSetupDialog dialog(nullptr);
    const std::string other = TempPdfPath("setup-other");
    std::filesystem::remove(other);
    boxes.AnswerPrinter(String(), platform::Utf8ToUtf16(other));
    EXPECT_TRUE(dialog.Execute());
    ASSERT_EQ(boxes.Shown().size(), 1u);
    // The dialog opens on the printer selected before.
    EXPECT_EQ(boxes.Shown()[0].kind, TBoxKind::PrinterSetup);
    EXPECT_EQ(boxes.Shown()[0].fileName, platform::Utf8ToUtf16(path));
    EXPECT_EQ(Printer().GetSelection(),
              (TPrinterSelection{String(), platform::Utf8ToUtf16(other)}));

    // Cancelled: the print still runs, on the printer chosen last.
    boxes.Answer(mrCancel);
    EXPECT_FALSE(dialog.Execute());
    Printer().PrintLines({u"after cancel"});
    EXPECT_EQ(PdfLines(other), (std::vector<std::string>{"after cancel"}));
    // The dialog's choice outlives the dialog and the cancel, so nothing was written to the
    // fixture's file.
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove(other);

    // Choosing a printer by name clears the output file. Nothing is printed on it, so it need not
    // exist: a missing printer is refused only at BeginDoc.
    boxes.AnswerPrinter(u"office-laser");
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(Printer().GetSelection(), (TPrinterSelection{u"office-laser", String()}));
    EXPECT_TRUE(boxes.Unexpected().empty());
}

TEST_F(PrintingTest, SetupDialogProposesAFreeNameBesideAPdfThatHoldsAReport) {
    TPrinterSetupDialog dialog(nullptr);
    const std::filesystem::path printed(path);
    const auto beside = [&](const std::string& name) {
        return (printed.parent_path() / (printed.stem().string() + name + ".pdf")).string();
    };
    // The fixture clears only its own path. Leftover neighbours would shift the proposed names.
    for (const std::string& name : {beside("-2"), beside("-3")}) std::filesystem::remove(name);
    struct Step {
        const char* printed;  // what the print before wrote
        std::string proposed;
    };
    // Nothing is printed before the first step, so the path itself is free. "first" then fills it
    // and the proposal moves to "-2"; "second" fills that and it moves to "-3".
    const Step steps[] = {{nullptr, path}, {"first", beside("-2")}, {"second", beside("-3")}};
    std::vector<std::string> written;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.proposed);
        if (step.printed != nullptr) {
            Printer().PrintLines({platform::Utf8ToUtf16(step.printed)});
            written.push_back(Narrow(Printer().GetSelection().outputFileName));
        }
        // The user takes what the dialog proposes.
        boxes.OnShow = [&](const TBoxRequest& request) {
            boxes.AnswerPrinter(String(), request.fileName);
        };
        EXPECT_TRUE(dialog.Execute());
        // Left in place, the handler would also queue a printer answer when the dialog to be
        // cancelled is shown.
        boxes.OnShow = nullptr;
        EXPECT_EQ(Narrow(boxes.Shown().back().fileName), step.proposed);
        EXPECT_EQ(Narrow(Printer().GetSelection().outputFileName), step.proposed);
    }
    // Cancelled, the print goes to the free name too: no report is printed over.
    Printer().PrintLines({u"third"});
    boxes.Answer(mrCancel);
    EXPECT_FALSE(dialog.Execute());
    Printer().PrintLines({u"after cancel"});
    EXPECT_EQ(PdfLines(path), (std::vector<std::string>{"first"}));
    EXPECT_EQ(PdfLines(beside("-2")), (std::vector<std::string>{"second"}));
    EXPECT_EQ(PdfLines(beside("-3")), (std::vector<std::string>{"third"}));
    EXPECT_EQ(PdfLines(beside("-4")), (std::vector<std::string>{"after cancel"}));
    for (const std::string& name : {beside("-2"), beside("-3"), beside("-4")})
        std::filesystem::remove(name);
    EXPECT_TRUE(boxes.Unexpected().empty());
}

TEST_F(PrintingTest, ScopedSelectionPutsThePreviousPrinterBackAndEndsAnOpenJob) {
    const TPrinterSelection before = Printer().GetSelection();
    {
        ScopedPrinterSelection inner({u"somewhere", String()});
        EXPECT_EQ(Printer().GetSelection().printerName, u"somewhere");
    }
    EXPECT_EQ(Printer().GetSelection(), before);
    {
        ScopedPrinterSelection inner({String(), platform::Utf8ToUtf16(TempPdfPath("scoped"))});
        // The job is still open when `inner` goes. SetSelection throws during a job, so the job
        // has to end before the earlier selection can return.
        Printer().BeginDoc();
    }
    EXPECT_FALSE(Printer().GetPrinting());
    EXPECT_EQ(Printer().GetSelection(), before);
    std::filesystem::remove(TempPdfPath("scoped"));
}

TEST_F(PrintingTest, QtPrinterDialogRefusesToWaitOffscreen) {
    TQtBoxes qt;
    // Replaces the fixture's scripted boxes for this test. With nobody to answer offscreen,
    // Execute must throw instead of waiting, and leave the selection alone.
    ScopedBoxes installed(qt);
    TPrinterSetupDialog dialog(nullptr);
    EXPECT_THROW(dialog.Execute(), platform::EInvalidOperation);
    EXPECT_EQ(Printer().GetSelection().outputFileName, platform::Utf8ToUtf16(path));
}

}  // namespace
}  // namespace qvtest
