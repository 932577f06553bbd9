#pragma once

// The updater of an SQL dataset: it writes the changes of one TCustomDADataSet to the server.
// For every step of the record store (append, update, delete, lock, refresh) it chooses one
// statement (an update object's, the dataset's own SQLInsert ... SQLRefresh, or a generated
// one), runs it through an update query of the same connection, binds its parameters to the
// record's values, checks the affected row count and copies returned values back.
//
// Files of the unit: DBAccessUpdater.cpp (statements, execution, parameter binding, returned
// values), DBAccessUpdaterLocks.cpp (record locks, refresh, batch, quick refresh, delta apply).

#include <array>
#include <cstdint>
#include <memory>

#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessParams.h"
#include "driver/CRAccessParams.h"
#include "driver/DASQLGenerator.h"
#include "foundation/CLRClasses.h"
#include "foundation/MemDS.h"
#include "platform/DataSetTypes.h"
#include "platform/Variants.h"

namespace dal {

class TDADataSetService;

inline constexpr const char16_t* SUpdateFailedFound = u"Update failed. Found %d records";
inline constexpr const char16_t* SRefreshFailed = u"Refresh failed. Found %d records";
inline constexpr const char16_t* SRecordChanged = u"Record was changed by another user";
inline constexpr const char16_t* SNoCorrespondParam = u"Not found field corresponding parameter %s";
inline constexpr const char16_t* SUnknownParamDataType = u"Unknown data type of parameter %s";
inline constexpr const char16_t* SUpdateObjectEmptySQL =
    u"SQL property of InsertObject, ModifyObject, DeleteObject or RefreshObject cannot be empty";
inline constexpr const char16_t* SKeyFieldsRequired = u"Unique key fields required";

// Who started the transaction that holds a record lock.
enum TLockTrStarted {
    ltsNone = 0,
    ltsOnLock = 1,
    ltsOnLockCachedUpdates = 2,
    ltsBeforeLockCachedUpdates = 3,
};

// The names of the set's kinds without their "st" prefix, joined by "," ("Lock,Refresh"): the
// caption under which the monitor shows an update statement.
String StatementTypesCaption(TStatementTypes statementTypes);

class TDADataSetUpdater : public TDataSetUpdater {
    PLATFORM_CLASS(TDADataSetUpdater, TDataSetUpdater)

    // The service must be a TDADataSetService; the dataset is its dataset.
    explicit TDADataSetUpdater(TDataSetService* owner);
    ~TDADataSetUpdater() override;

    // ----- The record store's steps
    bool PerformAppend() override;
    bool PerformDelete() override;
    bool PerformUpdate() override;
    void CacheChanged() override;
    void CacheApplied() override;
    void CacheCanceled() override;
    bool IsBatchUpdate() override;
    bool IsBatchFull() override;
    void FlushBatch() override;

    // ----- Server-specific answers
    // True: output and result parameters are nulled before execution and only non-input
    // parameters receive returned values.
    virtual bool UseParamType(TDAParam* /*param*/) { return false; }
    virtual void SetDefaultParamType(TDAParam* param);
    virtual bool NeedReturnParams();
    // True: returned values come back as a result row rather than as output parameters.
    virtual bool ReturnedValuesAsRow() { return false; }
    virtual String GetBatchSeparator() { return u";"; }
    virtual bool NeedSeparateRefresh();
    virtual bool NeedConnectionOnInsert() { return false; }
    virtual bool NeedConnectionOnEdit() { return false; }
    virtual bool NeedConnection();
    virtual bool CanRefreshOnLock() { return true; }
    virtual bool GetIdentityFieldValue(platform::Variant& /*value*/) { return false; }
    virtual bool UseSavepoints() { return true; }
    virtual void BeginLockTransaction(const String& savepoint, bool cached);
    virtual void EndLockTransaction(const String& savepoint, bool cached);
    // The field a parameter of a user statement names: "OLD_" marks the old value, "MAS_" in a
    // detail the master's field, a leading digit a field number.
    virtual platform::TField* FieldByParamName(const String& paramName, bool& old, bool& master,
                                               int& fieldNo);
    // The dataset's own statement of that kind; a refresh "WHERE ..." and a lock "FOR ..."
    // become complete statements.
    virtual String GetUpdateStatement(TStatementType statementType);
    virtual void CheckUpdateQuery(TStatementType statementType);
    virtual void SetUpdateQueryOptions(TStatementType /*statementType*/) {}
    // Chooses or generates the statement of the kinds into the update query; an empty sql
    // means the statement is to be found or generated.
    virtual void PrepareUpdateSQL(const String& sql, TStatementTypes statementTypes, bool generate);
    virtual void ExecuteUpdateQuery(TStatementTypes statementTypes);
    virtual bool IsRefreshQuickField(TFieldDesc* /*fieldDesc*/) { return false; }
    virtual void SaveMaxRefreshQuickValue(TFieldDesc* /*fieldDesc*/,
                                          const platform::Variant& /*value*/) {}
    // ----- The dataset's steps
    virtual void InsertRecordStart() {}
    virtual void EditRecordStart();
    virtual void DeleteRecordStart();
    virtual void CancelRecord();
    virtual void BeginCachedLock();
    virtual void ForgetCachedLock();
    virtual void EndCachedLockWhenClean();
    virtual void EndCachedLockWhenDirty();
    virtual bool PerformLock();
    virtual bool PerformUnLock();
    virtual bool PerformUpdateOrDelete(TStatementType statementType);
    virtual bool PerformRefreshRecord();
    virtual bool PerformRefreshRecordInUpdate();
    virtual bool BatchUpdateSupported() { return true; }
    virtual String PrepareBatchSQL(const String& sql) { return sql; }
    // Equal as variants, or dates within about one millisecond.
    virtual bool IsEqualValues(const platform::Variant& value1, const platform::Variant& value2);
    virtual bool GetDefaultExpressionValue(const String& /*expression*/,
                                           platform::Variant& /*value*/) {
        return false;
    }
    // Runs one statement for the kinds; false when the statement was empty and nothing ran.
    virtual bool PerformSQL(const String& sql, TStatementTypes statementTypes);

    // ----- Other operations
    // Fills the update query's parameters from the record, the master or the dataset.
    void WriteUQParams(TStatementTypes statementTypes);
    // The first field of the first row of a one-value SELECT.
    platform::Variant SelectDbValue(const String& operationName, const String& sql);
    // Unprepares every update query; the dataset unprepares or loses its connection.
    void ReleaseUpdateQueries();
    bool RefreshQuick(bool checkDeleted);
    // One record of a provider's delta, through the user statement of its kind.
    bool ApplyDeltaRecord(platform::TUpdateKind updateKind, platform::TDataSet* delta);

    TCheckMode GetCheckMode() const { return FCheckMode; }
    void SetCheckMode(TCheckMode value) { FCheckMode = value; }
    TDATransaction* GetFixedTransaction() const { return FFixedTransaction; }
    TLockTrStarted GetLockTrStarted() const { return FLockTrStarted; }
    // The update query of the statement being prepared or run; null outside.
    platform::TComponent* GetUpdateQuery() const { return FUpdateQuery; }
    // The update query as a dataset; null when there is none or it is a command.
    TCustomDADataSet* GetUpdateDataSet() const;

protected:
    // ----- The dataset's bracket and readers
    void BeginConnection();
    void EndConnection();
    TLockMode LockMode() const;
    TCustomDAUpdateSQL* UpdateObject() const;
    TCRRecordSet* IRecordSet() const;
    TCRCommand* ICommand() const;
    TCustomDAConnection* UsedConnection() const;
    TDATransaction* UsedTransaction() const;
    TDATransaction* UsedUpdateTransaction() const;
    // The parameter names of a generated statement stand for themselves, except where the
    // statement carries the dataset's own parameters or refreshes changed rows.
    bool NeedsParamSubstitution(TStatementTypes statementTypes) const;

    // ----- Returned values
    // The update query's current row into the record; changed tells whether a change-marker
    // column differed.
    void CopyReturnedRow(bool& changed, TStatementTypes statementTypes);
    // The update query's output parameters into the record.
    void CopyReturnedParams();

    // ----- Helpers of the statement steps
    // After an update or delete without a statement: under StrictUpdate a change that the
    // server would never see fails as a statement that found no row.
    void CheckNothingLost(TStatementType statementType);
    // Whether a data field's value differs between the old and the new record.
    bool RecordModified();
    void SetIdentityFieldValue();
    bool DisconnectedMode() const;
    // An update object's component as the update query of the statement.
    void UseUpdateObjectComponent(platform::TComponent* component);
    // The kind whose statement serves the set: its one member, the lock for a lock with
    // refresh, else stCustom.
    static TStatementType KindOf(TStatementTypes statementTypes);
    // While cached updates are applied in batches, a statement of this set is only collected.
    bool CollectsIntoBatch(TStatementTypes statementTypes);
    // A user statement of a batch with its parameters renamed P_<number>_<name>.
    String IndexedUserText(const String& text);
    // The row and affected-count checks after a statement ran, and the copy of what it
    // returned.
    void CheckRows(TStatementTypes statementTypes);
    void ReleaseParamObjects(TDAParams& params);
    bool UseOldValue(bool old) const;
    void WriteFieldParam(TDAParam& param, platform::TField* field, bool old, bool master,
                         int fieldNo, const String& paramName);
    void WriteUnboundParam(TDAParam& param, const String& name, bool old,
                           TStatementTypes statementTypes);
    // The record's value of the descriptor, old or new, into the parameter.
    void WriteDescParam(TDAParam& param, TFieldDesc* desc, bool old);

    // ----- Quick refresh (DBAccessUpdaterLocks.cpp)
    void CheckDeletedRecords();
    void RefreshQuickRecords();

    // ----- State
    bool FIsUsedIndexNameForFields = false;
    TCustomDADataSet* FDataSet;                   // not owned: the service's dataset
    TDADataSetService* FDataSetService;           // not owned: the service owns this updater
    TDATransaction* FFixedTransaction = nullptr;  // not owned: the transaction of a lock
    TLockTrStarted FLockTrStarted = ltsNone;
    std::array<std::unique_ptr<platform::TComponent>, stRecCount + 1> FUpdateComponents;
    // Not owned: one of FUpdateComponents or an update object's component.
    platform::TComponent* FUpdateQuery = nullptr;
    std::unique_ptr<TDAParamsInfo> FParamsInfo;
    std::unique_ptr<WideStringBuilder> FBatchSQLs;
    std::unique_ptr<TDAParams> FBatchParams;
    int32_t FBatchStatements = 0;
    bool FRefreshInUpdate = false;
    TCheckMode FCheckMode = cmException;
};

}  // namespace dal
