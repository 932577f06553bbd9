// The in-memory record list: a model-based random test against a plain vector, the index
// text, sorting and restoring the order, and the cached-update states.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MemDataTestStore.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataList.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

using namespace dal;
using memdata_test::Column;
using platform::String;
using platform::Variant;

namespace {

// A record list over a column list, open from the start.
class ListStore : public memdata_test::ColumnStore<TMemData> {
public:
    explicit ListStore(std::vector<Column> columns = {{u"Id", dtInt32},
                                                      {u"Key", dtInt32},
                                                      {u"Name", dtWStr, 12}})
        : ColumnStore(std::move(columns)) {
        InitFields();
        Open();
    }

    TFieldDesc* Field(int index) const { return FFields->GetItems(index); }

    // A record buffer that releases nothing: the store takes its values on insert.
    struct Buffer {
        std::vector<uint8_t> bytes;
        void* get() { return bytes.data(); }
    };
    Buffer NewRecord() {
        Buffer b;
        b.bytes.assign(size_t(GetRecordSize()), 0);
        InitRecord(b.get(), false);
        return b;
    }
    Buffer Row(int id, int key, const String& name = u"") {
        Buffer b = NewRecord();
        PutFieldAsVariant(Field(0), b.get(), Variant(id));
        PutFieldAsVariant(Field(1), b.get(), Variant(key));
        if (!name.empty() && FFields->Count() > 2)
            PutFieldAsVariant(Field(2), b.get(), Variant(name));
        return b;
    }
    int IntOf(void* record, int field) {
        Variant v;
        GetFieldAsVariant(Field(field), record, v);
        return v.IsNull() ? -1 : v.AsInteger();
    }
    int CurrentId() {
        return CurrentItem != nullptr ? IntOf(TBlockManager::GetRecordPtr(CurrentItem), 0) : -1;
    }
    void Append(int id, int key, const String& name = u"") {
        Buffer b = Row(id, key, name);
        AppendRecord(b.get());
    }
    // The ids of the visible records in order, checking the record numbers on the way.
    std::vector<int> VisibleIds() {
        std::vector<int> ids;
        Buffer b = NewRecord();
        SetToBegin();
        for (GetNextRecord(b.get()); !GetEof(); GetNextRecord(b.get())) {
            ids.push_back(IntOf(b.get(), 0));
            EXPECT_EQ(GetRecordNo(), int(ids.size())) << "record number of id " << ids.back();
        }
        return ids;
    }
    // Edits the current record's key the way the dataset engine does.
    void EditKey(int key) {
        Buffer b = NewRecord();
        GetRecord(b.get());
        EditRecord(b.get());
        PutFieldAsVariant(Field(1), b.get(), Variant(key));
        PostRecord(b.get());
    }
    // Links rows at the end and numbers them, the way a driver's fetch adds a block.
    void FetchRows(const std::vector<std::pair<int, int>>& rows) {
        PItemHeader first = nullptr;
        for (auto [id, key] : rows) {
            Buffer b = Row(id, key);
            PItemHeader item = BlockMan->AllocItem();
            InitItem(item);
            SetToEnd();
            InsertItem(item);
            PutRecord(b.get());
            if (first == nullptr) first = item;
        }
        AssignItemOrders(first, false, false);
    }
    // Hands records to the fetch path's entry as one block.
    void FetchBlock(std::vector<Buffer>& records) {
        std::vector<PItemHeader> items;
        for (Buffer& b : records) {
            PItemHeader item = BlockMan->AllocItem();
            InitItem(item);
            BlockMan->PutRecord(item, b.get());
            items.push_back(item);
        }
        AddFetchedItems(items);
    }
    void FetchBlock(const std::vector<std::pair<int, int>>& rows) {
        std::vector<Buffer> records;
        records.reserve(rows.size());
        for (auto [id, key] : rows) records.push_back(Row(id, key));
        FetchBlock(records);
    }
    // The memory the record-number array holds.
    size_t NumberArrayCapacity() const { return FRecordNoCache.capacity(); }
    // Steps to the record with that number by walking, as reading does, not by its number.
    void WalkTo(int recordNo) {
        Buffer b = NewRecord();
        SetToBegin();
        for (int n = 0; n < recordNo; ++n) GetNextRecord(b.get());
    }
    // Numbers the list again the way a driver may, from the first item on or back from
    // the last visible one, without counting. Numbering from the first item counts from 1
    // and so is right only while no offset carries the numbers.
    void NumberItemsAgain(bool backward) {
        if (!backward) {
            if (FRecordNoOffset == 0) AssignItemOrders(FirstItem, true, false);
            return;
        }
        PItemHeader last = LastItem;
        while (last != nullptr && OmitRecord(last)) last = last->Prev;
        AssignItemOrders(last, true, true);
    }
};

std::vector<int> Ids(std::initializer_list<int> ids) {
    return std::vector<int>(ids);
}

// ---------------------------------------------------------------------------------------
// Model-based random test

struct ModelRow {
    int Id;
    int Key;
    int SavedOrder = 0;
};

struct IndexChoice {
    const char16_t* Text;
    int (*Compare)(const ModelRow&, const ModelRow&);
};

int Sign(int a, int b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

const IndexChoice kIndexes[] = {
    {u"", nullptr},
    {u"Key", [](const ModelRow& a, const ModelRow& b) { return Sign(a.Key, b.Key); }},
    {u"Key DESC", [](const ModelRow& a, const ModelRow& b) { return -Sign(a.Key, b.Key); }},
    {u"Key desc; Id",
     [](const ModelRow& a, const ModelRow& b) {
         int c = -Sign(a.Key, b.Key);
         return c != 0 ? c : Sign(a.Id, b.Id);
     }},
};

class ListModel {
public:
    std::vector<ModelRow> Rows;
    int Index = 0;
    bool OrderSaved = false;
    int LastSavedOrder = 0;
    bool Filtered = false;

    bool Visible(const ModelRow& r) const { return !Filtered || r.Key % 3 != 0; }
    std::vector<int> VisibleIds() const {
        std::vector<int> ids;
        for (const ModelRow& r : Rows)
            if (Visible(r)) ids.push_back(r.Id);
        return ids;
    }
    // The place in the whole list of the visible record with that number.
    size_t PlaceOf(int recordNo) const {
        int n = 0;
        for (size_t i = 0; i < Rows.size(); ++i)
            if (Visible(Rows[i]) && ++n == recordNo) return i;
        return Rows.size();
    }
    size_t PlaceOfId(int id) const {
        for (size_t i = 0; i < Rows.size(); ++i)
            if (Rows[i].Id == id) return i;
        return Rows.size();
    }
    int Compare(const ModelRow& a, const ModelRow& b) const {
        return kIndexes[Index].Compare(a, b);
    }
    // A changed record at place i moves by neighbour swaps; answers its new place.
    size_t Move(size_t i, int hint) {
        if (Index == 0 || hint == 0) return i;
        while (hint < 0 && i > 0 && Compare(Rows[i], Rows[i - 1]) < 0) {
            std::swap(Rows[i], Rows[i - 1]);
            --i;
        }
        while (hint > 0 && i + 1 < Rows.size() && Compare(Rows[i], Rows[i + 1]) > 0) {
            std::swap(Rows[i], Rows[i + 1]);
            ++i;
        }
        return i;
    }
    bool Less(const ModelRow& a, const ModelRow& b) const { return Compare(a, b) < 0; }
    bool Sorted() const {
        return std::is_sorted(Rows.begin(), Rows.end(),
                              [this](const ModelRow& a, const ModelRow& b) { return Less(a, b); });
    }
    // Sorts under the index, first saving the order to go back to when it is removed.
    void Sort() {
        // An empty list has no order to save.
        if (!OrderSaved && !Rows.empty()) {
            for (size_t i = 0; i < Rows.size(); ++i) Rows[i].SavedOrder = int(i) + 1;
            OrderSaved = true;
            LastSavedOrder = int(Rows.size());
        }
        std::stable_sort(Rows.begin(), Rows.end(),
                         [this](const ModelRow& a, const ModelRow& b) { return Less(a, b); });
    }
    void SetIndex(int index) {
        if (index == Index) return;
        Index = index;
        if (Index != 0) {
            Sort();
        } else if (OrderSaved && !Rows.empty()) {
            std::stable_sort(Rows.begin(), Rows.end(), [](const ModelRow& a, const ModelRow& b) {
                if (a.SavedOrder <= 0) return false;
                if (b.SavedOrder <= 0) return true;
                return a.SavedOrder < b.SavedOrder;
            });
            OrderSaved = false;
        }
    }
};

struct HeldBookmark {
    TRecBookmark Bookmark;
    int Id;
};

void RunModel(uint32_t seed, int steps) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto random = [&](int n) { return int(rng() % uint32_t(n)); };
    ListStore store;
    ListModel model;
    std::vector<HeldBookmark> bookmarks;
    int nextId = 1;
    auto alive = [&](int id) { return model.PlaceOfId(id) < model.Rows.size(); };
    auto visibleCount = [&] { return int(model.VisibleIds().size()); };

    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int count = visibleCount();
        int op = random(110);
        if (model.Rows.size() < 8) op = op % 30;  // grow first
        if (model.Rows.size() > 120 && op < 30) op += 30;
        std::string what;
        if (op < 30) {
            // Insert before a visible record, at the end, or at the beginning.
            ModelRow row{nextId++, random(12)};
            ListStore::Buffer b = store.Row(row.Id, row.Key);
            int where = count > 0 ? random(3) : 1;
            size_t place;
            int hint;
            if (where == 0) {
                int recordNo = 1 + random(count);
                store.SetRecordNo(recordNo);
                place = model.PlaceOf(recordNo);
                hint = model.Index != 0 ? model.Compare(row, model.Rows[place]) : 0;
                store.InsertRecord(b.get());
                what = "insert before " + std::to_string(recordNo);
            } else if (where == 1) {
                store.AppendRecord(b.get());
                place = model.Rows.size();
                hint = -1;
                what = "append";
            } else {
                store.SetToBegin();
                store.InsertRecord(b.get());
                place = 0;
                hint = model.Rows.empty() ? -1 : 1;
                what = "insert at the beginning";
            }
            model.Rows.insert(model.Rows.begin() + ptrdiff_t(place), row);
            model.Move(place, hint);
            ASSERT_EQ(store.CurrentId(), row.Id) << what;
        } else if (op < 45 && count > 0) {
            int recordNo = 1 + random(count);
            store.SetRecordNo(recordNo);
            size_t place = model.PlaceOf(recordNo);
            ASSERT_EQ(store.CurrentId(), model.Rows[place].Id);
            store.DeleteRecord();
            model.Rows.erase(model.Rows.begin() + ptrdiff_t(place));
            int expected = place < model.Rows.size() ? model.Rows[place].Id
                                                     : (place > 0 ? model.Rows[place - 1].Id : -1);
            what = "delete " + std::to_string(recordNo);
            ASSERT_EQ(store.CurrentId(), expected) << what;
            if (model.Rows.empty()) {
                ASSERT_TRUE(store.GetBof());
                ASSERT_TRUE(store.GetEof());
            }
        } else if (op < 62 && count > 0) {
            int recordNo = 1 + random(count);
            int key = random(12);
            store.SetRecordNo(recordNo);
            size_t place = model.PlaceOf(recordNo);
            ModelRow changed = model.Rows[place];
            changed.Key = key;
            int hint = model.Index != 0 ? model.Compare(changed, model.Rows[place]) : 0;
            model.Rows[place] = changed;
            model.Move(place, hint);
            store.EditKey(key);
            what = "edit " + std::to_string(recordNo);
            ASSERT_EQ(store.CurrentId(), changed.Id) << what;
        } else if (op < 68) {
            model.Filtered = !model.Filtered;
            if (model.Filtered)
                store.FilterFunc = [&store](void* rec) { return store.IntOf(rec, 1) % 3 != 0; };
            else
                store.FilterFunc = nullptr;
            store.FilterUpdated();
            what = "filter";
        } else if (op < 74) {
            int index = random(4);
            model.SetIndex(index);
            store.SetIndexFieldNames(kIndexes[index].Text);
            what = "index";
        } else if (op < 84 && count > 0) {
            int recordNo = 1 + random(count);
            store.SetRecordNo(recordNo);
            ASSERT_EQ(store.GetRecordNo(), recordNo);
            ASSERT_EQ(store.CurrentId(), model.VisibleIds()[size_t(recordNo) - 1]);
            if (random(2) == 0) {
                HeldBookmark held{{}, store.CurrentId()};
                store.GetBookmark(&held.Bookmark);
                bookmarks.push_back(held);
                if (bookmarks.size() > 12) bookmarks.erase(bookmarks.begin());
            }
            what = "record number";
        } else if (op < 96 && !bookmarks.empty()) {
            HeldBookmark& held = bookmarks[size_t(random(int(bookmarks.size())))];
            HeldBookmark& other = bookmarks[size_t(random(int(bookmarks.size())))];
            std::vector<int> visible = model.VisibleIds();
            if (!visible.empty()) store.SetRecordNo(1);
            int before = store.CurrentId();
            store.SetToBookmark(&held.Bookmark);
            int expected = before;
            if (alive(held.Id))
                expected = held.Id;
            else if (held.Bookmark.Order >= 1 && held.Bookmark.Order <= int(visible.size()))
                expected = visible[size_t(held.Bookmark.Order) - 1];
            what = "go to bookmark";
            ASSERT_EQ(store.CurrentId(), expected) << what;
            bool bothVisible = alive(held.Id) && alive(other.Id) &&
                               model.Visible(model.Rows[model.PlaceOfId(held.Id)]) &&
                               model.Visible(model.Rows[model.PlaceOfId(other.Id)]);
            int compared = store.CompareBookmarks(&held.Bookmark, &other.Bookmark);
            if (bothVisible) {
                ASSERT_EQ(compared,
                          Sign(int(model.PlaceOfId(held.Id)), int(model.PlaceOfId(other.Id))));
            }
            bool valid = store.BookmarkValid(&held.Bookmark);
            if (alive(held.Id) && model.Visible(model.Rows[model.PlaceOfId(held.Id)])) {
                ASSERT_TRUE(valid);
            }
            if (model.Filtered && !alive(held.Id)) {
                ASSERT_FALSE(valid);
            }
        } else if (op >= 106 && model.Rows.size() <= 160) {
            // A fetched block: under an index the list ends as a stable sort of the records
            // it had followed by the block, and the block's saved orders come after all others.
            if (model.Index == 0 && random(3) != 0) {
                const int index = 1 + random(3);
                model.SetIndex(index);
                store.SetIndexFieldNames(kIndexes[index].Text);
            }
            std::vector<std::pair<int, int>> rows;
            for (int n = 1 + random(random(4) == 0 ? 40 : 6); n > 0; --n) {
                ModelRow row{nextId++, random(12)};
                if (model.Index != 0 && model.OrderSaved) row.SavedOrder = ++model.LastSavedOrder;
                model.Rows.push_back(row);
                rows.emplace_back(row.Id, row.Key);
            }
            if (model.Index != 0) model.Sort();
            store.FetchBlock(rows);
            what = "fetch a block";
        } else if (op >= 103 && model.Rows.size() <= 160) {
            // Appends under an index into a list in index order: each record goes after the
            // records it equals, with hidden ones around when the filter is on.
            if (model.Index == 0) {
                const int index = 1 + random(3);
                model.SetIndex(index);
                store.SetIndexFieldNames(kIndexes[index].Text);
            }
            if (!model.Sorted()) {
                // A fetched block is out of order until the list is sorted again.
                model.Sort();
                store.SortItems();
            }
            auto less = [&model](const ModelRow& a, const ModelRow& b) { return model.Less(a, b); };
            for (int n = 1 + random(8); n > 0; --n) {
                ModelRow row{nextId++, random(12)};
                ListStore::Buffer b = store.Row(row.Id, row.Key);
                store.AppendRecord(b.get());
                model.Rows.insert(std::upper_bound(model.Rows.begin(), model.Rows.end(), row, less),
                                  row);
                ASSERT_EQ(store.CurrentId(), row.Id) << "append in index order";
            }
            what = "append in index order";
        } else if (op >= 100 && op < 103 && model.Rows.size() <= 120) {
            std::vector<std::pair<int, int>> rows;
            for (int n = 1 + random(5); n > 0; --n) {
                ModelRow row{nextId++, random(12)};
                model.Rows.push_back(row);
                rows.emplace_back(row.Id, row.Key);
            }
            store.FetchRows(rows);
            what = "fetch";
        } else if (op == 97 || op == 98) {
            store.NumberItemsAgain(op == 98);
            what = op == 98 ? "number backward" : "number forward";
        } else if (op == 99) {
            store.ReorderItems(nullptr, TMemData::ReorderAll);
            what = "number the whole list";
        } else if (op < 97) {
            // A refresh: the records go, the bookmarks taken so far are from another set.
            store.Close();
            store.InitFields();
            store.Open();
            model.Rows.clear();
            model.OrderSaved = false;
            what = "refresh";
        } else {
            continue;
        }
        ASSERT_NO_THROW(store.CheckInvariants()) << "after " << what;
        ASSERT_EQ(store.GetRecordCount(), visibleCount()) << "after " << what;
        ASSERT_EQ(store.VisibleIds(), model.VisibleIds()) << "after " << what;
        if (random(3) == 0) {
            // A search key column of the Key field, as enough searches build it: the next
            // step's CheckInvariants finds it dropped or still true to the records.
            TFieldPlace place;
            ASSERT_TRUE(FieldPlaceOf(store, store.Field(1), place));
            store.CountInPlaceReads(store.Field(1), model.Rows.size());
            const TSearchKeyColumn* column = store.SearchKeyColumnOf(store.Field(1), place);
            ASSERT_NE(column, nullptr);
            ASSERT_EQ(column->Size(), size_t(visibleCount()));
        }
        if (random(4) == 0) {
            int n = 0;
            store.PrepareRecNoCache(n);
            ASSERT_EQ(n, visibleCount());
            if (n > 0) {
                int recordNo = 1 + random(n);
                store.SetRecordNo(recordNo);
                ASSERT_EQ(store.CurrentId(), model.VisibleIds()[size_t(recordNo) - 1])
                    << "through the cache";
            }
        }
    }
}

TEST(TMemDataModel, RandomOperationsMatchAVectorModel) {
    for (uint32_t seed : {1u, 2u, 3u, 20240611u, 987654321u}) {
        RunModel(seed, 3000);
        if (::testing::Test::HasFatalFailure()) {
            std::printf("TMemDataModel failed with seed %u\n", seed);
            return;
        }
    }
}

// A broken list is reported with what is broken, not walked into.
TEST(TMemDataModel, CheckInvariantsNamesTheBrokenPart) {
    // Each break keeps what it changed, so the store is whole again when it is freed.
    class Breakable : public ListStore {
    public:
        void Break(int how) {
            switch (how) {
                case 0:
                    fMend = std::make_unique<platform::Restore<PItemHeader>>(FirstItem->Next->Prev,
                                                                             nullptr);
                    break;
                case 1:
                    fMendCount = std::make_unique<platform::Restore<int32_t>>(FRecordCount,
                                                                              FRecordCount + 1);
                    break;
                case 2:
                    std::swap(FRecordNoCache[0], FRecordNoCache[1]);
                    fSwapped = true;
                    break;
                case 3:
                    fMend =
                        std::make_unique<platform::Restore<PItemHeader>>(LastItem, LastItem->Prev);
                    break;
            }
        }
        void Mend() {
            fMend.reset();
            fMendCount.reset();
            if (fSwapped) std::swap(FRecordNoCache[0], FRecordNoCache[1]);
            fSwapped = false;
        }

    private:
        std::unique_ptr<platform::Restore<PItemHeader>> fMend;
        std::unique_ptr<platform::Restore<int32_t>> fMendCount;
        bool fSwapped = false;
    };
    const char* expected[] = {"does not link back", "record count", "record-number array",
                              "does not end at the last"};
    for (int how = 0; how < int(std::size(expected)); ++how) {
        Breakable store;
        for (int id = 1; id <= 3; ++id) store.Append(id, id);
        ASSERT_NO_THROW(store.CheckInvariants());
        store.Break(how);
        try {
            store.CheckInvariants();
            ADD_FAILURE() << "not noticed: " << expected[how];
        } catch (const platform::EAssertionFailed& e) {
            EXPECT_NE(platform::Utf16ToUtf8(e.Message()).find(expected[how]), std::string::npos)
                << platform::Utf16ToUtf8(e.Message());
        }
        store.Mend();
        EXPECT_NO_THROW(store.CheckInvariants());
    }
}

// ---------------------------------------------------------------------------------------
// Navigation and numbering edge cases

TEST(TMemDataNavigation, EmptyStoreStaysAtBothEnds) {
    ListStore store;
    store.SetToBegin();
    EXPECT_TRUE(store.GetBof());
    EXPECT_TRUE(store.GetEof());
    store.GetNextRecord(nullptr);
    EXPECT_TRUE(store.GetEof());
    EXPECT_EQ(store.GetRecordNo(), 0);
    store.SetRecordNo(1);
    EXPECT_EQ(store.GetCurrentItem(), nullptr);

    store.Append(1, 1);
    store.DeleteRecord();
    EXPECT_TRUE(store.GetBof());
    EXPECT_TRUE(store.GetEof());
    EXPECT_EQ(store.GetRecordCount(), 0);
}

TEST(TMemDataNavigation, FilterHidesRecordsAndRenumbersTheRest) {
    ListStore store;
    for (int id = 1; id <= 5; ++id) store.Append(id, id);
    store.FilterFunc = [&store](void* rec) { return store.IntOf(rec, 0) % 2 == 1; };
    store.FilterUpdated();
    EXPECT_EQ(store.GetRecordCount(), 3);
    EXPECT_EQ(store.VisibleIds(), Ids({1, 3, 5}));
    store.SetRecordNo(3);
    EXPECT_EQ(store.CurrentId(), 5);
}

TEST(TMemDataNavigation, InsertsAtTheFrontShiftTheNumbersOfTheRest) {
    ListStore store;
    for (int id = 1; id <= 9; ++id) store.Append(id, 0);
    store.SetRecordNo(9);
    TRecBookmark last;
    store.GetBookmark(&last);
    for (int id = 10; id < 14; ++id) {
        store.SetRecordNo(1);
        ListStore::Buffer b = store.Row(id, 0);
        store.InsertRecord(b.get());
        EXPECT_EQ(store.GetRecordNo(), 1);
    }
    store.SetToBookmark(&last);
    EXPECT_EQ(store.GetRecordNo(), 13) << "a record not touched by the inserts";
    EXPECT_EQ(store.VisibleIds(), Ids({13, 12, 11, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A list fetched into an empty store and only read holds no record-number array: its numbers
// stay in the records. Whatever first needs the array (a jump by number, an insert, a delete,
// a filter, an index, a search) builds it; a bookmark finds its record without it. Every
// number stays right on the way.
TEST(TMemDataNavigation, AFetchedListBuildsItsNumberArrayOnlyWhenSomethingNeedsIt) {
    struct Step {
        const char* What;
        std::function<void(ListStore&)> Do;
        std::vector<int> Ids;
        bool Builds = true;
    };
    std::vector<int> all(40);
    for (int i = 0; i < 40; ++i) all[size_t(i)] = i + 1;
    auto without = [&all](int id) {
        std::vector<int> ids = all;
        ids.erase(std::find(ids.begin(), ids.end(), id));
        return ids;
    };
    auto withBefore = [&all](int id, int before) {
        std::vector<int> ids = all;
        ids.insert(std::find(ids.begin(), ids.end(), before), id);
        return ids;
    };
    std::vector<int> odd, byKey = all, appended = all;
    appended.push_back(99);
    for (int id : all)
        if (id % 2 == 1) odd.push_back(id);
    // The keys run backwards, so the index reverses the list.
    std::reverse(byKey.begin(), byKey.end());
    const Step steps[] = {
        {"a jump by number", [](ListStore& s) { s.SetRecordNo(30); }, all},
        {"a delete",
         [](ListStore& s) {
             s.WalkTo(10);
             s.DeleteRecord();
         },
         without(10)},
        {"an insert",
         [](ListStore& s) {
             s.WalkTo(10);
             ListStore::Buffer b = s.Row(99, 0);
             s.InsertRecord(b.get());
         },
         withBefore(99, 10)},
        {"an append", [](ListStore& s) { s.Append(99, 0); }, appended},
        {"a filter",
         [](ListStore& s) {
             s.FilterFunc = [&s](void* rec) { return s.IntOf(rec, 0) % 2 == 1; };
             s.FilterUpdated();
         },
         odd},
        {"an index", [](ListStore& s) { s.SetIndexFieldNames(u"Key"); }, byKey},
        {"a search by place",
         [](ListStore& s) {
             int count = 0;
             s.PrepareRecNoCache(count);
         },
         all},
        {"a bookmark",
         [](ListStore& s) {
             s.WalkTo(25);
             TRecBookmark mark;
             s.GetBookmark(&mark);
             s.WalkTo(3);
             s.SetToBookmark(&mark);
             EXPECT_EQ(s.CurrentId(), 25);
         },
         all, false},
    };
    std::vector<std::pair<int, int>> rows;
    rows.reserve(all.size());
    for (int id : all) rows.emplace_back(id, 100 - id);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.What);
        ListStore store;
        store.FetchBlock(std::vector(rows.begin(), rows.begin() + 25));
        store.FetchBlock(std::vector(rows.begin() + 25, rows.end()));
        EXPECT_EQ(store.VisibleIds(), all);
        EXPECT_EQ(store.GetRecordCount(), 40);
        EXPECT_EQ(store.NumberArrayCapacity(), 0u) << "fetched and read";
        ASSERT_NO_THROW(store.CheckInvariants());

        step.Do(store);
        ASSERT_NO_THROW(store.CheckInvariants());
        EXPECT_EQ(store.NumberArrayCapacity() > 0, step.Builds);
        EXPECT_EQ(store.GetRecordCount(), int(step.Ids.size()));
        EXPECT_EQ(store.VisibleIds(), step.Ids);
        store.SetRecordNo(int(step.Ids.size()));
        EXPECT_EQ(store.CurrentId(), step.Ids.back());
    }
}

// Fetches the rows it still has in blocks of three when asked, as a driver's record set does.
class FetchingStore : public ListStore {
public:
    int pending = 0;

    bool Fetch(bool) override {
        if (pending == 0) return false;
        std::vector<std::pair<int, int>> rows;
        for (int n = std::min(pending, 3); n > 0; --n, --pending, ++fNextId)
            rows.emplace_back(fNextId, fNextId);
        PItemHeader current = CurrentItem;
        const bool bof = FBOF, eof = FEOF;
        FetchRows(rows);
        CurrentItem = current;
        FBOF = bof;
        FEOF = eof;
        return true;
    }

private:
    int fNextId = 100;
};

TEST(TMemDataNavigation, PositioningBeyondTheFetchedRowsFetchesMore) {
    for (bool storedNumbers : {false, true}) {
        SCOPED_TRACE(storedNumbers ? "numbers stored in the items" : "lazy numbers");
        FetchingStore store;
        for (int id = 1; id <= 2; ++id) store.Append(id, id);
        if (storedNumbers) store.NumberItemsAgain(true);
        store.pending = 7;
        store.SetRecordNo(6);
        EXPECT_EQ(store.CurrentId(), 103);
        EXPECT_EQ(store.GetRecordNo(), 6);
        EXPECT_EQ(store.GetRecordCount(), 8) << "two blocks fetched";
        store.SetRecordNo(20);
        EXPECT_EQ(store.CurrentId(), 103) << "no such record: the position stays";
        EXPECT_EQ(store.GetRecordCount(), 9);
        EXPECT_EQ(store.VisibleIds(), Ids({1, 2, 100, 101, 102, 103, 104, 105, 106}));
    }
}

TEST(TMemDataNavigation, HookFailureLeavesTheListUnchanged) {
    ListStore store;
    store.Append(1, 1);
    store.Append(2, 2);
    store.SetRecordNo(1);
    store.OnAppend = store.OnUpdate =
        store.OnDelete = [] { throw platform::Exception(u"refused"); };
    ListStore::Buffer b = store.Row(3, 3);
    EXPECT_THROW(store.InsertRecord(b.get()), platform::Exception);
    EXPECT_THROW(store.EditKey(9), platform::Exception);
    EXPECT_THROW(store.DeleteRecord(), platform::Exception);
    EXPECT_EQ(store.CurrentId(), 1);
    EXPECT_EQ(store.VisibleIds(), Ids({1, 2}));
    store.SetRecordNo(1);
    EXPECT_EQ(store.IntOf(TBlockManager::GetRecordPtr(store.GetCurrentItem()), 1), 1);
}

TEST(TMemDataBookmarks, StaleBookmarkFallsBackToItsRecordNumber) {
    ListStore store;
    for (int id = 1; id <= 4; ++id) store.Append(id, id);
    store.SetRecordNo(3);
    TRecBookmark taken;
    store.GetBookmark(&taken);
    TRecBookmark deleted;
    store.SetRecordNo(2);
    store.GetBookmark(&deleted);
    store.DeleteRecord();
    // The deleted record's item is gone; its bookmark still names record 2.
    store.SetRecordNo(1);
    store.SetToBookmark(&deleted);
    EXPECT_EQ(store.CurrentId(), 3);
    EXPECT_EQ(store.CompareBookmarks(&deleted, &taken), -1) << "by the saved numbers 2 and 3";

    store.Close();
    store.InitFields();
    store.Open();
    for (int id = 10; id < 15; ++id) store.Append(id, id);
    store.SetRecordNo(1);
    store.SetToBookmark(&taken);
    EXPECT_EQ(store.CurrentId(), 12) << "a bookmark from before the refresh goes by number";
    EXPECT_TRUE(store.BookmarkValid(&taken));
    EXPECT_FALSE(store.BookmarkValid(nullptr));
    EXPECT_EQ(store.CompareBookmarks(nullptr, &taken), 1);
    EXPECT_EQ(store.CompareBookmarks(nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------------------
// Index text

struct IndexTextCase {
    const char16_t* Text;
    const char* Error;  // nullptr: accepted
    std::vector<int> Order;
};

TEST(TMemDataIndex, IndexTextTable) {
    // Names chosen so that case decides: "b" < "B" only case-sensitively.
    const IndexTextCase cases[] = {
        {u"Name DESC CIS; Id", nullptr, {2, 4, 1, 3, 5}},
        {u"Name desc cis;Id", nullptr, {2, 4, 1, 3, 5}},
        {u";;Key,,Id;", nullptr, {3, 4, 5, 1, 2}},
        {u"Key ASC; Id DESC", nullptr, {5, 4, 3, 2, 1}},
        {u"[First Name]; Id", nullptr, {5, 4, 3, 2, 1}},
        {u"'Key';\"Id\" DESC", nullptr, {5, 4, 3, 2, 1}},
        {u"Name BIN; Id", nullptr, {5, 3, 4, 1, 2}},
        {u"Key\t;\r\nId\tDESC", nullptr, {5, 4, 3, 2, 1}},
        {u"Key /* Id */", "Invalid IndexFieldNames format!", {}},
        {u"Key\x01", "Invalid IndexFieldNames format!", {}},
        {u"Name ASC DESC", "Invalid IndexFieldNames format!", {}},
        {u"Name CIS BIN", "Invalid IndexFieldNames format!", {}},
        {u"Name FAST", "Invalid IndexFieldNames format!", {}},
        {u"Name = 1", "Invalid IndexFieldNames format!", {}},
        {u"Name 'x'", "Invalid IndexFieldNames format!", {}},
        {u"AND", "Invalid IndexFieldNames format!", {}},
        {u"Nope", "Field Nope not found", {}},
        {u"Id; First Name", "Field First not found", {}},
        {u"[]", "Field  not found", {}},
    };
    for (const IndexTextCase& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.Text));
        ListStore store(
            {{u"Id", dtInt32}, {u"Key", dtInt32}, {u"Name", dtWStr, 8}, {u"First Name", dtInt32}});
        struct Row {
            int id, key;
            const char16_t* name;
            int first;
        };
        for (Row r : {Row{1, 2, u"b", 40}, Row{2, 2, u"c", 30}, Row{3, 1, u"B", 20},
                      Row{4, 1, u"C", 10}, Row{5, 1, u"A", 0}}) {
            ListStore::Buffer b = store.Row(r.id, r.key, r.name);
            store.PutFieldAsVariant(store.Field(3), b.get(), Variant(r.first));
            store.AppendRecord(b.get());
        }
        if (c.Error == nullptr) {
            store.SetIndexFieldNames(c.Text);
            EXPECT_EQ(store.VisibleIds(), c.Order);
        } else {
            try {
                store.SetIndexFieldNames(c.Text);
                ADD_FAILURE() << "accepted";
            } catch (const platform::Exception& e) {
                EXPECT_EQ(platform::Utf16ToUtf8(e.Message()), c.Error);
            }
            EXPECT_EQ(store.GetIndexFieldNames(), c.Text) << "the text stays set";
            EXPECT_EQ(store.VisibleIds(), Ids({1, 2, 3, 4, 5})) << "the list is not sorted";
        }
    }
}

TEST(TMemDataIndex, NullsFirstAscendingAndLastDescending) {
    ListStore store;
    store.Append(1, 5);
    ListStore::Buffer b = store.NewRecord();
    store.PutFieldAsVariant(store.Field(0), b.get(), Variant(2));
    store.AppendRecord(b.get());
    store.Append(3, 1);
    store.SetIndexFieldNames(u"Key");
    EXPECT_EQ(store.VisibleIds(), Ids({2, 3, 1}));
    store.SetIndexFieldNames(u"Key DESC");
    EXPECT_EQ(store.VisibleIds(), Ids({1, 3, 2}));
}

TEST(TMemDataIndex, ClearingTheIndexRestoresTheOrderIncludingHiddenRecords) {
    ListStore store;
    for (int id : {4, 1, 5, 2, 3}) store.Append(id, id);
    store.FilterFunc = [&store](void* rec) { return store.IntOf(rec, 0) != 5; };
    store.FilterUpdated();
    store.SetIndexFieldNames(u"Key");
    EXPECT_EQ(store.VisibleIds(), Ids({1, 2, 3, 4}));
    store.Append(0, 0);  // added after the sort: sorted in, and last once the index goes
    store.SetIndexFieldNames(u"Key DESC");
    EXPECT_EQ(store.VisibleIds(), Ids({4, 3, 2, 1, 0}));
    store.SetIndexFieldNames(u"");
    EXPECT_EQ(store.VisibleIds(), Ids({4, 1, 2, 3, 0}));
    store.FilterFunc = nullptr;
    store.FilterUpdated();
    EXPECT_EQ(store.VisibleIds(), Ids({4, 1, 5, 2, 3, 0}));
}

TEST(TMemDataIndex, EqualRecordStaysWhereItWasInserted) {
    ListStore store;
    for (int id = 1; id <= 3; ++id) store.Append(id, 7);
    store.SetIndexFieldNames(u"Key");
    store.SetRecordNo(2);
    ListStore::Buffer b = store.Row(9, 7);
    store.InsertRecord(b.get());
    EXPECT_EQ(store.GetRecordNo(), 2);
    EXPECT_EQ(store.VisibleIds(), Ids({1, 9, 2, 3}));
}

// A record placed under the index in a list already in index order costs a few comparisons,
// not one per record passed, and lands where a sort of the same records puts it.
TEST(TMemDataIndex, PlacingARecordInAnOrderedListTakesLogarithmicComparisons) {
    class CountingStore : public ListStore {
    public:
        mutable int Comparisons = 0;
        TCompareOptions GetSortOptions(TSortType sortType) const override {
            ++Comparisons;
            return ListStore::GetSortOptions(sortType);
        }
    };
    constexpr int kCount = 2048;
    constexpr int kBound = 2 * 12;  // two searches' worth of log2(kCount) + 1
    const struct {
        const char* name;
        const char16_t* index;
        bool filtered;
    } cases[] = {{"ascending", u"Key", false},
                 {"descending", u"Key DESC", false},
                 {"ascending, every fifth key hidden", u"Key", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingStore store;
        store.SetIndexFieldNames(c.index);
        if (c.filtered) {
            store.FilterFunc = [&store](void* rec) { return store.IntOf(rec, 1) % 5 != 0; };
            store.FilterUpdated();
        }
        for (int id = 1; id <= kCount; ++id) {
            const int key = int((uint32_t(id) * 2654435761u) % 1000u);
            store.Comparisons = 0;
            store.Append(id, key);
            ASSERT_LE(store.Comparisons, kBound) << "append of id " << id;
        }
        // The middle record moves to the other end and back.
        store.SetRecordNo(store.GetRecordCount() / 2);
        const int id = store.CurrentId();
        for (int key : {-1, 5001}) {
            store.Comparisons = 0;
            store.EditKey(key);
            ASSERT_LE(store.Comparisons, kBound + 2) << "edit to " << key;
            ASSERT_EQ(store.CurrentId(), id);
        }
        const std::vector<int> placed = store.VisibleIds();
        // The same records sorted at once are in the same order.
        store.SetIndexFieldNames(u"");
        store.SetIndexFieldNames(c.index);
        EXPECT_EQ(store.VisibleIds(), placed);
        ASSERT_NO_THROW(store.CheckInvariants());
    }
}

// Records of an id, a key of the given type and a name, with the Null order switchable.
class KeyStore : public ListStore {
public:
    explicit KeyStore(uint16_t keyType)
        : ListStore({{u"Id", dtInt32}, {u"Key", keyType}, {u"Name", dtWStr, 12}}) {}
    bool InvertNulls = false;
    TCompareOptions GetSortOptions(TSortType sortType) const override {
        const TCompareOptions options = ListStore::GetSortOptions(sortType);
        return InvertNulls ? TCompareOptions(options | coInvertNullOrder) : options;
    }
};

// Records appended one by one under the index, and keys edited afterwards, stand where one
// stable sort of the same records puts them, whatever the key type, the order, the text
// mode and the place of Nulls.
TEST(TMemDataIndex, AppendedAndEditedRecordsTakeTheOrderOfOneSort) {
    const char16_t* const names[] = {u"a", u"A", u"b", u"B", u"ab", u"aB", u"Ab", u""};
    const uint16_t keyTypes[] = {dtInt32, dtInt16, dtInt64, dtUInt32};
    // The last has more columns than the comparison keeps beside it.
    const char16_t* const indexes[] = {u"Key",
                                       u"Key DESC",
                                       u"Name CIS",
                                       u"Name BIN; Key DESC",
                                       u"Key; Name DESC",
                                       u"Name CIS; Key DESC; Name BIN; Key; Id DESC"};
    for (uint16_t keyType : keyTypes)
        for (const char16_t* index : indexes)
            for (bool invertNulls : {false, true}) {
                SCOPED_TRACE("key type " + std::to_string(keyType) + ", " +
                             platform::Utf16ToUtf8(index) + (invertNulls ? ", Nulls last" : ""));
                // placed keeps the index throughout; sorted gets it once all are in.
                KeyStore placed(keyType), sorted(keyType);
                for (KeyStore* store : {&placed, &sorted}) store->InvertNulls = invertNulls;
                placed.SetIndexFieldNames(index);
                std::mt19937 rng(11);
                for (int id = 1; id <= 120; ++id) {
                    const bool null = rng() % 6 == 0;
                    const int key = int(rng() % 9) * 300;
                    const char16_t* name = names[rng() % 8];
                    for (KeyStore* store : {&placed, &sorted}) {
                        ListStore::Buffer b = store->NewRecord();
                        store->PutFieldAsVariant(store->Field(0), b.get(), Variant(id));
                        // Few distinct keys, so that equal records keep their arrival order.
                        if (!null) store->PutFieldAsVariant(store->Field(1), b.get(), Variant(key));
                        if (*name != 0)
                            store->PutFieldAsVariant(store->Field(2), b.get(),
                                                     Variant(String(name)));
                        store->AppendRecord(b.get());
                    }
                }
                for (int edit = 0; edit < 30; ++edit) {
                    const int id = 1 + int(rng() % 120u);
                    const std::vector<int> ids = placed.VisibleIds();
                    placed.SetRecordNo(1 +
                                       int(std::find(ids.begin(), ids.end(), id) - ids.begin()));
                    sorted.SetRecordNo(id);  // still in arrival order
                    // A key no other record holds: its place does not depend on arrival.
                    for (KeyStore* store : {&placed, &sorted}) store->EditKey(edit * 300 + 150);
                }
                ASSERT_NO_THROW(placed.CheckInvariants());
                sorted.SetIndexFieldNames(index);
                EXPECT_EQ(placed.VisibleIds(), sorted.VisibleIds());
            }
}

// Records appended one by one under the index go behind the records equal to them, as a
// multiset inserts; runs of appends that land in the middle wait outside the record-number
// array and are merged into it, so the list, the numbers and the invariants are checked with
// and without reading numbers in between, through deletes and edits of waiting records. A
// number read between appends comes from the counts of waiting records, merging nothing;
// after any other change it merges them first.
TEST(TMemDataIndex, AppendsMatchAMultisetOfTheSameKeys) {
    const struct {
        const char* name;
        const char16_t* index;
        bool descending;
        bool filtered;  // keys divisible by 5 hidden
    } cases[] = {{"ascending", u"Key", false, false},
                 {"descending", u"Key DESC", true, false},
                 {"ascending, filtered", u"Key", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct Entry {
            int Key, Id;
        };
        const bool descending = c.descending;
        auto before = [descending](const Entry& a, const Entry& b) {
            return descending ? a.Key > b.Key : a.Key < b.Key;
        };
        std::multiset<Entry, decltype(before)> model(before);
        ListStore store;
        store.SetIndexFieldNames(c.index);
        if (c.filtered) {
            store.FilterFunc = [&store](void* rec) { return store.IntOf(rec, 1) % 5 != 0; };
            store.FilterUpdated();
        }
        // The visible ids by the links alone: reading no number leaves waiting records waiting.
        auto linkedIds = [&store] {
            std::vector<int> ids;
            store.SetToBegin();
            for (store.GetNextRecord(nullptr); !store.GetEof(); store.GetNextRecord(nullptr))
                ids.push_back(store.CurrentId());
            return ids;
        };
        auto modelIds = [&model] {
            std::vector<int> ids;
            for (const Entry& e : model) ids.push_back(e.Id);
            return ids;
        };
        // Goes to the n-th visible record by the links.
        auto walkTo = [&store](size_t n) {
            store.SetToBegin();
            store.GetNextRecord(nullptr);
            while (n-- > 0) store.GetNextRecord(nullptr);
        };
        std::mt19937 rng(5);
        int nextId = 1, run = 0, runKey = 0, editKey = 1001;
        for (int step = 0; step < 2500; ++step) {
            const uint32_t op = rng() % 100;
            if (op < 85 || model.size() < 10) {
                // Random keys with many equal ones, or a run: descending, ascending, or
                // converging from both ends, each key landing between the two before it.
                if (run == 0 && rng() % 40 == 0) {
                    run = int(rng() % 150) + 20;
                    runKey = int(rng() % 3) - 1;
                }
                int key = int(rng() % 40);
                if (run != 0) {
                    const int converging = run % 2 == 0 ? 550 - run / 2 : 551 + run / 2;
                    key = runKey < 0 ? 900 - run : runKey > 0 ? 100 + run / 2 : converging;
                }
                run = run > 0 ? run - 1 : 0;
                const int id = nextId++;
                store.Append(id, key);
                if (!c.filtered || key % 5 != 0) {
                    const auto at = model.insert({key, id});
                    // Every other append reads the new record's number, as a dataset does
                    // after a post, while records before it may still wait.
                    if (rng() % 2 == 0) {
                        ASSERT_EQ(store.GetRecordNo(), int(std::distance(model.begin(), at)) + 1)
                            << "step " << step;
                    }
                }
            } else if (op < 93) {
                // Delete a visible record found by the links (it may be waiting).
                const size_t n = rng() % model.size();
                walkTo(n);
                const int id = store.CurrentId();
                store.DeleteRecord();
                auto it = std::find_if(model.begin(), model.end(),
                                       [id](const Entry& e) { return e.Id == id; });
                ASSERT_NE(it, model.end());
                model.erase(it);
            } else if (op < 98) {
                // Edit a record to a key no other record holds.
                const size_t n = rng() % model.size();
                walkTo(n);
                const int id = store.CurrentId();
                store.EditKey(editKey);
                auto it = std::find_if(model.begin(), model.end(),
                                       [id](const Entry& e) { return e.Id == id; });
                ASSERT_NE(it, model.end());
                model.erase(it);
                model.insert({editKey, id});
                do editKey += 2;
                while (editKey % 5 == 0);
            } else {
                // Every record's number read in a walk.
                ASSERT_EQ(store.VisibleIds(), modelIds()) << "step " << step;
            }
            ASSERT_NO_THROW(store.CheckInvariants()) << "step " << step;
            ASSERT_EQ(store.GetRecordCount(), int(model.size())) << "step " << step;
            if (step % 25 == 0) {
                ASSERT_EQ(linkedIds(), modelIds()) << "step " << step;
            }
        }
        EXPECT_EQ(linkedIds(), modelIds());
        EXPECT_EQ(store.VisibleIds(), modelIds());
        ASSERT_NO_THROW(store.CheckInvariants());
    }
}

// A list sorted by "Key" beside a model of it: records land one by one, each checked to be
// the current record with the number the model gives it. Equal keys differ by id only: model
// pairs of the same key sort by id, which is the order appends give them.
struct LandingList {
    ListStore store;
    std::multiset<std::pair<int, int>> model;
    int nextId = 1;

    LandingList() { store.SetIndexFieldNames(u"Key"); }
    // A record appended, or inserted with the list at its start, and its number checked.
    void Land(int key, bool atStart = false) {
        const int id = nextId++;
        if (atStart) {
            ListStore::Buffer b = store.Row(id, key);
            store.SetToBegin();
            store.InsertRecord(b.get());
        } else {
            store.Append(id, key);
        }
        const auto at = model.insert({key, id});
        ASSERT_EQ(store.CurrentId(), id);
        ASSERT_EQ(store.GetRecordNo(), int(std::distance(model.begin(), at)) + 1)
            << "key " << key << ", id " << id;
    }
    std::vector<int> ModelIds() const {
        std::vector<int> ids;
        for (const auto& entry : model) ids.push_back(entry.second);
        return ids;
    }
};

// Many records in a row that go into one place of a long list wait there together: keys that
// come in descending go before all of them, ascending keys inserted at the start after all of
// them, and keys equal to one another behind each other; keys that land between them or
// converge from both ends, one by one or two by two, are walked to. Each must still land in its
// place and show its number, and the merges must number every one of them.
TEST(TMemDataIndex, RunsIntoOnePlaceLandInOrderWithTheirNumbers) {
    LandingList list;
    ListStore& store = list.store;
    // Numbered records 0, 1000, ..., 599000 for the runs to land between.
    for (int i = 0; i < 600; ++i) {
        const int id = list.nextId++;
        store.Append(id, (i * 7 % 600) * 1000);
        list.model.insert({(i * 7 % 600) * 1000, id});
    }
    ASSERT_EQ(store.VisibleIds().size(), list.model.size());
    // Every one of them numbered, none waiting.
    int count = 0;
    store.PrepareRecNoCache(count);
    for (int round = 0; round < 3; ++round) {
        const int base = 200000 * round + 500;
        // Descending appends into one gap.
        for (int k = 400; k > 0; --k) ASSERT_NO_FATAL_FAILURE(list.Land(base + k));
        // Equal keys appended into one gap.
        for (int k = 0; k < 400; ++k) ASSERT_NO_FATAL_FAILURE(list.Land(base + 100000));
        // Keys that converge from both ends of a gap: each lands in the middle of those that
        // came before it.
        for (int k = 0; k < 400; ++k)
            ASSERT_NO_FATAL_FAILURE(list.Land(base + 60000 + (k % 2 == 0 ? k / 2 : 499 - k / 2)));
        // Keys that converge two by two: each record goes past the records equal to it.
        for (int k = 0; k < 400; ++k) {
            const int step = k / 4;
            ASSERT_NO_FATAL_FAILURE(list.Land(base + 70000 + (k % 2 == 0 ? step : 499 - step)));
        }
        // Keys inserted at the start of the list move forward into one gap, below the next
        // thousand: ascending even ones past all the ones before them, then descending odd
        // ones between them.
        for (int k = 1; k <= 240; ++k)
            ASSERT_NO_FATAL_FAILURE(list.Land(base + 50000 + 2 * k, true));
        for (int k = 240; k > 0; --k)
            ASSERT_NO_FATAL_FAILURE(list.Land(base + 50000 + 2 * k - 1, true));
        ASSERT_NO_THROW(store.CheckInvariants()) << "round " << round;
    }
    EXPECT_EQ(store.VisibleIds(), list.ModelIds());
    ASSERT_NO_THROW(store.CheckInvariants());
}

// Appends that converge from both ends of one gap land beside the one before them, and are
// placed, filed and numbered from it. Any other change in between makes the next append find
// its place afresh: here a numbered record deleted before the gap moves every gap after it by
// one, and a record for the next gap must still go behind that gap's numbered record.
TEST(TMemDataIndex, ConvergingAppendsStartFromTheLastOneUntilSomethingElseChanges) {
    LandingList list;
    // Numbered records 0, 1000, ..., 299000: enough of them that a record landing between two
    // waits to be numbered.
    for (int i = 0; i < 300; ++i) ASSERT_NO_FATAL_FAILURE(list.Land(i * 1000));
    for (int k = 0; k < 40; ++k)
        ASSERT_NO_FATAL_FAILURE(list.Land(5000 + (k % 2 == 0 ? 1 + k / 2 : 999 - k / 2)));
    list.store.SetToBegin();
    list.store.GetNextRecord(nullptr);
    list.store.DeleteRecord();
    list.model.erase(list.model.begin());
    ASSERT_NO_FATAL_FAILURE(list.Land(6500));
    ASSERT_NO_FATAL_FAILURE(list.Land(5500));
    EXPECT_EQ(list.store.VisibleIds(), list.ModelIds());
    ASSERT_NO_THROW(list.store.CheckInvariants());
}

// Under one integer column the numbered records' keys stand in an array beside the records
// (see TIndexKeyArray), carried along by appends, edits, deletes, merges of waiting records and
// visibility changes, and rebuilt after anything else. Against a model of the list: appends of
// many equal keys, Nulls and the extremes of each width (a Null and the least or greatest
// value share a key), edits, deletes, a filter, switching the order, with CheckInvariants
// comparing the keys with the records after every step; the keys must be in use for most of it.
TEST(TMemDataIndex, IndexKeysFollowTheRecordsThroughEveryChange) {
    struct Rec {
        int Id;
        bool Null;
        long long Value;
    };
    const struct {
        uint16_t type;
        long long low, high;
    } keyTypes[] = {{dtInt32, INT32_MIN, INT32_MAX},
                    {dtInt16, INT16_MIN, INT16_MAX},
                    {dtInt64, INT64_MIN, INT64_MAX},
                    {dtUInt32, 0, UINT32_MAX}};
    for (const auto& keyType : keyTypes)
        for (bool nullsLast : {false, true}) {
            SCOPED_TRACE("key type " + std::to_string(keyType.type) +
                         (nullsLast ? ", Nulls last" : ""));
            // A few values taken often: the extremes, their neighbours and the middle.
            const long long middle = keyType.low < 0 ? 0 : keyType.high / 2;
            const long long values[] = {keyType.low, keyType.low + 1,  middle - 1,  middle,
                                        middle + 1,  keyType.high - 1, keyType.high};
            KeyStore store(keyType.type);
            store.InvertNulls = nullsLast;
            bool descending = false;
            store.SetIndexFieldNames(u"Key");
            bool filtered = false;
            std::vector<Rec> model;  // every record, hidden ones too, in list order
            auto compare = [&](const Rec& a, const Rec& b) {
                int result;
                if (a.Null || b.Null)
                    result = a.Null == b.Null ? 0 : (a.Null != nullsLast ? -1 : 1);
                else
                    result = a.Value < b.Value ? -1 : (a.Value > b.Value ? 1 : 0);
                return descending ? -result : result;
            };
            auto less = [&](const Rec& a, const Rec& b) { return compare(a, b) < 0; };
            auto visible = [&](const Rec& r) { return !filtered || r.Null || r.Id % 4 != 0; };
            auto modelIds = [&] {
                std::vector<int> ids;
                for (const Rec& r : model)
                    if (visible(r)) ids.push_back(r.Id);
                return ids;
            };
            auto bufferOf = [&store](const Rec& r) {
                ListStore::Buffer b = store.NewRecord();
                store.PutFieldAsVariant(store.Field(0), b.get(), Variant(r.Id));
                if (!r.Null) store.PutFieldAsVariant(store.Field(1), b.get(), Variant(r.Value));
                return b;
            };
            std::mt19937 rng(17);
            auto randomRec = [&](int id) {
                const uint32_t pick = rng() % 10;
                return Rec{id, pick == 0, pick < 8 ? values[pick % 7] : middle + int(rng() % 50)};
            };
            // The place in the model of the visible record with that number.
            auto placeOf = [&](size_t number) {
                size_t seen = 0;
                for (size_t i = 0; i < model.size(); ++i)
                    if (visible(model[i]) && ++seen == number) return i;
                return model.size();
            };
            int nextId = 1, inStep = 0;
            const int steps = 1500;
            for (int step = 0; step < steps; ++step) {
                SCOPED_TRACE("step " + std::to_string(step));
                const uint32_t op = rng() % 100;
                const size_t count = modelIds().size();
                if (op < 74 || count < 5) {
                    const Rec r = randomRec(nextId++);
                    ListStore::Buffer b = bufferOf(r);
                    store.AppendRecord(b.get());
                    model.insert(std::upper_bound(model.begin(), model.end(), r, less), r);
                } else if (op < 82) {
                    const size_t number = 1 + rng() % count;
                    store.SetRecordNo(int(number));
                    store.DeleteRecord();
                    model.erase(model.begin() + ptrdiff_t(placeOf(number)));
                } else if (op < 86) {
                    // An edit moves the record by neighbour steps: back behind the records it
                    // equals, forward ahead of them.
                    const size_t number = 1 + rng() % count;
                    size_t at = placeOf(number);
                    Rec changed = randomRec(model[at].Id);
                    const int hint = compare(changed, model[at]);
                    store.SetRecordNo(int(number));
                    ListStore::Buffer b = bufferOf(changed);
                    store.EditRecord(b.get());
                    store.PostRecord(b.get());
                    model[at] = changed;
                    while (hint < 0 && at > 0 && less(model[at], model[at - 1])) {
                        std::swap(model[at], model[at - 1]);
                        --at;
                    }
                    while (hint > 0 && at + 1 < model.size() && less(model[at + 1], model[at])) {
                        std::swap(model[at], model[at + 1]);
                        ++at;
                    }
                } else if (op < 89) {
                    filtered = !filtered;
                    if (filtered)
                        store.FilterFunc = [&store](void* rec) {
                            Variant v;
                            store.GetFieldAsVariant(store.Field(1), rec, v);
                            return v.IsNull() || store.IntOf(rec, 0) % 4 != 0;
                        };
                    else
                        store.FilterFunc = nullptr;
                    store.FilterUpdated();
                } else if (op < 91) {
                    descending = !descending;
                    store.SetIndexFieldNames(descending ? u"Key DESC" : u"Key");
                    std::stable_sort(model.begin(), model.end(), less);
                } else {
                    ASSERT_EQ(store.VisibleIds(), modelIds());
                }
                ASSERT_NO_THROW(store.CheckInvariants());
                if (store.IndexKeysInStep()) ++inStep;
            }
            EXPECT_EQ(store.VisibleIds(), modelIds());
            // A moved edit, a filter and an order renumber the list and drop the keys; the
            // searches since rebuild them.
            EXPECT_GT(inStep, steps / 8) << "the keys were rebuilt too seldom to be tested";
        }
}

// Fetched blocks merged under the index give the order of one stable sort over every record
// in fetch order, whatever the compare options, the filter and the block size; removing the
// index gives back the fetch order.
TEST(TMemDataIndex, FetchedBlocksMergeIntoTheOrderOfOneSort) {
    // Keys and names with many equal values (names equal when case is ignored) and Nulls.
    struct Record {
        int id, key;           // key -1: Null
        const char16_t* name;  // empty: Null
    };
    std::vector<Record> records;
    std::mt19937 rng(5);
    const char16_t* const names[] = {u"a", u"A", u"b", u"B", u"ab", u"aB", u"Ab", u""};
    for (int id = 1; id <= 90; ++id)
        records.push_back({id, rng() % 8 == 0 ? -1 : int(rng() % 6), names[rng() % 8]});
    // Key values beyond a byte, below zero where the type allows and past the sign bit of a
    // narrower or signed read, so that a read of the wrong width or signedness shows.
    const struct {
        uint16_t type;
        long long scale, shift;
    } keyTypes[] = {{dtInt32, 70001, -2},
                    {dtInt16, 300, -2},
                    {dtInt64, 3000000019LL, -2},
                    {dtUInt32, 800000011, 0}};
    long long scale = 1, shift = 0;
    auto bufferOf = [&](ListStore& store, const Record& r) {
        ListStore::Buffer b = store.NewRecord();
        store.PutFieldAsVariant(store.Field(0), b.get(), Variant(r.id));
        if (r.key >= 0)
            store.PutFieldAsVariant(store.Field(1), b.get(), Variant((r.key + shift) * scale));
        if (*r.name != 0) store.PutFieldAsVariant(store.Field(2), b.get(), Variant(String(r.name)));
        return b;
    };
    const char16_t* const indexes[] = {
        u"Key",           u"Key DESC",           u"Name",
        u"Name CIS",      u"Name BIN; Key DESC", u"Name DESC CIS; Key",
        u"Key; Name DESC"};
    std::vector<int> fetchOrder;
    fetchOrder.reserve(records.size());
    for (const Record& r : records) fetchOrder.push_back(r.id);
    for (const auto& keyType : keyTypes)
        for (const char16_t* index : indexes)
            for (bool invertNulls : {false, true})
                for (bool filtered : {false, true})
                    for (size_t blockSize : {1u, 7u, 40u}) {
                        scale = keyType.scale;
                        shift = keyType.shift;
                        SCOPED_TRACE("key type " + std::to_string(keyType.type) + ", " +
                                     platform::Utf16ToUtf8(index) +
                                     (invertNulls ? ", Nulls last" : "") +
                                     (filtered ? ", filtered" : "") + ", blocks of " +
                                     std::to_string(blockSize));
                        KeyStore merged(keyType.type), sorted(keyType.type);
                        for (KeyStore* store : {&merged, &sorted}) {
                            store->InvertNulls = invertNulls;
                            store->SetIndexFieldNames(index);
                            if (filtered) {
                                store->FilterFunc = [store](void* rec) {
                                    return store->IntOf(rec, 0) % 3 != 0;
                                };
                                store->FilterUpdated();
                            }
                        }
                        for (size_t from = 0; from < records.size(); from += blockSize) {
                            std::vector<ListStore::Buffer> block;
                            for (size_t i = from; i < std::min(records.size(), from + blockSize);
                                 ++i)
                                block.push_back(bufferOf(merged, records[i]));
                            merged.FetchBlock(block);
                            ASSERT_NO_THROW(merged.CheckInvariants());
                        }
                        for (const Record& r : records) {
                            ListStore::Buffer b = bufferOf(sorted, r);
                            sorted.AppendRecord(b.get());
                        }
                        sorted.SetIndexFieldNames(u"");
                        sorted.SetIndexFieldNames(index);
                        EXPECT_EQ(merged.VisibleIds(), sorted.VisibleIds());
                        EXPECT_EQ(merged.GetRecordCount(), sorted.GetRecordCount());
                        if (filtered) {
                            // The hidden records have their places too.
                            for (KeyStore* store : {&merged, &sorted}) {
                                store->FilterFunc = nullptr;
                                store->FilterUpdated();
                            }
                            EXPECT_EQ(merged.VisibleIds(), sorted.VisibleIds()) << "filter removed";
                        } else {
                            merged.SetIndexFieldNames(u"");
                            EXPECT_EQ(merged.VisibleIds(), fetchOrder)
                                << "after removing the index";
                            ASSERT_NO_THROW(merged.CheckInvariants());
                        }
                    }
}

// A comparison that fails while a block is placed loses no record: the block stays at the end
// in fetch order, counted, and the next sort puts it in its place.
TEST(TMemDataIndex, FailingComparisonLeavesAFetchedBlockAtTheEnd) {
    ListStore store(
        {{u"Id", dtInt32}, {u"Key", dtInt32}, {u"Twice", dtInt32, 0, 0, false, fdkCalculated}});
    bool refuse = false;
    store.OnGetCachedBuffer = [&](void* buffer, void* source) {
        if (source != nullptr) std::memcpy(buffer, source, size_t(store.GetRecordSize()));
        if (refuse && store.IntOf(buffer, 0) == 5) throw platform::Exception(u"refused");
        store.PutFieldAsVariant(store.Field(2), buffer, Variant(store.IntOf(buffer, 1) * 2));
    };
    store.SetIndexFieldNames(u"Twice");
    store.FetchBlock({{1, 4}, {2, 2}});
    EXPECT_EQ(store.VisibleIds(), Ids({2, 1}));
    refuse = true;
    EXPECT_THROW(store.FetchBlock({{3, 3}, {4, 1}, {5, 0}}), platform::Exception);
    ASSERT_NO_THROW(store.CheckInvariants());
    EXPECT_EQ(store.GetRecordCount(), 5);
    EXPECT_EQ(store.VisibleIds(), Ids({2, 1, 3, 4, 5}));
    refuse = false;
    store.FetchBlock({{6, 3}});
    ASSERT_NO_THROW(store.CheckInvariants());
    EXPECT_EQ(store.VisibleIds(), Ids({5, 4, 2, 3, 6, 1}));
}

// ---------------------------------------------------------------------------------------
// Filter text

TEST(TMemDataFilterText, CalculatedFieldsAreComputedOnlyForAFilterThatReadsThem) {
    ListStore store(
        {{u"Id", dtInt32}, {u"Key", dtInt32}, {u"Twice", dtInt32, 0, 0, false, fdkCalculated}});
    int computed = 0;
    store.OnGetCachedBuffer = [&](void* buffer, void* source) {
        ++computed;
        if (source != nullptr) std::memcpy(buffer, source, size_t(store.GetRecordSize()));
        store.PutFieldAsVariant(store.Field(2), buffer, Variant(store.IntOf(buffer, 1) * 2));
    };
    for (int id = 1; id <= 4; ++id) store.Append(id, 5 - id);
    store.SetFilterText(u"Key > 2");
    store.FilterUpdated();
    EXPECT_EQ(store.VisibleIds(), Ids({1, 2}));
    EXPECT_EQ(computed, 0);
    store.SetFilterText(u"Twice > 2");
    store.FilterUpdated();
    EXPECT_EQ(store.VisibleIds(), Ids({1, 2, 3}));
    EXPECT_EQ(computed, 4) << "once for each record";
}

// ---------------------------------------------------------------------------------------
// Cached updates

class CachedList : public ::testing::Test {
protected:
    void SetUp() override {
        for (int id = 1; id <= 4; ++id) store.Append(id, id * 10);
        store.SetCachedUpdates(true);
        newBuf = store.NewRecord();
        oldBuf = store.NewRecord();
        store.SetCacheRecBuf(newBuf.get(), oldBuf.get());
    }
    void Go(int id) {
        store.SetToBegin();
        ListStore::Buffer b = store.NewRecord();
        for (store.GetNextRecord(b.get()); !store.GetEof(); store.GetNextRecord(b.get()))
            if (store.IntOf(b.get(), 0) == id) return;
        FAIL() << "no visible record " << id;
    }
    PItemHeader ItemOf(int id) {
        for (PItemHeader item = store.GetFirstItem(); item != nullptr; item = item->Next)
            if (store.IntOf(TBlockManager::GetRecordPtr(item), 0) == id) return item;
        return nullptr;
    }
    int KeyOf(PItemHeader item) { return store.IntOf(TBlockManager::GetRecordPtr(item), 1); }
    int CacheSize() {
        int n = 0;
        for (TCacheItem* e = store.GetCache(); e != nullptr; e = e->Next) ++n;
        return n;
    }
    void Insert(int id) {
        store.SetToEnd();
        ListStore::Buffer b = store.Row(id, id * 10);
        store.InsertRecord(b.get());
    }

    ListStore store;
    ListStore::Buffer newBuf, oldBuf;
};

TEST_F(CachedList, StateTableOfUpdateDeleteRevertApplyCommit) {
    int applied = 0;
    store.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
        action = urApplied;
        ++applied;
    };
    // isUnmodified -> update: entry, isUpdated with rollback copy.
    Go(1);
    store.EditKey(11);
    PItemHeader one = ItemOf(1);
    EXPECT_EQ(one->Status, isUpdated);
    ASSERT_NE(store.RollbackOf(one), nullptr);
    EXPECT_EQ(KeyOf(store.RollbackOf(one)), 10);
    // isUpdated -> update again: the rollback copy keeps the first old values.
    store.EditKey(12);
    EXPECT_EQ(KeyOf(store.RollbackOf(one)), 10);
    EXPECT_EQ(CacheSize(), 1);
    // isUpdated -> delete: old values back, isDeleted, hidden.
    store.DeleteRecord();
    EXPECT_EQ(one->Status, isDeleted);
    EXPECT_EQ(KeyOf(one), 10);
    EXPECT_EQ(store.VisibleIds(), Ids({2, 3, 4}));
    // isDeleted -> revert: visible and counted again.
    store.SetFilterItemTypes(ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) |
                             ItemTypeBit(isAppended) | ItemTypeBit(isDeleted));
    Go(1);
    store.RevertRecord();
    EXPECT_EQ(one->Status, isUnmodified);
    EXPECT_EQ(CacheSize(), 0);
    store.SetFilterItemTypes(ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) |
                             ItemTypeBit(isAppended));
    EXPECT_EQ(store.GetRecordCount(), 4);
    // isAppended, not applied -> delete: gone at once, no entry.
    Insert(5);
    EXPECT_EQ(CacheSize(), 1);
    store.DeleteRecord();
    EXPECT_EQ(CacheSize(), 0);
    EXPECT_EQ(store.VisibleIds(), Ids({1, 2, 3, 4}));
    // isAppended, applied -> update: isUpdated with a rollback copy.
    Insert(6);
    store.ApplyUpdates(AllUpdateKinds);
    PItemHeader six = ItemOf(6);
    EXPECT_EQ(six->UpdateResult, urApplied);
    EXPECT_FALSE(store.GetUpdatesPending());
    Go(6);
    store.EditKey(66);
    EXPECT_EQ(six->Status, isUpdated);
    EXPECT_NE(store.RollbackOf(six), nullptr);
    EXPECT_TRUE(store.GetUpdatesPending());
    // Apply and commit: entries gone, items unmodified, deleted items freed.
    Go(2);
    store.DeleteRecord();
    EXPECT_TRUE(store.HasUpdatedOrDeletedRecords());
    store.CommitUpdates();
    EXPECT_EQ(CacheSize(), 0);
    EXPECT_EQ(six->Status, isUnmodified);
    EXPECT_EQ(store.RollbackOf(six), nullptr);
    EXPECT_EQ(store.VisibleIds(), Ids({1, 3, 4, 6}));
    EXPECT_EQ(store.GetRecordCount(), 4);
}

TEST_F(CachedList, ApplyOnlyInsertsThenTheRest) {
    std::vector<TUpdateRecKind> seen;
    store.OnApplyRecord = [&](TUpdateRecKind kind, TUpdateRecAction& action, bool) {
        seen.push_back(kind);
        action = urApplied;
    };
    Go(1);
    store.EditKey(15);
    Insert(7);
    Go(2);
    store.DeleteRecord();
    store.ApplyUpdates(UpdateKindBit(ukInsert));
    EXPECT_EQ(seen, std::vector<TUpdateRecKind>{ukInsert});
    EXPECT_EQ(ItemOf(1)->UpdateResult, urFail);
    EXPECT_EQ(ItemOf(7)->UpdateResult, urApplied);
    store.ApplyUpdates(AllUpdateKinds);
    EXPECT_EQ(seen, (std::vector<TUpdateRecKind>{ukInsert, ukUpdate, ukDelete}));
    EXPECT_FALSE(store.GetUpdatesPending());
}

TEST_F(CachedList, SuspendedRunTakesTheLaterResultAndRetryGoesBack) {
    for (int id : {1, 2, 3}) {
        Go(id);
        store.EditKey(id * 100);
    }
    // Entry 1 and 2 suspend; 3 asks for a retry once, which starts over at entry 1.
    std::vector<int> calls;
    bool retried = false;
    store.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool lastItem) {
        int id = store.IntOf(store.GetNewCacheRecBuf(), 0);
        calls.push_back(id);
        EXPECT_EQ(lastItem, id == 3);
        if (id == 3)
            action = retried ? urApplied : urRetry;
        else
            action = urSuspended;
        if (id == 3) retried = true;
    };
    store.ApplyUpdates(AllUpdateKinds);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 1, 2, 3}));
    for (int id : {1, 2, 3}) EXPECT_EQ(ItemOf(id)->UpdateResult, urApplied) << id;
}

TEST_F(CachedList, HookExceptionEndsTheApplyAndKeepsEarlierResults) {
    for (int id : {1, 2, 3}) {
        Go(id);
        store.EditKey(id * 100);
    }
    Go(4);
    int afterApply = 0, cacheApplied = 0;
    store.AfterApplyUpdates = [&] { ++afterApply; };
    store.OnCacheApplied = [&] { ++cacheApplied; };
    store.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
        if (store.IntOf(store.GetNewCacheRecBuf(), 0) == 2)
            throw platform::Exception(u"server said no");
        action = urApplied;
    };
    EXPECT_THROW(store.ApplyUpdates(AllUpdateKinds), platform::Exception);
    EXPECT_EQ(ItemOf(1)->UpdateResult, urApplied);
    EXPECT_EQ(ItemOf(2)->UpdateResult, urFail);
    EXPECT_EQ(ItemOf(3)->UpdateResult, urNone) << "later entries are untouched";
    EXPECT_FALSE(store.GetInCacheProcessing());
    EXPECT_EQ(afterApply, 0);
    EXPECT_EQ(cacheApplied, 0);
    EXPECT_EQ(store.CurrentId(), 3) << "the record the walk moved on to";
}

TEST_F(CachedList, FailingEndOfApplyLeavesTheRecordBuffersToTheDataSet) {
    Go(1);
    store.EditKey(100);
    store.OnApplyRecord = [](TUpdateRecKind, TUpdateRecAction& action, bool) {
        action = urApplied;
    };
    store.AfterApplyUpdates = [] { throw platform::Exception(u"batch flush failed"); };
    EXPECT_THROW(store.ApplyUpdates(AllUpdateKinds), platform::Exception);
    EXPECT_FALSE(store.GetInCacheProcessing());
    EXPECT_NO_THROW(store.CheckInvariants());
}

TEST_F(CachedList, HookThatRevertsOrClosesEndsTheWalkCleanly) {
    for (int id : {1, 2, 3}) {
        Go(id);
        store.EditKey(id * 100);
    }
    std::vector<int> calls;
    // The hook reverts its own record and the one after it.
    store.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
        int id = store.IntOf(store.GetNewCacheRecBuf(), 0);
        calls.push_back(id);
        if (id == 1) {
            store.RevertRecord();
            Go(2);
            store.RevertRecord();
        }
        action = urApplied;
    };
    store.ApplyUpdates(AllUpdateKinds);
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
    EXPECT_EQ(ItemOf(1)->Status, isUnmodified);
    EXPECT_EQ(ItemOf(3)->UpdateResult, urApplied);

    Go(4);
    store.EditKey(400);
    Insert(8);
    int after = 0;
    store.OnCacheApplied = [&] { ++after; };
    store.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
        store.Close();
        action = urApplied;
    };
    store.ApplyUpdates(AllUpdateKinds);
    EXPECT_FALSE(store.GetInCacheProcessing());
    EXPECT_EQ(after, 0);
    EXPECT_EQ(store.GetCache(), nullptr);
}

TEST_F(CachedList, CancelAndRestoreBringBackOldValues) {
    Go(2);
    store.EditKey(222);
    Insert(9);
    Go(3);
    store.DeleteRecord();
    store.CancelUpdates();
    EXPECT_EQ(store.VisibleIds(), Ids({1, 2, 3, 4}));
    EXPECT_EQ(KeyOf(ItemOf(2)), 20);
    EXPECT_EQ(CacheSize(), 0);

    // Applied twice with a restore in between: the second apply sees the first old values.
    Go(2);
    store.EditKey(25);
    std::vector<int> oldKeys;
    store.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
        oldKeys.push_back(store.IntOf(store.GetOldCacheRecBuf(), 1));
        action = urApplied;
    };
    store.ApplyUpdates(AllUpdateKinds);
    EXPECT_EQ(KeyOf(store.RollbackOf(ItemOf(2))), 25)
        << "the rollback copy holds the applied values";
    store.RestoreUpdates();
    EXPECT_TRUE(store.GetUpdatesPending());
    store.ApplyUpdates(AllUpdateKinds);
    EXPECT_EQ(oldKeys, (std::vector<int>{20, 20}));
}

TEST_F(CachedList, AppliedValuesMoveTheRecordToItsSortedPlace) {
    store.SetIndexFieldNames(u"Key");
    Insert(5);  // key 50, last
    store.OnApplyRecord = [&](TUpdateRecKind, TUpdateRecAction& action, bool) {
        // The server gave the new record a key that sorts first.
        store.PutFieldAsVariant(store.Field(1), store.GetNewCacheRecBuf(), Variant(1));
        action = urApplied;
    };
    store.ApplyUpdates(AllUpdateKinds);
    EXPECT_EQ(store.VisibleIds(), Ids({5, 1, 2, 3, 4}));
}

// A reverted key takes the record back to its sorted place and its record number with it,
// in a list in index order and in one with a fetched block out of order.
TEST_F(CachedList, RevertedKeyMovesTheRecordAndItsNumberBack) {
    const struct {
        const char* name;
        bool fetchedOutOfOrder;
        std::vector<int> expected;
    } cases[] = {{"in index order", false, {1, 2, 3, 4}},
                 {"fetched block out of order", true, {1, 2, 3, 6, 4}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.SetIndexFieldNames(u"Key");
        if (c.fetchedOutOfOrder) store.FetchRows({{6, 5}});
        Go(4);
        store.EditKey(0);
        ASSERT_EQ(store.CurrentId(), 4);
        store.RevertRecord();
        ASSERT_NO_THROW(store.CheckInvariants());
        EXPECT_EQ(store.VisibleIds(), c.expected);
    }
}

// Cancelling cached updates and reverting a record put old keys back into records the key
// array holds: the array drops them, and the records stand where one sort puts them.
TEST_F(CachedList, CancelAndRevertLeaveTheIndexKeysTrueToTheRecords) {
    store.SetIndexFieldNames(u"Key");
    for (int id = 5; id <= 400; ++id) Insert(id);
    // A record re-read from the server with another key keeps its place until the next sort;
    // its key follows it.
    ASSERT_TRUE(store.IndexKeysInStep());
    Go(9);
    ListStore::Buffer refreshed = store.Row(9, 5);
    store.RefreshRecord(refreshed.get());
    ASSERT_TRUE(store.IndexKeysInStep());
    ASSERT_NO_THROW(store.CheckInvariants());
    std::mt19937 rng(3);
    for (int edit = 0; edit < 60; ++edit) {
        store.SetRecordNo(1 + int(rng() % uint32_t(store.GetRecordCount())));
        store.EditKey(int(rng() % 5000));
        ASSERT_NO_THROW(store.CheckInvariants());
    }
    Go(7);
    store.RevertRecord();
    ASSERT_NO_THROW(store.CheckInvariants());
    for (int id = 401; id <= 420; ++id) Insert(id);
    store.CancelUpdates();
    ASSERT_NO_THROW(store.CheckInvariants());
    // The refreshed record left the cache and stays; a sort puts it in its place.
    store.SortItems();
    EXPECT_EQ(store.VisibleIds(), Ids({9, 1, 2, 3, 4}));
}

// Many records under cached updates, edited, deleted, inserted, reverted, applied, committed,
// cancelled and refreshed at random against a model: every record's old values (what an apply
// and GetOldRecord read) stay those from before its first change, and CheckInvariants finds no
// rollback copy left to a record that went or handed to one that came after it.
TEST(TMemDataCachedModel, OldValuesFollowEveryCachedChange) {
    enum Status { Unmodified, Updated, Appended, Deleted };
    struct Row {
        int Id, Key;
        Status St = Unmodified;
        int Old = 0;  // the rollback copy's key while St is Updated
        bool Applied = false;
    };
    for (uint32_t seed : {1u, 2u, 3u, 77u}) {
        ListStore store;
        std::vector<Row> model;
        int nextId = 1;
        for (; nextId <= 40; ++nextId) {
            store.Append(nextId, nextId * 10);
            model.push_back({nextId, nextId * 10});
        }
        store.SetCachedUpdates(true);
        ListStore::Buffer newBuf = store.NewRecord(), oldBuf = store.NewRecord();
        store.SetCacheRecBuf(newBuf.get(), oldBuf.get());
        store.OnApplyRecord = [](TUpdateRecKind, TUpdateRecAction& action, bool) {
            action = urApplied;
        };
        std::mt19937 rng(seed);
        auto random = [&](int n) { return int(rng() % uint32_t(n)); };
        auto visible = [&] {
            std::vector<size_t> at;
            for (size_t i = 0; i < model.size(); ++i)
                if (model[i].St != Deleted) at.push_back(i);
            return at;
        };
        for (int step = 0; step < 1200; ++step) {
            std::vector<size_t> shown = visible();
            const int op = random(100);
            std::string what;
            if (op < 70 && !shown.empty()) {
                const size_t pick = size_t(random(int(shown.size())));
                Row& row = model[shown[pick]];
                store.SetRecordNo(int(pick) + 1);
                ASSERT_EQ(store.CurrentId(), row.Id);
                if (op < 40) {
                    const int key = random(1000);
                    store.EditKey(key);
                    if (row.St == Unmodified || (row.St == Appended && row.Applied)) {
                        row.St = Updated;
                        row.Old = row.Key;
                    }
                    row.Key = key;
                    what = "edit";
                } else if (op < 55) {
                    store.DeleteRecord();
                    if (row.St == Appended && !row.Applied) {
                        model.erase(model.begin() + ptrdiff_t(shown[pick]));
                    } else {
                        if (row.St == Updated) row.Key = row.Old;
                        row.St = Deleted;
                    }
                    what = "delete";
                } else {
                    store.RevertRecord();
                    if (row.St == Appended) {
                        model.erase(model.begin() + ptrdiff_t(shown[pick]));
                    } else {
                        if (row.St == Updated) row.Key = row.Old;
                        row.St = Unmodified;
                        row.Applied = false;
                    }
                    what = "revert";
                }
            } else if (op < 80) {
                const int key = random(1000);
                store.SetToEnd();
                ListStore::Buffer b = store.Row(nextId, key);
                store.InsertRecord(b.get());
                model.push_back({nextId++, key, Appended});
                what = "insert";
            } else if (op < 86) {
                store.ApplyUpdates(AllUpdateKinds);
                for (Row& row : model) {
                    row.Applied = row.St != Unmodified;
                    if (row.St == Updated) row.Old = row.Key;
                }
                what = "apply";
            } else if (op < 91) {
                store.CommitUpdates();
                std::erase_if(model, [](const Row& row) { return row.St == Deleted; });
                for (Row& row : model) row = {row.Id, row.Key};
                what = "commit";
            } else if (op < 97) {
                store.CancelUpdates();
                std::erase_if(model, [](const Row& row) { return row.St == Appended; });
                for (Row& row : model) row = {row.Id, row.St == Updated ? row.Old : row.Key};
                what = "cancel";
            } else {
                store.Close();
                store.InitFields();
                store.Open();
                model.clear();
                what = "refresh";
            }
            ASSERT_NO_THROW(store.CheckInvariants()) << "after " << what << ", seed " << seed;
            shown = visible();
            std::vector<int> ids;
            ids.reserve(shown.size());
            for (size_t at : shown) ids.push_back(model[at].Id);
            ASSERT_EQ(store.VisibleIds(), ids) << "after " << what << ", seed " << seed;
            ListStore::Buffer old = store.NewRecord();
            for (size_t n = 0; n < shown.size(); ++n) {
                const Row& row = model[shown[n]];
                store.SetRecordNo(int(n) + 1);
                store.GetOldRecord(old.get());
                ASSERT_EQ(store.IntOf(old.get(), 1), row.St == Updated ? row.Old : row.Key)
                    << "old key of id " << row.Id << " after " << what << ", seed " << seed;
            }
        }
    }
}

// BLOB and heap-text values survive edit, revert and apply with their holders right (the
// sanitizers catch a value released once too often or read after it went).
TEST(TMemDataComplexValues, RollbackCopiesShareAndReleaseValues) {
    ListStore store(
        {{u"Id", dtInt32}, {u"Key", dtInt32}, {u"Text", dtExtWStr, 20}, {u"Memo", dtWideMemo}});
    store.SetCachedUpdates(true);
    for (int id = 1; id <= 3; ++id) {
        ListStore::Buffer b = store.NewRecord();
        store.CreateComplexFields(b.get(), true);
        store.PutFieldAsVariant(store.Field(0), b.get(), Variant(id));
        store.PutFieldAsVariant(store.Field(1), b.get(), Variant(id));
        store.PutFieldAsVariant(store.Field(2), b.get(), Variant(String(u"text")));
        store.GetBlob(store.Field(3), b.get())->SetAsWideString(u"memo");
        store.AppendRecord(b.get());
    }
    ListStore::Buffer newBuf = store.NewRecord(), oldBuf = store.NewRecord();
    store.SetCacheRecBuf(newBuf.get(), oldBuf.get());
    store.OnApplyRecord = [](TUpdateRecKind, TUpdateRecAction& action, bool) {
        action = urApplied;
    };
    store.ApplyUpdates(AllUpdateKinds);
    store.CommitUpdates();

    for (int round = 0; round < 2; ++round) {
        store.SetRecordNo(2);
        ListStore::Buffer edit = store.NewRecord();
        store.GetRecord(edit.get());
        store.EditRecord(edit.get());
        store.PutFieldAsVariant(store.Field(2), edit.get(), Variant(String(u"changed")));
        TBlob* blob = store.GetBlob(store.Field(3), edit.get());
        blob->SetAsWideString(u"new memo");
        store.PostRecord(edit.get());
        EXPECT_EQ(store
                      .GetBlob(store.Field(3), TBlockManager::GetRecordPtr(
                                                   store.RollbackOf(store.GetCurrentItem())))
                      ->GetAsWideString(),
                  u"memo");
        if (round == 0) {
            store.RevertRecord();
            store.SetRecordNo(2);
            EXPECT_EQ(
                store.GetBlob(store.Field(3), TBlockManager::GetRecordPtr(store.GetCurrentItem()))
                    ->GetAsWideString(),
                u"memo");
        } else {
            store.ApplyUpdates(AllUpdateKinds);
            store.RestoreUpdates();
            store.CommitUpdates();
            EXPECT_EQ(
                store.GetBlob(store.Field(3), TBlockManager::GetRecordPtr(store.GetCurrentItem()))
                    ->GetAsWideString(),
                u"new memo");
        }
    }
    store.SetRecordNo(1);
    store.DeleteRecord();
    store.CancelUpdates();
    EXPECT_EQ(store.GetRecordCount(), 3);
}

// Closing gives back the value of every BLOB field of every record, however many fields
// hold one: the store's hold is the only one that ends, a holder outside keeps its own.
TEST(TMemDataComplexValues, ClosingReleasesEveryBlobOfEveryRecord) {
    for (int memos : {1, 32, 33, 45}) {
        SCOPED_TRACE(std::to_string(memos) + " memo fields");
        std::vector<Column> columns = {{u"Id", dtInt32}};
        for (int m = 0; m < memos; ++m)
            columns.push_back({u"Memo" + platform::IntToStr(m), dtWideMemo});
        ListStore store(columns);
        std::vector<TBlob*> held;
        for (int id = 1; id <= 3; ++id) {
            ListStore::Buffer b = store.NewRecord();
            store.CreateComplexFields(b.get(), true);
            store.PutFieldAsVariant(store.Field(0), b.get(), Variant(id));
            for (int m = 1; m <= memos; ++m) {
                TBlob* blob = store.GetBlob(store.Field(m), b.get());
                blob->SetAsWideString(u"memo");
                blob->AddRef();
                held.push_back(blob);
            }
            store.AppendRecord(b.get());
        }
        store.Close();
        for (TBlob* blob : held) {
            EXPECT_EQ(blob->GetRefCount(), 1);
            EXPECT_EQ(blob->GetAsWideString(), u"memo");
            blob->Release();
        }
    }
}

// Stores are made on every thread of a pool at once: each new set of records still gets an
// iteration of its own, so that a record never passes for one of another set.
TEST(MemDataRefreshIteration, StoresMadeOnSeveralThreadsEachTakeADistinctIteration) {
    constexpr int Threads = 8;
    constexpr int StoresPerThread = 200;
    std::vector<std::vector<int32_t>> taken(Threads);
    std::vector<std::thread> threads;
    threads.reserve(Threads);
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&taken, t] {
            for (int i = 0; i < StoresPerThread; ++i) {
                TMemData store;
                taken[size_t(t)].push_back(store.GetRefreshIteration());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<int32_t> all;
    for (const auto& values : taken) all.insert(all.end(), values.begin(), values.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an iteration taken twice";
    EXPECT_GE(CurrentRefreshIteration(), all.back());
}

}  // namespace
