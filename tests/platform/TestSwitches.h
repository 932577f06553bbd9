#pragma once

// Scoped setters for the process-wide switches that tests change: each puts the previous
// value back when the scope ends, so that one failing test cannot leave a switch set for the
// rest of the binary. Plain global flags need none of these: `platform::Restore allow(Flag,
// true);`.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/Guards.h"
#include "platform/MessageLoop.h"
#include "platform/TextConvert.h"

namespace qvtest {

// Putting a switch back cannot fail, so a fixture that holds one keeps its noexcept
// destructor.
struct PutBack {
    std::function<void()> action;
    void operator()() noexcept { action(); }
};
using ScopedSwitch = platform::ScopeExit<PutBack>;

// The process ANSI code page.
inline ScopedSwitch ScopedCodePage(unsigned codePage) {
    const unsigned saved = platform::GetACP();
    platform::SetACP(codePage);
    return ScopedSwitch(PutBack{[saved] { platform::SetACP(saved); }});
}

// The message loop that timers and posted calls run on (null for none).
inline ScopedSwitch ScopedMessageLoop(platform::IMessageLoop* loop) {
    return ScopedSwitch(PutBack{
        [previous = platform::SetMessageLoop(loop)] { platform::SetMessageLoop(previous); }});
}

// The application's handler of exceptions that no caller can receive.
inline ScopedSwitch ScopedExceptionHandler(platform::TExceptionHandler handler) {
    return ScopedSwitch(
        PutBack{[previous = platform::SetApplicationExceptionHandler(std::move(handler))] {
            platform::SetApplicationExceptionHandler(previous);
        }});
}

// XDG_CONFIG_HOME pointing at a fresh private folder of the test, so that the settings store
// starts empty; the folder goes at the end of the scope.
inline ScopedSwitch ScopedPrivateConfigHome(std::string* folder = nullptr) {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    std::optional<std::string> saved;
    if (previous) saved = previous;
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-config-XXXXXX").string();
    const std::string made = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", made.c_str(), 1);
    if (folder) *folder = made;
    return ScopedSwitch(PutBack{[saved, made] {
        if (saved)
            ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
    }});
}

}  // namespace qvtest
