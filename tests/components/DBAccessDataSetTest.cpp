// The SQL dataset without a server: the stored Active rule, the connection checks before an
// open and the FetchRows bounds, on the fake driver.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeDAConnection.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

// The dataset has no owner, so the returned pointer alone frees it. A null connection is accepted
// and serves the tests that work only on SQL text or properties, or that expect the open to be
// refused. The SQL given here also appears in the expected trace of the monitor test and supplies
// the column "Id" that the field tests look for, so changing it breaks them.
std::unique_ptr<TCustomDADataSet> NewDataSet(TCustomDAConnection* connection) {
    std::unique_ptr<TCustomDADataSet> dataSet(platform::Create<TCustomDADataSet>(nullptr));
    dataSet->SetConnection(connection);
    dataSet->GetSQL().SetText(u"SELECT Id FROM t");
    return dataSet;
}

// The name becomes the last part of the test's name through the lambda in the instantiation, so it
// must be unique and made of letters, digits or underscores only.
struct StoredActiveCase {
    const char* name;
    bool keepDesignConnected;
    bool designing;
    bool opens;
};

class StoredActive : public ::testing::TestWithParam<StoredActiveCase> {};

// While loading, SetActive(true) only remembers the wish, and EndLoading decides whether it is
// carried out. With KeepDesignConnected off the dataset stays closed without raising, at design
// time as well as at run time.
TEST_P(StoredActive, OpensAfterLoadingOnlyWhereTheConnectionIsKept) {
    const StoredActiveCase& c = GetParam();
    std::unique_ptr<RecordSetConnection> connection(platform::Create<RecordSetConnection>());
    connection->GetOptions().SetKeepDesignConnected(c.keepDesignConnected);
    std::unique_ptr<TCustomDADataSet> dataSet = NewDataSet(connection.get());
    // The design state has to be in place before loading starts, so that it is already known when
    // EndLoading makes its decision.
    if (c.designing) dataSet->SetDesigning(true);
    dataSet->BeginLoading();
    dataSet->SetActive(true);
    EXPECT_FALSE(dataSet->GetActive());  // nothing opens while loading
    dataSet->EndLoading();
    EXPECT_EQ(dataSet->GetActive(), c.opens);
    // The rule holds for the loading step only: a later open is the user's.
    dataSet->Close();
    // Close changes nothing for the two cases that stayed closed, so all three reach this Open
    // from the same state and must all succeed.
    dataSet->Open();
    EXPECT_TRUE(dataSet->GetActive());
}

INSTANTIATE_TEST_SUITE_P(DataSet, StoredActive,
                         ::testing::Values(StoredActiveCase{"Kept", true, false, true},
                                           StoredActiveCase{"NotKept", false, false, false},
                                           StoredActiveCase{"NotKeptDesigning", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two refusals have their own messages: the first dataset has no connection object at all, the
// second has one that is closed and may not be opened on its behalf.
TEST(DataSet, OpenWithoutConnectionOrWithImplicitConnectOffRaisesAndStaysClosed) {
    std::unique_ptr<TCustomDADataSet> alone = NewDataSet(nullptr);
    try {
        alone->Open();
        // FAIL records the failure and returns from the test, so an open that wrongly succeeds
        // cannot pass for the expected exception.
        FAIL() << "opened without a connection";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Connection is not defined");
    }
    EXPECT_FALSE(alone->GetActive());

    std::unique_ptr<RecordSetConnection> connection(platform::Create<RecordSetConnection>());
    // Nobody calls Connect in this test, so with implicit connecting off the open has no way to
    // get a session.
    connection->GetOptions().SetAllowImplicitConnect(false);
    std::unique_ptr<TCustomDADataSet> dataSet = NewDataSet(connection.get());
    try {
        dataSet->Open();
        FAIL() << "opened on a closed connection";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Connection is not connected");
    }
    EXPECT_FALSE(dataSet->GetActive());
    // A count of zero shows that the refused open left no use of the connection behind.
    EXPECT_EQ(connection->GetConnectCount(), 0);
}

// The dataset refers to a connection it does not own, so either may be destroyed first. Both the
// closed and the open dataset are tried, because only the open one has a cursor to give up while
// the connection goes away.
TEST(DataSet, ConnectionFreedFirstClosesTheDatasetAndLeavesItWithoutOne) {
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        std::unique_ptr<RecordSetConnection> connection(platform::Create<RecordSetConnection>());
        std::unique_ptr<TCustomDADataSet> dataSet = NewDataSet(connection.get());
        if (open) dataSet->Open();
        // Nothing of the connection may be called while it is being destroyed.
        connection.reset();
        // A null pointer here proves that the dataset was told of the destruction. Had it kept the
        // old pointer, the Open below would use a freed object instead of raising the message for
        // a missing connection.
        EXPECT_EQ(dataSet->GetConnection(), nullptr);
        EXPECT_FALSE(dataSet->GetActive());
        try {
            dataSet->Open();
            FAIL() << "opened without a connection";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.Message(), u"Connection is not defined");
        }
        // Another connection serves it again.
        std::unique_ptr<RecordSetConnection> other(platform::Create<RecordSetConnection>());
        dataSet->SetConnection(other.get());
        dataSet->Open();
        EXPECT_TRUE(dataSet->GetActive());
        // Locals are destroyed in reverse order, so "other" would go before the dataset at the end
        // of the loop body. The reset lets the dataset go first here, since the opposite order has
        // been tested above.
        dataSet.reset();
    }
}

// The cases sit on both sides of each bound: 0 and 1 below, 65535 and 65536 above, with -1 for
// negative input.
TEST(DataSet, FetchRowsTakesOneTo65535AndKeepsItsValueOtherwise) {
    std::unique_ptr<TCustomDADataSet> dataSet = NewDataSet(nullptr);
    struct Case {
        int32_t value;
        bool accepted;
    };
    const Case cases[] = {{0, false}, {1, true}, {65535, true}, {65536, false}, {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Each case starts again from 25, a value that is not among the cases. Otherwise the 65535
        // accepted just before would still be there when 65536 is refused, and the check for the
        // kept value would depend on the order of the cases.
        dataSet->SetFetchRows(25);
        if (c.accepted) {
            dataSet->SetFetchRows(c.value);
            EXPECT_EQ(dataSet->GetFetchRows(), c.value);
        } else {
            try {
                dataSet->SetFetchRows(c.value);
                FAIL() << "accepted";
            } catch (const platform::Exception& e) {
                EXPECT_EQ(e.Message(), u"FetchRows must be 1..65535");
            }
            EXPECT_EQ(dataSet->GetFetchRows(), 25);
        }
    }
}

// The two settings exclude each other and the later one wins. FetchAll on turns UniDirectional
// off, then UniDirectional on turns FetchAll off; neither setter raises, and no connection is
// needed.
TEST(DataSet, SettingFetchAllSwitchesUniDirectionalOffAndBack) {
    std::unique_ptr<TCustomDADataSet> dataSet = NewDataSet(nullptr);
    dataSet->SetUniDirectional(true);
    dataSet->SetFetchAll(true);
    EXPECT_FALSE(dataSet->GetUniDirectional());
    dataSet->SetUniDirectional(true);
    EXPECT_FALSE(dataSet->GetFetchAll());
}

// QuickOpen stores the current settings in "info" and narrows them for the open, and Restore puts
// them back from there. In the failing pass the test does not call Restore, so the checks at the
// end show that QuickOpen itself undid its changes.
TEST(DataSet, QuickOpenReadsOneRowAndRestoreBringsTheSettingsBack) {
    std::unique_ptr<RecordSetConnection> connection(platform::Create<RecordSetConnection>());
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing" : "working");
        std::unique_ptr<TCustomDADataSet> dataSet = NewDataSet(connection.get());
        // The record set has to exist before rows or a failure can be planted in it, so it is
        // created ahead of the open. The cast is valid because this connection supplies the fake
        // record set.
        dataSet->CheckIRecordSet();
        auto* recordSet = static_cast<FakeRecordSet*>(dataSet->GetIRecordSet());
        recordSet->SetIdRows(3);
        recordSet->Command()->executeFailures = failing ? 1 : 0;
        // Each value differs from what QuickOpen puts in its place: FetchAll goes from true to
        // false, FetchRows from 50 to 1 and Debug from true to false. Only then can a restored
        // setting be told from one that was never touched.
        dataSet->SetFetchAll(true);
        dataSet->SetFetchRows(50);
        dataSet->SetDebug(true);
        TQuickOpenInfo info;
        dataSet->QuickOpen(info, false);  // a failure is swallowed
        EXPECT_EQ(dataSet->GetActive(), !failing);
        if (!failing) {
            EXPECT_EQ(dataSet->GetFetchRows(), 1);
            EXPECT_FALSE(dataSet->GetFetchAll());
            EXPECT_FALSE(dataSet->GetDebug());
            EXPECT_EQ(dataSet->FieldByName(u"Id")->GetAsInteger(), 1);
            // The dataset is still open on the first of its three rows. Restore, called with true,
            // must also close it, as the next check expects in both passes.
            dataSet->Restore(info, true);
        }
        EXPECT_FALSE(dataSet->GetActive());
        EXPECT_EQ(dataSet->GetFetchRows(), 50);
        EXPECT_TRUE(dataSet->GetFetchAll());
        EXPECT_TRUE(dataSet->GetDebug());
        // Opening took the connection implicitly, so closing must give it back, after a failed
        // execute too. The connection is shared by both passes, and a use left over from the first
        // would show in the second.
        EXPECT_EQ(connection->GetConnectCount(), 0);
    }
}

// Only the first AddWhere saves the text. If the second one saved again, RestoreSQL would return
// the statement with "WHERE a = 1" instead of the one without a condition.
TEST(DataSetSQL, RestoreSQLGivesBackTheTextBeforeTheFirstAddWhere) {
    std::unique_ptr<TCustomDADataSet> dataSet = NewDataSet(nullptr);
    // The line comment at the end of the text is there on purpose: a WHERE added on the same line
    // would become part of the comment, so the clause must start on a line of its own.
    dataSet->GetSQL().SetText(u"SELECT *\r\n  FROM t -- all\r\n");
    const String before = dataSet->GetSQL().Text();
    dataSet->AddWhere(u"a = 1");
    EXPECT_EQ(dataSet->GetSQL().Text(), u"SELECT *\r\n  FROM t -- all\r\nWHERE a = 1 \r\n");
    // The condition already present is put in parentheses before AND is added. AND binds tighter
    // than OR, so without them an earlier "x OR y" would change its meaning.
    dataSet->AddWhere(u"b = 2");
    EXPECT_EQ(dataSet->GetSQL().Text(),
              u"SELECT *\r\n  FROM t -- all\r\nWHERE (a = 1) AND b = 2 \r\n");
    EXPECT_TRUE(dataSet->SQLSaved());
    dataSet->RestoreSQL();
    EXPECT_EQ(dataSet->GetSQL().Text(), before);
    EXPECT_FALSE(dataSet->SQLSaved());
    // A text the user sets ends the saved one.
    dataSet->AddWhere(u"a = 1");
    dataSet->GetSQL().SetText(u"SELECT 1");
    EXPECT_FALSE(dataSet->SQLSaved());
}

// Field names come in separated by semicolons and end up in the clause separated by commas: "a;b"
// gives "ORDER BY a,b". An empty list removes the clause. In the last case the words ORDER BY also
// stand inside a literal, which must survive, so a plain text search for the clause would not do.
TEST(DataSetSQL, SetOrderByReplacesAddsAndRemovesTheClause) {
    struct Case {
        const char16_t* sql;
        const char16_t* fields;
        const char16_t* expected;
        const char16_t* orderBy;  // GetOrderBy afterwards
    };
    const Case cases[] = {
        {u"SELECT * FROM t", u"a;b", u"SELECT * FROM t ORDER BY a,b", u"a,b"},
        {u"SELECT * FROM t ORDER BY c", u"a;b", u"SELECT * FROM t ORDER BY a,b", u"a,b"},
        {u"SELECT * FROM t ORDER BY c DESC, d", u"a", u"SELECT * FROM t ORDER BY a", u"a"},
        {u"SELECT * FROM t ORDER BY c", u"", u"SELECT * FROM t", u""},
        {u"SELECT * FROM t WHERE x = 'ORDER BY' ORDER BY c", u"",
         u"SELECT * FROM t WHERE x = 'ORDER BY'", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.sql));
        std::unique_ptr<TCustomDADataSet> dataSet = NewDataSet(nullptr);
        dataSet->GetSQL().SetText(c.sql);
        dataSet->SetOrderBy(c.fields);
        // The text list may end its text with a line break, so both comparisons trim and look at
        // the statement only.
        EXPECT_EQ(platform::Trim(dataSet->GetSQL().Text()), c.expected);
        EXPECT_EQ(dataSet->GetOrderBy(), c.orderBy);
        // SetOrderBy saves the earlier text just as AddWhere does, also when it only removes a
        // clause.
        dataSet->RestoreSQL();
        EXPECT_EQ(platform::Trim(dataSet->GetSQL().Text()), c.sql);
    }
}

// Attaching a field compares its name with the column descriptors the record set still holds. For
// SELECT Id, a prepared statement knows "Id" but not "Other", so only "Other" asks for a new
// description. After UnPrepare there are no prepared descriptors to compare with, and the flag
// stays off for the same name.
TEST(DataSet, AFieldThePreparedDescriptorsLackMakesTheNextFetchDescribeTheColumns) {
    struct Case {
        const char* fieldName;
        bool prepared;
        bool describeAgain;
    };
    const Case cases[] = {
        {"Id", true, false},
        {"Other", true, true},
        {"Other", false, false},
    };
    std::unique_ptr<RecordSetConnection> connection(platform::Create<RecordSetConnection>());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fieldName) + (c.prepared ? " prepared" : " unprepared"));
        std::unique_ptr<TCustomDADataSet> dataSet = NewDataSet(connection.get());
        dataSet->CheckIRecordSet();
        auto* recordSet = static_cast<FakeRecordSet*>(dataSet->GetIRecordSet());
        recordSet->SetIdRows(2);
        // An open while prepared leaves the descriptors of the statement behind.
        dataSet->Prepare();
        dataSet->Open();
        dataSet->Close();
        if (!c.prepared) dataSet->UnPrepare();
        // The flag has to be off before the field is attached, or finding it on afterwards would
        // prove nothing.
        ASSERT_FALSE(recordSet->GetForceInitFieldsOnFetch());
        std::unique_ptr<platform::TComponent> owner(
            platform::Create<platform::TComponent>(nullptr));
        // The owner frees the field, so there is no delete. The owner is declared after the
        // dataset and therefore goes first.
        auto* field = new platform::TIntegerField(owner.get());
        field->SetFieldName(platform::Utf8ToUtf16(c.fieldName));
        // This call is the step under test. The field name is set before it because the name is
        // what gets looked up when the field joins the dataset.
        field->SetDataSet(dataSet.get());
        EXPECT_EQ(recordSet->GetForceInitFieldsOnFetch(), c.describeAgain);
        // The field leaves the dataset before its owner destroys it, and the flag has been read by
        // then.
        field->SetDataSet(nullptr);
    }
}

TEST(DataSet, InTheDesignerANewFieldShowsItsColumnsDefault) {
    std::unique_ptr<RecordSetConnection> connection(platform::Create<RecordSetConnection>());
    for (bool defaultValues : {true, false}) {
        SCOPED_TRACE(defaultValues ? "DefaultValues" : "without DefaultValues");
        std::unique_ptr<TCustomDADataSet> dataSet = NewDataSet(connection.get());
        dataSet->CheckIRecordSet();
        auto* recordSet = static_cast<FakeRecordSet*>(dataSet->GetIRecordSet());
        recordSet->SetIdRows(1);
        dataSet->GetOptions()->SetDefaultValues(defaultValues);
        dataSet->Prepare();  // the descriptors stay while prepared
        dataSet->Open();
        dataSet->Close();
        // The default is written straight into the descriptor of column 0, so this must come after
        // the open that built the descriptors and before the field is attached.
        static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(0))->SetDefaultExpr(u"7");
        // Design mode is switched on only now, after the open and close, because it matters when
        // the new field joins the dataset below.
        dataSet->SetDesigning(true);
        std::unique_ptr<platform::TComponent> owner(
            platform::Create<platform::TComponent>(nullptr));
        auto* field = new platform::TIntegerField(owner.get());
        field->SetFieldName(u"Id");
        field->SetDataSet(dataSet.get());
        EXPECT_EQ(field->GetDefaultExpression(), defaultValues ? u"7" : u"");
        field->SetDataSet(nullptr);
        dataSet->SetDesigning(false);
    }
}

// A detail parameter first looks for a master field of its name and then for a column of that name
// in the master's record set. A column already used through its field is not used again, so with
// both :Id and :ClubKey in the statement only :Id receives 2.
TEST(DataSet, MasterParamsReachAMasterColumnByItsRecordSetNameOnce) {
    struct Case {
        const char16_t* sql;
        int id;       // the value of :Id afterwards; 0 when the statement has none
        int clubKey;  // the value of :ClubKey afterwards
    };
    const Case cases[] = {
        // ClubKey names no master field, only the master's column "Id" renamed in its record set.
        {u"SELECT Id FROM t WHERE a = :ClubKey", 0, 2},
        // Id already takes the field by its name: ClubKey keeps its own value.
        {u"SELECT Id FROM t WHERE a = :Id AND b = :ClubKey", 2, 99},
    };
    std::unique_ptr<RecordSetConnection> connection(platform::Create<RecordSetConnection>());
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.sql));
        std::unique_ptr<TCustomDADataSet> master = NewDataSet(connection.get());
        master->CheckIRecordSet();
        static_cast<FakeRecordSet*>(master->GetIRecordSet())->SetIdRows(3);
        master->Open();
        // The second row is chosen so that the expected 2 can come neither from the first row nor
        // from the 99 set on the parameter.
        master->Next();  // Id 2
        // Renaming the column after the open makes the two names differ: the field object is still
        // called "Id", while the record set now calls the same column "ClubKey".
        master->GetIRecordSet()->GetFields()->GetItems(0)->SetName(u"ClubKey");
        std::unique_ptr<platform::TDataSource> source(
            platform::Create<platform::TDataSource>(nullptr));
        source->SetDataSet(master.get());

        std::unique_ptr<TCustomDADataSet> detail = NewDataSet(connection.get());
        detail->GetSQL().SetText(c.sql);
        detail->CheckIRecordSet();
        static_cast<FakeRecordSet*>(detail->GetIRecordSet())->SetIdRows(1);
        // The parameter gets 99 before the master is linked, so the result tells both outcomes
        // apart: 2 means the master supplied the value, 99 means it was left alone.
        detail->ParamByName(u"ClubKey")->SetAsInteger(99);
        detail->SetMasterSource(source.get());
        detail->Open();
        EXPECT_EQ(detail->ParamByName(u"ClubKey")->GetAsInteger(), c.clubKey);
        if (c.id) {
            EXPECT_EQ(detail->ParamByName(u"Id")->GetAsInteger(), c.id);
        }
        detail->Close();
        master->Close();
    }
}

// A monitor class that writes down every statement notification.
class RecordingMonitor : public TCustomDASQLMonitorClass {
public:
    bool active = false;
    // The notification methods are const, so the list they append to has to be mutable.
    mutable std::vector<std::string> calls;

    bool HasMonitor() const override { return active; }
    void SQLPrepare(platform::TObject* /*obj*/, const String& sql, TDAParams* /*params*/,
                    int& /*messageID*/, bool before) const override {
        Note("Prepare", sql, before);
    }
    void SQLUnprepare(platform::TObject* /*obj*/, const String& sql, TDAParams* /*params*/,
                      int& /*messageID*/, bool before) const override {
        Note("Unprepare", sql, before);
    }
    void SQLExecute(platform::TObject* /*obj*/, const String& sql, TDAParams* /*params*/,
                    const String& /*caption*/, int& /*messageID*/, bool before) const override {
        Note("Execute", sql, before);
    }

private:
    // The result has the form "Prepare before SELECT Id FROM t". The monitor test compares these
    // strings literally, spaces included.
    void Note(const char* what, const String& sql, bool before) const {
        calls.push_back(std::string(what) + (before ? " before " : " after ") +
                        platform::Utf16ToUtf8(sql));
    }
};

// The monitor is a member, so every connection starts with an empty list and the cases of the test
// cannot mix their calls.
class MonitoredConnection : public RecordSetConnection {
    PLATFORM_CLASS(MonitoredConnection, RecordSetConnection)

    MonitoredConnection() = default;
    RecordingMonitor monitor;

protected:
    // It returns a reference to the member and not a copy, so the notifications land in the same
    // list that the test reads.
    const TCustomDASQLMonitorClass& SQLMonitorClass() const override { return monitor; }
};

// Either condition is enough: with Debug on, the statements are reported even though HasMonitor
// returns false. Each step is told twice, before and after it runs.
TEST(SQLMonitor, DataSetAndCommandTraceTheirStatementsWhenAMonitorIsActiveOrDebugIsOn) {
    struct Case {
        const char* what;
        bool monitorActive;
        bool debug;
        bool traced;
    };
    const Case cases[] = {
        {"neither", false, false, false},
        {"monitor", true, false, true},
        {"debug", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<MonitoredConnection> connection(platform::Create<MonitoredConnection>());
        connection->monitor.active = c.monitorActive;
        std::unique_ptr<TCustomDADataSet> dataSet = NewDataSet(connection.get());
        dataSet->SetDebug(c.debug);
        dataSet->CheckIRecordSet();
        static_cast<FakeRecordSet*>(dataSet->GetIRecordSet())->SetIdRows(2);
        dataSet->Prepare();
        // The statement is already prepared, so this open adds an execute pair to the trace but no
        // second prepare pair.
        dataSet->Open();
        dataSet->Close();
        dataSet->UnPrepare();
        EXPECT_EQ(connection->GetConnectCount(), 0);

        std::unique_ptr<TCustomDASQL> command(platform::Create<TCustomDASQL>(nullptr));
        command->SetConnection(connection.get());
        command->SetDebug(c.debug);
        command->GetSQL().SetText(u"DELETE FROM t");
        command->Prepare();
        command->Execute();
        command->UnPrepare();

        // The order matters, because the vectors are compared element by element. The dataset
        // reports its unprepare while the command's UnPrepare adds nothing, so the list ends with
        // the command's execute.
        const std::vector<std::string> all = {
            "Prepare before SELECT Id FROM t",   "Prepare after SELECT Id FROM t",
            "Execute before SELECT Id FROM t",   "Execute after SELECT Id FROM t",
            "Unprepare before SELECT Id FROM t", "Unprepare after SELECT Id FROM t",
            "Prepare before DELETE FROM t",      "Prepare after DELETE FROM t",
            "Execute before DELETE FROM t",      "Execute after DELETE FROM t",
        };
        EXPECT_EQ(connection->monitor.calls, c.traced ? all : std::vector<std::string>{});
    }
}

// A lost connection ends the transaction; the cursors and prepared statements of the datasets
// and commands in it belong to the session that is gone and are dropped with it, while the
// connection the user opened stays open.
TEST(DataSetTransaction, LostConnectionDropsThePreparedStateOfItsClients) {
    std::unique_ptr<RecordSetConnection> connection(platform::Create<RecordSetConnection>());
    connection->SetLoginPrompt(false);
    connection->Connect();
    std::unique_ptr<TCustomDADataSet> dataSet = NewDataSet(connection.get());
    dataSet->CheckIRecordSet();
    // The record set is kept in a variable because the checks ask it, and not the dataset, whether
    // it is prepared.
    TCRRecordSet* recordSet = dataSet->GetIRecordSet();
    static_cast<FakeRecordSet*>(recordSet)->SetIdRows(2);
    dataSet->Prepare();
    std::unique_ptr<TCustomDASQL> command(platform::Create<TCustomDASQL>(nullptr));
    command->SetConnection(connection.get());
    command->GetSQL().SetText(u"DELETE FROM t");
    command->Prepare();
    connection->StartTransaction();
    // Both must be prepared before the loss, or finding them unprepared afterwards would prove
    // nothing.
    ASSERT_TRUE(recordSet->GetPrepared());
    ASSERT_TRUE(command->GetPrepared());

    // The loss is played by calling the transaction directly, so no driver error has to be staged.
    connection->UsedTransaction()->CloseOnConnectionLost();
    EXPECT_FALSE(connection->GetInTransaction());
    EXPECT_TRUE(connection->GetConnected());
    EXPECT_FALSE(recordSet->GetPrepared());
    EXPECT_FALSE(command->GetPrepared());
}

}  // namespace
}  // namespace dal::test
