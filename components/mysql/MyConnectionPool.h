#pragma once

// The MySQL pool key, pool and pool manager.

#include "components/access/CRConnectionPool.h"
#include "mysql/MyClasses.h"

namespace dal {

// Applies one of the HTTP tunnel's or its proxy's numbered properties; false for any other id.
bool SetHttpOptionsProp(THttpOptions& http, int prop, const platform::Variant& value);

class TMyConnectionParameters : public TCRConnectionParameters {
    PLATFORM_CLASS(TMyConnectionParameters, TCRConnectionParameters)

    TMyConnectionParameters() = default;

    std::unique_ptr<TCRConnectionParameters> Clone() const override;
    // Database names are case-sensitive on the server: compared exactly. The TLS settings
    // count only for the TLS protocol.
    bool Equals(const TCRConnectionParameters* other) const override;
    bool SetProp(int prop, const platform::Variant& value) override;
    String GetLoginText() const override;
    void Assign(const platform::TPersistent* source) override;

    String FEmbParams;  // the embedded server's parameters, one a line; not compared
    String Database;
    int32_t Port = 0;
    int32_t ConnectionTimeout = 0;
    bool Compress = false;
    bool UseUnicode = false;
    String Charset;
    TMyProtocol Protocol = mpDefault;
    bool Embedded = false;
    bool Direct = true;
    TIPVersion IPVersion = ivIPv4;
    bool Interactive = false;
    TCRIsolationLevel IsolationLevel = ilReadCommitted;
    String SSLCipher;
    String SSLCA;
    String SSLKey;
    String SSLCert;
    bool SSLIgnoreServerCertificateValidity = false;
    bool SSLIgnoreServerCertificateConstraints = false;
    bool SSLTrustServerCertificate = false;
};

class TMyLocalConnectionPool : public TCRLocalConnectionPool {
    PLATFORM_CLASS(TMyLocalConnectionPool, TCRLocalConnectionPool)

    using TCRLocalConnectionPool::TCRLocalConnectionPool;

protected:
    TCRConnectionClass GetConnectionClass() override;
    void InitConnection(TCRConnection* conn) override;
};

class TMyConnectionPoolManager : public TCRConnectionPoolManager {
    PLATFORM_CLASS(TMyConnectionPoolManager, TCRConnectionPoolManager)

    TMyConnectionPoolManager() = default;

    // The class operations of the MySQL manager.
    static const TCRConnectionPoolManagerClass& Class();

protected:
    TCRConnectionPool* CreatePool(const TCRConnectionParameters& key) override;
};

}  // namespace dal
