/*
 * Runs the TLS-capable TCP channel against a real MySQL server and against misbehaving loopback
 * peers. StartTLS is the common path: connect in clear, parse the greeting, send the SSL request,
 * then let SetisSecure(true) do the handshake, after which the same Read and Write calls carry
 * encrypted data. MakeChannel applies the settings of a Checks value before that, and FailureOf
 * supplies the exception text that the case tables are compared with. RelayToServer, run inside a
 * FakePeer, puts the same server behind an address that its certificate does not name.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/CRVioTcpSSL.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

constexpr uint32_t ClientLongPassword = 0x1;
constexpr uint32_t ClientProtocol41 = 0x200;
constexpr uint32_t ClientSSL = 0x800;
constexpr uint32_t ClientSecureConnection = 0x8000;
constexpr uint32_t ClientPluginAuth = 0x80000;
// Sent in the SSL request and again in the login, so that both messages announce the same
// capabilities.
constexpr uint32_t ClientCapabilities =
    ClientLongPassword | ClientProtocol41 | ClientSSL | ClientSecureConnection | ClientPluginAuth;

std::string Text(const dal::String& s) {
    return Utf16ToUtf8(s);
}

void PutInt(Bytes& out, uint32_t value, int size) {
    // Lowest byte first, as the protocol wants it: 300 in three bytes becomes 2C 01 00. Bits above
    // the given size are dropped.
    for (int i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// One protocol packet: 3-byte length, sequence number, payload.
Bytes ReadPacket(dal::TCRVio& vio, uint8_t& sequence) {
    uint8_t header[4];
    // A time-out or a closed connection shows as a short count. The runtime_error is no
    // platform::Exception, so FailureOf lets it through and it cannot pass for an expected
    // failure.
    if (vio.Read(header, 0, 4) != 4)
        throw std::runtime_error("short packet header: " + Text(vio.GetLastError()));
    int length = header[0] | (header[1] << 8) | (header[2] << 16);
    // Hands back the number that the answer must carry; the cast lets 255 wrap round to 0.
    sequence = uint8_t(header[3] + 1);
    Bytes payload(size_t(length), 0);
    if (length > 0 && vio.Read(payload.data(), 0, length) != length)
        throw std::runtime_error("short packet: " + Text(vio.GetLastError()));
    return payload;
}

void WritePacket(dal::TCRVio& vio, uint8_t sequence, const Bytes& payload) {
    // The length field has three bytes and nothing is split here, so a payload must stay below 16
    // MiB.
    Bytes packet;
    PutInt(packet, uint32_t(payload.size()), 3);
    packet.push_back(sequence);
    packet.insert(packet.end(), payload.begin(), payload.end());
    // A failed assertion returns only from this function; the caller goes on, and a following read
    // then meets the broken exchange.
    ASSERT_EQ(vio.Write(packet.data(), 0, int(packet.size())), int(packet.size()))
        << Text(vio.GetLastError());
}

struct Greeting {
    uint32_t capabilities = 0;
    Bytes seed;  // 20 bytes
};

// The 20-byte seed comes in two parts, 8 and 12 bytes, with the two halves of the capability flags
// between them, so the position moves forward field by field.
Greeting ParseGreeting(const Bytes& p) {
    Greeting g;
    size_t pos = 1;                          // protocol version
    while (pos < p.size() && p[pos]) ++pos;  // server version text
    pos += 1 + 4;                            // its NUL, thread id
    g.seed.assign(p.begin() + long(pos), p.begin() + long(pos) + 8);
    // Besides the 8 seed bytes, one filler byte is skipped.
    pos += 8 + 1;
    // These are the low 16 flag bits, which include ClientSSL (0x800). ClientPluginAuth (0x80000)
    // lies in the upper half, read after the character set and the status.
    g.capabilities = p[pos] | (p[pos + 1] << 8);
    pos += 2 + 1 + 2;
    g.capabilities |= uint32_t(p[pos] | (p[pos + 1] << 8)) << 16;
    // Passes the upper flags, the byte with the seed's length and ten reserved bytes.
    pos += 2 + 1 + 10;
    // Only 12 bytes are taken: the NUL that follows them is not part of the seed and would spoil
    // the scramble.
    g.seed.insert(g.seed.end(), p.begin() + long(pos), p.begin() + long(pos) + 12);
    return g;
}

// The SSL request: the first 32 bytes of a handshake response, sent in clear.
Bytes SSLRequest() {
    Bytes payload;
    PutInt(payload, ClientCapabilities, 4);
    PutInt(payload, 16 * 1024 * 1024, 4);
    payload.push_back(45);  // utf8mb4_general_ci
    // 4 + 4 + 1 bytes are written so far; the other 23 are reserved and have to be zero.
    payload.resize(32, 0);
    return payload;
}

Bytes Sha1(const Bytes& data) {
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), digest.data());
    return digest;
}

// Computes SHA1(password) XOR SHA1(seed + SHA1(SHA1(password))). The server stores only the double
// hash and can still check the answer, and the password itself is not sent. stage2 has to be taken
// from stage1 before the loop overwrites it.
Bytes NativeScramble(const std::string& password, const Bytes& seed) {
    Bytes stage1 = Sha1(Bytes(password.begin(), password.end()));
    Bytes salted = seed;
    Bytes stage2 = Sha1(stage1);
    salted.insert(salted.end(), stage2.begin(), stage2.end());
    Bytes mask = Sha1(salted);
    for (size_t i = 0; i < stage1.size(); ++i) stage1[i] ^= mask[i];
    return stage1;
}

// An empty string means that the setting is not given. With all defaults there is no CA to check
// against, and the server's certificate is accepted as it comes.
struct Checks {
    std::string ca;
    std::string identity;
    bool trust = false;
    bool ignoreValidity = false;
    bool ignoreConstraints = false;
    std::string cert;
    std::string key;
    std::string cipher;
};

std::unique_ptr<dal::TCRVioTcpSSL> MakeChannel(const std::string& host, int port,
                                               const Checks& checks = {}) {
    // The constructor takes key, certificate and CA in this order. They are all strings, so a swap
    // would compile and show only in the handshake.
    auto vio = std::make_unique<dal::TCRVioTcpSSL>(Utf8ToUtf16(host), port, Utf8ToUtf16(checks.key),
                                                   Utf8ToUtf16(checks.cert), Utf8ToUtf16(checks.ca),
                                                   u"", Utf8ToUtf16(checks.cipher), dal::ivIPv4);
    vio->SetTrustServerCertificate(checks.trust);
    vio->SetIdentityDNSName(Utf8ToUtf16(checks.identity));
    vio->SetIgnoreServerCertificateValidity(checks.ignoreValidity);
    vio->SetIgnoreServerCertificateConstraints(checks.ignoreConstraints);
    // Long enough for a normal login; tests that wait for a time-out set a shorter one themselves.
    vio->SetTimeout(10);
    return vio;
}

// Connects in clear, reads the greeting, asks for TLS and switches. Returns the greeting.
Greeting StartTLS(dal::TCRVioTcpSSL& vio) {
    vio.Connect();
    uint8_t sequence = 0;
    Greeting greeting = ParseGreeting(ReadPacket(vio, sequence));
    // Checked first so that a server set up without TLS gives a clear reason instead of a failed
    // handshake.
    if (!(greeting.capabilities & ClientSSL))
        throw std::runtime_error("the test server does not offer TLS");
    // The request carries the number after the greeting's, so it is packet 1 when the greeting was
    // 0.
    WritePacket(vio, sequence, SSLRequest());
    // From here on the server expects TLS bytes, so nothing else may be sent in clear between the
    // request and the switch.
    vio.SetisSecure(true);
    return greeting;
}

// Runs body and returns the text of the exception it raised (empty when none).
std::string FailureOf(const std::function<void()>& body) {
    // Catches platform exceptions only; others reach the test framework and fail the test.
    try {
        body();
    } catch (const platform::Exception& e) {
        return Text(e.Message());
    }
    return {};
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares unequal, so it needs no length check of its own.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Over TLS the server accepts a login and carries a query and its result, both larger than
// one TLS record and than the channel's read-ahead buffer; afterwards the channel closes,
// reconnects and switches again.
TEST(CRVioTcpSSL, SessionRunsOverTLSAfterTheSSLRequest) {
    REQUIRE_TEST_SERVER(server);
    ASSERT_FALSE(server->nativeUser.empty());
    auto vio = MakeChannel(server->host, server->port);
    // The second round uses the same object and so proves that Close brings it back to clear text
    // and lets it switch again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Greeting greeting = StartTLS(*vio);
        EXPECT_TRUE(vio->GetisSecure());
        std::string version = Text(vio->GetSSLVersion());
        EXPECT_TRUE(version == "TLSv1.2" || version == "TLSv1.3") << version;
        EXPECT_FALSE(vio->GetSSLCipher().empty());

        // The login repeats the 32 bytes of the SSL request, now encrypted, and adds the user name
        // ended by a NUL, the scramble behind its length byte, and the plugin name.
        Bytes login;
        PutInt(login, ClientCapabilities, 4);
        PutInt(login, 16 * 1024 * 1024, 4);
        login.push_back(45);
        login.resize(32, 0);
        login.insert(login.end(), server->nativeUser.begin(), server->nativeUser.end());
        login.push_back(0);
        Bytes scramble = NativeScramble(server->nativePassword, greeting.seed);
        login.push_back(uint8_t(scramble.size()));
        login.insert(login.end(), scramble.begin(), scramble.end());
        const std::string plugin = "mysql_native_password";
        login.insert(login.end(), plugin.begin(), plugin.end());
        login.push_back(0);
        // The numbering runs on across the switch: greeting 0, SSL request 1, login 2.
        WritePacket(*vio, 2, login);
        uint8_t sequence = 0;
        Bytes answer = ReadPacket(*vio, sequence);
        ASSERT_FALSE(answer.empty());
        // A first byte of 0 means that the login was accepted; otherwise the packet is printed, as
        // it may hold the server's error text.
        ASSERT_EQ(answer[0], 0x00) << std::string(answer.begin(), answer.end());

        // The 200000 characters of the literal make the outgoing packet large, and REPEAT makes
        // the incoming row large, so both directions are tested.
        const std::string query =
            "SELECT REPEAT('y', 300000), LENGTH('" + std::string(200000, 'x') + "')";
        // 0x03 is the query command. Each command starts a new exchange, so its packet number goes
        // back to 0.
        Bytes command{0x03};
        command.insert(command.end(), query.begin(), query.end());
        WritePacket(*vio, 0, command);
        EXPECT_EQ(ReadPacket(*vio, sequence), Bytes{2});         // column count
        for (int i = 0; i < 3; ++i) ReadPacket(*vio, sequence);  // two columns and EOF
        Bytes row = ReadPacket(*vio, sequence);
        // 300000 does not fit in two length bytes, so the first value has the marker 0xFD and
        // three length bytes: 4 + 300000. The second is the text 200000 behind one length byte, 1
        // + 6 = 7.
        ASSERT_EQ(row.size(), 4u + 300000u + 7u);
        EXPECT_EQ(row[0], 0xFD);
        EXPECT_EQ(std::string(row.begin() + 4, row.begin() + 4 + 300000), std::string(300000, 'y'));
        EXPECT_EQ(std::string(row.end() - 7, row.end()),
                  "\x06"
                  "200000");
        // 0xFE marks the packet that ends the rows; it has to be read so that the quit command
        // meets an empty stream.
        EXPECT_EQ(ReadPacket(*vio, sequence)[0], 0xFE);

        // The server closes after the quit command: the read ends short, without hanging.
        WritePacket(*vio, 0, Bytes{0x01});
        uint8_t byte;
        EXPECT_EQ(vio->Read(&byte, 0, 1), 0);
        vio->Close();
        EXPECT_FALSE(vio->GetisSecure());
        EXPECT_TRUE(vio->GetSSLVersion().empty());
    }
}

// The socket's receive timeout ends a TLS read at once, as a time-out, instead of being
// retried.
TEST(CRVioTcpSSL, TimedOutReadFailsOnce) {
    REQUIRE_TEST_SERVER(server);
    auto vio = MakeChannel(server->host, server->port);
    StartTLS(*vio);
    // Set after the switch, so the handshake itself still runs with the longer timeout from
    // MakeChannel.
    vio->SetReceiveTimeout(1);
    auto start = std::chrono::steady_clock::now();
    uint8_t header[4];
    EXPECT_EQ(vio->Read(header, 0, 4), 0);  // the server waits for our login
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(vio->GetLastErrorCode(), ETIMEDOUT) << Text(vio->GetLastError());
    EXPECT_NE(Text(vio->GetLastError()).find("Connection timed out"), std::string::npos)
        << Text(vio->GetLastError());
    // One expired wait takes about a second; the margin allows for a slow machine but not for a
    // row of retries.
    EXPECT_LT(seconds, 5.0);
}

// Right is the CA that signed the server's certificate, Other one that did not.
enum class CA { None, Right, Other };

struct CheckCase {
    const char* name;
    CA ca;
    const char* identity;
    bool trust;
    bool ignoreAll;       // validity and constraints
    const char* failure;  // fragment of the failure text; null: the handshake succeeds
};

// The test framework finds this overload through the argument's type and prints the case name
// instead of the raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

class ServerCertificateChecks : public testing::TestWithParam<CheckCase> {};

// Runs StartTLS with the settings of one table entry. An expected failure must come from the
// handshake and name its reason, and the channel must not report itself as secure afterwards.
TEST_P(ServerCertificateChecks, HandshakeOutcome) {
    REQUIRE_TEST_SERVER(server);
    ASSERT_FALSE(server->sslCa.empty());
    const CheckCase& c = GetParam();
    Checks checks;
    checks.ca = c.ca == CA::Right ? server->sslCa : c.ca == CA::Other ? server->sslOtherCa : "";
    checks.identity = c.identity;
    checks.trust = c.trust;
    checks.ignoreValidity = checks.ignoreConstraints = c.ignoreAll;
    auto vio = MakeChannel(server->host, server->port, checks);
    std::string failure = FailureOf([&] { StartTLS(*vio); });
    if (!c.failure) {
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(vio->GetisSecure());
        return;
    }
    // The prefix shows that the handshake failed, not the connection or the greeting before it.
    EXPECT_TRUE(StartsWith(failure, "SSL_do_handshake = ")) << failure;
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    EXPECT_FALSE(vio->GetisSecure());
}

// The entries show how the settings combine: ignoring validity and constraints does not excuse an
// unknown signer, trust overrides both a wrong CA and a wrong name, and an identity without a CA
// switches checking on against the system's CAs.
const CheckCase checkCases[] = {
    {"NoCaTakesTheCertificateAsItComes", CA::None, "", false, false, nullptr},
    {"RightCa", CA::Right, "", false, false, nullptr},
    {"RightCaAndHostName", CA::Right, "localhost", false, false, nullptr},
    {"RightCaAndAddress", CA::Right, "127.0.0.1", false, false, nullptr},
    // The server sends its CA along: a chain that ends in an unknown root must fail too.
    {"OtherCaFails", CA::Other, "", false, false, "Server certificate verification failed: "},
    {"OtherCaStillFailsWhenIgnoringValidityAndConstraints", CA::Other, "", false, true,
     "Server certificate verification failed"},
    {"OtherCaTrustedBlindly", CA::Other, "db.example.org", true, false, nullptr},
    {"NameMismatchFails", CA::Right, "db.example.org", false, false,
     "Server certificate verification failed: hostname mismatch"},
    {"AddressMismatchFails", CA::Right, "127.0.0.2", false, false,
     "Server certificate verification failed: IP address mismatch"},
    {"IdentityWithoutCaChecksAgainstSystemCas", CA::None, "localhost", false, false,
     "Server certificate verification failed"},
};

// The framework accepts only letters, digits and underscores in these names and needs them to be
// unique, so a new entry's name has to follow that.
INSTANTIATE_TEST_SUITE_P(CRVioTcpSSL, ServerCertificateChecks, testing::ValuesIn(checkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Client certificate, key and cipher settings: usable ones reach the handshake, unusable
// ones stop the set-up with a reason before any TLS bytes are sent.
TEST(CRVioTcpSSL, ClientSettings) {
    REQUIRE_TEST_SERVER(server);
    ASSERT_FALSE(server->sslClientCert.empty());
    // Named per process: parallel test runs share the temporary folder.
    std::string combined =
        testing::TempDir() + "qv-client-combined-" + std::to_string(getpid()) + ".pem";
    {
        // The inner block closes the file, so its contents are on disk before a channel loads it.
        std::ofstream out(combined, std::ios::binary);
        out << std::ifstream(server->sslClientCert).rdbuf()
            << std::ifstream(server->sslClientKey).rdbuf();
    }
    // A valid key that belongs to another certificate, so the load fails because the pair does not
    // match and not because the file is unreadable.
    std::string serverKey =
        server->sslServerCert.substr(0, server->sslServerCert.size() - 4) + ".key";
    struct Case {
        const char* name;
        std::string cert, key, cipher;
        const char* failure;
    } cases[] = {
        {"CertificateAndKey", server->sslClientCert, server->sslClientKey, "", nullptr},
        {"KeyFromTheCertificateFile", combined, "", "", nullptr},
        {"TLS12CipherList", "", "", "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384",
         nullptr},
        {"MissingCertificate", "/nonexistent/client.pem", "", "",
         "Cannot load the SSL certificate '/nonexistent/client.pem'"},
        {"CertificateWithoutKey", server->sslClientCert, "", "", "Cannot load the SSL private key"},
        {"KeyOfAnotherCertificate", server->sslClientCert, serverKey, "",
         "Cannot load the SSL private key"},
        {"CipherListWithoutCiphers", "", "", "NO-SUCH-CIPHER",
         "The SSL cipher list 'NO-SUCH-CIPHER' names no usable cipher"},
    };
    // The loop uses EXPECT checks only, so a failed case does not keep the combined file from
    // being removed at the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Checks checks;
        checks.cert = c.cert;
        checks.key = c.key;
        checks.cipher = c.cipher;
        auto vio = MakeChannel(server->host, server->port, checks);
        std::string failure = FailureOf([&] { StartTLS(*vio); });
        if (!c.failure) {
            EXPECT_EQ(failure, "");
            EXPECT_TRUE(vio->GetisSecure());
        } else {
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
            EXPECT_FALSE(vio->GetisSecure());
        }
    }
    std::remove(combined.c_str());
}

// A loopback peer that takes one connection and then misbehaves in its own way. Any address
// of 127/8 is loopback, so a peer may also stand at one the server's certificate does not name.
class FakePeer {
public:
    // behaviour runs on the peer's own thread with the accepted descriptor, which this class
    // closes afterwards, so behaviour must leave it open.
    explicit FakePeer(std::function<void(int)> behaviour,
                      uint32_t hostOrderAddress = INADDR_LOOPBACK) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves port 0, which lets the system choose a free port; getsockname
        // then reads the chosen one back into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(hostOrderAddress);
        socklen_t length = sizeof(address);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        // Started only once the socket is listening, so a client can connect as soon as the
        // constructor returns, even before accept is reached.
        thread_ = std::thread([this, behaviour] {
            int peer = accept(listener_, nullptr, nullptr);
            if (peer < 0) return;
            behaviour(peer);
            close(peer);
        });
    }
    ~FakePeer() {
        shutdown(listener_, SHUT_RDWR);  // frees an accept that never got its connection
        // Waits for a running behaviour as well. Those that last until the client leaves end only
        // when the channel is closed, so that has to happen before the peer is destroyed.
        thread_.join();
        close(listener_);
    }
    int Port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Waits until the client goes away, so that the peer itself never ends the exchange.
void DrainUntilClosed(int peer) {
    char buffer[512];
    while (recv(peer, buffer, sizeof(buffer), 0) > 0) {
    }
}

// A peer that does not speak TLS ends the switch with a clean failure, within the receive
// timeout, and leaves the channel in clear.
TEST(CRVioTcpSSL, PeerWithoutTLSFailsCleanly) {
    struct Case {
        const char* name;
        std::function<void(int)> behaviour;
    } cases[] = {
        {"ClosesAtOnce", [](int) {}},
        {"AnswersWithText",
         [](int peer) {
             const char reply[] = "HTTP/1.0 400 Bad Request\r\n\r\nno TLS spoken here\r\n";
             send(peer, reply, sizeof(reply) - 1, MSG_NOSIGNAL);
             DrainUntilClosed(peer);
         }},
        {"StaysSilent", DrainUntilClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer(c.behaviour);
        auto vio = MakeChannel("127.0.0.1", peer.Port());
        // Short, because the silent peer ends only by this timeout, and the whole switch must stay
        // below the 5 seconds checked later.
        vio->SetTimeout(1);
        vio->Connect();
        // Taken after the connect, so only the switch to TLS is measured.
        auto start = std::chrono::steady_clock::now();
        std::string failure = FailureOf([&] { vio->SetisSecure(true); });
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(StartsWith(failure, "SSL_do_handshake = ")) << failure;
        EXPECT_NE(failure.find("\r\nr2 = "), std::string::npos) << failure;
        EXPECT_FALSE(vio->GetisSecure());
        EXPECT_LT(seconds, 5.0);
        // Closing the channel ends the drain loop in the peer, whose destructor would otherwise
        // wait for it.
        vio->Close();
    }
}

TEST(CRVioTcpSSL, SwitchNeedsAnOpenSocketAndOnlyTurnsOn) {
    // No connection is made to this port: MakeChannel only sets the channel up. Turning TLS on
    // therefore fails for lack of an open socket, while asking to turn it off is refused as a
    // programming error.
    auto vio = MakeChannel("127.0.0.1", 1);
    EXPECT_THROW(vio->SetisSecure(true), dal::SocketException);
    EXPECT_THROW(vio->SetisSecure(false), platform::EAssertionFailed);
}

// The TLS library name is tried in order; without both libraries nothing is bound and the
// error says where the libraries belong.
TEST(CRVioTcpSSL, LibraryLoading) {
    EXPECT_NO_THROW(dal::ProbeSSLLibraries("libcrypto.so.3", {"libssl.so.3"}));
    // The first name cannot be loaded, so success proves that the next candidate was tried.
    EXPECT_NO_THROW(dal::ProbeSSLLibraries("libcrypto.so.3", {"libqv-missing.so", "libssl.so.3"}));
    // Each pair lacks one of the two libraries, and both must give the same message.
    for (auto [crypto, ssl] : {std::pair{"libqv-missing.so", "libssl.so.3"},
                               std::pair{"libcrypto.so.3", "libqv-missing.so"}}) {
        SCOPED_TRACE(std::string(crypto) + " " + ssl);
        try {
            dal::ProbeSSLLibraries(crypto, {ssl});
            ADD_FAILURE() << "loaded";
        } catch (const platform::EOSError& e) {
            EXPECT_EQ(e.Message(), dal::SSSLLibrariesNotLoaded);
        }
    }
}

// Carries bytes both ways between a client and the test server until either side closes.
void RelayToServer(int client, const std::string& host, int port) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    // On a failure here the function just returns; FakePeer then closes the client's socket, and
    // the channel sees the connection end.
    if (server < 0 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (server >= 0) close(server);
        return;
    }
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[16384];
    for (bool open = true; open;) {
        if (poll(ends, 2, -1) < 0) {
            // A signal may interrupt the wait without anything being wrong with the sockets.
            if (errno == EINTR) continue;
            break;
        }
        for (int from = 0; from < 2 && open; ++from) {
            // A hang-up or an error also sets revents; the recv below then returns 0 or -1 and
            // ends the relay.
            if (!ends[from].revents) continue;
            ssize_t n = recv(ends[from].fd, buffer, sizeof(buffer), 0);
            // 1 - from is the opposite end. A send that takes fewer bytes than were read also ends
            // the relay, since going on would leave a gap in the stream.
            open = n > 0 && send(ends[1 - from].fd, buffer, size_t(n), MSG_NOSIGNAL) == n;
        }
    }
    close(server);
}

// The address 127.0.0.2 reaches this machine, but the server's certificate names only
// 127.0.0.1 and localhost.
constexpr uint32_t UnnamedLoopback = 0x7F000002;

struct HostCase {
    const char* name;
    const char* host;  // connected to; "127.0.0.2" goes through a relay to the server
    CA ca;
    const char* identity;
    bool trust;
    bool ignoreConstraints;
    const char* failure;  // fragment of the failure text; null: the handshake succeeds
};

void PrintTo(const HostCase& c, std::ostream* out) {
    *out << c.name;
}

class ServerHostChecks : public testing::TestWithParam<HostCase> {};

// With a CA to check against, the certificate must also be the one of the host connected to.
TEST_P(ServerHostChecks, HandshakeOutcome) {
    REQUIRE_TEST_SERVER(server);
    ASSERT_FALSE(server->sslCa.empty());
    // The cases rely on the server's own address being one that its certificate names.
    ASSERT_EQ(server->host, "127.0.0.1");
    const HostCase& c = GetParam();
    // Declared before the channel and so destroyed after it: the client's end is gone by the time
    // the relay's thread is joined.
    std::unique_ptr<FakePeer> relay;
    int port = server->port;
    if (std::string(c.host) == "127.0.0.2") {
        // The relay only copies bytes, so the handshake still takes place with the real server and
        // its certificate; just the address the client sees is different.
        relay = std::make_unique<FakePeer>(
            [&](int client) { RelayToServer(client, server->host, server->port); },
            UnnamedLoopback);
        port = relay->Port();
    }
    Checks checks;
    checks.ca = c.ca == CA::Right ? server->sslCa : "";
    checks.identity = c.identity;
    checks.trust = c.trust;
    checks.ignoreConstraints = c.ignoreConstraints;
    auto vio = MakeChannel(c.host, port, checks);
    std::string failure = FailureOf([&] { StartTLS(*vio); });
    if (!c.failure) {
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(vio->GetisSecure());
    } else {
        // As the greeting has to pass through the relay first, this prefix also shows that the
        // relay worked up to the handshake.
        EXPECT_TRUE(StartsWith(failure, "SSL_do_handshake = ")) << failure;
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_FALSE(vio->GetisSecure());
    }
    vio->Close();
}

// Without an identity the host connected to is what the certificate must name, and ignoring
// constraints drops that check. A given identity takes the host's place and is checked even then.
// With trust set, or with neither CA nor identity, no name is checked.
const HostCase hostCases[] = {
    {"AddressInTheCertificate", "127.0.0.1", CA::Right, "", false, false, nullptr},
    {"NameInTheCertificate", "localhost", CA::Right, "", false, false, nullptr},
    {"AddressNotInTheCertificateFails", "127.0.0.2", CA::Right, "", false, false,
     "Server certificate verification failed: IP address mismatch (the certificate does not "
     "name '127.0.0.2')"},
    {"IgnoringConstraintsSkipsTheHostCheck", "127.0.0.2", CA::Right, "", false, true, nullptr},
    {"IdentityReplacesTheHostConnectedTo", "127.0.0.2", CA::Right, "localhost", false, false,
     nullptr},
    {"IdentityIsCheckedEvenWhenIgnoringConstraints", "127.0.0.1", CA::Right, "db.example.org",
     false, true, "hostname mismatch (the certificate does not name 'db.example.org')"},
    {"WithoutCaTheHostIsNotChecked", "127.0.0.2", CA::None, "", false, false, nullptr},
    {"TrustedCertificateIsNotChecked", "127.0.0.2", CA::Right, "", true, false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(CRVioTcpSSL, ServerHostChecks, testing::ValuesIn(hostCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
