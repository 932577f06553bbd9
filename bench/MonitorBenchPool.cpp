// Pooled connections on the benchmark server: eight threads each connect and disconnect a
// TMyConnection with Pooling on (MaxPoolSize 8, Validate off), so that every use takes a
// warm connection from the pool and puts it back without a request to the server, against
// the same loop with Pooling off, where every use opens and closes a server session. The
// server comes from QV_BENCH_HOST/PORT/USER/PASSWORD/DATABASE (scripts/bench sets them);
// without them every case is skipped. items_per_second is uses per second over all threads.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "BenchServer.h"
#include "components/mysql/MyConnectionPool.h"
#include "components/mysql/ZoViridi.h"
#include "platform/TextConvert.h"

namespace {

using benchsupport::BenchServer;

constexpr int kThreads = 8;

std::unique_ptr<dal::TMyConnection> NewConnection(const fetchbench::ServerAddress& server,
                                                  bool pooling) {
    std::unique_ptr<dal::TMyConnection> c(platform::Create<dal::TMyConnection>());
    c->SetServer(platform::Utf8ToUtf16(server.host));
    c->SetPort(int32_t(server.port));
    c->SetUsername(platform::Utf8ToUtf16(server.user));
    c->SetPassword(platform::Utf8ToUtf16(server.password));
    c->SetDatabase(platform::Utf8ToUtf16(server.database));
    c->SetLoginPrompt(false);
    c->GetPoolingOptions().MaxPoolSize = kThreads;
    c->GetPoolingOptions().Validate = false;
    c->SetPooling(pooling);
    return c;
}

void ConnectDisconnect(benchmark::State& state, bool pooling) {
    const std::optional<fetchbench::ServerAddress> server = BenchServer();
    if (!server) {
        state.SkipWithError("no benchmark server (run through scripts/bench)");
        return;
    }
    auto c = NewConnection(*server, pooling);
    // The pool's connections are made before the clock runs: the pooled case measures
    // warm ones.
    c->Connect();
    c->Disconnect();
    for (auto _ : state) {
        c->Connect();
        c->Disconnect();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PooledGetAndPut(benchmark::State& state) {
    ConnectDisconnect(state, true);
}

void BM_ConnectAndDisconnectPerUse(benchmark::State& state) {
    ConnectDisconnect(state, false);
}

BENCHMARK(BM_PooledGetAndPut)->Threads(kThreads)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ConnectAndDisconnectPerUse)->Threads(kThreads)->UseRealTime()->MinTime(2.0);

}  // namespace
