// Field reads while browsing take the value straight from the active record buffer; these
// tests change that record, its state, its layout and its handlers underneath the fields
// and check that every read still answers what the dataset holds.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MemDSTestFixtures.h"
#include "MemDataTestStore.h"
#include "foundation/MemDS.h"
#include "platform/DataSet.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

using namespace dal;
using namespace platform;
using memdata_test::Column;
using memds_test::EventRecorder;
using memds_test::ListStore;
using memds_test::ReshapingStore;

namespace {

// Every field of the current record as "value|value|...", "-" for Null.
std::string Row(TDataSet* ds) {
    std::string row;
    for (int i = 0; i < ds->GetFields()->Count(); ++i) {
        TField* field = ds->GetFields()->Fields(i);
        if (i > 0) row += '|';
        row += field->GetIsNull() ? "-" : Utf16ToUtf8(field->GetAsString());
    }
    return row;
}

class FieldReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner = std::make_unique<TComponent>(nullptr);
        ds = new TMemDataSet(owner.get());
        ds->AttachRecordStore(new ListStore({{u"Id", dtInt32},
                                             {u"Name", dtWStr, 20},
                                             {u"Ratio", dtFloat},
                                             {u"Big", dtInt64},
                                             {u"Wide", dtWideMemo}}));
        ds->Open();
        ds->AppendRecord(
            {Variant(1), Variant(u"one"), Variant(0.5), Variant(int64_t(10)), Variant(u"first")});
        ds->AppendRecord({Variant(2), Null(), Null(), Null(), Null()});
        ds->AppendRecord(
            {Variant(3), Variant(u"three"), Variant(1.5), Variant(int64_t(30)), Variant(u"third")});
        ds->First();
    }
    TField* Field(const char16_t* name) { return ds->FieldByName(name); }

    std::unique_ptr<TComponent> owner;
    TMemDataSet* ds = nullptr;  // owned by `owner`
};

TEST_F(FieldReadTest, ReadsFollowTheRecordThroughMovesEditsAndStates) {
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* row;
    };
    const Step steps[] = {
        {"first", [&] { ds->First(); }, "1|one|0.5|10|first"},
        {"a row of Nulls", [&] { ds->Next(); }, "2|-|-|-|-"},
        {"editing shows the edit buffer",
         [&] {
             ds->Edit();
             Field(u"Id")->SetAsInteger(20);
             Field(u"Ratio")->SetAsFloat(2.5);
         },
         "20|-|2.5|-|-"},
        {"cancel brings back the stored record", [&] { ds->Cancel(); }, "2|-|-|-|-"},
        {"a posted edit",
         [&] {
             ds->Edit();
             Field(u"Name")->SetAsString(u"two");
             Field(u"Big")->SetAsLargeInt(20);
             Field(u"Wide")->SetAsString(u"second");
             ds->Post();
         },
         "2|two|-|20|second"},
        {"a value cleared and posted",
         [&] {
             ds->Edit();
             Field(u"Id")->Clear();
             Field(u"Wide")->Clear();
             ds->Post();
         },
         "-|two|-|20|-"},
        {"inserting shows the new record", [&] { ds->Insert(); }, "-|-|-|-|-"},
        {"cancelled insert", [&] { ds->Cancel(); }, "-|two|-|20|-"},
        {"last", [&] { ds->Last(); }, "3|three|1.5|30|third"},
        {"prior", [&] { ds->Prior(); }, "-|two|-|20|-"},
        // This store keeps no rows of its own: a refresh re-reads it empty.
        {"refresh", [&] { ds->Refresh(); }, "-|-|-|-|-"},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(Row(ds), step.row) << step.what;
    }
}

TEST_F(FieldReadTest, OldValueAndCalculatedAndFilterReadsSeeTheirOwnRecord) {
    ds->Close();
    auto* twice = new TIntegerField(owner.get());
    twice->SetFieldName(u"Twice");
    twice->SetFieldKind(fkCalculated);
    for (const char16_t* name : {u"Id", u"Name"}) {
        TField* field = name == std::u16string_view(u"Id")
                            ? static_cast<TField*>(new TIntegerField(owner.get()))
                            : static_cast<TField*>(new TWideStringField(owner.get()));
        field->SetFieldName(name);
        field->SetDataSet(ds);
    }
    twice->SetDataSet(ds);
    TField* id = Field(u"Id");
    // The calculated field is worked out on each record as it is fetched, before it is the
    // active one.
    ds->OnCalcFields = [&](TDataSet*) {
        if (!id->GetIsNull()) twice->SetAsInteger(id->GetAsInteger() * 2);
    };
    ds->Open();
    for (int i = 1; i <= 4; ++i) ds->AppendRecord({Variant(i), Variant(u"n" + IntToStr(i))});
    std::vector<int> seen;
    for (ds->First(); !ds->GetEof(); ds->Next()) seen.push_back(twice->GetAsInteger());
    EXPECT_EQ(seen, (std::vector<int>{2, 4, 6, 8}));

    // The filter handler reads the candidate record, not the active one.
    ds->SetOnFilterRecord([&](TDataSet*, bool& accept) { accept = id->GetAsInteger() % 2 == 0; });
    ds->SetFiltered(true);
    seen.clear();
    for (ds->First(); !ds->GetEof(); ds->Next()) seen.push_back(id->GetAsInteger());
    EXPECT_EQ(seen, (std::vector<int>{2, 4}));
    ds->SetFiltered(false);

    ds->First();
    ds->Edit();
    id->SetAsInteger(10);
    EXPECT_EQ(id->GetOldValue().AsInteger(), 1) << "the old value is the stored record's";
    EXPECT_EQ(id->GetAsInteger(), 10);
    ds->Post();
    EXPECT_EQ(id->GetAsInteger(), 10);
    EXPECT_EQ(twice->GetAsInteger(), 20);
}

TEST_F(FieldReadTest, EmptyDataSetReadsNull) {
    ds->Close();
    ds->Open();
    ASSERT_TRUE(ds->IsEmpty());
    EXPECT_EQ(Row(ds), "-|-|-|-|-");
    EXPECT_EQ(Field(u"Id")->GetAsInteger(), 0);
}

// Every row of a walk with its position, as "recNo:bof:eof:row".
std::vector<std::string> Walk(TDataSet* ds) {
    std::vector<std::string> rows;
    auto note = [&] {
        rows.push_back(std::to_string(ds->GetRecNo()) + ":" + std::to_string(ds->GetBof()) + ":" +
                       std::to_string(ds->GetEof()) + ":" + Row(ds));
    };
    for (ds->First(); !ds->GetEof(); ds->Next()) note();
    note();
    ds->Next();  // at the end already
    note();
    return rows;
}

// A walk nobody listens to takes a shorter way through Next; with a data link, scroll
// handlers and a nested dataset listening, the rows read must be the same and each listener
// must hear every step.
TEST_F(FieldReadTest, AWalkReadsTheSameWhetherOrNotAnythingListens) {
    const std::vector<std::string> quiet = Walk(ds);
    ASSERT_EQ(quiet.size(), 5u);
    EXPECT_EQ(quiet.front(), "1:1:0:1|one|0.5|10|first");
    EXPECT_EQ(quiet[3], "3:0:1:3|three|1.5|30|third") << "the step past the end";

    auto* source = new TDataSource(owner.get());
    source->SetDataSet(ds);
    EventRecorder link;
    link.SetDataSource(source);
    int before = 0, after = 0;
    ds->BeforeScroll = [&](TDataSet*) { ++before; };
    ds->AfterScroll = [&](TDataSet*) { ++after; };
    auto* nested = new TMemDataSet(owner.get());
    nested->AttachRecordStore(new ListStore({{u"Id", dtInt32}}));
    nested->Open();
    nested->SetNestingParent(ds);
    link.events.clear();

    EXPECT_EQ(Walk(ds), quiet);
    // First, three steps of which the last finds the end, then a step at the end. A ring of
    // one record scrolls by one on each step that reads a record.
    using Event = std::pair<TDataEvent, intptr_t>;
    const std::vector<Event> expected = {
        {deCheckBrowseMode, 0}, {deDataSetChange, 0},   {deCheckBrowseMode, 0},
        {deDataSetScroll, -1},  {deCheckBrowseMode, 0}, {deDataSetScroll, -1},
        {deCheckBrowseMode, 0}, {deDataSetScroll, 0},   {deCheckBrowseMode, 0}};
    EXPECT_EQ(link.events, expected);
    EXPECT_EQ(before, 5);
    EXPECT_EQ(after, 4) << "no scroll after a step at the end";
    nested->SetNestingParent(nullptr);
    link.SetDataSource(nullptr);
}

// A date, time or date-time read while browsing converts the stored value itself; it must
// give the very TDateTime, and the same text, that the dataset's own conversion gives while
// editing the same record.
TEST(FieldReadDates, BrowsedDatesAndTimesReadAsTheDataSetConvertsThem) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* ds = new TMemDataSet(owner.get());
    ds->AttachRecordStore(
        new ListStore({{u"Day", dtDate}, {u"Clock", dtTime}, {u"Moment", dtDateTime}}));
    ds->Open();
    // Whole and fractional days on both sides of the epoch, parts of a millisecond, the
    // first day of the calendar and the end of a day.
    const TDateTime values[] = {0.0,          1.0,          45000.5,         -1.25,       -693593.0,
                                2958465.9999, 40000.000001, 36526.123456789, 0.999999999, -0.5};
    for (TDateTime value : values)
        ds->AppendRecord({Variant::FromDateTime(value), Variant::FromDateTime(value),
                          Variant::FromDateTime(value)});
    ds->AppendRecord({Null(), Null(), Null()});
    int row = 0;
    for (ds->First(); !ds->GetEof(); ds->Next(), ++row) {
        for (int i = 0; i < ds->GetFields()->Count(); ++i) {
            TField* field = ds->GetFields()->Fields(i);
            SCOPED_TRACE(Utf16ToUtf8(field->GetFieldName()) + " row " + std::to_string(row));
            const bool browsedNull = field->GetIsNull();
            const TDateTime browsed = field->GetAsDateTime();
            const double browsedFloat = field->GetAsFloat();
            const String browsedText = field->GetAsString();
            ds->Edit();  // the edit buffer is read through the dataset
            EXPECT_EQ(field->GetIsNull(), browsedNull);
            EXPECT_EQ(std::bit_cast<uint64_t>(field->GetAsDateTime()),
                      std::bit_cast<uint64_t>(browsed));
            EXPECT_EQ(std::bit_cast<uint64_t>(field->GetAsFloat()),
                      std::bit_cast<uint64_t>(browsedFloat));
            EXPECT_EQ(field->GetAsString(), browsedText);
            ds->Cancel();
        }
    }
    EXPECT_EQ(row, int(std::size(values)) + 1);
}

// Persistent fields outlive a reopen over another record layout: what they learned about
// the old layout must not be used on the new one.
TEST(FieldReadLayout, PersistentFieldsReadTheNewLayoutAfterAReopen) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* ds = new TMemDataSet(owner.get());
    auto* store = new ReshapingStore({{u"A", dtInt32}, {u"B", dtFloat}});
    ds->AttachRecordStore(store);
    auto* a = new TIntegerField(owner.get());
    a->SetFieldName(u"A");
    a->SetDataSet(ds);
    auto* b = new TFloatField(owner.get());
    b->SetFieldName(u"B");
    b->SetDataSet(ds);
    ds->Open();
    ds->AppendRecord({Variant(7), Variant(0.25)});
    EXPECT_EQ(a->GetAsInteger(), 7);
    EXPECT_EQ(b->GetAsFloat(), 0.25);
    ds->Close();

    store->Columns = {{u"Pad", dtWStr, 30}, {u"B", dtFloat}, {u"Extra", dtInt32}, {u"A", dtInt32}};
    ds->Open();
    ds->AppendRecord({Variant(9), Variant(0.75)});
    EXPECT_EQ(a->GetAsInteger(), 9);
    EXPECT_EQ(b->GetAsFloat(), 0.75);
    ds->Append();
    ds->Cancel();
    EXPECT_FALSE(a->GetIsNull());
}

// A store that fills a number in only when it is asked for, as a store fetching values on
// demand does; here it hands out twice what the record holds. Its records must never be
// read in place, from the moment the dataset opens.
class OnDemandStore : public ListStore {
public:
    using ListStore::ListStore;
    bool ReadsRecordsInPlace() const override { return false; }
    void GetField(TFieldDesc* field, void* recBuf, void* dest, bool needConvert,
                  bool& isBlank) override {
        ListStore::GetField(field, recBuf, dest, needConvert, isBlank);
        if (dest == nullptr || isBlank || field->GetDataType() != dtInt32) return;
        int32_t value;
        std::memcpy(&value, dest, sizeof value);
        value *= 2;
        std::memcpy(dest, &value, sizeof value);
    }
};

TEST(FieldReadStore, AStoreNotReadInPlaceAnswersEveryRead) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* ds = new TMemDataSet(owner.get());
    ds->AttachRecordStore(new OnDemandStore({{u"Id", dtInt32}, {u"Name", dtWStr, 10}}));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("open " + std::to_string(round + 1));
        ds->Open();
        ds->AppendRecord({Variant(21), Variant(u"a")});
        ds->AppendRecord({Null(), Variant(u"b")});
        std::vector<std::string> rows;
        for (ds->First(); !ds->GetEof(); ds->Next()) rows.push_back(Row(ds));
        EXPECT_EQ(rows, (std::vector<std::string>{"42|a", "-|b"}));
        ds->Close();
    }
}

// A fixed-length text drops the spaces that pad it, and only those, whether the store trims
// it or the field does.
TEST(FieldReadText, FixedLengthTextDropsItsPaddingOnly) {
    struct Case {
        const char16_t* stored;
        const char16_t* read;
    } const cases[] = {
        {u"ab", u"ab"},   {u"ab    ", u"ab"}, {u" a b  ", u" a b"},
        {u"      ", u""}, {u"", u""},         {u"abcdef", u"abcdef"},
    };
    for (bool storeTrims : {false, true}) {
        SCOPED_TRACE(storeTrims ? "the store trims" : "the field trims");
        auto owner = std::make_unique<TComponent>(nullptr);
        auto* ds = new TMemDataSet(owner.get());
        auto* store = new ListStore({{u"Code", dtWStr, 6, 0, /*Fixed=*/true}});
        store->SetTrimFixedChar(storeTrims);
        ds->AttachRecordStore(store);
        auto* code = new TWideStringField(owner.get());
        code->SetFieldName(u"Code");
        code->SetSize(6);
        code->SetFixedChar(true);
        code->SetDataSet(ds);
        ds->Open();
        for (const Case& k : cases) ds->AppendRecord({Variant(String(k.stored))});
        ds->AppendRecord({Null()});
        size_t i = 0;
        for (ds->First(); !ds->GetEof(); ds->Next(), ++i) {
            const String expected = i < std::size(cases) ? cases[i].read : u"";
            SCOPED_TRACE("row " + std::to_string(i));
            EXPECT_EQ(code->GetAsString(), expected);
            ds->Edit();  // read through the dataset
            EXPECT_EQ(code->GetAsString(), expected);
            ds->Cancel();
        }
        EXPECT_EQ(i, std::size(cases) + 1);
    }
}

}  // namespace
