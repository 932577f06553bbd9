/*
 * Checks how rules that map server column types to client data types are registered, stored,
 * matched and applied. Server types live in a registry that validates the type, length and scale
 * of a rule; a rule collection fills in the driver's default date formats, and detection looks for
 * a rule by field name before it looks by type. The fixture registers three test types in the
 * shared registry before a test runs, because a rule with a database type is checked against it.
 * The matching and size functions are tested on rules that stand alone, outside a collection.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "driver/CRDataTypeMap.h"

namespace dal {
namespace {

using platform::String;

// A driver of our own: provider 9900, with the date formats a server would use.
constexpr uint16_t tyVarchar = 9901;  // length
constexpr uint16_t tyInt = 9902;      // neither
constexpr uint16_t tyDecimal = 9903;  // length and scale

// Runs again for every fixture test; that works because a second registration of an id leaves the
// first in place. The two flags say whether the type takes a length and a scale, in that order.
void RegisterTestTypes() {
    DBTypeInfos().Add(tyVarchar, u"VARCHAR", true, false);
    DBTypeInfos().Add(tyInt, u"INT", false, false);
    DBTypeInfos().Add(tyDecimal, u"DECIMAL", true, true);
}

// The three formats have distinct texts, so a test can tell which one a rule picked up.
class TestConverterManager : public TConverterManager {
public:
    String DefaultDateFormat() const override { return u"YYYY-MM-DD"; }
    String DefaultTimeFormat() const override { return u"HH:NN:SS"; }
    String DefaultDateTimeFormat() const override { return u"YYYY-MM-DD HH:NN:SS"; }
    uint16_t GetDBProvider() const override { return 9900; }
};

// Supplies the converter manager from which an empty format is filled in; the base collection
// asserts at that point.
class TestMapRules : public TCRMapRules {
public:
    TConverterManager* GetConverterManager() const override {
        // One manager serves all these collections and outlives them, so the returned pointer
        // stays valid and the caller has nothing to free.
        static TestConverterManager manager;
        return &manager;
    }
};

class MapRulesTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestTypes(); }

    // A rule by name (dbType 0) or by type, with optional bounds.
    TCRMapRule* Add(TCRMapRules& rules, const String& name, uint16_t dbType, uint16_t dataType,
                    int32_t lmin = -1, int32_t lmax = -1, int32_t smin = -1, int32_t smax = -1) {
        // Field length and scale stay unset at -1, and the empty format makes a date type ask the
        // driver for its default.
        return rules.AddRule(name, dbType, lmin, lmax, smin, smax, dataType, -1, -1, false,
                             String());
    }
};

// ---- Server type registry

TEST(DBTypeInfosTest, Add_SecondRegistrationOfAnIdKeepsTheFirst) {
    // A local registry keeps the count at 1 whatever the shared one holds.
    TDBTypeInfos infos;
    infos.Add(201, u"VARCHAR", true, false);
    infos.Add(201, u"OTHER", false, true);
    ASSERT_EQ(infos.Count(), 1);
    TDBTypeInfo* info = infos.FindTypeInfo(201);
    // The second call differs in name and in both flags, so any overwritten property would show
    // here.
    EXPECT_EQ(info->GetName(), u"VARCHAR");
    EXPECT_TRUE(info->GetLength());
    EXPECT_FALSE(info->GetScale());
    // The provider is derived from the id, not passed in: 201 belongs to 200, just as 9903 belongs
    // to 9900 further down.
    EXPECT_EQ(info->GetDBProvider(), 200);
}

TEST(DBTypeInfosTest, FindTypeInfo_ByNameIgnoresBlanksAndCaseAndHonoursProvider) {
    TDBTypeInfos infos;
    infos.Add(101, u"INT", false, false);
    infos.Add(201, u"VARCHAR", true, false);
    infos.Add(202, u"INT", false, false);

    // Provider 0 searches all providers. Comparing pointers proves that both lookups reach the
    // same entry, not merely an equal one.
    EXPECT_EQ(infos.FindTypeInfo(u"  varchar ", 0), infos.FindTypeInfo(201));
    EXPECT_EQ(infos.FindTypeInfo(u"int", 0), infos.FindTypeInfo(101));  // registration order
    // INT exists under both 101 and 202; naming provider 200 skips the earlier entry.
    EXPECT_EQ(infos.FindTypeInfo(u"int", 200), infos.FindTypeInfo(202));
    // VARCHAR is known, but under provider 200, so a search limited to 100 must not fall back to
    // it.
    EXPECT_EQ(infos.FindTypeInfo(u"varchar", 100), nullptr);
    EXPECT_EQ(infos.FindTypeInfo(u"text", 0), nullptr);
    EXPECT_EQ(infos.FindTypeInfo(uint16_t(999)), nullptr);
}

TEST(DBTypeInfosTest, Check_ValidatesTheDBPartOfARule) {
    TDBTypeInfos infos;
    infos.Add(201, u"VARCHAR", true, false);
    infos.Add(202, u"INT", false, false);
    // A bound of -1 counts as not given, and a single given bound is enough to fail a type that
    // lacks the property. Type 0 passes when it is not required, even with a minimum length of 5.
    // The last row breaks both the length and the scale rule of INT, and the length message wins.
    struct Case {
        uint16_t dbType;
        int32_t lmin, lmax, smin, smax;
        bool required;
        const char16_t* error;  // null: valid
    } cases[] = {
        {0, -1, -1, -1, -1, true, u"Database type is not defined"},
        {0, 5, -1, -1, -1, false, nullptr},
        {203, -1, -1, -1, -1, false, u"Unsupported database type: 203"},
        {202, 1, -1, -1, -1, false, u"Length cannot be specified for the \"INT\" database type"},
        {202, -1, 8, -1, -1, false, u"Length cannot be specified for the \"INT\" database type"},
        {201, 1, 20, -1, -1, false, nullptr},
        {201, -1, -1, -1, 2, false, u"Scale cannot be specified for the \"VARCHAR\" database type"},
        {202, 1, -1, 0, -1, false, u"Length cannot be specified for the \"INT\" database type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbType);
        // Check returns the exception object instead of throwing it, which leaves the caller free
        // to raise it or to skip the rule. Null means the rule is valid.
        auto error = infos.Check(c.dbType, c.lmin, c.lmax, c.smin, c.smax, c.required);
        if (c.error == nullptr) {
            EXPECT_EQ(error, nullptr);
        } else {
            // The ASSERT form leaves the test here on null, before the lines below dereference the
            // pointer.
            ASSERT_NE(error, nullptr);
            EXPECT_NE(dynamic_cast<EInvalidDBTypeMapping*>(error.get()), nullptr);
            EXPECT_EQ(error->Message(), c.error);
        }
    }
}

// ---- Adding rules

TEST_F(MapRulesTest, AddRule_InvalidRuleRaisesOrIsSkippedAndNothingIsAdded) {
    TestMapRules rules;
    // A plain try block is used because EXPECT_THROW checks the class of an exception but not its
    // message.
    try {
        Add(rules, u"", 0, dtInt32);
        FAIL() << "no exception";
    } catch (const EInvalidDBTypeMapping& e) {
        EXPECT_EQ(e.Message(), u"Database type is not defined");
    }
    // INT takes no length, so the bounds 1 to 10 make this rule invalid although its type is
    // registered.
    EXPECT_THROW(Add(rules, u"", tyInt, dtAStr, 1, 10), EInvalidDBTypeMapping);
    EXPECT_EQ(rules.Count(), 0);

    rules.SetIgnoreInvalidRules(true);
    // With invalid rules ignored, a rejected rule comes back as null, so callers that use the
    // result have to test it.
    EXPECT_EQ(Add(rules, u"", 0, dtInt32), nullptr);
    EXPECT_EQ(rules.Count(), 0);

    // A rule by name alone needs no DB type.
    EXPECT_NE(Add(rules, u"ID", 0, dtInt32), nullptr);
    EXPECT_EQ(rules.Count(), 1);
}

TEST_F(MapRulesTest, AddRule_StoresEveryArgument) {
    TestMapRules rules;
    // The numbers all differ from one another, so two arguments stored in each other's place would
    // be noticed. The order is length minimum and maximum, scale minimum and maximum, then the
    // data type with its own length and scale.
    TCRMapRule* rule =
        rules.AddRule(u"PRICE", tyDecimal, 1, 10, 0, 2, dtFMTBCD, 12, 3, true, u"fmt");
    ASSERT_EQ(rules.Count(), 1);
    // The returned pointer is the collection's own item, not a copy, so changes made through it
    // affect the stored rule.
    EXPECT_EQ(rules.GetItems(0), rule);
    EXPECT_EQ(rule->GetFieldName(), u"PRICE");
    EXPECT_EQ(rule->GetDBType(), tyDecimal);
    EXPECT_EQ(rule->GetDBProvider(), 9900);
    EXPECT_EQ(rule->GetDBLengthMin(), 1);
    EXPECT_EQ(rule->GetDBLengthMax(), 10);
    EXPECT_EQ(rule->GetDBScaleMin(), 0);
    EXPECT_EQ(rule->GetDBScaleMax(), 2);
    EXPECT_EQ(rule->GetDataType(), dtFMTBCD);
    EXPECT_EQ(rule->GetFieldLength(), 12);
    EXPECT_EQ(rule->GetFieldScale(), 3);
    EXPECT_TRUE(rule->GetIgnoreErrors());
    EXPECT_EQ(rule->GetFormat(), u"fmt");
}

TEST_F(MapRulesTest, AddRule_EmptyFormatTakesTheDriverDefaultForTheDataType) {
    TestMapRules rules;
    // The SQL timestamp shares the date-time format, while types that are not dates keep an empty
    // one.
    struct Case {
        uint16_t dataType;
        const char16_t* format;
    } cases[] = {
        {dtDate, u"YYYY-MM-DD"},
        {dtTime, u"HH:NN:SS"},
        {dtDateTime, u"YYYY-MM-DD HH:NN:SS"},
        {dtSQLTimeStamp, u"YYYY-MM-DD HH:NN:SS"},
        {dtAStr, u""},
        {dtInt32, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataType);
        // All these rules carry the name F, so a repeated name is accepted and each call still
        // returns its own new rule.
        EXPECT_EQ(Add(rules, u"F", 0, c.dataType)->GetFormat(), c.format);
    }
}

TEST_F(MapRulesTest, AddRule_BaseCollectionFailsOnlyWhenADefaultFormatIsNeeded) {
    TCRMapRules rules;
    EXPECT_NE(Add(rules, u"A", 0, dtInt32), nullptr);
    // An explicit format avoids the lookup of a default, so a date rule works here even without a
    // converter manager.
    EXPECT_NE(rules.AddRule(u"B", 0, -1, -1, -1, -1, dtDate, -1, -1, false, u"DD.MM.YYYY"),
              nullptr);
    EXPECT_THROW(Add(rules, u"C", 0, dtDate), platform::EAssertionFailed);
    // The rule that failed while its default format was looked up is not left behind: A and B
    // remain.
    EXPECT_EQ(rules.Count(), 2);
}

// ---- Matching

TEST(MapRuleMatchTest, RuleMatches_BoundsAreInclusiveAndMinusOnePasses) {
    TCRMapRule rule;
    rule.SetDBType(tyVarchar);
    rule.SetDBLengthMin(10);
    rule.SetDBLengthMax(20);
    rule.SetDBScaleMax(2);
    // Lengths 10 and 20 sit on the bounds and match, 9 and 21 fall just outside, and scale 3
    // exceeds the maximum of 2. A column length or scale of -1 means unknown and passes its check.
    // The last row has a fitting length but the wrong type.
    struct Case {
        uint16_t dbType;
        int32_t length, scale;
        bool matches;
    } cases[] = {
        {tyVarchar, 10, 0, true}, {tyVarchar, 20, 2, true},  {tyVarchar, 21, 0, false},
        {tyVarchar, 9, 0, false}, {tyVarchar, -1, -1, true}, {tyVarchar, 15, 3, false},
        {tyInt, 15, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << "," << c.scale);
        EXPECT_EQ(TCRMapRules::RuleMatches(&rule, c.dbType, c.length, c.scale), c.matches);
    }
    // A new rule has no bounds set, so very large sizes still match once the type agrees.
    TCRMapRule open;
    open.SetDBType(tyVarchar);
    EXPECT_TRUE(TCRMapRules::RuleMatches(&open, tyVarchar, 100000, 50));
}

TEST_F(MapRulesTest, DetectRules_NameRuleInAnyCaseBeatsTypeRule) {
    TestMapRules rules;
    TCRMapRule* byType = Add(rules, u"", tyVarchar, dtWStr);
    TCRMapRule* byName = Add(rules, u"Code", 0, dtInt32);
    // The trailing 100 is a minimum length: this rule wants the name, the type and at least 100
    // characters.
    TCRMapRule* nameAndType = Add(rules, u"NOTE", tyVarchar, dtMemo, 100);

    // The rule has no database type, so it matches an INT column here and a VARCHAR column on the
    // next line.
    EXPECT_EQ(rules.DetectFieldNameMapRule(u"CODE", tyInt, -1, -1), byName);
    EXPECT_EQ(rules.DetectFieldNameMapRule(u"code", tyVarchar, 5, -1), byName);
    // The name lookup does not fall back to the type rule; combining the two lookups is left to
    // FindFieldMapRule.
    EXPECT_EQ(rules.DetectFieldNameMapRule(u"NAME", tyVarchar, 5, -1), nullptr);
    // A rule with a name and a type needs both, and takes part in the type walk as well.
    EXPECT_EQ(rules.DetectFieldNameMapRule(u"note", tyVarchar, 200, -1), nameAndType);
    // Length 50 misses the minimum of 100, so an equal name alone is not enough.
    EXPECT_EQ(rules.DetectFieldNameMapRule(u"note", tyVarchar, 50, -1), nullptr);
    EXPECT_EQ(rules.DetectDBTypeMapRule(tyVarchar, 50, -1), byType);
    EXPECT_EQ(rules.DetectDBTypeMapRule(tyInt, -1, -1), nullptr);

    // Same kinds of rules in the opposite order, to show that the type walk takes the first match
    // in collection order. Length 50 fails the minimum of 100 and reaches the second rule; length
    // 500 stops at the first, although both would match.
    TestMapRules typeFirst;
    Add(typeFirst, u"NOTE", tyVarchar, dtMemo, 100);
    TCRMapRule* second = Add(typeFirst, u"", tyVarchar, dtWStr);
    EXPECT_EQ(typeFirst.DetectDBTypeMapRule(tyVarchar, 50, -1), second);
    EXPECT_EQ(typeFirst.DetectDBTypeMapRule(tyVarchar, 500, -1), typeFirst.GetItems(0));
}

TEST_F(MapRulesTest, FindFieldMapRule_NameBeatsTypeAndOwnBeatsConnection) {
    TestMapRules own, conn;
    TCRMapRule* ownName = Add(own, u"A", 0, dtInt32);
    TCRMapRule* connName = Add(conn, u"B", 0, dtInt32);
    TCRMapRule* ownType = Add(own, u"", tyVarchar, dtWStr);
    TCRMapRule* connType = Add(conn, u"", tyInt, dtInt64);
    Add(conn, u"A", 0, dtInt64);           // loses to the own name rule
    Add(conn, u"", tyVarchar, dtExtWStr);  // loses to the own type rule
    // The search order is own name, connection name, own type, connection type. Row B shows the
    // middle step: a name rule of the connection wins over the type rule of the field's own
    // collection. DECIMAL has no rule in either collection and gives null.
    struct Case {
        const char16_t* name;
        uint16_t dbType;
        TCRMapRule* expected;
    } cases[] = {
        {u"A", tyVarchar, ownName}, {u"B", tyVarchar, connName}, {u"C", tyVarchar, ownType},
        {u"C", tyInt, connType},    {u"C", tyDecimal, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << String(c.name).size() << c.dbType);
        EXPECT_EQ(FindFieldMapRule(&own, &conn, c.name, c.dbType, 10, 0), c.expected);
    }
    // Either collection may be null. Without the own rules, the connection's rule for A wins; it
    // was added third, hence index 2.
    EXPECT_EQ(FindFieldMapRule(nullptr, &conn, u"A", tyVarchar, 10, 0), conn.GetItems(2));
    EXPECT_EQ(FindFieldMapRule(&own, nullptr, u"C", tyInt, 10, 0), nullptr);
}

// ---- Applying a rule to a field

TEST(MapRuleApplyTest, RulesThatChangeNothingAreRecognised) {
    // An unset size accepts what the column has, while a given one must equal it: 30 over 30
    // changes nothing, 40 over 30 does. The relation has a direction: a dtAStr rule over stored
    // dtExtAStr is no change, but a dtExtAStr rule over stored dtAStr is one. For dtBCD the scale
    // decides, 2 against 2 or 4 against 2.
    struct Case {
        uint16_t ruleType;
        int32_t fieldLength, fieldScale;
        uint16_t storedType;
        int32_t dbLength, dbScale;
        bool changesNothing;
    } cases[] = {
        {dtAStr, -1, -1, dtAStr, 30, 0, true},    {dtAStr, 40, -1, dtAStr, 30, 0, false},
        {dtAStr, 30, -1, dtAStr, 30, 0, true},    {dtAStr, -1, -1, dtExtAStr, 30, 0, true},
        {dtWStr, -1, -1, dtExtWStr, 30, 0, true}, {dtExtAStr, -1, -1, dtAStr, 30, 0, false},
        {dtWStr, -1, -1, dtAStr, 30, 0, false},   {dtBCD, -1, 2, dtBCD, 10, 2, true},
        {dtBCD, -1, 4, dtBCD, 10, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ruleType << "/" << c.storedType);
        TCRMapRule rule;
        rule.SetDataType(c.ruleType);
        rule.SetFieldLength(c.fieldLength);
        rule.SetFieldScale(c.fieldScale);
        EXPECT_EQ(MapRuleChangesNothing(&rule, c.storedType, c.dbLength, c.dbScale),
                  c.changesNothing);
    }
}

TEST(MapRuleApplyTest, RuleToTheFieldsOwnTypeMatchesByTheSizesThatMatterForIt) {
    // Which sizes count depends on the type. Text compares the length, dtVarBytes ignores the
    // scale (5 against 0 still matches), dtFMTBCD compares the scale too, and dtInt32 ignores
    // both, so even 99 and 99 match a field of length 4.
    struct Case {
        uint16_t ruleType;
        int32_t ruleLength, ruleScale;
        uint16_t fieldType;
        int32_t length, scale;
        bool matches;
    } cases[] = {
        {dtAStr, -1, -1, dtAStr, 30, 0, true},      {dtAStr, 40, -1, dtAStr, 30, 0, false},
        {dtVarBytes, 8, 5, dtVarBytes, 8, 0, true}, {dtFMTBCD, 10, 3, dtFMTBCD, 10, 2, false},
        {dtFMTBCD, -1, 2, dtFMTBCD, 10, 2, true},   {dtInt32, 99, 99, dtInt32, 4, 0, true},
        {dtInt64, -1, -1, dtInt32, 4, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ruleType << "/" << c.fieldType);
        TCRMapRule rule;
        rule.SetDataType(c.ruleType);
        rule.SetFieldLength(c.ruleLength);
        rule.SetFieldScale(c.ruleScale);
        EXPECT_EQ(MapRuleMatchesField(&rule, c.fieldType, c.length, c.scale), c.matches);
    }
}

TEST(MapRuleApplyTest, MappedLengthAndScale_RuleThenCalculatorThenDefault) {
    // This converter brings its own calculators: the length is doubled, 30 to 60, and the scale
    // becomes 0 whatever it was.
    TOnDemandConverter withCalc(dtWStr, dtBytes, nullptr, nullptr, TSizeConverters::SizeX2,
                                TSizeConverters::Size0);
    TOnDemandConverter withoutCalc(dtInt32, dtAStr, nullptr, nullptr);
    // A size set in the rule comes first, and 0 counts as set, as the last row shows. Next comes
    // the converter's calculator. Without one, or without a converter at all, dtAStr and
    // dtExtVarBytes get length 20 while dtInt64 keeps the column's 4, and the scale passes through
    // unchanged.
    struct Case {
        uint16_t ruleType;
        int32_t ruleLength, ruleScale;
        const TOnDemandConverter* converter;
        int32_t length, scale;
        int32_t mappedLength, mappedScale;
    } cases[] = {
        {dtBytes, 7, 1, &withCalc, 30, 3, 7, 1},     {dtBytes, -1, -1, &withCalc, 30, 3, 60, 0},
        {dtAStr, -1, -1, &withoutCalc, 4, 3, 20, 3}, {dtExtVarBytes, -1, -1, nullptr, 4, 0, 20, 0},
        {dtInt64, -1, -1, &withoutCalc, 4, 2, 4, 2}, {dtAStr, 0, 0, &withCalc, 30, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ruleType << " " << c.ruleLength);
        TCRMapRule rule;
        rule.SetDataType(c.ruleType);
        rule.SetFieldLength(c.ruleLength);
        rule.SetFieldScale(c.ruleScale);
        EXPECT_EQ(MappedFieldLength(&rule, c.converter, c.length), c.mappedLength);
        EXPECT_EQ(MappedFieldScale(&rule, c.converter, c.scale), c.mappedScale);
    }
}

// ---- Rule objects and collections

class NotARule : public platform::TPersistent {
    PLATFORM_CLASS(NotARule, platform::TPersistent)
};

TEST_F(MapRulesTest, Assign_CopiesEveryFieldAndDataTypeOnlyBetweenDriverRules) {
    TestMapRules rules;
    TCRMapRule* source = rules.AddRule(u"X", tyDecimal, 1, 2, 3, 4, dtFMTBCD, 5, 6, true, u"f");

    TCRMapRule copy;
    copy.Assign(source);
    EXPECT_EQ(copy.GetFieldName(), u"X");
    EXPECT_EQ(copy.GetDBScaleMax(), 4);
    EXPECT_EQ(copy.GetFieldScale(), 6);
    EXPECT_EQ(copy.GetFormat(), u"f");
    EXPECT_TRUE(copy.GetIgnoreErrors());
    EXPECT_EQ(copy.GetDataType(), dtFMTBCD);

    // The base rule class receives the common properties when it is assigned from a driver rule.
    TMapRule plain;
    plain.Assign(source);
    EXPECT_EQ(plain.GetDBLengthMin(), 1);
    EXPECT_EQ(plain.GetFieldLength(), 5);

    TCRMapRule fromPlain;
    // Set beforehand to show that it survives: a plain rule hands over no data type, so Assign has
    // to leave the target's own value alone.
    fromPlain.SetDataType(dtInt32);
    fromPlain.Assign(&plain);
    EXPECT_EQ(fromPlain.GetFieldName(), u"X");
    EXPECT_EQ(fromPlain.GetDataType(), dtInt32);

    NotARule other;
    // Assigning a rule to an object that cannot take it must pass quietly instead of raising an
    // error.
    EXPECT_NO_THROW(other.Assign(source));
}

TEST_F(MapRulesTest, Collection_OwnsItsRulesAndCopiesWithItsItemClass) {
    TestMapRules rules;
    Add(rules, u"A", 0, dtInt32);
    Add(rules, u"B", 0, dtInt64);
    Add(rules, u"C", 0, dtAStr);
    EXPECT_EQ(rules.GetItems(1)->GetIndex(), 1);
    // Deleting the middle rule closes the gap, so C moves from index 2 to index 1 and index 2 is
    // out of range afterwards.
    rules.Delete(1);
    ASSERT_EQ(rules.Count(), 2);
    EXPECT_EQ(rules.GetItems(1)->GetFieldName(), u"C");
    EXPECT_THROW(rules.GetItems(2), platform::EListError);

    // The rule removes itself from its collection on destruction; otherwise the collection would
    // keep a dangling pointer and free it a second time.
    delete rules.GetItems(0);  // a freed rule leaves its collection
    ASSERT_EQ(rules.Count(), 1);

    TestMapRules copy;
    copy.Assign(&rules);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.GetItems(0)->GetDataType(), dtAStr);
    // Assign builds new rules, so each collection frees its own and neither depends on the other's
    // lifetime.
    EXPECT_NE(copy.GetItems(0), rules.GetItems(0));
    EXPECT_TRUE(copy.GetEnabled());
    EXPECT_FALSE(copy.GetIgnoreInvalidRules());
}

// ---- Exceptions and status texts

TEST(DataMappingErrorTest, TextNamesTheFieldAndKeepsThePercentOfTheValue) {
    // The value ends in a percent sign, which has to come through as text and not be read as the
    // start of a format specifier.
    EXPECT_EQ(DataMappingErrorText(u"PRICE", csValueOutOfRange, u"100%"),
              u"Field: PRICE\r\nValue is out of range: 100%");
    EXPECT_EQ(DataMappingErrorText(u"D", csInvalidDateTimeValue, u"x"),
              u"Field: D\r\nx is an invalid date or time value");
    EXPECT_EQ(ConvertStatusMessage(csSuccess), u"");
    // The message is returned as a template with its placeholder still in it; DataMappingErrorText
    // is what fills in the value.
    EXPECT_EQ(ConvertStatusMessage(csInvalidNumericValue), u"%s is an invalid numeric value");
    EXPECT_EQ(EDataTypeMappingError().Message(), u"Unexpected data type mapping error");
}

TEST(DataMappingErrorTest, RaiseThrowsTheObjectsOwnClass) {
    // The pointer is declared with the base class on purpose: a throw expression uses the static
    // type, so throwing from base code would slice the object and lose its real class.
    std::unique_ptr<EDataTypeMappingError> error =
        std::make_unique<EInvalidFieldTypeMapping>(u"bad");
    EXPECT_THROW(error->Raise(), EInvalidFieldTypeMapping);
}

}  // namespace
}  // namespace dal
