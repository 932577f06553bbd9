#pragma once

// The server-neutral SQL dataset: a TMemDataSet whose record store is the driver record set
// of its connection's driver. It takes and gives back uses of the connection around every
// step that talks to the server, prepares, opens, executes and fetches through its internal
// command, repeats an open or an execution interrupted by a lost connection, and builds the
// final statement text from its SQL, FilterSQL and the master/detail link.
//
// Files of the unit: DBAccessDataSet.cpp (connection bracket, open, execute, fetch, close),
// DBAccessDataSetSQL.cpp (final text, FilterSQL, clause rewriting).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "components/access/DBAccess.h"
#include "components/access/DBAccessMacros.h"
#include "components/access/DBAccessParams.h"
#include "components/access/DBAccessSQL.h"
#include "driver/CRAccess.h"
#include "driver/DASQLGenerator.h"
#include "foundation/MemDS.h"
#include "platform/DataSet.h"
#include "platform/Guards.h"
#include "platform/Lists.h"
#include "platform/ProviderSupport.h"

namespace dal {

inline constexpr const char16_t* SSmartFetchCall = u"%s cannot be called in the SmartFetch mode";
inline constexpr const char16_t* SKeyFieldsReq =
    u"Key fields required to call FindKey or FindNearest";
inline constexpr const char16_t* SInvalidKeyValue = u"Invalid value for field '%s'";
inline constexpr const char16_t* SMasterDetailWithCachedUpdates =
    u"Can not use Master/Detail with CachedUpdates";

// A set of statement types, one bit per TStatementType.
using TStatementTypes = unsigned;
constexpr TStatementTypes StatementTypeBit(TStatementType type) {
    return 1u << unsigned(type);
}

enum TRefreshOption { roAfterInsert = 0, roAfterUpdate = 1, roBeforeEdit = 2 };
// A set of refresh options, one bit per TRefreshOption.
using TRefreshOptions = uint8_t;
constexpr TRefreshOptions RefreshOptionBit(TRefreshOption option) {
    return TRefreshOptions(1u << unsigned(option));
}
enum TLockMode { lmNone = 0, lmPessimistic = 1, lmOptimistic = 2 };
enum TCheckMode { cmNone = 0, cmException = 1, cmRefresh = 2 };

// Saved settings of a quick open (QuickOpen/Restore).
struct TQuickOpenInfo {
    bool OldActive = false;
    bool OldDebug = false;
    bool OldFetchAll = false;
    int32_t OldFetchRows = 0;
};

class TCustomDADataSet;
class TDADataSetOptions;   // DBAccessDataSetOptions.h
class TSmartFetchOptions;  // DBAccessDataSetOptions.h
class TDADataSetService;   // DBAccessDataSetService.h
class TDADataSetUpdater;   // DBAccessUpdater.h
class TCustomDAUpdateSQL;  // the update SQL component
class TDAEncryption;       // field-encryption settings
class TDAConditions;       // dataset conditions

using TBeforeExecuteEvent = platform::TNotifyEvent;
using TBeforeFetchEvent = std::function<void(TCustomDADataSet* dataSet, bool& cancel)>;
using TAfterFetchEvent = std::function<void(TCustomDADataSet* dataSet)>;
using TUpdateExecuteEvent = std::function<void(platform::TDataSet* sender,
                                               TStatementTypes statementTypes, TDAParams* params)>;

class TCustomDADataSet : public TMemDataSet, public platform::IProviderSupport {
    PLATFORM_CLASS(TCustomDADataSet, TMemDataSet)
    PLATFORM_CREATE_ONLY

    explicit TCustomDADataSet(platform::TComponent* owner);
    ~TCustomDADataSet() override;
    // The command, options and map rules from their overridable factories.
    void AfterConstruction() override;
    void BeforeDestruction() override;

    // ----- Preparation and execution
    void Prepare() override;
    void UnPrepare() override;
    // Opens a statement that returns rows; runs any other once.
    // Once for every value of the parameters' value arrays.
    void Execute() { Execute(FParams->GetValueCount(), 0); }
    virtual void Execute(int iters, int offset);
    void ExecSQL() { Execute(); }
    bool Executing();
    bool Fetching();
    bool FetchingAll();
    virtual bool Fetched();
    // Usable from another thread while a statement runs.
    virtual void BreakExec();

    // ----- Properties
    TCustomDAConnection* GetConnection() const { return FConnection; }
    void SetConnection(TCustomDAConnection* value);
    platform::TStringList& GetSQL() { return FCommand->GetSQL(); }
    const String& GetSQLText() const { return FCommand->GetSQLText(); }
    void SetSQL(const platform::TStrings& value) { FCommand->SetSQL(value); }
    TDAParams& GetParams() { return *FParams; }
    TMacros& GetMacros() { return *FMacros; }
    TDAParam* ParamByName(platform::StringView name) const { return FParams->ParamByName(name); }
    TDAParam* FindParam(platform::StringView name) const { return FParams->FindParam(name); }
    TMacro* MacroByName(platform::StringView name) const { return FMacros->MacroByName(name); }
    int32_t GetFetchRows() const { return FFetchRows; }
    void SetFetchRows(int32_t value);
    bool GetFetchAll() const { return FFetchAll; }
    virtual void SetFetchAll(bool value);
    bool GetUniDirectional() const { return FUniDirectional; }
    void SetUniDirectional(bool value);
    bool GetReadOnly() const { return FReadOnly; }
    virtual void SetReadOnly(bool value);
    bool GetDebug() const { return FDebug; }
    void SetDebug(bool value) { FDebug = value; }
    bool GetAutoCommit() const { return FAutoCommit; }
    void SetAutoCommit(bool value);
    bool GetDisconnected() const { return FDisconnected; }
    void SetDisconnected(bool value) { FDisconnected = value; }
    const String& GetKeyFields() const { return FKeyFields; }
    virtual void SetKeyFields(const String& value);
    const String& GetUpdatingTable() const { return FUpdatingTable; }
    virtual void SetUpdatingTable(const String& value);
    TRefreshOptions GetRefreshOptions() const { return FRefreshOptions; }
    virtual void SetRefreshOptions(TRefreshOptions value);
    TLockMode GetLockMode() const { return FLockMode; }
    void SetLockMode(TLockMode value) { FLockMode = value; }
    TCheckMode GetCheckMode() const { return FCheckMode; }
    // The updater keeps its copy of the mode.
    void SetCheckMode(TCheckMode value);
    int32_t GetRowsAffected() const { return FRowsAffected; }
    int32_t GetParamsProcessed() const { return FParamsProcessed; }
    int64_t GetLastInsertId() const { return FLastInsertId; }
    virtual bool GetIsQuery();
    TDAMapRules& GetDataTypeMap() { return *FDataTypeMap; }
    TDADataSetOptions* GetOptions() const { return FOptions.get(); }
    TSmartFetchOptions* GetSmartFetchOptions() const { return FSmartFetchOptions.get(); }
    TCustomDAUpdateSQL* GetUpdateObject() const { return FUpdateObject; }
    // Tests the update object's components against this dataset; an update object serves one
    // dataset at a time (DBAccessUpdateSQL.cpp).
    void SetUpdateObject(TCustomDAUpdateSQL* value);
    TDAEncryption* GetEncryption() const { return FEncryption; }
    void SetEncryption(const TDAEncryption& value);  // DBAccessEncryption.cpp
    TDAConditions* GetConditions() const { return FWhereConditions; }
    // Copies the conditions into the dataset's own (DBAccessConditions.cpp).
    void SetConditions(const TDAConditions& value);
    bool GetDesignCreate() const { return FDesignCreate; }
    TCustomDASQL* GetCommand() const { return FCommand.get(); }
    TCRRecordSet* GetIRecordSet() const { return FIRecordSet; }
    TCRCommand* GetICommand() const { return FICommand; }
    // The update statement list of a type GetUpdateSQLStatementTypes names; null otherwise.
    platform::TStringList* GetUpdateSQL(TStatementType type) const {
        return FUpdateSQL[type].get();
    }
    // With QueryRecCount, the server's count while not all rows are fetched.
    int GetRecordCount() const override;
    void SetActive(bool value) override;

    // ----- Stored entries, copying, field information, provider support
    // (DBAccessDataSetProps.cpp)
    bool GetDMLRefresh() const { return FDMLRefresh; }
    // Also the statement generator's refresh after an insert or update.
    void SetDMLRefresh(bool value);
    TMacro* FindMacro(platform::StringView name) const { return FMacros->FindMacro(name); }
    void CreateProcCall(const String& name, bool needDescribe, bool isQuery) {
        FCommand->CreateProcCall(name, needDescribe, isQuery);
    }
    // Moves to the next result set of the statement; false when there is none.
    bool OpenNext();
    // The driver command's cursor; null without one.
    TCRCursor* GetCursor() const;
    // Another cursor closes and unprepares the dataset, which then reads from it.
    void SetCursor(TCRCursor* value);
    // Marks the other dataset's fields that form this dataset's updating-table key as key
    // fields (pfInKey), fetching the field information first when this dataset is closed.
    void MarkKeyFields(platform::TDataSet* dataSet);
    // The command's parameters and macros, its stored procedure, and the conditions; each
    // written only when it holds something (parameters and macros: when they differ from an
    // ancestor's).
    void DefineProperties(platform::TFiler* filer) override;
    // The field whose number is the descriptor's; null when none.
    platform::TField* GetField(TFieldDesc* fieldDesc);
    // "Field %s not found" without a record set.
    uint16_t GetDataType(const String& fieldName);
    // The descriptor's length and scale for the numeric types, else 0.
    int32_t GetFieldPrecision(const String& fieldName);
    int32_t GetFieldScale(const String& fieldName);
    // The BLOB (or other shared object) of the field in the active record; "Field is not
    // BLOB" for a plain field.
    TSharedObject* GetFieldObject(const String& fieldName);
    // A memo opened for writing while the connection converts line ends gets CR LF first.
    platform::TStream* CreateBlobStream(platform::TField* field,
                                        platform::TBlobStreamMode mode) override;
    // The session's: its string fields hold the bytes the session sent.
    unsigned TextCodePage() const override;
    // A rule without a converter raises EUnsupportedDataTypeMapping unless the dataset's
    // rules ignore invalid ones.
    platform::TFieldType GetFieldDescTypeInfo(TFieldDesc* fieldDesc, int& size, int& precision,
                                              int& scale) const override;
    // Not while a mapping rule may be in force: a descriptor's rule changes its answer.
    bool FieldTypeInfoFollowsDescs(bool eachDesc) const override;
    // Runs the statement on the target: each "?" outside a literal becomes ":n", the
    // parameters are taken by position and named "1", "2", ...; the rows touched.
    int32_t ExecuteProviderStatement(const String& sql, platform::TParams* params,
                                     TCustomDADataSet* target);
    int32_t PSExecuteStatement(const String& sql, platform::TParams* params) override;
    // The statement's rows in a new dataset of the connection, handed to the caller.
    int32_t PSExecuteStatement(const String& sql, platform::TParams* params,
                               std::unique_ptr<platform::TDataSet>& resultSet) override;
    String PSGetKeyFields() override;
    String PSGetQuoteChar() override { return u"\""; }
    String PSGetTableName() override;
    void PSSetCommandText(const String& text) override;
    void PSEndTransaction(bool commit) override;
    void PSStartTransaction() override;
    bool PSInTransaction() override;
    void PSExecute() override { Execute(); }
    // From the ORDER BY list: names, quoted names and field-definition numbers, DESC marking
    // the field before it.
    std::unique_ptr<platform::TIndexDef> PSGetDefaultOrder() override;
    platform::TParams* PSGetParams() override { return FParams; }
    void PSSetParams(platform::TParams* params) override;
    bool PSIsSQLBased() override { return true; }
    bool PSIsSQLSupported() override { return true; }
    void PSReset() override;
    // OnUpdateRecord first (uaApplied counts as done), else the updater with the user
    // statement of the kind.
    bool PSUpdateRecord(platform::TUpdateKind updateKind, platform::TDataSet* delta) override;

    // ----- Events
    TBeforeExecuteEvent BeforeExecute;
    TAfterExecuteEvent AfterExecute;
    TBeforeFetchEvent BeforeFetch;
    TAfterFetchEvent AfterFetch;
    TUpdateExecuteEvent BeforeUpdateExecute;
    TUpdateExecuteEvent AfterUpdateExecute;

    // ----- SQL text (DBAccessDataSetSQL.cpp)
    // The statement as sent: macros expanded, FilterSQL and the master/detail link ANDed in.
    virtual String FinalSQL();
    const String& GetFilterSQL() const { return FFilterSQL; }
    void SetFilterSQLValue(const String& value) { SetFilterSQL(value); }
    // The text before the first rewriting, else the SQL text; macros expanded.
    String BaseSQL();
    void AddWhere(const String& condition);
    void DeleteWhere();
    void SetOrderBy(const String& fields);
    String GetOrderBy();
    void SaveSQL();
    void RestoreSQL();
    bool SQLSaved() const { return !FBaseSQL.empty(); }
    String QuoteName(const String& name);

    // ----- For the other dataset parts and the server descendants
    void BeginConnection(bool noConnectCheck = true);
    virtual void EndConnection();
    virtual void CheckConnection() { BeginConnection(false); }
    virtual TCustomDAConnection* UsedConnection() const { return FConnection; }
    virtual TDATransaction* GetTransaction() const { return FTransaction; }
    virtual void SetTransaction(TDATransaction* value);
    virtual TDATransaction* UsedTransaction() const;
    virtual TDATransaction* UsedUpdateTransaction() const;
    virtual void ConnectChange(platform::TObject* sender, bool connecting);
    virtual void Disconnect(bool needClose);
    virtual void QuickOpen(TQuickOpenInfo& info, bool refresh);
    virtual void Restore(const TQuickOpenInfo& info, bool restoreActive);
    virtual void InternalExecute(int iters, int offset);
    // Fills the parameters from the master's fields of the same names; true when one changed.
    bool SetMasterParams(TDAParams& params, platform::TField* masterField = nullptr);
    void CheckIRecordSet();
    virtual TStatementTypes GetUpdateSQLStatementTypes() const;
    // Prepared, or open with rows still to fetch: a new server session would lose them.
    bool HoldsServerCursor();
    // Whether the master/detail link is evaluated in memory rather than on the server.
    bool IsLocalMasterDetail() const override;

    // ----- Refresh, locks, posting, cached updates, key lookups (DBAccessDataSetEditing.cpp)
    // Reads the current record again; a row gone from the server leaves with RemoveOnRefresh.
    void RefreshRecord();
    void RefreshQuick(bool checkDeleted);
    void Lock();
    void UnLock();
    using TMemDataSet::ApplyUpdates;
    // In the update transaction, repeated after a reconnect.
    void ApplyUpdates(TItemTypes updateRecKinds) override;
    // Key fields beyond the given values are searched as empty.
    bool FindKey(const std::vector<platform::Variant>& keyValues);
    bool FindNearest(const std::vector<platform::Variant>& keyValues);
    // Goes to the record whose key is the other dataset's current one; First without it.
    void GotoCurrent(TCustomDADataSet* dataSet);
    void GetKeyFieldNames(platform::TStrings* list);
    // By the parameters of a server-side link; else the MasterFields/DetailFields pairs.
    void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                             std::vector<platform::TField*>& detailFields);
    void EmptyTable(const String& tableName);
    bool CanModify() const override;
    void SetFiltered(bool value) override;
    void SetIndexFieldNames(const String& value) override;
    void StoreStateFieldValue(platform::TDataSetState state, platform::TField* field,
                              const platform::Variant& value) override;
    // Statement parameters from fields, for the updater.
    virtual void AssignFieldToParam(TDAParam* param, platform::TField* field, bool old);
    virtual void AssignFieldDescToParam(TDAParam* param, TFieldDesc* fieldDesc, bool old);
    virtual void SetParamTypeFromFieldDesc(TDAParam* param, TFieldDesc* fieldDesc);
    // True when the parameter's object changed; null gives it a fresh one.
    virtual bool SetParamObject(TDAParam* param, TSharedObject* object);
    virtual bool CanAssignReturnedValue(platform::TField* /*field*/) { return true; }

protected:
    void RefreshData() override;
    // A failed reopen closes the dataset (a lost connection repeats the refresh instead).
    void ReopenRecordStore() override;
    void InsertData() override;
    void EditData() override;
    void DeleteData() override;
    void CancelData() override;
    // A posted detail row that no longer matches its server-side master leaves the store.
    void PostData() override;
    void SetDefaultExpressionValues() override;
    void WaitForRecords() override;
    bool CheckMasterChanged(platform::TField* field) override;
    void RefreshDetail() override;
    void MasterDetailChanged() override;
    String ExtractLinkFieldName(const String& fields, size_t& pos) const override;

    // ----- Factories
    virtual std::unique_ptr<TCustomDASQL> CreateCommand();
    virtual std::unique_ptr<TDAMapRules> CreateDataTypeMap();
    virtual std::unique_ptr<TDADataSetOptions> CreateOptions();
    virtual std::unique_ptr<TSmartFetchOptions> CreateSmartFetchOptions();
    // The dataset's TDAEncryption (DBAccessEncryption.cpp).
    virtual void CreateEncryption();

    // ----- Record store
    void CreateRecordStore() override { CreateIRecordSet(); }
    void CreateIRecordSet();
    virtual void SetIRecordSet(TCRRecordSet* value);
    void SetDataSetService(TDataSetService* value) override;
    // TDADataSetService (DBAccessDataSetService.cpp).
    TDataSetServiceClass GetDataSetServiceClass() const override;

    // ----- Framework hooks
    void ActivateCursor(bool infoQuery) override;
    void OpenData() override;
    void DeactivateCursor() override;
    void CloseData() override;
    void NotifyAfterOpen() override;
    bool FetchNextRecord() override;
    bool FetchPriorRecord() override;
    void NotifyAfterScroll() override;
    void HandleDataEvent(platform::TDataEvent event, intptr_t info) override;
    // HandleDataEvent's part for a field list change, apart so that the other events pass
    // through without a frame.
    [[gnu::noinline]] void HandleFieldListChange(intptr_t info);
    void Loaded() override;
    void Notification(platform::TComponent* component, platform::TOperation operation) override;
    // The framework's loading step with the stored Active rule.
    virtual void FinishLoading();

    // ----- Steps for descendants
    virtual void BeforeOpenCursor(bool infoQuery);
    virtual void AfterOpenCursor(bool infoQuery);
    virtual bool GetNonBlocking() const { return FNonBlocking; }
    virtual void SetNonBlocking(bool value);
    virtual bool BuildsOwnSQL() const { return false; }
    virtual void SetFilterSQL(const String& value);
    virtual void SetParamObject(TDAParam& param, platform::TField* field);
    // Copies the settings into another dataset (DBAccessDataSetProps.cpp).
    void AssignTo(platform::TPersistent* dest) const override;
    virtual void ScanMacros();
    virtual void DoBeforeExecute();
    virtual void DoAfterExecute(bool result);
    virtual void DoAfterExecFetch(bool result);
    virtual void DoAfterFetchAll(bool result);
    virtual void DoBeforeFetch(bool& cancel);
    virtual void DoAfterFetch();
    virtual bool HasBeforeUpdateExecute() const { return bool(BeforeUpdateExecute); }
    virtual void DoBeforeUpdateExecute(TStatementTypes types, TDAParams* params);
    virtual bool HasAfterUpdateExecute() const { return bool(AfterUpdateExecute); }
    virtual void DoAfterUpdateExecute(TStatementTypes types, TDAParams* params);
    virtual const TSQLParserClass* GetParserClass() const;
    virtual String SQLGetFrom(const String& sql);
    virtual String SQLGetWhere(const String& sql);
    virtual String SQLAddWhere(const String& sql, const String& condition);
    virtual String SQLDeleteWhere(const String& sql);
    virtual String SQLGetOrderBy(const String& sql);
    virtual String SQLSetOrderBy(const String& sql, const String& fields);
    virtual void CheckSQL() {}
    // The command's SQL is assembled again and its parameters rescanned, keeping values.
    void MarkSQLModified();
    // The driver takes the final text when it changed; the master's values go to the
    // parameters of a server-side link.
    void PrepareStatementText();
    // Replaces the SQL text by a rewritten one, keeping BaseSQL.
    void ReplaceSQLText(const String& text);
    // The master/detail condition of the server-side link; empty without one.
    String MasterDetailCondition();
    const TSQLInfo* SQLInfo();
    // Option values; the defaults until the options object exists.
    bool OptionLocalMasterDetail() const;
    bool OptionQuoteNames() const;
    bool OptionMasterFieldsNullable() const;
    bool OptionAutoPrepare() const;
    bool OptionQueryRecCount() const;
    bool SmartFetchEnabled() const;
    bool SmartFetchLiveBlock() const;
    // The settings the record set takes as numbered properties.
    virtual void PassRecordSetProps();
    // Whether the statements are traced: a monitor is active or Debug is on, and the dataset
    // does not run a statement it traces itself.
    bool SQLMonitorActive() const;
    const TCustomDASQLMonitorClass& SQLMonitorClass() const;

    // ----- Fields
    TCustomDAConnection* FConnection = nullptr;    // not owned: free-notified
    TDATransaction* FTransaction = nullptr;        // not owned: free-notified
    TDATransaction* FUpdateTransaction = nullptr;  // not owned: free-notified
    TDAParams* FParams = nullptr;                  // the command's
    TMacros* FMacros = nullptr;                    // the command's
    int32_t FFetchRows = DefaultFetchRows;
    bool FDebug = false;
    bool FReadOnly = false;
    bool FUniDirectional = false;
    bool FAutoCommit = true;
    TCustomDAUpdateSQL* FUpdateObject = nullptr;  // not owned; none yet
    TRefreshOptions FRefreshOptions = 0;
    std::unique_ptr<TDADataSetOptions> FOptions;
    std::unique_ptr<TSmartFetchOptions> FSmartFetchOptions;
    String FBaseSQL;
    TLockMode FLockMode = lmNone;
    String FKeyFields;
    bool FDMLRefresh = false;
    TLocateExOptions FFindKeyOptions = 0;
    bool FDisconnected = false;
    TCheckMode FCheckMode = cmException;
    std::unique_ptr<TDAMapRules> FDataTypeMap;
    TDAEncryption* FEncryption = nullptr;       // owned once the settings exist; none yet
    TDAConditions* FWhereConditions = nullptr;  // owned once the conditions exist; none yet
    String FOldKeyFields;
    String FOldTableName;
    TCRRecordSet* FIRecordSet = nullptr;  // owned as the record store Data
    TCRCommand* FICommand = nullptr;      // the record set's
    std::unique_ptr<TCustomDASQL> FCommand;
    String FFilterSQL;
    String FUpdatingTable;
    bool FDesignCreate = false;
    bool FNonBlocking = false;
    bool FLockDebug = false;
    std::array<std::unique_ptr<platform::TStringList>, stRecCount + 1> FUpdateSQL;
    int32_t FRowsAffected = -1;
    int32_t FRecordCount = 0;
    int64_t FLastInsertId = 0;
    int32_t FParamsProcessed = 0;
    bool FFetchAll = false;
    bool FFetchCanceled = false;
    bool FStreamedOpen = false;

private:
    friend class TDataSetCommand;
    // The options and the service act on the dataset's record set, command and link.
    friend class TDADataSetOptions;
    friend class TSmartFetchOptions;
    friend class TDADataSetService;
    friend class TDASQLGeneratorService;
    // ----- The updater and the component utilities reach the record set, the update bracket
    // and the statement state.
    friend class TDADataSetUpdater;
    friend class TDBAccessUtils;
    // A transaction that ends or goes drops the cursors and links of its datasets.
    friend class TDATransaction;
    friend class TCustomMyDataSetService;  // traces the record-count statement
    // -----
    // The use ActivateCursor took for the open cursor, given back once.
    bool fCursorUse = false;
    // The use Prepare took, given back by UnPrepare.
    bool fPrepareUse = false;
    // The use Execute took for a non-query, given back by DoAfterExecute.
    bool fExecuteUse = false;
    // The connection did not list this dataset before BeginConnection registered it.
    bool fRegistered = false;
    // The dataset's own requests under way (a refresh, lock, post, apply): a connection lost
    // inside one closes the dataset once the outermost has returned, never under it.
    int fOwnRequests = 0;
    bool fCloseAfterRequests = false;
    [[nodiscard]] auto OwnRequest() {
        ++fOwnRequests;
        return platform::ScopeExit(platform::QuietOnUnwind([this] { EndOwnRequest(); }));
    }
    void EndOwnRequest();
    // Active as stored, opened by FinishLoading.
    bool fStreamedActive = false;
    void ReleaseCursorUse();
    // The command's text: trimmed, macros expanded.
    String CommandFinalSQL();
    // Whether text is FinalSQL's. Without macros, FilterSQL and a master link that is the
    // SQL text trimmed, compared in place: a re-open builds no copy of its statement.
    bool FinalSQLIs(platform::StringView text);
    // The installed service as the components' service; null for another.
    TDADataSetService* DAService() const;
    void RegisterWith(TCustomDAConnection* connection);
    // The key of the current record by field names, for finding it again after a reopen.
    struct CurrentKey {
        std::vector<String> FieldNames;
        platform::Variant Values;
    };
    bool GetCurrentKey(CurrentKey& key);
    bool LocateKeys(const CurrentKey& key);
    // The server's count for QueryRecCount, as on open.
    void UpdateRecordCount();
    void WriteCommandParams(bool values);
    // The posted record's link values still equal the master's.
    bool PostedRecordFitsMaster();
    void RunValuesQuery(const String& sql, const std::vector<platform::TField*>& fields);
};

// A DefaultExpression that is a plain literal: any number of brackets around one number,
// quoted string, true or false; literal takes its text (unquoted), isNumber says which.
// Blanks and comments alone give an empty literal.
bool ParseLiteralExpression(const TSQLParserClass* parserClass, const String& expression,
                            String& literal, bool& isNumber);

}  // namespace dal
