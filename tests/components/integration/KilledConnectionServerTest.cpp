// A server connection killed by an administrator in the middle of a statement: what the
// caller sees, whether the connection comes back, and what the server keeps, for each
// failover setting.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "../../mysql/integration/DriverConnection.h"
#include "ServerConnection.h"
#include "components/access/DBAccessSQL.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf8ToUtf16;

// The statement the administrator kills: it sleeps before it writes its row.
constexpr const char16_t* SleepingInsert =
    u"INSERT INTO t (tag) SELECT 'x' FROM DUAL WHERE SLEEP(3) = 0";
constexpr int CR_SERVER_LOST = 2013;
// Bounded waits: the statement shows within this time, a killed session leaves the list.
constexpr auto WaitLimit = std::chrono::seconds(10);
constexpr auto PollInterval = std::chrono::milliseconds(20);

// What happens before the kill.
struct KillSetting {
    bool localFailover;
    bool disconnectedMode;
    std::optional<TRetryMode> lostAnswer;  // the OnConnectionLost answer; none: no handler
    bool idlePrepared;                     // another command on the connection is prepared
    bool inTransaction;                    // a row is inserted in StartTransaction first
    bool changePassword;                   // the account's password changes before the kill
    bool rawTransaction;  // the same row, in a transaction begun by START TRANSACTION text
};

// What follows.
struct KillOutcome {
    bool raises;  // EMyError 2013 to the caller
    int onError;
    int lostCalls;  // each with clExecute
    int reconnects;
    bool connected;  // at the end
    int connectCount;
    int rows;          // in the table once the statement is over
    bool rerunWrites;  // the next execution writes one row
};

struct KillCase {
    const char* name;
    KillSetting setting;
    KillOutcome outcome;
};

// setting: LocalFailover, DisconnectedMode, OnConnectionLost answer, idle prepared command,
//          in a transaction, password changed, in a transaction of the caller's own text
// outcome: raises, OnError, OnConnectionLost calls, reconnects, Connected, use count, rows,
//          running again writes a row
const KillCase KillCases[] = {
    {"NoLocalFailover_OneReconnectAndTheErrorToTheCaller",
     {false, false, std::nullopt, false, false, false, false},
     {true, 1, 0, 1, true, 1, 0, true}},
    {"NoLocalFailover_IdlePreparedCommandPreventsTheReconnect",
     {false, false, std::nullopt, true, false, false, false},
     {true, 1, 0, 0, false, 0, 0, true}},
    {"LocalFailoverWithoutHandler_RaisesForAnExecute",
     {true, false, std::nullopt, false, false, false, false},
     {true, 1, 0, 0, false, 0, 0, false}},
    {"LocalFailoverHandlerReexecutes_OneRowNoError",
     {true, false, rmReconnectExecute, false, false, false, false},
     {false, 0, 1, 1, true, 1, 1, false}},
    {"NoLocalFailoverInTransaction_NoReconnectAndNothingKept",
     {false, false, std::nullopt, false, true, false, false},
     {true, 1, 0, 0, false, 0, 0, false}},
    {"LocalFailoverInTransaction_HandlerIsNotAskedAndNothingKept",
     {true, false, rmReconnectExecute, false, true, false, false},
     {true, 1, 0, 0, false, 0, 0, false}},
    // The server's word that a transaction is open counts as much as the driver's own.
    {"NoLocalFailoverInTextTransaction_NoReconnectAndNothingKept",
     {false, false, std::nullopt, false, false, false, true},
     {true, 1, 0, 0, false, 0, 0, false}},
    {"LocalFailoverInTextTransaction_HandlerIsNotAskedAndNothingKept",
     {true, false, rmReconnectExecute, false, false, false, true},
     {true, 1, 0, 0, false, 0, 0, false}},
    {"PasswordChanged_ReconnectFailsAndTheConnectionEndsClosed",
     {false, false, std::nullopt, false, false, true, false},
     {true, 2, 0, 0, false, 0, 0, false}},
    {"DisconnectedModeReexecutes_OneReconnectUseCountBackAndClosed",
     {true, true, rmReconnectExecute, false, false, false, false},
     {false, 0, 1, 1, false, 0, 1, false}},
};

void PrintTo(const KillCase& k, std::ostream* os) {
    *os << k.name;
}

TMySQLConnection& Driver(TCustomDAConnection& c) {
    return *static_cast<TMySQLConnection*>(c.GetIConnection());
}

std::unique_ptr<TCustomDASQL> NewCommand(TCustomDAConnection& c, const String& sql) {
    std::unique_ptr<TCustomDASQL> command(platform::Create<TCustomDASQL>(nullptr));
    command->SetConnection(&c);
    command->GetSQL().SetText(sql);
    return command;
}

// An account and a database of this test process, so that parallel runs never see each
// other's sessions or rows; both go when the fixture does.
class KilledConnectionServer : public testing::TestWithParam<KillCase> {
protected:
    void SetUp() override {
        server = testsupport::GetTestServer();
        if (!server) GTEST_SKIP() << "no test server (run through scripts/test)";
        const std::string pid = std::to_string(getpid());
        user = "qv_kill_" + pid;
        account = "'" + user + "'@'127.0.0.1'";
        database = "qv_kill_" + pid;
        password = "kill-" + pid;
        admin = driver_test::NewDriverConnection(*server);
        admin->Connect(u"");
        DropAccount();
        Admin("CREATE DATABASE " + database);
        Admin("CREATE TABLE " + database +
              ".t (id INT AUTO_INCREMENT PRIMARY KEY, tag VARCHAR(10)) ENGINE = InnoDB");
        Admin("CREATE USER " + account + " IDENTIFIED BY '" + password + "'");
        Admin("GRANT ALL ON " + database + ".* TO " + account);
    }

    void TearDown() override {
        if (admin) DropAccount();
    }

    void Admin(const std::string& sql) { admin->ExecCommand(Utf8ToUtf16(sql)); }
    std::string AdminValue(const std::string& sql) { return driver_test::QueryValue(*admin, sql); }

    void DropAccount() {
        Admin("DROP USER IF EXISTS " + account);
        Admin("DROP DATABASE IF EXISTS " + database);
    }

    std::unique_ptr<TMyConnection> NewAccountConnection() {
        auto c = NewServerConnection(*server);
        c->SetUsername(Utf8ToUtf16(user));
        c->SetPassword(Utf8ToUtf16(password));
        c->SetDatabase(Utf8ToUtf16(database));
        return c;
    }

    int Rows() { return std::stoi(AdminValue("SELECT COUNT(*) FROM " + database + ".t")); }

    // The account's sessions once a killed one has left the list (bounded wait).
    int ServerConnections(int expected) {
        const std::string sql =
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" + user + "'";
        const auto end = std::chrono::steady_clock::now() + WaitLimit;
        int count = std::stoi(AdminValue(sql));
        while (count != expected && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(PollInterval);
            count = std::stoi(AdminValue(sql));
        }
        return count;
    }

    const testsupport::TestServer* server = nullptr;
    std::string user, account, database, password;
    driver_test::Connection admin;
};

// Waits on its own administrator session until the account's statement runs, optionally
// changes the account's password, then kills the statement's session.
class Killer {
public:
    Killer(const testsupport::TestServer& server, const std::string& user,
           const std::string& newPasswordSql)
        : fSession(driver_test::NewDriverConnection(server)) {
        fSession->Connect(u"");
        fThread = std::thread([this, user, newPasswordSql] {
            const std::string find =
                "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = '" + user +
                "' AND INFO LIKE 'INSERT INTO t %'";
            const auto end = std::chrono::steady_clock::now() + WaitLimit;
            std::string id = driver_test::QueryValue(*fSession, find);
            while (id.empty() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(PollInterval);
                id = driver_test::QueryValue(*fSession, find);
            }
            if (id.empty()) return;
            if (!newPasswordSql.empty()) fSession->ExecCommand(Utf8ToUtf16(newPasswordSql));
            fSession->ExecCommand(Utf8ToUtf16("KILL " + id));
            fKilledId = id;
        });
    }
    ~Killer() { Join(); }

    // The id of the killed session; empty when the statement never showed.
    const std::string& Join() {
        if (fThread.joinable()) fThread.join();
        return fKilledId;
    }

private:
    driver_test::Connection fSession;
    std::thread fThread;
    std::string fKilledId;
};

TEST_P(KilledConnectionServer, StatementKilledMidway) {
    const KillSetting& k = GetParam().setting;
    const KillOutcome& want = GetParam().outcome;
    auto c = NewAccountConnection();
    c->GetOptions().SetLocalFailover(k.localFailover);
    c->GetOptions().SetDisconnectedMode(k.disconnectedMode);
    int afterConnect = 0, onError = 0, lostCalls = 0;
    TConnLostCause lostCause = clUnknown;
    c->SetAfterConnect([&](platform::TObject*) { ++afterConnect; });
    c->SetOnError([&](platform::TObject*, EDAError&, bool&) { ++onError; });
    if (k.lostAnswer) {
        c->SetOnConnectionLost([&](platform::TObject*, platform::TComponent*, TConnLostCause cause,
                                   TRetryMode& retryMode) {
            ++lostCalls;
            lostCause = cause;
            retryMode = *k.lostAnswer;
        });
    }
    std::unique_ptr<TCustomDASQL> prepared;
    if (!k.disconnectedMode) {
        c->Connect();
        if (k.idlePrepared) {
            prepared = NewCommand(*c, u"SELECT 1");
            prepared->Prepare();
            ASSERT_TRUE(prepared->GetPrepared());
        }
        if (k.inTransaction) {
            c->StartTransaction();
            c->ExecSQL(u"INSERT INTO t (tag) VALUES ('before')");
            ASSERT_TRUE(c->GetInTransaction());
        }
        if (k.rawTransaction) {
            c->ExecSQL(u"START TRANSACTION");
            c->ExecSQL(u"INSERT INTO t (tag) VALUES ('before')");
        }
    }
    // A session opened on demand connects once before the one that may reconnect.
    const int firstConnects = afterConnect + (k.disconnectedMode ? 1 : 0);

    auto command = NewCommand(*c, SleepingInsert);
    Killer killer(*server, user,
                  k.changePassword ? "ALTER USER " + account + " IDENTIFIED BY 'changed'" : "");
    int raised = 0;
    try {
        command->Execute();
    } catch (const EMyError& e) {
        raised = e.GetErrorCode();
    }
    const std::string killedId = killer.Join();
    ASSERT_FALSE(killedId.empty()) << "the statement never showed in the process list";

    EXPECT_EQ(raised, want.raises ? CR_SERVER_LOST : 0);
    EXPECT_EQ(onError, want.onError);
    EXPECT_EQ(lostCalls, want.lostCalls);
    if (want.lostCalls > 0) {
        EXPECT_EQ(lostCause, clExecute);
    }
    EXPECT_EQ(afterConnect - firstConnects, want.reconnects);
    EXPECT_EQ(c->GetConnected(), want.connected);
    EXPECT_EQ(c->GetConnectCount(), want.connectCount);
    EXPECT_FALSE(c->GetInTransaction());
    for (int i = 0; i < c->TransactionCount(); ++i) {
        EXPECT_FALSE(c->GetTransactions(i)->GetActive()) << "transaction " << i;
    }
    EXPECT_EQ(Rows(), want.rows);
    EXPECT_EQ(ServerConnections(want.connected ? 1 : 0), want.connected ? 1 : 0);
    if (want.connected) {
        EXPECT_NE(driver_test::QueryValue(Driver(*c), "SELECT CONNECTION_ID()"), killedId);
    }

    if (want.rerunWrites) {
        const int before = afterConnect;
        command->Execute();
        EXPECT_EQ(Rows(), want.rows + 1);
        EXPECT_TRUE(c->GetConnected());
        EXPECT_EQ(afterConnect - before, want.connected ? 0 : 1) << "a closed connection connects";
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, KilledConnectionServer, testing::ValuesIn(KillCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dal::test
