/*
 * Keeps settings as named sections of name and value strings in one text file, with a
 * registry-like class on top. TRegistry holds just the open path and two flags; its operations
 * load the store anew, look the section up ignoring case and, when they change something, write
 * the whole store back. A key must therefore be opened before values are read or written, and
 * writing needs OpenKey rather than OpenKeyReadOnly. Formatting and parsing are a pair: what
 * Escape encodes keeps the line structure intact, and Unescape undoes it.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {

namespace {

constexpr mode_t OwnerOnlyFile = S_IRUSR | S_IWUSR;
constexpr mode_t OwnerOnlyFolder = S_IRWXU;
static_assert(OwnerOnlyFile == 0600 && OwnerOnlyFolder == 0700);

// Text is escaped so that raw newlines, "=" and a leading "[" belong to the file format alone.
// Without the last, name "[a" with value "b]" would give the line "[a=b]" and read back as a
// section header; it is written as "\ba=b]" instead.
std::string Escape(StringView text) {
    std::string out;
    const std::string utf8 = Utf16ToUtf8(text);
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '=')
            out += "\\e";
        else if (c == '[' && i == 0)
            out += "\\b";
        else
            out += c;
    }
    return out;
}

// The default branch also decodes a doubled backslash, since it yields the character after the
// first one. A lone backslash at the very end is kept as it is.
String Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 'e':
                out += '=';
                break;
            case 'b':
                out += '[';
                break;
            default:
                out += text[i];
                break;
        }
    }
    return Utf8ToUtf16(out);
}

// The pointer goes into the vector, so adding a section to `data` may invalidate it.
TRegistrySection* FindSection(TRegistryData& data, StringView key) {
    for (TRegistrySection& section : data)
        if (SameText(section.Key, key)) return &section;
    return nullptr;
}

std::pair<String, String>* FindValue(TRegistrySection& section, StringView name) {
    for (auto& value : section.Values)
        if (SameText(value.first, name)) return &value;
    return nullptr;
}

// A missing file reads as an empty store, so the first write needs no setup.
TRegistryData LoadStore() {
    std::ifstream file(RegistryFilePath(), std::ios::binary);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return ParseRegistryText(text.str());
}

void SaveStore(const TRegistryData& data) {
    const std::string path = RegistryFilePath();
    const std::string folder = path.substr(0, path.rfind('/'));
    ::mkdir(folder.substr(0, folder.rfind('/')).c_str(), OwnerOnlyFolder);
    ::mkdir(folder.c_str(), OwnerOnlyFolder);
    // A new file replaces the old one whole, so a failed write never leaves half a store.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    // The mode argument counts only when open creates the file, and the umask can narrow it; the
    // fchmod after the writes also covers a leftover temporary file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, OwnerOnlyFile);
    if (fd < 0)
        throw ERegistryException(u"Failed to write the settings file: " +
                                 Utf8ToUtf16(std::strerror(errno)));
    const std::string text = FormatRegistryText(data);
    size_t written = 0;
    // write may accept fewer bytes than asked, so the loop goes on from `written`; an error ends
    // it and the length check below catches the shortfall.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += size_t(n);
    }
    ::fchmod(fd, OwnerOnlyFile);
    const bool ok = written == text.size() && ::close(fd) == 0;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw ERegistryException(u"Failed to write the settings file: " + Utf8ToUtf16(path));
    }
}

}  // namespace

TRegistryData ParseRegistryText(std::string_view text) {
    TRegistryData data;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Escape never leaves a raw carriage return, so one at the end comes from a CRLF line
        // ending.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Size 2 is enough: "[]" is the section with the empty key, which NormalKey yields for a
        // path of backslashes only.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            data.push_back({Unescape(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const size_t equals = line.find('=');
        // Lines without "=" or ahead of the first section are dropped, so the next save removes
        // them from the file.
        if (equals == std::string_view::npos || data.empty()) continue;
        data.back().Values.emplace_back(Unescape(line.substr(0, equals)),
                                        Unescape(line.substr(equals + 1)));
    }
    return data;
}

std::string FormatRegistryText(const TRegistryData& data) {
    std::string text;
    for (const TRegistrySection& section : data) {
        // A section name holds "]" at its end only as the closing bracket.
        text += "[" + Escape(section.Key) + "]\n";
        for (const auto& [name, value] : section.Values)
            text += Escape(name) + "=" + Escape(value) + "\n";
    }
    return text;
}

std::string RegistryFilePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // A relative path is ignored in favour of the home folder, so the location does not depend on
    // the working directory.
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home != nullptr ? home : "") + "/.config";
    }
    return folder + "/quorvantis/registry.ini";
}

// Strips outer backslashes and keeps inner ones: "\Software\App\" has first = 1 and last = 12,
// giving the 12 characters "Software\App".
String TRegistry::NormalKey(const String& key) {
    size_t first = key.find_first_not_of(u'\\');
    if (first == String::npos) return String();
    size_t last = key.find_last_not_of(u'\\');
    return key.substr(first, last - first + 1);
}

// The previous key is closed first, and the new state is set only after a successful save, so a
// false result or an exception leaves no key open.
bool TRegistry::OpenKey(const String& key, bool canCreate) {
    CloseKey();
    const String path = NormalKey(key);
    TRegistryData data = LoadStore();
    if (FindSection(data, path) == nullptr) {
        if (!canCreate) return false;
        data.push_back({path, {}});
        SaveStore(data);
    }
    fPath = path;
    fOpen = true;
    fWritable = true;
    return true;
}

// fWritable stays false from CloseKey, which makes WriteString throw and DeleteValue answer false.
bool TRegistry::OpenKeyReadOnly(const String& key) {
    CloseKey();
    const String path = NormalKey(key);
    TRegistryData data = LoadStore();
    if (FindSection(data, path) == nullptr) return false;
    fPath = path;
    fOpen = true;
    return true;
}

void TRegistry::CloseKey() {
    fPath.clear();
    fOpen = false;
    fWritable = false;
}

bool TRegistry::KeyExists(const String& key) const {
    TRegistryData data = LoadStore();
    return FindSection(data, NormalKey(key)) != nullptr;
}

bool TRegistry::ValueExists(const String& name) const {
    if (!fOpen) return false;
    TRegistryData data = LoadStore();
    TRegistrySection* section = FindSection(data, fPath);
    return section != nullptr && FindValue(*section, name) != nullptr;
}

// A closed key, a vanished section and an absent name all end in the same exception; call
// ValueExists first where absence is normal.
String TRegistry::ReadString(const String& name) const {
    TRegistryData data = LoadStore();
    TRegistrySection* section = fOpen ? FindSection(data, fPath) : nullptr;
    const auto* value = section ? FindValue(*section, name) : nullptr;
    if (value == nullptr) throw ERegistryException(u"Invalid data type for '" + name + u"'");
    return value->second;
}

void TRegistry::WriteString(const String& name, const String& value) {
    if (!fWritable) throw ERegistryException(u"Failed to set data for '" + name + u"'");
    TRegistryData data = LoadStore();
    TRegistrySection* section = FindSection(data, fPath);
    // The section may have left the file since the key was opened; it is then created again.
    if (section == nullptr) {
        data.push_back({fPath, {}});
        section = &data.back();
    }
    // An existing value keeps its stored spelling of the name, as the match ignores case.
    if (auto* existing = FindValue(*section, name))
        existing->second = value;
    else
        section->Values.emplace_back(name, value);
    SaveStore(data);
}

bool TRegistry::DeleteValue(const String& name) {
    if (!fWritable) return false;
    TRegistryData data = LoadStore();
    TRegistrySection* section = FindSection(data, fPath);
    if (section == nullptr) return false;
    auto& values = section->Values;
    // Searches directly instead of through FindValue because erase needs an iterator.
    const auto it = std::find_if(values.begin(), values.end(),
                                 [&](const auto& v) { return SameText(v.first, name); });
    if (it == values.end()) return false;
    values.erase(it);
    SaveStore(data);
    return true;
}

}  // namespace platform
