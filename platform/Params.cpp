// TParam and TParams: typed parameter values, the collection and the scan of parameter
// references in SQL text.

#include "platform/Params.h"

#include <algorithm>

#include "platform/DataSet.h"
#include "platform/Fields.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {

namespace {

bool IsTextType(TFieldType type) {
    switch (type) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftFixedWideChar:
        case ftMemo:
        case ftFmtMemo:
        case ftWideMemo:
        case ftOraClob:
            return true;
        default:
            return false;
    }
}

// The type of an array variant carries the array flag beside the element type, so the mask is
// needed before comparing with varByte. Byte arrays are how this unit holds binary values.
bool IsByteArray(const Variant& value) {
    return value.IsArray() && (value.Type() & varTypeMask) == varByte;
}

// The variant type a text given to SetText becomes for a parameter type; varEmpty keeps
// the text.
TVarType VarTypeForText(TFieldType type) {
    switch (type) {
        case ftSmallint:
            return varSmallint;
        case ftInteger:
        case ftAutoInc:
            return varInteger;
        case ftWord:
            return varWord;
        case ftShortint:
            return varShortInt;
        case ftByte:
            return varByte;
        case ftLongWord:
            return varLongWord;
        case ftLargeint:
            return varInt64;
        case ftBoolean:
            return varBoolean;
        case ftFloat:
        case ftExtended:
            return varDouble;
        case ftSingle:
            return varSingle;
        case ftCurrency:
        case ftBCD:
            return varCurrency;
        case ftFMTBcd:
            return varFMTBcd;
        case ftDate:
        case ftTime:
        case ftDateTime:
            return varDate;
        case ftTimeStamp:
            return varSQLTimeStamp;
        case ftTimeStampOffset:
            return varSQLTimeStampOffset;
        default:
            return varEmpty;
    }
}

// Digits may come first, so :1 is a parameter, and the dot makes :a.b one name. Everything from
// 0x80 up is accepted, which lets letters outside ASCII and both halves of a surrogate pair
// through.
bool IsParamNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'$' || c == u'#' || c == u'.' || c >= 0x80;
}

}  // namespace

// Used by SetValue to give an untyped parameter its type from the first real value. It is not the
// inverse of VarTypeForText: ftCurrency becomes varCurrency there, but varCurrency comes back as
// ftBCD here.
TFieldType FieldTypeOfVarType(TVarType type) {
    // Only an array of bytes stands for one value, a blob; an array of anything else has no field
    // type.
    if ((type & varArray) != 0) return (type & varTypeMask) == varByte ? ftBlob : ftUnknown;
    switch (type & varTypeMask) {
        case varSmallint:
            return ftSmallint;
        case varInteger:
            return ftInteger;
        case varSingle:
            return ftSingle;
        case varDouble:
            return ftFloat;
        case varCurrency:
            return ftBCD;
        // A date variant does not tell a date from a time, so the widest type is chosen; SetAsDate
        // and SetAsTime set the narrower one explicitly.
        case varDate:
            return ftDateTime;
        case varOleStr:
        case varUString:
            return ftWideString;
        case varBoolean:
            return ftBoolean;
        case varShortInt:
            return ftShortint;
        case varByte:
            return ftByte;
        case varWord:
            return ftWord;
        case varLongWord:
            return ftLongWord;
        case varInt64:
        // The 64-bit integer parameter: the value stays unsigned, above 2^63 - 1 included.
        case varUInt64:
            return ftLargeint;
        case varString:
            return ftString;
        case varSQLTimeStamp:
            return ftTimeStamp;
        case varSQLTimeStampOffset:
            return ftTimeStampOffset;
        case varFMTBcd:
            return ftFMTBcd;
        default:
            return ftUnknown;
    }
}

// ---------------------------------------------------------------------------------------
// TParam

TParam::TParam(TParams* collection, TParamType paramType) : FParamType(paramType) {
    // Joining a collection also hands over ownership: the collection deletes its parameters in
    // Clear and Delete.
    if (collection) collection->AddParam(this);
}

TParam::~TParam() {
    // Detach only unlinks and sends no change notification, unlike RemoveParam. Clear and Delete
    // null fCollection beforehand, so this step runs just for a parameter deleted directly.
    if (fCollection) fCollection->Detach(this);
}

int TParam::GetIndex() const {
    if (!fCollection) return -1;
    auto it = std::find(fCollection->FItems.begin(), fCollection->FItems.end(), this);
    return static_cast<int>(it - fCollection->FItems.begin());
}

TPersistent* TParam::GetOwner() const {
    return fCollection;
}

// An equal name, compared with case, returns early and notifies no one. A real change reports this
// one parameter, where adding or removing reports null for the whole list.
void TParam::SetName(const String& value) {
    if (FName == value) return;
    FName = value;
    if (fCollection) fCollection->Changed(this);
}

void TParam::SetDataType(TFieldType value) {
    FDataType = value;
}

// Leaves the data type and fBound alone. Callers that mean "bound to null" set fBound themselves
// afterwards.
void TParam::Clear() {
    FData = Variant::Null();
}

Variant TParam::GetValue() const {
    return FData.IsEmpty() ? Variant::Null() : FData;
}

// Empty and Null differ here: Empty unbinds the parameter, Null binds it to a null, and both are
// stored as Null. The type is inferred only while it is unknown, so an integer 5 given to a fresh
// parameter makes it ftInteger, and a text set later leaves that type in place.
void TParam::SetValue(const Variant& value) {
    if (GetDataType() == ftUnknown && !value.IsNull() && !value.IsEmpty())
        SetDataType(FieldTypeOfVarType(value.Type()));
    fBound = !value.IsEmpty();
    FData = value.IsEmpty() ? Variant::Null() : value;
}

// The type goes first: once it is known, SetValue does not infer another from the variant. This is
// what keeps ftDate from turning into ftDateTime, or ftMemo into a plain string type.
void TParam::SetTypedValue(TFieldType type, const Variant& value) {
    SetDataType(type);
    SetValue(value);
}

String TParam::GetAsString() const {
    if (GetIsNull()) return String();
    Variant value = GetValue();
    if (GetDataType() == ftBoolean) return value.AsBoolean() ? u"True" : u"False";
    // The detour through GetAsAnsiString cannot loop: that method handles byte arrays itself and
    // comes back to GetAsString only for other values.
    if (IsByteArray(value)) return AnsiToUnicode(GetAsAnsiString());
    return VarToStr(value);
}

// A parameter already declared as some kind of text, such as ftMemo or ftWideString, keeps its
// type; any other type, ftInteger included, is replaced by ftString.
void TParam::SetAsString(const String& value) {
    TFieldType type = IsTextType(GetDataType()) ? GetDataType() : ftString;
    SetTypedValue(type, Variant(value));
}

// Byte arrays and varString values are returned byte for byte, with zero bytes kept because the
// length is passed along. Other values are turned into text first and then narrowed.
AnsiString TParam::GetAsAnsiString() const {
    if (GetIsNull()) return AnsiString();
    Variant value = GetValue();
    if (IsByteArray(value)) {
        size_t size = VarArrayDataSize(value);
        const auto* data = static_cast<const char*>(VarArrayLock(value));
        return AnsiString(data, size);
    }
    if (value.Type() == varString) return value.AsAnsiString();
    return UnicodeToAnsi(GetAsString());
}

void TParam::SetAsAnsiString(const AnsiString& value) {
    SetTypedValue(GetDataType() == ftFixedChar ? ftFixedChar : ftString, Variant(value));
}

String TParam::GetAsWideString() const {
    return GetAsString();
}

void TParam::SetAsWideString(const String& value) {
    SetTypedValue(GetDataType() == ftFixedWideChar ? ftFixedWideChar : ftWideString,
                  Variant(value));
}

// Built on GetAsAnsiString, so a value that is not binary yields the bytes of its narrow text: the
// integer 12 gives the two characters 1 and 2, not its memory image.
std::vector<uint8_t> TParam::GetAsBytes() const {
    if (GetIsNull()) return {};
    AnsiString bytes = GetAsAnsiString();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void TParam::SetAsBytes(const std::vector<uint8_t>& value) {
    TFieldType type = GetDataType();
    // Binary and blob types are kept, so bytes given to a declared ftBlob stay a blob; everything
    // else becomes ftVarBytes.
    if (type != ftBytes && type != ftVarBytes && !IsBlobFieldType(type)) type = ftVarBytes;
    SetTypedValue(type, VarArrayOfBytes(value.data(), value.size()));
}

int32_t TParam::GetAsInteger() const {
    return GetIsNull() ? 0 : GetValue().AsInteger();
}

void TParam::SetAsInteger(int32_t value) {
    SetTypedValue(ftInteger, Variant(value));
}

void TParam::SetAsSmallInt(int16_t value) {
    SetTypedValue(ftSmallint, Variant(value));
}

void TParam::SetAsWord(uint16_t value) {
    SetTypedValue(ftWord, Variant(value));
}

void TParam::SetAsShortInt(int8_t value) {
    SetTypedValue(ftShortint, Variant(static_cast<signed char>(value)));
}

void TParam::SetAsByte(uint8_t value) {
    SetTypedValue(ftByte, Variant(static_cast<unsigned char>(value)));
}

uint32_t TParam::GetAsLongWord() const {
    if (GetIsNull()) return 0;
    int64_t value = GetValue().AsInt64();
    // The value is read as 64 bits so that both ends can be checked before narrowing: 4294967295
    // passes, while -1 and 4294967296 raise the overflow error instead of wrapping.
    if (value < 0 || value > UINT32_MAX)
        throw EVariantOverflowError(u"Overflow while converting variant of type (" +
                                    VarTypeAsText(GetValue().Type()) + u") into type (LongWord)");
    return static_cast<uint32_t>(value);
}

void TParam::SetAsLongWord(uint32_t value) {
    SetTypedValue(ftLongWord, Variant(value));
}

int64_t TParam::GetAsLargeInt() const {
    return GetIsNull() ? 0 : GetValue().AsInt64();
}

void TParam::SetAsLargeInt(int64_t value) {
    // Which built-in type int64_t names depends on the platform, so the cast settles on one type
    // for the Variant constructor.
    SetTypedValue(ftLargeint, Variant(static_cast<long long>(value)));
}

double TParam::GetAsFloat() const {
    return GetIsNull() ? 0.0 : GetValue().AsDouble();
}

void TParam::SetAsFloat(double value) {
    SetTypedValue(ftFloat, Variant(value));
}

void TParam::SetAsSingle(float value) {
    SetTypedValue(ftSingle, Variant(value));
}

Currency TParam::GetAsCurrency() const {
    return GetIsNull() ? Currency{} : GetValue().AsCurrency();
}

void TParam::SetAsCurrency(Currency value) {
    SetTypedValue(ftCurrency, Variant(value));
}

// Stores the same currency variant as SetAsCurrency; only the field type differs.
void TParam::SetAsBCD(Currency value) {
    SetTypedValue(ftBCD, Variant(value));
}

TBcd TParam::GetAsFMTBCD() const {
    return GetIsNull() ? NullBcd() : GetValue().AsBcd();
}

void TParam::SetAsFMTBCD(const TBcd& value) {
    SetTypedValue(ftFMTBcd, Variant(value));
}

bool TParam::GetAsBoolean() const {
    return GetIsNull() ? false : GetValue().AsBoolean();
}

void TParam::SetAsBoolean(bool value) {
    SetTypedValue(ftBoolean, Variant(value));
}

TDateTime TParam::GetAsDateTime() const {
    return GetIsNull() ? TDateTime(0) : VarToDateTime(GetValue());
}

void TParam::SetAsDateTime(TDateTime value) {
    SetTypedValue(ftDateTime, Variant::FromDateTime(value));
}

void TParam::SetAsDate(TDateTime value) {
    SetTypedValue(ftDate, Variant::FromDateTime(value));
}

void TParam::SetAsTime(TDateTime value) {
    SetTypedValue(ftTime, Variant::FromDateTime(value));
}

TSQLTimeStamp TParam::GetAsSQLTimeStamp() const {
    return GetIsNull() ? NullSQLTimeStamp : GetValue().AsSQLTimeStamp();
}

void TParam::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
    SetTypedValue(ftTimeStamp, Variant(value));
}

TSQLTimeStampOffset TParam::GetAsSQLTimeStampOffset() const {
    return GetIsNull() ? NullSQLTimeStampOffset : GetValue().AsSQLTimeStampOffset();
}

void TParam::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& value) {
    SetTypedValue(ftTimeStampOffset, Variant(value));
}

void TParam::SetAsBlob(const std::vector<uint8_t>& value) {
    SetTypedValue(ftBlob, VarArrayOfBytes(value.data(), value.size()));
}

void TParam::SetAsMemo(const String& value) {
    SetTypedValue(ftMemo, Variant(value));
}

// Turns text into a value of the declared type: with ftInteger, "42" is stored as the integer 42
// and an empty text as a bound null. Types for which VarTypeForText answers varEmpty keep the text
// itself, and there an empty text stays an empty text rather than a null.
void TParam::SetText(const String& value) {
    if (GetDataType() == ftUnknown) SetDataType(ftString);
    TVarType target = VarTypeForText(GetDataType());
    if (target == varEmpty) {
        SetValue(Variant(value));
        return;
    }
    if (value.empty()) {
        Clear();
        // Clear does not touch the flag, and an empty text still counts as a value that was given.
        fBound = true;
        return;
    }
    // Converted before anything is stored, so a bad text leaves the old value.
    SetValue(VarAsType(Variant(value), target));
}

// The field must not be null. Its name is taken last, so a change notification caused by the new
// name finds the type and value already in place.
void TParam::AssignField(const TField* field) {
    AssignFieldValue(field, field->GetAsVariant());
    SetName(field->GetFieldName());
}

// Takes the description from the field but the value from the caller, so a value other than the
// field's present one can be bound with the same type, size and precision.
void TParam::AssignFieldValue(const TField* field, const Variant& value) {
    SetDataType(field->GetDataType());
    switch (field->GetDataType()) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftFixedWideChar:
        case ftBytes:
        case ftVarBytes:
        case ftGuid:
            // Size is copied just for types listed here; for the others the parameter keeps the
            // size it had.
            SetSize(field->GetSize());
            break;
        default:
            break;
    }
    if (auto* bcd = dynamic_cast<const TBCDField*>(field)) {
        SetPrecision(bcd->GetPrecision());
        // For these decimal fields the size is the number of digits after the point, so it becomes
        // the scale and not the parameter's size.
        SetNumericScale(bcd->GetSize());
    } else if (auto* fmt = dynamic_cast<const TFMTBCDField*>(field)) {
        SetPrecision(fmt->GetPrecision());
        SetNumericScale(fmt->GetSize());
    }
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
        // A null taken from a field is a deliberate value, so the parameter counts as bound.
        fBound = true;
    } else {
        SetValue(value);
    }
}

void TParam::Assign(const TPersistent* source) {
    if (auto* param = dynamic_cast<const TParam*>(source)) {
        if (param == this) return;
        SetName(param->GetName());
        // The type precedes the value so that SetValue infers nothing; a source of unknown type
        // that holds a value is the exception and gets its type inferred again.
        SetDataType(param->GetDataType());
        FParamType = param->FParamType;
        SetSize(param->GetSize());
        FPrecision = param->FPrecision;
        fNumericScale = param->fNumericScale;
        if (param->GetIsNull())
            Clear();
        else
            SetValue(param->GetValue());
        // Copied after the value, because SetValue sets the flag itself and Clear leaves the old
        // one; an unbound source must give an unbound copy.
        fBound = param->fBound;
        return;
    }
    if (auto* field = dynamic_cast<const TField*>(source)) {
        AssignField(field);
        return;
    }
    // The base asks the source to copy itself through AssignTo, and raises EConvertError for a
    // null source.
    TPersistent::Assign(source);
}

// The reverse direction of Assign, reached when the base TPersistent::Assign of a field hands the
// work to its source. An unset parameter writes Null to the field.
void TParam::AssignTo(TPersistent* dest) const {
    if (auto* field = dynamic_cast<TField*>(dest)) {
        field->SetAsVariant(GetValue());
        return;
    }
    TPersistent::AssignTo(dest);
}

// Names are compared with case here, although FindParam ignores it. Size, precision and scale take
// no part, and two nulls are equal without their values being compared.
bool TParam::IsEqual(const TParam* other) const {
    if (!other) return false;
    if (GetName() != other->GetName() || GetDataType() != other->GetDataType() ||
        FParamType != other->FParamType || GetBound() != other->GetBound() ||
        GetIsNull() != other->GetIsNull())
        return false;
    return GetIsNull() || VarSameValue(GetValue(), other->GetValue());
}

// ---------------------------------------------------------------------------------------
// TParams

TParams::~TParams() {
    FUpdateCount = 1;  // no notifications from a dying collection
    Clear();
}

TDataSet* TParams::GetDataSet() const {
    return dynamic_cast<TDataSet*>(FOwner);
}

TParam* TParams::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(Format(u"List index out of bounds (%d)", {index}));
    return FItems[index];
}

TParam* TParams::Add() {
    TParam* param = NewItem();
    AddParam(param);
    return param;
}

// The update section merges the notifications of adding and naming into one, sent when the
// parameter is complete. The result belongs to the collection.
TParam* TParams::CreateParam(TFieldType fieldType, const String& name, TParamType paramType) {
    auto update = UpdateSection(*this);
    TParam* param = Add();
    param->SetName(name);
    param->SetParamType(paramType);
    param->SetDataType(fieldType);
    return param;
}

// A parameter lives in at most one collection: it leaves the old one, which is notified, before it
// joins this one. Adding it twice to the same collection does nothing.
void TParams::AddParam(TParam* param) {
    if (!param || param->fCollection == this) return;
    if (param->fCollection) param->fCollection->RemoveParam(param);
    FItems.push_back(param);
    param->fCollection = this;
    Changed(nullptr);
}

void TParams::Detach(TParam* param) {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), param), FItems.end());
    param->fCollection = nullptr;
}

void TParams::RemoveParam(TParam* param) {
    if (!param || param->fCollection != this) return;
    Detach(param);
    Changed(nullptr);
}

void TParams::Delete(int index) {
    TParam* param = Items(index);
    // Unlinked first, so listeners are told while the parameter still exists and its destructor
    // finds no collection to detach from.
    RemoveParam(param);
    delete param;
}

void TParams::Clear() {
    if (FItems.empty()) return;
    std::vector<TParam*> items;
    // The list is emptied before anything is deleted, and each back pointer is cleared, so no
    // destructor erases from the vector being walked. Listeners hear once, after the last
    // deletion.
    items.swap(FItems);
    for (TParam* param : items) {
        param->fCollection = nullptr;
        delete param;
    }
    Changed(nullptr);
}

// Sections nest: with a count of 2 the first call only lowers it to 1, and the second sends one
// Update for the whole collection. A call without an open section is ignored.
void TParams::EndUpdate() {
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0) Update(nullptr);
}

void TParams::Changed(TParam* item) {
    if (FUpdateCount == 0) Update(item);
}

// Returns the first match ignoring case, so later parameters of the same name can be reached only
// by index.
TParam* TParams::FindParam(StringView name) const {
    for (TParam* param : FItems)
        if (SameText(param->GetName(), name)) return param;
    return nullptr;
}

TParam* TParams::ParamByName(StringView name) const {
    TParam* param = FindParam(name);
    if (!param) DatabaseErrorFmt(dbmsg::ParameterNotFound, String(name), GetDataSet());
    return param;
}

// Appends to the list without clearing it. ExtractFieldName moves pos forward, which is what ends
// the loop, and empty pieces between names are skipped.
void TParams::GetParamList(std::vector<TParam*>& list, StringView paramNames) const {
    size_t pos = 0;
    while (pos < paramNames.size()) {
        String name = ExtractFieldName(paramNames, pos);
        if (!name.empty()) list.push_back(ParamByName(name));
    }
}

Variant TParams::GetParamValues(StringView paramNames) const {
    std::vector<TParam*> list;
    GetParamList(list, paramNames);
    // One name answers the bare value; two names answer a variant array with indexes 0 and 1, in
    // the order the names were given.
    if (list.size() == 1) return list[0]->GetValue();
    Variant result = VarArrayCreate({0, static_cast<int32_t>(list.size()) - 1}, varVariant);
    for (size_t i = 0; i < list.size(); ++i)
        VarArrayPut(result, list[i]->GetValue(), {static_cast<int32_t>(i)});
    return result;
}

void TParams::SetParamValues(StringView paramNames, const Variant& value) {
    std::vector<TParam*> list;
    GetParamList(list, paramNames);
    // A byte array counts as one binary value and goes whole into a single parameter. Another kind
    // of array is spread by element even for one name, which then receives the first element.
    if (list.size() == 1 && !(value.IsArray() && !IsByteArray(value))) {
        list[0]->SetValue(value);
        return;
    }
    if (!value.IsArray() || VarArrayDimCount(value) != 1)
        throw EVariantTypeCastError(u"Several parameters need a variant array of values");
    int32_t low = VarArrayLowBound(value, 1);
    int64_t count = VarArrayElementCount(value);
    // Checked before the first store, so an array that is too short changes no parameter. Surplus
    // values are ignored.
    if (count < static_cast<int64_t>(list.size()))
        throw EVariantBadIndexError(u"Variant array has fewer values than parameters");
    // Counts from the array's own lower bound: with bounds 1 to 3 and two parameters, elements 1
    // and 2 are used.
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->SetValue(VarArrayGet(value, {low + static_cast<int32_t>(i)}));
}

// Matches by name, not position, and skips names this collection lacks. A match takes over the
// source's type, direction, size and bound flag along with its value.
void TParams::AssignValues(const TParams* source) {
    if (!source) return;
    for (TParam* from : *source)
        if (TParam* to = FindParam(from->GetName())) to->Assign(from);
}

// Compared position by position, so the same parameters in another order are not equal.
bool TParams::IsEqual(const TParams* other) const {
    if (other == this) return true;
    if (!other || other->Count() != Count()) return false;
    for (int i = 0; i < Count(); ++i)
        if (!FItems[i]->IsEqual(other->FItems[i])) return false;
    return true;
}

void TParams::Assign(const TPersistent* source) {
    if (auto* params = dynamic_cast<const TParams*>(source)) {
        // Without this test, Clear would delete the very parameters about to be copied.
        if (params == this) return;
        {
            auto update = UpdateSection(*this);
            Clear();
            for (TParam* from : *params) Add()->Assign(from);
        }
        return;
    }
    TPersistent::Assign(source);
}

// Copies the text while collecting parameter names outside quotes. With marks, "a = :x and b =
// ':y' and c::int" becomes "a = ? and b = ':y' and c::int" and yields the single name x. Each
// occurrence gets its own mark, even when a name repeats. Without doCreate the collection is left
// untouched.
String TParams::ParseSQL(StringView sql, bool doCreate, bool replaceWithMarks) {
    std::vector<String> names;
    String result;
    result.reserve(sql.size());
    char16_t quote = 0;
    size_t i = 0;
    const size_t n = sql.size();
    while (i < n) {
        char16_t c = sql[i];
        if (quote) {
            // A doubled quote closes and reopens the literal, so it needs no special case.
            if (c == quote) quote = 0;
            result += c;
            ++i;
            continue;
        }
        if (c == u'\'' || c == u'"' || c == u'`') {
            // Remembers which quote opened the literal, so the other kinds, and colons, are plain
            // text until the same one returns.
            quote = c;
            result += c;
            ++i;
            continue;
        }
        if (c != u':') {
            result += c;
            ++i;
            continue;
        }
        if (i + 1 < n && sql[i + 1] == u':') {
            // "::" (a cast in some dialects) is never a parameter; copy the whole run.
            size_t end = i;
            while (end < n && sql[end] == u':') ++end;
            result.append(sql.substr(i, end - i));
            i = end;
            continue;
        }
        size_t start = i + 1;
        size_t end = start;
        String name;
        if (start < n && (sql[start] == u'"' || sql[start] == u'`' || sql[start] == u'[')) {
            char16_t close = sql[start] == u'[' ? u']' : sql[start];
            size_t closing = sql.find(close, start + 1);
            // Requires at least one character between the delimiters. For :"a b" at position 0,
            // start is 1 and closing is 5, so the name is the three characters from 2 and end
            // becomes 6.
            if (closing != StringView::npos && closing > start + 1) {
                name = String(sql.substr(start + 1, closing - start - 1));
                end = closing + 1;
            }
        } else {
            while (end < n && IsParamNameChar(sql[end])) ++end;
            name = String(sql.substr(start, end - start));
        }
        if (name.empty()) {
            // A lone colon (":=", ": x", an unterminated quoted name) stays as it is.
            result += c;
            ++i;
            continue;
        }
        // Repeats are kept here and dropped only when parameters are created.
        names.push_back(std::move(name));
        if (replaceWithMarks)
            result += u'?';
        else
            result.append(sql.substr(i, end - i));
        i = end;
    }
    if (doCreate) {
        {
            auto update = UpdateSection(*this);
            // The old parameters go with their values and types; nothing is carried over to new
            // ones of the same name.
            Clear();
            for (const String& name : names)
                if (!FindParam(name)) CreateParam(ftUnknown, name, ptInput);
        }
    }
    return result;
}

}  // namespace platform
