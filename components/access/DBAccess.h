#pragma once

// The server-neutral connection component: it owns one driver connection, runs the connect
// and disconnect sequences with their events, counts the implicit uses of its datasets and
// commands so that they can connect on demand, passes its settings to the driver as
// numbered properties and decides, as the driver's error handler, whether a lost connection
// is reconnected and the interrupted operation runs again.
//
// Files of the unit: DBAccess.cpp (connection core), DBAccessFailover.cpp (error handler,
// operations stack), DBAccessTransaction.h/.cpp (the transaction component).
//
// For a user of the library (docs/guide.md): the MySQL connection TMyConnection
// (components/ZoViridi.h) derives from TCustomDAConnection, whose calls are the ones here:
// Connect/Disconnect, the transaction calls, ExecSQL, ApplyUpdates over several datasets in
// one transaction, the pooling switch and options, and the OnError and OnConnectionLost
// events. A call that reaches the server raises the driver's EDAError (EMyError on MySQL)
// carrying the error code; one made on a closed connection that may not connect on demand
// raises platform::Exception "Connection is not connected". Make a connection with
// platform::Create<T>() only (any other way does not compile); use it from one thread at a
// time.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "components/access/DASQLMonitor.h"
#include "components/access/DBAccessTransaction.h"
#include "driver/CRAccess.h"
#include "driver/CRDataTypeMap.h"
#include "foundation/MemDS.h"
#include "platform/CustomConnection.h"
#include "platform/Lists.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace dal {

inline constexpr const char16_t* SConnectionIsClosed = u"Connection is not connected";
inline constexpr const char16_t* SCannotConnect = u"Cannot connect to database";
inline constexpr const char16_t* SConnectionNotDefined = u"Connection is not defined";
inline constexpr const char16_t* STransactionNotAssigned = u"Transaction not assigned";
inline constexpr const char16_t* SCannotUpdateNotOwned = u"Cannot update, %s is not owned by %s";
inline constexpr const char16_t* SPoolingNotAllowed =
    u"Operation is not allowed when Pooling is True";
// Login parameter names.
inline constexpr const char16_t* SServer = u"SERVER";
inline constexpr const char16_t* SUsername = u"USERNAME";
inline constexpr const char16_t* SPassword = u"PASSWORD";

// The answer of OnConnectionLost.
enum TRetryMode { rmRaise = 0, rmReconnect = 1, rmReconnectExecute = 2 };

class TCustomDAConnection;
class TDAMetaData;
class TCREncryptor;
class TCRConnectionParameters;
class TCRConnectionPoolManagerClass;
class TConnectionStringBuilder;

using TDAConnectionErrorEvent =
    std::function<void(platform::TObject* sender, EDAError& e, bool& fail)>;
using TConnectionLostEvent =
    std::function<void(platform::TObject* sender, platform::TComponent* component,
                       TConnLostCause connLostCause, TRetryMode& retryMode)>;
using TDAConnectionLoginEvent =
    std::function<void(TCustomDAConnection* connection, platform::TStrings& loginParams)>;

class TDAConnectionOptions : public platform::TPersistent {
    PLATFORM_CLASS(TDAConnectionOptions, platform::TPersistent)

    explicit TDAConnectionOptions(TCustomDAConnection* owner) : FOwner(owner) {}

    bool GetKeepDesignConnected() const { return FKeepDesignConnected; }
    void SetKeepDesignConnected(bool value) { FKeepDesignConnected = value; }
    bool GetDisconnectedMode() const { return FDisconnectedMode; }
    // A different value first disconnects, then goes to the driver connection.
    void SetDisconnectedMode(bool value);
    bool GetLocalFailover() const { return FLocalFailover; }
    void SetLocalFailover(bool value) { FLocalFailover = value; }
    TSortType GetDefaultSortType() const { return FDefaultSortType; }
    void SetDefaultSortType(TSortType value);
    bool GetEnableBCD() const { return FEnableBCD; }
    void SetEnableBCD(bool value);
    bool GetEnableFMTBCD() const { return FEnableFMTBCD; }
    void SetEnableFMTBCD(bool value);
    bool GetAllowImplicitConnect() const { return FAllowImplicitConnect; }
    void SetAllowImplicitConnect(bool value) { FAllowImplicitConnect = value; }

    // Copies every option but DefaultSortType, through the setters.
    void Assign(const platform::TPersistent* source) override;

protected:
    TCustomDAConnection* FOwner;  // not owned: the connection owns its options
    friend class TDBAccessUtils;
    bool FKeepDesignConnected = true;
    bool FDisconnectedMode = false;
    bool FLocalFailover = false;
    TSortType FDefaultSortType = stCaseSensitive;
    bool FEnableBCD = false;
    bool FEnableFMTBCD = false;
    bool FAllowImplicitConnect = true;
};

class TPoolingOptions : public platform::TPersistent {
    PLATFORM_CLASS(TPoolingOptions, platform::TPersistent)

    TPoolingOptions() = default;

    int32_t MaxPoolSize = 100;
    int32_t MinPoolSize = 0;
    int32_t ConnectionLifetime = 0;  // milliseconds; 0 is unlimited
    bool Validate = false;

    void Assign(const platform::TPersistent* source) override;
};

// A user rule of a component: a platform field type where the driver rule has a data type.
class TDAMapRule : public TMapRule {
    PLATFORM_CLASS(TDAMapRule, TMapRule)

    explicit TDAMapRule(TMapRules* collection = nullptr) : TMapRule(collection) {}

    platform::TFieldType GetFieldType() const { return FFieldType; }
    void SetFieldType(platform::TFieldType value) { FFieldType = value; }

    // The values that differ from a new rule's; a field type past the platform's first 52
    // goes as "ExtFieldType".
    void DefineProperties(platform::TFiler* filer) override;

protected:
    // Into another rule: every value, then its collection hears of the change.
    void AssignTo(platform::TPersistent* dest) const override;
    void ReadExtFieldType(const platform::Variant& value);
    platform::Variant WriteExtFieldType() const;

private:
    platform::TFieldType FFieldType = platform::ftUnknown;
};

class TDAMapRules : public TMapRules {
    PLATFORM_CLASS(TDAMapRules, TMapRules)

    TDAMapRules() = default;

    TDAMapRule* GetItems(int index) const {
        return static_cast<TDAMapRule*>(TMapRules::GetItems(index));
    }
    bool GetIgnoreInvalidRules() const { return FIgnoreInvalidRules; }
    void SetIgnoreInvalidRules(bool value) { FIgnoreInvalidRules = value; }

    // Appends a rule; a rule CheckRule refuses raises its error, or with IgnoreInvalidRules
    // is skipped (the result is null then).
    TDAMapRule* AddRule(const String& fieldName, uint16_t dbType, int32_t dbLengthMin,
                        int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax,
                        platform::TFieldType fieldType, int32_t fieldLength, int32_t fieldScale,
                        bool ignoreErrors, const String& format);
    // The short forms: unset ranges, lengths and scales are -1, a DB-type rule has no field
    // name and a field-name rule no server type. They take every argument: with defaults a
    // text format would convert to the Boolean of a shorter form.
    TDAMapRule* AddDBTypeRule(uint16_t dbType, platform::TFieldType fieldType, bool ignoreErrors,
                              const String& format);
    TDAMapRule* AddDBTypeRule(uint16_t dbType, platform::TFieldType fieldType, int32_t fieldLength,
                              bool ignoreErrors, const String& format);
    TDAMapRule* AddDBTypeRule(uint16_t dbType, platform::TFieldType fieldType, int32_t fieldLength,
                              int32_t fieldScale, bool ignoreErrors, const String& format);
    TDAMapRule* AddDBTypeRule(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                              platform::TFieldType fieldType, bool ignoreErrors,
                              const String& format);
    TDAMapRule* AddDBTypeRule(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                              platform::TFieldType fieldType, int32_t fieldLength,
                              bool ignoreErrors, const String& format);
    TDAMapRule* AddDBTypeRule(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                              int32_t dbScaleMin, int32_t dbScaleMax,
                              platform::TFieldType fieldType, bool ignoreErrors,
                              const String& format);
    TDAMapRule* AddDBTypeRule(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                              int32_t dbScaleMin, int32_t dbScaleMax,
                              platform::TFieldType fieldType, int32_t fieldLength,
                              int32_t fieldScale, bool ignoreErrors, const String& format);
    TDAMapRule* AddFieldNameRule(const String& fieldName, platform::TFieldType fieldType,
                                 bool ignoreErrors, const String& format);
    TDAMapRule* AddFieldNameRule(const String& fieldName, platform::TFieldType fieldType,
                                 int32_t fieldLength, bool ignoreErrors, const String& format);
    TDAMapRule* AddFieldNameRule(const String& fieldName, platform::TFieldType fieldType,
                                 int32_t fieldLength, int32_t fieldScale, bool ignoreErrors,
                                 const String& format);
    // The first rule of a text in the rule language; nothing for an empty text.
    TDAMapRule* AddRule(const String& ruleText);
    // Every rule of the text; a faulty rule stops it, the rules before it stay added.
    void AddRules(const String& rulesText);
    // The field type check, then the server type registry's; null when the rule is valid.
    virtual std::unique_ptr<EDataTypeMappingError> CheckRule(
        const String& fieldName, uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
        int32_t dbScaleMin, int32_t dbScaleMax, platform::TFieldType fieldType, int32_t fieldLength,
        int32_t fieldScale) const;
    // Copies the source's rules in order, then tells the owner that they changed.
    void Assign(const platform::TPersistent* source) override;
    // Replaces the target's rules by these, field types turned into data types.
    virtual void CopyToDriverRules(TCRMapRules& target) const;
    virtual uint16_t GetDataType(platform::TFieldType fieldType) const;
    // The rules as an entry of items of the owner's stored description, written when there
    // are any.
    void DefineRulesEntry(platform::TFiler* filer, platform::StringView name);

protected:
    friend class TDAMapRule;
    TMapRule* NewItem() override { return new TDAMapRule(); }
    // A rule deleted or moved away.
    void Update() override { Changed(); }
    // After the rules changed: the owner's fields are described by the old ones.
    virtual void Changed() {}

    bool FIgnoreInvalidRules = false;
};

class TDAConnectionMapRules : public TDAMapRules {
    PLATFORM_CLASS(TDAConnectionMapRules, TDAMapRules)

    explicit TDAConnectionMapRules(TCustomDAConnection* connection) : FConnection(connection) {}

protected:
    // Rules apply from the next connect on.
    void Changed() override;

    TCustomDAConnection* FConnection;  // not owned: the connection owns its rules
};

class TCustomDASQL;
class TCustomDADataSet;
class TDAParam;
class TCustomConnectDialog;
using TConnectDialogClass = TClassDescriptor<TCustomConnectDialog, platform::TComponent*>;
// The dialog class a dialog module registers; none by default.
TConnectDialogClass& ConnectDialogClassHook();

// Two bytes per running operation: the operation (a TConnLostCause) and whether it may
// run again after a reconnect.
struct TOperationsStackItem {
    uint8_t Operation;
    uint8_t AllowFailOver;
};
using TOperationsStack = std::vector<TOperationsStackItem>;
using TDATransactions = std::vector<TDATransaction*>;

class TCustomDAConnection : public platform::TCustomConnection {
    PLATFORM_CLASS(TCustomDAConnection, platform::TCustomConnection)
    PLATFORM_CREATE_ONLY

    explicit TCustomDAConnection(platform::TComponent* owner);
    ~TCustomDAConnection() override;
    // Options, pooling options and the type map from their overridable factories.
    void AfterConstruction() override;
    void BeforeDestruction() override;

    void Connect() { SetConnected(true); }
    void Disconnect() { SetConnected(false); }
    // Connects as a dataset would: with a use taken for the length of the call.
    void Ping();
    // Raises "Connection is not connected" when closed and not allowed to connect on demand.
    void CheckImplicitConnect() const;
    // Shares the open server connection of source (null stops sharing).
    void AssignConnect(TCustomDAConnection* source);
    // The next disconnect closes the driver connection instead of pooling it.
    void RemoveFromPool();
    // The settings as a connection string, and set from one (a failure keeps the previous
    // settings).
    String GetConnectString();
    void SetConnectString(const String& value);
    void MonitorMessage(const String& msg);

    bool GetConnected() const override;
    void SetConnected(bool value) override;
    // The connect with its events, skipping BeforeConnect when retrying.
    void PerformConnect(bool retry);

    const String& GetUsername() const { return FUsername; }
    void SetUsername(const String& value);
    const String& GetPassword() const { return FPassword; }
    void SetPassword(const String& value);
    const String& GetServer() const { return FServer; }
    virtual void SetServer(const String& value);
    bool GetInTransaction() { return DetectInTransaction(false); }
    bool GetConvertEOL() const { return FConvertEOL; }
    void SetConvertEOL(bool value);
    bool GetDebug() const { return FDebug; }
    void SetDebug(bool value) { FDebug = value; }
    bool GetAutoCommit() const { return FAutoCommit; }
    void SetAutoCommit(bool value);
    bool GetPooling() const { return FPooling; }
    void SetPooling(bool value);
    TDAConnectionOptions& GetOptions() { return *FOptions; }
    void SetOptions(const TDAConnectionOptions& value) { FOptions->Assign(&value); }
    TPoolingOptions& GetPoolingOptions() { return *FPoolingOptions; }
    TDAMapRules& GetDataTypeMap() { return *FDataTypeMap; }
    int32_t GetConnectCount() const { return FConnectCount; }

    // The transaction that StartTransaction, Commit and Rollback reach: null stands for the
    // internal one, which shares the driver connection's own transaction.
    TDATransaction* GetDefaultTransaction() const { return FDefaultTransaction; }
    void SetDefaultTransaction(TDATransaction* value);
    int TransactionCount() const { return static_cast<int>(FTransactions.size()); }
    TDATransaction* GetTransactions(int index) const { return FTransactions.at(index); }
    virtual void StartTransaction();
    virtual void Commit();
    virtual void Rollback();
    void CommitRetaining();
    void RollbackRetaining();
    void Savepoint(const String& name);
    void RollbackToSavepoint(const String& name);
    void ReleaseSavepoint(const String& name);
    // A new transaction without owner whose DefaultConnection is this connection.
    virtual TDATransaction* CreateTransaction();
    void AddTransaction(TDATransaction* transaction);
    void RemoveTransaction(TDATransaction* transaction);

    const TDAConnectionErrorEvent& GetOnError() const { return FOnError; }
    void SetOnError(TDAConnectionErrorEvent value) { FOnError = std::move(value); }
    const TConnectionLostEvent& GetOnConnectionLost() const { return FOnConnectionLost; }
    void SetOnConnectionLost(TConnectionLostEvent value) { FOnConnectionLost = std::move(value); }
    TCRIOHandler* GetIOHandler() const { return FIOHandler; }
    // A transport of the user's for the driver connection: the connection disconnects, and
    // the next connect (or pool key) goes through the new handler.
    void SetIOHandler(TCRIOHandler* value);
    TCustomConnectDialog* GetConnectDialog() const { return FConnectDialog; }
    // The dialog asked for the login when the prompt is due and no OnLogin is assigned.
    void SetConnectDialog(TCustomConnectDialog* value);
    const TDAConnectionLoginEvent& GetOnLogin() const { return FOnLogin; }
    void SetOnLogin(TDAConnectionLoginEvent value) { FOnLogin = std::move(value); }

    // What datasets and commands use of the connection.
    virtual void InternalConnect();
    virtual void InternalDisconnect();
    void RegisterClient(platform::TObject* client,
                        platform::TConnectChangeEvent connectEvent = {}) override;
    void UnRegisterClient(platform::TObject* client) override;
    virtual void PushOperation(TConnLostCause operation, bool allowFailOver);
    virtual void PopOperation();
    virtual void RestoreAfterFailOver();
    virtual bool IsFailOverAllowed();
    virtual TDATransaction* UsedTransaction();
    void SetLockLoginPrompt(bool value) { FLockLoginPrompt = value; }
    TCRConnection* GetIConnection() const { return FIConnection; }
    virtual void CreateIConnection();
    void SuppressAutoCommit();
    void RestoreAutoCommit();
    int OperationsStackLen() const { return FOperationsStackLen; }
    // A new driver command of the driver command class, bound to no connection.
    TCRCommand* CreateICommand();

    // Statements through the internal command. Params holds positional values; the Ex forms
    // take name/value pairs.
    platform::Variant ExecSQL(const String& text);
    virtual platform::Variant ExecSQL(const String& text,
                                      const std::vector<platform::Variant>& params);
    virtual platform::Variant ExecSQLEx(const String& text,
                                        const std::vector<platform::Variant>& params);
    virtual platform::Variant ExecProc(const String& name,
                                       const std::vector<platform::Variant>& params);
    virtual platform::Variant ExecProcEx(const String& name,
                                         const std::vector<platform::Variant>& params);
    virtual TDAParam* ParamByName(const String& name);
    // A new command without owner on this connection.
    virtual TCustomDASQL* CreateSQL();
    // A new dataset without owner on this connection (DBAccessDataSet.cpp).
    virtual TCustomDADataSet* CreateDataSet();
    // The cached updates of the given datasets (of every client dataset without arguments)
    // in their update transactions, committed together; after a failure every dataset keeps
    // all its changes pending (DBAccessApply.cpp).
    virtual void ApplyUpdates();
    virtual void ApplyUpdates(const std::vector<TCustomDADataSet*>& dataSets);
    // Stores the listed fields of every row of the table encrypted, in one transaction
    // (DBAccessEncryption.cpp).
    void EncryptTable(const String& tableName, TCREncryptor* encryptor, const String& fields);

    // The error handler installed on the driver connection.
    virtual void DoError(platform::Exception& e, bool& fail, bool& reconnect, bool& reexecute,
                         int32_t reconnectAttempt, TConnLostCause& connLostCause);

    // ----- Name lists and the metadata factory (DBAccessMetaData.cpp)
    // Names quoted where the server needs it; AllTables and AllProcs add other schemas,
    // their names qualified.
    virtual void GetTableNames(platform::TStrings* list, bool allTables = false,
                               bool onlyTables = false);
    virtual void GetDatabaseNames(platform::TStrings* list);
    virtual void GetStoredProcNames(platform::TStrings* list, bool allProcs = false);
    // In column order.
    virtual void GetFieldNames(const String& tableName, platform::TStrings* list);
    // The primary key's columns; empty without a primary key.
    virtual void GetKeyFieldNames(const String& tableName, platform::TStrings* list);
    // A new metadata dataset on this connection, owned by the caller.
    virtual TDAMetaData* CreateMetaData();
    virtual String GetCurrentSchema() { return String(); }
    // The driver's metadata class; the base has none and fails "Must be overrided".
    virtual TCRMetaDataClass GetIMetaDataClass();
    // ----- End of the name lists

    // "EncryptedPassword" (written for a non-empty password) and the plain "Password" of
    // older stored forms (read only).
    void DefineProperties(platform::TFiler* filer) override;

protected:
    // The driver classes; the base has none and fails "Must be overrided".
    virtual TCRConnection* CreateDriverConnection();
    virtual const TCRCommandClass* GetICommandClass();
    virtual const TCustomDASQLMonitorClass& SQLMonitorClass() const;

    virtual void ClearRefs();
    virtual void FillConnectionProps(TCRConnection& conn);
    virtual void SetBaseConnectionProps(TCRConnection& conn);
    virtual bool IsMultipleTransactionsSupported() { return false; }
    virtual bool IsRetainingSupported() { return IsMultipleTransactionsSupported(); }
    virtual void SetIConnection(TCRConnection* value);
    virtual std::unique_ptr<TDAMapRules> CreateDataTypeMap();
    virtual void DisconnectTransaction();
    virtual String GetConnectServer() { return FServer; }
    virtual bool NeedPrompt();
    // The dialog made for a due prompt when ConnectDialog is unset: the class a dialog
    // module registered through ConnectDialogClassHook, or none.
    virtual TConnectDialogClass ConnectDialogClass();
    virtual void CloseTransactionsOnConnectionLost();
    virtual TConnLostCause DetectConnLostCause(platform::TObject* component);
    virtual void GetLoginParams(platform::TStrings& list);
    virtual void SetLoginParams(const platform::TStrings& list);
    virtual bool DetectInTransaction(bool canActivate);
    virtual void AssignConnectProps(TCustomDAConnection* source);
    virtual std::unique_ptr<TDAConnectionOptions> CreateOptions();
    virtual std::unique_ptr<TPoolingOptions> CreatePoolingOptions();
    // The pool key class and its filling, and the pool manager class (none in the base).
    virtual std::unique_ptr<TCRConnectionParameters> CreateConnectionParameters();
    virtual void FillConnectionParameters(TCRConnectionParameters& params);
    virtual const TCRConnectionPoolManagerClass* GetConnectionPoolingManagerClass() {
        return nullptr;
    }
    virtual std::unique_ptr<TConnectionStringBuilder> CreateConnectionStringBuilder();
    // The connection string's keys by code; a code the connection does not serve raises.
    virtual platform::Variant GetConnectionStringParam(int32_t code);
    virtual void SetConnectionStringParam(int32_t code, const platform::Variant& value);
    virtual void EncryptPasswordBytes(std::vector<uint8_t>& bytes) const;
    virtual void DecryptPasswordBytes(std::vector<uint8_t>& bytes) const;

    TCRConnection* AcquireIConnection();
    void ReleaseIConnection();
    void DetachTransactions();

    void EstablishConnection() override;
    // Connecting notifies under the client lock; clients heard of a disconnect already.
    void SendConnectEvent(bool connecting) override;
    void TearDownConnection() override;
    void Loaded() override;
    void Notification(platform::TComponent* component, platform::TOperation operation) override;
    void AssignTo(platform::TPersistent* dest) const override;

    // The internal command of the statements, made on first use.
    void CheckCommand();

    friend class TDAConnectionOptions;
    friend class TDATransaction;
    friend class TCustomDASQL;
    friend class TDAMetaData;
    friend class TCustomDADataSet;
    friend class TDADataSetUpdater;
    friend class TDAEncryption;        // EncryptDataSet commits as the connection allows
    friend class TCustomDASQLMonitor;  // a transaction's trace text asks for multiple transactions
    friend class TDBAccessUtils;
    friend class TCustomConnectDialog;  // fills and restores the login fields without a disconnect

    // Asks the connect dialog for the login; a cancelled dialog aborts the connect.
    void PromptWithDialog();

    bool FInProcessDisconnecting = false;
    String FUsername;
    bool FAutoCommit = true;
    bool FInProcessError = false;
    bool FDebug = false;
    TDAConnectionErrorEvent FOnError;
    TDAConnectionLoginEvent FOnLogin;
    TCustomConnectDialog* FConnectDialog = nullptr;  // not owned; forgotten when it goes
    // Not owned; registered with it, and forgotten when a handler component goes.
    TCRIOHandler* FIOHandler = nullptr;
    platform::TComponent* fIOHandlerComponent = nullptr;  // FIOHandler as a component, or null
    bool FConvertEOL = false;
    std::unique_ptr<TDAConnectionOptions> FOptions;
    std::unique_ptr<TPoolingOptions> FPoolingOptions;
    bool FPooling = false;
    TConnectionLostEvent FOnConnectionLost;
    platform::TCriticalSection hRegisterClient;
    std::unique_ptr<TDAMapRules> FDataTypeMap;
    int32_t FConnectCount = 0;
    std::vector<TCustomDASQL*> FSQLs;       // not owned: commands unregister before they go
    TCRConnection* FIConnection = nullptr;  // owned; released by ReleaseIConnection
    String FServer;
    String FPassword;
    bool FShouldShowPrompt = true;
    TOperationsStack FOperationsStack;
    int32_t FOperationsStackLen = 0;
    bool FLockLoginPrompt = false;
    TDATransactions FTransactions;                      // not owned but the internal one
    TDATransaction* FDefaultTransaction = nullptr;      // not owned; free notification clears it
    TDATransaction* FInternalDefTransaction = nullptr;  // owned
    TCustomDASQL* FCommand = nullptr;                   // owned: the statements' internal command
    std::unique_ptr<TConnectionStringBuilder> FConnectionStringBuilder;

private:
    void NotifyClientsOfDisconnect();
    String EncryptedPasswordEntry() const;
    // A pair that is not two hexadecimal digits raises and keeps the password.
    void ReadEncryptedPasswordEntry(StringView text);
    TDATransaction* DefaultOrInternalTransaction() const {
        return FDefaultTransaction ? FDefaultTransaction : FInternalDefTransaction;
    }
    // The list halves of AddTransaction and RemoveTransaction, called by the transaction.
    void AddTransactionToList(TDATransaction* transaction);
    void RemoveTransactionFromList(TDATransaction* transaction);
    // Frees the internal transaction and detaches the others, the last first.
    void ReleaseTransactions();
    // Registered metadata datasets lose their connection (DBAccessMetaData.cpp).
    void DetachMetaDataClients();

    // While set, the last implicit use does not close the connection: it closes already, or
    // the error handler decides about it.
    bool fTearingDown = false;
    bool fHandlingError = false;
    // The pool key, made once and refilled by FillConnectionParameters on every pooled
    // connect: a warm connect allocates no key.
    std::unique_ptr<TCRConnectionParameters> fPoolKey;
};

}  // namespace dal
