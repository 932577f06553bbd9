#pragma once

// The subscription dialog: the current rider's subscription row with its payment date and
// method and whether the membership card was sent; closing it stores the choices.

#include "platform/gui/ComCtrls.h"
#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"

namespace club {

class TfSubs : public platform::gui::TForm {
    PLATFORM_CLASS(TfSubs, platform::gui::TForm)

    explicit TfSubs(platform::TComponent* owner);

    void FormShow(platform::TObject* sender);
    void FormClose(platform::TObject* sender, platform::gui::TCloseAction& action);

    platform::gui::TDBEdit* dbeMemName;
    platform::gui::TDBEdit* dbeYear;
    platform::gui::TDBEdit* dbeClubName;
    platform::gui::TDBEdit* dbeAmount;
    platform::gui::TDateTimePicker* dtpSubsDate;
    platform::gui::TComboBox* cbPmtMethod;
    platform::gui::TCheckBox* cbCardSent;
    platform::gui::TDateTimePicker* dtpCardSentDat;
    platform::gui::TButton* bUpdate;

private:
    void LinkData();
};

// The index of the method list's item that matches a stored method, ignoring case and the
// blanks around it; -1 when none does.
int MethodIndex(const std::vector<platform::String>& items, const platform::String& stored);

// The method to store on close: the box's text, or the stored method when nothing was chosen
// or typed (closing must not blank it).
platform::String MethodToStore(const platform::String& boxText, const platform::String& stored);

// A CardSent value reads as sent when it starts with T or Y, in either case.
bool ReadsAsSent(const platform::String& cardSent);

// The program's one instance; null outside a run.
extern TfSubs* fSubs;

}  // namespace club
