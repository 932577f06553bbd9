/*
 * Keeps an ini file in memory as sections of lines and writes the whole file again after each
 * change. Parsing keeps comments, blank lines and the order of entries, so a save brings them back
 * around the changed key. Reads are answered from memory alone, and a change made to the file by
 * others after construction is not seen and is overwritten by the next write.
 */
#include "platform/IniFiles.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

}  // namespace

TIniContent::Section* TIniContent::FindSection(StringView name) {
    for (Section& section : Sections)
        if (SameText(section.Name, name)) return &section;
    return nullptr;
}

const TIniContent::Section* TIniContent::FindSection(StringView name) const {
    return const_cast<TIniContent*>(this)->FindSection(name);
}

const TIniContent::Line* TIniContent::FindKey(StringView section, StringView key) const {
    const Section* found = FindSection(section);
    if (!found) return nullptr;
    // Lines with an empty key hold comments, blanks and other raw text and never match; among
    // duplicate keys the first one wins.
    for (const Line& line : found->Lines)
        if (!line.Key.empty() && SameText(line.Key, key)) return &line;
    return nullptr;
}

void TIniContent::Put(StringView section, StringView key, StringView value) {
    Section* found = FindSection(section);
    if (!found) {
        Sections.push_back(Section{String(section), {}});
        found = &Sections.back();
    }
    for (Line& line : found->Lines) {
        if (!line.Key.empty() && SameText(line.Key, key)) {
            line.Value = String(value);
            return;
        }
    }
    // A new key goes after the section's last entry, before the blank lines that part it
    // from the next section.
    auto at = found->Lines.end();
    // For the lines a=1, blank, blank the walk stops just after a=1. A comment has text in Value,
    // so it ends the walk and stays above the new key.
    while (at != found->Lines.begin() && std::prev(at)->Key.empty() &&
           Trim(std::prev(at)->Value).empty())
        --at;
    found->Lines.insert(at, Line{String(key), String(value)});
}

bool TIniContent::Remove(StringView section, StringView key) {
    Section* found = FindSection(section);
    if (!found) return false;
    for (auto it = found->Lines.begin(); it != found->Lines.end(); ++it) {
        if (!it->Key.empty() && SameText(it->Key, key)) {
            found->Lines.erase(it);
            return true;
        }
    }
    return false;
}

TIniContent ParseIniText(std::string_view utf8) {
    if (utf8.substr(0, Utf8Bom.size()) == Utf8Bom) utf8.remove_prefix(Utf8Bom.size());
    TIniContent content;
    // The nameless section is there from the start, so Sections.back() is valid for lines above
    // the first head.
    content.Sections.push_back(TIniContent::Section{});
    while (!utf8.empty()) {
        size_t end = utf8.find('\n');
        std::string_view raw = utf8.substr(0, end);
        utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        String line = Utf8ToUtf16(raw);
        String trimmed = Trim(line);
        if (trimmed.size() >= 2 && trimmed.front() == u'[' && trimmed.back() == u']') {
            content.Sections.push_back(
                TIniContent::Section{Trim(StringView(trimmed).substr(1, trimmed.size() - 2)), {}});
            continue;
        }
        // Only the first equals sign parts key and value: "a = b=c" gives the key a and the value
        // b=c.
        size_t equals = line.find(u'=');
        String key = equals == String::npos ? String() : Trim(StringView(line).substr(0, equals));
        bool comment = !trimmed.empty() && (trimmed.front() == u';' || trimmed.front() == u'#');
        if (key.empty() || comment) {
            // Comments, blank lines and lines without a key keep their whole untrimmed text in
            // Value, and FormatIniText writes it without an equals sign.
            content.Sections.back().Lines.push_back(TIniContent::Line{String(), line});
            continue;
        }
        content.Sections.back().Lines.push_back(
            TIniContent::Line{key, Trim(StringView(line).substr(equals + 1))});
    }
    return content;
}

// Lines end in LF alone and no byte order mark is written, whatever the file held when read. A
// head [] further down also has an empty name, but it is not the first section and so keeps its
// head.
std::string FormatIniText(const TIniContent& content) {
    std::string text;
    for (const TIniContent::Section& section : content.Sections) {
        // The nameless section exists only for lines above the first head.
        if (!section.Name.empty() || &section != &content.Sections.front())
            text += "[" + Utf16ToUtf8(section.Name) + "]\n";
        for (const TIniContent::Line& line : section.Lines) {
            if (!line.Key.empty()) text += Utf16ToUtf8(line.Key) + "=";
            text += Utf16ToUtf8(line.Value) + "\n";
        }
    }
    return text;
}

TIniFile::TIniFile(const String& fileName) : fFileName(fileName) {
    std::ifstream file(Utf16ToUtf8(fFileName), std::ios::binary);
    std::stringstream text;
    // A missing or unreadable file leaves the text empty and raises nothing; the content is then
    // just the nameless section.
    if (file) text << file.rdbuf();
    fContent = ParseIniText(text.str());
}

String TIniFile::ReadString(StringView section, StringView ident, StringView defaultValue) const {
    const TIniContent::Line* line = fContent.FindKey(section, ident);
    return line ? line->Value : String(defaultValue);
}

int TIniFile::ReadInteger(StringView section, StringView ident, int defaultValue) const {
    const TIniContent::Line* line = fContent.FindKey(section, ident);
    return line ? StrToIntDef(line->Value, defaultValue) : defaultValue;
}

// A section holding only comments or blank lines counts as absent, as it does once its last key is
// deleted.
bool TIniFile::SectionExists(StringView section) const {
    const TIniContent::Section* found = fContent.FindSection(section);
    if (!found) return false;
    for (const TIniContent::Line& line : found->Lines)
        if (!line.Key.empty()) return true;
    return false;
}

bool TIniFile::ValueExists(StringView section, StringView ident) const {
    return fContent.FindKey(section, ident) != nullptr;
}

void TIniFile::WriteString(StringView section, StringView ident, StringView value) {
    // Kept for the rollback: when the file cannot be written, memory goes back to what it held, so
    // later reads do not show a value that was not saved.
    TIniContent before = fContent;
    fContent.Put(section, ident, value);
    try {
        UpdateFile();
    } catch (...) {
        fContent = std::move(before);
        throw;
    }
}

void TIniFile::WriteInteger(StringView section, StringView ident, int value) {
    WriteString(section, ident, IntToStr(value));
}

void TIniFile::DeleteKey(StringView section, StringView ident) {
    TIniContent before = fContent;
    // Nothing was removed, so the file is not rewritten.
    if (!fContent.Remove(section, ident)) return;
    try {
        UpdateFile();
    } catch (...) {
        fContent = std::move(before);
        throw;
    }
}

void TIniFile::UpdateFile() {
    // Written beside the file and renamed over it: a failed write leaves the old file whole.
    const std::string path = Utf16ToUtf8(fFileName);
    // The process number keeps two processes that write the same file from sharing a temporary
    // one.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    const std::string text = FormatIniText(fContent);
    bool written = false;
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (file) {
            file.write(text.data(), std::streamsize(text.size()));
            // Closed explicitly, so that an error in flushing the last bytes shows in fail()
            // before the rename.
            file.close();
            written = !file.fail();
        }
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return;
    std::remove(temporary.c_str());
    throw EIniFileException(u"Unable to write to " + fFileName);
}

}  // namespace platform
