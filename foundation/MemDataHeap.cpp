#include "foundation/MemDataHeap.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "foundation/MemDataBlockPool.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

// The header words are read through memcpy so that no access depends on the layout
// being aligned for the type.
uint32_t ReadWord(const char* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void WriteWord(char* at, uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

char* ReadLink(const char* at) {
    char* value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void WriteLink(char* at, char* value) {
    std::memcpy(at, &value, sizeof value);
}

constexpr int SizeWordOffset = -8;  // large buffers only
constexpr int RefWordOffset = -4;

// A block whose ItemCount is less than its memory holds keeps the items beyond it out of the
// free list: a fetch that filled part of its block leaves them there until an item is asked
// for, as most results are read and closed without one. Only the newest block (FirstBlock)
// holds items back; this frees them as the block's own free items. False when there are none.
bool FreeHeldBackItems(TBlockManager& manager, PBlockHeader block) {
    if (block == nullptr) return false;
    const size_t held =
        (size_t(block->Bytes) - manager.BlockBytes(block->ItemCount)) / manager.ItemSize();
    if (held == 0) return false;
    const int first = block->ItemCount;
    block->ItemCount = uint16_t(size_t(first) + held);
    for (int i = first; i < block->ItemCount; ++i) {
        PItemHeader item = manager.GetItem(block, i);
        item->SetBlock(block);
        item->Flag = ItemFlagFree;
        item->Prev = nullptr;
        item->Next = manager.FirstFree;
        if (manager.FirstFree != nullptr) manager.FirstFree->Prev = item;
        manager.FirstFree = item;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TBlockManager

TBlockManager::~TBlockManager() {
    FreeAllBlocks();
}

size_t TBlockManager::ItemSize() const {
    size_t record = RecordSize > 0 ? size_t(RecordSize) : 0;
    return sizeof(TItemHeader) + ((record + 7) & ~size_t(7));
}

PItemHeader TBlockManager::GetItem(PBlockHeader block, int index) const {
    char* first = reinterpret_cast<char*>(block + 1);
    return reinterpret_cast<PItemHeader>(first + size_t(index) * ItemSize());
}

void TBlockManager::LinkBlock(PBlockHeader block) {
    // The head's held-back items are freed before another block takes its place.
    FreeHeldBackItems(*this, FirstBlock);
    block->Prev = nullptr;
    block->Next = FirstBlock;
    if (FirstBlock != nullptr) FirstBlock->Prev = block;
    FirstBlock = block;
}

void TBlockManager::UnlinkBlock(PBlockHeader block) {
    if (block->Prev != nullptr)
        block->Prev->Next = block->Next;
    else if (FirstBlock == block)
        FirstBlock = block->Next;
    if (block->Next != nullptr) block->Next->Prev = block->Prev;
    block->Prev = nullptr;
    block->Next = nullptr;
}

void TBlockManager::AllocBlock(PBlockHeader& block, uint16_t itemCount, bool standAlone) {
    size_t bytes = BlockBytes(itemCount);
    // An item finds its block through a 32-bit distance.
    if (bytes > std::numeric_limits<uint32_t>::max())
        throw platform::EOutOfMemory(u"Out of memory");
    block = static_cast<PBlockHeader>(TakeBlockMemory(bytes));
    block->ItemCount = itemCount;
    block->Bytes = uint32_t(bytes);
    block->UsedItems = 0;
    block->Prev = nullptr;
    block->Next = nullptr;
    if (!standAlone) LinkBlock(block);
}

void TBlockManager::ReAllocBlock(PBlockHeader& block, uint16_t itemCount) {
    PBlockHeader replacement;
    AllocBlock(replacement, itemCount, true);
    replacement->Prev = block->Prev;
    replacement->Next = block->Next;
    if (block->Prev != nullptr) block->Prev->Next = replacement;
    if (block->Next != nullptr) block->Next->Prev = replacement;
    if (FirstBlock == block) FirstBlock = replacement;
    ReturnBlockMemory(block, block->Bytes);
    block = replacement;
}

void TBlockManager::FreeBlock(PBlockHeader block, bool standAlone) {
    if (block == nullptr) return;
    if (!standAlone) UnlinkBlock(block);
    ReturnBlockMemory(block, block->Bytes);
}

void TBlockManager::FreeAllBlocks() {
    while (FirstBlock != nullptr) {
        PBlockHeader next = FirstBlock->Next;
        ReturnBlockMemory(FirstBlock, FirstBlock->Bytes);
        FirstBlock = next;
    }
    FirstFree = nullptr;
}

void TBlockManager::AddFreeBlock() {
    PBlockHeader block;
    AllocBlock(block, DefaultItemCount, false);
    for (int i = 0; i < block->ItemCount; ++i) {
        PItemHeader item = GetItem(block, i);
        item->Prev = nullptr;
        item->Next = FirstFree;
        item->SetBlock(block);
        item->Flag = ItemFlagFree;
        if (FirstFree != nullptr) FirstFree->Prev = item;
        FirstFree = item;
    }
    block->UsedItems = 0;
}

void TBlockManager::AllocItem(PItemHeader& item) {
    if (FirstFree == nullptr && !FreeHeldBackItems(*this, FirstBlock)) AddFreeBlock();
    item = FirstFree;
    platform::Assert(item->Flag == ItemFlagFree);
    item->Flag = ItemFlagUsed;
    FirstFree = item->Next;
    if (FirstFree != nullptr) FirstFree->Prev = nullptr;
    ++item->GetBlock()->UsedItems;
}

void TBlockManager::UnlinkFreeItem(PItemHeader item) {
    if (item->Prev != nullptr)
        item->Prev->Next = item->Next;
    else
        FirstFree = item->Next;
    if (item->Next != nullptr) item->Next->Prev = item->Prev;
}

void TBlockManager::FreeItem(PItemHeader item) {
    platform::Assert(item != nullptr && item->Flag == ItemFlagUsed);
    PBlockHeader block = item->GetBlock();
    if (block->UsedItems != 1) {
        item->Flag = ItemFlagFree;
        item->Prev = nullptr;
        item->Next = FirstFree;
        if (FirstFree != nullptr) FirstFree->Prev = item;
        FirstFree = item;
        --block->UsedItems;
        return;
    }
    // The block's last item in use: check every mark before changing the free list, so that
    // a broken block is reported and left as it was.
    for (int i = 0; i < block->ItemCount; ++i) {
        PItemHeader other = GetItem(block, i);
        platform::Assert(other == item || other->Flag == ItemFlagFree);
    }
    item->Flag = ItemFlagFree;
    for (int i = 0; i < block->ItemCount; ++i) {
        PItemHeader other = GetItem(block, i);
        if (other != item) UnlinkFreeItem(other);
    }
    FreeBlock(block, false);
}

void TBlockManager::PutRecord(PItemHeader item, const void* rec) const {
    std::memcpy(GetRecordPtr(item), rec, size_t(RecordSize));
}

void TBlockManager::GetRecord(PItemHeader item, void* rec) const {
    std::memcpy(rec, GetRecordPtr(item), size_t(RecordSize));
}

void TBlockManager::CopyRecord(PItemHeader itemSrc, PItemHeader itemDest) const {
    std::memmove(GetRecordPtr(itemDest), GetRecordPtr(itemSrc), size_t(RecordSize));
}

// ---------------------------------------------------------------------------------------
// TStringHeap

struct TStringHeap::TBlock {
    TBlock* Next;
    char Data[ChunkDataSize];
};
static_assert(sizeof(void*) + TStringHeap::ChunkDataSize == TStringHeap::ChunkSize);

namespace {

constexpr int MinSmallBuf = TStringHeap::BufHeaderSize + TStringHeap::MinBufSize;
constexpr int MinSizeClass = TStringHeap::MinBufSize / TStringHeap::SizeGrain;

// The word in front of a buffer: its size class (0 for a large buffer) and its references.
uint32_t HeaderWord(int sizeClass, uint32_t refs) {
    return (uint32_t(sizeClass) << TStringHeap::ClassShift) | refs;
}

int SizeClassOf(uint32_t word) {
    return int(word >> TStringHeap::ClassShift);
}

}  // namespace

TStringHeap::TStringHeap() = default;

TStringHeap::~TStringHeap() {
    ClearLocked();
    if (fSpareChunk != nullptr) {
        ASAN_UNPOISON_MEMORY_REGION(fSpareChunk, sizeof(TBlock));
        ReturnBlockMemory(fSpareChunk, sizeof(TBlock));
    }
}

uint32_t TStringHeap::BufSize(const void* buf) {
    const char* data = static_cast<const char*>(buf);
    const int sizeClass = SizeClassOf(ReadWord(data + RefWordOffset));
    return sizeClass != 0 ? uint32_t(sizeClass * SizeGrain) : ReadWord(data + SizeWordOffset);
}

uint32_t TStringHeap::BufRefCount(const void* buf) {
    return ReadWord(static_cast<const char*>(buf) + RefWordOffset) & RefMask;
}

void TStringHeap::NewChunk() {
    TBlock* chunk = std::exchange(fSpareChunk, nullptr);
    if (chunk != nullptr)
        ASAN_UNPOISON_MEMORY_REGION(chunk, sizeof(TBlock));
    else
        chunk = static_cast<TBlock*>(TakeBlockMemory(sizeof(TBlock)));
    chunk->Next = FRoot;
    FRoot = chunk;
    FFree = ChunkDataSize;
}

void TStringHeap::PushFree(char* buf, int sizeClass) {
    WriteLink(buf, FSmallTab[sizeClass]);
    FSmallTab[sizeClass] = buf;
    fFreeListsUsed = true;
}

void* TStringHeap::NewBuf(int size) {
    if (size <= 0) return nullptr;
    auto lock = LockIfShared();
    return NewBufLocked(size);
}

void* TStringHeap::NewBufLocked(int size) {
    FEmpty = false;
    if (size <= SmallBufMax) {
        const int cls = std::max((size + SizeGrain - 1) / SizeGrain, MinSizeClass);
        if (char* buf = FSmallTab[cls]) {
            FSmallTab[cls] = ReadLink(buf);
            WriteWord(buf + RefWordOffset, HeaderWord(cls, RefOwned));
            return buf;
        }
        if (FRoot == nullptr) NewChunk();
        int need = cls * SizeGrain + BufHeaderSize;
        if (FFree < need) {
            // The tail of the chunk becomes a free buffer of the class that fits it.
            int restClass = (FFree - BufHeaderSize) / SizeGrain;
            if (restClass >= MinSizeClass) {
                char* rest = FRoot->Data + (ChunkDataSize - FFree);
                WriteWord(rest, HeaderWord(restClass, RefFree));
                PushFree(rest + BufHeaderSize, restClass);
            }
            NewChunk();
        }
        char* start = FRoot->Data + (ChunkDataSize - FFree);
        int bufClass = cls;
        FFree -= need;
        if (FFree < MinSmallBuf) {
            // Too little left for any buffer: give it to this one where the class allows.
            const int extra = FFree / SizeGrain;
            if (bufClass + extra <= SmallTabSize) bufClass += extra;
            NewChunk();
        }
        WriteWord(start, HeaderWord(bufClass, RefOwned));
        return start + BufHeaderSize;
    }
    auto* block = static_cast<char*>(AllocateOrThrow(size_t(size) + LargeBufHeaderSize));
    WriteWord(block, uint32_t(size));
    WriteWord(block + 4, HeaderWord(0, RefOwned));
    FSysGetMem = true;
    return block + LargeBufHeaderSize;
}

void TStringHeap::DisposeBuf(void* buf) {
    if (buf == nullptr) return;
    auto lock = LockIfShared();
    DisposeBufLocked(buf);
}

void TStringHeap::DisposeBufLocked(void* buf) {
    char* data = static_cast<char*>(buf);
    const uint32_t word = ReadWord(data + RefWordOffset);
    const uint32_t ref = word & RefMask;
    platform::Assert(ref >= RefOwned, "DisposeBuf failed");
    if (ref > RefOwned) {
        WriteWord(data + RefWordOffset, word - 1);
        return;
    }
    const int sizeClass = SizeClassOf(word);
    platform::Assert(sizeClass == 0 || (sizeClass >= MinSizeClass && sizeClass <= SmallTabSize),
                     "SmallTab in DisposeBuf failed");
    WriteWord(data + RefWordOffset, HeaderWord(sizeClass, RefFree));
    if (sizeClass != 0)
        PushFree(data, sizeClass);
    else
        std::free(data - LargeBufHeaderSize);
}

void TStringHeap::AddRef(void* buf) {
    if (buf == nullptr) return;
    char* data = static_cast<char*>(buf);
    const uint32_t word = ReadWord(data + RefWordOffset);
    // The count must not carry into the size class.
    platform::Assert((word & RefMask) > RefFree && (word & RefMask) < RefMask, "AddRefStr failed");
    WriteWord(data + RefWordOffset, word + 1);
}

char* TStringHeap::AllocStr(const char* str, bool trim, int len) {
    if (str == nullptr) return nullptr;
    if (len < 0) len = int(std::strlen(str));
    if (trim)
        while (len > 0 && str[len - 1] == ' ') --len;
    auto* buf = static_cast<char*>(NewBuf(len + 1));
    std::memcpy(buf, str, size_t(len));
    buf[len] = '\0';
    return buf;
}

char16_t* TStringHeap::AllocWideStr(const char16_t* str, bool trim, int len) {
    if (str == nullptr) return nullptr;
    if (len < 0) len = int(std::char_traits<char16_t>::length(str));
    if (trim)
        while (len > 0 && str[len - 1] == u' ') --len;
    auto* buf = static_cast<char16_t*>(NewBuf(2 * len + 2));
    std::memcpy(buf, str, size_t(len) * 2);
    buf[len] = u'\0';
    return buf;
}

char* TStringHeap::ReAllocStr(char* str, bool trim) {
    char* result = AllocStr(str, trim, -1);
    DisposeBuf(str);
    return result;
}

char16_t* TStringHeap::ReAllocWideStr(char16_t* str, bool trim) {
    char16_t* result = AllocWideStr(str, trim, -1);
    DisposeBuf(str);
    return result;
}

void TStringHeap::Clear() {
    auto lock = LockIfShared();
    ClearLocked();
}

void TStringHeap::ClearLocked() {
    if (FEmpty) return;
    while (FRoot != nullptr) {
        TBlock* next = FRoot->Next;
        // One chunk stays for the next filling: a record store emptied and filled again (a
        // query reopened) would otherwise free and allocate it every time.
        if (fSpareChunk == nullptr) {
            fSpareChunk = FRoot;
            // A value read after the clear is caught as it would be reading freed memory.
            ASAN_POISON_MEMORY_REGION(fSpareChunk, sizeof(TBlock));
        } else {
            ReturnBlockMemory(FRoot, sizeof(TBlock));
        }
        FRoot = next;
    }
    FFree = ChunkDataSize;
    // A store filled and emptied without a value ever freed (a query reopened) has every
    // free list still empty: the 4 KB of heads need no clearing then.
    if (fFreeListsUsed) {
        // One call: the compiler keeps the loop of stores as it is written.
        std::memset(FSmallTab, 0, sizeof FSmallTab);
        fFreeListsUsed = false;
    }
    FEmpty = true;
    FSysGetMem = false;
}

void TStringHeap::SetThreadSafety(bool value) {
    if (value) {
        platform::Assert(!FThreadSafetyCS);
        FThreadSafetyCS = std::make_unique<std::mutex>();
    } else {
        FThreadSafetyCS.reset();
    }
    FThreadSafety = value;
}

// ---------------------------------------------------------------------------------------
// TSharedObject

void TSharedObject::Free() {
    if (FRefCount <= 0)
        throw platform::EAssertionFailed(ClassName() + u".Free RefCount = " +
                                         platform::Utf8ToUtf16(std::to_string(FRefCount)));
    if (FRefCount == 1)
        platform::Free(this);
    else
        --FRefCount;
}

void TSharedObject::CheckValid() const {
    if (FRefCount == 0) throw platform::Exception(u"Invalid SharedObject");
}

platform::Variant TSharedObject::ToVariant() {
    return platform::Variant::ByRef(static_cast<TSharedObject*>(this));
}

TSharedObject* TSharedObject::FromVariant(const platform::Variant& source) {
    if (source.IsNull() || source.IsEmpty()) return nullptr;
    platform::Assert(source.Type() == platform::varByRef);
    return static_cast<TSharedObject*>(source.Pointer());
}

}  // namespace dal
