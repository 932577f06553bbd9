// Smart fetch of the driver record set over a table in memory: the open reads the column
// list and the keys, a record's other values come with those of its run when it is first
// read, and records shown in buffers keep their values until the last buffer lets go.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "driver/DASQLGenerator.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace dal::test {
namespace {

using platform::Variant;

// Answers the generator with no record buffers and empty texts, which is enough for tests that
// read and do not post changes.
class QueryService : public TSQLGeneratorService {
    PLATFORM_CLASS(QueryService, TSQLGeneratorService)

    QueryService() = default;
    void* GetOldRecBuf() override { return nullptr; }
    void* GetNewRecBuf() override { return nullptr; }
    String BaseSQL() override { return String(); }
    String FinalSQL() override { return String(); }
    String FilterSQL() override { return String(); }
};

constexpr int RowCount = 100;
// Positions in the column list that SetUp builds; the key Id is column 0.
constexpr int NameColumn = 1;
constexpr int AmountColumn = 2;

// Table t: Id 1..100, Name "name<Id>" (a value held outside the record), Amount 1000 - Id.
class SmartFetch : public testing::Test {
protected:
    void SetUp() override {
        table.columns = {{u"Id", dtInt32}, {u"Name", dtExtAStr, 40}, {u"Amount", dtInt32}};
        for (int id = 1; id <= RowCount; ++id)
            table.rows.push_back({Variant(int32_t(id)), Variant(u"name" + platform::IntToStr(id)),
                                  Variant(int32_t(1000 - id))});
        recordSet.reset(platform::Create<MemTableRecordSet>());
        // The command gets its table and log before anything is opened, as both the results and
        // the statements checked below come from them.
        command()->table = &table;
        command()->log = &log;
        recordSet->SetSQL(u"SELECT * FROM t");
        // The size of a run: one fetch by key loads up to 25 records.
        recordSet->SetProp(prFetchRows, int32_t(25));
        recordSet->SetProp(prKeyFields, String(u"Id"));
        recordSet->SetSmartFetchState(sfMetaInfo);
        generator = std::make_unique<TDASQLGenerator>(std::make_unique<QueryService>());
        // The two are linked both ways: the generator reads from the record set, and the record
        // set gets its statements from the generator.
        generator->SetIRecordSet(recordSet.get());
        recordSet->SetSQLGenerator(generator.get());
    }

    MemTableCommand* command() const { return recordSet->TableCommand(); }

    // The n-th record (1-based) of the list.
    PItemHeader Item(int n) const {
        // Walks the list from its head on every call, so the result is right after a sort or a
        // removal. A position past the end gives null, which Rec does not check for.
        PItemHeader item = recordSet->First();
        for (int i = 1; i < n && item != nullptr; ++i) item = item->Next;
        return item;
    }
    void* Rec(int n) const { return TBlockManager::GetRecordPtr(Item(n)); }
    TFieldDesc* Field(int column) const { return recordSet->GetFields()->GetItems(column); }

    // A value read as the dataset reads it: asking first whether it is Null.
    Variant Read(void* rec, int column) {
        Variant value;
        recordSet->GetFieldAsVariant(Field(column), rec, value);
        return value;
    }
    // What the record holds now, without fetching.
    Variant Stored(void* rec, int column) { return recordSet->Peek(Field(column), rec); }

    std::vector<std::string> Executed() const {
        std::vector<std::string> executed;
        // The log also holds describe lines, so just those starting with Execute count as
        // statements run.
        for (const std::string& line : log)
            if (line.rfind("Execute ", 0) == 0) executed.push_back(line);
        return executed;
    }
    // The condition (Id=?) marks a fetch by key; the statement that reads the keys at the open
    // does not contain it.
    int DataByKeyStatements() const {
        int count = 0;
        for (const std::string& line : Executed())
            if (line.find("(Id=?)") != std::string::npos) ++count;
        return count;
    }
    // One such condition is written for each record of a run, so their number is the length of the
    // run.
    static int KeysIn(const std::string& statement) {
        int count = 0;
        for (size_t at = statement.find("(Id=?)"); at != std::string::npos;
             at = statement.find("(Id=?)", at + 1))
            ++count;
        return count;
    }
    // Both ends are included. In these tests 0 is a record waiting for its values, 1 a loaded one,
    // and 2 one the live block has left while buffers still hold it.
    std::vector<int> States(int from, int to) const {
        std::vector<int> states;
        for (int n = from; n <= to; ++n) states.push_back(recordSet->GetFetchState(Rec(n)));
        return states;
    }
    std::vector<int> Ids() {
        std::vector<int> ids;
        for (PItemHeader item = recordSet->First(); item != nullptr; item = item->Next)
            ids.push_back(Read(TBlockManager::GetRecordPtr(item), 0).AsInteger());
        return ids;
    }

    // The table and the log are declared before the record set, whose command keeps their
    // addresses. Members are destroyed in reverse order, so both outlive it.
    MemTable table;
    CallLog log;
    std::unique_ptr<MemTableRecordSet> recordSet;
    std::unique_ptr<TDASQLGenerator> generator;
};

TEST_F(SmartFetch, OpenReadsTheColumnsAndTheKeysThenARunByKeyOnFirstUse) {
    std::vector<std::string> connection;
    recordSet->OnConnectRequest = [&] { connection.push_back("connect"); };
    recordSet->OnDisconnectRequest = [&] { connection.push_back("disconnect"); };
    recordSet->Open();
    // The open asks for no connection through these events; the later fetch by key does, and gives
    // it back.
    EXPECT_TRUE(connection.empty());

    ASSERT_GE(log.size(), 2u);
    // The condition 1=0 brings the column list without any row.
    EXPECT_EQ(log[0], "describe SELECT * FROM t\r\nWHERE 1=0 ");
    EXPECT_EQ(Executed(), std::vector<std::string>{"Execute SELECT Id FROM t iters=1 offset=0"});
    EXPECT_EQ(recordSet->GetRecordCount(), RowCount);
    EXPECT_EQ(States(1, RowCount), std::vector<int>(RowCount, 0));
    // The key is in the record from the open on, so it can be seen without a fetch.
    EXPECT_EQ(Stored(Rec(50), 0).AsInteger(), 50);

    EXPECT_EQ(Read(Rec(50), NameColumn).AsString(), u"name50");
    EXPECT_EQ(DataByKeyStatements(), 1);
    EXPECT_EQ(connection, (std::vector<std::string>{"connect", "disconnect"}));
    EXPECT_EQ(KeysIn(Executed().back()), 25) << Executed().back();
    std::vector<int> keys;
    for (int i = 0; i < command()->GetParams().Count(); ++i)
        keys.push_back(command()->GetParams().GetItems(i)->GetValue().AsInteger());
    EXPECT_EQ(keys.front(), 50);
    EXPECT_EQ(keys.back(), 74);
    EXPECT_EQ(keys.size(), 25u);
    // Record 50 and the 24 after it; their neighbours still wait.
    EXPECT_EQ(States(49, 75), [] {
        // The range has 27 records, from 49 to 75. The 25 in the middle are loaded, and the first
        // and the last lie just outside the run.
        std::vector<int> expected(27, 1);
        expected.front() = expected.back() = 0;
        return expected;
    }());
    // Record 74 came with the run of record 50, so this read adds no statement.
    EXPECT_EQ(Read(Rec(74), AmountColumn).AsInteger(), 1000 - 74);
    EXPECT_EQ(DataByKeyStatements(), 1);

    // The user's statement is back after the close.
    recordSet->Close();
    EXPECT_EQ(command()->GetUserSQL(), u"SELECT * FROM t");
}

TEST_F(SmartFetch, TheLiveBlockLetsTheLastRunGoBeforeTheNextIsFetched) {
    const struct {
        bool liveBlock;
        int stateOfFirstRun;
    } cases[] = {{true, 0}, {false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.liveBlock);
        // The property is changed while the set is closed, so each round opens afresh under its
        // own setting.
        recordSet->Close();
        recordSet->SetProp(prLiveBlockOnSmartFetch, c.liveBlock);
        recordSet->Open();
        // Read for its effect alone: it loads the run 50 to 74.
        Read(Rec(50), NameColumn);
        EXPECT_EQ(Read(Rec(90), NameColumn).AsString(), u"name90");

        // The second run: 90 to the end, then back to 76.
        EXPECT_EQ(States(76, 100), std::vector<int>(25, 1));
        // Record 75 lies between the two runs and belongs to neither. The second has 11 records
        // from 90 to 100 and 14 more from 89 down to 76.
        EXPECT_EQ(recordSet->GetFetchState(Rec(75)), 0);
        EXPECT_EQ(States(50, 74), std::vector<int>(25, c.stateOfFirstRun));
        // Letting go clears the value itself and does not merely reset the state.
        EXPECT_EQ(Stored(Rec(50), NameColumn).IsNull(), c.liveBlock);
        // The key stays with a released record, and reading it again fetches it again.
        EXPECT_EQ(Stored(Rec(50), 0).AsInteger(), 50);
        EXPECT_EQ(Read(Rec(60), NameColumn).AsString(), u"name60");
    }
}

// Each run's statement carries that run's keys only, besides the user's own parameters.
TEST_F(SmartFetch, EveryRunReplacesTheKeysOfTheLastOneAndKeepsTheUsersParameters) {
    recordSet->SetSQL(u"SELECT * FROM t WHERE Id > :minId");
    command()->GetParams().GetItems(0)->SetValue(Variant(int32_t(0)));
    recordSet->Open();
    // The second run has to reach backwards and the third lies before both, so keys left over from
    // an earlier run would show up in the checks.
    for (int n : {50, 90, 10}) {
        SCOPED_TRACE(n);
        Read(Rec(n), NameColumn);
        TParamDescs& params = command()->GetParams();
        // The user's one parameter and the 25 keys of this run. If the keys piled up, the second
        // round would have 51.
        ASSERT_EQ(params.Count(), 26);
        EXPECT_EQ(params.GetItems(0)->GetName(), u"minId");
        EXPECT_EQ(params.GetItems(0)->GetValue().AsInteger(), 0);
        // Keys are bound in list order, so the run for 90, which reaches back to 76, begins with
        // 76.
        EXPECT_EQ(params.GetItems(1)->GetValue().AsInteger(), n == 90 ? 76 : n);
        EXPECT_EQ(command()->GetParamsInfo().Count(), 26);
    }
    // The user's condition is put in parentheses before the keys are joined with AND, so that an
    // OR inside it could not change the meaning.
    EXPECT_NE(Executed().back().find("WHERE (Id > ?) AND"), std::string::npos) << Executed().back();
    recordSet->Close();
    EXPECT_EQ(command()->GetUserSQL(), u"SELECT * FROM t WHERE Id > :minId");
    EXPECT_EQ(command()->GetParams().Count(), 1);
}

TEST_F(SmartFetch, ARowGoneBeforeItsRunIsFetchedLeavesTheList) {
    int dataChanged = 0;
    recordSet->OnDataChanged = [&] { ++dataChanged; };
    recordSet->Open();
    // Removed after the open has read the keys, so the list still has a record for a row that no
    // longer exists.
    table.rows.erase(table.rows.begin() + 59);  // Id 60

    EXPECT_EQ(Read(Rec(50), NameColumn).AsString(), u"name50");
    // One notice for the whole run, telling the owner that the list became shorter.
    EXPECT_EQ(dataChanged, 1);
    EXPECT_EQ(recordSet->GetRecordCount(), RowCount - 1);
    // The records behind the missing one move up, so position 60 now holds Id 61.
    EXPECT_EQ(Read(Rec(60), 0).AsInteger(), 61);
    EXPECT_EQ(Read(Rec(60), NameColumn).AsString(), u"name61");
    recordSet->SetRecordNo(60);
    EXPECT_EQ(recordSet->GetRecordNo(), 60);
}

TEST_F(SmartFetch, AFailedFetchByKeyLeavesTheRecordWaitingAndReleasesTheConnection) {
    int disconnects = 0;
    recordSet->OnDisconnectRequest = [&] { ++disconnects; };
    recordSet->Open();
    // The next execute fails, and just that one, so the second read below can succeed.
    command()->executeFailures = 1;
    EXPECT_EQ(MessageOf([&] { Read(Rec(50), NameColumn); }), u"execute failed");
    EXPECT_EQ(disconnects, 1);
    // Still waiting, so the next read tries again and does not take the missing values for Null.
    EXPECT_EQ(recordSet->GetFetchState(Rec(50)), 0);
    EXPECT_EQ(Read(Rec(50), NameColumn).AsString(), u"name50");
}

TEST_F(SmartFetch, ARecordGoneWhenAPrefetchedListIsSetIsNotFound) {
    recordSet->SetProp(prPrefetchedFields, String(u"Amount"));
    recordSet->Open();
    table.rows.erase(table.rows.begin() + 49);  // Id 50
    // Here the record being read is itself the missing one, not a neighbour in its run, and the
    // read ends in an error.
    EXPECT_EQ(MessageOf<ESmartFetchError>([&] { Read(Rec(50), NameColumn); }),
              u"Record is not found");
}

TEST_F(SmartFetch, APrefetchedFieldIsReadWithoutAStatement) {
    recordSet->SetProp(prPrefetchedFields, String(u"Amount"));
    recordSet->Open();
    // The prefetched field joins the key in the opening statement, which is why its value, 1000 -
    // 50 = 950, needs no fetch later.
    EXPECT_EQ(Executed(),
              std::vector<std::string>{"Execute SELECT Id, Amount FROM t iters=1 offset=0"});
    EXPECT_EQ(Read(Rec(50), AmountColumn).AsInteger(), 950);
    EXPECT_EQ(DataByKeyStatements(), 0);
    // A field outside the prefetched list still costs one fetch by key.
    EXPECT_EQ(Read(Rec(50), NameColumn).AsString(), u"name50");
    EXPECT_EQ(DataByKeyStatements(), 1);
}

TEST_F(SmartFetch, OpensThatCannotBeDoneFailAndKeepTheUsersStatement) {
    const struct {
        const char16_t* sql;
        const char16_t* keyFields;
        const char16_t* message;
    } cases[] = {
        {u"SELECT * FROM t", u"", u"Key fields not found"},
        {u"CALL read_t()", u"Id", u"Only SELECT statement is allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.sql));
        recordSet->SetSQL(c.sql);
        recordSet->SetProp(prKeyFields, String(c.keyFields));
        EXPECT_EQ(MessageOf<ESmartFetchError>([&] { recordSet->Open(); }), c.message);
        // The open replaces the command's text with its own, so a failure has to put the user's
        // statement back.
        EXPECT_EQ(command()->GetUserSQL(), c.sql);
        // The failed open must return to the state set before it, or the next one would start
        // halfway.
        EXPECT_EQ(recordSet->GetSmartFetchState(), sfMetaInfo);
    }
    // The set is whole again for a statement it can open.
    recordSet->SetSQL(u"SELECT * FROM t");
    recordSet->SetProp(prKeyFields, String(u"Id"));
    recordSet->Open();
    EXPECT_EQ(recordSet->GetRecordCount(), RowCount);
}

// More record buffers share a record than an 8-bit count holds: the values stay until the
// last of them lets go.
TEST_F(SmartFetch, ThreeHundredBuffersSharingARecordKeepItsValues) {
    // Above 255, the largest value of an 8-bit count.
    constexpr int Buffers = 300;
    recordSet->Open();
    ASSERT_EQ(Read(Rec(1), NameColumn).AsString(), u"name1");
    // An entry counts from 100, and the live block adds one, which makes 101 before any buffer
    // holds the record.
    EXPECT_EQ(recordSet->GetItemRefCount(Rec(1)), 101u);

    const size_t size = size_t(recordSet->GetRecordSize());
    std::vector<std::vector<uint8_t>> buffers(Buffers, std::vector<uint8_t>(size));
    for (auto& buffer : buffers) {
        // A raw copy carries the record's reference index but is not counted by itself, so AddRef
        // has to follow.
        std::memcpy(buffer.data(), Rec(1), size);
        recordSet->AddRef(buffer.data());
    }
    EXPECT_EQ(recordSet->GetItemRefCount(Rec(1)), 100u + 1 + Buffers);

    // The live block moves on: the record stays loaded for the buffers.
    Read(Rec(90), NameColumn);
    EXPECT_EQ(recordSet->GetFetchState(Rec(1)), 2);
    // Releases 299 of the 300. From 401, the live block's departure takes one and the loop 299,
    // which leaves 101: the base and the last buffer.
    for (int i = 0; i + 1 < Buffers; ++i)
        recordSet->ReleaseRef(buffers[size_t(i)].data(), false, true);
    EXPECT_EQ(recordSet->GetItemRefCount(Rec(1)), 101u);
    EXPECT_EQ(recordSet->GetFetchState(Rec(1)), 2);
    EXPECT_EQ(Read(buffers.back().data(), NameColumn).AsString(), u"name1");
    EXPECT_EQ(Stored(Rec(1), NameColumn).AsString(), u"name1");

    recordSet->ReleaseRef(buffers.back().data(), false, true);
    // With the last holder gone the count is back at its base, and the record gives up its entry,
    // its values and its loaded state.
    EXPECT_EQ(recordSet->GetItemRefIndex(Rec(1)), -1);
    EXPECT_EQ(recordSet->GetFetchState(Rec(1)), 0);
    EXPECT_TRUE(Stored(Rec(1), NameColumn).IsNull());
    EXPECT_EQ(Read(Rec(1), NameColumn).AsString(), u"name1");
}

// A copy in a buffer of a record still waiting for its values takes the fetched record.
TEST_F(SmartFetch, ABufferCopyIsFilledFromItsRecord) {
    recordSet->Open();
    const size_t size = size_t(recordSet->GetRecordSize());
    std::vector<uint8_t> buffer(size);
    // Copied while the record is still waiting, so the buffer has the key but no other values yet.
    std::memcpy(buffer.data(), Rec(30), size);
    recordSet->AddRef(buffer.data());
    EXPECT_EQ(Read(buffer.data(), NameColumn).AsString(), u"name30");
    // Both must share one entry, or releasing the buffer would not be counted for the record.
    EXPECT_EQ(recordSet->GetItemRefIndex(buffer.data()), recordSet->GetItemRefIndex(Rec(30)));
    // The base of 100, one for the live block and one for the buffer.
    EXPECT_EQ(recordSet->GetItemRefCount(Rec(30)), 102u);
    recordSet->ReleaseRef(buffer.data(), false, true);
    EXPECT_EQ(recordSet->GetItemRefCount(Rec(30)), 101u);
}

// The sort compares values straight from the records: every record must have them, and a
// sorted list keeps them all.
TEST_F(SmartFetch, SortingByAFieldNotYetFetchedComparesItsValues) {
    recordSet->Open();
    recordSet->SetIndexFieldNames(u"Amount");
    std::vector<int> expected;
    // Amount is 1000 - Id, so ascending amounts list the Ids from 100 down to 1.
    for (int id = RowCount; id >= 1; --id) expected.push_back(id);
    EXPECT_EQ(Ids(), expected);
    // All 100 records are loaded at once, four times the size of a run. Were the live block still
    // to release runs here, later comparisons would meet cleared values.
    EXPECT_EQ(States(1, RowCount), std::vector<int>(RowCount, 1));
    EXPECT_EQ(Read(Rec(1), AmountColumn).AsInteger(), 900);
}

}  // namespace
}  // namespace dal::test
