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

// A region of RegionSize carved into units of one size: handed out from its start, and handed
// back onto a list that serves before the untouched rest.
struct Region {
    char* Base = nullptr;
    size_t UnitSize = 0;
    size_t Untouched = 0;      // offset of the first unit never handed out
    void* Returned = nullptr;  // returned units, each holding the next in its first word
    size_t Live = 0;           // units handed out and not returned
    bool HugePages = false;    // from its start, not only beyond its first huge page
    bool HasRoom = false;      // on its size's list of regions with a unit to give
    Region* PrevWithRoom = nullptr;
    Region* NextWithRoom = nullptr;

    bool Full() const { return Returned == nullptr && Untouched + UnitSize > RegionSize; }
};

struct SizeClass {
    size_t UnitSize = 0;
    size_t Regions = 0;  // holding at least one unit
    Region* WithRoom = nullptr;
};

struct BlockPool {
    std::mutex Lock;
    std::vector<SizeClass> Classes;
    std::unordered_map<uintptr_t, Region*> ByBase;  // owns the regions
    std::vector<Region*> Empty;                     // kept empty regions, the last emptied last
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

void LinkWithRoom(SizeClass& c, Region* region) {
    region->HasRoom = true;
    region->PrevWithRoom = nullptr;
    region->NextWithRoom = c.WithRoom;
    if (c.WithRoom != nullptr) c.WithRoom->PrevWithRoom = region;
    c.WithRoom = region;
}

void UnlinkWithRoom(SizeClass& c, Region* region) {
    if (region->PrevWithRoom != nullptr)
        region->PrevWithRoom->NextWithRoom = region->NextWithRoom;
    else
        c.WithRoom = region->NextWithRoom;
    if (region->NextWithRoom != nullptr) region->NextWithRoom->PrevWithRoom = region->PrevWithRoom;
    region->PrevWithRoom = region->NextWithRoom = nullptr;
    region->HasRoom = false;
}

// A region for units of `c`: the empty region kept last, else a fresh one. A store that passes a
// region's first huge page will likely fill it, and huge pages cost a fault each instead of 512;
// a size's later regions take them from the start.
Region* AddRegion(BlockPool& pool, SizeClass& c) {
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
    region->UnitSize = c.UnitSize;
    region->Untouched = 0;
    region->Returned = nullptr;
    region->Live = 0;
    // Refused where the kernel has no huge pages: the region then works with small ones.
    if (c.Regions > 0 && !region->HugePages) {
        madvise(region->Base, HugePageSize, MADV_HUGEPAGE);
        region->HugePages = true;
    }
    ++c.Regions;
    LinkWithRoom(c, region);
    return region;
}

void* TakeUnit(BlockPool& pool, size_t unitSize) {
    SizeClass& c = ClassOf(pool, unitSize);
    Region* region = c.WithRoom != nullptr ? c.WithRoom : AddRegion(pool, c);
    void* unit;
    if (region->Returned != nullptr) {
        unit = region->Returned;
        ASAN_UNPOISON_MEMORY_REGION(unit, unitSize);
        std::memcpy(&region->Returned, unit, sizeof(void*));
        pool.Bytes -= unitSize;
    } else {
        unit = region->Base + region->Untouched;
        region->Untouched += unitSize;
        ASAN_UNPOISON_MEMORY_REGION(unit, unitSize);
    }
    ++region->Live;
    if (region->Full()) UnlinkWithRoom(c, region);
    return unit;
}

// Hands `unit` back to `region`; the region goes to the kept empty ones or back to the system
// when it holds no unit any more.
void ReturnUnit(BlockPool& pool, Region* region, void* unit) {
    SizeClass& c = ClassOf(pool, region->UnitSize);
    std::memcpy(unit, &region->Returned, sizeof(void*));
    region->Returned = unit;
    // A store that reads a block after handing it back is caught as it would be reading freed
    // memory.
    ASAN_POISON_MEMORY_REGION(unit, region->UnitSize);
    --region->Live;
    if (region->Live > 0) {
        pool.Bytes += region->UnitSize;
        if (!region->HasRoom) LinkWithRoom(c, region);
        return;
    }
    // Its returned units are part of the empty region now.
    pool.Bytes -= region->Untouched - region->UnitSize;
    if (region->HasRoom) UnlinkWithRoom(c, region);
    --c.Regions;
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
    const size_t unitSize = bytes == 0 ? UnitGrain : (bytes + UnitGrain - 1) & ~(UnitGrain - 1);
    BlockPool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    return TakeUnit(pool, unitSize);
}

void ReturnBlockMemory(void* block) {
    if (block == nullptr) return;
    BlockPool& pool = ThePool();
    {
        std::lock_guard lock(pool.Lock);
        // Memory the allocator gave never lies inside a region of ours.
        auto found = pool.ByBase.find(RegionBase(block));
        if (found != pool.ByBase.end()) {
            ReturnUnit(pool, found->second, block);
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
