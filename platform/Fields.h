#pragma once

// Fields of the dataset framework: TField and its descendants, the dataset's field list,
// field definitions and index definitions.
//
// A field reads and writes its value through its dataset (TDataSet::GetFieldData and
// TDataSet::StoreFieldValue) in the framework's native format of its type:
//   ftString, ftFixedChar, ftGuid   8-bit text, zero-terminated          Size + 1
//   ftWideString, ftFixedWideChar   UTF-16 text, zero-terminated         2 * (Size + 1)
//   ftShortint / ftByte             int8 / uint8                          1
//   ftSmallint / ftWord             int16 / uint16                        2
//   ftInteger, ftAutoInc / ftLongWord int32 / uint32                      4
//   ftLargeint                      int64                                 8
//   ftBoolean                       16-bit, non-zero is true              2
//   ftFloat, ftCurrency, ftExtended double                                8
//   ftSingle                        float                                 4
//   ftBCD, ftFMTBcd                 TBcd                                  34
//   ftDate                          int32 days, 0001-01-01 is day 1       4
//   ftTime                          int32 milliseconds of the day         4
//   ftDateTime                      double milliseconds since 0001-01-01  8
//   ftTimeStamp                     TSQLTimeStamp                         16
//   ftTimeStampOffset               TSQLTimeStampOffset                   20
//   ftBytes                         Size bytes                            Size
//   ftVarBytes                      16-bit length, then the bytes         Size + 2
//   BLOB types                      a pointer-sized handle (read through CreateBlobStream)
//   ftVariant                       a Variant object
// Date, time, date-time and BCD fields work in TDateTime and Currency and ask the dataset
// for the non-native form; ConvertFieldValue translates.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Bcd.h"
#include "platform/Currency.h"
#include "platform/DataSetTypes.h"
#include "platform/DateUtils.h"
#include "platform/Guid.h"
#include "platform/Objects.h"
#include "platform/SqlTimeStamp.h"
#include "platform/StringUtils.h"
#include "platform/Variants.h"

namespace platform {

class TDataSet;
class TField;
class TFieldDef;
class TFieldDefs;
class TStream;

using TFieldNotifyEvent = std::function<void(TField* sender)>;
using TFieldGetTextEvent = std::function<void(TField* sender, String& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField* sender, const String& text)>;
// Creates a field of one class; the framework's table of field classes holds these.
using TFieldClass = TField* (*)(TComponent* owner);

// Who gives a field its value when a record is inserted without one.
enum TAutoRefreshFlag { arNone, arAutoInc, arDefault };

template <class T>
TField* CreateFieldOf(TComponent* owner) {
    return new T(owner);
}

// How a field reads its value straight from the active record buffer while the dataset
// browses, made by the dataset (TDataSet::PlanFieldRead) and remade whenever the dataset's
// plan stamp moves (open, close, refresh, binding, a new record layout).
struct TFieldReadPlan {
    uint32_t Stamp = 0;   // the stamp it was made under; 0: not made yet
    bool Direct = false;  // false: every read goes through the dataset
    // The Null byte (1 = Null) at IndicatorOffset; for a BLOB a Null byte is asked of the
    // dataset, whose content decides.
    bool IsBlob = false;
    int IndicatorOffset = 0;
    int ValueOffset = 0;
    // The value is CopySize bytes at ValueOffset, already in the field's working form.
    int CopySize = 0;
    // The slot at ValueOffset holds a TDateTime; the native value is the part the field's
    // type keeps (TTimeStamp Date or Time, or milliseconds), turned into a TDateTime as the
    // framework does (TDataSet::NativeToDateTime), without asking the dataset: a dataset that
    // converts dates itself plans no such slot.
    bool DateTimeSlot = false;
    // UTF-16 text of at most TextLength characters, in the slot or (TextByPointer) at the
    // address the slot holds; unless TextChanged(TextStore) says the store rewrites the text
    // it hands out (line ends, trimming).
    bool Utf16Text = false;
    bool TextByPointer = false;
    int TextLength = 0;
    const void* TextStore = nullptr;
    bool (*TextChanged)(const void* store) = nullptr;
    // A BLOB's whole value read from the handle in its slot at ValueOffset, once the Null
    // byte has said there is one, as TDataSet::ReadBlobValue reads it; false: the dataset
    // answers.
    bool (*ReadBlob)(const void* handle, bool utf16, TBlobValueTarget& target) = nullptr;
    // While it points to true, reads go through the dataset (a store working on another
    // record than the active one).
    const bool* Blocked = nullptr;
};

class TField : public TComponent {
    PLATFORM_CLASS(TField, TComponent)

    explicit TField(TComponent* owner);
    ~TField() override;

    TDataSet* GetDataSet() const { return FDataSet; }
    // Moves the field into the dataset's field list (out of the previous one); the dataset
    // must be closed.
    void SetDataSet(TDataSet* dataSet);

    const String& GetFieldName() const { return fFieldName; }
    void SetFieldName(const String& name);
    const String& GetFullName() const { return fFieldName; }
    String GetDisplayLabel() const { return fDisplayLabel.empty() ? fFieldName : fDisplayLabel; }
    void SetDisplayLabel(const String& value) {
        fDisplayLabel = value;
        NoteSetting();
    }
    String GetDisplayName() const { return GetDisplayLabel(); }
    int GetDisplayWidth() const;
    void SetDisplayWidth(int value) { fDisplayWidth = value; }

    TFieldType GetDataType() const { return FDataType; }
    TFieldKind GetFieldKind() const { return fFieldKind; }
    void SetFieldKind(TFieldKind value);
    bool GetCalculated() const { return fFieldKind == fkCalculated; }
    void SetCalculated(bool value) { SetFieldKind(value ? fkCalculated : fkData); }
    bool GetLookup() const { return fFieldKind == fkLookup; }
    void SetLookup(bool value) { SetFieldKind(value ? fkLookup : fkData); }
    int GetFieldNo() const { return FFieldNo; }
    // Offset of the value inside the framework's calculated area (flag byte first).
    int GetOffset() const { return FOffset; }
    int GetIndex() const;
    int GetSize() const { return FSize; }
    void SetSize(int value);
    // Bytes of the native value; the class decides.
    virtual int GetDataSize() const { return 0; }
    bool IsBlob() const { return IsBlobFieldType(FDataType); }

    bool GetRequired() const { return FRequired; }
    void SetRequired(bool value) { FRequired = value; }
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool GetVisible() const { return FVisible; }
    void SetVisible(bool value) { FVisible = value; }
    bool GetIsIndexField() const { return fIsIndexField; }
    void SetIsIndexField(bool value) { fIsIndexField = value; }
    TProviderFlags GetProviderFlags() const { return fProviderFlags; }
    void SetProviderFlags(TProviderFlags value) { fProviderFlags = value; }
    const String& GetOrigin() const { return fOrigin; }
    void SetOrigin(const String& value) { fOrigin = value; }
    // The origin "table.column", written in the room of the last one.
    void SetOrigin(StringView table, StringView column) {
        fOrigin.assign(table);
        fOrigin += u'.';
        fOrigin.append(column);
    }
    const String& GetDefaultExpression() const { return fDefaultExpression; }
    void SetDefaultExpression(const String& value) {
        fDefaultExpression = value;
        NoteSetting();
    }
    TAutoRefreshFlag GetAutoGenerateValue() const { return fAutoGenerateValue; }
    void SetAutoGenerateValue(TAutoRefreshFlag value) { fAutoGenerateValue = value; }
    const String& GetCustomConstraint() const { return FCustomConstraint; }
    void SetCustomConstraint(const String& value) {
        FCustomConstraint = value;
        NoteSetting();
    }
    const String& GetConstraintErrorMessage() const { return fConstraintErrorMessage; }
    void SetConstraintErrorMessage(const String& value) {
        fConstraintErrorMessage = value;
        NoteSetting();
    }
    const String& GetImportedConstraint() const { return fImportedConstraint; }
    void SetImportedConstraint(const String& value) {
        fImportedConstraint = value;
        NoteSetting();
    }
    const String& GetEditMask() const { return fEditMask; }
    void SetEditMask(const String& value) {
        fEditMask = value;
        NoteSetting();
    }

    // Lookup fields: KeyFields of this dataset are looked up as LookupKeyFields in
    // LookupDataSet, and LookupResultField is the value.
    const String& GetKeyFields() const { return FKeyFields; }
    void SetKeyFields(const String& value) {
        FKeyFields = value;
        NoteSetting();
    }
    TDataSet* GetLookupDataSet() const { return fLookupDataSet; }
    void SetLookupDataSet(TDataSet* value);
    const String& GetLookupKeyFields() const { return fLookupKeyFields; }
    void SetLookupKeyFields(const String& value) {
        fLookupKeyFields = value;
        NoteSetting();
    }
    const String& GetLookupResultField() const { return fLookupResultField; }
    void SetLookupResultField(const String& value) {
        fLookupResultField = value;
        NoteSetting();
    }

    // The native value of the current record; false when the field has none. A null
    // buffer only asks whether there is a value. Inside OnValidate the value being
    // assigned is answered.
    bool GetData(void* buffer, bool nativeFormat = true) const;
    // Null buffer clears the field.
    void SetData(const void* buffer, bool nativeFormat = true);
    bool GetIsNull() const;
    void Clear() { SetData(nullptr); }
    // OnValidate with `buffer` as the value being assigned (the dataset calls it).
    virtual void Validate(const void* buffer);
    // Tells controls to focus this field.
    void FocusControl();
    virtual bool CanModify() const;
    void CheckInactive() const;

    virtual String GetAsString() const;
    virtual void SetAsString(const String& value);
    virtual AnsiString GetAsAnsiString() const;
    virtual void SetAsAnsiString(const AnsiString& value);
    String GetAsWideString() const { return GetAsString(); }
    void SetAsWideString(const String& value) { SetAsString(value); }
    virtual int32_t GetAsInteger() const;
    virtual void SetAsInteger(int32_t value);
    virtual uint32_t GetAsLongWord() const;
    virtual void SetAsLongWord(uint32_t value);
    virtual int64_t GetAsLargeInt() const;
    virtual void SetAsLargeInt(int64_t value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloat(double value);
    virtual float GetAsSingle() const;
    virtual void SetAsSingle(float value);
    double GetAsExtended() const { return GetAsFloat(); }
    void SetAsExtended(double value) { SetAsFloat(value); }
    virtual Currency GetAsCurrency() const;
    virtual void SetAsCurrency(Currency value);
    virtual bool GetAsBoolean() const;
    virtual void SetAsBoolean(bool value);
    virtual TDateTime GetAsDateTime() const;
    virtual void SetAsDateTime(TDateTime value);
    virtual TBcd GetAsBCD() const;
    virtual void SetAsBCD(const TBcd& value);
    virtual TSQLTimeStamp GetAsSQLTimeStamp() const;
    virtual void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
    virtual TSQLTimeStampOffset GetAsSQLTimeStampOffset() const;
    virtual void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& value);
    virtual std::vector<uint8_t> GetAsBytes() const;
    virtual void SetAsBytes(const std::vector<uint8_t>& value);
    virtual TGUID GetAsGuid() const;
    virtual void SetAsGuid(const TGUID& value);
    // Null without a value.
    virtual Variant GetAsVariant() const;
    // Null or Empty clears the field.
    virtual void SetAsVariant(const Variant& value);
    Variant GetValue() const { return GetAsVariant(); }
    void SetValue(const Variant& value) { SetAsVariant(value); }

    // The value in the dataset's old-values and new-values states.
    Variant GetOldValue() const;
    Variant GetNewValue() const;
    void SetNewValue(const Variant& value);

    // Text for display and for editing; OnGetText replaces both, OnSetText the edit text.
    String GetDisplayText() const;
    String GetText() const;
    void SetText(const String& value);

    // Copies another field's value (Null stays Null); null source clears.
    void AssignValue(const TField* source);
    void Assign(const TPersistent* source) override;

    TFieldNotifyEvent OnChange;
    TFieldNotifyEvent OnValidate;
    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;

protected:
    void SetDataType(TFieldType value) { FDataType = value; }
    // The class-specific text; the base gives GetAsString.
    virtual void GetTextValue(String& text, bool displayText) const;
    virtual void SetTextValue(const String& text) { SetAsString(text); }
    void Notification(TComponent* component, TOperation operation) override;
    [[noreturn]] void AccessError(const char16_t* typeName) const;
    [[noreturn]] void RangeError(const String& value, const String& min, const String& max) const;
    virtual void CheckTypeSize(int value) const;
    void Change();
    // Puts back what a user or an open may have set on the field as a new field of its class
    // has it (its definition's values come again from TFieldDef::InitField), so that a default
    // field kept across a close opens as a new one would; each class with settings of its own
    // puts them back too.
    virtual void ResetToNew();
    // Every setter of a value that only ResetToNew puts back calls this (the values an open
    // sets through its own steps are put back at each take-back anyway).
    void NoteSetting() { fNeedsFullReset = true; }
    // Takes what its class keeps of a definition beside the common values InitField gives
    // every field: the fixed width of a text, the precision of a decimal.
    virtual void TakeDefinition(TFieldType /*defType*/, int /*precision*/) {}

private:
    friend class TDataSet;
    friend class TFields;
    friend class TFieldDef;

    // Gives a field taken back at an open what ResetToNew and then `def`'s InitField give it,
    // `type` being the type the field took when it was made. A field without handlers that no
    // setter changed since then keeps its name and class settings: only what an open changes,
    // and the definition's flags, are put back.
    void TakeBack(const TFieldDef& def, TFieldType type, TFieldClass fieldClass);
    // The full reset and InitField, apart: the common take-back stays a call without frame.
    [[gnu::noinline]] void ResetAndInit(const TFieldDef& def, TFieldType type,
                                        TFieldClass fieldClass);
    // What every open may set on its fields, as a new field has it.
    void ResetOpenState();

    TDataSet* FDataSet = nullptr;
    String fFieldName;
    String fDisplayLabel;
    String fOrigin;
    String fDefaultExpression;
    TAutoRefreshFlag fAutoGenerateValue = arNone;
    String FCustomConstraint;
    String fConstraintErrorMessage;
    String fImportedConstraint;
    String fEditMask;
    String FKeyFields;
    String fLookupKeyFields;
    String fLookupResultField;
    TDataSet* fLookupDataSet = nullptr;
    TFieldType FDataType = ftUnknown;
    TFieldKind fFieldKind = fkData;
    int FFieldNo = 0;
    int FOffset = 0;
    int FSize = 0;
    int fDisplayWidth = 0;
    TProviderFlags fProviderFlags = pfInUpdate | pfInWhere;
    bool FRequired = false;
    bool FReadOnly = false;
    bool FVisible = true;
    bool fIsIndexField = false;
    // Set while OnValidate runs: reads answer the value being assigned.
    mutable const void* fValueBuffer = nullptr;
    bool fValidating = false;
    // A setter changed a value only ResetToNew puts back since the field was made or reset.
    bool fNeedsFullReset = false;
    mutable TFieldReadPlan fReadPlan;

protected:
    // The active record when the read plan applies to it; null: read through the dataset.
    // Defined with TDataSet, whose ring it reads.
    inline const uint8_t* PlannedRecord() const;
    const TFieldReadPlan& ReadPlan() const { return fReadPlan; }

private:
    bool ReadDateTimeSlot(const uint8_t* record, void* buffer, bool nativeFormat) const;
    // Asks `dataSet` for this field's plan under its current stamp.
    void MakeReadPlan(TDataSet* dataSet) const;
};

class TStringField : public TField {
    PLATFORM_CLASS(TStringField, TField)
    explicit TStringField(TComponent* owner);
    int GetDataSize() const override { return GetSize() + 1; }
    bool GetFixedChar() const { return fFixedChar; }
    void SetFixedChar(bool value) {
        fFixedChar = value;
        NoteSetting();
    }
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    AnsiString GetAsAnsiString() const override;
    void SetAsAnsiString(const AnsiString& value) override;
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override { SetAsString(IntToStr(value)); }
    int64_t GetAsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override { SetAsString(IntToStr(value)); }
    double GetAsFloat() const override;
    void SetAsFloat(double value) override;
    bool GetAsBoolean() const override;
    void SetAsBoolean(bool value) override { SetAsString(value ? u"T" : u"F"); }
    TDateTime GetAsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    Variant GetAsVariant() const override;

protected:
    void TakeDefinition(TFieldType defType, int) override {
        fFixedChar = defType == ftFixedChar || defType == ftFixedWideChar;
    }
    bool ReadText(AnsiString& text) const;
    void CheckTypeSize(int value) const override;

private:
    bool fFixedChar = false;
};

class TWideStringField : public TStringField {
    PLATFORM_CLASS(TWideStringField, TStringField)
    explicit TWideStringField(TComponent* owner);
    int GetDataSize() const override { return 2 * (GetSize() + 1); }
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    AnsiString GetAsAnsiString() const override;
    void SetAsAnsiString(const AnsiString& value) override;
    Variant GetAsVariant() const override;
};

class TGuidField : public TStringField {
    PLATFORM_CLASS(TGuidField, TStringField)
    explicit TGuidField(TComponent* owner);
    TGUID GetAsGuid() const override;
    void SetAsGuid(const TGUID& value) override;

protected:
    void CheckTypeSize(int value) const override;
};

class TNumericField : public TField {
    PLATFORM_CLASS(TNumericField, TField)
    explicit TNumericField(TComponent* owner) : TField(owner) {}
    const String& GetDisplayFormat() const { return fDisplayFormat; }
    void SetDisplayFormat(const String& value) {
        fDisplayFormat = value;
        NoteSetting();
    }
    const String& GetEditFormat() const { return fEditFormat; }
    void SetEditFormat(const String& value) {
        fEditFormat = value;
        NoteSetting();
    }

protected:
    void ResetToNew() override {
        TField::ResetToNew();
        fDisplayFormat.clear();
        fEditFormat.clear();
    }

private:
    String fDisplayFormat;
    String fEditFormat;
};

// Integer fields of up to 32 bits; the subclasses narrow the native width and the range.
class TIntegerField : public TNumericField {
    PLATFORM_CLASS(TIntegerField, TNumericField)
    explicit TIntegerField(TComponent* owner);
    int GetDataSize() const override { return 4; }
    // A range of 0..0 checks only the native width.
    int64_t GetMinValue() const { return fMinValue; }
    void SetMinValue(int64_t value) {
        fMinValue = value;
        NoteSetting();
    }
    int64_t GetMaxValue() const { return fMaxValue; }
    void SetMaxValue(int64_t value) {
        fMaxValue = value;
        NoteSetting();
    }
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
    uint32_t GetAsLongWord() const override { return static_cast<uint32_t>(GetAsLargeInt()); }
    void SetAsLongWord(uint32_t value) override { SetAsLargeInt(value); }
    int64_t GetAsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override;
    double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
    void SetAsFloat(double value) override;
    Variant GetAsVariant() const override;
    bool GetAsBoolean() const override { return GetAsLargeInt() != 0; }
    void SetAsBoolean(bool value) override { SetAsLargeInt(value ? 1 : 0); }

protected:
    // The native value widened; false without a value.
    virtual bool ReadInteger(int64_t& value) const;
    virtual void WriteInteger(int64_t value);
    virtual int64_t NativeMin() const { return INT32_MIN; }
    virtual int64_t NativeMax() const { return INT32_MAX; }
    void GetTextValue(String& text, bool displayText) const override;
    void ResetToNew() override {
        TNumericField::ResetToNew();
        fMinValue = fMaxValue = 0;
    }

private:
    int64_t fMinValue = 0;
    int64_t fMaxValue = 0;
};

class TSmallintField : public TIntegerField {
    PLATFORM_CLASS(TSmallintField, TIntegerField)
    explicit TSmallintField(TComponent* owner);
    int GetDataSize() const override { return 2; }

protected:
    bool ReadInteger(int64_t& value) const override;
    void WriteInteger(int64_t value) override;
    int64_t NativeMin() const override { return INT16_MIN; }
    int64_t NativeMax() const override { return INT16_MAX; }
};

class TShortintField : public TIntegerField {
    PLATFORM_CLASS(TShortintField, TIntegerField)
    explicit TShortintField(TComponent* owner);
    int GetDataSize() const override { return 1; }

protected:
    bool ReadInteger(int64_t& value) const override;
    void WriteInteger(int64_t value) override;
    int64_t NativeMin() const override { return INT8_MIN; }
    int64_t NativeMax() const override { return INT8_MAX; }
};

class TByteField : public TIntegerField {
    PLATFORM_CLASS(TByteField, TIntegerField)
    explicit TByteField(TComponent* owner);
    int GetDataSize() const override { return 1; }

protected:
    bool ReadInteger(int64_t& value) const override;
    void WriteInteger(int64_t value) override;
    int64_t NativeMin() const override { return 0; }
    int64_t NativeMax() const override { return UINT8_MAX; }
};

class TWordField : public TIntegerField {
    PLATFORM_CLASS(TWordField, TIntegerField)
    explicit TWordField(TComponent* owner);
    int GetDataSize() const override { return 2; }

protected:
    bool ReadInteger(int64_t& value) const override;
    void WriteInteger(int64_t value) override;
    int64_t NativeMin() const override { return 0; }
    int64_t NativeMax() const override { return UINT16_MAX; }
};

class TLongWordField : public TIntegerField {
    PLATFORM_CLASS(TLongWordField, TIntegerField)
    explicit TLongWordField(TComponent* owner);
    int GetDataSize() const override { return 4; }

protected:
    bool ReadInteger(int64_t& value) const override;
    void WriteInteger(int64_t value) override;
    int64_t NativeMin() const override { return 0; }
    int64_t NativeMax() const override { return UINT32_MAX; }
};

class TAutoIncField : public TIntegerField {
    PLATFORM_CLASS(TAutoIncField, TIntegerField)
    explicit TAutoIncField(TComponent* owner);
};

class TLargeintField : public TIntegerField {
    PLATFORM_CLASS(TLargeintField, TIntegerField)
    explicit TLargeintField(TComponent* owner);
    int GetDataSize() const override { return 8; }
    int32_t GetAsInteger() const override;

protected:
    bool ReadInteger(int64_t& value) const override;
    void WriteInteger(int64_t value) override;
    int64_t NativeMin() const override { return INT64_MIN; }
    int64_t NativeMax() const override { return INT64_MAX; }
};

class TBooleanField : public TField {
    PLATFORM_CLASS(TBooleanField, TField)
    explicit TBooleanField(TComponent* owner);
    int GetDataSize() const override { return 2; }
    // "True;False" by default: the texts of true and false, separated by ";".
    const String& GetDisplayValues() const { return fDisplayValues; }
    void SetDisplayValues(const String& value);
    bool GetAsBoolean() const override;
    void SetAsBoolean(bool value) override;
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    int32_t GetAsInteger() const override { return GetAsBoolean() ? 1 : 0; }
    void SetAsInteger(int32_t value) override { SetAsBoolean(value != 0); }
    Variant GetAsVariant() const override;

protected:
    void ResetToNew() override {
        TField::ResetToNew();
        SetDisplayValues(String());
    }

private:
    String fDisplayValues;
    String fTrueText = u"True";
    String fFalseText = u"False";
};

class TFloatField : public TNumericField {
    PLATFORM_CLASS(TFloatField, TNumericField)
    explicit TFloatField(TComponent* owner);
    int GetDataSize() const override { return 8; }
    // Significant digits of the text (15 by default).
    int GetPrecision() const { return FPrecision; }
    void SetPrecision(int value) {
        FPrecision = value < 2 ? 2 : (value > 15 ? 15 : value);
        NoteSetting();
    }
    bool GetCurrency() const { return fCurrency; }
    void SetCurrency(bool value) {
        fCurrency = value;
        NoteSetting();
    }
    // A range of 0..0 checks nothing.
    double GetMinValue() const { return fMinValue; }
    void SetMinValue(double value) {
        fMinValue = value;
        NoteSetting();
    }
    double GetMaxValue() const { return fMaxValue; }
    void SetMaxValue(double value) {
        fMaxValue = value;
        NoteSetting();
    }
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    double GetAsFloat() const override;
    void SetAsFloat(double value) override;
    float GetAsSingle() const override { return static_cast<float>(GetAsFloat()); }
    void SetAsSingle(float value) override { SetAsFloat(value); }
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override { SetAsFloat(value); }
    int64_t GetAsLargeInt() const override;
    void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
    Currency GetAsCurrency() const override { return DoubleToCurr(GetAsFloat()); }
    void SetAsCurrency(Currency value) override { SetAsFloat(CurrToDouble(value)); }
    Variant GetAsVariant() const override;

protected:
    virtual bool ReadFloat(double& value) const;
    virtual void WriteFloat(double value);
    void GetTextValue(String& text, bool displayText) const override;
    void ResetToNew() override {
        TNumericField::ResetToNew();
        FPrecision = 15;
        fCurrency = false;
        fMinValue = fMaxValue = 0;
    }

private:
    int FPrecision = 15;
    bool fCurrency = false;
    double fMinValue = 0;
    double fMaxValue = 0;
};

class TCurrencyField : public TFloatField {
    PLATFORM_CLASS(TCurrencyField, TFloatField)
    explicit TCurrencyField(TComponent* owner);

protected:
    void ResetToNew() override {
        TFloatField::ResetToNew();
        SetCurrency(true);
    }
};

class TExtendedField : public TFloatField {
    PLATFORM_CLASS(TExtendedField, TFloatField)
    explicit TExtendedField(TComponent* owner);
};

class TSingleField : public TFloatField {
    PLATFORM_CLASS(TSingleField, TFloatField)
    explicit TSingleField(TComponent* owner);
    int GetDataSize() const override { return 4; }
    Variant GetAsVariant() const override;

protected:
    bool ReadFloat(double& value) const override;
    void WriteFloat(double value) override;
    void ResetToNew() override {
        TFloatField::ResetToNew();
        SetPrecision(7);
    }
};

// ftBCD: Size is the number of decimals; the field works in Currency.
class TBCDField : public TNumericField {
    PLATFORM_CLASS(TBCDField, TNumericField)
    explicit TBCDField(TComponent* owner);
    int GetDataSize() const override { return static_cast<int>(sizeof(TBcd)); }
    int GetPrecision() const { return FPrecision; }
    void SetPrecision(int value) {
        FPrecision = value;
        NoteSetting();
    }
    bool GetCurrency() const { return fCurrency; }
    void SetCurrency(bool value) {
        fCurrency = value;
        NoteSetting();
    }
    // A range of 0..0 checks nothing.
    Currency GetMinValue() const { return fMinValue; }
    void SetMinValue(Currency value) {
        fMinValue = value;
        NoteSetting();
    }
    Currency GetMaxValue() const { return fMaxValue; }
    void SetMaxValue(Currency value) {
        fMaxValue = value;
        NoteSetting();
    }
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    Currency GetAsCurrency() const override;
    void SetAsCurrency(Currency value) override;
    double GetAsFloat() const override { return CurrToDouble(GetAsCurrency()); }
    void SetAsFloat(double value) override;
    int32_t GetAsInteger() const override;
    void SetAsInteger(int32_t value) override {
        SetAsCurrency(Currency::FromScaled(int64_t(value) * CurrencyScale));
    }
    int64_t GetAsLargeInt() const override { return GetAsCurrency().Scaled / CurrencyScale; }
    TBcd GetAsBCD() const override;
    void SetAsBCD(const TBcd& value) override;
    Variant GetAsVariant() const override;

protected:
    void TakeDefinition(TFieldType, int precision) override { FPrecision = precision; }
    void CheckTypeSize(int value) const override;
    void GetTextValue(String& text, bool displayText) const override;
    void ResetToNew() override {
        TNumericField::ResetToNew();
        fCurrency = false;
        fMinValue = fMaxValue = Currency();
    }

private:
    int FPrecision = 0;
    bool fCurrency = false;
    Currency fMinValue;
    Currency fMaxValue;
};

// ftFMTBcd: the native value is the TBcd itself; Size is the number of decimals.
class TFMTBCDField : public TNumericField {
    PLATFORM_CLASS(TFMTBCDField, TNumericField)
    explicit TFMTBCDField(TComponent* owner);
    int GetDataSize() const override { return static_cast<int>(sizeof(TBcd)); }
    int GetPrecision() const { return FPrecision; }
    void SetPrecision(int value) {
        FPrecision = value;
        NoteSetting();
    }
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    TBcd GetAsBCD() const override;
    void SetAsBCD(const TBcd& value) override;
    Currency GetAsCurrency() const override;
    void SetAsCurrency(Currency value) override;
    double GetAsFloat() const override { return BcdToDouble(GetAsBCD()); }
    void SetAsFloat(double value) override { SetAsBCD(DoubleToBcd(value)); }
    int32_t GetAsInteger() const override { return BcdToInteger(GetAsBCD(), true); }
    void SetAsInteger(int32_t value) override { SetAsBCD(IntegerToBcd(value)); }
    int64_t GetAsLargeInt() const override { return BcdToInt64(GetAsBCD(), true); }
    void SetAsLargeInt(int64_t value) override { SetAsBCD(IntegerToBcd(value)); }
    Variant GetAsVariant() const override;

protected:
    void TakeDefinition(TFieldType, int precision) override { FPrecision = precision; }
    void CheckTypeSize(int value) const override;

private:
    int FPrecision = 15;
};

// ftDateTime, and the base of the date and time fields.
class TDateTimeField : public TField {
    PLATFORM_CLASS(TDateTimeField, TField)
    explicit TDateTimeField(TComponent* owner);
    int GetDataSize() const override { return 8; }
    const String& GetDisplayFormat() const { return fDisplayFormat; }
    void SetDisplayFormat(const String& value) {
        fDisplayFormat = value;
        NoteSetting();
    }
    TDateTime GetAsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    double GetAsFloat() const override { return GetAsDateTime(); }
    void SetAsFloat(double value) override { SetAsDateTime(value); }
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    TSQLTimeStamp GetAsSQLTimeStamp() const override;
    void SetAsSQLTimeStamp(const TSQLTimeStamp& value) override;
    Variant GetAsVariant() const override;

protected:
    void GetTextValue(String& text, bool displayText) const override;
    virtual bool ParseText(const String& text, TDateTime& value) const;
    void ResetToNew() override {
        TField::ResetToNew();
        fDisplayFormat.clear();
    }

private:
    String fDisplayFormat;
};

class TDateField : public TDateTimeField {
    PLATFORM_CLASS(TDateField, TDateTimeField)
    explicit TDateField(TComponent* owner);
    int GetDataSize() const override { return 4; }

protected:
    bool ParseText(const String& text, TDateTime& value) const override;
};

class TTimeField : public TDateTimeField {
    PLATFORM_CLASS(TTimeField, TDateTimeField)
    explicit TTimeField(TComponent* owner);
    int GetDataSize() const override { return 4; }

protected:
    bool ParseText(const String& text, TDateTime& value) const override;
};

class TSQLTimeStampField : public TField {
    PLATFORM_CLASS(TSQLTimeStampField, TField)
    explicit TSQLTimeStampField(TComponent* owner);
    int GetDataSize() const override { return static_cast<int>(sizeof(TSQLTimeStamp)); }
    const String& GetDisplayFormat() const { return fDisplayFormat; }
    void SetDisplayFormat(const String& value) {
        fDisplayFormat = value;
        NoteSetting();
    }
    TSQLTimeStamp GetAsSQLTimeStamp() const override;
    void SetAsSQLTimeStamp(const TSQLTimeStamp& value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    Variant GetAsVariant() const override;

protected:
    void GetTextValue(String& text, bool displayText) const override;
    void ResetToNew() override {
        TField::ResetToNew();
        fDisplayFormat.clear();
    }

private:
    String fDisplayFormat;
};

// ftTimeStampOffset of the platform.
class TSQLTimeStampOffsetField : public TField {
    PLATFORM_CLASS(TSQLTimeStampOffsetField, TField)
    explicit TSQLTimeStampOffsetField(TComponent* owner);
    int GetDataSize() const override { return static_cast<int>(sizeof(TSQLTimeStampOffset)); }
    TSQLTimeStampOffset GetAsSQLTimeStampOffset() const override;
    void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& value) override;
    TSQLTimeStamp GetAsSQLTimeStamp() const override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTime(TDateTime value) override;
    String GetAsString() const override;
    Variant GetAsVariant() const override;
};

class TBinaryField : public TField {
    PLATFORM_CLASS(TBinaryField, TField)
    explicit TBinaryField(TComponent* owner);
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    Variant GetAsVariant() const override;  // a byte array

protected:
    void CheckTypeSize(int value) const override;
};

class TBytesField : public TBinaryField {
    PLATFORM_CLASS(TBytesField, TBinaryField)
    explicit TBytesField(TComponent* owner);
    int GetDataSize() const override { return GetSize(); }
    std::vector<uint8_t> GetAsBytes() const override;
    // Shorter values are padded with zeros; longer ones are refused.
    void SetAsBytes(const std::vector<uint8_t>& value) override;
};

class TVarBytesField : public TBinaryField {
    PLATFORM_CLASS(TVarBytesField, TBinaryField)
    explicit TVarBytesField(TComponent* owner);
    int GetDataSize() const override { return GetSize() + 2; }
    std::vector<uint8_t> GetAsBytes() const override;
    // Longer values than Size are refused.
    void SetAsBytes(const std::vector<uint8_t>& value) override;
};

// BLOB fields read and write their value through the dataset's CreateBlobStream.
class TBlobField : public TField {
    PLATFORM_CLASS(TBlobField, TField)
    explicit TBlobField(TComponent* owner);
    int GetDataSize() const override { return static_cast<int>(sizeof(void*)); }
    TFieldType GetBlobType() const { return GetDataType(); }
    void SetBlobType(TFieldType value);
    // Set by a written BLOB stream; cleared when the record is posted or cancelled.
    bool GetModified() const { return FModified; }
    void SetModified(bool value) {
        FModified = value;
        // Every post clears it: only a set flag differs from a new field.
        if (value) NoteSetting();
    }
    int64_t GetBlobSize() const;
    void LoadFromStream(TStream* stream);
    void SaveToStream(TStream* stream) const;
    // The whole value read straight from the active record through the read plan; false
    // when the plan does not cover it and the dataset is to be asked.
    bool ReadPlannedValue(bool utf16, TBlobValueTarget& target) const;
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    AnsiString GetAsAnsiString() const override;
    void SetAsAnsiString(const AnsiString& value) override;
    std::vector<uint8_t> GetAsBytes() const override;
    void SetAsBytes(const std::vector<uint8_t>& value) override;
    Variant GetAsVariant() const override;
    void SetAsVariant(const Variant& value) override;

protected:
    void GetTextValue(String& text, bool displayText) const override;
    void CheckTypeSize(int) const override {}
    // The value is read and written as UTF-16 text whatever the store holds.
    virtual bool HoldsUtf16() const { return false; }
    void ResetToNew() override {
        TField::ResetToNew();
        FModified = false;
    }

private:
    bool FModified = false;
};

class TMemoField : public TBlobField {
    PLATFORM_CLASS(TMemoField, TBlobField)
    explicit TMemoField(TComponent* owner);
};

// Reads and writes UTF-16 text through the BLOB stream.
class TWideMemoField : public TBlobField {
    PLATFORM_CLASS(TWideMemoField, TBlobField)
    explicit TWideMemoField(TComponent* owner);
    String GetAsString() const override;
    void SetAsString(const String& value) override;
    Variant GetAsVariant() const override;

protected:
    bool HoldsUtf16() const override { return true; }
};

class TGraphicField : public TBlobField {
    PLATFORM_CLASS(TGraphicField, TBlobField)
    explicit TGraphicField(TComponent* owner);
};

// The native value is a Variant object.
class TVariantField : public TField {
    PLATFORM_CLASS(TVariantField, TField)
    explicit TVariantField(TComponent* owner);
    int GetDataSize() const override { return static_cast<int>(sizeof(Variant)); }
    Variant GetAsVariant() const override;
    void SetAsVariant(const Variant& value) override;
    String GetAsString() const override { return VarToStr(GetAsVariant()); }
    void SetAsString(const String& value) override { SetAsVariant(Variant(value)); }
    int32_t GetAsInteger() const override { return GetAsVariant().AsInteger(); }
    void SetAsInteger(int32_t value) override { SetAsVariant(Variant(value)); }
    int64_t GetAsLargeInt() const override { return GetAsVariant().AsInt64(); }
    void SetAsLargeInt(int64_t value) override { SetAsVariant(Variant(value)); }
    double GetAsFloat() const override { return GetAsVariant().AsDouble(); }
    void SetAsFloat(double value) override { SetAsVariant(Variant(value)); }
    bool GetAsBoolean() const override { return GetAsVariant().AsBoolean(); }
    void SetAsBoolean(bool value) override { SetAsVariant(Variant(value)); }
    TDateTime GetAsDateTime() const override { return GetAsVariant().AsDateTime(); }
    void SetAsDateTime(TDateTime value) override { SetAsVariant(Variant::FromDateTime(value)); }
};

class TFields;

// Structured fields (ftADT, ftArray, ...): child fields and the object type's name.
class TObjectField : public TField {
    PLATFORM_CLASS(TObjectField, TField)
    explicit TObjectField(TComponent* owner);
    ~TObjectField() override;
    const String& GetObjectType() const { return FObjectType; }
    void SetObjectType(const String& value) { FObjectType = value; }
    TFields* GetFields() const { return FFields.get(); }

private:
    String FObjectType;
    std::unique_ptr<TFields> FFields;
};

// A structure: one child field per attribute.
class TADTField : public TObjectField {
    PLATFORM_CLASS(TADTField, TObjectField)
    explicit TADTField(TComponent* owner);
};

// An array: one child field per element shown.
class TArrayField : public TObjectField {
    PLATFORM_CLASS(TArrayField, TObjectField)
    explicit TArrayField(TComponent* owner);
};

// A nested table; its rows are shown by a dataset of their own.
class TDataSetField : public TObjectField {
    PLATFORM_CLASS(TDataSetField, TObjectField)
    explicit TDataSetField(TComponent* owner);
    ~TDataSetField() override;
    // Linked from the nested side: TDataSet::SetDataSetField.
    TDataSet* GetNestedDataSet() const { return fNestedDataSet; }
    void SetNestedDataSet(TDataSet* value) { fNestedDataSet = value; }

private:
    // Not owned; each side unlinks the other when it goes.
    TDataSet* fNestedDataSet = nullptr;
};

// The field class the framework uses for a field type; null for a type without one.
TFieldClass DefaultFieldClass(TFieldType type);

// A dataset's fields in order. Freeing a field removes it from the list; Clear frees them.
class TFields : public TObject {
    PLATFORM_CLASS(TFields, TObject)
    explicit TFields(TDataSet* dataSet) : FDataSet(dataSet) {}
    ~TFields() override;

    TDataSet* GetDataSet() const { return FDataSet; }
    int Count() const { return static_cast<int>(FList.size()); }
    TField* Fields(int index) const {  // EListError out of range
        if (static_cast<unsigned>(index) >= FList.size()) IndexOutOfBounds(index);
        return FList[static_cast<size_t>(index)];
    }
    TField* operator[](int index) const { return Fields(index); }
    int IndexOf(const TField* field) const;
    // By name ignoring case; null when absent.
    TField* FindField(StringView name) const;
    // EDatabaseError "Field '%s' not found" when absent.
    TField* FieldByName(StringView name) const;
    TField* FieldByNumber(int fieldNo) const;
    void Add(TField* field) {
        FList.push_back(field);
        field->FDataSet = FDataSet;
    }
    void Remove(TField* field);
    void Clear();
    void SetFieldIndex(TField* field, int index);
    auto begin() const { return FList.begin(); }
    auto end() const { return FList.end(); }

private:
    friend class TDataSet;
    // Takes every field out of the list, as Remove does, without freeing any.
    void RemoveAll();
    [[noreturn]] static void IndexOutOfBounds(int index);
    TDataSet* FDataSet;
    std::vector<TField*> FList;
};

class TFieldDef : public TPersistent {
    PLATFORM_CLASS(TFieldDef, TPersistent)
    TFieldDef(TFieldDefs* owner, const String& name, TFieldType dataType, int size, bool required,
              int fieldNo);
    ~TFieldDef() override;

    TFieldDefs* GetCollection() const { return FOwner; }
    TDataSet* GetDataSet() const;
    const String& GetName() const { return FName; }
    void SetName(const String& value) {
        FName = value;
        Changed();
    }
    TFieldType GetDataType() const { return FDataType; }
    void SetDataType(TFieldType value) {
        FDataType = value;
        Changed();
    }
    int GetSize() const { return FSize; }
    void SetSize(int value) {
        FSize = value;
        Changed();
    }
    int GetPrecision() const { return FPrecision; }
    void SetPrecision(int value) {
        FPrecision = value;
        Changed();
    }
    int GetFieldNo() const { return FFieldNo; }
    void SetFieldNo(int value) {
        FFieldNo = value;
        Changed();
    }
    TFieldAttributes GetAttributes() const { return FAttributes; }
    void SetAttributes(TFieldAttributes value) {
        FAttributes = value;
        Changed();
    }
    bool GetRequired() const { return (FAttributes & faRequired) != 0; }
    void SetRequired(bool value);
    bool GetInternalCalcField() const { return fInternalCalcField; }
    void SetInternalCalcField(bool value) {
        fInternalCalcField = value;
        Changed();
    }
    // Child definitions of ftADT and ftArray; made on first use.
    TFieldDefs* GetChildDefs();
    bool HasChildDefs() const;
    TFieldDef* GetParentDef() const;
    TFieldClass GetFieldClass() const;
    // A field of the definition's class, type, name and size, in the dataset.
    TField* CreateField(TComponent* owner, TObjectField* parentField = nullptr,
                        const String& fieldName = String(), bool createChildren = true);
    // Gives a field of the definition's class (`fieldClass`) its name, type, size, flags and
    // precision, as CreateField does a new one.
    void InitField(TField* field, TFieldClass fieldClass, const String& fieldName) const;
    void Assign(const TPersistent* source) override;

private:
    friend class TFieldDefs;
    friend class TField;
    // Counted by the collection, so that a reader can tell the definitions are as it saw them.
    void Changed();
    // The part of InitField that an open of a taken-back field gives again: size, required,
    // read-only and kind.
    void InitFlags(TField* field) const;

    TFieldDefs* FOwner;
    String FName;
    TFieldType FDataType;
    int FSize;
    int FPrecision = 0;
    int FFieldNo;
    TFieldAttributes FAttributes = 0;
    bool fInternalCalcField = false;
    std::unique_ptr<TFieldDefs> fChildDefs;
};

class TFieldDefs : public TPersistent {
    PLATFORM_CLASS(TFieldDefs, TPersistent)
    explicit TFieldDefs(TDataSet* dataSet, TFieldDef* parentDef = nullptr)
        : FDataSet(dataSet), fParentDef(parentDef) {}
    ~TFieldDefs() override;

    TDataSet* GetDataSet() const { return FDataSet; }
    TFieldDef* GetParentDef() const { return fParentDef; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TFieldDef* Items(int index) const {  // EListError out of range
        if (static_cast<unsigned>(index) >= FItems.size()) IndexOutOfBounds(index);
        return FItems[static_cast<size_t>(index)].get();
    }
    TFieldDef* operator[](int index) const { return Items(index); }
    // FieldNo 0 numbers the definition after the last one.
    TFieldDef* Add(const String& name, TFieldType dataType, int size = 0, bool required = false,
                   int fieldNo = 0);
    TFieldDef* AddFieldDef();
    int IndexOf(StringView name) const;
    TFieldDef* Find(StringView name) const;  // EDatabaseError "Field '%s' not found"
    bool Contains(StringView name) const { return IndexOf(name) >= 0; }
    void Clear();
    // Up to date with the dataset's structure; Update asks the dataset to rebuild them.
    bool GetUpdated() const { return fUpdated; }
    void SetUpdated(bool value) { fUpdated = value; }
    void Update();
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int GetUpdateCount() const { return FUpdateCount; }
    void Assign(const TPersistent* source) override;
    // Grows with every change of a definition, of the list or of any child definitions: the
    // same count means the very definitions with the same values.
    uint64_t GetChangeCount() const { return fChangeCount; }

private:
    friend class TFieldDef;
    void NoteChange();
    [[noreturn]] static void IndexOutOfBounds(int index);
    TDataSet* FDataSet;
    TFieldDef* fParentDef;
    std::vector<std::unique_ptr<TFieldDef>> FItems;
    bool fUpdated = false;
    int FUpdateCount = 0;
    uint64_t fChangeCount = 0;
};

// Every definition, children included, in order, each under its full name: "OBJ.X" for an
// attribute, "ARR[0]" for an element. A definition marked faUnNamed lends no prefix to its
// children, whose own names then carry the path.
class TFieldDefList : public TObject {
    PLATFORM_CLASS(TFieldDefList, TObject)
    TFieldDefList() = default;
    void Update(TFieldDefs* fieldDefs);
    int Count() const { return static_cast<int>(fItems.size()); }
    TFieldDef* FieldDefs(int index) const;   // EListError out of range
    const String& Strings(int index) const;  // the full name; EListError out of range
    int IndexOf(StringView name) const;      // ignoring case; -1 when absent
    TFieldDef* Find(StringView name) const;  // null when absent
    // Grows with every Update: the same version means the same entries.
    uint64_t GetVersion() const { return fVersion; }

private:
    void AddLevel(TFieldDefs* fieldDefs, const String& prefix, bool arrayElements);

    struct Item {
        String Name;
        TFieldDef* Def;
    };
    std::vector<Item> fItems;
    uint64_t fVersion = 0;
};

class TIndexDef : public TPersistent {
    PLATFORM_CLASS(TIndexDef, TPersistent)
    TIndexDef(const String& name, const String& fields, TIndexOptions options)
        : FName(name), FFields(fields), FOptions(options) {}
    const String& GetName() const { return FName; }
    void SetName(const String& value) { FName = value; }
    // Field names separated by ";".
    const String& GetFields() const { return FFields; }
    void SetFields(const String& value) { FFields = value; }
    TIndexOptions GetOptions() const { return FOptions; }
    void SetOptions(TIndexOptions value) { FOptions = value; }
    const String& GetExpression() const { return FExpression; }
    void SetExpression(const String& value) { FExpression = value; }
    const String& GetCaseInsFields() const { return fCaseInsFields; }
    void SetCaseInsFields(const String& value) { fCaseInsFields = value; }
    const String& GetDescFields() const { return fDescFields; }
    void SetDescFields(const String& value) { fDescFields = value; }
    const String& GetSource() const { return fSource; }
    void SetSource(const String& value) { fSource = value; }
    void Assign(const TPersistent* source) override;

private:
    String FName;
    String FFields;
    TIndexOptions FOptions;
    String FExpression;
    String fCaseInsFields;
    String fDescFields;
    String fSource;
};

class TIndexDefs : public TPersistent {
    PLATFORM_CLASS(TIndexDefs, TPersistent)
    explicit TIndexDefs(TDataSet* dataSet) : FDataSet(dataSet) {}
    TDataSet* GetDataSet() const { return FDataSet; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TIndexDef* Items(int index) const;
    TIndexDef* Add(const String& name, const String& fields, TIndexOptions options);
    TIndexDef* Find(StringView name) const;  // EDatabaseError "Index '%s' not found"
    int IndexOf(StringView name) const;
    // The index whose leading fields are `fields` (ignoring case); null when none. With
    // caseInsensitive only indexes marked ixCaseInsensitive qualify.
    TIndexDef* GetIndexForFields(StringView fields, bool caseInsensitive) const;
    void Clear() { FItems.clear(); }
    bool GetUpdated() const { return fUpdated; }
    void SetUpdated(bool value) { fUpdated = value; }

private:
    TDataSet* FDataSet;
    std::vector<std::unique_ptr<TIndexDef>> FItems;
    bool fUpdated = false;
};

// Next name of a ";"-separated list from `pos` (0-based), blanks trimmed; `pos` moves past
// the separator. Empty at the end of the list.
String ExtractFieldName(StringView fields, size_t& pos);
// The same name as a view into `fields`, for callers that only look it up.
StringView ExtractFieldNameView(StringView fields, size_t& pos);

}  // namespace platform
