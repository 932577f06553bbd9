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
// MemDSFields.cpp (field definitions, the data-type map, field values), MemDSEditing.cpp
// (posting, cached updates, constraints, default values), MemDSIndex.cpp (local index,
// ranges, filtered search), MemDSLocate.cpp (Locate, LocateEx, Lookup), MemDSMasterDetail.cpp
// (the local master/detail link), MemDSBlob.cpp (the BLOB stream and BLOB access),
// MemDSTimeStampFields.cpp (the timestamp field classes), MemDSXml.cpp (the XML export).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "foundation/MemData.h"
#include "foundation/MemDataList.h"
#include "foundation/MemDataRecords.h"
#include "platform/DataSet.h"
#include "platform/Fields.h"

namespace dal {

class TMemDataSet;
class TDataSetService;
class TCRTimer;
class TMemData;
class XmlTextWriter;
class ServiceXmlWriter;

extern const char16_t* const SDataSetNotPrepared;    // "DataSet is not prepared"
extern const char16_t* const SDataTypeNotSupported;  // "Data type is not supported"
extern const char16_t* const SUnknownDataType;       // "Unknown data type"
extern const char16_t* const SFieldNotFoundFmt;      // "Field %s not found"
extern const char16_t* const SNotCachedUpdate;       // "Not in cached update mode"
extern const char16_t* const SUpdateFailed;          // "Update failed"
extern const char16_t* const SNoIndexActive;         // "No index currently active"

// Process-wide switches; tests reset them. An OnUpdateRecord handler that leaves uaFail
// raises "Update failed" unless AllowUpdateRecordFail; a DefaultExpression in single quotes
// loses them unless KeepDefaultExpressionQuotes.
extern bool AllowUpdateRecordFail;
extern bool KeepDefaultExpressionQuotes;
// An open ends with a deDataSetChange event to the dataset's links (on unless a program
// turns it off).
extern bool NotifyDataSetChangeAfterOpen;

// The action an OnUpdateRecord handler sets to ask for the updater's own statement.
constexpr platform::TUpdateAction uaDefault = platform::TUpdateAction(10);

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

    TMemDataSet* GetDataSet() const { return FDataSet; }
    TDataSetService* GetDataSetService() const { return FDataSetService; }

    virtual bool PerformAppend() { return true; }
    virtual bool PerformDelete() { return true; }
    virtual bool PerformUpdate() { return true; }
    virtual void CacheChanged() {}
    virtual void CacheApplied() {}
    virtual void CacheCanceled() {}
    virtual bool IsBatchUpdate() { return false; }
    virtual bool IsBatchFull() { return false; }
    virtual void FlushBatch() {}

    // Applies one cached record for the store's walk (OnUpdateRecord, the default statement,
    // batching and OnUpdateError).
    void ApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem);
    void DoAfterApplyUpdates();

    // The store's hooks: nothing with LocalUpdate; the dataset's Modified flag survives.
    void DoPerformAppend();
    void DoPerformDelete();
    void DoPerformUpdate();

protected:
    TMemDataSet* FDataSet;
    TDataSetService* FDataSetService;
};

// The per-dataset service object; it owns the updater.
class TDataSetService : public platform::TObject {
    PLATFORM_CLASS(TDataSetService, platform::TObject)

    explicit TDataSetService(TMemDataSet* dataSet);
    ~TDataSetService() override;

    TMemDataSet* GetDataSet() const { return FDataSet; }
    TDataSetUpdater* GetUpdater() const { return FUpdater; }

    // Installs the updater CreateDataSetUpdater makes; the dataset calls it once right after
    // construction, where the descendant's factory already answers.
    virtual void CreateUpdater();
    // Frees the current updater and installs value (the service owns it).
    virtual void SetUpdater(TDataSetUpdater* value);
    void FreeUpdater() { SetUpdater(nullptr); }

    // With persistent fields, a descriptor is updateable only when a field shows it.
    virtual void UpdateFieldsUpdateable();
    // The range of a persistent integer or float field from its descriptor's precision.
    virtual void SetFieldRange(platform::TFieldDef* fieldDef);
    // TDASQLTimeStampOffsetField for ftLibTimeStampOffset, else the platform's class.
    virtual platform::TFieldClass FieldClassByType(platform::TFieldType fieldType,
                                                   uint16_t dataType);
    // Numbered properties of a descendant; the base knows none and fails an assertion.
    virtual bool SetProp(int prop, const platform::Variant& value);
    virtual bool GetProp(int prop, platform::Variant& value);

    // ----- XML export (MemDSXml.cpp)
    // The dataset's fields and records as a persisted rowset. A closed dataset is opened
    // for the export and closed again; an open one returns to its record, also after an
    // error (what was written stays in the stream).
    virtual void SaveToXML(platform::TStream* destination);
    // The steps a descendant replaces; they are called during SaveToXML only. The value
    // step runs while the dataset's fields show the record being written.
    virtual void WriteFieldAttributes(platform::TField* field, TFieldDesc* fieldDesc,
                                      XmlTextWriter& writer, const String& alias);
    virtual void WriteFieldDataType(platform::TField* field, TFieldDesc* fieldDesc,
                                    XmlTextWriter& writer, const String& alias);
    virtual void GetFieldXMLValue(platform::TField* field, TFieldDesc* fieldDesc, String& value);

protected:
    virtual TDataSetUpdater* CreateDataSetUpdater() { return new TDataSetUpdater(this); }

private:
    friend class TMemDataSet;
    TMemDataSet* FDataSet;
    TDataSetUpdater* FUpdater = nullptr;
    ServiceXmlWriter* fXmlWriter = nullptr;  // the export under way; not owned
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

// A stream over a BLOB field's value in the record buffer that was current when it was made;
// it must not outlive that buffer (a scroll or a post invalidates it). Without an active
// record the stream is empty and accepts nothing. A wide-memo field reads and writes UTF-16
// whatever the stored form; in dsOldValue the stream reads the value from before the edit.
class TBlobStream : public platform::TStream {
    PLATFORM_CLASS(TBlobStream, platform::TStream)

    // "Field '%s' cannot be modified" for a read-only field and "Dataset not in edit or
    // insert mode" outside editing, unless mode is bmRead; bmWrite empties the BLOB at once.
    TBlobStream(platform::TBlobField* field, platform::TBlobStreamMode mode);
    ~TBlobStream() override;

    // A position below 0, or one whose transfer would pass 2^31 - 1, transfers nothing.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Any position may be set; Read and Write check it.
    int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
    int64_t Size() override { return GetBlobSize(); }
    // Does not count as a modification; a size outside 0 .. 2^31 - 1 is ignored.
    void SetSize(int64_t newSize) override;
    // Cuts the BLOB at the position.
    void Truncate();
    int GetBlobSize();

protected:
    platform::TBlobField* FField;
    TFieldDesc* FFieldDesc = nullptr;
    TMemDataSet* FDataSet;  // not owned: the field's dataset
    platform::TRecordBuffer FBuffer = nullptr;
    platform::TBlobStreamMode FMode;
    bool FOpened = false;
    bool FModified = false;
    int64_t FPosition = 0;

private:
    bool IsUnicode() const;
    bool FromRollback() const;
    // The position and a transfer of count bytes from it stay within 0 .. 2^31 - 1.
    bool TransferFits(int64_t count) const;
};

// Direct access to a field's BLOB object for the components layer.
class TMemDSUtils {
public:
    static TBlob* GetBlob(TMemDataSet* obj, TFieldDesc* fieldDesc);
    // False for a nil field; "Field %s not found" for a field without descriptor. Answers
    // whether blob is of the class of the BLOB it replaces.
    static bool SetBlob(TMemDataSet* obj, platform::TField* field, TBlob* blob);
};

// The library's SQL timestamp field: AsDateTime takes Fractions in 1/10000 of the stored unit,
// and the text is formatted from the fields themselves.
class TDASQLTimeStampField : public platform::TSQLTimeStampField {
    PLATFORM_CLASS(TDASQLTimeStampField, platform::TSQLTimeStampField)
    explicit TDASQLTimeStampField(platform::TComponent* owner);
    platform::TDateTime GetAsDateTime() const override;

protected:
    void GetTextValue(String& text, bool displayText) const override;
};

// A timestamp with a time-zone offset (field type 99, 20 bytes); its text is the local time
// followed by " +hh:nn" or " -hh:nn".
class TDASQLTimeStampOffsetField : public TDASQLTimeStampField {
    PLATFORM_CLASS(TDASQLTimeStampOffsetField, TDASQLTimeStampField)
    explicit TDASQLTimeStampOffsetField(platform::TComponent* owner);
    int GetDataSize() const override { return int(sizeof(platform::TSQLTimeStampOffset)); }
    platform::TSQLTimeStampOffset GetValue() const { return GetAsSQLTimeStampOffset(); }
    void SetValue(const platform::TSQLTimeStampOffset& value) { SetAsSQLTimeStampOffset(value); }
    platform::TSQLTimeStampOffset GetAsSQLTimeStampOffset() const override;
    void SetAsSQLTimeStampOffset(const platform::TSQLTimeStampOffset& value) override;
    platform::TSQLTimeStamp GetAsSQLTimeStamp() const override;
    void SetAsSQLTimeStamp(const platform::TSQLTimeStamp& value) override;
    platform::TDateTime GetAsDateTime() const override;
    void SetAsDateTime(platform::TDateTime value) override;
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    platform::Variant GetAsVariant() const override;
    // "Unassigned variant value" for an unassigned variant.
    void SetAsVariant(const platform::Variant& value) override;

protected:
    void GetTextValue(String& text, bool displayText) const override;
};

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

// A record-level check of the dataset: a filter expression every posted record must meet.
struct TCheckConstraint {
    String CustomConstraint;
    String ErrorMessage;
};

// ----- Locate and master/detail vocabulary (MemDSLocate.cpp, MemDSMasterDetail.cpp)

// A set of locate options; the framework's loCaseInsensitive and loPartialKey have the bit
// values of the first two.
using TLocateExOptions = uint8_t;
constexpr TLocateExOptions lxCaseInsensitive = 1;
constexpr TLocateExOptions lxPartialKey = 2;
constexpr TLocateExOptions lxNearest = 4;
constexpr TLocateExOptions lxNext = 8;
constexpr TLocateExOptions lxUp = 16;
constexpr TLocateExOptions lxPartialCompare = 32;

// A key value in the store's format; nil stands for Null.
using TLocateKeyBuffer = std::unique_ptr<uint8_t[]>;

// A key value in the store's format, held in place when it is as small as a number's, so
// that a search allocates nothing for it; Data() is nullptr for Null.
class TLocateKeyValue {
public:
    const uint8_t* Data() const {
        return FSize == 0 ? nullptr : FHeap != nullptr ? FHeap.get() : FInline.data();
    }
    size_t Size() const { return FSize; }
    void Clear() {
        FHeap.reset();
        FSize = 0;
    }
    // Room for a value of `size` bytes (at least one), no longer Null.
    uint8_t* Assign(size_t size);
    // A copy the caller owns; nil for Null.
    TLocateKeyBuffer ToBuffer() const;

private:
    static constexpr size_t InlineSize = 40;             // the widest fixed-size key (a BCD) fits
    alignas(8) std::array<uint8_t, InlineSize> FInline;  // read only up to FSize, once written
    TLocateKeyBuffer FHeap;
    size_t FSize = 0;
};

// Process-wide switches, off unless a program turns them on: LocateEx resynchronises without
// modes; a master in dsInsert still drives its details (and an empty master shows the
// details whose link fields are Null).
extern bool LocateExPlainResync;
extern bool LocalMasterDetailOnInsert;

extern const char16_t* const SMasterNotMemDataSet;  // "Master dataset must be inherited ..."

// One master/detail field pair of a local link: the master's value in the detail's format.
struct TLocalMDLink {
    bool IsNull = true;
    // Always a copy owned by the link (the master's slot itself for link fields of the same
    // type): a pointer into the master's record buffer would go stale as soon as the
    // master's ring moves.
    TLocateKeyBuffer Buffer;
    uint16_t BufferType = 0;
    bool NativeBuffer = false;
    int FieldNo = 0;
    platform::Variant MasterFieldValue;
};
using TLocalMDLinks = std::vector<TLocalMDLink>;

// The detail's link to its master's data source.
class TDADetailDataLink : public platform::TDetailDataLink {
    PLATFORM_CLASS(TDADetailDataLink, platform::TDetailDataLink)

    explicit TDADetailDataLink(TMemDataSet* dataSet) : FDataSet(dataSet) {}
    platform::TDataSet* GetDetailDataSet() const override;

protected:
    void ActiveChanged() override;
    void RecordChanged(platform::TField* field) override;
    void CheckBrowseMode() override;

private:
    TMemDataSet* FDataSet;
};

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
    // previous store is not freed but loses the hooks; the one attached at destruction is
    // freed.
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
    // Only while closed; leaving cached mode discards pending updates.
    void SetCachedUpdates(bool value);
    bool GetLocalUpdate() const { return FLocalUpdate; }
    void SetLocalUpdate(bool value);
    bool GetLocalConstraints() const { return FLocalConstraints; }
    void SetLocalConstraints(bool value) { FLocalConstraints = value; }
    bool GetCreateCalcFieldDescs() const { return FCreateCalcFieldDescs; }
    // Only while closed: the buffer layout depends on it.
    void SetCreateCalcFieldDescs(bool value);
    // A DeferredPost happened in the current edit: the append step becomes an update.
    bool GetInDeferredPost() const { return FInDeferredPost; }
    bool GetCacheCalcFields() const { return FCacheCalcFields; }
    // Only while closed: the buffer layout depends on it.
    void SetCacheCalcFields(bool value);
    // Whether the dataset opens with numeric ranges from the descriptors.
    bool GetNumberRange() const { return FNumberRange; }
    void SetNumberRange(bool value) { FNumberRange = value; }
    bool GetNeedAddRef() const { return FNeedAddRef; }
    void SetNeedAddRef(bool value) { FNeedAddRef = value; }
    const String& GetIndexFieldNames() const { return FIndexFieldNames; }
    virtual void SetIndexFieldNames(const String& value);
    bool GetSparseArrays() const { return TDataSet::GetSparseArrays(); }
    void SetSparseArrays(bool value);
    TUpdateRecordEvent OnUpdateRecord;
    TUpdateErrorEvent OnUpdateError;

    void SetFiltered(bool value) override;
    // Record checks compiled into the store at open.
    std::vector<TCheckConstraint>& GetConstraints() { return FConstraints; }
    // Whether the record checks are stored with the component.
    bool IsConstraintsStored() const { return !FConstraints.empty(); }

    // ----- Editing and cached updates (MemDSEditing.cpp)
    // Post also ends key editing: from dsSetKey the dataset returns to dsBrowse.
    void Post() override;
    void Cancel() override;
    // Sends the current edit to the server and stays in edit mode.
    void DeferredPost();
    bool GetUpdatesPending() const;
    platform::TUpdateRecordTypes GetUpdateRecordTypes() const;
    void SetUpdateRecordTypes(platform::TUpdateRecordTypes value);
    platform::TUpdateAction UpdateResult();
    void ApplyUpdates();
    virtual void ApplyUpdates(TItemTypes updateRecKinds);
    void CommitUpdates();
    void CancelUpdates();
    void RestoreUpdates();
    void RevertRecord();

    // ----- Ranges over the local index (MemDSIndex.cpp)
    void SetRangeStart();
    void SetRangeEnd();
    void EditRangeStart();
    void EditRangeEnd();
    void SetRange(const std::vector<platform::Variant>& startValues,
                  const std::vector<platform::Variant>& endValues, bool startExclusive = false,
                  bool endExclusive = false);
    void ApplyRange();
    void CancelRange();
    bool GetRanged() const { return FRanged; }
    bool GetKeyExclusive() const;
    void SetKeyExclusive(bool value);

    // ----- BLOBs (MemDSBlob.cpp)
    // A TBlobStream for a BLOB field; the caller frees it.
    platform::TStream* CreateBlobStream(platform::TField* field,
                                        platform::TBlobStreamMode mode) override;
    bool ReadBlobValue(platform::TField* field, bool utf16,
                       platform::TBlobValueTarget& target) override;
    // The BLOB of the active record; nil without one, a closed dataset or a descriptor.
    TBlob* GetBlob(platform::TField* field);
    TBlob* GetBlob(const String& fieldName);
    // ----- XML export (MemDSXml.cpp), done by the service
    void SaveToXML(platform::TStream* destination);
    // Creates the file, replacing one that exists.
    void SaveToXML(const String& fileName);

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
    bool PlanFieldRead(platform::TField* field, platform::TFieldReadPlan& plan) override;
    void PlanFieldReads() override;
    bool GetFieldData(int fieldNo, void* buffer) override;
    bool GetFieldData(platform::TField* field, void* buffer, bool nativeFormat) override;
    void StoreFieldValue(platform::TField* field, const void* buffer) override;
    void StoreFieldValue(platform::TField* field, const void* buffer, bool nativeFormat) override;
    void ConvertFieldValue(platform::TField* field, const void* source, void* dest,
                           bool toNative) override;
    platform::Variant StateFieldValue(platform::TDataSetState state,
                                      platform::TField* field) override;

    // ----- Locate and lookup (MemDSLocate.cpp)
    bool Locate(platform::StringView keyFields, const platform::Variant& keyValues,
                platform::TLocateOptions options) override;
    bool Locate(const std::vector<platform::TField*>& keyFields, const platform::Variant& keyValues,
                platform::TLocateOptions options);
    bool LocateEx(platform::StringView keyFields, const platform::Variant& keyValues,
                  TLocateExOptions options);
    bool LocateEx(const std::vector<platform::TField*>& keyFields,
                  const platform::Variant& keyValues, TLocateExOptions options);
    platform::Variant Lookup(platform::StringView keyFields, const platform::Variant& keyValues,
                             platform::StringView resultFields) override;

    // ----- Master/detail (MemDSMasterDetail.cpp)
    platform::TDataSource* GetMasterSource() const;
    // "Circular datalinks are not allowed" when value's dataset follows this one.
    void SetMasterSource(platform::TDataSource* value);
    const String& GetMasterFields() const { return FMasterFields; }
    void SetMasterFields(const String& value);
    const String& GetDetailFields() const { return FDetailFields; }
    void SetDetailFields(const String& value);
    int GetDetailDelay() const { return FDetailDelay; }
    // Milliseconds between the last master move and the detail's refilter; 0 refilters at
    // once. The delay needs the GUI message loop; without one the refilter runs at once.
    void SetDetailDelay(int value);
    platform::TDataSource* MasterDataSource() const override;
    bool IsMasterActive() const;
    bool HasMasterLink() const;
    // Whether the link filters in memory; a descendant that links on the server says no.
    virtual bool IsLocalMasterDetail() const { return HasMasterLink(); }
    void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                             std::vector<platform::TField*>& detailFields);
    TDADetailDataLink* GetDataLink() const { return FDataLink.get(); }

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
    // Whether GetFieldDescTypeInfo now answers from a descriptor's data type, length and
    // scale alone (and GetFieldTypeMapClass), so that a re-open may rely on the answer it gave
    // for the same descriptor before. An override that reads more says false while that
    // matters. `eachDesc` asks the descriptors themselves as well: a check is kept only then,
    // and every open whose check does not hold drops it, so the cheaper answer serves the
    // opens that rely on it.
    virtual bool FieldTypeInfoFollowsDescs(bool /*eachDesc*/) const { return true; }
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
    // Final: FieldClassesOf answers as this does, with the service checked once for all.
    platform::TFieldClass FieldClassOf(platform::TFieldDef* fieldDef) final;
    void FieldClassesOf(std::span<platform::TFieldDef* const> fieldDefs,
                        std::span<platform::TFieldClass> classes) final;
    void CheckFieldTypeMatch(platform::TField* field, platform::TFieldDef* fieldDef) override;
    void HandleCursorException() override;
    void HandleDataEvent(platform::TDataEvent event, intptr_t info) override;
    // Copies the settings, the master link and the detail delay into another TMemDataSet.
    void AssignTo(platform::TPersistent* dest) const override;

    virtual void ReopenRecordStore();
    virtual bool NeedRebuildFieldDefs();
    // Whether the field definitions still name the store's columns, in place and type.
    bool FieldDefsFitStore();
    virtual void RebuildFieldDefs();
    virtual platform::TFieldDef* CreateFieldDefFromDesc(TFieldDesc* fieldDesc);
    virtual int GetMaxFieldDefCount() const { return INT32_MAX; }
    // Elements shown per array at most; a larger array shows its first ones.
    static constexpr int MaxArrayItems = 100;
    // Describes arrays to the framework as structures (their elements named "ARR[0]").
    virtual bool ArraysAsObjects() const { return false; }
    // The name of element `index` of the array whose definition is `fieldDef`.
    virtual void GetArrayElementName(platform::TFieldDef* fieldDef, int index, String& name,
                                     TObjectType* objectType) const;
    // Child definitions of a structure or array; the store's descriptors numbered from
    // `fieldNo` describe them in order. Returns the number after the last one used.
    int CreateChildFieldDefs(TObjectType* objectType, platform::TFieldDef* parentDef, int fieldNo);
    void UpdateFieldDefList();
    // Each object field, children included, takes the name of its descriptor's object type.
    void AssignObjectTypeNames(platform::TFields* fields);
    // The dataset's own conversions between native and working forms; true when the value
    // needs no further conversion by the framework. Dates and times are left to the
    // framework, which PlanFieldRead relies on: an override that converts them must say so
    // there too.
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
    void NotifyNewRecord() override;
    virtual void NotifyRecordChanged();
    virtual void SetDefaultExpressionValues();
    void CreateRecordConstraints();
    void CreateFieldConstraints();
    void CheckCachedUpdateMode() const;
    bool SearchFilteredRecord(bool restart, bool goForward) override;

    // ----- The store's cache callbacks
    void DoApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem);
    void DoCacheChanged();
    void DoCacheApplied();
    void DoCacheCanceled();
    void DoAfterApplyUpdates();

    // ----- Ranges
    bool RangeFilter(void* recBuf);
    void SetKeyFields(platform::TRecordBuffer buffer, const std::vector<platform::Variant>& values,
                      bool clear);
    void ClearKeyBuffer(platform::TRecordBuffer buffer);
    void ResetRange();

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

    // ----- Locate (MemDSLocate.cpp)
    bool InternalLocate(platform::StringView keyFields, const platform::Variant& keyValues,
                        bool keepPosition, TLocateExOptions options);
    bool InternalLocate(const std::vector<platform::TField*>& keyFields,
                        const platform::Variant& keyValues, bool keepPosition,
                        TLocateExOptions options);
    // The search in the store; with keepPosition, leaves the found record in the temporary
    // buffer (without, the caller's resync reads it there).
    virtual bool LocateRecordCore(std::span<TFieldDesc* const> keyFields,
                                  const platform::Variant& keyValues, bool keepPosition,
                                  TLocateExOptions options);
    // Before every search: a store that fetches in the background holds all its records.
    virtual void WaitForRecords() {}
    // Locate's search of one whole number by the local index over the key column earlier
    // searches built, for the key fields they resolved: 1 found (the store on the record),
    // 0 not; -1, with nothing done, when the key fields or the key are not of that kind and
    // the caller searches the general way. Without a key column the search is InternalLocate's.
    int LocateInKeyColumn(platform::StringView keyFields, const platform::Variant& keyValues);
    // Set while InternalLocate runs for a search that has already checked the browse mode,
    // so that the data links are not told twice.
    bool fBrowseModeChecked = false;
    // EConvertError "Cannot convert type" for a data type without a key format.
    virtual void ConvertLocateKey(const platform::Variant& keyValue, TLocateKeyValue& value,
                                  bool convertStrings, uint16_t dataType, uint16_t& valueType);
    // ConvertLocateKey for every key but a whole number for a whole-number field.
    void ConvertOtherLocateKey(const platform::Variant& keyValue, TLocateKeyValue& value,
                               bool convertStrings, uint16_t dataType, uint16_t& valueType);
    void ResyncIfChanged();
    // Data as the in-memory list, or nullptr; cast once per store, as every Locate asks.
    TMemData* MemDataOfStore();
    TData* fMemDataCastOf = nullptr;
    TMemData* fMemDataCast = nullptr;
    // The key fields Locate last found by name, valid while the store and its version are
    // the same: a store whose fields were recreated has moved on.
    struct LocateFieldCache {
        TData* Store = nullptr;
        uint64_t Version = 0;
        String Names;
        std::vector<TFieldDesc*> Fields;
    };
    LocateFieldCache fLocateFields;
    // How a search's keys line up with the local index, kept while the store and its version,
    // the key fields and the case option are the same: the index keys first, in index order.
    struct LocateKeyLayout {
        TData* Store = nullptr;
        uint64_t Version = 0;
        bool CaseInsensitive = false;
        std::vector<TFieldDesc*> Fields;  // in the caller's order
        struct Key {
            size_t ValueIndex = 0;
            TSortColumn* Column = nullptr;  // for the leading keys that follow the index
            bool PlaceKnown = false;        // the field is read where a record is stored, at:
            TFieldPlace Place;
        };
        std::vector<Key> Keys;  // in search order
        // Every key follows the index, none is calculated and there are few: the search
        // by halves where the records are stored may settle it.
        bool InPlace = false;
    };
    LocateKeyLayout fLocateLayout;
    // The search of a layout that is InPlace: the record number found, 0 for none; -1 when a
    // key does not convert or cannot be read in place, and the general search decides.
    int FindIndexKeysInPlace(TMemData& memData, std::span<TFieldDesc* const> keyFields,
                             const platform::Variant& keyValues, TCompareOptions options);
    // The steps of LocateRecordCore. LocateInPlace: the search of a layout that is InPlace,
    // the store left on the record found; its result is FindIndexKeysInPlace's.
    int LocateInPlace(TMemData& memData, std::span<TFieldDesc* const> keyFields,
                      const platform::Variant& keyValues, bool keepPosition,
                      TCompareOptions compareOptions, platform::TRecordBuffer recBuf);
    class LocateSearch;
    // The search's keys in search order, from the known layout or found afresh and kept.
    void ArrangeLocateKeys(LocateSearch& search, std::span<TFieldDesc* const> keyFields,
                           TMemData* memData, bool followsIndex, bool caseInsensitive,
                           bool layoutKnown);
    // Each key's value converted to its field's type.
    void TypeLocateKeys(LocateSearch& search, const platform::Variant& keyValues);
    bool FDisableResync = false;
    bool FDataWasChanged = false;

    // ----- Master/detail (MemDSMasterDetail.cpp)
    friend class TDADetailDataLink;
    virtual bool SaveMasterValues(platform::TField* field);
    // The master's slot copied into the link; false when the types differ or the value
    // is not held in the slot itself.
    bool CopyMasterValue(TMemDataSet* master, platform::TField* masterField, TFieldDesc* detailDesc,
                         TLocalMDLink& link);
    // The master's value converted to the detail's type.
    void ConvertMasterValue(const platform::Variant& value, TFieldDesc* detailDesc,
                            TLocalMDLink& link);
    virtual bool CheckMasterChanged(platform::TField* field) { return SaveMasterValues(field); }
    void MasterRecordChanged(platform::TField* field);
    virtual void RefreshDetail();
    virtual void MasterDetailChanged();
    void UpdateMasterFilter();
    bool MasterFilter(void* recBuf);
    bool LinkValueEquals(const TLocalMDLink& link, TFieldDesc* desc, void* recBuf);
    // The next name of a ";"-separated list from pos (0-based); empty at the end.
    virtual String ExtractLinkFieldName(const String& fields, size_t& pos) const;
    static bool AddLinkField(const String& name, platform::TDataSet* dataSet,
                             std::vector<platform::TField*>& list);
    void CreateDetailRefreshTimer();
    // Open and close steps of the link: saves the master's values once; drops them.
    void OpenMasterLink();
    void CloseMasterLink();
    std::unique_ptr<TDADetailDataLink> FDataLink{new TDADetailDataLink(this)};
    TLocalMDLinks FLocalMDLinks;
    TCRTimer* FDetailRefreshTimer = nullptr;
    String FMasterFields;
    String FDetailFields;

    // ----- Buffer references, for stores that drop records a buffer still shows
    void AddBufferRef(platform::TRecordBuffer buffer);
    void ReleaseBufferRef(platform::TRecordBuffer buffer);
    void ReleaseAllBufferRefs();

    // The two buffers the store copies each cached record's new and old values into during
    // an apply or commit; the release takes whatever the attach got (null is fine).
    void AttachCacheBuffers();
    void ReleaseCacheBuffers();
    platform::TRecordBuffer GetOldValueBuffer();
    platform::TRecordBuffer GetNewValueBuffer();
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
    // The parent of a nested dataset while its cursor is open; not owned.
    TMemDataSet* FParentDataSet = nullptr;
    // Sum of the parent's bookmark bytes at the last parent scroll; 0 for none yet.
    int FLastParentPos = 0;
    std::vector<TCheckConstraint> FConstraints;
    // The key buffer as it was when key editing began; Cancel puts it back.
    std::vector<uint8_t> FSavedKeyBuffer;
    // A key edit since the last ApplyRange changed a bound; each Post from key editing
    // clears Modified, so ApplyRange asks this as well.
    bool FKeyBuffersModified = false;

    // ----- BLOBs (MemDSBlob.cpp)
    friend class TMemDSUtils;
    friend class TDataSetService;
    friend class ServiceXmlWriter;
    // "Field is not BLOB" for a descriptor of another type.
    virtual TBlob* InternalGetBlob(TFieldDesc* fieldDesc);
    bool InternalSetBlob(TFieldDesc* fieldDesc, TBlob* blob);
    // A posted or cancelled record ends the BLOB fields' Modified flags, which let a later
    // stream skip the edit-mode check.
    void ClearBlobFieldsModified();

private:
    static void ReleaseStoreHooks(TData& store);
    // A short value held in the string heap, read without a TBlob (ReadBlobValue's first
    // answer, and the BLOB read plans' reader); false: the TBlob answers.
    static bool ReadHeldBlobValue(const void* value, bool utf16,
                                  platform::TBlobValueTarget& target);
    // Store values in the field's native form, where the store's slot is wider or of
    // another form than the field's native value.
    bool ReadStoreValue(platform::TField* field, TFieldDesc* desc, void* recBuf, void* buffer);
    void WriteStoreValue(platform::TField* field, TFieldDesc* desc, void* recBuf,
                         const void* buffer);
    void FreeOwnBuffers();
    // Whether fields may read the store's records in place (PlanFieldRead), and the plan of
    // one that may.
    bool StoreReadsInPlace() const;
    bool PlanStoreRead(platform::TField* field, platform::TFieldReadPlan& plan) const;
    // The last check that found the field definitions to be all the descriptors make: what
    // it depended on, so that a re-open where none of it changed need not compare again.
    // Each descriptor is taken by its address and the values the definitions follow from;
    // its name is compared anew.
    struct DefsCheck {
        const TData* Store = nullptr;
        uint64_t DefsChanges = 0;
        uint64_t ListVersion = 0;
        const TFieldTypeMap* TypeMap = nullptr;
        int MaxDefs = 0;
        bool LocalConstraints = false;
        bool Valid = false;
        struct Desc {
            const TFieldDesc* Item;
            std::pair<uint64_t, uint8_t> Shape;
        };
        std::vector<Desc> Descs;
    };
    DefsCheck fDefsCheck;
    bool DefsCheckHolds();
    void KeepDefsCheck();
    // Record buffers given back, each with the size it was made for, for the next open of
    // the same record layout: a re-open makes and frees none.
    std::vector<platform::TRecordBuffer> fSpareBuffers;
    void FreeSpareBuffers();
    // A nested dataset's answer to its parent's move.
    void ParentScrolled();
};

}  // namespace dal
