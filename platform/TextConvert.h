#pragma once

// Conversions between UTF-16, UTF-8 and 8-bit code pages.

#include <algorithm>

#include "platform/Text.h"

namespace platform {

// Lossless where the input is well formed; an unpaired surrogate or a malformed UTF-8
// sequence becomes U+FFFD.
std::string Utf16ToUtf8(StringView text);
// The same written at `out`, which has room for 3 * text.size() bytes (no text takes more);
// answers the bytes written.
size_t Utf16ToUtf8(StringView text, char* out);
String Utf8ToUtf16(std::string_view text);
// The same written at `out`, which has room for text.size() units (no text takes more);
// answers the units written.
size_t Utf8ToUtf16(std::string_view text, char16_t* out);
// Appends one code point as one or two UTF-16 units.
void AppendUtf16(String& out, char32_t codePoint);
// Whether `high` then `low` are the two halves of one surrogate pair.
constexpr bool IsSurrogatePair(char32_t high, char32_t low) {
    return high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF;
}
// The units from `at` that a block of at most `units`, converted on its own,
// takes: one more where it would end between the two halves of a pair. A first half without
// its second (followed by a pair, say) ends its block, so that the pair after it stays whole.
inline size_t Utf16BlockSize(StringView text, size_t at, size_t units) {
    const size_t count = std::min(units, text.size() - at);
    return at + count < text.size() && IsSurrogatePair(text[at + count - 1], text[at + count])
               ? count + 1
               : count;
}

// Whether every unit is ASCII: such a text is its own UTF-8 and its own bytes in every code
// page that keeps ASCII, so it needs no converter.
bool IsAscii(StringView text);
bool IsAscii(std::string_view bytes);
// Whether the bytes are well-formed UTF-8: no stray or missing continuation byte, overlong
// form, surrogate or code point past U+10FFFF.
bool IsWellFormedUtf8(std::string_view bytes);
// Writes each unit of an ASCII text as one byte at `out` (room for text.size() bytes).
void NarrowAscii(StringView text, char* out);

// The process "ANSI" code page: 1252 until changed (65001 is UTF-8).
unsigned GetACP();
void SetACP(unsigned codePage);

// Code-page conversions through iconv; an unknown code page raises EOSError. Characters
// the target cannot hold become '?'.
AnsiString UnicodeToCodePage(StringView text, unsigned codePage);
String CodePageToUnicode(std::string_view bytes, unsigned codePage);
inline AnsiString UnicodeToAnsi(StringView text) {
    return UnicodeToCodePage(text, GetACP());
}
inline String AnsiToUnicode(std::string_view bytes) {
    return CodePageToUnicode(bytes, GetACP());
}

// Whether the process code page is one of the double-byte far-east code pages (932, 936,
// 949, 950), and whether a byte starts a two-byte character in it (never, elsewhere).
bool IsFarEastLocale();
bool IsLeadByte(uint8_t byte);
bool IsLeadByte(uint8_t byte, unsigned codePage);

// Whether a byte below 0x80 that starts a character is that ASCII character in the code page.
bool IsAsciiCompatible(unsigned codePage);

// Whether `c` is one of the five bytes that code page 1252 leaves unassigned, which iconv
// refuses. Windows and MariaDB's latin1 take each as the C1 control of its number, and so do
// the conversions here, so that every byte of a latin1 column reads as text and goes back.
bool IsUnassignedIn1252(unsigned codePage, char32_t c);

// The iconv name of a code page ("CP1252", "UTF-8", ...); empty when unknown.
std::string CodePageName(unsigned codePage);

}  // namespace platform
