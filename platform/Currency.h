#pragma once

// The fixed-point currency type: a 64-bit integer holding the value times 10000.

#include <compare>
#include <cstdint>

#include "platform/FormatSettings.h"
#include "platform/Text.h"

namespace platform {

struct Currency {
    int64_t Scaled = 0;  // value x 10000

    constexpr Currency() = default;
    static constexpr Currency FromScaled(int64_t scaled) {
        Currency c;
        c.Scaled = scaled;
        return c;
    }
    friend constexpr auto operator<=>(Currency, Currency) = default;
};

constexpr int64_t CurrencyScale = 10000;

// value x 10000 rounded to the nearest integer, halves to even (as the FPU rounds);
// False for NaN, infinities and values outside the currency range.
bool TryDoubleToCurr(double value, Currency& result);
Currency DoubleToCurr(double value);  // EOverflow "Currency value out of range"
// The binary64 nearest to the exact decimal value.
double CurrToDouble(Currency value);

// Like FloatToStr: no trailing zeros after the point ("1.5", "0", "-0.25").
String CurrToStr(Currency value);
String CurrToStr(Currency value, const TFormatSettings& settings);
// Exact decimal parse (strict syntax of TryStrToFloat); decimals beyond the fourth are
// rounded, halves to even. False when out of range.
bool TryStrToCurr(StringView text, Currency& value);
bool TryStrToCurr(StringView text, Currency& value, const TFormatSettings& settings);
Currency StrToCurr(StringView text);  // EConvertError "'%s' is not a valid floating point value"
Currency StrToCurr(StringView text, const TFormatSettings& settings);

}  // namespace platform
