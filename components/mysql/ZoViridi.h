#pragma once

// The MySQL components: the connection with its MySQL settings, which it hands to the MySQL
// driver connection as numbered properties, and the thin MySQL flavours of the command,
// transaction, metadata and data-source components.
//
// Files of the unit: ZoViridi.cpp (the connection and its options), ZoViridiCommand.cpp
// (command, transaction, metadata, data source and the accessor class), ZoViridiDataSet.cpp
// (the MySQL dataset, its options and TMyQuery), ZoViridiTable.cpp (TMyTable),
// ZoViridiUpdateSQL.cpp (TMyUpdateSQL), ZoViridiEncryption.cpp (the encryption settings).
//
// For a user of the library (docs/guide.md): make each component with platform::Create<T>()
// and hold it in a unique_ptr. TMyConnection takes the server, port, account and database,
// GetOptions() (protocol mpPipe for the local socket, mpSSL for TLS, UseUnicode for utf8mb4),
// GetSSLOptions() (CA, client certificate) and GetHttpOptions() (the tunnel); Connect() and
// Disconnect(), StartTransaction()/Commit()/Rollback(), ExecSQL(text, values) and
// ApplyUpdates({datasets}) (one transaction, all or nothing). TMyQuery and TMyTable are the
// datasets (Open, navigation, Append/Edit/Post, cached updates), TMyCommand runs a statement
// with parameters. Whatever reaches the server raises EMyError (an EDAError) with the
// server's or the client's error code; the dataset framework raises platform::EDatabaseError.
// A connection and its components are used by one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "components/access/DBAccess.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessEncryption.h"
#include "components/access/DBAccessMetaData.h"
#include "components/access/DBAccessSQL.h"
#include "components/access/DBAccessUpdateSQL.h"
#include "components/mysql/MySQLGenerator.h"
#include "foundation/CRTimer.h"
#include "mysql/MyClasses.h"
#include "mysql/MyProps.h"
#include "net/CREncryption.h"
#include "net/CRVio.h"
#include "platform/Fields.h"

namespace dal {

inline constexpr const char16_t* SConnectionOpen =
    u"Cannot perform this operation on an open connection";
inline constexpr const char16_t* SDirectClientVersion = u"8.0.0 Direct";

// The four server levels; serializable is the driver's isolated level.
using TMyIsolationLevel = TCRIsolationLevel;
inline constexpr TMyIsolationLevel ilSerializable = ilIsolated;

// How numbers with a scale reach their fields: kept as the options' two BCD flags.
enum TDANumericType { ntFloat, ntBCD, ntFmtBCD };

class TCustomMyConnection;
class TMyConnection;

class TCustomMyConnectionOptions : public TDAConnectionOptions {
    PLATFORM_CLASS(TCustomMyConnectionOptions, TDAConnectionOptions)

    explicit TCustomMyConnectionOptions(TCustomMyConnection* owner);

    bool GetUseUnicode() const { return FUseUnicode; }
    void SetUseUnicode(bool value);
    const String& GetCharset() const { return FCharset; }
    void SetCharset(const String& value);
    bool GetOptimizedBigInt() const { return FOptimizedBigInt; }
    void SetOptimizedBigInt(bool value);
    bool GetNullForZeroTesvanDate() const { return FNullForZeroTesvanDate; }
    void SetNullForZeroTesvanDate(bool value);
    TDANumericType GetNumericType() const;
    void SetNumericType(TDANumericType value);

    void Assign(const platform::TPersistent* source) override;

protected:
    // A closed-only setting: refused on an open connection at run time, else stored and
    // passed to an existing driver connection.
    template <class T>
    void SetClosedOnly(T& field, const T& value, int prop);
    TCustomMyConnection& MyOwner() const;

    bool FUseUnicode = false;
    String FCharset;
    bool FOptimizedBigInt = false;
    bool FNullForZeroTesvanDate = false;
};

class TMyConnectionOptions : public TCustomMyConnectionOptions {
    PLATFORM_CLASS(TMyConnectionOptions, TCustomMyConnectionOptions)

    explicit TMyConnectionOptions(TCustomMyConnection* owner) : TCustomMyConnectionOptions(owner) {}

    bool GetCompress() const { return FCompress; }
    void SetCompress(bool value);
    TMyProtocol GetProtocol() const { return FProtocol; }
    void SetProtocol(TMyProtocol value);
    bool GetEmbedded() const { return FEmbedded; }
    void SetEmbedded(bool value);
    bool GetDirect() const { return FDirect; }
    void SetDirect(bool value);
    TIPVersion GetIPVersion() const { return FIPVersion; }
    void SetIPVersion(TIPVersion value);
    bool GetCheckBackslashes() const { return FCheckBackslashes; }
    // Live: an open connection checks the server's backslash mode again.
    void SetCheckBackslashes(bool value);
    bool GetInteractive() const { return FInteractive; }
    void SetInteractive(bool value);

    void Assign(const platform::TPersistent* source) override;

protected:
    bool FCompress = false;
    TMyProtocol FProtocol = mpDefault;
    bool FEmbedded = false;
    bool FDirect = true;
    TIPVersion FIPVersion = ivIPv4;
    bool FCheckBackslashes = false;
    bool FInteractive = false;
};

class TMyConnectionSSLOptions : public platform::TPersistent {
    PLATFORM_CLASS(TMyConnectionSSLOptions, platform::TPersistent)

    explicit TMyConnectionSSLOptions(TMyConnection* owner) : FOwner(owner) {}

    const String& GetChipherList() const { return FChipherList; }
    void SetChipherList(const String& value) { Set(FChipherList, value, prSSLCipher); }
    const String& GetCACert() const { return FCACert; }
    void SetCACert(const String& value) { Set(FCACert, value, prSSLCA); }
    const String& GetKey() const { return FKey; }
    void SetKey(const String& value) { Set(FKey, value, prSSLKey); }
    const String& GetCert() const { return FCert; }
    void SetCert(const String& value) { Set(FCert, value, prSSLCert); }
    bool GetIgnoreServerCertificateValidity() const { return FIgnoreServerCertificateValidity; }
    void SetIgnoreServerCertificateValidity(bool value) {
        Set(FIgnoreServerCertificateValidity, value, prSSLIgnoreServerCertificateValidity);
    }
    bool GetIgnoreServerCertificateConstraints() const {
        return FIgnoreServerCertificateConstraints;
    }
    void SetIgnoreServerCertificateConstraints(bool value) {
        Set(FIgnoreServerCertificateConstraints, value, prSSLIgnoreServerCertificateConstraints);
    }
    bool GetTrustServerCertificate() const { return FTrustServerCertificate; }
    void SetTrustServerCertificate(bool value) {
        Set(FTrustServerCertificate, value, prSSLTrustServerCertificate);
    }

protected:
    // Copies all seven settings to another SSL options object; any other raises.
    void AssignTo(platform::TPersistent* dest) const override;

private:
    template <class T>
    void Set(T& field, const T& value, int prop);

    TMyConnection* FOwner;  // not owned: the connection owns its SSL options
    String FChipherList;
    String FCACert;
    String FKey;
    String FCert;
    bool FIgnoreServerCertificateValidity = false;
    bool FIgnoreServerCertificateConstraints = false;
    bool FTrustServerCertificate = false;
};

class TCustomMyConnection : public TCustomDAConnection {
    PLATFORM_CLASS(TCustomMyConnection, TCustomDAConnection)

    explicit TCustomMyConnection(platform::TComponent* owner = nullptr);

    TCustomMyConnectionOptions& GetOptions() {
        return static_cast<TCustomMyConnectionOptions&>(*FOptions);
    }
    const String& GetDatabase() const { return FDatabase; }
    // Live: an open connection selects the database at once.
    void SetDatabase(const String& value);
    int32_t GetConnectionTimeout() const { return FConnectionTimeout; }
    void SetConnectionTimeout(int32_t value);
    TMyIsolationLevel GetIsolationLevel() const { return FIsolationLevel; }
    void SetIsolationLevel(TMyIsolationLevel value);

    // Without values the text goes straight to the server and every result it returns is
    // discarded; with values it runs through the internal command.
    using TCustomDAConnection::ExecSQL;
    platform::Variant ExecSQL(const String& text,
                              const std::vector<platform::Variant>& params) override;
    // The server's character sets; empty before 4.1.
    void GetCharsetNames(platform::TStrings* list);
    void GetIndexNames(platform::TStrings* list, const String& tableName);
    String GetServerVersion();
    uint32_t GetThreadId();
    // The server's information text on the last statement.
    String GetExecuteInfo();

    TCustomDASQL* CreateSQL() override;
    // A TMyQuery on this connection.
    TCustomDADataSet* CreateDataSet() override;
    TDATransaction* CreateTransaction() override;
    TDAMetaData* CreateMetaData() override;
    TCRMetaDataClass GetIMetaDataClass() override { return TCRMetaDataClass::Of<TMySQLMetaData>(); }

    // The open driver connection (connects it first).
    TMySQLConnection& OpenIConnection();

protected:
    TCRConnection* CreateDriverConnection() override {
        return platform::Create<TMySQLConnection>();
    }
    const TCRCommandClass* GetICommandClass() override { return TMySQLCommand::Class(); }
    // The MySQL monitor class.
    const TCustomDASQLMonitorClass& SQLMonitorClass() const override;
    std::unique_ptr<TDAConnectionOptions> CreateOptions() override;
    void FillConnectionProps(TCRConnection& conn) override;
    void SetBaseConnectionProps(TCRConnection& conn) override;
    bool NeedPrompt() override { return FLoginPrompt && !FLockLoginPrompt; }
    void AssignConnectProps(TCustomDAConnection* source) override;
    void AssignTo(platform::TPersistent* dest) const override;
    // Pool keys and connection strings (ZoViridiPooling.cpp).
    std::unique_ptr<TCRConnectionParameters> CreateConnectionParameters() override;
    void FillConnectionParameters(TCRConnectionParameters& params) override;
    const TCRConnectionPoolManagerClass* GetConnectionPoolingManagerClass() override;
    platform::Variant GetConnectionStringParam(int32_t code) override;
    void SetConnectionStringParam(int32_t code, const platform::Variant& value) override;

    // Closes the connection for a closed-only setting that changes, or refuses the change.
    void CheckClosedOnlyChange();
    void SetIProp(int prop, const platform::Variant& value) {
        if (FIConnection) FIConnection->SetProp(prop, value);
    }

    friend class TCustomMyConnectionOptions;
    friend class TMyConnectionOptions;
    friend class TMyConnectionSSLOptions;

    String FDatabase;
    int32_t FConnectionTimeout = 15;
    TMyIsolationLevel FIsolationLevel = ilReadCommitted;
};

class TMyConnection : public TCustomMyConnection {
    PLATFORM_CLASS(TMyConnection, TCustomMyConnection)

    explicit TMyConnection(platform::TComponent* owner = nullptr);

    TMyConnectionOptions& GetOptions() { return static_cast<TMyConnectionOptions&>(*FOptions); }
    int32_t GetPort() const { return FPort; }
    // Another port disconnects first.
    void SetPort(int32_t value);
    bool GetEmbedded() { return GetOptions().GetEmbedded(); }
    void SetEmbedded(bool value) { GetOptions().SetEmbedded(value); }
    TMyConnectionSSLOptions& GetSSLOptions() { return *FSSLOptions; }
    void SetSSLOptions(const TMyConnectionSSLOptions& value) { FSSLOptions->Assign(&value); }
    THttpOptions& GetHttpOptions() { return *FHttpOptions; }
    void SetHttpOptions(const THttpOptions& value) { FHttpOptions->Assign(value); }
    // "8.0.0 Direct" for the direct back end, else the client library's version.
    String GetClientVersion();

protected:
    std::unique_ptr<TDAConnectionOptions> CreateOptions() override;
    void FillConnectionProps(TCRConnection& conn) override;
    void EstablishConnection() override;
    void AssignTo(platform::TPersistent* dest) const override;
    // Pool keys and connection strings (ZoViridiPooling.cpp).
    void FillConnectionParameters(TCRConnectionParameters& params) override;
    std::unique_ptr<TConnectionStringBuilder> CreateConnectionStringBuilder() override;
    platform::Variant GetConnectionStringParam(int32_t code) override;
    void SetConnectionStringParam(int32_t code, const platform::Variant& value) override;

private:
    void SetHttpProps(TCRConnection& conn) const;

    int32_t FPort = 3306;
    std::unique_ptr<TMyConnectionSSLOptions> FSSLOptions;
    std::unique_ptr<THttpOptions> FHttpOptions;
};

// ---------------------------------------------------------------------------------------
// The thin components

class TMyCommand : public TCustomDASQL {
    PLATFORM_CLASS(TMyCommand, TCustomDASQL)

    explicit TMyCommand(platform::TComponent* owner = nullptr);

    // The own connection, else the connection of the dataset the command serves.
    TCustomMyConnection* GetConnection() const;
    void SetConnection(TCustomMyConnection* value) { TCustomDASQL::SetConnection(value); }
    // Seconds; 0 waits without limit.
    int32_t GetCommandTimeout() const { return FCommandTimeout; }
    // Reaches a prepared driver command at once.
    void SetCommandTimeout(int32_t value);

protected:
    TCRCommand* CreateICommand() override;
    void BindICommand() override;
    // The MySQL map: a date-time parameter of sub type time goes as a TIME.
    const TFieldTypeMap* GetFieldTypeMapClass() override;
    void AssignTo(platform::TPersistent* dest) const override;

    int32_t FCommandTimeout = 0;
};

class TMyTransaction : public TDATransaction {
    PLATFORM_CLASS(TMyTransaction, TDATransaction)

    explicit TMyTransaction(platform::TComponent* owner = nullptr) : TDATransaction(owner) {}

protected:
    TCRTransactionClass GetTransactionClass() override;
    // The MySQL monitor class.
    const TCustomDASQLMonitorClass& SQLMonitorClass() const override;
};

class TMyMetaData : public TDAMetaData {
    PLATFORM_CLASS(TMyMetaData, TDAMetaData)

    explicit TMyMetaData(platform::TComponent* owner = nullptr) : TDAMetaData(owner) {}

    TCustomMyConnection* GetConnection() const {
        return static_cast<TCustomMyConnection*>(TDAMetaData::GetConnection());
    }
    void SetConnection(TCustomMyConnection* value) { TDAMetaData::SetConnection(value); }
};

class TMyDataSource : public TCRDataSource {
    PLATFORM_CLASS(TMyDataSource, TCRDataSource)

    explicit TMyDataSource(platform::TComponent* owner = nullptr) : TCRDataSource(owner) {}
};

// ---------------------------------------------------------------------------------------
// Update statements and field encryption of MySQL datasets

class TMyEncryptor : public TCREncryptor {
    PLATFORM_CLASS(TMyEncryptor, TCREncryptor)

    explicit TMyEncryptor(platform::TComponent* owner = nullptr) : TCREncryptor(owner) {}
};

class TMyEncryption : public TDAEncryption {
    PLATFORM_CLASS(TMyEncryption, TDAEncryption)

    explicit TMyEncryption(TCustomDADataSet* owner) : TDAEncryption(owner) {}

    TMyEncryptor* GetEncryptor() const {
        return static_cast<TMyEncryptor*>(TDAEncryption::GetEncryptor());
    }
    void SetEncryptor(TMyEncryptor* value) { TDAEncryption::SetEncryptor(value); }
};

// Its update components are MySQL datasets and MySQL commands.
class TMyUpdateSQL : public TCustomDAUpdateSQL {
    PLATFORM_CLASS(TMyUpdateSQL, TCustomDAUpdateSQL)

    explicit TMyUpdateSQL(platform::TComponent* owner = nullptr) : TCustomDAUpdateSQL(owner) {}

    const platform::TClassInfo* DataSetClass() const override;
    const platform::TClassInfo* SQLClass() const override;
};

// ---------------------------------------------------------------------------------------
// The MySQL dataset

inline constexpr const char16_t* SLockTableFetchAll =
    u"LockTable is not compatible with FetchAll = False";
inline constexpr const char16_t* SNoActiveRecordToLock = u"There is no active record to lock";
inline constexpr const char16_t* SFieldNameNotDefined = u"Field name must be defined";
inline constexpr const char16_t* SFieldNotFound = u"Field %s not found";
inline constexpr const char16_t* SMoreThanOneField = u"More than one field found";
inline constexpr const char16_t* SAutoRefreshNeedsLoop = u"AutoRefresh needs a message loop";

enum TLockType { ltRead, ltReadLocal, ltWrite, ltWriteLowPriority };
enum TLockRecordType { lrImmediately = ilrImmediately, lrDelayed = ilrDelayed };

class TCustomMyDataSet;

class TMyDataSetOptions : public TDADataSetOptions {
    PLATFORM_CLASS(TMyDataSetOptions, TDADataSetOptions)

    explicit TMyDataSetOptions(TCustomDADataSet* owner);

    bool GetFieldsAsString() const { return FFieldsAsString; }
    void SetFieldsAsString(bool value) {
        SetFieldBuilding(FFieldsAsString, value, prFieldsAsString);
    }
    bool GetNullForZeroDate() const { return FNullForZeroDate; }
    void SetNullForZeroDate(bool value);
    bool GetCheckRowVersion() const { return FCheckRowVersion; }
    void SetCheckRowVersion(bool value);
    bool GetEnableBoolean() const { return FEnableBoolean; }
    void SetEnableBoolean(bool value) { SetFieldBuilding(FEnableBoolean, value, prEnableBoolean); }
    bool GetBinaryAsString() const { return FBinaryAsString; }
    void SetBinaryAsString(bool value) {
        SetFieldBuilding(FBinaryAsString, value, prBinaryAsString);
    }
    bool GetCreateConnection() const { return FCreateConnection; }
    void SetCreateConnection(bool value);
    bool GetSaveBlobsAsHex() const { return FSaveBlobsAsHex; }
    void SetSaveBlobsAsHex(bool value);
    // Refreshes the open dataset every AutoRefreshInterval seconds on the message loop's
    // thread; a program without a loop is refused, as the refresh would race its owner.
    bool GetAutoRefresh() const { return FAutoRefresh; }
    void SetAutoRefresh(bool value);
    int32_t GetAutoRefreshInterval() const { return FAutoRefreshInterval; }
    void SetAutoRefreshInterval(int32_t value);

protected:
    void AssignTo(platform::TPersistent* dest) const override;
    // A closed-only option that changes how fields are built.
    void SetFieldBuilding(bool& field, bool value, int prop);
    void PassToMyRecordSet(int prop, bool value) const;

    bool FFieldsAsString = false;
    bool FNullForZeroDate = true;
    bool FCheckRowVersion = false;
    bool FEnableBoolean = true;
    bool FBinaryAsString = true;
    bool FCreateConnection = true;
    bool FSaveBlobsAsHex = true;
    bool FAutoRefresh = false;
    int32_t FAutoRefreshInterval = 60;

    friend class TCustomMyDataSet;
};

class TCustomMyDataSet : public TCustomDADataSet {
    PLATFORM_CLASS(TCustomMyDataSet, TCustomDADataSet)

    explicit TCustomMyDataSet(platform::TComponent* owner = nullptr);
    ~TCustomMyDataSet() override;

    TCustomMyConnection* GetConnection() const {
        return static_cast<TCustomMyConnection*>(TCustomDADataSet::GetConnection());
    }
    void SetConnection(TCustomMyConnection* value) { TCustomDADataSet::SetConnection(value); }
    TMyDataSetOptions& GetOptions() const {
        return static_cast<TMyDataSetOptions&>(*TCustomDADataSet::GetOptions());
    }
    void SetOptions(const TMyDataSetOptions& value) { GetOptions().Assign(&value); }
    int32_t GetCommandTimeout() const { return FCommandTimeout; }
    void SetCommandTimeout(int32_t value);

    // Locks the updating table on the connection; needs every row fetched, since a fetch
    // on demand would run into the lock.
    void LockTable(TLockType lockType);
    void UnLockTable();
    using TCustomDADataSet::Lock;
    void Lock(TLockRecordType lockType);
    // The values of an ENUM or SET column; empty for any other type.
    void GetFieldEnum(platform::TStrings* list, const String& fieldName,
                      const String& tableName = String());

    const TFieldTypeMap* GetFieldTypeMapClass() const override;
    // True without asking the server right after an execution in DisconnectedMode that left
    // a cursor on a session that was not reconnected.
    bool GetIsQuery() override;
    TMyEncryption* GetEncryption() const {
        return static_cast<TMyEncryption*>(TCustomDADataSet::GetEncryption());
    }
    void SetEncryption(const TMyEncryption& value) { TCustomDADataSet::SetEncryption(value); }

protected:
    std::unique_ptr<TDADataSetOptions> CreateOptions() override;
    void CreateEncryption() override;  // ZoViridiEncryption.cpp
    TDataSetServiceClass GetDataSetServiceClass() const override;
    const TSQLParserClass* GetParserClass() const override;
    void SetIRecordSet(TCRRecordSet* value) override;
    void SetDataSetService(TDataSetService* value) override;
    void BeforeOpenCursor(bool infoQuery) override;
    // A new open starts with the driver connection's reconnect forgotten.
    void OpenData() override;
    void DoAfterExecute(bool result) override;
    // A cursor handed in describes its own fields: they are built anew.
    void RebuildFieldDefs() override;

    int32_t FCommandTimeout = 0;
    std::unique_ptr<TCRIntevalProcessor> FAutoRefreshProcessor;

private:
    friend class TMyDataSetOptions;
    // Starts, retunes or stops the refresh timer after an option change.
    void UpdateAutoRefresh();
    void AutoRefreshTick();
    // A timer switched off from its own tick, freed once the tick has returned.
    std::unique_ptr<TCRIntevalProcessor> fRetiredRefreshProcessor;
    bool fInAfterExecute = false;  // DoAfterExecute runs
};

class TMyQuery : public TCustomMyDataSet {
    PLATFORM_CLASS(TMyQuery, TCustomMyDataSet)

    explicit TMyQuery(platform::TComponent* owner = nullptr) : TCustomMyDataSet(owner) {}
};

// The values between single quotes of an ENUM or SET column type, a doubled quote standing
// for one; empty for any other type.
std::vector<String> ParseMyEnumValues(const String& columnType);

// ---------------------------------------------------------------------------------------
// The MySQL table

class TMyTableOptions : public TMyDataSetOptions {
    PLATFORM_CLASS(TMyTableOptions, TMyDataSetOptions)

    explicit TMyTableOptions(TCustomDADataSet* owner) : TMyDataSetOptions(owner) {}

    bool GetUseHandler() const { return FUseHandler; }
    void SetUseHandler(bool value);
    const String& GetHandlerIndex() const { return FHandlerIndex; }
    void SetHandlerIndex(const String& value);

protected:
    void AssignTo(platform::TPersistent* dest) const override;

    bool FUseHandler = false;
    String FHandlerIndex;
};

class TCustomMyTable : public TCustomMyDataSet {
    PLATFORM_CLASS(TCustomMyTable, TCustomMyDataSet)

    explicit TCustomMyTable(platform::TComponent* owner = nullptr);

    TMyTableOptions& GetOptions() const {
        return static_cast<TMyTableOptions&>(TCustomMyDataSet::GetOptions());
    }
    const String& GetTableName() const { return FTableName; }
    void SetTableName(const String& value);
    const String& GetOrderFields() const { return FOrderFields; }
    void SetOrderFields(const String& value);
    int32_t GetLimit() const { return FLimit; }
    void SetLimit(int32_t value);
    int32_t GetOffset() const { return FOffset; }
    void SetOffset(int32_t value);
    // Read from the server when out of date and the connection is open.
    platform::TIndexDefs* GetIndexDefs();

    // Builds the statement from the table settings when the SQL text is empty.
    void PrepareSQL();
    void Prepare() override;
    using TCustomDADataSet::Execute;
    void Execute(int iters, int offset) override;
    void SetActive(bool value) override;
    using TCustomDADataSet::EmptyTable;
    void EmptyTable();

    // A data provider speaks of the table: its command text is the table name, and its
    // parameters select rows by the columns of their names.
    String PSGetTableName() override { return FTableName; }
    void PSSetCommandText(const String& text) override;
    void PSSetParams(platform::TParams* params) override;

protected:
    std::unique_ptr<TDADataSetOptions> CreateOptions() override;
    void SetIRecordSet(TCRRecordSet* value) override;
    bool BuildsOwnSQL() const override { return true; }
    void CheckSQL() override { PrepareSQL(); }
    void BeforeOpenCursor(bool infoQuery) override;
    String SQLSetOrderBy(const String& sql, const String& fields) override;
    // A HANDLER text is built again with the new condition.
    void SetFilterSQL(const String& value) override;
    void MasterDetailChanged() override;
    friend class TMyTableOptions;
    // The generated text goes when a setting it depends on changes.
    void ClearGeneratedSQL();
    void ReadIndexDefs();
    // The table name with each part quoted when QuoteNames is on or the part needs it.
    String QuotedTableName() const;

    String FTableName;
    String FOrderFields;
    int32_t FLimit = -1;
    int32_t FOffset = 0;
    std::unique_ptr<platform::TIndexDefs> FIndexDefs;
};

class TMyTable : public TCustomMyTable {
    PLATFORM_CLASS(TMyTable, TCustomMyTable)

    explicit TMyTable(platform::TComponent* owner = nullptr) : TCustomMyTable(owner) {}
};

// Reaches the driver objects of the MySQL components on behalf of other units.
class TZoViridiUtils {
public:
    // The driver command of a MySQL dataset or a TMyCommand; any other object fails an
    // assertion.
    static TMySQLCommand* FICommand(platform::TComponent* obj);
    static TMySQLRecordSet* FIRecordSet(TCustomMyDataSet* obj);
    static void SetDesigning(TCustomMyDataSet* obj, bool value, bool setChildren = true) {
        obj->SetDesigning(value, setChildren);
    }
};

}  // namespace dal
