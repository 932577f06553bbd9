/*
 * Backs the record store's lowest layer with stateless helpers, apart from two process-wide
 * compression hooks. A compression call runs from CompressBuffer or UncompressBuffer through the
 * installed hook, by default the zlib routine, which builds a stream, guards it, runs it in one
 * call and reports the size through destLen. Text comparisons cut their input to a view with
 * Prefix and meet in LocaleCompare. The narrow and wide variants of trimming and hex conversion
 * share one template each. Date and time encoders validate before they write, so a false result
 * leaves the output argument as it was.
 */
#include "foundation/MemUtils.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

// ---------------------------------------------------------------------------------------
// Compression hooks

namespace {

const char16_t* const ZlibErrorText = u"Error";
const char16_t* const ZlibTooSmallText = u"ZLib error: target buffer may be too small";

// Ends a zlib stream on every path; only a clean run looks at the end's own result, since
// ending an unfinished stream always reports an error that would hide the first one.
class ZStreamGuard {
public:
    // Keeps a reference, not a copy, because zlib's internal state points back to the z_stream it
    // was initialised with. The stream must outlive the guard, so callers declare the stream
    // first, and the guard starts after a successful init.
    ZStreamGuard(z_stream& stream, bool deflating) : FStream(stream), fDeflating(deflating) {}
    ~ZStreamGuard() {
        if (!fEnded) End();
    }
    ZStreamGuard(const ZStreamGuard&) = delete;
    ZStreamGuard& operator=(const ZStreamGuard&) = delete;

    int End() {
        // Set before the call, so the destructor does not end the stream a second time even when
        // this end reports an error.
        fEnded = true;
        return fDeflating ? deflateEnd(&FStream) : inflateEnd(&FStream);
    }

private:
    z_stream& FStream;
    bool fDeflating;
    bool fEnded = false;
};

z_stream MakeStream(void* dest, int destLen, const void* source, int sourceLen) {
    // Zeroing leaves zalloc, zfree and opaque null, which makes zlib use its default allocator.
    // The init calls need these fields set beforehand.
    z_stream stream{};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = uInt(sourceLen);
    stream.next_out = static_cast<Bytef*>(dest);
    stream.avail_out = uInt(destLen);
    return stream;
}

}  // namespace

TCompressProc& CompressProc() {
    // Initialised on the first call, so the hook is ready even for code that runs during static
    // initialisation. Returning a reference lets an assignment replace the routine for the whole
    // process.
    static TCompressProc proc = ZlibCompress;
    return proc;
}

TCompressProc& UncompressProc() {
    static TCompressProc proc = ZlibUncompress;
    return proc;
}

void CheckCompressorLinked() {
    if (CompressProc() == nullptr) throw platform::Exception(u"Compressor function is not linked");
    if (UncompressProc() == nullptr)
        throw platform::Exception(u"Uncompressor function is not linked");
}

int CompressBuffer(void* dest, int& destLen, const void* source, int sourceLen) {
    // The hook is read once, so the pointer that is checked is also the one that is called.
    TCompressProc proc = CompressProc();
    platform::Assert(proc != nullptr, "Compressor function is not linked");
    return proc(dest, destLen, source, sourceLen);
}

int UncompressBuffer(void* dest, int& destLen, const void* source, int sourceLen) {
    TCompressProc proc = UncompressProc();
    platform::Assert(proc != nullptr, "Uncompressor function is not linked");
    return proc(dest, destLen, source, sourceLen);
}

int ZlibCompress(void* dest, int& destLen, const void* source, int sourceLen) {
    // The casts to uInt in MakeStream would turn a negative size into a huge one: -1 would become
    // 4294967295.
    if (destLen < 0 || sourceLen < 0) throw EZCompressionError(String(ZlibErrorText));
    z_stream stream = MakeStream(dest, destLen, source, sourceLen);
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) < 0)
        throw EZCompressionError(String(ZlibErrorText));
    ZStreamGuard guard(stream, true);
    // Z_FINISH hands over the whole input at once. Z_STREAM_END means the output is complete,
    // while Z_OK means dest filled up first, which the second test below reports.
    int result = deflate(&stream, Z_FINISH);
    if (result < 0) throw EZCompressionError(String(ZlibErrorText));
    if (result != Z_STREAM_END) throw EZLibError(String(ZlibTooSmallText));
    if (guard.End() < 0) throw EZCompressionError(String(ZlibErrorText));
    // Written last, so a failed run leaves the caller's destLen unchanged.
    destLen = int(stream.total_out);
    return 1;
}

int ZlibUncompress(void* dest, int& destLen, const void* source, int sourceLen) {
    if (destLen < 0 || sourceLen < 0) throw EZDecompressionError(String(ZlibErrorText));
    z_stream stream = MakeStream(dest, destLen, source, sourceLen);
    if (inflateInit(&stream) < 0) throw EZDecompressionError(String(ZlibErrorText));
    ZStreamGuard guard(stream, false);
    // There is no follow-up call, so source must hold the entire stream and dest must have room
    // for all of its output.
    int result = inflate(&stream, Z_FINISH);
    if (result < 0) throw EZDecompressionError(String(ZlibErrorText));
    if (result != Z_STREAM_END) throw EZLibError(String(ZlibTooSmallText));
    if (guard.End() < 0) throw EZDecompressionError(String(ZlibErrorText));
    destLen = int(stream.total_out);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Memory

void CopyBuffer(const void* source, void* dest, size_t count) {
    // The test lets callers pass null pointers with a zero count, for example from an empty
    // container; memmove does not permit them even then.
    if (count > 0) std::memmove(dest, source, count);
}

void FillBuffer(void* dest, size_t count, uint8_t value) {
    if (count > 0) std::memset(dest, value, count);
}

void CopyFromAnsiString(const std::string& s, void* dest, size_t count) {
    // With count 10 and "abc", three bytes are copied and the rest of dest stays as it was. No
    // terminator is added.
    CopyBuffer(s.data(), dest, std::min(count, s.size()));
}

void CopyFromWideString(const String& s, void* dest, size_t count) {
    // The limit is in bytes, two per character: u"ab" offers 4, and an odd count would split a
    // character.
    CopyBuffer(s.data(), dest, std::min(count, s.size() * sizeof(char16_t)));
}

// ---------------------------------------------------------------------------------------
// NUL-terminated text buffers

char16_t* WideStrLCopy(char16_t* dest, const char16_t* source, int maxLen) {
    // maxLen leaves out the terminator, so dest needs room for maxLen + 1 characters: 3 with
    // u"abcdef" writes a, b, c and NUL. A maxLen of zero or less writes just the NUL.
    int i = 0;
    for (; i < maxLen && source[i] != u'\0'; ++i) dest[i] = source[i];
    dest[i] = u'\0';
    return dest;
}

int WideStrLength(const char16_t* s) {
    return s == nullptr ? 0 : int(std::char_traits<char16_t>::length(s));
}

namespace {

template <class Char>
void TrimRightInPlace(Char* s, int len) {
    if (s == nullptr) return;
    if (len < 0) len = int(std::char_traits<Char>::length(s));
    // Scans backwards and stops at the first character that is neither blank nor NUL, so inner
    // blanks survive: "a b  " with len 5 loses positions 4 and 3. With an explicit len nothing is
    // written at s[len], so text that fills the buffer stays unterminated.
    for (int i = len - 1; i >= 0 && (s[i] == Char(' ') || s[i] == Char(0)); --i) s[i] = Char(0);
}

// A negative len means up to the NUL; otherwise the view ends at len or at the NUL, whichever
// comes first. The length test precedes the read, so s[len] is not touched. Null gives an empty
// view.
platform::StringView Prefix(const char16_t* s, int len) {
    if (s == nullptr) return {};
    int n = 0;
    while ((len < 0 || n < len) && s[n] != u'\0') ++n;
    return {s, size_t(n)};
}

int LocaleCompare(unsigned flags, platform::StringView a, platform::StringView b) {
    // The platform call answers 1, 2 or 3 for less, equal or greater and 0 for failure;
    // subtracting 2 gives -1, 0, 1 and -2.
    return platform::CompareString(flags | platform::SORT_STRINGSORT, a, b) - 2;
}

}  // namespace

void StrTrimRight(char* s, int len) {
    TrimRightInPlace(s, len);
}

void WideStrTrimRight(char16_t* s, int len) {
    TrimRightInPlace(s, len);
}

int WideStrLComp(const char16_t* s1, const char16_t* s2, int len) {
    // Clamping keeps a negative len from reaching Prefix, where it would mean the whole string.
    // Such a call compares two empty views.
    return LocaleCompare(0, Prefix(s1, std::max(len, 0)), Prefix(s2, std::max(len, 0)));
}

int WideStrLIComp(const char16_t* s1, const char16_t* s2, int len) {
    return LocaleCompare(platform::NORM_IGNORECASE, Prefix(s1, std::max(len, 0)),
                         Prefix(s2, std::max(len, 0)));
}

int WideStrComp(const char16_t* s1, const char16_t* s2) {
    return LocaleCompare(0, Prefix(s1, -1), Prefix(s2, -1));
}

int WideStrIComp(const char16_t* s1, const char16_t* s2) {
    return LocaleCompare(platform::NORM_IGNORECASE, Prefix(s1, -1), Prefix(s2, -1));
}

void WidenAnsiText(std::string_view text, String& out) {
    // ASCII bytes equal their UTF-16 code units, so they can be widened one by one without a code
    // page conversion.
    if (platform::IsAscii(text))
        out.assign(text.begin(), text.end());
    else
        out = platform::AnsiToUnicode(text);
}

// ---------------------------------------------------------------------------------------
// Hexadecimal

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

template <class Char>
void BinToHex(const void* bytes, Char* text, int count) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    for (int i = 0; i < count; ++i) {
        // Byte 0x3F becomes '3' then 'F'. The output grows twice as fast as the input is read, so
        // the two buffers must not overlap.
        text[2 * i] = Char(HexDigits[in[i] >> 4]);
        text[2 * i + 1] = Char(HexDigits[in[i] & 0x0F]);
    }
}

int HexValue(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    return -1;
}

template <class Char>
int HexToBin(const Char* text, void* bytes, int count) {
    auto* out = static_cast<uint8_t*>(bytes);
    int written = 0;
    for (; written < count; ++written) {
        // Going through the unsigned type avoids sign extension where char is signed: byte 0xE9
        // arrives as 233.
        int high = HexValue(char32_t(std::make_unsigned_t<Char>(text[2 * written])));
        // Leaving here before the second digit is read keeps the scan from running past a
        // terminating NUL.
        if (high < 0) break;
        int low = HexValue(char32_t(std::make_unsigned_t<Char>(text[2 * written + 1])));
        // A half pair writes nothing: "3FA" with count 2 stores 0x3F and returns 1.
        if (low < 0) break;
        out[written] = uint8_t(high * 16 + low);
    }
    return written;
}

}  // namespace

void BinToHexA(const void* bytes, char* text, int count) {
    BinToHex(bytes, text, count);
}

void BinToHexW(const void* bytes, char16_t* text, int count) {
    BinToHex(bytes, text, count);
}

int HexToBinA(const char* text, void* bytes, int count) {
    return HexToBin(text, bytes, count);
}

int HexToBinW(const char16_t* text, void* bytes, int count) {
    return HexToBin(text, bytes, count);
}

// ---------------------------------------------------------------------------------------
// Dates

namespace {

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table directly, so it must already be 1 to 12; TryEncodeDateValue
    // tests that before it asks for the day limit.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

bool TryEncodeDateValue(int year, int month, int day, platform::TDateTime& date) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    int dayOfYear = day;
    for (int m = 1; m < month; ++m) dayOfYear += DaysInMonth(year, m);
    int y = year - 1;
    // The divisions count the leap days of the full years before this one. For 1900-01-01, y is
    // 1899: 693135 + 474 - 18 + 4 + 1 - 693594 = 2, two days after 1899-12-30.
    date = double(y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - 693594);
    return true;
}

bool TryEncodeTimeValue(int hour, int min, int sec, int msec, platform::TDateTime& time) {
    if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 ||
        msec >= 1000)
        return false;
    // The largest sum, 86399999, fits an int and stays below one day. 06:00 gives 21600000 /
    // 86400000 = 0.25.
    time = double(hour * 3600000 + min * 60000 + sec * 1000 + msec) / 86400000.0;
    return true;
}

bool TryEncodeDateTimeValue(int year, int month, int day, int hour, int min, int sec, int msec,
                            platform::TDateTime& value) {
    // Locals hold both parts, so value stays untouched when the date is valid but the time is not.
    platform::TDateTime date, time;
    if (!TryEncodeDateValue(year, month, day, date) ||
        !TryEncodeTimeValue(hour, min, sec, msec, time))
        return false;
    // The fraction extends away from zero on negative days: 1899-12-29 06:00 is day -1 and encodes
    // as -1.25, not -0.75.
    value = date < 0 ? date - time : date + time;
    return true;
}

platform::TDateTime TimeStampToDateTimeChecked(const platform::TTimeStamp& stamp) {
    if (stamp.Time < 0 || stamp.Date <= 0)
        throw platform::EConvertError(
            platform::Format(u"'%d.%d' is not a valid timestamp", {stamp.Date, stamp.Time}));
    double days = double(stamp.Date) - platform::DateDelta;
    double time = double(stamp.Time) / platform::MSecsPerDay;
    // Applies the same sign rule as TryEncodeDateTimeValue, so both encode a moment before the
    // base date alike.
    return days < 0 ? days - time : days + time;
}

// ---------------------------------------------------------------------------------------
// Variants

namespace {

bool IsByteArray(const platform::Variant& v) {
    return v.Type() == (platform::varArray | platform::varByte);
}

bool IsEmptyString(const platform::Variant& v) {
    return platform::VarIsStr(v) && platform::VarToStr(v).empty();
}

bool ByteArraysEqual(const platform::Variant& a, const platform::Variant& b) {
    size_t sizeA = platform::VarArrayDataSize(a), sizeB = platform::VarArrayDataSize(b);
    // Equal sizes are settled first, so memcmp stays within both arrays, and empty arrays match
    // without being locked.
    if (sizeA != sizeB) return false;
    if (sizeA == 0) return true;
    return std::memcmp(platform::VarArrayLock(a), platform::VarArrayLock(b), sizeA) == 0;
}

}  // namespace

bool VariantsEqual(const platform::Variant& v1, const platform::Variant& v2) {
    auto isComText = [](const platform::Variant& v) {
        return v.Type() == platform::varOleStr || v.Type() == platform::varString;
    };
    // At least one side must be varOleStr to take this path; two varString values go on to the
    // checks below.
    if ((v1.Type() == platform::varOleStr && isComText(v2)) ||
        (v2.Type() == platform::varOleStr && isComText(v1)))
        return platform::VarToStr(v1) == platform::VarToStr(v2);
    if (v1.IsNull() || v2.IsNull()) return v1.IsNull() && v2.IsNull();
    // Empty strings are decided before the platform comparison, so its conversion rules cannot
    // equate one with a value of another type.
    if (IsEmptyString(v1)) return IsEmptyString(v2);
    if (IsEmptyString(v2)) return false;
    bool bytes1 = IsByteArray(v1), bytes2 = IsByteArray(v2);
    if (!bytes1 && !bytes2) return platform::VarCompareValue(v1, v2) == platform::vrEqual;
    // Reached when at least one side is a byte array; a byte array against anything else is
    // unequal.
    return bytes1 && bytes2 && ByteArraysEqual(v1, v2);
}

}  // namespace dal
