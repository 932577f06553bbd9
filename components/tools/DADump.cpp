/*
 * Writes the rows of tables, or of one query, as a script of INSERT statements, each table's
 * optionally preceded by a DELETE. TDADump holds the connection, the table list, the options and
 * the target; InternalBackup connects, makes sure of a fitting processor and hands over to
 * TDADumpProcessor::Backup. The processor reads these settings from its owner while it works, so
 * they must stay in place until it returns. Lines go to the stream if one is set, through a
 * buffer, and otherwise to the SQL list. A derived component has to supply the processor class and
 * the header text.
 */
#include "components/tools/DADump.h"

#include <cmath>

#include "driver/CRAccessSQLInfo.h"
#include "platform/Currency.h"
#include "platform/DateUtils.h"
#include "platform/FormatSettings.h"
#include "platform/Guards.h"
#include "platform/SqlTimeStamp.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::String;

namespace {

// Stream output is handed on in pieces of this size: a file stream writes at each call.
constexpr size_t StreamChunkSize = size_t{256} * 1024;

// The server's text of the field's current value when its field cannot hold that value.
bool GetFetchedText(platform::TField* field, AnsiString& text) {
    auto* data = dynamic_cast<TCustomDADataSet*>(field->GetDataSet());
    platform::TRecordBuffer recBuf = nullptr;
    // The checks run from left to right: recBuf is filled by GetActiveRecBuf and must be valid
    // before GetFetchedValue uses it. A false result tells ValueToSQL to use the field's own
    // value.
    return data != nullptr && data->GetIRecordSet() != nullptr && data->GetActiveRecBuf(recBuf) &&
           data->GetIRecordSet()->GetFetchedValue(data->GetFieldDesc(field), recBuf, text);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Options

void TDADumpOptions::AssignTo(platform::TPersistent* dest) const {
    auto* other = dynamic_cast<TDADumpOptions*>(dest);
    if (other == nullptr) return TPersistent::AssignTo(dest);
    // Copied field by field, so a new option needs a line here to survive an Assign.
    other->FGenerateHeader = FGenerateHeader;
    other->FAddDrop = FAddDrop;
    other->FQuoteNames = FQuoteNames;
    other->FCompleteInsert = FCompleteInsert;
}

// ---------------------------------------------------------------------------------------
// The writer

TDADumpProcessor::~TDADumpProcessor() = default;

TCustomDAConnection* TDADumpProcessor::GetConnection() const {
    // This and the accessors below read the owner's fields at each call and cache nothing, so a
    // processor that is kept between backups sees the current lists and stream.
    return FOwner->FConnection;
}
platform::TStringList& TDADumpProcessor::GetSQL() const {
    return *FOwner->FSQL;
}
platform::TStringList& TDADumpProcessor::GetTables() const {
    return *FOwner->FTables;
}
platform::TStringList& TDADumpProcessor::GetTriggers() const {
    return *FOwner->FTriggers;
}
platform::TStringList& TDADumpProcessor::GetStoredProcs() const {
    return *FOwner->FStoredProcs;
}
platform::TStream* TDADumpProcessor::GetStream() const {
    return FOwner->FStream;
}

void TDADumpProcessor::WriteBytes(std::string_view bytes) {
    fPending.append(bytes);
    // The size is a threshold, not an exact piece length: with 200,000 bytes pending, 100,000 more
    // make 300,000, which is over 262,144, and all of them are written at once.
    if (fPending.size() >= StreamChunkSize) FlushStream();
}

void TDADumpProcessor::FlushStream() {
    if (fPending.empty()) return;
    std::string pending;
    // The buffer is emptied before the write. If the write throws, the flush guard in Backup finds
    // nothing pending and does not send the same bytes again.
    pending.swap(fPending);
    if (platform::TStream* stream = GetStream())
        stream->WriteBuffer(pending.data(), int64_t(pending.size()));
}

void TDADumpProcessor::Add(const String& line) {
    // In a stream each line gets its own line break and is converted from Unicode to ANSI; the
    // list stores the bare line.
    if (GetStream() != nullptr) {
        WriteBytes(platform::UnicodeToAnsi(line + u"\r\n"));
    } else {
        GetSQL().Add(line);
    }
}

void TDADumpProcessor::AddLines(const platform::TStrings& lines) {
    for (int i = 0; i < lines.Count(); ++i) Add(lines[i]);
}

void TDADumpProcessor::AddText(const String& text) {
    // Splits the text so that each of its lines goes through Add, which keeps list entries and
    // stream line breaks the same as for single lines.
    platform::TStringList lines;
    lines.SetText(text);
    AddLines(lines);
}

void TDADumpProcessor::AddHeader() {
    if (FOwner->GetOptions().GetGenerateHeader()) AddText(FOwner->GetHeader());
}

void TDADumpProcessor::SetProp(int prop, const platform::Variant&) {
    // The base processor knows no properties, so a code that no derived class has handled ends
    // here as a failed assertion.
    platform::AssertionFailed(platform::IntToStr(prop));
}

bool TDADumpProcessor::GetProp(int prop, platform::Variant&) {
    platform::AssertionFailed(platform::IntToStr(prop));
}

void TDADumpProcessor::CheckQuery(const String& query) {
    // A query dumps a single result, so a list of several tables contradicts it. Without a query
    // any number of tables is accepted.
    if (!query.empty() && GetTables().Count() > 1)
        throw platform::Exception(SBackupQueryWrongTableCount);
}

void TDADumpProcessor::Backup(String query) {
    query = platform::Trim(query);
    CheckQuery(query);
    platform::TStringList& sql = GetSQL();
    sql.BeginUpdate();
    auto endUpdate = platform::ScopeExit([&sql] { sql.EndUpdate(); });
    // Runs on every way out and before endUpdate, as guards are released in reverse order. After
    // an error it still writes the lines produced so far, and it swallows its own exceptions
    // because throwing during unwinding would end the program.
    auto flush = platform::ScopeExit([this] {
        try {
            FlushStream();
        } catch (...) {
        }
    });
    // The list is emptied even when the output goes to a stream, so an earlier script does not
    // remain in it.
    sql.Clear();
    AddHeader();
    WriteProlog();
    BackupObjects(query);
    WriteEpilog();
    // The regular flush stands outside the guard so that a write error at the end reaches the
    // caller.
    FlushStream();
}

TCustomDADataSet* TDADumpProcessor::CreateQuery() {
    TCustomDADataSet* query = GetConnection()->CreateDataSet();
    query->SetConnection(GetConnection());
    return query;
}

void TDADumpProcessor::InitQuery() {
    // The query object is kept between backups and only pointed at the current connection, which
    // may have changed since the last run.
    if (FQuery)
        FQuery->SetConnection(GetConnection());
    else
        FQuery.reset(CreateQuery());
}

const TSQLInfo* TDADumpProcessor::GetSQLInfo() {
    // InitQuery must have run first; BackupObjects calls it before any name is quoted or
    // normalized.
    platform::Assert(FQuery != nullptr);
    // The rules come from the query's command when it has one, and otherwise from the defaults.
    return FQuery->GetICommand() != nullptr ? FQuery->GetICommand()->GetSQLInfo()
                                            : DefaultSQLInfo();
}

String TDADumpProcessor::QuoteName(const String& name) {
    if (name.empty()) return name;
    const TSQLInfo* info = GetSQLInfo();
    // With the quoting option off, names that would not be valid bare are still quoted.
    if (FOwner->GetOptions().GetQuoteNames() || info->QuotesNeeded(name)) return info->Quote(name);
    return name;
}

void TDADumpProcessor::BackupObjects(const String& query) {
    InitQuery();
    // A query replaces the table list and counts as object 1 of 1 in the progress reports.
    if (!query.empty()) return BackupData(String(), query, 1, 1);
    platform::TStringList names;
    const bool quoteNames = FOwner->GetOptions().GetQuoteNames();
    // Listed names are normalized, while names fetched from the connection are raw and only get
    // quotes. An empty list means all the tables that GetTableNames returns.
    if (GetTables().Count() > 0) {
        for (int i = 0; i < GetTables().Count(); ++i)
            names.Add(GetSQLInfo()->NormalizeName(GetTables()[i], quoteNames));
    } else {
        platform::TStringList all;
        GetConnection()->GetTableNames(&all, false, true);
        for (int i = 0; i < all.Count(); ++i) names.Add(QuoteName(all[i]));
    }
    for (int i = 0; i < names.Count(); ++i) BackupData(names[i], String(), i + 1, names.Count());
}

void TDADumpProcessor::BackupData(const String& tableName, const String& query, int objectNum,
                                  int objectCount) {
    std::unique_ptr<TCustomDADataSet> data(CreateDataQuery());
    data->GetSQL().SetText(query.empty() ? u"SELECT * FROM " + tableName : query);
    data->Open();
    String name = tableName;
    if (!query.empty()) {
        // The INSERT statements need one target table, so a query that reads from none or from
        // several is refused. The name can be asked for only after Open, and before the first line
        // of this object is written.
        TCRTablesInfo* tables = data->GetIRecordSet()->GetTablesInfo();
        if (tables == nullptr || tables->GetCount() != 1) throw platform::Exception(SWrongTblCount);
        name = GetSQLInfo()->NormalizeName(tables->GetItem(0)->GetTableName(),
                                           FOwner->GetOptions().GetQuoteNames());
    }
    Add(String());
    if (FOwner->GetOptions().GetAddDrop()) Add(u"DELETE FROM " + name + u";");
    // Either sign of rows is enough, so a record count of 0 does not hide rows that are there to
    // be read.
    if (data->GetRecordCount() > 0 || !data->GetEof()) {
        String head = u"INSERT INTO " + name;
        platform::TFields* fields = data->GetFields();
        // For a query the column list is written whatever the option says, because its columns may
        // be a selection or stand in another order than the table's. Fields id and name give
        // "INSERT INTO t(id, name) VALUES (".
        if (FOwner->GetOptions().GetCompleteInsert() || !query.empty()) {
            head += u"(";
            for (int i = 0; i < fields->Count(); ++i)
                head += (i ? u", " : u"") + QuoteName(fields->Fields(i)->GetFieldName());
            head += u")";
        }
        head += u" VALUES (";
        const int count = data->GetRecordCount();
        int recNo = 0;
        while (!data->GetEof()) {
            String line = head;
            for (int i = 0; i < fields->Count(); ++i)
                line += (i ? u", " : u"") + ValueToSQL(fields->Fields(i));
            Add(line + u");");
            ++recNo;
            // The percentage is cut off, not rounded: three rows report 33, 66 and 100. Without a
            // usable count 100 is reported each time, which also avoids dividing by zero.
            DoBackupProgress(name, objectNum, objectCount,
                             count > 0 ? int(std::trunc(double(recNo) / count * 100)) : 100);
            data->Next();
        }
    }
    data->Close();
}

String TDADumpProcessor::ValueToSQL(platform::TField* field) {
    using namespace platform;
    // Tested before the type, since the typed reads below return plain values that could not be
    // told from real ones.
    if (field->GetIsNull()) return u"NULL";
    TFormatSettings settings = FormatSettings();
    // Set on a copy, so numbers get a point whatever the user's locale, and the global settings
    // stay as they are.
    settings.DecimalSeparator = u'.';
    switch (field->GetDataType()) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftByte:
        case ftShortint:
        case ftLongWord:
        case ftAutoInc:
            return IntToStr(field->GetAsLargeInt());
        case ftBoolean: {
            // An integer column's value other than 0 and 1 as the server holds it; true as 1,
            // which a TINYINT(1) or BIT(1) column stores as it was.
            AnsiString fetched;
            if (GetFetchedText(field, fetched)) return platform::AnsiToUnicode(fetched);
            return field->GetAsBoolean() ? u"1" : u"0";
        }
        case ftFloat:
        case ftSingle:
        case ftExtended:
            return FloatToStr(field->GetAsFloat(), settings);
        case ftCurrency:
        case ftBCD:
            return CurrToStr(field->GetAsCurrency(), settings);
        case ftDate:
            return u"'" + FormatDateTime(u"yyyy-mm-dd", field->GetAsDateTime()) + u"'";
        case ftTime:
            return u"'" + FormatDateTime(u"hh:nn:ss", field->GetAsDateTime()) + u"'";
        case ftDateTime:
            return u"'" + FormatDateTime(u"yyyy-mm-dd hh:nn:ss", field->GetAsDateTime()) + u"'";
        case ftLargeint:
            return IntToStr(field->GetAsLargeInt());
        case ftTimeStamp: {
            const TSQLTimeStamp ts = field->GetAsSQLTimeStamp();
            const String format =
                ts.Fractions != 0 ? u"yyyy-mm-dd hh:nn:ss.z" : u"yyyy-mm-dd hh:nn:ss";
            return u"'" + FormatDateTime(format, SQLTimeStampToDateTime(ts)) + u"'";
        }
        case ftFMTBcd: {
            String text = field->GetAsString();
            // The text is expected with the global separator, so that one is looked up, not the
            // copy's: where it is a comma, "12,5" becomes "12.5".
            const size_t at = text.find(FormatSettings().DecimalSeparator);
            if (at != String::npos) text[at] = u'.';
            return text;
        }
        default:
            // Everything else is written as a quoted string with inner quotes doubled: O'Brien
            // becomes 'O''Brien'.
            return u"'" + StringReplace(field->GetAsString(), u"'", u"''", rfReplaceAll) + u"'";
    }
}

void TDADumpProcessor::DoBackupProgress(const String& objectName, int objectNum, int objectCount,
                                        int percent) {
    if (FOwner->FOnBackupProgress)
        FOwner->FOnBackupProgress(FOwner, objectName, objectNum, objectCount, percent);
}

// ---------------------------------------------------------------------------------------
// The component

TDADump::TDADump(platform::TComponent* owner)
    : TComponent(owner),
      FSQL(std::make_unique<platform::TStringList>()),
      FTables(std::make_unique<platform::TStringList>()),
      FTriggers(std::make_unique<platform::TStringList>()),
      FStoredProcs(std::make_unique<platform::TStringList>()) {
    FDesignCreate = HasState(platform::csDesigning);
}

void TDADump::AfterConstruction() {
    TComponent::AfterConstruction();
    // The options are created after the constructors have finished, so FOptions is still null
    // while they run.
    FOptions = CreateOptions();
}

TDADump::~TDADump() {
    // The processor goes first, while the connection and the lists it reaches through its owner
    // still exist.
    FProcessor.reset();
    if (FConnection) RemoveFreeNotification(FConnection);
}

String TDADump::GetTableNames() const {
    platform::AssertionFailed();
}

void TDADump::SetTableNames(const String&) {
    platform::AssertionFailed();
}

void TDADump::SetSQL(const platform::TStrings& value) {
    // An identical text is not assigned again, so the list reports no change.
    if (FSQL->Text() == value.Text()) return;
    FSQL->BeginUpdate();
    auto end = platform::ScopeExit([this] { FSQL->EndUpdate(); });
    FSQL->Assign(&value);
}

void TDADump::SetConnection(TCustomDAConnection* value) {
    if (value == FConnection) return;
    // The notification is moved along with the pointer, so that only the current connection
    // reports its removal to this component.
    if (FConnection) RemoveFreeNotification(FConnection);
    FConnection = value;
    if (FConnection) FreeNotification(FConnection);
}

TDADumpProcessorClass TDADump::GetProcessorClass() {
    platform::AssertionFailed();
}

void TDADump::SetProcessor(TDADumpProcessor* value) {
    // Takes ownership of the processor. Passing the one already held must change nothing, because
    // reset would delete it and keep the dangling pointer.
    if (value != FProcessor.get()) FProcessor.reset(value);
}

std::unique_ptr<TDADumpOptions> TDADump::CreateOptions() {
    return std::make_unique<TDADumpOptions>(this);
}

void TDADump::CheckConnection() {
    if (FConnection == nullptr) throw platform::Exception(SConnectionNotDefined);
}

String TDADump::GetHeader() {
    throw platform::EAbstractError(u"Abstract error");
}

void TDADump::CheckProcessor() {
    const TDADumpProcessorClass processorClass = GetProcessorClass();
    // The existing processor is reused only if its class is exactly the requested one; a derived
    // class does not count as a match.
    if (FProcessor && FProcessor->ClassInfo() == processorClass.Info) return;
    FProcessor.reset();
    SetProcessor(processorClass.Create(this));
}

void TDADump::InternalBackup(const String& query) {
    CheckConnection();
    FConnection->InternalConnect();
    // Set up only after InternalConnect has succeeded, so a failed connect is not followed by a
    // disconnect, while any later error is.
    auto release = platform::ScopeExit([this] { FConnection->InternalDisconnect(); });
    CheckProcessor();
    FProcessor->Backup(query);
}

void TDADump::Backup() {
    InternalBackup(String());
}

void TDADump::BackupToStream(platform::TStream* stream, const String& query) {
    FStream = stream;
    // The stream belongs to the caller and is forgotten on every way out, so a later Backup writes
    // to the SQL list again. By then the processor has flushed its buffer.
    auto clear = platform::ScopeExit([this] { FStream = nullptr; });
    InternalBackup(query);
}

void TDADump::BackupToFile(const String& fileName, const String& query) {
    // The file is created before the connection is checked, so it exists even when the backup
    // fails early.
    platform::TFileStream file(fileName, platform::fmCreate);
    BackupToStream(&file, query);
}

void TDADump::BackupQuery(const String& query) {
    if (platform::Trim(query).empty()) throw platform::EDatabaseError(SNoSQLStatement);
    platform::TStringList saved;
    saved.Assign(FTables.get());
    // The list is emptied because CheckQuery refuses a query alongside several tables. The guard
    // restores it after an error too, and saved is declared before the guard so that it is still
    // alive then.
    FTables->Clear();
    auto restore = platform::ScopeExit([this, &saved] { FTables->Assign(&saved); });
    InternalBackup(query);
}

void TDADump::AssignTo(platform::TPersistent* dest) const {
    auto* other = dynamic_cast<TDADump*>(dest);
    if (other == nullptr) return TComponent::AssignTo(dest);
    other->SetTableNames(GetTableNames());
    // The setter registers the copy for the connection's removal; assigning the field would leave
    // it with a dangling pointer later.
    other->SetConnection(FConnection);
    other->FSQL->SetText(FSQL->Text());
    other->FDebug = FDebug;
    other->FOptions->Assign(FOptions.get());
}

void TDADump::Notification(platform::TComponent* component, platform::TOperation operation) {
    TComponent::Notification(component, operation);
    // The connection is being destroyed elsewhere, so only the pointer is dropped. CheckConnection
    // then reports the missing connection at the next backup.
    if (operation == platform::opRemove && component != nullptr && component == FConnection)
        FConnection = nullptr;
}

void TDADump::Loaded() {
    TComponent::Loaded();
    // A component read from a stream is not newly created in the designer, so the mark set by the
    // constructor is taken back.
    FDesignCreate = false;
}

}  // namespace dal
