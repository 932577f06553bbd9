#pragma once

// The dataset engine: TMemDataSet answers the platform's record-buffer protocol from a
// record store (TData, normally the in-memory TMemData).
//
// A framework record buffer holds, in this order: the record in the store's layout
// (Data->GetRecordSize() bytes), the calculated area, an 8-byte information block at
// RecInfoOffset() (record number int32, update status, bookmark flag, reference flag,
// key-exclusive flag) and the store's bookmark at BookmarkOffset(). The bookmark is a
// TRecBookmark copied as opaque bytes; on a 64-bit build it is 24 bytes, not 12, because it
// carries an item address.
//
// Files: MemDS.cpp (life cycle, buffers, navigation, editing hooks, filters),
// MemDSFields.cpp (field definitions, the data-type map, field values).

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/MemData.h"
#include "foundation/MemDataList.h"
#include "foundation/MemDataRecords.h"
#include "platform/DataSet.h"
#include "platform/Fields.h"

namespace dal {

class TMemDataSet;
class TDataSetService;

extern const char16_t* const SDataSetNotPrepared;    // "DataSet is not prepared"
extern const char16_t* const SDataTypeNotSupported;  // "Data type is not supported"
extern const char16_t* const SUnknownDataType;       // "Unknown data type"
extern const char16_t* const SFieldNotFoundFmt;      // "Field %s not found"

// Internal data type ids and the platform's field types, both ways. A dataset asks its
// GetFieldTypeMapClass(), so that a descendant can install its own map.
class TFieldTypeMap {
public:
    virtual ~TFieldTypeMap() = default;
    static const TFieldTypeMap* Base();

    // Fails an assertion ("Unknown data type") for an id without a field type.
    virtual platform::TFieldType GetFieldType(uint16_t dataType) const;
    // dtInt16, dtInt64 and dtFloat are refined by a narrower subDataType.
    virtual uint16_t GetDataType(platform::TFieldType fieldType, uint16_t subDataType) const;
};

// Sends the changes of a dataset's records to wherever they go. The base sends nothing and
// reports success; the components layer derives from it.
class TDataSetUpdater : public platform::TObject {
    PLATFORM_CLASS(TDataSetUpdater, platform::TObject)

    explicit TDataSetUpdater(TDataSetService* owner);

    TMemDataSet* GetDataSet() const { return fDataSet; }
    TDataSetService* GetDataSetService() const { return fDataSetService; }

    virtual bool PerformAppend() { return true; }
    virtual bool PerformDelete() { return true; }
    virtual bool PerformUpdate() { return true; }
    virtual void CacheChanged() {}
    virtual void CacheApplied() {}
    virtual void CacheCanceled() {}
    virtual bool IsBatchUpdate() { return false; }
    virtual bool IsBatchFull() { return false; }
    virtual void FlushBatch() {}

    // The store's hooks: nothing with LocalUpdate; the dataset's Modified flag survives.
    void DoPerformAppend();
    void DoPerformDelete();
    void DoPerformUpdate();

protected:
    TMemDataSet* fDataSet;
    TDataSetService* fDataSetService;
};

// The per-dataset service object; it owns the updater.
class TDataSetService : public platform::TObject {
    PLATFORM_CLASS(TDataSetService, platform::TObject)

    explicit TDataSetService(TMemDataSet* dataSet);
    ~TDataSetService() override;

    TMemDataSet* GetDataSet() const { return fDataSet; }
    TDataSetUpdater* GetUpdater() const { return fUpdater; }

    virtual void UpdateFieldsUpdateable() {}
    virtual void SetFieldRange(platform::TFieldDef* /*fieldDef*/) {}
    virtual platform::TFieldClass FieldClassByType(platform::TFieldType fieldType,
                                                   uint16_t dataType);

protected:
    // Called once by the dataset right after construction.
    virtual TDataSetUpdater* CreateDataSetUpdater() { return new TDataSetUpdater(this); }

private:
    friend class TMemDataSet;
    TMemDataSet* fDataSet;
    TDataSetUpdater* fUpdater = nullptr;
};

// The class of a dataset's service: its identity and how to make one.
struct TDataSetServiceClass {
    const platform::TClassInfo* Info;
    TDataSetService* (*Create)(TMemDataSet* dataSet);
};

template <class T>
TDataSetServiceClass DataSetServiceClassOf() {
    return {T::StaticClassInfo(),
            [](TMemDataSet* dataSet) -> TDataSetService* { return new T(dataSet); }};
}

struct TCalcFieldDescMapping {
    TFieldDesc* FieldDesc = nullptr;
    platform::TField* Field = nullptr;
};

using TUpdateRecordEvent =
    std::function<void(platform::TDataSet* dataSet, platform::TUpdateKind updateKind,
                       platform::TUpdateAction& updateAction)>;
using TUpdateErrorEvent =
    std::function<void(platform::TDataSet* dataSet, platform::EDatabaseError& error,
                       platform::TUpdateKind updateKind, platform::TUpdateAction& updateAction)>;

// TUpdateRecordTypes to the store's item types: rtModified -> isUpdated, rtInserted ->
// isAppended, rtDeleted -> isDeleted, rtUnmodified -> isUnmodified.
TItemTypes UpdateRecordTypesToItemTypes(platform::TUpdateRecordTypes types);

class TMemDataSet : public platform::TDataSet {
    PLATFORM_CLASS(TMemDataSet, platform::TDataSet)

    explicit TMemDataSet(platform::TComponent* owner);
    ~TMemDataSet() override;
    void BeforeDestruction() override;

    // ----- Record store
    TData* GetData() const { return Data; }
    // Creates a TMemData and attaches it; the dataset owns it.
    virtual void CreateRecordStore();
    // Makes value the record store and hands it the dataset's settings and hooks. The
    // previous store is not freed; the one attached at destruction is.
    virtual void AttachRecordStore(TData* value);

    // ----- Service
    virtual TDataSetServiceClass GetDataSetServiceClass() const;
    virtual void SetDataSetService(TDataSetService* value);
    void CreateDataSetService();
    void FreeDataSetService() { SetDataSetService(nullptr); }
    // Makes sure the installed service is of the class GetDataSetServiceClass answers.
    void CheckDataSetService();
    TDataSetService* GetDataSetService() const { return FDataSetService; }

    // ----- Preparation
    virtual void Prepare();
    virtual void UnPrepare();
    void CheckPrepared() const;
    bool GetPrepared() const { return Data != nullptr && Data->GetPrepared(); }
    void SetPrepared(bool value) { value ? Prepare() : UnPrepare(); }

    // ----- Settings
    bool GetCachedUpdates() const { return FCachedUpdates; }
    bool GetLocalUpdate() const { return FLocalUpdate; }
    void SetLocalUpdate(bool value);
    bool GetLocalConstraints() const { return FLocalConstraints; }
    void SetLocalConstraints(bool value) { FLocalConstraints = value; }
    bool GetCreateCalcFieldDescs() const { return FCreateCalcFieldDescs; }
    // Only while closed: the buffer layout depends on it.
    void SetCreateCalcFieldDescs(bool value);
    bool GetNeedAddRef() const { return FNeedAddRef; }
    void SetNeedAddRef(bool value) { FNeedAddRef = value; }
    const String& GetIndexFieldNames() const { return FIndexFieldNames; }
    virtual void SetIndexFieldNames(const String& value);
    bool GetSparseArrays() const { return TDataSet::GetSparseArrays(); }
    void SetSparseArrays(bool value);
    TUpdateRecordEvent OnUpdateRecord;
    TUpdateErrorEvent OnUpdateError;

    void SetFiltered(bool value) override;

    // ----- Record numbers, navigation, bookmarks
    int GetRecordCount() const override;
    void Resync(platform::TResyncMode mode) override;
    bool BookmarkValid(const platform::TBookmark& bookmark) const override;
    int CompareBookmarks(const platform::TBookmark& bookmark1,
                         const platform::TBookmark& bookmark2) const override;
    // The update status of the current record; usUnmodified without cached updates.
    platform::TUpdateStatus UpdateStatus() const;

    // ----- Field values
    bool GetFieldData(platform::TField* field, void* buffer) override;
    bool GetFieldData(int fieldNo, void* buffer) override;
    bool GetFieldData(platform::TField* field, void* buffer, bool nativeFormat) override;
    void StoreFieldValue(platform::TField* field, const void* buffer) override;
    void StoreFieldValue(platform::TField* field, const void* buffer, bool nativeFormat) override;
    void ConvertFieldValue(platform::TField* field, const void* source, void* dest,
                           bool toNative) override;
    platform::Variant StateFieldValue(platform::TDataSetState state,
                                      platform::TField* field) override;

    // ----- Field definitions and descriptors
    TFieldDesc* GetFieldDesc(const platform::TField* field) const;
    TFieldDesc* GetFieldDesc(const String& fieldName) const;
    TFieldDesc* GetFieldDesc(int fieldNo) const;
    int GetFieldDescNo(const platform::TField* field) const;
    virtual const TFieldTypeMap* GetFieldTypeMapClass() const { return TFieldTypeMap::Base(); }
    platform::TFieldType GetFieldTypeOfDataType(uint16_t dataType) const {
        return GetFieldTypeMapClass()->GetFieldType(dataType);
    }
    virtual platform::TFieldType GetFieldDescTypeInfo(TFieldDesc* fieldDesc, int& size,
                                                      int& precision, int& scale) const;
    static int GetFieldDefSize(platform::TFieldType fieldType, int length);

    // The record buffer that holds the record of the current state; nil when none.
    bool GetActiveRecBuf(platform::TRecordBuffer& recBuf);

    // Geometry of the framework's record buffers (valid while open).
    int RecInfoOffset() const { return FRecInfoOfs; }
    int BookmarkOffset() const { return FBookmarkOfs; }
    int RecBufSize() const { return FRecBufSize; }

protected:
    // ----- Framework hooks: life cycle
    void OpenData() override;
    void CloseData() override;
    bool CursorIsOpen() const override;
    void ActivateCursor(bool infoQuery) override;
    void DeactivateCursor() override;
    void RefreshData() override;
    void NotifyAfterOpen() override;
    void BuildFieldDefinitions() override;
    platform::TFieldClass FieldClassOf(platform::TFieldType type) override;
    platform::TFieldClass FieldClassOf(platform::TFieldDef* fieldDef) override;
    void CheckFieldTypeMatch(platform::TField* field, platform::TFieldDef* fieldDef) override;
    void HandleCursorException() override;

    virtual void ReopenRecordStore();
    virtual bool NeedRebuildFieldDefs();
    virtual void RebuildFieldDefs();
    virtual platform::TFieldDef* CreateFieldDefFromDesc(TFieldDesc* fieldDesc);
    virtual int GetMaxFieldDefCount() const { return INT32_MAX; }
    // The dataset's own conversions between native and working forms; true when the value
    // needs no further conversion by the framework.
    virtual bool ConvertFieldData(platform::TField* field, const void* source, void* dest,
                                  bool toNative);
    virtual void ActivateFilters();
    virtual void DeactivateFilters();
    void GetCachedFields();
    void FillCachedBuffer(void* buffer, void* source);

    // ----- Framework hooks: record buffers
    platform::TRecordBuffer NewRecordBuffer() override;
    void DisposeRecordBuffer(platform::TRecordBuffer& buffer) override;
    platform::TGetResult FillRecordBuffer(platform::TRecordBuffer buffer, platform::TGetMode mode,
                                          bool doCheck) override;
    void InitRecordData(platform::TRecordBuffer buffer) override;
    void InitNewRecord(platform::TRecordBuffer buffer) override;
    void ClearCalculatedArea(platform::TRecordBuffer buffer) override;
    int RecordDataSize() const override;

    // ----- Framework hooks: positioning and bookmarks
    void MoveToFirst() override;
    void MoveToLast() override;
    void MoveToBookmark(const void* bookmark) override;
    void MoveToRecordBuffer(platform::TRecordBuffer buffer) override;
    int CurrentRecordNumber() const override;
    void MoveToRecordNumber(int value) override;
    bool IsSequenced() const override { return true; }
    void ChangeBlockReadSize(int value) override;
    void ReadBookmarkBytes(platform::TRecordBuffer buffer, void* data) const override;
    void WriteBookmarkBytes(platform::TRecordBuffer buffer, const void* data) override;
    platform::TBookmarkFlag ReadBookmarkFlag(platform::TRecordBuffer buffer) const override;
    void WriteBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag value) override;

    // ----- Framework hooks: editing. Cached updates build on these.
    void InsertData() override;
    void EditData() override;
    void PostData() override;
    void CancelData() override;
    void DeleteData() override;
    void AddRecordData(platform::TRecordBuffer buffer, bool append) override;
    void EndDeferredPost();

    // ----- Filters
    void ApplyFilterText(const String& value) override;
    void ApplyFilterOptions(platform::TFilterOptions value) override;
    void InstallFilterRecordHandler(const platform::TFilterRecordEvent& handler) override;
    void SetFilterData(const String& text, platform::TFilterOptions options);
    bool RecordFilter(void* recBuf);

    // ----- The store's hooks
    void DoPerformAppend();
    void DoPerformDelete();
    void DoPerformUpdate();

    // ----- Buffer references, for stores that drop records a buffer still shows
    void AddBufferRef(platform::TRecordBuffer buffer);
    void ReleaseBufferRef(platform::TRecordBuffer buffer);
    void ReleaseAllBufferRefs();

    platform::TRecordBuffer GetOldValueBuffer();
    platform::TRecordBuffer GetNewValueBuffer();
    platform::TDataSetState EnterTempState(platform::TDataSetState state) {
        return SetTempState(state);
    }
    void LeaveTempState(platform::TDataSetState previous) { RestoreState(previous); }
    // Fails an assertion naming this unit when there is no store.
    void CheckStore() const;
    bool InCacheProcessing() const { return Data != nullptr && Data->GetInCacheProcessing(); }
    bool CalcAreaHasDescs() const { return FCreateCalcFieldDescs && !FCacheCalcFields; }

    platform::TRecordBuffer FOldRecBuf = nullptr;
    platform::TRecordBuffer FFilterBuffer = nullptr;
    platform::TRecordBuffer FRangeStartBuffer = nullptr;
    platform::TRecordBuffer FRangeEndBuffer = nullptr;
    platform::TRecordBuffer FRangeCurrentBuffer = nullptr;
    bool FRanged = false;
    bool FCachedUpdates = false;
    bool FLocalUpdate = false;
    platform::TRecordBuffer FNewCacheRecBuf = nullptr;
    platform::TRecordBuffer FOldCacheRecBuf = nullptr;
    platform::TRecordBuffer FOldDeferredPostBuf = nullptr;
    bool FInInserting = false;
    bool FInEditing = false;
    String FIndexFieldNames;
    std::vector<TCalcFieldDescMapping> FCalcFieldsMapping;
    platform::TUpdateRecordTypes FUpdateRecordTypes;
    int FDetailDelay = 0;
    TData* Data = nullptr;
    TDataSetService* FDataSetService = nullptr;
    int FBookmarkOfs = 0;
    int FRecInfoOfs = 0;
    bool FInDeferredPost = false;
    int FRecBufSize = 0;
    bool FLocalConstraints = true;
    bool FNumberRange = false;
    bool FNeedAddRef = false;
    bool FIsResync = false;
    bool FCacheCalcFields = false;
    bool FCreateCalcFieldDescs = true;
    bool FInSettingDefaultExpressionValues = false;

private:
    // Store values in the field's native form, where the store's slot is wider or of
    // another form than the field's native value.
    bool ReadStoreValue(platform::TField* field, TFieldDesc* desc, void* recBuf, void* buffer);
    void WriteStoreValue(platform::TField* field, TFieldDesc* desc, void* recBuf,
                         const void* buffer);
    void FreeOwnBuffers();
};

}  // namespace dal
