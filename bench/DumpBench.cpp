// Dumping the 1,000,000-row table of the row-fetch benchmark (fetch_rows, which scripts/bench
// loads) to a file with TMyDump.BackupToFile against mariadb-dump of the same table, and
// restoring that dump with RestoreFromFile against `mariadb < file`, on the same server in the
// same run. The server comes from QV_BENCH_HOST/PORT/SOCKET/USER/PASSWORD/DATABASE; without
// them every case is skipped.
//
// Backup is a paired case, once with UseUnicode off (a UTF-8 file) and once on (a UTF-16
// file): the two sides take turns round by round and report the median, smallest and largest
// of the rounds' ratios ours / peer, of wall time and of CPU time. The instructions of ours
// come from a run under callgrind (BENCH_CALLGRIND=1 scripts/bench DumpBench with
// BENCH_ARGS=--benchmark_filter=Paired), as the inclusive count of OursBackupRound;
// mariadb-dump runs as a child process, which callgrind does not follow.
//
// Restore: the real-time column is wall time, which the closing ratio compares; ours runs in
// this process and its CPU column is its CPU time; the peer runs as a child process, whose CPU
// time (user + system, from the children's usage) is the client_cpu_ms counter of every case.
// Memory: peak is how far this process's resident set rose during a pass; a peer's is the
// largest resident set of any child so far (child_peak).
// Both restores read the same file: our UTF-8 dump of the backup case with the table renamed
// to dump_copy, so the source table stays as it is for the other benchmarks.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

std::unique_ptr<dal::TMyConnection> Connect(const fetchbench::ServerAddress& a,
                                            bool useUnicode = false,
                                            const char16_t* charset = nullptr) {
    std::unique_ptr<dal::TMyConnection> c(platform::Create<dal::TMyConnection>());
    if (charset != nullptr) c->GetOptions().SetCharset(charset);
    c->GetOptions().SetUseUnicode(useUnicode);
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

// ----- Backup, paired

// Read at its size in one piece: a stream growing to a file of some 100 MB copies it over and
// over.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
    std::string text(size_t(std::max<std::streamoff>(size, 0)), '\0');
    in.seekg(0);
    in.read(text.data(), std::streamsize(text.size()));
    return text;
}

// The rows of a dump file: how many tuples its INSERT statements hold, the sum of their ids
// (the first value) and the sum of a hash of each tuple's text (the values as written).
struct DumpRows {
    int64_t rows = 0;
    uint64_t idSum = 0;
    uint64_t tupleHash = 0;
    bool operator==(const DumpRows&) const = default;
    std::string Text() const {
        return std::to_string(rows) + " rows, id sum " + std::to_string(idSum) + ", hash " +
               std::to_string(tupleHash);
    }
};

void AddTuple(DumpRows& rows, std::string_view tuple) {
    ++rows.rows;
    size_t at = tuple.starts_with('\'') ? 1 : 0;
    uint64_t id = 0;
    for (; at < tuple.size() && tuple[at] >= '0' && tuple[at] <= '9'; ++at)
        id = id * 10 + uint64_t(tuple[at] - '0');
    rows.idSum += id;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (char c : tuple) hash = (hash ^ uint8_t(c)) * 1099511628211ull;
    rows.tupleHash += hash;
}

// Walks the tuples after the VALUES of every line-leading INSERT up to its closing semicolon,
// minding quoted literals. A UTF-16 file is walked as it is, each tuple hashed as UTF-8.
template <class Char>
DumpRows ScanDumpRows(std::basic_string_view<Char> all) {
    DumpRows rows;
    const Char insert[] = {'I', 'N', 'S', 'E', 'R', 'T', ' ', 'I', 'N', 'T', 'O', 0};
    const Char values[] = {'V', 'A', 'L', 'U', 'E', 'S', 0};
    for (size_t at = 0; (at = all.find(insert, at)) != all.npos;) {
        if (at != 0 && all[at - 1] != '\n') {
            at += 1;
            continue;
        }
        size_t i = all.find(values, at);
        if (i == all.npos) break;
        int depth = 0;
        bool quoted = false;
        size_t tupleStart = 0;
        for (i += 6; i < all.size(); ++i) {
            const Char c = all[i];
            if (quoted) {
                if (c == '\\')
                    ++i;
                else if (c == '\'')
                    quoted = false;
            } else if (c == '\'') {
                quoted = true;
            } else if (c == '(') {
                if (depth++ == 0) tupleStart = i + 1;
            } else if (c == ')') {
                if (--depth == 0) {
                    const auto tuple = all.substr(tupleStart, i - tupleStart);
                    if constexpr (sizeof(Char) == 1)
                        AddTuple(rows, tuple);
                    else
                        AddTuple(rows, platform::Utf16ToUtf8(tuple));
                }
            } else if (c == ';' && depth == 0) {
                break;
            }
        }
        at = i;
    }
    return rows;
}

DumpRows ReadDumpRows(const std::string& path) {
    const std::string text = ReadFile(path);
    if (!text.starts_with("\xFF\xFE")) return ScanDumpRows(std::string_view(text));
    std::u16string wide((text.size() - 2) / 2, u'\0');
    std::memcpy(wide.data(), text.data() + 2, wide.size() * 2);
    return ScanDumpRows(std::u16string_view(wide));
}

// The sides of a round are functions of their own so that callgrind counts ours apart; the
// peer's work happens in its child process, which callgrind does not follow.
[[gnu::noinline]] void OursBackupRound(dal::TMyConnection& connection, const std::string& path) {
    std::unique_ptr<dal::TMyDump> dump(platform::Create<dal::TMyDump>());
    dump->SetConnection(&connection);
    dump->SetTableNames(Utf8ToUtf16(kTable));
    dump->BackupToFile(Utf8ToUtf16(path));
}

// Started without a shell, so that the children's usage is mariadb-dump's alone.
[[gnu::noinline]] bool MariaDbDumpRound(const std::vector<std::string>& arguments,
                                        std::string& error) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int e = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); e != 0) {
        error = "cannot start mariadb-dump: " + std::string(std::strerror(e));
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = "cannot wait for mariadb-dump: " + std::string(std::strerror(errno));
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "mariadb-dump failed (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

// The whole table to a file: TMyDump.BackupToFile over a utf8mb4 session with UseUnicode
// range(0) (off: a UTF-8 file; on: a UTF-16 one) against mariadb-dump of the same table with
// the same character set, round by round (QV_BENCH_ROUNDS, default 11), the side that goes
// first changing every round. Each round both files must hold the same rows (count, id sum
// and a hash of every tuple). Wall time of each side; CPU: ours is this process's, the peer's
// its child's (the children's usage). ratio_mariadb is the median of the rounds' wall ratios
// ours / peer, with _lo and _hi the smallest and largest; cpu_mariadb the same of CPU time.
void BM_Paired_Dump_Backup(benchmark::State& state) {
    const bool useUnicode = state.range(0) != 0;
    auto address = BenchServer();
    if (!address) return state.SkipWithError("no benchmark server (run through scripts/bench)");
    std::unique_ptr<dal::TMyConnection> connection;
    try {
        connection = Connect(*address, useUnicode, u"utf8mb4");
    } catch (const platform::Exception& e) {
        return state.SkipWithError(platform::Utf16ToUtf8(e.Message()).c_str());
    }
    // The restore cases read the UTF-8 file.
    const std::string ourPath = useUnicode ? TempPath("ours-utf16.sql") : OurDumpPath();
    const std::string peerPath = TempPath("peer.sql");
    const std::vector<std::string> peerArguments = {"mariadb-dump",
                                                    "--protocol=tcp",
                                                    "-h" + address->host,
                                                    "-P" + std::to_string(address->port),
                                                    "-u" + address->user,
                                                    "-p" + address->password,
                                                    "--default-character-set=utf8mb4",
                                                    "--result-file=" + peerPath,
                                                    address->database,
                                                    kTable};
    std::vector<double> wall[2], cpu[2];
    const int rounds = benchsupport::PairedRounds();
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            for (int turn = 0; turn < 2; ++turn) {
                const int side = (r + turn) % 2;
                std::remove((side == 0 ? ourPath : peerPath).c_str());
                std::string error;
                const CpuSplit cpuBefore = CpuSplit::Now();
                const ChildUsage childBefore = ChildUsage::Now();
                const auto wallBefore = std::chrono::steady_clock::now();
                bool ok = true;
                if (side == 0) {
                    try {
                        OursBackupRound(*connection, ourPath);
                    } catch (const platform::Exception& e) {
                        error = platform::Utf16ToUtf8(e.Message());
                        ok = false;
                    }
                } else {
                    ok = MariaDbDumpRound(peerArguments, error);
                }
                const auto elapsed = std::chrono::steady_clock::now() - wallBefore;
                const CpuSplit cpuAfter = CpuSplit::Now();
                const ChildUsage childAfter = ChildUsage::Now();
                if (!ok) {
                    state.SkipWithError(
                        ((side == 0 ? "ours: " : "mariadb-dump: ") + error).c_str());
                    return;
                }
                wall[side].push_back(std::chrono::duration<double, std::milli>(elapsed).count());
                cpu[side].push_back(side == 0 ? cpuAfter.userMs - cpuBefore.userMs +
                                                    cpuAfter.sysMs - cpuBefore.sysMs
                                              : childAfter.cpuMs - childBefore.cpuMs);
            }
            const DumpRows ours = ReadDumpRows(ourPath), peer = ReadDumpRows(peerPath);
            const auto expected = int64_t(benchsupport::BenchTableRows());
            if (ours != peer || ours.rows != expected) {
                state.SkipWithError(("the files hold other rows: ours " + ours.Text() +
                                     "; mariadb-dump " + peer.Text())
                                        .c_str());
                return;
            }
        }
    }
    std::remove(peerPath.c_str());
    if (useUnicode) std::remove(ourPath.c_str());
    benchsupport::ReportWallAndCpu(state, "mariadb", wall, cpu);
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

BENCHMARK(BM_Paired_Dump_Backup)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("UseUnicode")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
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
    ratio("restore_ours", "restore_peer");
    std::remove(OurDumpPath().c_str());
    std::remove(CopyDumpPath().c_str());
    benchmark::Shutdown();
    return 0;
}
