#pragma once

// The program's start-up: its windows and data module in their order, and the last-resort
// report when start-up fails.

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "club/uDM.h"

namespace club {

// The login window, the main window, the data module and the dialogs, created in the
// program's order and reached through their global references; freed together, the windows
// first and the data module last.
class TProgram {
public:
    // An error while the data module loads leaves the constructor, with nothing left behind.
    explicit TProgram(const TConnectionSettings& settings);
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

private:
    template <class Form>
    void CreateForm(Form*& global);

    // Declared first so that it goes last: the windows' data-aware controls point into it.
    std::unique_ptr<Tdm> fModule;
    struct Forms {
        std::vector<std::unique_ptr<platform::TComponent>> items;
        std::vector<std::function<void()>> clearGlobals;
        ~Forms();
    } fForms;
};

// "Exception <class> in module QuorvantisVer6 at 00000000." and the message on the next line.
String StartUpErrorText(const std::exception& error);

// The program: starts up from the settings file (--config FILE) and runs the message loop.
// A failed start shows the "Application Error" box, writes its text to standard error and
// answers 1.
int RunQuorvantisVer6(int argc, char** argv);

}  // namespace club
