// A compiled filter expression over 100,000 records against a hand-written predicate that
// reads the same records through the store's typed field access.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "RecordStoreFixture.h"
#include "foundation/MemDataFilter.h"
#include "foundation/MemDataRecords.h"

namespace {

using namespace dal;
using platform::String;
using platform::Variant;

// Each pair of cases counts the matching rows of one shared in-memory store, first through a
// filter text, then through a lambda with the same condition written out. The filter side builds
// its expression in every pass, points the store's FilterRecBuf at a row and calls Eval; the
// lambda side reads fields with GetField. Both walk the same row pointers and report rows per
// second, so a pair differs only in how a row is judged.
constexpr int RecordCount = 100000;

// Owns its row buffers: the constructor allocates and fills them, the destructor releases them.
class BenchStore : public benchsupport::RecordStoreFixture {
public:
    BenchStore()
        : RecordStoreFixture({{u"Id", dtInt32, 0}, {u"Name", dtWStr, 20}, {u"Qty", dtInt32, 0}}) {
        const char16_t* names[] = {u"Anna", u"Bert", u"Alice", u"Carl", u"Arne", u"Dora"};
        // The values follow from the index, so match counts are predictable: row 7 gets Id 7, Name
        // "Bert h" and Qty 7. No field is left blank.
        for (int i = 0; i < RecordCount; ++i) {
            void* row = nullptr;
            AllocRecBuf(row);
            InitRecord(row, false);
            PutFieldAsVariant(Field(0), row, Variant(i));
            PutFieldAsVariant(
                Field(1), row,
                Variant(String(names[i % 6]) + u" " + String(1, char16_t(u'a' + i % 26))));
            PutFieldAsVariant(Field(2), row, Variant(i % 100));
            FRows.push_back(row);
        }
    }
    ~BenchStore() override {
        for (void* row : FRows) {
            // Has to come before FreeRecBuf, since it works on the row that call releases.
            FreeComplexFields(row, true);
            FreeRecBuf(row);
        }
    }

    const std::vector<void*>& Rows() const { return FRows; }

private:
    std::vector<void*> FRows;
};

// Built on first use, ahead of the timed loop. It is not const because filtering writes
// FilterRecBuf, so two filters must not run over it at once.
BenchStore& Store() {
    static BenchStore store;
    return store;
}

int CountByFilter(BenchStore& store, const String& text) {
    TFilter filter(&store, text);
    // Runs once per pass, so its cost is spread over 100,000 rows; GetExpression() is used only
    // after it.
    filter.CreateExpression();
    int kept = 0;
    for (void* row : store.Rows()) {
        // Eval is not handed the row, so the current one has to be set here before each call.
        store.FilterRecBuf = row;
        if (store.Eval(filter.GetExpression(), nullptr, nullptr)) ++kept;
    }
    return kept;
}

void BM_Filter_Numeric(benchmark::State& state) {
    BenchStore& store = Store();
    for (auto _ : state) benchmark::DoNotOptimize(CountByFilter(store, u"Qty > 50 AND Id <> 7"));
    state.SetItemsProcessed(state.iterations() * RecordCount);
}

void BM_Lambda_Numeric(benchmark::State& state) {
    BenchStore& store = Store();
    TFieldDesc* qty = store.Field(2);
    TFieldDesc* id = store.Field(0);
    auto keep = [&](void* row) {
        int32_t q = 0, i = 0;
        bool blankQ = false, blankI = false;
        store.GetField(qty, row, &q, false, blankQ);
        store.GetField(id, row, &i, false, blankI);
        // A blank Qty fails and a blank Id counts as different from 7. With this data 49 of every
        // 100 rows pass, 49,000 in all; row 7 already fails on its Qty.
        return !blankQ && q > 50 && (blankI || i != 7);
    };
    for (auto _ : state) {
        int kept = 0;
        for (void* row : store.Rows()) kept += keep(row);
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * RecordCount);
}

void BM_Filter_TextPattern(benchmark::State& state) {
    BenchStore& store = Store();
    for (auto _ : state)
        benchmark::DoNotOptimize(CountByFilter(store, u"Name LIKE 'A%e%' AND Qty < 90"));
    state.SetItemsProcessed(state.iterations() * RecordCount);
}

void BM_Lambda_TextPattern(benchmark::State& state) {
    BenchStore& store = Store();
    TFieldDesc* name = store.Field(1);
    TFieldDesc* qty = store.Field(2);
    auto keep = [&](void* row) {
        // Room for the field's 20 characters and a terminating zero, which the scan below needs to
        // stop.
        char16_t text[21] = {};
        int32_t q = 0;
        bool blankN = false, blankQ = false;
        store.GetField(name, row, text, false, blankN);
        if (blankN || text[0] != u'A') return false;
        bool hasE = false;
        // Starts after the A, because the first % may match nothing. The suffix letter counts too:
        // row 30 is "Anna e" and passes, while "Anna a" does not.
        for (const char16_t* p = text + 1; *p != 0 && !hasE; ++p) hasE = *p == u'e';
        if (!hasE) return false;
        // Read only for rows whose name matched, which spares the rest a second field access.
        store.GetField(qty, row, &q, false, blankQ);
        return !blankQ && q < 90;
    };
    for (auto _ : state) {
        int kept = 0;
        for (void* row : store.Rows()) kept += keep(row);
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * RecordCount);
}

void BM_Filter_InList(benchmark::State& state) {
    BenchStore& store = Store();
    for (auto _ : state)
        benchmark::DoNotOptimize(CountByFilter(store, u"Qty IN (3, 17, 42, 64, 99)"));
    state.SetItemsProcessed(state.iterations() * RecordCount);
}

void BM_Lambda_InList(benchmark::State& state) {
    BenchStore& store = Store();
    TFieldDesc* qty = store.Field(2);
    const int32_t wanted[] = {3, 17, 42, 64, 99};
    auto keep = [&](void* row) {
        int32_t q = 0;
        bool blank = false;
        store.GetField(qty, row, &q, false, blank);
        if (blank) return false;
        // Qty runs evenly through 0 to 99, so 5 rows in 100 match, 5,000 per pass; the other 95 go
        // through all five comparisons.
        for (int32_t w : wanted)
            if (q == w) return true;
        return false;
    };
    for (auto _ : state) {
        int kept = 0;
        for (void* row : store.Rows()) kept += keep(row);
        // Keeps the count observable, so the compiler cannot drop the loop that produces it.
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * RecordCount);
}

BENCHMARK(BM_Filter_Numeric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lambda_Numeric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_TextPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lambda_TextPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_InList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lambda_InList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
