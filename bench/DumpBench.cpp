// Dumping the 1,000,000-row table of the row-fetch benchmark (fetch_rows, which scripts/bench
// loads) to a file with TMyDump.BackupToFile against mariadb-dump of the same table, and
// restoring that dump with RestoreFromFile against `mariadb < file`, on the same server in the
// same run. The server comes from QV_BENCH_HOST/PORT/SOCKET/USER/PASSWORD/DATABASE; without
// them every case is skipped.
//
// Time: the real-time column is wall time, which the closing ratios compare; our cases run in
// this process and their CPU column is its CPU time; the peers run as child processes, whose
// CPU time (user + system, from the children's usage) is the client_cpu_ms counter of every
// case. Memory: peak is how far this process's resident set rose during a pass (the reading
// dataset is unidirectional, so it must not grow with the rows); a peer's is the largest
// resident set of any child so far (child_peak).
// Both restores read the same file: our dump with the table renamed to dump_copy, so the
// source table stays as it is for the other benchmarks.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "BenchServer.h"
#include "PeakMemory.h"
#include "components/mysql/ZoViridi.h"
#include "components/tools/MyDump.h"
#include "platform/TextConvert.h"

namespace {

using benchsupport::BenchServer;
using benchsupport::CpuSplit;
using benchsupport::PeakMemory;
using platform::Utf8ToUtf16;

constexpr const char* kTable = "fetch_rows";
constexpr const char* kCopyTable = "dump_copy";

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("qv-dumpbench-" + std::to_string(getpid()) + "-" + name))
        .string();
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The client programs' connection arguments: TCP on loopback, as our connection uses.
std::string ClientArgs(const fetchbench::ServerAddress& a) {
    return " --protocol=tcp -h" + ShellQuote(a.host) + " -P" + std::to_string(a.port) + " -u" +
           ShellQuote(a.user) + " -p" + ShellQuote(a.password) + " ";
}

std::unique_ptr<dal::TMyConnection> Connect(const fetchbench::ServerAddress& a) {
    std::unique_ptr<dal::TMyConnection> c(platform::Create<dal::TMyConnection>());
    c->SetServer(Utf8ToUtf16(a.host));
    c->SetPort(int32_t(a.port));
    c->SetUsername(Utf8ToUtf16(a.user));
    c->SetPassword(Utf8ToUtf16(a.password));
    c->SetDatabase(Utf8ToUtf16(a.database));
    c->SetLoginPrompt(false);
    c->Connect();
    return c;
}

struct ChildUsage {
    double cpuMs = 0;
    long maxRssKb = 0;
    static ChildUsage Now() {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
        return {ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_maxrss};
    }
};

// Wall seconds per pass of each case, for the closing ratios.
std::map<std::string, double>& WallSeconds() {
    static std::map<std::string, double> seconds;
    return seconds;
}

const std::string& OurDumpPath() {
    static const std::string path = TempPath("ours.sql");
    return path;
}
const std::string& CopyDumpPath() {
    static const std::string path = TempPath("copy.sql");
    return path;
}

// Runs the pass once per iteration and records the counters every case reports.
template <class Pass>
void Measure(benchmark::State& state, const char* name, Pass pass) {
    PeakMemory peak;
    double peakBytes = 0, cpuMs = 0, childCpuMs = 0, wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!peak.Reset()) {
            state.SkipWithError("cannot reset the peak resident size (/proc/self/clear_refs)");
            break;
        }
        const CpuSplit cpu = CpuSplit::Now();
        const ChildUsage child = ChildUsage::Now();
        const auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        std::string error = pass();
        state.PauseTiming();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const CpuSplit cpuAfter = CpuSplit::Now();
        cpuMs += cpuAfter.userMs + cpuAfter.sysMs - cpu.userMs - cpu.sysMs;
        childCpuMs += ChildUsage::Now().cpuMs - child.cpuMs;
        peakBytes += peak.GrowthBytes();
        state.ResumeTiming();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    const double n = double(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["peak"] = benchmark::Counter(peakBytes / n, benchmark::Counter::kDefaults,
                                                benchmark::Counter::kIs1024);
    state.counters["own_cpu_ms"] = cpuMs / n;
    state.counters["client_cpu_ms"] = childCpuMs / n;
    state.counters["child_peak"] =
        benchmark::Counter(double(ChildUsage::Now().maxRssKb) * 1024.0,
                           benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    WallSeconds()[name] = wall / n;
}

void BM_Backup_Ours(benchmark::State& state) {
    auto address = BenchServer();
    if (!address) return state.SkipWithError("no benchmark server (run through scripts/bench)");
    auto connection = Connect(*address);
    Measure(state, "backup_ours", [&]() -> std::string {
        std::unique_ptr<dal::TMyDump> dump(platform::Create<dal::TMyDump>());
        dump->SetConnection(connection.get());
        dump->SetTableNames(Utf8ToUtf16(kTable));
        try {
            dump->BackupToFile(Utf8ToUtf16(OurDumpPath()));
        } catch (const platform::Exception& e) {
            return platform::Utf16ToUtf8(e.Message());
        }
        return {};
    });
}

void BM_Backup_MariaDbDump(benchmark::State& state) {
    auto address = BenchServer();
    if (!address) return state.SkipWithError("no benchmark server (run through scripts/bench)");
    const std::string path = TempPath("peer.sql");
    const std::string command = "mariadb-dump" + ClientArgs(*address) +
                                ShellQuote(address->database) + " " + kTable + " > " +
                                ShellQuote(path);
    Measure(state, "backup_peer", [&]() -> std::string {
        return std::system(command.c_str()) == 0 ? std::string() : "mariadb-dump failed";
    });
    std::remove(path.c_str());
}

// Our dump with the table renamed, so that restoring it leaves the source table alone.
std::string PrepareCopyDump() {
    std::ifstream in(OurDumpPath(), std::ios::binary);
    if (!in) return "no dump file of ours: run the backup case first";
    std::stringstream text;
    text << in.rdbuf();
    // Built anew: replacing in place would move the rest of the file at every statement head.
    const std::string original = text.str();
    std::string renamed;
    renamed.reserve(original.size());
    size_t from = 0;
    for (size_t at; (at = original.find(kTable, from)) != std::string::npos;
         from = at + std::strlen(kTable))
        renamed.append(original, from, at - from).append(kCopyTable);
    renamed.append(original, from, std::string::npos);
    std::ofstream(CopyDumpPath(), std::ios::binary) << renamed;
    return {};
}

void BM_Restore_Ours(benchmark::State& state) {
    auto address = BenchServer();
    if (!address) return state.SkipWithError("no benchmark server (run through scripts/bench)");
    if (std::string error = PrepareCopyDump(); !error.empty())
        return state.SkipWithError(error.c_str());
    auto connection = Connect(*address);
    Measure(state, "restore_ours", [&]() -> std::string {
        std::unique_ptr<dal::TMyDump> dump(platform::Create<dal::TMyDump>());
        dump->SetConnection(connection.get());
        try {
            dump->RestoreFromFile(Utf8ToUtf16(CopyDumpPath()));
        } catch (const platform::Exception& e) {
            return platform::Utf16ToUtf8(e.Message());
        }
        return {};
    });
}

void BM_Restore_MariaDb(benchmark::State& state) {
    auto address = BenchServer();
    if (!address) return state.SkipWithError("no benchmark server (run through scripts/bench)");
    if (std::string error = PrepareCopyDump(); !error.empty())
        return state.SkipWithError(error.c_str());
    const std::string command = "mariadb" + ClientArgs(*address) + ShellQuote(address->database) +
                                " < " + ShellQuote(CopyDumpPath());
    Measure(state, "restore_peer", [&]() -> std::string {
        return std::system(command.c_str()) == 0 ? std::string() : "mariadb failed";
    });
}

BENCHMARK(BM_Backup_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Backup_MariaDbDump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Restore_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Restore_MariaDb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    auto& wall = WallSeconds();
    auto ratio = [&wall](const char* ours, const char* peer) {
        if (!wall.count(ours) || !wall.count(peer) || wall[peer] <= 0) return;
        std::printf("wall ratio %s / %s: %.2fx\n", ours, peer, wall[ours] / wall[peer]);
    };
    ratio("backup_ours", "backup_peer");
    ratio("restore_ours", "restore_peer");
    std::remove(OurDumpPath().c_str());
    std::remove(CopyDumpPath().c_str());
    benchmark::Shutdown();
    return 0;
}
