// User map rules against the test server: a connection's field-name and server-type rules
// decide the field classes of a MySQL query, and the dataset's own rules come first.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ServerObjects.h"
#include "components/mysql/ZoViridi.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

class MapRulesServerTest : public ServerObjectsTest {
protected:
    void SetUp() override {
        ServerObjectsTest::SetUp();
        if (!server) return;
        // Test processes run in parallel: each test has a table of its own.
        table = "t_maprules_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name())
                    .substr(0, 40);
        Make("CREATE TABLE " + table +
                 " (id INT PRIMARY KEY, price DECIMAL(10,2), cost DECIMAL(10,2), rate "
                 "DECIMAL(12,6))",
             "DROP TABLE IF EXISTS " + table);
        Exec("INSERT INTO " + table + " VALUES (7, 12.50, 3.25, 0.125)");
    }

    std::unique_ptr<TMyQuery> OpenQuery(const char* columns = "id, price, cost, rate") {
        std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
        query->SetConnection(c.get());
        query->GetSQL().SetText(
            platform::Utf8ToUtf16("SELECT " + std::string(columns) + " FROM " + table));
        query->Open();
        return query;
    }

    std::string table;
};

TEST_F(MapRulesServerTest, ConnectionRulesByFieldNameAndServerTypeChangeTheFieldTypes) {
    platform::TFieldType before[4];
    {
        auto query = OpenQuery();
        for (int i = 0; i < 4; ++i) before[i] = query->GetFields()->Fields(i)->GetDataType();
    }
    ASSERT_NE(before[1], platform::ftString);

    c->Disconnect();
    // The scale range takes price and cost; rate (scale 6) only by its name.
    c->GetDataTypeMap().AddRules(u"[rate] -> String(30); Decimal(ANY..ANY, 0..2) -> String(20)");
    auto query = OpenQuery();
    EXPECT_EQ(query->FieldByName(u"id")->GetDataType(), before[0]);
    for (const char16_t* name : {u"price", u"cost", u"rate"})
        EXPECT_EQ(query->FieldByName(name)->GetDataType(), platform::ftString);
    EXPECT_EQ(query->FieldByName(u"price")->GetAsString(), u"12.50");
    EXPECT_EQ(query->FieldByName(u"cost")->GetAsString(), u"3.25");
    EXPECT_EQ(query->FieldByName(u"rate")->GetAsString(), u"0.125000");

    c->Disconnect();
    c->GetDataTypeMap().Delete(0);
    auto withoutName = OpenQuery();
    EXPECT_EQ(withoutName->FieldByName(u"rate")->GetDataType(), before[3]);
    EXPECT_EQ(withoutName->FieldByName(u"cost")->GetDataType(), platform::ftString);
}

TEST_F(MapRulesServerTest, DataSetRulesComeBeforeTheConnectionRules) {
    c->GetDataTypeMap().AddFieldNameRule(u"price", platform::ftString, 20, false, u"");
    std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
    query->SetConnection(c.get());
    query->GetSQL().SetText(platform::Utf8ToUtf16("SELECT id, price FROM " + table));
    query->GetDataTypeMap().AddRules(u"[price]->Float");
    query->Open();
    EXPECT_EQ(query->FieldByName(u"price")->GetDataType(), platform::ftFloat);
    query->Close();
    query->GetDataTypeMap().Clear();
    query->Open();
    EXPECT_EQ(query->FieldByName(u"price")->GetDataType(), platform::ftString);
    EXPECT_EQ(query->FieldByName(u"price")->GetAsString(), u"12.50");
}

TEST_F(MapRulesServerTest, AddingARuleWhileConnectedDisconnectsAndTheNextOpenUsesIt) {
    auto query = OpenQuery();
    ASSERT_TRUE(c->GetConnected());
    c->GetDataTypeMap().AddRule(u"[price]->String(20)");
    EXPECT_FALSE(c->GetConnected());
    EXPECT_FALSE(query->GetActive());
    auto fresh = OpenQuery("price");
    EXPECT_TRUE(c->GetConnected());
    EXPECT_EQ(fresh->FieldByName(u"price")->GetDataType(), platform::ftString);
}

// A rule that goes (deleted or cleared) stops at once: the connection whose rule went is
// disconnected and the dataset whose rule went is closed, so the next open describes the
// fields without it.
TEST_F(MapRulesServerTest, DeletingOrClearingARuleEndsItsUseAtOnce) {
    platform::TFieldType plain;
    platform::String plainText;
    {
        auto query = OpenQuery("price");
        plain = query->FieldByName(u"price")->GetDataType();
        plainText = query->FieldByName(u"price")->GetAsString();
    }
    ASSERT_NE(plain, platform::ftString);
    // The rule's string field shows the server's text; the plain field its own.
    ASSERT_NE(plainText, u"12.50");
    struct Case {
        const char* what;
        bool connectionRule;
        bool clear;
    };
    const Case cases[] = {{"connection rule deleted", true, false},
                          {"connection rules cleared", true, true},
                          {"dataset rule deleted", false, false},
                          {"dataset rules cleared", false, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c->Disconnect();
        std::unique_ptr<TMyQuery> query(platform::Create<TMyQuery>());
        query->SetConnection(c.get());
        query->GetSQL().SetText(platform::Utf8ToUtf16("SELECT price FROM " + table));
        TDAMapRules& rules = k.connectionRule ? c->GetDataTypeMap() : query->GetDataTypeMap();
        rules.AddRules(u"[price]->String(20)");
        query->Open();
        ASSERT_EQ(query->FieldByName(u"price")->GetDataType(), platform::ftString);
        ASSERT_EQ(query->FieldByName(u"price")->GetAsString(), u"12.50");

        k.clear ? rules.Clear() : rules.Delete(0);
        EXPECT_FALSE(query->GetActive());
        EXPECT_EQ(c->GetConnected(), !k.connectionRule);
        query->Open();
        EXPECT_EQ(query->FieldByName(u"price")->GetDataType(), plain);
        EXPECT_EQ(query->FieldByName(u"price")->GetAsString(), plainText);
    }
}

}  // namespace
}  // namespace dal::test
