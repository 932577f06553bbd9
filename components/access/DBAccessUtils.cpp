/*
 * Gives the rest of the data access layer one place from which to call or read members of
 * datasets, commands, metadata, parameters, dialogs and transactions. Functions that take a plain
 * component first ask AsDataSet; a dataset then usually answers for itself, and anything else goes
 * through CommandOf, which yields a command or throws by way of WrongClass. Functions about the
 * statement itself, such as its text and parameters, go straight to CommandOf, which for a dataset
 * means its internal command. No state is kept here: the flags that are set live in the components
 * passed in.
 */
#include "components/access/DBAccessUtils.h"

#include "components/access/DBAccessConnectDialog.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessDataSetService.h"
#include "components/access/DBAccessMetaData.h"
#include "components/access/DBAccessParams.h"
#include "components/access/DBAccessSQL.h"
#include "components/access/DBAccessTransaction.h"
#include "components/access/DBAccessUpdateSQL.h"
#include "components/access/DBAccessUpdater.h"
#include "platform/Guards.h"

namespace dal {

namespace {

// The object as a dataset, or null. Every update statement asks this several times: the class
// walk costs a fraction of a dynamic_cast that has to search the whole hierarchy.
TCustomDADataSet* AsDataSet(platform::TComponent* obj) {
    // The static_cast does no check of its own, so it relies on the InheritsFrom test just before
    // it. The null test comes first because InheritsFrom is called on the object; a null obj
    // therefore comes out as null, the same answer as for a component that is not a dataset.
    return obj != nullptr && obj->InheritsFrom(TCustomDADataSet::StaticClassInfo())
               ? static_cast<TCustomDADataSet*>(obj)
               : nullptr;
}

}  // namespace

// The null test picks the text: a null obj gives "Obj is nil", any other gives "Obj is " followed
// by the run-time class name. Both callers, CommandOf and SetDesigning, rely on this never
// returning.
void TDBAccessUtils::WrongClass(platform::TComponent* obj) {
    throw platform::Exception(u"Obj is " + (obj ? obj->ClassName() : String(u"nil")));
}

// A dataset is tested first and yields its FCommand, which is dereferenced unchecked and so must
// already exist. For a null obj both the dataset test and the dynamic_cast give null, so it ends
// in WrongClass like a component of a foreign class.
TCustomDASQL& TDBAccessUtils::CommandOf(platform::TComponent* obj) {
    if (auto* dataSet = AsDataSet(obj)) return *dataSet->FCommand;
    auto* command = dynamic_cast<TCustomDASQL*>(obj);
    if (command == nullptr) WrongClass(obj);
    return *command;
}

TCustomDAConnection* TDBAccessUtils::UsedConnection(platform::TComponent* obj) {
    // The dataset test cannot be dropped as redundant: CommandOf accepts datasets too, so without
    // this line the call would still succeed but would ask the internal command instead of the
    // dataset. The same holds for the other functions here that branch this way.
    if (auto* dataSet = AsDataSet(obj)) return dataSet->UsedConnection();
    return CommandOf(obj).UsedConnection();
}

TDATransaction* TDBAccessUtils::UsedTransaction(platform::TComponent* obj) {
    if (auto* dataSet = AsDataSet(obj)) return dataSet->UsedTransaction();
    return CommandOf(obj).UsedTransaction();
}

int32_t TDBAccessUtils::GetRowsAffected(platform::TComponent* obj) {
    if (auto* dataSet = AsDataSet(obj)) return dataSet->GetRowsAffected();
    return CommandOf(obj).GetRowsAffected();
}

int32_t TDBAccessUtils::GetParamsProcessed(platform::TComponent* obj) {
    if (auto* dataSet = AsDataSet(obj)) return dataSet->GetParamsProcessed();
    return CommandOf(obj).GetParamsProcessed();
}

TCRCommand* TDBAccessUtils::GetICommand(platform::TComponent* obj) {
    // A dataset's driver command is read from its own FICommand field and not through its internal
    // command. The field is returned as it stands, so the result can be null.
    if (auto* dataSet = AsDataSet(obj)) return dataSet->FICommand;
    return CommandOf(obj).GetICommand();
}

String TDBAccessUtils::GetSQLText(platform::TComponent* obj) {
    return CommandOf(obj).GetSQL().Text();
}

void TDBAccessUtils::SetSQL(platform::TComponent* obj, const platform::TStrings& value) {
    // A dataset receives the lines through its own SetSQL, whereas SetSQLText writes into the
    // internal command's list directly and under its lock flags.
    if (auto* dataSet = AsDataSet(obj))
        dataSet->SetSQL(value);
    else
        CommandOf(obj).SetSQL(value);
}

String TDBAccessUtils::ParseSQL(TCustomDASQL* command, const String& sql, TDAParams* params,
                                const String& renamePrefix) {
    return command->ParseSQL(sql, params, renamePrefix);
}

platform::TStringList* TDBAccessUtils::GetUpdateSQLIndex(TCustomDADataSet* dataSet,
                                                         TStatementType type) {
    if (TCustomDAUpdateSQL* updateObject = dataSet->GetUpdateObject()) {
        // A component registered for this kind wins over any text, and null tells the caller so.
        // Without one, the update object's list for the kind is used if it exists, and the
        // dataset's own list is the last resort. Null from GetSQLText thus means "keep looking",
        // while null from this early return means "there is no list to use".
        if (updateObject->GetObjectIndex(type) != nullptr) return nullptr;
        if (platform::TStringList* list = updateObject->GetSQLText(type)) return list;
    }
    return dataSet->GetUpdateSQL(type);
}

void TDBAccessUtils::GetKeyAndDataFields(TCustomDADataSet* dataSet, TKeyAndDataFields& fields,
                                         bool forceUseAllKeyFields) {
    // The descriptors come from the record set, which is dereferenced on the next line, so the
    // caller has to make sure it exists beforehand.
    platform::Assert(dataSet->FIRecordSet != nullptr);
    dataSet->FIRecordSet->GetKeyAndDataFields(fields, forceUseAllKeyFields);
}

TDataSetUpdater* TDBAccessUtils::GetUpdater(TCustomDADataSet* dataSet) {
    TDataSetService* service = dataSet->GetDataSetService();
    // A missing service is treated as a programming error here, unlike in SQLGenerator and
    // GetIdentityField, which answer null for it.
    platform::Assert(service != nullptr);
    return service->GetUpdater();
}

platform::TComponent* TDBAccessUtils::GetUpdateQuery(TCustomDADataSet* dataSet) {
    // GetUpdater may return an updater of another class, which has no update query to offer; the
    // cast then gives null and so does the function. The assertion in GetUpdater still applies, so
    // a dataset without a service does not simply yield null.
    auto* updater = dynamic_cast<TDADataSetUpdater*>(GetUpdater(dataSet));
    return updater != nullptr ? updater->GetUpdateQuery() : nullptr;
}

TDASQLGenerator* TDBAccessUtils::SQLGenerator(TCustomDADataSet* dataSet) {
    // dynamic_cast of a null pointer is null, so this one test covers both a dataset without a
    // service and a service of a different class.
    auto* service = dynamic_cast<TDADataSetService*>(dataSet->GetDataSetService());
    return service != nullptr ? service->GetSQLGenerator() : nullptr;
}

TFieldDesc* TDBAccessUtils::GetIdentityField(TCustomDADataSet* dataSet) {
    auto* service = dynamic_cast<TDADataSetService*>(dataSet->GetDataSetService());
    return service != nullptr ? service->GetIdentityField() : nullptr;
}

TCRTablesInfo* TDBAccessUtils::GetTablesInfo(TCustomDADataSet* dataSet) {
    return dataSet->FIRecordSet != nullptr ? dataSet->FIRecordSet->GetTablesInfo() : nullptr;
}

TSQLInfo* TDBAccessUtils::GetSQLInfo(TCustomDADataSet* dataSet) {
    return dataSet->FICommand != nullptr ? dataSet->FICommand->GetSQLInfo() : nullptr;
}

bool TDBAccessUtils::GetAutoCommit(TCustomDASQL* command) {
    return command->GetAutoCommit();
}

void TDBAccessUtils::SetAutoCommit(platform::TComponent* obj, bool value) {
    // The dataset sets the mode through its own setter. A component that is neither a dataset nor
    // a command falls through to CommandOf and throws before anything is changed.
    if (auto* dataSet = AsDataSet(obj)) {
        dataSet->SetAutoCommit(value);
        return;
    }
    CommandOf(obj).SetAutoCommit(value);
}

bool TDBAccessUtils::GetDesignCreate(TCustomDASQL* command) {
    return command->FDesignCreate;
}

void TDBAccessUtils::SetDesignCreate(TCustomDASQL* command, bool value) {
    command->FDesignCreate = value;
}

TDATransaction* TDBAccessUtils::GetTransaction(TCustomDASQL* command) {
    return command->GetTransaction();
}

TDATransaction* TDBAccessUtils::GetFTransaction(TCustomDASQL* command) {
    // Reads the stored field, while GetTransaction above asks the command's getter. Keep the two
    // apart, since the getter is free to answer something other than the field.
    return command->FTransaction;
}

std::unique_ptr<TDAParams> TDBAccessUtils::CreateParamsObject(TCustomDASQL* command) {
    return command->CreateParamsObject();
}

void TDBAccessUtils::CreateProcCall(TCustomDASQL* command, const String& name, bool needDescribe,
                                    bool isQuery) {
    command->CreateProcCall(name, needDescribe, isQuery);
}

TCustomDAConnection* TDBAccessUtils::UsedConnection(TDAMetaData* metaData) {
    return metaData->GetConnection();
}

TDATransaction* TDBAccessUtils::GetTransaction(TDAMetaData* metaData) {
    return metaData->GetTransaction();
}

void TDBAccessUtils::SetTransaction(TDAMetaData* metaData, TDATransaction* value) {
    metaData->SetTransaction(value);
}

bool TDBAccessUtils::GetDesignCreate(TDAMetaData* metaData) {
    return metaData->GetDesignCreate();
}

bool TDBAccessUtils::GetDesignCreate(TCustomDAUpdateSQL* updateSQL) {
    return updateSQL->GetDesignCreate();
}

void TDBAccessUtils::SetDesignCreate(TCustomDAUpdateSQL* updateSQL, bool value) {
    updateSQL->SetDesignCreate(value);
}

const platform::TClassInfo* TDBAccessUtils::GetDataSetClass(TCustomDAUpdateSQL* updateSQL) {
    return updateSQL->DataSetClass();
}

const platform::TClassInfo* TDBAccessUtils::GetSQLClass(TCustomDAUpdateSQL* updateSQL) {
    return updateSQL->SQLClass();
}

bool TDBAccessUtils::GetDesignCreate(TCRDataSource* dataSource) {
    return dataSource->GetDesignCreate();
}

void TDBAccessUtils::SetDesignCreate(TCRDataSource* dataSource, bool value) {
    dataSource->FDesignCreate = value;
}

void TDBAccessUtils::SetDesignCreate(TDAMetaData* metaData, bool value) {
    metaData->FDesignCreate = value;
}

TDATransaction* TDBAccessUtils::GetFTransaction(TDAMetaData* metaData) {
    return metaData->FTransaction;
}

void TDBAccessUtils::SetDesigning(platform::TComponent* obj, bool value, bool setChildren) {
    // Connections are accepted here, which is why the classes are tested one by one instead of
    // through CommandOf, which would reject them. A null obj fails all three tests and throws, so
    // the call below is not reached with null.
    if (AsDataSet(obj) == nullptr && dynamic_cast<TCustomDASQL*>(obj) == nullptr &&
        dynamic_cast<TCustomDAConnection*>(obj) == nullptr)
        WrongClass(obj);
    obj->SetDesigning(value, setChildren);
}

TCustomDADataSet* TDBAccessUtils::FOwner(TDADataSetOptions* options) {
    return options->GetOwnerDataSet();
}

bool TDBAccessUtils::GetFullRefresh(TCustomDADataSet* dataSet) {
    return dataSet->GetOptions()->GetFullRefresh();
}

bool TDBAccessUtils::IsSharedObjectDataType(TDAParam* param, platform::TFieldType type) {
    return param->IsSharedObjectDataType(type);
}

bool TDBAccessUtils::IsBlobDataType(TDAParam* param, platform::TFieldType type) {
    return param->IsBlobDataType(type);
}

bool TDBAccessUtils::GetNational(TDAParam* param) {
    return param->GetNational();
}

TCRCursor* TDBAccessUtils::GetAsCursor(TDAParam* param) {
    return param->GetAsCursor();
}

void TDBAccessUtils::SaveServerListToRegistry(TCustomConnectDialog* dialog) {
    dialog->SaveServerListToRegistry();
}

void TDBAccessUtils::SetConnection(TCustomConnectDialog* dialog, TCustomDAConnection* connection) {
    dialog->SetConnection(connection);
}

void TDBAccessUtils::SetUseServerHistory(TCustomConnectDialog* dialog, bool value) {
    dialog->SetUseServerHistory(value);
}

bool TDBAccessUtils::GetNeedConnect(TCustomConnectDialog* dialog) {
    return dialog->GetNeedConnect();
}

void TDBAccessUtils::SetNeedConnect(TCustomConnectDialog* dialog, bool value) {
    dialog->SetNeedConnect(value);
}

int64_t TDBAccessUtils::GetMultiTransactionID(TDATransaction* transaction) {
    TCRTransaction* driver = transaction->GetITransaction();
    // The null test must stay first, as the second test calls into the driver object. An ID is
    // asked for only while a transaction is running; otherwise the answer is 0, which callers can
    // read as "none".
    if (driver == nullptr || !driver->GetInTransaction()) return 0;
    return driver->GetMultiTransactionID();
}

void TDBAccessUtils::SetSQLText(platform::TComponent* obj, const String& sql, bool lockScanParams,
                                bool lockMacros, bool lexedWithoutParams) {
    TCustomDASQL& command = CommandOf(obj);
    // The three guards are named locals so that they last until the function returns, past the
    // SetText call; an unnamed temporary would be gone at the end of its own statement. The
    // platform:: prefix matters as well, because a plain Restore inside this class means its own
    // static function of that name.
    platform::Restore<bool> scan(command.FLockScanParams, lockScanParams);
    platform::Restore<bool> macros(command.FLockMacros, lockMacros);
    platform::Restore<bool> lexed(command.fLexedWithoutParams, lexedWithoutParams);
    // The text has to be assigned last, while the flags hold the caller's values.
    command.GetSQL().SetText(sql);
}

void TDBAccessUtils::Execute(platform::TComponent* obj) {
    if (auto* dataSet = AsDataSet(obj)) {
        dataSet->Execute();
        return;
    }
    CommandOf(obj).Execute();
}

void TDBAccessUtils::SetLockDebug(platform::TComponent* obj, bool value) {
    // A dataset's internal command traces its own prepare: it is silenced with the dataset.
    if (auto* dataSet = AsDataSet(obj)) dataSet->FLockDebug = value;
    // For a dataset this reaches the internal command, so both flags change together: passing true
    // for a dataset sets its own FLockDebug and that of its FCommand. For a command there is just
    // this one flag.
    CommandOf(obj).FLockDebug = value;
}

bool TDBAccessUtils::GetLockDebug(platform::TComponent* obj) {
    // Reads only the dataset's own flag, which matches the command's as long as both are set
    // through SetLockDebug.
    if (auto* dataSet = AsDataSet(obj)) return dataSet->FLockDebug;
    return CommandOf(obj).FLockDebug;
}

TDAParams& TDBAccessUtils::GetParams(platform::TComponent* obj) {
    return CommandOf(obj).GetParams();
}

platform::TStringList& TDBAccessUtils::GetSQL(platform::TComponent* obj) {
    return CommandOf(obj).GetSQL();
}

}  // namespace dal
