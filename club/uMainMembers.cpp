// The main window's rider actions: adding and deleting riders, the rider and incident
// dialogs from the grids, the member search and the "Last Raced" update.

#include <map>

#include "club/uIncident.h"
#include "club/uMain.h"
#include "club/uMembers.h"
#include "club/uMemoList.h"
#include "platform/DateUtils.h"
#include "platform/StringUtils.h"

namespace club {

using platform::TObject;

namespace {

// The match is a plain substring search, so it is case-sensitive: "yamaha" does not find "Yamaha".
// An empty text is found in any value, which MemberSearchLines rules out before it calls this.
bool Holds(platform::TDataSet& table, const char16_t* field, const String& text) {
    return table.FieldByName(field)->GetAsString().find(text) != String::npos;
}

String Text(platform::TDataSet& table, const char16_t* field) {
    return table.FieldByName(field)->GetAsString();
}

}  // namespace

// Works in two passes, members first and then bikes, and adds a line for each row that matches.
// Both passes move the cursor of the dataset they are given and leave it at the end, so a caller
// that needs the old position has to restore it.
std::vector<String> MemberSearchLines(platform::TDataSet& members, platform::TDataSet& bikes,
                                      const String& text) {
    std::vector<String> lines;
    if (text.empty()) return lines;
    for (members.First(); !members.GetEof(); members.Next()) {
        bool found = false;
        for (const char16_t* field :
             {u"MemName", u"Cell", u"Email", u"Address1", u"Address2", u"Address3", u"BusName"})
            if (Holds(members, field, text)) {
                // One matching field is enough. Stopping here keeps a member whose name and e-mail
                // both hold the text to a single line.
                found = true;
                break;
            }
        if (found)
            lines.push_back(Text(members, u"MemName") + u" " + Text(members, u"Email") + u" " +
                            Text(members, u"Cell") + u" " + Text(members, u"BusName"));
    }
    // Bikes are matched independently of the members above, so a rider can appear again here, once
    // per matching bike. The line starts with the MemName stored on the bike row; the members
    // table is not consulted.
    for (bikes.First(); !bikes.GetEof(); bikes.Next())
        if (Holds(bikes, u"Model", text) || Holds(bikes, u"Make", text))
            lines.push_back(Text(bikes, u"MemName") + u" " + Text(bikes, u"Model") + u" " +
                            Text(bikes, u"Make"));
    return lines;
}

void TfMain::CreateMembersActions() {
    gui::TPopupMenu* riders = dbgMaster->GetPopupMenu();
    riders->Items()->Find(u"Add Rider")->OnClick = [this](TObject* s) { miAddRiderClick(s); };
    riders->Items()->Find(u"Delete Rider")->OnClick = [this](TObject* s) { miDeleteRiderClick(s); };
    dbgMaster->OnDblClick = [this](TObject* s) { dbgMasterDblClick(s); };
    dbgMasterReg->OnDblClick = [this](TObject* s) { dbgMasterDblClick(s); };
    dbgIncident->OnDblClick = [this](TObject* s) { dbgIncidentDblClick(s); };
    bSearch->OnClick = [this](TObject* s) { bSearchClick(s); };
    dynamic_cast<gui::TButton*>(FindComponent(u"bLastRaced"))->OnClick = [this](TObject* s) {
        bLastRacedClick(s);
    };
}

// The master row is saved first because the member row is tied to it by VZTID. Nothing is written
// unless the question is answered with yes.
void TfMain::miAddRiderClick(TObject*) {
    if (!gui::AskYesNo(u"Add member ?")) return;
    const platform::TDateTime today = platform::Date();
    platform::TDataSet& master = *dm->tblMaster;
    master.Append();
    master.FieldByName(u"Status")->SetAsInteger(0);
    master.FieldByName(u"User")->SetAsString(LoggedInUser());
    master.FieldByName(u"UserDat")->SetAsDateTime(today);
    master.Post();
    // This handler never sets VZTID, so the number is read back from the row once it has been
    // posted.
    const int vztId = master.FieldByName(u"VZTID")->GetAsInteger();
    platform::TDataSet& members = *dm->tblMembers;
    members.Append();
    members.FieldByName(u"VZTID")->SetAsInteger(vztId);
    members.FieldByName(u"DatMod")->SetAsDateTime(today);
    members.FieldByName(u"Status")->SetAsInteger(0);
    members.FieldByName(u"User")->SetAsString(LoggedInUser());
    members.FieldByName(u"UserDat")->SetAsDateTime(today);
    members.Post();
    // The new row was added through tblMembers, so tblMemMast is read again and then moved to the
    // new VZTID before the dialog opens.
    dm->tblMemMast->Refresh();
    dm->tblMemMast->Locate(u"VZTID", platform::Variant(vztId), 0);
    fMembers->ShowModal();
}

// Deleting here means setting Status to 1 in both tables; the rows themselves stay. Nothing is
// written until both questions are answered with yes and the rider is known to have a club record.
void TfMain::miDeleteRiderClick(TObject*) {
    platform::TDataSet& master = *dm->tblMaster;
    // No current row: nothing to delete, and an edit here would insert one.
    if (master.IsEmpty()) return;
    if (!gui::AskYesNo(u"Delete Club record " + platform::Trim(Text(master, u"MemName")) + u" ?"))
        return;
    if (!RiderHasClubRecord()) return;
    if (!gui::AskYesNo(u"This will delete the Master Record as well ")) return;
    platform::TDataSet& memMast = *dm->tblMemMast;
    memMast.Edit();
    memMast.FieldByName(u"Status")->SetAsString(u"1");
    memMast.Post();
    memMast.Refresh();
    master.Edit();
    master.FieldByName(u"Status")->SetAsString(u"1");
    master.Post();
    master.Refresh();
}

void TfMain::dbgMasterDblClick(TObject*) {
    if (dm->tblMaster->IsEmpty()) return;
    fMembers->ShowModal();
}

void TfMain::dbgIncidentDblClick(TObject*) {
    if (dm->tblIncidentMem->IsEmpty()) return;
    fIncident->ShowModal();
}

void TfMain::bSearchClick(TObject*) {
    fMemoList->Clear();
    ReadAgain(*dm->tblMembers);
    ReadAgain(*dm->tblBikes);
    for (const String& line :
         MemberSearchLines(*dm->tblMembers, *dm->tblBikes, platform::Trim(eSearch->GetText())))
        fMemoList->AddLine(line);
    fMemoList->SetCaption(u"Cards Not Sent");
    fMemoList->Show();
}

// The first loop finds the newest entry date per VZTID, the second carries it to the members.
// Entries without a VZTID or a date are skipped.
void TfMain::bLastRacedClick(TObject*) {
    // The latest date of each member's live entries (tblFees holds live rows only).
    std::map<int, platform::TDateTime> latest;
    platform::TDataSet& fees = *dm->tblFees;
    // Entries are added and deleted through the event's own table while the program runs:
    // the ones read at start-up would miss them.
    fees.Refresh();
    for (fees.First(); !fees.GetEof(); fees.Next()) {
        platform::TField* vzt = fees.FieldByName(u"VZTID");
        platform::TField* dat = fees.FieldByName(u"Dat");
        if (vzt->GetIsNull() || dat->GetIsNull()) continue;
        // The first date seen for a rider is inserted; for a later row try_emplace leaves the
        // stored date alone and the next line raises it if needed. Dates of 3, 10 and 7 May leave
        // 10 May.
        auto [entry, added] = latest.try_emplace(vzt->GetAsInteger(), dat->GetAsDateTime());
        if (!added && dat->GetAsDateTime() > entry->second) entry->second = dat->GetAsDateTime();
    }
    platform::TDataSet& members = *dm->tblMembers;
    for (members.First(); !members.GetEof(); members.Next()) {
        platform::TField* vzt = members.FieldByName(u"VZTID");
        if (vzt->GetIsNull()) continue;
        auto found = latest.find(vzt->GetAsInteger());
        // A member without a dated entry keeps the LastRaced already stored.
        if (found == latest.end()) continue;
        platform::TField* lastRaced = members.FieldByName(u"LastRaced");
        // The test is for a different date, not a later one: if the newest entry has been deleted,
        // LastRaced moves back to the one before it. Equal dates are not saved again, so a second
        // run with no new entries writes nothing.
        if (!lastRaced->GetIsNull() && lastRaced->GetAsDateTime() == found->second) continue;
        members.Edit();
        lastRaced->SetAsDateTime(found->second);
        members.Post();
    }
}

}  // namespace club
