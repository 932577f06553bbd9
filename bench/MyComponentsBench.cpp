// The MySQL components on the benchmark server's 1,000,000-row table (scripts/bench loads it;
// QV_BENCH_ROWS another count)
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
// Point SELECTs: a TMyQuery `SELECT ... FROM point_rows WHERE id = :id` opened, read (every
// value through its TField) and closed per key, as text and prepared once, against MariaDB's
// client (the id written into the text, mysql_real_query + mysql_store_result, every value
// read; prepared: mysql_stmt_execute with a bound fetch) and Qt 6 SQL's QMYSQL driver
// (QSqlQuery::exec of the text, every value read as a QVariant). The sides take turns round by
// round (QV_BENCH_ROUNDS rounds, default 11, of kRoundQueries queries each, the first side
// changing every round); ratio_<peer> is the median of the rounds' wall-time ratios ours / peer,
// with _lo and _hi the smallest and largest, and cpu_<peer> the same of process CPU time. The
// instructions of each side come from a run under callgrind (BENCH_CALLGRIND=1 scripts/bench
// MyComponentsBench), as the inclusive count of its Round function.
//
// Time: the real-time column is wall time; the CPU column is the whole process's CPU time
// (user + system); user_ms and sys_ms split it per pass. Without QV_BENCH_PORT every case is
// skipped.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchConnections.h"
#include "BenchServer.h"
#include "OursDirectFetch.h"
#include "PeakMemory.h"
#include "components/mysql/ZoViridi.h"
#include "peers/FetchTotals.h"
#include "peers/MariaDbClient.h"
#include "peers/QtSqlClient.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace {

using benchsupport::BenchServer;
using benchsupport::ConnectOurs;
using benchsupport::ConnectTheirs;
using benchsupport::CpuSplit;
using benchsupport::Guarded;
using benchsupport::PeakMemory;
using fetchbench::FetchTotals;
using fetchbench::MariaDbClient;

const uint64_t kExpectedRows = benchsupport::BenchTableRows();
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
// UseUnicode a string field holds the session's bytes as they came: AsAnsiString reads them.
FetchTotals ReadCompared(platform::TDataSet& ds, bool useUnicode) {
    FetchTotals totals;
    std::vector<platform::TField*> fields;
    fields.reserve(size_t(ds.GetFields()->Count()));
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
            } else if (useUnicode) {
                text = platform::Utf16ToUtf8(fields[i]->GetAsString());
            } else {
                text = fields[i]->GetAsAnsiString();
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
    fields.reserve(size_t(query.GetFields()->Count()));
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

// ----- Point SELECTs

constexpr int kPointTableRows = 1000;  // the rows scripts/bench loads into point_rows
constexpr int kRoundQueries = 2000;
const char16_t* const kPointByParam =
    u"SELECT id, name, city, born, amount, ratio, note, created FROM point_rows WHERE id = :id";
const char* const kPointByMarker =
    "SELECT id, name, city, born, amount, ratio, note, created FROM point_rows WHERE id = ?";

int PointKey(int i) {
    return 1 + (i * 7919) % kPointTableRows;
}

std::string PointText(int key) {
    return "SELECT id, name, city, born, amount, ratio, note, created FROM point_rows WHERE id = " +
           std::to_string(key);
}

// Every value of the open query's rows read through its TField, as a user reads them.
void ReadEveryValue(dal::TMyQuery& query, FetchTotals& totals) {
    double numbers = 0;
    platform::TFields& fields = *query.GetFields();
    for (query.First(); !query.GetEof(); query.Next()) {
        for (int i = 0; i < fields.Count(); ++i) {
            platform::TField* f = fields.Fields(i);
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
    benchmark::DoNotOptimize(numbers);
}

// The rounds of each side are functions of their own so that callgrind counts each apart.
[[gnu::noinline]] void OursTextRound(dal::TMyQuery& query, int first, FetchTotals& totals) {
    auto* id = query.ParamByName(u"id");
    for (int i = first; i < first + kRoundQueries; ++i) {
        id->SetAsInteger(PointKey(i));
        query.Open();
        ReadEveryValue(query, totals);
        query.Close();
    }
}

[[gnu::noinline]] void OursPreparedRound(dal::TMyQuery& query, int first, FetchTotals& totals) {
    OursTextRound(query, first, totals);
}

[[gnu::noinline]] bool MariaDbTextRound(MariaDbClient& client, int first, FetchTotals& totals) {
    for (int i = first; i < first + kRoundQueries; ++i)
        if (!client.FetchAll(PointText(PointKey(i)), true, totals)) return false;
    return true;
}

[[gnu::noinline]] bool MariaDbPreparedRound(MariaDbClient& client, int first, FetchTotals& totals) {
    for (int i = first; i < first + kRoundQueries; ++i)
        if (!client.ExecutePrepared(PointKey(i), totals)) return false;
    return true;
}

[[gnu::noinline]] bool QtTextRound(fetchbench::QtSqlClient& client, int first,
                                   FetchTotals& totals) {
    for (int i = first; i < first + kRoundQueries; ++i)
        if (!client.Exec(PointText(PointKey(i)), totals)) return false;
    return true;
}

// One side of a paired run: a round of kRoundQueries queries from key index `first`.
struct PointSide {
    using Round = std::function<bool(int first, FetchTotals&, std::string&)>;
    PointSide(std::string n, Round r) : name(std::move(n)), round(std::move(r)) {}
    std::string name;
    Round round;
    std::vector<double> wallMs, cpuMs;
    FetchTotals totals;
};

// Runs the sides round by round, the first side changing every round, and reports each
// peer's wall and CPU ratios against sides[0] (ours): median, smallest and largest.
void MeasurePairedRounds(benchmark::State& state, std::vector<PointSide>& sides) {
    const int rounds = benchsupport::PairedRounds();
    std::string error;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            for (size_t turn = 0; turn < sides.size(); ++turn) {
                PointSide& side = sides[(size_t(r) + turn) % sides.size()];
                const CpuSplit cpuBefore = CpuSplit::Now();
                const auto wallBefore = std::chrono::steady_clock::now();
                if (!side.round(r * kRoundQueries, side.totals, error)) {
                    state.SkipWithError((side.name + ": " + error).c_str());
                    return;
                }
                const auto wall = std::chrono::steady_clock::now() - wallBefore;
                const CpuSplit cpuAfter = CpuSplit::Now();
                side.wallMs.push_back(std::chrono::duration<double, std::milli>(wall).count());
                side.cpuMs.push_back(cpuAfter.userMs - cpuBefore.userMs + cpuAfter.sysMs -
                                     cpuBefore.sysMs);
            }
        }
    }
    const uint64_t expected = uint64_t(kRoundQueries) * uint64_t(rounds) * state.iterations();
    for (const PointSide& side : sides) {
        if (side.totals.rows != expected || side.totals.nulls != sides[0].totals.nulls) {
            state.SkipWithError((side.name + " read " + std::to_string(side.totals.rows) +
                                 " rows and " + std::to_string(side.totals.nulls) +
                                 " nulls; expected " + std::to_string(expected) + " rows and " +
                                 std::to_string(sides[0].totals.nulls) + " nulls")
                                    .c_str());
            return;
        }
    }
    const PointSide& ours = sides[0];
    state.counters["ours_ms"] = benchsupport::Median(ours.wallMs);
    for (size_t s = 1; s < sides.size(); ++s) {
        state.counters[sides[s].name + "_ms"] = benchsupport::Median(sides[s].wallMs);
        benchsupport::ReportRatios(state, "ratio_" + sides[s].name, ours.wallMs, sides[s].wallMs);
        benchsupport::ReportRatios(state, "cpu_" + sides[s].name, ours.cpuMs, sides[s].cpuMs);
    }
}

std::unique_ptr<dal::TMyQuery> NewPointQuery(dal::TMyConnection& c) {
    std::unique_ptr<dal::TMyQuery> q(platform::Create<dal::TMyQuery>());
    q->SetConnection(&c);
    q->GetSQL().SetText(kPointByParam);
    return q;
}

// Text: ours re-opened with a new :id against MariaDB's text query + store_result and Qt's exec.
void BM_Paired_MyQuery_PointSelect_Text(benchmark::State& state) {
    auto c = ConnectOurs(state);
    if (!c) return;
    auto theirs = ConnectTheirs(state);
    if (!theirs) return;
    fetchbench::QtSqlClient qt;
    auto server = BenchServer();
    server->socket.clear();
    if (!qt.Connect(*server)) {
        state.SkipWithError(("Qt: " + qt.Error()).c_str());
        return;
    }
    auto query = NewPointQuery(*c);
    std::vector<PointSide> sides;
    sides.emplace_back("ours", [&](int first, FetchTotals& totals, std::string& error) {
        return Guarded(error, [&] {
            OursTextRound(*query, first, totals);
            return true;
        });
    });
    sides.emplace_back("mariadb", [&](int first, FetchTotals& totals, std::string& error) {
        const bool ok = MariaDbTextRound(*theirs, first, totals);
        if (!ok) error = theirs->Error();
        return ok;
    });
    sides.emplace_back("qt", [&](int first, FetchTotals& totals, std::string& error) {
        const bool ok = QtTextRound(qt, first, totals);
        if (!ok) error = qt.Error();
        return ok;
    });
    MeasurePairedRounds(state, sides);
}

// Prepared: ours prepared once and re-opened with a new :id against mysql_stmt_execute.
void BM_Paired_MyQuery_PointSelect_Prepared(benchmark::State& state) {
    auto c = ConnectOurs(state);
    if (!c) return;
    auto theirs = ConnectTheirs(state);
    if (!theirs) return;
    if (!theirs->Prepare(kPointByMarker)) {
        state.SkipWithError(theirs->Error().c_str());
        return;
    }
    auto query = NewPointQuery(*c);
    std::string error;
    if (!Guarded(error, [&] {
            query->ParamByName(u"id")->SetAsInteger(1);
            query->Prepare();
            return true;
        })) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<PointSide> sides;
    sides.emplace_back("ours", [&](int first, FetchTotals& totals, std::string& error) {
        return Guarded(error, [&] {
            OursPreparedRound(*query, first, totals);
            return true;
        });
    });
    sides.emplace_back("mariadb", [&](int first, FetchTotals& totals, std::string& error) {
        const bool ok = MariaDbPreparedRound(*theirs, first, totals);
        if (!ok) error = theirs->Error();
        return ok;
    });
    MeasurePairedRounds(state, sides);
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
BENCHMARK(BM_Paired_MyQuery_PointSelect_Text)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paired_MyQuery_PointSelect_Prepared)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
