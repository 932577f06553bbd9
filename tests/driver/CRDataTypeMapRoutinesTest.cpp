/*
 * Tests the static routines that store one converted value in caller memory: text, bytes, BLOBs,
 * integers, decimals, dates and times. Most of them share one contract. A strict call that reports
 * a value as not fitting leaves the destination as it was, while a call with the ignore flag
 * stores the nearest usable value and still returns the error status. The tests therefore fill the
 * destination with a marker, call strictly, check the marker, then call again with the flag.
 * Lengths are passed by reference and rewritten by the writers, so they are set again before a
 * call that depends on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "foundation/MemDataBlob.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"

namespace dal {
namespace {

using platform::String;
using TDC = TDataConverters;

// ---- Text writers

TEST(TextWritersTest, InPlaceWritersFitTheRoomOrTruncateUnderIgnore) {
    // destLen counts from the start of the buffer, so the room is destLen minus destOffset: offset
    // 2 with destLen 5 leaves 3 characters and gives "##hel". On success destLen becomes the
    // offset plus the characters written, as in 2 + 2 = 4 for "hi".
    struct Case {
        const char* text;
        int32_t sourceOffset, destOffset, destLen;
        bool ignore;
        TConvertStatus status;
        const char* written;  // what the destination holds afterwards
        int32_t destLenAfter;
    } cases[] = {
        {"hello", 0, 0, 3, false, csStringTruncated, "#####", 3},
        {"hello", 0, 0, 3, true, csStringTruncated, "hel", 3},
        {"hello", 0, 0, 5, false, csSuccess, "hello", 5},
        {"hello", 2, 0, 5, false, csSuccess, "llo", 3},
        {"hello", 0, 2, 5, true, csStringTruncated, "##hel", 5},
        {"hi", 0, 2, 8, false, csSuccess, "##hi", 4},
        {"", 0, 0, 4, false, csSuccess, "", 0},
        {"abc", 0, 6, 4, true, csStringTruncated, "#####", 4},  // room below 0: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " " << c.destOffset << " " << c.destLen);
        char ansi[16];
        std::memset(ansi, '#', sizeof(ansi));
        // A zero at index 5 makes an untouched buffer read as "#####". The writer adds its own
        // terminator outside destLen: with destLen 3 the result is "hel", so index 3 was set to
        // zero and the buffer needs one character more than the room.
        ansi[5] = 0;
        // sourceLen goes in as 0 and the whole text is still written, because text writers take
        // the length from the text itself.
        int32_t sourceLen = 0, destLen = c.destLen;
        EXPECT_EQ(TDC::InternalWriteAStr(c.text, c.sourceOffset, sourceLen, ansi, c.destOffset,
                                         destLen, c.ignore),
                  c.status);
        EXPECT_STREQ(ansi, c.written);
        // What a refused strict call leaves in destLen is not checked.
        if (c.status == csSuccess || c.ignore) {
            EXPECT_EQ(destLen, c.destLenAfter);
        }

        // The UTF-16 writer counts code units the same way.
        String wideText(c.text, c.text + std::strlen(c.text));
        char16_t wide[16];
        std::fill(std::begin(wide), std::end(wide), u'#');
        wide[5] = 0;
        sourceLen = 0;
        destLen = c.destLen;
        EXPECT_EQ(TDC::InternalWriteWStr(wideText.c_str(), c.sourceOffset, sourceLen, wide,
                                         c.destOffset, destLen, c.ignore),
                  c.status);
        EXPECT_EQ(String(wide), String(c.written, c.written + std::strlen(c.written)));
    }
}

// These writers take the address of a pointer and may put a new heap buffer behind it, so the text
// has to be read through slot again after each call.
TEST(TextWritersTest, HeapWritersKeepThePrefixAndReplaceTheBuffer) {
    TStringHeap heap;
    char* slot = nullptr;
    int32_t sourceLen = 0, destLen = 10;
    ASSERT_EQ(TDC::InternalWriteExtAStr("abcdef", 0, sourceLen, &slot, 0, destLen, false, &heap),
              csSuccess);
    EXPECT_STREQ(slot, "abcdef");
    EXPECT_EQ(destLen, 6);

    destLen = 10;
    // Offset 3 keeps "abc" from the old text and drops "def", since the new text ends the string.
    ASSERT_EQ(TDC::InternalWriteExtAStr("XYZ", 0, sourceLen, &slot, 3, destLen, false, &heap),
              csSuccess);
    EXPECT_STREQ(slot, "abcXYZ");
    EXPECT_EQ(destLen, 6);

    destLen = 4;
    // Five characters do not fit in 4, and a refused strict call must not even swap the buffer.
    char* before = slot;
    EXPECT_EQ(TDC::InternalWriteExtAStr("12345", 0, sourceLen, &slot, 0, destLen, false, &heap),
              csStringTruncated);
    EXPECT_EQ(slot, before);

    // An offset past the old text reads only the old buffer; the gap is zeros.
    char16_t* wslot = heap.AllocWideStr(u"ab");
    destLen = 40;
    ASSERT_EQ(TDC::InternalWriteExtWStr(u"Z", 0, sourceLen, &wslot, 30, destLen, false, &heap),
              csSuccess);
    // The string ends at the zero after "ab", so the character at index 30 needs its own check.
    EXPECT_EQ(String(wslot), u"ab");
    EXPECT_EQ(wslot[30], u'Z');
    EXPECT_EQ(wslot[31], 0);
    // The buffers belong to the caller once written and go back to the heap they came from.
    heap.DisposeBuf(wslot);
    heap.DisposeBuf(slot);
}

// ---- Binary writers

TEST(BinaryWritersTest, BytesAreZeroFilledVarBytesCarryTheirLength) {
    const uint8_t source[] = {1, 2, 3, 4, 5};
    uint8_t dest[8];
    std::memset(dest, 0xAA, sizeof(dest));
    // For binary data sourceLen does limit the read, here to the first 2 of 5 bytes.
    int32_t sourceLen = 2, destLen = 5;
    EXPECT_EQ(TDC::InternalWriteBytes(source, 0, sourceLen, dest, 0, destLen, false), csSuccess);
    EXPECT_EQ(destLen, 2);
    // The room of 5 is padded with zeros after the 2 data bytes, and 0xAA at index 5 shows that
    // nothing was written past it. destLen reports the data only, not the padding.
    const uint8_t expected[] = {1, 2, 0, 0, 0, 0xAA};
    EXPECT_EQ(std::memcmp(dest, expected, sizeof(expected)), 0);

    sourceLen = 5;
    destLen = 3;
    // Source offset 1 leaves the 4 bytes 2, 3, 4, 5 for a room of 3. The strict call keeps the old
    // 1 in dest[0]. With the flag, 2, 3, 4 are stored, sourceLen reports the 4 bytes that were
    // available and destLen the 3 written.
    EXPECT_EQ(TDC::InternalWriteBytes(source, 1, sourceLen, dest, 0, destLen, false),
              csBinaryTruncated);
    EXPECT_EQ(dest[0], 1);
    sourceLen = 5;
    EXPECT_EQ(TDC::InternalWriteBytes(source, 1, sourceLen, dest, 0, destLen, true),
              csBinaryTruncated);
    EXPECT_EQ(sourceLen, 4);
    EXPECT_EQ(destLen, 3);
    EXPECT_EQ(dest[2], 4);

    uint8_t var[10] = {};
    sourceLen = 3;
    destLen = 8;
    // Offset and room count data bytes after the two-byte length word, so offset 2 lands at index
    // 4 and the 10-byte buffer has room for 8. The stored length includes the skipped part: 2 + 3
    // = 5.
    EXPECT_EQ(TDC::InternalWriteVarBytes(source, 0, sourceLen, var, 2, destLen, false), csSuccess);
    uint16_t length;
    std::memcpy(&length, var, 2);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(var[4], 1);
    EXPECT_EQ(var[6], 3);
}

// destLen would allow all 70000 bytes, but the length word holds at most 65535. Cutting the count
// to 16 bits would store 70000 - 65536 = 4464, so the writer has to clip the data instead and
// report the truncation.
TEST(BinaryWritersTest, VarBytesNeverWrapTheirLengthWord) {
    std::vector<uint8_t> source(70000, 7);
    std::vector<uint8_t> dest(2 + 70000);
    int32_t sourceLen = 70000, destLen = 70000;
    EXPECT_EQ(
        TDC::InternalWriteVarBytes(source.data(), 0, sourceLen, dest.data(), 0, destLen, true),
        csBinaryTruncated);
    uint16_t length;
    std::memcpy(&length, dest.data(), 2);
    EXPECT_EQ(length, 0xFFFF);
    EXPECT_EQ(destLen, 0xFFFF);
}

TEST(BinaryWritersTest, ExtVarBytesKeepOnlyWhatTheOldBlockHeld) {
    TStringHeap heap;
    uint8_t* slot = nullptr;
    const uint8_t first[] = {9, 8};
    int32_t sourceLen = 2, destLen = 10;
    ASSERT_EQ(TDC::InternalWriteExtVarBytes(first, 0, sourceLen, &slot, 0, destLen, false, &heap),
              csSuccess);
    const uint8_t second[] = {5};
    sourceLen = 1;
    destLen = 10;
    // The old block holds 2 data bytes and the new data starts at offset 4. Only those 2 can be
    // copied, since reading 4 would run past the old block. Bytes 2 and 3 become zeros and the
    // length is 4 + 1 = 5.
    ASSERT_EQ(TDC::InternalWriteExtVarBytes(second, 0, sourceLen, &slot, 4, destLen, false, &heap),
              csSuccess);
    uint16_t length;
    std::memcpy(&length, slot, 2);
    EXPECT_EQ(length, 5);
    const uint8_t expected[] = {9, 8, 0, 0, 5};
    EXPECT_EQ(std::memcmp(slot + 2, expected, 5), 0);
    heap.DisposeBuf(slot);
}

// ---- BLOB writers

class BlobSlot {
public:
    // Owns one blob for a test. The flag sets the text kind, which the memo writers check.
    explicit BlobSlot(bool unicode) : fBlob(new TBlob(unicode)) {}
    // The blob is reference counted, so the reference is given back with Release instead of
    // deleting the object.
    ~BlobSlot() { fBlob->Release(); }
    // The writers expect the address of a variable holding the blob pointer, not the pointer
    // itself.
    void* Slot() { return &FHandle; }
    TBlob* Blob() { return fBlob; }

private:
    TBlob* fBlob;
    // Initialized from fBlob, so it has to stay declared after it: members are initialized in
    // declaration order.
    void* FHandle = fBlob;
};

TEST(BlobWritersTest, LimitOnlyWhenTheRoomIsPositive) {
    std::vector<uint8_t> big(100000, 3);
    BlobSlot blob(false);
    // A destLen of 0 means no limit here, unlike in the text and byte writers, so all 100000 bytes
    // are stored.
    int32_t sourceLen = int32_t(big.size()), destLen = 0;
    EXPECT_EQ(TDC::InternalWriteBlob(big.data(), 0, sourceLen, blob.Slot(), 0, destLen, false),
              csSuccess);
    EXPECT_EQ(blob.Blob()->GetSize(), 100000u);
    EXPECT_TRUE(blob.Blob()->GetRollbackEnabled());

    const uint8_t small[] = {1, 2, 3, 4, 5};
    sourceLen = 5;
    destLen = 3;
    EXPECT_EQ(TDC::InternalWriteBlob(small, 0, sourceLen, blob.Slot(), 0, destLen, false),
              csBinaryTruncated);
    // The strict call must fail before it clears the blob, or the old contents would be lost.
    EXPECT_EQ(blob.Blob()->GetSize(), 100000u);
    sourceLen = 5;
    EXPECT_EQ(TDC::InternalWriteBlob(small, 0, sourceLen, blob.Slot(), 0, destLen, true),
              csBinaryTruncated);
    EXPECT_EQ(blob.Blob()->GetAsBytes(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(destLen, 3);

    // A nonzero offset appends without clearing.
    sourceLen = 5;
    // The call before left 3 in destLen, so it is set back to 0 to write without a limit.
    destLen = 0;
    EXPECT_EQ(TDC::InternalWriteBlob(small, 3, sourceLen, blob.Slot(), 3, destLen, false),
              csSuccess);
    EXPECT_EQ(blob.Blob()->GetAsBytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(destLen, 5);
}

// Lengths and offsets count characters, not bytes: a limit of 3 keeps "abc", which takes 6 bytes
// in UTF-16, and offset 1 then keeps only "a" in front of "xy".
TEST(BlobWritersTest, MemosCountCharactersAndCheckTheTextKind) {
    BlobSlot wide(true);
    int32_t sourceLen = 0, destLen = 3;
    EXPECT_EQ(TDC::InternalWriteWideMemo(u"abcdef", 0, sourceLen, wide.Slot(), 0, destLen, true),
              csStringTruncated);
    EXPECT_EQ(wide.Blob()->GetAsWideString(), u"abc");
    destLen = 0;
    EXPECT_EQ(TDC::InternalWriteWideMemo(u"xy", 0, sourceLen, wide.Slot(), 1, destLen, false),
              csSuccess);
    EXPECT_EQ(wide.Blob()->GetAsWideString(), u"axy");

    BlobSlot ansi(false);
    destLen = 0;
    // The explicit length 3 is needed because a plain literal would end the std::string at the
    // zero character.
    EXPECT_EQ(TDC::InternalWriteMemo(std::string("a\0b", 3), 0, sourceLen, ansi.Slot(), 0, destLen,
                                     false),
              csSuccess);
    EXPECT_EQ(ansi.Blob()->GetSize(), 3u);  // zero characters count

    // The narrow writer refuses a Unicode blob and the wide writer an ANSI one, so the two
    // encodings cannot mix in one blob.
    EXPECT_THROW(TDC::InternalWriteMemo("x", 0, sourceLen, wide.Slot(), 0, destLen, false),
                 platform::EAssertionFailed);
    EXPECT_THROW(TDC::InternalWriteWideMemo(u"x", 0, sourceLen, ansi.Slot(), 0, destLen, false),
                 platform::EAssertionFailed);
}

// ---- Numbers

TEST(NarrowingTest, OutOfRangeKeepsTheDestinationOrStoresTheBound) {
    // The store functions share one signature, which lets a single loop cover the widths. The
    // values sit at or beyond the bounds: 4294967295 still fits in 32 unsigned bits, while
    // 4294967296 is one too many and is stored as 4294967295.
    struct Case {
        TConvertStatus (*store)(int64_t, void*, bool);
        int size;
        int64_t value;
        TConvertStatus status;
        int64_t ignored;  // stored under IgnoreConvertErrors
        bool isSigned;
    } cases[] = {
        {TDC::InternalStoreInt8, 1, 200, csValueOutOfRange, 127, true},
        {TDC::InternalStoreInt8, 1, -200, csValueOutOfRange, -128, true},
        {TDC::InternalStoreInt8, 1, -128, csSuccess, -128, true},
        {TDC::InternalStoreUInt8, 1, 255, csSuccess, 255, false},
        {TDC::InternalStoreUInt8, 1, -1, csValueOutOfRange, 0, false},
        {TDC::InternalStoreInt16, 2, 40000, csValueOutOfRange, 32767, true},
        {TDC::InternalStoreUInt16, 2, 70000, csValueOutOfRange, 65535, false},
        {TDC::InternalStoreInt32, 4, -3000000000LL, csValueOutOfRange, -2147483648LL, true},
        {TDC::InternalStoreUInt32, 4, 4294967295LL, csSuccess, 4294967295LL, false},
        {TDC::InternalStoreUInt32, 4, 4294967296LL, csValueOutOfRange, 4294967295LL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        uint8_t dest[8];
        std::memset(dest, 0x5A, sizeof(dest));
        EXPECT_EQ(c.store(c.value, dest, false), c.status);
        if (c.status != csSuccess) {
            EXPECT_EQ(dest[0], 0x5A);
        }
        EXPECT_EQ(c.store(c.value, dest, true), c.status);
        int64_t stored = 0;
        // The bytes are read back with the type's own width and sign, so the byte 0x80 becomes
        // -128 and not 128.
        if (c.isSigned) {
            if (c.size == 1) stored = int8_t(dest[0]);
            if (c.size == 2) {
                int16_t v;
                std::memcpy(&v, dest, 2);
                stored = v;
            }
            if (c.size == 4) {
                int32_t v;
                std::memcpy(&v, dest, 4);
                stored = v;
            }
        } else {
            uint32_t v = 0;
            // Only the first c.size bytes are copied into a zeroed word, which gives the right
            // number where the low byte is stored first.
            std::memcpy(&v, dest, size_t(c.size));
            stored = v;
        }
        EXPECT_EQ(stored, c.ignored);
        EXPECT_EQ(dest[c.size], 0x5A);  // nothing beyond the destination's width
    }
}

// The result is a 64-bit integer counting ten-thousandths, so 1.5 becomes 15000. 1.23456 would be
// 12345.6 and is cut to 12345 with csFractionTruncated. 0.1 has no exact binary form, yet it must
// succeed as 1000. 1e15 would need 1e19, more than 64 bits hold, and gets a bound slightly below
// the int64 maximum. A given scale is checked as well: with scale 1, 12500 is cut to 12000.
TEST(BcdChecksTest, ExtendedToBCDCutsDecimalsTowardZero) {
    struct Case {
        double value;
        int32_t precision, scale;
        TConvertStatus status;
        int64_t ignored;  // stored under IgnoreConvertErrors
    } cases[] = {
        {1.5, 0, 0, csSuccess, 15000},
        {1.23456, 0, 0, csFractionTruncated, 12345},
        {-1.23456, 0, 0, csFractionTruncated, -12345},
        {0.1, 0, 0, csSuccess, 1000},
        {1e15, 0, 0, csValueOutOfRange, 9223372036854770000},
        {-1e15, 0, 0, csValueOutOfRange, -9223372036854770000},
        {1.25, 10, 1, csInvalidValueScale, 12000},
        {1.2, 10, 1, csSuccess, 12000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        int64_t dest = 77;
        TConvertStatus status =
            TDC::InternalExtendedToBCD(c.value, &dest, c.precision, c.scale, false);
        EXPECT_EQ(status, c.status);
        if (c.status != csSuccess) {
            EXPECT_EQ(dest, 77);
        }
        EXPECT_EQ(TDC::InternalExtendedToBCD(c.value, &dest, c.precision, c.scale, true), c.status);
        EXPECT_EQ(dest, c.ignored);
    }
    int64_t dest = 77;
    // NaN compares false with both bounds, so it needs its own handling to be rejected instead of
    // slipping past a range test.
    EXPECT_EQ(TDC::InternalExtendedToBCD(std::nan(""), &dest, 0, 0, false), csValueOutOfRange);
    EXPECT_EQ(dest, 77);
}

// Values carry four implied decimals, so scale 2 clears the last two digits: 12345 stands for
// 1.2345 and becomes 12300. Negative values are cut toward zero as well. Scale 4 keeps all the
// digits and -1 turns the check off. Scale 0 is checked only when a precision is given, which is
// why 12345 gives 10000 with precision 10 but stays whole with precision 0.
TEST(BcdChecksTest, ScaleCheckAppliesForScalesZeroToThreeWithAPrecisionOrScale) {
    struct Case {
        int64_t value;
        int32_t precision, scale;
        TConvertStatus status;
        int64_t ignored;
    } cases[] = {
        {12345, 10, 2, csInvalidValueScale, 12300},
        {-12345, 10, 2, csInvalidValueScale, -12300},
        {12300, 10, 2, csSuccess, 12300},
        {12345, 10, 0, csInvalidValueScale, 10000},
        {12345, 0, 0, csSuccess, 12345},  // nothing given: no check
        {12345, 10, 4, csSuccess, 12345},
        {12345, 10, -1, csSuccess, 12345},
        {12345, 0, 3, csInvalidValueScale, 12340},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " scale " << c.scale);
        int64_t dest = 77;
        EXPECT_EQ(TDC::InternalStoreBCD(c.value, &dest, c.precision, c.scale, false), c.status);
        EXPECT_EQ(dest, c.status == csSuccess ? c.value : 77);
        EXPECT_EQ(TDC::InternalStoreBCD(c.value, &dest, c.precision, c.scale, true), c.status);
        EXPECT_EQ(dest, c.ignored);
    }
}

// The scale is checked first, then the whole digits, of which precision minus scale are allowed.
// With 5 and 2, 12345.678 fails on scale in a strict call. Under the flag it is cut to 12345.67,
// then found too large for 3 whole digits and replaced by 999.99, so the later status is returned.
// When the precision is smaller than the scale no whole digits remain: 0.5 passes with 1 and 2,
// while 5.5 becomes 0.99.
TEST(BcdChecksTest, FMTBCDFitCheckSubstitutesTheLargestValueThatFits) {
    struct Case {
        const char16_t* value;
        int32_t precision, scale;
        TConvertStatus strictStatus;  // the first failing check stops a strict call
        TConvertStatus status;        // under IgnoreConvertErrors the last failing one counts
        const char16_t* ignored;
    } cases[] = {
        {u"12345.678", 5, 2, csInvalidValueScale, csValueOutOfRange, u"999.99"},
        {u"-12345.67", 5, 2, csValueOutOfRange, csValueOutOfRange, u"-999.99"},
        {u"12.345", 10, 2, csInvalidValueScale, csInvalidValueScale, u"12.34"},
        {u"12.34", 10, 2, csSuccess, csSuccess, u"12.34"},
        {u"123", 2, 0, csValueOutOfRange, csValueOutOfRange, u"99"},
        {u"0.5", 1, 2, csSuccess, csSuccess, u"0.5"},
        {u"5.5", 1, 2, csValueOutOfRange, csValueOutOfRange, u"0.99"},
        {u"5", 0, 2, csValueOutOfRange, csValueOutOfRange, u"0"},  // no precision: zero
        {u"123", 0, 0, csSuccess, csSuccess, u"123"},              // nothing given: no check
        {u"1.5", 0, 0, csSuccess, csSuccess, u"1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.precision << "," << c.scale);
        platform::TBcd value = platform::StrToBcd(c.value);
        // Starting each case from 77 shows whether the strict call wrote anything.
        platform::TBcd dest = platform::IntegerToBcd(77);
        EXPECT_EQ(TDC::InternalStoreFMTBCD(value, &dest, c.precision, c.scale, false),
                  c.strictStatus);
        EXPECT_EQ(platform::BcdToStr(dest), c.strictStatus == csSuccess ? String(c.value) : u"77");
        EXPECT_EQ(TDC::InternalStoreFMTBCD(value, &dest, c.precision, c.scale, true), c.status);
        EXPECT_EQ(platform::BcdToStr(dest), c.ignored);
    }
}

// ---- Dates and times

int32_t DayNumber(int y, int m, int d) {
    // Takes the expected day number from the platform's own date functions, so no hand-computed
    // constants are needed.
    return platform::DateTimeToTimeStamp(platform::EncodeDate(y, m, d)).Date;
}

// A time after the date is dropped with csDataTruncated, but the date is still stored; blanks
// around the text cost nothing. Text that cannot be parsed stores DateDelta for a date and 0 for a
// time under the flag. 10:20:30 is 37230 seconds, stored as 37230000 milliseconds, and ".5" means
// half a second, so it adds 500 and not 5.
TEST(DateParsingTest, DatesAndTimesWithAndWithoutFormats) {
    struct Case {
        bool isDate;
        const char16_t* text;
        const char16_t* format;
        TConvertStatus status;
        int32_t stored;  // day number or milliseconds
    } cases[] = {
        {true, u"2019-12-16 10:00", u"YYYY-MM-DD", csDataTruncated, DayNumber(2019, 12, 16)},
        {true, u" 2019-12-16 ", u"YYYY-MM-DD", csSuccess, DayNumber(2019, 12, 16)},
        {true, u"16.12.2019", u"DD.MM.YYYY", csSuccess, DayNumber(2019, 12, 16)},
        {true, u"12.16.2019", u"MM.DD.YYYY", csSuccess, DayNumber(2019, 12, 16)},
        {true, u"2019-12-16", u"", csSuccess, DayNumber(2019, 12, 16)},
        {true, u"2019-13-16", u"YYYY-MM-DD", csInvalidDateTimeValue, platform::DateDelta},
        {true, u"garbage", u"", csInvalidDateTimeValue, platform::DateDelta},
        {false, u"10:20:30", u"HH:NN:SS", csSuccess, (10 * 3600 + 20 * 60 + 30) * 1000},
        {false, u"10:20:30.5", u"HH:NN:SS.ZZZ", csSuccess, (10 * 3600 + 20 * 60 + 30) * 1000 + 500},
        {false, u"25:00", u"HH:NN", csInvalidDateTimeValue, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(String(c.text).size());
        int32_t dest = 12345;
        auto parse = c.isDate ? TDC::InternalStrToDate : TDC::InternalStrToTime;
        EXPECT_EQ(parse(c.text, c.format, false, &dest), c.status);
        // Only unparsable text is known to leave the destination alone. The truncated case is not
        // checked here.
        if (c.status == csInvalidDateTimeValue) {
            EXPECT_EQ(dest, 12345);
        }
        EXPECT_EQ(parse(c.text, c.format, true, &dest), c.status);
        EXPECT_EQ(dest, c.stored);
    }

    platform::TDateTime value;
    // ASSERT is used because value is set only when the parse succeeds.
    ASSERT_TRUE(TDC::InternalStrToDateTime(u"16.12.2019 10:30", u"DD.MM.YYYY HH:NN", value));
    EXPECT_DOUBLE_EQ(value, platform::EncodeDateTime(2019, 12, 16, 10, 30, 0, 0));
    // Text that does not match the format is reported by the return value, not by an exception.
    EXPECT_FALSE(TDC::InternalStrToDateTime(u"16.12.2019", u"YYYY-MM-DD HH:NN", value));
}

TEST(DateParsingTest, ParsingWithAFormatLeavesTheSharedSettingsAlone) {
    // This must be a copy: a reference would follow later changes and compare the settings with
    // themselves.
    const platform::TFormatSettings before = ConverterFormatSettings();
    int32_t dest;
    TDC::InternalStrToDate(u"16.12.2019", u"DD.MM.YYYY", false, &dest);
    EXPECT_EQ(ConverterFormatSettings().ShortDateFormat, before.ShortDateFormat);
    EXPECT_EQ(ConverterFormatSettings().DateSeparator, before.DateSeparator);
    // The shared settings carry no month names, and a parse must not fill them in.
    EXPECT_TRUE(ConverterFormatSettings().ShortMonthNames[0].empty());
}

// Two threads parsing with different formats must not see each other's format.
TEST(DateParsingTest, ConcurrentParsesWithDifferentFormatsStayCorrect) {
    const int32_t expected = DayNumber(2019, 12, 16);
    // Both texts name the same day, so a format taken from the other thread would show up as a
    // failed parse or a wrong day.
    auto worker = [&](const char16_t* text, const char16_t* format, int& failures) {
        for (int i = 0; i < 2000; ++i) {
            int32_t dest = 0;
            if (TDC::InternalStrToDate(text, format, false, &dest) != csSuccess || dest != expected)
                ++failures;
        }
    };
    int failuresA = 0, failuresB = 0;
    // std::thread copies its arguments, so std::ref is needed for the counter to reach the test.
    // Each thread has its own counter and they are read only after both joins, which makes locking
    // unnecessary.
    std::thread a(worker, u"16.12.2019", u"DD.MM.YYYY", std::ref(failuresA));
    std::thread b(worker, u"2019-12-16", u"YYYY-MM-DD", std::ref(failuresB));
    a.join();
    b.join();
    EXPECT_EQ(failuresA, 0);
    EXPECT_EQ(failuresB, 0);
}

// A format that is too long first loses its AM/PM marker together with the blank before it, then
// the end of its milliseconds: length 10 leaves one z, and length 8 removes the dot too. Nothing
// else is cut, so the result can stay longer than destLen, as with the 19-character date and time
// format for length 10. A marker with nothing in front of it is kept.
TEST(FitFormatToLengthTest, DropsMarkersThenMilliseconds) {
    struct Case {
        const char16_t* format;
        int32_t destLen;
        const char16_t* result;
    } cases[] = {
        {u"hh:nn:ss AM/PM", 8, u"hh:nn:ss"},
        {u"hh:nn:ss.zzz", 8, u"hh:nn:ss"},
        {u"hh:nn:ss", 8, u"hh:nn:ss"},
        {u"hh:nn", 8, u"hh:nn"},
        {u"hh:nn:ss ampm", 8, u"hh:nn:ss ampm"},  // case-sensitive markers
        {u"hh:nn:ss AMPM", 8, u"hh:nn:ss"},
        {u"hh:nn A/P", 5, u"hh:nn"},
        {u"hh:nn:ss.zzz", 10, u"hh:nn:ss.z"},
        {u"AM/PM", 2, u"AM/PM"},
        {u"yyyy-mm-dd hh:nn:ss", 10, u"yyyy-mm-dd hh:nn:ss"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.destLen);
        EXPECT_EQ(TDC::FitFormatToLength(c.format, c.destLen), c.result);
    }
}

// A date of all zeros is accepted as a value with only a time, but a year or month of zero next to
// other nonzero date parts is not. The day is checked against the real month, so 29 February
// passes in 2020 and fails in 2019. Hour 24 and second 60 are out of range.
TEST(CheckSQLTimeStampTest, ValidatesDateAndTimeParts) {
    using platform::TSQLTimeStamp;
    struct Case {
        TSQLTimeStamp value;
        bool valid;
    } cases[] = {
        {{2019, 2, 29, 0, 0, 0, 0}, false}, {{2019, 13, 1, 0, 0, 0, 0}, false},
        {{2020, 2, 29, 0, 0, 0, 0}, true},  {{0, 0, 0, 0, 0, 0, 0}, true},
        {{0, 0, 0, 0, 0, 0, 999}, true},    {{0, 0, 0, 12, 30, 0, 0}, true},
        {{0, 0, 0, 24, 0, 0, 0}, false},    {{2020, 1, 1, 23, 59, 60, 0}, false},
        {{0, 1, 1, 0, 0, 0, 0}, false},     {{2020, 0, 1, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value.Year << "-" << c.value.Month << "-"
                                        << c.value.Day << " " << c.value.Hour);
        // Ones in all the fields show that result is written in both outcomes. There is no ignore
        // flag here: an invalid value still replaces result, with 1899-12-30 at midnight.
        TSQLTimeStamp result{1, 1, 1, 1, 1, 1, 1};
        EXPECT_EQ(TDC::CheckSQLTimeStamp(c.value, result),
                  c.valid ? csSuccess : csInvalidSQLTimeStampValue);
        const TSQLTimeStamp zero{1899, 12, 30, 0, 0, 0, 0};
        EXPECT_EQ(result, c.valid ? c.value : zero);
    }
}

}  // namespace
}  // namespace dal
