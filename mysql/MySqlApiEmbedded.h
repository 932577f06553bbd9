#pragma once

// The embedded server back end: the MySQL server running inside the process through MariaDB's
// embedded library, and the named lock that keeps a second server off its data folder.

#include <cstdint>
#include <string>

#include "platform/Sync.h"
#include "platform/Text.h"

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

}  // namespace dal
