/*
 * Keeps pools of MySQL connections. A parameter object acts as the pool key, a pool configures its
 * connections from that key, and a manager creates pools for keys. Settings enter the key by
 * property number through SetProp, are copied by Assign, weighed by Equals and passed on by
 * InitConnection under the same numbers, so a new setting has to be considered in all four. The
 * object describing the manager's class is a single instance that lasts until the process ends,
 * and its list index sits in a file-level variable.
 */
#include "components/mysql/MyConnectionPool.h"

#include "mysql/MyProps.h"
#include "mysql/MySqlApiDirect.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::Variant;

namespace {

// The MySQL manager's place in the process-wide list of managers; -1 while it has none.
int gMyManagerIndex = -1;

// The index lives in gMyManagerIndex rather than in the object, which is why SetManagerIndex can
// be const and why the object itself holds no state.
class MyManagerClass final : public TCRConnectionPoolManagerClass {
public:
    int GetManagerIndex() const override { return gMyManagerIndex; }
    void SetManagerIndex(int value) const override { gMyManagerIndex = value; }
    // The hook is set before the manager is made, so no manager created here exists without it.
    // Setting it again for a later manager stores the same function.
    TCRConnectionPoolManager* CreateManager() const override {
        // Pooled connections close through the direct API object: the managers go first.
        MySQLAPIDirect().SetBeforeFree(&FreePoolManagerList);
        return platform::Create<TMyConnectionPoolManager>();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The key

std::unique_ptr<TCRConnectionParameters> TMyConnectionParameters::Clone() const {
    // The copy is filled by Assign alone: a field of this class that Assign leaves out would
    // silently take its default value in the clone.
    auto copy = std::make_unique<TMyConnectionParameters>();
    copy->Assign(this);
    return copy;
}

// The shared settings are compared first, by the base class. As other is dereferenced right after
// that, a null has to be refused there.
bool TMyConnectionParameters::Equals(const TCRConnectionParameters* other) const {
    if (!TCRConnectionParameters::Equals(other)) return false;
    if (!other->InheritsFrom(TMyConnectionParameters::StaticClassInfo())) return true;
    auto* o = static_cast<const TMyConnectionParameters*>(other);
    const bool same =
        Port == o->Port && ConnectionTimeout == o->ConnectionTimeout && Compress == o->Compress &&
        UseUnicode == o->UseUnicode && Protocol == o->Protocol && Embedded == o->Embedded &&
        Interactive == o->Interactive && IsolationLevel == o->IsolationLevel &&
        Direct == o->Direct && IPVersion == o->IPVersion &&
        platform::SameChars(Database, o->Database) && platform::SameChars(Charset, o->Charset);
    // Protocol is part of the comparison above, so once same holds both keys have one protocol and
    // testing this side is enough. Two mpTCP keys that differ only in SSLCA are equal, while two
    // mpSSL keys with that difference are not.
    if (!same || Protocol != mpSSL) return same;
    return SSLCipher == o->SSLCipher && SSLCA == o->SSLCA && SSLKey == o->SSLKey &&
           SSLCert == o->SSLCert &&
           SSLIgnoreServerCertificateValidity == o->SSLIgnoreServerCertificateValidity &&
           SSLIgnoreServerCertificateConstraints == o->SSLIgnoreServerCertificateConstraints &&
           SSLTrustServerCertificate == o->SSLTrustServerCertificate;
}

// The result tells whether the number was one of these, not whether the value changed anything.
// That lets a caller try this function first and go on to its own numbers on false.
bool SetHttpOptionsProp(THttpOptions& http, int prop, const Variant& value) {
    switch (prop) {
        case prHttpUrl:
            http.SetUrl(value.AsString());
            return true;
        case prHttpUsername:
            http.SetUsername(value.AsString());
            return true;
        case prHttpPassword:
            http.SetPassword(value.AsString());
            return true;
        case prHttpTrustServerCertificate:
            http.SetTrustServerCertificate(value.AsBoolean());
            return true;
        case prProxyHostname:
            http.GetProxyOptions().SetHostname(value.AsString());
            return true;
        case prProxyPort:
            http.GetProxyOptions().SetPort(value.AsInteger());
            return true;
        case prProxyUsername:
            http.GetProxyOptions().SetUsername(value.AsString());
            return true;
        case prProxyPassword:
            http.GetProxyOptions().SetPassword(value.AsString());
            return true;
        default:
            return false;
    }
}

bool TMyConnectionParameters::SetProp(int prop, const Variant& value) {
    // The HTTP and proxy numbers go to the separate options object, which must exist because it is
    // dereferenced here. All other numbers fall through to the switch.
    if (SetHttpOptionsProp(*FHttpOptions, prop, value)) return true;
    switch (prop) {
        case prConnectionTimeout:
            ConnectionTimeout = value.AsInteger();
            break;
        case prIsolationLevel:
            IsolationLevel = IsolationLevelFromVariant(value);
            break;
        case prDatabase:
            Database = value.AsString();
            break;
        case prPort:
            Port = value.AsInteger();
            break;
        case prSSLCA:
            SSLCA = value.AsString();
            break;
        case prSSLCert:
            SSLCert = value.AsString();
            break;
        case prSSLKey:
            SSLKey = value.AsString();
            break;
        case prSSLCipher:
            SSLCipher = value.AsString();
            break;
        case prSSLIgnoreServerCertificateValidity:
            SSLIgnoreServerCertificateValidity = value.AsBoolean();
            break;
        case prSSLIgnoreServerCertificateConstraints:
            SSLIgnoreServerCertificateConstraints = value.AsBoolean();
            break;
        case prSSLTrustServerCertificate:
            SSLTrustServerCertificate = value.AsBoolean();
            break;
        case prIPVersion:
            // The integer is cast as it stands, so it has to be the number of a TIPVersion member.
            // The same holds for Protocol below.
            IPVersion = TIPVersion(value.AsInteger());
            break;
        case prUseUnicode:
            UseUnicode = value.AsBoolean();
            break;
        case prCompress:
            Compress = value.AsBoolean();
            break;
        case prCharset:
            Charset = value.AsString();
            break;
        case prProtocol:
            Protocol = TMyProtocol(value.AsInteger());
            break;
        case prEmbParams:
            // Only the ends of the text are trimmed; the line breaks between the parameters stay.
            FEmbParams = platform::Trim(value.AsString());
            break;
        case prEmbedded:
            Embedded = value.AsBoolean();
            break;
        case prDirect:
            Direct = value.AsBoolean();
            break;
        case prInteractive:
            Interactive = value.AsBoolean();
            break;
        default:
            // Numbers unknown at this level, such as prServer, go to the base class, and its
            // answer becomes the result.
            return TCRConnectionParameters::SetProp(prop, value);
    }
    return true;
}

// Adds the port and database to the base text, each ended by a carriage return. Port 3306 and
// database shop add "Port=3306", a return, "Database=shop" and a return. No other MySQL setting
// appears in the text.
String TMyConnectionParameters::GetLoginText() const {
    return TCRConnectionParameters::GetLoginText() + u"Port=" + platform::IntToStr(Port) +
           u"\rDatabase=" + Database + u"\r";
}

void TMyConnectionParameters::Assign(const platform::TPersistent* source) {
    // The base part runs for any source, before the type test. A source of another class therefore
    // still hands over what the base copies, while the MySQL fields below keep their present
    // values.
    TCRConnectionParameters::Assign(source);
    if (!source || !source->InheritsFrom(TMyConnectionParameters::StaticClassInfo())) return;
    auto* o = static_cast<const TMyConnectionParameters*>(source);
    FEmbParams = o->FEmbParams;
    Database = o->Database;
    Port = o->Port;
    ConnectionTimeout = o->ConnectionTimeout;
    Compress = o->Compress;
    UseUnicode = o->UseUnicode;
    Charset = o->Charset;
    Protocol = o->Protocol;
    Embedded = o->Embedded;
    Direct = o->Direct;
    IPVersion = o->IPVersion;
    Interactive = o->Interactive;
    IsolationLevel = o->IsolationLevel;
    SSLCipher = o->SSLCipher;
    SSLCA = o->SSLCA;
    SSLKey = o->SSLKey;
    SSLCert = o->SSLCert;
    SSLIgnoreServerCertificateValidity = o->SSLIgnoreServerCertificateValidity;
    SSLIgnoreServerCertificateConstraints = o->SSLIgnoreServerCertificateConstraints;
    SSLTrustServerCertificate = o->SSLTrustServerCertificate;
}

// ---------------------------------------------------------------------------------------
// The pool

TCRConnectionClass TMyLocalConnectionPool::GetConnectionClass() {
    return TCRConnectionClass::Of<TMySQLConnection>();
}

// Carries the key's settings over to a connection. Enumerations are passed as int32_t values, and
// the I/O handler has a setter of its own instead of a property number.
void TMyLocalConnectionPool::InitConnection(TCRConnection* conn) {
    // The cast is unchecked: this pool may only be created with a TMyConnectionParameters key.
    const auto& key = static_cast<const TMyConnectionParameters&>(*FConnectionParameters);
    const THttpOptions& http = *key.FHttpOptions;
    conn->SetProp(prDatabase, key.Database);
    conn->SetProp(prConnectionTimeout, key.ConnectionTimeout);
    conn->SetProp(prPort, key.Port);
    conn->SetProp(prEmbedded, key.Embedded);
    conn->SetProp(prDirect, key.Direct);
    conn->SetProp(prIPVersion, int32_t(key.IPVersion));
    conn->SetProp(prCompress, key.Compress);
    conn->SetProp(prUseUnicode, key.UseUnicode);
    conn->SetProp(prCharset, key.Charset);
    conn->SetProp(prProtocol, int32_t(key.Protocol));
    conn->SetProp(prInteractive, key.Interactive);
    conn->SetProp(prIsolationLevel, int32_t(key.IsolationLevel));
    conn->SetIOHandler(key.IOHandler);
    // The TLS values are passed on whatever the protocol is, and so are the HTTP and proxy values
    // below.
    conn->SetProp(prSSLCipher, key.SSLCipher);
    conn->SetProp(prSSLCA, key.SSLCA);
    conn->SetProp(prSSLKey, key.SSLKey);
    conn->SetProp(prSSLCert, key.SSLCert);
    conn->SetProp(prSSLIgnoreServerCertificateValidity, key.SSLIgnoreServerCertificateValidity);
    conn->SetProp(prSSLIgnoreServerCertificateConstraints,
                  key.SSLIgnoreServerCertificateConstraints);
    conn->SetProp(prSSLTrustServerCertificate, key.SSLTrustServerCertificate);
    conn->SetProp(prHttpUrl, http.GetUrl());
    conn->SetProp(prHttpUsername, http.GetUsername());
    conn->SetProp(prHttpPassword, http.GetPassword());
    conn->SetProp(prProxyHostname, http.GetProxyOptions().GetHostname());
    conn->SetProp(prProxyPort, int32_t(http.GetProxyOptions().GetPort()));
    conn->SetProp(prHttpTrustServerCertificate, http.GetTrustServerCertificate());
    conn->SetProp(prProxyUsername, http.GetProxyOptions().GetUsername());
    conn->SetProp(prProxyPassword, http.GetProxyOptions().GetPassword());
    conn->SetProp(prEmbParams, key.FEmbParams);
    // The base step comes last, when the connection already has every MySQL setting from above.
    TCRLocalConnectionPool::InitConnection(conn);
}

// ---------------------------------------------------------------------------------------
// The manager

const TCRConnectionPoolManagerClass& TMyConnectionPoolManager::Class() {
    // Never destroyed: the shut-down step that frees the managers runs during static
    // destruction and still asks the class.
    static const MyManagerClass* instance = new MyManagerClass();
    // The local static is set up once, on the first call, so each caller gets a reference to the
    // same object. Since only a pointer is static, nothing is destroyed at exit and the reference
    // stays valid.
    return *instance;
}

// Passing this ties the pool to its manager. The key has to be a TMyConnectionParameters, because
// InitConnection later casts the pool's key to that type.
TCRConnectionPool* TMyConnectionPoolManager::CreatePool(const TCRConnectionParameters& key) {
    return platform::Create<TMyLocalConnectionPool>(this, key);
}

}  // namespace dal
