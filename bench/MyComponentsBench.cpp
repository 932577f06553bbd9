// The MySQL components on the benchmark server's 1,000,000-row table (scripts/bench loads it)
// against MariaDB's client library in the same run, both over TCP on loopback with a utf8
// session:
//
// Open: a TMyQuery with FetchAll opened on the whole table (rows land in its record store)
// against mysql_store_result. Timed are the open (the store) and the close (the free); in
// between, untimed, both sides read id, name, city and note of every row into one checksum
// (ours through TField values as UTF-8) and count the Nulls of every column, which must agree.
// Memory: peak is how far the resident set rose during the open or the store.
//
// Walk: the same open plus every row walked with First/Next and every value read through its
// TField (strings as text, numbers and dates as numbers), against store_result plus every value
// of every row read. Rows and Nulls must agree; the values were compared in the open case. The
// walk alone is also timed apart: the open or the store happens untimed before each pass.
//
// Edits: 10,000 single-row edits (Edit, one field, Post) through a TMyTable with Limit 10000 on
// a copy of the table, against the same UPDATE texts sent by mysql_real_query. Each pass gives
// every row a new name; afterwards the server must hold it in every row, or the case fails.
//
// Time: the real-time column is wall time; the CPU column is the whole process's CPU time
// (user + system); user_ms and sys_ms split it per pass. Without QV_BENCH_PORT every case is
// skipped.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchServer.h"
#include "OursDirectFetch.h"
#include "PeakMemory.h"
#include "components/mysql/ZoViridi.h"
#include "peers/FetchTotals.h"
#include "peers/MariaDbClient.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace {

using benchsupport::BenchServer;
using benchsupport::CpuSplit;
using benchsupport::Guarded;
using benchsupport::PeakMemory;
using fetchbench::FetchTotals;
using fetchbench::MariaDbClient;

constexpr uint64_t kExpectedRows = 1000000;
const char* const kQuery =
    "SELECT id, name, city, born, amount, ratio, note, created FROM fetch_rows ORDER BY id";
// id, name, city and note: the columns whose text both clients see alike.
constexpr uint64_t kComparedMask = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 6);

constexpr int kEdits = 10000;
constexpr size_t kStatementRoom = 128;

// The totals of the first case of a workload; every later case must read the same.
std::optional<FetchTotals>& Reference(int workload) {
    static std::optional<FetchTotals> totals[2];
    return totals[workload];
}

bool MatchesReference(int workload, const FetchTotals& seen, std::string& error) {
    auto& reference = Reference(workload);
    if (!reference) reference = seen;
    if (*reference == seen) return true;
    error = "read " + std::to_string(seen.rows) + " rows, " + std::to_string(seen.nulls) +
            " nulls, checksum " + std::to_string(seen.checksum) + "; the first case read " +
            std::to_string(reference->rows) + ", " + std::to_string(reference->nulls) + ", " +
            std::to_string(reference->checksum);
    return false;
}

std::unique_ptr<MariaDbClient> ConnectTheirs(benchmark::State& state) {
    auto server = BenchServer();
    if (!server) {
        state.SkipWithError("QV_BENCH_PORT is not set: run scripts/bench");
        return nullptr;
    }
    server->socket.clear();  // TCP, as ours
    auto client = std::make_unique<MariaDbClient>();
    if (!client->Connect(*server)) {
        state.SkipWithError(client->Error().c_str());
        return nullptr;
    }
    return client;
}

std::unique_ptr<dal::TMyConnection> ConnectOurs(benchmark::State& state, bool useUnicode = true) {
    auto server = BenchServer();
    if (!server) {
        state.SkipWithError("QV_BENCH_PORT is not set: run scripts/bench");
        return nullptr;
    }
    using platform::Utf8ToUtf16;
    std::unique_ptr<dal::TMyConnection> c(platform::Create<dal::TMyConnection>());
    c->SetServer(Utf8ToUtf16(server->host));
    c->SetPort(int(server->port));
    c->SetUsername(Utf8ToUtf16(server->user));
    c->SetPassword(Utf8ToUtf16(server->password));
    c->SetDatabase(Utf8ToUtf16(server->database));
    c->GetOptions().SetCharset(u"utf8");
    c->GetOptions().SetUseUnicode(useUnicode);
    c->SetLoginPrompt(false);
    try {
        c->Connect();
    } catch (const platform::Exception& e) {
        state.SkipWithError(platform::Utf16ToUtf8(e.Message()).c_str());
        return nullptr;
    }
    return c;
}

// A pass in three steps: `timed`, then `verify` untimed, then `release` timed again. Peak is
// the resident set's rise during `timed`.
struct Pass {
    std::function<bool(std::string&)> timed;
    std::function<bool(std::string&)> verify;
    std::function<bool(std::string&)> release;
};

// `prepare`, when given, runs untimed before each pass.
void MeasurePasses(benchmark::State& state, const Pass& pass,
                   const std::function<bool(std::string&)>& prepare = nullptr) {
    PeakMemory peak;
    double peakBytes = 0, userMs = 0, sysMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        if (prepare && !prepare(error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        if (!peak.Reset()) {
            state.SkipWithError("cannot reset the peak resident size (/proc/self/clear_refs)");
            break;
        }
        const CpuSplit before = CpuSplit::Now();
        state.ResumeTiming();
        bool ok = pass.timed(error);
        state.PauseTiming();
        const CpuSplit after = CpuSplit::Now();
        peakBytes = std::max(peakBytes, peak.GrowthBytes());
        ok = ok && (!pass.verify || pass.verify(error));
        const CpuSplit beforeRelease = CpuSplit::Now();
        state.ResumeTiming();
        ok = (!pass.release || pass.release(error)) && ok;
        state.PauseTiming();
        const CpuSplit afterRelease = CpuSplit::Now();
        userMs += after.userMs - before.userMs + afterRelease.userMs - beforeRelease.userMs;
        sysMs += after.sysMs - before.sysMs + afterRelease.sysMs - beforeRelease.sysMs;
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["peak"] = Counter(peakBytes, Counter::kDefaults, Counter::kIs1024);
    state.counters["user_ms"] = Counter(userMs, Counter::kAvgIterations);
    state.counters["sys_ms"] = Counter(sysMs, Counter::kAvgIterations);
}

std::unique_ptr<dal::TMyQuery> NewQuery(dal::TMyConnection& c) {
    std::unique_ptr<dal::TMyQuery> q(platform::Create<dal::TMyQuery>());
    q->SetConnection(&c);
    q->GetSQL().SetText(platform::Utf8ToUtf16(kQuery));
    q->SetFetchAll(true);
    return q;
}

// Rows, Nulls and the compared columns' text of every row of the open dataset. Without
// UseUnicode a string field holds the bytes as they came, read through the ANSI code page.
FetchTotals ReadCompared(platform::TDataSet& ds, bool useUnicode) {
    FetchTotals totals;
    std::vector<platform::TField*> fields;
    for (int i = 0; i < ds.GetFields()->Count(); ++i) fields.push_back(ds.GetFields()->Fields(i));
    for (ds.First(); !ds.GetEof(); ds.Next()) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i]->GetIsNull()) {
                ++totals.nulls;
                continue;
            }
            if (!(kComparedMask & (uint64_t(1) << i))) continue;
            std::string text;
            if (fields[i]->GetDataType() == platform::ftInteger) {
                char digits[16];
                const auto end =
                    std::to_chars(digits, digits + sizeof digits, fields[i]->GetAsInteger()).ptr;
                text.assign(digits, end);
            } else {
                const platform::String value = fields[i]->GetAsString();
                text = useUnicode ? platform::Utf16ToUtf8(value) : platform::UnicodeToAnsi(value);
            }
            fetchbench::Touch(reinterpret_cast<const uint8_t*>(text.data()), text.size(), totals);
        }
        ++totals.rows;
    }
    return totals;
}

bool CheckRows(const FetchTotals& totals, std::string& error) {
    if (totals.rows == kExpectedRows) return true;
    error = "read " + std::to_string(totals.rows) + " rows";
    return false;
}

// ----- Open

// The argument is UseUnicode: on, strings are held as UTF-16; off, as the bytes that came.
void BM_Ours_MyQuery_Open(benchmark::State& state) {
    const bool useUnicode = state.range(0) != 0;
    auto c = ConnectOurs(state, useUnicode);
    if (!c) return;
    auto query = NewQuery(*c);
    MeasurePasses(state, {[&](std::string& error) {
                              return Guarded(error, [&] {
                                  query->Open();
                                  return true;
                              });
                          },
                          [&](std::string& error) {
                              return Guarded(error, [&] {
                                  const FetchTotals totals = ReadCompared(*query, useUnicode);
                                  return CheckRows(totals, error) &&
                                         MatchesReference(0, totals, error);
                              });
                          },
                          [&](std::string& error) {
                              return Guarded(error, [&] {
                                  query->Close();
                                  return true;
                              });
                          }});
}

void BM_MariaDb_StoreResult(benchmark::State& state) {
    auto client = ConnectTheirs(state);
    if (!client) return;
    MeasurePasses(state, {[&](std::string& error) {
                              if (client->Store(kQuery)) return true;
                              error = client->Error();
                              return false;
                          },
                          [&](std::string& error) {
                              FetchTotals totals;
                              client->ReadStored(kComparedMask, totals);
                              return CheckRows(totals, error) && MatchesReference(0, totals, error);
                          },
                          [&](std::string&) {
                              client->FreeStored();
                              return true;
                          }});
}

// ----- Walk

// Every row of the open query walked with First/Next and every value read through its TField.
void WalkEveryValue(dal::TMyQuery& query, FetchTotals& totals, double& numbers) {
    std::vector<platform::TField*> fields;
    for (int i = 0; i < query.GetFields()->Count(); ++i)
        fields.push_back(query.GetFields()->Fields(i));
    totals = FetchTotals();
    for (query.First(); !query.GetEof(); query.Next()) {
        for (platform::TField* f : fields) {
            if (f->GetIsNull()) {
                ++totals.nulls;
                continue;
            }
            switch (f->GetDataType()) {
                case platform::ftInteger:
                    numbers += f->GetAsInteger();
                    break;
                case platform::ftString:
                case platform::ftWideString:
                case platform::ftMemo:
                case platform::ftWideMemo:
                    totals.bytes += f->GetAsString().size();
                    break;
                default:
                    numbers += f->GetAsFloat();
            }
        }
        ++totals.rows;
    }
}

bool CheckWalked(const FetchTotals& totals, std::string& error) {
    FetchTotals counts;
    counts.rows = totals.rows;
    counts.nulls = totals.nulls;
    return CheckRows(counts, error) && MatchesReference(1, counts, error);
}

void BM_Ours_MyQuery_OpenAndWalk(benchmark::State& state) {
    auto c = ConnectOurs(state);
    if (!c) return;
    auto query = NewQuery(*c);
    FetchTotals totals;
    double numbers = 0;  // keeps the numeric reads from being dropped
    MeasurePasses(state, {[&](std::string& error) {
                              return Guarded(error, [&] {
                                  query->Open();
                                  WalkEveryValue(*query, totals, numbers);
                                  return true;
                              });
                          },
                          [&](std::string& error) { return CheckWalked(totals, error); },
                          [&](std::string& error) {
                              return Guarded(error, [&] {
                                  query->Close();
                                  return true;
                              });
                          }});
    benchmark::DoNotOptimize(numbers);
}

void BM_MariaDb_StoreResult_ReadEveryValue(benchmark::State& state) {
    auto client = ConnectTheirs(state);
    if (!client) return;
    FetchTotals totals;
    MeasurePasses(state, {[&](std::string& error) {
                              totals = FetchTotals();
                              if (client->FetchAll(kQuery, true, totals)) return true;
                              error = client->Error();
                              return false;
                          },
                          [&](std::string& error) { return CheckWalked(totals, error); }, nullptr});
}

// The walk alone: the query is (re)opened untimed before each pass.
void BM_Ours_MyQuery_WalkOnly(benchmark::State& state) {
    auto c = ConnectOurs(state);
    if (!c) return;
    auto query = NewQuery(*c);
    FetchTotals totals;
    double numbers = 0;
    MeasurePasses(state,
                  {[&](std::string& error) {
                       return Guarded(error, [&] {
                           WalkEveryValue(*query, totals, numbers);
                           return true;
                       });
                   },
                   [&](std::string& error) { return CheckWalked(totals, error); }, nullptr},
                  [&](std::string& error) {
                      return Guarded(error, [&] {
                          query->Close();
                          query->Open();
                          return true;
                      });
                  });
    benchmark::DoNotOptimize(numbers);
}

// Every value of every row of a result stored untimed before each pass.
void BM_MariaDb_StoredResult_ReadEveryValueOnly(benchmark::State& state) {
    auto client = ConnectTheirs(state);
    if (!client) return;
    FetchTotals totals;
    MeasurePasses(state,
                  {[&](std::string&) {
                       totals = FetchTotals();
                       client->ReadStored(~uint64_t(0), totals);
                       return true;
                   },
                   [&](std::string& error) { return CheckWalked(totals, error); }, nullptr},
                  [&](std::string& error) {
                      if (client->Store(kQuery)) return true;
                      error = client->Error();
                      return false;
                  });
}

// ----- Edits

// A copy of the benchmark table for the edits, made once per run.
bool MakeEditTable(benchmark::State& state, MariaDbClient& client) {
    static bool made = false;
    if (made) return true;
    if (!client.Execute("CREATE TABLE IF NOT EXISTS edit_rows LIKE fetch_rows", 0) ||
        !client.Execute("TRUNCATE TABLE edit_rows", 0) ||
        !client.Execute("INSERT INTO edit_rows SELECT * FROM fetch_rows", kExpectedRows)) {
        state.SkipWithError(client.Error().c_str());
        return false;
    }
    made = true;
    return true;
}

// Every pass of either side writes names no earlier pass wrote, so every UPDATE changes its row.
int NextEditPass() {
    static int pass = 0;
    return ++pass;
}

int EditedName(char (&text)[kStatementRoom], int pass, int id) {
    return std::snprintf(text, sizeof text, "Edit %d %d", pass, id);
}

// False with the error set unless the first kEdits rows carry the names of `pass`.
bool CheckEdits(MariaDbClient& checker, int pass, std::string& error) {
    const std::string sql = "SELECT COUNT(*) FROM edit_rows WHERE id <= " + std::to_string(kEdits) +
                            " AND name = CONCAT('Edit " + std::to_string(pass) + " ', id)";
    std::string count;
    if (!checker.QueryValue(sql, count)) {
        error = checker.Error();
        return false;
    }
    if (count == std::to_string(kEdits)) return true;
    error = count + " rows carry the names of pass " + std::to_string(pass);
    return false;
}

void BM_Ours_MyTable_Edits(benchmark::State& state) {
    auto checker = ConnectTheirs(state);
    if (!checker || !MakeEditTable(state, *checker)) return;
    auto c = ConnectOurs(state);
    if (!c) return;
    std::unique_ptr<dal::TMyTable> table(platform::Create<dal::TMyTable>());
    table->SetConnection(c.get());
    table->SetTableName(u"edit_rows");
    table->SetOrderFields(u"id");
    table->SetLimit(kEdits);
    std::string openError;
    if (!Guarded(openError, [&] {
            table->Open();
            return true;
        })) {
        state.SkipWithError(openError.c_str());
        return;
    }
    platform::TField* id = table->FieldByName(u"id");
    platform::TField* name = table->FieldByName(u"name");
    int pass = 0;
    MeasurePasses(state,
                  {[&](std::string& error) {
                       pass = NextEditPass();
                       return Guarded(error, [&] {
                           char text[kStatementRoom];
                           for (table->First(); !table->GetEof(); table->Next()) {
                               table->Edit();
                               const int length = EditedName(text, pass, id->GetAsInteger());
                               name->SetAsString(
                                   platform::Utf8ToUtf16(std::string_view(text, size_t(length))));
                               table->Post();
                           }
                           return true;
                       });
                   },
                   [&](std::string& error) { return CheckEdits(*checker, pass, error); }, nullptr});
}

void BM_MariaDb_RealQuery_Updates(benchmark::State& state) {
    auto client = ConnectTheirs(state);
    if (!client || !MakeEditTable(state, *client)) return;
    int pass = 0;
    MeasurePasses(
        state, {[&](std::string& error) {
                    pass = NextEditPass();
                    char sql[kStatementRoom];
                    for (int id = 1; id <= kEdits; ++id) {
                        const int length = std::snprintf(
                            sql, sizeof sql,
                            "UPDATE edit_rows SET name = 'Edit %d %d' WHERE id = %d", pass, id, id);
                        if (!client->Execute(std::string_view(sql, size_t(length)))) {
                            error = client->Error();
                            return false;
                        }
                    }
                    return true;
                },
                [&](std::string& error) { return CheckEdits(*client, pass, error); }, nullptr});
}

// A pass takes about a second; a handful give steady figures. QV_BENCH_PASSES sets another
// count (1 under a profiler).
int Passes() {
    const int passes = std::atoi(benchsupport::Env("QV_BENCH_PASSES", "5").c_str());
    return passes > 0 ? passes : 5;
}

#define COMPONENTS_CASE(fn)                                                            \
    BENCHMARK(fn)->Iterations(Passes())->MeasureProcessCPUTime()->UseRealTime()->Unit( \
        benchmark::kMillisecond)

COMPONENTS_CASE(BM_MariaDb_StoreResult);
COMPONENTS_CASE(BM_Ours_MyQuery_Open)->Arg(1)->Arg(0)->ArgName("UseUnicode");
COMPONENTS_CASE(BM_MariaDb_StoreResult_ReadEveryValue);
COMPONENTS_CASE(BM_Ours_MyQuery_OpenAndWalk);
COMPONENTS_CASE(BM_MariaDb_StoredResult_ReadEveryValueOnly);
COMPONENTS_CASE(BM_Ours_MyQuery_WalkOnly);
COMPONENTS_CASE(BM_MariaDb_RealQuery_Updates);
COMPONENTS_CASE(BM_Ours_MyTable_Edits);

}  // namespace

BENCHMARK_MAIN();
