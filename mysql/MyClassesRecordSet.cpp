// The MySQL record set: executing its command, walking the statement's results, describing
// the columns and the tables of a result, fetching rows in blocks, and the command's
// additional connection that keeps the main one usable while a cursor is open.

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "mysql/MyClasses.h"
#include "mysql/MySqlApiDirect.h"
#include "mysql/MySqlStmt.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

// Lengths the record store keeps for a field: 16 bits.
constexpr int32_t MaxFieldLength = 65535;
constexpr int32_t ShowStatusLength = 65535;
constexpr int32_t ShowPrivilegeLength = 40;
constexpr int32_t SlaveStateLength = 80;
constexpr int32_t SlaveErrorLength = 2048;
constexpr int32_t ShowCreateLength = 65535;
constexpr int32_t ShowUserLength = 16;
constexpr int32_t ShowHostLength = 60;
constexpr int32_t ShowUserHostRelease = 52;
constexpr int32_t OldDescribeTypeLength = 65534;
constexpr int32_t DescribeTypeLength = 256;
// A text column of a computed result that the server reports at its largest.
constexpr uint32_t ComputedTextLength = 1023;
constexpr int32_t NoMoreResults = -1;
constexpr int32_t RowsAffectedUnread = -2;

bool Contains(const String& upperText, const char16_t* word) {
    return upperText.find(word) != String::npos;
}

bool IsTextType(TMySqlFieldType type) {
    return type == FIELD_TYPE_NULL || type == FIELD_TYPE_VARCHAR || type == FIELD_TYPE_JSON ||
           type >= FIELD_TYPE_ENUM;
}

bool IsTemporalType(TMySqlFieldType type) {
    return type == FIELD_TYPE_TIMESTAMP || type == FIELD_TYPE_DATE || type == FIELD_TYPE_TIME ||
           type == FIELD_TYPE_DATETIME;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The class side

const TMySQLRecordSetDataClass* TMySQLRecordSetDataClass::Instance() {
    static const TMySQLRecordSetDataClass instance;
    return &instance;
}

TFieldDesc* TMySQLRecordSetDataClass::CreateFieldDesc() const {
    return new TMySQLFieldDesc(this);
}

TCRRecordSetClass TMySQLConnection::GetRecordSetClass() {
    return TCRRecordSetClass::Of<TMySQLRecordSet>();
}

// ---------------------------------------------------------------------------------------
// Life cycle

TMySQLRecordSet::TMySQLRecordSet() {
    FFetchRows = DefaultFetchRows;
}

TMySQLRecordSet::~TMySQLRecordSet() = default;

void TMySQLRecordSet::BeforeDestruction() {
    TCRRecordSet::BeforeDestruction();
    // A close that failed may leave the additional connection in place.
    if (TMySQLCommand* command = GetMySQLCommand()) {
        try {
            command->ReleaseSwapConnection(false);
        } catch (const platform::Exception&) {
        }
    }
}

void TMySQLRecordSet::CreateCommand() {
    auto* command = platform::Create<TMySQLCommand>();
    command->SetRequestResultset(true);
    AttachCommand(command);
}

void TMySQLRecordSet::AttachCommand(TCRCommand* value) {
    platform::Assert(value == nullptr || dynamic_cast<TMySQLCommand*>(value) != nullptr);
    TCRRecordSet::AttachCommand(value);
}

void TMySQLRecordSet::RefreshConnectionValues() {
    TMySQLConnection* connection = Connection();
    if (!connection || !connection->GetMySQLAPI()) return;
    FMySQLAPI = connection->GetMySQLAPI();
    FIsClient41 = connection->IsClient41();
    FUseUnicode = connection->GetUseUnicode();
    FIsUtf8 = connection->GetIsUtf8();
    FOptimizedBigInt = connection->GetOptimizedBigInt();
    FNullForZeroTesvanDate = connection->GetNullForZeroTesvanDate();
    FServerPrimaryVer = connection->GetServerPrimaryVer();
    FServerMinorVer = connection->GetServerMinorVer();
    FServerReleaseVer = connection->GetServerReleaseVer();
    FDBCharLength = connection->GetDBCharLength();
    FCheckPrecision = connection->GetCheckPrecision();
    FFractionSupported = connection->IsFractionSupported();
    FDatabase = connection->GetDatabase();
}

TMyFieldTypeOptions TMySQLRecordSet::FieldTypeOptions() const {
    TMySQLCommand* command = GetMySQLCommand();
    TMySQLConnection* connection = Connection();
    TMyFieldTypeOptions options;
    options.FieldsAsString = FFieldsAsString;
    options.NumberFieldsAsString = FNumberFieldsAsString;
    options.EnableBCD = command->FEnableBCD || (connection && connection->GetEnableBCD());
    options.EnableFMTBCD = command->FEnableFMTBCD || (connection && connection->GetEnableFMTBCD());
    options.CheckPrecision = FCheckPrecision;
    options.UseUnicode = FUseUnicode;
    options.BinaryAsString = FBinaryAsString;
    options.OptimizedBigInt = FOptimizedBigInt;
    options.EnableBoolean = FEnableBoolean;
    options.LongStrings = FLongStrings;
    options.FlatBuffers = FFlatBuffers;
    options.FractionSupported = FFractionSupported;
    options.StringsAsBytes = fStringsAsBytes;
    return options;
}

String TMySQLRecordSet::EncryptedFieldNames() const {
    return GetEncryptor() != nullptr ? FEncryptedFields : String();
}

bool TMySQLRecordSet::NamedForEncryption(const TMySQLFieldDesc& field) const {
    const String names = EncryptedFieldNames();
    if (names.empty()) return false;
    TSQLInfo* info = GetMySQLCommand()->GetSQLInfo();
    platform::TStringList list;
    info->NamesToList(names, &list, true);
    // The list holds the names unquoted: so must the names looked up in it.
    return list.IndexOf(info->NormalizeName(field.GetName(), false, true)) >= 0 ||
           list.IndexOf(info->NormalizeName(field.GetActualName(), false, true)) >= 0;
}

void TMySQLRecordSet::Check(void* value) {
    Connection()->Check(value, GetComponent());
}

void TMySQLRecordSet::Check(int32_t status) {
    Connection()->Check(status, GetComponent());
}

void TMySQLRecordSet::Check() {
    Connection()->Check(GetComponent());
}

// ---------------------------------------------------------------------------------------
// Preparing, opening and closing

void TMySQLRecordSet::InternalPrepare() {
    fPrepareAgain = false;
    platform::ScopeExit undo(platform::QuietOnUnwind([this] { InternalUnPrepare(); }));
    TMySQLCommand* command = GetMySQLCommand();
    if (!FFetchAll && FCreateConnection) command->UseSwapConnection();
    TCRRecordSet::InternalPrepare();
    RefreshConnectionValues();
    TMySQLAPI& api = command->Api();
    command->SetCommandType(api.mysql_stmt_field_count(command->Fstmt) != 0 ? ctCursor
                                                                            : ctStatement);
    // The columns as the statement was prepared: the fields are described from them.
    command->FSQLResult = api.mysql_stmt_result_metadata(command->Fstmt);
    undo.Release();
}

void TMySQLRecordSet::InternalUnPrepare() {
    fPrepareAgain = false;
    TMySQLCommand* command = GetMySQLCommand();
    command->FSQLResult = nullptr;  // the statement's own metadata
    platform::ScopeExit after(platform::QuietOnUnwind([command] {
        command->SetCursorState(csInactive);
        command->SetCommandType(ctUnknown);
        command->ReleaseSwapConnection(false);
    }));
    TCRRecordSet::InternalUnPrepare();
}

void TMySQLRecordSet::InternalOpen(bool disableInitFields) {
    platform::ScopeExit failed(platform::QuietOnUnwind([this] { ReleaseResult(false, true); }));
    TCRRecordSet::InternalOpen(disableInitFields);
    failed.Release();
}

void TMySQLRecordSet::InternalClose() {
    TMySQLCommand* command = GetMySQLCommand();
    platform::ScopeExit closeBase(platform::QuietOnUnwind([this, command] {
        command->SetCursorState(csInactive);
        if (!FPrepared) command->SetCommandType(ctUnknown);
        for (TFieldDesc* item : FFields->All()) {
            auto* field = static_cast<TMySQLFieldDesc*>(item);
            if (field->FMySQLType != FIELD_TYPE_TIMESTAMP) continue;
            if (auto* table = static_cast<TMyTableInfo*>(field->GetTableInfo()))
                table->FMaxTimestamp = 0;
        }
        TCRRecordSet::InternalClose();
    }));
    if (command->FOpenNext)
        ReleaseResult(true, true);
    else
        SkipAllResults();
}

void TMySQLRecordSet::ClearFields() {
    fFieldColumns.clear();
    // The tables outlive the descriptors; describing the next result names the field anew.
    for (int i = 0; FTablesInfo && i < FTablesInfo->GetCount(); ++i)
        static_cast<TMyTableInfo*>(FTablesInfo->GetItem(i))->FTimestampField = nullptr;
    ParkDescribedFields();
    TCRRecordSet::ClearFields();
}

void TMySQLRecordSet::ParkDescribedFields() {
    // Clearing an empty list (the opening after a close) keeps what the close parked.
    if (FFields->Count() == 0) return;
    fSpareFields.clear();
    if (!FDescribed || !DescribingOwnFields() ||
        size_t(FFields->Count()) != FDescribed->Fields.size())
        return;
    // Only plain columns of the description: what the opening added beside it (objects,
    // constraints, converters, encryption) is not carried over.
    for (int i = 0; i < FFields->Count(); ++i) {
        const auto* field = static_cast<const TMySQLFieldDesc*>(FFields->List()[i]);
        if (field->GetFieldNo() != i + 1 || field->GetFieldDescKind() != fdkData ||
            field->GetHasParent() || field->GetObjectType() != nullptr ||
            field->GetCustomConstraint() != nullptr || field->GetHandle() != nullptr ||
            field->GetMapRule() != nullptr || field->GetOnDemandConverter() != nullptr ||
            field->GetEncryptor() || field->GetDecryptor())
            return;
    }
    // Taken out all at once: the list's slots are emptied and packed, nothing is freed.
    const int count = FFields->Count();
    void** items = FFields->List();
    fSpareFields.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        fSpareFields.emplace_back(static_cast<TMySQLFieldDesc*>(items[i]));
        items[i] = nullptr;
    }
    FFields->Pack();
}

void TMySQLRecordSet::ResetSpareField(TMySQLFieldDesc& field) {
    field.SetOffset(0);
    field.SetHidden(false);
    field.SetHiddenObject(false);
    field.SetReserved(false);
    field.SetUpdateable(true);
    if (!field.GetDefaultExpr().empty()) field.SetDefaultExpr(String());
    field.SetIsPrefetched(false);
    field.SetIsImplicityPrefetched(false);
    field.SetIsNational(false);
    field.SetMapLength(-1);
    field.SetMapScale(-1);
    field.SetEncryptState(-1);
    field.SetTableInfo(nullptr);
}

void TMySQLRecordSet::Disconnect() {
    if (!FPrepared) ReleaseResult(false, true);
    RefreshConnectionValues();
    TCRRecordSet::Disconnect();
}

void TMySQLRecordSet::Reopen() {
    SkipAllResults();
    TCRRecordSet::Reopen();
}

void TMySQLRecordSet::ExplicitInitFields() {
    TMySQLCommand* command = GetMySQLCommand();
    const bool wasIdle = command->GetCursorState() <= csPrepared;
    platform::ScopeExit back(platform::QuietOnUnwind([command, wasIdle] {
        if (!wasIdle) return;
        command->SetCursorState(csInactive);
        command->SetCommandType(ctUnknown);
    }));
    TCRRecordSet::ExplicitInitFields();
}

void TMySQLRecordSet::SetToEnd() {
    FetchAll();
    TCRRecordSet::SetToEnd();
}

void TMySQLRecordSet::BreakFetch() {
    TCRRecordSet::BreakFetch();
    TMySQLCommand* command = GetMySQLCommand();
    const TCursorState state = command->GetCursorState();
    if (state == csFetching || state == csFetchingAll) command->SetCursorState(csFetched);
}

bool TMySQLRecordSet::CanDisconnect() {
    const bool both41 =
        FIsClient41 && (FServerPrimaryVer > 4 || (FServerPrimaryVer == 4 && FServerMinorVer > 0));
    if (FUseHandler && !both41) return false;
    return TCRRecordSet::CanDisconnect();
}

bool TMySQLRecordSet::RowsReturn() {
    TMySQLCommand* command = GetMySQLCommand();
    if (command->GetCommandType() != ctUnknown) return TCRRecordSet::RowsReturn();
    return command->FSQLResult != nullptr ||
           (command->FOpenNext && command->FSQLResultNext != nullptr);
}

bool TMySQLRecordSet::KeepTablesOverClose() {
    // Only the tables a reuse would make again: those of the kept description, whose
    // descriptors the close parked for it.
    fTablesKeptOverClose =
        FDescribed && FFields->Count() == 0 && fSpareFields.size() == FDescribed->Fields.size() &&
        !FDescribed->Key.Tables.empty() && TablesAre(FDescribed->Key.Tables) &&
        std::none_of(FDescribed->Key.Tables.begin(), FDescribed->Key.Tables.end(),
                     [](const TDescribedTable& table) { return table.NameFull.empty(); });
    return fTablesKeptOverClose;
}

bool TMySQLRecordSet::ForceCheckFieldDescs() {
    TMySQLCommand* command = GetMySQLCommand();
    if (!command->FSQLResult || !FMySQLAPI) return false;
    if (command->FStoredProc && !FValueLens.empty() &&
        FMySQLAPI->mysql_num_fields(command->FSQLResult) != FValueLens.size())
        return true;
    // A result read into the fields of an earlier one (a refresh) is described anew when its
    // columns changed: the table may have been altered in between. For a prepared statement
    // ExecFetch then asks NeedInitFieldsOnFetch, which compares.
    if (!FAutoInitFields) return false;
    return command->GetPrepared() || ResultColumnsChanged();
}

bool TMySQLRecordSet::NeedInitFieldsOnFetch() {
    if (TCRRecordSet::NeedInitFieldsOnFetch()) return true;
    TMySQLCommand* command = GetMySQLCommand();
    if (!command->FPrepared || !command->FSQLResult || !FMySQLAPI) return false;
    return ResultColumnsChanged();
}

bool TMySQLRecordSet::ResultColumnsChanged() {
    PMYSQL_RES result = GetMySQLCommand()->FSQLResult;
    // The very columns the fields were described from need no comparing.
    if (TMySQLAPIDirect* direct = DirectOf(FMySQLAPI);
        direct && direct->ResultColumns(result).SameAs(fFieldColumns))
        return false;
    const uint32_t count = FMySQLAPI->mysql_num_fields(result);
    uint32_t described = 0;
    for (TFieldDesc* item : FFields->All()) {
        auto* field = static_cast<TMySQLFieldDesc*>(item);
        if (field->GetFieldDescKind() != fdkData || field->GetActualFieldNo() < 0) continue;
        const uint32_t column = uint32_t(field->GetActualFieldNo());
        if (column >= count) return true;
        if (FMySQLAPI->_mysql_fetch_field_type(result, column) != field->FMySQLType) return true;
        ++described;
    }
    // A column the table gained since.
    return described != count;
}

bool TMySQLRecordSet::CanUseAllKeyFields() {
    return GetUpdatingTableInfoIdx() < 0 || FFullRefresh;
}

TMySQLFieldDesc* TMySQLRecordSet::GetTimestampField() const {
    auto* table = static_cast<TMyTableInfo*>(GetUpdatingTableInfo());
    return table ? table->FTimestampField : nullptr;
}

namespace {

// A data field of the updating table (of any table with all). A field without table is an
// expression, however its alias reads: no statement can assign it or find a row by it.
bool OfUpdatingTable(TFieldDesc* field, TCRTableInfo* updating, bool all) {
    if (field->GetFieldDescKind() != fdkData) return false;
    TCRTableInfo* table = static_cast<TCRFieldDesc*>(field)->GetTableInfo();
    if (table == nullptr) return false;
    return all || table == updating;
}

}  // namespace

void TMySQLRecordSet::FillKeyFieldDescs(TFieldDescList& keyFieldDescs, bool forceUseAllFields) {
    TCRTableInfo* updating = GetUpdatingTableInfo();
    for (int i = 0; i < FFields->Count(); ++i) {
        auto* field = static_cast<TMySQLFieldDesc*>(FFields->GetItems(i));
        if (!field->GetIsKey() || !OfUpdatingTable(field, updating, forceUseAllFields)) continue;
        keyFieldDescs.push_back(field);
    }
    DropPartialPrimaryKeys(keyFieldDescs);
    const bool anyPrimary = std::ranges::any_of(keyFieldDescs, [](TFieldDesc* field) {
        return static_cast<TMySQLFieldDesc*>(field)->FIsPrimaryKey;
    });
    // Only a column that finds one row may stand for the key: a plain index column, a part of
    // a key of several columns or a unique column that may hold Null would let an UPDATE or
    // DELETE reach other rows too. Without such a column every data field finds the row.
    std::erase_if(keyFieldDescs, [anyPrimary](TFieldDesc* field) {
        auto* desc = static_cast<TMySQLFieldDesc*>(field);
        return anyPrimary ? !desc->FIsPrimaryKey : !desc->FIsUniqueKey;
    });
    if (keyFieldDescs.empty() && !forceUseAllFields) AddUnflaggedPrimaryKey(keyFieldDescs);
}

bool TMySQLRecordSet::ListPrimaryKey(TCRTableInfo* table, String& columns) {
    try {
        // SHOW INDEX lists the primary key first.
        columns = GetDBKeyList(table->GetTableNameFull(), u"PRIMARY");
        return true;
    } catch (const EFailOver&) {
        throw;
    } catch (const EDAError& e) {
        // A lost connection is the caller's to hear.
        if (e.IsFatalError()) throw;
        // A view has no index to list.
        return false;
    } catch (const platform::Exception&) {
        return false;
    }
}

// A result the server reads through a temporary table (a sorted join, ORDER BY RAND(),
// SQL_BUFFER_RESULT) flags none of its columns as a key: every data field would then have to
// find the row, and a column another user changed meanwhile makes the post miss it. Where the
// updating table's columns carry no flag at all, its primary key is asked for, and stands for
// the key when the result holds the whole of it.
void TMySQLRecordSet::AddUnflaggedPrimaryKey(TFieldDescList& keyFieldDescs) {
    TCRTableInfo* updating = GetUpdatingTableInfo();
    if (!GetDBKeyList || updating == nullptr) return;
    std::vector<TFieldDesc*> columns;
    for (TFieldDesc* field : FFields->All()) {
        if (!OfUpdatingTable(field, updating, false)) continue;
        if (field->GetIsKey()) return;
        columns.push_back(field);
    }
    String primary;
    if (columns.empty() || !ListPrimaryKey(updating, primary)) return;
    TFieldDescList found;
    for (const String& name : SplitFieldList(primary)) {
        const auto field = std::ranges::find_if(columns, [&](TFieldDesc* column) {
            return platform::SameText(column->GetActualName(), name);
        });
        if (field == columns.end()) return;
        found.push_back(*field);
    }
    keyFieldDescs = std::move(found);
}

// MariaDB flags every column of a primary key alike, so a result holding part of a key of
// several columns looks as if it held a whole key: an UPDATE by that part would reach every row
// sharing it. Where the dataset can ask the server, each table's key names its columns, and
// the primary fields of a table whose key the result does not hold whole stand for no key.
void TMySQLRecordSet::DropPartialPrimaryKeys(TFieldDescList& keyFieldDescs) {
    if (!GetDBKeyList) return;
    const auto primaryOf = [](TFieldDesc* field, TCRTableInfo* table) {
        auto* desc = static_cast<TMySQLFieldDesc*>(field);
        return desc->FIsPrimaryKey && desc->GetTableInfo() == table;
    };
    const auto holdsWholeKey = [&](TCRTableInfo* table) {
        String columns;
        // A view has no index to list: the flags are then all there is to go by.
        if (!ListPrimaryKey(table, columns)) return true;
        return std::ranges::all_of(SplitFieldList(columns), [&](const String& column) {
            return std::ranges::any_of(keyFieldDescs, [&](TFieldDesc* key) {
                return primaryOf(key, table) && platform::SameText(key->GetActualName(), column);
            });
        });
    };
    std::vector<TCRTableInfo*> checked, partial;
    for (TFieldDesc* field : keyFieldDescs) {
        TCRTableInfo* table = static_cast<TMySQLFieldDesc*>(field)->GetTableInfo();
        if (!primaryOf(field, table) || std::ranges::find(checked, table) != checked.end())
            continue;
        checked.push_back(table);
        if (!holdsWholeKey(table)) partial.push_back(table);
    }
    std::erase_if(keyFieldDescs, [&](TFieldDesc* field) {
        return std::ranges::any_of(partial,
                                   [&](TCRTableInfo* table) { return primaryOf(field, table); });
    });
}

void TMySQLRecordSet::FillDataFieldDescs(TFieldDescList& dataFieldDescs, bool forceUseAllFields) {
    TCRTableInfo* updating = GetUpdatingTableInfo();
    for (int i = 0; i < FFields->Count(); ++i) {
        TFieldDesc* field = FFields->GetItems(i);
        if (field->GetUpdateable() && !field->GetReadOnly() &&
            OfUpdatingTable(field, updating, forceUseAllFields))
            dataFieldDescs.push_back(field);
    }
}

TOnDemandConverter* TMySQLRecordSet::GetMapOnDemandConverter(const String& fieldName,
                                                             uint16_t dataType, uint16_t dbType,
                                                             int32_t dbLength, int32_t dbScale,
                                                             TCRMapRule*& mapRule) {
    // MEDIUMINT UNSIGNED fits a signed 32-bit field, but its rules are those of UInt32.
    if (dbType == myMediumintUnsigned && dataType == dtInt32) dataType = dtUInt32;
    return TCRRecordSet::GetMapOnDemandConverter(fieldName, dataType, dbType, dbLength, dbScale,
                                                 mapRule);
}

// ---------------------------------------------------------------------------------------
// Executing and the results of a statement

void TMySQLRecordSet::ExecCommand(int32_t iters, int32_t offset) {
    TMySQLCommand* command = GetMySQLCommand();
    FOpenNextState = osNotChecked;
    fNextResultError = nullptr;
    try {
        if (fPrepareAgain) InternalPrepare();
        RefreshConnectionValues();
        // A prepared statement runs on the connection it was prepared on.
        if (!FFetchAll && FCreateConnection && !command->FPrepared) command->UseSwapConnection();
        TCRRecordSet::ExecCommand(iters, offset);
        RefreshConnectionValues();
        // A prepared statement's rows are read as the binary rows they are.
        fBoundFetch = command->FPrepared && command->FSQLResult && !DirectOf(FMySQLAPI);
        if (fBoundFetch)
            BindResultColumns();
        else if (command->FPrepared && command->FSQLResult)
            command->CheckStmt(FMySQLAPI->_mysql_stmt_bind_result(command->Fstmt, nullptr));
        if (command->FOpenNext && command->GetCommandType() == ctUnknown) TakeNextResult();
        if (command->FSQLResult) {
            command->SetCommandType(ctCursor);
            command->SetCursorState(csExecuted);
        } else if (!command->FOpenNext) {
            command->SetCommandType(ctStatement);
            ReleaseResult(true, true);
            if (command->FSQLResultNext) {
                TakeNextResult();
                command->SetCommandType(ctCursor);
            }
        }
        if (command->GetCommandType() != ctCursor) command->SetCursorState(csInactive);
    } catch (...) {
        try {
            ReleaseResult(false, true);
        } catch (const platform::Exception&) {
        }
        // A prepared statement lives on its additional connection, and goes only with it when
        // that connection is lost: otherwise its next run would meet no statement there, and
        // take the error for a loss of the connection it was copied from.
        bool lost = false;
        try {
            throw;
        } catch (const EDAError& e) {
            lost = e.IsFatalError();
        } catch (...) {
        }
        try {
            if (!command->FPrepared) {
                command->ReleaseSwapConnection(false);
            } else if (lost && command->FConnectionSwap) {
                command->Unprepare();
                command->ReleaseSwapConnection(true);
                fPrepareAgain = true;
            }
        } catch (const platform::Exception&) {
        }
        if (command->GetCommandType() != ctCursor) command->SetCursorState(csInactive);
        throw;
    }
}

void TMySQLRecordSet::TakeNextResult() {
    GetMySQLCommand()->TakeNextResult();
}

void TMySQLRecordSet::RaiseNextResultError() {
    if (!fNextResultError) return;
    std::exception_ptr error = std::move(fNextResultError);
    fNextResultError = nullptr;
    std::rethrow_exception(error);
}

void TMySQLRecordSet::SkipAllResults() {
    do {
        ReleaseResult(true, true);
        TakeNextResult();
    } while (FOpenNextState == osMoreResults);
}

void TMySQLRecordSet::ReleaseResult(bool advance, bool drain) {
    TMySQLCommand* command = GetMySQLCommand();
    TMySQLConnection* connection = command->GetMySQLConnection();
    TMySQLAPI* api = connection ? connection->GetMySQLAPI() : nullptr;
    const PMYSQL handle = connection ? connection->GetMySQL() : nullptr;
    platform::ScopeExit fetched([command] {
        const TCursorState state = command->GetCursorState();
        if (state == csFetching || state == csFetchingAll) command->SetCursorState(csFetched);
    });
    if (!api || !handle) {
        FOpenNextState = osNoMoreResults;
        command->SetCommandType(ctUnknown);
        command->SetCursorState(csInactive);
        return;
    }
    if (command->FPrepared && command->Fstmt) {
        if (command->GetCursorState() != csPrepared && command->GetCommandType() == ctCursor &&
            command->FSQLResult) {
            for (;;) {
                PMYSQL_ROW row = nullptr;
                const int32_t status = api->_mysql_stmt_fetch(command->Fstmt, row);
                // A truncated value (the bound fetch's long values) still is a row.
                if (status == MYSQL_NO_DATA) break;
                if (status == MYSQL_DATA_TRUNCATED) continue;
                if (status != 0) command->CheckStmt(status);
            }
        }
        // The metadata is the statement's own: nothing to free. The statement lives on its
        // connection until it is unprepared, so the additional one stays.
        command->FSQLResult = nullptr;
        FOpenNextState =
            FIsClient41 && api->mysql_more_results(handle) ? osMoreResults : osNoMoreResults;
        if (FOpenNextState != osMoreResults) return;
    } else if (PMYSQL_RES result = command->FSQLResult) {
        bool killed = false;
        TMySQLConnection* mainConnection = command->FConnectionSwap;
        if (!FFetchAll && FCreateConnection && FIsCanFastClose && mainConnection) {
            // Up to a block more, then the rest is cut short: the KILL from the main
            // connection ends the additional one, whose reads then fail with a lost link
            // that ends the drain quietly.
            int32_t read = 0;
            while (read < FFetchRows && api->mysql_fetch_row(result)) ++read;
            if (read == FFetchRows && api->mysql_fetch_row(result)) {
                const uint32_t threadId = connection->GetThreadId();
                mainConnection->ExecCommand(u"KILL " + platform::UIntToStr(threadId));
                while (api->mysql_fetch_row(result)) {
                }
                killed = true;
            }
        } else if (drain) {
            if (FWaitForFetchBreak) {
                {
                    std::lock_guard<std::mutex> lock(command->FBreakExecCS);
                    command->FExecuting = true;
                }
                command->BreakExec();
                std::lock_guard<std::mutex> lock(command->FBreakExecCS);
                command->FExecuting = false;
            }
            while (api->mysql_fetch_row(result)) {
            }
        }
        command->FSQLResult = nullptr;
        api->mysql_free_result(result);
        if (!killed && FIsClient41 && api->mysql_more_results(handle)) {
            FOpenNextState = osMoreResults;
        } else {
            FOpenNextState = osNoMoreResults;
            command->ReleaseSwapConnection(killed);
            return;
        }
    } else if (FOpenNextState != osNoMoreResults) {
        FOpenNextState = osMoreResults;
    }

    if (!advance || !FIsClient41 || FOpenNextState != osMoreResults) return;
    command->FRowsAffectedNext = RowsAffectedUnread;
    // A prepared statement's further results come through the statement, as binary rows.
    const bool prepared = command->FPrepared && command->Fstmt;
    while (!command->FSQLResultNext) {
        const int32_t next =
            prepared ? api->mysql_stmt_next_result(command->Fstmt) : api->mysql_next_result(handle);
        if (next == 0) {
            FOpenNextState = osMoreResults;
        } else if (next == NoMoreResults) {
            FOpenNextState = osNoMoreResults;
        } else {
            FOpenNextState = osError;
            command->SetCursorState(csInactive);
            command->SetCommandType(ctUnknown);
            if (prepared)
                command->CheckStmt(next);
            else
                Check(next);
        }
        command->FRowsAffectedPrev = command->FRowsAffectedNext == RowsAffectedUnread
                                         ? command->FRowsAffected
                                         : command->FRowsAffectedNext;
        if (prepared) {
            command->FRowsAffectedNext = int32_t(api->mysql_stmt_affected_rows(command->Fstmt));
            command->FSQLResultNext = api->mysql_stmt_result_metadata(command->Fstmt);
            command->SetCursorState(command->FSQLResultNext ? csExecuted : csInactive);
            if (FOpenNextState != osMoreResults) break;
            continue;
        }
        command->FRowsAffectedNext = command->GetRowsAffected();
        command->FSQLResultNext = api->mysql_use_result(handle);
        try {
            Check();
        } catch (...) {
            api->mysql_free_result(command->FSQLResultNext);
            command->FSQLResultNext = nullptr;
            throw;
        }
        if (FOpenNextState != osMoreResults) break;
    }
    if (FOpenNextState != osMoreResults) command->ReleaseSwapConnection(false);
}

// ---------------------------------------------------------------------------------------
// Describing a result

void TMySQLRecordSet::CreateFieldDescs() {
    TMySQLCommand* command = GetMySQLCommand();
    FIsCanFastClose = false;
    RefreshConnectionValues();
    switch (command->GetCommandType()) {
        case ctCursor: {
            if (!command->FSQLResult) break;
            DescribeFields();
            if (FFields->Count() == 0) break;
            if (command->FConnectionSwap) {
                // One SELECT only: the KILL would end the statements after it too.
                const String sql = platform::UpperCase(command->GetSQL());
                FIsCanFastClose = Contains(sql, u"SELECT") && !Contains(sql, u";");
            }
            return;
        }
        case ctUnknown: {
            // Described by running it with LIMIT 0, so that no rows come: the result's
            // columns, then every result is dropped and the text is put back as it was.
            const String sql = command->FSQL;
            std::vector<String> cachedSQL = command->FCachedSQL;
            platform::ScopeExit restore([command, &sql, &cachedSQL] {
                command->FSQL = sql;
                command->FCachedSQL = std::move(cachedSQL);
            });
            if (!command->FStoredProc) {
                command->FSQL = AddLimitZero(sql, command->GetBackslashEscapes());
                command->FCachedSQL.clear();
            }
            FOpenNextState = osNotChecked;
            command->Execute();
            RefreshConnectionValues();
            platform::ScopeExit skip(platform::QuietOnUnwind([this, command] {
                SkipAllResults();
                if (!FPrepared) command->SetCursorState(csInactive);
            }));
            if (!command->FSQLResult) {
                ReleaseResult(true, true);
                TakeNextResult();
            }
            if (command->FSQLResult) DescribeFields();
            return;
        }
        default:
            break;
    }
    ReleaseResult(false, true);
    throw platform::EDatabaseError(SNotRows);
}

namespace {

// Makes the kept tables again in a record set that has none, when they are all tables
// describing made (each has its full name; a table added for the updating table has not).
template <class TTables>
bool RestoreTables(TCRTablesInfo& tablesInfo, const TTables& tables) {
    if (tablesInfo.GetCount() != 0 || tables.empty()) return false;
    for (const auto& d : tables)
        if (d.NameFull.empty()) return false;
    auto update = platform::UpdateSection(tablesInfo);
    for (const auto& d : tables) {
        TCRTableInfo* table = tablesInfo.Add();
        table->SetTableName(d.Name);
        table->SetTableAlias(d.Alias);
        table->SetTableNameFull(d.NameFull);
        table->SetIsView(d.IsView);
    }
    return true;
}

}  // namespace

void TMySQLRecordSet::DescribeFields() {
    TMySQLCommand* command = GetMySQLCommand();
    if (command->GetPrepared() && FFields->Count() > 0) return;
    FNulls.clear();
    FValueLens.clear();
    const TSqlTraits& sql = SqlTraits(command->GetSQL());
    const bool isShow = sql.IsShow;
    const bool oldDescribe = FServerPrimaryVer < 5 && sql.NamesDescribe;
    PMYSQL_RES result = command->FSQLResult;
    const bool keep = CanKeepDescription(sql, oldDescribe);
    // Tables made again (or left by the close) for a reuse go again when the description is
    // not reused after all.
    const bool tablesKept = std::exchange(fTablesKeptOverClose, false);
    bool restored =
        keep && FDescribed && (tablesKept || RestoreTables(*FTablesInfo, FDescribed->Key.Tables));
    if (tablesKept && !restored) FTablesInfo->Clear();
    platform::ScopeExit unrestore([this, &restored] {
        if (restored) FTablesInfo->Clear();
    });
    TMySqlColumns columns;
    if (auto* direct = DirectOf(FMySQLAPI)) columns = direct->ResultColumns(result);
    // The same statement again over the very same columns: only the key's other parts are
    // compared, where they lie.
    if (keep && FDescribed && columns.SameAs(FDescribed->Columns) &&
        SameBesidesColumns(FDescribed->Key, sql.SQL)) {
        restored = false;
        ApplyDescription(*FDescribed);
        fFieldColumns = std::move(columns);
        return;
    }
    TDescriptionKey key;
    key.SQL = sql.SQL;
    const uint32_t count = FMySQLAPI->mysql_num_fields(result);
    key.Columns.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        key.Columns.push_back(FMySQLAPI->_mysql_fetch_field_direct(result, i, FUseUnicode));
    if (keep) {
        key.Options = FieldTypeOptions();
        key.SQLInfo = command->GetSQLInfo();
        key.IsUtf8 = FIsUtf8;
        key.ServerVer[0] = FServerPrimaryVer;
        key.ServerVer[1] = FServerMinorVer;
        key.ServerVer[2] = FServerReleaseVer;
        key.DBCharLength = FDBCharLength;
        key.Database = FDatabase;
        key.Tables = DescribedTables();
        key.EncryptedFields = EncryptedFieldNames();
        if (FDescribed && FDescribed->Key == key) {
            restored = false;
            FDescribed->Columns = columns;
            ApplyDescription(*FDescribed);
            fFieldColumns = std::move(columns);
            return;
        }
    }
    if (restored) {
        restored = false;
        FTablesInfo->Clear();
        key.Tables.clear();
    }
    FDescribed.reset();
    fSpareFields.clear();
    {
        auto update = platform::UpdateSection(*FTablesInfo);
        for (uint32_t i = 0; i < count; ++i) {
            std::unique_ptr<TMySQLFieldDesc> field(
                static_cast<TMySQLFieldDesc*>(CreateFieldDesc()));
            field->SetFieldNo(uint16_t(i + 1));
            field->SetActualFieldNo(int32_t(i));
            DescribeField(field.get(), key.Columns[i], isShow, oldDescribe);
            FFields->Add(field.release());
        }
    }
    ParseFromClause();
    fFieldColumns = columns;
    if (!keep) return;
    KeepDescription(std::move(key));
    if (FDescribed) FDescribed->Columns = std::move(columns);
}

const TMySQLRecordSet::TSqlTraits& TMySQLRecordSet::SqlTraits(const String& sql) {
    if (fSqlTraits.Known && platform::SameChars(fSqlTraits.SQL, sql)) return fSqlTraits;
    const String upper = platform::UpperCase(sql);
    fSqlTraits.SQL = sql;
    fSqlTraits.IsShow = Contains(upper, u"SHOW");
    fSqlTraits.NamesDescribe = Contains(upper, u"EXPLAIN") || Contains(upper, u"DESCRIBE");
    fSqlTraits.HasSelect = Contains(upper, u"SELECT");
    fSqlTraits.Known = true;
    return fSqlTraits;
}

bool TMySQLRecordSet::CanKeepDescription(const TSqlTraits& sql, bool oldDescribe) const {
    if (FUseHandler || sql.IsShow || oldDescribe || FFields->Count() > 0) return false;
    if (!sql.HasSelect) return false;
    if (FDataTypeMap->Count() > 0) return false;
    TMySQLConnection* connection = Connection();
    const TCRMapRules* connectionRules = connection ? connection->GetDataTypeMap() : nullptr;
    return connectionRules == nullptr || connectionRules->Count() == 0;
}

bool TMySQLRecordSet::SameBesidesColumns(const TDescriptionKey& key, const String& sql) const {
    return platform::SameChars(key.SQL, sql) && key.Options == FieldTypeOptions() &&
           key.SQLInfo == GetMySQLCommand()->GetSQLInfo() && key.IsUtf8 == FIsUtf8 &&
           key.ServerVer[0] == FServerPrimaryVer && key.ServerVer[1] == FServerMinorVer &&
           key.ServerVer[2] == FServerReleaseVer && key.DBCharLength == FDBCharLength &&
           platform::SameChars(key.Database, FDatabase) &&
           // As EncryptedFieldNames gives them, without the copy.
           platform::SameChars(key.EncryptedFields, GetEncryptor() != nullptr
                                                        ? platform::StringView(FEncryptedFields)
                                                        : platform::StringView()) &&
           TablesAre(key.Tables);
}

bool TMySQLRecordSet::TablesAre(const std::vector<TDescribedTable>& tables) const {
    if (size_t(FTablesInfo->GetCount()) != tables.size()) return false;
    for (int i = 0; i < FTablesInfo->GetCount(); ++i) {
        const TCRTableInfo* table = FTablesInfo->GetItem(i);
        const TDescribedTable& d = tables[size_t(i)];
        if (!platform::SameChars(table->GetTableName(), d.Name) ||
            !platform::SameChars(table->GetTableAlias(), d.Alias) ||
            table->GetIsView() != d.IsView ||
            !platform::SameChars(table->GetTableNameFull(), d.NameFull))
            return false;
    }
    return true;
}

std::vector<TMySQLRecordSet::TDescribedTable> TMySQLRecordSet::DescribedTables() const {
    std::vector<TDescribedTable> tables;
    tables.reserve(size_t(FTablesInfo->GetCount()));
    for (int i = 0; i < FTablesInfo->GetCount(); ++i) {
        const TCRTableInfo* table = FTablesInfo->GetItem(i);
        tables.push_back({table->GetTableName(), table->GetTableAlias(), table->GetTableNameFull(),
                          table->GetIsView()});
    }
    return tables;
}

void TMySQLRecordSet::KeepDescription(TDescriptionKey key) {
    // Reuse skips the changes describing makes to the tables, so only a description that
    // left them as it found them is kept, or one that started without any (a dataset's close
    // clears them), which keeps them as describing left them: a reuse that starts without any
    // makes them again (RestoreTables). Derived tables are always described anew.
    std::vector<TDescribedTable> tables = DescribedTables();
    for (int i = 0; i < FTablesInfo->GetCount(); ++i)
        if (FTablesInfo->GetItem(i)->GetIsDerived()) return;
    if (!key.Tables.empty() && tables != key.Tables) return;
    key.Tables = std::move(tables);
    auto described = std::make_unique<TDescribedResult>();
    described->Key = std::move(key);
    described->Fields.reserve(size_t(FFields->Count()));
    for (int i = 0; i < FFields->Count(); ++i) {
        const auto* field = static_cast<const TMySQLFieldDesc*>(FFields->GetItems(i));
        TDescribedField d;
        d.Name = field->GetName();
        d.ActualName = field->GetActualName();
        d.TableIndex = field->GetTableInfo() ? field->GetTableInfo()->GetIndex() : -1;
        d.MyType = field->FMySQLType;
        d.DBType = field->GetDBType();
        d.DBLength = field->GetDBLength();
        d.DBScale = field->GetDBScale();
        d.DataType = field->GetDataType();
        d.SubDataType = field->GetSubDataType();
        d.Length = field->GetLength();
        d.Scale = field->GetScale();
        d.Fixed = field->GetFixed();
        d.IsUnsigned = field->FIsUnsigned;
        d.ReadOnly = field->GetReadOnly();
        d.IsAutoIncrement = field->GetIsAutoIncrement();
        d.Required = field->GetRequired();
        d.IsBinary = field->FIsBinary;
        d.IsKey = field->GetIsKey();
        d.IsPrimaryKey = field->FIsPrimaryKey;
        d.IsUniqueKey = field->FIsUniqueKey;
        d.IsCurrentTimestamp = field->FIsCurrentTimestamp;
        d.Size = field->GetSize();
        described->Fields.push_back(std::move(d));
    }
    described->NamesUnique = FieldNamesAlreadyUnique();
    FDescribed = std::move(described);
}

void TMySQLRecordSet::ApplyDescription(const TDescribedResult& described) {
    uint16_t fieldNo = 0;
    // The descriptors of the last opening serve again: no descriptor is made or freed. New
    // ones are made in the same place; all join the list at once when every one is set.
    const size_t count = described.Fields.size();
    const bool spare = count > 0 && fSpareFields.size() == count;
    platform::ScopeExit dropSpares([this] { fSpareFields.clear(); });
    if (!spare) {
        fSpareFields.clear();
        fSpareFields.reserve(count);
        for (size_t i = 0; i < count; ++i)
            fSpareFields.emplace_back(static_cast<TMySQLFieldDesc*>(CreateFieldDesc()));
    }
    for (const TDescribedField& d : described.Fields) {
        TMySQLFieldDesc* field = fSpareFields[fieldNo].get();
        if (spare) ResetSpareField(*field);
        field->SetFieldNo(uint16_t(fieldNo + 1));
        field->SetActualFieldNo(int32_t(fieldNo));
        ++fieldNo;
        // The setters in the order DescribeField calls them. A parked descriptor mostly has its
        // names already: comparing them costs less than copying.
        if (!platform::SameChars(field->GetName(), d.Name)) field->SetName(d.Name);
        if (!platform::SameChars(field->GetActualName(), d.ActualName))
            field->SetActualName(d.ActualName);
        auto* table = d.TableIndex >= 0
                          ? static_cast<TMyTableInfo*>(FTablesInfo->GetItem(d.TableIndex))
                          : nullptr;
        if (table) field->SetTableInfo(table);
        field->FMySQLType = d.MyType;
        field->SetDBType(d.DBType);
        field->SetDBLength(d.DBLength);
        field->SetDBScale(d.DBScale);
        // The kind flags follow from the type alone: a spare of the same type has them.
        if (!spare || field->GetDataType() != d.DataType) field->SetDataType(d.DataType);
        field->SetSubDataType(d.SubDataType);
        field->SetLength(d.Length);
        field->SetScale(d.Scale);
        field->SetFixed(d.Fixed);
        field->FIsUnsigned = d.IsUnsigned;
        field->SetReadOnly(d.ReadOnly);
        field->SetIsAutoIncrement(d.IsAutoIncrement);
        field->SetRequired(d.Required);
        field->FIsBinary = d.IsBinary;
        field->SetIsKey(d.IsKey);
        field->FIsPrimaryKey = d.IsPrimaryKey;
        field->FIsUniqueKey = d.IsUniqueKey;
        field->FIsCurrentTimestamp = d.IsCurrentTimestamp;
        if (d.MyType == FIELD_TYPE_TIMESTAMP && table && DescribingOwnFields() &&
            (!table->FTimestampField || field->FIsCurrentTimestamp))
            table->FTimestampField = field;
        field->SetSize(d.Size);
    }
    // Moved in as ParkDescribedFields took them out: the list's slots, no notice per item.
    const int first = FFields->Count();
    FFields->SetCount(first + int(count));
    void** items = FFields->List() + first;
    for (size_t i = 0; i < count; ++i) items[i] = fSpareFields[i].release();
    fFieldNamesUnique = described.NamesUnique;
}

void TMySQLRecordSet::DescribeField(TMySQLFieldDesc* field, const TMYSQL_FIELD& column, bool isShow,
                                    bool oldDescribe) {
    auto decode = [this](const AnsiString& text) {
        return FIsUtf8 ? platform::Utf8ToUtf16(text) : platform::AnsiToUnicode(text);
    };
    field->SetName(decode(column.Name));
    field->SetActualName(decode(column.OrgName));
    const String table = decode(column.Table);
    if (!table.empty()) {
        TSQLInfo* sqlInfo = GetMySQLCommand()->GetSQLInfo();
        // The server names a table as it is, a dot or a backquote in it included: it is one
        // name, quoted whole where it needs it, not a text to split at its dots.
        auto quoted = [sqlInfo](const String& name) {
            return sqlInfo->QuotesNeeded(name) ? sqlInfo->QuoteRawName(name) : name;
        };
        TCRTableInfo* tableInfo = FTablesInfo->GetItem(AddSQLObjectIfNeed(quoted(table), false));
        const String orgTable = decode(column.OrgTable);
        if (!orgTable.empty()) tableInfo->SetTableName(sqlInfo->NormalizeName(quoted(orgTable)));
        tableInfo->SetTableAlias(sqlInfo->NormalizeName(quoted(table)));
        field->SetTableInfo(tableInfo);
    }

    const uint32_t flags = column.Flags;
    int32_t length = FieldLengthInChars(column, isShow, oldDescribe);
    if (!FNumberFieldsAsString &&
        (column.MyType == FIELD_TYPE_DECIMAL || column.MyType == FIELD_TYPE_NEWDECIMAL)) {
        // The reported length counts the point and, for a signed column only, the sign.
        if (column.Decimals != 0) --length;
        if (!(flags & UNSIGNED_FLAG)) --length;
    }
    field->FMySQLType = column.MyType;
    field->SetDBType(
        TMyConverterManager::GetDBType(column.MyType, uint32_t(length), column.CharsetNr, flags));
    field->SetDBLength(length < 0 ? std::numeric_limits<int32_t>::max() : length);
    field->SetDBScale(int32_t(column.Decimals));

    TMyFieldTypeOptions options = FieldTypeOptions();
    options.Encrypted = NamedForEncryption(*field);
    TMyFieldType type = DetectFieldType(
        field->GetName(), field->GetDBType(), field->GetDBLength(), field->GetDBScale(), table,
        options, [this](const String& name, uint16_t dbType, int32_t dbLength, int32_t dbScale) {
            return GetMapFetchConverter(name, dbType, dbLength, dbScale);
        });
    // Bytes of a text column hold its characters in the session's bytes.
    if (fStringsAsBytes && (type.DataType == dtVarBytes || type.DataType == dtExtVarBytes) &&
        IsTextType(column.MyType) && column.CharsetNr != BinaryCharsetNr)
        type.Length = int32_t(std::min<int64_t>(column.LengthInBytes, MaxFieldLength));
    field->SetDataType(type.DataType);
    field->SetSubDataType(type.SubDataType);
    int32_t fieldLength = type.Length;
    // A character beyond the basic plane takes two UTF-16 units: a string field of a session
    // that can send one has room for every character as a pair.
    if ((type.DataType == dtWStr || type.DataType == dtExtWStr) && FDBCharLength == 4 &&
        IsTextType(column.MyType) && column.CharsetNr != BinaryCharsetNr)
        fieldLength = int32_t(std::min<int64_t>(2 * int64_t(fieldLength), MaxFieldLength));
    field->SetLength(uint16_t(std::clamp(fieldLength, 0, MaxFieldLength)));
    int32_t fieldScale = type.Scale;
    // 31 decimals is the server's mark of a FLOAT or DOUBLE without a fixed count of them: a
    // value written to its field is not rounded (to 31 decimals a tiny value would be 0).
    constexpr int32_t NotFixedDecimals = 31;
    if ((type.DataType == dtFloat || type.DataType == dtSingle) &&
        (column.MyType == FIELD_TYPE_FLOAT || column.MyType == FIELD_TYPE_DOUBLE) &&
        fieldScale >= NotFixedDecimals)
        fieldScale = 0;
    field->SetScale(uint16_t(std::clamp(fieldScale, 0, MaxFieldLength)));
    field->SetFixed(type.Fixed);

    field->FIsUnsigned = (flags & UNSIGNED_FLAG) != 0;
    field->SetReadOnly(column.MyType == FIELD_TYPE_NULL);
    field->SetIsAutoIncrement((flags & AUTO_INCREMENT_FLAG) != 0);
    field->SetRequired((flags & NOT_NULL_FLAG) != 0 && !field->GetIsAutoIncrement() &&
                       column.MyType != FIELD_TYPE_TIMESTAMP);
    field->FIsBinary = (flags & BINARY_FLAG) != 0;
    field->SetIsKey(
        (flags & (PART_KEY_FLAG | MULTIPLE_KEY_FLAG | UNIQUE_KEY_FLAG | PRI_KEY_FLAG)) != 0);
    field->FIsPrimaryKey = (flags & PRI_KEY_FLAG) != 0;
    // The server marks only a key of this one column unique; a column of a key of several
    // columns, or of a plain index, is flagged as any key part.
    field->FIsUniqueKey = (flags & UNIQUE_KEY_FLAG) != 0 && (flags & NOT_NULL_FLAG) != 0;
    field->FIsCurrentTimestamp = (flags & TIMESTAMP_FLAG) != 0;
    if (column.MyType == FIELD_TYPE_TIMESTAMP && DescribingOwnFields()) {
        if (auto* tableInfo = static_cast<TMyTableInfo*>(field->GetTableInfo()))
            if (!tableInfo->FTimestampField || field->FIsCurrentTimestamp)
                tableInfo->FTimestampField = field;
    }
    field->SetSize(GetBufferSize(field->GetDataType(), field->GetLength()));
}

int32_t TMySQLRecordSet::FieldLengthInChars(const TMYSQL_FIELD& column, bool isShow,
                                            bool oldDescribe) {
    const uint16_t charLength = std::max<uint16_t>(FDBCharLength, 1);
    int64_t length = column.LengthInBytes;
    const bool textType = IsTextType(column.MyType);
    if ((FUseUnicode && textType && column.CharsetNr != BinaryCharsetNr && !isShow &&
         (!column.OrgTable.empty() || column.LengthInBytes != ComputedTextLength)) ||
        (IsTemporalType(column.MyType) && column.CharsetNr != BinaryCharsetNr))
        length /= charLength;
    if (length > std::numeric_limits<int32_t>::max()) length = -1;
    int32_t result = int32_t(length);

    // Only SHOW results and the old DESCRIBE look at the name: other results skip decoding it.
    if (!isShow && !oldDescribe) return result;
    const String name = platform::LowerCase(platform::AnsiToUnicode(column.Name));
    if (isShow) {
        const String sql = platform::UpperCase(GetMySQLCommand()->GetSQL());
        const bool slaveStatus = Contains(sql, u"SLAVE") && Contains(sql, u"STATUS");
        const bool v40 = FServerPrimaryVer == 4 && FServerMinorVer == 0;
        const bool v5 = FServerPrimaryVer == 5;
        const int32_t l = result;
        // Rules by precedence: a later one that gives the same length as an earlier one
        // still stands after the rules between them.
        // NOLINTBEGIN(bugprone-branch-clone)
        if (name == u"status" && l <= 10 && Contains(sql, u"STATUS"))
            result = ShowStatusLength;
        else if ((name == u"privilege" || name == u"context") && l < 30 &&
                 Contains(sql, u"PRIVILEGES"))
            result = ShowPrivilegeLength;
        else if ((name == u"state" || name == u"command") && Contains(sql, u"PROCESSLIST"))
            result = 3 * l;
        else if (name == u"slave_io_state" && l < SlaveStateLength && slaveStatus)
            result = SlaveStateLength;
        else if ((name == u"slave_io_running" || name == u"slave_sql_running") && l <= 2 &&
                 slaveStatus)
            result = 3 * l;
        else if ((name == u"last_error" || name == u"last_io_error" || name == u"last_sql_error") &&
                 l < SlaveStateLength && slaveStatus)
            result = SlaveErrorLength;
        else if (!v40 && !v5)
            result = l;
        else if (name == u"create table" && Contains(sql, u"CREATE"))
            result = ShowCreateLength;
        else if (v40)
            result = l;
        else if (name == u"create procedure" && Contains(sql, u"CREATE"))
            result = ShowCreateLength;
        else if (name == u"user" && FServerReleaseVer >= ShowUserHostRelease)
            result = ShowUserLength;
        else if (name == u"host" && FServerReleaseVer >= ShowUserHostRelease)
            result = ShowHostLength;
        // NOLINTEND(bugprone-branch-clone)
        if (v5 && FServerMinorVer == 0 && Contains(sql, u"ENGINES")) result = 3 * result + 1;
    }
    if (oldDescribe && name == u"type") result = OldDescribeTypeLength;
    return result;
}

int32_t TMySQLRecordSet::GetSQLObjectIndex(const String& name, bool& isAlias) {
    TSQLInfo* sqlInfo = GetMySQLCommand()->GetSQLInfo();
    String database, object;
    MySQLInfo()->SplitObjectName(name, database, object);
    database = sqlInfo->NormalizeName(database);
    object = sqlInfo->NormalizeName(object);
    const String key = !database.empty() && database != sqlInfo->NormalizeName(FDatabase)
                           ? sqlInfo->QuoteIfNeed(database) + u"." + sqlInfo->QuoteIfNeed(object)
                           : sqlInfo->QuoteIfNeed(object);
    isAlias = false;
    int32_t index = FTablesInfo->IndexByName(key);
    if (index >= 0) return index;
    index = FTablesInfo->IndexByAlias(key);
    isAlias = index >= 0;
    return index;
}

int32_t TMySQLRecordSet::AddSQLObjectIfNeed(const String& name, bool isView) {
    const String normalized = GetMySQLCommand()->GetSQLInfo()->NormalizeName(name);
    bool isAlias = false;
    int32_t index = GetSQLObjectIndex(normalized, isAlias);
    if (index >= 0) return index;
    TCRTableInfo* table = FTablesInfo->Add();
    table->SetTableName(normalized);
    table->SetIsView(isView);
    return table->GetIndex();
}

void TMySQLRecordSet::ParseFromClause() {
    TMySQLCommand* command = GetMySQLCommand();
    TSQLInfo* sqlInfo = command->GetSQLInfo();
    const String sql = command->GetSQL();
    const String upper = platform::UpperCase(sql);
    TCRTablesInfo references(FTablesInfo->GetTableInfoClass());
    std::vector<String> derivedTables;
    if (FUseHandler) {
        // HANDLER name READ ...: the one table is the name after HANDLER.
        std::unique_ptr<TSQLParser> parser(sqlInfo->GetParserClass()->Create(sql));
        parser->SetOmitBlank(true);
        parser->SetOmitComment(true);
        while (parser->GetNextToken() != tokEnd)
            if (platform::SameText(parser->GetLexem(), u"HANDLER")) {
                if (parser->GetNextToken() != tokEnd)
                    references.Add()->SetTableName(parser->GetLexem());
                break;
            }
    } else if (!Contains(upper, u"SELECT")) {
        const size_t show = upper.find(u"SHOW");
        if (Contains(upper, u"DESC") ||
            (show != String::npos && upper.find(u"COLUMNS", show) != String::npos)) {
            if (TFieldDesc* type = FFields->FindField(u"Type")) {
                type->SetLength(DescribeTypeLength);
                if (!FLongStrings) type->SetDataType(dtMemo);
                type->SetSize(GetBufferSize(type->GetDataType(), type->GetLength()));
            }
        }
        return;
    } else {
        sqlInfo->ParseTablesInfo(sql, &references);
        derivedTables = sqlInfo->ParseDerivedTables(sql);
    }

    auto update = platform::UpdateSection(*FTablesInfo);
    for (int r = 0; r < references.GetCount(); ++r) {
        const TCRTableInfo* reference = references.GetItem(r);
        const String full = sqlInfo->NormalizeName(reference->GetTableName());
        if (full.empty()) throw platform::EDatabaseError(STableNameEmpty);
        String database, tableName;
        MySQLInfo()->SplitObjectName(full, database, tableName);
        const String alias = sqlInfo->NormalizeName(reference->GetTableAlias());
        int32_t index = -1;
        if (!alias.empty()) {
            index = AddSQLObjectIfNeed(alias, false);
            TCRTableInfo* table = FTablesInfo->GetItem(index);
            table->SetTableName(tableName);
            table->SetTableAlias(alias);
        } else {
            bool isAlias = false;
            index = GetSQLObjectIndex(full, isAlias);
            // The server names a column's table without its database, and one statement
            // holds one table of a name: a table of another database is the columns' one.
            if (index < 0 && !database.empty())
                index = GetSQLObjectIndex(sqlInfo->UnQuote(tableName), isAlias);
            // A common-table expression read by its name: the server names it as it names
            // an alias, by which it is marked below; it is no view and no table to add.
            const bool common =
                std::find(derivedTables.begin(), derivedTables.end(), full) != derivedTables.end();
            if (index >= 0 && !common) {
                TCRTableInfo* table = FTablesInfo->GetItem(index);
                // A view selected by its own name: the server names the base table.
                if (table->GetTableName() != table->GetTableAlias() &&
                    table->GetTableAlias() == tableName) {
                    table->SetIsView(true);
                    for (int i = 0; i < FFields->Count(); ++i) {
                        auto* field = static_cast<TCRFieldDesc*>(FFields->GetItems(i));
                        if (field->GetTableInfo() == table) field->SetActualName(field->GetName());
                    }
                }
                table->SetTableAlias(String());
            } else if (!common && FServerPrimaryVer >= 5) {
                index = AddSQLObjectIfNeed(full, true);
            }
        }
        if (index >= 0) FTablesInfo->GetItem(index)->SetTableNameFull(full);
    }
    for (int i = 0; i < FTablesInfo->GetCount(); ++i) {
        TCRTableInfo* table = FTablesInfo->GetItem(i);
        if (table->GetTableNameFull().empty()) table->SetTableNameFull(table->GetTableName());
        table->SetIsDerived(false);
    }
    // The server names a derived table's columns by its alias, as it names a table's.
    for (const String& alias : derivedTables) {
        const int32_t index = FTablesInfo->IndexByAlias(alias);
        if (index >= 0) FTablesInfo->GetItem(index)->SetIsDerived(true);
    }
}

// ---------------------------------------------------------------------------------------
// Fetching

void TMySQLRecordSet::AllocFetchBuffer() {
    if (!FNulls.empty()) return;
    int32_t count = 0;
    for (TFieldDesc* field : FFields->All())
        if (field->GetFieldDescKind() != fdkCalculated)
            count = std::max<int32_t>(count, field->GetFieldNo());
    FNulls.assign(size_t(count), 0);
    FValueLens.assign(size_t(count), 0);
}

void TMySQLRecordSet::FillFetchBlock(PBlockHeader block, bool, int32_t& rowsObtained) {
    TMySQLCommand* command = GetMySQLCommand();
    rowsObtained = 0;
    FMySQLAPI = Connection()->GetMySQLAPI();
    fDirectAPI = DirectOf(FMySQLAPI);
    if (FNulls.empty()) AllocFetchBuffer();
    const bool binary = command->FPrepared && command->Fstmt;
    GatherRowColumns(binary);
    // The row being read when a read fails: the base frees only the rows counted.
    void* partial = nullptr;
    try {
        bool ended = command->FSQLResult == nullptr;
        while (!ended && rowsObtained < FFetchRows) {
            PMYSQL_ROW row = nullptr;
            if (binary) {
                const int32_t status = FMySQLAPI->_mysql_stmt_fetch(command->Fstmt, row);
                if (status != 0 && status != MYSQL_NO_DATA && status != MYSQL_DATA_TRUNCATED)
                    command->CheckStmt(status);
                if (status == MYSQL_NO_DATA) {
                    row = nullptr;
                } else if (fBoundFetch) {
                    void* record =
                        TBlockManager::GetRecordPtr(BlockMan->GetItem(block, rowsObtained));
                    InitRecord(record, false);
                    partial = record;
                    ReadBoundRow(record);
                    partial = nullptr;
                    ++rowsObtained;
                    continue;
                }
            } else {
                row = FMySQLAPI->mysql_fetch_row(command->FSQLResult);
                if (!row) Check();
            }
            if (!row) {
                ended = true;
                break;
            }
            // The lengths array is kept for its count of result columns (each value brings its
            // own length), which the first row of a block gives; a text result's count is the
            // result's own, and no length is ever read.
            if (rowsObtained == 0) {
                if (binary) {
                    FMySQLAPI->_mysql_stmt_fetch_lengths(row, FValueLens);
                } else {
                    const uint32_t columns = FMySQLAPI->mysql_num_fields(command->GetSQLResult());
                    if (FValueLens.size() < columns) FValueLens.resize(columns);
                }
            }
            void* record = TBlockManager::GetRecordPtr(BlockMan->GetItem(block, rowsObtained));
            InitRecord(record, false);
            partial = record;
            ReadRow(record, row, binary);
            partial = nullptr;
            ++rowsObtained;
        }
        if (ended || GetSmartFetchState() == sfDataByKey) {
            const TCommandType type = command->GetCommandType();
            try {
                // A result read to its end has nothing left to drain, unless a break asked
                // for waits to be carried out there.
                ReleaseResult(!FPrepared, !ended || FWaitForFetchBreak);
            } catch (const EMyError& e) {
                // A later statement of the text failed: the server ran nothing after it, and
                // the rows read so far stay, as the client shows them. Its error waits for
                // the next result to be asked for.
                if (FOpenNextState != osError || e.IsFatalError()) throw;
                fNextResultError = std::current_exception();
                command->SetCommandType(type);
                command->ReleaseSwapConnection(false);
            }
            command->SetCursorState(csFetched);
        }
    } catch (...) {
        // The records of the block are dropped by the base; the link is drained.
        if (partial) FreeComplexFields(partial, true);
        try {
            ReleaseResult(false, false);
        } catch (const platform::Exception&) {
        }
        throw;
    }
}

// ---------------------------------------------------------------------------------------
// Properties

bool TMySQLRecordSet::SetProp(int prop, const platform::Variant& value) {
    TMySQLCommand* command = GetMySQLCommand();
    switch (prop) {
        case prFieldsAsString:
            FFieldsAsString = value.AsBoolean();
            return true;
        case prOpenNext:
            command->FOpenNext = value.AsBoolean();
            return true;
        case prCommandTimeout:
            return command->SetProp(prCommandTimeout, value);
        case prNullForZeroDate:
            FNullForZeroDate = value.AsBoolean();
            return true;
        case prNumberFieldsAsString:
            FNumberFieldsAsString = value.AsBoolean();
            return true;
        case prEnableBoolean:
            FEnableBoolean = value.AsBoolean();
            return true;
        case prCreateConnection:
            FCreateConnection = value.AsBoolean();
            return true;
        case prUseHandler:
            FUseHandler = value.AsBoolean();
            return true;
        case prBinaryAsString:
            FBinaryAsString = value.AsBoolean();
            return true;
        case prStringsAsBytes:
            fStringsAsBytes = value.AsBoolean();
            return true;
        default:
            return TCRRecordSet::SetProp(prop, value);
    }
}

bool TMySQLRecordSet::GetProp(int prop, platform::Variant& value) {
    TMySQLCommand* command = GetMySQLCommand();
    switch (prop) {
        case prOpenNext:
            value = command->FOpenNext;
            return true;
        case prCommandTimeout:
            value = command->FCommandTimeout;
            return true;
        case prEnableBoolean:
            value = FEnableBoolean;
            return true;
        case prCreateConnection:
            value = FCreateConnection;
            return true;
        case prBinaryAsString:
            value = FBinaryAsString;
            return true;
        default:
            return TCRRecordSet::GetProp(prop, value);
    }
}

// ---------------------------------------------------------------------------------------
// The command's additional connection

void TMySQLCommand::UseSwapConnection() {
    if (FCursorState == csExecuted || FConnectionSwap) return;
    TMySQLConnection* connection = GetMySQLConnection();
    platform::Assert(connection != nullptr);
    Api().SetTimeout(Handle(), FCommandTimeout);
    if (!FSQLResult) Check(Api().mysql_ping(Handle()));
    TMySQLConnection* additional = nullptr;
    if (connection->GetGetPooledConnection()) {
        additional = dynamic_cast<TMySQLConnection*>(connection->GetGetPooledConnection()());
        platform::Assert(additional != nullptr);
    } else {
        additional = platform::Create<TMySQLConnection>();
        additional->Assign(connection);
    }
    try {
        additional->Connect(String());
        if (connection->GetInternalTransaction()->GetInTransaction())
            additional->GetInternalTransaction()->StartTransaction();
    } catch (...) {
        if (additional->GetPool()) {
            additional->SetIsValid(false);
            additional->ReturnToPool();
        } else {
            platform::Free(additional);
        }
        throw;
    }
    // It never reconnects: its cursor would not survive that.
    additional->SetAdditional(true);
    FConnectionSwap = connection;
    FConnection = additional;
}

void TMySQLCommand::ReleaseSwapConnection(bool killed) {
    if (!FConnectionSwap) return;
    TMySQLConnection* additional = GetMySQLConnection();
    FConnection = FConnectionSwap;
    FConnectionSwap = nullptr;
    // A batch run on the additional connection must not keep it, or a statement on it, once
    // it goes.
    if (FBatchCommand && FBatchCommand->GetConnection() == additional) {
        if (FBatchCommand->GetPrepared()) FBatchCommand->Unprepare();
        FBatchCommand->SetConnection(FConnection);
    }
    platform::ScopeExit release(platform::QuietOnUnwind([this, additional, killed] {
        if (FConnection->GetGetPooledConnection()) {
            additional->SetIsValid(!killed);
            if (additional->GetPool()) {
                additional->ReturnToPool();
                return;
            }
        } else {
            additional->Disconnect();
        }
        platform::Free(additional);
    }));
    TCRTransaction* transaction = additional->GetInternalTransaction();
    if (!killed && transaction->GetInTransaction()) transaction->Commit();
}

}  // namespace dal
