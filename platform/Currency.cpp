/*
 * Converts between the fixed-point type, doubles and text through exact decimal digits, so that
 * rounding to four places never works on an already rounded binary product. The conversions to
 * currency share one path: parse to digits and a count of decimal places, round half to even at
 * four places, pad to exactly four, then read the digits as the scaled integer. The Try functions
 * report failure by returning false and leave the result untouched; DoubleToCurr and StrToCurr
 * turn that into exceptions.
 */
#include "platform/Currency.h"

#include <charconv>
#include <cmath>
#include <string>

#include "platform/DecimalText.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

namespace platform {

namespace {

decimal::Decimal ToDecimal(Currency value) {
    decimal::Decimal d = decimal::FromInt64(value.Scaled);
    d.Places = 4;
    return d;
}

}  // namespace

bool TryDoubleToCurr(double value, Currency& result) {
    // The bound also limits the integer part to 15 digits, so sign, point and 40 decimals take at
    // most 57 of the buffer's 96 characters.
    if (!std::isfinite(value) || std::fabs(value) >= 922337203685477.6) return false;
    // Fixed notation with 40 places is exact far beyond the fourth decimal, so the rounding
    // below sees the binary value's true distance from a half.
    char buffer[96];
    auto converted =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 40);
    String text(buffer, converted.ptr);
    decimal::Decimal d;
    // std::to_chars writes a point whatever the locale, so the separator is fixed here and not
    // taken from the settings.
    if (!decimal::Parse(text, u'.', d)) return false;
    decimal::RoundHalfEven(d, 4);
    // Digits 15 with one place get three zeros and become 15000, the scaled form of 1.5. The
    // unsigned count needs Places to be at most 4, hence the rounding first.
    d.Digits += std::string(size_t(4 - d.Places), '0');
    d.Places = 0;
    int64_t scaled;
    if (!decimal::ToInt64Truncated(d, scaled)) return false;
    result.Scaled = scaled;
    return true;
}

Currency DoubleToCurr(double value) {
    Currency result;
    if (!TryDoubleToCurr(value, result)) throw EOverflow(u"Currency value out of range");
    return result;
}

double CurrToDouble(Currency value) {
    // A double holds each integer up to 2^53 exactly. Beyond that the cast could round before the
    // division rounds again, so larger values go through decimal text and are rounded once.
    constexpr int64_t exactLimit = int64_t(1) << 53;
    // With both operands exact the IEEE division is correctly rounded.
    if (value.Scaled > -exactLimit && value.Scaled < exactLimit)
        return double(value.Scaled) / 10000.0;
    std::string text = decimal::FormatAscii(ToDecimal(value));
    double result = 0;
    std::from_chars(text.data(), text.data() + text.size(), result);
    return result;
}

String CurrToStr(Currency value) {
    return CurrToStr(value, FormatSettings());
}

String CurrToStr(Currency value, const TFormatSettings& settings) {
    char buffer[CurrTextRoom];
    return decimal::WithSeparator(CurrToAscii(value, buffer), settings.DecimalSeparator);
}

std::string_view CurrToAscii(Currency value, char (&buffer)[CurrTextRoom]) {
    // Negating in unsigned arithmetic keeps the lowest int64 value defined: its magnitude
    // 9223372036854775808 does not fit the signed type.
    const uint64_t magnitude =
        value.Scaled < 0 ? 0 - uint64_t(value.Scaled) : uint64_t(value.Scaled);
    char digits[20];
    int count = 0;
    // Zero is passed on as no digits at all.
    if (magnitude != 0)
        count = int(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    const char* end = decimal::PutAscii(buffer, value.Scaled < 0, digits, count, 4);
    return std::string_view(buffer, size_t(end - buffer));
}

bool TryStrToCurr(StringView text, Currency& value) {
    return TryStrToCurr(text, value, FormatSettings());
}

bool TryStrToCurr(StringView text, Currency& value, const TFormatSettings& settings) {
    decimal::Decimal d;
    if (!decimal::Parse(text, settings.DecimalSeparator, d)) return false;
    decimal::RoundHalfEven(d, 4);
    d.Digits += std::string(size_t(4 - d.Places), '0');
    d.Places = 0;
    int64_t scaled;
    if (!decimal::ToInt64Truncated(d, scaled)) return false;
    value.Scaled = scaled;
    return true;
}

Currency StrToCurr(StringView text) {
    return StrToCurr(text, FormatSettings());
}

Currency StrToCurr(StringView text, const TFormatSettings& settings) {
    Currency value;
    // Text that parses but is out of range raises this same message.
    if (!TryStrToCurr(text, value, settings))
        throw EConvertError(u"'" + String(text) + u"' is not a valid floating point value");
    return value;
}

}  // namespace platform
