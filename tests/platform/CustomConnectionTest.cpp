/*
 * Checks the order in which a connection runs its events, its connect and disconnect steps and its
 * client callbacks. The test connection logs the steps and events into a journal that the test
 * owns, and client callbacks append to the same journal, so one comparison covers the full
 * sequence. The last test follows a connect change from a registered dataset through its data
 * source to a data link.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VectorDataSet.h"
#include "platform/CustomConnection.h"

namespace platform {
namespace {

using Journal = std::vector<std::string>;

// A connection whose connect and disconnect steps only flip a flag and log.
class TJournalConnection : public TCustomConnection {
    PLATFORM_CLASS(TJournalConnection, TCustomConnection)

    TJournalConnection(TComponent* owner, Journal* journal)
        : TCustomConnection(owner), fJournal(journal) {
        SetBeforeConnect([this](TObject*) { fJournal->push_back("BeforeConnect"); });
        SetAfterConnect([this](TObject*) { fJournal->push_back("AfterConnect"); });
        SetBeforeDisconnect([this](TObject*) { fJournal->push_back("BeforeDisconnect"); });
        SetAfterDisconnect([this](TObject*) { fJournal->push_back("AfterDisconnect"); });
    }

    bool GetConnected() const override { return fOpen; }
    bool failConnect = false;

protected:
    void EstablishConnection() override {
        fJournal->push_back("connect");
        // Thrown after the log entry but before the flag is set, so the journal shows the attempt
        // while GetConnected stays false.
        if (failConnect) throw Exception(u"refused");
        fOpen = true;
    }
    void TearDownConnection() override {
        fJournal->push_back("disconnect");
        fOpen = false;
    }

private:
    // Not owned. The event handlers write through it, so the journal must outlive the connection;
    // the tests declare it first.
    Journal* fJournal;
    bool fOpen = false;
};

TEST(CustomConnection, SequencesRunInOrderAndOnlyOnChange) {
    Journal journal;
    TJournalConnection c(nullptr, &journal);
    TObject client;
    c.RegisterClient(&client, [&](TObject*, bool connecting) {
        journal.push_back(connecting ? "client up" : "client down");
    });
    c.Open();
    // The connection is already open, so this call adds nothing to the journal, and neither does
    // the second Close.
    c.Open();
    c.Close();
    c.Close();
    // Clients hear of a connect once it is up, and of a disconnect while the connection still
    // stands, before the tear-down step.
    EXPECT_EQ(journal,
              (Journal{"BeforeConnect", "connect", "client up", "AfterConnect", "BeforeDisconnect",
                       "client down", "disconnect", "AfterDisconnect"}));
}

TEST(CustomConnection, FailedConnectStopsBeforeClientsAndAfterConnect) {
    Journal journal;
    TJournalConnection c(nullptr, &journal);
    TObject client;
    c.RegisterClient(&client, [&](TObject*, bool) { journal.push_back("client"); });
    c.failConnect = true;
    EXPECT_THROW(c.Open(), Exception);
    EXPECT_FALSE(c.GetConnected());
    EXPECT_EQ(journal, (Journal{"BeforeConnect", "connect"}));
}

TEST(CustomConnection, ClientsRegisterOnceAndMayLeaveWhileNotified) {
    Journal journal;
    TJournalConnection c(nullptr, &journal);
    TObject first, second;
    c.RegisterClient(&first, [&](TObject*, bool) { journal.push_back("first old"); });
    // Registering the same client again replaces its callback, so "first old" never reaches the
    // journal and the count is two.
    c.RegisterClient(&first, [&](TObject*, bool) {
        journal.push_back("first");
        // The client leaves from inside its own notification; the walk over the clients must still
        // reach the second one.
        c.UnRegisterClient(&first);
    });
    c.RegisterClient(&second, [&](TObject*, bool) { journal.push_back("second"); });
    EXPECT_EQ(c.ClientCount(), 2);
    c.Open();
    EXPECT_EQ(c.ClientCount(), 1);
    EXPECT_EQ(c.Clients(0), &second);
    EXPECT_THROW(c.Clients(1), EListError);
    EXPECT_EQ(journal, (Journal{"BeforeConnect", "connect", "first", "second", "AfterConnect"}));
}

TEST(CustomConnection, StoredConnectedIsAppliedWhenLoaded) {
    for (bool stored : {false, true}) {
        Journal journal;
        TJournalConnection c(nullptr, &journal);
        c.BeginLoading();
        // While loading, the value is only remembered. EndLoading applies it, so a stored true
        // connects there and not here.
        c.SetConnected(stored);
        EXPECT_FALSE(c.GetConnected());
        EXPECT_TRUE(journal.empty());
        c.EndLoading();
        EXPECT_EQ(c.GetConnected(), stored);
    }
}

// Keeps the connect-change events that reach a data-aware user.
class ConnectChangeLink : public TDataLink {
    PLATFORM_CLASS(ConnectChangeLink, TDataLink)

    std::vector<intptr_t> seen;

protected:
    void HandleDataEvent(TDataEvent event, intptr_t info) override {
        if (event == deConnectChange) seen.push_back(info);
        TDataLink::HandleDataEvent(event, info);
    }
};

TEST(CustomConnection, DataSetClientsPassTheConnectChangeToTheirUsers) {
    Journal journal;
    TJournalConnection c(nullptr, &journal);
    qvtest::VectorDataSet dataSet(nullptr, {{u"id", ftInteger}});
    TDataSource source(nullptr);
    source.SetDataSet(&dataSet);
    ConnectChangeLink link;
    link.SetDataSource(&source);
    dataSet.Open();  // a closed dataset's source tells its users nothing
    // Registered without a callback, the dataset itself receives the change and passes it on as a
    // data event.
    c.RegisterClient(&dataSet);
    c.Open();
    c.Close();
    // The event's info is 1 for the connect and 0 for the disconnect.
    EXPECT_EQ(link.seen, (std::vector<intptr_t>{1, 0}));
    link.SetDataSource(nullptr);
}

}  // namespace
}  // namespace platform
