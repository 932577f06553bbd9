#include "foundation/MemDataBlockPool.h"

#include <malloc.h>
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"

namespace dal {

namespace {

// Blocks of the same usable size, handed out last in, first out: the block freed last is the
// one most likely still in the caches.
struct SizeClass {
    size_t Size = 0;
    std::vector<void*> Blocks;
};

// A record store of a few layouts frees blocks of a few sizes; a block of a size beyond these
// goes back to the allocator.
constexpr size_t MaxSizeClasses = 16;
// A block larger than this is rare enough to leave to the allocator.
constexpr size_t MaxKeptBlock = size_t(1) << 20;
// A kept block serves a request up to this much smaller than it: the allocator rounds sizes up,
// and a block much larger than asked for would waste what it holds beyond.
constexpr size_t SizeSlack = 64;

struct BlockPool {
    std::mutex Lock;
    std::vector<SizeClass> Classes;
    size_t Bytes = 0;
};

// Built on first use and never destroyed: a store that goes during the program's exit may still
// return its blocks.
BlockPool& ThePool() {
    static BlockPool& pool = *new BlockPool;
    return pool;
}

}  // namespace

void* AllocateOrThrow(size_t bytes) {
    void* memory = std::malloc(bytes);
    if (memory == nullptr) throw platform::EOutOfMemory(u"Out of memory");
    return memory;
}

void* TakeBlockMemory(size_t bytes) {
    BlockPool& pool = ThePool();
    {
        std::lock_guard lock(pool.Lock);
        for (SizeClass& c : pool.Classes) {
            if (c.Blocks.empty() || c.Size < bytes || c.Size - bytes > SizeSlack) continue;
            void* block = c.Blocks.back();
            c.Blocks.pop_back();
            pool.Bytes -= c.Size;
            ASAN_UNPOISON_MEMORY_REGION(block, c.Size);
            return block;
        }
    }
    return AllocateOrThrow(bytes);
}

void ReturnBlockMemory(void* block) {
    if (block == nullptr) return;
    const size_t size = malloc_usable_size(block);
    BlockPool& pool = ThePool();
    if (size <= MaxKeptBlock) {
        std::lock_guard lock(pool.Lock);
        if (pool.Bytes + size <= MaxKeptBlockBytes) {
            SizeClass* kept = nullptr;
            for (SizeClass& c : pool.Classes)
                if (c.Size == size || (kept == nullptr && c.Blocks.empty())) kept = &c;
            if (kept == nullptr && pool.Classes.size() < MaxSizeClasses)
                kept = &pool.Classes.emplace_back();
            if (kept != nullptr) {
                kept->Size = size;
                kept->Blocks.push_back(block);
                pool.Bytes += size;
                // A store that reads a block after handing it back is caught as it would be
                // reading freed memory.
                ASAN_POISON_MEMORY_REGION(block, size);
                return;
            }
        }
    }
    std::free(block);
}

void ReleaseKeptBlockMemory() {
    BlockPool& pool = ThePool();
    std::vector<SizeClass> classes;
    {
        std::lock_guard lock(pool.Lock);
        classes = std::move(pool.Classes);
        pool.Classes.clear();
        pool.Bytes = 0;
    }
    for (SizeClass& c : classes)
        for (void* block : c.Blocks) {
            ASAN_UNPOISON_MEMORY_REGION(block, c.Size);
            std::free(block);
        }
}

size_t KeptBlockMemory() {
    BlockPool& pool = ThePool();
    std::lock_guard lock(pool.Lock);
    return pool.Bytes;
}

}  // namespace dal
