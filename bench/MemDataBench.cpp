// Field access of the record store against a plain memcpy of the same value, and ordinal
// against locale case-insensitive comparison of a text key with a field.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "RecordStoreFixture.h"
#include "foundation/MemDataRecords.h"

namespace {

using namespace dal;

// A store with one record buffer and no record list: enough for field access.
class BenchStore : public benchsupport::RecordStoreFixture {
public:
    BenchStore()
        : RecordStoreFixture({{u"I", dtInt32, 0}, {u"A", dtAStr, 20}, {u"W", dtWStr, 20}}) {
        // The buffer is sized here and never resized, so the pointer Record() returns stays good
        // for the store's whole life.
        FBuffer.assign(size_t(GetRecordSize()), 0);
        InitRecord(FBuffer.data(), false);
    }
    // The destructor body runs before FBuffer is destroyed, so the fields are released while the
    // record still exists.
    ~BenchStore() override { FreeComplexFields(FBuffer.data(), true); }

    void* Record() { return FBuffer.data(); }

private:
    std::vector<uint8_t> FBuffer;
};

// The library may call this function several times while it settles the iteration count; each call
// builds its own store before the loop, so that cost stays out of the timing.
void BM_PutGetFieldInt32(benchmark::State& state) {
    BenchStore store;
    TFieldDesc* field = store.Field(0);
    int32_t value = 12345, out = 0;
    bool blank = false;
    for (auto _ : state) {
        store.PutField(field, store.Record(), &value, false);
        store.GetField(field, store.Record(), &out, false, blank);
        benchmark::DoNotOptimize(out);
        ++value;
    }
}

// The pointer given to DoNotOptimize makes the record visible to the outside, so ClobberMemory
// forces the stores out and the second memcpy to read them again. Without the pair the compiler
// could copy value straight into out.
void BM_MemcpyInt32(benchmark::State& state) {
    std::vector<uint8_t> record(64, 0);
    int32_t value = 12345, out = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(record.data());
        std::memcpy(record.data() + 4, &value, sizeof value);
        record[40] = 0;
        benchmark::ClobberMemory();
        std::memcpy(&out, record.data() + 4, sizeof out);
        benchmark::DoNotOptimize(out);
        ++value;
    }
}

void BM_PutGetFieldAStr20(benchmark::State& state) {
    BenchStore store;
    TFieldDesc* field = store.Field(1);
    // 19 characters and the terminator take 20 bytes; out has room for the field's 20 characters
    // and a terminator.
    const char value[] = "Motor-cycle club 42";
    char out[21];
    bool blank = false;
    for (auto _ : state) {
        store.PutField(field, store.Record(), value, false);
        store.GetField(field, store.Record(), out, false, blank);
        benchmark::DoNotOptimize(out);
    }
}

void BM_MemcpyAStr20(benchmark::State& state) {
    std::vector<uint8_t> record(64, 0);
    const char value[] = "Motor-cycle club 42";
    char out[21];
    for (auto _ : state) {
        benchmark::DoNotOptimize(record.data());
        std::memcpy(record.data() + 4, value, sizeof value);
        benchmark::ClobberMemory();
        // Copies 21 bytes where 20 were written: the last one is still the zero the vector was
        // filled with.
        std::memcpy(out, record.data() + 4, sizeof out);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_PutGetFieldInt32);
BENCHMARK(BM_MemcpyInt32);
BENCHMARK(BM_PutGetFieldAStr20);
BENCHMARK(BM_MemcpyAStr20);

// A key that differs from the value only near its end, as in a sorted run of names.
void CompareText(benchmark::State& state, uint16_t keyType, TCompareOptions options) {
    BenchStore store;
    int fieldIndex = keyType == dtAStr ? 1 : 2;
    TFieldDesc* field = store.Field(fieldIndex);
    // The value goes in as a bare pointer with no length, so the literal's character width must
    // match the field chosen above.
    if (keyType == dtAStr)
        store.PutField(field, store.Record(), "Schmidt, Johannes A", false);
    else
        store.PutField(field, store.Record(), u"Schmidt, Johannes A", false);
    // Ignoring case, 18 characters are equal and only the 19th, A against B, decides.
    const char narrowKey[] = "SCHMIDT, JOHANNES B";
    const char16_t wideKey[] = u"SCHMIDT, JOHANNES B";
    // The two array types share no common pointer type, so one side is cast to const void* and the
    // other converts to it.
    const void* key = keyType == dtAStr ? static_cast<const void*>(narrowKey) : wideKey;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            store.CompareFieldValue(key, keyType, field, store.Record(), options, false));
}

void BM_CompareAnsiOrdinal(benchmark::State& state) {
    CompareText(state, dtAStr, coOrdinalCompare);
}
void BM_CompareAnsiLocaleIgnoringCase(benchmark::State& state) {
    CompareText(state, dtAStr, coCaseInsensitive);
}
void BM_CompareWideOrdinal(benchmark::State& state) {
    CompareText(state, dtWStr, coOrdinalCompare);
}
void BM_CompareWideLocaleIgnoringCase(benchmark::State& state) {
    CompareText(state, dtWStr, coCaseInsensitive);
}

BENCHMARK(BM_CompareAnsiOrdinal);
BENCHMARK(BM_CompareAnsiLocaleIgnoringCase);
BENCHMARK(BM_CompareWideOrdinal);
BENCHMARK(BM_CompareWideLocaleIgnoringCase);

}  // namespace

// This defines main, so it must stand outside the unnamed namespace.
BENCHMARK_MAIN();
