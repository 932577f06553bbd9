#pragma once

// The MySQL components: the connection with its MySQL settings, which it hands to the MySQL
// driver connection as numbered properties, and the thin MySQL flavours of the command,
// transaction, metadata and data-source components.
//
// Files of the unit: ZoViridi.cpp (the connection and its options), ZoViridiCommand.cpp
// (command, transaction, metadata, data source and the accessor class).

#include <cstdint>
#include <memory>
#include <vector>

#include "components/DBAccess.h"
#include "components/DBAccessMetaData.h"
#include "components/DBAccessSQL.h"
#include "mysql/MyClasses.h"
#include "net/CRVio.h"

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
    std::unique_ptr<TDAConnectionOptions> CreateOptions() override;
    void FillConnectionProps(TCRConnection& conn) override;
    void SetBaseConnectionProps(TCRConnection& conn) override;
    bool NeedPrompt() override { return FLoginPrompt && !FLockLoginPrompt; }
    void AssignConnectProps(TCustomDAConnection* source) override;
    void AssignTo(platform::TPersistent* dest) const override;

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
    void AssignTo(platform::TPersistent* dest) const override;

    int32_t FCommandTimeout = 0;
};

class TMyTransaction : public TDATransaction {
    PLATFORM_CLASS(TMyTransaction, TDATransaction)

    explicit TMyTransaction(platform::TComponent* owner = nullptr) : TDATransaction(owner) {}

protected:
    TCRTransactionClass GetTransactionClass() override;
    // The MySQL monitor takes this place when it exists.
    const TCustomDASQLMonitorClass& SQLMonitorClass() const override {
        return CustomDASQLMonitorClass();
    }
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

// Reaches the driver objects of the MySQL components on behalf of other units.
class TZoViridiUtils {
public:
    // The driver command of a TMyCommand; any other object fails an assertion.
    static TMySQLCommand* FICommand(platform::TComponent* obj);
};

}  // namespace dal
