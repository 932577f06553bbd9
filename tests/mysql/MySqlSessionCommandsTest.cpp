// Query answers that MariaDB will not produce on request, played over an in-memory channel:
// LOCAL INFILE requests of a hostile server, exact upload framing, odd end-of-data packets and
// malformed column definitions.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mysql/MySqlResultSet.h"
#include "mysql/MySqlSession.h"
#include "net/CRDECUtil.h"
#include "platform/TextConvert.h"
#include "support/MySqlPackets.h"
#include "support/ScriptedChannel.h"

namespace {

using namespace packets;
using dal::EMySqlException;
using dal::TMySqlSession;
using testsupport::ScriptedChannel;

// A session that logs in with the native method over a scripted channel. A test adds to
// `server` what its commands exchange after the login, then connects and runs them.
class ScriptedSession {
public:
    explicit ScriptedSession(bool localInfile = false, const Greeting& greeting = Greeting())
        : fPending(std::make_unique<ScriptedChannel>()), server(*fPending) {
        server.ReportFaultsTo(&faults);
        server.Supply(Frame(0, greeting.Build()));
        server.ExpectPacket(1, [this](const Bytes& response) {
            ASSERT_GE(response.size(), 4u);
            handshake = response;
            sentFlags = dal::ReadUInt32LE(response.data());
        });
        server.Supply(Frame(2, OkPacket{}.Build()));
        session.SetLocalInfile(localInfile);
        session.SetTransportFactory([this] {
            dal::TMySqlTransport t;
            t.vio = std::move(fPending);
            t.hostInfo = u"memory";
            return t;
        });
    }

    void Connect() { session.Connect(u"memory", "alice", "pw", "", 3306, u"", 0); }

    void Query(const std::string& sql) {
        session.SimpleCommand(dal::scQuery, sql.data(), int(sql.size()), true);
        session.ReadQueryResult();
    }

    // Every step of the script was played; the session says goodbye and nothing else.
    void Finish() {
        ASSERT_EQ(server.StepsLeft(), 0u);
        server.Expect(Frame(0, {dal::scQuit}));
        EXPECT_NO_THROW(session.Close());
    }

    // Also when a command raised because the client left the script.
    ~ScriptedSession() { EXPECT_EQ(faults, ""); }

    std::string faults;  // what left the script; outlives the channel

private:
    std::unique_ptr<ScriptedChannel> fPending;  // until Connect hands it to the session

public:
    ScriptedChannel& server;  // owned by the session once connected
    TMySqlSession session;
    uint32_t sentFlags = 0;  // of the handshake response
    Bytes handshake;         // the whole response
};

Bytes QueryPacket(const std::string& sql) {
    return Frame(0, Cat({{dal::scQuery}, B(sql)}));
}

// The server asks for the file `name`.
Bytes LocalInfileRequest(uint8_t seq, const std::string& name) {
    return Frame(seq, Cat({{0xFB}, B(name)}));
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
    std::string sql = "LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE t";
    auto part = [&](size_t from, size_t size) {
        return Bytes(content.begin() + long(from), content.begin() + long(from + size));
    };
    ScriptedSession s(true);
    s.server.Expect(QueryPacket(sql))
        .Supply(LocalInfileRequest(1, path))
        .Expect(Frames(2, {part(0, 8192), part(8192, 8192), part(16384, 3616), {}}))
        .Supply(Frame(6, OkPacket{.affected = 200}.Build()));

    s.Connect();
    s.Query(sql);
    EXPECT_EQ(s.session.affectedRows, 200);
    EXPECT_TRUE(s.sentFlags & dal::CLIENT_LOCAL_FILES);
    s.Finish();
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
        ScriptedSession s(c.option);
        s.server.Expect(QueryPacket(c.query))
            .Supply(LocalInfileRequest(1, c.requested))
            .Expect(Frame(2, {}))
            .Supply(Frame(3, OkPacket{}.Build()))
            // The session is still in step with the server.
            .Expect(Frame(0, {dal::scPing}))
            .Supply(Frame(1, OkPacket{}.Build()));

        s.Connect();
        try {
            s.Query(c.query);
            ADD_FAILURE() << "the request was not refused";
        } catch (const EMySqlException& e) {
            EXPECT_NE(platform::Utf16ToUtf8(e.Message()).find(c.requested), std::string::npos);
        }
        s.session.Ping();
        EXPECT_EQ((s.sentFlags & dal::CLIENT_LOCAL_FILES) != 0, c.option);
        s.Finish();
    }
}

TEST(SessionLocalInfile, MissingFile_EmptyPacketAndServerAnswerBeforeTheError) {
    std::string sql = "LOAD DATA LOCAL INFILE '/nonexistent/qv.txt' INTO TABLE t";
    ScriptedSession s(true);
    s.server.Expect(QueryPacket(sql))
        .Supply(LocalInfileRequest(1, "/nonexistent/qv.txt"))
        .Expect(Frame(2, {}))
        .Supply(Frame(3, OkPacket{}.Build()));

    s.Connect();
    EXPECT_THROW(s.Query(sql), platform::Exception);
    s.Finish();
}

// An upload that fails on this side leaves the server running the rest of the text: its
// results are read away before the failure is raised, so that the next command gets its own
// answer and not the rows of a statement before it.
TEST(SessionLocalInfile, FailedUploadInText_LaterResultsReadAwayLinkInStep) {
    constexpr uint16_t Autocommit = 2;
    constexpr uint16_t More = Autocommit | dal::SERVER_MORE_RESULTS_EXISTS;
    const std::string missing = "/nonexistent/qv.txt";
    struct Case {
        const char* what;
        std::string query;
        std::string requested;
        std::vector<Bytes> later;  // the answers of the statements after the upload
        std::string message;       // part of the error raised
    };
    const std::vector<Case> cases = {
        {"missing file, then rows",
         "LOAD DATA LOCAL INFILE '" + missing + "' INTO TABLE t; SELECT a FROM t",
         missing,
         {ResultHeader(1), ColumnDef{}.Build(), EofPacket{.status = More}.Build(),
          TextRow{{"1"}}.Build(), TextRow{{std::nullopt}}.Build(), EofPacket{}.Build()},
         "qv.txt"},
        {"refused file, then two counts",
         "LOAD DATA LOCAL INFILE 'a.txt' INTO TABLE t; DELETE FROM t; DELETE FROM u",
         "/etc/passwd",
         {OkPacket{.affected = 4, .status = More}.Build(), OkPacket{.affected = 5}.Build()},
         "/etc/passwd"},
        {"missing file, then a failing statement",
         "LOAD DATA LOCAL INFILE '" + missing + "' INTO TABLE t; SELECT * FROM nowhere",
         missing,
         {ErrPacket{.code = 1146, .state = "42S02", .text = "no such table"}.Build()},
         "qv.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSession s(true);
        s.server.Expect(QueryPacket(c.query))
            .Supply(LocalInfileRequest(1, c.requested))
            .Expect(Frame(2, {}))
            .Supply(Frame(3, OkPacket{.status = More}.Build()));
        uint8_t seq = 4;
        for (const Bytes& packet : c.later) s.server.Supply(Frame(seq++, packet));
        s.server.Expect(Frame(0, {dal::scPing})).Supply(Frame(1, OkPacket{}.Build()));

        s.Connect();
        try {
            s.Query(c.query);
            ADD_FAILURE() << "the failed upload was reported as success";
        } catch (const platform::Exception& e) {
            EXPECT_NE(platform::Utf16ToUtf8(e.Message()).find(c.message), std::string::npos)
                << platform::Utf16ToUtf8(e.Message());
        }
        EXPECT_EQ(s.session.status, dal::msReady);
        EXPECT_FALSE(s.session.serverStatus & dal::SERVER_MORE_RESULTS_EXISTS);
        EXPECT_NO_THROW(s.session.Ping());
        s.Finish();
    }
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
    ScriptedSession s;
    s.server.Expect(QueryPacket("SELECT a"))
        .Supply(Frames(1, {ResultHeader(1), ColumnDef{.name = "a"}.Build(), EofPacket{}.Build(),
                           Cat({{0xFE}, Le(0, 8)}),
                           // Two bytes past the status still make an end-of-data packet.
                           Cat({EofPacket{.warnings = 1, .status = 0x22}.Build(), Le(0, 2)})}));

    s.Connect();
    s.Query("SELECT a");
    TMySqlSession& session = s.session;
    ASSERT_EQ(session.status, dal::msGetResult);
    ASSERT_EQ(session.fields.size(), 1u);
    EXPECT_EQ(session.fields[0].Name, "a");
    dal::TMySqlResultSet rs(&session);
    ASSERT_EQ(rs.GetFields().size(), 1u);
    EXPECT_EQ(rs.GetFields()[0].Name, "a");
    session.status = dal::msUseResult;
    dal::TMySqlBinds* binds = rs.GetBinds();
    ASSERT_TRUE(rs.Fetch(binds));
    EXPECT_FALSE(binds->Items[0].IsNull);
    EXPECT_EQ(binds->Items[0].Length, 0);
    EXPECT_FALSE(rs.Fetch(binds));
    EXPECT_TRUE(rs.GetEof());
    EXPECT_EQ(session.warningCount, 1);
    EXPECT_EQ(session.serverStatus, 0x22);
    EXPECT_EQ(session.status, dal::msReady);
    s.Finish();
}

// A procedure call's result freed unread: the OK packet that closes the call is read only
// when the end-of-data packet says that more follows, its status becomes the session's, and
// a next result that comes in its place keeps its header for the next read.
TEST(SessionResult, CallResultFreedUnread_ReadsOnlyWhatFollows) {
    constexpr uint16_t Autocommit = 2;
    constexpr uint16_t More = Autocommit | dal::SERVER_MORE_RESULTS_EXISTS;
    struct Case {
        const char* name;
        uint16_t endStatus;  // of the call's first result
        std::vector<Bytes> after;
        int32_t statusAfter;
        const char* nextColumn;  // of the result that follows, if one does
    };
    const Case cases[] = {
        {"last result", Autocommit, {}, Autocommit, nullptr},
        {"closing OK", More, {OkPacket{.affected = 3}.Build()}, Autocommit, nullptr},
        {"next result",
         More,
         {ResultHeader(1), ColumnDef{.name = "b"}.Build(), EofPacket{.status = More}.Build()},
         More,
         "b"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedSession s;
        std::vector<Bytes> answer = {ResultHeader(1), ColumnDef{.name = "a"}.Build(),
                                     EofPacket{}.Build(), TextRow{{"1"}}.Build(),
                                     EofPacket{.status = k.endStatus}.Build()};
        answer.insert(answer.end(), k.after.begin(), k.after.end());
        s.server.Expect(QueryPacket("CALL p()"));
        uint8_t seq = 1;
        for (const Bytes& packet : answer) s.server.Supply(Frame(seq++, packet));

        s.Connect();
        s.Query("CALL p()");
        TMySqlSession& session = s.session;
        session.SetSkipPacket(true);
        {
            dal::TMySqlResultSet rs(&session);
            session.status = dal::msUseResult;
            rs.ClearBuffer();
        }
        EXPECT_FALSE(session.GetSkipPacket());
        EXPECT_EQ(session.status, dal::msReady);
        EXPECT_EQ(session.serverStatus, k.statusAfter);
        if (k.nextColumn) {
            session.ReadQueryResult();
            ASSERT_EQ(session.fields.size(), 1u);
            EXPECT_EQ(session.fields[0].Name, k.nextColumn);
        }
        s.Finish();
    }
}

// Definitions are decoded one by one as they arrive; the packet layer is left with its one
// row stream for the rows that follow.
TEST(SessionResult, ColumnDefinitionsDecodedInOrderOverOneRowStream) {
    ScriptedSession s;
    s.server.Expect(QueryPacket("SELECT id, title, due"))
        .Supply(Frames(1, {ResultHeader(3), ColumnDef{.name = "id"}.Build(),
                           ColumnDef{.name = "title"}.Build(), ColumnDef{.name = "due"}.Build(),
                           EofPacket{.warnings = 2}.Build()}));

    s.Connect();
    s.Query("SELECT id, title, due");
    TMySqlSession& session = s.session;
    ASSERT_EQ(session.fields.size(), 3u);
    EXPECT_EQ(session.fields[0].Name, "id");
    EXPECT_EQ(session.fields[1].Name, "title");
    EXPECT_EQ(session.fields[2].Name, "due");
    EXPECT_EQ(session.net.GetRowCount(), 1);
    EXPECT_EQ(session.warningCount, 0);  // the end marker's count is not the query's
    s.Finish();
}

// MariaDB's extended capabilities are asked for only when the greeting offers them without the
// CLIENT_MYSQL bit, and then only those this client speaks; the answer leaves that bit out.
TEST(SessionHandshake, ExtendedCapabilitiesAskedOnlyOfAMariaDbGreeting) {
    constexpr size_t ExtendedAt = 4 + 4 + 1 + 19;  // flags, packet size, charset, filler
    struct Case {
        const char* what;
        uint32_t caps;
        uint32_t offered;
        uint32_t asked;
    } cases[] = {
        {"MySQL greeting", DefaultCaps, ExtCapCacheMetadata, 0},
        {"MariaDB offering nothing", DefaultCaps & ~CapMySql, 0, 0},
        {"MariaDB offering more", DefaultCaps & ~CapMySql, ExtCapCacheMetadata | 0x5,
         ExtCapCacheMetadata},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Greeting g;
        g.caps = c.caps;
        g.extendedCaps = c.offered;
        ScriptedSession s(false, g);
        s.Connect();
        ASSERT_GE(s.handshake.size(), ExtendedAt + 4);
        EXPECT_EQ(dal::ReadUInt32LE(s.handshake.data() + ExtendedAt), c.asked);
        EXPECT_EQ((s.sentFlags & CapMySql) == 0, c.asked != 0);
        EXPECT_EQ(s.session.GetCacheMetadata(), c.asked != 0);
        s.Finish();
    }
}

// With cached definitions agreed, every result header carries a byte that says whether the
// definitions follow. Without them the rows are read with the columns the caller knows; a
// header without definitions for a caller that knows none is malformed.
TEST(SessionResult, AnswerWithoutDefinitions_ReadWithTheKnownColumnsOnly) {
    Greeting g;
    g.caps = DefaultCaps & ~CapMySql;
    g.extendedCaps = ExtCapCacheMetadata;
    ScriptedSession s(false, g);
    const Bytes withDefinitions = Cat({ResultHeader(1), {1}});
    const Bytes withoutDefinitions = Cat({ResultHeader(1), {0}});
    s.server.Expect(QueryPacket("SELECT 1"))
        .Supply(Frames(1, {withDefinitions, ColumnDef{.name = "a"}.Build(), EofPacket{}.Build(),
                           TextRow{{"7"}}.Build(), EofPacket{}.Build()}));
    s.server.Expect(QueryPacket("SELECT 2"))
        .Supply(Frames(1, {withoutDefinitions, EofPacket{.warnings = 3}.Build(),
                           TextRow{{"8"}}.Build(), EofPacket{}.Build()}));
    s.server.Expect(QueryPacket("SELECT 3")).Supply(Frames(1, {withoutDefinitions}));

    s.Connect();
    TMySqlSession& session = s.session;
    auto run = [&](const std::string& sql, const dal::TMySqlColumns* known) {
        session.SimpleCommand(dal::scQuery, sql.data(), int(sql.size()), true);
        session.ReadQueryResult(known);
    };
    auto onlyValue = [&] {
        dal::TMySqlResultSet rs(&session);
        session.status = dal::msUseResult;
        dal::TMySqlBinds* binds = rs.GetBinds();
        EXPECT_TRUE(rs.Fetch(binds));
        const dal::TMySqlBind& value = binds->Items.at(0);
        std::string text(reinterpret_cast<const char*>(rs.GCHandleData()) + value.Offset,
                         size_t(value.Length));
        EXPECT_FALSE(rs.Fetch(binds));
        return text;
    };
    run("SELECT 1", nullptr);
    const dal::TMySqlColumns known = session.fields;
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(onlyValue(), "7");
    run("SELECT 2", &known);
    EXPECT_TRUE(session.fields.SameAs(known));
    EXPECT_EQ(onlyValue(), "8");
    try {
        run("SELECT 3", nullptr);
        ADD_FAILURE() << "rows of unknown columns were accepted";
    } catch (const EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), dal::CR_MALFORMED_PACKET);
    }
    EXPECT_EQ(session.fieldCount, 0);
    s.Finish();
}

// The answer to a query: its column definitions, then no rows.
Bytes ResultOf(const std::vector<Bytes>& definitions) {
    std::vector<Bytes> packets = {ResultHeader(definitions.size())};
    packets.insert(packets.end(), definitions.begin(), definitions.end());
    packets.push_back(EofPacket{}.Build());
    packets.push_back(EofPacket{}.Build());
    Bytes frames;
    uint8_t seq = 1;
    for (const Bytes& packet : packets) frames = Cat({frames, Frame(seq++, packet)});
    return frames;
}

std::vector<Bytes> Built(const std::vector<ColumnDef>& columns) {
    std::vector<Bytes> built;
    for (const ColumnDef& c : columns) built.push_back(c.Build());
    return built;
}

// Takes the pending result over and reads it to its end, so that the next query may go.
void DropResult(TMySqlSession& session) {
    dal::TMySqlResultSet rs(&session);
    session.status = dal::msUseResult;
    rs.ClearBuffer();
}

// A result whose column definitions are byte for byte those of the result before shares them
// with it instead of parsing them again; any difference is parsed anew, and the result after
// that gets its own columns back.
TEST(SessionResult, RepeatedColumnDefinitions_SharedOnlyWhileTheBytesAreEqual) {
    const std::vector<ColumnDef> first = {ColumnDef{.name = "id", .type = 3},
                                          ColumnDef{.name = "title"}};
    struct Case {
        const char* what;
        std::vector<ColumnDef> second;
        bool shared;
    } cases[] = {
        {"the same", first, true},
        {"another name", {first[0], ColumnDef{.name = "titles"}}, false},
        {"another type", {ColumnDef{.name = "id", .type = 8}, first[1]}, false},
        {"another length", {first[0], ColumnDef{.name = "title", .length = 81}}, false},
        {"another table", {first[0], ColumnDef{.name = "title", .table = "u"}}, false},
        {"one column more", {first[0], first[1], ColumnDef{.name = "due"}}, false},
        {"one column fewer", {first[0]}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSession s;
        const std::vector<ColumnDef>* expected[] = {&first, &c.second, &first};
        const std::string sql[] = {"SELECT 1", "SELECT 2", "SELECT 3"};
        for (int i = 0; i < 3; ++i)
            s.server.Expect(QueryPacket(sql[i])).Supply(ResultOf(Built(*expected[i])));

        s.Connect();
        TMySqlSession& session = s.session;
        dal::TMySqlColumns seen[3];
        for (int i = 0; i < 3; ++i) {
            s.Query(sql[i]);
            seen[i] = session.fields;
            ASSERT_EQ(seen[i].size(), expected[i]->size());
            for (size_t k = 0; k < seen[i].size(); ++k) {
                const ColumnDef& want = (*expected[i])[k];
                EXPECT_EQ(seen[i][k].Name, want.name);
                EXPECT_EQ(seen[i][k].Table, want.table);
                EXPECT_EQ(seen[i][k].MyType, want.type);
                EXPECT_EQ(seen[i][k].Length, want.length);
            }
            DropResult(session);
        }
        EXPECT_EQ(seen[1].SameAs(seen[0]), c.shared);
        EXPECT_EQ(seen[2].SameAs(seen[1]), c.shared);
        s.Finish();
    }
}

// A repeat is recognised however its bytes arrive: with the result header in one receive (the
// whole run compared at once), a few bytes a receive (definition by definition), or cut inside
// a header. One byte changed makes it a new set of definitions, and a repeat numbered out of
// order is refused like any packet.
TEST(SessionResult, RepeatedColumnDefinitions_RecognisedHoweverTheyArrive) {
    const std::vector<ColumnDef> first = {ColumnDef{.name = "id", .type = 3},
                                          ColumnDef{.name = "title"}, ColumnDef{.name = "due"}};
    const std::vector<ColumnDef> renamed = {first[0], first[1], ColumnDef{.name = "dug"}};
    struct Case {
        const char* what;
        size_t piece;  // bytes a receive; 0: the whole answer at once
        const std::vector<ColumnDef>* second;
    } cases[] = {
        {"whole", 0, &first},
        {"a byte a receive", 1, &first},
        {"cut in headers", 6, &first},
        {"whole, one byte changed", 0, &renamed},
        {"in pieces, one byte changed", 7, &renamed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSession s;
        s.server.Expect(QueryPacket("SELECT 1")).Supply(ResultOf(Built(first)));
        s.server.Expect(QueryPacket("SELECT 2"));
        const Bytes answer = ResultOf(Built(*c.second));
        const size_t piece = c.piece ? c.piece : answer.size();
        for (size_t at = 0; at < answer.size(); at += piece)
            s.server.Supply(Bytes(answer.begin() + ptrdiff_t(at),
                                  answer.begin() + ptrdiff_t(std::min(answer.size(), at + piece))));
        s.server.Expect(QueryPacket("SELECT 3")).Supply(ResultOf(Built(first)));

        s.Connect();
        TMySqlSession& session = s.session;
        s.Query("SELECT 1");
        const dal::TMySqlColumns before = session.fields;
        DropResult(session);
        s.Query("SELECT 2");
        const dal::TMySqlColumns second = session.fields;
        ASSERT_EQ(second.size(), c.second->size());
        for (size_t k = 0; k < second.size(); ++k) EXPECT_EQ(second[k].Name, (*c.second)[k].name);
        EXPECT_EQ(second.SameAs(before), c.second == &first);
        DropResult(session);
        // The session's next answer is read in step after the skipped run.
        s.Query("SELECT 3");
        EXPECT_EQ(session.fields.SameAs(second), c.second == &first);
        DropResult(session);
        s.Finish();
    }

    ScriptedSession s;
    const std::vector<Bytes> defs = Built(first);
    s.server.Expect(QueryPacket("SELECT 1")).Supply(ResultOf(defs));
    s.server.Expect(QueryPacket("SELECT 2"))
        .Supply(Cat({Frame(1, ResultHeader(3)), Frame(2, defs[0]), Frame(3, defs[1]),
                     Frame(5, defs[2]), Frame(6, EofPacket{}.Build())}));
    s.Connect();
    s.Query("SELECT 1");
    DropResult(s.session);
    try {
        s.Query("SELECT 2");
        ADD_FAILURE() << "a definition out of order was accepted";
    } catch (const EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), dal::ER_NET_PACKETS_OUT_OF_ORDER);
    }
}

// A repeat that breaks off in a malformed definition raises like any other and leaves the
// definitions read before it to the next result.
TEST(SessionResult, MalformedRepeatOfColumnDefinitions_RaisesAndKeepsTheGoodOnes) {
    const std::vector<Bytes> good = Built({ColumnDef{.name = "a"}, ColumnDef{.name = "b"}});
    ScriptedSession s;
    s.server.Expect(QueryPacket("SELECT 1")).Supply(ResultOf(good));
    s.server.Expect(QueryPacket("SELECT 2"))
        .Supply(Frames(1, {ResultHeader(2), good[0], ColumnDef{.name = "b"}.BuildCutFixedBlock(),
                           EofPacket{}.Build()}));
    s.server.Expect(QueryPacket("SELECT 3")).Supply(ResultOf(good));

    s.Connect();
    TMySqlSession& session = s.session;
    s.Query("SELECT 1");
    const dal::TMySqlColumns before = session.fields;
    DropResult(session);
    try {
        s.Query("SELECT 2");
        ADD_FAILURE() << "the definitions were accepted";
    } catch (const EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), dal::CR_MALFORMED_PACKET);
    }
    EXPECT_EQ(session.status, dal::msReady);
    s.Query("SELECT 3");
    ASSERT_EQ(session.fields.size(), 2u);
    EXPECT_EQ(session.fields[1].Name, "b");
    EXPECT_TRUE(session.fields.SameAs(before));
    DropResult(session);
    s.Finish();
}

// The client reads the definitions up to their end-of-data packet before it raises, so that
// nothing of the answer is left on the link.
TEST(SessionResult, BadColumnDefinitions_RaiseAfterTheEndOfData) {
    struct Case {
        const char* what;
        std::vector<Bytes> defs;
        int code;
    } cases[] = {
        {"one definition fewer than announced",
         {ColumnDef{.name = "a"}.Build()},
         dal::CR_UNKNOWN_ERROR},
        {"one definition more than announced",
         {ColumnDef{.name = "a"}.Build(), ColumnDef{.name = "b"}.Build(),
          ColumnDef{.name = "c"}.Build()},
         dal::CR_UNKNOWN_ERROR},
        {"fixed block too short",
         {ColumnDef{.name = "a"}.Build(), ColumnDef{.name = "b"}.BuildCutFixedBlock()},
         dal::CR_MALFORMED_PACKET},
        {"name longer than its packet",
         {ColumnDef{.name = "a"}.Build(), Cat({LenEnc(B("def")), {200}, B("db")})},
         dal::CR_MALFORMED_PACKET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSession s;
        // One packet a receive, so that a client that stopped early leaves steps unplayed.
        uint8_t seq = 1;
        s.server.Expect(QueryPacket("SELECT a, b")).Supply(Frame(seq++, ResultHeader(2)));
        for (const Bytes& d : c.defs) s.server.Supply(Frame(seq++, d));
        s.server.Supply(Frame(seq++, EofPacket{}.Build()));

        s.Connect();
        try {
            s.Query("SELECT a, b");
            ADD_FAILURE() << "the definitions were accepted";
        } catch (const EMySqlException& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
        }
        s.Finish();
    }
}

}  // namespace
