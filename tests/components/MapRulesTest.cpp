#include <gtest/gtest.h>

#include <memory>

#include "FakeDAConnection.h"
#include "components/DBAccess.h"
#include "components/DBAccessFieldTypes.h"

namespace dal::test {
namespace {

// A field-name rule of that field type, length and scale, and what adding it gives.
struct FieldTypeRuleCase {
    platform::TFieldType fieldType;
    int32_t fieldLength;
    int32_t fieldScale;
    const char16_t* error;  // null: the rule is taken
};

const FieldTypeRuleCase FieldTypeRules[] = {
    {platform::ftString, 20, -1, nullptr},
    {platform::ftInteger, -1, -1, nullptr},
    {platform::ftInteger, 10, -1, u"Length cannot be specified for the \"Integer\" field type"},
    {platform::ftFloat, -1, 2, u"Scale cannot be specified for the \"Float\" field type"},
    {platform::ftUnknown, -1, -1, u"Field type is not defined"},
};

TEST(MapRules, AddRuleChecksTheFieldTypeAndSkipsBadRulesWithIgnoreInvalidRules) {
    for (const FieldTypeRuleCase& c : FieldTypeRules) {
        for (bool ignore : {false, true}) {
            SCOPED_TRACE(testing::Message() << int(c.fieldType) << " ignore " << ignore);
            TDAConnectionMapRules rules(nullptr);
            rules.SetIgnoreInvalidRules(ignore);
            if (c.error == nullptr) {
                ASSERT_NE(rules.AddRule(u"price", 0, -1, -1, -1, -1, c.fieldType, c.fieldLength,
                                        c.fieldScale, false, u""),
                          nullptr);
                EXPECT_EQ(rules.Count(), 1);
                continue;
            }
            if (ignore) {
                EXPECT_EQ(rules.AddRule(u"price", 0, -1, -1, -1, -1, c.fieldType, c.fieldLength,
                                        c.fieldScale, false, u""),
                          nullptr);
            } else {
                try {
                    rules.AddRule(u"price", 0, -1, -1, -1, -1, c.fieldType, c.fieldLength,
                                  c.fieldScale, false, u"");
                    ADD_FAILURE() << "no error";
                } catch (const EInvalidFieldTypeMapping& e) {
                    EXPECT_EQ(e.Message(), c.error);
                }
            }
            EXPECT_EQ(rules.Count(), 0);
        }
    }
}

TEST(MapRules, CopyToDriverRulesReplacesTheRulesAndCarriesIgnoreInvalidRules) {
    for (bool ignore : {false, true}) {
        TDAConnectionMapRules rules(nullptr);
        rules.AddRule(u"price", 0, -1, -1, -1, -1, platform::ftString, 20, -1, true, u"0.00");
        rules.SetIgnoreInvalidRules(ignore);
        TCRMapRules target;
        target.SetIgnoreInvalidRules(!ignore);
        target.AddRule(u"old", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, u"");
        rules.CopyToDriverRules(target);
        EXPECT_EQ(target.GetIgnoreInvalidRules(), ignore);
        ASSERT_EQ(target.Count(), 1);
        const TCRMapRule* rule = target.GetItems(0);
        EXPECT_EQ(rule->GetFieldName(), u"price");
        EXPECT_EQ(rule->GetDataType(), TFieldTypeMap::Base()->GetDataType(platform::ftString, 0));
        EXPECT_EQ(rule->GetFieldLength(), 20);
        EXPECT_TRUE(rule->GetIgnoreErrors());
        EXPECT_EQ(rule->GetFormat(), u"0.00");
    }
}

}  // namespace
}  // namespace dal::test
