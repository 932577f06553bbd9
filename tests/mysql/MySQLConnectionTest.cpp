// The MySQL driver connection over a recording back end: the exact connect sequence, the
// charset it announces, errors and their handler, and the numbered properties.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "RecordingMySqlApi.h"
#include "mysql/MyClasses.h"
#include "mysql/MyDataTypeMap.h"
#include "platform/Exceptions.h"
#include "platform/TestSwitches.h"
#include "platform/TextConvert.h"

namespace {

using dal::EDAError;
using dal::EMyError;
using dal::TMySQLConnection;
using mysql_test::RecordingConnection;
using mysql_test::RecordingMySqlApi;
using mysql_test::ScriptedError;
using Lines = std::vector<std::string>;

// The message of the exception of class E that action raises.
template <class E, class Action>
std::string MessageOf(Action&& action) {
    // The handler for E stands first, so the expected exception yields its text even if E itself
    // derives from std::exception. Any other std::exception is recorded as a test failure and
    // gives an empty string, which makes the caller's comparison fail as well. The text is turned
    // into UTF-8 because the tests compare it with narrow literals.
    try {
        action();
    } catch (const E& e) {
        return platform::Utf16ToUtf8(e.Message());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another exception: " << e.what();
        return {};
    }
    // Reached only when action returned normally. Without this failure an empty expected text
    // would pass for a raised message.
    ADD_FAILURE() << "nothing was raised";
    return {};
}

// The code of the EMyError that action raises; -1 when it raises none.
template <class Action>
int32_t CodeOf(Action&& action) {
    // Only EMyError is caught here. An exception of another type leaves the function and is
    // reported by gtest against the running test.
    try {
        action();
    } catch (const EMyError& e) {
        return e.GetErrorCode();
    }
    return -1;
}

// A connection that logs in as "Jürgen" with password "pw" to database "club".
std::unique_ptr<TMySQLConnection> LoginConnection(RecordingMySqlApi& api) {
    // The connection is returned unopened, so a test can still set properties or script errors
    // before it calls Connect. The tests declare the api before the connection, so the connection
    // is destroyed first.
    auto connection = RecordingConnection(api);
    // The u-umlaut makes the encoding visible in the log: it is the byte FC in code page 1252, the
    // bytes C3 BC in UTF-8, and a '?' in a code page that lacks it.
    connection->SetProp(dal::prUsername, u"J\u00FCrgen");
    connection->SetProp(dal::prPassword, u"pw");
    connection->SetProp(dal::prDatabase, u"club");
    return connection;
}

// ---------------------------------------------------------------------------------------
// The connect sequence

struct ConnectCase {
    // Becomes the last part of the gtest name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Runs after the login properties are set and before Connect, so it can override them.
    std::function<void(TMySQLConnection&)> setUp;
    unsigned codePage;
    dal::TClientStructVer client;
    const char* serverVersion;
    // The whole log from the first call to the last. One extra, missing or swapped call fails the
    // case.
    Lines expected;
    // State of the session after the connect, which can differ from what the properties asked for:
    // the 4.0 server case asks for Unicode and ends with false.
    bool isUtf8;
    uint16_t charLength;
};

// A hex escape takes as many hex digits as follow it. It ends correctly here because 'r' is not
// one; a name going on with a letter from a to f would need the literal split.
const char* const LatinLogin = "user=J\xFCrgen password=pw db=club";
const char* const Utf8Login = "user=J\xC3\xBCrgen password=pw db=club";

// Login and flags go in verbatim, and the socket field is written even when it is empty. For
// example, host db1 with port 3307 and flags 0x10422 ends in "port=3307 socket= flags=0x10422".
std::string ConnectLine(const std::string& host, const char* login, const char* flags,
                        const std::string& socket = "", int port = 3306) {
    return "connect host=" + host + " " + login + " port=" + std::to_string(port) +
           " socket=" + socket + " flags=" + flags;
}

// Sets the properties in the order of the list. The pair's Variant lets one braced list mix
// numbers, booleans and UTF-16 texts.
void SetProps(TMySQLConnection& c, std::initializer_list<std::pair<int, platform::Variant>> props) {
    for (const auto& [prop, value] : props) c.SetProp(prop, value);
}

// Each row changes few things against the first one, so a difference in its expected lines shows
// the effect of those settings. Options come after init and before the connect line, because they
// must be in place when the login starts; statements such as SET NAMES need the open session and
// come after it.
const ConnectCase ConnectCases[] = {
    {"EmptyServerIsLocalhostAndCodePageCharset",
     [](TMySQLConnection&) {},
     1252,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15", ConnectLine("localhost", LatinLogin, "0x10002"),
      "query SET NAMES 'latin1'"},
     false,
     1},
    {"PortTimeoutCompressInteractive",
     [](TMySQLConnection& c) {
         // The flags are the 0x10002 of the first case plus 0x420 for the two switches turned on
         // here, compression and interactive. Port and timeout show up in the connect line and in
         // the option instead.
         SetProps(c, {{dal::prServer, u"db1"},
                      {dal::prPort, 3307},
                      {dal::prConnectionTimeout, 7},
                      {dal::prCompress, true},
                      {dal::prInteractive, true}});
     },
     1252,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 7", ConnectLine("db1", LatinLogin, "0x10422", "", 3307),
      "query SET NAMES 'latin1'"},
     false,
     1},
    {"UseUnicodeAnnouncesUtf8",
     [](TMySQLConnection& c) { c.SetProp(dal::prUseUnicode, true); },
     1252,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15", "options SET_CHARSET_NAME utf8",
      ConnectLine("localhost", Utf8Login, "0x10002"), "query SET NAMES 'utf8'"},
     true,
     3},
    {"UseUnicodeWithUtf8mb4",
     [](TMySQLConnection& c) {
         // The option given before the login stays utf8, while SET NAMES carries the configured
         // utf8mb4. The character length follows the latter, so it is 4 and not 3.
         SetProps(c, {{dal::prUseUnicode, true}, {dal::prCharset, u"utf8mb4"}});
     },
     1252,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15", "options SET_CHARSET_NAME utf8",
      ConnectLine("localhost", Utf8Login, "0x10002"), "query SET NAMES 'utf8mb4'"},
     true,
     4},
    {"UseUnicodeWithAnotherCharsetIsUtf8",
     [](TMySQLConnection& c) {
         // With Unicode on, a charset outside the UTF-8 family is overruled: latin2 appears
         // nowhere in the log and the session behaves as if no charset had been set.
         SetProps(c, {{dal::prUseUnicode, true}, {dal::prCharset, u"latin2"}});
     },
     1252,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15", "options SET_CHARSET_NAME utf8",
      ConnectLine("localhost", Utf8Login, "0x10002"), "query SET NAMES 'utf8'"},
     true,
     3},
    {"Utf8mb3IsUtf8",
     [](TMySQLConnection& c) { c.SetProp(dal::prCharset, u"utf8mb3"); },
     1252,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15", "options SET_CHARSET_NAME utf8",
      ConnectLine("localhost", Utf8Login, "0x10002"), "query SET NAMES 'utf8mb3'"},
     true,
     3},
    {"CharsetIsLowerCased",
     [](TMySQLConnection& c) { c.SetProp(dal::prCharset, u"CP1251"); },
     1252,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15", ConnectLine("localhost", LatinLogin, "0x10002"),
      "query SET NAMES 'cp1251'"},
     false,
     1},
    {"CodePage932IsCp932",
     [](TMySQLConnection&) {},
     932,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15",
      // CP932 has no u-umlaut: the API turns it into '?'.
      ConnectLine("localhost", "user=J?rgen password=pw db=club", "0x10002"),
      "query SET NAMES 'cp932'"},
     false,
     2},
    {"UnlistedCodePageSendsNoSetNames",
     [](TMySQLConnection&) {},
     28595,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15",
      ConnectLine("localhost", "user=J?rgen password=pw db=club", "0x10002")},
     false,
     1},
    {"IsolationStatementAfterSetNames",
     [](TMySQLConnection& c) { c.SetProp(dal::prIsolationLevel, int(dal::ilRepeatableRead)); },
     1252,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15", ConnectLine("localhost", LatinLogin, "0x10002"),
      "query SET NAMES 'latin1'", "query SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ"},
     false,
     1},
    {"Server40SendsNoSetNames",
     [](TMySQLConnection& c) { c.SetProp(dal::prUseUnicode, true); },
     1252,
     dal::cvDirect,
     "4.0.30-log",
     {"init", "options CONNECT_TIMEOUT 15", "options SET_CHARSET_NAME utf8",
      ConnectLine("localhost", Utf8Login, "0x10002")},
     false,
     1},
    {"TcpProtocolHostBeforeComma",
     [](TMySQLConnection& c) {
         // The server text is split at the comma. Over TCP the second part has no use, so the
         // socket field stays empty.
         SetProps(c, {{dal::prProtocol, int(dal::mpTCP)}, {dal::prServer, u"h1,ignored"}});
     },
     1252,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15", "options PROTOCOL 1",
      ConnectLine("h1", LatinLogin, "0x10002"), "query SET NAMES 'latin1'"},
     false,
     1},
    {"PipeNamesSocketAfterComma",
     [](TMySQLConnection& c) {
         // The same split as for TCP, but here the second part is handed over as the socket
         // argument of the connect call.
         SetProps(c, {{dal::prProtocol, int(dal::mpPipe)}, {dal::prServer, u"h1,/run/my.sock"}});
     },
     1252,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15", "options PROTOCOL 3",
      ConnectLine("h1", LatinLogin, "0x10002", "/run/my.sock"), "query SET NAMES 'latin1'"},
     false,
     1},
    {"MemoryNamesSharedMemoryBase",
     [](TMySQLConnection& c) {
         // The part after the comma travels as an option of its own, not as the socket argument,
         // so the connect line keeps an empty socket field.
         SetProps(c, {{dal::prProtocol, int(dal::mpMemory)}, {dal::prServer, u"h1,shm"}});
     },
     1252,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15", "options PROTOCOL 4",
      "options SHARED_MEMORY_BASE_NAME shm", ConnectLine("h1", LatinLogin, "0x10002"),
      "query SET NAMES 'latin1'"},
     false,
     1},
    {"OldClientPipeAndNoMultiStatements",
     [](TMySQLConnection& c) {
         // A cv4 client gets the NAMED_PIPE option where a newer one gets PROTOCOL 3. Its flags
         // are 0x2: the 0x10000 of the other cases is left out. The server text has no comma, so
         // it is the host as a whole.
         SetProps(c, {{dal::prProtocol, int(dal::mpPipe)}, {dal::prServer, u"h1"}});
     },
     1252,
     dal::cv4,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15", "options NAMED_PIPE 0",
      ConnectLine("h1", LatinLogin, "0x2"), "query SET NAMES 'latin1'"},
     false,
     1},
    {"OldClientMemorySetsNothing",
     [](TMySQLConnection& c) {
         // The server text of the shared memory case above with a cv4 client: neither the protocol
         // nor the memory name is announced, yet the host is still cut at the comma.
         SetProps(c, {{dal::prProtocol, int(dal::mpMemory)}, {dal::prServer, u"h1,shm"}});
     },
     1252,
     dal::cv4,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15", ConnectLine("h1", LatinLogin, "0x2"),
      "query SET NAMES 'latin1'"},
     false,
     1},
    {"SslFileNamesWithForwardSlashes",
     [](TMySQLConnection& c) {
         // The ssl_set line holds key, certificate, CA file, an empty field and the cipher. The
         // fourth field is empty because no property of this case fills it. Backslashes turn into
         // slashes in the three file names, in relative ones too, and no PROTOCOL option is sent.
         SetProps(c, {{dal::prProtocol, int(dal::mpSSL)},
                      {dal::prSSLKey, u"C:\\keys\\client.key"},
                      {dal::prSSLCert, u"C:\\keys\\client.pem"},
                      {dal::prSSLCA, u"ca\\ca.pem"},
                      {dal::prSSLCipher, u"AES256-SHA"}});
     },
     1252,
     dal::cvDirect,
     "10.11.19-MariaDB",
     {"init", "options CONNECT_TIMEOUT 15",
      "ssl_set C:/keys/client.key|C:/keys/client.pem|ca/ca.pem||AES256-SHA",
      ConnectLine("localhost", LatinLogin, "0x10002"), "query SET NAMES 'latin1'"},
     false,
     1},
};

// gtest finds this overload through the namespace of ConnectCase and prints the case name in a
// failure. Without it the struct would be dumped as raw bytes.
void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.name;
}

// TEST_P needs a fixture class to carry the parameter; the tests share no other state.
class ApiSeamConnectSequence : public testing::TestWithParam<ConnectCase> {};

TEST_P(ApiSeamConnectSequence, CallsInOrder) {
    const ConnectCase& c = GetParam();
    // Kept in a named variable so that the object lives until the test ends. An unnamed temporary
    // would be destroyed at the end of this line, before the connection is made.
    auto codePage = qvtest::ScopedCodePage(c.codePage);
    RecordingMySqlApi api(c.client);
    // Has to be set before Connect, because the version decides during the connect whether SET
    // NAMES is sent.
    api.serverVersion = c.serverVersion;
    auto connection = LoginConnection(api);
    c.setUp(*connection);

    connection->Connect(u"");

    EXPECT_EQ(api.log, c.expected);
    EXPECT_TRUE(connection->GetConnected());
    EXPECT_EQ(connection->GetIsUtf8(), c.isUtf8);
    EXPECT_EQ(connection->GetDBCharLength(), c.charLength);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiSeamConnectSequence, testing::ValuesIn(ConnectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Complements the 4.0 row of the table. There the log shows that the login itself still goes out
// in UTF-8; here the property reads back false after the connect, although it was set to true, so
// later code sees the charset state the session really has.
TEST(ApiSeamConnect, Server40SwitchesUnicodeOff) {
    RecordingMySqlApi api;
    api.serverVersion = "4.0.30-log";
    auto connection = LoginConnection(api);
    connection->SetProp(dal::prUseUnicode, true);
    connection->Connect(u"");
    platform::Variant useUnicode;
    connection->GetProp(dal::prUseUnicode, useUnicode);
    EXPECT_FALSE(useUnicode.AsBoolean());
    EXPECT_FALSE(connection->IsServer41());
}

// Every statement of the session runs under the connection's timeout as read and write
// timeout of the handle.
TEST(ApiSeamConnect, StatementsRunUnderTheConnectionTimeout) {
    RecordingMySqlApi api;
    // The timeout options of the single statements are logged only on request. The expected lines
    // of the other connect tests leave them out.
    api.logTimeouts = true;
    auto connection = LoginConnection(api);
    connection->SetProp(dal::prConnectionTimeout, 9);
    connection->Connect(u"");
    // The first three lines are init, the connect timeout option and the connect itself, so index
    // 3 is where the first statement begins.
    EXPECT_EQ(api.Since(3), (Lines{"options READ_TIMEOUT 9", "options WRITE_TIMEOUT 9",
                                   "query SET NAMES 'latin1'"}));
}

// A connect that fails leaves no handle open: the handle is closed before the error rises.
struct FailedConnectCase {
    const char* name;
    // Unlike the set-up of ConnectCase it also gets the api, because most failures are scripted
    // there and not caused by a property.
    std::function<void(TMySQLConnection&, RecordingMySqlApi&)> setUp;
    bool useUnicode;  // the login error comes in UTF-8 on a UTF-8 session
    std::string message;
    int32_t errorCode;  // of the EMyError; 0: another exception
};

// The rows fail at different points: at the login, at a statement once the login has succeeded,
// and at the choice of the protocol. The same clean-up is expected after each.
const FailedConnectCase FailedConnectCases[] = {
    {"RefusedLogin",
     [](TMySQLConnection&, RecordingMySqlApi& api) {
         // A scripted error consists of code, text bytes and a mark for errors that come from the
         // server. The text is in UTF-8 here, so the row must run with Unicode on to get the name
         // back intact.
         api.connectError = {1045, "Access denied for user 'J\xC3\xBCrgen'@'localhost'", true};
     },
     true, "Access denied for user 'J\xC3\xBCrgen'@'localhost'", 1045},
    {"SetNamesRefused",
     [](TMySQLConnection& c, RecordingMySqlApi& api) {
         // The key of the failing query is the statement this charset leads to, so the two texts
         // must be changed together.
         c.SetProp(dal::prCharset, u"klingon");
         api.failingQueries["SET NAMES 'klingon'"] = {1115, "Unknown character set: 'klingon'",
                                                      true};
     },
     false, "Unknown character set: 'klingon'", 1115},
    {"HttpNeedsTheDirectBackEnd",
     [](TMySQLConnection& c, RecordingMySqlApi&) { c.SetProp(dal::prProtocol, int(dal::mpHttp)); },
     false, "Wrong protocol", 0},
};

void PrintTo(const FailedConnectCase& c, std::ostream* os) {
    *os << c.name;
}

// Separate from the fixture above because a parameterized fixture is tied to one parameter type.
class ApiSeamFailedConnect : public testing::TestWithParam<FailedConnectCase> {};

TEST_P(ApiSeamFailedConnect, ClosesTheHandleAndRaises) {
    const FailedConnectCase& c = GetParam();
    auto codePage = qvtest::ScopedCodePage(1252);
    RecordingMySqlApi api;
    auto connection = LoginConnection(api);
    // Set before the case's own set-up, which may therefore override it.
    connection->SetProp(dal::prUseUnicode, c.useUnicode);
    c.setUp(*connection, api);
    // Three outcomes stay distinct: -1 means nothing was raised, 0 an exception other than
    // EMyError, and anything else is the code of the EMyError.
    int32_t code = -1;
    std::string message;
    // EMyError must be caught first. The handler for the general platform::Exception would take it
    // too, and its error code would be lost.
    try {
        connection->Connect(u"");
    } catch (const EMyError& e) {
        code = e.GetErrorCode();
        message = platform::Utf16ToUtf8(e.Message());
    } catch (const platform::Exception& e) {
        code = 0;
        message = platform::Utf16ToUtf8(e.Message());
    }
    EXPECT_EQ(code, c.errorCode);
    EXPECT_EQ(message, c.message);
    // An assertion that ends the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(api.log.empty());
    EXPECT_EQ(api.log.back(), "close");
    EXPECT_FALSE(connection->GetConnected());
    // The pointer is cleared along with the close, so later code cannot mistake the closed handle
    // for a live one.
    EXPECT_EQ(connection->GetMySQL(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiSeamFailedConnect, testing::ValuesIn(FailedConnectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// User name, password and database reach the API as the bytes the server must get, at connect
// and when the database changes on the open session. The UTF-8 texts hold the bytes 0x81, 0x8D,
// 0x8F, 0x90 and 0x9D, which no character of code page 1252 has.
TEST(ApiSeamConnect, LoginTextsGoAsBytesOfTheSessionCharset) {
    // The login text is the stretch of the connect line between host and port; selectedBytes is
    // what the later change of database must send.
    struct Case {
        const char* name;
        bool useUnicode;
        unsigned codePage;
        std::u16string user, password, database, selected;
        std::string login;  // as logged: user, password and database
        std::string selectedBytes;
    };
    // In UTF-8 these letters are C3 81, C3 8D and C3 90, in code page 1252 the single bytes C1, CD
    // and D0. Together with the Cyrillic letters, the password's C3 8F and the database's C3 9D
    // they bring in the five bytes named above.
    const std::u16string latin = u"\u00C1\u00CD\u00D0";  // A, I acute, Eth
    const std::u16string cyrillic = u"\u0410\u041D";     // A, En
    const std::string utf8Login =
        "user=\xC3\x81\xC3\x8D\xC3\x90\xD0\x90\xD0\x9D password=p\xC3\x8F db=d\xC3\x9D";
    const Case cases[] = {
        {"Utf8Session", true, 1252, latin + cyrillic, u"p\u00CF", u"d\u00DD", u"d\u00CD", utf8Login,
         "d\xC3\x8D"},
        {"Utf8SessionIgnoresTheCodePage", true, 1251, latin + cyrillic, u"p\u00CF", u"d\u00DD",
         u"d\u00CD", utf8Login, "d\xC3\x8D"},
        {"CodePage1252", false, 1252, latin, u"p\u00CF", u"d\u00DD", u"d\u00CD",
         "user=\xC1\xCD\xD0 password=p\xCF db=d\xDD", "d\xCD"},
        {"CodePage1251", false, 1251, cyrillic, u"p\u0410", u"d\u041D", u"d\u0410",
         "user=\xC0\xCD password=p\xC0 db=d\xCD", "d\xC0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto codePage = qvtest::ScopedCodePage(c.codePage);
        RecordingMySqlApi api;
        // Starts without login properties, since each case supplies its own user, password and
        // database.
        auto connection = RecordingConnection(api);
        SetProps(*connection, {{dal::prUsername, c.user},
                               {dal::prPassword, c.password},
                               {dal::prDatabase, c.database},
                               {dal::prUseUnicode, c.useUnicode}});
        connection->Connect(u"");
        // The session is already open, so this setter sends the new name to the server at once. It
        // must be encoded like the names in the login.
        connection->SetProp(dal::prDatabase, c.selected);
        const std::string connect = "connect host=localhost " + c.login + " port=3306 ";
        // The line is searched for by its beginning because its position varies: a Unicode session
        // logs a charset option before it, which moves it from index 2 to index 3.
        const auto line = std::find_if(api.log.begin(), api.log.end(), [](const std::string& l) {
            return l.starts_with("connect ");
        });
        // Stops the test before the iterator is dereferenced, which would be undefined at the end
        // of the log.
        ASSERT_NE(line, api.log.end());
        // Compares only the part up to the port. Socket and flags are covered by the connect
        // sequence tests.
        EXPECT_EQ(line->substr(0, connect.size()), connect);
        EXPECT_EQ(api.log.back(), "select_db " + c.selectedBytes);
    }
}

// ---------------------------------------------------------------------------------------
// Partner classes

// The connection makes MySQL partners: its SQL information quotes with backquotes and lexes
// MySQL, its command's tables are MySQL tables, its transaction runs MySQL statements.
TEST(MySQLConnectionClasses, PartnersAreTheMySQLOnes) {
    // Created without a recording back end and never opened: choosing the partner classes needs no
    // session.
    std::unique_ptr<TMySQLConnection> connection(platform::Create<TMySQLConnection>());
    dal::TSQLInfo* info = connection->GetSQLInfo();
    EXPECT_EQ(info->Quote(u"a`b"), u"`a``b`");
    EXPECT_EQ(info->GetParserClass(), dal::TMyParser::Class());
    const dal::TCRCommandClass* commandClass = connection->GetCommandClass();
    EXPECT_STREQ(commandClass->ClassName(), "TMySQLCommand");
    // A static_cast checks nothing at run time; it relies on the class name compared just above.
    const auto* mysqlClass = static_cast<const dal::TMySQLCommandClass*>(commandClass);
    EXPECT_EQ(mysqlClass->GetTableInfoClass().Info, dal::TMyTableInfo::StaticClassInfo());
    EXPECT_EQ(connection->GetMapRulesClass().Info, dal::TMyMapRules::StaticClassInfo());
    // The cast yields null when the object is not of the MySQL class, so this checks the object
    // really made, while the line above checks the class announced for it.
    EXPECT_NE(dynamic_cast<dal::TMyMapRules*>(connection->GetDataTypeMap()), nullptr);
    // Its literals follow the session's backslash mode, on by default.
    EXPECT_EQ(connection->EscapeAndQuoteStr(platform::AnsiString("O'Brien"), 7),
              platform::AnsiString("'O\\'Brien'"));
    EXPECT_NE(dynamic_cast<dal::TMySQLTransaction*>(connection->GetInternalTransaction()), nullptr);
    EXPECT_EQ(connection->GetRecordSetClass().Info, dal::TMySQLRecordSet::StaticClassInfo());
    EXPECT_EQ(connection->GetLoaderClass().Info, dal::TMySQLLoader::StaticClassInfo());
    EXPECT_EQ(connection->GetMetaDataClass().Info, dal::TMySQLMetaData::StaticClassInfo());
}

// ---------------------------------------------------------------------------------------
// The charset of an open session

// SET NAMES on an open connection: text goes in the charset now announced.
TEST(MySQLConnectionCharset, SetNamesOnAnOpenConnectionFollowsTheCharset) {
    struct Step {
        int prop;
        platform::Variant value;
        Lines sent;
        bool isUtf8;
        uint16_t charLength;
    };
    // The steps form a chain, each starting from the state the previous one left, so their order
    // matters. The latin2 stored silently in the second step is what the third sends once Unicode
    // is off. In the fourth, utf8mb4 makes the session UTF-8 without the Unicode switch, and the
    // empty charset at the end falls back to the one of the code page.
    const Step steps[] = {
        {dal::prUseUnicode, true, {"query SET NAMES 'utf8'"}, true, 3},
        {dal::prCharset, u"latin2", {}, true, 3},  // Unicode wins: nothing sent
        {dal::prUseUnicode, false, {"query SET NAMES 'latin2'"}, false, 1},
        {dal::prCharset, u"utf8mb4", {"query SET NAMES 'utf8mb4'"}, true, 4},
        {dal::prCharset, u"UTF8MB4", {}, true, 4},  // the same charset: nothing sent
        {dal::prCharset, u"", {"query SET NAMES 'latin1'"}, false, 1},
    };
    // Fixes the fallback of the last step: code page 1252 leads to latin1.
    auto codePage = qvtest::ScopedCodePage(1252);
    RecordingMySqlApi api;
    auto connection = LoginConnection(api);
    connection->Connect(u"");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.prop);
        // Remembering the length of the log separates what this step sends from the lines of the
        // connect and of earlier steps.
        const size_t before = api.log.size();
        connection->SetProp(step.prop, step.value);
        EXPECT_EQ(api.Since(before), step.sent);
        EXPECT_EQ(connection->GetIsUtf8(), step.isUtf8);
        EXPECT_EQ(connection->GetDBCharLength(), step.charLength);
    }
}

TEST(MySQLConnectionCharset, CharsetOfCodePage) {
    struct Case {
        unsigned codePage;
        const char16_t* charset;
    };
    // Several code pages may share a charset, as 437 and 858 do with cp850. A code page without an
    // entry, such as 1258 or 0, gives an empty name; for the connect sequence that means no SET
    // NAMES is sent.
    const Case cases[] = {{437, u"cp850"},    {858, u"cp850"},   {1250, u"latin2"},
                          {28591, u"latin1"}, {51949, u"euckr"}, {38598, u"hebrew"},
                          {65001, u"utf8"},   {1258, u""},       {0, u""}};
    for (const Case& c : cases)
        EXPECT_EQ(dal::CharsetOfCodePage(c.codePage), c.charset) << c.codePage;
}

TEST(MySQLConnectionCharset, BytesPerCharacter) {
    struct Case {
        const char16_t* charset;
        uint16_t length;
    };
    // The lookup is case-sensitive: UTF8 in capitals counts as an unlisted name and gives 1.
    // Callers have to pass the name in lower case, as the connection does with its charset
    // property. An empty name gives 1 too, so the length is not zero for a missing charset.
    const Case cases[] = {{u"utf8mb4", 4}, {u"utf16le", 4}, {u"utf8", 3}, {u"utf8mb3", 3},
                          {u"eucjpms", 3}, {u"sjis", 2},    {u"ucs2", 2}, {u"latin1", 1},
                          {u"", 1},        {u"UTF8", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(dal::DBCharLengthOf(c.charset), c.length) << platform::Utf16ToUtf8(c.charset);
}

// ---------------------------------------------------------------------------------------
// Errors

TEST(MySQLConnectionErrors, FatalAndKeyViolationCodes) {
    struct Case {
        int32_t code;
        bool fatal;
        bool keyViolation;
    };
    // Neighbouring codes can differ: 2003 is fatal while 2002 is not. A refused login, 1045, and a
    // syntax error, 1064, are not fatal either, and 1062 is the one key violation in the table.
    const Case cases[] = {{1053, true, false},  {1927, true, false},  {2003, true, false},
                          {2006, true, false},  {2013, true, false},  {1062, false, true},
                          {1064, false, false}, {1045, false, false}, {2002, false, false},
                          {0, false, false}};
    for (const Case& c : cases) {
        EMyError error(c.code, u"text");
        EXPECT_EQ(error.IsFatalError(), c.fatal) << c.code;
        EXPECT_EQ(error.IsKeyViolation(), c.keyViolation) << c.code;
        // The server-neutral error calls no code fatal or a key violation.
        EDAError plain(c.code, u"text");
        EXPECT_FALSE(plain.IsFatalError());
        EXPECT_FALSE(plain.IsKeyViolation());
        EXPECT_EQ(plain.GetErrorCode(), c.code);
        // A newly built error belongs to no component. The handler test below shows that it
        // carries one by the time a connection passes it on.
        EXPECT_EQ(plain.GetComponent(), nullptr);
    }
}

TEST(MySQLConnectionErrors, SyntaxErrorKeepsTheLastNumberOfItsText) {
    struct Case {
        int32_t code;
        const char16_t* text;
        int32_t line;
    };
    const Case cases[] = {
        {1064,
         u"You have an error in your SQL syntax; check the manual that corresponds to your "
         u"MariaDB server version for the right syntax to use near 'FORM t' at line 3",
         3},
        {1064, u"near 'x' at line 12\n", 12},
        {1064, u"near 'select 42abc' at line 1", 1},
        {1064, u"no digits", 0},
        {1064, u"line 99999999999", 0},  // beyond 32 bits
        {1062, u"Duplicate entry '5' for key 'PRIMARY' at line 7", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EMyError(c.code, c.text).GetLineNumber(), c.line)
            << platform::Utf16ToUtf8(c.text);
}

// The server's text is UTF-8 on a UTF-8 session; the client's own texts are ANSI.
TEST(MySQLConnectionErrors, ErrorTextEncodingFollowsTheSession) {
    struct Case {
        bool useUnicode;
        bool isServerError;
        std::string bytes;
        std::u16string text;
    };
    // Each row uses the same code, 1062, so the decoding can depend only on the session and on the
    // origin of the error. The second row holds a lone E9, which is not valid UTF-8: it becomes an
    // e acute only if the client's text is read through the code page, even on a Unicode session.
    const Case cases[] = {
        {true, true, "Duplicate entry '\xC3\xA9t\xC3\xA9' for key 'PRIMARY'",
         u"Duplicate entry '\u00E9t\u00E9' for key 'PRIMARY'"},
        {true, false, "Lost connection \xE9", u"Lost connection \u00E9"},
        {false, true, "Duplicate entry '\xE9t\xE9'", u"Duplicate entry '\u00E9t\u00E9'"},
    };
    auto codePage = qvtest::ScopedCodePage(1252);
    for (const Case& c : cases) {
        RecordingMySqlApi api;
        auto connection = LoginConnection(api);
        connection->SetProp(dal::prUseUnicode, c.useUnicode);
        connection->Connect(u"");
        // Scripted after Connect and under the exact text the command sends, so only that command
        // fails.
        api.failingQueries["INSERT"] = {1062, c.bytes, c.isServerError};
        // A try block instead of EXPECT_THROW, because the message has to be examined. If nothing
        // is raised, the line after the command reports it.
        try {
            connection->ExecCommand(u"INSERT");
            ADD_FAILURE() << "nothing was raised";
        } catch (const EMyError& e) {
            EXPECT_EQ(e.Message(), c.text) << c.bytes;
        }
    }
}

// What the error handler receives and what its answer makes of the error.
TEST(MySQLConnectionErrors, HandlerSeesTheErrorAndMayTurnItIntoSilentAbort) {
    RecordingMySqlApi api;
    auto connection = LoginConnection(api);
    connection->Connect(u"");
    // Any object will do, as the handler only compares its address with the one the error carries.
    std::unique_ptr<platform::TObject> component(platform::Create<platform::TObject>());
    connection->SetComponent(component.get());
    api.failingQueries["BAD"] = {1064, "syntax error at line 2", true};

    // Both rounds use the same connection, so the second also shows that a silent abort or an
    // error in the first does not block later commands. Each round installs its own handler before
    // running the command.
    for (bool clearFail : {false, true}) {
        int calls = 0;
        connection->SetOnError(
            [&](platform::Exception& e, bool& fail, bool&, bool&, int32_t, dal::TConnLostCause&) {
                ++calls;
                auto* error = dynamic_cast<EMyError*>(&e);
                // In a lambda this assertion leaves only the handler, not the test. It keeps the
                // lines below from using a null pointer.
                ASSERT_NE(error, nullptr);
                EXPECT_EQ(error->GetErrorCode(), 1064);
                EXPECT_EQ(error->GetLineNumber(), 2);
                EXPECT_EQ(error->GetComponent(), component.get());
                // The flag arrives as true: a handler that changes nothing lets the error rise.
                // Clearing it swaps the EMyError for an EAbort, so the command is still
                // interrupted.
                EXPECT_TRUE(fail);
                if (clearFail) fail = false;
            });
        if (clearFail)
            EXPECT_THROW(connection->ExecCommand(u"BAD"), platform::EAbort);
        else
            EXPECT_THROW(connection->ExecCommand(u"BAD"), EMyError);
        // A failure asks the handler once; a second call would mean that the command had been
        // tried again.
        EXPECT_EQ(calls, 1);
    }
}

// An additional connection asks its handler without reconnect or re-execution and never
// reconnects, whatever the handler answers.
TEST(MySQLConnectionErrors, AdditionalConnectionNeverReconnects) {
    // The round with false is the control. It proves that this error and this handler do cause a
    // reconnect, so that its absence in the other round means something.
    for (bool additional : {false, true}) {
        RecordingMySqlApi api;
        auto connection = LoginConnection(api);
        connection->Connect(u"");
        connection->SetAdditional(additional);
        // 2013 is one of the codes IsFatalError accepts, that is, a lost connection and not a mere
        // statement error.
        api.failingQueries["LOST"] = {2013, "Lost connection to server during query", false};
        connection->SetOnError([&](platform::Exception&, bool&, bool& reconnect, bool&,
                                   int32_t attempt, dal::TConnLostCause&) {
            // On the first call the flag comes in as false on both kinds of connection, so a
            // reconnect happens only if the handler asks for it.
            if (attempt == 0) {
                EXPECT_FALSE(reconnect);
            }
            // Assigned on each call, so a second attempt is declined and the retries end.
            reconnect = attempt == 0;  // one reconnect, no more
        });
        const size_t before = api.log.size();
        // The error rises in both rounds: even a successful reconnect does not hide that the
        // statement failed.
        EXPECT_THROW(connection->ExecCommand(u"LOST"), EMyError);
        const Lines after = api.Since(before);
        // A connect sequence begins with init, so this line after the mark means that a new handle
        // was set up.
        const bool reconnected = std::find(after.begin(), after.end(), "init") != after.end();
        EXPECT_EQ(reconnected, !additional);
    }
}

// ---------------------------------------------------------------------------------------
// Session settings and handles

TEST(MySQLConnectionIsolation, SnapshotAndCustomAreRefused) {
    RecordingMySqlApi api;
    auto connection = LoginConnection(api);
    connection->Connect(u"");
    // A known level to compare with: the refused calls below must leave it unchanged.
    connection->SetIsolationLevel(dal::ilIsolated);
    for (dal::TCRIsolationLevel level : {dal::ilSnapshot, dal::ilCustom}) {
        const size_t before = api.log.size();
        EXPECT_EQ(MessageOf<platform::Exception>([&] { connection->SetIsolationLevel(level); }),
                  "Unsupported transaction isolation level");
        // The refusal comes before any statement is sent, so server and connection still agree on
        // the level.
        EXPECT_TRUE(api.Since(before).empty());
        EXPECT_EQ(connection->GetIsolationLevel(), dal::ilIsolated);
    }
}

TEST(MySQLConnectionValidity, TwoAnsweredPingsInARow) {
    struct Case {
        std::vector<int32_t> pings;
        bool valid;
        size_t pingsSent;
    };
    // A result of 0 is an answered ping, anything else an error code. One answer is not enough:
    // with 0 and then 2013 the connection is invalid after two pings. When the first ping fails,
    // the second is not sent.
    const Case cases[] = {{{0, 0}, true, 2}, {{0, 2013}, false, 2}, {{2006}, false, 1}};
    for (const Case& c : cases) {
        RecordingMySqlApi api;
        auto connection = LoginConnection(api);
        connection->Connect(u"");
        api.pingResults = c.pings;
        const size_t before = api.log.size();
        EXPECT_EQ(connection->CheckIsValid(), c.valid);
        // Returns the outcome of the check without asking the server again; the count below would
        // be higher if it sent a ping.
        EXPECT_EQ(connection->GetIsValid(), c.valid);
        EXPECT_EQ(api.Since(before).size(), c.pingsSent);
    }
    RecordingMySqlApi api;
    // A connection that was not opened is invalid without a ping, as there is no handle to send
    // one on.
    auto closed = LoginConnection(api);
    EXPECT_FALSE(closed->CheckIsValid());
    EXPECT_TRUE(api.log.empty());
}

TEST(MySQLConnectionHandles, BorrowedHandleIsNeverClosed) {
    RecordingMySqlApi api;
    auto owner = LoginConnection(api);
    owner->Connect(u"");
    {
        // The inner block also destroys the borrower, so the count after it covers both Disconnect
        // and the destructor.
        auto borrower = RecordingConnection(api);
        // Takes over the owner's handle itself: the pointers are equal, and the server version is
        // known without a connect of its own.
        borrower->AssignConnect(owner.get());
        EXPECT_TRUE(borrower->GetConnected());
        EXPECT_EQ(borrower->GetMySQL(), owner->GetMySQL());
        EXPECT_EQ(borrower->GetServerVersion(), u"10.11.19");
        // The borrower only forgets the handle. Closing it here would leave the owner with a dead
        // one.
        borrower->Disconnect();
        EXPECT_EQ(borrower->GetMySQL(), nullptr);
    }
    EXPECT_EQ(std::count(api.log.begin(), api.log.end(), "close"), 0);
    // Exactly one close may follow, sent by the connection that opened the handle.
    owner->Disconnect();
    EXPECT_EQ(std::count(api.log.begin(), api.log.end(), "close"), 1);
}

TEST(MySQLConnectionProps, DatabaseChangeSelectsItOnAnOpenSession) {
    RecordingMySqlApi api;
    auto connection = LoginConnection(api);
    connection->Connect(u"");
    const size_t before = api.log.size();
    // The name is the one LoginConnection set, so the setter sees no change and spares the round
    // trip.
    connection->SetProp(dal::prDatabase, u"club");  // unchanged: nothing
    connection->SetProp(dal::prDatabase, u"other");
    connection->SetProp(dal::prDatabase, u"");  // kept, nothing selected
    EXPECT_EQ(api.Since(before), Lines{"select_db other"});
    platform::Variant value;
    connection->GetProp(dal::prDatabase, value);
    EXPECT_EQ(value.AsString(), u"");
}

TEST(MySQLConnectionProps, LastInsertIdIs64Bit) {
    RecordingMySqlApi api;
    auto connection = LoginConnection(api);
    platform::Variant value;
    // Read before Connect on purpose: without a handle the property gives 0 instead of failing.
    connection->GetProp(dal::prLastInsertId, value);
    EXPECT_EQ(value.AsInt64(), 0);  // no handle
    connection->Connect(u"");
    // 2 to the power of 40 is 1099511627776, whose lower 32 bits are zero, so an id cut to 32 bits
    // would read as 0. The cast comes before the shift because shifting a 32-bit int by 40 is
    // undefined.
    api.insertId = int64_t(1) << 40;
    connection->GetProp(dal::prLastInsertId, value);
    EXPECT_EQ(value.AsInt64(), int64_t(1) << 40);
}

TEST(MySQLConnectionProps, EnumerationsOutOfRangeAreRefused) {
    auto connection = std::unique_ptr<TMySQLConnection>(platform::Create<TMySQLConnection>());
    // The range is checked before the value is stored, at the upper end here and below zero in the
    // next line. The default read back afterwards proves that nothing was kept.
    EXPECT_THROW(connection->SetProp(dal::prProtocol, 7), platform::EConvertError);
    EXPECT_THROW(connection->SetProp(dal::prIPVersion, -1), platform::EConvertError);
    platform::Variant value;
    connection->GetProp(dal::prProtocol, value);
    EXPECT_EQ(value.AsInteger(), int(dal::mpDefault));
}

TEST(MySQLConnectionProps, EmbeddedServerPathsUseForwardSlashes) {
    struct Case {
        const char16_t* text;
        std::vector<std::u16string> lines;
    };
    // The text is cut into lines at LF or CRLF, blanks around a line are removed, and a line break
    // at the end adds no empty entry. Backslashes are converted only for options known to hold
    // paths: a\b after --language stays as it is. A path option with an empty value is kept.
    const Case cases[] = {
        // An absolute path stays absolute.
        {u"--datadir=/var/lib/qv\n--basedir=C:\\mysql\\base\n",
         {u"--datadir=/var/lib/qv", u"--basedir=C:/mysql/base"}},
        {u"  --tmpdir=\\tmp\\x\r\n--log-bin=logs\\bin\r\n--language=a\\b  ",
         {u"--tmpdir=/tmp/x", u"--log-bin=logs/bin", u"--language=a\\b"}},
        {u"--character-sets-dir=\n--log-bin-index=i\\idx",
         {u"--character-sets-dir=", u"--log-bin-index=i/idx"}},
    };
    for (const Case& c : cases) {
        // A new connection for each case, so no lines remain from the one before.
        auto connection = std::unique_ptr<TMySQLConnection>(platform::Create<TMySQLConnection>());
        connection->SetProp(dal::prEmbParams, c.text);
        std::vector<std::u16string> lines;
        for (int i = 0; i < connection->GetEmbParams().Count(); ++i)
            lines.push_back(connection->GetEmbParams()[i]);
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------
// Text command

std::unique_ptr<dal::TCRCommand> NewCommand(TMySQLConnection& connection, const char16_t* sql) {
    // The command gets the address of the connection, so the connection must outlive it; the tests
    // declare the command later, which destroys it first. The connection need not be open. The
    // result has the general type, and a test that needs MySQL-only members must cast it.
    std::unique_ptr<dal::TCRCommand> command(connection.GetCommandClass()->Create());
    command->SetConnection(&connection);
    command->SetSQL(sql);
    connection.InitCommandProp(command.get());
    return command;
}

// What cannot run is refused with a clear error before anything is sent.
TEST(MySQLConnectionCommand, RefusesWhatItCannotSend) {
    RecordingMySqlApi api;
    auto connection = LoginConnection(api);
    // Made before Connect, so the command has no session to run on. The expected 2006 is among the
    // codes EMyError treats as fatal.
    auto closed = NewCommand(*connection, u"SELECT 1");
    EXPECT_EQ(CodeOf([&] { closed->Execute(); }), 2006);
    EXPECT_TRUE(api.log.empty());

    connection->Connect(u"");
    const size_t before = api.log.size();
    // Setting the SQL already creates the parameter p. Adding q by hand makes two against one
    // placeholder in the text, hence "Expected: 1; Actual: 2".
    auto mismatched = NewCommand(*connection, u"SELECT :p");
    mismatched->AddParam()->SetName(u"q");
    EXPECT_EQ(MessageOf<platform::EDatabaseError>([&] { mismatched->Execute(); }),
              "Incorrect parameter count. Expected: 1; Actual: 2");
    // The refused command is left in its initial state and not halfway into an execution.
    EXPECT_EQ(mismatched->GetCursorState(), dal::csInactive);
    EXPECT_TRUE(api.Since(before).empty());
}

// Server-side statements need a 4.1 client and a 4.1 server; either missing is named.
TEST(MySQLConnectionCommand, PrepareNeedsClientAndServer41) {
    struct Case {
        dal::TClientStructVer client;
        const char* serverVersion;
        const char* message;
    };
    // In each row only one side is too old, so the message must name that side and not merely say
    // that preparing is impossible.
    const Case cases[] = {
        {dal::cv4, "10.11.19-MariaDB",
         "Prepare/UnPrepare is not supported by this MySQL client version"},
        {dal::cvDirect, "4.0.27",
         "Prepare/UnPrepare is not supported by this MySQL server version"},
    };
    for (const Case& k : cases) {
        RecordingMySqlApi api(k.client);
        api.serverVersion = k.serverVersion;
        auto connection = LoginConnection(api);
        connection->Connect(u"");
        // Taken after the connect, so the empty remainder shows that the refusal is made locally
        // from the versions known by then.
        const size_t before = api.log.size();
        auto command = NewCommand(*connection, u"SELECT ?");
        EXPECT_EQ(MessageOf<platform::EDatabaseError>([&] { command->Prepare(); }), k.message);
        EXPECT_FALSE(command->GetPrepared());
        EXPECT_TRUE(api.Since(before).empty());
    }
}

// A colon that ends a label of a block is no parameter; the same name after a colon in an
// expression is.
TEST(MySQLConnectionCommand, StatementLabelsAreNoParameters) {
    struct Case {
        const char16_t* sql;
        int params;
    };
    // The keywords BEGIN, LOOP, REPEAT and WHILE after a label's colon give no parameter. The last
    // two rows use begin and loop as names inside an expression, where they do count, so a mere
    // list of forbidden names would fail here.
    const Case cases[] = {
        {u"CREATE PROCEDURE p() outer_block:BEGIN LEAVE outer_block; END", 0},
        {u"CREATE PROCEDURE p() BEGIN l1:LOOP LEAVE l1; END LOOP; END", 0},
        {u"CREATE PROCEDURE p() BEGIN r:REPEAT SET @a = 1; UNTIL 1 END REPEAT; END", 0},
        {u"CREATE PROCEDURE p() BEGIN w:WHILE 0 DO SET @a = 1; END WHILE; END", 0},
        {u"SELECT 1 FROM t WHERE a = :begin", 1},
        {u"SELECT :loop, :b", 2},
    };
    RecordingMySqlApi api;
    auto connection = LoginConnection(api);
    for (const Case& c : cases) {
        // The connection stays closed throughout: parameters are found when the SQL text is set,
        // without a server.
        auto command = NewCommand(*connection, c.sql);
        EXPECT_EQ(command->GetParams().Count(), c.params) << platform::Utf16ToUtf8(c.sql);
    }
}

// The command runs under its own timeout, reports the text it sends, and counts rows.
TEST(MySQLConnectionCommand, TimeoutTextAndRowsAffected) {
    RecordingMySqlApi api;
    api.logTimeouts = true;
    auto connection = LoginConnection(api);
    connection->SetProp(dal::prUseUnicode, true);
    connection->Connect(u"");
    auto command = NewCommand(*connection, u"UPDATE t SET v = '\u00E9'");
    // One year is 365 times 86400, which is the 31536000 seconds expected in the log for both
    // timeouts.
    command->SetProp(dal::prCommandTimeout, 0);  // no limit: one year
    std::string reported;
    // SetOnExecute is reached through the MySQL command type, while NewCommand returns the general
    // one. The cast relies on the command class of this connection, which the partner test checks.
    static_cast<dal::TMySQLCommand&>(*command).SetOnExecute(
        [&](const dal::String& sql) { reported = platform::Utf16ToUtf8(sql); });
    // Starts as false, so true at the end proves both that the handler ran and that it was told of
    // success.
    bool afterExecute = false;
    command->SetAfterExecute([&](bool ok) { afterExecute = ok; });
    platform::Variant rows;
    command->GetProp(dal::prRowsAffected, rows);
    EXPECT_EQ(rows.AsInteger(), 0);  // nothing ran yet
    api.affectedRows = 4;
    const size_t before = api.log.size();

    command->Execute();

    // Both timeouts must reach the handle before the query, or the statement would run under the
    // limits set earlier. The e acute goes out as C3 A9 because the session is UTF-8.
    EXPECT_EQ(api.Since(before),
              (Lines{"options READ_TIMEOUT 31536000", "options WRITE_TIMEOUT 31536000",
                     "query UPDATE t SET v = '\xC3\xA9'"}));
    EXPECT_EQ(reported, "UPDATE t SET v = '\xC3\xA9'");
    EXPECT_TRUE(afterExecute);
    command->GetProp(dal::prRowsAffected, rows);
    EXPECT_EQ(rows.AsInteger(), 4);
    // An UPDATE returns no rows, so no cursor is left open after it.
    EXPECT_EQ(command->GetCursorState(), dal::csInactive);
}

}  // namespace
