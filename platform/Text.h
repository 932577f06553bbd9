#pragma once

// Text types of the platform layer. Text inside the program is UTF-16; 8-bit text is in
// the process "ANSI" code page (a process setting, 1252 unless changed); file names and
// exception what() texts are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using String = std::u16string;
using WideString = std::u16string;
using StringView = std::u16string_view;
using AnsiString = std::string;  // bytes in the ANSI code page
using UTF8String = std::string;  // bytes in UTF-8
using RawByteString = std::string;

// Literal helper for tests and messages: u"..." is already a String.
inline String Str(const char16_t* text) {
    return String(text);
}

}  // namespace platform
