// Fetching 1,000,000 rows of the row-fetch benchmark's 8-column layout (int, two varchars,
// date, decimal, double, text, datetime) into the driver record set with FetchAll, at
// FetchRows 25 and 1000, against the same rows appended one by one to a bare record list
// (InitRecord, field writes, AppendRecord) and, for scale, pushed into a std::vector of
// structs. The record set's driver writes prepared values through the record store's field
// writing, as the bare append does, so the difference is the record set's own work: blocks,
// linking and numbering.
//
// Time: the CPU column. Memory: peak is how far the resident set rose during the pass (see
// PeakMemory.h); the record list and the record set keep every row until the pass ends.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PeakMemory.h"
#include "driver/CRAccess.h"
#include "platform/Exceptions.h"

namespace {

using namespace dal;

constexpr int kRows = 1000000;
constexpr int kDistinctRows = 1024;  // the prepared values repeat with this period

struct Column {
    const char16_t* name;
    uint16_t type;
    uint16_t length;
};

// id, name, city, born, amount (decimal(12,2) as a double), ratio, note (text), created.
constexpr std::array<Column, 8> kColumns = {{{u"id", dtInt32, 0},
                                             {u"name", dtAStr, 40},
                                             {u"city", dtAStr, 40},
                                             {u"born", dtDate, 0},
                                             {u"amount", dtFloat, 0},
                                             {u"ratio", dtFloat, 0},
                                             {u"note", dtExtAStr, 255},
                                             {u"created", dtDateTime, 0}}};

// Values in the forms the record store's field writing takes.
struct PreparedRow {
    int32_t id;
    std::string name;
    std::string city;
    int32_t born;  // day number
    double amount;
    double ratio;
    std::string note;
    double created;  // milliseconds
};

const std::vector<PreparedRow>& PreparedRows() {
    static const std::vector<PreparedRow> rows = [] {
        std::vector<PreparedRow> result;
        for (int i = 0; i < kDistinctRows; ++i) {
            char note[96];
            std::snprintf(note, sizeof note, "note %d: a longer text that lives on the heap", i);
            result.push_back({i, "name " + std::to_string(i), "city " + std::to_string(i % 97),
                              720000 + i, i * 1.25, 1.0 / (i + 1), note,
                              6.3e13 + double(i) * 1000.0});
        }
        return result;
    }();
    return rows;
}

template <class Store>
void CreateColumns(Store& store, TFieldDescs* fields) {
    for (const Column& c : kColumns) {
        TFieldDesc* field = store.CreateFieldDesc();
        field->SetName(c.name);
        field->SetDataType(c.type);
        field->SetLength(c.length);
        field->SetSize(store.GetBufferSize(c.type, c.length));
        field->SetFieldNo(uint16_t(fields->Count() + 1));
        fields->Add(field);
    }
}

// Writes row `index` of the prepared rows into a record through the store's field writing.
void WriteRow(TData& store, TFieldDescs* fields, void* record, int index) {
    const PreparedRow& row = PreparedRows()[size_t(index % kDistinctRows)];
    const int32_t id = index;
    store.InitRecord(record, false);
    store.PutField(fields->GetItems(0), record, &id, false, true);
    store.PutField(fields->GetItems(1), record, row.name.c_str(), false, true);
    store.PutField(fields->GetItems(2), record, row.city.c_str(), false, true);
    store.PutField(fields->GetItems(3), record, &row.born, false, true);
    store.PutField(fields->GetItems(4), record, &row.amount, false, true);
    store.PutField(fields->GetItems(5), record, &row.ratio, false, true);
    store.PutField(fields->GetItems(6), record, row.note.c_str(), false, true);
    store.PutField(fields->GetItems(7), record, &row.created, false, true);
}

// ---------------------------------------------------------------------------------------
// The bench driver

class BenchCommand;

class BenchCommandClass : public TCRCommandClassOf<BenchCommand> {};

// A command whose execution leaves a result to fetch.
class BenchCommand : public TCRCommand {
    PLATFORM_CLASS(BenchCommand, TCRCommand)

    BenchCommand() = default;
    const TCRCommandBaseClass* CommandClass() const override {
        static const BenchCommandClass commandClass;
        return &commandClass;
    }
    bool GetPrepared() override { return fState >= csPrepared; }
    void Execute() override {
        fState = csExecuted;
        FCommandType = ctCursor;
    }
    TCursorState GetCursorState() override { return fState; }
    void SetCursorState(TCursorState value) override { fState = value; }
    String CreateProcCall(const String&, bool, bool) override { return String(); }

private:
    TCursorState fState = csInactive;
};

class BenchRecordSet : public TCRRecordSet {
    PLATFORM_CLASS(BenchRecordSet, TCRRecordSet)

    BenchRecordSet() = default;
    void CreateCommand() override { AttachCommand(platform::Create<BenchCommand>()); }

protected:
    void CreateFieldDescs() override { CreateColumns(*this, FFields); }

    void FillFetchBlock(PBlockHeader block, bool, int32_t& rowsObtained) override {
        rowsObtained = 0;
        for (int i = 0; i < FFetchRows; ++i) {
            if (fNextRow == kRows) {
                GetCommand()->SetCursorState(csFetched);
                break;
            }
            WriteRow(*this, FFields, TBlockManager::GetRecordPtr(BlockMan->GetItem(block, i)),
                     fNextRow++);
            ++rowsObtained;
        }
    }

private:
    int fNextRow = 0;
};

// The bare record list the rows are appended to.
class BareStore : public TMemData {
    PLATFORM_CLASS(BareStore, TMemData)

    BareStore() = default;

protected:
    void CreateFieldDescs() override { CreateColumns(*this, FFields); }
};

struct RowStruct {
    int32_t id;
    char name[41];
    char city[41];
    int32_t born;
    double amount;
    double ratio;
    std::string note;
    double created;
};

// ---------------------------------------------------------------------------------------
// Measurement

template <class Pass>
void Measure(benchmark::State& state, Pass pass) {
    benchsupport::PeakMemory peak;
    double peakBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!peak.Reset()) {
            state.SkipWithError("cannot reset the peak resident size (/proc/self/clear_refs)");
            break;
        }
        state.ResumeTiming();
        // The pass keeps its rows until after the peak is read; freeing them is not timed.
        auto rows = pass();
        state.PauseTiming();
        peakBytes += peak.GrowthBytes();
        rows.reset();
        state.ResumeTiming();
    }
    state.counters["peak"] = benchmark::Counter(peakBytes, benchmark::Counter::kAvgIterations,
                                                benchmark::Counter::kIs1024);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_RecordSetFetchAll(benchmark::State& state) {
    PreparedRows();
    const int32_t fetchRows = int32_t(state.range(0));
    Measure(state, [&] {
        std::unique_ptr<BenchRecordSet> recordSet(platform::Create<BenchRecordSet>());
        recordSet->SetProp(prFetchRows, fetchRows);
        recordSet->SetProp(prFetchAll, true);
        recordSet->Open();
        if (recordSet->GetRecordCount() != kRows) state.SkipWithError("wrong record count");
        return recordSet;
    });
}
BENCHMARK(BM_RecordSetFetchAll)->Arg(25)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_BareMemDataAppend(benchmark::State& state) {
    PreparedRows();
    Measure(state, [&] {
        std::unique_ptr<BareStore> store(platform::Create<BareStore>());
        store->InitFields();
        store->Open();
        void* record = nullptr;
        auto freeRecord = store->AllocTempRecBuf(record);
        for (int i = 0; i < kRows; ++i) {
            WriteRow(*store, store->GetFields(), record, i);
            store->AppendRecord(record);
        }
        if (store->GetRecordCount() != kRows) state.SkipWithError("wrong record count");
        return store;
    });
}
BENCHMARK(BM_BareMemDataAppend)->Unit(benchmark::kMillisecond);

void BM_VectorOfStructs(benchmark::State& state) {
    PreparedRows();
    Measure(state, [&] {
        auto rows = std::make_unique<std::vector<RowStruct>>();
        for (int i = 0; i < kRows; ++i) {
            const PreparedRow& row = PreparedRows()[size_t(i % kDistinctRows)];
            RowStruct& out = rows->emplace_back();
            out.id = i;
            std::snprintf(out.name, sizeof out.name, "%s", row.name.c_str());
            std::snprintf(out.city, sizeof out.city, "%s", row.city.c_str());
            out.born = row.born;
            out.amount = row.amount;
            out.ratio = row.ratio;
            out.note = row.note;
            out.created = row.created;
        }
        return rows;
    });
}
BENCHMARK(BM_VectorOfStructs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
