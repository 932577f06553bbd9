#pragma once

// Exact decimal numbers as digit strings, shared by the currency and BCD routines so that
// text never passes through a binary floating-point value on its way in or out.

#include <cstdint>
#include <string>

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
