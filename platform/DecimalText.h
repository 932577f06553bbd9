#pragma once

// Exact decimal numbers as digit strings, shared by the currency and BCD routines so that
// text never passes through a binary floating-point value on its way in or out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace platform::decimal {

// Value = (negative ? -1 : 1) * Digits * 10^-Places. Digits are ASCII '0'..'9' without
// leading zeros; an empty Digits string is zero.
struct Decimal {
    bool Negative = false;
    std::string Digits;
    int Places = 0;
};

// Strict text form: optional blanks around, optional sign, digits with at most one decimal
// separator (at least one digit in all), optional exponent "E[+|-]digits".
bool Parse(StringView text, char16_t decimalSeparator, Decimal& value);

// Removes leading zeros and, where there are places, trailing zeros after the point.
void Normalize(Decimal& value);

// Rounds to at most `places` places, halves to even. Places above the value's keep it.
void RoundHalfEven(Decimal& value, int places);
void Truncate(Decimal& value, int places);

// "-12.5", "0", "0.25": no trailing zeros after the point, no leading zeros.
String Format(const Decimal& value, char16_t decimalSeparator);
std::string FormatAscii(const Decimal& value);
// FormatAscii's text of `count` digits (no leading zeros) with `places` places, written at
// `out` without allocating; answers the end. Room: a sign, the digits or places, "0." and a
// point.
char* PutAscii(char* out, bool negative, const char* digits, int count, int places);
// ASCII number text as a String with its point replaced by the separator.
String WithSeparator(std::string_view ascii, char16_t decimalSeparator);

// Digits of the integer part (0 for a pure fraction).
int IntegerDigitCount(const Decimal& value);
bool IsZero(const Decimal& value);
int Compare(const Decimal& a, const Decimal& b);

Decimal FromInt64(int64_t value);
// False when the value is outside the range, after truncating the fraction toward zero.
bool ToInt64Truncated(const Decimal& value, int64_t& result);

Decimal Add(const Decimal& a, const Decimal& b);
Decimal Subtract(const Decimal& a, const Decimal& b);
Decimal Multiply(const Decimal& a, const Decimal& b);

}  // namespace platform::decimal

namespace platform {

struct TBcd;
struct Currency;

// BcdToStr's and CurrToStr's text with "." for the separator, written into the buffer without
// allocating, for writers that print a value per row. Room: a sign, 64 digits, a point and
// the "0." before a pure fraction. A corrupt record raises as BcdToStr does.
constexpr size_t BcdTextRoom = 68;
std::string_view BcdToAscii(const TBcd& bcd, char (&buffer)[BcdTextRoom]);
constexpr size_t CurrTextRoom = 24;
std::string_view CurrToAscii(Currency value, char (&buffer)[CurrTextRoom]);

}  // namespace platform
