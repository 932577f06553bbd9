#pragma once

// The dataset framework: TDataSet with its ring of record buffers, states and data events,
// and the data sources and data links that connect datasets to their users.
//
// A descendant answers the record-buffer protocol (the protected virtual operations below;
// platform/DataSetFramework.md maps each to its role). The ring holds BufferCount buffers
// (the largest BufferCount of the attached links, at least 1) plus one spare buffer that
// receives the next record fetched; all are allocated after OpenData returns and freed
// before CloseData.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/DataSetTypes.h"
#include "platform/Fields.h"
#include "platform/Objects.h"
#include "platform/Variants.h"

namespace platform {

class TDataSource;
class TDataLink;
class TStream;

using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet* dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;

class TDataSet : public TComponent {
    PLATFORM_CLASS(TDataSet, TComponent)

    explicit TDataSet(TComponent* owner);
    ~TDataSet() override;
    void BeforeDestruction() override;

    // Life cycle.
    bool GetActive() const { return FState != dsInactive; }
    virtual void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    void Refresh();
    TDataSetState GetState() const { return FState; }
    bool GetModified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }
    bool IsEmpty() const { return fActiveRecord >= FRecordCount; }
    bool GetBof() const { return FBOF; }
    bool GetEof() const { return FEOF; }
    void CheckActive() const;
    void CheckInactive() const;
    void CheckBrowseMode();

    // Navigation.
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Answers the distance moved.
    int MoveBy(int distance);
    virtual int GetRecordCount() const { return -1; }
    int GetRecNo() const { return CurrentRecordNumber(); }
    void SetRecNo(int value) { MoveToRecordNumber(value); }
    // Re-reads the ring around the current record (rmExact: it must still exist;
    // rmCenter: it goes to the middle of the ring).
    virtual void Resync(TResyncMode mode);
    void UpdateCursorPos();
    void CursorPosChanged() { fCurrentRecord = -1; }

    // Editing.
    void Edit();
    void Insert();
    void Append();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    void InsertRecord(const std::vector<Variant>& values);
    void AppendRecord(const std::vector<Variant>& values);
    void SetFields(const std::vector<Variant>& values);
    // deUpdateRecord: controls hand their edits to the fields.
    void UpdateRecord();
    virtual bool CanModify() const { return true; }
    bool GetCanModify() const { return CanModify(); }
    void ClearFields();

    // Bookmarks.
    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& bookmark);
    void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
    virtual bool BookmarkValid(const TBookmark& bookmark) const;
    virtual int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) const;
    TBookmark GetBookmarkValue() const { return GetBookmark(); }
    void SetBookmarkValue(const TBookmark& bookmark) { GotoBookmark(bookmark); }
    int GetBookmarkSize() const { return fBookmarkSize; }

    // Fields.
    TFields* GetFields() const { return FFields.get(); }
    TFieldDefs* GetFieldDefs() const { return fFieldDefs.get(); }
    // The definitions flattened, children included; a descendant refreshes it after a
    // rebuild and empties it before it frees the definitions it points to.
    TFieldDefList* GetFieldDefList() const { return fFieldDefList.get(); }
    int GetFieldCount() const { return FFields->Count(); }
    TField* FindField(StringView name) const { return FFields->FindField(name); }
    TField* FieldByName(StringView name) const;  // "Field '%s' not found"
    TField* FieldByNumber(int fieldNo) const { return FFields->FieldByNumber(fieldNo); }
    // ";"-separated names; a single value for one field, a variant array for several.
    Variant GetFieldValues(StringView fieldNames) const;
    void SetFieldValues(StringView fieldNames, const Variant& value);
    void GetFieldList(std::vector<TField*>& list, StringView fieldNames) const;
    void GetFieldNames(std::vector<String>& names) const;
    // Automatic fields are made from the definitions at open and freed at close;
    // persistent ones exist before open and stay.
    bool GetDefaultFields() const { return fDefaultFields; }
    bool GetAutoCalcFields() const { return fAutoCalcFields; }
    void SetAutoCalcFields(bool value) { fAutoCalcFields = value; }
    int GetCalcFieldsSize() const { return fCalcFieldsSize; }
    bool GetObjectView() const { return fObjectView; }
    void SetObjectView(bool value) { fObjectView = value; }
    bool GetSparseArrays() const { return FSparseArrays; }
    void SetSparseArraysFlag(bool value) { FSparseArrays = value; }

    // Field value transfer; the dataset answers in the framework's native formats (see
    // Fields.h). Descendants override the (field, buffer) forms.
    virtual bool GetFieldData(TField* field, void* buffer);
    virtual bool GetFieldData(int fieldNo, void* buffer);
    virtual bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
    bool GetFieldData(TField* field, TValueBuffer& buffer) {
        return GetFieldData(field, buffer.data());
    }
    bool GetFieldData(int fieldNo, TValueBuffer& buffer) {
        return GetFieldData(fieldNo, buffer.data());
    }
    virtual void StoreFieldValue(TField* field, const void* buffer);
    virtual void StoreFieldValue(TField* field, const void* buffer, bool nativeFormat);
    void PutFieldData(TField* field, TValueBuffer& buffer) {
        StoreFieldValue(field, buffer.data());
    }
    // Between the native and the field's working form: TDateTime for date and time types,
    // Currency for ftBCD.
    virtual void ConvertFieldValue(TField* field, const void* source, void* dest, bool toNative);
    virtual Variant StateFieldValue(TDataSetState state, TField* field);
    virtual void StoreStateFieldValue(TDataSetState state, TField* field, const Variant& value);
    virtual TStream* CreateBlobStream(TField* field, TBlobStreamMode mode);
    // The code page of the 8-bit text that its string and memo fields hold: the process's,
    // unless the data come from a session that speaks another character set.
    virtual unsigned TextCodePage() const;
    // The whole value of BLOB field `field` in the active record, as a read-only BLOB stream
    // gives it (`utf16`: as a TWideMemoField reads it), written straight into `target`. False:
    // this dataset has no such path and the caller reads through CreateBlobStream.
    virtual bool ReadBlobValue(TField*, bool /*utf16*/, TBlobValueTarget&) { return false; }
    virtual void ReleaseBlobField(TField*) {}

    // Searching.
    virtual bool Locate(StringView keyFields, const Variant& keyValues, TLocateOptions options);
    virtual Variant Lookup(StringView keyFields, const Variant& keyValues, StringView resultFields);
    bool FindFirst() { return SearchFilteredRecord(true, true); }
    bool FindLast() { return SearchFilteredRecord(true, false); }
    bool FindNext() { return SearchFilteredRecord(false, true); }
    bool FindPrior() { return SearchFilteredRecord(false, false); }
    bool GetFound() const { return fFound; }

    // Filtering.
    bool GetFiltered() const { return fFiltered; }
    virtual void SetFiltered(bool value);
    const String& GetFilter() const { return fFilterText; }
    void SetFilter(const String& value) { ApplyFilterText(value); }
    TFilterOptions GetFilterOptions() const { return fFilterOptions; }
    void SetFilterOptions(TFilterOptions value) { ApplyFilterOptions(value); }
    const TFilterRecordEvent& GetOnFilterRecord() const { return fOnFilterRecord; }
    void SetOnFilterRecord(const TFilterRecordEvent& handler) {
        InstallFilterRecordHandler(handler);
    }

    // Controls.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return fDisableCount != 0; }
    // Notifies the data sources; HandleDataEvent is the overridable step.
    void DataEvent(TDataEvent event, intptr_t info) { HandleDataEvent(event, info); }
    // True when this dataset is (directly or through masters) linked to `dataSource`.
    bool IsLinkedTo(const TDataSource* dataSource) const;
    // The data source this dataset follows as a detail; null without one.
    virtual TDataSource* MasterDataSource() const { return nullptr; }
    // Nested datasets show the records under their parent's current record; the parent
    // sends each active one deParentScroll when it moves (deDataSetScroll, deDataSetChange).
    TDataSet* GetNestingParent() const { return fNestingParent; }
    void SetNestingParent(TDataSet* parent);
    const std::vector<TDataSet*>& GetNestedDataSets() const { return fNestedDataSets; }
    // The parent's dataset field this dataset shows: setting it makes the field's dataset the
    // nesting parent (a field shows one dataset at a time); either side may go first.
    TDataSetField* GetDataSetField() const { return fDataSetField; }
    void SetDataSetField(TDataSetField* field);
    bool GetIsUniDirectional() const { return fIsUniDirectional; }
    void SetUniDirectional(bool value) { fIsUniDirectional = value; }
    int GetBlockReadSize() const { return fBlockReadSize; }
    void SetBlockReadSize(int value) { ChangeBlockReadSize(value); }

    // The ring, for links and descendants.
    int GetBufferCount() const { return fBufferCount; }
    int GetRingRecordCount() const { return FRecordCount; }
    int GetActiveRecord() const { return fActiveRecord; }
    int GetCurrentRecord() const { return fCurrentRecord; }
    TRecordBuffer ActiveBuffer() const;
    TRecordBuffer CalcBuffer() const { return fCalcBuffer; }
    TRecordBuffer TempBuffer() const;
    TRecordBuffer Buffers(int index) const;

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

protected:
    // Cursor and life cycle.
    virtual void OpenData() = 0;
    virtual void CloseData() = 0;
    virtual bool CursorIsOpen() const = 0;
    // OpenData and the ring (or only the definitions for an info query).
    virtual void ActivateCursor(bool infoQuery);
    // Frees the ring, then CloseData.
    virtual void DeactivateCursor();
    virtual void RefreshData() {}
    // AfterOpen, then AfterScroll unless empty.
    virtual void NotifyAfterOpen();
    virtual void NotifyAfterScroll();
    virtual void NotifyBeforeScroll();
    virtual void NotifyNewRecord();
    // Fills FieldDefs; the base leaves them as they are.
    virtual void BuildFieldDefinitions() {}
    virtual TFieldClass FieldClassOf(TFieldType type);
    virtual TFieldClass FieldClassOf(TFieldDef* fieldDef);
    // The class of each definition's field, as FieldClassOf(TFieldDef*) answers it for each in
    // turn; a descendant answers them together where part of the answer is the same for all.
    virtual void FieldClassesOf(std::span<TFieldDef* const> fieldDefs,
                                std::span<TFieldClass> classes);
    // Raises "Type mismatch for field ..." when a persistent field cannot hold the definition.
    virtual void CheckFieldTypeMatch(TField* field, TFieldDef* fieldDef);
    // Shows an exception of a callback that must not stop the cursor; the base rethrows.
    virtual void HandleCursorException();
    virtual void HandleDataEvent(TDataEvent event, intptr_t info);

    // Record buffers.
    virtual TRecordBuffer NewRecordBuffer() = 0;
    virtual void DisposeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual TGetResult FillRecordBuffer(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual void InitRecordData(TRecordBuffer buffer) = 0;
    // InitRecordData, cleared calculated area, bookmark flag bfInserted.
    virtual void InitNewRecord(TRecordBuffer buffer);
    virtual void ClearCalculatedArea(TRecordBuffer buffer);
    virtual int RecordDataSize() const = 0;
    // Fetches into the spare buffer and rotates the ring; false at the end.
    virtual bool FetchNextRecord();
    virtual bool FetchPriorRecord();
    int FetchNextRecords();
    int FetchPriorRecords();

    // Cursor positioning.
    virtual void MoveToFirst() = 0;
    virtual void MoveToLast() = 0;
    virtual void MoveToBookmark(const void* bookmark) = 0;
    virtual void MoveToRecordBuffer(TRecordBuffer buffer) = 0;
    virtual int CurrentRecordNumber() const { return -1; }
    virtual void MoveToRecordNumber(int) {}
    virtual bool IsSequenced() const { return false; }
    virtual void ChangeBlockReadSize(int value);

    // Bookmarks in record buffers.
    virtual void ReadBookmarkBytes(TRecordBuffer buffer, void* data) const = 0;
    virtual void WriteBookmarkBytes(TRecordBuffer buffer, const void* data) = 0;
    virtual TBookmarkFlag ReadBookmarkFlag(TRecordBuffer buffer) const = 0;
    virtual void WriteBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) = 0;
    void SetBookmarkSize(int value) { fBookmarkSize = value; }

    // Editing hooks.
    virtual void InsertData() {}
    virtual void EditData() {}
    // The base checks the required fields.
    virtual void PostData();
    virtual void CancelData() {}
    virtual void DeleteData() {}
    virtual void AddRecordData(TRecordBuffer buffer, bool append);
    void CheckRequiredFields();
    void CheckCanModify() const;

    // Field read plans: how `field` reads its value straight from the active record buffer
    // while browsing (see TFieldReadPlan); false, the base answer, sends every read through
    // GetFieldData. A descendant that answers true must give exactly what GetFieldData gives,
    // and call ResetFieldReadPlans whenever what a plan depends on changes.
    virtual bool PlanFieldRead(TField* field, TFieldReadPlan& plan);
    void ResetFieldReadPlans();
    // Makes every field's plan under the current stamp, as their first reads would: the base
    // asks PlanFieldRead of each field; a descendant may plan them all in one pass, each
    // into the plan NewFieldReadPlan hands out and Direct set last.
    virtual void PlanFieldReads();
    // `field`'s plan emptied and made under the current stamp: the field reads through the
    // dataset until Direct is set.
    TFieldReadPlan& NewFieldReadPlan(TField* field) {
        field->fReadPlan = TFieldReadPlan();
        field->fReadPlan.Stamp = fReadPlanStamp;
        return field->fReadPlan;
    }

    // Calculated fields: CalcBuffer becomes `buffer` in every case, and OnCalcFields and the
    // lookup values run when the dataset has calculated or lookup fields.
    virtual void CalculateFields(TRecordBuffer buffer);
    void GetCalcFields(TRecordBuffer buffer);
    // Values of the framework's calculated area: a flag byte at RecordDataSize + Offset,
    // then DataSize bytes.
    bool ReadCalcAreaValue(TRecordBuffer buffer, TField* field, void* dest) const;
    void WriteCalcAreaValue(TRecordBuffer buffer, TField* field, const void* source);

    // Fields life cycle. The automatic fields a close frees while they are as they were made
    // (no name, tag, owned component or notification of their own) are parked instead, out of
    // the field list, and the next open takes them again, as new, when its definitions would
    // make the same fields (class, name, type, size, precision, attributes); otherwise they go.
    void CreateFields();
    void DestroyFields();
    // Numbers the fields from their definitions (with the type check) or clears the binding.
    virtual void BindFields(bool binding);
    void SetDefaultFields(bool value) { fDefaultFields = value; }
    // The framework's field steps of an open: automatic fields from FieldDefs, then binding;
    // and of a close: unbinding, then freeing automatic fields.
    void OpenFields();
    void CloseFields();

    // Filtering hooks.
    virtual void ApplyFilterText(const String& value);
    virtual void ApplyFilterOptions(TFilterOptions value);
    virtual void InstallFilterRecordHandler(const TFilterRecordEvent& handler);
    // FindFirst/Last/Next/Prior: the next record that passes the filter (even when Filtered
    // is off), read with IsFilterActive true; found, it becomes current (centred, with the
    // scroll events); not found, the dataset stays where it was.
    virtual bool SearchFilteredRecord(bool restart, bool goForward);
    // Whether record fetching must apply Filter and OnFilterRecord: Filtered, or a
    // Find... in progress.
    bool IsFilterActive() const { return fFiltered || fFindActive; }
    void SetFound(bool value) { fFound = value; }
    void StoreFilterFlag(bool value) { fFiltered = value; }
    void StoreFilterText(const String& value) { fFilterText = value; }
    void StoreFilterOptions(TFilterOptions value) { fFilterOptions = value; }
    void StoreFilterRecordHandler(const TFilterRecordEvent& handler) { fOnFilterRecord = handler; }

    // States.
    void SetState(TDataSetState value);
    // A silent state change: no events, Modified untouched. Answers the previous state.
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState previous);

    void ClearBuffers();
    // The number of records the links want; at least 1.
    void UpdateBufferCount();
    void SetBufferCount(int value);
    int WantedBufferCount() const;

    void Notification(TComponent* component, TOperation operation) override;

private:
    // HandleDataEvent's work once it has someone to tell or something to change.
    [[gnu::noinline]] void TellDataEvent(TDataEvent event, intptr_t info);
    friend class TDataSource;
    template <class, class>
    friend class TempState;
    friend class TDataLink;
    friend class TField;
    friend class TFieldDef;
    friend class TFieldDefs;

    void OpenCursorAndRing(bool infoQuery);
    void CloseCursorAndRing();
    void FreeRing();
    void ActivateBuffers();
    void MoveBuffer(int curIndex, int newIndex);
    void SetCurrentRecord(int index);
    void BeginInsertAppend();
    void EndInsertAppend();
    void InsertWholeRecord(const std::vector<Variant>& values, bool append);
    // Runs an editing hook under its error event (fail, abort, retry).
    void RunCheckedOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& onError);
    void CalculateLookupValue(TField* field);
    // The framework's conversion of a native date, time or date-time value to TDateTime.
    static void NativeToDateTime(const TField* field, const void* source, void* dest);
    void UpdateCalcFieldsAfterChange();
    void AddDataSource(TDataSource* dataSource);
    void RemoveDataSource(TDataSource* dataSource);
    void AdjustLinksFirstRecord(int delta);

    std::unique_ptr<TFields> FFields;
    std::unique_ptr<TFieldDefs> fFieldDefs;
    std::unique_ptr<TFieldDefList> fFieldDefList = std::make_unique<TFieldDefList>();
    std::vector<TDataSource*> fDataSources;
    std::vector<TRecordBuffer> fBuffers;  // fBufferCount + 1 when allocated
    int fBufferCount = 0;
    int FRecordCount = 0;
    int fActiveRecord = 0;
    int fCurrentRecord = -1;
    TRecordBuffer fCalcBuffer = nullptr;
    bool FBOF = true;
    bool FEOF = true;
    TDataSetState FState = dsInactive;
    TDataSetState fDisableState = dsInactive;
    TDataEvent fEnableEvent = deDataSetChange;
    bool FModified = false;
    bool fDefaultFields = false;
    // The automatic fields of the open and what made each, parked while closed.
    struct TMadeField {
        TField* Field;  // owned by the dataset as a component
        TFieldClass Class;
        String Name;
        TFieldType DefType, FieldType;
        int Size, Precision;
        TFieldAttributes Attributes;
        bool InternalCalc;
        bool IsObject;  // an object field, which is never parked
    };
    std::vector<TMadeField> fMadeFields;
    // The definitions that made fMadeFields or last matched them, in order, and their classes
    // now (kept for their room).
    std::vector<TFieldDef*> fTakenDefs;
    std::vector<TFieldClass> fTakenClasses;
    // The definitions' change count and the object view when fTakenDefs matched fMadeFields;
    // while both are the same, they match still.
    static constexpr uint64_t NoDefsMatch = UINT64_MAX;
    uint64_t fMatchedDefsChange = NoDefsMatch;
    bool fMatchedObjectView = false;
    bool fFieldsParked = false;
    // Every definition made one of fMadeFields, in order, and no two of their names are the
    // same text: a field's definition is the one in its place.
    bool fMadeNamesDistinct = false;
    // Set by the making or taking of the fields for the binding right after it.
    bool fBindByPlace = false;
    bool ParkFields();
    bool TakeParkedFields();
    void FreeParkedFields();
    bool fAutoCalcFields = true;
    bool fObjectView = false;
    bool FSparseArrays = false;
    bool fIsUniDirectional = false;
    bool fFound = false;
    bool fFiltered = false;
    bool fFindActive = false;
    bool fHasCalcFields = false;
    int fDisableCount = 0;
    int fTempStateDepth = 0;
    int fBookmarkSize = 0;
    int fCalcFieldsSize = 0;
    int fBlockReadSize = 0;
    uint32_t fReadPlanStamp = 1;  // never 0, which marks a plan not made yet
    String fFilterText;
    TFilterOptions fFilterOptions = 0;
    TDataSet* fNestingParent = nullptr;      // not owned; it clears this when it goes
    std::vector<TDataSet*> fNestedDataSets;  // not owned; each removes itself when it goes
    TDataSetField* fDataSetField = nullptr;  // not owned; the field unlinks us when it goes
    TFilterRecordEvent fOnFilterRecord;
};

using TDataChangeEvent = std::function<void(TObject* sender, TField* field)>;

class TDataSource : public TComponent {
    PLATFORM_CLASS(TDataSource, TComponent)

    explicit TDataSource(TComponent* owner);
    ~TDataSource() override;

    TDataSet* GetDataSet() const { return FDataSet; }
    // "Circular datalinks are not allowed" when the dataset follows this source.
    void SetDataSet(TDataSet* value);
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool value);
    bool GetAutoEdit() const { return fAutoEdit; }
    void SetAutoEdit(bool value) { fAutoEdit = value; }
    TDataSetState GetState() const { return FState; }
    // Puts the dataset into edit mode when AutoEdit allows; false when it is not editing.
    void Edit();
    bool IsLinkedTo(const TDataSet* dataSet) const;
    int LinkCount() const { return static_cast<int>(fDataLinks.size()); }

    TNotifyEvent OnStateChange;
    TDataChangeEvent OnDataChange;
    TNotifyEvent OnUpdateData;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TDataSet;
    friend class TDataLink;

    void HandleDataEvent(TDataEvent event, intptr_t info);
    void UpdateState();
    void SetStateValue(TDataSetState value);
    void NotifyDataLinks(TDataEvent event, intptr_t info);
    void AddDataLink(TDataLink* link);
    void RemoveDataLink(TDataLink* link);
    void DoDataChange(TField* field);

    TDataSet* FDataSet = nullptr;
    std::vector<TDataLink*> fDataLinks;
    TDataSetState FState = dsInactive;
    bool FEnabled = true;
    bool fAutoEdit = true;
};

// A data-aware user of a data source: told about state changes and data events, with a
// window of BufferCount records of the dataset's ring.
class TDataLink : public TPersistent {
    PLATFORM_CLASS(TDataLink, TPersistent)

    TDataLink() = default;
    ~TDataLink() override;

    TDataSource* GetDataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* value);
    TDataSet* GetDataSet() const;
    bool GetActive() const { return FActive; }
    bool GetEditing() const { return fEditing; }
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    int GetBufferCount() const { return fBufferCount; }
    void SetBufferCount(int value);
    // The active record's position in this link's window.
    int GetActiveRecord() const;
    void SetActiveRecord(int value);
    // Records of the window that hold data.
    int GetRecordCount() const;
    bool Edit();
    void UpdateRecord();

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void FocusControl(TField*) {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField*) {}
    virtual void UpdateData() {}
    virtual void HandleDataEvent(TDataEvent event, intptr_t info);

private:
    friend class TDataSource;
    friend class TDataSet;

    void UpdateState();
    void SetActive(bool value);
    void SetEditing(bool value);
    void UpdateRange();

    TDataSource* FDataSource = nullptr;
    int fFirstRecord = 0;
    int fBufferCount = 1;
    bool FActive = false;
    bool fEditing = false;
    bool FReadOnly = false;
    bool fUpdating = false;
};

// The link of a detail dataset to its master's data source.
class TDetailDataLink : public TDataLink {
    PLATFORM_CLASS(TDetailDataLink, TDataLink)
    virtual TDataSet* GetDetailDataSet() const { return nullptr; }
};

// A link that calls back on the master's scroll and change, for datasets that follow a
// master without their own link class.
class TMasterDataLink : public TDetailDataLink {
    PLATFORM_CLASS(TMasterDataLink, TDetailDataLink)
    explicit TMasterDataLink(TDataSet* dataSet) : FDataSet(dataSet) {}
    TDataSet* GetDetailDataSet() const override { return FDataSet; }
    // ";"-separated master field names; the fields are looked up when the link activates.
    const String& GetFieldNames() const { return fFieldNames; }
    void SetFieldNames(const String& value);
    const std::vector<TField*>& GetFields() const { return FFields; }

    TNotifyEvent OnMasterChange;
    TNotifyEvent OnMasterDisable;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;

private:
    TDataSet* FDataSet;
    String fFieldNames;
    std::vector<TField*> FFields;
};

// Inline: every browsed read of a value starts here.
inline const uint8_t* TField::PlannedRecord() const {
    TDataSet* dataSet = FDataSet;
    if (dataSet == nullptr || dataSet->FState != dsBrowse || fValidating) return nullptr;
    // Made once per stamp, out of the way of the reads that follow it.
    if (fReadPlan.Stamp != dataSet->fReadPlanStamp) [[unlikely]]
        MakeReadPlan(dataSet);
    if (!fReadPlan.Direct || (fReadPlan.Blocked != nullptr && *fReadPlan.Blocked)) return nullptr;
    // An empty dataset answers through the dataset.
    if (dataSet->fActiveRecord >= dataSet->FRecordCount) return nullptr;
    return dataSet->fBuffers[size_t(dataSet->fActiveRecord)];
}

}  // namespace platform
