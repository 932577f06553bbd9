#pragma once

// The embedded server back end: the MySQL server running inside the process through MariaDB's
// embedded library, and the named lock that keeps a second server off its data folder.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mysql/MySqlApi.h"
#include "platform/Lists.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace platform {
class TFifoDrain;
}

namespace dal {

using platform::String;

// A lock shared by every process of the machine under one name: an exclusive flock on a lock
// file named after it in the temporary folder. The kernel drops the lock of a holder that
// dies, so an abandoned lock is simply free. Locks are per open file: a second TMutex of the
// same name in the same process waits like another process would.
class TMutex : public platform::TSynchroObject {
    PLATFORM_CLASS(TMutex, platform::TSynchroObject)

    // The name is trimmed, lower-cased, cut to 255 characters, with "/", ":" and "\" made
    // blanks; an empty result fails an assertion. EOSError when the lock file cannot be opened.
    TMutex(const String& name, uint32_t initialTimeout);
    ~TMutex() override;

    // Waits up to Timeout (INFINITE: no limit); EOSError "<name>.Acquire = WAIT_TIMEOUT"
    // when the lock stays held.
    void Acquire() override;
    void Release() override;

    const String& Name() const { return FName; }
    uint32_t Timeout() const { return FTimeout; }
    void SetTimeout(uint32_t value) { FTimeout = value; }
    // The lock file, for the tests.
    const std::string& LockPath() const { return fLockPath; }

private:
    String FName;
    int FHandle = -1;  // the lock file, owned
    uint32_t FTimeout;
    std::string fLockPath;
};

inline constexpr const char16_t* SEmbeddedSecondInstance =
    u"Cannot run second Embedded server instance for single data folder. Please see details in "
    u"Vorlo help or MySQL Reference manual";
inline constexpr const char16_t* SEmbeddedInitFailed = u"A call to an mysql_server_init failed";
inline constexpr const char16_t* SEmbeddedNoRestart =
    u"The embedded server cannot be restarted in this process";

// File names the server is told to use for its logs; a parameter naming one of them sends
// that log to the registered handlers instead of the disk.
inline constexpr const char16_t* GeneralLogMarker = u"CAD387A7-72D8-4DB1-BA22-FAEE146918E1";
inline constexpr const char16_t* ErrorLogMarker = u"BFCA0253-65E4-4021-8D35-CD34D2727C1B";

// Set (the default), the server's logs reach the handlers only when its parameters name a
// marker; clear, the parameters that send both logs there are added to every start.
bool GetEmbeddedLogsByParams();
void SetEmbeddedLogsByParams(bool value);

// A log handler: a routine and the object it is called for. Two handlers are the same when
// both agree, so a handler can be taken off again.
struct TMyLogEvent {
    void (*Code)(void* Data, const String& Text) = nullptr;
    void* Data = nullptr;
    bool operator==(const TMyLogEvent&) const = default;
};

// A handler that calls object->Method(text).
template <class T, void (T::*Method)(const String&)>
TMyLogEvent MyLogEvent(T* object) {
    return {[](void* data, const String& text) { (static_cast<T*>(data)->*Method)(text); }, object};
}

// The server of MariaDB's embedded library, started by the first connection with one set of
// parameters (one per line) and kept running after the last connection closes: the library
// cannot start a server twice in one process, so it ends only when this object goes.
class TMySQLAPIEmbedded : public TMySQLAPIClient {
public:
    TMySQLAPIEmbedded();
    ~TMySQLAPIEmbedded() override;

    const platform::TStrings& GetParams() const { return *FParams; }
    // Copies the lines.
    void SetParams(const platform::TStrings& value);

    String GetClientLibraryName() override;
    TNotLinkedProc GetNotLinkedProc() override;
    void mysql_close(PMYSQL pmysql) override;
    // Counts a connection, starting the server first when it does not run. Changed
    // parameters raise the second-instance text while connections are counted, and
    // SEmbeddedNoRestart once none are (as does any start after the server has ended).
    void LoadMySQLLib() override;
    // One connection less; the server keeps running.
    void FreeMySQLLib() override;

    void RegisterOnLogEvent(const TMyLogEvent& event);
    void UnRegisterOnLogEvent(const TMyLogEvent& event);
    void RegisterOnLogErrorEvent(const TMyLogEvent& event);
    void UnRegisterOnLogErrorEvent(const TMyLogEvent& event);
    // One connection less.
    void UnRegisterConnection();

    int32_t ClientsCount() const { return FClientsCount; }
    // The guard of the running server's data folder, null without one.
    const TMutex* DataDirMutex() const { return FDataDirMutex.get(); }

private:
    void StartServer(const std::vector<String>& lines);
    // Ends the server when it was started and unloads the library.
    void ShutDown();
    // The library's own globals go at exit in the reverse order of their making, which came
    // after this object's: the server must end before them.
    static void EndServerAtExit();
    void Dispatch(const std::vector<TMyLogEvent>& handlers, std::string_view bytes);

    std::unique_ptr<platform::TStringList> FParams;
    String FCurrentParams;
    bool FServerInited = false;
    int32_t FClientsCount = 0;
    std::unique_ptr<TMutex> FDataDirMutex;
    std::unique_ptr<platform::TFifoDrain> fGeneralLog;
    std::unique_ptr<platform::TFifoDrain> fErrorLog;
    std::vector<TMyLogEvent> FListOnLog;
    std::vector<TMyLogEvent> FListOnLogError;
    std::mutex fHandlersLock;  // the drains call the handlers from their own threads
    std::recursive_mutex fStateLock;
};

// The one embedded-server API object of the process, built on first use.
TMySQLAPIEmbedded& MySQLAPIEmbedded();

}  // namespace dal
