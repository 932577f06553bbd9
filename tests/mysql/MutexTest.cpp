/*
 * Checks a named lock that works between objects of one process and between processes. The tests
 * cover how a given name is normalized, how a second holder times out, and that different long
 * names get different lock files. The last one forks a child that takes the lock and is then
 * killed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "mysql/MySqlApiEmbedded.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"

namespace dal {
namespace {

using platform::EAssertionFailed;
using platform::EOSError;

struct NameCase {
    String given;
    String name;
};

TEST(MutexTest, NameIsTrimmedLowerCasedCutAndFreeOfPathSeparators) {
    const NameCase cases[] = {
        {u"  /Var/Lib:Data\\X \t", u" var lib data x"},
        {u"Plain", u"plain"},
        {String(300, u'A'), String(255, u'a')},
    };
    for (const NameCase& c : cases) {
        TMutex mutex(c.given, 0);
        EXPECT_EQ(mutex.Name(), c.name);
    }
    for (const String blank : {u"", u"  \t "}) EXPECT_THROW(TMutex(blank, 0), EAssertionFailed);
}

TEST(MutexTest, SecondLockOfOneNameInOneProcessTimesOutUntilReleased) {
    TMutex first(u"qv mutex test same process", 0);
    TMutex second(u"QV Mutex Test Same Process", 50);
    first.Acquire();
    try {
        second.Acquire();
        FAIL() << "the second lock was granted while the first held it";
    } catch (const EOSError& error) {
        // The prefix match compares the lower-cased name and leaves the rest of the message open.
        EXPECT_EQ(
            error.Message().rfind(u"qv mutex test same process.Acquire = WAIT_TIMEOUT\r\n", 0), 0u);
    }
    first.Release();
    second.Acquire();
    second.Release();
}

TEST(MutexTest, LongNamesThatDifferOnlyAtTheEndAreTwoLocks) {
    // In UTF-8 these names pass a file name's limit well before their last character.
    const String stem(240, u'\u00e9');
    TMutex one(stem + u"1", 0);
    TMutex two(stem + u"2", 0);
    EXPECT_NE(one.LockPath(), two.LockPath());
    one.Acquire();
    EXPECT_NO_THROW(two.Acquire());
}

TEST(MutexTest, LockOfAnotherProcessHoldsUntilThatProcessDies) {
    const String name = u"qv mutex test other process";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TMutex held(name, 0);
        held.Acquire();
        const char done = 1;
        (void)!write(ready[1], &done, 1);
        pause();  // dies holding the lock, killed below
        _exit(0);
    }
    platform::ScopeExit reap([&] {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    });
    char done = 0;
    // Blocks until the child has written its byte, which it does after acquiring; otherwise the
    // parent might take the lock first.
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    close(ready[0]);
    close(ready[1]);

    TMutex waiting(name, 100);
    EXPECT_THROW(waiting.Acquire(), EOSError);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The child is already reaped, so the guard must not signal that process number again.
    reap.Release();
    waiting.SetTimeout(2000);
    EXPECT_NO_THROW(waiting.Acquire());  // the kernel freed the dead holder's lock
}

}  // namespace
}  // namespace dal
