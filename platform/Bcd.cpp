/*
 * Converts packed decimal records to and from text, doubles, integers and currency, and adds,
 * subtracts, multiplies and compares them. Arithmetic and comparison unpack their operands with
 * ToDecimal and work on decimal::Decimal values, while BcdToAscii and NormalizeBcd read the
 * nibbles directly. Packing goes one of two ways: FromDecimal refuses a value that does not fit,
 * and FitDecimal first rounds decimals away. Both write the target record only on success.
 */
#include "platform/Bcd.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/DecimalText.h"

namespace platform {

namespace {

constexpr int kMaxPlaces = 63;  // the places field has 6 bits

[[noreturn]] void RaiseInvalidBcd() {
    throw EBcdException(u"Invalid BCD value");
}
[[noreturn]] void RaiseBcdOverflow() {
    throw EBcdOverflowException(u"BCD overflow");
}

// Replaces one nibble and keeps its neighbour, so digits can be set in any order. Nothing is
// checked: index must be 0..63 and digit 0..9.
void SetDigit(TBcd& bcd, int index, int digit) {
    uint8_t& byte = bcd.Fraction[index / 2];
    if (index % 2 == 0)
        byte = uint8_t((byte & 0x0F) | (digit << 4));
    else
        byte = uint8_t((byte & 0xF0) | digit);
}

// Leading zeros are dropped but the places stay, so there can be fewer digits than places: 005
// with 2 places gives "5" and 2, still 0.05. Zero comes out as an empty digit string without a
// sign.
decimal::Decimal ToDecimal(const TBcd& bcd) {
    if (bcd.Precision > MaxFMTBcdFractionSize) RaiseInvalidBcd();
    decimal::Decimal d;
    d.Digits.reserve(bcd.Precision);
    for (int i = 0; i < bcd.Precision; ++i) {
        int digit = BcdDigit(bcd, i);
        if (digit > 9) RaiseInvalidBcd();
        if (!d.Digits.empty() || digit != 0) d.Digits.push_back(char('0' + digit));
    }
    d.Places = BcdPlaces(bcd);
    d.Negative = BcdIsNegative(bcd) && !d.Digits.empty();
    return d;
}

// Writes the value keeping its places; False when it needs more than 64 digits or 63 places
// even without trailing decimal zeros.
bool FromDecimal(decimal::Decimal d, TBcd& bcd) {
    if (int(d.Digits.size()) > MaxFMTBcdFractionSize || d.Places > kMaxPlaces) {
        while (d.Places > 0 && !d.Digits.empty() && d.Digits.back() == '0') {
            d.Digits.pop_back();
            --d.Places;
        }
        if (d.Digits.empty()) d.Places = 0;
        if (int(d.Digits.size()) > MaxFMTBcdFractionSize || d.Places > kMaxPlaces) return false;
    }
    std::string digits = d.Digits;
    // Each decimal place needs a digit in the record, so "5" with 2 places becomes "05". Zero
    // without places becomes "0", which keeps the precision at 1 or more.
    if (int(digits.size()) < d.Places) digits.insert(0, size_t(d.Places) - digits.size(), '0');
    if (digits.empty()) digits = "0";
    TBcd result;
    result.Precision = uint8_t(digits.size());
    result.SignSpecialPlaces = uint8_t((d.Negative && !decimal::IsZero(d) ? 0x80 : 0) | d.Places);
    for (size_t i = 0; i < digits.size(); ++i) SetDigit(result, int(i), digits[i] - '0');
    bcd = result;
    return true;
}

// Like FromDecimal, but a value too long loses decimals (halves to even) rather than failing.
bool FitDecimal(decimal::Decimal d, TBcd& bcd) {
    decimal::Normalize(d);
    if (d.Places > kMaxPlaces) decimal::RoundHalfEven(d, kMaxPlaces);
    // Two passes, because rounding can carry into a new integer digit. With 63 nines before the
    // point and .99 after it, the first pass rounds to one decimal and carries to 64 integer
    // digits; the second then leaves no decimals. With 64 nines and .9 the carry makes 65 integer
    // digits, and the second pass returns False.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int integerDigits = decimal::IntegerDigitCount(d);
        if (integerDigits > MaxFMTBcdFractionSize) return false;
        if (integerDigits + d.Places > MaxFMTBcdFractionSize)
            decimal::RoundHalfEven(d, MaxFMTBcdFractionSize - integerDigits);
    }
    return FromDecimal(d, bcd);
}

void StoreOrOverflow(const decimal::Decimal& d, TBcd& result) {
    if (!FitDecimal(d, result)) RaiseBcdOverflow();
}

}  // namespace

int BcdDigit(const TBcd& bcd, int index) {
    uint8_t byte = bcd.Fraction[index / 2];
    return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

TBcd NullBcd() {
    TBcd bcd;
    bcd.Precision = 8;
    bcd.SignSpecialPlaces = 2;
    return bcd;
}

String BcdToStr(const TBcd& bcd) {
    return BcdToStr(bcd, FormatSettings());
}

String BcdToStr(const TBcd& bcd, const TFormatSettings& settings) {
    char buffer[BcdTextRoom];
    return decimal::WithSeparator(BcdToAscii(bcd, buffer), settings.DecimalSeparator);
}

// Straight from the nibbles: literals and fields print decimals per value, where building a
// decimal::Decimal and its strings would allocate several times.
std::string_view BcdToAscii(const TBcd& bcd, char (&buffer)[BcdTextRoom]) {
    const int precision = bcd.Precision;
    if (precision > MaxFMTBcdFractionSize) RaiseInvalidBcd();
    char digits[MaxFMTBcdFractionSize];
    int count = 0;
    // A byte, two digits, per step; a leading zero is written and then overwritten.
    for (int i = 0; i < precision; i += 2) {
        const uint8_t byte = bcd.Fraction[i / 2];
        const int high = byte >> 4, low = byte & 0x0F;
        if (high > 9) RaiseInvalidBcd();
        digits[count] = char('0' + high);
        count += int(count != 0 || high != 0);
        // With an odd precision the last low nibble is not part of the number, so it is neither
        // checked nor printed.
        if (i + 1 == precision) break;
        if (low > 9) RaiseInvalidBcd();
        digits[count] = char('0' + low);
        count += int(count != 0 || low != 0);
    }
    const char* end = decimal::PutAscii(buffer, BcdIsNegative(bcd), digits, count, BcdPlaces(bcd));
    return std::string_view(buffer, size_t(end - buffer));
}

bool TryStrToBcd(StringView text, TBcd& bcd) {
    return TryStrToBcd(text, bcd, FormatSettings());
}

bool TryStrToBcd(StringView text, TBcd& bcd, const TFormatSettings& settings) {
    decimal::Decimal d;
    if (!decimal::Parse(text, settings.DecimalSeparator, d)) return false;
    return FromDecimal(std::move(d), bcd);
}

TBcd StrToBcd(StringView text) {
    return StrToBcd(text, FormatSettings());
}

TBcd StrToBcd(StringView text, const TFormatSettings& settings) {
    TBcd bcd;
    if (!TryStrToBcd(text, bcd, settings))
        throw EBcdException(u"'" + String(text) + u"' is not a valid BCD value");
    return bcd;
}

// to_chars writes a '.' whatever the locale, hence the fixed separator. FitDecimal lets a tiny
// value such as 1e-300 round to zero, while 1e300 has too many integer digits and gives False.
bool TryDoubleToBcd(double value, TBcd& bcd) {
    if (!std::isfinite(value)) return false;
    char buffer[64];
    auto converted = std::to_chars(buffer, buffer + sizeof buffer, value);
    String text(buffer, converted.ptr);
    decimal::Decimal d;
    if (!decimal::Parse(text, u'.', d)) return false;
    return FitDecimal(std::move(d), bcd);
}

TBcd DoubleToBcd(double value) {
    TBcd bcd;
    if (!TryDoubleToBcd(value, bcd)) RaiseInvalidBcd();
    return bcd;
}

// Goes through text because from_chars rounds once, to the nearest double; adding up the digits in
// floating point could round at several steps.
double BcdToDouble(const TBcd& bcd) {
    std::string text = decimal::FormatAscii(ToDecimal(bcd));
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool BCDToCurr(const TBcd& bcd, Currency& value) {
    decimal::Decimal d = ToDecimal(bcd);
    decimal::RoundHalfEven(d, 4);
    // Padding to four decimals and dropping the point gives the scaled integer: 1.5 has the digits
    // "15", gets three zeros and is stored as 15000.
    d.Digits += std::string(size_t(4 - d.Places), '0');
    d.Places = 0;
    int64_t scaled;
    if (!decimal::ToInt64Truncated(d, scaled)) return false;
    value.Scaled = scaled;
    return true;
}

// For example, 12.345 (scaled 123450) with precision 6 and 2 decimals rounds to 12.34, and its
// digits "1234" are padded to "001234".
bool CurrToBCD(Currency value, TBcd& bcd, int precision, int decimals) {
    if (precision < 1 || precision > MaxFMTBcdFractionSize || decimals < 0 ||
        decimals > precision || decimals > kMaxPlaces)
        return false;
    decimal::Decimal d = decimal::FromInt64(value.Scaled);
    d.Places = 4;
    if (decimals < 4) {
        decimal::RoundHalfEven(d, decimals);
    }
    d.Digits += std::string(size_t(decimals - d.Places), '0');
    d.Places = decimals;
    // Tested after rounding, which can add an integer digit: 9.9999 with precision 3 and 2
    // decimals becomes 10.00, which needs two integer digits where one is available.
    if (decimal::IntegerDigitCount(d) > precision - decimals) return false;
    // The record carries exactly the requested precision, as a column of that type would.
    if (int(d.Digits.size()) < precision)
        d.Digits.insert(0, size_t(precision) - d.Digits.size(), '0');
    TBcd result;
    result.Precision = uint8_t(precision);
    result.SignSpecialPlaces = uint8_t((d.Negative && !decimal::IsZero(d) ? 0x80 : 0) | decimals);
    for (int i = 0; i < precision; ++i) SetDigit(result, i, d.Digits[size_t(i)] - '0');
    bcd = result;
    return true;
}

TBcd IntegerToBcd(int64_t value) {
    TBcd bcd;
    // The result needs no check, as an int64_t has at most 19 digits.
    FromDecimal(decimal::FromInt64(value), bcd);
    return bcd;
}

int64_t BcdToInt64(const TBcd& bcd, bool truncate) {
    decimal::Decimal d = ToDecimal(bcd);
    if (truncate)
        decimal::Truncate(d, 0);
    else
        decimal::RoundHalfEven(d, 0);
    int64_t value;
    if (!decimal::ToInt64Truncated(d, value)) RaiseBcdOverflow();
    return value;
}

// The range is tested on the rounded value: 2147483647.4 gives 2147483647, but 2147483647.5 rounds
// to the even 2147483648 and overflows.
int BcdToInteger(const TBcd& bcd, bool truncate) {
    int64_t value = BcdToInt64(bcd, truncate);
    if (value < INT_MIN || value > INT_MAX) RaiseBcdOverflow();
    return int(value);
}

int BcdPrecision(const TBcd& bcd) {
    decimal::Decimal d = ToDecimal(bcd);
    decimal::Normalize(d);
    return decimal::IntegerDigitCount(d) + d.Places;
}

int BcdScale(const TBcd& bcd) {
    decimal::Decimal d = ToDecimal(bcd);
    decimal::Normalize(d);
    return d.Places;
}

bool BcdIsWholeNumber(const TBcd& bcd) {
    return BcdScale(bcd) == 0;
}

bool NormalizeBcd(const TBcd& source, TBcd& dest, int precision, int places) {
    if (precision > MaxFMTBcdFractionSize || precision < 0 || places < 0 || places > kMaxPlaces)
        return false;
    int sourcePrecision = std::min<int>(source.Precision, MaxFMTBcdFractionSize);
    int sourcePlaces = BcdPlaces(source);
    TBcd result = source;
    bool exact = true;
    if (precision != sourcePrecision || places != sourcePlaces) {
        for (int i = sourcePrecision - (sourcePlaces - places); i < sourcePrecision; ++i)
            if (i >= 0 && BcdDigit(source, i) != 0) exact = false;
        // The difference in integer digits lines up the decimal points. Taking 12.30 to precision
        // 6 with 1 place gives 2 - 5 = -3, so target digits 3, 4 and 5 take source digits 0, 1 and
        // 2: 000123, or 12.3. The last source digit is cut, and as it is 0 the result is True.
        int shift = (sourcePrecision - sourcePlaces) - (precision - places);
        for (int i = 0; i < shift && i < sourcePrecision; ++i)
            if (BcdDigit(source, i) != 0) exact = false;
        std::memset(result.Fraction, 0, sizeof result.Fraction);
        for (int j = 0; j < precision; ++j) {
            int from = j + shift;
            int keptSourceDigits = sourcePrecision - std::max(0, sourcePlaces - places);
            if (from >= 0 && from < keptSourceDigits) SetDigit(result, j, BcdDigit(source, from));
        }
    }
    // When precision and places already match, the fraction is a plain copy of the source, whose
    // nibbles past the precision may not be zero.
    for (int j = precision; j < MaxFMTBcdFractionSize; ++j) SetDigit(result, j, 0);
    result.Precision = uint8_t(precision);
    result.SignSpecialPlaces = uint8_t((source.SignSpecialPlaces & 0x80) | places);
    dest = result;
    return exact;
}

int BcdCompare(const TBcd& a, const TBcd& b) {
    return decimal::Compare(ToDecimal(a), ToDecimal(b));
}

// Both operands are unpacked into separate values first, so result may be the same record as a or
// b. On overflow it keeps its old value.
void BcdAdd(const TBcd& a, const TBcd& b, TBcd& result) {
    StoreOrOverflow(decimal::Add(ToDecimal(a), ToDecimal(b)), result);
}

void BcdSubtract(const TBcd& a, const TBcd& b, TBcd& result) {
    StoreOrOverflow(decimal::Subtract(ToDecimal(a), ToDecimal(b)), result);
}

void BcdMultiply(const TBcd& a, const TBcd& b, TBcd& result) {
    StoreOrOverflow(decimal::Multiply(ToDecimal(a), ToDecimal(b)), result);
}

}  // namespace platform
