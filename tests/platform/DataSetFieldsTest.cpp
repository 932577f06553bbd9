// Fields of the dataset framework over a vector-backed dataset: value conversions by field
// class, native formats, calculated and lookup fields, validation, old values and the
// binding of persistent fields.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "VectorDataSet.h"

namespace qvtest {
namespace {

// Components created with this owner are freed along with it, which is why the tests hold datasets
// and fields as raw pointers and rarely free them.
std::unique_ptr<TComponent> NewOwner() {
    return std::make_unique<TComponent>(nullptr);
}

// Opens a one-column dataset in insert mode, so the field can be written and read back.
struct OneField {
    // The order matters: Open creates the automatic field that the last line fetches, and Append
    // puts the dataset in a state that accepts writes.
    explicit OneField(ColumnSpec column) : owner(NewOwner()) {
        data = new VectorDataSet(owner.get(), {std::move(column)});
        data->Open();
        data->Append();
        field = data->GetFields()->Fields(0);
    }
    std::unique_ptr<TComponent> owner;
    // Both pointers borrow: the dataset belongs to the owner, and the automatic field belongs to
    // the dataset.
    VectorDataSet* data;
    TField* field;
};

// Turns the outcome of an action into text, so that one comparison checks both the error class and
// its message. An exception other than a database error gets the prefix "other: ", so the right
// words from the wrong class still fail, and an action that succeeds gives "no error".
String ExpectError(const std::function<void()>& action) {
    try {
        action();
    } catch (const EDatabaseError& e) {
        return e.Message();
    } catch (const Exception& e) {
        return u"other: " + e.Message();
    }
    return u"no error";
}

TEST(DataSetFields, AutomaticFields_HaveTheClassAndDataSizeOfTheirType) {
    // A size of 0 means that the case leaves the class's own default size in place.
    struct Case {
        TFieldType type;
        int size;
        const char* className;
        int dataSize;
    };
    // The data size is the room a value takes in its native form. Ten 8-bit characters and a
    // terminator make 11 bytes, ten wide ones with theirs make 22, and a variable byte field of 5
    // adds a two-byte length and makes 7. For the BCD types the size is a number of decimals and
    // does not change the 34 bytes.
    const Case cases[] = {
        {ftString, 10, "TStringField", 11},
        {ftWideString, 10, "TWideStringField", 22},
        {ftSmallint, 0, "TSmallintField", 2},
        {ftShortint, 0, "TShortintField", 1},
        {ftByte, 0, "TByteField", 1},
        {ftWord, 0, "TWordField", 2},
        {ftInteger, 0, "TIntegerField", 4},
        {ftLongWord, 0, "TLongWordField", 4},
        {ftLargeint, 0, "TLargeintField", 8},
        {ftAutoInc, 0, "TAutoIncField", 4},
        {ftBoolean, 0, "TBooleanField", 2},
        {ftFloat, 0, "TFloatField", 8},
        {ftSingle, 0, "TSingleField", 4},
        {ftExtended, 0, "TExtendedField", 8},
        {ftCurrency, 0, "TCurrencyField", 8},
        {ftBCD, 4, "TBCDField", 34},
        {ftFMTBcd, 6, "TFMTBCDField", 34},
        {ftDate, 0, "TDateField", 4},
        {ftTime, 0, "TTimeField", 4},
        {ftDateTime, 0, "TDateTimeField", 8},
        {ftTimeStamp, 0, "TSQLTimeStampField", 16},
        {ftBytes, 5, "TBytesField", 5},
        {ftVarBytes, 5, "TVarBytesField", 7},
        {ftBlob, 0, "TBlobField", 8},
        {ftMemo, 0, "TMemoField", 8},
        {ftWideMemo, 0, "TWideMemoField", 8},
        {ftGraphic, 0, "TGraphicField", 8},
        {ftGuid, 38, "TGuidField", 39},
        {ftVariant, 0, "TVariantField", static_cast<int>(sizeof(Variant))},
        {ftTimeStampOffset, 0, "TSQLTimeStampOffsetField", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        TFieldClass fieldClass = DefaultFieldClass(c.type);
        ASSERT_NE(fieldClass, nullptr);
        auto owner = NewOwner();
        // The class value works as a factory, so the field is made here without any dataset and
        // its type and size come from the class alone.
        TField* field = fieldClass(owner.get());
        EXPECT_STREQ(field->ClassNameA(), c.className);
        EXPECT_EQ(field->GetDataType(), c.type);
        if (c.size) field->SetSize(c.size);
        EXPECT_EQ(field->GetDataSize(), c.dataSize);
    }
}

TEST(DataSetFields, Values_ConvertThroughEachFieldClass) {
    // An empty asVariant means that the variant form is not compared; the two byte-array cases use
    // this.
    struct Case {
        const char* name;
        ColumnSpec column;
        std::function<void(TField*)> write;
        String asString;
        Variant asVariant;
    };
    TDateTime day = EncodeDate(2024, 2, 29);
    // Several cases pin a loss or an adjustment on purpose. Text is cut to the column size, so
    // "abcdefgh" in 5 characters becomes "abcde". An integer field takes 2.5 as 3, not as the even
    // 2. A date field drops the 0.75 day of its input, and a byte array shorter than its field is
    // filled up with zeros.
    const Case cases[] = {
        {"string",
         {u"F", ftString, 5},
         [](TField* f) { f->SetAsString(u"abcdefgh"); },
         u"abcde",
         Variant(u"abcde")},
        {"string from integer",
         {u"F", ftString, 10},
         [](TField* f) { f->SetAsInteger(-12); },
         u"-12",
         Variant(u"-12")},
        {"wide string",
         {u"F", ftWideString, 4},
         [](TField* f) { f->SetAsString(u"\u00e9t\u00e9!!"); },
         u"\u00e9t\u00e9!",
         Variant(u"\u00e9t\u00e9!")},
        {"smallint",
         {u"F", ftSmallint},
         [](TField* f) { f->SetAsString(u" -300 "); },
         u"-300",
         Variant(short(-300))},
        {"byte",
         {u"F", ftByte},
         [](TField* f) { f->SetAsInteger(255); },
         u"255",
         Variant((unsigned char)255)},
        {"longword",
         {u"F", ftLongWord},
         [](TField* f) { f->SetAsLargeInt(4000000000LL); },
         u"4000000000",
         Variant(4000000000u)},
        {"largeint",
         {u"F", ftLargeint},
         [](TField* f) { f->SetAsFloat(1e15); },
         u"1000000000000000",
         Variant(1000000000000000LL)},
        {"integer rounds a float",
         {u"F", ftInteger},
         [](TField* f) { f->SetAsFloat(2.5); },
         u"3",
         Variant(3)},
        {"boolean",
         {u"F", ftBoolean},
         [](TField* f) { f->SetAsString(u"t"); },
         u"True",
         Variant(true)},
        {"float", {u"F", ftFloat}, [](TField* f) { f->SetAsString(u"0.1"); }, u"0.1", Variant(0.1)},
        {"single", {u"F", ftSingle}, [](TField* f) { f->SetAsFloat(0.5); }, u"0.5", Variant(0.5f)},
        {"bcd",
         {u"F", ftBCD, 2},
         [](TField* f) { f->SetAsString(u"12.34"); },
         u"12.34",
         Variant(Currency::FromScaled(123400))},
        {"fmtbcd",
         {u"F", ftFMTBcd, 3},
         [](TField* f) { f->SetAsString(u"-1.250"); },
         u"-1.25",
         VarFMTBcdCreate(StrToBcd(u"-1.25"))},
        {"date",
         {u"F", ftDate},
         [day](TField* f) { f->SetAsDateTime(day + 0.75); },
         u"2024-02-29",
         Variant::FromDateTime(day)},
        {"time",
         {u"F", ftTime},
         [](TField* f) { f->SetAsString(u"13:45:10"); },
         u"13:45:10",
         Variant::FromDateTime(EncodeTime(13, 45, 10, 0))},
        {"date-time",
         {u"F", ftDateTime},
         [day](TField* f) { f->SetAsDateTime(day + 0.5); },
         u"2024-02-29 12:00:00",
         Variant::FromDateTime(day + 0.5)},
        {"timestamp",
         {u"F", ftTimeStamp},
         [](TField* f) {
             f->SetAsSQLTimeStamp(TSQLTimeStamp{2001, 2, 3, 4, 5, 6, 0});
         },
         u"2001-02-03 04:05:06",
         VarSQLTimeStampCreate(TSQLTimeStamp{2001, 2, 3, 4, 5, 6, 0})},
        {"bytes pad",
         {u"F", ftBytes, 3},
         [](TField* f) {
             // Two bytes go into a field of three, so a zero follows them. The expected text is
             // built with an explicit length, because a plain literal would end at that zero.
             f->SetAsBytes({1, 2});
         },
         String(u"\x01\x02\x00", 3),
         Variant()},
        {"varbytes",
         {u"F", ftVarBytes, 4},
         [](TField* f) {
             // Unlike the fixed-size case above, the value keeps its own length of two in a field
             // of four.
             f->SetAsBytes({7, 8});
         },
         String(u"\x07\x08", 2),
         Variant()},
        {"memo",
         {u"F", ftMemo},
         [](TField* f) { f->SetAsString(u"long text"); },
         u"long text",
         Variant(u"long text")},
        {"wide memo",
         {u"F", ftWideMemo},
         [](TField* f) { f->SetAsString(u"\u20ac uro"); },
         u"\u20ac uro",
         Variant(u"\u20ac uro")},
        {"guid",
         {u"F", ftGuid, 38},
         [](TField* f) { f->SetAsGuid(StringToGUID(u"{0123ABCD-0000-1111-2222-333344445555}")); },
         u"{0123ABCD-0000-1111-2222-333344445555}",
         Variant(u"{0123ABCD-0000-1111-2222-333344445555}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneField one(c.column);
        // A freshly appended record has no value, and the variant form of that is Null, which is
        // distinct from the Empty used as a marker in the table.
        EXPECT_TRUE(one.field->GetIsNull());
        EXPECT_TRUE(one.field->GetAsVariant().IsNull());
        c.write(one.field);
        EXPECT_FALSE(one.field->GetIsNull());
        EXPECT_EQ(one.field->GetAsString(), c.asString);
        if (!c.asVariant.IsEmpty()) {
            EXPECT_TRUE(VarSameValue(one.field->GetAsVariant(), c.asVariant));
        }
        // The value survives the post and the reread from the store.
        one.data->Post();
        EXPECT_EQ(one.field->GetAsString(), c.asString);
        // Post ended the insert, so the record has to be put into edit mode again before the field
        // can be cleared.
        one.field->GetDataSet()->Edit();
        one.field->Clear();
        EXPECT_TRUE(one.field->GetIsNull());
    }
}

// Reads the raw bytes with GetData instead of a typed getter, because code that shares record
// buffers depends on these layouts. Each block uses a dataset of its own.
TEST(DataSetFields, NativeFormats_AreTheRecordStoreForms) {
    TDateTime day = EncodeDate(2000, 1, 1);
    {
        OneField one({u"D", ftDate});
        one.field->SetAsDateTime(day);
        int32_t native = 0;
        ASSERT_TRUE(one.field->GetData(&native));
        // DateDelta shifts the day count of TDateTime, which starts at the end of 1899, to one
        // that starts at year 1.
        EXPECT_EQ(native, DateDelta + static_cast<int32_t>(day))
            << "days from 0001-01-01 counting it as 1";
    }
    {
        OneField one({u"T", ftTime});
        one.field->SetAsDateTime(EncodeTime(1, 0, 0, 5));
        int32_t native = 0;
        ASSERT_TRUE(one.field->GetData(&native));
        // A time is stored as milliseconds since midnight: one hour is 3600000, and the 5
        // milliseconds are added to it.
        EXPECT_EQ(native, 3600005);
    }
    {
        OneField one({u"DT", ftDateTime});
        one.field->SetAsDateTime(day + 0.5);
        double native = 0;
        ASSERT_TRUE(one.field->GetData(&native));
        // Date and time together are a double counting milliseconds on the shifted day scale, so
        // half a day adds MSecsPerDay / 2.
        EXPECT_EQ(native, (static_cast<double>(DateDelta) + day) * MSecsPerDay + MSecsPerDay / 2.0);
    }
    {
        OneField one({u"B", ftBCD, 2});
        // The scaled value -15000 is -1.5. The text below shows one decimal, yet the stored number
        // carries the two places given by the field's size.
        one.field->SetAsCurrency(Currency::FromScaled(-15000));
        TBcd native;
        ASSERT_TRUE(one.field->GetData(&native));
        EXPECT_EQ(BcdToStr(native), u"-1.5");
        EXPECT_EQ(BcdPlaces(native), 2);
    }
    {
        OneField one({u"V", ftVarBytes, 3});
        one.field->SetAsBytes({9, 8});
        // Two bytes of length followed by the field's three data bytes.
        uint8_t native[5] = {};
        ASSERT_TRUE(one.field->GetData(native));
        // The length comes first with its low byte leading, so two stored bytes read as 2 and 0.
        EXPECT_EQ(native[0] | (native[1] << 8), 2);
        // A corrupted length from the store reads no further than the field's bytes.
        native[0] = 0xFF;
        // Together the two bytes now claim a length of 65535, and the value read back is limited
        // to 3.
        native[1] = 0xFF;
        one.field->SetData(native);
        EXPECT_EQ(one.field->GetAsBytes().size(), 3u);
    }
}

// Each refusal has to name the field and quote the input. The record is new in each case, so a
// field that is still null afterwards shows that the refused value did not reach the buffer.
TEST(DataSetFields, BadInput_IsRefusedWithTheFieldNameAndLeavesTheValue) {
    struct Case {
        const char* name;
        ColumnSpec column;
        std::function<void(TField*)> write;
        String message;
    };
    // The cases cover text that does not parse, a number outside the type's range, a value too
    // long for the field and an accessor the class does not support. The text "1,5" fails because
    // the decimal separator in effect is a point.
    const Case cases[] = {
        {"integer text",
         {u"N", ftInteger},
         [](TField* f) { f->SetAsString(u"12x"); },
         u"'12x' is not a valid integer value for field 'N'"},
        {"smallint range",
         {u"N", ftSmallint},
         [](TField* f) { f->SetAsInteger(40000); },
         u"40000 is not a valid value for field 'N'. The allowed range is -32768 to 32767"},
        {"float text",
         {u"N", ftFloat},
         [](TField* f) { f->SetAsString(u"1,5"); },
         u"'1,5' is not a valid floating point value for field 'N'"},
        {"boolean text",
         {u"N", ftBoolean},
         [](TField* f) { f->SetAsString(u"maybe"); },
         u"'maybe' is not a valid boolean value for field 'N'"},
        {"bytes too long",
         {u"N", ftBytes, 2},
         [](TField* f) {
             f->SetAsBytes({1, 2, 3});
         },
         u"Value of 3 bytes does not fit field 'N' of 2 bytes"},
        {"integer as date",
         {u"N", ftInteger},
         [](TField* f) { f->SetAsDateTime(1); },
         u"Cannot access field 'N' as type DateTime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneField one(c.column);
        EXPECT_EQ(ExpectError([&] { c.write(one.field); }), c.message);
        EXPECT_TRUE(one.field->GetIsNull());
    }
    // Limits set on the field replace the type's own range, in the check as well as in the
    // message. 10000 is the first value past the upper limit.
    OneField ranged({u"N", ftInteger});
    static_cast<TIntegerField*>(ranged.field)->SetMinValue(-9999);
    static_cast<TIntegerField*>(ranged.field)->SetMaxValue(9999);
    EXPECT_EQ(ExpectError([&] { ranged.field->SetAsInteger(10000); }),
              u"10000 is not a valid value for field 'N'. The allowed range is -9999 to 9999");
}

TEST(DataSetFields, OnValidate_SeesTheNewValueAndCanRefuseIt) {
    OneField one({u"N", ftInteger});
    // Set before the handler is attached, so the list of seen values starts with 5 and not with 1.
    one.field->SetAsInteger(1);
    std::vector<int> seen;
    one.field->OnValidate = [&](TField* f) {
        // Inside the handler the field reads as the value about to be stored, although the record
        // still holds the previous one.
        seen.push_back(f->GetAsInteger());
        if (f->GetAsInteger() < 0) DatabaseError(u"negative");
    };
    one.field->SetAsInteger(5);
    EXPECT_THROW(one.field->SetAsInteger(-1), EDatabaseError);
    EXPECT_EQ(seen, (std::vector<int>{5, -1}));
    // The exception from the handler stopped the write of -1, so the last accepted value remains.
    EXPECT_EQ(one.field->GetAsInteger(), 5);
}

TEST(DataSetFields, OldValue_IsThePostedValueWhileEditing) {
    OneField one({u"N", ftInteger});
    one.field->SetAsInteger(1);
    // Post makes 1 the stored value. The edit then changes only the working copy, so the old value
    // reads 1 while the field reads 2.
    one.data->Post();
    one.data->Edit();
    one.field->SetAsInteger(2);
    EXPECT_EQ(one.field->GetOldValue().AsInteger(), 1);
    EXPECT_EQ(one.field->GetAsInteger(), 2);
    // Reading the old value switches the dataset's state for a moment; it must be back in dsEdit
    // afterwards, or later writes would be refused.
    EXPECT_EQ(one.data->GetState(), dsEdit);
    EXPECT_TRUE(one.data->GetModified()) << "the temporary state left Modified alone";
}

TEST(DataSetFields, Blob_WriteStreamEmptiesAtOnceAndReadsBack) {
    OneField one({u"B", ftBlob});
    auto* blob = static_cast<TBlobField*>(one.field);
    blob->SetAsBytes({1, 2, 3});
    EXPECT_EQ(blob->GetBlobSize(), 3);
    {
        // Creating a stream for writing drops the old content, so deleting it without a single
        // write leaves the field null instead of restoring the three bytes.
        TStream* stream = one.data->CreateBlobStream(blob, bmWrite);
        delete stream;
    }
    EXPECT_TRUE(blob->GetIsNull());
    TStringStream source(std::string("abc"));
    blob->LoadFromStream(&source);
    EXPECT_EQ(blob->GetAsString(), u"abc");
    // The display text is a fixed marker for binary content, while GetAsString still returns the
    // content itself.
    EXPECT_EQ(blob->GetDisplayText(), u"(BLOB)");
}

// A memo accepts numbers as well as text through its variant setter and stores their text form, so
// 2.5 becomes "2.5".
TEST(DataSetFields, Memo_TakesAnyScalarVariantAsItsText) {
    struct Case {
        Variant value;
        const char16_t* text;
    };
    const Case cases[] = {
        {Variant(42), u"42"},
        {Variant(int64_t(-7)), u"-7"},
        {Variant(2.5), u"2.5"},
        {Variant(u"text"), u"text"},
    };
    for (const Case& c : cases) {
        OneField one({u"M", ftMemo});
        one.field->SetAsVariant(c.value);
        EXPECT_EQ(one.field->GetAsString(), c.text);
    }
    // Null is the exception: it clears the field instead of storing some text for it, which is why
    // the field is given a value first.
    OneField one({u"M", ftMemo});
    one.field->SetAsString(u"x");
    one.field->SetAsVariant(Null());
    EXPECT_TRUE(one.field->GetIsNull());
}

// A dataset whose 8-bit text is in a code page of its own, as a session's may be.
class CodePageDataSet : public VectorDataSet {
public:
    CodePageDataSet(TComponent* owner, std::vector<ColumnSpec> columns, unsigned codePage)
        : VectorDataSet(owner, std::move(columns)), fCodePage(codePage) {}
    // Overriding this is enough to change how the fields of the dataset turn 8-bit text into
    // UTF-16 and back.
    unsigned TextCodePage() const override { return fCodePage; }

private:
    unsigned fCodePage;
};

TEST(DataSetFields, TextFields_ConvertWithTheDataSetsCodePage) {
    struct Case {
        TFieldType type;
        unsigned codePage;
        const char* bytes;  // what the field holds for "Ærø"
    };
    // The same three characters take five bytes in UTF-8 (65001), where the first and the last
    // need two each, and three bytes in code page 1252.
    const Case cases[] = {
        {ftString, 65001, "\xC3\x86r\xC3\xB8"},
        {ftMemo, 65001, "\xC3\x86r\xC3\xB8"},
        {ftString, 1252, "\xC6r\xF8"},
        {ftMemo, 1252, "\xC6r\xF8"},
        // Bytes are no text of the dataset: a BLOB shows them through the process code page.
        {ftBlob, 65001, "\xC6r\xF8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.type)) + " in " + std::to_string(c.codePage));
        auto owner = NewOwner();
        auto* data = new CodePageDataSet(owner.get(), {{u"T", c.type, 20}}, c.codePage);
        data->Open();
        data->Append();
        TField* field = data->GetFields()->Fields(0);
        field->SetAsString(u"\u00C6r\u00F8");
        // Both directions are checked: text written and read as bytes here, then those bytes
        // written and read as text below.
        EXPECT_EQ(field->GetAsAnsiString(), c.bytes);
        EXPECT_EQ(field->GetAsString(), u"\u00C6r\u00F8");
        field->SetAsAnsiString(c.bytes);
        EXPECT_EQ(field->GetAsString(), u"\u00C6r\u00F8");
    }
}

TEST(DataSetFields, CalculatedFields_AreComputedPerRecordAndAfterEachChange) {
    auto owner = NewOwner();
    auto* data = new VectorDataSet(owner.get(), {{u"QTY", ftInteger}, {u"PRICE", ftFloat}});
    auto* total = new TFloatField(owner.get());
    total->SetFieldName(u"TOTAL");
    // The kind is set before the field joins the dataset, so it is never taken for a data column
    // named TOTAL.
    total->SetFieldKind(fkCalculated);
    // Persistent fields: the data fields must exist too.
    auto* qty = new TIntegerField(owner.get());
    qty->SetFieldName(u"QTY");
    qty->SetDataSet(data);
    auto* price = new TFloatField(owner.get());
    price->SetFieldName(u"PRICE");
    price->SetDataSet(data);
    // Attached last, so the field order is QTY, PRICE, TOTAL and the two values given to
    // AppendRecord below land in the data fields.
    total->SetDataSet(data);
    std::vector<TRecordBuffer> calcBuffers;
    int calcCalls = 0;
    // Runs with the dataset in dsCalcFields, the state in which a calculated field may be written.
    // The buffers are collected so that the test can check that each call had one to write to.
    data->OnCalcFields = [&](TDataSet* ds) {
        ++calcCalls;
        EXPECT_EQ(ds->GetState(), dsCalcFields);
        calcBuffers.push_back(ds->CalcBuffer());
        // A record just appended still has null inputs; its total then stays unset instead of
        // being computed from missing values.
        if (!qty->GetIsNull() && !price->GetIsNull())
            total->SetAsFloat(qty->GetAsInteger() * price->GetAsFloat());
    };
    data->Open();
    // Calculated values need room of their own beside the record's data, so the size must be above
    // zero once such a field exists.
    EXPECT_GT(data->GetCalcFieldsSize(), 0);
    data->AppendRecord({Variant(2), Variant(1.5)});
    data->AppendRecord({Variant(3), Variant(2.0)});
    data->First();
    // 2 times 1.5, computed for the first record; after Next the second record gives 3 times 2.0,
    // which is 6.
    EXPECT_EQ(total->GetAsFloat(), 3.0);
    data->Next();
    EXPECT_EQ(total->GetAsFloat(), 6.0);
    data->Edit();
    qty->SetAsInteger(10);
    // The new quantity times the unchanged price is 10 times 2.0. The record is not posted, so the
    // recalculation follows the write to the field itself.
    EXPECT_EQ(total->GetAsFloat(), 20.0) << "recalculated after the change";
    data->Cancel();
    // Cancel brings back the quantity of 3, and the total has to follow it to 6 instead of keeping
    // 20.
    EXPECT_EQ(total->GetAsFloat(), 6.0);
    EXPECT_FALSE(calcBuffers.empty());
    for (TRecordBuffer buffer : calcBuffers) EXPECT_NE(buffer, nullptr);
    EXPECT_THROW(total->SetAsFloat(1), EDatabaseError) << "outside dsCalcFields and editing";
    data->Close();
    EXPECT_EQ(data->GetFieldCount(), 3) << "persistent fields stay after close";
}

// For each record of one dataset, the lookup field takes its key value, finds the matching record
// in the other dataset and returns a column from there.
TEST(DataSetFields, LookupField_TakesTheValueFromTheLookupDataset) {
    auto owner = NewOwner();
    auto* makes = new VectorDataSet(owner.get(), {{u"MAKEID", ftInteger}, {u"MAKE", ftString, 20}});
    makes->Open();
    makes->AppendRecord({Variant(1), Variant(u"Ducati")});
    makes->AppendRecord({Variant(2), Variant(u"Honda")});
    auto* bikes = new VectorDataSet(owner.get(), {{u"BIKE", ftString, 10}, {u"MAKEID", ftInteger}});
    // The lookup field is persistent, so the data columns need persistent fields as well. The
    // first letter of the name picks the class: BIKE becomes a string of 10 and MAKEID an integer.
    for (const char16_t* name : {u"BIKE", u"MAKEID"}) {
        TField* field = DefaultFieldClass(name[0] == u'B' ? ftString : ftInteger)(owner.get());
        field->SetFieldName(name);
        if (name[0] == u'B') field->SetSize(10);
        field->SetDataSet(bikes);
    }
    auto* make = new TStringField(owner.get());
    make->SetFieldName(u"MAKENAME");
    make->SetFieldKind(fkLookup);
    make->SetLookupDataSet(makes);
    // KeyFields names a column of the dataset that the field belongs to; the next two settings
    // name columns of the lookup dataset.
    make->SetKeyFields(u"MAKEID");
    make->SetLookupKeyFields(u"MAKEID");
    make->SetLookupResultField(u"MAKE");
    make->SetDataSet(bikes);
    bikes->Open();
    bikes->AppendRecord({Variant(u"Monster"), Variant(1)});
    bikes->AppendRecord({Variant(u"CBR"), Variant(2)});
    // No make has the id 7, so the lookup for this record gives null, not an error and not the
    // value of the record before.
    bikes->AppendRecord({Variant(u"Other"), Variant(7)});
    bikes->First();
    EXPECT_EQ(make->GetAsString(), u"Ducati");
    bikes->Next();
    EXPECT_EQ(make->GetAsString(), u"Honda");
    bikes->Next();
    EXPECT_TRUE(make->GetIsNull());
    // The second AppendRecord left the lookup dataset on record 2. Finding make 1 had to read
    // another record without moving that position.
    EXPECT_EQ(makes->GetRecNo(), 2) << "the lookup did not move the lookup dataset";
}

TEST(DataSetFields, PersistentFields_BindByNameWithTypeCheck) {
    auto owner = NewOwner();
    auto* data = new VectorDataSet(owner.get(), {{u"ID", ftInteger}, {u"NAME", ftString, 20}});
    auto* wrong = new TFloatField(owner.get());
    // The lower-case name still matches the column ID, so the open fails on the type and not on a
    // missing field.
    wrong->SetFieldName(u"id");
    wrong->SetDataSet(data);
    EXPECT_EQ(ExpectError([&] { data->Open(); }),
              u"Type mismatch for field 'id', expecting: Float actual: Integer");
    // A failed open leaves the dataset closed, so the same dataset can be opened again after the
    // field is corrected.
    EXPECT_FALSE(data->GetActive());
    wrong->SetFieldName(u"MISSING");
    EXPECT_EQ(ExpectError([&] { data->Open(); }), u"Field 'MISSING' not found");
    // Freeing the field also takes it off the dataset. With no persistent field left, the next
    // open makes automatic ones for both columns.
    Free(wrong);
    data->Open();
    EXPECT_EQ(data->GetFieldCount(), 2) << "automatic fields once no persistent field is left";
    // Field numbers count from 1 in column order, and the search by name ignores case.
    EXPECT_EQ(data->FieldByName(u"name")->GetFieldNo(), 2);
    EXPECT_EQ(ExpectError([&] { data->FieldByName(u"NOPE"); }), u"Field 'NOPE' not found");
    data->Close();
    EXPECT_EQ(data->GetFieldCount(), 0) << "automatic fields are freed at close";
}

// The field as its class; a case that names the wrong class fails.
template <class T>
T* Typed(TField* field) {
    T* typed = ObjectAs<T>(field);
    // Throwing ends the test with a failure, where returning null would crash in the case that
    // uses the result.
    if (!typed) throw std::logic_error("the field is of another class");
    return typed;
}

// Every setting a field shows, its class's own included, one per line.
std::string Settings(TField* field) {
    // The text is compared as a whole, and the name on each line shows which setting differs. A
    // setting that is not added here goes unnoticed by the reopen test, so a new field property
    // needs a line of its own.
    std::string text;
    auto add = [&text](const char* name, const std::string& value) {
        text += std::string(name) + "=" + value + "\n";
    };
    auto str = [](const String& value) { return Utf16ToUtf8(value); };
    auto num = [](auto value) { return std::to_string(value); };
    add("name", str(field->GetFieldName()));
    add("label", str(field->GetDisplayLabel()));
    add("origin", str(field->GetOrigin()));
    add("default", str(field->GetDefaultExpression()));
    add("autogen", num(int(field->GetAutoGenerateValue())));
    add("constraint", str(field->GetCustomConstraint()));
    add("message", str(field->GetConstraintErrorMessage()));
    add("imported", str(field->GetImportedConstraint()));
    add("mask", str(field->GetEditMask()));
    add("keys", str(field->GetKeyFields()));
    add("lookupKeys", str(field->GetLookupKeyFields()));
    add("lookupResult", str(field->GetLookupResultField()));
    add("lookupSet", num(field->GetLookupDataSet() != nullptr));
    add("type", num(int(field->GetDataType())));
    add("kind", num(int(field->GetFieldKind())));
    add("no", num(field->GetFieldNo()));
    add("size", num(field->GetSize()));
    add("width", num(field->GetDisplayWidth()));
    add("provider", num(field->GetProviderFlags()));
    add("required", num(field->GetRequired()));
    add("readOnly", num(field->GetReadOnly()));
    add("visible", num(field->GetVisible()));
    add("index", num(field->GetIsIndexField()));
    // Function objects cannot be compared, so four digits record whether each handler is set: 0100
    // means that only OnValidate is.
    add("handlers", num(bool(field->OnChange)) + num(bool(field->OnValidate)) +
                        num(bool(field->OnGetText)) + num(bool(field->OnSetText)));
    // These are separate tests, not a chain, because a field may match more than one class: an
    // integer field gives both its formats and its range.
    if (auto* f = ObjectAs<TStringField>(field)) add("fixed", num(f->GetFixedChar()));
    if (auto* f = ObjectAs<TNumericField>(field))
        add("formats", str(f->GetDisplayFormat()) + "|" + str(f->GetEditFormat()));
    if (auto* f = ObjectAs<TIntegerField>(field))
        add("range", num(f->GetMinValue()) + ".." + num(f->GetMaxValue()));
    if (auto* f = ObjectAs<TFloatField>(field))
        add("float", num(f->GetPrecision()) + " " + num(f->GetCurrency()) + " " +
                         num(f->GetMinValue()) + ".." + num(f->GetMaxValue()));
    // The limits are printed as scaled integers, so a difference of one ten-thousandth shows.
    if (auto* f = ObjectAs<TBCDField>(field))
        add("bcd", num(f->GetPrecision()) + " " + num(f->GetCurrency()) + " " +
                       num(f->GetMinValue().Scaled) + ".." + num(f->GetMaxValue().Scaled));
    if (auto* f = ObjectAs<TFMTBCDField>(field)) add("fmtbcd", num(f->GetPrecision()));
    if (auto* f = ObjectAs<TBooleanField>(field)) add("values", str(f->GetDisplayValues()));
    if (auto* f = ObjectAs<TDateTimeField>(field)) add("format", str(f->GetDisplayFormat()));
    if (auto* f = ObjectAs<TSQLTimeStampField>(field)) add("format", str(f->GetDisplayFormat()));
    if (auto* f = ObjectAs<TBlobField>(field)) add("modified", num(f->GetModified()));
    return text;
}

// An automatic field kept over a close opens again as the same object with the settings a
// new one has, whatever was set on it: during the open, or on the closed field itself, which
// the closed dataset no longer lists. The definitions stay the same objects over the close.
TEST(DataSetFields, AutomaticFields_ReopenWithTheSettingsOfNewOnes) {
    auto owner = NewOwner();
    struct Case {
        const char* what;
        ColumnSpec column;
        // True applies the change after Close, to the field that the dataset keeps aside; false
        // applies it while the dataset is open.
        bool whileClosed;
        std::function<void(TField*)> change;
    };
    const ColumnSpec text{u"T", ftString, 10}, integer{u"I", ftInteger}, real{u"F", ftFloat};
    const Case cases[] = {
        {"name", text, true, [](TField* f) { f->SetFieldName(u"other"); }},
        {"size", text, true, [](TField* f) { f->SetSize(20); }},
        {"label", text, false, [](TField* f) { f->SetDisplayLabel(u"Text"); }},
        {"origin", text, false, [](TField* f) { f->SetOrigin(u"t.x"); }},
        {"default", text, false, [](TField* f) { f->SetDefaultExpression(u"'x'"); }},
        {"autogen", text, false, [](TField* f) { f->SetAutoGenerateValue(arDefault); }},
        {"constraint", text, false, [](TField* f) { f->SetCustomConstraint(u"T > 1"); }},
        {"message", text, false, [](TField* f) { f->SetConstraintErrorMessage(u"no"); }},
        {"imported", text, false, [](TField* f) { f->SetImportedConstraint(u"T < 9"); }},
        {"mask", text, false, [](TField* f) { f->SetEditMask(u"000"); }},
        {"keys", text, false, [](TField* f) { f->SetKeyFields(u"T"); }},
        {"lookup keys", text, false, [](TField* f) { f->SetLookupKeyFields(u"K"); }},
        {"lookup result", text, false, [](TField* f) { f->SetLookupResultField(u"K"); }},
        {"width", text, false, [](TField* f) { f->SetDisplayWidth(4); }},
        {"provider", text, false, [](TField* f) { f->SetProviderFlags(pfInKey); }},
        {"required", text, false, [](TField* f) { f->SetRequired(true); }},
        {"read-only", text, false, [](TField* f) { f->SetReadOnly(true); }},
        {"visible", text, false, [](TField* f) { f->SetVisible(false); }},
        {"index", text, false, [](TField* f) { f->SetIsIndexField(true); }},
        {"on change", text, false, [](TField* f) { f->OnChange = [](TField*) {}; }},
        {"on validate", text, false, [](TField* f) { f->OnValidate = [](TField*) {}; }},
        {"on get text", text, false,
         [](TField* f) { f->OnGetText = [](TField*, String&, bool) {}; }},
        {"on set text", text, false,
         [](TField* f) { f->OnSetText = [](TField*, const String&) {}; }},
        {"fixed char", text, false, [](TField* f) { Typed<TStringField>(f)->SetFixedChar(true); }},
        {"display format", integer, false,
         [](TField* f) { Typed<TNumericField>(f)->SetDisplayFormat(u"0.0"); }},
        {"edit format", integer, false,
         [](TField* f) { Typed<TNumericField>(f)->SetEditFormat(u"0"); }},
        {"integer min", integer, false,
         [](TField* f) { Typed<TIntegerField>(f)->SetMinValue(-3); }},
        {"integer max", integer, false, [](TField* f) { Typed<TIntegerField>(f)->SetMaxValue(3); }},
        {"float precision", real, false, [](TField* f) { Typed<TFloatField>(f)->SetPrecision(4); }},
        {"float currency", real, false,
         [](TField* f) { Typed<TFloatField>(f)->SetCurrency(true); }},
        {"float min", real, false, [](TField* f) { Typed<TFloatField>(f)->SetMinValue(-1.5); }},
        {"float max", real, false, [](TField* f) { Typed<TFloatField>(f)->SetMaxValue(1.5); }},
        {"currency field",
         {u"C", ftCurrency},
         false,
         [](TField* f) { Typed<TFloatField>(f)->SetCurrency(false); }},
        {"single precision",
         {u"S", ftSingle},
         false,
         [](TField* f) { Typed<TFloatField>(f)->SetPrecision(3); }},
        {"bcd precision",
         {u"B", ftBCD, 2},
         false,
         [](TField* f) { Typed<TBCDField>(f)->SetPrecision(9); }},
        {"bcd currency",
         {u"B", ftBCD, 2},
         false,
         [](TField* f) { Typed<TBCDField>(f)->SetCurrency(true); }},
        {"bcd min",
         {u"B", ftBCD, 2},
         false,
         [](TField* f) { Typed<TBCDField>(f)->SetMinValue(Currency::FromScaled(-7)); }},
        {"bcd max",
         {u"B", ftBCD, 2},
         false,
         [](TField* f) { Typed<TBCDField>(f)->SetMaxValue(Currency::FromScaled(7)); }},
        {"fmtbcd precision",
         {u"M", ftFMTBcd, 4},
         false,
         [](TField* f) { Typed<TFMTBCDField>(f)->SetPrecision(30); }},
        {"boolean texts",
         {u"Y", ftBoolean},
         false,
         [](TField* f) { Typed<TBooleanField>(f)->SetDisplayValues(u"Ja;Nein"); }},
        {"date format",
         {u"D", ftDate},
         false,
         [](TField* f) { Typed<TDateTimeField>(f)->SetDisplayFormat(u"yyyy"); }},
        {"timestamp format",
         {u"S", ftTimeStamp},
         false,
         [](TField* f) { Typed<TSQLTimeStampField>(f)->SetDisplayFormat(u"yyyy"); }},
        {"blob modified",
         {u"B", ftBlob},
         false,
         [](TField* f) { Typed<TBlobField>(f)->SetModified(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* data = new VectorDataSet(owner.get(), {{u"ID", ftInteger}, c.column});
        // Set before the first open, because the test depends on the definitions outliving the
        // close.
        data->keepFieldDefs = true;
        data->Open();
        TField* field = data->GetFields()->Fields(1);
        // Taken before any change, this is the state that each later open has to restore in full.
        const std::string asNew = Settings(field);
        // Twice: a field taken back once must come back as new again.
        for (int round = 0; round < 2; ++round) {
            if (!c.whileClosed) c.change(field);
            data->Close();
            if (c.whileClosed) c.change(field);
            // Guards the case itself: if the change had no effect on the text, the comparison
            // after the reopen would pass without proving anything. It also shows that the close
            // alone did not undo the change.
            ASSERT_NE(Settings(field), asNew) << "changed nothing";
            data->Open();
            // The pointer must be the same object, or the settings read through it below would say
            // nothing about the field now in use.
            ASSERT_EQ(data->GetFields()->Fields(1), field) << "not taken back";
            EXPECT_EQ(Settings(field), asNew);
            // The search by name must find the field under its column name, also after it was
            // renamed to "other" while closed.
            EXPECT_EQ(data->FindField(c.column.name), field);
        }
        // Frees this case's dataset right away; otherwise the shared owner would keep one for each
        // case until the test ends.
        Free(data);
    }
}

// Definitions changed by hand while the dataset is closed are seen by the next open, also
// where they are the same objects: each field shows its definition, and binds to it.
TEST(DataSetFields, AutomaticFields_FollowDefinitionsChangedWhileClosed) {
    struct Case {
        // Each case changes one property of a definition and names the text that the matching
        // field setting must then show.
        const char* what;
        std::function<void(TFieldDef*)> change;
        std::function<std::string(TField*)> shown;
        std::string expected;
    };
    const Case cases[] = {
        {"name", [](TFieldDef* d) { d->SetName(u"LABEL"); },
         [](TField* f) { return Utf16ToUtf8(f->GetFieldName()); }, "LABEL"},
        {"size", [](TFieldDef* d) { d->SetSize(12); },
         [](TField* f) { return std::to_string(f->GetSize()); }, "12"},
        {"required", [](TFieldDef* d) { d->SetRequired(true); },
         [](TField* f) { return std::to_string(f->GetRequired()); }, "1"},
        {"read-only", [](TFieldDef* d) { d->SetAttributes(faReadonly); },
         [](TField* f) { return std::to_string(f->GetReadOnly()); }, "1"},
        {"internal calc", [](TFieldDef* d) { d->SetInternalCalcField(true); },
         [](TField* f) { return std::to_string(int(f->GetFieldKind())); },
         std::to_string(int(fkInternalCalc))},
        {"fixed type", [](TFieldDef* d) { d->SetDataType(ftFixedChar); },
         [](TField* f) { return std::to_string(ObjectAs<TStringField>(f)->GetFixedChar()); }, "1"},
        {"number", [](TFieldDef* d) { d->SetFieldNo(1); },
         [](TField* f) { return std::to_string(f->GetFieldNo()); }, "1"},
    };
    auto owner = NewOwner();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* data = new VectorDataSet(owner.get(), {{u"ID", ftInteger}, {u"NAME", ftString, 8}});
        data->keepFieldDefs = true;
        // The second open already works with fields and definitions kept from the first, so the
        // change below meets the reuse path and not a first creation.
        for (int open = 0; open < 2; ++open) {
            data->Open();
            data->Close();
        }
        // Item 1 is the definition of NAME. The dataset is closed here, so nothing shows the
        // change until the next open.
        c.change(data->GetFieldDefs()->Items(1));
        data->Open();
        ASSERT_EQ(data->GetFields()->Count(), 2);
        EXPECT_EQ(c.shown(data->GetFields()->Fields(1)), c.expected);
        // The definition of ID was left alone, so its field keeps number 1, even in the case that
        // gives NAME the same number.
        EXPECT_EQ(data->GetFields()->Fields(0)->GetFieldNo(), 1);
        Free(data);
    }
}

// Changes its own fields while an open adds them, as a descendant's handler of the field list
// change may.
class FieldChangingDataSet : public VectorDataSet {
    PLATFORM_CLASS(FieldChangingDataSet, VectorDataSet)
    using VectorDataSet::VectorDataSet;
    // Called from within Open; when it is empty the class behaves as its base does.
    std::function<void(TFields&)> onSecondField;

protected:
    void HandleDataEvent(TDataEvent event, intptr_t info) override {
        VectorDataSet::HandleDataEvent(event, info);
        // The datasets here have two columns, so a count of two means that the last field has just
        // been added and the open is still under way. The base class has handled the event by
        // then.
        if (event == deFieldListChange && onSecondField && GetFields()->Count() == 2)
            onSecondField(*GetFields());
    }
};

// A field renamed or moved while the open adds the fields binds by its name, whether the open
// made the fields or took them back.
TEST(DataSetFields, AutomaticFields_BindByNameWhenTheOpenRenamesOrMovesThem) {
    auto owner = NewOwner();
    for (const bool takenBack : {false, true}) {
        SCOPED_TRACE(takenBack ? "taken back" : "made");
        auto newData = [&] {
            auto* data =
                new FieldChangingDataSet(owner.get(), {{u"ID", ftInteger}, {u"NAME", ftString, 8}});
            data->keepFieldDefs = true;
            // One open and close leaves fields to be taken back. The handler is assigned by the
            // caller after this, so the first round adds its fields undisturbed.
            if (takenBack) {
                data->Open();
                data->Close();
            }
            return data;
        };
        FieldChangingDataSet* renaming = newData();
        renaming->onSecondField = [](TFields& f) { f.Fields(1)->SetFieldName(u"OTHER"); };
        // No column is called OTHER, so the open must fail. Binding by position would have joined
        // the renamed field to NAME without a word.
        EXPECT_EQ(ExpectError([&] { renaming->Open(); }), u"Field 'OTHER' not found");
        EXPECT_FALSE(renaming->GetActive());
        FieldChangingDataSet* moving = newData();
        // Swaps the two fields during the open. Each must still get the number of its own column:
        // NAME now stands first but keeps 2, and ID keeps 1.
        moving->onSecondField = [](TFields& f) { f.SetFieldIndex(f.Fields(1), 0); };
        moving->Open();
        EXPECT_EQ(moving->GetFields()->Fields(0)->GetFieldName(), u"NAME");
        EXPECT_EQ(moving->FieldByName(u"NAME")->GetFieldNo(), 2);
        EXPECT_EQ(moving->FieldByName(u"ID")->GetFieldNo(), 1);
    }
}

TEST(DataSetFields, FieldValues_ReadAndWriteSeveralFieldsAtOnce) {
    auto owner = NewOwner();
    auto* data = new VectorDataSet(owner.get(), {{u"A", ftInteger}, {u"B", ftString, 5}});
    data->Open();
    data->Append();
    // Names are separated by semicolons, and the space after one is ignored. The array supplies
    // the values in the order of the names.
    data->SetFieldValues(u"A; B", VarArrayOf({Variant(4), Variant(u"x")}));
    Variant both = data->GetFieldValues(u"A;B");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(VarArrayGet(both, {0}).AsInteger(), 4);
    EXPECT_EQ(VarArrayGet(both, {1}).AsString(), u"x");
    // A single name gives the plain value, not an array with one element.
    EXPECT_EQ(data->GetFieldValues(u"A").AsInteger(), 4);
}

}  // namespace
}  // namespace qvtest
