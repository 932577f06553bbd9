// The dataset engine's life cycle beyond open and close: the exception of a filter callback,
// a close whose store fails, the data set change after open, nested datasets that follow
// their parent, copying the settings into another dataset, and the settings that only a
// closed dataset takes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MemDSTestFixtures.h"
#include "MemDataTestStore.h"
#include "foundation/MemDS.h"
#include "foundation/MemDSColumnFields.h"
#include "platform/DataSet.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TestSwitches.h"
#include "platform/TextConvert.h"

using namespace dal;
using namespace platform;
using memdata_test::Column;

namespace {

using memds_test::IdOf;
using memds_test::Ids;
using memds_test::ListStore;
using memds_test::MakeDataSet;
using memds_test::ReshapingStore;

// A record list whose close fails while `failClose` is set.
class FailingCloseStore : public ListStore {
public:
    using ListStore::ListStore;
    // Tests set this only after the dataset is open and clear it again before the dataset is
    // freed.
    bool failClose = false;

protected:
    // Throws before doing any work. With the flag clear it does nothing, and in neither case does
    // it call ListStore's own InternalClose.
    void InternalClose() override {
        if (failClose) throw Exception(u"close failed");
    }
};

// Shows the master/detail links the dataset holds.
class LinkedDataSet : public TMemDataSet {
public:
    using TMemDataSet::TMemDataSet;
    // The link list is a member of the dataset class, so a subclass is used to read its size; one
    // entry stands for one linked pair of fields.
    size_t LinkCount() const { return FLocalMDLinks.size(); }
};

// Opens the dataset before appending, because records can only be added to an open one, and goes
// back to the first record, since appending leaves the cursor on the last. The result belongs to
// owner, so callers must not use it once owner is gone. With ids {1, 2, 3} it is returned on
// record 1.
TMemDataSet* MakeIdDataSet(TComponent* owner, std::initializer_list<int> ids) {
    TMemDataSet* ds = MakeDataSet(owner, {{u"Id", dtInt32}});
    ds->Open();
    for (int id : ids) ds->AppendRecord({Variant(id)});
    ds->First();
    return ds;
}

// Counts the data events a dataset sends to its links.
class EventCounter : public TDataLink {
public:
    // Both counters only grow; a test sets the one it checks to 0 just before the step it
    // measures.
    int changes = 0;
    int scrolls = 0;

protected:
    // Counts first and then passes the event on, so the link still reacts as a plain TDataLink
    // would.
    void HandleDataEvent(TDataEvent event, intptr_t info) override {
        if (event == deDataSetChange) ++changes;
        if (event == deParentScroll) ++scrolls;
        TDataLink::HandleDataEvent(event, info);
    }
};

// ---------------------------------------------------------------------------------------
// Filter callback exceptions

TEST(MemDSLifeCycle, FilterCallbackExceptionGoesToTheApplicationAndTheDataSetStaysUsable) {
    // Declared before the handler that captures it by reference, so it outlives every call of that
    // handler.
    std::vector<std::string> shown;
    auto handler =
        qvtest::ScopedExceptionHandler([&](TObject* sender, const std::exception& error) {
            EXPECT_NE(dynamic_cast<TMemDataSet*>(sender), nullptr);
            shown.push_back(error.what());
        });
    auto owner = std::make_unique<TComponent>(nullptr);
    TMemDataSet* ds = MakeIdDataSet(owner.get(), {1, 2, 3});
    // The three records cover the three outcomes: 1 is accepted, 2 throws before accept is
    // assigned, and 3 is rejected. Record 2 therefore keeps the value accept had when the callback
    // was entered.
    ds->SetOnFilterRecord([](TDataSet* dataSet, bool& accept) {
        if (IdOf(dataSet) == 2) throw Exception(u"no filter for two");
        accept = IdOf(dataSet) != 3;
    });
    ds->SetFiltered(true);
    // Only asks for at least one report, as the filter may run more than once for the same record;
    // the loop below then checks the text of each one.
    ASSERT_FALSE(shown.empty()) << "the exception is shown, not swallowed";
    for (const std::string& text : shown) EXPECT_EQ(text, "no filter for two");
    EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2})) << "a record whose filter failed still shows";
    EXPECT_EQ(ds->GetState(), dsBrowse);
    // With the filter off, all three records must return, which shows that the failed callback hid
    // records at most and removed none.
    ds->SetFiltered(false);
    EXPECT_EQ(Ids(ds), (std::vector<int>{1, 2, 3}));
}

// ---------------------------------------------------------------------------------------
// Close

TEST(MemDSLifeCycle, CloseDropsTheMasterLinksEvenWhenTheStoreFailsToClose) {
    auto owner = std::make_unique<TComponent>(nullptr);
    TMemDataSet* master = MakeIdDataSet(owner.get(), {1, 2});
    auto* source = new TDataSource(owner.get());
    source->SetDataSet(master);
    auto* detail = new LinkedDataSet(owner.get());
    auto* store = new FailingCloseStore({{u"Id", dtInt32}, {u"ClubId", dtInt32}});
    detail->AttachRecordStore(store);
    detail->Open();
    detail->AppendRecord({Variant(11), Variant(1)});
    detail->SetMasterSource(source);
    detail->SetMasterFields(u"Id");
    detail->SetDetailFields(u"ClubId");
    // One master field paired with one detail field gives one link. Without this check, the count
    // of 0 after the close could pass for a link that was never made.
    ASSERT_EQ(detail->LinkCount(), 1u);

    // Set only now, so that opening, appending and linking above run on a store that works.
    store->failClose = true;
    EXPECT_THROW(detail->Close(), Exception);
    EXPECT_EQ(detail->LinkCount(), 0u) << "the link and its buffer are gone";
    // Cleared before owner frees the dataset, so that a close during destruction cannot throw out
    // of a destructor.
    store->failClose = false;
}

// A store that lives on after the dataset leaves it (a driver object keeps its store for the
// next request) must not call back into the dataset, which may be gone by then.
TEST(MemDSLifeCycle, AStoreTheDataSetLeavesNoLongerCallsIt) {
    // The test owns this store and keeps it outside the loop, so it outlives both datasets and
    // serves both rounds.
    auto store = std::make_unique<ListStore>(std::vector<Column>{{u"Id", dtInt32}});
    // The dataset can leave a store in two ways: by taking none (first round) or by taking another
    // (second round). Both must clear the hooks.
    for (bool toOtherStore : {false, true}) {
        auto owner = std::make_unique<TComponent>(nullptr);
        auto* ds = new TMemDataSet(owner.get());
        ds->AttachRecordStore(store.get());
        ds->Open();
        ds->AppendRecord({Variant(1)});
        ds->Close();
        ds->AttachRecordStore(toOtherStore ? new ListStore({{u"Id", dtInt32}}) : nullptr);
        // Frees the dataset while the store lives on; a hook still set after this would refer to a
        // destroyed object.
        owner.reset();

        // Each hook converts to true while a function is set, so a single leftover is enough to
        // fail the check.
        EXPECT_FALSE(store->OnAppend || store->OnDelete || store->OnUpdate ||
                     store->OnApplyRecord || store->OnCacheChanged || store->OnCacheApplied ||
                     store->OnCacheCanceled || store->AfterApplyUpdates ||
                     store->OnGetCachedFields || store->OnGetCachedBuffer || store->FilterFunc ||
                     store->FilterMDFunc || store->FilterRangeFunc);
        // Opening it again runs none of the freed dataset's hooks.
        store->Open();
        EXPECT_EQ(store->GetFields()->Count(), 1);
        store->Close();
    }
}

// ---------------------------------------------------------------------------------------
// After open

// A store that makes its descriptors at every open may come back with other columns: the
// reopened dataset's fields are the new columns, each written to the slot of its own.
TEST(MemDSLifeCycle, ReopenedOnOtherColumnsEachFieldWritesItsOwnColumn) {
    const std::vector<Column> first = {{u"Id", dtInt32}, {u"A", dtInt32}, {u"B", dtWStr, 20}};
    struct Case {
        const char* what;
        std::vector<Column> columns;
    };
    // Each case but the first changes where a column lies or what it holds. With the wider text,
    // for example, B moves in front of A and grows from 20 to 40, so a field A that kept its old
    // place would write into B.
    const Case cases[] = {
        {"the same columns", first},
        {"reordered", {{u"B", dtWStr, 20}, {u"A", dtInt32}, {u"Id", dtInt32}}},
        {"a wider text before the key", {{u"Id", dtInt32}, {u"B", dtWStr, 40}, {u"A", dtInt32}}},
        {"a column added",
         {{u"Id", dtInt32}, {u"C", dtInt32}, {u"A", dtInt32}, {u"B", dtWStr, 20}}},
        {"a column dropped", {{u"Id", dtInt32}, {u"B", dtWStr, 20}}},
        {"a type changed", {{u"Id", dtInt32}, {u"A", dtWStr, 10}, {u"B", dtWStr, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto owner = std::make_unique<TComponent>(nullptr);
        auto* ds = new TMemDataSet(owner.get());
        auto* store = new ReshapingStore(first);
        ds->AttachRecordStore(store);
        ds->Open();
        // Filled once in the first layout, so the fields have really been used with it before the
        // columns change.
        ds->AppendRecord({Variant(1), Variant(2), Variant(u"x")});
        ds->Close();
        // Changed while the dataset is closed; the store builds its descriptors from this list at
        // the next open.
        store->Columns = c.columns;
        ds->Open();
        // Stops the test on a wrong count, since the loop below takes one field for each column by
        // index.
        ASSERT_EQ(ds->GetFields()->Count(), int(c.columns.size()));
        // Gives each column its own text, "10" for column 0, "11" for column 1 and so on. The
        // texts are all digits, so integer and text columns both take them, and a value written to
        // the wrong column shows up.
        auto valueOf = [](size_t column) { return u"1" + IntToStr(int(column)); };
        ds->Append();
        for (size_t i = 0; i < c.columns.size(); ++i) {
            TField* field = ds->GetFields()->Fields(int(i));
            EXPECT_EQ(Utf16ToUtf8(field->GetFieldName()), Utf16ToUtf8(c.columns[i].Name));
            field->SetAsString(valueOf(i));
        }
        ds->Post();
        // The store's own search reads each column where the store put it.
        for (size_t i = 0; i < c.columns.size(); ++i)
            EXPECT_TRUE(ds->Locate(c.columns[i].Name, Variant(valueOf(i)), 0))
                << Utf16ToUtf8(c.columns[i].Name);
    }
}

// A closed dataset's own fields are out of its list and belong to no dataset; a re-open takes
// the same objects back while every column asks for the class it had, and makes new fields
// when a column's store type (not its field type) now asks for another class.
TEST(MemDSLifeCycle, ReopenTakesTheFieldsBackWhileEachColumnWantsTheSameClass) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* ds = new TMemDataSet(owner.get());
    auto* store = new ReshapingStore({{u"Id", dtInt32}, {u"Big", dtInt64}});
    ds->AttachRecordStore(store);
    // One open and close of the same dataset. Each step is judged against the one before it, so
    // their order matters.
    struct Step {
        const char* what;
        uint16_t bigType;
        bool kept;  // the fields of the open before
        const TClassInfo* bigClass;
        const char* big;  // written and read back
    };
    // The type of Big goes from signed to unsigned and back, with a repeat after the first two
    // types to see the fields kept. 18446744073709551615 is the largest unsigned 64-bit value and
    // fits no signed field, so reading it back proves that the new class is in use.
    const Step steps[] = {
        {"the first open", dtInt64, false, TLargeintField::StaticClassInfo(), "-5"},
        {"the same columns", dtInt64, true, TLargeintField::StaticClassInfo(), "-6"},
        {"an unsigned store type", dtUInt64, false, TUnsignedLargeintField::StaticClassInfo(),
         "18446744073709551615"},
        {"the same again", dtUInt64, true, TUnsignedLargeintField::StaticClassInfo(), "7"},
        {"a signed store type", dtInt64, false, TLargeintField::StaticClassInfo(), "-8"},
    };
    // The fields of the previous step, compared by address only and never read through, because a
    // change of class may have freed them.
    std::vector<TField*> before;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Index 1 is the column Big. Its type is set while the dataset is closed, so the open on
        // the next line sees it.
        store->Columns[1].DataType = step.bigType;
        ds->Open();
        ASSERT_EQ(ds->GetFields()->Count(), 2);
        std::vector<TField*> fields = {ds->GetFields()->Fields(0), ds->GetFields()->Fields(1)};
        // New fields may take the addresses of the old: their class tells them apart.
        if (step.kept) {
            EXPECT_EQ(fields, before);
        }
        EXPECT_EQ(fields[1]->ClassInfo(), step.bigClass);
        ds->Append();
        fields[0]->SetAsInteger(1);
        fields[1]->SetAsString(Utf8ToUtf16(step.big));
        ds->Post();
        EXPECT_EQ(Utf16ToUtf8(fields[1]->GetAsString()), step.big);
        ds->Close();
        EXPECT_EQ(ds->GetFields()->Count(), 0);
        // The field objects are still alive here although the list is empty; a later open can take
        // them back only because of that.
        for (TField* field : fields) EXPECT_EQ(field->GetDataSet(), nullptr);
        before = fields;
    }
}

// Compares two opens of the same dataset, with the switch on and off, instead of expecting a fixed
// count, since an open may send other changes of its own.
TEST(MemDSLifeCycle, OpenEndsWithADataSetChangeUnlessTheSwitchIsOff) {
    auto owner = std::make_unique<TComponent>(nullptr);
    TMemDataSet* ds = MakeIdDataSet(owner.get(), {1});
    auto* source = new TDataSource(owner.get());
    source->SetDataSet(ds);
    EventCounter counter;
    counter.SetDataSource(source);
    // Index 0 holds the count with the switch on, index 1 the count with it off.
    int changes[2] = {};
    for (bool notify : {true, false}) {
        // Puts the global switch back at the end of each pass, even when a check fails, so that
        // other tests see its old value.
        Restore notifySwitch(NotifyDataSetChangeAfterOpen, notify);
        ds->Close();
        // Reset after the close, so that only what the open sends is counted.
        counter.changes = 0;
        ds->Open();
        changes[notify ? 0 : 1] = counter.changes;
    }
    EXPECT_EQ(changes[0], changes[1] + 1);
    // The counter lives on the stack while the source belongs to owner, so the link is undone
    // before either goes.
    counter.SetDataSource(nullptr);
}

// ---------------------------------------------------------------------------------------
// Nested datasets

class NestedDataSetTest : public ::testing::Test {
protected:
    // Leaves the parent on record 1 and the nested dataset on record 10, both open. The two hold
    // unrelated ids, and the nested records are not filtered by the parent; only the position
    // follows.
    void SetUp() override {
        owner = std::make_unique<TComponent>(nullptr);
        parent = MakeIdDataSet(owner.get(), {1, 2, 3});
        nested = MakeDataSet(owner.get(), {{u"Id", dtInt32}});
        nested->SetNestingParent(parent);
        nested->Open();
        for (int id : {10, 11, 12}) nested->AppendRecord({Variant(id)});
        nested->First();
    }

    // Owns both datasets below, which are plain pointers into it.
    std::unique_ptr<TComponent> owner;
    TMemDataSet* parent = nullptr;
    TMemDataSet* nested = nullptr;
};

TEST_F(NestedDataSetTest, ParentMoveTakesTheNestedDataSetToItsFirstRecord) {
    // Moves the nested dataset to 12, so that its return to 10 can only come from the parent's
    // move. The same is done before each of the moves below, which take the parent from 1 to 2,
    // then 3, then back to 1.
    nested->Last();
    parent->Next();
    EXPECT_EQ(IdOf(nested), 10);
    nested->Last();
    parent->Last();
    EXPECT_EQ(IdOf(nested), 10);
    nested->Last();
    parent->First();
    EXPECT_EQ(IdOf(nested), 10);
}

TEST_F(NestedDataSetTest, ParentChangeWithoutAMoveKeepsTheNestedPosition) {
    parent->Next();  // the nested dataset learns the parent's position
    nested->Last();
    // Reads the parent's records again without leaving record 2, so the nested dataset must stay
    // on 12.
    parent->Resync(0);
    EXPECT_EQ(IdOf(nested), 12);
    // Switching the controls off and on notifies the links again, though the parent has not moved
    // in between.
    parent->DisableControls();
    parent->EnableControls();
    EXPECT_EQ(IdOf(nested), 12);
}

TEST_F(NestedDataSetTest, ParentOpenTellsEachActiveNestedDataSetOnce) {
    auto* nestedSource = new TDataSource(owner.get());
    nestedSource->SetDataSet(nested);
    EventCounter counter;
    counter.SetDataSource(nestedSource);
    for (bool notify : {true, false}) {
        Restore notifySwitch(NotifyDataSetChangeAfterOpen, notify);
        parent->Close();
        // The nested dataset stays open while its parent is closed. It is moved to 12 before the
        // counter is reset, so its own scroll is not counted.
        nested->Last();
        counter.scrolls = 0;
        parent->Open();
        // Exactly one, whatever the switch says: 0 would mean the nested dataset was not told, 2
        // that it was told twice.
        EXPECT_EQ(counter.scrolls, 1) << "switch " << notify;
        EXPECT_EQ(IdOf(nested), 10) << "switch " << notify;
    }
    counter.SetDataSource(nullptr);
}

TEST_F(NestedDataSetTest, ParentGoingFirstLeavesTheNestedDataSetUsable) {
    // Deleted ahead of its owner, which must forget it, or it would be freed a second time when
    // the test ends.
    delete parent;
    EXPECT_EQ(nested->GetNestingParent(), nullptr);
    EXPECT_EQ(Ids(nested), (std::vector<int>{10, 11, 12}));
    nested->Close();
    nested->Open();
    EXPECT_EQ(Ids(nested), std::vector<int>{}) << "the list store starts empty again";
}

TEST_F(NestedDataSetTest, ANestedDataSetCannotBeItsOwnAncestor) {
    // The nested dataset already has this parent, so the call would close a ring of two. The
    // checks below show that the refusal changes neither direction of the existing link.
    EXPECT_THROW(parent->SetNestingParent(nested), EDatabaseError);
    EXPECT_EQ(parent->GetNestingParent(), nullptr);
    EXPECT_EQ(parent->GetNestedDataSets(), std::vector<TDataSet*>{nested});
}

// ---------------------------------------------------------------------------------------
// Settings

TEST(MemDSLifeCycle, AssignCopiesSettingsAndTheMasterLink) {
    // Runs without a message loop, so the detail delay set below has no timer to wait on.
    auto scope = qvtest::ScopedMessageLoop(nullptr);
    auto owner = std::make_unique<TComponent>(nullptr);
    TMemDataSet* master = MakeIdDataSet(owner.get(), {1});
    auto* masterSource = new TDataSource(owner.get());
    masterSource->SetDataSet(master);
    TMemDataSet* from = MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"ClubId", dtInt32}});
    from->SetCachedUpdates(true);
    from->SetLocalConstraints(false);
    from->SetLocalUpdate(true);
    from->SetMasterSource(masterSource);
    from->SetMasterFields(u"Id");
    from->SetDetailFields(u"ClubId");
    from->SetDetailDelay(300);

    // Neither this dataset nor the one it copies from is opened; the settings pass between closed
    // datasets.
    TMemDataSet* to = MakeDataSet(owner.get(), {{u"Id", dtInt32}, {u"ClubId", dtInt32}});
    to->Assign(from);
    EXPECT_TRUE(to->GetCachedUpdates());
    EXPECT_FALSE(to->GetLocalConstraints());
    EXPECT_TRUE(to->GetLocalUpdate());
    // The copy refers to the same data source object, so both datasets would follow one master.
    EXPECT_EQ(to->GetMasterSource(), masterSource);
    EXPECT_EQ(to->GetMasterFields(), u"Id");
    EXPECT_EQ(to->GetDetailFields(), u"ClubId");
    EXPECT_EQ(to->GetDetailDelay(), 300);

    auto* plain = new TDataSource(owner.get());
    EXPECT_THROW(plain->Assign(from), EConvertError) << "only a TMemDataSet takes the settings";
}

// Counts the range calls the dataset makes at open.
class RangeCountingService : public TDataSetService {
    PLATFORM_CLASS(RangeCountingService, TDataSetService)
    using TDataSetService::TDataSetService;
    // Static, because the dataset creates the service from the class it is given and the test
    // never holds the instance.
    static inline int ranges = 0;
    void SetFieldRange(TFieldDef*) override { ++ranges; }
};

class RangeDataSet : public TMemDataSet {
public:
    using TMemDataSet::TMemDataSet;
    // Makes the dataset use the counting service in place of its usual one.
    TDataSetServiceClass GetDataSetServiceClass() const override {
        return DataSetServiceClassOf<RangeCountingService>();
    }
};

TEST(MemDSLifeCycle, NumberRangeAsksTheServiceForEachFieldAtOpen) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* ds = new RangeDataSet(owner.get());
    ds->AttachRecordStore(new ListStore({{u"Id", dtInt32}, {u"Price", dtFloat}}));
    for (bool numberRange : {false, true}) {
        // Set while the dataset is closed, as the ranges are asked for during the open.
        ds->SetNumberRange(numberRange);
        RangeCountingService::ranges = 0;
        ds->Open();
        // One call for each of the two columns, Id and Price, with the setting on, and none with
        // it off.
        EXPECT_EQ(RangeCountingService::ranges, numberRange ? 2 : 0);
        ds->Close();
    }
}

TEST(MemDSLifeCycle, CachedCalculatedFieldsChangeOnlyWhileClosed) {
    auto owner = std::make_unique<TComponent>(nullptr);
    TMemDataSet* ds = MakeIdDataSet(owner.get(), {1});
    EXPECT_THROW(ds->SetCacheCalcFields(true), EDatabaseError) << "the buffer layout is fixed";
    // The refused call must leave the old value in place.
    EXPECT_FALSE(ds->GetCacheCalcFields());
    ds->Close();
    ds->SetCacheCalcFields(true);
    ds->Open();
    EXPECT_EQ(ds->RecInfoOffset(), ds->GetData()->GetRecordSize())
        << "the info block follows the record";
    // An empty list of constraints does not count as stored; adding a single one is enough to
    // change that.
    EXPECT_FALSE(ds->IsConstraintsStored());
    ds->GetConstraints().push_back({u"Id > 0", u"positive"});
    EXPECT_TRUE(ds->IsConstraintsStored());
}

}  // namespace
