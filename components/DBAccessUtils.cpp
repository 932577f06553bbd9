/*
 * Gives other components one way to reach the statement, parameters, transaction and counters of
 * either a dataset or a command. Calls that concern the statement text go through CommandOf, which
 * maps a dataset to its internal command and a command to itself. Where a dataset has its own
 * answer, such as its rows affected, it is asked first and CommandOf serves the rest. A component
 * of neither kind ends in an exception from WrongClass.
 */
#include "components/DBAccessUtils.h"

#include "components/DBAccessDataSet.h"
#include "components/DBAccessSQL.h"
#include "components/DBAccessTransaction.h"
#include "components/DBAccessUpdateSQL.h"
#include "platform/Guards.h"

namespace dal {

// A null component is reported as "Obj is nil", since there is no object to ask for its class
// name.
void TDBAccessUtils::WrongClass(platform::TComponent* obj) {
    throw platform::Exception(u"Obj is " + (obj ? obj->ClassName() : String(u"nil")));
}

// A null obj fails both casts and so reaches WrongClass too. The reference returned belongs to the
// component and must not outlive it.
TCustomDASQL& TDBAccessUtils::CommandOf(platform::TComponent* obj) {
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) return *dataSet->FCommand;
    auto* command = dynamic_cast<TCustomDASQL*>(obj);
    if (command == nullptr) WrongClass(obj);
    return *command;
}

TCustomDAConnection* TDBAccessUtils::UsedConnection(platform::TComponent* obj) {
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) return dataSet->UsedConnection();
    return CommandOf(obj).UsedConnection();
}

TDATransaction* TDBAccessUtils::UsedTransaction(platform::TComponent* obj) {
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) return dataSet->UsedTransaction();
    return CommandOf(obj).UsedTransaction();
}

int32_t TDBAccessUtils::GetRowsAffected(platform::TComponent* obj) {
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) return dataSet->GetRowsAffected();
    return CommandOf(obj).GetRowsAffected();
}

int32_t TDBAccessUtils::GetParamsProcessed(platform::TComponent* obj) {
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) return dataSet->GetParamsProcessed();
    return CommandOf(obj).GetParamsProcessed();
}

TCRCommand* TDBAccessUtils::GetICommand(platform::TComponent* obj) {
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) return dataSet->FICommand;
    return CommandOf(obj).GetICommand();
}

String TDBAccessUtils::GetSQLText(platform::TComponent* obj) {
    return CommandOf(obj).GetSQL().Text();
}

platform::TStringList* TDBAccessUtils::GetUpdateSQLIndex(TCustomDADataSet* dataSet,
                                                         TStatementType type) {
    if (TCustomDAUpdateSQL* updateObject = dataSet->GetUpdateObject()) {
        // Null here means that a component handles this kind, which differs from an empty list, so
        // callers have to test the result before using it.
        if (updateObject->GetObjectIndex(type) != nullptr) return nullptr;
        // Only a missing list falls through to the dataset's own; a list that exists but is empty
        // is still returned.
        if (platform::TStringList* list = updateObject->GetSQLText(type)) return list;
    }
    return dataSet->GetUpdateSQL(type);
}

void TDBAccessUtils::GetKeyAndDataFields(TCustomDADataSet* dataSet, TKeyAndDataFields& fields,
                                         bool forceUseAllKeyFields) {
    platform::Assert(dataSet->FIRecordSet != nullptr);
    dataSet->FIRecordSet->GetKeyAndDataFields(fields, forceUseAllKeyFields);
}

int64_t TDBAccessUtils::GetMultiTransactionID(TDATransaction* transaction) {
    TCRTransaction* driver = transaction->GetITransaction();
    // The null test has to come first, as a transaction may have no driver object yet.
    if (driver == nullptr || !driver->GetInTransaction()) return 0;
    return driver->GetMultiTransactionID();
}

void TDBAccessUtils::SetSQLText(platform::TComponent* obj, const String& sql, bool lockScanParams,
                                bool lockMacros) {
    TCustomDASQL& command = CommandOf(obj);
    // Both flags must be set before SetText and hold only for this call. They are assigned, not
    // merged: passing false clears a flag that was set, and the earlier value returns at the end,
    // also after an exception.
    platform::Restore<bool> scan(command.FLockScanParams, lockScanParams);
    platform::Restore<bool> macros(command.FLockMacros, lockMacros);
    command.GetSQL().SetText(sql);
}

void TDBAccessUtils::Execute(platform::TComponent* obj) {
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) {
        dataSet->Execute();
        return;
    }
    CommandOf(obj).Execute();
}

void TDBAccessUtils::SetLockDebug(platform::TComponent* obj, bool value) {
    // A dataset's internal command traces its own prepare: it is silenced with the dataset.
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) dataSet->FLockDebug = value;
    // For a dataset this reaches the internal command, so both flags change together; for a plain
    // command it is the only one set.
    CommandOf(obj).FLockDebug = value;
}

bool TDBAccessUtils::GetLockDebug(platform::TComponent* obj) {
    // The dataset's own flag is enough here, because SetLockDebug writes the same value to the
    // dataset and its command.
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(obj)) return dataSet->FLockDebug;
    return CommandOf(obj).FLockDebug;
}

TDAParams& TDBAccessUtils::GetParams(platform::TComponent* obj) {
    return CommandOf(obj).GetParams();
}

platform::TStringList& TDBAccessUtils::GetSQL(platform::TComponent* obj) {
    return CommandOf(obj).GetSQL();
}

}  // namespace dal
