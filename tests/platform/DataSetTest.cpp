// The dataset framework over a vector-backed dataset: event order of the life cycle and of
// editing, the ring of record buffers, resynchronisation, bookmarks and states.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "VectorDataSet.h"

namespace qvtest {
namespace {

using Log = std::vector<std::string>;

// The event handlers and the store calls of VectorDataSet write into one log, so a test can check
// how they interleave. SetUp leaves the dataset closed; most tests then call OpenWithRows.
class DataSetFixture : public ::testing::Test {
public:
    // May run more than once in a test. Assigning the new owner destroys the old one together with
    // its dataset, and data is then pointed at the fresh one, so a pointer kept from before the
    // call is dead.
    void SetUp() override {
        owner = std::make_unique<TComponent>(nullptr);
        data = new VectorDataSet(
            owner.get(), {{u"ID", ftInteger}, {u"NAME", ftString, 20}, {u"AMOUNT", ftFloat}}, &log);
        // The handler keeps the bare pointer to the name, which is fine for string literals
        // because they live as long as the program.
        auto record = [this](const char* name) {
            return [this, name](TDataSet*) { log.push_back(name); };
        };
        data->BeforeOpen = record("BeforeOpen");
        data->AfterOpen = record("AfterOpen");
        data->BeforeClose = record("BeforeClose");
        data->AfterClose = record("AfterClose");
        data->BeforeInsert = record("BeforeInsert");
        data->AfterInsert = record("AfterInsert");
        data->BeforeEdit = record("BeforeEdit");
        data->AfterEdit = record("AfterEdit");
        data->BeforePost = record("BeforePost");
        data->AfterPost = record("AfterPost");
        data->BeforeCancel = record("BeforeCancel");
        data->AfterCancel = record("AfterCancel");
        data->BeforeDelete = record("BeforeDelete");
        data->AfterDelete = record("AfterDelete");
        data->BeforeScroll = record("BeforeScroll");
        data->AfterScroll = record("AfterScroll");
        data->OnNewRecord = record("OnNewRecord");
    }

    // Fills rows with IDs 1 to count; row 2, for example, is 2, "row2", 3.0. It ends on the first
    // row and clears the log and the fill counter, so a test sees just what its own calls cause.
    void OpenWithRows(int count) {
        data->Open();
        for (int i = 1; i <= count; ++i)
            data->AppendRecord(
                {Variant(i), Variant(String(u"row") + IntToStr(i)), Variant(i * 1.5)});
        data->First();
        log.clear();
        data->fillCalls = 0;
    }

    int CurrentId() const { return data->FieldByName(u"ID")->GetAsInteger(); }

    // Declared before owner and therefore destroyed after it: the dataset, freed with owner, has
    // the address of this log and may still write to it while going down.
    Log log;
    std::unique_ptr<TComponent> owner;
    VectorDataSet* data = nullptr;
};

// A link that asks for a window of records, as a grid does.
class WindowLink : public TDataLink {
public:
    explicit WindowLink(int bufferCount) { SetBufferCount(bufferCount); }
};

// Answers a callback's exception the way the framework does when no descendant overrides it.
class BaseCursorExceptions : public VectorDataSet {
public:
    using VectorDataSet::VectorDataSet;
    // The qualified name bypasses virtual dispatch, so the base version runs whatever
    // VectorDataSet does in its own.
    void HandleAsTheBase() { TDataSet::HandleCursorException(); }
};

TEST(DataSetCursorException, BaseRethrowsInsideAHandlerAndDoesNothingOutsideOne) {
    TComponent owner(nullptr);
    auto* data = new BaseCursorExceptions(&owner, {{u"ID", ftInteger}});
    // With no exception in flight a bare rethrow would end the program through std::terminate, so
    // the base has to notice that case and return.
    EXPECT_NO_THROW(data->HandleAsTheBase());
    try {
        try {
            throw EDatabaseError(u"from a callback");
        } catch (...) {
            data->HandleAsTheBase();
        }
        // Reached when the handler call above returned normally instead of rethrowing.
        FAIL() << "the callback's exception was swallowed";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"from a callback");
    }
}

// Each case brings a fresh dataset into a starting state, performs one action and compares the
// whole log. The lambdas receive the fixture instead of capturing the dataset, because SetUp
// replaces the dataset for every case.
TEST_F(DataSetFixture, LifeCycleAndEditing_FireTheirEventsInOrder) {
    struct Case {
        const char* name;
        std::function<void(DataSetFixture&)> prepare;
        std::function<void(DataSetFixture&)> act;
        Log expected;
    };
    // Scroll events appear where the current record changes. Opening fires AfterScroll when there
    // is a row to land on, but not on an empty store; cancelling an insert leaves the new record
    // and scrolls, while cancelling an edit stays on its row and does not.
    const Case cases[] = {
        {"open",
         [](DataSetFixture& f) { f.OpenWithRows(2), f.data->Close(), f.log.clear(); },
         [](DataSetFixture& f) { f.data->Open(); },
         {"BeforeOpen", "OpenData", "NotifyAfterOpen", "AfterOpen", "AfterScroll"}},
        {"open empty",
         nullptr,
         [](DataSetFixture& f) { f.data->Open(); },
         {"BeforeOpen", "OpenData", "NotifyAfterOpen", "AfterOpen"}},
        {"close",
         [](DataSetFixture& f) { f.OpenWithRows(2); },
         [](DataSetFixture& f) { f.data->Close(); },
         {"BeforeClose", "CloseData", "AfterClose"}},
        {"insert",
         [](DataSetFixture& f) { f.OpenWithRows(2); },
         [](DataSetFixture& f) { f.data->Insert(); },
         {"BeforeInsert", "BeforeScroll", "InsertData", "OnNewRecord", "AfterInsert",
          "AfterScroll"}},
        {"append",
         [](DataSetFixture& f) { f.OpenWithRows(2); },
         [](DataSetFixture& f) { f.data->Append(); },
         {"BeforeInsert", "BeforeScroll", "InsertData", "OnNewRecord", "AfterInsert",
          "AfterScroll"}},
        {"edit",
         [](DataSetFixture& f) { f.OpenWithRows(2); },
         [](DataSetFixture& f) { f.data->Edit(); },
         {"BeforeEdit", "EditData", "AfterEdit"}},
        {"post edit",
         [](DataSetFixture& f) {
             f.OpenWithRows(2);
             f.data->Edit();
             // Posting is tested with a real change, and the log is cleared afterwards so that
             // BeforeEdit, EditData and AfterEdit stay out of the comparison.
             f.data->FieldByName(u"NAME")->SetAsString(u"changed");
             f.log.clear();
         },
         [](DataSetFixture& f) { f.data->Post(); },
         {"BeforePost", "PostData", "AfterPost"}},
        {"cancel edit",
         [](DataSetFixture& f) {
             f.OpenWithRows(2);
             f.data->Edit();
             f.log.clear();
         },
         [](DataSetFixture& f) { f.data->Cancel(); },
         {"BeforeCancel", "CancelData", "AfterCancel"}},
        {"cancel insert",
         [](DataSetFixture& f) {
             f.OpenWithRows(2);
             f.data->Insert();
             f.log.clear();
         },
         [](DataSetFixture& f) { f.data->Cancel(); },
         {"BeforeCancel", "BeforeScroll", "CancelData", "AfterCancel", "AfterScroll"}},
        {"delete",
         [](DataSetFixture& f) { f.OpenWithRows(2); },
         [](DataSetFixture& f) { f.data->Delete(); },
         {"BeforeDelete", "BeforeScroll", "DeleteData", "AfterDelete", "AfterScroll"}},
        {"unmodified edit left by a scroll is cancelled",
         [](DataSetFixture& f) {
             f.OpenWithRows(2);
             // No field is written after this, so leaving the row has nothing to save and Next
             // cancels the edit. That happens in full before the scroll events begin.
             f.data->Edit();
             f.log.clear();
         },
         [](DataSetFixture& f) { f.data->Next(); },
         {"BeforeCancel", "CancelData", "AfterCancel", "BeforeScroll", "AfterScroll"}},
        {"modified edit left by a scroll is posted",
         [](DataSetFixture& f) {
             f.OpenWithRows(2);
             f.data->Edit();
             // Writing a field marks the record as modified, which turns the implicit cancel of
             // the previous case into a post.
             f.data->FieldByName(u"AMOUNT")->SetAsFloat(9);
             f.log.clear();
         },
         [](DataSetFixture& f) { f.data->Next(); },
         {"BeforePost", "PostData", "AfterPost", "BeforeScroll", "AfterScroll"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already run SetUp once; running it again per case keeps rows,
        // state and counters of one case out of the next.
        SetUp();
        if (c.prepare) c.prepare(*this);
        // Cleared after the preparation, since that step, and the destruction of the previous
        // dataset, may have logged too.
        log.clear();
        c.act(*this);
        EXPECT_EQ(log, c.expected);
    }
}

TEST_F(DataSetFixture, Open_AllocatesLinkWindowPlusSpareAndFreesAllBeforeCloseData) {
    TDataSource* source = new TDataSource(owner.get());
    source->SetDataSet(data);
    // The links are locals, so they go before the source and the dataset, which live until the
    // fixture's owner is destroyed.
    WindowLink grid(5), edit(1);
    grid.SetDataSource(source);
    edit.SetDataSource(source);
    OpenWithRows(8);
    // The ring takes the largest window asked for, 5, and not the sum of the links' windows. The
    // sixth buffer allocated is the spare one outside the ring.
    EXPECT_EQ(data->GetBufferCount(), 5);
    EXPECT_EQ(data->buffersAllocated, 6);
    data->Close();
    // The count is taken at the moment CloseData runs, so buffers must be freed before the store
    // closes, while it can still release what they hold.
    EXPECT_EQ(data->buffersLiveAtCloseData, 0);
    EXPECT_EQ(data->buffersFreed, data->buffersAllocated);
}

TEST_F(DataSetFixture, Ring_ForwardScrollCostsOneStoreCallPerStepAndNoneInsideTheRing) {
    TDataSource* source = new TDataSource(owner.get());
    source->SetDataSet(data);
    WindowLink grid(3);
    grid.SetDataSource(source);
    OpenWithRows(10);
    EXPECT_EQ(data->GetRingRecordCount(), 3);

    // The ring holds IDs 1 to 3 and the first is active, so moving by 2 just changes the active
    // slot to the last one.
    EXPECT_EQ(data->MoveBy(2), 2);  // inside the ring
    EXPECT_EQ(data->fillCalls, 0);
    EXPECT_EQ(CurrentId(), 3);

    // Each step past the end fetches one record and drops the oldest: the ring goes from 1-3 to
    // 2-4, then to 3-5.
    data->Next();  // one past the ring
    EXPECT_EQ(data->fillCalls, 1);
    EXPECT_EQ(CurrentId(), 4);
    data->Next();
    EXPECT_EQ(data->fillCalls, 2);
    EXPECT_EQ(CurrentId(), 5);

    data->fillCalls = 0;
    // ID 3 is now the oldest record still in the ring, so this is the longest backward move that
    // needs no store call.
    EXPECT_EQ(data->MoveBy(-2), -2);  // back inside the ring
    EXPECT_EQ(data->fillCalls, 0);
    EXPECT_EQ(CurrentId(), 3);
}

TEST_F(DataSetFixture, Navigation_StopsAtBothEndsWithBofAndEof) {
    OpenWithRows(3);
    EXPECT_TRUE(data->GetBof());
    data->Last();
    EXPECT_TRUE(data->GetEof());
    EXPECT_EQ(CurrentId(), 3);
    // MoveBy returns the distance really covered: 0 when already on the last row, and -2 when
    // asked for -5 from row 3 of 3.
    EXPECT_EQ(data->MoveBy(5), 0);
    EXPECT_EQ(data->MoveBy(-5), -2);
    EXPECT_TRUE(data->GetBof());
    EXPECT_EQ(CurrentId(), 1);
    EXPECT_EQ(data->GetRecNo(), 1);
}

TEST_F(DataSetFixture, Resync_ModesFindTheRecordKeepOrCentreTheSlotOrFallBack) {
    TDataSource* source = new TDataSource(owner.get());
    source->SetDataSet(data);
    WindowLink grid(5);
    grid.SetDataSource(source);
    OpenWithRows(10);
    data->MoveBy(1);
    EXPECT_EQ(data->GetActiveRecord(), 1);

    // Resync reads around the store's own cursor, so that cursor is first brought to the active
    // record. The same pair of calls recurs below.
    data->UpdateCursorPos();
    data->Resync(0);
    EXPECT_EQ(data->GetActiveRecord(), 1) << "plain resync keeps the active slot";
    EXPECT_EQ(CurrentId(), 2);

    data->UpdateCursorPos();
    // Centring in a window of 5 aims for slot 2, but ID 2 has just one record before it, so it
    // ends in slot 1.
    data->Resync(rmExact | rmCenter);
    EXPECT_EQ(data->GetActiveRecord(), 1) << "only one record lies before it";
    // From ID 2 to ID 6, where enough records lie on both sides: the centred window holds IDs 4 to
    // 8 with ID 6 in slot 2.
    data->MoveBy(4);
    data->UpdateCursorPos();
    data->Resync(rmCenter);
    EXPECT_EQ(data->GetActiveRecord(), 2);
    EXPECT_EQ(CurrentId(), 6);

    // The current record vanished from the store: exact mode fails, plain mode moves on.
    data->DeleteRowBehindTheFramework(5);
    // Row indexes in the store start at 0, so the row removed at index 5 was ID 6, the current
    // record.
    data->UpdateCursorPos();
    EXPECT_THROW(
        {
            try {
                data->Resync(rmExact);
            } catch (const EDatabaseError& e) {
                EXPECT_EQ(e.Message(), u"Record not found");
                // Rethrown so that EXPECT_THROW still sees the exception after its text has been
                // checked.
                throw;
            }
        },
        EDatabaseError);
    data->Last();
    // This removes ID 10, on which Last has just landed. With no following record, plain mode
    // falls back to ID 9.
    data->DeleteRowBehindTheFramework(data->RowCount() - 1);
    data->UpdateCursorPos();
    data->Resync(0);
    EXPECT_EQ(CurrentId(), 9) << "at the end the prior record becomes current";
}

TEST_F(DataSetFixture, Resync_OnEmptyStoreClearsTheRing) {
    OpenWithRows(1);
    data->DeleteRowBehindTheFramework(0);
    data->UpdateCursorPos();
    // There is no current, next or prior record to settle on. Plain mode must accept that without
    // raising and report both ends at once.
    data->Resync(0);
    EXPECT_TRUE(data->IsEmpty());
    EXPECT_TRUE(data->GetBof() && data->GetEof());
}

TEST_F(DataSetFixture, Post_AfterInsertMakesTheNewRecordCurrent) {
    OpenWithRows(3);
    data->Next();
    // Standing on ID 2, the insert makes the order 1, 42, 2, 3, which the later step from 42 to 2
    // confirms.
    data->Insert();
    data->FieldByName(u"ID")->SetAsInteger(42);
    data->Post();
    EXPECT_EQ(CurrentId(), 42);
    EXPECT_EQ(data->GetState(), dsBrowse);
    data->Next();
    EXPECT_EQ(CurrentId(), 2) << "inserted before the record that was current";

    data->Append();
    data->FieldByName(u"ID")->SetAsInteger(43);
    data->Post();
    EXPECT_EQ(CurrentId(), 43);
    data->Next();
    EXPECT_TRUE(data->GetEof());
}

TEST_F(DataSetFixture, CancelInsert_ReturnsToThePreviousRecord) {
    OpenWithRows(3);
    data->Next();
    data->Insert();
    data->Cancel();
    EXPECT_EQ(CurrentId(), 2);
    // The pending record must leave no row behind in the store.
    EXPECT_EQ(data->RowCount(), 3);
}

TEST_F(DataSetFixture, Delete_MovesToTheNextRecordOrThePriorAtTheEnd) {
    OpenWithRows(3);
    data->Next();
    // Starting on ID 2 of 1, 2, 3: the first delete lands on 3, the second has no following row
    // and goes back to 1, the third empties the dataset, and a fourth has no record to work on and
    // raises.
    data->Delete();
    EXPECT_EQ(CurrentId(), 3);
    data->Delete();
    EXPECT_EQ(CurrentId(), 1);
    data->Delete();
    EXPECT_TRUE(data->IsEmpty());
    EXPECT_THROW(data->Delete(), EDatabaseError);
}

TEST_F(DataSetFixture, Edit_OnEmptyDatasetInserts) {
    data->Open();
    // With no record to edit, the call turns into an insert instead of raising.
    data->Edit();
    EXPECT_EQ(data->GetState(), dsInsert);
}

TEST_F(DataSetFixture, ReadOnly_RefusesEditInsertAndDeleteWithTheMessage) {
    OpenWithRows(2);
    // Set after the rows are in, because appending them would be refused as well.
    data->SetReadOnly(true);
    VectorDataSet* ds = data;
    const std::function<void()> actions[] = {[ds] { ds->Edit(); }, [ds] { ds->Insert(); },
                                             [ds] { ds->Append(); }, [ds] { ds->Delete(); }};
    for (const auto& action : actions) {
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), u"Cannot modify a read-only dataset");
        }
        // The refusal must come before any state change, so the dataset is still browsing after
        // every attempt.
        EXPECT_EQ(data->GetState(), dsBrowse);
    }
    EXPECT_EQ(data->RowCount(), 2);
}

TEST_F(DataSetFixture, PostError_RetryAbortAndFail) {
    OpenWithRows(1);
    TField* name = data->FieldByName(u"NAME");
    name->SetRequired(true);
    int calls = 0;
    // The handler's answer depends on how often it has been called: the first time it repairs the
    // record and retries, the second time it aborts, from then on it lets the error through.
    data->OnPostError = [&](TDataSet*, EDatabaseError&, TDataAction& action) {
        ++calls;
        if (calls == 1) {
            data->FieldByName(u"NAME")->SetAsString(u"given");
            action = daRetry;
        } else {
            action = calls == 2 ? daAbort : daFail;
        }
    };
    data->Append();
    data->Post();  // fails once, then the handler fills the field and retries
    // The retry runs the required-field check again, which now passes, so the handler is not
    // called a second time.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(name->GetAsString(), u"given");

    data->Append();
    // NAME is empty in this new record. Abort replaces the error with EAbort, and the record stays
    // pending in dsInsert so that it can be corrected.
    EXPECT_THROW(data->Post(), EAbort);
    EXPECT_EQ(data->GetState(), dsInsert);
    try {
        // Posts the same pending record once more; with daFail the original error reaches the
        // caller, and the insert is still not lost.
        data->Post();
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Field 'NAME' must have a value");
    }
    EXPECT_EQ(data->GetState(), dsInsert);
}

TEST_F(DataSetFixture, Bookmarks_RoundTripAndCompare) {
    OpenWithRows(6);
    data->MoveBy(2);
    TBookmark third = data->GetBookmark();
    // An assertion rather than an expectation, as the steps below make no sense with a malformed
    // bookmark.
    ASSERT_EQ(third.size(), 4u);
    data->Last();
    TBookmark last = data->GetBookmark();
    data->GotoBookmark(third);
    EXPECT_EQ(CurrentId(), 3);
    EXPECT_TRUE(data->BookmarkValid(third));
    // Only the sign of the comparison counts: negative when the first bookmark lies earlier in the
    // dataset.
    EXPECT_LT(data->CompareBookmarks(third, last), 0);
    EXPECT_GT(data->CompareBookmarks(last, third), 0);
    EXPECT_EQ(data->CompareBookmarks(third, third), 0);

    // GotoBookmark left the dataset on ID 3, so this deletes exactly the bookmarked row. The
    // bookmark keeps its size but no longer leads anywhere.
    data->Delete();
    EXPECT_FALSE(data->BookmarkValid(third));
    EXPECT_THROW(data->GotoBookmark(third), EDatabaseError);
    data->FreeBookmark(third);
    EXPECT_TRUE(third.empty());
    EXPECT_THROW(data->GotoBookmark(TBookmark{1, 2}), EDatabaseError) << "wrong size";
}

TEST_F(DataSetFixture, States_ChangesTellTheDataSourceAndTempStatesStaySilent) {
    TDataSource* source = new TDataSource(owner.get());
    std::vector<TDataSetState> states;
    // Attached while the dataset is closed, which adds no entry: the expected list begins with the
    // dsBrowse of opening.
    source->OnStateChange = [&](TObject*) { states.push_back(source->GetState()); };
    source->SetDataSet(data);
    // The rows appended in here add no dsInsert entries, so AppendRecord does not announce its
    // state to the source.
    OpenWithRows(2);
    data->Edit();
    // Reading the old value falls between dsEdit and dsBrowse in the expected list and must leave
    // no trace there.
    data->FieldByName(u"ID")->GetOldValue();  // a temporary state
    data->Cancel();
    data->Close();
    EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsEdit, dsBrowse, dsInactive}));
}

TEST_F(DataSetFixture, Closed_OperationsRaiseAndRecordCountIsZero) {
    EXPECT_THROW(data->First(), EDatabaseError);
    EXPECT_THROW(data->Edit(), EDatabaseError);
    // Unlike navigation and editing, asking for the count of a closed dataset is allowed and does
    // not raise.
    EXPECT_EQ(data->GetRecordCount(), 0);
}

TEST_F(DataSetFixture, Refresh_RereadsTheStoreAroundTheCurrentRecord) {
    OpenWithRows(4);
    data->MoveBy(2);
    // Kept apart from the fixture's log, which has no handlers for the two refresh events.
    std::vector<std::string> refreshes;
    data->BeforeRefresh = [&](TDataSet*) { refreshes.push_back("before"); };
    data->AfterRefresh = [&](TDataSet*) { refreshes.push_back("after"); };
    data->Refresh();
    EXPECT_EQ(CurrentId(), 3);
    EXPECT_EQ(refreshes, (std::vector<std::string>{"before", "after"}));
}

}  // namespace
}  // namespace qvtest
