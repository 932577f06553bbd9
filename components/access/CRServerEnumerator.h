#pragma once

// Server lists for a login dialog. TCRServerEnumerator is the base of the enumerators a
// connect dialog makes (the base lists nothing); TCRNetManager lists the machines of the
// local network and finds those that run a service whose name holds given keywords, and
// queries, starts and stops services. Service control and network browsing do not exist on
// this platform: every entry point of the binding table raises "Function is not linked"
// until something installs its own (the tests install fakes).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/CRAccess.h"
#include "driver/MTSCall.h"
#include "platform/Lists.h"
#include "platform/Objects.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

using platform::String;
using platform::StringView;

class TCRServerEnumerator : public platform::TObject {
    PLATFORM_CLASS(TCRServerEnumerator, platform::TObject)

    TCRServerEnumerator() = default;

    // No property is known to the base: both fail an assertion naming the id.
    virtual bool SetProp(int prop, const platform::Variant& value);
    virtual bool GetProp(int prop, platform::Variant& value);
    virtual void GetServerList(platform::TStrings& list);
};
using TCRServerEnumeratorClass = TClassDescriptor<TCRServerEnumerator>;

enum TCRServiceStatus {
    ssStopped,
    ssStartPending,
    ssStopPending,
    ssRunning,
    ssContinuePending,
    ssPausePending,
    ssPaused
};

// A service state as the service manager reports it (1..7); any other raises
// "Unknown service status $%X (%d)".
TCRServiceStatus ServiceStatusOf(uint32_t state);

struct TCRServiceInfo {
    String ServiceName;
    String DisplayName;
    TCRServiceStatus Status = ssStopped;
};
using TCRServicesInfo = std::vector<TCRServiceInfo>;

// One service as the manager enumerates it, its state not yet checked.
struct TCRServiceEntry {
    String ServiceName;
    String DisplayName;
    uint32_t State = 0;
};

// The bound entry points. An empty machine name is the local machine.
struct TCRNetEntryPoints {
    std::function<std::vector<TCRServiceEntry>(const String& machine)> EnumServicesStatus;
    std::function<uint32_t(const String& machine, const String& service)> QueryServiceStatus;
    std::function<void(const String& machine, const String& service,
                       const std::vector<std::string>& arguments)>
        StartService;
    std::function<void(const String& machine, const String& service)> StopService;
    // Fills the workstations of the local network; answers the result code, 0 on success.
    std::function<uint32_t(std::vector<String>& servers)> NetServerEnum;
};

// The process-wide binding table: every entry the stub until replaced.
TCRNetEntryPoints& NetEntryPoints();
TCRNetEntryPoints NotLinkedEntryPoints();

// The arguments of a service start: blanks and control characters separate them, a
// double-quoted part keeps its blanks and loses its quotes.
std::vector<std::string> SplitServiceArguments(StringView paramStr);

class TCRNetManager : public platform::TObject {
    PLATFORM_CLASS(TCRNetManager, platform::TObject)

    TCRNetManager() = default;
    // Waits for the scans still running.
    ~TCRNetManager() override;

    static TCRServicesInfo GetServiceNames(const String& server);
    static TCRServiceStatus GetServiceStatus(const String& server, const String& serviceName);
    static void ServiceStart(const String& server, const String& serviceName,
                             const String& paramStr = String());
    static void ServiceStop(const String& server, const String& serviceName);
    // The workstations of the local network; a failure raises "NetServerEnum error <code>".
    static void GetServerList(platform::TStrings& list);

    // The machines (and "localhost") that run a service whose lower-case name or display
    // name holds one of the keywords' lines. Scans at most once per cacheTimeout seconds and
    // waits at most timeout seconds for a scan; servers found later show on a later call.
    void GetServerList(platform::TStrings& list, const String& keywords, int timeout,
                       int cacheTimeout);

private:
    void ScanServer(const String& server, const String& keywords);

    std::mutex FServicesCS;  // guards the cache and the scan state
    std::condition_variable fScanDone;
    // Keywords text to its servers, sorted without regard to case.
    std::map<String, std::vector<String>, bool (*)(const String&, const String&)> FCachedServerList{
        &LessText};
    bool fHasCache = false;
    uint32_t FLastTickCount = 0;
    bool fScanned = false;
    std::vector<std::thread> fScans;
    int fScansRunning = 0;

    static bool LessText(const String& a, const String& b);
};

// The process-wide manager, made on first use.
TCRNetManager& NetManager();

}  // namespace dal
