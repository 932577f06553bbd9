/*
 * Checks how a parameter descriptor holds a scalar, an array with a value per row or a BLOB
 * object, and how null flags, row counts and range checks follow from that. Array tests keep the
 * caller's Variant array beside the descriptor, because the descriptor refers to that array and
 * writes go through to it. Object tests watch reference counts, since row objects are counted
 * while a single object is not. The encryption tests set a type and an encryptor first and a value
 * last, then compare what the fake encryptor was told and what the descriptor stores. Shorter
 * tests cover buffer release, lookup by name and the parameter info collection.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "driver/CRAccess.h"
#include "driver/CRAccessParamRows.h"
#include "platform/Exceptions.h"
#include "platform/Variants.h"

namespace {

using dal::TBlob;
using dal::TParamDesc;
using dal::TSharedObject;
using Bytes = std::vector<uint8_t>;
using dal::test::FakeEncryptor;
using platform::String;
using platform::Variant;

// Holds one reference to a shared object for the length of a test.
template <class T>
struct Held {
    // Takes no reference of its own. A new shared object starts with a count of 1, and that is the
    // one the destructor gives back; other holders can keep the object alive beyond it.
    explicit Held(T* object) : ptr(object) {}
    ~Held() { TSharedObject::Release(ptr); }
    T* operator->() const { return ptr; }
    T* get() const { return ptr; }
    T* ptr;
};

Bytes BytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Copies the UTF-16 units as they lie in memory, two bytes each, so "ab" gives four bytes.
Bytes BytesOf(platform::StringView text) {
    auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return {p, p + text.size() * sizeof(char16_t)};
}

// The type decides how the bytes are taken. UTF-16 text has to be caught before the last line,
// because AsAnsiString would convert it and the result would no longer be the stored bytes.
Bytes BytesOfVariant(const Variant& value) {
    if (value.Type() == (platform::varArray | platform::varByte)) {
        auto* p = static_cast<const uint8_t*>(platform::VarArrayLock(value));
        return {p, p + platform::VarArrayDataSize(value)};
    }
    if (value.Type() == platform::varUString) return BytesOf(value.AsString());
    return BytesOf(value.AsAnsiString());
}

// Runs `action` and answers the message of the ERangeError it raised, or "" when none.
std::string RangeErrorOf(const std::function<void()>& action) {
    // An exception of another type passes through and fails the test, so a row refused for a
    // different reason does not count as a range error.
    try {
        action();
    } catch (const platform::ERangeError& e) {
        return e.what();
    }
    return "";
}

TEST(ParamDesc, NewDescriptorReadsNullBoundOneRowUnknownType) {
    TParamDesc desc;
    // Null although the value is Empty. After SetNull(false) a scalar is Empty as well but reads
    // as not null, so the flag cannot be worked out from the value's type alone.
    EXPECT_TRUE(desc.GetNull());
    EXPECT_TRUE(desc.GetIsBound());
    EXPECT_EQ(desc.GetArraySize(), 1);
    EXPECT_EQ(desc.GetDataType(), dal::dtUnknown);
    EXPECT_EQ(desc.GetParamType(), dal::pdUnknown);
    EXPECT_TRUE(desc.GetValue().IsEmpty());
    EXPECT_EQ(desc.GetObject(), nullptr);
    EXPECT_FALSE(desc.NeedAssignScalarValues());
    EXPECT_FALSE(desc.NeedAssignObjectValues());
}

TEST(ParamDesc, ArrayOfThreeServesTheCallersElementsAndSeesLaterChanges) {
    TParamDesc desc;
    Variant rows = platform::VarArrayOf({Variant(10), Variant(20), Variant(30)});
    // The descriptor keeps a reference to the array, not a copy, so the array has to stay alive
    // while the descriptor is read or written.
    desc.SetValue(rows);
    EXPECT_EQ(desc.GetArraySize(), 3);
    EXPECT_FALSE(desc.GetNull());
    EXPECT_EQ(desc.GetItemValue(2).AsInteger(), 30);

    platform::VarArrayPut(rows, Variant(33), {2});
    EXPECT_EQ(desc.GetItemValue(2).AsInteger(), 33);

    // Writes go into the caller's array as well.
    desc.SetItemValue(1, Variant(22));
    EXPECT_EQ(platform::VarArrayGet(rows, {1}).AsInteger(), 22);
    EXPECT_EQ(desc.GetItemPtr(0)->AsInteger(), 10);
}

TEST(ParamDesc, ItemIndexIsCheckedAgainstTheRows) {
    struct Case {
        const char* name;
        // The array is passed in from outside because the descriptor refers to it after the set-up
        // has returned; an array local to the lambda would be gone by then.
        std::function<void(TParamDesc&, Variant&)> setUp;
        int index;
        bool accepted;
    };
    auto scalar = [](TParamDesc& d, Variant&) { d.SetValue(Variant(5)); };
    auto threeRows = [](TParamDesc& d, Variant& rows) {
        rows = platform::VarArrayOf({Variant(1), Variant(2), Variant(3)});
        d.SetValue(rows);
    };
    auto emptyArray = [](TParamDesc& d, Variant& rows) {
        // A high bound of -1 over a low bound of 0 gives -1 - 0 + 1 = 0 elements.
        rows = platform::VarArrayCreate({0, -1}, platform::varVariant);
        d.SetValue(rows);
    };
    auto lowBoundOne = [](TParamDesc& d, Variant& rows) {
        // The rows still count from 0, so row 2 is the element with index 3 and row 3 is already
        // past the end.
        rows = platform::VarArrayCreate({1, 3}, platform::varVariant);
        d.SetValue(rows);
    };
    const Case cases[] = {
        {"scalar row 0", scalar, 0, true},
        {"scalar row 1", scalar, 1, false},
        {"scalar row -1", scalar, -1, false},
        {"three rows, row 2", threeRows, 2, true},
        {"three rows, row 3", threeRows, 3, false},
        {"three rows, row -1", threeRows, -1, false},
        {"empty array row 0", emptyArray, 0, false},
        {"bounds 1..3, row 2", lowBoundOne, 2, true},
        {"bounds 1..3, row 3", lowBoundOne, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TParamDesc desc;
        Variant rows;
        c.setUp(desc, rows);
        std::string error = RangeErrorOf([&] { desc.GetItemPtr(c.index); });
        EXPECT_EQ(error, c.accepted ? "" : "Array index out of range");
        // An accepted row ends here. For a refused one, the value getter and both setters must
        // give the same message, so that no accessor reaches outside the array.
        if (c.accepted) continue;
        EXPECT_EQ(RangeErrorOf([&] { desc.GetItemValue(c.index); }), "Array index out of range");
        EXPECT_EQ(RangeErrorOf([&] { desc.SetItemValue(c.index, Variant(1)); }),
                  "Array index out of range");
        EXPECT_EQ(RangeErrorOf([&] { desc.SetItemObject(c.index, nullptr); }),
                  "Array index out of range");
    }
}

TEST(ParamDesc, OneElementArrayServesItsElementNotTheArray) {
    TParamDesc desc;
    Variant rows = platform::VarArrayOf({Variant(7)});
    desc.SetValue(rows);
    // The same size as for a scalar, so the size does not tell whether the value is an array. Row
    // 0 must still lead to the element.
    EXPECT_EQ(desc.GetArraySize(), 1);
    EXPECT_EQ(desc.GetItemValue(0).AsInteger(), 7);
    // Equal addresses show that the element itself is served and not a copy of it.
    EXPECT_EQ(desc.GetItemPtr(0), platform::VarArrayElementPtr(rows, {0}));
    EXPECT_FALSE(desc.GetItemNull(0));

    // A Null for the row goes into the element; the reference to the array stays.
    desc.SetItemNull(0, true);
    // The element is set to Empty, not Null, and yet the row reads as null: both forms count as
    // null in a row.
    EXPECT_TRUE(platform::VarArrayGet(rows, {0}).IsEmpty());
    EXPECT_TRUE(desc.GetItemNull(0));
    // For a scalar this would leave an Empty value. Here the value has to remain the reference to
    // the array, or the rows would be lost.
    desc.SetNull(false);
    EXPECT_EQ(desc.GetValue().Type(), platform::varByRef | platform::varVariant);
}

TEST(ParamDesc, ArrayWithLowBoundOneCountsItsElementsFromTheLowBound) {
    TParamDesc desc;
    Variant rows = platform::VarArrayCreate({1, 3}, platform::varVariant);
    // The stored numbers are the index times 100, so row 0 reads 100 from index 1 and row 2 reads
    // 300 from index 3.
    for (int i = 1; i <= 3; ++i) platform::VarArrayPut(rows, Variant(i * 100), {i});
    desc.SetValue(rows);
    EXPECT_EQ(desc.GetArraySize(), 3);
    EXPECT_EQ(desc.GetItemValue(0).AsInteger(), 100);
    EXPECT_EQ(desc.GetItemValue(2).AsInteger(), 300);
}

TEST(ParamDesc, EmptyArrayReadsNullAndHasNoRows) {
    TParamDesc desc;
    Variant rows = platform::VarArrayCreate({0, -1}, platform::varVariant);
    desc.SetValue(rows);
    EXPECT_EQ(desc.GetArraySize(), 0);
    // As a whole the parameter is null, but it has no row 0 to ask about, so the row question is a
    // range error and not true.
    EXPECT_TRUE(desc.GetNull());
    EXPECT_EQ(RangeErrorOf([&] { desc.GetItemNull(0); }), "Array index out of range");
}

TEST(ParamDesc, ArrayShortenedByTheCallerIsNotReadPastItsEnd) {
    TParamDesc desc;
    Variant rows = platform::VarArrayOf({Variant(1), Variant(2), Variant(3)});
    desc.SetValue(rows);
    // The new high bound is 0, which leaves one element. The descriptor saw three when the value
    // was set, so the check has to look at the array's present bounds as well; row 0 still reads.
    platform::VarArrayRedim(rows, 0);
    EXPECT_EQ(RangeErrorOf([&] { desc.GetItemValue(1); }), "Array index out of range");
    EXPECT_EQ(desc.GetItemValue(0).AsInteger(), 1);
}

// A batch reads its rows through TParamRows, which looks the array up once: it must give the
// very Variant and the null flag GetItemPtr and GetItemNull give, and refuse the same rows, for
// every form of value.
TEST(ParamDesc, BatchRowsReadAsTheItemAccessorsForEveryForm) {
    struct Case {
        const char* name;
        std::function<void(TParamDesc&, Variant&)> setUp;
    };
    auto threeRows = [](TParamDesc& d, Variant& rows) {
        rows = platform::VarArrayOf({Variant(1), platform::Null(), Variant()});
        d.SetValue(rows);
    };
    const Case cases[] = {
        {"scalar", [](TParamDesc& d, Variant&) { d.SetValue(Variant(5)); }},
        {"null scalar", [](TParamDesc& d, Variant&) { d.SetValue(platform::Null()); }},
        {"scalar of three rows",
         [](TParamDesc& d, Variant&) {
             d.SetValue(Variant(String(u"x")));
             d.SetArraySize(3);
         }},
        {"three rows with Null and Empty", threeRows},
        {"three rows of which two are bound",
         [&](TParamDesc& d, Variant& rows) {
             threeRows(d, rows);
             // Fewer rows bound than the array holds: row 2 exists in the array but lies outside
             // the batch.
             d.SetArraySize(2);
         }},
        {"bounds 1..3",
         [](TParamDesc& d, Variant& rows) {
             rows = platform::VarArrayCreate({1, 3}, platform::varVariant);
             // Index 2 is row 1 here; rows 0 and 2 stay unassigned.
             platform::VarArrayPut(rows, Variant(7), {2});
             d.SetValue(rows);
         }},
        {"empty array",
         [](TParamDesc& d, Variant& rows) {
             rows = platform::VarArrayCreate({0, -1}, platform::varVariant);
             d.SetValue(rows);
         }},
        {"shortened by the caller",
         [&](TParamDesc& d, Variant& rows) {
             threeRows(d, rows);
             platform::VarArrayRedim(rows, 0);
         }},
        {"two dimensions",
         [](TParamDesc& d, Variant& rows) {
             // No outcome is written down for this form. Whatever GetItemPtr does, with or without
             // an error, is what the batch reader has to do too.
             rows = platform::VarArrayCreate({0, 1, 0, 1}, platform::varVariant);
             d.SetValue(rows);
         }},
        {"BLOB rows",
         [](TParamDesc& d, Variant& rows) {
             d.SetDataType(dal::dtBlob);
             rows = platform::VarArrayOf({Variant(), Variant(), Variant()});
             d.SetValue(rows);
             // Both guards end with this lambda. The blobs live on only through the references
             // that SetItemObject takes for the rows.
             Held<TBlob> empty(new TBlob());
             Held<TBlob> full(new TBlob());
             full->SetAsAnsiString("data");
             d.SetItemObject(0, empty.get());
             d.SetItemObject(1, full.get());
         }},
    };
    // Catches more than RangeErrorOf does, so a refusal of another kind is compared by its message
    // as well.
    auto errorOf = [](const std::function<void()>& action) -> std::string {
        try {
            action();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TParamDesc desc;
        Variant rows;
        c.setUp(desc, rows);
        // Built after the set-up is complete, because the array is looked up once at this point.
        // In the shortened case the array has already been cut down.
        const dal::TParamRows batch(desc);
        // Runs past both ends of a three-row batch, from -1 to 4, so refusals are compared as well
        // as values.
        for (int row = -1; row <= 4; ++row) {
            SCOPED_TRACE(row);
            const std::string error = errorOf([&] { desc.GetItemPtr(row); });
            EXPECT_EQ(errorOf([&] { batch.Value(row); }), error);
            EXPECT_EQ(errorOf([&] { batch.IsNull(row); }), errorOf([&] { desc.GetItemNull(row); }));
            if (!error.empty()) continue;
            // The addresses are compared, not the contents: a batch must read the caller's Variant
            // itself.
            EXPECT_EQ(&batch.Value(row), desc.GetItemPtr(row));
            EXPECT_EQ(batch.IsNull(row), desc.GetItemNull(row));
        }
        if (c.name == std::string("BLOB rows")) {
            // Setting a row to nullptr is what gives back the reference the row took on its blob,
            // so both rows are cleared before the descriptor and the array go away.
            desc.SetItemObject(0, nullptr);
            desc.SetItemObject(1, nullptr);
        }
    }
}

TEST(ParamDesc, NullFlagsOfAScalar) {
    TParamDesc desc;
    desc.SetValue(Variant(String(u"x")));
    EXPECT_FALSE(desc.GetNull());

    // Clearing the null flag of a row that is not null must leave its value alone.
    desc.SetItemNull(0, false);
    EXPECT_FALSE(desc.GetNull());
    EXPECT_EQ(desc.GetValue().AsString(), u"x");

    desc.SetItemNull(0, true);
    EXPECT_TRUE(desc.GetNull());
    EXPECT_TRUE(desc.GetValue().IsNull());

    // Unassigned, not an empty text.
    desc.SetNull(false);
    EXPECT_FALSE(desc.GetNull());
    EXPECT_EQ(desc.GetValue().Type(), platform::varEmpty);

    desc.SetItemValue(0, platform::Null());
    EXPECT_TRUE(desc.GetNull());
}

TEST(ParamDesc, ObjectHolderKeepsTheObjectThroughNullChanges) {
    TParamDesc desc;
    desc.SetDataType(dal::dtBlob);
    Held<TBlob> blob(new TBlob());
    desc.SetObject(blob.get());
    EXPECT_EQ(desc.GetObject(), blob.get());
    EXPECT_EQ(blob->GetRefCount(), 1);  // the holder takes no reference
    // The null flag and the object are separate here: marking the parameter null must not drop the
    // pointer.
    desc.SetNull(true);
    EXPECT_EQ(desc.GetObject(), blob.get());

    desc.SetValue(Variant(3));
    // Once a plain value has replaced the object, asking for one is an error. A new descriptor,
    // which has had neither, answers nullptr instead.
    EXPECT_THROW(desc.GetObject(), platform::EAssertionFailed);
}

TEST(ParamDesc, RowObjectsAreCountedAndReleased) {
    TParamDesc desc;
    desc.SetDataType(dal::dtBlob);
    Variant rows = platform::VarArrayOf({Variant(), Variant()});
    desc.SetValue(rows);
    Held<TBlob> first(new TBlob());
    Held<TBlob> second(new TBlob());
    first->SetAsAnsiString("data");

    desc.SetItemObject(0, first.get());
    // One reference belongs to the guard and one to the row.
    EXPECT_EQ(first->GetRefCount(), 2);
    EXPECT_EQ(desc.GetItemObject(0), first.get());
    EXPECT_FALSE(desc.GetItemNull(0));
    EXPECT_TRUE(desc.GetItemNull(1));  // no object

    desc.SetItemObject(0, first.get());  // the same object: nothing changes
    EXPECT_EQ(first->GetRefCount(), 2);

    // The row gives back its reference to the first blob, 2 to 1, and takes one on the second, 1
    // to 2. The null flag then follows the blob: the second was never given data, so the row reads
    // null although it has an object.
    desc.SetItemObject(0, second.get());
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(second->GetRefCount(), 2);
    EXPECT_TRUE(desc.GetItemNull(0));  // its BLOB is Null

    desc.SetItemObject(0, nullptr);
    EXPECT_EQ(second->GetRefCount(), 1);
    EXPECT_TRUE(platform::VarArrayGet(rows, {0}).IsNull());
    EXPECT_EQ(desc.GetItemObject(0), nullptr);
}

TEST(ParamDesc, SetItemNullOfAnObjectRowClearsItsBlob) {
    TParamDesc desc;
    desc.SetDataType(dal::dtMemo);
    Variant rows = platform::VarArrayOf({Variant()});
    desc.SetValue(rows);
    Held<TBlob> blob(new TBlob());
    blob->SetAsAnsiString("text");
    desc.SetItemObject(0, blob.get());
    // With an object in the row, the blob is cleared and the row keeps pointing to it. The caller
    // sees this in its own blob, whereas in a row with a plain value only the element changes.
    desc.SetItemNull(0, true);
    EXPECT_TRUE(blob->IsNull());
    EXPECT_EQ(desc.GetItemObject(0), blob.get());
    desc.SetItemObject(0, nullptr);
}

TEST(ParamDesc, AssignCopiesTheDescriptionNotTheValue) {
    TParamDesc source;
    source.SetName(u"Amount");
    source.SetDataType(dal::dtFloat);
    source.SetSubDataType(4);
    source.SetParamType(dal::pdInputOutput);
    source.SetSize(8);
    source.SetScale(2);
    source.SetValue(Variant(1.5));
    source.SetIsBound(false);
    source.SetConvertEOL(true);
    source.SetNational(true);
    source.SetArraySize(4);

    TParamDesc dest;
    dest.Assign(&source);
    EXPECT_EQ(dest.GetName(), u"Amount");
    EXPECT_EQ(dest.GetDataType(), dal::dtFloat);
    EXPECT_EQ(dest.GetSubDataType(), 4);
    EXPECT_EQ(dest.GetParamType(), dal::pdInputOutput);
    EXPECT_EQ(dest.GetSize(), 8);
    // The null flag is copied although the value is not: a new descriptor reads null, but this one
    // reads not null while its value is still Empty.
    EXPECT_FALSE(dest.GetNull());
    EXPECT_FALSE(dest.GetIsBound());
    EXPECT_TRUE(dest.GetConvertEOL());
    EXPECT_TRUE(dest.GetNational());
    // Scale and row count are not taken over: the source has 2 and 4, the copy keeps the defaults
    // 0 and 1.
    EXPECT_EQ(dest.GetScale(), 0);
    EXPECT_EQ(dest.GetArraySize(), 1);
    EXPECT_TRUE(dest.GetValue().IsEmpty());
}

// Counts FreeBuffer calls the way a driver's bind buffers would see them.
class BufferedParamDesc : public TParamDesc {
public:
    // The counter lives outside the object, so it can still be read after the descriptor has been
    // freed.
    explicit BufferedParamDesc(int& frees) : fFrees(frees) {}
    void FreeBuffer() override { ++fFrees; }

private:
    int& fFrees;
};

TEST(ParamDesc, BuffersAreFreedBeforeTheirShapeChangesAndAtTheEnd) {
    int frees = 0;
    auto* desc = new BufferedParamDesc(frees);
    desc->SetDataType(dal::dtInt32);  // one row: no driver buffer to drop
    desc->SetSize(4);
    EXPECT_EQ(frees, 0);
    desc->SetArraySize(10);
    EXPECT_EQ(frees, 1);
    desc->SetArraySize(10);
    EXPECT_EQ(frees, 1);
    // With ten rows, each real change drops the buffer once: the new type makes it 2 and the new
    // size 3. Setting size 8 again changes nothing and must not free.
    desc->SetDataType(dal::dtInt64);
    desc->SetSize(8);
    desc->SetSize(8);
    EXPECT_EQ(frees, 3);
    desc->Clear();
    EXPECT_EQ(desc->GetArraySize(), 1);
    platform::Free(desc);
    // Clear and the final Free add one call between them, taking the count from 3 to 4.
    EXPECT_EQ(frees, 4);
}

// A driver that tells its longest string.
class SizedConnection : public dal::test::FakeConnection {
    PLATFORM_CLASS(SizedConnection, dal::test::FakeConnection)

    SizedConnection() : FakeConnection("sized", nullptr) {}
    bool GetProp(int prop, Variant& value) override {
        // Other properties go to the base class, so the two connections in the test below differ
        // in this answer.
        if (prop != dal::prMaxStringSize) return FakeConnection::GetProp(prop, value);
        value = int32_t(8000);
        return true;
    }
};

TEST(ParamDesc, MaxStringSizeIsTheConnections) {
    TParamDesc desc;
    auto base = dal::test::MakeConnection("base");
    // A connection that does not tell its limit gives 0, so callers have to read 0 as unknown and
    // not as a length.
    EXPECT_EQ(desc.GetMaxStringSize(base.get()), 0);
    std::unique_ptr<SizedConnection> sized(platform::Create<SizedConnection>());
    EXPECT_EQ(desc.GetMaxStringSize(sized.get()), 8000);
}

TEST(ParamDesc, FindParamIgnoresCase) {
    dal::TParamDescs params;
    auto* id = new TParamDesc();
    id->SetName(u"Id");
    params.Add(id);
    auto* name = new TParamDesc();
    name->SetName(u"Name");
    params.Add(name);

    EXPECT_EQ(params.FindParam(u"ID"), id);
    EXPECT_EQ(params.ParamByName(u"name"), name);
    // FindParam answers nullptr for an unknown name, while ParamByName raises. Use the first where
    // a parameter may be absent.
    EXPECT_EQ(params.FindParam(u"Other"), nullptr);
    EXPECT_THROW(params.ParamByName(u"Other"), platform::EAssertionFailed);
}

TEST(ParamDesc, ParamInfoAssignCopiesAllFields) {
    dal::TDAParamsInfo infos;
    dal::TDAParamInfo* source = infos.Add();
    TParamDesc desc;
    dal::WideStringBuilder builder(16);
    // The cast only supplies an address that can be recognised later. It is compared and not
    // dereferenced, so the object behind it need not be a field descriptor.
    source->FieldDesc = reinterpret_cast<dal::TCRFieldDesc*>(&builder);
    source->Old = true;
    source->ParamName = u"OLD_ID";
    source->ParamType = dal::pdInput;
    source->ParamRef = &desc;
    source->SB = &builder;
    source->StartPosition = 27;
    source->EndPosition = 28;

    dal::TDAParamInfo* dest = infos.Add();
    // Copies the fields into the item already at index 1. The item itself stays in place, so dest
    // remains valid and keeps its collection.
    infos.SetItem(1, source);
    EXPECT_EQ(dest->FieldDesc, source->FieldDesc);
    EXPECT_TRUE(dest->Old);
    EXPECT_EQ(dest->ParamName, u"OLD_ID");
    EXPECT_EQ(dest->ParamType, dal::pdInput);
    EXPECT_EQ(dest->ParamRef, &desc);
    EXPECT_EQ(dest->SB, &builder);
    EXPECT_EQ(dest->StartPosition, 27);
    EXPECT_EQ(dest->EndPosition, 28);

    EXPECT_EQ(infos.Count(), 2);
    EXPECT_EQ(dest->GetCollection(), &infos);
    // Frees the source and moves dest from index 1 to index 0, so source must not be used below
    // and index 1 is now out of range.
    infos.Delete(0);
    EXPECT_EQ(infos.Count(), 1);
    EXPECT_EQ(infos.Items(0), dest);
    EXPECT_THROW(infos.GetItem(1), platform::EListError);
}

// ---------------------------------------------------------------------------------------
// Encryption on the way in

struct EncryptCase {
    const char* name;
    // The declared type, which can differ from the one the encryptor is told: the extended string
    // types go as plain ones, and byte and BLOB types go as dtBytes.
    uint16_t dataType;
    Variant value;
    uint16_t encryptorType;  // what the encryptor is told
    Bytes plain;             // the bytes it receives
};

// Names the case instead of dumping its bytes.
void PrintTo(const EncryptCase& c, std::ostream* os) {
    *os << c.name;
}

class ParamDescEncrypt : public ::testing::TestWithParam<EncryptCase> {};

TEST_P(ParamDescEncrypt, ValueReachesTheEncryptorInItsStoredForm) {
    const EncryptCase& c = GetParam();
    // The descriptor's encryption method refers to this object, so it is declared first and
    // outlives the descriptor.
    FakeEncryptor encryptor;
    TParamDesc desc;
    desc.SetDataType(c.dataType);
    desc.SetEncryptor(dal::TCREncryptorUtils::Encryptor(&encryptor));
    desc.SetValue(c.value);

    // Exactly one call, and the test stops here otherwise, since the lines below index Calls[0].
    ASSERT_EQ(encryptor.Calls.size(), 1u);
    EXPECT_EQ(encryptor.Calls[0].DataType, c.encryptorType);
    EXPECT_EQ(encryptor.Calls[0].Plain, c.plain);
    EXPECT_EQ(BytesOfVariant(desc.GetValue()), FakeEncryptor::Seal(c.plain));
    EXPECT_FALSE(desc.GetNull());
}

// The first byte is zero, so code that took the data for a C string would see nothing of it.
const Bytes RawBytes = {0x00, 0xFF, 0x10};

// The value is brought into the declared type's form before it is encrypted. The number 42 goes as
// the two characters "42" and not as a binary integer, and the 8-bit text "ab" in a wide parameter
// goes as four bytes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ParamDescEncrypt,
    ::testing::Values(
        EncryptCase{"AStrFromText", dal::dtAStr, Variant(String(u"abc")), dal::dtAStr,
                    BytesOf(std::string("abc"))},
        EncryptCase{"ExtAStrFromNumber", dal::dtExtAStr, Variant(42), dal::dtAStr,
                    BytesOf(std::string("42"))},
        EncryptCase{"WStr", dal::dtWStr, Variant(String(u"\u03a9x")), dal::dtWStr,
                    BytesOf(String(u"\u03a9x"))},
        EncryptCase{"ExtWStrFromAnsi", dal::dtExtWStr, Variant(platform::AnsiString("ab")),
                    dal::dtWStr, BytesOf(String(u"ab"))},
        EncryptCase{"BytesFromByteArray", dal::dtVarBytes,
                    platform::VarArrayOfBytes(RawBytes.data(), RawBytes.size()), dal::dtBytes,
                    RawBytes},
        EncryptCase{"BytesFromText", dal::dtBytes, Variant(String(u"xy")), dal::dtBytes,
                    BytesOf(std::string("xy"))},
        EncryptCase{"BlobFromText", dal::dtBlob, Variant(String(u"blob")), dal::dtBytes,
                    BytesOf(std::string("blob"))},
        // A memo keeps every character: UTF-16 text goes as a wide memo, 8-bit as a memo.
        EncryptCase{"MemoFromUnicodeText", dal::dtMemo, Variant(String(u"\u03a9mega")),
                    dal::dtWideMemo, BytesOf(String(u"\u03a9mega"))},
        EncryptCase{"MemoFromAnsiText", dal::dtMemo, Variant(platform::AnsiString("plain")),
                    dal::dtMemo, BytesOf(std::string("plain"))},
        EncryptCase{"WideMemoFromAnsiText", dal::dtWideMemo, Variant(platform::AnsiString("wide")),
                    dal::dtWideMemo, BytesOf(String(u"wide"))}),
    [](const ::testing::TestParamInfo<EncryptCase>& info) { return info.param.name; });

TEST(ParamDesc, EncryptorAnsweringLengthZeroLeavesTheValuePlain) {
    FakeEncryptor encryptor;
    encryptor.Decline = true;
    TParamDesc desc;
    desc.SetDataType(dal::dtWStr);
    desc.SetEncryptor(dal::TCREncryptorUtils::Encryptor(&encryptor));
    desc.SetValue(Variant(String(u"secret")));
    // The encryptor was asked once, so the plain value is the outcome of its answer and not of
    // skipping the call.
    EXPECT_EQ(encryptor.Calls.size(), 1u);
    EXPECT_EQ(desc.GetValue().AsString(), u"secret");
}

TEST(ParamDesc, EncryptionSkipsNullAndRefusesOtherTypes) {
    FakeEncryptor encryptor;
    TParamDesc desc;
    desc.SetEncryptor(dal::TCREncryptorUtils::Encryptor(&encryptor));
    desc.SetDataType(dal::dtInt32);
    // An integer parameter accepts Null even with an encryptor set. Null has to be recognised
    // before the type is checked, or this call would raise the error expected below.
    desc.SetValue(platform::Null());
    EXPECT_TRUE(desc.GetNull());
    EXPECT_TRUE(encryptor.Calls.empty());

    try {
        desc.SetValue(Variant(5));
        // FAIL returns from the test and throws nothing, so the catch below cannot hide it.
        FAIL() << "an integer was encrypted";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), u"Data type cannot be encrypted: 9");
    }
}

TEST(ParamDesc, RowValuesAreEncryptedOneByOne) {
    FakeEncryptor encryptor;
    TParamDesc desc;
    desc.SetDataType(dal::dtAStr);
    desc.SetEncryptor(dal::TCREncryptorUtils::Encryptor(&encryptor));
    Variant rows = platform::VarArrayOf({Variant(), Variant()});
    desc.SetValue(rows);
    EXPECT_TRUE(encryptor.Calls.empty());  // the array itself is no value
    // Encryption happens as the row is written through the descriptor, and the sealed value lands
    // in the caller's array.
    desc.SetItemValue(1, Variant(platform::AnsiString("k")));
    EXPECT_EQ(BytesOfVariant(platform::VarArrayGet(rows, {1})), FakeEncryptor::Seal("k"));
}

TEST(ParamDesc, ObjectsAreEncryptedAsAClone) {
    // The type told depends on the declared type and on the blob: a dtMemo parameter goes as
    // dtMemo with an 8-bit blob but as dtWideMemo with a Unicode one, while dtBlob goes as
    // dtBytes.
    struct Case {
        uint16_t dataType;
        bool unicode;
        uint16_t encryptorType;
    };
    const Case cases[] = {
        {dal::dtBlob, false, dal::dtBytes},
        {dal::dtMemo, false, dal::dtMemo},
        {dal::dtWideMemo, true, dal::dtWideMemo},
        {dal::dtMemo, true, dal::dtWideMemo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataType << (c.unicode ? " unicode" : ""));
        FakeEncryptor encryptor;
        TParamDesc desc;
        desc.SetDataType(c.dataType);
        desc.SetEncryptor(dal::TCREncryptorUtils::Encryptor(&encryptor));
        Held<TBlob> blob(new TBlob(c.unicode));
        blob->SetAsString(u"memo \u03a9");
        // The expected bytes are taken from the blob itself, because the form they have depends on
        // whether it stores 8-bit or UTF-16 text.
        const Bytes plain = blob->GetAsBytes();

        desc.SetObject(blob.get());
        ASSERT_EQ(encryptor.Calls.size(), 1u);
        EXPECT_EQ(encryptor.Calls[0].DataType, c.encryptorType);
        EXPECT_EQ(encryptor.Calls[0].Plain, plain);
        auto* encrypted = dynamic_cast<TBlob*>(desc.GetObject());
        ASSERT_NE(encrypted, nullptr);
        EXPECT_NE(encrypted, blob.get());
        EXPECT_EQ(encrypted->GetAsBytes(), FakeEncryptor::Seal(plain));
        EXPECT_EQ(blob->GetAsBytes(), plain);  // the caller's BLOB is untouched

        // A second object replaces the kept clone.
        desc.SetObject(blob.get());
        // The second call encrypts again from the caller's plain blob, which the first call left
        // unchanged; the kept clone is not reused.
        EXPECT_EQ(encryptor.Calls.size(), 2u);
    }
}

TEST(ParamDesc, EncryptorsMethodsReachTheComponent) {
    FakeEncryptor encryptor;
    dal::TEncryptionMethod encrypt = dal::TCREncryptorUtils::Encryptor(&encryptor);
    dal::TDecryptionMethod decrypt = dal::TCREncryptorUtils::Decryptor(&encryptor);
    const std::string plain = "value";
    // The length goes both ways: it enters as the 5 bytes of the plain text and comes back as the
    // length of the sealed value.
    uint32_t length = uint32_t(plain.size());
    Variant sealed = encrypt(reinterpret_cast<const uint8_t*>(plain.data()), dal::dtBytes, length);
    Bytes buffer = BytesOfVariant(sealed);
    ASSERT_EQ(length, buffer.size());

    // Starts as an error, so ddtDecrypted below can only have been set by the call.
    dal::TCRDecryptedDataType status = dal::ddtError;
    decrypt(buffer.data(), dal::dtBytes, length, status);
    EXPECT_EQ(status, dal::ddtDecrypted);
    // Decryption works in place and shortens the length. The buffer keeps its old size, so only
    // its first length bytes are the text.
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), plain);

    // The buffer now begins with plain text. Data that is not sealed is reported as
    // ddtNonEncrypted, which lets a reader tell it from a failed decryption.
    decrypt(buffer.data(), dal::dtBytes, length, status);
    EXPECT_EQ(status, dal::ddtNonEncrypted);
}

}  // namespace
