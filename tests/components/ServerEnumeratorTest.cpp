/*
 * Exercises server discovery and service queries without a real network. The code under test
 * reaches the system through one process-wide table of entry points, so a fake puts its own
 * functions into that table for the scope of a test and counts the scans that arrive. The
 * not-linked test needs the table unbound, so a fake must not outlive the test that made it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "components/access/CRServerEnumerator.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/Lists.h"
#include "platform/Sync.h"

namespace dal::test {
namespace {

using platform::TStringList;

std::vector<String> Lines(const platform::TStrings& list) {
    std::vector<String> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
    return lines;
}

// The process-wide binding table replaced for the scope of a test.
class FakeEntryPoints {
public:
    // The whole table is copied before two entries are replaced, so the rest keep what they held.
    // The replacements read the fields at call time: a test can change alpha between calls, but
    // this object must outlive each call made through the table.
    FakeEntryPoints() : fSaved(NetEntryPoints()) {
        NetEntryPoints().NetServerEnum = [this](std::vector<String>& servers) -> uint32_t {
            ++networkScans;
            servers = network;
            return networkResult;
        };
        // The count goes up before the throw, so an unreachable machine counts as scanned. An
        // empty name means the local machine, and an unlisted name such as beta gets an empty
        // list, not an error.
        NetEntryPoints().EnumServicesStatus = [this](const String& machine) {
            ++serviceScans;
            if (machine == u"down") throw platform::Exception(u"machine unreachable");
            if (machine.empty()) return local;
            return machine == u"alpha" ? alpha : std::vector<TCRServiceEntry>{};
        };
    }
    ~FakeEntryPoints() { NetEntryPoints() = fSaved; }

    std::vector<String> network{u"beta", u"alpha", u"down"};
    uint32_t networkResult = 0;
    std::vector<TCRServiceEntry> alpha{{u"Spooler", u"Print Spooler", 4},
                                       {u"db", u"MariaDB Server", 4}};
    // The second text is empty, so the keyword mysql can match only MySQL80, and only when case is
    // ignored.
    std::vector<TCRServiceEntry> local{{u"MySQL80", u"", 1}};
    std::atomic<int> networkScans{0};
    std::atomic<int> serviceScans{0};

private:
    TCRNetEntryPoints fSaved;
};

TEST(ServerEnumerator, WithoutBoundEntryPointsEveryCallIsNotLinked) {
    TStringList list;
    const auto notLinked = [](auto&& call) {
        try {
            call();
            return String(u"(no error)");
        } catch (const platform::Exception& e) {
            return e.Message();
        }
    };
    EXPECT_EQ(notLinked([&] { TCRNetManager::GetServerList(list); }), SFunctionNotLinked);
    EXPECT_EQ(notLinked([] { TCRNetManager::GetServiceNames(u"localhost"); }), SFunctionNotLinked);
    EXPECT_EQ(notLinked([] { TCRNetManager::GetServiceStatus(u"h", u"s"); }), SFunctionNotLinked);
    EXPECT_EQ(notLinked([] { TCRNetManager::ServiceStart(u"h", u"s", u"-a"); }),
              SFunctionNotLinked);
    EXPECT_EQ(notLinked([] { TCRNetManager::ServiceStop(u"h", u"s"); }), SFunctionNotLinked);
    TCRNetManager manager;
    // The timeout is 1 because 0 would list nothing without a scan, and no error could come up.
    EXPECT_EQ(notLinked([&] { manager.GetServerList(list, u"mysql", 1, 60); }), SFunctionNotLinked);
}

TEST(ServerEnumerator, TheBaseEnumeratorListsNothingAndKnowsNoProperty) {
    TCRServerEnumerator enumerator;
    TStringList list;
    list.Add(u"stale");
    enumerator.GetServerList(list);
    EXPECT_EQ(list.Count(), 0);
    platform::Variant value;
    EXPECT_THROW(enumerator.SetProp(7, value), platform::EAssertionFailed);
    EXPECT_THROW(enumerator.GetProp(7, value), platform::EAssertionFailed);
}

TEST(ServerEnumerator, ServiceStatesOutsideTheKnownOnesAreAnError) {
    struct Case {
        uint32_t state;
        const char16_t* error;
    };
    // 0 and 8 lie right beside the accepted 1 and 7; 26 shows that the first number is upper-case
    // hex, as 1 * 16 + 10 gives 1A.
    const Case cases[] = {{0, u"Unknown service status $0 (0)"},
                          {8, u"Unknown service status $8 (8)"},
                          {26, u"Unknown service status $1A (26)"}};
    for (const Case& c : cases) {
        try {
            ServiceStatusOf(c.state);
            ADD_FAILURE() << c.state;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.Message(), c.error);
        }
    }
    EXPECT_EQ(ServiceStatusOf(1), ssStopped);
    EXPECT_EQ(ServiceStatusOf(4), ssRunning);
    EXPECT_EQ(ServiceStatusOf(7), ssPaused);
}

TEST(ServerEnumerator, ServiceArgumentsSplitAtBlanksAndKeepQuotedBlanks) {
    struct Case {
        const char16_t* paramStr;
        std::vector<std::string> arguments;
    };
    // In the fourth case the outer blanks vanish, the tab separates, and the quotes are dropped
    // while the blank inside them stays, which leaves two arguments. An unclosed quote runs to the
    // end of the text.
    const Case cases[] = {
        {u"", {}},
        {u"   ", {}},
        {u"-a -b", {"-a", "-b"}},
        {u" --dir=\"C:\\Program Files\\db\"\t-x ", {"--dir=C:\\Program Files\\db", "-x"}},
        {u"\"one two\" three", {"one two", "three"}},
        {u"\"unclosed tail", {"unclosed tail"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitServiceArguments(c.paramStr), c.arguments);
}

TEST(ServerEnumerator, ATimeoutOfZeroListsNothingAndScansNothing) {
    FakeEntryPoints fake;
    TCRNetManager manager;
    TStringList list;
    list.Add(u"stale");
    manager.GetServerList(list, u"mariadb", 0, 60);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(fake.networkScans, 0);
    EXPECT_EQ(fake.serviceScans, 0);
}

TEST(ServerEnumerator, MachinesRunningAMatchingServiceAreFoundAndCachedForTheCacheTimeout) {
    FakeEntryPoints fake;
    uint32_t now = 5000;
    platform::SetTickCountSource([&] { return now; });
    // Declared after now, so it is destroyed first and the clock source is gone before the
    // variable it refers to.
    platform::ScopeExit clock([] { platform::ResetTickCountSource(); });
    TCRNetManager manager;
    TStringList list;
    manager.GetServerList(list, u"mariadb\nmysql", 5, 60);
    // The error from down must not spoil the result for the others; localhost comes from the scan
    // with the empty machine name.
    EXPECT_EQ(Lines(list), (std::vector<String>{u"alpha", u"localhost"}));
    EXPECT_EQ(fake.networkScans, 1);

    // With alpha's services gone, a fresh scan could not find it, so seeing alpha again 59 seconds
    // later proves the answer came from the cache.
    fake.alpha.clear();
    now += 59 * 1000;
    manager.GetServerList(list, u"mariadb\nmysql", 5, 60);
    EXPECT_EQ(Lines(list), (std::vector<String>{u"alpha", u"localhost"}));
    EXPECT_EQ(fake.networkScans, 1);

    // Other keywords within the cache time: no scan ran for them, so none is known.
    manager.GetServerList(list, u"spooler", 5, 60);
    EXPECT_TRUE(Lines(list).empty());

    // The clock is now 61 seconds past the first scan, beyond the 60 second cache time, so the
    // network is scanned again.
    now += 2 * 1000;
    manager.GetServerList(list, u"spooler", 5, 60);
    EXPECT_EQ(fake.networkScans, 2);
    EXPECT_TRUE(Lines(list).empty());  // alpha's services are gone now
}

TEST(ServerEnumerator, ANetworkListFailureNamesItsCode) {
    FakeEntryPoints fake;
    fake.networkResult = 53;
    TStringList list;
    try {
        TCRNetManager::GetServerList(list);
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"NetServerEnum error 53");
    }
}

}  // namespace
}  // namespace dal::test
