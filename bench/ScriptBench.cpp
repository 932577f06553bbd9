// A dump-shaped script file run on the benchmark server: TMyScript.ExecuteFile against the
// `mariadb` command-line client reading the same file from its standard input. The file
// holds a versioned-comment prologue, a table, 400 multi-row INSERTs of 50 rows each (names
// with quotes, backslashes and accented letters, a ";" inside strings) and a procedure
// between DELIMITER commands. Each pass starts from a dropped table (the script drops it);
// both clients must leave the same rows (count and checksum) or the case fails. The server
// comes from QV_BENCH_HOST/PORT/USER/PASSWORD/DATABASE (scripts/bench sets them); without
// them every case is skipped. BM_Script_Ours/1 scans every statement for parameters (the
// default), /0 does not.
//
// Time: the real-time column is wall time, the client's process start included for the
// reference; user_ms and sys_ms are this process's CPU per pass (the reference's client CPU
// is in its child process and not counted).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "BenchServer.h"
#include "components/mysql/ZoViridi.h"
#include "components/tools/MyScript.h"
#include "platform/TextConvert.h"

namespace {

using benchsupport::BenchServer;
using benchsupport::CpuSplit;

constexpr int kStatements = 400;
constexpr int kRowsPerStatement = 50;

const char* const kChecksum =
    "SELECT CONCAT(COUNT(*), '/', SUM(CRC32(CONCAT_WS('|', id, name, amount, note)))) "
    "FROM script_rows";

std::string ScriptText() {
    std::string text =
        "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
        "/*!40101 SET NAMES utf8mb4 */;\n"
        "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
        "DROP TABLE IF EXISTS script_rows;\n"
        "CREATE TABLE script_rows (id INT NOT NULL PRIMARY KEY, name VARCHAR(60) NOT NULL,\n"
        "  amount DECIMAL(12,2) NOT NULL, note TEXT) ENGINE=InnoDB CHARSET=utf8mb4;\n";
    int id = 0;
    for (int s = 0; s < kStatements; ++s) {
        text += "INSERT INTO script_rows VALUES\n";
        for (int r = 0; r < kRowsPerStatement; ++r) {
            ++id;
            text += "(" + std::to_string(id) + ",'O\\'Hara-" + std::to_string(id) +
                    " Tromsø',"  // a quote, an accented letter
                    + std::to_string(id % 10000) + "." + std::to_string(10 + id % 90) +
                    ",'note; with a \\\\ backslash " + std::to_string(id * 7) + "')";
            text += r + 1 < kRowsPerStatement ? ",\n" : ";\n";
        }
    }
    text +=
        "DROP PROCEDURE IF EXISTS script_rows_count;\n"
        "DELIMITER ;;\n"
        "CREATE PROCEDURE script_rows_count()\n"
        "BEGIN\n"
        "  SELECT COUNT(*) FROM script_rows;\n"
        "END ;;\n"
        "DELIMITER ;\n"
        "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n"
        "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n";
    return text;
}

// The script file, written once per process; removed at exit.
const std::string& ScriptFile() {
    static const std::string path = [] {
        std::string name = "/tmp/qv-script-bench-" + std::to_string(getpid()) + ".sql";
        std::ofstream(name, std::ios::binary) << ScriptText();
        std::atexit([] { std::remove(ScriptFile().c_str()); });
        return name;
    }();
    return path;
}

std::unique_ptr<dal::TMyConnection> Connect(const fetchbench::ServerAddress& address) {
    std::unique_ptr<dal::TMyConnection> c(platform::Create<dal::TMyConnection>());
    c->SetServer(platform::Utf8ToUtf16(address.host));
    c->SetUsername(platform::Utf8ToUtf16(address.user));
    c->SetPassword(platform::Utf8ToUtf16(address.password));
    c->SetPort(int32_t(address.port));
    c->SetDatabase(platform::Utf8ToUtf16(address.database));
    c->SetLoginPrompt(false);
    c->Connect();
    return c;
}

std::string Checksum(dal::TMyConnection& c) {
    std::unique_ptr<dal::TMyQuery> query(platform::Create<dal::TMyQuery>());
    query->SetConnection(&c);
    query->GetSQL().SetText(platform::Utf8ToUtf16(kChecksum));
    query->Open();
    return platform::Utf16ToUtf8(query->FieldByNumber(1)->GetAsString());
}

std::string& ExpectedChecksum() {
    static std::string value;
    return value;
}

// Every pass must leave the rows the first pass of either client left.
bool CheckRows(benchmark::State& state, dal::TMyConnection& c) {
    const std::string sum = Checksum(c);
    std::string& expected = ExpectedChecksum();
    if (expected.empty()) expected = sum;
    if (sum != expected || sum.rfind(std::to_string(kStatements * kRowsPerStatement) + "/", 0)) {
        state.SkipWithError(("rows differ: " + sum + " against " + expected).c_str());
        return false;
    }
    return true;
}

void Report(benchmark::State& state, const CpuSplit& before) {
    const CpuSplit after = CpuSplit::Now();
    const double passes = double(state.iterations());
    state.counters["user_ms"] = (after.userMs - before.userMs) / passes;
    state.counters["sys_ms"] = (after.sysMs - before.sysMs) / passes;
    state.counters["statements"] = kStatements + 9;
}

// The argument is ScanParams: off, statements go to the command without a parameter scan.
void BM_Script_Ours(benchmark::State& state) {
    auto address = BenchServer();
    if (!address) return state.SkipWithError("no benchmark server (run through scripts/bench)");
    auto c = Connect(*address);
    std::unique_ptr<dal::TMyScript> script(platform::Create<dal::TMyScript>());
    script->SetConnection(c.get());
    script->SetScanParams(state.range(0) != 0);
    const dal::String file = platform::Utf8ToUtf16(ScriptFile());
    const CpuSplit before = CpuSplit::Now();
    for (auto _ : state) script->ExecuteFile(file);
    Report(state, before);
    CheckRows(state, *c);
}

void BM_Script_MariadbClient(benchmark::State& state) {
    auto address = BenchServer();
    if (!address) return state.SkipWithError("no benchmark server (run through scripts/bench)");
    const std::string command = "mariadb --no-defaults --host=" + address->host +
                                " --port=" + std::to_string(address->port) +
                                " --user=" + address->user + " --password='" + address->password +
                                "' " + address->database + " < " + ScriptFile();
    const CpuSplit before = CpuSplit::Now();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) return state.SkipWithError("mariadb failed");
    }
    Report(state, before);
    auto c = Connect(*address);
    CheckRows(state, *c);
}

BENCHMARK(BM_Script_MariadbClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Script_Ours)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
