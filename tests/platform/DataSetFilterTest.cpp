// Navigation over a filtered dataset at ring sizes 1 and 7, the Find... operations with their
// temporary filter, and where inserted and appended records land.

#include <gtest/gtest.h>

#include <memory>

#include "VectorDataSet.h"

namespace qvtest {
namespace {

// The ring size is set in the constructor, before the link gets a data source, so the dataset
// takes it into account when it opens.
class GridLink : public TDataLink {
public:
    explicit GridLink(int bufferCount) { SetBufferCount(bufferCount); }
};

// Rows with ID 1..14; the filter hides 1, 4, 5 and 14, leaving ten.
struct FilteredData {
    // The component owns the dataset and the data source, which is why both are held as raw
    // pointers. The filter handler is installed here but Filtered stays off, so each test decides
    // when rows are hidden.
    explicit FilteredData(int bufferCount) : owner(std::make_unique<TComponent>(nullptr)) {
        data = new VectorDataSet(owner.get(), {{u"ID", ftInteger}, {u"NAME", ftString, 10}});
        source = new TDataSource(owner.get());
        source->SetDataSet(data);
        link = std::make_unique<GridLink>(bufferCount);
        link->SetDataSource(source);
        data->Open();
        for (int i = 1; i <= 14; ++i)
            data->AppendRecord({Variant(i), Variant(String(u"n") + IntToStr(i))});
        // The handler captures this, so the struct must stay where it was built. It reads the ID
        // through the dataset it is handed and logs it before deciding, so filterSaw also holds
        // the rejected rows.
        data->SetOnFilterRecord([this](TDataSet* ds, bool& accept) {
            int id = ds->FieldByName(u"ID")->GetAsInteger();
            filterSaw.push_back(id);
            accept = id != 1 && id != 4 && id != 5 && id != 14;
        });
    }
    int Id() const { return data->FieldByName(u"ID")->GetAsInteger(); }

    // Declared before link, so the link is destroyed first, while the source it is attached to
    // still exists.
    std::unique_ptr<TComponent> owner;
    VectorDataSet* data;
    TDataSource* source;
    std::unique_ptr<GridLink> link;
    std::vector<int> filterSaw;
};

// The steps run in order on one dataset, and each starts where the previous one stopped, so
// inserting or moving a row changes the results after it.
TEST(DataSetFilter, Navigation_SkipsHiddenRowsAtRingSizesOneAndSeven) {
    struct Step {
        const char* what;
        int move;  // 100 First, -100 Last, else MoveBy
        // Signed count of visible rows actually passed, which can fall short of the request: -5
        // from the second visible row gives -1. First and Last report no count, so their rows hold
        // 0.
        int moved;
        int id;
        int recNo;
        // Reaching an end by an exact move does not raise the flag. Moving by 1 from 12 to 13
        // leaves eof false, and the next attempt, which moves 0, sets it.
        bool bof, eof;
    };
    // The visible IDs are 2, 3, 6, 7, 8, 9, 10, 11, 12 and 13, so recNo counts places in that
    // list. From 3, moving by 2 passes 6 and lands on 7, the fourth.
    const Step steps[] = {
        {"first", 100, 0, 2, 1, true, false},
        {"prior at the start", -1, 0, 2, 1, true, false},
        {"next", 1, 1, 3, 2, false, false},
        {"over the hidden pair", 2, 2, 7, 4, false, false},
        {"past the ring of seven", 5, 5, 12, 9, false, false},
        {"to the last", 1, 1, 13, 10, false, false},
        {"next at the end", 1, 0, 13, 10, false, true},
        {"last", -100, 0, 13, 10, false, true},
        {"back across the ring", -8, -8, 3, 2, false, false},
        {"prior past the start", -5, -1, 2, 1, true, false},
    };
    for (int bufferCount : {1, 7}) {
        SCOPED_TRACE(bufferCount);
        FilteredData d(bufferCount);
        d.data->SetFiltered(true);
        EXPECT_EQ(d.data->GetBufferCount(), bufferCount);
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            int moved = 0;
            if (s.move == 100)
                d.data->First();
            else if (s.move == -100)
                d.data->Last();
            else
                moved = d.data->MoveBy(s.move);
            EXPECT_EQ(moved, s.moved);
            EXPECT_EQ(d.Id(), s.id);
            EXPECT_EQ(d.data->GetRecNo(), s.recNo);
            EXPECT_EQ(d.data->GetRecordCount(), 10);
            EXPECT_EQ(d.data->GetBof(), s.bof);
            EXPECT_EQ(d.data->GetEof(), s.eof);
            // The ring may hold fewer rows than its size, but not more, even though ten rows are
            // visible.
            EXPECT_LE(d.data->GetRingRecordCount(), bufferCount);
        }
        d.data->SetFiltered(false);
        EXPECT_EQ(d.Id(), 1) << "switching the filter re-reads from the first record";
        EXPECT_EQ(d.data->GetRecordCount(), 14);
    }
}

TEST(DataSetFilter, FilterHandler_ReadsTheCandidateNotTheActiveRecord) {
    FilteredData d(1);
    d.data->SetFiltered(true);
    // Turning the filter on has put the dataset on 2, so this step reaches 3, the last visible row
    // before the hidden pair.
    d.data->Next();
    EXPECT_EQ(d.Id(), 3);
    // Drops the candidates seen so far, so that front() below is the first row tested by the next
    // move: 4, then 5, then the accepted 6.
    d.filterSaw.clear();
    d.data->Next();
    // While the active record was 3, the handler read each candidate's own value.
    EXPECT_EQ(d.filterSaw.front(), 4);
    EXPECT_NE(std::find(d.filterSaw.begin(), d.filterSaw.end(), 5), d.filterSaw.end());
    EXPECT_EQ(d.Id(), 6);
    EXPECT_EQ(d.data->GetState(), dsBrowse) << "the filter state was temporary";
}

TEST(DataSetFilter, Find_UsesTheFilterWhileFilteredIsOff) {
    struct Case {
        const char* what;
        int startId;
        // A pointer to member lets one loop body drive the four Find operations.
        bool (TDataSet::*find)();
        bool found;
        int id;
    };
    const Case cases[] = {
        {"first", 5, &TDataSet::FindFirst, true, 2},
        {"last", 5, &TDataSet::FindLast, true, 13},
        {"next skips hidden", 3, &TDataSet::FindNext, true, 6},
        {"prior skips hidden", 6, &TDataSet::FindPrior, true, 3},
        {"next from the last visible", 13, &TDataSet::FindNext, false, 13},
        {"prior from the first visible", 2, &TDataSet::FindPrior, false, 2},
    };
    for (int bufferCount : {1, 7}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at ring " + std::to_string(bufferCount));
            FilteredData d(bufferCount);
            // Filtered is off, so Locate can start on 5, a row the filter would reject.
            ASSERT_TRUE(d.data->Locate(u"ID", Variant(c.startId), 0));
            int scrolls = 0;
            // Hooked up after Locate, so the count covers the Find call alone. A failed Find must
            // leave the record in place and raise no scroll.
            d.data->AfterScroll = [&](TDataSet*) { ++scrolls; };
            EXPECT_EQ((d.data->*c.find)(), c.found);
            EXPECT_EQ(d.data->GetFound(), c.found);
            EXPECT_EQ(d.Id(), c.found ? c.id : c.startId);
            EXPECT_EQ(scrolls, c.found ? 1 : 0);
            EXPECT_FALSE(d.data->GetFiltered());
            // The dataset still browses every row afterwards.
            d.data->Next();
            // The step after a Find shows that hidden rows are reachable again: FindPrior from 6
            // lands on 3, and Next then gives 4, not 6.
            EXPECT_EQ(d.Id(), c.found ? std::min(c.id + 1, 14) : c.startId + 1);
        }
    }
}

TEST(DataSetFilter, InsertAndAppend_LandBeforeTheCurrentAndAtTheEnd) {
    for (int bufferCount : {1, 7}) {
        SCOPED_TRACE(bufferCount);
        FilteredData d(bufferCount);
        // Walks the whole dataset and so loses the current position, which is why it is called
        // last.
        auto ids = [&] {
            std::vector<int> all;
            d.data->First();
            while (!d.data->GetEof()) {
                all.push_back(d.Id());
                d.data->Next();
            }
            return all;
        };
        d.data->First();
        // Five rows on from ID 1 is ID 6. That is slot 5 in a ring of seven and slot 0 in a ring
        // of one.
        d.data->MoveBy(5);
        int activeBefore = d.link->GetActiveRecord();
        d.data->Insert();
        EXPECT_EQ(d.link->GetActiveRecord(), activeBefore) << "the new row takes the slot";
        EXPECT_TRUE(d.data->FieldByName(u"ID")->GetIsNull());
        d.data->FieldByName(u"ID")->SetAsInteger(100);
        d.data->Post();
        EXPECT_EQ(d.Id(), 100);
        // The row that was current before the insert now follows the new one, so 100 sits between
        // 5 and 6.
        d.data->Next();
        EXPECT_EQ(d.Id(), 6);

        d.data->First();
        d.data->Insert();
        d.data->FieldByName(u"ID")->SetAsInteger(200);
        d.data->Post();
        EXPECT_EQ(d.data->GetRecNo(), 1);

        // Moves away from the start, from 200 to 3, so that Append has to leave the current
        // position to reach the end.
        d.data->MoveBy(3);
        d.data->Append();
        EXPECT_EQ(d.link->GetActiveRecord(), bufferCount - 1)
            << "the ring is filled backward from the new last row";
        d.data->FieldByName(u"ID")->SetAsInteger(300);
        d.data->Post();
        EXPECT_EQ(d.Id(), 300);
        std::vector<int> expected = {200, 1, 2, 3, 4, 5, 100, 6, 7, 8, 9, 10, 11, 12, 13, 14, 300};
        EXPECT_EQ(ids(), expected);
    }
}

}  // namespace
}  // namespace qvtest
