#pragma once

// The switches of an SQL dataset grouped under its Options and SmartFetch properties, and
// the dataset's own user map rules. Most switches are read where they act; a setter also
// pushes its value at once into the dataset's open record set or command.

#include <cstdint>
#include <memory>

#include "components/access/DBAccess.h"
#include "driver/CRAccess.h"
#include "platform/Lists.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

class TCustomDADataSet;

inline constexpr const char16_t* SNoIndexFieldNamesWithLiveBlock =
    u"IndexFieldNames must be empty when LiveBlock is True in SmartFetch mode";

class TDADataSetOptions : public platform::TPersistent {
    PLATFORM_CLASS(TDADataSetOptions, platform::TPersistent)

    explicit TDADataSetOptions(TCustomDADataSet* owner);

    TCustomDADataSet* GetOwnerDataSet() const { return FOwner; }

    bool GetSetFieldsReadOnly() const { return FSetFieldsReadOnly; }
    void SetSetFieldsReadOnly(bool value);
    bool GetRequiredFields() const { return FRequiredFields; }
    void SetRequiredFields(bool value);
    bool GetStrictUpdate() const { return FStrictUpdate; }
    void SetStrictUpdate(bool value) { FStrictUpdate = value; }
    bool GetNumberRange() const { return FNumberRange; }
    void SetNumberRange(bool value);
    bool GetQueryRecCount() const { return FQueryRecCount; }
    void SetQueryRecCount(bool value) { FQueryRecCount = value; }
    bool GetAutoPrepare() const { return FAutoPrepare; }
    void SetAutoPrepare(bool value);
    bool GetReturnParams() const { return FReturnParams; }
    void SetReturnParams(bool value) { FReturnParams = value; }
    bool GetTrimFixedChar() const { return FTrimFixedChar; }
    void SetTrimFixedChar(bool value);
    bool GetTrimVarChar() const { return FTrimVarChar; }
    void SetTrimVarChar(bool value);
    bool GetSetEmptyStrToNull() const { return FSetEmptyStrToNull; }
    void SetSetEmptyStrToNull(bool value);
    bool GetLongStrings() const { return FLongStrings; }
    void SetLongStrings(bool value);
    bool GetRemoveOnRefresh() const { return FRemoveOnRefresh; }
    void SetRemoveOnRefresh(bool value) { FRemoveOnRefresh = value; }
    bool GetFlatBuffers() const { return FFlatBuffers; }
    void SetFlatBuffers(bool value);
    bool GetQuoteNames() const { return FQuoteNames; }
    void SetQuoteNames(bool value);
    TCompressBlobMode GetCompressBlobMode() const { return FCompressBlobMode; }
    void SetCompressBlobMode(TCompressBlobMode value);
    bool GetFullRefresh() const { return FFullRefresh; }
    void SetFullRefresh(bool value);
    bool GetLocalMasterDetail() const { return FLocalMasterDetail; }
    void SetLocalMasterDetail(bool value);
    bool GetFieldsOrigin() const { return FFieldsOrigin; }
    void SetFieldsOrigin(bool value);
    bool GetDefaultValues() const { return FDefaultValues; }
    void SetDefaultValues(bool value);
    bool GetExtendedFieldsInfo() const { return FExtendedFieldsInfo; }
    void SetExtendedFieldsInfo(bool value);
    int32_t GetUpdateBatchSize() const { return FUpdateBatchSize; }
    void SetUpdateBatchSize(int32_t value) { FUpdateBatchSize = value; }
    bool GetUpdateAllFields() const { return FUpdateAllFields; }
    void SetUpdateAllFields(bool value) { FUpdateAllFields = value; }
    bool GetPrepareUpdateSQL() const { return FPrepareUpdateSQL; }
    void SetPrepareUpdateSQL(bool value) { FPrepareUpdateSQL = value; }
    bool GetEnableBCD() const { return FEnableBCD; }
    void SetEnableBCD(bool value);
    bool GetEnableFMTBCD() const { return FEnableFMTBCD; }
    void SetEnableFMTBCD(bool value);
    bool GetMasterFieldsNullable() const { return FMasterFieldsNullable; }
    void SetMasterFieldsNullable(bool value);
    bool GetInsertAllSetFields() const { return FInsertAllSetFields; }
    void SetInsertAllSetFields(bool value);
    // Kept by the dataset itself.
    int GetDetailDelay() const;
    void SetDetailDelay(int value);
    bool GetCacheCalcFields() const;
    void SetCacheCalcFields(bool value);

    // Every option the record set, its store and command take, for a newly bound record set.
    void PassToDriver() const;

protected:
    // Into another options object: every option, the ones with effects through its setters.
    void AssignTo(platform::TPersistent* dest) const override;

    TCustomDADataSet* FOwner;  // not owned: the dataset owns its options

    bool FSetFieldsReadOnly = true;
    bool FRequiredFields = true;
    bool FStrictUpdate = true;
    bool FNumberRange = false;
    bool FQueryRecCount = false;
    bool FAutoPrepare = false;
    bool FReturnParams = false;
    bool FTrimFixedChar = true;
    bool FTrimVarChar = false;
    bool FSetEmptyStrToNull = false;
    bool FLongStrings = true;
    bool FRemoveOnRefresh = true;
    bool FFlatBuffers = false;
    bool FQuoteNames = false;
    TCompressBlobMode FCompressBlobMode = cbNone;
    bool FFullRefresh = false;
    bool FLocalMasterDetail = false;
    bool FFieldsOrigin = false;
    bool FDefaultValues = false;
    bool FExtendedFieldsInfo = false;
    int32_t FUpdateBatchSize = 1;
    bool FUpdateAllFields = false;
    bool FPrepareUpdateSQL = false;
    bool FEnableBCD = false;
    bool FEnableFMTBCD = false;
    bool FMasterFieldsNullable = false;
    bool FInsertAllSetFields = false;

private:
    // The record-set property, when the dataset has a record set.
    void PassToRecordSet(int prop, const platform::Variant& value) const;
    // The command property, when the dataset has a driver command.
    void PassToCommand(int prop, const platform::Variant& value) const;
};

class TSmartFetchOptions : public platform::TPersistent {
    PLATFORM_CLASS(TSmartFetchOptions, platform::TPersistent)

    explicit TSmartFetchOptions(TCustomDADataSet* owner);
    ~TSmartFetchOptions() override;

    bool GetEnabled() const { return FEnabled; }
    // Only while closed.
    void SetEnabled(bool value);
    bool GetLiveBlock() const { return FLiveBlock; }
    // Only while closed.
    void SetLiveBlock(bool value);
    const String& GetPrefetchedFields() const { return FPrefetchedFields; }
    // Only while closed.
    void SetPrefetchedFields(const String& value);
    platform::TStrings* GetSQLGetKeyValues() const { return FSQLGetKeyValues.get(); }
    void SetSQLGetKeyValues(const platform::TStrings* value) { FSQLGetKeyValues->Assign(value); }
    platform::TStrings* GetSQLGetDataValues() const { return FSQLGetDataValues.get(); }
    void SetSQLGetDataValues(const platform::TStrings* value) { FSQLGetDataValues->Assign(value); }

    // The record-set properties, for a newly bound record set.
    void PassToDriver() const;

protected:
    void AssignTo(platform::TPersistent* dest) const override;

    TCustomDADataSet* FOwner;  // not owned: the dataset owns its options
    bool FEnabled = false;
    bool FLiveBlock = true;
    String FPrefetchedFields;
    std::unique_ptr<platform::TStringList> FSQLGetKeyValues;
    std::unique_ptr<platform::TStringList> FSQLGetDataValues;

private:
    // Live blocks release records the local index would still point at.
    void CheckIndexFieldNames() const;
};

// A dataset's own rules; they apply from its next open, so a change closes it.
class TDADataSetMapRules : public TDAMapRules {
    PLATFORM_CLASS(TDADataSetMapRules, TDAMapRules)

    explicit TDADataSetMapRules(TCustomDADataSet* dataSet) : FDataSet(dataSet) {}

    // Through the dataset's field type map.
    uint16_t GetDataType(platform::TFieldType fieldType) const override;

protected:
    void Changed() override;

    TCustomDADataSet* FDataSet;  // not owned: the dataset owns its rules
};

}  // namespace dal
