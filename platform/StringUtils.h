#pragma once

// Text routines: formatting, number texts, trimming, case and comparison.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <variant>
#include <vector>

#include "platform/FormatSettings.h"
#include "platform/Text.h"

namespace platform {

// One argument of Format: integers, floating-point values, texts and pointers.
class TVarRec {
public:
    TVarRec(int v) : FValue(int64_t(v)) {}
    TVarRec(unsigned v) : FValue(int64_t(v)) {}
    TVarRec(long v) : FValue(int64_t(v)) {}
    TVarRec(unsigned long v) : FValue(uint64_t(v)) {}
    TVarRec(long long v) : FValue(int64_t(v)) {}
    TVarRec(unsigned long long v) : FValue(uint64_t(v)) {}
    TVarRec(double v) : FValue(v) {}
    TVarRec(const String& v) : FValue(StringView(v)) {}
    TVarRec(StringView v) : FValue(v) {}
    TVarRec(const char16_t* v) : FValue(v ? StringView(v) : StringView()) {}
    TVarRec(const std::string& v) : FValue(std::string_view(v)) {}                    // UTF-8
    TVarRec(const char* v) : FValue(v ? std::string_view(v) : std::string_view()) {}  // UTF-8
    TVarRec(const void* v) : FValue(v) {}

    using Value =
        std::variant<int64_t, uint64_t, double, StringView, std::string_view, const void*>;
    const Value& Get() const { return FValue; }

private:
    Value FValue;
};

// Directives: %s %d %u %x %X %f %g %e %n %m %p %% with index "%0:s", width, "-" and
// precision ("%.3s", "%-.10s", "%5d", "%.2f", "%*d" is not supported). A directive whose
// argument is missing or of the wrong kind raises EConvertError ("Format '%s' invalid or
// incompatible with argument").
String Format(StringView format, std::initializer_list<TVarRec> args);
String Format(StringView format, std::initializer_list<TVarRec> args,
              const TFormatSettings& settings);

String IntToStr(int64_t value);
String UIntToStr(uint64_t value);
String IntToHex(uint64_t value, int digits);
// IntToHex's digits appended to out, without a string of their own.
void AppendHex(String& out, uint64_t value, int digits);
// The same as bytes at out, which has room for HexRoom (the zeros stop there); answers how
// many were written.
inline constexpr int HexRoom = 24;
int FormatHex(char* out, uint64_t value, int digits);
int StrToInt(StringView text);  // EConvertError "'%s' is not a valid integer value"
int64_t StrToInt64(StringView text);
int StrToIntDef(StringView text, int fallback);
int64_t StrToInt64Def(StringView text, int64_t fallback);
bool TryStrToInt(StringView text, int& value);
bool TryStrToInt64(StringView text, int64_t& value);  // decimal, or hex after '$' / "0x"
bool TryStrToUInt64(StringView text, uint64_t& value);

// General format with 15 significant digits: "0.1", "1E20", "1.5E-7", "NAN", "INF", "-INF".
String FloatToStr(double value);
String FloatToStr(double value, const TFormatSettings& settings);
enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
String FloatToStrF(double value, TFloatFormat format, int precision, int digits);
String FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                   const TFormatSettings& settings);
// Strict: optional blanks around, sign, digits with the settings' decimal separator,
// optional exponent; never depends on the C locale.
bool TryStrToFloat(StringView text, double& value);
bool TryStrToFloat(StringView text, double& value, const TFormatSettings& settings);
double StrToFloat(StringView text);  // EConvertError "'%s' is not a valid floating point value"
double StrToFloat(StringView text, const TFormatSettings& settings);

String Trim(StringView text);  // removes characters <= ' ' at both ends
String TrimLeft(StringView text);
String TrimRight(StringView text);
AnsiString Trim(std::string_view text);
// The part of the text that Trim keeps, as a view of the text itself.
StringView TrimmedView(StringView text);

enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
String StringReplace(StringView text, StringView oldPattern, StringView newPattern, unsigned flags);

// Whether the text holds the character; a fast search for long statement texts.
bool ContainsChar(StringView text, char16_t c);

// ASCII-only case mapping and comparison.
String UpperCase(StringView text);
String LowerCase(StringView text);
int CompareStr(StringView a, StringView b);
int CompareText(StringView a, StringView b);
bool SameText(StringView a, StringView b);
// Equal texts, character for character, compared as bytes: statement texts are long, and the
// character-wise compare of UTF-16 strings is several times slower. Always inline: the loops
// that compare names per field at every open would otherwise pay a call for each.
[[gnu::always_inline]] inline bool SameChars(StringView a, StringView b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// Locale-aware, full Unicode (ICU root collation).
String AnsiUpperCase(StringView text);
String AnsiLowerCase(StringView text);
int AnsiCompareStr(StringView a, StringView b);
int AnsiCompareText(StringView a, StringView b);
bool AnsiSameText(StringView a, StringView b);

// Whether every character is printable ASCII (space to tilde). Two such texts are equal by the
// locale collation exactly when their code units are, and equal ignoring case exactly when
// SameText says so: no printable ASCII character is ignorable or shares a collation weight
// with another beyond its case. Control characters are ignorable and do not qualify.
bool IsPrintableAscii(StringView text);

// Like the OS routine: flags may ignore case (NORM_IGNORECASE) and compare punctuation as
// symbols (SORT_STRINGSORT); answers 1 less, 2 equal, 3 greater, 0 on failure.
constexpr unsigned NORM_IGNORECASE = 0x1;
constexpr unsigned SORT_STRINGSORT = 0x1000;
constexpr int CSTR_LESS_THAN = 1, CSTR_EQUAL = 2, CSTR_GREATER_THAN = 3;
int CompareString(unsigned flags, StringView a, StringView b);
// Appends a key for the text under CompareString's flags: two texts' keys compare bytewise,
// a key that is the other's beginning first, as CompareString compares the texts. False
// when the text cannot be collated.
bool AppendCollationKey(unsigned flags, StringView text, std::vector<uint8_t>& key);

String QuotedStr(StringView text, char16_t quote = u'\'');
String AnsiDequotedStr(StringView text, char16_t quote);
int Pos(StringView sub, StringView text);  // 1-based, 0 when absent

}  // namespace platform
