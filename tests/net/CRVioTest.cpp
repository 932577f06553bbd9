/*
 * Drives the reads, writes, closes and background receives of dal::TCRVio through a channel with
 * scripted results, and checks the equality of THttpOptions. A test queues receive results with
 * Supply and FailReceive, or send results with ShortWrite, calls the channel, and compares the
 * returned counts with what the channel recorded. The sizes in requested show whether a read went
 * through the read-ahead or asked for its own length. The close and receive tests involve further
 * threads, so their counters are atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "net/CRVio.h"
#include "support/ScriptedChannel.h"

namespace {

using dal::TCRVio;

// The shared scripted channel, with a send shutdown that is counted and slow enough to widen
// the window of racing closes.
class ScriptedChannel : public testsupport::ScriptedChannel {
public:
    void ShutdownSend() override {
        ++shutdowns;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<int> shutdowns{0};
};

// Values count up from first and wrap at 256: Bytes(300) is 0 to 255 followed by 0 to 43.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
    return v;
}

TEST(CRVioRead, SmallReadsAreServedFromOneReadAhead) {
    ScriptedChannel ch;
    ch.Supply(Bytes(300));
    std::vector<uint8_t> out(300);
    ASSERT_EQ(ch.Read(out.data(), 0, 4), 4);
    ASSERT_EQ(ch.Read(out.data(), 4, 296), 296);
    // A single receive of the read-ahead size feeds both reads: 4 bytes first, then the other 296
    // from the buffer.
    EXPECT_EQ(ch.requested, std::vector<int>{TCRVio::ReadAheadSize});
    EXPECT_EQ(out, Bytes(300));
}

TEST(CRVioRead, SmallReadAfterLargeOneCostsOneReceive) {
    ScriptedChannel ch;
    ch.Supply(Bytes(5000));
    ch.Supply(Bytes(20, 7));
    std::vector<uint8_t> out(5004);
    ASSERT_EQ(ch.Read(out.data(), 0, 5000), 5000);
    ASSERT_EQ(ch.Read(out.data(), 5000, 4), 4);
    EXPECT_EQ(ch.requested, (std::vector<int>{5000, TCRVio::ReadAheadSize}));
    // The rest of the second receive stays buffered for the next small read.
    uint8_t rest[16];
    EXPECT_EQ(ch.Read(rest, 0, 16), 16);
    // The second supply starts at 7 and four of its bytes are already taken, so the next one is 7
    // + 4 = 11.
    EXPECT_EQ(rest[0], 11);
    EXPECT_EQ(ch.requested.size(), 2u);
}

TEST(CRVioRead, LargeReadsBypassTheReadAhead) {
    ScriptedChannel ch;
    ch.Supply(Bytes(3000));
    // Continues the pattern of the first piece at 3000 % 256 = 184, so that both pieces together
    // equal Bytes(5000).
    ch.Supply(Bytes(2000, uint8_t(3000 % 256)));
    std::vector<uint8_t> out(5000);
    ASSERT_EQ(ch.Read(out.data(), 0, 5000), 5000);
    // Once 3000 bytes have arrived, the read asks only for the missing 2000.
    EXPECT_EQ(ch.requested, (std::vector<int>{5000, 2000}));
    EXPECT_EQ(out, Bytes(5000));
}

TEST(CRVioRead, EndOfStreamGivesShortCount) {
    struct Case {
        const char* name;
        std::function<void(ScriptedChannel&)> script;
        int want;
        int expected;
        std::vector<int> requested;
    };
    const Case cases[] = {
        // A failed read-ahead with an error code returns at once.
        {"error", [](ScriptedChannel& ch) { ch.FailReceive(104); }, 10, 0, {TCRVio::ReadAheadSize}},
        // A read-ahead of 0 without a code goes on to direct receives.
        {"empty then data",
         [](ScriptedChannel& ch) { ch.FailReceive(0).Supply(Bytes(10)); },
         10,
         10,
         {TCRVio::ReadAheadSize, 10}},
        {"large read cut short",
         [](ScriptedChannel& ch) { ch.Supply(Bytes(2500)).FailReceive(0); },
         3000,
         2500,
         {3000, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChannel ch;
        c.script(ch);
        std::vector<uint8_t> out(size_t(c.want));
        EXPECT_EQ(ch.Read(out.data(), 0, c.want), c.expected);
        EXPECT_EQ(ch.requested, c.requested);
    }
}

TEST(CRVioWrite, ThreeZeroWritesEndTheLoopAndProgressResetsTheCount) {
    struct Case {
        const char* name;
        // Each pair is the number of bytes one send accepts and its error code.
        std::deque<std::pair<int, int>> sends;
        int written;
        int calls;
    };
    // In the second case two zeros are forgotten when 4 bytes go out, so three more zeros are
    // needed to stop: 4 bytes in 6 calls.
    const Case cases[] = {
        {"three zeros", {{0, 0}, {0, 0}, {0, 0}}, 0, 3},
        {"progress resets", {{0, 0}, {0, 0}, {4, 0}, {0, 0}, {0, 0}, {0, 0}}, 4, 6},
        {"error code stops at once", {{0, 32}}, 0, 1},
        {"partial writes complete", {{3, 0}, {0, 0}, {7, 0}}, 10, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedChannel ch;
        for (auto [accepted, code] : c.sends) ch.ShortWrite(accepted, code);
        uint8_t data[10] = {};
        EXPECT_EQ(ch.Write(data, 0, 10), c.written);
        EXPECT_EQ(ch.writeCalls, c.calls);
    }
}

TEST(CRVioClose, ConcurrentClosesShutDownOnce) {
    for (int round = 0; round < 50; ++round) {
        ScriptedChannel ch;
        // Both threads spin on this flag, otherwise the first could finish its close before the
        // second has even started.
        std::atomic<bool> go{false};
        auto closer = [&] {
            while (!go) std::this_thread::yield();
            ch.Close();
        };
        std::thread a(closer), b(closer);
        go = true;
        a.join();
        b.join();
        // A late close, after the racing ones are done, must not shut down again either.
        ch.Close();
        ASSERT_EQ(ch.shutdowns, 1) << "round " << round;
        EXPECT_FALSE(ch.GetConnected());
    }
}

TEST(CRVioClose, ReconnectMakesAClosedChannelUsableAgain) {
    ScriptedChannel ch;
    ch.Supply(Bytes(100));
    uint8_t out[4];
    ch.Read(out, 0, 4);  // leaves 96 bytes in the read-ahead
    ch.Close();
    ch.Connect();
    EXPECT_TRUE(ch.GetConnected());
    ch.Supply(Bytes(4, 50));
    ASSERT_EQ(ch.Read(out, 0, 4), 4);
    // A byte left over from the first supply would read as 4 here, not 50.
    EXPECT_EQ(out[0], 50) << "stale read-ahead bytes survived the reconnect";
}

TEST(CRVioReceive, BeginReceiveTwiceRaisesAndEndReceiveReads) {
    ScriptedChannel ch;
    ch.Supply(Bytes(8));
    uint8_t buffer[8] = {};
    std::atomic<int> callbacks{0};
    ch.BeginReceive(
        buffer, 0, 8, [&](dal::IScAsyncResult*) { ++callbacks; }, nullptr);
    // The first receive stays open until EndReceive collects it, so a second one cannot begin.
    EXPECT_THROW(ch.BeginReceive(buffer, 0, 8, nullptr, nullptr), platform::Exception);
    // Polls for about five seconds at most, so a callback that does not come fails the test
    // instead of hanging it.
    for (int i = 0; i < 5000 && callbacks == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(callbacks.load(), 1);
    EXPECT_EQ(ch.EndReceive(nullptr), 8);
    // The call above used up the receive, so there is nothing left to end.
    EXPECT_THROW(ch.EndReceive(nullptr), platform::Exception);
    ch.Close();
}

TEST(HttpOptions, EqualsIgnoresEnabledOnly) {
    dal::THttpOptions a, b;
    a.SetUrl(u"http://h/tunnel.php");
    b.Assign(a);
    b.SetEnabled(true);
    EXPECT_TRUE(a.Equals(&b));
    // Nested proxy settings take part in the comparison, down to the password.
    b.GetProxyOptions().SetPassword(u"x");
    EXPECT_FALSE(a.Equals(&b));
    EXPECT_FALSE(a.Equals(nullptr));
}

}  // namespace
