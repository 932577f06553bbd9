#pragma once

// A TCP channel that switches to TLS in the middle of a connection: the database protocol
// asks for TLS in clear, then both sides handshake on the open socket. The TLS library is
// loaded at run time and bound by entry-point name, so that the library runs without it
// until a connection asks for TLS.

#include <mutex>
#include <string>
#include <vector>

#include "net/CRVioTcp.h"

namespace dal {

inline constexpr const char16_t* SSSLNotLinked =
    u"SSL function is not linked. You should update SSL client library.";
inline constexpr const char16_t* SSSLLibrariesNotLoaded =
    u"OpenSSL client library couldn't be loaded. Please place libcrypto.so.3 and libssl.so.3 "
    u"(or libssl.so) to system folder (included to LD_LIBRARY_PATH) or to the folder with "
    u"executable unit of main program.";

// The library's context and method of one switch to TLS.
struct st_VioSSLConnectorFd {
    void* ssl_context = nullptr;       // SSL_CTX
    const void* ssl_method = nullptr;  // SSL_METHOD
};

// Loads and binds the TLS libraries once per process; raises EOSError with the placement
// hint when they cannot be loaded.
void LoadSSLLibraries();
// Loads the named libraries (the TLS library names are tried in order) and binds them
// without touching the process-wide binding; raises as LoadSSLLibraries does.
void ProbeSSLLibraries(const std::string& cryptoLibrary,
                       const std::vector<std::string>& sslLibraries);

class TCRVioTcpSSL : public TCRVioTcp {
public:
    TCRVioTcpSSL(const String& hostname, int port, const String& key, const String& cert,
                 const String& ca, const String& capath, const String& cipher,
                 TIPVersion ipVersion);
    ~TCRVioTcpSSL() override;

    bool GetisSecure() const { return FisSecure; }
    // Only True may be written, on an open socket: performs the client handshake.
    void SetisSecure(bool value);

    // Checks of the server's certificate. Without a CA or an identity to check, or with
    // TrustServerCertificate, the certificate is taken as it comes. Otherwise it must name
    // IdentityDNSName when one is set, else the host connected to (a check that
    // IgnoreServerCertificateConstraints leaves out).
    bool GetTrustServerCertificate() const { return FTrustServerCertificate; }
    void SetTrustServerCertificate(bool value) { FTrustServerCertificate = value; }
    bool GetIgnoreServerCertificateValidity() const { return FIgnoreValidity; }
    void SetIgnoreServerCertificateValidity(bool value) { FIgnoreValidity = value; }
    bool GetIgnoreServerCertificateConstraints() const { return FIgnoreConstraints; }
    void SetIgnoreServerCertificateConstraints(bool value) { FIgnoreConstraints = value; }
    const String& GetIdentityDNSName() const { return FIdentityDNSName; }
    void SetIdentityDNSName(const String& value) { FIdentityDNSName = value; }
    bool VerifiesServerCertificate() const;

    // Negotiated protocol ("TLSv1.3") and cipher; empty while not secure.
    String GetSSLVersion();
    String GetSSLCipher();

    int GetAvailable() override;
    bool WaitForData(int millisecondsTimeout) override;
    int ReadNoWait(uint8_t* buffer, int offset, int count) override;
    int WriteNoWait(const uint8_t* buffer, int offset, int count) override;
    void CloseSocket() override;

    // The socket side of the TLS stream (called by the library through our BIO):
    // bytes moved, 0 at the end of the stream, -1 on failure.
    int ReceiveEncrypted(char* buffer, int count);
    int SendEncrypted(const char* buffer, int count);

private:
    void CreateContext();
    void SetCertificateAndKey();
    void LoadVerifyLocations();
    // The host name or address the certificate must carry; empty when none is checked.
    String ExpectedServerHost() const;
    void ExpectServerHost();
    void FreeTLS();  // FTLSLock held
    String HandshakeFailureText(int result, int error);
    void NoteTLSFailure(int error);
    // Runs one read or write of the TLS stream, again while the library wants more of the
    // same direction; 0 on failure. FTLSLock held.
    template <class Transfer>
    int TransferTLS(int wantError, Transfer transfer);

    bool FisSecure = false;
    String FSSL_key;
    String FSSL_cert;
    String FSSL_ca;
    String FSSL_capath;
    String FSSL_cipher;
    st_VioSSLConnectorFd Fnewcon;
    void* Fssl_arg = nullptr;  // SSL

    bool FTrustServerCertificate = false;
    bool FIgnoreValidity = false;
    bool FIgnoreConstraints = false;
    String FIdentityDNSName;

    // Held around every use of the TLS objects, so that a Close from another thread frees
    // them only after the I/O it woke has left the library.
    std::mutex FTLSLock;
};

}  // namespace dal
