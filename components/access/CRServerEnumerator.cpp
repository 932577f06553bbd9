/*
 * Lists network machines that run a wanted service, and queries, starts and stops services through
 * a replaceable table of functions. A keyword search lists the network, then starts one scan
 * thread that runs a thread per machine; each of these asks for the machine's services and stores
 * a hit in a cache keyed by the keywords text. The caller waits for the scan up to its timeout and
 * answers from what the cache then holds, while a late scan goes on filling it. One mutex guards
 * the cache and the scan state.
 */
#include "components/access/CRServerEnumerator.h"

#include <algorithm>
#include <chrono>

#include "foundation/CRFunctions.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/Sync.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::ScopeExit;

namespace {

constexpr uint32_t FirstServiceState = 1;  // stopped
constexpr uint32_t LastServiceState = 7;   // paused
constexpr uint32_t MillisecondsPerSecond = 1000;
constexpr const char16_t* LocalHostName = u"localhost";

// Marked noreturn so that stubs with a result type can end in this call without a return
// statement.
[[noreturn]] void RaiseNotLinked() {
    throw platform::Exception(SFunctionNotLinked);
}

// The machine name the entry points take: "localhost" is the local machine.
String MachineOf(const String& server) {
    // The trimmed text serves only the comparison: " LocalHost " gives the empty name, while any
    // other name is passed on with its blanks.
    return platform::SameText(platform::Trim(server), LocalHostName) ? String() : server;
}

// Keeps the spelling that came first: after "DB1", adding "db1" changes nothing. The list is
// sorted again after each insertion.
void AddUnique(std::vector<String>& servers, const String& server) {
    for (const String& known : servers)
        if (platform::SameText(known, server)) return;
    servers.push_back(server);
    std::sort(servers.begin(), servers.end(),
              [](const String& a, const String& b) { return platform::CompareText(a, b) < 0; });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Server enumerator

bool TCRServerEnumerator::SetProp(int prop, const platform::Variant&) {
    platform::AssertionFailed(platform::IntToStr(prop));
}

bool TCRServerEnumerator::GetProp(int prop, platform::Variant&) {
    platform::AssertionFailed(platform::IntToStr(prop));
}

void TCRServerEnumerator::GetServerList(platform::TStrings& list) {
    list.Clear();
}

// ---------------------------------------------------------------------------------------
// Entry points

TCRServiceStatus ServiceStatusOf(uint32_t state) {
    // The subtraction below relies on this range and on TCRServiceStatus listing its values in the
    // order of the states: state 4 becomes 3, ssRunning.
    if (state < FirstServiceState || state > LastServiceState)
        throw platform::Exception(u"Unknown service status $" + platform::IntToHex(state, 1) +
                                  u" (" + platform::IntToStr(int64_t(state)) + u")");
    return TCRServiceStatus(state - FirstServiceState);
}

TCRNetEntryPoints NotLinkedEntryPoints() {
    TCRNetEntryPoints entries;
    // The result type is spelled out because a body that only throws would be deduced as void,
    // which does not fit the entry's signature.
    entries.EnumServicesStatus = [](const String&) -> std::vector<TCRServiceEntry> {
        RaiseNotLinked();
    };
    entries.QueryServiceStatus = [](const String&, const String&) -> uint32_t { RaiseNotLinked(); };
    entries.StartService = [](const String&, const String&, const std::vector<std::string>&) {
        RaiseNotLinked();
    };
    entries.StopService = [](const String&, const String&) { RaiseNotLinked(); };
    entries.NetServerEnum = [](std::vector<String>&) -> uint32_t { RaiseNotLinked(); };
    return entries;
}

// Returns a reference, so assigning to an entry changes it for every later call in the process.
TCRNetEntryPoints& NetEntryPoints() {
    static TCRNetEntryPoints entries = NotLinkedEntryPoints();
    return entries;
}

// Works on UTF-8 bytes. For example, -a "b c" d"e f" gives three arguments: -a, b c and de f. A
// pair of quotes with nothing inside gives an empty argument, and an unclosed quote runs to the
// end of the text.
std::vector<std::string> SplitServiceArguments(StringView paramStr) {
    const std::string text = platform::Utf16ToUtf8(platform::Trim(paramStr));
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && uint8_t(text[i]) <= ' ') ++i;
        if (i == text.size()) break;
        std::string argument;
        bool quoted = false;
        // The cast to uint8_t matters where char is signed: bytes of non-ASCII characters would be
        // negative and count as blanks.
        for (; i < text.size() && (quoted || uint8_t(text[i]) > ' '); ++i) {
            if (text[i] == '"')
                quoted = !quoted;
            else
                argument += text[i];
        }
        arguments.push_back(argument);
    }
    return arguments;
}

// ---------------------------------------------------------------------------------------
// Network manager

bool TCRNetManager::LessText(const String& a, const String& b) {
    return platform::CompareText(a, b) < 0;
}

// The scan threads use this object's members, so they must end before those are destroyed;
// destroying a joinable std::thread would also terminate the process.
TCRNetManager::~TCRNetManager() {
    for (std::thread& scan : fScans)
        if (scan.joinable()) scan.join();
}

TCRServicesInfo TCRNetManager::GetServiceNames(const String& server) {
    TCRServicesInfo services;
    // A single entry with a state outside the known range raises and discards the whole list.
    for (const TCRServiceEntry& entry : NetEntryPoints().EnumServicesStatus(MachineOf(server)))
        services.push_back({entry.ServiceName, entry.DisplayName, ServiceStatusOf(entry.State)});
    return services;
}

TCRServiceStatus TCRNetManager::GetServiceStatus(const String& server, const String& serviceName) {
    return ServiceStatusOf(NetEntryPoints().QueryServiceStatus(MachineOf(server), serviceName));
}

void TCRNetManager::ServiceStart(const String& server, const String& serviceName,
                                 const String& paramStr) {
    NetEntryPoints().StartService(MachineOf(server), serviceName, SplitServiceArguments(paramStr));
}

void TCRNetManager::ServiceStop(const String& server, const String& serviceName) {
    NetEntryPoints().StopService(MachineOf(server), serviceName);
}

void TCRNetManager::GetServerList(platform::TStrings& list) {
    std::vector<String> servers;
    const uint32_t result = NetEntryPoints().NetServerEnum(servers);
    // Checked before the caller's list is cleared, so a failure leaves that list as it was.
    if (result != 0)
        throw platform::Exception(u"NetServerEnum error " + platform::IntToStr(int64_t(result)));
    list.Clear();
    for (const String& server : servers) list.Add(server);
}

// Runs on a thread of its own, where an escaping exception would terminate the process; hence the
// catch of everything. One matching service is enough to list the machine.
void TCRNetManager::ScanServer(const String& server, const String& keywords) {
    try {
        platform::TStringList lines;
        lines.SetText(keywords);
        for (const TCRServiceInfo& service : GetServiceNames(server)) {
            const String name = platform::LowerCase(service.ServiceName);
            const String display = platform::LowerCase(service.DisplayName);
            bool found = false;
            for (int i = 0; i < lines.Count() && !found; ++i) {
                const String keyword = lines.Strings(i);
                // An empty line is skipped because find would report it in every name. The names
                // are lowered but the keyword is not, so it has to be given in lower case to
                // match.
                found = !keyword.empty() && (name.find(keyword) != String::npos ||
                                             display.find(keyword) != String::npos);
            }
            if (!found) continue;
            // Taken only to store the hit, so the slow service queries of different machines run
            // side by side.
            std::lock_guard lock(FServicesCS);
            fHasCache = true;
            AddUnique(FCachedServerList[keywords], server);
            return;
        }
    } catch (...) {
        // A machine that cannot be asked runs no service we look for.
    }
}

void TCRNetManager::GetServerList(platform::TStrings& list, const String& keywords, int timeout,
                                  int cacheTimeout) {
    // A zero timeout gives an empty list at once, without consulting the cache.
    if (timeout == 0) {
        list.Clear();
        return;
    }
    NotifyOperationStart();
    ScopeExit end([] { NotifyOperationEnd(); });
    std::vector<String> work;

    // Read before the scan, so the age of the results counts from its start, not its end.
    const uint32_t now = platform::GetTickCount();
    std::unique_lock lock(FServicesCS);
    // With cacheTimeout 60, results up to and including 60000 ms old are reused. fScanned forces
    // the first scan, when FLastTickCount holds no real time yet.
    if (!fScanned || platform::TickDifference(FLastTickCount, now) >
                         uint32_t(cacheTimeout) * MillisecondsPerSecond) {
        // Listing the network may raise or take long; without the lock, other threads can reach
        // the cache meanwhile.
        lock.unlock();
        platform::TStringList network;
        GetServerList(network);
        for (int i = 0; i < network.Count(); ++i) AddUnique(work, network.Strings(i));
        AddUnique(work, LocalHostName);
        lock.lock();
        ++fScansRunning;
        auto doneFlag = std::make_shared<bool>(false);
        // Captures copies of the names and keywords and shares the flag, because the scan may
        // outlive this call when the wait times out.
        fScans.emplace_back([this, work, keywords, doneFlag] {
            std::vector<std::thread> perServer;
            perServer.reserve(work.size());
            for (const String& server : work)
                perServer.emplace_back([this, server, keywords] { ScanServer(server, keywords); });
            for (std::thread& thread : perServer) thread.join();
            // The flag changes under the mutex, so the waiting caller cannot miss the notification
            // between testing it and going to sleep.
            std::lock_guard scanLock(FServicesCS);
            *doneFlag = true;
            --fScansRunning;
            fScanDone.notify_all();
        });
        // Waiting releases the mutex, which the machine threads need to store their hits. Once the
        // time is up, the call goes on with the hits stored so far.
        fScanDone.wait_for(lock,
                           std::chrono::milliseconds(int64_t(timeout) * MillisecondsPerSecond),
                           [&] { return *doneFlag; });
        FLastTickCount = now;
        fScanned = true;
    }
    // Once any hit has been stored, the cache alone decides the answer: keywords without an entry
    // give an empty list.
    if (fHasCache) {
        work.clear();
        const auto it = FCachedServerList.find(keywords);
        if (it != FCachedServerList.end())
            for (const String& server : it->second) AddUnique(work, server);
    }
    lock.unlock();
    list.Clear();
    for (const String& server : work) list.Add(server);
}

TCRNetManager& NetManager() {
    static TCRNetManager manager;
    return manager;
}

}  // namespace dal
