// TDataSet: life cycle, the ring of record buffers, navigation, resynchronisation,
// bookmarks, states and data events.

#include "platform/DataSet.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace platform {

namespace {

// Indexed by the numeric value of TFieldType, so the entries must stay in the order of that
// enumeration.
const char16_t* const kFieldTypeNames[] = {
    u"Unknown",      u"String",      u"Smallint", u"Integer",       u"Word",
    u"Boolean",      u"Float",       u"Currency", u"BCD",           u"Date",
    u"Time",         u"DateTime",    u"Bytes",    u"VarBytes",      u"AutoInc",
    u"Blob",         u"Memo",        u"Graphic",  u"FmtMemo",       u"ParadoxOle",
    u"DBaseOle",     u"TypedBinary", u"Cursor",   u"FixedChar",     u"WideString",
    u"Largeint",     u"ADT",         u"Array",    u"Reference",     u"DataSet",
    u"OraBlob",      u"OraClob",     u"Variant",  u"Interface",     u"IDispatch",
    u"Guid",         u"TimeStamp",   u"FMTBcd",   u"FixedWideChar", u"WideMemo",
    u"OraTimeStamp", u"OraInterval", u"LongWord", u"Shortint",      u"Byte",
    u"Extended",     u"Connection",  u"Params",   u"Stream",        u"TimeStampOffset",
    u"Object",       u"Single",
};

}  // namespace

String FieldTypeName(TFieldType type) {
    size_t index = type;
    // A value past the end of the table, such as a type added without a name, yields "Unknown" and
    // not a read outside the array.
    if (index < std::size(kFieldTypeNames)) return kFieldTypeNames[index];
    return u"Unknown";
}

bool IsBlobFieldType(TFieldType type) {
    switch (type) {
        case ftBlob:
        case ftMemo:
        case ftGraphic:
        case ftFmtMemo:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
        case ftOraBlob:
        case ftOraClob:
        case ftWideMemo:
            return true;
        default:
            return false;
    }
}

// Does not return. With a component named Orders the text becomes "Orders: " followed by the
// message; without a component or a name the message stands alone.
void DatabaseError(const String& message, const TComponent* component) {
    if (component && !component->Name().empty())
        throw EDatabaseError(component->Name() + u": " + message);
    throw EDatabaseError(message);
}

void DatabaseErrorFmt(const char16_t* format, const String& arg, const TComponent* component) {
    DatabaseError(Format(format, {arg}), component);
}

// ---------------------------------------------------------------------------------------
// Construction

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner),
      FFields(std::make_unique<TFields>(this)),
      fFieldDefs(std::make_unique<TFieldDefs>(this)) {}

// FState is assigned directly, so no state event goes out from here. Both loops take the last
// entry until the list is empty, so they rely on each unlinking call removing its entry from the
// list.
TDataSet::~TDataSet() {
    // A deleted dataset closed in BeforeDestruction, while its hooks still answered; one on
    // the stack closed in its own destructor. This only releases what the base owns.
    FState = dsInactive;
    // Unlinking to nothing raises nothing; should a field's or a source's hook raise all the
    // same, the rest is still released and nothing leaves the destructor.
    try {
        while (!fDataSources.empty()) fDataSources.back()->SetDataSet(nullptr);
        SetDataSetField(nullptr);
        SetNestingParent(nullptr);
        while (!fNestedDataSets.empty()) fNestedDataSets.back()->SetNestingParent(nullptr);
    } catch (...) {
    }
    try {
        FFields->Clear();
    } catch (...) {
    }
}

// Keeps the pointers between a nested dataset and its field in step on both sides. The parent is
// changed first because that is the step that can refuse.
void TDataSet::SetDataSetField(TDataSetField* field) {
    if (field == fDataSetField) return;
    // A loop of parents is refused before anything changes.
    SetNestingParent(field != nullptr ? field->GetDataSet() : nullptr);
    // A field serves one nested dataset. The one it had is detached through its own setter, which
    // also takes it off its parent's list.
    if (field != nullptr && field->GetNestedDataSet() != nullptr)
        field->GetNestedDataSet()->SetDataSetField(nullptr);
    if (fDataSetField != nullptr) fDataSetField->SetNestedDataSet(nullptr);
    fDataSetField = field;
    if (field != nullptr) field->SetNestedDataSet(this);
}

void TDataSet::SetNestingParent(TDataSet* parent) {
    if (parent == fNestingParent) return;
    // Walks up from the proposed parent. Meeting this dataset, at once if it is its own parent,
    // means a loop; a null parent skips the walk.
    for (TDataSet* ancestor = parent; ancestor != nullptr; ancestor = ancestor->fNestingParent)
        if (ancestor == this) DatabaseError(dbmsg::CircularDataLink, this);
    if (fNestingParent != nullptr) {
        // Leaving the old parent's list before joining the new one keeps a dataset in at most one
        // such list.
        auto& siblings = fNestingParent->fNestedDataSets;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    fNestingParent = parent;
    if (parent != nullptr) parent->fNestedDataSets.push_back(this);
}

void TDataSet::BeforeDestruction() {
    TComponent::BeforeDestruction();
    // The close comes before the sources are unlinked, so that they can still be told of it.
    if (GetActive()) {
        try {
            SetActive(false);
        } catch (...) {
            // A failing close must not keep the dataset alive; the store is freed anyway.
        }
    }
    while (!fDataSources.empty()) fDataSources.back()->SetDataSet(nullptr);
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    // Lookup fields hold a plain pointer to their dataset; it is cleared here so that it does not
    // outlive the component.
    if (operation == opRemove) {
        for (TField* field : *FFields)
            if (field->fLookupDataSet == component) field->fLookupDataSet = nullptr;
    }
}

// ---------------------------------------------------------------------------------------
// Life cycle

void TDataSet::CheckActive() const {
    if (FState == dsInactive) DatabaseError(dbmsg::DataSetClosed, this);
}

void TDataSet::CheckInactive() const {
    if (FState != dsInactive) DatabaseError(dbmsg::DataSetOpen, this);
}

void TDataSet::SetActive(bool value) {
    if (value == GetActive()) return;
    // During loading the request has no effect here.
    if (HasState(csLoading)) return;
    if (value) {
        if (BeforeOpen) BeforeOpen(this);
        try {
            // The state stays dsInactive until the ring is filled; SetBufferCount recognises an
            // opening by that.
            OpenCursorAndRing(false);
        } catch (...) {
            // A half-finished opening is undone. An error from this clean-up is swallowed so that
            // the caller receives the one that stopped the opening.
            try {
                CloseCursorAndRing();
            } catch (...) {
            }
            throw;
        }
        SetState(dsBrowse);
        NotifyAfterOpen();
    } else {
        if (BeforeClose) BeforeClose(this);
        // The state changes first, so whoever is told finds the dataset inactive before its
        // buffers are released.
        SetState(dsInactive);
        CloseCursorAndRing();
        if (AfterClose) AfterClose(this);
    }
}

void TDataSet::OpenCursorAndRing(bool infoQuery) {
    // Noted before the cursor opens, so that fields created during the opening do not count as set
    // up beforehand.
    fDefaultFields = FFields->Count() == 0;
    // Plans are dropped before and again after the cursor opens: the first call discards those
    // from an earlier opening, the second those made while the layout was still settling.
    ResetFieldReadPlans();
    ActivateCursor(infoQuery);
    ResetFieldReadPlans();
    // An opened dataset's fields are about to be read, most of them: their plans are made
    // in one pass rather than each on a first read.
    if (!infoQuery) PlanFieldReads();
}

void TDataSet::CloseCursorAndRing() {
    ResetFieldReadPlans();
    DeactivateCursor();
}

void TDataSet::ActivateCursor(bool infoQuery) {
    // An information query builds the field definitions only: no OpenData, no ring and no record
    // read.
    if (infoQuery) {
        BuildFieldDefinitions();
        return;
    }
    OpenData();
    // The record size is known only now, so the ring comes after OpenData.
    SetBufferCount(WantedBufferCount());
    // Filling the ring cleared the flag as soon as a record was read, but a dataset just opened
    // stands at its beginning.
    FBOF = true;
}

void TDataSet::DeactivateCursor() {
    // The reverse of opening: the buffers are disposed of while the store is still open.
    FreeRing();
    CloseData();
}

void TDataSet::FreeRing() {
    for (TRecordBuffer& buffer : fBuffers)
        if (buffer) DisposeRecordBuffer(buffer);
    // An empty vector is the sign for "no ring" that ActiveBuffer, Resync and UpdateBufferCount
    // test.
    fBuffers.clear();
    fBufferCount = 0;
    FRecordCount = 0;
    fActiveRecord = 0;
    fCurrentRecord = -1;
    fCalcBuffer = nullptr;
    FBOF = true;
    FEOF = true;
}

void TDataSet::NotifyAfterOpen() {
    if (AfterOpen) AfterOpen(this);
    // Opening on a record counts as arriving on it, so the scroll event follows; an empty dataset
    // has nothing to arrive on.
    if (!IsEmpty()) NotifyAfterScroll();
}

void TDataSet::NotifyAfterScroll() {
    if (AfterScroll) AfterScroll(this);
}

void TDataSet::NotifyBeforeScroll() {
    if (BeforeScroll) BeforeScroll(this);
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    if (BeforeRefresh) BeforeRefresh(this);
    // Puts the store on the active record, not on the one the ring read last, so that Resync finds
    // the right record as the current one.
    UpdateCursorPos();
    ResetFieldReadPlans();
    RefreshData();
    ResetFieldReadPlans();
    // Mode 0 keeps the active record on its row where possible, and accepts a neighbour if the
    // record is gone.
    Resync(0);
    if (AfterRefresh) AfterRefresh(this);
}

// ---------------------------------------------------------------------------------------
// The ring

bool TDataSet::PlanFieldRead(TField*, TFieldReadPlan&) {
    return false;
}

void TDataSet::ResetFieldReadPlans() {
    // One sequence for every dataset, so that no stamp of one dataset matches a plan a field
    // made under another.
    static std::atomic<uint32_t> lastStamp{1};
    // The counter starts at 1, so the first stamp handed out is 2. After wrapping round to 0 it is
    // advanced once more, so no dataset is given 0 as its stamp.
    uint32_t stamp = ++lastStamp;
    if (stamp == 0) stamp = ++lastStamp;
    fReadPlanStamp = stamp;
}

void TDataSet::PlanFieldReads() {
    for (TField* field : *FFields) field->MakeReadPlan(this);
}

TRecordBuffer TDataSet::ActiveBuffer() const {
    if (fBuffers.empty()) return nullptr;
    return fBuffers[fActiveRecord];
}

// The buffer just behind the records in use. The ring has one buffer more than fBufferCount, so
// this index exists even when the ring is full: with 5 records in a ring of 5 it is fBuffers[5].
TRecordBuffer TDataSet::TempBuffer() const {
    if (fBuffers.empty()) return nullptr;
    return fBuffers[FRecordCount];
}

TRecordBuffer TDataSet::Buffers(int index) const {
    if (index < 0 || index >= static_cast<int>(fBuffers.size())) return nullptr;
    return fBuffers[index];
}

int TDataSet::WantedBufferCount() const {
    // At least one record is held even with no links. Otherwise the largest demand wins: links
    // asking for 1, 10 and 4 give 10. A unidirectional dataset stays at one.
    int wanted = 1;
    if (!fIsUniDirectional) {
        for (TDataSource* source : fDataSources)
            for (TDataLink* link : source->fDataLinks)
                wanted = std::max(wanted, link->fBufferCount);
    }
    return wanted;
}

void TDataSet::UpdateBufferCount() {
    // Without a ring there is nothing to resize; opening computes the size itself.
    if (fBuffers.empty()) return;
    SetBufferCount(WantedBufferCount());
}

// When buffers move within the ring, the links' windows move by the same distance and so keep
// showing the same records.
void TDataSet::AdjustLinksFirstRecord(int delta) {
    if (delta == 0) return;
    for (TDataSource* source : fDataSources)
        for (TDataLink* link : source->fDataLinks)
            if (link->FActive) link->fFirstRecord += delta;
}

// Resizes the ring to `value` records plus the spare, keeping the active record, and then fills
// the room gained. During opening it also performs the first fill.
void TDataSet::SetBufferCount(int value) {
    if (value == fBufferCount && !fBuffers.empty()) return;
    if (fBufferCount > value && FRecordCount > 0) {
        // Keep the active record inside the smaller ring.
        int delta = std::max(0, fActiveRecord - (value - 1));
        // Shrinking from 10 to 4 with active row 6 gives a delta of 3: buffers 3 to 6 move to rows
        // 0 to 3, and the active record becomes row 3, the last one.
        for (int i = 0; i < value; ++i) MoveBuffer(i + delta, i);
        fActiveRecord -= delta;
        if (fCurrentRecord != -1) fCurrentRecord -= delta;
        if (FRecordCount > value) FRecordCount = value;
        AdjustLinksFirstRecord(-delta);
    }
    int oldSize = static_cast<int>(fBuffers.size());
    int newSize = value + 1;
    if (newSize < oldSize) {
        for (int i = newSize; i < oldSize; ++i)
            if (fBuffers[i]) DisposeRecordBuffer(fBuffers[i]);
        fBuffers.resize(newSize);
    } else {
        // With the room reserved, push_back cannot fail after NewRecordBuffer has handed over a
        // buffer, which would otherwise be lost.
        fBuffers.reserve(newSize);
        while (static_cast<int>(fBuffers.size()) < newSize) fBuffers.push_back(NewRecordBuffer());
    }
    // Compared before fBufferCount is overwritten. The new count must be in place before the
    // fetches below, since they fill up to it.
    bool growing = value > fBufferCount;
    fBufferCount = value;
    // -1 says that the store's cursor matches no record in the ring, so the next SetCurrentRecord
    // really moves it.
    if (fCurrentRecord >= FRecordCount) fCurrentRecord = -1;
    if (growing && FRecordCount > 0) {
        // Following records are read first, and preceding ones fill what is left. Each preceding
        // record pushes the active one down a row, and the links are shifted by that difference.
        FetchNextRecords();
        int before = fActiveRecord;
        FetchPriorRecords();
        AdjustLinksFirstRecord(fActiveRecord - before);
    } else if (oldSize == 0 && FState == dsInactive) {
        // Opening: the cursor is before the first record.
        ClearBuffers();
        FetchNextRecords();
    }
}

// Resets the counters only; the buffers stay allocated for the next fill. Both edge flags set
// describe an empty dataset until a record is read.
void TDataSet::ClearBuffers() {
    FRecordCount = 0;
    fActiveRecord = 0;
    fCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

// Expects the caller to have placed the record just read in fBuffers[0], which becomes the single,
// active record.
void TDataSet::ActivateBuffers() {
    FRecordCount = 1;
    fActiveRecord = 0;
    fCurrentRecord = 0;
    FBOF = false;
    FEOF = false;
}

// Takes one buffer out and closes the gap, so the buffers change places without their record
// contents being copied. Moving 0 to 3 turns A B C D into B C D A; moving 3 to 0 turns it into D A
// B C.
void TDataSet::MoveBuffer(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    TRecordBuffer buffer = fBuffers[curIndex];
    if (curIndex < newIndex)
        std::move(fBuffers.begin() + curIndex + 1, fBuffers.begin() + newIndex + 1,
                  fBuffers.begin() + curIndex);
    else
        std::move_backward(fBuffers.begin() + newIndex, fBuffers.begin() + curIndex,
                           fBuffers.begin() + curIndex + 1);
    fBuffers[newIndex] = buffer;
}

// Moves the store's cursor to the record in the given row, and skips the move when it is known to
// be there already.
void TDataSet::SetCurrentRecord(int index) {
    if (fCurrentRecord == index) return;
    if (!fIsUniDirectional) {
        TRecordBuffer buffer = fBuffers[index];
        // The flag tells how to find the place: an ordinary or inserted record is located through
        // its buffer, one flagged as standing at an edge through the store's first or last
        // position.
        switch (ReadBookmarkFlag(buffer)) {
            case bfCurrent:
            case bfInserted:
                MoveToRecordBuffer(buffer);
                break;
            case bfBOF:
                MoveToFirst();
                break;
            case bfEOF:
                MoveToLast();
                break;
        }
    }
    // Set only after the move, so that a move that raises does not leave a false position behind.
    fCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
    if (FRecordCount > 0) SetCurrentRecord(fActiveRecord);
}

// Reads the record after the last row into the spare buffer. The ring is rearranged only when the
// read succeeds, so a failed one leaves its records as they were.
bool TDataSet::FetchNextRecord() {
    TGetMode mode = gmNext;
    if (FRecordCount > 0) {
        SetCurrentRecord(FRecordCount - 1);
        // The cursor of an inserted record that is not yet stored stands on its neighbour.
        if (FState == dsInsert && fCurrentRecord == fActiveRecord &&
            ReadBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    bool ok = FillRecordBuffer(fBuffers[FRecordCount], mode, true) == grOK;
    if (ok) {
        if (FRecordCount == 0) {
            ActivateBuffers();
        } else if (FRecordCount < fBufferCount) {
            ++FRecordCount;
        } else {
            // In a full ring the oldest buffer becomes the spare: A B C with D read into the spare
            // turns into B C D with A as spare. fActiveRecord keeps its number and so names the
            // following record.
            MoveBuffer(0, FRecordCount);
        }
        fCurrentRecord = FRecordCount - 1;
    } else {
        // A failed read may have moved the store's cursor, so the remembered position can no
        // longer be relied on.
        CursorPosChanged();
    }
    return ok;
}

// The mirror image of FetchNextRecord: it reads before row 0 and rotates the spare to the front.
// In a full ring the last row drops out and becomes the spare.
bool TDataSet::FetchPriorRecord() {
    if (FRecordCount > 0) SetCurrentRecord(0);
    bool ok = FillRecordBuffer(fBuffers[FRecordCount], gmPrior, true) == grOK;
    if (ok) {
        if (FRecordCount == 0) {
            ActivateBuffers();
        } else {
            MoveBuffer(FRecordCount, 0);
            if (FRecordCount < fBufferCount) {
                ++FRecordCount;
                // All rows moved down by one, so the active index follows its record.
                ++fActiveRecord;
            }
        }
        fCurrentRecord = 0;
    } else {
        CursorPosChanged();
    }
    return ok;
}

// Reads until the ring is full or the store has no further record, and returns how many were
// added.
int TDataSet::FetchNextRecords() {
    int count = 0;
    while (FRecordCount < fBufferCount && FetchNextRecord()) ++count;
    return count;
}

int TDataSet::FetchPriorRecords() {
    int count = 0;
    while (FRecordCount < fBufferCount && FetchPriorRecord()) ++count;
    return count;
}

// ---------------------------------------------------------------------------------------
// Navigation

void TDataSet::First() {
    CheckBrowseMode();
    NotifyBeforeScroll();
    // With the ring emptied, the fetch below does not reposition the store on an old row but reads
    // on from where MoveToFirst leaves it.
    ClearBuffers();
    // The links hear of the new ring however the fill ends.
    RunThenQuietOnUnwind(
        [this] {
            MoveToFirst();
            FetchNextRecords();
        },
        [this] {
            // Reading the first record cleared the flag, so it is set again before the links are
            // told.
            FBOF = true;
            DataEvent(deDataSetChange, 0);
        });
    NotifyAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    NotifyBeforeScroll();
    ClearBuffers();
    {
        // Runs when the block ends, thus after the fill and before the AfterScroll event, and also
        // when the fill raises.
        ScopeExit told(QuietOnUnwind([this] {
            FEOF = true;
            DataEvent(deDataSetChange, 0);
        }));
        MoveToLast();
        // Reads backwards from the end. Each further record pushes the active one down a row, so
        // the last record of the dataset ends up as the last row.
        FetchPriorRecords();
    }
    NotifyAfterScroll();
}

// Moves the active record within the ring while it can and reads beyond it when it must. Returns
// the signed number of steps made, which is smaller than asked when an edge is reached.
int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int result = 0;
    NotifyBeforeScroll();
    // A move towards an edge already reached sends BeforeScroll only and returns 0.
    if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
        FBOF = false;
        FEOF = false;
        int oldRecordCount = FRecordCount;
        int scrollDistance = 0;
        RunThenQuietOnUnwind(
            [&] {
                while (distance > 0) {
                    if (fActiveRecord < FRecordCount - 1) {
                        ++fActiveRecord;
                    } else {
                        // Taken before the fetch, which may change FRecordCount. A full ring
                        // slides by one record per read: with 3 rows, row 2 active and MoveBy(2),
                        // two successful reads give a scrollDistance of -2.
                        int shift = FRecordCount < fBufferCount ? 0 : 1;
                        if (FetchNextRecord()) {
                            scrollDistance -= shift;
                        } else {
                            // Running out of records sets the edge flag and ends the loop; this
                            // step is not counted in the result.
                            FEOF = true;
                            break;
                        }
                    }
                    --distance;
                    ++result;
                }
                while (distance < 0) {
                    if (fActiveRecord > 0) {
                        --fActiveRecord;
                    } else {
                        int shift = FRecordCount < fBufferCount ? 0 : 1;
                        if (FetchPriorRecord()) {
                            scrollDistance += shift;
                        } else {
                            FBOF = true;
                            break;
                        }
                    }
                    ++distance;
                    --result;
                }
            },
            [&] {
                // If the number of rows changed, the links are told of a full change. Otherwise a
                // scroll with the distance the rows slid is enough, 0 meaning that only the active
                // row moved.
                if (FRecordCount != oldRecordCount)
                    DataEvent(deDataSetChange, 0);
                else
                    DataEvent(deDataSetScroll, scrollDistance);
            });
        NotifyAfterScroll();
    }
    return result;
}

// Rebuilds the ring around the store's current record. That record is read into the spare first,
// so a failed exact read raises with the ring's rows still in place.
void TDataSet::Resync(TResyncMode mode) {
    if (fBuffers.empty()) return;
    TRecordBuffer spare = fBuffers[FRecordCount];
    if (mode & rmExact) {
        CursorPosChanged();
        if (FillRecordBuffer(spare, gmCurrent, true) != grOK)
            DatabaseError(dbmsg::RecordNotFound, this);
    } else if (FillRecordBuffer(spare, gmCurrent, false) != grOK &&
               FillRecordBuffer(spare, gmNext, false) != grOK &&
               FillRecordBuffer(spare, gmPrior, false) != grOK) {
        // Neither the record itself nor a following or preceding one could be read, so the dataset
        // is shown as empty.
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // The number of records wanted above the active one: centred, a ring of 9 or 10 gives 4;
    // otherwise the present row is kept. It has to be read before ActivateBuffers resets
    // fActiveRecord.
    int count = (mode & rmCenter) ? (fBufferCount - 1) / 2 : fActiveRecord;
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    if (fBufferCount <= 1 && count == 0) {
        // A ring of one holds just the record read: nothing more to fetch, nothing to unwind.
        DataEvent(deDataSetChange, 0);
        return;
    }
    ScopeExit told(QuietOnUnwind([this] { DataEvent(deDataSetChange, 0); }));
    while (count > 0 && FetchPriorRecord()) --count;
    // Rows still free after this are filled from above. In a ring of 5 with active row 2 and no
    // later record, two preceding records are read first, then up to two more, and the active
    // record ends on row 4.
    FetchNextRecords();
    FetchPriorRecords();
}

void TDataSet::ChangeBlockReadSize(int value) {
    if (value > 0) {
        // Block reading needs an open dataset. While the state is dsBlockRead, TellDataEvent
        // passes ordinary events to nobody; going back to dsBrowse sends the state event.
        CheckActive();
        if (FState != dsBlockRead) {
            SetState(dsBlockRead);
        }
    } else if (FState == dsBlockRead) {
        SetState(dsBrowse);
    }
    fBlockReadSize = value < 0 ? 0 : value;
}

// ---------------------------------------------------------------------------------------
// Bookmarks

TBookmark TDataSet::GetBookmark() const {
    TBookmark result;
    // An empty bookmark stands for "no position": the dataset is closed, has no bookmarks or has
    // no records. GotoBookmark ignores such a bookmark.
    if (FState == dsInactive || fBookmarkSize <= 0 || IsEmpty()) return result;
    TRecordBuffer buffer = ActiveBuffer();
    // A record being inserted or flagged as standing at an edge has no bookmark of its own to hand
    // out.
    if (ReadBookmarkFlag(buffer) != bfCurrent) return result;
    result.resize(fBookmarkSize);
    ReadBookmarkBytes(buffer, result.data());
    return result;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return;
    CheckBrowseMode();
    // MoveToBookmark receives only a pointer, so the length has to be checked here.
    if (static_cast<int>(bookmark.size()) != fBookmarkSize)
        DatabaseError(dbmsg::InvalidBookmark, this);
    NotifyBeforeScroll();
    // A store that finds no record for the bookmark stays where it is: on the current record,
    // not on whichever record the ring read last.
    UpdateCursorPos();
    MoveToBookmark(bookmark.data());
    // The exact mode raises an error if the record cannot be read, where the plain mode would
    // settle for a neighbour.
    Resync(rmExact | rmCenter);
    NotifyAfterScroll();
}

// The base class accepts no bookmark and, in CompareBookmarks, calls any two equal; a descendant
// with real bookmarks has to override both.
bool TDataSet::BookmarkValid(const TBookmark&) const {
    return false;
}

int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) const {
    return 0;
}

// ---------------------------------------------------------------------------------------
// States and events

void TDataSet::SetState(TDataSetState value) {
    if (FState == value) return;
    FState = value;
    // The modified mark belongs to the state being left. The event comes last, so listeners see
    // the new state with the mark already cleared.
    FModified = false;
    DataEvent(deUpdateState, 0);
}

// Switches the state without an event and without touching FModified. While the depth is above
// zero ordinary events are held back, so each call needs a RestoreState with the value returned
// here.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
    TDataSetState previous = FState;
    FState = value;
    ++fTempStateDepth;
    return previous;
}

void TDataSet::RestoreState(TDataSetState previous) {
    FState = previous;
    if (fTempStateDepth > 0) --fTempStateDepth;
}

void TDataSet::DisableControls() {
    // Only the outermost call records the state and the default event; nested calls just count.
    if (fDisableCount == 0) {
        fDisableState = FState;
        fEnableEvent = deDataSetChange;
    }
    ++fDisableCount;
}

void TDataSet::EnableControls() {
    if (fDisableCount == 0) return;
    if (--fDisableCount == 0) {
        // The count is already zero here, so these events go out in the normal way.
        if (fDisableState != FState) DataEvent(deUpdateState, 0);
        // Catches up with one event for everything held back: deLayoutChange if the layout or
        // state changed meanwhile, otherwise deDataSetChange. It is skipped if the dataset was
        // closed at either end of the section.
        if (fDisableState != dsInactive && FState != dsInactive) DataEvent(fEnableEvent, 0);
    }
}

void TDataSet::HandleDataEvent(TDataEvent event, intptr_t info) {
    // Nobody to tell and nothing the event changes here: every step of a walk sends two, and
    // they return without the work of the rest.
    if (fDataSources.empty() && fNestedDataSets.empty() && event != deFieldChange &&
        event != dePropertyChange && event != deLayoutChange && event != deUpdateState)
        return;
    TellDataEvent(event, info);
}

// First updates the dataset's own records of the event, even when nobody may be told, and then
// passes it on to nested datasets and data sources.
void TDataSet::TellDataEvent(TDataEvent event, intptr_t info) {
    bool notify = fDisableCount == 0 && fTempStateDepth == 0 && FState != dsBlockRead;
    switch (event) {
        case deFieldChange: {
            auto* field = reinterpret_cast<TField*>(info);
            // Changes to other kinds of field, such as calculated or lookup ones, do not mark the
            // record as modified.
            if (field &&
                (field->GetFieldKind() == fkData || field->GetFieldKind() == fkInternalCalc))
                FModified = true;
            if (field) field->Change();
            UpdateCalcFieldsAfterChange();
            break;
        }
        case dePropertyChange:
            // A changed property may alter the fields, so the definitions are marked as out of
            // date.
            fFieldDefs->SetUpdated(false);
            break;
        case deLayoutChange:
            if (fDisableCount != 0) fEnableEvent = deLayoutChange;
            break;
        case deUpdateState:
            // State changes get through even with controls disabled, but under another event, with
            // 1 for open and 0 for closed. The event sent on enabling becomes deLayoutChange.
            if (fDisableCount != 0) {
                event = deDisabledStateChange;
                info = FState != dsInactive ? 1 : 0;
                notify = true;
                fEnableEvent = deLayoutChange;
            }
            break;
        default:
            break;
    }
    if (!notify) return;
    if ((event == deDataSetScroll || event == deDataSetChange) && !fNestedDataSets.empty()) {
        // A nested dataset may close or go while it is told; walk a copy.
        std::vector<TDataSet*> nested = fNestedDataSets;
        // Each pointer in the copy is looked up in the live list before it is used, since an
        // earlier listener may have removed it.
        for (TDataSet* dataSet : nested)
            if (std::find(fNestedDataSets.begin(), fNestedDataSets.end(), dataSet) !=
                    fNestedDataSets.end() &&
                dataSet->GetActive())
                dataSet->DataEvent(deParentScroll, 0);
    }
    if (fDataSources.empty()) return;
    // A source may go away while it is told; walk a copy.
    std::vector<TDataSource*> sources = fDataSources;
    for (TDataSource* source : sources)
        if (std::find(fDataSources.begin(), fDataSources.end(), source) != fDataSources.end())
            source->HandleDataEvent(event, info);
}

void TDataSet::AddDataSource(TDataSource* dataSource) {
    // The source is listed before the ring is resized, because WantedBufferCount walks this list
    // to find the links' demands.
    fDataSources.push_back(dataSource);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* dataSource) {
    fDataSources.erase(std::remove(fDataSources.begin(), fDataSources.end(), dataSource),
                       fDataSources.end());
    // Without this source's links a smaller ring may do, and the surplus buffers are released.
    UpdateBufferCount();
}

// Follows the chain of master sources upwards, so an indirect link counts as well as a direct one.
bool TDataSet::IsLinkedTo(const TDataSource* dataSource) const {
    const TDataSet* dataSet = this;
    int guard = 0;
    // The counter ends the walk after 999 datasets, should the masters form a loop that does not
    // contain the given source.
    while (dataSet && ++guard < 1000) {
        TDataSource* master = dataSet->MasterDataSource();
        if (!master) return false;
        if (master == dataSource) return true;
        dataSet = master->GetDataSet();
    }
    return false;
}

void TDataSet::HandleCursorException() {
    // Called from a handler it passes the exception on; outside one there is nothing to pass.
    if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
}

}  // namespace platform
