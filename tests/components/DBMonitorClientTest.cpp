// The monitor viewer client against a viewer on a loopback port that decodes the stream: the
// byte layout, every message type, a message larger than the buffer, the reconnect back-off,
// a restarted viewer, a viewer that never reads, a sender woken after a quiet spell and many
// tracing threads at once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MonitorViewer.h"
#include "components/access/DBMonitorClient.h"
#include "platform/Sync.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A packer connected to the viewer.
std::unique_ptr<TSocketMessagePacker> OpenPacker(const MonitorViewer& viewer) {
    auto packer = std::make_unique<TSocketMessagePacker>();
    packer->SetHost(u"127.0.0.1");
    packer->SetPort(viewer.Port());
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one. After a failed open the caller still gets a packer, only an
    // unconnected one.
    EXPECT_TRUE(packer->Open());
    return packer;
}

// The object fields of a start message, or of the event it is made from: query Q1 on a
// connection of the given name.
template <class Message>
void NameQueryOnConnection(Message& message, const String& connectionName) {
    // The template serves TEventStartMessage and TMonitorEvent alike, as both have these field
    // names. ExpectQueryOnConnection checks the same values, so the two helpers have to change
    // together. The negative id shows that the sign survives the trip.
    message.ObjectID = -5;
    message.ObjectName = u"Q1";
    message.ObjectType = 4;
    message.ObjectTypeName = u"TMyQuery";
    message.ParentID = 6;
    message.ParentName = connectionName;
    message.ParentType = 1;
    message.ParentTypeName = u"TMyConnection";
}

void ExpectQueryOnConnection(const TEventStartMessage& message, const String& connectionName) {
    EXPECT_EQ(message.ObjectID, -5);
    EXPECT_EQ(message.ObjectName, u"Q1");
    EXPECT_EQ(message.ObjectType, 4);
    EXPECT_EQ(message.ObjectTypeName, u"TMyQuery");
    EXPECT_EQ(message.ParentID, 6);
    EXPECT_EQ(message.ParentName, connectionName);
    EXPECT_EQ(message.ParentType, 1);
    EXPECT_EQ(message.ParentTypeName, u"TMyConnection");
}

TEST(MonitorStream, FieldsAreBigEndianIntegersAndCountedUtf8Strings) {
    struct Case {
        const char* what;
        TEventMessage message;
        Bytes expected;
    };
    TEventMessage empty;
    TEventMessage abc;
    abc.ProcessId = 1000;
    abc.Description = u"abc";
    TEventMessage wide;
    wide.EventType = -2;
    wide.Description = u"\u00e4";
    // After the leading integer come the process id, the event type and the byte count of the
    // description. 1000 is 0x03E8, high byte first, and -2 is FF FF FF FE. The count is in bytes
    // and not characters: the single character U+00E4 takes C3 A4 and is counted as 2.
    const Case cases[] = {
        {"empty string", empty, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"abc and 1000", abc, {0, 0, 0, 1, 0, 0, 3, 0xE8, 0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}},
        {"negative and UTF-8",
         wide,
         {0, 0, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 2, 0xC3, 0xA4}},
    };
    MonitorViewer viewer;
    auto packer = OpenPacker(viewer);
    // The messages follow one another with no separator, so the expected stream is simply the rows
    // joined in the order they were written.
    Bytes all;
    for (const Case& c : cases) {
        packer->WriteMessage(c.message);
        all.insert(all.end(), c.expected.begin(), c.expected.end());
    }
    // The bytes may arrive in pieces, so the test waits for the full length. Accepting a longer
    // stream ends the wait as well, and the comparison after it then fails on the surplus.
    ASSERT_TRUE(WaitUntil([&] { return viewer.Bytes(0).size() >= all.size(); }));
    EXPECT_EQ(viewer.Bytes(0), all);
}

TEST(MonitorStream, EveryMessageTypeArrivesWithEveryFieldAsWritten) {
    TEventMessage event;
    event.ProcessId = 7;
    event.EventType = 3;
    event.Description = u"event";
    TStartupMessage startup;
    startup.ProcessId = 8;
    startup.Description = u"started";
    startup.ExeName = u"/usr/bin/club";
    TEventStartMessage start;
    start.ProcessId = 9;
    start.EventType = 10;
    start.Description = u"SQL Execute: SELECT 1";
    start.EventID = 42;
    // A value above the signed 32-bit range, so a reader that treated the tick count as signed
    // would show a difference.
    start.StartTime = 0xFFFFFFF0u;
    NameQueryOnConnection(start, u"C1");
    start.SQL = u"SELECT :P1";
    // The second parameter has three empty strings, which checks that a zero length is written and
    // read without shifting the fields after it.
    start.Params = {{u"P1", u"String[3]", u"IN", u"'abc'"}, {u"P2", u"", u"", u""}};
    start.CallStack = {u"first", u"second"};
    TEventEndMessage end;
    end.ProcessId = 9;
    end.EventType = 10;
    end.Description = u"done";
    // The same id as in the start message; it is what ties an end to its start.
    end.EventID = 42;
    end.EndTime = 123456;
    end.Failed = 1;
    end.ErrorText = u"Error: gone";
    end.Params = {{u"P1", u"Integer", u"OUT", u"5"}};
    end.RowsAffected = 3;

    MonitorViewer viewer;
    auto packer = OpenPacker(viewer);
    packer->WriteMessage(event);
    packer->WriteMessage(startup);
    // Besides giving its answer, CheckActive puts a probe on the stream between startup and start.
    // That makes five messages out of four WriteMessage calls.
    EXPECT_TRUE(packer->CheckActive());
    packer->WriteMessage(start);
    packer->WriteMessage(end);
    // With true as second argument the list includes the probe, found at index 2 below.
    ASSERT_TRUE(WaitUntil([&] { return viewer.Messages(0, true).size() == 5; }));
    auto got = viewer.Messages(0, true);

    // The cast gives null when the decoder built another type, and the ASSERT then stops the test
    // before the pointer is used. The same pattern guards the other messages.
    auto* e = dynamic_cast<TEventMessage*>(got[0].get());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->MessageType, mtEvent);
    EXPECT_EQ(e->ProcessId, 7);
    EXPECT_EQ(e->EventType, 3);
    EXPECT_EQ(e->Description, u"event");

    auto* s = dynamic_cast<TStartupMessage*>(got[1].get());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ProcessId, 8);
    EXPECT_EQ(s->Description, u"started");
    EXPECT_EQ(s->ExeName, u"/usr/bin/club");

    EXPECT_EQ(got[2]->MessageType, mtProbe);

    auto* b = dynamic_cast<TEventStartMessage*>(got[3].get());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->ProcessId, 9);
    EXPECT_EQ(b->EventType, 10);
    EXPECT_EQ(b->Description, start.Description);
    EXPECT_EQ(b->EventID, 42);
    EXPECT_EQ(b->StartTime, 0xFFFFFFF0u);
    ExpectQueryOnConnection(*b, u"C1");
    EXPECT_EQ(b->SQL, u"SELECT :P1");
    ASSERT_EQ(b->Params.size(), 2u);
    EXPECT_EQ(b->Params[0].Name, u"P1");
    EXPECT_EQ(b->Params[0].DataType, u"String[3]");
    EXPECT_EQ(b->Params[0].ParamType, u"IN");
    EXPECT_EQ(b->Params[0].Value, u"'abc'");
    EXPECT_EQ(b->Params[1].Name, u"P2");
    EXPECT_EQ(b->Params[1].Value, u"");
    // The call stack is the last field of the start message, so its arrival in the right order
    // also shows that the reader consumed what precedes it to the byte.
    EXPECT_EQ(b->CallStack, (std::vector<String>{u"first", u"second"}));

    auto* d = dynamic_cast<TEventEndMessage*>(got[4].get());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->EventID, 42);
    EXPECT_EQ(d->EndTime, 123456u);
    EXPECT_EQ(d->Failed, 1);
    EXPECT_EQ(d->ErrorText, u"Error: gone");
    ASSERT_EQ(d->Params.size(), 1u);
    EXPECT_EQ(d->Params[0].DataType, u"Integer");
    EXPECT_EQ(d->Params[0].ParamType, u"OUT");
    EXPECT_EQ(d->RowsAffected, 3);
    EXPECT_TRUE(viewer.WellFormed(0));
}

TEST(MonitorStream, ASQLTextLargerThanTheBufferArrivesWholeInSeveralWrites) {
    MonitorViewer viewer;
    auto packer = OpenPacker(viewer);
    TEventStartMessage start;
    start.SQL = String(40000, u'x');
    // A different last character makes a lost or misplaced tail visible; with 40000 equal
    // characters only the length could tell.
    start.SQL[39999] = u'y';
    // The count is taken as a difference, so writes made while the connection was opened do not
    // matter.
    int writesBefore = packer->WriteCount();
    packer->WriteMessage(start);
    EXPECT_GE(packer->WriteCount() - writesBefore, 2);
    // The buffer must stay within its limit; a long text has to leave in portions and not by
    // growing the buffer.
    EXPECT_LE(packer->BufferLength(), TSocketMessagePacker::MaxBufferSize);
    ASSERT_TRUE(WaitUntil([&] { return viewer.Messages(0).size() == 1; }));
    auto messages = viewer.Messages(0);
    auto* got = dynamic_cast<TEventStartMessage*>(messages[0].get());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->SQL, start.SQL);
}

// Texts around the buffer's size, queued behind one another so that each starts part way
// into the buffer: ASCII ones and others, which take different ways into it.
TEST(MonitorStream, TextsAroundTheBufferSizeArriveWholeBehindOneAnother) {
    constexpr int Max = TSocketMessagePacker::MaxBufferSize;
    struct Case {
        int length;
        char16_t last;
    };
    // Even the texts of Max - 40 characters do not fit together with their message, whose other
    // integers and string counts take more than 40 bytes. In UTF-8 the final U+00E4 takes two
    // bytes, so Max characters become Max + 1 bytes. The short text at the end shows that the
    // buffer is still in order after the long ones.
    const Case cases[] = {{Max - 40, u'y'}, {Max, u'y'},           {Max + 1, u'y'},
                          {Max, u'\u00e4'}, {Max - 40, u'\u00e4'}, {3, u'y'}};
    MonitorViewer viewer;
    auto packer = OpenPacker(viewer);
    std::vector<String> sent;
    for (const Case& c : cases) {
        TEventStartMessage start;
        start.SQL = String(size_t(c.length), u'x');
        start.SQL.back() = c.last;
        sent.push_back(start.SQL);
        // AppendMessage may leave the end of a message in the buffer, which is what makes the next
        // one start part way in. The limit must hold after each append.
        packer->AppendMessage(start);
        EXPECT_LE(packer->BufferLength(), Max);
    }
    // Sends what the last append left behind; without it the viewer could wait for the rest of the
    // final message.
    packer->FlushPending();
    ASSERT_TRUE(WaitUntil([&] { return viewer.Messages(0).size() == sent.size(); }));
    auto messages = viewer.Messages(0);
    for (size_t i = 0; i < sent.size(); ++i) {
        auto* got = dynamic_cast<TEventStartMessage*>(messages[i].get());
        ASSERT_TRUE(got);
        EXPECT_EQ(got->SQL, sent[i]) << "text " << i;
    }
}

TEST(MonitorStream, TruncatedOrLyingBytesRaiseAReadErrorInsteadOfReadingBeyond) {
    TEventStartMessage start;
    start.SQL = u"SELECT 1";
    start.Params = {{u"P", u"", u"", u""}};
    MonitorViewer viewer;
    auto packer = OpenPacker(viewer);
    packer->WriteMessage(start);
    ASSERT_TRUE(WaitUntil([&] { return viewer.Messages(0).size() == 1; }));
    // The bytes come from a real packer, so the cuts below follow the actual layout and need no
    // second description of it.
    const Bytes whole = viewer.Bytes(0);
    // Each proper prefix is tried, from no bytes to one byte short of the whole, so a cut falls
    // inside each field and at each border between fields. All of them have to raise a read error.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        TBufferMessageUnPacker unpacker(whole.data(), cut);
        EXPECT_THROW(ReadMonitorMessage(unpacker), platform::EReadError) << "cut at " << cut;
    }
    // A parameter count far beyond the bytes left.
    Bytes lying = whole;
    // From the end: the call-stack count, the parameter ("P" and three empty strings), its count.
    size_t countAt = whole.size() - 4 - (4 + 1 + 3 * 4) - 4;
    // Changing the high byte turns the count 1 into 0x7F000001, about 2.1 billion and still
    // positive, so a check for negative counts alone would let it pass.
    lying[countAt] = 0x7F;
    TBufferMessageUnPacker unpacker(lying.data(), lying.size());
    EXPECT_THROW(ReadMonitorMessage(unpacker), platform::EReadError);
}

// A clock the test moves by hand, in place for the length of the test.
class ManualClock {
public:
    ManualClock() {
        // The source keeps a pointer to this object, so the clock must outlive whatever reads the
        // ticks. The tests declare it before the monitor, which is then destroyed first.
        platform::SetTickCountSource([this] { return now.load(); });
    }
    ~ManualClock() { platform::ResetTickCountSource(); }
    // Atomic because the test thread moves the clock while the monitor's sender thread reads it.
    std::atomic<uint32_t> now{0xFFFFF000u};  // near the wrap, which must not matter
};

TMonitorEvent Event(int32_t type, const char16_t* description) {
    TMonitorEvent event;
    event.EventType = type;
    event.Description = description;
    return event;
}

TEST(DBMonitor, WithoutAViewerEventsAreDroppedAndConnectsWaitForTheReconnectTimeout) {
    int port = 0;
    {
        // A viewer is opened just to learn a port number and closed again at the end of the block,
        // which leaves a port that refuses connections.
        MonitorViewer closed;
        port = closed.Port();
    }
    ManualClock clock;
    TDBMonitor monitor;
    monitor.SetHost(u"127.0.0.1");
    monitor.SetPort(port);
    monitor.SetReconnectTimeout(200);
    struct Step {
        uint32_t advance;  // ms on the clock before the events
        int events;
        int attempts;  // connect attempts in all after them
    };
    // The first event tries at once. Twenty more at the same moment and five at 199 ms do not. At
    // 200 ms the second attempt is made, and the wait starts anew: 150 ms is too early, 210 ms
    // brings the third.
    const Step steps[] = {{0, 1, 1}, {0, 20, 1}, {199, 5, 1}, {1, 5, 2}, {150, 3, 2}, {60, 1, 3}};
    for (const Step& step : steps) {
        clock.now += step.advance;
        for (int i = 0; i < step.events; ++i) {
            TMonitorEvent event = Event(10, u"dropped");
            monitor.SendEvent(event);
        }
        // The queue has to be empty before the clock moves on, otherwise events of this step would
        // be judged by the time of the next one.
        ASSERT_TRUE(WaitUntil([&] { return monitor.QueuedCount() == 0; }));
        EXPECT_EQ(monitor.ConnectAttempts(), step.attempts) << "after +" << step.advance;
    }
    // The viewer that comes up later sees none of them.
    MonitorViewer late(port);
    // Moves past the 200 ms since the last failed attempt, so the next event is allowed to
    // connect.
    clock.now += 1000;
    TMonitorEvent event = Event(10, u"seen");
    monitor.SendEvent(event);
    // SendEvent produces a start and an end, and a new connection opens with the startup message,
    // which makes three.
    ASSERT_TRUE(WaitUntil([&] { return late.Messages(0).size() == 3; }));
    auto got = late.Messages(0);
    EXPECT_EQ(got[0]->MessageType, mtStartup);
    EXPECT_EQ(static_cast<TEventMessage&>(*got[1]).Description, u"seen");
    // SendEvent writes the number it assigned back into the caller's event, so it can be compared
    // with the one on the wire.
    EXPECT_EQ(static_cast<TEventStartMessage&>(*got[1]).EventID, event.EventID);
}

TEST(DBMonitor, ANewAddressIsTriedAtOnceAfterAFailedConnectToTheOldOne) {
    int closedPort = 0;
    {
        MonitorViewer closed;
        closedPort = closed.Port();
    }
    ManualClock clock;
    MonitorViewer viewer;
    TDBMonitor monitor;
    monitor.SetHost(u"127.0.0.1");
    monitor.SetPort(closedPort);
    TMonitorEvent lost = Event(10, u"lost");
    monitor.SendEvent(lost);
    // The first event has to be finished with the closed port before the port changes; otherwise
    // it could go to the new viewer and upset the counts below.
    ASSERT_TRUE(WaitUntil([&] { return monitor.QueuedCount() == 0; }));
    EXPECT_EQ(monitor.ConnectAttempts(), 1);
    // The clock stands still: only the new port lifts the back-off.
    monitor.SetPort(viewer.Port());
    TMonitorEvent seen = Event(10, u"seen");
    monitor.SendEvent(seen);
    ASSERT_TRUE(WaitUntil([&] { return viewer.Messages(0).size() == 3; }));
    EXPECT_EQ(static_cast<TEventMessage&>(*viewer.Messages(0)[1]).Description, u"seen");
    // One failed attempt at the old port and one successful attempt at the new one.
    EXPECT_EQ(monitor.ConnectAttempts(), 2);
}

TEST(DBMonitor, AfterTheViewerRestartsTheNextEventFollowsAStartupMessage) {
    // Held by pointer, so the viewer can be destroyed in the middle of the test and another one
    // opened on the same port.
    auto viewer = std::make_unique<MonitorViewer>();
    int port = viewer->Port();
    TDBMonitor monitor;
    monitor.SetCaption(u"Vorlo");
    monitor.SetHost(u"127.0.0.1");
    monitor.SetPort(port);
    monitor.SetReconnectTimeout(20);
    monitor.Startup();
    TMonitorEvent first = Event(10, u"first");
    monitor.SendEventStart(first);
    // The startup message and the start of the first event; SendEventStart alone sends no end.
    ASSERT_TRUE(WaitUntil([&] { return viewer->Messages(0).size() == 2; }));
    auto before = viewer->Messages(0);
    EXPECT_EQ(before[0]->MessageType, mtStartup);
    EXPECT_EQ(static_cast<TStartupMessage&>(*before[0]).Description,
              u"Vorlo monitoring is started");
    EXPECT_FALSE(static_cast<TStartupMessage&>(*before[0]).ExeName.empty());

    // The old viewer has to go first, since the new one needs its port.
    viewer.reset();
    viewer = std::make_unique<MonitorViewer>(port);
    // Events sent while the old connection is found dead may be lost; one gets through.
    ASSERT_TRUE(WaitUntil([&] {
        TMonitorEvent next = Event(10, u"after restart");
        monitor.SendEventStart(next);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !viewer->Messages(0).empty();
    }));
    // The loop above can end with just the startup message received, so the event behind it is
    // waited for separately.
    ASSERT_TRUE(WaitUntil([&] { return viewer->Messages(0).size() >= 2; }));
    auto after = viewer->Messages(0);
    EXPECT_EQ(after[0]->MessageType, mtStartup);
    EXPECT_EQ(after[1]->MessageType, mtEventStart);
    EXPECT_EQ(static_cast<TEventMessage&>(*after[1]).Description, u"after restart");
}

TEST(DBMonitor, AViewerThatNeverReadsFillsTheRingAndTheTracedThreadGoesOn) {
    // The second argument turns reading off: the viewer accepts the connection and leaves the
    // bytes where they are.
    MonitorViewer viewer(0, false);
    TDBMonitor monitor;
    monitor.SetHost(u"127.0.0.1");
    monitor.SetPort(viewer.Port());
    // Long enough that the blocked write does not time out during the test, which would free
    // places in the ring and change the counts below.
    monitor.SetSendTimeout(60000);
    // More than the socket buffers hold: the sender stays inside its write.
    TMonitorEvent big = Event(10, u"big");
    big.SQL = String(8 * 1024 * 1024, u's');
    monitor.SendEventStart(big);
    big.SQL.clear();
    // Once the connection exists the sender has taken up the big event, so the events that follow
    // can only queue behind it.
    ASSERT_TRUE(WaitUntil([&] { return viewer.Connections() == 1; }));
    // The ring holds one event less than EventCacheSize. The loop starts at 1 because the big
    // event still counts as queued while it is being written.
    const int waiting = TDBMonitor::EventCacheSize - 1;
    for (int i = 1; i < waiting; ++i) {
        TMonitorEvent event = Event(10, u"queued");
        monitor.SendEventStart(event);
    }
    EXPECT_EQ(monitor.QueuedCount(), waiting);
    EXPECT_EQ(monitor.DroppedCount(), 0);
    TMonitorEvent last = Event(10, u"one too many");
    // With the ring full the call returns and counts a loss instead of waiting for room. What was
    // queued before stays in place.
    monitor.SendEventStart(last);
    EXPECT_EQ(monitor.DroppedCount(), 1);
    EXPECT_EQ(monitor.QueuedCount(), waiting);
    // The viewer goes: the blocked write fails and the monitor can be freed.
    viewer.Stop();
}

TEST(DBMonitor, ManyThreadsGetUniqueIdsAndTheViewerGetsWellFormedMessages) {
    constexpr int Threads = 8;
    constexpr int EventsPerThread = 1000;
    MonitorViewer viewer;
    TDBMonitor monitor;
    monitor.SetHost(u"127.0.0.1");
    monitor.SetPort(viewer.Port());
    // The outer vector gets its full size before the threads start and each thread appends only to
    // its own inner vector, so no lock is needed.
    std::vector<std::vector<int32_t>> ids(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < EventsPerThread; ++i) {
                TMonitorEvent event = Event(10, u"SQL Execute: SELECT 1");
                event.SQL = u"SELECT 1";
                // This call puts the new id into the event. SendEventEnd below sends the same
                // object, so the end carries the id of its start.
                monitor.SendEventStart(event);
                ids[static_cast<size_t>(t)].push_back(event.EventID);
                event.RowsAffected = i;
                monitor.SendEventEnd(event);
            }
        });
    for (std::thread& thread : threads) thread.join();
    std::set<int32_t> unique;
    for (const auto& list : ids) unique.insert(list.begin(), list.end());
    // 8000 different ids with 1 as the smallest and 8000 as the largest leave no gap, so numbers
    // are neither given twice nor skipped.
    EXPECT_EQ(unique.size(), size_t(Threads * EventsPerThread));
    EXPECT_EQ(*unique.begin(), 1);
    EXPECT_EQ(*unique.rbegin(), Threads * EventsPerThread);

    // With an empty ring the closing event cannot be dropped, and since it is sent last, its
    // arrival means that whatever was sent before it has arrived too.
    ASSERT_TRUE(WaitUntil([&] { return monitor.QueuedCount() == 0; }));
    TMonitorEvent closing = Event(10, u"closing");
    monitor.SendEventEnd(closing);
    ASSERT_TRUE(WaitUntil([&] {
        auto got = viewer.Messages(0);
        return !got.empty() && static_cast<TEventMessage&>(*got.back()).Description == u"closing";
    }));
    EXPECT_TRUE(viewer.WellFormed(0));
    auto got = viewer.Messages(0);
    // The closing event had no start of its own, and it is expected to carry the last number given
    // out, 8000.
    EXPECT_EQ(static_cast<TEventEndMessage&>(*got.back()).EventID, Threads * EventsPerThread);
    std::set<int32_t> started;
    for (const auto& message : got) {
        if (message->MessageType != mtEventStart) continue;
        // insert reports false for an id already present, so a start message delivered twice fails
        // here.
        EXPECT_TRUE(started.insert(static_cast<TEventStartMessage&>(*message).EventID).second);
    }
    // One startup message, a start and an end for each of the 8000 events and the closing end make
    // 16002. The ring may overflow under this load, so an event counts either as received or as
    // dropped, and none may vanish uncounted.
    EXPECT_EQ(static_cast<int>(got.size()) + monitor.DroppedCount(),
              1 + 2 * Threads * EventsPerThread + 1);
}

// Traced threads hand the sender their events already in wire form: every field, texts
// outside ASCII among them, must arrive as the traced thread gave it.
TEST(DBMonitor, AnEventArrivesWithEveryFieldTheTracedThreadGaveIt) {
    MonitorViewer viewer;
    TDBMonitor monitor;
    monitor.SetHost(u"127.0.0.1");
    monitor.SetPort(viewer.Port());
    // The text mixes characters of two and three UTF-8 bytes, so a length counted in characters
    // instead of bytes would shift the fields that follow.
    TMonitorEvent event = Event(10, u"SQL Execute: SELECT :P1 -- Gr\u00fc\u00dfe \u20ac");
    NameQueryOnConnection(event, u"C\u00e4");
    event.SQL = u"SELECT :P1 -- Gr\u00fc\u00dfe \u20ac";
    event.Params = {{u"P1", u"String[3]", u"IN", u"'\u00e4bc'"}};
    event.CallStack = {u"first", u"zw\u00f6lf"};
    monitor.SendEventStart(event);
    // These fields are filled in after the start has been sent and belong to the end message, just
    // as a traced call learns its outcome only when it returns.
    event.Failed = 1;
    event.ErrorText = u"Error: \u00bfd\u00f3nde?";
    event.RowsAffected = 3;
    monitor.SendEventEnd(event);
    // The startup message comes first, so the start is at index 1 and the end at index 2.
    ASSERT_TRUE(WaitUntil([&] { return viewer.Messages(0).size() == 3; }));
    EXPECT_TRUE(viewer.WellFormed(0));
    auto got = viewer.Messages(0);

    auto* start = dynamic_cast<TEventStartMessage*>(got[1].get());
    ASSERT_TRUE(start);
    EXPECT_EQ(start->EventType, 10);
    EXPECT_EQ(start->Description, event.Description);
    EXPECT_EQ(start->EventID, event.EventID);
    ExpectQueryOnConnection(*start, u"C\u00e4");
    EXPECT_EQ(start->SQL, event.SQL);
    ASSERT_EQ(start->Params.size(), 1u);
    EXPECT_EQ(start->Params[0].Value, u"'\u00e4bc'");
    EXPECT_EQ(start->CallStack, event.CallStack);

    auto* end = dynamic_cast<TEventEndMessage*>(got[2].get());
    ASSERT_TRUE(end);
    EXPECT_EQ(end->EventID, event.EventID);
    EXPECT_EQ(end->Failed, 1);
    EXPECT_EQ(end->ErrorText, event.ErrorText);
    ASSERT_EQ(end->Params.size(), 1u);
    // The parameters are sent again with the end, so a value changed by the execution can reach
    // the viewer.
    EXPECT_EQ(end->Params[0].ParamType, u"IN");
    EXPECT_EQ(end->RowsAffected, 3);
}

// The sender sleeps once the ring stays empty past its short pause; the event that comes
// after a quiet spell must wake it. Every message names this process.
TEST(DBMonitor, AnEventAfterAQuietSpellWakesTheSenderAndEveryMessageNamesThisProcess) {
    constexpr int Spells = 4;
    MonitorViewer viewer;
    TDBMonitor monitor;
    monitor.SetHost(u"127.0.0.1");
    monitor.SetPort(viewer.Port());
    for (int i = 0; i < Spells; ++i) {
        TMonitorEvent event = Event(10, u"after a quiet spell");
        monitor.SendEvent(event);
        // The startup message, then a start and an end per event.
        ASSERT_TRUE(WaitUntil([&] { return viewer.Messages(0).size() == size_t(3 + 2 * i); })) << i;
        // The pause has to be longer than the time the sender keeps polling an empty ring; a
        // shorter one would find it still awake and prove nothing about the wake-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    for (const auto& message : viewer.Messages(0))
        EXPECT_EQ(message->ProcessId, static_cast<int32_t>(getpid()));
}

TEST(DBMonitor, FinishIsSentOnlyOnAnOpenConnectionAndClosesIt) {
    MonitorViewer viewer;
    TDBMonitor monitor;
    monitor.SetCaption(u"Vorlo");
    monitor.SetHost(u"127.0.0.1");
    monitor.SetPort(viewer.Port());
    // Nothing was sent yet: the finish message alone does not connect.
    monitor.Finish();
    // The queue empties although nothing was sent: the sender takes the finish message out and
    // discards it.
    ASSERT_TRUE(WaitUntil([&] { return monitor.QueuedCount() == 0; }));
    EXPECT_EQ(monitor.ConnectAttempts(), 0);
    // Unlike Finish, Startup opens the connection, so the finish message that follows has one to
    // travel on.
    monitor.Startup();
    monitor.Finish();
    ASSERT_TRUE(WaitUntil([&] { return viewer.Messages(0).size() == 2; }));
    auto got = viewer.Messages(0);
    EXPECT_EQ(got[0]->MessageType, mtStartup);
    EXPECT_EQ(got[1]->MessageType, mtEvent);
    EXPECT_EQ(static_cast<TEventMessage&>(*got[1]).EventType, etFinish);
    EXPECT_EQ(static_cast<TEventMessage&>(*got[1]).Description, u"Vorlo monitoring is finished");
    // The next event opens a new connection that starts with the startup message.
    TMonitorEvent event = Event(10, u"again");
    monitor.SendEvent(event);
    // The argument of Messages is the number of the connection, so 1 is the second one. It holds
    // the startup message, the start and the end, which shows that the finish closed the first
    // connection.
    ASSERT_TRUE(WaitUntil([&] { return viewer.Messages(1).size() == 3; }));
    EXPECT_EQ(viewer.Messages(1)[0]->MessageType, mtStartup);
}

}  // namespace
}  // namespace dal::test
