#pragma once

// Parameter descriptors of a driver command: what the driver binds for each parameter (name,
// type, direction, size and a scalar, object or per-row value), and where each placeholder
// stands in the parsed SQL text.

#include <cstdint>
#include <vector>

#include "foundation/CLRClasses.h"
#include "foundation/CRTypes.h"
#include "foundation/MemData.h"
#include "net/CREncryption.h"
#include "platform/Objects.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

using platform::String;

inline constexpr const char16_t* SArrayIndexOutOfRange = u"Array index out of range";

class TCRCommand;
class TCRConnection;
class TCRFieldDesc;

enum TParamDirection : uint8_t { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };

// The value of a descriptor takes one of three forms:
//   - a scalar Variant (Empty or Null: no value);
//   - an object holder, a bare by-reference Variant (0x4000) pointing at a TSharedObject that
//     the holder does not count as a reference;
//   - a row array, a by-reference Variant (0x400C) pointing at the caller's Variant that holds
//     an array of Variants, one element per row; the caller keeps that Variant alive and at
//     the same address while the descriptor uses it, and sees its own changes through it.
class TParamDesc : public platform::TObject {
    PLATFORM_CLASS(TParamDesc, platform::TObject)

    TParamDesc() = default;
    ~TParamDesc() override;
    // Drivers free their bind buffers in FreeBuffer, which must run while they still exist.
    void BeforeDestruction() override;

    virtual void AllocBuffer() {}
    // Called before the array size, the data type or the size of a row-array parameter
    // changes, and before destruction.
    virtual void FreeBuffer() {}

    // Rows of a row array count from 0 whatever the array's low bound. A scalar serves every
    // row index the index check lets through.
    virtual bool GetItemNull(int index);
    // Acts only for value True.
    virtual void SetItemNull(int index, bool value);
    virtual TSharedObject* GetItemObject(int index);
    // Holds one reference to the object it stores and drops the one it replaces.
    virtual void SetItemObject(int index, TSharedObject* value);
    virtual platform::Variant GetItemValue(int index);
    virtual void SetItemValue(int index, const platform::Variant& value);

    // Name, data types, direction, size and the flags; not the value, scale or array size.
    virtual void Assign(const TParamDesc* source);
    virtual void Clear();
    // The connection's prMaxStringSize: the size of a string parameter whose size the value
    // does not tell.
    virtual int32_t GetMaxStringSize(TCRConnection* connection);

    virtual void SetDataType(uint16_t value);
    virtual void SetSubDataType(uint16_t value) { FSubDataType = value; }
    virtual void SetParamType(TParamDirection value) { FParamType = value; }
    virtual void SetArraySize(int32_t value);
    virtual void SetSize(int32_t value);

    virtual platform::Variant GetValue() { return FData; }
    // An array of Variants becomes a row array referring to `value` itself (see above);
    // anything else is stored, encrypted first when an encryptor is set.
    virtual void SetValue(const platform::Variant& value);
    // The Variant of a row: FData for a scalar, the element in the caller's array otherwise.
    virtual platform::Variant* GetItemPtr(int index);

    virtual bool IsObjectValue() const;
    virtual TSharedObject* GetObject();
    virtual void SetObject(TSharedObject* value);
    virtual bool GetNull() { return FIsNull; }
    virtual void SetNull(bool value);
    virtual void SetIsBound(bool value) { FIsBound = value; }
    virtual bool GetNational() const { return FNational; }
    virtual void SetNational(bool value) { FNational = value; }
    // Drivers that want the component layer to copy values row by row answer True.
    virtual bool NeedAssignScalarValues() const { return false; }
    virtual bool NeedAssignObjectValues() const { return false; }

    const String& GetName() const { return FName; }
    void SetName(const String& value) { FName = value; }
    uint16_t GetDataType() const { return FDataType; }
    uint16_t GetSubDataType() const { return FSubDataType; }
    TParamDirection GetParamType() const { return FParamType; }
    int32_t GetArraySize() const { return FArraySize; }
    int32_t GetSize() const { return FSize; }
    int32_t GetScale() const { return FScale; }
    void SetScale(int32_t value) { FScale = value; }
    bool GetIsBound() const { return FIsBound; }
    bool GetConvertEOL() const { return FConvertEOL; }
    void SetConvertEOL(bool value) { FConvertEOL = value; }
    void SetEncryptor(TEncryptionMethod value) { FEncryptor = std::move(value); }
    TCRCommand* GetCommand() const { return FCommand; }

protected:
    // The value in its stored form for the encryptor; an encryptor that leaves the length at 0
    // keeps the plain value.
    platform::Variant EncryptValue(uint16_t dataType, const platform::Variant& value);
    // An encrypted clone of the BLOB, kept in FEncryptedBlob until the next call.
    TBlob* EncryptObject(uint16_t dataType, TBlob* blob);
    // "Array index out of range" for a row that does not exist.
    void CheckIndex(int index);
    bool IsRowArray() const;
    bool IsObjectHolder() const { return FData.Type() == platform::varByRef; }

    TCRCommand* FCommand = nullptr;  // not owned: the command that created it
    String FName;
    uint16_t FDataType = dtUnknown;
    uint16_t FSubDataType = 0;
    TParamDirection FParamType = pdUnknown;
    int32_t FSize = 0;
    int32_t FScale = 0;
    platform::Variant FData;
    bool FIsNull = true;
    bool FIsBound = true;
    bool FConvertEOL = false;
    bool FNational = false;
    TSharedObject* FParamObject = nullptr;  // not owned: the driver that sets it releases it
    int32_t FArraySize = 1;
    TEncryptionMethod FEncryptor;
    TBlob* FEncryptedBlob = nullptr;  // one reference held

private:
    friend class TCRCommand;
    // The caller's array of a row-array value.
    platform::Variant& RowArray() const;
    int32_t RowCount() const;
    // The element of a row, after the index check.
    platform::Variant* RowElement(int index);
};

// Owns its descriptors.
class TParamDescs : public TCRObjectList {
    PLATFORM_CLASS(TParamDescs, TCRObjectList)

    TParamDescs() = default;

    // The first descriptor of that name, ignoring case, or null.
    TParamDesc* FindParam(platform::StringView name) const;
    // FindParam that fails an assertion when there is none.
    TParamDesc* ParamByName(platform::StringView name) const;
    TParamDesc* GetItems(int index) const { return static_cast<TParamDesc*>(Items(index)); }
};

class TDAParamsInfo;

// Where one placeholder stands in a parsed SQL text, and what it stands for.
class TDAParamInfo : public platform::TPersistent {
    PLATFORM_CLASS(TDAParamInfo, platform::TPersistent)

    // With a collection the item is appended to it, and the collection owns it.
    explicit TDAParamInfo(TDAParamsInfo* collection = nullptr);
    ~TDAParamInfo() override;

    TDAParamsInfo* GetCollection() const { return fCollection; }
    platform::TPersistent* GetOwner() const override;

    TCRFieldDesc* FieldDesc = nullptr;  // not owned: the field the parameter was made for
    bool Old = false;                   // the parameter carries the field's old value
    String ParamName;
    TParamDirection ParamType = pdUnknown;
    TParamDesc* ParamRef = nullptr;   // not owned: the command's descriptor, or null
    WideStringBuilder* SB = nullptr;  // not owned: the text being built, when there is one
    // 1-based index of the placeholder in the parsed text, and the index just after it.
    int32_t StartPosition = 0;
    int32_t EndPosition = 0;

protected:
    // Into another TDAParamInfo: all eight fields; other destinations go to the base.
    void AssignTo(platform::TPersistent* dest) const override;

private:
    friend class TDAParamsInfo;
    TDAParamsInfo* fCollection = nullptr;
};

// An owning collection of TDAParamInfo items in placeholder order.
class TDAParamsInfo : public platform::TPersistent {
    PLATFORM_CLASS(TDAParamsInfo, platform::TPersistent)

    TDAParamsInfo() = default;
    ~TDAParamsInfo() override;

    int Count() const { return static_cast<int>(FItems.size()); }
    TDAParamInfo* GetItem(int index) const;  // EListError out of range
    // Copies the value into the item at the index.
    void SetItem(int index, TDAParamInfo* value);
    TDAParamInfo* Items(int index) const { return GetItem(index); }
    // A new item of the collection's item class, appended.
    TDAParamInfo* Add();
    void Delete(int index);
    void Clear();
    // Replaces the items by copies of the source's.
    void Assign(const platform::TPersistent* source) override;

protected:
    virtual TDAParamInfo* NewItem() { return new TDAParamInfo(); }

private:
    friend class TDAParamInfo;
    void Attach(TDAParamInfo* item);
    void Detach(TDAParamInfo* item);

    std::vector<TDAParamInfo*> FItems;
};

}  // namespace dal
