// Comparison in the record store: a key of a known data type against a field value, one
// field of two records with Null order, and the string comparers' options.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MemDataTestStore.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataRecords.h"
#include "platform/Bcd.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

using namespace dal;
using memdata_test::TestStore;
using platform::String;
using platform::Variant;

namespace {

// Lies outside the -1 to 1 that SignOf returns, so it can't be mistaken for an expected sign. The
// table loop tests for it and then only requires a nonzero result.
constexpr int NonZero = 2;  // any order, as long as the values differ

// Reduces a comparison result to -1, 0 or 1, so the tests fix its direction and not its magnitude.
int SignOf(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

Variant Bytes(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    return platform::VarArrayOfBytes(v.data(), v.size());
}

// Goes through decimal text because a double could not carry all the digits of a value such as
// -12345678901234567890.5.
Variant Fmt(const char16_t* text) {
    return platform::VarFMTBcdCreate(platform::StrToBcd(text));
}

// One row of the comparison table: a field definition with its stored value, a key with its own
// type, and the outcome for that pair.
struct Case {
    const char* what;
    uint16_t fieldType;
    uint16_t fieldLength;
    Variant field;
    uint16_t keyType;
    Variant key;
    TCompareOptions options;
    // Sign of the key relative to the field, not the reverse: key 5 against field 7 gives -1.
    // NonZero stands for a difference in either direction.
    int expected;
    // Goes into the field definition, while trimFixed is a switch on the store. Both default to
    // false, so only the rows about fixed text spell them out.
    bool fixed = false;
    bool trimFixed = false;
};

// The key lives in a buffer of its own type, as the dataset builds key buffers.
int CompareCase(const Case& c) {
    // Each case gets a fresh store with one field, so the trim switch and the buffers of one row
    // can't affect the next.
    TestStore store({{u"F", c.fieldType, c.fieldLength, 0, c.fixed}});
    store.SetTrimFixedChar(c.trimFixed);
    auto buf = store.NewBuffer();
    store.PutFieldAsVariant(store.Field(0), buf.get(), c.field, true);

    // A text key is sized from its own text plus a terminator, not from the field: "10" against an
    // integer field of length 0 needs 3. Other key types reuse the field's length.
    uint16_t keyLength = c.fieldLength;
    if (c.keyType == dtAStr || c.keyType == dtWStr)
        keyLength = uint16_t(platform::VarToStr(c.key).size() + 1);
    int keySize = store.GetBufferSize(c.keyType, keyLength);
    // The zero fill matters for key types whose slot holds a pointer, because that slot then
    // starts out as null.
    std::vector<uint8_t> key(size_t(keySize) + 8, 0);
    TSharedObject* keyObject = nullptr;
    // A memo key is a pointer to a blob object, so the object has to sit in the slot before
    // PutDataAsVariant stores the text. memcpy is used because the buffer is plain bytes, not a
    // pointer variable.
    if (c.keyType == dtMemo) {
        keyObject = new TCompressedBlob(false);
        std::memcpy(key.data(), &keyObject, sizeof keyObject);
    }
    store.PutDataAsVariant(key.data(), c.keyType, keySize, keyLength, 0, false, c.key, true);
    int result =
        store.CompareFieldValue(key.data(), c.keyType, store.Field(0), buf.get(), c.options, false);
    // For a variant key the slot's object appears only while the key is being stored, so its
    // pointer is fetched back here for the release below. When the key is neither memo nor
    // variant, keyObject is still null at that point.
    if (c.keyType == dtVariant) std::memcpy(&keyObject, key.data(), sizeof keyObject);
    TSharedObject::Release(keyObject);
    // Frees what the record's field holds beyond the buffer itself. It has to come after the
    // comparison, which still reads the field.
    store.FreeComplexFields(buf.get(), true);
    return result;
}

TEST(TDataCompare, KeyAgainstFieldByType) {
    // The options are bits and can be combined. With pc | pk the key "b" still matches "abc",
    // which a prefix test alone would reject.
    const uint8_t ci = coCaseInsensitive, pk = coPartialKey, pc = coPartialCompare,
                  ord = coOrdinalCompare;
    // Columns are name, field type, length and value, then key type and value, options and
    // expected sign. A text key makes a number field compare as text, so "10" sorts before 9.
    // Dates 0.5 ms apart are equal and 2 ms apart are not, and a float key on a date field gets
    // the same tolerance, yet two floats differ at 1e-12. An empty partial key matches "abc" in a
    // wide field but not in an 8-bit one. Variant byte arrays compare by length first, so {1, 2,
    // 3} sorts after {9, 9}.
    const Case cases[] = {
        {"int less", dtInt32, 0, Variant(7), dtInt32, Variant(5), 0, -1},
        {"int equal", dtInt32, 0, Variant(7), dtInt32, Variant(7), 0, 0},
        {"uint64 above int64", dtInt64, 0, Variant(-1), dtUInt64, Variant(18446744073709551615ULL),
         0, 1},
        {"int16 key, int64 field", dtInt64, 0, Variant(1LL << 40), dtInt16, Variant(5), 0, -1},
        {"case folded", dtAStr, 8, Variant("abc"), dtAStr, Variant("ABC"), ci, 0},
        {"case kept", dtAStr, 8, Variant("abc"), dtAStr, Variant("ABC"), 0, NonZero},
        {"locale: a before B", dtAStr, 8, Variant("a"), dtAStr, Variant("B"), 0, 1},
        {"ordinal: B before a", dtAStr, 8, Variant("a"), dtAStr, Variant("B"), ord, -1},
        {"wide case folded", dtWStr, 8, Variant(u"\u00c4bc"), dtWStr, Variant(u"\u00e4BC"), ci, 0},
        {"wide ordinal", dtWStr, 8, Variant(u"a"), dtWStr, Variant(u"B"), ord, -1},
        {"ext text", dtExtAStr, 8, Variant("abc"), dtAStr, Variant("abd"), 0, 1},
        {"partial key prefix", dtAStr, 8, Variant("abc"), dtAStr, Variant("ab"), pk, 0},
        {"partial key longer", dtAStr, 8, Variant("a"), dtAStr, Variant("ab"), pk, 1},
        {"partial key empty 8-bit", dtAStr, 8, Variant("abc"), dtAStr, Variant(""), pk, NonZero},
        {"partial key empty both", dtExtAStr, 8, Variant(""), dtAStr, Variant(""), pk, 0},
        {"partial key empty wide", dtWStr, 8, Variant(u"abc"), dtWStr, Variant(u""), pk, 0},
        {"partial key wide", dtExtWStr, 8, Variant(u"abc"), dtWStr, Variant(u"AB"), pk | ci, 0},
        {"partial key wide differs", dtWStr, 8, Variant(u"abc"), dtWStr, Variant(u"abd"), pk,
         NonZero},
        {"contains", dtAStr, 8, Variant("abc"), dtAStr, Variant("b"), pc, 0},
        {"contains not", dtAStr, 8, Variant("abc"), dtAStr, Variant("x"), pc, 1},
        {"contains wins over prefix", dtAStr, 8, Variant("abc"), dtAStr, Variant("b"), pc | pk, 0},
        {"contains ignoring case", dtWStr, 8, Variant(u"abc"), dtWStr, Variant(u"BC"), pc | ci, 0},
        {"bytes found at the end", dtVarBytes, 8, Bytes({1, 2, 3}), dtVarBytes, Bytes({2, 3}), pc,
         0},
        {"bytes equal contained", dtVarBytes, 8, Bytes({1, 2, 3}), dtVarBytes, Bytes({1, 2, 3}), pc,
         0},
        {"bytes prefix", dtExtVarBytes, 8, Bytes({1, 2, 3}), dtVarBytes, Bytes({1, 2}), pk, 0},
        {"bytes shorter", dtVarBytes, 8, Bytes({1, 2, 3}), dtVarBytes, Bytes({1, 2}), 0, -1},
        {"bytes unsigned", dtBytes, 2, Bytes({1, 2}), dtBytes, Bytes({0xFF, 0}), 0, 1},
        {"date 0.5 ms apart", dtDateTime, 0, Variant::FromDateTime(45000.5), dtDateTime,
         Variant::FromDateTime(45000.5 + 0.5 / 86400000), 0, 0},
        {"date 2 ms apart", dtDateTime, 0, Variant::FromDateTime(45000.5), dtDateTime,
         Variant::FromDateTime(45000.5 + 2.0 / 86400000), 0, 1},
        {"float key on date field", dtDate, 0, Variant::FromDateTime(45000.0), dtFloat,
         Variant(45000.0 - 0.5 / 86400000), 0, 0},
        {"float exact", dtFloat, 0, Variant(1.0), dtFloat, Variant(1.0 + 1e-12), 0, 1},
        {"bool -1 and 1", dtBool, 0, Variant(-1), dtBool, Variant(1), 0, 0},
        {"bool false below true", dtBool, 0, Variant(true), dtBool, Variant(false), 0, -1},
        {"text 10 before 9", dtInt32, 0, Variant(9), dtAStr, Variant("10"), 0, -1},
        {"wide text 10 before 9", dtInt32, 0, Variant(9), dtWStr, Variant(u"10"), 0, -1},
        {"text against float", dtFloat, 0, Variant(2.5), dtAStr, Variant("2.5"), 0, 0},
        {"text against bcd", dtBCD, 0, Variant(1.5), dtAStr, Variant("1.5"), 0, 0},
        {"fmtbcd sign", dtFMTBCD, 0, Fmt(u"0.25"), dtFMTBCD, Fmt(u"-0.5"), 0, -1},
        {"fmtbcd small", dtFMTBCD, 0, Fmt(u"0.25"), dtFMTBCD, Fmt(u"0.5"), 0, 1},
        {"fmtbcd scale", dtFMTBCD, 0, Fmt(u"0.10"), dtFMTBCD, Fmt(u"0.1"), 0, 0},
        {"fmtbcd large", dtFMTBCD, 0, Fmt(u"-12345678901234567890.5"), dtFMTBCD,
         Fmt(u"-12345678901234567890.25"), 0, 1},
        {"bcd", dtBCD, 0, Variant(2.0), dtBCD, Variant(1.5), 0, -1},
        {"guid ignores case", dtGuid, 38, Variant("{ABCDEF00-0000-0000-0000-000000000000}"), dtAStr,
         Variant("{abcdef00-0000-0000-0000-000000000000}"), 0, 0},
        {"fixed text trimmed", dtAStr, 4, Variant("ab  "), dtAStr, Variant("ab"), 0, 0, true, true},
        {"fixed text untrimmed", dtAStr, 4, Variant("ab  "), dtAStr, Variant("ab"), 0, -1, true,
         false},
        {"timestamp", dtSQLTimeStamp, 0,
         platform::VarSQLTimeStampCreate(platform::TSQLTimeStamp{2024, 1, 2, 3, 4, 5, 6}),
         dtSQLTimeStamp,
         platform::VarSQLTimeStampCreate(platform::TSQLTimeStamp{2024, 1, 2, 3, 4, 5, 7}), 0, 1},
        {"variant numbers across types", dtVariant, 0, Variant(5.0), dtVariant, Variant(5), 0, 0},
        {"variant text against number", dtVariant, 0, Variant(5), dtVariant, Variant(u"abc"), 0, 1},
        {"variant byte arrays by length", dtVariant, 0, Bytes({9, 9}), dtVariant, Bytes({1, 2, 3}),
         0, 1},
        {"variant byte arrays by bytes", dtVariant, 0, Bytes({1, 3}), dtVariant, Bytes({1, 2}), 0,
         -1},
        {"memo key as text", dtAStr, 8, Variant("abc"), dtMemo, Variant(u"abc"), 0, 0},
    };
    for (const Case& c : cases) {
        // All rows share the same two assertions, so the trace is what tells which row failed.
        SCOPED_TRACE(c.what);
        int result = CompareCase(c);
        if (c.expected == NonZero)
            EXPECT_NE(result, 0);
        else
            EXPECT_EQ(SignOf(result), c.expected);
    }
}

// Two kinds of failure are kept apart: a key type the comparison does not handle raises an
// assertion, while text that can't be converted to the field's type raises a conversion error.
TEST(TDataCompare, TypesWithoutAComparisonRaise) {
    TestStore store({{u"G", dtGuid, 38}, {u"B", dtBool}});
    auto buf = store.NewBuffer();
    store.PutFieldAsVariant(store.Field(0), buf.get(),
                            Variant(u"{ABCDEF00-0000-0000-0000-000000000000}"));
    store.PutFieldAsVariant(store.Field(1), buf.get(), Variant(true));
    uint8_t key[16] = {};
    EXPECT_THROW(store.CompareFieldValue(key, dtExtended, store.Field(0), buf.get(), 0, false),
                 platform::EAssertionFailed);
    // "x" is neither a GUID nor a boolean, so this call and the next fail on the key's content.
    // Both fields hold values, so a null field can't decide the result first.
    EXPECT_THROW(store.CompareFieldValue(u"x", dtWStr, store.Field(0), buf.get(), 0, false),
                 platform::EConvertError);
    EXPECT_THROW(store.CompareFieldValue("x", dtAStr, store.Field(1), buf.get(), 0, false),
                 platform::EConvertError);
}

TEST(TDataCompare, NullsSortFirstUnlessInverted) {
    TestStore store({{u"I", dtInt32}, {u"S", dtExtWStr, 8}});
    // Nothing is ever written to this buffer, so both of its fields count as null.
    auto null = store.NewBuffer();
    auto low = store.NewBuffer();
    auto high = store.NewBuffer();
    store.PutFieldAsVariant(store.Field(0), low.get(), Variant(1));
    store.PutFieldAsVariant(store.Field(0), high.get(), Variant(2));
    store.PutFieldAsVariant(store.Field(1), low.get(), Variant(u"a"));
    store.PutFieldAsVariant(store.Field(1), high.get(), Variant(u"b"));
    struct Row {
        TestStore::Buffer* a;
        TestStore::Buffer* b;
        // Expected signs without and with coInvertNullOrder.
        int plain, inverted;
    };
    // Inverting affects just the pairs with exactly one null: null against low turns from -1 to 1.
    // Low against high stays -1, and two nulls stay equal.
    const Row rows[] = {{&null, &null, 0, 0},  {&null, &low, -1, 1}, {&low, &null, 1, -1},
                        {&low, &high, -1, -1}, {&high, &low, 1, 1},  {&low, &low, 0, 0}};
    // Runs the same rows over an integer kept in the record and over a string kept behind a
    // pointer, since null handling must agree for both.
    for (int f = 0; f < 2; ++f) {
        for (const Row& r : rows) {
            EXPECT_EQ(SignOf(store.CompareFields(r.a->get(), r.b->get(), store.Field(f), 0, false)),
                      r.plain);
            EXPECT_EQ(SignOf(store.CompareFields(r.a->get(), r.b->get(), store.Field(f),
                                                 coInvertNullOrder, true)),
                      r.inverted);
        }
    }
    // The extended string values live outside the record buffers and have to be freed before those
    // buffers go away.
    for (auto* b : {&null, &low, &high}) store.FreeComplexFields(b->get(), true);
}

TEST(TDataCompare, SortTypesMapToOptions) {
    TestStore store({{u"I", dtInt32}});
    // Exact equality also proves that no extra bit is set: a case-sensitive sort carries no
    // option, and a binary sort does not bring in case folding.
    EXPECT_EQ(store.GetSortOptions(stCaseSensitive), 0);
    EXPECT_EQ(store.GetSortOptions(stCaseInsensitive), coCaseInsensitive);
    EXPECT_EQ(store.GetSortOptions(stBinary), coOrdinalCompare);
}

}  // namespace
