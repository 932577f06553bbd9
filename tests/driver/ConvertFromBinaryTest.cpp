/*
 * Tests the conversion of binary values, held in three storage forms, to fixed-size types, text,
 * other binary forms, blobs, variants and GUIDs. A source object fills the source half of a
 * TConvertInfo, the test sets the destination half, and Convert runs the converter chosen by a
 * composed name such as VarBytesToInt32. Converters also write to the info, for example the
 * resulting length, so a test that reuses one fills it again before the next call. Destinations
 * mostly start with a marker pattern, which shows what a failed or partial conversion left alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataHeap.h"
#include "platform/Variants.h"
#include "tests/driver/ConvertTestSupport.h"

namespace dal {
namespace {

using namespace convert_test;

enum class Kind { Bytes, VarBytes, ExtVarBytes };

// Gives the first part of a converter name; the tests append To and the destination, so these
// texts must agree with the names Convert knows.
const char* PrefixOf(Kind kind) {
    switch (kind) {
        case Kind::Bytes:
            return "Bytes";
        case Kind::VarBytes:
            return "VarBytes";
        case Kind::ExtVarBytes:
            return "ExtVarBytes";
    }
    // Reached only for a value outside the enumerators; it gives such a value a defined result.
    return "";
}

// A binary value in the form its kind keeps it: raw bytes with the length beside them, a
// length word in front, or a string-heap block behind a slot (none for a null value).
class BinarySource {
public:
    // The prefixed image is built first and the heap block is then copied from it, so both
    // variable forms share one layout. The length word has 16 bits, which limits the data of those
    // forms to 65535 bytes.
    BinarySource(Kind kind, const Bytes& data, bool null = false) : FKind(kind) {
        if (kind == Kind::Bytes) {
            fStorage = data;
        } else {
            // Two extra bytes hold the length word. On a little-endian machine the data 1, 2, 3 is
            // stored as 3, 0, 1, 2, 3.
            fStorage.resize(2 + data.size());
            uint16_t length = uint16_t(data.size());
            std::memcpy(fStorage.data(), &length, 2);
            // An empty vector may return a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (!data.empty()) std::memcpy(fStorage.data() + 2, data.data(), data.size());
        }
        // For a null value the slot keeps its null pointer and no block is allocated.
        if (kind == Kind::ExtVarBytes && !null) {
            fBlock = fHeap.NewBuf(int(fStorage.size()));
            std::memcpy(fBlock, fStorage.data(), fStorage.size());
        }
        FLength = int32_t(data.size());
    }

    // Points the info into this object, so the object must outlive the conversion. Destination
    // fields, offsets and the ignore flag are left as they are, which matters when an info is
    // reused.
    void Fill(TConvertInfo& info) {
        // The heap form passes the address of the slot that holds the block pointer, not the block
        // itself.
        info.Source = FKind == Kind::ExtVarBytes ? static_cast<void*>(&fBlock) : fStorage.data();
        // Raw bytes carry no length of their own, so it goes in here; the other forms pass 0
        // because their length word has it.
        info.SourceLen = FKind == Kind::Bytes ? FLength : 0;
    }

private:
    Kind FKind;
    Bytes fStorage;
    TStringHeap fHeap;
    void* fBlock = nullptr;
    int32_t FLength;
};

TEST(ConvertFromBinaryTest, FixedSizeDestinationsNeedTheExactLength) {
    // 2019 is no leap year, so 29 February does not exist and the timestamp is invalid although
    // its size is right.
    const platform::TSQLTimeStamp badDay{2019, 2, 29, 0, 0, 0, 0};
    // A wrong length leaves the destination alone, or with ignore copies what fits: three bytes of
    // four, or eight of nine. A nonzero Bool is normalised to 0xFF, 0xFF. The Time row shows that
    // a value of the right size is copied before it is checked, since -5 is reported and still
    // arrives. With ignore, an invalid Date becomes 693594, and the DateTime fallback is the same
    // day in milliseconds: 693594 * 86400000 = 59926521600000.
    struct Case {
        Kind kind;
        const char* dest;
        Bytes source;
        size_t destSize;
        bool ignore;
        TConvertStatus status;
        Bytes result;
    } cases[] = {
        {Kind::Bytes, "Int32", {1, 0, 0, 0}, 4, false, csSuccess, {1, 0, 0, 0}},
        {Kind::Bytes, "Int32", {1, 2, 3}, 4, false, csInvalidBinaryValue, Bytes(4, 0xAA)},
        {Kind::Bytes, "Int32", {1, 2, 3}, 4, true, csInvalidBinaryValue, {1, 2, 3, 0xAA}},
        {Kind::VarBytes, "Extended", Bytes(10, 3), 10, false, csSuccess, Bytes(10, 3)},
        {Kind::VarBytes, "Int64", Bytes(9, 3), 8, true, csInvalidBinaryValue, Bytes(8, 3)},
        // Unlike a BLOB, an empty binary value is no zero.
        {Kind::VarBytes, "Int16", {}, 2, true, csInvalidBinaryValue, {0xAA, 0xAA}},
        {Kind::ExtVarBytes, "FMTBCD", Bytes(34, 5), 34, false, csSuccess, Bytes(34, 5)},
        {Kind::Bytes, "Bool", {0}, 2, true, csInvalidBinaryValue, {0, 0}},
        {Kind::VarBytes, "Bool", {0, 2}, 2, false, csSuccess, {0xFF, 0xFF}},
        {Kind::ExtVarBytes, "Date", ImageOf<int32_t>(737000), 4, false, csSuccess,
         ImageOf<int32_t>(737000)},
        {Kind::VarBytes, "Date", ImageOf<int32_t>(-5), 4, true, csInvalidDateTimeValue,
         ImageOf<int32_t>(693594)},
        {Kind::Bytes, "Time", ImageOf<int32_t>(-5), 4, false, csInvalidDateTimeValue,
         ImageOf<int32_t>(-5)},
        {Kind::ExtVarBytes, "DateTime", ImageOf(-1.0), 8, true, csInvalidDateTimeValue,
         ImageOf(59926521600000.0)},
        {Kind::ExtVarBytes, "SQLTimeStamp", ImageOf(badDay), 16, true, csInvalidSQLTimeStampValue,
         ImageOf(platform::DateTimeToSQLTimeStamp(0))},
    };
    for (const Case& c : cases) {
        std::string name = std::string(PrefixOf(c.kind)) + "To" + c.dest;
        SCOPED_TRACE(testing::Message() << name << " of " << c.source.size() << " bytes");
        BinarySource source(c.kind, c.source);
        Bytes dest(c.destSize, 0xAA);
        TConvertInfo info;
        source.Fill(info);
        info.Dest = dest.data();
        info.IgnoreConvertErrors = c.ignore;
        EXPECT_EQ(Convert(name, info), c.status);
        // The whole buffer is compared, so bytes that should have stayed 0xAA are checked along
        // with the written ones.
        EXPECT_EQ(dest, c.result);
    }
}

TEST(ConvertFromBinaryTest, ExtVarBytesWithoutABlockIsAnEmptyValue) {
    // The last argument makes the value null: the slot exists, but the pointer in it is null.
    BinarySource source(Kind::ExtVarBytes, {}, true);
    for (const char* name : {"ExtVarBytesToInt32", "ExtVarBytesToDate", "ExtVarBytesToBool"}) {
        SCOPED_TRACE(name);
        Bytes dest(4, 0xAA);
        TConvertInfo info;
        source.Fill(info);
        info.Dest = dest.data();
        // A missing block counts as length 0, which fits none of the fixed sizes, so the result is
        // an error and not a zero value.
        EXPECT_EQ(Convert(name, info), csInvalidBinaryValue);
    }
    // Old text in the buffer proves that the converter writes a terminator for the empty value.
    char text[8] = "xyz";
    TConvertInfo info;
    source.Fill(info);
    info.Dest = text;
    // One less than the buffer size, to leave room for the terminator.
    info.DestLen = 7;
    EXPECT_EQ(Convert("ExtVarBytesToAStr", info), csSuccess);
    EXPECT_STREQ(text, "");
}

TEST(ConvertFromBinaryTest, TextDestinationsTakeTheBytesAsCharacters) {
    // The source offset skips bytes before the conversion: 1 turns hello into ello, and 9 lies
    // past the end and gives an empty text. When five characters meet a room of 3, nothing is
    // delivered without ignore, while with ignore the text is cut to hel; the status reports
    // truncation both times.
    struct Case {
        Kind kind;
        const char* dest;
        Bytes source;
        int32_t sourceOffset, destLen;
        bool ignore;
        TConvertStatus status;
        std::u16string expected;  // code units; 8-bit text compared byte for byte
    } cases[] = {
        {Kind::Bytes,
         "AStr",
         {'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0},
         0,
         20,
         false,
         csSuccess,
         u"abc"},
        // Five bytes make two code units; trailing zero units are dropped.
        {Kind::Bytes, "WStr", {'h', 0, 'i', 0, 'x'}, 0, 20, false, csSuccess, u"hi"},
        {Kind::Bytes, "ExtWStr", {'h', 0, 0, 0}, 0, 20, false, csSuccess, u"h"},
        {Kind::VarBytes, "AStr", {'a', 'b', 0, 'c'}, 0, 20, false, csSuccess, u"ab"},
        {Kind::VarBytes, "WStr", {'o', 0, 'k', 0, '!'}, 0, 20, false, csSuccess, u"ok"},
        {Kind::VarBytes, "AStr", {'h', 'e', 'l', 'l', 'o'}, 1, 20, false, csSuccess, u"ello"},
        {Kind::VarBytes, "AStr", {'h', 'e', 'l', 'l', 'o'}, 9, 20, false, csSuccess, u""},
        {Kind::ExtVarBytes,
         "ExtAStr",
         {'h', 'e', 'l', 'l', 'o'},
         0,
         3,
         false,
         csStringTruncated,
         u""},
        {Kind::ExtVarBytes,
         "ExtAStr",
         {'h', 'e', 'l', 'l', 'o'},
         0,
         3,
         true,
         csStringTruncated,
         u"hel"},
        {Kind::Bytes, "AStr", {0xE9}, 0, 20, false, csSuccess, u"\u00E9"},
    };
    for (const Case& c : cases) {
        std::string name = std::string(PrefixOf(c.kind)) + "To" + c.dest;
        SCOPED_TRACE(testing::Message() << name << " of " << c.source.size() << " bytes");
        BinarySource source(c.kind, c.source);
        TStringHeap heap;
        // Zeroed, so an untouched buffer reads as an empty string. Its 32 units hold the largest
        // room used here, 20, plus a terminator.
        char16_t buffer[32] = {};
        void* heapBuffer = nullptr;
        // Searches for ToExt and not just Ext, because the source prefix ExtVarBytes contains Ext
        // as well.
        bool toHeap = name.find("ToExt") != std::string::npos;
        bool toWide = name.find("WStr") != std::string::npos;
        TConvertInfo info;
        source.Fill(info);
        info.SourceOffset = c.sourceOffset;
        info.Dest = toHeap ? static_cast<void*>(&heapBuffer) : static_cast<void*>(buffer);
        info.DestLen = c.destLen;
        info.IgnoreConvertErrors = c.ignore;
        info.StringHeap = &heap;
        ASSERT_EQ(Convert(name, info), c.status);
        const void* written = toHeap ? heapBuffer : buffer;
        // A slot that is still null means that no heap string was made, which is right only where
        // the row expects no text.
        if (written == nullptr) {
            EXPECT_TRUE(c.expected.empty());
            continue;
        }
        if (toWide) {
            EXPECT_EQ(std::u16string(static_cast<const char16_t*>(written)), c.expected);
        } else {
            // Narrowing keeps the low byte of each code unit, so u00E9 becomes the single byte
            // 0xE9 for the comparison.
            std::string expected(c.expected.begin(), c.expected.end());
            // Both strings are read up to the first zero, so the source a, b, 0, c compares as ab.
            EXPECT_EQ(std::string(static_cast<const char*>(written)), expected);
        }
    }
}

TEST(ConvertFromBinaryTest, BinaryDestinationsCopyFromTheOffset) {
    // In the first row six bytes go into a room of ten: the rest is filled with zeros, yet the
    // length reported afterwards is 6. An offset of 2 leaves four of the six bytes, which just fit
    // a room of 4. An offset of 8 lies past the end and gives an empty value, not an error.
    struct Case {
        Kind kind;
        const char* dest;
        int32_t sourceOffset, destLen;
        bool ignore;
        TConvertStatus status;
        Bytes written;
        int32_t destLenAfter;
    } cases[] = {
        {Kind::VarBytes, "Bytes", 0, 10, false, csSuccess, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0}, 6},
        {Kind::Bytes, "Bytes", 2, 4, false, csSuccess, {3, 4, 5, 6}, 4},
        {Kind::Bytes, "Bytes", 0, 4, false, csBinaryTruncated, {}, 4},
        {Kind::Bytes, "Bytes", 0, 4, true, csBinaryTruncated, {1, 2, 3, 4}, 4},
        {Kind::ExtVarBytes, "VarBytes", 1, 10, false, csSuccess, {2, 3, 4, 5, 6}, 5},
        {Kind::Bytes, "VarBytes", 0, 3, true, csBinaryTruncated, {1, 2, 3}, 3},
        {Kind::VarBytes, "ExtVarBytes", 0, 10, false, csSuccess, {1, 2, 3, 4, 5, 6}, 6},
        {Kind::VarBytes, "ExtVarBytes", 8, 10, false, csSuccess, {}, 0},
    };
    for (const Case& c : cases) {
        std::string name = std::string(PrefixOf(c.kind)) + "To" + c.dest;
        SCOPED_TRACE(testing::Message() << name << " offset " << c.sourceOffset << " room "
                                        << c.destLen << " ignore " << c.ignore);
        BinarySource source(c.kind, {1, 2, 3, 4, 5, 6});
        TStringHeap heap;
        // The largest room used is 10, and a length word adds 2, so 16 bytes are enough for every
        // row.
        Bytes dest(16, 0xAA);
        uint8_t* block = nullptr;
        bool toHeap = std::string(c.dest) == "ExtVarBytes";
        TConvertInfo info;
        source.Fill(info);
        info.SourceOffset = c.sourceOffset;
        info.Dest = toHeap ? static_cast<void*>(&block) : dest.data();
        info.DestLen = c.destLen;
        info.IgnoreConvertErrors = c.ignore;
        info.StringHeap = &heap;
        ASSERT_EQ(Convert(name, info), c.status);
        // A truncation that is not ignored must leave the destination untouched, and there is no
        // written value left to compare.
        if (c.status != csSuccess && !c.ignore) {
            EXPECT_EQ(dest, Bytes(16, 0xAA));
            continue;
        }
        EXPECT_EQ(info.DestLen, c.destLenAfter);
        // This form has no length word, so the expected bytes start at the front of the buffer.
        if (std::string(c.dest) == "Bytes") {
            EXPECT_EQ(Bytes(dest.begin(), dest.begin() + int(c.written.size())), c.written);
        } else {
            const uint8_t* at = toHeap ? block : dest.data();
            // Even an empty value gets a heap block, one whose length word is 0.
            ASSERT_NE(at, nullptr);
            uint16_t length;
            std::memcpy(&length, at, 2);
            // The count comes from the length word just read and the data follows it, so a wrong
            // word fails the comparison too.
            EXPECT_EQ(Bytes(at + 2, at + 2 + length), c.written);
        }
    }
}

TEST(ConvertFromBinaryTest, LongVarBytesKeepTheirFullUnsignedLength) {
    // 40000 is above 32767, so a length word read as signed would give 40000 - 65536 = -25536.
    Bytes data(40000);
    // The bytes are all letters; a zero among them would end the string comparison below too
    // early.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t('a' + i % 26);
    BinarySource source(Kind::VarBytes, data);

    // One character more than the data, for the terminator.
    std::vector<char> text(40001, '#');
    TConvertInfo info;
    source.Fill(info);
    info.Dest = text.data();
    info.DestLen = 40000;
    ASSERT_EQ(Convert("VarBytesToAStr", info), csSuccess);
    EXPECT_EQ(std::string(text.data()), std::string(data.begin(), data.end()));

    Bytes bytes(40000);
    // The first conversion may have changed the source fields, so they are set again, as is the
    // destination length below.
    source.Fill(info);
    info.Dest = bytes.data();
    info.DestLen = 40000;
    ASSERT_EQ(Convert("VarBytesToBytes", info), csSuccess);
    EXPECT_EQ(bytes, data);
}

TEST(ConvertFromBinaryTest, BlobDestinationReplacesOrExtendsTheBlob) {
    TBlob* blob = new TBlob();
    void* handle = blob->GetGCHandle();
    // Eight old bytes against three new ones: if the blob were overwritten without being
    // shortened, some nines would remain.
    blob->SetAsBytes({9, 9, 9, 9, 9, 9, 9, 9});
    BinarySource source(Kind::Bytes, {1, 2, 3});

    TConvertInfo info;
    source.Fill(info);
    info.Dest = &handle;
    info.DestLen = 0;  // no limit
    ASSERT_EQ(Convert("BytesToBlob", info), csSuccess);
    EXPECT_EQ(blob->GetAsBytes(), (Bytes{1, 2, 3}));

    source.Fill(info);
    info.DestOffset = 3;
    // The limit counts from the start of the blob, so 5 minus the offset of 3 leaves 2 bytes for a
    // source of 3.
    info.DestLen = 5;  // room of 2
    EXPECT_EQ(Convert("BytesToBlob", info), csBinaryTruncated);
    // Without ignore, the truncated write is not made at all.
    EXPECT_EQ(blob->GetAsBytes(), (Bytes{1, 2, 3}));
    source.Fill(info);
    // Set again because a conversion can change it; the destination offset is still 3 from above.
    info.DestLen = 5;
    info.IgnoreConvertErrors = true;
    EXPECT_EQ(Convert("BytesToBlob", info), csBinaryTruncated);
    // The first three bytes stay, and the two that fit are appended at offset 3.
    EXPECT_EQ(blob->GetAsBytes(), (Bytes{1, 2, 3, 1, 2}));
    blob->Free();

    // A slot without a blob raises an assertion instead of returning a status, even though errors
    // are still being ignored here.
    void* none = nullptr;
    source.Fill(info);
    info.Dest = &none;
    EXPECT_THROW(Convert("BytesToBlob", info), platform::EAssertionFailed);
}

TEST(ConvertFromBinaryTest, VariantGetsTheBytesFromTheOffset) {
    // One variant serves all nine runs, so every conversion has to replace the value left by the
    // one before.
    auto* variant = new TVariantObject();
    void* handle = variant->GetGCHandle();
    for (Kind kind : {Kind::Bytes, Kind::VarBytes, Kind::ExtVarBytes}) {
        // Of four source bytes these offsets leave 4, 2 and 0; the last lies past the end.
        for (int32_t offset : {0, 2, 5}) {
            SCOPED_TRACE(testing::Message() << PrefixOf(kind) << " offset " << offset);
            BinarySource source(kind, {7, 8, 9, 10});
            TConvertInfo info;
            source.Fill(info);
            info.SourceOffset = offset;
            info.Dest = &handle;
            ASSERT_EQ(Convert(std::string(PrefixOf(kind)) + "ToVariant", info), csSuccess);
            int32_t expected = std::max(4 - offset, 0);
            // The converter reports the number of bytes it took in SourceLen, also for the two
            // forms that were passed in with 0.
            EXPECT_EQ(info.SourceLen, expected);
            const platform::Variant& value = variant->GetValue();
            // The array counts from 0, so an empty value has the high bound -1 and still is an
            // array.
            ASSERT_EQ(platform::VarArrayHighBound(value, 1), expected - 1);
            // An empty array has no first element to read.
            if (expected > 0) {
                EXPECT_EQ(static_cast<const uint8_t*>(platform::VarArrayLock(value))[0],
                          7 + offset);
            }
        }
    }
    variant->Free();
}

TEST(ConvertFromBinaryTest, GuidIsTheSixteenBytesInStoredOrder) {
    // Ascending bytes make the order visible: the first group prints as 00010203, so the leading
    // groups are not byte-swapped as they would be for a GUID stored with little-endian fields.
    Bytes ascending(16);
    for (size_t i = 0; i < 16; ++i) ascending[i] = uint8_t(i);
    const std::string zeroGuid = "{00000000-0000-0000-0000-000000000000}";
    // The length must be exactly 16; with 15 bytes nothing is written unless errors are ignored.
    struct Case {
        Kind kind;
        Bytes source;
        bool ignore;
        TConvertStatus status;
        std::string text;  // empty: destination untouched
    } cases[] = {
        {Kind::Bytes, ascending, false, csSuccess, "{00010203-0405-0607-0809-0A0B0C0D0E0F}"},
        {Kind::ExtVarBytes, Bytes(16, 0xAB), false, csSuccess,
         "{ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB}"},
        {Kind::Bytes, Bytes(15, 1), false, csInvalidGUIDValue, ""},
        // The zero GUID stands in under ignore, and the status still says so.
        {Kind::VarBytes, Bytes(15, 1), true, csInvalidGUIDValue, zeroGuid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << PrefixOf(c.kind) << " of " << c.source.size());
        BinarySource source(c.kind, c.source);
        // The text takes 38 characters with braces and dashes, plus a terminator, so 40 is enough.
        char dest[40] = "untouched";
        TConvertInfo info;
        source.Fill(info);
        info.Dest = dest;
        info.DestLen = 7;  // not the GUID's room: never read
        info.IgnoreConvertErrors = c.ignore;
        ASSERT_EQ(Convert(std::string(PrefixOf(c.kind)) + "ToGuid", info), c.status);
        EXPECT_EQ(std::string(dest), c.text.empty() ? "untouched" : c.text);
        // The converter must leave this field as it was, unlike the binary destinations, which
        // store the resulting length in it.
        EXPECT_EQ(info.DestLen, 7);
    }
}

}  // namespace
}  // namespace dal
