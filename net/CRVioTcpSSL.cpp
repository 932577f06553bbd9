/*
 * Runs TLS on top of the plain TCP channel, with the TLS library opened at run time instead of
 * linked. The constructor makes sure the library's entry points are bound, and SetisSecure then
 * builds a context and a session on the connected socket and does the handshake. From then on
 * reads and writes go through the library, which calls back through a custom BIO into
 * SendEncrypted and ReceiveEncrypted, and these use the base class's socket transfer. FTLSLock
 * guards the session and context of one channel, while a process-wide state with its own lock
 * holds the bound functions and the BIO method. Closing shuts the socket first and frees the TLS
 * objects second.
 */
#include "net/CRVioTcpSSL.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::Format;

namespace {

// Values of the TLS library's interface (stable across its 3.x releases).
constexpr int SSL_ERROR_SSL = 1;
constexpr int SSL_ERROR_WANT_READ = 2;
constexpr int SSL_ERROR_WANT_WRITE = 3;
constexpr int SSL_ERROR_SYSCALL = 5;
constexpr int SSL_VERIFY_NONE = 0;
constexpr int SSL_VERIFY_PEER = 1;
constexpr int SSL_FILETYPE_PEM = 1;
constexpr int SSL_CTRL_SET_MIN_PROTO_VERSION = 123;
constexpr long TLS1_2_VERSION = 0x0303;
constexpr uint64_t OPENSSL_INIT_LOAD_CRYPTO_STRINGS = 0x00000002L;
constexpr uint64_t OPENSSL_INIT_LOAD_SSL_STRINGS = 0x00200000L;
constexpr int BIO_TYPE_SOURCE_SINK = 0x0400;
// Covers the read, write and special-I/O bits, 1 + 2 + 4 = 7; with the retry bit 8 the BIO
// callbacks clear the mask 0x0F.
constexpr int BIO_FLAGS_RWS = 0x07;
constexpr int BIO_FLAGS_SHOULD_RETRY = 0x08;
constexpr int BIO_CTRL_FLUSH = 11;
constexpr long X509_V_OK = 0;
constexpr long X509_V_ERR_HOSTNAME_MISMATCH = 62;
constexpr long X509_V_ERR_IP_ADDRESS_MISMATCH = 64;

// Certificate errors that IgnoreServerCertificateValidity and ...Constraints let pass.
bool IsValidityError(int error) {
    return error >= 9 && error <= 16;  // not yet valid, expired, and their CRL and field forms
}

// Codes outside this list and the validity range still fail the handshake whatever is ignored, for
// example 18, a self-signed certificate, or 62, a host name mismatch.
bool IsConstraintError(int error) {
    switch (error) {
        case 25:  // path length exceeded
        case 26:  // invalid purpose
        case 32:  // key usage without certificate signing
        case 34:  // unhandled critical extension
        case 37:  // invalid non-CA
        case 39:  // key usage without digital signature
        case 66:  // end-entity key too small
        case 67:  // CA key too small
        case 68:  // CA digest too weak
        case 79:  // invalid CA
            return true;
        default:
            return false;
    }
}

// A bound entry point; a missing one raises when called, not when the library is loaded.
template <typename Signature>
struct Entry;

// Splits a function signature into result and argument types, so a call through the bound pointer
// is type-checked like a direct one.
template <typename R, typename... A>
struct Entry<R(A...)> {
    R (*fn)(A...) = nullptr;
    R operator()(A... args) const {
        // The test at call time lets a library that lacks one function still serve channels that
        // don't reach it.
        if (!fn) throw platform::Exception(SSSLNotLinked);
        return fn(args...);
    }
};

using VerifyCallbackFn = int (*)(int, void*);
using BioWriteFn = int (*)(void*, const char*, int);
using BioReadFn = int (*)(void*, char*, int);
using BioCtrlFn = long (*)(void*, int, long, void*);

// The TLS library's exports the channel uses. Its initialisation and several setters are
// macros in current versions; these are the functions behind them.
#define QV_SSL_ENTRIES(X)                                                       \
    X(ssl, SSL_write, int(void*, const void*, int))                             \
    X(ssl, SSL_read, int(void*, void*, int))                                    \
    X(ssl, SSL_get_error, int(const void*, int))                                \
    X(ssl, SSL_free, void(void*))                                               \
    X(ssl, OPENSSL_init_ssl, int(uint64_t, const void*))                        \
    X(ssl, TLS_client_method, const void*())                                    \
    X(ssl, SSL_CTX_new, void*(const void*))                                     \
    X(ssl, SSL_CTX_free, void(void*))                                           \
    X(ssl, SSL_CTX_set_cipher_list, int(void*, const char*))                    \
    X(ssl, SSL_CTX_ctrl, long(void*, int, long, void*))                         \
    X(ssl, SSL_new, void*(void*))                                               \
    X(ssl, SSL_clear, int(void*))                                               \
    X(ssl, SSL_SESSION_set_timeout, long(void*, long))                          \
    X(ssl, SSL_get_session, void*(const void*))                                 \
    X(ssl, SSL_set_bio, void(void*, void*, void*))                              \
    X(ssl, SSL_set_connect_state, void(void*))                                  \
    X(ssl, SSL_do_handshake, int(void*))                                        \
    X(ssl, SSL_CTX_set_verify, void(void*, int, VerifyCallbackFn))              \
    X(ssl, SSL_CTX_load_verify_locations, int(void*, const char*, const char*)) \
    X(ssl, SSL_CTX_set_default_verify_paths, int(void*))                        \
    X(ssl, SSL_CTX_use_certificate_file, int(void*, const char*, int))          \
    X(ssl, SSL_CTX_use_PrivateKey_file, int(void*, const char*, int))           \
    X(ssl, SSL_CTX_check_private_key, int(const void*))                         \
    X(ssl, SSL_set1_host, int(void*, const char*))                              \
    X(ssl, SSL_get0_param, void*(void*))                                        \
    X(ssl, SSL_get_verify_result, long(const void*))                            \
    X(ssl, SSL_get_version, const char*(const void*))                           \
    X(ssl, SSL_get_current_cipher, const void*(const void*))                    \
    X(ssl, SSL_CIPHER_get_name, const char*(const void*))                       \
    X(ssl, SSL_pending, int(const void*))                                       \
    X(ssl, SSL_set_ex_data, int(void*, int, void*))                             \
    X(ssl, SSL_get_ex_data, void*(const void*, int))                            \
    X(ssl, SSL_get_ex_data_X509_STORE_CTX_idx, int())                           \
    X(crypto, BIO_meth_new, void*(int, const char*))                            \
    X(crypto, BIO_meth_set_write, int(void*, BioWriteFn))                       \
    X(crypto, BIO_meth_set_read, int(void*, BioReadFn))                         \
    X(crypto, BIO_meth_set_ctrl, int(void*, BioCtrlFn))                         \
    X(crypto, BIO_new, void*(const void*))                                      \
    X(crypto, BIO_set_data, void(void*, void*))                                 \
    X(crypto, BIO_get_data, void*(void*))                                       \
    X(crypto, BIO_set_init, void(void*, int))                                   \
    X(crypto, BIO_set_flags, void(void*, int))                                  \
    X(crypto, BIO_clear_flags, void(void*, int))                                \
    X(crypto, X509_STORE_CTX_get_error, int(void*))                             \
    X(crypto, X509_STORE_CTX_get_ex_data, void*(const void*, int))              \
    X(crypto, X509_verify_cert_error_string, const char*(long))                 \
    X(crypto, X509_VERIFY_PARAM_set1_ip_asc, int(void*, const char*))           \
    X(crypto, ERR_peek_error, unsigned long())                                  \
    X(crypto, ERR_error_string_n, void(unsigned long, char*, size_t))           \
    X(crypto, ERR_clear_error, void())

struct SSLApi {
// The list is expanded twice, here to declare one typed member per function and in Bind to fill
// them, so a new entry needs adding in the list alone.
#define QV_DECLARE_ENTRY(lib, name, signature) Entry<signature> name;
    QV_SSL_ENTRIES(QV_DECLARE_ENTRY)
#undef QV_DECLARE_ENTRY

    void Bind(void* crypto, void* ssl) {
// The lib column of the list expands to the word ssl or crypto, which names one of Bind's two
// parameters; renaming these parameters breaks the macro. A symbol that dlsym doesn't find leaves
// a null pointer, which Entry turns into an exception on use.
#define QV_BIND_ENTRY(lib, name, signature) \
    name.fn = reinterpret_cast<decltype(name.fn)>(dlsym(lib, #name));
        QV_SSL_ENTRIES(QV_BIND_ENTRY)
#undef QV_BIND_ENTRY
    }
};

// Keeps the trailing slash so that a file name can be appended directly: "/opt/app/tool" gives
// "/opt/app/". An unreadable link gives an empty text, which makes OpenLibrary skip its second
// attempt.
std::string ExecutableFolder() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return {};
    // readlink writes no terminating NUL, so the text is bounded by the returned length.
    std::string_view text(path, size_t(n));
    size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(text.substr(0, slash + 1));
}

// The system's search first, then the folder of the program.
void* OpenLibrary(const std::string& name, int& lastError) {
    errno = 0;
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) return handle;
    lastError = errno;
    std::string folder = ExecutableFolder();
    // A name with a slash is already a path, and prefixing the program's folder to it would make
    // no sense.
    if (!folder.empty() && name.find('/') == std::string::npos) {
        errno = 0;
        handle = dlopen((folder + name).c_str(), RTLD_NOW | RTLD_LOCAL);
        // The error of the first attempt is kept when the second one sets none.
        if (!handle && errno) lastError = errno;
    }
    return handle;
}

// Opens the crypto library and the first TLS library in the list that loads, then binds both. On
// failure it closes whichever did open, raises, and leaves the table untouched, so the caller can
// try again later.
void LoadInto(SSLApi& api, const std::string& cryptoLibrary,
              const std::vector<std::string>& sslLibraries) {
    int lastError = 0;
    void* crypto = OpenLibrary(cryptoLibrary, lastError);
    void* ssl = nullptr;
    for (const std::string& name : sslLibraries) {
        if ((ssl = OpenLibrary(name, lastError))) break;
    }
    if (!crypto || !ssl) {
        // A half-loaded pair is of no use: the entry points of both are needed.
        if (crypto) dlclose(crypto);
        if (ssl) dlclose(ssl);
        throw platform::EOSError(SSSLLibrariesNotLoaded, lastError);
    }
    api.Bind(crypto, ssl);
}

// The lock covers the loading of the table and the creation of the BIO method. It isn't recursive,
// so code that holds it must not call LoadSSLLibraries or SocketBioMethod.
struct SSLState {
    std::mutex lock;
    bool loaded = false;
    SSLApi api;
    void* bioMethod = nullptr;  // one for the process: the library hands out few BIO types
};

SSLState& State() {
    static SSLState state;
    return state;
}

// Bound by LoadSSLLibraries, which every channel's constructor has run.
SSLApi& Api() {
    // Read without the lock: the table is filled once, before loaded is set, and LoadSSLLibraries
    // doesn't write to it again after that.
    return State().api;
}

// SetisSecure stores the channel in the BIO before handing the BIO to the session, so the
// callbacks find it from the first handshake byte on. The pointer is not owned, so the channel
// must outlive the BIO.
TCRVioTcpSSL* ChannelOfBio(void* bio) {
    return static_cast<TCRVioTcpSSL*>(Api().BIO_get_data(bio));
}

// The BIO callbacks run inside the library: nothing may be thrown through it.
int BioWrite(void* bio, const char* buffer, int count) noexcept {
    try {
        // A leftover retry flag would make SSL_get_error report that the library wants to write
        // again where the transfer had in fact failed.
        Api().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
        return ChannelOfBio(bio)->SendEncrypted(buffer, count);
    } catch (...) {
        return -1;
    }
}

// Never asks the library to retry: the socket is blocking, so a read that ends without
// data ended by the receive timeout or a failure.
int BioRead(void* bio, char* buffer, int count) noexcept {
    try {
        Api().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
        return ChannelOfBio(bio)->ReceiveEncrypted(buffer, count);
    } catch (...) {
        return -1;
    }
}

long BioCtrl(void*, int command, long, void*) noexcept {
    // The handshake flushes its output and treats a result of 0 as a failure, so this command has
    // to report success even though there is nothing to do.
    return command == BIO_CTRL_FLUSH ? 1 : 0;  // nothing is buffered here
}

// Creates the BIO method on first use and hands the same one to every later session. SetisSecure
// calls this while it holds FTLSLock, so the order is channel lock first, then process lock;
// taking them the other way round elsewhere could deadlock.
void* SocketBioMethod() {
    SSLState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.bioMethod) {
        SSLApi& api = state.api;
        void* method = api.BIO_meth_new(BIO_TYPE_SOURCE_SINK, "quorvantis socket");
        platform::Assert(method != nullptr);
        api.BIO_meth_set_write(method, BioWrite);
        api.BIO_meth_set_read(method, BioRead);
        api.BIO_meth_set_ctrl(method, BioCtrl);
        // Stored last, so a setter that raises leaves no half-filled method behind for the next
        // caller.
        state.bioMethod = method;
    }
    return state.bioMethod;
}

// The library calls this for each certificate check; 1 lets the handshake go on and 0 stops it.
// The channel comes from slot 0 of the session, where SetisSecure put it. An expired certificate,
// error 10, passes when validity is ignored, but the same error with just the constraints ignored
// returns 0.
int VerifyCallback(int preverified, void* storeContext) noexcept {
    if (preverified) return 1;
    try {
        SSLApi& api = Api();
        void* ssl =
            api.X509_STORE_CTX_get_ex_data(storeContext, api.SSL_get_ex_data_X509_STORE_CTX_idx());
        auto* channel = ssl ? static_cast<TCRVioTcpSSL*>(api.SSL_get_ex_data(ssl, 0)) : nullptr;
        // Without a channel the ignore settings are unknown, so the failed check stands.
        if (!channel) return 0;
        int error = api.X509_STORE_CTX_get_error(storeContext);
        if (channel->GetIgnoreServerCertificateValidity() && IsValidityError(error)) return 1;
        if (channel->GetIgnoreServerCertificateConstraints() && IsConstraintError(error)) return 1;
        return 0;
    } catch (...) {
        return 0;
    }
}

String LibraryErrorText(unsigned long code) {
    char text[256] = {};
    Api().ERR_error_string_n(code, text, sizeof(text));
    return platform::Utf8ToUtf16(text);
}

std::string FileName(const String& path) {
    return platform::Utf16ToUtf8(path);
}

// The address a host text names, without an IPv6 zone ("fe80::1%eth0"), which no certificate
// carries; empty when the text is a name.
std::string AddressOf(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return host;
    // Without a '%' find returns npos and substr keeps the whole text, so a plain IPv6 address
    // passes through unchanged and a name such as "db1" goes on to fail the parse below.
    std::string address = host.substr(0, host.find('%'));
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return address;
    return {};
}

}  // namespace

// Loads once for the process; later calls return at once. The flag is set after success, so a
// failed load raises and the next channel's constructor tries again. The versioned TLS library
// name is preferred over the unversioned one.
void LoadSSLLibraries() {
    SSLState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.loaded) return;
    LoadInto(state.api, "libcrypto.so.3", {"libssl.so.3", "libssl.so"});
    state.loaded = true;
}

// Tries the given libraries with a table of its own, so the one the channels use is not affected.
// It raises the same error as a real load when either library can't be opened.
void ProbeSSLLibraries(const std::string& cryptoLibrary,
                       const std::vector<std::string>& sslLibraries) {
    SSLApi api;
    LoadInto(api, cryptoLibrary, sslLibraries);
}

// Stores the TLS settings and loads the library, so a missing library raises here and not halfway
// through a connection. The TLS objects themselves are created in SetisSecure.
TCRVioTcpSSL::TCRVioTcpSSL(const String& hostname, int port, const String& key, const String& cert,
                           const String& ca, const String& capath, const String& cipher,
                           TIPVersion ipVersion)
    : TCRVioTcp(hostname, port, ipVersion),
      FSSL_key(key),
      FSSL_cert(cert),
      FSSL_ca(ca),
      FSSL_capath(capath),
      FSSL_cipher(cipher) {
    LoadSSLLibraries();
}

// Exceptions are swallowed because one leaving a destructor ends the program. FreeTLS does no harm
// if closing has already released the objects, since it leaves null pointers behind.
TCRVioTcpSSL::~TCRVioTcpSSL() {
    try {
        Close();
        std::lock_guard<std::mutex> guard(FTLSLock);
        FreeTLS();
    } catch (...) {
    }
}

// Checking is turned on by a CA file, a CA folder or an expected identity, and the trust setting
// overrides all three. Context set-up, the host check and the failure text each ask this anew, so
// these settings must not change during a handshake.
bool TCRVioTcpSSL::VerifiesServerCertificate() const {
    if (FTrustServerCertificate) return false;
    return !FSSL_ca.empty() || !FSSL_capath.empty() || !FIdentityDNSName.empty();
}

// The caller must hold FTLSLock. Every pointer is cleared after its release, so a repeated call
// does nothing and a transfer that gets the lock later sees that there is no session.
void TCRVioTcpSSL::FreeTLS() {
    SSLApi& api = Api();
    if (Fssl_arg) api.SSL_free(Fssl_arg);  // frees our BIO with it
    Fssl_arg = nullptr;
    if (Fnewcon.ssl_context) api.SSL_CTX_free(Fnewcon.ssl_context);
    Fnewcon = {};
    FisSecure = false;
}

void TCRVioTcpSSL::CloseSocket() {
    // The socket goes first: that wakes a read or handshake blocked in another thread,
    // which then leaves the library and lets the TLS objects go.
    TCRVioTcp::CloseSocket();
    // A read holds this lock for the whole of SSL_read, so taking it before closing the socket
    // would wait for the very read that the close is meant to wake.
    std::lock_guard<std::mutex> guard(FTLSLock);
    FreeTLS();
}

void TCRVioTcpSSL::SetCertificateAndKey() {
    // Without a certificate the client presents none, and a key given alone is ignored.
    if (FSSL_cert.empty()) return;
    SSLApi& api = Api();
    void* context = Fnewcon.ssl_context;
    // A client certificate that was asked for but not loaded would only show up later as a
    // refused login, so each step stops the set-up with the library's reason.
    if (api.SSL_CTX_use_certificate_file(context, FileName(FSSL_cert).c_str(), SSL_FILETYPE_PEM) !=
        1)
        throw platform::Exception(Format(u"Cannot load the SSL certificate '%s':\r\n%s",
                                         {FSSL_cert, LibraryErrorText(api.ERR_peek_error())}));
    // An empty key setting means that the certificate's PEM file holds the private key too.
    const String& key = FSSL_key.empty() ? FSSL_cert : FSSL_key;
    if (api.SSL_CTX_use_PrivateKey_file(context, FileName(key).c_str(), SSL_FILETYPE_PEM) != 1)
        throw platform::Exception(Format(u"Cannot load the SSL private key '%s':\r\n%s",
                                         {key, LibraryErrorText(api.ERR_peek_error())}));
    if (api.SSL_CTX_check_private_key(context) != 1)
        throw platform::Exception(Format(
            u"The SSL private key '%s' does not match the certificate '%s'", {key, FSSL_cert}));
}

// Picks the CAs to check against. Named ones that load are used on their own, without the
// system's. If they fail to load, the set-up stops when the certificate is to be checked and
// otherwise falls back to the system's. With nothing named, for instance when just an identity is
// set, the system's are used.
void TCRVioTcpSSL::LoadVerifyLocations() {
    SSLApi& api = Api();
    void* context = Fnewcon.ssl_context;
    std::string ca = FileName(FSSL_ca), capath = FileName(FSSL_capath);
    if (!ca.empty() || !capath.empty()) {
        // A null pointer tells the library to skip that source, whereas an empty text would be
        // taken as a path.
        if (api.SSL_CTX_load_verify_locations(context, ca.empty() ? nullptr : ca.c_str(),
                                              capath.empty() ? nullptr : capath.c_str()) == 1)
            return;
        // Checking against the system's CAs instead of the ones named would fail later
        // with a less telling reason.
        if (VerifiesServerCertificate())
            throw platform::Exception(Format(
                u"Cannot load the SSL CA certificates '%s':\r\n%s",
                {FSSL_ca.empty() ? FSSL_capath : FSSL_ca, LibraryErrorText(api.ERR_peek_error())}));
    }
    platform::Assert(api.SSL_CTX_set_default_verify_paths(context) == 1);
}

// Builds the context step by step in Fnewcon. A step that raises leaves it there, and
// SetisSecure's handler frees it, so this must run inside that try block.
void TCRVioTcpSSL::CreateContext() {
    SSLApi& api = Api();
    if (api.OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                             nullptr) != 1)
        throw platform::Exception(u"SSL library initialization failed");
    // ERR_peek_error returns the oldest entry of the thread's queue, so an entry left by earlier
    // work would be reported as the reason for a failure below.
    api.ERR_clear_error();

    // The general client method; the library and the servers refuse anything below 1.2.
    Fnewcon.ssl_method = api.TLS_client_method();
    Fnewcon.ssl_context = api.SSL_CTX_new(Fnewcon.ssl_method);
    platform::Assert(Fnewcon.ssl_context != nullptr);
    void* context = Fnewcon.ssl_context;
    platform::Assert(
        api.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) == 1);

    String cipher = platform::Trim(FSSL_cipher);
    // A blank setting keeps the library's default ciphers. The list governs TLS 1.2; the suites of
    // TLS 1.3 have a separate setting in the library and are not affected.
    if (!cipher.empty() &&
        api.SSL_CTX_set_cipher_list(context, platform::UnicodeToAnsi(cipher).c_str()) != 1)
        throw platform::Exception(Format(u"The SSL cipher list '%s' names no usable cipher:\r\n%s",
                                         {cipher, LibraryErrorText(api.ERR_peek_error())}));

    bool verify = VerifiesServerCertificate();
    api.SSL_CTX_set_verify(context, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                           verify ? VerifyCallback : nullptr);
    SetCertificateAndKey();
    LoadVerifyLocations();
}

String TCRVioTcpSSL::ExpectedServerHost() const {
    if (!FIdentityDNSName.empty()) return FIdentityDNSName;
    if (FIgnoreConstraints) return String();
    // Through a proxy too: the certificate is the database server's, not the relay's.
    return FHostName.empty() ? String(u"localhost") : FHostName;
}

// Stores the expected name in the session, so it has to run after SSL_new and before the
// handshake, during which the library makes the comparison.
void TCRVioTcpSSL::ExpectServerHost() {
    String expected = ExpectedServerHost();
    if (expected.empty()) return;
    SSLApi& api = Api();
    std::string host = platform::Utf16ToUtf8(expected);
    // An address is matched against the certificate's IP entries only, a name against its DNS
    // entries, and against its subject's common name only when it has none. A name with a NUL
    // would be cut short by the library and check another host.
    bool set = false;
    if (host.find('\0') == std::string::npos) {
        // "fe80::1%eth0" yields "fe80::1" and is checked as an address; "db1" yields an empty text
        // and is checked as a name.
        std::string address = AddressOf(host);
        set = address.empty() ? api.SSL_set1_host(Fssl_arg, host.c_str()) == 1
                              : api.X509_VERIFY_PARAM_set1_ip_asc(api.SSL_get0_param(Fssl_arg),
                                                                  address.c_str()) == 1;
    }
    // Going on without the expected name set would accept a valid certificate issued for some
    // other host.
    if (!set)
        throw platform::Exception(
            Format(u"Cannot check the server certificate for the host '%s'", {expected}));
}

// Gives the raw codes first and then the most specific reason at hand: the certificate check, the
// library's error queue, the socket's own text, and last a closed connection. It reads the
// session, so it must run before FreeTLS.
String TCRVioTcpSSL::HandshakeFailureText(int result, int error) {
    SSLApi& api = Api();
    String text = Format(u"SSL_do_handshake = %d\r\nSSL_get_error(..., r2) = %d\r\nr2 = %d",
                         {result, error, result});
    String reason;
    long verifyResult = Fssl_arg ? api.SSL_get_verify_result(Fssl_arg) : X509_V_OK;
    // The library records a verify result even when checking is off, and that result is then not
    // the reason for the failure.
    if (VerifiesServerCertificate() && verifyResult != X509_V_OK) {
        reason = u"Server certificate verification failed: " +
                 platform::Utf8ToUtf16(api.X509_verify_cert_error_string(verifyResult));
        if (verifyResult == X509_V_ERR_HOSTNAME_MISMATCH ||
            verifyResult == X509_V_ERR_IP_ADDRESS_MISMATCH)
            reason += Format(u" (the certificate does not name '%s')", {ExpectedServerHost()});
    } else if (unsigned long code = api.ERR_peek_error())
        reason = LibraryErrorText(code);
    else if (!FLastError.empty())
        reason = FLastError;
    else if (error == SSL_ERROR_SYSCALL)
        reason = u"The server closed the connection during the TLS handshake";
    if (!reason.empty()) text += u"\r\n" + reason;
    return text;
}

// Switches a connected channel to TLS. The value must be true, as there is no switch back to plain
// transfer here; a second call on a secured channel returns at once. On failure the TLS objects
// are freed and the exception goes on to the caller.
void TCRVioTcpSSL::SetisSecure(bool value) {
    platform::Assert(value);
    if (FisSecure) return;
    if (FSd == -1) throw SocketException(SSocketNotConnected);
    SSLApi& api = Api();
    std::lock_guard<std::mutex> guard(FTLSLock);
    try {
        CreateContext();
        Fssl_arg = api.SSL_new(Fnewcon.ssl_context);
        platform::Assert(Fssl_arg != nullptr, "SSL_new failure");
        api.SSL_clear(Fssl_arg);
        if (void* session = api.SSL_get_session(Fssl_arg))
            api.SSL_SESSION_set_timeout(session, GetTimeout());
        // Must precede the handshake, because VerifyCallback finds the channel through this slot.
        api.SSL_set_ex_data(Fssl_arg, 0, this);

        void* bio = api.BIO_new(SocketBioMethod());
        platform::Assert(bio != nullptr);
        api.BIO_set_data(bio, this);
        // The library refuses to read or write through a BIO that isn't marked as initialised.
        api.BIO_set_init(bio, 1);
        // One BIO serves both directions, and the session takes over its single reference, so it
        // must not be freed separately.
        api.SSL_set_bio(Fssl_arg, bio, bio);

        if (VerifiesServerCertificate()) ExpectServerHost();

        api.SSL_set_connect_state(Fssl_arg);
        api.ERR_clear_error();
        // HandshakeFailureText falls back on this text, so a message from an earlier transfer must
        // not remain.
        FLastError.clear();
        FLastErrorCode = 0;
        int r = api.SSL_do_handshake(Fssl_arg);
        int e = api.SSL_get_error(Fssl_arg, r);
        if (r != 1) throw platform::Exception(HandshakeFailureText(r, e));
    } catch (...) {
        // The lock was taken outside the try block, so it is still held here as FreeTLS requires.
        FreeTLS();
        throw;
    }
    // Set after the handshake has succeeded, because this flag is what sends ReadNoWait and
    // WriteNoWait through the library.
    FisSecure = true;
}

// Called by the library while the channel already holds FTLSLock. The call below names the base
// class explicitly, since the virtual one could lead back into SSL_read and lock the mutex twice.
// A result of 0 with no error code is passed on as end of stream, and with an error code it
// becomes -1.
int TCRVioTcpSSL::ReceiveEncrypted(char* buffer, int count) {
    if (FSd == -1) return -1;
    int n = TCRVioTcp::ReadNoWait(reinterpret_cast<uint8_t*>(buffer), 0, count);
    if (n > 0) return n;
    return FLastErrorCode != 0 ? -1 : 0;
}

int TCRVioTcpSSL::SendEncrypted(const char* buffer, int count) {
    if (FSd == -1) return -1;
    int n = TCRVioTcp::WriteNoWait(reinterpret_cast<const uint8_t*>(buffer), 0, count);
    // A short count is fine, as the library sends the remainder with another call; zero bytes sent
    // counts as a failure.
    return n > 0 ? n : -1;
}

void TCRVioTcpSSL::NoteTLSFailure(int error) {
    // A socket failure already left its own text; a protocol failure leaves the library's.
    if (error != SSL_ERROR_SSL || FLastErrorCode != 0) return;
    if (unsigned long code = Api().ERR_peek_error()) FLastError = LibraryErrorText(code);
}

// Runs one library transfer and repeats it, up to ten times, while the library asks for more of
// the same direction. Any other outcome, an orderly close included, returns 0, and callers tell a
// failure by FLastError and FLastErrorCode. A read that gives -1 with error 2 is tried again; with
// error 5 it ends at once.
template <class Transfer>
int TCRVioTcpSSL::TransferTLS(int wantError, Transfer transfer) {
    SSLApi& api = Api();
    // The session test also covers a close that ran between the caller's look at FisSecure and its
    // taking of the lock: the loop is skipped and the result is 0.
    for (int attempt = 0; attempt < 10 && Fssl_arg; ++attempt) {
        // SSL_get_error looks at the thread's error queue, so a stale entry would make this
        // transfer look like a protocol failure.
        api.ERR_clear_error();
        FLastError.clear();
        FLastErrorCode = 0;
        int r = transfer(api);
        if (r > 0) return r;
        int e = api.SSL_get_error(Fssl_arg, r);
        if (e != wantError) {
            NoteTLSFailure(e);
            return 0;
        }
    }
    return 0;
}

int TCRVioTcpSSL::ReadNoWait(uint8_t* buffer, int offset, int count) {
    if (!FisSecure) return TCRVioTcp::ReadNoWait(buffer, offset, count);
    std::lock_guard<std::mutex> guard(FTLSLock);
    return TransferTLS(SSL_ERROR_WANT_READ,
                       [&](SSLApi& api) { return api.SSL_read(Fssl_arg, buffer + offset, count); });
}

// A repeated SSL_write must get the same data and length as before, which holds here because the
// captured arguments don't change between attempts.
int TCRVioTcpSSL::WriteNoWait(const uint8_t* buffer, int offset, int count) {
    if (!FisSecure) return TCRVioTcp::WriteNoWait(buffer, offset, count);
    std::lock_guard<std::mutex> guard(FTLSLock);
    return TransferTLS(SSL_ERROR_WANT_WRITE, [&](SSLApi& api) {
        return api.SSL_write(Fssl_arg, buffer + offset, count);
    });
}

bool TCRVioTcpSSL::WaitForData(int millisecondsTimeout) {
    if (FisSecure) {
        // Decrypted bytes the library already holds never show on the socket.
        std::lock_guard<std::mutex> guard(FTLSLock);
        // If a record of 8192 bytes was decrypted and the caller took 4096, the other 4096 sit in
        // the library, and waiting on a silent socket could last until the timeout.
        if (Fssl_arg && Api().SSL_pending(Fssl_arg) > 0) return true;
    }
    // The lock is released by now, so a long wait doesn't hold up a close or a write in another
    // thread.
    return TCRVioTcp::WaitForData(millisecondsTimeout);
}

// Reports the decrypted bytes already held, if there are any. Otherwise the answer concerns the
// socket, whose bytes are still encrypted, so it is no exact count of what a read will deliver.
int TCRVioTcpSSL::GetAvailable() {
    if (FisSecure) {
        std::lock_guard<std::mutex> guard(FTLSLock);
        if (Fssl_arg) {
            int pending = Api().SSL_pending(Fssl_arg);
            if (pending > 0) return pending;
        }
    }
    return TCRVioTcp::GetAvailable();
}

// The state is tested under the lock, so a close in another thread can't free the session during
// the query. An unsecured channel gives an empty text.
String TCRVioTcpSSL::GetSSLVersion() {
    std::lock_guard<std::mutex> guard(FTLSLock);
    if (!FisSecure || !Fssl_arg) return String();
    return platform::Utf8ToUtf16(Api().SSL_get_version(Fssl_arg));
}

String TCRVioTcpSSL::GetSSLCipher() {
    std::lock_guard<std::mutex> guard(FTLSLock);
    if (!FisSecure || !Fssl_arg) return String();
    const void* cipher = Api().SSL_get_current_cipher(Fssl_arg);
    // A session without a negotiated cipher gives a null pointer, reported as an empty text.
    return cipher ? platform::Utf8ToUtf16(Api().SSL_CIPHER_get_name(cipher)) : String();
}

}  // namespace dal
