// Sorting the record list under a local index gives the order a stable sort of the records
// with the store's own record comparison gives, for every kind of column the sort reads in
// place and for those it leaves to the general comparison.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "MemDataTestStore.h"
#include "foundation/MemDataList.h"
#include "platform/TextConvert.h"

using namespace dal;
using memdata_test::Column;
using platform::String;
using platform::Variant;

namespace {

// Texts chosen so that case, accents, punctuation, trailing blanks, shared beginnings,
// lengths and characters beyond one byte decide the order in turn.
const char16_t* const Texts[] = {
    u"apple",        u"Apple",      u"APPLE",      u"apple ",     u"apple  ", u"\u00e4pple",
    u"b-c",          u"bc",         u"b c",        u"",           u" ",       u"Member 10",
    u"Member 9",     u"Member 100", u"member 9",   u"zz",         u"Z",       u"\u00c9t\u00e9",
    u"ete",          u"Ete",        u"abcdefghij", u"abcdefghiJ", u"\u0100x", u"\u00ffx",
    u"\u4e2d\u6587",
};

const int64_t Longs[] = {INT64_MIN, -(int64_t(1) << 40), -5, 0, 7, int64_t(1) << 40, INT64_MAX};

class SortStore : public memdata_test::ColumnStore<TMemData> {
public:
    SortStore()
        : ColumnStore({{u"Id", dtInt32},
                       {u"I", dtInt32},
                       {u"U", dtUInt64},
                       {u"S", dtInt16},
                       {u"R", dtFloat},
                       {u"D", dtDateTime},
                       {u"B", dtBool},
                       {u"W", dtWStr, 12},
                       {u"WF", dtWStr, 12, 0, true},
                       {u"WE", dtExtWStr, 12},
                       {u"A", dtAStr, 12},
                       {u"AF", dtAStr, 12, 0, true},
                       {u"AE", dtExtAStr, 12},
                       {u"L", dtInt64}}) {
        InitFields();
        Open();
    }

    // Whether the 64-bit column is left Null in every row.
    bool NullLongs = false;
    // Options every column's comparison gets on top of its sort type.
    TCompareOptions ExtraOptions = 0;
    TCompareOptions GetSortOptions(TSortType sortType) const override {
        return TCompareOptions(ColumnStore::GetSortOptions(sortType) | ExtraOptions);
    }

    TFieldDesc* Field(int index) const { return FFields->GetItems(index); }

    // Rows of values drawn from small sets, so that keys repeat, with about one Null in six.
    void AppendRandomRows(int count, uint32_t seed) {
        std::mt19937 rng(seed);
        constexpr size_t textCount = std::size(Texts);
        for (int id = 1; id <= count; ++id) {
            std::vector<uint8_t> record(size_t(GetRecordSize()), 0);
            void* buf = record.data();
            InitRecord(buf, false);
            PutFieldAsVariant(Field(0), buf, Variant(id));
            auto put = [&](int field, const Variant& value) {
                if (rng() % 6 != 0) PutFieldAsVariant(Field(field), buf, value);
            };
            put(1, Variant(int(rng() % 7) - 3));
            put(2, Variant(uint64_t(rng() % 3) << 63 | uint64_t(rng() % 3)));
            put(3, Variant(int(rng() % 5) - 2));
            put(4, Variant(double(int(rng() % 9) - 4) / 4));
            // Steps below the date tolerance make values equal to a neighbour but not to the
            // neighbour's neighbour.
            put(5, Variant(45000.0 + double(rng() % 6) * 0.7e-8));
            put(6, Variant(rng() % 2 == 0));
            for (int field = 7; field <= 12; ++field) put(field, Variant(Texts[rng() % textCount]));
            if (!NullLongs) put(13, Variant(Longs[rng() % std::size(Longs)]));
            AppendRecord(buf);
        }
    }

    std::vector<PItemHeader> Items() const {
        std::vector<PItemHeader> items;
        for (PItemHeader item = FirstItem; item != nullptr; item = item->Next)
            items.push_back(item);
        return items;
    }
};

struct SortCase {
    const char16_t* Index;
    TCompareOptions ExtraOptions = 0;
    bool Trim = false;  // trailing blanks of fixed and variable texts
};

const SortCase SortCases[] = {
    {u"I"},
    {u"I DESC"},
    {u"I", coInvertNullOrder},
    {u"I DESC", coInvertNullOrder},
    {u"U"},
    {u"L"},
    {u"L DESC", coInvertNullOrder},
    {u"L;I DESC"},
    {u"S DESC"},
    {u"R"},
    {u"R DESC", coInvertNullOrder},
    {u"D"},
    {u"D DESC"},
    {u"B"},
    {u"W"},
    {u"W CIS"},
    {u"W BIN"},
    {u"W DESC", coInvertNullOrder},
    {u"WF", 0, true},
    {u"WF BIN", 0, true},
    {u"WF CIS DESC", 0, true},
    {u"WE"},
    {u"WE CIS DESC"},
    {u"WE BIN", coInvertNullOrder},
    {u"A BIN"},
    {u"AF BIN", 0, true},
    {u"AE BIN DESC"},
    {u"A"},
    {u"AF CIS", 0, true},
    {u"AE DESC", coInvertNullOrder},
    {u"AE BIN", 0, true},
    {u"WE", 0, true},
    {u"A CIS", 0, true},
    // Text matched by its beginning goes the general way.
    {u"W", coPartialKey},
    {u"I", coPartialKey},
    // Several columns: the first decides, the rest break its ties.
    {u"B;I DESC;W CIS"},
    {u"S;WE BIN;U DESC", coInvertNullOrder},
    {u"D;W;I"},
    {u"I;A"},
    {u"A CIS;AE BIN;W"},
    {u"B;A CIS;AF DESC", 0, true},
    {u"W CIS;WF BIN", 0, true},
    {u"I;S;B;R DESC"},
};

TEST(TMemDataSort, OrderIsAStableSortByTheRecordComparison) {
    for (const SortCase& c : SortCases) {
        SCOPED_TRACE(testing::Message() << "index " << platform::UnicodeToAnsi(c.Index)
                                        << ", extra options " << int(c.ExtraOptions));
        SortStore store;
        store.ExtraOptions = c.ExtraOptions;
        store.SetTrimFixedChar(c.Trim);
        store.SetTrimVarChar(c.Trim);
        store.AppendRandomRows(400, 11);
        // A start order other than the appends'.
        store.SetIndexFieldNames(u"S;Id DESC");
        std::vector<PItemHeader> expected = store.Items();
        store.SetIndexFieldNames(c.Index);
        std::stable_sort(expected.begin(), expected.end(), [&store](PItemHeader a, PItemHeader b) {
            return store.CompareRecords(TBlockManager::GetRecordPtr(a),
                                        TBlockManager::GetRecordPtr(b)) < 0;
        });
        EXPECT_EQ(store.Items(), expected);
        ASSERT_NO_THROW(store.CheckInvariants());
    }
}

TEST(TMemDataSort, AColumnNullInEveryRecordKeepsTheOrder) {
    for (const char16_t* index : {u"L", u"L DESC", u"L;I"}) {
        SortStore store;
        store.NullLongs = true;
        store.AppendRandomRows(300, 5);
        store.SetIndexFieldNames(u"I;Id DESC");
        const std::vector<PItemHeader> before = store.Items();
        store.SetIndexFieldNames(index);
        EXPECT_EQ(store.Items(), before) << platform::UnicodeToAnsi(index);
        ASSERT_NO_THROW(store.CheckInvariants());
    }
}

}  // namespace
