// The MySQL connection components' pool keys and connection-string keys.

#include "components/mysql/MyConnectionPool.h"
#include "components/mysql/MyConnectionString.h"
#include "components/mysql/ZoViridi.h"
#include "mysql/MyProps.h"

namespace dal {

using platform::Variant;

// ---------------------------------------------------------------------------------------
// Pool keys

std::unique_ptr<TCRConnectionParameters> TCustomMyConnection::CreateConnectionParameters() {
    // FillConnectionParameters below accepts only this key type or one derived from it, as MyKey
    // asserts. An override that returns another type has to derive from TMyConnectionParameters.
    return std::make_unique<TMyConnectionParameters>();
}

const TCRConnectionPoolManagerClass* TCustomMyConnection::GetConnectionPoolingManagerClass() {
    return &TMyConnectionPoolManager::Class();
}

namespace {

// Pooled connects fill the key every time: its fields are written directly, without
// boxing each setting into a property value.
TMyConnectionParameters& MyKey(TCRConnectionParameters& params) {
    // The static_cast does no check of its own, so a key of a foreign class has to be stopped
    // here, before its fields are written through the wrong layout.
    platform::Assert(params.InheritsFrom(TMyConnectionParameters::StaticClassInfo()));
    return static_cast<TMyConnectionParameters&>(params);
}

}  // namespace

// Fills the key from the top of the class chain down: the base class writes its part first, then
// the fields common to the MySQL connections are added. A setting that is not copied into the key
// cannot tell two pooled connections apart.
void TCustomMyConnection::FillConnectionParameters(TCRConnectionParameters& params) {
    TCustomDAConnection::FillConnectionParameters(params);
    TMyConnectionParameters& key = MyKey(params);
    const TCustomMyConnectionOptions& options = GetOptions();
    key.Database = FDatabase;
    key.ConnectionTimeout = FConnectionTimeout;
    key.IsolationLevel = FIsolationLevel;
    key.UseUnicode = options.GetUseUnicode();
    key.Charset = options.GetCharset();
}

// Adds the port, protocol, SSL and HTTP settings to what TCustomMyConnection has filled in. A new
// connection option that matters to pooling needs a line here as well as in the connection-string
// methods.
void TMyConnection::FillConnectionParameters(TCRConnectionParameters& params) {
    TCustomMyConnection::FillConnectionParameters(params);
    TMyConnectionParameters& key = MyKey(params);
    const TMyConnectionOptions& options = GetOptions();
    key.Port = FPort;
    key.Embedded = options.GetEmbedded();
    key.Direct = options.GetDirect();
    key.IPVersion = options.GetIPVersion();
    key.Compress = options.GetCompress();
    key.Protocol = options.GetProtocol();
    key.Interactive = options.GetInteractive();
    // The SSL settings live in an object of their own, which is dereferenced without a test and so
    // has to exist by the time a key is filled.
    const TMyConnectionSSLOptions& ssl = *FSSLOptions;
    key.SSLCipher = ssl.GetChipherList();
    key.SSLCA = ssl.GetCACert();
    key.SSLKey = ssl.GetKey();
    key.SSLCert = ssl.GetCert();
    key.SSLIgnoreServerCertificateValidity = ssl.GetIgnoreServerCertificateValidity();
    key.SSLIgnoreServerCertificateConstraints = ssl.GetIgnoreServerCertificateConstraints();
    key.SSLTrustServerCertificate = ssl.GetTrustServerCertificate();
    // The HTTP settings are copied with Assign into the key's own object instead of sharing the
    // connection's pointer. That object must already exist in the key.
    key.FHttpOptions->Assign(*FHttpOptions);
}

// ---------------------------------------------------------------------------------------
// Connection-string keys

Variant TCustomMyConnection::GetConnectionStringParam(int32_t code) {
    // Reads the current value for a connection-string key. Codes not known here go on to the base
    // class, so each class lists just the keys it adds or answers itself.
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

// Counterpart of GetConnectionStringParam: a key that can be both read and written needs a case in
// both methods.
void TCustomMyConnection::SetConnectionStringParam(int32_t code, const Variant& value) {
    // The login codes are offered to SetLoginProp first. When it returns true the value has been
    // dealt with, which is why user name, password and server have cases in the getter but none in
    // the switch below.
    if (SetLoginProp(*this, code, value)) return;
    switch (code) {
        case prConnectionTimeout:
            // Values go through the setters, not straight into the fields, so whatever a setter
            // does on a change also happens for a connection string.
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

std::unique_ptr<TConnectionStringBuilder> TMyConnection::CreateConnectionStringBuilder() {
    // Both callbacks capture this, so the builder must not outlive the connection. Through them
    // the builder reads and writes settings by code without knowing the connection's class.
    return std::unique_ptr<TConnectionStringBuilder>(platform::Create<TMyConnectionStringBuilder>(
        [this](int32_t code) { return GetConnectionStringParam(code); },
        [this](int32_t code, const Variant& value) { SetConnectionStringParam(code, value); }));
}

// Answers the keys this class adds and passes the rest down. For example, prDatabase has no case
// here, is answered by TCustomMyConnection, and a code unknown there too ends in
// TCustomDAConnection.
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
            // The proxy settings are nested inside the HTTP options, so the proxy keys are reached
            // through that object.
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
            // The enum travels as its integer value, and the setter below casts it back.
            // Renumbering TIPVersion or TMyProtocol would therefore change the meaning of the
            // numbers exchanged here.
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

void TMyConnection::SetConnectionStringParam(int32_t code, const Variant& value) {
    TMyConnectionOptions& options = GetOptions();
    TMyConnectionSSLOptions& ssl = *FSSLOptions;
    // HTTP and proxy codes are tried first and end here when SetHttpOptionsProp accepts them. The
    // switch has no cases for them, so a code it turns down goes on to the base classes through
    // the default branch.
    if (SetHttpOptionsProp(*FHttpOptions, code, value)) return;
    switch (code) {
        case prPort:
            SetPort(value.AsInteger());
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
        // The empty case has to stay: without it the code would reach the default branch and be
        // handed to the base class setter.
        case prDirect:
            break;  // read only here
        case prInteractive:
            options.SetInteractive(value.AsBoolean());
            break;
        default:
            TCustomMyConnection::SetConnectionStringParam(code, value);
    }
}

}  // namespace dal
