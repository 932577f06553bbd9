/*
 * Converts text between UTF-16, UTF-8 and ANSI, floating-point values to and from raw bytes,
 * hashes byte blocks and holds replaceable hook procedures. The buffer conversions decode one code
 * point at a time and re-encode it, and they share one contract: a null destination only measures,
 * otherwise the output is cut at a whole character and zero-terminated. The whole-string
 * conversions go to the platform library instead. The hooks are the only state kept between calls;
 * each lives in a static slot that a caller sets through a returned reference and that does
 * nothing while null.
 */
#include "foundation/CRFunctions.h"

#include <cmath>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

// The event is allocated with new, and the caller must delete it.
platform::TEvent* CreateSyncEvent(bool initialState) {
    return new platform::TEvent(true, initialState);
}

// ---------------------------------------------------------------------------------------
// UTF-8 buffers

namespace {

constexpr char32_t ReplacementChar = 0xFFFD;

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Reads one code point at source[i]; an unpaired surrogate reads as U+FFFD.
char32_t NextUtf16(const char16_t* source, int count, int& i) {
    char16_t c = source[i++];
    if (IsHighSurrogate(c)) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 and advances i by two.
        // A high surrogate without its partner consumes only itself, so the next unit is still
        // read on its own.
        if (i < count && IsLowSurrogate(source[i]))
            return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (source[i++] - 0xDC00);
        return ReplacementChar;
    }
    if (IsLowSurrogate(c)) return ReplacementChar;
    return c;
}

int Utf8Length(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// length must be Utf8Length(cp), and dest must have that many bytes. U+20AC takes the three-byte
// case and becomes E2 82 AC.
void PutUtf8(char* dest, char32_t cp, int length) {
    auto* out = reinterpret_cast<unsigned char*>(dest);
    switch (length) {
        case 1:
            out[0] = static_cast<unsigned char>(cp);
            break;
        case 2:
            out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
        case 3:
            out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
        default:
            out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
    }
}

// Reads one code point at source[i]. A malformed sequence reads as one U+FFFD and consumes
// the lead byte with the continuation bytes that follow it, as the platform's whole-string
// conversion does, so that buffer and string conversions agree.
char32_t NextUtf8(const unsigned char* source, int count, int& i) {
    unsigned char lead = source[i++];
    if (lead < 0x80) return lead;
    // C0 and C1 could only begin overlong forms, and F5 upwards would exceed U+10FFFF, so they are
    // refused here together with stray continuation bytes; each consumes one byte.
    int extra = lead >= 0xC2 && lead <= 0xDF   ? 1
                : lead >= 0xE0 && lead <= 0xEF ? 2
                : lead >= 0xF0 && lead <= 0xF4 ? 3
                                               : -1;
    if (extra < 0) return ReplacementChar;
    // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 continuation bytes.
    char32_t cp = lead & (0x3F >> extra);
    int read = 0;
    // Stops at the first byte that is not a continuation, leaving it for the next call: E2 82 41
    // reads as U+FFFD and then "A".
    for (; read < extra && i < count && (source[i] & 0xC0) == 0x80; ++read)
        cp = (cp << 6) | (source[i++] & 0x3F);
    // Two-byte forms need no test, because a lead of C2 or more already yields at least 0x80.
    bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (read < extra || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return ReplacementChar;
    return cp;
}

}  // namespace

// Returns the bytes written, including the terminator. With a null dest it returns the bytes
// needed for the source alone, so unless the source ends in a zero the caller must add one for the
// terminator.
int WideBufToUtf8Buf(char* dest, int maxDestBytes, const char16_t* source, int sourceChars) {
    if (source == nullptr || sourceChars <= 0) return 0;
    if (dest == nullptr) {
        int needed = 0;
        for (int i = 0; i < sourceChars;) needed += Utf8Length(NextUtf16(source, sourceChars, i));
        return needed;
    }
    int written = 0;
    for (int i = 0; i < sourceChars;) {
        char32_t cp = NextUtf16(source, sourceChars, i);
        int length = Utf8Length(cp);
        if (written + length > maxDestBytes) break;
        PutUtf8(dest + written, cp, length);
        written += length;
    }
    // A source that carried its own zero is already terminated. When nothing was written, dest is
    // left untouched and gets no terminator.
    if (written == 0 || dest[written - 1] == '\0') return written;
    // The buffer is full, so the last character gives way to the terminator. Stepping back to its
    // lead byte avoids leaving half a sequence: "a" and U+00E9 in 3 bytes are 61 C3 A9, the zero
    // replaces C3 and the result is 2.
    if (written == maxDestBytes) {
        int last = written - 1;
        while (last > 0 && (static_cast<unsigned char>(dest[last]) & 0xC0) == 0x80) --last;
        dest[last] = '\0';
        return last + 1;
    }
    dest[written] = '\0';
    return written + 1;
}

// The counterpart of WideBufToUtf8Buf, counting in UTF-16 units. Here a maxDestChars of zero or
// less also only measures.
int Utf8BufToWideBuf(char16_t* dest, int maxDestChars, const char* source, int sourceBytes) {
    if (source == nullptr || sourceBytes <= 0) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    if (dest == nullptr || maxDestChars <= 0) {
        int needed = 0;
        for (int i = 0; i < sourceBytes;)
            needed += NextUtf8(bytes, sourceBytes, i) > 0xFFFF ? 2 : 1;
        return needed;
    }
    int written = 0;
    for (int i = 0; i < sourceBytes;) {
        char32_t cp = NextUtf8(bytes, sourceBytes, i);
        int units = cp > 0xFFFF ? 2 : 1;
        if (written + units > maxDestChars) break;
        if (units == 1) {
            dest[written++] = static_cast<char16_t>(cp);
        } else {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits
            // 0x200 give DE00.
            cp -= 0x10000;
            dest[written++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            dest[written++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
    }
    if (written == 0 || dest[written - 1] == u'\0') return written;
    if (written == maxDestChars) {
        int last = written - 1;
        // When a surrogate pair ends the full buffer, the zero goes over its high half, so no lone
        // surrogate remains before the terminator.
        if (last > 0 && IsLowSurrogate(dest[last]) && IsHighSurrogate(dest[last - 1])) --last;
        dest[last] = u'\0';
        return last + 1;
    }
    dest[written] = u'\0';
    return written + 1;
}

std::string WideToUtf8(platform::StringView text) {
    return platform::Utf16ToUtf8(text);
}

String Utf8ToWide(std::string_view text) {
    return platform::Utf8ToUtf16(text);
}

std::string AnsiToUtf8(std::string_view text) {
    // ANSI text goes through UTF-16 in both directions.
    return WideToUtf8(platform::AnsiToUnicode(text));
}

platform::AnsiString Utf8ToAnsi(std::string_view text) {
    return platform::UnicodeToAnsi(Utf8ToWide(text));
}

// ---------------------------------------------------------------------------------------
// Numbers

uint64_t ParseUInt64(platform::StringView text) {
    uint64_t value = 0;
    if (!platform::TryStrToUInt64(text, value))
        throw platform::EConvertError(u"''" + String(text) + u"'' is not a valid integer value");
    return value;
}

bool TryStrToUInt64(platform::StringView text, uint64_t& value) {
    return platform::TryStrToUInt64(text, value);
}

float CRBitConverter::Int32BitsToSingle(int32_t value) {
    float result;
    // memcpy carries over the bits unchanged, where reading through a cast pointer would break the
    // aliasing rules. 0x3F800000 becomes 1.0f.
    std::memcpy(&result, &value, sizeof result);
    return result;
}

int32_t CRBitConverter::SingleToInt32Bits(float value) {
    int32_t result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

// Reads ten bytes of the x87 80-bit format, low byte first: a 64-bit mantissa whose top bit is the
// integer part, then 15 exponent bits and the sign. Precision beyond a double is rounded away, and
// values outside its range end as infinity or zero.
double CRBitConverter::BytesToExtended(const uint8_t* buffer) {
    uint64_t mantissa = 0;
    for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | buffer[i];
    unsigned signExponent = unsigned(buffer[8]) | (unsigned(buffer[9]) << 8);
    bool negative = (signExponent & 0x8000) != 0;
    int exponent = int(signExponent & 0x7FFF);
    double result;
    // The shift drops the integer bit, so only fraction bits tell a NaN from infinity. Exponent 0
    // is scaled as if it were 1, as the format does for denormals. Otherwise 1.0 has mantissa 2^63
    // and exponent 16383, giving 2^63 * 2^-63.
    if (exponent == 0x7FFF)
        result = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
    else if (exponent == 0)
        result = std::ldexp(double(mantissa), 1 - 16383 - 63);
    else
        result = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return negative ? -result : result;
}

std::vector<uint8_t> CRBitConverter::ExtendedToBytes(double value) {
    std::vector<uint8_t> bytes(10, 0);
    // signbit also sees the sign of negative zero, which a comparison with 0 would miss.
    unsigned signExponent = std::signbit(value) ? 0x8000 : 0;
    uint64_t mantissa = 0;
    if (std::isnan(value)) {
        signExponent |= 0x7FFF;
        mantissa = 0xC000000000000000ull;
    } else if (std::isinf(value)) {
        signExponent |= 0x7FFF;
        mantissa = 0x8000000000000000ull;
    } else if (value != 0) {
        int exponent;
        double fraction = std::frexp(std::fabs(value), &exponent);  // [0.5, 1)
        // Scaling a fraction of at least 0.5 by 2^64 sets the top bit, as the format requires. For
        // 1.0, frexp gives 0.5 and exponent 1, so the mantissa is 2^63, the stored exponent
        // 0x3FFF, and the last three bytes 80 FF 3F.
        mantissa = uint64_t(std::ldexp(fraction, 64));
        signExponent |= unsigned(exponent - 1 + 16383);
    }
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(mantissa >> (8 * i));
    bytes[8] = uint8_t(signExponent);
    bytes[9] = uint8_t(signExponent >> 8);
    return bytes;
}

// ---------------------------------------------------------------------------------------
// Hash

namespace {

// k must lie between 1 and 31, since a shift by 32 is undefined.
inline uint32_t Rot(uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}

// Building the word from single bytes gives the same value on any byte order and needs no
// alignment.
inline uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= c, a ^= Rot(c, 4), c += b;
    b -= a, b ^= Rot(a, 6), a += c;
    c -= b, c ^= Rot(b, 8), b += a;
    a -= c, a ^= Rot(c, 16), c += b;
    b -= a, b ^= Rot(a, 19), a += c;
    c -= b, c ^= Rot(b, 4), b += a;
}

inline void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
    c ^= b, c -= Rot(b, 14);
    a ^= c, a -= Rot(c, 11);
    b ^= a, b -= Rot(a, 25);
    c ^= b, c -= Rot(b, 16);
    a ^= c, a -= Rot(c, 4);
    b ^= a, b -= Rot(a, 14);
    c ^= b, c -= Rot(b, 24);
}

}  // namespace

uint32_t Lookup3Hash(const void* data, int length, uint32_t initVal) {
    uint32_t len = length > 0 ? uint32_t(length) : 0;
    uint32_t a, b, c;
    // The length is part of the starting state, so inputs that differ only in trailing zero bytes
    // start from different states despite the zero padding.
    a = b = c = 0xDEADBEEF + 4 * len + initVal;
    if (len == 0) return c;
    const auto* k = static_cast<const uint8_t*>(data);
    // The test is > 12, not >=, so 1 to 12 bytes are left for Final: 24 bytes make one Mix round
    // and a full tail, 25 make two and a tail of 1.
    while (len > 12) {
        a += ReadLE32(k);
        b += ReadLE32(k + 4);
        c += ReadLE32(k + 8);
        Mix(a, b, c);
        len -= 12;
        k += 12;
    }
    // The tail's missing bytes count as zeros.
    uint8_t tail[12] = {};
    std::memcpy(tail, k, len);
    a += ReadLE32(tail);
    b += ReadLE32(tail + 4);
    c += ReadLE32(tail + 8);
    Final(a, b, c);
    return c;
}

// ---------------------------------------------------------------------------------------
// Operation hooks

TOperationNotifyProc& NotifyOperationStartProc() {
    static TOperationNotifyProc proc = nullptr;
    return proc;
}

TOperationNotifyProc& NotifyOperationEndProc() {
    static TOperationNotifyProc proc = nullptr;
    return proc;
}

void NotifyOperationStart() {
    // The slot is read once into a local, so the pointer tested is the one called.
    if (TOperationNotifyProc proc = NotifyOperationStartProc()) proc();
}

void NotifyOperationEnd() {
    if (TOperationNotifyProc proc = NotifyOperationEndProc()) proc();
}

TTextHookProc& CallTextHookProc() {
    static TTextHookProc proc = nullptr;
    return proc;
}

// Without a hook the result is an empty string, not the text passed in.
String CallTextHook(const String& text) {
    if (TTextHookProc proc = CallTextHookProc()) return proc(text);
    return String();
}

}  // namespace dal
