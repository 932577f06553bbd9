// The main window's list actions: the lap-timing list, the e-mail lists, the transponder
// list and the database backup.

#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "club/uMain.h"
#include "club/uMemoList.h"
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
constexpr const char16_t* BackupTables =
    u"bikemake,bikes,clubs,eventbikes,eventrace,events,fees,help,incident,members_kowi,"
    u"members_joq,members_vzt,notes,points,raceclass,racepoints,races,racetiming,series,"
    u"seriespoints,subs,transponders,users";

String BesideFile(const String& file, const String& name) {
    size_t slash = file.rfind(u'/');
    if (slash == String::npos) return name;
    return file.substr(0, slash + 1) + name;
}

// Every timer below `owner`, for holding them while the window is blocked.
void CollectTimers(platform::TComponent* owner, std::vector<platform::TTimer*>& timers) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        platform::TComponent* component = owner->Components(i);
        if (auto* timer = dynamic_cast<platform::TTimer*>(component)) timers.push_back(timer);
        CollectTimers(component, timers);
    }
}

constexpr int ClassSlots = 30;
constexpr const char16_t* NoClass = u"---";
constexpr const char16_t* ListFont = u"Courier New";
constexpr const char16_t* LapTimingHeader = u"RaceNo,Name,Last Name,Race Class,Transponder";
constexpr const char16_t* NoEmail = u"****************   NO EMAIL ";

String Text(platform::TDataSet& table, const String& field) {
    return table.FieldByName(field)->GetAsString();
}

bool IsClass(const String& name) {
    return !name.empty() && name != NoClass;
}

void ShowModalList() {
    if (fMemoList) fMemoList->ShowModal();
}

}  // namespace

String CsvField(const String& value) {
    if (value.find_first_of(u",\"\r\n") == String::npos) return value;
    String quoted = u"\"";
    for (char16_t c : value) {
        if (c == u'"') quoted += u'"';
        quoted += c;
    }
    return quoted + u"\"";
}

String FirstName(const String& memName) {
    size_t blank = memName.find(u' ');
    return blank == String::npos ? String() : memName.substr(0, blank);
}

String LastName(const String& memName) {
    size_t blank = memName.find(u' ');
    return blank == String::npos ? memName : memName.substr(blank + 1);
}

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

void BuildEventEmailList(Tdm& module, TfMemoList& list) {
    platform::TDataSet& entries = *module.tblFeesEvent;
    String text;
    for (entries.First(); !entries.GetEof(); entries.Next()) {
        if (!module.tblMembers->Locate(u"VZTID", entries.FieldByName(u"VZTID")->GetAsVariant(), 0))
            continue;
        const String email = Text(*module.tblMembers, u"Email");
        text += (email.empty() ? NoEmail + Text(*module.tblMembers, u"MemName") : email) + u"\r\n";
    }
    list.AddText(text);
}

void BuildClubEmailList(Tdm& module, TfMemoList& list) {
    platform::TDataSet& members = *module.tblMemEmail;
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

void BuildTransponderList(Tdm& module, TfMemoList& list) {
    list.Clear();
    list.AddLine(u"Transponders " + platform::Trim(Text(*module.tblClubs, u"CurrYear")));
    platform::TDataSet& transponders = *module.tblTransponders;
    for (transponders.First(); !transponders.GetEof(); transponders.Next())
        list.AddLine(Text(transponders, u"TranCode") + u", " + Text(transponders, u"MemName") +
                     u"  " + Text(transponders, u"LastUsed"));
    list.SetCaption(u"Cards Not Sent");
}

String BackupFile = DefaultBackupName;

String BackupFilePath(const String& settingsFile) {
    const String fallback = BesideFile(settingsFile, DefaultBackupName);
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(platform::Utf16ToUtf8(settingsFile), ignored))
        return fallback;
    platform::TIniFile ini(settingsFile);
    String value = ini.ReadString(BackupSection, BackupFileKey, u"");
    return value.empty() ? fallback : value;
}

void BackupToFileKeepingThePrevious(dal::TMyDump& dump, const String& fileName) {
    const String temporary = fileName + TemporarySuffix;
    const std::string temporaryPath = platform::Utf16ToUtf8(temporary);
    try {
        dump.BackupToFile(temporary);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporaryPath, ignored);
        throw;
    }
    std::error_code error;
    std::filesystem::rename(temporaryPath, platform::Utf16ToUtf8(fileName), error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporaryPath, ignored);
        throw platform::Exception(u"Cannot write " + fileName + u": " +
                                  platform::Utf8ToUtf16(error.message()));
    }
}

void TfMain::CreateListsActions() {
    myBackup = platform::Create<dal::TMyDump>(this);
    myBackup->SetName(u"myBackup");
    myBackup->SetTableNames(BackupTables);
    auto onClick = [this](const char16_t* name, std::function<void()> action) {
        if (auto* button = dynamic_cast<gui::TButton*>(FindComponent(name)))
            button->OnClick = [action = std::move(action)](TObject*) { action(); };
    };
    onClick(u"bBackup", [this] { bBackupClick(this); });
    onClick(u"bRegMyLaps", [] {
        if (!dm || !fMemoList) return;
        BuildLapTimingList(*dm, *fMemoList);
        ShowModalList();
    });
    onClick(u"bRegEmail", [] {
        if (!dm || !fMemoList) return;
        BuildEventEmailList(*dm, *fMemoList);
        ShowModalList();
    });
    onClick(u"bEmailList", [] {
        if (!dm || !fMemoList) return;
        BuildClubEmailList(*dm, *fMemoList);
        ShowModalList();
    });
    onClick(u"bTranPrint", [] {
        if (!dm || !fMemoList) return;
        BuildTransponderList(*dm, *fMemoList);
        fMemoList->Show();
    });
    CreateReportsActions();
}

void TfMain::bBackupClick(TObject*) {
    if (!dm) return;
    myBackup->SetConnection(dm->Quorvantis);

    // The dump holds the connection: a keep-alive tick in between would talk across it.
    std::vector<platform::TTimer*> timers;
    CollectTimers(this, timers);
    CollectTimers(dm, timers);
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
    box->SetBorderIcons(0);
    box->SetWidth(360);
    box->SetHeight(90);
    auto* table = platform::Create<gui::TLabel>(box);
    table->SetName(u"lTable");
    table->SetParent(box);
    table->SetLeft(16);
    table->SetTop(24);
    table->SetWidth(320);
    table->SetHeight(24);
    table->SetCaption(u"");
    SetEnabled(false);
    box->Show();

    platform::ScopeExit restore([&] {
        myBackup->SetOnBackupProgress(nullptr);
        delete box;
        SetEnabled(true);
        for (size_t i = 0; i < timers.size(); ++i) timers[i]->SetEnabled(wasEnabled[i]);
    });
    myBackup->SetOnBackupProgress([table](TObject*, const String& objectName, int, int, int) {
        if (table->GetCaption() == objectName) return;
        table->SetCaption(objectName);
        gui::Application().ProcessMessages();
    });
    BackupToFileKeepingThePrevious(*myBackup, BackupFile);
}

}  // namespace club
