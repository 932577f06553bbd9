/*
 * Keeps the rows in a vector as raw record bytes, each with an id, and serves them to the
 * framework through buffers it allocates here. OpenData derives the record layout from the
 * columns, FillRecordBuffer moves the cursor and copies a row out, and PostData copies the buffer
 * back. Filtering, searching and master matching load a row into a scratch buffer and read its
 * fields there, so the framework's buffers and the cursor stay as they are. BLOB bytes sit in a
 * separate list; the record holds a handle, which the stream class at the end replaces when it is
 * destroyed.
 */
#pragma once

// A small dataset over a vector of records, for the tests of the dataset framework. It keeps
// each record in the framework's native value formats (a null flag byte before each value),
// counts the store calls the framework makes, and records the hooks it is called through in
// a log shared with the test's event handlers.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/DataSet.h"
#include "platform/Guards.h"
#include "platform/Streams.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace qvtest {

using namespace platform;

// The size is in characters or bytes for the types that need one and is ignored by NativeSize for
// the others.
struct ColumnSpec {
    String name;
    TFieldType type;
    int size = 0;
    bool required = false;
};

class VectorDataSet : public TDataSet {
    PLATFORM_CLASS(VectorDataSet, TDataSet)

    VectorDataSet(TComponent* owner, std::vector<ColumnSpec> columns,
                  std::vector<std::string>* log = nullptr)
        : TDataSet(owner), FColumns(std::move(columns)), fLog(log) {}
    // Closes while this class's overrides can still be called; in the base destructor the virtual
    // calls would no longer reach CloseData or DisposeRecordBuffer here.
    ~VectorDataSet() override { Close(); }

    // Rows are given as variants in column order (Null for no value); they are written
    // through the fields, so the dataset must be open.
    void AddRows(const std::vector<std::vector<Variant>>& rows) {
        for (const auto& row : rows) AppendRecord(row);
    }
    int RowCount() const { return static_cast<int>(FRows.size()); }
    void SetReadOnly(bool value) { FReadOnly = value; }
    // Erases the row without moving fCursor or marking a gap, so the framework's buffers still
    // hold a record the store no longer has.
    void DeleteRowBehindTheFramework(int index) { EraseRow(index); }

    // Follows `master` with the detail column equal to the master's field.
    void SetMaster(TDataSource* master, const String& masterField, const String& detailField) {
        fMasterLink.SetFieldNames(masterField);
        fDetailField = detailField;
        // Both handlers are in place before the data source is attached, so a notice raised by
        // attaching it already finds them.
        fMasterLink.OnMasterChange = [this](TObject*) { MasterChanged(); };
        fMasterLink.OnMasterDisable = [this](TObject*) { MasterChanged(); };
        fMasterLink.SetDataSource(master);
    }
    TDataSource* MasterDataSource() const override { return fMasterLink.GetDataSource(); }

    // Keeps the field definitions over a close while there is one for each column, as a
    // dataset whose structure did not change does; changed by hand they stay as changed.
    bool keepFieldDefs = false;
    int fillCalls = 0;
    int buffersAllocated = 0;
    int buffersFreed = 0;
    // Stays -1 until the first CloseData, which stores how many buffers were allocated and not yet
    // freed at that moment.
    int buffersLiveAtCloseData = -1;

    // Records that pass the filter and the master link; RecNo counts the same way.
    int GetRecordCount() const override {
        if (!GetActive()) return 0;
        // Accepts is not const because it fills the scratch buffer and switches the dataset state
        // while it reads a row.
        auto* self = const_cast<VectorDataSet*>(this);
        int count = 0;
        for (int i = 0; i < RowCount(); ++i)
            if (self->Accepts(i)) ++count;
        return count;
    }

    bool Locate(StringView keyFields, const Variant& keyValues, TLocateOptions options) override {
        CheckBrowseMode();
        int index = FindRow(keyFields, keyValues, options);
        // A miss returns before any scroll event and leaves the cursor alone, since FindRow reads
        // through the scratch buffer.
        if (index < 0) return false;
        NotifyBeforeScroll();
        fCursor = index;
        Resync(rmExact | rmCenter);
        NotifyAfterScroll();
        return true;
    }

    Variant Lookup(StringView keyFields, const Variant& keyValues,
                   StringView resultFields) override {
        int index = FindRow(keyFields, keyValues, 0);
        if (index < 0) return Null();
        // The result fields are read from the scratch copy of the row, so a lookup neither scrolls
        // nor disturbs the active record.
        return ReadRow(index, [&] { return GetFieldValues(resultFields); });
    }

    TStream* CreateBlobStream(TField* field, TBlobStreamMode mode) override;

    bool BookmarkValid(const TBookmark& bookmark) const override {
        // A bookmark is the four bytes of a row id. Ids are handed out from a growing counter, so
        // the bookmark of a deleted row does not become valid again through a later insert.
        if (bookmark.size() != 4) return false;
        int32_t id;
        std::memcpy(&id, bookmark.data(), 4);
        return std::any_of(FRows.begin(), FRows.end(),
                           [&](const Row& row) { return row.id == id; });
    }
    // Orders by place in the vector and not by id, because an insert can put a newer id first:
    // with ids 3, 1, 2 stored in that order, 3 compares below 1. A bookmark of the wrong length or
    // of no row counts as -1 and sorts before the rows; two of those compare equal.
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override {
        auto position = [&](const TBookmark& bookmark) {
            if (bookmark.size() != 4) return -1;
            int32_t id;
            std::memcpy(&id, bookmark.data(), 4);
            for (size_t i = 0; i < FRows.size(); ++i)
                if (FRows[i].id == id) return static_cast<int>(i);
            return -1;
        };
        int pa = position(a), pb = position(b);
        return pa < pb ? -1 : (pa > pb ? 1 : 0);
    }

protected:
    void OpenData() override {
        Log("OpenData");
        if (!keepFieldDefs || GetFieldDefs()->Count() != int(FColumns.size())) {
            GetFieldDefs()->Clear();
            for (const auto& column : FColumns)
                GetFieldDefs()->Add(column.name, column.type, column.size, column.required);
        }
        fOffsets.clear();
        FRecordSize = 0;
        // Each column takes its null flag byte plus its native size. An ftInteger followed by an
        // ftString of 20 gives offsets 0 and 5 (1 + 4), and a record of 27 bytes (5 + 1 + 21).
        for (const auto& column : FColumns) {
            fOffsets.push_back(FRecordSize);
            FRecordSize += 1 + NativeSize(column);
        }
        OpenFields();
        SetBookmarkSize(4);
        fCursor = -1;
        fOpen = true;
        // Both work buffers are as long as a framework buffer, calculated area included, because
        // the field accessors address them with the same offsets.
        fScratch.assign(BufferSize(), 0);
        fOldValues.assign(BufferSize(), 0);
    }
    // Only the fields and the open flag go; the rows, BLOBs and ids remain, so a reopened dataset
    // shows the same records.
    void CloseData() override {
        Log("CloseData");
        // Taken before CloseFields, so it shows what the framework still holds on entry to this
        // hook.
        buffersLiveAtCloseData = buffersAllocated - buffersFreed;
        CloseFields();
        fOpen = false;
    }
    bool CursorIsOpen() const override { return fOpen; }
    bool CanModify() const override { return !FReadOnly; }
    void HandleCursorException() override {}

    TRecordBuffer NewRecordBuffer() override {
        ++buffersAllocated;
        // The trailing parentheses zero the bytes, which makes each column of a new buffer null.
        return new uint8_t[BufferSize()]();
    }
    void DisposeRecordBuffer(TRecordBuffer& buffer) override {
        ++buffersFreed;
        delete[] buffer;
        buffer = nullptr;
    }
    int RecordDataSize() const override { return FRecordSize; }
    // Zero flag bytes mean no value, so clearing the record area makes each column null. The
    // calculated area and the trailer behind it are not touched.
    void InitRecordData(TRecordBuffer buffer) override { std::memset(buffer, 0, FRecordSize); }

    // Moves the cursor as the mode asks, passing over rows that Accepts rejects, then copies the
    // row it stops on. At either end the buffer is left unfilled and the cursor is parked just
    // outside the rows, so that the opposite direction starts with the outermost one.
    TGetResult FillRecordBuffer(TRecordBuffer buffer, TGetMode mode, bool) override {
        ++fillCalls;
        int size = static_cast<int>(FRows.size());
        // Standing where a deleted record was: there is no current record, and the next
        // one is the record that took its place.
        if (fOnGap && mode != gmCurrent) {
            fOnGap = false;
            // With row 2 deleted, the old row 3 now has index 2. Stepping back to 1 lets the
            // increment below land on 2 instead of skipping it. gmPrior needs no correction, as
            // its decrement gives 1 anyway.
            if (mode == gmNext) --fCursor;
        }
        switch (mode) {
            case gmCurrent:
                if (fOnGap) return grEOF;
                if (fCursor < 0) return grBOF;
                // A current row that the filter or the master no longer admits is reported as the
                // end, not replaced by a neighbour.
                if (fCursor >= size || !Accepts(fCursor)) return grEOF;
                break;
            case gmNext:
                do ++fCursor;
                while (fCursor < size && !Accepts(fCursor));
                if (fCursor >= size) {
                    fCursor = size;
                    return grEOF;
                }
                break;
            case gmPrior:
                // Rows may have been erased since the cursor was set, so it is brought back to one
                // past the last before stepping down.
                if (fCursor > size) fCursor = size;
                do --fCursor;
                while (fCursor >= 0 && !Accepts(fCursor));
                if (fCursor < 0) {
                    fCursor = -1;
                    return grBOF;
                }
                break;
        }
        CopyRow(fCursor, buffer);
        // Comes after the copy because the calculated values are worked out from the stored
        // columns in this same buffer.
        CalculateFields(buffer);
        return grOK;
    }

    void MoveToFirst() override {
        fCursor = -1;
        fOnGap = false;
    }
    void MoveToLast() override {
        fCursor = static_cast<int>(FRows.size());
        fOnGap = false;
    }
    // Puts the cursor on the row with this id. For a deleted row it goes to the index the row had
    // when it was erased and marks a gap, so a following gmNext finds the successor. An id known
    // in neither place puts the cursor before the first row.
    void MoveToBookmark(const void* bookmark) override {
        int32_t id;
        std::memcpy(&id, bookmark, 4);
        auto it =
            std::find_if(FRows.begin(), FRows.end(), [&](const Row& row) { return row.id == id; });
        fOnGap = false;
        if (it != FRows.end()) {
            fCursor = static_cast<int>(it - FRows.begin());
        } else if (auto gone = fDeletedAt.find(id); gone != fDeletedAt.end()) {
            fCursor = gone->second;
            fOnGap = true;
        } else {
            fCursor = -1;
        }
    }
    void MoveToRecordBuffer(TRecordBuffer buffer) override {
        // The row id lies eight bytes into the trailer, in the same form as a bookmark.
        MoveToBookmark(buffer + InfoOffset() + 8);
    }
    // Returns the number CopyRow stamped into the buffer, so nothing is counted here; 0 means
    // there is no active record.
    int CurrentRecordNumber() const override {
        TRecordBuffer buffer = ActiveRecBuf();
        if (!buffer) return 0;
        int32_t number;
        std::memcpy(&number, buffer + InfoOffset(), 4);
        return number;
    }
    void ReadBookmarkBytes(TRecordBuffer buffer, void* data) const override {
        std::memcpy(data, buffer + InfoOffset() + 8, 4);
    }
    void WriteBookmarkBytes(TRecordBuffer buffer, const void* data) override {
        std::memcpy(buffer + InfoOffset() + 8, data, 4);
    }
    TBookmarkFlag ReadBookmarkFlag(TRecordBuffer buffer) const override {
        return static_cast<TBookmarkFlag>(buffer[InfoOffset() + 5]);
    }
    void WriteBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override {
        buffer[InfoOffset() + 5] = static_cast<uint8_t>(value);
    }

    void InsertData() override { Log("InsertData"); }
    void EditData() override {
        Log("EditData");
        // Keeps the stored columns as they were before the edit, which is what ActiveRecBuf hands
        // out in state dsOldValue.
        std::memcpy(fOldValues.data(), ActiveBuffer(), FRecordSize);
    }
    void PostData() override {
        Log("PostData");
        TDataSet::PostData();
        TRecordBuffer buffer = ActiveBuffer();
        // An edit overwrites the row at the cursor and keeps its id, so bookmarks to it still
        // hold. An insert makes a new row, at the end when the buffer is flagged bfEOF and
        // otherwise at the cursor.
        if (GetState() == dsEdit) {
            FRows[fCursor].data.assign(buffer, buffer + FRecordSize);
        } else {
            InsertRow(buffer, ReadBookmarkFlag(buffer) == bfEOF);
        }
    }
    void CancelData() override { Log("CancelData"); }
    void DeleteData() override {
        Log("DeleteData");
        if (FReadOnly) DatabaseError(dbmsg::DataSetReadOnly, this);
        EraseRow(fCursor);
        // The cursor index now belongs to the follower, if there is one. The gap flag keeps
        // gmCurrent from reporting that row as the deleted one.
        fOnGap = true;
    }
    void AddRecordData(TRecordBuffer buffer, bool append) override { InsertRow(buffer, append); }

    // Returns false for a null value or when there is no record. A null buffer only asks whether
    // there is a value, without copying it.
    bool GetFieldData(TField* field, void* buffer) override {
        TRecordBuffer record = ActiveRecBuf();
        if (!record) return false;
        if (field->GetFieldNo() > 0) {
            // Field numbers of stored columns start at 1. Fields without a positive number are
            // served from the calculated area below.
            size_t column = field->GetFieldNo() - 1;
            const uint8_t* place = record + fOffsets[column];
            if (place[0] == 0) return false;
            if (buffer) std::memcpy(buffer, place + 1, NativeSize(FColumns[column]));
            return true;
        }
        switch (GetState()) {
            case dsBrowse:
            case dsEdit:
            case dsInsert:
            case dsCalcFields:
            case dsFilter:
                return ReadCalcAreaValue(record, field, buffer);
            default:
                return false;
        }
    }

    void StoreFieldValue(TField* field, const void* buffer) override {
        TDataSetState state = GetState();
        if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields &&
            state != dsFilter && state != dsNewValue)
            DatabaseError(dbmsg::NotEditing, this);
        TRecordBuffer record = ActiveRecBuf();
        if (field->GetFieldNo() > 0) {
            // While fields are being calculated only the calculated area may be written; a stored
            // column is refused.
            if (state == dsCalcFields) DatabaseError(dbmsg::NotEditing, this);
            if (field->GetReadOnly() && state != dsSetKey && state != dsFilter)
                DatabaseErrorFmt(dbmsg::FieldReadOnly, field->GetDisplayName());
            // Validation comes before the first byte is changed, so an exception from it leaves
            // the record as it was.
            field->Validate(buffer);
            size_t column = field->GetFieldNo() - 1;
            uint8_t* place = record + fOffsets[column];
            int size = NativeSize(FColumns[column]);
            place[0] = buffer ? 1 : 0;
            if (buffer)
                std::memcpy(place + 1, buffer, size);
            else
                std::memset(place + 1, 0, size);
        } else {
            WriteCalcAreaValue(record, field, buffer);
        }
        // The change notice is held back while calculating, filtering or in dsNewValue, where the
        // writes are not a user's change to the active record.
        if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
            DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
    }

    void NotifyAfterOpen() override {
        Log("NotifyAfterOpen");
        TDataSet::NotifyAfterOpen();
    }

private:
    // The id stays with the row for life while its index shifts with inserts and deletes. The data
    // holds FRecordSize bytes, without the calculated area or the trailer.
    struct Row {
        int32_t id;
        std::vector<uint8_t> data;
    };

    // Bytes of a value without its null flag. GetFieldData and StoreFieldValue copy exactly this
    // many, so it must agree with what the field classes pass. An ftString of 20 takes 21 bytes,
    // an ftWideString of 20 takes 42.
    static int NativeSize(const ColumnSpec& column) {
        switch (column.type) {
            case ftString:
            case ftGuid:
                return column.size + 1;
            case ftWideString:
                return 2 * (column.size + 1);
            case ftShortint:
            case ftByte:
                return 1;
            case ftSmallint:
            case ftWord:
            case ftBoolean:
                return 2;
            case ftInteger:
            case ftAutoInc:
            case ftLongWord:
            case ftDate:
            case ftTime:
            case ftSingle:
                return 4;
            case ftBCD:
            case ftFMTBcd:
                return static_cast<int>(sizeof(TBcd));
            case ftTimeStamp:
                return 16;
            case ftTimeStampOffset:
                return 20;
            case ftBytes:
                return column.size;
            case ftVarBytes:
                return column.size + 2;
            default:
                return 8;  // 64-bit numbers, date-times, BLOB handles
        }
    }

    // Start of the 12-byte trailer behind the stored and calculated areas: the record number at 0,
    // the bookmark flag at 5 and the row id at 8.
    int InfoOffset() const { return FRecordSize + GetCalcFieldsSize(); }
    int BufferSize() const { return InfoOffset() + 8 + 4; }

    // Chooses the buffer that field reads and writes go to from the dataset state alone. This is
    // how ReadRow can point the ordinary field accessors at the scratch copy. States not listed
    // have no record and give null.
    TRecordBuffer ActiveRecBuf() const {
        switch (GetState()) {
            case dsBrowse:
            case dsBlockRead:
                return IsEmpty() ? nullptr : ActiveBuffer();
            case dsEdit:
            case dsInsert:
            case dsNewValue:
                return ActiveBuffer();
            case dsCalcFields:
                return CalcBuffer();
            case dsFilter:
                return const_cast<uint8_t*>(fScratch.data());
            case dsOldValue:
                return const_cast<uint8_t*>(fOldValues.data());
            default:
                return nullptr;
        }
    }

    void CopyRow(int index, TRecordBuffer buffer) {
        // The number counts accepted rows only, from 1: if row 1 of rows 0 to 3 is rejected, row 3
        // gets number 3. Each copy therefore tests the rows before it again.
        int32_t number = 1;
        for (int i = 0; i < index; ++i)
            if (Accepts(i)) ++number;
        std::memcpy(buffer, FRows[index].data.data(), FRecordSize);
        std::memcpy(buffer + InfoOffset(), &number, 4);
        buffer[InfoOffset() + 5] = bfCurrent;
        std::memcpy(buffer + InfoOffset() + 8, &FRows[index].id, 4);
    }

    // Runs `read` with the fields showing the given row. The scratch buffer is shared, so `read`
    // must not start another ReadRow, which would overwrite the row under it.
    template <class F>
    std::invoke_result_t<F> ReadRow(int index, F read) {
        std::memcpy(fScratch.data(), FRows[index].data.data(), FRecordSize);
        // This local must live until `read` returns, since dsFilter is what makes ActiveRecBuf
        // pick the scratch buffer.
        TempState reading(*this, dsFilter);
        return read();
    }

    // The master link is tested first, so a filter handler is not called for rows of another
    // master. Without an active link or filter, the row passes.
    bool Accepts(int index) {
        if (!fDetailField.empty() && fMasterLink.GetActive()) {
            TField* master = fMasterLink.GetFields().empty() ? nullptr : fMasterLink.GetFields()[0];
            Variant masterValue = master ? master->GetAsVariant() : Null();
            Variant value =
                ReadRow(index, [&] { return FieldByName(fDetailField)->GetAsVariant(); });
            if (!VarSameValue(masterValue, value)) return false;
        }
        if (!IsFilterActive() || !GetOnFilterRecord()) return true;
        return ReadRow(index, [&] {
            bool accept = true;
            GetOnFilterRecord()(this, accept);
            return accept;
        });
    }

    int FindRow(StringView keyFields, const Variant& keyValues, TLocateOptions options) {
        std::vector<TField*> fields;
        GetFieldList(fields, keyFields);
        for (int i = 0; i < static_cast<int>(FRows.size()); ++i) {
            bool match = ReadRow(i, [&] {
                for (size_t k = 0; k < fields.size(); ++k) {
                    // An array gives one key for each field, by position; a single value is
                    // compared with every field in the list.
                    Variant key = keyValues.IsArray()
                                      ? VarArrayGet(keyValues, {static_cast<int32_t>(k)})
                                      : keyValues;
                    Variant value = fields[k]->GetAsVariant();
                    // A null key matches only a null value. Two nulls count as equal and the
                    // comparison goes on with the next field.
                    if (key.IsNull() || value.IsNull()) {
                        if (key.IsNull() != value.IsNull()) return false;
                        continue;
                    }
                    // A text key is compared with the value's text, so the key "10" also finds the
                    // integer 10. With loPartialKey the value is cut to the key's length first:
                    // "Track" becomes "Tr" for the key "Tr".
                    if (VarIsStr(key)) {
                        String a = VarToStr(value), b = VarToStr(key);
                        if (options & loPartialKey) a = a.substr(0, b.size());
                        if ((options & loCaseInsensitive) ? !AnsiSameText(a, b) : a != b)
                            return false;
                    } else if (!VarSameValue(key, value)) {
                        return false;
                    }
                }
                return true;
            });
            if (match) return i;
        }
        return -1;
    }

    void InsertRow(TRecordBuffer buffer, bool append) {
        fOnGap = false;
        Row row{fNextId++, std::vector<uint8_t>(buffer, buffer + FRecordSize)};
        int size = static_cast<int>(FRows.size());
        // The cursor may stand at -1 or one past the end, and the clamp turns these into the first
        // and the last insert position. Afterwards the cursor is on the new row.
        int at = append ? size : std::clamp(fCursor, 0, size);
        FRows.insert(FRows.begin() + at, std::move(row));
        fCursor = at;
    }

    void EraseRow(int index) {
        // The id must be noted before the erase, as the row is gone afterwards. MoveToBookmark
        // uses this index to find the gap.
        fDeletedAt[FRows[index].id] = index;
        FRows.erase(FRows.begin() + index);
    }

    void MasterChanged() {
        if (!GetActive()) return;
        // Returning to the first record makes the rows pass through Accepts again, now with the
        // new master value.
        First();
    }

    void Log(const char* entry) {
        if (fLog) fLog->push_back(entry);
    }

    friend class VectorBlobStream;

    std::vector<ColumnSpec> FColumns;
    std::vector<std::string>* fLog;
    std::vector<int> fOffsets;
    std::vector<Row> FRows;
    std::vector<uint8_t> fScratch;
    std::vector<uint8_t> fOldValues;
    // Entries are added and not replaced, so a handle in a stored row or in the old values still
    // leads to its bytes after a newer version was written.
    std::vector<std::vector<uint8_t>> fBlobs{{}};  // handle 0 is no BLOB
    int FRecordSize = 0;
    // Index into FRows, from -1 before the first row to the row count after the last.
    int fCursor = -1;
    int32_t fNextId = 1;
    bool fOpen = false;
    bool fOnGap = false;
    bool FReadOnly = false;
    std::map<int32_t, int> fDeletedAt;
    TMasterDataLink fMasterLink{this};
    String fDetailField;
};

// The BLOB of a field in the active record: read at creation, stored back as a new handle
// when written.
class VectorBlobStream : public TMemoryStream {
    PLATFORM_CLASS(VectorBlobStream, TMemoryStream)

    VectorBlobStream(VectorDataSet* dataSet, TField* field, TBlobStreamMode mode)
        : FDataSet(dataSet), FField(field), FMode(mode) {
        int64_t handle = 0;
        // A null field, a handle of 0 or one beyond the list leaves the stream empty. bmWrite does
        // not look at the old bytes at all.
        if (mode != bmWrite && field->GetData(&handle) && handle > 0 &&
            handle < static_cast<int64_t>(dataSet->fBlobs.size())) {
            const auto& bytes = dataSet->fBlobs[handle];
            // This is the override below, which marks the stream as modified unless the mode is
            // bmRead; the assignment after the loading takes that back.
            if (!bytes.empty()) Write(bytes.data(), static_cast<int64_t>(bytes.size()));
            Seek(0, soBeginning);
        }
        // Loading is no change; bmWrite empties the BLOB at once.
        FModified = mode == bmWrite;
    }
    // The field changes only when the stream is destroyed, so the stream must be deleted before
    // the record is posted, and the dataset and field must outlive it.
    ~VectorBlobStream() override {
        if (!FModified) return;
        FDataSet->fBlobs.push_back(FData);
        int64_t handle = static_cast<int64_t>(FDataSet->fBlobs.size()) - 1;
        // An exception leaving a destructor would end the program, so one from SetData, for
        // instance when the dataset is not in an edit state, stops here.
        try {
            // An empty stream makes the field null instead of pointing it to an empty BLOB.
            FField->SetData(FData.empty() ? nullptr : &handle);
        } catch (...) {
        }
    }
    int64_t Write(const void* buffer, int64_t count) override {
        if (FMode != bmRead) FModified = true;
        return TMemoryStream::Write(buffer, count);
    }

private:
    VectorDataSet* FDataSet;
    TField* FField;
    TBlobStreamMode FMode;
    bool FModified = false;
};

// Defined here because VectorBlobStream must be a complete type before it can be created.
inline TStream* VectorDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
    return new VectorBlobStream(this, field, mode);
}

}  // namespace qvtest
