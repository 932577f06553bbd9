#pragma once

// Parameters of commands and datasets: values of large-object types held in shared BLOB
// objects, value arrays that bind many rows in one execution, a national-character flag and
// an encryption method per parameter, and element accessors that check types on write.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/MemDataBlob.h"
#include "net/CREncryption.h"
#include "platform/Params.h"

namespace dal {

class TDAParam;
class TDAParams;
class TCRCursor;

// True exactly for ftBlob, ftMemo, ftGraphic, ftFmtMemo and ftWideMemo.
bool IsDAParamBlobType(platform::TFieldType type);

// One element of a parameter's value array (or, with one value, the parameter's value).
class TDAParamValue : public platform::TObject {
    PLATFORM_CLASS(TDAParamValue, platform::TObject)

    explicit TDAParamValue(TDAParam* param) : FParam(param) {}
    TDAParam* Param() const { return FParam; }
    int Index() const { return FIndex; }

    platform::Variant GetValue() const;
    // Unassigned or Null sets the element null; else an untyped parameter takes the value's
    // type and the value goes through the setter of the parameter's type.
    void SetValue(const platform::Variant& value);
    bool GetIsNull() const;
    void SetIsNull(bool value);
    void Clear() { SetValue(platform::Variant()); }

    String GetAsString() const;
    void SetAsString(const String& value);
    AnsiString GetAsAnsiString() const;
    void SetAsAnsiString(const AnsiString& value);
    String GetAsWideString() const;
    void SetAsWideString(const String& value);
    std::vector<uint8_t> GetAsBytes() const;
    void SetAsBytes(const std::vector<uint8_t>& value);
    int32_t GetAsInteger() const;
    void SetAsInteger(int32_t value);
    void SetAsSmallInt(int16_t value);
    void SetAsWord(uint16_t value);
    void SetAsShortInt(int8_t value);
    void SetAsByte(uint8_t value);
    int64_t GetAsLargeInt() const;
    void SetAsLargeInt(int64_t value);
    void SetAsLongWord(uint32_t value);
    double GetAsFloat() const;
    void SetAsFloat(double value);
    void SetAsSingle(float value);
    platform::Currency GetAsCurrency() const;
    void SetAsCurrency(platform::Currency value);
    void SetAsBCD(platform::Currency value);
    platform::TBcd GetAsFMTBCD() const;
    void SetAsFMTBCD(const platform::TBcd& value);
    bool GetAsBoolean() const;
    void SetAsBoolean(bool value);
    platform::TDateTime GetAsDateTime() const;
    void SetAsDate(platform::TDateTime value);
    void SetAsTime(platform::TDateTime value);
    void SetAsDateTime(platform::TDateTime value);
    platform::TSQLTimeStamp GetAsSQLTimeStamp() const;
    void SetAsSQLTimeStamp(const platform::TSQLTimeStamp& value);
    platform::TSQLTimeStampOffset GetAsSQLTimeStampOffset() const;
    void SetAsSQLTimeStampOffset(const platform::TSQLTimeStampOffset& value);
    // The element's BLOB (created on demand); the parameter must be of a BLOB type.
    TBlob* GetAsBlobRef() const;
    void SetAsBlobRef(TBlob* value);
    void SetAsBlob(const std::vector<uint8_t>& value);
    void SetAsMemo(const String& value);

private:
    friend class TDAParam;
    // The setter's type test: an untyped parameter takes `own`; a typed one must have `own`
    // or one of `accepted`, else "The parameter has different data type".
    void CheckType(platform::TFieldType own, std::initializer_list<platform::TFieldType> accepted,
                   bool blobPasses = false) const;
    void CheckOtherType(platform::TFieldType own,
                        std::initializer_list<platform::TFieldType> accepted,
                        bool blobPasses) const;
    bool IsSingle() const;
    platform::Variant& Element() const;
    platform::Variant ElementValue() const;
    void Store(platform::Variant&& value) const;
    // The element, its object (a BLOB) released, for a typed store in place.
    platform::Variant& ElementForStore() const;
    // Store of a text, into the room of the text the element holds.
    void StoreString(platform::StringView value) const;
    TBlob* ElementBlob(bool create) const;

    TDAParam* FParam;  // not owned; the parameter owns this accessor
    int FIndex = 0;
};

class TDAParam : public platform::TParam {
    PLATFORM_CLASS(TDAParam, platform::TParam)

    explicit TDAParam(TDAParams* collection = nullptr,
                      platform::TParamType paramType = platform::ptUnknown);
    ~TDAParam() override;

    TDAParams* Params() const;

    void SetDataType(platform::TFieldType value) override;
    int GetSize() const override { return FSize; }
    void SetSize(int value) override { FSize = value; }
    uint16_t GetSubDataType() const { return FSubDataType; }
    void SetSubDataType(uint16_t value) { FSubDataType = value; }
    bool GetNational() const { return FNational; }
    virtual void SetNational(bool value) { FNational = value; }
    const TEncryptionMethod& GetEncryptor() const { return FEncryptor; }
    void SetEncryptor(TEncryptionMethod value) { FEncryptor = std::move(value); }

    virtual bool IsUnicode() const { return GetDataType() == platform::ftWideMemo; }
    virtual platform::TFieldType MapDataType(platform::TFieldType type) const { return type; }
    virtual bool IsBlobDataType(platform::TFieldType type) const;
    virtual bool IsSharedObjectDataType(platform::TFieldType type) const;

    // 1 for a single value; below 1 counts as 1.
    int GetValueCount() const { return FValueCount; }
    // The value array itself (variants 0 .. GetValueCount()-1) while GetValueCount() > 1.
    const platform::Variant& GetValueArray() const { return FDataPtr; }
    virtual void SetValueCount(int value);
    // The one accessor, pointed at element `index`: "Array index out of range" outside.
    TDAParamValue* GetParamValue(int index) {
        // Called per element and value when a user fills an array.
        if (unsigned(index) >= unsigned(FValueCount) || !FParamValue) return NewParamValue(index);
        FParamValue->FIndex = index;
        return FParamValue.get();
    }
    // "Data type is not allowed for a DML array" when the owner's connection cannot bind the
    // type as an array.
    virtual void CheckArrayType(platform::TFieldType type) const;

    bool GetIsNull() const override;
    void Clear() override;
    platform::Variant GetValue() const override;
    void SetValue(const platform::Variant& value) override;

    String GetAsString() const override;
    void SetAsString(const String& value) override;
    AnsiString GetAsAnsiString() const override;
    void SetAsAnsiString(const AnsiString& value) override;
    String GetAsWideString() const override;
    void SetAsWideString(const String& value) override;
    std::vector<uint8_t> GetAsBytes() const override;
    void SetAsBytes(const std::vector<uint8_t>& value) override;
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override;
    void SetAsSmallInt(int16_t value) override;
    void SetAsWord(uint16_t value) override;
    void SetAsShortInt(int8_t value) override;
    void SetAsByte(uint8_t value) override;
    void SetAsLongWord(uint32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double value) override;
    void SetAsSingle(float value) override;
    void SetAsCurrency(platform::Currency value) override;
    void SetAsBCD(platform::Currency value) override;
    void SetAsFMTBCD(const platform::TBcd& value) override;
    void SetAsBoolean(bool value) override;
    void SetAsDateTime(platform::TDateTime value) override;
    void SetAsDate(platform::TDateTime value) override;
    void SetAsTime(platform::TDateTime value) override;
    platform::TSQLTimeStamp GetAsSQLTimeStamp() const override;
    void SetAsSQLTimeStamp(const platform::TSQLTimeStamp& value) override;
    void SetAsSQLTimeStampOffset(const platform::TSQLTimeStampOffset& value) override;
    void SetAsBlob(const std::vector<uint8_t>& value) override;
    void SetAsMemo(const String& value) override;
    void SetText(const String& value) override;

    // The parameter's BLOB (an untyped parameter becomes ftBlob / ftMemo); null for other
    // types.
    TBlob* GetAsBlobRef();
    TBlob* GetAsMemoRef();
    // Shares the given BLOB (one reference taken).
    void SetAsBlobRef(TBlob* value);
    void SetAsMemoRef(TBlob* value);
    TSharedObject* ParamObject() const { return FParamObject; }
    // The parameter's cursor (an untyped parameter becomes ftCursor); null for other types.
    TCRCursor* GetAsCursor();

    // Every byte of the buffer as a BLOB value.
    void SetBlobData(const void* buffer, int size);
    void SetBlobData(const std::vector<uint8_t>& value);
    // From the stream's start into the BLOB; a type other than a BLOB, ftOraBlob or
    // ftOraClob raises "Data type is not supported".
    void LoadFromStream(platform::TStream& stream, platform::TFieldType blobType);
    void LoadFromFile(const String& fileName, platform::TFieldType blobType);

    void AssignFieldValue(const platform::TField* field, const platform::Variant& value) override;
    void Assign(const platform::TPersistent* source) override;
    // The stored item: DataType (within the platform's types), Precision and NumericScale
    // (when not 0), Name, ParamType, Size (when not 0), Value (a bound single value) and
    // "ExtDataType" for a type beyond the platform's range.
    void DefineProperties(platform::TFiler* filer) override;

    // Keeps the data of held BLOBs, dropping their server resources (`count` elements).
    void DisconnectObjects(int count);

protected:
    virtual void CreateObject();
    virtual void FreeObject();
    // Releases the objects held by the elements of the value array.
    virtual void FreeValueObjects();

private:
    friend class TDAParamValue;
    void CheckSingle() const;
    TDAParamValue* NewParamValue(int index);
    void ToSingle() { SetValueCount(1); }
    TBlob* Blob() const;
    platform::Variant& ElementAt(int index);
    // Sets fElements after FDataPtr was made or resized.
    void FindElements();
    bool IsBlobType() const { return IsBlobDataType(GetDataType()); }

    int FSize = 0;
    uint16_t FSubDataType = 0;
    std::unique_ptr<TDAParamValue> FParamValue;
    TSharedObject* FParamObject = nullptr;  // one reference held
    platform::Variant FDataPtr;             // the value array: variants 0 .. FValueCount-1
    // FDataPtr's elements, which lie in one block, while FValueCount > 1; else null.
    platform::Variant* fElements = nullptr;
    int FValueCount = 1;
    bool FNational = false;
    TEncryptionMethod FEncryptor;
};

enum TParamsChangeType { ctGenerated, ctUsers, ctUserChecked };

class TDAParams : public platform::TParams {
    PLATFORM_CLASS(TDAParams, platform::TParams)

    // The library data type the owner's connection maps a field type to; data types from
    // dtVariant on cannot be bound as arrays.
    using TArrayDataTypeOf = std::function<uint16_t(platform::TFieldType type)>;

    explicit TDAParams(platform::TPersistent* owner = nullptr) : platform::TParams(owner) {}

    TDAParam* Items(int index) const { return static_cast<TDAParam*>(TParams::Items(index)); }
    TDAParam* operator[](int index) const { return Items(index); }
    TDAParam* FindParam(platform::StringView name) const {
        return static_cast<TDAParam*>(TParams::FindParam(name));
    }
    TDAParam* ParamByName(platform::StringView name) const {
        return static_cast<TDAParam*>(TParams::ParamByName(name));
    }

    // 1 for an empty collection, else the first parameter's; set: every parameter's.
    int GetValueCount() const;
    void SetValueCount(int value);

    bool GetNeedsUpdateItem() const { return FNeedsUpdateItem; }
    void SetNeedsUpdateItem(bool value) { FNeedsUpdateItem = value; }
    TParamsChangeType GetParamsChangeType() const { return FParamsChangeType; }
    void SetParamsChangeType(TParamsChangeType value) { FParamsChangeType = value; }
    // Installed by the owner once it has a connection; without it no type is refused.
    void SetArrayDataTypeOf(TArrayDataTypeOf value) { fArrayDataTypeOf = std::move(value); }
    const TArrayDataTypeOf& ArrayDataTypeOf() const { return fArrayDataTypeOf; }
    // Told of changes that pass the update notification (the owner's hook).
    void SetOnUpdate(std::function<void(platform::TParam*)> value) { fOnUpdate = std::move(value); }

    // Every BLOB held, by each parameter and element, keeps its data without the server.
    void DisconnectObjects();

protected:
    platform::TParam* NewItem() override { return new TDAParam(); }
    void Update(platform::TParam* item) override;

private:
    bool FNeedsUpdateItem = true;
    TParamsChangeType FParamsChangeType = ctGenerated;
    TArrayDataTypeOf fArrayDataTypeOf;
    std::function<void(platform::TParam*)> fOnUpdate;
};

// The parameters as an entry of items, one per parameter; written when they differ from the
// ancestor's or, without an ancestor, when there are any. A damaged entry raises EReadError and
// leaves the parameters as they were.
void DefineParamsEntry(platform::TFiler* filer, platform::StringView name, TDAParams& params,
                       const TDAParams* ancestorParams);

}  // namespace dal
