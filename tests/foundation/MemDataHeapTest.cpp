#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "foundation/MemDataBlockPool.h"
#include "foundation/MemDataHeap.h"
#include "platform/Exceptions.h"

using namespace dal;

namespace {

bool IsAligned8(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % 8 == 0;
}

// Heap buffers hold UTF-16 text and leave the low address bit free for held BLOB values.
bool IsHeapAligned(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % TStringHeap::SizeGrain == 0;
}

// ---------------------------------------------------------------------------------------
// String heap

TEST(StringHeap_NewBuf, SizeClassesAndForms) {
    struct Case {
        int size;
        bool null;
        uint32_t sizeWord;
        bool large;
    };
    const Case cases[] = {
        {-5, true, 0, false},
        {0, true, 0, false},
        {1, false, 8, false} /* a free buffer holds a link */,
        {4, false, 8, false},
        {8, false, 8, false},
        {9, false, 12, false},
        {12, false, 12, false},
        {13, false, 16, false},
        {1997, false, 2000, false},
        {2000, false, 2000, false},
        {2001, false, 2001, false} /* large: exactly the size asked for */,
        {65537, false, 65537, true},
        {100000, false, 100000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TStringHeap heap;
        void* buf = heap.NewBuf(c.size);
        if (c.null) {
            EXPECT_EQ(buf, nullptr);
            EXPECT_TRUE(heap.GetEmpty());
            continue;
        }
        ASSERT_NE(buf, nullptr);
        EXPECT_FALSE(heap.GetEmpty());
        EXPECT_TRUE(IsHeapAligned(buf));
        EXPECT_EQ(TStringHeap::BufSize(buf), c.sizeWord);
        EXPECT_EQ(TStringHeap::BufRefCount(buf), TStringHeap::RefOwned);
        EXPECT_EQ(heap.GetSysGetMem(), c.size > TStringHeap::SmallBufMax);
        std::memset(buf, 0x5A, size_t(c.size));  // the whole size is usable
        heap.DisposeBuf(buf);
    }
}

TEST(StringHeap_NewBuf, FreedBufferComesBackForAnySizeOfItsClass) {
    TStringHeap heap;
    void* first = heap.NewBuf(10);  // class 3: 9 to 12 bytes
    void* neighbour = heap.NewBuf(10);
    heap.DisposeBuf(first);
    EXPECT_EQ(TStringHeap::BufRefCount(first), TStringHeap::RefFree);
    EXPECT_EQ(TStringHeap::BufSize(first), 12u);
    EXPECT_NE(heap.NewBuf(8), first);   // class 2 does not take it
    EXPECT_NE(heap.NewBuf(13), first);  // nor class 4
    void* again = heap.NewBuf(12);
    EXPECT_EQ(again, first);
    EXPECT_EQ(TStringHeap::BufRefCount(again), TStringHeap::RefOwned);
    heap.DisposeBuf(neighbour);
}

TEST(StringHeap_NewBuf, SmallBuffersFollowEachOtherWithAFourByteHeader) {
    TStringHeap heap;
    char* a = static_cast<char*>(heap.NewBuf(24));
    char* b = static_cast<char*>(heap.NewBuf(1));
    EXPECT_EQ(b - a, 24 + TStringHeap::BufHeaderSize);
}

TEST(StringHeap_NewBuf, ChunkTailBecomesAFreeBufferOfTheClassThatFits) {
    TStringHeap heap;
    // Eight 2000-byte buffers take 8 * 2004 bytes of the chunk; 344 bytes remain.
    char* first = static_cast<char*>(heap.NewBuf(2000));
    for (int i = 1; i < 8; ++i) heap.NewBuf(2000);
    void* nextChunk = heap.NewBuf(2000);  // does not fit the 344 bytes
    char* tail = first + 8 * 2004;
    EXPECT_NE(nextChunk, tail);
    EXPECT_EQ(TStringHeap::BufSize(tail), 340u);  // class (344 - 4) / 4 = 85
    EXPECT_EQ(TStringHeap::BufRefCount(tail), TStringHeap::RefFree);
    void* reused = heap.NewBuf(337);
    EXPECT_EQ(reused, tail);
    EXPECT_EQ(TStringHeap::BufRefCount(reused), TStringHeap::RefOwned);
}

TEST(StringHeap_NewBuf, RestTooSmallForAnyBufferIsGivenToTheLastOne) {
    TStringHeap heap;
    for (int i = 0; i < 8; ++i) heap.NewBuf(2000);  // 344 bytes remain
    void* last = heap.NewBuf(329);                  // takes 336, leaving 8
    EXPECT_EQ(TStringHeap::BufSize(last), 340u);
    void* next = heap.NewBuf(1);
    EXPECT_NE(static_cast<char*>(next), static_cast<char*>(last) + 340 + 4);
}

TEST(StringHeap_AddRef, SharedBufferIsRecycledOnlyByItsLastHolder) {
    TStringHeap heap;
    void* buf = heap.NewBuf(40);
    heap.AddRef(buf);
    heap.DisposeBuf(buf);
    EXPECT_EQ(TStringHeap::BufRefCount(buf), TStringHeap::RefOwned);
    EXPECT_NE(heap.NewBuf(40), buf);
    heap.DisposeBuf(buf);
    EXPECT_EQ(heap.NewBuf(40), buf);
}

TEST(StringHeap_AddRef, HoldsFarMoreThanSixteenBitsOfHolders) {
    TStringHeap heap;
    void* buf = heap.NewBuf(8);
    const int holders = 70000;
    for (int i = 1; i < holders; ++i) heap.AddRef(buf);
    for (int i = 1; i < holders; ++i) heap.DisposeBuf(buf);
    EXPECT_EQ(TStringHeap::BufRefCount(buf), TStringHeap::RefOwned);
    heap.DisposeBuf(buf);
    EXPECT_EQ(TStringHeap::BufRefCount(buf), TStringHeap::RefFree);
}

// The count shares its word with the size class: a holder beyond what it can count is refused,
// and the buffer keeps its size and its holders.
TEST(StringHeap_AddRef, HolderBeyondTheCountIsRefusedAndTheBufferStaysWhole) {
    for (int size : {8, TStringHeap::SmallBufMax + 1}) {
        SCOPED_TRACE(size);
        TStringHeap heap;
        auto* buf = static_cast<char*>(heap.NewBuf(size));
        std::memset(buf, 0x3C, size_t(size));
        const uint32_t room = TStringHeap::RefMask - TStringHeap::RefOwned;
        for (uint32_t i = 0; i < room; ++i) heap.AddRef(buf);
        EXPECT_EQ(TStringHeap::BufRefCount(buf), TStringHeap::RefMask);
        EXPECT_THROW(heap.AddRef(buf), platform::EAssertionFailed);
        EXPECT_EQ(TStringHeap::BufSize(buf), uint32_t(size));
        for (uint32_t i = 0; i < room; ++i) heap.DisposeBuf(buf);
        EXPECT_EQ(TStringHeap::BufRefCount(buf), TStringHeap::RefOwned);
        EXPECT_EQ(buf[size - 1], 0x3C);
        heap.DisposeBuf(buf);
    }
}

TEST(StringHeap_Guards, FreeBufferRefusesDisposeAndAddRef) {
    TStringHeap heap;
    void* buf = heap.NewBuf(16);
    heap.DisposeBuf(buf);
    try {
        heap.DisposeBuf(buf);
        FAIL() << "second DisposeBuf accepted";
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), u"DisposeBuf failed");
    }
    try {
        heap.AddRef(buf);
        FAIL() << "AddRef of a free buffer accepted";
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), u"AddRefStr failed");
    }
    // The refused calls left the free list as it was.
    EXPECT_EQ(heap.NewBuf(16), buf);
}

TEST(StringHeap_Clear, FreesChunksKeepsLargeBuffersAndResetsFlags) {
    TStringHeap heap;
    heap.Clear();  // empty: nothing to do
    EXPECT_TRUE(heap.GetEmpty());
    void* small = heap.NewBuf(100);
    void* large = heap.NewBuf(3000);
    heap.DisposeBuf(small);
    EXPECT_TRUE(heap.GetSysGetMem());
    heap.Clear();
    EXPECT_TRUE(heap.GetEmpty());
    EXPECT_FALSE(heap.GetSysGetMem());
    std::memset(large, 1, 3000);  // still allocated
    heap.DisposeBuf(large);
    // Free lists were emptied with the chunks: a new request carves a fresh chunk.
    void* fresh = heap.NewBuf(100);
    std::memset(fresh, 2, 100);
}

// A store emptied and filled again (a query reopened) keeps one chunk: the next filling is
// carved from it with fresh headers, and every buffer of it, and of chunks after it, holds
// its own bytes.
TEST(StringHeap_Clear, NextFillingReusesAKeptChunkWithFreshBuffers) {
    constexpr int BufBytes = 100;
    constexpr int PerFilling = 400;  // more than two chunks' worth
    TStringHeap heap;
    std::set<void*> before;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<unsigned char*> bufs;
        for (int i = 0; i < PerFilling; ++i) {
            auto* buf = static_cast<unsigned char*>(heap.NewBuf(BufBytes));
            EXPECT_EQ(TStringHeap::BufRefCount(buf), TStringHeap::RefOwned);
            EXPECT_EQ(TStringHeap::BufSize(buf), uint32_t(BufBytes));
            std::memset(buf, i & 0xFF, BufBytes);
            bufs.push_back(buf);
        }
        if (round > 0) {
            EXPECT_TRUE(before.count(bufs.front()) == 1);
        }
        for (int i = 0; i < PerFilling; ++i)
            ASSERT_EQ(bufs[size_t(i)][BufBytes - 1], i & 0xFF) << i;
        before.clear();
        before.insert(bufs.begin(), bufs.end());
        heap.Clear();
        EXPECT_TRUE(heap.GetEmpty());
    }
}

// Clears follow fillings that freed buffers and fillings that freed none, in any order: a
// free list kept from before a clear would hand out room of a chunk now carved anew, which shows
// as a buffer whose bytes another one overwrote.
TEST(StringHeap_Clear, NoBufferFreedBeforeAClearComesBackAfterIt) {
    constexpr int Buffers = 300;  // more than a chunk's worth
    TStringHeap heap;
    for (const bool frees : {true, false, false, true, true, false, true}) {
        SCOPED_TRACE(frees);
        std::vector<std::pair<unsigned char*, int>> live;
        for (int i = 0; i < Buffers; ++i) {
            const int size = 8 + (i * 13) % 120;
            auto* buf = static_cast<unsigned char*>(heap.NewBuf(size));
            std::memset(buf, i & 0xFF, size_t(size));
            live.emplace_back(buf, size);
            // Every third buffer goes back at once, to be taken by a later request.
            if (frees && i % 3 == 0) {
                heap.DisposeBuf(buf);
                live.pop_back();
            }
        }
        for (const auto& [buf, size] : live)
            for (int k = 0; k < size; ++k)
                ASSERT_EQ(buf[k], buf[0]) << static_cast<void*>(buf) << " byte " << k;
        std::set<unsigned char*> distinct;
        for (const auto& entry : live) distinct.insert(entry.first);
        EXPECT_EQ(distinct.size(), live.size());
        heap.Clear();
        EXPECT_TRUE(heap.GetEmpty());
    }
}

TEST(StringHeap_AllocStr, CopiesTrimsAndTerminates) {
    struct Case {
        const char* text;
        bool trim;
        int len;
        const char* stored;
    };
    const Case cases[] = {
        {"ab  ", true, -1, "ab"},    {"ab  ", false, -1, "ab  "}, {"    ", true, -1, ""},
        {"abcdef", false, 3, "abc"}, {"", false, -1, ""},
    };
    TStringHeap heap;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char* s = heap.AllocStr(c.text, c.trim, c.len);
        EXPECT_STREQ(s, c.stored);
        std::u16string wide(c.text, c.text + std::strlen(c.text));
        char16_t* w = heap.AllocWideStr(wide.c_str(), c.trim, c.len);
        std::string stored(c.stored);
        EXPECT_EQ(std::u16string(w), std::u16string(stored.begin(), stored.end()));
        heap.DisposeBuf(s);
        heap.DisposeBuf(w);
    }
    EXPECT_EQ(heap.AllocStr(nullptr), nullptr);
    EXPECT_EQ(heap.AllocWideStr(nullptr), nullptr);
}

TEST(StringHeap_AllocStr, ReAllocReplacesAndReleasesTheOldValue) {
    TStringHeap heap;
    char* old = heap.AllocStr("xyz  ");
    char* copy = heap.ReAllocStr(old, true);
    EXPECT_STREQ(copy, "xyz");
    EXPECT_EQ(TStringHeap::BufRefCount(old), TStringHeap::RefFree);
    char16_t* wold = heap.AllocWideStr(u"pq ");
    char16_t* wcopy = heap.ReAllocWideStr(wold, true);
    EXPECT_EQ(std::u16string(wcopy), u"pq");
}

// Random allocations and releases against a model of which bytes each live buffer holds:
// any overlap, lost buffer or wrong recycling shows as a changed pattern.
TEST(StringHeap_Model, RandomUseKeepsEveryLiveBufferIntact) {
    std::mt19937 random(12345);
    TStringHeap heap;
    std::map<unsigned char*, std::pair<int, unsigned char>> live;
    for (int step = 0; step < 20000; ++step) {
        if (live.empty() || random() % 3 != 0) {
            int size = random() % 8 == 0 ? int(random() % 5000) + 1 : int(random() % 300) + 1;
            auto* buf = static_cast<unsigned char*>(heap.NewBuf(size));
            ASSERT_TRUE(IsHeapAligned(buf));
            ASSERT_GE(TStringHeap::BufSize(buf), uint32_t(size));
            auto mark = static_cast<unsigned char>(random());
            std::memset(buf, mark, size_t(size));
            ASSERT_TRUE(live.emplace(buf, std::make_pair(size, mark)).second);
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            for (int i = 0; i < it->second.first; ++i) ASSERT_EQ(it->first[i], it->second.second);
            heap.DisposeBuf(it->first);
            live.erase(it);
        }
    }
    for (auto& [buf, content] : live) {
        for (int i = 0; i < content.first; ++i) ASSERT_EQ(buf[i], content.second);
        heap.DisposeBuf(buf);
    }
}

TEST(StringHeap_ThreadSafety, LockGuardsConcurrentUseAndCannotBeSwitchedOnTwice) {
    TStringHeap heap;
    heap.SetThreadSafety(true);
    EXPECT_TRUE(heap.GetThreadSafety());
    EXPECT_THROW(heap.SetThreadSafety(true), platform::EAssertionFailed);
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&heap, t] {
            for (int i = 0; i < 5000; ++i) {
                auto* buf = static_cast<char*>(heap.NewBuf(1 + (i * 7 + t) % 500));
                buf[0] = char(t);
                heap.DisposeBuf(buf);
            }
        });
    for (auto& thread : threads) thread.join();
    heap.SetThreadSafety(false);
    EXPECT_FALSE(heap.GetThreadSafety());
}

// ---------------------------------------------------------------------------------------
// Block manager

std::vector<PItemHeader> FreeList(const TBlockManager& manager) {
    std::vector<PItemHeader> items;
    for (PItemHeader item = manager.FirstFree; item != nullptr; item = item->Next) {
        EXPECT_EQ(item->Prev, items.empty() ? nullptr : items.back());
        items.push_back(item);
    }
    return items;
}

TEST(BlockManager_AllocItem, HandsOutMarkedAlignedItemsLastOfTheBlockFirst) {
    TBlockManager manager;
    manager.RecordSize = 13;  // an odd size still keeps every header aligned
    PItemHeader first = manager.AllocItem();
    PItemHeader second = manager.AllocItem();
    PBlockHeader block = manager.FirstBlock;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(first, manager.GetItem(block, manager.DefaultItemCount - 1));
    EXPECT_EQ(second, manager.GetItem(block, manager.DefaultItemCount - 2));
    EXPECT_EQ(first->Flag, ItemFlagUsed);
    EXPECT_EQ(first->GetBlock(), block);
    EXPECT_EQ(block->UsedItems, 2);
    EXPECT_EQ(FreeList(manager).size(), size_t(manager.DefaultItemCount - 2));
    EXPECT_TRUE(IsAligned8(second));
    EXPECT_TRUE(IsAligned8(TBlockManager::GetRecordPtr(second)));
}

TEST(BlockManager_FreeItem, LastUsedItemReleasesItsBlockAndItsFreeItems) {
    TBlockManager manager;
    manager.RecordSize = 8;
    std::vector<PItemHeader> items;
    items.reserve(26);
    for (int i = 0; i < 26; ++i) items.push_back(manager.AllocItem());  // two blocks
    PBlockHeader older = items.front()->GetBlock();
    PBlockHeader newer = items.back()->GetBlock();
    ASSERT_NE(older, newer);
    for (int i = 0; i < 25; ++i) manager.FreeItem(items[i]);
    EXPECT_EQ(manager.FirstBlock, newer);
    EXPECT_EQ(newer->Next, nullptr);
    auto free = FreeList(manager);
    EXPECT_EQ(free.size(), 24u);
    for (PItemHeader item : free) EXPECT_EQ(item->GetBlock(), newer);
    manager.FreeItem(items[25]);
    EXPECT_EQ(manager.FirstBlock, nullptr);
    EXPECT_EQ(manager.FirstFree, nullptr);
}

// A block a fetch filled in part holds its other items back: its ItemCount counts the filled
// ones, its memory holds them all. They join the free list when an item is asked for, or when
// another block takes the head, and serve before a new block is made; the block still goes
// with its last item in use.
TEST(BlockManager_Blocks, HeldBackItemsServeBeforeANewBlockAndGoWithTheirBlock) {
    for (const bool anotherBlock : {false, true}) {
        SCOPED_TRACE(anotherBlock ? "another block taking the head" : "items asked for");
        TBlockManager manager;
        manager.RecordSize = 8;
        PBlockHeader block;
        manager.AllocBlock(block, 5);
        std::vector<PItemHeader> used;
        for (int i = 0; i < 2; ++i) {
            used.push_back(manager.GetItem(block, i));
            used.back()->SetBlock(block);
            used.back()->Flag = ItemFlagUsed;
        }
        block->UsedItems = 2;
        block->ItemCount = 2;
        if (anotherBlock) {
            PBlockHeader other;
            manager.AllocBlock(other, 1);
            EXPECT_EQ(block->ItemCount, 5);
            EXPECT_EQ(FreeList(manager).size(), 3u);
            manager.FreeBlock(other);
        }
        for (int i = 0; i < 3; ++i) {
            used.push_back(manager.AllocItem());
            EXPECT_EQ(used.back()->GetBlock(), block);
        }
        EXPECT_EQ(std::set<PItemHeader>(used.begin(), used.end()).size(), 5u);
        EXPECT_EQ(block->ItemCount, 5);
        EXPECT_EQ(block->UsedItems, 5);
        EXPECT_EQ(manager.FirstBlock, block);
        EXPECT_EQ(block->Next, nullptr);
        EXPECT_EQ(manager.FirstFree, nullptr);
        for (PItemHeader item : used) manager.FreeItem(item);
        EXPECT_EQ(manager.FirstBlock, nullptr);
        EXPECT_EQ(manager.FirstFree, nullptr);
    }
}

TEST(BlockManager_Blocks, EveryItemOfTheLargestBlockFindsItsBlock) {
    TBlockManager manager;
    manager.RecordSize = 8;
    manager.DefaultItemCount = std::numeric_limits<uint16_t>::max();  // beyond a region's unit
    PItemHeader first = manager.AllocItem();
    PBlockHeader block = manager.FirstBlock;
    ASSERT_NE(block, nullptr);
    for (int i : {0, 1, block->ItemCount / 2, block->ItemCount - 1})
        EXPECT_EQ(manager.GetItem(block, i)->GetBlock(), block) << i;
    manager.FreeItem(first);
    EXPECT_EQ(manager.FirstBlock, nullptr);
}

TEST(BlockManager_Blocks, BlockBeyondWhatAnItemCanReachIsRefused) {
    TBlockManager manager;
    manager.RecordSize = 1 << 20;
    PBlockHeader block = nullptr;
    EXPECT_THROW(manager.AllocBlock(block, 5000), platform::EOutOfMemory);
    EXPECT_EQ(manager.FirstBlock, nullptr);
}

TEST(BlockManager_FreeItem, SecondFreeFailsTheGuard) {
    TBlockManager manager;
    PItemHeader a = manager.AllocItem();
    PItemHeader b = manager.AllocItem();
    manager.FreeItem(a);
    EXPECT_THROW(manager.FreeItem(a), platform::EAssertionFailed);
    manager.FreeItem(b);
}

TEST(BlockManager_Blocks, StandAloneBlockStaysOutOfTheList) {
    TBlockManager manager;
    PBlockHeader linked, standAlone;
    manager.AllocBlock(linked, 3);
    manager.AllocBlock(standAlone, 5, true);
    EXPECT_EQ(manager.FirstBlock, linked);
    EXPECT_EQ(linked->Next, nullptr);
    EXPECT_EQ(standAlone->Prev, nullptr);
    EXPECT_EQ(standAlone->Next, nullptr);
    EXPECT_EQ(standAlone->ItemCount, 5);
    manager.FreeAllBlocks();
    EXPECT_EQ(manager.FirstBlock, nullptr);
    manager.FreeBlock(standAlone, true);  // still its owner's to free
}

TEST(BlockManager_Blocks, ReAllocTakesTheOldBlocksPlace) {
    TBlockManager manager;
    PBlockHeader tail, middle, head;
    manager.AllocBlock(tail, 2);
    manager.AllocBlock(middle, 2);
    manager.AllocBlock(head, 2);
    manager.ReAllocBlock(middle, 7);
    EXPECT_EQ(middle->ItemCount, 7);
    EXPECT_EQ(middle->UsedItems, 0);
    EXPECT_EQ(head->Next, middle);
    EXPECT_EQ(middle->Prev, head);
    EXPECT_EQ(middle->Next, tail);
    EXPECT_EQ(tail->Prev, middle);
    manager.ReAllocBlock(head, 1);
    EXPECT_EQ(manager.FirstBlock, head);
    EXPECT_EQ(head->Next, middle);
    manager.FreeBlock(middle);
    EXPECT_EQ(head->Next, tail);
}

TEST(BlockManager_Records, PutGetAndCopyMoveRecordBytesOnly) {
    TBlockManager manager;
    manager.RecordSize = 11;
    PItemHeader a = manager.AllocItem();
    PItemHeader b = manager.AllocItem();
    const char record[11] = "0123456789";
    manager.PutRecord(a, record);
    manager.CopyRecord(a, b);
    char out[11] = {};
    manager.GetRecord(b, out);
    EXPECT_EQ(std::memcmp(out, record, 11), 0);
    EXPECT_EQ(b->Flag, ItemFlagUsed);
    EXPECT_EQ(std::memcmp(TBlockManager::GetRecordPtr(a), record, 11), 0);
}

// ---------------------------------------------------------------------------------------
// Kept block memory

// Each test starts and ends with no block memory kept, whatever ran before it.
class BlockPoolTest : public ::testing::Test {
protected:
    void SetUp() override { ReleaseKeptBlockMemory(); }
    void TearDown() override { ReleaseKeptBlockMemory(); }
};

TEST_F(BlockPoolTest, ReturnedBlockServesTheNextRequestOfItsSizeOnly) {
    struct Case {
        size_t asked;
        bool same;
    };
    // Sizes that round up to the same 16 bytes share their units; others have units of their own.
    const Case cases[] = {{2000, true},  {1985, true},  {1984, false},
                          {1000, false}, {2100, false}, {64, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        ReleaseKeptBlockMemory();
        // Held throughout, so that the region stays in use and its returned unit is the one kept.
        auto* holder = static_cast<unsigned char*>(TakeBlockMemory(2000));
        std::memset(holder, 0x33, 2000);
        void* kept = TakeBlockMemory(2000);
        std::memset(kept, 0x11, 2000);
        ReturnBlockMemory(kept, 2000);
        EXPECT_GE(KeptBlockMemory(), 2000u);
        void* next = TakeBlockMemory(c.asked);
        EXPECT_EQ(next == kept, c.same);
        if (c.same) {
            EXPECT_EQ(KeptBlockMemory(), 0u);
        }
        std::memset(next, 0x22, c.asked);  // all of it is there to use
        EXPECT_EQ(std::count(holder, holder + 2000, 0x33), 2000);
        ReturnBlockMemory(next, c.asked);
        ReturnBlockMemory(holder, 2000);
    }
}

TEST_F(BlockPoolTest, KeepsNoMoreThanItsLimitAndNoBlockBeyondARegionsUnits) {
    const size_t blockSize = MaxRegionUnit;
    std::vector<void*> blocks;
    for (size_t taken = 0; taken <= MaxKeptBlockBytes + 4 * blockSize; taken += blockSize)
        blocks.push_back(TakeBlockMemory(blockSize));
    for (void* block : blocks) ReturnBlockMemory(block, blockSize);
    // The blocks filled more regions than the limit keeps empty: as many as fit are kept.
    EXPECT_EQ(KeptBlockMemory(), MaxKeptBlockBytes / RegionSize * RegionSize);
    const size_t kept = KeptBlockMemory();
    void* large = TakeBlockMemory(MaxRegionUnit + 1);
    std::memset(large, 0x44, MaxRegionUnit + 1);
    ReturnBlockMemory(large, MaxRegionUnit + 1);
    EXPECT_EQ(KeptBlockMemory(), kept) << "a block beyond a region's units goes back at once";
    ReleaseKeptBlockMemory();
    EXPECT_EQ(KeptBlockMemory(), 0u);
}

// Blocks of a few sizes, the largest more than a region holds, taken and returned in random order:
// each keeps what was written into it while others come and go, each starts 16-aligned, and
// nothing is kept once every block is back and the kept regions are released.
TEST_F(BlockPoolTest, BlocksOfMixedSizesKeepTheirBytes) {
    const size_t sizes[] = {48, 2000, 16384, 114000, MaxRegionUnit, MaxRegionUnit + 4096};
    struct Held {
        unsigned char* block;
        size_t size;
        unsigned char mark;
    };
    std::mt19937 random(20261214);
    std::vector<Held> held;
    unsigned char mark = 0;
    auto checkAndReturn = [&](size_t at) {
        const Held h = held[at];
        EXPECT_EQ(std::count(h.block, h.block + h.size, h.mark), ptrdiff_t(h.size))
            << "a block of " << h.size << " lost its bytes";
        ReturnBlockMemory(h.block, h.size);
        held.erase(held.begin() + ptrdiff_t(at));
    };
    for (int step = 0; step < 3000; ++step) {
        if (held.size() >= 64 || (!held.empty() && random() % 2 == 0)) {
            checkAndReturn(random() % held.size());
            continue;
        }
        const size_t size = sizes[random() % std::size(sizes)];
        auto* block = static_cast<unsigned char*>(TakeBlockMemory(size));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        mark = static_cast<unsigned char>(mark % 250 + 1);
        std::memset(block, mark, size);
        held.push_back({block, size, mark});
    }
    while (!held.empty()) checkAndReturn(held.size() - 1);
    ReleaseKeptBlockMemory();
    EXPECT_EQ(KeptBlockMemory(), 0u);
}

// More sizes than one region serves, taken and returned in random order: no block ever overlaps
// another one held, each keeps its bytes, and nothing is kept once all are back and released.
TEST_F(BlockPoolTest, BlocksOfMoreSizesThanARegionServesNeverOverlap) {
    const size_t sizes[] = {32,    48,    208,   2000,   2816,   4096,
                            16384, 24000, 65536, 114016, 200000, MaxRegionUnit};
    std::mt19937 random(20261215);
    // Each block held: its size and the byte written all over it.
    using Held = std::map<unsigned char*, std::pair<size_t, unsigned char>>;
    Held held;
    unsigned char mark = 0;
    auto checkAndReturn = [&](Held::iterator at) {
        const auto [size, m] = at->second;
        EXPECT_EQ(std::count(at->first, at->first + size, m), ptrdiff_t(size))
            << "a block of " << size << " lost its bytes";
        ReturnBlockMemory(at->first, size);
        held.erase(at);
    };
    for (int step = 0; step < 4000; ++step) {
        if (held.size() >= 96 || (!held.empty() && random() % 2 == 0)) {
            checkAndReturn(std::next(held.begin(), ptrdiff_t(random() % held.size())));
            continue;
        }
        const size_t size = sizes[random() % std::size(sizes)];
        auto* block = static_cast<unsigned char*>(TakeBlockMemory(size));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        const auto after = held.lower_bound(block);
        ASSERT_TRUE(after == held.end() || block + size <= after->first) << "overlaps the next";
        if (after != held.begin()) {
            const auto before = std::prev(after);
            ASSERT_LE(before->first + before->second.first, block) << "overlaps the one before";
        }
        mark = static_cast<unsigned char>(mark % 250 + 1);
        std::memset(block, mark, size);
        held.emplace(block, std::make_pair(size, mark));
    }
    while (!held.empty()) checkAndReturn(held.begin());
    ReleaseKeptBlockMemory();
    EXPECT_EQ(KeptBlockMemory(), 0u);
}

// A store's record blocks and the chunks of its texts, taken in turn as a fetch takes them, come
// from one region one after the other: they share their pages, so the store leaves one partly
// used page at its end and not one per size.
TEST_F(BlockPoolTest, RecordBlocksAndTextChunksFillOneRegionInTurn) {
    TBlockManager manager;
    manager.RecordSize = 80;
    TStringHeap heap;
    std::vector<uintptr_t> units;
    size_t taken = 0;
    for (int round = 0; round < 200; ++round) {
        PBlockHeader block;
        manager.AllocBlock(block, 25);
        units.push_back(reinterpret_cast<uintptr_t>(block));
        taken += block->Bytes;
        for (int i = 0; i < 30; ++i) units.push_back(reinterpret_cast<uintptr_t>(heap.NewBuf(100)));
    }
    const auto [low, high] = std::minmax_element(units.begin(), units.end());
    EXPECT_EQ(*low & ~uintptr_t(RegionSize - 1), *high & ~uintptr_t(RegionSize - 1));
    // The blocks and the chunks the texts took, and nothing between them.
    const size_t chunks = 200 * 30 * 104 / TStringHeap::ChunkDataSize + 1;
    EXPECT_LE(*high - *low, taken + chunks * TStringHeap::ChunkSize);
    heap.Clear();
}

// Every other test that reads a record block after its store let it go relies on this.
TEST_F(BlockPoolTest, ReturnedBlockReadsAsFreedMemoryUnderAddressSanitizer) {
#if defined(__SANITIZE_ADDRESS__)
    auto* held = static_cast<char*>(TakeBlockMemory(3000));
    auto* returned = static_cast<char*>(TakeBlockMemory(3000));
    ReturnBlockMemory(returned, 3000);
    EXPECT_FALSE(__asan_address_is_poisoned(held));
    EXPECT_FALSE(__asan_address_is_poisoned(held + 2999));
    EXPECT_TRUE(__asan_address_is_poisoned(returned));
    EXPECT_TRUE(__asan_address_is_poisoned(returned + 2999));
    EXPECT_TRUE(__asan_address_is_poisoned(returned + 4000)) << "nor is memory never handed out";
    ReturnBlockMemory(held, 3000);
#else
    GTEST_SKIP() << "built without AddressSanitizer";
#endif
}

TEST_F(BlockPoolTest, ThreadsNeverHoldTheSameBlock) {
    constexpr int threads = 4;
    constexpr int rounds = 2000;
    constexpr size_t size = 3000;
    std::atomic<int> clashes{0};
    std::vector<std::thread> workers;
    workers.reserve(size_t(threads));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&clashes, t] {
            const auto mark = static_cast<unsigned char>(t + 1);
            for (int r = 0; r < rounds; ++r) {
                auto* block = static_cast<unsigned char*>(TakeBlockMemory(size));
                std::memset(block, mark, size);
                std::this_thread::yield();
                if (std::count(block, block + size, mark) != ptrdiff_t(size)) ++clashes;
                ReturnBlockMemory(block, size);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(clashes, 0);
}

// An array grows from the allocator's heap into mappings of its own and back, keeping its values,
// and a mapping goes back to the system whole when the array lets it go.
TEST(LargeArrayAllocator, GrowsAcrossTheMappedSizeAndHandsEveryMappingBack) {
    using Array = std::vector<int64_t, TLargeArrayAllocator<int64_t>>;
    constexpr size_t count = 3 * MinMappedArrayBytes / sizeof(int64_t);
    Array array;
    for (size_t i = 0; i < count; ++i) array.push_back(int64_t(i * 7));
    ASSERT_GE(array.capacity() * sizeof(int64_t), MinMappedArrayBytes);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(array[i], int64_t(i * 7)) << i;

    array.insert(array.begin() + 5, 3, -1);
    EXPECT_EQ(array[4], 28);
    EXPECT_EQ(array[7], -1);
    EXPECT_EQ(array[8], 35);

    const auto pageSize = size_t(sysconf(_SC_PAGESIZE));
    const auto mapped = reinterpret_cast<uintptr_t>(array.data()) & ~(pageSize - 1);
    unsigned char resident = 0;
    ASSERT_EQ(mincore(reinterpret_cast<void*>(mapped), pageSize, &resident), 0);
    array.resize(10);
    array.shrink_to_fit();
    EXPECT_EQ(array[9], 42);
    EXPECT_EQ(mincore(reinterpret_cast<void*>(mapped), pageSize, &resident), -1)
        << "the mapping of the grown array stays";
    EXPECT_EQ(errno, ENOMEM);
}

// A store emptied and filled again writes into the blocks the one before freed, and hands out
// its items as a store in fresh memory does.
TEST_F(BlockPoolTest, StoreFilledAgainTakesTheBlocksTheOneBeforeFreed) {
    std::set<PBlockHeader> freed;
    {
        TBlockManager manager;
        manager.RecordSize = 40;
        for (int i = 0; i < 100; ++i) manager.AllocItem();
        for (PBlockHeader block = manager.FirstBlock; block != nullptr; block = block->Next)
            freed.insert(block);
    }
    ASSERT_EQ(freed.size(), 4u);
    TBlockManager manager;
    manager.RecordSize = 40;
    std::vector<PItemHeader> items;
    items.reserve(100);
    for (int i = 0; i < 100; ++i) items.push_back(manager.AllocItem());
    for (PBlockHeader block = manager.FirstBlock; block != nullptr; block = block->Next) {
        EXPECT_EQ(freed.count(block), 1u);
        EXPECT_EQ(block->UsedItems, manager.DefaultItemCount);
    }
    for (PItemHeader item : items) {
        EXPECT_EQ(item->Flag, ItemFlagUsed);
        EXPECT_EQ(freed.count(item->GetBlock()), 1u);
    }
    for (PItemHeader item : items) manager.FreeItem(item);
    EXPECT_EQ(manager.FirstBlock, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared objects

namespace {

class CountedObject : public TSharedObject {
    PLATFORM_CLASS(CountedObject, TSharedObject)

    explicit CountedObject(bool* destroyed) : fDestroyed(destroyed) {}

protected:
    ~CountedObject() override { *fDestroyed = true; }

private:
    bool* fDestroyed;
};

TEST(SharedObject_Free, LastHolderDestroysTheObject) {
    bool destroyed = false;
    auto* obj = new CountedObject(&destroyed);
    EXPECT_EQ(obj->GetRefCount(), 1);
    obj->AddRef();
    obj->Free();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(obj->GetRefCount(), 1);
    obj->CheckValid();
    obj->Release();
    EXPECT_TRUE(destroyed);
    TSharedObject::Release(nullptr);  // nothing to drop
}

TEST(SharedObject_Variant, TravelsByReferenceWithoutAddingAHolder) {
    bool destroyed = false;
    auto* obj = new CountedObject(&destroyed);
    platform::Variant v = obj->ToVariant();
    EXPECT_EQ(v.Type(), platform::varByRef);
    EXPECT_EQ(TSharedObject::FromVariant(v), obj);
    EXPECT_EQ(TSharedObject::FromVariantAs<CountedObject>(v), obj);
    EXPECT_THROW(TSharedObject::FromVariantAs<TVariantObject>(v), platform::EConvertError);
    EXPECT_EQ(obj->GetRefCount(), 1);
    EXPECT_EQ(obj->GetGCHandle(), static_cast<void*>(static_cast<TSharedObject*>(obj)));
    obj->Release();
    EXPECT_TRUE(destroyed);
}

TEST(SharedObject_Variant, NullEmptyAndForeignVariants) {
    EXPECT_EQ(TSharedObject::FromVariant(platform::Variant::Null()), nullptr);
    EXPECT_EQ(TSharedObject::FromVariant(platform::Variant()), nullptr);
    EXPECT_THROW(TSharedObject::FromVariant(platform::Variant(5)), platform::EAssertionFailed);
    int value = 0;
    EXPECT_THROW(TSharedObject::FromVariant(platform::Variant::ByRef(&value, platform::varInteger)),
                 platform::EAssertionFailed);
}

TEST(VariantObject_Value, HoldsTheFieldValue) {
    auto* obj = new TVariantObject;
    obj->SetValue(platform::Variant(u"text"));
    EXPECT_EQ(obj->GetValue().AsString(), u"text");
    EXPECT_STREQ(obj->ClassNameA(), "TVariantObject");
    obj->Release();
}

}  // namespace
