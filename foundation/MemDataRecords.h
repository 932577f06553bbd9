#pragma once

// The abstract record store of the record store unit: record layout, field values in flat
// record buffers, values held outside the record, Variant conversion, value comparison and
// the operations a concrete store implements (navigation, editing, bookmarks, cached
// updates).
//
// A record buffer is raw memory, copied as a whole: the data slots in field order, one Null
// indicator byte per descriptor, then (in buffers that have it) the calculated area. Slots
// are not aligned, so every value is loaded and stored through memcpy. Values outside the
// record (heap strings, BLOBs, Variants, objects) are held by address and counted by hand.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "foundation/CRTypes.h"
#include "foundation/MemData.h"
#include "foundation/MemDataHeap.h"
#include "platform/Guards.h"
#include "platform/Objects.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

class TBlob;
class TFilter;
class TConstraint;

// ---------------------------------------------------------------------------------------
// Comparison vocabulary

enum TCompareOption : uint8_t {
    coCaseInsensitive = 1,
    coPartialKey = 2,      // the key matches a value that begins with it
    coPartialCompare = 4,  // the key matches a value that contains it
    coOrdinalCompare = 8,  // code units instead of the locale
    coInvertNullOrder = 16
};
using TCompareOptions = uint8_t;  // a set of TCompareOption

enum TSortType : uint8_t { stCaseSensitive = 0, stCaseInsensitive = 1, stBinary = 2 };

// Process-wide tolerances; nothing changes them. Dates always compare within about a
// millisecond so that values that went through a time stamp still match.
constexpr double FloatTolerance = 0;
constexpr double SingleTolerance = 0;
constexpr double DateTolerance = 1.15e-8;

// ---------------------------------------------------------------------------------------
// Record store vocabulary

// The forms a date-time value takes outside the record.
enum TDateFormat : uint8_t {
    dfMSecs = 0,     // double: milliseconds since 0001-01-01 (time-stamp milliseconds)
    dfDateTime = 1,  // double: the date-time value itself
    dfTime = 2,      // int32: milliseconds since midnight
    dfDate = 3       // int32: day number, 0001-01-01 being day 1
};

enum TUpdateRecKind : uint8_t { ukUpdate = 0, ukInsert = 1, ukDelete = 2 };

// A set of TItemStatus.
using TItemTypes = uint8_t;
constexpr TItemTypes ItemTypeBit(TItemStatus status) {
    return TItemTypes(1u << status);
}

struct TRecBookmark {
    int32_t RefreshIteration = 0;
    PItemHeader Item = nullptr;
    int32_t Order = -1;
};

using TOnModifyRecord = std::function<void()>;
using TOnApplyRecord =
    std::function<void(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem)>;
using TOnFieldsChanged = std::function<void()>;
using TOnGetCachedFields = std::function<void()>;
using TOnGetCachedBuffer = std::function<void(void* buffer, void* source)>;
using TFilterFunc = std::function<bool(void* recBuf)>;

// Appended to a repeated field name with a counter (ID, ID_1, ID_2).
inline constexpr char16_t UniqueFieldIndexSeparator[] = u"_";

// ---------------------------------------------------------------------------------------
// TData

class TData : public platform::TObject {
    PLATFORM_CLASS(TData, platform::TObject)

    TData();
    ~TData() override;
    // Close and ClearFields run here, where the descendant's overrides still answer.
    void BeforeDestruction() override;

    // The class side of this store (classification of data types, slot sizes, descriptor
    // class); descendants that extend it answer their own.
    virtual const TDataClass* GetDataClass() const { return TDataClass::Base(); }

    // ----- Life cycle
    void Open();
    void Close();
    virtual void Reopen();
    virtual bool IsFullReopen() { return true; }
    virtual void Prepare();
    virtual void UnPrepare();

    bool GetActive() const { return FActive; }
    bool GetPrepared() const { return FPrepared; }
    bool GetAutoInitFields() const { return FAutoInitFields; }
    void SetAutoInitFields(bool value) { FAutoInitFields = value; }
    bool GetTrimFixedChar() const { return FTrimFixedChar; }
    virtual void SetTrimFixedChar(bool value) { FTrimFixedChar = value; }
    bool GetTrimVarChar() const { return FTrimVarChar; }
    virtual void SetTrimVarChar(bool value) { FTrimVarChar = value; }
    bool GetSetEmptyStrToNull() const { return FSetEmptyStrToNull; }
    void SetSetEmptyStrToNull(bool value) { FSetEmptyStrToNull = value; }
    bool GetRequireEmptyStrToNull() const { return FRequireEmptyStrToNull; }
    bool GetSparseArrays() const { return FSparseArrays; }
    void SetSparseArrays(bool value) { FSparseArrays = value; }
    bool GetLocalUpdate() const { return FLocalUpdate; }
    void SetLocalUpdate(bool value) { FLocalUpdate = value; }
    bool GetInCacheProcessing() const { return FInCacheProcessing; }
    // The flag itself, for readers that must notice it change.
    const bool& InCacheProcessingFlag() const { return FInCacheProcessing; }
    // An update-error handler works on the current record with cache processing off.
    void SetInCacheProcessing(bool value) { FInCacheProcessing = value; }
    TStringHeap* GetStringHeap() const { return FStringHeap; }

    // ----- Field descriptors
    TFieldDescs* GetFields() const { return FFields; }
    TFieldDesc* CreateFieldDesc() const { return GetDataClass()->CreateFieldDesc(); }
    virtual void InitFields();
    virtual void ExplicitInitFields() { InitFields(); }
    virtual void ClearFields();
    TFieldDesc* FindField(platform::StringView name) const { return FFields->FindField(name); }
    TFieldDesc* FieldByName(platform::StringView name) const { return FFields->FieldByName(name); }
    bool HasFields(std::span<const uint16_t> fieldTypes) const;
    bool IsEqualDataType(const TFieldDesc* field1, const TFieldDesc* field2) const;
    bool CheckHasBlobFields();
    bool CheckHasComplexFields();
    bool GetHasBlobFields() const { return FHasBlobFields; }
    bool GetHasComplexFields() const { return FHasComplexFields; }
    virtual String GetChildFieldName(int n) const;
    virtual bool FieldListDependsOnParams() { return false; }

    // ----- Layout
    int32_t GetDataSize() const { return FDataSize; }
    int32_t GetRecordSize() const { return FRecordSize; }
    int32_t GetCalcDataSize() const { return FCalcDataSize; }
    int32_t GetCalcRecordSize() const { return FCalcRecordSize; }
    virtual int32_t GetIndicatorItemSize() const { return 1; }
    virtual int32_t GetIndicatorSize() const;

    // ----- Field values. A nil value pointer of a Put stores Null.
    int32_t GetBufferSize(uint16_t dataType, int32_t length) const {
        return GetDataClass()->GetBufferSize(dataType, length);
    }
    // The address of the field's value. For a field of an object the value may be a copy
    // (nativeBuffer false) that the caller releases with FreeFieldBuf.
    void* GetFieldBuf(void* recBuf, TFieldDesc* field, uint16_t& dataType, bool& isBlank,
                      bool& nativeBuffer);
    // The same with the field's length and flags; the driver's record set answers the value
    // converted to the field's shown type.
    virtual void* GetMappedFieldBuf(void* recBuf, TFieldDesc* field, uint16_t& dataType,
                                    int32_t& fieldLength, bool& hasParent, bool& isFixed,
                                    bool& isBlank, bool& nativeBuffer);
    // Buffers handed out with nativeBuffer false are allocated with AllocFieldBuf.
    static void* AllocFieldBuf(size_t size);
    static void FreeFieldBuf(void* buf);
    // Frees a field buffer handed out as a copy (nativeBuffer false) when the scope ends.
    static auto HoldFieldBuf(void* buf, bool nativeBuffer) {
        return platform::ScopeExit([buf, nativeBuffer] {
            if (!nativeBuffer && buf != nullptr) FreeFieldBuf(buf);
        });
    }

    // Reads a value in the form the dataset framework uses (see GetFieldData). A Null BLOB
    // or object field still copies its handle. `dest` may be nil to ask only for Null.
    virtual void GetField(TFieldDesc* field, void* recBuf, void* dest, bool needConvert,
                          bool& isBlank);
    // Never writes more than the field's framework size: text Length characters plus the
    // terminator, bytes Length (plus the 16-bit count for variable bytes).
    virtual void GetFieldData(TFieldDesc* field, void* fieldBuf, void* dest, bool needConvert);
    virtual void PutField(TFieldDesc* field, void* recBuf, const void* source, bool needConvert,
                          bool isDatabaseValue = false);
    // Never writes beyond the slot; text is cut to fit and always terminated.
    virtual void PutFieldData(TFieldDesc* field, void* fieldBuf, const void* source,
                              bool needConvert, bool isDatabaseValue = false);
    virtual bool GetNull(TFieldDesc* field, void* recBuf);
    virtual void SetNull(TFieldDesc* field, void* recBuf, bool value);
    bool GetNullByBlob(TFieldDesc* field, void* recBuf);
    virtual bool GetChanged(TFieldDesc* /*field*/, void* /*recBuf*/) { return false; }
    virtual void SetChanged(TFieldDesc* /*field*/, void* /*recBuf*/, bool /*value*/) {}
    virtual bool NeedConvertEOL() const { return false; }
    // Whether GetNull and GetField of a top-level data field read the record buffer alone
    // (no value fetched on demand), so that a reader may take the bytes itself.
    virtual bool ReadsRecordsInPlace() const { return true; }
    // Where the Null indicator byte of `field` sits in a record.
    int32_t IndicatorOffsetOf(const TFieldDesc* field) const {
        if (field->GetFieldDescKind() == fdkCalculated)
            return FRecordSize + FCalcDataSize + (field->GetActualFieldNo() - 1);
        return FDataSize + (field->GetFieldNo() - 1) * GetIndicatorItemSize();
    }

    virtual void GetDataAsVariant(const void* dataBuf, uint16_t dataType, uint16_t subDataType,
                                  int32_t fieldLength, bool hasParent, bool isFixed,
                                  platform::Variant& value, bool useRollback);
    virtual void GetFieldAsVariant(TFieldDesc* field, void* recBuf, platform::Variant& value,
                                   bool useRollback = false);
    virtual void GetMappedFieldAsVariant(TFieldDesc* field, void* recBuf, platform::Variant& value,
                                         bool useRollback = false);
    // dataSize is the slot's size and bounds every text and byte write.
    virtual void PutDataAsVariant(void* dataBuf, uint16_t dataType, int32_t dataSize, int32_t len,
                                  int32_t scale, bool hasParent, const platform::Variant& value,
                                  bool isDatabaseValue);
    virtual void PutFieldAsVariant(TFieldDesc* field, void* recBuf, const platform::Variant& value,
                                   bool isDatabaseValue = false);

    // Between the stored date-time double at buf and the forms of TDateFormat at date.
    static void GetDateFromBuf(const void* buf, void* date, bool hasParent, TDateFormat format);
    static void PutDateToBuf(void* buf, const void* date, bool hasParent, TDateFormat format);
    // Rounds a float that does not come from the server to the field's scale: half away
    // from zero, values of 2^50 and above untouched.
    static double RoundToScale(double value, int scale);

    // ----- Values held outside the record. Fields of objects and calculated fields are
    // skipped; nothing happens for a store without complex fields.
    void CreateComplexFields(void* recBuf, bool withBlob);
    virtual void CreateComplexField(void* recBuf, TFieldDesc* field);
    void AddRefComplexFields(void* recBuf, bool createMissing = false);
    void FreeComplexFields(void* recBuf, bool withBlob);
    virtual void FreeComplexField(void* recBuf, TFieldDesc* field);
    void CopyComplexFields(void* source, void* dest, bool withBlob);
    virtual void CopyComplexField(void* source, void* dest, TFieldDesc* field);
    virtual void AddRef(void* /*recBuf*/) {}
    virtual void ReleaseRef(void* /*recBuf*/, bool /*resync*/, bool /*withBlob*/) {}

    // ----- Records
    void AllocRecBuf(void*& recBuf) const;  // RecordSize bytes, uninitialised
    void FreeRecBuf(void* recBuf) const;
    // A record buffer that goes back to the store when the scope ends:
    // `void* temp = nullptr; auto freeTemp = AllocTempRecBuf(temp);`.
    auto AllocTempRecBuf(void*& recBuf) const {
        AllocRecBuf(recBuf);
        return platform::ScopeExit([this, &recBuf] { FreeRecBuf(recBuf); });
    }
    // Clears the record to all Null (zeroing it first when the store has complex fields).
    // The calculated area is touched only when the buffer has it.
    virtual void InitRecord(void* recBuf, bool withCalculatedArea);
    virtual void GetRecord(void* recBuf) = 0;
    virtual void GetNextRecord(void* recBuf) = 0;
    virtual void GetPriorRecord(void* recBuf) = 0;
    virtual void PutRecord(void* recBuf) = 0;
    virtual void AppendRecord(void* recBuf) = 0;
    virtual void InsertRecord(void* recBuf) = 0;
    virtual void UpdateRecord(void* recBuf) = 0;
    virtual void DeleteRecord() = 0;
    void AppendBlankRecord();
    virtual void EditRecord(void* recBuf);
    virtual void PostRecord(void* recBuf);
    virtual void CancelRecord(void* recBuf);

    // ----- Navigation and bookmarks (defaults for a store without records)
    virtual bool GetEof() { return FEOF; }
    void SetEof(bool value) { FEOF = value; }
    virtual bool GetBof() { return FBOF; }
    virtual int GetRecordCount() { return FRecordCount; }
    virtual int GetRecordNo() { return -1; }
    virtual void SetRecordNo(int /*value*/) {}
    virtual void SetToBegin();
    virtual void SetToEnd();
    virtual void GetBookmark(TRecBookmark* bookmark);
    virtual void SetToBookmark(TRecBookmark* bookmark);
    virtual bool BookmarkValid(TRecBookmark* bookmark);
    virtual int CompareBookmarks(TRecBookmark* bookmark1, TRecBookmark* bookmark2);
    virtual bool NeedGetRecordAfterGotoBookmark() { return false; }

    // ----- Cached updates
    bool GetCachedUpdates() const { return FCachedUpdates; }
    void SetCachedUpdates(bool value);
    virtual bool GetUpdatesPending() { return false; }
    virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
    virtual TUpdateRecAction GetUpdateResult() { return urNone; }
    virtual bool HasUpdatedOrDeletedRecords() { return false; }
    virtual void SetCacheRecBuf(void* /*newBuf*/, void* /*oldBuf*/) {}
    virtual void ApplyUpdates(TItemTypes /*updateRecKinds*/) {}
    virtual void CommitUpdates() {}
    virtual void CancelUpdates() {}
    virtual void RestoreUpdates() {}
    virtual void RevertRecord() {}
    virtual void ApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem);
    virtual void GetOldRecord(void* /*recBuf*/) {}
    virtual void FilterUpdated() {}
    void* GetNewCacheRecBuf() const { return FNewCacheRecBuf; }
    void* GetOldCacheRecBuf() const { return FOldCacheRecBuf; }

    // ----- Filter and constraints. The filter-expression unit compiles and evaluates the
    // text through the hooks below; the base keeps the text and evaluates nothing.
    const String& GetFilterText() const { return fFilterText; }
    virtual void SetFilterText(const String& value);
    TItemTypes GetFilterItemTypes() const { return FFilterItemTypes; }
    virtual void SetFilterItemTypes(TItemTypes value) { FFilterItemTypes = value; }
    // The root of the compiled filter expression; nil when there is none.
    virtual void* GetFilterExpression() const;
    TFilter* GetFilterCondition() const { return FFilterCondition.get(); }
    bool HasRecordFilter() const;
    // Operands naming constraintField read the new value at valuePtr, or Null when
    // valueIsNull (a Null assignment carries no value buffer).
    virtual bool Eval(void* node, TFieldDesc* constraintField, const void* valuePtr,
                      bool valueIsNull = false);
    // Raises when the value (or the record) violates a constraint; the base checks nothing.
    virtual void CheckConstraint(TFieldDesc* field, void* recBuf, const void* valuePtr,
                                 TFieldConstraint* fieldConstraint);
    virtual void CheckConstraints(void* recBuf, TCRObjectList* constraints);
    TCRObjectList* GetConstraints() const { return FConstraints; }
    TCRObjectList* GetFieldConstraints() const { return FFieldConstraints; }
    bool GetFilterCaseInsensitive() const { return FFilterCaseInsensitive; }
    void SetFilterCaseInsensitive(bool value) { FFilterCaseInsensitive = value; }
    bool GetFilterNoPartialCompare() const { return FFilterNoPartialCompare; }
    void SetFilterNoPartialCompare(bool value) { FFilterNoPartialCompare = value; }
    bool GetFilterUseRollBack() const { return FFilterUseRollBack; }
    void SetFilterUseRollBack(bool value) { FFilterUseRollBack = value; }

    // ----- Comparison: negative, 0 or positive as the key (or record 1) is less than,
    // equal to or greater than the field value (of record 2).
    virtual int InternalCompareFieldValue(const void* valuePtr, uint16_t valueType,
                                          const void* fieldBuf, uint16_t fieldType,
                                          int32_t fieldLength, bool hasParent, bool isFixed,
                                          TCompareOptions options);
    // The field's Null state is not consulted.
    int CompareFieldValue(const void* valuePtr, uint16_t valueType, TFieldDesc* field, void* recBuf,
                          TCompareOptions options, bool mapped);
    // CompareFieldValue's comparison of a UTF-16 key the caller holds as a text with a field
    // buffer: a search comparing one key with many records converts it once.
    int CompareWideKey(const String& key, const void* fieldBuf, uint16_t fieldType,
                       int32_t fieldLength, bool isFixed, TCompareOptions options);
    // Null sorts first unless coInvertNullOrder.
    int CompareFields(void* recBuf1, void* recBuf2, TFieldDesc* field, TCompareOptions options,
                      bool mapped);
    virtual TCompareOptions GetSortOptions(TSortType sortType) const;

    // Zero-terminated 8-bit texts.
    virtual int CompareAnsiBuffers(const char* s1, const char* s2, TCompareOptions options);
    virtual int CompareAnsiStrings(std::string_view s1, std::string_view s2,
                                   TCompareOptions options);
    // The first Length(first) characters of `second` against `first`.
    virtual int CompareWidePrefixes(const String& first, const String& second,
                                    TCompareOptions options);
    virtual int CompareWideStrings(const String& s1, const String& s2, TCompareOptions options);
    virtual int CompareAnsiStringsEx(const platform::AnsiString& key,
                                     const platform::AnsiString& value, TCompareOptions options);
    virtual int CompareWideStringsEx(const String& key, const String& value,
                                     TCompareOptions options);

    // ----- BLOBs
    TBlob* GetBlob(TFieldDesc* field, void* recBuf);
    void SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob);
    // Count 0 reads to the end; the answer is the bytes written to dest.
    int ReadBlob(TBlob* blob, int position, int count, void* dest, bool fromRollback,
                 bool trueUnicode);
    int ReadBlob(TFieldDesc* field, void* recBuf, int position, int count, void* dest,
                 bool fromRollback, bool trueUnicode);
    // A count below 0 means zero-terminated text.
    void WriteBlob(TBlob* blob, int position, int count, const void* source, bool trueUnicode);
    void WriteBlob(TFieldDesc* field, void* recBuf, int position, int count, const void* source,
                   bool trueUnicode);
    void TruncateBlob(TBlob* blob, int size, bool trueUnicode);
    void TruncateBlob(TFieldDesc* field, void* recBuf, int size, bool trueUnicode);
    int GetBlobSize(TBlob* blob, bool fromRollback, bool trueUnicode);
    int GetBlobSize(TFieldDesc* field, void* recBuf, bool fromRollback, bool trueUnicode);
    void SetBlobSize(TBlob* blob, int newSize, bool fromRollback, bool trueUnicode);
    void SetBlobSize(TFieldDesc* field, void* recBuf, int newSize, bool fromRollback,
                     bool trueUnicode);

    // ----- Fields of objects
    // The object's value of the child field's attribute; without an object: no buffer,
    // blank, own memory.
    virtual void GetChildField(TFieldDesc* field, void* recBuf, bool& nativeBuffer, bool& isBlank,
                               void*& buffer);
    virtual bool GetChildFieldIsNull(TFieldDesc* field, void* recBuf);
    // The attribute path of a child field below its top-level object field.
    String GetAttributePath(const TFieldDesc* field) const;

    // ----- Hooks installed by the owner
    TOnModifyRecord OnAppend, OnDelete, OnUpdate;
    TOnApplyRecord OnApplyRecord;
    TOnModifyRecord OnCacheChanged, OnCacheApplied, OnCacheCanceled, AfterApplyUpdates;
    TOnFieldsChanged OnFieldsChanged;
    TOnGetCachedFields OnGetCachedFields;
    TOnGetCachedBuffer OnGetCachedBuffer;
    TFilterFunc FilterFunc, FilterMDFunc, FilterRangeFunc;
    // The record filter expressions and constraints read from.
    void* FilterRecBuf = nullptr;

protected:
    virtual void InternalPrepare() {}
    virtual void InternalUnPrepare() {}
    // noFieldDescs asks not to build field descriptors.
    virtual void InternalOpen(bool /*noFieldDescs*/) {}
    virtual void InternalClose() {}
    virtual void InitData();
    virtual void FreeData() { InitData(); }
    // Makes sure the record's values are present before use (the driver fetches on demand).
    virtual void CheckFetched(void* /*recBuf*/, TFieldDesc* /*field*/) {}
    virtual void InitRecordSize();
    void InitCalcRecordSize();
    virtual void CreateFieldDescs() {}
    virtual void InternalInitFieldDescs();
    void MakeFieldNamesUnique();
    // Whether MakeFieldNamesUnique would leave every name as it is.
    bool FieldNamesAlreadyUnique() const;

    // Compiles the filter text (raising on an error) and drops the compiled expression; the
    // filter-expression unit fills them in.
    virtual void CompileFilter();
    virtual void DropFilterExpression();

    virtual void DoOnAppend();
    virtual void DoOnDelete();
    virtual void DoOnUpdate();
    virtual void DoOnCacheChanged();
    virtual void DoOnCacheApplied();
    virtual void DoOnCacheCanceled();
    void DoAfterApplyUpdates();

    // The Null indicator byte of a field in a record (calculated fields: in the calculated
    // area).
    uint8_t* IndicatorOf(const TFieldDesc* field, void* recBuf) const;
    bool IsFieldWithSlot(const TFieldDesc* field) const;
    bool TrimApplies(bool isFixed) const { return isFixed ? FTrimFixedChar : FTrimVarChar; }
    TDBObject* GetTopLevelObject(const TFieldDesc* field, void* recBuf) const;

    bool FActive = false;
    bool FPrepared = false;
    bool FCachedUpdates = false;
    bool FLocalUpdate = false;
    bool FInCacheProcessing = false;
    void* FNewCacheRecBuf = nullptr;
    void* FOldCacheRecBuf = nullptr;
    bool FAutoInitFields = true;
    bool FTrimFixedChar = false;
    bool FTrimVarChar = false;
    bool FFilterCaseInsensitive = false;
    bool FFilterNoPartialCompare = false;
    TItemTypes FFilterItemTypes = 0;
    bool FFilterUseRollBack = false;
    String fFilterText;
    struct TFilterDeleter {
        void operator()(TFilter* filter) const;
    };
    std::unique_ptr<TFilter, TFilterDeleter> FFilterCondition;
    TCRObjectList* FConstraints;
    TCRObjectList* FFieldConstraints;
    bool FHasBlobFields = false;
    bool FHasComplexFields = false;
    // Set by a CreateFieldDescs that made names known to be unique already: the next
    // InternalInitFieldDescs skips MakeFieldNamesUnique and clears it.
    bool fFieldNamesUnique = false;
    bool FSparseArrays = false;
    int32_t FDataSize = 0;
    int32_t FRecordSize = 0;
    int32_t FCalcDataSize = 0;
    int32_t FCalcRecordSize = 0;
    TStringHeap* FStringHeap;
    bool FSetEmptyStrToNull = false;
    bool FRequireEmptyStrToNull = false;
    int32_t FRecordNoOffset = 0;
    int32_t FRecordCount = 0;
    bool FBOF = true;
    bool FEOF = true;
    TFieldDescs* FFields;

private:
    // key.data() is zero-terminated at key.size().
    int CompareAsAnsiText(std::string_view key, const void* fieldBuf, uint16_t fieldType,
                          int32_t fieldLength, bool isFixed, TCompareOptions options);
    int CompareAsWideText(const String& key, const void* fieldBuf, uint16_t fieldType,
                          int32_t fieldLength, bool isFixed, TCompareOptions options);
    int CompareVariants(const platform::Variant& key, const platform::Variant& field,
                        TCompareOptions options);

    // Scratch texts of the wide comparison: a store is used by one thread at a time.
    String fCompareKey;
    String fCompareText;
};

// Byte comparison under the partial options: unsigned bytes; without a partial option the
// longer value is the greater when the common part is equal.
int CompareBytes(const void* key, int keyLen, const void* field, int fieldLen,
                 TCompareOptions options);

}  // namespace dal
