// Finding records in the dataset engine (Locate, LocateEx, Lookup, with and without a local
// index) and the in-memory master/detail link, including the delayed refilter through a
// scripted message loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MemDSTestFixtures.h"
#include "MemDataTestStore.h"
#include "foundation/CRTimer.h"
#include "foundation/MemDS.h"
#include "platform/DataSet.h"
#include "platform/Guards.h"
#include "platform/MessageLoop.h"
#include "platform/StringUtils.h"
#include "platform/TestSwitches.h"
#include "platform/TextConvert.h"

using namespace dal;
using namespace platform;
using memdata_test::Column;

namespace {

using memds_test::EventRecorder;
using memds_test::IdOf;
using memds_test::Ids;
using memds_test::ListStore;
using memds_test::MakeDataSet;
using memds_test::ReshapingStore;

// ---------------------------------------------------------------------------------------
// Locate

class LocateTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner = std::make_unique<TComponent>(nullptr);
        ds = MakeDataSet(owner.get(),
                         {{u"Id", dtInt32}, {u"Name", dtWStr, 20}, {u"Code", dtAStr, 10}});
        ds->Open();
        ds->AppendRecord({Variant(1), Variant(u"Alpha"), Variant("A1")});
        ds->AppendRecord({Variant(2), Variant(u"beta"), Variant("B2")});
        ds->AppendRecord({Variant(3), Variant(u"Gamma"), Null()});
        ds->AppendRecord({Variant(4), Null(), Variant("D4")});
        ds->AppendRecord({Variant(5), Variant(u"alphabet"), Variant("A1")});
        ds->BeforeScroll = [this](TDataSet*) { ++beforeScrolls; };
        ds->AfterScroll = [this](TDataSet*) { ++afterScrolls; };
    }

    // Puts the cursor on the record with this id by walking.
    void GoTo(int id) {
        for (ds->First(); !ds->GetEof() && IdOf(ds) != id; ds->Next()) {
        }
        beforeScrolls = afterScrolls = 0;
    }

    std::unique_ptr<TComponent> owner;
    TMemDataSet* ds = nullptr;
    int beforeScrolls = 0;
    int afterScrolls = 0;
};

TEST_F(LocateTest, Locate_FindsByTheMatchingRulesOrLeavesTheCursor) {
    struct Case {
        const char* what;
        const char16_t* fields;
        Variant values;
        TLocateOptions options;
        int expected;  // 0: not found
    };
    const Case cases[] = {
        {"whole value", u"Name", Variant(u"beta"), 0, 2},
        {"case counts without the option", u"Name", Variant(u"Beta"), 0, 0},
        {"case ignored with the option", u"Name", Variant(u"Beta"), loCaseInsensitive, 2},
        {"prefix needs the partial option", u"Name", Variant(u"alp"), 0, 0},
        {"prefix, case-sensitive", u"Name", Variant(u"alp"), loPartialKey, 5},
        {"prefix, case-insensitive", u"Name", Variant(u"ALP"), loCaseInsensitive | loPartialKey, 1},
        {"Null finds the Null field", u"Name", Null(), 0, 4},
        {"Unassigned is Null", u"Name", Variant(), 0, 4},
        {"8-bit text field", u"Code", Variant(u"D4"), 0, 4},
        {"two fields", u"Code;Name", VarArrayOf({Variant("A1"), Variant(u"alphabet")}), 0, 5},
        {"two fields, the second differs", u"Code;Name",
         VarArrayOf({Variant("A1"), Variant(u"Gamma")}), 0, 0},
        {"a short array leaves the rest Null", u"Code;Name", VarArrayOf({Variant("D4")}), 0, 4},
        {"an integer", u"Id", Variant(3), 0, 3},
        {"no such value", u"Id", Variant(42), 0, 0},
        {"unknown option bits are dropped", u"Name", Variant(u"beta"), 0x40, 2},
    };
    for (const Case& c : cases) {
        GoTo(3);
        bool found = ds->Locate(c.fields, c.values, c.options);
        EXPECT_EQ(found, c.expected != 0) << c.what;
        EXPECT_EQ(IdOf(ds), c.expected != 0 ? c.expected : 3) << c.what;
        EXPECT_EQ(beforeScrolls, 1) << c.what;
        EXPECT_EQ(afterScrolls, found ? 1 : 0) << c.what;
    }
}

TEST_F(LocateTest, Locate_WithFieldObjectsSkipsNilEntries) {
    GoTo(1);
    std::vector<TField*> fields{nullptr, ds->FieldByName(u"Code"), nullptr};
    EXPECT_TRUE(ds->Locate(fields, Variant("D4"), 0));
    EXPECT_EQ(IdOf(ds), 4);
}

TEST_F(LocateTest, Locate_PostsAModifiedEditFirst) {
    GoTo(2);
    ds->Edit();
    ds->FieldByName(u"Name")->SetAsString(u"delta");
    EXPECT_TRUE(ds->Locate(u"Name", Variant(u"delta"), 0));
    EXPECT_EQ(ds->GetState(), dsBrowse);
    EXPECT_EQ(IdOf(ds), 2);
}

TEST_F(LocateTest, Locate_UnknownFieldClosedOrEmptyDataSet) {
    EXPECT_THROW(ds->Locate(u"Nope", Variant(1), 0), Exception);
    EXPECT_FALSE(ds->Locate(u"", Variant(1), 0)) << "no key fields find nothing";
    ds->Close();
    EXPECT_THROW(ds->Locate(u"Id", Variant(1), 0), EDatabaseError);
    ds->Open();
    EXPECT_FALSE(ds->Locate(u"Id", Variant(1), 0)) << "a reopened list is empty";
    EXPECT_TRUE(ds->Lookup(u"Id", Variant(1), u"Name").IsNull());
    ds->AppendRecord({Variant(1), Variant(u"only")});
    EXPECT_TRUE(ds->Locate(u"Id", Variant(1), 0));
}

TEST_F(LocateTest, Lookup_ReadsWithoutMovingOrScrolling) {
    GoTo(1);
    EXPECT_EQ(ds->Lookup(u"Name", Variant(u"Gamma"), u"Id").AsInteger(), 3);
    Variant both =
        ds->Lookup(u"Code;Name", VarArrayOf({Variant("A1"), Variant(u"alphabet")}), u"Id;Name");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(VarArrayGet(both, {0}).AsInteger(), 5);
    EXPECT_EQ(VarArrayGet(both, {1}).AsString(), u"alphabet");
    EXPECT_TRUE(ds->Lookup(u"Name", Variant(u"gamma"), u"Id").IsNull())
        << "Lookup matches whole values with case";
    EXPECT_EQ(IdOf(ds), 1);
    EXPECT_EQ(beforeScrolls + afterScrolls, 0);
}

TEST_F(LocateTest, Lookup_SeesOnlyRecordsThatPassTheFilter) {
    ds->SetFilter(u"Id > 2");
    ds->SetFiltered(true);
    GoTo(4);
    EXPECT_TRUE(ds->Lookup(u"Code", Variant("A1"), u"Id").AsInteger() == 5)
        << "the hidden record 1 with the same code is passed over";
    EXPECT_TRUE(ds->Lookup(u"Name", Variant(u"beta"), u"Id").IsNull());
    EXPECT_EQ(IdOf(ds), 4);
}

TEST_F(LocateTest, LocateEx_OptionsOfDirectionAndNearness) {
    ds->SetIndexFieldNames(u"Code");  // Null, A1(1), A1(5), B2, D4
    GoTo(1);
    EXPECT_TRUE(ds->LocateEx(u"Code", Variant("A1"), lxNext));
    EXPECT_EQ(IdOf(ds), 5) << "lxNext starts after the current record";
    EXPECT_FALSE(ds->LocateEx(u"Code", Variant("A1"), lxNext));
    EXPECT_EQ(IdOf(ds), 5);

    ds->Last();
    EXPECT_TRUE(ds->LocateEx(u"Code", Variant("A1"), lxUp));
    EXPECT_EQ(IdOf(ds), 5) << "searching upwards lands on the last of the equal records";

    EXPECT_TRUE(ds->LocateEx(u"Code", Variant("C"), lxNearest));
    EXPECT_EQ(IdOf(ds), 4) << "the first record not below the key";
    EXPECT_TRUE(ds->LocateEx(u"Code", Variant("Z"), lxNearest))
        << "past the last record it reports success at the end";

    EXPECT_TRUE(ds->LocateEx(u"Name", Variant(u"mm"), lxPartialCompare));
    EXPECT_EQ(IdOf(ds), 3);
    EXPECT_TRUE(ds->LocateEx(u"Name", Variant(u"BET"), lxCaseInsensitive | lxPartialKey));
    EXPECT_EQ(IdOf(ds), 2);
}

TEST_F(LocateTest, LocateEx_TextKeyOnIndexedNumberIsParsedOrFindsNothing) {
    ds->SetIndexFieldNames(u"Id");
    GoTo(1);
    EXPECT_TRUE(ds->LocateEx(u"Id", Variant(u"4"), 0));
    EXPECT_EQ(IdOf(ds), 4);
    // Text that is no number must not turn into a Null key that matches some other record.
    ds->AppendRecord({Null(), Variant(u"nobody")});
    GoTo(2);
    EXPECT_FALSE(ds->Locate(u"Id", Variant(u"abc"), 0));
    EXPECT_EQ(IdOf(ds), 2);
}

TEST_F(LocateTest, Locate_CalculatedKeyField) {
    ds->Close();
    auto* id = new TIntegerField(owner.get());
    id->SetFieldName(u"Id");
    id->SetDataSet(ds);
    auto* twice = new TIntegerField(owner.get());
    twice->SetFieldName(u"Twice");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(ds);
    ds->OnCalcFields = [=](TDataSet*) { twice->SetAsInteger(id->GetAsInteger() * 2); };
    ds->Open();
    for (int i = 1; i <= 4; ++i) ds->AppendRecord({Variant(i)});
    EXPECT_TRUE(ds->Locate(u"Twice", Variant(6), 0));
    EXPECT_EQ(id->GetAsInteger(), 3);
    EXPECT_EQ(ds->Lookup(u"Id", Variant(4), u"Twice").AsInteger(), 8);
}

// A calculated key field whose handler runs a Locate of its own, once for every record the
// outer search reads: each search keeps its own keys, short or long, indexed or not.
TEST(LocateNested, LookupFromACalculatedFieldLeavesTheOuterSearchIntact) {
    auto owner = std::make_unique<TComponent>(nullptr);
    // Longer than a number's key, so both searches hold their text keys apart from the stack.
    auto longName = [](int i) { return String(u"member-with-a-long-name-") + IntToStr(i); };
    TMemDataSet* partners = MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"Name", dtWStr, 40}});
    partners->Open();
    for (int i = 1; i <= 6; ++i) partners->AppendRecord({Variant(100 + i), Variant(longName(i))});
    partners->SetIndexFieldNames(u"Name");

    TMemDataSet* ds = MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"Name", dtWStr, 40}});
    auto* id = new TIntegerField(owner.get());
    id->SetFieldName(u"Id");
    id->SetDataSet(ds);
    auto* name = new TWideStringField(owner.get());
    name->SetFieldName(u"Name");
    name->SetSize(40);
    name->SetDataSet(ds);
    auto* partner = new TIntegerField(owner.get());
    partner->SetFieldName(u"Partner");
    partner->SetFieldKind(fkCalculated);
    partner->SetDataSet(ds);
    ds->OnCalcFields = [=](TDataSet*) {
        partner->SetAsVariant(partners->Lookup(u"Name", Variant(name->GetAsString()), u"Id"));
    };
    ds->Open();
    // Record 5's name has no partner.
    for (int i = 1; i <= 6; ++i) ds->AppendRecord({Variant(i), Variant(longName(i == 5 ? 99 : i))});

    struct Case {
        const char16_t* fields;
        Variant values;
        int expected;  // 0: not found
    };
    const Case cases[] = {
        {u"Partner", Variant(103), 3},
        {u"Name;Partner", VarArrayOf({Variant(longName(4)), Variant(104)}), 4},
        {u"Partner;Name", VarArrayOf({Variant(106), Variant(longName(6))}), 6},
        {u"Name;Partner", VarArrayOf({Variant(longName(4)), Variant(105)}), 0},
        {u"Name;Partner", VarArrayOf({Variant(longName(99)), Null()}), 5},
        {u"Partner", Variant(105), 0},
    };
    for (const char16_t* index : {u"", u"Name", u"Id DESC"}) {
        ds->SetIndexFieldNames(index);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "index '" << Utf16ToUtf8(index) << "', fields " << Utf16ToUtf8(c.fields)
                         << ", expected " << c.expected);
            ds->First();
            EXPECT_EQ(ds->Locate(c.fields, c.values, 0), c.expected != 0);
            if (c.expected != 0) {
                EXPECT_EQ(id->GetAsInteger(), c.expected);
                EXPECT_EQ(name->GetAsString(), longName(c.expected == 5 ? 99 : c.expected));
            }
            EXPECT_EQ(partners->GetRecordCount(), 6);
        }
    }
}

// The binary search over a local index must find what a walk of the sorted records finds,
// for every index form and key, including Nulls, duplicates and case variants.
TEST(LocateIndexed, BinarySearchFindsWhatAWalkFinds) {
    auto owner = std::make_unique<TComponent>(nullptr);
    TMemDataSet* ds =
        MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"Club", dtInt32}, {u"Name", dtWStr, 10}});
    ds->Open();
    const char16_t* names[] = {u"ann", u"Ann", u"bob", u"BOB", u"carl", u"dora", u"eve"};
    unsigned seed = 7;
    for (int i = 1; i <= 120; ++i) {
        seed = seed * 1103515245u + 12345u;
        Variant club = (seed >> 8) % 9 == 0 ? Null() : Variant(int((seed >> 12) % 5));
        Variant name = (seed >> 4) % 11 == 0 ? Null() : Variant(String(names[(seed >> 16) % 7]));
        ds->AppendRecord({Variant(i), club, name});
    }
    struct Index {
        const char16_t* text;
        bool caseInsensitive;
    };
    const Index indexes[] = {{u"Name", false},      {u"Name CIS", true},
                             {u"Name DESC", false}, {u"Club;Name", false},
                             {u"Name BIN", false},  {u"Club DESC;Name CIS", true},
                             {u"Id", false}};
    std::vector<Variant> keyNames = {Variant(u"ann"), Variant(u"BOB"), Variant(u"zed"), Null(),
                                     Variant(u"a")};
    std::vector<Variant> keyClubs = {Variant(0), Variant(3), Variant(7), Null()};
    for (const Index& index : indexes) {
        ds->SetIndexFieldNames(index.text);
        TLocateExOptions options = index.caseInsensitive ? lxCaseInsensitive : 0;
        auto walk = [&](auto matches) {
            for (ds->First(); !ds->GetEof(); ds->Next())
                if (matches()) return IdOf(ds);
            return 0;
        };
        auto same = [&](TField* field, const Variant& key) {
            if (key.IsNull() || field->GetIsNull()) return key.IsNull() && field->GetIsNull();
            String a = field->GetAsString(), b = key.AsString();
            return index.caseInsensitive ? AnsiSameText(a, b) : a == b;
        };
        TField* name = ds->FieldByName(u"Name");
        TField* club = ds->FieldByName(u"Club");
        for (const Variant& keyName : keyNames) {
            int expected = walk([&] { return same(name, keyName); });
            ds->First();
            bool found = ds->LocateEx(u"Name", keyName, options);
            EXPECT_EQ(found ? IdOf(ds) : 0, expected)
                << Utf16ToUtf8(index.text) << " name " << Utf16ToUtf8(VarToStr(keyName));
            for (const Variant& keyClub : keyClubs) {
                expected = walk([&] { return same(club, keyClub) && same(name, keyName); });
                ds->Last();
                found = ds->LocateEx(u"Name;Club", VarArrayOf({keyName, keyClub}), options);
                EXPECT_EQ(found ? IdOf(ds) : 0, expected)
                    << Utf16ToUtf8(index.text) << " name " << Utf16ToUtf8(VarToStr(keyName))
                    << " club " << Utf16ToUtf8(VarToStr(keyClub));
            }
        }
    }
}

// What LocateEx should find, by walking from the record with Id start in the direction the
// options give (Next at the last record and Prior at the first stay on it, flagged): the Id of
// the first record that matches, or 0. Leaves the cursor at start.
template <class Matches>
int WalkToMatch(TDataSet* ds, int start, TLocateExOptions direction, const Matches& matches) {
    auto goToStart = [&] {
        for (ds->First(); !ds->GetEof() && IdOf(ds) != start; ds->Next()) {
        }
    };
    goToStart();
    int expected = 0;
    if (direction == 0) ds->First();
    if (direction == lxNext) ds->Next();
    if (direction == lxUp) ds->Prior();
    bool moved = direction == 0 || (direction == lxNext ? !ds->GetEof() : !ds->GetBof());
    while (moved) {
        if (matches()) {
            expected = IdOf(ds);
            break;
        }
        if (direction == lxUp) {
            ds->Prior();
            moved = !ds->GetBof();
        } else {
            ds->Next();
            moved = !ds->GetEof();
        }
    }
    goToStart();
    return expected;
}

// A search without an index reads the records where they are stored: it must find what a walk
// of the visible records finds, from the start, after the current record and upwards before
// it, for integer fields of several widths, text and Null keys, with records hidden by a
// filter; a miss leaves the cursor where it was.
TEST(LocateScan, ScanFindsWhatAWalkFindsInEveryDirection) {
    auto owner = std::make_unique<TComponent>(nullptr);
    TMemDataSet* ds = MakeDataSet(
        owner.get(),
        {{u"Id", dtInt32}, {u"Small", dtInt16}, {u"Big", dtInt64}, {u"Name", dtWStr, 10}});
    ds->Open();
    const char16_t* names[] = {u"ann", u"Ann", u"bob", u"carl"};
    unsigned seed = 11;
    for (int i = 1; i <= 90; ++i) {
        seed = seed * 1103515245u + 12345u;
        Variant small = (seed >> 8) % 7 == 0 ? Null() : Variant(int((seed >> 12) % 4));
        Variant big = Variant(static_cast<long long>((seed >> 16) % 3) * 5000000000LL);
        Variant name = (seed >> 4) % 9 == 0 ? Null() : Variant(String(names[(seed >> 20) % 4]));
        ds->AppendRecord({Variant(i), small, big, name});
    }
    struct Key {
        const char16_t* fields;
        Variant values;
    };
    const Key keys[] = {
        {u"Small", Variant(2)},
        {u"Small", Variant(0)},  // as a Null record's slot may hold
        {u"Small", Variant(static_cast<long long>(3))},
        {u"Small", Null()},
        {u"Small", Variant(9)},
        {u"Big", Variant(static_cast<long long>(5000000000LL))},
        {u"Big", Variant(static_cast<long long>(10000000000LL) + 1)},
        {u"Name", Variant(u"Ann")},
        {u"Name", Null()},
        {u"Name;Small", VarArrayOf({Variant(u"bob"), Variant(1)})},
        {u"Small;Big;Name", VarArrayOf({Variant(0), Variant(0), Variant(u"carl")})},
    };
    auto matches = [&](const Key& key) {
        String fields = key.fields;
        size_t pos = 0;
        for (int n = 0; pos <= fields.size(); ++n) {
            size_t end = std::min(fields.find(u';', pos), fields.size());
            TField* field = ds->FieldByName(fields.substr(pos, end - pos));
            pos = end + 1;
            Variant value = key.values.IsArray() ? VarArrayGet(key.values, {n}) : key.values;
            if (value.IsNull() || field->GetIsNull()) {
                if (!(value.IsNull() && field->GetIsNull())) return false;
            } else if (field->GetAsString() != value.AsString()) {
                return false;
            }
        }
        return true;
    };
    const TLocateExOptions directions[] = {0, lxNext, lxUp};
    for (bool filtered : {false, true}) {
        ds->SetFilter(u"Id <> 2 and Id <> 45 and Id <> 89");
        ds->SetFiltered(filtered);
        for (const Key& key : keys) {
            for (int start : {1, 44, 90}) {
                for (TLocateExOptions direction : directions) {
                    const int expected =
                        WalkToMatch(ds, start, direction, [&] { return matches(key); });
                    int before = IdOf(ds);
                    bool found = ds->LocateEx(key.fields, key.values, direction);
                    EXPECT_EQ(found ? IdOf(ds) : 0, expected)
                        << Utf16ToUtf8(key.fields) << " from " << start << " options "
                        << int(direction) << (filtered ? " filtered" : "");
                    if (found) {
                        EXPECT_TRUE(matches(key)) << "the buffer shows the record found";
                    } else {
                        EXPECT_EQ(IdOf(ds), before) << "a miss leaves the cursor";
                    }
                }
            }
        }
    }
}

// A scan for one integer key reads the field at its own width and its Null mark only for a
// value that would match: equal, or with lxNearest the first not below the key; records
// whose value was cleared to Null never match, whatever their slot still holds.
TEST(LocateScan, IntegerKeyMatchesAtEveryWidth) {
    const uint16_t types[] = {dtInt8,  dtInt16,  dtInt32,  dtInt64,
                              dtUInt8, dtUInt16, dtUInt32, dtUInt64};
    const int values[] = {40, 7, -1, 99, 7, -1, 0, 120, 55, -1};  // -1: cleared to Null
    const int keys[] = {0, 7, 8, 40, 41, 99, 120, 121};
    for (uint16_t type : types) {
        auto owner = std::make_unique<TComponent>(nullptr);
        TMemDataSet* ds = MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"V", type}});
        ds->Open();
        int id = 0;
        for (int value : values) {
            // A cleared record first held the value the search looks for.
            ds->AppendRecord({Variant(++id), Variant(value < 0 ? 7 : value)});
            if (value < 0) {
                ds->Edit();
                ds->FieldByName(u"V")->Clear();
                ds->Post();
            }
        }
        for (int key : keys) {
            for (TLocateExOptions options : {TLocateExOptions(0), lxNearest}) {
                int expected = 0;
                for (size_t i = 0; i < std::size(values) && expected == 0; ++i)
                    if (values[i] >= 0 && (options ? key <= values[i] : key == values[i]))
                        expected = int(i) + 1;
                // A nearest search that passes every record ends on the last one.
                if (expected == 0 && options) expected = id;
                ds->First();
                const bool found = ds->LocateEx(u"V", Variant(key), options);
                EXPECT_EQ(found ? IdOf(ds) : 0, expected)
                    << "type " << type << " key " << key << " options " << int(options);
            }
        }
    }
}

// A scan for a UTF-16 key decides most records from their code units; each verdict must be the
// store's comparison of that key with that record, for every option, with and without
// trimming, for texts the collator finds equal though their code units differ (case,
// decomposed letters, ignorable control characters), and for texts that fill the field.
TEST(LocateScan, TextScanAgreesWithTheStoresComparison) {
    const String names[] = {u"ann",
                            u"Ann",
                            u"ANN",
                            u"ann ",
                            u"ann  ",
                            u"an\u0001n",
                            u"an",
                            u"annabel",
                            u"ANNABEL",
                            u"\u00C4rger",
                            u"\u00E4rger",
                            u"A\u0308rger",
                            u"stra\u00DFe",
                            u"STRASSE",
                            u"e\u0301",
                            u"\u00E9",
                            u"a-nn",
                            u"",
                            u"abcdefgh",
                            u"ABCDEFGH",
                            u"abcdefghijkl",
                            u"ABCDEFGHIJKl",
                            u"abcdefgh\u00E9",
                            u"abcdefghijk\u0001",
                            u"abcdefg\u0001",
                            u"        ",
                            u"x"};
    const String keys[] = {
        u"ann",        u"ANN",        u"ann ",         u"an",          u"Ann\u0001",
        u"\u00E4RGER", u"\u00C4rger", u"A\u0308RGER",  u"e\u0301",     u"\u00E9",
        u"STRASSE",    u"abcdefgh",   u"ABCDEFGHIJKL", u"abcdefghijk", u"ABCDEFGH\u00C9",
        u" ",          u"x",          u"nn",           u"zzz"};
    const TLocateExOptions optionSets[] = {0,
                                           lxCaseInsensitive,
                                           lxPartialKey,
                                           lxPartialKey | lxCaseInsensitive,
                                           lxPartialCompare,
                                           lxNearest,
                                           lxNearest | lxCaseInsensitive};
    for (int trim = 0; trim < 4; ++trim) {
        auto owner = std::make_unique<TComponent>(nullptr);
        TMemDataSet* ds = MakeDataSet(
            owner.get(), {{u"Id", dtInt32}, {u"Name", dtWStr, 12}, {u"Code", dtWStr, 12, 0, true}});
        ds->Open();
        ds->GetData()->SetTrimVarChar((trim & 1) != 0);
        ds->GetData()->SetTrimFixedChar((trim & 2) != 0);
        int id = 0;
        for (const String& name : names)
            ds->AppendRecord({Variant(++id), Variant(name), Variant(name)});
        ds->AppendRecord({Variant(++id), Null(), Null()});
        for (const char16_t* fieldName : {u"Name", u"Code"}) {
            TField* field = ds->FieldByName(fieldName);
            TFieldDesc* desc = ds->GetData()->FieldByName(fieldName);
            for (const String& key : keys) {
                for (TLocateExOptions options : optionSets) {
                    TCompareOptions compare = 0;
                    if (options & lxCaseInsensitive) compare |= coCaseInsensitive;
                    if (options & lxPartialKey) compare |= coPartialKey;
                    if (options & lxPartialCompare) compare |= coPartialCompare;
                    int expected = 0;
                    for (ds->First(); !ds->GetEof() && expected == 0; ds->Next()) {
                        if (field->GetIsNull()) continue;
                        char16_t text[16] = {};
                        ASSERT_TRUE(ds->GetFieldData(field, text));
                        const int result = ds->GetData()->CompareWideKey(
                            key, text, dtWStr, desc->GetLength(), desc->GetFixed(), compare);
                        if (result == 0 || ((options & lxNearest) && result < 0))
                            expected = IdOf(ds);
                    }
                    // A nearest search that passes every record ends on the last one.
                    if (expected == 0 && (options & lxNearest)) expected = id;
                    ds->First();
                    const bool found = ds->LocateEx(fieldName, Variant(key), options);
                    const int foundId = found && !ds->GetEof() ? IdOf(ds) : 0;
                    EXPECT_EQ(foundId, expected)
                        << Utf16ToUtf8(fieldName) << " key '" << Utf16ToUtf8(key) << "' options "
                        << int(options) << " trim " << trim;
                }
            }
        }
    }
}

// A search over the local index reads the records where they are stored: in every direction
// it must find the record a walk of the index order finds, for integer fields of several
// widths and text, several index columns, descending ones, Nulls first or last, equal keys and
// records hidden by a filter; a miss leaves the cursor where it was.
// A record list whose local index puts Nulls last when asked.
class NullOrderStore : public ListStore {
public:
    using ListStore::ListStore;
    bool InvertNulls = false;
    TCompareOptions GetSortOptions(TSortType sortType) const override {
        const TCompareOptions options = ListStore::GetSortOptions(sortType);
        return InvertNulls ? TCompareOptions(options | coInvertNullOrder) : options;
    }
};

TEST(LocateIndexed, InPlaceSearchFindsWhatAWalkFindsInEveryDirection) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* ds = new TMemDataSet(owner.get());
    auto* store = new NullOrderStore(std::vector<Column>{
        {u"Id", dtInt32}, {u"Small", dtInt16}, {u"Big", dtInt64}, {u"Name", dtWStr, 10}});
    ds->AttachRecordStore(store);
    ds->Open();
    const char16_t* names[] = {u"ann", u"Ann", u"bob", u"carl"};
    unsigned seed = 23;
    for (int i = 1; i <= 90; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Values beyond a byte, so that a read of the wrong width shows.
        Variant small = (seed >> 8) % 7 == 0 ? Null() : Variant(int((seed >> 12) % 4) * 300 - 300);
        Variant big = (seed >> 6) % 9 == 0
                          ? Null()
                          : Variant(static_cast<long long>((seed >> 16) % 3) * 5000000000LL);
        Variant name = (seed >> 4) % 9 == 0 ? Null() : Variant(String(names[(seed >> 20) % 4]));
        ds->AppendRecord({Variant(i), small, big, name});
    }
    struct Search {
        const char16_t* index;
        const char16_t* fields;
        Variant values;
        TLocateExOptions options;
    };
    const Search searches[] = {
        {u"Small", u"Small", Variant(300), 0},
        {u"Small", u"Small", Null(), 0},
        {u"Small", u"Small", Variant(9), 0},
        {u"Small DESC", u"Small", Variant(-300), 0},
        {u"Small DESC", u"Small", Null(), 0},
        {u"Big; Small", u"Big", Variant(static_cast<long long>(5000000000LL)), 0},
        {u"Big; Small", u"Small;Big", VarArrayOf({Variant(0), Variant(0)}), 0},
        {u"Big DESC; Small", u"Big;Small", VarArrayOf({Null(), Variant(600)}), 0},
        {u"Name CIS; Small DESC", u"Name;Small", VarArrayOf({Variant(u"ANN"), Variant(0)}),
         lxCaseInsensitive},
        {u"Name BIN; Small", u"Name", Variant(u"Ann"), 0},
        {u"Name; Id", u"Name;Id", VarArrayOf({Variant(u"bob"), Variant(40)}), 0},
    };
    auto matches = [&](const Search& search) {
        String fields = search.fields;
        size_t pos = 0;
        for (int n = 0; pos <= fields.size(); ++n) {
            size_t end = std::min(fields.find(u';', pos), fields.size());
            TField* field = ds->FieldByName(fields.substr(pos, end - pos));
            pos = end + 1;
            Variant value =
                search.values.IsArray() ? VarArrayGet(search.values, {n}) : search.values;
            if (value.IsNull() || field->GetIsNull()) {
                if (!(value.IsNull() && field->GetIsNull())) return false;
            } else if ((search.options & lxCaseInsensitive) != 0
                           ? !AnsiSameText(field->GetAsString(), value.AsString())
                           : field->GetAsString() != value.AsString()) {
                return false;
            }
        }
        return true;
    };
    const TLocateExOptions directions[] = {0, lxNext, lxUp};
    for (bool invertNulls : {false, true}) {
        store->InvertNulls = invertNulls;
        for (bool filtered : {false, true}) {
            ds->SetFilter(u"Id <> 3 and Id <> 45 and Id <> 88");
            ds->SetFiltered(filtered);
            for (const Search& search : searches) {
                ds->SetIndexFieldNames(u"");
                ds->SetIndexFieldNames(search.index);
                // Starting places in index order: the first, the middle and the last record.
                std::vector<int> order;
                for (ds->First(); !ds->GetEof(); ds->Next()) order.push_back(IdOf(ds));
                for (size_t startAt : {size_t(0), order.size() / 2, order.size() - 1}) {
                    const int start = order[startAt];
                    for (TLocateExOptions direction : directions) {
                        const int expected =
                            WalkToMatch(ds, start, direction, [&] { return matches(search); });
                        const int before = IdOf(ds);
                        const bool found =
                            ds->LocateEx(search.fields, search.values,
                                         TLocateExOptions(search.options | direction));
                        EXPECT_EQ(found ? IdOf(ds) : 0, expected)
                            << Utf16ToUtf8(search.index) << ": " << Utf16ToUtf8(search.fields)
                            << " from " << start << " options " << int(direction)
                            << (filtered ? ", filtered" : "")
                            << (invertNulls ? ", Nulls last" : "");
                        if (found)
                            EXPECT_TRUE(matches(search)) << "the buffer shows the record found";
                        else
                            EXPECT_EQ(IdOf(ds), before) << "a miss leaves the cursor";
                    }
                }
            }
        }
    }
}

// A key of any whole-number variant type is put into the field's slot as the same value given
// as a floating-point number would be: a search by the local index must then leave the dataset
// as that one does, and as a walk finds: the same record shown at its record number, Eof and
// Bof cleared, one BeforeScroll and one AfterScroll; a miss or a key no slot of the field can
// hold leaves the record, its flags and AfterScroll alone. Records are hidden by a filter and by
// a range, and searches start on the first, a middle and the last record, so that some find
// the record already shown and some look for a hidden one.
// Records left out of index order (a refreshed record whose key changed, an index text that
// failed after its first column) are still found: the search must not halve over them.
TEST(LocateIndexed, RecordsOutOfIndexOrderAreFoundByAScan) {
    const struct {
        const char* name;
        std::vector<int> ids;
        std::function<void(TMemDataSet*)> disorder;
        std::vector<int> sought;
    } cases[] = {
        {"refreshed key",
         {1, 2, 3, 4, 5, 6},
         [](TMemDataSet* ds) {
             ds->SetIndexFieldNames(u"Id");
             auto* store = static_cast<TMemData*>(ds->GetData());
             store->SetRecordNo(1);
             void* buf = nullptr;
             auto freeBuf = store->AllocTempRecBuf(buf);
             store->GetRecord(buf);
             store->PutFieldAsVariant(store->FieldByName(u"Id"), buf, Variant(9));
             store->RefreshRecord(buf);
             ds->Resync(0);
         },
         {2, 9, 3, 6}},
        {"failed index text",
         {5, 1, 2, 3, 4},
         [](TMemDataSet* ds) { EXPECT_ANY_THROW(ds->SetIndexFieldNames(u"Id;Nope")); },
         {1, 5, 2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TComponent owner(nullptr);
        TMemDataSet* ds = MakeDataSet(&owner, {{u"Id", dtInt32}, {u"Name", dtWStr, 20}});
        ds->Open();
        for (int id : c.ids) ds->AppendRecord({Variant(id), Variant(u"x")});
        c.disorder(ds);
        for (int id : c.sought) {
            ds->Last();
            EXPECT_TRUE(ds->Locate(u"Id", Variant(id), {})) << id;
            EXPECT_EQ(IdOf(ds), id);
        }
        EXPECT_FALSE(ds->Locate(u"Id", Variant(7), {}));
    }
}

TEST(LocateIndexed, WholeNumberKeyLeavesTheDataSetAsTheSameFloatingKey) {
    const int values[] = {0, 5, 7, 40, 300, 41, 99, 120, 9, 30000};
    const Variant keys[] = {
        Variant(static_cast<signed char>(7)),
        Variant(static_cast<unsigned char>(120)),
        Variant(static_cast<short>(-200)),
        Variant(static_cast<unsigned short>(300)),
        Variant(40),
        Variant(9u),
        Variant(99LL),
        Variant(70000),
        Variant(6),
        Variant(4000000000u),
        Variant(static_cast<long long>(-5e9)),
        Variant(static_cast<long long>(5)),
    };
    const uint16_t types[] = {dtInt16, dtInt32, dtInt64, dtUInt16, dtUInt32};
    struct Hiding {
        const char* what;
        std::function<void(TMemDataSet*)> apply;
    };
    const Hiding hidings[] = {
        {"nothing hidden", [](TMemDataSet*) {}},
        {"filter",
         [](TMemDataSet* ds) {
             ds->SetFilter(u"Id <> 2 and Id <> 7");
             ds->SetFiltered(true);
         }},
        {"range", [](TMemDataSet* ds) { ds->SetRange({Variant(6)}, {Variant(120)}); }},
    };
    for (uint16_t type : types) {
        for (const Hiding& hiding : hidings) {
            auto owner = std::make_unique<TComponent>(nullptr);
            TMemDataSet* ds = MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"V", type}});
            ds->Open();
            int id = 0;
            for (int value : values) ds->AppendRecord({Variant(++id), Variant(value)});
            ds->SetIndexFieldNames(u"V");
            hiding.apply(ds);
            const std::vector<int> order = Ids(ds);
            int beforeScrolls = 0, afterScrolls = 0;
            ds->BeforeScroll = [&](TDataSet*) { ++beforeScrolls; };
            ds->AfterScroll = [&](TDataSet*) { ++afterScrolls; };
            struct Outcome {
                bool raised = false, found = false, eof = false, bof = false;
                int id = 0, recNo = 0, before = 0, after = 0;
                bool operator==(const Outcome&) const = default;
            };
            auto locate = [&](size_t startAt, const Variant& key) {
                ds->First();
                for (size_t i = 0; i < startAt; ++i) ds->Next();
                beforeScrolls = afterScrolls = 0;
                Outcome o;
                try {
                    o.found = ds->Locate(u"V", key, 0);
                } catch (const Exception&) {
                    o.raised = true;
                }
                o.id = IdOf(ds);
                o.recNo = ds->GetRecNo();
                o.eof = ds->GetEof();
                o.bof = ds->GetBof();
                o.before = beforeScrolls;
                o.after = afterScrolls;
                return o;
            };
            for (size_t startAt : {size_t(0), order.size() / 2, order.size() - 1}) {
                for (const Variant& key : keys) {
                    const Outcome whole = locate(startAt, key);
                    const Outcome floating = locate(startAt, Variant(key.AsDouble()));
                    const std::string where =
                        std::string(hiding.what) + ", type " + std::to_string(type) + ", key " +
                        Utf16ToUtf8(key.AsString()) + ", from " + std::to_string(order[startAt]);
                    EXPECT_TRUE(whole == floating) << where;
                    EXPECT_EQ(whole.before, 1) << where;
                    if (!whole.found) {
                        EXPECT_EQ(whole.id, order[startAt]) << where << ": a miss stays";
                        EXPECT_EQ(whole.after, 0) << where;
                        continue;
                    }
                    const auto at = std::find(order.begin(), order.end(), whole.id);
                    ASSERT_NE(at, order.end()) << where << ": a hidden record is never found";
                    EXPECT_EQ(ds->FieldByName(u"V")->GetAsFloat(), key.AsDouble()) << where;
                    EXPECT_EQ(whole.recNo, int(at - order.begin()) + 1) << where;
                    EXPECT_FALSE(whole.eof || whole.bof) << where;
                    EXPECT_EQ(whole.after, 1) << where;
                }
            }
        }
    }
}

// Searches repeated without a change read an integer field from a key column. After each kind
// of change of the records' values, their order or their visibility, a search must find what a
// walk finds (no stale answer), both before and after the column is built again; with and
// without a local index (descending, Nulls first or last), in every direction, for keys held by
// several records, by none and by a Null record's slot.
TEST(LocateKeyColumn, SearchAfterEachKindOfChangeFindsWhatAWalkFinds) {
    struct Change {
        const char* name;
        bool cachedUpdates;
        std::function<void(TMemDataSet*)> apply;
        // Before the searches that build the column, when the change undoes something.
        std::function<void(TMemDataSet*)> prepare = nullptr;
    };
    auto goTo = [](TMemDataSet* ds, int id) {
        for (ds->First(); !ds->GetEof() && IdOf(ds) != id; ds->Next()) {
        }
    };
    auto setValue = [goTo](int id, const Variant& value) {
        return [=](TMemDataSet* ds) {
            goTo(ds, id);
            ds->Edit();
            ds->FieldByName(u"V")->SetAsVariant(value);
            ds->Post();
        };
    };
    const Change changes[] = {
        {"edit a value to a key", false, setValue(30, Variant(7))},
        {"edit a found value away", false, setValue(1, Variant(1000))},
        {"clear a value to Null", false, setValue(1, Null())},
        {"fill a Null value", false, setValue(9, Variant(5))},
        {"append a record", false,
         [](TMemDataSet* ds) {
             ds->AppendRecord({Variant(100), Variant(5)});
         }},
        {"insert a record", false,
         [goTo](TMemDataSet* ds) {
             goTo(ds, 20);
             ds->InsertRecord({Variant(101), Variant(7)});
         }},
        {"delete a record", false,
         [goTo](TMemDataSet* ds) {
             goTo(ds, 2);
             ds->Delete();
         }},
        {"filter records out", false,
         [](TMemDataSet* ds) {
             ds->SetFilter(u"Id > 10 and Id <> 25");
             ds->SetFiltered(true);
         }},
        {"index on the field", false, [](TMemDataSet* ds) { ds->SetIndexFieldNames(u"V"); }},
        {"index descending", false, [](TMemDataSet* ds) { ds->SetIndexFieldNames(u"V DESC; Id"); }},
        {"index dropped", false, [](TMemDataSet* ds) { ds->SetIndexFieldNames(u""); }},
        {"cancel cached edits", true, [](TMemDataSet* ds) { ds->CancelUpdates(); },
         setValue(1, Variant(5))},
        {"revert a cached edit", true,
         [goTo](TMemDataSet* ds) {
             goTo(ds, 1);
             ds->RevertRecord();
         },
         setValue(1, Variant(3))},
        {"reopen empty", false,
         [](TMemDataSet* ds) {
             ds->Close();
             ds->Open();
         }},
    };
    const int keys[] = {7, 12, 5, 0, 99};
    auto matches = [](TMemDataSet* ds, int key) {
        TField* v = ds->FieldByName(u"V");
        return !v->GetIsNull() && v->GetAsInteger() == key;
    };
    auto checkSearches = [&](TMemDataSet* ds, const std::string& context) {
        std::vector<int> order = Ids(ds);
        if (order.empty()) order.push_back(0);
        for (int key : keys) {
            for (size_t startAt : {size_t(0), order.size() / 2, order.size() - 1}) {
                for (TLocateExOptions direction : {TLocateExOptions(0), lxNext, lxUp}) {
                    const int start = order[startAt];
                    const int expected =
                        WalkToMatch(ds, start, direction, [&] { return matches(ds, key); });
                    const bool found = ds->LocateEx(u"V", Variant(key), direction);
                    EXPECT_EQ(found ? IdOf(ds) : 0, expected)
                        << context << ": key " << key << " from " << start << " options "
                        << int(direction);
                }
            }
        }
    };
    // Searches until the field's column serves them; false when none came.
    auto warmUp = [](TMemDataSet* ds) {
        auto* data = static_cast<TMemData*>(ds->GetData());
        TFieldDesc* desc = data->FieldByName(u"V");
        TFieldPlace place;
        EXPECT_TRUE(FieldPlaceOf(*data, desc, place));
        for (int i = 0; i < 200; ++i) {
            if (data->SearchKeyColumnOf(desc, place) != nullptr) return true;
            ds->First();
            ds->Locate(u"V", Variant(99), 0);
        }
        return false;
    };
    for (const char16_t* index : {u"", u"V", u"V DESC"}) {
        // Without Null records the column is searched by its values alone.
        struct Nulls {
            int every;
            bool last;
        };
        for (Nulls nulls : {Nulls{9, false}, Nulls{9, true}, Nulls{0, false}}) {
            const int nullEvery = nulls.every;
            const bool invertNulls = nulls.last;
            for (const Change& change : changes) {
                auto owner = std::make_unique<TComponent>(nullptr);
                auto* ds = new TMemDataSet(owner.get());
                auto* store =
                    new NullOrderStore(std::vector<Column>{{u"Id", dtInt32}, {u"V", dtInt32}});
                store->InvertNulls = invertNulls;
                ds->AttachRecordStore(store);
                ds->SetCachedUpdates(change.cachedUpdates);
                ds->Open();
                // Keys held by several records; Null records whose slot held a key.
                for (int id = 1; id <= 60; ++id) {
                    ds->AppendRecord({Variant(id), Variant(id * 7 % 13)});
                    if (nullEvery != 0 && id % nullEvery == 0) {
                        ds->Edit();
                        ds->FieldByName(u"V")->Clear();
                        ds->Post();
                    }
                }
                // Cached appends leave the cache, so that a cancel reverts edits only.
                if (change.cachedUpdates) ds->CommitUpdates();
                ds->SetIndexFieldNames(index);
                if (change.prepare) change.prepare(ds);
                const std::string context = std::string(change.name) + ", index \"" +
                                            Utf16ToUtf8(index) + "\"" +
                                            (nullEvery == 0 ? ", no Nulls"
                                             : invertNulls  ? ", Nulls last"
                                                            : "");
                ASSERT_TRUE(warmUp(ds)) << context;
                change.apply(ds);
                EXPECT_NO_THROW(static_cast<TMemData*>(ds->GetData())->CheckInvariants())
                    << context;
                checkSearches(ds, context + ", column stale");
                if (ds->GetRecordCount() > 0) {
                    EXPECT_TRUE(warmUp(ds)) << context;
                }
                checkSearches(ds, context + ", column rebuilt");
            }
        }
    }
}

// A key column holds a field's values at the narrowest width that fits every value of its type.
// Searched through it, with and without a local index (descending too), in every direction,
// the extremes of each integer type must be found as a walk finds them; a key beyond the type
// (one that would wrap onto a held value when cut to the column's width) finds nothing, and a
// record holding the smallest value is told from a Null record.
TEST(LocateKeyColumn, ExtremeValuesOfEveryWidthFindWhatAWalkFinds) {
    struct Width {
        uint16_t type;
        long long min, max;
    };
    const Width widths[] = {
        {dtInt8, -128, 127},
        {dtInt16, -32768, 32767},
        {dtInt32, -2147483648LL, 2147483647LL},
        {dtUInt8, 0, 255},
        {dtUInt16, 0, 65535},
        {dtUInt32, 0, 4294967295LL},
        {dtInt64, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()},
    };
    for (const Width& w : widths) {
        auto owner = std::make_unique<TComponent>(nullptr);
        TMemDataSet* ds = MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"V", w.type}});
        ds->Open();
        // Nulls whose slots held the smallest value; small values that a cut key could hit.
        const long long values[] = {w.max, 5, w.min, 0, w.min + 1, 5, w.max - 1, w.min, 1};
        int id = 0;
        for (long long value : values) {
            ds->AppendRecord({Variant(++id), Variant(value)});
            if (id % 4 == 3) {
                ds->Edit();
                ds->FieldByName(u"V")->Clear();
                ds->Post();
            }
        }
        std::vector<long long> keys = {w.min, w.max, 5, 0, 1, w.min + 1, w.max - 1};
        // Beyond the type, and so beyond a narrow column: cut to 32 bits these are 5 and 1.
        if (w.type != dtInt64) keys.insert(keys.end(), {4294967301LL, -4294967295LL});
        if (w.min > std::numeric_limits<long long>::min()) keys.push_back(w.min - 1);
        if (w.max < std::numeric_limits<long long>::max()) keys.push_back(w.max + 1);
        auto matches = [ds](long long key) {
            TField* v = ds->FieldByName(u"V");
            return !v->GetIsNull() && Utf16ToUtf8(v->GetAsString()) == std::to_string(key);
        };
        auto* data = static_cast<TMemData*>(ds->GetData());
        TFieldDesc* desc = data->FieldByName(u"V");
        TFieldPlace place;
        ASSERT_TRUE(FieldPlaceOf(*data, desc, place));
        for (const char16_t* index : {u"", u"V", u"V DESC"}) {
            ds->SetIndexFieldNames(index);
            // Searches until the field's column serves them.
            for (int i = 0; i < 200 && data->SearchKeyColumnOf(desc, place) == nullptr; ++i)
                ds->Locate(u"V", Variant(w.max), 0);
            ASSERT_NE(data->SearchKeyColumnOf(desc, place), nullptr) << "type " << w.type;
            const std::vector<int> order = Ids(ds);
            for (long long key : keys) {
                for (size_t startAt : {size_t(0), order.size() / 2, order.size() - 1}) {
                    for (TLocateExOptions direction : {TLocateExOptions(0), lxNext, lxUp}) {
                        const int start = order[startAt];
                        const int expected =
                            WalkToMatch(ds, start, direction, [&] { return matches(key); });
                        // A key the field's type cannot hold may be refused as such.
                        bool found = false;
                        try {
                            found = ds->LocateEx(u"V", Variant(key), direction);
                        } catch (const Exception&) {
                            EXPECT_TRUE(key < w.min || key > w.max) << "key " << key;
                        }
                        EXPECT_EQ(found ? IdOf(ds) : 0, expected)
                            << "type " << w.type << ", index \"" << Utf16ToUtf8(index) << "\": key "
                            << key << " from " << start << " options " << int(direction);
                    }
                }
            }
        }
    }
}

// A whole-number key of an integer field whose key column is built is searched over the column
// alone. Over random values with duplicates and Nulls, for several widths, both Null orders and
// a descending index, a search by the local index must leave the dataset exactly as a search
// without an index over the same records in the same order leaves it (that one scans them): the
// same record, record number, flags, scroll events and shown values, or the same refusal; both
// before the column is built and once it serves the searches. Keys are held by several records,
// by none, Null, beyond the field's type, of other whole-number types, texts and
// floating-point numbers, whole or not, and whole numbers given as an array of one.
TEST(LocateKeyColumn, IndexedSearchLeavesTheDataSetAsAScanOfTheSameOrder) {
    struct Order {
        const char16_t* index;
        bool descending;
        bool nullsLast;
    };
    const Order orders[] = {
        {u"V; Id", false, false}, {u"V; Id", false, true}, {u"V DESC; Id", true, false}};
    const uint16_t types[] = {dtInt8, dtInt16, dtInt32, dtInt64, dtUInt8, dtUInt16, dtUInt32};
    const Variant keys[] = {
        Variant(0),
        Variant(42),
        Variant(60),
        Variant(43),
        Variant(-2),
        Variant(61),
        Null(),
        Variant(static_cast<short>(10)),
        Variant(static_cast<unsigned char>(20)),
        Variant(30u),
        Variant(static_cast<long long>(50)),
        Variant(static_cast<long long>(5000000000LL)),
        Variant(4000000000u),
        Variant(-70000),
        Variant(300),
        Variant(-129),
        Variant(static_cast<long long>(-5000000000LL)),
        VarArrayOf({Variant(42)}),
        VarArrayOf({Variant(43)}),
        VarArrayOf({Variant(static_cast<long long>(5000000000LL))}),
        Variant(u"42"),
        Variant(u"43"),
        Variant(u"4x"),
        Variant(42.0),
        Variant(42.5),
        Variant(43.0),
        Variant(true),
    };
    struct Outcome {
        bool raised = false, found = false, eof = false, bof = false;
        int id = 0, recNo = 0, before = 0, after = 0;
        std::string shown;
        bool operator==(const Outcome&) const = default;
    };
    for (uint16_t type : types) {
        for (const Order& order : orders) {
            // Even values from 0 to 60, so that odd keys are missing and each value is held by
            // several records; every eighth record Null.
            unsigned seed = 7u + type;
            std::vector<Variant> values;
            for (int i = 0; i < 240; ++i) {
                seed = seed * 1103515245u + 12345u;
                values.push_back((seed >> 9) % 8 == 0 ? Null()
                                                      : Variant(int((seed >> 12) % 31) * 2));
            }
            // The index order: Nulls first unless inverted, then the values ascending or
            // descending; a descending index puts Nulls last.
            std::stable_sort(values.begin(), values.end(), [&](const Variant& a, const Variant& b) {
                const bool nullsFirst = order.nullsLast == order.descending;
                if (a.IsNull() || b.IsNull())
                    return a.IsNull() != b.IsNull() && a.IsNull() == nullsFirst;
                return order.descending ? a.AsInteger() > b.AsInteger()
                                        : a.AsInteger() < b.AsInteger();
            });
            auto owner = std::make_unique<TComponent>(nullptr);
            auto makeDataSet = [&](bool indexed) {
                auto* ds = new TMemDataSet(owner.get());
                auto* store = new NullOrderStore(
                    std::vector<Column>{{u"Id", dtInt32}, {u"V", type}, {u"Name", dtWStr, 10}});
                store->InvertNulls = order.nullsLast;
                ds->AttachRecordStore(store);
                ds->Open();
                int id = 0;
                for (const Variant& value : values) {
                    ++id;
                    ds->AppendRecord({Variant(id), value, Variant(u"n" + IntToStr(id))});
                }
                if (indexed) ds->SetIndexFieldNames(order.index);
                return ds;
            };
            TMemDataSet* indexed = makeDataSet(true);
            TMemDataSet* scanned = makeDataSet(false);
            const std::string context = "type " + std::to_string(type) + ", index \"" +
                                        Utf16ToUtf8(order.index) + "\"" +
                                        (order.nullsLast ? ", Nulls inverted" : "");
            const std::vector<int> ids = Ids(scanned);
            ASSERT_EQ(Ids(indexed), ids) << context << ": the records were added in index order";
            auto locate = [&](TMemDataSet* ds, size_t startAt, const Variant& key) {
                ds->First();
                for (size_t i = 0; i < startAt; ++i) ds->Next();
                Outcome o;
                ds->BeforeScroll = [&](TDataSet*) { ++o.before; };
                ds->AfterScroll = [&](TDataSet*) { ++o.after; };
                try {
                    o.found = ds->Locate(u"V", key, 0);
                } catch (const Exception&) {
                    o.raised = true;
                }
                ds->BeforeScroll = nullptr;
                ds->AfterScroll = nullptr;
                o.id = IdOf(ds);
                o.recNo = ds->GetRecNo();
                o.eof = ds->GetEof();
                o.bof = ds->GetBof();
                o.shown = Utf16ToUtf8(ds->FieldByName(u"V")->GetAsString() + u"/" +
                                      ds->FieldByName(u"Name")->GetAsString());
                return o;
            };
            auto* data = static_cast<TMemData*>(indexed->GetData());
            TFieldDesc* desc = data->FieldByName(u"V");
            TFieldPlace place;
            ASSERT_TRUE(FieldPlaceOf(*data, desc, place));
            for (bool columnBuilt : {false, true}) {
                if (columnBuilt) {
                    for (int i = 0; i < 200 && data->SearchKeyColumnOf(desc, place) == nullptr; ++i)
                        indexed->Locate(u"V", Variant(61), 0);
                    ASSERT_NE(data->SearchKeyColumnOf(desc, place), nullptr) << context;
                }
                for (size_t startAt : {size_t(0), ids.size() / 2, ids.size() - 1}) {
                    for (const Variant& key : keys) {
                        const Outcome byIndex = locate(indexed, startAt, key);
                        const Outcome byScan = locate(scanned, startAt, key);
                        EXPECT_TRUE(byIndex == byScan)
                            << context << (columnBuilt ? ", column built" : "") << ": key "
                            << Utf16ToUtf8(key.IsNull() ? String(u"Null")
                                           : key.IsArray()
                                               ? u"[" + VarArrayGet(key, {0}).AsString() + u"]"
                                               : key.AsString())
                            << " from " << ids[startAt] << ": found " << byIndex.found << "/"
                            << byScan.found << ", id " << byIndex.id << "/" << byScan.id
                            << ", raised " << byIndex.raised << "/" << byScan.raised;
                    }
                }
            }
        }
    }
}

// Locate keeps the fields it found by name from one search to the next; whatever changed in
// between, the next search by the same names must find what a walk finds.
TEST(LocateFieldCache, SearchAfterEachChangeFindsWhatAWalkFinds) {
    const std::vector<Column> columns = {{u"Id", dtInt32}, {u"A", dtInt32}, {u"B", dtWStr, 20}};
    // By name, as the fields' order changes.
    auto add = [](TMemDataSet* ds, int id, int a, const String& b) {
        ds->Append();
        ds->FieldByName(u"Id")->SetAsInteger(id);
        ds->FieldByName(u"A")->SetAsInteger(a);
        ds->FieldByName(u"B")->SetAsString(b);
        ds->Post();
    };
    auto fill = [&](TMemDataSet* ds, int count) {
        for (int i = 1; i <= count; ++i) add(ds, i, (i * 3) % 5, u"n" + IntToStr(i));
    };
    auto goTo = [](TMemDataSet* ds, int id) {
        for (ds->First(); !ds->GetEof() && IdOf(ds) != id; ds->Next()) {
        }
    };
    struct Change {
        const char* name;
        std::function<void(TMemDataSet*, ReshapingStore*)> apply;
    };
    const Change changes[] = {
        {"fields recreated in another order",
         [&](TMemDataSet* ds, ReshapingStore* store) {
             ds->Close();
             store->Columns = {{u"B", dtWStr, 20}, {u"A", dtInt32}, {u"Id", dtInt32}};
             ds->Open();
             // Other values under the same names, so that an old field would find others.
             for (int i = 1; i <= 7; ++i) add(ds, i, (i * 2) % 5, u"m" + IntToStr(i));
         }},
        {"a wider text field moved in before the key",
         [&](TMemDataSet* ds, ReshapingStore* store) {
             ds->Close();
             store->Columns = {{u"Id", dtInt32}, {u"B", dtWStr, 40}, {u"A", dtInt32}};
             ds->Open();
             fill(ds, 9);
         }},
        {"fields recreated in another order under the index",
         [&](TMemDataSet* ds, ReshapingStore* store) {
             // The search by the index knows where the key lies in a record; it moves here.
             ds->SetIndexFieldNames(u"A");
             ds->Locate(u"A", Variant(2), 0);
             ds->Close();
             store->Columns = {{u"B", dtWStr, 20}, {u"Id", dtInt32}, {u"A", dtInt32}};
             ds->Open();
             for (int i = 1; i <= 7; ++i) add(ds, i, (i * 2) % 5, u"m" + IntToStr(i));
         }},
        {"index set", [](TMemDataSet* ds, ReshapingStore*) { ds->SetIndexFieldNames(u"A"); }},
        {"index changed",
         [](TMemDataSet* ds, ReshapingStore*) {
             ds->SetIndexFieldNames(u"A");
             ds->Locate(u"A", Variant(2), 0);
             ds->SetIndexFieldNames(u"A DESC; Id DESC");
         }},
        {"record added",
         [](TMemDataSet* ds, ReshapingStore*) {
             ds->SetIndexFieldNames(u"A");
             ds->Locate(u"A", Variant(2), 0);
             ds->First();
             ds->InsertRecord({Variant(50), Variant(7), Variant(u"new")});
         }},
        {"found record deleted",
         [&](TMemDataSet* ds, ReshapingStore*) {
             ds->SetIndexFieldNames(u"A");
             for (int key = 0; key < 5; ++key)
                 if (ds->Locate(u"A", Variant(key), 0)) ds->Delete();
         }},
        {"an event looks up by other fields",
         [](TMemDataSet* ds, ReshapingStore*) {
             // Every scroll, the Locate's own included, searches by other fields in between.
             ds->AfterScroll = [ds](TDataSet*) {
                 ds->Lookup(u"B;Id", VarArrayOf({Variant(u"n4"), Variant(4)}), u"A");
             };
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        auto owner = std::make_unique<TComponent>(nullptr);
        auto* ds = new TMemDataSet(owner.get());
        auto* store = new ReshapingStore(columns);
        ds->AttachRecordStore(store);
        ds->Open();
        fill(ds, 9);
        // The first search makes the fields known by name, the change comes after it.
        EXPECT_TRUE(ds->Locate(u"A", Variant(3), 0));
        change.apply(ds, store);
        for (int key : {0, 1, 2, 3, 4, 7, 9}) {
            std::vector<int> order = Ids(ds);
            const int expected = order.empty() ? 0 : WalkToMatch(ds, order[0], 0, [&] {
                TField* a = ds->FieldByName(u"A");
                return !a->GetIsNull() && a->GetAsInteger() == key;
            });
            goTo(ds, order.empty() ? 0 : order.back());
            const bool found = ds->Locate(u"A", Variant(key), 0);
            EXPECT_EQ(found ? IdOf(ds) : 0, expected) << "key " << key;
            if (found) {
                EXPECT_EQ(ds->FieldByName(u"A")->GetAsInteger(), key);
            }
        }
    }
}

// A search by the index that misses, and a Lookup that finds, leave the cursor where it was:
// the next step goes on from there, the first time and when the search's keys are known.
TEST(LocateFieldCache, MissAndLookupLeaveTheCursorForTheNextStep) {
    auto owner = std::make_unique<TComponent>(nullptr);
    TMemDataSet* ds = MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"A", dtInt32}});
    ds->Open();
    for (int i = 1; i <= 8; ++i) ds->AppendRecord({Variant(i), Variant((i * 5) % 8)});
    ds->SetIndexFieldNames(u"A DESC");
    const std::vector<int> order = Ids(ds);
    for (size_t at = 0; at < order.size(); ++at) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(testing::Message() << "from record " << order[at] << ", round " << round);
            auto goTo = [&] {
                for (ds->First(); IdOf(ds) != order[at]; ds->Next()) {
                }
            };
            const int next = at + 1 < order.size() ? order[at + 1] : order[at];
            goTo();
            EXPECT_FALSE(ds->Locate(u"A", Variant(99), 0));
            EXPECT_EQ(IdOf(ds), order[at]);
            ds->Next();
            EXPECT_EQ(IdOf(ds), next);
            goTo();
            EXPECT_EQ(ds->Lookup(u"A", Variant(0), u"Id").AsInteger(), 8);
            EXPECT_EQ(IdOf(ds), order[at]);
            ds->Next();
            EXPECT_EQ(IdOf(ds), next);
        }
    }
}

// A grid that may act when it is told to check the browse mode.
class BrowseCheckGrid : public EventRecorder {
public:
    std::function<void()> onCheck;

protected:
    void CheckBrowseMode() override {
        if (onCheck) onCheck();
    }
};

// A Locate that finds reads the record it lands on into the middle of the ring a grid shows
// (its first or last rows at the ends of the index). Searched by field names, which go straight
// to the key column once searches built it, and by field objects, which take the general way,
// the dataset must end the same: on the first record in index order a walk finds with the key
// (the first of equal keys), with its record number, Bof and Eof, status, the grid's rows and
// what the grid was told, the scroll events, its bookmark and the steps to its neighbours; a
// miss right after moves nothing. A miss (a key no visible record holds, one beyond the field's
// type) leaves all of it as it was. So for keys held by several records, Null values, a filter,
// changes cached and not applied, a record in edit or inserted (posted first, or the refusal
// raised, the dataset still editing), a grid that posts when told to check the browse mode (told
// once per search), with a grid and without.
TEST(LocateIndexed, FoundRecordFillsTheRingAsAWalkThereDoes) {
    using Values = std::vector<std::optional<int>>;
    auto goTo = [](TMemDataSet* ds, int id) {
        for (ds->First(); !ds->GetEof() && IdOf(ds) != id; ds->Next()) {
        }
    };
    auto setA = [](TMemDataSet* ds, int value) { ds->FieldByName(u"A")->SetAsInteger(value); };
    struct Setup {
        const char* name;
        Values values;  // A of ids 1, 2, ...
        // After the index is set; before each search, once the cursor is on its start; after
        // each search, to put the records back.
        std::function<void(TMemDataSet*)> prepare = nullptr, beforeEach = nullptr,
                                          afterEach = nullptr;
        bool postRefused = false;
        // What the grid does when it is told to check the browse mode.
        std::function<void(TMemDataSet*)> onBrowseCheck = nullptr;
    };
    const Values distinct = {4, 8, 3, 7, 2, 6, 1, 5, 0};
    bool postOnCheck = false;
    const Setup setups[] = {
        {"distinct keys", distinct},
        {"equal keys", {1, 2, 0, 1, 2, 0, 1, 2, 0, 1}},
        {"Null values", {std::nullopt, 3, std::nullopt, 1, 3, 5, std::nullopt, 1, 7}},
        {"a filter", distinct,
         [](TMemDataSet* ds) {
             ds->SetOnFilterRecord([](TDataSet* d, bool& accept) { accept = IdOf(d) % 3 != 0; });
             ds->SetFiltered(true);
         }},
        {"changes cached, not applied", distinct,
         [&](TMemDataSet* ds) {
             ds->CommitUpdates();
             goTo(ds, 2);
             ds->Edit();
             setA(ds, 20);
             ds->Post();
             goTo(ds, 5);
             ds->Delete();
             ds->AppendRecord({Variant(10), Variant(4)});
         }},
        {"a record in edit, posted first", distinct, nullptr,
         [&](TMemDataSet* ds) {
             goTo(ds, 4);
             ds->Edit();
             setA(ds, 99);
         },
         [&](TMemDataSet* ds) {
             goTo(ds, 4);
             ds->Edit();
             setA(ds, 7);
             ds->Post();
         }},
        {"a record inserted, posted first", distinct, nullptr,
         [&](TMemDataSet* ds) {
             ds->Insert();
             ds->FieldByName(u"Id")->SetAsInteger(50);
             setA(ds, 3);
         },
         [&](TMemDataSet* ds) {
             goTo(ds, 50);
             if (!ds->GetEof()) ds->Delete();
         }},
        {"a record in edit whose post is refused", distinct,
         [](TMemDataSet* ds) { ds->BeforePost = [](TDataSet*) { DatabaseError(u"refused"); }; },
         [&](TMemDataSet* ds) {
             ds->Edit();
             setA(ds, 99);
         },
         nullptr, true},
        {"a grid that posts its row when told to check the browse mode", distinct, nullptr,
         [&](TMemDataSet* ds) {
             // A search by the key's name first, so that the next one knows the key field; the
             // grid posts during that next one.
             ds->Locate(u"A", Variant(1000), 0);
             postOnCheck = true;
         },
         nullptr, false,
         [&](TMemDataSet* ds) {
             if (!std::exchange(postOnCheck, false)) return;
             // The row's own value, written back: the records are the same, the store moves on.
             const Variant a = ds->FieldByName(u"A")->GetAsVariant();
             ds->Edit();
             ds->FieldByName(u"A")->SetAsVariant(a);
             ds->Post();
         }},
    };
    const Variant keys[] = {
        Variant(0),  Variant(1),          Variant(3),
        Variant(5),  Variant(7),          Variant(8),
        Variant(4),  Variant(20),         Variant(99),
        Variant(-1), Variant(1000),       Variant(static_cast<long long>(3)),
        Null(),      Variant(2147483647), Variant(static_cast<long long>(5000000000LL)),
    };
    struct Outcome {
        bool raised = false, found = false, bof = false, eof = false;
        TDataSetState state = dsInactive;
        int id = 0, recNo = 0, before = 0, after = 0;
        TUpdateStatus status = usUnmodified;
        std::vector<int> rows;  // the ids of the grid's rows, then its active row
        std::vector<std::pair<TDataEvent, intptr_t>> told;
        bool missMovesNothing = false;
        int nextId = 0, priorId = 0;
        bool nextEof = false, priorBof = false, bookmarkReturns = false;
        bool operator==(const Outcome&) const = default;
    };
    auto describe = [](const Outcome& o) {
        std::string text = o.raised ? "raised" : o.found ? "found" : "missed";
        text += " id " + std::to_string(o.id) + " recNo " + std::to_string(o.recNo) + " bof " +
                std::to_string(o.bof) + " eof " + std::to_string(o.eof) + " state " +
                std::to_string(o.state) + " status " + std::to_string(o.status) + " scrolls " +
                std::to_string(o.before) + "/" + std::to_string(o.after) + " rows";
        for (int row : o.rows) text += " " + std::to_string(row);
        text += " told";
        for (const auto& [event, info] : o.told)
            text += " " + std::to_string(event) + ":" + std::to_string(info);
        text += " then " + std::to_string(o.missMovesNothing) + " next " +
                std::to_string(o.nextId) + "/" + std::to_string(o.nextEof) + " prior " +
                std::to_string(o.priorId) + "/" + std::to_string(o.priorBof) + " bookmark " +
                std::to_string(o.bookmarkReturns);
        return text;
    };
    for (const Setup& setup : setups) {
        for (bool withGrid : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << setup.name << (withGrid ? ", with a grid" : ", without a grid"));
            auto owner = std::make_unique<TComponent>(nullptr);
            TMemDataSet* ds = MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"A", dtInt32}});
            ds->SetCachedUpdates(true);
            ds->Open();
            for (size_t i = 0; i < setup.values.size(); ++i)
                ds->AppendRecord({Variant(int(i) + 1), setup.values[i].has_value()
                                                           ? Variant(*setup.values[i])
                                                           : Null()});
            ds->SetIndexFieldNames(u"A");
            if (setup.prepare) setup.prepare(ds);
            auto* source = new TDataSource(owner.get());
            BrowseCheckGrid grid;
            bool checking = false;
            if (setup.onBrowseCheck)
                grid.onCheck = [&] {
                    if (checking || ds->GetState() != dsBrowse || ds->IsEmpty()) return;
                    Restore nested(checking, true);
                    setup.onBrowseCheck(ds);
                };
            if (withGrid) {
                source->SetDataSet(ds);
                grid.SetBufferCount(3);
                grid.SetDataSource(source);
            }
            ScopeExit unlink([&] { grid.SetDataSource(nullptr); });
            auto rows = [&] {
                std::vector<int> ids;
                if (!withGrid) return ids;
                const int active = grid.GetActiveRecord();
                for (int i = 0; i < grid.GetRecordCount(); ++i) {
                    grid.SetActiveRecord(i);
                    ids.push_back(IdOf(ds));
                }
                grid.SetActiveRecord(active);
                ids.push_back(active);
                return ids;
            };
            TField* fieldA = ds->FieldByName(u"A");
            const std::vector<TField*> byObject = {fieldA};
            // One search from the start, by names or by field objects, and the steps after it.
            auto run = [&](bool byNames, bool fromLast, const Variant& key, int& startId,
                           int& startRecNo) {
                if (fromLast)
                    ds->Last();
                else
                    ds->First();
                if (setup.beforeEach) setup.beforeEach(ds);
                startId = IdOf(ds);
                startRecNo = ds->GetRecNo();
                auto locate = [&](const Variant& value) {
                    return byNames ? ds->Locate(u"A", value, 0) : ds->Locate(byObject, value, 0);
                };
                Outcome o;
                ds->BeforeScroll = [&](TDataSet*) { ++o.before; };
                ds->AfterScroll = [&](TDataSet*) { ++o.after; };
                grid.events.clear();
                try {
                    o.found = locate(key);
                } catch (const Exception&) {
                    o.raised = true;
                }
                o.told = grid.events;
                ds->BeforeScroll = nullptr;
                ds->AfterScroll = nullptr;
                o.state = ds->GetState();
                if (o.state != dsBrowse) ds->Cancel();
                o.id = IdOf(ds);
                o.recNo = ds->GetRecNo();
                o.bof = ds->GetBof();
                o.eof = ds->GetEof();
                o.status = ds->UpdateStatus();
                o.rows = rows();
                const TBookmark bookmark = ds->GetBookmark();
                if (!o.raised) {
                    const bool missed = !locate(Variant(1000));
                    o.missMovesNothing =
                        missed && IdOf(ds) == o.id && ds->GetRecNo() == o.recNo && rows() == o.rows;
                }
                ds->Next();
                o.nextEof = ds->GetEof();
                o.nextId = IdOf(ds);
                ds->Prior();
                ds->Prior();
                o.priorBof = ds->GetBof();
                o.priorId = IdOf(ds);
                ds->First();
                ds->GotoBookmark(bookmark);
                o.bookmarkReturns = IdOf(ds) == o.id && ds->GetRecNo() == o.recNo;
                return o;
            };
            // Twice, so that the second round searches the key column the first one built,
            // where no search changes the records.
            for (int round = 0; round < 2; ++round) {
                if (round == 1 && !setup.beforeEach) {
                    auto* data = static_cast<TMemData*>(ds->GetData());
                    int visible = 0;
                    data->PrepareRecNoCache(visible);
                    ASSERT_NE(data->BuiltSearchKeyColumn(data->FieldByName(u"A")), nullptr);
                }
                for (bool fromLast : {true, false}) {
                    for (const Variant& key : keys) {
                        const std::string keyText =
                            key.IsNull() ? "Null" : Utf16ToUtf8(key.AsString());
                        SCOPED_TRACE(testing::Message() << "key " << keyText << " from the "
                                                        << (fromLast ? "last" : "first")
                                                        << " record, round " << round);
                        int startId = 0, startRecNo = 0;
                        const Outcome general = run(false, fromLast, key, startId, startRecNo);
                        // The walk, over the records as the search saw them.
                        struct Walked {
                            int id;
                            std::optional<int> a;
                            TUpdateStatus status;
                        };
                        std::vector<Walked> order;
                        for (ds->First(); !ds->GetEof(); ds->Next())
                            order.push_back({IdOf(ds),
                                             fieldA->GetIsNull()
                                                 ? std::nullopt
                                                 : std::optional<int>(fieldA->GetAsInteger()),
                                             ds->UpdateStatus()});
                        if (setup.afterEach) setup.afterEach(ds);
                        int fastStartId = 0, fastStartRecNo = 0;
                        const Outcome fast = run(true, fromLast, key, fastStartId, fastStartRecNo);
                        if (setup.afterEach) setup.afterEach(ds);
                        EXPECT_TRUE(fast == general) << "by names: " << describe(fast)
                                                     << "\nby fields: " << describe(general);
                        EXPECT_EQ(fastStartId, startId);
                        EXPECT_EQ(general.raised && general.state == dsEdit, setup.postRefused);
                        if (general.raised) {
                            if (setup.postRefused) {
                                EXPECT_EQ(general.id, startId);
                            }
                            continue;
                        }
                        EXPECT_EQ(general.state, dsBrowse);
                        EXPECT_EQ(general.before, 1);
                        EXPECT_EQ(general.after, general.found ? 1 : 0);
                        EXPECT_TRUE(general.missMovesNothing);
                        EXPECT_TRUE(general.bookmarkReturns);
                        const int count = int(order.size());
                        int recNo = 0;
                        for (int i = 0; i < count && recNo == 0; ++i)
                            if (key.IsNull() ? !order[size_t(i)].a.has_value()
                                             : order[size_t(i)].a.has_value() &&
                                                   *order[size_t(i)].a == key.AsInt64())
                                recNo = i + 1;
                        EXPECT_EQ(general.found, recNo > 0);
                        if (recNo == 0) {
                            if (!setup.beforeEach) {
                                EXPECT_EQ(general.id, startId);
                                EXPECT_EQ(general.recNo, startRecNo);
                            }
                            continue;
                        }
                        const Walked& at = order[size_t(recNo) - 1];
                        EXPECT_EQ(general.id, at.id);
                        EXPECT_EQ(general.recNo, recNo);
                        EXPECT_FALSE(general.bof);
                        EXPECT_FALSE(general.eof);
                        EXPECT_EQ(general.status, at.status);
                        if (withGrid) {
                            const int first = std::clamp(recNo - 1, 1, count - 2);
                            const std::vector<int> window = {
                                order[size_t(first) - 1].id, order[size_t(first)].id,
                                order[size_t(first) + 1].id, recNo - first};
                            EXPECT_EQ(general.rows, window);
                        }
                        const int next = std::min(recNo + 1, count);
                        EXPECT_EQ(general.nextEof, recNo == count);
                        EXPECT_EQ(general.nextId, order[size_t(next) - 1].id);
                        EXPECT_EQ(general.priorBof, next <= 2);
                        EXPECT_EQ(general.priorId, order[size_t(std::max(next - 2, 1)) - 1].id);
                    }
                }
            }
        }
    }
}

// A lookup field of another dataset reads through Lookup while that dataset fills its ring.
TEST(LocateLookupField, LookupFieldShowsTheLookedUpValue) {
    auto owner = std::make_unique<TComponent>(nullptr);
    TMemDataSet* clubs = MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"Name", dtWStr, 20}});
    clubs->Open();
    clubs->AppendRecord({Variant(1), Variant(u"Eagles")});
    clubs->AppendRecord({Variant(2), Variant(u"Hawks")});
    clubs->First();

    TMemDataSet* members = MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"ClubId", dtInt32}});
    for (const char16_t* name : {u"Id", u"ClubId"}) {
        auto* field = new TIntegerField(owner.get());
        field->SetFieldName(name);
        field->SetDataSet(members);
    }
    auto* clubName = new TWideStringField(owner.get());
    clubName->SetFieldName(u"ClubName");
    clubName->SetSize(20);
    clubName->SetFieldKind(fkLookup);
    clubName->SetKeyFields(u"ClubId");
    clubName->SetLookupDataSet(clubs);
    clubName->SetLookupKeyFields(u"Id");
    clubName->SetLookupResultField(u"Name");
    clubName->SetDataSet(members);
    members->Open();
    members->AppendRecord({Variant(10), Variant(2)});
    members->AppendRecord({Variant(11), Variant(1)});
    members->AppendRecord({Variant(12), Variant(7)});
    std::vector<std::string> shown;
    for (members->First(); !members->GetEof(); members->Next())
        shown.push_back(clubName->GetIsNull() ? "-" : Utf16ToUtf8(clubName->GetAsString()));
    EXPECT_EQ(shown, (std::vector<std::string>{"Hawks", "Eagles", "-"}));
    EXPECT_EQ(IdOf(clubs), 1) << "the looked-up dataset stays where it was";
}

TEST(LocateKeys, KeyConversionRefusesWhatNoFieldCanHold) {
    auto owner = std::make_unique<TComponent>(nullptr);
    TMemDataSet* ds = MakeDataSet(
        owner.get(), {{u"Id", dtInt32}, {u"Ext", dtExtended}, {u"Bytes", dtVarBytes, 8}});
    ds->Open();
    uint8_t raw[] = {1, 2, 0, 3};
    ds->AppendRecord({Variant(1), Null(), VarArrayOfBytes(raw, 4)});
    EXPECT_THROW(ds->Locate(u"Ext", Variant(1.5), 0), EConvertError)
        << "a type without a key format is an error, not a match of Null";
    EXPECT_TRUE(ds->Locate(u"Bytes", VarArrayOfBytes(raw, 4), 0));
    uint8_t other[] = {1, 2, 0, 4};
    EXPECT_FALSE(ds->Locate(u"Bytes", VarArrayOfBytes(other, 4), 0));
    std::string huge(70000, 'x');
    EXPECT_THROW(ds->Locate(u"Bytes", Variant(huge.c_str()), 0), EConvertError)
        << "a key longer than a 16-bit length is refused, not cut";
}

// ---------------------------------------------------------------------------------------
// Master/detail

// A loop that ticks only when told to.
class ScriptedLoop : public IMessageLoop {
public:
    uintptr_t SetTimer(uint32_t intervalMs, TTimerProc callback) override {
        uintptr_t id = nextId++;
        timers[id] = {intervalMs, std::move(callback)};
        ++armed;
        return id;
    }
    void KillTimer(uintptr_t id) override { timers.erase(id); }
    void ProcessMessages() override {
        std::vector<uintptr_t> ids;
        for (auto& entry : timers) ids.push_back(entry.first);
        for (uintptr_t id : ids) {
            auto found = timers.find(id);
            if (found == timers.end()) continue;
            TTimerProc callback = found->second.proc;
            callback();
        }
    }
    struct Timer {
        uint32_t interval;
        TTimerProc proc;
    };
    std::map<uintptr_t, Timer> timers;
    uintptr_t nextId = 1;
    int armed = 0;
};

class MasterDetailTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner = std::make_unique<TComponent>(nullptr);
        master = MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"Name", dtWStr, 20}});
        detail = MakeDataSet(owner.get(),
                             {{u"Id", dtInt32}, {u"ClubId", dtInt32}, {u"ClubCode", dtWStr, 10}});
        source = new TDataSource(owner.get());
        source->SetDataSet(master);
    }

    void FillMaster() {
        master->Open();
        master->AppendRecord({Variant(1), Variant(u"one")});
        master->AppendRecord({Variant(2), Variant(u"two")});
        master->AppendRecord({Variant(3), Variant(u"three")});
        master->AppendRecord({Null(), Variant(u"none")});
        master->First();
    }
    // Detail rows 11, 12 of club 1, 21 of club 2, 91 of no club; ClubCode mirrors ClubId.
    void FillDetail() {
        detail->Open();
        detail->AppendRecord({Variant(11), Variant(1), Variant(u"1")});
        detail->AppendRecord({Variant(21), Variant(2), Variant(u"2")});
        detail->AppendRecord({Variant(12), Variant(1), Variant(u"1")});
        detail->AppendRecord({Variant(91), Null(), Null()});
    }
    void Link(const char16_t* masterFields, const char16_t* detailFields) {
        detail->SetMasterSource(source);
        detail->SetMasterFields(masterFields);
        detail->SetDetailFields(detailFields);
    }
    void MasterTo(const Variant& id) { ASSERT_TRUE(master->Locate(u"Id", id, 0)); }

    std::unique_ptr<TComponent> owner;
    TMemDataSet* master = nullptr;
    TMemDataSet* detail = nullptr;
    TDataSource* source = nullptr;
};

TEST_F(MasterDetailTest, DetailFollowsTheMasterScroll) {
    FillMaster();
    FillDetail();
    Link(u"Id", u"ClubId");
    EXPECT_EQ(Ids(detail), (std::vector<int>{11, 12}));
    master->Next();
    EXPECT_EQ(Ids(detail), (std::vector<int>{21}));
    master->Next();
    EXPECT_TRUE(detail->IsEmpty()) << "club 3 has no members";
    master->Next();
    EXPECT_EQ(Ids(detail), (std::vector<int>{91})) << "a Null master shows the Null links";
    master->First();
    EXPECT_EQ(Ids(detail), (std::vector<int>{11, 12}));
    EXPECT_EQ(detail->GetRecordCount(), 2);
}

TEST_F(MasterDetailTest, LinkFieldsOfOtherTypesAndExtraNames) {
    FillMaster();
    FillDetail();
    Link(u"Id;Name", u"ClubCode");  // the integer master value against a text field
    MasterTo(Variant(2));
    EXPECT_EQ(Ids(detail), (std::vector<int>{21}));
    detail->SetMasterFields(u"Id");
    detail->SetDetailFields(u"ClubId;ClubCode");
    MasterTo(Variant(1));
    EXPECT_EQ(Ids(detail), (std::vector<int>{11, 12}));
}

TEST_F(MasterDetailTest, EmptyMasterShowsNoDetailsUnlessTheSwitchIsOn) {
    master->Open();
    FillDetail();
    Link(u"Id", u"ClubId");
    EXPECT_TRUE(detail->IsEmpty());
    platform::Restore onInsert(LocalMasterDetailOnInsert, true);
    detail->SetDetailFields(u"ClubId ");  // a changed text re-links
    EXPECT_EQ(Ids(detail), (std::vector<int>{91})) << "the empty master's fields read Null";
}

TEST_F(MasterDetailTest, OnlyChangesOfLinkValuesRefilter) {
    FillMaster();
    FillDetail();
    Link(u"Id", u"ClubId");
    int refreshes = 0;
    detail->AfterScroll = [&](TDataSet*) { ++refreshes; };
    master->Edit();
    master->FieldByName(u"Name")->SetAsString(u"uno");
    master->Post();
    EXPECT_EQ(refreshes, 0) << "a non-link field changed";
    master->Edit();
    master->FieldByName(u"Id")->SetAsInteger(2);
    master->Post();
    EXPECT_GE(refreshes, 1);
    EXPECT_EQ(Ids(detail), (std::vector<int>{21}));
}

TEST_F(MasterDetailTest, MasterInsertDoesNotFollowTypingUnlessTheSwitchIsOn) {
    FillMaster();
    FillDetail();
    Link(u"Id", u"ClubId");
    for (bool onInsert : {false, true}) {
        platform::Restore onInsertSwitch(LocalMasterDetailOnInsert, onInsert);
        master->First();
        master->Append();
        master->FieldByName(u"Id")->SetAsInteger(2);
        int shown = detail->IsEmpty() ? 0 : IdOf(detail);
        EXPECT_EQ(shown, onInsert ? 21 : 91)
            << "the new master record first shows the Null links; typing follows only with "
               "the switch";
        master->Cancel();
    }
}

TEST_F(MasterDetailTest, DetailEditIsPostedBeforeTheMasterMoves) {
    FillMaster();
    FillDetail();
    Link(u"Id", u"ClubId");
    detail->First();
    ASSERT_EQ(IdOf(detail), 11);
    detail->Edit();
    detail->FieldByName(u"ClubCode")->SetAsString(u"x");
    master->Next();
    EXPECT_EQ(detail->GetState(), dsBrowse);
    master->First();
    ASSERT_EQ(IdOf(detail), 11);
    EXPECT_EQ(detail->FieldByName(u"ClubCode")->GetAsString(), u"x");
}

TEST_F(MasterDetailTest, CircularLinkIsRefused) {
    Link(u"Id", u"ClubId");
    auto* detailSource = new TDataSource(owner.get());
    detailSource->SetDataSet(detail);
    EXPECT_THROW(master->SetMasterSource(detailSource), EDatabaseError);
    EXPECT_EQ(master->GetMasterSource(), nullptr);
}

TEST_F(MasterDetailTest, DetailDelayRefiltersOnceAfterTheLastMove) {
    ScriptedLoop loop;
    auto scope = qvtest::ScopedMessageLoop(&loop);
    FillMaster();
    FillDetail();
    Link(u"Id", u"ClubId");
    detail->SetDetailDelay(300);
    int refreshes = 0;
    detail->AfterScroll = [&](TDataSet*) { ++refreshes; };
    master->Next();
    master->Next();
    master->Prior();
    EXPECT_EQ(refreshes, 0) << "nothing refilters before the delay";
    EXPECT_EQ(Ids(detail), (std::vector<int>{11, 12}));
    ASSERT_EQ(loop.timers.size(), 1u);
    EXPECT_EQ(loop.timers.begin()->second.interval, 300u);
    EXPECT_EQ(loop.armed, 3) << "every move starts the delay anew";
    refreshes = 0;
    loop.ProcessMessages();
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(loop.timers.empty()) << "the timer stops after its refilter";
    EXPECT_EQ(Ids(detail), (std::vector<int>{21}));

    detail->SetDetailDelay(0);
    master->First();
    EXPECT_EQ(Ids(detail), (std::vector<int>{11, 12})) << "delay 0 refilters at once";
    EXPECT_TRUE(loop.timers.empty());
}

TEST_F(MasterDetailTest, DetailDelayWithoutALoopRefiltersAtOnce) {
    auto scope = qvtest::ScopedMessageLoop(nullptr);
    FillMaster();
    FillDetail();
    Link(u"Id", u"ClubId");
    detail->SetDetailDelay(300);
    master->Next();
    EXPECT_EQ(Ids(detail), (std::vector<int>{21}));
}

TEST_F(MasterDetailTest, GetDetailLinkFieldsPairsByPosition) {
    FillMaster();
    FillDetail();
    Link(u"Id;Nope;Name", u"ClubId;ClubCode");
    std::vector<TField*> masterFields, detailFields;
    detail->GetDetailLinkFields(masterFields, detailFields);
    ASSERT_EQ(masterFields.size(), 1u);
    EXPECT_EQ(masterFields[0], master->FieldByName(u"Id"));
    ASSERT_EQ(detailFields.size(), 1u);
    EXPECT_EQ(detailFields[0], detail->FieldByName(u"ClubId"));
}

}  // namespace
