// The metadata dataset without a server: what it needs of a connection before it opens.

#include <gtest/gtest.h>

#include <memory>

#include "FakeDAConnection.h"
#include "components/access/DBAccessMetaData.h"
#include "components/access/DBAccessTransaction.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Lists.h"

namespace dal::test {
namespace {

// A fake connection whose server runs several transactions per connection.
class SeveralTransactionsConnection : public FakeDAConnection {
    PLATFORM_CLASS(SeveralTransactionsConnection, FakeDAConnection)

    explicit SeveralTransactionsConnection(platform::TComponent* owner = nullptr)
        : FakeDAConnection(owner) {}
    // The opens in the tests on this connection go through the fake metadata class, so they need
    // no server.
    TCRMetaDataClass GetIMetaDataClass() override { return TCRMetaDataClass::Of<FakeMetaData>(); }

protected:
    // Answering true lets a dataset's own transaction differ from the connection's, which the own
    // = true round of the transaction test depends on.
    bool IsMultipleTransactionsSupported() override { return true; }
};

TEST(MetaData, OpenWithoutConnectionRaisesAndStaysClosed) {
    std::unique_ptr<TDAMetaData> m(platform::Create<TDAMetaData>(nullptr));
    m->SetMetaDataKind(u"tables");
    try {
        m->Open();
        // Reached only when Open returns normally, so a silent success fails the test just as a
        // wrong message does.
        ADD_FAILURE() << "opened without a connection";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_EQ(e.Message(), String(SConnectionNotDefined));
    }
    EXPECT_FALSE(m->GetActive());
    EXPECT_EQ(m->GetData(), nullptr);
}

// The lists come from the driver's metadata object alone: no connect, no use taken.
TEST(MetaData, KindsAndRestrictionNamesNeedNoServer) {
    std::unique_ptr<TMyConnection> c(platform::Create<TMyConnection>());
    std::unique_ptr<TDAMetaData> m(c->CreateMetaData());
    EXPECT_EQ(m->GetConnection(), c.get());

    platform::TStringList list;
    m->GetMetaDataKinds(&list);
    for (const char16_t* kind : {u"Tables", u"Columns", u"Procedures", u"Constraints"})
        EXPECT_GE(list.IndexOf(kind), 0) << platform::Utf16ToUtf8(kind);
    // The kind is passed in upper case with spaces around it: the lookup has to trim it and ignore
    // case to match the "Tables" listed above.
    m->GetRestrictions(&list, u" TABLES ");
    EXPECT_GE(list.IndexOf(u"TABLE_NAME"), 0);
    EXPECT_GE(list.IndexOf(u"TABLE_TYPE"), 0);

    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(c->GetConnectCount(), 0);
}

TEST(MetaData, DesignCreateHoldsUntilLoadingEnds) {
    for (bool designing : {false, true}) {
        std::unique_ptr<platform::TComponent> owner(
            platform::Create<platform::TComponent>(nullptr));
        // Set before the dataset is created, because the dataset takes its DesignCreate from the
        // owner during creation.
        owner->SetDesigning(designing);
        auto* m = platform::Create<TDAMetaData>(owner.get());
        EXPECT_EQ(m->GetDesignCreate(), designing);
        // Loading runs on the owner but ends the flag on the owned dataset: in the designing round
        // it goes from true to false, in the other it stays false.
        owner->BeginLoading();
        owner->EndLoading();
        EXPECT_FALSE(m->GetDesignCreate());
    }
}

// The catalogue is read in the dataset's own transaction when it has one, else in the
// connection's; the open starts it as any implicit use would.
TEST(MetaData, WithSeveralTransactionsTheOpenReadsInTheUsedTransaction) {
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "own transaction" : "the connection's");
        std::unique_ptr<SeveralTransactionsConnection> c(
            platform::Create<SeveralTransactionsConnection>());
        std::unique_ptr<TDATransaction> mine(c->CreateTransaction());
        std::unique_ptr<TDAMetaData> m(c->CreateMetaData());
        if (own) m->SetTransaction(mine.get());
        TDATransaction* used = own ? mine.get() : c->UsedTransaction();
        EXPECT_EQ(m->UsedTransaction(), used);

        m->SetMetaDataKind(u"procedures");
        m->Open();
        EXPECT_TRUE(used->GetActive());
        EXPECT_EQ(used->GetTrStartCount(), 1);
        // With its own transaction in use, the connection's must stay inactive; without one they
        // are the same object, so it must be active. Comparing with own covers both rounds.
        EXPECT_EQ(own, !c->UsedTransaction()->GetActive());
        // The dataset is still open here, so an open must not leave a counted use on the
        // connection.
        EXPECT_EQ(c->GetConnectCount(), 0);
        m->Close();
        m->SetTransaction(nullptr);
    }
}

TEST(MetaData, ATransactionFreedFirstIsForgotten) {
    std::unique_ptr<SeveralTransactionsConnection> c(
        platform::Create<SeveralTransactionsConnection>());
    std::unique_ptr<TDATransaction> mine(c->CreateTransaction());
    std::unique_ptr<TDAMetaData> m(c->CreateMetaData());
    m->SetTransaction(mine.get());
    // The dataset still refers to the transaction when it goes. It has to drop the pointer, or the
    // next two calls would work with a freed object; it then falls back to the connection's
    // transaction.
    mine.reset();
    EXPECT_EQ(m->GetTransaction(), nullptr);
    EXPECT_EQ(m->UsedTransaction(), c->UsedTransaction());
}

TEST(MetaData, ConnectionFreedFirstLeavesTheDatasetWithoutOne) {
    std::unique_ptr<TMyConnection> c(platform::Create<TMyConnection>());
    std::unique_ptr<TDAMetaData> m(c->CreateMetaData());
    // The dataset outlives the connection that created it, so it must let go of the pointer; a
    // later open then fails as if no connection had ever been set.
    c.reset();
    EXPECT_EQ(m->GetConnection(), nullptr);
    m->SetMetaDataKind(u"tables");
    EXPECT_THROW(m->Open(), platform::EDatabaseError);
}

}  // namespace
}  // namespace dal::test
