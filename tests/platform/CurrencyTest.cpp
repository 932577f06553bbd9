/*
 * Checks a currency value kept as a 64-bit count of ten-thousandths, converted to and from double
 * and text. Fixed cases pin the rounding, the ends of the range and the errors. A seeded random
 * run compares the text written directly from the integer with the output of the general decimal
 * formatter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "platform/Currency.h"
#include "platform/DecimalText.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

using namespace platform;

TEST(CurrencyDouble, RoundsTheExactBinaryValueHalfToEven) {
    // The scaled result is the value times 10000: 0.03125 gives 312.5 and goes to the even 312,
    // while 0.09375 gives 937.5 and goes to the even 938.
    struct Case {
        double value;
        int64_t scaled;
    } cases[] = {
        {1.5, 15000},     {0.00005, 1},  // the binary value lies just above the half
        {0.00025, 3},      // naive value * 10000 in binary64 gives 2.5 and would round to 2
        {2.00005, 20000},  // just below the half
        {0.03125, 312},    // an exact half goes to even
        {0.09375, 938},   {-0.03125, -312},
        {-1.5, -15000},   {922337203685477.5, 9223372036854775000},
    };
    for (const Case& c : cases) {
        Currency result;
        ASSERT_TRUE(TryDoubleToCurr(c.value, result)) << c.value;
        EXPECT_EQ(result.Scaled, c.scaled) << c.value;
    }
    Currency result;
    // NaN and infinity have no scaled form, and 1e16 would need 1e20, beyond the 64-bit limit of
    // about 9.22e18.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e16, -1e16}) {
        EXPECT_FALSE(TryDoubleToCurr(bad, result)) << bad;
        EXPECT_THROW(DoubleToCurr(bad), EOverflow);
    }
}

TEST(CurrencyDouble, ToDoubleIsTheNearestBinaryValue) {
    EXPECT_EQ(CurrToDouble(Currency::FromScaled(1)), 0.0001);
    EXPECT_EQ(CurrToDouble(Currency::FromScaled(-15000)), -1.5);
    EXPECT_EQ(CurrToDouble(Currency::FromScaled(INT64_MAX)), 922337203685477.5807);
    // This scaled value is 2^53 + 1, which a double cannot hold. Casting it to double before
    // dividing would round twice.
    EXPECT_EQ(CurrToDouble(Currency::FromScaled(9007199254740993)), 900719925474.0993);
}

TEST(CurrencyText, BothWaysExactly) {
    struct Case {
        int64_t scaled;
        const char* text;
    } cases[] = {{15000, "1.5"},
                 {0, "0"},
                 {-2500, "-0.25"},
                 {1, "0.0001"},
                 {10000, "1"},
                 {INT64_MIN, "-922337203685477.5808"},
                 {INT64_MAX, "922337203685477.5807"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Utf16ToUtf8(CurrToStr(Currency::FromScaled(c.scaled), TFormatSettings{})),
                  c.text);
        EXPECT_EQ(StrToCurr(Utf8ToUtf16(c.text), TFormatSettings{}).Scaled, c.scaled) << c.text;
    }
    TFormatSettings comma;
    comma.DecimalSeparator = u',';
    EXPECT_EQ(CurrToStr(Currency::FromScaled(15000), comma), u"1,5");
    EXPECT_EQ(StrToCurr(u"1,5", comma).Scaled, 15000);
}

// The text written straight from the scaled integer against the digit-string formatter it
// replaced: the ends of the range, whole numbers and random values of every length.
TEST(CurrencyText, DirectTextMatchesTheDecimalFormatter) {
    // The fixed seed makes a failing value come up again on the next run.
    std::mt19937_64 random(20261215);
    TFormatSettings comma;
    comma.DecimalSeparator = u',';
    for (int n = 0; n < 200000; ++n) {
        // Shifting by 0 to 63 bits spreads the values over all magnitudes; unshifted random
        // numbers would nearly all be close to full length.
        int64_t scaled = int64_t(random() >> (random() % 64));
        if (random() % 2) scaled = -scaled;
        // Removing the remainder makes every fifth value a whole number, whose text has no
        // decimals.
        if (n % 5 == 0) scaled -= scaled % 10000;
        // The two range ends are set last, so that the steps above cannot alter them.
        if (n == 0) scaled = INT64_MIN;
        if (n == 1) scaled = INT64_MAX;
        decimal::Decimal reference = decimal::FromInt64(scaled);
        // Four places turn the integer into ten-thousandths, so 15000 reads as 1.5.
        reference.Places = 4;
        char buffer[CurrTextRoom];
        ASSERT_EQ(std::string(CurrToAscii(Currency::FromScaled(scaled), buffer)),
                  decimal::FormatAscii(reference))
            << scaled;
        ASSERT_EQ(CurrToStr(Currency::FromScaled(scaled), comma), decimal::Format(reference, u','));
    }
}

TEST(CurrencyText, ExtraDecimalsRoundHalfEvenAndBadTextRaises) {
    // In ten-thousandths, 1.23455 is 12345.5 and goes to the even 12346, 1.23445 is 12344.5 and
    // goes to 12344, and 1.234451 is 12344.51, past the half, so it goes up to 12345.
    struct Case {
        const char* text;
        int64_t scaled;
    } cases[] = {{"1.23455", 12346},   {"1.23445", 12344}, {"1.234451", 12345},
                 {"-1.23455", -12346}, {"1e3", 10000000},  {" 2 ", 20000}};
    for (const Case& c : cases)
        EXPECT_EQ(StrToCurr(Utf8ToUtf16(c.text), TFormatSettings{}).Scaled, c.scaled) << c.text;
    Currency value;
    // One ten-thousandth above the largest value; the same digits with a minus sign are the
    // smallest value and do convert.
    EXPECT_FALSE(TryStrToCurr(u"922337203685477.5808", value, TFormatSettings{}));
    EXPECT_FALSE(TryStrToCurr(u"1.2.3", value, TFormatSettings{}));
    try {
        StrToCurr(u"abc", TFormatSettings{});
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'abc' is not a valid floating point value");
    }
}
