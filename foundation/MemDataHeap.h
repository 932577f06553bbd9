#pragma once

// Allocation services under the record store: record items in blocks, the pooled string
// heap for out-of-record texts and bytes, and the reference-counted shared objects that
// record slots hold by reference.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Objects.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

enum TItemStatus : uint8_t { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };

enum TUpdateRecAction : uint8_t {
    urFail = 0,
    urAbort = 1,
    urSkip = 2,
    urRetry = 3,
    urApplied = 4,
    urNone = 5,
    urSuspended = 6
};

enum TItemFilterState : uint8_t { fsNotChecked = 0, fsNotOmitted = 1, fsOmitted = 2 };

// Guard marks of record items.
constexpr uint8_t ItemFlagFree = 0xDD;
constexpr uint8_t ItemFlagUsed = 0xEE;

struct TBlockHeader;
using PBlockHeader = TBlockHeader*;
struct TItemHeader;
using PItemHeader = TItemHeader*;

// Natural alignment (not packed): the record bytes behind the header start 8-aligned. Every
// record of a store carries one, so it holds no padding: the block is found through the item's
// distance from it, which a block's size bounds (see TBlockManager::AllocBlock), and the rare
// rollback copy of an edited record is held by the record store beside it (TMemData::RollbackOf).
struct TItemHeader {
    PItemHeader Prev;
    PItemHeader Next;
    int32_t Order;
    int32_t SavedOrder;
    uint32_t BlockOffset;  // bytes from the block's header to this item
    TItemStatus Status;
    TUpdateRecAction UpdateResult;
    uint8_t Flag;
    TItemFilterState FilterResult;

    PBlockHeader GetBlock() const {
        return reinterpret_cast<PBlockHeader>(
            const_cast<char*>(reinterpret_cast<const char*>(this) - BlockOffset));
    }
    void SetBlock(PBlockHeader block) {
        BlockOffset =
            uint32_t(reinterpret_cast<const char*>(this) - reinterpret_cast<const char*>(block));
    }
};

struct TBlockHeader {
    uint16_t ItemCount;
    uint16_t UsedItems;
    uint32_t Bytes;  // the memory it took, handed back as it was taken
    PBlockHeader Prev;
    PBlockHeader Next;
};

static_assert(sizeof(TItemHeader) % 8 == 0);
static_assert(sizeof(TItemHeader) == 32, "a member added to the item header costs every record");
static_assert(sizeof(TBlockHeader) % 8 == 0);
static_assert(sizeof(TBlockHeader) == 24, "the block's size lives in what would be padding");

// Hands out record items from blocks of DefaultItemCount items and recycles them through a
// free list. An item is a TItemHeader followed by RecordSize bytes of record; items follow
// one another at ItemSize() strides (the record part rounded up to 8 so that every header
// stays aligned).
class TBlockManager {
public:
    TBlockManager() = default;
    ~TBlockManager();
    TBlockManager(const TBlockManager&) = delete;
    TBlockManager& operator=(const TBlockManager&) = delete;

    int32_t RecordSize = 0;
    PItemHeader FirstFree = nullptr;
    PBlockHeader FirstBlock = nullptr;
    uint16_t DefaultItemCount = 25;

    void AllocBlock(PBlockHeader& block, uint16_t itemCount, bool standAlone = false);
    void ReAllocBlock(PBlockHeader& block, uint16_t itemCount);
    void FreeBlock(PBlockHeader block, bool standAlone = false);
    void FreeAllBlocks();
    void AddFreeBlock();

    void AllocItem(PItemHeader& item);
    PItemHeader AllocItem() {
        PItemHeader item;
        AllocItem(item);
        return item;
    }
    void FreeItem(PItemHeader item);

    void PutRecord(PItemHeader item, const void* rec) const;
    void GetRecord(PItemHeader item, void* rec) const;
    static void* GetRecordPtr(PItemHeader item) { return item + 1; }
    void CopyRecord(PItemHeader itemSrc, PItemHeader itemDest) const;

    // Bytes from one item of a block to the next, and the address of item `index`.
    size_t ItemSize() const;
    // The memory a block of `itemCount` items takes.
    size_t BlockBytes(uint16_t itemCount) const {
        return sizeof(TBlockHeader) + size_t(itemCount) * ItemSize();
    }
    PItemHeader GetItem(PBlockHeader block, int index) const;

private:
    void LinkBlock(PBlockHeader block);
    void UnlinkBlock(PBlockHeader block);
    void UnlinkFreeItem(PItemHeader item);
};

// Pooled allocator of out-of-record values. Each buffer is preceded by a 32-bit word holding its
// size class and its reference count (100 free, 101 one holder, +1 per further holder). Buffers
// of up to SmallBufMax bytes are carved from chunks, 4-aligned (enough for UTF-16 and for the low
// address bit a held BLOB value sets), and recycled per 4-byte size class; a larger buffer is an
// allocation of its own with its size in a second word before the first.
class TStringHeap {
public:
    static constexpr int SizeGrain = 4;
    static constexpr int SmallTabSize = 500;
    static constexpr int SmallBufMax = SmallTabSize * SizeGrain;  // 2000
    static constexpr int BufHeaderSize = 4;                       // class and reference word
    static constexpr int LargeBufHeaderSize = 8;                  // size word + that word
    // A free buffer holds the link to the next free one of its class.
    static constexpr int MinBufSize = int(sizeof(void*));
    static constexpr int ChunkSize = 16384;
    static constexpr int ChunkDataSize = ChunkSize - int(sizeof(void*));
    static constexpr uint32_t RefFree = 100;
    static constexpr uint32_t RefOwned = 101;
    // The reference count takes the low bits of the word, the size class the rest.
    static constexpr int ClassShift = 23;
    static constexpr uint32_t RefMask = (uint32_t(1) << ClassShift) - 1;
    static_assert(SmallTabSize < (1 << (32 - ClassShift)));

    TStringHeap();
    ~TStringHeap();
    TStringHeap(const TStringHeap&) = delete;
    TStringHeap& operator=(const TStringHeap&) = delete;

    void* NewBuf(int size);
    void DisposeBuf(void* buf);
    void AddRef(void* buf);

    char* AllocStr(const char* str, bool trim = false, int len = -1);
    char16_t* AllocWideStr(const char16_t* str, bool trim = false, int len = -1);
    char* ReAllocStr(char* str, bool trim = false);
    char16_t* ReAllocWideStr(char16_t* str, bool trim = false);

    void Clear();

    bool GetEmpty() const { return FEmpty; }
    bool GetSysGetMem() const { return FSysGetMem; }
    bool GetThreadSafety() const { return FThreadSafety; }
    void SetThreadSafety(bool value);

    // The words in front of a buffer handed out by NewBuf.
    static uint32_t BufSize(const void* buf);
    static uint32_t BufRefCount(const void* buf);

private:
    struct TBlock;

    void* NewBufLocked(int size);
    void DisposeBufLocked(void* buf);
    void ClearLocked();
    void NewChunk();
    void PushFree(char* buf, int sizeClass);
    // The heap's lock for the length of a scope, when the heap is thread-safe.
    std::unique_lock<std::mutex> LockIfShared() {
        return FThreadSafetyCS ? std::unique_lock(*FThreadSafetyCS)
                               : std::unique_lock<std::mutex>();
    }

    char* FSmallTab[SmallTabSize + 1] = {};  // index 2..500
    bool fFreeListsUsed = false;             // a buffer went to FSmallTab since the last clear
    int32_t FFree = ChunkDataSize;
    TBlock* FRoot = nullptr;
    TBlock* fSpareChunk = nullptr;  // owned; a chunk Clear kept for the next NewChunk
    bool FEmpty = true;
    bool FSysGetMem = false;
    bool FThreadSafety = false;
    std::unique_ptr<std::mutex> FThreadSafetyCS;
};

// The reference-counted base of every value a record slot holds by reference. The creator
// is the first holder; the object destroys itself when its last holder lets go. Counts are
// plain (one thread at a time).
class TSharedObject : public platform::TObject {
    PLATFORM_CLASS(TSharedObject, platform::TObject)

    TSharedObject() = default;

    int32_t GetRefCount() const { return FRefCount; }
    // The value stored in record slots for this object: the object's own address.
    void* GetGCHandle() { return this; }

    void AddRef() { ++FRefCount; }
    // Drops one holder; the last one destroys the object. A count already at 0 or below
    // fails an assertion ("<class>.Free RefCount = <n>").
    void Free();
    void Release() { Free(); }
    // The same for a possibly null object.
    static void Release(TSharedObject* obj) {
        if (obj != nullptr) obj->Free();
    }
    // Exception "Invalid SharedObject" when nobody holds the object.
    void CheckValid() const;

    // A by-reference Variant (type code 0x4000) carrying the object; it adds no holder.
    platform::Variant ToVariant();
    // Null for a Null or Empty Variant; any type code other than 0x4000 fails an assertion.
    static TSharedObject* FromVariant(const platform::Variant& source);
    // The same, checked against the expected class: EConvertError "Invalid class typecast".
    template <class T>
    static T* FromVariantAs(const platform::Variant& source);

    // Descendants that hold server resources release them here.
    virtual void Disconnect() {}

protected:
    ~TSharedObject() override { FRefCount = 0; }

private:
    int32_t FRefCount = 1;
};

template <class T>
T* TSharedObject::FromVariantAs(const platform::Variant& source) {
    TSharedObject* obj = FromVariant(source);
    if (obj == nullptr) return nullptr;
    T* typed = dynamic_cast<T*>(obj);
    if (typed == nullptr) throw platform::EConvertError(u"Invalid class typecast");
    return typed;
}

// The value of a variant field, shared between a record and its rollback copy.
class TVariantObject : public TSharedObject {
    PLATFORM_CLASS(TVariantObject, TSharedObject)

    TVariantObject() = default;
    const platform::Variant& GetValue() const { return FValue; }
    void SetValue(const platform::Variant& value) { FValue = value; }

protected:
    ~TVariantObject() override = default;

private:
    platform::Variant FValue;
};

}  // namespace dal
