// The driver record set: opening, fetching in blocks, navigation over what is loaded, its
// numbered properties and record layout, and the connection's OpenRecordSet.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "driver/CRAccess.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Variant;

// A record set over rows 1..rowCount fetched `fetchRows` at a time.
std::unique_ptr<FakeRecordSet> IdRecordSet(int rowCount, int fetchRows = 25) {
    // The property is set before any Open, so the first block already has the wanted size. With 60
    // rows and the usual 25 a block, the fetches bring 25, 25 and 10 rows.
    auto recordSet = MakeRecordSet();
    recordSet->SetIdRows(rowCount);
    recordSet->SetProp(prFetchRows, int32_t(fetchRows));
    return recordSet;
}

// The ids of every record read from the start, fetching as the reading goes.
std::vector<int> ReadAllIds(FakeRecordSet& recordSet) {
    // SetToBegin puts the cursor before the first record, so one GetNextRecord is needed to reach
    // a value. The end is tested after each move and before the value is read, which keeps an
    // empty set from yielding an id. Since moving past the last loaded record fetches, this loop
    // also loads whatever is still pending.
    std::vector<int> ids;
    recordSet.SetToBegin();
    for (recordSet.GetNextRecord(nullptr); !recordSet.GetEof(); recordSet.GetNextRecord(nullptr))
        ids.push_back(recordSet.CurrentValue().AsInteger());
    return ids;
}

// Both ends are included: Range(26, 60) has 35 ids. When from is greater than to the result is
// empty.
std::vector<int> Range(int from, int to) {
    std::vector<int> ids;
    for (int i = from; i <= to; ++i) ids.push_back(i);
    return ids;
}

// ---------------------------------------------------------------------------------------
// Fetching

TEST(RecordSetFetch, BlocksLoadAsReadingReachesTheEndOfWhatIsLoaded) {
    auto recordSet = IdRecordSet(60);
    recordSet->Open();
    EXPECT_EQ(recordSet->GetRecordCount(), 25);
    EXPECT_EQ(recordSet->Command()->GetCursorState(), csFetching);

    // Reading past the last loaded record loads the next block.
    const struct {
        // The steps run on one record set, so each count includes the blocks loaded by the steps
        // before it. Standing on record 25 or 50 leaves the count alone; it is the move to 26 or
        // 51 that fetches. The third block has only 10 rows, hence 60 and not 75.
        int read;
        int countAfter;
    } steps[] = {{25, 25}, {26, 50}, {50, 50}, {51, 60}, {60, 60}};
    for (const auto& step : steps) {
        recordSet->ReadTo(step.read);
        EXPECT_EQ(recordSet->CurrentValue().AsInteger(), step.read);
        EXPECT_EQ(recordSet->GetRecordCount(), step.countAfter) << "after reading " << step.read;
        recordSet->CheckInvariants();
    }
    // The short third block already tells that the result is used up, so the cursor is fetched
    // without a further block being filled. The extra Fetch returns false and blocksFilled stays
    // at 3.
    EXPECT_EQ(recordSet->Command()->GetCursorState(), csFetched);
    EXPECT_FALSE(recordSet->Fetch(false)) << "a further fetch brings nothing";
    EXPECT_EQ(recordSet->GetRecordCount(), 60);
    EXPECT_EQ(recordSet->blocksFilled, 3);
    EXPECT_EQ(ReadAllIds(*recordSet), Range(1, 60));
    // Reading ran off the end, where no record is current, and the record number is then 0.
    EXPECT_EQ(recordSet->GetRecordNo(), 0);
}

TEST(RecordSetFetch, FetchAllLoadsEveryBlockAtOpen) {
    auto recordSet = IdRecordSet(60);
    // All fetching happens inside Open here, so the counts are checked before anything is read.
    // SetRecordNo can then jump straight to record 42, as its block is already in memory.
    recordSet->SetProp(prFetchAll, true);
    recordSet->Open();
    EXPECT_EQ(recordSet->blocksFilled, 3);
    EXPECT_EQ(recordSet->BlockCount(), 3);
    EXPECT_EQ(recordSet->GetRecordCount(), 60);
    EXPECT_EQ(recordSet->GetRowsFetched(), 60);
    recordSet->CheckInvariants();
    EXPECT_EQ(ReadAllIds(*recordSet), Range(1, 60));
    recordSet->SetRecordNo(42);
    EXPECT_EQ(recordSet->CurrentValue().AsInteger(), 42);
}

TEST(RecordSetFetch, AResultThatFillsItsLastBlockEndsWithAnEmptyFetch) {
    // 50 rows fill two blocks of 25 exactly, so neither comes back short and nothing yet shows
    // that the result has ended. With 60 rows the short third block gives that sign by itself.
    auto recordSet = IdRecordSet(50);
    recordSet->SetProp(prFetchAll, true);
    recordSet->Open();
    // The driver meets the end only when it reads on: a third, empty block.
    EXPECT_EQ(recordSet->blocksFilled, 3);
    EXPECT_EQ(recordSet->BlockCount(), 2) << "the empty block is given back";
    EXPECT_EQ(recordSet->GetRecordCount(), 50);
    EXPECT_EQ(ReadAllIds(*recordSet), Range(1, 50));
}

TEST(RecordSetFetch, UnidirectionalKeepsOneBlockAndForgetsWhatWasRead) {
    auto recordSet = IdRecordSet(60);
    recordSet->SetProp(prUniDirectional, true);
    recordSet->Open();
    // Record 30 lies in the second block, which replaces the first: rows 26 to 50 are what is left
    // in memory.
    recordSet->ReadTo(30);
    EXPECT_EQ(recordSet->CurrentValue().AsInteger(), 30);
    EXPECT_EQ(recordSet->BlockCount(), 1);
    ASSERT_NE(recordSet->First(), nullptr);
    Variant first;
    // The value is read from the first item of the list and not through the cursor, which stays on
    // record 30. That shows where the loaded part begins without moving anything.
    recordSet->GetFieldAsVariant(recordSet->GetFields()->GetItems(0),
                                 TBlockManager::GetRecordPtr(recordSet->First()), first);
    EXPECT_EQ(first.AsInteger(), 26);
    recordSet->CheckInvariants();

    // One step back from record 30 goes straight to Bof and not to record 29, although 29 is still
    // loaded. The next GetNextRecord therefore starts at 26, the first record of the block.
    recordSet->GetPriorRecord(nullptr);
    EXPECT_TRUE(recordSet->GetBof());

    // Reading on from the start of what is left goes through the rest once.
    std::vector<int> rest;
    for (recordSet->GetNextRecord(nullptr); !recordSet->GetEof(); recordSet->GetNextRecord(nullptr))
        rest.push_back(recordSet->CurrentValue().AsInteger());
    EXPECT_EQ(rest, Range(26, 60));
    // Rows fetched is a running total over all blocks, so it reaches 60 even though one block at a
    // time was kept.
    EXPECT_EQ(recordSet->GetRowsFetched(), 60);
    recordSet->CheckInvariants();
}

// The note of an Id, the second column of the fetch tests with spare items.
Variant NoteOf(int id) {
    // The text depends on the id alone, so a reader holding just a record's id can work out which
    // note belongs to it. A value left in a reused item would give the text of another id.
    return Variant(String(u"note ") + platform::IntToStr(id));
}

// Appends records with the Ids from..to and their notes, as a user's inserts do.
void AppendIdsWithNotes(FakeRecordSet& recordSet, int from, int to) {
    // An empty range appends nothing: the cases with no appends call this with from one above to,
    // such as 31 and 30.
    for (int id = from; id <= to; ++id) {
        void* record = nullptr;
        // AllocTempRecBuf sets record through its argument and returns a guard for the buffer. The
        // guard has to live until AppendRecord is done, so it is a named local; it ends with each
        // turn of the loop and every record gets its own buffer.
        auto freeRecord = recordSet.AllocTempRecBuf(record);
        recordSet.InitRecord(record, false);
        recordSet.PutFieldAsVariant(recordSet.GetFields()->GetItems(0), record,
                                    Variant(int32_t(id)));
        recordSet.PutFieldAsVariant(recordSet.GetFields()->GetItems(1), record, NoteOf(id));
        recordSet.AppendRecord(record);
    }
}

// A block the result fills only partly leaves spare items: on the free list, where records
// appended later take them, or, in the one block a unidirectional set refills, marked free.
// Every record then reads its own values; a spare item that kept a value would show as a
// wrong note, a Variant released twice or one the leak checker finds.
TEST(RecordSetFetch, SpareItemsOfAPartlyFilledBlockServeLaterRecords) {
    struct Case {
        const char* name;
        bool uniDirectional;
        int rows;
        int appended;
        // For the first case, 30 rows take two blocks of 25, which leaves 20 spare items. Of the
        // 25 appended records 20 go into those and 5 need a new block, so 3 in all. In the second
        // case 1 + 3 records fit into the first block.
        int blocks;  // after the appends
    };
    const Case cases[] = {
        {"bidirectional, spares taken by appends", false, 30, 25, 3},
        {"bidirectional, one row", false, 1, 3, 1},
        {"unidirectional, full block then a partial refill", true, 30, 0, 1},
        {"unidirectional, one row", true, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recordSet = MakeRecordSet();
        recordSet->columns = {{u"Id", dtInt32}, {u"Note", dtVariant}};
        for (int i = 1; i <= c.rows; ++i)
            recordSet->rows.push_back({Variant(int32_t(i)), NoteOf(i)});
        recordSet->SetProp(prFetchRows, int32_t(25));
        recordSet->SetProp(prUniDirectional, c.uniDirectional);
        // The bidirectional cases load everything at Open, before the appends. Were row 26 still
        // pending, record 31 would be appended behind row 25 and the ids would not come out in
        // order. The unidirectional cases append nothing and fetch as they are read.
        recordSet->SetProp(prFetchAll, !c.uniDirectional);
        recordSet->Open();

        AppendIdsWithNotes(*recordSet, c.rows + 1, c.rows + c.appended);
        recordSet->CheckInvariants();
        EXPECT_EQ(recordSet->BlockCount(), c.blocks) << "spare items are used before new ones";

        std::vector<int> ids;
        recordSet->SetToBegin();
        for (recordSet->GetNextRecord(nullptr); !recordSet->GetEof();
             recordSet->GetNextRecord(nullptr)) {
            const int id = recordSet->CurrentValue().AsInteger();
            ids.push_back(id);
            // The id comes from column 0 and the note from column 1 of the same record, so the
            // check finds a mix of two records' values as well as a stale one.
            EXPECT_EQ(recordSet->CurrentValue(1).AsString(), NoteOf(id).AsString()) << "id " << id;
        }
        EXPECT_EQ(ids, Range(1, c.rows + c.appended));
        recordSet->CheckInvariants();
        recordSet->Close();
    }
}

// A new block's items hold whatever an earlier use of the memory left. Only the rows a fill
// counts are ever read: the spares serve appended records, which write them whole, and a
// block that fails halfway frees the values of its written rows only. A stale pointer read as
// a value would be a Variant released that never was.
TEST(RecordSetFetch, StaleBytesInABlocksItemsAreNeverReadAsValues) {
    struct Case {
        const char* name;
        // Blocks are counted from 1, and 0 lets every block succeed.
        int failOnBlock;
        int read;  // records read at first
        int appended;
        // 55 is the 30 fetched rows plus 25 appended. In the failing case the second block
        // contributes nothing, not even the rows written before the failure, so the 25 of the
        // first block remain.
        int expectedRows;
    };
    const Case cases[] = {
        {"spares taken by appends", 0, 30, 25, 55},
        {"second block fails halfway", 2, 26, 0, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recordSet = MakeRecordSet();
        recordSet->columns = {{u"Id", dtInt32}, {u"Note", dtVariant}};
        for (int i = 1; i <= 30; ++i) recordSet->rows.push_back({Variant(int32_t(i)), NoteOf(i)});
        recordSet->SetProp(prFetchRows, int32_t(25));
        // This has to be set before Open, which already allocates and fills the first block.
        recordSet->leavesStaleItems = true;
        recordSet->failOnBlock = c.failOnBlock;
        recordSet->swallowFetchErrors = true;
        recordSet->Open();
        // Reading to 30 brings in the second block, so the appends come after all fetched rows.
        // Reading to 26 is just enough to start the second block, which fails; the error is
        // swallowed and the test goes on.
        recordSet->ReadTo(c.read);

        AppendIdsWithNotes(*recordSet, 31, 30 + c.appended);
        recordSet->CheckInvariants();

        EXPECT_EQ(recordSet->GetRecordCount(), c.expectedRows);
        std::vector<int> ids;
        recordSet->SetToBegin();
        // The loop counts records instead of running to Eof, so it reads exactly the expected ones
        // and makes no move past the last.
        for (int i = 0; i < c.expectedRows; ++i) {
            recordSet->GetNextRecord(nullptr);
            const int id = recordSet->CurrentValue().AsInteger();
            ids.push_back(id);
            EXPECT_EQ(recordSet->CurrentValue(1).AsString(), NoteOf(id).AsString()) << "id " << id;
        }
        EXPECT_EQ(ids, Range(1, c.expectedRows));
        recordSet->Close();
    }
}

TEST(RecordSetFetch, CancelFromOnBeforeFetchStopsFetchingForGood) {
    auto recordSet = IdRecordSet(60);
    int asked = 0;
    // The handler lets the first block through and cancels from the second call on. The first call
    // comes during Open, the second when reading moves past record 25.
    recordSet->OnBeforeFetch = [&](bool& cancel) { cancel = ++asked > 1; };
    recordSet->Open();
    EXPECT_EQ(ReadAllIds(*recordSet), Range(1, 25));
    EXPECT_EQ(recordSet->Command()->GetCursorState(), csFetched);
    EXPECT_TRUE(recordSet->GetEof());
    EXPECT_EQ(asked, 2) << "a fetched cursor is not asked again";
    EXPECT_EQ(recordSet->blocksFilled, 1);
}

TEST(RecordSetFetch, BreakFetchMakesTheNextFetchRaise) {
    auto recordSet = IdRecordSet(60);
    recordSet->Open();
    recordSet->BreakFetch();
    // Fetch is called directly, with 25 records loaded and more rows pending. The break is noticed
    // before a block is filled, so both counts stay as Open left them.
    EXPECT_EQ(MessageOf<platform::EDatabaseError>([&] { recordSet->Fetch(false); }),
              SFetchingCanceled);
    EXPECT_EQ(recordSet->GetRecordCount(), 25);
    EXPECT_EQ(recordSet->blocksFilled, 1);
}

TEST(RecordSetFetch, BreakFetchBeforeOpenIsForgottenByTheExecution) {
    auto recordSet = IdRecordSet(30);
    // No fetch is running yet, and Open clears the request when it executes. Reading all 30 ids
    // needs two blocks, so the break does not come back at the second one either.
    recordSet->BreakFetch();
    recordSet->Open();
    EXPECT_EQ(ReadAllIds(*recordSet), Range(1, 30));
}

// The two ways a failed fetch can end. When swallowed, the caller of GetNextRecord just meets Eof;
// otherwise the exception reaches it. What stays loaded is the same in both.
struct FailedBlockCase {
    const char* name;
    bool swallowed;
};

class RecordSetFailedBlock : public testing::TestWithParam<FailedBlockCase> {};

// The third block fails halfway through: what it wrote is released (a Variant column holds
// shared objects, which the leak checker would find), the list keeps the first two blocks,
// and the end is marked.
TEST_P(RecordSetFailedBlock, LeavesTheRecordsOfTheBlocksBeforeItAndEof) {
    auto recordSet = MakeRecordSet();
    recordSet->columns = {{u"Id", dtInt32}, {u"Note", dtVariant}};
    // The notes run through 26 letters, so the text for record 50 ends in 'a' + 50 % 26 = 'a' +
    // 24, which is 'y'. The last check of the test builds it the same way.
    for (int i = 1; i <= 60; ++i)
        recordSet->rows.push_back(
            {Variant(int32_t(i)), Variant(String(u"note ") + char16_t(u'a' + i % 26))});
    recordSet->SetProp(prFetchRows, int32_t(25));
    recordSet->failOnBlock = 3;
    recordSet->swallowFetchErrors = GetParam().swallowed;
    recordSet->Open();

    // Record 50 is the last of the second block, so this does not touch the third. The failure
    // comes with the next GetNextRecord, inside the part that tells the two cases apart.
    recordSet->ReadTo(50);
    if (GetParam().swallowed) {
        recordSet->GetNextRecord(nullptr);
        EXPECT_TRUE(recordSet->GetEof());
    } else {
        EXPECT_EQ(MessageOf([&] { recordSet->GetNextRecord(nullptr); }), u"fetch failed");
        // The end is marked although record 50 is still current, so the flag itself is checked
        // here and the value after it.
        EXPECT_TRUE(recordSet->EofFlag());
        EXPECT_EQ(recordSet->CurrentValue().AsInteger(), 50) << "the cursor stays put";
    }
    // The half-written third block counts nowhere: neither its rows nor the block itself show in
    // the totals.
    EXPECT_EQ(recordSet->GetRecordCount(), 50);
    EXPECT_EQ(recordSet->GetRowsFetched(), 50);
    EXPECT_EQ(recordSet->BlockCount(), 2);
    recordSet->CheckInvariants();
    recordSet->ReadTo(50);
    EXPECT_EQ(recordSet->CurrentValue(1).AsString(), String(u"note ") + char16_t(u'a' + 50 % 26));
}

// The last argument makes the test names. GoogleTest needs them to be unique and made of letters,
// digits and underscores, so a new case has to follow that in its name field.
INSTANTIATE_TEST_SUITE_P(Cases, RecordSetFailedBlock,
                         testing::Values(FailedBlockCase{"Raised", false},
                                         FailedBlockCase{"Swallowed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordSetFetch, AFailureWhileFetchingAllAtOpenLeavesItClosedAndReportsTheExecution) {
    auto recordSet = IdRecordSet(60);
    recordSet->SetProp(prFetchAll, true);
    // With fetch all on, the second block is loaded inside Open, so its failure is a failure of
    // Open. The 25 rows of the first block are dropped with it, unlike a failure met later while
    // reading, which keeps the earlier blocks.
    recordSet->failOnBlock = 2;
    std::vector<bool> reports;
    recordSet->AfterExecFetch = [&](bool ok) { reports.push_back(ok); };
    EXPECT_EQ(MessageOf([&] { recordSet->Open(); }), u"fetch failed");
    EXPECT_FALSE(recordSet->GetActive());
    EXPECT_EQ(recordSet->GetRecordCount(), 0);
    EXPECT_EQ(recordSet->BlockCount(), 0);
    EXPECT_EQ(recordSet->Command()->GetCursorState(), csInactive);
    EXPECT_EQ(reports, std::vector<bool>{false});
}

TEST(RecordSetFetch, AnUntouchedRecordSetFetchesBlocksOfTheDefaultSize) {
    // IdRecordSet is not used here because it sets the fetch rows itself, which would hide the
    // default.
    auto recordSet = MakeRecordSet();
    recordSet->SetIdRows(60);
    EXPECT_EQ(recordSet->GetFetchRows(), DefaultFetchRows);
    recordSet->Open();
    EXPECT_EQ(recordSet->GetRecordCount(), 25);
    EXPECT_EQ(ReadAllIds(*recordSet), Range(1, 60));
}

TEST(RecordSetFetch, AnEmptyResultOpensWithoutRecords) {
    auto recordSet = IdRecordSet(0);
    recordSet->Open();
    EXPECT_EQ(recordSet->GetRecordCount(), 0);
    EXPECT_EQ(recordSet->BlockCount(), 0);
    // With no record to go to, the move sets Eof and raises nothing.
    recordSet->GetNextRecord(nullptr);
    EXPECT_TRUE(recordSet->GetEof());
    recordSet->CheckInvariants();
}

TEST(RecordSetFetch, EachBlockIsAnnouncedAndReported) {
    auto recordSet = IdRecordSet(30);
    CallLog log;
    recordSet->OnBeforeFetch = [&](bool&) { log.push_back("before"); };
    recordSet->OnAfterFetch = [&] { log.push_back("after"); };
    recordSet->AfterExecFetch = [&](bool ok) { log.push_back(ok ? "exec ok" : "exec failed"); };
    recordSet->Open();
    ReadAllIds(*recordSet);
    // The execution is reported once, after the first block, since Open fetches that block as part
    // of executing. The second block, loaded while reading, has just its own pair of entries. 30
    // rows end in a short block, so no third pair follows.
    EXPECT_EQ(log, (CallLog{"before", "after", "exec ok", "before", "after"}));
}

TEST(RecordSetFetch, ReopenReadsTheResultAgain) {
    auto recordSet = IdRecordSet(30);
    recordSet->Open();
    ReadAllIds(*recordSet);
    // Reading to the end has used up the fake's rows. Its position is set back by hand so that the
    // second execution has them to deliver again.
    recordSet->nextRow = 0;
    int reopened = 0;
    recordSet->OnReopen = [&] { ++reopened; };
    recordSet->Reopen();
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(recordSet->GetRecordCount(), 25);
    EXPECT_EQ(ReadAllIds(*recordSet), Range(1, 30));
    recordSet->CheckInvariants();
}

TEST(RecordSetFetch, DeletingTheLastLoadedRecordOfAUnidirectionalSetMovesToTheNextBlock) {
    auto recordSet = IdRecordSet(30, 10);
    recordSet->SetProp(prUniDirectional, true);
    recordSet->Open();
    // With 10 rows a block, record 10 is the last one loaded, so its deletion leaves nothing
    // behind it to move to and the block with 11 to 20 has to be fetched. Deleting 12 later is the
    // plain case: 13 is already loaded.
    recordSet->ReadTo(10);
    recordSet->DeleteRecord();
    EXPECT_EQ(recordSet->CurrentValue().AsInteger(), 11);
    recordSet->GetNextRecord(nullptr);
    EXPECT_EQ(recordSet->CurrentValue().AsInteger(), 12);
    recordSet->DeleteRecord();
    EXPECT_EQ(recordSet->CurrentValue().AsInteger(), 13);
    recordSet->CheckInvariants();
}

TEST(RecordSetFetch, APreparedRecordSetOpensAgainOnItsPreparedCommand) {
    auto recordSet = IdRecordSet(30);
    recordSet->Prepare();
    EXPECT_TRUE(recordSet->GetPrepared());
    EXPECT_EQ(recordSet->Command()->GetCursorState(), csPrepared);
    // The entry is added by hand so that UnPrepare has something to clear; the count of 0 at the
    // end would otherwise prove nothing.
    recordSet->GetTablesInfo()->Add()->SetTableName(u"t");

    recordSet->Open();
    EXPECT_EQ(ReadAllIds(*recordSet), Range(1, 30));
    // Close undoes the opening but not the preparation. It takes UnPrepare to return the cursor to
    // inactive.
    recordSet->Close();
    EXPECT_TRUE(recordSet->GetPrepared());
    EXPECT_EQ(recordSet->GetFields()->Count(), 1) << "a prepared record set keeps its fields";

    recordSet->UnPrepare();
    EXPECT_FALSE(recordSet->GetPrepared());
    EXPECT_EQ(recordSet->Command()->GetCursorState(), csInactive);
    EXPECT_EQ(recordSet->GetTablesInfo()->GetCount(), 0);
}

TEST(RecordSetFetch, AFailedExecutionLeavesTheCommandAsItWasPrepared) {
    const struct {
        bool prepared;
        TCursorState after;
    } cases[] = {{false, csInactive}, {true, csPrepared}};
    for (const auto& c : cases) {
        auto recordSet = IdRecordSet(30);
        if (c.prepared) recordSet->Prepare();
        // One execution fails and the following ones work, so the second Open needs no reset of
        // the fake.
        recordSet->Command()->executeFailures = 1;
        std::vector<bool> reports;
        recordSet->AfterExecFetch = [&](bool ok) { reports.push_back(ok); };
        EXPECT_EQ(MessageOf([&] { recordSet->Open(); }), u"execute failed");
        EXPECT_FALSE(recordSet->GetActive());
        EXPECT_EQ(recordSet->Command()->GetCursorState(), c.after) << c.prepared;
        EXPECT_EQ(reports, std::vector<bool>{false});
        // The next open runs.
        recordSet->Open();
        EXPECT_EQ(recordSet->GetRecordCount(), 25);
    }
}

TEST(RecordSetFetch, ALocalIndexFetchesEveryRowBeforeSorting) {
    auto recordSet = IdRecordSet(60);
    recordSet->Open();
    ASSERT_EQ(recordSet->GetRecordCount(), 25);
    // Sorting just the 25 loaded rows would put 25 first, and later blocks would land behind it
    // out of order. Setting the index therefore loads the remaining 35 rows at once.
    recordSet->SetProp(prIndexFieldNames, String(u"Id DESC"));
    EXPECT_EQ(recordSet->GetRecordCount(), 60);
    std::vector<int> expected = Range(1, 60);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(ReadAllIds(*recordSet), expected);
    recordSet->CheckInvariants();
}

// ---------------------------------------------------------------------------------------
// Record layout

TEST(RecordSetLayout, ChangedAndEncryptedBitsTakeWholeBytesAfterTheIndicators) {
    const struct {
        int fields;
        bool insertAllSetFields;
        std::vector<int> encrypted;  // 1-based field numbers
        // Both kinds of bits are rounded up to whole bytes: 9 fields need 2 changed bytes, 8 need
        // 1, and without insert-all-set-fields there are none. The encrypted bytes count the
        // encrypted fields alone, so one encrypted field among 9 takes 1 byte.
        int changedBytes;
        int encryptedBytes;
    } cases[] = {
        {9, true, {}, 2, 0},
        {8, true, {}, 1, 0},
        {9, false, {}, 0, 0},
        {9, false, {3}, 0, 1},
        {9, true, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 2, 2},
    };
    for (const auto& c : cases) {
        auto recordSet = MakeRecordSet();
        recordSet->columns.clear();
        for (int i = 1; i <= c.fields; ++i) {
            bool encrypted =
                std::find(c.encrypted.begin(), c.encrypted.end(), i) != c.encrypted.end();
            recordSet->columns.push_back({u"F" + platform::IntToStr(i), dtInt8, 0, encrypted});
        }
        recordSet->SetProp(prInsertAllSetFields, c.insertAllSetFields);
        recordSet->InitFields();
        // The data slots, then one indicator byte per field.
        const int base = recordSet->GetDataSize() + c.fields;
        const int end = base + c.changedBytes + c.encryptedBytes;
        SCOPED_TRACE(testing::Message() << c.fields << " fields, insertAll " << c.insertAllSetFields
                                        << ", " << c.encrypted.size() << " encrypted");
        // The order in the record is data, indicators, changed bits, encrypted bits. With no
        // changed bytes the encrypted part starts at the same offset as the changed one would.
        EXPECT_EQ(recordSet->GetChangedIndicatorOffset(), base);
        EXPECT_EQ(recordSet->GetEncryptStateOffset(), base + c.changedBytes);
        // The record size is rounded up to an even number: an end of 21 gives 22, an end of 20
        // stays 20.
        EXPECT_EQ(recordSet->GetRecordSize(), end + (end & 1));
        // n numbers the encrypted fields alone, skipping the others, so field 3 as the single
        // encrypted one gets place 0.
        int n = 0;
        for (int i = 0; i < c.fields; ++i) {
            auto* field = static_cast<TCRFieldDesc*>(recordSet->GetFields()->GetItems(i));
            if (!field->GetDecryptor()) {
                EXPECT_EQ(field->GetEncryptState(), -1);
                continue;
            }
            // The state packs a byte index into the high byte and a bit mask into the low one.
            // Place 2 gives 4; place 8, the ninth encrypted field, is bit 0 of byte 1 and gives
            // 256 + 1 = 257.
            EXPECT_EQ(field->GetEncryptState(), ((n / 8) << 8) | (1 << (n % 8)));
            ++n;
        }
    }
}

TEST(RecordSetLayout, ChangedBitsAreKeptPerFieldAndClearedByInitRecord) {
    auto recordSet = MakeRecordSet();
    // Eight columns join the one the record set starts with. Nine are needed for the changed bits
    // to spill into a second byte.
    for (int i = 2; i <= 9; ++i)
        recordSet->columns.push_back({u"F" + platform::IntToStr(i), dtInt8});
    recordSet->SetProp(prInsertAllSetFields, true);
    recordSet->InitFields();
    // The buffer starts with every bit set, so the changed bits read as false only if InitRecord
    // really clears them.
    std::vector<uint8_t> record(size_t(recordSet->GetRecordSize()), 0xFF);
    recordSet->InitRecord(record.data(), false);
    TFieldDescs* fields = recordSet->GetFields();
    for (int i = 0; i < fields->Count(); ++i)
        EXPECT_FALSE(recordSet->GetChanged(fields->GetItems(i), record.data()));
    // Index 8 is the ninth field, whose bit is in the second byte, and index 1 has its bit in the
    // first. Checking all nine fields afterwards shows that neither call touches a neighbour.
    recordSet->SetChanged(fields->GetItems(8), record.data(), true);
    recordSet->SetChanged(fields->GetItems(1), record.data(), true);
    for (int i = 0; i < fields->Count(); ++i)
        EXPECT_EQ(recordSet->GetChanged(fields->GetItems(i), record.data()), i == 1 || i == 8)
            << "field " << i + 1;
    recordSet->SetChanged(fields->GetItems(8), record.data(), false);
    EXPECT_FALSE(recordSet->GetChanged(fields->GetItems(8), record.data()));
}

// ---------------------------------------------------------------------------------------
// Numbered properties

TEST(RecordSetProps, FetchRowsOutsideWhatABlockHoldsIsRefused) {
    const struct {
        int32_t value;
        bool accepted;
    } cases[] = {{0, false}, {-1, false}, {65536, false}, {1, true}, {65535, true}, {25, true}};
    for (const auto& c : cases) {
        auto recordSet = MakeRecordSet();
        // 7 is none of the tried values, so finding it again after a refusal proves that the check
        // comes before the store.
        recordSet->SetProp(prFetchRows, int32_t(7));
        if (c.accepted) {
            recordSet->SetProp(prFetchRows, c.value);
            EXPECT_EQ(recordSet->GetFetchRows(), c.value);
        } else {
            EXPECT_EQ(MessageOf<platform::EDatabaseError>(
                          [&] { recordSet->SetProp(prFetchRows, c.value); }),
                      SInvalidFetchRows)
                << c.value;
            EXPECT_EQ(recordSet->GetFetchRows(), 7) << "a refused value changes nothing";
        }
    }
}

TEST(RecordSetProps, BlocksOfTheLargestSizeHoldEveryRow) {
    // Five rows more than one block can hold: the first block is filled to the limit and the
    // second takes the rest, which makes two fills.
    auto recordSet = IdRecordSet(MaxFetchRows + 5, MaxFetchRows);
    recordSet->SetProp(prFetchAll, true);
    recordSet->Open();
    EXPECT_EQ(recordSet->GetRecordCount(), MaxFetchRows + 5);
    EXPECT_EQ(recordSet->blocksFilled, 2);
}

TEST(RecordSetProps, FetchAllFollowsUniDirectionalAndTheLock) {
    const struct {
        const char* name;
        // The properties are set in this order, and the order decides the result: each set acts on
        // what the earlier ones left. A refused prFetchAll is passed over without an exception.
        std::vector<std::pair<int, bool>> sets;
        bool fetchAll;
        bool uniDirectional;
    } cases[] = {
        {"fetch all", {{prFetchAll, true}}, true, false},
        {"unidirectional clears it", {{prFetchAll, true}, {prUniDirectional, true}}, false, true},
        {"not on a unidirectional set",
         {{prUniDirectional, true}, {prFetchAll, true}},
         false,
         true},
        {"locked", {{prLockFetchAll, true}, {prFetchAll, true}}, false, false},
        {"unlocked again",
         {{prLockFetchAll, true}, {prLockFetchAll, false}, {prFetchAll, true}},
         true,
         false},
    };
    for (const auto& c : cases) {
        auto recordSet = MakeRecordSet();
        for (auto [prop, value] : c.sets) recordSet->SetProp(prop, value);
        Variant fetchAll;
        recordSet->GetProp(prFetchAll, fetchAll);
        EXPECT_EQ(fetchAll.AsBoolean(), c.fetchAll) << c.name;
        EXPECT_EQ(recordSet->GetUniDirectional(), c.uniDirectional) << c.name;
    }
}

TEST(RecordSetProps, StoredFlagsAndListsReadBackAndUnknownIdsFailAnAssertion) {
    const struct {
        int prop;
        Variant value;
    } cases[] = {
        {prReadOnly, Variant(true)},           {prExtendedFieldsInfo, Variant(true)},
        {prDefaultValues, Variant(true)},      {prFieldsOrigin, Variant(true)},
        {prFullRefresh, Variant(true)},        {prSetFieldsReadOnly, Variant(true)},
        {prInsertAllSetFields, Variant(true)}, {prKeyFields, Variant(String(u"ID;NAME"))},
    };
    auto recordSet = MakeRecordSet();
    for (const auto& c : cases) {
        recordSet->SetProp(c.prop, c.value);
        Variant value;
        recordSet->GetProp(c.prop, value);
        // Comparing as strings lets the flags and the key field list share one check.
        EXPECT_EQ(value.AsString(), c.value.AsString()) << c.prop;
    }
    Variant value;
    // prFetchRows can be set by number but not read by number; its value is read with
    // GetFetchRows. The assertion is expected for it as for an id the record set does not know.
    EXPECT_EQ(
        MessageOf<platform::EAssertionFailed>([&] { recordSet->GetProp(prFetchRows, value); }),
        u"11");
    EXPECT_EQ(MessageOf<platform::EAssertionFailed>([&] { recordSet->SetProp(prUsername, value); }),
              u"1");
}

TEST(RecordSetProps, CommandSettingsGoToTheCommand) {
    auto recordSet = MakeRecordSet();
    recordSet->SetSQL(u"SELECT * FROM t WHERE id = :id");
    // The named parameter is replaced by a question mark in the text that the command holds.
    EXPECT_EQ(recordSet->GetCommand()->GetSQL(), u"SELECT * FROM t WHERE id = ?");
    auto connection = MakeConnection("c");
    recordSet->SetConnection(connection.get());
    EXPECT_EQ(recordSet->GetConnection(), connection.get());
    EXPECT_FALSE(recordSet->NeedConvertEOL());
    // The setting is changed after the connection was assigned and still shows, so the record set
    // does not work from a value taken at assignment.
    connection->SetProp(prConvertEOL, true);
    EXPECT_TRUE(recordSet->NeedConvertEOL());
    // Locals are destroyed in reverse order, so the connection goes before the record set.
    // Detaching it first keeps the record set from holding a pointer to a destroyed connection.
    recordSet->SetConnection(nullptr);
}

TEST(RecordSetProps, ARecordSetCanBeDisconnectedOnlyWithoutAPendingResult) {
    auto recordSet = IdRecordSet(60);
    EXPECT_TRUE(recordSet->CanDisconnect());
    recordSet->Open();
    // 35 of the 60 rows are still with the server side of the cursor. FetchAll brings them in,
    // after which nothing depends on the connection.
    EXPECT_FALSE(recordSet->CanDisconnect());
    recordSet->FetchAll();
    EXPECT_TRUE(recordSet->CanDisconnect());
    EXPECT_TRUE(recordSet->RowsReturn());
    recordSet->CloseCommand();
    EXPECT_FALSE(recordSet->RowsReturn());
}

// ---------------------------------------------------------------------------------------
// The connection's record sets

class RecordSetOpenRecordSet : public testing::Test {
protected:
    // OpenRecordSet creates its command and record set itself, from the classes named here. A test
    // cannot reach the record set before it opens, so the tests use the onRecordSetProp hook to
    // give it rows or a failure.
    void SetUp() override {
        connection = MakeConnection("c");
        connection->commandClass = FakeCommand::Class();
        connection->recordSetClass = TCRRecordSetClass::Of<FakeRecordSet>();
    }
    std::unique_ptr<FakeConnection> connection;
};

TEST_F(RecordSetOpenRecordSet, AnEmptyResultGivesNil) {
    int made = 0;
    connection->onRecordSetProp = [&](TCRRecordSet* recordSet) {
        static_cast<FakeRecordSet*>(recordSet)->SetIdRows(0);
        ++made;
    };
    EXPECT_EQ(connection->OpenRecordSet(u"SELECT id FROM t WHERE 1 = 0"), nullptr);
    // The hook ran once, so a record set was made and opened, and the null result comes from its
    // having no rows.
    EXPECT_EQ(made, 1);
}

TEST_F(RecordSetOpenRecordSet, EveryRowIsFetchedAtOpen) {
    connection->onRecordSetProp = [](TCRRecordSet* recordSet) {
        static_cast<FakeRecordSet*>(recordSet)->SetIdRows(60);
    };
    // This local is destroyed before the fixture's connection, which it still refers to.
    std::unique_ptr<TCRRecordSet> recordSet = connection->OpenRecordSet(u"SELECT id FROM t");
    ASSERT_NE(recordSet, nullptr);
    // The test does not ask for fetch all; OpenRecordSet turns it on, so all 60 rows are there
    // before any reading.
    EXPECT_TRUE(recordSet->GetFetchAll());
    EXPECT_EQ(recordSet->GetRecordCount(), 60);
    EXPECT_EQ(recordSet->GetConnection(), connection.get());
    EXPECT_EQ(recordSet->GetCommand()->GetSQL(), u"SELECT id FROM t");
}

TEST_F(RecordSetOpenRecordSet, AFailureFreesTheRecordSetAndPropagates) {
    connection->onRecordSetProp = [](TCRRecordSet* recordSet) {
        static_cast<FakeRecordSet*>(recordSet)->SetIdRows(60);
        static_cast<FakeRecordSet*>(recordSet)->failOnBlock = 2;
    };
    // Because every block is loaded during the call, the failure of the second one happens before
    // a pointer is returned. The caller has nothing to free, and a record set left behind would
    // show as a leak.
    EXPECT_EQ(MessageOf([&] { connection->OpenRecordSet(u"SELECT id FROM t"); }), u"fetch failed");
}

}  // namespace
}  // namespace dal::test
