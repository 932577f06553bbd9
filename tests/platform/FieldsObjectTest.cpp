// Structured field classes and the flat list of field definitions.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/DataSet.h"
#include "platform/Fields.h"
#include "platform/TextConvert.h"

using namespace platform;

namespace {

// Joins the entries with single blanks, so one string comparison checks the names and their order
// together; an empty list gives "".
std::string Names(const TFieldDefList& list) {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        if (i > 0) out += " ";
        out += Utf16ToUtf8(list.Strings(i));
    }
    return out;
}

struct ClassCase {
    const char* name;
    TFieldType type;
    bool (*isClass)(TField*);
};

class StructuredFieldClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(StructuredFieldClassTest, DefaultClassKeepsTheType) {
    const ClassCase& c = GetParam();
    TFieldClass fieldClass = DefaultFieldClass(c.type);
    ASSERT_NE(fieldClass, nullptr);
    // The class value is called like a factory, with a null argument, and the unique_ptr frees the
    // field when the test ends.
    std::unique_ptr<TField> field(fieldClass(nullptr));
    EXPECT_TRUE(c.isClass(field.get()));
    EXPECT_EQ(field->GetDataType(), c.type);
    EXPECT_NE(dynamic_cast<TObjectField*>(field.get()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StructuredFieldClassTest,
    ::testing::Values(ClassCase{"Structure", ftADT,
                                [](TField* f) { return dynamic_cast<TADTField*>(f) != nullptr; }},
                      ClassCase{"Array", ftArray,
                                [](TField* f) { return dynamic_cast<TArrayField*>(f) != nullptr; }},
                      ClassCase{
                          "NestedTable", ftDataSet,
                          [](TField* f) { return dynamic_cast<TDataSetField*>(f) != nullptr; }}),
    [](const auto& info) { return std::string(info.param.name); });

// OBJ { A, ARR [ 0, 1 ] }, ID
class FieldDefListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument numbers the definitions 1 to 6 depth first, children before the next
        // sibling. The flat list has the same order, so the entry at index 5 must have field
        // number 6.
        obj = defs.Add(u"OBJ", ftADT, 0, false, 1);
        obj->GetChildDefs()->Add(u"A", ftInteger, 0, false, 2);
        arr = obj->GetChildDefs()->Add(u"ARR", ftArray, 0, false, 3);
        arr->GetChildDefs()->Add(u"0", ftInteger, 0, false, 4);
        arr->GetChildDefs()->Add(u"1", ftInteger, 0, false, 5);
        defs.Add(u"ID", ftInteger, 0, false, 6);
    }
    // obj and arr point into the tree held by defs, so a test that clears defs must not use them
    // afterwards.
    TFieldDefs defs{nullptr};
    TFieldDef* obj = nullptr;
    TFieldDef* arr = nullptr;
    TFieldDefList list;
};

TEST_F(FieldDefListTest, NamesAttributesWithPointsAndElementsWithBrackets) {
    list.Update(&defs);
    EXPECT_EQ(Names(list), "OBJ OBJ.A OBJ.ARR OBJ.ARR[0] OBJ.ARR[1] ID");
    // Lookup takes the full path and ignores case; the bare child name ARR is not found.
    EXPECT_EQ(list.Find(u"obj.arr[1]"), arr->GetChildDefs()->Items(1));
    EXPECT_EQ(list.IndexOf(u"ARR"), -1);
    EXPECT_EQ(list.Find(u"nothing"), nullptr);
    EXPECT_EQ(list.FieldDefs(5)->GetFieldNo(), 6);
    // Six entries make 5 the last index, so 6 is the first one past the end.
    EXPECT_THROW(list.FieldDefs(6), EListError);
    EXPECT_THROW(list.Strings(-1), EListError);
}

TEST_F(FieldDefListTest, UnNamedDefinitionLendsNoPrefix) {
    // The elements now hold their whole path in their own names. ARR still gets the prefix OBJ
    // from its parent but, being unnamed, adds nothing to its children; otherwise the path would
    // appear twice in their entries.
    arr->GetChildDefs()->Items(0)->SetName(u"OBJ.ARR[0]");
    arr->GetChildDefs()->Items(1)->SetName(u"OBJ.ARR[1]");
    arr->SetDataType(ftADT);
    arr->SetAttributes(faUnNamed);
    list.Update(&defs);
    EXPECT_EQ(Names(list), "OBJ OBJ.A OBJ.ARR OBJ.ARR[0] OBJ.ARR[1] ID");
}

TEST_F(FieldDefListTest, UpdateReplacesTheFormerList) {
    list.Update(&defs);
    // Had the second Update appended, the six former names would stand before X.
    defs.Clear();
    defs.Add(u"X", ftInteger);
    list.Update(&defs);
    EXPECT_EQ(Names(list), "X");
}

}  // namespace
