/*
 * Checks how fields and structured types are described: slot sizes, type flags, copying, lookup by
 * name or number, and attribute paths. A field description asks its store class how to classify a
 * data type, so the same type can be plain under one class and shared under another. Object types
 * are reference counted and linked through their attributes, and a path such as ITEMS[2].NAME is
 * followed from type to type along those links. Resolving a path gives either the last attribute
 * or a linked chain of nodes that the caller must delete.
 */
#include <gtest/gtest.h>

#include <memory>

#include "foundation/MemData.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

using namespace dal;

namespace {

TEST(DataClass_GetBufferSize, SlotSizesFollowTypeAndLength) {
    // Types stored by handle take one pointer in the record, so the expected size follows the
    // platform: 4 bytes on 32-bit, 8 on 64-bit.
    const int32_t handle = int32_t(sizeof(void*));
    struct Case {
        uint16_t dataType;
        int32_t length;
        int32_t size;
    };
    // Length counts characters or bytes, and size is the whole slot. Ten 8-bit characters need 11
    // bytes with the terminator, ten wide ones (10 + 1) * 2 = 22, and ten variable bytes need 12.
    // Extended types ignore the length: 100 still gives one handle. dtFixedAStr, dtUnknown and the
    // bare number 77 all come out as 4.
    const Case cases[] = {
        {dtAStr, 10, 11},
        {dtWStr, 10, 22},
        {dtVarBytes, 10, 12},
        {dtBytes, 10, 11},
        {dtInt8, 0, 2},
        {dtUInt8, 0, 2},
        {dtBool, 0, 2},
        {dtInt32, 0, 4},
        {dtInt64, 0, 8},
        {dtExtended, 0, 10},
        {dtBCD, 0, 8},
        {dtFMTBCD, 0, 34},
        {dtSQLTimeStamp, 0, 16},
        {dtSQLTimeStampOffset, 0, 20},
        {dtGuid, 0, 39},
        {dtFixedAStr, 10, 4},
        {dtUnknown, 0, 4},
        {77, 0, 4},
        {dtExtAStr, 100, handle},
        {dtExtWStr, 100, handle},
        {dtExtVarBytes, 100, handle},
        {dtBlob, 0, handle},
        {dtWideMemo, 0, handle},
        {dtVariant, 0, handle},
        {dtNestedTable, 0, handle},
        {dtCursor, 0, handle},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDataClass::Base()->GetBufferSize(c.dataType, c.length), c.size)
            << "type " << c.dataType;
}

TEST(FieldDesc_DataType, ClassifiesThroughTheStoreClass) {
    struct Case {
        uint16_t dataType;
        bool blob, sharedObject, complex;
    };
    // Of these types only the memo is shared, and it is complex as well. Extended strings,
    // extended bytes and variants are complex without being shared. dtADT has no flag at all under
    // the base class.
    const Case cases[] = {
        {dtInt32, false, false, false},  {dtAStr, false, false, false},
        {dtExtAStr, false, false, true}, {dtExtVarBytes, false, false, true},
        {dtVariant, false, false, true}, {dtMemo, true, true, true},
        {dtADT, false, false, false},
    };
    // One field goes through all rows, so SetDataType must also clear old flags: dtADT follows
    // dtMemo and has to drop all three.
    TFieldDesc field(TDataClass::Base());
    for (const Case& c : cases) {
        field.SetDataType(c.dataType);
        EXPECT_EQ(field.GetIsBlob(), c.blob) << c.dataType;
        EXPECT_FALSE(field.GetIsObject()) << c.dataType;
        EXPECT_EQ(field.GetIsSharedObject(), c.sharedObject) << c.dataType;
        EXPECT_EQ(field.GetIsComplex(), c.complex) << c.dataType;
    }

    // A store class that holds structured values makes them shared and complex.
    struct ObjectStoreClass : TDataClass {
        // A range test on the type numbers; dtArray, used below, falls inside it.
        bool IsObjectDataType(uint16_t dataType) const override {
            return dataType >= dtADT && dataType <= dtNestedTable;
        }
    } objectStore;
    // The field keeps using the store class it was given, so objectStore is declared first and
    // outlives it.
    TFieldDesc objectField(&objectStore);
    objectField.SetDataType(dtArray);
    EXPECT_TRUE(objectField.GetIsObject());
    EXPECT_TRUE(objectField.GetIsSharedObject());
    EXPECT_TRUE(objectField.GetIsComplex());
    EXPECT_FALSE(objectField.GetIsBlob());
}

TEST(FieldDesc_Assign, CopiesLayoutButNotDriverFlags) {
    TFieldDesc source(TDataClass::Base());
    source.SetName(u"NAME");
    source.SetActualName(u"name_col");
    source.SetDataType(dtWideMemo);
    source.SetSubDataType(dtFixedWStr);
    source.SetLength(12);
    source.SetScale(3);
    source.SetSize(8);
    source.SetOffset(40);
    source.SetRequired(true);
    source.SetFieldNo(5);
    source.SetActualFieldNo(9);
    source.SetFixed(true);
    source.SetIsKey(true);
    source.SetReadOnly(true);
    source.SetHidden(true);

    TFieldDesc copy(TDataClass::Base());
    // Records the defaults before the copy, so the -1 checked after Assign is known to be the
    // field's own starting value.
    EXPECT_EQ(copy.GetActualFieldNo(), -1);
    EXPECT_TRUE(copy.GetUpdateable());
    copy.Assign(&source);

    EXPECT_EQ(copy.GetName(), u"NAME");
    EXPECT_EQ(copy.GetActualName(), u"name_col");
    EXPECT_EQ(copy.GetDataType(), dtWideMemo);
    EXPECT_TRUE(copy.GetIsBlob());  // went through the setter
    EXPECT_EQ(copy.GetSubDataType(), dtFixedWStr);
    EXPECT_EQ(copy.GetLength(), 12);
    EXPECT_EQ(copy.GetScale(), 3);
    EXPECT_EQ(copy.GetSize(), 8);
    EXPECT_EQ(copy.GetOffset(), 40);
    EXPECT_TRUE(copy.GetRequired());
    EXPECT_EQ(copy.GetFieldNo(), 5);

    // The source had 9 here and true for the four flags below, so these values show that Assign
    // left the copy's own settings alone.
    EXPECT_EQ(copy.GetActualFieldNo(), -1);
    EXPECT_FALSE(copy.GetFixed());
    EXPECT_FALSE(copy.GetIsKey());
    EXPECT_FALSE(copy.GetReadOnly());
    EXPECT_FALSE(copy.GetHidden());
}

class FieldDescsTest : public ::testing::Test {
protected:
    // Appends in call order, which the lookup tests depend on when several fields match.
    TFieldDesc* Add(const char16_t* name, const char16_t* actualName, TFieldDesc* parent = nullptr,
                    int32_t actualFieldNo = -1) {
        auto* field = new TFieldDesc(TDataClass::Base());
        field->SetName(name);
        field->SetActualName(actualName);
        field->SetParentField(parent);
        field->SetActualFieldNo(actualFieldNo);
        fields.Add(field);
        return field;
    }
    TFieldDescs fields;
};

TEST_F(FieldDescsTest, FindField_TopLevelNameWinsOverChildAndServerName) {
    TFieldDesc* obj = Add(u"OBJ", u"OBJ");
    TFieldDesc* child = Add(u"X", u"X", obj);
    TFieldDesc* a = Add(u"A", u"X");
    TFieldDesc* x = Add(u"X", u"B");
    EXPECT_TRUE(child->GetHasParent());

    // The top-level X is added last, behind a child named X and a field whose server name is X,
    // and still wins. The lower-case argument shows that case is ignored.
    EXPECT_EQ(fields.FindField(u"x"), x);
    // Without a top-level name match, the first child name or server name match wins.
    EXPECT_EQ(fields.FindField(u"b"), x);
    // Removing the winner exposes the next candidate: first the child, which precedes A in the
    // list, then A through its server name.
    fields.Remove(x);
    EXPECT_EQ(fields.FindField(u"x"), child);
    fields.Remove(child);
    EXPECT_EQ(fields.FindField(u"X"), a);
    EXPECT_EQ(fields.FindField(u"nothing"), nullptr);
}

TEST_F(FieldDescsTest, FieldByName_RaisesForUnknownName) {
    Add(u"ID", u"id");
    EXPECT_NO_THROW(fields.FieldByName(u"id"));
    // Caught by hand instead of with EXPECT_THROW because the message is checked too; it repeats
    // the name as the caller wrote it.
    try {
        fields.FieldByName(u"Missing");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Field Missing not found");
    }
}

TEST_F(FieldDescsTest, FieldByActualFieldNo_FirstMatchOrNil) {
    // B and C share number 7, so the result depends on list order, and 4 belongs to no field.
    Add(u"A", u"A", nullptr, 3);
    TFieldDesc* b = Add(u"B", u"B", nullptr, 7);
    Add(u"C", u"C", nullptr, 7);
    EXPECT_EQ(fields.FieldByActualFieldNo(7), b);
    EXPECT_EQ(fields.FieldByActualFieldNo(4), nullptr);
}

// ---- structured values -------------------------------------------------------------------

// A type ORDER with NAME and ITEMS (an array of ITEM: ELEMENT of an ADT with NAME and QTY).
class ObjectTypeTest : public ::testing::Test {
protected:
    static TAttribute* Attr(const char16_t* name, uint16_t dataType, TObjectType* type = nullptr) {
        auto* attribute = new TAttribute();
        attribute->SetName(name);
        attribute->SetDataType(dataType);
        attribute->SetObjectType(type);
        return attribute;
    }

    void SetUp() override {
        // The fixture keeps its own reference to item next to the one held by the ELEMENT
        // attribute, which is why TearDown releases both order and item.
        item = new TObjectType();
        item->SetName(u"ITEM");
        item->SetDataType(dtADT);
        // Spelled differently from the order's own NAME, so a test can tell which of the two
        // attributes a path reached.
        item->AddAttribute(Attr(u"Name", dtAStr));
        item->AddAttribute(Attr(u"QTY", dtInt32));

        auto* items = new TObjectType();
        items->SetName(u"ITEMS_T");
        items->SetDataType(dtArray);
        items->AddAttribute(Attr(u"ELEMENT", dtADT, item));

        order = new TObjectType();
        order->SetName(u"ORDER");
        order->SetDataType(dtADT);
        order->AddAttribute(Attr(u"NAME", dtAStr));
        order->AddAttribute(Attr(u"ITEMS", dtArray, items));
        items->Release();  // the ITEMS attribute holds it now
    }
    void TearDown() override {
        order->Release();
        item->Release();
    }

    TObjectType* order = nullptr;
    TObjectType* item = nullptr;
};

TEST_F(ObjectTypeTest, FindAttribute_ResolvesElementPaths) {
    struct Case {
        const char16_t* path;
        const char16_t* found;  // nullptr: the path fails
    };
    // An index steps from the array to its ELEMENT, and a following name is looked up in the
    // element's type. The dot after the bracket may be left out, and a leading space is ignored. A
    // path fails on a non-numeric or unclosed index, on an unknown name, and on a step below a
    // plain attribute. QTY alone fails because it exists only inside ITEM.
    const Case cases[] = {
        {u"NAME", u"NAME"},         {u"items[2].name", u"Name"}, {u"ITEMS[2]NAME", u"Name"},
        {u" ITEMS[2].QTY", u"QTY"}, {u"ITEMS[2]", u"ELEMENT"},   {u"ITEMS", u"ITEMS"},
        {u"ITEMS[x]", nullptr},     {u"ITEMS[2", nullptr},       {u"ITEMS[2].PRICE", nullptr},
        {u"NAME.X", nullptr},       {u"QTY", nullptr},
    };
    for (const Case& c : cases) {
        // A failed path returns null and does not raise, so the pointer is tested before its name
        // is read.
        TAttribute* attribute = order->FindAttribute(c.path);
        if (c.found == nullptr)
            EXPECT_EQ(attribute, nullptr) << platform::Utf16ToUtf8(c.path);
        else if (attribute == nullptr)
            ADD_FAILURE() << "path did not resolve";
        else
            EXPECT_EQ(attribute->GetName(), c.found);
    }
}

TEST_F(ObjectTypeTest, GetAttributeChain_WalksTheNodesAndPrintsThePath) {
    // Holding the first node is enough, since deleting any node frees the whole chain. The raw
    // pointers taken below must not be deleted.
    std::unique_ptr<TAttributeChain> chain(order->GetAttributeChain(u"ITEMS[2].NAME"));
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->GetAttribute()->GetName(), u"ITEMS");
    // -1 marks a node reached by name, without an index.
    EXPECT_EQ(chain->GetIndex(), -1);
    TAttributeChain* element = chain->GetNext();
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetAttribute()->GetName(), u"ELEMENT");
    EXPECT_EQ(element->GetIndex(), 2);
    TAttributeChain* name = element->GetNext();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetAttribute()->GetName(), u"Name");
    EXPECT_EQ(name->GetNext(), nullptr);
    EXPECT_EQ(name->First(), chain.get());
    EXPECT_EQ(chain->Last(), name);

    // Printing uses the declared spelling, so the requested NAME comes back as Name. An element
    // shows only its index, and the text starts at the node asked, not at the head of the chain.
    EXPECT_EQ(chain->GetAsString(), u"ITEMS[2].Name");
    EXPECT_EQ(element->GetAsString(), u"[2].Name");
}

TEST_F(ObjectTypeTest, DestroyingAMiddleNodeFreesTheWholeChain) {
    // Kept as a raw pointer on purpose: the delete below goes through the middle of three nodes,
    // and an owning pointer would free the chain a second time.
    TAttributeChain* chain = order->GetAttributeChain(u"ITEMS[1].QTY");
    delete chain->GetNext();  // the sanitizer reports any node left behind or freed twice
}

TEST_F(ObjectTypeTest, GetAttribute_RaisesForUnresolvedPath) {
    // One path fails on its index and the other on its name, yet both messages quote the full
    // path.
    for (const char16_t* path : {u"ITEMS[x]", u"MISSING"}) {
        try {
            order->GetAttribute(path);
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.Message(), u"Attribute " + platform::String(path) + u" not found");
        }
        // GetAttributeChain hands over ownership, so the delete keeps the chain from leaking
        // should the call return instead of raising.
        EXPECT_THROW(delete order->GetAttributeChain(path), platform::Exception);
    }
}

TEST_F(ObjectTypeTest, FieldDescHoldsAReferenceToItsType) {
    {
        TFieldDesc field(TDataClass::Base());
        field.SetObjectType(item);
        EXPECT_EQ(item->GetRefCount(), 3);  // test, ELEMENT attribute, field
        // Setting the same type again must leave the count at 3, neither adding a second reference
        // nor losing the first.
        field.SetObjectType(item);
        EXPECT_EQ(item->GetRefCount(), 3);
    }
    // The field was destroyed at the end of the block and gave its reference back, leaving those
    // of the fixture and the ELEMENT attribute.
    EXPECT_EQ(item->GetRefCount(), 2);
}

}  // namespace
