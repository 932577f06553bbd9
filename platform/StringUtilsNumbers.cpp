// Floating-point texts: FloatToStr, FloatToStrF and the strict parser behind StrToFloat.
// Digits come from std::to_chars and the text is assembled here, so the C locale never
// plays a part and the decimal separator is always the settings' one.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {
namespace {

// FloatToStrF clamps precision to this, and the digit arrays rely on that bound; the extra room
// takes the one digit beyond the precision that decides the rounding.
constexpr int kMaxPrecision = 18;

// A finite value rounded to decimal digits: 0.d1d2...dn x 10^exponent. No digits means zero.
struct Decimal {
    char digits[kMaxPrecision + 2] = {};
    int count = 0;
    // The point stands before the first digit: 123.45 is "12345" with exponent 3, and 0.00123 is
    // "123" with exponent -2.
    int exponent = 0;
    bool negative = false;
};

// v = mantissa * 2^binaryExponent with an odd mantissa; only the exponent is needed.
int LowestBinaryExponent(double v) {
    // frexp gives a fraction from 0.5 up to 1, which becomes a 53-bit integer whose trailing zero
    // bits are then added back. For 2.5 = 0.625 * 2^2 the integer is 5 * 2^50, so the result is 2
    // - 53 + 50 = -1. v must not be zero, since counting the trailing zeros of 0 is undefined.
    int exponent = 0;
    double fraction = std::frexp(v, &exponent);
    auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    return exponent - 53 + __builtin_ctzll(mantissa);
}

// Whether the positive value v is exactly a decimal whose last nonzero digit is the 5 at
// 10^position; only then does half-away-from-zero rounding differ from to_chars' nearest.
bool IsExactTie(double v, int position) {
    int lowest = LowestBinaryExponent(v);
    // The last of those decimals is always a 5, so a tie exists at that one position: 0.125 has
    // its lowest bit at 2^-3 and its final 5 at 10^-3.
    if (lowest < 0) return position == lowest;  // a binary fraction of f bits has f decimals
    if (position < 0) return false;
    if (v < 18446744073709551616.0) {
        if (position >= 19) return false;  // 5E19 is beyond 64 bits
        uint64_t whole = static_cast<uint64_t>(v);
        uint64_t scale = 1;
        for (int i = 0; i < position; ++i) scale *= 10;
        // The remainder holds the digit at position and all digits below it. For 2500 at position
        // 2, scale is 100 and 2500 % 1000 = 500 = 5 * 100, a tie; 2501 leaves 501 and is none.
        return whole % (scale * 10) == 5 * scale;
    }
    // From 2^64 on, the digits are examined as text. The largest double has 309 whole digits, so
    // the buffer holds them all, and position counts back from the last one.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 0);
    const char* last = result.ptr - 1 - position;
    if (*last != '5') return false;
    for (const char* p = last + 1; p < result.ptr; ++p)
        if (*p != '0') return false;
    return true;
}

// Adds one unit in the last place; an all-nines number becomes 1 with a higher exponent.
void RoundUp(Decimal& d) {
    int i = d.count - 1;
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    if (i >= 0) {
        ++d.digits[i];
    } else {
        std::memmove(d.digits + 1, d.digits, d.count - 1);
        d.digits[0] = '1';
        ++d.exponent;
    }
}

// Scientific digits of to_chars: "d.ddde+XX" into d (digits only), returns the exponent.
int ReadScientific(const char* first, const char* last, char* digits, int& count) {
    count = 0;
    const char* p = first;
    for (; p < last && *p != 'e'; ++p)
        if (*p != '.') digits[count++] = *p;
    int exponent = 0;
    // from_chars refuses a leading '+', so it is stepped over, while a '-' is left for it to read.
    std::from_chars(p + 1 + (p[1] == '+'), last, exponent);
    return exponent;
}

// v > 0 rounded to `precision` significant digits, ties away from zero.
void RoundToSignificant(double v, int precision, Decimal& d) {
    char buffer[64];
    char digits[kMaxPrecision + 2];
    int count = 0;
    auto r =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific, precision);
    int exponent = ReadScientific(buffer, r.ptr, digits, count);
    char next = digits[precision];
    if (next == '5' && !IsExactTie(v, exponent - precision)) {
        // Not a tie: the nearest value at this precision is what to_chars gives directly.
        r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific,
                          precision - 1);
        // The 1 added turns to_chars' d.ddd form into the 0.dddd form of Decimal.
        d.exponent = ReadScientific(buffer, r.ptr, d.digits, d.count) + 1;
        return;
    }
    std::memcpy(d.digits, digits, precision);
    d.count = precision;
    d.exponent = exponent + 1;
    if (next >= '5') RoundUp(d);
}

// v > 0 rounded to `decimals` places after the point, ties away from zero. Only called when
// that keeps fewer digits than the precision, so the integer part is short.
void RoundToDecimals(double v, int decimals, Decimal& d) {
    char buffer[96];
    auto r =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals + 1);
    char next = r.ptr[-1];
    bool up = next > '5' || (next == '5' && IsExactTie(v, -(decimals + 1)));
    if (next == '5' && !up) {
        r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    } else {
        --r.ptr;
        if (decimals == 0) --r.ptr;  // the point
    }
    std::string all;
    for (const char* p = buffer; p < r.ptr; ++p)
        if (*p != '.') all += *p;
    size_t zeros = all.find_first_not_of('0');
    if (zeros == std::string::npos) zeros = all.size();
    int length = static_cast<int>(all.size());
    d.count = std::min(length - static_cast<int>(zeros), kMaxPrecision + 1);
    std::memcpy(d.digits, all.data() + zeros, d.count);
    // With the leading zeros removed, the exponent follows from the text length: 0.05 at two
    // places is "005", so length 3, less 2 decimals, less 2 zeros, gives -1.
    d.exponent = length - decimals - static_cast<int>(zeros);
    if (up) {
        // Nothing but zeros was kept, so RoundUp has no digit to raise and the result is one unit
        // in the last place: 0.007 at two places becomes "1" with exponent -1, which is 0.01.
        if (d.count == 0) {
            d.digits[0] = '1';
            d.count = 1;
            d.exponent = 1 - decimals;
        } else {
            RoundUp(d);
        }
    }
}

// Rounded to `precision` significant digits but to no more than `decimals` places.
Decimal ToDecimal(double value, int precision, int decimals) {
    Decimal d;
    // signbit also reports -0.0 as negative; the text routines drop the sign when no digits
    // remain.
    d.negative = std::signbit(value);
    double v = std::fabs(value);
    // Zero must leave here, since the rounding below is defined for positive values only.
    if (v == 0) return d;
    RoundToSignificant(v, precision, d);
    // The first rounding supplies the exponent, and with it the number of places the precision
    // would keep. For 1.2345 with precision 18 that is 17, so a limit of two decimals calls for
    // the second rounding, which replaces the first result.
    if (precision - d.exponent > decimals) RoundToDecimals(v, decimals, d);
    while (d.count > 0 && d.digits[d.count - 1] == '0') --d.count;
    // Gives zero a single form whether it came in as zero or was rounded to it.
    if (d.count == 0) d.exponent = 0;
    return d;
}

void AppendExponent(String& out, int exponent, int minDigits, bool plusSign) {
    out += u'E';
    if (exponent < 0) {
        out += u'-';
        exponent = -exponent;
    } else if (plusSign) {
        out += u'+';
    }
    char buffer[16];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, exponent);
    for (int n = static_cast<int>(r.ptr - buffer); n < minDigits; ++n) out += u'0';
    for (const char* p = buffer; p < r.ptr; ++p) out += char16_t(*p);
}

// Positions outside the stored digits read as '0'. This restores the trailing zeros that ToDecimal
// strips and supplies the zeros before the first digit.
char16_t DigitAt(const Decimal& d, int index) {
    return index >= 0 && index < d.count ? char16_t(d.digits[index]) : u'0';
}

bool IsZero(const Decimal& d) {
    return d.count == 0;
}

String GeneralText(const Decimal& d, int precision, int exponentDigits, char16_t separator) {
    String out;
    out.reserve(24);
    if (IsZero(d)) return u"0";
    if (d.negative) out += u'-';
    // Plain notation covers values with up to precision whole digits and down to 0.0001, whose
    // exponent is -3. With precision 15, 1E14 is written out in full, while 1E15 and 0.00001 take
    // the exponent form.
    if (d.exponent > precision || d.exponent < -3) {
        out += char16_t(d.digits[0]);
        if (d.count > 1) {
            out += separator;
            for (int i = 1; i < d.count; ++i) out += char16_t(d.digits[i]);
        }
        AppendExponent(out, d.exponent - 1, exponentDigits, false);
        return out;
    }
    if (d.exponent <= 0) {
        out += u'0';
        out += separator;
        // A negative exponent counts the zeros between the point and the first digit: 0.0012 has
        // exponent -2 and gets two.
        for (int i = d.exponent; i < 0; ++i) out += u'0';
        for (int i = 0; i < d.count; ++i) out += char16_t(d.digits[i]);
        return out;
    }
    for (int i = 0; i < d.exponent; ++i) out += DigitAt(d, i);
    if (d.count > d.exponent) {
        out += separator;
        for (int i = d.exponent; i < d.count; ++i) out += char16_t(d.digits[i]);
    }
    return out;
}

// Unlike the general form this one writes all precision digits, trailing zeros included: 1.5 with
// precision 3 and three exponent digits gives 1.50E+000.
String ExponentText(const Decimal& d, int precision, int exponentDigits, char16_t separator) {
    String out;
    if (d.negative && !IsZero(d)) out += u'-';
    out += DigitAt(d, 0);
    if (precision > 1) {
        out += separator;
        for (int i = 1; i < precision; ++i) out += DigitAt(d, i);
    }
    // Zero is stored with exponent 0, which would otherwise print as -1.
    AppendExponent(out, IsZero(d) ? 0 : d.exponent - 1, exponentDigits, true);
    return out;
}

// Digits without a sign; thousands separator 0 means none.
String FixedText(const Decimal& d, int decimals, char16_t separator, char16_t thousands) {
    String out;
    // Values below 1 still get one whole digit. Their index in the loop is then negative, so
    // DigitAt supplies the '0'.
    int whole = std::max(d.exponent, 1);
    for (int i = 0; i < whole; ++i) {
        // Groups are counted from the right by the whole digits still to come: in 1234567 a
        // separator goes in before the 2, with six left, and before the 5, with three left.
        if (thousands && i > 0 && (whole - i) % 3 == 0) out += thousands;
        out += DigitAt(d, i + d.exponent - whole);
    }
    if (decimals > 0) {
        out += separator;
        for (int i = 0; i < decimals; ++i) out += DigitAt(d, d.exponent + i);
    }
    return out;
}

// The amount comes without a sign, because the pattern places it. With "$" and 1.50, negative
// pattern 0 gives ($1.50) and 5 gives -1.50$. Numbers without a case of their own fall to the
// defaults, "$1.50" and "-$1.50".
String CurrencyText(const String& amount, bool negative, const TFormatSettings& s) {
    const String& c = s.CurrencyString;
    if (!negative) {
        switch (s.CurrencyFormat) {
            case 1:
                return amount + c;
            case 2:
                return c + u' ' + amount;
            case 3:
                return amount + u' ' + c;
            default:
                return c + amount;
        }
    }
    switch (s.NegCurrFormat) {
        case 0:
            return u'(' + c + amount + u')';
        case 2:
            return c + u'-' + amount;
        case 3:
            return c + amount + u'-';
        case 4:
            return u'(' + amount + c + u')';
        case 5:
            return u'-' + amount + c;
        case 6:
            return amount + u'-' + c;
        case 7:
            return amount + c + u'-';
        case 8:
            return u'-' + amount + u' ' + c;
        case 9:
            return u'-' + c + u' ' + amount;
        case 10:
            return amount + u' ' + c + u'-';
        case 11:
            return c + u' ' + amount + u'-';
        case 12:
            return c + u' ' + u'-' + amount;
        case 13:
            return amount + u'-' + u' ' + c;
        case 14:
            return u'(' + c + u' ' + amount + u')';
        case 15:
            return u'(' + amount + u' ' + c + u')';
        default:
            return u'-' + c + amount;
    }
}

// Tabs and line breaks don't count as blanks, so a text with them around the number is refused.
bool IsBlank(char16_t c) {
    return c == u' ';
}

// Only text is folded, so the second argument must already be in upper case.
bool EqualsIgnoreAsciiCase(StringView text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'a' && c <= u'z') c -= 32;
        if (c != char16_t(upper[i])) return false;
    }
    return true;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Appends without checking for room; the caller must provide a buffer large enough for everything
// it writes.
class PlainWriter {
public:
    explicit PlainWriter(char* buffer) : fBegin(buffer), fEnd(buffer) {}
    PlainWriter& operator+=(char c) {
        *fEnd++ = c;
        return *this;
    }
    const char* begin() const { return fBegin; }
    const char* end() const { return fEnd; }

private:
    char* fBegin;
    char* fEnd;
};

}  // namespace

String FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                   const TFormatSettings& settings) {
    // These two must be answered first, since Decimal can only hold finite values.
    if (std::isnan(value)) return u"NAN";
    if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
    precision = std::clamp(precision, 1, kMaxPrecision);
    const char16_t sep = settings.DecimalSeparator;
    switch (format) {
        case TFloatFormat::ffGeneral:
        case TFloatFormat::ffExponent: {
            // digits has two meanings: here the least number of exponent digits, in the fixed
            // forms below the number of decimals.
            digits = std::clamp(digits, 0, 4);
            // The limit of 9999 decimals is out of reach even for the smallest double, so only the
            // significant digits count.
            Decimal d = ToDecimal(value, precision, 9999);
            return format == TFloatFormat::ffGeneral ? GeneralText(d, precision, digits, sep)
                                                     : ExponentText(d, precision, digits, sep);
        }
        case TFloatFormat::ffFixed:
        case TFloatFormat::ffNumber:
        case TFloatFormat::ffCurrency: {
            digits = std::clamp(digits, 0, kMaxPrecision);
            Decimal d = ToDecimal(value, precision, digits);
            // More whole digits than the precision holds: the general form says it honestly.
            if (d.exponent > precision) return GeneralText(d, precision, 0, sep);
            char16_t thousands =
                format == TFloatFormat::ffFixed ? char16_t(0) : settings.ThousandSeparator;
            String amount = FixedText(d, digits, sep, thousands);
            // The sign is decided after rounding, so -0.001 with two decimals gives 0.00 and not
            // -0.00.
            bool negative = d.negative && !IsZero(d);
            if (format == TFloatFormat::ffCurrency) return CurrencyText(amount, negative, settings);
            return negative ? u'-' + amount : amount;
        }
    }
    return {};
}

String FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
    return FloatToStrF(value, format, precision, digits, FormatSettings());
}

String FloatToStr(double value, const TFormatSettings& settings) {
    // Fifteen digits hide the noise of binary fractions, so 0.1 + 0.2 reads 0.3, but distinct
    // neighbouring doubles can give the same text.
    return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, settings);
}

String FloatToStr(double value) {
    return FloatToStr(value, FormatSettings());
}

// Checks the syntax itself while building a plain copy for from_chars. On failure value is left
// untouched.
bool TryStrToFloat(StringView text, double& value, const TFormatSettings& settings) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    StringView body = text.substr(begin, end - begin);
    if (body.empty()) return false;

    bool negative = false;
    size_t i = 0;
    if (body[0] == u'+' || body[0] == u'-') {
        negative = body[0] == u'-';
        ++i;
    }
    StringView rest = body.substr(i);
    if (EqualsIgnoreAsciiCase(rest, "NAN")) {
        value = std::nan("");
        return true;
    }
    if (EqualsIgnoreAsciiCase(rest, "INF")) {
        value = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }

    // The number in the plain form from_chars reads, and a rough decimal magnitude that
    // tells an overflow from an underflow when from_chars cannot represent it.
    // Each character of the text gives at most one of the plain form.
    char shortBuffer[64];
    std::string longBuffer;
    // The plain form can't outgrow body, sign included, so body's size is enough. No terminator is
    // needed, because from_chars takes a range.
    if (body.size() > sizeof shortBuffer) longBuffer.resize(body.size());
    PlainWriter plain(body.size() > sizeof shortBuffer ? longBuffer.data() : shortBuffer);
    // A leading '+' is left out, as from_chars would refuse it; in the exponent it is accepted.
    if (negative) plain += '-';
    size_t wholeDigits = 0, fractionDigits = 0, leadingZeros = 0;
    bool significant = false;
    for (; i < body.size() && IsDigit(body[i]); ++i, ++wholeDigits) {
        plain += char(body[i]);
        if (body[i] != u'0') significant = true;
        if (!significant) ++leadingZeros;
    }
    // magnitude uses the same scale as Decimal's exponent: 00123 gives 3, and 0.00123 ends at -2
    // after the two zeros behind the point.
    long long magnitude = static_cast<long long>(wholeDigits - leadingZeros);
    if (i < body.size() && body[i] == settings.DecimalSeparator) {
        plain += '.';
        for (++i; i < body.size() && IsDigit(body[i]); ++i, ++fractionDigits) {
            plain += char(body[i]);
            if (!significant && body[i] == u'0') --magnitude;
            if (body[i] != u'0') significant = true;
        }
    }
    // One digit on either side of the separator is enough: "1." and ".5" pass, a lone sign or
    // separator doesn't.
    if (wholeDigits + fractionDigits == 0) return false;
    if (i < body.size() && (body[i] == u'e' || body[i] == u'E')) {
        plain += 'e';
        ++i;
        bool negativeExponent = false;
        if (i < body.size() && (body[i] == u'+' || body[i] == u'-')) {
            negativeExponent = body[i] == u'-';
            plain += char(body[i++]);
        }
        size_t start = i;
        long long exponent = 0;
        for (; i < body.size() && IsDigit(body[i]); ++i) {
            plain += char(body[i]);
            // The count stops growing at ten digits at most, so a very long exponent can't
            // overflow it; the plain form still receives all its digits.
            if (exponent < 1000000000) exponent = exponent * 10 + (body[i] - u'0');
        }
        if (i == start) return false;
        magnitude += negativeExponent ? -exponent : exponent;
    }
    // Whatever was not consumed, such as a thousands separator or a second decimal separator,
    // makes the text invalid.
    if (i != body.size()) return false;

    double result = 0;
    auto r = std::from_chars(plain.begin(), plain.end(), result);
    // from_chars reports too large and too small alike, and magnitude separates them: 1E400 has
    // 401 and fails, while 1E-400 has -399 and becomes a zero that keeps its sign.
    if (r.ec == std::errc::result_out_of_range) {
        if (magnitude > 0) return false;
        result = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != plain.end()) {
        return false;
    }
    value = result;
    return true;
}

bool TryStrToFloat(StringView text, double& value) {
    return TryStrToFloat(text, value, FormatSettings());
}

double StrToFloat(StringView text, const TFormatSettings& settings) {
    double value = 0;
    if (!TryStrToFloat(text, value, settings))
        throw EConvertError(u"'" + String(text) + u"' is not a valid floating point value");
    return value;
}

double StrToFloat(StringView text) {
    return StrToFloat(text, FormatSettings());
}

}  // namespace platform
