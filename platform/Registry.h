#pragma once

// The current user's settings store: a key path ("Software\Club\Connect") is a section of an
// INI file, $XDG_CONFIG_HOME/quorvantis/registry.ini ($HOME/.config when the variable is
// unset), readable by its owner only; a value is a name=text line of its section. Key paths
// and value names ignore case. Every write rewrites the file at once.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace platform {

class ERegistryException : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "ERegistryException"; }
};

struct TRegistrySection {
    String Key;
    std::vector<std::pair<String, String>> Values;
};
using TRegistryData = std::vector<TRegistrySection>;

// The file's text to sections, and back; "\\", "\n", "\r", "=" and a leading "[" are escaped
// so that any name and text survive. Lines that are no section and no value are dropped.
TRegistryData ParseRegistryText(std::string_view text);
std::string FormatRegistryText(const TRegistryData& data);

// The file the store lives in.
std::string RegistryFilePath();

class TRegistry {
public:
    TRegistry() = default;

    // Opens the key; a missing key is made with canCreate, else the result is false.
    bool OpenKey(const String& key, bool canCreate);
    // Opens an existing key for reading only.
    bool OpenKeyReadOnly(const String& key);
    void CloseKey();
    bool KeyExists(const String& key) const;
    const String& GetCurrentPath() const { return fPath; }

    bool ValueExists(const String& name) const;
    // ERegistryException when the value does not exist.
    String ReadString(const String& name) const;
    // ERegistryException when no key is open for writing, or the file cannot be written.
    void WriteString(const String& name, const String& value);
    bool DeleteValue(const String& name);

private:
    static String NormalKey(const String& key);

    String fPath;  // the open key, empty when none is open
    bool fOpen = false;
    bool fWritable = false;
};

}  // namespace platform
