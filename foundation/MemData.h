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

#include <cstdint>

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

    virtual uint16_t GetMappedDataType() const { return fDataType; }
    virtual void SetDataType(uint16_t value);
    virtual void SetSubDataType(uint16_t value) { fSubDataType = value; }
    // Copies Name, ActualName, DataType, SubDataType, Length, Scale, Size, Offset, Required
    // and FieldNo; nothing else.
    virtual void Assign(const TFieldDesc* fieldDesc);

    const TDataClass* GetRecordSetClass() const { return fRecordSetClass; }

    uint16_t GetDataType() const { return fDataType; }
    uint16_t GetSubDataType() const { return fSubDataType; }

    TObjectType* GetObjectType() const { return fObjectType; }
    // Holds a reference to the new type and releases the old one.
    void SetObjectType(TObjectType* value);

    TFieldDesc* GetParentField() const { return fParentField; }
    void SetParentField(TFieldDesc* value) {
        fParentField = value;
        fHasParent = value != nullptr;
    }
    bool GetHasParent() const { return fHasParent; }

    bool GetUpdateable() const { return fUpdateable; }
    void SetUpdateable(bool value) { fUpdateable = value; }

    TFieldConstraint* GetCustomConstraint() const { return fCustomConstraint; }
    void SetCustomConstraint(TFieldConstraint* value) { fCustomConstraint = value; }

    const String& GetName() const { return fName; }
    void SetName(const String& value) { fName = value; }
    const String& GetActualName() const { return fActualName; }
    void SetActualName(const String& value) { fActualName = value; }

    uint16_t GetLength() const { return fLength; }
    void SetLength(uint16_t value) { fLength = value; }
    uint16_t GetScale() const { return fScale; }
    void SetScale(uint16_t value) { fScale = value; }
    uint16_t GetFieldNo() const { return fFieldNo; }
    void SetFieldNo(uint16_t value) { fFieldNo = value; }
    int32_t GetActualFieldNo() const { return fActualFieldNo; }
    void SetActualFieldNo(int32_t value) { fActualFieldNo = value; }
    int32_t GetSize() const { return fSize; }
    void SetSize(int32_t value) { fSize = value; }
    int32_t GetOffset() const { return fOffset; }
    void SetOffset(int32_t value) { fOffset = value; }

    bool GetRequired() const { return fRequired; }
    void SetRequired(bool value) { fRequired = value; }
    bool GetReadOnly() const { return fReadOnly; }
    void SetReadOnly(bool value) { fReadOnly = value; }
    bool GetIsKey() const { return fIsKey; }
    void SetIsKey(bool value) { fIsKey = value; }
    bool GetFixed() const { return fFixed; }
    void SetFixed(bool value) { fFixed = value; }
    bool GetHidden() const { return fHidden; }
    void SetHidden(bool value) { fHidden = value; }
    bool GetHiddenObject() const { return fHiddenObject; }
    void SetHiddenObject(bool value) { fHiddenObject = value; }

    void* GetHandle() const { return fHandle; }
    void SetHandle(void* value) { fHandle = value; }
    // Marks descriptors while the store makes field names unique.
    bool GetReserved() const { return fReserved; }
    void SetReserved(bool value) { fReserved = value; }

    TFieldDescKind GetFieldDescKind() const { return fFieldDescKind; }
    void SetFieldDescKind(TFieldDescKind value) { fFieldDescKind = value; }
    bool GetIsAutoIncrement() const { return fIsAutoIncrement; }
    void SetIsAutoIncrement(bool value) { fIsAutoIncrement = value; }

    bool GetIsBlob() const { return fIsBlob; }
    bool GetIsObject() const { return fIsObject; }
    bool GetIsSharedObject() const { return fIsSharedObject; }
    bool GetIsComplex() const { return fIsComplex; }

private:
    const TDataClass* fRecordSetClass;
    uint16_t fDataType = dtUnknown;
    uint16_t fSubDataType = dtUnknown;
    TObjectType* fObjectType = nullptr;
    TFieldDesc* fParentField = nullptr;
    bool fUpdateable = true;
    TFieldConstraint* fCustomConstraint = nullptr;
    String fName;
    String fActualName;
    uint16_t fLength = 0;
    uint16_t fScale = 0;
    uint16_t fFieldNo = 0;
    int32_t fActualFieldNo = -1;
    int32_t fSize = 0;
    int32_t fOffset = 0;
    bool fRequired = false;
    bool fReadOnly = false;
    bool fIsKey = false;
    bool fFixed = false;
    bool fHidden = false;
    bool fHiddenObject = false;
    void* fHandle = nullptr;
    bool fReserved = false;
    TFieldDescKind fFieldDescKind = fdkData;
    bool fIsAutoIncrement = false;
    bool fIsBlob = false;
    bool fIsObject = false;
    bool fIsSharedObject = false;
    bool fIsComplex = false;
    bool fHasParent = false;
};

// The descriptors of a store, in field order; the list owns them.
class TFieldDescs : public TCRObjectList {
    PLATFORM_CLASS(TFieldDescs, TCRObjectList)

    TFieldDescs() = default;

    TFieldDesc* GetItems(int index) const { return static_cast<TFieldDesc*>(Items(index)); }
    TFieldDesc* operator[](int index) const { return GetItems(index); }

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

    virtual String GetActualName() const { return fName; }
    virtual void SetActualName(const String& /*value*/) {}

    const String& GetName() const { return fName; }
    void SetName(const String& value) { fName = value; }
    uint16_t GetDataType() const { return fDataType; }
    void SetDataType(uint16_t value) { fDataType = value; }
    uint16_t GetSubDataType() const { return fSubDataType; }
    void SetSubDataType(uint16_t value) { fSubDataType = value; }
    uint16_t GetLength() const { return fLength; }
    void SetLength(uint16_t value) { fLength = value; }
    uint16_t GetScale() const { return fScale; }
    void SetScale(uint16_t value) { fScale = value; }
    int32_t GetSize() const { return fSize; }
    void SetSize(int32_t value) { fSize = value; }
    int32_t GetDataSize() const { return fDataSize; }
    void SetDataSize(int32_t value) { fDataSize = value; }
    int32_t GetOffset() const { return fOffset; }
    void SetOffset(int32_t value) { fOffset = value; }
    int32_t GetIndicatorOffset() const { return fIndicatorOffset; }
    void SetIndicatorOffset(int32_t value) { fIndicatorOffset = value; }
    uint16_t GetAttributeNo() const { return fAttributeNo; }
    void SetAttributeNo(uint16_t value) { fAttributeNo = value; }
    // The type of an attribute that is itself structured; the attribute holds a reference.
    TObjectType* GetObjectType() const { return fObjectType; }
    void SetObjectType(TObjectType* value);
    TObjectType* GetOwner() const { return fOwner; }
    void SetOwner(TObjectType* value) { fOwner = value; }
    bool GetFixed() const { return fFixed; }
    void SetFixed(bool value) { fFixed = value; }

private:
    String fName;
    uint16_t fDataType = dtUnknown;
    uint16_t fSubDataType = dtUnknown;
    uint16_t fLength = 0;
    uint16_t fScale = 0;
    int32_t fSize = 0;
    int32_t fDataSize = 0;
    int32_t fOffset = 0;
    int32_t fIndicatorOffset = 0;
    uint16_t fAttributeNo = 0;
    TObjectType* fObjectType = nullptr;
    TObjectType* fOwner = nullptr;
    bool fFixed = false;
};

// One step of a resolved attribute path. Destroying any node destroys the whole chain.
class TAttributeChain : public platform::TObject {
    PLATFORM_CLASS(TAttributeChain, platform::TObject)

    // Appends a node after `prev` (which may be nil); index -1 when the node names no element.
    TAttributeChain(TAttribute* attribute, TAttributeChain* prev, int32_t index);
    ~TAttributeChain() override;

    TAttribute* GetAttribute() const { return fAttribute; }
    int32_t GetIndex() const { return fIndex; }
    TAttributeChain* GetPrev() const { return fPrev; }
    TAttributeChain* GetNext() const { return fNext; }
    TAttributeChain* First();
    TAttributeChain* Last();
    // The path from this node to the end: names joined by ".", elements as "[n]".
    String GetAsString() const;

private:
    TAttribute* fAttribute;
    int32_t fIndex;
    TAttributeChain* fPrev;
    TAttributeChain* fNext = nullptr;
    bool fDestroying = false;
};

class TObjectType : public TSharedObject {
    PLATFORM_CLASS(TObjectType, TSharedObject)

    TObjectType();

    const String& GetName() const { return fName; }
    uint16_t GetDataType() const { return fDataType; }
    int32_t GetSize() const { return fSize; }
    int GetAttributeCount() const { return fAttributes->Count(); }
    TAttribute* GetAttributes(int index) const {
        return static_cast<TAttribute*>(fAttributes->Items(index));
    }

    // The attribute at the end of a path such as "ITEMS[2].NAME"; nil when it does not resolve.
    virtual TAttribute* FindAttribute(platform::StringView path);
    // As FindAttribute, raising "Attribute %s not found".
    TAttribute* GetAttribute(platform::StringView path);
    // The first node of the path's chain; the caller owns the chain. Raises like GetAttribute.
    TAttributeChain* GetAttributeChain(platform::StringView path);

    // Describing the type: the type takes ownership of the attribute and becomes its owner.
    void AddAttribute(TAttribute* attribute);
    void SetName(const String& value) { fName = value; }
    void SetDataType(uint16_t value) { fDataType = value; }
    void SetSize(int32_t value) { fSize = value; }

protected:
    ~TObjectType() override;

    // Nil when the path fails; on success the caller owns the returned (first) node.
    TAttributeChain* ResolvePath(platform::StringView path);

private:
    String fName;
    uint16_t fDataType = dtUnknown;
    int32_t fSize = 0;
    TCRObjectList* fAttributes;
};

// A structured value held by reference in a record slot.
class TDBObject : public TSharedObject {
    PLATFORM_CLASS(TDBObject, TSharedObject)

    TDBObject() = default;

    TObjectType* GetObjectType() const { return fObjectType; }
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
    TObjectType* fObjectType = nullptr;
};

}  // namespace dal
