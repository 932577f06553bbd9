// The main window's list actions: the race-day reports (tickets, race count, race programme,
// lap-timing list), the e-mail lists, the transponder list and the database backup.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "club/uFeesEvent.h"
#include "club/uMain.h"
#include "club/uMemoList.h"
#include "platform/DateUtils.h"
#include "platform/Guards.h"
#include "platform/IniFiles.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"
#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"

namespace club {

using platform::TObject;

namespace {

constexpr const char16_t* BackupSection = u"Backup";
constexpr const char16_t* BackupFileKey = u"BackupFile";
constexpr const char16_t* DefaultBackupName = u"sqldump1.dmp";
constexpr const char16_t* TemporarySuffix = u".tmp";
// The names handed to the dump by CreateListsActions. A table added to the database has to be
// added here as well to be part of the backup.
constexpr const char16_t* BackupTables =
    u"bikemake,bikes,clubs,eventbikes,eventrace,events,fees,help,incident,members_kowi,"
    u"members_joq,members_vzt,notes,points,raceclass,racepoints,races,racetiming,series,"
    u"seriespoints,subs,transponders,users";

// Swaps the last part of a path: "/data/club.ini" with "a.dmp" gives "/data/a.dmp". Only a forward
// slash separates; without one the bare name is returned, which is relative to the working
// directory.
String BesideFile(const String& file, const String& name) {
    size_t slash = file.rfind(u'/');
    if (slash == String::npos) return name;
    return file.substr(0, slash + 1) + name;
}

// Every timer below `owner`, for holding them while the window is blocked.
void CollectTimers(platform::TComponent* owner, std::vector<platform::TTimer*>& timers) {
    // Components can own further components, so each one is searched in turn, a timer included,
    // and the timers come out in ownership order, parents before children.
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        platform::TComponent* component = owner->Components(i);
        if (auto* timer = dynamic_cast<platform::TTimer*>(component)) timers.push_back(timer);
        CollectTimers(component, timers);
    }
}

// The number of RaceClassName and BikeID fields, taken from the entry form so that the reports and
// the form walk the same slots, numbered from 1.
constexpr int ClassSlots = TfFeesEvent::ClassCount;
constexpr const char16_t* NoClass = u"---";
constexpr const char16_t* ListFont = u"Courier New";
// The five columns must stay in the order in which BuildLapTimingList joins its values.
constexpr const char16_t* LapTimingHeader = u"RaceNo,Name,Last Name,Race Class,Transponder";
constexpr const char16_t* NoEmail = u"****************   NO EMAIL ";

String Text(platform::TDataSet& table, const String& field) {
    return table.FieldByName(field)->GetAsString();
}

// A slot is unused when it is empty or holds the "---" placeholder; the reports below test through
// here so that both are treated alike.
bool IsClass(const String& name) {
    return !name.empty() && name != NoClass;
}

// The transponder list is opened with Show and does not block the main window, so it can still be
// on screen when a report is asked for. A form that is already visible cannot be shown modally,
// hence the Hide.
void ShowModalList() {
    if (!fMemoList) return;
    // A list still shown from before gives way to the report, which waits for its window.
    if (fMemoList->GetVisible()) fMemoList->Hide();
    fMemoList->ShowModal();
}

}  // namespace

// Quotes a value only when it holds a comma, a quote or a line break, and doubles the quotes
// inside it: Smith, "Bo" becomes "Smith, ""Bo""". Anything else is returned unchanged.
String CsvField(const String& value) {
    if (value.find_first_of(u",\"\r\n") == String::npos) return value;
    String quoted = u"\"";
    for (char16_t c : value) {
        if (c == u'"') quoted += u'"';
        quoted += c;
    }
    return quoted + u"\"";
}

// The name is split at its first blank: "Anna van Dyk" gives "Anna" here and "van Dyk" from
// LastName. A single word has no first name, so this returns an empty string and the column stays
// blank.
String FirstName(const String& memName) {
    size_t blank = memName.find(u' ');
    return blank == String::npos ? String() : memName.substr(0, blank);
}

// Takes everything after the first blank, or the whole text if there is none, so a one-word name
// still appears in the list.
String LastName(const String& memName) {
    size_t blank = memName.find(u' ');
    return blank == String::npos ? memName : memName.substr(blank + 1);
}

// Writes a line per class, not per rider: a rider entered in two classes appears twice with the
// same number and transponder, and one without a class does not appear.
void BuildLapTimingList(Tdm& module, TfMemoList& list) {
    list.Clear();
    list.SetReportFont(ListFont);
    list.AddLine(LapTimingHeader);
    platform::TDataSet& entries = *module.tblFeesEvent;
    for (entries.First(); !entries.GetEof(); entries.Next()) {
        const String name = Text(entries, u"MemName");
        for (int n = 1; n <= ClassSlots; ++n) {
            const String className = Text(entries, u"RaceClassName" + platform::IntToStr(n));
            if (!IsClass(className)) continue;
            list.AddLine(CsvField(Text(entries, u"RaceNo")) + u"," + CsvField(FirstName(name)) +
                         u"," + CsvField(LastName(name)) + u"," + CsvField(className) + u"," +
                         CsvField(Text(entries, u"TransponderA")));
        }
    }
}

// Brings in rows saved since the table was last read. Refresh works only on an open data set, so a
// closed one is opened instead, which reads it afresh too.
void ReadAgain(platform::TDataSet& table) {
    if (table.GetActive())
        table.Refresh();
    else
        table.Open();
}

// Follows the event's entries and looks each rider up in the members table. A rider without a
// member row is left out, while a member without an address gets a line with the NO EMAIL mark and
// the name, so that the gap is noticed.
void BuildEventEmailList(Tdm& module, TfMemoList& list) {
    platform::TDataSet& entries = *module.tblFeesEvent;
    ReadAgain(*module.tblMembers);
    String text;
    for (entries.First(); !entries.GetEof(); entries.Next()) {
        if (!module.tblMembers->Locate(u"VZTID", entries.FieldByName(u"VZTID")->GetAsVariant(), 0))
            continue;
        const String email = Text(*module.tblMembers, u"Email");
        text += (email.empty() ? NoEmail + Text(*module.tblMembers, u"MemName") : email) + u"\r\n";
    }
    list.AddText(text);
}

// Relies on the order of tblMemEmail. Only blank addresses at the very start are passed over, and
// an address is dropped only when it equals the one just before it: a, a, b gives a, b, but a, b,
// a keeps all three. Changing the table's sort order would change the result.
void BuildClubEmailList(Tdm& module, TfMemoList& list) {
    platform::TDataSet& members = *module.tblMemEmail;
    ReadAgain(members);
    members.First();
    while (!members.GetEof() && Text(members, u"Email").empty()) members.Next();
    String text;
    String last;
    bool any = false;
    for (; !members.GetEof(); members.Next()) {
        const String email = Text(members, u"Email");
        if (any && email == last) continue;
        text += email + u"\r\n";
        last = email;
        any = true;
    }
    list.AddText(text);
}

// Lists the rows tblTransponders already holds, without reading them again as the e-mail lists do,
// under a heading with the current club row's year.
void BuildTransponderList(Tdm& module, TfMemoList& list) {
    list.Clear();
    list.AddLine(u"Transponders " + platform::Trim(Text(*module.tblClubs, u"CurrYear")));
    platform::TDataSet& transponders = *module.tblTransponders;
    for (transponders.First(); !transponders.GetEof(); transponders.Next())
        list.AddLine(Text(transponders, u"TranCode") + u", " + Text(transponders, u"MemName") +
                     u"  " + Text(transponders, u"LastUsed"));
    list.SetCaption(u"Cards Not Sent");
}

// The target bBackupClick writes to. Until another value is assigned it is a bare file name,
// resolved against the working directory.
String BackupFile = DefaultBackupName;

// Takes the path from the settings file and falls back to the default name in that file's folder
// when the file does not exist or the key is missing or empty. A configured path is returned as
// written; it is not joined to the settings folder.
String BackupFilePath(const String& settingsFile) {
    String fallback = BesideFile(settingsFile, DefaultBackupName);
    std::error_code ignored;
    // The error_code form does not throw: a path that cannot be examined counts as no settings
    // file.
    if (!std::filesystem::is_regular_file(platform::Utf16ToUtf8(settingsFile), ignored))
        return fallback;
    platform::TIniFile ini(settingsFile);
    String value = ini.ReadString(BackupSection, BackupFileKey, u"");
    return value.empty() ? fallback : value;
}

// The dump goes to a file with ".tmp" added and takes the real name only once it is complete, so
// an interrupted backup leaves the previous one untouched. The temporary file lies in the same
// folder, which keeps the rename within one file system.
void BackupToFileKeepingThePrevious(dal::TMyDump& dump, const String& fileName) {
    const String temporary = fileName + TemporarySuffix;
    const std::string temporaryPath = platform::Utf16ToUtf8(temporary);
    try {
        dump.BackupToFile(temporary);
    } catch (...) {
        // Cleaning up must not hide why the dump failed, so an error from the removal is dropped
        // and the first exception goes on to the caller.
        std::error_code ignored;
        std::filesystem::remove(temporaryPath, ignored);
        throw;
    }
    std::error_code error;
    // The rename replaces an existing backup. If it is refused, the old file remains, the new dump
    // is removed and the caller gets an exception with the system's reason.
    std::filesystem::rename(temporaryPath, platform::Utf16ToUtf8(fileName), error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporaryPath, ignored);
        throw platform::Exception(u"Cannot write " + fileName + u": " +
                                  platform::Utf8ToUtf16(error.message()));
    }
}

// Creates the two helper components, owned by the window, and connects the list buttons. The dump
// gets its connection only for the length of a backup, in bBackupClick.
void TfMain::CreateListsActions() {
    myBackup = platform::Create<dal::TMyDump>(this);
    myBackup->SetName(u"myBackup");
    myBackup->SetTableNames(BackupTables);
    TicketsPrinter = platform::Create<gui::TPrinterSetupDialog>(this);
    TicketsPrinter->SetName(u"TicketsPrinter");
    // Finds a button by its component name. A name that is missing, or that belongs to something
    // other than a button, is passed over without a message, so renaming a button in the form
    // disconnects it silently.
    auto onClick = [this](const char16_t* name, std::function<void()> action) {
        if (auto* button = dynamic_cast<gui::TButton*>(FindComponent(name)))
            button->OnClick = [action = std::move(action)](TObject*) { action(); };
    };
    // The reports fill the list window and wait until it closes.
    auto showModal = [](void (*build)(Tdm&, TfMemoList&)) {
        // Only the builder's address is captured. dm and fMemoList are looked at on each click, so
        // they need not exist yet when the buttons are connected.
        return [build] {
            if (!dm || !fMemoList) return;
            build(*dm, *fMemoList);
            ShowModalList();
        };
    };
    onClick(u"bBackup", [this] { bBackupClick(this); });
    onClick(u"bRegTickets", [this] { TicketsClick(); });
    onClick(u"bCount", showModal(BuildRaceCount));
    onClick(u"bRegCount", showModal(BuildRaceCount));
    onClick(u"bProgram", showModal(BuildRaceProgramme));
    onClick(u"bRegMyLaps", showModal(BuildLapTimingList));
    onClick(u"bRegEmail", showModal(BuildEventEmailList));
    onClick(u"bEmailList", showModal(BuildClubEmailList));
    gui::TMenuItem* emailMembers = dbgSubs->GetPopupMenu()->Items()->Find(u"Email Members");
    // Unlike the buttons above, this menu item has to exist: the handler is assigned through the
    // pointer on the next line.
    platform::Assert(emailMembers != nullptr);
    emailMembers->OnClick = [build = showModal(BuildClubEmailList)](TObject*) { build(); };
    // The one list here shown without waiting: the main window stays usable beside it.
    onClick(u"bTranPrint", [] {
        if (!dm || !fMemoList) return;
        BuildTransponderList(*dm, *fMemoList);
        fMemoList->Show();
    });
}

void TfMain::bBackupClick(TObject*) {
    if (!dm) return;
    // The dump reads on a connection of its own that takes text as the bytes the tables hold:
    // the file is then UTF-8, as the mariadb client loads it, where the program's Unicode
    // connection would make it UTF-16.
    std::unique_ptr<dal::TMyConnection> connection(platform::Create<dal::TMyConnection>(nullptr));
    // The options are set after Assign because it copies the settings of the program's connection
    // and would overwrite them. The changes stay on this private connection.
    connection->Assign(dm->Quorvantis);
    connection->GetOptions().SetUseUnicode(false);
    connection->GetOptions().SetCharset(u"utf8mb4");
    myBackup->SetConnection(connection.get());
    // myBackup outlives this call but the connection does not. The guard is declared after the
    // connection and so runs before it is destroyed, leaving myBackup without a dangling pointer,
    // also when the dump throws.
    platform::ScopeExit detach([this] { myBackup->SetConnection(nullptr); });

    // The progress box runs the message loop while the dump works; the timers stay still until
    // it ends, as the rest of the window does.
    std::vector<platform::TTimer*> timers;
    // The timers come from two owners, the window and the data module, because neither owns the
    // other's components in this search.
    CollectTimers(this, timers);
    CollectTimers(dm, timers);
    // Each timer's earlier state is kept at the same index as the timer, so that one that was off
    // before the backup is not switched on after it.
    std::vector<bool> wasEnabled;
    for (platform::TTimer* timer : timers) {
        wasEnabled.push_back(timer->GetEnabled());
        timer->SetEnabled(false);
    }

    // The progress box: the table being written, no Cancel; the window waits behind it.
    auto* box = platform::Create<gui::TForm>(this);
    box->SetName(u"fBackupProgress");
    box->SetCaption(u"Backup");
    box->SetPosition(gui::poScreenCenter);
    // Without border icons the box has no close button, so the user cannot dismiss it while the
    // dump still writes to its label.
    box->SetBorderIcons(0);
    box->SetWidth(360);
    box->SetHeight(90);
    // The label is owned by the box and is destroyed with it, so nothing may use this pointer
    // after the box is deleted.
    auto* table = platform::Create<gui::TLabel>(box);
    table->SetName(u"lTable");
    table->SetParent(box);
    table->SetLeft(16);
    table->SetTop(24);
    table->SetWidth(320);
    table->SetHeight(24);
    table->SetCaption(u"");
    // Messages are processed during the dump, so an enabled window would accept clicks, a second
    // backup among them.
    SetEnabled(false);
    box->Show();

    // The order matters: the progress handler holds a pointer to the label, so it is taken off
    // before the box and its label are deleted. Then the window is enabled and the timers get
    // their old states back.
    auto endProgress = [&] {
        myBackup->SetOnBackupProgress(nullptr);
        delete box;
        SetEnabled(true);
        for (size_t i = 0; i < timers.size(); ++i) timers[i]->SetEnabled(wasEnabled[i]);
    };
    // Covers the way out by exception; without it a failed dump would leave the window disabled
    // and the timers stopped.
    platform::ScopeExit restore(endProgress);
    // Progress is reported repeatedly for the same table, so the caption is changed and messages
    // are processed only when the name differs. ProcessMessages is what lets the box repaint, as
    // the dump holds this thread.
    myBackup->SetOnBackupProgress([table](TObject*, const String& objectName, int, int, int) {
        if (table->GetCaption() == objectName) return;
        table->SetCaption(objectName);
        gui::Application().ProcessMessages();
    });
    BackupToFileKeepingThePrevious(*myBackup, BackupFile);
    // The progress box goes first; then one message says where the file is.
    restore.Release();
    endProgress();
    std::error_code ignored;
    // Made absolute for the message, so that a bare name such as sqldump1.dmp is shown with its
    // folder.
    const std::filesystem::path written =
        std::filesystem::absolute(platform::Utf16ToUtf8(BackupFile), ignored);
    gui::ShowMessage(u"Backup saved to " + platform::Utf8ToUtf16(written.string()));
}

// ---- Race-day reports: tickets, race count and race programme ---------------------------

namespace {

constexpr int RaceFees = TfFeesEvent::RaceFeeCount;
constexpr int Extras = TfFeesEvent::MiscFeeCount;
constexpr int MerchItems = TfFeesEvent::MerchCount;
constexpr int CountedMerchItems = 2;  // the count lists the first two merchandise items
// TicketLines adds a form feed after this many printed tickets.
constexpr int TicketsPerPage = 6;
constexpr int NameWidth = 30;
constexpr int MethodWidth = 20;
constexpr int RuleWidth = 60;
constexpr const char16_t* Received = u"1";
constexpr const char16_t* PoliPay = u"Poli";
constexpr const char16_t* Cash = u"Cash";
constexpr const char16_t* ProgrammeHeader =
    u"Name,Last Name,Class,RaceNo,City,Date,Bike Type,Model,Size,Year,Sponsors";
// Stands in for Make, Model, Size and Year: its three commas keep the four columns, so Sponsors
// stays in its place.
constexpr const char16_t* BikeNotFound = u"**** Bike Not Found,,,";

// Builds the name of a numbered field: "MiscFee" and 2 give "MiscFee2".
String Numbered(const char16_t* name, int n) {
    return name + platform::IntToStr(n);
}

platform::TField* F(platform::TDataSet& dataSet, const String& name) {
    return dataSet.FieldByName(name);
}

// A Float field's whole value, halves to even as every fee is rounded.
int64_t Whole(platform::TDataSet& dataSet, const String& name) {
    return RoundFee(F(dataSet, name)->GetAsFloat());
}

// Fills up with blanks to the width; a longer text is returned whole, never cut.
String PaddedTo(String text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), u' ');
    return text;
}

// The series of the selected event, for its descriptions: the row picking the event
// locates. Without one (no event, or its series is gone) every description is empty, so that
// no other series' names stand in the report.
class EventSeries {
public:
    // Moves tblSeries to the event's series and keeps a reference to the table, not a copy of the
    // row. The descriptions are read from the current row later, so the series cursor must not be
    // moved while a report uses this object.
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

// Makes the text of one ticket for each entry whose Recon is "1" and skips the others. The lines
// are only collected here; TicketsClick prints them.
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
        // Only an extra with a fee above zero is printed, under the description its series gives
        // to the same number.
        for (int n = 1; n <= Extras; ++n)
            if (F(entries, Numbered(u"MiscFee", n))->GetAsFloat() > 0)
                lines.push_back(u" " + series(Numbered(u"MiscFeeDesc", n)));
        // The first extra gets a second line: with MiscFee1 above zero the ticket shows both its
        // description and the rider's transponder number.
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
        // Counts printed tickets, not entries, so skipped ones do not shift the page breaks. With
        // seven tickets a form feed follows the sixth; with exactly six the last line is a form
        // feed.
        if (++tickets % TicketsPerPage == 0) lines.push_back(String(1, gui::FormFeed));
    }
    return lines;
}

// One pass over the entries writes a row for each rider and gathers the totals, which are then
// listed below the rows. The header and the rows must run through the fee, extra and merchandise
// columns in the same order.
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

    int64_t entrants = 0, freeEntries = 0, poli = 0, amountSum = 0, cashSum = 0;
    // Each array has one element more than there are fields, so that index n belongs to field
    // number n; element 0 stays unused.
    std::array<int64_t, ClassSlots + 1> classCounts{};
    std::array<int64_t, RaceFees + 1> raceFeeCounts{};
    std::array<int64_t, Extras + 1> extraCounts{};
    std::array<int64_t, CountedMerchItems + 1> merchSums{};
    for (entries.First(); !entries.GetEof(); entries.Next()) {
        const String method = Text(entries, u"Method");
        // Padded inside the quotes a comma needs, so that each stays one field.
        String row = CsvField(PaddedTo(platform::Trim(Text(entries, u"MemName")), NameWidth)) +
                     u"," + CsvField(PaddedTo(platform::Trim(method), MethodWidth));
        auto column = [&](const String& name) { row += u",  " + Text(entries, name); };
        column(u"Dat");
        column(u"Recon");
        column(u"Amount");
        for (int n = 1; n <= RaceFees; ++n) column(Numbered(u"RaceFee", n));
        for (int n = 1; n <= Extras; ++n) column(Numbered(u"MiscFee", n));
        for (int n = 1; n <= CountedMerchItems; ++n) column(Numbered(u"MerchQty", n));
        list.AddLine(row);

        ++entrants;
        for (int n = 1; n <= ClassSlots; ++n)
            if (IsClass(Text(entries, Numbered(u"RaceClassName", n)))) ++classCounts[n];
        bool anyRaceFee = false;
        // A fee counts once it is not zero as a whole amount, so 0.40 rounds to 0 and is not
        // counted. A rider with two different race fees adds one to each of them.
        for (int n = 1; n <= RaceFees; ++n) {
            if (Whole(entries, Numbered(u"RaceFee", n)) == 0) continue;
            ++raceFeeCounts[n];
            anyRaceFee = true;
        }
        // Free means that no race fee was charged; a rider who paid only for extras or merchandise
        // is still counted as free.
        if (!anyRaceFee) ++freeEntries;
        for (int n = 1; n <= Extras; ++n)
            if (Whole(entries, Numbered(u"MiscFee", n)) != 0) ++extraCounts[n];
        // Merchandise is added up by quantity, not by rider: entries with 2 and 3 of an item give
        // 5.
        for (int n = 1; n <= CountedMerchItems; ++n)
            merchSums[n] += F(entries, Numbered(u"MerchQty", n))->GetAsInteger();
        const int64_t amount = Whole(entries, u"Amount");
        amountSum += amount;
        // The two payment methods are totalled differently: Poli counts entries, Cash adds up
        // their amounts.
        if (method == PoliPay) ++poli;
        if (method == Cash) cashSum += amount;
    }

    using platform::IntToStr;
    list.AddLine(String(RuleWidth, u'-'));
    list.AddLine(u"Entrants " + IntToStr(entrants) + u"   $" + IntToStr(amountSum));
    list.AddLine(u"Cash Received $" + IntToStr(cashSum));
    list.AddLine(u"PoliPay " + IntToStr(poli));
    // Fees nobody paid are left out of the summary, as are unused extras and merchandise further
    // down; the Free line appears even at 0.
    for (int n = 1; n <= RaceFees; ++n)
        if (raceFeeCounts[n] != 0)
            list.AddLine(series(Numbered(u"RaceFeeDesc", n)) + u" " + IntToStr(raceFeeCounts[n]));
    list.AddLine(u"Free   " + IntToStr(freeEntries));
    for (int n = 1; n <= Extras; ++n)
        if (extraCounts[n] != 0)
            list.AddLine(series(Numbered(u"MiscFeeDesc", n)) + u" " + IntToStr(extraCounts[n]));
    for (int n = 1; n <= CountedMerchItems; ++n)
        if (merchSums[n] != 0)
            list.AddLine(series(Numbered(u"MerchFeeDesc", n)) + u" " + IntToStr(merchSums[n]));
    list.AddLine(String());
    list.AddLine(u"Race Classes -------------------------------");
    // Adds up class entries rather than riders: a rider in two classes counts twice, so this total
    // can be higher than the Entrants figure above.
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

// Writes a line for each class of each entry, joining the entry with its member and the bike of
// that class. Members and bikes are read again first, so changes saved since are included. An
// entry whose member is not found is left out.
void BuildRaceProgramme(Tdm& module, TfMemoList& list) {
    list.Clear();
    list.SetReportFont(ListFont);
    list.AddLine(ProgrammeHeader);
    platform::TDataSet& entries = *module.tblFeesEvent;
    platform::TDataSet& members = *module.tblMembers;
    platform::TDataSet& bikes = *module.tblBikes;
    ReadAgain(members);
    ReadAgain(bikes);
    for (entries.First(); !entries.GetEof(); entries.Next()) {
        if (!members.Locate(u"VZTID", F(entries, u"VZTID")->GetAsVariant(), 0)) continue;
        // The programme is CSV: the sponsors' commas become semicolons, in the member's
        // record too, so that the next programme has none to change.
        String sponsor = Text(members, u"Sponsor");
        // The member is edited only if there is a comma to replace: "Tyres, Oil" is saved as
        // "Tyres; Oil". Building the programme therefore writes to the members table.
        if (sponsor.find(u',') != String::npos) {
            sponsor = platform::StringReplace(sponsor, u",", u";", platform::rfReplaceAll);
            members.Edit();
            // A refused save leaves the member row as it was, not half edited.
            platform::ScopeExit cancel(platform::QuietOnUnwind([&members] { members.Cancel(); }));
            F(members, u"Sponsor")->SetAsString(sponsor);
            members.Post();
            // After a successful Post there is nothing left to cancel. If Post throws, this is not
            // reached, the guard cancels the edit and the exception ends the programme.
            cancel.Release();
        }
        const String name = Text(entries, u"MemName");
        // These parts are the same for all of a rider's lines, so they are built once; only the
        // class and the bike change from slot to slot.
        const String lead = CsvField(FirstName(name)) + u"," + CsvField(LastName(name)) + u",";
        const String rest = u"," + CsvField(Text(entries, u"RaceNo")) + u"," +
                            CsvField(Text(members, u"Address3")) + u"," +
                            CsvField(Text(entries, u"Dat")) + u",";
        for (int n = 1; n <= ClassSlots; ++n) {
            const String className = Text(entries, Numbered(u"RaceClassName", n));
            if (!IsClass(className)) continue;
            // The stored BikeID is text. If it is empty or not a number the conversion fails and
            // the table is not searched at all; that case and an unknown number both give the
            // "Bike Not Found" columns.
            int bikeId = 0;
            const bool found = platform::TryStrToInt(
                                   platform::Trim(Text(entries, Numbered(u"BikeID", n))), bikeId) &&
                               bikes.Locate(u"BikeID", platform::Variant(bikeId), 0);
            // Locate has moved the bikes table to the bike found, so its four values are read from
            // the current row.
            const String bike = found ? CsvField(Text(bikes, u"Make")) + u"," +
                                            CsvField(Text(bikes, u"Model")) + u"," +
                                            CsvField(Text(bikes, u"Size")) + u"," +
                                            CsvField(Text(bikes, u"Year"))
                                      : String(BikeNotFound);
            list.AddLine(lead + CsvField(className) + rest + bike + u"," + CsvField(sponsor));
        }
    }
}

void TfMain::TicketsClick() {
    if (!dm) return;
    // Whatever the setup dialog answers, the tickets go to the printer then selected.
    TicketsPrinter->Execute();
    // All tickets go out in one call, with the page breaks already among the lines as form feeds.
    gui::Printer().PrintLines(TicketLines(*dm));
}

}  // namespace club
