/*
 * Keeps the values a statement binds, either one value per parameter or a whole DML array. A
 * single plain value lives in the base TParam, a single BLOB in FParamObject, and the rows of an
 * array in the variant array FDataPtr, where BLOBs are counted references. Data type and value
 * count decide which storage is live, so SetDataType and SetValueCount release or move the
 * contents when they change. Setters on the parameter work on the single value, while
 * TDAParamValue addresses one row and passes the call to the parameter when there is no array. The
 * last part streams parameters and parameter lists, checking stored values before they are used.
 */
#include "components/access/DBAccessParams.h"

#include <algorithm>
#include <limits>

#include "driver/CRAccess.h"
#include "foundation/MemData.h"
#include "platform/Collections.h"
#include "platform/DateUtils.h"
#include "platform/Fields.h"
#include "platform/Guards.h"
#include "platform/Streams.h"
#include "platform/TextConvert.h"

namespace dal {

using namespace platform;

namespace {

constexpr const char16_t* DifferentDataType = u"The parameter has different data type";
constexpr const char16_t* NotAllowedForArray = u"Data type is not allowed for a DML array";
constexpr const char16_t* ArrayAsSingle = u"Can not access a DML array as a single value";
constexpr const char16_t* ArrayIndexOutOfRange = u"Array index out of range";
constexpr const char16_t* DataTypeNotSupported = u"Data type is not supported";
// Memo fields this long or longer bind as plain text parameters.
constexpr int MemoAsStringSize = 256;

// The mask strips the array flag and leaves the element type. A byte array counts as one binary
// value throughout, not as a DML array.
bool IsByteArray(const Variant& value) {
    return value.IsArray() && (value.Type() & varTypeMask) == varByte;
}

// A byte array is copied as it is; another value goes through its ANSI text, so the string "AB"
// gives the two bytes 0x41 and 0x42.
std::vector<uint8_t> BytesOf(const Variant& value) {
    if (IsByteArray(value)) {
        const auto* data = static_cast<const uint8_t*>(VarArrayLock(value));
        return std::vector<uint8_t>(data, data + VarArrayDataSize(value));
    }
    AnsiString text = value.AsAnsiString();
    return std::vector<uint8_t>(text.begin(), text.end());
}

Variant VarOfBytes(const std::vector<uint8_t>& bytes) {
    return VarArrayOfBytes(bytes.data(), bytes.size());
}

// The range is tested in 64 bits before narrowing: a stored 4294967297 is reported as invalid
// instead of turning into 1.
int StoredInt(const Variant& value, StringView name) {
    const int64_t number = StoredInteger(value, name);
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        InvalidStoredValue(name);
    return static_cast<int>(number);
}

// A platform field type up to `last`, or the library's own timestamp-with-offset type.
TFieldType StoredFieldType(const Variant& value, StringView name, TFieldType last) {
    // Types above ftSingle are refused, with ftLibTimeStampOffset as the one exception, and that
    // only when the caller's limit is not ftSingle. So the DataType property refuses it and
    // ExtDataType accepts it.
    const int64_t type = StoredInteger(value, name);
    if (type < ftUnknown || (type > ftSingle && (type != ftLibTimeStampOffset || last == ftSingle)))
        InvalidStoredValue(name);
    return static_cast<TFieldType>(type);
}

// The pointer is borrowed: no reference is added, and a plain value gives null.
TSharedObject* ObjectOf(const Variant& element) {
    return element.IsByRef() ? TSharedObject::FromVariant(element) : nullptr;
}

// Drops the element's object reference, leaving the element null.
void ReleaseElement(Variant& element) {
    if (TSharedObject* object = ObjectOf(element)) {
        // The element is null before the reference goes, so it never points to an object that may
        // just have been destroyed.
        element = Variant::Null();
        object->Free();
    }
}

// The parameter's type picks the part shown. A TDateTime of 1.5 is noon on 31 December 1899:
// ftDate shows the day, ftTime the noon, and ftDateTime both.
String DateText(TFieldType type, const Variant& value) {
    const TDateTime when = VarToDateTime(value);
    switch (type) {
        case ftDate:
            return DateToStr(when);
        case ftTime:
            return TimeToStr(when);
        default:
            return DateTimeToStr(when);
    }
}

bool IsDateType(TFieldType type) {
    return type == ftDate || type == ftTime || type == ftDateTime;
}

// The text stays UTF-16 until the writer puts it in the session's character set: through the
// code page it would lose every letter the code page lacks.
void StoreMemoText(TBlob* blob, const String& value) {
    // The old content goes before the flag changes, so that bytes in another encoding are not
    // taken for UTF-16.
    blob->Clear();
    blob->SetIsUnicode(true);
    blob->SetAsWideString(value);
}

}  // namespace

// ftOraBlob and ftOraClob are not in the set, so code here that tests with this function treats
// them as plain types, without a BLOB object of their own.
bool IsDAParamBlobType(TFieldType type) {
    return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo ||
           type == ftWideMemo;
}

// ---- TDAParam ----------------------------------------------------------------------------

TDAParam::TDAParam(TDAParams* collection, TParamType paramType) : TParam(collection, paramType) {
    // A new parameter counts as bound from the start, which also lets its value be streamed by
    // DefineProperties.
    SetBound(true);
}

// Covers both storages: the first call releases the BLOBs of an array and does nothing for a
// single value, the second releases the object of a single value.
TDAParam::~TDAParam() {
    FreeValueObjects();
    FreeObject();
}

TDAParams* TDAParam::Params() const {
    // Null for a parameter that stands alone or sits in a collection of another class; callers
    // have to test for it.
    return dynamic_cast<TDAParams*>(GetCollection());
}

bool TDAParam::IsBlobDataType(TFieldType type) const {
    return IsDAParamBlobType(type);
}

bool TDAParam::IsSharedObjectDataType(TFieldType type) const {
    return IsDAParamBlobType(type);
}

// The reference the new BLOB is born with belongs to FParamObject, and FreeObject gives it back.
void TDAParam::CreateObject() {
    FreeObject();
    FParamObject = new TBlob(IsUnicode());
}

// The member is null before the reference is released, so nothing run by the release finds the old
// pointer here.
void TDAParam::FreeObject() {
    TSharedObject::Release(std::exchange(FParamObject, nullptr));
}

// Releases the objects but keeps the array and its count; the affected elements become null. With
// a single value there is no array to walk.
void TDAParam::FreeValueObjects() {
    if (FValueCount < 2) return;
    for (int i = 0; i < FValueCount; ++i) ReleaseElement(ElementAt(i));
}

Variant& TDAParam::ElementAt(int index) {
    // An accessor kept past a shrink of the array may ask for a row that is gone.
    if (index < 0 || index >= FValueCount || fElements == nullptr)
        throw ERangeError(ArrayIndexOutOfRange);
    return fElements[index];
}

// Must run after each create or resize of the array, as the storage may have moved. The assertion
// proves that the elements lie side by side, which the index arithmetic of ElementAt needs: with
// three rows, the last must be at fElements + 2.
void TDAParam::FindElements() {
    fElements = VarArrayElementPtr(FDataPtr, {0});
    Assert(VarArrayElementPtr(FDataPtr, {FValueCount - 1}) == fElements + (FValueCount - 1));
}

// Valid only for a single value of a BLOB type; callers test IsBlobType first, and a parameter
// without its BLOB fails the assertion.
TBlob* TDAParam::Blob() const {
    auto* blob = dynamic_cast<TBlob*>(FParamObject);
    Assert(blob != nullptr);
    return blob;
}

void TDAParam::CheckSingle() const {
    if (FValueCount > 1) throw Exception(ArrayAsSingle);
}

// Asks the collection's mapping for the internal type and refuses codes from dtVariant upwards.
// Without a collection or a mapping there is nothing to judge by, so the type passes.
void TDAParam::CheckArrayType(TFieldType type) const {
    const TDAParams* params = Params();
    if (params == nullptr || !params->ArrayDataTypeOf()) return;
    if (params->ArrayDataTypeOf()(type) >= dtVariant) throw Exception(NotAllowedForArray);
}

// Objects are released while the old type is still set, because the type tells where they are.
// Setting the present type again returns early and keeps the value. An array keeps its row count
// here.
void TDAParam::SetDataType(TFieldType value) {
    const TFieldType old = GetDataType();
    if (value == old) return;
    if (FValueCount > 1) {
        CheckArrayType(value);
        if (IsBlobDataType(old)) FreeValueObjects();
    }
    if (IsBlobDataType(old)) FreeObject();
    TParam::SetDataType(value);
    FSubDataType = 0;
    // Keeps the rule that a single BLOB parameter has its object. In an array, ElementBlob makes
    // the BLOBs row by row when they are first written.
    if (IsBlobDataType(value) && FValueCount == 1) CreateObject();
}

// Handles three changes: one value to an array, array to array, and array back to one value. Row 0
// survives each of them, and a count below one is taken as one.
void TDAParam::SetValueCount(int value) {
    value = std::max(value, 1);
    if (value == FValueCount) return;
    if (FValueCount == 1) {
        // Tested before anything is moved, so a type that is not allowed leaves the single value
        // untouched.
        CheckArrayType(GetDataType());
        Variant first;
        if (IsBlobType() && FParamObject != nullptr)
            first = std::exchange(FParamObject, nullptr)->ToVariant();  // the reference moves
        else if (!TParam::GetIsNull())
            first = TParam::GetValue();
        FreeObject();
        FDataPtr = VarArrayCreate({0, value - 1}, varVariant);
        FValueCount = value;
        FindElements();
        // When the single value was null, the first element stays empty, which the accessor reads
        // as null too.
        ElementAt(0) = first;
        return;
    }
    if (value > 1) {
        // Rows past the new end give up their objects before the resize cuts them off. Going from
        // 5 to 3 releases rows 3 and 4 and sets the upper bound to 2; when the array grows, the
        // loop does not run.
        for (int i = value; i < FValueCount; ++i) ReleaseElement(ElementAt(i));
        VarArrayRedim(FDataPtr, value - 1);
        FValueCount = value;
        FindElements();
        return;
    }
    // The copy of the first element does not carry a reference of its own, hence the AddRef below
    // before all elements are released.
    Variant first = ElementAt(0);
    TSharedObject* object = ObjectOf(first);
    if (object != nullptr) object->AddRef();  // kept past the release of the elements
    FreeValueObjects();
    FDataPtr = Variant();
    fElements = nullptr;
    FValueCount = 1;
    // The extra reference taken above passes to FParamObject. A first row that never had a BLOB
    // gets an empty one, so that Blob() stays valid.
    if (IsBlobType()) {
        FreeObject();
        if (object != nullptr)
            FParamObject = object;
        else
            CreateObject();
        return;
    }
    TSharedObject::Release(object);
    TParam::StoreValue(first.IsEmpty() ? Variant::Null() : first);
}

// The parameter has one accessor, which is moved to the row asked for. A pointer obtained for row
// 0 addresses row 1 after a call for row 1, so two rows cannot be held at the same time.
TDAParamValue* TDAParam::NewParamValue(int index) {
    if (index < 0 || index >= FValueCount) throw ERangeError(ArrayIndexOutOfRange);
    if (!FParamValue) FParamValue = std::make_unique<TDAParamValue>(this);
    FParamValue->FIndex = index;
    return FParamValue.get();
}

// An array as a whole is never null; nulls are asked for row by row through TDAParamValue.
bool TDAParam::GetIsNull() const {
    if (FValueCount > 1) return false;
    if (IsBlobType()) return Blob()->IsNull();
    return TParam::GetIsNull();
}

// Also ends an array: the count returns to one before the remaining value is cleared, while the
// data type is kept.
void TDAParam::Clear() {
    SetValueCount(1);
    if (IsBlobType())
        Blob()->Clear();
    else
        TParam::Clear();
}

Variant TDAParam::GetValue() const {
    if (FValueCount > 1) return FDataPtr;
    if (IsBlobType()) return Variant(Blob()->GetAsString());
    return TParam::GetValue();
}

// Takes three forms: the parameter's own array by reference, one value (a byte array included), or
// an array with one element per row. An array replaces both the data type and the row count.
void TDAParam::SetValue(const Variant& value) {
    if (value.IsByRef()) {
        // Only this parameter's own array comes back by reference; it is already in place.
        Assert(value.Pointer() == &FDataPtr);
        return;
    }
    if (!value.IsArray() || IsByteArray(value)) {
        ToSingle();
        // Typed first, so that a value that makes the parameter a BLOB lands in its BLOB.
        if (GetDataType() == ftUnknown && !value.IsNull() && !value.IsEmpty())
            SetDataType(FieldTypeOfVarType(value.Type()));
        // The value's form decides how a BLOB is filled: bytes go in unchanged, text for a memo
        // type is kept as UTF-16, and text for a binary type goes through SetAsString.
        if (IsBlobType()) {
            if (value.IsNull() || value.IsEmpty())
                Blob()->Clear();
            else if (IsByteArray(value))
                Blob()->SetAsBytes(BytesOf(value));
            else if (GetDataType() != ftBlob && GetDataType() != ftGraphic &&
                     GetDataType() != ftOraBlob)
                StoreMemoText(Blob(), value.AsString());
            else
                Blob()->SetAsString(value.AsString());
        } else {
            TParam::SetValue(value);
        }
        // The BLOB branch writes past the base setter, so the bound flag has to be set here.
        SetBound(true);
        return;
    }
    // The source need not start at 0. With bounds 5 to 7, low is 5 and count is 3, and element 5
    // lands in row 0.
    const int low = VarArrayLowBound(value, 1);
    const int count = static_cast<int>(VarArrayElementCount(value));
    if ((value.Type() & varTypeMask) == varVariant) {
        // Elements of a variant array may differ in type, so the type is left open and the first
        // element that is not null sets it through the accessor.
        SetDataType(ftUnknown);
    } else {
        TFieldType type = ftUnknown;
        // Looks for the first element with a value, because nulls say nothing about the type; if
        // there is none the type stays unknown.
        for (int i = 0; i < count && type == ftUnknown; ++i) {
            Variant element = VarArrayGet(value, {low + i});
            if (!element.IsNull() && !element.IsEmpty()) type = FieldTypeOfVarType(element.Type());
        }
        SetDataType(type);
    }
    // The type is set before this call so that the array check judges the new type, not the old
    // one. An empty array leaves one value.
    SetValueCount(count);
    for (int i = 0; i < count; ++i) GetParamValue(i)->SetValue(VarArrayGet(value, {low + i}));
    SetBound(true);
}

String TDAParam::GetAsString() const {
    CheckSingle();
    return GetAsWideString();
}

// The narrow text types take the text converted to ANSI and so keep their type; other types go
// through the wide setter.
void TDAParam::SetAsString(const String& value) {
    const TFieldType type = GetDataType();
    if (type == ftString || type == ftFixedChar)
        SetAsAnsiString(UnicodeToAnsi(value));
    else
        SetAsWideString(value);
}

AnsiString TDAParam::GetAsAnsiString() const {
    CheckSingle();
    if (GetIsNull()) return AnsiString();
    if (IsBlobType()) return Blob()->GetAsAnsiString();
    // A date-time reads as its date alone here; the value itself keeps the time.
    if (GetDataType() == ftDate || GetDataType() == ftDateTime)
        return UnicodeToAnsi(DateToStr(TParam::GetAsDateTime()));
    return TParam::GetAsAnsiString();
}

// A wide text parameter keeps its type, and the ANSI text is widened for it. A BLOB takes the
// bytes directly and must be marked as bound here, because the base setter is not reached.
void TDAParam::SetAsAnsiString(const AnsiString& value) {
    ToSingle();
    const TFieldType type = GetDataType();
    if (IsBlobType()) {
        Blob()->SetAsAnsiString(value);
        SetBound(true);
    } else if (type == ftWideString || type == ftFixedWideChar) {
        SetAsWideString(AnsiToUnicode(value));
    } else {
        TParam::SetAsAnsiString(value);
    }
}

// Null reads as empty text. Date types are formatted by DateText, so unlike GetAsAnsiString a
// date-time shows its time as well.
String TDAParam::GetAsWideString() const {
    CheckSingle();
    if (GetIsNull()) return String();
    if (IsBlobType()) return Blob()->GetAsWideString();
    if (IsDateType(GetDataType())) return DateText(GetDataType(), TParam::GetValue());
    return TParam::GetAsString();
}

void TDAParam::SetAsWideString(const String& value) {
    ToSingle();
    if (IsBlobType()) {
        Blob()->SetAsWideString(value);
        SetBound(true);
        return;
    }
    // The value is UTF-16 from here on, so a fixed-length narrow type becomes its wide counterpart
    // before the text is stored.
    if (GetDataType() == ftFixedChar) SetDataType(ftFixedWideChar);
    TParam::SetAsWideString(value);
}

std::vector<uint8_t> TDAParam::GetAsBytes() const {
    CheckSingle();
    if (GetIsNull()) return {};
    if (IsBlobType()) return Blob()->GetAsBytes();
    return TParam::GetAsBytes();
}

void TDAParam::SetAsBytes(const std::vector<uint8_t>& value) {
    ToSingle();
    if (IsBlobType()) {
        Blob()->SetAsBytes(value);
        SetBound(true);
        return;
    }
    TParam::SetAsBytes(value);
}

int32_t TDAParam::GetAsInteger() const {
    CheckSingle();
    return TParam::GetAsInteger();
}

// The plain typed setters from here on share one pattern: ToSingle first, since the base class
// knows the single value alone, then the base setter. The getters among them call CheckSingle
// instead and raise for an array, so that reading never discards rows.
void TDAParam::SetAsInteger(int32_t value) {
    ToSingle();
    TParam::SetAsInteger(value);
}

void TDAParam::SetAsSmallInt(int16_t value) {
    ToSingle();
    TParam::SetAsSmallInt(value);
}

void TDAParam::SetAsWord(uint16_t value) {
    ToSingle();
    TParam::SetAsWord(value);
}

void TDAParam::SetAsShortInt(int8_t value) {
    ToSingle();
    TParam::SetAsShortInt(value);
}

void TDAParam::SetAsByte(uint8_t value) {
    ToSingle();
    TParam::SetAsByte(value);
}

void TDAParam::SetAsLongWord(uint32_t value) {
    ToSingle();
    TParam::SetAsLongWord(value);
}

int64_t TDAParam::GetAsLargeInt() const {
    CheckSingle();
    return TParam::GetAsLargeInt();
}

void TDAParam::SetAsLargeInt(int64_t value) {
    ToSingle();
    TParam::SetAsLargeInt(value);
}

double TDAParam::GetAsFloat() const {
    CheckSingle();
    return TParam::GetAsFloat();
}

void TDAParam::SetAsFloat(double value) {
    ToSingle();
    TParam::SetAsFloat(value);
}

void TDAParam::SetAsSingle(float value) {
    ToSingle();
    TParam::SetAsSingle(value);
}

void TDAParam::SetAsCurrency(Currency value) {
    ToSingle();
    TParam::SetAsCurrency(value);
}

void TDAParam::SetAsBCD(Currency value) {
    ToSingle();
    TParam::SetAsBCD(value);
}

void TDAParam::SetAsFMTBCD(const TBcd& value) {
    ToSingle();
    TParam::SetAsFMTBCD(value);
}

void TDAParam::SetAsBoolean(bool value) {
    ToSingle();
    TParam::SetAsBoolean(value);
}

void TDAParam::SetAsDateTime(TDateTime value) {
    ToSingle();
    TParam::SetAsDateTime(value);
}

void TDAParam::SetAsDate(TDateTime value) {
    ToSingle();
    TParam::SetAsDate(value);
}

void TDAParam::SetAsTime(TDateTime value) {
    ToSingle();
    TParam::SetAsTime(value);
}

TSQLTimeStamp TDAParam::GetAsSQLTimeStamp() const {
    CheckSingle();
    return TParam::GetAsSQLTimeStamp();
}

void TDAParam::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
    ToSingle();
    TParam::SetAsSQLTimeStamp(value);
}

void TDAParam::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& value) {
    ToSingle();
    TParam::SetAsSQLTimeStampOffset(value);
}

// SetDataType has to come first, as it creates the BLOB that Blob() expects. If the type is ftBlob
// already, the same object is refilled, and others holding a reference to it see the new bytes.
void TDAParam::SetAsBlob(const std::vector<uint8_t>& value) {
    ToSingle();
    SetDataType(ftBlob);
    Blob()->SetAsBytes(value);
    SetBound(true);
}

// The type stays ftMemo although the text is held as UTF-16; the BLOB's own flag tells the
// encoding.
void TDAParam::SetAsMemo(const String& value) {
    ToSingle();
    SetDataType(ftMemo);
    StoreMemoText(Blob(), value);
    SetBound(true);
}

void TDAParam::SetText(const String& value) {
    ToSingle();
    if (IsBlobType()) {
        Blob()->SetAsString(value);
        SetBound(true);
        return;
    }
    TParam::SetText(value);
}

// Reading can change the parameter: an unknown type becomes ftBlob with an empty BLOB ready to be
// filled. Other types without a BLOB give null. The result is borrowed, so a caller that keeps it
// adds a reference.
TBlob* TDAParam::GetAsBlobRef() {
    CheckSingle();
    if (GetDataType() == ftUnknown) SetDataType(ftBlob);
    return IsBlobType() ? Blob() : nullptr;
}

// An unknown type becomes ftCursor, but no cursor object is made, so the result is null until one
// has been attached.
TCRCursor* TDAParam::GetAsCursor() {
    CheckSingle();
    if (GetDataType() == ftUnknown) SetDataType(ftCursor);
    return GetDataType() == ftCursor ? dynamic_cast<TCRCursor*>(FParamObject) : nullptr;
}

TBlob* TDAParam::GetAsMemoRef() {
    CheckSingle();
    if (GetDataType() == ftUnknown) SetDataType(ftMemo);
    return IsBlobType() ? Blob() : nullptr;
}

void TDAParam::SetAsBlobRef(TBlob* value) {
    ToSingle();
    value->AddRef();  // before the release: the BLOB may be the one held
    FreeObject();
    // Calls the base setter directly: this class's own SetDataType would create a BLOB that the
    // next lines replace. The sub type is therefore reset by hand.
    TParam::SetDataType(ftBlob);
    FSubDataType = 0;
    FParamObject = value;
    SetBound(true);
}

void TDAParam::SetAsMemoRef(TBlob* value) {
    ToSingle();
    value->AddRef();
    FreeObject();
    // The BLOB's encoding picks the type, so parameter and content agree without a conversion.
    TParam::SetDataType(value->GetIsUnicode() ? ftWideMemo : ftMemo);
    FSubDataType = 0;
    FParamObject = value;
    SetBound(true);
}

// A null buffer is accepted with size 0 and stores an empty BLOB; a negative size, or a null
// buffer with a size, raises before the value is touched.
void TDAParam::SetBlobData(const void* buffer, int size) {
    if (size < 0 || (buffer == nullptr && size > 0)) throw ERangeError(u"Invalid BLOB size");
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    SetAsBlob(std::vector<uint8_t>(bytes, bytes + size));
}

void TDAParam::SetBlobData(const std::vector<uint8_t>& value) {
    // Every byte, zeros included: the bytes are binary data, not a zero-terminated text.
    SetAsBlob(value);
}

void TDAParam::LoadFromStream(TStream& stream, TFieldType blobType) {
    if (!IsBlobDataType(blobType) && blobType != ftOraBlob && blobType != ftOraClob)
        throw Exception(DataTypeNotSupported);
    ToSingle();
    SetDataType(blobType);
    // The check above lets through types for which SetDataType here makes no BLOB, so the object
    // itself is tested before it is used.
    auto* blob = dynamic_cast<TBlob*>(FParamObject);
    if (blob == nullptr) throw Exception(DataTypeNotSupported);
    // Loads the stream from its beginning, wherever the caller had left its position.
    stream.SetPosition(0);
    blob->LoadFromStream(&stream);
    SetBound(true);
}

void TDAParam::LoadFromFile(const String& fileName, TFieldType blobType) {
    // Other readers may share the file, but writing is denied while it is open, so the content
    // cannot change halfway through the load.
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file, blobType);
}

void TDAParam::AssignFieldValue(const TField* field, const Variant& value) {
    // Refines the field's type for binding: fixed-length strings get the fixed types, and long
    // memo fields become plain text. A memo of size 300 binds as ftString, one of size 100 stays
    // ftMemo.
    TFieldType type = field->GetDataType();
    const auto* text = dynamic_cast<const TStringField*>(field);
    if (type == ftString && text != nullptr && text->GetFixedChar())
        type = ftFixedChar;
    else if (type == ftWideString && text != nullptr && text->GetFixedChar())
        type = ftFixedWideChar;
    else if (type == ftMemo && field->GetSize() >= MemoAsStringSize)
        type = ftString;
    else if (type == ftWideMemo && field->GetSize() >= MemoAsStringSize)
        type = ftWideString;
    // Set before the value, so that a null still reaches the server with the field's type.
    SetDataType(type);
    if (value.IsNull() || value.IsEmpty())
        Clear();
    else
        SetValue(value);
}

void TDAParam::Assign(const TPersistent* source) {
    const auto* param = dynamic_cast<const TDAParam*>(source);
    if (param == nullptr) {
        // A plain parameter has no array and no shared object, so type, value and name are enough.
        // The parameter type is taken over only where none was set, which protects a direction
        // already chosen.
        if (const auto* plain = dynamic_cast<const TParam*>(source)) {
            if (plain == this) return;
            SetDataType(plain->GetDataType());
            if (plain->GetIsNull())
                Clear();
            else
                SetValue(plain->GetValue());
            SetName(plain->GetName());
            if (GetParamType() == ptUnknown) SetParamType(plain->GetParamType());
            return;
        }
        TParam::Assign(source);
        return;
    }
    if (param == this) return;
    // The old array goes before the type changes, or its rows would be checked against a type they
    // were not meant for.
    SetValueCount(1);
    SetDataType(param->GetDataType());
    if (param->FValueCount > 1) {
        SetValueCount(param->FValueCount);
        // ElementAt has no const form; the source's elements are read and not changed.
        auto* self = const_cast<TDAParam*>(param);
        for (int i = 0; i < FValueCount; ++i) {
            const Variant& element = self->ElementAt(i);
            ReleaseElement(ElementAt(i));
            // Copying the variant does not count a reference, so one is added for this array.
            // Source and copy then share the same BLOBs, and a change in one shows in the other.
            if (TSharedObject* object = ObjectOf(element)) object->AddRef();
            ElementAt(i) = element;
        }
    } else if (IsBlobType() && param->FParamObject != nullptr) {
        // The BLOB is shared, not copied. The reference is added before FreeObject, because both
        // parameters may already hold the same object.
        param->FParamObject->AddRef();
        FreeObject();
        FParamObject = param->FParamObject;
    } else if (param->GetIsNull()) {
        Clear();
    } else {
        SetValue(param->GetValue());
    }
    SetName(param->GetName());
    if (GetParamType() == ptUnknown) SetParamType(param->GetParamType());
    // These come after the value, since SetDataType resets the sub type and the value setters mark
    // the parameter as bound; copied earlier, they would be overwritten.
    FSize = param->FSize;
    TParam::SetSize(param->TParam::GetSize());
    FSubDataType = param->FSubDataType;
    FNational = param->FNational;
    FEncryptor = param->FEncryptor;
    SetBound(param->GetBound());
}

// Each entry pairs a reader and a writer with a condition for writing. The type is stored under
// DataType up to ftSingle and under ExtDataType above it, so exactly one of the two is written.
// Numbers equal to their default of zero are left out.
void TDAParam::DefineProperties(TFiler* filer) {
    filer->DefineProperty(
        u"DataType",
        [this](const Variant& value) {
            SetDataType(StoredFieldType(value, u"DataType", ftSingle));
        },
        [this] { return Variant(static_cast<int>(GetDataType())); }, GetDataType() <= ftSingle);
    filer->DefineProperty(
        u"Precision",
        [this](const Variant& value) { SetPrecision(StoredInt(value, u"Precision")); },
        [this] { return Variant(GetPrecision()); }, GetPrecision() != 0);
    filer->DefineProperty(
        u"NumericScale",
        [this](const Variant& value) { SetNumericScale(StoredInt(value, u"NumericScale")); },
        [this] { return Variant(GetNumericScale()); }, GetNumericScale() != 0);
    filer->DefineProperty(
        u"Name", [this](const Variant& value) { SetName(StoredText(value, u"Name")); },
        [this] { return Variant(GetName()); }, true);
    filer->DefineProperty(
        u"ParamType",
        [this](const Variant& value) {
            const int64_t type = StoredInteger(value, u"ParamType");
            // Tested before the cast, so that a damaged stream cannot bring in a number outside
            // the enumeration.
            if (type < ptUnknown || type > ptResult) InvalidStoredValue(u"ParamType");
            SetParamType(static_cast<TParamType>(type));
        },
        [this] { return Variant(static_cast<int>(GetParamType())); }, GetParamType() != ptUnknown);
    filer->DefineProperty(
        u"Size", [this](const Variant& value) { SetSize(StoredInt(value, u"Size")); },
        [this] { return Variant(FSize); }, FSize != 0);
    // Written for a bound single value only; the rows of an array are not streamed. Reading
    // accepts null, a byte array, or a plain value whose variant type maps to a field type.
    filer->DefineProperty(
        u"Value",
        [this](const Variant& value) {
            // One plain value: arrays (other than bytes) and references are not stored forms.
            if (!value.IsNull() && !IsByteArray(value) &&
                (value.IsArray() || value.IsByRef() ||
                 FieldTypeOfVarType(value.Type()) == ftUnknown))
                InvalidStoredValue(u"Value");
            SetValue(value);
        },
        [this] {
            // A BLOB keeps every byte; its text form would not.
            if (IsBlobType())
                return GetIsNull() ? Variant::Null() : Variant(VarOfBytes(GetAsBytes()));
            return TParam::GetValue();
        },
        GetBound() && FValueCount == 1);
    filer->DefineProperty(
        u"ExtDataType",
        [this](const Variant& value) {
            SetDataType(StoredFieldType(value, u"ExtDataType", ftLibTimeStampOffset));
        },
        [this] { return Variant(static_cast<int>(GetDataType())); }, GetDataType() > ftSingle);
}

// The count comes from the first parameter of the collection and may exceed this one's rows, hence
// the smaller of the two. The values stay in place; the objects are just told to let go of the
// session.
void TDAParam::DisconnectObjects(int count) {
    if (FValueCount < 2) {
        if (FParamObject != nullptr) FParamObject->Disconnect();
        return;
    }
    for (int i = 0; i < std::min(count, FValueCount); ++i)
        if (TSharedObject* object = ObjectOf(ElementAt(i))) object->Disconnect();
}

// ---- TDAParamValue -----------------------------------------------------------------------

bool TDAParamValue::IsSingle() const {
    // Decides the path of nearly every accessor method: true sends the call to the parameter,
    // false to the element at FIndex.
    return FParam->FValueCount < 2;
}

Variant& TDAParamValue::Element() const {
    return FParam->ElementAt(FIndex);
}

Variant TDAParamValue::ElementValue() const {
    return Element();
}

// Releases the old object before overwriting the element, or its reference would be lost. A new
// value that refers to an object must bring its own reference.
void TDAParamValue::Store(Variant&& value) const {
    Variant& element = Element();
    ReleaseElement(element);
    element = std::move(value);
}

void TDAParamValue::StoreString(StringView value) const {
    ElementForStore().AssignString(value);
}

// Hands out the element itself for in-place assignment, with its old object already released. The
// reference must not be kept across a change of the value count, which may move the array.
Variant& TDAParamValue::ElementForStore() const {
    Variant& element = Element();
    ReleaseElement(element);
    return element;
}

// Returns the row's BLOB without adding a reference. With create set, a row that has none gets an
// empty one, whose first reference the element holds; otherwise the caller gets null.
TBlob* TDAParamValue::ElementBlob(bool create) const {
    Variant& element = Element();
    if (element.IsByRef()) return TSharedObject::FromVariantAs<TBlob>(element);
    if (!create) return nullptr;
    auto* blob = new TBlob(FParam->IsUnicode());
    element = blob->ToVariant();
    return blob;
}

// The usual case inline: the parameter already has the setter's own type.
inline void TDAParamValue::CheckType(TFieldType own, std::initializer_list<TFieldType> accepted,
                                     bool blobPasses) const {
    if (FParam->GetDataType() != own) CheckOtherType(own, accepted, blobPasses);
}

void TDAParamValue::CheckOtherType(TFieldType own, std::initializer_list<TFieldType> accepted,
                                   bool blobPasses) const {
    // An unknown type adopts the setter's own, an accepted type stays as it is, and anything else
    // raises. An integer written to an ftLargeint parameter leaves it ftLargeint; written to an
    // ftString parameter it raises.
    const TFieldType type = FParam->GetDataType();
    if (blobPasses && IsDAParamBlobType(type)) return;
    if (type == ftUnknown) {
        FParam->SetDataType(own);
        return;
    }
    if (type == own || std::find(accepted.begin(), accepted.end(), type) != accepted.end()) return;
    throw Exception(DifferentDataType);
}

Variant TDAParamValue::GetValue() const {
    if (IsSingle()) return FParam->GetValue();
    if (TBlob* blob = ElementBlob(false)) return Variant(blob->GetAsString());
    return Element();
}

// The parameter's type, not the value's, chooses the setter, so all rows are converted to one
// type. Where the type is still unknown, the first value that is not null decides it for the rows
// that follow.
void TDAParamValue::SetValue(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) {
        SetIsNull(true);
        return;
    }
    if (FParam->GetDataType() == ftUnknown) {
        if (value.IsByRef() && dynamic_cast<TBlob*>(TSharedObject::FromVariant(value)) != nullptr)
            FParam->SetDataType(ftBlob);
        else
            FParam->SetDataType(FieldTypeOfVarType(value.Type()));
    }
    const TFieldType type = FParam->GetDataType();
    switch (type) {
        // Reached with ftUnknown when the variant's type maps to no field type; the value is then
        // stored as text.
        case ftUnknown:
        case ftString:
        case ftFixedChar:
            SetAsString(value.AsString());
            return;
        case ftWideString:
        case ftFixedWideChar:
            SetAsWideString(value.AsString());
            return;
        case ftBytes:
        case ftVarBytes:
            SetAsBytes(BytesOf(value));
            return;
        case ftBlob:
        case ftOraBlob:
        case ftGraphic:
        case ftMemo:
        case ftOraClob:
        case ftWideMemo:
        case ftFmtMemo:
            // A reference shares the caller's BLOB. Otherwise memo types take text and binary
            // types take bytes, and text for a binary type is written through the BLOB's own
            // string conversion.
            if (value.IsByRef()) {
                SetAsBlobRef(TSharedObject::FromVariantAs<TBlob>(value));
            } else if (type == ftMemo || type == ftOraClob || type == ftWideMemo ||
                       type == ftFmtMemo) {
                SetAsMemo(value.AsString());
            } else if (IsByteArray(value)) {
                SetAsBlob(BytesOf(value));
            } else if (IsSingle()) {
                FParam->SetValue(value);
            } else {
                ElementBlob(true)->SetAsString(value.AsString());
            }
            return;
        // The narrow types take a number through the range-checked conversion: a number they
        // cannot hold raises instead of wrapping into another value.
        case ftSmallint:
            SetAsSmallInt(static_cast<int16_t>(VarAsType(value, varSmallint).AsInteger()));
            return;
        case ftInteger:
        case ftAutoInc:
            SetAsInteger(value.AsInteger());
            return;
        case ftWord:
            SetAsWord(static_cast<uint16_t>(VarAsType(value, varWord).AsInteger()));
            return;
        case ftShortint:
            SetAsShortInt(static_cast<int8_t>(VarAsType(value, varShortInt).AsInteger()));
            return;
        case ftByte:
            SetAsByte(static_cast<uint8_t>(VarAsType(value, varByte).AsInteger()));
            return;
        case ftLargeint:
            // An unsigned value keeps its top bit as a digit, as the single value does.
            if (value.Type() == platform::varUInt64) {
                CheckType(ftLargeint, {ftLongWord});
                if (IsSingle())
                    FParam->SetValue(value);
                else
                    Store(Variant(value));
                return;
            }
            SetAsLargeInt(value.AsInt64());
            return;
        case ftLongWord:
            SetAsLongWord(static_cast<uint32_t>(VarAsType(value, varLongWord).AsInt64()));
            return;
        case ftBoolean:
            SetAsBoolean(value.AsBoolean());
            return;
        case ftFloat:
            SetAsFloat(value.AsDouble());
            return;
        case ftSingle:
            SetAsSingle(static_cast<float>(VarAsType(value, varSingle).AsDouble()));
            return;
        case ftCurrency:
            SetAsCurrency(value.AsCurrency());
            return;
        case ftBCD:
            SetAsBCD(value.AsCurrency());
            return;
        case ftFMTBcd:
            SetAsFMTBCD(value.AsBcd());
            return;
        case ftDate:
            SetAsDate(VarToDateTime(value));
            return;
        case ftTime:
            SetAsTime(VarToDateTime(value));
            return;
        case ftDateTime:
            SetAsDateTime(VarToDateTime(value));
            return;
        case ftTimeStamp:
            SetAsSQLTimeStamp(value.AsSQLTimeStamp());
            return;
        // Types without a setter of their own keep the variant as it was given, with no
        // conversion.
        default:
            if (IsSingle())
                FParam->SetValue(value);
            else
                Store(Variant(value));
            return;
    }
}

bool TDAParamValue::GetIsNull() const {
    if (IsSingle()) return FParam->GetIsNull();
    const Variant& element = Element();
    if (element.IsNull() || element.IsEmpty()) return true;
    if (IsDAParamBlobType(FParam->GetDataType())) {
        TBlob* blob = ElementBlob(false);
        // A row with no BLOB and a row with an empty one both count as null.
        return blob == nullptr || blob->IsEmpty();
    }
    return false;
}

// Clearing null on a single value stores an empty string, while for a row of an array it changes
// nothing. A BLOB row that has no object yet is null already, so none is created for it.
void TDAParamValue::SetIsNull(bool value) {
    if (IsSingle()) {
        if (value)
            FParam->SetValue(Variant::Null());
        else
            FParam->SetValue(Variant(String()));
        return;
    }
    if (!value) return;
    if (IsDAParamBlobType(FParam->GetDataType())) {
        if (TBlob* blob = ElementBlob(false)) blob->Clear();
        return;
    }
    Store(Variant::Null());
}

// The tests run from the special to the general: BLOB, null as empty text, date types by DateText,
// then the plain conversion.
String TDAParamValue::GetAsString() const {
    if (IsSingle()) return FParam->GetAsString();
    if (TBlob* blob = ElementBlob(false)) return blob->GetAsString();
    const Variant& element = Element();
    if (element.IsNull() || element.IsEmpty()) return String();
    if (IsDateType(FParam->GetDataType())) return DateText(FParam->GetDataType(), element);
    return VarToStr(element);
}

void TDAParamValue::SetAsString(const String& value) {
    // A text parameter, the usual case (each element of a text array above all), takes the
    // text as it is; any other type is checked and made a text first.
    if (const TFieldType type = FParam->GetDataType();
        type != ftWideString && type != ftFixedWideChar) {
        CheckType(ftString, {ftFixedChar, ftWideString, ftFixedWideChar}, true);
        // The type is read again, because the check may just have changed it from unknown.
        if (IsDAParamBlobType(FParam->GetDataType())) {
            if (IsSingle())
                FParam->SetAsString(value);
            else
                ElementBlob(true)->SetAsString(value);
            return;
        }
        // Later rows now pass the first test at once. For an unknown type, row 0 goes through
        // ftString to ftWideString, and row 1 is stored directly.
        FParam->SetDataType(ftWideString);
    }
    // The type test of SetAsWideString passes now.
    if (IsSingle())
        FParam->SetAsWideString(value);
    else
        StoreString(value);
}

AnsiString TDAParamValue::GetAsAnsiString() const {
    if (IsSingle()) return FParam->GetAsAnsiString();
    return UnicodeToAnsi(GetAsString());
}

// Strict about the type: a parameter that is already wide raises here, whereas SetAsString accepts
// both kinds of text.
void TDAParamValue::SetAsAnsiString(const AnsiString& value) {
    CheckType(ftString, {ftFixedChar}, true);
    if (IsSingle())
        FParam->SetAsAnsiString(value);
    else if (IsDAParamBlobType(FParam->GetDataType()))
        ElementBlob(true)->SetAsAnsiString(value);
    else
        Store(Variant(value));
}

String TDAParamValue::GetAsWideString() const {
    if (IsSingle()) return FParam->GetAsWideString();
    return GetAsString();
}

// Accepts the wide types and BLOBs; a narrow text type raises, which is why SetAsString changes
// the type before it stores.
void TDAParamValue::SetAsWideString(const String& value) {
    CheckType(ftWideString, {ftFixedWideChar}, true);
    if (IsSingle())
        FParam->SetAsWideString(value);
    else if (IsDAParamBlobType(FParam->GetDataType()))
        ElementBlob(true)->SetAsWideString(value);
    else
        StoreString(value);
}

std::vector<uint8_t> TDAParamValue::GetAsBytes() const {
    // Reading checks the type as well: an unknown one becomes ftBytes, and one that is neither
    // binary nor a BLOB raises.
    CheckType(ftBytes, {ftVarBytes}, true);
    if (IsSingle()) return FParam->GetAsBytes();
    if (TBlob* blob = ElementBlob(false)) return blob->GetAsBytes();
    const Variant& element = Element();
    if (element.IsNull() || element.IsEmpty()) return {};
    return BytesOf(element);
}

void TDAParamValue::SetAsBytes(const std::vector<uint8_t>& value) {
    CheckType(ftBytes, {ftVarBytes}, true);
    if (IsSingle())
        FParam->SetAsBytes(value);
    else if (IsDAParamBlobType(FParam->GetDataType()))
        ElementBlob(true)->SetAsBytes(value);
    else
        Store(VarArrayOfBytes(value.data(), value.size()));
}

int32_t TDAParamValue::GetAsInteger() const {
    return IsSingle() ? FParam->GetAsInteger() : Element().AsInteger();
}

int64_t TDAParamValue::GetAsLargeInt() const {
    return IsSingle() ? FParam->GetAsLargeInt() : Element().AsInt64();
}

namespace {
bool IsNullElement(const Variant& v) {
    return v.IsNull() || v.IsEmpty();
}
}  // namespace

// For this and the following getters a null row reads as the type's zero value, so a caller that
// must tell null from zero asks GetIsNull first.
double TDAParamValue::GetAsFloat() const {
    if (IsSingle()) return FParam->GetAsFloat();
    return IsNullElement(Element()) ? 0.0 : Element().AsDouble();
}

Currency TDAParamValue::GetAsCurrency() const {
    if (IsSingle()) return FParam->GetAsCurrency();
    return IsNullElement(Element()) ? Currency{} : Element().AsCurrency();
}

TBcd TDAParamValue::GetAsFMTBCD() const {
    if (IsSingle()) return FParam->GetAsFMTBCD();
    return IsNullElement(Element()) ? NullBcd() : Element().AsBcd();
}

bool TDAParamValue::GetAsBoolean() const {
    if (IsSingle()) return FParam->GetAsBoolean();
    return IsNullElement(Element()) ? false : Element().AsBoolean();
}

TDateTime TDAParamValue::GetAsDateTime() const {
    if (IsSingle()) return FParam->GetAsDateTime();
    return IsNullElement(Element()) ? TDateTime(0) : VarToDateTime(Element());
}

TSQLTimeStamp TDAParamValue::GetAsSQLTimeStamp() const {
    if (IsSingle()) return FParam->GetAsSQLTimeStamp();
    return IsNullElement(Element()) ? TSQLTimeStamp{} : Element().AsSQLTimeStamp();
}

TSQLTimeStampOffset TDAParamValue::GetAsSQLTimeStampOffset() const {
    if (IsSingle()) return FParam->GetAsSQLTimeStampOffset();
    return IsNullElement(Element()) ? TSQLTimeStampOffset{} : Element().AsSQLTimeStampOffset();
}

// A typed setter: the type test, then the single value or the element, stored in place.
#define DA_PARAM_VALUE_SETTER(Name, Type, Own, Accepted, Assign) \
    void TDAParamValue::Name(Type value) {                       \
        CheckType(Own, Accepted);                                \
        if (IsSingle())                                          \
            FParam->Name(value);                                 \
        else                                                     \
            ElementForStore().Assign;                            \
    }

// Lets a list with commas pass as one macro argument: the parentheses shield the commas, which
// bare braces would not do. An empty list means that just the setter's own type or an unknown one
// is accepted.
#define DA_TYPES(...) \
    { __VA_ARGS__ }

// The casts pick the Assign overload for the exact width. The parameter's type is left alone when
// it is in the list: SetAsSmallInt(5) on an ftInteger array stores a 16-bit 5 in the element, and
// the type stays ftInteger.
DA_PARAM_VALUE_SETTER(SetAsSmallInt, int16_t, ftSmallint,
                      DA_TYPES(ftWord, ftInteger, ftLargeint, ftLongWord),
                      Assign(static_cast<short>(value)))
DA_PARAM_VALUE_SETTER(SetAsInteger, int32_t, ftInteger, DA_TYPES(ftLargeint, ftLongWord),
                      Assign(static_cast<int>(value)))
DA_PARAM_VALUE_SETTER(SetAsWord, uint16_t, ftWord,
                      DA_TYPES(ftSmallint, ftInteger, ftLargeint, ftLongWord),
                      Assign(static_cast<unsigned short>(value)))
DA_PARAM_VALUE_SETTER(SetAsShortInt, int8_t, ftShortint,
                      DA_TYPES(ftByte, ftWord, ftInteger, ftLargeint, ftLongWord),
                      Assign(static_cast<signed char>(value)))
DA_PARAM_VALUE_SETTER(SetAsByte, uint8_t, ftByte,
                      DA_TYPES(ftShortint, ftWord, ftInteger, ftLargeint, ftLongWord),
                      Assign(static_cast<unsigned char>(value)))
DA_PARAM_VALUE_SETTER(SetAsLargeInt, int64_t, ftLargeint, DA_TYPES(ftLongWord),
                      Assign(static_cast<long long>(value)))
DA_PARAM_VALUE_SETTER(SetAsLongWord, uint32_t, ftLongWord, DA_TYPES(ftLargeint),
                      Assign(static_cast<unsigned>(value)))
DA_PARAM_VALUE_SETTER(SetAsFloat, double, ftFloat, DA_TYPES(), Assign(value))
DA_PARAM_VALUE_SETTER(SetAsSingle, float, ftSingle, DA_TYPES(ftFloat), Assign(value))
DA_PARAM_VALUE_SETTER(SetAsCurrency, Currency, ftCurrency, DA_TYPES(), Assign(value))
DA_PARAM_VALUE_SETTER(SetAsBCD, Currency, ftBCD, DA_TYPES(), Assign(value))
DA_PARAM_VALUE_SETTER(SetAsFMTBCD, const TBcd&, ftFMTBcd, DA_TYPES(), Assign(value))
DA_PARAM_VALUE_SETTER(SetAsBoolean, bool, ftBoolean, DA_TYPES(), Assign(value))
DA_PARAM_VALUE_SETTER(SetAsDate, TDateTime, ftDate, DA_TYPES(ftTime, ftDateTime),
                      AssignDateTime(value))
DA_PARAM_VALUE_SETTER(SetAsTime, TDateTime, ftTime, DA_TYPES(ftDate, ftDateTime),
                      AssignDateTime(value))
DA_PARAM_VALUE_SETTER(SetAsDateTime, TDateTime, ftDateTime, DA_TYPES(ftDate, ftTime),
                      AssignDateTime(value))
DA_PARAM_VALUE_SETTER(SetAsSQLTimeStamp, const TSQLTimeStamp&, ftTimeStamp, DA_TYPES(),
                      Assign(value))
DA_PARAM_VALUE_SETTER(SetAsSQLTimeStampOffset, const TSQLTimeStampOffset&, ftTimeStampOffset,
                      DA_TYPES(), Assign(value))

#undef DA_TYPES
#undef DA_PARAM_VALUE_SETTER

TBlob* TDAParamValue::GetAsBlobRef() const {
    // Asking for the BLOB of a row creates an empty one if there is none, so the result can be
    // filled at once.
    CheckType(ftBlob, {}, true);
    if (IsSingle()) return FParam->GetAsBlobRef();
    return ElementBlob(true);
}

void TDAParamValue::SetAsBlobRef(TBlob* value) {
    CheckType(ftBlob, {}, true);
    if (IsSingle()) {
        FParam->SetAsBlobRef(value);
        return;
    }
    // The element needs a reference of its own. It is added before Store releases the old object,
    // so storing the BLOB the row already holds is harmless.
    value->AddRef();
    Store(value->ToVariant());
}

void TDAParamValue::SetAsBlob(const std::vector<uint8_t>& value) {
    CheckType(ftBlob, {}, true);
    if (IsSingle())
        FParam->SetAsBlob(value);
    else
        ElementBlob(true)->SetAsBytes(value);
}

// A single value goes to the parameter and ends as ftMemo, while an array ends as ftWideMemo with
// the row's text in UTF-16.
void TDAParamValue::SetAsMemo(const String& value) {
    CheckType(ftMemo, {}, true);
    if (IsSingle()) {
        FParam->SetAsMemo(value);
        return;
    }
    // The elements' BLOBs are kept: only the parameter's type says they hold UTF-16 now.
    FParam->TParam::SetDataType(ftWideMemo);
    TBlob* blob = ElementBlob(true);
    blob->SetIsUnicode(true);
    blob->SetAsWideString(value);
}

// ---- TDAParams ---------------------------------------------------------------------------

int TDAParams::GetValueCount() const {
    // The first parameter speaks for the whole collection; an empty collection counts as one row.
    return Count() == 0 ? 1 : Items(0)->GetValueCount();
}

void TDAParams::SetValueCount(int value) {
    for (int i = 0; i < Count(); ++i) Items(i)->SetValueCount(value);
}

// A change made after the user's parameters were checked takes that mark back, so they no longer
// count as checked. The handler is called only while item updates are wanted.
void TDAParams::Update(TParam* item) {
    if (FParamsChangeType == ctUserChecked) FParamsChangeType = ctUsers;
    if (FNeedsUpdateItem && fOnUpdate) fOnUpdate(item);
}

void TDAParams::DisconnectObjects() {
    const int count = GetValueCount();
    for (int i = 0; i < Count(); ++i) Items(i)->DisconnectObjects(count);
}

void DefineParamsEntry(TFiler* filer, StringView name, TDAParams& params,
                       const TDAParams* ancestorParams) {
    // Against an ancestor the list is stored only if it differs; without one, whenever it has
    // entries.
    const bool hasData =
        ancestorParams != nullptr ? !params.IsEqual(ancestorParams) : params.Count() > 0;
    filer->DefineItemList(
        name, params.Count(), [&params](int index) -> TPersistent& { return *params.Items(index); },
        [&params](int count, const TFiler::TReadItem& readItem) {
            // Built apart, so that a damaged item leaves the parameters as they were.
            TDAParams read(params.GetOwner());
            for (int i = 0; i < count; ++i) readItem(i, *read.Add());
            auto update = UpdateSection(params);
            // Reached only after all items were read. AddParam has to take each parameter out of
            // the temporary list, since the loop below goes on with item 0 until that list is
            // empty.
            params.Clear();
            while (read.Count() > 0) params.AddParam(read.Items(0));
        },
        hasData);
}

}  // namespace dal
