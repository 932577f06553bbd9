/*
 * Answers boxes from a queue filled beforehand instead of asking a user. An object installs itself
 * as the current boxes when built and puts the previous ones back when destroyed, so nested ones
 * must go in reverse order. Show records each request, takes the next queued answer for a real
 * question, and notes a question without one as unexpected.
 */
#include "platform/gui/ScriptedBoxes.h"

namespace platform::gui {

namespace {

// Boxes that only inform are answered OK.
bool NeedsAnswer(const TBoxRequest& request) {
    if (request.kind == TBoxKind::SaveFile || request.kind == TBoxKind::PrinterSetup) return true;
    // Any button besides OK makes the dialog a question.
    if (request.kind == TBoxKind::Dialog) return (request.buttons & ~mbOK) != 0;
    return false;
}

TBoxAnswer Answered(TModalResult result) {
    TBoxAnswer answer;
    answer.result = result;
    return answer;
}

}  // namespace

TScriptedBoxes::TScriptedBoxes() : fPrevious(SetBoxes(this)) {}

TScriptedBoxes::~TScriptedBoxes() {
    SetBoxes(fPrevious);
}

TBoxAnswer TScriptedBoxes::Show(const TBoxRequest& request) {
    fShown.push_back(request);
    // Runs before the queue is read, so the handler can still queue the answer to this very box.
    if (OnShow) OnShow(request);
    // A box that only informs leaves the queued answers to the questions after it.
    if (!NeedsAnswer(request)) return Answered(mrOk);
    if (!fAnswers.empty()) {
        TBoxAnswer answer = std::move(fAnswers.front());
        fAnswers.pop_front();
        return answer;
    }
    fUnexpected.push_back(request);
    if (OnUnexpected) OnUnexpected(request);
    // Without a queued answer, a dialog offering No gets No and other boxes get Cancel.
    bool question = (request.buttons & mbNo) != 0 && request.kind == TBoxKind::Dialog;
    return Answered(question ? mrNo : mrCancel);
}

void TScriptedBoxes::Answer(TModalResult result) {
    fAnswers.push_back(Answered(result));
}

void TScriptedBoxes::AnswerFile(const String& fileName) {
    // An empty name stands for a cancelled box.
    TBoxAnswer answer = Answered(fileName.empty() ? mrCancel : mrOk);
    answer.fileName = fileName;
    fAnswers.push_back(answer);
}

void TScriptedBoxes::AnswerPrinter(const String& printerName, const String& pdfFileName) {
    TBoxAnswer answer = Answered(mrOk);
    answer.printerName = printerName;
    answer.fileName = pdfFileName;
    fAnswers.push_back(answer);
}

std::vector<String> TScriptedBoxes::Texts() const {
    std::vector<String> texts;
    for (const TBoxRequest& request : fShown) texts.push_back(request.text);
    return texts;
}

void TScriptedBoxes::Clear() {
    fAnswers.clear();
    fShown.clear();
    fUnexpected.clear();
}

}  // namespace platform::gui
