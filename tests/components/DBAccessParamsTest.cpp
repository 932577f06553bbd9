#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "components/DBAccessParams.h"
#include "foundation/MemData.h"
#include "platform/Collections.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

using namespace platform;

// "<type> n=<count> [<element texts>]", null elements as "null".
std::string Describe(TDAParam& p) {
    std::string out = Utf16ToUtf8(FieldTypeName(p.GetDataType())) +
                      " n=" + std::to_string(p.GetValueCount()) + " [";
    for (int i = 0; i < p.GetValueCount(); ++i) {
        TDAParamValue* v = p.GetParamValue(i);
        if (i > 0) out += ",";
        out += v->GetIsNull() ? "null" : Utf16ToUtf8(v->GetAsString());
    }
    return out + "]";
}

struct AccessorCase {
    const char* what;
    std::function<void(TDAParam&)> act;
    // The parameter afterwards (Describe), or "error: <message>".
    const char* expect;
};

Variant IntArray(std::initializer_list<int> values) {
    Variant array = VarArrayCreate({0, static_cast<int32_t>(values.size()) - 1}, varInteger);
    int i = 0;
    for (int value : values) VarArrayPut(array, Variant(value), {i++});
    return array;
}

TEST(DAParamTest, AccessorAndValueArrayRules) {
    const AccessorCase cases[] = {
        {"ValueCount 0 counts as 1",
         [](TDAParam& p) {
             p.SetAsInteger(5);
             p.SetValueCount(0);
         },
         "Integer n=1 [5]"},
        {"ValueCount 3 keeps the value in element 0",
         [](TDAParam& p) {
             p.SetAsInteger(5);
             p.SetValueCount(3);
         },
         "Integer n=3 [5,null,null]"},
        {"element index past the end",
         [](TDAParam& p) {
             p.SetValueCount(3);
             p.GetParamValue(3);
         },
         "error: Array index out of range"},
        {"negative element index", [](TDAParam& p) { p.GetParamValue(-1); },
         "error: Array index out of range"},
        {"typed array sets type and count",
         [](TDAParam& p) {
             p.SetValue(IntArray({1, 2, 3}));
         },
         "Integer n=3 [1,2,3]"},
        {"variant array typed by its first element",
         [](TDAParam& p) {
             p.SetValue(VarArrayOf({Variant(u"a"), Variant(1)}));
         },
         "WideString n=2 [a,1]"},
        {"variant array with leading nulls",
         [](TDAParam& p) {
             p.SetValue(VarArrayOf({Variant::Null(), Variant(2.5)}));
         },
         "Float n=2 [null,2.5]"},
        {"AsInteger on a smallint element",
         [](TDAParam& p) {
             p.SetDataType(ftSmallint);
             p.SetValueCount(2);
             p.GetParamValue(1)->SetAsInteger(7);
         },
         "error: The parameter has different data type"},
        {"AsSmallInt on an integer element",
         [](TDAParam& p) {
             p.SetDataType(ftInteger);
             p.SetValueCount(2);
             p.GetParamValue(1)->SetAsSmallInt(7);
         },
         "Integer n=2 [null,7]"},
        {"AsString on an ftString element widens the type",
         [](TDAParam& p) {
             p.SetDataType(ftString);
             p.SetValueCount(2);
             p.GetParamValue(0)->SetAsString(u"x");
         },
         "WideString n=2 [x,null]"},
        {"untyped element takes the setter's type",
         [](TDAParam& p) {
             p.SetValueCount(2);
             p.GetParamValue(1)->SetAsLargeInt(1LL << 40);
         },
         "Largeint n=2 [null,1099511627776]"},
        {"single getter on an array",
         [](TDAParam& p) {
             p.SetValue(IntArray({1, 2}));
             p.GetAsInteger();
         },
         "error: Can not access a DML array as a single value"},
        {"single setter ends the array",
         [](TDAParam& p) {
             p.SetValue(IntArray({1, 2}));
             p.SetAsInteger(9);
         },
         "Integer n=1 [9]"},
        {"shrinking keeps the first elements",
         [](TDAParam& p) {
             p.SetValue(IntArray({1, 2, 3}));
             p.SetValueCount(2);
         },
         "Integer n=2 [1,2]"},
        {"back to one value keeps element 0",
         [](TDAParam& p) {
             p.SetValue(IntArray({4, 5}));
             p.SetValueCount(1);
         },
         "Integer n=1 [4]"},
        {"element set null and cleared",
         [](TDAParam& p) {
             p.SetValue(IntArray({4, 5}));
             p.GetParamValue(0)->SetIsNull(true);
             p.GetParamValue(1)->Clear();
         },
         "Integer n=2 [null,null]"},
        {"date element formats as a date",
         [](TDAParam& p) {
             p.SetDataType(ftDate);
             p.SetValueCount(2);
             p.GetParamValue(0)->SetAsDateTime(EncodeDate(2024, 3, 1));
         },
         nullptr},
        {"date element refuses a string",
         [](TDAParam& p) {
             p.SetDataType(ftDate);
             p.SetValueCount(2);
             p.GetParamValue(0)->SetAsAnsiString("x");
         },
         "error: The parameter has different data type"},
        {"AsBlob on an element of an integer array",
         [](TDAParam& p) {
             p.SetValue(IntArray({1, 2}));
             p.GetParamValue(0)->SetAsBlob({1});
         },
         "error: The parameter has different data type"},
        {"another parameter's array by reference",
         [](TDAParam& p) {
             Variant foreign = IntArray({1});
             p.SetValue(Variant::ByRef(&foreign, varArray | varVariant));
         },
         nullptr},
        {"stream into a non-BLOB type",
         [](TDAParam& p) {
             TBytesStream stream(std::vector<uint8_t>{1, 2});
             p.LoadFromStream(stream, ftInteger);
         },
         "error: Data type is not supported"},
    };
    for (const AccessorCase& c : cases) {
        TDAParams params;
        auto* p = static_cast<TDAParam*>(params.Add());
        std::string got;
        try {
            c.act(*p);
            got = Describe(*p);
        } catch (const Exception& e) {
            got = "error: " + Utf16ToUtf8(e.Message());
        }
        if (c.expect != nullptr)
            EXPECT_EQ(got, c.expect) << c.what;
        else if (std::string(c.what).find("reference") != std::string::npos)
            EXPECT_EQ(got.rfind("error: Assertion failure (", 0), 0u) << c.what << ": " << got;
        else
            EXPECT_EQ(got, "Date n=2 [" + Utf16ToUtf8(DateToStr(EncodeDate(2024, 3, 1))) + ",null]")
                << c.what;
    }
}

TEST(DAParamTest, ArrayOfATypeTheConnectionCannotBindIsRefused) {
    TDAParams params;
    params.SetArrayDataTypeOf(
        [](TFieldType type) -> uint16_t { return type == ftCursor ? dtVariant : dtVariant - 1; });
    auto* p = static_cast<TDAParam*>(params.Add());
    p->SetDataType(ftCursor);
    EXPECT_THROW(p->SetValueCount(2), Exception);
    EXPECT_EQ(p->GetValueCount(), 1);

    p->SetDataType(ftInteger);
    p->SetValueCount(2);
    try {
        p->SetDataType(ftCursor);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "Data type is not allowed for a DML array");
    }
    EXPECT_EQ(p->GetDataType(), ftInteger);
}

TEST(DAParamTest, DateTimeReadsDateAloneAsAnsiTextAndWholeAsWideText) {
    TDAParam p;
    const TDateTime when = EncodeDateTime(2023, 7, 14, 9, 30, 5, 0);
    p.SetAsDateTime(when);
    EXPECT_EQ(p.GetAsAnsiString(), UnicodeToAnsi(DateToStr(when)));
    EXPECT_EQ(p.GetAsWideString(), DateTimeToStr(when));
    EXPECT_EQ(p.GetAsString(), DateTimeToStr(when));
    EXPECT_DOUBLE_EQ(p.GetAsDateTime(), when);  // the time is still there
}

TEST(DAParamTest, BlobValuesKeepEveryByte) {
    const std::vector<uint8_t> bytes{0x41, 0x00, 0x00, 0xFF, 0x00, 0x42};

    TDAParam fromBytes;
    fromBytes.SetBlobData(bytes);
    EXPECT_EQ(fromBytes.GetDataType(), ftBlob);
    EXPECT_EQ(fromBytes.GetAsBytes(), bytes);

    TDAParam fromBuffer;
    fromBuffer.SetBlobData(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(fromBuffer.GetAsBytes(), bytes);
    EXPECT_THROW(fromBuffer.SetBlobData(bytes.data(), -1), ERangeError);

    TDAParam fromValue;
    fromValue.SetValue(VarArrayOfBytes(bytes.data(), bytes.size()));
    EXPECT_EQ(fromValue.GetDataType(), ftBlob);
    EXPECT_EQ(fromValue.GetAsBytes(), bytes);

    TDAParam fromStream;
    TBytesStream stream(bytes);
    stream.SetPosition(3);  // read from the start whatever the position
    fromStream.LoadFromStream(stream, ftBlob);
    EXPECT_EQ(fromStream.GetAsBytes(), bytes);
}

TEST(DAParamTest, BlobObjectsAreSharedAndSurviveArrayResizing) {
    const std::vector<uint8_t> bytes{1, 0, 2};
    TDAParam source;
    source.SetAsBlob(bytes);
    TBlob* blob = source.GetAsBlobRef();
    ASSERT_NE(blob, nullptr);

    TDAParam copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.ParamObject(), blob);
    EXPECT_EQ(blob->GetRefCount(), 2);

    TDAParam shared;
    shared.SetAsBlobRef(blob);
    shared.SetAsBlobRef(blob);  // sharing the held BLOB again keeps it alive
    EXPECT_EQ(blob->GetRefCount(), 3);
    EXPECT_EQ(shared.GetAsBytes(), bytes);

    source.SetValueCount(3);
    EXPECT_EQ(source.GetParamValue(0)->GetAsBytes(), bytes);
    EXPECT_TRUE(source.GetParamValue(1)->GetIsNull());
    source.GetParamValue(2)->SetAsBlob({9, 0});
    EXPECT_FALSE(source.GetParamValue(2)->GetIsNull());

    TDAParam arrayCopy;
    arrayCopy.Assign(&source);
    EXPECT_EQ(arrayCopy.GetValueCount(), 3);
    EXPECT_EQ(arrayCopy.GetParamValue(0)->GetAsBlobRef(), blob);

    source.SetValueCount(1);
    EXPECT_EQ(source.ParamObject(), blob);
    EXPECT_EQ(source.GetAsBytes(), bytes);

    source.SetDataType(ftInteger);  // the BLOB is released, the others keep it
    EXPECT_EQ(source.ParamObject(), nullptr);
    EXPECT_EQ(copy.GetAsBytes(), bytes);
}

TEST(DAParamTest, MemoElementsStayWhenTheTypeBecomesWide) {
    TDAParam p;
    p.SetDataType(ftMemo);
    p.SetValueCount(2);
    p.GetParamValue(0)->SetAsAnsiString("first");
    p.GetParamValue(1)->SetAsMemo(u"\u0436\u0437");
    EXPECT_EQ(p.GetDataType(), ftWideMemo);
    EXPECT_EQ(Utf16ToUtf8(p.GetParamValue(0)->GetAsString()), "first");
    EXPECT_EQ(p.GetParamValue(1)->GetAsString(), u"\u0436\u0437");
}

TEST(DAParamTest, ExtDataTypeStoredOnlyBeyondThePlatformsTypes) {
    TDAParam ext;
    ext.SetDataType(ftLibTimeStampOffset);
    TStoredNode node;
    WriteStoredProperties(ext, node);
    const TStoredEntry* entry = node.Find(u"ExtDataType");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Value.AsInteger(), static_cast<int>(ftLibTimeStampOffset));

    TDAParam read;
    ReadStoredProperties(read, node);
    EXPECT_EQ(read.GetDataType(), ftLibTimeStampOffset);

    TDAParam plain;
    plain.SetDataType(ftSingle);
    TStoredNode plainNode;
    WriteStoredProperties(plain, plainNode);
    EXPECT_TRUE(plainNode.Entries.empty());

    for (int bad : {-1, 77, 300}) {
        TStoredNode badNode;
        badNode.Put(u"ExtDataType", TStoredEntry::ekValue).Value = Variant(bad);
        TDAParam target;
        EXPECT_THROW(ReadStoredProperties(target, badNode), EReadError) << bad;
        EXPECT_EQ(target.GetDataType(), ftUnknown) << bad;
    }
}

TEST(DAParamsTest, ValueCountAndChangeTracking) {
    TDAParams params;
    EXPECT_EQ(params.GetValueCount(), 1);
    auto* a = static_cast<TDAParam*>(params.Add());
    auto* b = static_cast<TDAParam*>(params.Add());
    a->SetDataType(ftInteger);
    params.SetValueCount(4);
    EXPECT_EQ(a->GetValueCount(), 4);
    EXPECT_EQ(b->GetValueCount(), 4);
    EXPECT_EQ(params.GetValueCount(), 4);

    int told = 0;
    params.SetOnUpdate([&](TParam*) { ++told; });
    params.SetParamsChangeType(ctUserChecked);
    a->SetName(u"A");
    EXPECT_EQ(params.GetParamsChangeType(), ctUsers);
    EXPECT_EQ(told, 1);
    params.SetNeedsUpdateItem(false);
    b->SetName(u"B");
    EXPECT_EQ(told, 1);
    EXPECT_EQ(params.ParamByName(u"b"), b);
}

}  // namespace
}  // namespace dal
