// TField's common behaviour, the field list, field and index definitions.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/DataSet.h"
#include "platform/Guards.h"
#include "platform/ScratchBuffer.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {

// ---------------------------------------------------------------------------------------
// TField

TField::TField(TComponent* owner) : TComponent(owner) {}

// Remove also clears FDataSet, so the field leaves the list without the deFieldListChange event
// that SetDataSet sends. Withdrawing the free notification keeps the lookup dataset from notifying
// a field that no longer exists.
TField::~TField() {
    if (FDataSet) FDataSet->FFields->Remove(this);
    if (fLookupDataSet) fLookupDataSet->RemoveFreeNotification(this);
}

// fLookupDataSet is not owned. When that dataset is destroyed first, the pointer is dropped here
// directly; SetLookupDataSet would call back into the dataset being removed.
void TField::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == fLookupDataSet) fLookupDataSet = nullptr;
}

// Every check that can raise (both datasets inactive, the name not taken in the new one) runs
// before either list changes. A refused move therefore leaves the field attached where it was.
void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    if (FDataSet) FDataSet->CheckInactive();
    // A read plan is made by one dataset for its own records, so it must not follow the field to
    // another one.
    fReadPlan = TFieldReadPlan();
    if (dataSet) {
        dataSet->CheckInactive();
        if (dataSet->FindField(fFieldName))
            DatabaseErrorFmt(dbmsg::DuplicateFieldName, fFieldName, dataSet);
    }
    if (FDataSet) {
        // Remove sets FDataSet to null, so the old dataset is kept in a local to receive the event
        // afterwards.
        TDataSet* previous = FDataSet;
        previous->FFields->Remove(this);
        previous->DataEvent(deFieldListChange, 0);
    }
    if (dataSet) {
        dataSet->FFields->Add(this);
        dataSet->DataEvent(deFieldListChange, 0);
    }
}

void TField::SetFieldName(const String& name) {
    if (FDataSet) {
        FDataSet->CheckInactive();
        // The lookup can find this very field, for instance when only the letter case of its name
        // changes. That is not a duplicate.
        TField* other = FDataSet->FindField(name);
        if (other && other != this) DatabaseErrorFmt(dbmsg::DuplicateFieldName, name, FDataSet);
    }
    fFieldName = name;
    NoteSetting();
}

// Clears what a user of the field may have set, then the open state. Name, size, type and kind are
// left alone here; ResetAndInit gives them new values through the definition.
void TField::ResetToNew() {
    fDisplayLabel.clear();
    fDefaultExpression.clear();
    FCustomConstraint.clear();
    fConstraintErrorMessage.clear();
    fImportedConstraint.clear();
    fEditMask.clear();
    FKeyFields.clear();
    fLookupKeyFields.clear();
    fLookupResultField.clear();
    // Goes through the setter so that the free notification is withdrawn together with the
    // pointer.
    SetLookupDataSet(nullptr);
    ResetOpenState();
    OnChange = nullptr;
    OnValidate = nullptr;
    OnGetText = nullptr;
    OnSetText = nullptr;
}

// The part of the reset that both ways through TakeBack need. It writes the members directly and
// leaves labels, constraints, lookup settings and event handlers as they are, which is why the
// short way is allowed only when none of those were touched.
void TField::ResetOpenState() {
    fOrigin.clear();
    fAutoGenerateValue = arNone;
    FFieldNo = 0;
    FOffset = 0;
    fDisplayWidth = 0;
    fProviderFlags = pfInUpdate | pfInWhere;
    FVisible = true;
    fIsIndexField = false;
    fValueBuffer = nullptr;
    fValidating = false;
    fReadPlan = TFieldReadPlan();
}

void TField::TakeBack(const TFieldDef& def, TFieldType type, TFieldClass fieldClass) {
    // Event handlers are tested one by one here, so a single assigned handler is enough to force
    // the full reset, whatever fNeedsFullReset says.
    if (fNeedsFullReset || OnChange || OnValidate || OnGetText || OnSetText) {
        ResetAndInit(def, type, fieldClass);
        return;
    }
    // The name, size check and class settings InitField gave it hold: the definition has the
    // values it had then, and nothing set them since.
    ResetOpenState();
    FDataType = type;
    def.InitFlags(this);
}

void TField::ResetAndInit(const TFieldDef& def, TFieldType type, TFieldClass fieldClass) {
    ResetToNew();
    // Set before InitField, which replaces the type only if fieldClass is the default class for
    // the definition's type. With any other class the type given here is the one that stays.
    FDataType = type;
    def.InitField(this, fieldClass, String());
}

// Pointer and free notification move together: the old dataset forgets this field before the new
// one is asked to report its destruction, which Notification then handles.
void TField::SetLookupDataSet(TDataSet* value) {
    if (value == fLookupDataSet) return;
    if (fLookupDataSet) fLookupDataSet->RemoveFreeNotification(this);
    fLookupDataSet = value;
    if (value) value->FreeNotification(this);
    NoteSetting();
}

// An explicit width wins, then the size, then 10. With no width set, a field of size 30 shows 30
// characters and one of size 0 shows 10.
int TField::GetDisplayWidth() const {
    if (fDisplayWidth > 0) return fDisplayWidth;
    return FSize > 0 ? FSize : 10;
}

void TField::SetFieldKind(TFieldKind value) {
    // Setting the kind it already has returns before the check, so that is allowed even while the
    // dataset is active.
    if (fFieldKind == value) return;
    CheckInactive();
    fFieldKind = value;
}

// Gives -1 for a field without a dataset. A child field also gets -1: it points to the dataset but
// sits in its parent field's list.
int TField::GetIndex() const {
    return FDataSet ? FDataSet->FFields->IndexOf(this) : -1;
}

void TField::CheckInactive() const {
    if (FDataSet) FDataSet->CheckInactive();
}

void TField::SetSize(int value) {
    CheckInactive();
    CheckTypeSize(value);
    FSize = value;
}

// The base rule accepts no size but 0. SetSize and TFieldDef::InitField both ask here before the
// size is stored, so a refused size never reaches FSize.
void TField::CheckTypeSize(int value) const {
    if (value != 0) DatabaseError(u"Invalid field size");
}

namespace {

// The last day whose milliseconds a double holds exactly (2^53 / MSecsPerDay).
constexpr int32_t kDaysExactInMSecs = int32_t((int64_t(1) << 53) / MSecsPerDay) - 1;

// The sizes a plain slot comes in are copied by fixed-size moves, which the compiler inlines;
// a read of a number is then no dearer than the number.
void CopyPlannedValue(void* dest, const uint8_t* source, int size) {
    switch (size) {
        case 1:
            std::memcpy(dest, source, 1);
            break;
        case 2:
            std::memcpy(dest, source, 2);
            break;
        case 4:
            std::memcpy(dest, source, 4);
            break;
        case 8:
            std::memcpy(dest, source, 8);
            break;
        default:
            std::memcpy(dest, source, size_t(size));
            break;
    }
}

}  // namespace

[[gnu::noinline]] void TField::MakeReadPlan(TDataSet* dataSet) const {
    TFieldReadPlan& plan = dataSet->NewFieldReadPlan(const_cast<TField*>(this));
    // PlanFieldRead fills in the plan it is handed, and its answer is kept in Direct.
    // NewFieldReadPlan must come first because it supplies the plan to fill.
    plan.Direct = dataSet->PlanFieldRead(const_cast<TField*>(this), plan);
}

// Returns false for a null value; a null buffer only asks whether there is a value. The sources
// are tried in order: the planned record, the value under validation, then the dataset's general
// read.
bool TField::GetData(void* buffer, bool nativeFormat) const {
    if (buffer != nullptr) {
        if (const uint8_t* record = PlannedRecord()) {
            // A plain slot is copied as it stands, whatever nativeFormat says. Only date and time
            // slots have two forms to tell apart, and a planned field that is neither falls
            // through to the general read.
            if (fReadPlan.CopySize > 0) {
                // An indicator of 1 marks a null; any other value means the slot holds data. The
                // buffer is left untouched for a null.
                if (record[fReadPlan.IndicatorOffset] == 1) return false;
                CopyPlannedValue(buffer, record + fReadPlan.ValueOffset, fReadPlan.CopySize);
                return true;
            }
            if (fReadPlan.DateTimeSlot) return ReadDateTimeSlot(record, buffer, nativeFormat);
        }
    }
    if (!FDataSet) DatabaseErrorFmt(dbmsg::DataSetMissing, GetDisplayName());
    if (fValidating) {
        // OnValidate sees the value being assigned, which is still in native form.
        bool hasValue = fValueBuffer != nullptr;
        // A null fValueBuffer means the field is being cleared, so the handler sees a null. A
        // Variant is copied by assignment because it may own its contents, which a byte copy would
        // share without the Variant knowing.
        if (hasValue && buffer) {
            if (FDataType == ftVariant)
                *static_cast<Variant*>(buffer) = *static_cast<const Variant*>(fValueBuffer);
            else if (nativeFormat || !(FDataType == ftDate || FDataType == ftTime ||
                                       FDataType == ftDateTime || FDataType == ftBCD))
                std::memcpy(buffer, fValueBuffer, GetDataSize());
            else
                FDataSet->ConvertFieldValue(const_cast<TField*>(this), fValueBuffer, buffer, false);
        }
        return hasValue;
    }
    return FDataSet->GetFieldData(const_cast<TField*>(this), buffer, nativeFormat);
}

// The slot stores a TDateTime, while callers want either that or the native form. The usual cases
// are answered straight from the time stamp; the rest build the native form first and convert it
// only if asked to.
bool TField::ReadDateTimeSlot(const uint8_t* record, void* buffer, bool nativeFormat) const {
    if (record[fReadPlan.IndicatorOffset] == 1) return false;
    TDateTime stored;
    std::memcpy(&stored, record + fReadPlan.ValueOffset, sizeof stored);
    if (!nativeFormat && FDataType == ftTime) {
        // A time slot holds a duration, days and sign included; the time of day would wrap it.
        std::memcpy(buffer, &stored, sizeof stored);
        return true;
    }
    const TTimeStamp stamp = DateTimeToTimeStamp(stored);
    // The limit works out at 104249990 days. For a stored 1.5 the stamp holds day DateDelta + 1
    // and 43200000 ms, so a date field gives 1.0 and a date-time field gives 1.5. Stamps outside
    // the range take the longer way through NativeToDateTime.
    if (!nativeFormat && stamp.Date > 0 && stamp.Date <= kDaysExactInMSecs) {
        // The native form in between would give this stamp back unchanged: a valid stamp's
        // milliseconds are exact in a double this far, and its time part lies within the day.
        TDateTime value;
        if (FDataType == ftDate)
            value = static_cast<double>(stamp.Date - DateDelta);
        else if (FDataType == ftTime)
            value = static_cast<double>(stamp.Time) / MSecsPerDay;
        else
            value = TimeStampToDateTime(stamp);
        std::memcpy(buffer, &value, sizeof value);
        return true;
    }
    // Native forms differ by type: a date is a 4-byte day count, a time is 4 bytes of milliseconds
    // in the day, and a date-time is an 8-byte double of milliseconds. The copy size further down
    // must match this choice.
    alignas(8) uint8_t native[8];
    if (FDataType == ftDate) {
        std::memcpy(native, &stamp.Date, 4);
    } else if (FDataType == ftTime) {
        // Only the part within the day goes into the native form: a stored 1.5 becomes 43200000,
        // and the whole day is dropped.
        std::memcpy(native, &stamp.Time, 4);
    } else {
        const double msecs = double(TimeStampToMSecs(stamp));
        std::memcpy(native, &msecs, 8);
    }
    if (nativeFormat)
        std::memcpy(buffer, native, FDataType == ftDateTime ? 8 : 4);
    else
        TDataSet::NativeToDateTime(this, native, buffer);
    return true;
}

void TField::SetData(const void* buffer, bool nativeFormat) {
    if (!FDataSet) DatabaseErrorFmt(dbmsg::DataSetMissing, GetDisplayName());
    FDataSet->StoreFieldValue(this, buffer, nativeFormat);
}

// Settled from the record's indicator where possible, without copying a value. A blob whose
// indicator is 1 is not settled that way, so the dataset is asked through GetData with no buffer.
bool TField::GetIsNull() const {
    if (const uint8_t* record = PlannedRecord()) {
        if (record[fReadPlan.IndicatorOffset] != 1) return false;
        if (!fReadPlan.IsBlob) return true;
    }
    return !GetData(nullptr);
}

void TField::Validate(const void* buffer) {
    if (!OnValidate) return;
    // While these two guards hold, GetData answers from the buffer instead of the record, so the
    // handler reads the new value through the usual accessors. They restore the old values on
    // leaving, also when the handler raises to reject the value.
    Restore value(fValueBuffer, buffer);
    Restore validating(fValidating, true);
    OnValidate(this);
}

void TField::Change() {
    if (OnChange) OnChange(this);
}

void TField::FocusControl() {
    // The event carries the field itself, its pointer passed as the integer argument.
    if (FDataSet) FDataSet->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(this));
}

// The field's own read-only flag comes first, and a field without a dataset is otherwise free to
// change. Calculated and lookup fields take values only in dsCalcFields or dsSetKey;
// fkInternalCalc is not among them and follows the dataset like a data field.
bool TField::CanModify() const {
    if (FReadOnly) return false;
    if (!FDataSet) return true;
    if (fFieldKind == fkCalculated || fFieldKind == fkLookup)
        return FDataSet->GetState() == dsCalcFields || FDataSet->GetState() == dsSetKey;
    return FDataSet->CanModify();
}

// Does not return. The base getters that call it have no return statement after the call and
// depend on this.
void TField::AccessError(const char16_t* typeName) const {
    DatabaseError(Format(dbmsg::FieldAccessError, {GetDisplayName(), typeName}));
}

void TField::RangeError(const String& value, const String& min, const String& max) const {
    DatabaseError(Format(dbmsg::FieldRangeError, {value, GetDisplayName(), min, max}));
}

// From here on are the base accessors. Each one either raises an access error or passes through
// another accessor, so a field class that supplies GetAsString, for example, gets GetAsAnsiString
// with it.
String TField::GetAsString() const {
    AccessError(u"String");
}
void TField::SetAsString(const String&) {
    AccessError(u"String");
}
AnsiString TField::GetAsAnsiString() const {
    return UnicodeToAnsi(GetAsString());
}
void TField::SetAsAnsiString(const AnsiString& value) {
    SetAsString(AnsiToUnicode(value));
}
int32_t TField::GetAsInteger() const {
    AccessError(u"Integer");
}
void TField::SetAsInteger(int32_t) {
    AccessError(u"Integer");
}
// The cast wraps modulo 2^32, so a 64-bit value of -1 reads as 4294967295.
uint32_t TField::GetAsLongWord() const {
    return static_cast<uint32_t>(GetAsLargeInt());
}
void TField::SetAsLongWord(uint32_t value) {
    // Passed on as 64 bits, so 4294967295 stays whole; as a 32-bit integer it would turn into -1.
    SetAsLargeInt(value);
}
// Reading can fall back on GetAsInteger because widening loses nothing. Writing has no such
// fallback: the base SetAsLargeInt raises instead of narrowing.
int64_t TField::GetAsLargeInt() const {
    return GetAsInteger();
}
void TField::SetAsLargeInt(int64_t) {
    AccessError(u"Largeint");
}
double TField::GetAsFloat() const {
    AccessError(u"Float");
}
void TField::SetAsFloat(double) {
    AccessError(u"Float");
}
float TField::GetAsSingle() const {
    return static_cast<float>(GetAsFloat());
}
void TField::SetAsSingle(float value) {
    SetAsFloat(value);
}
// Passes through a double, which holds only about 15 to 17 significant digits. A field class whose
// amounts need more must supply its own conversion.
Currency TField::GetAsCurrency() const {
    return DoubleToCurr(GetAsFloat());
}
void TField::SetAsCurrency(Currency value) {
    SetAsFloat(CurrToDouble(value));
}
bool TField::GetAsBoolean() const {
    AccessError(u"Boolean");
}
void TField::SetAsBoolean(bool) {
    AccessError(u"Boolean");
}
TDateTime TField::GetAsDateTime() const {
    AccessError(u"DateTime");
}
void TField::SetAsDateTime(TDateTime) {
    AccessError(u"DateTime");
}
TBcd TField::GetAsBCD() const {
    AccessError(u"BCD");
}
void TField::SetAsBCD(const TBcd&) {
    AccessError(u"BCD");
}
TSQLTimeStamp TField::GetAsSQLTimeStamp() const {
    return DateTimeToSQLTimeStamp(GetAsDateTime());
}
void TField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
    SetAsDateTime(SQLTimeStampToDateTime(value));
}
// Two steps deep by default: this asks for the SQL time stamp, which in turn comes from
// GetAsDateTime. The setter runs the same chain the other way.
TSQLTimeStampOffset TField::GetAsSQLTimeStampOffset() const {
    return SQLTimeStampToSQLTimeStampOffset(GetAsSQLTimeStamp());
}
void TField::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& value) {
    SetAsSQLTimeStamp(SQLTimeStampOffsetToSQLTimeStamp(value));
}
std::vector<uint8_t> TField::GetAsBytes() const {
    AccessError(u"Bytes");
}
void TField::SetAsBytes(const std::vector<uint8_t>&) {
    AccessError(u"Bytes");
}
TGUID TField::GetAsGuid() const {
    AccessError(u"Guid");
}
void TField::SetAsGuid(const TGUID&) {
    AccessError(u"Guid");
}
Variant TField::GetAsVariant() const {
    AccessError(u"Variant");
}

// The variant's own type picks the setter, and that setter decides whether the field accepts the
// value or raises.
void TField::SetAsVariant(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
        return;
    }
    // Must come before the switch: masking with varTypeMask removes the array flag, and an array
    // of bytes would then look like a single byte. The contents are copied as raw bytes, whatever
    // the element type.
    if (value.IsArray()) {
        size_t size = VarArrayDataSize(value);
        const auto* data = static_cast<const uint8_t*>(VarArrayLock(value));
        SetAsBytes(std::vector<uint8_t>(data, data + size));
        return;
    }
    switch (value.Type() & varTypeMask) {
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
            SetAsInteger(value.AsInteger());
            break;
        // An unsigned 32-bit value goes with the 64-bit types because its upper half, from
        // 2147483648 on, does not fit SetAsInteger.
        case varLongWord:
        case varInt64:
        case varUInt64:
            SetAsLargeInt(value.AsInt64());
            break;
        case varSingle:
        case varDouble:
            SetAsFloat(value.AsDouble());
            break;
        case varCurrency:
            SetAsCurrency(value.AsCurrency());
            break;
        case varDate:
            SetAsDateTime(value.AsDateTime());
            break;
        case varBoolean:
            SetAsBoolean(value.AsBoolean());
            break;
        case varString:
            SetAsAnsiString(value.AsAnsiString());
            break;
        case varFMTBcd:
            SetAsBCD(value.AsBcd());
            break;
        case varSQLTimeStamp:
            SetAsSQLTimeStamp(value.AsSQLTimeStamp());
            break;
        case varSQLTimeStampOffset:
            SetAsSQLTimeStampOffset(value.AsSQLTimeStampOffset());
            break;
        // Everything not listed, wide strings included, is handed over as text.
        default:
            SetAsString(value.AsString());
            break;
    }
}

// The field keeps no old or new value itself. The state passed along tells the dataset which one
// to read.
Variant TField::GetOldValue() const {
    if (!FDataSet) DatabaseErrorFmt(dbmsg::DataSetMissing, GetDisplayName());
    return FDataSet->StateFieldValue(dsOldValue, const_cast<TField*>(this));
}

Variant TField::GetNewValue() const {
    if (!FDataSet) DatabaseErrorFmt(dbmsg::DataSetMissing, GetDisplayName());
    return FDataSet->StateFieldValue(dsNewValue, const_cast<TField*>(this));
}

void TField::SetNewValue(const Variant& value) {
    if (!FDataSet) DatabaseErrorFmt(dbmsg::DataSetMissing, GetDisplayName());
    FDataSet->StoreStateFieldValue(dsNewValue, this, value);
}

// The base text is the same for display and for editing, so the flag is ignored here.
void TField::GetTextValue(String& text, bool) const {
    text = GetAsString();
}

String TField::GetDisplayText() const {
    String text;
    // A handler replaces the default text entirely. The text starts out empty, so a handler that
    // does not set it shows nothing. The flag is true here for display and false in GetText.
    if (OnGetText)
        OnGetText(const_cast<TField*>(this), text, true);
    else
        GetTextValue(text, true);
    return text;
}

String TField::GetText() const {
    String text;
    if (OnGetText)
        OnGetText(const_cast<TField*>(this), text, false);
    else
        GetTextValue(text, false);
    return text;
}

void TField::SetText(const String& value) {
    if (OnSetText)
        OnSetText(this, value);
    else
        SetTextValue(value);
}

void TField::AssignValue(const TField* source) {
    // A missing source and a null value both clear this field. From here on the source has a
    // value, which is why the result of GetData below is not tested.
    if (!source || source->GetIsNull()) {
        Clear();
        return;
    }
    // A time's native form is the milliseconds of one day, which would wrap a duration that
    // a dataset holds for a TIME column (hours past a day, a sign): it goes through its value.
    if (source->GetDataType() == FDataType && !IsBlob() && FDataType != ftVariant &&
        FDataType != ftTime && source->GetDataSize() == GetDataSize() && GetDataSize() > 0) {
        // Type and data size agree, so the bytes can move from field to field without conversion.
        TScratchBuffer buffer{size_t(GetDataSize())};
        source->GetData(buffer.Data());
        SetData(buffer.Data());
        return;
    }
    // Takes differing types, blobs, variants, times, and fields of the same type whose data sizes
    // differ. SetAsVariant then picks the setter by the variant's type.
    SetAsVariant(source->GetAsVariant());
}

void TField::Assign(const TPersistent* source) {
    if (!source) {
        Clear();
        return;
    }
    if (auto* field = dynamic_cast<const TField*>(source)) {
        AssignValue(field);
        return;
    }
    TComponent::Assign(source);
}

// ---------------------------------------------------------------------------------------
// TFields

TFields::~TFields() {
    Clear();
}

void TFields::IndexOutOfBounds(int index) {
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
}

int TFields::IndexOf(const TField* field) const {
    auto it = std::find(FList.begin(), FList.end(), field);
    return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

// The first pass covers the whole list before the second starts, so a plain match near the end
// wins over a match by locale rules near the front. Within a pass the earlier field wins; null
// means no match.
TField* TFields::FindField(StringView name) const {
    for (TField* field : FList)
        if (SameText(field->GetFieldName(), name)) return field;
    // Names beyond ASCII compare by the locale's case rules.
    for (TField* field : FList)
        if (AnsiSameText(field->GetFieldName(), name)) return field;
    return nullptr;
}

TField* TFields::FieldByName(StringView name) const {
    TField* field = FindField(name);
    if (!field) DatabaseErrorFmt(dbmsg::FieldNotFound, String(name), FDataSet);
    return field;
}

// Searches this list only, not the children held by object fields, and returns null if the number
// is not found.
TField* TFields::FieldByNumber(int fieldNo) const {
    for (TField* field : FList)
        if (field->GetFieldNo() == fieldNo) return field;
    return nullptr;
}

void TFields::Remove(TField* field) {
    // A field is in the list once; the last ones go first when a close empties it.
    auto it = std::find(FList.rbegin(), FList.rend(), field);
    if (it == FList.rend()) return;
    // A reverse iterator's base() points one element past the one it stands for, so it is advanced
    // first. For the last of three fields, it.base() is the end of the list and
    // std::next(it).base() is index 2, the field itself. The field is detached, not freed.
    FList.erase(std::next(it).base());
    field->FDataSet = nullptr;
}

// Detaches the fields without freeing them; Clear is the one that frees.
void TFields::RemoveAll() {
    for (TField* field : FList) field->FDataSet = nullptr;
    FList.clear();
}

void TFields::Clear() {
    while (!FList.empty()) {
        // The field is taken out and detached before it is freed, so its destructor finds no
        // dataset and does not search the list again. The loop holds no iterator across Free, so
        // the list may change meanwhile.
        TField* field = FList.back();
        FList.pop_back();
        field->FDataSet = nullptr;
        Free(field);
    }
}

void TFields::SetFieldIndex(TField* field, int index) {
    int current = IndexOf(field);
    if (current < 0) return;
    // The field was found, so there is at least one element and the range is valid. Moving A in A,
    // B, C to index 9 clamps to 2; after the erase, B and C remain and inserting at 2 gives B, C,
    // A.
    index = std::clamp(index, 0, Count() - 1);
    FList.erase(FList.begin() + current);
    FList.insert(FList.begin() + index, field);
}

// The result serves two purposes: it is called to create the field, and InitField compares it with
// the class in use to see whether the field takes the definition's type.
TFieldClass DefaultFieldClass(TFieldType type) {
    switch (type) {
        case ftString:
        case ftFixedChar:
            return CreateFieldOf<TStringField>;
        case ftWideString:
        case ftFixedWideChar:
            return CreateFieldOf<TWideStringField>;
        case ftSmallint:
            return CreateFieldOf<TSmallintField>;
        case ftInteger:
            return CreateFieldOf<TIntegerField>;
        case ftWord:
            return CreateFieldOf<TWordField>;
        case ftBoolean:
            return CreateFieldOf<TBooleanField>;
        case ftFloat:
            return CreateFieldOf<TFloatField>;
        case ftCurrency:
            return CreateFieldOf<TCurrencyField>;
        case ftBCD:
            return CreateFieldOf<TBCDField>;
        case ftDate:
            return CreateFieldOf<TDateField>;
        case ftTime:
            return CreateFieldOf<TTimeField>;
        case ftDateTime:
            return CreateFieldOf<TDateTimeField>;
        case ftBytes:
            return CreateFieldOf<TBytesField>;
        case ftVarBytes:
            return CreateFieldOf<TVarBytesField>;
        case ftAutoInc:
            return CreateFieldOf<TAutoIncField>;
        case ftBlob:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
        case ftOraBlob:
            return CreateFieldOf<TBlobField>;
        case ftMemo:
        case ftFmtMemo:
        case ftOraClob:
            return CreateFieldOf<TMemoField>;
        case ftGraphic:
            return CreateFieldOf<TGraphicField>;
        case ftLargeint:
            return CreateFieldOf<TLargeintField>;
        case ftADT:
            return CreateFieldOf<TADTField>;
        case ftArray:
            return CreateFieldOf<TArrayField>;
        case ftDataSet:
            return CreateFieldOf<TDataSetField>;
        case ftReference:
            return CreateFieldOf<TObjectField>;
        case ftVariant:
            return CreateFieldOf<TVariantField>;
        case ftGuid:
            return CreateFieldOf<TGuidField>;
        case ftTimeStamp:
        case ftOraTimeStamp:
            return CreateFieldOf<TSQLTimeStampField>;
        case ftFMTBcd:
            return CreateFieldOf<TFMTBCDField>;
        case ftWideMemo:
            return CreateFieldOf<TWideMemoField>;
        case ftLongWord:
            return CreateFieldOf<TLongWordField>;
        case ftShortint:
            return CreateFieldOf<TShortintField>;
        case ftByte:
            return CreateFieldOf<TByteField>;
        case ftExtended:
            return CreateFieldOf<TExtendedField>;
        case ftTimeStampOffset:
            return CreateFieldOf<TSQLTimeStampOffsetField>;
        case ftSingle:
            return CreateFieldOf<TSingleField>;
        // Null means there is no class for the type, which CreateField reports as an unknown field
        // type.
        default:
            return nullptr;
    }
}

String ExtractFieldName(StringView fields, size_t& pos) {
    return String(ExtractFieldNameView(fields, pos));
}

// Returns the next name of a list separated by semicolons and moves pos past it. For " ID ; Name"
// the first call gives "ID" and pos 5, the second gives "Name" and pos 10, the end. The view
// points into the caller's text, which must outlive it.
StringView ExtractFieldNameView(StringView fields, size_t& pos) {
    if (pos >= fields.size()) {
        pos = fields.size();
        return StringView();
    }
    size_t separator = fields.find(u';', pos);
    StringView name;
    if (separator == StringView::npos) {
        name = fields.substr(pos);
        pos = fields.size();
    } else {
        name = fields.substr(pos, separator - pos);
        // "A;;B" yields an empty name in the middle, so a loop should stop when pos reaches the
        // end and not at an empty name. After "A;" pos is already at the end, so a trailing
        // semicolon adds no name.
        pos = separator + 1;
    }
    // Trims every character up to and including the space, so tabs and line ends go too.
    size_t begin = 0, end = name.size();
    while (begin < end && name[begin] <= u' ') ++begin;
    while (end > begin && name[end - 1] <= u' ') --end;
    return name.substr(begin, end - begin);
}

// ---------------------------------------------------------------------------------------
// Field definitions

TFieldDef::TFieldDef(TFieldDefs* owner, const String& name, TFieldType dataType, int size,
                     bool required, int fieldNo)
    : FOwner(owner), FName(name), FDataType(dataType), FSize(size), FFieldNo(fieldNo) {
    SetRequired(required);
}

TFieldDef::~TFieldDef() = default;

TDataSet* TFieldDef::GetDataSet() const {
    return FOwner ? FOwner->GetDataSet() : nullptr;
}

void TFieldDef::SetRequired(bool value) {
    if (value)
        FAttributes |= faRequired;
    else
        FAttributes &= ~faRequired;
    Changed();
}

void TFieldDef::Changed() {
    if (FOwner) FOwner->NoteChange();
}

TFieldDefs* TFieldDef::GetChildDefs() {
    // Made on first use. The list gets this definition as its parent, which is how a change in a
    // child finds its way up through NoteChange.
    if (!fChildDefs) fChildDefs = std::make_unique<TFieldDefs>(GetDataSet(), this);
    return fChildDefs.get();
}

// Asking GetChildDefs creates an empty list, so the count is tested as well as the pointer.
bool TFieldDef::HasChildDefs() const {
    return fChildDefs && fChildDefs->Count() > 0;
}

TFieldDef* TFieldDef::GetParentDef() const {
    return FOwner ? FOwner->GetParentDef() : nullptr;
}

TFieldClass TFieldDef::GetFieldClass() const {
    // The dataset has the first say and may choose a class of its own; the default table serves
    // definitions without a dataset.
    if (TDataSet* dataSet = GetDataSet())
        return dataSet->FieldClassOf(const_cast<TFieldDef*>(this));
    return DefaultFieldClass(FDataType);
}

TField* TFieldDef::CreateField(TComponent* owner, TObjectField* parentField,
                               const String& fieldName, bool createChildren) {
    TFieldClass fieldClass = GetFieldClass();
    if (!fieldClass) DatabaseErrorFmt(dbmsg::UnknownFieldType, FName, GetDataSet());
    TField* field = fieldClass(owner);
    // A bad size, a duplicate name or a failing child raises from inside this block. The new field
    // is then freed before the exception goes on to the caller.
    try {
        InitField(field, fieldClass, fieldName);
        if (parentField) {
            // A child goes into the parent field's list and gets its dataset directly. SetDataSet
            // is bypassed, so its name is not checked against the dataset's fields and no list
            // event is sent.
            parentField->GetFields()->Add(field);
            field->FDataSet = GetDataSet();
            // A child is never bound through the dataset's list, so it takes its number here.
            field->FFieldNo = FFieldNo;
        } else if (TDataSet* dataSet = GetDataSet()) {
            field->SetDataSet(dataSet);
        }
        if (createChildren && HasChildDefs()) {
            // Nested definitions are created only under an object field, each with the new field
            // as its parent, so the recursion follows the tree of definitions.
            if (auto* objectField = ObjectAs<TObjectField>(field)) {
                for (int i = 0; i < fChildDefs->Count(); ++i)
                    fChildDefs->Items(i)->CreateField(owner, objectField);
            }
        }
    } catch (...) {
        Free(field);
        throw;
    }
    return field;
}

void TFieldDef::InitField(TField* field, TFieldClass fieldClass, const String& fieldName) const {
    field->fFieldName = fieldName.empty() ? FName : fieldName;
    // A class made for this very type takes the type (memo for ftFmtMemo, ...).
    if (fieldClass == DefaultFieldClass(FDataType)) field->FDataType = FDataType;
    // Comes after the type is set and before InitFlags, which writes the size directly and without
    // a check.
    field->CheckTypeSize(FSize);
    InitFlags(field);
    field->TakeDefinition(FDataType, FPrecision);
    // As new: what the constructor set is the class's own start.
    field->fNeedsFullReset = false;
}

// Writes the members directly, since SetSize and SetFieldKind would insist on an inactive dataset.
// A definition yields only data or internally calculated fields.
void TFieldDef::InitFlags(TField* field) const {
    field->FSize = FSize;
    field->FRequired = GetRequired();
    field->FReadOnly = (FAttributes & faReadonly) != 0;
    field->fFieldKind = fInternalCalcField ? fkInternalCalc : fkData;
}

void TFieldDef::Assign(const TPersistent* source) {
    auto* def = dynamic_cast<const TFieldDef*>(source);
    if (!def) {
        TPersistent::Assign(source);
        return;
    }
    FName = def->FName;
    FDataType = def->FDataType;
    FSize = def->FSize;
    FPrecision = def->FPrecision;
    FFieldNo = def->FFieldNo;
    FAttributes = def->FAttributes;
    fInternalCalcField = def->fInternalCalcField;
    // Children are copied in depth into this definition's own list. A source without children
    // drops those held here. The owner is not copied, so this definition stays in its list.
    if (def->HasChildDefs())
        GetChildDefs()->Assign(def->fChildDefs.get());
    else
        fChildDefs.reset();
    Changed();
}

TFieldDefs::~TFieldDefs() = default;

void TFieldDefs::IndexOutOfBounds(int index) {
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
}

TFieldDef* TFieldDefs::Add(const String& name, TFieldType dataType, int size, bool required,
                           int fieldNo) {
    // A number of 0 asks for the next position, counted from 1: the third definition added gets 3.
    if (fieldNo == 0) fieldNo = Count() + 1;
    FItems.push_back(std::make_unique<TFieldDef>(this, name, dataType, size, required, fieldNo));
    fUpdated = false;
    NoteChange();
    // The pointer stays valid while the list grows, because the list moves only its unique_ptrs.
    // It ends with Clear.
    return FItems.back().get();
}

TFieldDef* TFieldDefs::AddFieldDef() {
    return Add(String(), ftUnknown);
}

// Follows the same two passes as TFields::FindField, so a name picks its definition by the same
// rules as its field.
int TFieldDefs::IndexOf(StringView name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(FItems[i]->GetName(), name)) return i;
    for (int i = 0; i < Count(); ++i)
        if (AnsiSameText(FItems[i]->GetName(), name)) return i;
    return -1;
}

TFieldDef* TFieldDefs::Find(StringView name) const {
    int index = IndexOf(name);
    if (index < 0) DatabaseErrorFmt(dbmsg::FieldNotFound, String(name), FDataSet);
    return FItems[index].get();
}

void TFieldDefs::Clear() {
    FItems.clear();
    fUpdated = false;
    NoteChange();
}

void TFieldDefs::NoteChange() {
    // Tells that something changed, not how often: one Add counts twice, once from SetRequired in
    // the definition's constructor and once from Add itself.
    ++fChangeCount;
    // A child's change is a change of its parent's definition too.
    if (fParentDef) fParentDef->Changed();
}

void TFieldDefs::Update() {
    if (FDataSet) FDataSet->BuildFieldDefinitions();
}

void TFieldDefs::EndUpdate() {
    // An unmatched call leaves the count at zero instead of going negative.
    if (FUpdateCount > 0) --FUpdateCount;
}

void TFieldDefs::Assign(const TPersistent* source) {
    auto* defs = dynamic_cast<const TFieldDefs*>(source);
    if (!defs) {
        TPersistent::Assign(source);
        return;
    }
    Clear();
    for (const auto& item : defs->FItems) {
        // Only a placeholder: Assign overwrites its name, type and the number Add gave it, so the
        // copies keep the source's field numbers.
        TFieldDef* copy = Add(String(), ftUnknown);
        copy->Assign(item.get());
    }
}

// ---------------------------------------------------------------------------------------
// Index definitions

void TIndexDef::Assign(const TPersistent* source) {
    auto* def = dynamic_cast<const TIndexDef*>(source);
    if (!def) {
        TPersistent::Assign(source);
        return;
    }
    FName = def->FName;
    FFields = def->FFields;
    FOptions = def->FOptions;
    FExpression = def->FExpression;
    fCaseInsFields = def->fCaseInsFields;
    fDescFields = def->fDescFields;
    fSource = def->fSource;
}

TIndexDef* TIndexDefs::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(Format(u"List index out of bounds (%d)", {index}));
    return FItems[index].get();
}

// Names are not checked for duplicates; of two equal names, IndexOf finds the one added first.
TIndexDef* TIndexDefs::Add(const String& name, const String& fields, TIndexOptions options) {
    FItems.push_back(std::make_unique<TIndexDef>(name, fields, options));
    return FItems.back().get();
}

// A single pass without the second comparison by locale rules that field names get.
int TIndexDefs::IndexOf(StringView name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameText(FItems[i]->GetName(), name)) return i;
    return -1;
}

TIndexDef* TIndexDefs::Find(StringView name) const {
    int index = IndexOf(name);
    if (index < 0) DatabaseErrorFmt(u"Index '%s' not found", String(name), FDataSet);
    return FItems[index].get();
}

// Finds the first index whose field list starts with the given fields, in that order. A later
// exact match does not win over an earlier longer one. With caseInsensitive false, indexes of
// either kind qualify.
TIndexDef* TIndexDefs::GetIndexForFields(StringView fields, bool caseInsensitive) const {
    for (const auto& def : FItems) {
        if (caseInsensitive && !(def->GetOptions() & ixCaseInsensitive)) continue;
        const String& indexFields = def->GetFields();
        // Also guarantees that the character tested after the prefix lies within the text.
        if (indexFields.size() < fields.size()) continue;
        if (!SameText(StringView(indexFields).substr(0, fields.size()), fields)) continue;
        // The prefix must end at a whole name: "City;Name" fits "City;Name;Zip", where position 9
        // is a semicolon, but "City" does not fit "CityCode".
        if (indexFields.size() == fields.size() || indexFields[fields.size()] == u';')
            return def.get();
    }
    return nullptr;
}

}  // namespace platform
