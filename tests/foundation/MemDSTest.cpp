// The dataset engine over an in-memory record list: opening and closing, navigation with
// rings of several sizes, field values of every common type through Post, the places of
// inserted, appended and deleted records, bookmarks, filters, calculated fields and the
// updater hooks that a post or delete reaches.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MemDSTestFixtures.h"
#include "MemDataTestStore.h"
#include "foundation/MemDS.h"
#include "platform/DataSet.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

using namespace dal;
using namespace platform;
using memdata_test::Column;

namespace {

using memds_test::ListStore;

// Drives a TMemDataSet over a ListStore through its public calls and checks ids, record numbers,
// states and raw field values. The fixture builds a closed dataset with these columns;
// OpenWithRows fills it so that Id and record number agree until something is inserted, deleted or
// filtered. A GridLink, where used, is attached before the open and sets how many rows the dataset
// buffers. Tests that need counters, an updater or persistent fields build their own dataset under
// a TComponent owner. The cursor is shared by all steps of a test, so their order is part of what
// is checked.
std::vector<Column> AllTypes() {
    return {{u"Id", dtInt32},         {u"Name", dtWStr, 20},  {u"Code", dtAStr, 6},
            {u"Price", dtBCD, 10, 2}, {u"Amount", dtFloat},   {u"Born", dtDate},
            {u"At", dtTime},          {u"Stamp", dtDateTime}, {u"Flag", dtBool},
            {u"Big", dtInt64},        {u"Tiny", dtInt8},      {u"Ext", dtExtended},
            {u"Small", dtInt16}};
}

// Failure messages are narrow streams, so UTF-16 names are turned into UTF-8 before they are
// printed.
std::string Text(const String& s) {
    return Utf16ToUtf8(s);
}

class MemDSTest : public ::testing::Test {
protected:
    void SetUp() override { Make(AllTypes()); }

    // Can be called again within a test: assigning the new owner destroys the previous one
    // together with its dataset, so pointers taken from the old dataset must not be used
    // afterwards.
    void Make(std::vector<Column> columns) {
        owner = std::make_unique<TComponent>(nullptr);
        ds = new TMemDataSet(owner.get());
        // The dataset takes ownership of the store and deletes it at its own destruction, so the
        // fixture keeps no pointer to it.
        ds->AttachRecordStore(new ListStore(std::move(columns)));
    }

    // Rows with ids 1..count and a name made from the id.
    void OpenWithRows(int count) {
        ds->Open();
        for (int i = 1; i <= count; ++i)
            ds->AppendRecord({Variant(i), Variant(String(u"row") + IntToStr(i))});
        // Appending leaves the cursor on the last row; tests rely on starting at id 1.
        ds->First();
    }

    int Id() const { return ds->FieldByName(u"Id")->GetAsInteger(); }

    // Walks the visible records only, and moves the cursor: afterwards the dataset stands at Eof
    // on the last visible record. A test that cares about its position has to set it again.
    std::vector<int> Ids() {
        std::vector<int> ids;
        for (ds->First(); !ds->GetEof(); ds->Next()) ids.push_back(Id());
        return ids;
    }

    std::unique_ptr<TComponent> owner;
    TMemDataSet* ds = nullptr;
};

// A link that asks the dataset for a ring of its size, as a grid does.
struct GridLink {
    // The row count is set before the link is attached, so the dataset sees the wanted size as
    // soon as it learns of the link.
    explicit GridLink(TDataSet* dataSet, int rows) {
        source = new TDataSource(nullptr);
        source->SetDataSet(dataSet);
        link.SetBufferCount(rows);
        link.SetDataSource(source);
    }
    // The source has no owner and is freed here. The link lets go of it first, because the link
    // member is destroyed only after this body and would otherwise still refer to a freed source.
    ~GridLink() {
        link.SetDataSource(nullptr);
        Free(source);
    }
    TDataSource* source;
    TDataLink link;
};

// ---------------------------------------------------------------------------------------
// Life cycle

TEST_F(MemDSTest, Open_MakesFieldsOfTheMappedTypes) {
    ds->Open();
    struct Expected {
        const char16_t* name;
        TFieldType type;
        int size;
    };
    // For text columns the size is the length, 20 or 6. For Price, declared with 10 and 2, it is
    // the second number, and the other types report 0.
    const Expected expected[] = {
        {u"Id", ftInteger, 0},    {u"Name", ftWideString, 20}, {u"Code", ftString, 6},
        {u"Price", ftBCD, 2},     {u"Amount", ftFloat, 0},     {u"Born", ftDate, 0},
        {u"At", ftTime, 0},       {u"Stamp", ftDateTime, 0},   {u"Flag", ftBoolean, 0},
        {u"Big", ftLargeint, 0},  {u"Tiny", ftShortint, 0},    {u"Ext", ftExtended, 0},
        {u"Small", ftSmallint, 0}};
    // Stops the test on a mismatch, since a missing or extra field would make the loop below
    // report misleading follow-on errors.
    ASSERT_EQ(ds->GetFieldCount(), int(std::size(expected)));
    for (const Expected& e : expected) {
        TField* field = ds->FieldByName(e.name);
        EXPECT_EQ(field->GetDataType(), e.type) << Text(e.name);
        EXPECT_EQ(field->GetSize(), e.size) << Text(e.name);
        EXPECT_EQ(ds->GetFieldDesc(field)->GetName(), e.name);
    }
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_EQ(ds->GetRecordCount(), 0);
    EXPECT_EQ(ds->GetRecNo(), 0) << "an empty dataset has no current record number";
    // Only a lower bound: a buffer must have room for the record, 8 more bytes and the bookmark,
    // and may be larger.
    EXPECT_GE(ds->RecBufSize(), ds->GetData()->GetRecordSize() + 8 + ds->GetBookmarkSize());
}

TEST_F(MemDSTest, Close_DropsAutomaticFieldsAndCountsNoRecords) {
    OpenWithRows(3);
    EXPECT_EQ(ds->GetRecordCount(), 3);
    ds->Close();
    EXPECT_EQ(ds->GetFieldCount(), 0);
    EXPECT_EQ(ds->GetRecordCount(), 0);
    ds->Open();
    EXPECT_EQ(ds->GetFieldCount(), int(AllTypes().size())) << "the fields come back at reopen";
}

// A record list and a service that count their destructions, and a dataset that makes both.
struct FreeCounts {
    int stores = 0;
    int services = 0;
};

class CountedStore : public ListStore {
public:
    CountedStore(FreeCounts& counts) : ListStore({{u"Id", dtInt32}}), fCounts(counts) {}
    ~CountedStore() override { ++fCounts.stores; }

private:
    // Held by reference because the store dies with its dataset, so the counter must outlive the
    // dataset.
    FreeCounts& fCounts;
};

class CountedService : public TDataSetService {
    PLATFORM_CLASS(CountedService, TDataSetService)
    using TDataSetService::TDataSetService;
    // The service is created from its class, which leaves no place to hand it a counter; hence a
    // static pointer. It must be set before a service is destroyed, because the destructor
    // dereferences it.
    static inline FreeCounts* counts = nullptr;
    ~CountedService() override { ++counts->services; }
};

class CountedDataSet : public TMemDataSet {
public:
    CountedDataSet(TComponent* owner, FreeCounts& counts) : TMemDataSet(owner), fCounts(counts) {}
    // Attaches a counting store. The test calls this itself before Open, since a dataset without a
    // store refuses to open.
    void CreateRecordStore() override { AttachRecordStore(new CountedStore(fCounts)); }
    TDataSetServiceClass GetDataSetServiceClass() const override {
        return DataSetServiceClassOf<CountedService>();
    }

private:
    FreeCounts& fCounts;
};

TEST(MemDSLifeCycle, DestroyingUnopenedOrOpenDataSetsFreesEverything) {
    FreeCounts counts;
    // Set before the first dataset exists. As a local declared after counts and before owner, it
    // is still in place when the owner is destroyed.
    platform::Restore countsHere(CountedService::counts, &counts);
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* source = new TDataSource(owner.get());
    auto* master = new TMemDataSet(owner.get());
    master->AttachRecordStore(new ListStore({{u"Id", dtInt32}}));
    source->SetDataSet(master);
    auto* unopened = new CountedDataSet(owner.get(), counts);
    unopened->CreateRecordStore();
    // Forces the service into being without an open, so that destroying a dataset that never
    // opened also has a service to free.
    unopened->CheckDataSetService();
    unopened->SetMasterSource(source);
    auto* open = new CountedDataSet(owner.get(), counts);
    open->CreateRecordStore();
    open->Open();
    open->AppendRecord({Variant(1)});
    // Leaves the dataset in edit state, so the owner later has to destroy it with an edit pending.
    // The ownerless one below is deleted in the middle of an insert.
    open->Edit();
    auto* plainDeleted = new CountedDataSet(nullptr, counts);
    plainDeleted->CreateRecordStore();
    plainDeleted->Open();
    plainDeleted->Insert();
    plainDeleted->SetMasterSource(source);
    // The two links are those of unopened and plainDeleted; the dataset named open has no master
    // source.
    EXPECT_EQ(source->LinkCount(), 2);
    delete plainDeleted;
    EXPECT_EQ(counts.stores, 1);
    EXPECT_EQ(counts.services, 1);
    EXPECT_EQ(source->LinkCount(), 1) << "the deleted dataset's master link is gone";
    // This dataset still has an owner. Deleting it directly must also remove it from that owner,
    // or the reset below would free it a second time.
    delete unopened;
    EXPECT_EQ(counts.stores, 2);
    EXPECT_EQ(counts.services, 2);
    EXPECT_EQ(source->LinkCount(), 0);
    // Frees source, master and open together. Only open has a counting store and service, so both
    // counts go from 2 to 3; the master's plain ListStore is not counted.
    owner.reset();
    EXPECT_EQ(counts.stores, 3);
    EXPECT_EQ(counts.services, 3);
}

// A descendant that counts the closes of its cursor through its own override.
class CloseCountingDataSet : public TMemDataSet {
public:
    CloseCountingDataSet(TComponent* owner, int& closes) : TMemDataSet(owner), fCloses(closes) {}

protected:
    // Once the descendant part of an object is destroyed, a virtual call from a base destructor no
    // longer reaches this override. A count of 1 therefore shows that the cursor was closed while
    // the object was still whole.
    void CloseData() override {
        ++fCloses;
        TMemDataSet::CloseData();
    }

private:
    int& fCloses;
};

TEST(MemDSLifeCycle, EveryWayOfDestroyingAnOpenDescendantClosesItsCursorOnce) {
    using Destroy = std::function<void(CloseCountingDataSet*, std::unique_ptr<TComponent>&)>;
    struct Case {
        const char* how;
        Destroy destroy;
    };
    // In the first three cases the dataset is destroyed while its owner still lives, the third
    // through a pointer to the base class. In the last, the owner does the destroying.
    const Case cases[] = {
        {"plain delete", [](CloseCountingDataSet* ds, auto&) { delete ds; }},
        {"Free", [](CloseCountingDataSet* ds, auto&) { Free(ds); }},
        {"unique_ptr", [](CloseCountingDataSet* ds, auto&) { std::unique_ptr<TDataSet> held(ds); }},
        {"its owner", [](CloseCountingDataSet*, auto& owner) { owner.reset(); }},
    };
    for (const Case& c : cases) {
        int closes = 0;
        int afterClose = 0;
        auto owner = std::make_unique<TComponent>(nullptr);
        auto* ds = new CloseCountingDataSet(owner.get(), closes);
        // The handler writes to a local during destruction, so afterClose is declared before owner
        // and outlives it.
        ds->AfterClose = [&](TDataSet*) { ++afterClose; };
        ds->AttachRecordStore(new ListStore({{u"Id", dtInt32}}));
        ds->Open();
        ds->AppendRecord({Variant(1)});
        // From here ds dangles whichever way was taken; the checks below read only the two
        // counters.
        c.destroy(ds, owner);
        EXPECT_EQ(closes, 1) << c.how;
        EXPECT_EQ(afterClose, 1) << c.how;
    }
}

TEST(MemDSLifeCycle, OpenWithoutStoreFailsAnAssertion) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* ds = new TMemDataSet(owner.get());
    // The failure must come as an exception out of Open and leave the dataset inactive, not half
    // open.
    EXPECT_THROW(ds->Open(), EAssertionFailed);
    EXPECT_FALSE(ds->GetActive());
}

// ---------------------------------------------------------------------------------------
// Navigation

struct NavStep {
    const char* op;
    int arg;
    int id;  // expected current id after the step
    bool bof;
    bool eof;
    // Signed count of records actually passed, which is less than asked when the move hits an end.
    // Compared only for MoveBy steps.
    int moved = 0;  // MoveBy's answer
};

// Adds a ring size as parameter to the plain fixture, so SetUp and the helpers are shared with the
// unparameterized tests.
class MemDSNavigation : public MemDSTest, public ::testing::WithParamInterface<int> {};

TEST_P(MemDSNavigation, StepsAnswerRecordFlagsAndNumbers) {
    // Attached while the dataset is still closed, so the ring has the size under test from the
    // open onwards.
    GridLink grid(ds, GetParam());
    OpenWithRows(10);
    // A running sequence in which each step starts where the previous one ended. MoveBy(-20) from
    // record 9 stops at 1 and answers -8; MoveBy(5) from 7 stops at 10 and answers 3. Record
    // numbers 99 and 0 are out of range and leave the cursor on 7 without an error.
    const NavStep steps[] = {
        {"First", 0, 1, true, false},      {"Next", 0, 2, false, false},
        {"MoveBy", 3, 5, false, false, 3}, {"Prior", 0, 4, false, false},
        {"Last", 0, 10, false, true},      {"Next", 0, 10, false, true},
        {"Prior", 0, 9, false, false},     {"MoveBy", -20, 1, true, false, -8},
        {"Prior", 0, 1, true, false},      {"RecNo", 7, 7, false, false},
        {"RecNo", 99, 7, false, false},    {"RecNo", 0, 7, false, false},
        {"MoveBy", 5, 10, false, true, 3}, {"RecNo", 2, 2, false, false},
    };
    for (const NavStep& step : steps) {
        std::string what = std::string(step.op) + "(" + std::to_string(step.arg) + ")";
        int moved = 0;
        // An operation name that matches none of these comparisons runs as SetRecNo, so a new kind
        // of step needs its own branch.
        if (std::strcmp(step.op, "First") == 0)
            ds->First();
        else if (std::strcmp(step.op, "Last") == 0)
            ds->Last();
        else if (std::strcmp(step.op, "Next") == 0)
            ds->Next();
        else if (std::strcmp(step.op, "Prior") == 0)
            ds->Prior();
        else if (std::strcmp(step.op, "MoveBy") == 0)
            moved = ds->MoveBy(step.arg);
        else
            ds->SetRecNo(step.arg);
        // With ids 1 to 10 in store order, id and record number are equal, so one expected number
        // serves both checks.
        EXPECT_EQ(Id(), step.id) << what;
        EXPECT_EQ(ds->GetRecNo(), step.id) << what;
        EXPECT_EQ(ds->GetBof(), step.bof) << what;
        EXPECT_EQ(ds->GetEof(), step.eof) << what;
        if (std::strcmp(step.op, "MoveBy") == 0) {
            EXPECT_EQ(moved, step.moved) << what;
        }
    }
    EXPECT_EQ(ds->GetRecordCount(), 10);
}

// Covers a ring that holds just the current record, two smaller than the ten records, and one that
// holds them all with rows to spare.
INSTANTIATE_TEST_SUITE_P(RingSizes, MemDSNavigation, ::testing::Values(1, 3, 5, 20));

TEST_F(MemDSTest, Navigation_RingRowsShowConsecutiveRecords) {
    GridLink grid(ds, 4);
    OpenWithRows(6);
    ds->SetRecNo(5);
    // The window of the link holds four consecutive records ending at or around the current.
    std::vector<int> window;
    // Remembered because field reads follow the link's active row: the loop moves that row to read
    // buffered records without moving the dataset's cursor.
    int active = grid.link.GetActiveRecord();
    for (int i = 0; i < grid.link.GetRecordCount(); ++i) {
        grid.link.SetActiveRecord(i);
        window.push_back(Id());
    }
    // Without this, later field reads would come from the last row visited by the loop instead of
    // the current record.
    grid.link.SetActiveRecord(active);
    ASSERT_EQ(window.size(), 4u);
    for (size_t i = 1; i < window.size(); ++i) EXPECT_EQ(window[i], window[i - 1] + 1);
    EXPECT_EQ(Id(), 5);
}

// ---------------------------------------------------------------------------------------
// Field values

TEST_F(MemDSTest, FieldValues_RoundTripThroughPostByType) {
    ds->Open();
    const TDateTime born = EncodeDate(1987, 2, 28);
    const TDateTime at = EncodeTime(13, 45, 30, 250);
    const TDateTime stamp = EncodeDateTime(2024, 2, 29, 23, 59, 58, 125);
    struct Case {
        const char16_t* field;
        std::function<void(TField*)> set;
        std::function<void(TField*)> check;
    };
    // Values are picked to reveal narrowing: 1 << 40 needs more than 32 bits, -30000 needs 16 and
    // a sign, and the scaled 1234567 is 123.4567, which keeps four decimals. The tolerance of 1e-9
    // day is about 0.09 milliseconds, so a time off by one millisecond fails.
    const Case cases[] = {
        {u"Id", [](TField* f) { f->SetAsInteger(-42); },
         [](TField* f) { EXPECT_EQ(f->GetAsInteger(), -42); }},
        {u"Name", [](TField* f) { f->SetAsString(u"Zoë Ðurić"); },
         [](TField* f) { EXPECT_EQ(f->GetAsString(), u"Zoë Ðurić"); }},
        {u"Code", [](TField* f) { f->SetAsString(u"ABCDEFGH"); },
         [](TField* f) { EXPECT_EQ(f->GetAsString(), u"ABCDEF") << "cut to the size"; }},
        {u"Price", [](TField* f) { f->SetAsCurrency(Currency::FromScaled(1234567)); },
         [](TField* f) { EXPECT_EQ(f->GetAsCurrency().Scaled, 1234567); }},
        {u"Amount", [](TField* f) { f->SetAsFloat(2.5); },
         [](TField* f) { EXPECT_DOUBLE_EQ(f->GetAsFloat(), 2.5); }},
        {u"Born", [&](TField* f) { f->SetAsDateTime(born); },
         [&](TField* f) { EXPECT_DOUBLE_EQ(f->GetAsDateTime(), born); }},
        {u"At", [&](TField* f) { f->SetAsDateTime(at); },
         [&](TField* f) { EXPECT_NEAR(f->GetAsDateTime(), at, 1e-9); }},
        {u"Stamp", [&](TField* f) { f->SetAsDateTime(stamp); },
         [&](TField* f) { EXPECT_NEAR(f->GetAsDateTime(), stamp, 1e-9); }},
        {u"Flag", [](TField* f) { f->SetAsBoolean(true); },
         [](TField* f) { EXPECT_TRUE(f->GetAsBoolean()); }},
        {u"Big", [](TField* f) { f->SetAsLargeInt(int64_t(1) << 40); },
         [](TField* f) { EXPECT_EQ(f->GetAsLargeInt(), int64_t(1) << 40); }},
        {u"Tiny", [](TField* f) { f->SetAsInteger(-7); },
         [](TField* f) { EXPECT_EQ(f->GetAsInteger(), -7); }},
        {u"Ext", [](TField* f) { f->SetAsFloat(-1.0 / 3); },
         [](TField* f) { EXPECT_DOUBLE_EQ(f->GetAsFloat(), -1.0 / 3); }},
        {u"Small", [](TField* f) { f->SetAsInteger(-30000); },
         [](TField* f) { EXPECT_EQ(f->GetAsInteger(), -30000); }},
    };
    ds->Append();
    for (const Case& c : cases) c.set(ds->FieldByName(c.field));
    ds->Post();
    // A second record gives the cursor somewhere else to stand, so that First really has to move.
    ds->AppendRecord({Variant(99)});
    ds->First();  // the values come back from the store, not from the edit buffer
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.field));
        c.check(ds->FieldByName(c.field));
    }
    // Null round trip through an edit.
    ds->Edit();
    for (const Case& c : cases) ds->FieldByName(c.field)->Clear();
    ds->Post();
    // Leaves and returns again, so the nulls are also read back from the record rather than from
    // the edit.
    ds->Last();
    ds->First();
    for (const Case& c : cases) EXPECT_TRUE(ds->FieldByName(c.field)->GetIsNull()) << Text(c.field);
}

TEST_F(MemDSTest, FieldValues_NativeFormatsOfDatesTimesAndBcd) {
    ds->Open();
    ds->Append();
    ds->FieldByName(u"Born")->SetAsDateTime(EncodeDate(2, 1, 1));
    ds->FieldByName(u"At")->SetAsDateTime(EncodeTime(0, 0, 1, 500));
    ds->FieldByName(u"Stamp")->SetAsDateTime(EncodeDateTime(1, 1, 2, 0, 0, 0, 7));
    ds->FieldByName(u"Price")->SetAsCurrency(Currency::FromScaled(-25000));  // -2.5
    ds->Post();

    // GetFieldData writes the native form straight into the buffer, so each variable must have the
    // field's exact type: 32-bit integers for date and time, a double for date with time.
    int32_t days = 0, msecs = 0;
    double stampMsecs = 0;
    ASSERT_TRUE(ds->GetFieldData(ds->FieldByName(u"Born"), &days));
    // Year 1 has 365 days, so 0002-01-01 is day 366.
    EXPECT_EQ(days, 366) << "day 1 is 0001-01-01";
    ASSERT_TRUE(ds->GetFieldData(ds->FieldByName(u"At"), &msecs));
    EXPECT_EQ(msecs, 1500);
    ASSERT_TRUE(ds->GetFieldData(ds->FieldByName(u"Stamp"), &stampMsecs));
    // 0001-01-02 is day 2, giving 2 * 86400000 + 7 = 172800007 milliseconds.
    EXPECT_DOUBLE_EQ(stampMsecs, 2.0 * MSecsPerDay + 7);

    TField* price = ds->FieldByName(u"Price");
    TBcd bcd;
    ASSERT_TRUE(ds->GetFieldData(price->GetFieldNo(), &bcd));
    EXPECT_EQ(BcdToStr(bcd), u"-2.5") << "read by number, the value arrives as a TBcd";
    Currency working;
    // With false as the last argument the same field arrives as a scaled Currency integer: -2.5
    // times 10000 is -25000.
    ASSERT_TRUE(ds->GetFieldData(price, &working.Scaled, false));
    EXPECT_EQ(working.Scaled, -25000);
}

TEST_F(MemDSTest, FieldValues_OldValueIsStoredRecordWhileEditingAndNullWhileInserting) {
    OpenWithRows(2);
    ds->Edit();
    ds->FieldByName(u"Name")->SetAsString(u"changed");
    EXPECT_EQ(ds->FieldByName(u"Name")->GetOldValue().AsString(), u"row1");
    EXPECT_EQ(ds->FieldByName(u"Name")->GetAsString(), u"changed");
    ds->Cancel();
    EXPECT_EQ(ds->FieldByName(u"Name")->GetAsString(), u"row1");
    // Inserting follows a cancelled edit on the same record, so neither "changed" nor "row1" may
    // show up as the old value of the new record.
    ds->Insert();
    ds->FieldByName(u"Name")->SetAsString(u"new");
    EXPECT_TRUE(ds->FieldByName(u"Name")->GetOldValue().IsNull());
    ds->Cancel();
    // The cancelled insert must not leave an empty record behind.
    EXPECT_EQ(ds->GetRecordCount(), 2);
}

TEST_F(MemDSTest, FieldValues_WritesOutsideEditOrToReadOnlyFieldsAreRefused) {
    OpenWithRows(1);
    TField* name = ds->FieldByName(u"Name");
    try {
        // The field is still writable here, so this refusal comes from the browse state alone.
        name->SetAsString(u"x");
        FAIL() << "browse state accepted a value";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), dbmsg::NotEditing);
    }
    name->SetReadOnly(true);
    // Entering edit state removes the first reason for refusal, so the second error can only come
    // from the read-only flag.
    ds->Edit();
    try {
        name->SetAsString(u"x");
        FAIL() << "a read-only field accepted a value";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Field 'Name' cannot be modified");
    }
    ds->Cancel();
    EXPECT_EQ(name->GetAsString(), u"row1");
}

// ---------------------------------------------------------------------------------------
// Inserting, appending, deleting

TEST_F(MemDSTest, Editing_InsertGoesBeforeCurrentAppendToTheEndDeleteMovesOn) {
    GridLink grid(ds, 3);
    OpenWithRows(5);
    ds->SetRecNo(3);
    // The new record takes number 3 and the old third record moves to 4, giving 1, 2, 100, 3, 4,
    // 5.
    ds->Insert();
    ds->FieldByName(u"Id")->SetAsInteger(100);
    ds->Post();
    EXPECT_EQ(Id(), 100);
    EXPECT_EQ(ds->GetRecNo(), 3);

    ds->Append();
    ds->FieldByName(u"Id")->SetAsInteger(200);
    ds->Post();
    EXPECT_EQ(Id(), 200);
    // Five rows plus the insert make six, so the appended record is number 7.
    EXPECT_EQ(ds->GetRecNo(), 7);

    ds->SetRecNo(2);
    // Removes id 2. Id 100 moves up from number 3 to 2, so the record number stays the same while
    // the record changes.
    ds->Delete();
    EXPECT_EQ(Id(), 100) << "the next record becomes current";
    EXPECT_EQ(ds->GetRecNo(), 2);
    ds->Last();
    ds->Delete();
    EXPECT_EQ(Id(), 5) << "deleting the last record moves to the one before";

    EXPECT_EQ(Ids(), (std::vector<int>{1, 100, 3, 4, 5}));
    EXPECT_EQ(ds->GetRecordCount(), 5);

    // Record 4 holds id 4 again after the deletes, and cancelling the insert must return to it
    // with the list unchanged.
    ds->SetRecNo(4);
    ds->Insert();
    ds->FieldByName(u"Id")->SetAsInteger(300);
    ds->Cancel();
    EXPECT_EQ(Id(), 4);
    EXPECT_EQ(Ids(), (std::vector<int>{1, 100, 3, 4, 5}));
}

TEST_F(MemDSTest, Editing_DeleteOnEmptyDataSetRaises) {
    ds->Open();
    EXPECT_THROW(ds->Delete(), EDatabaseError);
    ds->Insert();
    ds->FieldByName(u"Id")->SetAsInteger(1);
    ds->Post();
    // Deleting the only record leaves no neighbour to move to; the dataset must end up empty
    // instead of raising.
    ds->Delete();
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_EQ(ds->GetRecordCount(), 0);
}

// The updater the store reaches before it changes its records.
class CountingUpdater : public TDataSetUpdater {
public:
    using TDataSetUpdater::TDataSetUpdater;
    bool PerformAppend() override { return Count("append"); }
    bool PerformUpdate() override { return Count("update"); }
    bool PerformDelete() override { return Count("delete"); }
    // Notes the call before it may throw, so a refused attempt is recorded as well.
    bool Count(const char* what) {
        calls.push_back(what);
        if (fail) throw EDatabaseError(u"server refused");
        return true;
    }
    std::vector<std::string> calls;
    bool fail = false;
};

using UpdatingDataSet = memds_test::UpdaterDataSet<CountingUpdater>;

TEST(MemDSUpdater, PostAndDeleteReachTheUpdaterAndAFailureChangesNothing) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* ds = new UpdatingDataSet(owner.get());
    ds->AttachRecordStore(new ListStore({{u"Id", dtInt32}, {u"Name", dtWStr, 10}}));
    ds->Open();
    // The updater belongs to the dataset; this pointer is only borrowed for reading calls and
    // switching failures on.
    CountingUpdater* updater = ds->Updater();
    ds->AppendRecord({Variant(1), Variant(u"a")});
    ds->Edit();
    ds->FieldByName(u"Name")->SetAsString(u"b");
    ds->Post();
    // The cursor still stands on the record just appended and edited, so the three calls concern
    // the same record.
    ds->Delete();
    EXPECT_EQ(updater->calls, (std::vector<std::string>{"append", "update", "delete"}));

    ds->AppendRecord({Variant(2), Variant(u"x")});
    // Switched on before Edit, which is expected to pass: only Post and Delete reach the updater.
    updater->fail = true;
    ds->Edit();
    ds->FieldByName(u"Name")->SetAsString(u"y");
    EXPECT_THROW(ds->Post(), EDatabaseError);
    EXPECT_EQ(ds->GetState(), dsEdit) << "the edit stays open after a refused post";
    ds->Cancel();
    EXPECT_EQ(ds->FieldByName(u"Name")->GetAsString(), u"x");
    EXPECT_THROW(ds->Delete(), EDatabaseError);
    // The refused delete must leave the record in the store, because the updater is asked before
    // the store changes.
    EXPECT_EQ(ds->GetRecordCount(), 1);

    // The refused calls were recorded too, so the list must be emptied before checking that
    // nothing is added.
    updater->calls.clear();
    ds->SetLocalUpdate(true);
    // The updater is still set to fail, so reaching it would throw here as well as fill the list.
    ds->Delete();
    EXPECT_TRUE(updater->calls.empty()) << "local updates stay in the store";
    EXPECT_EQ(ds->GetRecordCount(), 0);
}

// ---------------------------------------------------------------------------------------
// Bookmarks

TEST_F(MemDSTest, Bookmarks_ReturnToTheRecordAndCompareInRecordOrder) {
    GridLink grid(ds, 3);
    OpenWithRows(8);
    ds->SetRecNo(6);
    TBookmark six = ds->GetBookmark();
    ds->SetRecNo(2);
    TBookmark two = ds->GetBookmark();
    ds->First();
    ds->GotoBookmark(six);
    EXPECT_EQ(Id(), 6);
    EXPECT_TRUE(ds->BookmarkValid(six));
    EXPECT_LT(ds->CompareBookmarks(two, six), 0);
    EXPECT_GT(ds->CompareBookmarks(six, two), 0);
    // The second bookmark is fetched anew, so equality depends on the record and not on comparing
    // one object with itself.
    EXPECT_EQ(ds->CompareBookmarks(six, ds->GetBookmark()), 0);

    // A bookmark inserted before stays with its record.
    ds->SetRecNo(1);
    // Goes in before record 1 and pushes the others down by one: the record with id 2 is now
    // number 3, which the bookmark must follow.
    ds->Insert();
    ds->FieldByName(u"Id")->SetAsInteger(50);
    ds->Post();
    ds->GotoBookmark(two);
    EXPECT_EQ(Id(), 2);
    EXPECT_EQ(ds->GetRecNo(), 3);

    // Four bytes are less than a full bookmark. It must be recognised by its length, answered with
    // false or an error, and leave the cursor on id 2.
    TBookmark truncated(six.begin(), six.begin() + 4);
    EXPECT_FALSE(ds->BookmarkValid(truncated));
    EXPECT_THROW(ds->GotoBookmark(truncated), EDatabaseError);
    EXPECT_EQ(Id(), 2);
}

// The bookmark of a deleted record goes to the record with its number; when there is no
// such record any more, the cursor stays where it was, not on the last record the ring read.
TEST_F(MemDSTest, Bookmarks_OfADeletedRecordPastTheEndLeaveTheCursor) {
    GridLink grid(ds, 5);
    OpenWithRows(10);
    ds->Last();
    const TBookmark last = ds->GetBookmark();
    // Nine records remain, so number 10, where the bookmark pointed, no longer exists.
    ds->Delete();
    ds->SetRecNo(2);
    EXPECT_FALSE(ds->BookmarkValid(last));
    // Unlike the bookmark of a hidden record, this one is expected to return without an error.
    ds->GotoBookmark(last);
    EXPECT_EQ(Id(), 2);
    EXPECT_EQ(ds->GetRecNo(), 2);
}

// A bookmark of a record that a filter or a range hides reaches nothing: the dataset says so
// and stays on its record, rather than landing on the hidden record's visible neighbour,
// where an edit or a delete meant for the bookmarked record would hit another one.
TEST_F(MemDSTest, Bookmarks_OfAHiddenRecordRaiseAndLeaveTheCursor) {
    struct Case {
        const char* name;
        std::function<void(TMemDataSet&)> hideTwo, showAll;
    };
    // Each way of hiding comes with its undo. All three hide id 2 but keep id 8 visible, since the
    // shared steps below move to the last record and expect 8.
    const Case cases[] = {
        {"filter text",
         [](TMemDataSet& d) {
             d.SetFilter(u"Id <> 2");
             d.SetFiltered(true);
         },
         [](TMemDataSet& d) { d.SetFiltered(false); }},
        {"filter event",
         [](TMemDataSet& d) {
             d.SetOnFilterRecord([](TDataSet* dataSet, bool& accept) {
                 accept = dataSet->FieldByName(u"Id")->GetAsInteger() != 2;
             });
             d.SetFiltered(true);
         },
         [](TMemDataSet& d) {
             d.SetFiltered(false);
             d.SetOnFilterRecord(nullptr);
         }},
        {"range",
         [](TMemDataSet& d) {
             d.SetIndexFieldNames(u"Id");
             // Limits the view to ids 3 to 8. The index field is named first, because the range
             // values apply to the index fields.
             d.SetRange({Variant(3)}, {Variant(8)}, false, false);
         },
         [](TMemDataSet& d) { d.CancelRange(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh dataset per case keeps the filter text or index of the previous case from
        // affecting this one.
        Make(AllTypes());
        // Local to the loop body, so the link is released before the next round replaces the
        // dataset.
        GridLink grid(ds, 3);
        OpenWithRows(8);
        ds->SetRecNo(2);
        const TBookmark two = ds->GetBookmark();
        c.hideTwo(*ds);
        ds->Last();
        ASSERT_EQ(Id(), 8);
        EXPECT_FALSE(ds->BookmarkValid(two));
        try {
            ds->GotoBookmark(two);
            // Records the failure but goes on, whereas FAIL would return from the test and skip
            // the cursor checks and the remaining cases.
            ADD_FAILURE() << "no error; the cursor went to " << Id();
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(Text(e.Message()), "Record not found");
        }
        EXPECT_EQ(Id(), 8);
        // A relative move starts from the store's own position, so landing on 7 shows that the
        // failed jump did not shift the store while the dataset still showed 8.
        ds->Prior();
        EXPECT_EQ(Id(), 7) << "the store stands where the dataset does";
        c.showAll(*ds);
        // The bookmark was only unreachable, not spoiled: with the record visible again it works
        // as before.
        ds->GotoBookmark(two);
        EXPECT_EQ(Id(), 2);
        ds->Close();
    }
}

// ---------------------------------------------------------------------------------------
// Filters

TEST_F(MemDSTest, Filter_TextAndEventHideRecords) {
    OpenWithRows(8);
    ds->SetFilter(u"Id > 3");
    EXPECT_EQ(Ids().size(), 8u) << "the text works only while Filtered";
    ds->SetFiltered(true);
    EXPECT_EQ(Ids(), (std::vector<int>{4, 5, 6, 7, 8}));
    EXPECT_EQ(ds->GetRecordCount(), 5);
    // Ids left the cursor at the end, so it has to return before the number is checked. The first
    // visible record has id 4 but number 1.
    ds->First();
    EXPECT_EQ(ds->GetRecNo(), 1) << "numbers count visible records";

    EXPECT_THROW(ds->SetFilter(u"Id > > 3"), Exception);
    EXPECT_EQ(ds->GetFilter(), u"Id > 3") << "a bad text leaves the filter as it was";
    EXPECT_EQ(Ids(), (std::vector<int>{4, 5, 6, 7, 8}));

    // Text and event apply together: of the ids 4 to 8 that pass the text, the event keeps the
    // even ones. The event takes effect at once, as Filtered is already on.
    ds->SetOnFilterRecord([](TDataSet* dataSet, bool& accept) {
        accept = dataSet->FieldByName(u"Id")->GetAsInteger() % 2 == 0;
    });
    EXPECT_EQ(Ids(), (std::vector<int>{4, 6, 8}));

    // Switches off both the text and the event, although both stay assigned.
    ds->SetFiltered(false);
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(MemDSTest, Filter_PostedRecordThatFailsTheFilterLeavesTheView) {
    OpenWithRows(4);
    ds->SetFilter(u"Id < 10");
    ds->SetFiltered(true);
    ds->SetRecNo(2);
    ds->Edit();
    // 20 fails the test Id < 10, so the record drops out of view as soon as it is posted.
    ds->FieldByName(u"Id")->SetAsInteger(20);
    ds->Post();
    EXPECT_EQ(Ids(), (std::vector<int>{1, 3, 4}));
    ds->SetFiltered(false);
    // The record was hidden, not moved or deleted: it reappears in second place with its new id.
    EXPECT_EQ(Ids(), (std::vector<int>{1, 20, 3, 4}));
}

// ---------------------------------------------------------------------------------------
// Calculated fields

TEST(MemDSCalculated, PersistentCalculatedFieldGetsADescriptorAndItsValue) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* ds = new TMemDataSet(owner.get());
    ds->AttachRecordStore(new ListStore({{u"Id", dtInt32}, {u"Name", dtWStr, 10}}));
    // Both persistent fields are in place before Open. Name gets none, yet still counts among the
    // two definitions checked below.
    auto* id = new TIntegerField(owner.get());
    id->SetFieldName(u"Id");
    id->SetDataSet(ds);
    auto* twice = new TIntegerField(owner.get());
    twice->SetFieldName(u"Twice");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(ds);
    // Runs for each record whose calculated values are needed and reads the stored Id, so the
    // results for 1, 2 and 3 are 2, 4 and 6. It captures the field pointers, which stay valid as
    // long as owner lives.
    ds->OnCalcFields = [&](TDataSet*) { twice->SetAsInteger(id->GetAsInteger() * 2); };
    ds->Open();
    for (int i = 1; i <= 3; ++i) ds->AppendRecord({Variant(i)});
    std::vector<int> values;
    for (ds->First(); !ds->GetEof(); ds->Next()) values.push_back(twice->GetAsInteger());
    EXPECT_EQ(values, (std::vector<int>{2, 4, 6}));
    TFieldDesc* desc = ds->GetFieldDesc(twice);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->GetFieldDescKind(), fdkCalculated);
    EXPECT_EQ(ds->GetFieldDefs()->Count(), 2) << "calculated descriptors make no definitions";
    EXPECT_TRUE(twice->GetOldValue().IsNull()) << "no calculated value in the old-value state";
    ds->Close();
    // Persistent fields survive the close, but their descriptors are made anew, so the calculated
    // field has to be bound a second time.
    ds->Open();
    ds->AppendRecord({Variant(5)});
    EXPECT_EQ(twice->GetAsInteger(), 10) << "a reopen gives the field a descriptor again";
}

// ---------------------------------------------------------------------------------------
// The data-type map

TEST(MemDSTypeMap, RefinesOnlyWideTypesBySubType) {
    const TFieldTypeMap* map = TFieldTypeMap::Base();
    EXPECT_EQ(map->GetDataType(ftFloat, dtSingle), dtSingle);
    EXPECT_EQ(map->GetDataType(ftSmallint, dtInt8), dtInt8);
    // The subtype is ignored for a plain integer field: asking with dtUInt32 still gives dtInt32,
    // whereas the float and small integer above take the narrower type.
    EXPECT_EQ(map->GetDataType(ftInteger, dtUInt32), dtInt32);
    EXPECT_EQ(map->GetDataType(ftOraBlob, 0), dtUnknown);
    EXPECT_EQ(map->GetFieldType(dtSQLTimeStampOffset), ftLibTimeStampOffset);
    // The two directions treat a type without a mapping differently: GetDataType above answers
    // dtUnknown, while GetFieldType raises.
    EXPECT_THROW(map->GetFieldType(dtFixedAStr), EAssertionFailed);
    // A string definition of size 0 is raised to 1, but a bytes definition keeps its 0.
    EXPECT_EQ(TMemDataSet::GetFieldDefSize(ftString, 0), 1);
    EXPECT_EQ(TMemDataSet::GetFieldDefSize(ftBytes, 0), 0);
}

TEST(MemDSTypeMap, UnsupportedDescriptorTypeRefusesToOpen) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* ds = new TMemDataSet(owner.get());
    // The unsupported column comes after a valid one, so the open fails partway through the
    // columns and must still leave the dataset inactive.
    ds->AttachRecordStore(new ListStore({{u"Id", dtInt32}, {u"Odd", dtFixedAStr, 4}}));
    EXPECT_THROW(ds->Open(), EAssertionFailed);
    EXPECT_FALSE(ds->GetActive());
}

}  // namespace
