// The MySQL driver connection, its text command and its transactions against the test
// server: what the server accepts of what the driver sends, and how it answers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DriverConnection.h"
#include "mysql/MyClasses.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TestSwitches.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

using dal::EMyError;
using dal::TMySQLConnection;
using driver_test::BackEnd;
using driver_test::BackEndName;
using driver_test::Connection;
using driver_test::NewConnection;
using driver_test::QueryValue;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// The error code and fatality of the EMyError that action raises; -1 when it raises none.
struct RaisedError {
    int32_t code = -1;
    bool fatal = false;
    bool keyViolation = false;
    std::string message;
};

template <class Action>
RaisedError ErrorOf(Action&& action) {
    RaisedError raised;
    try {
        action();
    } catch (const EMyError& e) {
        raised = {e.GetErrorCode(), e.IsFatalError(), e.IsKeyViolation(), Utf16ToUtf8(e.Message())};
    }
    return raised;
}

class MySQLConnectionServer : public testing::TestWithParam<BackEnd> {
protected:
    Connection Open(const testsupport::TestServer& server) {
        Connection c = NewConnection(server, GetParam());
        c->Connect(u"");
        return c;
    }
};

INSTANTIATE_TEST_SUITE_P(BackEnds, MySQLConnectionServer, driver_test::SuiteBackEnds(),
                         BackEndName);

// ---------------------------------------------------------------------------------------
// Charset

struct CharsetCase {
    const char* name;
    bool useUnicode;
    const char16_t* charset;
    unsigned codePage;
    const char* client;  // @@character_set_client as the server names it
    uint16_t charLength;
    std::u16string text;  // stored through the session into a utf8mb4 column
    const char* hex;
};

const CharsetCase CharsetCases[] = {
    {"UnicodeUtf8mb4", true, u"utf8mb4", 1252, "utf8mb4", 4, u"\U0001F600", "F09F9880"},
    {"Unicode", true, u"", 1252, "utf8mb3", 3, u"\u0151", "C591"},
    {"Utf8mb3", false, u"utf8mb3", 1252, "utf8mb3", 3, u"\u0151", "C591"},
    {"CodePage1252", false, u"", 1252, "latin1", 1, u"\u00E9", "C3A9"},
    {"CodePage1251", false, u"", 1251, "cp1251", 1, u"\u0416", "D096"},
    // No charset for the code page: nothing is announced, and the server reads the bytes
    // in the charset of the login (latin1).
    {"UnlistedCodePage", false, u"", 28595, "latin1", 1, u"\u0416", "C2B6"},
};

void PrintTo(const CharsetCase& c, std::ostream* os) {
    *os << c.name;
}

class MySQLConnectionCharsetServer : public testing::TestWithParam<CharsetCase> {};

TEST_P(MySQLConnectionCharsetServer, SetNamesAnnouncesTheCharsetTextTravelsIn) {
    REQUIRE_TEST_SERVER(server);
    const CharsetCase& c = GetParam();
    auto codePage = qvtest::ScopedCodePage(c.codePage);
    Connection connection = NewConnection(*server, BackEnd::Direct);
    connection->SetProp(dal::prUseUnicode, c.useUnicode);
    connection->SetProp(dal::prCharset, c.charset);
    connection->Connect(u"");

    EXPECT_EQ(QueryValue(*connection, "SELECT @@character_set_client"), c.client);
    EXPECT_EQ(QueryValue(*connection, "SELECT @@character_set_results"), c.client);
    EXPECT_EQ(connection->GetDBCharLength(), c.charLength);

    const std::string table = std::string("conn_charset_") + c.name;
    connection->ExecCommand(Utf8ToUtf16("DROP TABLE IF EXISTS " + table));
    connection->ExecCommand(
        Utf8ToUtf16("CREATE TABLE " + table + " (v VARCHAR(10) CHARACTER SET utf8mb4)"));
    connection->ExecCommand(u"INSERT INTO " + Utf8ToUtf16(table) + u" VALUES ('" + c.text + u"')");
    EXPECT_EQ(QueryValue(*connection, "SELECT HEX(v) FROM " + table), c.hex);
    connection->ExecCommand(Utf8ToUtf16("DROP TABLE " + table));
}

// Cases of one back end: the embedded binary leaves them to the integration binary.
#ifndef QV_EMBEDDED_BACKEND
INSTANTIATE_TEST_SUITE_P(Charsets, MySQLConnectionCharsetServer, testing::ValuesIn(CharsetCases),
                         [](const auto& info) { return std::string(info.param.name); });
#else
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MySQLConnectionCharsetServer);
#endif

// Switching to Unicode on an open session: the text that follows goes as UTF-8.
TEST_P(MySQLConnectionServer, SetNamesOnAnOpenSessionChangesHowTextTravels) {
    REQUIRE_TEST_SERVER(server);
    auto codePage = qvtest::ScopedCodePage(1252);
    Connection c = Open(*server);
    c->ExecCommand(u"DROP TABLE IF EXISTS conn_open_names");
    c->ExecCommand(u"CREATE TABLE conn_open_names (v VARCHAR(10) CHARACTER SET utf8mb4)");
    c->SetProp(dal::prUseUnicode, true);
    EXPECT_EQ(QueryValue(*c, "SELECT @@character_set_client"), "utf8mb3");
    c->ExecCommand(u"INSERT INTO conn_open_names VALUES ('\u0151')");
    c->SetProp(dal::prUseUnicode, false);
    EXPECT_EQ(QueryValue(*c, "SELECT @@character_set_client"), "latin1");
    c->ExecCommand(u"INSERT INTO conn_open_names VALUES ('\u00E9')");
    EXPECT_EQ(QueryValue(*c, "SELECT GROUP_CONCAT(HEX(v) ORDER BY v) FROM conn_open_names"),
              "C3A9,C591");
    c->ExecCommand(u"DROP TABLE conn_open_names");
}

// ---------------------------------------------------------------------------------------
// Transports

// The local socket is named after the comma of the server text; shared memory has no
// transport here.
TEST_P(MySQLConnectionServer, LocalSocketAfterTheCommaAndNoSharedMemory) {
    REQUIRE_TEST_SERVER(server);
    SKIP_ON_EMBEDDED(GetParam(), "it has no socket or shared memory to name");
    Connection local = NewConnection(*server, GetParam());
    local->SetProp(dal::prProtocol, int(dal::mpPipe));
    local->SetProp(dal::prServer, Utf8ToUtf16("localhost," + server->socket));
    local->SetProp(dal::prPort, 1);  // nothing listens there: the login must not go by TCP
    local->Connect(u"");
    // The server calls a client on its socket "localhost", one over TCP "127.0.0.1".
    EXPECT_EQ(QueryValue(*local, "SELECT SUBSTRING_INDEX(USER(), '@', -1)"), "localhost");

    Connection memory = NewConnection(*server, GetParam());
    memory->SetProp(dal::prProtocol, int(dal::mpMemory));
    memory->SetProp(dal::prServer, Utf8ToUtf16(server->host + ",qvshm"));
    const RaisedError e = ErrorOf([&] { memory->Connect(u""); });
    // Each back end refuses it in its own words.
    if (GetParam() == BackEnd::Direct) {
        EXPECT_EQ(e.code, 2046);
        EXPECT_EQ(e.message, "Wrong or unknown protocol");
    } else {
        EXPECT_EQ(e.code, 2054);
        EXPECT_EQ(e.message, "This feature is not implemented or disabled");
    }
    EXPECT_FALSE(memory->GetConnected());
}

// ---------------------------------------------------------------------------------------
// Isolation level

TEST_P(MySQLConnectionServer, IsolationLevelOfTheSession) {
    REQUIRE_TEST_SERVER(server);
    struct Case {
        dal::TCRIsolationLevel level;
        const char* server;
    };
    // Read committed sends nothing: the session keeps the server's default.
    const Case cases[] = {{dal::ilReadCommitted, "REPEATABLE-READ"},
                          {dal::ilReadUnCommitted, "READ-UNCOMMITTED"},
                          {dal::ilRepeatableRead, "REPEATABLE-READ"},
                          {dal::ilIsolated, "SERIALIZABLE"}};
    for (const Case& c : cases) {
        Connection connection = NewConnection(*server, GetParam());
        connection->SetProp(dal::prIsolationLevel, int(c.level));
        connection->Connect(u"");
        EXPECT_EQ(QueryValue(*connection, "SELECT @@session.tx_isolation"), c.server);
    }
    Connection c = Open(*server);
    c->SetIsolationLevel(dal::ilIsolated);
    EXPECT_EQ(QueryValue(*c, "SELECT @@session.tx_isolation"), "SERIALIZABLE");
    EXPECT_THROW(c->SetIsolationLevel(dal::ilSnapshot), platform::Exception);
    EXPECT_EQ(QueryValue(*c, "SELECT @@session.tx_isolation"), "SERIALIZABLE");
}

// ---------------------------------------------------------------------------------------
// Errors

TEST_P(MySQLConnectionServer, WrongPasswordGetsTheServersRefusal) {
    REQUIRE_TEST_SERVER(server);
    SKIP_ON_EMBEDDED(GetParam(), "it checks no accounts, passwords or privileges");
    Connection c = NewConnection(*server, GetParam());
    c->SetProp(dal::prPassword, u"not the password");
    const RaisedError e = ErrorOf([&] { c->Connect(u""); });
    EXPECT_EQ(e.code, 1045);
    // The server's text; the direct back end keeps the SQL state it starts with.
    const std::string state = GetParam() == BackEnd::Direct ? "#28000" : "";
    EXPECT_EQ(e.message, state + "Access denied for user '" + server->user + "'@'" + server->host +
                             "' (using password: YES)");
    EXPECT_FALSE(e.fatal);
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(c->GetMySQL(), nullptr);
}

// A password goes as UTF-8 on a UTF-8 session and in the code page otherwise; the server
// compares the bytes with those it was given in UTF-8.
TEST_P(MySQLConnectionServer, PasswordTravelsInTheSessionCharset) {
    REQUIRE_TEST_SERVER(server);
    SKIP_ON_EMBEDDED(GetParam(), "it checks no accounts, passwords or privileges");
    auto codePage = qvtest::ScopedCodePage(1252);
    Connection admin = NewConnection(*server, GetParam());
    admin->SetProp(dal::prUseUnicode, true);
    admin->Connect(u"");
    admin->ExecCommand(u"DROP USER IF EXISTS 'qv_conn_utf8'@'127.0.0.1'");
    admin->ExecCommand(u"CREATE USER 'qv_conn_utf8'@'127.0.0.1' IDENTIFIED BY 'p\u00E4ss'");
    struct Case {
        bool useUnicode;
        int32_t error;  // -1: logged in
    };
    const Case cases[] = {{true, -1}, {false, 1045}};
    for (const Case& c : cases) {
        Connection login = NewConnection(*server, GetParam());
        login->SetProp(dal::prUsername, u"qv_conn_utf8");
        login->SetProp(dal::prPassword, u"p\u00E4ss");
        login->SetProp(dal::prDatabase, u"");
        login->SetProp(dal::prUseUnicode, c.useUnicode);
        EXPECT_EQ(ErrorOf([&] { login->Connect(u""); }).code, c.error) << c.useUnicode;
        EXPECT_EQ(login->GetConnected(), c.error == -1);
    }
    admin->ExecCommand(u"DROP USER 'qv_conn_utf8'@'127.0.0.1'");
}

// An account and a database whose names hold characters beyond ASCII: on a UTF-8 session
// their UTF-8 bytes include 0x81, 0x8D, 0x90 and 0x9D, which code page 1252 cannot carry.
struct LoginTextCase {
    const char* name;
    bool useUnicode;
    const char16_t* charset;
    std::u16string user;
    std::u16string password;
    std::u16string database;
};

const std::u16string LatinLetters = u"\u00C1\u00CD\u00D0";  // A and I acute, Eth
const std::u16string CyrillicLetters = u"\u0410\u041D";     // A, En

const LoginTextCase LoginTextCases[] = {
    {"Utf8", true, u"", u"qv_u" + LatinLetters + CyrillicLetters,
     u"p" + LatinLetters + CyrillicLetters, u"qv_db_u" + LatinLetters + CyrillicLetters},
    {"Utf8mb4", true, u"utf8mb4", u"qv_m" + LatinLetters + CyrillicLetters,
     u"p" + CyrillicLetters + LatinLetters, u"qv_db_m" + CyrillicLetters + LatinLetters},
    {"CodePage1252", false, u"", u"qv_l" + LatinLetters, u"p" + LatinLetters,
     u"qv_db_l" + LatinLetters},
};

void PrintTo(const LoginTextCase& c, std::ostream* os) {
    *os << c.name;
}

class MySQLConnectionLoginTextServer : public testing::TestWithParam<LoginTextCase> {};

// The account logs in with its database selected at connect, and selects it by the database
// property on a session opened without one.
TEST_P(MySQLConnectionLoginTextServer, AccountAndDatabaseNamedBeyondAscii) {
    REQUIRE_TEST_SERVER(server);
    const LoginTextCase& c = GetParam();
    auto codePage = qvtest::ScopedCodePage(1252);
    // The server keeps the hash of the password's bytes in the charset it was given in, which
    // must be the one the login sends.
    Connection admin = NewConnection(*server, BackEnd::Direct);
    admin->SetProp(dal::prUseUnicode, c.useUnicode);
    admin->Connect(u"");
    const std::u16string account = u"'" + c.user + u"'@'127.0.0.1'";
    const std::u16string database = u"`" + c.database + u"`";
    auto dropBoth = [&] {
        admin->ExecCommand(u"DROP USER IF EXISTS " + account);
        admin->ExecCommand(u"DROP DATABASE IF EXISTS " + database);
    };
    dropBoth();
    admin->ExecCommand(u"CREATE DATABASE " + database);
    admin->ExecCommand(u"CREATE USER " + account + u" IDENTIFIED BY '" + c.password + u"'");
    admin->ExecCommand(u"GRANT ALL ON " + database + u".* TO " + account);
    // What the server names come back in the session's charset.
    const std::string user = c.useUnicode ? Utf16ToUtf8(c.user) : platform::UnicodeToAnsi(c.user);
    const std::string databaseName =
        c.useUnicode ? Utf16ToUtf8(c.database) : platform::UnicodeToAnsi(c.database);

    for (bool atConnect : {true, false}) {
        SCOPED_TRACE(atConnect ? "selected at connect" : "selected by the property");
        Connection login = NewConnection(*server, BackEnd::Direct);
        login->SetProp(dal::prUseUnicode, c.useUnicode);
        login->SetProp(dal::prCharset, c.charset);
        login->SetProp(dal::prUsername, c.user);
        login->SetProp(dal::prPassword, c.password);
        login->SetProp(dal::prDatabase, atConnect ? c.database : u"");
        const RaisedError e = ErrorOf([&] { login->Connect(u""); });
        ASSERT_EQ(e.code, -1) << e.message;
        EXPECT_EQ(QueryValue(*login, "SELECT SUBSTRING_INDEX(USER(), '@', 1)"), user);
        if (!atConnect) {
            EXPECT_EQ(QueryValue(*login, "SELECT DATABASE()"), "NULL");
            login->SetProp(dal::prDatabase, c.database);
        }
        EXPECT_EQ(QueryValue(*login, "SELECT DATABASE()"), databaseName);
    }
    dropBoth();
}

// Cases of one back end: the embedded binary leaves them to the integration binary.
#ifndef QV_EMBEDDED_BACKEND
INSTANTIATE_TEST_SUITE_P(Charsets, MySQLConnectionLoginTextServer,
                         testing::ValuesIn(LoginTextCases),
                         [](const auto& info) { return std::string(info.param.name); });
#else
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MySQLConnectionLoginTextServer);
#endif

TEST_P(MySQLConnectionServer, DuplicateKeyIsAKeyViolationAndTheSessionGoesOn) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->ExecCommand(u"DROP TABLE IF EXISTS conn_keys");
    c->ExecCommand(u"CREATE TABLE conn_keys (id INT PRIMARY KEY)");
    c->ExecCommand(u"INSERT INTO conn_keys VALUES (1)");
    const RaisedError single =
        ErrorOf([&] { c->ExecCommand(u"INSERT INTO conn_keys VALUES (1)"); });
    // In a text of two statements the second one's failure comes when the results are read.
    const RaisedError second = ErrorOf([&] {
        c->ExecCommand(u"INSERT INTO conn_keys VALUES (2); INSERT INTO conn_keys VALUES (2)");
    });
    for (const RaisedError& e : {single, second}) {
        EXPECT_EQ(e.code, 1062);
        EXPECT_TRUE(e.keyViolation);
        EXPECT_FALSE(e.fatal);
        EXPECT_NE(e.message.find("Duplicate entry"), std::string::npos) << e.message;
    }
    EXPECT_TRUE(c->CheckIsValid());
    EXPECT_EQ(QueryValue(*c, "SELECT COUNT(*) FROM conn_keys"), "2");
    c->ExecCommand(u"DROP TABLE conn_keys");
}

// A server message quotes the value it names as the session's charset has it: on a UTF-8
// session as UTF-8 (with bytes such as 0x81 and 0x9D, which code page 1252 cannot carry),
// on another in the code page; either way the text reads as the value.
TEST_P(MySQLConnectionServer, ServerMessageQuotesAValueBeyondAsciiIntact) {
    REQUIRE_TEST_SERVER(server);
    auto codePage = qvtest::ScopedCodePage(1252);
    struct Case {
        bool useUnicode;
        std::u16string value;
    } cases[] = {
        {true, u"\u0141\u00F3d\u017A \u0410\u041D \u00DD\u00C1"},
        {false, u"D\u00FCsseldorf \u00C6\u00D8\u00C5"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.useUnicode ? "UTF-8" : "code page");
        Connection c = NewConnection(*server, GetParam());
        c->SetProp(dal::prUseUnicode, k.useUnicode);
        c->Connect(u"");
        c->ExecCommand(u"DROP TABLE IF EXISTS conn_message");
        c->ExecCommand(u"CREATE TABLE conn_message (name VARCHAR(40) PRIMARY KEY) CHARSET utf8mb4");
        const std::u16string insert = u"INSERT INTO conn_message VALUES ('" + k.value + u"')";
        c->ExecCommand(insert);
        const RaisedError e = ErrorOf([&] { c->ExecCommand(insert); });
        EXPECT_EQ(e.code, 1062);
        EXPECT_NE(e.message.find("'" + Utf16ToUtf8(k.value) + "'"), std::string::npos) << e.message;
        c->ExecCommand(u"DROP TABLE conn_message");
    }
}

TEST_P(MySQLConnectionServer, SyntaxErrorNamesItsLine) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    int32_t line = -1;
    try {
        c->ExecCommand(u"SELECT 1\nFROM\nWHERE");
    } catch (const EMyError& e) {
        EXPECT_EQ(e.GetErrorCode(), 1064);
        line = e.GetLineNumber();
    }
    EXPECT_EQ(line, 3);
}

// A statement's error comes as EMyError with the statement's code and the server's text; a
// UTF-8 session's text is read as UTF-8.
TEST_P(MySQLConnectionServer, StatementErrorIsTheStatementsOwn) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->SetProp(dal::prUseUnicode, platform::Variant(true));
    dal::TMySQLAPI& api = *c->GetMySQLAPI();
    dal::PMYSQL_STMT stmt = api.mysql_stmt_init(c->GetMySQL());
    ASSERT_NE(stmt, nullptr);
    const std::string sql = "SELECT 1 FROM WHERE \xc3\xa9";
    const int32_t status = api.mysql_stmt_prepare(stmt, sql.data(), uint32_t(sql.size()));
    const RaisedError raised = ErrorOf([&] { c->CheckStmt(stmt, status, nullptr); });
    api.mysql_stmt_close(stmt);
    EXPECT_EQ(raised.code, 1064);
    EXPECT_NE(raised.message.find("\xc3\xa9"), std::string::npos) << raised.message;
    EXPECT_NO_THROW(c->CheckStmt(stmt, 0, nullptr));
}

// A killed session is lost for good: the error is fatal and the session no longer valid.
TEST_P(MySQLConnectionServer, KilledSessionErrorsAreFatal) {
    REQUIRE_TEST_SERVER(server);
    SKIP_ON_EMBEDDED(GetParam(), "its sessions have no thread id to kill or look up");
    struct Case {
        bool bySelf;
        int32_t code;
    };
    // Killed by another session the link just closes (2013); killing itself, the server
    // answers with MariaDB's "Connection was killed".
    const Case cases[] = {{false, 2013}, {true, 1927}};
    for (const Case& c : cases) {
        Connection victim = Open(*server);
        RaisedError e;
        if (c.bySelf) {
            e = ErrorOf([&] { victim->ExecCommand(u"KILL CONNECTION_ID()"); });
        } else {
            Connection killer = Open(*server);
            killer->ExecCommand(u"KILL " + platform::UIntToStr(victim->GetThreadId()));
            e = ErrorOf([&] { victim->ExecCommand(u"SELECT 1"); });
        }
        EXPECT_EQ(e.code, c.code) << e.message;
        EXPECT_TRUE(e.fatal);
        EXPECT_FALSE(victim->CheckIsValid());
    }
}

TEST_P(MySQLConnectionServer, HandlerClearingFailMakesTheErrorSilent) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    int32_t seen = 0;
    c->SetOnError(
        [&](platform::Exception& e, bool& fail, bool&, bool&, int32_t, dal::TConnLostCause&) {
            if (auto* error = dynamic_cast<EMyError*>(&e)) seen = error->GetErrorCode();
            fail = false;
        });
    EXPECT_THROW(c->ExecCommand(u"SELEC 1"), platform::EAbort);
    EXPECT_EQ(seen, 1064);
    EXPECT_EQ(QueryValue(*c, "SELECT 2"), "2");
}

// ---------------------------------------------------------------------------------------
// Session values and handles

TEST_P(MySQLConnectionServer, LastInsertIdAfterAnAutoIncrementInsert) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->ExecCommand(u"DROP TABLE IF EXISTS conn_autoinc");
    c->ExecCommand(
        u"CREATE TABLE conn_autoinc (id BIGINT AUTO_INCREMENT PRIMARY KEY, v INT) "
        u"AUTO_INCREMENT = 5000000000");
    platform::Variant id;
    c->ExecCommand(u"INSERT INTO conn_autoinc (v) VALUES (1)");
    c->GetProp(dal::prLastInsertId, id);
    EXPECT_EQ(id.AsInt64(), 5000000000);
    c->ExecCommand(u"INSERT INTO conn_autoinc (v) VALUES (2)");
    c->GetProp(dal::prLastInsertId, id);
    EXPECT_EQ(id.AsInt64(), 5000000001);
    c->ExecCommand(u"DROP TABLE conn_autoinc");
}

TEST_P(MySQLConnectionServer, BorrowedHandleStaysOpen) {
    REQUIRE_TEST_SERVER(server);
    Connection owner = Open(*server);
    const std::string id = QueryValue(*owner, "SELECT CONNECTION_ID()");
    {
        Connection borrower = NewConnection(*server, GetParam());
        borrower->AssignConnect(owner.get());
        ASSERT_TRUE(borrower->GetConnected());
        EXPECT_EQ(QueryValue(*borrower, "SELECT CONNECTION_ID()"), id);
        borrower->ExecCommand(u"SET @borrowed = 42");
        borrower->Disconnect();
    }
    EXPECT_TRUE(owner->CheckIsValid());
    EXPECT_EQ(QueryValue(*owner, "SELECT @borrowed"), "42");
    EXPECT_EQ(QueryValue(*owner, "SELECT CONNECTION_ID()"), id);
}

// ---------------------------------------------------------------------------------------
// Command

TEST_P(MySQLConnectionServer, CommandCountsRowsTheStatementFound) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->ExecCommand(u"DROP TABLE IF EXISTS conn_rows");
    c->ExecCommand(u"CREATE TABLE conn_rows (id INT PRIMARY KEY, v INT)");
    struct Case {
        const char16_t* sql;
        int32_t rows;
    };
    const Case cases[] = {
        {u"INSERT INTO conn_rows VALUES (1, 1), (2, 2), (3, 3)", 3},
        {u"UPDATE conn_rows SET v = v + 1 WHERE id < 3", 2},
        // A row found but left unchanged still counts.
        {u"UPDATE conn_rows SET v = v WHERE id = 3", 1},
        {u"DELETE FROM conn_rows WHERE id > 5", 0},
        // The rows of a SELECT are consumed; it reports none.
        {u"SELECT * FROM conn_rows", 0},
        // Of a text of several statements the first one counts.
        {u"DELETE FROM conn_rows WHERE id = 1; DELETE FROM conn_rows", 1},
    };
    for (const Case& k : cases) {
        std::unique_ptr<dal::TCRCommand> command(c->GetCommandClass()->Create());
        command->SetConnection(c.get());
        command->SetSQL(k.sql);
        c->InitCommandProp(command.get());
        command->Execute();
        EXPECT_EQ(command->GetCursorState(), dal::csInactive);
        platform::Variant rows;
        command->GetProp(dal::prRowsAffected, rows);
        EXPECT_EQ(rows.AsInteger(), k.rows) << Utf16ToUtf8(k.sql);
    }
    EXPECT_EQ(QueryValue(*c, "SELECT COUNT(*) FROM conn_rows"), "0");
    c->ExecCommand(u"DROP TABLE conn_rows");
}

// A routine with a labelled block is created as written; calling it, the results of its
// SELECTs and the call's own end are all consumed.
TEST_P(MySQLConnectionServer, LabelledRoutineIsCreatedAndItsCallConsumed) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->ExecCommand(u"DROP PROCEDURE IF EXISTS conn_labelled");
    c->ExecCommand(
        u"CREATE PROCEDURE conn_labelled() body:BEGIN SELECT 1; SELECT 2; SET @done = 'yes'; "
        u"LEAVE body; SET @done = 'no'; END");
    c->ExecCommand(u"CALL conn_labelled()");
    EXPECT_EQ(QueryValue(*c, "SELECT @done"), "yes");
    c->ExecCommand(u"DROP PROCEDURE conn_labelled");
}

// A record set's command stops at the first result with columns and leaves it open; Close
// consumes it and every result after it.
TEST_P(MySQLConnectionServer, CommandOfARecordSetOpensTheFirstResultWithColumns) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->ExecCommand(u"DROP TABLE IF EXISTS conn_walk");
    c->ExecCommand(u"CREATE TABLE conn_walk (id INT)");
    std::unique_ptr<dal::TMySQLCommand> command(platform::Create<dal::TMySQLCommand>());
    command->SetConnection(c.get());
    command->SetRequestResultset(true);
    command->SetSQL(
        u"INSERT INTO conn_walk VALUES (1), (2); INSERT INTO conn_walk VALUES (3); "
        u"SELECT id FROM conn_walk ORDER BY id; SELECT 'after'");
    command->Execute();

    EXPECT_EQ(command->GetCursorState(), dal::csExecuted);
    ASSERT_NE(command->GetSQLResult(), nullptr);
    platform::Variant rows;
    command->GetProp(dal::prRowsAffected, rows);
    EXPECT_EQ(rows.AsInteger(), 3);  // the two INSERTs before the result
    dal::TMySQLAPI& api = *c->GetMySQLAPI();
    std::string ids;
    while (dal::PMYSQL_ROW row = api.mysql_fetch_row(command->GetSQLResult()))
        ids += std::string(api._mysql_fetch_value_str(row, 0));
    EXPECT_EQ(ids, "123");
    command->Close();
    EXPECT_EQ(command->GetSQLResult(), nullptr);
    EXPECT_EQ(QueryValue(*c, "SELECT COUNT(*) FROM conn_walk"), "3");
    c->ExecCommand(u"DROP TABLE conn_walk");
}

// A statement broken from another thread ends in the silent abort, and its session is gone.
TEST_P(MySQLConnectionServer, BreakExecKillsTheRunningStatement) {
    REQUIRE_TEST_SERVER(server);
    SKIP_ON_EMBEDDED(GetParam(),
                     "its library runs a connection only on threads it has set up, and a break "
                     "needs a second one");
    Connection c = Open(*server);
    std::unique_ptr<dal::TCRCommand> command(c->GetCommandClass()->Create());
    command->SetConnection(c.get());
    command->SetSQL(u"SELECT SLEEP(30)");
    c->InitCommandProp(command.get());
    std::atomic<bool> aborted = false;
    std::thread runner([&] {
        try {
            command->Execute();
        } catch (const platform::EAbort&) {
            aborted = true;
        } catch (...) {
        }
    });
    // Bounded wait for the statement to be under way (the server shows it running).
    Connection watcher = Open(*server);
    const std::string id = platform::Utf16ToUtf8(platform::UIntToStr(c->GetThreadId()));
    for (int i = 0; i < 750; ++i) {
        if (QueryValue(*watcher, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                                     id + " AND INFO LIKE 'SELECT SLEEP%'") == "1")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    command->BreakExec();
    runner.join();
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(c->CheckIsValid());
}

// ---------------------------------------------------------------------------------------
// Transactions

class MySQLTransactionServer : public MySQLConnectionServer {};

INSTANTIATE_TEST_SUITE_P(BackEnds, MySQLTransactionServer, driver_test::SuiteBackEnds(),
                         BackEndName);

// Isolation and BEGIN go as one text; the server runs the transaction at that level.
TEST_P(MySQLTransactionServer, IsolationAndBeginInOneText) {
    REQUIRE_TEST_SERVER(server);
    SKIP_ON_EMBEDDED(GetParam(), "its sessions have no thread id to kill or look up");
    Connection c = Open(*server);
    Connection observer = Open(*server);
    c->ExecCommand(u"DROP TABLE IF EXISTS tx_level");
    c->ExecCommand(u"CREATE TABLE tx_level (id INT) ENGINE = InnoDB");
    dal::TCRTransaction* transaction = c->GetInternalTransaction();
    transaction->SetProp(dal::prIsolationLevel, int(dal::ilIsolated));
    transaction->StartTransaction();
    EXPECT_EQ(QueryValue(*c, "SELECT @@in_transaction"), "1");
    QueryValue(*c, "SELECT COUNT(*) FROM tx_level");
    const std::string id = platform::Utf16ToUtf8(platform::UIntToStr(c->GetThreadId()));
    // InnoDB renews the transaction list it shows only once nobody has read it for 100 ms: a
    // reader right after another test's may see the list from before this transaction began.
    std::string level;
    for (int attempt = 0; attempt < 15 && level.empty(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        level = QueryValue(*observer,
                           "SELECT trx_isolation_level FROM information_schema.INNODB_TRX "
                           "WHERE trx_mysql_thread_id = " +
                               id);
    }
    EXPECT_EQ(level, "SERIALIZABLE");
    // Only that transaction: the session's own level stays.
    EXPECT_EQ(QueryValue(*c, "SELECT @@session.tx_isolation"), "REPEATABLE-READ");
    transaction->Commit();
    EXPECT_EQ(QueryValue(*c, "SELECT @@in_transaction"), "0");
    c->ExecCommand(u"DROP TABLE tx_level");
}

TEST_P(MySQLTransactionServer, RollbackUndoesCommitKeepsSeenFromAnotherSession) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    Connection other = Open(*server);
    c->ExecCommand(u"DROP TABLE IF EXISTS tx_end");
    c->ExecCommand(u"CREATE TABLE tx_end (id INT) ENGINE = InnoDB");
    struct Case {
        bool commit;
        const char* rowsSeen;
    };
    const Case cases[] = {{false, "0"}, {true, "1"}};
    for (const Case& k : cases) {
        dal::TCRTransaction* transaction = c->GetInternalTransaction();
        transaction->StartTransaction();
        c->ExecCommand(u"INSERT INTO tx_end VALUES (1)");
        EXPECT_EQ(QueryValue(*other, "SELECT COUNT(*) FROM tx_end"), "0");
        if (k.commit)
            transaction->Commit();
        else
            transaction->Rollback();
        EXPECT_EQ(QueryValue(*other, "SELECT COUNT(*) FROM tx_end"), k.rowsSeen);
    }
    c->ExecCommand(u"DROP TABLE tx_end");
}

TEST_P(MySQLTransactionServer, SavepointsUndoPartOfTheTransaction) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    c->ExecCommand(u"DROP TABLE IF EXISTS tx_savepoint");
    c->ExecCommand(u"CREATE TABLE tx_savepoint (id INT) ENGINE = InnoDB");
    dal::TCRTransaction* transaction = c->GetInternalTransaction();
    transaction->StartTransaction();
    c->ExecCommand(u"INSERT INTO tx_savepoint VALUES (1)");
    transaction->Savepoint(u"a");
    c->ExecCommand(u"INSERT INTO tx_savepoint VALUES (2)");
    transaction->RollbackToSavepoint(u"a");
    c->ExecCommand(u"INSERT INTO tx_savepoint VALUES (3)");
    transaction->ReleaseSavepoint(u"a");
    // Released: the server knows it no more.
    EXPECT_EQ(ErrorOf([&] { transaction->RollbackToSavepoint(u"a"); }).code, 1305);
    // A name that is no plain identifier names one savepoint and runs nothing else.
    const platform::String odd = u"before `import`; DELETE FROM tx_savepoint";
    transaction->Savepoint(odd);
    c->ExecCommand(u"INSERT INTO tx_savepoint VALUES (4)");
    transaction->RollbackToSavepoint(odd);
    transaction->ReleaseSavepoint(odd);
    transaction->Commit();
    EXPECT_EQ(QueryValue(*c, "SELECT GROUP_CONCAT(id ORDER BY id) FROM tx_savepoint"), "1,3");
    c->ExecCommand(u"DROP TABLE tx_savepoint");
}

TEST_P(MySQLTransactionServer, ReadOnlyAndTwoConnectionsAreRefused) {
    REQUIRE_TEST_SERVER(server);
    Connection c = Open(*server);
    Connection other = Open(*server);
    std::unique_ptr<dal::TCRTransaction> transaction(platform::Create<dal::TMySQLTransaction>());
    transaction->AddConnection(c.get());
    transaction->AddConnection(other.get());
    EXPECT_THROW(transaction->StartTransaction(), platform::Exception);
    transaction->RemoveConnection(other.get());
    transaction->SetProp(dal::prTransactionReadOnly, true);
    EXPECT_THROW(transaction->StartTransaction(), platform::Exception);
    EXPECT_FALSE(transaction->GetInTransaction());
    EXPECT_EQ(QueryValue(*c, "SELECT @@in_transaction"), "0");
    EXPECT_EQ(QueryValue(*other, "SELECT @@in_transaction"), "0");
}

}  // namespace
