#pragma once

// Parameters of SQL statements: TParam (one named, typed value with a direction) and TParams
// (the collection a command or dataset owns, with the scan of ":name" references).
//
// A parameter keeps its value as a Variant. A typed setter fixes DataType (AsInteger makes
// it ftInteger, ...); assigning Value to a parameter of type ftUnknown types it from the
// variant. Getters of a null parameter answer the type's zero ("" / 0 / False / the null
// BCD / the null timestamp); conversions that cannot be made raise the variant's error.
// Libraries derive their own parameter classes and override the virtual accessors.

#include <cstdint>
#include <vector>

#include "platform/Bcd.h"
#include "platform/Currency.h"
#include "platform/DataSetTypes.h"
#include "platform/DateUtils.h"
#include "platform/Objects.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Variants.h"

namespace platform {

class TDataSet;
class TField;
class TParams;

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// The field type a value of variant type `type` gives an untyped parameter; ftUnknown for a
// type without one.
TFieldType FieldTypeOfVarType(TVarType type);

class TParam : public TPersistent {
    PLATFORM_CLASS(TParam, TPersistent)

    // With a collection the parameter is added to it, and the collection owns it.
    explicit TParam(TParams* collection = nullptr, TParamType paramType = ptUnknown);
    ~TParam() override;

    TParams* GetCollection() const { return fCollection; }
    int GetIndex() const;
    TPersistent* GetOwner() const override;

    const String& GetName() const { return FName; }
    void SetName(const String& value);
    TParamType GetParamType() const { return FParamType; }
    void SetParamType(TParamType value) { FParamType = value; }
    virtual TFieldType GetDataType() const { return FDataType; }
    // The value is kept; only the type changes.
    virtual void SetDataType(TFieldType value);
    virtual int GetSize() const { return FSize; }
    virtual void SetSize(int value) { FSize = value; }
    int GetPrecision() const { return FPrecision; }
    void SetPrecision(int value) { FPrecision = value; }
    int GetNumericScale() const { return fNumericScale; }
    void SetNumericScale(int value) { fNumericScale = value; }
    // Set by assigning a value (Unassigned unbinds); the command sends only bound values.
    bool GetBound() const { return fBound; }
    void SetBound(bool value) { fBound = value; }

    virtual bool GetIsNull() const { return FData.IsNull() || FData.IsEmpty(); }
    // Null value; type, name and direction stay.
    virtual void Clear();

    // Null for a parameter without a value.
    virtual Variant GetValue() const;
    virtual void SetValue(const Variant& value);
    Variant GetAsVariant() const { return GetValue(); }
    void SetAsVariant(const Variant& value) { SetValue(value); }

    virtual String GetAsString() const;
    virtual void SetAsString(const String& value);
    virtual AnsiString GetAsAnsiString() const;
    virtual void SetAsAnsiString(const AnsiString& value);
    virtual String GetAsWideString() const;
    virtual void SetAsWideString(const String& value);
    virtual std::vector<uint8_t> GetAsBytes() const;
    virtual void SetAsBytes(const std::vector<uint8_t>& value);
    virtual int32_t GetAsInteger() const;
    virtual void SetAsInteger(int32_t value);
    virtual void SetAsSmallInt(int16_t value);
    virtual void SetAsWord(uint16_t value);
    virtual void SetAsShortInt(int8_t value);
    virtual void SetAsByte(uint8_t value);
    uint32_t GetAsLongWord() const;
    virtual void SetAsLongWord(uint32_t value);
    virtual int64_t GetAsLargeInt() const;
    virtual void SetAsLargeInt(int64_t value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloat(double value);
    float GetAsSingle() const { return static_cast<float>(GetAsFloat()); }
    virtual void SetAsSingle(float value);
    Currency GetAsCurrency() const;
    virtual void SetAsCurrency(Currency value);
    // ftBCD parameters hold a Currency value.
    Currency GetAsBCD() const { return GetAsCurrency(); }
    virtual void SetAsBCD(Currency value);
    TBcd GetAsFMTBCD() const;
    virtual void SetAsFMTBCD(const TBcd& value);
    bool GetAsBoolean() const;
    virtual void SetAsBoolean(bool value);
    TDateTime GetAsDateTime() const;
    virtual void SetAsDateTime(TDateTime value);
    TDateTime GetAsDate() const { return GetAsDateTime(); }
    virtual void SetAsDate(TDateTime value);
    TDateTime GetAsTime() const { return GetAsDateTime(); }
    virtual void SetAsTime(TDateTime value);
    virtual TSQLTimeStamp GetAsSQLTimeStamp() const;
    virtual void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
    TSQLTimeStampOffset GetAsSQLTimeStampOffset() const;
    virtual void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& value);
    std::vector<uint8_t> GetAsBlob() const { return GetAsBytes(); }
    virtual void SetAsBlob(const std::vector<uint8_t>& value);
    String GetAsMemo() const { return GetAsString(); }
    virtual void SetAsMemo(const String& value);

    // Text converted to the parameter's type (an untyped one becomes ftString); empty text
    // clears a parameter of a non-text type.
    String GetText() const { return GetAsString(); }
    virtual void SetText(const String& value);

    // Type, value and name of the field.
    void AssignField(const TField* field);
    // Type (and size) of the field with `value`; Null or Unassigned clears.
    virtual void AssignFieldValue(const TField* field, const Variant& value);
    // From a TParam: everything; from a TField: AssignField.
    void Assign(const TPersistent* source) override;
    // Same name, type, direction and value.
    bool IsEqual(const TParam* other) const;

protected:
    // To a TField: the field takes Value.
    void AssignTo(TPersistent* dest) const override;
    // The stored variant, for descendants that keep values elsewhere.
    const Variant& StoredValue() const { return FData; }
    void StoreValue(const Variant& value) { FData = value; }
    // A typed setter's step: the type (text types may keep their variant), then the value.
    void SetTypedValue(TFieldType type, const Variant& value);

private:
    friend class TParams;

    TParams* fCollection = nullptr;
    String FName;
    Variant FData = Variant::Null();
    TFieldType FDataType = ftUnknown;
    TParamType FParamType;
    int FSize = 0;
    int FPrecision = 0;
    int fNumericScale = 0;
    bool fBound = false;
};

class TParams : public TPersistent {
    PLATFORM_CLASS(TParams, TPersistent)

    explicit TParams(TPersistent* owner = nullptr) : FOwner(owner) {}
    ~TParams() override;
    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;

    TPersistent* GetOwner() const override { return FOwner; }
    // The owner when it is a dataset; errors then carry its name.
    TDataSet* GetDataSet() const;

    int Count() const { return static_cast<int>(FItems.size()); }
    TParam* Items(int index) const;  // EListError out of range
    TParam* operator[](int index) const { return Items(index); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

    // A new parameter of the collection's item class.
    TParam* Add();
    TParam* CreateParam(TFieldType fieldType, const String& name, TParamType paramType);
    // The collection takes ownership (out of the parameter's previous collection).
    void AddParam(TParam* param);
    // The caller takes ownership.
    void RemoveParam(TParam* param);
    void Delete(int index);
    void Clear();

    // By name ignoring case; null when absent.
    TParam* FindParam(StringView name) const;
    // EDatabaseError "Parameter '%s' not found" when absent.
    TParam* ParamByName(StringView name) const;
    // ";"-separated names; every name must exist.
    void GetParamList(std::vector<TParam*>& list, StringView paramNames) const;
    // One value for one name, a variant array for several.
    Variant GetParamValues(StringView paramNames) const;
    void SetParamValues(StringView paramNames, const Variant& value);
    // Each parameter of `source` that has a namesake here gives it its value and type.
    void AssignValues(const TParams* source);
    bool IsEqual(const TParams* other) const;
    // Replaces the parameters by copies of the source's.
    void Assign(const TPersistent* source) override;

    // Scans `sql` for ":name" references outside quoted text ('...', "...", `...`) and
    // answers the text with each reference replaced by "?" (or unchanged without
    // `replaceWithMarks`). A name is a run of letters, digits and _ $ # . or a quoted name
    // (:"a b", :`a b`, :[a b]) whose quotes are dropped. "::" and a colon that no name follows
    // stay as they are. With `doCreate` the collection is emptied and gets one ptInput
    // parameter per distinct name, in order of first use.
    String ParseSQL(StringView sql, bool doCreate, bool replaceWithMarks = true);

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int GetUpdateCount() const { return FUpdateCount; }

protected:
    // The class of the parameters Add and CreateParam make.
    virtual TParam* NewItem() { return new TParam(); }
    // After a change of the list (item null) or of an item's name; not inside BeginUpdate.
    virtual void Update(TParam*) {}

private:
    friend class TParam;

    void Changed(TParam* item);
    void Detach(TParam* param);

    TPersistent* FOwner;
    std::vector<TParam*> FItems;
    int FUpdateCount = 0;
};

}  // namespace platform
