#pragma once

// What the XML export tests share: temporary files, the rows of a written document as a real
// parser (python3's xml.dom.minidom) reads them, and the row lines of the text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace xml_test {

// Unique per process: ctest runs the tests of this file side by side.
inline std::filesystem::path TempPath(const std::string& name) {
    return std::filesystem::path(testing::TempDir()) /
           ("qv-" + std::to_string(getpid()) + "-" + name);
}

// The document read back by a real parser: per row its attributes as sorted JSON with
// ASCII escapes. Empty when python3 is not there; "ERROR" when the parser refuses it.
inline std::string ParsedRows(const std::string& xml) {
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) return {};
    const auto path = TempPath("rowset_parse.xml");
    std::ofstream(path, std::ios::binary) << xml;
    const std::string command =
        "python3 -c 'import sys, json, xml.dom.minidom as m\n"
        "d = m.parse(sys.argv[1])\n"
        "for r in d.getElementsByTagName(\"z:row\"):\n"
        "    print(json.dumps(dict(r.attributes.items()), sort_keys=True))' " +
        path.string() + " 2>/dev/null || echo ERROR";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
        pclose(pipe);
    }
    std::filesystem::remove(path);
    return out;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of the rows, one per record.
inline std::vector<std::string> RowLines(const std::string& xml) {
    std::vector<std::string> rows;
    for (size_t at = xml.find("<z:row"); at != std::string::npos; at = xml.find("<z:row", at)) {
        const size_t end = xml.find("/>", at);
        rows.push_back(xml.substr(at, end + 2 - at));
        at = end;
    }
    return rows;
}

}  // namespace xml_test
