#pragma once

// Printing over Qt Print Support. One printer is selected for the whole process: a CUPS
// printer by name, the system's default printer, or a PDF file. Reports print as text jobs:
// BeginDoc, one line per Writeln in "Courier New" 10 pt on A4, EndDoc. A line holding only the
// form feed (12) ends the page; a full page goes on to the next; a line wider than the page
// wraps onto the next line, so nothing is cut off.
//
// TPrinterSetupDialog asks the user for a printer or a PDF file through the box seam
// (Boxes.h), so that a test answers it like any other box.

#include <memory>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Objects.h"
#include "platform/Text.h"

class QPrinter;

namespace platform::gui {

PLATFORM_DECLARE_EXCEPTION(EPrinter, Exception);

// The character that, alone on a line, starts a new page.
constexpr char16_t FormFeed = 12;

// The page: A4, "Courier New" 10 pt, whose characters (and those of its substitutes) are
// 0.6 em wide; the margin all round is five characters, so that a reader of the output finds
// the text on whole columns.
constexpr int ReportFontPoints = 10;
constexpr double ReportCharWidthPoints = 6;
constexpr int PageMarginChars = 5;
constexpr double PageMarginPoints = PageMarginChars * ReportCharWidthPoints;

// Where jobs go. An output file name selects a PDF file; otherwise the printer name selects a
// CUPS printer, and an empty name the system's default printer.
struct TPrinterSelection {
    String printerName;
    String outputFileName;

    bool operator==(const TPrinterSelection&) const = default;
};

class TPrinter {
public:
    TPrinter();
    ~TPrinter();
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;

    const TPrinterSelection& GetSelection() const { return fSelection; }
    // Raises EPrinter while a job runs.
    void SetSelection(const TPrinterSelection& selection);
    // The names of the printers the system knows (CUPS); empty when there are none.
    static std::vector<String> PrinterNames();

    // Starts a job on the selected printer; raises EPrinter when a job runs already or the
    // printer (or the PDF file) cannot be opened.
    void BeginDoc();
    // One line (a text with line ends is several lines). Raises EPrinter outside a job.
    void Writeln(const String& text = String());
    // Ends the page now; the next line starts a new one.
    void NewPage();
    // Ends the job and sends it.
    void EndDoc();
    // Drops the job: nothing more is drawn, a PDF file is left as far as it got.
    void Abort();
    bool GetPrinting() const { return fJob != nullptr; }
    // The page being written, from 1; 0 outside a job.
    int GetPageNumber() const;
    // Whole characters that fit one printed line, and lines that fit one page.
    int CharsPerLine() const;
    int LinesPerPage() const;

    // BeginDoc, each line, EndDoc; a failure on the way aborts the job and goes on up.
    void PrintLines(const std::vector<String>& lines);

private:
    struct Job;
    void RequireJob() const;
    void WriteOneLine(const String& line);
    void StartPendingPages();

    TPrinterSelection fSelection;
    std::unique_ptr<Job> fJob;  // set between BeginDoc and EndDoc/Abort
};

// The process-wide printer, built on first use.
TPrinter& Printer();

// Selects a printer for the length of a scope and puts the previous selection back (tests).
class ScopedPrinterSelection {
public:
    explicit ScopedPrinterSelection(const TPrinterSelection& selection);
    ScopedPrinterSelection(const ScopedPrinterSelection&) = delete;
    ScopedPrinterSelection& operator=(const ScopedPrinterSelection&) = delete;
    ~ScopedPrinterSelection();

private:
    TPrinterSelection fPrevious;
};

// The printer-setup dialog a window owns: a QPrintDialog for a printer or a PDF file, shown
// through the box seam. Its answer changes the selected printer when the user confirms; a
// print that follows runs on whatever printer is then selected.
class TPrinterSetupDialog : public TComponent {
    PLATFORM_CLASS(TPrinterSetupDialog, TComponent)
    explicit TPrinterSetupDialog(TComponent* owner);

    // True when the user confirmed a selection.
    bool Execute();
};

}  // namespace platform::gui
