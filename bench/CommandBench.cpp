// 20,000 single-row INSERTs with four parameters (INT, VARCHAR, DECIMAL, DATETIME) on the
// benchmark server: through one TCustomDASQL whose parameters get new values before every
// execution, against the same statement texts built with mysql_real_escape_string and
// snprintf and sent by mysql_real_query of MariaDB's client library. The server comes from
// QV_BENCH_HOST/PORT/USER/PASSWORD/DATABASE (scripts/bench sets them); without them every
// case is skipped.
//
// Time: the real-time column is wall time; the CPU column is the whole process's CPU time
// (user + system); user_ms and sys_ms split it per pass. Both clients run over TCP on
// loopback with a UTF-8 session, every pass into an emptied table, and must leave the same
// rows (count and checksum of every column) or the case fails.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchConnections.h"
#include "BenchServer.h"
#include "components/access/DBAccessSQL.h"
#include "components/mysql/ZoViridi.h"
#include "mysql/MyClasses.h"
#include "mysql/MyProps.h"
#include "peers/MariaDbClient.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "platform/TextConvert.h"

namespace {

using benchsupport::BenchServer;
using benchsupport::CpuSplit;
using fetchbench::MariaDbClient;

constexpr int kInserts = 20000;
constexpr size_t kStatementRoom = 256;

const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS command_rows (id INT NOT NULL, name VARCHAR(60) NOT NULL, "
    "amount DECIMAL(12,2) NOT NULL, created DATETIME NOT NULL) ENGINE=InnoDB";
// The rows a pass left, as one text both clients must produce.
const char* const kChecksum =
    "SELECT CONCAT(COUNT(*), '/', SUM(CRC32(CONCAT_WS('|', id, name, amount, created)))) "
    "FROM command_rows";

// The values of one row, in the forms each client is given them.
struct RowValues {
    int id;
    std::string name;  // UTF-8 for the peer
    dal::String name16;
    long long cents;
    platform::TBcd amount;
    int year, month, day, hour, minute, second;
    platform::TDateTime created;
};

// Names carry a quote and an accented letter, so both clients escape and convert.
std::vector<RowValues> MakeRows(int count) {
    std::vector<RowValues> all(static_cast<size_t>(count));
    using namespace std::chrono;
    const sys_days base = year{2015} / January / 1;
    for (int i = 0; i < count; ++i) {
        RowValues& r = all[size_t(i)];
        r.id = i + 1;
        r.name = "Member " + std::to_string(i) + " O'N\xC3\xA9il";
        r.name16 = platform::Utf8ToUtf16(r.name);
        r.cents = (long long)i * 37 % 10000000;
        char amount[32];
        std::snprintf(amount, sizeof(amount), "%lld.%02lld", r.cents / 100, r.cents % 100);
        r.amount = platform::StrToBcd(platform::Utf8ToUtf16(amount));
        const seconds at = seconds((long long)i * 97);
        const sys_days day = base + floor<days>(at);
        const year_month_day ymd(day);
        const hh_mm_ss<seconds> time(at - floor<days>(at));
        r.year = int(ymd.year());
        r.month = int(unsigned(ymd.month()));
        r.day = int(unsigned(ymd.day()));
        r.hour = int(time.hours().count());
        r.minute = int(time.minutes().count());
        r.second = int(time.seconds().count());
        r.created = platform::EncodeDateTime(r.year, r.month, r.day, r.hour, r.minute, r.second, 0);
    }
    return all;
}

const std::vector<RowValues>& Rows() {
    static const std::vector<RowValues> rows = MakeRows(kInserts);
    return rows;
}

// A connection component on the MySQL driver, as an application's would be.
class BenchConnection : public dal::TCustomDAConnection {
    PLATFORM_CLASS(BenchConnection, dal::TCustomDAConnection)

    explicit BenchConnection(platform::TComponent* owner = nullptr)
        : dal::TCustomDAConnection(owner) {}

    int port = 0;
    dal::String database;

protected:
    dal::TCRConnection* CreateDriverConnection() override {
        return platform::Create<dal::TMySQLConnection>();
    }
    const dal::TCRCommandClass* GetICommandClass() override { return dal::TMySQLCommand::Class(); }
    void FillConnectionProps(dal::TCRConnection& conn) override {
        dal::TCustomDAConnection::FillConnectionProps(conn);
        conn.SetProp(dal::prDirect, true);
        conn.SetProp(dal::prPort, port);
        conn.SetProp(dal::prDatabase, database);
        conn.SetProp(dal::prConnectionTimeout, 10);
        conn.SetProp(dal::prUseUnicode, true);
    }
};

// MariaDB's client on the benchmark server over TCP, for the peer's inserts and for preparing
// and checking the table; nothing with the state skipped.
std::unique_ptr<MariaDbClient> ConnectTheirs(benchmark::State& state) {
    auto client = benchsupport::ConnectTheirs(state);
    if (client && !client->Execute(kCreateTable, 0)) {
        state.SkipWithError(client->Error().c_str());
        return nullptr;
    }
    return client;
}

// Times one pass of kInserts per iteration into an emptied table, then checks the rows
// against the first case's, untimed.
template <class Pass>
void MeasurePasses(benchmark::State& state, MariaDbClient& checker, Pass pass) {
    static std::optional<std::string> reference;
    double userMs = 0, sysMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        if (!checker.Execute("TRUNCATE TABLE command_rows", 0)) {
            state.SkipWithError(checker.Error().c_str());
            break;
        }
        const CpuSplit before = CpuSplit::Now();
        state.ResumeTiming();

        const bool passed = pass(error);

        state.PauseTiming();
        const CpuSplit after = CpuSplit::Now();
        userMs += after.userMs - before.userMs;
        sysMs += after.sysMs - before.sysMs;
        if (!passed) {
            state.SkipWithError(error.c_str());
            break;
        }
        std::string checksum;
        if (!checker.QueryValue(kChecksum, checksum)) {
            state.SkipWithError(checker.Error().c_str());
            break;
        }
        if (!reference) reference = checksum;
        if (checksum != *reference || checksum.rfind(std::to_string(kInserts) + "/", 0) != 0) {
            state.SkipWithError(
                ("wrote other rows than the first case: " + checksum + " against " + *reference)
                    .c_str());
            break;
        }
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["user_ms"] = Counter(userMs, Counter::kAvgIterations);
    state.counters["sys_ms"] = Counter(sysMs, Counter::kAvgIterations);
}

void BM_Ours_Command_Inserts(benchmark::State& state) {
    auto checker = ConnectTheirs(state);
    if (!checker) return;
    auto server = BenchServer();
    std::unique_ptr<BenchConnection> c(platform::Create<BenchConnection>());
    c->SetServer(platform::Utf8ToUtf16(server->host));
    c->SetUsername(platform::Utf8ToUtf16(server->user));
    c->SetPassword(platform::Utf8ToUtf16(server->password));
    c->port = int(server->port);
    c->database = platform::Utf8ToUtf16(server->database);
    c->SetLoginPrompt(false);
    std::unique_ptr<dal::TCustomDASQL> command(platform::Create<dal::TCustomDASQL>(nullptr));
    command->SetConnection(c.get());
    command->GetSQL().SetText(
        u"INSERT INTO command_rows (id, name, amount, created) "
        u"VALUES (:id, :name, :amount, :created)");
    dal::TDAParam* id = command->ParamByName(u"id");
    dal::TDAParam* name = command->ParamByName(u"name");
    dal::TDAParam* amount = command->ParamByName(u"amount");
    dal::TDAParam* created = command->ParamByName(u"created");
    const std::vector<RowValues>& rows = Rows();
    try {
        c->Connect();
    } catch (const platform::Exception& e) {
        state.SkipWithError(platform::Utf16ToUtf8(e.Message()).c_str());
        return;
    }
    MeasurePasses(state, *checker, [&](std::string& error) {
        try {
            for (const RowValues& r : rows) {
                id->SetAsInteger(r.id);
                name->SetAsString(r.name16);
                amount->SetAsFMTBCD(r.amount);
                created->SetAsDateTime(r.created);
                command->Execute();
                if (command->GetRowsAffected() != 1) {
                    error =
                        "an insert changed " + std::to_string(command->GetRowsAffected()) + " rows";
                    return false;
                }
            }
        } catch (const platform::Exception& e) {
            error = platform::Utf16ToUtf8(e.Message());
            return false;
        }
        return true;
    });
}

void BM_MariaDb_RealQuery_Inserts(benchmark::State& state) {
    auto client = ConnectTheirs(state);
    if (!client) return;
    const std::vector<RowValues>& rows = Rows();
    MeasurePasses(state, *client, [&](std::string& error) {
        char name[2 * 64 + 1];
        char sql[kStatementRoom];
        for (const RowValues& r : rows) {
            client->Escape(name, r.name.data(), r.name.size());
            const int length = std::snprintf(
                sql, sizeof(sql),
                "INSERT INTO command_rows (id, name, amount, created) VALUES (%d, '%s', "
                "%lld.%02lld, '%04d-%02d-%02d %02d:%02d:%02d')",
                r.id, name, r.cents / 100, r.cents % 100, r.year, r.month, r.day, r.hour, r.minute,
                r.second);
            if (!client->Execute(std::string_view(sql, size_t(length)))) {
                error = client->Error();
                return false;
            }
        }
        return true;
    });
}

// ----- Parameter arrays against MariaDB's array bind

constexpr int kArrayRows = 100000;
const char16_t* const kArrayInsert =
    u"INSERT INTO command_rows (id, name, amount, created) VALUES (:id, :name, :amount, :created)";
const char* const kBulkInsert =
    "INSERT INTO command_rows (id, name, amount, created) VALUES (?, ?, ?, ?)";

const std::vector<RowValues>& ArrayRows() {
    static const std::vector<RowValues> rows = MakeRows(kArrayRows);
    return rows;
}

// The peer's column arrays, built once: what an application of its array bind holds. The
// amount and the time go as texts, which the server converts as it does ours.
struct BulkColumns {
    std::vector<int> ids;
    std::vector<std::string> amountTexts, createdTexts;
    std::vector<const char*> texts[3];
    std::vector<unsigned long> lengths[3];
    explicit BulkColumns(const std::vector<RowValues>& rows) {
        for (const RowValues& r : rows) {
            char text[32];
            std::snprintf(text, sizeof(text), "%lld.%02lld", r.cents / 100, r.cents % 100);
            amountTexts.emplace_back(text);
            std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", r.year, r.month,
                          r.day, r.hour, r.minute, r.second);
            createdTexts.emplace_back(text);
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            ids.push_back(rows[i].id);
            const std::string* columnTexts[3] = {&rows[i].name, &amountTexts[i], &createdTexts[i]};
            for (int column = 0; column < 3; ++column) {
                texts[column].push_back(columnTexts[column]->data());
                lengths[column].push_back((unsigned long)columnTexts[column]->size());
            }
        }
    }
};

// The rounds of each side are functions of their own so that callgrind counts each apart.
[[gnu::noinline]] void OursArrayRound(dal::TMyCommand& command, int chunk) {
    const std::vector<RowValues>& rows = ArrayRows();
    dal::TDAParam* id = command.ParamByName(u"id");
    dal::TDAParam* name = command.ParamByName(u"name");
    dal::TDAParam* amount = command.ParamByName(u"amount");
    dal::TDAParam* created = command.ParamByName(u"created");
    command.GetParams().SetValueCount(chunk);
    for (int first = 0; first < kArrayRows; first += chunk) {
        for (int i = 0; i < chunk; ++i) {
            const RowValues& r = rows[size_t(first) + size_t(i)];
            id->GetParamValue(i)->SetAsInteger(r.id);
            name->GetParamValue(i)->SetAsString(r.name16);
            amount->GetParamValue(i)->SetAsFMTBCD(r.amount);
            created->GetParamValue(i)->SetAsDateTime(r.created);
        }
        command.Execute();
        if (command.GetRowsAffected() != chunk)
            throw platform::Exception(u"a chunk inserted " +
                                      platform::IntToStr(command.GetRowsAffected()) + u" rows");
    }
}

[[gnu::noinline]] bool MariaDbBulkRound(MariaDbClient& client, const BulkColumns& columns,
                                        int chunk) {
    for (int first = 0; first < kArrayRows; first += chunk) {
        const size_t at = size_t(first);
        const char* const* texts[3];
        const unsigned long* lengths[3];
        for (int i = 0; i < 3; ++i) {
            texts[i] = &columns.texts[i][at];
            lengths[i] = &columns.lengths[i][at];
        }
        if (!client.ExecuteBulk(kBulkInsert, unsigned(chunk), &columns.ids[at], texts, lengths))
            return false;
    }
    return true;
}

// The peer's text batch: the statement ours sends for a chunk, built with
// mysql_real_escape_string and sent by mysql_real_query, which tells what the wire form costs
// from what our client adds to it.
[[gnu::noinline]] bool MariaDbTextRound(MariaDbClient& client, const BulkColumns& columns,
                                        std::string& sql, int chunk) {
    const std::vector<RowValues>& rows = ArrayRows();
    char name[2 * 64 + 1];
    char tuple[kStatementRoom];
    for (int first = 0; first < kArrayRows; first += chunk) {
        sql.assign("INSERT INTO command_rows (id, name, amount, created) VALUES ");
        for (int i = first; i < first + chunk; ++i) {
            const RowValues& r = rows[size_t(i)];
            client.Escape(name, r.name.data(), r.name.size());
            const int length = std::snprintf(
                tuple, sizeof(tuple), "%s(%d, '%s', %s, '%s')", i > first ? "," : "", r.id, name,
                columns.amountTexts[size_t(i)].c_str(), columns.createdTexts[size_t(i)].c_str());
            sql.append(tuple, size_t(length));
        }
        if (!client.Execute(sql, uint64_t(chunk))) return false;
    }
    return true;
}

// 100,000 rows in chunks of range(0) rows: a TMyCommand whose parameters hold value arrays
// against mysql_stmt_execute with STMT_ATTR_ARRAY_SIZE (mariadb), and against the same text
// batch as ours sent by mysql_real_query (mariadb_text), round by round, the side that goes
// first changing every round, each round into an emptied table and checked against the
// others' rows. Reports each side's median ms (wall and CPU) and the medians, smallest and
// largest of ours/peer per round; with the server on this machine, the same for the CPU time
// the server's thread of each side spent (server_cpu_mariadb), and what the text batch costs
// the peer itself against its array bind (text_over_bulk).
void BM_Paired_Command_ArrayInserts(benchmark::State& state) {
    enum Side { Ours, Bulk, Text, Sides };
    const char* const sideNames[Sides] = {"ours", "mariadb", "mariadb_text"};
    const int chunk = int(state.range(0));
    auto checker = ConnectTheirs(state);
    if (!checker) return;
    std::unique_ptr<MariaDbClient> peers[Sides];
    for (const Side side : {Bulk, Text})
        if (!(peers[side] = ConnectTheirs(state))) return;
    auto c = benchsupport::ConnectOurs(state);
    if (!c) return;
    std::unique_ptr<dal::TMyCommand> command(platform::Create<dal::TMyCommand>());
    try {
        command->SetConnection(c.get());
        command->GetSQL().SetText(kArrayInsert);
    } catch (const platform::Exception& e) {
        state.SkipWithError(platform::Utf16ToUtf8(e.Message()).c_str());
        return;
    }
    const BulkColumns columns(ArrayRows());
    std::string textBatch;
    // The server's thread of each side: the text batch costs the server more to take than
    // the peer's binary rows, and that share of the wall no client can win back.
    benchsupport::ServerThreadCpu serverThread[Sides];
    serverThread[Ours] = benchsupport::ServerThreadCpu::Of(*checker, c->GetThreadId());
    for (const Side side : {Bulk, Text}) {
        std::string id;
        if (peers[side]->QueryValue("SELECT CONNECTION_ID()", id))
            serverThread[side] = benchsupport::ServerThreadCpu::Of(*checker, std::stoul(id));
    }
    std::vector<double> wall[Sides], cpu[Sides], serverCpu[Sides];
    std::string reference;
    const int rounds = benchsupport::PairedRounds(10);
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            for (int turn = 0; turn < Sides; ++turn) {
                const auto side = Side((r + turn) % Sides);
                if (!checker->Execute("TRUNCATE TABLE command_rows", 0)) {
                    state.SkipWithError(checker->Error().c_str());
                    return;
                }
                std::string error;
                const std::optional<double> serverBefore = serverThread[side].Ms();
                const CpuSplit cpuBefore = CpuSplit::Now();
                const auto wallBefore = std::chrono::steady_clock::now();
                bool ok = true;
                if (side == Ours) {
                    try {
                        OursArrayRound(*command, chunk);
                    } catch (const platform::Exception& e) {
                        error = platform::Utf16ToUtf8(e.Message());
                        ok = false;
                    }
                } else {
                    ok = side == Bulk ? MariaDbBulkRound(*peers[side], columns, chunk)
                                      : MariaDbTextRound(*peers[side], columns, textBatch, chunk);
                    if (!ok) error = peers[side]->Error();
                }
                const auto elapsed = std::chrono::steady_clock::now() - wallBefore;
                const CpuSplit cpuAfter = CpuSplit::Now();
                const std::optional<double> serverAfter = serverThread[side].Ms();
                if (!ok) {
                    state.SkipWithError((sideNames[side] + (": " + error)).c_str());
                    return;
                }
                if (serverBefore && serverAfter)
                    serverCpu[side].push_back(*serverAfter - *serverBefore);
                wall[side].push_back(std::chrono::duration<double, std::milli>(elapsed).count());
                cpu[side].push_back(cpuAfter.userMs - cpuBefore.userMs + cpuAfter.sysMs -
                                    cpuBefore.sysMs);
                std::string checksum;
                if (!checker->QueryValue(kChecksum, checksum)) {
                    state.SkipWithError(checker->Error().c_str());
                    return;
                }
                if (reference.empty()) reference = checksum;
                if (checksum != reference ||
                    checksum.rfind(std::to_string(kArrayRows) + "/", 0) != 0) {
                    state.SkipWithError(
                        ("the sides wrote other rows: " + checksum + " against " + reference)
                            .c_str());
                    return;
                }
            }
        }
    }
    using benchsupport::Median;
    using benchsupport::ReportRatios;
    for (const Side side : {Ours, Bulk, Text}) {
        state.counters[std::string(sideNames[side]) + "_ms"] = Median(wall[side]);
        state.counters[std::string(sideNames[side]) + "_cpu_ms"] = Median(cpu[side]);
    }
    for (const Side peer : {Bulk, Text}) {
        ReportRatios(state, std::string("ratio_") + sideNames[peer], wall[Ours], wall[peer]);
        ReportRatios(state, std::string("cpu_") + sideNames[peer], cpu[Ours], cpu[peer]);
    }
    ReportRatios(state, "text_over_bulk", wall[Text], wall[Bulk]);
    const bool serverCpuKnown = serverCpu[Ours].size() == wall[Ours].size() &&
                                serverCpu[Bulk].size() == wall[Bulk].size() &&
                                serverCpu[Text].size() == wall[Text].size();
    if (serverCpuKnown && !wall[Ours].empty()) {
        for (const Side side : {Ours, Bulk, Text})
            state.counters[std::string(sideNames[side]) + "_server_cpu_ms"] =
                Median(serverCpu[side]);
        ReportRatios(state, "server_cpu_mariadb", serverCpu[Ours], serverCpu[Bulk]);
        ReportRatios(state, "server_cpu_mariadb_text", serverCpu[Ours], serverCpu[Text]);
    }
}

// A pass takes a few seconds; a handful of them give steady figures.
#define COMMAND_CASE(fn)                                                        \
    BENCHMARK(fn)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime()->Unit( \
        benchmark::kMillisecond)

COMMAND_CASE(BM_Ours_Command_Inserts);
COMMAND_CASE(BM_MariaDb_RealQuery_Inserts);
BENCHMARK(BM_Paired_Command_ArrayInserts)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->ArgName("chunk")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
