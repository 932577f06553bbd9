// Brackets that close on every exit path, and assertion texts that say where they failed.

#include <gtest/gtest.h>

#include <stdexcept>

#include "VectorDataSet.h"
#include "platform/Guards.h"

namespace qvtest {
namespace {

using platform::Restore;
using platform::ScopeExit;
using platform::TempState;

// The same counter serves both halves: the throw must raise it to 1, and the released guard must
// leave it there.
TEST(Guards, ScopeExit_RunsOnThrowAndNotAfterRelease) {
    int runs = 0;
    try {
        // Unwinding destroys the guard before the catch block is entered, so the count is already
        // 1 when it is checked.
        ScopeExit count([&] { ++runs; });
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs, 1);
    {
        ScopeExit count([&] { ++runs; });
        count.Release();
    }
    EXPECT_EQ(runs, 1);
}

TEST(Guards, Restore_PutsTheValueBackOnEveryExit) {
    bool busy = false;
    try {
        // With two arguments the guard saves the old value and sets the new one at once; with one
        // argument, as below, it just saves and leaves the change to the block.
        Restore keep(busy, true);
        EXPECT_TRUE(busy);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(busy);
    String text = u"kept";
    {
        Restore keep(text);
        text = u"changed";
        EXPECT_EQ(keep.Saved(), u"kept");
    }
    EXPECT_EQ(text, u"kept");
}

// An exception that leaves a destructor during unwinding ends the program through std::terminate.
// The wrapper therefore drops the action's error while another one is in flight, and lets it
// through when the scope ends normally.
TEST(Guards, QuietOnUnwind_KeepsTheFirstErrorAndReportsItsOwnOnANormalExit) {
    auto failingAction = [] { throw std::logic_error("from the action"); };
    try {
        ScopeExit back(platform::QuietOnUnwind(failingAction));
        throw std::runtime_error("from the work");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "from the work");
    }
    auto exitNormally = [&] { ScopeExit back(platform::QuietOnUnwind(failingAction)); };
    EXPECT_THROW(exitNormally(), std::logic_error);
}

TEST(Guards, RunThenQuietOnUnwind_RunsTheAfterStepOnEveryExitAndKeepsTheFirstError) {
    auto failingAfter = [] { throw std::logic_error("from the after step"); };
    int afters = 0;
    try {
        platform::RunThenQuietOnUnwind([] { throw std::runtime_error("from the work"); },
                                       [&] {
                                           // Counted before the throw, so the count proves that
                                           // the step ran although its own error is dropped.
                                           ++afters;
                                           failingAfter();
                                       });
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "from the work");
    }
    EXPECT_EQ(afters, 1);
    // The shared counter hands out 1 and then 2, which shows that the body runs before the after
    // step.
    int order = 0, bodyAt = 0, afterAt = 0;
    platform::RunThenQuietOnUnwind([&] { bodyAt = ++order; }, [&] { afterAt = ++order; });
    EXPECT_EQ(bodyAt, 1);
    EXPECT_EQ(afterAt, 2);
    EXPECT_THROW(platform::RunThenQuietOnUnwind([] {}, failingAfter), std::logic_error);
}

TEST(Guards, UpdateSection_EndsTheUpdateOnEveryExit) {
    // The section needs no more from its target than these two methods. A depth of 0 shows that
    // begins and ends balance, and ended == 2 that both the normal exit and the throw closed their
    // section.
    struct Counted {
        int depth = 0;
        int ended = 0;
        void BeginUpdate() { ++depth; }
        void EndUpdate() {
            --depth;
            ++ended;
        }
    } target;
    {
        auto update = platform::UpdateSection(target);
        EXPECT_EQ(target.depth, 1);
    }
    try {
        auto update = platform::UpdateSection(target);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(target.depth, 0);
    EXPECT_EQ(target.ended, 2);
}

class TempStateProbe : public VectorDataSet {
public:
    using VectorDataSet::VectorDataSet;
    // The returned state is read before calc is destroyed, so the caller gets dsCalcFields
    // although the data set is back in dsBrowse by then.
    TDataSetState InCalc(bool fail) {
        TempState calc(*this, dsCalcFields);
        if (fail) throw std::runtime_error("leave");
        return GetState();
    }
};

TEST(Guards, TempState_IsLeftAgainWhenTheWorkThrows) {
    TComponent owner(nullptr);
    auto* data = new TempStateProbe(&owner, {{u"ID", ftInteger}}, nullptr);
    data->Open();
    EXPECT_EQ(data->InCalc(false), dsCalcFields);
    EXPECT_EQ(data->GetState(), dsBrowse);
    EXPECT_THROW(data->InCalc(true), std::runtime_error);
    EXPECT_EQ(data->GetState(), dsBrowse);
}

TEST(Guards, Assert_NamesTheFileAndLineOfTheCheck) {
    // Holds the number of the line with the Assert call, two lines further down. A line inserted
    // between them makes the comparison fail. The expected text has the file name without its
    // folder.
    int line = __LINE__ + 2;
    try {
        platform::Assert(false);
        FAIL();
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(platform::Utf16ToUtf8(e.Message()),
                  "Assertion failure (GuardsTest.cpp, line " + std::to_string(line) + ")");
    }
    EXPECT_THROW(platform::Assert(false, "Invalid VType"), platform::EAssertionFailed);
}

}  // namespace
}  // namespace qvtest
