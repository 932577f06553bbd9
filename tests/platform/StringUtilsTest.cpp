/*
 * Pins down the text routines: number formatting and parsing, Format directives, trimming and
 * replacing, case mapping, comparison, collation keys, quoting and searching. Most tests walk a
 * table of inputs and exact results. Where a table cannot cover enough, random or exhaustive
 * inputs are checked against an independent reference such as the C library, a standard string
 * search or a sibling routine. Results are often converted to UTF-8 first so that a failure prints
 * readable text. The default format settings are shared state, so a test that changes them has to
 * reset them before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {
namespace {

std::string U8(StringView text) {
    return Utf16ToUtf8(text);
}

// Both separators are swapped against the defaults, so a routine that hard-codes either the point
// or the comma gives a visibly wrong result.
TFormatSettings CommaSettings() {
    TFormatSettings s;
    s.DecimalSeparator = u',';
    s.ThousandSeparator = u'.';
    return s;
}

// ---------------------------------------------------------------- FloatToStr

struct FloatCase {
    double value;
    const char16_t* expected;
};

TEST(FloatToStr, GeneralFormOfFifteenDigits) {
    const double inf = std::numeric_limits<double>::infinity();
    // The choice between fixed and exponent form is made after rounding to 15 digits:
    // 999999999999999.9 rounds up to a sixteenth whole digit and so becomes 1E15. Rounding also
    // hides binary noise, so 0.1 + 0.2 prints as 0.3. For the tie 1234567890123445, rounding half
    // to even would end in 344, while the expected result ends in 345.
    const FloatCase cases[] = {
        {0.0, u"0"},
        {-0.0, u"0"},
        {100, u"100"},
        {-0.5, u"-0.5"},
        {0.1, u"0.1"},
        {0.1 + 0.2, u"0.3"},
        {1.25, u"1.25"},
        {12345.678, u"12345.678"},
        {1.0 / 3, u"0.333333333333333"},
        {2.0 / 3, u"0.666666666666667"},
        // Whole values up to 15 digits stay fixed; from 1E15 on the exponent form is used.
        {123456789012345.0, u"123456789012345"},
        {999999999999999.0, u"999999999999999"},
        {999999999999999.9, u"1E15"},
        {1e15, u"1E15"},
        {1e20, u"1E20"},
        {123456789012345678.0, u"1.23456789012346E17"},
        {1e100, u"1E100"},
        {1e308, u"1E308"},
        // Small values: 0.0001 is still fixed, 0.00001 is not.
        {0.0001, u"0.0001"},
        {0.00015, u"0.00015"},
        {0.00001, u"1E-5"},
        {1.5e-7, u"1.5E-7"},
        {1e-10, u"1E-10"},
        {-1.5e-300, u"-1.5E-300"},
        {5e-324, u"4.94065645841247E-324"},
        // Exact ties in the 16th digit round away from zero; other values to the nearest.
        {1234567890123445.0, u"1.23456789012345E15"},
        {1234567890123455.0, u"1.23456789012346E15"},
        {-1234567890123445.0, u"-1.23456789012345E15"},
        {0.123456789012345678, u"0.123456789012346"},
        // 15 digits of the single nearest to 0.1, not of the text "0.1".
        {double(0.1f), u"0.100000001490116"},
        {std::nan(""), u"NAN"},
        {inf, u"INF"},
        {-inf, u"-INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(FloatToStr(c.value)), U8(c.expected)) << "value " << c.value;
}

TEST(FloatToStr, UsesTheSettingsDecimalSeparator) {
    const TFormatSettings comma = CommaSettings();
    EXPECT_EQ(FloatToStr(1.5, comma), u"1,5");
    EXPECT_EQ(FloatToStr(-1.5e-7, comma), u"-1,5E-7");
    EXPECT_EQ(FloatToStr(1234567.0, comma), u"1234567");  // no thousands separator

    // This changes the defaults used by calls without a settings argument. EXPECT is used, not
    // ASSERT, so a failed comparison still reaches the reset below; otherwise later tests would
    // run with a decimal comma.
    FormatSettings().DecimalSeparator = u',';
    EXPECT_EQ(FloatToStr(0.25), u"0,25");
    ResetFormatSettings();
    EXPECT_EQ(FloatToStr(0.25), u"0.25");
}

// Whether the digits from `cut` on read 5000...: an exact tie, where this platform rounds away
// from zero and the C library to even. Long enough forms make a false alarm impossible here.
bool IsTie(const std::string& longForm, size_t cut) {
    // The cut is the index of the first digit that rounding drops. Anything but a 5 there settles
    // the direction at once, with no need to look further.
    if (longForm[cut] != '5') return false;
    // Stopping at the e keeps the exponent out of the scan: in 5000e+03 the final 3 is no part of
    // the dropped digits and must not turn a tie into a non-tie.
    for (size_t i = cut + 1; i < longForm.size() && longForm[i] != 'e'; ++i)
        if (longForm[i] != '0') return false;
    return true;
}

// Away from exact ties every text must be the 15-digit rounding the C library computes.
TEST(FloatToStr, AgreesWithCorrectlyRoundedDigitsOnRandomValues) {
    // A fixed seed makes a failing value come back on the next run.
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 20000; ++i) {
        double v;
        // Odd rounds draw values of moderate size, from about 1E-30 to 1E31. Even rounds
        // reinterpret random bits as a double, which reaches very large and very small exponents
        // but can also give infinities and NaNs, and those are skipped.
        if (i % 2) {
            v = mantissa(random) * std::pow(10.0, exponent(random));
        } else {
            uint64_t bits = random();
            std::memcpy(&v, &bits, sizeof v);
            if (!std::isfinite(v)) continue;
        }
        char reference[64], longForm[128];
        // The absolute value removes the minus sign, which would shift the digits by one and make
        // index 16 point at the wrong one.
        std::snprintf(longForm, sizeof longForm, "%.60e", std::fabs(v));
        if (IsTie(longForm, 16)) continue;  // "d." and 14 more digits come first
        std::snprintf(reference, sizeof reference, "%.14e", v);
        // Both texts are parsed back to doubles, so 1.50000000000000e-07 and 1.5E-7 count as equal
        // and only the digits matter. The check relies on StrToFloat reading its input exactly.
        double expected = std::strtod(reference, nullptr);
        double actual = StrToFloat(FloatToStr(v));
        ASSERT_EQ(actual, expected) << reference << " became " << U8(FloatToStr(v));
    }
}

// ---------------------------------------------------------------- FloatToStrF

struct FloatFCase {
    double value;
    TFloatFormat format;
    // Counts significant digits, before and after the decimal point together. When it is smaller
    // than the decimals asked for, the rest is filled with zeros: 1.23456 with precision 3 and 4
    // digits gives 1.2300.
    int precision;
    // Means decimals for the fixed, number and currency formats, but the least number of exponent
    // digits for the exponent and general ones: 1234.5678 with precision 4 and 2 digits gives
    // 1.235E+03, and 1e-5 in general form gives 1E-05.
    int digits;
    const char16_t* expected;
};

TEST(FloatToStrF, FormatsPrecisionAndDigits) {
    using enum TFloatFormat;
    // Halves round away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3. The decision
    // rests on the exact binary value, which is why 1.005 stays at 1.00. Rounding can also add a
    // digit and with it a separator, as -999999.5 becoming -1,000,000 shows.
    const FloatFCase cases[] = {
        {1234.5678, ffFixed, 15, 2, u"1234.57"},
        {1234.5, ffFixed, 15, 0, u"1235"},
        {1.23456, ffFixed, 3, 4, u"1.2300"},  // precision limits the digits, zeros pad
        {2.5, ffFixed, 15, 0, u"3"},
        {-2.5, ffFixed, 15, 0, u"-3"},
        {0.125, ffFixed, 15, 2, u"0.13"},
        {1.005, ffFixed, 15, 2, u"1.00"},  // the binary value lies below 1.005
        {0.0005, ffFixed, 15, 3, u"0.001"},
        {0.0004, ffFixed, 15, 3, u"0.000"},
        {-0.001, ffFixed, 15, 2, u"0.00"},  // no sign on a value that rounds to zero
        {999.996, ffFixed, 15, 2, u"1000.00"},
        {0.0, ffFixed, 15, 3, u"0.000"},
        {1e20, ffFixed, 15, 2, u"1E20"},  // more whole digits than the precision
        {1234567.891, ffNumber, 15, 2, u"1,234,567.89"},
        {-999999.5, ffNumber, 15, 0, u"-1,000,000"},
        {123.0, ffNumber, 15, 1, u"123.0"},
        {1234.5, ffCurrency, 15, 2, u"$1,234.50"},
        {-1234.5, ffCurrency, 15, 2, u"-$1,234.50"},
        {1234.5678, ffExponent, 4, 2, u"1.235E+03"},
        {0.00012345, ffExponent, 3, 0, u"1.23E-4"},
        {-5.0, ffExponent, 3, 3, u"-5.00E+000"},
        {0.0, ffExponent, 4, 2, u"0.000E+00"},
        {123456789.0, ffGeneral, 4, 0, u"1.235E8"},
        {1e-5, ffGeneral, 15, 2, u"1E-05"},
        {0.1, ffGeneral, 18, 0, u"0.100000000000000006"},
        {std::nan(""), ffFixed, 15, 2, u"NAN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(FloatToStrF(c.value, c.format, c.precision, c.digits)), U8(c.expected))
            << "value " << c.value << " format " << int(c.format) << " precision " << c.precision
            << " digits " << c.digits;
}

TEST(FloatToStrF, FixedAgreesWithTheCLibraryAwayFromTies) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> magnitude(-12.0, 12.0);
    for (int i = 0; i < 20000; ++i) {
        // The exponent is drawn evenly, so small values appear as often as large ones, and each
        // third value is negative. All stay below 1E12, so 12 whole digits and at most 4 decimals
        // fit within the precision of 18 and the precision never cuts the result.
        double v = std::pow(10.0, magnitude(random)) * (i % 3 ? 1 : -1);
        int digits = i % 5;
        char reference[64], longForm[128];
        std::snprintf(longForm, sizeof longForm, "%.*f", digits + 40, std::fabs(v));
        // The cut is the first decimal that gets dropped: one past the point plus the decimals
        // kept. With 0 digits it is the one directly after the point.
        if (IsTie(longForm, std::string(longForm).find('.') + 1 + digits)) continue;
        std::snprintf(reference, sizeof reference, "%.*f", digits, v);
        std::string expected = reference;
        // The C library writes a small negative value as -0.00, while FloatToStrF drops the sign
        // of a result that rounds to zero. The reference is brought to the same form when it holds
        // nothing but a minus, zeros and a point.
        if (expected.find_first_not_of("-0.") == std::string::npos && expected[0] == '-')
            expected.erase(0, 1);
        ASSERT_EQ(U8(FloatToStrF(v, TFloatFormat::ffFixed, 18, digits)), expected);
    }
}

TEST(FloatToStrF, CurrencyFollowsTheSettingsLayout) {
    // Positive and negative amounts take their layout from two separate fields. The last check
    // shows it: CurrencyFormat still puts the symbol behind the amount, yet -2 comes out as
    // ($2,00) because NegCurrFormat alone decides there.
    TFormatSettings s;
    s.CurrencyString = u"EUR";
    s.CurrencyFormat = 3;  // "1 $"
    s.NegCurrFormat = 8;   // "-1 $"
    s.DecimalSeparator = u',';
    s.ThousandSeparator = u'.';
    EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffCurrency, 15, 2, s), u"1.234,50 EUR");
    EXPECT_EQ(FloatToStrF(-1234.5, TFloatFormat::ffCurrency, 15, 2, s), u"-1.234,50 EUR");
    s.NegCurrFormat = 0;  // "($1)"
    s.CurrencyString = u"$";
    EXPECT_EQ(FloatToStrF(-2.0, TFloatFormat::ffCurrency, 15, 2, s), u"($2,00)");
}

// ---------------------------------------------------------------- TryStrToFloat

struct ParseFloatCase {
    const char16_t* text;
    bool ok;
    // Compared only where ok is true; the zeros in the refused rows are fillers.
    double value;
};

TEST(TryStrToFloat, AcceptsOnlyThePlainNumberSyntax) {
    const double inf = std::numeric_limits<double>::infinity();
    // Outer blanks are skipped, but a blank inside the number is an error. The two ends of the
    // range differ: 1e-400 is accepted as zero, while 1e400 is refused and does not become
    // infinity. An infinity has to be spelled out as inf, and the longer word infinity is not
    // accepted.
    const ParseFloatCase cases[] = {
        {u"1.5", true, 1.5},     {u"  -1.5e3  ", true, -1500},
        {u"+2", true, 2},        {u".5", true, 0.5},
        {u"5.", true, 5},        {u"1E-10", true, 1e-10},
        {u"1e+2", true, 100},    {u"1.23456789012346E17", true, 123456789012346000.0},
        {u"1e-400", true, 0.0},  // underflow is zero
        {u"inf", true, inf},     {u"-INF", true, -inf},
        {u"", false, 0},         {u"   ", false, 0},
        {u".", false, 0},        {u"-", false, 0},
        {u"1e", false, 0},       {u"1e+", false, 0},
        {u"e5", false, 0},       {u"1,5", false, 0},  // not the decimal separator
        {u"1,000", false, 0},                         // no thousands separators
        {u"0x10", false, 0},     {u"$10", false, 0},
        {u"1.5.2", false, 0},    {u"1.5f", false, 0},
        {u"1 5", false, 0},      {u"--1", false, 0},
        {u"infinity", false, 0}, {u"1e400", false, 0},  // overflow
        {u"\u0661", false, 0},                          // a digit, but not an ASCII one
    };
    for (const auto& c : cases) {
        // No row expects -12345, so a parser that reports success without storing a result is
        // caught.
        double value = -12345;
        EXPECT_EQ(TryStrToFloat(c.text, value), c.ok) << U8(c.text);
        if (c.ok) {
            EXPECT_EQ(value, c.value) << U8(c.text);
        }
    }
    // NaN is unequal to itself, so it cannot go through the table's equality check. Negative
    // underflow is also tested apart, because -0.0 equals 0 and only signbit tells them apart.
    double value = 0;
    EXPECT_TRUE(TryStrToFloat(u" nAn ", value));
    EXPECT_TRUE(std::isnan(value));
    EXPECT_TRUE(TryStrToFloat(u"-1e-400", value));
    EXPECT_TRUE(value == 0 && std::signbit(value));
}

TEST(TryStrToFloat, ReadsLongDigitStringsExactly) {
    // The 1 stands at decimal place 401, so the exponent of 401 brings the value back to exactly
    // 1. A parser that drops late digits, or scales by a power of ten held in a double, fails here
    // because 1E401 is out of range.
    String text = u"0." + String(400, u'0') + u"1e401";
    double value = 0;
    ASSERT_TRUE(TryStrToFloat(text, value));
    EXPECT_EQ(value, 1.0);
    // The value is 1 minus 1E-400, and the nearest double to it is 1.0. The digits alone would
    // overflow, so the exponent has to be taken into account before the range is judged.
    text = String(400, u'9') + u"e-400";
    ASSERT_TRUE(TryStrToFloat(text, value));
    EXPECT_EQ(value, 1.0);
}

TEST(TryStrToFloat, UsesTheSettingsDecimalSeparator) {
    const TFormatSettings comma = CommaSettings();
    double value = 0;
    EXPECT_TRUE(TryStrToFloat(u"1,5", value, comma));
    EXPECT_EQ(value, 1.5);
    // The point is the thousands separator of these settings, and it is still refused, since the
    // parser accepts no grouping.
    EXPECT_FALSE(TryStrToFloat(u"1.5", value, comma));
    EXPECT_EQ(StrToFloat(FloatToStr(-2.75e-9, comma), comma), -2.75e-9);
}

TEST(StrToFloat, RaisesConvertErrorWithTheText) {
    try {
        StrToFloat(u"12x");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'12x' is not a valid floating point value");
    }
}

// ---------------------------------------------------------------- integers

struct ParseIntCase {
    const char16_t* text;
    bool ok;
    int64_t value;
};

TEST(TryStrToInt64, AcceptsDecimalAndHexWithinRange) {
    // Decimal text must fit the signed range, but hexadecimal text may use all 64 bits, so
    // $FFFFFFFFFFFFFFFF is -1 while 9223372036854775808 fails. A sign may stand before the prefix,
    // as in -$10 for -16. Leading zeros do not mean octal: 007 is 7.
    const ParseIntCase cases[] = {
        {u"0", true, 0},
        {u"  42  ", true, 42},
        {u"-42", true, -42},
        {u"+7", true, 7},
        {u"007", true, 7},
        {u"$FF", true, 255},
        {u"0x1f", true, 31},
        {u"0XFF", true, 255},
        {u"-$10", true, -16},
        {u"9223372036854775807", true, INT64_MAX},
        {u"-9223372036854775808", true, INT64_MIN},
        {u"$FFFFFFFFFFFFFFFF", true, -1},  // hex is the two's complement of 64 bits
        {u"9223372036854775808", false, 0},
        {u"-9223372036854775809", false, 0},
        {u"99999999999999999999999", false, 0},
        {u"$1FFFFFFFFFFFFFFFF", false, 0},
        {u"", false, 0},
        {u" ", false, 0},
        {u"-", false, 0},
        {u"$", false, 0},
        {u"0x", false, 0},
        {u"1 2", false, 0},
        {u"1.0", false, 0},
        {u"1e3", false, 0},
        {u"12a", false, 0},
        {u"--1", false, 0},
        {u"\u0661\u0662", false, 0},
    };
    for (const auto& c : cases) {
        int64_t value = -1;
        EXPECT_EQ(TryStrToInt64(c.text, value), c.ok) << U8(c.text);
        if (c.ok) {
            EXPECT_EQ(value, c.value) << U8(c.text);
        }
    }
}

TEST(TryStrToInt, KeepsToThirtyTwoBits) {
    // Hexadecimal text is judged by 32 bits here: $FFFFFFFF is -1, whereas read as a 64-bit number
    // it would be 4294967295. $100000000 needs a 33rd bit and fails, so a parser that merely cuts
    // a 64-bit result short does not pass.
    const ParseIntCase cases[] = {
        {u"2147483647", true, INT32_MAX}, {u"-2147483648", true, INT32_MIN},
        {u"2147483648", false, 0},        {u"-2147483649", false, 0},
        {u"$FFFFFFFF", true, -1},         {u"$100000000", false, 0},
    };
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << U8(c.text);
        if (c.ok) {
            EXPECT_EQ(value, c.value) << U8(c.text);
        }
    }
    uint64_t u = 0;
    EXPECT_TRUE(TryStrToUInt64(u"18446744073709551615", u));
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_FALSE(TryStrToUInt64(u"18446744073709551616", u));
    EXPECT_FALSE(TryStrToUInt64(u"-1", u));
}

TEST(StrToInt, RaisesOrFallsBack) {
    try {
        StrToInt64(u"abc");
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'abc' is not a valid integer value");
    }
    // 3000000000 is a well-formed number but lies above the 32-bit maximum of 2147483647, so range
    // errors raise the same exception as bad syntax.
    EXPECT_THROW(StrToInt(u"3000000000"), EConvertError);
    EXPECT_EQ(StrToInt(u" -12 "), -12);
    EXPECT_EQ(StrToIntDef(u"x", 7), 7);
    EXPECT_EQ(StrToInt64Def(u"", -1), -1);
    EXPECT_EQ(StrToInt64Def(u"$7FFFFFFFFFFFFFFF", 0), INT64_MAX);
}

TEST(IntToStr, WritesDecimalAndHex) {
    // The smallest value has no positive counterpart in 64 bits, so code that negates first and
    // then writes the digits would overflow on it.
    EXPECT_EQ(IntToStr(INT64_MIN), u"-9223372036854775808");
    EXPECT_EQ(IntToStr(0), u"0");
    EXPECT_EQ(UIntToStr(UINT64_MAX), u"18446744073709551615");
    // The second argument is a minimum width, so 255 is padded to 00FF while ABCDEF is not cut
    // down to 2 digits. Zero still gives one digit when the width is 0.
    EXPECT_EQ(IntToHex(255, 4), u"00FF");
    EXPECT_EQ(IntToHex(0, 0), u"0");
    EXPECT_EQ(IntToHex(0xABCDEF, 2), u"ABCDEF");
    EXPECT_EQ(IntToHex(UINT64_MAX, 30), String(14, u'0') + u"FFFFFFFFFFFFFFFF");
    // FormatHex returns the number of characters written, and the string is built from that count,
    // so no terminating zero is needed. A request for 40 digits ends at 24 characters, 22 zeros
    // and FF, instead of running over the buffer.
    char bytes[HexRoom];
    EXPECT_EQ(std::string(bytes, size_t(FormatHex(bytes, 0x12abU, 8))), "000012AB");
    // The zeros stop at the room there is.
    EXPECT_EQ(std::string(bytes, size_t(FormatHex(bytes, 0xFF, 40))), std::string(22, '0') + "FF");
}

// ---------------------------------------------------------------- Format

struct FormatCase {
    String actual;
    const char16_t* expected;
};

TEST(Format, Directives) {
    const void* pointer = reinterpret_cast<const void*>(uintptr_t(0xBEEF));
    // An index also moves the running argument: in %1:s %0:s %s the last directive follows index 0
    // and takes argument 1, giving b a b. For %d the precision pads the digits without counting
    // the sign, so -42 becomes -00042. For %e it counts significant digits, so %.3e gives
    // 1.23E+003. Text put in by %s is not scanned again, which is why an argument of %d stays as
    // it is.
    const FormatCase cases[] = {
        {Format(u"%s and %s", {u"a", "b\xC3\xA4"}), u"a and b\u00E4"},
        {Format(u"%s", {String(u"x")}), u"x"},
        {Format(u"%d|%5d|%-5d|", {-42, 42, 42}), u"-42|   42|42   |"},
        {Format(u"%.5d", {-42}), u"-00042"},
        {Format(u"%d", {UINT64_MAX}), u"18446744073709551615"},
        {Format(u"%u|%u", {42u, -1}), u"42|18446744073709551615"},
        {Format(u"%x|%X|%.4x|%x", {255, 255, 255, -1}), u"FF|FF|00FF|FFFFFFFFFFFFFFFF"},
        {Format(u"%.3s|%-.10s|%-6.2s|%6s|", {u"abcdef", u"abc", u"abcdef", u"abc"}),
         u"abc|abc|ab    |   abc|"},
        {Format(u"%.1s", {u"\U0001D11Eb"}), u""},  // never half a surrogate pair
        {Format(u"%1:s %0:s %s", {u"a", u"b"}), u"b a b"},
        {Format(u"[%s|%s]",
                {static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)}),
         u"[|]"},
        {Format(u"%0:s%0:s", {u"x"}), u"xx"},
        {Format(u"%f|%.2f|%.0f|%.3f", {1.5, 2.675, 0.5, -0.0001}), u"1.50|2.67|1|0.000"},
        {Format(u"%10.3f|", {3.14159}), u"     3.142|"},
        {Format(u"%g|%g|%.3g", {0.1, 1e20, 1234.5}), u"0.1|1E20|1.23E3"},
        {Format(u"%e|%.3e", {1234.5, 1234.5}), u"1.23450000000000E+003|1.23E+003"},
        {Format(u"%n|%.0n", {1234567.891, 1234.5}), u"1,234,567.89|1,235"},
        {Format(u"%m|%m", {1234.5, -5.0}), u"$1,234.50|-$5.00"},
        {Format(u"%p", {pointer}), u"000000000000BEEF"},
        {Format(u"100%%", {}), u"100%"},
        {Format(u"%d%%", {5}), u"5%"},
        {Format(u"%s", {u"%d"}), u"%d"},
        {Format(u"%D %S", {1, u"s"}), u"1 s"},
        {Format(u"no directives", {1, 2}), u"no directives"},
        {Format(u"%.1f|%n", {1.25, 1234.5}, CommaSettings()), u"1,3|1.234,50"},
    };
    // The table holds finished results without their format strings, so the index is what leads
    // from a failure to its row.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(U8(cases[i].actual), U8(cases[i].expected)) << "case " << i;
}

TEST(Format, BadDirectiveOrArgumentRaisesConvertError) {
    struct Bad {
        const char16_t* format;
        // The rows are initialized as aggregates, which keeps the arrays behind these lists alive
        // as long as the table. With a constructor that takes the list, they would be gone before
        // the loop runs.
        std::initializer_list<TVarRec> args;
    };
    // Arguments are not converted to fit: %f refuses the integer 1 and %d refuses 1.5. Indexes
    // count from 0, so %2:s asks for a third argument that is not there. A width taken from the
    // arguments by an asterisk is unsupported, a point needs digits after it, and a width too
    // large for a number must raise, not wrap around.
    const Bad cases[] = {
        {u"%d", {u"x"}}, {u"%s", {1}},       {u"%f", {1}},     {u"%d", {1.5}},
        {u"%d", {}},     {u"%s %s", {u"a"}}, {u"%", {1}},      {u"abc%", {}},
        {u"%q", {1}},    {u"%*d", {3, 1}},   {u"%.s", {u"a"}}, {u"%2:s", {u"a", u"b"}},
        {u"%p", {1}},    {u"%5", {1}},       {u"%-", {1}},     {u"%99999999999d", {1}},
    };
    for (const auto& c : cases) {
        try {
            Format(c.format, c.args);
            ADD_FAILURE() << "no exception for " << U8(c.format);
        } catch (const EConvertError& e) {
            // The message quotes the whole format string, not only the directive that failed.
            EXPECT_EQ(e.Message(),
                      u"Format '" + String(c.format) + u"' invalid or incompatible with argument");
        }
    }
}

// ---------------------------------------------------------------- trimming and replacing

TEST(Trim, RemovesControlCharactersAndBlanksOnly) {
    struct Case {
        const char16_t* text;
        const char16_t* both;
        const char16_t* left;
        const char16_t* right;
    };
    // Characters up to and including the blank are removed, so \x01 and \x1f go as well. The
    // no-break space U+00A0 lies above that limit and stays.
    const Case cases[] = {
        {u"  a b \t\r\n", u"a b", u"a b \t\r\n", u"  a b"},
        {u"\x01x\x1f", u"x", u"x\x1f", u"\x01x"},
        {u"", u"", u"", u""},
        {u" \t ", u"", u"", u""},
        {u"\u00A0x\u00A0", u"\u00A0x\u00A0", u"\u00A0x\u00A0", u"\u00A0x\u00A0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Trim(StringView(c.text)), c.both) << U8(c.text);
        // The view is the same part of the text itself.
        const StringView text(c.text);
        const StringView view = TrimmedView(text);
        EXPECT_EQ(String(view), c.both) << U8(c.text);
        // An empty view is let through because its pointer need not lie inside the text. For the
        // others, both ends must fall within the original, which rules out a view into a temporary
        // copy.
        EXPECT_TRUE(view.empty() || (view.data() >= text.data() &&
                                     view.data() + view.size() <= text.data() + text.size()));
        EXPECT_EQ(TrimLeft(c.text), c.left) << U8(c.text);
        EXPECT_EQ(TrimRight(c.text), c.right) << U8(c.text);
    }
    // Bytes above 127 are letters of the code page, not blanks.
    EXPECT_EQ(Trim(std::string_view(" \xA0x\x80\t")), "\xA0x\x80");
}

TEST(SameChars, EqualOnlyForTheSameCharactersInTheSameOrder) {
    const struct {
        const char16_t* a;
        const char16_t* b;
        bool same;
    } cases[] = {
        {u"", u"", true},
        {u"UPDATE t SET a = ?", u"UPDATE t SET a = ?", true},
        {u"a", u"A", false},
        {u"ab", u"abc", false},
        {u"abc", u"ab", false},
        {u"\u0100", u"\u0001", false},  // the same low byte
        {u"x\u00E9", u"x\u00E9", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameChars(c.a, c.b), c.same) << U8(c.a) << " / " << U8(c.b);
        // The table's answers are also held against the standard comparison, so a wrong row in the
        // table shows up too.
        EXPECT_EQ(SameChars(c.a, c.b), StringView(c.a) == StringView(c.b));
    }
    // Embedded zeros count as characters.
    EXPECT_FALSE(SameChars(StringView(u"a\0b", 3), StringView(u"a\0c", 3)));
    // The explicit length of 3 matters: without it the view would stop at the zero and both sides
    // would be just a.
    EXPECT_TRUE(SameChars(StringView(u"a\0b", 3), StringView(u"a\0b", 3)));
}

TEST(StringReplace, HonoursFlags) {
    struct Case {
        const char16_t* text;
        const char16_t* from;
        const char16_t* to;
        unsigned flags;
        const char16_t* expected;
    };
    // The search goes on behind each replacement and does not look at inserted text, so replacing
    // a by aa ends after one step. Matches do not overlap: aaa with aa replaced by b gives ba. An
    // empty search text changes nothing. The Deseret letters take two code units each and must be
    // matched as whole characters, giving dd.
    const Case cases[] = {
        {u"a-b-c", u"-", u"+", 0, u"a+b-c"},
        {u"a-b-c", u"-", u"+", rfReplaceAll, u"a+b+c"},
        {u"aaa", u"aa", u"b", rfReplaceAll, u"ba"},
        {u"a", u"a", u"aa", rfReplaceAll, u"aa"},
        {u"abc", u"", u"x", rfReplaceAll, u"abc"},
        {u"Hello HELLO", u"hello", u"x", rfReplaceAll, u"Hello HELLO"},
        {u"Hello HELLO", u"hello", u"x", rfIgnoreCase, u"x HELLO"},
        {u"Hello HELLO", u"hello", u"x", rfReplaceAll | rfIgnoreCase, u"x x"},
        {u"\u00C4BC \u00E4bc", u"\u00E4BC", u"x", rfReplaceAll | rfIgnoreCase, u"x x"},
        {u"\U00010400\U00010428", u"\U00010428", u"d", rfReplaceAll | rfIgnoreCase, u"dd"},
        {u"tail-", u"-", u"", rfReplaceAll, u"tail"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(StringReplace(c.text, c.from, c.to, c.flags)), U8(c.expected))
            << U8(c.text) << " / " << U8(c.from) << " flags " << c.flags;
}

// Every position in texts of several lengths, characters that share the searched one's low or
// high byte (a byte found is only a candidate), and the zero character.
TEST(ContainsChar, FindsTheCharacterAtEveryPositionAndNoLookAlike) {
    struct Case {
        std::u16string text;
        char16_t c;
        bool found;
    };
    // The question mark is 0x3F, so U+013F shares its low byte, U+3F00 its high one and U+3F3F has
    // it twice, while 0xBF differs in the top bit alone. The last row finds the second half of a
    // surrogate pair, because the search goes by code units.
    const Case cases[] = {
        {u"", u'?', false},
        {u"?", u'?', true},
        {u"abcdefg", u'?', false},
        {u"\u013F\u3F00\u3F3F\u00BF", u'?', false},
        {u"\u013F\u3F00\u3F3F\u00BF?", u'?', true},
        {std::u16string(u"ab\0d", 4), u'\0', true},
        {u"abcd", u'\0', false},
        {u"\uFFFF\u8000\u0001", u'\u8000', true},
        {u"\uFFFF\u8001\u0001", u'\u8000', false},
        {std::u16string{char16_t(0xD801), char16_t(0xDC00)}, char16_t(0xDC00), true},
    };
    for (const Case& c : cases) EXPECT_EQ(ContainsChar(c.text, c.c), c.found) << U8(c.text);
    // Lengths from 1 to 13 with the match at each position cover the start, the middle and an
    // odd-sized tail, wherever a search that reads several characters at a time would switch
    // between blocks and leftovers.
    for (size_t length = 1; length <= 13; ++length)
        for (size_t at = 0; at < length; ++at) {
            std::u16string text(length, u'x');
            text[at] = u'?';
            EXPECT_TRUE(ContainsChar(text, u'?')) << length << " at " << at;
            EXPECT_FALSE(ContainsChar(text, u'y')) << length;
        }
}

TEST(ContainsChar, AgreesWithAPlainSearchOnRandomTexts) {
    std::mt19937 random(2024);
    // Few distinct characters, most alike in one byte, so that near misses are common.
    const char16_t alphabet[] = {u'?', u'\u013F', u'\u3F00', u'\0', u'\uFFFF', u'a'};
    for (int round = 0; round < 5000; ++round) {
        // Lengths run from 0 to 19, so the empty text is drawn as well. The searched character
        // comes from the same small alphabet, which makes both outcomes frequent.
        std::u16string text(random() % 20, u'a');
        for (char16_t& ch : text) ch = alphabet[random() % std::size(alphabet)];
        const char16_t c = alphabet[random() % std::size(alphabet)];
        ASSERT_EQ(ContainsChar(text, c), text.find(c) != std::u16string::npos) << U8(text);
    }
}

// ---------------------------------------------------------------- case and comparison

TEST(CaseMapping, AsciiRoutinesLeaveOtherLettersAlone) {
    EXPECT_EQ(UpperCase(u"abc\u00E4z_"), u"ABC\u00E4Z_");
    EXPECT_EQ(LowerCase(u"ABC\u00C4Z_"), u"abc\u00C4z_");
}

TEST(CaseMapping, AnsiRoutinesMapEveryLetterOneToOne) {
    // The sharp s has no single upper-case letter in this mapping and stays, since turning it into
    // SS would change the length of the text.
    EXPECT_EQ(AnsiUpperCase(u"stra\u00DFe \u00E4\u00F6\u00FC \u03B1\u03B2"),
              u"STRA\u00DFE \u00C4\u00D6\u00DC \u0391\u0392");
    EXPECT_EQ(AnsiLowerCase(u"\u00C4\u00D6\u00DC \u0391\u0392 ABC"),
              u"\u00E4\u00F6\u00FC \u03B1\u03B2 abc");
    EXPECT_EQ(AnsiLowerCase(u"\U00010400"), u"\U00010428");
    EXPECT_EQ(AnsiUpperCase(u"x\xD800y"), u"X\xD800Y");  // an unpaired surrogate is kept
}

TEST(CompareText, FoldsOnlyAsciiLettersToUpperCase) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int sign;
    };
    // The underscore (0x5F) lies between Z (0x5A) and a (0x61). Folding to upper case puts it
    // above B, whereas folding to lower case would put it below b and reverse the result.
    const Case cases[] = {
        {u"select", u"SELECT", 0},
        {u"a", u"B", -1},
        {u"a_", u"aB", 1},  // '_' lies above the upper-case letters
        {u"\u00E9", u"\u00C9", 1},
        {u"abc", u"ab", 1},
        {u"", u"", 0},
    };
    for (const auto& c : cases) {
        // The comparison is with the exact value, so CompareText has to return -1, 0 or 1 and not
        // just a number of the right sign. Swapping the arguments must then negate it.
        EXPECT_EQ(CompareText(c.a, c.b), c.sign) << U8(c.a) << " " << U8(c.b);
        EXPECT_EQ(CompareText(c.b, c.a), -c.sign) << U8(c.a) << " " << U8(c.b);
        EXPECT_EQ(SameText(c.a, c.b), c.sign == 0);
    }
    EXPECT_GT(CompareStr(u"a", u"B"), 0);
    EXPECT_LT(CompareStr(u"abc", u"abcd"), 0);
    EXPECT_EQ(CompareStr(u"abc", u"abc"), 0);
}

TEST(AnsiCompare, FollowsTheLocaleNotTheCodeUnits) {
    EXPECT_EQ(AnsiCompareText(u"abc", u"ABC"), 0);
    EXPECT_TRUE(AnsiSameText(u"\u00C4rger", u"\u00E4RGER"));
    EXPECT_FALSE(AnsiSameText(u"e", u"\u00E9"));  // accents still count
    // Case makes the texts different here but does not rule the order: apple still sorts before
    // Banana, although by code units the capital B would come first.
    EXPECT_NE(AnsiCompareStr(u"abc", u"ABC"), 0);
    EXPECT_LT(AnsiCompareText(u"a", u"B"), 0);
    EXPECT_LT(AnsiCompareStr(u"a", u"B"), 0);
    EXPECT_GT(AnsiCompareStr(u"b", u"A"), 0);
    EXPECT_LT(AnsiCompareStr(u"apple", u"Banana"), 0);
    // Canonically equivalent spellings are one text.
    EXPECT_EQ(AnsiCompareStr(u"\u00E9t\u00E9", u"e\u0301te\u0301"), 0);
}

TEST(AnsiCompare, AccentedLettersSortNextToTheirBaseLetter) {
    std::vector<String> words = {u"f", u"\u00E9", u"E", u"a", u"\u00C1", u"b", u"e", u"A"};
    // The letters a and A compare as equal here and std::sort may leave equal elements in either
    // order, so the checks below never compare the positions of such a pair.
    std::sort(words.begin(), words.end(),
              [](const String& x, const String& y) { return AnsiCompareText(x, y) < 0; });
    auto at = [&](const String& w) {
        return std::find(words.begin(), words.end(), w) - words.begin();
    };
    EXPECT_LT(at(u"a"), at(u"\u00C1"));
    EXPECT_LT(at(u"A"), at(u"\u00C1"));
    EXPECT_LT(at(u"\u00C1"), at(u"b"));
    EXPECT_LT(at(u"b"), at(u"e"));
    EXPECT_LT(at(u"e"), at(u"\u00E9"));
    EXPECT_LT(at(u"\u00E9"), at(u"f"));
}

// Names and keys of printable ASCII skip the collator; the collator must agree, for every
// flag set, on every pair of such characters and on texts that differ in one place.
TEST(CompareString, PrintableAsciiTextsAreEqualOnlyByCodeUnitsOrAsciiCase) {
    const unsigned flagSets[] = {0, NORM_IGNORECASE, SORT_STRINGSORT,
                                 NORM_IGNORECASE | SORT_STRINGSORT};
    auto check = [&](const String& a, const String& b) {
        // A failed ASSERT leaves only this lambda, not the whole test, so the loops go on with
        // their next pair.
        ASSERT_TRUE(IsPrintableAscii(a) && IsPrintableAscii(b));
        for (unsigned flags : flagSets) {
            // With case ignored, two texts must be equal exactly when SameText says so, and
            // otherwise only when their code units match. This equivalence is what allows plain
            // ASCII texts to be compared without the collator.
            const bool expected = flags & NORM_IGNORECASE ? SameText(a, b) : a == b;
            ASSERT_EQ(CompareString(flags, a, b) == CSTR_EQUAL, expected)
                << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b) << " flags " << flags;
        }
        ASSERT_EQ(AnsiSameText(a, b), AnsiCompareText(a, b) == 0)
            << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b);
    };
    // There are 95 printable characters, so this runs through 9025 ordered pairs.
    for (char16_t x = u' '; x <= u'~'; ++x)
        for (char16_t y = u' '; y <= u'~'; ++y) check(String(1, x), String(1, y));
    std::mt19937 rng(7);
    auto printable = [&] { return char16_t(u' ' + rng() % 95); };
    for (int i = 0; i < 3000; ++i) {
        String a;
        for (size_t n = rng() % 6; n > 0; --n) a += printable();
        String b = a;
        // The second text starts as a copy and gets one kind of change: a character replaced,
        // inserted or erased, or the letter case switched. A replacement may draw the same
        // character again, and a case change may alter nothing, so equal pairs occur as well.
        switch (rng() % 4) {
            case 0:
                if (!b.empty()) b[rng() % b.size()] = printable();
                break;
            case 1:
                b.insert(rng() % (b.size() + 1), 1, printable());
                break;
            case 2:
                b = rng() % 2 ? UpperCase(b) : LowerCase(b);
                break;
            default:
                if (!b.empty()) b.erase(rng() % b.size(), 1);
                break;
        }
        check(a, b);
    }
}

TEST(AnsiSameText, TextsBeyondPrintableAsciiStillFollowTheLocale) {
    const struct {
        const char16_t* a;
        const char16_t* b;
    } cases[] = {
        {u"Name", u"NAME"},
        {u"\u00C4rger", u"\u00E4RGER"},
        {u"\u00E9t\u00E9", u"E\u0301TE\u0301"},
        {u"e", u"\u00E9"},
        {u"ab", u"a\u0001b"},  // a control character is ignorable
        {u"Stra\u00DFe", u"STRASSE"},
        {u"Key", u"\u212Aey"},  // the Kelvin sign
        {u"\u017Fum", u"SUM"},  // the long s
        {u"a\tb", u"a b"},
    };
    for (const auto& c : cases) {
        // The expected answer comes from AnsiCompareText, so the table needs no verdict of its
        // own. The fixed checks after the loop guard against both routines being wrong in the same
        // way.
        EXPECT_EQ(AnsiSameText(c.a, c.b), AnsiCompareText(c.a, c.b) == 0)
            << Utf16ToUtf8(c.a) << " / " << Utf16ToUtf8(c.b);
        EXPECT_EQ(AnsiSameText(c.b, c.a), AnsiSameText(c.a, c.b));
    }
    EXPECT_TRUE(AnsiSameText(u"\u00C4rger", u"\u00E4RGER"));
    EXPECT_TRUE(AnsiSameText(u"Name", u"nAME"));
    EXPECT_FALSE(AnsiSameText(u"e", u"\u00E9"));
}

TEST(CompareString, FlagsChooseCaseAndPunctuationHandling) {
    EXPECT_EQ(CompareString(NORM_IGNORECASE, u"abc", u"ABC"), CSTR_EQUAL);
    EXPECT_NE(CompareString(0, u"abc", u"ABC"), CSTR_EQUAL);
    EXPECT_EQ(CompareString(0, u"a", u"b"), CSTR_LESS_THAN);
    EXPECT_EQ(CompareString(0, u"b", u"a"), CSTR_GREATER_THAN);
    // The word sort looks past the hyphen; the string sort ranks it before letters.
    EXPECT_EQ(CompareString(0, u"co-op", u"cooa"), CSTR_GREATER_THAN);
    // With the hyphen skipped, coop is compared with cooa and p sorts after a. As a character of
    // its own, the hyphen meets the second o and sorts first, which turns the result around.
    EXPECT_EQ(CompareString(SORT_STRINGSORT, u"co-op", u"cooa"), CSTR_LESS_THAN);
    // Ignored punctuation still tells otherwise equal words apart.
    EXPECT_NE(CompareString(0, u"co-op", u"coop"), CSTR_EQUAL);
    EXPECT_EQ(CompareString(NORM_IGNORECASE | SORT_STRINGSORT, u"x-Y", u"X-y"), CSTR_EQUAL);
}

// Keys compare bytewise, a key that begins the other first, exactly as CompareString
// compares their texts, under every flag combination and across appends to one buffer.
TEST(AppendCollationKey, KeysOrderAsCompareStringOrdersTheTexts) {
    const char16_t* const texts[] = {u"",       u" ",       u"a",      u"A",      u"ab",
                                     u"aB",     u"a b",     u"a-b",    u"ab ",    u"co-op",
                                     u"coop",   u"cooa",    u"\u00E9", u"e",      u"E",
                                     u"\u00C9", u"e\u0301", u"f",      u"\u4E2D", u"Z"};
    const unsigned flagSets[] = {0, NORM_IGNORECASE, SORT_STRINGSORT,
                                 SORT_STRINGSORT | NORM_IGNORECASE};
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (unsigned flags : flagSets) {
        SCOPED_TRACE(flags);
        // A foreign byte at the front shows that a key is appended behind existing content and
        // that its start is taken from the buffer's size.
        std::vector<uint8_t> pool = {0x55};  // keys go after what the buffer holds
        std::vector<std::pair<size_t, size_t>> keys;
        for (const char16_t* text : texts) {
            const size_t start = pool.size();
            ASSERT_TRUE(AppendCollationKey(flags, text, pool));
            // Offsets are stored instead of pointers because the buffer may move when the next key
            // is appended.
            keys.emplace_back(start, pool.size() - start);
        }
        for (size_t i = 0; i < std::size(texts); ++i) {
            for (size_t j = 0; j < std::size(texts); ++j) {
                const auto [a, aLength] = keys[i];
                const auto [b, bLength] = keys[j];
                int order =
                    std::memcmp(pool.data() + a, pool.data() + b, std::min(aLength, bLength));
                // When one key begins the other, memcmp over the shorter length finds no
                // difference, so the length decides and the shorter key comes first.
                if (order == 0) order = aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
                // Subtracting CSTR_EQUAL maps the result to -1, 0 or 1, which works only while the
                // three result constants are consecutive numbers.
                EXPECT_EQ(sign(order), CompareString(flags, texts[i], texts[j]) - CSTR_EQUAL)
                    << platform::Utf16ToUtf8(texts[i]) << " against "
                    << platform::Utf16ToUtf8(texts[j]);
            }
        }
    }
}

// ---------------------------------------------------------------- quoting and searching

TEST(QuotedStr, DoublesTheQuote) {
    EXPECT_EQ(QuotedStr(u"it's"), u"'it''s'");
    EXPECT_EQ(QuotedStr(u""), u"''");
    EXPECT_EQ(QuotedStr(u"say \"x\"", u'"'), u"\"say \"\"x\"\"\"");
}

TEST(AnsiDequotedStr, RemovesQuotesOrLeavesTheTextAlone) {
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    };
    // Reading stops at the closing quote, so 'abc'def gives abc and the rest is dropped. Without a
    // closing quote the text is returned whole, except for a lone quote, which gives an empty
    // text. A quote that is not the first character has no meaning.
    const Case cases[] = {
        {u"'abc'", u"abc"}, {u"'it''s'", u"it's"}, {u"abc", u"abc"},
        {u"'abc", u"'abc"}, {u"'abc'def", u"abc"}, {u"''", u""},
        {u"", u""},         {u"'", u""},           {u"a'b'", u"a'b'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U8(AnsiDequotedStr(c.text, u'\'')), U8(c.expected)) << U8(c.text);
    EXPECT_EQ(AnsiDequotedStr(QuotedStr(u"a''b'"), u'\''), u"a''b'");
}

TEST(Pos, IsOneBasedAndZeroWhenAbsent) {
    // The text to find comes first and the text to search second. Since 0 means absent, results
    // count from 1, and an empty search text also gives 0, where std::string::find would report a
    // match at the start.
    EXPECT_EQ(Pos(u"b", u"abc"), 2);
    EXPECT_EQ(Pos(u"abc", u"abc"), 1);
    EXPECT_EQ(Pos(u"x", u"abc"), 0);
    EXPECT_EQ(Pos(u"", u"abc"), 0);
    EXPECT_EQ(Pos(u"abcd", u"abc"), 0);
}

}  // namespace
}  // namespace platform
