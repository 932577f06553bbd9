// Transactions of the connection component against the test server: what a commit, a
// rollback and a disconnect leave in a table, the disconnected-mode connection a transaction
// holds open, and a server session killed inside a transaction.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../mysql/integration/DriverConnection.h"
#include "ServerConnection.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

// The cast is unchecked and the result is dereferenced at once, so call this only while the
// component holds a MySQL driver connection; the tests connect or start a transaction first.
TMySQLConnection& Driver(TCustomDAConnection& c) {
    return *static_cast<TMySQLConnection*>(c.GetIConnection());
}

// Goes straight to the driver, past the component's own command objects, and runs in whatever
// transaction the session has open.
void Exec(TCustomDAConnection& c, const std::string& sql) {
    Driver(c).ExecCommand(platform::Utf8ToUtf16(sql));
}

// A transactional table of the test's own, empty; tests run in parallel processes.
void CreateTable(const testsupport::TestServer& server, const std::string& table) {
    auto admin = NewServerConnection(server);
    admin->Connect();
    // Dropping first gives each loop pass an empty table again, since the previous pass left its
    // rows behind. The engine is named because a rollback undoes rows only in a transactional one.
    Exec(*admin, "DROP TABLE IF EXISTS " + table);
    Exec(*admin, "CREATE TABLE " + table + " (id INT PRIMARY KEY) ENGINE=InnoDB");
}

// Counted by a session of its own, so that only committed rows show.
int RowCount(const testsupport::TestServer& server, const std::string& table) {
    auto reader = NewServerConnection(server);
    reader->Connect();
    // COUNT(*) returns one row even for an empty table, so stoi has a number to parse.
    return std::stoi(driver_test::QueryValue(Driver(*reader), "SELECT COUNT(*) FROM " + table));
}

enum class End { Commit, Rollback, Disconnect };

struct EndCase {
    const char* name;
    bool ownTransaction;  // a transaction of CreateTransaction made the default, else the
                          // connection's internal one
    End end;
    // What a disconnect does with a transaction still open. Both Commit cases set taRollback, the
    // opposite outcome, so a kept row must come from Commit itself and not from closing the
    // connection.
    TCRTransactionAction closeAction;
    // Rows another session sees right after the end, before the extra autocommit insert.
    int rowsAfter;
};

constexpr EndCase EndCases[] = {
    {"CommitKeepsTheRow", false, End::Commit, taRollback, 1},
    {"RollbackLeavesNoRow", false, End::Rollback, taRollback, 0},
    {"DisconnectWithCommitActionCommits", false, End::Disconnect, taCommit, 1},
    {"DisconnectWithRollbackActionRollsBack", false, End::Disconnect, taRollback, 0},
    {"OwnTransactionCommitKeepsTheRow", true, End::Commit, taRollback, 1},
    {"OwnTransactionRollbackLeavesNoRow", true, End::Rollback, taRollback, 0},
    {"OwnTransactionDisconnectCommits", true, End::Disconnect, taCommit, 1},
    {"OwnTransactionDisconnectRollsBack", true, End::Disconnect, taRollback, 0},
};

TEST(TransactionServer, EndOfTheTransactionDecidesWhatStays) {
    REQUIRE_TEST_SERVER(server);
    const std::string table = "qv_tr_end";
    for (const EndCase& c : EndCases) {
        SCOPED_TRACE(c.name);
        CreateTable(*server, table);
        auto conn = NewServerConnection(*server);
        conn->Connect();
        // Declared after conn, so it is destroyed before the connection that uses it as its
        // default transaction.
        std::unique_ptr<TDATransaction> own;
        if (c.ownTransaction) {
            own.reset(conn->CreateTransaction());
            conn->SetDefaultTransaction(own.get());
        }
        conn->StartTransaction();
        ASSERT_TRUE(conn->GetInTransaction());
        // Taken while the transaction runs, because the same object is asked below whether it is
        // still active after the end.
        TDATransaction* used = conn->UsedTransaction();
        if (c.ownTransaction) {
            ASSERT_EQ(used, own.get());
        }
        used->SetDefaultCloseAction(c.closeAction);
        Exec(*conn, "INSERT INTO " + table + " VALUES (1)");
        // A count of 0 here proves that the insert joined the transaction; an autocommitted row
        // would already show as 1.
        EXPECT_EQ(RowCount(*server, table), 0) << "nothing shows before the end";

        switch (c.end) {
            case End::Commit:
                conn->Commit();
                break;
            case End::Rollback:
                conn->Rollback();
                break;
            case End::Disconnect:
                conn->Disconnect();
                break;
        }
        EXPECT_FALSE(conn->GetInTransaction());
        EXPECT_FALSE(used->GetActive());
        EXPECT_EQ(RowCount(*server, table), c.rowsAfter);
        // A disconnected component has no session for a second insert. In the other cases the
        // count grows by one: 1 to 2 after a commit, 0 to 1 after a rollback. The new row takes id
        // 2 because id 1 may still be there.
        if (c.end != End::Disconnect) {
            // Autocommit is back: a plain statement stays without a commit.
            Exec(*conn, "INSERT INTO " + table + " VALUES (2)");
            EXPECT_EQ(RowCount(*server, table), c.rowsAfter + 1);
        }
    }
}

TEST(TransactionServer, DisconnectedModeHoldsTheConnectionWhileTheTransactionRuns) {
    REQUIRE_TEST_SERVER(server);
    const std::string table = "qv_tr_disconnected";
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        CreateTable(*server, table);
        auto conn = NewServerConnection(*server);
        conn->GetOptions().SetDisconnectedMode(true);
        int connects = 0;
        conn->SetAfterConnect([&](platform::TObject*) { ++connects; });
        // There is no Connect call before this: in disconnected mode starting the transaction
        // opens the connection itself.
        conn->StartTransaction();
        EXPECT_TRUE(conn->GetConnected());
        // The server's id for the session. Comparing it later catches a silent reconnect, which
        // GetConnected alone would not reveal.
        const std::string session =
            driver_test::QueryValue(Driver(*conn), "SELECT CONNECTION_ID()");
        // A statement's use comes and goes; the transaction keeps the session.
        conn->InternalConnect();
        Exec(*conn, "INSERT INTO " + table + " VALUES (1)");
        // Balances the InternalConnect above. The count of uses has to come back to 0 when the
        // transaction ends, so an unpaired call would upset the checks below.
        conn->InternalDisconnect();
        EXPECT_TRUE(conn->GetConnected());
        EXPECT_EQ(driver_test::QueryValue(Driver(*conn), "SELECT CONNECTION_ID()"), session);
        commit ? conn->Commit() : conn->Rollback();
        EXPECT_FALSE(conn->GetConnected()) << "the end of the transaction was the last use";
        EXPECT_EQ(conn->GetConnectCount(), 0);
        EXPECT_EQ(connects, 1);
        EXPECT_EQ(RowCount(*server, table), commit ? 1 : 0);
    }
}

TEST(TransactionServer, SessionKilledInATransactionEndsItWithoutReconnect) {
    REQUIRE_TEST_SERVER(server);
    const std::string table = "qv_tr_killed";
    CreateTable(*server, table);
    auto conn = NewServerConnection(*server);
    int connects = 0, errors = 0;
    conn->SetAfterConnect([&](platform::TObject*) { ++connects; });
    // Counts the error and leaves the bool argument as it was passed, and the exception is still
    // expected to reach the catch below.
    conn->SetOnError([&](platform::TObject*, EDAError&, bool&) { ++errors; });
    conn->Connect();
    conn->StartTransaction();
    Exec(*conn, "INSERT INTO " + table + " VALUES (1)");
    {
        auto killer = NewServerConnection(*server);
        killer->Connect();
        // The victim looks up its own id, but the KILL is sent from a second session, so conn
        // learns of its loss only at its next statement.
        Exec(*killer, "KILL " + driver_test::QueryValue(Driver(*conn), "SELECT CONNECTION_ID()"));
    }
    try {
        Exec(*conn, "INSERT INTO " + table + " VALUES (2)");
        ADD_FAILURE() << "a statement ran on a killed session";
    } catch (const EMyError& e) {
        EXPECT_TRUE(e.IsFatalError()) << e.GetErrorCode();
    }
    // A transaction cannot come back on a new session: no reconnect, the connection closes.
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(conn->GetInTransaction());
    EXPECT_FALSE(conn->GetConnected());
    EXPECT_EQ(conn->GetConnectCount(), 0);
    // The server rolls back the open transaction of a session that ends, so row 1 is gone, and row
    // 2 was never inserted.
    EXPECT_EQ(RowCount(*server, table), 0);

    // The next transaction runs on a new session.
    conn->Connect();
    conn->StartTransaction();
    Exec(*conn, "INSERT INTO " + table + " VALUES (3)");
    conn->Commit();
    // Just row 3 counts; a result of 2 would mean that work of the killed transaction had been
    // repeated.
    EXPECT_EQ(RowCount(*server, table), 1);
}

}  // namespace
}  // namespace dal::test
