/*
 * Builds the program's windows and data module, runs the message loop and reports a start that
 * fails. RunQuorvantisVer6 finds the settings file, sets the paths derived from it and constructs
 * TProgram, which owns the windows and the module until the loop ends. An exception on that path
 * becomes one text, sent both to standard error and to a message box.
 */
#include "club/QuorvantisVer6.h"

#include <cstdio>

#include "club/uBikes.h"
#include "club/uEventDate.h"
#include "club/uEvents.h"
#include "club/uFeesEvent.h"
#include "club/uIncident.h"
#include "club/uLogin.h"
#include "club/uMain.h"
#include "club/uMembers.h"
#include "club/uMemoList.h"
#include "club/uProfile.h"
#include "club/uRaceClass.h"
#include "club/uRaceNum.h"
#include "club/uSeries.h"
#include "club/uSubs.h"
#include "club/uTransponders.h"
#include "platform/TextConvert.h"
#include "platform/gui/Application.h"
#include "platform/gui/Boxes.h"

namespace club {

namespace {

constexpr const char16_t* ModuleName = u"QuorvantisVer6";

}  // namespace

// The list owns the form and the global only points to it. The global is set after the form is
// built, so it is still null inside the form's own constructor.
template <class Form>
void TProgram::CreateForm(Form*& global) {
    fForms.items.emplace_back(platform::Create<Form>(nullptr));
    global = static_cast<Form*>(fForms.items.back().get());
    fForms.clearGlobals.push_back([&global] { global = nullptr; });
}

TProgram::TProgram(const TConnectionSettings& settings) {
    CreateForm(fLogin);
    gui::Application().SetMainForm(fLogin);
    CreateForm(fMain);
    // The login and main windows already exist here, so the main window is linked by hand. Windows
    // created later can find dm set in their constructors, as TfBikes does.
    fModule.reset(platform::Create<Tdm>(nullptr, settings));
    dm = fModule.get();
    fMain->LinkDataModule(*dm);
    CreateForm(fMembers);
    CreateForm(fRaceNumb);
    CreateForm(fSubs);
    CreateForm(fMemoList);
    // The lists shown beside the main window stay in front of it and usable while it runs.
    fMemoList->SetPopupParent(fMain);
    CreateForm(fProfile);
    CreateForm(fBikes);
    CreateForm(FRaceClass);
    CreateForm(fSeries);
    CreateForm(fEvents);
    CreateForm(fEventDate);
    CreateForm(fFeesEvent);
    CreateForm(fTransponders);
    CreateForm(fIncident);
}

TProgram::~TProgram() = default;

// Frees the windows in reverse order of creation. The globals are cleared only afterwards, so a
// window's destructor must not follow the global of a window created after it.
TProgram::Forms::~Forms() {
    while (!items.empty()) items.pop_back();
    for (const auto& clear : clearGlobals) clear();
}

// An exception from outside the platform library is reported under the class name "Exception",
// with its what() text read as UTF-8.
String StartUpErrorText(const std::exception& error) {
    const auto* known = dynamic_cast<const platform::Exception*>(&error);
    const String className = platform::Utf8ToUtf16(known ? known->ClassName() : "Exception");
    const String message = known ? known->Message() : platform::Utf8ToUtf16(error.what());
    return u"Exception " + className + u" in module " + ModuleName + u" at 00000000.\n" + message;
}

int RunQuorvantisVer6(int argc, char** argv) {
    gui::TApplication::Initialize(argc, argv);
    gui::Application().SetMainFormOnTaskBar(true);
    // Declared outside the try block so that the windows outlive it and are still there while Run
    // is working.
    std::unique_ptr<TProgram> program;
    try {
        const String settingsFile = SettingsFilePath(argc, argv);
        UserIniFile = UserIniPath(settingsFile);
        BackupFile = BackupFilePath(settingsFile);
        program = std::make_unique<TProgram>(ReadConnectionSettings(settingsFile));
    } catch (const std::exception& error) {
        const String text = StartUpErrorText(error);
        std::fprintf(stderr, "%s\n", platform::Utf16ToUtf8(text).c_str());
        gui::ShowApplicationError(text);
        return 1;
    }
    return gui::Application().Run();
}

}  // namespace club
