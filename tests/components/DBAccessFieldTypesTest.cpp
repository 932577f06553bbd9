/*
 * Checks the table of field types that a type mapping may name, and the rules it sets for length
 * and scale. Most tests read the one process-wide table through Infos, so they must leave it
 * unchanged; the test that adds, deletes and clears rows works on a table of its own. Check
 * reports a bad combination as an exception object that it returns, and null means the combination
 * is valid.
 */
#include <gtest/gtest.h>

#include "components/access/DBAccessFieldTypes.h"

using namespace dal;
using namespace platform;

namespace {

TFieldTypeInfos& Infos() {
    return *TDAFieldTypeMap::GetFieldTypeInfos();
}

}  // namespace

// In the cases -1 stands for a length or scale that was not given, while 0 counts as given:
// ftWideMemo with scale 0 is refused. An undefined type is reported before any length or scale.
TEST(FieldTypeInfosTest, CheckAcceptsOnlyWhatTheTypeTakes) {
    struct Case {
        TFieldType fieldType;
        int length;
        int scale;
        const char16_t* error;  // null: valid
    };
    const Case cases[] = {
        {ftString, 20, -1, nullptr},
        {ftString, -1, -1, nullptr},
        {ftString, 20, 2, u"Scale cannot be specified for the \"String\" field type"},
        {ftBCD, 10, 2, nullptr},
        {ftFMTBcd, -1, 4, nullptr},
        {ftVarBytes, 0, -1, nullptr},
        {ftInteger, 10, -1, u"Length cannot be specified for the \"Integer\" field type"},
        // The length is checked first.
        {ftDateTime, 5, 5, u"Length cannot be specified for the \"DateTime\" field type"},
        {ftWideMemo, -1, 0, u"Scale cannot be specified for the \"WideMemo\" field type"},
        {ftAutoInc, -1, -1, u"Unsupported field type: 14"},
        {ftFixedWideChar, 10, -1, u"Unsupported field type: 38"},
        {ftUnknown, -1, -1, u"Field type is not defined"},
        {ftUnknown, 20, 2, u"Field type is not defined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.fieldType) << " " << c.length << " " << c.scale);
        std::unique_ptr<EInvalidFieldTypeMapping> error =
            Infos().Check(c.fieldType, c.length, c.scale);
        if (c.error == nullptr) {
            EXPECT_EQ(error, nullptr);
            continue;
        }
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->Message(), String(c.error));
        // Check only hands the error back. Raise then throws it with its own class, so a caller
        // can catch that type.
        EXPECT_THROW(error->Raise(), EInvalidFieldTypeMapping);
    }
}

TEST(FieldTypeInfosTest, TableHasOneRowPerNamedTypeInOrder) {
    const TFieldTypeInfos& infos = Infos();
    ASSERT_EQ(infos.Count(), 26);
    EXPECT_EQ(infos[0]->Name(), u"Boolean");
    EXPECT_EQ(infos[25]->Name(), u"Guid");
    // The lookups are compared by address, so two rows sharing a name or a type would fail here:
    // the search could return only one of them.
    for (int i = 0; i < infos.Count(); ++i) {
        // Every name finds its own row, and every type its own row.
        EXPECT_EQ(infos.FindTypeInfo(StringView(infos[i]->Name())), infos[i]);
        EXPECT_EQ(infos.FindTypeInfo(infos[i]->FieldType()), infos[i]);
    }
    EXPECT_THROW(infos[26], EListError);
    EXPECT_EQ(TDAFieldTypeMap::GetFieldTypeInfos(), &Infos());
}

// Spaces, tabs and line breaks around a name are ignored, but the rest must match in full: "Str"
// does not find String.
TEST(FieldTypeInfosTest, FindByNameTrimsAndIgnoresCase) {
    struct Case {
        const char16_t* name;
        TFieldType found;  // ftUnknown: none
    };
    const Case cases[] = {
        {u" string ", ftString},       {u"FMTBCD", ftFMTBcd}, {u"fmtbcd", ftFMTBcd},
        {u"\twidememo\n", ftWideMemo}, {u"Str", ftUnknown},   {u"", ftUnknown},
        {u"AutoInc", ftUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << String(c.name).size());
        const TFieldTypeInfo* info = Infos().FindTypeInfo(StringView(c.name));
        if (c.found == ftUnknown) {
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->FieldType(), c.found);
    }
}

TEST(FieldTypeInfosTest, AddAndDeleteChangeWhatCheckAccepts) {
    TFieldTypeInfos infos;
    infos.Add(ftAutoInc, u"AutoInc", false, false);
    EXPECT_EQ(infos.Check(ftAutoInc, -1, -1), nullptr);
    // Add puts the new row at the end, so the last index is the one to delete.
    infos.Delete(infos.Count() - 1);
    EXPECT_NE(infos.Check(ftAutoInc, -1, -1), nullptr);
    EXPECT_THROW(infos.Delete(infos.Count()), EListError);
    infos.Clear();
    EXPECT_EQ(infos.Count(), 0);
    EXPECT_NE(infos.Check(ftString, -1, -1), nullptr);
    // The process-wide table is untouched.
    EXPECT_EQ(Infos().Count(), 26);
}
