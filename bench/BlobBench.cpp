// BLOB values: 100 MB written and read back in piece-sized chunks against a std::vector
// append and copy of the same bytes, and the compressed form against one-shot zlib calls on
// the same data.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/MemDataBlob.h"
#include "foundation/MemUtils.h"

namespace {

// Cases come in pairs, a blob operation and a plain counterpart that moves the same bytes, so the
// two throughput figures can be set against each other. The uncompressed cases repeat one shared
// chunk until 100 MB is reached, while the compression cases work on 8 MB of generated text. Both
// sources are deterministic and are built before the timed loop, so every run handles identical
// input. Throughput counts uncompressed bytes in both directions, which keeps packing and
// unpacking rates on one scale.
constexpr uint32_t TotalBytes = 100u << 20;
constexpr uint32_t ChunkBytes = uint32_t(dal::DefaultPieceSize);

// The bytes are generated on the first call and kept for the whole process; callers fetch the
// reference before their timed loop, so generation is not measured.
const std::vector<uint8_t>& Chunk() {
    static const std::vector<uint8_t> chunk = [] {
        std::vector<uint8_t> bytes(ChunkBytes);
        // 131 is odd, so the low byte runs through all 256 values before repeating, and i >> 9
        // shifts the pattern by one every 512 bytes: index 0 gives 0, index 512 gives 1.
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 131 + (i >> 9));
        return bytes;
    }();
    return chunk;
}

// Text-like data that deflate shrinks to roughly a fifth.
std::vector<uint8_t> CompressibleData(size_t size) {
    static const char* words[] = {"rider ", "club ",  "race ",   "entry ", "fee ",
                                  "2024 ",  "class ", "series ", "\r\n",   "bike "};
    std::vector<uint8_t> data;
    data.reserve(size);
    uint32_t seed = 12345;
    while (data.size() < size) {
        // The fixed seed and unsigned wraparound give the same word sequence on every call. The
        // word is picked from the upper 16 bits because the low bits of such a generator repeat
        // after short cycles.
        seed = seed * 1103515245 + 12345;
        const char* word = words[(seed >> 16) % 10];
        data.insert(data.end(), word, word + std::strlen(word));
    }
    // The last word can overshoot by up to six bytes, so the tail is cut to give exactly the
    // requested size.
    data.resize(size);
    return data;
}

// Creating and releasing the blob are inside the timing, as the vector's construction and
// destruction are in its counterpart. The min shortens the last write when the chunk size does not
// divide the total.
void BM_BlobWriteChunks(benchmark::State& state) {
    const std::vector<uint8_t>& chunk = Chunk();
    for (auto _ : state) {
        auto* blob = new dal::TBlob();
        for (uint32_t position = 0; position < TotalBytes; position += ChunkBytes)
            blob->Write(position, std::min(ChunkBytes, TotalBytes - position), chunk.data());
        benchmark::DoNotOptimize(blob->FirstPiece());
        blob->Release();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * TotalBytes);
}

void BM_VectorAppendChunks(benchmark::State& state) {
    const std::vector<uint8_t>& chunk = Chunk();
    for (auto _ : state) {
        // Nothing is reserved, so the timing includes the reallocations and copies of a growing
        // vector.
        std::vector<uint8_t> data;
        for (uint32_t position = 0; position < TotalBytes; position += ChunkBytes) {
            const uint32_t n = std::min(ChunkBytes, TotalBytes - position);
            data.insert(data.end(), chunk.begin(), chunk.begin() + n);
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * TotalBytes);
}

void BM_BlobReadChunks(benchmark::State& state) {
    const std::vector<uint8_t>& chunk = Chunk();
    auto* blob = new dal::TBlob();
    for (uint32_t position = 0; position < TotalBytes; position += ChunkBytes)
        blob->Write(position, std::min(ChunkBytes, TotalBytes - position), chunk.data());
    std::vector<uint8_t> out(ChunkBytes);
    for (auto _ : state) {
        for (uint32_t position = 0; position < TotalBytes; position += ChunkBytes)
            benchmark::DoNotOptimize(blob->Read(position, ChunkBytes, out.data()));
        // Forces the bytes written to the output buffer to count as observed, so the copies cannot
        // be dropped as dead stores.
        benchmark::ClobberMemory();
    }
    blob->Release();
    state.SetBytesProcessed(int64_t(state.iterations()) * TotalBytes);
}

void BM_VectorCopyChunks(benchmark::State& state) {
    const std::vector<uint8_t>& chunk = Chunk();
    std::vector<uint8_t> data;
    for (uint32_t position = 0; position < TotalBytes; position += ChunkBytes)
        data.insert(data.end(), chunk.begin(),
                    chunk.begin() + std::min(ChunkBytes, TotalBytes - position));
    std::vector<uint8_t> out(ChunkBytes);
    for (auto _ : state) {
        for (uint32_t position = 0; position < TotalBytes; position += ChunkBytes) {
            const uint32_t n = std::min(ChunkBytes, TotalBytes - position);
            std::memcpy(out.data(), data.data() + position, n);
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * TotalBytes);
}

// Also small enough for the int lengths that the zlib helpers are given.
constexpr size_t CompressBytes = 8u << 20;

void BM_BlobCompress(benchmark::State& state) {
    const std::vector<uint8_t> data = CompressibleData(CompressBytes);
    for (auto _ : state) {
        // Filling a fresh blob and releasing it stay off the clock, leaving the switch to
        // compressed form as the measured work. Each iteration needs a new blob because the
        // previous one is already compressed.
        state.PauseTiming();
        auto* blob = new dal::TCompressedBlob();
        blob->Write(0, uint32_t(data.size()), data.data());
        state.ResumeTiming();
        blob->SetCompressed(true);
        benchmark::DoNotOptimize(blob->GetCompressed());
        state.PauseTiming();
        blob->Release();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CompressBytes));
}

void BM_ZlibCompress(benchmark::State& state) {
    const std::vector<uint8_t> data = CompressibleData(CompressBytes);
    // Room for the input plus a fifth and 12 bytes, so output that fails to shrink still fits:
    // 8388608 + 1677721 + 12 = 10066341.
    std::vector<uint8_t> out(data.size() + data.size() / 5 + 12);
    for (auto _ : state) {
        // The length goes in as the buffer's capacity and comes back as the packed size, so it is
        // set again for every call.
        int len = int(out.size());
        dal::ZlibCompress(out.data(), len, data.data(), int(data.size()));
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CompressBytes));
}

void BM_BlobReadCompressed(benchmark::State& state) {
    const std::vector<uint8_t> data = CompressibleData(CompressBytes);
    auto* blob = new dal::TCompressedBlob();
    blob->Write(0, uint32_t(data.size()), data.data());
    blob->SetCompressed(true);
    std::vector<uint8_t> out(data.size());
    for (auto _ : state) benchmark::DoNotOptimize(blob->Read(0, 0, out.data()));
    // Checked once, after timing. The blob must still be compressed, or later iterations would
    // have measured plain copies, and the read with count 0 must have delivered the whole value.
    if (!blob->GetCompressed() || out != data) state.SkipWithError("compressed read changed data");
    blob->Release();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CompressBytes));
}

void BM_ZlibUncompress(benchmark::State& state) {
    const std::vector<uint8_t> data = CompressibleData(CompressBytes);
    std::vector<uint8_t> packed(data.size() + data.size() / 5 + 12);
    // Holds the capacity until the call below replaces it with the packed size, which the timed
    // loop then passes as its input length.
    int packedLen = int(packed.size());
    dal::ZlibCompress(packed.data(), packedLen, data.data(), int(data.size()));
    std::vector<uint8_t> out(data.size());
    for (auto _ : state) {
        int len = int(out.size());
        dal::ZlibUncompress(out.data(), len, packed.data(), packedLen);
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CompressBytes));
}

BENCHMARK(BM_BlobWriteChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorAppendChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobReadChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorCopyChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobReadCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

}  // namespace

// Kept outside the unnamed namespace because the macro defines main, which must be in the global
// namespace to be the program's entry point.
BENCHMARK_MAIN();
