// The dataset's stored entries (written only when they hold something, read back equal) and
// the field type a map rule without a converter gives.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeDAConnection.h"
#include "components/access/DBAccessConditions.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessSQL.h"
#include "components/access/DBAccessUtils.h"
#include "driver/CRDataTypeMap.h"
#include "mysql/MyDataTypeMap.h"
#include "platform/Collections.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

// The lambda runs on the first call only, so one connection is made and then shared by all the
// tests here. It is never deleted, so no data set can outlive it, and whatever a test changes on
// it stays changed for the tests that follow.
RecordSetConnection& Connection() {
    static RecordSetConnection* connection = [] {
        auto* c = platform::Create<RecordSetConnection>();
        c->SetLoginPrompt(false);
        return c;
    }();
    return *connection;
}

// The data set has no owner, so the returned pointer alone deletes it. The connection is set
// before the text because parameters and macros are scanned with the connection's parser: by the
// time SetText sees ":a" or "&t", that parser has to be reachable.
std::unique_ptr<TCustomDADataSet> NewDataSet(const char16_t* sql) {
    std::unique_ptr<TCustomDADataSet> dataSet(platform::Create<TCustomDADataSet>(nullptr));
    dataSet->SetConnection(&Connection());
    dataSet->GetSQL().SetText(sql);
    return dataSet;
}

// An entry that is not listed here does not show up in EntriesIn, so a new stored entry has to be
// added to this list before a test can notice it.
const char16_t* const Entries[] = {u"ParamData", u"MacroData", u"CommandStoredProcName",
                                   u"StoredProcIsQuery", u"Conditions"};

// The dataset's own entries present in a stored node, joined by ",".
std::string EntriesIn(const platform::TStoredNode& node) {
    std::string names;
    // The list's order decides the result, not the order in the node: a node holding MacroData and
    // ParamData gives "ParamData,MacroData" either way.
    for (const char16_t* name : Entries)
        if (node.Find(name) != nullptr)
            names += (names.empty() ? "" : ",") + platform::Utf16ToUtf8(name);
    return names;
}

// One data set state and the exact entries it should store. Since the whole joined string is
// compared, a case also proves that the other listed entries are absent.
struct EntriesCase {
    const char* name;
    const char16_t* sql;
    // Runs after the text is set. A plain function pointer is enough because the lambdas in the
    // table capture nothing.
    void (*prepare)(TCustomDADataSet& dataSet);
    const char* written;
};

TEST(DataSetStoredEntries, EachEntryIsWrittenOnlyWhenItHoldsSomething) {
    // The parameter and macro cases need no preparation: scanning ":a" or "&t" in the text already
    // creates the object that makes the entry worth writing.
    const EntriesCase cases[] = {
        {"nothing", u"SELECT 1", [](TCustomDADataSet&) {}, ""},
        {"procedure name", u"SELECT 1",
         [](TCustomDADataSet& d) { d.GetCommand()->SetStoredProcName(u"calc"); },
         "CommandStoredProcName"},
        {"returning procedure", u"SELECT 1",
         [](TCustomDADataSet& d) { d.GetCommand()->SetStoredProcIsQuery(true); },
         "StoredProcIsQuery"},
        {"parameter", u"SELECT :a", [](TCustomDADataSet&) {}, "ParamData"},
        {"macro", u"SELECT 1 FROM &t", [](TCustomDADataSet&) {}, "MacroData"},
        {"condition", u"SELECT 1",
         [](TCustomDADataSet& d) { d.GetConditions()->Add(u"on", u"a = 1", false); }, "Conditions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dataSet = NewDataSet(c.sql);
        c.prepare(*dataSet);
        // A new node for each case, so entries written by an earlier case cannot be counted again.
        platform::TStoredNode node;
        platform::WriteStoredProperties(*dataSet, node);
        EXPECT_EQ(EntriesIn(node), c.written);
    }
}

TEST(DataSetStoredEntries, ReadBackEqual) {
    auto source = NewDataSet(u"SELECT :a, :b FROM &t");
    source->ParamByName(u"a")->SetAsInteger(7);
    source->ParamByName(u"b")->SetAsString(u"it's");
    source->MacroByName(u"t")->SetValue(u"riders");
    source->GetCommand()->SetStoredProcName(u"calc");
    source->GetCommand()->SetStoredProcIsQuery(true);
    source->GetConditions()->Add(u"active", u"Status = 0", false);
    // Without the third argument the condition is enabled, and its name is empty. Together with
    // the disabled, named one above, this covers both states of the flag and both kinds of name.
    source->GetConditions()->Add(u"", u"ClubID = 3");
    platform::TStoredNode node;
    platform::WriteStoredProperties(*source, node);

    // The target starts with an empty text, so the parameters, macro and conditions found below
    // can only come from reading the node.
    auto target = NewDataSet(u"");
    target->GetCommand()->SetParamCheck(false);
    platform::ReadStoredProperties(*target, node);
    // A fatal check, as the lookups by name below make sense only when both parameters are there.
    ASSERT_EQ(target->GetParams().Count(), 2);
    EXPECT_EQ(target->ParamByName(u"a")->GetAsInteger(), 7);
    EXPECT_EQ(target->ParamByName(u"a")->GetDataType(), platform::ftInteger);
    EXPECT_EQ(target->ParamByName(u"b")->GetAsString(), u"it's");
    EXPECT_EQ(target->MacroByName(u"t")->Value(), u"riders");
    EXPECT_EQ(target->GetCommand()->GetStoredProcName(), u"calc");
    EXPECT_TRUE(target->GetCommand()->GetStoredProcIsQuery());
    const TDAConditions& conditions = *target->GetConditions();
    ASSERT_EQ(conditions.Count(), 2);
    EXPECT_EQ(conditions.Items(0)->GetName(), u"active");
    EXPECT_EQ(conditions.Items(0)->GetValue(), u"Status = 0");
    EXPECT_FALSE(conditions.Items(0)->GetEnabled());
    EXPECT_EQ(conditions.Items(1)->GetName(), u"");
    EXPECT_EQ(conditions.Items(1)->GetValue(), u"ClubID = 3");
    EXPECT_TRUE(conditions.Items(1)->GetEnabled());
}

TEST(DataSetStoredEntries, InheritedFormWritesParametersOnlyWhenTheyDiffer) {
    auto ancestor = NewDataSet(u"SELECT :a FROM &t");
    auto same = NewDataSet(u"SELECT :a FROM &t");
    platform::TStoredNode unchanged;
    // The third argument is the ancestor to compare with. Both data sets scanned the same text, so
    // their parameters and macros are equal and neither entry is written.
    platform::WriteStoredProperties(*same, unchanged, ancestor.get());
    EXPECT_EQ(EntriesIn(unchanged), "");

    same->ParamByName(u"a")->SetAsInteger(5);
    platform::TStoredNode changed;
    platform::WriteStoredProperties(*same, changed, ancestor.get());
    // Only the value of "a" now differs from the ancestor. The macro still equals its counterpart,
    // so MacroData stays out.
    EXPECT_EQ(EntriesIn(changed), "ParamData");
}

TEST(DataSetCopy, AssignCarriesTheStatementParametersAndSettings) {
    auto source = NewDataSet(u"SELECT :a FROM &t");
    source->ParamByName(u"a")->SetAsInteger(4);
    source->MacroByName(u"t")->SetValue(u"riders");
    source->SetFetchRows(77);
    source->SetKeyFields(u"ID");
    source->SetUpdatingTable(u"riders");
    source->SetLockMode(lmOptimistic);
    source->GetConditions()->Add(u"on", u"a = 1", false);
    source->GetCommand()->SetStoredProcName(u"calc");
    auto target = NewDataSet(u"");
    target->Assign(source.get());
    // Compared with the source's text and not with the literal, because the text comes back with a
    // line end added.
    EXPECT_EQ(target->GetSQL().Text(), source->GetSQL().Text());
    EXPECT_EQ(target->ParamByName(u"a")->GetAsInteger(), 4);
    EXPECT_EQ(target->MacroByName(u"t")->Value(), u"riders");
    EXPECT_EQ(target->GetFetchRows(), 77);
    EXPECT_EQ(target->GetKeyFields(), u"ID");
    EXPECT_EQ(target->GetUpdatingTable(), u"riders");
    EXPECT_EQ(target->GetLockMode(), lmOptimistic);
    ASSERT_EQ(target->GetConditions()->Count(), 1);
    EXPECT_EQ(target->GetConditions()->Items(0)->GetValue(), u"a = 1");
    EXPECT_EQ(target->GetCommand()->GetStoredProcName(), u"calc");
}

// A DECIMAL(10,2) column whose rule asks for a type no converter serves.
struct RuleWithoutConverter {
    RuleWithoutConverter() : desc(nullptr) {
        // The expected messages spell the column's type by name, as in "Decimal(10,2)", so the
        // MySQL type infos have to be set up first.
        InitMyDBTypeInfos();
        desc.SetName(u"Price");
        desc.SetDataType(dtInt32);
        desc.SetLength(10);
        desc.SetDBType(myDecimal);
        desc.SetDBLength(10);
        desc.SetDBScale(2);
        rule.SetDataType(dtBlob);
        // The description refers to the rule beside it, so a later change to the rule, such as a
        // new field length, shows in the next lookup.
        desc.SetMapRule(&rule);
    }
    TCRFieldDesc desc;
    TCRMapRule rule;
};

TEST(DataSetMappedFieldType, RuleWithoutConverterIsUnsupportedUnlessInvalidRulesAreIgnored) {
    RuleWithoutConverter column;
    auto dataSet = NewDataSet(u"SELECT Price FROM t");
    int size = 0, precision = 0, scale = 0;
    try {
        dataSet->GetFieldDescTypeInfo(&column.desc, size, precision, scale);
        ADD_FAILURE() << "no error";
    } catch (const EUnsupportedDataTypeMapping& e) {
        EXPECT_EQ(e.Message(), u"Unsupported data type mapping: \"Decimal(10,2)\" to \"Blob\"");
    }

    // 0xFFF0 is 65520, a number without a type name, so the message falls back to "Unknown(65520)"
    // and drops length and scale. The rule's length of 20 now appears too, turning "Blob" into
    // "Blob(20)".
    column.desc.SetDBType(0xFFF0);
    column.rule.SetFieldLength(20);
    try {
        dataSet->GetFieldDescTypeInfo(&column.desc, size, precision, scale);
        ADD_FAILURE() << "no error";
    } catch (const EUnsupportedDataTypeMapping& e) {
        EXPECT_EQ(e.Message(),
                  u"Unsupported data type mapping: \"Unknown(65520)\" to \"Blob(20)\"");
    }

    // With invalid rules ignored, the same column no longer raises: the rule is passed over and
    // the column's own dtInt32 gives ftInteger, with its length of 10 as the precision.
    dataSet->GetDataTypeMap().SetIgnoreInvalidRules(true);
    EXPECT_EQ(dataSet->GetFieldDescTypeInfo(&column.desc, size, precision, scale),
              platform::ftInteger);
    EXPECT_EQ(precision, 10);
}

TEST(AccessUtils, ClassChosenMembersServeDataSetsAndCommandsAndNameAnyOtherClass) {
    auto dataSet = NewDataSet(u"SELECT :a FROM riders");
    std::unique_ptr<TCustomDASQL> command(platform::Create<TCustomDASQL>(nullptr));
    command->SetConnection(&Connection());
    command->GetSQL().SetText(u"DELETE FROM riders");
    // Both are passed as the base component, so the utilities have to find out the class
    // themselves.
    for (platform::TComponent* obj : {static_cast<platform::TComponent*>(dataSet.get()),
                                      static_cast<platform::TComponent*>(command.get())}) {
        SCOPED_TRACE(platform::Utf16ToUtf8(obj->ClassName()));
        EXPECT_EQ(TDBAccessUtils::UsedConnection(obj), &Connection());
        EXPECT_EQ(TDBAccessUtils::GetSQLText(obj), TDBAccessUtils::GetSQL(obj).Text());
        TDBAccessUtils::SetLockDebug(obj, true);
        EXPECT_TRUE(TDBAccessUtils::GetLockDebug(obj));
        TDBAccessUtils::SetLockDebug(obj, false);
        EXPECT_FALSE(TDBAccessUtils::GetLockDebug(obj));
    }
    EXPECT_EQ(TDBAccessUtils::GetSQLText(dataSet.get()), u"SELECT :a FROM riders\r\n");

    // Text set through the utilities keeps the parameter objects it was told to keep.
    dataSet->ParamByName(u"a")->SetAsInteger(3);
    // With these flags the new text's ":b" does not replace the parameter "a". The plain SetText
    // further down scans again and yields "c", so the keeping lasts for that one call only.
    TDBAccessUtils::SetSQLText(dataSet.get(), u"SELECT :b FROM riders", true, false);
    ASSERT_EQ(dataSet->GetParams().Count(), 1);
    EXPECT_EQ(dataSet->GetParams()[0]->GetName(), u"a");
    dataSet->GetSQL().SetText(u"SELECT :c FROM riders");
    EXPECT_EQ(dataSet->GetParams()[0]->GetName(), u"c");

    // A connection is a component but neither a data set nor a command, so each call must raise an
    // error naming its class.
    platform::TComponent* other = &Connection();
    const std::function<void()> calls[] = {
        [&] { TDBAccessUtils::GetLockDebug(other); },
        [&] { TDBAccessUtils::SetLockDebug(other, true); },
        [&] { TDBAccessUtils::UsedConnection(other); },
        [&] { TDBAccessUtils::GetRowsAffected(other); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.Message(), u"Obj is RecordSetConnection");
        }
    }
}

}  // namespace
}  // namespace dal::test
