/*
 * Edits one subscription of the current rider. Name, year, club and amount are data-bound; the
 * dates, the method and the card-sent tick are not, so FormShow copies them out of tblSubsMem and
 * FormClose copies them back and posts. A ticked card also writes the club's name into the rider's
 * national record.
 */
#include "club/uSubs.h"

#include "club/uDM.h"
#include "club/uDialogControls.h"
#include "club/uMain.h"
#include "platform/StringUtils.h"

namespace club {

using dialog::Left;
using dialog::RowStep;

TfSubs* fSubs = nullptr;

namespace {

// The text is stored, not the position, so reordering this list leaves saved subscriptions as they
// are.
const std::vector<String> Methods = {u"Cash", u"Direct Credit", u"Credit Card", u"Cheque", u"Poli"};
// 0.4 x 0.4 of a 1280 x 800 screen.
constexpr int DesignWidth = 512;
constexpr int DesignHeight = 320;
constexpr int BoxLeft = Left + 128;  // beside a label

}  // namespace

// Ignores case, and blanks around the stored text: " direct credit " gives 1. A method missing
// from the list, or a blank one, gives -1.
int MethodIndex(const std::vector<String>& items, const String& stored) {
    const String wanted = platform::UpperCase(platform::Trim(stored));
    for (size_t i = 0; i < items.size(); ++i)
        if (platform::UpperCase(items[i]) == wanted) return static_cast<int>(i);
    return -1;
}

// A blank box means "no change". FormShow leaves the box blank for a method the list lacks, and
// this keeps such a method from being wiped when the dialog closes.
String MethodToStore(const String& boxText, const String& stored) {
    return platform::Trim(boxText).empty() ? stored : boxText;
}

// Only the first character counts, in either case: "T", "true" and "Yes" read as sent, "F" and "N"
// do not. The empty text has to leave before that character is read.
bool ReadsAsSent(const String& cardSent) {
    if (cardSent.empty()) return false;
    const char16_t first = cardSent[0];
    return first == u'T' || first == u't' || first == u'Y' || first == u'y';
}

TfSubs::TfSubs(platform::TComponent* owner) : platform::gui::TForm(owner) {
    namespace gui = platform::gui;
    SetName(u"fSubs");
    SetCaption(u"Subs");
    SetBounds(0, 0, DesignWidth, DesignHeight);
    int top = 12;
    dbeMemName = dialog::Edit(this, u"NAME", u"MemName", Left, top, 340);
    dbeMemName->SetReadOnly(true);
    dbeYear = dialog::Edit(this, u"YEAR", u"Year", Left, top += RowStep, 120);
    dbeYear->SetReadOnly(true);
    dbeClubName = dialog::Edit(this, u"CLUB", u"ClubName", Left, top += RowStep, 340);
    dbeClubName->SetReadOnly(true);
    dbeAmount = dialog::Edit(this, u"AMOUNT", u"Amount", Left, top += RowStep, 120);
    dialog::Label(this, u"DATE", Left, top += RowStep);
    dtpSubsDate = platform::Create<gui::TDateTimePicker>(this);
    dtpSubsDate->SetParent(this);
    dtpSubsDate->SetName(u"dtpSubsDate");
    dtpSubsDate->SetBounds(BoxLeft, top, 160, 24);
    dialog::Label(this, u"METHOD", Left, top += RowStep);
    cbPmtMethod = platform::Create<gui::TComboBox>(this);
    cbPmtMethod->SetParent(this);
    cbPmtMethod->SetName(u"cbPmtMethod");
    cbPmtMethod->SetItems(Methods);
    // Only a starting text; FormShow replaces it with the subscription's own method.
    cbPmtMethod->SetText(u"Cash");
    cbPmtMethod->SetBounds(BoxLeft, top, 200, 24);
    cbCardSent = platform::Create<gui::TCheckBox>(this);
    cbCardSent->SetParent(this);
    cbCardSent->SetName(u"cbCardSent");
    cbCardSent->SetCaption(u"CARD SENT");
    // The tick box and its date share one row: top moves here and the picker below uses it
    // unchanged.
    cbCardSent->SetBounds(Left, top += RowStep, 120, 24);
    dtpCardSentDat = platform::Create<gui::TDateTimePicker>(this);
    dtpCardSentDat->SetParent(this);
    dtpCardSentDat->SetName(u"dtpCardSentDat");
    dtpCardSentDat->SetBounds(BoxLeft, top, 160, 24);
    bUpdate = dialog::UpdateButton(this, u"UPDATE", Left, top += RowStep + 16);
    LinkData();
    OnCreate = [this](platform::TObject*) { ScaleForm(this, 0.4, 0.4); };
    OnShow = [this](platform::TObject* sender) { FormShow(sender); };
    OnClose = [this](platform::TObject* sender, gui::TCloseAction& action) {
        FormClose(sender, action);
    };
}

// The name comes from the rider's row and the other three from the subscription's, so the two
// groups need different sources.
void TfSubs::LinkData() {
    if (!dm) return;
    dbeMemName->SetDataSource(dm->dsMaster);
    for (platform::gui::TDBEdit* edit : {dbeYear, dbeClubName, dbeAmount})
        edit->SetDataSource(dm->dsSubsMem);
}

void TfSubs::FormShow(platform::TObject*) {
    LinkData();
    platform::TDataSet& subs = *dm->tblSubsMem;
    dialog::BeginEdit(subs);
    dtpSubsDate->SetValue(subs.FieldByName(u"Dat")->GetAsVariant());
    dtpCardSentDat->SetValue(subs.FieldByName(u"CardSentDat")->GetAsVariant());
    const String method = subs.FieldByName(u"Method")->GetAsString();
    const int index = MethodIndex(cbPmtMethod->GetItems(), method);
    cbPmtMethod->SetItemIndex(index);
    // Without this the box could still show the method of the subscription opened before.
    if (index < 0) cbPmtMethod->SetText(u"");
    // Older rows say "Y" or "t" for a sent card: shown unticked, closing would store "F".
    cbCardSent->SetChecked(ReadsAsSent(subs.FieldByName(u"CardSent")->GetAsString()));
}

void TfSubs::FormClose(platform::TObject*, platform::gui::TCloseAction&) {
    platform::TDataSet& subs = *dm->tblSubsMem;
    // With no row and none being added there is nothing to save. A first subscription still being
    // inserted is not in browse state, so it goes on.
    if (subs.IsEmpty() && subs.GetState() == platform::dsBrowse) return;
    platform::TField* method = subs.FieldByName(u"METHOD");
    // The length is checked before any field is written, so an exception leaves the row as it was.
    // With a field size of 10, "Direct Credit" at 13 characters would be turned down.
    const String typed = MethodToStore(cbPmtMethod->GetText(), method->GetAsString());
    // The box takes any text; the field would cut a longer one short without a word.
    if (method->GetSize() > 0 && typed.size() > size_t(method->GetSize()))
        throw platform::Exception(u"The method \"" + typed + u"\" is longer than the " +
                                  platform::IntToStr(method->GetSize()) +
                                  u" characters a subscription keeps");
    dialog::BeginEdit(subs);
    subs.FieldByName(u"DAT")->SetAsVariant(dtpSubsDate->GetValue());
    subs.FieldByName(u"CARDSENTDAT")->SetAsVariant(dtpCardSentDat->GetValue());
    method->SetAsString(typed);
    const bool sent = cbCardSent->GetChecked();
    // Writes one form only: a row that said "Y" says "T" after the dialog closes.
    subs.FieldByName(u"CARDSENT")->SetAsString(sent ? u"T" : u"F");
    // The subscription posts before the rider row changes: the rider is the master of its
    // club record and subscriptions, and moving it re-reads them.
    dialog::PostIfEditing(subs);
    // Runs on every close with the tick set, not just when it is first ticked. The name comes from
    // the current row of tblClubs.
    if (sent) {
        platform::TDataSet& rider = *dm->tblMaster;
        rider.Edit();
        rider.FieldByName(u"Club")->SetAsString(
            dm->tblClubs->FieldByName(u"ClubName")->GetAsString());
        rider.Post();
        // Re-reading the riders would move the cursor off this one; the grid shows the post.
        if (fMain) fMain->dbgMaster->Repaint();
    }
    // Both datasets of subscriptions are read again after the post, so that each shows the saved
    // row.
    subs.Refresh();
    dm->tblSubs->Refresh();
}

}  // namespace club
