// A session killed by an administrator while a dataset works on it, half-fetched or fully
// fetched, with and without local failover: the caller gets an error or a repeated
// operation, never a crash, and the server holds every write exactly once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ServerObjects.h"
#include "components/access/DASQLMonitor.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessTransaction.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Fields.h"
#include "platform/Guards.h"
#include "platform/TextConvert.h"
#include "support/WaitUntil.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;

constexpr int TableRows = 50;
constexpr int FetchRows = 5;
constexpr auto WaitLimit = std::chrono::seconds(10);
constexpr auto PollInterval = std::chrono::milliseconds(20);

enum class Step { RefreshRecord, Post, Lock, Open, Apply, Reopen, ConnectionApply };
// Idle: the session dies before the step, so that its first statement (the key columns'
// query when the keys are not known yet) meets the loss. Statement: the session dies as the
// step's own statement starts, the keys being read already.
enum class KillAt { Idle, Statement };

struct LostCase {
    Step step;
    KillAt killAt;
    bool fetchAll;
    bool localFailover;
    // What follows.
    const char* error;  // what the step raises; "(no error)" when it carries on
    int written;        // rows holding the step's write afterwards
    bool connected;
    bool active;  // the dataset, afterwards
};

const char* StepName(Step s) {
    switch (s) {
        case Step::RefreshRecord:
            return "RefreshRecord";
        case Step::Post:
            return "Post";
        case Step::Lock:
            return "Lock";
        case Step::Open:
            return "Open";
        case Step::Apply:
            return "Apply";
        case Step::Reopen:
            return "Reopen";
        case Step::ConnectionApply:
            return "ConnectionApply";
    }
    return "?";
}

std::string CaseName(const LostCase& k) {
    return std::string(StepName(k.step)) + (k.killAt == KillAt::Idle ? "_Idle" : "_Statement") +
           (k.fetchAll ? "_FetchAll" : "_HalfFetched") +
           (k.localFailover ? "_LocalFailover" : "_NoFailover");
}

void PrintTo(const LostCase& k, std::ostream* os) {
    *os << CaseName(k);
}

constexpr const char* Lost = "Lost connection to MySQL server during query";
constexpr int ER_QUERY_INTERRUPTED = 1317;
constexpr const char* NoError = "(no error)";

// Read off MariaDB. Without failover the driver reconnects once, unless a half-fetched dataset
// holds its cursor (then the connection closes and the dataset with it); the error reaches the
// caller either way. With local failover an operation that can run again on a new session does
// so (after an idle kill: refresh, post, lock, another dataset's open; a half-fetched dataset
// still keeps its own record refresh and post from coming back), while a statement that
// may have been applied already (the step's own statement, a cached apply inside its
// transaction) raises and the connection closes. A dataset's own re-open, and the connection's
// apply of several datasets, run again on the new session when they may. No case writes a row
// twice or loses one.
// step, kill, FetchAll, LocalFailover -> error, rows written, connected, dataset active
const LostCase LostCases[] = {
    {Step::RefreshRecord, KillAt::Idle, false, false, Lost, 0, false, false},
    {Step::RefreshRecord, KillAt::Idle, false, true, Lost, 0, false, false},
    {Step::RefreshRecord, KillAt::Idle, true, false, Lost, 0, true, true},
    {Step::RefreshRecord, KillAt::Idle, true, true, NoError, 0, true, true},
    {Step::RefreshRecord, KillAt::Statement, false, false, Lost, 0, false, false},
    {Step::RefreshRecord, KillAt::Statement, false, true, Lost, 0, false, false},
    {Step::RefreshRecord, KillAt::Statement, true, false, Lost, 0, true, true},
    {Step::RefreshRecord, KillAt::Statement, true, true, Lost, 0, false, false},
    {Step::Post, KillAt::Idle, false, false, Lost, 0, false, false},
    {Step::Post, KillAt::Idle, false, true, Lost, 0, false, false},
    {Step::Post, KillAt::Idle, true, false, Lost, 0, true, true},
    {Step::Post, KillAt::Idle, true, true, NoError, 1, true, true},
    {Step::Post, KillAt::Statement, false, false, Lost, 0, false, false},
    {Step::Post, KillAt::Statement, false, true, Lost, 0, false, false},
    {Step::Post, KillAt::Statement, true, false, Lost, 0, true, true},
    {Step::Post, KillAt::Statement, true, true, Lost, 0, false, false},
    {Step::Lock, KillAt::Idle, false, false, Lost, 0, false, false},
    {Step::Lock, KillAt::Idle, false, true, NoError, 0, true, true},
    {Step::Lock, KillAt::Idle, true, false, Lost, 0, true, true},
    {Step::Lock, KillAt::Idle, true, true, NoError, 0, true, true},
    {Step::Lock, KillAt::Statement, false, false, Lost, 0, false, false},
    {Step::Lock, KillAt::Statement, false, true, Lost, 0, false, false},
    {Step::Lock, KillAt::Statement, true, false, Lost, 0, false, false},
    {Step::Lock, KillAt::Statement, true, true, Lost, 0, false, false},
    {Step::Open, KillAt::Idle, false, false, Lost, 0, false, false},
    {Step::Open, KillAt::Idle, false, true, NoError, 0, true, true},
    {Step::Open, KillAt::Idle, true, false, Lost, 0, true, true},
    {Step::Open, KillAt::Idle, true, true, NoError, 0, true, true},
    {Step::Open, KillAt::Statement, false, false, Lost, 0, false, false},
    {Step::Open, KillAt::Statement, false, true, NoError, 0, true, true},
    {Step::Open, KillAt::Statement, true, false, Lost, 0, true, true},
    {Step::Open, KillAt::Statement, true, true, NoError, 0, true, true},
    {Step::Apply, KillAt::Idle, false, false, Lost, 0, false, false},
    {Step::Apply, KillAt::Idle, false, true, Lost, 0, false, false},
    {Step::Apply, KillAt::Idle, true, false, Lost, 0, true, true},
    {Step::Apply, KillAt::Idle, true, true, Lost, 0, false, false},
    {Step::Apply, KillAt::Statement, false, false, Lost, 0, false, false},
    {Step::Apply, KillAt::Statement, false, true, Lost, 0, false, false},
    {Step::Apply, KillAt::Statement, true, false, Lost, 0, true, true},
    {Step::Apply, KillAt::Statement, true, true, Lost, 0, false, false},
    {Step::Reopen, KillAt::Idle, false, false, NoError, 0, true, true},
    {Step::Reopen, KillAt::Idle, false, true, NoError, 0, true, true},
    {Step::Reopen, KillAt::Idle, true, false, Lost, 0, true, false},
    {Step::Reopen, KillAt::Idle, true, true, NoError, 0, true, true},
    {Step::Reopen, KillAt::Statement, false, false, Lost, 0, true, false},
    {Step::Reopen, KillAt::Statement, false, true, NoError, 0, true, true},
    {Step::Reopen, KillAt::Statement, true, false, Lost, 0, true, false},
    {Step::Reopen, KillAt::Statement, true, true, NoError, 0, true, true},
    {Step::ConnectionApply, KillAt::Idle, false, false, Lost, 0, false, false},
    {Step::ConnectionApply, KillAt::Idle, false, true, Lost, 0, false, false},
    {Step::ConnectionApply, KillAt::Idle, true, false, Lost, 0, true, true},
    {Step::ConnectionApply, KillAt::Idle, true, true, NoError, 1, true, true},
    {Step::ConnectionApply, KillAt::Statement, false, false, Lost, 0, false, false},
    {Step::ConnectionApply, KillAt::Statement, false, true, Lost, 0, false, false},
    {Step::ConnectionApply, KillAt::Statement, true, false, Lost, 0, false, false},
    {Step::ConnectionApply, KillAt::Statement, true, true, NoError, 1, true, true},
};

// A table of its own (tests run in parallel) and the dataset's session to kill.
class LostConnectionTest : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        if (IsSkipped()) return;
        table = "lost_" + std::to_string(getpid());
        Make("CREATE TABLE " + table + " (id INT PRIMARY KEY, tag VARCHAR(10)) ENGINE = InnoDB",
             "DROP TABLE IF EXISTS " + table);
        Exec("INSERT INTO " + table + " SELECT seq, 'row' FROM seq_1_to_" +
             std::to_string(TableRows));
    }

    int Count(const std::string& where) {
        return std::stoi(driver_test::QueryValue(
            *admin, "SELECT COUNT(*) FROM " + table + (where.empty() ? "" : " WHERE " + where)));
    }

    std::string SessionId() {
        return driver_test::QueryValue(*static_cast<TMySQLConnection*>(c->GetIConnection()),
                                       "SELECT CONNECTION_ID()");
    }

    // Kills the session and waits until the server has let it go.
    void Kill(const std::string& id) {
        Exec("KILL " + id);
        const std::string sql =
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id;
        const auto end = std::chrono::steady_clock::now() + WaitLimit;
        while (driver_test::QueryValue(*admin, sql) != "0" &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(PollInterval);
    }

    std::unique_ptr<TCustomDADataSet> NewDataSet(const std::string& sql) {
        std::unique_ptr<TCustomDADataSet> dataSet(c->CreateDataSet());
        dataSet->GetSQL().SetText(platform::Utf8ToUtf16(sql));
        return dataSet;
    }

    std::string table;
};

class LostConnectionServer : public LostConnectionTest,
                             public testing::WithParamInterface<LostCase> {};

TEST_P(LostConnectionServer, SessionKilledDuringAStep) {
    const LostCase& k = GetParam();
    c->GetOptions().SetLocalFailover(k.localFailover);
    c->Connect();
    const std::string victim = SessionId();
    auto dataSet = NewDataSet("SELECT id, tag FROM " + table + " ORDER BY id");
    dataSet->SetFetchAll(k.fetchAll);
    dataSet->SetFetchRows(FetchRows);
    const bool cached = k.step == Step::Apply || k.step == Step::ConnectionApply;
    dataSet->SetCachedUpdates(cached);
    dataSet->SetDebug(true);
    dataSet->Open();
    ASSERT_EQ(dataSet->FieldByName(u"id")->GetAsInteger(), 1);
    auto other = NewDataSet("SELECT COUNT(*) FROM " + table);
    other->SetDebug(true);
    if (cached) {
        dataSet->Edit();
        dataSet->FieldByName(u"tag")->SetAsString(u"written");
        dataSet->Post();
    }

    bool killed = false;
    if (k.killAt == KillAt::Idle) {
        Kill(victim);
        killed = true;
    }
    platform::Restore<TDAShowDebugProc> hook(
        ShowDebugHook(), [&](platform::TObject*, const String&, TDAParams*, const String&) {
            if (killed) return;
            killed = true;
            Kill(victim);
        });
    const String error = RaisedMessage([&] {
        switch (k.step) {
            case Step::RefreshRecord:
                dataSet->RefreshRecord();
                break;
            case Step::Post:
                dataSet->Edit();
                dataSet->FieldByName(u"tag")->SetAsString(u"written");
                dataSet->Post();
                break;
            case Step::Lock:
                dataSet->Lock();
                break;
            case Step::Open:
                other->Open();
                break;
            case Step::Apply:
                dataSet->ApplyUpdates();
                break;
            case Step::Reopen:
                dataSet->Close();
                dataSet->Open();
                break;
            case Step::ConnectionApply:
                c->ApplyUpdates({dataSet.get()});
                break;
        }
    });
    EXPECT_TRUE(killed);
    EXPECT_EQ(Utf16ToUtf8(error), k.error);
    EXPECT_EQ(Count(""), TableRows) << "no row lost or added";
    EXPECT_EQ(Count("tag = 'written'"), k.written);
    EXPECT_EQ(c->GetConnected(), k.connected);
    EXPECT_EQ(dataSet->GetActive(), k.active);
    if (dataSet->GetState() != platform::dsBrowse && dataSet->GetActive()) dataSet->Cancel();
    // A lock taken again on the new session holds its transaction open.
    if (c->GetInTransaction()) c->Rollback();
}

INSTANTIATE_TEST_SUITE_P(Steps, LostConnectionServer, testing::ValuesIn(LostCases),
                         [](const auto& info) { return CaseName(info.param); });

// ---------------------------------------------------------------------------------------
// Which open datasets keep the connection from coming back

struct VetoCase {
    const char* name;
    bool startTransaction;  // else the half-fetched dataset's own Refresh
    bool prepared;          // the half-fetched dataset was prepared before its open
    bool anotherHalfFetched;
    // What follows.
    std::vector<TConnLostCause> causes;  // OnConnectionLost asked with these
    const char* error;
};

void PrintTo(const VetoCase& k, std::ostream* os) {
    *os << k.name;
}

const VetoCase VetoCases[] = {
    {"RefreshOfTheHalfFetchedDataSetReconnectsAndRunsAgain",
     false,
     false,
     false,
     {clRefresh},
     NoError},
    {"AnotherHalfFetchedDataSetKeepsTheRefreshFromReconnecting", false, false, true, {}, Lost},
    {"APreparedDataSetKeepsTheRefreshFromReconnecting", false, true, false, {}, Lost},
    {"TransactionStartReconnectsPastAHalfFetchedDataSet",
     true,
     false,
     true,
     {clTransStart},
     NoError},
    {"APreparedDataSetKeepsTheTransactionStartFromReconnecting", true, true, false, {}, Lost},
};

class LostConnectionVeto : public LostConnectionTest,
                           public testing::WithParamInterface<VetoCase> {};

TEST_P(LostConnectionVeto, HalfFetchedDataSetsAndTheLostConnection) {
    const VetoCase& k = GetParam();
    c->GetOptions().SetLocalFailover(true);
    std::vector<TConnLostCause> causes;
    ReconnectAndRepeat(*c, causes);
    c->Connect();
    const std::string victim = SessionId();
    auto dataSet = NewDataSet("SELECT id, tag FROM " + table + " ORDER BY id");
    auto another = NewDataSet("SELECT id FROM " + table + " ORDER BY id DESC");
    for (TCustomDADataSet* d : {dataSet.get(), another.get()}) {
        d->SetFetchAll(false);
        d->SetFetchRows(FetchRows);
    }
    if (k.prepared) dataSet->Prepare();
    dataSet->Open();
    if (k.anotherHalfFetched) another->Open();
    Kill(victim);

    const String error = RaisedMessage([&] {
        if (k.startTransaction)
            c->StartTransaction();
        else
            dataSet->Refresh();
    });
    EXPECT_EQ(Utf16ToUtf8(error), k.error);
    EXPECT_EQ(causes, k.causes);
    const bool reconnected = !k.causes.empty();
    EXPECT_EQ(c->GetConnected(), reconnected);
    EXPECT_EQ(c->GetInTransaction(), reconnected && k.startTransaction);
    if (reconnected) {
        EXPECT_NE(SessionId(), victim);
        EXPECT_TRUE(dataSet->GetActive());
        if (c->GetInTransaction()) c->Rollback();
    }
    EXPECT_EQ(Count(""), TableRows);
}

INSTANTIATE_TEST_SUITE_P(Cases, LostConnectionVeto, testing::ValuesIn(VetoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A statement stopped while its rows are on their way

struct InterruptedFetchCase {
    const char* name;
    bool ownConnection;  // the rows come through an additional connection of the dataset
};

void PrintTo(const InterruptedFetchCase& k, std::ostream* os) {
    *os << k.name;
}

const InterruptedFetchCase InterruptedFetchCases[] = {
    {"OnAnAdditionalConnection", true},
    {"OnTheConnectionItself", false},
};

class InterruptedFetch : public LostConnectionTest,
                         public testing::WithParamInterface<InterruptedFetchCase> {};

// The server ends the rows with its error in place of the next row and then waits for a
// command: the fetch raises that error and no later read waits for a row.
TEST_P(InterruptedFetch, KillQueryMidFetchRaisesTheServerErrorAndTheConnectionGoesOn) {
    c->Connect();
    auto dataSet =
        NewDataSet("SELECT id, IF(id = 30, SLEEP(60), 0) AS paused FROM " + table + " ORDER BY id");
    static_cast<TCustomMyDataSet&>(*dataSet).GetOptions().SetCreateConnection(
        GetParam().ownConnection);
    dataSet->SetFetchAll(false);
    dataSet->SetFetchRows(FetchRows);
    // The server holds the rows before the pause in its buffer: they come with its error.
    std::thread killer([this] {
        const std::string sleeping =
            "SELECT ID FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep' AND "
            "INFO LIKE 'SELECT id, IF(id = 30, SLEEP(60)%'";
        std::string id;
        testsupport::WaitUntil(
            [&] { return !(id = driver_test::QueryValue(*admin, sleeping)).empty(); });
        if (!id.empty()) Exec("KILL QUERY " + id);
    });
    int error = 0;
    int rows = 0;
    try {
        dataSet->Open();
        for (; !dataSet->GetEof(); dataSet->Next()) ++rows;
    } catch (const EMyError& e) {
        error = e.GetErrorCode();
    }
    killer.join();
    EXPECT_EQ(error, ER_QUERY_INTERRUPTED);
    EXPECT_GT(rows, 0) << "the rows before the pause";
    EXPECT_LT(rows, 30);
    EXPECT_EQ(Utf16ToUtf8(RaisedMessage([&] { dataSet->Close(); })), NoError);
    EXPECT_TRUE(c->GetConnected());
    auto other = NewDataSet("SELECT COUNT(*) AS n FROM " + table);
    other->Open();
    EXPECT_EQ(other->FieldByName(u"n")->GetAsInteger(), TableRows);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedFetch, testing::ValuesIn(InterruptedFetchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A statement prepared on the dataset's additional connection stays there when its rows
// are cut short, by a close or by the server: the next open runs it on that connection again.
TEST_F(LostConnectionTest, PreparedDataSetOpensAgainAfterItsRowsWereCutShort) {
    c->Connect();
    auto dataSet = NewDataSet("SELECT id, IF(id = 30, SLEEP(:pause), 0) AS paused FROM " + table +
                              " ORDER BY id");
    dataSet->SetFetchAll(false);
    dataSet->SetFetchRows(FetchRows);
    dataSet->Prepare();
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "query killed" : "closed");
        dataSet->ParamByName(u"pause")->SetAsInteger(killed ? 60 : 0);
        std::thread killer([this, killed] {
            if (!killed) return;
            const std::string sleeping =
                "SELECT ID FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep' AND "
                "INFO LIKE 'SELECT id, IF(id = 30, SLEEP(%'";
            std::string id;
            testsupport::WaitUntil(
                [&] { return !(id = driver_test::QueryValue(*admin, sleeping)).empty(); });
            if (!id.empty()) Exec("KILL QUERY " + id);
        });
        const String error = RaisedMessage([&] {
            dataSet->Open();
            while (!dataSet->GetEof()) dataSet->Next();
        });
        killer.join();
        EXPECT_EQ(Utf16ToUtf8(error), killed ? "#70100Query execution was interrupted" : NoError);
        if (!killed) {
            dataSet->Close();
            dataSet->Open();
            dataSet->Next();
        }
        dataSet->Close();
        dataSet->ParamByName(u"pause")->SetAsInteger(0);
        EXPECT_EQ(Utf16ToUtf8(RaisedMessage([&] {
                      dataSet->Open();
                      dataSet->Last();
                  })),
                  NoError);
        EXPECT_EQ(dataSet->GetRecordCount(), TableRows);
        EXPECT_TRUE(dataSet->GetPrepared());
        EXPECT_TRUE(c->GetConnected());
        dataSet->Close();
    }
}

// A prepared command whose session was killed while it waited: its run reports the loss,
// and the next run works on the session the connection has now.
TEST_F(LostConnectionTest, PreparedCommandRunsAgainAfterItsSessionWasKilled) {
    for (bool localFailover : {false, true}) {
        SCOPED_TRACE(localFailover ? "local failover" : "no failover");
        c->GetOptions().SetLocalFailover(localFailover);
        c->Connect();
        std::unique_ptr<TMyCommand> command(platform::Create<TMyCommand>(nullptr));
        command->SetConnection(c.get());
        command->GetSQL().SetText(
            platform::Utf8ToUtf16("UPDATE " + table + " SET tag = :tag WHERE id = 2"));
        command->Prepare();
        Kill(SessionId());
        command->ParamByName(u"tag")->SetAsString(u"lost");
        EXPECT_EQ(Utf16ToUtf8(RaisedMessage([&] { command->Execute(); })), Lost);
        EXPECT_EQ(Count("tag = 'lost'"), 0);
        command->ParamByName(u"tag")->SetAsString(u"written");
        EXPECT_EQ(Utf16ToUtf8(RaisedMessage([&] { command->Execute(); })), NoError);
        EXPECT_EQ(Count("tag = 'written'"), 1);
        EXPECT_TRUE(c->GetConnected());
        command.reset();
        Exec("UPDATE " + table + " SET tag = 'row'");
        c->Disconnect();
    }
}

// A prepared dataset without FetchAll keeps its statement on an additional connection of its
// own. When that statement fails, its connection killed or its values refused, the open
// reports it, the connection (whose own session is alive) stays as it was, and the next open
// runs on a working additional connection.
struct AdditionalFailureCase {
    const char* name;
    bool killed;  // else the statement fails on the server
    bool pooling;
    bool localFailover;
    const char* error;  // of the open that meets the failure
};

void PrintTo(const AdditionalFailureCase& k, std::ostream* os) {
    *os << k.name;
}

const AdditionalFailureCase AdditionalFailureCases[] = {
    {"Killed", true, false, false, Lost},
    {"KilledWithLocalFailover", true, false, true, Lost},
    {"KilledPooled", true, true, false, Lost},
    {"StatementRefused", false, false, false, "#21000Subquery returns more than 1 row"},
};

class PreparedAdditionalFailure : public LostConnectionTest,
                                  public testing::WithParamInterface<AdditionalFailureCase> {};

TEST_P(PreparedAdditionalFailure, OpenReportsItAndTheConnectionStays) {
    const AdditionalFailureCase& k = GetParam();
    c->SetPooling(k.pooling);
    c->GetOptions().SetLocalFailover(k.localFailover);
    c->Connect();
    const std::string mainSession = SessionId();
    // More than one row in the subquery is refused when the statement runs.
    auto dataSet =
        NewDataSet("SELECT id, tag FROM " + table + " WHERE id > IFNULL((SELECT id FROM " + table +
                   " WHERE id > :low), 0) ORDER BY id");
    dataSet->SetFetchAll(false);
    dataSet->SetFetchRows(FetchRows);
    dataSet->ParamByName(u"low")->SetAsInteger(TableRows);
    dataSet->Prepare();
    auto* recordSet = static_cast<TMySQLRecordSet*>(dataSet->GetIRecordSet());
    const std::string additional =
        std::to_string(recordSet->GetMySQLCommand()->GetMySQLConnection()->GetThreadId());
    ASSERT_NE(additional, mainSession);
    dataSet->Open();
    dataSet->Close();
    if (k.killed)
        Kill(additional);
    else
        dataSet->ParamByName(u"low")->SetAsInteger(0);

    EXPECT_EQ(Utf16ToUtf8(RaisedMessage([&] { dataSet->Open(); })), k.error);
    EXPECT_FALSE(dataSet->GetActive());
    EXPECT_TRUE(c->GetConnected());
    EXPECT_EQ(SessionId(), mainSession);

    dataSet->ParamByName(u"low")->SetAsInteger(TableRows);
    EXPECT_EQ(Utf16ToUtf8(RaisedMessage([&] {
                  dataSet->Open();
                  dataSet->Last();
              })),
              NoError);
    EXPECT_EQ(dataSet->GetRecordCount(), TableRows);
    EXPECT_TRUE(dataSet->GetPrepared());
    EXPECT_TRUE(c->GetConnected());
    EXPECT_EQ(SessionId(), mainSession);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreparedAdditionalFailure,
                         testing::ValuesIn(AdditionalFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dal::test
