// The timer component on a message loop that ticks when the test says so.

#include <gtest/gtest.h>

#include "components/ScriptedLoop.h"
#include "platform/Timer.h"

namespace qvtest {
namespace {

using platform::TTimer;

// SetMessageLoop hands back the loop it replaces. TearDown must reinstall that one, because the
// scripted loop is a member and dies with the fixture.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { previous = platform::SetMessageLoop(&loop); }
    void TearDown() override { platform::SetMessageLoop(previous); }

    dal::test::ScriptedLoop loop;
    platform::IMessageLoop* previous = nullptr;
};

TEST_F(TimerTest, TicksOnlyWhileEnabledWithAnIntervalAndAHandler) {
    TTimer timer(nullptr);
    int ticks = 0;
    EXPECT_FALSE(timer.IsArmed());  // no handler yet
    timer.SetOnTimer([&](platform::TObject* sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    });
    EXPECT_TRUE(timer.IsArmed());
    // Each pass over the messages ticks an armed timer once, so two passes give two ticks.
    loop.ProcessMessages();
    loop.ProcessMessages();
    EXPECT_EQ(ticks, 2);

    struct Step {
        const char* what;
        std::function<void()> act;
        bool armed;
    };
    // The steps build on each other, so their order matters: "interval 2000" arms the timer again
    // only because "enabled" ran earlier and the handler is still set.
    const Step steps[] = {
        {"disabled", [&] { timer.SetEnabled(false); }, false},
        {"enabled", [&] { timer.SetEnabled(true); }, true},
        {"interval 0", [&] { timer.SetInterval(0); }, false},
        {"interval 2000", [&] { timer.SetInterval(2000); }, true},
        {"no handler", [&] { timer.SetOnTimer(nullptr); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(timer.IsArmed(), step.armed);
        // The loop's own count must agree with the timer, so a timer that merely reports itself
        // disarmed would fail here.
        EXPECT_EQ(loop.Armed(), step.armed ? 1u : 0u);
    }
}

TEST_F(TimerTest, AHandlerMayStopItsOwnTimer) {
    TTimer timer(nullptr);
    int ticks = 0;
    timer.SetOnTimer([&](platform::TObject*) {
        ++ticks;
        timer.SetEnabled(false);
    });
    // The first pass runs the handler, which disables the timer from inside its own tick; the
    // second pass must find nothing to call.
    loop.ProcessMessages();
    loop.ProcessMessages();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(loop.Armed(), 0u);
}

TEST_F(TimerTest, IsKilledOnTheLoopItWasArmedOnWhenItGoes) {
    dal::test::ScriptedLoop other;
    {
        TTimer timer(nullptr);
        timer.SetOnTimer([](platform::TObject*) {});
        // The current loop changes while the timer is still armed on the fixture's loop. The
        // destructor at the end of the block must therefore disarm it there, not on whichever loop
        // is current.
        platform::SetMessageLoop(&other);
    }
    EXPECT_EQ(loop.Armed(), 0u);
    EXPECT_EQ(other.Armed(), 0u);
}

TEST(TimerWithoutLoop, StaysSilentWithoutAMessageLoop) {
    platform::IMessageLoop* previous = platform::SetMessageLoop(nullptr);
    TTimer timer(nullptr);
    timer.SetOnTimer([](platform::TObject*) {});
    EXPECT_FALSE(timer.IsArmed());
    platform::SetMessageLoop(previous);
}

}  // namespace
}  // namespace qvtest
