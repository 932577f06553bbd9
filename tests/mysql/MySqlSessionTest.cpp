// Handshake and authentication exchanges against a scripted server. Where the MariaDB client
// library speaks the same method, the same script also logs it in, so that the script and our
// client cannot share one misunderstanding of the protocol.

#include <functional>
#include <optional>
#include <string>

#include "MariaClient.h"
#include "ScriptedPeer.h"
#include "mysql/MySqlSession.h"
#include "platform/TextConvert.h"

namespace {

using namespace peer;
using dal::EMySqlException;
using dal::TMySqlSession;

const std::string Password = "s3cret pw";

struct Outcome {
    bool ok = false;
    int code = 0;
    std::string text;
};

struct LoginOptions {
    std::string user = "alice";
    std::string password = Password;
    std::string database = "db1";
    std::string charset;
    uint32_t clientFlags = 0;
};

Outcome OurLogin(int port, const LoginOptions& o = {}) {
    TMySqlSession s;
    s.connectTimeout = 5;
    s.commandTimeout = 5;
    s.charset = platform::Utf8ToUtf16(o.charset);
    try {
        s.Connect(u"127.0.0.1", o.user, o.password, o.database, uint32_t(port), u"", o.clientFlags);
        s.Close();
        return {true, 0, {}};
    } catch (const EMySqlException& e) {
        return {false, e.ErrorCode(), platform::Utf16ToUtf8(e.Message())};
    }
}

Outcome MariaLogin(int port, const LoginOptions& o = {}) {
    mariaclient::Result r = mariaclient::Login(port, o.user, o.password, o.database);
    return {r.ok, r.code, r.text};
}

using Client = std::function<Outcome(int, const LoginOptions&)>;

struct NamedClient {
    const char* name;
    Client login;
};
const NamedClient Clients[] = {{"ours", OurLogin}, {"mariadb", MariaLogin}};

Outcome RunWith(const Client& client, ScriptedPeer::Script script, const LoginOptions& o = {}) {
    ScriptedPeer peer(std::move(script));
    Outcome out = client(peer.Port(), o);
    peer.Join();
    EXPECT_FALSE(peer.lostClient) << "the client left before the script ended: " << out.text;
    return out;
}

Bytes SwitchRequest(const std::string& plugin, const Bytes& nonce, bool trailingNul = true) {
    Bytes p = Cat({{0xFE}, B(plugin), {0}, nonce});
    if (trailingNul) p.push_back(0);
    return p;
}

// The server's public key goes out as packet `seq`; the client must answer with the password,
// 0-terminated and XORed with the nonce, encrypted with that key, and is let in.
void SendKeyAndExpectPassword(Link& link, uint8_t seq, const Bytes& nonce, bool oaep,
                              const std::string& password = Password) {
    link.Send(seq, Cat({{1}, B(ServerKey::Get().PublicPem())}));
    Bytes plain = ServerKey::Get().Decrypt(link.Receive(uint8_t(seq + 1)), oaep);
    EXPECT_EQ(Xor(plain, nonce), Cat({B(password), {0}}));
    link.Send(uint8_t(seq + 2), OkPacket{}.Build());
}

TEST(SessionAuth, CachingSha2_FastAuthentication) {
    for (const auto& client : Clients) {
        SCOPED_TRACE(client.name);
        Outcome out = RunWith(client.login, [](Link& link) {
            Greeting g;
            g.plugin = "caching_sha2_password";
            link.Send(0, g.Build());
            Response r = ParseResponse(link.Receive(1));
            EXPECT_EQ(r.user, "alice");
            EXPECT_EQ(r.db, "db1");
            EXPECT_EQ(r.plugin, "caching_sha2_password");
            EXPECT_EQ(r.auth, Sha2Scramble(Password, g.nonce));
            link.Send(2, {1, 3});
            link.Send(3, OkPacket{}.Build());
        });
        EXPECT_TRUE(out.ok) << out.text;
    }
}

// Full authentication without TLS: the password travels encrypted with the server's key, with
// OAEP from server version 8.0.5 on and PKCS #1 v1.5 before.
TEST(SessionAuth, CachingSha2_FullAuthenticationOverRsa) {
    struct Case {
        const char* version;
        bool oaep;
        bool mariadbToo;
    } cases[] = {{"8.0.5", true, true}, {"8.0.33-log", true, true}, {"8.0.4", false, false}};
    for (const Case& c : cases) {
        for (const auto& client : Clients) {
            if (std::string(client.name) == "mariadb" && !c.mariadbToo) continue;
            SCOPED_TRACE(std::string(client.name) + " " + c.version);
            Outcome out = RunWith(client.login, [&](Link& link) {
                Greeting g;
                g.version = c.version;
                g.plugin = "caching_sha2_password";
                link.Send(0, g.Build());
                Response r = ParseResponse(link.Receive(1));
                EXPECT_EQ(r.auth, Sha2Scramble(Password, g.nonce));
                link.Send(2, {1, 4});
                EXPECT_EQ(link.Receive(3), Bytes{2});  // asks for the public key
                SendKeyAndExpectPassword(link, 4, g.nonce, c.oaep);
            });
            EXPECT_TRUE(out.ok) << out.text;
        }
    }
}

// User name, password and database are bytes the caller encoded: they enter the response and
// every form of the password unchanged, also bytes that no character of code page 1252 has
// (the UTF-8 of capital A and I acute, Eth, Cyrillic A and En; lone bytes 0x81 to 0x9D).
TEST(SessionAuth, LoginTextsGoAsTheCallersBytes) {
    LoginOptions o;
    o.user = "\xC3\x81\xC3\x8D\xC3\x90\xD0\x90\xD0\x9D";
    o.password = "p\xC3\x8F \xD0\x9D\x81\x8D\x8F\x90\x9D";
    o.database = "d\xC3\x9D\xD0\x90";
    enum Step { NativeScrambled, Sha2Scrambled, Sha2OverRsa };
    const char* const stepNames[] = {"native scramble", "SHA-2 scramble", "SHA-2 over RSA"};
    for (Step step : {NativeScrambled, Sha2Scrambled, Sha2OverRsa}) {
        for (const auto& client : Clients) {
            SCOPED_TRACE(std::string(client.name) + " " + stepNames[step]);
            Outcome out = RunWith(
                client.login,
                [&](Link& link) {
                    Greeting g;
                    g.version = "8.0.5";
                    if (step != NativeScrambled) g.plugin = "caching_sha2_password";
                    link.Send(0, g.Build());
                    Response r = ParseResponse(link.Receive(1));
                    EXPECT_EQ(r.user, o.user);
                    EXPECT_EQ(r.db, o.database);
                    if (step == NativeScrambled) {
                        EXPECT_EQ(r.auth, NativeScramble(o.password, g.nonce));
                        link.Send(2, OkPacket{}.Build());
                        return;
                    }
                    EXPECT_EQ(r.auth, Sha2Scramble(o.password, g.nonce));
                    if (step == Sha2Scrambled) {
                        link.Send(2, {1, 3});
                        link.Send(3, OkPacket{}.Build());
                        return;
                    }
                    link.Send(2, {1, 4});
                    EXPECT_EQ(link.Receive(3), Bytes{2});
                    SendKeyAndExpectPassword(link, 4, g.nonce, true, o.password);
                },
                o);
            EXPECT_TRUE(out.ok) << out.text;
        }
    }
}

TEST(SessionAuth, Sha256Switch_EmptyPasswordSendsOneZeroByte) {
    LoginOptions empty;
    empty.password = "";
    Outcome out = RunWith(
        OurLogin,
        [](Link& link) {
            Greeting g;
            link.Send(0, g.Build());
            EXPECT_TRUE(ParseResponse(link.Receive(1)).auth.empty());
            link.Send(2, SwitchRequest("sha256_password", g.nonce));
            EXPECT_EQ(link.Receive(3), Bytes{0});
            link.Send(4, OkPacket{}.Build());
        },
        empty);
    EXPECT_TRUE(out.ok) << out.text;
}

// The switch is read by its structure: with or without the nonce's trailing 0, and for the
// sha256 method the public-key exchange follows.
TEST(SessionAuth, Switch_AnsweredWithTheNewNonce) {
    Bytes nonce2 = B("ZYXWVUTSRQPONMLKJIHG");
    for (bool trailingNul : {true, false}) {
        for (const auto& client : Clients) {
            // MariaDB's library insists on the trailing 0; ours reads the structure.
            if (!trailingNul && std::string(client.name) == "mariadb") continue;
            SCOPED_TRACE(std::string(client.name) + (trailingNul ? " 44 bytes" : " 43 bytes"));
            Outcome out = RunWith(client.login, [&](Link& link) {
                Greeting g;
                g.plugin = "caching_sha2_password";
                link.Send(0, g.Build());
                ParseResponse(link.Receive(1));
                Bytes req = SwitchRequest("mysql_native_password", nonce2, trailingNul);
                EXPECT_EQ(req.size(), trailingNul ? 44u : 43u);
                link.Send(2, req);
                EXPECT_EQ(link.Receive(3), NativeScramble(Password, nonce2));
                link.Send(4, OkPacket{}.Build());
            });
            EXPECT_TRUE(out.ok) << out.text;
        }
    }
    for (const auto& client : Clients) {
        SCOPED_TRACE(std::string(client.name) + " sha256_password");
        Outcome out = RunWith(client.login, [&](Link& link) {
            Greeting g;
            link.Send(0, g.Build());
            ParseResponse(link.Receive(1));
            link.Send(2, SwitchRequest("sha256_password", nonce2));
            EXPECT_EQ(link.Receive(3), Bytes{1});
            SendKeyAndExpectPassword(link, 4, nonce2, true);
        });
        EXPECT_TRUE(out.ok) << out.text;
    }
}

// Authentication ends with the server's OK packet and nothing else: an answer that fits no
// step is a handshake error that names the method, and the client sends nothing more.
TEST(SessionAuth, UnexpectedAnswer_FailsNamingTheMethod) {
    struct Case {
        const char* what;
        Bytes answer;
        const char* method;
    } cases[] = {
        {"switch to an unknown method", SwitchRequest("client_ed25519", Bytes(32, 0x11)),
         "client_ed25519"},
        {"short end-of-data packet", {0xFE, 0, 0, 2, 0}, ""},
        {"more data for a method without a second step",
         {1, 'k', 'e', 'y'},
         "mysql_native_password"},
        {"unknown packet", {0x05, 1, 2}, "mysql_native_password"},
        {"switch without nonce", SwitchRequest("mysql_native_password", B("short")),
         "mysql_native_password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool closed = false;
        ScriptedPeer peer([&](Link& link) {
            link.Send(0, Greeting().Build());
            ParseResponse(link.Receive(1));
            link.Send(2, c.answer);
            closed = link.ClientCloses();
        });
        Outcome out = OurLogin(peer.Port());
        peer.Join();
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.code, dal::CR_SERVER_HANDSHAKE_ERR);
        EXPECT_NE(out.text.find("Error in server handshake"), std::string::npos) << out.text;
        EXPECT_NE(out.text.find(std::string("'") + c.method + "'"), std::string::npos) << out.text;
        EXPECT_TRUE(closed);
    }
}

TEST(SessionAuth, ServerRejection_RaisesTheServersCodeAndText) {
    Outcome out = RunWith(OurLogin, [](Link& link) {
        link.Send(0, Greeting().Build());
        ParseResponse(link.Receive(1));
        link.Send(2, ErrPacket{.code = 1045, .text = "Access denied for user 'alice'"}.Build());
    });
    EXPECT_EQ(out.code, 1045);
    // The SQL state stays in front of the text at this layer.
    EXPECT_EQ(out.text, "#28000Access denied for user 'alice'");
}

// Servers of version 4.1.0 answer the first response with a 24-byte challenge: a 4-byte salt
// and 20 bytes, or '*' and the message for the old scramble.
TEST(SessionAuth, Challenge410_AnsweredFromSaltOrWithOldScramble) {
    Bytes salt = {0x11, 0x22, 0x33, 0x44};
    Bytes x = B("challenge-bytes-0001");
    LoginOptions o;
    o.password = "my secret";
    Outcome salted = RunWith(
        OurLogin,
        [&](Link& link) {
            Greeting g;
            g.version = "4.1.0-alpha";
            link.Send(0, g.Build());
            ParseResponse(link.Receive(1));
            link.Send(2, Cat({salt, x}));
            Bytes h = Sha1(B("mysecret"));  // blanks do not count
            EXPECT_EQ(link.Receive(3), Xor(Xor(x, Sha1(Cat({salt, h}))), h));
            link.Send(4, OkPacket{}.Build());
        },
        o);
    EXPECT_TRUE(salted.ok) << salted.text;

    Outcome old = RunWith(
        OurLogin,
        [&](Link& link) {
            link.Send(0, Greeting().Build());
            ParseResponse(link.Receive(1));
            link.Send(2, Cat({{0x2A, 0, 0, 0}, B("abcdefgh"), Bytes(12, 'q')}));
            // The scramble of "my secret" over "abcdefgh", computed independently.
            EXPECT_EQ(link.Receive(3), Bytes({0x52, 0x5d, 0x52, 0x4b, 0x4a, 0x54, 0x42, 0x52, 0}));
            link.Send(4, OkPacket{}.Build());
        },
        o);
    EXPECT_TRUE(old.ok) << old.text;
}

TEST(SessionAuth, PreProtocol41Server_OldScrambleInShortResponse) {
    LoginOptions o;
    o.password = "my secret";
    Outcome out = RunWith(
        OurLogin,
        [](Link& link) {
            Greeting g;
            g.version = "4.0.27";
            g.caps = 0x1 | 0x4 | 0x8 | 0x2000;
            g.nonce = Cat({B("abcdefgh"), Bytes(12, 'x')});
            link.Send(0, g.Build());
            Bytes r = link.Receive(1);
            Bytes expected = Cat({Le(0, 2),
                                  {0, 0, 0},
                                  B("alice"),
                                  {0},
                                  {0x52, 0x5d, 0x52, 0x4b, 0x4a, 0x54, 0x42, 0x52, 0},
                                  B("db1"),
                                  {0}});
            // The flags beyond the server's do not matter to it; the layout does.
            EXPECT_EQ(Bytes(r.begin() + 2, r.end()), Bytes(expected.begin() + 2, expected.end()));
            link.Send(2, {0, 0, 0, 2, 0});
        },
        o);
    EXPECT_TRUE(out.ok) << out.text;
}

// The greeting's nonce may be longer than the 20 bytes a scramble uses: the rest is skipped and
// the method name behind it is still found. Without PLUGIN_AUTH no name is sent back.
TEST(SessionHandshake, Greeting_LongNonceAndMissingPluginAuth) {
    Outcome longNonce = RunWith(OurLogin, [](Link& link) {
        Greeting g;
        g.authLength = 40;
        g.nonce = B("0123456789abcdefghijKLMNOPQRSTUVWXYZ012");
        link.Send(0, g.Build());
        Response r = ParseResponse(link.Receive(1));
        EXPECT_EQ(r.plugin, "mysql_native_password");
        EXPECT_EQ(r.auth, NativeScramble(Password, Bytes(g.nonce.begin(), g.nonce.begin() + 20)));
        link.Send(2, OkPacket{}.Build());
    });
    EXPECT_TRUE(longNonce.ok) << longNonce.text;

    Outcome noPlugin = RunWith(OurLogin, [](Link& link) {
        Greeting g;
        g.caps &= ~0x80000u;
        link.Send(0, g.Build());
        Response r = ParseResponse(link.Receive(1));
        EXPECT_FALSE(r.hasPlugin);
        EXPECT_EQ(r.auth, NativeScramble(Password, g.nonce));
        link.Send(2, OkPacket{}.Build());
    });
    EXPECT_TRUE(noPlugin.ok) << noPlugin.text;
}

TEST(SessionHandshake, CharsetByte_33OnlyForExactlyUtf8) {
    struct Case {
        const char* charset;
        uint8_t sent;
    } cases[] = {{"utf8", 33}, {"utf8mb4", 8}, {"latin1", 8}, {"UTF8", 8}, {"", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        LoginOptions o;
        o.charset = c.charset;
        RunWith(
            OurLogin,
            [&](Link& link) {
                link.Send(0, Greeting().Build());
                EXPECT_EQ(ParseResponse(link.Receive(1)).charset, c.sent);
                link.Send(2, OkPacket{}.Build());
            },
            o);
    }
}

TEST(SessionHandshake, TlsAskedFromServerWithoutIt_RefusedBeforeSendingAnything) {
    bool closed = false;
    ScriptedPeer peer([&](Link& link) {
        link.Send(0, Greeting().Build());  // no SSL capability
        closed = link.ClientCloses();
    });
    LoginOptions o;
    o.clientFlags = dal::CLIENT_SSL;
    Outcome out = OurLogin(peer.Port(), o);
    peer.Join();
    EXPECT_EQ(out.code, dal::CR_SSL_CONNECTION_ERROR);
    EXPECT_TRUE(closed);
}

TEST(SessionHandshake, WrongProtocolVersionAndTlsInsideTheTunnel) {
    Outcome out = RunWith(OurLogin, [](Link& link) {
        Bytes g = Greeting().Build();
        g[0] = 9;
        link.Send(0, g);
    });
    EXPECT_EQ(out.code, dal::CR_VERSION_ERROR);
    EXPECT_EQ(out.text, "Protocol mismatch. Server Version = 9 Client Version = 10");

    // TLS inside the HTTP tunnel is refused before anything is sent.
    TMySqlSession tunnel;
    tunnel.GetHttpOptions().SetEnabled(true);
    tunnel.protocolType = dal::MYSQL_PROTOCOL_SSL;
    try {
        tunnel.Connect(u"127.0.0.1", "u", "p", "", 1, u"", 0);
        ADD_FAILURE() << "TLS was opened inside the HTTP tunnel";
    } catch (const EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), dal::CR_WRONG_PROTOCOL);
        EXPECT_NE(platform::Utf16ToUtf8(e.Message()).find("Can't create SSL connection via HTTP"),
                  std::string::npos);
    }
}

}  // namespace
