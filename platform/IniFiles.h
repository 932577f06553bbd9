#pragma once

// Settings files of sections and "key=value" lines, kept as UTF-8 text. Section and key
// names ignore letter case; comments, blank lines and the order of entries survive a write.

#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace platform {

// The file could not be written: "Unable to write to <file name>".
PLATFORM_DECLARE_EXCEPTION(EIniFileException, Exception);

// One file's content as lines grouped in sections; lines before the first section belong to
// a section with an empty name.
struct TIniContent {
    struct Line {
        String Key;    // empty for a comment, blank or unreadable line
        String Value;  // the value, or the whole line when Key is empty
    };
    struct Section {
        String Name;
        std::vector<Line> Lines;
    };
    std::vector<Section> Sections;

    // The section of that name (ignoring case), or null.
    Section* FindSection(StringView name);
    const Section* FindSection(StringView name) const;
    // The line of that key (ignoring case) in the section, or null.
    const Line* FindKey(StringView section, StringView key) const;
    // Sets a key's value, adding the section and key at their ends when missing.
    void Put(StringView section, StringView key, StringView value);
    // Removes a key; false when it was not there.
    bool Remove(StringView section, StringView key);
};

// Parses the text of a settings file: an optional UTF-8 byte order mark, LF or CRLF line
// ends, "[name]" section heads, "key=value" lines with blanks around key and value dropped.
// Text that is not valid UTF-8 is read with replacement characters; nothing raises.
TIniContent ParseIniText(std::string_view utf8);
// The content as the text of a file, lines ended by LF.
std::string FormatIniText(const TIniContent& content);

class TIniFile : public TObject {
    PLATFORM_CLASS(TIniFile, TObject)

    // Reads the file when it exists; a missing or unreadable file is an empty one.
    explicit TIniFile(const String& fileName);

    const String& FileName() const { return fFileName; }

    String ReadString(StringView section, StringView ident, StringView defaultValue) const;
    // A missing value, or one that is no integer (StrToIntDef's forms), reads as the default.
    int ReadInteger(StringView section, StringView ident, int defaultValue) const;
    bool SectionExists(StringView section) const;
    bool ValueExists(StringView section, StringView ident) const;

    // Writes go to the file at once; EIniFileException when it cannot be written, and the
    // file then keeps its earlier content.
    void WriteString(StringView section, StringView ident, StringView value);
    void WriteInteger(StringView section, StringView ident, int value);
    void DeleteKey(StringView section, StringView ident);
    // Writes the content to the file, creating it when missing; the folder must exist.
    void UpdateFile();

private:
    String fFileName;
    TIniContent fContent;
};

}  // namespace platform
