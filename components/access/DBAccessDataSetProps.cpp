// The dataset's stored entries, copying one dataset into another, field information and the
// operations a data provider asks of it.

#include <memory>

#include "components/access/DBAccessConditions.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessDataSetService.h"
#include "components/access/DBAccessEncryption.h"
#include "components/access/DBAccessTransaction.h"
#include "components/access/DBAccessUpdater.h"
#include "driver/CRDataTypeMap.h"
#include "foundation/CRParser.h"
#include "foundation/MemDataFilter.h"
#include "platform/Collections.h"
#include "platform/Fields.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::Variant;

namespace {

// Carries the dataset's settings through component streaming and Assign, answers questions about
// its fields from the driver's record set, and serves a provider that resolves changes through it.
// The provider calls share state: MarkKeyFields gathers key names into FOldKeyFields, on which
// PSGetKeyFields falls back, and PSExecuteStatement runs its text on a separate dataset in the
// update transaction that PSStartTransaction and PSEndTransaction control. Data type map rules cut
// across the field questions: GetFieldDescTypeInfo rejects a rule that has no converter unless
// invalid rules are ignored, and FieldTypeInfoFollowsDescs tells whether rules may be involved.
inline constexpr const char16_t* SUnsupportedDataTypeMapping = u"Unsupported data type mapping: ";

// A type name with the non-zero parts of its length and scale: "name(l,s)", "name(l)",
// "name(,s)" or "name".
String WithLengthAndScale(const String& name, int32_t length, int32_t scale) {
    // A negative part counts as absent, like zero. Length 10 with scale 2 gives "name(10,2)";
    // length 0 with scale 2 gives "name(,2)", where the comma shows that the number is a scale.
    if (length <= 0 && scale <= 0) return name;
    String text = name + u"(";
    if (length > 0) text += platform::IntToStr(length);
    if (scale > 0) text += u"," + platform::IntToStr(scale);
    return text + u")";
}

String Quoted(const String& text) {
    return u"\"" + text + u"\"";
}

// The numeric types whose descriptor length is read as a digit count. For other types, such as
// strings, the length is a size, and GetFieldPrecision answers 0 rather than pass it off as a
// precision.
bool HasPrecision(uint16_t dataType) {
    switch (dataType) {
        case dtInt32:
        case dtInt64:
        case dtSingle:
        case dtFloat:
        case dtBCD:
        case dtFMTBCD:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Stored entries

void TCustomDADataSet::DefineProperties(platform::TFiler* filer) {
    TMemDataSet::DefineProperties(filer);
    // Null when there is no ancestor or it is not an SQL dataset; parameters and macros are then
    // defined with nothing to compare against.
    const auto* ancestor = dynamic_cast<const TCustomDADataSet*>(filer->Ancestor());
    DefineParamsEntry(filer, u"ParamData", *FParams, ancestor ? ancestor->FParams : nullptr);
    DefineMacrosEntry(filer, u"MacroData", *FMacros, ancestor ? ancestor->FMacros : nullptr);
    TCustomDASQL* command = FCommand.get();
    // The last argument decides whether the entry is written, so an empty procedure name leaves no
    // trace in the stream. The closures hold the command pointer, not the dataset, so the command
    // must outlive their use by the filer.
    filer->DefineProperty(
        u"CommandStoredProcName",
        [command](const Variant& value) { command->SetStoredProcName(value.AsString()); },
        [command] { return Variant(command->GetStoredProcName()); },
        !command->GetStoredProcName().empty());
    filer->DefineProperty(
        u"StoredProcIsQuery",
        [command](const Variant& value) { command->SetStoredProcIsQuery(value.AsBoolean()); },
        [command] { return Variant(command->GetStoredProcIsQuery()); },
        command->GetStoredProcIsQuery());
    filer->DefineCollection(u"Conditions", *FWhereConditions);
    FDataTypeMap->DefineRulesEntry(filer, u"DataTypeMap");
}

// ---------------------------------------------------------------------------------------
// Settings and result sets

void TCustomDADataSet::SetDMLRefresh(bool value) {
    if (value == FDMLRefresh) return;
    FDMLRefresh = value;
    // The flag is kept even when no service or generator exists; a generator that does exist holds
    // its own setting and has to be told here.
    if (TDADataSetService* service = DAService())
        if (TDASQLGenerator* generator = service->GetSQLGenerator())
            generator->SetDMLRefresh(value);
}

bool TCustomDADataSet::OpenNext() {
    // Must come first: the result of DAService() is used below without a null test.
    CheckDataSetService();
    return DAService()->OpenNext();
}

TCRCursor* TCustomDADataSet::GetCursor() const {
    return FICommand != nullptr ? FICommand->GetCursor() : nullptr;
}

void TCustomDADataSet::SetCursor(TCRCursor* value) {
    // Assigning the cursor already in place leaves an open dataset open.
    if (value == GetCursor()) return;
    CheckConnection();
    // The rows and the prepared statement belong to the previous cursor, so both go before the
    // command receives the new one. Marking the field definitions as not updated lets them be
    // described again for the new cursor.
    Close();
    UnPrepare();
    GetFieldDefs()->SetUpdated(false);
    // GetCursor allows for a missing driver command, but the two calls below do not, so the driver
    // objects are ensured first.
    CheckIRecordSet();
    FICommand->SetCursor(value);
    FICommand->SetCommandType(ctCursor);
}

void TCustomDADataSet::MarkKeyFields(platform::TDataSet* dataSet) {
    TQuickOpenInfo info;
    bool quickOpened = false;
    // Key information comes from the record set's field descriptors. A closed dataset that has
    // none yet is opened briefly to obtain them; an active one, or one whose descriptors are
    // already there, is used as it stands.
    if (!GetActive() && FConnection != nullptr &&
        (FIRecordSet == nullptr || FIRecordSet->GetFields()->Count() == 0)) {
        QuickOpen(info, false);
        quickOpened = true;
    }
    // Declared before the descriptors are read, so that an exception on the way also ends the
    // temporary open.
    const platform::ScopeExit restore([&] {
        if (quickOpened) Restore(info, true);
    });
    TFieldDescList keyFieldDescs;
    FIRecordSet->GetKeyFieldDescs(keyFieldDescs);
    for (TFieldDesc* desc : keyFieldDescs) {
        platform::TField* field = dataSet->FindField(desc->GetName());
        // The given dataset need not have a field for every key column; those it lacks are neither
        // flagged nor remembered.
        if (field == nullptr) continue;
        // The flag is added to the provider flags already set, which stay in force.
        field->SetProviderFlags(field->GetProviderFlags() | platform::pfInKey);
        // Names are joined with semicolons: starting from an empty list, the keys id and line give
        // "id;line". PSGetKeyFields returns this list when none of this dataset's own fields
        // carries pfInKey.
        if (!FOldKeyFields.empty()) FOldKeyFields += u";";
        FOldKeyFields += field->GetFieldName();
    }
}

// ---------------------------------------------------------------------------------------
// Copying

void TCustomDADataSet::AssignTo(platform::TPersistent* dest) const {
    TMemDataSet::AssignTo(dest);
    auto* d = dynamic_cast<TCustomDADataSet*>(dest);
    // A target of another class keeps just what the base class copied.
    if (d == nullptr) return;
    d->SetConnection(FConnection);
    d->SetTransaction(FTransaction);
    // The field is written directly, so the free notification has to be registered by hand for the
    // target to hear when the transaction is destroyed.
    d->FUpdateTransaction = FUpdateTransaction;
    if (FUpdateTransaction) FUpdateTransaction->FreeNotification(d);
    // ParamCheck goes over before the text, so the target treats the new text under the source's
    // setting. Macros and parameters follow further down, laying the source's values over whatever
    // lists the text produced. FBaseSQL is not copied: the target receives the current text,
    // rewritten or not.
    d->FCommand->SetParamCheck(FCommand->GetParamCheck());
    d->GetSQL().SetText(FCommand->GetSQL().Text());
    // A statement is copied where both datasets have a list for that kind; a list missing in the
    // source leaves the target's text as it was.
    for (size_t type = 0; type < FUpdateSQL.size(); ++type)
        if (FUpdateSQL[type] && d->FUpdateSQL[type])
            d->FUpdateSQL[type]->SetText(FUpdateSQL[type]->Text());
    d->SetFilterSQL(FFilterSQL);
    d->FMacros->Assign(FMacros);
    d->FParams->Assign(FParams);
    d->FDebug = FDebug;
    d->SetFetchRows(FFetchRows);
    d->SetUniDirectional(FUniDirectional);
    d->SetAutoCommit(FAutoCommit);
    d->SetRefreshOptions(FRefreshOptions);
    d->SetUpdatingTable(FUpdatingTable);
    d->SetKeyFields(FKeyFields);
    d->FLockMode = FLockMode;
    d->FDMLRefresh = FDMLRefresh;
    d->FOptions->Assign(FOptions.get());
    d->FDataTypeMap->Assign(FDataTypeMap.get());
    if (FEncryption) d->SetEncryption(*FEncryption);
    d->FSmartFetchOptions->Assign(FSmartFetchOptions.get());
    if (FWhereConditions) d->FWhereConditions->Assign(FWhereConditions);
    d->FCommand->SetStoredProcName(FCommand->GetStoredProcName());
    d->FCommand->SetStoredProcIsQuery(FCommand->GetStoredProcIsQuery());
}

// ---------------------------------------------------------------------------------------
// Field information

platform::TField* TCustomDADataSet::GetField(TFieldDesc* fieldDesc) {
    platform::Assert(fieldDesc != nullptr);
    // Matches by field number rather than by name, so a field whose name differs from the
    // descriptor's is still found. A descriptor without a field on the dataset gives null.
    for (int i = 0; i < GetFieldCount(); ++i) {
        platform::TField* field = GetFields()->Fields(i);
        if (field->GetFieldNo() == fieldDesc->GetFieldNo()) return field;
    }
    return nullptr;
}

uint16_t TCustomDADataSet::GetDataType(const String& fieldName) {
    // Without a record set no name can be resolved, so the caller gets the same kind of error as
    // for an unknown field.
    if (FIRecordSet == nullptr)
        throw platform::Exception(platform::Format(SFieldNotFoundFmt, {fieldName}));
    // Goes through FieldByName, while GetFieldPrecision and GetFieldScale use FindField and test
    // its result for null.
    return FIRecordSet->FieldByName(fieldName)->GetDataType();
}

int32_t TCustomDADataSet::GetFieldPrecision(const String& fieldName) {
    if (FIRecordSet == nullptr)
        throw platform::Exception(platform::Format(SFieldNotFoundFmt, {fieldName}));
    TFieldDesc* desc = FIRecordSet->FindField(fieldName);
    // An unknown name and a type without precision both give 0, so 0 does not tell the caller
    // which of the two it was.
    return desc && HasPrecision(desc->GetDataType()) ? desc->GetLength() : 0;
}

int32_t TCustomDADataSet::GetFieldScale(const String& fieldName) {
    if (FIRecordSet == nullptr)
        throw platform::Exception(platform::Format(SFieldNotFoundFmt, {fieldName}));
    TFieldDesc* desc = FIRecordSet->FindField(fieldName);
    // Follows the rule of GetFieldPrecision: 0 stands for an unknown name, a type outside
    // HasPrecision or a real scale of 0.
    return desc && HasPrecision(desc->GetDataType()) ? desc->GetScale() : 0;
}

TSharedObject* TCustomDADataSet::GetFieldObject(const String& fieldName) {
    if (FIRecordSet == nullptr)
        throw platform::Exception(platform::Format(SFieldNotFoundFmt, {fieldName}));
    TFieldDesc* desc = FIRecordSet->FieldByName(fieldName);
    // The type is checked before the record, so asking for a plain column raises an error even
    // when the dataset has no current row.
    if (!desc->GetIsComplex()) platform::DatabaseError(u"Field is not BLOB");
    platform::TRecordBuffer recBuf = nullptr;
    // No current record is not an error here: the caller must be ready for null.
    if (!GetActiveRecBuf(recBuf) || recBuf == nullptr) return nullptr;
    return FIRecordSet->GetBlob(desc, recBuf);
}

unsigned TCustomDADataSet::TextCodePage() const {
    const TCustomDAConnection* connection = UsedConnection();
    // The driver connection may not exist yet even when a connection is assigned; the base class's
    // code page serves until then.
    if (connection != nullptr && connection->GetIConnection() != nullptr)
        return connection->GetIConnection()->TextCodePage();
    return TMemDataSet::TextCodePage();
}

platform::TStream* TCustomDADataSet::CreateBlobStream(platform::TField* field,
                                                      platform::TBlobStreamMode mode) {
    const platform::TFieldType type = field->GetDataType();
    const bool memo = type == platform::ftMemo || type == platform::ftFmtMemo ||
                      type == platform::ftOraClob || type == platform::ftWideMemo;
    TCustomDAConnection* connection = UsedConnection();
    // Applies to text blobs opened for anything but reading, and only under the connection's
    // ConvertEOL. The blob is converted before the base class builds its stream, so that stream
    // starts from the converted text.
    if (memo && mode != platform::bmRead && connection != nullptr && connection->GetConvertEOL()) {
        if (TBlob* blob = GetBlob(field)) {
            // The conversion is no edit of the user's: nothing to roll back.
            const bool rollback = blob->GetRollbackEnabled();
            blob->SetRollbackEnabled(false);
            // The previous setting comes back when the block ends, even if AddCR throws.
            platform::ScopeExit back([blob, rollback] { blob->SetRollbackEnabled(rollback); });
            blob->AddCR();
        }
    }
    return TMemDataSet::CreateBlobStream(field, mode);
}

platform::TFieldType TCustomDADataSet::GetFieldDescTypeInfo(TFieldDesc* fieldDesc, int& size,
                                                            int& precision, int& scale) const {
    // Descriptors of another class carry no map rule and take the base class's answer, as do those
    // without a rule.
    auto* crDesc = platform::ObjectAs<TCRFieldDesc>(fieldDesc);
    TCRMapRule* rule = crDesc ? crDesc->GetMapRule() : nullptr;
    if (rule == nullptr)
        return TMemDataSet::GetFieldDescTypeInfo(fieldDesc, size, precision, scale);
    // A rule with a converter is shown through the record store's mapped reads.
    if (crDesc->GetOnDemandConverter() != nullptr)
        return TMemDataSet::GetFieldDescTypeInfo(fieldDesc, size, precision, scale);
    // What is left here is a rule without a converter. It raises an error naming both types,
    // unless invalid rules are ignored; then the rule has no say and the base class's type is
    // used.
    if (!FDataTypeMap->GetIgnoreInvalidRules()) {
        const TDBTypeInfo* info = DBTypeInfos().FindTypeInfo(crDesc->GetDBType());
        // A registered type named VARCHAR with length 20 and scale 0 reads "VARCHAR(20)"; an
        // unregistered type number 999 reads "Unknown(999)", so the message still identifies it.
        const String source =
            info ? WithLengthAndScale(info->GetName(), crDesc->GetDBLength(), crDesc->GetDBScale())
                 : u"Unknown(" + platform::IntToStr(crDesc->GetDBType()) + u")";
        const platform::TFieldType targetType = GetFieldTypeOfDataType(rule->GetDataType());
        const String targetName = platform::FieldTypeName(targetType);
        const String target =
            targetName != u"Unknown"
                ? WithLengthAndScale(targetName, rule->GetFieldLength(), rule->GetFieldScale())
                : u"Unknown(" + platform::IntToStr(int(targetType)) + u")";
        throw EUnsupportedDataTypeMapping(String(SUnsupportedDataTypeMapping) + Quoted(source) +
                                          u" to " + Quoted(target));
    }
    return TMemDataSet::GetFieldDescTypeInfo(fieldDesc, size, precision, scale);
}

bool TCustomDADataSet::FieldTypeInfoFollowsDescs(bool eachDesc) const {
    // Rules can come from the dataset, its record set or the connection. One rule at any of these
    // levels is enough for false, without checking whether it matches a field.
    if (FDataTypeMap->Count() > 0) return false;
    // With no record set there are no further rules or descriptors to look at.
    if (!FIRecordSet) return true;
    if (FIRecordSet->GetDataTypeMap()->Count() > 0) return false;
    const TCRConnection* connection = FIRecordSet->GetConnection();
    const TCRMapRules* connectionRules =
        connection != nullptr ? connection->GetDataTypeMap() : nullptr;
    if (connectionRules != nullptr && connectionRules->Count() > 0) return false;
    // A caller that passes false settles for the rule lists alone and skips the walk over the
    // descriptors.
    if (!eachDesc) return true;
    // A descriptor described while a rule was in force keeps it after the rules are gone
    // (a prepared statement is not described again).
    for (TFieldDesc* desc : FIRecordSet->GetFields()->All()) {
        const auto* crDesc = platform::ObjectAs<TCRFieldDesc>(desc);
        if (crDesc != nullptr && crDesc->GetMapRule() != nullptr) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Provider support

int32_t TCustomDADataSet::ExecuteProviderStatement(const String& sql, platform::TParams* params,
                                                   TCustomDADataSet* target) {
    std::unique_ptr<TSQLParser> parser(GetParserClass()->Create(sql));
    // The statement is rebuilt lexeme by lexeme, so blanks must be delivered and strings must keep
    // their quotes. Comments are dropped, so a question mark inside one is not counted as a
    // parameter.
    parser->SetOmitBlank(false);
    parser->SetOmitComment(true);
    parser->SetQuotedString(true);
    String text;
    int ordinal = 0;
    String lexem;
    for (int code = parser->GetNext(lexem); code != tokEnd; code = parser->GetNext(lexem)) {
        // Each positional marker becomes a numbered name: "a = ? AND b = '?' AND c = ?" turns into
        // "a = :1 AND b = '?' AND c = :2". The token test keeps the quoted one as text.
        if (code != tokString && lexem == u"?")
            text += u":" + platform::IntToStr(++ordinal);
        else
            text += lexem;
    }
    target->GetSQL().SetText(text);
    platform::TParams& targetParams = target->GetParams();
    // Values are matched by position. The name is set after Assign, so it agrees with the numbered
    // marker whatever the given parameter was called. Target parameters beyond the given list keep
    // their own value, and an undecided direction becomes input.
    for (int i = 0; i < targetParams.Count(); ++i) {
        platform::TParam* param = targetParams.Items(i);
        if (params != nullptr && i < params->Count()) param->Assign(params->Items(i));
        param->SetName(platform::IntToStr(i + 1));
        if (param->GetParamType() == platform::ptUnknown) param->SetParamType(platform::ptInput);
    }
    target->SetDebug(FDebug);
    target->Execute();
    return target->GetRowsAffected();
}

int32_t TCustomDADataSet::PSExecuteStatement(const String& sql, platform::TParams* params) {
    platform::Assert(FConnection != nullptr);
    // The statement runs on a temporary dataset, so this dataset's SQL, parameters and open rows
    // are untouched. It is destroyed on return, and with it any rows; the other overload hands
    // them to the caller.
    std::unique_ptr<TCustomDADataSet> target(FConnection->CreateDataSet());
    target->SetTransaction(UsedUpdateTransaction());
    return ExecuteProviderStatement(sql, params, target.get());
}

int32_t TCustomDADataSet::PSExecuteStatement(const String& sql, platform::TParams* params,
                                             std::unique_ptr<platform::TDataSet>& resultSet) {
    platform::Assert(FConnection != nullptr);
    std::unique_ptr<TCustomDADataSet> target(FConnection->CreateDataSet());
    target->SetTransaction(UsedUpdateTransaction());
    const int32_t rows = ExecuteProviderStatement(sql, params, target.get());
    // The caller becomes the owner. The move comes after execution, so a failing statement
    // destroys the temporary dataset and leaves resultSet as it was.
    resultSet = std::move(target);
    return rows;
}

String TCustomDADataSet::PSGetKeyFields() {
    // KeyFields set by the user replaces the names remembered by MarkKeyFields, but fields flagged
    // pfInKey still take precedence over both.
    if (!FKeyFields.empty()) FOldKeyFields = FKeyFields;
    String fields;
    for (int i = 0; i < GetFieldCount(); ++i) {
        platform::TField* field = GetFields()->Fields(i);
        if (!(field->GetProviderFlags() & platform::pfInKey)) continue;
        if (!fields.empty()) fields += u";";
        fields += field->GetFieldName();
    }
    return fields.empty() ? FOldKeyFields : fields;
}

String TCustomDADataSet::PSGetTableName() {
    // While open, the driver's updating table is preferred, then UpdatingTable. While closed, the
    // order is the remembered name, UpdatingTable and finally what the SQL's FROM yields; an empty
    // result means none was found.
    if (GetActive()) {
        if (FIRecordSet != nullptr)
            if (const TCRTableInfo* info = FIRecordSet->GetUpdatingTableInfo())
                return info->GetTableName();
        return SQLInfo()->NormalizeName(FUpdatingTable, OptionQuoteNames());
    }
    if (!FOldTableName.empty()) return FOldTableName;
    if (!FUpdatingTable.empty()) return FUpdatingTable;
    const String from = SQLGetFrom(GetSQL().Text());
    return from.empty() ? from : SQLInfo()->NormalizeName(from, OptionQuoteNames());
}

void TCustomDADataSet::PSSetCommandText(const String& text) {
    // Empty text means no change, not an empty statement.
    if (!text.empty()) GetSQL().SetText(text);
}

void TCustomDADataSet::PSEndTransaction(bool commit) {
    // The same three tests guard PSStartTransaction, so a provider's start and end are either both
    // carried out or both ignored as long as AutoCommit does not change in between. When ignored,
    // committing is left to whoever controls the transaction.
    if (!FConnection || !FAutoCommit || !FConnection->GetAutoCommit()) return;
    TDATransaction* transaction = UsedUpdateTransaction();
    if (commit)
        transaction->Commit();
    else
        transaction->Rollback();
}

void TCustomDADataSet::PSStartTransaction() {
    if (!FConnection || !FAutoCommit || !FConnection->GetAutoCommit()) return;
    UsedUpdateTransaction()->StartTransaction();
}

bool TCustomDADataSet::PSInTransaction() {
    TDATransaction* transaction = UsedUpdateTransaction();
    return transaction != nullptr && transaction->GetActive();
}

std::unique_ptr<platform::TIndexDef> TCustomDADataSet::PSGetDefaultOrder() {
    const String orderBy = GetOrderBy();
    // Null tells the provider that the statement has no ordering of its own.
    if (orderBy.empty()) return nullptr;
    TBoolParser parser(orderBy);
    parser.SetOmitBlank(true);
    parser.SetOmitComment(true);
    parser.SetDecSeparator(u'.');
    String fields, descFields, previous;
    auto add = [](String& list, const String& name) {
        if (!list.empty()) list += u";";
        list += name;
    };
    String lexem;
    for (int code = parser.GetNext(lexem); code != tokEnd; code = parser.GetNext(lexem)) {
        // A number is a one-based column position. With the fields id and name, "2 DESC, id" gives
        // the fields "name;id" and the descending fields "name". Positions outside the definitions
        // are skipped.
        if (code == tokNumber) {
            int number = 0;
            platform::TFieldDefs* defs = GetFieldDefs();
            if (!platform::TryStrToInt(lexem, number) || number < 1 || number > defs->Count())
                continue;
            previous = defs->Items(number - 1)->GetName();
            add(fields, previous);
        } else if (code == tokIdent || code == tokString || code > 0) {
            // DESC applies to the last field recognised, which is why previous is kept. Commas,
            // ASC and other lexemes that match no field fall through without effect.
            if (platform::SameText(lexem, u"DESC")) {
                if (!previous.empty()) add(descFields, previous);
            } else if (FindField(lexem) != nullptr) {
                previous = FindField(lexem)->GetFieldName();
                add(fields, previous);
            }
        }
    }
    auto order = std::make_unique<platform::TIndexDef>(String(), fields, platform::TIndexOptions{});
    order->SetDescFields(descFields);
    return order;
}

void TCustomDADataSet::PSSetParams(platform::TParams* params) {
    if (params == nullptr || params->Count() == 0) return;
    // A list at least as long as the dataset's own replaces it whole.
    if (params->Count() >= FParams->Count()) {
        FParams->Assign(params);
        return;
    }
    FParams->BeginUpdate();
    const platform::ScopeExit endUpdate([this] { FParams->EndUpdate(); });
    for (int i = 0; i < params->Count(); ++i) {
        platform::TParam* given = params->Items(i);
        platform::TParam* own = FParams->FindParam(given->GetName());
        // A shorter list is merged: by name first, then by position. The index is valid because
        // the given list has fewer entries than FParams; with three own parameters and two given,
        // i is at most 1.
        if (own == nullptr) own = FParams->Items(i);
        own->Assign(given);
    }
}

void TCustomDADataSet::PSReset() {
    // A closed dataset stays closed; an open one runs its statement again.
    if (!GetActive()) return;
    Close();
    Open();
}

bool TCustomDADataSet::PSUpdateRecord(platform::TUpdateKind updateKind, platform::TDataSet* delta) {
    if (OnUpdateRecord) {
        // The handler has to set uaApplied to claim the record. Any other outcome, including the
        // initial uaFail, passes it on to the updater.
        platform::TUpdateAction action = platform::uaFail;
        OnUpdateRecord(delta, updateKind, action);
        if (action == platform::uaApplied) return true;
    }
    if (delta == nullptr) return false;
    CheckDataSetService();
    // Only an updater that writes statements applies a delta.
    auto* updater = dynamic_cast<TDADataSetUpdater*>(GetDataSetService()->GetUpdater());
    return updater != nullptr && updater->ApplyDeltaRecord(updateKind, delta);
}

}  // namespace dal
