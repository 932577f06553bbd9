// The MySQL connection component and its command against the test server: defaults, which
// settings an open connection refuses and which it applies at once, statements straight to
// the server, and the session facts it reports.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ServerConnection.h"
#include "ServerObjects.h"
#include "components/access/DBAccessDataSet.h"
#include "components/mysql/ZoViridi.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Checks the connection component from two sides: its properties through the getters, and the
// session through queries sent to the driver connection underneath. Tests without a server create
// a bare connection, while the others take a configured but unopened one from the fixture and let
// a call open it. Comparing CONNECTION_ID() before and after a change shows whether the session
// was kept. Table contents are read back over the separate admin connection, so they show what
// reached the server. The query helpers need a connection that has been opened, since a new one
// has no driver connection.
TMySQLConnection& Driver(TCustomDAConnection& c) {
    return *static_cast<TMySQLConnection*>(c.GetIConnection());
}

// Goes straight to the driver, past the component's own command handling, and returns the value as
// text, which is why numbers are compared as strings such as "7".
std::string Query(TCustomDAConnection& c, const std::string& sql) {
    return driver_test::QueryValue(Driver(c), sql);
}

// Supplies a connection that is set up for the test server but not opened, so each test decides
// what happens before the login.
class MyConnectionServer : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        // The base may leave server null, and the next line dereferences it.
        if (!server) return;
        my = NewServerConnection(*server);
    }
    std::unique_ptr<TMyConnection> my;
};

TEST(MyConnection, NewConnectionHasItsDefaultsAndNeedsNoServerForItsClientVersion) {
    std::unique_ptr<TMyConnection> c(platform::Create<TMyConnection>());
    EXPECT_EQ(c->GetPort(), 3306);
    EXPECT_EQ(c->GetConnectionTimeout(), 15);
    EXPECT_EQ(c->GetIsolationLevel(), ilReadCommitted);
    EXPECT_TRUE(c->GetDatabase().empty());
    EXPECT_TRUE(c->GetOptions().GetDirect());
    EXPECT_FALSE(c->GetOptions().GetEmbedded());
    EXPECT_FALSE(c->GetEmbedded());
    EXPECT_TRUE(c->GetOptions().GetKeepDesignConnected());
    EXPECT_FALSE(c->GetOptions().GetUseUnicode());
    EXPECT_EQ(c->GetOptions().GetProtocol(), mpDefault);
    EXPECT_EQ(c->GetOptions().GetIPVersion(), ivIPv4);
    EXPECT_EQ(c->GetOptions().GetNumericType(), ntFloat);
    EXPECT_TRUE(c->GetLoginPrompt());
    EXPECT_FALSE(c->GetPooling());
    // The version is available while the connection is closed, and Direct is on by default, as
    // checked above.
    EXPECT_EQ(c->GetClientVersion(), u"8.0.0 Direct");
    EXPECT_FALSE(c->GetConnected());
    // Checked after the version was read, so asking for it must not have created a driver
    // connection.
    EXPECT_EQ(c->GetIConnection(), nullptr);
}

TEST(MyConnection, NumericTypeIsKeptAsTheTwoBCDFlags) {
    struct Case {
        TDANumericType type;
        bool enableBCD, enableFMTBCD;
    };
    // The three types map to two flags of which at most one is set; ntFloat is the state with
    // neither.
    const Case cases[] = {{ntFmtBCD, false, true}, {ntBCD, true, false}, {ntFloat, false, false}};
    std::unique_ptr<TMyConnection> c(platform::Create<TMyConnection>());
    // Set once before the loop, so the first case sets the same type again and must leave the
    // flags right. The later steps then have to clear a flag as well: going to ntBCD drops the
    // FMTBCD flag, and going to ntFloat drops the BCD flag.
    c->GetOptions().SetNumericType(ntFmtBCD);
    for (const Case& k : cases) {
        c->GetOptions().SetNumericType(k.type);
        EXPECT_EQ(c->GetOptions().GetEnableBCD(), k.enableBCD) << k.type;
        EXPECT_EQ(c->GetOptions().GetEnableFMTBCD(), k.enableFMTBCD) << k.type;
        EXPECT_EQ(c->GetOptions().GetNumericType(), k.type);
    }
}

TEST(MyConnection, AssigningCopiesTheMySQLSettingsAndRefusesAForeignSSLSource) {
    std::unique_ptr<TMyConnection> from(platform::Create<TMyConnection>());
    // The values differ from a new connection's defaults, such as 3307 against 3306 and 40 against
    // 15, so a setting that was not copied shows up.
    from->SetPort(3307);
    from->SetDatabase(u"club");
    from->SetConnectionTimeout(40);
    from->SetIsolationLevel(ilSerializable);
    from->GetOptions().SetUseUnicode(true);
    from->GetOptions().SetCompress(true);
    from->GetSSLOptions().SetCACert(u"ca.pem");
    from->GetSSLOptions().SetTrustServerCertificate(true);
    from->GetHttpOptions().SetUrl(u"http://tunnel");
    std::unique_ptr<TMyConnection> to(platform::Create<TMyConnection>());
    // One call on the connection also has to carry over the nested option objects: general, SSL
    // and HTTP.
    to->Assign(from.get());
    EXPECT_EQ(to->GetPort(), 3307);
    EXPECT_EQ(to->GetDatabase(), u"club");
    EXPECT_EQ(to->GetConnectionTimeout(), 40);
    EXPECT_EQ(to->GetIsolationLevel(), ilSerializable);
    EXPECT_TRUE(to->GetOptions().GetUseUnicode());
    EXPECT_TRUE(to->GetOptions().GetCompress());
    EXPECT_EQ(to->GetSSLOptions().GetCACert(), u"ca.pem");
    EXPECT_TRUE(to->GetSSLOptions().GetTrustServerCertificate());
    EXPECT_EQ(to->GetHttpOptions().GetUrl(), u"http://tunnel");
    // The source is an options object of another class. The message names the source class first
    // and the target class second.
    EXPECT_EQ(RaisedMessage([&] { to->GetSSLOptions().Assign(&to->GetOptions()); }),
              u"Cannot assign a TMyConnectionOptions to a TMyConnectionSSLOptions");
}

TEST_F(MyConnectionServer, ClosedOnlySettingsAreRefusedOnAnOpenConnectionAndKeepTheirValue) {
    // Pairs a setter with a test for its effect. The same pair is used twice: on an open
    // connection changed must stay false, and on a closed one it must become true. Each case
    // therefore sets something other than the starting value.
    struct Case {
        const char* name;
        std::function<void(TMyConnection&)> change;
        std::function<bool(TMyConnection&)> changed;
    };
    const Case cases[] = {
        {"UseUnicode", [](TMyConnection& c) { c.GetOptions().SetUseUnicode(true); },
         [](TMyConnection& c) { return c.GetOptions().GetUseUnicode(); }},
        {"Charset", [](TMyConnection& c) { c.GetOptions().SetCharset(u"latin1"); },
         [](TMyConnection& c) { return !c.GetOptions().GetCharset().empty(); }},
        {"OptimizedBigInt", [](TMyConnection& c) { c.GetOptions().SetOptimizedBigInt(true); },
         [](TMyConnection& c) { return c.GetOptions().GetOptimizedBigInt(); }},
        {"NullForZeroTesvanDate",
         [](TMyConnection& c) { c.GetOptions().SetNullForZeroTesvanDate(true); },
         [](TMyConnection& c) { return c.GetOptions().GetNullForZeroTesvanDate(); }},
        {"Compress", [](TMyConnection& c) { c.GetOptions().SetCompress(true); },
         [](TMyConnection& c) { return c.GetOptions().GetCompress(); }},
        {"Protocol", [](TMyConnection& c) { c.GetOptions().SetProtocol(mpTCP); },
         [](TMyConnection& c) { return c.GetOptions().GetProtocol() != mpDefault; }},
        {"Direct", [](TMyConnection& c) { c.GetOptions().SetDirect(false); },
         [](TMyConnection& c) { return !c.GetOptions().GetDirect(); }},
        {"IPVersion", [](TMyConnection& c) { c.GetOptions().SetIPVersion(ivIPBoth); },
         [](TMyConnection& c) { return c.GetOptions().GetIPVersion() != ivIPv4; }},
        {"Embedded", [](TMyConnection& c) { c.SetEmbedded(true); },
         [](TMyConnection& c) { return c.GetEmbedded(); }},
        {"Interactive", [](TMyConnection& c) { c.GetOptions().SetInteractive(true); },
         [](TMyConnection& c) { return c.GetOptions().GetInteractive(); }},
        {"SSL ChipherList", [](TMyConnection& c) { c.GetSSLOptions().SetChipherList(u"AES"); },
         [](TMyConnection& c) { return !c.GetSSLOptions().GetChipherList().empty(); }},
        {"SSL CACert", [](TMyConnection& c) { c.GetSSLOptions().SetCACert(u"ca.pem"); },
         [](TMyConnection& c) { return !c.GetSSLOptions().GetCACert().empty(); }},
        {"SSL Key", [](TMyConnection& c) { c.GetSSLOptions().SetKey(u"key.pem"); },
         [](TMyConnection& c) { return !c.GetSSLOptions().GetKey().empty(); }},
        {"SSL Cert", [](TMyConnection& c) { c.GetSSLOptions().SetCert(u"cert.pem"); },
         [](TMyConnection& c) { return !c.GetSSLOptions().GetCert().empty(); }},
        {"SSL IgnoreServerCertificateValidity",
         [](TMyConnection& c) { c.GetSSLOptions().SetIgnoreServerCertificateValidity(true); },
         [](TMyConnection& c) { return c.GetSSLOptions().GetIgnoreServerCertificateValidity(); }},
        {"SSL IgnoreServerCertificateConstraints",
         [](TMyConnection& c) { c.GetSSLOptions().SetIgnoreServerCertificateConstraints(true); },
         [](TMyConnection& c) {
             return c.GetSSLOptions().GetIgnoreServerCertificateConstraints();
         }},
        {"SSL TrustServerCertificate",
         [](TMyConnection& c) { c.GetSSLOptions().SetTrustServerCertificate(true); },
         [](TMyConnection& c) { return c.GetSSLOptions().GetTrustServerCertificate(); }},
    };
    my->Connect();
    // Remembered so that a silent reconnect can be told from a session that was never dropped.
    const std::string session = Query(*my, "SELECT CONNECTION_ID()");
    for (const Case& k : cases) {
        // The refusal is an exception with a fixed text, raised by the setter itself.
        EXPECT_EQ(RaisedMessage([&] { k.change(*my); }),
                  u"Cannot perform this operation on an open connection")
            << k.name;
        // The getter must still show the old value, so the check has to come before the value is
        // stored.
        EXPECT_FALSE(k.changed(*my)) << k.name;
        EXPECT_TRUE(my->GetConnected()) << k.name;
    }
    // GetConnected alone would also be true after a close and reopen; an equal ID proves that the
    // session is the same one.
    EXPECT_EQ(Query(*my, "SELECT CONNECTION_ID()"), session);

    // The same value is no change; a closed connection takes any value.
    my->GetOptions().SetDirect(true);
    my->Disconnect();
    for (const Case& k : cases) {
        // The settings pile up on one connection, which is not opened again, so values like
        // "key.pem" are stored but not used for a login.
        k.change(*my);
        EXPECT_TRUE(k.changed(*my)) << k.name;
    }
}

TEST_F(MyConnectionServer, ClosedOnlySettingCloses_ADesignedConnection) {
    my->Connect();
    // Set after connecting, so the next setter meets an open connection in design mode. There it
    // closes the connection and takes the value instead of raising an error.
    my->SetDesigning(true);
    my->GetOptions().SetUseUnicode(true);
    EXPECT_FALSE(my->GetConnected());
    EXPECT_TRUE(my->GetOptions().GetUseUnicode());
    // Design mode is left before reconnecting, so the last check sees an ordinary session that
    // picked up the new setting.
    my->SetDesigning(false);
    my->Connect();
    // A prefix test, because the server may name the character set "utf8" or a longer form such as
    // "utf8mb4".
    EXPECT_TRUE(Query(*my, "SELECT @@character_set_client").starts_with("utf8"));
}

TEST_F(MyConnectionServer, SettingsMadeWhileClosedReachTheSessionOnConnect) {
    // Each case sets a property on a closed connection and names the query that reads the matching
    // value back from the session.
    struct Case {
        const char* name;
        std::function<void(TMyConnection&)> set;
        const char* query;
        const char* expected;  // the start of the session's value
    };
    const Case cases[] = {
        {"Charset", [](TMyConnection& c) { c.GetOptions().SetCharset(u"latin1"); },
         "SELECT @@character_set_client", "latin1"},
        // UseUnicode wins over a single-byte charset.
        {"UseUnicode",
         [](TMyConnection& c) {
             c.GetOptions().SetCharset(u"latin1");
             c.GetOptions().SetUseUnicode(true);
         },
         "SELECT @@character_set_results", "utf8"},
        {"Database", [](TMyConnection& c) { c.SetDatabase(u"information_schema"); },
         "SELECT DATABASE()", "information_schema"},
        {"IsolationLevel", [](TMyConnection& c) { c.SetIsolationLevel(ilSerializable); },
         "SELECT @@tx_isolation", "SERIALIZABLE"},
    };
    for (const Case& k : cases) {
        // A fresh connection for each case keeps one case's settings from reaching the next;
        // latin1 from the first would otherwise carry over.
        auto c = NewServerConnection(*server);
        k.set(*c);
        c->Connect();
        // The prefix test lets "utf8" match "utf8mb4" too. On failure the query is run again to
        // show the actual value.
        EXPECT_TRUE(Query(*c, k.query).starts_with(k.expected))
            << k.name << ": " << Query(*c, k.query);
    }
}

TEST_F(MyConnectionServer, LiveSettingsApplyToTheOpenSession) {
    my->Connect();
    const std::string session = Query(*my, "SELECT CONNECTION_ID()");
    // The change is sent to the open session at once, so DATABASE() already answers with the new
    // name on the next line.
    my->SetDatabase(u"information_schema");
    EXPECT_EQ(Query(*my, "SELECT DATABASE()"), "information_schema");
    // Going back to the original database shows that the switch works more than once in the same
    // session.
    my->SetDatabase(Utf8ToUtf16(server->database));
    EXPECT_EQ(Query(*my, "SELECT DATABASE()"), server->database);
    // These two settings have no session value to query here; the test is that they are accepted
    // and that the session ID below stays the same.
    my->SetConnectionTimeout(20);
    my->GetOptions().SetCheckBackslashes(true);
    EXPECT_TRUE(my->GetOptions().GetCheckBackslashes());
    EXPECT_EQ(Query(*my, "SELECT CONNECTION_ID()"), session);
}

// A database the server refuses on an open session is not taken: the connection still names
// the one its session is in, and a new login goes there instead of failing on the bad name.
TEST_F(MyConnectionServer, RefusedDatabaseLeavesTheSessionsOneInPlace) {
    my->Connect();
    std::string error;
    // The base exception class is caught because only the message matters. If nothing is thrown,
    // error stays empty and the search below fails.
    try {
        my->SetDatabase(u"qv_no_such_database");
    } catch (const platform::Exception& e) {
        error = Utf16ToUtf8(e.Message());
    }
    EXPECT_NE(error.find("Unknown database 'qv_no_such_database'"), std::string::npos) << error;
    // The property must still hold the old name, so a new value may be stored only after the
    // server has accepted it.
    EXPECT_EQ(Utf16ToUtf8(my->GetDatabase()), server->database);
    EXPECT_EQ(Query(*my, "SELECT DATABASE()"), server->database);
    // The login uses the stored name, so a refused name left in the property would make this
    // reconnect fail.
    my->Disconnect();
    my->Connect();
    EXPECT_EQ(Query(*my, "SELECT DATABASE()"), server->database);
}

TEST_F(MyConnectionServer, SamePortKeepsTheConnectionAnotherOneClosesIt) {
    my->Connect();
    // Setting the value it already has counts as no change and leaves the session open.
    my->SetPort(server->port);
    EXPECT_TRUE(my->GetConnected());
    // Another port closes the connection but does not reconnect, so nothing has to listen on that
    // port.
    my->SetPort(server->port + 1);
    EXPECT_FALSE(my->GetConnected());
    EXPECT_EQ(my->GetPort(), server->port + 1);
    // The real port must be back before connecting.
    my->SetPort(server->port);
    my->Connect();
    EXPECT_TRUE(my->GetConnected());
}

TEST_F(MyConnectionServer, IsolationLevelReachesTheSessionBeforeAndAfterConnecting) {
    // Set while closed, so the level has to be applied during the login. It differs from the
    // component's default, ilReadCommitted, so leaving it out would show.
    my->SetIsolationLevel(ilReadUnCommitted);
    my->Connect();
    EXPECT_EQ(Query(*my, "SELECT @@tx_isolation"), "READ-UNCOMMITTED");
    // From here on the session is open and each change has to reach it at once, without a
    // reconnect.
    my->SetIsolationLevel(ilSerializable);
    EXPECT_EQ(Query(*my, "SELECT @@tx_isolation"), "SERIALIZABLE");
    my->SetIsolationLevel(ilRepeatableRead);
    EXPECT_EQ(Query(*my, "SELECT @@tx_isolation"), "REPEATABLE-READ");
}

TEST_F(MyConnectionServer, ExecSQLConnectsAndStaysConnected) {
    Make("CREATE TABLE myconn_exec (id INT PRIMARY KEY, name VARCHAR(20))",
         "DROP TABLE IF EXISTS myconn_exec");
    EXPECT_FALSE(my->GetConnected());
    // Opens the connection by itself. An INSERT yields no value, so the result is Null.
    EXPECT_TRUE(my->ExecSQL(u"INSERT INTO myconn_exec VALUES (1, 'one')").IsNull());
    EXPECT_TRUE(my->GetConnected());
    // Staying connected is separate from being in use: the call gives back its use, so the count
    // is 0 while the connection remains open.
    EXPECT_EQ(my->GetConnectCount(), 0);
    // Values go through the command; missing ones are Null.
    my->ExecSQL(u"INSERT INTO myconn_exec VALUES (:id, :name)", {platform::Variant(2)});
    // GROUP_CONCAT lists both ids as "1,2", while COUNT(name) skips the NULL in row 2 and gives 1,
    // which makes "1,2/1".
    EXPECT_EQ(
        driver_test::QueryValue(*admin,
                                "SELECT CONCAT(GROUP_CONCAT(id ORDER BY id), '/', COUNT(name)) "
                                "FROM myconn_exec"),
        "1,2/1");
    EXPECT_TRUE(my->GetConnected());
}

TEST_F(MyConnectionServer, ExecSQLFailureRaisesTheServerErrorAndReleasesItsUse) {
    my->Connect();
    // Taken after the explicit connect, so the later comparison measures just what the failing
    // call adds or gives back.
    const int32_t uses = my->GetConnectCount();
    try {
        my->ExecSQL(u"SELECT * FROM myconn_no_such_table");
        // Reached only if no error was raised; FAIL leaves the test at once.
        FAIL() << "no error";
    } catch (const EMyError& e) {
        // 1146 is the server's own code for a table that does not exist, so it has to come through
        // the exception unchanged.
        EXPECT_EQ(e.GetErrorCode(), 1146);
    }
    // The use must be given back on the error path too, or each failed statement would leave the
    // count one higher.
    EXPECT_EQ(my->GetConnectCount(), uses);
    // The session still answers, so the error left nothing unread on the connection.
    EXPECT_EQ(Query(*my, "SELECT 7"), "7");
}

TEST_F(MyConnectionServer, ExecSQLDiscardsEveryResultSoTheNextQueryReadsItsOwn) {
    // The procedure returns two result sets with different columns, so reading only the first
    // would leave data waiting on the connection.
    Make("CREATE PROCEDURE myconn_two() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 AS c; END",
         "DROP PROCEDURE IF EXISTS myconn_two");
    my->ExecSQL(u"CALL myconn_two()");
    // MySQL answers commands on a connection in sequence, so an unread result from the CALL would
    // get in the way of this query.
    EXPECT_EQ(Query(*my, "SELECT 42"), "42");
    // A row-returning statement leaves nothing behind either.
    my->ExecSQL(u"SELECT 5 UNION SELECT 6");
    // The second check goes through a dataset rather than the driver helper, so the component's
    // own way of reading is covered as well. The caller owns the dataset.
    std::unique_ptr<TCustomDADataSet> dataSet(my->CreateDataSet());
    dataSet->GetSQL().SetText(u"SELECT 'own' AS v");
    dataSet->Open();
    EXPECT_EQ(dataSet->FieldByName(u"v")->GetAsString(), u"own");
}

TEST_F(MyConnectionServer, ReportsTheServerVersionThreadIdAndCharsets) {
    // MariaDB's greeting puts a compatibility prefix in front of what VERSION() says.
    const std::string version = Utf16ToUtf8(my->GetServerVersion());
    // Compares the end only, because the prefix is absent from what VERSION() returns.
    EXPECT_TRUE(version.ends_with(Query(*my, "SELECT VERSION()"))) << version;
    EXPECT_EQ(std::to_string(my->GetThreadId()), Query(*my, "SELECT CONNECTION_ID()"));
    platform::TStringList names;
    // Planted so that the call has to clear the list; otherwise both the count and the last lookup
    // would be wrong.
    names.Add(u"stale");
    my->GetCharsetNames(&names);
    // The expected number is asked of the server itself, so the test does not depend on which
    // character sets it offers.
    EXPECT_EQ(std::to_string(names.Count()),
              driver_test::QueryValue(*admin,
                                      "SELECT COUNT(*) FROM "
                                      "information_schema.CHARACTER_SETS"));
    EXPECT_GE(names.IndexOf(u"utf8mb4"), 0);
    EXPECT_GE(names.IndexOf(u"latin1"), 0);
    // IndexOf gives a negative result for an entry that is not found.
    EXPECT_LT(names.IndexOf(u"stale"), 0);
    // Each of the calls above took the connection for its own use and has to have released it.
    EXPECT_EQ(my->GetConnectCount(), 0);
}

TEST_F(MyConnectionServer, GetIndexNamesListsTheTablesIndexes) {
    Make(
        "CREATE TABLE myconn_idx (id INT PRIMARY KEY, a INT, b INT, KEY idx_a (a), "
        "UNIQUE KEY idx_b (b))",
        "DROP TABLE IF EXISTS myconn_idx");
    platform::TStringList names;
    my->GetIndexNames(&names, u"myconn_idx");
    // Sorting removes any dependence on the order in which the server lists the indexes. The sort
    // ignores case: by character code, the capital P of PRIMARY would come before idx_a.
    names.Sort();
    EXPECT_EQ(Utf16ToUtf8(names.CommaText()), "idx_a,idx_b,PRIMARY");
}

TEST_F(MyConnectionServer, FactoriesMakeTheMySQLComponentsOnThisConnection) {
    // The factories return objects that the caller owns. They are declared as base types, so the
    // class check is what shows that the MySQL versions were made.
    std::unique_ptr<TCustomDASQL> command(my->CreateSQL());
    EXPECT_TRUE(command->InheritsFrom(TMyCommand::StaticClassInfo()));
    EXPECT_EQ(command->GetConnection(), my.get());
    std::unique_ptr<TDATransaction> transaction(my->CreateTransaction());
    EXPECT_TRUE(transaction->InheritsFrom(TMyTransaction::StaticClassInfo()));
    std::unique_ptr<TDAMetaData> metaData(my->CreateMetaData());
    EXPECT_TRUE(metaData->InheritsFrom(TMyMetaData::StaticClassInfo()));
    EXPECT_EQ(metaData->GetConnection(), my.get());
}

TEST_F(MyConnectionServer, TransactionComponentCommitsAndRollsBackOnTheServer) {
    // InnoDB is named because the rollback below needs a transactional engine; otherwise row 1
    // could survive it.
    Make("CREATE TABLE myconn_tr (id INT PRIMARY KEY) ENGINE=InnoDB",
         "DROP TABLE IF EXISTS myconn_tr");
    // Made while the connection is still closed, so the component has to work on a session that is
    // opened later.
    std::unique_ptr<TDATransaction> transaction(my->CreateTransaction());
    my->Connect();
    transaction->StartTransaction();
    // ExecSQL runs on the connection, not on the transaction object, so this also shows that both
    // act on the same session.
    my->ExecSQL(u"INSERT INTO myconn_tr VALUES (1)");
    transaction->Rollback();
    transaction->StartTransaction();
    my->ExecSQL(u"INSERT INTO myconn_tr VALUES (2)");
    transaction->Commit();
    // Read from another session after both transactions have ended: 1 was rolled back and 2 was
    // committed, leaving just "2".
    EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT GROUP_CONCAT(id) FROM myconn_tr"), "2");
}

TEST_F(MyConnectionServer, CommandTimeoutReachesThePreparedDriverCommand) {
    Make("CREATE TABLE myconn_cmd (id INT PRIMARY KEY)", "DROP TABLE IF EXISTS myconn_cmd");
    // Reads the value from the driver command beneath the component, not from the component's own
    // property, so it shows what was really passed down.
    auto timeoutOf = [](TMyCommand& command) {
        platform::Variant value;
        TZoViridiUtils::FICommand(&command)->GetProp(prCommandTimeout, value);
        return value.AsInteger();
    };
    std::unique_ptr<TMyCommand> command(platform::Create<TMyCommand>());
    // Set before there is a connection, so the component has to keep the value and pass it on when
    // the command is prepared.
    command->SetCommandTimeout(9);
    command->SetConnection(my.get());
    command->GetSQL().SetText(u"INSERT INTO myconn_cmd VALUES (:id)");
    command->Prepare();
    EXPECT_EQ(timeoutOf(*command), 9);
    // The command is already prepared, so the new value has to go straight to the existing driver
    // command.
    command->SetCommandTimeout(4);
    EXPECT_EQ(timeoutOf(*command), 4);
    command->ParamByName(u"id")->SetValue(platform::Variant(5));
    command->Execute();
    EXPECT_EQ(driver_test::QueryValue(*admin, "SELECT id FROM myconn_cmd"), "5");
    // Executing must not put back an earlier or default timeout.
    EXPECT_EQ(timeoutOf(*command), 4);
}

TEST(MyConnection, DriverCommandOfAnythingButAMySQLCommandFailsAnAssertion) {
    // A component of the same library but not a command, so the utility has to check the class of
    // what it is given.
    std::unique_ptr<TMyDataSource> source(platform::Create<TMyDataSource>(nullptr));
    EXPECT_THROW(TZoViridiUtils::FICommand(source.get()), platform::Exception);
}

}  // namespace
}  // namespace dal::test
