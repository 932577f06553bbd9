#pragma once

// The abstract driver interface that every server driver implements and the components
// drive: connection, transaction, command, record set, loader and metadata, with the class
// descriptors through which a connection makes its partner objects.
//
// Sections:
//   1. Messages, enumerations, callbacks, class descriptors
//   2. Connection (TCRConnection, EDAError, EFailOver, TCRConnector, TCRCursor, the pool seam)
//   3. Transactions (TCRTransaction, TMTSTransaction)
//   4. Command
//   5. Record set
// Files: CRAccess.cpp (2), CRAccessTransaction.cpp (3), CRAccessCommand.cpp and
// CRAccessParams.cpp (4), CRAccessRecordSet.cpp, CRAccessFields.cpp (mapping, encryption,
// key fields) and CRAccessSmartFetch.cpp (5), CRAccessSQLInfo.h/.cpp (SQL and table
// information), CRAccessMetaData.h/.cpp (metadata, record builder and loader, included at
// the end).
//
// Life cycle: constructors call no virtual operation; what must see the driver's overrides
// (a connection making its transaction and map rules) runs in AfterConstruction, which the
// class descriptors' factories and platform::Create call. Destruction goes through
// BeforeDestruction first (a connection disconnects there), so these objects live on the
// heap.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <typeinfo>
#include <vector>

#include "driver/CRAccessParams.h"
#include "driver/CRAccessSQLInfo.h"
#include "driver/CRDataTypeMap.h"
#include "driver/CRProps.h"
#include "driver/MTSCall.h"
#include "foundation/CRParser.h"
#include "foundation/MemDataHeap.h"
#include "foundation/MemDataList.h"
#include "net/CREncryption.h"
#include "net/CRVio.h"
#include "platform/Exceptions.h"
#include "platform/Lists.h"
#include "platform/Objects.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

class TCRConnection;
class TCRTransaction;
class TMTSTransaction;
class TCRCommand;
class TCRRecordSet;
class TCRLoader;
class TCRMetaData;
class TParamDesc;

// ===========================================================================================
// 1. Messages, enumerations, callbacks, class descriptors
// ===========================================================================================

inline constexpr const char16_t* SOperationNotSupported =
    u"Operation is not supported by the database";
inline constexpr const char16_t* SDTCNotSupported = u"MS DTC transactions not supported";
inline constexpr const char16_t* SMustBeOverrided = u"Must be overrided";
inline constexpr const char16_t* SActiveTransaction =
    u"Can't perform operation on active transaction";
inline constexpr const char16_t* SInactiveTransaction =
    u"Can't perform operation on inactive transaction";
inline constexpr const char16_t* SConnectionInTransactionNotActive =
    u"One of the connections in the transaction is not active";
inline constexpr const char16_t* SMTSIsolationLevelNotSupported =
    u"Transaction isolation level is not supported with MTS";

enum TConnLostCause {
    clUnknown = 0,
    clExecute = 1,
    clOpen = 2,
    clRefresh = 3,
    clApply = 4,
    clServiceQuery = 5,
    clTransStart = 6,
    clConnectionApply = 7,
    clConnect = 8,
};

enum TCRIsolationLevel {
    ilReadCommitted = 0,
    ilReadUnCommitted = 1,
    ilRepeatableRead = 2,
    ilIsolated = 3,
    ilSnapshot = 4,
    ilCustom = 5,
};

// TSortType (stCaseSensitive, stCaseInsensitive, stBinary) is the record list's.

// The failure of SetProp and GetProp for an id the class does not know: an assertion whose
// message is the id in decimal.
[[noreturn]] void UnknownPropError(int prop);

// A property value as an isolation level; a number outside the enumeration raises
// EConvertError.
TCRIsolationLevel IsolationLevelFromVariant(const platform::Variant& value);

// Sets the login a driver connection and a connection component both keep (prUsername,
// prPassword, prServer) through their SetUsername, SetPassword and SetServer; false for any
// other id.
template <class Connection>
bool SetLoginProp(Connection& connection, int prop, const platform::Variant& value) {
    switch (prop) {
        case prUsername:
            connection.SetUsername(value.AsString());
            return true;
        case prPassword:
            connection.SetPassword(value.AsString());
            return true;
        case prServer:
            connection.SetServer(value.AsString());
            return true;
        default:
            return false;
    }
}

// The component layer's error handler: it may clear Fail, ask for a reconnect (and for
// the interrupted operation to run again) and name what was interrupted.
using TErrorProc =
    std::function<void(platform::Exception& e, bool& fail, bool& reconnect, bool& reexecute,
                       int32_t reconnectAttempt, TConnLostCause& connLostCause)>;
using TReconnectProc = std::function<void()>;
using TInfoMessageProc = std::function<void(platform::Exception& e)>;
using TGetPooledConnection = std::function<TCRConnection*()>;
using TCRErrorProc = std::function<void(platform::Exception& e, bool& fail)>;

// A class as a value: its identity and its factory. The factory runs AfterConstruction,
// so the object it hands out is whole. Compare descriptors by Info.
template <class TBase, class... Args>
struct TClassDescriptor {
    const platform::TClassInfo* Info = nullptr;
    TBase* (*Create)(Args... args) = nullptr;

    template <class T>
    static TClassDescriptor Of() {
        return {T::StaticClassInfo(),
                [](Args... args) -> TBase* { return platform::Create<T>(args...); }};
    }
    const char* ClassName() const { return Info ? Info->name : "nil"; }
    friend bool operator==(const TClassDescriptor& a, const TClassDescriptor& b) {
        return a.Info == b.Info;
    }
};

using TCRTransactionClass = TClassDescriptor<TCRTransaction>;
using TCRRecordSetClass = TClassDescriptor<TCRRecordSet>;
using TCRLoaderClass = TClassDescriptor<TCRLoader>;
using TCRMetaDataClass = TClassDescriptor<TCRMetaData>;
using TCRMapRulesClass = TClassDescriptor<TCRMapRules>;
using TParamDescClass = TClassDescriptor<TParamDesc>;

// The class of a driver's command: its factory and the class operations that callers
// holding only the class ask (a connection makes its SQL information from them). A driver
// derives from the base command's class object and overrides what differs.
class TCRCommandClass {
public:
    virtual ~TCRCommandClass() = default;
    virtual const platform::TClassInfo* Info() const = 0;
    const char* ClassName() const { return Info()->name; }
    virtual TCRCommand* Create() const = 0;

    virtual TSQLInfoClass GetSQLInfoClass() const = 0;
    virtual const TSQLParserClass* GetParserClass() const = 0;
    virtual TParamDescClass GetParamDescClass() const = 0;
    virtual TCRMapRulesClass GetMapRulesClass() const = 0;
    virtual bool IsAllowedArrayType(uint16_t dataType) const = 0;
};

// ===========================================================================================
// 2. Connection
// ===========================================================================================

// The connection pool that hands out pooled connections (the components implement it).
class ICRConnectionPool {
public:
    virtual ~ICRConnectionPool() = default;
    // Takes the connection back; its Pool must be this pool. Answers true when the pool
    // keeps it, false when the pool freed it: the caller must not touch it then.
    virtual bool PutConnection(TCRConnection* connection) = 0;
};

// An error that a database server or a driver reports: its code and the component that
// ran the failing statement. A driver's descendant tells fatal errors and key violations
// from its codes; this class calls none of them so.
class EDAError : public platform::EDatabaseError {
public:
    EDAError(int32_t errorCode, const String& msg)
        : platform::EDatabaseError(msg), FErrorCode(errorCode) {}
    const char* ClassName() const override { return "EDAError"; }

    // The connection is lost: the error handler starts its lost-connection handling.
    virtual bool IsFatalError() const { return false; }
    virtual bool IsKeyViolation() const { return false; }

    int32_t GetErrorCode() const { return FErrorCode; }
    platform::TObject* GetComponent() const { return FComponent; }
    void SetComponent(platform::TObject* value) { FComponent = value; }

protected:
    int32_t FErrorCode;
    platform::TObject* FComponent = nullptr;  // not owned: set by the component that raises
};

// Raised by DoError after a reconnect when the handler asked for the interrupted
// operation to run again; the components catch it and repeat the operation.
class EFailOver : public platform::Exception {
public:
    explicit EFailOver(TConnLostCause connLostCause)
        : platform::Exception(String()), FConnLostCause(connLostCause) {}
    const char* ClassName() const override { return "EFailOver"; }
    TConnLostCause GetConnLostCause() const { return FConnLostCause; }

    TConnLostCause FConnLostCause;
};

// A server connector a driver may answer from GetConnector; no driver here has one.
class TCRConnector : public platform::TObject {
    PLATFORM_CLASS(TCRConnector, platform::TObject)

    explicit TCRConnector(TCRConnection* owner) : FOwner(owner) {}

    // A plain exception with e's message.
    virtual std::unique_ptr<platform::Exception> CloneException(const platform::Exception& e);
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual void SetDatabase(const String& value) = 0;
    // Both raise SDTCNotSupported.
    virtual void Enlist(TMTSTransaction* transaction);
    virtual void UnEnlist(TMTSTransaction* transaction);
    virtual String GetClientVersionFull() { return String(); }
    virtual String GetClientVersion() = 0;
    virtual int32_t GetClientMajorVersion() = 0;

    TCRConnection* GetConnection() const { return FOwner; }
    const String& GetServerName() const { return FServerName; }
    const String& GetServerVersion() const { return FServerVersion; }
    int32_t GetServerMajorVersion() const { return FServerMajorVersion; }
    int32_t GetServerMinorVersion() const { return FServerMinorVersion; }

protected:
    TCRConnection* FOwner;  // not owned: the connection owns its connector
    String FServerName;
    String FServerVersion;
    int32_t FServerMajorVersion = 0;
    int32_t FServerMinorVersion = 0;
};

// The reference-counted server cursor handle of drivers that have one.
class TCRCursor : public TSharedObject {
    PLATFORM_CLASS(TCRCursor, TSharedObject)

    TCRCursor() = default;
    virtual bool CanFetch() = 0;
};

// The driver connection: login settings, the partner classes, the internal transaction,
// the SQL information and map rules, the error handler with its reconnect loop and the
// numbered properties. One thread at a time; no lock of its own.
class TCRConnection : public platform::TObject {
    PLATFORM_CLASS(TCRConnection, platform::TObject)
    PLATFORM_CREATE_ONLY

    TCRConnection();
    ~TCRConnection() override;
    // Makes the internal transaction (of GetTransactionClass) and the map rules.
    void AfterConstruction() override;
    // Disconnects while the driver's Disconnect still answers.
    void BeforeDestruction() override;

    virtual TSQLInfo* CreateSQLInfo();
    virtual std::unique_ptr<TCRMapRules> CreateDataTypeMap();
    // Both raise SDTCNotSupported; a driver that joins coordinator transactions overrides
    // both.
    virtual void Enlist(TMTSTransaction* transaction);
    virtual void UnEnlist(TMTSTransaction* transaction);

    virtual const TCRCommandClass* GetCommandClass() = 0;
    virtual TCRRecordSetClass GetRecordSetClass() = 0;
    virtual TCRTransactionClass GetTransactionClass() = 0;
    virtual TCRLoaderClass GetLoaderClass() = 0;
    virtual TCRMetaDataClass GetMetaDataClass() = 0;
    virtual TCRMapRulesClass GetMapRulesClass();
    // Raises SOperationNotSupported.
    virtual platform::TObject* CreateObject(uint16_t dataType, TCRTransaction* transaction);

    // Runs the error handler and its reconnect loop; the driver raises e afterwards unless
    // fail was cleared. Raises EFailOver after a reconnect that asked for re-execution.
    virtual void DoError(platform::Exception& e, bool& fail);
    // Drivers open the link and then call this: it stamps ConnectionTime and IsValid.
    virtual void Connect(const String& connectString);
    virtual void Disconnect() = 0;
    virtual void Ping() = 0;
    // Server, user name, password, the BCD flags, the error handler, the I/O handler and
    // the HTTP and TLS settings.
    virtual void Assign(TCRConnection* source);
    virtual void AssignConnect(TCRConnection* source) = 0;
    virtual void InitCommandProp(TCRCommand*) {}
    // prFlatBuffers False, prLongStrings True, prFetchAll True, in that order.
    virtual void InitRecordSetProp(TCRRecordSet* recordSet);
    virtual TCRTransaction* GetInternalTransaction() { return FInternalTransaction.get(); }
    virtual void SetIsolationLevel(TCRIsolationLevel value) { FIsolationLevel = value; }
    virtual void SetUsername(const String& value) { FUsername = value; }
    virtual void SetPassword(const String& value) { FPassword = value; }
    virtual void SetServer(const String& value) { FServer = value; }
    virtual bool CheckIsValid() = 0;
    // The code page of the 8-bit text the session sends and takes.
    virtual unsigned TextCodePage() const;
    // Appends the SQL literal of a value of the internal data type that this session reads
    // back as the same value (its escaping rules, the value's exact text); false when the
    // driver writes no literals of its own.
    virtual bool AppendLiteral(WideStringBuilder& /*builder*/, uint16_t /*dataType*/,
                               const platform::Variant& /*value*/) const {
        return false;
    }
    // The server runs a transaction on this session that the driver may not know of (one
    // begun by a statement of the caller's): a new session would lose it.
    virtual bool GetInServerTransaction() { return false; }
    // False once a statement of the caller's switched the session's autocommit off: what
    // the next statement writes stays uncommitted until a COMMIT.
    virtual bool GetServerAutoCommit() { return true; }
    // Hands the connection back to its pool (which must be set); after a refusal the
    // connection is gone.
    virtual void ReturnToPool();
    virtual String GetServerVersion() = 0;
    virtual String GetServerVersionFull() = 0;
    virtual String GetClientVersion() = 0;
    virtual TCRConnector* GetConnector() { return nullptr; }
    virtual bool CanChangeDatabase() { return true; }
    // An id the class does not know fails an assertion whose message is the id.
    virtual bool SetProp(int prop, const platform::Variant& value);
    virtual bool GetProp(int prop, platform::Variant& value);

    bool GetConnected() const { return FConnected; }
    void SetConnected(bool value);
    const String& GetUsername() const { return FUsername; }
    const String& GetPassword() const { return FPassword; }
    const String& GetServer() const { return FServer; }
    // Runs one statement through a command of GetCommandClass, freed on every exit.
    void ExecCommand(const String& sql);
    // Opens sql in a record set of GetRecordSetClass that fetches every row; nil for an
    // empty result. A failure frees the record set and propagates.
    std::unique_ptr<TCRRecordSet> OpenRecordSet(const String& sql);
    // Made through CreateSQLInfo on first use; the connection owns it.
    TSQLInfo* GetSQLInfo();

    const TErrorProc& GetOnError() const { return FOnError; }
    void SetOnError(TErrorProc value) { FOnError = std::move(value); }
    const TInfoMessageProc& GetOnInfoMessage() const { return FOnInfoMessage; }
    void SetOnInfoMessage(TInfoMessageProc value) { FOnInfoMessage = std::move(value); }
    const TReconnectProc& GetOnReconnectError() const { return FOnReconnectError; }
    void SetOnReconnectError(TReconnectProc value) { FOnReconnectError = std::move(value); }
    const TReconnectProc& GetOnReconnectSuccess() const { return FOnReconnectSuccess; }
    void SetOnReconnectSuccess(TReconnectProc value) { FOnReconnectSuccess = std::move(value); }
    bool GetAutoCommit() const { return FAutoCommit; }
    void SetAutoCommit(bool value) { FAutoCommit = value; }
    bool GetEnableBCD() const { return FEnableBCD; }
    void SetEnableBCD(bool value) { FEnableBCD = value; }
    bool GetEnableFMTBCD() const { return FEnableFMTBCD; }
    void SetEnableFMTBCD(bool value) { FEnableFMTBCD = value; }
    const String& GetDatabase() const { return FDatabase; }
    void SetDatabase(const String& value) { FDatabase = value; }
    uint32_t GetConnectionTime() const { return FConnectionTime; }
    bool GetIsValid() const { return FIsValid; }
    void SetIsValid(bool value) { FIsValid = value; }
    ICRConnectionPool* GetPool() const { return FPool; }
    void SetPool(ICRConnectionPool* value) { FPool = value; }
    int32_t GetPoolVersion() const { return FPoolVersion; }
    void SetPoolVersion(int32_t value) { FPoolVersion = value; }
    platform::TObject* GetComponent() const { return FComponent; }
    void SetComponent(platform::TObject* value) { FComponent = value; }
    bool GetDisconnectedMode() const { return FDisconnectedMode; }
    void SetDisconnectedMode(bool value) { FDisconnectedMode = value; }
    bool GetNativeConnection() const { return FNativeConnection; }
    TCRIOHandler* GetIOHandler() const { return FIOHandler; }
    void SetIOHandler(TCRIOHandler* value) { FIOHandler = value; }
    TCRMapRules* GetDataTypeMap() const { return FDataTypeMap.get(); }
    bool GetAdditional() const { return FAdditional; }
    void SetAdditional(bool value) { FAdditional = value; }
    const TGetPooledConnection& GetGetPooledConnection() const { return FGetPooledConnection; }
    void SetGetPooledConnection(TGetPooledConnection value) {
        FGetPooledConnection = std::move(value);
    }
    TCRIsolationLevel GetIsolationLevel() const { return FIsolationLevel; }
    TSortType GetDefaultSortType() const { return FDefaultSortType; }
    bool GetConvertEOL() const { return FConvertEOL; }
    bool GetReconnected() const { return FReconnected; }
    void SetReconnected(bool value) { FReconnected = value; }
    bool GetInProcessError() const { return FInProcessError; }
    THttpOptions& GetHttpOptions() { return *FHttpOptions; }
    TSSLOptions& GetSSLOptions() { return *FSSLOptions; }

protected:
    TErrorProc FOnError;
    TInfoMessageProc FOnInfoMessage;  // for drivers; the base never calls it
    TReconnectProc FOnReconnectError;
    TReconnectProc FOnReconnectSuccess;
    uint32_t FConnectionTime = 0;
    std::unique_ptr<TSQLInfo> FSQLinfo;
    std::unique_ptr<TCRMapRules> FDataTypeMap;
    TGetPooledConnection FGetPooledConnection;
    bool FAdditional = false;
    std::unique_ptr<TCRTransaction> FInternalTransaction;
    bool FConnected = false;
    bool FNativeConnection = true;
    String FUsername;
    String FPassword;
    String FServer;
    String FDatabase;
    bool FAutoCommit = false;
    bool FConvertEOL = false;
    bool FIsValid = true;
    ICRConnectionPool* FPool = nullptr;  // not owned: the pool that handed this one out
    int32_t FPoolVersion = 0;
    platform::TObject* FComponent = nullptr;  // not owned: the component using it
    bool FDisconnectedMode = false;
    TCRIsolationLevel FIsolationLevel = ilReadCommitted;
    bool FEnableBCD = false;
    bool FEnableFMTBCD = false;
    bool FInProcessError = false;
    bool FReconnected = false;
    TSortType FDefaultSortType = stCaseSensitive;
    TCRIOHandler* FIOHandler = nullptr;  // not owned
    std::unique_ptr<THttpOptions> FHttpOptions;
    std::unique_ptr<TSSLOptions> FSSLOptions;
};

// ===========================================================================================
// 3. Transactions
// ===========================================================================================

// The connections of a transaction; the list does not own them.
class TCRConnections : public platform::TList {
    PLATFORM_CLASS(TCRConnections, platform::TList)

    TCRConnections() = default;
    TCRConnection* GetItems(int index) const {
        return static_cast<TCRConnection*>(platform::TList::Items(index));
    }
};

// The driver transaction: a set of connections, an active flag, an isolation level and a
// read-only flag; drivers start, commit and roll back.
class TCRTransaction : public platform::TObject {
    PLATFORM_CLASS(TCRTransaction, platform::TObject)

    TCRTransaction() = default;

    // False when the connection is already (or, to remove, not) in the list.
    virtual bool AddConnection(TCRConnection* item);
    virtual bool RemoveConnection(TCRConnection* item);
    // prIsolationLevel and prTransactionReadOnly.
    virtual bool SetProp(int prop, const platform::Variant& value);
    virtual bool GetProp(int prop, platform::Variant& value);
    virtual bool GetInTransaction() { return FActive; }
    virtual bool DetectInTransaction(bool /*canActivate*/) { return GetInTransaction(); }
    // Takes over a running transaction of another object: it is then not native.
    virtual void AssignConnect(TCRTransaction* source);
    // The three fail the assertion SMustBeOverrided in the base.
    virtual void StartTransaction();
    virtual void Commit();
    virtual void Rollback();
    virtual int64_t GetMultiTransactionID() { return 0; }
    // These raise SOperationNotSupported in the base.
    virtual void CommitRetaining();
    virtual void RollbackRetaining();
    virtual void Savepoint(const String& name);
    virtual void ReleaseSavepoint(const String& name);
    virtual void RollbackToSavepoint(const String& name);
    // Forgets the transaction without telling the server.
    virtual void Reset() { FActive = false; }
    virtual bool CanRestoreAfterFailover() { return false; }

    void CheckInactive();  // SActiveTransaction
    void CheckActive();    // SInactiveTransaction

    TCRConnections& GetConnections() { return FConnections; }
    platform::TObject* GetComponent() const { return FComponent; }
    void SetComponent(platform::TObject* value) { FComponent = value; }
    const TCRErrorProc& GetOnError() const { return FOnError; }
    void SetOnError(TCRErrorProc value) { FOnError = std::move(value); }
    TCRIsolationLevel GetIsolationLevel() const { return FIsolationLevel; }
    bool GetReadOnly() const { return FReadOnly; }
    bool GetNativeTransaction() const { return FNativeTransaction; }

protected:
    bool FActive = false;
    platform::TObject* FComponent = nullptr;  // not owned
    TCRErrorProc FOnError;
    TCRConnections FConnections;
    TCRIsolationLevel FIsolationLevel = ilReadCommitted;
    bool FReadOnly = false;
    bool FNativeTransaction = true;
};

// A transaction over several connections through the distributed transaction
// coordinator (none on this system: a start fails, see MTSCall.h). Only the connections
// it enlisted are unenlisted again.
class TMTSTransaction : public TCRTransaction {
    PLATFORM_CLASS(TMTSTransaction, TCRTransaction)

    TMTSTransaction() = default;
    ~TMTSTransaction() override;

    // While active, a connection added is enlisted and one removed unenlisted at once.
    bool AddConnection(TCRConnection* item) override;
    bool RemoveConnection(TCRConnection* item) override;
    // Every connection must be connected; a failed enlistment rolls back and raises the
    // enlistment's error.
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    // Forwarded to the internal transaction of each connection, in list order.
    void Savepoint(const String& name) override;
    void ReleaseSavepoint(const String& name) override;
    void RollbackToSavepoint(const String& name) override;

    virtual void StartMTSTransaction();
    virtual void CompleteMTSTransaction(bool commit);
    virtual void EnlistLink(TCRConnection* connection);
    virtual void UnEnlistLink(TCRConnection* connection);

    ICRTransactionSC* GetMTSTransaction() const { return FMTSTrans.get(); }

protected:
    std::unique_ptr<ICRTransactionDispenserSC> FMTSGC;  // made on the first start
    std::unique_ptr<ICRTransactionSC> FMTSTrans;

private:
    void EnlistTracked(TCRConnection* connection);
    void UnEnlistTracked(TCRConnection* connection);
    // Unenlists every connection still enlisted, in list order; the first error is
    // raised after all were tried.
    void UnEnlistAll();

    std::vector<TCRConnection*> fEnlisted;  // not owned: enlisted and not yet unenlisted
};

// ===========================================================================================
// 4. Command
// ===========================================================================================

inline constexpr const char16_t* SNotAllowableForBulk =
    u"The SQL statement is not allowable for a bulk operation";
inline constexpr const char16_t* SInvalidBatchParamsCount = u"Invalid batch parameters count";
// A batch inside a running transaction sets a savepoint of this prefix and eight hexadecimal
// digits unique to the command.
inline constexpr const char16_t* SBatchSavepointPrefix = u"SAVEPOINT_BU_";

enum TCommandType { ctUnknown = 0, ctStatement = 1, ctCursor = 2 };

enum TParsedSQLType {
    qtUnparsed = 0,
    qtUnknown = 1,
    qtSelect = 2,
    qtCursor = 3,
    qtInsert = 4,
    qtUpdate = 5,
    qtDelete = 6,
    qtInsertReturning = 7,
    qtUpdateReturning = 8,
    qtExecuteBlock = 9,
    qtCreate = 10,
    qtDrop = 11,
};

enum TCursorState {
    csInactive = 0,
    csOpen = 1,
    csParsed = 2,
    csPrepared = 3,
    csBound = 4,
    csExecuteFetchAll = 5,
    csExecuting = 6,
    csExecuted = 7,
    csFetching = 8,
    csFetchingAll = 9,
    csFetched = 10,
};

enum TCompressBlobMode { cbNone = 0, cbClient = 1, cbServer = 2, cbClientServer = 3 };

using TBoolProc = std::function<void(bool value)>;
using TReadParamsProc = std::function<void()>;

// The class operations of the base command. A driver's command class derives from it
// (through TCRCommandClassOf) and overrides what differs; GetParserClass must be overridden.
class TCRCommandBaseClass : public TCRCommandClass {
public:
    TSQLInfoClass GetSQLInfoClass() const override;
    // Fails the assertion SMustBeOverrided: every driver has its own lexer.
    const TSQLParserClass* GetParserClass() const override;
    TParamDescClass GetParamDescClass() const override;
    TCRMapRulesClass GetMapRulesClass() const override;
    // Every data type id below dtVariant.
    bool IsAllowedArrayType(uint16_t dataType) const override;
    virtual TTableInfoClass GetTableInfoClass() const;
};

// The class object of a command class TCommand: its identity and factory over TBase's class
// operations.
template <class TCommand, class TBase = TCRCommandBaseClass>
class TCRCommandClassOf : public TBase {
public:
    const platform::TClassInfo* Info() const override { return TCommand::StaticClassInfo(); }
    TCRCommand* Create() const override { return platform::Create<TCommand>(); }
};

// The driver command: one statement with its parameters on a driver connection. The base
// keeps the statement as written and parsed (":name" references become "?" placeholders with
// their positions and descriptors), detects the statement type, runs batches through a
// second command under a savepoint or a transaction of its own, and keeps its settings as
// numbered properties. Preparing, executing, the cursor state and binding are the driver's.
class TCRCommand : public platform::TObject {
    PLATFORM_CLASS(TCRCommand, platform::TObject)

    TCRCommand();
    ~TCRCommand() override;

    // The class object of the command's own class.
    virtual const TCRCommandBaseClass* CommandClass() const = 0;

    virtual TSQLInfo* CreateSQLInfo();
    // Called after each parameter reference was replaced by its placeholder.
    virtual void ParamParsed(WideStringBuilder& /*builder*/, TSQLParser& /*parser*/,
                             TParamDesc* /*param*/) {}
    // Whether the colon in front of the token `code` belongs to a label.
    virtual bool IsLabelSyntax(int /*code*/, int /*prevCode*/) { return false; }
    virtual void CreateBatchCommand();
    virtual String GetBatchSQL(int /*iters*/, int /*offset*/) { return FSQL; }
    virtual bool NeedBatchTransaction() { return true; }
    virtual bool NeedBatchSavepoint() { return false; }
    virtual void ExecuteBatchCommand(int iters, int offset);

    TTableInfoClass GetTableInfoClass() const { return CommandClass()->GetTableInfoClass(); }
    TSQLInfoClass GetSQLInfoClass() const { return CommandClass()->GetSQLInfoClass(); }
    // The class's lexer, unless the driver reads its statements as its session does.
    virtual const TSQLParserClass* GetParserClass() const {
        return CommandClass()->GetParserClass();
    }
    TParamDescClass GetParamDescClass() const { return CommandClass()->GetParamDescClass(); }
    TCRMapRulesClass GetMapRulesClass() const { return CommandClass()->GetMapRulesClass(); }
    bool IsAllowedArrayType(uint16_t dataType) const {
        return CommandClass()->IsAllowedArrayType(dataType);
    }

    virtual void Prepare() { SetCursorState(csPrepared); }
    virtual void Unprepare();
    virtual bool GetPrepared() = 0;
    virtual void Execute() = 0;
    // Runs rows offset .. offset + iters - 1 of the parameter arrays as one batch. Only what
    // the batch set up is undone when it fails: its own savepoint, or the transaction it
    // started; the batch's error is the one that propagates.
    virtual void ExecuteBatch(int iters, int offset);
    virtual void Close() {}
    virtual void SetConnection(TCRConnection* value) { FConnection = value; }
    virtual void SetTransaction(TCRTransaction* /*value*/) {}
    virtual TCRTransaction* GetTransaction() { return nullptr; }
    virtual TCursorState GetCursorState() = 0;
    virtual void SetCursorState(TCursorState value) = 0;
    // Stores the SQL and, unless the parameter scan is off, parses it.
    virtual void SetSQL(const String& value);
    // SetSQL for a text its caller has lexed already and found without a colon outside its
    // literals and comments: the scan would find no parameter, so it is left out.
    void SetSQLWithoutParams(const String& value);
    // The text with every parameter reference replaced: by "?" with a descriptor when params
    // is given, else by renamePrefix and the name. Leaves FParsedSQLType at the first
    // statement keyword of the text (only when the text has a colon).
    virtual String ParseSQL(const String& sql, TParamDescs* params, const String& renamePrefix);
    // The type after the first token of FSQL.
    virtual void ParseSQLType();
    virtual bool IsValidBatchSQL();
    virtual String CreateProcCall(const String& name, bool needDescribe, bool isQuery) = 0;
    virtual bool ForceCreateSPParams() { return false; }
    // A new descriptor of GetParamDescClass, appended to Params.
    virtual TParamDesc* AddParam();
    virtual TCRCursor* GetCursor() { return nullptr; }
    // Raises SOperationNotSupported.
    virtual void SetCursor(TCRCursor* value);
    virtual bool SetProp(int prop, const platform::Variant& value);
    virtual bool GetProp(int prop, platform::Variant& value);
    virtual void BreakExec() {}

    TCRConnection* GetConnection() const { return FConnection; }
    void ClearParams() { FParams.Clear(); }
    // Parses the user SQL again into SQL and Params. A driver that overrides the other
    // ParseSQL brings this one back with `using TCRCommand::ParseSQL;`.
    void ParseSQL();
    TCRCommand* GetBatchCommand() const { return FBatchCommand.get(); }
    TCRCommand* GetBatchOwner() const { return FBatchOwner; }
    // The connection's when there is one, else the command's own, made on first use.
    TSQLInfo* GetSQLInfo();

    bool GetExecuting() const { return FExecuting; }
    TCommandType GetCommandType() const { return FCommandType; }
    void SetCommandType(TCommandType value) { FCommandType = value; }
    const String& GetSQL() const { return FSQL; }
    const String& GetUserSQL() const { return FUserSQL; }
    void SetTrimFixedChar(bool value) { FTrimFixedChar = value; }
    platform::TObject* GetComponent() const { return FComponent; }
    void SetComponent(platform::TObject* value) { FComponent = value; }
    const TBoolProc& GetAfterExecute() const { return FAfterExecute; }
    void SetAfterExecute(TBoolProc value) { FAfterExecute = std::move(value); }
    const TReadParamsProc& GetReadParams() const { return FReadParams; }
    void SetReadParams(TReadParamsProc value) { FReadParams = std::move(value); }
    TParamDescs& GetParams() { return FParams; }
    TDAParamsInfo& GetParamsInfo() { return FParamsInfo; }
    TParsedSQLType GetParsedSQLType() const { return FParsedSQLType; }
    int32_t GetBatchIters() const { return FBatchIters; }
    int32_t GetBatchOffset() const { return FBatchOffset; }
    int32_t GetParamsProcessed() const { return FParamsProcessed; }

    // Work its record set asks to have done while the server answers the next execution (a
    // reopening frees the rows it replaces there). A command that cannot tell when that is
    // leaves it: the record set does it itself once the execution ends.
    std::function<void()> FWhileAwaitingReply;

protected:
    // Records a placeholder's position and descriptor.
    TDAParamInfo* AddParamInfo();
    // Handles what follows a colon; prevCode is the token in front of it.
    void ScanParam(TSQLParser& parser, WideStringBuilder& builder, TParamDescs* params,
                   const String& renamePrefix, int prevCode, char16_t leftQuote,
                   char16_t rightQuote);
    // SBatchSavepointPrefix and the four low bytes of the object's address, lowest first.
    String BatchSavepointName() const;

    std::unique_ptr<TSQLInfo> FSQLInfo;  // used only while no connection is set
    TCRCommand* FBatchOwner = nullptr;   // not owned: the command this batch command serves
    std::unique_ptr<TCRCommand> FBatchCommand;
    platform::TObject* FComponent = nullptr;  // not owned: the component using the command
    TCRConnection* FConnection = nullptr;     // not owned
    TCommandType FCommandType = ctUnknown;
    String FSQL;
    String FUserSQL;
    TParsedSQLType FParsedSQLType = qtUnparsed;
    TParamDescs FParams;
    TDAParamsInfo FParamsInfo;
    bool FAutoCommit = false;
    TBoolProc FAfterExecute;
    bool FScanParams = true;
    bool FDisableParamScan = false;
    bool FQuoteNames = false;
    bool FTrimFixedChar = false;
    TCompressBlobMode FCompressBlob = cbNone;
    bool FEnableBCD = false;
    bool FEnableFMTBCD = false;
    TReadParamsProc FReadParams;
    int32_t FBatchIters = 1;
    int32_t FBatchOffset = 0;
    int32_t FParamsProcessed = 0;
    // Written under the command's lock by the executing thread, read by any thread that
    // asks whether a statement runs (BreakExec, GetExecuting).
    std::atomic<bool> FExecuting{false};

private:
    // Set for the length of SetSQLWithoutParams.
    bool fKnownWithoutParams = false;
    // What a parameter scan leaves behind before it looks at the text.
    void ClearScannedParams(TParamDescs* params);
};

// ===========================================================================================
// 5. Record set
// ===========================================================================================

inline constexpr const char16_t* SFetchingCanceled =
    u"Query opening was canceled during data fetching";
inline constexpr const char16_t* SInvalidFetchRows = u"FetchRows must be 1..65535";

// The shown length of a value converted to text or bytes when neither the rule nor the
// converter gives one.
constexpr int32_t DefaultMapLength = 20;
// Records per block of a record set whose owner never set prFetchRows.
constexpr int32_t DefaultFetchRows = 25;
// A block counts its items in 16 bits.
constexpr int32_t MaxFetchRows = 65535;
static_assert(MaxFetchRows == std::numeric_limits<decltype(TBlockHeader::ItemCount)>::max());

// The names of a ';' separated field list (key fields, prefetched fields), trimmed, empty ones
// left out.
std::vector<String> SplitFieldList(const String& list);

enum TSmartFetchState { sfNone = 0, sfMetaInfo = 1, sfKeyOnly = 2, sfDataByKey = 3 };

using TBeforeFetchProc = std::function<void(bool& cancel)>;
using TAfterFetchProc = std::function<void()>;
using TDataChangeProc = std::function<void()>;
using TGetDBKeyListProc = std::function<String(const String& tableName, const String& indexName)>;
using TFillExtFieldsInfoProc = std::function<void()>;
using TGetSQLProc = std::function<String()>;

class TSQLGenerator;
class TSmartFetchInfo;

inline constexpr const char16_t* SWrongUpdatingTable =
    u"Wrong UpdatingTable value - table %s is unknown";

using TFieldDescList = std::vector<TFieldDesc*>;  // not owning: descriptors of a record set
struct TKeyAndDataFields {
    TFieldDescList KeyFieldDescs;
    TFieldDescList DataFieldDescs;
};

// A result column: the record store's descriptor with the server's type and the field's
// encryption.
class TCRFieldDesc : public TFieldDesc {
    PLATFORM_CLASS(TCRFieldDesc, TFieldDesc)

    explicit TCRFieldDesc(const TDataClass* recordSetClass) : TFieldDesc(recordSetClass) {}

    // The converter's shown type when there is one, else the stored type.
    uint16_t GetMappedDataType() const override {
        return FOnDemandConverter != nullptr ? FOnDemandConverter->GetDestDataType()
                                             : GetDataType();
    }
    // The base copy, then the server type and the mapping; the source must be a TCRFieldDesc.
    void Assign(const TFieldDesc* fieldDesc) override;
    // The actual name as a statement writes it: quoted when quoteNames or when it needs
    // quotes. Kept per quoteNames until the actual name changes.
    virtual String ActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteNames);

    uint16_t GetDBType() const { return FDBType; }
    void SetDBType(uint16_t value) { FDBType = value; }
    int32_t GetDBLength() const { return FDBLength; }
    void SetDBLength(int32_t value) { FDBLength = value; }
    int32_t GetDBScale() const { return FDBScale; }
    void SetDBScale(int32_t value) { FDBScale = value; }
    bool GetIsPrefetched() const { return FIsPrefetched; }
    void SetIsPrefetched(bool value) { FIsPrefetched = value; }
    bool GetIsImplicityPrefetched() const { return FIsImplicityPrefetched; }
    void SetIsImplicityPrefetched(bool value) { FIsImplicityPrefetched = value; }
    TCRMapRule* GetMapRule() const { return FMapRule; }
    void SetMapRule(TCRMapRule* value) { FMapRule = value; }
    TOnDemandConverter* GetOnDemandConverter() const { return FOnDemandConverter; }
    void SetOnDemandConverter(TOnDemandConverter* value) { FOnDemandConverter = value; }
    int32_t GetMapLength() const { return FMapLength; }
    void SetMapLength(int32_t value) { FMapLength = value; }
    int32_t GetMapScale() const { return FMapScale; }
    void SetMapScale(int32_t value) { FMapScale = value; }
    const TEncryptionMethod& GetEncryptor() const { return FEncryptor; }
    void SetEncryptor(TEncryptionMethod value) { FEncryptor = std::move(value); }
    const TDecryptionMethod& GetDecryptor() const { return FDecryptor; }
    void SetDecryptor(TDecryptionMethod value) { FDecryptor = std::move(value); }
    // Low byte: the bit's mask; bits 8 and up: its byte in the encrypted area; -1: none.
    int32_t GetEncryptState() const { return FEncryptState; }
    void SetEncryptState(int32_t value) { FEncryptState = value; }
    bool GetIsNational() const { return FIsNational; }
    void SetIsNational(bool value) { FIsNational = value; }
    TCRTableInfo* GetTableInfo() const { return FTableInfo; }
    void SetTableInfo(TCRTableInfo* value) { FTableInfo = value; }
    const String& GetDefaultExpr() const { return FDefaultExpr; }
    void SetDefaultExpr(const String& value) { FDefaultExpr = value; }

protected:
    uint16_t FDBType = 0;
    int32_t FDBLength = 0;
    int32_t FDBScale = 0;
    bool FIsImplicityPrefetched = false;
    bool FIsPrefetched = false;
    TCRMapRule* FMapRule = nullptr;  // not owned: a rule of the record set or the connection
    int32_t FMapLength = -1;
    int32_t FMapScale = -1;
    TOnDemandConverter* FOnDemandConverter = nullptr;  // not owned: the converter manager's
    TEncryptionMethod FEncryptor;
    TDecryptionMethod FDecryptor;
    int32_t FEncryptState = -1;
    bool FIsNational = false;
    TCRTableInfo* FTableInfo = nullptr;  // not owned: an item of the record set's tables
    struct TQuotedName {
        String From;  // the actual name it was made from
        String Text;
        bool Valid = false;
    };
    TQuotedName FActualNameQuoted[2];  // [quoteNames]
    String FDefaultExpr;
};

// The class side of the driver record sets: their descriptors are TCRFieldDesc.
class TCRRecordSetDataClass : public TDataClass {
public:
    static const TCRRecordSetDataClass* Instance();
    TFieldDesc* CreateFieldDesc() const override;
};

// The driver record set: the record list filled from the result of its command, in blocks
// of FetchRows records, all at open (FetchAll) or as navigation reaches the end of what is
// loaded. A driver supplies the command (CreateCommand), the descriptors (CreateFieldDescs)
// and the rows (FillFetchBlock).
class TCRRecordSet : public TMemData {
    PLATFORM_CLASS(TCRRecordSet, TMemData)
    PLATFORM_CREATE_ONLY

    TCRRecordSet();
    ~TCRRecordSet() override;
    // Makes the command through the driver's CreateCommand, then the tables information and
    // the map rules of the command's classes.
    void AfterConstruction() override;
    void BeforeDestruction() override;
    const TDataClass* GetDataClass() const override { return TCRRecordSetDataClass::Instance(); }

    // ----- Record store operations
    void SetTrimFixedChar(bool value) override;
    void Prepare() override;
    void UnPrepare() override;
    bool IsFullReopen() override { return FSmartFetchState != sfNone; }
    void Reopen() override;
    bool NeedConvertEOL() const override;
    void ClearFields() override;
    // The bytes the server sent for the field's value in recBuf, when the field cannot hold
    // them exactly and recBuf still holds the value as fetched; false otherwise.
    virtual bool GetFetchedValue(TFieldDesc* /*field*/, const void* /*recBuf*/,
                                 AnsiString& /*bytes*/) {
        return false;
    }
    bool GetChanged(TFieldDesc* field, void* recBuf) override;
    void SetChanged(TFieldDesc* field, void* recBuf, bool value) override;
    void InitRecord(void* recBuf, bool withCalculatedArea) override;
    void GetNextRecord(void* recBuf) override;
    void GetPriorRecord(void* recBuf) override;
    void DeleteRecord() override;
    void FilterUpdated() override;
    void SortItems() override;
    void InitSortColumn(TSortColumn* column) override;
    // Fetches one block in that direction; whether rows came.
    bool Fetch(bool fetchBack) override;

    // ----- Encrypted fields
    bool GetNull(TFieldDesc* field, void* recBuf) override;
    // Smart fetch reads the rest of a record on its first use.
    bool ReadsRecordsInPlace() const override { return FSmartFetchState == sfNone; }
    // A value set is no longer the encrypted one that was fetched.
    void SetNull(TFieldDesc* field, void* recBuf, bool value) override;
    bool GetEncrypted(TFieldDesc* field, void* recBuf);
    void SetEncrypted(TFieldDesc* field, void* recBuf, bool value);
    void ClearChangedIndicators(void* recBuf);
    virtual bool IsEncryptableDataType(uint16_t dataType);
    virtual uint16_t GetDecryptDataType(uint16_t dataType) { return dataType; }
    // Decrypts the encrypted fields of a fetched record in place.
    void DecryptRecord(void* recBuf);

    // ----- Data type mapping
    // Shown values pass through the field's converter when needConvert asks for it.
    void GetFieldData(TFieldDesc* field, void* fieldBuf, void* dest, bool needConvert) override;
    void PutFieldData(TFieldDesc* field, void* fieldBuf, const void* source, bool needConvert,
                      bool isDatabaseValue = false) override;
    // A converted field's value is a copy the caller frees (nativeBuffer false).
    void* GetMappedFieldBuf(void* recBuf, TFieldDesc* field, uint16_t& dataType,
                            int32_t& fieldLength, bool& hasParent, bool& isFixed, bool& isBlank,
                            bool& nativeBuffer) override;
    // Own rules by name, the connection's by name, own by server type, the connection's.
    TCRMapRule* GetMapRule(const String& fieldName, uint16_t dbType, int32_t dbLength,
                           int32_t dbScale) const;
    // Nil for a field fetched encrypted and for one without a rule.
    TFetchConverter* GetMapFetchConverter(const String& fieldName, uint16_t dbType,
                                          int32_t dbLength, int32_t dbScale) const;
    virtual TOnDemandConverter* GetMapOnDemandConverter(TCRFieldDesc* field, TCRMapRule*& mapRule);
    // Nil, and no rule, when the rule leaves the stored value as it is.
    virtual TOnDemandConverter* GetMapOnDemandConverter(const String& fieldName, uint16_t dataType,
                                                        uint16_t dbType, int32_t dbLength,
                                                        int32_t dbScale, TCRMapRule*& mapRule);

    // ----- Updating table, key and data fields
    virtual bool SkipExtTablesInfo() { return true; }
    virtual bool CanUseAllKeyFields() { return false; }
    virtual bool IdentityFieldIsData() { return false; }
    // The updating table's key fields as GetDBKeyList names them; names it lacks are skipped.
    virtual void FillKeyFieldDescs(TFieldDescList& keyFieldDescs, bool forceUseAllFields);
    // The writable data fields of the updating table (of any table with forceUseAllFields).
    virtual void FillDataFieldDescs(TFieldDescList& dataFieldDescs, bool forceUseAllFields);
    virtual int32_t FindUpdatingTableIdx(const String& /*name*/) { return -1; }
    virtual void DetectIdentityField();
    virtual void DetectKeyGeneratorField();
    // prKeyFields (every name must exist), else the identity field, else FillKeyFieldDescs.
    void GetKeyFieldDescs(TFieldDescList& keyFieldDescs, bool forceUseAllFields = false);
    void GetDataFieldDescs(TFieldDescList& dataFieldDescs, bool forceUseAllFields = false);
    void GetKeyAndDataFields(TKeyAndDataFields& fields, bool forceUseAllFields = false);
    void ClearCachedFieldDescs();
    // Another value whenever the descriptors, the key, the updating table or the open state
    // may have changed; no two record sets share one. What is made from the descriptors is
    // kept only while this stays the same.
    uint64_t GetFieldDescsVersion() const { return FFieldDescsVersion; }
    void FieldDescsChanged();
    // Finds prUpdatingTable among the tables by name, then alias; without tables a named
    // one is added as an artificial table.
    void InitUpdatingTableIdx();
    // Gives each data field the table and column of the select list it comes from.
    virtual void ApplyColumnsInfo(TCRColumnsInfo& columns, bool needInfo, int32_t defaultTable);
    // Drivers fill in what the select list does not tell (defaults, origins); the base none.
    virtual void RequestFieldsInfo(TCRTablesInfo* /*tables*/, TCRColumnsInfo* /*columns*/) {}
    // Reads the select list against the tables and applies it, asking RequestFieldsInfo
    // when the list alone cannot tell; nothing while SkipExtTablesInfo.
    void GetExtFieldsInfo();
    // Once per open: the updating table, the fields' tables and the identity field.
    void InitExtFieldsInfo();
    void SetFieldsReadOnly();
    TCRTableInfo* GetUpdatingTableInfo() const;
    int32_t GetUpdatingTableInfoIdx() const { return FUpdatingTableInfoIdx; }
    bool GetUpdTableIsArtificial() const { return FUpdTableIsArtificial; }
    TFieldDesc* GetIdentityField() const { return FIdentityField; }
    // The descriptor at i (below Count, which the caller checks) as the driver's own, or null
    // for one of another class; the cast is kept per position for the next open. Asked per
    // field at every open: the kept cast is read inline.
    TCRFieldDesc* CRFieldAt(int i) {
        auto* field = static_cast<TFieldDesc*>(FFields->List()[i]);
        if (size_t(i) < fCRFieldCasts.size()) {
            const TCRFieldCast& known = fCRFieldCasts[size_t(i)];
            if (known.field == field && known.type == &typeid(*field)) return known.cast;
        }
        return CastCRFieldAnew(i, field);
    }
    void SetIdentityField(TFieldDesc* value) { FIdentityField = value; }
    TFieldDesc* GetKeyGeneratorField() const { return FKeyGeneratorField; }
    void ClearKeyGeneratorField() { FKeyGeneratorField = nullptr; }

    // ----- Driver operations
    virtual void CreateCommand() = 0;
    // The record set owns the command it is given.
    virtual void AttachCommand(TCRCommand* value);
    virtual bool NeedInitFieldsOnPrepare();
    virtual void AllocFetchBuffer() {}
    virtual void FreeFetchBuffer();
    // Reads up to FetchRows rows into the block's items (forward, or backward from the
    // first loaded row), each through InitRecord first; rowsObtained counts the rows written
    // so far. A fill that fails leaves values only in the rows it counted: the items past
    // them are never looked at, so the block needs no clearing beforehand. The base has none.
    virtual void FillFetchBlock(PBlockHeader block, bool fetchBack, int32_t& rowsObtained);
    virtual void AfterFetchBlock(PBlockHeader /*block*/, bool /*fetchBack*/) {}
    virtual void AfterLastFetch(bool /*fetchBack*/) {}
    // Whether a failed block ends the fetch quietly (true) or its error propagates.
    virtual bool HandleFetchError(const std::exception_ptr& /*error*/) { return false; }
    virtual bool CanFetchBlock(bool /*fetchBack*/) { return true; }
    virtual bool FetchBlock(bool fetchBack);
    virtual void ClearComplexFieldsInBlock(PBlockHeader block);
    virtual bool UsesSingleFetchBlock() { return false; }
    virtual void ProcessFetchedItems(PItemHeader first, PItemHeader last, int32_t count,
                                     bool fetchBack);
    virtual void DoBeforeFetch(bool& cancel);
    virtual void DoAfterFetch();
    virtual bool NeedInitFieldsOnFetch();
    virtual bool NeedUnPrepareAfterFetch() { return false; }
    virtual bool ForceCheckFieldDescs() { return false; }
    virtual void Disconnect();
    virtual void ExecCommand(int32_t iters = 1, int32_t offset = 0);
    virtual void ExecFetch(bool disableInitFields);
    virtual void FetchAll();
    // May come from another thread: the next Fetch raises SFetchingCanceled.
    virtual void BreakFetch() { FWaitForFetchBreak = true; }
    virtual void WaitForFetch() {}
    virtual bool CanDisconnect();
    // Asked by a close that would clear the tables: whether they may stay, because the next
    // opening of the same statement makes the very same ones again (it still checks).
    virtual bool KeepTablesOverClose() { return false; }
    virtual bool RowsReturn();
    virtual void SetConnection(TCRConnection* value);
    virtual void SetTransaction(TCRTransaction* value);
    virtual void SetSQL(const String& value);
    virtual bool SetProp(int prop, const platform::Variant& value);
    virtual bool GetProp(int prop, platform::Variant& value);
    virtual bool IsCaseSensitive() { return true; }

    TCRCommand* GetCommand() const { return FCommand.get(); }
    TCRConnection* GetConnection() const;
    // Closes the command: inactive, of unknown type.
    void CloseCommand();
    void CheckFieldDescs();

    int32_t GetFetchRows() const { return FFetchRows; }
    bool GetFetchAll() const { return FFetchAll; }
    bool GetUniDirectional() const { return FUniDirectional; }
    int32_t GetLastRowsObtained() const { return FLastRowsObtained; }
    bool GetInFetching() const { return FInFetching; }
    TCRMapRules* GetDataTypeMap() const { return FDataTypeMap.get(); }
    TCREncryptor* GetEncryptor() const { return FEncryptor; }
    void SetEncryptor(TCREncryptor* value) { FEncryptor = value; }
    bool GetForceInitFieldsOnFetch() const { return FForceInitFieldsOnFetch; }
    void SetForceInitFieldsOnFetch(bool value) { FForceInitFieldsOnFetch = value; }
    TSmartFetchState GetSmartFetchState() const { return FSmartFetchState; }
    TCRTablesInfo* GetTablesInfo() const { return FTablesInfo.get(); }
    platform::TObject* GetComponent() const { return FCommand->GetComponent(); }
    void SetComponent(platform::TObject* value) { FCommand->SetComponent(value); }
    int32_t GetChangedIndicatorOffset() const { return FChangedIndicatorOffset; }
    int32_t GetEncryptStateOffset() const { return FEncryptStateOffset; }

    TBoolProc AfterExecFetch;
    TBoolProc AfterFetchAll;  // for drivers; the base never calls it
    TBeforeFetchProc OnBeforeFetch;
    TAfterFetchProc OnAfterFetch;
    TDataChangeProc OnDataChanged;
    TDataChangeProc OnReopen;
    TGetDBKeyListProc GetDBKeyList;
    TFillExtFieldsInfoProc FillExtFieldsInfo;
    std::function<void()> OnConnectRequest, OnDisconnectRequest;

    // ----- Smart fetch: the keys of every row at open, the other values of a run of
    // neighbouring records when one of them is first used.
    struct TItemRefCount {
        bool Used = false;
        // 100 plus the record buffers sharing the values; wide enough for any buffer count.
        uint32_t Count = 0;
    };
    static constexpr uint32_t RefCountBase = 100;
    static constexpr int32_t RefCountGrowth = 64;
    // Per-record fetch states.
    static constexpr uint8_t FetchStateKeysOnly = 0;
    static constexpr uint8_t FetchStateComplete = 1;
    static constexpr uint8_t FetchStateReleased = 2;

    void SetSmartFetchState(TSmartFetchState value) { FSmartFetchState = value; }
    TSQLGenerator* GetSQLGenerator() const { return FSQLGenerator; }
    // The user's statement while smart fetch runs its own texts; empty otherwise.
    const String& GetOriginalSQL() const { return FOriginalSQL; }
    void SetSQLGenerator(TSQLGenerator* value) { FSQLGenerator = value; }
    void SetNotFetchPrefetchedFields(bool value) { FNotFetchPrefetchedFields = value; }
    // 1 (complete) and -1 (no entry) without smart fetch.
    uint8_t GetFetchState(const void* recBuf) const;
    int32_t GetItemRefIndex(const void* recBuf) const;
    // The item the record belongs to; a copy points to the item it was copied from.
    PItemHeader GetItemPtr(const void* recBuf) const;
    // The count of the record's reference entry; 0 without one.
    uint32_t GetItemRefCount(const void* recBuf) const;
    void AddRef(void* recBuf) override;
    void ReleaseRef(void* recBuf, bool isResync, bool withBlob) override;

    TGetSQLProc GetKeyValuesSQL;

protected:
    void CheckFetched(void* recBuf, TFieldDesc* field) override;
    void ProcessSmartFetchedItems(PItemHeader first, int32_t count);
    void InternalPrepare() override;
    void InternalUnPrepare() override;
    void InternalOpen(bool disableInitFields) override;
    void InternalClose() override;
    void InitData() override;
    void FreeData() override;
    void InitRecordSize() override;
    // The record store's descriptors, then the encryption callbacks of the encrypted fields.
    void InternalInitFieldDescs() override;
    // Links the first count items of a filled block into the list.
    void LinkFetchedItems(PBlockHeader block, int32_t count, bool fetchBack);

    std::unique_ptr<TCRCommand> FCommand;
    std::unique_ptr<TFieldDescs> FTmpFields;
    bool FUniDirectional = false;
    int32_t FFetchRows = DefaultFetchRows;
    bool FFetchAll = false;
    bool FLockFetchAll = false;
    bool FNoCountData = false;
    bool FLongStrings = true;
    bool FFlatBuffers = true;
    bool FExtendedFieldsInfo = false;
    bool FDefaultValues = false;
    bool FFieldsOrigin = false;
    bool FReadOnly = false;
    bool FFullRefresh = false;
    bool FSetFieldsReadOnly = false;
    bool FInsertAllSetFields = false;
    String FKeyFields;
    String FUpdatingTable;
    std::vector<uint8_t> FFetchBuffer;  // the driver's
    std::atomic<bool> FWaitForFetchBreak = false;
    int32_t FLastRowsObtained = 0;
    bool FForceInitFieldsOnFetch = false;
    int32_t FChangedIndicatorOffset = 0;
    int32_t FEncryptStateOffset = 0;
    int32_t FFetchStateOffset = 0;
    int32_t FRefCountOffset = 0;
    int32_t FItemPtrOffset = 0;
    bool FInFetching = false;
    TConvertInfo FConvertInfo;
    std::unique_ptr<TCRMapRules> FDataTypeMap;
    TCREncryptor* FEncryptor = nullptr;  // not owned: the component layer's
    String FEncryptedFields;
    TSmartFetchState FSmartFetchState = sfNone;
    String FPrefetchedFields;
    bool FLiveBlockOnSmartFetch = true;
    std::unique_ptr<TCRTablesInfo> FTablesInfo;
    bool FExtFieldsInfoInited = false;
    bool FUpdTableIsArtificial = false;
    int32_t FUpdatingTableInfoIdx = -1;
    TFieldDesc* FIdentityField = nullptr;      // not owned: one of FFields
    TFieldDesc* FKeyGeneratorField = nullptr;  // not owned: one of FFields
    // [0]: the plain answer; [1]: with ForceUseAllFields (keys: when CanUseAllKeyFields).
    TFieldDescList FCachedKeyFieldDescs[2];
    bool FKeyFieldDescsIsCached[2] = {};
    TFieldDescList FCachedDataFieldDescs[2];
    bool FDataFieldDescsIsCached[2] = {};
    uint64_t FFieldDescsVersion = 0;

private:
    // The unidirectional or single-block mode's one block, refilled by every fetch.
    bool ReusesFetchBlock() { return FUniDirectional || UsesSingleFetchBlock(); }
    // Drops every record of the list, as a refill of the one block does.
    void DropLoadedItems();
    // Frees the values of the block's first `filled` items (those a fill counted) and gives
    // the block back.
    void ReleaseFetchBlock(PBlockHeader block, int32_t filled);
    // The next (or prior) visible item from item on, fetching when the loaded ones end.
    PItemHeader SeekVisible(PItemHeader item, bool backward);

    // SetNull of a record set with encrypted fields: a value written is marked encrypted.
    void SetNullAndEncrypted(TFieldDesc* field, void* recBuf, bool value);
    // PutFieldData of a record set with converters: the value through its field's converter.
    void PutMappedFieldData(TFieldDesc* field, void* fieldBuf, const void* source, bool needConvert,
                            bool isDatabaseValue);

    // Frees the rows a reopening left for the command to free while it waits for the server.
    void ReleaseStaleRows();

    PBlockHeader fFetchBlock = nullptr;  // the one block of the reusing modes; in BlockMan
    bool fStaleRows = false;             // the last opening's rows, kept until ReleaseStaleRows
    struct TComplexSlot {
        int32_t offset;
        int32_t size;
    };
    std::vector<TComplexSlot> fComplexSlots;  // ClearComplexFieldsInBlock's, kept to reuse
    struct TCRFieldCast {
        const TFieldDesc* field = nullptr;
        const std::type_info* type = nullptr;
        TCRFieldDesc* cast = nullptr;
    };
    std::vector<TCRFieldCast> fCRFieldCasts;  // CRFieldAt's, per position
    TCRFieldDesc* CastCRFieldAnew(int i, TFieldDesc* field);

    // ----- Smart fetch
    void InternalOpenSmart(bool disableInitFields);
    // Puts the statement of the current state into the command.
    void PrepareSmartFetchSQL(PItemHeader firstItem, int32_t rowCount);
    // Sets the command's SQL with the parameter scan off: descriptors keep their places.
    void SetCommandSQLKeepingParams(const String& sql);
    void RemoveSmartFetchParams();
    // The driver's descriptors of the current result, in FTmpFields until action is done.
    void DescribeResultInto(const std::function<void(TFieldDescs&)>& action);
    void SyncKeyFields(TFieldDescs& keyFields);
    void SyncDataFields(TFieldDescs& resultFields);
    bool FieldsCorrespond(TCRFieldDesc* result, TCRFieldDesc* field);
    bool IsFieldAvailable(TFieldDesc* field) const;
    void FetchItemsByKey(PItemHeader& item, bool& changed);
    void ReleaseLiveBlock();
    void FetchDataByKey(PItemHeader firstItem, int32_t rowCount,
                        std::vector<PItemHeader>& vanished);
    void MergeFetchedRows(PBlockHeader block, int32_t rowsObtained, PItemHeader firstItem,
                          int32_t rowCount, std::vector<PItemHeader>& vanished);
    bool KeysEqual(void* row, void* rec);
    // Fetches every record still waiting for its values, keeping them all loaded.
    void FetchPendingItems();
    int32_t TakeItemRef();
    void ReturnItemRef(int32_t index);
    // Drops the values that came by key (complex values of data fields not prefetched),
    // freeing them when release, else only forgetting them.
    void FreeFetchedValues(void* recBuf, bool release);
    void SetFetchState(void* recBuf, uint8_t value);
    void SetItemRefIndex(void* recBuf, int32_t value);
    void SetItemPtr(void* recBuf, PItemHeader value);
    void ClearSmartFetchData();

    TSQLGenerator* FSQLGenerator = nullptr;  // not owned: the component layer's
    String FOriginalSQL;
    int32_t FOriginalParamsCount = 0;
    bool FNotFetchPrefetchedFields = false;
    bool FDataFieldsWasSynchronized = false;
    std::unique_ptr<TSmartFetchInfo> FSmartFetchInfo;
    bool FIsFetchingDataByKey = false;
    std::vector<TItemRefCount> FItemRefCounts;
    int32_t FLastItemRefInd = 0;
    PItemHeader FFirstFetchedItem = nullptr;  // first item of the run fetched last
    // Some field has an encrypted bit: every Null write clears it (SetNull).
    bool fHasEncryptedFields = false;
    // Some field has an on-demand converter: value reads and writes look for it.
    bool fHasConverters = false;
};

}  // namespace dal

// Record builder, bulk loader and metadata.
#include "driver/CRAccessMetaData.h"
