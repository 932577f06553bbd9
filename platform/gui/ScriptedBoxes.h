#pragma once

// The box seam for tests: every box is recorded, and answered from a queue the test filled.
// A box with no answer queued is unexpected: it is recorded as such, answered with Cancel
// (No for a question), and reported to OnUnexpected (a test fails there) instead of waiting
// for a click that never comes.

#include <deque>
#include <functional>
#include <vector>

#include "platform/gui/Boxes.h"

namespace platform::gui {

class TScriptedBoxes : public IBoxes {
public:
    // Installs itself for its lifetime.
    TScriptedBoxes();
    ~TScriptedBoxes() override;
    TScriptedBoxes(const TScriptedBoxes&) = delete;
    TScriptedBoxes& operator=(const TScriptedBoxes&) = delete;

    TBoxAnswer Show(const TBoxRequest& request) override;

    // Answers for the next questions and save dialogs, in order. Message and error boxes
    // take no answer from the queue: they are answered OK.
    void Answer(TModalResult result);
    void AnswerFile(const String& fileName);  // an empty name cancels the save dialog
    // Answers the next printer dialog with OK and a PDF file (printToFile) or a printer.
    void AnswerPrinter(const String& printerName, const String& pdfFileName = String());

    // Every box shown so far, in order.
    const std::vector<TBoxRequest>& Shown() const { return fShown; }
    std::vector<String> Texts() const;
    // The boxes that found no answer they needed.
    const std::vector<TBoxRequest>& Unexpected() const { return fUnexpected; }
    int PendingAnswers() const { return static_cast<int>(fAnswers.size()); }
    void Clear();

    // Called with every unexpected box; tests turn it into a failure.
    std::function<void(const TBoxRequest&)> OnUnexpected;
    // Called after each box is recorded and before it answers; a test may act "while the box
    // is open" here (for example let a timer tick).
    std::function<void(const TBoxRequest&)> OnShow;

private:
    IBoxes* fPrevious;
    std::deque<TBoxAnswer> fAnswers;
    std::vector<TBoxRequest> fShown;
    std::vector<TBoxRequest> fUnexpected;
};

}  // namespace platform::gui
