#pragma once

// Scoped setters for the process-wide switches that tests change: each puts the previous
// value back when the scope ends, so that one failing test cannot leave a switch set for the
// rest of the binary. Plain global flags need none of these: `platform::Restore allow(Flag,
// true);`.

#include <functional>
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

}  // namespace qvtest
