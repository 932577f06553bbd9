/*
 * Turns each box the program asks for into a TBoxRequest, passes it to the installed IBoxes and
 * reduces the TBoxAnswer to what the caller wants: nothing, a result code, a bool or a file name.
 * The free functions at the end call Boxes() for every box, so a seam installed by SetBoxes takes
 * effect at the next call. TQtBoxes::Show branches on the request's kind to a print dialog, a file
 * dialog or a message box. The button table serves both directions there, from requested set to Qt
 * buttons and from clicked button to result.
 */
#include "platform/gui/Boxes.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"

namespace platform::gui {

namespace {

IBoxes* gInstalled = nullptr;  // not owned; null means the Qt boxes

// Built on first use and kept for the rest of the process, so the reference Boxes() hands out
// stays valid.
TQtBoxes& QtBoxes() {
    static TQtBoxes boxes;
    return boxes;
}

struct ButtonMapping {
    TMsgDlgBtn button;
    QMessageBox::StandardButton qt;
    TModalResult result;
};
// Show walks this table in order to add buttons and again to translate the click, so a button
// missing here could be neither shown nor answered.
constexpr ButtonMapping ButtonMappings[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
};

// The kind decides first; only a Dialog leaves the first switch and takes its icon from the type.
// An Error request thus gets the critical icon whatever its type says.
QMessageBox::Icon IconOf(const TBoxRequest& request) {
    switch (request.kind) {
        case TBoxKind::Error:
        case TBoxKind::ApplicationError:
            return QMessageBox::Critical;
        case TBoxKind::Message:
        case TBoxKind::SaveFile:
        case TBoxKind::PrinterSetup:
            return QMessageBox::NoIcon;
        case TBoxKind::Dialog:
            break;
    }
    switch (request.type) {
        case mtWarning:
            return QMessageBox::Warning;
        case mtError:
            return QMessageBox::Critical;
        case mtInformation:
            return QMessageBox::Information;
        case mtConfirmation:
            return QMessageBox::Question;
        case mtCustom:
            break;
    }
    return QMessageBox::NoIcon;
}

String TitleOf(const TBoxRequest& request) {
    if (!request.caption.empty()) return request.caption;
    return Application().GetTitle();
}

}  // namespace

IBoxes& Boxes() {
    return gInstalled != nullptr ? *gInstalled : QtBoxes();
}

// The pointer is kept, not owned, so the seam must outlive its installation. Handing the previous
// one back lets nested scopes restore each other in reverse order.
IBoxes* SetBoxes(IBoxes* boxes) {
    return std::exchange(gInstalled, boxes);
}

namespace {

// The print dialog on a printer set up as the request says; its choice becomes the answer.
TBoxAnswer ShowPrintDialog(const TBoxRequest& request) {
    QPrinter printer;
    // A PDF file name wins over a printer name; with neither, QPrinter keeps its own default.
    if (!request.fileName.empty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(ToQString(request.fileName));
    } else if (!request.printerName.empty()) {
        printer.setPrinterName(ToQString(request.printerName));
    }
    QPrintDialog dialog(&printer, QApplication::activeWindow());
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    TBoxAnswer answer;
    answer.result = dialog.exec() == QDialog::Accepted ? mrOk : mrCancel;
    if (answer.result != mrOk) return answer;
    // The dialog changes the printer in place, so the format is read after it closes: the user may
    // have switched between a printer and a PDF. Only the matching name of the answer is filled.
    if (printer.outputFormat() == QPrinter::PdfFormat) {
        answer.fileName = FromQString(printer.outputFileName());
        // A PDF without a file name has nowhere to go: the choice counts as cancelled.
        if (answer.fileName.empty()) answer.result = mrCancel;
    } else
        answer.printerName = FromQString(printer.printerName());
    return answer;
}

}  // namespace

TBoxAnswer TQtBoxes::Show(const TBoxRequest& request) {
    // Nobody can answer a box on the offscreen platform: waiting for a click would hang.
    if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
        throw EInvalidOperation(u"A box with nobody to answer it: " + request.text);
    if (request.kind == TBoxKind::PrinterSetup) return ShowPrintDialog(request);
    TBoxAnswer answer;
    if (request.kind == TBoxKind::SaveFile) {
        QString name =
            QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(),
                                         ToQString(request.fileName), ToQString(request.filter));
        // Qt reports a cancelled save dialog only through an empty name.
        answer.result = name.isEmpty() ? mrCancel : mrOk;
        answer.fileName = FromQString(name);
        return answer;
    }
    QMessageBox box(IconOf(request), ToQString(TitleOf(request)), ToQString(request.text),
                    QMessageBox::NoButton, QApplication::activeWindow());
    // Kinds other than Dialog get a lone OK, whatever buttons the request carries. For a Dialog
    // with mbYesNo (0x1 | 0x2 = 0x3) the loop adds Yes and No.
    TMsgDlgButtons buttons = request.kind == TBoxKind::Dialog ? request.buttons : mbOK;
    for (const ButtonMapping& mapping : ButtonMappings)
        if ((buttons & mapping.button) != 0) box.addButton(mapping.qt);
    int clicked = box.exec();
    // Cancel stands unless the value from exec matches a row of the table, so mrNone is never
    // answered from here.
    answer.result = mrCancel;
    for (const ButtonMapping& mapping : ButtonMappings)
        if (clicked == mapping.qt) answer.result = mapping.result;
    return answer;
}

namespace {

TBoxRequest Request(TBoxKind kind, const String& text, TMsgDlgType type = mtInformation,
                    TMsgDlgButtons buttons = mbOK) {
    TBoxRequest request;
    request.kind = kind;
    request.text = text;
    request.type = type;
    request.buttons = buttons;
    return request;
}

}  // namespace

void ShowMessage(const String& text) {
    Boxes().Show(Request(TBoxKind::Message, text));
}

TModalResult MessageDlg(const String& text, TMsgDlgType type, TMsgDlgButtons buttons,
                        int /*helpContext*/) {
    return Boxes().Show(Request(TBoxKind::Dialog, text, type, buttons)).result;
}

// Every answer other than mrYes, a cancel included, counts as no.
bool AskYesNo(const String& text) {
    return MessageDlg(text, mtConfirmation, mbYesNo) == mrYes;
}

void ShowErrorBox(const String& text) {
    Boxes().Show(Request(TBoxKind::Error, text, mtError));
}

void ShowApplicationError(const String& text) {
    TBoxRequest request = Request(TBoxKind::ApplicationError, text, mtError);
    // A caption of its own keeps TitleOf from falling back to the application's title.
    request.caption = u"Application Error";
    Boxes().Show(request);
}

bool PromptSaveFileName(String& fileName, const String& filter) {
    TBoxRequest request = Request(TBoxKind::SaveFile, String(), mtCustom, mbOKCancel);
    request.fileName = fileName;
    request.filter = filter;
    TBoxAnswer answer = Boxes().Show(request);
    // An OK without a name is treated like a cancel, so the caller's fileName is overwritten only
    // by a name that is not empty.
    if (answer.result != mrOk || answer.fileName.empty()) return false;
    fileName = answer.fileName;
    return true;
}

}  // namespace platform::gui
