// The in-memory record list against plain containers: inserts at random places, appends
// and fetched blocks under a local index against a std::multiset of the same keys, local sort
// by an integer and by text in each mode against std::stable_sort over pointers to the same
// values with the same comparison, and positioning by record number with and without the
// record-number cache.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "KeyNameList.h"
#include "foundation/MemDataList.h"
#include "foundation/MemUtils.h"

namespace {

using namespace dal;
using benchsupport::RandomName;
using platform::String;
using platform::Variant;

constexpr int kRecords = 100000;

class BenchList : public benchsupport::KeyNameList {
public:
    BenchList() : KeyNameList(12) {
        InitFields();
        Open();
    }
    TFieldDesc* Field(int index) const { return FFields->GetItems(index); }
    // What the fetch path does with a block of rows: fresh items, records written, handed over.
    void FetchBlock(const std::vector<std::vector<uint8_t>>& rows, size_t from, size_t count) {
        fBlock.clear();
        for (size_t i = from; i < from + count; ++i) {
            PItemHeader item = BlockMan->AllocItem();
            InitItem(item);
            BlockMan->PutRecord(item, rows[i].data());
            fBlock.push_back(item);
        }
        AddFetchedItems(fBlock);
    }
    std::vector<uint8_t> Row(int key, const String& name) {
        std::vector<uint8_t> b(size_t(GetRecordSize()), 0);
        InitRecord(b.data(), false);
        PutFieldAsVariant(Field(0), b.data(), Variant(key));
        PutFieldAsVariant(Field(1), b.data(), Variant(name));
        return b;
    }

private:
    std::vector<PItemHeader> fBlock;
};

void FillList(BenchList& list, std::vector<int>& keys, std::vector<String>& names) {
    std::mt19937 rng(42);
    for (int i = 0; i < kRecords; ++i) {
        keys.push_back(int(rng()));
        names.push_back(RandomName(rng));
        auto b = list.Row(keys.back(), names.back());
        list.AppendRecord(b.data());
    }
}

// ----- Inserts at random places

void BM_List_InsertAtRandomPlaces(benchmark::State& state) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        BenchList list;
        std::mt19937 rng(7);
        auto b = list.Row(1, u"x");
        for (int i = 0; i < count; ++i) {
            if (i > 0) list.SetRecordNo(1 + int(rng() % uint32_t(i)));
            list.InsertRecord(b.data());
        }
        benchmark::DoNotOptimize(list.GetRecordCount());
    }
}
BENCHMARK(BM_List_InsertAtRandomPlaces)
    ->Arg(kRecords)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_Vector_InsertAtRandomPlaces(benchmark::State& state) {
    const int count = int(state.range(0));
    for (auto _ : state) {
        std::vector<std::vector<uint8_t>*> rows;
        std::vector<std::vector<uint8_t>> storage(size_t(count), std::vector<uint8_t>(40));
        std::mt19937 rng(7);
        for (int i = 0; i < count; ++i) {
            size_t place = i > 0 ? size_t(rng() % uint32_t(i)) : 0;
            rows.insert(rows.begin() + ptrdiff_t(place), &storage[size_t(i)]);
        }
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_Vector_InsertAtRandomPlaces)
    ->Arg(kRecords)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same random keys for the indexed list and the multiset.
std::vector<int> AppendKeys(int count) {
    std::mt19937 rng(9);
    std::vector<int> keys(static_cast<size_t>(count));
    for (int& key : keys) key = int(rng());
    return keys;
}

std::vector<std::vector<uint8_t>> RowsOf(BenchList& list, const std::vector<int>& keys) {
    std::vector<std::vector<uint8_t>> rows;
    rows.reserve(keys.size());
    for (int key : keys) rows.push_back(list.Row(key, u"x"));
    return rows;
}

void BM_List_AppendSorted(benchmark::State& state) {
    // Appends one by one into a list with a local index: each record finds its sorted place.
    const int count = int(state.range(0));
    const std::vector<int> keys = AppendKeys(count);
    for (auto _ : state) {
        state.PauseTiming();
        auto list = std::make_unique<BenchList>();
        list->SetIndexFieldNames(u"Key");
        std::vector<std::vector<uint8_t>> rows = RowsOf(*list, keys);
        state.ResumeTiming();
        for (auto& row : rows) list->AppendRecord(row.data());
        // Reading a number settles the numbering, so that is paid inside the time.
        list->SetRecordNo(count);
        benchmark::DoNotOptimize(list->GetRecordCount());
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
// Four times the records should cost about four times the time: the growth shows in the
// items per second of 100k against 400k.
BENCHMARK(BM_List_AppendSorted)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(kRecords)
    ->Arg(4 * kRecords)
    ->Unit(benchmark::kMillisecond);

// Rows fetched in blocks of FetchRows into a list with a local index, each block merged into
// its sorted place.
constexpr int kFetchRows = 25;

void BM_List_FetchSorted(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::vector<int> keys = AppendKeys(count);
    for (auto _ : state) {
        state.PauseTiming();
        auto list = std::make_unique<BenchList>();
        list->SetIndexFieldNames(u"Key");
        std::vector<std::vector<uint8_t>> rows = RowsOf(*list, keys);
        state.ResumeTiming();
        for (size_t from = 0; from < rows.size(); from += kFetchRows)
            list->FetchBlock(rows, from, std::min(rows.size() - from, size_t(kFetchRows)));
        benchmark::DoNotOptimize(list->GetRecordCount());
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_List_FetchSorted)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(kRecords)
    ->Unit(benchmark::kMillisecond);

void BM_Multiset_InsertSameKeys(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::vector<int> keys = AppendKeys(count);
    for (auto _ : state) {
        auto set = std::make_unique<std::multiset<int>>();
        for (int key : keys) set->insert(key);
        benchmark::DoNotOptimize(set->size());
        // Freed outside the time, as the list is.
        state.PauseTiming();
        set.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Multiset_InsertSameKeys)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(kRecords)
    ->Arg(4 * kRecords)
    ->Unit(benchmark::kMillisecond);

// ----- Sorting

void BM_List_SortByInteger(benchmark::State& state) {
    BenchList list;
    std::vector<int> keys;
    std::vector<String> names;
    FillList(list, keys, names);
    for (auto _ : state) {
        list.SetIndexFieldNames(u"Key");
        state.PauseTiming();
        list.SetIndexFieldNames(u"");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_List_SortByInteger)->Unit(benchmark::kMillisecond);

void BM_StdStableSort_ByInteger(benchmark::State& state) {
    std::mt19937 rng(42);
    std::vector<int> keys(kRecords);
    for (int& k : keys) k = int(rng());
    std::vector<const int*> pointers;
    pointers.reserve(keys.size());
    for (const int& k : keys) pointers.push_back(&k);
    const std::vector<const int*> original = pointers;
    for (auto _ : state) {
        std::stable_sort(pointers.begin(), pointers.end(),
                         [](const int* a, const int* b) { return *a < *b; });
        state.PauseTiming();
        pointers = original;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StdStableSort_ByInteger)->Unit(benchmark::kMillisecond);

// ----- Positioning by record number

void BM_List_RecordNo(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    BenchList list;
    std::vector<int> keys;
    std::vector<String> names;
    FillList(list, keys, names);
    std::mt19937 rng(3);
    int count = 0;
    if (cached) list.PrepareRecNoCache(count);
    for (auto _ : state) {
        list.SetRecordNo(1 + int(rng() % uint32_t(kRecords)));
        benchmark::DoNotOptimize(list.GetCurrentItem());
    }
}
BENCHMARK(BM_List_RecordNo)->Arg(0)->Arg(1)->ArgName("cache");

void BM_Vector_Index(benchmark::State& state) {
    std::vector<int> values(kRecords);
    std::vector<const int*> pointers;
    pointers.reserve(values.size());
    for (const int& v : values) pointers.push_back(&v);
    std::mt19937 rng(3);
    for (auto _ : state) benchmark::DoNotOptimize(pointers[rng() % uint32_t(kRecords)]);
}
BENCHMARK(BM_Vector_Index);

// ----- Sorting by text, in each mode

void BM_List_SortByText(benchmark::State& state, const char16_t* index) {
    BenchList list;
    std::vector<int> keys;
    std::vector<String> names;
    FillList(list, keys, names);
    for (auto _ : state) {
        list.SetIndexFieldNames(index);
        state.PauseTiming();
        list.SetIndexFieldNames(u"");
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_List_SortByText, CaseSensitive, u"Name")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_List_SortByText, IgnoringCase, u"Name CIS")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_List_SortByText, Binary, u"Name BIN")->Unit(benchmark::kMillisecond);

// The comparisons the record store makes for a CS, a CIS and a BIN column.
bool LessByLocale(const String* a, const String* b) {
    return WideStrComp(a->c_str(), b->c_str()) < 0;
}
bool LessByLocaleIgnoringCase(const String* a, const String* b) {
    return WideStrIComp(a->c_str(), b->c_str()) < 0;
}
bool LessByCodeUnits(const String* a, const String* b) {
    return *a < *b;
}

void BM_StdStableSort_ByText(benchmark::State& state, bool (*less)(const String*, const String*)) {
    // The names FillList gives the list, in the same order.
    std::mt19937 rng(42);
    std::vector<String> names;
    for (int i = 0; i < kRecords; ++i) {
        rng();
        names.push_back(RandomName(rng));
    }
    std::vector<const String*> pointers;
    pointers.reserve(names.size());
    for (const String& s : names) pointers.push_back(&s);
    const std::vector<const String*> original = pointers;
    for (auto _ : state) {
        std::stable_sort(pointers.begin(), pointers.end(), less);
        state.PauseTiming();
        pointers = original;
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_StdStableSort_ByText, CaseSensitive, LessByLocale)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StdStableSort_ByText, IgnoringCase, LessByLocaleIgnoringCase)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StdStableSort_ByText, Binary, LessByCodeUnits)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
