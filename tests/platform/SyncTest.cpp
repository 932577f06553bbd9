/*
 * Exercises the platform layer's events, critical sections, threads, interlocked counters and tick
 * arithmetic, mostly with real threads. The event and lock tests start several threads on one
 * shared object, count those that get through, and join them before the final checks. TWorker and
 * TFailing supply thread bodies that end by request and by exception. The tick tests replace a
 * process-wide clock source, which their fixture puts back after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Sync.h"
#include "support/WaitUntil.h"

namespace platform {
namespace {

TEST(EventTest, AutoResetReleasesOneWaiterPerSignal) {
    TEvent event(false, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (event.WaitFor(INFINITE) == wrSignaled) ++woken;
        });
    }
    // An auto-reset event holds one signal, not a count: two calls before a wait consumes the
    // first would release a single waiter and leave another blocked at the join.
    event.SetEvent();
    // Each signal lets exactly one through; wait until it is consumed before the next.
    for (int expected = 1; expected <= 3; ++expected) {
        while (woken.load() < expected) std::this_thread::yield();
        EXPECT_EQ(woken.load(), expected);
        // No signal follows the third wake-up, as no waiter would be left to consume it and the
        // closing WaitFor(0) would succeed.
        if (expected < 3) event.SetEvent();
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(event.WaitFor(0), wrTimeout);  // the last signal was consumed
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
    TEvent event(true, true);
    EXPECT_EQ(event.WaitFor(0), wrSignaled);
    EXPECT_EQ(event.WaitFor(0), wrSignaled);
    event.ResetEvent();
    EXPECT_EQ(event.WaitFor(10), wrTimeout);

    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (event.WaitFor(INFINITE) == wrSignaled) ++woken;
        });
    }
    // One signal serves all three threads, including any that reach the wait only after it is set.
    event.SetEvent();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 3);
}

TEST(CriticalSectionTest, IsReentrantAndExcludesOtherThreads) {
    TCriticalSection section;
    // Not atomic: the section alone protects it, so a failure to exclude could lose increments and
    // end below 2 x 10000.
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            TCriticalSectionGuard outer(section);
            TCriticalSectionGuard inner(section);  // the owner may enter again
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);

    section.Enter();
    // Starts as true, so the false checked below must come from TryEnter. The attempt needs its
    // own thread because the owner could enter again.
    std::atomic<bool> otherGotIn{true};
    std::thread([&] { otherGotIn = section.TryEnter(); }).join();
    EXPECT_FALSE(otherGotIn.load());
    section.Leave();
    std::thread([&] {
        otherGotIn = section.TryEnter();
        if (otherGotIn) section.Leave();
    }).join();
    EXPECT_TRUE(otherGotIn.load());
}

// Threads that find the lock held long enough to fall asleep on it are woken as it is left
// and each gets in alone.
TEST(CriticalSectionTest, ThreadsAsleepOnAHeldLockAreWokenAndGetInOneByOne) {
    TCriticalSection section;
    // The three plain counters are touched only while holding the section, or by the main thread
    // after the joins.
    int inside = 0;
    int most = 0;
    int entered = 0;
    std::atomic<int> arrived{0};
    section.Enter();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Counted before the guard: behind it, no thread could arrive while the main thread
            // holds the section.
            ++arrived;
            TCriticalSectionGuard guard(section);
            most = std::max(most, ++inside);
            // Lingering inside gives a wrongly admitted second thread time to raise the maximum to
            // 2.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --inside;
            ++entered;
        });
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return arrived.load() == 4; }));
    EXPECT_EQ(entered, 0);
    section.Leave();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(entered, 4);
    EXPECT_EQ(most, 1);
}

// Works until told to stop, waking on its event so that a stop is seen at once.
class TWorker : public TThread {
    PLATFORM_CLASS(TWorker, TThread)

    TEvent Wake{false, false};
    std::atomic<int> Rounds{0};

    // The thread uses Wake and Rounds, so it must end before they are destroyed. The flag is set
    // before the signal; otherwise the thread could consume the signal, see no stop request and
    // sleep for good. Waiting on a thread never started throws, hence the check.
    ~TWorker() override {
        Terminate();
        Wake.SetEvent();
        if (Started()) WaitFor();
    }

protected:
    void Execute() override {
        while (!Terminated()) {
            ++Rounds;
            Wake.WaitFor(INFINITE);
        }
        SetReturnValue(Rounds.load());
    }
};

TEST(ThreadTest, StopsCooperativelyAndReportsItsResult) {
    TWorker worker;
    worker.Start();
    // Round one needs no signal; this one brings round two, even if set before the worker first
    // waits.
    worker.Wake.SetEvent();
    while (worker.Rounds.load() < 2) std::this_thread::yield();
    EXPECT_FALSE(worker.Finished());

    worker.Terminate();
    worker.Wake.SetEvent();
    int result = worker.WaitFor();

    EXPECT_TRUE(worker.Finished());
    EXPECT_GE(result, 2);
    EXPECT_EQ(result, worker.Rounds.load());
    EXPECT_THROW(worker.Start(), EThread);
}

class TFailing : public TThread {
    PLATFORM_CLASS(TFailing, TThread)

protected:
    void Execute() override { throw EInvalidOperation(u"boom"); }
};

TEST(ThreadTest, ExceptionFromExecuteIsKeptForTheCreator) {
    TFailing thread;
    EXPECT_THROW(thread.WaitFor(), EThread);  // not started
    thread.Start();
    // Returns normally although Execute threw; the exception is kept in FatalException for the
    // creator to inspect.
    thread.WaitFor();
    ASSERT_TRUE(thread.FatalException());
    EXPECT_THROW(std::rethrow_exception(thread.FatalException()), EInvalidOperation);
}

TEST(InterlockedTest, CountsUpAndDownFromManyThreads) {
    int32_t value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                InterlockedIncrement(value);
                InterlockedIncrement(value);
                InterlockedDecrement(value);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Each pass adds a net one: 4 threads x 5000 passes = 20000.
    EXPECT_EQ(value, 20000);
    EXPECT_EQ(InterlockedIncrement(value), 20001);
    // Exchange returns the value it replaced, whereas increment returns the new one.
    EXPECT_EQ(InterlockedExchange(value, 7), 20001);
    EXPECT_EQ(value, 7);
}

class TickCountTest : public testing::Test {
protected:
    void TearDown() override { ResetTickCountSource(); }
};

// Unsigned subtraction works modulo 2^32: from 0xFFFFFFF0 it is 0x10 ticks to zero and 0x10 more
// to the end, 0x20 in all.
TEST_F(TickCountTest, DifferenceSurvivesTheWrap) {
    struct Case {
        uint32_t start, end, expected;
    } cases[] = {
        {0xFFFFFFF0u, 0x10u, 0x20u},
        {100, 350, 250},
        {0, 0, 0},
        {0xFFFFFFFFu, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(TickDifference(c.start, c.end), c.expected);
}

TEST_F(TickCountTest, ReplaceableSourceDrivesGetTickCount) {
    uint32_t now = 0xFFFFFFF0u;
    SetTickCountSource([&] { return now; });
    uint32_t start = GetTickCount();
    now += 0x20;
    EXPECT_EQ(TickDifference(start, GetTickCount()), 0x20u);

    ResetTickCountSource();
    uint32_t a = GetTickCount();
    uint32_t b = GetTickCount();
    // Had the clock stepped back, the unsigned difference would be huge, so the bound also checks
    // the order.
    EXPECT_LT(TickDifference(a, b), 1000u);  // the real clock is monotonic
}

}  // namespace
}  // namespace platform
