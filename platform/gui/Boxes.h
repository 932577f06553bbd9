#pragma once

// Every box the program shows goes through one seam: message boxes, Yes/No questions, the
// error box of unhandled exceptions and the save dialog. The Qt implementation shows real
// windows; the scripted one (ScriptedBoxes.h) records the texts and answers from a queue so
// that a test never waits on a window nobody can see.

#include <cstdint>
#include <memory>

#include "platform/Text.h"

namespace platform::gui {

// The answer a modal window gives.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrClose = 8;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : uint32_t {
    mbYes = 0x1,
    mbNo = 0x2,
    mbOK = 0x4,
    mbCancel = 0x8,
    mbAbort = 0x10,
    mbRetry = 0x20,
    mbIgnore = 0x40,
};
using TMsgDlgButtons = uint32_t;  // a set of TMsgDlgBtn
constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

enum class TBoxKind {
    Message,           // ShowMessage: text and OK
    Dialog,            // MessageDlg: an icon, a text and buttons
    Error,             // an exception's message from the application's handler
    ApplicationError,  // the last-resort box of an exception that ended start-up
    SaveFile,          // the save dialog: the answer is a file name
    PrinterSetup,      // the printer dialog: the answer is a printer name or a PDF file
};

struct TBoxRequest {
    TBoxKind kind = TBoxKind::Message;
    String caption;  // the window title; empty for the application's title
    String text;
    TMsgDlgType type = mtInformation;
    TMsgDlgButtons buttons = mbOK;
    String fileName;     // SaveFile: the proposed name
    String filter;       // SaveFile: "Text files (*.txt)" style
    String printerName;  // PrinterSetup: the selected printer (fileName: the selected PDF)
};

struct TBoxAnswer {
    TModalResult result = mrNone;
    String fileName;     // SaveFile: the chosen name (empty when cancelled); PrinterSetup: the
                         // PDF file to print to (empty for a printer)
    String printerName;  // PrinterSetup: the chosen printer (empty for the default one)
};

class IBoxes {
public:
    virtual ~IBoxes() = default;
    virtual TBoxAnswer Show(const TBoxRequest& request) = 0;
};

// The installed seam; the Qt boxes unless something else is installed.
IBoxes& Boxes();
// Installs a seam (null puts the Qt boxes back) and answers the previous one (null for the
// Qt boxes).
IBoxes* SetBoxes(IBoxes* boxes);

// Installs a seam for the length of a scope.
class ScopedBoxes {
public:
    explicit ScopedBoxes(IBoxes& boxes) : fPrevious(SetBoxes(&boxes)) {}
    ScopedBoxes(const ScopedBoxes&) = delete;
    ScopedBoxes& operator=(const ScopedBoxes&) = delete;
    ~ScopedBoxes() { SetBoxes(fPrevious); }

private:
    IBoxes* fPrevious;
};

// Real windows: QMessageBox and QFileDialog. On the offscreen platform, where nobody could
// answer, a box raises EInvalidOperation instead of waiting.
class TQtBoxes : public IBoxes {
public:
    TBoxAnswer Show(const TBoxRequest& request) override;
};

// The box calls the program uses.
void ShowMessage(const String& text);
TModalResult MessageDlg(const String& text, TMsgDlgType type, TMsgDlgButtons buttons,
                        int helpContext = 0);
// A Yes/No question with the confirmation icon; true on Yes.
bool AskYesNo(const String& text);
// The error box of an exception that reached the application.
void ShowErrorBox(const String& text);
// The "Application Error" box of an exception that ended start-up.
void ShowApplicationError(const String& text);
// The save dialog; false (and the name untouched) when cancelled.
bool PromptSaveFileName(String& fileName, const String& filter = String());

}  // namespace platform::gui
