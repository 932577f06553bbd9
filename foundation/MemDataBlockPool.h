#pragma once

// The memory of record blocks and string-heap chunks, the bulk of what a record store holds.
//
// A block up to MaxRegionUnit comes out of a region of RegionSize, whose units of every size are
// handed out in turn: a store's record blocks and the chunks of its texts fill the same pages, so
// that a store ends in one partly used page, not in one per size. A unit handed back serves the
// next block of its size, and a region emptied is kept (up to MaxKeptBlockBytes of them,
// process-wide) for the next blocks. A list emptied and filled again (a query run again) thus
// writes into pages it already has, and a fresh page costs a fault that weighs more than writing
// the records into it. Beyond its first 2 MB, and wholly for a region that follows a full one, a
// region asks for transparent huge pages: a fetch of a million rows then faults once per 2 MB
// instead of once per 4 KB, while a small store still takes its pages 4 KB at a time as it
// touches them. Larger blocks go to the allocator.
//
// The arrays that index a store's records (one pointer per record) grow by doubling. From
// MinMappedArrayBytes on, each is a mapping of its own (TLargeArrayAllocator): the copy a growth
// leaves behind goes back to the system at once, where the allocator could keep it resident in its
// heap for the rest of the run, and only the pages the array has filled count. The copies earlier
// growths leave behind add up to about the array's own size, so mapping starts early: left to the
// allocator up to its own mapping threshold (128 KB), they kept 200 KB of a fetch of 100,000
// records resident. Below 16 KB they add up to little, and a small store makes no mapping.

#include <algorithm>
#include <cstddef>

namespace dal {

// The size of a region, aligned to its size so that a unit finds its region from its address.
constexpr size_t RegionSize = size_t(32) << 20;
// The largest block a region serves: at most a sixty-fourth of a region goes unused at its end.
constexpr size_t MaxRegionUnit = RegionSize / 64;
// At most this much memory of emptied regions is kept, process-wide; more goes back to the system.
constexpr size_t MaxKeptBlockBytes = size_t(32) << 20;

// Newly allocated memory of `bytes`; EOutOfMemory when there is none to be had.
void* AllocateOrThrow(size_t bytes);
// Memory for a block of `bytes`, aligned to 16 bytes: a returned unit of that
// size when there is one, else a new one; EOutOfMemory when there is none to be had.
void* TakeBlockMemory(size_t bytes);
// Hands back a block TakeBlockMemory gave for the same `bytes`, for the next block of its size; a
// region left empty is kept while the kept memory stays within MaxKeptBlockBytes, else unmapped.
// Null is ignored.
void ReturnBlockMemory(void* block, size_t bytes);
// Unmaps every kept empty region: for a program that wants the memory back, and for tests.
void ReleaseKeptBlockMemory();
// The bytes of block memory kept now: returned units not yet taken again, and emptied regions.
size_t KeptBlockMemory();

// The size from which an array is a mapping of its own.
constexpr size_t MinMappedArrayBytes = size_t(16) << 10;
// Memory for an array of `bytes`; EOutOfMemory when there is none to be had.
void* TakeArrayMemory(size_t bytes);
// Hands back what TakeArrayMemory gave for the same `bytes`. Null is ignored.
void ReturnArrayMemory(void* array, size_t bytes);

// The allocator of a container of many records' worth (see above).
template <class T>
class TLargeArrayAllocator {
public:
    using value_type = T;

    TLargeArrayAllocator() = default;
    template <class U>
    TLargeArrayAllocator(const TLargeArrayAllocator<U>&) noexcept {}

    // T is the element: for the record arrays a pointer, whose size is meant.
    T* allocate(size_t count) {
        return static_cast<T*>(
            TakeArrayMemory(count * sizeof(T)));  // NOLINT(bugprone-sizeof-expression)
    }
    void deallocate(T* array, size_t count) noexcept {
        ReturnArrayMemory(array, count * sizeof(T));  // NOLINT(bugprone-sizeof-expression)
    }

    template <class U>
    bool operator==(const TLargeArrayAllocator<U>&) const noexcept {
        return true;
    }
};

// Makes room in a container of TLargeArrayAllocator for `needed` elements. Once a mapping, the
// array grows eightfold: pages it has not touched cost nothing, while every growth copies it
// into fresh pages, a fault each, so the copies touch a seventh of the pages it fills instead of
// as many. Below that the heap's memory is resident whether used or not, and it doubles.
template <class Array>
void ReserveLargeArray(Array& array, size_t needed) {
    const size_t capacity = array.capacity();
    if (needed <= capacity) return;
    using Element = typename Array::value_type;
    const size_t bytes = capacity * sizeof(Element);  // NOLINT(bugprone-sizeof-expression)
    const bool mapped = bytes >= MinMappedArrayBytes;
    array.reserve(std::max(needed, capacity * (mapped ? 8 : 2)));
}

}  // namespace dal
