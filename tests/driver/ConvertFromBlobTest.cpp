/*
 * Exercises the converters that read a BLOB or memo from a record slot and turn it into numbers,
 * dates, timestamps, byte blocks, variants and text. A table row typically becomes a BlobSlot and
 * a TConvertInfo, the converter is called by name, and the returned status is compared along with
 * what landed. Binary destinations start as 0xAA, so a byte left alone can be told from a written
 * zero. IgnoreConvertErrors decides what lands after a failure, while the error status is still
 * returned. The last test runs no conversion and checks which converter the manager picks for a
 * pair of types.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataHeap.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Variants.h"
#include "tests/driver/ConvertTestSupport.h"

namespace dal {
namespace {

using namespace convert_test;

// A BLOB in a record slot, released at the end of the test.
class BlobSlot {
public:
    // Empty data skips the write, so the BLOB keeps no content; the tests rely on this for the
    // empty-value rows.
    explicit BlobSlot(const Bytes& data, bool isUnicode = false) : fBlob(new TBlob(isUnicode)) {
        if (!data.empty()) fBlob->Write(0, uint32_t(data.size()), data.data());
        FHandle = fBlob->GetGCHandle();
    }
    // The slot owns its BLOB and frees it here, which is why copying is deleted: two copies would
    // free the same BLOB twice.
    ~BlobSlot() { fBlob->Free(); }
    BlobSlot(const BlobSlot&) = delete;
    BlobSlot& operator=(const BlobSlot&) = delete;

    // Converters take the address of the field that holds the handle, as in a record buffer, and
    // not the handle itself. The pointer is valid only while this object lives.
    void* Slot() { return &FHandle; }
    TBlob* Blob() { return fBlob; }

private:
    TBlob* fBlob;
    void* FHandle;
};

// Converts the BLOB into a destination of `destSize` bytes prefilled with 0xAA.
Bytes ConvertBlob(const char* name, const Bytes& blobData, size_t destSize, bool ignore,
                  TConvertStatus& status) {
    // The BLOB is freed on return, which is fine because the caller gets only the destination
    // bytes and the status.
    BlobSlot blob(blobData);
    Bytes dest(destSize, 0xAA);
    TConvertInfo info;
    info.Source = blob.Slot();
    info.Dest = dest.data();
    info.IgnoreConvertErrors = ignore;
    status = Convert(name, info);
    return dest;
}

// The BLOB size must equal the destination size, with empty as the one exception. Three bytes into
// an Int32 leave AA AA AA AA when strict and 01 02 03 AA under ignore, so the missing byte is not
// cleared. Ten bytes into an Int64 under ignore stop after the eighth, and the status is
// csInvalidBlobValue in both modes.
TEST(ConvertFromBlobTest, FixedSizeDestinationsTakeTheImageOnlyAtTheirSize) {
    struct Case {
        const char* name;
        Bytes blob;
        size_t destSize;
        bool ignore;
        TConvertStatus status;
        Bytes dest;
    } cases[] = {
        // An empty BLOB is a zero value.
        {"BlobToInt32", {}, 4, false, csSuccess, {0, 0, 0, 0}},
        {"BlobToFMTBCD", {}, 34, false, csSuccess, Bytes(34, 0)},
        {"BlobToInt32", {1, 0, 0, 0}, 4, false, csSuccess, {1, 0, 0, 0}},
        {"BlobToUInt8", {0xFE}, 1, false, csSuccess, {0xFE}},
        {"BlobToExtended", Bytes(10, 7), 10, false, csSuccess, Bytes(10, 7)},
        {"BlobToFMTBCD", Bytes(34, 9), 34, false, csSuccess, Bytes(34, 9)},
        // Another size: nothing lands, or under ignore the leading bytes that fit.
        {"BlobToInt32", {1, 2, 3}, 4, false, csInvalidBlobValue, {0xAA, 0xAA, 0xAA, 0xAA}},
        {"BlobToInt32", {1, 2, 3}, 4, true, csInvalidBlobValue, {1, 2, 3, 0xAA}},
        {"BlobToInt64",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         8,
         true,
         csInvalidBlobValue,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"BlobToInt16", {1, 2, 3}, 2, false, csInvalidBlobValue, {0xAA, 0xAA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " of " << c.blob.size() << " bytes");
        // Left unset on purpose of order: ConvertBlob fills it inside the first comparison, so the
        // status check has to come second.
        TConvertStatus status;
        EXPECT_EQ(ConvertBlob(c.name, c.blob, c.destSize, c.ignore, status), c.dest);
        EXPECT_EQ(status, c.status);
    }
}

// Unlike the other fixed-size targets, a size error here still overwrites the destination. True is
// the 16-bit value -1, whatever nonzero image the BLOB held: bytes 00 01 read as 256 and come out
// as -1. A single byte 01 counts only under ignore; the strict run writes 0 for the same BLOB.
TEST(ConvertFromBlobTest, BoolIsAlwaysWrittenFromTheLeadingBytes) {
    struct Case {
        Bytes blob;
        bool ignore;
        TConvertStatus status;
        int16_t value;
    } cases[] = {
        {{}, false, csSuccess, 0},
        {{0, 1}, false, csSuccess, -1},
        {{0, 0}, false, csSuccess, 0},
        {{0}, true, csInvalidBlobValue, 0},
        {{1}, true, csInvalidBlobValue, -1},
        // Without ignore no byte is taken, so the word reads False.
        {{1}, false, csInvalidBlobValue, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blob.size() << " bytes, ignore " << c.ignore);
        TConvertStatus status;
        Bytes dest = ConvertBlob("BlobToBool", c.blob, 2, c.ignore, status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(dest, ImageOf(c.value));
    }
}

// The sign is checked after the copy, so a strict run returns csInvalidDateTimeValue with -5
// already in the destination. Under ignore the bad value is replaced, by day 693594 for a date and
// by 0 for a time.
TEST(ConvertFromBlobTest, DateAndTimeRejectNegativeValues) {
    struct Case {
        const char* name;
        Bytes blob;
        bool ignore;
        TConvertStatus status;
        // The 0xAA fill takes part in the short row. Bytes 01 02 03 under ignore leave AA on top,
        // which makes the little-endian integer negative, so the status turns from a size error
        // into csInvalidDateTimeValue. Five bytes 01 to 05 fill all four places, read as positive
        // 0x04030201, and keep csInvalidBlobValue.
        Bytes dest;
    } cases[] = {
        {"BlobToDate", ImageOf<int32_t>(738000), false, csSuccess, ImageOf<int32_t>(738000)},
        {"BlobToDate", {}, false, csSuccess, ImageOf<int32_t>(0)},
        {"BlobToDate", ImageOf<int32_t>(-5), false, csInvalidDateTimeValue, ImageOf<int32_t>(-5)},
        {"BlobToDate", ImageOf<int32_t>(-5), true, csInvalidDateTimeValue,
         ImageOf<int32_t>(693594)},
        {"BlobToTime", ImageOf<int32_t>(-1), true, csInvalidDateTimeValue, ImageOf<int32_t>(0)},
        {"BlobToTime", {1, 2, 3, 4, 5}, false, csInvalidBlobValue, Bytes(4, 0xAA)},
        // Under ignore the partial image stands unless it reads negative.
        {"BlobToDate", {1, 2, 3, 4, 5}, true, csInvalidBlobValue, {1, 2, 3, 4}},
        {"BlobToDate", {1, 2, 3}, true, csInvalidDateTimeValue, ImageOf<int32_t>(693594)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " of " << c.blob.size() << " bytes");
        TConvertStatus status;
        EXPECT_EQ(ConvertBlob(c.name, c.blob, 4, c.ignore, status), c.dest);
        EXPECT_EQ(status, c.status);
    }
}

TEST(ConvertFromBlobTest, DateTimeChecksTheMillisecondCount) {
    // Day 693594 times 86400000 milliseconds, the same replacement day that BlobToDate uses.
    const double zeroDate = 59926521600000.0;
    // A NaN compares false with everything, so a plain "less than zero" check would let it
    // through; the row below makes sure it is refused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Bytes blob;
        bool ignore;
        TConvertStatus status;
        // A valid count is copied bit for bit, so the half millisecond in the first row survives.
        // The three-byte row under ignore ends as the zero date but keeps csInvalidBlobValue,
        // whereas BlobToDate reports csInvalidDateTimeValue for a BLOB of that length.
        Bytes dest;
    } cases[] = {
        {ImageOf(63700000000000.5), false, csSuccess, ImageOf(63700000000000.5)},
        {ImageOf(-86400000.0), false, csInvalidDateTimeValue, ImageOf(-86400000.0)},
        {ImageOf(-86400000.0), true, csInvalidDateTimeValue, ImageOf(zeroDate)},
        // A count that is no number at all, or beyond 64 bits, is no moment.
        {ImageOf(nan), true, csInvalidDateTimeValue, ImageOf(zeroDate)},
        {ImageOf(1e300), true, csInvalidDateTimeValue, ImageOf(zeroDate)},
        {{1, 2, 3}, true, csInvalidBlobValue, ImageOf(zeroDate)},
        {{1, 2, 3}, false, csInvalidBlobValue, Bytes(8, 0xAA)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blob.size() << " bytes, ignore " << c.ignore);
        TConvertStatus status;
        EXPECT_EQ(ConvertBlob("BlobToDateTime", c.blob, 8, c.ignore, status), c.dest);
        EXPECT_EQ(status, c.status);
    }
}

// A strict failure on the content leaves the bad stamp in the destination, while a failure on the
// size leaves the fill. An empty BLOB gives sixteen zero bytes and succeeds, although month 0 and
// day 0 are no calendar date. Fifteen zero bytes are one short and are refused.
TEST(ConvertFromBlobTest, SQLTimeStampIsValidatedAfterTheCopy) {
    const platform::TSQLTimeStamp valid{2020, 2, 29, 12, 30, 0, 5};
    const platform::TSQLTimeStamp badMonth{2019, 13, 1, 0, 0, 0, 0};
    // What ignore puts in place of a bad stamp is the stamp of date-time 0, not an all-zero
    // structure.
    const platform::TSQLTimeStamp zero = platform::DateTimeToSQLTimeStamp(0);
    struct Case {
        Bytes blob;
        bool ignore;
        TConvertStatus status;
        Bytes dest;
    } cases[] = {
        {ImageOf(valid), false, csSuccess, ImageOf(valid)},
        {ImageOf(badMonth), false, csInvalidSQLTimeStampValue, ImageOf(badMonth)},
        {ImageOf(badMonth), true, csInvalidSQLTimeStampValue, ImageOf(zero)},
        {{}, false, csSuccess, Bytes(16, 0)},
        {Bytes(15, 0), false, csInvalidBlobValue, Bytes(16, 0xAA)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blob.size() << " bytes, ignore " << c.ignore);
        TConvertStatus status;
        EXPECT_EQ(ConvertBlob("BlobToSQLTimeStamp", c.blob, 16, c.ignore, status), c.dest);
        EXPECT_EQ(status, c.status);
    }
}

TEST(ConvertFromBlobTest, BinaryDestinationsReadFromTheSourceOffset) {
    struct Case {
        const char* name;
        // The room counts data bytes only. BlobToVarBytes with room 4 lands four bytes behind a
        // two-byte length, so six bytes of the buffer are used.
        int32_t sourceOffset, destLen;
        bool ignore;
        TConvertStatus status;
        Bytes written;  // the data that lands
        // On success DestLen shrinks to what was copied: offset 3 in a six-byte BLOB with room 10
        // leaves 3.
        int32_t destLenAfter;
    } cases[] = {
        {"BlobToBytes", 0, 4, false, csBinaryTruncated, {}, 4},
        {"BlobToBytes", 0, 4, true, csBinaryTruncated, {1, 2, 3, 4}, 4},
        {"BlobToBytes", 0, 6, false, csSuccess, {1, 2, 3, 4, 5, 6}, 6},
        {"BlobToBytes", 2, 4, false, csSuccess, {3, 4, 5, 6}, 4},
        {"BlobToBytes", 9, 4, false, csSuccess, {}, 0},  // offset past the end: nothing
        {"BlobToVarBytes", 0, 4, true, csBinaryTruncated, {1, 2, 3, 4}, 4},
        {"BlobToVarBytes", 3, 10, false, csSuccess, {4, 5, 6}, 3},
        {"BlobToExtVarBytes", 0, 10, false, csSuccess, {1, 2, 3, 4, 5, 6}, 6},
        {"BlobToExtVarBytes", 0, 5, true, csBinaryTruncated, {1, 2, 3, 4, 5}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " offset " << c.sourceOffset << " room "
                                        << c.destLen << " ignore " << c.ignore);
        BlobSlot blob({1, 2, 3, 4, 5, 6});
        TStringHeap heap;
        Bytes dest(16, 0xAA);
        uint8_t* heapBlock = nullptr;
        TConvertInfo info;
        info.Source = blob.Slot();
        info.SourceOffset = c.sourceOffset;
        bool ext = std::string(c.name) == "BlobToExtVarBytes";
        // The Ext form gets the address of a pointer and sets it to a block from the string heap;
        // the other forms write straight into the buffer.
        info.Dest = ext ? static_cast<void*>(&heapBlock) : dest.data();
        info.DestLen = c.destLen;
        info.IgnoreConvertErrors = c.ignore;
        info.StringHeap = &heap;
        ASSERT_EQ(Convert(c.name, info), c.status);
        // A strict truncation must leave both possible destinations alone, so neither a length nor
        // data can be read back and the row ends here.
        if (c.status != csSuccess && !c.ignore) {
            EXPECT_EQ(dest, Bytes(16, 0xAA));
            EXPECT_EQ(heapBlock, nullptr);
            continue;
        }
        EXPECT_EQ(info.DestLen, c.destLenAfter);
        Bytes got;
        // Plain bytes carry no length of their own, so DestLen is the only record of how much is
        // data and how much is padding.
        if (std::string(c.name) == "BlobToBytes") {
            got.assign(dest.begin(), dest.begin() + c.destLenAfter);
            // The rest of the room is zero-filled.
            for (int32_t i = c.destLenAfter; i < c.destLen; ++i) EXPECT_EQ(dest[size_t(i)], 0);
        } else {
            const uint8_t* block = ext ? heapBlock : dest.data();
            ASSERT_NE(block, nullptr);
            // The variable-length forms start with a 16-bit length. It is copied out because a
            // byte pointer promises no alignment for a wider read.
            uint16_t length;
            std::memcpy(&length, block, 2);
            got.assign(block + 2, block + 2 + length);
        }
        EXPECT_EQ(got, c.written);
    }
}

TEST(ConvertFromBlobTest, VariantGetsAByteArrayFromTheOffset) {
    BlobSlot blob({10, 20, 30, 40});
    // One variant serves all the offsets, so each round also shows that a new array replaces the
    // one from the round before.
    auto* variant = new TVariantObject();
    void* handle = variant->GetGCHandle();
    for (int32_t offset : {0, 1, 4, 7}) {
        SCOPED_TRACE(offset);
        TConvertInfo info;
        info.Source = blob.Slot();
        info.SourceOffset = offset;
        info.Dest = &handle;
        ASSERT_EQ(Convert("BlobToVariant", info), csSuccess);
        const platform::Variant& value = variant->GetValue();
        // Offsets 4 and 7 both leave nothing to read. The result is then an empty array with
        // bounds 0 and -1, not an error, and its data is not looked at.
        int32_t expected = std::max(4 - offset, 0);
        EXPECT_EQ(info.SourceLen, expected);
        EXPECT_EQ(platform::VarArrayLowBound(value, 1), 0);
        EXPECT_EQ(platform::VarArrayHighBound(value, 1), expected - 1);
        if (expected > 0) {
            auto* data = static_cast<const uint8_t*>(platform::VarArrayLock(value));
            // The source holds 10, 20, 30, 40, so offset 1 must start with 20.
            EXPECT_EQ(data[0], 10 * (offset + 1));
        }
    }
    variant->Free();
}

// Widens one char at a time, which is right only for plain ASCII text, and stops at the first NUL.
template <class Char>
std::basic_string<Char> TextOf(const char* text) {
    return std::basic_string<Char>(text, text + std::strlen(text));
}

// Cutting text to the room returns csSuccess even without ignore, where the binary converters
// report csBinaryTruncated.
TEST(ConvertFromBlobTest, MemosAreCutToTheRoomWithoutAStatus) {
    struct Case {
        const char* name;
        bool unicode;
        // The rows with a NUL inside pass an explicit length, since the literal alone would end
        // there. The result reads as ending at that NUL.
        std::string text;
        // Offset and room count characters, not bytes. In the wide row offset 6 of "hello world"
        // with room 3 gives "wor"; taken as bytes it would start at the fourth character. The room
        // leaves out the terminator, so room 3 yields "hel" plus a NUL.
        int32_t sourceOffset, destOffset, destLen;
        std::string expected;
    } cases[] = {
        {"MemoToAStr", false, std::string(100, 'x'), 0, 0, 20, std::string(20, 'x')},
        {"MemoToWStr", false, std::string("abcd\0efg", 8), 0, 0, 20, "abcd"},
        {"MemoToAStr", false, "hello world", 6, 0, 20, "world"},
        {"MemoToExtAStr", false, "hello", 0, 0, 3, "hel"},
        {"MemoToExtWStr", false, "hello", 1, 0, 20, "ello"},
        {"MemoToAStr", false, "abc", 5, 0, 20, ""},
        {"WideMemoToWStr", true, "hello world", 6, 0, 3, "wor"},
        {"WideMemoToAStr", true, "hello", 0, 0, 20, "hello"},
        {"WideMemoToExtAStr", true, std::string("ab\0cd", 5), 0, 0, 20, "ab"},
        {"WideMemoToExtWStr", true, "hello", 0, 0, 2, "he"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.text);
        Bytes data;
        if (c.unicode) {
            // A wide memo stores two bytes per character, so the ASCII text is widened before its
            // raw bytes go into the BLOB.
            std::u16string wide(c.text.begin(), c.text.end());
            data.resize(wide.size() * 2);
            std::memcpy(data.data(), wide.data(), data.size());
        } else {
            data.assign(c.text.begin(), c.text.end());
        }
        BlobSlot blob(data, c.unicode);
        TStringHeap heap;
        char ansi[64];
        char16_t wide[64];
        void* heapBuffer = nullptr;
        std::string name = c.name;
        // The name selects the kind of destination. "WideMemoToAStr" does not contain "WStr", so
        // the "Wide" of the source cannot be mistaken for a wide result.
        bool toWide = name.find("WStr") != std::string::npos;
        bool toHeap = name.find("Ext") != std::string::npos;
        TConvertInfo info;
        info.Source = blob.Slot();
        info.SourceOffset = c.sourceOffset;
        info.Dest = toHeap ? static_cast<void*>(&heapBuffer)
                           : (toWide ? static_cast<void*>(wide) : static_cast<void*>(ansi));
        info.DestOffset = c.destOffset;
        info.DestLen = c.destLen;
        info.StringHeap = &heap;
        ASSERT_EQ(Convert(c.name, info), csSuccess);
        // The converter clears the offset in the caller's structure, so code that reuses it must
        // set the offset again.
        EXPECT_EQ(info.SourceOffset, 0);
        const void* result = toHeap ? heapBuffer : info.Dest;
        if (toWide) {
            EXPECT_EQ(std::u16string(static_cast<const char16_t*>(result)),
                      TextOf<char16_t>(c.expected.c_str()));
        } else {
            EXPECT_EQ(std::string(static_cast<const char*>(result)), c.expected);
        }
    }
}

TEST(ConvertFromBlobTest, MissingOrMismatchedBlobFailsAnAssertion) {
    char dest[16];
    // The slot itself exists but holds a null handle, which raises an exception instead of
    // returning a status.
    void* empty = nullptr;
    TConvertInfo info;
    info.Source = &empty;
    info.Dest = dest;
    info.DestLen = 8;
    EXPECT_THROW(Convert("BlobToInt32", info), platform::EAssertionFailed);

    // The Unicode flag of the BLOB has to match the converter in both directions. The bytes would
    // be readable either way, so the flag alone decides.
    BlobSlot wide({'a', 0}, true);
    info.Source = wide.Slot();
    EXPECT_THROW(Convert("MemoToAStr", info), platform::EAssertionFailed);
    BlobSlot narrow({'a'}, false);
    info.Source = narrow.Slot();
    EXPECT_THROW(Convert("WideMemoToAStr", info), platform::EAssertionFailed);
}

// BLOB sources share converters with memos: text goes through the Memo members, and a memo read as
// bytes goes through the Blob member.
TEST(ConvertFromBlobTest, RegisteredPairsUseTheBlobAndMemoMembers) {
    TConverterManager manager;
    struct Case {
        uint16_t source, dest;
        const char* get;
    } cases[] = {
        {dtBlob, dtInt32, "BlobToInt32"},       {dtBlob, dtCurrency, "BlobToFloat"},
        {dtBlob, dtAStr, "MemoToAStr"},         {dtMemo, dtExtWStr, "MemoToExtWStr"},
        {dtWideMemo, dtAStr, "WideMemoToAStr"}, {dtMemo, dtBytes, "BlobToBytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.get);
        TOnDemandConverter* converter = manager.DetectOnDemandConverter(c.source, c.dest);
        ASSERT_NE(converter, nullptr);
        EXPECT_EQ(converter->GetGetDataConverter(), TDataConverters::FindProcedure(c.get));
        // Needed beside the comparison above, because an unknown name and an unset converter could
        // both be null and compare equal.
        EXPECT_NE(converter->GetGetDataConverter(), nullptr);
    }
    // The Put side of a binary field shown as a BLOB.
    EXPECT_EQ(manager.DetectOnDemandConverter(dtVarBytes, dtBlob)->GetPutDataConverter(),
              TDataConverters::FindProcedure("BlobToVarBytes"));
}

}  // namespace
}  // namespace dal
