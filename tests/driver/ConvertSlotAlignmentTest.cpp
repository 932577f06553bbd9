// Record slots that hold a text block, a BLOB or a Variant object lie at any even offset, so
// the converters must read and write them without assuming pointer alignment (the sanitizer
// build traps a misaligned load).

#include <gtest/gtest.h>

#include <cstring>

#include "ConvertTestSupport.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataHeap.h"
#include "foundation/MemDataSlots.h"

namespace dal::convert_test {
namespace {

// A pointer slot two bytes past an aligned address, as in a record.
struct OddSlot {
    alignas(16) uint8_t bytes[16] = {};
    void* At() { return bytes + 2; }
    void* Load() { return slots::LoadPtr(At()); }
    void Store(const void* value) { slots::StorePtr(At(), value); }
};

TEST(ConvertSlotAlignment, HeapTextAndBytesSlotsAreWrittenAndReadAtAnyEvenOffset) {
    TStringHeap heap;
    Bytes source = ImageOf<int32_t>(-42);

    OddSlot text;
    TConvertInfo info;
    info.Source = source.data();
    info.Dest = text.At();
    info.DestLen = 10;
    info.StringHeap = &heap;
    ASSERT_EQ(Convert("Int32ToExtAStr", info), csSuccess);
    EXPECT_STREQ(static_cast<const char*>(text.Load()), "-42");

    OddSlot block;
    info.Dest = block.At();
    info.DestLen = 10;  // the text conversion left its own length here
    ASSERT_EQ(Convert("Int32ToExtVarBytes", info), csSuccess);
    const auto* written = static_cast<const uint8_t*>(block.Load());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(Bytes(written, written + 6), (Bytes{4, 0, 0xD6, 0xFF, 0xFF, 0xFF}));

    // The block just written, read back through a slot at the same odd place.
    int32_t back = 0;
    TConvertInfo read;
    read.Source = block.At();
    read.Dest = &back;
    ASSERT_EQ(Convert("ExtVarBytesToInt32", read), csSuccess);
    EXPECT_EQ(back, -42);
}

TEST(ConvertSlotAlignment, BlobAndVariantHandlesAreReadAtAnyEvenOffset) {
    Bytes source = ImageOf<int32_t>(7);

    TBlob* blob = new TBlob();
    OddSlot blobSlot;
    blobSlot.Store(blob->GetGCHandle());
    TConvertInfo info;
    info.Source = source.data();
    info.Dest = blobSlot.At();
    ASSERT_EQ(Convert("Int32ToBlob", info), csSuccess);
    EXPECT_EQ(blob->GetAsBytes(), (Bytes{7, 0, 0, 0}));

    uint8_t bytes[8] = {};
    TConvertInfo read;
    read.Source = blobSlot.At();
    read.Dest = bytes;
    read.DestLen = 8;
    ASSERT_EQ(Convert("BlobToBytes", read), csSuccess);
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{7, 0, 0, 0}));
    blob->Release();

    auto* variant = new TVariantObject();
    OddSlot variantSlot;
    variantSlot.Store(variant->GetGCHandle());
    info.Dest = variantSlot.At();
    ASSERT_EQ(Convert("Int32ToVariant", info), csSuccess);
    EXPECT_EQ(variant->GetValue().AsInteger(), 7);
    variant->Release();
}

}  // namespace
}  // namespace dal::convert_test
