#include "mysql/MySqlApiEmbedded.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/Exceptions.h"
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

}  // namespace dal
