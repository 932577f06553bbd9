// Field definitions of a dataset: child definitions of structures and arrays, the flat
// definition list, object type names of fields, rebuilding after a rename, the type check
// of persistent fields and the descriptors of calculated fields.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/MemDS.h"
#include "platform/DataSet.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

using namespace dal;
using namespace platform;

namespace {

// Converts names and messages to UTF-8 so that expectations can compare them with plain literals
// and a failed one prints readable text.
std::string Text(const String& s) {
    return Utf16ToUtf8(s);
}

// One column of the store; a structured one names its type (borrowed from the test).
struct Node {
    // The tests fill a Node by position in brace lists, as in {u"P", dtADT, 0, person, true}, so a
    // new member belongs at the end and needs a default, or existing lists change their meaning.
    String Name;
    uint16_t DataType;
    uint16_t Length = 0;
    // Null means a plain column: CreateFieldDescs then stops after the column's own descriptor and
    // adds no children.
    TObjectType* Type = nullptr;
    bool ReadOnly = false;
    TFieldDescKind Kind = fdkData;
    // Left empty, it is never handed to the descriptor; the calculated field test sets it to give
    // a column a second name to be found by.
    String ActualName = String();
};

// A record list that describes a structured column the way a driver does: the column,
// then each attribute (each element of an array) in order, numbered after it.
class ObjectStore : public TMemData {
public:
    explicit ObjectStore(std::vector<Node> columns) : fColumns(std::move(columns)) {}
    // Public because a test renames a column here after the definitions were built and expects the
    // next Update to pick it up.
    std::vector<Node> fColumns;
    // Describes only this many children of each structured column (-1: all).
    int childLimit = -1;

protected:
    // Descriptors are built through InitFields unless the caller asks for an open without them.
    void InternalOpen(bool noFieldDescs) override {
        if (!noFieldDescs) InitFields();
    }
    // Builds the list depth first: a column is added, then its whole subtree, then the next
    // column. The field numbers the tests expect rest on this order.
    void CreateFieldDescs() override {
        for (const Node& column : fColumns) {
            TFieldDesc* desc = Add(column.Name, column.DataType, column.Length, nullptr);
            desc->SetReadOnly(column.ReadOnly);
            desc->SetFieldDescKind(column.Kind);
            if (!column.ActualName.empty()) desc->SetActualName(column.ActualName);
            if (column.Type == nullptr) continue;
            desc->SetObjectType(column.Type);
            // A fresh copy for each structured column, so the limit starts again there, while the
            // recursion below shares it by reference. With childLimit 1, ADDR gets STREET and ZIP
            // is left out.
            int budget = childLimit;
            AddChildren(desc, column.Type, budget);
        }
    }

private:
    TFieldDesc* Add(const String& name, uint16_t dataType, uint16_t length, TFieldDesc* parent) {
        TFieldDesc* desc = CreateFieldDesc();
        desc->SetName(name);
        desc->SetDataType(dataType);
        desc->SetLength(length);
        desc->SetSize(GetBufferSize(dataType, length));
        // Taken before the descriptor joins the list, so numbers start at 1 and equal the position
        // in the list plus one. The first column gets 1, and its first child gets 2.
        desc->SetFieldNo(uint16_t(FFields->Count() + 1));
        // Null for a column; for a child it is the structure or array that directly contains it,
        // not the outermost column.
        desc->SetParentField(parent);
        FFields->Add(desc);
        return desc;
    }
    // Adds the children of one structured descriptor and calls itself for a child that is
    // structured too, so grandchildren are numbered before the child's next sibling.
    void AddChildren(TFieldDesc* parent, TObjectType* type, int& budget) {
        const bool array = type->GetDataType() == dtArray;
        // A structure yields one descriptor per attribute, an array one per element. Sparse mode
        // describes a single element whatever the size, so an array of 4 gives 1 descriptor
        // instead of 4.
        const int items = array && !GetSparseArrays() ? type->GetSize() : 1;
        for (int n = 0; n < type->GetAttributeCount(); ++n) {
            TAttribute* attribute = type->GetAttributes(n);
            for (int i = 0; i < items; ++i) {
                // The limit is tested before each child, so if a nested call uses it up, the outer
                // loops stop at their next step. A budget of -1 is never decremented, hence never
                // reaches 0 and sets no limit.
                if (budget == 0) return;
                if (budget > 0) --budget;
                // Elements are named by a zero-based index in brackets, such as [0], and the
                // element attribute's own name is not used. The definitions made from them show 0
                // or a full path instead.
                String name = array ? u"[" + IntToStr(i) + u"]" : attribute->GetName();
                TFieldDesc* child =
                    Add(name, attribute->GetDataType(), attribute->GetLength(), parent);
                if (attribute->GetObjectType() != nullptr) {
                    child->SetObjectType(attribute->GetObjectType());
                    AddChildren(child, attribute->GetObjectType(), budget);
                }
            }
        }
    }
};

// Object types made for one test and released with it.
class TypeBuilder {
public:
    // Gives up the reference held since Make created each type. Types must outlive the descriptors
    // that borrow them, which the member order of the fixture ensures.
    ~TypeBuilder() {
        for (TObjectType* type : fTypes) type->Release();
    }
    TObjectType* Structure(const char16_t* name, std::vector<TAttribute*> attributes) {
        return Make(name, dtADT, 0, std::move(attributes));
    }
    TObjectType* Array(const char16_t* name, int size, TAttribute* element) {
        return Make(name, dtArray, size, {element});
    }
    // The new attribute is not recorded in the builder, so it has to be passed on to Structure or
    // Array, which add it to a type.
    static TAttribute* Attr(const char16_t* name, uint16_t dataType, uint16_t length = 0,
                            TObjectType* type = nullptr) {
        auto* attribute = new TAttribute();
        attribute->SetName(name);
        attribute->SetDataType(dataType);
        attribute->SetLength(length);
        attribute->SetObjectType(type);
        return attribute;
    }

private:
    TObjectType* Make(const char16_t* name, uint16_t dataType, int size,
                      std::vector<TAttribute*> attributes) {
        auto* type = new TObjectType();
        type->SetName(name);
        type->SetDataType(dataType);
        type->SetSize(size);
        // The order of the list becomes the order of the attributes, and through AddChildren the
        // order and numbers of the children.
        for (TAttribute* attribute : attributes) type->AddAttribute(attribute);
        fTypes.push_back(type);
        return type;
    }
    std::vector<TObjectType*> fTypes;
};

// A dataset that can show arrays as structures and lets the tests call its type check.
class ObjectDataSet : public TMemDataSet {
public:
    using TMemDataSet::TMemDataSet;
    // Has to be set before the definitions are built, because it changes the names given to array
    // elements.
    bool arraysAsObjects = false;
    bool ArraysAsObjects() const override { return arraysAsObjects; }
    using TMemDataSet::CheckFieldTypeMatch;
    // Republishes the element limit so that the expected counts follow the constant instead of
    // repeating its value.
    static constexpr int MaxItems = TMemDataSet::MaxArrayItems;
};

// Common fixture: a test builds its types, calls Make, changes settings on ds if needed, and then
// triggers Update or Open. Before Make, ds is null.
class FieldDefsTest : public ::testing::Test {
protected:
    // The returned pointer is for changing the store between two updates. The fixture does not
    // delete it, having attached it to the dataset.
    ObjectStore* Make(std::vector<Node> columns) {
        // A new owner for each call; replacing an earlier one destroys it, so pointers obtained
        // before a second Make must not be used.
        owner = std::make_unique<TComponent>(nullptr);
        ds = new ObjectDataSet(owner.get());
        auto* store = new ObjectStore(std::move(columns));
        ds->AttachRecordStore(store);
        return store;
    }

    // "name:FieldNo" of the definitions, children after their parent.
    static std::string Tree(TFieldDefs* defs) {
        // Nesting is shown by parentheses, as in ADDR:2 (STREET:3 ZIP:4). Asking HasChildDefs
        // first keeps plain columns free of an empty pair.
        std::string out;
        for (int i = 0; i < defs->Count(); ++i) {
            TFieldDef* def = defs->Items(i);
            if (!out.empty()) out += " ";
            out += Text(def->GetName()) + ":" + std::to_string(def->GetFieldNo());
            if (def->HasChildDefs()) out += " (" + Tree(def->GetChildDefs()) + ")";
        }
        return out;
    }
    // Joins the entries of the flat list with spaces. These are full paths, such as ADDR.STREET,
    // in the same parent-first order as Tree.
    std::string Flat() const {
        std::string out;
        TFieldDefList* list = ds->GetFieldDefList();
        for (int i = 0; i < list->Count(); ++i) {
            if (!out.empty()) out += " ";
            out += Text(list->Strings(i));
        }
        return out;
    }

    // Declared before owner and so destroyed after it: the types are released once the owner is
    // gone.
    TypeBuilder types;
    std::unique_ptr<TComponent> owner;
    ObjectDataSet* ds = nullptr;
};

// ---- child definitions ---------------------------------------------------------------------

TEST_F(FieldDefsTest, StructureGetsOneChildPerAttributeNumberedAfterIt) {
    TObjectType* address = types.Structure(u"ADDRESS_T", {TypeBuilder::Attr(u"STREET", dtAStr, 20),
                                                          TypeBuilder::Attr(u"ZIP", dtInt32)});
    Make({{u"ID", dtInt32}, {u"ADDR", dtADT, 0, address}, {u"NOTE", dtAStr, 5}});
    ds->GetFieldDefs()->Update();

    // The two children use up numbers 3 and 4, so NOTE, the third column, gets 5.
    EXPECT_EQ(Tree(ds->GetFieldDefs()), "ID:1 ADDR:2 (STREET:3 ZIP:4) NOTE:5");
    TFieldDef* addr = ds->GetFieldDefs()->Find(u"ADDR");
    EXPECT_EQ(addr->GetDataType(), ftADT);
    TFieldDef* street = addr->GetChildDefs()->Find(u"STREET");
    EXPECT_EQ(street->GetDataType(), ftString);
    EXPECT_EQ(street->GetSize(), 20);
    EXPECT_FALSE(street->GetRequired());
    EXPECT_EQ(addr->GetChildDefs()->Find(u"ZIP")->GetDataType(), ftInteger);
    EXPECT_EQ(street->GetParentDef(), addr);
    EXPECT_EQ(Flat(), "ID ADDR ADDR.STREET ADDR.ZIP NOTE");
}

// A sibling after a structure with children of its own keeps its descriptor's number, so
// its field reads its own value and not one of the inner structure's.
TEST_F(FieldDefsTest, SiblingAfterNestedStructureKeepsItsDescriptorNumber) {
    TObjectType* home = types.Structure(
        u"HOME_T", {TypeBuilder::Attr(u"CITY", dtAStr, 10), TypeBuilder::Attr(u"ZIP", dtInt32)});
    TObjectType* person = types.Structure(u"PERSON_T", {TypeBuilder::Attr(u"HOME", dtADT, 0, home),
                                                        TypeBuilder::Attr(u"AGE", dtInt16)});
    Make({{u"P", dtADT, 0, person}, {u"ID", dtInt32}});
    ds->GetFieldDefs()->Update();

    // AGE is the second attribute of P but has number 5, since HOME and its two attributes take 2
    // to 4. Counting siblings alone would give it 3, which is CITY.
    EXPECT_EQ(Tree(ds->GetFieldDefs()), "P:1 (HOME:2 (CITY:3 ZIP:4) AGE:5) ID:6");
    TFieldDef* age = ds->GetFieldDefs()->Find(u"P")->GetChildDefs()->Find(u"AGE");
    EXPECT_EQ(age->GetDataType(), ftSmallint);
    // Looks the descriptor up again by the number stored in the definition, which shows that the
    // two agree and not just that the number looks plausible.
    EXPECT_EQ(Text(ds->GetFieldDesc(age->GetFieldNo())->GetName()), "AGE");
}

struct ArrayCase {
    // Becomes the suffix of the test name, so it has to be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    int size;
    bool sparse;
    // Number of child definitions, which can be smaller than the number of descriptors the store
    // makes.
    int expectedChildren;
};

class ArrayChildrenTest : public FieldDefsTest, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(ArrayChildrenTest, ArrayGetsOneChildPerElementUpToTheLimit) {
    const ArrayCase& c = GetParam();
    TObjectType* numbers =
        types.Array(u"NUMBERS_T", c.size, TypeBuilder::Attr(u"ELEMENT", dtInt32));
    Make({{u"ARR", dtArray, 0, numbers}});
    // The store reads this setting while it creates the descriptors, so it has to be in place
    // before Update.
    ds->SetSparseArrays(c.sparse);
    ds->GetFieldDefs()->Update();

    TFieldDef* arr = ds->GetFieldDefs()->Find(u"ARR");
    EXPECT_EQ(arr->GetDataType(), ftArray);
    TFieldDefs* children = arr->GetChildDefs();
    ASSERT_EQ(children->Count(), c.expectedChildren);
    for (int i = 0; i < children->Count(); ++i) {
        EXPECT_EQ(Text(children->Items(i)->GetName()), std::to_string(i));
        // The array itself is number 1, so element 0 has number 2 and element i has i + 2.
        EXPECT_EQ(children->Items(i)->GetFieldNo(), i + 2);
        EXPECT_EQ(children->Items(i)->GetDataType(), ftInteger);
    }
}

// The four cases cover an ordinary array, the single element of sparse mode, a size 20 above the
// limit that is cut to the limit, and an array with no elements, which still has a definition of
// its own.
INSTANTIATE_TEST_SUITE_P(Cases, ArrayChildrenTest,
                         ::testing::Values(ArrayCase{"ThreeElements", 3, false, 3},
                                           ArrayCase{"SparseShowsOne", 3, true, 1},
                                           ArrayCase{"LargeArrayCapped",
                                                     ObjectDataSet::MaxItems + 20, false,
                                                     ObjectDataSet::MaxItems},
                                           ArrayCase{"Empty", 0, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The store describes every element of a long array; the definitions show the first ones
// and the sibling after the array still finds its own descriptor.
TEST_F(FieldDefsTest, SiblingAfterCappedArrayFindsItsOwnDescriptor) {
    const int size = ObjectDataSet::MaxItems + 20;
    TObjectType* numbers = types.Array(u"NUMBERS_T", size, TypeBuilder::Attr(u"ELEMENT", dtInt32));
    TObjectType* holder = types.Structure(
        u"HOLDER_T",
        {TypeBuilder::Attr(u"ARR", dtArray, 0, numbers), TypeBuilder::Attr(u"NAME", dtAStr, 8)});
    Make({{u"S", dtADT, 0, holder}, {u"ID", dtInt32}});
    ds->GetFieldDefs()->Update();

    TFieldDefs* children = ds->GetFieldDefs()->Find(u"S")->GetChildDefs();
    EXPECT_EQ(children->Find(u"ARR")->GetChildDefs()->Count(), ObjectDataSet::MaxItems);
    TFieldDef* name = children->Find(u"NAME");
    // S is 1, ARR is 2 and the elements run from 3 to size + 2, so NAME is size + 3. The 20
    // elements that get no definition still count, or NAME would point at one of them.
    EXPECT_EQ(name->GetFieldNo(), 1 + 1 + size + 1);
    EXPECT_EQ(name->GetDataType(), ftString);
    EXPECT_EQ(Text(ds->GetFieldDesc(name->GetFieldNo())->GetName()), "NAME");
    // ID comes directly after NAME, so the skipped elements are also counted one level further up.
    EXPECT_EQ(ds->GetFieldDefs()->Find(u"ID")->GetFieldNo(), 1 + 1 + size + 2);
}

struct FlatCase {
    const char* name;
    bool arraysAsObjects;
    const char* childNames;  // of the first array's elements
};

class FlatListTest : public FieldDefsTest, public ::testing::WithParamInterface<FlatCase> {};

// Element names differ with ArraysAsObjects, the flat names do not; the arrays stay arrays.
TEST_P(FlatListTest, ElementsOfArraysInsideStructuresAndArrays) {
    const FlatCase& c = GetParam();
    // One type serves both as an attribute of the structure and as the element of GRID, so the
    // same array is seen under a name and under an index.
    TObjectType* pair = types.Array(u"PAIR_T", 2, TypeBuilder::Attr(u"ELEMENT", dtInt32));
    TObjectType* holder =
        types.Structure(u"HOLDER_T", {TypeBuilder::Attr(u"ARR", dtArray, 0, pair)});
    TObjectType* grid = types.Array(u"GRID_T", 2, TypeBuilder::Attr(u"ELEMENT", dtArray, 0, pair));
    Make({{u"OBJ", dtADT, 0, holder}, {u"GRID", dtArray, 0, grid}});
    ds->arraysAsObjects = c.arraysAsObjects;
    ds->GetFieldDefs()->Update();

    // The same text is expected in both cases. An index follows its array without a dot, while an
    // attribute is joined to its structure with one.
    EXPECT_EQ(Flat(),
              "OBJ OBJ.ARR OBJ.ARR[0] OBJ.ARR[1] GRID GRID[0] GRID[0][0] GRID[0][1] GRID[1] "
              "GRID[1][0] GRID[1][1]");
    TFieldDef* arr = ds->GetFieldDefs()->Find(u"OBJ")->GetChildDefs()->Find(u"ARR");
    EXPECT_EQ(arr->GetDataType(), ftArray);
    EXPECT_EQ(arr->GetAttributes() & faUnNamed, 0);
    std::string names;
    for (int i = 0; i < arr->GetChildDefs()->Count(); ++i)
        names += (i ? " " : "") + Text(arr->GetChildDefs()->Items(i)->GetName());
    // With arrays shown as objects, the element's own name already holds the whole path, and the
    // list above shows that the path is not put in front of it twice.
    EXPECT_EQ(names, c.childNames);
    EXPECT_EQ(Tree(ds->GetFieldDefs()).substr(0, 4), "OBJ:");
    // OBJ, ARR and the two elements of ARR take 1 to 4.
    EXPECT_EQ(ds->GetFieldDefs()->Find(u"GRID")->GetFieldNo(), 5);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlatListTest,
                         ::testing::Values(FlatCase{"ArraysAsArrays", false, "0 1"},
                                           FlatCase{"ArraysAsObjects", true,
                                                    "OBJ.ARR[0] OBJ.ARR[1]"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FieldDefsTest, ChildNameTakenByAColumnGetsANumberedSuffix) {
    TObjectType* address = types.Structure(u"ADDRESS_T", {TypeBuilder::Attr(u"ZIP", dtInt32)});
    Make({{u"ADDR.ZIP", dtInt32}, {u"ADDR.ZIP_1", dtInt32}, {u"ADDR", dtADT, 0, address}});
    ds->GetFieldDefs()->Update();
    // The clash is between full names: ADDR.ZIP is taken by a column, and so is ADDR.ZIP_1, so the
    // child becomes ZIP_2. Its number stays 4, because the suffix affects the name alone.
    EXPECT_EQ(Tree(ds->GetFieldDefs()), "ADDR.ZIP:1 ADDR.ZIP_1:2 ADDR:3 (ZIP_2:4)");
}

TEST_F(FieldDefsTest, ChildrenOfAReadOnlyColumnAreReadOnly) {
    TObjectType* home = types.Structure(u"HOME_T", {TypeBuilder::Attr(u"CITY", dtAStr, 10)});
    TObjectType* person =
        types.Structure(u"PERSON_T", {TypeBuilder::Attr(u"HOME", dtADT, 0, home)});
    // The store marks just the column's descriptor as read-only and leaves the children's alone,
    // so the flag on HOME and CITY must come from building the definitions. Two levels show that
    // it is passed all the way down.
    Make({{u"P", dtADT, 0, person, true}});
    ds->GetFieldDefs()->Update();
    TFieldDef* p = ds->GetFieldDefs()->Find(u"P");
    TFieldDef* homeDef = p->GetChildDefs()->Find(u"HOME");
    EXPECT_NE(p->GetAttributes() & faReadonly, 0);
    EXPECT_NE(homeDef->GetAttributes() & faReadonly, 0);
    EXPECT_NE(homeDef->GetChildDefs()->Find(u"CITY")->GetAttributes() & faReadonly, 0);
}

// A store that describes fewer children than the type names gets an error, not a read past
// its descriptors.
TEST_F(FieldDefsTest, MissingChildDescriptorRaisesFieldNotFound) {
    TObjectType* address = types.Structure(u"ADDRESS_T", {TypeBuilder::Attr(u"STREET", dtAStr, 20),
                                                          TypeBuilder::Attr(u"ZIP", dtInt32)});
    ObjectStore* store = Make({{u"ADDR", dtADT, 0, address}});
    ds->GetFieldDefs()->Update();
    // A first complete build gives ADDR and its two children, so the empty list at the end proves
    // that old entries were dropped and not that none ever existed.
    ASSERT_EQ(ds->GetFieldDefList()->Count(), 3);
    store->childLimit = 1;
    // Marks the definitions as out of date so that the next Update builds them again from the
    // shortened descriptor list.
    ds->GetFieldDefs()->SetUpdated(false);
    try {
        ds->GetFieldDefs()->Update();
        // Ends the test at once when no error came, so the checks after the catch block are not
        // run on a successful build.
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(Text(e.Message()), "Field ADDR.ZIP not found");
    }
    // After a failed build the definitions must not count as current, or a later Update could take
    // the partial result for a complete one.
    EXPECT_FALSE(ds->GetFieldDefs()->GetUpdated());
    EXPECT_EQ(ds->GetFieldDefList()->Count(), 0);
}

TEST_F(FieldDefsTest, ChildOfUnsupportedTypeRaises) {
    // The column's own type is a valid structure, so the error can come from the child alone.
    TObjectType* odd = types.Structure(u"ODD_T", {TypeBuilder::Attr(u"X", dtUnknown)});
    Make({{u"O", dtADT, 0, odd}});
    try {
        ds->GetFieldDefs()->Update();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(Text(e.Message()), "Data type is not supported");
    }
}

// ---- object fields -------------------------------------------------------------------------

TEST_F(FieldDefsTest, OpenMakesObjectFieldsNamedAfterTheirTypes) {
    TObjectType* home = types.Structure(
        u"HOME_T", {TypeBuilder::Attr(u"CITY", dtAStr, 10), TypeBuilder::Attr(u"ZIP", dtInt32)});
    TObjectType* person = types.Structure(u"PERSON_T", {TypeBuilder::Attr(u"HOME", dtADT, 0, home),
                                                        TypeBuilder::Attr(u"AGE", dtInt16)});
    TObjectType* numbers = types.Array(u"NUMBERS_T", 2, TypeBuilder::Attr(u"ELEMENT", dtInt32));
    // A nested table whose type has no attributes: the store adds no children for it, and the
    // field still takes its type name from the object type.
    TObjectType* lines = types.Structure(u"LINES_T", {});
    Make(
        {{u"P", dtADT, 0, person}, {u"ARR", dtArray, 0, numbers}, {u"L", dtNestedTable, 0, lines}});
    // No fields were added beforehand, so Open creates them from the definitions, nested ones
    // included.
    ds->Open();

    auto* p = dynamic_cast<TADTField*>(ds->FieldByName(u"P"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Text(p->GetObjectType()), "PERSON_T");
    ASSERT_EQ(p->GetFields()->Count(), 2);
    auto* homeField = dynamic_cast<TADTField*>(p->GetFields()->Fields(0));
    ASSERT_NE(homeField, nullptr);
    EXPECT_EQ(Text(homeField->GetObjectType()), "HOME_T");
    TField* age = p->GetFields()->Fields(1);
    EXPECT_EQ(age->GetDataType(), ftSmallint);
    // The field sits at index 1 inside P but carries descriptor number 5, as in the definitions.
    // The next check uses it to reach the right descriptor.
    EXPECT_EQ(age->GetFieldNo(), 5);
    EXPECT_EQ(Text(ds->GetFieldDesc(age)->GetName()), "AGE");

    auto* arr = dynamic_cast<TArrayField*>(ds->FieldByName(u"ARR"));
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->GetDataType(), ftArray);
    EXPECT_EQ(Text(arr->GetObjectType()), "NUMBERS_T");
    EXPECT_EQ(arr->GetFields()->Count(), 2);

    auto* nested = dynamic_cast<TDataSetField*>(ds->FieldByName(u"L"));
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->GetDataType(), ftDataSet);
    EXPECT_EQ(Text(nested->GetObjectType()), "LINES_T");
    ds->Close();
}

TEST_F(FieldDefsTest, SparseArrayOfStructuresNamesTheElementType) {
    TObjectType* item = types.Structure(
        u"ITEM_T", {TypeBuilder::Attr(u"NAME", dtAStr, 8), TypeBuilder::Attr(u"QTY", dtInt32)});
    TObjectType* items = types.Array(u"ITEMS_T", 4, TypeBuilder::Attr(u"ELEMENT", dtADT, 0, item));
    Make({{u"ITEMS", dtArray, 0, items}});
    ds->SetSparseArrays(true);
    ds->Open();

    auto* arr = dynamic_cast<TArrayField*>(ds->FieldByName(u"ITEMS"));
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(Text(arr->GetObjectType()), "ITEMS_T");
    // The type has 4 elements, yet sparse mode describes one, and that one stands for the element
    // type with both of its attributes.
    ASSERT_EQ(arr->GetFields()->Count(), 1);
    auto* element = dynamic_cast<TADTField*>(arr->GetFields()->Fields(0));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(Text(element->GetObjectType()), "ITEM_T");
    EXPECT_EQ(element->GetFields()->Count(), 2);
    ds->Close();
}

// ---- rebuilding ----------------------------------------------------------------------------

TEST_F(FieldDefsTest, RenamedColumnAtTheSamePositionRebuildsTheDefinitions) {
    ObjectStore* store = Make({{u"ID", dtInt32}, {u"NAME", dtAStr, 10}});
    ds->GetFieldDefs()->Update();
    ASSERT_TRUE(ds->GetFieldDefs()->GetUpdated());
    // Kept for comparing addresses only; it must not be dereferenced after a rebuild.
    TFieldDef* before = ds->GetFieldDefs()->Items(1);

    ds->GetFieldDefs()->Update();  // nothing changed: the same definitions stay
    EXPECT_EQ(ds->GetFieldDefs()->Items(1), before);

    // Count, types and numbers stay the same and SetUpdated is not called, so Update has to notice
    // the change from the name alone.
    store->fColumns[1].Name = u"TITLE";
    ds->GetFieldDefs()->Update();
    EXPECT_EQ(Tree(ds->GetFieldDefs()), "ID:1 TITLE:2");

    store->fColumns[1].Name = u"title";  // names compare case-sensitively
    ds->GetFieldDefs()->Update();
    EXPECT_EQ(Tree(ds->GetFieldDefs()), "ID:1 title:2");
}

TEST_F(FieldDefsTest, StoreWithoutDescriptorsLeavesDefinitionsNotUpToDate) {
    // With no columns the store creates no descriptors. Update then raises no error, but it does
    // not mark the empty result as current either.
    Make({});
    ds->GetFieldDefs()->Update();
    EXPECT_EQ(ds->GetFieldDefs()->Count(), 0);
    EXPECT_FALSE(ds->GetFieldDefs()->GetUpdated());
    EXPECT_EQ(ds->GetFieldDefList()->Count(), 0);
}

// ---- persistent fields against definitions ---------------------------------------------------

struct MatchCase {
    const char* name;
    TFieldType fieldType;
    TFieldType defType;
    bool accepted;
};

class TypeMatchTest : public FieldDefsTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(TypeMatchTest, PersistentFieldAgainstDefinition) {
    const MatchCase& c = GetParam();
    Make({{u"V", dtInt32}});
    // The definition is built by hand, so the pair under test comes from the case and not from the
    // Int32 column of the store.
    TFieldDefs defs(ds);
    TFieldDef* def = defs.Add(u"V", c.defType, 0, false, 1);
    // The field is created without an owner, so the unique_ptr is the one that deletes it.
    std::unique_ptr<TField> field(DefaultFieldClass(c.fieldType)(nullptr));
    if (c.accepted)
        EXPECT_NO_THROW(ds->CheckFieldTypeMatch(field.get(), def));
    else
        EXPECT_THROW(ds->CheckFieldTypeMatch(field.get(), def), EDatabaseError);
}

// Currency and float accept each other in both directions. BCD and FmtBCD each match themselves,
// but a BCD field over an FmtBCD definition is refused, as is a float field over BCD.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypeMatchTest,
    ::testing::Values(MatchCase{"CurrencyOverFloat", ftCurrency, ftFloat, true},
                      MatchCase{"FloatOverCurrency", ftFloat, ftCurrency, true},
                      MatchCase{"BcdOverBcd", ftBCD, ftBCD, true},
                      MatchCase{"FmtBcdOverFmtBcd", ftFMTBcd, ftFMTBcd, true},
                      MatchCase{"SingleOverSingle", ftSingle, ftSingle, true},
                      MatchCase{"IntegerOverInteger", ftInteger, ftInteger, true},
                      MatchCase{"BcdOverFmtBcd", ftBCD, ftFMTBcd, false},
                      MatchCase{"IntegerOverString", ftInteger, ftString, false},
                      MatchCase{"FloatOverBcd", ftFloat, ftBCD, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FieldDefsTest, OpenAcceptsCurrencyFieldOverFloatColumnAndRefusesBcdOverFmtBcd) {
    Make({{u"PRICE", dtFloat}, {u"COST", dtFMTBCD, 10}});
    // Fields attached before Open are persistent: Open checks them against the definitions instead
    // of creating its own.
    auto* price = new TCurrencyField(owner.get());
    price->SetFieldName(u"PRICE");
    price->SetDataSet(ds);
    auto* cost = new TBCDField(owner.get());
    cost->SetFieldName(u"COST");
    cost->SetDataSet(ds);
    try {
        ds->Open();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        // The message has to name COST, which shows that PRICE, a currency field over a float
        // column, was not the one refused.
        EXPECT_NE(Text(e.Message()).find("COST"), std::string::npos) << Text(e.Message());
    }
    // A refused field leaves the dataset closed, so it can be opened again once the cause is gone.
    EXPECT_FALSE(ds->GetActive());
    // Deleting the field takes it out of the dataset, so the second Open has just PRICE to check
    // and succeeds.
    delete cost;
    ds->Open();
    EXPECT_EQ(ds->FieldByName(u"PRICE")->GetFieldNo(), 1);
}

// ---- descriptors behind calculated and lookup fields -----------------------------------------

TEST_F(FieldDefsTest, CalculatedDescriptorFoundByNameOrActualNameButNotForADataField) {
    // C1 and C2 are calculated columns with the actual names Total and Other, so each can be
    // looked up by two names.
    Make({{u"ID", dtInt32},
          {u"C1", dtInt32, 0, nullptr, false, fdkCalculated, u"Total"},
          {u"C2", dtInt32, 0, nullptr, false, fdkCalculated, u"Other"}});
    ds->GetFieldDefs()->Update();
    // Creates a field on ds with the given kind. The dataset is never opened here, so the lookups
    // work from the definitions built by Update.
    auto make = [this](const char16_t* name, TFieldKind kind) {
        auto* field = new TIntegerField(owner.get());
        field->SetFieldName(name);
        field->SetFieldKind(kind);
        field->SetDataSet(ds);
        return field;
    };
    // Differs in case from the actual name Total and resembles neither column name, so finding C1
    // shows a match by actual name that ignores case.
    TField* byActual = make(u"total", fkLookup);
    TField* byName = make(u"c2", fkCalculated);
    // Has the exact name of a calculated column but is a data field, so it must not be given that
    // column's descriptor.
    TField* data = make(u"C1", fkData);
    ASSERT_NE(ds->GetFieldDesc(byActual), nullptr);
    EXPECT_EQ(Text(ds->GetFieldDesc(byActual)->GetName()), "C1");
    ASSERT_NE(ds->GetFieldDesc(byName), nullptr);
    EXPECT_EQ(Text(ds->GetFieldDesc(byName)->GetName()), "C2");
    EXPECT_EQ(ds->GetFieldDesc(data), nullptr);
    try {
        // Where GetFieldDesc returns null for this field, GetFieldDescNo raises an error that
        // carries the field's name.
        ds->GetFieldDescNo(data);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(Text(e.Message()), "Field C1 not found");
    }
}

}  // namespace
