// Pooled MySQL connection components against the test server: a bounded pool shared by many
// threads, the wait for a free slot, invalidated and cleared pools, the maintenance pass,
// which settings share a pool, and a login through a connection string.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ServerObjects.h"
#include "components/mysql/MyConnectionPool.h"
#include "components/mysql/VorloMonitor.h"
#include "components/mysql/ZoViridi.h"
#include "platform/TextConvert.h"
#include "support/WaitUntil.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using namespace std::chrono_literals;

// The static_cast checks nothing at run time, so c must be a MySQL component that holds a driver
// connection at that moment. The tests call this between Connect and Disconnect.
TMySQLConnection& Driver(TCustomDAConnection& c) {
    return *static_cast<TMySQLConnection*>(c.GetIConnection());
}

// Runs on the session the component holds right now, so CONNECTION_ID(), CURRENT_USER() and user
// variables tell which pooled session was handed out.
std::string Query(TCustomDAConnection& c, const std::string& sql) {
    return driver_test::QueryValue(Driver(c), sql);
}

// Throws on a missing manager, so a test fails with a message instead of dereferencing null.
TCRConnectionPoolManager& Manager() {
    TCRConnectionPoolManager* manager = TMyConnectionPoolManager::Class().Manager();
    if (!manager) throw std::runtime_error("no MySQL pool manager");
    return *manager;
}

// Casting to a reference makes a pool of another kind throw std::bad_cast. The result is good only
// while that pool exists, so the tests fetch it anew for each check.
TCRLocalConnectionPool& Pool(int index) {
    return dynamic_cast<TCRLocalConnectionPool&>(*Manager().GetPool(index));
}

// Two accounts and two databases of this process whose names differ only in case, so that
// parallel runs never meet, and an account whose password holds separators. Every test
// starts and ends without pools.
class ConnectionPoolServer : public ServerObjectsTest {
protected:
    // The base SetUp has to run first because the server check depends on it. Without a server
    // nothing is created and the names below stay empty.
    void SetUp() override {
        ServerObjectsTest::SetUp();
        if (!server) return;
        // Pools left by earlier tests would shift Pool(0) and add to PoolCount().
        FreePoolManagerList();
        const std::string pid = std::to_string(getpid());
        user = "qv_pool_" + pid;
        upperUser = "QV_POOL_" + pid;
        quotedUser = "qv_poolq_" + pid;
        database = "qv_pool_" + pid;
        upperDatabase = "QV_POOL_" + pid;
        // Clears what a run that ended before its TearDown may have left under the same process
        // id; otherwise the CREATE statements would fail on existing names.
        DropAll();
        // The two names differ only in case, so the server must treat database names as
        // case-sensitive for the second CREATE to succeed.
        for (const std::string& db : {database, upperDatabase}) Exec("CREATE DATABASE " + db);
        for (const std::string& u : {user, upperUser, quotedUser}) {
            // The account is bound to this host, so logins have to reach the server from
            // 127.0.0.1.
            const std::string account = "'" + u + "'@'127.0.0.1'";
            Exec("CREATE USER " + account + " IDENTIFIED BY '" +
                 (u == quotedUser ? std::string("a;b=c") : password) + "'");
            // Each account may use both databases, so a key test can change the user or the
            // database alone and still log in.
            for (const std::string& db : {database, upperDatabase})
                Exec("GRANT ALL ON " + db + ".* TO " + account);
        }
    }
    void TearDown() override {
        // Freed before the drops, so that pooled sessions do not outlive their accounts and
        // databases.
        FreePoolManagerList();
        if (admin) DropAll();
        ServerObjectsTest::TearDown();
    }
    // IF EXISTS lets the same routine run before anything is created and again after the test.
    void DropAll() {
        for (const std::string& u : {user, upperUser, quotedUser})
            Exec("DROP USER IF EXISTS '" + u + "'@'127.0.0.1'");
        for (const std::string& db : {database, upperDatabase})
            Exec("DROP DATABASE IF EXISTS " + db);
    }

    // Returns a component that is set up but not connected. An empty account or db selects the
    // fixture's lower-case one. Calls with equal arguments lead to the same pool, while another
    // maxPoolSize alone is enough for a separate one. The password is fixed, so quotedUser cannot
    // log in through this helper.
    std::unique_ptr<TMyConnection> NewPooled(int maxPoolSize, const std::string& account = "",
                                             const std::string& db = "") {
        std::unique_ptr<TMyConnection> c(platform::Create<TMyConnection>());
        c->SetServer(Utf8ToUtf16(server->host));
        c->SetPort(server->port);
        c->SetUsername(Utf8ToUtf16(account.empty() ? user : account));
        c->SetPassword(Utf8ToUtf16(password));
        c->SetDatabase(Utf8ToUtf16(db.empty() ? database : db));
        c->SetLoginPrompt(false);
        c->GetPoolingOptions().MaxPoolSize = maxPoolSize;
        c->SetPooling(true);
        return c;
    }
    // Server sessions of the pool's account.
    int Sessions() {
        // Rows ends the value with a newline; stoi stops there, so "8\n" gives 8.
        return std::stoi(Rows("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" +
                              user + "'"));
    }
    bool SessionExists(const std::string& id) {
        return Rows("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id) ==
               "1\n";
    }
    // A closed connection's session leaves the server a little after the client's goodbye.
    bool SessionGoes(const std::string& id) {
        // Polls up to 200 times with 10 ms between, about two seconds plus the queries, and
        // returns early once the session is gone.
        for (int i = 0; i < 200 && SessionExists(id); ++i) std::this_thread::sleep_for(10ms);
        return !SessionExists(id);
    }

    std::string user, upperUser, quotedUser, database, upperDatabase;
    const std::string password = "pool-pw";
};

// Each borrower writes its thread number into a session variable and reads it back two statements
// later. If two threads held one session at once, one could read the other's number, which counts
// as a clash. With 32 threads and 8 slots, most threads have to queue.
TEST_F(ConnectionPoolServer, ThirtyTwoThreadsShareAtMostEightConnectionsNeverTwoAtOnce) {
    constexpr int threads = 32;
    constexpr int uses = 200;
    std::atomic<int> finished{0};
    std::atomic<int> clashes{0};
    std::atomic<int> errors{0};
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Each thread has a component of its own; only the pool behind the equal settings is
            // shared.
            auto c = NewPooled(8);
            const std::string mine = std::to_string(t);
            for (int i = 0; i < uses; ++i) {
                try {
                    c->Connect();
                    Driver(*c).ExecCommand(Utf8ToUtf16("SET @owner = " + mine));
                    // An extra round trip between the write and the read gives a second holder
                    // more time to overwrite @owner.
                    driver_test::QueryValue(Driver(*c), "SELECT 1");
                    if (Query(*c, "SELECT @owner") != mine) ++clashes;
                    c->Disconnect();
                } catch (...) {
                    // An exception leaving a thread function would end the whole process, so
                    // failures are counted here and checked after the join.
                    ++errors;
                }
            }
            // Counted even when some uses failed, because the sampling loop below ends only when
            // the count reaches 32.
            ++finished;
        });
    }
    int most = 0;
    while (finished.load() < threads) {
        // Samples the server's own view about every 5 ms. A short peak between samples can be
        // missed, so the pool's count is checked separately at the end.
        most = std::max(most, Sessions());
        std::this_thread::sleep_for(5ms);
    }
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_LE(most, 8);
    // Guards the upper bound: if sampling had seen no session at all, the check for at most 8
    // would pass without proving anything.
    EXPECT_GT(most, 0);
    EXPECT_LE(Sessions(), 8);
    EXPECT_LE(Pool(0).GetTotalConnectionsCount(), 8);
    EXPECT_EQ(Manager().PoolCount(), 1);
}

TEST_F(ConnectionPoolServer, FullPoolFailsAfterTheWaitOrGoesOnWhenAConnectionComesBack) {
    auto first = NewPooled(1);
    auto second = NewPooled(1);
    first->Connect();
    {
        // The shortened wait is confined to this block. The later Connect has to outlast the 100
        // ms sleep of the returning thread, so it must not run under the same limit.
        TPoolWaitScope shortWait(100);
        EXPECT_EQ(Utf16ToUtf8(RaisedMessage([&] { second->Connect(); })),
                  "Maximum connections reached in pool");
        EXPECT_FALSE(second->GetConnected());
    }
    // Read while first still holds the session. The equal id at the end shows that second received
    // this very session and not a new one.
    const std::string firstId = Query(*first, "SELECT CONNECTION_ID()");
    std::thread giveBack([&] {
        std::this_thread::sleep_for(100ms);
        first->Disconnect();
    });
    second->Connect();
    giveBack.join();
    EXPECT_EQ(Query(*second, "SELECT CONNECTION_ID()"), firstId);
}

// Two requests wait on a full pool and the first one back goes to one of them: the other
// waits on for the rest of its time instead of failing at once.
TEST_F(ConnectionPoolServer, WaiterPassedOverWaitsOnForTheNextConnectionBack) {
    // Takes the single slot, so both waiters below have to queue.
    auto holder = NewPooled(1);
    holder->Connect();
    TPoolWaitScope wait(5000);
    std::atomic<int> connected{0};
    // Sized before the threads start, so each writes its own element without a lock and no
    // reallocation can move them.
    std::vector<std::string> raised(2);
    std::vector<std::thread> waiters;
    waiters.reserve(2);
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&, i] {
            auto c = NewPooled(1);
            raised[size_t(i)] = Utf16ToUtf8(RaisedMessage([&] { c->Connect(); }));
            ++connected;
            // Holds the slot a while, so the other waiter finds the pool still full after the
            // first return and has to go on waiting.
            std::this_thread::sleep_for(100ms);
            c->Disconnect();
        });
    }
    // Both threads must be queued before the holder lets go; a latecomer could otherwise connect
    // without having been passed over.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Pool(0).SlotWaitersCount() == 2; }));
    EXPECT_EQ(connected.load(), 0);
    holder->Disconnect();
    for (std::thread& w : waiters) w.join();
    // RaisedMessage gives "(no error)" when nothing was thrown, so both requests must have
    // succeeded.
    EXPECT_EQ(raised, std::vector<std::string>(2, "(no error)"));
}

// A request waiting on a full pool holds up no request for another pool.
TEST_F(ConnectionPoolServer, WaitOnAFullPoolKeepsNoOtherPoolWaiting) {
    auto holder = NewPooled(1);
    holder->Connect();
    TPoolWaitScope wait(3000);
    std::atomic<bool> waiterDone{false};
    std::thread waiter([&] {
        auto c = NewPooled(1);
        // The outcome is ignored; what matters is whether this call is still waiting when the
        // other pool answers.
        RaisedMessage([&] { c->Connect(); });
        waiterDone = true;
    });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Pool(0).SlotWaitersCount() == 1; }));
    auto other = NewPooled(2);  // another key, so another pool
    other->Connect();
    // If other had been held up until the waiter gave up or was served, the flag would be set by
    // now. The holder still has the only slot, so the waiter cannot have connected.
    EXPECT_FALSE(waiterDone.load());
    EXPECT_EQ(Manager().PoolCount(), 2);
    holder->Disconnect();
    waiter.join();
    EXPECT_TRUE(waiterDone.load());
}

TEST_F(ConnectionPoolServer, InvalidatedPoolReplacesKilledIdleConnectionsWithoutAnError) {
    std::vector<std::unique_ptr<TMyConnection>> cs;
    std::set<std::string> killed;
    for (int i = 0; i < 3; ++i) {
        // All three are connected at the same time, which forces three distinct sessions.
        cs.push_back(NewPooled(4));
        cs.back()->Connect();
        killed.insert(Query(*cs.back(), "SELECT CONNECTION_ID()"));
    }
    for (auto& c : cs) c->Disconnect();
    for (const std::string& id : killed) Exec("KILL " + id);
    // Tells the pool to distrust its idle connections. An idle one may otherwise be handed out
    // without asking the server, and the kill would surface at the user's first statement.
    Pool(0).Invalidate();
    for (auto& c : cs) {
        // The components stay connected through the loop, so a later request cannot be served by a
        // session an earlier one gave back.
        EXPECT_EQ(RaisedMessage([&] { c->Connect(); }), u"(no error)");
        EXPECT_EQ(killed.count(Query(*c, "SELECT CONNECTION_ID()")), 0u);
    }
}

TEST_F(ConnectionPoolServer, FatalErrorOnAPooledConnectionInvalidatesItsPool) {
    auto a = NewPooled(2);
    auto b = NewPooled(2);
    a->Connect();
    b->Connect();
    // The ids are taken while both are connected, since they are needed for the kills after the
    // return.
    const std::set<std::string> killed = {std::to_string(a->GetThreadId()),
                                          std::to_string(b->GetThreadId())};
    a->Disconnect();
    b->Disconnect();
    for (const std::string& id : killed) Exec("KILL " + id);
    // Reused without a request, a's session shows itself dead at the first statement; the
    // error (a may reconnect by itself) must make the pool check b's before handing it out.
    a->Connect();
    // The message is dropped on purpose: the statement may raise or may succeed after a reconnect,
    // and both are acceptable here.
    RaisedMessage([&] { a->ExecSQL(u"SELECT :p", {platform::Variant(1)}); });
    b->Connect();
    EXPECT_EQ(killed.count(std::to_string(b->GetThreadId())), 0u);
    EXPECT_EQ(RaisedMessage([&] { b->ExecSQL(u"SELECT :p", {platform::Variant(1)}); }),
              u"(no error)");
}

TEST_F(ConnectionPoolServer, AsyncClearClosesIdleConnectionsInsteadOfReusingThem) {
    auto c = NewPooled(4);
    c->Connect();
    const std::string before = Query(*c, "SELECT CONNECTION_ID()");
    c->Disconnect();
    TMyConnectionPoolManager::Class().AsyncClear();
    c->Connect();
    EXPECT_NE(Query(*c, "SELECT CONNECTION_ID()"), before);
    EXPECT_TRUE(SessionGoes(before));
    // The new connection is the only one counted, so the cleared one no longer takes up a slot.
    EXPECT_EQ(Pool(0).GetTotalConnectionsCount(), 1);
}

TEST_F(ConnectionPoolServer, ConnectionOlderThanItsLifeTimeClosesOnReturn) {
    auto c = NewPooled(4);
    // The 120 ms sleep below exceeds this limit. The age is acted on at Disconnect, which is why
    // the pool's total is already 0 right after it.
    c->GetPoolingOptions().ConnectionLifetime = 50;
    c->Connect();
    const std::string before = Query(*c, "SELECT CONNECTION_ID()");
    std::this_thread::sleep_for(120ms);
    c->Disconnect();
    EXPECT_EQ(Pool(0).GetTotalConnectionsCount(), 0);
    EXPECT_TRUE(SessionGoes(before));
    c->Connect();
    EXPECT_NE(Query(*c, "SELECT CONNECTION_ID()"), before);
}

// A transaction its last user began with a statement and left open does not pass to the next
// user: that session closes, and its work is rolled back.
TEST_F(ConnectionPoolServer, SessionLeftInAnOpenTransactionClosesOnReturn) {
    Exec("CREATE TABLE " + database + ".t (tag VARCHAR(10))");
    auto c = NewPooled(4);
    c->Connect();
    const std::string before = Query(*c, "SELECT CONNECTION_ID()");
    // Sent as plain SQL instead of through a transaction method of the component, so the open
    // transaction has to be noticed from the session's state.
    c->ExecSQL(u"START TRANSACTION");
    c->ExecSQL(u"INSERT INTO t VALUES ('left')");
    c->Disconnect();
    EXPECT_TRUE(SessionGoes(before));
    c->Connect();
    EXPECT_NE(Query(*c, "SELECT CONNECTION_ID()"), before);
    // A commit in the new session must not bring back the row left behind; the count of 0 confirms
    // it was rolled back.
    c->ExecSQL(u"COMMIT");
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM " + database + ".t"), "0\n");
    // A session without one is kept as before.
    const std::string kept = Query(*c, "SELECT CONNECTION_ID()");
    c->Disconnect();
    c->Connect();
    EXPECT_EQ(Query(*c, "SELECT CONNECTION_ID()"), kept);
}

// A session its last user switched to autocommit off does not pass to the next user either,
// whatever that user's last statement answered: the next user's writes would stay uncommitted
// and go with the session.
TEST_F(ConnectionPoolServer, SessionLeftWithAutocommitOffClosesOnReturn) {
    // The engine is named because the test needs a transactional table: elsewhere the insert would
    // persist without a commit and hide a session left with autocommit off.
    Exec("CREATE TABLE " + database + ".t (tag VARCHAR(10)) ENGINE=InnoDB");
    struct Case {
        const char* name;
        const char16_t* lastStatement;  // after SET autocommit = 0; nullptr for none
    };
    const Case cases[] = {
        {"switched off last", nullptr},
        {"then a statement that succeeds", u"SELECT 1"},
        {"then a statement that fails", u"SELECT * FROM no_such_table"},
    };
    auto c = NewPooled(4);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Empties the table for each case, so the final count is 1 every time instead of growing
        // to 2 and 3.
        Exec("DELETE FROM " + database + ".t");
        c->Connect();
        const std::string before = Query(*c, "SELECT CONNECTION_ID()");
        c->ExecSQL(u"SET autocommit = 0");
        if (test.lastStatement) {
            // The missing table makes the last case raise EDAError; the error is expected, and the
            // session is returned afterwards all the same.
            try {
                c->ExecSQL(test.lastStatement);
            } catch (const EDAError&) {
            }
        }
        c->Disconnect();
        EXPECT_TRUE(SessionGoes(before));
        c->Connect();
        EXPECT_NE(Query(*c, "SELECT CONNECTION_ID()"), before);
        // No commit follows, so the row seen from outside after Disconnect shows that the new
        // session has autocommit on.
        c->ExecSQL(u"INSERT INTO t VALUES ('mine')");
        c->Disconnect();
        EXPECT_EQ(Rows("SELECT COUNT(*) FROM " + database + ".t"), "1\n");
    }
}

TEST_F(ConnectionPoolServer, MaintenanceShrinksTheSurplusByAboutAnEighthPerPassAfterTheFirst) {
    std::vector<std::unique_ptr<TMyConnection>> cs;
    for (int i = 0; i < 20; ++i) {
        // Twenty connections held at once leave twenty idle ones after the return. No MinPoolSize
        // is set, unlike in the next two tests.
        cs.push_back(NewPooled(100));
        cs.back()->Connect();
    }
    for (auto& c : cs) c->Disconnect();
    std::vector<int> idle;
    for (int pass = 0; pass < 5; ++pass) {
        Manager().MaintainPools(nullptr);
        idle.push_back(Pool(0).PooledConnectionsCount());
    }
    // The first pass removes nothing. After that 20, 17, 15 and 13 lose 3, 2, 2 and 2, where an
    // eighth would be 2.5, 2.125, 1.875 and 1.625.
    EXPECT_EQ(idle, (std::vector<int>{20, 17, 15, 13, 11}));
}

TEST_F(ConnectionPoolServer, MaintenanceClosesAConnectionIdleThroughEightPasses) {
    std::vector<std::unique_ptr<TMyConnection>> cs;
    for (int i = 0; i < 3; ++i) {
        cs.push_back(NewPooled(100));
        // A minimum equal to the number of connections leaves no surplus, so the gradual shrinking
        // stays out of the way and only the idle limit can close them.
        cs.back()->GetPoolingOptions().MinPoolSize = 3;
        cs.back()->Connect();
    }
    for (auto& c : cs) c->Disconnect();
    for (int pass = 0; pass < 8; ++pass) {
        Manager().MaintainPools(nullptr);
        ASSERT_EQ(Pool(0).PooledConnectionsCount(), 3) << "pass " << pass + 1;
    }
    // The ninth pass is the one that closes them: the loop above has shown all three still present
    // after passes one to eight.
    Manager().MaintainPools(nullptr);
    // The emptied pool goes with the pass.
    EXPECT_EQ(Manager().PoolCount(), 0);
}

TEST_F(ConnectionPoolServer, MaintenanceKeepsAConnectionReturnedSinceTheLastPassWithoutARequest) {
    std::vector<std::unique_ptr<TMyConnection>> cs;
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        cs.push_back(NewPooled(100));
        cs.back()->GetPoolingOptions().MinPoolSize = 3;
        cs.back()->Connect();
        ids.push_back(Query(*cs.back(), "SELECT CONNECTION_ID()"));
    }
    for (auto& c : cs) c->Disconnect();
    Manager().MaintainPools(nullptr);
    // Which of the three sessions comes out does not matter, since all of them are killed below;
    // one simply counts as used since the last pass.
    cs[0]->Connect();
    cs[0]->Disconnect();
    // Killing every session makes the server check visible: a connection the next pass asks about
    // is found dead, and one it skips stays counted.
    for (const std::string& id : ids) Exec("KILL " + id);
    Manager().MaintainPools(nullptr);
    // The two checked on the server were dead and closed; the recent one was not asked.
    EXPECT_EQ(Pool(0).PooledConnectionsCount(), 1);
}

// Each flag moves one setting away from the first component's. The cases set exactly one flag, so
// a failure points to the setting that was left out of the pool key.
struct SeparatePoolCase {
    const char* name;
    bool upperUserName;
    bool upperDatabaseName;
    bool otherPassword;
};

// googletest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SeparatePoolCase& k, std::ostream* os) {
    *os << k.name;
}

class ConnectionPoolKeys : public ConnectionPoolServer,
                           public testing::WithParamInterface<SeparatePoolCase> {};

TEST_P(ConnectionPoolKeys, SettingsThatDifferGetTheirOwnPool) {
    const SeparatePoolCase& k = GetParam();
    const std::string account = k.upperUserName ? upperUser : user;
    const std::string db = k.upperDatabaseName ? upperDatabase : database;
    auto first = NewPooled(4);
    first->Connect();
    first->Disconnect();
    // A new component with the other settings, then the first one changed to them: a
    // connect goes by the settings of the moment, not by those of an earlier connect.
    auto second = NewPooled(4);
    for (TMyConnection* c : {second.get(), first.get()}) {
        SCOPED_TRACE(c == first.get() ? "first, changed" : "second");
        c->SetUsername(Utf8ToUtf16(account));
        c->SetDatabase(Utf8ToUtf16(db));
        if (k.otherPassword) c->SetPassword(u"wrong");
        const String raised = RaisedMessage([&] { c->Connect(); });
        // Two in both rounds: the first component's original pool and the one for the changed
        // settings, which the changed first component joins in the second round. A refused login
        // leaves the count at two as well.
        EXPECT_EQ(Manager().PoolCount(), 2);
        if (k.otherPassword) {
            // Had the password been left out of the key, the idle session opened with the right
            // password could have been handed out and no error raised.
            EXPECT_NE(Utf16ToUtf8(raised).find("Access denied"), std::string::npos)
                << Utf16ToUtf8(raised);
            continue;
        }
        ASSERT_EQ(raised, u"(no error)");
        // CURRENT_USER() answers name@host; the part before the @ is compared with its case
        // intact.
        EXPECT_EQ(Query(*c, "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"), account);
        EXPECT_EQ(Query(*c, "SELECT DATABASE()"), db);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ConnectionPoolKeys,
    testing::Values(SeparatePoolCase{"UserNameInOtherCase", true, false, false},
                    SeparatePoolCase{"DatabaseInOtherCase", false, true, false},
                    SeparatePoolCase{"OtherPassword", false, false, true}),
    [](const testing::TestParamInfo<SeparatePoolCase>& info) {
        // The name becomes part of the test's name, so it must be unique and hold only letters,
        // digits or underscores.
        return std::string(info.param.name);
    });

TEST_F(ConnectionPoolServer, ClearWhileTakenKeepsThePoolUntilTheConnectionIsBack) {
    auto a = NewPooled(4);
    a->Connect();
    const std::string id = Query(*a, "SELECT CONNECTION_ID()");
    // The connection is still in use, so the pool cannot go yet and remains counted.
    TMyConnectionPoolManager::Class().Clear();
    EXPECT_EQ(Manager().PoolCount(), 1);
    a->Disconnect();  // back to the cleared pool: closed, not kept
    EXPECT_TRUE(SessionGoes(id));
    auto b = NewPooled(4);
    b->Connect();
    EXPECT_NE(Query(*b, "SELECT CONNECTION_ID()"), id);
    TMyConnectionPoolManager::Class().Clear();
}

TEST_F(ConnectionPoolServer, PasswordWithSeparatorsLogsInThroughTheConnectString) {
    std::unique_ptr<TMyConnection> c(platform::Create<TMyConnection>());
    // The double quotes keep the semicolon and equals sign inside the password from being read as
    // the end of the value or a new key.
    c->SetConnectString(Utf8ToUtf16(
        "Data Source=" + server->host + ";Port=" + std::to_string(server->port) + ";User ID=" +
        quotedUser + ";Password=\"a;b=c\";Database=" + database + ";Login Prompt=False"));
    // Checked before connecting, so a parsing mistake shows up apart from a refused login.
    EXPECT_EQ(Utf16ToUtf8(c->GetPassword()), "a;b=c");
    c->Connect();
    EXPECT_EQ(Query(*c, "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"), quotedUser);
    // The text read back logs in as well.
    std::unique_ptr<TMyConnection> d(platform::Create<TMyConnection>());
    // This works only if the text carries the password and quotes it again.
    d->SetConnectString(c->GetConnectString());
    d->Connect();
    EXPECT_EQ(Query(*d, "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"), quotedUser);
}

}  // namespace
}  // namespace dal::test

namespace dal::test {
namespace {

// What an active monitor's OnSQL hears of the pool, with the given trace flags.
std::vector<std::string> PoolTraces(TDATraceFlags flags, const std::function<void()>& work,
                                    std::vector<platform::TObject*>* senders = nullptr) {
    std::unique_ptr<TMyMonitor> monitor(platform::Create<TMyMonitor>());
    monitor->SetOptions(0);
    monitor->SetTraceFlags(flags);
    std::vector<std::string> heard;
    monitor->SetOnSQL([&](platform::TObject* sender, const String& text, TDATraceFlag flag) {
        // Other trace kinds are dropped here, so the callers can compare the complete list.
        if (flag != tfPool) return;
        heard.push_back(Utf16ToUtf8(text));
        if (senders) senders->push_back(sender);
    });
    // Switched on last, once the options, flags and handler are in place, so the first trace of
    // the work is not missed.
    monitor->SetActive(true);
    // The handler appends without a lock, so the work should not cause traces on several threads
    // at once.
    work();
    return heard;
}

TEST_F(ConnectionPoolServer, MonitorHearsThePoolsLifeWithItsIdleCount) {
    auto c = NewPooled(4);
    std::vector<platform::TObject*> senders;
    const std::vector<std::string> heard = PoolTraces(
        DefaultTraceFlags | TraceFlag(tfPool),
        [&] {
            c->Connect();
            c->Disconnect();
            c->Connect();
            c->Disconnect();
            // Called inside the traced work, while the monitor is active, so the closing of the
            // idle connection and of the pool is heard too.
            FreePoolManagerList();
        },
        &senders);
    // The number is the idle count after the step: a new connection goes straight to its user and
    // leaves 0, a return makes it 1, and the second Connect takes that one back to 0. No second
    // "created" line appears because the connection is reused.
    const std::vector<std::string> expected = {
        "Connection pool created",
        "Connection created in pool. Pool has 0 connection(s)",
        "Connection taken from pool. Pool has 0 connection(s)",
        "Connection returned to pool. Pool has 1 connection(s)",
        "Connection taken from pool. Pool has 0 connection(s)",
        "Connection returned to pool. Pool has 1 connection(s)",
        "Connection destroyed in pool. Pool has 0 connection(s)",
        "Connection pool destroyed",
    };
    EXPECT_EQ(heard, expected);
    ASSERT_FALSE(senders.empty());
    // The pointers are only compared and not followed, since the pools were already freed during
    // the traced work.
    for (platform::TObject* sender : senders) EXPECT_EQ(sender, senders.front());
}

TEST_F(ConnectionPoolServer, MonitorWithoutThePoolFlagHearsNothingOfThePool) {
    auto c = NewPooled(4);
    // The same connect and disconnect as above, without tfPool added. The empty result also fixes
    // that DefaultTraceFlags does not include pool traces.
    EXPECT_TRUE(PoolTraces(DefaultTraceFlags, [&] {
                    c->Connect();
                    c->Disconnect();
                }).empty());
}

}  // namespace
}  // namespace dal::test
