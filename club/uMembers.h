#pragma once

// The rider dialog: the national record and the club record of the current rider, edited
// together, with the guard that keeps a race number to one club member.

#include "platform/gui/ComCtrls.h"
#include "platform/gui/DBControls.h"
#include "platform/gui/Forms.h"

namespace club {

// The club record under tblMemMast belongs to the current national record (equal VZTID).
// A rider without one has nothing under the cursor: editing it would insert a stray row.
bool RiderHasClubRecord();

// Whether a live club member races as `number` (blanks around it ignored), by the numbers as
// they stand now: another office or dialog may have given it away since the list was read.
bool RaceNumberTaken(const platform::String& number);

class TfMembers : public platform::gui::TForm {
    PLATFORM_CLASS(TfMembers, platform::gui::TForm)

    explicit TfMembers(platform::TComponent* owner);

    void FormShow(platform::TObject* sender);
    void FormCloseQuery(platform::TObject* sender, bool& canClose);
    void FormClose(platform::TObject* sender, platform::gui::TCloseAction& action);
    void bUpdateClick(platform::TObject* sender);
    void bProfileClick(platform::TObject* sender);
    void bNumbersClick(platform::TObject* sender);
    void bClrPWClick(platform::TObject* sender);
    void bTodayClick(platform::TObject* sender);

    platform::gui::TEdit* eRaceNo;
    platform::gui::TDateTimePicker* dtpDatMod;
    platform::gui::TDBLookupComboBox* dblcbClub;
    platform::gui::TButton* bUpdate;
    platform::gui::TButton* bProfile;
    platform::gui::TButton* bNumbers;
    platform::gui::TButton* bClrPW;
    platform::gui::TButton* bToday;

private:
    platform::gui::TDBEdit* NewField(const char16_t* source, const char16_t* field,
                                     const char16_t* caption, int column, int row);
    // The controls that write the club record.
    std::vector<platform::gui::TDBEdit*> fClubEdits;
    platform::gui::TDBMemo* fNotes;
    bool fHadClubRecord = false;  // decided when the dialog showed
};

// The program's one instance; null outside a run.
extern TfMembers* fMembers;

}  // namespace club
