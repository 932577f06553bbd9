// The MySQL monitor on the test server: what OnSQL hears of connects, statements, parameters,
// transactions and server errors; the statement as sent; the handle texts; the debug hook
// without a monitor; the first of two monitors; and the viewer's paired events.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../MonitorViewer.h"
#include "ServerObjects.h"
#include "components/access/DBMonitorClient.h"
#include "components/mysql/VorloMonitor.h"
#include "components/mysql/ZoViridi.h"
#include "foundation/CRFunctions.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Runs MySQL components against the test server and compares what a monitor reports with exact
// texts, flags and senders. The fixture supplies an unopened connection; a test attaches its
// monitor first, then connects, runs statements or moves a transaction, and finally reads what was
// collected. Text events go through the OnSQL callback into a vector, while the viewer tests have
// the monitor send messages to a local port and wait until they arrive. The active monitor and the
// debug hook are reached through static or free functions rather than through the connection, so
// each test keeps its own in locals that end with it.
struct Heard {
    std::string text;
    TDATraceFlag flag;
    // Borrowed, and only ever compared by address, so it says which component raised the event
    // without being dereferenced.
    platform::TObject* sender;
};

// An active MySQL monitor that writes down what OnSQL hears.
struct Listening {
    // The callback captures this, so the object must stay where it was built for as long as its
    // monitor can raise events. The handler is set before activation, so nothing raised from then
    // on is missed.
    explicit Listening(TMonitorOptions options = 0) {
        monitor.reset(platform::Create<TMyMonitor>());
        monitor->SetOptions(options);
        monitor->SetOnSQL([this](platform::TObject* sender, const String& text, TDATraceFlag flag) {
            heard.push_back({Utf16ToUtf8(text), flag, sender});
        });
        monitor->SetActive(true);
    }
    // Swapping with an empty vector hands over the events and clears the log in one step, so the
    // next call returns only what came after this one.
    std::vector<Heard> Take() {
        std::vector<Heard> taken;
        taken.swap(heard);
        return taken;
    }
    std::unique_ptr<TMyMonitor> monitor;
    std::vector<Heard> heard;
};

// Owns the connection that the statement helpers borrow. Queries and commands are locals of a test
// body, so they are destroyed before the fixture's connection.
class MonitorServer : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        // The base may leave server null, and the lines below dereference it.
        if (!server) return;
        my.reset(platform::Create<TMyConnection>());
        // The name is visible in the results: handle texts show it after the object's own, and
        // viewer events carry it as ObjectName or ParentName.
        my->SetName(u"C1");
        my->SetServer(Utf8ToUtf16(server->host));
        my->SetUsername(Utf8ToUtf16(server->user));
        my->SetPassword(Utf8ToUtf16(server->password));
        my->SetPort(server->port);
        my->SetDatabase(Utf8ToUtf16(server->database));
        // A new connection has its login prompt on; the credentials set above are meant to be used
        // without asking.
        my->SetLoginPrompt(false);
    }
    // The caller owns the query, which is neither prepared nor opened here. With an empty name the
    // component stays unnamed, which changes both its object ID and its display name.
    std::unique_ptr<TMyQuery> NewQuery(const String& sql, const String& name = String()) {
        std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
        if (!name.empty()) query->SetName(name);
        query->SetConnection(my.get());
        query->GetSQL().SetText(sql);
        return query;
    }
    std::unique_ptr<TMyCommand> NewCommand(const String& sql) {
        std::unique_ptr<TMyCommand> command(platform::Create<TMyCommand>());
        command->SetConnection(my.get());
        command->GetSQL().SetText(sql);
        return command;
    }
    // Builds the tail of connect and transaction texts: user "joe" on host "db" gives "joe@db", so
    // a connect reads "Connect: joe@db".
    std::string UserAtServer() const { return server->user + "@" + server->host; }

    std::unique_ptr<TMyConnection> my;
};

// The cases share one session and depend on their order: connect comes first, the savepoint cases
// need the transaction opened by "start", "commit" ends it, and disconnect comes last.
TEST_F(MonitorServer, OnSQLHearsEachOperationWithItsTextAndFlag) {
    Make("CREATE TABLE mon_heard (id INT PRIMARY KEY, v VARCHAR(10))",
         "DROP TABLE IF EXISTS mon_heard");
    // Created after the table, so the statements that set up the table stay out of the log.
    Listening log;
    const std::string us = UserAtServer();
    std::unique_ptr<TMyQuery> query = NewQuery(u"SELECT id FROM mon_heard");
    std::unique_ptr<TMyCommand> insert = NewCommand(u"INSERT INTO mon_heard VALUES (1, :P1)");
    std::unique_ptr<TMyQuery> missing = NewQuery(u"SELECT * FROM mon_no_such_table");
    struct Case {
        const char* what;
        std::function<void()> action;
        // Compared as a whole and in order, so a missing, extra or swapped event fails the case.
        std::vector<std::pair<TDATraceFlag, std::string>> expected;
    };
    const Case cases[] = {
        {"connect", [&] { my->Connect(); }, {{tfConnect, "Connect: " + us}}},
        {"open",
         [&] { query->Open(); },
         {{tfQExecute, "SELECT id FROM mon_heard"}, {tfMisc, "SELECT id FROM mon_heard"}}},
        {"execute with a parameter",
         [&] {
             // The first event keeps :P1 in the statement and lists the parameter on a new line
             // with type, length and direction: "abc" has three characters, hence String[3],IN.
             // The second event shows the statement with the quoted value in place of :P1.
             TDAParam* p1 = insert->ParamByName(u"P1");
             p1->SetParamType(platform::ptInput);
             p1->SetDataType(platform::ftString);
             p1->SetAsString(u"abc");
             insert->Execute();
         },
         {{tfQExecute, "INSERT INTO mon_heard VALUES (1, :P1)\r\n:P1(String[3],IN)='abc'"},
          {tfMisc, "INSERT INTO mon_heard VALUES (1, 'abc')"}}},
        {"start", [&] { my->StartTransaction(); }, {{tfTransact, "Start: " + us}}},
        {"savepoint",
         [&] { my->Savepoint(u"sp1"); },
         {{tfTransact, "Savepoint sp1 "}, {tfTransact, "Savepoint sp1 "}}},
        {"rollback to savepoint",
         [&] { my->RollbackToSavepoint(u"sp1"); },
         {{tfTransact, "Rollback to savepoint sp1 "}, {tfTransact, "Rollback to savepoint sp1 "}}},
        {"release savepoint",
         [&] { my->ReleaseSavepoint(u"sp1"); },
         {{tfTransact, "Release savepoint sp1 "}, {tfTransact, "Release savepoint sp1 "}}},
        {"commit", [&] { my->Commit(); }, {{tfTransact, "Commit: " + us}}},
        {"rollback",
         [&] {
             // The commit case closed the earlier transaction, so this one needs its own start,
             // which is heard as well.
             my->StartTransaction();
             my->Rollback();
         },
         {{tfTransact, "Start: " + us}, {tfTransact, "Rollback: " + us}}},
        {"server error",
         [&] { EXPECT_THROW(missing->Open(), EDAError); },
         {{tfQExecute, "SELECT * FROM mon_no_such_table"},
          {tfMisc, "SELECT * FROM mon_no_such_table"},
          // The server's SQL state stays at the start of its message.
          {tfError,
           "Error: #42S02Table '" + server->database + ".mon_no_such_table' doesn't exist"}}},
        {"disconnect", [&] { my->Disconnect(); }, {{tfConnect, "Disconnect: " + us}}},
    };
    for (const Case& c : cases) {
        c.action();
        // Emptying the log after each action keeps one case's events out of the next comparison.
        std::vector<Heard> heard = log.Take();
        std::vector<std::pair<TDATraceFlag, std::string>> got;
        for (const Heard& h : heard) got.emplace_back(h.flag, h.text);
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // The insert ran before any transaction was started, so the later rollback does not touch it.
    // Columns are separated by a tab and the row ends with a newline.
    EXPECT_EQ(Rows("SELECT id, v FROM mon_heard"), "1\tabc\n");
}

TEST_F(MonitorServer, SendersAreTheTracedComponentsAndAServerErrorsComponent) {
    Listening log;
    std::unique_ptr<TMyQuery> query = NewQuery(u"SELECT 1 AS one");
    std::unique_ptr<TMyQuery> missing = NewQuery(u"SELECT * FROM mon_no_such_table");
    // Nothing has connected yet, so Open connects first and the connection itself raises the
    // earliest event.
    query->Open();
    EXPECT_THROW(missing->Open(), EDAError);
    std::vector<Heard> heard = log.Take();
    // Stops the test here on an empty log, since front() needs an element.
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().sender, my.get());  // the implicit connect
    for (const Heard& h : heard) {
        if (h.text == "SELECT 1 AS one") {
            EXPECT_EQ(h.sender, query.get());
        }
        // A server error is reported for the query that caused it, not for the connection that
        // carried the statement.
        if (h.flag == tfError) {
            EXPECT_EQ(h.sender, missing.get());
        }
    }
}

TEST_F(MonitorServer, HandledTextsNameTheObjectAndItsConnection) {
    Listening log(MonitorOption(moHandled));
    std::unique_ptr<TMyQuery> query = NewQuery(u"SELECT 1 AS one", u"Q1");
    // Named objects hash their address and name; an unnamed one is its address.
    auto idOf = [](platform::TComponent* c) {
        // The key is the address as 16 hex digits followed by the name. HashBuffer takes a length
        // in bytes and a String unit has two, so for "Q1" the key is 18 units and 36 bytes.
        String key = platform::IntToHex(reinterpret_cast<uintptr_t>(c), 16) + c->Name();
        return platform::IntToHex(HashBuffer(key.data(), int(key.size() * 2), 0), 8);
    };
    // The object comes first and its connection second, with a space on either side because the
    // text is appended to the event's own.
    const String handle = u" [Q1$" + idOf(query.get()) + u"; C1$" + idOf(my.get()) + u"] ";
    EXPECT_EQ(log.monitor->GetObjectHandleText(query.get()), handle);
    my->Connect();
    // A connect is raised by the connection itself, so the brackets hold one entry instead of an
    // object and its connection.
    const std::string connectText =
        "Connect: " + UserAtServer() + " [C1$" + Utf16ToUtf8(idOf(my.get())) + "] ";
    ASSERT_FALSE(log.heard.empty());
    EXPECT_EQ(log.heard.front().text, connectText);
    std::unique_ptr<TMyQuery> unnamed = NewQuery(u"SELECT 2");
    // The cast keeps the low 32 bits of the address: 0x00007F12A0B0C0D0 becomes 0xA0B0C0D0.
    EXPECT_EQ(TCustomDASQLMonitor::GetObjectID(unnamed.get()),
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(unnamed.get())));
    // Without a name, the class name and the ID in eight hex digits stand in for it.
    EXPECT_EQ(TCustomDASQLMonitor::GetObjectName(unnamed.get()),
              u"TMyQuery ($" +
                  platform::IntToHex(TCustomDASQLMonitor::GetObjectID(unnamed.get()), 8) + u")");
    // Without moHandled every handle text is empty.
    log.monitor->SetOptions(0);
    EXPECT_EQ(log.monitor->GetObjectHandleText(query.get()), u"");
}

TEST_F(MonitorServer, WithoutAMonitorOnlyTheDebugHookHearsStatementsAndOnlyBefore) {
    // An active monitor would also make components trace, so the test is meaningless unless none
    // is left over.
    ASSERT_EQ(TCustomMySQLMonitor::ActiveMonitor(), nullptr);
    std::vector<std::string> calls;
    // The handler writes into a local vector, so it must not stay installed after this test; the
    // guard ties it to this scope.
    platform::Restore<TDAShowDebugProc> hook(
        ShowDebugHook(),
        [&](platform::TObject*, const String& sql, TDAParams*, const String& caption) {
            calls.push_back(Utf16ToUtf8(caption) + ": " + Utf16ToUtf8(sql));
        });
    // Components trace without a monitor only in debug mode.
    std::unique_ptr<TMyQuery> quiet = NewQuery(u"SELECT 3");
    // This statement is absent from the expected list, which shows that a query without SetDebug
    // does not reach the hook.
    quiet->Open();
    // The trailing spaces are deliberate: the expected texts end at "one", so the hook gets the
    // statement trimmed.
    std::unique_ptr<TMyQuery> query = NewQuery(u"SELECT 1 AS one   ");
    query->SetDebug(true);
    // Preparing separately leaves Open with just an Execute to report. Close adds no entry, and
    // UnPrepare adds the last one for this query.
    query->Prepare();
    query->Open();
    query->Close();
    query->UnPrepare();
    std::unique_ptr<TMyCommand> command = NewCommand(u"DO 1");
    command->SetDebug(true);
    // Executed without an explicit Prepare, the command reports a single Execute entry.
    command->Execute();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"Prepare: SELECT 1 AS one", "Execute: SELECT 1 AS one",
                                        "Unprepare: SELECT 1 AS one", "Execute: DO 1"}));
}

TEST_F(MonitorServer, OfTwoMonitorsTheFirstMadeTraces) {
    Listening first;
    Listening second;
    EXPECT_EQ(TCustomMySQLMonitor::ActiveMonitor(), first.monitor.get());
    my->Connect();
    EXPECT_EQ(first.heard.size(), 1u);
    EXPECT_TRUE(second.heard.empty());
    // Destroying the active monitor does not promote the second one, although it is still active,
    // so the disconnect below is heard by nobody.
    first.monitor.reset();
    EXPECT_EQ(TCustomMySQLMonitor::ActiveMonitor(), nullptr);
    my->Disconnect();
    EXPECT_TRUE(second.heard.empty());
}

TEST_F(MonitorServer, TheViewerGetsEveryEventAsAStartAndEndPairWithRowsAffected) {
    Make("CREATE TABLE mon_viewer (id INT PRIMARY KEY)", "DROP TABLE IF EXISTS mon_viewer");
    // Three rows give the later UPDATE a row count that can be checked.
    Exec("INSERT INTO mon_viewer VALUES (1), (2), (3)");
    // Must exist before the monitor is configured, because the monitor needs its port.
    MonitorViewer viewer;
    std::unique_ptr<TMyMonitor> monitor(platform::Create<TMyMonitor>());
    monitor->SetOptions(MonitorOption(moDBMonitor));
    monitor->GetDBMonitorOptions().SetHost(u"127.0.0.1");
    monitor->GetDBMonitorOptions().SetPort(viewer.Port());
    // Activation follows the host and port settings, since the monitor starts talking to the
    // viewer from here on.
    monitor->SetActive(true);
    my->Connect();
    std::unique_ptr<TMyCommand> update = NewCommand(u"UPDATE mon_viewer SET id = id + 10");
    update->Execute();
    my->Disconnect();
    // Deactivating sends the closing message that the wait below looks for.
    monitor->SetActive(false);
    // Messages arrive asynchronously. The closing one has type mtEvent and comes last, so once it
    // is at the back everything before it has arrived.
    ASSERT_TRUE(WaitUntil([&] {
        auto got = viewer.Messages(0);
        return !got.empty() && got.back()->MessageType == mtEvent;
    }));
    EXPECT_TRUE(viewer.WellFormed(0));
    auto got = viewer.Messages(0);
    // One startup message, three start and end pairs and one closing message make 8. The fixed
    // indexes below rely on this, so a different count stops the test.
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[0]->MessageType, mtStartup);
    EXPECT_EQ(static_cast<TStartupMessage&>(*got[0]).Description, u"Vorlo monitoring is started");
    const int32_t types[] = {etConnect, etExecute, etDisconnect};
    // Pairs begin after the startup message: i = 0 reads 1 and 2, i = 1 reads 3 and 4, i = 2 reads
    // 5 and 6.
    for (int i = 0; i < 3; ++i) {
        // A message of another class casts to null, and the assertion below stops before it is
        // read.
        auto* start = dynamic_cast<TEventStartMessage*>(got[size_t(1 + 2 * i)].get());
        auto* end = dynamic_cast<TEventEndMessage*>(got[size_t(2 + 2 * i)].get());
        ASSERT_TRUE(start && end) << i;
        EXPECT_EQ(start->EventType, types[i]);
        EXPECT_EQ(end->EventType, types[i]);
        EXPECT_EQ(start->EventID, end->EventID);
        EXPECT_EQ(end->Failed, 0);
    }
    auto& connect = static_cast<TEventStartMessage&>(*got[1]);
    EXPECT_EQ(connect.ObjectName, u"C1");
    EXPECT_EQ(connect.ObjectType, otConnection);
    EXPECT_EQ(connect.ObjectTypeName, u"TMyConnection");
    // A connect has no statement, so the SQL field carries the login facts instead, one per line.
    EXPECT_EQ(connect.SQL, u"Username=" + Utf8ToUtf16(server->user) + u"\r\nServer=" +
                               Utf8ToUtf16(server->host));
    auto& execute = static_cast<TEventStartMessage&>(*got[3]);
    EXPECT_EQ(execute.SQL, u"UPDATE mon_viewer SET id = id + 10");
    EXPECT_EQ(execute.ObjectType, otCommand);
    EXPECT_EQ(execute.ParentName, u"C1");
    EXPECT_EQ(execute.ParentType, otConnection);
    // Adding 10 turns 1, 2, 3 into 11, 12, 13, so all three rows change and no primary key
    // collides on the way.
    EXPECT_EQ(static_cast<TEventEndMessage&>(*got[4]).RowsAffected, 3);
    EXPECT_EQ(static_cast<TEventMessage&>(*got[7]).Description, u"Vorlo monitoring is finished");
}

TEST_F(MonitorServer, AServerErrorReachesTheViewerAsTheEndOfTheLatestEvent) {
    MonitorViewer viewer;
    std::unique_ptr<TMyMonitor> monitor(platform::Create<TMyMonitor>());
    monitor->SetOptions(MonitorOption(moDBMonitor));
    monitor->GetDBMonitorOptions().SetHost(u"127.0.0.1");
    monitor->GetDBMonitorOptions().SetPort(viewer.Port());
    monitor->SetActive(true);
    my->Connect();
    std::unique_ptr<TMyQuery> missing = NewQuery(u"SELECT * FROM mon_no_such_table");
    EXPECT_THROW(missing->Open(), EDAError);
    // The monitor stays active here, so no closing message comes; the wait looks for a failed end
    // event instead.
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& m : viewer.Messages(0))
            if (m->MessageType == mtEventEnd && static_cast<TEventEndMessage&>(*m).Failed)
                return true;
        return false;
    }));
    auto got = viewer.Messages(0);
    // Zero means that no execute event has been seen yet.
    int32_t executeID = 0;
    // Walking in arrival order keeps executeID at the latest execute start, which is the one a
    // failed end must refer to.
    for (const auto& m : got) {
        if (m->MessageType == mtEventStart &&
            static_cast<TEventStartMessage&>(*m).EventType == etExecute)
            executeID = static_cast<TEventStartMessage&>(*m).EventID;
        if (m->MessageType != mtEventEnd || !static_cast<TEventEndMessage&>(*m).Failed) continue;
        auto& failed = static_cast<TEventEndMessage&>(*m);
        // The failed end is typed etMisc although it carries the ID of an execute event, so
        // pairing must go by ID and not by type.
        EXPECT_EQ(failed.EventType, etMisc);
        EXPECT_EQ(failed.EventID, executeID);
        EXPECT_NE(Utf16ToUtf8(failed.ErrorText).find("mon_no_such_table"), std::string::npos);
    }
    // Without this, a failed end with ID 0 would match the initial value even if no execute had
    // been reported.
    EXPECT_NE(executeID, 0);
}

}  // namespace
}  // namespace dal::test
