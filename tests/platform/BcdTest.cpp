/*
 * Exercises the packed decimal record TBcd through its public functions: text, double, Currency
 * and integer conversion, measuring, normalizing and arithmetic. Expected values mostly sit in
 * small tables whose rows are parsed by Bcd, run through the function under test and printed by
 * Text for comparison. Since so many checks pass through that pair, a fault in parsing or printing
 * shows up in the arithmetic and conversion tests too, so look at the BcdText failures first. The
 * tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/Bcd.h"
#include "platform/DecimalText.h"
#include "platform/TextConvert.h"

using namespace platform;

namespace {

std::string U8(const String& s) {
    return Utf16ToUtf8(s);
}
String U16(const std::string& s) {
    return Utf8ToUtf16(s);
}
// Raises EBcdException on malformed text, so a mistyped table entry fails loudly instead of
// yielding a zero. Default settings mean a point as the decimal separator.
TBcd Bcd(const char* text) {
    return StrToBcd(U16(text), TFormatSettings{});
}
std::string Text(const TBcd& bcd) {
    return U8(BcdToStr(bcd, TFormatSettings{}));
}

}  // namespace

// The precision column counts stored digits. A lone zero before the point is not stored but zeros
// after it are, so "0.05" has precision 2 with 2 places, and "1.5e-3" becomes 0.0015 with 4 and 4.
// Zero itself still takes one digit.
TEST(BcdText, ParsesAndPrintsWithoutTrailingZeros) {
    struct Case {
        const char* in;
        const char* out;
        int precision, places;
    } cases[] = {
        {"1.5", "1.5", 2, 1},       {"12.30", "12.3", 4, 2},
        {"-0.25", "-0.25", 2, 2},   {"0", "0", 1, 0},
        {"-0", "0", 1, 0},          {"0.05", "0.05", 2, 2},
        {"007", "7", 1, 0},         {"+3", "3", 1, 0},
        {"  42  ", "42", 2, 0},     {"1E20", "100000000000000000000", 21, 0},
        {"1.5e-3", "0.0015", 4, 4}, {"-1200", "-1200", 4, 0},
        {".5", "0.5", 1, 1},        {"5.", "5", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        TBcd bcd = Bcd(c.in);
        EXPECT_EQ(Text(bcd), c.out);
        EXPECT_EQ(bcd.Precision, c.precision);
        EXPECT_EQ(BcdPlaces(bcd), c.places);
    }
    EXPECT_FALSE(BcdIsNegative(Bcd("-0"))) << "a negative zero must not print as -0";
}

TEST(BcdText, RefusesMalformedText) {
    for (const char* text :
         {"", " ", "abc", "1.2.3", "1e", "1e+", "--1", "1,5", ".", "-", "1 2", "0x10", "1e999"}) {
        // Starts from a recognisable value so that a parser which clears or half fills its output
        // before failing is caught.
        TBcd bcd = Bcd("7");
        EXPECT_FALSE(TryStrToBcd(U16(text), bcd, TFormatSettings{})) << text;
        EXPECT_EQ(Text(bcd), "7") << "a failed parse must leave the value alone: " << text;
    }
    try {
        StrToBcd(u"x1", TFormatSettings{});
        FAIL();
    } catch (const EBcdException& e) {
        EXPECT_EQ(U8(e.Message()), "'x1' is not a valid BCD value");
    }
}

TEST(BcdText, AtMost64SignificantDigits) {
    TBcd bcd;
    std::string nines64(64, '9');
    ASSERT_TRUE(TryStrToBcd(U16(nines64), bcd, TFormatSettings{}));
    EXPECT_EQ(Text(bcd), nines64);
    // One more nine makes 65 significant digits, which must be refused rather than rounded.
    EXPECT_FALSE(TryStrToBcd(U16(nines64 + "9"), bcd, TFormatSettings{}));
    // Trailing decimal zeros are shed before the limit applies.
    ASSERT_TRUE(TryStrToBcd(U16(nines64 + ".000"), bcd, TFormatSettings{}));
    EXPECT_EQ(Text(bcd), nines64);
    EXPECT_FALSE(TryStrToBcd(U16("0." + std::string(63, '0') + "1"), bcd, TFormatSettings{}))
        << "64 places do not fit the 6-bit places field";
}

// The separator belongs to the conversion and not to the record: the value read with a comma
// prints with a point under default settings. With a comma configured, a point is an error and not
// a thousands mark.
TEST(BcdText, UsesTheSettingsDecimalSeparator) {
    TFormatSettings comma;
    comma.DecimalSeparator = u',';
    TBcd bcd = StrToBcd(u"-1,25", comma);
    EXPECT_EQ(U8(BcdToStr(bcd, comma)), "-1,25");
    EXPECT_EQ(Text(bcd), "-1.25");
    EXPECT_FALSE(TryStrToBcd(u"1.25", bcd, comma));
}

// The text written straight from the nibbles against the digit-string formatter it replaced,
// over records of every precision and places, with runs of zeros at both ends.
TEST(BcdText, DirectTextMatchesTheDecimalFormatter) {
    // The fixed seed makes a failing record reproducible from one run to the next.
    std::mt19937 random(20261215);
    TFormatSettings comma;
    comma.DecimalSeparator = u',';
    for (int n = 0; n < 200000; ++n) {
        TBcd bcd;
        // Ranges over 0 to 64, so records with no digits at all are covered too.
        bcd.Precision = uint8_t(random() % 65);
        // The top bit holds the sign and the low six bits the places, 0 to 63. Places are drawn
        // independently of precision and may exceed it.
        bcd.SignSpecialPlaces = uint8_t((random() % 2 ? 0x80 : 0) | random() % 64);
        // Ranges over 0 to 3 and forces a zero in that many quarters of the digits; at 0, zeros
        // still come up by chance from the draw below.
        const int zeros = int(random() % 4);  // how often a digit is zero
        decimal::Decimal reference;
        for (int i = 0; i < bcd.Precision; ++i) {
            const int digit = int(random() % 4) < zeros ? 0 : int(random() % 10);
            uint8_t& byte = bcd.Fraction[i / 2];
            // Two digits share a byte, the even index in the high nibble and the odd one in the
            // low. The mask keeps the neighbour intact: digits 1 and 2 give 0x10, then 0x12.
            byte = uint8_t(i % 2 == 0 ? (byte & 0x0F) | (digit << 4) : (byte & 0xF0) | digit);
            // Leading zeros are left out of the reference, so a record of nothing but zeros ends
            // with empty Digits.
            if (!reference.Digits.empty() || digit != 0) reference.Digits += char('0' + digit);
        }
        reference.Places = BcdPlaces(bcd);
        // The record may carry a sign bit on a zero value, but the expected text must not show a
        // minus, so the sign counts only when a nonzero digit was seen.
        reference.Negative = BcdIsNegative(bcd) && !reference.Digits.empty();
        char buffer[BcdTextRoom];
        ASSERT_EQ(std::string(BcdToAscii(bcd, buffer)), decimal::FormatAscii(reference))
            << "precision " << int(bcd.Precision) << ", places " << reference.Places;
        ASSERT_EQ(BcdToStr(bcd, comma), decimal::Format(reference, u','));
    }
}

TEST(BcdText, CorruptRecordRaises) {
    TBcd tooLong = Bcd("1");
    // One above the 64 digits a record can hold.
    tooLong.Precision = 65;
    EXPECT_THROW(BcdToStr(tooLong), EBcdException);
    TBcd badNibble = Bcd("1");
    // The high nibble becomes 10, which is not a decimal digit. Both the text and the double
    // conversion must notice it.
    badNibble.Fraction[0] = 0xA0;
    EXPECT_THROW(BcdToStr(badNibble), EBcdException);
    EXPECT_THROW(BcdToDouble(badNibble), EBcdException);
    // The second digit of a byte, and a nibble beyond the precision that is never read.
    TBcd badLowNibble = Bcd("12");
    badLowNibble.Fraction[0] = 0x1B;
    EXPECT_THROW(BcdToStr(badLowNibble), EBcdException);
    TBcd oddPrecision = Bcd("1");
    oddPrecision.Fraction[0] = 0x1F;
    EXPECT_EQ(Text(oddPrecision), "1");
}

TEST(BcdDouble, RoundTripsAndRoundsCorrectly) {
    for (double d :
         {0.1, 1.5, -0.25, 1e20, 123456.789, 0.30000000000000004, 5e-324, 1.7976931348623157e308}) {
        TBcd bcd;
        // Takes the two extremes out of the exact round trip: 5e-324 rounds to zero within 63
        // places, while the largest double needs 309 integer digits and is refused.
        if (std::fabs(d) < 1e-300 || std::fabs(d) > 1e300) {
            // Beyond 63 places or 64 digits there is no exact record; small values round.
            if (d > 1e300) {
                EXPECT_FALSE(TryDoubleToBcd(d, bcd));
            } else {
                ASSERT_TRUE(TryDoubleToBcd(d, bcd));
                EXPECT_EQ(Text(bcd), "0");
            }
            continue;
        }
        ASSERT_TRUE(TryDoubleToBcd(d, bcd)) << d;
        EXPECT_EQ(BcdToDouble(bcd), d);
    }
    EXPECT_EQ(Text(DoubleToBcd(0.1)), "0.1") << "shortest digits that read back";
    EXPECT_EQ(Text(DoubleToBcd(0.1 + 0.2)), "0.30000000000000004");
    // Decimal to binary rounds to nearest, halves to even.
    EXPECT_EQ(BcdToDouble(Bcd("9007199254740993")), 9007199254740992.0);
    // Doubles are 2 apart here, so this value lies halfway between ...994 and ...996, and the tie
    // goes to the even significand, ...996.
    EXPECT_EQ(BcdToDouble(Bcd("9007199254740995")), 9007199254740996.0);
    EXPECT_EQ(BcdToDouble(Bcd("0.1")), 0.1);
    EXPECT_THROW(DoubleToBcd(std::numeric_limits<double>::quiet_NaN()), EBcdException);
    EXPECT_THROW(DoubleToBcd(std::numeric_limits<double>::infinity()), EBcdException);
}

TEST(BcdCurrency, CurrToBCDKeepsPrecisionAndRoundsToDecimals) {
    struct Case {
        int64_t scaled;
        int precision, decimals;
        bool ok;
        const char* text;
    } cases[] = {
        {15000, 32, 4, true, "1.5"},
        {12345, 10, 2, true, "1.23"},
        {12350, 10, 2, true, "1.24"},
        {12450, 10, 2, true, "1.24"},
        {-12350, 10, 2, true, "-1.24"},
        {123456789, 6, 2, false, ""},
        {123456789, 8, 3, true, "12345.679"},
        {123456789, 7, 3, false, ""},
        {15000, 65, 4, false, ""},
        {0, 1, 0, true, "0"},
        {INT64_MIN, 32, 4, true, "-922337203685477.5808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scaled);
        TBcd bcd = Bcd("42");
        ASSERT_EQ(CurrToBCD(Currency::FromScaled(c.scaled), bcd, c.precision, c.decimals), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(Text(bcd), c.text);
        // The requested precision is kept rather than trimmed to the value: 1.5 asked for with 32
        // digits reports 32, though its text is short.
        EXPECT_EQ(bcd.Precision, c.precision);
        EXPECT_EQ(BcdPlaces(bcd), c.decimals);
    }
}

// Rounding happens at the fourth decimal: 1.00005 is 10000.5 units and goes to 10000, 1.00015 is
// 10001.5 and goes to 10002, while 1.000051 is past the half and goes up. The positive limit is
// one unit smaller than the negative one, as in int64_t.
TEST(BcdCurrency, BCDToCurrRoundsHalfEvenAndRefusesOverflow) {
    struct Case {
        const char* text;
        bool ok;
        int64_t scaled;
    } cases[] = {
        {"1.00005", true, 10000},
        {"1.00015", true, 10002},
        {"-1.00015", true, -10002},
        {"1.000051", true, 10001},
        {"922337203685477.5807", true, INT64_MAX},
        {"922337203685477.5808", false, 0},
        {"-922337203685477.5808", true, INT64_MIN},
    };
    for (const Case& c : cases) {
        Currency value;
        ASSERT_EQ(BCDToCurr(Bcd(c.text), value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value.Scaled, c.scaled) << c.text;
        }
    }
}

// Zero measures as precision 0 here, although the record parsed from "0" stores one digit.
TEST(BcdMeasure, PrecisionAndScaleCountWhatAColumnNeeds) {
    struct Case {
        const char* text;
        int precision, scale;
        bool whole;
    } cases[] = {
        {"1200", 4, 0, true},    {"12.34", 4, 2, false}, {"0.05", 2, 2, false}, {"0", 0, 0, true},
        {"12.300", 3, 1, false}, {"-7.5", 2, 1, false},  {"5.000", 1, 0, true},
    };
    for (const Case& c : cases) {
        TBcd bcd = Bcd(c.text);
        EXPECT_EQ(BcdPrecision(bcd), c.precision) << c.text;
        EXPECT_EQ(BcdScale(bcd), c.scale) << c.text;
        EXPECT_EQ(BcdIsWholeNumber(bcd), c.whole) << c.text;
    }
}

// The target keeps precision minus places integer digits, and a false result can still deliver a
// value. With 3 and 1, "12.34" loses its last decimal and "123.4" loses its leading 1, giving
// 23.4.
TEST(BcdNormalize, MovesDigitsAroundTheFixedPoint) {
    struct Case {
        const char* in;
        int precision, places;
        bool exact;
        const char* out;
    } cases[] = {
        {"12.34", 6, 3, true, "12.34"}, {"12.34", 3, 1, false, "12.3"},
        {"123.4", 3, 1, false, "23.4"}, {"-12.34", 5, 2, true, "-12.34"},
        {"12.30", 3, 1, true, "12.3"},  {"0.05", 4, 4, true, "0.05"},
        {"7", 7, 0, true, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        TBcd dest;
        EXPECT_EQ(NormalizeBcd(Bcd(c.in), dest, c.precision, c.places), c.exact);
        EXPECT_EQ(Text(dest), c.out);
        EXPECT_EQ(dest.Precision, c.precision);
        EXPECT_EQ(BcdPlaces(dest), c.places);
        // Nibbles past the precision must be zero, so no leftover digits remain in the record.
        for (int i = c.precision; i < 64; ++i) ASSERT_EQ(BcdDigit(dest, i), 0) << "nibble " << i;
    }
    TBcd untouched = Bcd("99");
    // An impossible precision also returns false but leaves the destination alone, unlike the
    // inexact cases above, which fill it.
    EXPECT_FALSE(NormalizeBcd(Bcd("1"), untouched, 65, 0));
    EXPECT_EQ(Text(untouched), "99");
}

TEST(BcdArithmetic, ComparesAddsSubtractsMultiplies) {
    EXPECT_EQ(BcdCompare(Bcd("12.30"), Bcd("12.3")), 0);
    EXPECT_EQ(BcdCompare(Bcd("-1"), Bcd("0.5")), -1);
    EXPECT_EQ(BcdCompare(Bcd("0"), Bcd("-0.000")), 0);
    EXPECT_EQ(BcdCompare(Bcd("100"), Bcd("99.999")), 1);
    // For two negatives the larger magnitude is the smaller number, so the order of the digits is
    // reversed.
    EXPECT_EQ(BcdCompare(Bcd("-100"), Bcd("-99.999")), -1);

    struct Case {
        char op;
        const char *a, *b, *result;
    } cases[] = {
        {'+', "1.5", "2.25", "3.75"},
        {'+', "-1.5", "1.5", "0"},
        {'-', "1", "2.5", "-1.5"},
        {'-', "-1", "-1", "0"},
        {'*', "-1.5", "2", "-3"},
        {'*', "0.1", "0.1", "0.01"},
        {'*', "99999999999", "99999999999", "9999999999800000000001"},
    };
    for (const Case& c : cases) {
        TBcd result;
        if (c.op == '+') BcdAdd(Bcd(c.a), Bcd(c.b), result);
        if (c.op == '-') BcdSubtract(Bcd(c.a), Bcd(c.b), result);
        if (c.op == '*') BcdMultiply(Bcd(c.a), Bcd(c.b), result);
        EXPECT_EQ(Text(result), c.result) << c.a << c.op << c.b;
    }
    TBcd result;
    // The sum needs 65 integer digits. No decimals can be given up to make room, so it raises.
    EXPECT_THROW(BcdAdd(Bcd(std::string(64, '9').c_str()), Bcd("1"), result),
                 EBcdOverflowException);
    // A product too long for 64 digits keeps its integer part and rounds the decimals.
    BcdMultiply(Bcd(std::string(40, '3').c_str()), Bcd(("0." + std::string(40, '3')).c_str()),
                result);
    // The exact product has 40 integer digits and 40 places. Keeping 64 digits leaves 24 places,
    // and the next digit, an 8, rounds the last one up to 9.
    EXPECT_EQ(Text(result), "1111111111111111111111111111111111111110.888888888888888888888889");
}

// Without truncation ties go to the even integer, so 2.5 gives 2 and 3.5 gives 4; with it the
// fraction is dropped toward zero, so -2.7 gives -2.
TEST(BcdInteger, ConvertsWithHalfEvenRoundingAndRangeChecks) {
    EXPECT_EQ(Text(IntegerToBcd(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(Text(IntegerToBcd(0)), "0");
    struct Case {
        const char* text;
        bool truncate;
        int64_t value;
    } cases[] = {{"2.5", false, 2},
                 {"3.5", false, 4},
                 {"-2.5", false, -2},
                 {"2.7", true, 2},
                 {"-2.7", true, -2},
                 {"2.51", false, 3},
                 {"-9223372036854775808", false, INT64_MIN}};
    for (const Case& c : cases) EXPECT_EQ(BcdToInt64(Bcd(c.text), c.truncate), c.value) << c.text;
    EXPECT_THROW(BcdToInt64(Bcd("9223372036854775808")), EBcdOverflowException);
    // Fits 64 bits but not a 32-bit int, so the narrower conversion needs its own range check.
    EXPECT_THROW(BcdToInteger(Bcd("3000000000")), EBcdOverflowException);
    EXPECT_EQ(BcdToInteger(Bcd("-2147483648")), INT_MIN);
}
