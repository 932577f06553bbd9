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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "PeakMemory.h"
#include "mysql/MySqlApiDirect.h"
#include "peers/FetchTotals.h"
#include "peers/MariaDbClient.h"
#include "platform/TextConvert.h"

namespace {

using benchsupport::PeakMemory;
using fetchbench::FetchTotals;
using fetchbench::ServerAddress;

constexpr uint64_t kExpectedRows = 1000000;
const std::string kQuery =
    "SELECT id, name, city, born, amount, ratio, note, created FROM fetch_rows ORDER BY id";

constexpr int kPointQueries = 20000;
constexpr int kPointTableRows = 1000;
constexpr int kPointQueryRoom = 128;

// The work a case does; each has its own reference totals.
enum TWorkload { FullFetch, PointSelects, WorkloadCount };

// Query text of point SELECT number `i`, written into `text`; returns its length.
int PointQuery(int i, char (&text)[kPointQueryRoom]) {
    return std::snprintf(text, sizeof(text),
                         "SELECT id, name, city, born, amount, ratio, note, created FROM "
                         "point_rows WHERE id = %d",
                         1 + i % kPointTableRows);
}

std::string Env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// The server's address, or nothing when the environment names none.
std::optional<ServerAddress> BenchServer() {
    std::string port = Env("QV_BENCH_PORT");
    if (port.empty()) return std::nullopt;
    ServerAddress address;
    address.host = Env("QV_BENCH_HOST", "127.0.0.1");
    address.port = unsigned(std::strtoul(port.c_str(), nullptr, 10));
    address.socket = Env("QV_BENCH_SOCKET");
    address.user = Env("QV_BENCH_USER");
    address.password = Env("QV_BENCH_PASSWORD");
    address.database = Env("QV_BENCH_DATABASE");
    return address;
}

struct CpuSplit {
    double userMs = 0;
    double sysMs = 0;

    static CpuSplit Now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
        return {ms(usage.ru_utime), ms(usage.ru_stime)};
    }
};

std::string Describe(const FetchTotals& t) {
    return std::to_string(t.rows) + " rows, " + std::to_string(t.nulls) + " nulls, " +
           std::to_string(t.bytes) + " bytes, checksum " + std::to_string(t.checksum);
}

// The totals of the first case of a workload that ran; every later case must read the same.
std::optional<FetchTotals>& ReferenceTotals(TWorkload workload) {
    static std::optional<FetchTotals> totals[WorkloadCount];
    return totals[workload];
}

uint64_t ExpectedRows(TWorkload workload) {
    return workload == FullFetch ? kExpectedRows : uint64_t(kPointQueries);
}

// Times one fetch pass per iteration and reports the counters the header describes.
template <class Pass>
void MeasurePasses(benchmark::State& state, TWorkload workload, Pass pass) {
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
        CpuSplit after = CpuSplit::Now();
        userMs += after.userMs - before.userMs;
        sysMs += after.sysMs - before.sysMs;
        peakBytes = std::max(peakBytes, peak.GrowthBytes());
        if (totals.rows != ExpectedRows(workload)) {
            state.SkipWithError(("read " + std::to_string(totals.rows) + " rows, expected " +
                                 std::to_string(ExpectedRows(workload)))
                                    .c_str());
            break;
        }
        auto& reference = ReferenceTotals(workload);
        if (!reference) reference = totals;
        if (!(*reference == totals)) {
            state.SkipWithError(("read other values than the first case: " + Describe(totals) +
                                 " against " + Describe(*reference))
                                    .c_str());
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

// Runs one query through our C-API seam and visits every value of every row.
bool OursFetchAll(dal::PMYSQL s, const char* sql, int length, FetchTotals& totals,
                  std::string& error) {
    dal::TMySQLAPIDirect& api = dal::MySQLAPIDirect();
    using platform::Utf16ToUtf8;
    if (api.mysql_real_query(s, sql, uint32_t(length)) != 0) {
        error = Utf16ToUtf8(api.mysql_error(s));
        return false;
    }
    dal::PMYSQL_RES result = api.mysql_use_result(s);
    if (!result) {
        error = "no result set: " + Utf16ToUtf8(api.mysql_error(s));
        return false;
    }
    uint32_t fieldCount = api.mysql_num_fields(result);
    dal::TLenArr lengths(fieldCount);
    while (dal::PMYSQL_ROW row = api.mysql_fetch_row(result)) {
        api._mysql_fetch_lengths(result, lengths);
        for (uint32_t i = 0; i < fieldCount; ++i) {
            if (api._mysql_fetch_value_is_null(row, i))
                ++totals.nulls;
            else
                fetchbench::Touch(api._mysql_fetch_value_ptr(result, row, i), size_t(lengths[i]),
                                  totals);
        }
        ++totals.rows;
    }
    bool failed = api.mysql_errno(s) != 0;
    if (failed) error = Utf16ToUtf8(api.mysql_error(s));
    api.mysql_free_result(result);
    return !failed;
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

// A pass takes about a second; a handful of them give steady figures without a long run.
#define FETCH_CASE(fn)                                                          \
    BENCHMARK(fn)->Iterations(5)->MeasureProcessCPUTime()->UseRealTime()->Unit( \
        benchmark::kMillisecond)

FETCH_CASE(BM_Ours_TextQuery_Tcp);
FETCH_CASE(BM_MariaDb_StoreResult_Tcp);
FETCH_CASE(BM_MariaDb_UseResult_Tcp);
FETCH_CASE(BM_MariaDb_StoreResult_Socket);
FETCH_CASE(BM_Ours_PointSelects_Tcp);
FETCH_CASE(BM_MariaDb_PointSelects_StoreResult_Tcp);
FETCH_CASE(BM_MariaDb_PointSelects_UseResult_Tcp);

}  // namespace

BENCHMARK_MAIN();
