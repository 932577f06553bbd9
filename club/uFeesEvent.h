#pragma once

// The race-fee dialog: one rider's entry at the selected event. It shows the series' fee
// schedule, computes the amount from the choices and writes them into the entry; "Update"
// and "Print" save through the close rules, so a refused post keeps the dialog and its values.

#include <array>
#include <vector>

#include "platform/gui/ComCtrls.h"
#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Printing.h"

namespace club {

using platform::String;

// Round half to even, the rounding of every fee; a fee beyond an int raises.
int RoundFee(double value);

class TfFeesEvent : public platform::gui::TForm {
    PLATFORM_CLASS(TfFeesEvent, platform::gui::TForm)

    static constexpr int RaceFeeCount = 5;
    static constexpr int MiscFeeCount = 4;
    static constexpr int MerchCount = 3;
    static constexpr int ClassCount = 30;

    explicit TfFeesEvent(platform::TComponent* owner);

    // Fills the dialog from the entry that tblFeesEvent stands on; false (after "Data Error.
    // Please contact support") when its rider, club record or series cannot be found.
    bool LoadEntry();
    // Opens the dialog on the current entry and waits until it closes.
    void OpenEntry();

    void CalcAmount();
    // Writes the dialog's choices into the entry and saves it; the hire transponder's use
    // is recorded. Raises what the server answers.
    void PostFees();

    // The receipt of the entry as the dialog shows it, one printed line each.
    std::vector<String> ReceiptLines() const;

    void bUpdateClick(platform::TObject* sender);
    void bDeleteClick(platform::TObject* sender);
    void bPrintClick(platform::TObject* sender);
    void bSpareClick(platform::TObject* sender);
    // The picker chose a transponder: tblTransponders stands on it.
    void TransponderPicked();

    platform::gui::TEdit* eName;
    platform::gui::TEdit* eEvent;
    platform::gui::TEdit* eSeries;
    platform::gui::TDateTimePicker* dtpFeesEvent;
    platform::gui::TComboBox* cbPmtMethod;
    platform::gui::TEdit* eAmount;
    platform::gui::TEdit* eTransponderA;
    platform::gui::TEdit* eRaceNo;
    platform::gui::TEdit* eSponsor;
    platform::gui::TEdit* eToken;
    platform::gui::TPanel* pFees;
    std::array<platform::gui::TRadioButton*, RaceFeeCount + 1> rbRaceFee{};  // [5]: "Free"
    std::array<platform::gui::TLabel*, RaceFeeCount> lRaceFee{};
    std::array<platform::gui::TCheckBox*, MiscFeeCount> cbMiscFee{};
    std::array<platform::gui::TLabel*, MerchCount> lMerchFee{};
    std::array<platform::gui::TEdit*, MerchCount> eMerchQty{};
    std::array<platform::gui::TCheckBox*, ClassCount> cbRaceClass{};
    platform::gui::TCheckBox* cbRecon;
    platform::gui::TCheckBox* cbPart;
    platform::gui::TDBGrid* dbgBikes;
    platform::gui::TDBGrid* dbgSubs;
    platform::gui::TButton* bUpdate;
    platform::gui::TButton* bDelete;
    platform::gui::TButton* bPrint;
    platform::gui::TButton* bSpare;
    platform::gui::TButton* bPaySubs;
    platform::gui::TPrinterSetupDialog* Printer;

private:
    void FormClose(platform::TObject* sender, platform::gui::TCloseAction& action);
    void ClassClick(int index);
    void PrintReceipt();

    bool fLoading = false;  // the dialog is being filled: no amount yet
    bool fPostOnClose = false;
    bool fPrintOnClose = false;
};

// The program's one instance; null outside a run.
extern TfFeesEvent* fFeesEvent;

}  // namespace club
