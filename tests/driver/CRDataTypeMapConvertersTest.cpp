/*
 * Tests the lookup tables that choose how a value of one data type is converted into another. The
 * first tests drive the hash dictionary by itself: its hash, slot counts, growth, duplicates and
 * misses. The later ones mostly go through TConverterManager, which starts with a built-in matrix
 * of source and destination pairs and keeps a second table for fetch converters, matched also by
 * length and scale ranges. Each test that needs a manager builds a new one, so additions, clones
 * and clears cannot carry over. Exact totals such as 647 pairs must change together with the
 * matrix.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "driver/CRDataTypeMap.h"

namespace dal {
namespace {

TEST(ConverterDictionaryTest, HashCodes) {
    // Exact values pin the formula itself: a different hash could still pass the lookup tests
    // below.
    EXPECT_EQ(TConverterDictionary::GetHashCode(0, 0), 43);
    EXPECT_EQ(TConverterDictionary::GetHashCode(26, 7), 108710);
    // The top bit is cleared and 1 added: never 0, never negative.
    EXPECT_GT(TConverterDictionary::GetHashCode(0xFFFF, 0xFFFF), 0);
}

TEST(ConverterDictionaryTest, CapacityRoundsToAPowerOfTwoAtMostThreeQuartersFull) {
    struct Case {
        int32_t capacity, slots;
    } cases[] = {{0, 0}, {1, 4}, {3, 4}, {4, 8}, {6, 8}, {7, 16}, {256, 512}, {1024, 2048}};
    // The smallest power of two is taken that leaves the requested count at or below three
    // quarters: 3 fits in 4 slots and 6 in 8, but 4 would fill 4 slots completely and gets 8, and
    // 7 needs 16. A request for 0 gives no slots.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        TOnDemandConverterDictionary dictionary(c.capacity);
        EXPECT_EQ(dictionary.Capacity(), c.slots);
    }
    try {
        TOnDemandConverterDictionary dictionary(-1);
        FAIL() << "no exception";
    } catch (const EDataTypeMappingError& e) {
        EXPECT_EQ(e.Message(), u"List capacity out of bounds");
    }
}

// Model test: whatever the growth and collisions, every key added is found and no other.
TEST(ConverterDictionaryTest, GrowsAndFindsEveryKeyAgainstAMap) {
    TOnDemandConverterDictionary dictionary;
    std::map<std::pair<uint16_t, uint16_t>, TOnDemandConverter*> model;
    std::mt19937 random(7);
    // 61 values per side give 3721 possible pairs, so 400 draws are likely to repeat some and
    // reach the duplicate branch. The fixed seed repeats the same run on a given standard library.
    std::uniform_int_distribution<int> type(0, 60);
    for (int i = 0; i < 400; ++i) {
        uint16_t s = uint16_t(type(random)), d = uint16_t(type(random));
        auto* converter = new TOnDemandConverter(s, d, nullptr, nullptr);
        if (model.count({s, d})) {
            EXPECT_THROW(dictionary.Add(converter), EDataTypeMappingError);
        } else {
            dictionary.Add(converter);
            model[{s, d}] = converter;
        }
        // After an add the table is at most half full, which is stricter than the three quarters
        // allowed when a capacity is requested.
        ASSERT_LE(dictionary.Count() * 2, dictionary.Capacity());
    }
    EXPECT_EQ(dictionary.Count(), int32_t(model.size()));
    // The loops run to 61, one past the largest value drawn, so keys that were never added are
    // looked up as well and must give null.
    for (int s = 0; s <= 61; ++s)
        for (int d = 0; d <= 61; ++d) {
            auto it = model.find({uint16_t(s), uint16_t(d)});
            EXPECT_EQ(dictionary.FindItem(uint16_t(s), uint16_t(d)),
                      it == model.end() ? nullptr : it->second);
        }
    dictionary.Clear();
    EXPECT_EQ(dictionary.Count(), 0);
    // A lookup must still end with null once the table has been emptied.
    EXPECT_EQ(dictionary.FindItem(1, 2), nullptr);
}

// ---- The matrix

TEST(ConverterManagerTest, MatrixHas647PairsWithoutGrowingTheTable) {
    TConverterManager manager;
    EXPECT_EQ(manager.OnDemandConverters().Count(), 647);
    // 2048 and 512 are the slot counts that requests for 1024 and 256 produce in the capacity
    // test. 647 pairs are below half of 2048, so filling the matrix causes no regrowth.
    EXPECT_EQ(manager.OnDemandConverters().Capacity(), 2048);
    EXPECT_EQ(manager.FetchConverters().Capacity(), 512);

    // The two counters exclude each other, and a pair with only a scale calculator would be in
    // neither.
    int both = 0, lengthOnly = 0;
    for (uint16_t s = 0; s <= dtCursor; ++s)
        for (uint16_t d = 0; d <= dtCursor; ++d)
            if (TOnDemandConverter* c = manager.DetectOnDemandConverter(s, d)) {
                if (c->GetCalcLength() && c->GetCalcScale()) ++both;
                if (c->GetCalcLength() && !c->GetCalcScale()) ++lengthOnly;
                // The name functions are static and take no manager, so this loop ties their
                // answers to the pairs the manager really holds.
                EXPECT_FALSE(TConverterManager::GetProcedureName(s, d).empty());
                EXPECT_FALSE(TConverterManager::PutProcedureName(s, d).empty());
            } else {
                EXPECT_TRUE(TConverterManager::GetProcedureName(s, d).empty());
            }
    EXPECT_EQ(both, 44);
    EXPECT_EQ(lengthOnly, 63);
}

// The put name describes the way back, from destination to source: dtInt8 with dtAStr reads
// through Int8ToAStr and writes through AStrToInt8. Names follow the shared routine rather than
// the type, so dtCurrency to dtInt32 uses FloatToInt32. Equal types are no rule either: dtInt32 to
// itself has no converter, while dtBCD and dtAStr to themselves have one.
TEST(ConverterManagerTest, PairsAndTheirProcedureNames) {
    TConverterManager manager;
    struct Case {
        uint16_t source, dest;
        const char* get;  // null: no converter
        const char* put;
    } cases[] = {
        {dtInt32, dtInt32, nullptr, nullptr},
        {dtMemo, dtBlob, nullptr, nullptr},
        {dtDate, dtTime, nullptr, nullptr},
        {dtDateTime, dtDateTime, nullptr, nullptr},
        {dtVariant, dtBlob, nullptr, nullptr},
        {dtBCD, dtBCD, "BCDToBCD", "BCDToBCD"},
        {dtInt8, dtAStr, "Int8ToAStr", "AStrToInt8"},
        {dtCurrency, dtInt32, "FloatToInt32", "Int32ToFloat"},
        {dtInt32, dtCurrency, "Int32ToFloat", "FloatToInt32"},
        {dtCurrency, dtBCD, "CurrencyToBCD", "BCDToFloat"},
        {dtBCD, dtCurrency, "BCDToFloat", "FloatToBCD"},
        {dtFloat, dtCurrency, "CopyInt64", "CopyInt64"},
        {dtCurrency, dtFloat, "CopyInt64", "CopyInt64"},
        {dtBlob, dtWStr, "MemoToWStr", "WStrToMemo"},
        {dtBlob, dtMemo, "CopyPtr", "CopyPtr"},
        {dtWideMemo, dtMemo, "CopyPtr", "CopyPtr"},
        {dtMemo, dtBytes, "BlobToBytes", "BytesToBlob"},
        {dtBlob, dtBytes, "BlobToBytes", "BytesToBlob"},
        {dtSQLTimeStamp, dtDate, "SQLTimeStampToDate", "DateToSQLTimeStamp"},
        {dtExtVarBytes, dtGuid, "ExtVarBytesToGuid", "GuidToExtVarBytes"},
        {dtAStr, dtAStr, "AStrToAStr", "AStrToAStr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << "->" << c.dest);
        TOnDemandConverter* converter = manager.DetectOnDemandConverter(c.source, c.dest);
        EXPECT_EQ(converter != nullptr, c.get != nullptr);
        // A null in the table stands for the empty string that the name functions return for a
        // pair without a converter.
        EXPECT_EQ(TConverterManager::GetProcedureName(c.source, c.dest), c.get ? c.get : "");
        EXPECT_EQ(TConverterManager::PutProcedureName(c.source, c.dest), c.put ? c.put : "");
    }
}

// Calculators are compared as function pointers, so the pair must carry exactly that function.
// Converting UTF-16 text to bytes doubles the length and the way back halves it. Into a BCD type,
// integer and text sources use Size0 for length and scale, while a BCD source copies both.
TEST(ConverterManagerTest, Calculators) {
    TConverterManager manager;
    struct Case {
        uint16_t source, dest;
        TCalcSizeFunc length, scale;
    } cases[] = {
        {dtInt32, dtBCD, TSizeConverters::Size0, TSizeConverters::Size0},
        {dtAStr, dtFMTBCD, TSizeConverters::Size0, TSizeConverters::Size0},
        {dtBCD, dtFMTBCD, TSizeConverters::CopySize, TSizeConverters::CopySize},
        {dtBCD, dtBCD, TSizeConverters::CopySize, TSizeConverters::CopySize},
        {dtWStr, dtExtAStr, TSizeConverters::CopySize, nullptr},
        {dtBytes, dtExtAStr, TSizeConverters::CopySize, nullptr},
        {dtExtWStr, dtVarBytes, TSizeConverters::SizeX2, nullptr},
        {dtVarBytes, dtWStr, TSizeConverters::SizeDiv2, nullptr},
        {dtGuid, dtWStr, TSizeConverters::GuidSize, nullptr},
        {dtBytes, dtGuid, TSizeConverters::GuidSize, nullptr},
        {dtInt32, dtAStr, nullptr, nullptr},
        {dtBlob, dtAStr, nullptr, nullptr},
        {dtBCD, dtInt32, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << "->" << c.dest);
        TOnDemandConverter* converter = manager.DetectOnDemandConverter(c.source, c.dest);
        // This has to be an ASSERT because the next lines dereference the pointer.
        ASSERT_NE(converter, nullptr);
        EXPECT_EQ(converter->GetCalcLength(), c.length);
        EXPECT_EQ(converter->GetCalcScale(), c.scale);
    }
    // Halving truncates toward zero: -7 gives -3, where an arithmetic right shift would give -4.
    EXPECT_EQ(TSizeConverters::SizeDiv2(-7), -3);
}

TEST(ConverterManagerTest, DuplicateIsRefusedAndTableUnchanged) {
    TConverterManager manager;
    TOnDemandConverter* original = manager.DetectOnDemandConverter(dtBool, dtInt8);
    try {
        manager.AddOnDemandConverter(dtBool, dtInt8, nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const EDataTypeMappingError& e) {
        EXPECT_EQ(e.Message(), u"List does not allow duplicates");
    }
    EXPECT_EQ(manager.OnDemandConverters().Count(), 647);
    // Comparing addresses shows that the first converter stayed in place and was not replaced by
    // an equal one.
    EXPECT_EQ(manager.DetectOnDemandConverter(dtBool, dtInt8), original);
}

TEST(ConverterManagerTest, CloneCopiesEveryConverterOfASourceType) {
    TConverterManager manager;
    manager.CloneOnDemandConverters(dtAStr, dtFixedAStr);
    // The 28 extra entries are the converters whose source is dtAStr, now repeated under
    // dtFixedAStr.
    EXPECT_EQ(manager.OnDemandConverters().Count(), 647 + 28);
    TOnDemandConverter* clone = manager.DetectOnDemandConverter(dtFixedAStr, dtWStr);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetCalcLength(), TSizeConverters::CopySize);
    EXPECT_EQ(clone->GetSourceDataType(), dtFixedAStr);
    // A second clone meets pairs the first one added, so the duplicate rule stops it.
    EXPECT_THROW(manager.CloneOnDemandConverters(dtAStr, dtFixedAStr), EDataTypeMappingError);

    manager.ClearOnDemandConverters();
    // Clearing removes the built-in pairs too, not only the cloned ones.
    EXPECT_EQ(manager.DetectOnDemandConverter(dtInt8, dtAStr), nullptr);
}

TEST(ConverterManagerTest, FetchConverterLookupByRanges) {
    constexpr uint16_t tyBit = 9916, tyDecimal = 9903;
    TConverterManager manager;
    // The four numbers are lowest and highest length, then lowest and highest scale, and -1 leaves
    // a bound open. When no internal type is given it equals the destination type.
    manager.AddFetchConverter(tyBit, 1, 8, -1, -1, dtInt32, dtUInt8);
    manager.AddFetchConverter(tyBit, 9, 64, -1, -1, dtInt32, dtInt64);
    manager.AddFetchConverter(tyDecimal, dtFloat);
    manager.AddFetchConverter(tyDecimal, -1, 15, -1, 4, dtBCD);
    manager.AddFetchConverter(tyDecimal, dtAStr, dtWStr, TSizeConverters::CopySize);

    // For the decimal type with dtBCD, length 15 and scale 4 sit on the upper bounds and match,
    // while length 16 or scale 5 finds nothing. A queried length of -1 is not held against the
    // range, and the 1 to 8 converter, which was added first, is returned.
    struct Case {
        uint16_t dbType;
        int32_t length, scale;
        uint16_t dest;
        uint16_t internal;  // 0: no converter
    } cases[] = {
        {tyBit, -1, -1, dtInt32, dtUInt8}, {tyBit, 8, 0, dtInt32, dtUInt8},
        {tyBit, 9, 0, dtInt32, dtInt64},   {tyBit, 65, 0, dtInt32, 0},
        {tyBit, 4, 0, dtInt64, 0},         {tyDecimal, 30, 10, dtFloat, dtFloat},
        {tyDecimal, 15, 4, dtBCD, dtBCD},  {tyDecimal, 16, 4, dtBCD, 0},
        {tyDecimal, 10, 5, dtBCD, 0},      {tyDecimal, 10, 2, dtAStr, dtWStr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dbType << " " << c.length << " " << c.dest);
        TFetchConverter* converter =
            manager.DetectFetchConverter(c.dbType, c.length, c.scale, c.dest);
        if (c.internal == 0) {
            EXPECT_EQ(converter, nullptr);
        } else {
            ASSERT_NE(converter, nullptr);
            EXPECT_EQ(converter->GetDestDataType(), c.dest);
            EXPECT_EQ(converter->GetInternalDataType(), c.internal);
        }
    }
    EXPECT_EQ(manager.DetectFetchConverter(tyDecimal, 1, 0, dtAStr)->GetCalcLength(),
              TSizeConverters::CopySize);

    // Same key and ranges is a duplicate whatever the internal type; other ranges are not.
    EXPECT_THROW(manager.AddFetchConverter(tyBit, 1, 8, -1, -1, dtInt32, dtInt16),
                 EDataTypeMappingError);
    EXPECT_NO_THROW(manager.AddFetchConverter(tyBit, 65, 70, -1, -1, dtInt32));
    manager.ClearFetchMappers();
    // Length 4 matched the 1 to 8 range before, so null here comes from the clear.
    EXPECT_EQ(manager.DetectFetchConverter(tyBit, 4, 0, dtInt32), nullptr);
}

// Changes info and returns an error status, so the caller can check that both pass through GetData
// untouched.
TConvertStatus ReportsOverflow(TConvertInfo& info) {
    info.DestLen = 99;
    return csValueOverflow;
}

TEST(ConverterManagerTest, CallingAConverterWhoseFamilyIsMissingFailsAnAssertion) {
    TOnDemandConverter linked(dtInt32, dtAStr, ReportsOverflow, nullptr);
    TConvertInfo info;
    EXPECT_EQ(linked.GetData(info), csValueOverflow);
    EXPECT_EQ(info.DestLen, 99);
    // No put function was given, so the call must end in an assertion instead of a jump through a
    // null pointer.
    EXPECT_THROW(linked.PutData(info), platform::EAssertionFailed);

    // Clone returns a new object that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<TOnDemandConverter> clone(linked.Clone());
    EXPECT_EQ(clone->GetGetDataConverter(), &ReportsOverflow);
}

}  // namespace
}  // namespace dal
