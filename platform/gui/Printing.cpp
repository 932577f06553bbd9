/*
 * Draws text lines page by page with a QPainter, one job at a time, on the printer or PDF file
 * that is selected. BeginDoc opens the target and measures how much fits a page; Writeln splits
 * the text at line feeds, wraps each line and draws the pieces; EndDoc or Abort closes the job. A
 * job runs exactly while fJob is set, and the selection cannot change during that time. Page
 * breaks are only counted at first and carried out when the next line is drawn.
 */
#include "platform/gui/Printing.h"

#include <QFont>
#include <QFontMetricsF>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "platform/Guards.h"
#include "platform/TextConvert.h"
#include "platform/gui/Boxes.h"
#include "platform/gui/Controls.h"

namespace platform::gui {

namespace {

constexpr char16_t LineFeed = 10;
constexpr char16_t CarriageReturn = 13;

const char16_t* const ReportFontName = u"Courier New";

// The first unit of a pair: U+1F600 is stored as D83D DE00, and a cut after D83D would break the
// character.
bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// A line cut into pieces of at most width code units, never between the halves of a
// surrogate pair; an empty line stays one empty piece.
std::vector<String> WrapLine(const String& line, int width) {
    std::vector<String> pieces;
    size_t start = 0;
    do {
        size_t length = std::min(line.size() - start, static_cast<size_t>(width));
        // The cut moves back one unit when it would split a pair. A piece of one unit is not
        // shortened, since an empty piece would never advance start and the loop would not end.
        if (start + length < line.size() && length > 1 && IsHighSurrogate(line[start + length - 1]))
            --length;
        pieces.push_back(line.substr(start, length));
        start += length;
    } while (start < line.size());
    return pieces;
}

}  // namespace

struct TPrinter::Job {
    QPrinter printer{QPrinter::HighResolution};
    // Declared after the printer so that it is destroyed first, while the device it paints on
    // still exists.
    QPainter painter;
    QFont font;
    qreal lineHeight = 0;
    qreal ascent = 0;
    int charsPerLine = 1;
    int linesPerPage = 1;
    int lineOnPage = 0;  // lines written on the current page
    int pageNumber = 1;
    int pendingPages = 0;  // pages ended by form feeds, started by the next line
};

TPrinter::TPrinter() = default;
TPrinter::~TPrinter() {
    // A job still open here is dropped, not sent.
    Abort();
}

void TPrinter::SetSelection(const TPrinterSelection& selection) {
    if (GetPrinting()) throw EPrinter(u"Printing in progress");
    fSelection = selection;
}

std::vector<String> TPrinter::PrinterNames() {
    std::vector<String> names;
    for (const QString& name : QPrinterInfo::availablePrinterNames())
        names.push_back(FromQString(name));
    return names;
}

void TPrinter::BeginDoc() {
    if (GetPrinting()) throw EPrinter(u"Printing in progress");
    // The job stays local until the painter has started, so a failure on the way leaves no job
    // behind and BeginDoc can be called again.
    auto job = std::make_unique<Job>();
    QPrinter& printer = job->printer;
    // The file name wins when both names are set.
    if (!fSelection.outputFileName.empty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(ToQString(fSelection.outputFileName));
    } else {
        QPrinterInfo info = fSelection.printerName.empty()
                                ? QPrinterInfo::defaultPrinter()
                                : QPrinterInfo::printerInfo(ToQString(fSelection.printerName));
        if (info.isNull()) {
            if (fSelection.printerName.empty())
                throw EPrinter(u"There is no default printer currently selected");
            throw EPrinter(u"Printer selected is not valid: " + fSelection.printerName);
        }
        printer.setOutputFormat(QPrinter::NativeFormat);
        printer.setPrinterName(info.printerName());
    }
    printer.setPageLayout(QPageLayout(
        QPageSize(QPageSize::A4), QPageLayout::Portrait,
        QMarginsF(PageMarginPoints, PageMarginPoints, PageMarginPoints, PageMarginPoints),
        QPageLayout::Point));

    job->font = QFont(ToQString(ReportFontName), ReportFontPoints);
    job->font.setStyleHint(QFont::TypeWriter);
    job->font.setFixedPitch(true);
    // Measured against the printer, so the sizes are in its pixels, the same unit as the paint
    // area below.
    QFontMetricsF metrics(job->font, &printer);
    job->lineHeight = metrics.lineSpacing();
    job->ascent = metrics.ascent();
    QRectF area = printer.pageLayout().paintRectPixels(printer.resolution());
    qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
    // With a fixed pitch the width of one letter stands for all. A4 is about 595 pt wide; less two
    // margins of 30 pt that leaves 535, and at 6 pt a character 89 fit. The lower limit of 1
    // matters: WrapLine would never end with a width of 0.
    job->charsPerLine = std::max(1, static_cast<int>(std::floor(area.width() / advance)));
    job->linesPerPage = std::max(1, static_cast<int>(std::floor(area.height() / job->lineHeight)));

    if (!job->painter.begin(&printer)) {
        if (!fSelection.outputFileName.empty())
            throw EPrinter(u"Cannot print to the file " + fSelection.outputFileName);
        throw EPrinter(u"Cannot start printing on " + fSelection.printerName);
    }
    job->painter.setFont(job->font);
    job->painter.setPen(Qt::black);
    fJob = std::move(job);
}

void TPrinter::RequireJob() const {
    if (!GetPrinting()) throw EPrinter(u"Printer is not currently printing");
}

void TPrinter::Writeln(const String& text) {
    RequireJob();
    size_t start = 0;
    // The last part is written even when empty: "a" with a line feed after it gives "a" and a
    // blank line, and an empty text gives one blank line.
    for (;;) {
        size_t end = text.find(LineFeed, start);
        String line = text.substr(start, end == String::npos ? String::npos : end - start);
        // Lines ending in carriage return and line feed lose both.
        if (!line.empty() && line.back() == CarriageReturn) line.pop_back();
        WriteOneLine(line);
        if (end == String::npos) break;
        start = end + 1;
    }
}

void TPrinter::WriteOneLine(const String& line) {
    // Only a form feed alone on its line ends the page; within a longer line it is drawn like
    // other text.
    if (line.size() == 1 && line[0] == FormFeed) {
        NewPage();
        return;
    }
    for (const String& piece : WrapLine(line, fJob->charsPerLine)) {
        StartPendingPages();
        // The page is full. With 60 lines a page, the pieces drawn at 0 to 59 fill it, and the
        // next one starts a new page at 0.
        if (fJob->lineOnPage >= fJob->linesPerPage) {
            ++fJob->pendingPages;
            StartPendingPages();
        }
        // drawText places the baseline, not the top, so the first line sits one ascent below the
        // upper edge.
        qreal baseline = fJob->lineOnPage * fJob->lineHeight + fJob->ascent;
        fJob->painter.drawText(QPointF(0, baseline), ToQString(piece));
        ++fJob->lineOnPage;
    }
}

// A page ended by a form feed is only started when something follows it, so that a report
// ending in a form feed leaves no empty page behind.
void TPrinter::StartPendingPages() {
    // Two form feeds in a row count as two breaks and leave a blank page between the texts.
    while (fJob->pendingPages > 0) {
        if (!fJob->printer.newPage()) throw EPrinter(u"Cannot start a new page");
        --fJob->pendingPages;
        ++fJob->pageNumber;
        fJob->lineOnPage = 0;
    }
}

void TPrinter::NewPage() {
    RequireJob();
    ++fJob->pendingPages;
}

void TPrinter::EndDoc() {
    RequireJob();
    // Taken out of fJob first, so the job is over even when finishing it fails. Page breaks still
    // pending are dropped with it.
    std::unique_ptr<Job> job = std::move(fJob);
    if (!job->painter.end()) throw EPrinter(u"The print job could not be finished");
}

void TPrinter::Abort() {
    if (!fJob) return;
    std::unique_ptr<Job> job = std::move(fJob);
    // The printer is aborted before the painter ends, because ending the painter is what finishes
    // a normal job.
    job->printer.abort();
    if (job->painter.isActive()) job->painter.end();
}

int TPrinter::GetPageNumber() const {
    // Counts breaks not yet carried out: after NewPage on page 1 this answers 2, though page 2
    // starts only with the next line.
    return fJob ? fJob->pageNumber + fJob->pendingPages : 0;
}

int TPrinter::CharsPerLine() const {
    RequireJob();
    return fJob->charsPerLine;
}

int TPrinter::LinesPerPage() const {
    RequireJob();
    return fJob->linesPerPage;
}

void TPrinter::PrintLines(const std::vector<String>& lines) {
    BeginDoc();
    // Set up after BeginDoc, so that when BeginDoc fails because another job runs, that job is
    // left alone. After a successful EndDoc there is no job and this does nothing.
    ScopeExit abort([this] {
        if (GetPrinting()) Abort();
    });
    for (const String& line : lines) Writeln(line);
    EndDoc();
}

TPrinter& Printer() {
    static TPrinter printer;
    return printer;
}

ScopedPrinterSelection::ScopedPrinterSelection(const TPrinterSelection& selection)
    : fPrevious(Printer().GetSelection()) {
    Printer().SetSelection(selection);
}

ScopedPrinterSelection::~ScopedPrinterSelection() {
    // The job must go first: SetSelection raises while one runs, and an exception leaving a
    // destructor ends the program.
    Printer().Abort();
    Printer().SetSelection(fPrevious);
}

namespace {

// A PDF file that already holds a report is not offered again: the next free name beside it
// is ("list.pdf", then "list-2.pdf", "list-3.pdf"), so that a print never silently replaces
// the one before it.
String FreePdfFileName(const String& fileName) {
    namespace fs = std::filesystem;
    std::error_code error;
    // An empty name means no PDF file and stays empty. A path that cannot be checked counts as
    // free.
    if (fileName.empty() || !fs::exists(fs::path(Utf16ToUtf8(fileName)), error)) return fileName;
    const fs::path given(Utf16ToUtf8(fileName));
    std::string stem = given.stem().string();
    // "list-2" goes on as "list-3", not "list-2-2".
    if (size_t dash = stem.rfind('-');
        dash != std::string::npos && dash + 1 < stem.size() &&
        stem.find_first_not_of("0123456789", dash + 1) == std::string::npos)
        stem.erase(dash);
    // Counting starts at 2 whatever number was cut off: with "list-2.pdf" taken, "list-2" is tried
    // again and then "list-3".
    for (int number = 2;; ++number) {
        fs::path candidate = given.parent_path() /
                             (stem + "-" + std::to_string(number) + given.extension().string());
        if (!fs::exists(candidate, error)) return Utf8ToUtf16(candidate.string());
    }
}

}  // namespace

TPrinterSetupDialog::TPrinterSetupDialog(TComponent* owner) : TComponent(owner) {}

bool TPrinterSetupDialog::Execute() {
    TBoxRequest request;
    request.kind = TBoxKind::PrinterSetup;
    request.buttons = mbOKCancel;
    request.type = mtCustom;
    request.printerName = Printer().GetSelection().printerName;
    request.fileName = FreePdfFileName(Printer().GetSelection().outputFileName);
    TBoxAnswer answer = Boxes().Show(request);
    if (answer.result != mrOk) {
        // The print runs all the same: into the free name, not over the last report.
        if (request.fileName != Printer().GetSelection().outputFileName)
            Printer().SetSelection(TPrinterSelection{request.printerName, request.fileName});
        return false;
    }
    // Both names are replaced together, so a printer answered without a file name also ends
    // printing to a PDF file.
    Printer().SetSelection(TPrinterSelection{answer.printerName, answer.fileName});
    return true;
}

}  // namespace platform::gui
