#pragma once

// Reaches into datasets and commands on behalf of the other components of the unit: the
// statement text set without a rescan, the execution of either kind of statement component,
// and the switch that keeps a component's own statements off the SQL monitor.

#include <cstdint>

#include "components/DBAccessDataSet.h"
#include "platform/Lists.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

class TCustomDASQL;
class TDAParams;
class TDATransaction;
class TCustomDAConnection;

class TDBAccessUtils {
public:
    // The component's SQL text; lockScanParams keeps its parameter objects, lockMacros its
    // macros. The component must be a TCustomDADataSet or a TCustomDASQL.
    static void SetSQLText(platform::TComponent* obj, const String& sql, bool lockScanParams,
                           bool lockMacros);
    // Runs the dataset's or the command's statement once.
    static void Execute(platform::TComponent* obj);
    // While set, the component's statements do not reach the SQL monitor.
    static void SetLockDebug(platform::TComponent* obj, bool value);
    static bool GetLockDebug(platform::TComponent* obj);
    static TDAParams& GetParams(platform::TComponent* obj);
    static platform::TStringList& GetSQL(platform::TComponent* obj);

    // A dataset's or a command's; any other component is an internal error naming its class.
    static TCustomDAConnection* UsedConnection(platform::TComponent* obj);
    static TDATransaction* UsedTransaction(platform::TComponent* obj);
    static int32_t GetRowsAffected(platform::TComponent* obj);
    static int32_t GetParamsProcessed(platform::TComponent* obj);
    static TCRCommand* GetICommand(platform::TComponent* obj);
    static String GetSQLText(platform::TComponent* obj);

    // Datasets.
    static TCRRecordSet* GetIRecordSet(TCustomDADataSet* dataSet) { return dataSet->FIRecordSet; }
    static void CheckIRecordSet(TCustomDADataSet* dataSet) { dataSet->CheckIRecordSet(); }
    static const String& GetUpdatingTable(TCustomDADataSet* dataSet) {
        return dataSet->GetUpdatingTable();
    }
    static void SetUpdatingTable(TCustomDADataSet* dataSet, const String& value) {
        dataSet->SetUpdatingTable(value);
    }
    static bool GetFetchAll(TCustomDADataSet* dataSet) { return dataSet->GetFetchAll(); }
    static void SetFetchAll(TCustomDADataSet* dataSet, bool value) { dataSet->SetFetchAll(value); }
    static TLockMode GetLockMode(TCustomDADataSet* dataSet) { return dataSet->GetLockMode(); }
    static void SetLockMode(TCustomDADataSet* dataSet, TLockMode value) {
        dataSet->SetLockMode(value);
    }
    static int64_t GetLastInsertId(TCustomDADataSet* dataSet) { return dataSet->FLastInsertId; }
    static TStatementTypes GetUpdateSQLStatementTypes(TCustomDADataSet* dataSet) {
        return dataSet->GetUpdateSQLStatementTypes();
    }
    // Null when the update object has a component for the kind; else the update object's
    // list of the kind when it has one, else the dataset's own.
    static platform::TStringList* GetUpdateSQLIndex(TCustomDADataSet* dataSet, TStatementType type);
    // The record set's key and data field descriptors; a record set must exist.
    static void GetKeyAndDataFields(TCustomDADataSet* dataSet, TKeyAndDataFields& fields,
                                    bool forceUseAllKeyFields);
    static void QuickOpen(TCustomDADataSet* dataSet, TQuickOpenInfo& info) {
        dataSet->QuickOpen(info, false);
    }
    static void Restore(TCustomDADataSet* dataSet, const TQuickOpenInfo& info) {
        dataSet->Restore(info, true);
    }

    // Transactions: 0 unless the driver transaction is in a transaction.
    static int64_t GetMultiTransactionID(TDATransaction* transaction);

private:
    [[noreturn]] static void WrongClass(platform::TComponent* obj);
    // The command that holds the component's statement: a dataset's internal one.
    static TCustomDASQL& CommandOf(platform::TComponent* obj);
};

}  // namespace dal
