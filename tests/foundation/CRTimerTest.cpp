/*
 * Tests the interval timers of CRTimer.h along both of their paths: ticks delivered by a message
 * loop, and ticks fired by a thread when there is no loop. LoopScope decides the path by
 * installing a loop or none, and it records the exceptions that reach the application handler. On
 * the loop path ScriptedLoop ticks only inside ProcessMessages, so exact tick counts can be
 * checked. On the thread path the tests wait for an event that the handler sets, and objects used
 * by a handler are declared before the processor so that they outlive it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CRTimer.h"
#include "platform/MessageLoop.h"
#include "platform/Sync.h"
#include "platform/TestSwitches.h"

using namespace dal;
using platform::TNotifyEvent;
using platform::TObject;

namespace {

// A loop that ticks only when told to, so the GUI path runs deterministically.
class ScriptedLoop : public platform::IMessageLoop {
public:
    // Returns 0 for failure. Real ids start at 1, so the two can't be confused.
    uintptr_t SetTimer(uint32_t intervalMs, TTimerProc callback) override {
        if (outOfTimers) return 0;
        uintptr_t id = nextId++;
        timers[id] = {intervalMs, std::move(callback)};
        armedIntervals.push_back(intervalMs);
        return id;
    }
    void KillTimer(uintptr_t id) override { timers.erase(id); }
    // One tick of every live timer.
    void ProcessMessages() override {
        // The ids are copied first because a callback may kill or add timers, which would upset a
        // loop over the map itself. A timer added during the pass waits for the next one.
        std::vector<uintptr_t> ids;
        for (auto& [id, timer] : timers) ids.push_back(id);
        for (uintptr_t id : ids) {
            auto found = timers.find(id);
            if (found == timers.end()) continue;  // killed by an earlier callback
            // Works on a copy, because a callback that kills its own timer erases the map entry,
            // and the stored proc with it, while it is still running.
            TTimerProc callback = found->second.proc;
            callback();
        }
    }
    // Reports a failure unless exactly one timer is live, then returns 0 for an empty map so that
    // begin() isn't dereferenced.
    uint32_t OnlyInterval() const {
        EXPECT_EQ(timers.size(), 1u);
        return timers.empty() ? 0 : timers.begin()->second.interval;
    }

    struct Timer {
        uint32_t interval;
        TTimerProc proc;
    };
    std::map<uintptr_t, Timer> timers;
    // A history of successful arming calls. Killing a timer doesn't shorten it, so tests can tell
    // a re-arm from a timer that was left alone.
    std::vector<uint32_t> armedIntervals;
    uintptr_t nextId = 1;
    bool outOfTimers = false;
};

// Installs a loop (or none) and an exception recorder for one test, and puts back what was
// there before.
class LoopScope {
public:
    explicit LoopScope(platform::IMessageLoop* loop)
        : fLoop(qvtest::ScopedMessageLoop(loop)),
          fHandler(
              qvtest::ScopedExceptionHandler([this](TObject* sender, const std::exception& error) {
                  // On the thread path the handler runs on the timer's thread while the test reads
                  // the lists, so both sides take the lock.
                  std::lock_guard<std::mutex> lock(fMutex);
                  fSenders.push_back(sender);
                  fMessages.push_back(error.what());
              })) {}
    // Returns a copy made under the lock; a reference could be read while the handler appends.
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(fMutex);
        return fMessages;
    }
    std::vector<TObject*> Senders() {
        std::lock_guard<std::mutex> lock(fMutex);
        return fSenders;
    }

private:
    std::mutex fMutex;
    std::vector<std::string> fMessages;
    std::vector<TObject*> fSenders;
    // Last, so that the handler is uninstalled before what it records into goes.
    qvtest::ScopedSwitch fLoop;
    qvtest::ScopedSwitch fHandler;
};

// A handler's target: the same code bound to different objects must reach the right one.
struct Counter {
    std::atomic<int> ticks{0};
    std::atomic<TObject*> lastSender{nullptr};
    platform::TEvent reached{true, false};
    // Not atomic, so set it before the handler is installed and the other thread can read it.
    int reachAt = 1;
    void OnTimer(TObject* sender) {
        // Stored before the event is set, so a test woken by the event already finds the sender.
        lastSender = sender;
        if (++ticks >= reachAt) reached.SetEvent();
    }
    TNotifyEvent Handler() {
        // Captures a bare pointer, so the Counter must stay alive for as long as the timer can
        // call the handler.
        return [this](TObject* sender) { OnTimer(sender); };
    }
};

// An upper limit for slow machines. A wait ends as soon as the event is set, so passing tests
// don't take this long.
constexpr uint32_t GenerousWaitMs = 10000;

// ---- The GUI path

class WindowTimerTest : public ::testing::Test {
protected:
    // Must come before the scope, which takes its address. Members are destroyed in reverse, so
    // the scope puts the previous loop back before this one goes.
    ScriptedLoop loop;
    LoopScope scope{&loop};
};

TEST_F(WindowTimerTest, NewTimer_ArmsOnlyOnceOnTimerIsSet) {
    auto* timer = new TCRTimer(nullptr);
    EXPECT_TRUE(timer->GetEnabled());
    EXPECT_EQ(timer->GetInterval(), 1000u);
    // Enabled and with an interval, but still unarmed: a timer runs only when it is enabled, its
    // interval isn't 0 and it has a handler.
    EXPECT_TRUE(loop.timers.empty());

    Counter counter;
    timer->SetOnTimer(counter.Handler());
    EXPECT_EQ(loop.OnlyInterval(), 1000u);
    loop.ProcessMessages();
    loop.ProcessMessages();
    EXPECT_EQ(counter.ticks, 2);
    EXPECT_EQ(counter.lastSender, timer);

    platform::Free(timer);
    EXPECT_TRUE(loop.timers.empty());
}

TEST_F(WindowTimerTest, EachStoppingSettingStopsTicksAndRestoringRearms) {
    struct Case {
        const char* name;
        void (*stop)(TCRTimer&);
        void (*restore)(TCRTimer&, Counter&);
    };
    // Each row breaks one of the three arming conditions and then mends it. The lambdas become
    // plain function pointers, which can't capture, so the counter is passed in.
    const Case cases[] = {
        {"interval 0", [](TCRTimer& t) { t.SetInterval(0); },
         [](TCRTimer& t, Counter&) { t.SetInterval(1000); }},
        {"disabled", [](TCRTimer& t) { t.SetEnabled(false); },
         [](TCRTimer& t, Counter&) { t.SetEnabled(true); }},
        {"no handler", [](TCRTimer& t) { t.SetOnTimer(nullptr); },
         [](TCRTimer& t, Counter& c) { t.SetOnTimer(c.Handler()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Counter counter;
        auto* timer = new TCRTimer(nullptr);
        timer->SetOnTimer(counter.Handler());
        c.stop(*timer);
        EXPECT_FALSE(timer->Armed());
        loop.ProcessMessages();
        EXPECT_EQ(counter.ticks, 0);
        c.restore(*timer, counter);
        EXPECT_TRUE(timer->Armed());
        loop.ProcessMessages();
        EXPECT_EQ(counter.ticks, 1);
        platform::Free(timer);
        EXPECT_TRUE(loop.timers.empty());
    }
}

TEST_F(WindowTimerTest, SameValueDoesNothingAndNewIntervalRearms) {
    Counter counter;
    auto* timer = new TCRTimer(nullptr);
    timer->SetOnTimer(counter.Handler());
    // Both values equal the defaults, so no second arming may appear in the history.
    timer->SetInterval(1000);
    timer->SetEnabled(true);
    EXPECT_EQ(loop.armedIntervals, std::vector<uint32_t>{1000});

    timer->SetInterval(250);
    EXPECT_EQ(loop.armedIntervals, (std::vector<uint32_t>{1000, 250}));
    EXPECT_EQ(loop.OnlyInterval(), 250u);

    // Setting the handler again re-arms even when it is "the same".
    timer->SetOnTimer(counter.Handler());
    // Three armings in the history but one live timer, so each re-arm killed the timer before it.
    EXPECT_EQ(loop.armedIntervals.size(), 3u);
    EXPECT_EQ(loop.timers.size(), 1u);
    platform::Free(timer);
}

TEST_F(WindowTimerTest, NoTimerAvailable_RaisesFromTheArmingSetter) {
    loop.outOfTimers = true;
    std::unique_ptr<TCRTimer> timer(new TCRTimer(nullptr));
    try {
        timer->SetOnTimer([](TObject*) {});
        FAIL() << "no exception";
    } catch (const platform::EOutOfResources& error) {
        EXPECT_EQ(error.Message(), u"Not enough timers available");
    }
    loop.outOfTimers = false;
    // The setter that raised had already stored the handler. Setting only the interval is
    // therefore enough to arm the timer once the loop has timers again.
    timer->SetInterval(500);
    EXPECT_EQ(loop.OnlyInterval(), 500u);
}

TEST_F(WindowTimerTest, WithoutALoop_ArmingRaisesInsteadOfNeverTicking) {
    // Replaces the fixture's loop with none for this test. Declared before the timer, it is
    // destroyed after it.
    LoopScope console(nullptr);
    std::unique_ptr<TCRTimer> timer(new TCRTimer(nullptr));
    EXPECT_THROW(timer->SetOnTimer([](TObject*) {}), platform::EOutOfResources);
    timer->SetEnabled(false);  // disarming needs no loop
}

TEST_F(WindowTimerTest, HandlerException_GoesToApplicationAndTimerKeepsTicking) {
    auto* timer = new TCRTimer(nullptr);
    int calls = 0;
    timer->SetOnTimer([&](TObject*) {
        ++calls;
        throw platform::EDatabaseError(u"refresh failed");
    });
    // The exception must be caught before it gets back to the loop; otherwise it would leave
    // ProcessMessages and end the test here.
    loop.ProcessMessages();
    loop.ProcessMessages();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(scope.Messages(), (std::vector<std::string>{"refresh failed", "refresh failed"}));
    EXPECT_EQ(scope.Senders().front(), timer);
    EXPECT_TRUE(timer->Armed());
    platform::Free(timer);
}

TEST_F(WindowTimerTest, HandlerMayFreeItsOwnTimer) {
    TCRTimer* timer = new TCRTimer(nullptr);
    // The pointer is captured by reference, so FreeAndNil clears the test's own variable and the
    // check below can see it.
    timer->SetOnTimer([&timer](TObject*) { platform::FreeAndNil(timer); });
    loop.ProcessMessages();
    EXPECT_EQ(timer, nullptr);
    EXPECT_TRUE(loop.timers.empty());
}

TEST_F(WindowTimerTest, OwnerFreesAndKillsItsTimer) {
    auto* owner = new platform::TComponent(nullptr);
    auto* timer = new TCRTimer(owner);
    timer->SetOnTimer([](TObject*) {});
    EXPECT_EQ(loop.timers.size(), 1u);
    platform::Free(owner);
    EXPECT_TRUE(loop.timers.empty());
}

TEST_F(WindowTimerTest, Processor_WithALoop_UsesTheWindowTimer) {
    auto* owner = new platform::TComponent(nullptr);
    {
        // With a loop installed the processor creates a window timer and no thread, so just one of
        // the two accessors returns an object.
        TCRIntevalProcessor processor(owner);
        ASSERT_NE(processor.Timer(), nullptr);
        EXPECT_EQ(processor.IntevalTread(), nullptr);
        // The processor alone owns its timer, so the owner cannot free it under it.
        EXPECT_EQ(owner->ComponentCount(), 0);

        Counter first, second;
        processor.SetInterval(3000);
        processor.SetOnTimer(first.Handler());
        EXPECT_EQ(loop.OnlyInterval(), 3000u);
        loop.ProcessMessages();
        processor.SetOnTimer(second.Handler());
        loop.ProcessMessages();
        EXPECT_EQ(first.ticks, 1);
        EXPECT_EQ(second.ticks, 1);
        EXPECT_EQ(second.lastSender, processor.Timer());

        processor.SetEnabled(false);
        EXPECT_FALSE(processor.GetEnabled());
        EXPECT_TRUE(loop.timers.empty());
        // Enabled again so that the processor is destroyed with a live timer, which the check
        // after the block expects to be gone.
        processor.SetEnabled(true);
    }
    EXPECT_TRUE(loop.timers.empty());
    platform::Free(owner);
}

// ---- The console path: a thread of its own

class IntervalThreadTest : public ::testing::Test {
protected:
    // No loop, which makes the processor choose its thread.
    LoopScope scope{nullptr};
};

TEST_F(IntervalThreadTest, Processor_WithoutALoop_FiresOnItsThread) {
    // Declared first: the handler's targets outlive the thread.
    Counter counter;
    // Three ticks show that the thread repeats and doesn't fire just once.
    counter.reachAt = 3;
    // Starts true and is only ever cleared, so a single tick on the test's thread is enough to
    // fail the check.
    std::atomic<bool> onOtherThread{true};
    const auto testThread = std::this_thread::get_id();
    TCRIntevalProcessor processor(nullptr);
    ASSERT_NE(processor.IntevalTread(), nullptr);
    EXPECT_EQ(processor.Timer(), nullptr);
    EXPECT_TRUE(processor.GetEnabled());
    EXPECT_EQ(processor.GetInterval(), 1000u);

    processor.SetInterval(5);
    processor.SetOnTimer([&](TObject* sender) {
        if (std::this_thread::get_id() == testThread) onOtherThread = false;
        counter.OnTimer(sender);
    });
    ASSERT_EQ(counter.reached.WaitFor(GenerousWaitMs), platform::wrSignaled);
    EXPECT_TRUE(onOtherThread);
    EXPECT_EQ(counter.lastSender, processor.IntevalTread());
}

// A new handler with the same code but another target takes over at once.
TEST_F(IntervalThreadTest, NewHandlerTargetReplacesTheOld) {
    Counter first, second;
    TCRIntevalProcessor processor(nullptr);
    processor.SetInterval(2);
    processor.SetOnTimer(first.Handler());
    ASSERT_EQ(first.reached.WaitFor(GenerousWaitMs), platform::wrSignaled);
    processor.SetOnTimer(second.Handler());
    // Read after the setter has returned, when the old handler can no longer be running. Any later
    // tick of the first counter would mean that the old handler was called again.
    const int firstTicks = first.ticks;
    ASSERT_EQ(second.reached.WaitFor(GenerousWaitMs), platform::wrSignaled);
    EXPECT_EQ(first.ticks, firstTicks);
}

// With an hour to wait, only the setter's wake-up can make the timer fire in time.
TEST_F(IntervalThreadTest, SettingChangeWakesALongWait) {
    struct Case {
        const char* name;
        void (*prepare)(TCRIntevalProcessor&);
        void (*change)(TCRIntevalProcessor&);
    };
    // The settings are prepared before the handler is set, so nothing can fire early. An hour is
    // 3600000 ms against a wait limit of 10000 ms, so a thread that slept through the change would
    // fail the test.
    const Case cases[] = {
        {"shorter interval", [](TCRIntevalProcessor& p) { p.SetInterval(3600000); },
         [](TCRIntevalProcessor& p) { p.SetInterval(5); }},
        {"enabled",
         [](TCRIntevalProcessor& p) {
             p.SetInterval(5);
             p.SetEnabled(false);
         },
         [](TCRIntevalProcessor& p) { p.SetEnabled(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Counter counter;
        TCRIntevalProcessor processor(nullptr);
        c.prepare(processor);
        processor.SetOnTimer(counter.Handler());
        // Four times the 5 ms interval of the second row, so a timer that ignored being disabled
        // would very likely have fired by now.
        platform::Sleep(20);
        EXPECT_EQ(counter.ticks, 0);
        c.change(processor);
        EXPECT_EQ(counter.reached.WaitFor(GenerousWaitMs), platform::wrSignaled);
    }
}

// Once the setter (or the destructor) returns, the handler is not running and never
// starts again.
TEST_F(IntervalThreadTest, StoppingWaitsForARunningHandlerAndEndsFiring) {
    struct Case {
        const char* name;
        void (*stop)(std::unique_ptr<TCRIntevalProcessor>&);
    };
    // The owning pointer is passed by reference so that the last row can destroy the processor
    // itself.
    const Case cases[] = {
        {"disable", [](auto& p) { p->SetEnabled(false); }},
        {"interval 0", [](auto& p) { p->SetInterval(0); }},
        {"no handler", [](auto& p) { p->SetOnTimer(nullptr); }},
        {"destroy", [](auto& p) { p.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::TEvent entered(true, false);
        std::atomic<bool> running{false};
        std::atomic<int> ticks{0};
        auto processor = std::make_unique<TCRIntevalProcessor>(nullptr);
        processor->SetInterval(1);
        processor->SetOnTimer([&](TObject*) {
            running = true;
            entered.SetEvent();
            // Keeps the handler busy while the test stops the timer. A stop that didn't wait would
            // return with the running flag still true, and the tick would be counted only
            // afterwards.
            platform::Sleep(30);
            ++ticks;
            running = false;
        });
        ASSERT_EQ(entered.WaitFor(GenerousWaitMs), platform::wrSignaled);
        c.stop(processor);
        EXPECT_FALSE(running);
        const int stoppedAt = ticks;
        // At a 1 ms interval, 20 ms leaves room for many more ticks if firing had not ended.
        platform::Sleep(20);
        EXPECT_EQ(ticks, stoppedAt);
    }
}

TEST_F(IntervalThreadTest, HandlerMayChangeItsOwnSettings) {
    Counter counter;
    TCRIntevalProcessor processor(nullptr);
    processor.SetInterval(1);
    processor.SetOnTimer([&](TObject* sender) {
        processor.SetEnabled(false);  // on the timer thread: must not wait for itself
        counter.OnTimer(sender);
    });
    ASSERT_EQ(counter.reached.WaitFor(GenerousWaitMs), platform::wrSignaled);
    // Gives a timer that was still enabled time to tick again; the count must stay at the one tick
    // that disabled it.
    platform::Sleep(20);
    EXPECT_EQ(counter.ticks, 1);
}

TEST_F(IntervalThreadTest, HandlerException_IsReportedAndEndsTheThread) {
    std::atomic<int> calls{0};
    TCRIntevalProcessor processor(nullptr);
    processor.SetInterval(1);
    processor.SetOnTimer([&](TObject*) {
        ++calls;
        throw platform::EDatabaseError(u"refresh failed");
    });
    TCRIntevalTread* thread = processor.IntevalTread();
    // Polls every 5 ms, up to the general limit, for the thread to end. Unlike a window timer,
    // which goes on ticking after an exception, the thread stops after the first, so there is one
    // call and one message.
    for (uint32_t waited = 0; !thread->Finished() && waited < GenerousWaitMs; waited += 5)
        platform::Sleep(5);
    ASSERT_TRUE(thread->Finished());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(scope.Messages(), std::vector<std::string>{"refresh failed"});
    EXPECT_EQ(scope.Senders(), std::vector<TObject*>{thread});
    processor.SetInterval(2);  // a finished thread still takes settings
}

// Run under the sanitizers: creation and destruction racing with firings.
TEST_F(IntervalThreadTest, DestroyWhileFiring_IsSafeUnderStress) {
    for (int round = 0; round < 40; ++round) {
        // The handler shares ownership of the count through its captured copy, and the test keeps
        // its own pointer to read the count after the processor is gone.
        auto state = std::make_shared<std::atomic<int>>(0);
        platform::TEvent fired(true, false);
        {
            TCRIntevalProcessor processor(nullptr);
            processor.SetInterval(1);
            processor.SetOnTimer([state, &fired](TObject*) {
                ++*state;
                fired.SetEvent();
            });
            ASSERT_EQ(fired.WaitFor(GenerousWaitMs), platform::wrSignaled);
            // Odd rounds change a setting just before destruction, so the destructor also meets a
            // thread that has just been woken.
            if (round % 2) processor.SetInterval(2);
        }
        // Read after the destructor has returned. A tick that came later would make the two values
        // differ.
        const int final = *state;
        platform::Sleep(1);
        EXPECT_EQ(*state, final);
    }
}

}  // namespace
