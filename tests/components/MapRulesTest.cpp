/*
 * Checks the data type map rules of a connection: how they are added by value or from text, copied
 * to the driver's rules, and stored and read back. Most tests are driven by tables that pair an
 * input with the rule values or the error it should give, and they look at the rule count as well,
 * since a refused rule must leave nothing behind. Tests that name MySQL types call
 * InitMyDBTypeInfos first, because type names and length checks depend on those infos. Each test
 * builds its own rule list, so the tests share only the constant tables and the type infos.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <vector>

#include "FakeDAConnection.h"
#include "components/access/DBAccess.h"
#include "components/access/DBAccessFieldTypes.h"
#include "components/access/DBAccessMapRules.h"
#include "mysql/MyDataTypeMap.h"
#include "platform/Collections.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

// A field-name rule of that field type, length and scale, and what adding it gives.
struct FieldTypeRuleCase {
    platform::TFieldType fieldType;
    // For both length and scale, -1 means that none was given, which differs from giving 0.
    int32_t fieldLength;
    int32_t fieldScale;
    const char16_t* error;  // null: the rule is taken
};

// Integer appears twice to show that the length is what gets refused: the type is taken with -1
// and refused with 10. Float is refused for its scale of 2, and ftUnknown even with nothing else
// given.
const FieldTypeRuleCase FieldTypeRules[] = {
    {platform::ftString, 20, -1, nullptr},
    {platform::ftInteger, -1, -1, nullptr},
    {platform::ftInteger, 10, -1, u"Length cannot be specified for the \"Integer\" field type"},
    {platform::ftFloat, -1, 2, u"Scale cannot be specified for the \"Float\" field type"},
    {platform::ftUnknown, -1, -1, u"Field type is not defined"},
};

TEST(MapRules, AddRuleChecksTheFieldTypeAndSkipsBadRulesWithIgnoreInvalidRules) {
    for (const FieldTypeRuleCase& c : FieldTypeRules) {
        // Each case runs in both modes. A good rule must be taken either way, while a bad one
        // raises an error when the flag is off and gives null when it is on.
        for (bool ignore : {false, true}) {
            SCOPED_TRACE(testing::Message() << int(c.fieldType) << " ignore " << ignore);
            TDAConnectionMapRules rules(nullptr);
            rules.SetIgnoreInvalidRules(ignore);
            if (c.error == nullptr) {
                // After the name come the database type, 0 for a rule that goes by field name, and
                // the four bounds for length and scale, with -1 for no bound.
                ASSERT_NE(rules.AddRule(u"price", 0, -1, -1, -1, -1, c.fieldType, c.fieldLength,
                                        c.fieldScale, false, u""),
                          nullptr);
                EXPECT_EQ(rules.Count(), 1);
                // The checks below are for refused rules only.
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
            // Holds for both modes: whether the refusal came as an error or as null, no half-made
            // rule may stay in the list.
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
        // The target starts with the opposite flag, so the check below fails if the copy leaves
        // the flag alone, whichever value is being tested.
        target.SetIgnoreInvalidRules(!ignore);
        // This rule must be gone after the copy. If the copy appended instead of replacing, the
        // count would be 2 and the first rule would be "old".
        target.AddRule(u"old", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, u"");
        rules.CopyToDriverRules(target);
        EXPECT_EQ(target.GetIgnoreInvalidRules(), ignore);
        ASSERT_EQ(target.Count(), 1);
        const TCRMapRule* rule = target.GetItems(0);
        EXPECT_EQ(rule->GetFieldName(), u"price");
        // The driver rule holds a driver data type, not a field type, so the expected value is
        // looked up through the same kind of map and not written out.
        EXPECT_EQ(rule->GetDataType(), TFieldTypeMap::Base()->GetDataType(platform::ftString, 0));
        EXPECT_EQ(rule->GetFieldLength(), 20);
        EXPECT_TRUE(rule->GetIgnoreErrors());
        EXPECT_EQ(rule->GetFormat(), u"0.00");
    }
}

// What a text adds: the rules' values in order, or the error it raises and how many rules of
// it were added before the error.
struct TextRuleCase {
    // When an error is set, rules lists what was added before the faulty rule, which is often
    // nothing.
    const char16_t* text;
    std::vector<TMapRuleText> rules;
    const char16_t* error = nullptr;
};

// Expected values of a rule written as "[name]->Type". The database type, bounds, format and error
// flag keep the defaults of TMapRuleText.
TMapRuleText NameRule(const char16_t* name, platform::TFieldType type, int32_t length = -1,
                      int32_t scale = -1) {
    TMapRuleText rule;
    rule.FieldName = name;
    rule.FieldType = type;
    rule.FieldLength = length;
    rule.FieldScale = scale;
    return rule;
}

// Expected values of a rule that starts with a database type. The bounds go in the order in which
// the text gives them, length range first and then scale range, and the field name stays at its
// default.
TMapRuleText TypeRule(uint16_t dbType, int32_t lengthMin, int32_t lengthMax, int32_t scaleMin,
                      int32_t scaleMax, platform::TFieldType type, int32_t length = -1) {
    TMapRuleText rule;
    rule.DBType = dbType;
    rule.DBLengthMin = lengthMin;
    rule.DBLengthMax = lengthMax;
    rule.DBScaleMin = scaleMin;
    rule.DBScaleMax = scaleMax;
    rule.FieldType = type;
    rule.FieldLength = length;
    return rule;
}

// Takes the rule by value and returns the changed copy, so it can wrap NameRule or TypeRule right
// inside the table.
TMapRuleText WithFormat(TMapRuleText rule, const char16_t* format, bool ignoreErrors) {
    rule.Format = format;
    rule.IgnoreErrors = ignoreErrors;
    return rule;
}

const char16_t* const ExpectedEndOfRule =
    u"Expected \"End of Rule\" instead of \"[\" in data type map rule expression";

// A bracketed word is a field name and may contain blanks; a bare one is a database type. Case and
// blanks around the signs do not matter: "decimal ( any .. 12 , 0 .. 0 ) -> integer" gives length
// bounds -1 and 12, as ANY stands for -1, and scale bounds 0 and 0. A ";" after the last rule adds
// no empty rule, and a blank text adds none at all, but a rule with nothing after "->" is an
// error. The options come after the field type, format first.
const TextRuleCase TextRules[] = {
    {u"", {}},
    {u"  \t ", {}},
    {u"[price]->Float", {NameRule(u"price", platform::ftFloat)}},
    {u"[unit price] -> String(20);", {NameRule(u"unit price", platform::ftString, 20)}},
    {u"[amount]->BCD(10,2)", {NameRule(u"amount", platform::ftBCD, 10, 2)}},
    {u"Varchar(1..10)->String", {TypeRule(myVarchar, 1, 10, -1, -1, platform::ftString)}},
    {u"Decimal(ANY..ANY,2..4)->Float", {TypeRule(myDecimal, -1, -1, 2, 4, platform::ftFloat)}},
    {u"decimal ( any .. 12 , 0 .. 0 ) -> integer",
     {TypeRule(myDecimal, -1, 12, 0, 0, platform::ftInteger)}},
    {u"Tinyint Unsigned->Integer",
     {TypeRule(myTinyintUnsigned, -1, -1, -1, -1, platform::ftInteger)}},
    {u"Varchar(1..10)->String(20), '0.00', IgnoreErrors",
     {WithFormat(TypeRule(myVarchar, 1, 10, -1, -1, platform::ftString, 20), u"0.00", true)}},
    {u"[d]->String(10),'yyyy'",
     {WithFormat(NameRule(u"d", platform::ftString, 10), u"yyyy", false)}},
    {u"[d]->Float, ignoreerrors", {WithFormat(NameRule(u"d", platform::ftFloat), u"", true)}},
    {u"[a]->Float; [b]->Integer",
     {NameRule(u"a", platform::ftFloat), NameRule(u"b", platform::ftInteger)}},
    {u"[a]->", {}, u"Unexpected end of data type map rule expression"},
    {u"[a]->;[b]->Float", {}, u"Unexpected end of data type map rule expression"},
    {u"[a", {}, u"Unexpected end of data type map rule expression"},
    {u"Varchar(1..", {}, u"Unexpected end of data type map rule expression"},
    {u"[a]->String(5) [b]->Integer", {}, ExpectedEndOfRule},
    // A field type name runs to the end of the rule, so a missing ";" shows in the name.
    {u"[a]->Float [b]->Integer", {}, u"Unsupported field type: Float [b]->Integer"},
    {u"[a]->Float; [b]->Float, IgnoreErrors [c]->Float",
     {NameRule(u"a", platform::ftFloat)},
     ExpectedEndOfRule},
    {u"[a]=>Float", {}, u"Expected \"-\" instead of \"=\" in data type map rule expression"},
    {u"[a]-Float", {}, u"Invalid data type map rule expression"},
    {u"Varchar(x..10)->String",
     {},
     u"Expected \"Integer value\" instead of \"x\" in data type map rule expression"},
    {u"Varchar(1..10]->String",
     {},
     u"Expected \")\" instead of \"]\" in data type map rule expression"},
    {u"[a]->Float, 12",
     {},
     u"Expected \"IgnoreErrors\" instead of \"12\" in data type map rule expression"},
    {u"Varchar2(1..10)->String", {}, u"Unsupported database type: Varchar2"},
    {u"[a]->Text Blob", {}, u"Unsupported field type: Text Blob"},
    {u"[a]->Integer(4)", {}, u"Length cannot be specified for the \"Integer\" field type"},
    {u"Integer(1..4)->Float", {}, u"Length cannot be specified for the \"Integer\" database type"},
};

TEST(MapRules, AddRulesReadsTheTextFormAndStopsAtTheFirstFaultyRule) {
    // Names such as "Varchar" and "Tinyint Unsigned" are resolved through these infos; without
    // them the texts with a database type could not be read.
    InitMyDBTypeInfos();
    for (const TextRuleCase& c : TextRules) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
        TDAConnectionMapRules rules(nullptr);
        if (c.error == nullptr) {
            rules.AddRules(c.text);
        } else {
            try {
                rules.AddRules(c.text);
                ADD_FAILURE() << "no error";
            } catch (const EDataTypeMappingError& e) {
                // Both sides are turned into UTF-8, so that a mismatch is reported as readable
                // text.
                EXPECT_EQ(platform::Utf16ToUtf8(e.Message()), platform::Utf16ToUtf8(c.error));
            }
        }
        // Checked after an error too, since rules before the faulty one stay. In "[a]->Float;
        // [b]->Float, IgnoreErrors [c]->Float" the error comes at "[", while the second rule is
        // still being read, so only "a" is kept. The check is fatal because the loop below indexes
        // the expected rules by the same count.
        ASSERT_EQ(rules.Count(), int(c.rules.size()));
        for (int i = 0; i < rules.Count(); ++i) {
            const TDAMapRule* got = rules.GetItems(i);
            const TMapRuleText& want = c.rules[i];
            EXPECT_EQ(got->GetFieldName(), want.FieldName);
            EXPECT_EQ(got->GetDBType(), want.DBType);
            EXPECT_EQ(got->GetDBLengthMin(), want.DBLengthMin);
            EXPECT_EQ(got->GetDBLengthMax(), want.DBLengthMax);
            EXPECT_EQ(got->GetDBScaleMin(), want.DBScaleMin);
            EXPECT_EQ(got->GetDBScaleMax(), want.DBScaleMax);
            EXPECT_EQ(got->GetFieldType(), want.FieldType);
            EXPECT_EQ(got->GetFieldLength(), want.FieldLength);
            EXPECT_EQ(got->GetFieldScale(), want.FieldScale);
            EXPECT_EQ(got->GetIgnoreErrors(), want.IgnoreErrors);
            EXPECT_EQ(got->GetFormat(), want.Format);
        }
    }
}

TEST(MapRules, IgnoreInvalidRulesSkipsARuleTheChecksRefuseButNotAFaultyText) {
    InitMyDBTypeInfos();
    TDAConnectionMapRules rules(nullptr);
    rules.SetIgnoreInvalidRules(true);
    // The first rule gives a length to the Integer field type and the second to the Integer
    // database type, so both are skipped. Reading goes on to "b", which becomes the only rule, at
    // index 0.
    rules.AddRules(u"[a]->Integer(4); Integer(1..4)->Float; [b]->Float");
    ASSERT_EQ(rules.Count(), 1);
    EXPECT_EQ(rules.GetItems(0)->GetFieldName(), u"b");
    // The flag covers rules that can be read but are not allowed. Here the ";" is missing, so the
    // text itself is faulty: the error is raised in spite of the flag, and "c" is not added.
    EXPECT_THROW(rules.AddRules(u"[c]->String(5) [d]->Float"), EInvalidMapRuleExpression);
    EXPECT_EQ(rules.Count(), 1);
}

TEST(MapRules, AddRuleTakesOnlyTheFirstRuleOfAText) {
    InitMyDBTypeInfos();
    TDAConnectionMapRules rules(nullptr);
    // A blank text holds no rule, so the result is null and not an error.
    EXPECT_EQ(rules.AddRule(u" "), nullptr);
    // The part after ";" is left out without an error: "b" is not added, as the count of 1 shows.
    const TDAMapRule* rule = rules.AddRule(u"[a]->Float; [b]->Integer");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->GetFieldName(), u"a");
    EXPECT_EQ(rules.Count(), 1);
}

// Each short form puts its values where the full form takes them and -1 in the rest.
TEST(MapRules, ShortFormsFillTheValuesTheyDoNotTake) {
    InitMyDBTypeInfos();
    using platform::ftBCD;
    using platform::ftString;
    TDAConnectionMapRules rules(nullptr);
    // The pointer is the one the short form returned. It is read only after all the rules have
    // been added, so this relies on a rule staying in place while the list grows.
    struct Expect {
        const TDAMapRule* rule;
        const char16_t* name;
        uint16_t dbType;
        // In the order length minimum, length maximum, scale minimum, scale maximum.
        int32_t bounds[4];
        platform::TFieldType type;
        int32_t length, scale;
        bool ignore;
        const char16_t* format;
    };
    // The position of the numbers tells the forms apart. Before the field type, two numbers are
    // the length bounds and four add the scale bounds; after it come the field length and then the
    // scale. So (myDecimal, 1, 10, 0, 2, ftBCD, 12, 3, ...) gives bounds 1, 10, 0, 2 with length
    // 12 and scale 3. The entries of a braced list are evaluated from first to last, so the rules
    // are added in table order.
    const Expect cases[] = {
        {rules.AddDBTypeRule(myVarchar, ftString, true, u"f"),
         u"",
         myVarchar,
         {-1, -1, -1, -1},
         ftString,
         -1,
         -1,
         true,
         u"f"},
        {rules.AddDBTypeRule(myVarchar, ftString, 20, false, u""),
         u"",
         myVarchar,
         {-1, -1, -1, -1},
         ftString,
         20,
         -1,
         false,
         u""},
        {rules.AddDBTypeRule(myDecimal, ftBCD, 10, 2, true, u""),
         u"",
         myDecimal,
         {-1, -1, -1, -1},
         ftBCD,
         10,
         2,
         true,
         u""},
        {rules.AddDBTypeRule(myVarchar, 1, 10, ftString, false, u""),
         u"",
         myVarchar,
         {1, 10, -1, -1},
         ftString,
         -1,
         -1,
         false,
         u""},
        {rules.AddDBTypeRule(myVarchar, 1, 10, ftString, 30, false, u""),
         u"",
         myVarchar,
         {1, 10, -1, -1},
         ftString,
         30,
         -1,
         false,
         u""},
        {rules.AddDBTypeRule(myDecimal, 1, 10, 0, 2, ftString, false, u""),
         u"",
         myDecimal,
         {1, 10, 0, 2},
         ftString,
         -1,
         -1,
         false,
         u""},
        {rules.AddDBTypeRule(myDecimal, 1, 10, 0, 2, ftBCD, 12, 3, false, u"x"),
         u"",
         myDecimal,
         {1, 10, 0, 2},
         ftBCD,
         12,
         3,
         false,
         u"x"},
        {rules.AddFieldNameRule(u"n", ftString, false, u""),
         u"n",
         0,
         {-1, -1, -1, -1},
         ftString,
         -1,
         -1,
         false,
         u""},
        {rules.AddFieldNameRule(u"n", ftString, 5, true, u""),
         u"n",
         0,
         {-1, -1, -1, -1},
         ftString,
         5,
         -1,
         true,
         u""},
        {rules.AddFieldNameRule(u"n", ftBCD, 8, 2, false, u""),
         u"n",
         0,
         {-1, -1, -1, -1},
         ftBCD,
         8,
         2,
         false,
         u""},
    };
    // One rule for each case; a short form that added nothing or added twice would show here.
    ASSERT_EQ(rules.Count(), int(std::size(cases)));
    for (const Expect& c : cases) {
        ASSERT_NE(c.rule, nullptr);
        SCOPED_TRACE(c.rule->GetIndex());
        EXPECT_EQ(c.rule->GetFieldName(), c.name);
        EXPECT_EQ(c.rule->GetDBType(), c.dbType);
        EXPECT_EQ(c.rule->GetDBLengthMin(), c.bounds[0]);
        EXPECT_EQ(c.rule->GetDBLengthMax(), c.bounds[1]);
        EXPECT_EQ(c.rule->GetDBScaleMin(), c.bounds[2]);
        EXPECT_EQ(c.rule->GetDBScaleMax(), c.bounds[3]);
        EXPECT_EQ(c.rule->GetFieldType(), c.type);
        EXPECT_EQ(c.rule->GetFieldLength(), c.length);
        EXPECT_EQ(c.rule->GetFieldScale(), c.scale);
        EXPECT_EQ(c.rule->GetIgnoreErrors(), c.ignore);
        EXPECT_EQ(c.rule->GetFormat(), c.format);
    }
}

// A connection's rules go into its stored description and come back with every value; a field
// type past the platform's first 52 goes as "ExtFieldType" in place of "FieldType".
TEST(MapRules, StoredRulesComeBackWithEveryValue) {
    InitMyDBTypeInfos();
    std::unique_ptr<FakeDAConnection> source(platform::Create<FakeDAConnection>());
    // A reference to the source's own rules, so it serves both to fill them and, later, as the
    // expected values.
    TDAMapRules& rules = source->GetDataTypeMap();
    rules.AddRules(u"[price]->String(20), '0.00', IgnoreErrors; Decimal(1..10, ANY..4)->Float");
    // Add gives an empty rule whose values are set one by one, without going through the text
    // form. It is the third rule, so it is found at index 2 below.
    auto* extended = static_cast<TDAMapRule*>(rules.Add());
    extended->SetFieldName(u"stamp");
    extended->SetFieldType(platform::ftLibTimeStampOffset);
    platform::TStoredNode node;
    platform::WriteStoredProperties(*source, node);
    const platform::TStoredEntry* entry = node.Find(u"DataTypeMap");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->Items.size(), 3u);
    // Just one of the two entries may be present in an item: the ordinary type of the first rule
    // uses "FieldType", and the extended type of the last one uses "ExtFieldType".
    EXPECT_NE(entry->Items[0].Find(u"FieldType"), nullptr);
    EXPECT_EQ(entry->Items[0].Find(u"ExtFieldType"), nullptr);
    EXPECT_EQ(entry->Items[2].Find(u"FieldType"), nullptr);
    ASSERT_NE(entry->Items[2].Find(u"ExtFieldType"), nullptr);
    EXPECT_EQ(entry->Items[2].Find(u"ExtFieldType")->Value.AsInteger(),
              int(platform::ftLibTimeStampOffset));

    // A second connection without rules of its own, so the three rules checked below come from the
    // node.
    std::unique_ptr<FakeDAConnection> back(platform::Create<FakeDAConnection>());
    platform::ReadStoredProperties(*back, node);
    ASSERT_EQ(back->GetDataTypeMap().Count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TDAMapRule* want = rules.GetItems(i);
        const TDAMapRule* got = back->GetDataTypeMap().GetItems(i);
        EXPECT_EQ(got->GetFieldName(), want->GetFieldName());
        EXPECT_EQ(got->GetDBType(), want->GetDBType());
        EXPECT_EQ(got->GetDBLengthMin(), want->GetDBLengthMin());
        EXPECT_EQ(got->GetDBLengthMax(), want->GetDBLengthMax());
        EXPECT_EQ(got->GetDBScaleMin(), want->GetDBScaleMin());
        EXPECT_EQ(got->GetDBScaleMax(), want->GetDBScaleMax());
        EXPECT_EQ(got->GetFieldType(), want->GetFieldType());
        EXPECT_EQ(got->GetFieldLength(), want->GetFieldLength());
        EXPECT_EQ(got->GetFieldScale(), want->GetFieldScale());
        EXPECT_EQ(got->GetIgnoreErrors(), want->GetIgnoreErrors());
        EXPECT_EQ(got->GetFormat(), want->GetFormat());
    }

    // A field type the platform lacks is a damaged entry: the rules stay as they were.
    platform::TStoredNode damaged = node;
    // Only the second item is changed, in a copy of the node; the first stays readable. The error
    // therefore comes when part of the list is already valid.
    for (platform::TStoredEntry& e : damaged.Entries)
        if (e.Name == u"DataTypeMap")
            e.Items[1].Put(u"FieldType", platform::TStoredEntry::ekValue).Value =
                platform::Variant(60);
    EXPECT_THROW(platform::ReadStoredProperties(*back, damaged), platform::EReadError);
    // The failed read must neither clear the three rules nor leave only those that came before the
    // damaged item.
    EXPECT_EQ(back->GetDataTypeMap().Count(), 3);
}

}  // namespace
}  // namespace dal::test
