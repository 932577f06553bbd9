#pragma once

// The packed decimal type of the platform (34 bytes): a precision, a sign-and-places byte and
// up to 64 decimal digits, two to a byte, most significant first (high nibble first).

#include <cstdint>

#include "platform/Currency.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Text.h"

namespace platform {

struct TBcd {
    uint8_t Precision = 0;          // number of digits, 1..64
    uint8_t SignSpecialPlaces = 0;  // bit 7: negative; low 6 bits: decimal places
    uint8_t Fraction[32] = {};      // digit i in byte i / 2, the high nibble for even i
};
static_assert(sizeof(TBcd) == 34);

constexpr int MaxFMTBcdFractionSize = 64;

PLATFORM_DECLARE_EXCEPTION(EBcdException, Exception);
PLATFORM_DECLARE_EXCEPTION(EBcdOverflowException, EBcdException);

// Field access; Places reads the low 6 bits.
inline bool BcdIsNegative(const TBcd& bcd) {
    return (bcd.SignSpecialPlaces & 0x80) != 0;
}
inline int BcdPlaces(const TBcd& bcd) {
    return bcd.SignSpecialPlaces & 0x3F;
}
int BcdDigit(const TBcd& bcd, int index);

// A zero of precision 8 with 2 places: the value the converters use for "no value".
TBcd NullBcd();

// Text in the settings' decimal separator: no trailing zeros after the point, no leading
// zeros, "0" for zero ("1.5", "0", "-0.25"). A record whose precision, places or nibbles are
// out of range raises EBcdException "Invalid BCD value".
String BcdToStr(const TBcd& bcd);
String BcdToStr(const TBcd& bcd, const TFormatSettings& settings);
// Strict syntax: optional blanks around, sign, digits with the settings' decimal separator,
// optional exponent ("1E20"). The record keeps the written decimals ("12.30": precision 4,
// 2 places); leading zeros are dropped. More than 64 significant digits, or more than 63
// places, after dropping trailing decimal zeros: False.
bool TryStrToBcd(StringView text, TBcd& bcd);
bool TryStrToBcd(StringView text, TBcd& bcd, const TFormatSettings& settings);
TBcd StrToBcd(StringView text);  // EBcdException "'%s' is not a valid BCD value"
TBcd StrToBcd(StringView text, const TFormatSettings& settings);

// Shortest digits that read back as the same double ("0.1" for 0.1); NaN and infinities
// raise EBcdException "Invalid BCD value".
bool TryDoubleToBcd(double value, TBcd& bcd);
TBcd DoubleToBcd(double value);
// The binary64 nearest to the decimal value.
double BcdToDouble(const TBcd& bcd);
inline double BCDToDouble(const TBcd& bcd) {
    return BcdToDouble(bcd);
}

// Decimals beyond the fourth are rounded, halves to even; False outside the currency range.
bool BCDToCurr(const TBcd& bcd, Currency& value);
// Precision above 64, or a value with more integer digits than Precision - Decimals: False.
// Decimals below 4 round the value, halves to even.
bool CurrToBCD(Currency value, TBcd& bcd, int precision = 32, int decimals = 4);

TBcd IntegerToBcd(int64_t value);
// Rounded (halves to even) unless truncate; EBcdOverflowException outside the range.
int64_t BcdToInt64(const TBcd& bcd, bool truncate = false);
int BcdToInteger(const TBcd& bcd, bool truncate = false);

// Integer digits (leading zeros dropped) plus BcdScale: the precision a column needs to hold
// the value. 1200 gives 4, 12.34 gives 4, 0.05 gives 2 and 0 gives 0.
int BcdPrecision(const TBcd& bcd);
// Decimal places up to the last nonzero decimal digit: 12.30 gives 1, 1200 gives 0.
int BcdScale(const TBcd& bcd);
bool BcdIsWholeNumber(const TBcd& bcd);
// Re-expresses source with the given precision (at most 64) and places, keeping the decimal
// point in place. Digits that fall away must be zero, or the result is False (they are cut
// off anyway). Precision above 64: False and dest untouched.
bool NormalizeBcd(const TBcd& source, TBcd& dest, int precision, int places);

// -1, 0 or 1 by value (12.30 equals 12.3; -0 equals 0).
int BcdCompare(const TBcd& a, const TBcd& b);
// Results beyond 64 digits lose decimals (halves to even); beyond 64 integer digits they
// raise EBcdOverflowException "BCD overflow".
void BcdAdd(const TBcd& a, const TBcd& b, TBcd& result);
void BcdSubtract(const TBcd& a, const TBcd& b, TBcd& result);
void BcdMultiply(const TBcd& a, const TBcd& b, TBcd& result);

}  // namespace platform
