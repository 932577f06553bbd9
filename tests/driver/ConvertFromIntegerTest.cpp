/*
 * Checks the converters that read integers and Booleans, along with the plain copy routines, the
 * decimal separator helper and the lookup of converters by type pair. Sources and expected results
 * are mostly written as byte images, so one comparison covers both the value and its exact width.
 * ConvertScalar serves flat destinations and prefills them, which makes any stray or missing write
 * visible. Destinations reached through a heap, blob or variant need a TConvertInfo filled in by
 * the test itself, with the owning object kept alive until its contents have been read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "foundation/CRFunctions.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataHeap.h"
#include "platform/Bcd.h"
#include "platform/Variants.h"
#include "tests/driver/ConvertTestSupport.h"

namespace dal {
namespace {

using namespace convert_test;

// Runs a converter from `source` into a destination of `destSize` bytes prefilled with 0xAA.
Bytes ConvertScalar(const std::string& name, Bytes source, size_t destSize, bool ignore,
                    TConvertStatus& status, int32_t destLen = 0, int32_t destScale = 0) {
    // The buffer size is separate from DestLen: a test can allocate more than the room it
    // announces and then see whether the converter wrote past it.
    Bytes dest(destSize, 0xAA);
    TConvertInfo info;
    // Points into this function's own copy of the source, which lives until the conversion is
    // done.
    info.Source = source.data();
    info.Dest = dest.data();
    info.DestLen = destLen;
    info.DestScale = destScale;
    info.IgnoreConvertErrors = ignore;
    status = Convert(name, info);
    return dest;
}

constexpr uint64_t UInt64Max = std::numeric_limits<uint64_t>::max();

// A value outside the target range goes to the nearer bound, and only when errors are ignored:
// Int16 200 gives Int8 127, and -200 gives -128. Several rows sit right at an edge: 65535 still
// fits UInt16, 128 is one too many for Int8, and 4294967296 is one too many for UInt32. Negative
// numbers clamp to 0 in unsigned targets. Booleans are written as the word -1 but read as the
// number 1.
TEST(ConvertFromIntegerTest, IntegersNarrowToTheNearestBoundOnlyUnderIgnore) {
    struct Case {
        const char* name;
        Bytes source;
        Bytes inRange;  // the result when the value fits, or the bound under ignore
        TConvertStatus status;
    } cases[] = {
        {"Int8ToUInt8", ImageOf<int8_t>(-1), ImageOf<uint8_t>(0), csValueOutOfRange},
        {"Int16ToInt8", ImageOf<int16_t>(200), ImageOf<int8_t>(127), csValueOutOfRange},
        {"Int16ToInt8", ImageOf<int16_t>(-200), ImageOf<int8_t>(-128), csValueOutOfRange},
        {"Int16ToUInt8", ImageOf<int16_t>(300), ImageOf<uint8_t>(255), csValueOutOfRange},
        {"Int16ToUInt8", ImageOf<int16_t>(-5), ImageOf<uint8_t>(0), csValueOutOfRange},
        {"UInt32ToInt32", ImageOf<uint32_t>(4000000000u), ImageOf<int32_t>(2147483647),
         csValueOutOfRange},
        {"UInt64ToInt64", ImageOf<uint64_t>(9223372036854775808ull),
         ImageOf<int64_t>(std::numeric_limits<int64_t>::max()), csValueOutOfRange},
        {"UInt64ToUInt8", ImageOf<uint64_t>(UInt64Max), ImageOf<uint8_t>(255), csValueOutOfRange},
        {"Int64ToUInt64", ImageOf<int64_t>(-1), ImageOf<uint64_t>(0), csValueOutOfRange},
        {"Int64ToUInt32", ImageOf<int64_t>(4294967296), ImageOf<uint32_t>(4294967295u),
         csValueOutOfRange},
        {"Int32ToUInt16", ImageOf<int32_t>(65535), ImageOf<uint16_t>(65535), csSuccess},
        {"Int8ToInt64", ImageOf<int8_t>(-5), ImageOf<int64_t>(-5), csSuccess},
        {"UInt64ToInt64", ImageOf<uint64_t>(42), ImageOf<int64_t>(42), csSuccess},
        {"UInt8ToInt8", ImageOf<uint8_t>(128), ImageOf<int8_t>(127), csValueOutOfRange},
        // A Boolean reads as 1 whatever nonzero word holds it.
        {"BoolToInt32", ImageOf<int16_t>(-1), ImageOf<int32_t>(1), csSuccess},
        {"BoolToUInt64", ImageOf<int16_t>(2), ImageOf<uint64_t>(1), csSuccess},
        {"BoolToInt8", ImageOf<int16_t>(0), ImageOf<int8_t>(0), csSuccess},
        {"Int8ToBool", ImageOf<int8_t>(5), ImageOf<int16_t>(-1), csSuccess},
        {"UInt64ToBool", ImageOf<uint64_t>(0), ImageOf<int16_t>(0), csSuccess},
    };
    for (const Case& c : cases) {
        for (bool ignore : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << " ignore " << ignore);
            TConvertStatus status;
            // The expected image also sets the destination width, so its type in the row must
            // match the target in the name.
            Bytes dest = ConvertScalar(c.name, c.source, c.inRange.size(), ignore, status);
            EXPECT_EQ(status, c.status);
            // An in-range value is stored in both modes; an out-of-range one only under ignore,
            // and otherwise the 0xAA filling must survive.
            bool stored = c.status == csSuccess || ignore;
            EXPECT_EQ(dest, stored ? c.inRange : Bytes(c.inRange.size(), 0xAA));
        }
    }
}

// Rounding to the nearest floating value is not an error. UInt64Max has 64 significant bits, so as
// a double it becomes 2^64, still with csSuccess. Likewise 16777217 is 2^24 + 1, one bit more than
// a float holds, and rounds to 16777216.
TEST(ConvertFromIntegerTest, FloatingPointDestinations) {
    TConvertStatus status;
    EXPECT_EQ(ConvertScalar("UInt64ToFloat", ImageOf(UInt64Max), 8, false, status),
              ImageOf(1.8446744073709552e19));
    EXPECT_EQ(status, csSuccess);
    EXPECT_EQ(ConvertScalar("Int32ToSingle", ImageOf<int32_t>(16777217), 4, false, status),
              ImageOf(16777216.0f));
    EXPECT_EQ(ConvertScalar("BoolToFloat", ImageOf<int16_t>(-1), 8, false, status), ImageOf(1.0));
}

// The 10-byte form: 64-bit mantissa with its integer bit, then sign and exponent.
Bytes ExtendedImage(uint64_t mantissa, uint16_t signExponent) {
    // The low byte of the sign and exponent word goes first, so 0xBFFF is appended as FF, BF.
    Bytes bytes = ImageOf(mantissa);
    bytes.push_back(uint8_t(signExponent));
    bytes.push_back(uint8_t(signExponent >> 8));
    return bytes;
}

// The exponent is biased by 0x3FFF and the top mantissa bit stands for 1, so the number 1 is
// mantissa 2^63 with exponent 0x3FFF; a negative sign adds 0x8000, giving 0xBFFF for -1. The Int64
// minimum is -2^63, hence 0x3FFF + 63 = 0x403E plus the sign, 0xC03E. The Int64 maximum has 63 one
// bits: shifted left once to set the top bit, it ends in E and takes exponent 0x403D. Zero has no
// top bit to set and is ten zero bytes.
TEST(ConvertFromIntegerTest, ExtendedHoldsEvery64BitIntegerExactly) {
    struct Case {
        const char* name;
        Bytes source;
        Bytes expected;
    } cases[] = {
        {"Int8ToExtended", ImageOf<int8_t>(0), Bytes(10, 0)},
        {"Int8ToExtended", ImageOf<int8_t>(-1), ExtendedImage(1ull << 63, 0xBFFF)},
        {"Int64ToExtended", ImageOf(std::numeric_limits<int64_t>::min()),
         ExtendedImage(1ull << 63, 0xC03E)},
        // Beyond a double's 53 bits: the low bits survive.
        {"Int64ToExtended", ImageOf(std::numeric_limits<int64_t>::max()),
         ExtendedImage(0xFFFFFFFFFFFFFFFEull, 0x403D)},
        {"UInt64ToExtended", ImageOf(UInt64Max), ExtendedImage(UInt64Max, 0x403E)},
        {"BoolToExtended", ImageOf<int16_t>(-1), ExtendedImage(1ull << 63, 0x3FFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TConvertStatus status;
        EXPECT_EQ(ConvertScalar(c.name, c.source, 10, false, status), c.expected);
        EXPECT_EQ(status, csSuccess);
    }
    // Small values agree with the platform's own encoder.
    for (int32_t value : {1, -7, 1000, -2147483647}) {
        SCOPED_TRACE(value);
        TConvertStatus status;
        // A 32-bit integer fits a double's 53 bits, so passing through double loses nothing and
        // the two images can be compared byte for byte.
        EXPECT_EQ(ConvertScalar("Int32ToExtended", ImageOf(value), 10, false, status),
                  CRBitConverter::ExtendedToBytes(double(value)));
    }
}

TEST(ConvertFromIntegerTest, BcdScalesBy10000WithinItsRange) {
    // This is 922337203685477 times 10000. The next whole number would scale to
    // 9223372036854780000, beyond the int64 maximum of 9223372036854775807. The negative bound
    // mirrors it, so the Int64 minimum clamps to -top.
    const int64_t top = 9223372036854770000;
    struct Case {
        const char* name;
        Bytes source;
        bool ignore;
        TConvertStatus status;
        Bytes result;  // empty: destination untouched
    } cases[] = {
        {"Int64ToBCD", ImageOf<int64_t>(922337203685477), false, csSuccess, ImageOf(top)},
        {"Int64ToBCD", ImageOf<int64_t>(922337203685478), false, csValueOutOfRange, {}},
        {"Int64ToBCD", ImageOf<int64_t>(922337203685478), true, csValueOutOfRange, ImageOf(top)},
        {"Int64ToBCD", ImageOf<int64_t>(std::numeric_limits<int64_t>::min()), true,
         csValueOutOfRange, ImageOf(-top)},
        {"UInt64ToBCD", ImageOf(UInt64Max), true, csValueOutOfRange, ImageOf(top)},
        {"Int32ToBCD", ImageOf<int32_t>(-2147483647 - 1), false, csSuccess,
         ImageOf<int64_t>(-21474836480000)},
        {"BoolToBCD", ImageOf<int16_t>(1), false, csSuccess, ImageOf<int64_t>(10000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " ignore " << c.ignore);
        TConvertStatus status;
        Bytes dest = ConvertScalar(c.name, c.source, 8, c.ignore, status);
        EXPECT_EQ(status, c.status);
        // The 8-byte result is the scaled integer itself: a Boolean true becomes 10000.
        EXPECT_EQ(dest, c.result.empty() ? Bytes(8, 0xAA) : c.result);
    }
}

// DestLen is the precision and DestScale the number of decimals. A precision of 3 clamps 12345 to
// 999 and -12345 to -999. The check is skipped only when both are zero: with precision 0 and scale
// 2 no whole digit is allowed, so 7 is out of range and becomes 0. Without a check the full UInt64
// range passes.
TEST(ConvertFromIntegerTest, FmtBcdChecksThePrecisionOnlyWhenGiven) {
    struct Case {
        const char* name;
        Bytes source;
        int32_t destLen, destScale;
        bool ignore;
        TConvertStatus status;
        const char16_t* text;  // null: destination untouched
    } cases[] = {
        {"Int16ToFMTBCD", ImageOf<int16_t>(12345), 3, 0, false, csValueOutOfRange, nullptr},
        {"Int16ToFMTBCD", ImageOf<int16_t>(12345), 3, 0, true, csValueOutOfRange, u"999"},
        {"Int16ToFMTBCD", ImageOf<int16_t>(-12345), 3, 0, true, csValueOutOfRange, u"-999"},
        {"Int32ToFMTBCD", ImageOf<int32_t>(7), 0, 2, true, csValueOutOfRange, u"0"},
        {"Int32ToFMTBCD", ImageOf<int32_t>(7), 0, 0, false, csSuccess, u"7"},
        {"UInt64ToFMTBCD", ImageOf(UInt64Max), 0, 0, false, csSuccess, u"18446744073709551615"},
        {"UInt32ToFMTBCD", ImageOf<uint32_t>(4000000000u), 10, 0, false, csSuccess, u"4000000000"},
        {"BoolToFMTBCD", ImageOf<int16_t>(-1), 0, 0, false, csSuccess, u"1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.destLen << "," << c.destScale);
        TConvertStatus status;
        Bytes dest = ConvertScalar(c.name, c.source, 34, c.ignore, status, c.destLen, c.destScale);
        EXPECT_EQ(status, c.status);
        if (c.text == nullptr) {
            EXPECT_EQ(dest, Bytes(34, 0xAA));
            continue;
        }
        platform::TBcd bcd;
        // The bytes are copied into a real TBcd, since the vector's storage is only raw bytes.
        std::memcpy(&bcd, dest.data(), sizeof(bcd));
        EXPECT_EQ(platform::BcdToStr(bcd), c.text);
    }
}

// For integers any lost character is a lost digit, so the status is an overflow rather than a cut
// fraction. The sign counts toward the room: -12345 needs 6, and with 5 the ignoring run stores
// "-1234". Booleans become words: "True" fits in 4, "False" does not.
TEST(ConvertFromIntegerTest, TextThatDoesNotFitIsAValueOverflow) {
    struct Case {
        const char* name;
        Bytes source;
        int32_t destLen;
        bool ignore;
        TConvertStatus status;
        const char* text;  // null: destination untouched
    } cases[] = {
        {"Int32ToAStr", ImageOf<int32_t>(-12345), 5, false, csValueOverflow, nullptr},
        {"Int32ToAStr", ImageOf<int32_t>(-12345), 5, true, csValueOverflow, "-1234"},
        {"Int32ToAStr", ImageOf<int32_t>(-12345), 6, false, csSuccess, "-12345"},
        {"UInt32ToWStr", ImageOf<uint32_t>(4000000000u), 20, false, csSuccess, "4000000000"},
        {"UInt64ToExtWStr", ImageOf(UInt64Max), 20, false, csSuccess, "18446744073709551615"},
        {"Int64ToExtAStr", ImageOf<int64_t>(std::numeric_limits<int64_t>::min()), 20, false,
         csSuccess, "-9223372036854775808"},
        {"Int8ToExtAStr", ImageOf<int8_t>(-100), 3, true, csValueOverflow, "-10"},
        {"BoolToAStr", ImageOf<int16_t>(0), 4, false, csValueOverflow, nullptr},
        {"BoolToAStr", ImageOf<int16_t>(7), 4, false, csSuccess, "True"},
        {"BoolToExtWStr", ImageOf<int16_t>(0), 5, false, csSuccess, "False"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " room " << c.destLen);
        std::string name = c.name;
        bool toWide = name.find("WStr") != std::string::npos;
        // Names containing ToExt write to a block from the string heap instead of the caller's
        // buffer.
        bool toHeap = name.find("ToExt") != std::string::npos;
        Bytes source = c.source;
        TStringHeap heap;
        char16_t buffer[32];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        // Ends the filling, so a wide string read from an unterminated result still stops inside
        // the buffer. The 32 units leave ample space beyond the largest room of 20.
        buffer[31] = 0;
        void* heapBuffer = nullptr;
        TConvertInfo info;
        info.Source = source.data();
        // A heap destination receives the address of a pointer variable, which the converter fills
        // in; a flat one receives the buffer itself.
        info.Dest = toHeap ? static_cast<void*>(&heapBuffer) : static_cast<void*>(buffer);
        info.DestLen = c.destLen;
        info.DestOffset = 3;  // ignored: numbers are written from the start
        info.IgnoreConvertErrors = c.ignore;
        info.StringHeap = &heap;
        // Asserted rather than expected, because the reads below make sense only after the outcome
        // the row describes.
        ASSERT_EQ(Convert(name, info), c.status);
        if (c.text == nullptr) {
            // One of the two destinations is not in use in a given row, so both can be checked
            // without asking which: a refused conversion leaves the pointer null and the filling
            // in place.
            EXPECT_EQ(heapBuffer, nullptr);
            EXPECT_EQ(buffer[0], u'#');
            continue;
        }
        const void* written = toHeap ? heapBuffer : buffer;
        ASSERT_NE(written, nullptr);
        if (toWide) {
            // The expected texts are plain ASCII, so widening them character by character gives
            // the correct UTF-16 string.
            EXPECT_EQ(std::u16string(static_cast<const char16_t*>(written)),
                      std::u16string(c.text, c.text + std::strlen(c.text)));
        } else {
            EXPECT_EQ(std::string(static_cast<const char*>(written)), c.text);
        }
    }
}

// The image is the value's own bytes, low byte first. Bytes destinations are zero-filled up to the
// room: 4 bytes into 6 end in two zeros. VarBytes destinations start with a two-byte length that
// the room does not include, so 8 bytes cut to a room of 4 occupy 6 bytes in total, and nothing is
// filled behind them.
TEST(ConvertFromIntegerTest, BinaryDestinationsTakeTheValueImage) {
    struct Case {
        const char* name;
        Bytes source;
        int32_t destLen;
        bool ignore;
        TConvertStatus status;
        Bytes written;  // empty: destination untouched
    } cases[] = {
        {"Int32ToBytes", ImageOf<int32_t>(0x04030201), 2, false, csBinaryTruncated, {}},
        {"Int32ToBytes", ImageOf<int32_t>(0x04030201), 2, true, csBinaryTruncated, {1, 2}},
        {"Int32ToBytes", ImageOf<int32_t>(0x04030201), 6, false, csSuccess, {1, 2, 3, 4, 0, 0}},
        // A Boolean's image is the word 1, not the stored -1.
        {"BoolToBytes", ImageOf<int16_t>(-1), 2, false, csSuccess, {1, 0}},
        {"BoolToVarBytes", ImageOf<int16_t>(0), 10, false, csSuccess, {2, 0, 0, 0}},
        {"UInt16ToVarBytes", ImageOf<uint16_t>(0xBEEF), 10, false, csSuccess, {2, 0, 0xEF, 0xBE}},
        {"Int64ToVarBytes", ImageOf<int64_t>(1), 4, true, csBinaryTruncated, {4, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " room " << c.destLen);
        TConvertStatus status;
        Bytes dest = ConvertScalar(c.name, c.source, 16, c.ignore, status, c.destLen);
        EXPECT_EQ(status, c.status);
        Bytes expected = c.written;
        // Pads with the prefill value, so the comparison also fails if the converter writes beyond
        // the bytes listed in the row.
        expected.resize(16, 0xAA);
        EXPECT_EQ(dest, expected);
    }
}

// The heap must outlive the block it hands out, which the converter returns through the pointer
// variable. Its layout is the same as for flat VarBytes: length 4, then FE FF FF FF for -2.
TEST(ConvertFromIntegerTest, HeapAndBlobDestinationsGetTheImage) {
    TStringHeap heap;
    uint8_t* block = nullptr;
    Bytes source = ImageOf<int32_t>(-2);
    TConvertInfo info;
    info.Source = source.data();
    info.Dest = &block;
    info.DestLen = 10;
    info.StringHeap = &heap;
    ASSERT_EQ(Convert("Int32ToExtVarBytes", info), csSuccess);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(block, block + 6), (Bytes{4, 0, 0xFE, 0xFF, 0xFF, 0xFF}));

    TBlob* blob = new TBlob();
    void* handle = blob->GetGCHandle();
    // The old content is one byte longer than the new image, so the 8-byte result below proves
    // that the blob is replaced and not merely overwritten from the start.
    blob->SetAsBytes({9, 9, 9, 9, 9, 9, 9, 9, 9});
    source = ImageOf<uint64_t>(0x0807060504030201);
    // Assigning a new vector to source may move its storage, so the pointer has to be taken again.
    info.Source = source.data();
    info.Dest = &handle;
    // A zero length means no limit for a blob: all 8 bytes are stored. The limit of 4 set later
    // cuts the image.
    info.DestLen = 0;
    ASSERT_EQ(Convert("UInt64ToBlob", info), csSuccess);
    EXPECT_EQ(blob->GetAsBytes(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    info.DestLen = 4;
    info.IgnoreConvertErrors = true;
    EXPECT_EQ(Convert("UInt64ToBlob", info), csBinaryTruncated);
    EXPECT_EQ(blob->GetAsBytes(), (Bytes{1, 2, 3, 4}));
    blob->Free();
}

// The variant takes the type that matches the source's width and sign instead of one common
// integer type: 200 from UInt8 is varByte, 60000 from UInt16 is varWord. Values are picked so that
// a wrong sign or width would show: 4000000000, for instance, does not fit a signed 32-bit
// integer.
TEST(ConvertFromIntegerTest, VariantKeepsTheSourceType) {
    struct Case {
        const char* name;
        Bytes source;
        platform::TVarType type;
        int64_t value;
    } cases[] = {
        {"Int8ToVariant", ImageOf<int8_t>(-3), platform::varShortInt, -3},
        {"UInt8ToVariant", ImageOf<uint8_t>(200), platform::varByte, 200},
        {"Int16ToVariant", ImageOf<int16_t>(-300), platform::varSmallint, -300},
        {"UInt16ToVariant", ImageOf<uint16_t>(60000), platform::varWord, 60000},
        {"Int32ToVariant", ImageOf<int32_t>(-70000), platform::varInteger, -70000},
        {"UInt32ToVariant", ImageOf<uint32_t>(4000000000u), platform::varLongWord, 4000000000},
        {"Int64ToVariant", ImageOf<int64_t>(-5000000000), platform::varInt64, -5000000000},
        {"UInt64ToVariant", ImageOf<uint64_t>(5000000000), platform::varUInt64, 5000000000},
        {"BoolToVariant", ImageOf<int16_t>(2), platform::varBoolean, 1},
    };
    // One object serves the whole table, so a row also shows that the type and value left by the
    // previous row are replaced.
    auto* variant = new TVariantObject();
    void* handle = variant->GetGCHandle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes source = c.source;
        TConvertInfo info;
        info.Source = source.data();
        info.Dest = &handle;
        ASSERT_EQ(Convert(c.name, info), csSuccess);
        EXPECT_EQ(variant->GetValue().Type(), c.type);
        // A Boolean is read back through its own accessor; the source word 2 must count as true
        // like any other nonzero word.
        if (c.type == platform::varBoolean) {
            EXPECT_TRUE(variant->GetValue().AsBoolean());
        } else {
            EXPECT_EQ(variant->GetValue().AsInt64(), c.value);
        }
    }
    variant->Free();
}

// Source and destination are both 10 bytes, longer than the widest copy, so copying too much shows
// up as 0xAA bytes overwritten. The width of CopyPtr follows the platform's pointer size.
TEST(ConvertFromIntegerTest, CopyRoutinesCopyTheirWidth) {
    struct Case {
        const char* name;
        size_t width;
    } cases[] = {{"CopyByte", 1},
                 {"CopyInt16", 2},
                 {"CopyInt32", 4},
                 {"CopyInt64", 8},
                 {"CopyPtr", sizeof(void*)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        TConvertStatus status;
        Bytes dest = ConvertScalar(c.name, source, 10, false, status);
        EXPECT_EQ(status, csSuccess);
        Bytes expected(source.begin(), source.begin() + int(c.width));
        expected.resize(10, 0xAA);
        EXPECT_EQ(dest, expected);
    }
}

// The text is edited in place. Either a comma or a dot counts as the separator, and the search
// stops at the first one: "1,234.5" with a dot becomes "1.234.5", leaving the second mark alone.
// Text without a separator, including empty text, stays as it is.
TEST(ConvertFromIntegerTest, ChangeDecimalSeparatorReplacesOnlyTheFirst) {
    struct Case {
        const char16_t* text;
        char16_t separator;
        const char16_t* expected;
    } cases[] = {
        {u"1,234.5", u'.', u"1.234.5"},
        {u"12.5", u',', u"12,5"},
        {u"1234", u',', u"1234"},
        {u"", u',', u""},
    };
    for (const Case& c : cases) {
        platform::String text = c.text;
        TDataConverters::ChangeDecimalSeparator(text, c.separator);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(ConvertFromIntegerTest, RegistryServesTheIntegerAndCopyMembers) {
    // An unknown name yields null rather than an exception; a same-type pair such as this one has
    // no entry of its own.
    EXPECT_EQ(TDataConverters::FindProcedure("Int8ToInt8"), nullptr);
    EXPECT_EQ(TDataConverters::FindProcedure("Int32ToCurrency"), nullptr);
    TConverterManager manager;
    // The last column names the routine expected for the type pair. It need not repeat the pair:
    // Int32 to currency shares Int32ToFloat, float to currency is an 8-byte copy, and blob to memo
    // copies just the pointer.
    struct Case {
        uint16_t source, dest;
        const char* get;
    } cases[] = {
        {dtInt8, dtUInt8, "Int8ToUInt8"},       {dtBool, dtExtWStr, "BoolToExtWStr"},
        {dtUInt64, dtFMTBCD, "UInt64ToFMTBCD"}, {dtInt32, dtCurrency, "Int32ToFloat"},
        {dtFloat, dtCurrency, "CopyInt64"},     {dtBlob, dtMemo, "CopyPtr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.get);
        TOnDemandConverter* converter = manager.DetectOnDemandConverter(c.source, c.dest);
        ASSERT_NE(converter, nullptr);
        // Needed beside the comparison below: if the converter held null and the name were unknown
        // as well, null would equal null and the row would pass.
        EXPECT_NE(converter->GetGetDataConverter(), nullptr);
        EXPECT_EQ(converter->GetGetDataConverter(), TDataConverters::FindProcedure(c.get));
    }
}

}  // namespace
}  // namespace dal
