#include "foundation/MemDataBlockPool.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Exceptions.h"

namespace dal {

namespace {

// Units are multiples of the alignment the allocator gives; a coarser grain would cost a record
// store of small blocks more than it saves.
constexpr size_t UnitGrain = 16;
constexpr size_t HugePageSize = size_t(2) << 20;
// The unit sizes one region serves at most; a further size starts a region of its own.
constexpr int MaxSizesPerRegion = 8;

struct Region;

// The units of one size handed back to a region, on their size's list while there are any.
struct Returned {
    Region* Owner = nullptr;
    size_t UnitSize = 0;
    void* First = nullptr;  // each holds the next in its first word
    bool Listed = false;
    Returned* Prev = nullptr;
    Returned* Next = nullptr;
};

// A region of RegionSize whose units, of any size, are handed out from its start in turn; a unit
// handed back serves the next one of its size before the untouched rest.
struct Region {
    char* Base = nullptr;
    size_t Untouched = 0;    // offset of the first byte never handed out
    size_t Live = 0;         // units handed out and not returned
    bool HugePages = false;  // from its start, not only beyond its first huge page
    int Sizes = 0;
    Returned BySize[MaxSizesPerRegion];

    // The returned units of `unitSize`; with add an entry is made for a size not yet served,
    // null when the region serves as many sizes as it can.
    Returned* ReturnedOf(size_t unitSize, bool add) {
        for (int i = 0; i < Sizes; ++i)
            if (BySize[i].UnitSize == unitSize) return &BySize[i];
        if (!add || Sizes == MaxSizesPerRegion) return nullptr;
        Returned& added = BySize[Sizes++];
        added = Returned();
        added.Owner = this;
        added.UnitSize = unitSize;
        return &added;
    }
};

struct SizeClass {
    size_t UnitSize = 0;
    Returned* WithReturned = nullptr;  // regions holding returned units of this size
};

struct BlockPool {
    std::mutex Lock;
    std::vector<SizeClass> Classes;
    std::unordered_map<uintptr_t, Region*> ByBase;  // owns the regions
    std::vector<Region*> Empty;                     // kept empty regions, the last emptied last
    // Where fresh units of every size come from: records and the texts beside them fill the same
    // huge pages, so that a store leaves one partly used huge page at its end, not one per size.
    Region* Open = nullptr;
    size_t Bytes = 0;
};

// Built on first use and never destroyed: a store that goes during the program's exit may still
// return its blocks.
BlockPool& ThePool() {
    static BlockPool& pool = *new BlockPool;
    return pool;
}

uintptr_t RegionBase(const void* unit) {
    return reinterpret_cast<uintptr_t>(unit) & ~uintptr_t(RegionSize - 1);
}

size_t UnitSizeOf(size_t bytes) {
    return bytes == 0 ? UnitGrain : (bytes + UnitGrain - 1) & ~(UnitGrain - 1);
}

// Fresh memory of RegionSize aligned to its size: twice as much is mapped and the ends beyond
// the aligned part are unmapped again.
char* MapRegion() {
    void* mapped =
        mmap(nullptr, 2 * RegionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw platform::EOutOfMemory(u"Out of memory");
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t base = (start + RegionSize - 1) & ~uintptr_t(RegionSize - 1);
    if (base > start) munmap(mapped, base - start);
    const uintptr_t end = start + 2 * RegionSize;
    if (end > base + RegionSize)
        munmap(reinterpret_cast<void*>(base + RegionSize), end - base - RegionSize);
    auto* region = reinterpret_cast<char*>(base);
    madvise(region + HugePageSize, RegionSize - HugePageSize, MADV_HUGEPAGE);
    // Nothing in it is handed out yet.
    ASAN_POISON_MEMORY_REGION(region, RegionSize);
    return region;
}

void UnmapRegion(BlockPool& pool, Region* region) {
    pool.ByBase.erase(reinterpret_cast<uintptr_t>(region->Base));
    ASAN_UNPOISON_MEMORY_REGION(region->Base, RegionSize);
    munmap(region->Base, RegionSize);
    delete region;
}

SizeClass& ClassOf(BlockPool& pool, size_t unitSize) {
    for (SizeClass& c : pool.Classes)
        if (c.UnitSize == unitSize) return c;
    SizeClass& added = pool.Classes.emplace_back();
    added.UnitSize = unitSize;
    return added;
}

void List(SizeClass& c, Returned* returned) {
    returned->Listed = true;
    returned->Prev = nullptr;
    returned->Next = c.WithReturned;
    if (c.WithReturned != nullptr) c.WithReturned->Prev = returned;
    c.WithReturned = returned;
}

void Unlist(SizeClass& c, Returned* returned) {
    if (returned->Prev != nullptr)
        returned->Prev->Next = returned->Next;
    else
        c.WithReturned = returned->Next;
    if (returned->Next != nullptr) returned->Next->Prev = returned->Prev;
    returned->Prev = returned->Next = nullptr;
    returned->Listed = false;
}

// A region to hand out fresh units from: the empty region kept last, else a fresh one. A store
// that filled a region will likely fill the next one too, and huge pages cost a fault each
// instead of 512: a region that follows a full one takes them from its start.
Region* OpenRegion(BlockPool& pool, bool afterFull) {
    Region* region;
    if (!pool.Empty.empty()) {
        region = pool.Empty.back();
        pool.Empty.pop_back();
        pool.Bytes -= RegionSize;
    } else {
        char* base = MapRegion();
        region = new Region;
        region->Base = base;
        pool.ByBase.emplace(reinterpret_cast<uintptr_t>(base), region);
    }
    region->Untouched = 0;
    region->Live = 0;
    region->Sizes = 0;
    // Refused where the kernel has no huge pages: the region then works with small ones.
    if (afterFull && !region->HugePages) {
        madvise(region->Base, HugePageSize, MADV_HUGEPAGE);
        region->HugePages = true;
    }
    pool.Open = region;
    return region;
}

void* TakeUnit(BlockPool& pool, size_t unitSize) {
    SizeClass& c = ClassOf(pool, unitSize);
    if (Returned* returned = c.WithReturned) {
        void* unit = returned->First;
        ASAN_UNPOISON_MEMORY_REGION(unit, unitSize);
        std::memcpy(&returned->First, unit, sizeof(void*));
        if (returned->First == nullptr) Unlist(c, returned);
        pool.Bytes -= unitSize;
        ++returned->Owner->Live;
        return unit;
    }
    Region* region = pool.Open;
    const bool full = region != nullptr && region->Untouched + unitSize > RegionSize;
    if (region == nullptr || full || region->ReturnedOf(unitSize, true) == nullptr) {
        region = OpenRegion(pool, full);
        region->ReturnedOf(unitSize, true);
    }
    void* unit = region->Base + region->Untouched;
    region->Untouched += unitSize;
    ASAN_UNPOISON_MEMORY_REGION(unit, unitSize);
    ++region->Live;
    return unit;
}

// Hands `unit` back to `region`; the region goes to the kept empty ones or back to the system
// when it holds no unit any more.
void ReturnUnit(BlockPool& pool, Region* region, void* unit, size_t unitSize) {
    // The region made the entry when it handed out the unit.
    Returned* returned = region->ReturnedOf(unitSize, false);
    std::memcpy(unit, &returned->First, sizeof(void*));
    returned->First = unit;
    // A store that reads a block after handing it back is caught as it would be reading freed
    // memory.
    ASAN_POISON_MEMORY_REGION(unit, unitSize);
    --region->Live;
    if (region->Live > 0) {
        pool.Bytes += unitSize;
        if (!returned->Listed) List(ClassOf(pool, unitSize), returned);
        return;
    }
    // Its returned units are part of the empty region now.
    pool.Bytes -= region->Untouched - unitSize;
    for (int i = 0; i < region->Sizes; ++i) {
        Returned& size = region->BySize[i];
        if (size.Listed) Unlist(ClassOf(pool, size.UnitSize), &size);
    }
    region->Sizes = 0;
    if (pool.Open == region) pool.Open = nullptr;
    if (pool.Bytes + RegionSize <= MaxKeptBlockBytes) {
        pool.Empty.push_back(region);
        pool.Bytes += RegionSize;
    } else {
        UnmapRegion(pool, region);
    }
}

}  // namespace

void* AllocateOrThrow(size_t bytes) {
    void* memory = std::malloc(bytes);
    if (memory == nullptr) throw platform::EOutOfMemory(u"Out of memory");
    return memory;
}

void* TakeBlockMemory(size_t bytes) {
    if (bytes > MaxRegionUnit) return AllocateOrThrow(bytes);
    BlockPool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    return TakeUnit(pool, UnitSizeOf(bytes));
}

void ReturnBlockMemory(void* block, size_t bytes) {
    if (block == nullptr) return;
    BlockPool& pool = ThePool();
    {
        std::lock_guard lock(pool.Lock);
        // Memory the allocator gave never lies inside a region of ours.
        auto found = pool.ByBase.find(RegionBase(block));
        if (found != pool.ByBase.end()) {
            ReturnUnit(pool, found->second, block, UnitSizeOf(bytes));
            return;
        }
    }
    std::free(block);
}

void ReleaseKeptBlockMemory() {
    BlockPool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    for (Region* region : pool.Empty) {
        UnmapRegion(pool, region);
        pool.Bytes -= RegionSize;
    }
    pool.Empty.clear();
}

size_t KeptBlockMemory() {
    BlockPool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    return pool.Bytes;
}

void* TakeArrayMemory(size_t bytes) {
    if (bytes < MinMappedArrayBytes) return AllocateOrThrow(bytes);
    void* array = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (array == MAP_FAILED) throw platform::EOutOfMemory(u"Out of memory");
    return array;
}

void ReturnArrayMemory(void* array, size_t bytes) {
    if (array == nullptr) return;
    if (bytes < MinMappedArrayBytes)
        std::free(array);
    else
        munmap(array, bytes);
}

}  // namespace dal
