// The cost of tracing: 20,000 point SELECTs through one TMyQuery on the benchmark server, with
// an active MySQL monitor that sends every event to a viewer on a loopback port, against the
// same loop without a monitor. The server comes from QV_BENCH_HOST/PORT/USER/PASSWORD/DATABASE
// (scripts/bench sets them); without them every case is skipped.
//
// The real-time column is wall time per pass. Counters: events the viewer's reader took
// (bytes_to_viewer), messages the monitor lost to a full ring (dropped).

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "BenchServer.h"
#include "components/DBMonitorClient.h"
#include "components/VorloMonitor.h"
#include "components/ZoViridi.h"
#include "platform/TextConvert.h"

namespace {

using benchsupport::BenchServer;

constexpr int kSelects = 20000;
constexpr int kPointRows = 1000;  // the rows scripts/bench loads into point_rows

// A viewer that accepts one connection after the other and reads every byte.
class DrainingViewer {
public:
    DrainingViewer() {
        fListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fListen, reinterpret_cast<sockaddr*>(&address), length);
        listen(fListen, 4);
        getsockname(fListen, reinterpret_cast<sockaddr*>(&address), &length);
        fPort = ntohs(address.sin_port);
        fThread = std::thread([this] { Run(); });
    }
    ~DrainingViewer() {
        fStop = true;
        fThread.join();
        if (fConnection >= 0) close(fConnection);
        close(fListen);
    }
    int Port() const { return fPort; }
    long long Bytes() const { return fBytes.load(); }

private:
    void Run() {
        static uint8_t chunk[1 << 16];
        while (!fStop) {
            pollfd fds[2] = {{fListen, POLLIN, 0}, {fConnection, POLLIN, 0}};
            if (poll(fds, fConnection >= 0 ? 2 : 1, 5) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                if (fConnection >= 0) close(fConnection);
                fConnection = accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
            } else if (fConnection >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
                ssize_t n = read(fConnection, chunk, sizeof chunk);
                if (n > 0) fBytes += n;
            }
        }
    }

    int fListen = -1;
    int fConnection = -1;
    int fPort = 0;
    std::atomic<bool> fStop{false};
    std::atomic<long long> fBytes{0};
    std::thread fThread;
};

std::unique_ptr<dal::TMyConnection> Connect(const fetchbench::ServerAddress& address) {
    std::unique_ptr<dal::TMyConnection> c(platform::Create<dal::TMyConnection>());
    c->SetServer(platform::Utf8ToUtf16(address.host));
    c->SetPort(int(address.port));
    c->SetUsername(platform::Utf8ToUtf16(address.user));
    c->SetPassword(platform::Utf8ToUtf16(address.password));
    c->SetDatabase(platform::Utf8ToUtf16(address.database));
    c->SetLoginPrompt(false);
    c->Connect();
    return c;
}

// One pass: kSelects point SELECTs, each opened, read and closed.
void PointSelects(benchmark::State& state, dal::TMyConnection& c) {
    std::unique_ptr<dal::TMyQuery> query(platform::Create<dal::TMyQuery>());
    query->SetConnection(&c);
    query->GetSQL().SetText(u"SELECT id, name FROM point_rows WHERE id = :id");
    long long sum = 0;
    for (int i = 0; i < kSelects; ++i) {
        query->ParamByName(u"id")->SetAsInteger(1 + int((i * 7919LL) % kPointRows));
        query->Open();
        sum += query->FieldByName(u"id")->GetAsInteger();
        query->Close();
    }
    benchmark::DoNotOptimize(sum);
    if (sum == 0) state.SkipWithError("no rows: is point_rows loaded?");
}

void BM_MonitorPointSelectsWithoutMonitor(benchmark::State& state) {
    auto address = BenchServer();
    if (!address) {
        state.SkipWithError("no benchmark server (run through scripts/bench)");
        return;
    }
    auto c = Connect(*address);
    for (auto _ : state) PointSelects(state, *c);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSelects);
}

// The monitor's own share: active, every trace text built, delivered nowhere.
void BM_MonitorPointSelectsTracedNowhere(benchmark::State& state) {
    auto address = BenchServer();
    if (!address) {
        state.SkipWithError("no benchmark server (run through scripts/bench)");
        return;
    }
    std::unique_ptr<dal::TMyMonitor> monitor(platform::Create<dal::TMyMonitor>());
    monitor->SetOptions(0);
    monitor->SetActive(true);
    auto c = Connect(*address);
    for (auto _ : state) PointSelects(state, *c);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSelects);
}

void BM_MonitorPointSelectsWithViewer(benchmark::State& state) {
    auto address = BenchServer();
    if (!address) {
        state.SkipWithError("no benchmark server (run through scripts/bench)");
        return;
    }
    DrainingViewer viewer;
    std::unique_ptr<dal::TMyMonitor> monitor(platform::Create<dal::TMyMonitor>());
    monitor->SetOptions(dal::DefaultMonitorOptions);
    monitor->GetDBMonitorOptions().SetHost(u"127.0.0.1");
    monitor->GetDBMonitorOptions().SetPort(viewer.Port());
    monitor->SetActive(true);
    auto c = Connect(*address);
    const int droppedBefore = dal::GetDBMonitor().DroppedCount();
    for (auto _ : state) PointSelects(state, *c);
    state.SetItemsProcessed(int64_t(state.iterations()) * kSelects);
    state.counters["bytes_to_viewer"] = double(viewer.Bytes());
    state.counters["dropped"] = double(dal::GetDBMonitor().DroppedCount() - droppedBefore);
    monitor->SetActive(false);
}

}  // namespace

BENCHMARK(BM_MonitorPointSelectsWithoutMonitor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MonitorPointSelectsTracedNowhere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MonitorPointSelectsWithViewer)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
