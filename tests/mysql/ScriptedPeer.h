#pragma once

// A scripted MySQL server on a loopback socket, for the login exchanges that are also played
// against MariaDB's client library, which needs a real socket (exchanges of our client alone
// use the in-memory support/ScriptedChannel.h): each test writes the server's side as
// straight-line code that receives and checks the client's packets and sends its answers,
// built with the shared packet builders.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/MySqlPackets.h"

namespace peer {

using namespace packets;

inline Bytes Sha1(const Bytes& d) {
    Bytes out(20);
    SHA1(d.data(), d.size(), out.data());
    return out;
}

inline Bytes Sha256(const Bytes& d) {
    Bytes out(32);
    SHA256(d.data(), d.size(), out.data());
    return out;
}

inline Bytes Xor(const Bytes& a, const Bytes& b) {
    Bytes out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i % b.size()];
    return out;
}

// What a server stores and checks for the two scramble methods.
inline Bytes NativeScramble(const std::string& pw, const Bytes& nonce) {
    Bytes s1 = Sha1(B(pw));
    return Xor(s1, Sha1(Cat({nonce, Sha1(s1)})));
}

inline Bytes Sha2Scramble(const std::string& pw, const Bytes& nonce) {
    Bytes s1 = Sha256(B(pw));
    return Xor(s1, Sha256(Cat({Sha256(s1), nonce})));
}

struct Response {
    uint8_t charset = 0;
    std::string user;
    Bytes auth;
    std::string db;
    std::string plugin;
    bool hasPlugin = false;
};

// Reads a handshake response as a server does, whatever extras the client adds.
inline Response ParseResponse(const Bytes& p) {
    Response r;
    size_t pos = 0;
    auto cstr = [&] {
        std::string s;
        while (pos < p.size() && p[pos] != 0) s += char(p[pos++]);
        ++pos;
        return s;
    };
    uint32_t flags = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
    r.charset = p[8];
    pos = 32;
    r.user = cstr();
    size_t n = 0;
    if (flags & 0x200000) {  // length-encoded auth data
        n = p[pos++];
    } else if (flags & 0x8000) {
        n = p[pos++];
    } else {
        size_t start = pos;
        cstr();
        r.auth.assign(p.begin() + long(start), p.begin() + long(pos - 1));
        return r;
    }
    r.auth.assign(p.begin() + long(pos), p.begin() + long(std::min(p.size(), pos + n)));
    pos += n;
    if ((flags & 0x8) && pos < p.size()) r.db = cstr();
    if ((flags & 0x80000) && pos < p.size()) {
        r.plugin = cstr();
        r.hasPlugin = true;
    }
    return r;
}

struct PeerGone {};

class Link {
public:
    explicit Link(int fd) : fd_(fd) {}

    // The next packet; its sequence number must be `seq`.
    Bytes Receive(uint8_t seq) {
        uint8_t h[4];
        ReadAll(h, 4);
        size_t n = h[0] | (h[1] << 8) | (h[2] << 16);
        EXPECT_EQ(h[3], seq) << "sequence number of the client's packet";
        Bytes p(n);
        if (n) ReadAll(p.data(), n);
        return p;
    }

    void Send(uint8_t seq, const Bytes& payload) {
        Bytes frame = Cat({Le(payload.size(), 3), {seq}, payload});
        size_t sent = 0;
        while (sent < frame.size()) {
            ssize_t k = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (k <= 0) throw PeerGone();
            sent += size_t(k);
        }
    }

    // True when the client closes the link, after at most a COM_QUIT.
    bool ClientCloses() {
        uint8_t buf[64];
        for (int i = 0; i < 2; ++i) {
            ssize_t k = ::recv(fd_, buf, sizeof(buf), 0);
            if (k == 0) return true;
            if (k < 0) return false;
            if (!(k == 5 && buf[4] == 1)) return false;  // anything but COM_QUIT
        }
        return false;
    }

private:
    void ReadAll(uint8_t* p, size_t n) {
        while (n > 0) {
            ssize_t k = ::recv(fd_, p, n, 0);
            if (k <= 0) throw PeerGone();
            p += k;
            n -= size_t(k);
        }
    }
    int fd_;
};

class ScriptedPeer {
public:
    using Script = std::function<void(Link&)>;

    explicit ScriptedPeer(Script script) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(listen_, 1);
        socklen_t len = sizeof(a);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, script = std::move(script)] { Run(script); });
    }
    ~ScriptedPeer() {
        Join();
        ::close(listen_);
    }
    int Port() const { return port_; }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // Set by the script when the client went away where the script expected more.
    bool lostClient = false;

private:
    void Run(const Script& script) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) {
            ADD_FAILURE() << "the client never connected";
            return;
        }
        int fd = ::accept(listen_, nullptr, nullptr);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        Link link(fd);
        try {
            script(link);
        } catch (const PeerGone&) {
            lostClient = true;
        }
        ::close(fd);
    }

    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The server's RSA key pair, made once.
class ServerKey {
public:
    static ServerKey& Get() {
        static ServerKey key;
        return key;
    }
    std::string PublicPem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_);
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        std::string pem(data, size_t(n));
        BIO_free(bio);
        return pem;
    }
    // Empty when the block does not decrypt under the padding.
    Bytes Decrypt(const Bytes& in, bool oaep) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING);
        size_t n = 0;
        Bytes out;
        if (EVP_PKEY_decrypt(ctx, nullptr, &n, in.data(), in.size()) == 1) {
            out.resize(n);
            if (EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size()) == 1)
                out.resize(n);
            else
                out.clear();
        }
        EVP_PKEY_CTX_free(ctx);
        return out;
    }

private:
    ServerKey() : key_(EVP_RSA_gen(2048)) {}
    ~ServerKey() { EVP_PKEY_free(key_); }
    EVP_PKEY* key_;
};

}  // namespace peer
