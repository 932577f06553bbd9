/*
 * Holds a dataset's option values and carries them to the objects that act on them: the dataset
 * itself, its record set, its command and its in-memory data. Setters store the value here and
 * forward it when the target object exists; otherwise it stays in the field until PassToDriver
 * sends the stored values in one go. Options that affect how data is fetched or laid out call
 * CheckInactive before they store anything. AssignTo copies through the setters where a change has
 * side effects, so the destination's own dataset and driver objects follow. The map rules at the
 * end tie type mapping to a dataset in the same way.
 */
#include "components/access/DBAccessDataSetOptions.h"

#include "components/access/DBAccessDataSet.h"
#include "driver/CRProps.h"
#include "platform/DataSetTypes.h"

namespace dal {

using platform::Variant;

// ---------------------------------------------------------------------------------------
// Dataset options

TDADataSetOptions::TDADataSetOptions(TCustomDADataSet* owner) : FOwner(owner) {
    // The other methods use FOwner without a null test, so an options object cannot work without
    // its dataset.
    platform::Assert(owner != nullptr);
}

// Does nothing when there is no record set yet. The caller has already stored the value in its
// field, so PassToDriver can deliver it later.
void TDADataSetOptions::PassToRecordSet(int prop, const Variant& value) const {
    if (TCRRecordSet* recordSet = FOwner->GetIRecordSet()) recordSet->SetProp(prop, value);
}

void TDADataSetOptions::PassToCommand(int prop, const Variant& value) const {
    if (TCRCommand* command = FOwner->GetICommand()) command->SetProp(prop, value);
}

void TDADataSetOptions::SetSetFieldsReadOnly(bool value) {
    if (value == FSetFieldsReadOnly) return;
    FSetFieldsReadOnly = value;
    PassToRecordSet(prSetFieldsReadOnly, value);
}

// The field definitions depend on this flag, so they are marked stale. An open dataset rebuilds
// them at once; a closed one is left with the stale mark.
void TDADataSetOptions::SetRequiredFields(bool value) {
    if (value == FRequiredFields) return;
    FRequiredFields = value;
    FOwner->SetLocalConstraints(value);
    FOwner->GetFieldDefs()->SetUpdated(false);
    if (FOwner->GetActive()) FOwner->GetFieldDefs()->Update();
}

// There is no test for an unchanged value, so the dataset receives the setting on every call.
void TDADataSetOptions::SetNumberRange(bool value) {
    FNumberRange = value;
    FOwner->SetNumberRange(value);
}

void TDADataSetOptions::SetAutoPrepare(bool value) {
    if (value == FAutoPrepare) return;
    // Unpreparing comes before the flag changes, so the statement is released while the old
    // setting still applies. An unchanged value returns earlier and leaves a prepared statement
    // alone.
    FOwner->UnPrepare();
    FAutoPrepare = value;
}

// This goes to the data object rather than the record set, and without CheckInactive, so it can be
// changed while the dataset is open.
void TDADataSetOptions::SetTrimFixedChar(bool value) {
    FTrimFixedChar = value;
    if (TData* data = FOwner->GetData()) data->SetTrimFixedChar(value);
}

void TDADataSetOptions::SetTrimVarChar(bool value) {
    FTrimVarChar = value;
    if (TData* data = FOwner->GetData()) data->SetTrimVarChar(value);
}

void TDADataSetOptions::SetSetEmptyStrToNull(bool value) {
    FSetEmptyStrToNull = value;
    if (TData* data = FOwner->GetData()) data->SetSetEmptyStrToNull(value);
}

void TDADataSetOptions::SetLongStrings(bool value) {
    // CheckInactive runs even when the value is unchanged, because this setter has no early
    // return. It precedes the assignment, so if it throws, the option keeps its old value.
    FOwner->CheckInactive();
    FLongStrings = value;
    PassToRecordSet(prLongStrings, value);
    FOwner->GetFieldDefs()->SetUpdated(false);
}

void TDADataSetOptions::SetFlatBuffers(bool value) {
    FOwner->CheckInactive();
    FFlatBuffers = value;
    PassToRecordSet(prFlatBuffers, value);
}

void TDADataSetOptions::SetQuoteNames(bool value) {
    if (value == FQuoteNames) return;
    FQuoteNames = value;
    if (TCRCommand* command = FOwner->GetICommand()) {
        command->SetProp(prQuoteNames, value);
        // The quoting is part of the statement: an open dataset reopens with the new text.
        const bool wasActive = FOwner->GetActive();
        // The active state has to be read before this call, since closing clears it. The statement
        // is marked modified between Close and Open so that the reopening sees the mark. A dataset
        // that was closed stays closed, and without a command only the field changes.
        FOwner->Close();
        FOwner->MarkSQLModified();
        if (wasActive) FOwner->Open();
    }
}

void TDADataSetOptions::SetCompressBlobMode(TCompressBlobMode value) {
    if (value == FCompressBlobMode) return;
    FOwner->CheckInactive();
    FCompressBlobMode = value;
    // The enum is converted to a 32-bit integer so that the property value carries a plain number.
    // PassToDriver uses the same conversion.
    PassToRecordSet(prCompressBlob, int32_t(value));
    FOwner->GetFieldDefs()->SetUpdated(false);
}

void TDADataSetOptions::SetFullRefresh(bool value) {
    if (value == FFullRefresh) return;
    FFullRefresh = value;
    PassToRecordSet(prFullRefresh, value);
}

void TDADataSetOptions::SetLocalMasterDetail(bool value) {
    if (value == FLocalMasterDetail) return;
    FOwner->CheckInactive();
    FLocalMasterDetail = value;
    // The filter is updated after the field is stored, so code that reads the option during the
    // update sees the new value.
    FOwner->UpdateMasterFilter();
    // The parameter condition of the link leaves the statement.
    if (value) FOwner->MarkSQLModified();
}

void TDADataSetOptions::SetFieldsOrigin(bool value) {
    if (value == FFieldsOrigin) return;
    FOwner->CheckInactive();
    FFieldsOrigin = value;
    PassToRecordSet(prFieldsOrigin, value);
}

void TDADataSetOptions::SetDefaultValues(bool value) {
    if (value == FDefaultValues) return;
    FOwner->CheckInactive();
    FDefaultValues = value;
    PassToRecordSet(prDefaultValues, value);
}

void TDADataSetOptions::SetExtendedFieldsInfo(bool value) {
    if (value == FExtendedFieldsInfo) return;
    FOwner->CheckInactive();
    FExtendedFieldsInfo = value;
    PassToRecordSet(prExtendedFieldsInfo, value);
}

void TDADataSetOptions::SetEnableBCD(bool value) {
    if (value == FEnableBCD) return;
    FOwner->CheckInactive();
    FEnableBCD = value;
    PassToCommand(prEnableBCD, value);
}

void TDADataSetOptions::SetEnableFMTBCD(bool value) {
    if (value == FEnableFMTBCD) return;
    FOwner->CheckInactive();
    FEnableFMTBCD = value;
    PassToCommand(prEnableFMTBCD, value);
}

void TDADataSetOptions::SetMasterFieldsNullable(bool value) {
    if (value == FMasterFieldsNullable) return;
    FMasterFieldsNullable = value;
    // Called after the field is stored, so the master check works with the new setting.
    FOwner->CheckMasterChanged(nullptr);
}

void TDADataSetOptions::SetInsertAllSetFields(bool value) {
    if (value == FInsertAllSetFields) return;
    FOwner->CheckInactive();
    FInsertAllSetFields = value;
    PassToRecordSet(prInsertAllSetFields, value);
}

// The delay is kept by the dataset, not here; this getter and its setter only relay it, so there
// is no second copy to keep in step.
int TDADataSetOptions::GetDetailDelay() const {
    return FOwner->GetDetailDelay();
}

void TDADataSetOptions::SetDetailDelay(int value) {
    FOwner->SetDetailDelay(value);
}

bool TDADataSetOptions::GetCacheCalcFields() const {
    return FOwner->GetCacheCalcFields();
}

void TDADataSetOptions::SetCacheCalcFields(bool value) {
    // The comparison uses the dataset's own value because this class keeps no field for it.
    // Setting the same value again is therefore accepted on an open dataset.
    if (value == FOwner->GetCacheCalcFields()) return;
    FOwner->CheckInactive();
    FOwner->SetCacheCalcFields(value);
}

// Repeats every forward the setters make to the record set, command and data object, using the
// stored fields. An option newly forwarded by a setter must be added here too, or a driver object
// created after the setter ran would miss it.
void TDADataSetOptions::PassToDriver() const {
    PassToRecordSet(prSetFieldsReadOnly, FSetFieldsReadOnly);
    PassToRecordSet(prLongStrings, FLongStrings);
    PassToRecordSet(prFlatBuffers, FFlatBuffers);
    PassToRecordSet(prCompressBlob, int32_t(FCompressBlobMode));
    PassToRecordSet(prFullRefresh, FFullRefresh);
    PassToRecordSet(prFieldsOrigin, FFieldsOrigin);
    PassToRecordSet(prDefaultValues, FDefaultValues);
    PassToRecordSet(prExtendedFieldsInfo, FExtendedFieldsInfo);
    PassToRecordSet(prInsertAllSetFields, FInsertAllSetFields);
    PassToCommand(prQuoteNames, FQuoteNames);
    PassToCommand(prEnableBCD, FEnableBCD);
    PassToCommand(prEnableFMTBCD, FEnableFMTBCD);
    if (TData* data = FOwner->GetData()) {
        data->SetTrimFixedChar(FTrimFixedChar);
        data->SetTrimVarChar(FTrimVarChar);
        data->SetSetEmptyStrToNull(FSetEmptyStrToNull);
    }
}

// The destination must be non-null, and inactive if it is an options object: SetLongStrings and
// SetFlatBuffers call CheckInactive even when the values already match. Assignments made before a
// throw are not undone.
void TDADataSetOptions::AssignTo(platform::TPersistent* dest) const {
    if (!dest->InheritsFrom(TDADataSetOptions::StaticClassInfo())) {
        TPersistent::AssignTo(dest);
        return;
    }
    auto* d = static_cast<TDADataSetOptions*>(dest);
    d->SetSetFieldsReadOnly(FSetFieldsReadOnly);
    d->SetRequiredFields(FRequiredFields);
    d->FStrictUpdate = FStrictUpdate;
    d->SetNumberRange(FNumberRange);
    d->FQueryRecCount = FQueryRecCount;
    d->SetAutoPrepare(FAutoPrepare);
    d->FReturnParams = FReturnParams;
    d->SetTrimFixedChar(FTrimFixedChar);
    d->SetLongStrings(FLongStrings);
    d->FRemoveOnRefresh = FRemoveOnRefresh;
    d->SetFlatBuffers(FFlatBuffers);
    d->SetQuoteNames(FQuoteNames);
    // Reads the delay from the source's dataset and writes it to the destination's dataset.
    d->SetDetailDelay(GetDetailDelay());
    d->SetCompressBlobMode(FCompressBlobMode);
    d->SetLocalMasterDetail(FLocalMasterDetail);
    d->SetCacheCalcFields(GetCacheCalcFields());
    d->SetFieldsOrigin(FFieldsOrigin);
    d->SetDefaultValues(FDefaultValues);
    d->SetFullRefresh(FFullRefresh);
    d->SetTrimVarChar(FTrimVarChar);
    d->SetSetEmptyStrToNull(FSetEmptyStrToNull);
    d->SetExtendedFieldsInfo(FExtendedFieldsInfo);
    d->SetEnableBCD(FEnableBCD);
    d->SetEnableFMTBCD(FEnableFMTBCD);
    d->SetInsertAllSetFields(FInsertAllSetFields);
    d->FUpdateBatchSize = FUpdateBatchSize;
    d->FUpdateAllFields = FUpdateAllFields;
    d->FPrepareUpdateSQL = FPrepareUpdateSQL;
    d->FMasterFieldsNullable = FMasterFieldsNullable;
}

// ---------------------------------------------------------------------------------------
// Smart-fetch options

TSmartFetchOptions::TSmartFetchOptions(TCustomDADataSet* owner)
    : FOwner(owner),
      FSQLGetKeyValues(std::make_unique<platform::TStringList>()),
      FSQLGetDataValues(std::make_unique<platform::TStringList>()) {
    platform::Assert(owner != nullptr);
}

TSmartFetchOptions::~TSmartFetchOptions() = default;

// Live block and index field names exclude each other. The test is made when either live block or
// smart fetch is switched on.
void TSmartFetchOptions::CheckIndexFieldNames() const {
    if (!FOwner->GetIndexFieldNames().empty())
        platform::DatabaseError(SNoIndexFieldNamesWithLiveBlock, FOwner);
}

void TSmartFetchOptions::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FOwner->CheckInactive();
    // Checked again here because index field names may have been set after live block was turned
    // on. Switching off needs no check.
    if (value && FLiveBlock) CheckIndexFieldNames();
    FEnabled = value;
    if (TCRRecordSet* recordSet = FOwner->GetIRecordSet())
        recordSet->SetSmartFetchState(value ? sfMetaInfo : sfNone);
}

void TSmartFetchOptions::SetLiveBlock(bool value) {
    if (value == FLiveBlock) return;
    FOwner->CheckInactive();
    if (value) CheckIndexFieldNames();
    FLiveBlock = value;
    if (TCRRecordSet* recordSet = FOwner->GetIRecordSet())
        recordSet->SetProp(prLiveBlockOnSmartFetch, value);
}

void TSmartFetchOptions::SetPrefetchedFields(const String& value) {
    if (value == FPrefetchedFields) return;
    FOwner->CheckInactive();
    FPrefetchedFields = value;
    if (TCRRecordSet* recordSet = FOwner->GetIRecordSet())
        recordSet->SetProp(prPrefetchedFields, value);
}

// Sends the stored settings to the record set, or does nothing if there is none. FEnabled true
// becomes sfMetaInfo and false becomes sfNone, as in SetEnabled.
void TSmartFetchOptions::PassToDriver() const {
    TCRRecordSet* recordSet = FOwner->GetIRecordSet();
    if (recordSet == nullptr) return;
    recordSet->SetProp(prLiveBlockOnSmartFetch, FLiveBlock);
    recordSet->SetProp(prPrefetchedFields, FPrefetchedFields);
    recordSet->SetSmartFetchState(FEnabled ? sfMetaInfo : sfNone);
    // The list is read when the callback runs, so later edits to the key query are picked up
    // without calling PassToDriver again. The callback holds a raw pointer to this object and is
    // valid only while the object lives.
    recordSet->GetKeyValuesSQL = [this] { return FSQLGetKeyValues->Text(); };
}

void TSmartFetchOptions::AssignTo(platform::TPersistent* dest) const {
    if (!dest->InheritsFrom(TSmartFetchOptions::StaticClassInfo())) {
        TPersistent::AssignTo(dest);
        return;
    }
    auto* d = static_cast<TSmartFetchOptions*>(dest);
    // With a destination that has both flags off and a source that has both on, this call skips
    // the index field check because live block is still off; the next call then performs it.
    d->SetEnabled(FEnabled);
    d->SetLiveBlock(FLiveBlock);
    d->SetPrefetchedFields(FPrefetchedFields);
    d->FSQLGetKeyValues->Assign(FSQLGetKeyValues.get());
    d->FSQLGetDataValues->Assign(FSQLGetDataValues.get());
}

// ---------------------------------------------------------------------------------------
// Dataset map rules

uint16_t TDADataSetMapRules::GetDataType(platform::TFieldType fieldType) const {
    // An attached dataset supplies the type map, so the result follows that dataset's mapping
    // class. Without one, the base class mapping applies.
    return FDataSet ? FDataSet->GetFieldTypeMapClass()->GetDataType(fieldType, 0)
                    : TDAMapRules::GetDataType(fieldType);
}

void TDADataSetMapRules::Changed() {
    // Closes the dataset so that it does not stay open on fields built under the old rules. Unlike
    // SetQuoteNames, this does not reopen it; that is left to the caller.
    if (FDataSet) FDataSet->Close();
}

}  // namespace dal
