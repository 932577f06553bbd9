/*
 * Exercises the converters that read floating point, currency, scaled BCD and TBcd values,
 * checking the returned status together with the destination contents. Convert and RunFloating
 * hand the source to the shared Run helper, and the tests read the resulting Outcome through As,
 * IntegerIn and Untouched. The table tests run a row twice: a strict run that fails must leave the
 * destination untouched, while a run with errors ignored reports the same status and still stores
 * a substitute value. The fixture pins the global decimal separator to a dot, which the expected
 * texts rely on.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "foundation/CRFunctions.h"
#include "foundation/MemDataHeap.h"
#include "platform/Bcd.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Variants.h"
#include "tests/driver/ConvertTestSupport.h"

namespace dal {
namespace {

using platform::String;

using namespace convert_test;

// The converter is chosen by name and gets only an address, so nothing ties Source to the type in
// the name. Callers must pass the matching width themselves: 0.5f for Single, int64_t for BCD, a
// TBcd for FMTBCD.
template <class Source>
Outcome Convert(const std::string& name, Source source, bool ignore, int32_t destLen = 0,
                int32_t destScale = 0) {
    return Run(name, &source, ignore, destLen, destScale);
}

// Extended sources take the 10-byte form.
Outcome RunFloating(const std::string& name, double value, bool ignore) {
    // The name's prefix picks the source layout: FloatToInt32 reads the double as it is,
    // ExtendedToInt16 needs the 10-byte image built below.
    if (!name.starts_with("Extended")) return Convert(name, value, ignore);
    std::array<uint8_t, 10> image;
    std::memcpy(image.data(), CRBitConverter::ExtendedToBytes(value).data(), 10);
    return Convert(name, image, ignore);
}

platform::TBcd Bcd(const char16_t* text) {
    platform::TFormatSettings settings;
    // Set here so that parsing a literal such as 12.75 does not depend on the global settings.
    settings.DecimalSeparator = u'.';
    return platform::StrToBcd(text, settings);
}

class ConvertFromFloatTest : public testing::Test {
protected:
    // The separator is process-wide state; without this, a text such as "123.456" could come out
    // with the host's own separator.
    void SetUp() override { platform::FormatSettings().DecimalSeparator = u'.'; }
    // Undoes the global change, so tests that run later in the same process do not inherit it.
    void TearDown() override { platform::ResetFormatSettings(); }
};

// Fractions are cut toward zero, so 2.5 gives 2 and -2.5 gives -2. Clamping to the nearest bound
// applies to values that a 64-bit integer can hold: 300 into Int8 stores 127. NaN and values
// beyond int64 store 0 instead, as 1e30 into Int16 shows. The edge is not symmetric: -2^63 is a
// valid Int64, while 2^63 is one too many.
TEST_F(ConvertFromFloatTest, FloatingToIntegersCutFractionsAndClamp) {
    struct Case {
        const char* name;
        double value;
        TConvertStatus status;
        int64_t ignored;
    } cases[] = {
        {"FloatToInt32", 2.5, csFractionTruncated, 2},
        {"FloatToInt32", -2.5, csFractionTruncated, -2},
        {"FloatToInt32", 7.0, csSuccess, 7},
        {"FloatToInt8", 300.5, csFractionTruncated, 127},  // the fraction is reported first
        {"FloatToInt8", 300.0, csValueOutOfRange, 127},
        {"FloatToInt8", -300.0, csValueOutOfRange, -128},
        {"FloatToInt16", 1e30, csValueOutOfRange, 0},
        {"FloatToInt16", std::nan(""), csValueOutOfRange, 0},
        {"FloatToUInt32", -0.5, csFractionTruncated, 0},
        {"FloatToInt64", 9223372036854775808.0, csValueOutOfRange, 0},
        {"FloatToInt64", -9223372036854775808.0, csSuccess, std::numeric_limits<int64_t>::min()},
        {"ExtendedToInt16", -12.75, csFractionTruncated, -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        Outcome strict = RunFloating(c.name, c.value, false);
        EXPECT_EQ(strict.status, c.status);
        if (c.status != csSuccess) {
            // The status alone would not reveal a converter that writes first and reports the
            // failure afterwards.
            EXPECT_TRUE(Untouched(strict));
        }
        Outcome lenient = RunFloating(c.name, c.value, true);
        EXPECT_EQ(lenient.status, c.status);
        EXPECT_EQ(IntegerIn(c.name, lenient), c.ignored);
    }
}

// The values sit where a signed intermediate would go wrong: 40000 is above the Int16 limit of
// 32767, and 1e19 lies between the Int64 maximum and 2^64. For UInt64, -0.5 is out of range,
// whereas UInt32 reports the same value as a cut fraction.
TEST_F(ConvertFromFloatTest, SingleAndUInt64Ranges) {
    Outcome ok = Convert("SingleToUInt16", 40000.0f, false);
    EXPECT_EQ(ok.status, csSuccess);
    EXPECT_EQ(As<uint16_t>(ok), 40000);
    Outcome negative = Convert("SingleToUInt16", -5.0f, true);
    EXPECT_EQ(negative.status, csValueOutOfRange);
    EXPECT_EQ(As<uint16_t>(negative), 0);

    Outcome big = Convert("FloatToUInt64", 1e19, false);
    EXPECT_EQ(big.status, csSuccess);
    EXPECT_EQ(As<uint64_t>(big), 10000000000000000000ull);
    EXPECT_EQ(Convert("FloatToUInt64", -0.5, false).status, csValueOutOfRange);
    EXPECT_EQ(Convert("FloatToUInt64", 18446744073709551616.0, false).status, csValueOutOfRange);

    // The limit for Single is 3.4e38, slightly below the largest finite float (about 3.4028e38).
    // So 3.40000001e38 is refused although a float could hold it, and the ignoring run stores the
    // limit.
    Outcome single = Convert("FloatToSingle", 3.40000001e38, true);
    EXPECT_EQ(single.status, csValueOutOfRange);
    EXPECT_EQ(As<float>(single), 3.4e38f);
    EXPECT_EQ(As<float>(Convert("FloatToSingle", 0.1, false)), 0.1f);
}

// A BCD here is an int64 holding the value times 10000: 1.23456 becomes 12345 and the lost 6 is
// reported. Whole parts stop at 922337203685477, and NaN ends at the positive bound. A nonzero
// scale cuts further, so 1.55 at scale 1 stores 15000. Currency sources overlook a stray sixth
// decimal (1.000005 succeeds) but still report a fifth (1.00005), while Float sources report both.
TEST_F(ConvertFromFloatTest, FloatingToBCDWorksOnEightDecimals) {
    struct Case {
        const char* name;
        double value;
        int32_t destScale;
        TConvertStatus status;
        int64_t ignored;
    } cases[] = {
        {"FloatToBCD", 0.1, 0, csSuccess, 1000},
        {"FloatToBCD", 1.23456, 0, csFractionTruncated, 12345},
        {"FloatToBCD", -1.5, 0, csSuccess, -15000},
        {"FloatToBCD", 922337203685477.5, 0, csValueOutOfRange, 9223372036854770000},
        {"FloatToBCD", -1e300, 0, csValueOutOfRange, -9223372036854770000},
        {"FloatToBCD", std::nan(""), 0, csValueOutOfRange, 9223372036854770000},
        {"FloatToBCD", 1.000005, 0, csFractionTruncated, 10000},
        {"FloatToBCD", -1.55, 1, csInvalidValueScale, -15000},
        {"FloatToBCD", 1.55, 1, csInvalidValueScale, 15000},
        {"CurrencyToBCD", 1.000005, 0, csSuccess, 10000},
        {"CurrencyToBCD", 1.00005, 0, csFractionTruncated, 10000},
        {"CurrencyToBCD", -1.000005, 0, csSuccess, -10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        Outcome strict = Convert(c.name, c.value, false, 0, c.destScale);
        EXPECT_EQ(strict.status, c.status);
        // On success both modes must store the same number, so the row's last column serves the
        // strict run too.
        if (c.status != csSuccess)
            EXPECT_TRUE(Untouched(strict));
        else
            EXPECT_EQ(As<int64_t>(strict), c.ignored);
        Outcome lenient = Convert(c.name, c.value, true, 0, c.destScale);
        EXPECT_EQ(lenient.status, c.status);
        EXPECT_EQ(As<int64_t>(lenient), c.ignored);
    }
    EXPECT_EQ(As<int64_t>(Convert("SingleToBCD", 0.5f, false)), 5000);
}

// A precision of 5 with scale 2 leaves three whole digits, so 12345.678 clamps to 999.99. NaN has
// no nearest bound and becomes 0. With no precision given, 1e20 passes in full although it exceeds
// 64 bits.
TEST_F(ConvertFromFloatTest, FloatingToFMTBCDAndBool) {
    Outcome exact = Convert("FloatToFMTBCD", 1.25, false);
    EXPECT_EQ(exact.status, csSuccess);
    EXPECT_EQ(platform::BcdToStr(As<platform::TBcd>(exact)), u"1.25");
    EXPECT_EQ(platform::BcdToStr(As<platform::TBcd>(Convert("FloatToFMTBCD", 1e20, false))),
              u"100000000000000000000");
    Outcome fitted = Convert("FloatToFMTBCD", 12345.678, true, 5, 2);
    EXPECT_EQ(fitted.status, csValueOutOfRange);
    EXPECT_EQ(platform::BcdToStr(As<platform::TBcd>(fitted)), u"999.99");
    Outcome nan = Convert("FloatToFMTBCD", std::nan(""), true);
    EXPECT_EQ(nan.status, csValueOutOfRange);
    EXPECT_EQ(platform::BcdToStr(As<platform::TBcd>(nan)), u"0");

    // True is stored as the word -1. No fraction is cut before the test for zero, so 0.5 is true;
    // negative zero and NaN count as false.
    EXPECT_EQ(As<int16_t>(Convert("FloatToBool", 0.5, false)), -1);
    EXPECT_EQ(As<int16_t>(Convert("FloatToBool", -0.0, false)), 0);
    EXPECT_EQ(As<int16_t>(Convert("FloatToBool", std::nan(""), false)), 0);
}

// Losing characters after the decimal point is a truncated fraction; losing whole digits is an
// overflow. For 123.456, a room of 3 still keeps "123", while a room of 2 leaves "12". Exponent
// text is an overflow too, since cutting "1E20" to "1E2" changes the magnitude. The room counts
// characters without the terminator: "-0.5" fits in 4.
TEST_F(ConvertFromFloatTest, TextTellsLostDecimalsFromLostDigits) {
    struct Case {
        double value;
        int32_t destLen;
        TConvertStatus status;
        const char* ignored;
    } cases[] = {
        {123.456, 7, csSuccess, "123.456"},       {123.456, 5, csFractionTruncated, "123.4"},
        {123.456, 3, csFractionTruncated, "123"}, {123.456, 2, csValueOverflow, "12"},
        {1e20, 3, csValueOverflow, "1E2"},        {-0.5, 4, csSuccess, "-0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " into " + std::to_string(c.destLen));
        Outcome strict = Convert("FloatToAStr", c.value, false, c.destLen);
        EXPECT_EQ(strict.status, c.status);
        if (c.status != csSuccess) {
            EXPECT_TRUE(Untouched(strict));
        }
        Outcome lenient = Convert("FloatToAStr", c.value, true, c.destLen);
        EXPECT_EQ(lenient.status, c.status);
        EXPECT_STREQ(reinterpret_cast<const char*>(lenient.dest), c.ignored);
    }
    Outcome single = Convert("SingleToWStr", 0.1f, false, 20);
    // The float nearest to 0.1 is widened to double and printed with 15 significant digits, which
    // exposes its rounding error.
    EXPECT_EQ(String(reinterpret_cast<const char16_t*>(single.dest)), u"0.100000001490116");
    Outcome bcd = Convert("BCDToAStr", int64_t(-15000), false, 10);
    EXPECT_STREQ(reinterpret_cast<const char*>(bcd.dest), "-1.5");
    Outcome fmt = Convert("FMTBCDToAStr", Bcd(u"12.50"), false, 10);
    EXPECT_STREQ(reinterpret_cast<const char*>(fmt.dest), "12.5");
}

// The int64_t casts matter: a plain literal would deduce int and supply 4 bytes where the
// converter reads 8. Sources are scaled by 10000, so 15000 is 1.5 and -2000000 is -200, which
// clamps to -128 in Int8.
TEST_F(ConvertFromFloatTest, BCDSource) {
    Outcome frac = Convert("BCDToInt32", int64_t(15000), true);
    EXPECT_EQ(frac.status, csFractionTruncated);
    EXPECT_EQ(As<int32_t>(frac), 1);
    EXPECT_TRUE(Untouched(Convert("BCDToInt32", int64_t(15000), false)));
    EXPECT_EQ(Convert("BCDToUInt64", int64_t(-10000), false).status, csValueOutOfRange);
    EXPECT_EQ(As<uint64_t>(Convert("BCDToUInt64", int64_t(-10000), true)), 0u);
    EXPECT_EQ(As<int8_t>(Convert("BCDToInt8", int64_t(-2000000), true)), -128);
    EXPECT_EQ(As<double>(Convert("BCDToFloat", int64_t(-12345), false)), -1.2345);

    // Unlike a Float source, 0.5 is first cut to a whole number here, giving false together with a
    // reported fraction.
    Outcome half = Convert("BCDToBool", int64_t(5000), true);
    EXPECT_EQ(half.status, csFractionTruncated);
    EXPECT_EQ(As<int16_t>(half), 0);
    EXPECT_EQ(As<int16_t>(Convert("BCDToBool", int64_t(20000), false)), -1);

    EXPECT_EQ(platform::BcdToStr(As<platform::TBcd>(Convert("BCDToFMTBCD", int64_t(15000), false))),
              u"1.5");
    platform::TBcd small = As<platform::TBcd>(Convert("BCDToFMTBCD", int64_t(-500), false));
    EXPECT_EQ(platform::BcdToStr(small), u"-0.05");
    // The four decimal places of the source scale are kept, even though the text drops the
    // trailing zeros.
    EXPECT_EQ(platform::BcdPlaces(small), 4);

    Outcome rescaled = Convert("BCDToBCD", int64_t(12345), true, 10, 2);
    EXPECT_EQ(rescaled.status, csInvalidValueScale);
    EXPECT_EQ(As<int64_t>(rescaled), 12300);

    // The raw scaled integer is copied, not the value 0.0007 that it stands for.
    EXPECT_EQ(As<int64_t>(Convert("BCDToBytes", int64_t(7), false, 8)), 7);
}

// Zeros after the point are not a fraction, so -12.00 converts cleanly, whereas -0.00001 is cut to
// 0 and reported.
TEST_F(ConvertFromFloatTest, FMTBCDSource) {
    struct Case {
        const char* name;
        const char16_t* value;
        TConvertStatus status;
        int64_t ignored;
    } cases[] = {
        {"FMTBCDToInt32", u"12.75", csFractionTruncated, 12},
        {"FMTBCDToInt32", u"-12.00", csSuccess, -12},
        {"FMTBCDToUInt32", u"-5", csValueOutOfRange, 0},
        {"FMTBCDToInt8", u"1000", csValueOutOfRange, 127},
        {"FMTBCDToBCD", u"2.00", csSuccess, 20000},
        {"FMTBCDToBCD", u"1.5", csSuccess, 15000},
        {"FMTBCDToBCD", u"1.23456", csFractionTruncated, 12345},
        {"FMTBCDToBCD", u"-0.00001", csFractionTruncated, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome strict = Convert(c.name, Bcd(c.value), false);
        EXPECT_EQ(strict.status, c.status);
        if (c.status != csSuccess) {
            EXPECT_TRUE(Untouched(strict));
        }
        Outcome lenient = Convert(c.name, Bcd(c.value), true);
        EXPECT_EQ(lenient.status, c.status);
        EXPECT_EQ(IntegerIn(c.name, lenient), c.ignored);
    }
    // Whole parts beyond 64 bits raise, whatever IgnoreConvertErrors says.
    EXPECT_THROW(Convert("FMTBCDToInt64", Bcd(u"1234567890123456789012345"), true),
                 platform::EConvertError);
    // A negative value raises for UInt64, while UInt32 in the table above only reports it as out
    // of range.
    EXPECT_ANY_THROW(Convert("FMTBCDToUInt64", Bcd(u"-5"), true));
    EXPECT_EQ(As<uint64_t>(Convert("FMTBCDToUInt64", Bcd(u"18446744073709551615"), false)),
              std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(As<int16_t>(Convert("FMTBCDToBool", Bcd(u"0.5"), true)), 0);
    EXPECT_EQ(Convert("FMTBCDToBool", Bcd(u"0.5"), true).status, csFractionTruncated);
    EXPECT_EQ(As<double>(Convert("FMTBCDToFloat", Bcd(u"0.1"), false)), 0.1);
}

// A double's image takes 8 bytes: a room of 10 is zero-filled behind it, and a room of 4 is too
// small.
TEST_F(ConvertFromFloatTest, BinaryAndVariantDestinations) {
    Outcome bytes = Convert("FloatToBytes", 1.5, false, 10);
    EXPECT_EQ(As<double>(bytes), 1.5);
    EXPECT_EQ(bytes.dest[8], 0);  // the rest of the room zeroed
    Outcome cut = Convert("FloatToBytes", 1.5, false, 4);
    EXPECT_EQ(cut.status, csBinaryTruncated);
    EXPECT_TRUE(Untouched(cut));
    EXPECT_EQ(Convert("FMTBCDToVarBytes", Bcd(u"1"), false, 34).status, csSuccess);

    auto* object = new TVariantObject();
    void* handle = object;
    int64_t scaled = 25000;
    TConvertInfo info;
    info.Source = &scaled;
    // Dest is the address of a variable holding the object, and the converter sets the value
    // inside that existing object.
    info.Dest = &handle;
    EXPECT_EQ(Proc("BCDToVariant")(info), csSuccess);
    EXPECT_EQ(object->GetValue().Type(), platform::varDouble);
    EXPECT_EQ(object->GetValue().AsDouble(), 2.5);
    // Must come after the last read of the value, as the object is held only by raw pointer.
    object->Release();
}

}  // namespace
}  // namespace dal
