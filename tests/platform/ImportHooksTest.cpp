/*
 * Exercises three ways of taking over what a library does to its process: its console output, its
 * log file and its call to exit. The first two put a reader behind a descriptor or a path, and
 * their tests check the text after the capture has finished or the drain has gone out of scope.
 * The third swaps import slots of a loaded library and puts them back. Each test also checks that
 * nothing is left changed behind it.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/ImportHooks.h"

namespace platform {
namespace {

// The descriptor number stays the same during a redirection, so the inode tells which file is
// really behind it.
ino_t InodeOf(int fd) {
    struct stat info {};
    fstat(fd, &info);
    return info.st_ino;
}

TEST(OutputCaptureTest, TakesBothStreamsAsCrLfLinesAndPutsThemBack) {
    const ino_t out = InodeOf(STDOUT_FILENO);
    const ino_t err = InodeOf(STDERR_FILENO);
    String text;
    {
        TOutputCapture capture;
        std::printf("first line\n");
        // stdout may be buffered when it is not a terminal; the flush puts the first line into the
        // capture ahead of the stderr text.
        std::fflush(stdout);
        std::fprintf(stderr, "second\r\nthird");
        text = capture.Finish();
    }
    EXPECT_EQ(text, u"first line\r\nsecond\r\nthird");
    EXPECT_EQ(InodeOf(STDOUT_FILENO), out);
    EXPECT_EQ(InodeOf(STDERR_FILENO), err);
}

TEST(OutputCaptureTest, ABufferFullOfOutputDoesNotBlockTheWriter) {
    // More than a pipe holds: only a draining reader lets the writes finish.
    const std::string line(1000, 'x');
    String text;
    {
        TOutputCapture capture;
        for (int i = 0; i < 200; ++i) std::fprintf(stderr, "%s\n", line.c_str());
        text = capture.Finish();
    }
    // 200 lines have just 199 breaks of two characters, because the break after the last line is
    // dropped: 200000 + 398.
    EXPECT_EQ(text.size(), 200 * line.size() + 199 * 2);
}

TEST(FifoDrainTest, EveryWriterReachesTheCallbackAndNothingStays) {
    std::mutex lock;
    std::string received;
    std::string path;
    {
        TFifoDrain drain("test.log", [&](std::string_view bytes) {
            // The lock allows for a callback on another thread; the text is compared once the
            // drain is destroyed.
            std::lock_guard guard(lock);
            received.append(bytes);
        });
        path = drain.Path();
        // A log is opened, written and closed again, and may be reopened later.
        for (const char* text : {"one\n", "two\n"}) {
            // Opening a FIFO for writing waits until a reader has it open.
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, text, 4), 4);
            close(fd);
        }
    }
    EXPECT_EQ(received, "one\ntwo\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
}

using ServerInit = int (*)(int, char**, char**);

TEST(ImportHookTest, ExitOfALibraryRaisesWhileHookedAndIsPutBack) {
    void* library = dlopen(QV_EXIT_STUB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // Declared before the hook is set, so it runs at the end of the test; the slots compared below
    // must still be mapped then.
    ScopeExit unload([&] { dlclose(library); });
    auto start = reinterpret_cast<ServerInit>(dlsym(library, "mysql_server_init"));
    ASSERT_NE(start, nullptr);

    void* hook = reinterpret_cast<void*>(&RaiseInsteadOfExit);
    const auto replaced = InterceptImport(library, "exit", hook);
    ASSERT_FALSE(replaced.empty());
    // Without the hook the library's exit would end the whole test process.
    EXPECT_THROW(start(0, nullptr, nullptr), Exception);
    RestoreImport(replaced);

    for (const TImportSlot& entry : replaced) EXPECT_EQ(*entry.slot, entry.original);
    EXPECT_TRUE(InterceptImport(library, "no_such_routine", hook).empty());
}

}  // namespace
}  // namespace platform
