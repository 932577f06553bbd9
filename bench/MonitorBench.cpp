// The cost of tracing: 20,000 point SELECTs through one TMyQuery on the benchmark server, with
// an active MySQL monitor that sends every event to a viewer on a loopback port, against the
// same loop without a monitor. The server comes from QV_BENCH_HOST/PORT/USER/PASSWORD/DATABASE
// (scripts/bench sets them); without them every case is skipped.
//
// The real-time column is wall time per pass. Counters: events the viewer's reader took
// (bytes_to_viewer), messages the monitor lost to a full ring (dropped).
//
// How a run is ordered: the program first makes one unreported warm-up pass, then runs the
// three monitor cases in rounds, one pass of each per round, the order rotated every round,
// and reports each case's median pass and the viewer-to-no-monitor ratio of the medians.
// The pool cases of bench/MonitorBenchPool.cpp run last. A pass is a few seconds against a
// shared server, so a fixed order measures the order: whichever case follows a busy
// neighbour (the pool cases leave the server and loopback churning after hundreds of
// connections from eight threads; the first pass warms caches) loses up to a third, more than
// the monitor costs. --benchmark_repetitions=N sets the rounds (default 5) and the pool
// cases' repetitions; a filter, random interleaving, an output format or file, or listing
// hands the run to the library as given, in its fixed order, one pass per monitor case.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchServer.h"
#include "components/access/DBMonitorClient.h"
#include "components/mysql/VorloMonitor.h"
#include "components/mysql/ZoViridi.h"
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

// Each pass is the unit compared: exactly kSelects SELECTs, whatever the minimum time. The
// rounds repeat them, so --benchmark_repetitions never multiplies a round's passes.
BENCHMARK(BM_MonitorPointSelectsWithoutMonitor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK(BM_MonitorPointSelectsTracedNowhere)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK(BM_MonitorPointSelectsWithViewer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(1);

constexpr int kDefaultRounds = 5;
constexpr size_t kNameWidth = 72;  // the pool cases' names are the longest
const char* const kMonitorCases[] = {"BM_MonitorPointSelectsWithoutMonitor",
                                     "BM_MonitorPointSelectsTracedNowhere",
                                     "BM_MonitorPointSelectsWithViewer"};
constexpr int kCaseCount = int(std::size(kMonitorCases));
constexpr int kPlainCase = 0;
constexpr int kViewerCase = 2;
const char* const kOtherCases = "-^BM_MonitorPointSelects";
// Flags after which the caller, not the rounds, decides what runs and in which order.
const char* const kHandOverFlags[] = {
    "--benchmark_filter",     "--benchmark_enable_random_interleaving",
    "--benchmark_list_tests", "--benchmark_format",
    "--benchmark_out",        "--benchmark_out_format"};
const char* const kRepetitionsFlag = "--benchmark_repetitions=";

bool HasPrefix(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Keeps the runs it is given and prints nothing.
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        fRuns.insert(fRuns.end(), runs.begin(), runs.end());
    }
    std::vector<Run> Take() { return std::exchange(fRuns, {}); }

private:
    std::vector<Run> fRuns;
};

// Hands runs on to the console, which has printed its context already.
class ForwardingReporter : public benchmark::BenchmarkReporter {
public:
    explicit ForwardingReporter(benchmark::BenchmarkReporter& target) : fTarget(target) {}
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override { fTarget.ReportRuns(runs); }

private:
    benchmark::BenchmarkReporter& fTarget;
};

using Run = benchmark::BenchmarkReporter::Run;

// The middle pass by wall time (the faster middle one of an even count), named a median; a
// failed pass is reported instead, as it stands.
Run MedianPass(std::vector<Run> passes) {
    for (const Run& pass : passes)
        if (pass.error_occurred) return pass;
    std::sort(passes.begin(), passes.end(), [](const Run& a, const Run& b) {
        return a.GetAdjustedRealTime() < b.GetAdjustedRealTime();
    });
    Run median = passes[(passes.size() - 1) / 2];
    median.run_type = Run::RT_Aggregate;
    median.aggregate_name = "median";
    median.aggregate_unit = benchmark::kTime;
    median.repetitions = int64_t(passes.size());
    return median;
}

int RunInRounds(int rounds) {
    const benchmark::ConsoleReporter::OutputOptions options =
        isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                              : benchmark::ConsoleReporter::OO_None;
    benchmark::ConsoleReporter console(options);
    benchmark::BenchmarkReporter::Context context;
    context.name_field_width = kNameWidth;
    console.ReportContext(context);

    CollectingReporter collector;
    auto only = [](int index) { return std::string("^") + kMonitorCases[index] + "/"; };
    benchmark::RunSpecifiedBenchmarks(&collector, only(kPlainCase));  // warm-up, not reported
    collector.Take();
    std::vector<std::vector<Run>> passes(kCaseCount);
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < kCaseCount; ++k) {
            const int index = (round + k) % kCaseCount;
            benchmark::RunSpecifiedBenchmarks(&collector, only(index));
            for (Run& run : collector.Take()) passes[size_t(index)].push_back(std::move(run));
        }
    }
    std::vector<Run> medians;
    for (const std::vector<Run>& casePasses : passes)
        if (!casePasses.empty()) medians.push_back(MedianPass(casePasses));
    console.ReportRuns(medians);
    if (medians.size() == size_t(kCaseCount) && !medians[kPlainCase].error_occurred &&
        !medians[kViewerCase].error_occurred) {
        std::printf(
            "viewer / no monitor, medians of %d rounds: %.3fx\n", rounds,
            medians[kViewerCase].GetAdjustedRealTime() / medians[kPlainCase].GetAdjustedRealTime());
        for (int index = 0; index < kCaseCount; ++index) {
            std::printf("  passes of %s (ms):", kMonitorCases[index]);
            for (const Run& pass : passes[size_t(index)])
                std::printf(" %.0f", pass.GetAdjustedRealTime());
            std::printf("\n");
        }
        std::fflush(stdout);
    }

    ForwardingReporter forward(console);
    benchmark::RunSpecifiedBenchmarks(&forward, kOtherCases);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = kDefaultRounds;
    bool handOver = false;
    for (int i = 1; i < argc; ++i) {
        for (const char* flag : kHandOverFlags)
            if (HasPrefix(argv[i], flag)) handOver = true;
        if (HasPrefix(argv[i], kRepetitionsFlag))
            rounds = std::max(1, std::atoi(argv[i] + std::strlen(kRepetitionsFlag)));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (handOver)
        benchmark::RunSpecifiedBenchmarks();
    else
        RunInRounds(rounds);
    benchmark::Shutdown();
    return 0;
}
