// Locate without a local index against a linear scan of a vector of the same values, and of
// rows as wide as the store's: the key sought is the last record's, so each walks every record.
// Paired: Locate with a local index against std::lower_bound over the same sorted keys, the
// local sort that IndexFieldNames makes against std::stable_sort of the same values, and
// appends under a local index against std::multiset.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BenchServer.h"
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

// ----- Paired: indexed Locate against std::lower_bound, the local sort against std::stable_sort
//
// The sides take turns round by round (QV_BENCH_ROUNDS rounds, default 11, the side that goes
// first changing every round); ratio is the median of the rounds' ours / peer times, with _lo
// and _hi the smallest and largest. Each side's round is a function of its own, so that a run
// under callgrind (BENCH_CALLGRIND=1 scripts/bench MemDSLocateBench) counts the user-space
// instructions of each apart.

// Runs ours and the peer round by round and reports the medians and the spread of the ratio.
// A side's round returns false, with the reason in error, when it went wrong.
// reset, when given, runs untimed before each side's round.
void MeasurePairedRounds(benchmark::State& state, const std::function<bool(std::string&)>& ours,
                         const std::function<bool(std::string&)>& peer,
                         const std::function<void()>& reset = nullptr) {
    const int rounds = benchsupport::PairedRounds();
    std::vector<double> wall[2];
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            for (int turn = 0; turn < 2; ++turn) {
                const int side = (r + turn) % 2;
                std::string error;
                if (reset) reset();
                const auto before = std::chrono::steady_clock::now();
                const bool ok = side == 0 ? ours(error) : peer(error);
                const auto elapsed = std::chrono::steady_clock::now() - before;
                if (!ok) {
                    state.SkipWithError(error.c_str());
                    return;
                }
                wall[side].push_back(std::chrono::duration<double, std::milli>(elapsed).count());
            }
        }
    }
    state.counters["ours_ms"] = benchsupport::Median(wall[0]);
    state.counters["peer_ms"] = benchsupport::Median(wall[1]);
    benchsupport::ReportRatios(state, "ratio", wall[0], wall[1]);
}

Fixture& IndexedShared() {
    static Fixture fixture = [] {
        Fixture f;
        f.ds->SetIndexFieldNames(u"Key");
        return f;
    }();
    return fixture;
}

constexpr int kRoundLocates = 100000;

// Keys spread over the whole list, the same sequence for both.
int ProbeKey(const Fixture& f, size_t& at) {
    at = (at + 7919) % f.keys.size();
    return f.keys[at];
}

// The record each Locate lands on, summed, must match the peer's positions.
[[gnu::noinline]] bool OursLocateRound(Fixture& f, uint64_t& landed) {
    size_t at = 0;
    for (int i = 0; i < kRoundLocates; ++i) {
        if (!f.ds->Locate(u"Key", Variant(ProbeKey(f, at)), 0)) return false;
        landed += uint64_t(f.ds->GetRecNo());
    }
    return true;
}

[[gnu::noinline]] bool LowerBoundRound(const Fixture& f, uint64_t& landed) {
    size_t at = 0;
    for (int i = 0; i < kRoundLocates; ++i) {
        const int key = ProbeKey(f, at);
        auto it = std::lower_bound(f.keys.begin(), f.keys.end(), key);
        if (it == f.keys.end() || *it != key) return false;
        landed += uint64_t(it - f.keys.begin()) + 1;
    }
    return true;
}

// kRoundLocates Locates of an Int32 key over the dataset sorted by it (IndexFieldNames "Key")
// against std::lower_bound over the same keys sorted.
void BM_Paired_LocateIndexed(benchmark::State& state) {
    Fixture& f = IndexedShared();
    uint64_t ours = 0, theirs = 0;
    MeasurePairedRounds(
        state,
        [&](std::string& error) {
            if (OursLocateRound(f, ours)) return true;
            error = "Locate found no record";
            return false;
        },
        [&](std::string& error) {
            if (LowerBoundRound(f, theirs)) return true;
            error = "lower_bound found no key";
            return false;
        });
    if (ours != theirs) state.SkipWithError("Locate landed on other records than lower_bound");
}
BENCHMARK(BM_Paired_LocateIndexed)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
            // Many equal keys, so that a sort that is not stable shows.
            keys.push_back(int(rng() % (kRecords / 4)) - kRecords / 8);
            ds->AppendRecord({Variant(keys.back()), Variant(platform::IntToStr(i))});
        }
        ds->First();
    }
};

[[gnu::noinline]] void OursSortRound(RandomFixture& f) {
    f.ds->SetIndexFieldNames(u"Key");
}

// Pointers to the values, as the store sorts its records and not the keys alone.
[[gnu::noinline]] void StableSortRound(std::vector<const int*>& pointers) {
    std::stable_sort(pointers.begin(), pointers.end(),
                     [](const int* a, const int* b) { return *a < *b; });
}

// The dataset's order: keys ascending, records of equal keys in the order they were appended.
bool SortedAsStableSort(RandomFixture& f, const std::vector<const int*>& sorted,
                        std::string& error) {
    platform::TField* key = f.ds->FieldByName(u"Key");
    platform::TField* name = f.ds->FieldByName(u"Name");
    size_t i = 0;
    for (f.ds->First(); !f.ds->GetEof(); f.ds->Next(), ++i) {
        if (i >= sorted.size() || key->GetAsInteger() != *sorted[i] ||
            name->GetAsString() != platform::IntToStr(int(sorted[i] - f.keys.data()))) {
            error = "the dataset's order differs from std::stable_sort's at record " +
                    std::to_string(i + 1);
            return false;
        }
    }
    if (i == sorted.size()) return true;
    error = "the dataset holds " + std::to_string(i) + " records";
    return false;
}

// The local sort of 100,000 records by an Int32 field as a user asks for it (IndexFieldNames
// "Key" on the open dataset) against std::stable_sort of pointers to the same values. Between
// rounds, untimed, the index is removed (the records go back to their first order) and the
// pointers are put back; after the last round both orders are compared record by record.
void BM_Paired_SortByIndexFieldNames(benchmark::State& state) {
    RandomFixture f;
    std::vector<const int*> original;
    for (const int& k : f.keys) original.push_back(&k);
    std::vector<const int*> pointers;
    MeasurePairedRounds(
        state,
        [&](std::string&) {
            OursSortRound(f);
            return true;
        },
        [&](std::string&) {
            StableSortRound(pointers);
            return true;
        },
        [&] {
            f.ds->SetIndexFieldNames(u"");
            pointers = original;
        });
    std::string error;
    f.ds->SetIndexFieldNames(u"Key");
    StableSortRound(pointers);
    if (!SortedAsStableSort(f, pointers, error)) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_Paired_SortByIndexFieldNames)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ----- Paired: appends under a local index against std::multiset

// range(0) records appended one by one with AppendRecord into an open dataset sorted by "Key"
// (IndexFieldNames set while it is empty), against std::multiset<int>::insert of the same keys.
// range(1) is the order the keys come in (KeyOrder): random with many equal ones; each below all
// before it; ten values over and over; or from both ends inward, so that many records in a row
// go into one place. A fresh dataset and set are made before each round, untimed; ours ends
// with First, so that the order is settled inside the time. The growth shows in ours_ms of 100k
// against 400k. Afterwards the dataset's order must be std::stable_sort's: keys ascending, equal
// keys in the order they came.
enum class KeyOrder { Random, Descending, TenValues, Converging };

struct AppendFixture {
    std::vector<int> keys;
    std::vector<String> names;
    std::unique_ptr<platform::TComponent> owner;
    TMemDataSet* ds = nullptr;
    std::multiset<int> set;
    // Without the index the same appends show what the dataset's append costs before any
    // placing.
    bool indexed = true;

    AppendFixture(int count, KeyOrder order, bool indexed = true) : indexed(indexed) {
        std::mt19937 rng(7);
        for (int i = 0; i < count; ++i) {
            switch (order) {
                case KeyOrder::Random:
                    keys.push_back(int(rng() % unsigned(count / 4)) - count / 8);
                    break;
                case KeyOrder::Descending:
                    keys.push_back(count - i);
                    break;
                case KeyOrder::TenValues:
                    keys.push_back(int(rng() % 10));
                    break;
                case KeyOrder::Converging:
                    keys.push_back(i % 2 == 0 ? i / 2 : count - i / 2);
                    break;
            }
            names.push_back(platform::IntToStr(i));
        }
    }
    void Reset() {
        owner = std::make_unique<platform::TComponent>(nullptr);
        ds = new TMemDataSet(owner.get());
        ds->AttachRecordStore(new LocateList);
        ds->Open();
        if (indexed) ds->SetIndexFieldNames(u"Key");
        set.clear();
    }
};

[[gnu::noinline]] void OursAppendRound(AppendFixture& f) {
    for (size_t i = 0; i < f.keys.size(); ++i)
        f.ds->AppendRecord({Variant(f.keys[i]), Variant(f.names[i])});
    f.ds->First();
}

[[gnu::noinline]] void MultisetInsertRound(AppendFixture& f) {
    for (const int key : f.keys) f.set.insert(key);
}

// Ours against the multiset round by round, then one more round of ours whose records must come
// in `expected` order (places in the fixture's keys and names).
void MeasureAppendRounds(benchmark::State& state, AppendFixture& f,
                         const std::vector<size_t>& expected) {
    MeasurePairedRounds(
        state,
        [&](std::string&) {
            OursAppendRound(f);
            return true;
        },
        [&](std::string&) {
            MultisetInsertRound(f);
            return true;
        },
        [&] { f.Reset(); });
    f.Reset();
    OursAppendRound(f);
    platform::TField* key = f.ds->FieldByName(u"Key");
    platform::TField* name = f.ds->FieldByName(u"Name");
    size_t i = 0;
    for (f.ds->First(); !f.ds->GetEof(); f.ds->Next(), ++i) {
        if (i >= expected.size() || key->GetAsInteger() != f.keys[expected[i]] ||
            name->GetAsString() != f.names[expected[i]]) {
            state.SkipWithError(("the dataset's order differs from the expected one at record " +
                                 std::to_string(i + 1))
                                    .c_str());
            return;
        }
    }
    if (i != expected.size()) state.SkipWithError("the dataset lost records");
}

std::vector<size_t> ArrivalOrder(const AppendFixture& f) {
    std::vector<size_t> order(f.keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    return order;
}

void BM_Paired_AppendIndexed(benchmark::State& state) {
    AppendFixture f(int(state.range(0)), KeyOrder(state.range(1)));
    // std::stable_sort's order: keys ascending, equal keys in the order they came.
    std::vector<size_t> order = ArrivalOrder(f);
    std::stable_sort(order.begin(), order.end(),
                     [&f](size_t a, size_t b) { return f.keys[a] < f.keys[b]; });
    MeasureAppendRounds(state, f, order);
}
BENCHMARK(BM_Paired_AppendIndexed)
    ->ArgNames({"", "order"})
    ->Args({100000, int(KeyOrder::Random)})
    ->Args({400000, int(KeyOrder::Random)})
    ->Args({100000, int(KeyOrder::Descending)})
    ->Args({400000, int(KeyOrder::Descending)})
    ->Args({100000, int(KeyOrder::TenValues)})
    ->Args({400000, int(KeyOrder::TenValues)})
    ->Args({100000, int(KeyOrder::Converging)})
    ->Args({400000, int(KeyOrder::Converging)})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same random appends into a dataset with no index, against the same multiset: the part of
// an indexed append that is the append itself. The records stay in the order they came.
void BM_Paired_AppendUnindexed(benchmark::State& state) {
    AppendFixture f(int(state.range(0)), KeyOrder::Random, false);
    MeasureAppendRounds(state, f, ArrivalOrder(f));
}
BENCHMARK(BM_Paired_AppendUnindexed)
    ->Arg(100000)
    ->Arg(400000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
