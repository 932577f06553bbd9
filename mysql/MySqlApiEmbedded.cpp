#include "mysql/MySqlApiEmbedded.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/ImportHooks.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using namespace platform;

namespace {

constexpr size_t MutexNameLimit = 255;
constexpr uint32_t LockPollMs = 10;
constexpr const char* LockFilePrefix = "qv-mutex-";
constexpr size_t FileNameLimit = NAME_MAX;
constexpr size_t HashDigits = 16;

constexpr const char16_t* EmbeddedLibraryFile = u"libmariadbd.so.19";
constexpr uint32_t DataDirLockTimeoutMs = 2000;
constexpr const char* ServerProgramName = "ignored";  // argv[0]: the server skips it

// Whether mysql_server_init has ever run in this process: the library starts a server once
// per process (a second start crashes, after mysql_server_end or a failed start alike), so
// this is a fact of the process that nothing can reset.
bool& ServerStartedInProcess() {
    static bool started = false;
    return started;
}

// The API object whose server runs: one at most, as a process runs one server.
TMySQLAPIEmbedded*& RunningServerOwner() {
    static TMySQLAPIEmbedded* owner = nullptr;
    return owner;
}

bool& LogsByParamsSetting() {
    static bool byParams = true;
    return byParams;
}

[[noreturn]] void RaiseEmbeddedNotLinked(const String& libraryName) {
    throw Exception(
        u"MySQL API function is not linked. You should update MySQL Embedded Server library (" +
        libraryName + u")");
}

// The lines the server is started with: blank lines and comments dropped.
std::vector<String> ServerLines(const TStrings& params) {
    std::vector<String> lines;
    for (int i = 0; i < params.Count(); ++i) {
        const String line = params[i];
        const String trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == u'#') continue;
        lines.push_back(line);
    }
    return lines;
}

// The value of the line "name=value" (the last one given), empty without one.
String ParamValue(const std::vector<String>& lines, StringView name) {
    String value;
    for (const String& line : lines) {
        const size_t separator = line.find(u'=');
        if (separator != String::npos && Trim(line.substr(0, separator)) == name)
            value = Trim(line.substr(separator + 1));
    }
    return value;
}

// The data folder the server will use: --datadir, else "data" in --basedir; empty without
// either.
String DataFolder(const std::vector<String>& lines) {
    namespace fs = std::filesystem;
    String folder = ParamValue(lines, u"--datadir");
    if (folder.empty()) {
        const String base = ParamValue(lines, u"--basedir");
        if (base.empty()) return {};
        folder = Utf8ToUtf16((fs::path(Utf16ToUtf8(base)) / "data").string());
    }
    return Utf8ToUtf16(fs::absolute(fs::path(Utf16ToUtf8(folder))).lexically_normal().string());
}

String MutexName(const String& name) {
    String result = LowerCase(Trim(name)).substr(0, MutexNameLimit);
    for (char16_t& c : result)
        if (c == u'/' || c == u':' || c == u'\\') c = u' ';
    return result;
}

// A name too long for a file name keeps its start and gets a hash of the whole, so that
// two long names that share a start still name two locks.
std::string LockFilePath(const String& name) {
    std::string file = LockFilePrefix + Utf16ToUtf8(name);
    if (file.size() > FileNameLimit) {
        char hash[HashDigits + 2];
        std::snprintf(hash, sizeof hash, "-%016zx", std::hash<std::string>{}(file));
        file = file.substr(0, FileNameLimit - HashDigits - 1) + hash;
    }
    return (std::filesystem::temp_directory_path() / file).string();
}

[[noreturn]] void RaiseAcquireError(const String& name, const String& result, int errorCode) {
    try {
        RaiseLastOSError(errorCode);
    } catch (EOSError& error) {
        error.SetMessage(name + u".Acquire = " + result + u"\r\n" + error.Message());
        throw;
    }
}

}  // namespace

TMutex::TMutex(const String& name, uint32_t initialTimeout)
    : FName(MutexName(name)), FTimeout(initialTimeout) {
    Assert(!FName.empty());
    fLockPath = LockFilePath(FName);
    // Read access is enough for flock, and lets another user's lock file serve as well.
    FHandle = open(fLockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (FHandle < 0) RaiseLastOSError();
}

TMutex::~TMutex() {
    if (FHandle >= 0) close(FHandle);
}

void TMutex::Acquire() {
    const uint32_t start = GetTickCount();
    for (;;) {
        if (flock(FHandle, LOCK_EX | LOCK_NB) == 0) return;
        if (errno != EWOULDBLOCK && errno != EINTR)
            RaiseAcquireError(FName, Utf8ToUtf16(std::to_string(errno)), errno);
        if (FTimeout != INFINITE && TickDifference(start, GetTickCount()) >= FTimeout)
            RaiseAcquireError(FName, u"WAIT_TIMEOUT", ETIMEDOUT);
        Sleep(LockPollMs);
    }
}

void TMutex::Release() {
    if (flock(FHandle, LOCK_UN) != 0) RaiseLastOSError();
}

bool GetEmbeddedLogsByParams() {
    return LogsByParamsSetting();
}

void SetEmbeddedLogsByParams(bool value) {
    LogsByParamsSetting() = value;
}

TMySQLAPIEmbedded::TMySQLAPIEmbedded() : FParams(std::make_unique<TStringList>()) {
    FEndLibraryOnFree = false;  // ShutDown ends the server, once, when it started one
}

TMySQLAPIEmbedded::~TMySQLAPIEmbedded() {
    ShutDown();
}

void TMySQLAPIEmbedded::SetParams(const TStrings& value) {
    FParams->Assign(&value);
}

String TMySQLAPIEmbedded::GetClientLibraryName() {
    return GetMySQLLibraryName().empty() ? String(EmbeddedLibraryFile) : GetMySQLLibraryName();
}

TNotLinkedProc TMySQLAPIEmbedded::GetNotLinkedProc() {
    return &RaiseEmbeddedNotLinked;
}

void TMySQLAPIEmbedded::mysql_close(PMYSQL pmysql) {
    TMySQLAPIClient::mysql_close(pmysql);
    UnRegisterConnection();
}

void TMySQLAPIEmbedded::LoadMySQLLib() {
    std::lock_guard lock(fStateLock);
    const String params = FParams->Text();
    if (FServerInited) {
        if (params != FCurrentParams)
            throw Exception(FClientsCount > 0 ? SEmbeddedSecondInstance : SEmbeddedNoRestart);
        ++FClientsCount;
        return;
    }
    if (ServerStartedInProcess()) throw Exception(SEmbeddedNoRestart);
    std::vector<String> lines = ServerLines(*FParams);
    if (!GetEmbeddedLogsByParams()) {
        // MariaDB takes "--log" for an ambiguous prefix: the general log is named by its own
        // option and switched on by another.
        lines.push_back(u"--general-log");
        lines.push_back(u"--general-log-file=" + String(GeneralLogMarker));
        lines.push_back(u"--log-error=" + String(ErrorLogMarker));
    }
    TMySQLAPIClient::LoadMySQLLib();
    if (!LoadedMySQLLib()) return;  // CheckMySQLLib reports the loader's message
    ++FClientsCount;
    try {
        StartServer(lines);
    } catch (...) {
        ShutDown();
        throw;
    }
    FCurrentParams = params;
}

void TMySQLAPIEmbedded::StartServer(const std::vector<String>& lines) {
    const String dataFolder = DataFolder(lines);
    if (!dataFolder.empty()) {
        Assert(!FDataDirMutex);
        FDataDirMutex = std::make_unique<TMutex>(dataFolder, DataDirLockTimeoutMs);
        try {
            FDataDirMutex->Acquire();
        } catch (const EOSError&) {
            FDataDirMutex.reset();
            throw Exception(SEmbeddedSecondInstance);
        }
    }

    // A log marker becomes a FIFO whose writes go to the handlers: the server writes its
    // logs there and nothing reaches the disk.
    std::vector<std::string> arguments{ServerProgramName};
    for (const String& line : lines) {
        std::string argument = Utf16ToUtf8(line);
        auto divert = [&](const char16_t* marker, const char* fifoName,
                          std::unique_ptr<TFifoDrain>& drain, std::vector<TMyLogEvent>& handlers) {
            const std::string name = Utf16ToUtf8(marker);
            const size_t at = argument.find(name);
            if (at == std::string::npos) return;
            if (!drain)
                drain = std::make_unique<TFifoDrain>(
                    fifoName,
                    [this, &handlers](std::string_view bytes) { Dispatch(handlers, bytes); });
            argument.replace(at, name.size(), drain->Path());
        };
        divert(GeneralLogMarker, "general.log", fGeneralLog, FListOnLog);
        // The server gives the error log the extension ".err" in place of any other.
        divert(ErrorLogMarker, "error.err", fErrorLog, FListOnLogError);
        arguments.push_back(std::move(argument));
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::string groupNames[] = {"embedded", "server", program_invocation_short_name};
    char* groups[] = {groupNames[0].data(), groupNames[1].data(), groupNames[2].data(), nullptr};

    // While it starts, the server's own exit ends only the start, and what it prints on the
    // way becomes part of the error.
    const auto exitSlots =
        InterceptImport(hMySQLLib, "exit", reinterpret_cast<void*>(&RaiseInsteadOfExit));
    ScopeExit restoreExit([&] { RestoreImport(exitSlots); });
    TOutputCapture capture;
    int32_t result = 0;
    String raised;
    if (!ServerStartedInProcess()) std::atexit(&TMySQLAPIEmbedded::EndServerAtExit);
    ServerStartedInProcess() = true;
    FServerInited = true;
    RunningServerOwner() = this;
    try {
        result = mysql_server_init(int32_t(arguments.size()), argv.data(), groups);
    } catch (const Exception& error) {
        result = -1;
        raised = error.Message();
    }
    const String captured = capture.Finish();
    if (result == 0) return;
    String message = SEmbeddedInitFailed;
    if (!raised.empty()) message += u"\r\n" + raised;
    if (!captured.empty()) message += u"\r\n" + captured;
    throw Exception(message);
}

void TMySQLAPIEmbedded::FreeMySQLLib() {
    std::lock_guard lock(fStateLock);
    if (!LoadedMySQLLib()) return;
    UnRegisterConnection();
}

void TMySQLAPIEmbedded::UnRegisterConnection() {
    std::lock_guard lock(fStateLock);
    if (FClientsCount >= 1) --FClientsCount;
}

void TMySQLAPIEmbedded::ShutDown() {
    std::lock_guard lock(fStateLock);
    if (FServerInited) {
        FServerInited = false;
        RunningServerOwner() = nullptr;
        try {
            mysql_server_end();
        } catch (const Exception&) {
            // A library without mysql_server_end has no server to end.
        }
    }
    if (FDataDirMutex) FDataDirMutex.reset();  // closing the lock file releases it
    fGeneralLog.reset();
    fErrorLog.reset();
    FCurrentParams.clear();
    FClientsCount = 0;
    TMySQLAPIClient::FreeMySQLLib();
}

void TMySQLAPIEmbedded::EndServerAtExit() {
    if (TMySQLAPIEmbedded* owner = RunningServerOwner()) owner->ShutDown();
}

void TMySQLAPIEmbedded::Dispatch(const std::vector<TMyLogEvent>& handlers, std::string_view bytes) {
    const String text = Utf8ToUtf16(bytes);
    std::lock_guard lock(fHandlersLock);
    for (const TMyLogEvent& handler : handlers) handler.Code(handler.Data, text);
}

namespace {

void RemoveFirst(std::vector<TMyLogEvent>& handlers, const TMyLogEvent& event) {
    for (auto it = handlers.begin(); it != handlers.end(); ++it) {
        if (*it == event) {
            handlers.erase(it);
            return;
        }
    }
}

}  // namespace

void TMySQLAPIEmbedded::RegisterOnLogEvent(const TMyLogEvent& event) {
    std::lock_guard lock(fHandlersLock);
    FListOnLog.push_back(event);
}

void TMySQLAPIEmbedded::UnRegisterOnLogEvent(const TMyLogEvent& event) {
    std::lock_guard lock(fHandlersLock);
    RemoveFirst(FListOnLog, event);
}

void TMySQLAPIEmbedded::RegisterOnLogErrorEvent(const TMyLogEvent& event) {
    std::lock_guard lock(fHandlersLock);
    FListOnLogError.push_back(event);
}

void TMySQLAPIEmbedded::UnRegisterOnLogErrorEvent(const TMyLogEvent& event) {
    std::lock_guard lock(fHandlersLock);
    RemoveFirst(FListOnLogError, event);
}

TMySQLAPIEmbedded& MySQLAPIEmbedded() {
    static TMySQLAPIEmbedded api;
    return api;
}

}  // namespace dal
