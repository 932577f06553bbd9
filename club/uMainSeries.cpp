// The main window's actions on subscriptions, bikes, race classes, series and events: their
// menu items, the double-clicks that open their dialogs, the subscription lists, and the
// series that follows the event chosen on the Events tab.

#include "club/uBikes.h"
#include "club/uEvents.h"
#include "club/uMain.h"
#include "club/uMembers.h"
#include "club/uMemoList.h"
#include "club/uRaceClass.h"
#include "club/uSeries.h"
#include "club/uSubs.h"
#include "club/uSubsLists.h"
#include "platform/DateUtils.h"
#include "platform/gui/Printing.h"

namespace club {

using platform::TObject;

namespace {

// The values of the Status field: new rows are saved with Live, and a delete changes the field to
// Deleted while the row stays in its table.
constexpr int Live = 0;
constexpr int Deleted = 1;

// Subscriptions and bikes hang on the rider's club record: without one the new row would be
// saved where no grid shows it, edits it or deletes it (a subscription counted in the totals).
bool RiderHasClubRecordElseSay() {
    // The add actions ask their question first and call this second, so the message appears only
    // after a yes.
    if (RiderHasClubRecord()) return true;
    gui::ShowMessage(DataError);
    return false;
}

// Menu items are found by their caption, so the texts passed in must match the menu, and a changed
// caption has to be changed in both places. The assertion stops at a caption that is not found.
void OnItem(gui::TDBGrid* grid, const char16_t* caption, std::function<void()> action) {
    gui::TMenuItem* item = grid->GetPopupMenu()->Items()->Find(caption);
    platform::Assert(item != nullptr);
    item->OnClick = [action = std::move(action)](TObject*) { action(); };
}

platform::TField* Field(platform::TDataSet& dataSet, const char16_t* name) {
    return dataSet.FieldByName(name);
}

String Text(platform::TDataSet& dataSet, const char16_t* name) {
    return dataSet.FieldByName(name)->GetAsString();
}

// The delete of the club's rows: Status 1, post, read the list again, repaint its grid. A list
// without a current row is left alone.
void MarkDeleted(platform::TDataSet& dataSet, gui::TDBGrid* grid) {
    // Besides having nothing to mark, an empty list must not reach Edit, which would start a new
    // row in it. The change is posted before the refresh so that the list read again reflects it.
    if (!dataSet.GetActive() || dataSet.IsEmpty()) return;
    dataSet.Edit();
    Field(dataSet, u"STATUS")->SetAsInteger(Deleted);
    dataSet.Post();
    dataSet.Refresh();
    grid->Repaint();
}

}  // namespace

void TfMain::CreateSeriesActions() {
    SubsPrinter = platform::Create<gui::TPrinterSetupDialog>(this);
    SubsPrinter->SetName(u"SubsPrinter");
    OnItem(dbgSubs, u"Add Subs", [this] { AddSubs(); });
    OnItem(dbgSubs, u"Delete Subs", [this] { DeleteSubs(); });
    OnItem(dbgSubs, u"List to Printer", [this] { SubsListToPrinter(); });
    OnItem(dbgSubs, u"List To Screen", [this] { SubsListToScreen(); });
    OnItem(dbgSubs, u"Membership Cards Not Sent", [this] { CardsNotSent(); });
    OnItem(dbgBikesMem, u"Add Bike", [this] { AddBike(); });
    OnItem(dbgBikesMem, u"Delete Bike", [this] { DeleteBike(); });
    OnItem(dbgRaceClasses, u"Add Class", [this] { AddClass(); });
    OnItem(dbgRaceClasses, u"Delete Class", [this] { DeleteClass(); });
    OnItem(dbgSeriesClub, u"Add Series", [this] { AddSeries(); });
    OnItem(dbgSeriesClub, u"Delete series", [this] { DeleteSeries(); });
    OnItem(dbgEventsClubYear, u"Add Event", [this] { AddEvent(); });
    OnItem(dbgEventsClubYear, u"Delete Event", [this] { DeleteEvent(); });

    // The dataset and the dialog are given as functions, not pointers, so that dm and the dialog
    // variables are read at the double-click. Their values while this table is being built do not
    // matter.
    struct DialogOf {
        gui::TDBGrid* grid;
        platform::TDataSet* (*dataSet)();
        gui::TForm* (*dialog)();
    };
    const DialogOf dialogs[] = {
        {dbgSubs, []() -> platform::TDataSet* { return dm->tblSubsMem; },
         []() -> gui::TForm* { return fSubs; }},
        {dbgBikesMem, []() -> platform::TDataSet* { return dm->tblBikesMem; },
         []() -> gui::TForm* { return fBikes; }},
        {dbgRaceClasses, []() -> platform::TDataSet* { return dm->tblRaceClassesClub; },
         []() -> gui::TForm* { return FRaceClass; }},
        {dbgSeriesClub, []() -> platform::TDataSet* { return dm->tblSeriesClub; },
         []() -> gui::TForm* { return fSeries; }},
        {dbgEventSeries, []() -> platform::TDataSet* { return dm->tblEventsSeries; },
         []() -> gui::TForm* { return fEvents; }},
    };
    for (const DialogOf& d : dialogs) {
        // The entry is captured by value because the dialogs array is local and gone once this
        // method returns, while the handler lives on with the grid.
        d.grid->OnDblClick = [d](TObject*) {
            platform::TDataSet* dataSet = d.dataSet();
            // A grid without a current row opens nothing: editing would insert an orphan.
            if (!dataSet->GetActive() || dataSet->IsEmpty()) return;
            d.dialog()->ShowModal();
        };
    }

    // Both events are needed: the click follows the mouse, the key-up follows a row change made
    // with the keyboard.
    dbgEventsClubYear->OnCellClick = [this](TObject*) { SelectEventSeries(); };
    dbgEventsClubYear->OnKeyUp = [this](TObject*, uint16_t&, gui::TShiftState) {
        SelectEventSeries();
    };
}

// ---- Subscriptions -------------------------------------------------------------------------

void TfMain::AddSubs() {
    // The order matters: a no ends the method before the club record is checked, so no error
    // message follows it.
    if (!gui::AskYesNo(u"Add Subs ?") || !RiderHasClubRecordElseSay()) return;
    platform::TDataSet& subs = *dm->tblSubsMem;
    platform::TDataSet& club = *dm->tblClubs;
    platform::TDataSet& rider = *dm->tblMaster;
    const platform::TDateTime today = platform::Date();
    // The new row draws on three places: the club's current row gives the club and the amount, the
    // rider's master row gives VZTID and name, and tblMemMast gives MEMID. Their cursors must
    // therefore stand on the intended rows when this runs.
    subs.Append();
    Field(subs, u"CLUBID")->SetAsVariant(Field(club, u"ClubID")->GetAsVariant());
    Field(subs, u"CLUBNAME")->SetAsString(Text(club, u"ClubName"));
    Field(subs, u"AMOUNT")->SetAsVariant(Field(club, u"SubsSnr")->GetAsVariant());
    Field(subs, u"VZTID")->SetAsVariant(Field(rider, u"VZTID")->GetAsVariant());
    Field(subs, u"MEMNAME")->SetAsString(Text(rider, u"MemName"));
    Field(subs, u"MEMID")->SetAsVariant(Field(*dm->tblMemMast, u"MemID")->GetAsVariant());
    Field(subs, u"DAT")->SetAsDateTime(today);
    // The date is filled in although CARDSENT is "F", so the date alone does not show that a card
    // went out.
    Field(subs, u"CARDSENTDAT")->SetAsDateTime(today);
    Field(subs, u"CARDSENT")->SetAsString(u"F");
    // The year is the one shown in the window, the same caption that the subscription lists below
    // are given.
    Field(subs, u"YEAR")->SetAsString(lYear->GetCaption());
    Field(subs, u"METHOD")->SetAsString(u"CASH");
    Field(subs, u"STATUS")->SetAsInteger(Live);
    subs.Post();
    // SubsID is not set here, so it is read from the posted row, and before the refresh, which may
    // move the cursor to another row.
    const platform::Variant added = Field(subs, u"SubsID")->GetAsVariant();
    subs.Refresh();
    // The dialog opens on the new row, wherever the refresh left the cursor.
    subs.Locate(u"SubsID", added, 0);
    // The subscription also changes the rider: the master row's Club becomes the name of the
    // current club, and the grid is repainted to show it.
    rider.Edit();
    Field(rider, u"Club")->SetAsString(Text(club, u"ClubName"));
    rider.Post();
    dbgMaster->Repaint();
    fSubs->ShowModal();
}

void TfMain::DeleteSubs() {
    if (!gui::AskYesNo(u"Delete Subs ?")) return;
    MarkDeleted(*dm->tblSubsMem, dbgSubs);
    // The change was made through tblSubsMem, while the subscription lists read tblSubs; without
    // this refresh they could still work from the row as it was.
    dm->tblSubs->Refresh();
}

namespace {

// The one memo window is shared by the lists, so it is cleared first and each list replaces the
// one before. Show is not modal: the main window stays usable while the list is open.
void ShowList(const std::vector<String>& lines, const String& caption) {
    fMemoList->Clear();
    for (const String& line : lines) fMemoList->AddLine(line);
    fMemoList->SetCaption(caption);
    fMemoList->Show();
}

}  // namespace

void TfMain::CardsNotSent() {
    ReadAgain(*dm->tblMembers);
    ShowList(CardsNotSentLines(*dm->tblSubs, *dm->tblMembers, lYear->GetCaption()),
             u"Cards Not Sent");
}

void TfMain::SubsListToScreen() {
    ReadAgain(*dm->tblMembers);
    ShowList(MemberFeesLines(*dm->tblSubs, *dm->tblMembers, lYear->GetCaption()), u"Member Fees");
}

void TfMain::SubsListToPrinter() {
    // Whatever the dialog answers, the list prints on the printer then selected.
    SubsPrinter->Execute();
    // The members are read again after the dialog closes, just before the lines are built from
    // them.
    ReadAgain(*dm->tblMembers);
    gui::Printer().PrintLines(PrintedSubsLines(*dm->tblSubs, *dm->tblMembers, lYear->GetCaption()));
}

// ---- Bikes, race classes, series and events ----------------------------------------------------

void TfMain::AddBike() {
    if (!gui::AskYesNo(u"Add Bike ?") || !RiderHasClubRecordElseSay()) return;
    platform::TDataSet& bikes = *dm->tblBikesMem;
    platform::TDataSet& club = *dm->tblMemMast;
    bikes.Append();
    Field(bikes, u"VZTID")->SetAsString(Text(*dm->tblMaster, u"VZTID"));
    Field(bikes, u"MEMID")->SetAsVariant(Field(club, u"MemID")->GetAsVariant());
    Field(bikes, u"MEMNAME")->SetAsString(Text(club, u"MemName"));
    Field(bikes, u"RACENO")->SetAsVariant(Field(club, u"RaceNo")->GetAsVariant());
    Field(bikes, u"STATUS")->SetAsInteger(Live);
    Field(bikes, u"User")->SetAsString(LoggedInUser());
    Field(bikes, u"UserDat")->SetAsDateTime(platform::Date());
    bikes.Post();
    // There is no refresh after the post, so the cursor is still on the new bike and the dialog
    // opens on it without the lookup that AddSubs needs.
    fBikes->ShowModal();
}

void TfMain::DeleteBike() {
    if (!gui::AskYesNo(u"Delete Bike ?")) return;
    MarkDeleted(*dm->tblBikesMem, dbgBikesMem);
}

// A class belongs to the club and not to a rider, so unlike AddSubs and AddBike this does not ask
// for a club record. The club is the current row of tblClubs.
void TfMain::AddClass() {
    if (!gui::AskYesNo(u"Add Class ?")) return;
    platform::TDataSet& classes = *dm->tblRaceClassesClub;
    classes.Append();
    Field(classes, u"ClubID")->SetAsString(Text(*dm->tblClubs, u"ClubID"));
    Field(classes, u"ClubName")->SetAsString(Text(*dm->tblClubs, u"ClubName"));
    Field(classes, u"STATUS")->SetAsInteger(Live);
    classes.Post();
    FRaceClass->ShowModal();
}

void TfMain::DeleteClass() {
    if (!gui::AskYesNo(u"Delete Class ?")) return;
    MarkDeleted(*dm->tblRaceClassesClub, dbgRaceClasses);
}

// The series is tied to the current club by CLUBID and also stores the club's name as it is now.
void TfMain::AddSeries() {
    if (!gui::AskYesNo(u"Add Series ?")) return;
    platform::TDataSet& series = *dm->tblSeriesClub;
    series.Append();
    Field(series, u"CLUBID")->SetAsVariant(Field(*dm->tblClubs, u"ClubID")->GetAsVariant());
    Field(series, u"CLUBNAME")->SetAsString(Text(*dm->tblClubs, u"ClubName"));
    Field(series, u"STATUS")->SetAsInteger(Live);
    series.Post();
    fSeries->ShowModal();
}

void TfMain::DeleteSeries() {
    if (!gui::AskYesNo(u"Delete Series ?")) return;
    MarkDeleted(*dm->tblSeriesClub, dbgSeriesClub);
}

void TfMain::AddEvent() {
    if (!gui::AskYesNo(u"Add Event ?")) return;
    platform::TDataSet& series = *dm->tblSeriesClub;
    // An event without a series would be an orphan nobody can reach.
    if (!series.GetActive() || series.IsEmpty()) return;
    // The event takes its series from the current row of the series list and its year from the
    // club's CurrYear, not from the year caption that AddSubs uses.
    platform::TDataSet& events = *dm->tblEventsSeries;
    events.Append();
    Field(events, u"SERIESID")->SetAsVariant(Field(series, u"SeriesID")->GetAsVariant());
    Field(events, u"SERIESNAME")->SetAsString(Text(series, u"SeriesName"));
    Field(events, u"YEAR")->SetAsString(Text(*dm->tblClubs, u"CurrYear"));
    Field(events, u"STATUS")->SetAsInteger(Live);
    events.Post();
    fEvents->ShowModal();
}

void TfMain::DeleteEvent() {
    if (!gui::AskYesNo(u"Delete Event ?")) return;
    // Whichever event grid opened the menu, the Series tab's list is the one changed.
    MarkDeleted(*dm->tblEventsSeries, dbgEventSeries);
    // The Events tab reads its own dataset, tblEventsYearClub, which the change above did not
    // touch, so it is read again here.
    ReadEventsAgain(*dm);
}

// Reads the years and the events again while keeping the user's place: both keys are noted before
// anything is read, then looked up afterwards. The year is put back before the events are read, so
// that they are read with that year current.
void ReadEventsAgain(Tdm& module) {
    platform::TDataSet& years = *module.tblEvents;
    platform::TDataSet& events = *module.tblEventsYearClub;
    // A closed or empty dataset has no current row to take a key from; it gives an empty Variant,
    // and the matching lookup below is then skipped.
    auto shown = [](platform::TDataSet& dataSet, const char16_t* key) {
        return dataSet.GetActive() && !dataSet.IsEmpty() ? Field(dataSet, key)->GetAsVariant()
                                                         : platform::Variant();
    };
    const platform::Variant year = shown(years, u"Year");
    const platform::Variant event = shown(events, u"EventID");
    ReadAgain(years);
    if (!year.IsEmpty()) years.Locate(u"Year", year, 0);
    ReadAgain(events);
    // If the event is no longer in the list, for instance after DeleteEvent, the lookup finds
    // nothing and the cursor stays where the read left it.
    if (!event.IsEmpty()) events.Locate(u"EventID", event, 0);
}

// Moves tblSeries to the series of the chosen event. With no event there is no SeriesID to look
// for, so the series stays as it was. The tickets and the race count do not rely on this:
// EventSeries makes the same lookup for itself.
void TfMain::SelectEventSeries() {
    platform::TDataSet& events = *dm->tblEventsYearClub;
    if (!events.GetActive() || events.IsEmpty()) return;
    dm->tblSeries->Locate(u"SERIESID", Field(events, u"SeriesID")->GetAsVariant(), 0);
}

}  // namespace club
