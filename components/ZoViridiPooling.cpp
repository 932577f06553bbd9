// The MySQL connection components' pool keys and connection-string keys.

#include "components/MyConnectionPool.h"
#include "components/MyConnectionString.h"
#include "components/ZoViridi.h"
#include "mysql/MyProps.h"

namespace dal {

using platform::Variant;

// ---------------------------------------------------------------------------------------
// Pool keys

std::unique_ptr<TCRConnectionParameters> TCustomMyConnection::CreateConnectionParameters() {
    // The base key class raises an unknown-property error for every number given to its SetProp,
    // so the MySQL numbers filled in below need this derived key class.
    return std::make_unique<TMyConnectionParameters>();
}

// Hands out the manager class, not a manager. The class's GetConnection builds the process-wide
// manager on the first pooled request and starts its validation thread then.
const TCRConnectionPoolManagerClass* TCustomMyConnection::GetConnectionPoolingManagerClass() {
    return &TMyConnectionPoolManager::Class();
}

// Fills the key by which the pool manager looks for a pool: a request goes to the first uncleared
// pool whose key equals this one, else a new pool is made from it. A setting that must separate
// sessions therefore has to be written here. OptimizedBigInt, NullForZeroTesvanDate and the
// numeric type are not written by this method.
void TCustomMyConnection::FillConnectionParameters(TCRConnectionParameters& params) {
    TCustomDAConnection::FillConnectionParameters(params);
    const TCustomMyConnectionOptions& options = GetOptions();
    params.SetProp(prDatabase, FDatabase);
    params.SetProp(prConnectionTimeout, FConnectionTimeout);
    // Enums go into the key as plain numbers; the protocol and the IP version below are stored the
    // same way. Serializable has no number of its own, as it is an alias of ilIsolated.
    params.SetProp(prIsolationLevel, int32_t(FIsolationLevel));
    params.SetProp(prUseUnicode, options.GetUseUnicode());
    params.SetProp(prCharset, options.GetCharset());
}

// Extends the parent's key, so the parent call has to stay: without it the database, character
// set, timeout and isolation level would be missing. Two components that differ only in port, say
// 3306 and 3307, fill keys with different prPort values.
void TMyConnection::FillConnectionParameters(TCRConnectionParameters& params) {
    TCustomMyConnection::FillConnectionParameters(params);
    // This GetOptions casts FOptions to TMyConnectionOptions, which holds only while CreateOptions
    // of this class builds that type. The parent's method above reads the same object through its
    // base type.
    const TMyConnectionOptions& options = GetOptions();
    params.SetProp(prPort, FPort);
    params.SetProp(prEmbedded, options.GetEmbedded());
    params.SetProp(prDirect, options.GetDirect());
    params.SetProp(prIPVersion, int32_t(options.GetIPVersion()));
    params.SetProp(prCompress, options.GetCompress());
    params.SetProp(prProtocol, int32_t(options.GetProtocol()));
    params.SetProp(prInteractive, options.GetInteractive());
    // The SSL settings are entered one by one under the same property numbers that their setters
    // pass on, so a new SSL option needs its own line here as well.
    const TMyConnectionSSLOptions& ssl = *FSSLOptions;
    params.SetProp(prSSLCipher, ssl.GetChipherList());
    params.SetProp(prSSLCA, ssl.GetCACert());
    params.SetProp(prSSLKey, ssl.GetKey());
    params.SetProp(prSSLCert, ssl.GetCert());
    params.SetProp(prSSLIgnoreServerCertificateValidity, ssl.GetIgnoreServerCertificateValidity());
    params.SetProp(prSSLIgnoreServerCertificateConstraints,
                   ssl.GetIgnoreServerCertificateConstraints());
    params.SetProp(prSSLTrustServerCertificate, ssl.GetTrustServerCertificate());
    // The HTTP settings have no property numbers in the key. They are assigned as a whole to the
    // THttpOptions that the key itself owns, and the base key's Equals compares that object too.
    params.FHttpOptions->Assign(*FHttpOptions);
}

// ---------------------------------------------------------------------------------------
// Connection-string keys

Variant TCustomMyConnection::GetConnectionStringParam(int32_t code) {
    switch (code) {
        case prUsername:
            return Variant(FUsername);
        case prPassword:
            return Variant(FPassword);
        case prServer:
            return Variant(FServer);
        case prConnectionTimeout:
            return Variant(FConnectionTimeout);
        case prDatabase:
            return Variant(FDatabase);
        case prUseUnicode:
            return Variant(GetOptions().GetUseUnicode());
        case prCharset:
            return Variant(GetOptions().GetCharset());
        default:
            return TCustomDAConnection::GetConnectionStringParam(code);
    }
}

// Writes through the setters, not the fields, to keep their effects: a new database is selected at
// once on an open connection, while Unicode and charset are closed-only settings, refused on an
// open connection at run time.
void TCustomMyConnection::SetConnectionStringParam(int32_t code, const Variant& value) {
    switch (code) {
        case prUsername:
            SetUsername(value.AsString());
            break;
        case prPassword:
            SetPassword(value.AsString());
            break;
        case prServer:
            SetServer(value.AsString());
            break;
        case prConnectionTimeout:
            SetConnectionTimeout(value.AsInteger());
            break;
        case prDatabase:
            SetDatabase(value.AsString());
            break;
        case prUseUnicode:
            GetOptions().SetUseUnicode(value.AsBoolean());
            break;
        case prCharset:
            GetOptions().SetCharset(value.AsString());
            break;
        default:
            TCustomDAConnection::SetConnectionStringParam(code, value);
    }
}

// The builder reads and writes the settings through two callbacks that capture this connection by
// plain pointer, so it must not be used after the connection is gone.
std::unique_ptr<TConnectionStringBuilder> TMyConnection::CreateConnectionStringBuilder() {
    return std::unique_ptr<TConnectionStringBuilder>(platform::Create<TMyConnectionStringBuilder>(
        [this](int32_t code) { return GetConnectionStringParam(code); },
        [this](int32_t code, const Variant& value) { SetConnectionStringParam(code, value); }));
}

// Looks a code up from the most derived class down. For prCharset no case matches here, the
// default passes it to TCustomMyConnection, and that returns the option; a code unknown there too
// goes on to TCustomDAConnection. A new key needs a case both here and in the setter below.
Variant TMyConnection::GetConnectionStringParam(int32_t code) {
    const TMyConnectionOptions& options = GetOptions();
    const TMyConnectionSSLOptions& ssl = *FSSLOptions;
    const THttpOptions& http = *FHttpOptions;
    switch (code) {
        case prPort:
            return Variant(FPort);
        case prHttpUrl:
            return Variant(http.GetUrl());
        case prHttpUsername:
            return Variant(http.GetUsername());
        case prHttpPassword:
            return Variant(http.GetPassword());
        case prHttpTrustServerCertificate:
            return Variant(http.GetTrustServerCertificate());
        case prProxyHostname:
            return Variant(http.GetProxyOptions().GetHostname());
        case prProxyPort:
            return Variant(int32_t(http.GetProxyOptions().GetPort()));
        case prProxyUsername:
            return Variant(http.GetProxyOptions().GetUsername());
        case prProxyPassword:
            return Variant(http.GetProxyOptions().GetPassword());
        case prSSLCA:
            return Variant(ssl.GetCACert());
        case prSSLCert:
            return Variant(ssl.GetCert());
        case prSSLKey:
            return Variant(ssl.GetKey());
        case prSSLCipher:
            return Variant(ssl.GetChipherList());
        case prSSLIgnoreServerCertificateValidity:
            return Variant(ssl.GetIgnoreServerCertificateValidity());
        case prSSLIgnoreServerCertificateConstraints:
            return Variant(ssl.GetIgnoreServerCertificateConstraints());
        case prSSLTrustServerCertificate:
            return Variant(ssl.GetTrustServerCertificate());
        case prIPVersion:
            // Returned as a number; the setter casts the same number back to the enum, so both
            // sides must keep using one numbering.
            return Variant(int32_t(options.GetIPVersion()));
        case prCompress:
            return Variant(options.GetCompress());
        case prProtocol:
            return Variant(int32_t(options.GetProtocol()));
        case prEmbedded:
            return Variant(options.GetEmbedded());
        case prDirect:
            return Variant(options.GetDirect());
        case prInteractive:
            return Variant(options.GetInteractive());
        default:
            return TCustomMyConnection::GetConnectionStringParam(code);
    }
}

// The mirror of the getter, with the same fall-through to the parent. The three references are the
// connection's own objects, so a value written here changes the component itself and reaches a
// pool key the next time FillConnectionParameters runs.
void TMyConnection::SetConnectionStringParam(int32_t code, const Variant& value) {
    TMyConnectionOptions& options = GetOptions();
    TMyConnectionSSLOptions& ssl = *FSSLOptions;
    THttpOptions& http = *FHttpOptions;
    switch (code) {
        case prPort:
            // A port other than the current one disconnects an open connection first.
            SetPort(value.AsInteger());
            break;
        case prHttpUrl:
            http.SetUrl(value.AsString());
            break;
        case prHttpUsername:
            http.SetUsername(value.AsString());
            break;
        case prHttpPassword:
            http.SetPassword(value.AsString());
            break;
        case prHttpTrustServerCertificate:
            http.SetTrustServerCertificate(value.AsBoolean());
            break;
        case prProxyHostname:
            http.GetProxyOptions().SetHostname(value.AsString());
            break;
        case prProxyPort:
            http.GetProxyOptions().SetPort(value.AsInteger());
            break;
        case prProxyUsername:
            http.GetProxyOptions().SetUsername(value.AsString());
            break;
        case prProxyPassword:
            http.GetProxyOptions().SetPassword(value.AsString());
            break;
        case prSSLCA:
            ssl.SetCACert(value.AsString());
            break;
        case prSSLCert:
            ssl.SetCert(value.AsString());
            break;
        case prSSLKey:
            ssl.SetKey(value.AsString());
            break;
        case prSSLCipher:
            ssl.SetChipherList(value.AsString());
            break;
        case prSSLIgnoreServerCertificateValidity:
            ssl.SetIgnoreServerCertificateValidity(value.AsBoolean());
            break;
        case prSSLIgnoreServerCertificateConstraints:
            ssl.SetIgnoreServerCertificateConstraints(value.AsBoolean());
            break;
        case prSSLTrustServerCertificate:
            ssl.SetTrustServerCertificate(value.AsBoolean());
            break;
        case prIPVersion:
            options.SetIPVersion(TIPVersion(value.AsInteger()));
            break;
        case prCompress:
            options.SetCompress(value.AsBoolean());
            break;
        case prProtocol:
            options.SetProtocol(TMyProtocol(value.AsInteger()));
            break;
        case prEmbedded:
            options.SetEmbedded(value.AsBoolean());
            break;
        // The case must stay although it does nothing: it drops the value without an error, where
        // the default would pass the code on to the parent classes. The getter still reports the
        // setting.
        case prDirect:
            break;  // read only here
        case prInteractive:
            options.SetInteractive(value.AsBoolean());
            break;
        default:
            // User name, password, server, database, timeout, Unicode and charset arrive here and
            // are set by the parent.
            TCustomMyConnection::SetConnectionStringParam(code, value);
    }
}

}  // namespace dal
