/*
 * Implements the MySQL dataset, its options and the reading of enum and set values from the
 * server. Setters pass a change to the record set or service if there is one, and SetIRecordSet
 * and SetDataSetService pass stored values to a new one. Auto-refresh runs on a timer that
 * UpdateAutoRefresh creates, adjusts or drops. During an open, OpenData clears the driver's
 * reconnected flag, which GetIsQuery later reads together with the flag that DoAfterExecute
 * raises.
 */
#include <memory>

#include "components/mysql/MyServices.h"
#include "components/mysql/ZoViridi.h"
#include "mysql/MyParser.h"
#include "platform/Guards.h"
#include "platform/MessageLoop.h"

namespace dal {

using platform::Variant;

// ---------------------------------------------------------------------------------------
// TMyDataSetOptions

TMyDataSetOptions::TMyDataSetOptions(TCustomDADataSet* owner) : TDADataSetOptions(owner) {
    // MySQL datasets leave fields editable and optional, and report where each comes from.
    FSetFieldsReadOnly = false;
    FRequiredFields = false;
    FFieldsOrigin = true;
    FOwner->SetLocalConstraints(false);
}

// Without a record set nothing is passed; the value waits in the options until SetIRecordSet.
void TMyDataSetOptions::PassToMyRecordSet(int prop, bool value) const {
    if (TCRRecordSet* recordSet = FOwner->GetIRecordSet()) recordSet->SetProp(prop, value);
}

// Changes an option that shapes the fields. CheckInactive comes before the assignment, so a
// refusal on an open dataset leaves the option as it was. The field definitions are marked
// outdated so that the next open builds them anew.
void TMyDataSetOptions::SetFieldBuilding(bool& field, bool value, int prop) {
    if (value == field) return;
    FOwner->CheckInactive();
    field = value;
    PassToMyRecordSet(prop, value);
    FOwner->GetFieldDefs()->SetUpdated(false);
}

void TMyDataSetOptions::SetNullForZeroDate(bool value) {
    if (value == FNullForZeroDate) return;
    FOwner->CheckInactive();
    FNullForZeroDate = value;
    PassToMyRecordSet(prNullForZeroDate, value);
}

void TMyDataSetOptions::SetCreateConnection(bool value) {
    if (value == FCreateConnection) return;
    FOwner->CheckInactive();
    FCreateConnection = value;
    PassToMyRecordSet(prCreateConnection, value);
}

void TMyDataSetOptions::SetCheckRowVersion(bool value) {
    FCheckRowVersion = value;
    if (TDataSetService* service = FOwner->GetDataSetService())
        service->SetProp(prCheckRowVersion, value);
}

void TMyDataSetOptions::SetSaveBlobsAsHex(bool value) {
    FSaveBlobsAsHex = value;
    if (TDataSetService* service = FOwner->GetDataSetService())
        service->SetProp(prSaveBlobsAsHex, value);
}

void TMyDataSetOptions::SetAutoRefresh(bool value) {
    if (value == FAutoRefresh) return;
    const bool designing = FOwner->HasState(platform::csDesigning);
    // The timer needs a message loop to deliver its ticks, so a console program is refused. The
    // check precedes the assignment and leaves the option off; switching off and design time are
    // not refused.
    if (value && !designing && platform::IsConsoleProgram())
        platform::DatabaseError(SAutoRefreshNeedsLoop);
    FAutoRefresh = value;
    if (auto* dataSet = dynamic_cast<TCustomMyDataSet*>(FOwner)) dataSet->UpdateAutoRefresh();
}

void TMyDataSetOptions::SetAutoRefreshInterval(int32_t value) {
    if (value == FAutoRefreshInterval) return;
    FAutoRefreshInterval = value;
    if (auto* dataSet = dynamic_cast<TCustomMyDataSet*>(FOwner)) dataSet->UpdateAutoRefresh();
}

void TMyDataSetOptions::AssignTo(platform::TPersistent* dest) const {
    TDADataSetOptions::AssignTo(dest);
    if (!dest->InheritsFrom(TMyDataSetOptions::StaticClassInfo())) return;
    auto* d = static_cast<TMyDataSetOptions*>(dest);
    d->SetLongStrings(FLongStrings);
    d->SetFullRefresh(FFullRefresh);
    d->SetFieldsAsString(FFieldsAsString);
    d->SetCompressBlobMode(FCompressBlobMode);
    d->SetNullForZeroDate(FNullForZeroDate);
    d->SetEnableBoolean(FEnableBoolean);
    d->SetBinaryAsString(FBinaryAsString);
    d->SetFieldsOrigin(FFieldsOrigin);
    d->SetCreateConnection(FCreateConnection);
}

// ---------------------------------------------------------------------------------------
// TCustomMyDataSet

TCustomMyDataSet::TCustomMyDataSet(platform::TComponent* owner) : TCustomDADataSet(owner) {
    FFetchAll = true;
}

TCustomMyDataSet::~TCustomMyDataSet() {
    // The timer's handler holds a bare this, so the timer goes before the rest of the dataset is
    // torn down.
    FAutoRefreshProcessor.reset();
}

void TCustomMyDataSet::UpdateAutoRefresh() {
    fRetiredRefreshProcessor.reset();
    const TMyDataSetOptions& options = GetOptions();
    if (!options.GetAutoRefresh() || HasState(platform::csDesigning)) {
        FAutoRefreshProcessor.reset();
        return;
    }
    if (!FAutoRefreshProcessor) {
        FAutoRefreshProcessor = std::make_unique<TCRIntevalProcessor>(nullptr);
        FAutoRefreshProcessor->SetOnTimer([this](platform::TObject*) { AutoRefreshTick(); });
    }
    // The option is in seconds and the timer counts milliseconds: 60 becomes 60000.
    FAutoRefreshProcessor->SetInterval(uint32_t(options.GetAutoRefreshInterval()) * 1000u);
    FAutoRefreshProcessor->SetEnabled(true);
}

void TCustomMyDataSet::AutoRefreshTick() {
    // Ticks outside browse state are skipped, so a record being edited or inserted is not
    // disturbed. With a timestamp field in the record set the quick refresh is used, otherwise the
    // full one.
    if (GetState() != platform::dsBrowse) return;
    try {
        auto* recordSet = dynamic_cast<TMySQLRecordSet*>(FIRecordSet);
        if (recordSet && recordSet->GetTimestampField())
            RefreshQuick(true);
        else
            Refresh();
    } catch (...) {
        // Off, so that a broken refresh does not fail on every tick; the timer itself goes
        // later, as its tick is still running.
        GetOptions().FAutoRefresh = false;
        // The option was written directly because SetAutoRefresh would call UpdateAutoRefresh and
        // destroy the timer in mid-tick.
        FAutoRefreshProcessor->SetEnabled(false);
        // Moving the timer out leaves FAutoRefreshProcessor null, so switching the option on again
        // makes a new timer, and that same UpdateAutoRefresh call frees this one.
        fRetiredRefreshProcessor = std::move(FAutoRefreshProcessor);
        throw;
    }
    // The next refresh comes a full interval after this one.
    FAutoRefreshProcessor->SetEnabled(false);
    FAutoRefreshProcessor->SetEnabled(true);
}

std::unique_ptr<TDADataSetOptions> TCustomMyDataSet::CreateOptions() {
    return std::make_unique<TMyDataSetOptions>(this);
}

TDataSetServiceClass TCustomMyDataSet::GetDataSetServiceClass() const {
    return DataSetServiceClassOf<TCustomMyDataSetService>();
}

const TFieldTypeMap* TCustomMyDataSet::GetFieldTypeMapClass() const {
    return TCustomMyFieldTypeMap::Instance();
}

// The driver command reads strings as its session does, once it knows the session's mode.
const TSQLParserClass* TCustomMyDataSet::GetParserClass() const {
    return FICommand ? FICommand->GetParserClass() : TMyParser::Class();
}

// Gives a new record set the options that were set before it existed. The cast holds because
// CreateOptions makes a TMyDataSetOptions. The timeout is kept on the dataset itself, so it is
// passed even when there are no options.
void TCustomMyDataSet::SetIRecordSet(TCRRecordSet* value) {
    TCustomDADataSet::SetIRecordSet(value);
    if (!value) return;
    if (TDADataSetOptions* options = TCustomDADataSet::GetOptions()) {
        const auto& o = static_cast<const TMyDataSetOptions&>(*options);
        value->SetProp(prFieldsAsString, o.GetFieldsAsString());
        value->SetProp(prNullForZeroDate, o.GetNullForZeroDate());
        value->SetProp(prEnableBoolean, o.GetEnableBoolean());
        value->SetProp(prBinaryAsString, o.GetBinaryAsString());
        value->SetProp(prCreateConnection, o.GetCreateConnection());
    }
    value->SetProp(prCommandTimeout, FCommandTimeout);
}

void TCustomMyDataSet::SetDataSetService(TDataSetService* value) {
    TCustomDADataSet::SetDataSetService(value);
    if (!value) return;
    if (TDADataSetOptions* options = TCustomDADataSet::GetOptions()) {
        const auto& o = static_cast<const TMyDataSetOptions&>(*options);
        value->SetProp(prCheckRowVersion, o.GetCheckRowVersion());
        value->SetProp(prSaveBlobsAsHex, o.GetSaveBlobsAsHex());
    }
}

void TCustomMyDataSet::SetCommandTimeout(int32_t value) {
    if (value == FCommandTimeout) return;
    FCommandTimeout = value;
    if (FIRecordSet) FIRecordSet->SetProp(prCommandTimeout, value);
}

void TCustomMyDataSet::BeforeOpenCursor(bool infoQuery) {
    // The joined text is kept between opens: reading a line would copy it every time.
    if (platform::TrimmedView(GetSQLText()).empty()) platform::DatabaseError(SNoSQLStatement);
    TCustomDADataSet::BeforeOpenCursor(infoQuery);
}

void TCustomMyDataSet::OpenData() {
    // Cleared before the base class opens, so that a flag found set in GetIsQuery means the
    // connection was re-established since then.
    if (TCustomDAConnection* connection = UsedConnection())
        if (TCRConnection* driver = connection->GetIConnection()) driver->SetReconnected(false);
    TCustomDADataSet::OpenData();
}

// Answers true without asking the server only when the call comes from within DoAfterExecute, the
// command type is still unknown, the connection is in disconnected mode, the cursor state is
// csExecuted, and the connection is valid and was not re-established. Otherwise the base class
// decides.
bool TCustomMyDataSet::GetIsQuery() {
    TCustomDAConnection* connection = UsedConnection();
    TCRConnection* driver = connection ? connection->GetIConnection() : nullptr;
    TCRCommand* command = FIRecordSet ? FIRecordSet->GetCommand() : nullptr;
    // Asking would cost the server a round trip for what the execution just showed.
    if (fInAfterExecute && command && driver && command->GetCommandType() == ctUnknown &&
        connection->GetOptions().GetDisconnectedMode() && command->GetCursorState() == csExecuted &&
        driver->GetIsValid() && !driver->GetReconnected())
        return true;
    return TCustomDADataSet::GetIsQuery();
}

void TCustomMyDataSet::DoAfterExecute(bool result) {
    // The guard restores the earlier value on leaving, also by exception, so the shortcut in
    // GetIsQuery cannot outlast this call.
    platform::Restore<bool> inAfterExecute(fInAfterExecute, true);
    TCustomDADataSet::DoAfterExecute(result);
}

void TCustomMyDataSet::RebuildFieldDefs() {
    if (GetPrepared() && FICommand && FICommand->GetCommandType() == ctCursor)
        GetFieldDefs()->SetUpdated(false);
    TCustomDADataSet::RebuildFieldDefs();
}

// Locks the table that the record set updates, and does nothing if there is none. LOCK TABLES acts
// on the whole session: MySQL first releases table locks the session already holds and commits an
// open transaction.
void TCustomMyDataSet::LockTable(TLockType lockType) {
    CheckActive();
    TCRTableInfo* table = FIRecordSet ? FIRecordSet->GetUpdatingTableInfo() : nullptr;
    if (!table) return;
    // With rows still unread on the connection, MySQL would not accept another statement there.
    if (!FFetchAll) platform::DatabaseError(SLockTableFetchAll);
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) platform::DatabaseError(SConnectionNotDefined);
    // Indexed by lockType, so the order must match TLockType: index 2 gives LOCK TABLES t WRITE.
    static constexpr const char16_t* lockClauses[] = {u" READ", u" READ LOCAL", u" WRITE",
                                                      u" LOW_PRIORITY WRITE"};
    connection->ExecSQL(u"LOCK TABLES " +
                        MySQLInfo()->NormalizeName(table->GetTableName(), OptionQuoteNames()) +
                        lockClauses[lockType]);
}

void TCustomMyDataSet::UnLockTable() {
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) platform::DatabaseError(SConnectionNotDefined);
    // Releases all table locks of the session, not just the one taken through this dataset.
    connection->ExecSQL(u"UNLOCK TABLES");
}

void TCustomMyDataSet::Lock(TLockRecordType lockType) {
    CheckActive();
    if (IsEmpty()) platform::DatabaseError(SNoActiveRecordToLock);
    GetDataSetService()->SetProp(prLockType, int(lockType));
    TCustomDADataSet::Lock();
}

// Reads the values from a column type as the server prints it. Text between quotes is a value, and
// commas and brackets outside are skipped: enum('a','it''s') gives a and it's, and enum('') gives
// one empty value. Other types give an empty list.
std::vector<String> ParseMyEnumValues(const String& columnType) {
    std::vector<String> values;
    size_t pos;
    if (columnType.starts_with(u"enum"))
        pos = 5;
    else if (columnType.starts_with(u"set"))
        pos = 4;
    else
        return values;
    bool inValue = false;
    String value;
    for (; pos < columnType.size(); ++pos) {
        const char16_t c = columnType[pos];
        if (!inValue) {
            if (c == u'\'') inValue = true;
            continue;
        }
        if (c != u'\'') {
            value += c;
        } else if (pos + 1 < columnType.size() && columnType[pos + 1] == u'\'') {
            // A doubled quote stands for one: both are consumed, one is kept, and the value goes
            // on.
            value += c;
            ++pos;
        } else {
            values.push_back(std::move(value));
            // A moved-from string has no guaranteed content, so it is emptied for the next value.
            value.clear();
            inValue = false;
        }
    }
    return values;
}

void TCustomMyDataSet::GetFieldEnum(platform::TStrings* list, const String& fieldName,
                                    const String& tableName) {
    if (fieldName.empty()) platform::DatabaseError(SFieldNameNotDefined);
    String table = tableName;
    if (table.empty() && FIRecordSet)
        if (auto* desc = dynamic_cast<TCRFieldDesc*>(FIRecordSet->FindField(fieldName)))
            if (desc->GetTableInfo()) table = desc->GetTableInfo()->GetTableName();
    // Emptied before the query, so a failure below leaves no stale values.
    list->Clear();
    // DESCRIBE takes the column as a LIKE pattern: its wildcards and quotes must be literal.
    String pattern;
    // For example, item_id becomes item\_id; unescaped, the underscore would match any single
    // character and could bring in other columns.
    for (const char16_t c : fieldName) {
        if (c == u'%' || c == u'_' || c == u'\'' || c == u'\\') pattern += u'\\';
        pattern += c;
    }
    const TMySQLInfo* info = MySQLInfo();
    const bool quote = OptionQuoteNames();
    auto quoted = [&](const String& name) {
        return quote ? info->Quote(name) : info->QuoteIfNeed(name);
    };
    std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>(nullptr));
    query->SetConnection(GetConnection());
    query->GetSQL().SetText(u"DESCRIBE " + quoted(table) + u" " + quoted(pattern));
    query->Open();
    if (query->GetEof()) platform::DatabaseError(platform::Format(SFieldNotFound, {fieldName}));
    const String type = query->FieldByName(u"Type")->GetAsString();
    query->Next();
    if (!query->GetEof()) platform::DatabaseError(SMoreThanOneField);
    auto update = platform::UpdateSection(*list);
    // A column that is neither enum nor set leaves the list empty, without an error.
    for (const String& value : ParseMyEnumValues(type)) list->Add(value);
}

// ---------------------------------------------------------------------------------------
// The connection's dataset

TCustomDADataSet* TCustomMyConnection::CreateDataSet() {
    // Created without an owner component, so freeing it falls to the caller.
    TMyQuery* query = platform::Create<TMyQuery>(nullptr);
    query->SetConnection(this);
    return query;
}

}  // namespace dal
