// Locate without a local index against a linear scan of a vector of the same values, and of
// rows as wide as the store's: the key sought is the last record's, so each walks every record.
// Locate with a local index against std::lower_bound over the same sorted keys, and the local
// sort that IndexFieldNames makes against std::stable_sort of the same values.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "KeyNameList.h"
#include "foundation/MemDS.h"
#include "foundation/MemDataList.h"
#include "platform/StringUtils.h"

namespace {

using namespace dal;
using benchsupport::RandomName;
using platform::String;
using platform::Variant;

constexpr int kRecords = 100000;

// The store opens by itself, with no server to describe its columns.
class LocateList : public benchsupport::KeyNameList {
public:
    LocateList() : KeyNameList(20) {}

protected:
    void InternalOpen(bool noFieldDescs) override {
        if (!noFieldDescs) InitFields();
    }
};

// The dataset and the same values in vectors, built once for every case.
struct Fixture {
    std::unique_ptr<platform::TComponent> owner = std::make_unique<platform::TComponent>(nullptr);
    TMemDataSet* ds = nullptr;
    std::vector<int> keys;
    std::vector<String> names;

    Fixture() {
        ds = new TMemDataSet(owner.get());
        ds->AttachRecordStore(new LocateList);
        ds->Open();
        std::mt19937 rng(42);
        for (int i = 0; i < kRecords; ++i) {
            // Distinct keys, so only the last record matches the last key.
            keys.push_back(i * 7 + 3);
            names.push_back(RandomName(rng) + platform::IntToStr(i));
            ds->AppendRecord({Variant(keys.back()), Variant(names.back())});
        }
        ds->First();
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_LocateInteger_Ours(benchmark::State& state) {
    Fixture& f = Shared();
    Variant key(f.keys.back());
    for (auto _ : state) {
        bool found = f.ds->Locate(u"Key", key, 0);
        if (!found) state.SkipWithError("not found");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_LocateInteger_Ours)->Unit(benchmark::kMicrosecond);

void BM_LocateInteger_VectorScan(benchmark::State& state) {
    Fixture& f = Shared();
    int key = f.keys.back();
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        auto it = std::find(f.keys.begin(), f.keys.end(), key);
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_LocateInteger_VectorScan)->Unit(benchmark::kMicrosecond);

// The same scan over rows as wide as the store's items (a 48-byte item header, then the
// record): what reading 100,000 rows of this width costs, whatever walks them.
struct WideRow {
    uint8_t header[48];
    int32_t key;
    char16_t name[21];
    uint8_t indicators[2];
};

void BM_LocateInteger_RowVectorScan(benchmark::State& state) {
    Fixture& f = Shared();
    std::vector<WideRow> rows(f.keys.size());
    for (size_t i = 0; i < rows.size(); ++i) rows[i].key = f.keys[i];
    int key = f.keys.back();
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        auto it = std::find_if(rows.begin(), rows.end(),
                               [key](const WideRow& row) { return row.key == key; });
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_LocateInteger_RowVectorScan)->Unit(benchmark::kMicrosecond);

void BM_LocateText_Ours(benchmark::State& state) {
    Fixture& f = Shared();
    Variant key(f.names.back());
    for (auto _ : state) {
        bool found = f.ds->Locate(u"Name", key, 0);
        if (!found) state.SkipWithError("not found");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_LocateText_Ours)->Unit(benchmark::kMicrosecond);

void BM_LocateText_VectorScan(benchmark::State& state) {
    Fixture& f = Shared();
    String key = f.names.back();
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        auto it = std::find(f.names.begin(), f.names.end(), key);
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_LocateText_VectorScan)->Unit(benchmark::kMicrosecond);

void BM_LocateTextCaseInsensitive_Ours(benchmark::State& state) {
    Fixture& f = Shared();
    Variant key(f.names.back());
    for (auto _ : state) {
        bool found = f.ds->Locate(u"Name", key, platform::loCaseInsensitive);
        if (!found) state.SkipWithError("not found");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_LocateTextCaseInsensitive_Ours)->Unit(benchmark::kMicrosecond);

void BM_LocateTextCaseInsensitive_VectorScan(benchmark::State& state) {
    Fixture& f = Shared();
    String key = f.names.back();
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        auto it = std::find_if(f.names.begin(), f.names.end(), [&key](const String& name) {
            return platform::SameText(name, key);
        });
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_LocateTextCaseInsensitive_VectorScan)->Unit(benchmark::kMicrosecond);

// ----- Locate with a local index against std::lower_bound over the same sorted keys

Fixture& IndexedShared() {
    static Fixture fixture = [] {
        Fixture f;
        f.ds->SetIndexFieldNames(u"Key");
        return f;
    }();
    return fixture;
}

// Keys spread over the whole list, the same sequence for both.
int ProbeKey(const Fixture& f, size_t& at) {
    at = (at + 7919) % f.keys.size();
    return f.keys[at];
}

void BM_LocateIndexed_Ours(benchmark::State& state) {
    Fixture& f = IndexedShared();
    size_t at = 0;
    for (auto _ : state) {
        bool found = f.ds->Locate(u"Key", Variant(ProbeKey(f, at)), 0);
        if (!found) state.SkipWithError("not found");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_LocateIndexed_Ours);

void BM_LocateIndexed_LowerBound(benchmark::State& state) {
    Fixture& f = IndexedShared();
    size_t at = 0;
    for (auto _ : state) {
        const int key = ProbeKey(f, at);
        auto it = std::lower_bound(f.keys.begin(), f.keys.end(), key);
        if (it == f.keys.end() || *it != key) state.SkipWithError("not found");
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_LocateIndexed_LowerBound);

// ----- Local sort through IndexFieldNames against std::stable_sort of the same values

// Random integer keys, the same for the dataset and the vector.
struct RandomFixture {
    std::unique_ptr<platform::TComponent> owner = std::make_unique<platform::TComponent>(nullptr);
    TMemDataSet* ds = nullptr;
    std::vector<int> keys;

    RandomFixture() {
        ds = new TMemDataSet(owner.get());
        ds->AttachRecordStore(new LocateList);
        ds->Open();
        std::mt19937 rng(42);
        for (int i = 0; i < kRecords; ++i) {
            keys.push_back(int(rng()));
            ds->AppendRecord({Variant(keys.back()), Variant(u"x")});
        }
        ds->First();
    }
};

RandomFixture& RandomShared() {
    static RandomFixture fixture;
    return fixture;
}

void BM_SortByIndexFieldNames_Ours(benchmark::State& state) {
    RandomFixture& f = RandomShared();
    for (auto _ : state) {
        f.ds->SetIndexFieldNames(u"Key");
        state.PauseTiming();
        f.ds->SetIndexFieldNames(u"");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SortByIndexFieldNames_Ours)->Unit(benchmark::kMillisecond);

// Pointers to the values, as the store sorts its records and not the keys alone.
void BM_SortByIndexFieldNames_StableSort(benchmark::State& state) {
    RandomFixture& f = RandomShared();
    std::vector<const int*> pointers;
    for (const int& k : f.keys) pointers.push_back(&k);
    const std::vector<const int*> original = pointers;
    for (auto _ : state) {
        std::stable_sort(pointers.begin(), pointers.end(),
                         [](const int* a, const int* b) { return *a < *b; });
        benchmark::DoNotOptimize(pointers.data());
        state.PauseTiming();
        pointers = original;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SortByIndexFieldNames_StableSort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
