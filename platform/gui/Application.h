#pragma once

// The GUI process: the Qt application under it, the screen the forms size themselves to, the
// message loop that window timers tick on, and the one place where exceptions of event
// handlers end up. No exception crosses the Qt loop: every slot, event filter and timer
// callback runs through Guarded, which hands what escapes to HandleException.

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/MessageLoop.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace platform::gui {

class TForm;

// The screen the forms are laid out on. Tests set a size; otherwise it is the primary
// screen's geometry.
class TScreen {
public:
    int GetWidth() const;
    int GetHeight() const;
    // Replaces the measured size until ResetSize (tests, and a fixed layout size).
    void SetSize(int width, int height);
    void ResetSize();

private:
    int fWidth = 0;  // 0: measure the primary screen
    int fHeight = 0;
};

class TApplication {
public:
    // Creates the Qt application from the program's arguments; call once before any form.
    // Application() creates it without arguments when the program did not.
    static void Initialize(int& argc, char** argv);

    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;
    ~TApplication();

    // Runs the loop until Terminate or the main form closes; answers the exit code.
    int Run();
    void Terminate();
    bool GetTerminated() const { return fTerminated; }
    // Runs what is pending (events, due timers) and returns.
    void ProcessMessages();
    void Beep();

    TForm* GetMainForm() const { return fMainForm; }
    // The form whose close ends Run; the first form created unless set.
    void SetMainForm(TForm* form) { fMainForm = form; }
    bool GetMainFormOnTaskBar() const { return fMainFormOnTaskBar; }
    void SetMainFormOnTaskBar(bool value) { fMainFormOnTaskBar = value; }
    const String& GetTitle() const { return fTitle; }
    void SetTitle(const String& value) { fTitle = value; }

    // Shows the exception's message in an error box (through the box seam); a box that
    // cannot show leaves the message on standard error. It is the platform's application
    // exception handler while this application lives.
    void HandleException(TObject* sender, const std::exception& error);
    // Counts the exceptions handled so far, on any thread.
    int HandledCount() const { return fHandledCount; }

    TScreen& Screen() { return fScreen; }

    // Runs `action`; an exception that leaves it goes to HandleException. Answers whether
    // the action finished normally.
    template <class Action>
    bool Guarded(TObject* sender, Action&& action) noexcept {
        try {
            std::forward<Action>(action)();
            return true;
        } catch (const std::exception& error) {
            ReportFromGuard(sender, error);
        } catch (...) {
            ReportUnknownFromGuard(sender);
        }
        return false;
    }

private:
    friend TApplication& Application();
    friend class TForm;
    TApplication();
    void ReportFromGuard(TObject* sender, const std::exception& error) noexcept;
    void ReportUnknownFromGuard(TObject* sender) noexcept;
    void ShowHandledMessage(const String& message);
    void FormDestroyed(TForm* form);
    void MainFormClosed();

    class Loop;
    std::unique_ptr<Loop> fLoop;  // the QTimer back end of platform/MessageLoop
    IMessageLoop* fPreviousLoop = nullptr;
    TExceptionHandler fPreviousHandler;
    TForm* fMainForm = nullptr;  // not owned; the form clears it when it goes
    TScreen fScreen;
    String fTitle;
    bool fTerminated = false;
    bool fMainFormOnTaskBar = false;
    bool fHandling = false;
    std::atomic<int> fHandledCount = 0;
};

// The process-wide application, built on first use.
TApplication& Application();
inline TScreen& Screen() {
    return Application().Screen();
}

// Guarded through the process-wide application.
template <class Action>
bool Guarded(TObject* sender, Action&& action) noexcept {
    return Application().Guarded(sender, std::forward<Action>(action));
}

// Sets the screen size for the length of a scope and puts the measured one back.
class ScopedScreenSize {
public:
    ScopedScreenSize(int width, int height);
    ScopedScreenSize(const ScopedScreenSize&) = delete;
    ScopedScreenSize& operator=(const ScopedScreenSize&) = delete;
    ~ScopedScreenSize();
};

}  // namespace platform::gui
