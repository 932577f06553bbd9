#pragma once

// Reading printed output back: a test points the printer at a PDF file of its own and reads
// the text with `pdftotext -layout`, one list of lines per page. The text is read on the
// printer's fixed character grid with the page margin taken off, so that leading blanks of
// the printed lines survive (plain -layout drops the blanks all lines of a page share). The
// grid comes from the printing unit (tests/club/integration/PrintedText.h passes it).

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvtest {

// The printer's character grid: the width of a character and the margin in characters.
struct PdfGrid {
    double pitchPoints;
    int marginColumns;
};

// A file name in the temporary folder, private to this process (ctest runs tests in parallel).
inline std::string TempPdfPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("qv-print-" + std::to_string(::getpid()) + "-" + name + ".pdf"))
        .string();
}

// The pages of a PDF as `pdftotext -layout` reads them: lines without their trailing blanks,
// and without the empty lines that end each page.
inline std::vector<std::vector<std::string>> PdfPages(const std::string& path, PdfGrid grid) {
    std::string command =
        "pdftotext -layout -fixed " + std::to_string(grid.pitchPoints) + " '" + path + "' - 2>&1";
    const std::string margin(grid.marginColumns, ' ');
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run pdftotext");
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, got);
    if (::pclose(pipe) != 0) throw std::runtime_error("pdftotext failed: " + text);

    std::vector<std::vector<std::string>> pages;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\f', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> lines;
        size_t lineStart = start;
        while (lineStart < end) {
            size_t lineEnd = text.find('\n', lineStart);
            if (lineEnd == std::string::npos || lineEnd > end) lineEnd = end;
            std::string line = text.substr(lineStart, lineEnd - lineStart);
            line.erase(line.find_last_not_of(' ') + 1);
            if (!line.empty()) {
                if (line.compare(0, margin.size(), margin) != 0)
                    throw std::runtime_error("text in the page margin: " + line);
                line.erase(0, margin.size());
            }
            lines.push_back(line);
            lineStart = lineEnd + 1;
        }
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        pages.push_back(lines);
        start = end + 1;
    }
    return pages;
}

// All pages' lines in one list.
inline std::vector<std::string> PdfLines(const std::string& path, PdfGrid grid) {
    std::vector<std::string> all;
    for (const auto& page : PdfPages(path, grid)) all.insert(all.end(), page.begin(), page.end());
    return all;
}

}  // namespace qvtest
