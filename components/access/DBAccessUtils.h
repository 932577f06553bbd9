/*
 * Declares a set of static forwarding functions through which other components drive datasets,
 * commands, connections, transactions and their helpers. The simple forwards are written inline;
 * those that pick between a dataset and a command at run time, or that guard against missing
 * objects, are defined in the source file. Many names are overloaded, so the static type of the
 * argument decides which kind of object is addressed. Getters with an F before the member name
 * read the stored field, while their plain namesakes call the object's own getter. Several calls
 * come in begin and end pairs, and keeping them balanced is up to the caller.
 */
#pragma once

// Reaches into datasets and commands on behalf of the other components of the unit: the
// statement text set without a rescan, the execution of either kind of statement component,
// and the switch that keeps a component's own statements off the SQL monitor.

#include <cstdint>
#include <memory>

#include "components/access/DBAccess.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessTransaction.h"
#include "platform/Lists.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

// Naming a class in a signature needs no more than these declarations. A body that calls into a
// class needs its full definition, so moving a function from the source file into this header may
// also mean including that class's header here.
class TCustomDASQL;
class TDAParam;
class TDAParams;
class TDATransaction;
class TCustomDAConnection;
class TDAMetaData;
class TCustomDAUpdateSQL;
class TCRDataSource;
class TDASQLGenerator;

// Every member is static, so there is no instance to create and no state to share. Overloads are
// chosen at compile time: a TCustomDADataSet pointer passed to UsedConnection picks the dataset
// overload directly, while the same object held as a TComponent pointer goes to the overload that
// tests its class at run time. Some functions read or write fields by name, so renaming a field
// such as FLockDebug or FDesignCreate in its class means changing this one too.
class TDBAccessUtils {
public:
    // The component's SQL text; lockScanParams keeps its parameter objects, lockMacros its
    // macros. The component must be a TCustomDADataSet or a TCustomDASQL. lexedWithoutParams
    // says the caller's lexer found no colon outside the text's literals and comments, so
    // the text has no parameter and is not scanned for one.
    static void SetSQLText(platform::TComponent* obj, const String& sql, bool lockScanParams,
                           bool lockMacros, bool lexedWithoutParams = false);
    // Runs the dataset's or the command's statement once.
    static void Execute(platform::TComponent* obj);
    // While set, the component's statements do not reach the SQL monitor.
    static void SetLockDebug(platform::TComponent* obj, bool value);
    // A dataset reports its own flag and a command its own. To silence a component for a while,
    // read this first and put the old value back afterwards, so that a lock set by an outer caller
    // survives.
    static bool GetLockDebug(platform::TComponent* obj);
    // The result refers to the live parameters of the command, for a dataset those of its internal
    // command, so changes made through it take effect on the component itself.
    static TDAParams& GetParams(platform::TComponent* obj);
    // This is the live list and not a copy. Editing it directly does not raise the lock flags that
    // SetSQLText sets around its assignment, so use SetSQLText when parameter objects or macros
    // have to be kept.
    static platform::TStringList& GetSQL(platform::TComponent* obj);

    // A dataset's or a command's; any other component is an internal error naming its class.
    static TCustomDAConnection* UsedConnection(platform::TComponent* obj);
    // Shares the rule above: a dataset answers for itself, a command for itself, and a null or
    // foreign component raises an exception.
    static TDATransaction* UsedTransaction(platform::TComponent* obj);
    static int32_t GetRowsAffected(platform::TComponent* obj);
    static int32_t GetParamsProcessed(platform::TComponent* obj);
    static TCRCommand* GetICommand(platform::TComponent* obj);
    // Returns the whole text as one string held by the caller, so later edits of the component do
    // not show in it.
    static String GetSQLText(platform::TComponent* obj);
    // Takes a list of lines and offers no lock flags; SetSQLText is the variant that does.
    static void SetSQL(platform::TComponent* obj, const platform::TStrings& value);

    // Datasets.
    static TCRRecordSet* GetIRecordSet(TCustomDADataSet* dataSet) { return dataSet->FIRecordSet; }
    // GetIRecordSet hands out the field as it stands, null included, and does not call this check
    // first.
    static void CheckIRecordSet(TCustomDADataSet* dataSet) { dataSet->CheckIRecordSet(); }
    // The name comes back by reference. A caller that wants to change the updating table for a
    // while must copy the old name into a String of its own before calling SetUpdatingTable, or it
    // may find the new name in the reference when it restores.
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
    // Reads the value the dataset has stored; the call itself sends nothing to the server.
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
    // Info is passed by non-const reference here and as const to Restore, so the same object can
    // be carried from one call to the other. The second argument is fixed at false here and at
    // true in Restore; callers cannot choose it.
    static void QuickOpen(TCustomDADataSet* dataSet, TQuickOpenInfo& info) {
        dataSet->QuickOpen(info, false);
    }
    static void Restore(TCustomDADataSet* dataSet, const TQuickOpenInfo& info) {
        dataSet->Restore(info, true);
    }

    // The command overload of this name calls BeginConnectionDefault instead, so the two are not
    // interchangeable for a dataset and its internal command.
    static void CheckConnection(TCustomDADataSet* dataSet) { dataSet->CheckConnection(); }
    static bool GetAutoCommit(TCustomDADataSet* dataSet) { return dataSet->GetAutoCommit(); }
    // The flag is kept per object: setting it on a dataset here does not touch the flag of its
    // internal command.
    static bool GetDesignCreate(TCustomDADataSet* dataSet) { return dataSet->FDesignCreate; }
    static void SetDesignCreate(TCustomDADataSet* dataSet, bool value) {
        dataSet->FDesignCreate = value;
    }
    static TDATransaction* GetTransaction(TCustomDADataSet* dataSet) {
        return dataSet->GetTransaction();
    }
    static void SetTransaction(TCustomDADataSet* dataSet, TDATransaction* value) {
        dataSet->SetTransaction(value);
    }
    // The stored transaction field, null if none is stored. Use UsedTransaction to ask the dataset
    // which transaction it works with.
    static TDATransaction* GetFTransaction(TCustomDADataSet* dataSet) {
        return dataSet->FTransaction;
    }
    static String QuoteName(TCustomDADataSet* dataSet, const String& name) {
        return dataSet->QuoteName(name);
    }
    // The pointer is passed on unchecked. GetUpdater asserts that it is there, while SQLGenerator
    // and GetIdentityField return null without it.
    static TDataSetService* GetDataSetService(TCustomDADataSet* dataSet) {
        return dataSet->GetDataSetService();
    }
    // The service must exist.
    static TDataSetUpdater* GetUpdater(TCustomDADataSet* dataSet);
    // Null when the updater is not a TDADataSetUpdater. The service must exist, because the
    // updater is fetched through GetUpdater.
    static platform::TComponent* GetUpdateQuery(TCustomDADataSet* dataSet);
    // Null unless the dataset's service is a TDADataSetService; the same goes for
    // GetIdentityField, so test the result before use.
    static TDASQLGenerator* SQLGenerator(TCustomDADataSet* dataSet);
    static TFieldDesc* GetIdentityField(TCustomDADataSet* dataSet);
    // Null while the dataset has no record set. GetSQLInfo likewise gives null while there is no
    // driver command.
    static TCRTablesInfo* GetTablesInfo(TCustomDADataSet* dataSet);
    static TSQLInfo* GetSQLInfo(TCustomDADataSet* dataSet);
    static void CreateProcCall(TCustomDADataSet* dataSet, const String& name, bool needDescribe,
                               bool isQuery) {
        dataSet->CreateProcCall(name, needDescribe, isQuery);
    }
    static const TFieldTypeMap* GetFieldTypeMapClass(TCustomDADataSet* dataSet) {
        return dataSet->GetFieldTypeMapClass();
    }
    static TCRCursor* GetCursor(TCustomDADataSet* dataSet) { return dataSet->GetCursor(); }
    static void SetCursor(TCustomDADataSet* dataSet, TCRCursor* value) {
        dataSet->SetCursor(value);
    }
    static void Open(TCustomDADataSet* dataSet) { dataSet->Open(); }
    static const TSQLParserClass* GetParserClass(TCustomDADataSet* dataSet) {
        return dataSet->GetParserClass();
    }
    // Chosen when the caller already holds a dataset pointer; it skips the run-time class test of
    // the component overload and reaches the same dataset method.
    static TCustomDAConnection* UsedConnection(TCustomDADataSet* dataSet) {
        return dataSet->UsedConnection();
    }
    static TDATransaction* UsedTransaction(TCustomDADataSet* dataSet) {
        return dataSet->UsedTransaction();
    }

    // Commands.
    static void CheckConnection(TCustomDASQL* command) { command->BeginConnectionDefault(); }
    static String ParseSQL(TCustomDASQL* command, const String& sql, TDAParams* params,
                           const String& renamePrefix);
    static bool GetAutoCommit(TCustomDASQL* command);
    // One function serves datasets and commands by testing the class at run time. The getters are
    // separate overloads instead, so GetAutoCommit needs a typed pointer and does not compile for
    // a plain TComponent pointer.
    static void SetAutoCommit(platform::TComponent* obj, bool value);
    static bool GetDesignCreate(TCustomDASQL* command);
    static void SetDesignCreate(TCustomDASQL* command, bool value);
    static TDATransaction* GetTransaction(TCustomDASQL* command);
    static TDATransaction* GetFTransaction(TCustomDASQL* command);
    // The caller owns the new collection, and it is destroyed with the returned pointer unless
    // ownership is passed on.
    static std::unique_ptr<TDAParams> CreateParamsObject(TCustomDASQL* command);
    static void CreateProcCall(TCustomDASQL* command, const String& name, bool needDescribe,
                               bool isQuery);

    // Connections.
    static bool GetAutoCommit(TCustomDAConnection* connection) {
        return connection->GetAutoCommit();
    }
    static void SetLockLoginPrompt(TCustomDAConnection* connection, bool value) {
        connection->SetLockLoginPrompt(value);
    }
    static TCRConnection* GetIConnection(TCustomDAConnection* connection) {
        return connection->GetIConnection();
    }
    static void CreateIConnection(TCustomDAConnection* connection) {
        connection->CreateIConnection();
    }
    static void InternalConnect(TCustomDAConnection* connection) { connection->InternalConnect(); }
    static void InternalDisconnect(TCustomDAConnection* connection) {
        connection->InternalDisconnect();
    }
    // Pair each call with RestoreAutoCommit. Nothing here does it automatically, so an exception
    // thrown in between skips the restore unless the caller handles that path.
    static void SuppressAutoCommit(TCustomDAConnection* connection) {
        connection->SuppressAutoCommit();
    }
    static void RestoreAutoCommit(TCustomDAConnection* connection) {
        connection->RestoreAutoCommit();
    }
    // PopOperation is the counterpart and must also run when the work in between throws, or the
    // pushed operation stays in place.
    static void PushOperation(TCustomDAConnection* connection, TConnLostCause operation,
                              bool allowFailOver) {
        connection->PushOperation(operation, allowFailOver);
    }
    static void PopOperation(TCustomDAConnection* connection) { connection->PopOperation(); }
    static void RestoreAfterFailOver(TCustomDAConnection* connection) {
        connection->RestoreAfterFailOver();
    }
    static bool IsFailOverAllowed(TCustomDAConnection* connection) {
        return connection->IsFailOverAllowed();
    }
    static TDATransaction* UsedTransaction(TCustomDAConnection* connection) {
        return connection->UsedTransaction();
    }
    static TDATransaction* GetDefaultTransaction(TCustomDAConnection* connection) {
        return connection->GetDefaultTransaction();
    }
    static void SetDefaultTransaction(TCustomDAConnection* connection, TDATransaction* value) {
        connection->SetDefaultTransaction(value);
    }
    static bool IsMultipleTransactionsSupported(TCustomDAConnection* connection) {
        return connection->IsMultipleTransactionsSupported();
    }
    static void DisconnectTransaction(TCustomDAConnection* connection) {
        connection->DisconnectTransaction();
    }
    static const TCustomDASQLMonitorClass& SQLMonitorClass(TCustomDAConnection* connection) {
        return connection->SQLMonitorClass();
    }
    // Reads the stored field, whereas GetDefaultTransaction goes through the connection's getter.
    static TDATransaction* GetFDefaultTransaction(TCustomDAConnection* connection) {
        return connection->FDefaultTransaction;
    }
    // A reference to the connection's own list. Adding or removing commands while looping over it
    // can invalidate the iterators, so copy the vector first if the loop body may do that.
    static const std::vector<TCustomDASQL*>& GetSQLs(TCustomDAConnection* connection) {
        return connection->FSQLs;
    }
    // The field is returned without a check or any attempt to create the command, so be ready for
    // null.
    static TCustomDASQL* GetCommand(TCustomDAConnection* connection) {
        return connection->FCommand;
    }
    static TConnectDialogClass ConnectDialogClass(TCustomDAConnection* connection) {
        return connection->ConnectDialogClass();
    }
    static bool GetStreamedConnected(TCustomDAConnection* connection) {
        return connection->FStreamedConnected;
    }
    static void Loaded(TCustomDAConnection* connection) { connection->Loaded(); }
    // The event is optional; when omitted, an empty one is registered. It is taken by value and
    // moved on, so a caller that passes a temporary pays for no extra copy here. UnRegisterClient
    // identifies the client by the same pointer, so keep that pointer for the later call.
    static void RegisterClient(TCustomDAConnection* connection, platform::TObject* client,
                               platform::TConnectChangeEvent connectEvent = {}) {
        connection->RegisterClient(client, std::move(connectEvent));
    }
    static void UnRegisterClient(TCustomDAConnection* connection, platform::TObject* client) {
        connection->UnRegisterClient(client);
    }

    // Transactions.
    static TCRTransaction* GetITransaction(TDATransaction* transaction) {
        return transaction->GetITransaction();
    }
    // Gives the number of connections in the transaction; GetConnection passes its index on
    // without a range check, so take the bound from here.
    static int GetConnectionCount(TDATransaction* transaction) {
        return transaction->ConnectionsCount();
    }
    static TCustomDAConnection* GetConnection(TDATransaction* transaction, int index) {
        return transaction->GetConnections(index);
    }
    // The name links the three savepoint calls: pass the same one to RollbackToSavepoint or
    // ReleaseSavepoint to address the savepoint set here.
    static void Savepoint(TDATransaction* transaction, const String& name) {
        transaction->Savepoint(name);
    }
    static void RollbackToSavepoint(TDATransaction* transaction, const String& name) {
        transaction->RollbackToSavepoint(name);
    }
    static void ReleaseSavepoint(TDATransaction* transaction, const String& name) {
        transaction->ReleaseSavepoint(name);
    }
    static void CommitRetaining(TDATransaction* transaction) { transaction->CommitRetaining(); }
    static void RollbackRetaining(TDATransaction* transaction) { transaction->RollbackRetaining(); }
    static void GainTransaction(TDATransaction* transaction) { transaction->GainTransaction(); }
    static void ReleaseTransaction(TDATransaction* transaction) {
        transaction->ReleaseTransaction();
    }
    // The caller decides through needCommit, which is handed to the transaction unchanged.
    static void AutoCommitTransaction(TDATransaction* transaction, bool needCommit) {
        transaction->AutoCommitTransaction(needCommit);
    }
    static bool GetDesignCreate(TDATransaction* transaction) { return transaction->FDesignCreate; }
    static void SetDesignCreate(TDATransaction* transaction, bool value) {
        transaction->FDesignCreate = value;
    }
    // Transactions: 0 unless the driver transaction is in a transaction.
    static int64_t GetMultiTransactionID(TDATransaction* transaction);

    // Metadata, update SQL components and data sources.
    static TCustomDAConnection* UsedConnection(TDAMetaData* metaData);
    static TDATransaction* GetTransaction(TDAMetaData* metaData);
    static void SetTransaction(TDAMetaData* metaData, TDATransaction* value);
    static bool GetDesignCreate(TDAMetaData* metaData);
    static void SetDesignCreate(TDAMetaData* metaData, bool value);
    // The stored field only; GetTransaction for metadata asks the object's getter.
    static TDATransaction* GetFTransaction(TDAMetaData* metaData);
    static bool GetDesignCreate(TCustomDAUpdateSQL* updateSQL);
    static void SetDesignCreate(TCustomDAUpdateSQL* updateSQL, bool value);
    // Returns class information and not an object, so the caller learns which dataset class goes
    // with the update component without creating one. GetSQLClass does the same for the command
    // class.
    static const platform::TClassInfo* GetDataSetClass(TCustomDAUpdateSQL* updateSQL);
    static const platform::TClassInfo* GetSQLClass(TCustomDAUpdateSQL* updateSQL);
    static bool GetDesignCreate(TCRDataSource* dataSource);
    // Connect dialogs.
    static void SaveServerListToRegistry(TCustomConnectDialog* dialog);
    static void SetConnection(TCustomConnectDialog* dialog, TCustomDAConnection* connection);
    static void SetUseServerHistory(TCustomConnectDialog* dialog, bool value);
    static bool GetNeedConnect(TCustomConnectDialog* dialog);
    static void SetNeedConnect(TCustomConnectDialog* dialog, bool value);
    // Writes the data source's field directly, as the metadata overload does, while the update SQL
    // overload calls a setter.
    static void SetDesignCreate(TCRDataSource* dataSource, bool value);
    // A dataset, a command or a connection; any other class is an internal error.
    static void SetDesigning(platform::TComponent* obj, bool value, bool setChildren = true);
    // Reads the setting through the dataset's options object, which is dereferenced unchecked.
    static bool GetFullRefresh(TCustomDADataSet* dataSet);

    // The component that owns the options.
    static TCustomDAConnection* FOwner(TDAConnectionOptions* options) { return options->FOwner; }
    // Goes through the options' getter and yields a dataset, while the overload for connection
    // options reads the owner field; the type of the options picks between them.
    static TCustomDADataSet* FOwner(TDADataSetOptions* options);

    // Parameters.
    static bool IsSharedObjectDataType(TDAParam* param, platform::TFieldType type);
    static bool IsBlobDataType(TDAParam* param, platform::TFieldType type);
    static bool GetNational(TDAParam* param);
    static TCRCursor* GetAsCursor(TDAParam* param);

private:
    // The noreturn mark tells the compiler that control ends here, so CommandOf can dereference
    // its pointer right after the null branch. A change that lets this function return would make
    // that dereference invalid.
    [[noreturn]] static void WrongClass(platform::TComponent* obj);
    // The command that holds the component's statement: a dataset's internal one.
    static TCustomDASQL& CommandOf(platform::TComponent* obj);
};

}  // namespace dal
