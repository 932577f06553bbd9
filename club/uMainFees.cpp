// The main window's race-entry actions: "Add Fees" on the Registration tab's rider grid and
// a double-click on its entry grid.

#include "club/uFeesEvent.h"
#include "club/uMain.h"
#include "platform/DateUtils.h"
#include "platform/StringUtils.h"

namespace club {

using platform::TObject;
using platform::Variant;

namespace {

// An empty set stands at its beginning and its end at once, so Eof together with Bof means no
// rows; a cursor resting at just one end still counts as having a row. GetActive is tested first,
// so a closed set answers false without its position being asked.
bool HasRow(platform::TDataSet* ds) {
    return ds->GetActive() && !(ds->GetEof() && ds->GetBof());
}

}  // namespace

void TfMain::CreateFeesActions() {
    gui::TMenuItem* addFees = dbgMasterReg->GetPopupMenu()->Items()->Find(u"Add Fees");
    addFees->OnClick = [this](TObject* sender) { AddFeesClick(sender); };
    dbgFeesRegistration->OnDblClick = [this](TObject* sender) {
        dbgFeesRegistrationDblClick(sender);
    };
}

// Keeps one entry per rider in tblFeesEvent. When Locate finds the VZTID it also moves the table
// to that entry, and the form is opened on it instead of a second one being added.
void TfMain::AddFeesClick(TObject*) {
    platform::TDataSet* master = dm->tblMaster;
    platform::TDataSet* event = dm->tblEventsYearClub;
    platform::TDataSet* entries = dm->tblFeesEvent;
    if (!HasRow(master) || !HasRow(event)) return;
    const Variant vztid = master->FieldByName(u"VZTID")->GetAsVariant();
    if (entries->Locate(u"VZTID", vztid, 0)) {
        gui::ShowMessage(u"Fees already posted");
        fFeesEvent->OpenEntry();
        return;
    }
    // Everything the entry needs is found before it is made: a half-made entry would carry
    // another rider's number or another series' fees.
    platform::TDataSet* members = dm->tblMembers;
    platform::TDataSet* series = dm->tblSeries;
    if (!series->GetActive()) series->Open();
    // Both searches also place the cursors that the copies below read from: RaceNo comes from the
    // member row found here, the names and fees from the series row.
    if (!members->Locate(u"VZTID", vztid, 0) ||
        !series->Locate(u"SeriesID", event->FieldByName(u"SeriesID")->GetAsVariant(), 0)) {
        gui::ShowMessage(DataError);
        return;
    }
    auto field = [&](const char16_t* name) { return entries->FieldByName(name); };
    auto copy = [&](const char16_t* to, platform::TDataSet* from, const char16_t* name) {
        field(to)->SetAsVariant(from->FieldByName(name)->GetAsVariant());
    };
    const int raceFee = RoundFee(series->FieldByName(u"RaceFee1")->GetAsFloat());
    entries->Append();
    copy(u"SeriesID", series, u"SeriesID");
    copy(u"SeriesName", series, u"SeriesName");
    copy(u"EventID", event, u"EventID");
    copy(u"EventName", event, u"EventName");
    copy(u"ClubID", dm->tblClubs, u"ClubID");
    copy(u"VZTID", master, u"VZTID");
    copy(u"MemID", master, u"MemID");
    copy(u"MemName", master, u"MemName");
    copy(u"TransponderA", master, u"TransponderA");
    copy(u"RaceNo", members, u"RaceNo");
    field(u"Dat")->SetAsDateTime(platform::Date());
    field(u"Status")->SetAsString(u"0");
    field(u"DateTime")->SetAsDateTime(platform::Now());
    field(u"User")->SetAsString(LoggedInUser());
    field(u"UserDat")->SetAsDateTime(platform::Date());
    // A new entry owes the first race fee only, so Amount and RaceFee1 start equal.
    field(u"Amount")->SetAsInteger(raceFee);
    field(u"RaceFee1")->SetAsInteger(raceFee);
    // The row is stored first and then put back into edit, because the loop below still writes
    // classes and bikes to it. Those values are not posted here; the entry is still being edited
    // when the form opens.
    entries->Post();
    entries->Edit();

    // Each class of the series the rider has a bike for is entered with that bike.
    platform::TDataSet* bikes = dm->tblBikesMem;
    if (!bikes->GetActive()) bikes->Open();
    for (bikes->First(); !bikes->GetEof(); bikes->Next()) {
        const String bikeClass = bikes->FieldByName(u"RaceClass")->GetAsString();
        // Slots are matched by exact class name. If the series has "Junior" in slot 3 and a bike's
        // RaceClass is "Junior", RaceClassName3 and BikeID3 are filled. A second bike of the same
        // class overwrites BikeID3, so the last one read stands.
        for (int n = 1; n <= TfFeesEvent::ClassCount; ++n) {
            const String slot = u"RaceClassName" + platform::IntToStr(n);
            const String name = series->FieldByName(slot)->GetAsString();
            if (name.empty() || name == u"---" || name != bikeClass) continue;
            field(slot.c_str())->SetAsString(name);
            field((u"BikeID" + platform::IntToStr(n)).c_str())
                ->SetAsString(bikes->FieldByName(u"BikeID")->GetAsString());
        }
    }
    fFeesEvent->OpenEntry();
}

void TfMain::dbgFeesRegistrationDblClick(TObject*) {
    // A grid without a current row opens nothing.
    if (HasRow(dm->tblFeesEvent)) fFeesEvent->OpenEntry();
}

}  // namespace club
