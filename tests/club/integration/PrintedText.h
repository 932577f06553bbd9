#pragma once

// What the program printed, read back from the PDF file the test pointed the printer at:
// `ScopedPrinterSelection pdf({String(), Utf8ToUtf16(path)});`, print, then
// `PrintedLines(path)` (all pages) or `PrintedPages(path)`.

#include <string>
#include <vector>

#include "platform/gui/Printing.h"
#include "support/PdfText.h"

namespace club::test {

inline qvtest::PdfGrid PrinterGrid() {
    return {platform::gui::ReportCharWidthPoints, platform::gui::PageMarginChars};
}

inline std::vector<std::vector<std::string>> PrintedPages(const std::string& path) {
    return qvtest::PdfPages(path, PrinterGrid());
}

inline std::vector<std::string> PrintedLines(const std::string& path) {
    return qvtest::PdfLines(path, PrinterGrid());
}

// A PDF file name private to this process and test.
inline std::string PrintedFilePath(const std::string& name) {
    return qvtest::TempPdfPath(name);
}

}  // namespace club::test
