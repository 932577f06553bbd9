// The main window's race-day reports: the printed tickets, the race count and the race
// programme, and the subscription menu's club e-mail list.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "club/uFeesEvent.h"
#include "club/uMain.h"
#include "club/uMemoList.h"
#include "platform/DateUtils.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/gui/Controls.h"

namespace club {

using platform::TObject;

namespace {

constexpr int ClassSlots = TfFeesEvent::ClassCount;
constexpr int RaceFees = TfFeesEvent::RaceFeeCount;
constexpr int Extras = TfFeesEvent::MiscFeeCount;
constexpr int MerchItems = TfFeesEvent::MerchCount;
constexpr int CountedMerchItems = 2;  // the count lists the first two merchandise items
constexpr int TicketsPerPage = 6;
constexpr int NameWidth = 30;
constexpr int MethodWidth = 20;
constexpr int RuleWidth = 60;
// A class slot holding this text counts as unused, just as an empty one does; see IsClass.
constexpr const char16_t* NoClass = u"---";
constexpr const char16_t* ListFont = u"Courier New";
constexpr const char16_t* Received = u"1";
constexpr const char16_t* PoliPay = u"Poli";
constexpr const char16_t* Cash = u"Cash";
// The column order is fixed by BuildRaceProgramme, which joins its lines from separate pieces. A
// column added or moved here has to be added or moved there too.
constexpr const char16_t* ProgrammeHeader =
    u"Name,Last Name,Class,RaceNo,City,Date,Bike Type,Model,Size,Year,Sponsors";
// The three commas make this text fill the four bike columns, Bike Type to Year, so that the
// sponsors still land in the last column.
constexpr const char16_t* BikeNotFound = u"**** Bike Not Found,,,";

// Builds the name of a numbered field: Numbered(u"RaceFee", 3) gives RaceFee3. The numbering
// starts at 1, which is why the loops below run from 1 up to and including the count.
String Numbered(const char16_t* name, int n) {
    return name + platform::IntToStr(n);
}

platform::TField* F(platform::TDataSet& dataSet, const String& name) {
    return dataSet.FieldByName(name);
}

String Text(platform::TDataSet& dataSet, const String& name) {
    return F(dataSet, name)->GetAsString();
}

bool IsClass(const String& name) {
    return !name.empty() && name != NoClass;
}

// A Float field's whole value, halves to even as every fee is rounded.
int64_t Whole(platform::TDataSet& dataSet, const String& name) {
    // For example 12.50 becomes 12 and 13.50 becomes 14. A fee of 0.50 becomes 0, so the tests in
    // BuildRaceCount treat it as no fee.
    return RoundFee(F(dataSet, name)->GetAsFloat());
}

// Pads on the right and never cuts: a name longer than the width is kept whole and pushes the rest
// of its row to the right.
String PaddedTo(String text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), u' ');
    return text;
}

// The series of the selected event, for its descriptions: the row picking the event
// locates. Without one (no event, or its series is gone) every description is empty, so that
// no other series' names stand in the report.
class EventSeries {
public:
    // The constructor moves the cursor of the shared tblSeries, and later calls read whatever row
    // it then stands on. Nothing may move tblSeries while this object is in use, or the
    // descriptions would come from another series.
    explicit EventSeries(Tdm& module) : fSeries(*module.tblSeries) {
        platform::TDataSet& event = *module.tblEventsYearClub;
        if (!event.GetActive() || event.IsEmpty()) return;
        if (!fSeries.GetActive()) fSeries.Open();
        fFound = fSeries.Locate(u"SERIESID", F(event, u"SeriesID")->GetAsVariant(), 0);
    }
    String operator()(const String& name) const { return fFound ? Text(fSeries, name) : String(); }

private:
    platform::TDataSet& fSeries;
    bool fFound = false;
};

}  // namespace

// Makes one ticket for each entry whose Recon is "1" and passes over the others. The cursor of
// tblFeesEvent is left at the end.
std::vector<String> TicketLines(Tdm& module) {
    platform::TDataSet& entries = *module.tblFeesEvent;
    const EventSeries series(module);
    const String eventName = Text(*module.tblEventsYearClub, u"EventName");
    const String today = platform::DateToStr(platform::Date());
    std::vector<String> lines;
    int tickets = 0;
    for (entries.First(); !entries.GetEof(); entries.Next()) {
        if (Text(entries, u"Recon") != Received) continue;
        lines.push_back(u" KOWI INVOICE" + today);
        lines.push_back(u" " + eventName);
        lines.push_back(u" GST 987-654-321");
        lines.push_back(u" #" + Text(entries, u"RaceNo") + u"  " + Text(entries, u"MemName"));
        for (int n = 1; n <= ClassSlots; ++n) {
            const String className = Text(entries, Numbered(u"RaceClassName", n));
            if (IsClass(className)) lines.push_back(u" " + className);
        }
        // An extra is printed when its fee is above zero, by the description the series gives for
        // the same number. The first extra also gets a line of its own below, with the entry's
        // TransponderA.
        for (int n = 1; n <= Extras; ++n)
            if (F(entries, Numbered(u"MiscFee", n))->GetAsFloat() > 0)
                lines.push_back(u" " + series(Numbered(u"MiscFeeDesc", n)));
        if (F(entries, u"MiscFee1")->GetAsFloat() > 0)
            lines.push_back(u" Transponder " + Text(entries, u"TransponderA"));
        for (int n = 1; n <= MerchItems; ++n) {
            const String quantity = Numbered(u"MerchQty", n);
            if (F(entries, quantity)->GetAsInteger() > 0)
                lines.push_back(u" " + series(Numbered(u"MerchFeeDesc", n)) + u" " +
                                Text(entries, quantity));
        }
        lines.push_back(u" ------------");
        lines.push_back(u" Paid $" + Text(entries, u"Amount"));
        lines.push_back(u" .");
        // The counter covers printed tickets, not entries read, so skipped entries leave no gaps
        // on a page. With seven tickets the form feed follows the sixth and the seventh starts a
        // new page.
        if (++tickets % TicketsPerPage == 0) lines.push_back(String(1, gui::FormFeed));
    }
    return lines;
}

// A single pass over the entries both writes the rows and gathers the counts; the summary is added
// after the last row. The list is filled but not shown, which is left to the caller.
void BuildRaceCount(Tdm& module, TfMemoList& list) {
    list.Clear();
    list.SetReportFont(ListFont);
    platform::TDataSet& entries = *module.tblFeesEvent;
    const EventSeries series(module);

    String header = u"Name,Pmt Method, Date, Banked, Total";
    for (int n = 1; n <= RaceFees; ++n) header += u"," + series(Numbered(u"RaceFeeDesc", n));
    header += u"Free";
    for (int n = 1; n <= Extras; ++n) header += u"," + series(Numbered(u"MiscFeeDesc", n));
    for (int n = 1; n <= CountedMerchItems; ++n)
        header += u"," + series(Numbered(u"MerchFeeDesc", n));
    list.AddLine(header);

    int64_t entrants = 0, free = 0, poli = 0, amountSum = 0, cashSum = 0;
    // The arrays have one element more than there are slots, so that the index equals the number
    // in the field name. Element 0 stays unused.
    std::array<int64_t, ClassSlots + 1> classCounts{};
    std::array<int64_t, RaceFees + 1> raceFeeCounts{};
    std::array<int64_t, Extras + 1> extraCounts{};
    std::array<int64_t, CountedMerchItems + 1> merchSums{};
    for (entries.First(); !entries.GetEof(); entries.Next()) {
        const String method = Text(entries, u"Method");
        String row = PaddedTo(platform::Trim(Text(entries, u"MemName")), NameWidth) + u"," +
                     PaddedTo(platform::Trim(method), MethodWidth);
        auto column = [&](const String& name) { row += u",  " + Text(entries, name); };
        // The order of these calls sets the columns: Dat, Recon and Amount stand under the
        // header's Date, Banked and Total.
        column(u"Dat");
        column(u"Recon");
        column(u"Amount");
        for (int n = 1; n <= RaceFees; ++n) column(Numbered(u"RaceFee", n));
        for (int n = 1; n <= Extras; ++n) column(Numbered(u"MiscFee", n));
        for (int n = 1; n <= CountedMerchItems; ++n) column(Numbered(u"MerchQty", n));
        list.AddLine(row);

        ++entrants;
        // Counts are kept per slot number, not per class name. An entry with three classes adds
        // one to three slots but counts as one entrant.
        for (int n = 1; n <= ClassSlots; ++n)
            if (IsClass(Text(entries, Numbered(u"RaceClassName", n)))) ++classCounts[n];
        bool anyRaceFee = false;
        for (int n = 1; n <= RaceFees; ++n) {
            if (Whole(entries, Numbered(u"RaceFee", n)) == 0) continue;
            ++raceFeeCounts[n];
            anyRaceFee = true;
        }
        // An entry is free when its race fees all round to zero, even if it pays for extras or
        // merchandise.
        if (!anyRaceFee) ++free;
        for (int n = 1; n <= Extras; ++n)
            if (Whole(entries, Numbered(u"MiscFee", n)) != 0) ++extraCounts[n];
        // Merchandise adds up quantities, whereas the extras above count entries: two entries with
        // quantities 2 and 3 give 5 here.
        for (int n = 1; n <= CountedMerchItems; ++n)
            merchSums[n] += F(entries, Numbered(u"MerchQty", n))->GetAsInteger();
        // Each amount is rounded before it is added, so the total is a sum of whole amounts: two
        // entries of 10.50 add 10 each and give 20.
        const int64_t amount = Whole(entries, u"Amount");
        amountSum += amount;
        // The method must match exactly, including case. PoliPay is reported as a number of
        // entries, cash as a sum of money.
        if (method == PoliPay) ++poli;
        if (method == Cash) cashSum += amount;
    }

    using platform::IntToStr;
    list.AddLine(String(RuleWidth, u'-'));
    list.AddLine(u"Entrants " + IntToStr(entrants) + u"   $" + IntToStr(amountSum));
    list.AddLine(u"Cash Received $" + IntToStr(cashSum));
    list.AddLine(u"PoliPay " + IntToStr(poli));
    for (int n = 1; n <= RaceFees; ++n)
        if (raceFeeCounts[n] != 0)
            list.AddLine(series(Numbered(u"RaceFeeDesc", n)) + u" " + IntToStr(raceFeeCounts[n]));
    list.AddLine(u"Free   " + IntToStr(free));
    for (int n = 1; n <= Extras; ++n)
        if (extraCounts[n] != 0)
            list.AddLine(series(Numbered(u"MiscFeeDesc", n)) + u" " + IntToStr(extraCounts[n]));
    for (int n = 1; n <= CountedMerchItems; ++n)
        if (merchSums[n] != 0)
            list.AddLine(series(Numbered(u"MerchFeeDesc", n)) + u" " + IntToStr(merchSums[n]));
    list.AddLine(String());
    list.AddLine(u"Race Classes -------------------------------");
    // Adds up the class counts, so a rider in two classes adds 2 to the figure printed under
    // "Total entrants", while the "Entrants" line above counts that entry once.
    int64_t classEntries = 0;
    for (int n = 1; n <= ClassSlots; ++n) {
        if (classCounts[n] == 0) continue;
        list.AddLine(series(Numbered(u"RaceClassName", n)) + u" " + IntToStr(classCounts[n]));
        classEntries += classCounts[n];
    }
    list.AddLine(u"Total entrants -------------------------------");
    list.AddLine(IntToStr(classEntries));
    list.SetCaption(u"Race Count");
}

// Writes one line per class an entry is in, so a rider in two classes appears twice and one
// without a class not at all. It is more than a report: it can save a changed Sponsor to
// tblMembers. It also moves the cursors of the entries, members and bikes.
void BuildRaceProgramme(Tdm& module, TfMemoList& list) {
    list.Clear();
    list.SetReportFont(ListFont);
    list.AddLine(ProgrammeHeader);
    platform::TDataSet& entries = *module.tblFeesEvent;
    platform::TDataSet& members = *module.tblMembers;
    platform::TDataSet& bikes = *module.tblBikes;
    if (!bikes.GetActive()) bikes.Open();
    for (entries.First(); !entries.GetEof(); entries.Next()) {
        // City and sponsors come from the member row, so an entry whose VZTID matches no member is
        // left out of the programme.
        if (!members.Locate(u"VZTID", F(entries, u"VZTID")->GetAsVariant(), 0)) continue;
        // The programme is CSV: the sponsors' commas become semicolons, in the member's
        // record too, so that the next programme has none to change.
        String sponsor = Text(members, u"Sponsor");
        if (sponsor.find(u',') != String::npos) {
            sponsor = platform::StringReplace(sponsor, u",", u";", platform::rfReplaceAll);
            members.Edit();
            // A refused save leaves the member row as it was, not half edited.
            platform::ScopeExit cancel(platform::QuietOnUnwind([&members] { members.Cancel(); }));
            F(members, u"Sponsor")->SetAsString(sponsor);
            members.Post();
            // Once the post has succeeded there is no edit left to cancel. An exception before
            // this point leaves the guard armed, and it cancels the edit on the way out.
            cancel.Release();
        }
        const String name = Text(entries, u"MemName");
        // The lead and the rest are the same for each class of the entry, so they are built once.
        // The class goes between them: names, class, then race number, city and date, then the
        // four bike columns and the sponsors.
        const String lead = CsvField(FirstName(name)) + u"," + CsvField(LastName(name)) + u",";
        const String rest = u"," + CsvField(Text(entries, u"RaceNo")) + u"," +
                            CsvField(Text(members, u"Address3")) + u"," +
                            CsvField(Text(entries, u"Dat")) + u",";
        for (int n = 1; n <= ClassSlots; ++n) {
            const String className = Text(entries, Numbered(u"RaceClassName", n));
            if (!IsClass(className)) continue;
            int bikeId = 0;
            // A blank or non-numeric BikeID fails the conversion without an exception, and the &&
            // then skips the lookup. Either failure gives the "Bike Not Found" columns, so the
            // rider's line is still printed.
            const bool found = platform::TryStrToInt(
                                   platform::Trim(Text(entries, Numbered(u"BikeID", n))), bikeId) &&
                               bikes.Locate(u"BikeID", platform::Variant(bikeId), 0);
            const String bike = found ? CsvField(Text(bikes, u"Make")) + u"," +
                                            CsvField(Text(bikes, u"Model")) + u"," +
                                            CsvField(Text(bikes, u"Size")) + u"," +
                                            CsvField(Text(bikes, u"Year"))
                                      : String(BikeNotFound);
            list.AddLine(lead + CsvField(className) + rest + bike + u"," + CsvField(sponsor));
        }
    }
}

void TfMain::CreateReportsActions() {
    TicketsPrinter = platform::Create<gui::TPrinterSetupDialog>(this);
    TicketsPrinter->SetName(u"TicketsPrinter");
    // Buttons are found by component name, so renaming one on the form has to be matched here. The
    // assertion reports a missing button, or a component of another type, when the actions are
    // created and not at the first click.
    auto onClick = [this](const char16_t* name, std::function<void()> action) {
        auto* button = dynamic_cast<gui::TButton*>(FindComponent(name));
        platform::Assert(button != nullptr);
        button->OnClick = [action = std::move(action)](TObject*) { action(); };
    };
    // Turns a list builder into a click action: fill the shared memo window, then show it modally.
    // The test of dm and fMemoList sits in the returned action, so it is made at each click and
    // not when the buttons are wired.
    auto showModal = [](void (*build)(Tdm&, TfMemoList&)) {
        return [build] {
            if (!dm || !fMemoList) return;
            build(*dm, *fMemoList);
            fMemoList->ShowModal();
        };
    };
    onClick(u"bRegTickets", [this] { TicketsClick(); });
    onClick(u"bCount", showModal(BuildRaceCount));
    onClick(u"bRegCount", showModal(BuildRaceCount));
    onClick(u"bProgram", showModal(BuildRaceProgramme));
    gui::TMenuItem* emailMembers = dbgSubs->GetPopupMenu()->Items()->Find(u"Email Members");
    platform::Assert(emailMembers != nullptr);
    emailMembers->OnClick = [build = showModal(BuildClubEmailList)](TObject*) { build(); };
}

// The ticket lines are built after the setup dialog closes and are sent to the printer as one job.
void TfMain::TicketsClick() {
    if (!dm) return;
    // Whatever the setup dialog answers, the tickets go to the printer then selected.
    TicketsPrinter->Execute();
    gui::Printer().PrintLines(TicketLines(*dm));
}

}  // namespace club
