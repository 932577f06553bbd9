/*
 * Checks how a database parameter holds its value, alone or as an array for a DML statement, and
 * how a collection of parameters is stored and read back. The parameter carries one data type for
 * all its elements, so a setter called on one element can type, widen or be refused by the whole
 * parameter. Tables of cases drive most of the rules: each case builds fresh parameters, acts on
 * them and compares a short text, a value or an error message. BLOB tests follow one object
 * through copies and resizes by its reference count. The storage tests write a collection into a
 * node in memory, sometimes damage it, and read it into another collection.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/access/DBAccessParams.h"
#include "foundation/MemData.h"
#include "platform/Bcd.h"
#include "platform/Collections.h"
#include "platform/Currency.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

using namespace platform;

// "<type> n=<count> [<element texts>]", null elements as "null".
std::string Describe(TDAParam& p) {
    std::string out = Utf16ToUtf8(FieldTypeName(p.GetDataType())) +
                      " n=" + std::to_string(p.GetValueCount()) + " [";
    // A single value has count 1 and is reached as element 0, so the same loop describes both
    // forms: an integer 5 gives "Integer n=1 [5]".
    for (int i = 0; i < p.GetValueCount(); ++i) {
        TDAParamValue* v = p.GetParamValue(i);
        if (i > 0) out += ",";
        out += v->GetIsNull() ? "null" : Utf16ToUtf8(v->GetAsString());
    }
    return out + "]";
}

// One row of the accessor table. The action gets a fresh parameter; a null expect marks the rows
// whose text can't be written down as a constant and is worked out in the loop.
struct AccessorCase {
    const char* what;
    std::function<void(TDAParam&)> act;
    // The parameter afterwards (Describe), or "error: <message>".
    const char* expect;
};

Variant IntArray(std::initializer_list<int> values) {
    // Bounds are inclusive, so three values make the range 0 to 2. The element type is fixed as
    // integer here, which lets the parameter take its type from the array itself.
    Variant array = VarArrayCreate({0, static_cast<int32_t>(values.size()) - 1}, varInteger);
    int i = 0;
    for (int value : values) VarArrayPut(array, Variant(value), {i++});
    return array;
}

// Runs each action on a parameter of its own and compares either its description or the message of
// the exception it raised, so refusals and results share one table.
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
             // The array's elements are variants, so only their content can give the type: the
             // text in front makes the parameter WideString, and the number after it still reads
             // as "1".
             p.SetValue(VarArrayOf({Variant(u"a"), Variant(1)}));
         },
         "WideString n=2 [a,1]"},
        {"variant array with leading nulls",
         [](TDAParam& p) {
             // A null says nothing about the type, so the first element that isn't null decides:
             // 2.5 makes it Float.
             p.SetValue(VarArrayOf({Variant::Null(), Variant(2.5)}));
         },
         "Float n=2 [null,2.5]"},
        {"AsInteger on a smallint element",
         [](TDAParam& p) {
             p.SetDataType(ftSmallint);
             p.SetValueCount(2);
             // The setter's type decides, not the number: 7 would fit a smallint, yet the wider
             // integer setter is refused.
             p.GetParamValue(1)->SetAsInteger(7);
         },
         "error: The parameter has different data type"},
        {"AsSmallInt on an integer element",
         [](TDAParam& p) {
             p.SetDataType(ftInteger);
             p.SetValueCount(2);
             // The opposite direction is allowed, since an integer can hold any smallint; the
             // parameter stays Integer.
             p.GetParamValue(1)->SetAsSmallInt(7);
         },
         "Integer n=2 [null,7]"},
        {"AsString on an ftString element widens the type",
         [](TDAParam& p) {
             p.SetDataType(ftString);
             p.SetValueCount(2);
             // The type belongs to the parameter, so writing wide text to one element changes it
             // for the whole array.
             p.GetParamValue(0)->SetAsString(u"x");
         },
         "WideString n=2 [x,null]"},
        {"untyped element takes the setter's type",
         [](TDAParam& p) {
             p.SetValueCount(2);
             // 1 shifted by 40 is 1099511627776, which needs more than 32 bits, so a value cut
             // down on its way in would show in the result.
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
             // A setter on the parameter itself replaces the array, whereas the getter in the case
             // above refuses to pick one of its elements.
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
             // Nulling by flag and by Clear must give the same result, and neither may change the
             // count or the type.
             p.GetParamValue(0)->SetIsNull(true);
             p.GetParamValue(1)->Clear();
         },
         "Integer n=2 [null,null]"},
        {"date element formats as a date",
         [](TDAParam& p) {
             p.SetDataType(ftDate);
             p.SetValueCount(2);
             // No fixed expectation: the date's text depends on the format settings in force, so
             // the loop builds it with the same conversion.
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
             // The array is passed as a reference to a variant outside the parameter, which an
             // assertion refuses. The loop compares only the start of its message, because the
             // rest isn't fixed here.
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
        // Describe runs inside the try as well, so an exception raised while reading the values
        // back is reported as the case's result.
        try {
            c.act(*p);
            got = Describe(*p);
        } catch (const Exception& e) {
            got = "error: " + Utf16ToUtf8(e.Message());
        }
        // A null expect is told apart by the word "reference" in the case's name. A new row
        // without a constant text must contain that word, or it will be compared with the date
        // result.
        if (c.expect != nullptr)
            EXPECT_EQ(got, c.expect) << c.what;
        else if (std::string(c.what).find("reference") != std::string::npos)
            EXPECT_EQ(got.rfind("error: Assertion failure (", 0), 0u) << c.what << ": " << got;
        else
            EXPECT_EQ(got, "Date n=2 [" + Utf16ToUtf8(DateToStr(EncodeDate(2024, 3, 1))) + ",null]")
                << c.what;
    }
}

TEST(DAParamTest, ElementValueOutsideItsTypeIsRefusedNotWrapped) {
    // An element written through Value takes its parameter's type: a number that type cannot
    // hold must be refused, as the single value's conversion refuses it, and the element keeps
    // what it held; a wrapped number would reach the server as another value.
    struct Case {
        TFieldType type;
        Variant value;
        const char* kept;
    };
    // Several numbers sit just past a limit: -32769 is one below smallint, 65536 one above word,
    // and 1 shifted by 32 one above the largest longword, 4294967295. 1e300 is far beyond a
    // single's maximum of about 3.4e38.
    const Case cases[] = {
        {ftSmallint, Variant(70000), "5"},
        {ftSmallint, Variant(-32769), "5"},
        {ftWord, Variant(-1), "5"},
        {ftWord, Variant(65536), "5"},
        {ftShortint, Variant(200), "5"},
        {ftByte, Variant(300), "5"},
        {ftByte, Variant(-1), "5"},
        {ftLongWord, Variant(static_cast<long long>(-1)), "5"},
        {ftLongWord, Variant(static_cast<long long>(1) << 32), "5"},
        {ftSingle, Variant(1e300), "5"},
    };
    for (const Case& c : cases) {
        TDAParams params;
        auto* p = static_cast<TDAParam*>(params.Add());
        p->SetDataType(c.type);
        p->SetValueCount(2);
        // 5 fits all the types in the table, so this write succeeds and gives the element a known
        // value for the refusal to leave alone.
        p->GetParamValue(1)->SetValue(Variant(5));
        const std::string what =
            Utf16ToUtf8(FieldTypeName(c.type)) + " <- " + Utf16ToUtf8(c.value.AsString());
        EXPECT_THROW(p->GetParamValue(1)->SetValue(c.value), EVariantOverflowError) << what;
        EXPECT_EQ(Utf16ToUtf8(p->GetParamValue(1)->GetAsString()), c.kept) << what;
    }
    // A variant array is typed by its first element; the later ones must fit that type.
    TDAParams params;
    auto* p = static_cast<TDAParam*>(params.Add());
    // The short in front makes the array Smallint, and 70000 is above 32767. The same parameter is
    // used again below, so the refusal must leave it able to take a good array.
    EXPECT_THROW(p->SetValue(VarArrayOf({Variant(short(1)), Variant(70000)})),
                 EVariantOverflowError);
    // The values that fit still go in unchanged.
    p->SetValue(VarArrayOf({Variant(short(1)), Variant(-32768)}));
    EXPECT_EQ(Describe(*p), "Smallint n=2 [1,-32768]");
}

TEST(DAParamTest, ArrayOfATypeTheConnectionCannotBindIsRefused) {
    TDAParams params;
    // The callback stands in for a connection's type mapping. Returning dtVariant marks a type as
    // one that can't be bound as an array; dtVariant - 1 is merely some other code.
    params.SetArrayDataTypeOf(
        [](TFieldType type) -> uint16_t { return type == ftCursor ? dtVariant : dtVariant - 1; });
    auto* p = static_cast<TDAParam*>(params.Add());
    p->SetDataType(ftCursor);
    EXPECT_THROW(p->SetValueCount(2), Exception);
    // The count must be untouched after the refusal, so the check has to come before the resize
    // takes effect.
    EXPECT_EQ(p->GetValueCount(), 1);

    // The same rule from the other side: the array exists first and the type change is what gets
    // refused, leaving the old type in place.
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
    // The expected texts come from the same conversions the parameter is held to, so the test
    // doesn't depend on the local date format.
    EXPECT_EQ(p.GetAsAnsiString(), UnicodeToAnsi(DateToStr(when)));
    EXPECT_EQ(p.GetAsWideString(), DateTimeToStr(when));
    EXPECT_EQ(p.GetAsString(), DateTimeToStr(when));
    EXPECT_DOUBLE_EQ(p.GetAsDateTime(), when);  // the time is still there
}

TEST(DAParamTest, BlobValuesKeepEveryByte) {
    // Zero bytes in the middle would end a C string early, and 0xFF would suffer in a text
    // conversion, so a path that treats the data as text loses or changes something.
    const std::vector<uint8_t> bytes{0x41, 0x00, 0x00, 0xFF, 0x00, 0x42};

    TDAParam fromBytes;
    fromBytes.SetBlobData(bytes);
    EXPECT_EQ(fromBytes.GetDataType(), ftBlob);
    EXPECT_EQ(fromBytes.GetAsBytes(), bytes);

    TDAParam fromBuffer;
    fromBuffer.SetBlobData(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(fromBuffer.GetAsBytes(), bytes);
    // A negative length is refused before it can be taken as a size.
    EXPECT_THROW(fromBuffer.SetBlobData(bytes.data(), -1), ERangeError);

    TDAParam fromValue;
    // An array of bytes counts as one BLOB value and not as a DML array with six elements, hence
    // the ftBlob type.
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
    // This pointer is borrowed and adds no reference, which is why the count after the first copy
    // is 2: source and copy.
    TBlob* blob = source.GetAsBlobRef();
    ASSERT_NE(blob, nullptr);

    TDAParam copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.ParamObject(), blob);
    EXPECT_EQ(blob->GetRefCount(), 2);

    TDAParam shared;
    // The count ends at 3, for source, copy and shared. Setting the same object twice must not add
    // a fourth, nor release the held one before taking it again.
    shared.SetAsBlobRef(blob);
    shared.SetAsBlobRef(blob);  // sharing the held BLOB again keeps it alive
    EXPECT_EQ(blob->GetRefCount(), 3);
    EXPECT_EQ(shared.GetAsBytes(), bytes);

    // Growing to an array moves the held BLOB into element 0 and doesn't copy its bytes; the new
    // elements start as null.
    source.SetValueCount(3);
    EXPECT_EQ(source.GetParamValue(0)->GetAsBytes(), bytes);
    EXPECT_TRUE(source.GetParamValue(1)->GetIsNull());
    // Writing bytes to a null element of a BLOB array must make it non-null, with a BLOB besides
    // the shared one in element 0.
    source.GetParamValue(2)->SetAsBlob({9, 0});
    EXPECT_FALSE(source.GetParamValue(2)->GetIsNull());

    TDAParam arrayCopy;
    arrayCopy.Assign(&source);
    EXPECT_EQ(arrayCopy.GetValueCount(), 3);
    // Copying an array shares its BLOB objects just as copying a single value does, so the pointer
    // is the same.
    EXPECT_EQ(arrayCopy.GetParamValue(0)->GetAsBlobRef(), blob);

    // Back at one value, element 0's BLOB becomes the parameter's own object again, still the same
    // one.
    source.SetValueCount(1);
    EXPECT_EQ(source.ParamObject(), blob);
    EXPECT_EQ(source.GetAsBytes(), bytes);

    source.SetDataType(ftInteger);  // the BLOB is released, the others keep it
    EXPECT_EQ(source.ParamObject(), nullptr);
    EXPECT_EQ(copy.GetAsBytes(), bytes);
}

// The elements are reached through a pointer taken at the array's last resize: a growth that
// moves them, a shrink, a return to one value and a new array must each leave every element
// where its accessor finds it, and an accessor held past a shrink is refused.
TEST(DAParamTest, ElementsFollowTheArrayThroughEveryResize) {
    TDAParam p;
    p.SetValueCount(2);
    p.GetParamValue(0)->SetAsString(u"first");
    p.GetParamValue(1)->SetAsString(u"second");
    p.SetValueCount(5000);
    p.GetParamValue(4999)->SetAsString(u"last");
    EXPECT_EQ(p.GetParamValue(1)->GetAsString(), u"second");
    // The accessor is kept across the shrink on purpose. It has to remain a usable object that
    // checks its index on each use, since 4999 is out of range once the count is 3.
    TDAParamValue* held = p.GetParamValue(4999);
    EXPECT_EQ(held->GetAsString(), u"last");
    p.SetValueCount(3);
    EXPECT_THROW(held->SetAsString(u"gone"), ERangeError);
    EXPECT_EQ(Describe(p), "WideString n=3 [first,second,null]");
    p.SetValueCount(1);
    EXPECT_EQ(p.GetAsString(), u"first");
    // Growing again must not bring back "second": elements dropped by a shrink return as null.
    p.SetValueCount(4);
    p.GetParamValue(3)->SetAsString(u"again");
    EXPECT_EQ(Describe(p), "WideString n=4 [first,null,null,again]");
}

// A text element takes a new text into its old one's room: each keeps only its own value,
// after a Null and after a copy of the array was taken.
TEST(DAParamTest, TextElementsRefilledKeepEachValue) {
    TDAParam p;
    p.SetValueCount(3);
    // 300 characters, so the refill below with a text of three UTF-16 units leaves much old text
    // behind in the room. A wrong length would show it.
    const String longText(300, u'l');
    p.GetParamValue(0)->SetAsString(longText);
    p.GetParamValue(1)->SetAsString(u"second");
    p.GetParamValue(2)->SetAsWideString(u"third");
    // Taken while the elements hold their first texts. If the copy shared their storage, the
    // refills in place would change it too.
    const Variant copy = p.GetValue();
    p.GetParamValue(0)->SetAsString(u"\u00E9\U0001F600");
    // An empty text is a value and must not turn the element into null, which the check below
    // tells apart.
    p.GetParamValue(1)->SetAsString(u"");
    // Null first, then a text longer than the "third" it held: the element has to find new room
    // and must not reuse what the null left behind.
    p.GetParamValue(2)->SetIsNull(true);
    p.GetParamValue(2)->SetAsWideString(longText);
    EXPECT_EQ(p.GetParamValue(0)->GetAsString(), u"\u00E9\U0001F600");
    EXPECT_EQ(p.GetParamValue(1)->GetAsString(), u"");
    EXPECT_FALSE(p.GetParamValue(1)->GetIsNull());
    EXPECT_EQ(p.GetParamValue(2)->GetAsString(), longText);
    EXPECT_EQ(VarArrayGet(copy, {0}).AsString(), longText);
    EXPECT_EQ(VarArrayGet(copy, {1}).AsString(), u"second");
    EXPECT_EQ(VarArrayGet(copy, {2}).AsString(), u"third");
}

// Each typed setter stores into an element in place: whatever the element held before (a
// text, a decimal, a BLOB, Null), it reads back as the value of the setter's kind, and a copy
// of the array taken before keeps the old values.
TEST(DAParamTest, TypedElementsRefilledReadTheirNewValue) {
    const TBcd decimal = StrToBcd(u"-1234.56", TFormatSettings{});
    struct Case {
        TFieldType type;
        std::function<void(TDAParamValue&)> set;
        Variant expected;
    };
    // Several values would change if squeezed through a narrower type: -300 doesn't fit a byte,
    // -5000000000 needs more than 32 bits, and 4000000000 is above the signed 32-bit maximum.
    const Case cases[] = {
        {ftInteger, [](TDAParamValue& v) { v.SetAsInteger(-7); }, Variant(-7)},
        {ftSmallint, [](TDAParamValue& v) { v.SetAsSmallInt(-300); },
         Variant(static_cast<short>(-300))},
        {ftLargeint, [](TDAParamValue& v) { v.SetAsLargeInt(-5000000000LL); },
         Variant(-5000000000LL)},
        {ftLongWord, [](TDAParamValue& v) { v.SetAsLongWord(4000000000u); }, Variant(4000000000u)},
        {ftFloat, [](TDAParamValue& v) { v.SetAsFloat(-2.5); }, Variant(-2.5)},
        {ftSingle, [](TDAParamValue& v) { v.SetAsSingle(0.1f); }, Variant(0.1f)},
        {ftCurrency, [](TDAParamValue& v) { v.SetAsCurrency(Currency::FromScaled(-12345)); },
         Variant(Currency::FromScaled(-12345))},
        {ftFMTBcd, [&](TDAParamValue& v) { v.SetAsFMTBCD(decimal); }, Variant(decimal)},
        {ftBoolean, [](TDAParamValue& v) { v.SetAsBoolean(true); }, Variant(true)},
        {ftDateTime, [](TDAParamValue& v) { v.SetAsDateTime(45351.75); },
         Variant::FromDateTime(45351.75)},
        {ftTimeStamp,
         [](TDAParamValue& v) {
             v.SetAsSQLTimeStamp(TSQLTimeStamp{2024, 2, 29, 23, 59, 58, 0});
         },
         Variant(TSQLTimeStamp{2024, 2, 29, 23, 59, 58, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        TDAParam p;
        p.SetValueCount(4);
        // What the elements held: a text, a decimal, Null and a BLOB, under an untyped
        // parameter that the first typed setter types.
        Variant& array = const_cast<Variant&>(p.GetValueArray());
        // These writes go straight into the parameter's array, past the accessors. An element
        // setter would have typed the parameter at the first text and refused the mixed kinds that
        // follow.
        VarArrayPut(array, Variant(String(40, u'w')), {0});
        VarArrayPut(array, Variant(StrToBcd(u"9.99", TFormatSettings{})), {1});
        VarArrayPut(array, Variant::Null(), {2});
        auto* blob = new TBlob(false);
        blob->SetAsString(u"blob");
        VarArrayPut(array, blob->ToVariant(), {3});
        const Variant copy = p.GetValue();
        // The first call gives the parameter its type; the other three must then pass the type
        // check and replace a decimal, a null and a BLOB.
        for (int i = 0; i < 4; ++i) c.set(*p.GetParamValue(i));
        EXPECT_EQ(p.GetDataType(), c.type);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const Variant value = p.GetParamValue(i)->GetValue();
            // Compared apart from the value, because equal numbers of different kinds, such as -7
            // in 32 and in 64 bits, could pass the value comparison alone.
            EXPECT_EQ(value.Type(), c.expected.Type());
            EXPECT_TRUE(VarSameValue(value, c.expected));
            EXPECT_FALSE(p.GetParamValue(i)->GetIsNull());
        }
        // The copy was taken before the setters ran, so it still has to show the old text and
        // decimal.
        EXPECT_EQ(VarArrayGet(copy, {0}).AsString(), String(40, u'w'));
        EXPECT_EQ(BcdToStr(VarArrayGet(copy, {1}).AsBcd()), u"9.99");
    }
}

TEST(DAParamTest, MemoElementsStayWhenTheTypeBecomesWide) {
    TDAParam p;
    p.SetDataType(ftMemo);
    p.SetValueCount(2);
    p.GetParamValue(0)->SetAsAnsiString("first");
    // Wide text turns the parameter from ftMemo into ftWideMemo, though element 0 was stored as
    // ANSI text. That element must still read correctly under the new type.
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
    // A type outside the platform's own range goes into a separate entry as its number; a platform
    // type such as ftSingle below uses DataType and leaves this entry out.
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
    EXPECT_EQ(plainNode.Find(u"ExtDataType"), nullptr);
    ASSERT_NE(plainNode.Find(u"DataType"), nullptr);
    EXPECT_EQ(plainNode.Find(u"DataType")->Value.AsInteger(), static_cast<int>(ftSingle));

    for (int bad : {-1, 77, 300}) {
        TStoredNode badNode;
        badNode.Put(u"ExtDataType", TStoredEntry::ekValue).Value = Variant(bad);
        TDAParam target;
        // The number has to be checked before it is assigned, so the target still has its initial
        // type after the error.
        EXPECT_THROW(ReadStoredProperties(target, badNode), EReadError) << bad;
        EXPECT_EQ(target.GetDataType(), ftUnknown) << bad;
    }
}

TEST(DAParamsTest, ValueCountAndChangeTracking) {
    TDAParams params;
    // An empty collection reports 1, the count of a parameter that isn't an array.
    EXPECT_EQ(params.GetValueCount(), 1);
    auto* a = static_cast<TDAParam*>(params.Add());
    auto* b = static_cast<TDAParam*>(params.Add());
    a->SetDataType(ftInteger);
    // The count is passed on to both parameters, including b, which has no type yet.
    params.SetValueCount(4);
    EXPECT_EQ(a->GetValueCount(), 4);
    EXPECT_EQ(b->GetValueCount(), 4);
    EXPECT_EQ(params.GetValueCount(), 4);

    int told = 0;
    params.SetOnUpdate([&](TParam*) { ++told; });
    // Starts from the checked state so that the rename has something to change: the collection
    // must fall back to ctUsers and report one update.
    params.SetParamsChangeType(ctUserChecked);
    a->SetName(u"A");
    EXPECT_EQ(params.GetParamsChangeType(), ctUsers);
    EXPECT_EQ(told, 1);
    // Switches the notification off, so the second rename leaves the counter at 1.
    params.SetNeedsUpdateItem(false);
    b->SetName(u"B");
    EXPECT_EQ(told, 1);
    // The name was set as "B" and is looked up as "b", so the search must ignore case.
    EXPECT_EQ(params.ParamByName(u"b"), b);
}

// ---- The stored "ParamData" entry ----

struct StoredParamCase {
    const char* what;
    std::function<void(TDAParam&)> fill;
};

// One parameter of each value kind the stored form carries.
const std::vector<StoredParamCase>& StoredParamCases() {
    // Built on the first call and kept, so the returned reference stays valid for the callers.
    static const std::vector<StoredParamCase> cases = {
        {"null", [](TDAParam& p) { p.SetDataType(ftInteger), p.Clear(); }},
        {"integer", [](TDAParam& p) { p.SetAsInteger(-42), p.SetParamType(ptInput); }},
        {"large integer", [](TDAParam& p) { p.SetAsLargeInt(-9000000000000000000LL); }},
        {"float", [](TDAParam& p) { p.SetAsFloat(0.1), p.SetParamType(ptOutput); }},
        {"boolean", [](TDAParam& p) { p.SetAsBoolean(true); }},
        {"text",
         [](TDAParam& p) { p.SetAsWideString(u"it's \"q\" \\ \u0436\u4e2d"), p.SetSize(40); }},
        {"ansi text", [](TDAParam& p) { p.SetAsAnsiString("a;b=c"); }},
        {"date-time",
         [](TDAParam& p) { p.SetAsDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 58, 125)); }},
        {"BCD", [](TDAParam& p) { p.SetAsBCD(Currency::FromScaled(-123456789)); }},
        {"FMTBcd",
         [](TDAParam& p) {
             // The number has 14 digits before the point and 4 after it, which matches the
             // precision of 18 and the scale of 4 set with it.
             p.SetAsFMTBCD(StrToBcd(u"-12345678901234.5678")), p.SetPrecision(18),
                 p.SetNumericScale(4);
         }},
        {"BLOB with zero and unmapped bytes",
         [](TDAParam& p) {
             // Zeros at both ends and bytes without a character in some code pages: the stored
             // form must carry them as bytes, not as text.
             p.SetAsBlob({0, 1, 0, 0x80, 0x81, 0x9D, 0xFF, 0}), p.SetParamType(ptInputOutput);
         }},
        {"empty BLOB", [](TDAParam& p) { p.SetDataType(ftBlob); }},
        {"memo", [](TDAParam& p) { p.SetAsMemo(u"line 1\r\nline 2"); }},
        {"wide memo",
         [](TDAParam& p) { p.SetDataType(ftWideMemo), p.SetAsWideString(u"\u0436\u0437"); }},
        {"beyond the platform's types",
         [](TDAParam& p) {
             p.SetAsSQLTimeStampOffset({2020, 1, 2, 3, 4, 5, 6, -3, -30});
             p.SetDataType(ftLibTimeStampOffset);
         }},
        {"unbound result", [](TDAParam& p) { p.SetParamType(ptResult), p.SetBound(false); }},
    };
    return cases;
}

// The parameters of every case, named after it.
void FillStoredParams(TDAParams& params) {
    for (const StoredParamCase& c : StoredParamCases()) {
        auto* p = static_cast<TDAParam*>(params.Add());
        p->SetName(Utf8ToUtf16(c.what));
        c.fill(*p);
    }
}

// Writes the collection the way a component stores it. Without an ancestor a non-empty collection
// is written; with one, only a difference is.
TStoredNode WriteParamsEntry(TDAParams& params, const TDAParams* ancestor = nullptr) {
    TStoredNode node;
    TWriter writer(node);
    DefineParamsEntry(&writer, u"ParamData", params, ancestor);
    return node;
}

// Runs the same definition as the writer, with a reader in its place, so the two helpers can't
// disagree on the entry's name or layout.
void ReadParamsEntry(TDAParams& params, const TStoredNode& node) {
    TReader reader(node);
    DefineParamsEntry(&reader, u"ParamData", params, nullptr);
}

TEST(DAParamsStoredTest, EveryValueKindRoundTrips) {
    TDAParams source;
    FillStoredParams(source);
    const TStoredNode node = WriteParamsEntry(source);

    TDAParams read;
    // A parameter already in the target must be replaced by the stored ones and not kept beside
    // them; the count check below depends on it.
    static_cast<TDAParam*>(read.Add())->SetName(u"replaced");
    ReadParamsEntry(read, node);
    ASSERT_EQ(read.Count(), source.Count());
    for (int i = 0; i < source.Count(); ++i) {
        const TDAParam& from = *source.Items(i);
        const TDAParam& to = *read.Items(i);
        SCOPED_TRACE(Utf16ToUtf8(from.GetName()));
        EXPECT_EQ(to.GetName(), from.GetName());
        EXPECT_EQ(to.GetDataType(), from.GetDataType());
        EXPECT_EQ(to.GetParamType(), from.GetParamType());
        EXPECT_EQ(to.GetSize(), from.GetSize());
        EXPECT_EQ(to.GetPrecision(), from.GetPrecision());
        EXPECT_EQ(to.GetNumericScale(), from.GetNumericScale());
        EXPECT_EQ(to.GetIsNull(), from.GetIsNull());
        // A BLOB's value is compared by its bytes, since it arrives as an object of its own and
        // not as a plain variant.
        if (from.IsBlobDataType(from.GetDataType())) {
            ASSERT_NE(to.ParamObject(), nullptr);  // the value arrives in the BLOB object
            EXPECT_EQ(to.GetAsBytes(), from.GetAsBytes());
        } else if (from.GetBound()) {
            // The type is checked along with the value, so an integer that came back as a large
            // integer would fail.
            EXPECT_EQ(to.GetValue().Type(), from.GetValue().Type());
            EXPECT_TRUE(VarSameValue(to.GetValue(), from.GetValue()));
        }
    }
}

TEST(DAParamsStoredTest, ItemEntriesComeInTheirStoredOrder) {
    TDAParams params;
    auto* p = static_cast<TDAParam*>(params.Add());
    p->SetName(u"Amount");
    p->SetAsFMTBCD(StrToBcd(u"1.5"));
    p->SetPrecision(10);
    p->SetNumericScale(2);
    p->SetParamType(ptInput);
    p->SetSize(8);
    auto* ext = static_cast<TDAParam*>(params.Add());
    ext->SetName(u"At");
    ext->SetDataType(ftLibTimeStampOffset);
    // Without a bound value no Value entry is written, and the extended type takes the place of
    // DataType, so this item has just two entries.
    ext->SetBound(false);

    const TStoredNode node = WriteParamsEntry(params);
    const TStoredEntry* entry = node.Find(u"ParamData");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->Items.size(), 2u);
    const auto names = [](const TStoredNode& item) {
        std::string out;
        for (const TStoredEntry& e : item.Entries) out += Utf16ToUtf8(e.Name) + " ";
        return out;
    };
    // The order is part of the check, not only the presence: the trailing space comes from joining
    // the names.
    EXPECT_EQ(names(entry->Items[0]), "DataType Precision NumericScale Name ParamType Size Value ");
    EXPECT_EQ(names(entry->Items[1]), "Name ExtDataType ");
}

TEST(DAParamsStoredTest, WrittenWhenDifferentFromTheAncestorOrWhenAnyWithoutOne) {
    // Names the parameters p0, p1 and so on, so two collections built from the same numbers are
    // equal and a different number or count is the only difference.
    const auto make = [](const std::vector<int>& values) {
        auto params = std::make_unique<TDAParams>();
        int n = 0;
        for (int v : values) {
            auto* p = static_cast<TDAParam*>(params->Add());
            p->SetName(u"p" + IntToStr(n++));
            p->SetAsInteger(v);
        }
        return params;
    };
    struct Case {
        const char* what;
        std::vector<int> params;
        bool withAncestor;
        std::vector<int> ancestor;
        bool written;
    };
    // An empty collection is still written when its ancestor has a parameter; leaving it out would
    // let the inherited one stand.
    const Case cases[] = {
        {"none, no ancestor", {}, false, {}, false},
        {"one, no ancestor", {1}, false, {}, true},
        {"same as the ancestor", {1, 2}, true, {1, 2}, false},
        {"both empty", {}, true, {}, false},
        {"a value differs", {1, 2}, true, {1, 3}, true},
        {"one more than the ancestor", {1, 2}, true, {1}, true},
        {"none where the ancestor has one", {}, true, {1}, true},
    };
    for (const Case& c : cases) {
        auto params = make(c.params);
        auto ancestor = make(c.ancestor);
        // The ancestor is built for each case but passed only when the case has one, which keeps
        // "no ancestor" apart from "an empty ancestor".
        const TStoredNode node =
            WriteParamsEntry(*params, c.withAncestor ? ancestor.get() : nullptr);
        const TStoredEntry* entry = node.Find(u"ParamData");
        EXPECT_EQ(entry != nullptr, c.written) << c.what;
        if (entry == nullptr || !c.withAncestor) continue;
        // What an ancestor-based form stores reads back as the parameters themselves.
        TDAParams read;
        ReadParamsEntry(read, node);
        EXPECT_TRUE(read.IsEqual(params.get())) << c.what;
    }
}

TEST(DAParamsStoredTest, DamagedItemRaisesAndLeavesTheParameters) {
    struct Case {
        const char* what;
        const char16_t* entry;
        Variant value;
        const char* error;
    };
    // Each row replaces or adds one entry with a wrong kind of value or a number out of range. 1
    // shifted by 40 is a proper integer but too large for a 32-bit size, so checking the kind
    // alone isn't enough.
    const Case cases[] = {
        {"unknown type number", u"DataType", Variant(77), "Invalid property value of DataType"},
        {"negative type number", u"DataType", Variant(-1), "Invalid property value of DataType"},
        {"extended type inside DataType", u"DataType",
         Variant(static_cast<int>(ftLibTimeStampOffset)), "Invalid property value of DataType"},
        {"unknown extended type", u"ExtDataType", Variant(98),
         "Invalid property value of ExtDataType"},
        {"type as text", u"DataType", Variant(String(u"ftInteger")),
         "Invalid property value of DataType"},
        {"unknown parameter type", u"ParamType", Variant(5), "Invalid property value of ParamType"},
        {"name as a number", u"Name", Variant(5), "Invalid property value of Name"},
        {"size as text", u"Size", Variant(String(u"8")), "Invalid property value of Size"},
        {"size beyond 32 bits", u"Size", Variant(int64_t{1} << 40),
         "Invalid property value of Size"},
        {"precision as a Boolean", u"Precision", Variant(true),
         "Invalid property value of Precision"},
        {"value array", u"Value", VarArrayOf({Variant(1), Variant(2)}),
         "Invalid property value of Value"},
    };
    for (const Case& c : cases) {
        TDAParams source;
        static_cast<TDAParam*>(source.Add())->SetAsInteger(1);
        static_cast<TDAParam*>(source.Add())->SetAsInteger(2);
        // Starting from a valid form leaves the one entry put below as the only damage, so the
        // message must name that property.
        TStoredNode node = WriteParamsEntry(source);
        // The second item is the damaged one: the first must not have landed either.
        node.Entries[0].Items[1].Put(c.entry, TStoredEntry::ekValue).Value = c.value;

        TDAParams target;
        auto* kept = static_cast<TDAParam*>(target.Add());
        kept->SetName(u"Kept");
        kept->SetAsInteger(5);
        try {
            ReadParamsEntry(target, node);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EReadError& e) {
            EXPECT_EQ(Utf16ToUtf8(e.Message()), c.error) << c.what;
        }
        ASSERT_EQ(target.Count(), 1) << c.what;
        // Compares the pointer and not just the content: the original object must survive, so the
        // new items have to be read in full before the old ones are replaced.
        EXPECT_EQ(target.Items(0), kept) << c.what;
        EXPECT_EQ(kept->GetAsInteger(), 5) << c.what;
    }

    // Here the entry holds a single value where a list of items belongs. It must raise too, and
    // leave the one parameter in place.
    TStoredNode notAList;
    notAList.Put(u"ParamData", TStoredEntry::ekValue).Value = Variant(1);
    TDAParams target;
    target.Add()->SetName(u"Kept");
    EXPECT_THROW(ReadParamsEntry(target, notAList), EReadError);
    EXPECT_EQ(target.Count(), 1);
}

// A timestamp with offset goes into each element of a value array and into a single value,
// typed as ftTimeStampOffset, and comes back as it went in; a null element reads as the null
// timestamp, and another type refuses it.
TEST(DAParamTest, TimeStampOffsetElementsComeBackAsTheyWentIn) {
    // The offsets differ in sign and one has minutes, 5:30 and -3:00, so losing either part would
    // show in the comparison.
    const TSQLTimeStampOffset first{2024, 2, 29, 23, 59, 58, 125, 5, 30};
    const TSQLTimeStampOffset second{1999, 12, 31, 0, 0, 0, 0, -3, 0};
    TDAParam array;
    // Element 1 is never written, which gives the null case between two filled ones.
    array.SetValueCount(3);
    array.GetParamValue(0)->SetAsSQLTimeStampOffset(first);
    array.GetParamValue(2)->SetAsSQLTimeStampOffset(second);
    EXPECT_EQ(array.GetDataType(), ftTimeStampOffset);
    EXPECT_EQ(array.GetParamValue(0)->GetAsSQLTimeStampOffset(), first);
    EXPECT_EQ(array.GetParamValue(1)->GetAsSQLTimeStampOffset(), TSQLTimeStampOffset{});
    EXPECT_EQ(array.GetParamValue(2)->GetAsSQLTimeStampOffset(), second);

    TDAParam single;
    // Element 0 of a parameter without an array is the single value itself, so it types the
    // parameter and reads back through both ways.
    single.GetParamValue(0)->SetAsSQLTimeStampOffset(first);
    EXPECT_EQ(single.GetDataType(), ftTimeStampOffset);
    EXPECT_EQ(single.GetAsSQLTimeStampOffset(), first);
    EXPECT_EQ(single.GetParamValue(0)->GetAsSQLTimeStampOffset(), first);

    TDAParam integer;
    integer.SetDataType(ftInteger);
    integer.SetValueCount(2);
    EXPECT_THROW(integer.GetParamValue(0)->SetAsSQLTimeStampOffset(first), Exception);
}

// The cursor accessor types an untyped parameter as a cursor; a parameter of another type has
// no cursor.
TEST(DAParamTest, CursorAccessorTypesAnUntypedParameter) {
    TDAParam untyped;
    // Reading has a side effect here: the getter returns null, yet leaves the untyped parameter
    // typed as a cursor.
    EXPECT_EQ(untyped.GetAsCursor(), nullptr);
    EXPECT_EQ(untyped.GetDataType(), ftCursor);
    TDAParam integer;
    integer.SetAsInteger(1);
    // On a typed parameter it returns null without raising and leaves the type alone, so a caller
    // has to check the pointer.
    EXPECT_EQ(integer.GetAsCursor(), nullptr);
    EXPECT_EQ(integer.GetDataType(), ftInteger);
}

}  // namespace
}  // namespace dal
