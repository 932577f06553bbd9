#pragma once

// The list window: reports are built into its memo line by line, shown on the screen, saved
// with "Export" or printed as they stand.

#include <vector>

#include "platform/gui/Controls.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Printing.h"

namespace club {

using platform::String;

class TfMemoList : public platform::gui::TForm {
    PLATFORM_CLASS(TfMemoList, platform::gui::TForm)

    explicit TfMemoList(platform::TComponent* owner);

    // A report starts with Clear, adds its lines, sets the caption and shows the window.
    void Clear();
    void AddLine(const String& line);
    // A text with line ends adds one line for each; a text ending in a line end adds no
    // empty line after it (the e-mail lists add "address" + line end).
    void AddText(const String& text);
    std::vector<String> Lines() const;
    // Reports in columns set "Courier New"; the window starts in the form's font.
    void SetReportFont(const String& fontName);

    // The "Export" button: Export with the name made from the selected event's name.
    void bExportClick(platform::TObject* sender);
    // "Export": proposes fileName, asks the save dialog, saves the lines as plain text (one
    // per line, in the process code page, or in UTF-8 behind its byte-order mark when that
    // code page lacks one of their letters) and closes the window. Cancelling the dialog saves
    // nothing.
    void Export(const String& fileName);
    // The proposed export name: the event name cut before its first "/", then ".csv".
    static String ExportFileName(const String& eventName);
    // Prints the window's lines as one job on the selected printer.
    void PrintLines();

    platform::gui::TMemo* mMemo;
    platform::gui::TButton* bExport;
    platform::gui::TPrinterSetupDialog* Printer;
};

// The program's one instance; null outside a run.
extern TfMemoList* fMemoList;

}  // namespace club
