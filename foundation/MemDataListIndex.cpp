// The in-memory record list: the local index (IndexFieldNames), comparison of records
// under it, and placing one changed record (the sort is in MemDataListSort.cpp).

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "foundation/MemDataFilter.h"
#include "foundation/MemDataList.h"
#include "foundation/MemDataSlots.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

[[noreturn]] void RaiseInvalidIndexFormat() {
    throw platform::Exception(u"Invalid IndexFieldNames format!");
}

[[noreturn]] void RaiseFieldNotFound(const String& name) {
    throw platform::Exception(u"Field " + name + u" not found");
}

enum class IndexToken { End, Separator, Ident, Name, Other };

// Reads the index text with the filter-expression lexer, so that a name is read the same
// way in both: quoted strings kept whole with their quotes, a bracketed name taken
// literally with its blanks, and the lexer's keywords not taken for identifiers. An index
// text has no comments, and a number is read with a point whatever the locale.
class IndexTextReader {
public:
    explicit IndexTextReader(const String& text) : FParser(text) {
        FParser.SetQuotedString(true);
        FParser.SetUppered(false);
        FParser.SetDecSeparator(u'.');
        FParser.SetCommentBegin(String());
        FParser.SetOmitInlineComment(true);
    }

    IndexToken Next(String& lexem) {
        const int code = Scan(lexem);
        if (code == tokEnd) return IndexToken::End;
        if (code == tokSymbol && (lexem == u";" || lexem == u",")) return IndexToken::Separator;
        if (code == tokIdent) return IndexToken::Ident;
        if (code == tokNumber || code == tokString) return IndexToken::Name;
        if (code == fxLeftBracket) {
            lexem = ReadBracketedName();
            return IndexToken::Name;
        }
        return IndexToken::Other;
    }

private:
    int Scan(String& lexem) {
        try {
            return FParser.GetNext(lexem);
        } catch (const platform::Exception&) {
            // A character the lexer does not know.
            RaiseInvalidIndexFormat();
        }
    }

    // Blanks, quotes and keywords are all part of the name up to the closing bracket.
    String ReadBracketedName() {
        FParser.SetOmitBlank(false);
        FParser.SetOmitStringQuote(true);
        String name, part;
        for (;;) {
            const int code = Scan(part);
            if (code == tokEnd || code == fxRightBracket) break;
            name += part;
        }
        FParser.SetOmitBlank(true);
        FParser.SetOmitStringQuote(false);
        return name;
    }

    TBoolParser FParser;
};

}  // namespace

void TMemData::InitSortColumn(TSortColumn* column) {
    column->DescendingOrder = false;
    column->SortType = stCaseSensitive;
}

void TMemData::ClearIndexFields() {
    FreeCalcBufs();
    FIndexFields->Clear();
}

void TMemData::InitIndexFields() {
    ClearIndexFields();
    // The records are in index order only once sorted.
    fUnplaced = FirstItem != LastItem;
    // No names, no columns: the reader and its parser are not built on every open.
    if (FIndexFieldNames.empty()) return;
    IndexTextReader reader(FIndexFieldNames);
    TSortColumn* column = nullptr;
    bool orderGiven = false, typeGiven = false;
    String lexem;
    for (;;) {
        IndexToken token = reader.Next(lexem);
        if (token == IndexToken::End) break;
        if (token == IndexToken::Separator) {
            column = nullptr;
            continue;
        }
        if (column == nullptr) {
            if (token != IndexToken::Ident && token != IndexToken::Name) RaiseInvalidIndexFormat();
            TFieldDesc* field = lexem.empty() ? nullptr : FindField(lexem);
            if (field == nullptr && lexem.size() >= 2) {
                const char16_t quote = lexem.front();
                const bool singleQuoted =
                    quote == u'\'' && lexem.back() == u'\'' && lexem.size() > 2;
                const bool doubleQuoted = quote == u'"' && lexem.back() == u'"';
                if (singleQuoted || doubleQuoted) {
                    String bare = lexem.substr(1, lexem.size() - 2);
                    if (!bare.empty()) field = FindField(bare);
                }
            }
            if (field == nullptr) RaiseFieldNotFound(lexem);
            column = new TSortColumn;
            column->FieldDesc = field;
            InitSortColumn(column);
            FIndexFields->Add(column);
            orderGiven = typeGiven = false;
            continue;
        }
        if (token != IndexToken::Ident) RaiseInvalidIndexFormat();
        bool& group = platform::SameText(lexem, u"DESC") || platform::SameText(lexem, u"ASC")
                          ? orderGiven
                          : typeGiven;
        if (group) RaiseInvalidIndexFormat();
        if (platform::SameText(lexem, u"DESC"))
            column->DescendingOrder = true;
        else if (platform::SameText(lexem, u"ASC"))
            column->DescendingOrder = false;
        else if (platform::SameText(lexem, u"CIS"))
            column->SortType = stCaseInsensitive;
        else if (platform::SameText(lexem, u"CS"))
            column->SortType = stCaseSensitive;
        else if (platform::SameText(lexem, u"BIN"))
            column->SortType = stBinary;
        else
            RaiseInvalidIndexFormat();
        group = true;
    }
}

void TMemData::SetIndexFieldNames(const String& value) {
    NoteChange();
    if (value == FIndexFieldNames) return;
    FIndexFieldNames = value;
    if (FActive) {
        InitIndexFields();
        SortItems();
    } else if (FPrepared) {
        InitIndexFields();
    }
}

// ---------------------------------------------------------------------------------------
// Comparison

int TMemData::CompareRecords(void* recBuf1, void* recBuf2) {
    bool calcFilled = false;
    const int count = FIndexFields->Count();
    for (int i = 0; i < count; ++i) {
        auto* column = static_cast<TSortColumn*>(FIndexFields->Items(i));
        TFieldDesc* field = column->FieldDesc;
        void* buf1 = recBuf1;
        void* buf2 = recBuf2;
        if (field->GetFieldDescKind() == fdkCalculated) {
            AllocCalcBuf(FCalcRecBuf);
            AllocCalcBuf(FCalcRecBuf2);
            if (!calcFilled) {
                if (OnGetCachedBuffer) {
                    OnGetCachedBuffer(FCalcRecBuf, recBuf1);
                    OnGetCachedBuffer(FCalcRecBuf2, recBuf2);
                } else {
                    std::memcpy(FCalcRecBuf, recBuf1, size_t(FRecordSize));
                    std::memcpy(FCalcRecBuf2, recBuf2, size_t(FRecordSize));
                }
                calcFilled = true;
            }
            buf1 = FCalcRecBuf;
            buf2 = FCalcRecBuf2;
        }
        int result = CompareFields(buf1, buf2, field, GetSortOptions(column->SortType), false);
        if (result != 0) return column->DescendingOrder ? -result : result;
    }
    return 0;
}

int TMemData::CompareItems(PItemHeader item1, PItemHeader item2) {
    return CompareRecords(RecordOf(item1), RecordOf(item2));
}

namespace {

// The index columns resolved once for the comparisons that place records: records compared
// where they are stored, as CompareRecords compares them.
class InPlaceIndex {
public:
    InPlaceIndex() = default;
    // The columns may lie in the object itself.
    InPlaceIndex(const InPlaceIndex&) = delete;
    InPlaceIndex& operator=(const InPlaceIndex&) = delete;

    // False when a column cannot be read in place; CompareRecords then does every comparison.
    bool Resolve(TMemData& data) {
        FData = &data;
        const auto count = size_t(std::max(data.IndexFieldCount(), 0));
        // Placing one record resolves the index each time: the usual few columns stay here.
        if (count > fInline.size()) fMore.resize(count);
        Column* columns = count > fInline.size() ? fMore.data() : fInline.data();
        for (size_t i = 0; i < count; ++i) {
            TSortColumn* sort = data.GetIndexField(int(i));
            Column& column = columns[i];
            if (!FieldPlaceOf(data, sort->FieldDesc, column.Field)) return false;
            column.Integer = slots::IsIntegerType(column.Field.DataType);
            column.Descending = sort->DescendingOrder;
            column.Options = data.GetSortOptions(sort->SortType);
        }
        FColumns = std::span<const Column>(columns, count);
        return true;
    }

    int Compare(const void* record1, const void* record2) const {
        const auto* r1 = static_cast<const uint8_t*>(record1);
        const auto* r2 = static_cast<const uint8_t*>(record2);
        for (const Column& c : FColumns) {
            const bool null1 = r1[c.Field.Indicator] == 1;
            const bool null2 = r2[c.Field.Indicator] == 1;
            int result;
            if (null1 || null2) {
                const int nullFirst = (c.Options & coInvertNullOrder) != 0 ? 1 : -1;
                result = null1 == null2 ? 0 : null1 ? nullFirst : -nullFirst;
            } else if (c.Integer) {
                const __int128 v1 = slots::LoadInteger(r1 + c.Field.Offset, c.Field.DataType);
                const __int128 v2 = slots::LoadInteger(r2 + c.Field.Offset, c.Field.DataType);
                result = v1 < v2 ? -1 : (v1 > v2 ? 1 : 0);
            } else {
                result = FData->InternalCompareFieldValue(
                    r1 + c.Field.Offset, c.Field.DataType, r2 + c.Field.Offset, c.Field.DataType,
                    c.Field.Length, false, c.Field.Fixed, c.Options);
            }
            if (result != 0) return c.Descending ? -result : result;
        }
        return 0;
    }

    // With one integer column, how the index keys read it; otherwise false.
    bool KeyReading(TIndexKeyArray::Reading& reading) const {
        if (FColumns.size() != 1 || !FColumns[0].Integer) return false;
        const Column& c = FColumns[0];
        reading = {.Offset = c.Field.Offset,
                   .Indicator = c.Field.Indicator,
                   .DataType = c.Field.DataType,
                   .Descending = c.Descending,
                   .NullsLast = (c.Options & coInvertNullOrder) != 0};
        return true;
    }

    // With one integer column, calls visit with a comparison that reads it at its own width
    // and answers true; otherwise false.
    template <class Visit>
    bool WithIntegerCompare(const Visit& visit) const {
        if (FColumns.size() != 1 || !FColumns[0].Integer) return false;
        const Column& c = FColumns[0];
        return slots::WithIntegerType(c.Field.DataType,
                                      [&]<class T>(T*) { visit(IntegerCompare<T>(c)); });
    }

private:
    struct Column;

    template <class T>
    class IntegerCompare {
    public:
        explicit IntegerCompare(const Column& c)
            : FOffset(c.Field.Offset),
              FIndicator(c.Field.Indicator),
              FNullFirst((c.Options & coInvertNullOrder) != 0 ? 1 : -1),
              FOrder(c.Descending ? -1 : 1) {}

        int operator()(const void* record1, const void* record2) const {
            const auto* r1 = static_cast<const uint8_t*>(record1);
            const auto* r2 = static_cast<const uint8_t*>(record2);
            const bool null1 = r1[FIndicator] == 1;
            const bool null2 = r2[FIndicator] == 1;
            int result;
            if (null1 || null2) {
                result = null1 == null2 ? 0 : null1 ? FNullFirst : -FNullFirst;
            } else {
                const T v1 = slots::Load<T>(r1 + FOffset);
                const T v2 = slots::Load<T>(r2 + FOffset);
                result = v1 < v2 ? -1 : (v1 > v2 ? 1 : 0);
            }
            return result * FOrder;
        }

    private:
        int32_t FOffset;
        int32_t FIndicator;
        int FNullFirst;
        int FOrder;
    };

    struct Column {
        TFieldPlace Field;
        bool Integer = false;
        bool Descending = false;
        TCompareOptions Options = 0;
    };
    TData* FData = nullptr;
    std::array<Column, 4> fInline;
    std::vector<Column> fMore;
    std::span<const Column> FColumns;
};

// Calls use(compare) with compare(record1, record2) giving CompareRecords' answer, by the
// cheapest way the index columns allow; index is the index resolved for reading in place, or
// nullptr when it cannot be. It is inlined, and MoveToSortedPlace inlines its use too: called,
// the two cost the placement of each append about 60 more instructions, spent on reaching the
// caller's many locals.
template <class Use>
[[gnu::always_inline]] inline void WithRecordCompare(TMemData& data, const InPlaceIndex* index,
                                                     const Use& use) {
    if (index == nullptr)
        use([&data](void* record1, void* record2) {
            return data.CompareRecords(record1, record2);
        });
    else if (!index->WithIntegerCompare(use))
        use([index](void* record1, void* record2) { return index->Compare(record1, record2); });
}

template <class Use>
void WithRecordCompare(TMemData& data, const Use& use) {
    InPlaceIndex index;
    WithRecordCompare(data, index.Resolve(data) ? &index : nullptr, use);
}

// Whether a gap of the record-number array runs on from `item`, back or forward, for at least
// four unnumbered records: MoveToSortedPlace then compares the gap's far end before it walks.
// Most gaps are short, and a look at the far end costs a record read.
bool LongGapRun(PItemHeader item, bool back) {
    for (int i = 0; i < 4; ++i, item = back ? item->Prev : item->Next)
        if (item == nullptr || item->Order != 0) return false;
    return true;
}

}  // namespace

void TMemData::MoveToSortedPlace(int hint) {
    // The record-number array and the index keys move together below.
    NoteKeptChange();
    PItemHeader item = CurrentItem;
    if (hint == 0 || item == nullptr) return;
    void* record = RecordOf(item);
    // With the other records in index order, the search halves over the numbered ones (the
    // array keeps them in list order); only unnumbered (hidden or waiting) records in the last
    // gap are stepped over one by one. Otherwise the walk goes record by record, as insertion
    // steps.
    const bool wasUnplaced = fUnplaced;
    const bool search = fLazyNumbers && !wasUnplaced;
    // Until it has its place, the item is out of order; a failing comparison leaves it so.
    fUnplaced = true;
    const bool numbered = fLazyNumbers && item->Order != 0;
    const size_t place = !search ? 0 : numbered ? NumberedPlaceOf(item) : InsertionPlaceOf(item);
    InPlaceIndex index;
    const bool inPlace = index.Resolve(*this);
    // Under one integer column the numbered records' keys are searched, not their records.
    TIndexKeyArray::Reading reading;
    TIndexKeyArray* keys =
        search && inPlace && index.KeyReading(reading) ? IndexKeysFor(reading) : nullptr;
    const uint64_t key = keys != nullptr ? keys->KeyOf(record) : 0;
    // Records read by the search, which pay for building the keys.
    size_t reads = 0;
    // The item's place in the array once it has moved, when numbered.
    size_t newPlace = place;
    // The item the record goes before, or the item itself when it stays where it is.
    // compare(record1, record2) is CompareRecords or a cheaper way to its answer.
    PItemHeader next = item;
    // Inlined with WithRecordCompare into this function (see there).
    auto findNext = [&](const auto& compare) __attribute__((always_inline)) {
        // The sign of the record minus the other one.
        auto signAgainst = [&](PItemHeader other) {
            ++reads;
            return compare(record, RecordOf(other));
        };
        // The first numbered record in from..to that sorts after the record (last), or that
        // does not sort before it.
        auto searchNumbered = [&](size_t from, size_t to, bool last) {
            if (keys == nullptr)
                return SearchItemsByHalves(FRecordNoCache.data(), from, to, last, signAgainst);
            if (!keys->SharedWithNull(key)) return keys->Search(from, to, key, last);
            // Nulls and the field's extreme value have one key: the records tell them apart.
            const size_t lo = keys->Search(from, to, key, false);
            const size_t hi = keys->Search(lo, to, key, true);
            return SearchItemsByHalves(FRecordNoCache.data(), lo, hi, last, signAgainst);
        };
        // Searching, the walks below stop at the numbered record that bounds the gap the
        // search found: only the unnumbered (hidden or waiting) records in it are read.
        auto inGap = [search](PItemHeader other) { return !search || other->Order == 0; };
        if (hint < 0) {
            PItemHeader before = item->Prev;
            if (search) {
                // The first numbered record before the item that sorts after it.
                newPlace = searchNumbered(0, place, true);
                // The record goes between these two: both are read for the links, at once.
                if (newPlace > 0) __builtin_prefetch(FRecordNoCache[newPlace - 1], 1);
                if (newPlace < place) before = FRecordNoCache[newPlace]->Prev;
            }
            // The gap's records are in order. When the last append's record waits in this gap,
            // one comparison tells on which side of it the record goes, and the walk starts
            // there: forward to the first record that sorts after it or the numbered one that
            // ends the gap (the record itself, last in the list, would end it too), or back as
            // below.
            const PItemHeader finger = search ? FingerInGap(newPlace, item) : nullptr;
            const size_t searchReads = reads;
            bool walkBack = true;
            if (finger != nullptr) {
                if (signAgainst(finger) < 0) {
                    before = finger->Prev;
                } else {
                    PItemHeader after = finger->Next;
                    while (after != item && after->Order == 0 && signAgainst(after) >= 0)
                        after = after->Next;
                    before = after->Prev;
                    walkBack = false;
                }
            } else if (search && LongGapRun(before, true)) {
                // In a long gap (records that come in descending make one), one that sorts
                // before the gap's first record goes before all of it at once.
                const PItemHeader first = GapFirst(newPlace);
                if (signAgainst(first) < 0) before = first->Prev;
            }
            while (walkBack && before != nullptr && inGap(before) && signAgainst(before) < 0)
                before = before->Prev;
            fFingerWanted = finger != nullptr || reads - searchReads > ShortGapWalk;
            if (before != item->Prev) next = before != nullptr ? before->Next : FirstItem;
        } else {
            PItemHeader after = item->Next;
            // The place of the numbered record that ends the gap the record goes into.
            size_t gapEnd = 0;
            if (search) {
                // The first numbered record after the item that does not sort before it.
                const size_t from = numbered ? place + 1 : place;
                newPlace = searchNumbered(from, FRecordNoCache.size(), false);
                gapEnd = newPlace;
                // The gap is mostly empty, and its end is then the record to link before:
                // both of its bounds are read at once, not one after the other's link.
                if (newPlace < FRecordNoCache.size())
                    __builtin_prefetch(FRecordNoCache[newPlace], 1);
                if (newPlace != from) after = GapFirst(newPlace);
                // Taking the item out first shifts its new place down by one.
                if (numbered) --newPlace;
            }
            // Likewise, one that sorts after the gap's last record goes after all of it.
            if (search && LongGapRun(after, false)) {
                const PItemHeader last = GapLast(gapEnd);
                if (signAgainst(last) > 0) after = last->Next;
            }
            while (after != nullptr && inGap(after) && signAgainst(after) > 0) after = after->Next;
            if (after != item->Next) next = after;
        }
    };
    WithRecordCompare(*this, inPlace ? &index : nullptr, findNext);
    if (search && keys == nullptr) fIndexKeys.Reads += reads;
    if (search && IsLongGapWalk(reads)) fLongGapWalk = true;
    if (next == item) {
        fUnplaced = wasUnplaced;
        return;
    }
    if (!search) {
        MoveBefore(item, next);
    } else {
        if (numbered) {
            FRecordNoCache.erase(FRecordNoCache.begin() + ptrdiff_t(place));
            FRecordNoCache.insert(FRecordNoCache.begin() + ptrdiff_t(newPlace), item);
            item->Order = int32_t(newPlace + 1);
            if (IndexKeysInStep()) fIndexKeys.Move(place, newPlace);
        }
        Unlink(item);
        LinkBefore(item, next);
        // The new neighbours learn their exact places, so numbering the item next finds them
        // without a search.
        if (newPlace > 0) FRecordNoCache[newPlace - 1]->Order = int32_t(newPlace);
        const size_t follower = numbered ? newPlace + 1 : newPlace;
        if (follower < FRecordNoCache.size())
            FRecordNoCache[follower]->Order = int32_t(follower + 1);
    }
    fUnplaced = wasUnplaced;
    fItemMoved = true;
    ClearRecNoCacheKeepingKeys();
}

// ---------------------------------------------------------------------------------------
// Fetched blocks

void TMemData::AppendUnplaced(std::span<const PItemHeader> items) {
    NoteChange();
    for (PItemHeader item : items) LinkBefore(item, nullptr);
    MarkUnplaced();
    AssignItemOrders(items.front(), false, false);
}

void TMemData::SaveFetchedOrder(std::span<const PItemHeader> items) {
    if (!FOrderSaved) {
        int32_t place = 0;
        for (PItemHeader item = FirstItem; item != nullptr; item = item->Next)
            item->SavedOrder = ++place;
        FOrderSaved = true;
        fLastSavedOrder = place;
    }
    for (PItemHeader item : items) item->SavedOrder = ++fLastSavedOrder;
}

void TMemData::AddFetchedItems(std::span<const PItemHeader> items) {
    NoteChange();
    if (items.empty()) return;
    if (IndexFieldCount() == 0) {
        AppendUnplaced(items);
        return;
    }
    if (fUnplaced) {
        // The list is out of order already: one sort places everything.
        SaveFetchedOrder(items);
        AppendUnplaced(items);
        TMemData::SortItems();
        return;
    }
    if (!fLazyNumbers) RenumberAll();
    SettleNumbers();

    // Every comparison first, while nothing has changed: the block sorted, then for each
    // record the numbered record it goes before (the first that sorts after it, found by
    // halves) and the item it is linked before, past the hidden records of that gap that do
    // not sort after it. A record's place lies between the places of the records sorted on
    // either side of it, so the block is searched from its middle out, each search over the
    // gap its neighbours left.
    struct Place {
        PItemHeader Next;
        size_t At;
        bool Visible;
    };
    std::vector<PItemHeader> sorted(items.begin(), items.end());
    std::vector<Place> places(sorted.size());
    size_t visibleCount = 0;
    // compare(record1, record2) is CompareRecords or a cheaper way to its answer.
    auto plan = [&](const auto& compare) {
        std::stable_sort(sorted.begin(), sorted.end(), [&](PItemHeader a, PItemHeader b) {
            return compare(RecordOf(a), RecordOf(b)) < 0;
        });
        // The middle record of a run of the block first, over the numbered records between
        // the places of the records on either side of the run; then each half of the run.
        auto search = [&](auto& self, size_t first, size_t last, size_t lo, size_t hi) -> void {
            if (first >= last) return;
            const size_t middle = first + (last - first) / 2;
            void* record = RecordOf(sorted[middle]);
            const size_t at = SearchItemsByHalves(
                FRecordNoCache.data(), lo, hi, true,
                [&](PItemHeader other) { return compare(record, RecordOf(other)); });
            places[middle].At = at;
            self(self, first, middle, lo, at);
            self(self, middle + 1, last, at, hi);
        };
        search(search, 0, sorted.size(), 0, FRecordNoCache.size());
        for (size_t i = 0; i < sorted.size(); ++i) {
            void* record = RecordOf(sorted[i]);
            const size_t at = places[i].At;
            const PItemHeader stop = at < FRecordNoCache.size() ? FRecordNoCache[at] : nullptr;
            PItemHeader next = GapFirst(at);
            while (next != stop && compare(record, RecordOf(next)) >= 0) next = next->Next;
            places[i] = {next, at, !IsHidden(sorted[i])};
            if (places[i].Visible) ++visibleCount;
        }
    };
    try {
        WithRecordCompare(*this, plan);
        // Grown ahead, so that a run of blocks copies the array, and touches fresh memory
        // for it, rarely.
        ReserveLargeArray(FRecordNoCache, FRecordNoCache.size() + visibleCount);
    } catch (...) {
        AppendUnplaced(items);
        throw;
    }

    SaveFetchedOrder(items);
    // Linked in sorted order, records that go before the same item keep that order.
    for (size_t i = 0; i < sorted.size(); ++i) LinkBefore(sorted[i], places[i].Next);
    // The numbered records merge from the back in place: each run of old records moves up
    // once, by the number of new records before it.
    const size_t oldCount = FRecordNoCache.size();
    FRecordNoCache.resize(oldCount + visibleCount);
    PItemHeader* numbered = FRecordNoCache.data();
    size_t runEnd = oldCount;
    size_t before = visibleCount;
    for (size_t i = sorted.size(); i-- > 0;) {
        if (!places[i].Visible) continue;
        const size_t at = places[i].At;
        --before;
        std::move_backward(numbered + at, numbered + runEnd, numbered + runEnd + before + 1);
        numbered[at + before] = sorted[i];
        sorted[i]->Order = int32_t(at + before + 1);
        runEnd = at;
    }
    FRecordCount += int32_t(visibleCount);
}

}  // namespace dal
