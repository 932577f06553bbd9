#pragma once

// The memory of freed record blocks, kept for the next blocks of the same size instead of going
// back to the allocator, which hands a large run of freed memory back to the system: a list
// emptied and filled again (a query run again) would otherwise take every page afresh, and a
// fresh page costs a fault that weighs more than writing the records into it.

#include <cstddef>

namespace dal {

// At most this much freed block memory is kept, process-wide; more goes back to the allocator.
constexpr size_t MaxKeptBlockBytes = size_t(32) << 20;

// Newly allocated memory of `bytes`; EOutOfMemory when there is none to be had.
void* AllocateOrThrow(size_t bytes);
// Memory for a block of `bytes`: a kept block of that size when there is one, else newly
// allocated; EOutOfMemory when there is none to be had.
void* TakeBlockMemory(size_t bytes);
// Keeps the memory of a block TakeBlockMemory gave for the next block of its size, or frees it
// when the kept memory would pass MaxKeptBlockBytes. Null is ignored.
void ReturnBlockMemory(void* block);
// Frees every kept block: for a program that wants the memory back, and for tests.
void ReleaseKeptBlockMemory();
// The bytes of block memory kept now.
size_t KeptBlockMemory();

}  // namespace dal
