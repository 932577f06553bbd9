// Query answers that MariaDB will not produce on request: LOCAL INFILE requests of a hostile
// server, exact upload framing, odd end-of-data packets and malformed column definitions.

#include <unistd.h>

#include <fstream>
#include <string>

#include "ScriptedPeer.h"
#include "mysql/MySqlResultSet.h"
#include "mysql/MySqlSession.h"
#include "platform/TextConvert.h"

namespace {

using namespace peer;
using dal::EMySqlException;
using dal::TMySqlSession;

// Logs in with the native method and then runs `commands` on the client side while the
// peer runs `server` after the login.
void Exchange(bool localInfile, const std::function<void(Link&)>& server,
              const std::function<void(TMySqlSession&)>& commands, uint32_t* sentFlags = nullptr) {
    ScriptedPeer peer([&](Link& link) {
        link.Send(0, Greeting().Build());
        Response r = ParseResponse(link.Receive(1));
        if (sentFlags) *sentFlags = r.flags;
        link.Send(2, OkPacket{}.Build());
        server(link);
    });
    TMySqlSession s;
    s.connectTimeout = 5;
    s.commandTimeout = 5;
    s.SetLocalInfile(localInfile);
    s.Connect(u"127.0.0.1", u"alice", u"pw", u"", uint32_t(peer.Port()), u"", 0);
    commands(s);
    s.Close();
    peer.Join();
}

void SendQuery(TMySqlSession& s, const std::string& sql) {
    s.SimpleCommand(dal::scQuery, sql.data(), int(sql.size()), true);
    s.ReadQueryResult();
}

std::string TempFile(size_t size, Bytes* content) {
    char path[] = "/tmp/qv-upload-XXXXXX";
    close(mkstemp(path));
    content->resize(size);
    for (size_t i = 0; i < size; ++i) (*content)[i] = uint8_t(i * 31 + i / 7);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content->data()), long(size));
    return path;
}

TEST(SessionLocalInfile, NamedFile_UploadedIn8KPacketsThenEmptyPacket) {
    Bytes content;
    std::string path = TempFile(20000, &content);
    uint32_t flags = 0;
    Exchange(
        true,
        [&](Link& link) {
            EXPECT_EQ(link.Receive(0),
                      Cat({{3}, B("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE t")}));
            link.Send(1, Cat({{0xFB}, B(path)}));
            Bytes upload;
            for (uint8_t seq : {2, 3, 4}) {
                Bytes p = link.Receive(seq);
                EXPECT_EQ(p.size(), seq == 4 ? 3616u : 8192u);
                upload.insert(upload.end(), p.begin(), p.end());
            }
            EXPECT_TRUE(link.Receive(5).empty());
            EXPECT_EQ(upload, content);
            link.Send(6, {0, 200, 0, 2, 0, 0, 0});
        },
        [&](TMySqlSession& s) {
            SendQuery(s, "LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE t");
            EXPECT_EQ(s.affectedRows, 200);
        },
        &flags);
    EXPECT_TRUE(flags & dal::CLIENT_LOCAL_FILES);
    unlink(path.c_str());
}

// A server may ask for any file; the client sends only the one its statement named and
// answers every other request with the empty packet.
TEST(SessionLocalInfile, OtherRequests_AnsweredWithEmptyPacketAndRefused) {
    struct Case {
        const char* what;
        bool option;
        std::string query;
        std::string requested;
    } cases[] = {
        {"option off", false, "LOAD DATA LOCAL INFILE '/tmp/x' INTO TABLE t", "/tmp/x"},
        {"plain query", true, "SELECT 1", "/etc/passwd"},
        {"other file", true, "LOAD DATA LOCAL INFILE 'a.txt' INTO TABLE t", "/etc/passwd"},
        {"name only in a comment", true, "SELECT 1 /* LOAD DATA LOCAL INFILE '/etc/passwd' */",
         "/etc/passwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t flags = 0;
        Exchange(
            c.option,
            [&](Link& link) {
                link.Receive(0);
                link.Send(1, Cat({{0xFB}, B(c.requested)}));
                EXPECT_TRUE(link.Receive(2).empty());
                link.Send(3, OkPacket{}.Build());
                // The session is still in step with the server.
                EXPECT_EQ(link.Receive(0), Bytes{14});
                link.Send(1, OkPacket{}.Build());
            },
            [&](TMySqlSession& s) {
                try {
                    SendQuery(s, c.query);
                    ADD_FAILURE() << "the request was not refused";
                } catch (const EMySqlException& e) {
                    EXPECT_NE(platform::Utf16ToUtf8(e.Message()).find(c.requested),
                              std::string::npos);
                }
                s.Ping();
            },
            &flags);
        EXPECT_EQ((flags & dal::CLIENT_LOCAL_FILES) != 0, c.option);
    }
}

TEST(SessionLocalInfile, MissingFile_EmptyPacketAndServerAnswerBeforeTheError) {
    Exchange(
        true,
        [&](Link& link) {
            link.Receive(0);
            link.Send(1, Cat({{0xFB}, B("/nonexistent/qv.txt")}));
            EXPECT_TRUE(link.Receive(2).empty());
            link.Send(3, OkPacket{}.Build());
        },
        [&](TMySqlSession& s) {
            EXPECT_THROW(SendQuery(s, "LOAD DATA LOCAL INFILE '/nonexistent/qv.txt' INTO TABLE t"),
                         platform::Exception);
        });
}

TEST(SessionLocalInfile, ScannerFindsNamesThroughQuotingAndComments) {
    struct Case {
        std::string sql;
        std::vector<std::string> names;
    } cases[] = {
        {"LOAD DATA LOCAL INFILE 'a.txt' INTO TABLE t", {"a.txt"}},
        {"load data low_priority local infile \"b.txt\" into table t", {"b.txt"}},
        {"LOAD DATA CONCURRENT LOCAL INFILE 'it''s' INTO TABLE t", {"it's"}},
        {"LOAD DATA LOCAL INFILE 'c:\\\\dir\\\\f' INTO TABLE t", {"c:\\dir\\f", "c:\\\\dir\\\\f"}},
        {"/* x */ LOAD /* y */ DATA -- z\n LOCAL # w\n INFILE 'd' INTO TABLE t", {"d"}},
        {"/*!40000 LOAD DATA LOCAL INFILE 'e' INTO TABLE t */", {"e"}},
        {"SELECT 'LOAD DATA LOCAL INFILE ''f'''", {}},
        {"SELECT 1; LOAD DATA LOCAL INFILE 'g' INTO TABLE t; LOAD DATA LOCAL INFILE 'h'",
         {"g", "h"}},
        {"LOAD DATA INFILE 'server-side' INTO TABLE t", {}},
        {"SELECT `LOAD DATA LOCAL INFILE 'i'`", {}},
        {"SELECT 1 -- LOAD DATA LOCAL INFILE 'j'", {}},
        {"DO 1 --1; LOAD DATA LOCAL INFILE 'k'", {"k"}},  // "--1" is no comment
        {"LOAD DATA LOCAL INFILE 'unterminated", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(dal::LocalInfileNames(c.sql.data(), c.sql.size()), c.names);
    }
}

// Rows end at an end-of-data packet of at most 8 bytes; a 9-byte packet starting with 0xFE is
// a row whose value has an 8-byte length.
TEST(SessionResult, EndOfDataPacketsOf8And9Bytes) {
    Exchange(
        false,
        [](Link& link) {
            link.Receive(0);
            link.Send(1, {1});
            link.Send(2, ColumnDef{.name = "a"}.Build());
            link.Send(3, EofPacket{}.Build());
            link.Send(4, Cat({{0xFE}, Le(0, 8)}));
            link.Send(5, {0xFE, 1, 0, 0x22, 0, 0, 0, 0});
        },
        [](TMySqlSession& s) {
            SendQuery(s, "SELECT a");
            ASSERT_EQ(s.status, dal::msGetResult);
            ASSERT_EQ(s.fields.size(), 1u);
            EXPECT_EQ(s.fields[0].Name, "a");
            dal::TMySqlResultSet rs(&s);
            s.status = dal::msUseResult;
            dal::TMySqlBinds* binds = rs.GetBinds();
            ASSERT_TRUE(rs.Fetch(binds));
            EXPECT_FALSE(binds->Items[0].IsNull);
            EXPECT_EQ(binds->Items[0].Length, 0);
            EXPECT_FALSE(rs.Fetch(binds));
            EXPECT_TRUE(rs.GetEof());
            EXPECT_EQ(s.warningCount, 1);
            EXPECT_EQ(s.serverStatus, 0x22);
            EXPECT_EQ(s.status, dal::msReady);
        });
}

TEST(SessionResult, BadColumnDefinitions_RaiseAfterTheEndOfData) {
    struct Case {
        const char* what;
        std::vector<Bytes> defs;
        int code;
    } cases[] = {
        {"one definition fewer than announced",
         {ColumnDef{.name = "a"}.Build()},
         dal::CR_UNKNOWN_ERROR},
        {"fixed block too short",
         {ColumnDef{.name = "a"}.Build(), Cat({LenEnc(B("def")),
                                               LenEnc(B("db")),
                                               LenEnc(B("t")),
                                               LenEnc(B("t")),
                                               LenEnc(B("b")),
                                               LenEnc(B("b")),
                                               {3},
                                               {33, 0, 80}})},
         dal::CR_MALFORMED_PACKET},
        {"name longer than its packet",
         {ColumnDef{.name = "a"}.Build(), Cat({LenEnc(B("def")), {200}, B("db")})},
         dal::CR_MALFORMED_PACKET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exchange(
            false,
            [&](Link& link) {
                link.Receive(0);
                uint8_t seq = 1;
                link.Send(seq++, {2});
                for (const Bytes& d : c.defs) link.Send(seq++, d);
                link.Send(seq++, EofPacket{}.Build());
            },
            [&](TMySqlSession& s) {
                try {
                    SendQuery(s, "SELECT a, b");
                    ADD_FAILURE() << "the definitions were accepted";
                } catch (const EMySqlException& e) {
                    EXPECT_EQ(e.ErrorCode(), c.code);
                }
            });
    }
}

}  // namespace
