// Integer texts, trimming, replacing, case mapping and comparison.

#include "platform/StringUtils.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

namespace platform {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ';
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// The integer syntax: blanks, a sign, then decimal digits or hex digits after '$' or "0x",
// then blanks. Hex takes up to 64 bits, which the signed readers take as two's complement.
struct ParsedInteger {
    bool negative = false;
    bool hex = false;
    uint64_t magnitude = 0;
};

bool ParseInteger(StringView text, ParsedInteger& out) {
    size_t i = 0, end = text.size();
    while (i < end && IsBlank(text[i])) ++i;
    while (end > i && IsBlank(text[end - 1])) --end;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) out.negative = text[i++] == u'-';
    if (i < end && text[i] == u'$') {
        out.hex = true;
        ++i;
    } else if (i + 1 < end && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        out.hex = true;
        i += 2;
    }
    if (i == end) return false;
    uint64_t value = 0;
    for (; i < end; ++i) {
        int digit = HexValue(text[i]);
        if (digit < 0 || (!out.hex && digit > 9)) return false;
        if (out.hex) {
            if (value >> 60) return false;
            value = value << 4 | unsigned(digit);
        } else {
            if (value > (UINT64_MAX - unsigned(digit)) / 10) return false;
            value = value * 10 + unsigned(digit);
        }
    }
    out.magnitude = value;
    return true;
}

String Ascii(const char* first, const char* last) {
    return String(first, last);
}

[[noreturn]] void ThrowNotInteger(StringView text) {
    throw EConvertError(u"'" + String(text) + u"' is not a valid integer value");
}

// Code points of UTF-16 text; an unpaired surrogate stands for itself.
char32_t NextCodePoint(StringView text, size_t& i) {
    char32_t c = text[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
    return c;
}

// Simple (one-to-one) case mapping: lengths stay as they are, so a position found in a
// case-mapped copy is also the position in the original ("ß" stays "ß").
template <typename Map>
String MapCase(StringView text, Map map) {
    String out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) AppendUtf16(out, char32_t(map(NextCodePoint(text, i))));
    return out;
}

char32_t Fold(char32_t c) {
    return char32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT));
}

// Length in text of a case-insensitive match of the folded pattern at pos, or 0.
size_t MatchIgnoringCase(StringView text, size_t pos, const std::vector<char32_t>& pattern) {
    size_t i = pos;
    for (char32_t p : pattern) {
        if (i >= text.size() || Fold(NextCodePoint(text, i)) != p) return 0;
    }
    return i - pos;
}

// Root-locale collation stands in for the user's locale, so that an order never depends on
// the machine. At full (tertiary) strength lowercase sorts before uppercase, as on the
// desktop platform; ignoring case is secondary strength, so accents still count. The word
// sort (no SORT_STRINGSORT) makes spaces and punctuation ignorable ("shifted") and lets them
// only break ties; the string sort compares them as symbols before digits and letters.
// ICU collators are safe to share between threads once their attributes are set.
class Collators {
public:
    Collators() {
        for (int kind = 0; kind < 4; ++kind) {
            UErrorCode status = U_ZERO_ERROR;
            UCollator* c = ucol_open("", &status);
            if (U_FAILURE(status)) {
                if (c) ucol_close(c);
                continue;
            }
            ucol_setStrength(c, kind & kIgnoreCase ? UCOL_SECONDARY : UCOL_TERTIARY);
            ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING,
                              kind & kShifted ? UCOL_SHIFTED : UCOL_NON_IGNORABLE, &status);
            ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
            if (U_FAILURE(status)) {
                ucol_close(c);
                continue;
            }
            fCollators[kind] = c;
        }
    }
    ~Collators() {
        for (UCollator* c : fCollators)
            if (c) ucol_close(c);
    }
    Collators(const Collators&) = delete;
    Collators& operator=(const Collators&) = delete;

    static constexpr int kIgnoreCase = 1, kShifted = 2;

    // -1, 0, 1, or 2 when no collator could be built.
    int Compare(int kind, StringView a, StringView b) const {
        const UCollator* c = fCollators[kind];
        if (!c) return 2;
        switch (ucol_strcoll(c, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()))) {
            case UCOL_LESS:
                return -1;
            case UCOL_GREATER:
                return 1;
            default:
                return 0;
        }
    }

    // Appends the text's sort key with its terminating zero; false when no collator could
    // be built.
    bool AppendSortKey(int kind, StringView text, std::vector<uint8_t>& key) const {
        const UCollator* c = fCollators[kind];
        if (!c) return false;
        const size_t start = key.size();
        // Most keys take a few bytes per character; a longer one is asked for again.
        key.resize(start + 4 * text.size() + 16);
        int32_t room = int32_t(key.size() - start);
        int32_t length =
            ucol_getSortKey(c, text.data(), int32_t(text.size()), key.data() + start, room);
        if (length > room) {
            key.resize(start + size_t(length));
            length =
                ucol_getSortKey(c, text.data(), int32_t(text.size()), key.data() + start, length);
        }
        key.resize(start + size_t(length));
        return length > 0;
    }

private:
    std::array<UCollator*, 4> fCollators{};
};

const Collators& SharedCollators() {
    static const Collators collators;
    return collators;
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

}  // namespace

String IntToStr(int64_t value) {
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return Ascii(buffer, r.ptr);
}

String UIntToStr(uint64_t value) {
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return Ascii(buffer, r.ptr);
}

int FormatHex(char* out, uint64_t value, int digits) {
    char buffer[HexRoom];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    const int length = int(r.ptr - buffer);
    const int zeros = std::clamp(digits - length, 0, HexRoom - length);
    std::fill_n(out, zeros, '0');
    for (int i = 0; i < length; ++i) out[zeros + i] = buffer[i] >= 'a' ? buffer[i] - 32 : buffer[i];
    return zeros + length;
}

void AppendHex(String& out, uint64_t value, int digits) {
    char buffer[HexRoom];
    const int length = FormatHex(buffer, value, 0);
    if (digits > length) out.append(size_t(digits - length), u'0');
    out.append(buffer, buffer + length);
}

String IntToHex(uint64_t value, int digits) {
    String out;
    AppendHex(out, value, digits);
    return out;
}

bool TryStrToInt64(StringView text, int64_t& value) {
    ParsedInteger p;
    if (!ParseInteger(text, p)) return false;
    if (!p.hex && p.magnitude > (p.negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX)))
        return false;
    value = int64_t(p.negative ? uint64_t(0) - p.magnitude : p.magnitude);
    return true;
}

bool TryStrToInt(StringView text, int& value) {
    ParsedInteger p;
    if (!ParseInteger(text, p)) return false;
    uint64_t limit = p.hex ? UINT32_MAX : p.negative ? uint64_t(INT_MAX) + 1 : uint64_t(INT_MAX);
    if (p.magnitude > limit) return false;
    uint32_t bits = uint32_t(p.magnitude);
    value = int32_t(p.negative ? uint32_t(0) - bits : bits);
    return true;
}

bool TryStrToUInt64(StringView text, uint64_t& value) {
    ParsedInteger p;
    if (!ParseInteger(text, p) || p.negative) return false;
    value = p.magnitude;
    return true;
}

int StrToInt(StringView text) {
    int value = 0;
    if (!TryStrToInt(text, value)) ThrowNotInteger(text);
    return value;
}

int64_t StrToInt64(StringView text) {
    int64_t value = 0;
    if (!TryStrToInt64(text, value)) ThrowNotInteger(text);
    return value;
}

int StrToIntDef(StringView text, int fallback) {
    int value = 0;
    return TryStrToInt(text, value) ? value : fallback;
}

int64_t StrToInt64Def(StringView text, int64_t fallback) {
    int64_t value = 0;
    return TryStrToInt64(text, value) ? value : fallback;
}

StringView TrimmedView(StringView text) {
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] <= u' ') ++begin;
    while (end > begin && text[end - 1] <= u' ') --end;
    return text.substr(begin, end - begin);
}

String Trim(StringView text) {
    return String(TrimmedView(text));
}

String TrimLeft(StringView text) {
    size_t begin = 0;
    while (begin < text.size() && text[begin] <= u' ') ++begin;
    return String(text.substr(begin));
}

String TrimRight(StringView text) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] <= u' ') --end;
    return String(text.substr(0, end));
}

AnsiString Trim(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return AnsiString(text.substr(begin, end - begin));
}

String StringReplace(StringView text, StringView oldPattern, StringView newPattern,
                     unsigned flags) {
    if (oldPattern.empty()) return String(text);
    String out;
    out.reserve(text.size());
    const bool all = flags & rfReplaceAll;
    if (!(flags & rfIgnoreCase)) {
        size_t from = 0;
        for (size_t at; (at = text.find(oldPattern, from)) != StringView::npos;) {
            out.append(text.substr(from, at - from));
            out.append(newPattern);
            from = at + oldPattern.size();
            if (!all) break;
        }
        out.append(text.substr(from));
        return out;
    }
    std::vector<char32_t> folded;
    for (size_t i = 0; i < oldPattern.size();) folded.push_back(Fold(NextCodePoint(oldPattern, i)));
    size_t i = 0;
    while (i < text.size()) {
        if (size_t length = MatchIgnoringCase(text, i, folded)) {
            out.append(newPattern);
            i += length;
            if (!all) break;
            continue;
        }
        size_t start = i;
        NextCodePoint(text, i);
        out.append(text.substr(start, i - start));
    }
    out.append(text.substr(i));
    return out;
}

String UpperCase(StringView text) {
    String out(text);
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c -= 32;
    return out;
}

String LowerCase(StringView text) {
    String out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c += 32;
    return out;
}

bool ContainsChar(StringView text, char16_t c) {
    // The library's byte search is vectorised; a byte of c found is a candidate, confirmed by
    // the whole character at that place. The nonzero byte is searched, since ASCII text has a
    // zero byte in every character.
    const auto wanted = static_cast<unsigned char>((c & 0xFF) != 0 ? c & 0xFF : c >> 8);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t length = text.size() * sizeof(char16_t);
    size_t at = 0;
    while (at < length) {
        const void* hit = std::memchr(bytes + at, wanted, length - at);
        if (hit == nullptr) return false;
        const auto offset = size_t(static_cast<const unsigned char*>(hit) - bytes);
        if (text[offset / sizeof(char16_t)] == c) return true;
        at = offset + 1;
    }
    return false;
}

int CompareStr(StringView a, StringView b) {
    return Sign(a.compare(b));
}

int CompareText(StringView a, StringView b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x -= 32;
        if (y >= u'a' && y <= u'z') y -= 32;
        if (x != y) return x < y ? -1 : 1;
    }
    return Sign(int(a.size() > b.size()) - int(a.size() < b.size()));
}

bool SameText(StringView a, StringView b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

String AnsiUpperCase(StringView text) {
    return MapCase(text, [](char32_t c) { return u_toupper(UChar32(c)); });
}

String AnsiLowerCase(StringView text) {
    return MapCase(text, [](char32_t c) { return u_tolower(UChar32(c)); });
}

int CompareString(unsigned flags, StringView a, StringView b) {
    if (a.size() > size_t(INT32_MAX) || b.size() > size_t(INT32_MAX)) return 0;
    const Collators& collators = SharedCollators();
    int kind = flags & NORM_IGNORECASE ? Collators::kIgnoreCase : 0;
    int result = 0;
    if (!(flags & SORT_STRINGSORT)) result = collators.Compare(kind | Collators::kShifted, a, b);
    if (result == 0) result = collators.Compare(kind, a, b);
    return result == 2 ? 0 : result + 2;
}

bool AppendCollationKey(unsigned flags, StringView text, std::vector<uint8_t>& key) {
    if (text.size() > size_t(INT32_MAX) / 4) return false;
    const Collators& collators = SharedCollators();
    int kind = flags & NORM_IGNORECASE ? Collators::kIgnoreCase : 0;
    // The word sort's key is followed by the string sort's, which only breaks its ties.
    if (!(flags & SORT_STRINGSORT) &&
        !collators.AppendSortKey(kind | Collators::kShifted, text, key))
        return false;
    return collators.AppendSortKey(kind, text, key);
}

int AnsiCompareStr(StringView a, StringView b) {
    int result = CompareString(0, a, b);
    return result == 0 ? CompareStr(a, b) : result - 2;
}

int AnsiCompareText(StringView a, StringView b) {
    int result = CompareString(NORM_IGNORECASE, a, b);
    return result == 0 ? CompareStr(AnsiUpperCase(a), AnsiUpperCase(b)) : result - 2;
}

bool IsPrintableAscii(StringView text) {
    bool printable = true;
    for (char16_t c : text) printable &= c >= u' ' && c <= u'~';
    return printable;
}

bool AnsiSameText(StringView a, StringView b) {
    // Field names are nearly always printable ASCII: they need no collator.
    auto printable = [](char16_t c) { return c >= u' ' && c <= u'~'; };
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    bool plain = true;
    bool same = a.size() == b.size();
    if (same) {
        for (size_t i = 0; i < a.size(); ++i) {
            plain &= printable(a[i]) && printable(b[i]);
            same &= fold(a[i]) == fold(b[i]);
        }
    } else {
        plain = IsPrintableAscii(a) && IsPrintableAscii(b);
    }
    if (plain) return same;
    return AnsiCompareText(a, b) == 0;
}

String QuotedStr(StringView text, char16_t quote) {
    String out;
    out.reserve(text.size() + 2);
    out += quote;
    for (char16_t c : text) {
        out += c;
        if (c == quote) out += quote;
    }
    out += quote;
    return out;
}

String AnsiDequotedStr(StringView text, char16_t quote) {
    // A text that does not open with the quote, or whose quoted part never closes while the
    // text does not end on a quote either, comes back unchanged.
    if (text.empty()) return String();
    String result;
    size_t i = 0;
    bool atEnd = true;
    if (text[0] == quote) {
        for (i = 1; i < text.size(); ++i) {
            if (text[i] == quote) {
                if (i + 1 < text.size() && text[i + 1] == quote) {
                    result += quote;
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
            result += text[i];
        }
        atEnd = i >= text.size();
    }
    if ((result.empty() || atEnd) && (text.front() != quote || text.back() != quote))
        return String(text);
    return result;
}

int Pos(StringView sub, StringView text) {
    if (sub.empty()) return 0;
    size_t at = text.find(sub);
    return at == StringView::npos ? 0 : int(at + 1);
}

}  // namespace platform
