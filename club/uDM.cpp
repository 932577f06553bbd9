/*
 * Reads the connection settings and builds the data module: one connection, its tables with their
 * declared fields, and a data source for each table. What to build is held in constant tables;
 * ExpandColumns and NewField turn their column lists into field objects. The constructor first
 * creates every component, then connects, sets the properties and opens the tables marked for
 * loading. DataModuleCreate finally opens the data sets as a whole. The path functions are
 * independent of the module and supply what it needs before it exists.
 */
#include "club/uDM.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>

#include "platform/Collections.h"
#include "platform/Fields.h"
#include "platform/IniFiles.h"
#include "platform/MessageLoop.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace club {

using namespace dal;
using platform::TComponent;
using platform::TDataSource;

// Set by TProgram after the constructor has returned, so it is still null while the tables are
// first opened.
Tdm* dm = nullptr;

namespace {

constexpr const char16_t* ConnectionSection = u"Connection";
constexpr const char* SettingsOption = "--config";
constexpr const char16_t* UserIniName = u"User.ini";

// ---- The columns each table component declares -------------------------------------------
// "Name:Kind" separated by blanks. Kinds: I Integer, Sh Shortint, Sm Smallint, F Float,
// D Date, DT DateTime, T Time, B Boolean, M Memo, S<n> String(n), C<n> fixed String(n).
// "Name#Tail*a-b:Kind" stands for the columns Name<a>Tail .. Name<b>Tail.

constexpr std::u16string_view MembersVztColumns =
    u"VZTID:I MemName:S50 MemID:I RaceNo:S9 RaceNo2:S9 TransponderA:S20 TransponderB:S20 "
    u"UserID:S10 UserPassword:S10 MemActive:C20 Address1:S50 Address2:S50 Address3:S50 "
    u"Address4:S40 PostCode:S8 LicenceNo:S9 LogonName:S10 PassWrd:S10 DatMod:D DOB:D Club:S40 "
    u"ClubID:I Email:S40 Cell:S20 HomePh:S20 WorkPh:S20 QRCode:S50 Notes:M GP:S255 Status:Sh "
    u"DateTime:DT LastRaced:D User:S20 UserDat:D";

// Shared by tblMemMast, tblMembers, tblMemRaceNo and tblMemEmail. The last two take only a subset,
// so a column renamed here must be renamed in their subset strings too, or its field is silently
// left out.
constexpr std::u16string_view MembersKowiColumns =
    u"MemID:I VZTID:I Status:Sh MemName:S50 BusName:S40 RaceNo:S9 LicenceNo:S9 Password:S128 "
    u"MemActive:Sh MemType:Sh Message:Sh Address1:S50 Address2:S50 Address3:S50 Address4:S40 "
    u"PostCode:S8 DatMod:D DatLogin:D DOB:D Club:S12 ClubID:I Email:S40 EmailSend:C1 Cell:S20 "
    u"HomePh:S20 Contact:S20 WorkPh:S20 QRCode:S50 Laps:I Points:I HandiCap:Sh "
    u"HandiCapGroup:S20 LapTimeTrack1:T LapTimeTrack2:T LastLap:F BestLap:F Notes:M "
    u"Sponsor:S80 Hist_Bikes:M Hist_Wins:M Hist_Circuits:M Hist_Start:M Hist_Other:M "
    u"Occupation:S30 DateTime:DT Access:Sh NextOfKin:S40 LastRaced:D User:S20 UserDat:D "
    u"SubsPmtToken:S30 SubsPmtDate:D";

constexpr std::u16string_view UsersColumns =
    u"UserID:I LoginName:S20 Password:S20 ClubID:I ClubName:S40 AccessLevel:Sh Membership:B "
    u"Details:B Events:B Series:B RaceClasses:B Admin:B Club:B Email:B Maintenance:B "
    u"Incident:B Transponders:B CreateEvents:B Registration:B DateTime:DT Status:Sh";

constexpr std::u16string_view ClubsColumns =
    u"ClubID:I ClubName:S40 Club_DBName:S20 Address1:S50 Address2:S50 EmailMembership:S50 "
    u"EmailTreasurer:S50 EmailPresident:S50 EmailSecretary:S50 CurrYear:S10 DateTime:DT "
    u"SubsSnr:Sh SubsJnr:Sh SubsAss:Sh Status:Sh";

constexpr std::u16string_view SubsColumns =
    u"SubsID:I VZTID:I ClubID:I MemID:I ClubName:S6 MemName:S30 Year:S20 Amount:F Dat:D "
    u"Method:S15 CardSentDat:D CardSent:C50 DateTime:DT Status:Sh User:S20 UserDat:D";

constexpr std::u16string_view RaceClassColumns =
    u"RaceClassID:I ClubID:M ClubName:S40 RaceClassName:S20 Description:M Notes:M Year:S30 "
    u"size:S30 Cylinders:S30 Valves:S30 Stroke:S30 Summary:S40 Colours:S40 VZTPages:S50 "
    u"DateTime:DT Status:Sh";

constexpr std::u16string_view BikesColumns =
    u"BikeID:I VZTID:S9 MemID:I MemName:S30 RaceNo:S9 Size:I Year:I Model:S20 Make:S20 "
    u"RaceClass:S20 Details:M BikeHistory:M DatMod:D DateTime:DT Status:Sh RaceClassID:I "
    u"User:S20 UserDat:D";

constexpr std::u16string_view BikeMakeColumns = u"BikeMakeID:I BikeMake:S20 DateTime:DT Status:Sh";

// The number goes where the # stands: RaceClass#ID*1-30 gives RaceClass1ID to RaceClass30ID, and
// RaceFee#*1-5 gives RaceFee1 to RaceFee5. The 17 entries expand to 95 fields.
constexpr std::u16string_view SeriesColumns =
    u"SeriesID:I SeriesName:S30 ClubID:I ClubName:S40 RaceClass#ID*1-30:I "
    u"RaceClassName#*1-30:S20 RaceFeeDesc#*1-5:C20 RaceFee#*1-5:F MiscFeeDesc#*1-4:C20 "
    u"MiscFee#*1-4:F MerchFeeDesc#*1-3:C20 MerchFee#*1-3:F MerchQty#*1-3:Sm DatStart:D "
    u"DatEnd:D DateTime:DT Status:Sh";

constexpr std::u16string_view EventsColumns =
    u"EventID:I EventName:S30 SeriesName:S30 SeriesID:I ClubID:I ClubName:S40 Dat:D "
    u"Steward:S20 Starter:S20 Venue:S20 Year:S8 Fee:F Income:I Riders:I DateTime:DT Status:Sh "
    u"EventState:Sh";

// The numbered fees and quantities cover the same ranges as in SeriesColumns (5 race fees, 4 misc
// fees, 3 merch fees and 3 quantities), as do the 30 race class names.
constexpr std::u16string_view FeesColumns =
    u"FeeID:I VZTID:I SeriesID:I EventID:I ClubID:I MemID:I Recon:Sh Participated:Sh Status:Sh "
    u"SeriesName:S20 EventName:S30 ClubName:S40 MemName:S30 TransponderA:S20 "
    u"TransponderB:S20 Token:S40 Amount:F RaceNo:S10 RaceFee#*1-5:F MiscFee#*1-4:F "
    u"MerchFee#*1-3:F MerchQty#*1-3:Sm Comment1:S40 Comment2:S40 Dat:D Method:S15 DateTime:DT "
    u"RaceClassName#*1-30:S20 BikeID#*1-30:S9 Sponsors:C100 User:S20 UserDat:D";

constexpr std::u16string_view TranspondersColumns =
    u"TranID:I TranCode:C10 TranNumber:C10 VZTID:I MemID:I ClubID:I MemName:C30 RaceNo:S9 "
    u"LastUsed:D Comment:C60";

constexpr std::u16string_view IncidentColumns =
    u"IncidentID:I VZTID:I MemID:I MemName:S30 Dat:D Summary:C50 Notes:M DateTime:DT "
    u"Status:Sh";

// ---- The table components, in stream order ------------------------------------------------

enum SourceKind { PlainSource, MySource };

// One row describes a table component together with its data source. The pointers to members say
// which fields of Tdm receive the created objects, so the constructor can fill them all in a loop.
// A null filter, order or index leaves that property unset.
struct TableSpec {
    TMyTable* Tdm::*table;
    const char16_t* name;
    const char16_t* tableName;
    // True opens the table in the constructor, where an error ends the start; the others wait for
    // DataModuleCreate, which reports an error instead.
    bool load;  // stored active
    const char16_t* filter;
    const char16_t* order;
    const char16_t* index;
    const char16_t* master;  // the master's data source; null without one
    const char16_t* link;    // MasterFields = DetailFields
    std::u16string_view columns;
    const char16_t* subset;  // the declared columns when only some, blank-separated
    // Tells which of the next two pointers is filled; the other one is null.
    SourceKind sourceKind;
    TDataSource* Tdm::*plainSource;
    TMyDataSource* Tdm::*mySource;
};

// Used by most tables. tblSeriesClub, tblEventsSeries, tblClubNames and tblIncident have no filter
// and so read rows of every status; tblTransponders declares no Status column to filter on.
constexpr const char16_t* Live = u"Status = 0";

// These fill the last three members of a row: CLUB_PLAIN(Master) becomes PlainSource,
// &Tdm::dsMaster, nullptr.
#define CLUB_PLAIN(name) PlainSource, &Tdm::ds##name, nullptr
#define CLUB_MY(name) MySource, nullptr, &Tdm::ds##name

// Every master stands above its details. The constructor sets up and opens tables in this order,
// so a detail that loads finds its master's source already attached to an open table. A new detail
// row has to go below its master.
const TableSpec Tables[] = {
    {&Tdm::tblMaster, u"tblMaster", u"members_vzt", true, Live, nullptr, u"MemName", nullptr,
     nullptr, MembersVztColumns, nullptr, CLUB_PLAIN(Master)},
    // The local index strips the quotes and sorts by ClubID.
    {&Tdm::tblUsers, u"tblUsers", u"users", false, Live, nullptr, u"'ClubID'", nullptr, nullptr,
     UsersColumns, nullptr, CLUB_PLAIN(Users)},
    {&Tdm::tblMemMast, u"tblMemMast", u"members_kowi", true, Live, nullptr, nullptr, u"dsMaster",
     u"VZTID", MembersKowiColumns, nullptr, CLUB_PLAIN(MemMast)},
    {&Tdm::tblSubsMem, u"tblSubsMem", u"subs", true, Live, u"Year Desc", nullptr, u"dsMemMast",
     u"MemID", SubsColumns, nullptr, CLUB_PLAIN(SubsMem)},
    {&Tdm::tblClubs, u"tblClubs", u"clubs", true, Live, nullptr, nullptr, nullptr, nullptr,
     ClubsColumns, nullptr, CLUB_PLAIN(Clubs)},
    // The filter carries its own ORDER BY: it becomes the WHERE clause of a statement without
    // one, and "* 1" orders the text race numbers by value.
    {&Tdm::tblMemRaceNo, u"tblMemRaceNo", u"members_kowi", false,
     u"RaceNo > 0 AND Status = 0 ORDER BY RaceNo * 1 ASC", nullptr, nullptr, nullptr, nullptr,
     MembersKowiColumns, u"MemID VZTID MemName RaceNo ClubID Address3", CLUB_PLAIN(MemRaceNo)},
    {&Tdm::tblSubs, u"tblSubs", u"subs", true, Live, u"Year Desc", u"MemName", nullptr, nullptr,
     SubsColumns, nullptr, CLUB_PLAIN(Subs)},
    {&Tdm::tblMembers, u"tblMembers", u"members_kowi", true, Live, nullptr, u"MemName", nullptr,
     nullptr, MembersKowiColumns, nullptr, CLUB_PLAIN(Members)},
    {&Tdm::tblRaceClasses, u"tblRaceClasses", u"raceclass", false, Live, nullptr, nullptr, nullptr,
     nullptr, RaceClassColumns, nullptr, CLUB_PLAIN(RaceClasses)},
    {&Tdm::tblRaceClassesClub, u"tblRaceClassesClub", u"raceclass", false, Live,
     u"Year ASC, RaceClassName ASC", nullptr, u"dsClubs", u"ClubID", RaceClassColumns, nullptr,
     CLUB_PLAIN(RaceClassesClub)},
    {&Tdm::tblBikesMem, u"tblBikesMem", u"bikes", false, Live, u"Year Desc", nullptr, u"dsMemMast",
     u"MemID", BikesColumns, nullptr, CLUB_PLAIN(BikesMem)},
    {&Tdm::tblBikes, u"tblBikes", u"bikes", true, Live, u"Year Desc", nullptr, nullptr, nullptr,
     BikesColumns, nullptr, CLUB_PLAIN(Bikes)},
    {&Tdm::tblSeries, u"tblSeries", u"series", true, Live, nullptr, nullptr, nullptr, nullptr,
     SeriesColumns, nullptr, CLUB_MY(Series)},
    {&Tdm::tblEvents, u"tblEvents", u"events", true, Live, u"Year DESC", nullptr, nullptr, nullptr,
     EventsColumns, nullptr, CLUB_MY(Events)},
    {&Tdm::tblSeriesClub, u"tblSeriesClub", u"series", false, nullptr, u"DatStart DESC", nullptr,
     u"dsClubs", u"ClubID", SeriesColumns, nullptr, CLUB_MY(SeriesClub)},
    {&Tdm::tblEventsSeries, u"tblEventsSeries", u"events", false, nullptr, u"Dat  ASC", nullptr,
     u"dsSeriesClub", u"SeriesID", EventsColumns, nullptr, CLUB_MY(EventsSeries)},
    {&Tdm::tblFees, u"tblFees", u"fees", false, Live, nullptr, nullptr, nullptr, nullptr,
     FeesColumns, nullptr, CLUB_MY(Fees)},
    {&Tdm::tblFeesClubMem, u"tblFeesClubMem", u"fees", true, Live, u"Dat DESC", nullptr,
     u"dsMaster", u"VZTID", FeesColumns, nullptr, CLUB_MY(FeesClubMem)},
    {&Tdm::tblBikeMake, u"tblBikeMake", u"bikemake", true, Live, nullptr, u"BikeMake", nullptr,
     nullptr, BikeMakeColumns, nullptr, CLUB_PLAIN(BikeMake)},
    {&Tdm::tblMemEmail, u"tblMemEmail", u"members_kowi", true, Live, u"Email", nullptr, nullptr,
     nullptr, MembersKowiColumns, u"MemName RaceNo LicenceNo ClubID Email EmailSend",
     CLUB_PLAIN(MemEmail)},
    {&Tdm::tblTransponders, u"tblTransponders", u"transponders", false, nullptr, nullptr,
     u"TranCode", nullptr, nullptr, TranspondersColumns, nullptr, CLUB_PLAIN(Transponders)},
    {&Tdm::tblEventsYearClub, u"tblEventsYearClub", u"events", true, Live, nullptr, u"Dat",
     u"dsEvents", u"Year", EventsColumns, nullptr, CLUB_PLAIN(EventsYearClub)},
    {&Tdm::tblClubNames, u"tblClubNames", u"clubs", true, nullptr, nullptr, nullptr, nullptr,
     nullptr, ClubsColumns, u"ClubName ClubID Status", CLUB_PLAIN(ClubNames)},
    {&Tdm::tblFeesEvent, u"tblFeesEvent", u"fees", true, Live, nullptr, u"MemName",
     u"dsEventsYearClub", u"EventID", FeesColumns, nullptr, CLUB_PLAIN(FeesEvent)},
    {&Tdm::tblIncidentMem, u"tblIncidentMem", u"incident", false, Live, nullptr, nullptr,
     u"dsMaster", u"VZTID", IncidentColumns, nullptr, CLUB_PLAIN(IncidentMem)},
    {&Tdm::tblIncident, u"tblIncident", u"incident", true, nullptr, nullptr, nullptr, nullptr,
     nullptr, IncidentColumns, nullptr, CLUB_PLAIN(Incident)},
};
// Has to be changed along with the array, so that a row lost or added by mistake stops the build.
static_assert(std::size(Tables) == 26);

#undef CLUB_PLAIN
#undef CLUB_MY

// Stored detail fields without a master source: they have no effect, but are kept as stored.
const std::pair<TMyTable * Tdm::*, const char16_t*> DetailFieldsWithoutMaster[] = {
    {&Tdm::tblMemRaceNo, u"ClubID"}, {&Tdm::tblSubs, u"MemID"},     {&Tdm::tblMembers, u"VZTID"},
    {&Tdm::tblBikes, u"MemID"},      {&Tdm::tblMemEmail, u"VZTID"},
};

// The kind is a view into one of the column strings above, which last for the whole run; a
// specification built at run time would have to outlive it.
struct ColumnSpec {
    String name;
    std::u16string_view kind;
};

// Cuts the text at the blanks and each entry at its colon. An entry without a star gives one
// column; one with a star gives a column for each number of its range, in rising order and all of
// the same kind.
std::vector<ColumnSpec> ExpandColumns(std::u16string_view spec) {
    std::vector<ColumnSpec> columns;
    while (!spec.empty()) {
        size_t end = spec.find(u' ');
        std::u16string_view token = spec.substr(0, end);
        spec.remove_prefix(end == std::u16string_view::npos ? spec.size() : end + 1);
        // Two blanks in a row, or one at the end, give an empty token, which is skipped.
        if (token.empty()) continue;
        size_t colon = token.find(u':');
        platform::Assert(colon != std::u16string_view::npos);
        std::u16string_view name = token.substr(0, colon);
        std::u16string_view kind = token.substr(colon + 1);
        size_t star = name.find(u'*');
        if (star == std::u16string_view::npos) {
            columns.push_back({String(name), kind});
            continue;
        }
        std::u16string_view pattern = name.substr(0, star);
        std::u16string_view range = name.substr(star + 1);
        size_t dash = range.find(u'-');
        size_t hash = pattern.find(u'#');
        platform::Assert(dash != std::u16string_view::npos && hash != std::u16string_view::npos);
        // Text that is no number becomes -1, which the assertion below rejects together with a
        // range that runs backwards.
        int first = platform::StrToIntDef(range.substr(0, dash), -1);
        int last = platform::StrToIntDef(range.substr(dash + 1), -1);
        platform::Assert(first >= 0 && first <= last);
        // For MiscFee#*1-4 the part before the # is "MiscFee" and the part after it is empty, so
        // this adds MiscFee1, MiscFee2, MiscFee3 and MiscFee4. In RaceClass#ID the tail "ID"
        // follows the number.
        for (int n = first; n <= last; ++n)
            columns.push_back({String(pattern.substr(0, hash)) + platform::IntToStr(n) +
                                   String(pattern.substr(hash + 1)),
                               kind});
    }
    return columns;
}

// The kinds are compared as whole words, so "D" and "DT" do not get mixed up. Only the text kinds
// carry a size, and they are handled last.
platform::TField* NewField(TComponent* owner, std::u16string_view kind) {
    using namespace platform;
    if (kind == u"I") return Create<TIntegerField>(owner);
    if (kind == u"Sh") return Create<TShortintField>(owner);
    if (kind == u"Sm") return Create<TSmallintField>(owner);
    if (kind == u"F") return Create<TFloatField>(owner);
    if (kind == u"D") return Create<TDateField>(owner);
    if (kind == u"DT") return Create<TDateTimeField>(owner);
    if (kind == u"T") return Create<TTimeField>(owner);
    if (kind == u"B") return Create<TBooleanField>(owner);
    // Text is read as Unicode (see the connection's options), so text fields are wide ones.
    if (kind == u"M") return Create<TWideMemoField>(owner);
    // What is left must be S or C with a size. S50 gives a field of size 50, and C20 one of size
    // 20 that is also marked as fixed in length.
    platform::Assert(kind.size() > 1 && (kind[0] == u'S' || kind[0] == u'C'));
    auto* field = Create<TWideStringField>(owner);
    field->SetSize(StrToIntDef(kind.substr(1), 0));
    field->SetFixedChar(kind[0] == u'C');
    return field;
}

// Without a subset every column is taken. Otherwise the name must equal a whole word of the list,
// case included: "Club" is not found in a list that only has "ClubID".
bool InSubset(const char16_t* subset, const String& name) {
    if (!subset) return true;
    std::u16string_view rest = subset;
    while (!rest.empty()) {
        size_t end = rest.find(u' ');
        if (rest.substr(0, end) == name) return true;
        rest.remove_prefix(end == std::u16string_view::npos ? rest.size() : end + 1);
    }
    return false;
}

}  // namespace

// The first --config decides and must be followed by a name that is not empty. Without it the path
// is built from XDG_CONFIG_HOME, then from HOME, then from the current directory: with
// HOME=/home/rider it is /home/rider/.config/quorvantis/quorvantis.ini.
String SettingsFilePath(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != SettingsOption) continue;
        if (i + 1 >= argc || argv[i + 1][0] == '\0')
            throw platform::Exception(u"--config needs the settings file's name");
        return platform::Utf8ToUtf16(argv[i + 1]);
    }
    std::string base;
    // A variable that is set but empty counts as not set, otherwise the path would start at the
    // root directory.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        base = config;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = ".";
    return platform::Utf8ToUtf16(base + "/quorvantis/quorvantis.ini");
}

TConnectionSettings ReadConnectionSettings(const String& fileName) {
    std::error_code ignored;
    // The error_code form does not throw, so a missing file, a directory and a path that cannot be
    // examined all end in the same message, which names the file.
    if (!std::filesystem::is_regular_file(platform::Utf16ToUtf8(fileName), ignored))
        throw platform::Exception(u"Settings file not found: " + fileName);
    platform::TIniFile ini(fileName);
    TConnectionSettings settings;
    // The value the structure already holds is passed as the default, so a key missing from the
    // file keeps it.
    settings.Server = ini.ReadString(ConnectionSection, u"Server", settings.Server);
    settings.Port = ini.ReadInteger(ConnectionSection, u"Port", settings.Port);
    settings.Database = ini.ReadString(ConnectionSection, u"Database", settings.Database);
    settings.Username = ini.ReadString(ConnectionSection, u"Username", settings.Username);
    settings.Password = ini.ReadString(ConnectionSection, u"Password", u"");
    settings.EncryptedPassword = ini.ReadString(ConnectionSection, u"EncryptedPassword", u"");
    return settings;
}

// Puts User.ini into the settings file's directory: /data/club.ini gives /data/User.ini. A name
// without a slash gives plain User.ini, which is relative to the current directory.
String UserIniPath(const String& settingsFile) {
    size_t slash = settingsFile.rfind(u'/');
    if (slash == String::npos) return UserIniName;
    return settingsFile.substr(0, slash + 1) + UserIniName;
}

// Works in two passes. The first creates and names all components; the second sets properties, by
// which time every data source can be found by its name. An exception leaves the constructor, so
// the caller never gets a module that is half connected.
Tdm::Tdm(TComponent* owner, const TConnectionSettings& settings) : TComponent(owner) {
    SetName(u"dm");
    // Stream order: the connection, then each table with its persistent fields and its data
    // source.
    Quorvantis = platform::Create<TMyConnection>(this);
    Quorvantis->SetName(u"Quorvantis");
    // Carries what the first pass created over to the second, which attaches the fields and sets
    // the properties.
    struct Made {
        const TableSpec* spec;
        TMyTable* table;
        TDataSource* source;
        std::vector<platform::TField*> fields;
    };
    std::vector<Made> made;
    for (const TableSpec& spec : Tables) {
        Made entry{&spec, platform::Create<TMyTable>(this), nullptr, {}};
        entry.table->SetName(spec.name);
        this->*spec.table = entry.table;
        for (const ColumnSpec& column : ExpandColumns(spec.columns)) {
            if (!InSubset(spec.subset, column.name)) continue;
            platform::TField* field = NewField(this, column.kind);
            // The component name joins table and column, as in tblMasterMemName. That keeps it
            // distinct within the module, where many tables have a column of the same name.
            field->SetName(String(spec.name) + column.name);
            field->SetFieldName(column.name);
            entry.fields.push_back(field);
        }
        // Replaces the three letters "tbl" by "ds": tblMaster gives dsMaster. The master entries
        // of the table list refer to these names, so each table name needs that prefix.
        const String sourceName = u"ds" + String(spec.name).substr(3);
        if (spec.sourceKind == MySource) {
            auto* source = platform::Create<TMyDataSource>(this);
            this->*spec.mySource = source;
            entry.source = source;
        } else {
            entry.source = platform::Create<TDataSource>(this);
            this->*spec.plainSource = entry.source;
        }
        entry.source->SetName(sourceName);
        made.push_back(std::move(entry));
    }

    BeginLoading();
    Quorvantis->SetServer(settings.Server);
    Quorvantis->SetPort(settings.Port);
    Quorvantis->SetDatabase(settings.Database);
    Quorvantis->SetUsername(settings.Username);
    // The club's tables are utf8mb4: riders' names and addresses hold letters that no single
    // code page has, so text travels as UTF-8 and is held as Unicode.
    Quorvantis->GetOptions().SetCharset(u"utf8mb4");
    Quorvantis->GetOptions().SetUseUnicode(true);
    // An encrypted password wins, and the plain one is then not looked at. It goes in through the
    // reader of stored properties instead of a setter.
    if (!settings.EncryptedPassword.empty()) {
        platform::TStoredNode stored;
        stored.Put(u"EncryptedPassword", platform::TStoredEntry::ekValue).Value =
            platform::Variant(settings.EncryptedPassword);
        platform::ReadStoredProperties(*Quorvantis, stored);
    } else {
        Quorvantis->SetPassword(settings.Password);
    }
    // Attached before connecting, so that it is already in place for the first connection.
    Quorvantis->SetOnConnectionLost([this](platform::TObject* sender, TComponent* component,
                                           TConnLostCause cause, TRetryMode& retryMode) {
        QuorvantisConnectionLost(sender, component, cause, retryMode);
    });
    // The connection is opened before the loop because tables marked for loading are activated
    // inside it.
    Quorvantis->SetConnected(true);
    for (Made& entry : made) {
        const TableSpec& spec = *entry.spec;
        entry.table->SetConnection(Quorvantis);
        entry.table->SetTableName(spec.tableName);
        if (spec.filter) entry.table->SetFilterSQLValue(spec.filter);
        if (spec.order) entry.table->SetOrderFields(spec.order);
        if (spec.index) entry.table->SetIndexFieldNames(spec.index);
        if (spec.master) {
            auto* master = dynamic_cast<TDataSource*>(FindComponent(spec.master));
            // A master name that matches no data source stops here, before the table could open
            // without its link.
            platform::Assert(master != nullptr);
            entry.table->SetMasterSource(master);
            entry.table->SetMasterFields(spec.link);
            // Both sides of the link use the same column names, so one string serves for the
            // master and the detail.
            entry.table->SetDetailFields(spec.link);
        }
        // The fields join the table before it is opened, so that it opens with the declared ones.
        // Activation is therefore the last step of the loop.
        for (platform::TField* field : entry.fields) field->SetDataSet(entry.table);
        entry.source->SetDataSet(entry.table);
        if (spec.load) entry.table->SetActive(true);
    }
    for (const auto& [table, fields] : DetailFieldsWithoutMaster)
        (this->*table)->SetDetailFields(fields);
    EndLoading();
    // Called directly, after EndLoading, when all tables have their properties and links.
    DataModuleCreate(this);
}

// Clears the global only if it points to this module, so destroying another instance leaves it
// alone.
Tdm::~Tdm() {
    if (dm == this) dm = nullptr;
}

// Walks all components and passes over the connection, the fields and the data sources. An error
// is reported and not thrown on, so the program still starts, unlike with an error in the
// constructor's own loop.
void Tdm::DataModuleCreate(platform::TObject*) {
    for (int i = 0; i < ComponentCount(); ++i) {
        auto* dataSet = dynamic_cast<TCustomMyDataSet*>(Components(i));
        if (!dataSet) continue;
        try {
            dataSet->Open();
        } catch (const std::exception& e) {
            platform::HandleApplicationException(this, e);
            // The first failure ends the walk: data sets that come later are not opened here, and
            // the user sees one report instead of one for each table.
            return;
        }
    }
}

// The cause is not looked at, so every lost connection gets the same answer, whatever was running
// at the time.
void Tdm::QuorvantisConnectionLost(platform::TObject*, TComponent*, TConnLostCause,
                                   TRetryMode& retryMode) {
    retryMode = rmReconnectExecute;
}

}  // namespace club
