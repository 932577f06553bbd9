// Connections held in globals: the process ends normally whatever was made first, the
// connection or the monitor class it reports to.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "FakeDAConnection.h"
#include "components/access/DASQLMonitor.h"
#include "components/mysql/VorloMonitor.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Guards.h"

namespace dal::test {
namespace {

// Makes the holder first and the monitor class after it, so that the class would be
// destroyed before the connection at exit; the child ends through exit().
template <class Connection>
[[noreturn]] void ExitWithGlobalConnection(const std::function<void()>& useMonitorClass) {
    static std::unique_ptr<Connection> global;
    global.reset(platform::Create<Connection>());
    global->SetLoginPrompt(false);
    useMonitorClass();
    std::exit(0);
}

TEST(ExitOrderDeathTest, AGlobalConnectionOutlivingItsMonitorClassEndsTheProcessCleanly) {
    // A fresh process, in which nothing has made the monitor classes yet.
    platform::Restore<std::string> style(testing::FLAGS_gtest_death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithGlobalConnection<FakeDAConnection>([] { CustomDASQLMonitorClass(); }),
                testing::ExitedWithCode(0), "")
        << "a connection of the generic monitor class";
    EXPECT_EXIT(ExitWithGlobalConnection<TMyConnection>([] { MySQLMonitorClass(); }),
                testing::ExitedWithCode(0), "")
        << "a MySQL connection";
}

}  // namespace
}  // namespace dal::test
