// Row values of the MySQL record set: one fetched row, as text values or as the binary values
// of a prepared statement, written into the record layout of the record store.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "foundation/MemDataSlots.h"
#include "mysql/MyClasses.h"
#include "mysql/MySqlApiDirect.h"
#include "platform/Bcd.h"
#include "platform/Currency.h"
#include "platform/DataSetTypes.h"
#include "platform/FormatSettings.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using slots::At;
using slots::Load;
using slots::LoadPtr;
using slots::Store;
using slots::StorePtr;

namespace {

constexpr int32_t MicrosecondDigits = 6;
constexpr int32_t MicrosPerMilli = 1000;
// Years 00-69 of a two-digit year are 2000-2069, the others 1970-1999.
constexpr int TwoDigitYearPivot = 70;
// A TIME text takes at most four digits of hours (MySQL's range ends at 838).
constexpr int MaxTimeHourDigits = 4;
constexpr uint8_t NegativeTimeSign = 1;
constexpr int32_t ShortBinaryDate = 4;
constexpr int32_t BinaryDateTime = 7;
constexpr int32_t LongBinaryDateTime = 11;
constexpr int32_t BinaryTime = 8;
constexpr int32_t LongBinaryTime = 12;
constexpr size_t TimestampTextLength = 19;  // YYYY-MM-DD HH:MM:SS
constexpr size_t LongestTimestampText = TimestampTextLength + 1 + MicrosecondDigits;
constexpr size_t DateTextLength = 10;  // YYYY-MM-DD

std::string_view View(const uint8_t* data, int32_t length) {
    return {reinterpret_cast<const char*>(data), size_t(std::max(length, 0))};
}

String TextOf(std::string_view text) {
    return platform::AnsiToUnicode(text);
}

[[noreturn]] void InvalidFloat(std::string_view text) {
    throw platform::EConvertError(platform::Format(SInvalidFloatText, {TextOf(text)}));
}

[[noreturn]] void InvalidInteger(std::string_view text) {
    throw platform::EConvertError(platform::Format(SInvalidIntegerText, {TextOf(text)}));
}

[[noreturn]] void InvalidDate(const TMySQLFieldDesc& field, std::string_view text) {
    throw platform::EConvertError(
        platform::Format(platform::dbmsg::InvalidDateValue, {TextOf(text), field.GetName()}));
}

// Powers of ten a double holds exactly: 10^22 is the last.
constexpr double ExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int MaxExactFractionDigits = 22;
constexpr uint64_t MaxExactMantissa = uint64_t(1) << 53;

// The double nearest mantissa / 10^fractionDigits for a mantissa beyond a double's 53 bits (a
// DOUBLE's text often has 17 digits): the x87 format holds the mantissa exactly and rounds the
// quotient once to 64 bits; rounding that to a double gives the nearest double unless the
// first rounding landed exactly halfway between two doubles, which is left to the caller.
bool WideQuotient(uint64_t mantissa, int fractionDigits, double& value) {
    if constexpr (std::numeric_limits<long double>::digits != 64 ||
                  std::endian::native != std::endian::little) {
        return false;
    } else {
        const long double quotient =
            static_cast<long double>(mantissa) / ExactPowersOfTen[fractionDigits];
        // The significand is the first 8 bytes, its integer bit included.
        uint64_t significand;
        std::memcpy(&significand, &quotient, sizeof significand);
        constexpr int DroppedBits =
            std::numeric_limits<long double>::digits - std::numeric_limits<double>::digits;
        constexpr uint64_t DroppedMask = (uint64_t(1) << DroppedBits) - 1;
        constexpr uint64_t Halfway = uint64_t(1) << (DroppedBits - 1);
        if ((significand & DroppedMask) == Halfway) return false;
        value = static_cast<double>(quotient);
        return true;
    }
}

// What a number's text is to the quick reading below.
enum class TPlainNumber {
    Read,      // the value is read
    TooLong,   // digits with an optional sign and point, too many for one exact division
    NotPlain,  // anything else: an exponent, a plus sign, other characters
};

// The usual text of a DECIMAL or DOUBLE ("-12345.67"): when its digits form an integer a
// double holds exactly and its fraction has at most 22 digits, that integer divided by the
// exact power of ten is one correctly rounded division, the value from_chars gives. Up to 19
// digits WideQuotient mostly reads it as well.
TPlainNumber ParsePlainDecimal(std::string_view text, double& value) {
    constexpr int MaxUnwrappedDigits = 19;  // 10^19 - 1 still fits 64 bits
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    uint64_t mantissa = 0;
    const char* const first = p;
    for (; p != end && unsigned(*p - '0') < 10; ++p) mantissa = mantissa * 10 + unsigned(*p - '0');
    int digits = int(p - first);
    int fractionDigits = 0;
    if (p != end) {
        if (*p != '.') return TPlainNumber::NotPlain;
        const char* const fraction = ++p;
        for (; p != end && unsigned(*p - '0') < 10; ++p)
            mantissa = mantissa * 10 + unsigned(*p - '0');
        if (p != end) return TPlainNumber::NotPlain;
        fractionDigits = int(p - fraction);
        digits += fractionDigits;
    }
    if (digits == 0) return TPlainNumber::NotPlain;
    if (digits > MaxUnwrappedDigits || fractionDigits > MaxExactFractionDigits)
        return TPlainNumber::TooLong;
    if (mantissa <= MaxExactMantissa)
        value = double(mantissa) / ExactPowersOfTen[fractionDigits];
    else if (!WideQuotient(mantissa, fractionDigits, value))
        return TPlainNumber::TooLong;
    if (negative) value = -value;
    return TPlainNumber::Read;
}

// A plain number with more digits than one exact division takes: from_chars reads it as it
// stands, its syntax already checked. Kept out of line, as the next one, so that the usual
// number's reading stays short.
[[gnu::noinline]] double ParseLongPlainDecimal(std::string_view text) {
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size()) InvalidFloat(text);
    return value;
}

// Any other number's text: an exponent, a leading plus, or what is no number.
template <class T>
[[gnu::noinline]] T ParseGeneralFloat(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars also reads "inf", "nan" and hexadecimal forms, which are no MySQL number.
    for (char ch : text)
        if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' || ch == '-' ||
              ch == '+'))
            InvalidFloat(text);
    // from_chars takes no leading plus.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') InvalidFloat(text);
    }
    T value{};
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (first == last || error != std::errc() || end != last) InvalidFloat(text);
    return value;
}

template <class T>
T ParseFloat(std::string_view text) {
    if constexpr (std::is_same_v<T, double>) {
        double value = 0;
        switch (ParsePlainDecimal(text, value)) {
            case TPlainNumber::Read:
                return value;
            case TPlainNumber::TooLong:
                return ParseLongPlainDecimal(text);
            case TPlainNumber::NotPlain:
                break;
        }
    }
    return ParseGeneralFloat<T>(text);
}

bool IsBinaryIntegerType(TMySqlFieldType type) {
    switch (type) {
        case FIELD_TYPE_TINY:
        case FIELD_TYPE_SHORT:
        case FIELD_TYPE_LONG:
        case FIELD_TYPE_INT24:
        case FIELD_TYPE_LONGLONG:
        case FIELD_TYPE_YEAR:
            return true;
        default:
            return false;
    }
}

// n digits from p; false when one is no digit.
bool ReadDigits(const char* p, size_t n, int& value) {
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

// Date and time texts are read eight characters at a time, as a little-endian word: one
// check finds a byte out of place among them, and one multiplication pairs their digits.
static_assert(std::endian::native == std::endian::little);

constexpr uint64_t EveryByte(uint8_t byte) {
    return 0x0101010101010101ULL * byte;
}

// What eight characters must be: 'd' a digit, any other character itself.
struct TWordForm {
    uint64_t digits = 0;  // 0xFF in each byte where a digit stands
    uint64_t fixed = 0;   // 0xFF in each byte of a fixed character
    uint64_t chars = 0;   // those characters
};

constexpr TWordForm WordForm(const char (&form)[9]) {
    TWordForm word;
    for (int i = 0; i < 8; ++i) {
        const uint64_t at = uint64_t(0xFF) << (8 * i);
        if (form[i] == 'd') {
            word.digits |= at;
        } else {
            word.fixed |= at;
            word.chars |= uint64_t(uint8_t(form[i])) << (8 * i);
        }
    }
    return word;
}

// Byte i of the result is 10 times digit i plus digit i + 1 (the two-digit number starting
// at character i); false when a character of p differs from its form.
bool ReadWord(const char* p, const TWordForm& form, uint64_t& pairs) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if ((word & form.fixed) != form.chars) return false;
    const uint64_t digits = word & form.digits;
    const uint64_t zeros = EveryByte('0') & form.digits;
    // Each digit byte is 0x30-0x3F; adding 6 keeps 0x30-0x39 below 0x40 and carries nothing.
    if ((digits & EveryByte(0xF0)) != zeros ||
        ((digits + (EveryByte(6) & form.digits)) & EveryByte(0xF0)) != zeros)
        return false;
    const uint64_t values = digits - zeros;  // 0-9 per byte: neither product below carries
    pairs = values * 10 + (values >> 8);
    return true;
}

int PairAt(uint64_t pairs, int at) {
    return int((pairs >> (8 * at)) & 0xFF);
}

constexpr TWordForm DateStart = WordForm("dddd-dd-");   // YYYY-MM-
constexpr TWordForm DateEnd = WordForm("dd-dd-dd");     // YY-MM-DD
constexpr TWordForm DayAndTime = WordForm("dd dd:dd");  // DD hh:mm
constexpr TWordForm TimeOfDay = WordForm("dd:dd:dd");   // hh:mm:ss

// "YYYY-MM-DD" at p.
bool ReadDateText(const char* p, int& year, int& month, int& day) {
    uint64_t start, end;
    if (!ReadWord(p, DateStart, start) || !ReadWord(p + 2, DateEnd, end)) return false;
    year = PairAt(start, 0) * 100 + PairAt(start, 2);
    month = PairAt(start, 5);
    day = PairAt(end, 6);
    return true;
}

// "YYYY-MM-DD hh:mm:ss" at p.
bool ReadDateTimeText(const char* p, int& year, int& month, int& day, int& hour, int& minute,
                      int& second) {
    uint64_t start, middle, end;
    if (!ReadWord(p, DateStart, start) || !ReadWord(p + 8, DayAndTime, middle) ||
        !ReadWord(p + 11, TimeOfDay, end))
        return false;
    year = PairAt(start, 0) * 100 + PairAt(start, 2);
    month = PairAt(start, 5);
    day = PairAt(middle, 0);
    hour = PairAt(middle, 3);
    minute = PairAt(middle, 6);
    second = PairAt(end, 6);
    return true;
}

// Up to `wanted` fraction digits from p (as far as the value holds them) as milliseconds.
bool ReadFraction(const char* p, size_t available, int32_t wanted, int& msec) {
    const size_t count = std::min(available, size_t(std::max(wanted, 0)));
    int micro = 0;
    for (size_t i = 0; i < std::min(count, size_t(MicrosecondDigits)); ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        micro = micro * 10 + (p[i] - '0');
    }
    for (size_t i = count; i < size_t(MicrosecondDigits); ++i) micro *= 10;
    // Digits beyond the microseconds only have to be digits.
    for (size_t i = MicrosecondDigits; i < count; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    msec = micro / MicrosPerMilli;
    return true;
}

// Inline: a DATE's zero time then costs nothing.
[[gnu::always_inline]] inline bool Encode(int year, int month, int day, int hour, int minute,
                                          int second, int msec, double& value) {
    platform::TDateTime date = 0, time = 0;
    if (!platform::TryEncodeDate(year, month, day, date) ||
        !platform::TryEncodeTime(hour, minute, second, msec, time))
        return false;
    value = date >= 0 ? date + time : date - time;
    return true;
}

int FullYear(int twoDigits) {
    return twoDigits < TwoDigitYearPivot ? 2000 + twoDigits : 1900 + twoDigits;
}

TMyValueOutcome DecodeTextTimestamp(const TMySQLFieldDesc& field, std::string_view text,
                                    double& value) {
    const char* p = text.data();
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
    bool ok = true;
    auto two = [&](size_t at, int& part) { ok = ok && ReadDigits(p + at, 2, part); };
    switch (text.size()) {
        case 2:
        case 4:
        case 6:
        case 10:
        case 12:
            two(0, year);
            year = FullYear(year);
            if (text.size() >= 4) two(2, month);
            if (text.size() >= 6) two(4, day);
            if (text.size() >= 10) two(6, hour), two(8, minute);
            if (text.size() >= 12) two(10, second);
            break;
        case 8:
        case 14:
            ok = ReadDigits(p, 4, year);
            two(4, month);
            two(6, day);
            if (text.size() == 14) two(8, hour), two(10, minute), two(12, second);
            break;
        default:
            if (text.size() < TimestampTextLength || text.size() > LongestTimestampText ||
                text.size() == TimestampTextLength + 1)
                throw platform::EDatabaseError(
                    platform::Format(SInvalidTimestampLength, {int(field.GetLength())}));
            ok = ReadDateTimeText(p, year, month, day, hour, minute, second);
            if (text.size() > TimestampTextLength)
                ok = ok && p[TimestampTextLength] == '.' &&
                     ReadFraction(p + TimestampTextLength + 1,
                                  text.size() - TimestampTextLength - 1, field.GetScale(), msec);
            break;
    }
    if (!ok) InvalidDate(field, text);
    return Encode(year, month, day, hour, minute, second, msec, value) ? TMyValueOutcome::Stored
                                                                       : TMyValueOutcome::NoDate;
}

TMyValueOutcome DecodeTextDate(const TMySQLFieldDesc& field, std::string_view text, double& value) {
    int year = 0, month = 0, day = 0;
    const char* p = text.data();
    if (text.size() != DateTextLength || !ReadDateText(p, year, month, day))
        InvalidDate(field, text);
    return Encode(year, month, day, 0, 0, 0, 0, value) ? TMyValueOutcome::Stored
                                                       : TMyValueOutcome::NoDate;
}

double TimeValue(bool negative, int64_t days, int hour, int minute, int second, int msec) {
    const double msecs =
        double(((days * 24 + hour) * 60 + minute) * 60 + second) * 1000.0 + double(msec);
    const double value = msecs / platform::MSecsPerDay;
    return negative ? -value : value;
}

TMyValueOutcome DecodeTextTime(const TMySQLFieldDesc& field, std::string_view text, double& value) {
    size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++at;
    int hour = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] != ':') {
        if (text[at] < '0' || text[at] > '9') InvalidDate(field, text);
        if (++digits > MaxTimeHourDigits)
            throw platform::EDatabaseError(platform::Format(SWrongTimeFormat, {field.GetName()}));
        hour = hour * 10 + (text[at++] - '0');
    }
    int minute = 0, second = 0, msec = 0;
    const char* p = text.data() + at;
    const size_t rest = text.size() - at;
    if (digits == 0 || rest < 6 || p[0] != ':' || !ReadDigits(p + 1, 2, minute) || p[3] != ':' ||
        !ReadDigits(p + 4, 2, second))
        InvalidDate(field, text);
    if (rest > 6 && (p[6] != '.' || !ReadFraction(p + 7, rest - 7, field.GetScale(), msec)))
        InvalidDate(field, text);
    value = TimeValue(negative, 0, hour, minute, second, msec);
    return TMyValueOutcome::Stored;
}

TMyValueOutcome DecodeBinaryDate(const TMySQLFieldDesc& field, const uint8_t* p, int32_t length,
                                 double& value) {
    if (field.FMySQLType == FIELD_TYPE_TIME) {
        // A TIME of 00:00:00 comes without bytes: it is a value, not the zero date.
        if (length == 0) {
            value = 0;
            return TMyValueOutcome::Stored;
        }
        if (length != BinaryTime && length != LongBinaryTime)
            throw platform::EDatabaseError(u"Error ConvertToDateTimePrep function Length = " +
                                           platform::IntToStr(length));
        const uint32_t micro = length == LongBinaryTime ? Load<uint32_t>(p + 8) : 0;
        value = TimeValue(p[0] == NegativeTimeSign, Load<uint32_t>(p + 1), p[5], p[6], p[7],
                          int(micro / MicrosPerMilli));
        return TMyValueOutcome::Stored;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    switch (length) {
        case 0:
            return TMyValueOutcome::NoDate;
        case LongBinaryDateTime:
            msec = int(Load<uint32_t>(p + 7) / MicrosPerMilli);
            [[fallthrough]];
        case BinaryDateTime:
            hour = p[4], minute = p[5], second = p[6];
            [[fallthrough]];
        case ShortBinaryDate:
            year = Load<uint16_t>(p), month = p[2], day = p[3];
            break;
        default:
            throw platform::EDatabaseError(platform::Format(SInvalidDateTimeLength, {length}));
    }
    return Encode(year, month, day, hour, minute, second, msec, value) ? TMyValueOutcome::Stored
                                                                       : TMyValueOutcome::NoDate;
}

const platform::TFormatSettings& PointSettings() {
    static const platform::TFormatSettings settings;  // decimal separator "."
    return settings;
}

void StoreCurrency(const TMySQLFieldDesc& field, std::string_view text, void* slot) {
    ParseFloat<double>(text);  // the syntax error names the text
    platform::Currency value;
    if (!platform::TryStrToCurr(TextOf(text), value, PointSettings()))
        throw platform::EConvertError(
            platform::Format(platform::dbmsg::FieldRangeError,
                             {TextOf(text), field.GetName(), String(u"-922337203685477.5808"),
                              String(u"922337203685477.5807")}));
    Store<int64_t>(slot, value.Scaled);
}

void StoreBcd(const TMySQLFieldDesc& field, std::string_view text, void* slot) {
    platform::TBcd bcd;
    if (!platform::TryStrToBcd(TextOf(text), bcd, PointSettings()))
        throw platform::EConvertError(
            platform::Format(platform::dbmsg::InvalidBcdValue, {TextOf(text), field.GetName()}));
    platform::TBcd normalized;
    constexpr int MaxBcdPrecision = 64;
    if (platform::NormalizeBcd(bcd, normalized, std::min<int>(field.GetLength(), MaxBcdPrecision),
                               field.GetScale()))
        bcd = normalized;
    Store<platform::TBcd>(slot, bcd);
}

// The units a fixed field's value is blank-padded to: the column's characters. A field of a
// session whose characters may take two UTF-16 units has room for twice as many units, so
// the characters are counted, not the units.
template <class Char>
size_t PaddedLength(const TMySQLFieldDesc& field, const Char* text, size_t length) {
    const size_t capacity = field.GetLength();
    size_t characters = length;
    if constexpr (sizeof(Char) == sizeof(char16_t))
        for (size_t i = 0; i < length; ++i)
            if (text[i] >= 0xDC00 && text[i] <= 0xDFFF) --characters;
    const size_t columnCharacters = std::min<size_t>(size_t(field.GetDBLength()), capacity);
    if (characters >= columnCharacters) return std::min(length, capacity);
    return std::min(length + columnCharacters - characters, capacity);
}

// Text into a fixed slot of capacity units plus a terminator, blank-padded for a fixed field.
template <class Char>
void StoreFixedText(const TMySQLFieldDesc& field, const Char* text, size_t length, void* slot,
                    bool trimFixedChar) {
    const size_t capacity = field.GetLength();
    const size_t count = std::min(length, capacity);
    Char* out = static_cast<Char*>(slot);
    // An empty value may come without any bytes behind it: memcpy must not see its null.
    if (count != 0) std::memcpy(out, text, count * sizeof(Char));
    size_t end = count;
    if (field.GetFixed() && !trimFixedChar)
        for (const size_t padded = PaddedLength(field, text, length); end < padded; ++end)
            out[end] = Char(' ');
    out[end] = Char(0);
}

}  // namespace

double ParseMyFloatText(std::string_view text) {
    return ParseFloat<double>(text);
}

float ParseMySingleText(std::string_view text) {
    return ParseFloat<float>(text);
}

bool ParseMyIntegerText(std::string_view text, bool& negative, uint64_t& magnitude) {
    size_t at = 0;
    negative = !text.empty() && text[0] == '-';
    if (negative) ++at;
    if (at == text.size()) return false;
    magnitude = 0;
    // Nineteen digits never pass 2^64 - 1: the usual value needs no check per digit.
    constexpr size_t UncheckedDigits = 19;
    if (text.size() - at <= UncheckedDigits) {
        for (; at < text.size(); ++at) {
            const unsigned digit = unsigned(text[at] - '0');
            if (digit > 9) return false;
            magnitude = magnitude * 10 + digit;
        }
        return true;
    }
    for (; at < text.size(); ++at) {
        const char ch = text[at];
        if (ch < '0' || ch > '9') return false;
        const uint64_t digit = uint64_t(ch - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    return true;
}

void ReadMyBinaryInteger(const uint8_t* data, int32_t length, bool isUnsigned, bool& negative,
                         uint64_t& magnitude) {
    uint64_t bits = 0;
    switch (length) {
        case 1:
            bits = isUnsigned ? data[0] : uint64_t(int64_t(int8_t(data[0])));
            break;
        case 2:
            bits = isUnsigned ? Load<uint16_t>(data) : uint64_t(int64_t(Load<int16_t>(data)));
            break;
        case 4:
            bits = isUnsigned ? Load<uint32_t>(data) : uint64_t(int64_t(Load<int32_t>(data)));
            break;
        case 8:
            bits = Load<uint64_t>(data);
            break;
        default:
            throw platform::EDatabaseError(platform::Format(SInvalidBinaryLength, {length}));
    }
    negative = !isUnsigned && int64_t(bits) < 0;
    magnitude = negative ? 0 - bits : bits;
}

void StoreMyInteger(const TMySQLFieldDesc& field, bool negative, uint64_t magnitude, void* slot) {
    const uint16_t dataType = field.GetDataType();
    if (dataType == dtBool) {
        Store<int16_t>(slot, magnitude != 0 ? int16_t(-1) : int16_t(0));
        return;
    }
    if ((dataType == dtInt64 || dataType == dtUInt64) &&
        (field.FMySQLType == FIELD_TYPE_LONGLONG || field.FMySQLType == FIELD_TYPE_BIT)) {
        // Same width as the column: its 64 bits, as a binary row gives them.
        Store<uint64_t>(slot, negative ? 0 - magnitude : magnitude);
        return;
    }
    const __int128 value = negative ? -__int128(magnitude) : __int128(magnitude);
    const bool stored = slots::WithIntegerType(dataType, [&](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        if (value < __int128(std::numeric_limits<T>::min()) ||
            value > __int128(std::numeric_limits<T>::max()))
            throw platform::EConvertError(platform::Format(
                platform::dbmsg::FieldRangeError,
                {String(negative ? u"-" : u"") + platform::UIntToStr(magnitude), field.GetName(),
                 platform::IntToStr(int64_t(std::numeric_limits<T>::min())),
                 platform::UIntToStr(uint64_t(std::numeric_limits<T>::max()))}));
        Store<T>(slot, T(value));
    });
    platform::Assert(stored);
}

TMyValueOutcome ReadMyScalarValue(const TMySQLFieldDesc& field, bool binary, const uint8_t* data,
                                  int32_t length, void* slot, bool trimFixedChar) {
    const std::string_view text = View(data, length);
    const uint16_t dataType = field.GetDataType();
    const TMySqlFieldType myType = field.FMySQLType;
    switch (dataType) {
        case dtAStr:
            StoreFixedText(field, text.data(), text.size(), slot, trimFixedChar);
            return TMyValueOutcome::Stored;
        case dtBytes:
            if (const size_t count = std::min<size_t>(text.size(), field.GetLength()))
                std::memcpy(slot, data, count);
            return TMyValueOutcome::Stored;
        case dtVarBytes: {
            const uint16_t count = uint16_t(std::min<size_t>(text.size(), field.GetLength()));
            Store<uint16_t>(slot, count);
            if (count != 0) std::memcpy(At(slot, 2), data, count);
            return TMyValueOutcome::Stored;
        }
        case dtInt8:
        case dtInt16:
        case dtInt32:
        case dtInt64:
        case dtUInt8:
        case dtUInt16:
        case dtUInt32:
        case dtUInt64:
        case dtBool: {
            bool negative = false;
            uint64_t magnitude = 0;
            if (myType == FIELD_TYPE_BIT) {
                // Big endian, at most 64 bits; for a Boolean only the last byte counts.
                if (text.size() > sizeof(uint64_t)) InvalidInteger(text);
                for (uint8_t byte : text) magnitude = (magnitude << 8) | byte;
                if (dataType == dtBool) magnitude = text.empty() ? 0 : uint8_t(text.back());
            } else if (binary && IsBinaryIntegerType(myType)) {
                ReadMyBinaryInteger(data, length, field.FIsUnsigned, negative, magnitude);
            } else if (!ParseMyIntegerText(text, negative, magnitude)) {
                InvalidInteger(text);
            }
            StoreMyInteger(field, negative, magnitude, slot);
            return TMyValueOutcome::Stored;
        }
        case dtSingle:
        case dtFloat: {
            double value = 0;
            if (binary && myType == FIELD_TYPE_FLOAT && length == sizeof(float))
                value = Load<float>(data);
            else if (binary && myType == FIELD_TYPE_DOUBLE && length == sizeof(double))
                value = Load<double>(data);
            else if (binary && (myType == FIELD_TYPE_FLOAT || myType == FIELD_TYPE_DOUBLE))
                throw platform::EDatabaseError(platform::Format(SInvalidBinaryLength, {length}));
            else if (dataType == dtSingle || myType == FIELD_TYPE_FLOAT)
                // A FLOAT's text is the shortest that reads back as the single the server
                // holds: the single, widened, is what its binary row gives.
                value = ParseFloat<float>(text);
            else
                value = ParseFloat<double>(text);
            if (dataType == dtSingle)
                Store<float>(slot, float(value));
            else
                Store<double>(slot, value);
            return TMyValueOutcome::Stored;
        }
        case dtBCD:
            StoreCurrency(field, text, slot);
            return TMyValueOutcome::Stored;
        case dtFMTBCD:
            StoreBcd(field, text, slot);
            return TMyValueOutcome::Stored;
        case dtDate:
        case dtTime:
        case dtDateTime: {
            double value = 0;
            TMyValueOutcome outcome;
            if (binary && myType != FIELD_TYPE_NEWDATE)
                outcome = DecodeBinaryDate(field, data, length, value);
            else if (myType == FIELD_TYPE_TIME)
                outcome = DecodeTextTime(field, text, value);
            else if (myType == FIELD_TYPE_DATE || myType == FIELD_TYPE_NEWDATE)
                outcome = DecodeTextDate(field, text, value);
            else
                outcome = DecodeTextTimestamp(field, text, value);
            if (outcome == TMyValueOutcome::Stored) Store<double>(slot, value);
            return outcome;
        }
        default:
            platform::AssertionFailed(
                u"Invalid internal field type $" + platform::IntToHex(dataType, 4) + u" (" +
                platform::IntToStr(dataType) + u") for field " + field.GetName());
    }
}

// ---------------------------------------------------------------------------------------
// The record set's reader

TBlob* TMySQLRecordSet::NewFieldBlob(TFieldDesc* field, uint32_t size) {
    const bool unicode = field->GetDataType() == dtWideMemo;
    // A plain value's data share one allocation with its data object.
    TBlob* blob = GetMySQLCommand()->FCompressBlob != cbNone
                      ? new TCompressedBlob(unicode)
                      : new TBlob(unicode, int32_t(std::min<uint32_t>(size, DefaultPieceSize)));
    blob->EnableRollback();
    return blob;
}

void TMySQLRecordSet::StoreHeldBlob(TMySQLFieldDesc* field, void* slot, const uint8_t* data,
                                    int32_t length) {
    // Text for UTF-16 stays as it came and is decoded when read.
    const bool wide = field->GetDataType() == dtWideMemo;
    const THeldForm form = !wide         ? THeldForm::Bytes
                           : FUseUnicode ? THeldForm::Utf8
                                         : THeldForm::Ansi;
    StorePtr(slot, NewHeldBlobValue(*FStringHeap, wide, data, uint32_t(length), form));
}

void TMySQLRecordSet::StoreHeapAnsi(TMySQLFieldDesc* field, void* slot, std::string_view bytes) {
    const size_t padded = field->GetFixed() && !FTrimFixedChar ? field->GetLength() : 0;
    const size_t size = std::max(bytes.size(), padded);
    auto* block = static_cast<char*>(FStringHeap->NewBuf(int(size + 1)));
    std::memcpy(block, bytes.data(), bytes.size());
    if (size > bytes.size()) std::memset(block + bytes.size(), ' ', size - bytes.size());
    block[size] = 0;
    StorePtr(slot, block);
}

// Inlined into ReadValue, whose other values were read a little slower beside a call.
[[gnu::always_inline]] inline void TMySQLRecordSet::ReadBlobValue(TMySQLFieldDesc* field,
                                                                  void* record, void* slot,
                                                                  const uint8_t* data,
                                                                  int32_t length, uint8_t& isNull) {
    const uint16_t dataType = field->GetDataType();
    void* current = LoadPtr(slot);
    const bool plain = GetMySQLCommand()->FCompressBlob == cbNone;
    if (!current && !isNull && length > 0 && uint32_t(length) <= MaxHeldBlobSize && plain) {
        // A new short value waits in the string heap until a caller asks for its TBlob.
        StoreHeldBlob(field, slot, data, length);
        return;
    }
    const void* bytes = data;
    uint32_t size = isNull ? 0 : uint32_t(length);
    String text;
    if (size > 0 && dataType == dtWideMemo) {
        text = FUseUnicode ? platform::Utf8ToUtf16(View(data, length))
                           : platform::AnsiToUnicode(View(data, length));
        bytes = text.data();
        size = uint32_t(text.size() * sizeof(char16_t));
    }
    if (!current && size > 0 && plain) {
        // A new longer value: the blob keeps the bytes in its own allocation.
        TBlob* blob = TBlob::CreateHolding(dataType == dtWideMemo, bytes, size);
        blob->EnableRollback();
        SetBlob(field, record, blob);
        return;
    }
    TBlob* blob = BlobOfSlotValue(current);
    if (!blob) {
        blob = NewFieldBlob(field, size);
        SetBlob(field, record, blob);
    }
    if (isNull || length == 0) return;
    blob->SetRollbackEnabled(false);
    blob->Write(0, size, bytes);
    if (GetMySQLCommand()->FCompressBlob != cbNone) {
        if (auto* compressed = dynamic_cast<TCompressedBlob*>(blob)) {
            const TCompressBlobMode mode = GetMySQLCommand()->FCompressBlob;
            try {
                compressed->SetCompressed(mode == cbClient || mode == cbClientServer);
            } catch (const platform::Exception&) {
                // Data that does not decompress is no value.
                blob->Clear();
                isNull = 1;
            }
        }
    }
    blob->EnableRollback();
}

void TMySQLRecordSet::ReadValue(TMySQLFieldDesc* field, void* record, const uint8_t* data,
                                int32_t length, bool binary) {
    void* slot = At(record, field->GetOffset());
    const uint16_t dataType = field->GetDataType();
    uint8_t& isNull = FNulls[field->GetFieldNo() - 1];
    isNull = data == nullptr ? 1 : 0;
    if (field->GetIsBlob()) {
        ReadBlobValue(field, record, slot, data, length, isNull);
        return;
    }
    if (isNull) return;  // a heap slot keeps its null reference
    const std::string_view text = View(data, length);
    const bool fixedPadding = field->GetFixed() && !FTrimFixedChar;
    switch (dataType) {
        case dtAStr:
            // A BIT value read as a string is its bytes, not text in UTF-8.
            if (FUseUnicode && !platform::IsAscii(text) && field->FMySQLType != FIELD_TYPE_BIT) {
                const AnsiString ansi = platform::UnicodeToAnsi(platform::Utf8ToUtf16(text));
                ReadMyScalarValue(*field, false, reinterpret_cast<const uint8_t*>(ansi.data()),
                                  int32_t(ansi.size()), slot, FTrimFixedChar);
            } else {
                ReadMyScalarValue(*field, false, data, length, slot, FTrimFixedChar);
            }
            return;
        case dtExtAStr: {
            AnsiString converted;
            std::string_view bytes = text;
            if (FUseUnicode && !platform::IsAscii(text) && field->FMySQLType != FIELD_TYPE_BIT) {
                converted = platform::UnicodeToAnsi(platform::Utf8ToUtf16(text));
                bytes = converted;
            }
            StoreHeapAnsi(field, slot, bytes);
            return;
        }
        case dtWStr:
        case dtExtWStr: {
            // The units into a heap buffer, blank-padded for a fixed field.
            const auto storeExtWide = [&](const auto* units, size_t count) {
                const size_t size =
                    std::max<size_t>(count, fixedPadding ? PaddedLength(*field, units, count) : 0);
                auto* block =
                    static_cast<char16_t*>(FStringHeap->NewBuf(int((size + 1) * sizeof(char16_t))));
                std::copy(units, units + count, block);
                std::fill(block + count, block + size, u' ');
                block[size] = 0;
                StorePtr(slot, block);
            };
            const bool ascii = platform::IsAscii(text);
            if (ascii && dataType == dtExtWStr) {
                // The common case: the same units in every charset, widened as they are.
                storeExtWide(text.data(), text.size());
                return;
            }
            if (ascii) {
                FWsBuff.resize(text.size());
                std::copy(text.begin(), text.end(), FWsBuff.begin());
            } else {
                FWsBuff = FUseUnicode ? platform::Utf8ToUtf16(text) : platform::AnsiToUnicode(text);
            }
            if (dataType == dtWStr)
                StoreFixedText(*field, FWsBuff.data(), FWsBuff.size(), slot, FTrimFixedChar);
            else
                storeExtWide(FWsBuff.data(), FWsBuff.size());
            return;
        }
        case dtExtVarBytes: {
            const uint16_t count = uint16_t(std::min<size_t>(text.size(), UINT16_MAX));
            auto* block = static_cast<uint8_t*>(FStringHeap->NewBuf(int(count + sizeof(uint16_t))));
            Store<uint16_t>(block, count);
            std::memcpy(block + sizeof(uint16_t), data, count);
            StorePtr(slot, block);
            return;
        }
        default:
            break;
    }
    const TMyValueOutcome outcome =
        ReadMyScalarValue(*field, binary, data, length, slot, FTrimFixedChar);
    if (dataType == dtDate || dataType == dtTime || dataType == dtDateTime)
        FinishDate(field, slot, outcome, isNull);
}

void TMySQLRecordSet::FinishDate(TMySQLFieldDesc* field, void* slot, TMyValueOutcome outcome,
                                 uint8_t& isNull) {
    if (outcome == TMyValueOutcome::NoDate) {
        if (FNullForZeroDate)
            isNull = 1;
        else
            Store<double>(slot, MyZeroDate);
        return;
    }
    const double value = Load<double>(slot);
    if (FNullForZeroTesvanDate && value == 0) {
        isNull = 1;
        return;
    }
    if (field->FMySQLType == FIELD_TYPE_TIMESTAMP) {
        auto* table = static_cast<TMyTableInfo*>(field->GetTableInfo());
        if (table && table->FTimestampField == field && value > table->FMaxTimestamp)
            table->FMaxTimestamp = value;
    }
}

TMyRowReader TMySQLRecordSet::RowReaderOf(const TMySQLFieldDesc& field, bool binary) const {
    const TMySqlFieldType myType = field.FMySQLType;
    if (field.GetIsBlob())
        return GetMySQLCommand()->FCompressBlob == cbNone ? TMyRowReader::HeldBlob
                                                          : TMyRowReader::Value;
    const uint16_t dataType = field.GetDataType();
    if (slots::IsIntegerType(dataType) || dataType == dtBool) {
        // A BIT value's text is its bytes, big endian.
        if (myType == FIELD_TYPE_BIT) return TMyRowReader::Value;
        // A DECIMAL's value is text in a binary row too.
        return binary && IsBinaryIntegerType(myType) ? TMyRowReader::BinaryInteger
                                                     : TMyRowReader::Integer;
    }
    switch (dataType) {
        case dtFloat:
            if (myType == FIELD_TYPE_FLOAT) return TMyRowReader::Value;
            return binary && myType == FIELD_TYPE_DOUBLE ? TMyRowReader::BinaryDouble
                                                         : TMyRowReader::Float;
        case dtDate:
        case dtTime:
        case dtDateTime:
            if (binary)
                return myType != FIELD_TYPE_NEWDATE ? TMyRowReader::BinaryDate
                                                    : TMyRowReader::Value;
            if (dataType == dtDate && (myType == FIELD_TYPE_DATE || myType == FIELD_TYPE_NEWDATE))
                return TMyRowReader::Date;
            if (dataType == dtDateTime && myType == FIELD_TYPE_DATETIME)
                return TMyRowReader::DateTime;
            return TMyRowReader::Value;
        case dtExtAStr:
            // With UseUnicode the text is converted to the code page first.
            return FUseUnicode ? TMyRowReader::Value : TMyRowReader::HeapAnsi;
        default:
            return TMyRowReader::Value;
    }
}

void TMySQLRecordSet::GatherRowColumns(bool binary) {
    fRowColumns.clear();
    fRowColumns.reserve(size_t(FFields->Count()));
    for (TFieldDesc* item : FFields->All()) {
        auto* field = static_cast<TMySQLFieldDesc*>(item);
        if (field->GetFieldDescKind() != fdkData || field->GetActualFieldNo() < 0) continue;
        fRowColumns.push_back(
            {field, uint32_t(field->GetActualFieldNo()), RowReaderOf(*field, binary)});
    }
}

// What ReadValue does for the same values, without its dispatch: a result of a million rows
// spends most of its reading here, and a prepared point query most of its row.
inline void TMySQLRecordSet::ReadColumn(const TMyRowColumn& column, void* record,
                                        const uint8_t* data, int32_t length, bool binary) {
    TMySQLFieldDesc* field = column.Field;
    if (data == nullptr || column.Reader == TMyRowReader::Value) {
        ReadValue(field, record, data, length, binary);
        return;
    }
    void* slot = At(record, field->GetOffset());
    uint8_t& isNull = FNulls[field->GetFieldNo() - 1];
    isNull = 0;
    const std::string_view text = View(data, length);
    switch (column.Reader) {
        case TMyRowReader::Integer:
        case TMyRowReader::BinaryInteger: {
            bool negative = false;
            uint64_t magnitude = 0;
            if (column.Reader == TMyRowReader::BinaryInteger)
                ReadMyBinaryInteger(data, length, field->FIsUnsigned, negative, magnitude);
            else if (!ParseMyIntegerText(text, negative, magnitude))
                InvalidInteger(text);
            StoreMyInteger(*field, negative, magnitude, slot);
            return;
        }
        case TMyRowReader::Float:
            Store<double>(slot, ParseFloat<double>(text));
            return;
        case TMyRowReader::BinaryDouble:
            if (length != int32_t(sizeof(double)))
                throw platform::EDatabaseError(platform::Format(SInvalidBinaryLength, {length}));
            Store<double>(slot, Load<double>(data));
            return;
        case TMyRowReader::Date:
        case TMyRowReader::DateTime:
        case TMyRowReader::BinaryDate: {
            double value = 0;
            const TMyValueOutcome outcome = column.Reader == TMyRowReader::Date
                                                ? DecodeTextDate(*field, text, value)
                                            : column.Reader == TMyRowReader::DateTime
                                                ? DecodeTextTimestamp(*field, text, value)
                                                : DecodeBinaryDate(*field, data, length, value);
            if (outcome == TMyValueOutcome::Stored) Store<double>(slot, value);
            FinishDate(field, slot, outcome, isNull);
            return;
        }
        case TMyRowReader::HeldBlob:
            if (length <= 0 || uint32_t(length) > MaxHeldBlobSize || LoadPtr(slot) != nullptr)
                break;
            StoreHeldBlob(field, slot, data, length);
            return;
        case TMyRowReader::HeapAnsi:
            StoreHeapAnsi(field, slot, text);
            return;
        case TMyRowReader::Value:
            break;
    }
    ReadValue(field, record, data, length, binary);
}

// ---------------------------------------------------------------------------------------
// Values kept as the server sent them

namespace {

bool IsStringDataType(uint16_t dataType) {
    return dataType == dtAStr || dataType == dtExtAStr || dataType == dtWStr ||
           dataType == dtExtWStr;
}

bool IsTemporalColumn(TMySqlFieldType type) {
    return type == FIELD_TYPE_DATE || type == FIELD_TYPE_NEWDATE || type == FIELD_TYPE_DATETIME ||
           type == FIELD_TYPE_TIMESTAMP || type == FIELD_TYPE_TIME;
}

// Whether the field's slot may lose some values of its column; an encrypted field's stored
// bytes are no value to write back.
bool MayLoseValues(const TMySQLFieldDesc& field) {
    if (field.GetIsBlob() || field.GetFieldDescKind() != fdkData || field.GetHasParent() ||
        field.GetDecryptor())
        return false;
    const uint16_t dataType = field.GetDataType();
    if (field.FMySQLType == FIELD_TYPE_DECIMAL || field.FMySQLType == FIELD_TYPE_NEWDECIMAL)
        return dataType == dtFloat || dataType == dtSingle || dataType == dtBCD ||
               dataType == dtCurrency || dataType == dtExtended;
    if (IsTemporalColumn(field.FMySQLType))
        return dataType == dtDate || dataType == dtTime || dataType == dtDateTime;
    // A Boolean holds only whether an integer is zero.
    if (dataType == dtBool) return IsBinaryIntegerType(field.FMySQLType);
    return IsStringDataType(dataType) && field.FMySQLType != FIELD_TYPE_BIT;
}

// The value a record holds for the field, as bytes to compare: its Null flag, then a heap
// string's characters or the slot's bytes.
void AppendHeldValue(std::string& out, const TFieldDesc& field, const uint8_t* record,
                     bool isNull) {
    out += char(isNull ? 1 : 0);
    if (isNull) return;
    const uint8_t* slot = record + field.GetOffset();
    switch (field.GetDataType()) {
        case dtExtAStr:
            if (const auto* text = static_cast<const char*>(LoadPtr(slot)))
                out.append(text, std::strlen(text));
            return;
        case dtExtWStr:
            if (const auto* text = static_cast<const char16_t*>(LoadPtr(slot)))
                out.append(reinterpret_cast<const char*>(text),
                           std::char_traits<char16_t>::length(text) * sizeof(char16_t));
            return;
        default:
            out.append(reinterpret_cast<const char*>(slot), size_t(field.GetSize()));
    }
}

// The digits of a number's text from its first one other than zero.
size_t SignificantDigits(std::string_view text) {
    size_t count = 0;
    for (const char c : text)
        if (c >= '0' && c <= '9' && (count != 0 || c != '0')) ++count;
    return count;
}

// Digits of a second beyond the milliseconds a TDateTime keeps, in the text of a value.
bool HasSubMillisecondDigits(std::string_view text) {
    const size_t point = text.find('.');
    if (point == std::string_view::npos) return false;
    for (size_t at = point + 4; at < text.size(); ++at)
        if (text[at] != '0') return true;
    return false;
}

// The microseconds of a binary row's DATE, DATETIME, TIMESTAMP or TIME value.
uint32_t BinaryTemporalMicros(const TMySQLFieldDesc& field, const uint8_t* p, int32_t length) {
    if (field.FMySQLType == FIELD_TYPE_TIME)
        return length >= LongBinaryTime ? Load<uint32_t>(p + 8) : 0;
    return length >= LongBinaryDateTime ? Load<uint32_t>(p + 7) : 0;
}

// The server's text of a binary row's DATE, DATETIME, TIMESTAMP or TIME value.
std::string BinaryTemporalText(const TMySQLFieldDesc& field, const uint8_t* p, int32_t length) {
    char text[48];
    int written;
    const uint32_t micro = BinaryTemporalMicros(field, p, length);
    if (field.FMySQLType == FIELD_TYPE_TIME) {
        uint64_t hours = 0;
        unsigned minute = 0, second = 0;
        const bool negative = length >= BinaryTime && p[0] == NegativeTimeSign;
        if (length >= BinaryTime) {
            hours = uint64_t(Load<uint32_t>(p + 1)) * 24 + p[5];
            minute = p[6];
            second = p[7];
        }
        written = std::snprintf(text, sizeof text, "%s%02llu:%02u:%02u.%06u", negative ? "-" : "",
                                static_cast<unsigned long long>(hours), minute, second, micro);
    } else {
        unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (length >= 4) {
            year = Load<uint16_t>(p);
            month = p[2];
            day = p[3];
        }
        if (length >= BinaryDateTime) {
            hour = p[4];
            minute = p[5];
            second = p[6];
        }
        if (field.FMySQLType == FIELD_TYPE_DATE)
            written = std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
        else
            written = std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%06u", year,
                                    month, day, hour, minute, second, micro);
    }
    return std::string(text, size_t(std::max(written, 0)));
}

}  // namespace

void TMySQLRecordSet::InitRecordSize() {
    TCRRecordSet::InitRecordSize();
    // Every field that may keep values shares one slot of the record, the list of the values
    // kept for it: few values need keeping, and a slot for each field would cost every record a
    // pointer for each.
    int32_t size = FRecordSize;
    int32_t slot = -1;
    for (TFieldDesc* item : FFields->All()) {
        auto* field = platform::ObjectAs<TMySQLFieldDesc>(item);
        if (field == nullptr) continue;
        field->fKeptOffset = -1;
        // Only a field each row fills: any other would find the list of an earlier row.
        if (!MayLoseValues(*field) || field->GetActualFieldNo() < 0) continue;
        if (slot < 0) {
            slot = size;
            size += int32_t(sizeof(void*));
        }
        field->fKeptOffset = slot;
    }
    FRecordSize = size + (size & 1);
}

namespace {

// Empties the record's list of kept values before a row is read into it.
void ClearKeptValues(const std::vector<TMyRowColumn>& columns, void* record) {
    for (const TMyRowColumn& column : columns) {
        if (column.Field->fKeptOffset < 0) continue;
        StorePtr(static_cast<uint8_t*>(record) + column.Field->fKeptOffset, nullptr);
        return;
    }
}

// A kept value in the string heap: the next kept value of the record, the field's number,
// then the value the slot held as fetched and the server's bytes, each after its length.
constexpr size_t KeptNextSize = sizeof(void*);
constexpr size_t KeptHeaderSize = KeptNextSize + sizeof(uint32_t);

// The kept value of the field in the record, null when there is none.
const uint8_t* FindKeptValue(const uint8_t* record, const TMySQLFieldDesc& field) {
    const auto* block = static_cast<const uint8_t*>(LoadPtr(record + field.fKeptOffset));
    while (block != nullptr && Load<uint32_t>(block + KeptNextSize) != field.GetFieldNo())
        block = static_cast<const uint8_t*>(LoadPtr(block));
    return block;
}

}  // namespace

void TMySQLRecordSet::KeepFetchedValue(const TMySQLFieldDesc& field, void* record,
                                       const uint8_t* data, int32_t length, bool binary) {
    auto* base = static_cast<uint8_t*>(record);
    if (data == nullptr) return;
    const std::string_view text = View(data, length);
    const bool isNull = FNulls[field.GetFieldNo() - 1] != 0;
    const uint16_t dataType = field.GetDataType();
    std::string formed;
    std::string_view sent = text;
    bool lossy;
    if (IsStringDataType(dataType)) {
        // A zero byte ends the field's text; bytes beyond ASCII the field's form may change.
        const bool wide = dataType == dtWStr || dataType == dtExtWStr;
        lossy = text.find('\0') != std::string_view::npos ||
                (!platform::IsAscii(text) &&
                 (FUseUnicode ? !wide || !platform::IsWellFormedUtf8(text) : wide));
    } else if (IsTemporalColumn(field.FMySQLType)) {
        // A zero date reads as Null; microseconds beyond the milliseconds are lost.
        if (binary && field.FMySQLType != FIELD_TYPE_NEWDATE) {
            // Only a value that is kept needs its text.
            lossy = isNull || BinaryTemporalMicros(field, data, length) % MicrosPerMilli != 0;
            if (lossy) {
                formed = BinaryTemporalText(field, data, length);
                sent = formed;
            }
        } else {
            lossy = isNull || HasSubMillisecondDigits(text);
        }
    } else if (dataType == dtBool) {
        // Any integer but 0 and 1 would go back as 1.
        bool negative = false;
        uint64_t magnitude = 0;
        if (binary) {
            ReadMyBinaryInteger(data, length, field.FIsUnsigned, negative, magnitude);
            formed = (negative ? "-" : "") + std::to_string(magnitude);
            sent = formed;
        } else {
            ParseMyIntegerText(text, negative, magnitude);
        }
        lossy = negative || magnitude > 1;
    } else {
        // A DECIMAL's digits: a double keeps 15 significant ones, other number types may keep
        // fewer.
        lossy = dataType != dtFloat ||
                SignificantDigits(text) > size_t(std::numeric_limits<double>::digits10);
    }
    if (!lossy) return;
    std::string held;
    AppendHeldValue(held, field, base, isNull);
    const size_t size = KeptHeaderSize + 2 * sizeof(uint32_t) + held.size() + sent.size();
    auto* block = static_cast<uint8_t*>(FStringHeap->NewBuf(int(size)));
    StorePtr(block, LoadPtr(base + field.fKeptOffset));
    Store<uint32_t>(block + KeptNextSize, uint32_t(field.GetFieldNo()));
    uint8_t* at = block + KeptHeaderSize;
    Store<uint32_t>(at, uint32_t(held.size()));
    std::memcpy(at + sizeof(uint32_t), held.data(), held.size());
    Store<uint32_t>(at + sizeof(uint32_t) + held.size(), uint32_t(sent.size()));
    std::memcpy(at + 2 * sizeof(uint32_t) + held.size(), sent.data(), sent.size());
    StorePtr(base + field.fKeptOffset, block);
}

bool TMySQLRecordSet::GetFetchedValue(TFieldDesc* field, const void* recBuf, AnsiString& bytes) {
    auto* my = dynamic_cast<TMySQLFieldDesc*>(field);
    if (my == nullptr || my->fKeptOffset < 0 || recBuf == nullptr) return false;
    const auto* base = static_cast<const uint8_t*>(recBuf);
    const uint8_t* kept = FindKeptValue(base, *my);
    if (kept == nullptr) return false;
    const uint8_t* block = kept + KeptHeaderSize;
    const uint32_t heldSize = Load<uint32_t>(block);
    std::string held;
    AppendHeldValue(held, *my, base, GetNull(field, const_cast<void*>(recBuf)));
    // An edited value is the editor's: only the value as fetched goes back as sent.
    if (std::string_view(reinterpret_cast<const char*>(block) + sizeof(uint32_t), heldSize) != held)
        return false;
    const uint8_t* sent = block + sizeof(uint32_t) + heldSize;
    bytes.assign(reinterpret_cast<const char*>(sent) + sizeof(uint32_t), Load<uint32_t>(sent));
    return true;
}

namespace {

// Hands each column's value of the row to `read` (null data for a NULL). Instantiated with
// the direct back end, whose final class inlines its accessors, it makes no call per value.
template <class Api, class Read>
void VisitRowValues(Api& api, PMYSQL_ROW row, const std::vector<TMyRowColumn>& columns,
                    const Read& read) {
    for (const TMyRowColumn& column : columns) {
        if (api._mysql_fetch_value_is_null(row, column.Column)) {
            read(column, nullptr, 0);
            continue;
        }
        int32_t offset = 0, length = 0;
        const uint8_t* bytes = api._mysql_fetch_value_arr(row, column.Column, offset, length);
        read(column, bytes + offset, length);
    }
}

// The direct back end gives a value and its Null state with one look-up.
template <class Read>
void VisitRowValues(TMySQLAPIDirect& api, PMYSQL_ROW row, const std::vector<TMyRowColumn>& columns,
                    const Read& read) {
    for (const TMyRowColumn& column : columns) {
        int32_t length = 0;
        const uint8_t* data = api._mysql_fetch_value_data(row, column.Column, length);
        read(column, data, length);
    }
}

}  // namespace

void TMySQLRecordSet::ReadRow(void* record, PMYSQL_ROW row, bool binary) {
    ClearKeptValues(fRowColumns, record);
    const auto read = [&](const TMyRowColumn& column, const uint8_t* data, int32_t length) {
        ReadColumn(column, record, data, length, binary);
        if (column.Field->fKeptOffset >= 0)
            KeepFetchedValue(*column.Field, record, data, length, binary);
    };
    if (fDirectAPI)
        VisitRowValues(*fDirectAPI, row, fRowColumns, read);
    else
        VisitRowValues(*FMySQLAPI, row, fRowColumns, read);
    StoreNullFlags(record);
}

void TMySQLRecordSet::StoreNullFlags(void* record) {
    auto* indicators = static_cast<uint8_t*>(record) + FDataSize;
    const int32_t itemSize = GetIndicatorItemSize();
    if (itemSize == 1) {
        if (!FNulls.empty()) std::memcpy(indicators, FNulls.data(), FNulls.size());
        return;
    }
    for (size_t i = 0; i < FNulls.size(); ++i) indicators[i * size_t(itemSize)] = FNulls[i];
}

// ---------------------------------------------------------------------------------------
// OUT values of a procedure call

void TMySQLRecordSet::AfterFetchBlock(PBlockHeader block, bool fetchBack) {
    TCRRecordSet::AfterFetchBlock(block, fetchBack);
    TMySQLCommand* command = GetMySQLCommand();
    // The call's final SELECT of the OUT variables gives one record, in the first block.
    if (command->FStoredProc && command->GetParams().Count() > 0 && FLastRowsObtained == 1 &&
        FRecordCount == 1)
        ReadOutParams(TBlockManager::GetRecordPtr(BlockMan->GetItem(block, 0)));
}

void TMySQLRecordSet::ReadOutParams(void* record) {
    TMySQLCommand* command = GetMySQLCommand();
    TParamDescs& params = command->GetParams();
    auto sourceOf = [this](TParamDesc* param) -> TFieldDesc* {
        if (param->GetParamType() == pdResult)
            return FFields->Count() > 0 ? FFields->GetItems(0) : nullptr;
        if (param->GetParamType() != pdOutput && param->GetParamType() != pdInputOutput)
            return nullptr;
        return FFields->FindField(u"@" + param->GetName());
    };
    for (int i = 0; i < params.Count(); ++i) {
        TParamDesc* param = params.GetItems(i);
        TFieldDesc* field = sourceOf(param);
        if (!field) continue;
        const uint16_t paramType = param->GetDataType();
        const bool blobType = paramType == dtBlob || paramType == dtMemo || paramType == dtWideMemo;
        // A BLOB parameter that holds no BLOB object takes the value as it is.
        TBlob* blob = blobType && param->GetValue().Type() == platform::varByRef
                          ? dynamic_cast<TBlob*>(param->GetObject())
                          : nullptr;
        if (!blob) {
            platform::Variant value;
            GetFieldAsVariant(field, record, value);
            param->SetValue(value);
            continue;
        }
        blob->Clear();
        const bool isNull = GetNull(field, record);
        if (!isNull) {
            void* slot = At(record, field->GetOffset());
            switch (field->GetDataType()) {
                case dtExtAStr: {
                    const std::string_view text(static_cast<const char*>(LoadPtr(slot)));
                    if (blob->GetIsUnicode()) {
                        const String wide = platform::AnsiToUnicode(text);
                        blob->Write(0, uint32_t(wide.size() * sizeof(char16_t)), wide.data());
                    } else {
                        blob->Write(0, uint32_t(text.size()), text.data());
                    }
                    break;
                }
                case dtExtWStr: {
                    const std::u16string_view text(static_cast<const char16_t*>(LoadPtr(slot)));
                    if (blob->GetIsUnicode()) {
                        blob->Write(0, uint32_t(text.size() * sizeof(char16_t)), text.data());
                    } else {
                        const AnsiString ansi = platform::UnicodeToAnsi(String(text));
                        blob->Write(0, uint32_t(ansi.size()), ansi.data());
                    }
                    break;
                }
                case dtExtVarBytes: {
                    const auto* block = static_cast<const uint8_t*>(LoadPtr(slot));
                    blob->Write(0, Load<uint16_t>(block), block + sizeof(uint16_t));
                    break;
                }
                case dtBlob:
                case dtMemo:
                case dtWideMemo: {
                    TBlob* source = GetBlob(field, record);
                    if (blob->GetIsUnicode() == source->GetIsUnicode()) {
                        blob->Assign(source);
                    } else if (blob->GetIsUnicode()) {
                        blob->SetAsWideString(platform::AnsiToUnicode(source->GetAsAnsiString()));
                    } else {
                        blob->SetAsAnsiString(platform::UnicodeToAnsi(source->GetAsWideString()));
                    }
                    break;
                }
                default:
                    throw platform::Exception(u"Data type is not supported");
            }
        }
        param->SetNull(isNull);
    }
    command->FCanReadParams = true;
    command->FIsSelectParams = true;
    if (command->GetReadParams()) command->GetReadParams()();
}

// ---------------------------------------------------------------------------------------
// The bound fetch of a prepared statement on the client library

namespace {

// What a column is bound as: integers, floats and dates as the library converts them,
// everything else as its bytes.
TMySqlFieldType BoundTypeOf(TMySqlFieldType type) {
    switch (type) {
        case FIELD_TYPE_TINY:
        case FIELD_TYPE_SHORT:
        case FIELD_TYPE_LONG:
        case FIELD_TYPE_INT24:
        case FIELD_TYPE_LONGLONG:
        case FIELD_TYPE_YEAR:
        case FIELD_TYPE_FLOAT:
        case FIELD_TYPE_DOUBLE:
        case FIELD_TYPE_DATE:
        case FIELD_TYPE_TIME:
        case FIELD_TYPE_DATETIME:
        case FIELD_TYPE_TIMESTAMP:
            return type;
        case FIELD_TYPE_NEWDATE:
            return FIELD_TYPE_DATE;
        default:
            return FIELD_TYPE_BLOB;
    }
}

// The bytes a value of that bound type takes in the fetch buffer; byte values longer than
// a BLOB piece are read in full after the fetch.
size_t BoundSlotSize(TMySqlFieldType boundType, uint32_t columnLength) {
    switch (boundType) {
        case FIELD_TYPE_TINY:
            return 1;
        case FIELD_TYPE_SHORT:
        case FIELD_TYPE_YEAR:
            return 2;
        case FIELD_TYPE_LONG:
        case FIELD_TYPE_INT24:
        case FIELD_TYPE_FLOAT:
            return 4;
        case FIELD_TYPE_LONGLONG:
        case FIELD_TYPE_DOUBLE:
            return 8;
        case FIELD_TYPE_DATE:
        case FIELD_TYPE_TIME:
        case FIELD_TYPE_DATETIME:
        case FIELD_TYPE_TIMESTAMP:
            return sizeof(MYSQL_TIME);
        default:
            return std::clamp<size_t>(columnLength, 1, size_t(DefaultPieceSize));
    }
}

// Byte counts of the binary row format's temporal values, which ReadValue reads.
constexpr int32_t BinaryDateTimeLength = 11;
constexpr int32_t BinaryTimeLength = 12;
constexpr uint32_t HoursPerDay = 24;

void PutLE(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

// A MYSQL_TIME in the binary row format: the date with the time, or a time as sign, days
// and time of day.
int32_t EncodeBoundTime(TMySqlFieldType boundType, const MYSQL_TIME& time, uint8_t* out) {
    if (boundType == FIELD_TYPE_TIME) {
        out[0] = time.neg ? 1 : 0;
        PutLE(out + 1, time.hour / HoursPerDay, 4);
        out[5] = uint8_t(time.hour % HoursPerDay);
        out[6] = uint8_t(time.minute);
        out[7] = uint8_t(time.second);
        PutLE(out + 8, uint32_t(time.second_part), 4);
        return BinaryTimeLength;
    }
    PutLE(out, time.year, 2);
    out[2] = uint8_t(time.month);
    out[3] = uint8_t(time.day);
    out[4] = uint8_t(time.hour);
    out[5] = uint8_t(time.minute);
    out[6] = uint8_t(time.second);
    PutLE(out + 7, uint32_t(time.second_part), 4);
    return BinaryDateTimeLength;
}

}  // namespace

uint8_t TMyBoundColumns::Bind(TMySQLAPI& api, PMYSQL_STMT stmt, PMYSQL_RES meta) {
    const uint32_t count = api.mysql_stmt_field_count(stmt);
    FBinds.assign(count, MYSQL_BIND{});
    FLengths.assign(count, 0);
    FNulls.assign(count, 0);
    std::vector<size_t> starts(count);
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const TMYSQL_FIELD column = api._mysql_fetch_field_direct(meta, i, false);
        MYSQL_BIND& bind = FBinds[i];
        bind.buffer_type = BoundTypeOf(column.MyType);
        bind.buffer_length = BoundSlotSize(TMySqlFieldType(bind.buffer_type), column.LengthInBytes);
        bind.is_unsigned = (column.Flags & UNSIGNED_FLAG) != 0 ? 1 : 0;
        starts[i] = total;
        total += bind.buffer_length;
    }
    FBuffer.assign(total, 0);
    for (uint32_t i = 0; i < count; ++i) {
        MYSQL_BIND& bind = FBinds[i];
        bind.buffer = FBuffer.data() + starts[i];
        bind.length = &FLengths[i];
        bind.is_null = &FNulls[i];
    }
    return api._mysql_stmt_bind_result(stmt, FBinds.data());
}

const uint8_t* TMyBoundColumns::Value(TMySQLAPI& api, PMYSQL_STMT stmt, uint32_t column,
                                      int32_t& length, int32_t& status) {
    platform::Assert(column < FBinds.size());
    status = 0;
    const MYSQL_BIND& bind = FBinds[column];
    const auto* data = static_cast<const uint8_t*>(bind.buffer);
    switch (bind.buffer_type) {
        case FIELD_TYPE_DATE:
        case FIELD_TYPE_TIME:
        case FIELD_TYPE_DATETIME:
        case FIELD_TYPE_TIMESTAMP: {
            MYSQL_TIME value;
            std::memcpy(&value, data, sizeof value);
            FValue.resize(BinaryTimeLength);
            length = EncodeBoundTime(TMySqlFieldType(bind.buffer_type), value, FValue.data());
            return FValue.data();
        }
        default:
            break;
    }
    length = int32_t(FLengths[column]);
    if (FLengths[column] <= bind.buffer_length) return data;
    // The rest of a long value, read after the piece the fetch gave.
    FValue.resize(FLengths[column]);
    std::memcpy(FValue.data(), data, bind.buffer_length);
    MYSQL_BIND rest{};
    rest.buffer_type = bind.buffer_type;
    rest.buffer = FValue.data() + bind.buffer_length;
    rest.buffer_length = FLengths[column] - bind.buffer_length;
    unsigned long restLength = 0;
    rest.length = &restLength;
    status = api._mysql_stmt_fetch_column(stmt, &rest, column, uint32_t(bind.buffer_length));
    return FValue.data();
}

void TMySQLRecordSet::BindResultColumns() {
    TMySQLCommand* command = GetMySQLCommand();
    command->CheckStmt(FFetchBnd.Bind(*FMySQLAPI, command->Fstmt, command->FSQLResult));
}

void TMySQLRecordSet::ReadBoundRow(void* record) {
    TMySQLCommand* command = GetMySQLCommand();
    ClearKeptValues(fRowColumns, record);
    for (const TMyRowColumn& column : fRowColumns) {
        const bool kept = column.Field->fKeptOffset >= 0;
        if (FFetchBnd.IsNull(column.Column)) {
            ReadValue(column.Field, record, nullptr, 0, true);
            if (kept) KeepFetchedValue(*column.Field, record, nullptr, 0, true);
            continue;
        }
        int32_t length = 0, status = 0;
        const uint8_t* data =
            FFetchBnd.Value(*FMySQLAPI, command->Fstmt, column.Column, length, status);
        command->CheckStmt(status);
        ReadColumn(column, record, data, length, true);
        if (kept) KeepFetchedValue(*column.Field, record, data, length, true);
    }
    StoreNullFlags(record);
}

}  // namespace dal
