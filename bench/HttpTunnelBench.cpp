// Reading the 1,000,000-row table of scripts/bench (the row-fetch benchmark's table) as one
// text query: this library's session through the HTTP tunnel (the project's test tunnel
// server, QV_BENCH_TUNNEL_URL) and over TCP in the same run, and MariaDB's client library over
// TCP for scale. Every client touches every byte of every value and must read the same totals.
//
// The CPU column is the whole process's CPU time, so the tunnel's helper threads count;
// user_ms and sys_ms split it per pass. Wall time through the tunnel is bound by the Python
// relay and only reported. requests_per_MiB counts the HTTP requests of the tunnel's pass
// (read, write, wait and keep-alive actions) per MiB of row data.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "BenchServer.h"
#include "OursDirectFetch.h"
#include "mysql/MySqlApiDirect.h"
#include "net/CRHttp.h"
#include "peers/FetchTotals.h"
#include "peers/MariaDbClient.h"
#include "platform/TextConvert.h"

namespace {

using benchsupport::BenchServer;
using benchsupport::CpuSplit;
using fetchbench::FetchTotals;

constexpr char kQuery[] =
    "SELECT id, name, city, born, amount, ratio, note, created FROM fetch_rows ORDER BY id";
const uint64_t kExpectedRows = benchsupport::BenchTableRows();
constexpr const char* kCountedActions[] = {"r", "w", "s", "l"};

std::optional<FetchTotals> gReference;  // the first complete pass's totals

struct SessionCloser {
    void operator()(dal::TMySqlSession* session) const {
        dal::MySQLAPIDirect().mysql_close(session);
    }
};
using SessionHandle = std::unique_ptr<dal::TMySqlSession, SessionCloser>;

std::string TunnelUrl() {
    return benchsupport::Env("QV_BENCH_TUNNEL_URL");
}

SessionHandle ConnectOurs(benchmark::State& state, bool tunnel) {
    auto server = BenchServer();
    if (!server) {
        state.SkipWithError("QV_BENCH_PORT is not set: run scripts/bench");
        return nullptr;
    }
    if (tunnel && TunnelUrl().empty()) {
        state.SkipWithError("QV_BENCH_TUNNEL_URL is not set: run scripts/bench");
        return nullptr;
    }
    dal::TMySQLAPIDirect& api = dal::MySQLAPIDirect();
    SessionHandle session(static_cast<dal::TMySqlSession*>(api.mysql_init(nullptr)));
    api.mysql_options(session.get(), dal::MYSQL_OPT_CONNECT_TIMEOUT, 10);
    api.SetTimeout(session.get(), 600);
    api.mysql_options(session.get(), dal::MYSQL_SET_CHARSET_NAME, u"utf8");
    if (tunnel) {
        session->GetHttpOptions().SetEnabled(true);
        session->GetHttpOptions().SetUrl(platform::Utf8ToUtf16(TunnelUrl()));
    }
    if (!api.mysql_real_connect(session.get(), server->host, server->user, server->password,
                                server->database, server->port, u"", 0)) {
        state.SkipWithError(platform::Utf16ToUtf8(api.mysql_error(session.get())).c_str());
        return nullptr;
    }
    return session;
}

bool OursFetchAll(dal::PMYSQL s, FetchTotals& totals, std::string& error) {
    return benchsupport::OursFetchAll(s, kQuery, int(sizeof kQuery - 1), totals, error);
}

// The tunnel server's request count of the benchmark's script, through our HTTP client.
double TunnelRequests() {
    std::string url = TunnelUrl();
    size_t pathStart = url.find('/', url.find("//") + 2);
    std::string control =
        url.substr(0, pathStart) + "/_control/counts?path=" + url.substr(pathStart);
    try {
        dal::TCRHttpWebRequest request(platform::Utf8ToUtf16(control));
        std::unique_ptr<dal::TCRHttpWebResponse> reply(request.GetResponse());
        std::string text = platform::Utf16ToUtf8(reply->ReadAsString());
        double total = 0;
        for (const char* action : kCountedActions) {
            size_t at = text.find(std::string(action) + " ");
            if (at != std::string::npos && (at == 0 || text[at - 1] == '\n'))
                total += std::atof(text.c_str() + at + 2);
        }
        return total;
    } catch (const platform::Exception&) {
        return -1;
    }
}

template <class Pass>
void MeasurePasses(benchmark::State& state, Pass pass, bool countRequests = false) {
    double userMs = 0, sysMs = 0, requests = 0;
    FetchTotals totals;
    for (auto _ : state) {
        state.PauseTiming();
        totals = FetchTotals();
        double requestsBefore = countRequests ? TunnelRequests() : 0;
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
        if (countRequests) requests += TunnelRequests() - requestsBefore;
        if (totals.rows != kExpectedRows) {
            state.SkipWithError(("read " + std::to_string(totals.rows) + " rows").c_str());
            break;
        }
        if (!gReference) gReference = totals;
        if (!(totals == *gReference)) {
            state.SkipWithError("the pass read other values than the first one");
            break;
        }
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["MiB_read"] = double(totals.bytes) / (1 << 20);
    state.counters["user_ms"] = Counter(userMs, Counter::kAvgIterations);
    state.counters["sys_ms"] = Counter(sysMs, Counter::kAvgIterations);
    if (countRequests && totals.bytes > 0)
        state.counters["requests_per_MiB"] =
            Counter(requests / (double(totals.bytes) / (1 << 20)), Counter::kAvgIterations);
}

void BM_Ours_Tcp(benchmark::State& state) {
    SessionHandle session = ConnectOurs(state, false);
    if (!session) return;
    MeasurePasses(state, [&](FetchTotals& totals, std::string& error) {
        return OursFetchAll(session.get(), totals, error);
    });
}

void BM_Ours_HttpTunnel(benchmark::State& state) {
    SessionHandle session = ConnectOurs(state, true);
    if (!session) return;
    MeasurePasses(
        state,
        [&](FetchTotals& totals, std::string& error) {
            return OursFetchAll(session.get(), totals, error);
        },
        true);
}

void BM_MariaDb_UseResult_Tcp(benchmark::State& state) {
    auto server = BenchServer();
    if (!server) {
        state.SkipWithError("QV_BENCH_PORT is not set: run scripts/bench");
        return;
    }
    server->socket.clear();
    fetchbench::MariaDbClient client;
    if (!client.Connect(*server)) {
        state.SkipWithError(client.Error().c_str());
        return;
    }
    MeasurePasses(state, [&](FetchTotals& totals, std::string& error) {
        if (client.FetchAll(kQuery, false, totals)) return true;
        error = client.Error();
        return false;
    });
}

int Passes() {
    const int passes = std::atoi(benchsupport::Env("QV_BENCH_PASSES", "3").c_str());
    return passes > 0 ? passes : 3;
}

#define TUNNEL_CASE(fn)                                                                \
    BENCHMARK(fn)->Iterations(Passes())->MeasureProcessCPUTime()->UseRealTime()->Unit( \
        benchmark::kMillisecond)

TUNNEL_CASE(BM_Ours_Tcp);
TUNNEL_CASE(BM_Ours_HttpTunnel);
TUNNEL_CASE(BM_MariaDb_UseResult_Tcp);

}  // namespace

BENCHMARK_MAIN();
