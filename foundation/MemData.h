#pragma once

// The record store unit: the vocabulary every layer uses to talk about a value in a record
// (internal data type ids, conversion status and arguments, field descriptors, structured
// object values).
//
// Sections:
//   1. Internal data types, conversion records and the record store class
//   2. Field descriptors
//   3. Structured (object) values
// The record store itself (TData) is declared in MemDataRecords.h; BLOBs in MemDataBlob.h.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "foundation/CRTypes.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataHeap.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

// ===========================================================================================
// 1. Internal data types, conversion records and the record store class
// ===========================================================================================

// How a value is held in a record buffer. Ids not listed have no meaning.
constexpr uint16_t dtUnknown = 0;
constexpr uint16_t dtAStr = 1;
constexpr uint16_t dtExtAStr = 2;
constexpr uint16_t dtWStr = 3;
constexpr uint16_t dtExtWStr = 4;
constexpr uint16_t dtFixedAStr = 5;  // requested type only: stored as dtAStr
constexpr uint16_t dtFixedWStr = 6;  // requested type only: stored as dtWStr
constexpr uint16_t dtInt8 = 7;
constexpr uint16_t dtInt16 = 8;
constexpr uint16_t dtInt32 = 9;
constexpr uint16_t dtInt64 = 10;
constexpr uint16_t dtUInt8 = 11;
constexpr uint16_t dtUInt16 = 12;
constexpr uint16_t dtUInt32 = 13;
constexpr uint16_t dtUInt64 = 14;
constexpr uint16_t dtSingle = 15;
constexpr uint16_t dtFloat = 16;
constexpr uint16_t dtExtended = 17;
constexpr uint16_t dtCurrency = 18;
constexpr uint16_t dtBCD = 19;
constexpr uint16_t dtFMTBCD = 20;
constexpr uint16_t dtDate = 21;
constexpr uint16_t dtTime = 22;
constexpr uint16_t dtDateTime = 23;
constexpr uint16_t dtSQLTimeStamp = 24;
constexpr uint16_t dtSQLTimeStampOffset = 25;
constexpr uint16_t dtBool = 26;
constexpr uint16_t dtBytes = 27;
constexpr uint16_t dtVarBytes = 28;
constexpr uint16_t dtExtVarBytes = 29;
constexpr uint16_t dtBlob = 30;
constexpr uint16_t dtMemo = 31;
constexpr uint16_t dtWideMemo = 32;
constexpr uint16_t dtVariant = 33;
constexpr uint16_t dtADT = 34;
constexpr uint16_t dtReference = 35;
constexpr uint16_t dtArray = 36;
constexpr uint16_t dtNestedTable = 37;
constexpr uint16_t dtGuid = 38;
constexpr uint16_t dtCursor = 39;

// Slots that hold an address or a handle (heap strings, BLOBs, Variants, objects, cursors).
constexpr int32_t HandleSlotSize = static_cast<int32_t>(sizeof(void*));

enum TConvertStatus : uint8_t {
    csSuccess = 0,
    csBinaryTruncated = 1,
    csStringTruncated = 2,
    csDataTruncated = 3,
    csFractionTruncated = 4,
    csInvalidBinaryValue = 5,
    csInvalidBlobValue = 6,
    csInvalidDataMapping = 7,
    csInvalidValueScale = 8,
    csValueOverflow = 9,
    csValueOutOfRange = 10,
    csInvalidBooleanValue = 11,
    csInvalidGUIDValue = 12,
    csInvalidIntervalValue = 13,
    csInvalidDateTimeValue = 14,
    csInvalidSQLTimeStampValue = 15,
    csInvalidIntegerValue = 16,
    csInvalidNumericValue = 17
};

// The argument of every value converter.
struct TConvertInfo {
    TStringHeap* StringHeap = nullptr;
    void* Source = nullptr;
    int32_t SourceOffset = 0;
    int32_t SourceLen = 0;
    int32_t SourceScale = 0;
    void* Dest = nullptr;
    int32_t DestOffset = 0;
    int32_t DestLen = 0;
    int32_t DestScale = 0;
    bool IgnoreConvertErrors = false;
    String Format;
};

enum TFieldDescKind : uint8_t { fdkData = 0, fdkCached = 1, fdkCalculated = 2 };

class TFieldDesc;
class TFieldConstraint;  // filter unit
class TObjectType;

// The class side of a record store class: the operations a descriptor or a caller asks of
// the class rather than of a store. Each record store class has one instance (a descendant
// store overrides what it extends); TData hands out its class's instance.
class TDataClass {
public:
    virtual ~TDataClass() = default;

    // The process-wide instance for the base record store.
    static const TDataClass* Base();

    virtual bool IsBlobDataType(uint16_t dataType) const;
    virtual bool IsObjectDataType(uint16_t dataType) const;
    virtual bool IsSharedObjectDataType(uint16_t dataType) const;
    virtual bool IsComplexDataType(uint16_t dataType) const;
    // Bytes of a record slot of that type, for a field of `length` characters or bytes.
    virtual int32_t GetBufferSize(uint16_t dataType, int32_t length) const;
    // A new descriptor of the store's descriptor class, created with this class.
    virtual TFieldDesc* CreateFieldDesc() const;
};

// ===========================================================================================
// 2. Field descriptors
// ===========================================================================================

// Where and how a field lives in a record of the store.
class TFieldDesc : public platform::TObject {
    PLATFORM_CLASS(TFieldDesc, platform::TObject)

    explicit TFieldDesc(const TDataClass* recordSetClass);
    ~TFieldDesc() override;

    virtual uint16_t GetMappedDataType() const { return FDataType; }
    virtual void SetDataType(uint16_t value);
    virtual void SetSubDataType(uint16_t value) { FSubDataType = value; }
    // Copies Name, ActualName, DataType, SubDataType, Length, Scale, Size, Offset, Required
    // and FieldNo; nothing else.
    virtual void Assign(const TFieldDesc* fieldDesc);

    const TDataClass* GetRecordSetClass() const { return FRecordSetClass; }

    uint16_t GetDataType() const { return FDataType; }
    uint16_t GetSubDataType() const { return FSubDataType; }

    TObjectType* GetObjectType() const { return FObjectType; }
    // Holds a reference to the new type and releases the old one.
    void SetObjectType(TObjectType* value);

    TFieldDesc* GetParentField() const { return FParentField; }
    void SetParentField(TFieldDesc* value) {
        FParentField = value;
        FHasParent = value != nullptr;
    }
    bool GetHasParent() const { return FHasParent; }

    bool GetUpdateable() const { return FUpdateable; }
    void SetUpdateable(bool value) { FUpdateable = value; }

    TFieldConstraint* GetCustomConstraint() const { return FCustomConstraint; }
    void SetCustomConstraint(TFieldConstraint* value) { FCustomConstraint = value; }

    const String& GetName() const { return FName; }
    void SetName(const String& value) { FName = value; }
    const String& GetActualName() const { return FActualName; }
    void SetActualName(const String& value) { FActualName = value; }

    uint16_t GetLength() const { return FLength; }
    void SetLength(uint16_t value) { FLength = value; }
    uint16_t GetScale() const { return FScale; }
    void SetScale(uint16_t value) { FScale = value; }
    uint16_t GetFieldNo() const { return FFieldNo; }
    void SetFieldNo(uint16_t value) { FFieldNo = value; }
    int32_t GetActualFieldNo() const { return FActualFieldNo; }
    void SetActualFieldNo(int32_t value) { FActualFieldNo = value; }
    int32_t GetSize() const { return FSize; }
    void SetSize(int32_t value) { FSize = value; }
    int32_t GetOffset() const { return FOffset; }
    void SetOffset(int32_t value) { FOffset = value; }

    bool GetRequired() const { return FRequired; }
    void SetRequired(bool value) { FRequired = value; }
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool GetIsKey() const { return FIsKey; }
    void SetIsKey(bool value) { FIsKey = value; }
    bool GetFixed() const { return FFixed; }
    void SetFixed(bool value) { FFixed = value; }
    bool GetHidden() const { return FHidden; }
    void SetHidden(bool value) { FHidden = value; }
    bool GetHiddenObject() const { return FHiddenObject; }
    void SetHiddenObject(bool value) { FHiddenObject = value; }

    void* GetHandle() const { return FHandle; }
    void SetHandle(void* value) { FHandle = value; }
    // Marks descriptors while the store makes field names unique.
    bool GetReserved() const { return FReserved; }
    void SetReserved(bool value) { FReserved = value; }

    TFieldDescKind GetFieldDescKind() const { return FFieldDescKind; }
    void SetFieldDescKind(TFieldDescKind value) { FFieldDescKind = value; }
    bool GetIsAutoIncrement() const { return FIsAutoIncrement; }
    void SetIsAutoIncrement(bool value) { FIsAutoIncrement = value; }

    bool GetIsBlob() const { return FIsBlob; }
    bool GetIsObject() const { return FIsObject; }
    bool GetIsSharedObject() const { return FIsSharedObject; }
    bool GetIsComplex() const { return FIsComplex; }

private:
    const TDataClass* FRecordSetClass;
    uint16_t FDataType = dtUnknown;
    uint16_t FSubDataType = dtUnknown;
    TObjectType* FObjectType = nullptr;
    TFieldDesc* FParentField = nullptr;
    bool FUpdateable = true;
    TFieldConstraint* FCustomConstraint = nullptr;
    String FName;
    String FActualName;
    uint16_t FLength = 0;
    uint16_t FScale = 0;
    uint16_t FFieldNo = 0;
    int32_t FActualFieldNo = -1;
    int32_t FSize = 0;
    int32_t FOffset = 0;
    bool FRequired = false;
    bool FReadOnly = false;
    bool FIsKey = false;
    bool FFixed = false;
    bool FHidden = false;
    bool FHiddenObject = false;
    void* FHandle = nullptr;
    bool FReserved = false;
    TFieldDescKind FFieldDescKind = fdkData;
    bool FIsAutoIncrement = false;
    bool FIsBlob = false;
    bool FIsObject = false;
    bool FIsSharedObject = false;
    bool FIsComplex = false;
    bool FHasParent = false;
};

// The descriptors of a store, in field order; the list owns them.
class TFieldDescs : public TCRObjectList {
    PLATFORM_CLASS(TFieldDescs, TCRObjectList)

    TFieldDescs() = default;

    TFieldDesc* GetItems(int index) const { return static_cast<TFieldDesc*>(Items(index)); }
    TFieldDesc* operator[](int index) const { return GetItems(index); }
    // Every descriptor in field order, for a loop over all of them: no index is checked.
    // A plain pointer walk: clang's ranges cannot read the standard library's views here.
    class TAllFields {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = TFieldDesc*;
            using difference_type = std::ptrdiff_t;
            using pointer = TFieldDesc* const*;
            using reference = TFieldDesc*;

            iterator() = default;
            explicit iterator(void* const* at) : fAt(at) {}
            TFieldDesc* operator*() const { return static_cast<TFieldDesc*>(*fAt); }
            iterator& operator++() {
                ++fAt;
                return *this;
            }
            iterator operator++(int) { return iterator(fAt++); }
            bool operator==(const iterator&) const = default;

        private:
            void* const* fAt = nullptr;
        };
        TAllFields(void* const* first, size_t count) : fFirst(first), fCount(count) {}
        iterator begin() const { return iterator(fFirst); }
        iterator end() const { return iterator(fFirst + fCount); }

    private:
        void* const* fFirst;
        size_t fCount;
    };
    TAllFields All() { return TAllFields(List(), size_t(Count())); }

    // A top-level field whose Name matches wins over a child field of that name and over a
    // field whose server column name matches (case-insensitive, locale rules); nil if none.
    TFieldDesc* FindField(platform::StringView name) const;
    // FindField, raising "Field %s not found".
    TFieldDesc* FieldByName(platform::StringView name) const;
    TFieldDesc* FieldByActualFieldNo(int32_t actualFieldNo) const;
};

// ===========================================================================================
// 3. Structured (object) values
// ===========================================================================================

class TAttribute : public platform::TObject {
    PLATFORM_CLASS(TAttribute, platform::TObject)

    TAttribute() = default;
    ~TAttribute() override;

    virtual String GetActualName() const { return FName; }
    virtual void SetActualName(const String& /*value*/) {}

    const String& GetName() const { return FName; }
    void SetName(const String& value) { FName = value; }
    uint16_t GetDataType() const { return FDataType; }
    void SetDataType(uint16_t value) { FDataType = value; }
    uint16_t GetSubDataType() const { return FSubDataType; }
    void SetSubDataType(uint16_t value) { FSubDataType = value; }
    uint16_t GetLength() const { return FLength; }
    void SetLength(uint16_t value) { FLength = value; }
    uint16_t GetScale() const { return FScale; }
    void SetScale(uint16_t value) { FScale = value; }
    int32_t GetSize() const { return FSize; }
    void SetSize(int32_t value) { FSize = value; }
    int32_t GetDataSize() const { return FDataSize; }
    void SetDataSize(int32_t value) { FDataSize = value; }
    int32_t GetOffset() const { return FOffset; }
    void SetOffset(int32_t value) { FOffset = value; }
    int32_t GetIndicatorOffset() const { return FIndicatorOffset; }
    void SetIndicatorOffset(int32_t value) { FIndicatorOffset = value; }
    uint16_t GetAttributeNo() const { return FAttributeNo; }
    void SetAttributeNo(uint16_t value) { FAttributeNo = value; }
    // The type of an attribute that is itself structured; the attribute holds a reference.
    TObjectType* GetObjectType() const { return FObjectType; }
    void SetObjectType(TObjectType* value);
    TObjectType* GetOwner() const { return FOwner; }
    void SetOwner(TObjectType* value) { FOwner = value; }
    bool GetFixed() const { return FFixed; }
    void SetFixed(bool value) { FFixed = value; }

private:
    String FName;
    uint16_t FDataType = dtUnknown;
    uint16_t FSubDataType = dtUnknown;
    uint16_t FLength = 0;
    uint16_t FScale = 0;
    int32_t FSize = 0;
    int32_t FDataSize = 0;
    int32_t FOffset = 0;
    int32_t FIndicatorOffset = 0;
    uint16_t FAttributeNo = 0;
    TObjectType* FObjectType = nullptr;
    TObjectType* FOwner = nullptr;
    bool FFixed = false;
};

// One step of a resolved attribute path. Destroying any node destroys the whole chain.
class TAttributeChain : public platform::TObject {
    PLATFORM_CLASS(TAttributeChain, platform::TObject)

    // Appends a node after `prev` (which may be nil); index -1 when the node names no element.
    TAttributeChain(TAttribute* attribute, TAttributeChain* prev, int32_t index);
    ~TAttributeChain() override;

    TAttribute* GetAttribute() const { return FAttribute; }
    int32_t GetIndex() const { return FIndex; }
    TAttributeChain* GetPrev() const { return FPrev; }
    TAttributeChain* GetNext() const { return FNext; }
    TAttributeChain* First();
    TAttributeChain* Last();
    // The path from this node to the end: names joined by ".", elements as "[n]".
    String GetAsString() const;

private:
    TAttribute* FAttribute;
    int32_t FIndex;
    TAttributeChain* FPrev;
    TAttributeChain* FNext = nullptr;
    bool fDestroying = false;
};

class TObjectType : public TSharedObject {
    PLATFORM_CLASS(TObjectType, TSharedObject)

    TObjectType();

    const String& GetName() const { return FName; }
    uint16_t GetDataType() const { return FDataType; }
    int32_t GetSize() const { return FSize; }
    int GetAttributeCount() const { return FAttributes->Count(); }
    TAttribute* GetAttributes(int index) const {
        return static_cast<TAttribute*>(FAttributes->Items(index));
    }

    // The attribute at the end of a path such as "ITEMS[2].NAME"; nil when it does not resolve.
    virtual TAttribute* FindAttribute(platform::StringView path);
    // As FindAttribute, raising "Attribute %s not found".
    TAttribute* GetAttribute(platform::StringView path);
    // The first node of the path's chain; the caller owns the chain. Raises like GetAttribute.
    TAttributeChain* GetAttributeChain(platform::StringView path);

    // Describing the type: the type takes ownership of the attribute and becomes its owner.
    void AddAttribute(TAttribute* attribute);
    void SetName(const String& value) { FName = value; }
    void SetDataType(uint16_t value) { FDataType = value; }
    void SetSize(int32_t value) { FSize = value; }

protected:
    ~TObjectType() override;

    // Nil when the path fails; on success the caller owns the returned (first) node.
    TAttributeChain* ResolvePath(platform::StringView path);

private:
    String FName;
    uint16_t FDataType = dtUnknown;
    int32_t FSize = 0;
    TCRObjectList* FAttributes;
};

// A structured value held by reference in a record slot.
class TDBObject : public TSharedObject {
    PLATFORM_CLASS(TDBObject, TSharedObject)

    TDBObject() = default;

    TObjectType* GetObjectType() const { return FObjectType; }
    // Keeps a reference to the type and releases the previous one.
    virtual void AssignObjectType(TObjectType* value);
    virtual bool GetIsNull() const = 0;

    // The attribute's value: `attrBuf` (nil when there is none), whether it is blank, and
    // whether the buffer is the object's own memory (false: a copy the caller frees).
    virtual void ReadAttributeValue(const String& name, void*& attrBuf, bool& isBlank,
                                    bool& nativeBuffer);
    virtual void WriteAttributeValue(const String& name, const void* valuePtr);
    virtual bool AttributeIsNull(const String& name);

protected:
    ~TDBObject() override;

private:
    TObjectType* FObjectType = nullptr;
};

}  // namespace dal
