// Reading 1,000,000 rows of an 8-column table (int, two varchars, date, decimal, double, text,
// datetime) as a text query from the benchmark server: this library's session layer through
// its C-API seam against MariaDB's client library, both touching every byte of every value.
// The server comes from QV_BENCH_HOST/PORT/SOCKET/USER/PASSWORD/DATABASE (scripts/bench sets
// them and loads the table); without them every case is skipped.
//
// Time: the real-time column is wall time; the CPU column is the whole process's CPU time
// (user + system), so work on any helper thread counts. user_ms and sys_ms split it per pass.
// Memory: peak is how far the resident set rose above where it stood before the pass, in
// bytes with binary prefixes (8k is 8 KiB).
// Before each pass freed heap is handed back to the kernel (malloc_trim) and the kernel's
// high-water mark is reset to the current resident size ("5" into /proc/self/clear_refs), so
// pages an earlier case left resident cannot hide a later case's growth and one process can
// measure every case. Buffers a connection keeps after its first pass count in that pass.
//
// Point SELECTs: 20,000 queries `SELECT ... FROM point_rows WHERE id = n` over a 1,000-row copy
// of the first rows, one row each, text protocol; what counts is the client's work per query
// (sending, the result header, column definitions, the row and the end of the result).
//
// Through the driver classes: FetchAll of the whole table into the record store of a
// TMySQLRecordSet (direct back end, Charset utf8; FetchRows 25 and 1000; UseUnicode off, and
// on beside it; and the client-library back end, FetchRows 1000), the record set closed within
// the pass as the peer frees its stored result.
// Point SELECTs as text reopen the record set with the id written as a literal; prepared ones
// execute the command's statement again with a new parameter and read the binary row through
// the API seam into a record, against the client library's mysql_stmt_execute with a bound
// fetch. These cases read values the peer never sees as bytes, so only their row and Null
// counts are compared with it; their values are checked after the timed part.
// The Paired cases run both clients in one pass, taking turns query by query: on a shared
// machine separate cases minutes apart can differ by more than the clients do.
//
// Both clients ask for utf8 (the 3-byte form), so the server sends them the same bytes.
// Our layer reads rows as they arrive (its result handle is a streaming one); MariaDB's is
// measured both ways: mysql_store_result, the usual way to use it, and mysql_use_result, the
// like-for-like streaming read. Every case runs over TCP on loopback, the transport our layer
// has; MariaDB over its Unix socket is shown as well, for scale. Every case must read the
// same row count, null count, byte count and checksum as the first one, or it fails.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BenchServer.h"
#include "OursDirectFetch.h"
#include "PeakMemory.h"
#include "driver/CRProps.h"
#include "foundation/MemDataSlots.h"
#include "mysql/MyClasses.h"
#include "mysql/MyProps.h"
#include "mysql/MySqlApiDirect.h"
#include "peers/FetchTotals.h"
#include "peers/MariaDbClient.h"
#include "platform/TextConvert.h"

namespace {

using benchsupport::BenchServer;
using benchsupport::CpuSplit;
using benchsupport::Guarded;
using benchsupport::OursFetchAll;
using benchsupport::PeakMemory;
using fetchbench::FetchTotals;
using fetchbench::ServerAddress;

const uint64_t kExpectedRows = benchsupport::BenchTableRows();
const std::string kQuery =
    "SELECT id, name, city, born, amount, ratio, note, created FROM fetch_rows ORDER BY id";

constexpr int kPointQueries = 20000;
constexpr int kPointTableRows = 1000;
constexpr int kPointQueryRoom = 128;

// The work a case does; each has its own reference totals.
enum TWorkload { FullFetch, PointSelects, WorkloadCount };

// What a case's totals can be compared on: the row and null counts always; bytes and
// checksum only when the case touches the text bytes every text-row reader sees.
enum TCompared { CountsOnly, CountsAndBytes };

// Query text of point SELECT number `i`, written into `text`; returns its length.
int PointQuery(int i, char (&text)[kPointQueryRoom]) {
    return std::snprintf(text, sizeof(text),
                         "SELECT id, name, city, born, amount, ratio, note, created FROM "
                         "point_rows WHERE id = %d",
                         1 + i % kPointTableRows);
}

std::string Describe(const FetchTotals& t) {
    return std::to_string(t.rows) + " rows, " + std::to_string(t.nulls) + " nulls, " +
           std::to_string(t.bytes) + " bytes, checksum " + std::to_string(t.checksum);
}

// The totals of the first case of a workload that ran; every later case must read the same.
std::optional<FetchTotals>& ReferenceTotals(TWorkload workload, TCompared compared) {
    static std::optional<FetchTotals> totals[WorkloadCount][2];
    return totals[workload][compared];
}

// The counts of the totals alone, for comparing a reader that sees other bytes.
FetchTotals Counts(const FetchTotals& t) {
    FetchTotals counts;
    counts.rows = t.rows;
    counts.nulls = t.nulls;
    return counts;
}

// False with the error set when the totals differ from the first case's of the workload.
bool MatchesReference(TWorkload workload, TCompared compared, const FetchTotals& totals,
                      std::string& error) {
    auto check = [&](TCompared what, const FetchTotals& seen) {
        auto& reference = ReferenceTotals(workload, what);
        if (!reference) reference = seen;
        if (*reference == seen) return true;
        error = "read other values than the first case: " + Describe(seen) + " against " +
                Describe(*reference);
        return false;
    };
    if (!check(CountsOnly, Counts(totals))) return false;
    return compared == CountsOnly || check(CountsAndBytes, totals);
}

// A pass's steps after the timed read: an untimed check of what was read, then the timed
// release (closing and freeing what the read kept).
struct NoAfterPass {
    bool Verify(FetchTotals&, std::string&) { return true; }
    bool Release(std::string&) { return true; }
};

uint64_t ExpectedRows(TWorkload workload) {
    return workload == FullFetch ? kExpectedRows : uint64_t(kPointQueries);
}

// Times one fetch pass per iteration and reports the counters the header describes. After
// the pass, after.Verify runs untimed (it may count what the pass kept) and after.Release
// timed.
template <class Pass, class After = NoAfterPass>
void MeasurePasses(benchmark::State& state, TWorkload workload, Pass pass,
                   TCompared compared = CountsAndBytes, After after = After()) {
    PeakMemory peak;
    double peakBytes = 0, userMs = 0, sysMs = 0;
    FetchTotals totals;
    for (auto _ : state) {
        state.PauseTiming();
        if (!peak.Reset()) {
            state.SkipWithError("cannot reset the peak resident size (/proc/self/clear_refs)");
            break;
        }
        totals = FetchTotals();
        CpuSplit before = CpuSplit::Now();
        state.ResumeTiming();

        std::string error;
        if (!pass(totals, error)) {
            state.SkipWithError(error.c_str());
            break;
        }

        state.PauseTiming();
        CpuSplit after1 = CpuSplit::Now();
        bool verified = after.Verify(totals, error);
        CpuSplit before2 = CpuSplit::Now();
        state.ResumeTiming();
        verified = after.Release(error) && verified;
        state.PauseTiming();
        CpuSplit after2 = CpuSplit::Now();
        userMs += after1.userMs - before.userMs + after2.userMs - before2.userMs;
        sysMs += after1.sysMs - before.sysMs + after2.sysMs - before2.sysMs;
        peakBytes = std::max(peakBytes, peak.GrowthBytes());
        if (!verified) {
            state.SkipWithError(error.c_str());
            break;
        }
        if (totals.rows != ExpectedRows(workload)) {
            state.SkipWithError(("read " + std::to_string(totals.rows) + " rows, expected " +
                                 std::to_string(ExpectedRows(workload)))
                                    .c_str());
            break;
        }
        if (!MatchesReference(workload, compared, totals, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["rows"] = double(totals.rows);
    state.counters["MiB_read"] = double(totals.bytes) / (1 << 20);
    state.counters["peak"] = Counter(peakBytes, Counter::kDefaults, Counter::kIs1024);
    state.counters["user_ms"] = Counter(userMs, Counter::kAvgIterations);
    state.counters["sys_ms"] = Counter(sysMs, Counter::kAvgIterations);
}

struct SessionCloser {
    void operator()(dal::TMySqlSession* session) const {
        dal::MySQLAPIDirect().mysql_close(session);
    }
};

using SessionHandle = std::unique_ptr<dal::TMySqlSession, SessionCloser>;

// A session of ours connected to the benchmark server, or nothing with the state skipped.
SessionHandle ConnectOurs(benchmark::State& state) {
    auto server = BenchServer();
    if (!server) {
        state.SkipWithError("QV_BENCH_PORT is not set: run scripts/bench");
        return nullptr;
    }
    dal::TMySQLAPIDirect& api = dal::MySQLAPIDirect();
    SessionHandle session(static_cast<dal::TMySqlSession*>(api.mysql_init(nullptr)));
    api.mysql_options(session.get(), dal::MYSQL_OPT_CONNECT_TIMEOUT, 10);
    api.SetTimeout(session.get(), 600);
    api.mysql_options(session.get(), dal::MYSQL_SET_CHARSET_NAME, u"utf8");
    if (!api.mysql_real_connect(session.get(), server->host, server->user, server->password,
                                server->database, server->port, u"", 0)) {
        state.SkipWithError(platform::Utf16ToUtf8(api.mysql_error(session.get())).c_str());
        return nullptr;
    }
    return session;
}

void BM_Ours_TextQuery_Tcp(benchmark::State& state) {
    SessionHandle session = ConnectOurs(state);
    if (!session) return;
    MeasurePasses(state, FullFetch, [&](FetchTotals& totals, std::string& error) {
        return OursFetchAll(session.get(), kQuery.data(), int(kQuery.size()), totals, error);
    });
}

void BM_Ours_PointSelects_Tcp(benchmark::State& state) {
    SessionHandle session = ConnectOurs(state);
    if (!session) return;
    MeasurePasses(state, PointSelects, [&](FetchTotals& totals, std::string& error) {
        char sql[kPointQueryRoom];
        for (int i = 0; i < kPointQueries; ++i)
            if (!OursFetchAll(session.get(), sql, PointQuery(i, sql), totals, error)) return false;
        return true;
    });
}

// ----- Through the driver classes: a TMySQLConnection on the direct back end, rows read
// into the record store of a TMySQLRecordSet.

using DriverConnection = std::unique_ptr<dal::TMySQLConnection>;
using RecordSet = std::unique_ptr<dal::TMySQLRecordSet>;

const char16_t* const kPointSelectByParam =
    u"SELECT id, name, city, born, amount, ratio, note, created FROM point_rows WHERE id = :id";
// The same for the client library, whose statements mark their parameters with "?".
const char* const kPointSelectByMarker =
    "SELECT id, name, city, born, amount, ratio, note, created FROM point_rows WHERE id = ?";

// A driver connection of ours to the benchmark server, or nothing with the state skipped;
// direct off takes MariaDB's client library as its back end.
DriverConnection ConnectDriver(benchmark::State& state, bool useUnicode, bool direct = true) {
    auto server = BenchServer();
    if (!server) {
        state.SkipWithError("QV_BENCH_PORT is not set: run scripts/bench");
        return nullptr;
    }
    using platform::Utf8ToUtf16;
    DriverConnection c(platform::Create<dal::TMySQLConnection>());
    c->SetProp(dal::prDirect, direct);
    c->SetProp(dal::prServer, Utf8ToUtf16(server->host));
    c->SetProp(dal::prPort, int(server->port));
    c->SetProp(dal::prUsername, Utf8ToUtf16(server->user));
    c->SetProp(dal::prPassword, Utf8ToUtf16(server->password));
    c->SetProp(dal::prDatabase, Utf8ToUtf16(server->database));
    c->SetProp(dal::prConnectionTimeout, 10);
    c->SetProp(dal::prCharset, dal::String(u"utf8"));
    c->SetProp(dal::prUseUnicode, useUnicode);
    try {
        c->Connect(u"");
    } catch (const platform::Exception& e) {
        state.SkipWithError(platform::Utf16ToUtf8(e.Message()).c_str());
        return nullptr;
    }
    return c;
}

RecordSet NewRecordSet(dal::TMySQLConnection& c, const dal::String& sql, int fetchRows) {
    RecordSet rs(platform::Create<dal::TMySQLRecordSet>());
    rs->SetConnection(&c);
    rs->SetSQL(sql);
    c.InitRecordSetProp(rs.get());
    rs->SetProp(dal::prFetchAll, true);
    rs->SetProp(dal::prFetchRows, fetchRows);
    return rs;
}

// The Null values of one record of the record set.
uint64_t NullsOf(dal::TMySQLRecordSet& rs, void* record) {
    uint64_t nulls = 0;
    for (int i = 0; i < rs.GetFields()->Count(); ++i)
        if (rs.GetNull(rs.GetFields()->GetItems(i), record)) ++nulls;
    return nulls;
}

// A value of the record as text through the record store's own reading.
platform::String ValueText(dal::TMySQLRecordSet& rs, int field, void* record) {
    platform::Variant value;
    rs.GetFieldAsVariant(rs.GetFields()->GetItems(field), record, value);
    return platform::VarToStr(value);
}

// Without UseUnicode a string field holds the UTF-8 bytes as they came, which read back
// through the ANSI code page; with it, the decoded text.
bool SameText(const platform::String& value, const std::string& utf8) {
    return platform::Utf16ToUtf8(value) == utf8 || platform::UnicodeToAnsi(value) == utf8;
}

// The name, city and note row `id` of the benchmark table holds, as scripts/bench makes them.
bool RowValuesMatch(dal::TMySQLRecordSet& rs, void* record, uint64_t id, std::string& error) {
    const std::string number = std::to_string(id);
    std::string note;
    for (uint64_t i = 0; i <= id % 12; ++i) note += "note " + number + " ";
    const char* const cities[] = {"Oslo",      "Bergen", "Trondheim",
                                  "Stavanger", "Tromsø", "Kristiansand"};
    struct Expected {
        int field;
        std::string text;
        bool isNull;
    };
    const Expected expected[] = {{0, number, false},
                                 {1, "Member " + number, false},
                                 {2, cities[id % 6], id % 10 == 0},
                                 {6, note, false}};
    for (const Expected& e : expected) {
        const bool isNull = rs.GetNull(rs.GetFields()->GetItems(e.field), record);
        const platform::String value = isNull ? platform::String() : ValueText(rs, e.field, record);
        if (isNull != e.isNull || (!isNull && !SameText(value, e.text))) {
            error = "row " + number + " column " + std::to_string(e.field) + " reads '" +
                    platform::Utf16ToUtf8(value) + (isNull ? "' (Null)" : "'") + ", expected '" +
                    e.text + "'";
            return false;
        }
    }
    return true;
}

// After a FetchAll pass: rows and Nulls counted from the record store (untimed), every row's
// key in order and, on the first pass, the text values of every row; the record set is closed
// in the timed part, as the peer frees its stored result.
struct RecordSetAfterPass {
    dal::TMySQLRecordSet* rs;
    bool* valuesChecked;

    bool Verify(FetchTotals& totals, std::string& error) {
        return Guarded(error, [&] {
            void* record = nullptr;
            auto freeRecord = rs->AllocTempRecBuf(record);
            dal::TFieldDesc* id = rs->GetFields()->GetItems(0);
            rs->SetToBegin();
            for (;;) {
                rs->GetNextRecord(record);
                if (rs->GetEof()) break;
                ++totals.rows;
                totals.nulls += NullsOf(*rs, record);
                const auto key =
                    dal::slots::Load<int32_t>(static_cast<char*>(record) + id->GetOffset());
                if (uint64_t(key) != totals.rows) {
                    error = "row " + std::to_string(totals.rows) + " has id " + std::to_string(key);
                    return false;
                }
                if (!*valuesChecked && !RowValuesMatch(*rs, record, totals.rows, error))
                    return false;
            }
            *valuesChecked = true;
            return true;
        });
    }
    bool Release(std::string& error) {
        return Guarded(error, [&] {
            rs->Close();
            return true;
        });
    }
};

void OursRecordSetFetchAll(benchmark::State& state, bool useUnicode, bool direct = true) {
    DriverConnection c = ConnectDriver(state, useUnicode, direct);
    if (!c) return;
    RecordSet rs = NewRecordSet(*c, platform::Utf8ToUtf16(kQuery), int(state.range(0)));
    bool valuesChecked = false;
    MeasurePasses(
        state, FullFetch,
        [&](FetchTotals&, std::string& error) {
            return Guarded(error, [&] {
                rs->Open();
                return true;
            });
        },
        CountsOnly, RecordSetAfterPass{rs.get(), &valuesChecked});
}

// FetchAll of the whole table into the record store; the argument is FetchRows.
void BM_Ours_RecordSet_FetchAll(benchmark::State& state) {
    OursRecordSetFetchAll(state, false);
}
void BM_Ours_RecordSet_FetchAll_UseUnicode(benchmark::State& state) {
    OursRecordSetFetchAll(state, true);
}
// The same through the API seam's client-library back end: what the seam costs over the
// bare library.
void BM_Ours_RecordSet_FetchAll_ClientLibrary(benchmark::State& state) {
    OursRecordSetFetchAll(state, false, false);
}

// Reads the row of one key into a record; with check its values are compared with what the
// benchmark table holds. Raises on a library error or a value that differs.
using PointReader = std::function<void(int key, FetchTotals& totals, bool check)>;

// After a point-SELECT pass: a few keys read again, untimed, with their values checked.
struct PointAfterPass {
    PointReader* read;

    bool Verify(FetchTotals&, std::string& error) {
        return Guarded(error, [&] {
            for (int key : {1, 4, 10, 500, kPointTableRows}) {
                FetchTotals scratch;
                (*read)(key, scratch, true);
                if (scratch.rows != 1) {
                    error = "key " + std::to_string(key) + " read " + std::to_string(scratch.rows) +
                            " rows";
                    return false;
                }
            }
            return true;
        });
    }
    bool Release(std::string&) { return true; }
};

// Raises the mismatch RowValuesMatch reports.
void CheckRowValues(dal::TMySQLRecordSet& rs, void* record, int key) {
    std::string error;
    if (!RowValuesMatch(rs, record, uint64_t(key), error))
        throw platform::Exception(platform::Utf8ToUtf16(error));
}

void MeasurePointSelects(benchmark::State& state, PointReader read) {
    MeasurePasses(
        state, PointSelects,
        [&](FetchTotals& totals, std::string& error) {
            return Guarded(error, [&] {
                for (int i = 0; i < kPointQueries; ++i)
                    read(1 + i % kPointTableRows, totals, false);
                return true;
            });
        },
        CountsOnly, PointAfterPass{&read});
}

// Our record set reading the row of one key into its record store: as text, reopened with
// the id as a literal in its text, or prepared once and reopened with a new parameter value
// (its binary row). Raises on a library error or, with check, a value that differs.
class OursPoints {
public:
    // False with the state skipped when the server is missing or preparing fails.
    bool Open(benchmark::State& state, bool prepared) {
        FConnection = ConnectDriver(state, false);
        if (!FConnection) return false;
        FRecordSet = NewRecordSet(*FConnection, kPointSelectByParam, 25);
        FId = FRecordSet->GetMySQLCommand()->GetParams().ParamByName(u"id");
        FId->SetDataType(dal::dtInt32);
        FId->SetValue(platform::Variant(1));
        if (!prepared) return true;
        std::string error;
        if (Guarded(error, [&] {
                FRecordSet->Prepare();
                return true;
            }))
            return true;
        state.SkipWithError(error.c_str());
        return false;
    }

    void Read(int key, FetchTotals& totals, bool check) {
        dal::TMySQLRecordSet& rs = *FRecordSet;
        // Run again with the new key as a refresh runs it: the fields of the last result
        // serve while the columns stay the same.
        FId->SetValue(platform::Variant(key));
        if (rs.GetActive())
            rs.Reopen();
        else
            rs.Open();
        // The record buffer holds references into this opening's store.
        void* record = nullptr;
        auto freeRecord = rs.AllocTempRecBuf(record);
        rs.SetToBegin();
        for (rs.GetNextRecord(record); !rs.GetEof(); rs.GetNextRecord(record)) {
            ++totals.rows;
            totals.nulls += NullsOf(rs, record);
            if (check) CheckRowValues(rs, record, key);
        }
    }

private:
    DriverConnection FConnection;
    RecordSet FRecordSet;
    dal::TParamDesc* FId = nullptr;
};

void OursPointSelects(benchmark::State& state, bool prepared) {
    OursPoints ours;
    if (!ours.Open(state, prepared)) return;
    MeasurePointSelects(
        state, [&](int key, FetchTotals& totals, bool check) { ours.Read(key, totals, check); });
}

void BM_Ours_PointSelect_Text(benchmark::State& state) {
    OursPointSelects(state, false);
}
void BM_Ours_PointSelect_Prepared(benchmark::State& state) {
    OursPointSelects(state, true);
}

// MariaDB's client connected over TCP or its Unix socket, or nothing with the state skipped.
std::unique_ptr<fetchbench::MariaDbClient> ConnectTheirs(benchmark::State& state, bool overSocket) {
    auto server = BenchServer();
    if (!server) {
        state.SkipWithError("QV_BENCH_PORT is not set: run scripts/bench");
        return nullptr;
    }
    if (overSocket && server->socket.empty()) {
        state.SkipWithError("QV_BENCH_SOCKET is not set");
        return nullptr;
    }
    if (!overSocket) server->socket.clear();
    auto client = std::make_unique<fetchbench::MariaDbClient>();
    if (!client->Connect(*server)) {
        state.SkipWithError(client->Error().c_str());
        return nullptr;
    }
    return client;
}

void TheirsPass(benchmark::State& state, bool storeFirst, bool overSocket) {
    auto client = ConnectTheirs(state, overSocket);
    if (!client) return;
    MeasurePasses(state, FullFetch, [&](FetchTotals& totals, std::string& error) {
        if (client->FetchAll(kQuery, storeFirst, totals)) return true;
        error = client->Error();
        return false;
    });
}

void TheirPointSelects(benchmark::State& state, bool storeFirst) {
    auto client = ConnectTheirs(state, false);
    if (!client) return;
    MeasurePasses(state, PointSelects, [&](FetchTotals& totals, std::string& error) {
        char sql[kPointQueryRoom];
        for (int i = 0; i < kPointQueries; ++i) {
            if (!client->FetchAll(std::string_view(sql, size_t(PointQuery(i, sql))), storeFirst,
                                  totals)) {
                error = client->Error();
                return false;
            }
        }
        return true;
    });
}

void BM_MariaDb_StoreResult_Tcp(benchmark::State& state) {
    TheirsPass(state, true, false);
}
void BM_MariaDb_UseResult_Tcp(benchmark::State& state) {
    TheirsPass(state, false, false);
}
void BM_MariaDb_StoreResult_Socket(benchmark::State& state) {
    TheirsPass(state, true, true);
}
void BM_MariaDb_PointSelects_StoreResult_Tcp(benchmark::State& state) {
    TheirPointSelects(state, true);
}
void BM_MariaDb_PointSelects_UseResult_Tcp(benchmark::State& state) {
    TheirPointSelects(state, false);
}
// The client library's prepared path: prepared once, executed with a bound parameter, the row
// fetched into buffers bound to the columns' own types.
void BM_MariaDb_PointSelect_Prepared(benchmark::State& state) {
    auto client = ConnectTheirs(state, false);
    if (!client) return;
    if (!client->Prepare(kPointSelectByMarker)) {
        state.SkipWithError(client->Error().c_str());
        return;
    }
    MeasurePasses(
        state, PointSelects,
        [&](FetchTotals& totals, std::string& error) {
            for (int i = 0; i < kPointQueries; ++i) {
                if (!client->ExecutePrepared(1 + i % kPointTableRows, totals)) {
                    error = client->Error();
                    return false;
                }
            }
            return true;
        },
        CountsOnly);
}

// Ours and the client library's matching path in one pass, taking turns query by query (ours
// first at even keys, the peer first at odd ones), each query timed on its own. The load of a
// shared machine then falls on both sides alike, where two separate cases can catch it in one
// and not the other. On a virtual machine a query now and then stalls for milliseconds, which
// shifts the sums; the medians of the query times do not feel it.
// ours_ms and peer_ms are each side's wall time per pass of kPointQueries queries, speed is
// peer_ms / ours_ms (our throughput over the peer's); ours_us and peer_us are the median query
// times and median_speed their ratio; ours_cpu_ms and peer_cpu_ms the process CPU time (user +
// system) spent in each side's queries.
void PairedPointSelects(benchmark::State& state, bool prepared) {
    OursPoints ours;
    if (!ours.Open(state, prepared)) return;
    auto theirs = ConnectTheirs(state, false);
    if (!theirs) return;
    if (prepared && !theirs->Prepare(kPointSelectByMarker)) {
        state.SkipWithError(theirs->Error().c_str());
        return;
    }
    struct Side {
        std::vector<double> queryUs;
        double cpuMs = 0;
        FetchTotals totals;
    };
    Side sides[2];  // ours, the peer's
    auto readOne = [&](int side, int i, std::string& error) {
        const int key = 1 + i % kPointTableRows;
        if (side == 0)
            return Guarded(error, [&] {
                ours.Read(key, sides[0].totals, false);
                return true;
            });
        char sql[kPointQueryRoom];
        const bool read = prepared
                              ? theirs->ExecutePrepared(key, sides[1].totals)
                              : theirs->FetchAll(std::string_view(sql, size_t(PointQuery(i, sql))),
                                                 true, sides[1].totals);
        if (!read) error = theirs->Error();
        return read;
    };
    std::string error;
    for (auto _ : state) {
        for (int i = 0; i < kPointQueries; ++i) {
            for (int turn = 0; turn < 2; ++turn) {
                const int side = (i + turn) % 2;
                const CpuSplit cpuBefore = CpuSplit::Now();
                const auto wallBefore = std::chrono::steady_clock::now();
                if (!readOne(side, i, error)) {
                    state.SkipWithError(error.c_str());
                    return;
                }
                const auto wall = std::chrono::steady_clock::now() - wallBefore;
                const CpuSplit cpuAfter = CpuSplit::Now();
                sides[side].queryUs.push_back(
                    std::chrono::duration<double, std::micro>(wall).count());
                sides[side].cpuMs +=
                    cpuAfter.userMs - cpuBefore.userMs + cpuAfter.sysMs - cpuBefore.sysMs;
            }
        }
    }
    const uint64_t expected = uint64_t(kPointQueries) * state.iterations();
    if (sides[0].totals.rows != expected || !(Counts(sides[0].totals) == Counts(sides[1].totals))) {
        state.SkipWithError(("read " + Describe(sides[0].totals) + " against the peer's " +
                             Describe(sides[1].totals) + ", expected " + std::to_string(expected) +
                             " rows")
                                .c_str());
        return;
    }
    PointReader read = [&](int key, FetchTotals& totals, bool check) {
        ours.Read(key, totals, check);
    };
    FetchTotals unused;
    if (!PointAfterPass{&read}.Verify(unused, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto totalMs = [](const Side& side) {
        double us = 0;
        for (double t : side.queryUs) us += t;
        return us / 1e3;
    };
    auto medianUs = [](Side& side) {
        auto middle = side.queryUs.begin() + std::ptrdiff_t(side.queryUs.size() / 2);
        std::nth_element(side.queryUs.begin(), middle, side.queryUs.end());
        return *middle;
    };
    using benchmark::Counter;
    const double oursMs = totalMs(sides[0]), peerMs = totalMs(sides[1]);
    const double oursUs = medianUs(sides[0]), peerUs = medianUs(sides[1]);
    state.counters["ours_ms"] = Counter(oursMs, Counter::kAvgIterations);
    state.counters["peer_ms"] = Counter(peerMs, Counter::kAvgIterations);
    state.counters["speed"] = peerMs / oursMs;
    state.counters["ours_us"] = oursUs;
    state.counters["peer_us"] = peerUs;
    state.counters["median_speed"] = peerUs / oursUs;
    state.counters["ours_cpu_ms"] = Counter(sides[0].cpuMs, Counter::kAvgIterations);
    state.counters["peer_cpu_ms"] = Counter(sides[1].cpuMs, Counter::kAvgIterations);
}

void BM_Paired_PointSelect_Text(benchmark::State& state) {
    PairedPointSelects(state, false);
}
void BM_Paired_PointSelect_Prepared(benchmark::State& state) {
    PairedPointSelects(state, true);
}

// A pass takes about a second; a handful of them give steady figures without a long run.
// QV_BENCH_PASSES sets another count (1 under a profiler).
int Passes() {
    const int passes = std::atoi(benchsupport::Env("QV_BENCH_PASSES", "5").c_str());
    return passes > 0 ? passes : 5;
}

#define FETCH_CASE(fn)                                                                 \
    BENCHMARK(fn)->Iterations(Passes())->MeasureProcessCPUTime()->UseRealTime()->Unit( \
        benchmark::kMillisecond)

FETCH_CASE(BM_Ours_TextQuery_Tcp);
FETCH_CASE(BM_MariaDb_StoreResult_Tcp);
FETCH_CASE(BM_MariaDb_UseResult_Tcp);
FETCH_CASE(BM_MariaDb_StoreResult_Socket);
FETCH_CASE(BM_Ours_PointSelects_Tcp);
FETCH_CASE(BM_MariaDb_PointSelects_StoreResult_Tcp);
FETCH_CASE(BM_MariaDb_PointSelects_UseResult_Tcp);
FETCH_CASE(BM_Ours_RecordSet_FetchAll)->Arg(25)->Arg(1000)->ArgName("FetchRows");
FETCH_CASE(BM_Ours_RecordSet_FetchAll_UseUnicode)->Arg(1000)->ArgName("FetchRows");
FETCH_CASE(BM_Ours_RecordSet_FetchAll_ClientLibrary)->Arg(1000)->ArgName("FetchRows");
FETCH_CASE(BM_Ours_PointSelect_Text);
FETCH_CASE(BM_Ours_PointSelect_Prepared);
FETCH_CASE(BM_MariaDb_PointSelect_Prepared);
FETCH_CASE(BM_Paired_PointSelect_Text);
FETCH_CASE(BM_Paired_PointSelect_Prepared);

}  // namespace

BENCHMARK_MAIN();
