/*
 * Sends https requests to a small TLS server run by the test and checks which certificate settings
 * let the answer through. TlsHttpPeer loads the certificate and key, listens on a loopback port
 * and serves on its own thread until the destructor shuts the listener down. Each case starts a
 * new peer, sets trust and CA on the request before GetResponse, and expects either the body or an
 * exception that mentions the certificate.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "net/CRHttp.h"
#include "platform/TextConvert.h"
#include "support/LoopbackListener.h"
#include "support/TestServer.h"

namespace {

using platform::String;

std::string Utf8(const String& s) {
    return platform::Utf16ToUtf8(s);
}

// An https server on a loopback port with the run's server certificate (made for 127.0.0.1
// and localhost): it answers one request of each connection with `reply`.
class TlsHttpPeer {
public:
    TlsHttpPeer(const testsupport::TestServer& server, std::string reply)
        : fReply(std::move(reply)) {
        fContext = SSL_CTX_new(TLS_server_method());
        // The key is expected beside the certificate under the same name: the last four characters
        // are replaced, so server.pem leads to server.key.
        std::string key = server.sslServerCert.substr(0, server.sslServerCert.size() - 4) + ".key";
        fReady = fContext &&
                 SSL_CTX_use_certificate_chain_file(fContext, server.sslServerCert.c_str()) == 1 &&
                 SSL_CTX_use_PrivateKey_file(fContext, key.c_str(), SSL_FILETYPE_PEM) == 1;
        fListener = testsupport::ListenOnLoopback(4, fPort);
        // The thread starts last because Serve uses the context and the listener from its first
        // step.
        fThread = std::thread([this] { Serve(); });
    }
    ~TlsHttpPeer() {
        // The shutdown wakes the accept that Serve is blocked in, which ends its loop. The
        // listener and the context are released only after the join, since the thread uses both
        // until then.
        shutdown(fListener, SHUT_RDWR);
        fThread.join();
        close(fListener);
        SSL_CTX_free(fContext);
    }
    bool Ready() const { return fReady; }
    int Port() const { return fPort; }
    int Served() const { return fServed; }

private:
    void Serve() {
        for (;;) {
            int fd = accept(fListener, nullptr, nullptr);
            if (fd < 0) return;
            SSL* ssl = SSL_new(fContext);
            SSL_set_fd(ssl, fd);
            // A client that rejects the certificate breaks off the handshake; it gets no reply and
            // is not counted, and the loop waits for the next connection.
            if (SSL_accept(ssl) == 1) {
                std::string head;
                char c;
                // Reading stops at the blank line that ends the request head, so the peer never
                // waits for a body.
                while (head.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1)
                    head += c;
                SSL_write(ssl, fReply.data(), int(fReply.size()));
                ++fServed;
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            close(fd);
        }
    }

    std::string fReply;
    SSL_CTX* fContext = nullptr;
    bool fReady = false;
    int fListener = -1;
    int fPort = 0;
    // Atomic because the serving thread counts while the test's thread may read.
    std::atomic<int> fServed{0};
    std::thread fThread;
};

// https without an I/O handler runs over our own TLS channel: the server's certificate is
// checked for the URL's host against the configured CA, or the system's when none is set,
// unless the settings trust it as it comes.
TEST(HttpClientTls, ChecksTheServerCertificateForTheUrlsHost) {
    REQUIRE_TEST_SERVER(server);
    struct Case {
        const char* name;
        const char* host;
        bool trust;
        std::string ca;
        bool served;
    };
    const Case cases[] = {
        {"TrustedAsItComes", "127.0.0.1", true, "", true},
        {"SignedByTheGivenCa", "127.0.0.1", false, server->sslCa, true},
        {"SignedByTheGivenCaForLocalhost", "localhost", false, server->sslCa, true},
        {"UnknownToTheSystemStore", "127.0.0.1", false, "", false},
        {"SignedByAnotherCa", "127.0.0.1", false, server->sslOtherCa, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsHttpPeer peer(*server, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
        ASSERT_TRUE(peer.Ready());
        dal::TCRHttpWebRequest request(platform::Utf8ToUtf16(
            std::string("https://") + c.host + ":" + std::to_string(peer.Port()) + "/s.php"));
        request.SetReadWriteTimeout(5);
        request.GetSSLOptions().SetTrustServerCertificate(c.trust);
        request.GetSSLOptions().SetCA(platform::Utf8ToUtf16(c.ca));
        try {
            std::unique_ptr<dal::TCRHttpWebResponse> response(request.GetResponse());
            // Each branch checks the expectation, so a response that should have been refused
            // fails just as a wrong refusal does.
            EXPECT_TRUE(c.served);
            EXPECT_EQ(Utf8(response->ReadAsString()), "secret");
        } catch (const platform::Exception& e) {
            EXPECT_FALSE(c.served) << e.what();
            EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
