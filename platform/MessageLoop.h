#pragma once

// The seam between the library and a GUI event loop. There are no window messages on this
// platform: a GUI layer installs its loop here, and timers that must tick on the GUI thread
// ask it for repeating callbacks. With no loop installed the process counts as a console
// program, and periodic work runs on threads of its own instead.
//
// The installed loop must outlive every timer armed on it; tests install a scripted loop
// and put the previous one back afterwards.

#include <cstdint>
#include <exception>
#include <functional>

#include "platform/Exceptions.h"
#include "platform/Objects.h"

namespace platform {

// No timer (or other system resource) could be had.
PLATFORM_DECLARE_EXCEPTION(EOutOfResources, EOutOfMemory);

class IMessageLoop {
public:
    using TTimerProc = std::function<void()>;

    virtual ~IMessageLoop() = default;

    // Calls `callback` every intervalMs milliseconds on the loop's thread until KillTimer.
    // Answers the timer's id, never 0; 0 means no timer was available.
    virtual uintptr_t SetTimer(uint32_t intervalMs, TTimerProc callback) = 0;
    // Stops a timer; no call of its callback starts afterwards. An unknown id is ignored,
    // and a callback may kill its own timer.
    virtual void KillTimer(uintptr_t id) = 0;
    // Runs what is pending (due timers, posted events) and returns.
    virtual void ProcessMessages() = 0;
};

// The installed loop, or null in a console program.
IMessageLoop* MessageLoop();
// Installs a loop (null uninstalls) and answers the one it replaces.
IMessageLoop* SetMessageLoop(IMessageLoop* loop);
inline bool IsConsoleProgram() {
    return MessageLoop() == nullptr;
}

// What a GUI layer does with an exception that escaped an event handler: typically a
// message box. It may be called on any thread that runs handlers.
using TExceptionHandler = std::function<void(TObject* sender, const std::exception& error)>;

// Installs the application's handler (an empty one uninstalls) and answers the previous one.
TExceptionHandler SetApplicationExceptionHandler(TExceptionHandler handler);
bool HasApplicationExceptionHandler();
// Hands the exception to the installed handler, or shows it when there is none.
void HandleApplicationException(TObject* sender, const std::exception& error);
// The console display of an exception: its message on standard error.
void ShowException(const std::exception& error);

}  // namespace platform
