// MySQL driver transactions over a recording back end: the statements they send and the
// refusals that come before any statement.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "RecordingMySqlApi.h"
#include "mysql/MyClasses.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

namespace {

using dal::TCRTransaction;
using dal::TMySQLConnection;
using mysql_test::RecordingConnection;
using mysql_test::RecordingMySqlApi;
using Lines = std::vector<std::string>;

// The caller owns the result, which has no connection yet. That is why each refusal case adds its
// own in its setUp.
std::unique_ptr<TCRTransaction> NewTransaction() {
    return std::unique_ptr<TCRTransaction>(platform::Create<dal::TMySQLTransaction>());
}

// One row pairs a server version and a level with the exact log expected from StartTransaction.
// Each string in sent is one logged call, the word "query" and then the statement text, so two
// strings mean two round trips.
struct StartCase {
    const char* serverVersion;
    dal::TCRIsolationLevel level;
    Lines sent;
};

// The version decides how many calls a start takes. 4.1.0 and 4.0.30 sit on either side of the
// limit: the first gets the level and BEGIN joined in one text, the second gets them as two
// queries, level first. The rows also cover the four levels that have a statement, with ilIsolated
// sent as SERIALIZABLE.
const StartCase StartCases[] = {
    {"10.11.19-MariaDB",
     dal::ilRepeatableRead,
     {"query SET TRANSACTION ISOLATION LEVEL REPEATABLE READ; BEGIN"}},
    {"5.5.5-10.4.12-MariaDB",
     dal::ilReadCommitted,
     {"query SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN"}},
    {"8.0.21",
     dal::ilReadUnCommitted,
     {"query SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; BEGIN"}},
    {"4.1.0", dal::ilIsolated, {"query SET TRANSACTION ISOLATION LEVEL SERIALIZABLE; BEGIN"}},
    // Before 4.1 no text holds two statements.
    {"4.0.30",
     dal::ilRepeatableRead,
     {"query SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", "query BEGIN"}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StartCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.serverVersion << " level " << int(c.level);
}

class MySQLTransactionStart : public testing::TestWithParam<StartCase> {};

TEST_P(MySQLTransactionStart, SendsIsolationAndBegin) {
    const StartCase& c = GetParam();
    RecordingMySqlApi api;
    // Set before Connect, so that the connection is opened against the version under test.
    api.serverVersion = c.serverVersion;
    auto connection = RecordingConnection(api);
    connection->Connect(u"");
    TCRTransaction* transaction = connection->GetInternalTransaction();
    transaction->SetProp(dal::prIsolationLevel, int(c.level));
    // Marks the end of the log after connecting, so that the comparison below covers only what
    // StartTransaction sends.
    const size_t before = api.log.size();

    transaction->StartTransaction();

    // The whole list is compared, so an extra, missing or reordered statement fails the case.
    EXPECT_EQ(api.Since(before), c.sent);
    EXPECT_TRUE(transaction->GetInTransaction());
    EXPECT_TRUE(transaction->GetNativeTransaction());
}

INSTANTIATE_TEST_SUITE_P(Cases, MySQLTransactionStart, testing::ValuesIn(StartCases));

// A savepoint name is one identifier whatever it holds: a plain or already quoted name goes
// as it stands, any other backquoted with its backquotes doubled.
TEST(MySQLTransaction, CommitRollbackAndSavepointStatements) {
    RecordingMySqlApi api;
    auto connection = RecordingConnection(api);
    connection->Connect(u"");
    TCRTransaction* transaction = connection->GetInternalTransaction();
    // Started before the mark, so the expected list opens with the first savepoint and not with a
    // BEGIN.
    transaction->StartTransaction();
    const size_t before = api.log.size();
    transaction->Savepoint(u"s1");
    transaction->ReleaseSavepoint(u"s1");
    // No savepoint s2 was set: the name is sent on without a check against earlier ones.
    transaction->RollbackToSavepoint(u"s2");
    transaction->Savepoint(u"LOCK_Riders$2");
    // Counts as already quoted because each backquote between the outer pair is doubled.
    transaction->Savepoint(u"`kept ``as`` is`");
    transaction->Savepoint(u"before import");
    // Backquoted, the semicolons and the comment dashes are part of one identifier and cannot
    // start a second statement.
    transaction->ReleaseSavepoint(u"x; DROP TABLE riders; --");
    transaction->RollbackToSavepoint(u"a`b");
    // An opening backquote without a closing one is not a quoted name. The backquote is doubled
    // and the whole wrapped, which gives three backquotes, half and one more.
    transaction->Savepoint(u"`half");
    // Has an outer pair, but the single backquote inside would end the identifier early, so it is
    // not taken as quoted. All three are doubled inside a new pair: three backquotes, a, two, b,
    // three.
    transaction->Savepoint(u"`a`b`");
    transaction->Commit();
    EXPECT_FALSE(transaction->GetInTransaction());
    // The same object can start again after a commit. No level was set in this test, so the
    // expected text also pins READ COMMITTED as the initial level.
    transaction->StartTransaction();
    transaction->Rollback();
    EXPECT_FALSE(transaction->GetInTransaction());
    EXPECT_EQ(
        api.Since(before),
        (Lines{"query SAVEPOINT s1", "query RELEASE SAVEPOINT s1", "query ROLLBACK TO SAVEPOINT s2",
               "query SAVEPOINT LOCK_Riders$2", "query SAVEPOINT `kept ``as`` is`",
               "query SAVEPOINT `before import`",
               "query RELEASE SAVEPOINT `x; DROP TABLE riders; --`",
               "query ROLLBACK TO SAVEPOINT `a``b`", "query SAVEPOINT ```half`",
               "query SAVEPOINT ```a``b```", "query COMMIT",
               "query SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN", "query ROLLBACK"}));
}

// A transaction taken over from another object ends without a statement of its own.
TEST(MySQLTransaction, NotNativeEndsWithoutStatement) {
    for (bool commit : {true, false}) {
        RecordingMySqlApi api;
        auto owner = RecordingConnection(api);
        owner->Connect(u"");
        owner->GetInternalTransaction()->StartTransaction();
        auto borrower = RecordingConnection(api);
        // The owner's transaction is already running at this point, which is what lets the
        // borrower's own transaction object report itself active below.
        borrower->AssignConnect(owner.get());
        TCRTransaction* taken = borrower->GetInternalTransaction();
        // Fatal, because ending a transaction that was never taken over would prove nothing.
        ASSERT_TRUE(taken->GetInTransaction());
        EXPECT_FALSE(taken->GetNativeTransaction());
        const size_t before = api.log.size();
        if (commit)
            taken->Commit();
        else
            taken->Rollback();
        EXPECT_TRUE(api.Since(before).empty());
        EXPECT_FALSE(taken->GetInTransaction());
    }
}

// Refusals come before any statement and leave the transaction as it was.
struct RefusalCase {
    // Becomes the last part of the test's name, so it must be unique and made of characters
    // GoogleTest accepts there.
    const char* name;
    // Runs before the log is marked and outside the try block, so it must not raise.
    std::function<void(TCRTransaction&, TMySQLConnection& connected, TMySQLConnection& closed)>
        setUp;
    std::function<void(TCRTransaction&)> action;
    const char16_t* message;
};

const RefusalCase RefusalCases[] = {
    {"ReadOnly",
     [](TCRTransaction& t, TMySQLConnection& c, TMySQLConnection&) {
         // With an open connection added, the read-only property is the one thing left to refuse.
         t.AddConnection(&c);
         t.SetProp(dal::prTransactionReadOnly, true);
     },
     [](TCRTransaction& t) { t.StartTransaction(); }, dal::SReadOnlyTransactionNotSupported},
    {"NoConnection", [](TCRTransaction&, TMySQLConnection&, TMySQLConnection&) {},
     [](TCRTransaction& t) { t.StartTransaction(); }, dal::SNoConnectionsInTransaction},
    {"TwoConnections",
     [](TCRTransaction& t, TMySQLConnection& c, TMySQLConnection& other) {
         // The second connection is also closed, yet the message expected is the one about their
         // number, so that check has to come first.
         t.AddConnection(&c);
         t.AddConnection(&other);
     },
     [](TCRTransaction& t) { t.StartTransaction(); }, dal::SMultiConnectionsInTransaction},
    {"ClosedConnection",
     [](TCRTransaction& t, TMySQLConnection&, TMySQLConnection& closed) {
         t.AddConnection(&closed);
     },
     [](TCRTransaction& t) { t.StartTransaction(); }, dal::SConnectionInTransactionNotActive},
    {"SnapshotLevel",
     [](TCRTransaction& t, TMySQLConnection& c, TMySQLConnection&) {
         t.AddConnection(&c);
         // Setting the level has to succeed here; the refusal is expected only from
         // StartTransaction.
         t.SetProp(dal::prIsolationLevel, int(dal::ilSnapshot));
     },
     [](TCRTransaction& t) { t.StartTransaction(); }, dal::SUnsupportedIsolationLevel},
    {"CustomLevel",
     [](TCRTransaction& t, TMySQLConnection& c, TMySQLConnection&) {
         t.AddConnection(&c);
         t.SetProp(dal::prIsolationLevel, int(dal::ilCustom));
     },
     [](TCRTransaction& t) { t.StartTransaction(); }, dal::SUnsupportedIsolationLevel},
    {"SavepointBeforeStart",
     [](TCRTransaction& t, TMySQLConnection& c, TMySQLConnection&) { t.AddConnection(&c); },
     [](TCRTransaction& t) { t.Savepoint(u"s1"); }, dal::SInactiveTransaction},
    {"CommitBeforeStart",
     [](TCRTransaction& t, TMySQLConnection& c, TMySQLConnection&) { t.AddConnection(&c); },
     [](TCRTransaction& t) { t.Commit(); }, dal::SInactiveTransaction},
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class MySQLTransactionRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(MySQLTransactionRefusal, RaisesBeforeAnyStatement) {
    const RefusalCase& c = GetParam();
    RecordingMySqlApi api;
    auto connected = RecordingConnection(api);
    connected->Connect(u"");
    auto closed = RecordingConnection(api);
    // Declared after both connections, so it is destroyed before them.
    auto transaction = NewTransaction();
    c.setUp(*transaction, *connected, *closed);
    const size_t before = api.log.size();
    const bool active = transaction->GetInTransaction();

    try {
        c.action(*transaction);
        // Reached only if the action returns normally. It is not fatal, so the log and the state
        // are still checked.
        ADD_FAILURE() << "nothing was raised";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), c.message);
        // General exceptions, not database errors.
        EXPECT_EQ(dynamic_cast<const platform::EDatabaseError*>(&e), nullptr);
    }
    EXPECT_TRUE(api.Since(before).empty());
    EXPECT_EQ(transaction->GetInTransaction(), active);
}

// The generator puts the case's name in place of an index, as in
// RaisesBeforeAnyStatement/ReadOnly.
INSTANTIATE_TEST_SUITE_P(Cases, MySQLTransactionRefusal, testing::ValuesIn(RefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed start leaves the transaction inactive, so that it can start again.
TEST(MySQLTransaction, FailedStartStaysInactive) {
    RecordingMySqlApi api;
    auto connection = RecordingConnection(api);
    connection->Connect(u"");
    // The key has to equal the text sent by the start, without the log's "query" prefix. A change
    // to that text means changing the key too, or the start would no longer fail.
    api.failingQueries["SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN"] = {
        1792, "Cannot execute statement in a READ ONLY transaction", true};
    TCRTransaction* transaction = connection->GetInternalTransaction();
    EXPECT_THROW(transaction->StartTransaction(), dal::EMyError);
    EXPECT_FALSE(transaction->GetInTransaction());
    // The retry sends the same text, so the failure must be removed first.
    api.failingQueries.clear();
    transaction->StartTransaction();
    EXPECT_TRUE(transaction->GetInTransaction());
}

}  // namespace
