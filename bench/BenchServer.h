#pragma once

// What the benchmarks against a server share: the server's address from the environment
// (QV_BENCH_HOST/PORT/SOCKET/USER/PASSWORD/DATABASE, which scripts/bench sets) and the
// process's CPU time split into user and system time; and how the paired benchmarks report
// their rounds.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "peers/MariaDbClient.h"

namespace benchsupport {

inline std::string Env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// The rows scripts/bench loads into fetch_rows (QV_BENCH_ROWS), 1,000,000 unless it says otherwise.
inline uint64_t BenchTableRows() {
    const long long rows = std::atoll(Env("QV_BENCH_ROWS", "1000000").c_str());
    return rows > 0 ? uint64_t(rows) : uint64_t(1000000);
}

// The server's address, or nothing when the environment names none.
inline std::optional<fetchbench::ServerAddress> BenchServer() {
    std::string port = Env("QV_BENCH_PORT");
    if (port.empty()) return std::nullopt;
    fetchbench::ServerAddress address;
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

// The CPU time one thread of the server has spent, in ms, from the scheduler's count in
// nanoseconds; nothing when the thread is not on this machine or not readable. With the
// server's thread of each side's connection this shows what a round cost the server, which
// no client-side figure includes.
struct ServerThreadCpu {
    std::string tid;

    std::optional<double> Ms() const {
        if (tid.empty()) return std::nullopt;
        std::ifstream schedstat("/proc/" + tid + "/schedstat");
        unsigned long long ns = 0;
        if (!(schedstat >> ns)) return std::nullopt;
        return double(ns) / 1e6;
    }

    // The thread serving connection `connectionId`, asked through `client` (any connection
    // to the same server).
    static ServerThreadCpu Of(fetchbench::MariaDbClient& client, unsigned long connectionId) {
        ServerThreadCpu thread;
        std::string tid;
        if (client.QueryValue("SELECT TID FROM information_schema.PROCESSLIST WHERE ID = " +
                                  std::to_string(connectionId),
                              tid))
            thread.tid = tid;
        if (!thread.Ms()) thread.tid.clear();
        return thread;
    }
};

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Counters `name`, `name`_lo and `name`_hi: the median, smallest and largest of the rounds'
// ratios ours / peer (rounds measured side by side, index for index).
inline void ReportRatios(benchmark::State& state, const std::string& name,
                         const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> ratio;
    ratio.reserve(ours.size());
    for (size_t i = 0; i < ours.size(); ++i) ratio.push_back(peer[i] > 0 ? ours[i] / peer[i] : 0);
    state.counters[name] = Median(ratio);
    state.counters[name + "_lo"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters[name + "_hi"] = *std::max_element(ratio.begin(), ratio.end());
}

// The rounds a paired benchmark runs: QV_BENCH_ROUNDS, or `fallback` when it is unset or not a
// positive number.
inline int PairedRounds(int fallback = 11) {
    const int rounds = std::atoi(Env("QV_BENCH_ROUNDS", "").c_str());
    return rounds > 0 ? rounds : fallback;
}

// The counters of a wall-and-CPU pair against `peer` (index 0 ours, 1 the peer's): each side's
// median in ms, and the ratios ours / peer of wall (ratio_<peer>) and CPU time (cpu_<peer>).
inline void ReportWallAndCpu(benchmark::State& state, const std::string& peer,
                             const std::vector<double> (&wall)[2],
                             const std::vector<double> (&cpu)[2]) {
    state.counters["ours_ms"] = Median(wall[0]);
    state.counters["ours_cpu_ms"] = Median(cpu[0]);
    state.counters[peer + "_ms"] = Median(wall[1]);
    state.counters[peer + "_cpu_ms"] = Median(cpu[1]);
    ReportRatios(state, "ratio_" + peer, wall[0], wall[1]);
    ReportRatios(state, "cpu_" + peer, cpu[0], cpu[1]);
}

}  // namespace benchsupport
