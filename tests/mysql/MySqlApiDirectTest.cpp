// Whole exchanges through the C-style API object over an in-memory channel: what the client
// reports when the link is lost, garbled or cut at any step, and that nothing but codes leaves
// the API.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "MemorySession.h"
#include "mysql/MySqlApiDirect.h"
#include "mysql/MySqlResultSet.h"
#include "net/CRBase64.h"
#include "platform/TextConvert.h"
#include "support/LinkCut.h"
#include "support/MySqlPackets.h"
#include "support/ScriptedChannel.h"

namespace {

using namespace packets;
using dal::PMYSQL_RES;
using dal::PMYSQL_ROW;
using dal::TMySqlSession;
using testsupport::ScriptedChannel;
using namespace mysql_test;

// Reads every row of the current result as text; stops at the first failure.
std::vector<std::vector<std::string>> FetchAll(MemorySession& s) {
    std::vector<std::vector<std::string>> rows;
    PMYSQL_RES res = Api().mysql_use_result(s.get());
    if (!res) return rows;
    uint32_t n = Api().mysql_num_fields(res);
    while (PMYSQL_ROW row = Api().mysql_fetch_row(res)) {
        std::vector<std::string> values;
        for (uint32_t i = 0; i < n; ++i) values.push_back(Api()._mysql_fetch_value_str(row, i));
        rows.push_back(values);
    }
    Api().mysql_free_result(res);
    return rows;
}

const Bytes GarbledRow = {0x01, 'x', 0xFF, 0, 0};

// After a failure that leaves the exchange out of step the link is closed: the next command
// reports 2006 instead of reading the late answer or leftover packets of the failed one, and a
// new connect on the same handle works again.
TEST(ApiLinkFailure, LaterCommandsReportServerGoneUntilReconnect) {
    struct Case {
        const char* what;
        std::function<void(ScriptedChannel&)> answer;
        uint32_t code;
    } cases[] = {
        {"garbled row in the middle of a result",
         [](ScriptedChannel& ch) {
             Answers(
                 ch, 1,
                 {ResultHeader(2), ColumnDef{.name = "a"}.Build(), ColumnDef{.name = "b"}.Build(),
                  EofPacket{}.Build(), TextRow{{"1", "2"}}.Build(), GarbledRow,
                  TextRow{{"late", "row"}}.Build(), EofPacket{}.Build()});
         },
         dal::CR_MALFORMED_PACKET},
        {"packets out of order",
         [](ScriptedChannel& ch) {
             Answers(ch, 2, {ResultHeader(1), ColumnDef{}.Build(), EofPacket{}.Build()});
         },
         dal::ER_NET_PACKETS_OUT_OF_ORDER},
        {"answer cut short",
         [](ScriptedChannel& ch) {
             Answers(ch, 1, {ResultHeader(1), ColumnDef{}.Build(), EofPacket{}.Build()});
             ch.Supply(Bytes{9, 0, 0, 4, 'p', 'a', 'r'});
             ch.CutAt(ch.StepCount());
         },
         dal::CR_SERVER_LOST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySession s;
        ScriptedChannel& first = s.NextChannel();
        Login(first);
        ExpectQuery(first, "SELECT a, b");
        c.answer(first);
        ASSERT_TRUE(s.Connect()) << s.Error();

        uint32_t failed = 0;
        if (s.Query("SELECT a, b") != 0) {
            failed = s.Errno();
        } else {
            FetchAll(s);
            failed = s.Errno();
        }
        EXPECT_EQ(failed, c.code) << s.Error();
        EXPECT_FALSE(s->GetConnected());
        EXPECT_EQ(s->status, dal::msReady);
        // Nothing more goes to the old link: the script would have reported any write.
        EXPECT_EQ(Api().mysql_ping(s.get()), dal::CR_SERVER_GONE_ERROR);
        EXPECT_EQ(s.Query("SELECT 2"), dal::CR_SERVER_GONE_ERROR);
        EXPECT_EQ(Api().mysql_select_db(s.get(), "db"), dal::CR_SERVER_GONE_ERROR);
        EXPECT_EQ(Api().mysql_next_result(s.get()), -1);

        ScriptedChannel& second = s.NextChannel();
        Login(second);
        ExpectPing(second);
        Answer(second, 1, OkPacket{}.Build());
        ASSERT_TRUE(s.Connect()) << s.Error();
        EXPECT_EQ(Api().mysql_ping(s.get()), 0) << s.Error();
        EXPECT_EQ(second.StepsLeft(), 0u);
        second.Expect(Frame(0, {1}));  // the goodbye of mysql_close
        EXPECT_EQ(s.faults, "");
    }
}

// An error packet in place of a row ends the text on the server: the "more results" flag of
// the definitions' end marker no longer holds, and the next command is taken, not refused as
// out of sync.
TEST(ApiResultError, ServerErrorInPlaceOfRow_EndsTextAndLinkTakesCommands) {
    constexpr uint16_t More = 2 | dal::SERVER_MORE_RESULTS_EXISTS;
    MemorySession s;
    ScriptedChannel& ch = s.NextChannel();
    Login(ch);
    ExpectQuery(ch, "SELECT a FROM t; SELECT 2");
    Answers(ch, 1,
            {ResultHeader(1), ColumnDef{}.Build(), EofPacket{.status = More}.Build(),
             TextRow{{"1"}}.Build(),
             ErrPacket{.code = 1242, .state = "21000", .text = "Subquery returns more"}.Build()});
    ExpectPing(ch);
    Answer(ch, 1, OkPacket{}.Build());
    ASSERT_TRUE(s.Connect()) << s.Error();

    ASSERT_EQ(s.Query("SELECT a FROM t; SELECT 2"), 0) << s.Error();
    EXPECT_EQ(FetchAll(s), (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_EQ(s.Errno(), 1242u);
    EXPECT_EQ(Api().mysql_more_results(s.get()), 0);
    EXPECT_EQ(Api().mysql_next_result(s.get()), -1);
    EXPECT_EQ(Api().mysql_ping(s.get()), 0) << s.Error();
    EXPECT_TRUE(s->GetConnected());
    EXPECT_EQ(ch.StepsLeft(), 0u);
    ch.Expect(Frame(0, {1}));  // the goodbye of mysql_close
    EXPECT_EQ(s.faults, "");
}

std::string PemOf(const Bytes& der) {
    dal::TBytes text = dal::TBase64::Encode(der);
    std::string pem = "-----BEGIN PUBLIC KEY-----\n";
    for (size_t i = 0; i < text.size(); i += 64)
        pem += std::string(text.begin() + long(i),
                           text.begin() + long(std::min(text.size(), i + 64))) +
               "\n";
    return pem + "-----END PUBLIC KEY-----";
}

// An RSA public key of `modulusBytes` bytes of 0xC3 with exponent 65537.
Bytes KeyDer(size_t modulusBytes) {
    auto len = [](size_t n) { return Bytes{0x82, uint8_t(n >> 8), uint8_t(n)}; };
    Bytes modulus = Cat({{0x02}, len(modulusBytes + 1), {0}, Bytes(modulusBytes, 0xC3)});
    Bytes numbers = Cat({modulus, {0x02, 0x03, 0x01, 0x00, 0x01}});
    Bytes inner = Cat({{0x30}, len(numbers.size()), numbers});
    Bytes bits = Cat({{0x03}, len(inner.size() + 1), {0}, inner});
    Bytes info = Cat(
        {{0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00},
         bits});
    return Cat({{0x30}, len(info.size()), info});
}

// Nothing the library raises leaves the API: a garbled length gives 2027 from every entry
// that reads it, a server key that cannot be used fails the login with 2012 and its text, and
// any other failure is an unknown error with its text.
TEST(ApiExceptions, EveryFailureBecomesACodeAndText) {
    struct Case {
        const char* what;
        std::function<void(ScriptedChannel&)> script;
        std::function<int32_t(MemorySession&)> run;
        uint32_t code;
        std::string text;
        bool linkKept = false;
    } cases[] = {
        {"0xFF length in a row",
         [](ScriptedChannel& ch) {
             Login(ch);
             ExpectQuery(ch, "q");
             Answers(ch, 1, {ResultHeader(1), ColumnDef{}.Build(), EofPacket{}.Build(), {0xFF, 1}});
         },
         [](MemorySession& s) {
             EXPECT_EQ(s.Query("q"), 0);
             EXPECT_TRUE(FetchAll(s).empty());
             return int32_t(s.Errno());
         },
         dal::CR_MALFORMED_PACKET, "Malformed packet"},
        {"0xFF length in a column definition",
         [](ScriptedChannel& ch) {
             Login(ch);
             ExpectQuery(ch, "q");
             Answers(ch, 1,
                     {ResultHeader(1), Cat({LenEnc(B("def")), {0xFF}}), EofPacket{}.Build()});
         },
         [](MemorySession& s) { return s.Query("q"); }, dal::CR_MALFORMED_PACKET,
         "Malformed packet"},
        {"0xFF length in the next result's column definition",
         [](ScriptedChannel& ch) {
             Login(ch);
             ExpectQuery(ch, "q; q");
             Answers(ch, 1,
                     {OkPacket{.status = 2 | 8}.Build(), ResultHeader(1),
                      Cat({LenEnc(B("def")), {0xFF}}), EofPacket{}.Build()});
         },
         [](MemorySession& s) {
             EXPECT_EQ(s.Query("q; q"), 0);
             return Api().mysql_next_result(s.get());
         },
         dal::CR_MALFORMED_PACKET, "Malformed packet"},
        {"server key that is no key",
         [](ScriptedChannel& ch) {
             Answer(ch, 0, Greeting{.plugin = "caching_sha2_password"}.Build());
             ch.ExpectPacket(1);
             Answer(ch, 2, {1, 4});
             ch.Expect(Frame(3, {2}));
             Answer(ch, 4,
                    Cat({{1}, B("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----")}));
         },
         [](MemorySession& s) { return s.Connect("pw") ? 0 : int32_t(s.Errno()); },
         dal::CR_SERVER_HANDSHAKE_ERR, "Key is broken"},
        {"server key of 16392 bits",
         [](ScriptedChannel& ch) {
             Answer(ch, 0, Greeting{.plugin = "caching_sha2_password"}.Build());
             ch.ExpectPacket(1);
             Answer(ch, 2, {1, 4});
             ch.Expect(Frame(3, {2}));
             Answer(ch, 4, Cat({{1}, B(PemOf(KeyDer(2049)))}));
         },
         [](MemorySession& s) { return s.Connect("pw") ? 0 : int32_t(s.Errno()); },
         dal::CR_SERVER_HANDSHAKE_ERR, "the modulus has more than 16384 bits"},
        {"local file that cannot be opened",
         [](ScriptedChannel& ch) {
             Login(ch);
             ExpectQuery(ch, "LOAD DATA LOCAL INFILE '/nonexistent/qv' INTO TABLE t");
             Answer(ch, 1, Cat({{0xFB}, B("/nonexistent/qv")}));
             ch.Expect(Frame(2, {}));
             Answer(ch, 3, OkPacket{}.Build());
         },
         [](MemorySession& s) {
             Api().mysql_options(s.get(), dal::MYSQL_OPT_LOCAL_INFILE, 1);
             return s.Query("LOAD DATA LOCAL INFILE '/nonexistent/qv' INTO TABLE t");
         },
         // The exchange stayed in step: the session goes on.
         dal::CR_UNKNOWN_ERROR, "/nonexistent/qv", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySession s;
        c.script(s.NextChannel());
        if (std::string(c.what).find("key") == std::string::npos) {
            ASSERT_TRUE(s.Connect()) << s.Error();
        }
        int32_t code = 0;
        EXPECT_NO_THROW(code = c.run(s));
        EXPECT_EQ(uint32_t(code), c.code);
        EXPECT_EQ(s.Errno(), c.code);
        EXPECT_NE(s.Error().find(c.text), std::string::npos) << s.Error();
        EXPECT_EQ(s->GetConnected(), c.linkKept);
        EXPECT_EQ(s.faults, "");
    }
}

// User name and database end at a 0 byte in the handshake response: one inside them is refused
// before any link opens, and the session can log in afterwards.
TEST(ApiHandshake, LoginTextWithZeroByteRefusedBeforeTheLink) {
    using namespace std::string_literals;
    struct Case {
        std::string user;
        std::string db;
    } cases[] = {{"al\0ice"s, ""}, {"alice", "d\0b"s}};
    for (const Case& c : cases) {
        MemorySession s;
        EXPECT_EQ(Api().mysql_real_connect(s.get(), "h", c.user, "", c.db, 1, u"", 0), nullptr);
        EXPECT_EQ(s.Errno(), uint32_t(dal::CR_UNKNOWN_ERROR));
        EXPECT_NE(s.Error().find("holding a 0 byte cannot be sent"), std::string::npos)
            << s.Error();
        EXPECT_FALSE(s->GetConnected());
        Login(s.NextChannel());
        EXPECT_EQ(Api().mysql_real_connect(s.get(), "h", "alice", "", "db", 1, u"", 0), s.get())
            << s.Error();
        EXPECT_EQ(s.faults, "");
    }
}

// A greeting is small; a huge one is refused before its payload is read or widened.
TEST(ApiHandshake, OversizedGreetingOrServerVersionRefused) {
    struct Case {
        const char* what;
        Bytes greeting;  // the bytes on the wire
    } cases[] = {
        {"header of a 70000-byte greeting", {0x70, 0x11, 0x01, 0}},
        {"header of a 16 MB greeting", {0xFF, 0xFF, 0xFF, 0}},
        {"server version of 300 bytes",
         Frame(0, Greeting{.version = std::string(300, '8')}.Build())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySession s;
        ScriptedChannel& ch = s.NextChannel();
        ch.Supply(c.greeting);
        EXPECT_FALSE(s.Connect());
        EXPECT_EQ(s.Errno(), uint32_t(dal::CR_MALFORMED_PACKET)) << s.Error();
        EXPECT_FALSE(s->GetConnected());
        EXPECT_EQ(s.faults, "");
    }
}

// A login, a query and the fetch of its rows, cut at every step in turn: the client reports
// the lost link through the API, never hangs or crashes, and the next command reports 2006.
TEST(ApiLinkCut, EveryStepOfLoginQueryAndFetch) {
    auto script = [](ScriptedChannel& ch) {
        Login(ch);
        ExpectQuery(ch, "SELECT a, b");
        Answers(ch, 1,
                {ResultHeader(2), ColumnDef{.name = "a"}.Build(), ColumnDef{.name = "b"}.Build(),
                 EofPacket{}.Build(), TextRow{{"1", "one"}}.Build(),
                 TextRow{{"2", std::nullopt}}.Build(), EofPacket{}.Build()});
    };
    testsupport::ForEachLinkCut(script, [&](const testsupport::LinkCut& cut) {
        MemorySession s;
        cut.Play(s.NextChannel());
        std::vector<std::vector<std::string>> rows;
        bool connected = s.Connect();
        if (connected && s.Query("SELECT a, b") == 0) rows = FetchAll(s);
        if (cut.whole) {
            EXPECT_EQ(s.Errno(), 0u) << s.Error();
            EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1", "one"}, {"2", ""}}));
            return;
        }
        EXPECT_EQ(s.Errno(), uint32_t(dal::CR_SERVER_LOST)) << s.Error();
        EXPECT_FALSE(s->GetConnected());
        EXPECT_EQ(Api().mysql_ping(s.get()), dal::CR_SERVER_GONE_ERROR);
        EXPECT_EQ(s.faults, "");
    });
}

// The TLS switch runs on the transport's own hook, between the short TLS request and the full
// handshake response; a transport without one cannot be asked for TLS.
TEST(ApiHandshake, TlsSwitchRunsTheTransportsHook) {
    for (bool hasHook : {true, false}) {
        SCOPED_TRACE(hasHook ? "with hook" : "without hook");
        MemorySession s;
        ScriptedChannel& ch = s.NextChannel();
        std::vector<std::string> events;
        if (hasHook) s.fStartTls = [&] { events.push_back("tls"); };
        Answer(ch, 0, Greeting{.caps = DefaultCaps | CapSsl}.Build());
        if (hasHook) {
            ch.ExpectPacket(1, [&](const Bytes& p) {
                EXPECT_EQ(p.size(), 32u);  // flags, size, charset, filler only
                events.push_back("request");
            });
            ch.ExpectPacket(2, [&](const Bytes&) { events.push_back("response"); });
            Answer(ch, 3, OkPacket{}.Build());
        }
        bool ok = Api().mysql_real_connect(s.get(), "h", "alice", "", "", 1, u"",
                                           dal::CLIENT_SSL) != nullptr;
        EXPECT_EQ(ok, hasHook) << s.Error();
        if (hasHook) {
            EXPECT_TRUE(s->GetIsSecure());
            EXPECT_EQ(events, (std::vector<std::string>{"request", "tls", "response"}));
        } else {
            EXPECT_EQ(s.Errno(), uint32_t(dal::CR_SSL_CONNECTION_ERROR));
        }
        EXPECT_EQ(s.faults, "");
    }
}

TEST(ApiSsl, SslSetKeepsEveryFileForTheTlsTransport) {
    MemorySession s;
    EXPECT_EQ(Api().mysql_ssl_set(s.get(), u"k.pem", u"c.pem", u"ca.pem", u"/etc/cas", u"AES256"),
              0);
    const dal::TSSLOptions& ssl = s->GetSSLOptions();
    EXPECT_EQ(ssl.GetKey(), u"k.pem");
    EXPECT_EQ(ssl.GetCert(), u"c.pem");
    EXPECT_EQ(ssl.GetCA(), u"ca.pem");
    EXPECT_EQ(ssl.GetCipher(), u"AES256");
    EXPECT_EQ(s->GetSSLCAPath(), u"/etc/cas");
    EXPECT_EQ(s->protocolType, dal::MYSQL_PROTOCOL_SSL);
}

}  // namespace
