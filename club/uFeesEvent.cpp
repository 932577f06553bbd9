#include "club/uFeesEvent.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "club/uMain.h"
#include "club/uMembers.h"
#include "club/uTransponders.h"
#include "platform/DateUtils.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/gui/Printing.h"

namespace club {

using platform::TObject;
using platform::Variant;
namespace gui = platform::gui;

TfFeesEvent* fFeesEvent = nullptr;

namespace {

constexpr int DesignWidth = 800;
// The height the dialog takes on a 1280 x 800 screen (0.7 of it): scaling to a larger one
// only makes the rows higher, never lower than their text.
constexpr int DesignHeight = 560;

constexpr const char16_t* DefaultMethod = u"Cash";
constexpr const char16_t* UnusedClass = u"---";
constexpr const char16_t* Flagged = u"1";
const std::vector<String> Methods = {u"Cash",   u"Direct Credit", u"Credit Card",
                                     u"Cheque", u"COD",           u"Initiated",
                                     u"Poli",   u"Tranfer",       u"----"};
// Codes of the club's hire transponders; others belong to the riders.
constexpr std::u16string_view HireCodeStarts = u"ABCT";
constexpr const char16_t* AmountIndent = u"   ";
constexpr gui::TColor AmountBackground = gui::clCream;

String Numbered(const char16_t* name, int n) {
    return name + platform::IntToStr(n);
}

platform::TField* F(platform::TDataSet* ds, const String& name) {
    return ds->FieldByName(name);
}

String Text(platform::TDataSet* ds, const String& name) {
    return ds->FieldByName(name)->GetAsString();
}

// A series class slot is entered only when it names a class: empty, Null and "---" do not.
bool ClassUsed(const String& name) {
    const String trimmed = platform::Trim(name);
    return !trimmed.empty() && trimmed != UnusedClass;
}

// A quantity box: empty counts as none; anything else must be a whole number.
int Quantity(const String& text) {
    const String trimmed = platform::Trim(text);
    return trimmed.empty() ? 0 : platform::StrToInt(trimmed);
}

void EnsureOpen(platform::TDataSet* ds) {
    if (!ds->GetActive()) ds->Open();
}

void EditRow(platform::TDataSet* ds) {
    // Edit on an empty dataset would insert a row nobody asked for.
    if (ds->GetState() == platform::dsBrowse && !ds->GetEof()) ds->Edit();
}

// Re-reads a dataset and puts the cursor back on the row with that key.
void Requery(platform::TDataSet* ds, const char16_t* key, const Variant& value) {
    ds->Refresh();
    ds->Locate(key, value, 0);
}

}  // namespace

int RoundFee(double value) {
    const double whole = std::nearbyint(value);
    // A fee typed with too many digits fits no amount: said so, instead of wrapped round.
    if (!(whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max()))
        throw platform::Exception(u"A fee of " + platform::FloatToStr(value) +
                                  u" is beyond any amount the program can take");
    return static_cast<int>(whole);
}

TfFeesEvent::TfFeesEvent(platform::TComponent* owner) : gui::TForm(owner) {
    SetName(u"fFeesEvent");
    SetCaption(u"Race Fees");
    SetBounds(0, 0, DesignWidth, DesignHeight);

    auto label = [this](gui::TWinControl* parent, const String& caption, int left, int top,
                        int width) {
        auto* l = platform::Create<gui::TLabel>(this);
        l->SetParent(parent);
        l->SetCaption(caption);
        l->SetBounds(left, top, width, 20);
        return l;
    };
    auto edit = [this, &label](const String& name, const String& caption, int top) {
        label(this, caption, 8, top, 110);
        auto* e = platform::Create<gui::TEdit>(this);
        e->SetParent(this);
        e->SetName(name);
        e->SetBounds(120, top, 200, 24);
        return e;
    };
    eName = edit(u"eName", u"NAME", 8);
    eName->SetEnabled(false);
    // Disabled, but the office reads the rider's name from it: dark, not the pale grey of a
    // disabled box.
    eName->SetFontColor(gui::clBlack);
    eEvent = edit(u"eEvent", u"EVENT", 34);
    eEvent->SetReadOnly(true);
    eSeries = edit(u"eSeries", u"SERIES", 60);
    eSeries->SetReadOnly(true);
    label(this, u"DATE", 8, 86, 110);
    dtpFeesEvent = platform::Create<gui::TDateTimePicker>(this);
    dtpFeesEvent->SetParent(this);
    dtpFeesEvent->SetName(u"dtpFeesEvent");
    dtpFeesEvent->SetBounds(120, 86, 200, 24);
    label(this, u"METHOD", 8, 112, 110);
    cbPmtMethod = platform::Create<gui::TComboBox>(this);
    cbPmtMethod->SetParent(this);
    cbPmtMethod->SetName(u"cbPmtMethod");
    cbPmtMethod->SetStyle(gui::csDropDownList);
    cbPmtMethod->SetItems(Methods);
    cbPmtMethod->SetBounds(120, 112, 200, 24);
    eAmount = edit(u"eAmount", u"AMOUNT", 138);
    eAmount->SetEnabled(false);
    // Computed, not typed: the box stays disabled, but the amount is what the office reads out
    // to the rider, so it is drawn dark and bold instead of the pale grey of a disabled box.
    eAmount->SetColor(AmountBackground);
    eAmount->SetFontColor(gui::clBlack);
    eAmount->SetFontBold(true);
    eTransponderA = edit(u"eTransponderA", u"TRANSPONDER A", 164);
    eRaceNo = edit(u"eRaceNo", u"RACE NUMBER", 190);
    eSponsor = edit(u"eSponsor", u"SPONSOR", 216);
    eToken = edit(u"eToken", u"TOKEN", 242);
    eToken->SetReadOnly(true);

    pFees = platform::Create<gui::TPanel>(this);
    pFees->SetParent(this);
    pFees->SetName(u"pFees");
    pFees->SetBounds(330, 8, 460, 272);
    for (int n = 1; n <= RaceFeeCount + 1; ++n) {
        auto* rb = platform::Create<gui::TRadioButton>(this);
        rb->SetParent(pFees);
        rb->SetName(Numbered(u"rbRaceFee", n));
        rb->SetCaption(n > RaceFeeCount ? u"Free" : u"");
        // Only "Free" has a caption of its own; the others are named by the label beside them.
        rb->SetBounds(8, 8 + 22 * (n - 1), n > RaceFeeCount ? 80 : 24, 20);
        rb->OnClick = [this](TObject*) { CalcAmount(); };
        rbRaceFee[n - 1] = rb;
        if (n <= RaceFeeCount) lRaceFee[n - 1] = label(pFees, u"", 34, 8 + 22 * (n - 1), 200);
    }
    for (int n = 1; n <= MiscFeeCount; ++n) {
        auto* cb = platform::Create<gui::TCheckBox>(this);
        cb->SetParent(pFees);
        cb->SetName(Numbered(u"cbMiscFee", n));
        cb->SetBounds(240, 8 + 22 * (n - 1), 210, 20);
        cb->OnClick = [this](TObject*) { CalcAmount(); };
        cbMiscFee[n - 1] = cb;
    }
    label(pFees, u"Item", 8, 150, 200);
    label(pFees, u"Qty", 240, 150, 60);
    for (int n = 1; n <= MerchCount; ++n) {
        lMerchFee[n - 1] = label(pFees, u"", 8, 172 + 24 * (n - 1), 220);
        auto* qty = platform::Create<gui::TEdit>(this);
        qty->SetParent(pFees);
        qty->SetName(Numbered(u"eMerchQty", n));
        qty->SetBounds(240, 172 + 24 * (n - 1), 60, 22);
        qty->OnChange = [this](TObject*) { CalcAmount(); };
        eMerchQty[n - 1] = qty;
    }
    for (int n = 1; n <= ClassCount; ++n) {
        auto* cb = platform::Create<gui::TCheckBox>(this);
        cb->SetParent(this);
        cb->SetName(Numbered(u"cbRaceClass", n));
        cb->SetBounds(8 + 130 * ((n - 1) % 6), 288 + 22 * ((n - 1) / 6), 126, 20);
        cb->OnClick = [this, n](TObject*) { ClassClick(n); };
        cbRaceClass[n - 1] = cb;
    }
    cbRecon = platform::Create<gui::TCheckBox>(this);
    cbRecon->SetParent(this);
    cbRecon->SetName(u"cbRecon");
    cbRecon->SetCaption(u"RECEIVED");
    cbRecon->SetBounds(8, 402, 120, 20);
    cbPart = platform::Create<gui::TCheckBox>(this);
    cbPart->SetParent(this);
    cbPart->SetName(u"cbPart");
    cbPart->SetCaption(u"PARTICIPATED");
    cbPart->SetBounds(140, 402, 140, 20);

    label(this, u"BIKES", 8, 426, 100);
    dbgBikes = platform::Create<gui::TDBGrid>(this);
    dbgBikes->SetParent(this);
    dbgBikes->SetName(u"dbgBikes");
    dbgBikes->SetBounds(8, 446, 390, 76);
    for (const char16_t* field : {u"Make", u"RaceClass", u"RaceNo", u"Model", u"Year"})
        dbgBikes->AddColumn(field);
    dbgSubs = platform::Create<gui::TDBGrid>(this);
    dbgSubs->SetParent(this);
    dbgSubs->SetName(u"dbgSubs");
    dbgSubs->SetBounds(402, 446, 390, 76);
    for (const char16_t* field : {u"Year", u"Dat", u"Method", u"Amount", u"CardSent"})
        dbgSubs->AddColumn(field);

    auto button = [this](const String& name, const String& caption, int left) {
        auto* b = platform::Create<gui::TButton>(this);
        b->SetParent(this);
        b->SetName(name);
        b->SetCaption(caption);
        b->SetBounds(left, 526, 90, 28);
        return b;
    };
    bUpdate = button(u"bUpdate", u"Update", 8);
    bUpdate->OnClick = [this](TObject* sender) { bUpdateClick(sender); };
    bDelete = button(u"bDelete", u"Delete", 104);
    bDelete->OnClick = [this](TObject* sender) { bDeleteClick(sender); };
    bPrint = button(u"bPrint", u"Print", 200);
    bPrint->OnClick = [this](TObject* sender) { bPrintClick(sender); };
    bSpare = button(u"bSpare", u"Spare", 296);
    bSpare->OnClick = [this](TObject* sender) { bSpareClick(sender); };
    bPaySubs = button(u"bPaySubs", u"Pay Subs", 392);
    // A rider who pays the year's subscription at the gate: the steps of "Add Subs".
    bPaySubs->OnClick = [](TObject*) {
        if (fMain) fMain->AddSubs();
    };
    Printer = platform::Create<gui::TPrinterSetupDialog>(this);

    OnCreate = [this](TObject*) { ScaleForm(this, 0.7, 0.9); };
    OnClose = [this](TObject* sender, gui::TCloseAction& action) { FormClose(sender, action); };
}

bool TfFeesEvent::LoadEntry() {
    platform::TDataSet* entry = dm->tblFeesEvent;
    platform::TDataSet* master = dm->tblMaster;
    platform::TDataSet* members = dm->tblMembers;
    platform::TDataSet* series = dm->tblSeriesClub;
    platform::TDataSet* event = dm->tblEventsYearClub;
    if (entry->GetEof() && entry->GetBof()) return false;
    EnsureOpen(series);
    // The rider dialog saves the club record through tblMemMast: rows read before would show
    // an old race number and sponsor, which Update would then write back over the new ones.
    ReadAgain(*members);
    const Variant vztid = F(entry, u"VZTID")->GetAsVariant();
    if (!master->Locate(u"VZTID", vztid, 0) || !members->Locate(u"VZTID", vztid, 0) ||
        !series->Locate(u"SeriesID", F(event, u"SeriesID")->GetAsVariant(), 0)) {
        gui::ShowMessage(DataError);
        return false;
    }
    EnsureOpen(dm->tblBikesMem);
    EnsureOpen(dm->tblSubsMem);
    dbgBikes->SetDataSource(dm->dsBikesMem);
    dbgSubs->SetDataSource(dm->dsSubsMem);
    EditRow(master);
    EditRow(members);
    EditRow(entry);

    platform::Restore loading(fLoading, true);
    eName->SetText(Text(master, u"MemName"));
    eEvent->SetText(Text(event, u"EventName"));
    eSeries->SetText(Text(series, u"SeriesName"));
    // The boxes hold what the records keep: a longer race number would pass the duplicate
    // check and be stored cut short, as another member's.
    eTransponderA->SetMaxLength(F(master, u"TransponderA")->GetSize());
    eRaceNo->SetMaxLength(F(members, u"RaceNo")->GetSize());
    eSponsor->SetMaxLength(F(members, u"Sponsor")->GetSize());
    eTransponderA->SetText(Text(master, u"TransponderA"));
    eRaceNo->SetText(Text(members, u"RaceNo"));
    eSponsor->SetText(Text(members, u"Sponsor"));
    eToken->SetText(Text(entry, u"Token"));
    cbRecon->SetChecked(Text(entry, u"Recon") == Flagged);
    cbPart->SetChecked(Text(entry, u"Participated") == Flagged);

    for (int n = 1; n <= ClassCount; ++n) {
        gui::TCheckBox* box = cbRaceClass[n - 1];
        const String name = Text(series, Numbered(u"RaceClassName", n));
        const bool used = ClassUsed(name);
        box->SetVisible(used);
        if (used) box->SetCaption(name);
        box->SetChecked(used && !Text(entry, Numbered(u"RaceClassName", n)).empty());
        box->SetFontColor(box->GetChecked() ? gui::clBlack : gui::clWhite);
    }
    // The last race fee set wins; with none set the entry is free, received or not.
    int chosen = RaceFeeCount + 1;
    for (int n = 1; n <= RaceFeeCount; ++n) {
        if (F(entry, Numbered(u"RaceFee", n))->GetAsFloat() != 0) chosen = n;
        lRaceFee[n - 1]->SetCaption(
            platform::Trim(Text(series, Numbered(u"RaceFeeDesc", n))) + u" " +
            platform::IntToStr(RoundFee(F(series, Numbered(u"RaceFee", n))->GetAsFloat())));
    }
    rbRaceFee[chosen - 1]->SetChecked(true);
    for (int n = 1; n <= MiscFeeCount; ++n) {
        cbMiscFee[n - 1]->SetCaption(
            platform::Trim(Text(series, Numbered(u"MiscFeeDesc", n))) + u" " +
            platform::IntToStr(RoundFee(F(series, Numbered(u"MiscFee", n))->GetAsFloat())));
        cbMiscFee[n - 1]->SetChecked(F(entry, Numbered(u"MiscFee", n))->GetAsFloat() != 0);
    }
    for (int n = 1; n <= MerchCount; ++n) {
        F(entry, Numbered(u"MerchFee", n))
            ->SetAsFloat(F(series, Numbered(u"MerchFee", n))->GetAsFloat());
        lMerchFee[n - 1]->SetCaption(
            platform::Trim(Text(series, Numbered(u"MerchFeeDesc", n))) + u" " +
            platform::IntToStr(RoundFee(F(series, Numbered(u"MerchFee", n))->GetAsFloat())));
        eMerchQty[n - 1]->SetText(
            platform::IntToStr(F(entry, Numbered(u"MerchQty", n))->GetAsInteger()));
    }
    eAmount->SetText(Text(entry, u"Amount"));
    dtpFeesEvent->SetValue(F(entry, u"Dat")->GetAsVariant());
    // The stored method may differ in case ("CASH" from older entries): it is still that item.
    const String method = platform::Trim(Text(entry, u"Method"));
    int index = -1;
    for (size_t i = 0; i < Methods.size(); ++i)
        if (platform::SameText(Methods[i], method.empty() ? String(DefaultMethod) : method))
            index = static_cast<int>(i);
    cbPmtMethod->SetItemIndex(index);
    fLoading = false;
    CalcAmount();
    return true;
}

void TfFeesEvent::OpenEntry() {
    fPostOnClose = false;
    fPrintOnClose = false;
    if (LoadEntry()) ShowModal();
}

void TfFeesEvent::CalcAmount() {
    if (fLoading || !dm) return;
    platform::TDataSet* series = dm->tblSeriesClub;
    if (!series->GetActive()) return;
    // Wide enough for any quantity the box takes: a mistyped one shows its true amount, which
    // Update then refuses, instead of one wrapped round.
    int64_t amount = 0;
    for (int n = 1; n <= RaceFeeCount; ++n)
        if (rbRaceFee[n - 1]->GetChecked())
            amount = RoundFee(F(series, Numbered(u"RaceFee", n))->GetAsFloat());
    for (int n = 1; n <= MiscFeeCount; ++n)
        if (cbMiscFee[n - 1]->GetChecked())
            amount += RoundFee(F(series, Numbered(u"MiscFee", n))->GetAsFloat());
    for (int n = 1; n <= MerchCount; ++n) {
        // While a quantity is being typed it may not be a number yet: it counts as none.
        const int64_t qty = platform::StrToIntDef(platform::Trim(eMerchQty[n - 1]->GetText()), 0);
        amount += RoundFee(F(series, Numbered(u"MerchFee", n))->GetAsFloat()) * qty;
    }
    eAmount->SetText(AmountIndent + platform::IntToStr(amount));
}

void TfFeesEvent::ClassClick(int index) {
    gui::TCheckBox* box = cbRaceClass[index - 1];
    box->SetFontColor(box->GetChecked() ? gui::clBlack : gui::clWhite);
}

void TfFeesEvent::PostFees() {
    platform::TDataSet* entry = dm->tblFeesEvent;
    platform::TDataSet* master = dm->tblMaster;
    platform::TDataSet* members = dm->tblMembers;
    platform::TDataSet* series = dm->tblSeriesClub;
    platform::TDataSet* bikes = dm->tblBikesMem;
    // The quantities are checked before anything is written.
    std::array<int, MerchCount> quantities{};
    for (int n = 1; n <= MerchCount; ++n) quantities[n - 1] = Quantity(eMerchQty[n - 1]->GetText());
    // So is a new race number: it must be free, as the rider dialog has it.
    const String raceNo = platform::Trim(eRaceNo->GetText());
    if (!raceNo.empty() && raceNo != platform::Trim(Text(members, u"RaceNo")) &&
        RaceNumberTaken(raceNo))
        throw platform::Exception(u"Number already exists");
    ReadAgain(*bikes);
    EditRow(entry);
    EditRow(master);
    EditRow(members);
    CalcAmount();

    // With no item chosen the stored method stays.
    if (cbPmtMethod->GetItemIndex() >= 0) F(entry, u"Method")->SetAsString(cbPmtMethod->GetText());
    if (!dtpFeesEvent->GetIsNull()) F(entry, u"Dat")->SetAsDateTime(dtpFeesEvent->GetDate());
    F(entry, u"ClubName")->SetAsString(Text(dm->tblClubs, u"ClubName"));
    F(entry, u"ClubID")->SetAsVariant(F(dm->tblClubs, u"ClubID")->GetAsVariant());
    F(master, u"TransponderA")->SetAsString(eTransponderA->GetText());
    // The register keeps the club's number, as the rider dialog leaves it; the entry takes it
    // from there for the timing list, the tickets and the programme.
    F(master, u"RaceNo")->SetAsString(eRaceNo->GetText());
    F(members, u"RaceNo")->SetAsString(eRaceNo->GetText());
    F(members, u"Sponsor")->SetAsString(eSponsor->GetText());
    for (const char16_t* name : {u"VZTID", u"MemName", u"TransponderA", u"RaceNo"})
        F(entry, name)->SetAsVariant(F(master, name)->GetAsVariant());
    if (!dtpFeesEvent->GetIsNull()) F(master, u"LastRaced")->SetAsDateTime(dtpFeesEvent->GetDate());
    F(entry, u"Amount")->SetAsInteger(platform::StrToInt(platform::Trim(eAmount->GetText())));
    auto flag = [&](const char16_t* name, bool on) {
        if (on)
            F(entry, name)->SetAsString(Flagged);
        else
            F(entry, name)->Clear();
    };
    flag(u"Recon", cbRecon->GetChecked());
    flag(u"Participated", cbPart->GetChecked());
    for (int n = 1; n <= RaceFeeCount; ++n)
        F(entry, Numbered(u"RaceFee", n))
            ->SetAsInteger(rbRaceFee[n - 1]->GetChecked()
                               ? RoundFee(F(series, Numbered(u"RaceFee", n))->GetAsFloat())
                               : 0);
    for (int n = 1; n <= MiscFeeCount; ++n)
        F(entry, Numbered(u"MiscFee", n))
            ->SetAsInteger(cbMiscFee[n - 1]->GetChecked()
                               ? RoundFee(F(series, Numbered(u"MiscFee", n))->GetAsFloat())
                               : 0);
    for (int n = 1; n <= MerchCount; ++n)
        F(entry, Numbered(u"MerchQty", n))->SetAsInteger(quantities[n - 1]);
    for (int n = 1; n <= ClassCount; ++n) {
        platform::TField* className = F(entry, Numbered(u"RaceClassName", n));
        platform::TField* bikeId = F(entry, Numbered(u"BikeID", n));
        const String name = Text(series, Numbered(u"RaceClassName", n));
        if (cbRaceClass[n - 1]->GetChecked() && ClassUsed(name)) {
            className->SetAsString(name);
            for (bikes->First(); !bikes->GetEof(); bikes->Next())
                if (Text(bikes, u"RaceClass") == name) bikeId->SetAsString(Text(bikes, u"BikeID"));
        } else {
            className->Clear();
            bikeId->Clear();
        }
    }

    entry->Post();
    const Variant feeId = F(entry, u"FeeID")->GetAsVariant();
    if (master->GetState() == platform::dsEdit) master->Post();
    // The race number and sponsor typed here belong to the club record: left pending until
    // its cursor moved, they were lost when the program closed first.
    if (members->GetState() == platform::dsEdit) members->Post();
    Requery(master, u"VZTID", F(entry, u"VZTID")->GetAsVariant());
    Requery(entry, u"FeeID", feeId);
    if (fMain) fMain->dbgFeesEvent->Repaint();

    const String code = Text(entry, u"TransponderA");
    if (!code.empty() && HireCodeStarts.find(code[0]) != std::u16string_view::npos) {
        platform::TDataSet* transponders = dm->tblTransponders;
        EnsureOpen(transponders);
        if (transponders->Locate(u"TranCode", Variant(code), 0)) {
            transponders->Edit();
            F(transponders, u"LastUsed")->SetAsDateTime(platform::Date());
            // The holder's keys go with the name: the last holder's would stay otherwise.
            for (const char16_t* name : {u"VZTID", u"MemID"})
                F(transponders, name)->SetAsVariant(F(entry, name)->GetAsVariant());
            F(transponders, u"MemName")->SetAsString(Text(entry, u"MemName"));
            F(transponders, u"RaceNo")->SetAsString(Text(entry, u"RaceNo"));
            transponders->Post();
        }
    }
}

void TfFeesEvent::FormClose(TObject*, gui::TCloseAction&) {
    const bool post = fPostOnClose;
    const bool print = fPrintOnClose;
    fPostOnClose = false;
    fPrintOnClose = false;
    if (post) {
        // A refused post leaves here: the close is cancelled and the values stay.
        PostFees();
        if (print) PrintReceipt();
        return;
    }
    // Closing otherwise saves nothing of the entry or the rider.
    if (dm->tblFeesEvent->GetState() != platform::dsBrowse) dm->tblFeesEvent->Cancel();
    if (dm->tblMaster->GetState() != platform::dsBrowse) dm->tblMaster->Cancel();
    // A refused Update already wrote the race number and sponsor into the club record.
    if (dm->tblMembers->GetState() != platform::dsBrowse) dm->tblMembers->Cancel();
}

void TfFeesEvent::bUpdateClick(TObject*) {
    fPostOnClose = true;
    Close();
}

void TfFeesEvent::bPrintClick(TObject*) {
    fPostOnClose = true;
    fPrintOnClose = true;
    Close();
}

void TfFeesEvent::bDeleteClick(TObject*) {
    if (gui::AskYesNo(u"Delete record ?")) {
        platform::TDataSet* entry = dm->tblFeesEvent;
        EditRow(entry);
        F(entry, u"Status")->SetAsString(Flagged);
        entry->Post();
        entry->Refresh();
        dm->tblMaster->Refresh();
        if (dm->tblFeesClubMem->GetActive()) dm->tblFeesClubMem->Refresh();
        if (fMain) {
            fMain->dbgFeesEvent->Repaint();
            fMain->dbgEventsMem->Repaint();
        }
    }
    Close();
}

void TfFeesEvent::bSpareClick(TObject*) {
    EnsureOpen(dm->tblTransponders);
    fTransponders->ShowModal();
}

void TfFeesEvent::TransponderPicked() {
    platform::TDataSet* entry = dm->tblFeesEvent;
    platform::TDataSet* master = dm->tblMaster;
    platform::TDataSet* transponders = dm->tblTransponders;
    const String code = platform::Trim(Text(transponders, u"TranCode"));
    EditRow(master);
    EditRow(entry);
    F(master, u"TransponderA")->SetAsString(code);
    F(entry, u"TransponderA")->SetAsString(code);
    eTransponderA->SetText(code);
    entry->Post();
    entry->Edit();
    // The rider's record is saved with the entry and the transponder: cancelled by a close
    // without "Update", it would give the rider's next "Update" its old code back.
    if (master->GetState() == platform::dsEdit) master->Post();
    transponders->Edit();
    for (const char16_t* name : {u"VZTID", u"MemID", u"MemName", u"RaceNo"})
        F(transponders, name)->SetAsVariant(F(master, name)->GetAsVariant());
    F(transponders, u"LastUsed")->SetAsVariant(F(dm->tblEventsYearClub, u"Dat")->GetAsVariant());
    transponders->Post();
    if (fMain) fMain->dbgFeesRegistration->Repaint();
    eTransponderA->Repaint();
}

std::vector<String> TfFeesEvent::ReceiptLines() const {
    platform::TDataSet* entry = dm->tblFeesEvent;
    platform::TDataSet* series = dm->tblSeriesClub;
    platform::TDataSet* event = dm->tblEventsYearClub;
    // The invoice is dated with the event it is for.
    platform::TField* eventDate = F(event, u"Dat");
    std::vector<String> lines = {
        u" KOWI INVOICE " +
            (eventDate->GetIsNull() ? String() : platform::DateToStr(eventDate->GetAsDateTime())),
        u" " + Text(event, u"EventName"),
        u" GST 987-654-321",
        u" #" + Text(entry, u"RaceNo") + u"  " + Text(entry, u"MemName"),
        u" Transponder " + eTransponderA->GetText(),
        u" ------------ Paid for",
    };
    for (int n = 1; n <= MiscFeeCount; ++n)
        if (cbMiscFee[n - 1]->GetChecked())
            lines.push_back(u" " + platform::Trim(Text(series, Numbered(u"MiscFeeDesc", n))));
    for (int n = 1; n <= MerchCount; ++n) {
        const int qty = F(entry, Numbered(u"MerchQty", n))->GetAsInteger();
        if (qty > 0)
            lines.push_back(u" " + platform::Trim(Text(series, Numbered(u"MerchFeeDesc", n))) +
                            u" " + platform::IntToStr(qty));
    }
    lines.push_back(u" Paid $" + eAmount->GetText());
    lines.push_back(u" ------------ Race Classes");
    for (int n = 1; n <= ClassCount; ++n)
        if (!Text(entry, Numbered(u"RaceClassName", n)).empty())
            lines.push_back(u" " + Text(series, Numbered(u"RaceClassName", n)));
    for (int i = 0; i < 3; ++i) lines.push_back(u" .");
    return lines;
}

void TfFeesEvent::PrintReceipt() {
    // Whatever the setup dialog answers, the receipt goes to the printer then selected.
    Printer->Execute();
    gui::Printer().PrintLines(ReceiptLines());
}

}  // namespace club
