/*
 * Edits the current rider in two tables at once: tblMaster mostly through the left column,
 * tblMemMast through the right one. FormShow puts the records in edit mode and remembers in
 * fHadClubRecord whether there is a club record to write. The race number and the modified date
 * sit in unbound controls, so FormShow fills them by hand and the close handlers carry them back.
 * Saving hangs on closing: FormCloseQuery flushes the boxes and may refuse the race number, then
 * FormClose copies the shared fields between the records and posts them.
 */
#include "club/uMembers.h"

#include "club/uDM.h"
#include "club/uMain.h"
#include "club/uProfile.h"
#include "club/uRaceNum.h"
#include "platform/DateUtils.h"
#include "platform/StringUtils.h"

namespace club {

TfMembers* fMembers = nullptr;

namespace {

using platform::TObject;
using platform::Trim;

constexpr int DesignWidth = 800;
// The height the dialog takes on a 1280 x 800 screen (0.7 of it): scaling to a larger one
// only makes the rows higher, never lower than their text.
constexpr int DesignHeight = 560;
// Row n starts at 8 + 30n, so row 4 is at 128. The 13 club fields fill rows 0 to 12 and the notes
// start in row 13, at 398; being 90 high they end at 488, above the buttons at 516.
constexpr int RowHeight = 30;
// The second column starts at 8 + 390 = 398. A label and its box take 110 + 260 = 370, which
// leaves 20 between the columns.
constexpr int ColumnWidth = 390;
constexpr int LabelWidth = 110;
constexpr int EditWidth = 260;
constexpr gui::TColor RaceNoColor = gui::RGB(220, 220, 0);
constexpr gui::TColor RaceNoRefusedColor = gui::RGB(255, 128, 0);

platform::TField* Field(platform::TDataSet* table, const char16_t* name) {
    return table->FieldByName(name);
}

}  // namespace

// The null tests come before the comparison because two missing ids could otherwise read as equal
// numbers and pass for a match.
bool RiderHasClubRecord() {
    if (!dm || dm->tblMaster->IsEmpty() || dm->tblMemMast->IsEmpty()) return false;
    platform::TField* club = Field(dm->tblMemMast, u"VZTID");
    platform::TField* rider = Field(dm->tblMaster, u"VZTID");
    return !club->GetIsNull() && !rider->GetIsNull() &&
           club->GetAsInteger() == rider->GetAsInteger();
}

// Walks the whole list and leaves its cursor on the match, or at the end when there is none. The
// comparison is on text, so "7" and "07" count as two numbers. The rider's own stored number is
// found as well, so a caller must rule that out first.
bool RaceNumberTaken(const String& number) {
    platform::TDataSet& numbers = *dm->tblMemRaceNo;
    ReadAgain(numbers);
    const String wanted = Trim(number);
    for (numbers.First(); !numbers.GetEof(); numbers.Next())
        if (Trim(Field(&numbers, u"RaceNo")->GetAsString()) == wanted) return true;
    return false;
}

TfMembers::TfMembers(platform::TComponent* owner) : platform::gui::TForm(owner) {
    SetName(u"fMembers");
    SetCaption(u"Members");
    SetBounds(0, 0, DesignWidth, DesignHeight);

    // The left column writes the national record. Rows 6 and 7, further down, hold the two unbound
    // controls.
    NewField(u"dsMaster", u"MemName", u"Name", 0, 0);
    NewField(u"dsMaster", u"LicenceNo", u"Licence No", 0, 1);
    NewField(u"dsMaster", u"TransponderA", u"Transponder A", 0, 2);
    NewField(u"dsMaster", u"QRCode", u"QR code", 0, 3);
    auto* clubLabel = platform::Create<gui::TLabel>(this);
    clubLabel->SetCaption(u"Club");
    clubLabel->SetBounds(8, 8 + 4 * RowHeight, LabelWidth, 24);
    dblcbClub = platform::Create<gui::TDBLookupComboBox>(this);
    dblcbClub->SetName(u"dblcbClub");
    dblcbClub->SetDataField(u"Club");
    // Key and list field are the same, so the rider's Club field holds the club's name itself and
    // not an id.
    dblcbClub->SetKeyField(u"ClubName");
    dblcbClub->SetListField(u"ClubName");
    dblcbClub->SetBounds(8 + LabelWidth, 8 + 4 * RowHeight, EditWidth, 24);
    if (dm) {
        dblcbClub->SetDataSource(dm->dsMaster);
        dblcbClub->SetListSource(dm->dsClubNames);
    }

    // The order here is the order on screen, and the number of entries decides where the notes
    // begin.
    const std::pair<const char16_t*, const char16_t*> clubFields[] = {
        {u"Address1", u"Street"},       {u"Address2", u"Suburb"},
        {u"Address3", u"City"},         {u"PostCode", u"PostCode"},
        {u"Email", u"Email"},           {u"Cell", u"Cell"},
        {u"HomePh", u"HomePh"},         {u"WorkPh", u"WorkPh"},
        {u"Occupation", u"Occupation"}, {u"Sponsor", u"Sponsor"},
        {u"NextOfKin", u"Next of kin"}, {u"Password", u"Password"},
        {u"DatLogin", u"Last Login"},
    };
    int row = 0;
    // The boxes are kept in fClubEdits so that FormShow can lock or open them together. A club
    // field added outside this list needs its own lock there.
    for (const auto& [field, caption] : clubFields)
        fClubEdits.push_back(NewField(u"dsMemMast", field, caption, 1, row++));
    fNotes = platform::Create<gui::TDBMemo>(this);
    fNotes->SetName(u"dbmNotes");
    fNotes->SetDataField(u"Notes");
    fNotes->SetBounds(8 + ColumnWidth + LabelWidth, 8 + row * RowHeight, EditWidth, 90);
    if (dm) fNotes->SetDataSource(dm->dsMemMast);
    auto* notesLabel = platform::Create<gui::TLabel>(this);
    notesLabel->SetCaption(u"Notes");
    notesLabel->SetBounds(8 + ColumnWidth, 8 + row * RowHeight, LabelWidth, 24);

    auto* raceLabel = platform::Create<gui::TLabel>(this);
    raceLabel->SetCaption(u"Race No");
    raceLabel->SetBounds(8, 8 + 6 * RowHeight, LabelWidth, 24);
    // A plain box, not a data-bound one: the typed number must pass the duplicate check before it
    // may reach the record.
    eRaceNo = platform::Create<gui::TEdit>(this);
    eRaceNo->SetName(u"eRaceNo");
    eRaceNo->SetBounds(8 + LabelWidth, 8 + 6 * RowHeight, 100, 24);
    auto* datLabel = platform::Create<gui::TLabel>(this);
    datLabel->SetCaption(u"Last Modified");
    datLabel->SetBounds(8, 8 + 7 * RowHeight, LabelWidth, 24);
    dtpDatMod = platform::Create<gui::TDateTimePicker>(this);
    dtpDatMod->SetName(u"dtpDatMod");
    dtpDatMod->SetBounds(8 + LabelWidth, 8 + 7 * RowHeight, 140, 24);

    auto newButton = [this](const char16_t* name, const char16_t* caption, int index) {
        auto* button = platform::Create<gui::TButton>(this);
        button->SetName(name);
        button->SetCaption(caption);
        button->SetBounds(8 + index * 110, DesignHeight - 44, 100, 30);
        return button;
    };
    bUpdate = newButton(u"bUpdate", u"Update", 0);
    bProfile = newButton(u"bProfile", u"Profile", 1);
    bNumbers = newButton(u"bNumbers", u"Numbers", 2);
    bClrPW = newButton(u"bClrPW", u"Clr PW", 3);
    bToday = newButton(u"bToday", u"Today's Date", 4);
    bUpdate->OnClick = [this](TObject* sender) { bUpdateClick(sender); };
    bProfile->OnClick = [this](TObject* sender) { bProfileClick(sender); };
    bNumbers->OnClick = [this](TObject* sender) { bNumbersClick(sender); };
    bClrPW->OnClick = [this](TObject* sender) { bClrPWClick(sender); };
    bToday->OnClick = [this](TObject* sender) { bTodayClick(sender); };

    OnCreate = [this](TObject*) { ScaleForm(this, 0.7, 0.7); };
    OnShow = [this](TObject* sender) { FormShow(sender); };
    OnCloseQuery = [this](TObject* sender, bool& canClose) { FormCloseQuery(sender, canClose); };
    OnClose = [this](TObject* sender, gui::TCloseAction& action) { FormClose(sender, action); };
}

// Column 1, row 2 puts the label at 398, 68 and the box at 508, 68. The source is looked up by its
// component name in dm; a name that is no TDataSource gives a null source, and without dm the box
// stays unlinked.
gui::TDBEdit* TfMembers::NewField(const char16_t* source, const char16_t* field,
                                  const char16_t* caption, int column, int row) {
    const int left = 8 + column * ColumnWidth;
    const int top = 8 + row * RowHeight;
    auto* label = platform::Create<gui::TLabel>(this);
    label->SetCaption(caption);
    label->SetBounds(left, top, LabelWidth, 24);
    auto* edit = platform::Create<gui::TDBEdit>(this);
    edit->SetName(u"dbe" + String(field));
    edit->SetDataField(field);
    edit->SetBounds(left + LabelWidth, top, EditWidth, 24);
    if (dm) edit->SetDataSource(dynamic_cast<platform::TDataSource*>(dm->FindComponent(source)));
    return edit;
}

void TfMembers::FormShow(TObject*) {
    // Decided once per showing, since the close handlers must know whether these controls were
    // open for editing, whatever the cursors do meanwhile.
    fHadClubRecord = RiderHasClubRecord();
    // Without a club record the club fields stay untouched: an edit there would insert one.
    for (gui::TDBEdit* edit : fClubEdits) edit->SetReadOnly(!fHadClubRecord);
    fNotes->SetReadOnly(!fHadClubRecord);
    eRaceNo->SetReadOnly(!fHadClubRecord);
    bClrPW->SetEnabled(fHadClubRecord);
    // The box holds what the record keeps: a longer number would pass the duplicate check
    // and be stored cut short, as another member's.
    eRaceNo->SetMaxLength(Field(dm->tblMemMast, u"RaceNo")->GetSize());
    // The national record goes into edit mode first: its change of state moves the club
    // record below it back to browsing.
    if (!dm->tblMaster->IsEmpty()) dm->tblMaster->Edit();
    if (fHadClubRecord) {
        dm->tblMemMast->Edit();
        dtpDatMod->SetValue(Field(dm->tblMemMast, u"DatMod")->GetValue());
        // Status goes one way, from the national record to the club record, and is saved with the
        // club record's next post.
        Field(dm->tblMemMast, u"Status")
            ->SetAsString(Field(dm->tblMaster, u"Status")->GetAsString());
        eRaceNo->SetText(Field(dm->tblMemMast, u"RaceNo")->GetAsString());
    } else {
        dtpDatMod->SetNull();
        eRaceNo->SetText(String());
    }
    // Takes back the warning colour that a refused number may have left from an earlier showing.
    eRaceNo->SetColor(RaceNoColor);
}

void TfMembers::FormCloseQuery(TObject*, bool& canClose) {
    // What is typed in the boxes reaches the records first, the club record's before the
    // national one: a change above shows the club fields again and would drop their text.
    for (platform::TDataSet* table : {dm->tblMemMast, dm->tblMaster})
        if (table->GetState() == platform::dsEdit) table->UpdateRecord();
    // The race number belongs to the club record, so without one there is nothing to check or
    // store.
    if (!fHadClubRecord) return;
    const String typed = Trim(eRaceNo->GetText());
    platform::TDataSet& memMast = *dm->tblMemMast;
    if (typed.empty()) {
        // "Clr PW" posts the club record and so ends its edit mode; Edit opens it again before the
        // field is written. The same holds for the Edit further down.
        memMast.Edit();
        Field(&memMast, u"RaceNo")->Clear();
        return;
    }
    // An unchanged number must leave here: the search below would find this rider's own row and
    // refuse it.
    if (typed == Trim(Field(&memMast, u"RaceNo")->GetAsString())) return;
    if (RaceNumberTaken(typed)) {
        // The dialog stays open with an emptied box. Closing again without typing another number
        // takes the blank branch above and clears the stored one.
        canClose = false;
        gui::ShowMessage(u"Number already exists");
        eRaceNo->Clear();
        eRaceNo->SetFocus();
        eRaceNo->SetColor(RaceNoRefusedColor);
        return;
    }
    memMast.Edit();
    Field(&memMast, u"RaceNo")->SetAsString(eRaceNo->GetText());
}

void TfMembers::FormClose(TObject*, gui::TCloseAction&) {
    platform::TDataSet& memMast = *dm->tblMemMast;
    platform::TDataSet& master = *dm->tblMaster;
    // The flag alone is not enough: the cursors may have moved since the dialog was shown, and the
    // copies below must land in the club record of this same rider.
    if (fHadClubRecord && RiderHasClubRecord()) {
        memMast.Edit();
        Field(&memMast, u"MemName")->SetValue(Field(&master, u"MemName")->GetValue());
        Field(&memMast, u"LicenceNo")->SetValue(Field(&master, u"LicenceNo")->GetValue());
        if (dtpDatMod->GetIsNull())
            Field(&memMast, u"DatMod")->Clear();
        else
            Field(&memMast, u"DatMod")->SetAsDateTime(dtpDatMod->GetDate());
        // The club record posts before the national one is edited, because that change of state
        // would move it out of edit mode.
        memMast.Post();
        master.Edit();
        Field(&master, u"MemID")->SetAsInteger(Field(&memMast, u"MemID")->GetAsInteger());
        Field(&master, u"DateTime")->SetAsDateTime(platform::Now());
        // The race number and Address3 are kept in both tables. If the number went from 12 to 27
        // in the club record, the national one still says 12, so both fields are copied and the
        // lists re-read; when nothing differs, that work is skipped.
        const bool same =
            Field(&master, u"RaceNo")->GetAsString() == Field(&memMast, u"RaceNo")->GetAsString() &&
            Field(&master, u"Address3")->GetAsString() ==
                Field(&memMast, u"Address3")->GetAsString();
        if (!same) {
            Field(&master, u"RaceNo")->SetValue(Field(&memMast, u"RaceNo")->GetValue());
            Field(&master, u"Address3")->SetValue(Field(&memMast, u"Address3")->GetValue());
            dm->tblMembers->Refresh();
            if (fMain) fMain->dbgMaster->Refresh();
        }
        master.Post();
    } else if (master.GetState() == platform::dsEdit) {
        // A rider of the register only: "Update" saves the register's fields all the same,
        // instead of leaving them to the next cursor move, which a closing program never makes.
        master.Post();
    }
    // The list of numbers in use must show a number given or cleared here.
    dm->tblMemRaceNo->Refresh();
}

void TfMembers::bUpdateClick(TObject*) {
    Close();
}

void TfMembers::bProfileClick(TObject*) {
    fProfile->ShowModal();
}

void TfMembers::bNumbersClick(TObject*) {
    fRaceNumb->ShowModal();
}

// Takes effect at once and does not wait for the dialog to close. The post also saves whatever
// else is already pending in the club record, such as the Status copied by FormShow.
void TfMembers::bClrPWClick(TObject*) {
    if (!RiderHasClubRecord()) return;
    dm->tblMemMast->Edit();
    Field(dm->tblMemMast, u"Password")->SetAsString(String());
    dm->tblMemMast->Post();
}

// Changes only the picker; FormClose writes the date to DatMod.
void TfMembers::bTodayClick(TObject*) {
    dtpDatMod->SetDate(platform::Date());
}

}  // namespace club
