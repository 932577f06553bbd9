// String-heap buffers against the platform allocator, and the lookup3 hash against
// std::hash over the same bytes.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "foundation/CRFunctions.h"
#include "foundation/MemDataHeap.h"

namespace {

// Two pairs of cases, each giving both sides the same input so that their rates compare directly.
// The allocation pair fills an array with BatchSize buffers and then frees them in the order they
// were taken, counting one item per buffer. The hash pair shares one generated input, built before
// the timed loop, and reports bytes per second.
constexpr int BatchSize = 64;

// A record store's pattern: a batch of values is stored, then released.
void BM_StringHeapNewDispose(benchmark::State& state) {
    const int size = int(state.range(0));
    // Lives across all passes, so each later pass asks for the same sizes the previous one
    // released.
    dal::TStringHeap heap;
    void* bufs[BatchSize];
    for (auto _ : state) {
        // The low three bits of i spread the sizes: an argument of 16 asks for 16 to 23 bytes,
        // eight buffers of each.
        for (int i = 0; i < BatchSize; ++i) bufs[i] = heap.NewBuf(size + (i & 7));
        benchmark::DoNotOptimize(bufs);
        for (int i = 0; i < BatchSize; ++i) heap.DisposeBuf(bufs[i]);
    }
    state.SetItemsProcessed(state.iterations() * BatchSize);
}

void BM_MallocFree(benchmark::State& state) {
    const int size = int(state.range(0));
    void* bufs[BatchSize];
    for (auto _ : state) {
        for (int i = 0; i < BatchSize; ++i) bufs[i] = std::malloc(size_t(size + (i & 7)));
        // Without this the compiler may drop the malloc and free pairs altogether.
        benchmark::DoNotOptimize(bufs);
        for (int i = 0; i < BatchSize; ++i) std::free(bufs[i]);
    }
    state.SetItemsProcessed(state.iterations() * BatchSize);
}

BENCHMARK(BM_StringHeapNewDispose)->Arg(16)->Arg(200)->Arg(1500)->Arg(4000);
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(200)->Arg(1500)->Arg(4000);

std::vector<char> Bytes(size_t count) {
    std::vector<char> bytes(count);
    // 131 is odd, so the low byte takes all 256 values before repeating: 7, 138, 13 and so on.
    for (size_t i = 0; i < count; ++i) bytes[i] = char(i * 131 + 7);
    return bytes;
}

void BM_Lookup3Hash(benchmark::State& state) {
    std::vector<char> bytes = Bytes(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(dal::Lookup3Hash(bytes.data(), int(bytes.size()), 0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_StdHash(benchmark::State& state) {
    std::vector<char> bytes = Bytes(size_t(state.range(0)));
    std::hash<std::string_view> hash;
    for (auto _ : state)
        benchmark::DoNotOptimize(hash(std::string_view(bytes.data(), bytes.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Lookup3Hash)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_StdHash)->Arg(16)->Arg(256)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
