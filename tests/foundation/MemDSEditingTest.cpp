// The dataset engine's editing side: cached updates held, applied through the updater
// (with OnUpdateRecord, OnUpdateError and batches), committed, cancelled and reverted;
// DeferredPost; constraints and default expressions; and the local index, key ranges and
// the filtered search.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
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
using memds_test::MakeDataSet;

// Records what reaches the server as "kind id", reading the id the way a real updater reads
// its statement's parameters: through the dataset's fields.
class ScriptedUpdater : public TDataSetUpdater {
public:
    using TDataSetUpdater::TDataSetUpdater;
    // The three statements differ just in the word they log, and all go through Send. An id in
    // refused therefore fails whichever kind is being applied: with 3 in the set, the delete of
    // record 3 is refused as its update would be.
    bool PerformAppend() override { return Send("append"); }
    bool PerformUpdate() override { return Send("update"); }
    bool PerformDelete() override { return Send("delete"); }
    bool IsBatchUpdate() override { return batch; }
    // The batch never reports itself full, so a flush in the log cannot come from its size; it
    // comes from the end of the records to apply.
    bool IsBatchFull() override { return false; }
    void FlushBatch() override { sent.push_back("flush"); }

    // The fields must stand on the record being applied, not on the record the user last visited,
    // or the logged id would be wrong. The entry is written before the refusal is raised, so a
    // refused record shows in the log as well; a test that looks at a second attempt has to clear
    // it first.
    bool Send(const char* kind) {
        const int id = GetDataSet()->FieldByName(u"Id")->GetAsInteger();
        sent.push_back(std::string(kind) + " " + std::to_string(id));
        if (refused.count(id) != 0) throw EDatabaseError(u"server refused");
        return true;
    }
    std::vector<std::string> sent;
    // The ids stay refused until a test empties the set, so applying again without doing so fails
    // again.
    std::set<int> refused;
    bool batch = false;
};

using ScriptedDataSet = memds_test::UpdaterDataSet<ScriptedUpdater>;

// Gives each test a closed dataset with the fields Id and Name, and helpers that fill and read it.
// The dataset is created under owner and is not deleted here, so ds must not be used once owner
// has been replaced.
class EditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests that loop over cases call SetUp again for each one. That replaces the owner and
        // the dataset, so the handlers, the refused ids and the log of one case do not reach the
        // next.
        owner = std::make_unique<TComponent>(nullptr);
        ds = new ScriptedDataSet(owner.get());
        // The dataset is left closed on purpose: cached mode can be switched on only while it is
        // closed, and the constraint and default tests add their fields before opening.
        ds->AttachRecordStore(new ListStore({{u"Id", dtInt32}, {u"Name", dtWStr, 20}}));
    }

    // Cached mode with ids 1..count already on the server (applied and committed).
    void OpenCachedWithRows(int count) {
        // This has to come before Open, since the switch raises on an open dataset.
        ds->SetCachedUpdates(true);
        ds->Open();
        for (int i = 1; i <= count; ++i) ds->AppendRecord({Variant(i), Variant(Name(i))});
        // Both calls are needed. Applying sends the appended rows, but they keep the status of new
        // records until the commit; without it the tests would start from inserted rows instead of
        // unmodified ones.
        ds->ApplyUpdates();
        ds->CommitUpdates();
        // The apply above has logged "append 1" and so on; those entries would otherwise head the
        // lists the tests compare.
        Sent().clear();
        ds->First();
    }
    void OpenWithRows(int count) {
        ds->Open();
        // Local update keeps these appends away from the updater, so the log starts empty. It is
        // switched off again so that later posts are sent; a test that wants them kept local has
        // to switch it on once more.
        ds->SetLocalUpdate(true);
        for (int i = 1; i <= count; ++i) ds->AppendRecord({Variant(i), Variant(Name(i))});
        ds->SetLocalUpdate(false);
        ds->First();
    }
    static String Name(int i) { return String(u"row") + IntToStr(i); }

    std::vector<std::string>& Sent() { return ds->Updater()->sent; }
    int Id() const { return ds->FieldByName(u"Id")->GetAsInteger(); }
    // Walks the visible records from the first and leaves the cursor on the match. A record hidden
    // by a range or by its update kind is not found, and after a False result the dataset stands
    // at its end. A Null id is passed over, so it cannot match a number.
    bool GoTo(int id) {
        for (ds->First(); !ds->GetEof(); ds->Next())
            if (!ds->FieldByName(u"Id")->GetIsNull() && Id() == id) return true;
        return false;
    }
    // Returns the ids in the order of the current view, with 0 for a Null id. The walk leaves the
    // cursor at the end, so a test must read the current record before calling this, or find its
    // record again afterwards.
    std::vector<int> Ids() {
        std::vector<int> ids;
        for (ds->First(); !ds->GetEof(); ds->Next())
            ids.push_back(ds->FieldByName(u"Id")->GetIsNull() ? 0 : Id());
        return ids;
    }
    // The cached change set the tests apply: 2 edited, 3 deleted, 9 appended.
    void MakeChanges() {
        // Needs ids 2 and 3 among the visible records. A failed ASSERT here leaves this helper but
        // not the test that called it, so the checks after the call still run.
        ASSERT_TRUE(GoTo(2));
        ds->Edit();
        ds->FieldByName(u"Name")->SetAsString(u"two");
        ds->Post();
        ASSERT_TRUE(GoTo(3));
        ds->Delete();
        ds->AppendRecord({Variant(9), Variant(u"nine")});
    }

    std::unique_ptr<TComponent> owner;
    ScriptedDataSet* ds = nullptr;
};

// ---------------------------------------------------------------------------------------
// Cached updates

TEST_F(EditingTest, Cached_ChangesWaitForApplyAndCommitForgetsThem) {
    OpenCachedWithRows(4);
    MakeChanges();
    EXPECT_TRUE(Sent().empty()) << "nothing reaches the server before ApplyUpdates";
    EXPECT_TRUE(ds->GetUpdatesPending());
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 4, 9})) << "a deleted record is hidden";
    ASSERT_TRUE(GoTo(2));
    EXPECT_EQ(ds->UpdateStatus(), usModified);
    EXPECT_EQ(ds->UpdateResult(), uaApplied) << "never applied: no result yet";
    ASSERT_TRUE(GoTo(9));
    EXPECT_EQ(ds->UpdateStatus(), usInserted);
    ASSERT_TRUE(GoTo(1));
    EXPECT_EQ(ds->UpdateStatus(), usUnmodified);

    // Two states change at different times: after the apply nothing is pending any more, yet
    // record 2 still reads as modified. The commit is what makes the new values the accepted ones
    // and the record unmodified.
    ds->ApplyUpdates();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"update 2", "delete 3", "append 9"}));
    EXPECT_FALSE(ds->GetUpdatesPending());
    ASSERT_TRUE(GoTo(2));
    EXPECT_EQ(ds->UpdateStatus(), usModified) << "applied but not yet committed";

    ds->CommitUpdates();
    EXPECT_EQ(ds->UpdateStatus(), usUnmodified);
    EXPECT_EQ(ds->FieldByName(u"Name")->GetAsString(), u"two");
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 4, 9}));
    EXPECT_EQ(Sent().size(), 3u) << "commit sends nothing more";
}

TEST_F(EditingTest, Cached_ApplyOnlyTheKindsAsked) {
    OpenCachedWithRows(4);
    MakeChanges();
    // Both namespaces are open in this file, so the qualifier settles which enumerator is meant.
    // The mask takes the one from dal, while the error handler further down compares its kind with
    // the one from platform.
    ds->ApplyUpdates(UpdateKindBit(dal::ukDelete));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"delete 3"}));
    EXPECT_TRUE(ds->GetUpdatesPending());
    ds->ApplyUpdates();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"delete 3", "update 2", "append 9"}))
        << "what was applied is not sent again";
}

TEST_F(EditingTest, Cached_RefusedRecordRaisesStaysPendingAndGoesAgainAlone) {
    OpenCachedWithRows(4);
    MakeChanges();
    ds->Updater()->refused = {3};
    // The walk sends update 2, meets the refusal at delete 3 and ends there with the exception.
    // Record 2 keeps its applied result, while 3 and the not yet reached 9 stay pending.
    EXPECT_THROW(ds->ApplyUpdates(), EDatabaseError);
    EXPECT_EQ(ds->GetState(), dsBrowse);
    EXPECT_TRUE(ds->GetUpdatesPending());
    ds->Updater()->refused.clear();
    // The first attempt logged the refused delete too. With the log emptied, the list below shows
    // the second walk alone: no "update 2", since that one had already succeeded.
    Sent().clear();
    ds->ApplyUpdates();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"delete 3", "append 9"}));
    EXPECT_FALSE(ds->GetUpdatesPending());
}

TEST_F(EditingTest, Cached_CancelUpdatesAndRevertRecordUndoLocally) {
    OpenCachedWithRows(4);
    MakeChanges();
    ASSERT_TRUE(GoTo(2));
    // Works on the current record alone, hence the GoTo before it. The deletion of 3 and the
    // append of 9 are untouched, which is why updates are still pending below.
    ds->RevertRecord();
    EXPECT_EQ(ds->FieldByName(u"Name")->GetAsString(), u"row2");
    EXPECT_EQ(ds->UpdateStatus(), usUnmodified);
    EXPECT_TRUE(ds->GetUpdatesPending()) << "the other changes stay";

    ASSERT_TRUE(GoTo(4));
    ds->Edit();
    ds->FieldByName(u"Name")->SetAsString(u"unposted");
    // Undoes posted changes of all three kinds as well as the open edit: 3 comes back to its place
    // between 2 and 4, 9 disappears, and the text "unposted" gives way to "row4".
    ds->CancelUpdates();
    EXPECT_EQ(ds->GetState(), dsBrowse) << "an open edit is cancelled first";
    EXPECT_FALSE(ds->GetUpdatesPending());
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_TRUE(GoTo(4));
    EXPECT_EQ(ds->FieldByName(u"Name")->GetAsString(), u"row4");
    EXPECT_TRUE(Sent().empty());
}

// A deleted record takes back its old values and so, under an index, its old place; the
// cursor stays where the record stood, on the record after it, as after any other delete.
TEST_F(EditingTest, Cached_DeleteOfAnEditedRecordUnderAnIndexGoesToTheNextRecord) {
    OpenCachedWithRows(4);
    ds->SetIndexFieldNames(u"Name");
    ASSERT_TRUE(GoTo(2));
    ds->Edit();
    // As text, "row35" sorts after "row3" and before "row4", so the edit moves record 2 from
    // second to third place: 1, 3, 2, 4.
    ds->FieldByName(u"Name")->SetAsString(u"row35");
    ds->Post();
    ASSERT_EQ(Ids(), (std::vector<int>{1, 3, 2, 4}));
    ASSERT_TRUE(GoTo(2));
    // The deletion gives record 2 its old name "row2", whose place is second, before record 3. A
    // cursor that followed it there would land on 3. It has to stay at the third place, where 4
    // moves up once 2 is hidden.
    ds->Delete();
    EXPECT_EQ(Id(), 4);
    EXPECT_EQ(ds->GetRecNo(), 3);
    EXPECT_EQ(Ids(), (std::vector<int>{1, 3, 4}));
}

TEST_F(EditingTest, Cached_OperationsOutsideCachedModeRaise) {
    OpenWithRows(2);
    const std::vector<std::function<void()>> operations = {
        [&] { ds->ApplyUpdates(); },
        [&] { ds->CommitUpdates(); },
        [&] { ds->CancelUpdates(); },
        [&] { ds->RevertRecord(); },
        [&] { (void)ds->GetUpdateRecordTypes(); },
        [&] { ds->SetUpdateRecordTypes(rtDeleted); },
    };
    for (size_t i = 0; i < operations.size(); ++i) {
        // A plain EXPECT_THROW would not show the message, so the exception is caught by hand; the
        // index in the output tells which operation went wrong.
        try {
            operations[i]();
            ADD_FAILURE() << "operation " << i << " did not raise";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), u"Not in cached update mode") << i;
        }
    }
    // Asking for a record's status is allowed outside cached mode, unlike the six operations
    // above, and gives the unmodified state.
    EXPECT_EQ(ds->UpdateStatus(), usUnmodified);
    EXPECT_THROW(ds->SetCachedUpdates(true), EDatabaseError) << "only while closed";
}

TEST_F(EditingTest, Cached_UpdateRecordTypesShowsDeletedRecords) {
    OpenCachedWithRows(4);
    MakeChanges();
    // The mask replaces the set of visible kinds and does not add to it: with rtDeleted alone, 1,
    // 2, 4 and 9 vanish and 3 appears, its fields still readable. The second mask leaves out 1 and
    // 4, which were never changed.
    ds->SetUpdateRecordTypes(rtDeleted);
    EXPECT_EQ(Ids(), (std::vector<int>{3}));
    EXPECT_EQ(ds->UpdateStatus(), usDeleted);
    ds->SetUpdateRecordTypes(rtModified | rtInserted);
    EXPECT_EQ(Ids(), (std::vector<int>{2, 9}));
}

// Records that a commit or a cancel shows in a view that was empty until then (and was told
// which kinds to show while it was) are reached: the dataset stands on the first of them.
TEST_F(EditingTest, Cached_RecordsShownInAnEmptyViewAreReached) {
    struct Case {
        const char* what;
        std::function<void()> hide;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"a commit of records hidden as new",
         [&] {
             OpenCachedWithRows(0);
             // With just unmodified records visible, the three appends below are hidden as soon as
             // they are posted, because they count as inserted until the commit.
             ds->SetUpdateRecordTypes(rtUnmodified);
             for (int id : {1, 2, 3}) ds->AppendRecord({Variant(id), Variant(Name(id))});
         },
         [&] {
             // The commit turns the inserted records into unmodified ones, a kind the view shows,
             // so all three appear at once.
             ds->ApplyUpdates();
             ds->CommitUpdates();
         }},
        {"a cancel of deleted records",
         [&] {
             OpenCachedWithRows(3);
             while (!ds->IsEmpty()) ds->Delete();
         },
         [&] { ds->CancelUpdates(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A second case needs a closed dataset again, as the helper in hide switches cached mode
        // on.
        SetUp();
        c.hide();
        // Set while the view is empty, and still hiding both inserted and deleted records, so
        // neither case shows anything before show runs.
        ds->SetUpdateRecordTypes(rtModified | rtUnmodified);
        ASSERT_TRUE(ds->IsEmpty());
        c.show();
        EXPECT_EQ(ds->GetRecordCount(), 3);
        ASSERT_FALSE(ds->IsEmpty());
        // The position is checked before Ids, which begins with First and would itself put the
        // cursor on record 1, covering up a dataset left standing nowhere.
        EXPECT_EQ(Id(), 1);
        EXPECT_EQ(ds->GetRecNo(), 1);
        EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3}));
    }
}

// One action that OnUpdateRecord can leave behind, with the expected effect on the updater's log,
// on the caller and on the pending state.
struct HandlerCase {
    const char* name;
    TUpdateAction set;
    std::vector<std::string> sent;  // what the updater sends for the edit of record 2
    // True for an abort as well as for a database error.
    bool raises;
    bool pendingAfter;
};

TEST_F(EditingTest, Cached_OnUpdateRecordActions) {
    const HandlerCase cases[] = {
        {"applied by the handler", uaApplied, {}, false, false},
        {"default statement", uaDefault, {"update 2"}, false, false},
        {"skipped", uaSkip, {}, false, true},
        {"left failing", uaFail, {}, true, true},
        {"aborted", uaAbort, {}, true, true},
    };
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        OpenCachedWithRows(2);
        ASSERT_TRUE(GoTo(2));
        ds->Edit();
        ds->FieldByName(u"Name")->SetAsString(u"two");
        ds->Post();
        int seenId = 0;
        // The handler runs before the statement and its action decides what follows. With
        // uaDefault the updater sends "update 2"; with uaApplied the record is settled though
        // nothing was sent; with uaSkip nothing is sent and the record stays pending without an
        // error.
        ds->OnUpdateRecord = [&](TDataSet* dataSet, TUpdateKind kind, TUpdateAction& action) {
            EXPECT_EQ(kind, ukModify);
            seenId = dataSet->FieldByName(u"Id")->GetAsInteger();
            action = c.set;
        };
        bool raised = false;
        try {
            // The cursor need not be on the record for the handler to see it: the id it reads has
            // to be that of the record being applied, here 2.
            ds->ApplyUpdates();
        } catch (const EAbort&) {
            raised = true;
        } catch (const EDatabaseError& e) {
            raised = true;
            EXPECT_EQ(e.Message(), u"Update failed");
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(seenId, 2) << "the handler reads the record being applied";
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(ds->GetUpdatesPending(), c.pendingAfter);
    }
}

TEST_F(EditingTest, Cached_UpdateFailAllowedByTheSwitchIsAFailureWithoutError) {
    // The switch is not part of the fixture, so SetUp does not reset it. The guard is a named
    // local in order to last until the end of the test, past the apply below.
    platform::Restore allowFail(AllowUpdateRecordFail, true);
    OpenCachedWithRows(2);
    ds->AppendRecord({Variant(7)});
    ds->OnUpdateRecord = [](TDataSet*, TUpdateKind, TUpdateAction& action) { action = uaFail; };
    EXPECT_NO_THROW(ds->ApplyUpdates());
    EXPECT_TRUE(ds->GetUpdatesPending());
}

TEST_F(EditingTest, Cached_OnUpdateErrorDecidesAboutARefusedRecord) {
    struct Case {
        const char* name;
        TUpdateAction set;
        bool raises;
        bool pendingAfter;
    };
    // The server refuses record 5 in each case, and the handler's answer decides the rest: uaSkip
    // swallows the error but leaves the record pending, uaApplied settles it in spite of the
    // refusal, and both uaFail and uaDefault let the server's error through to the caller.
    const Case cases[] = {
        {"left failing", uaFail, true, true},
        {"skipped", uaSkip, false, true},
        {"declared applied", uaApplied, false, false},
        {"asks for the default again", uaDefault, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        OpenCachedWithRows(1);
        ds->AppendRecord({Variant(5)});
        ds->Updater()->refused = {5};
        // Starts as True so that a handler that was not called fails the check below, instead of
        // passing with an untouched value.
        bool processingDuringHandler = true;
        String message;
        ds->OnUpdateError = [&](TDataSet*, EDatabaseError& e, TUpdateKind kind,
                                TUpdateAction& action) {
            EXPECT_EQ(kind, platform::ukInsert);
            message = e.Message();
            // The handler has to find the cache processing flag off, although it is called in the
            // middle of the apply walk.
            processingDuringHandler = ds->GetData()->GetInCacheProcessing();
            action = c.set;
        };
        if (c.set == uaDefault)
            ds->OnUpdateRecord = [](TDataSet*, TUpdateKind, TUpdateAction& action) {
                action = uaDefault;
            };
        bool raised = false;
        try {
            ds->ApplyUpdates();
        } catch (const EDatabaseError& e) {
            raised = true;
            // The caller gets the server's own text, not the general "Update failed" that a uaFail
            // from OnUpdateRecord gives.
            EXPECT_EQ(e.Message(), u"server refused");
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_EQ(message, u"server refused");
        EXPECT_FALSE(processingDuringHandler);
        EXPECT_TRUE(ds->GetData()->GetInCacheProcessing() == false);
        EXPECT_EQ(ds->GetUpdatesPending(), c.pendingAfter);
    }
}

TEST_F(EditingTest, Cached_BatchSuspendsAllButTheLastThenFlushesOnce) {
    OpenCachedWithRows(0);
    ds->Updater()->batch = true;
    // Records 1 and 2 are sent without a flush after them, as the batch is never full; they have
    // no result of their own until the flush that follows record 3.
    for (int i = 1; i <= 3; ++i) ds->AppendRecord({Variant(i)});
    ds->ApplyUpdates();
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{"append 1", "append 2", "append 3", "flush", "flush"}))
        << "the last record flushes the batch, and the end of the walk flushes once more";
    EXPECT_FALSE(ds->GetUpdatesPending()) << "suspended records take the batch's result";
}

TEST_F(EditingTest, Cached_ModifiedFlagSurvivesTheApplyWalk) {
    OpenCachedWithRows(1);
    ds->AppendRecord({Variant(2)});
    ds->OnUpdateRecord = [](TDataSet* dataSet, TUpdateKind, TUpdateAction& action) {
        // Sets the flag in the middle of the walk. No edit was open when ApplyUpdates began, so
        // the flag has to read False afterwards whatever a handler did to it.
        dataSet->SetModified(true);
        action = uaApplied;
    };
    ds->ApplyUpdates();
    EXPECT_FALSE(ds->GetModified());
}

// ---------------------------------------------------------------------------------------
// DeferredPost

TEST_F(EditingTest, DeferredPost_SendsEarlyThenPostUpdates) {
    // The helper leaves local update off, which this test relies on: its posts have to reach the
    // updater.
    OpenWithRows(1);
    ds->Insert();
    ds->FieldByName(u"Id")->SetAsInteger(5);
    // Sends the insert at once while the record is still being edited. From here on the server
    // knows record 5, so the later Post of the same edit has to send an update that brings the
    // name.
    ds->DeferredPost();
    EXPECT_EQ(ds->GetState(), dsInsert) << "the edit stays open";
    EXPECT_EQ(ds->GetRecordCount(), 1) << "the local records change only at Post";
    ds->FieldByName(u"Name")->SetAsString(u"five");
    EXPECT_EQ(ds->FieldByName(u"Id")->GetOldValue().AsInteger(), 5)
        << "old values come from the deferred copy";
    ds->Post();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"append 5", "update 5"}))
        << "the record is on the server already: no second insert";
    EXPECT_EQ(ds->GetRecordCount(), 2);

    Sent().clear();
    // The memory of an early send belongs to one edit. If it outlived the Post, record 6 would go
    // out as an update of a row the server does not have.
    ds->Insert();
    ds->FieldByName(u"Id")->SetAsInteger(6);
    ds->Post();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"append 6"})) << "a new edit starts afresh";
}

TEST_F(EditingTest, DeferredPost_ChecksRequiredFieldsAndDoesNothingWhenCached) {
    auto* id = new TIntegerField(owner.get());
    id->SetFieldName(u"Id");
    // Required is a property of the field object, so the fields are made by hand before Open. The
    // same objects are used again after the reopen below.
    id->SetRequired(true);
    id->SetDataSet(ds);
    auto* name = new TWideStringField(owner.get());
    name->SetFieldName(u"Name");
    name->SetSize(20);
    name->SetDataSet(ds);
    ds->Open();
    ds->Insert();
    try {
        ds->DeferredPost();
        ADD_FAILURE() << "a missing required value was sent";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Field 'Id' must have a value");
    }
    EXPECT_TRUE(Sent().empty());
    ds->Cancel();
    // Cached mode cannot be switched on while the dataset is open.
    ds->Close();

    ds->SetCachedUpdates(true);
    ds->Open();
    ds->Insert();
    id->SetAsInteger(1);
    // The id is filled, so the required check cannot be what holds this back: in cached mode
    // nothing is sent before ApplyUpdates, and the edit simply stays open.
    ds->DeferredPost();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(ds->GetState(), dsInsert);
}

// ---------------------------------------------------------------------------------------
// Constraints and default values

TEST_F(EditingTest, Constraints_RefusePostWithTheirMessage) {
    auto* id = new TIntegerField(owner.get());
    id->SetFieldName(u"Id");
    id->SetCustomConstraint(u"Id < 100");
    id->SetConstraintErrorMessage(u"ids stay below 100");
    id->SetDataSet(ds);
    auto* name = new TWideStringField(owner.get());
    name->SetFieldName(u"Name");
    name->SetSize(20);
    name->SetDataSet(ds);
    // Each entry pairs an expression with its message. It belongs to the record and not to a
    // field, and is added before Open, when the checks are built.
    ds->GetConstraints().push_back({u"Id > 0", u"ids are positive"});
    ds->Open();

    struct Case {
        int id;
        const char16_t* message;  // nil: accepted
    };
    // The value 5 satisfies both constraints. 0 passes "Id < 100" at the assignment and is refused
    // by "Id > 0" at Post. 100 is refused at the assignment, so Post is not reached.
    const Case cases[] = {{5, nullptr}, {0, u"ids are positive"}, {100, u"ids stay below 100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ds->Insert();
        // A field's own constraint is checked at the assignment, the record's at Post.
        try {
            id->SetAsInteger(c.id);
            ds->Post();
            EXPECT_EQ(c.message, nullptr) << "posted";
        } catch (const Exception& e) {
            ASSERT_NE(c.message, nullptr) << Utf16ToUtf8(e.Message());
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(ds->GetState(), dsInsert) << "the refused record stays in the edit";
            ds->Cancel();
        }
    }
    EXPECT_EQ(Ids(), (std::vector<int>{5}));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"append 5"}));

    // A reopen makes new descriptors; the constraints follow them.
    ds->Close();
    // Changed while closed, so that the new limit is in force from the next Open.
    id->SetCustomConstraint(u"Id < 50");
    id->SetConstraintErrorMessage(u"ids stay below 50");
    ds->Open();
    ds->Insert();
    try {
        // 60 was allowed under the old limit of 100, so a refusal here proves that the new
        // expression is the one in use.
        id->SetAsInteger(60);
        ds->Post();
        ADD_FAILURE() << "posted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"ids stay below 50");
    }
    ds->Cancel();
    ds->Insert();
    // -1 is below 50 and passes the field's own check; what refuses it at Post is the record
    // constraint added before the first Open.
    id->SetAsInteger(-1);
    EXPECT_THROW(ds->Post(), Exception) << "the record check is built again at the reopen";
    ds->Cancel();
}

TEST_F(EditingTest, DefaultExpressions_FillNewRecords) {
    struct Case {
        const char16_t* expression;
        bool keepQuotes;
        const char16_t* expected;
    };
    // A single quoted literal loses its quotes, and a doubled quote inside it becomes one. Other
    // text is taken as it stands: 'a' + 'b' begins and ends with a quote but is no single literal,
    // so it is neither evaluated nor trimmed. With the switch on, the quotes of 'abc' stay.
    const Case cases[] = {
        {u"'abc'", false, u"abc"},           {u"'abc'", true, u"'abc'"},
        {u"'it''s'", false, u"it's"},        {u"plain", false, u"plain"},
        {u"'a' + 'b'", false, u"'a' + 'b'"}, {u"''", false, u""},
    };
    auto* name = new TWideStringField(owner.get());
    name->SetFieldName(u"Name");
    name->SetSize(20);
    name->SetReadOnly(true);
    name->SetDataSet(ds);
    ds->Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.expression));
        platform::Restore keepQuotes(KeepDefaultExpressionQuotes, c.keepQuotes);
        // Assigned while the dataset is open; the Append that follows already uses it. The Cancel
        // at the end of each case drops the record, so the next one starts from browse.
        name->SetDefaultExpression(c.expression);
        ds->Append();
        EXPECT_EQ(name->GetAsString(), c.expected) << "a read-only field still gets its default";
        ds->Cancel();
    }
}

TEST_F(EditingTest, DefaultExpressions_BadValueLeavesNoInsertBehind) {
    auto* id = new TIntegerField(owner.get());
    id->SetFieldName(u"Id");
    id->SetDefaultExpression(u"not a number");
    id->SetDataSet(ds);
    ds->Open();
    // The text cannot become an integer, and that shows while the new record is being filled. The
    // started insert has to be undone before the exception leaves.
    EXPECT_THROW(ds->Append(), Exception);
    EXPECT_EQ(ds->GetState(), dsBrowse);
    id->SetDefaultExpression(u"");
    // With the expression cleared the dataset must work as usual, and the log must hold this
    // record alone, with nothing from the failed insert.
    ds->AppendRecord({Variant(3)});
    EXPECT_EQ(Sent(), (std::vector<std::string>{"append 3"}));
}

TEST(MemDSNewRecord, DetailRecordTakesTheMasterValues) {
    auto owner = std::make_unique<TComponent>(nullptr);
    auto* master = new TMemDataSet(owner.get());
    master->AttachRecordStore(new ListStore({{u"Id", dtInt32}, {u"Code", dtWStr, 10}}));
    auto* detail = new TMemDataSet(owner.get());
    detail->AttachRecordStore(new ListStore({{u"Id", dtInt32},
                                             {u"ClubId", dtInt64},
                                             {u"ClubCode", dtWStr, 10},
                                             {u"Note", dtWStr, 10}}));
    auto* source = new TDataSource(owner.get());
    source->SetDataSet(master);
    master->Open();
    master->AppendRecord({Variant(7), Variant(u"seven")});
    master->AppendRecord({Variant(), Variant(u"none")});
    master->First();
    detail->Open();
    detail->SetMasterSource(source);
    // Names are paired by position: Id with ClubId, Code with ClubCode, Missing with Note. The
    // master has no field Missing, which raises no error and leaves Note empty.
    detail->SetMasterFields(u"Id;Code;Missing");
    detail->SetDetailFields(u"ClubId;ClubCode;Note");

    detail->Append();
    EXPECT_EQ(detail->FieldByName(u"ClubId")->GetAsLargeInt(), 7) << "through a 64-bit value";
    EXPECT_EQ(detail->FieldByName(u"ClubCode")->GetAsString(), u"seven");
    EXPECT_TRUE(detail->FieldByName(u"Note")->GetIsNull()) << "no such master field";
    detail->Cancel();

    // The last master record has a Null id. The values are taken at each Append from the record
    // the master stands on then, so this second insert gets Null where the first got 7.
    master->Last();
    detail->Append();
    EXPECT_TRUE(detail->FieldByName(u"ClubId")->GetIsNull()) << "a Null master value is Null";
    detail->Cancel();
}

// ---------------------------------------------------------------------------------------
// Local index

TEST_F(EditingTest, IndexFieldNames_SortsTheDataSetAndKeepsItSorted) {
    OpenWithRows(0);
    ds->SetLocalUpdate(true);
    // The names run against the ids: 3 gets row2, 1 gets row4, 4 gets row1 and 2 gets row3.
    // Descending by name therefore gives the ids 1 to 4 in ascending order.
    for (int id : {3, 1, 4, 2}) ds->AppendRecord({Variant(id), Variant(Name(5 - id))});
    ds->SetIndexFieldNames(u"Id");
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4}));
    ds->SetIndexFieldNames(u"Name DESC");
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4})) << "row4..row1 descending";
    ds->SetIndexFieldNames(u"Id DESC");
    EXPECT_EQ(Ids(), (std::vector<int>{4, 3, 2, 1}));
    ds->AppendRecord({Variant(10)});
    EXPECT_EQ(Ids(), (std::vector<int>{10, 4, 3, 2, 1})) << "a new record takes its place";

    // A name without a field must be refused before the index in use is given up, so both the
    // index text and the order are checked afterwards.
    EXPECT_THROW(ds->SetIndexFieldNames(u"Nope"), Exception);
    EXPECT_EQ(ds->GetIndexFieldNames(), u"Id DESC");
    EXPECT_EQ(Ids(), (std::vector<int>{10, 4, 3, 2, 1}));
}

// Appends under the index, as a user posts them one by one, each land behind the records
// equal to them and show their number at once; a walk afterwards sees every record in order
// with its number. Enough records for the later ones to wait outside the numbering, some
// of them deleted or edited on the way.
TEST_F(EditingTest, IndexFieldNames_AppendedRecordsShowTheirNumbers) {
    OpenWithRows(0);
    ds->SetLocalUpdate(true);
    ds->SetIndexFieldNames(u"Id");
    // Holds pairs of key and row number but compares the key alone. A multiset puts a new element
    // behind those equal to it, which is the place an appended record is expected to take.
    std::multiset<std::pair<int, int>,
                  bool (*)(const std::pair<int, int>&, const std::pair<int, int>&)>
        model([](const std::pair<int, int>& a, const std::pair<int, int>& b) {
            return a.first < b.first;
        });
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (int n = 1; n <= 3000; ++n) {
        // The last third also lands beyond every earlier key, at the end of the numbering.
        const int key = int(rng() % 400) + (n > 2000 ? 2000 : 0);
        // Keys come from 400 values for thousands of records, so duplicates are common. The name
        // holds n, which is used once, and so tells records with the same key apart.
        ds->AppendRecord({Variant(key), Variant(Name(n))});
        const auto at = model.insert({key, n});
        // Record numbers start at 1, hence the added one: a record with two others before it in
        // the model has to show number 3.
        ASSERT_EQ(ds->GetRecNo(), int(std::distance(model.begin(), at)) + 1) << "record " << n;
        if (n % 500 == 0) {
            // A delete and an edit between the appends.
            ds->Delete();
            // The dataset's Delete removes the record just appended, on which it still stands, so
            // the model drops the same one.
            model.erase(at);
            // Jumps to a random record, numbered from 1 to the size of the model, which is also
            // the count of records left.
            ds->SetRecNo(int(rng() % model.size()) + 1);
            // The id alone may fit many records; together with the name it finds exactly one entry
            // in the model.
            const int id = ds->FieldByName(u"Id")->GetAsInteger();
            const String name = ds->FieldByName(u"Name")->GetAsString();
            auto edited = std::find_if(model.begin(), model.end(), [&](const auto& e) {
                return e.first == id && Name(e.second) == name;
            });
            ASSERT_NE(edited, model.end());
            // The row number is copied out first, because erasing the entry makes the iterator
            // unusable. The edit changes the id and keeps the name, so the model gets the new key
            // with the old row.
            const int row = edited->second;
            model.erase(edited);
            ds->Edit();
            // A key no other record holds: where an edited record goes among equal ones is
            // not what this test is about.
            ds->FieldByName(u"Id")->SetAsInteger(1000 + n);
            ds->Post();
            model.insert({1000 + n, row});
        }
    }
    int recNo = 0;
    auto expected = model.begin();
    // Dataset and model advance together. The check inside the loop stops a walk longer than the
    // model before its end is read, and the count after the loop catches one that ended early.
    for (ds->First(); !ds->GetEof(); ds->Next(), ++expected) {
        ASSERT_NE(expected, model.end());
        ASSERT_EQ(ds->GetRecNo(), ++recNo);
        ASSERT_EQ(Id(), expected->first) << "record " << recNo;
        ASSERT_EQ(ds->FieldByName(u"Name")->GetAsString(), Name(expected->second))
            << "record " << recNo;
    }
    EXPECT_EQ(recNo, int(model.size()));
}

// ---------------------------------------------------------------------------------------
// Ranges

class RangeTest : public EditingTest {
protected:
    // Eleven records: ids 1 to 10 and one without an id, which the index places first. The helper
    // switches local update off when it is done, so it is switched on again for the extra record
    // and for the tests' own edits.
    void SetUp() override {
        EditingTest::SetUp();
        OpenWithRows(10);
        ds->SetLocalUpdate(true);
        ds->AppendRecord({Variant(), Variant(u"no id")});
        ds->SetIndexFieldNames(u"Id");
    }
};

TEST_F(RangeTest, SetRange_BoundsAndExclusion) {
    struct Case {
        std::vector<Variant> start, end;
        bool startExclusive, endExclusive;
        std::vector<int> ids;  // 0 is the record without id
    };
    // An empty list leaves that side open. The record without an id sorts below 1, so it is
    // included when there is no start and left out by a start of 3. Exclusion drops the bound
    // itself: 3 to 6 with an exclusive start gives 4, 5, 6. A start above the end gives no
    // records.
    const Case cases[] = {
        {{Variant(3)}, {Variant(6)}, false, false, {3, 4, 5, 6}},
        {{Variant(3)}, {Variant(6)}, true, false, {4, 5, 6}},
        {{Variant(3)}, {Variant(6)}, false, true, {3, 4, 5}},
        {{}, {Variant(3)}, false, false, {0, 1, 2, 3}},
        {{}, {Variant(10)}, false, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {{Variant(8)}, {}, false, false, {8, 9, 10}},
        {{Variant(7)}, {Variant(3)}, false, false, {}},
        {{}, {}, false, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // The new range replaces the one of the previous case, with no CancelRange between them,
        // so a leftover bound would show in the ids.
        ds->SetRange(c.start, c.end, c.startExclusive, c.endExclusive);
        EXPECT_EQ(ds->GetState(), dsBrowse);
        EXPECT_EQ(Ids(), c.ids);
        EXPECT_EQ(ds->GetRecordCount(), int(c.ids.size()));
    }
    ds->CancelRange();
    EXPECT_FALSE(ds->GetRanged());
    EXPECT_EQ(ds->GetRecordCount(), 11);
}

TEST_F(RangeTest, KeyEditing_ApplyRangeCancelAndKeyExclusive) {
    ds->SetRangeStart();
    EXPECT_EQ(ds->GetState(), dsSetKey);
    ds->ApplyRange();
    EXPECT_FALSE(ds->GetRanged()) << "no bound was assigned";
    EXPECT_EQ(ds->GetRecordCount(), 11);

    ds->SetRangeStart();
    ds->FieldByName(u"Id")->SetAsInteger(4);
    // Applies to the bound being edited, so it must come before SetRangeEnd. With start 4 excluded
    // and end 7 included, the range holds 5, 6 and 7.
    ds->SetKeyExclusive(true);
    EXPECT_TRUE(ds->GetKeyExclusive());
    ds->SetRangeEnd();
    ds->FieldByName(u"Id")->SetAsInteger(7);
    ds->ApplyRange();
    EXPECT_TRUE(ds->GetRanged());
    EXPECT_EQ(Ids(), (std::vector<int>{5, 6, 7}));

    // A dropped key edit leaves the applied bounds as they were.
    ds->EditRangeEnd();
    ds->FieldByName(u"Id")->SetAsInteger(9);
    ds->Cancel();
    EXPECT_EQ(ds->GetState(), dsBrowse);
    EXPECT_EQ(Ids(), (std::vector<int>{5, 6, 7}));
    // Only the end is edited here; the start keeps its value 4 and its exclusion, so moving the
    // end from 7 to 9 adds 8 and 9.
    ds->EditRangeEnd();
    ds->FieldByName(u"Id")->SetAsInteger(9);
    ds->ApplyRange();
    EXPECT_EQ(Ids(), (std::vector<int>{5, 6, 7, 8, 9}));

    try {
        (void)ds->GetKeyExclusive();
        ADD_FAILURE() << "KeyExclusive outside key editing";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Dataset not in edit or insert mode");
    }
}

TEST_F(RangeTest, NewIndexDropsTheRangeAndNoIndexRefusesOne) {
    ds->SetRange({Variant(2)}, {Variant(3)});
    EXPECT_EQ(ds->GetRecordCount(), 2);
    // The bounds 2 and 3 were values of Id and mean nothing in an order by Name, so the range goes
    // with the old index and all eleven records return.
    ds->SetIndexFieldNames(u"Name");
    EXPECT_FALSE(ds->GetRanged());
    EXPECT_EQ(ds->GetRecordCount(), 11);
    EXPECT_EQ(Ids().size(), 11u);

    ds->SetIndexFieldNames(u"");
    try {
        ds->SetRangeStart();
        ADD_FAILURE() << "range without an index";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"No index currently active");
    }
    // The refusal has to come before the dataset enters key editing, or it would be left in
    // dsSetKey.
    EXPECT_EQ(ds->GetState(), dsBrowse);
    EXPECT_THROW(ds->SetRange({Variant(1), Variant(2)}, {}), EDatabaseError);
}

// An index set on an empty dataset has no earlier order to give back: removing it keeps the
// records where they are, and the records the range hid come back all the same.
TEST_F(EditingTest, RemovingAnIndexSetWhileEmptyEndsTheRange) {
    OpenWithRows(0);
    ds->SetLocalUpdate(true);
    ds->SetIndexFieldNames(u"Id");
    for (int id : {3, 1, 4, 2, 5}) ds->AppendRecord({Variant(id)});
    ds->SetRange({Variant(2)}, {Variant(4)});
    ASSERT_EQ(Ids(), (std::vector<int>{2, 3, 4}));
    ds->SetIndexFieldNames(u"");
    EXPECT_FALSE(ds->GetRanged());
    EXPECT_EQ(ds->GetRecordCount(), 5);
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 4, 5}));
    // The last number has to count the records 1 and 5 that the range had hidden, not just the
    // three that were visible.
    ds->Last();
    EXPECT_EQ(ds->GetRecNo(), 5);
}

// A range hides records as a filter does: the bookmark of a record outside it is not valid.
TEST_F(RangeTest, BookmarkOfARecordOutsideTheRangeIsNotValid) {
    ASSERT_TRUE(GoTo(1));
    const TBookmark outside = ds->GetBookmark();
    ASSERT_TRUE(GoTo(4));
    const TBookmark inside = ds->GetBookmark();
    ds->SetRange({Variant(3)}, {Variant(6)});
    ASSERT_EQ(ds->GetRecordCount(), 4);
    EXPECT_FALSE(ds->BookmarkValid(outside));
    EXPECT_TRUE(ds->BookmarkValid(inside));
    // Validity depends on the view at the moment of asking: the same bookmark of record 1 is
    // refused under the range 3 to 6 and accepted once it is lifted.
    ds->CancelRange();
    EXPECT_TRUE(ds->BookmarkValid(outside));
}

TEST_F(RangeTest, RangeEndsAtCloseAndWorksWithEdits) {
    ds->SetRange({Variant(2)}, {Variant(4)});
    ASSERT_TRUE(GoTo(3));
    ds->Edit();
    // 20 lies beyond the end bound 4, so record 3 has to disappear at Post, without the range
    // being applied again.
    ds->FieldByName(u"Id")->SetAsInteger(20);
    ds->Post();
    EXPECT_EQ(Ids(), (std::vector<int>{2, 4})) << "a record edited out of the range leaves it";
}

// ---------------------------------------------------------------------------------------
// Filtered search

TEST_F(EditingTest, FindNext_UsesTheFilterTextWhileUnfiltered) {
    OpenWithRows(6);
    // The filter is set but not switched on, so all six records stay visible; the Find calls alone
    // use the text, passing over 1 and 2 to stop at 3.
    ds->SetFilter(u"Id > 2");
    EXPECT_EQ(ds->GetRecordCount(), 6);
    EXPECT_TRUE(ds->FindFirst());
    EXPECT_EQ(Id(), 3);
    EXPECT_TRUE(ds->FindNext());
    EXPECT_EQ(Id(), 4);
    EXPECT_TRUE(ds->FindLast());
    EXPECT_EQ(Id(), 6);
    EXPECT_FALSE(ds->FindNext());
    EXPECT_FALSE(ds->GetFound());
    EXPECT_EQ(Id(), 6) << "not found: the dataset stays";
    EXPECT_TRUE(ds->FindPrior());
    EXPECT_EQ(Id(), 5);
    EXPECT_EQ(ds->GetRecordCount(), 6) << "all records are visible again";
    EXPECT_EQ(Ids().size(), 6u);
    // A search borrows the filter for its own duration. If its text stayed in the engine, the
    // plain view would remain filtered.
    EXPECT_TRUE(ds->GetData()->GetFilterText().empty());

    ds->SetFilter(u"   ");
    ds->SetFiltered(true);
    EXPECT_TRUE(ds->GetData()->GetFilterText().empty()) << "blanks are no filter";
    EXPECT_EQ(Ids().size(), 6u);
}

TEST_F(EditingTest, FindNext_OnFilterRecordErrorsDoNotStopTheScan) {
    OpenWithRows(4);
    // Accept arrives as True. Record 1 sets it to False, record 2 raises before assigning it and
    // so counts as accepted, and record 3 sets it to True; hence the search stops at 2 and then at
    // 3.
    ds->SetOnFilterRecord([](TDataSet* dataSet, bool& accept) {
        const int id = dataSet->FieldByName(u"Id")->GetAsInteger();
        if (id == 2) throw Exception(u"bad row");
        accept = id >= 3;
    });
    EXPECT_TRUE(ds->FindFirst());
    EXPECT_EQ(Id(), 2) << "the failing row is judged by Accept as it stood (True)";
    EXPECT_TRUE(ds->FindNext());
    EXPECT_EQ(Id(), 3);
}

// A written value takes its room on the stack up to a size and on the heap beyond it: texts
// and bytes on both sides of that size come back whole, and a short value written over a
// long one leaves nothing of it behind.
TEST(FieldWrites, TextsAndBytesOfEverySizeComeBackWhole) {
    // The same size means different byte counts: 128 wide characters take 256 bytes, while the
    // Ansi and raw fields reach 256 bytes at size 256.
    for (const uint16_t size : {1, 127, 128, 255, 256, 600}) {
        SCOPED_TRACE(size);
        auto owner = std::make_unique<TComponent>(nullptr);
        TMemDataSet* ds = MakeDataSet(
            owner.get(),
            {{u"Wide", dtWStr, size}, {u"Ansi", dtAStr, size}, {u"Raw", dtVarBytes, size}});
        ds->Open();
        TField* wideField = ds->FieldByName(u"Wide");
        TField* ansiField = ds->FieldByName(u"Ansi");
        TField* rawField = ds->FieldByName(u"Raw");
        String wide;
        AnsiString ansi;
        std::vector<uint8_t> raw;
        for (uint16_t i = 0; i < size; ++i) {
            // Characters from 0x3B1 up need both bytes of a wide character, so a copy that kept
            // one byte of each would not compare equal.
            wide += char16_t(0x3B1 + i % 24);
            ansi += char('a' + i % 26);
            // Counts down from 255, so from size 256 on there is a zero byte inside the data; the
            // value has to be kept by its length and not end at a zero.
            raw.push_back(uint8_t(255 - i % 256));
        }
        ds->Append();
        // Six characters more than the field holds; they must be cut off without spilling into the
        // fields beside it, which are compared below.
        wideField->SetAsString(wide + u"beyond");
        ansiField->SetAsAnsiString(ansi);
        rawField->SetAsBytes(raw);
        ds->Post();
        EXPECT_EQ(wideField->GetAsString(), wide) << "a longer text is cut at the field's size";
        EXPECT_EQ(ansiField->GetAsAnsiString(), ansi);
        EXPECT_EQ(rawField->GetAsBytes(), raw);
        ds->Edit();
        // The stored length has to shrink with the value: beyond size 1, a kept old length would
        // bring back the tail of the long value behind the new one.
        wideField->SetAsString(u"x");
        ansiField->SetAsAnsiString("y");
        rawField->SetAsBytes({7});
        ds->Post();
        EXPECT_EQ(wideField->GetAsString(), u"x");
        EXPECT_EQ(ansiField->GetAsAnsiString(), "y");
        EXPECT_EQ(rawField->GetAsBytes(), std::vector<uint8_t>{7});
    }
}

}  // namespace
