// The metadata dataset without a server: what it needs of a connection before it opens.

#include <gtest/gtest.h>

#include <memory>

#include "TestConnection.h"
#include "components/DBAccessMetaData.h"
#include "platform/Lists.h"

namespace dal::test {
namespace {

TEST(MetaData, OpenWithoutConnectionRaisesAndStaysClosed) {
    std::unique_ptr<TDAMetaData> m(platform::Create<TDAMetaData>(nullptr));
    m->SetMetaDataKind(u"tables");
    try {
        m->Open();
        ADD_FAILURE() << "opened without a connection";
    } catch (const platform::EDatabaseError& e) {
        EXPECT_EQ(e.Message(), String(SConnectionNotDefined));
    }
    EXPECT_FALSE(m->GetActive());
    EXPECT_EQ(m->GetData(), nullptr);
}

// The lists come from the driver's metadata object alone: no connect, no use taken.
TEST(MetaData, KindsAndRestrictionNamesNeedNoServer) {
    std::unique_ptr<TestConnection> c(platform::Create<TestConnection>());
    std::unique_ptr<TDAMetaData> m(c->CreateMetaData());
    EXPECT_EQ(m->GetConnection(), c.get());

    platform::TStringList list;
    m->GetMetaDataKinds(&list);
    for (const char16_t* kind : {u"Tables", u"Columns", u"Procedures", u"Constraints"})
        EXPECT_GE(list.IndexOf(kind), 0) << platform::Utf16ToUtf8(kind);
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
        owner->SetDesigning(designing);
        auto* m = platform::Create<TDAMetaData>(owner.get());
        EXPECT_EQ(m->GetDesignCreate(), designing);
        owner->BeginLoading();
        owner->EndLoading();
        EXPECT_FALSE(m->GetDesignCreate());
    }
}

TEST(MetaData, ConnectionFreedFirstLeavesTheDatasetWithoutOne) {
    std::unique_ptr<TestConnection> c(platform::Create<TestConnection>());
    std::unique_ptr<TDAMetaData> m(c->CreateMetaData());
    c.reset();
    EXPECT_EQ(m->GetConnection(), nullptr);
    m->SetMetaDataKind(u"tables");
    EXPECT_THROW(m->Open(), platform::EDatabaseError);
}

}  // namespace
}  // namespace dal::test
