/*
 * Drives one in-process server through TMySQLAPIEmbedded objects local to the tests. The usual
 * path is to copy the template folder, pass the start parameters with SetParams, start with
 * CheckMySQLLib, then connect and query. Parameters and log handlers have to be set before
 * CheckMySQLLib, because the start reads them. Once a server has ended, its process cannot start
 * another, so tests that start one cannot follow each other in the same process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "EmbeddedServer.h"
#include "mysql/MySqlApiEmbedded.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/TextConvert.h"

namespace embedded_test {
namespace {

using dal::TMySQLAPIEmbedded;
using platform::Exception;
using platform::String;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// The message of the exception `action` raises; fails the test when it raises none.
template <class Action>
String RaisedMessage(Action action) {
    // Only platform exceptions are turned into a message; another type passes through to the test
    // framework.
    try {
        action();
    } catch (const Exception& error) {
        return error.Message();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

// The extra lines go in at index 1 because the server accepts --no-defaults only as the first
// option. One of them comments out an unknown option: were its text passed on as an option, the
// start would fail.
TEST(EmbeddedServerTest, StartsWithoutBlankAndCommentLines) {
    REQUIRE_EMBEDDED_TEMPLATE();
    ScratchFolder scratch;
    const std::string data = scratch.CopyTemplate();
    std::vector<String> lines = QuickStartLines(data);
    lines.insert(lines.begin() + 1, {u"", u"   ", u"# --no-such-option=1", u"  #comment"});
    TMySQLAPIEmbedded api;
    SetParams(api, lines);

    api.CheckMySQLLib();
    EXPECT_EQ(api.GetClientStructVer(), dal::cv411);
    // The start itself counts one client, before any connection exists. Closing the connection
    // below gives that count back, which is why it ends at 0 and not at 1.
    EXPECT_EQ(api.ClientsCount(), 1);
    dal::PMYSQL handle = Connect(api);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(QueryValue(api, handle, "SELECT @@datadir"), data + "/");
    api.mysql_close(handle);
    EXPECT_EQ(api.ClientsCount(), 0);
}

// The lock is a mutex named by the data folder's path. The first start passes no --datadir, so the
// folder has to be derived from --basedir as its "data" subfolder, the default name CopyTemplate
// uses.
TEST(EmbeddedServerTest, DataFolderHeldElsewhereRaisesSecondInstanceAfterTwoSeconds) {
    REQUIRE_EMBEDDED_TEMPLATE();
    ScratchFolder scratch;
    const std::string data = scratch.CopyTemplate();
    // Another server's lock on the folder that --basedir implies.
    dal::TMutex other(Utf8ToUtf16(data), 0);
    other.Acquire();
    TMySQLAPIEmbedded api;
    SetParams(api, {u"--no-defaults", u"--basedir=" + Utf8ToUtf16(scratch.Path())});

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RaisedMessage([&] { api.CheckMySQLLib(); }), dal::SEmbeddedSecondInstance);
    // The limit is 100 ms below the two seconds so that timer granularity does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_FALSE(api.LoadedMySQLLib());
    EXPECT_EQ(api.ClientsCount(), 0);

    // No server started: once the folder is free, this process may still start one there.
    other.Release();
    std::vector<String> lines = QuickStartLines(data);
    lines.push_back(u"--basedir=" + Utf8ToUtf16(scratch.Path()));
    SetParams(api, lines);
    api.CheckMySQLLib();
    ASSERT_NE(api.DataDirMutex(), nullptr);
    // The same name proves that both starts derived the same folder. The running server now holds
    // the lock, so the other object's attempt raises.
    EXPECT_EQ(api.DataDirMutex()->Name(), other.Name());
    EXPECT_THROW(other.Acquire(), platform::EOSError);
}

// Which error a load with changed parameters raises depends on the client count: with a client
// connected it is the second instance text, and after the last close, with the server still
// running, the no restart text.
TEST(EmbeddedServerTest, ChangedParamsRaiseSecondInstanceWhileConnectedAndNoRestartAfter) {
    REQUIRE_EMBEDDED_TEMPLATE();
    ScratchFolder scratch;
    const std::vector<String> lines = QuickStartLines(scratch.CopyTemplate());
    std::vector<String> changed = lines;
    changed.push_back(u"--max-connections=20");
    TMySQLAPIEmbedded api;
    SetParams(api, lines);
    api.CheckMySQLLib();
    dal::PMYSQL handle = Connect(api);
    ASSERT_NE(handle, nullptr);

    SetParams(api, changed);
    EXPECT_EQ(RaisedMessage([&] { api.LoadMySQLLib(); }), dal::SEmbeddedSecondInstance);
    api.mysql_close(handle);
    EXPECT_EQ(RaisedMessage([&] { api.LoadMySQLLib(); }), dal::SEmbeddedNoRestart);

    // The running server serves its own parameters still.
    SetParams(api, lines);
    api.LoadMySQLLib();
    // A count of one also shows that neither refused load left a count behind.
    EXPECT_EQ(api.ClientsCount(), 1);
    handle = Connect(api);
    ASSERT_NE(handle, nullptr);
    // 151 is the server's default, so the refused value of 20 never reached it.
    EXPECT_EQ(QueryValue(api, handle, "SELECT @@max_connections"), "151");
    api.mysql_close(handle);
}

TEST(EmbeddedServerTest, StartAfterTheServerEndedRaisesInsteadOfCrashing) {
    REQUIRE_EMBEDDED_TEMPLATE();
    ScratchFolder scratch;
    const std::vector<String> lines = QuickStartLines(scratch.CopyTemplate());
    {
        TMySQLAPIEmbedded first;
        SetParams(first, lines);
        first.CheckMySQLLib();
        // Gives back the count taken by the start, 1 to 0, without ending the server; the load
        // below raises it to 1 again.
        first.FreeMySQLLib();
        // Freed before shut-down, the server still runs.
        EXPECT_TRUE(first.LoadedMySQLLib());
        first.LoadMySQLLib();
        EXPECT_EQ(first.ClientsCount(), 1);
    }  // shut-down ends the server
    // A fresh object with the same parameters is refused too, so the ended state belongs to the
    // process and not to the object that ran the server.
    TMySQLAPIEmbedded second;
    SetParams(second, lines);
    EXPECT_EQ(RaisedMessage([&] { second.CheckMySQLLib(); }), dal::SEmbeddedNoRestart);
}

TEST(EmbeddedServerTest, UnknownOptionFailsWithWhatTheServerPrinted) {
    REQUIRE_EMBEDDED_TEMPLATE();
    ScratchFolder scratch;
    std::vector<String> lines = QuickStartLines(scratch.CopyTemplate());
    lines.push_back(u"--no-such-option=1");
    TMySQLAPIEmbedded api;
    SetParams(api, lines);

    const std::string message = Utf16ToUtf8(RaisedMessage([&] { api.CheckMySQLLib(); }));
    // rfind from position 0 can match only at the start, so this is a prefix test. What the server
    // printed follows on the next line, and there the option appears without its dashes.
    EXPECT_EQ(message.rfind("A call to an mysql_server_init failed\r\n", 0), 0u) << message;
    EXPECT_NE(message.find("unknown variable 'no-such-option=1'"), std::string::npos) << message;
    EXPECT_FALSE(api.LoadedMySQLLib());
    EXPECT_EQ(api.ClientsCount(), 0);
}

// Collects what one log handler is given.
struct LogListener {
    // The handler can run while the test thread polls Text(), so both take the lock. Text()
    // returns a copy, which the caller can search without holding it.
    std::mutex lock;
    String text;
    void OnLog(const String& more) {
        std::lock_guard guard(lock);
        // Appending lets a probe be found even when it arrives split over several calls.
        text += more;
    }
    String Text() {
        std::lock_guard guard(lock);
        return text;
    }
};

TEST(EmbeddedServerTest, GeneralLogReachesEveryHandlerAndNoFile) {
    REQUIRE_EMBEDDED_TEMPLATE();
    ScratchFolder scratch;
    const std::string data = scratch.CopyTemplate();
    std::vector<String> lines = QuickStartLines(data);
    lines.push_back(u"--general-log");
    // The marker in place of a file name sends the log to the handlers. The folder walk at the end
    // checks that no file was created under that name.
    lines.push_back(u"--general-log-file=" + String(dal::GeneralLogMarker));
    TMySQLAPIEmbedded api;
    SetParams(api, lines);
    LogListener first, second, removed;
    // Builds a new event value on each call, so unregistering has to match by listener and method,
    // not by identity.
    auto handler = [](LogListener& l) {
        return dal::MyLogEvent<LogListener, &LogListener::OnLog>(&l);
    };
    api.RegisterOnLogEvent(handler(first));
    api.RegisterOnLogEvent(handler(removed));
    api.RegisterOnLogEvent(handler(second));
    api.UnRegisterOnLogEvent(handler(removed));

    api.CheckMySQLLib();
    dal::PMYSQL handle = Connect(api);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(QueryValue(api, handle, "SELECT 'qv log probe'"), "qv log probe");
    const String probe = u"SELECT 'qv log probe'";
    // Log text arrives asynchronously, so this polls for at most 500 × 10 ms, or five seconds, and
    // leaves the verdict to the expectations below.
    for (int i = 0; i < 500 && second.Text().find(probe) == String::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    api.mysql_close(handle);

    EXPECT_NE(first.Text().find(probe), String::npos) << Utf16ToUtf8(first.Text());
    EXPECT_EQ(first.Text(), second.Text());
    EXPECT_EQ(removed.Text(), u"");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path()))
        EXPECT_EQ(entry.path().filename().string().find(Utf16ToUtf8(dal::GeneralLogMarker)),
                  std::string::npos)
            << entry.path();
}

// Clears the switch that leaves the logs to the parameters, for the length of a test.
struct LogsByParamsOff {
    LogsByParamsOff() { dal::SetEmbeddedLogsByParams(false); }
    // Runs on an early return from a failed ASSERT as well, so the process-wide switch does not
    // stay clear.
    ~LogsByParamsOff() { dal::SetEmbeddedLogsByParams(true); }
};

TEST(EmbeddedServerTest, WithTheSwitchClearTheGeneralLogReachesItsHandlers) {
    REQUIRE_EMBEDDED_TEMPLATE();
    ScratchFolder scratch;
    // Declared before the API object and so destroyed after it: the switch stays clear until the
    // server has shut down.
    LogsByParamsOff logs;
    TMySQLAPIEmbedded api;
    SetParams(api, QuickStartLines(scratch.CopyTemplate()));
    LogListener general;
    api.RegisterOnLogEvent(dal::MyLogEvent<LogListener, &LogListener::OnLog>(&general));

    api.CheckMySQLLib();
    dal::PMYSQL handle = Connect(api);
    ASSERT_NE(handle, nullptr);
    // The value is ignored because only the logged statement matters. The parameters ask for no
    // general log, so the text can reach the handler only through the cleared switch.
    QueryValue(api, handle, "SELECT 'qv switch probe'");
    const String probe = u"SELECT 'qv switch probe'";
    for (int i = 0; i < 500 && general.Text().find(probe) == String::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    api.mysql_close(handle);
    EXPECT_NE(general.Text().find(probe), String::npos) << Utf16ToUtf8(general.Text());
}

TEST(EmbeddedServerTest, WithTheSwitchClearStartErrorsReachTheErrorLogHandlers) {
    REQUIRE_EMBEDDED_TEMPLATE();
    ScratchFolder scratch;
    LogsByParamsOff logs;
    TMySQLAPIEmbedded api;
    std::vector<String> lines = QuickStartLines(scratch.CopyTemplate());
    lines.push_back(u"--innodb-page-size=4096");  // the template's pages are of 16K
    SetParams(api, lines);
    LogListener errors;
    // Registered before the start, since the errors of interest are written during it.
    api.RegisterOnLogErrorEvent(dal::MyLogEvent<LogListener, &LogListener::OnLog>(&errors));

    EXPECT_EQ(RaisedMessage([&] { api.CheckMySQLLib(); }).rfind(dal::SEmbeddedInitFailed, 0), 0u);
    // Read without polling: the error text has to be delivered by the time CheckMySQLLib raises.
    // 16384 is the template's 16K page size, against the 4096 asked for.
    EXPECT_NE(errors.Text().find(u"uses page size 16384"), String::npos)
        << Utf16ToUtf8(errors.Text());
}

// Needs no template, as the substituted library gets no data folder. The guard is declared before
// the API object, so the library name is restored only after that object is gone.
TEST(EmbeddedServerTest, ExitDuringStartRaisesAndTheProcessLives) {
    const String previous = dal::GetMySQLLibraryName();
    dal::SetMySQLLibraryName(Utf8ToUtf16(QV_EXIT_STUB_LIBRARY));
    platform::ScopeExit restoreName([&] { dal::SetMySQLLibraryName(previous); });
    TMySQLAPIEmbedded api;
    SetParams(api, {u"--no-defaults"});

    // Compares the whole text, not just a prefix: here nothing printed follows the message.
    EXPECT_EQ(RaisedMessage([&] { api.CheckMySQLLib(); }), dal::SEmbeddedInitFailed);
    EXPECT_FALSE(api.LoadedMySQLLib());
}

TEST(EmbeddedServerTest, MissingEntryPointRaisesTheEmbeddedNotLinkedText) {
    REQUIRE_EMBEDDED_TEMPLATE();
    ScratchFolder scratch;
    TMySQLAPIEmbedded api;
    SetParams(api, QuickStartLines(scratch.CopyTemplate()));
    // The library has to be loaded first, so that the error comes from the one absent function and
    // not from an absent library.
    api.CheckMySQLLib();
    EXPECT_EQ(RaisedMessage([&] { api.mysql_stmt_prepare_result(nullptr); }),
              u"MySQL API function is not linked. You should update MySQL Embedded Server "
              u"library (libmariadbd.so.19)");
}

}  // namespace
}  // namespace embedded_test
