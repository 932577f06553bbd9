/*
 * Does exact decimal arithmetic on strings of ASCII digits, with the sign and the number of places
 * held apart from them. Parse and FromInt64 build values, the arithmetic and rounding routines
 * work on the digits, and FormatAscii or PutAscii turns them back into text. Addition, subtraction
 * and comparison first go through Align, so that digits of equal weight share an index; rounding
 * and truncation both cut through SplitOff. Results that come out as zero have empty digits and no
 * minus sign. No state is kept between calls.
 */
#include "platform/DecimalText.h"

#include <algorithm>
#include <vector>

namespace platform::decimal {

namespace {

// Exponents beyond this would only build absurd digit strings; no caller holds such values.
constexpr int kMaxExponent = 400;

// A string of zeros only becomes empty, which is the form of zero that the callers test for with
// empty().
void StripLeadingZeros(std::string& digits) {
    size_t first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
}

// Both values brought to the same number of places, digits padded to the same length.
void Align(const Decimal& a, const Decimal& b, std::string& da, std::string& db, int& places) {
    // 1.5 and 0.25 become "150" and "025" with 2 places. Zeros on the right equalise the scale
    // without changing the value, and zeros on the left equalise the length, so that a plain
    // string comparison orders the magnitudes as numbers.
    places = std::max(a.Places, b.Places);
    da = a.Digits + std::string(size_t(places - a.Places), '0');
    db = b.Digits + std::string(size_t(places - b.Places), '0');
    size_t width = std::max(da.size(), db.size());
    da.insert(0, width - da.size(), '0');
    db.insert(0, width - db.size(), '0');
}

// The sum is one digit longer than the inputs to take the last carry: "99" and "01" give "100".
// Without a carry it starts with a zero that the caller strips.
std::string AddMagnitudes(const std::string& a, const std::string& b) {  // same length
    std::string sum(a.size() + 1, '0');
    int carry = 0;
    for (size_t i = a.size(); i-- > 0;) {
        int d = (a[i] - '0') + (b[i] - '0') + carry;
        sum[i + 1] = char('0' + d % 10);
        carry = d / 10;
    }
    sum[0] = char('0' + carry);
    return sum;
}

// A borrow left over after the first digit is dropped, so the caller must put the larger magnitude
// first. "150" less "025" gives "125".
std::string SubtractMagnitudes(const std::string& a, const std::string& b) {  // a >= b
    std::string diff(a.size(), '0');
    int borrow = 0;
    for (size_t i = a.size(); i-- > 0;) {
        int d = (a[i] - '0') - (b[i] - '0') - borrow;
        borrow = d < 0 ? 1 : 0;
        diff[i] = char('0' + d + borrow * 10);
    }
    return diff;
}

// The sign of b comes as a separate argument so that Subtract can flip it without copying b. Equal
// signs add the magnitudes; otherwise the smaller is taken from the larger, whose sign the result
// gets.
Decimal AddSigned(const Decimal& a, bool bNegative, const Decimal& b) {
    std::string da, db;
    Decimal result;
    Align(a, b, da, db, result.Places);
    if (a.Negative == bNegative) {
        result.Digits = AddMagnitudes(da, db);
        result.Negative = a.Negative;
    } else if (da >= db) {
        result.Digits = SubtractMagnitudes(da, db);
        result.Negative = a.Negative;
    } else {
        result.Digits = SubtractMagnitudes(db, da);
        result.Negative = bNegative;
    }
    StripLeadingZeros(result.Digits);
    if (result.Digits.empty()) result.Negative = false;
    return result;
}

// Keeps the leading digits, dropping `drop` places; answers the dropped part's first digit
// and whether anything after it is nonzero.
std::string SplitOff(Decimal& value, int drop, int& firstDropped, bool& restNonzero) {
    std::string digits = value.Digits;
    // Padding leaves at least one digit to keep. Dropping 2 places of "5" with 3 places (0.005)
    // pads to "005", which keeps "0" and drops "05".
    if (digits.size() < size_t(drop) + 1) digits.insert(0, size_t(drop) + 1 - digits.size(), '0');
    std::string kept = digits.substr(0, digits.size() - size_t(drop));
    std::string dropped = digits.substr(digits.size() - size_t(drop));
    firstDropped = dropped.empty() ? 0 : dropped[0] - '0';
    restNonzero = dropped.size() > 1 && dropped.find_first_not_of('0', 1) != std::string::npos;
    return kept;
}

// Trailing nines turn to zeros as the carry moves left; if it runs off the front, a 1 is put
// there, so "99" becomes "100".
void Increment(std::string& digits) {
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(0, 1, '1');
}

}  // namespace

// The value is assigned only at the end, so a failed parse leaves the caller's value as it was.
// Characters at or below the space, control characters included, count as blanks around the
// number.
bool Parse(StringView text, char16_t decimalSeparator, Decimal& value) {
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] <= u' ') ++begin;
    while (end > begin && text[end - 1] <= u' ') --end;
    size_t i = begin;
    Decimal result;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) result.Negative = text[i++] == u'-';
    std::string digits;
    int fractionDigits = 0;
    bool seenSeparator = false;
    for (; i < end; ++i) {
        char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            digits.push_back(char(c));
            if (seenSeparator) ++fractionDigits;
        } else if (c == decimalSeparator && !seenSeparator) {
            seenSeparator = true;
        } else {
            break;
        }
    }
    if (digits.empty()) return false;
    int exponent = 0;
    if (i < end && (text[i] == u'E' || text[i] == u'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < end && (text[i] == u'+' || text[i] == u'-')) negativeExponent = text[i++] == u'-';
        if (i == end) return false;
        for (; i < end && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            exponent = exponent * 10 + (text[i] - u'0');
            // Checked after each digit, so a long run of exponent digits is refused before the int
            // can overflow.
            if (exponent > kMaxExponent) return false;
        }
        if (negativeExponent) exponent = -exponent;
    }
    if (i != end) return false;
    // The exponent only moves the point. "1.25E-2" has 2 + 2 = 4 places; "1.5E3" has 1 - 3 = -2,
    // so two zeros are appended to give "1500" with 0 places.
    int places = fractionDigits - exponent;
    if (places < 0) {
        digits.append(size_t(-places), '0');
        places = 0;
    }
    StripLeadingZeros(digits);
    result.Digits = std::move(digits);
    result.Places = places;
    if (result.Digits.empty()) result.Negative = false;
    value = std::move(result);
    return true;
}

void Normalize(Decimal& value) {
    StripLeadingZeros(value.Digits);
    // Only zeros after the point may go, each together with its place: "1250" with 3 places
    // becomes "125" with 2, while 1200 with no places stays whole.
    while (value.Places > 0 && !value.Digits.empty() && value.Digits.back() == '0') {
        value.Digits.pop_back();
        --value.Places;
    }
    if (value.Digits.empty()) {
        value.Negative = false;
        value.Places = 0;
    }
}

void RoundHalfEven(Decimal& value, int places) {
    if (places < 0) places = 0;
    if (value.Places <= places) return;
    int first;
    bool rest;
    std::string kept = SplitOff(value, value.Places - places, first, rest);
    bool lastOdd = !kept.empty() && (kept.back() - '0') % 2 == 1;
    // Above half rounds up, and exactly half rounds up only from an odd digit. To 2 places, 0.125
    // keeps "12" and stays 0.12, while 0.375 keeps "37" and becomes 0.38. A nonzero digit after
    // the 5 means more than half, so 0.1251 gives 0.13.
    if (first > 5 || (first == 5 && (rest || lastOdd))) Increment(kept);
    StripLeadingZeros(kept);
    value.Digits = std::move(kept);
    value.Places = places;
    if (value.Digits.empty()) value.Negative = false;
}

// The sign is stored apart, so cutting digits moves toward zero for both signs: -1.99 to 0 places
// is -1.
void Truncate(Decimal& value, int places) {
    if (places < 0) places = 0;
    if (value.Places <= places) return;
    int first;
    bool rest;
    std::string kept = SplitOff(value, value.Places - places, first, rest);
    StripLeadingZeros(kept);
    value.Digits = std::move(kept);
    value.Places = places;
    if (value.Digits.empty()) value.Negative = false;
}

std::string FormatAscii(const Decimal& value) {
    Decimal v = value;
    Normalize(v);
    if (v.Digits.empty()) return "0";
    std::string digits = v.Digits;
    // Guarantees a digit before the point: "5" with 3 places is padded to "0005" and prints as
    // 0.005.
    if (digits.size() < size_t(v.Places) + 1)
        digits.insert(0, size_t(v.Places) + 1 - digits.size(), '0');
    std::string text = v.Negative ? "-" : "";
    text += digits.substr(0, digits.size() - size_t(v.Places));
    if (v.Places > 0) {
        text += '.';
        text += digits.substr(digits.size() - size_t(v.Places));
    }
    return text;
}

// Trims trailing fraction zeros by shortening the count, so the digits themselves are not changed.
// No terminating NUL is written; the text ends at the returned pointer.
char* PutAscii(char* out, bool negative, const char* digits, int count, int places) {
    while (places > 0 && count > 0 && digits[count - 1] == '0') {
        --count;
        --places;
    }
    if (count == 0) {
        *out++ = '0';
        return out;
    }
    if (negative) *out++ = '-';
    if (count <= places) {
        *out++ = '0';
        *out++ = '.';
        // The zeros between the point and the first digit: one digit with 3 places needs two, as
        // in 0.005.
        out = std::fill_n(out, places - count, '0');
        return std::copy_n(digits, count, out);
    }
    const int whole = count - places;
    out = std::copy_n(digits, whole, out);
    if (places == 0) return out;
    *out++ = '.';
    return std::copy_n(digits + whole, places, out);
}

String WithSeparator(std::string_view ascii, char16_t decimalSeparator) {
    String text(ascii.begin(), ascii.end());
    if (decimalSeparator != u'.') std::replace(text.begin(), text.end(), u'.', decimalSeparator);
    return text;
}

String Format(const Decimal& value, char16_t decimalSeparator) {
    return WithSeparator(FormatAscii(value), decimalSeparator);
}

// Leading zeros are skipped first. 123.45 has 5 digits less 2 places, so 3; 0.05 would give 1 - 2,
// which is raised to 0.
int IntegerDigitCount(const Decimal& value) {
    size_t significant = value.Digits.find_first_not_of('0');
    if (significant == std::string::npos) return 0;
    return std::max(0, int(value.Digits.size() - significant) - value.Places);
}

bool IsZero(const Decimal& value) {
    return value.Digits.find_first_not_of('0') == std::string::npos;
}

int Compare(const Decimal& a, const Decimal& b) {
    // A zero counts as not negative whatever its flag says, so a zero marked negative equals a
    // plain one.
    bool aZero = IsZero(a), bZero = IsZero(b);
    bool aNegative = a.Negative && !aZero, bNegative = b.Negative && !bZero;
    if (aNegative != bNegative) return aNegative ? -1 : 1;
    std::string da, db;
    int places;
    Align(a, b, da, db, places);
    int magnitude = da.compare(db);
    magnitude = magnitude < 0 ? -1 : (magnitude > 0 ? 1 : 0);
    return aNegative ? -magnitude : magnitude;
}

Decimal FromInt64(int64_t value) {
    Decimal result;
    result.Negative = value < 0;
    // Negating as unsigned is defined for the lowest int64_t too, whose magnitude does not fit the
    // signed type.
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    result.Digits = magnitude == 0 ? std::string() : std::to_string(magnitude);
    return result;
}

bool ToInt64Truncated(const Decimal& value, int64_t& result) {
    Decimal whole = value;
    Truncate(whole, 0);
    StripLeadingZeros(whole.Digits);
    // The negative range reaches one further. With leading zeros gone, a longer string is a larger
    // number and strings of equal length compare as numbers, so the range is checked before the
    // digits are gathered and the sum cannot overflow.
    const std::string limit = whole.Negative ? "9223372036854775808" : "9223372036854775807";
    if (whole.Digits.size() > limit.size() ||
        (whole.Digits.size() == limit.size() && whole.Digits > limit))
        return false;
    uint64_t magnitude = 0;
    for (char c : whole.Digits) magnitude = magnitude * 10 + uint64_t(c - '0');
    result = whole.Negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

Decimal Add(const Decimal& a, const Decimal& b) {
    return AddSigned(a, b.Negative, b);
}

Decimal Subtract(const Decimal& a, const Decimal& b) {
    return AddSigned(a, !b.Negative, b);
}

Decimal Multiply(const Decimal& a, const Decimal& b) {
    Decimal result;
    if (IsZero(a) || IsZero(b)) return result;
    // Long multiplication: the product of digits i and j belongs at i + j + 1, and carries wait
    // until all columns are summed. 12 times 34 gives columns 0, 3, 10, 8, which carry to 0408.
    // Places add up, so 1.2 times 3.4 is 4.08.
    std::vector<int> product(a.Digits.size() + b.Digits.size(), 0);
    for (size_t i = a.Digits.size(); i-- > 0;)
        for (size_t j = b.Digits.size(); j-- > 0;)
            product[i + j + 1] += (a.Digits[i] - '0') * (b.Digits[j] - '0');
    for (size_t k = product.size(); k-- > 1;) {
        product[k - 1] += product[k] / 10;
        product[k] %= 10;
    }
    for (int d : product) result.Digits.push_back(char('0' + d));
    StripLeadingZeros(result.Digits);
    result.Places = a.Places + b.Places;
    result.Negative = a.Negative != b.Negative;
    return result;
}

}  // namespace platform::decimal
