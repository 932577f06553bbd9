// TDataSet: its fields (creation, binding to definitions, lookup by name) and the transfer of
// field values with the conversion between native and working forms.

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/DataSet.h"
#include "platform/Guards.h"
#include "platform/ScratchBuffer.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {

namespace {

// The types whose fields work in another form than the native one.
bool NeedsConversion(TFieldType type) {
    // For these types the three-argument GetFieldData and StoreFieldValue go through a scratch
    // buffer; other types are passed on as they are.
    return type == ftDate || type == ftTime || type == ftDateTime || type == ftBCD;
}

// Families of field types that a persistent field may bind to interchangeably.
TFieldType BaseFieldType(TFieldType type) {
    // CheckFieldTypeMatch compares the results for both sides. An ftMemo field fits an ftGraphic
    // definition, as both give ftBlob, while ftFixedChar and ftFixedWideChar differ, giving
    // ftString and ftWideString.
    switch (type) {
        case ftFixedChar:
        case ftGuid:
            return ftString;
        case ftFixedWideChar:
            return ftWideString;
        case ftAutoInc:
            return ftInteger;
        case ftMemo:
        case ftGraphic:
        case ftFmtMemo:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
        case ftOraBlob:
        case ftOraClob:
            return ftBlob;
        default:
            return type;
    }
}

}  // namespace

// Does not return null: an unknown name throws. Callers that can do without the field must use
// FindField.
TField* TDataSet::FieldByName(StringView name) const {
    TField* field = FFields->FindField(name);
    if (!field) DatabaseErrorFmt(dbmsg::FieldNotFound, String(name), this);
    return field;
}

// Appends to the list without clearing it. An unknown name throws, with the fields before it
// already added.
void TDataSet::GetFieldList(std::vector<TField*>& list, StringView fieldNames) const {
    size_t pos = 0;
    while (pos <= fieldNames.size()) {
        String name = ExtractFieldName(fieldNames, pos);
        if (name.empty()) {
            // An empty name at the end finishes the list; one in the middle is skipped.
            if (pos >= fieldNames.size()) break;
            continue;
        }
        list.push_back(FieldByName(name));
    }
}

void TDataSet::GetFieldNames(std::vector<String>& names) const {
    for (TField* field : *FFields) names.push_back(field->GetFieldName());
}

// The shape of the result depends on the number of names: one gives the plain value, three give an
// array with the bounds 0 to 2.
Variant TDataSet::GetFieldValues(StringView fieldNames) const {
    std::vector<TField*> fields;
    GetFieldList(fields, fieldNames);
    if (fields.size() == 1) return fields[0]->GetAsVariant();
    Variant result = VarArrayCreate({0, static_cast<int32_t>(fields.size()) - 1}, varVariant);
    for (size_t i = 0; i < fields.size(); ++i)
        VarArrayPut(result, fields[i]->GetAsVariant(), {static_cast<int32_t>(i)});
    return result;
}

// A plain value goes to every named field. An array is dealt out by position from its own low
// bound, and fields beyond its end become null: with bounds 1 to 2 and three fields, the third
// asks for index 3 and gets Null.
void TDataSet::SetFieldValues(StringView fieldNames, const Variant& value) {
    std::vector<TField*> fields;
    GetFieldList(fields, fieldNames);
    if (fields.size() == 1 && !value.IsArray()) {
        fields[0]->SetAsVariant(value);
        return;
    }
    if (!value.IsArray()) {
        for (TField* field : fields) field->SetAsVariant(value);
        return;
    }
    int32_t low = VarArrayLowBound(value, 1);
    int32_t high = VarArrayHighBound(value, 1);
    for (size_t i = 0; i < fields.size(); ++i) {
        int32_t index = low + static_cast<int32_t>(i);
        fields[i]->SetAsVariant(index <= high ? VarArrayGet(value, {index}) : Null());
    }
}

// ---------------------------------------------------------------------------------------
// Field life cycle

TFieldClass TDataSet::FieldClassOf(TFieldType type) {
    return DefaultFieldClass(type);
}

TFieldClass TDataSet::FieldClassOf(TFieldDef* fieldDef) {
    return FieldClassOf(fieldDef->GetDataType());
}

// The classes span must hold at least as many entries as there are definitions; TakeParkedFields
// sizes it before the call.
void TDataSet::FieldClassesOf(std::span<TFieldDef* const> fieldDefs,
                              std::span<TFieldClass> classes) {
    for (size_t i = 0; i < fieldDefs.size(); ++i) classes[i] = FieldClassOf(fieldDefs[i]);
}

namespace {

// The definitions that get an automatic field, in their order.
template <class F>
void ForEachFieldMakingDef(TFieldDefs& defs, bool objectView, F&& f) {
    // CreateFields and TakeParkedFields both go through this loop, so the n-th definition passed
    // on belongs to the n-th entry of fMadeFields. Different skipping rules in the two would pair
    // fields with the wrong definitions.
    for (int i = 0; i < defs.Count(); ++i) {
        TFieldDef* def = defs.Items(i);
        if (def->GetDataType() == ftUnknown) continue;
        if ((def->GetAttributes() & faHiddenCol) && !objectView) continue;
        f(def);
    }
}

// Whether no two of the names are equal as SameText compares them.
bool NamesDistinct(std::vector<StringView> names) {
    // Sorting puts equal names next to each other, so comparing neighbours is enough. The order
    // must agree with SameText, or equal names could end up apart.
    auto less = [](StringView a, StringView b) { return CompareText(a, b) < 0; };
    std::sort(names.begin(), names.end(), less);
    return std::adjacent_find(names.begin(), names.end(), [](StringView a, StringView b) {
               return SameText(a, b);
           }) == names.end();
}

}  // namespace

// Gives the dataset its automatic fields, first by taking back those parked at the last close and
// otherwise by making new ones. It records what each field was made from, for the next reopening,
// and decides whether BindFields may pair fields and definitions by place.
void TDataSet::CreateFields() {
    if (fFieldsParked && TakeParkedFields()) {
        fBindByPlace = fMadeNamesDistinct && size_t(fFieldDefs->Count()) == fMadeFields.size();
        return;
    }
    // Frees parked fields that did not fit. If none are parked it just resets the records,
    // including fMatchedDefsChange, so that a change noticed below leaves no match behind.
    FreeParkedFields();
    const uint64_t defsChange = fFieldDefs->GetChangeCount();
    fTakenDefs.clear();
    ForEachFieldMakingDef(*fFieldDefs, fObjectView, [this](TFieldDef* def) {
        TField* field = def->CreateField(this);
        // Keeps the properties of the definition as they are now; TakeParkedFields compares them
        // with the definitions of a later open.
        fMadeFields.push_back({field, def->GetFieldClass(), def->GetName(), def->GetDataType(),
                               field->FDataType, def->GetSize(), def->GetPrecision(),
                               def->GetAttributes(), def->GetInternalCalcField(),
                               ObjectAs<TObjectField>(field) != nullptr});
        fTakenDefs.push_back(def);
    });
    // A definition changed while the fields were made (by a listener) leaves no match.
    if (fFieldDefs->GetChangeCount() == defsChange) {
        fMatchedDefsChange = defsChange;
        fMatchedObjectView = fObjectView;
    }
    fMadeNamesDistinct = false;
    // A skipped definition shifts the places after it. With five definitions and the second
    // hidden, the field at place 1 comes from the definition at place 2, so binding has to go by
    // name.
    if (size_t(fFieldDefs->Count()) == fMadeFields.size()) {
        std::vector<StringView> names;
        names.reserve(fMadeFields.size());
        for (const TMadeField& made : fMadeFields) names.emplace_back(made.Name);
        fMadeNamesDistinct = NamesDistinct(std::move(names));
    }
    fBindByPlace = fMadeNamesDistinct;
}

// Fields still listed in FFields are not freed by the first call, which then just drops their
// records; they are left to Clear.
void TDataSet::DestroyFields() {
    FreeParkedFields();
    FFields->Clear();
}

// Sets the automatic fields aside at closing so the next open can reuse them. True means nothing
// is left to destroy; on false CloseFields destroys them.
bool TDataSet::ParkFields() {
    // A failed open that made no fields leaves the parked ones for the next.
    if (fFieldsParked && FFields->Count() == 0 && !HasState(csDestroying)) return true;
    // The records must cover the listed fields exactly. A differing count means that fields were
    // added or removed since they were made.
    if (fFieldsParked || HasState(csDestroying) || fMadeFields.size() != size_t(FFields->Count()))
        return false;
    for (size_t i = 0; i < fMadeFields.size(); ++i) {
        const TMadeField& made = fMadeFields[i];
        TField* field = made.Field;
        // A field that has been moved, named, tagged, given components or is watched for its
        // destruction may be in use or altered by others, so it is not reused. One such field, or
        // one object field, rules out parking for all.
        if (FFields->Fields(int(i)) != field || made.IsObject || !field->Name().empty() ||
            field->Tag() != 0 || field->ComponentCount() != 0 ||
            field->HasState(csFreeNotification))
            return false;
    }
    // From here fMadeFields alone leads to the fields, until TakeParkedFields lists them again or
    // FreeParkedFields frees them.
    FFields->RemoveAll();
    fFieldsParked = true;
    return true;
}

// Puts the parked fields back into FFields if they still fit. On false they remain parked and
// unchanged, and CreateFields frees them. An exception during the transfer leaves none parked.
bool TDataSet::TakeParkedFields() {
    // Each parked field against the definition in its place, as that was when it made the
    // field, unless the definitions are the very ones that matched last, unchanged; then the
    // class each definition gets now, asked of all at once.
    const uint64_t defsChange = fFieldDefs->GetChangeCount();
    if (defsChange != fMatchedDefsChange || fObjectView != fMatchedObjectView) {
        // Withdrawn until the comparison has succeeded, so an early return cannot leave an
        // outdated match.
        fMatchedDefsChange = NoDefsMatch;
        fTakenDefs.clear();
        bool same = true;
        ForEachFieldMakingDef(*fFieldDefs, fObjectView, [&](TFieldDef* def) {
            // The loop cannot be stopped from here, so the remaining definitions are passed over
            // after the first difference.
            if (!same) return;
            const size_t count = fTakenDefs.size();
            // Null when there are more definitions than parked fields, which counts as a
            // difference.
            const TMadeField* made = count < fMadeFields.size() ? &fMadeFields[count] : nullptr;
            fTakenDefs.push_back(def);
            same = made && made->DefType == def->GetDataType() && made->Size == def->GetSize() &&
                   made->Precision == def->GetPrecision() &&
                   made->Attributes == def->GetAttributes() &&
                   made->InternalCalc == def->GetInternalCalcField() && !def->HasChildDefs() &&
                   SameChars(made->Name, def->GetName());
        });
        // The count catches definitions missing at the end: four equal definitions against five
        // parked fields pass the comparison above but fail here.
        if (!same || fTakenDefs.size() != fMadeFields.size()) return false;
        fMatchedDefsChange = defsChange;
        fMatchedObjectView = fObjectView;
    }
    // The classes are asked for even when the definitions are unchanged, because a definition may
    // by now map to another class.
    fTakenClasses.resize(fTakenDefs.size());
    FieldClassesOf(fTakenDefs, fTakenClasses);
    for (size_t i = 0; i < fMadeFields.size(); ++i)
        if (fTakenClasses[i] != fMadeFields[i].Class) return false;
    // Cleared before the first field is listed, so that FreeParkedFields cannot free fields that
    // FFields holds again.
    fFieldsParked = false;
    size_t taken = 0;
    try {
        for (; taken < fMadeFields.size(); ++taken) {
            const TMadeField& made = fMadeFields[taken];
            TField* field = made.Field;
            field->TakeBack(*fTakenDefs[taken], made.FieldType, made.Class);
            // Their names were found unique when they were made: none is looked up again.
            FFields->Add(field);
            DataEvent(deFieldListChange, 0);
        }
    } catch (...) {
        // The fields not taken go as a failed creation's would.
        for (size_t i = taken; i < fMadeFields.size(); ++i) Free(fMadeFields[i].Field);
        fMadeFields.resize(taken);
        fMatchedDefsChange = NoDefsMatch;
        throw;
    }
    return true;
}

// Frees the fields only while they are parked; at other times the records point to fields listed
// in FFields. The records and the match are dropped in both cases.
void TDataSet::FreeParkedFields() {
    if (fFieldsParked)
        for (const TMadeField& made : fMadeFields) Free(made.Field);
    fFieldsParked = false;
    fMadeFields.clear();
    fMadeNamesDistinct = false;
    fMatchedDefsChange = NoDefsMatch;
}

// Types of one family pass, so a persistent field need not have exactly the type of its
// definition.
void TDataSet::CheckFieldTypeMatch(TField* field, TFieldDef* fieldDef) {
    if (BaseFieldType(field->GetDataType()) != BaseFieldType(fieldDef->GetDataType())) {
        DatabaseError(Format(dbmsg::FieldTypeMismatch,
                             {field->GetDisplayName(), FieldTypeName(field->GetDataType()),
                              FieldTypeName(fieldDef->GetDataType())}),
                      this);
    }
}

// With binding, ties each field to its definition or gives it a place in the calculated area;
// without, takes the numbers of the data fields back. Each call uses up fBindByPlace, so pairing
// by place holds for the one bind that follows CreateFields.
void TDataSet::BindFields(bool binding) {
    ResetFieldReadPlans();
    // The offsets are dealt out anew on each bind; adding to the old size would make the area grow
    // with every reopening.
    fCalcFieldsSize = 0;
    fHasCalcFields = false;
    // Fields just made or taken from distinct definitions, one each in their order: the
    // definition in a field's place is the one its name finds.
    const bool byPlace =
        std::exchange(fBindByPlace, false) && binding && FFields->Count() == fFieldDefs->Count();
    // Nor is a name compared where the field in a place is the one its definition made or
    // matched, and neither it nor the definitions changed since: the names are the same.
    const bool madeInPlace = byPlace && fFieldDefs->GetChangeCount() == fMatchedDefsChange &&
                             fMadeFields.size() == size_t(FFields->Count());
    // Counts every field, calculated ones too, so that it stays equal to the index in FFields. It
    // starts at -1 because it is raised at the top of the loop.
    int place = -1;
    for (TField* field : *FFields) {
        ++place;
        if (!binding) {
            if (field->fFieldKind == fkData || field->fFieldKind == fkInternalCalc)
                field->FFieldNo = 0;
            continue;
        }
        switch (field->fFieldKind) {
            case fkCalculated:
            case fkLookup:
                fHasCalcFields = true;
                field->FFieldNo = -1;
                field->FOffset = fCalcFieldsSize;
                // The extra byte is the presence byte that ReadCalcAreaValue tests. Data sizes of
                // 4 and 8 give the offsets 0 and 5 and an area of 14 bytes.
                fCalcFieldsSize += field->GetDataSize() + 1;
                break;
            case fkData:
            case fkInternalCalc: {
                // A field may take the definition at its own place when it is known to come from
                // it or when the names agree there. Otherwise the name is searched, and a missing
                // definition throws.
                const bool inPlace = (madeInPlace && fMadeFields[size_t(place)].Field == field &&
                                      !field->fNeedsFullReset) ||
                                     (byPlace && SameChars(fFieldDefs->Items(place)->GetName(),
                                                           field->GetFieldName()));
                int index = inPlace ? place : fFieldDefs->IndexOf(field->GetFieldName());
                if (index < 0)
                    DatabaseErrorFmt(dbmsg::FieldNotFound, field->GetDisplayName(), this);
                TFieldDef* def = fFieldDefs->Items(index);
                // The same type always matches; only another one asks the (virtual) check.
                if (field->GetDataType() != def->GetDataType()) CheckFieldTypeMatch(field, def);
                field->FFieldNo = def->GetFieldNo();
                break;
            }
            default:
                break;
        }
    }
}

// Persistent fields make parked automatic ones useless, so those are freed. Binding comes last
// because it needs the final list of fields.
void TDataSet::OpenFields() {
    if (fDefaultFields)
        CreateFields();
    else
        FreeParkedFields();
    BindFields(true);
}

// The fields are unbound first, so parked ones keep no field number from the closed data.
// Persistent fields stay in place.
void TDataSet::CloseFields() {
    BindFields(false);
    if (fDefaultFields && !ParkFields()) DestroyFields();
}

// ---------------------------------------------------------------------------------------
// Field values

bool TDataSet::GetFieldData(TField*, void*) {
    // The base holds no values, so every field reads as null until a descendant supplies them.
    return false;
}

// An unknown field number reads as null instead of throwing.
bool TDataSet::GetFieldData(int fieldNo, void* buffer) {
    TField* field = FFields->FieldByNumber(fieldNo);
    if (!field) return false;
    return GetFieldData(field, buffer);
}

// Reads a value in the native form or, with nativeFormat false, in the working form. False means
// null, and then the conversion does not run and leaves the buffer alone.
bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
    // Without a buffer only presence is asked: nothing to convert.
    if (nativeFormat || buffer == nullptr || !NeedsConversion(field->GetDataType()))
        return GetFieldData(field, buffer);
    TScratchBuffer native{size_t(field->GetDataSize())};
    bool hasValue = GetFieldData(field, native.Data());
    if (hasValue) ConvertFieldValue(field, native.Data(), buffer, false);
    return hasValue;
}

void TDataSet::StoreFieldValue(TField* field, const void*) {
    DatabaseErrorFmt(dbmsg::FieldReadOnly, field->GetDisplayName(), this);
}

// Counterpart of the reading method. A null buffer stores null and has nothing to convert.
void TDataSet::StoreFieldValue(TField* field, const void* buffer, bool nativeFormat) {
    if (nativeFormat || !buffer || !NeedsConversion(field->GetDataType()) ||
        field->GetDataType() == ftVariant) {
        StoreFieldValue(field, buffer);
        return;
    }
    TScratchBuffer native{size_t(field->GetDataSize())};
    // Converting before storing means that a value out of range throws while the record still has
    // its old value.
    ConvertFieldValue(field, buffer, native.Data(), true);
    StoreFieldValue(field, native.Data());
}

// Turns the native form into a TDateTime, a count of days with the time as fraction. Dates are
// 4-byte day numbers, times 4-byte milliseconds since midnight, and date-times milliseconds held
// in a double. The values are copied bytewise, so the source needs no alignment.
void TDataSet::NativeToDateTime(const TField* field, const void* source, void* dest) {
    TDateTime value = 0;
    if (field->GetDataType() == ftDate) {
        int32_t days;
        std::memcpy(&days, source, 4);
        // Zero and negative day numbers are refused rather than turned into a wrong date.
        if (days <= 0)
            DatabaseError(u"Invalid date value in field '" + field->GetDisplayName() + u"'");
        value = static_cast<double>(days - DateDelta);
    } else if (field->GetDataType() == ftTime) {
        int32_t msecs;
        std::memcpy(&msecs, source, 4);
        // Noon is 43,200,000 milliseconds; divided by the 86,400,000 of a day it gives 0.5.
        value = static_cast<double>(msecs) / MSecsPerDay;
    } else {
        double msecs;
        std::memcpy(&msecs, source, 8);
        value = TimeStampToDateTime(MSecsToTimeStamp(static_cast<int64_t>(msecs)));
    }
    std::memcpy(dest, &value, sizeof value);
}

// Converts between the two forms in the direction given by toNative. Source and dest must not be
// the same buffer and must each be large enough for their form; no sizes are checked here.
void TDataSet::ConvertFieldValue(TField* field, const void* source, void* dest, bool toNative) {
    switch (field->GetDataType()) {
        case ftDate:
        case ftTime:
        case ftDateTime: {
            if (toNative) {
                TDateTime value;
                std::memcpy(&value, source, sizeof value);
                TTimeStamp stamp = DateTimeToTimeStamp(value);
                // A date field keeps just the day and a time field just the time of day; the other
                // half of the value is dropped.
                if (field->GetDataType() == ftDate) {
                    std::memcpy(dest, &stamp.Date, 4);
                } else if (field->GetDataType() == ftTime) {
                    std::memcpy(dest, &stamp.Time, 4);
                } else {
                    double msecs = static_cast<double>(TimeStampToMSecs(stamp));
                    std::memcpy(dest, &msecs, 8);
                }
            } else {
                NativeToDateTime(field, source, dest);
            }
            break;
        }
        case ftBCD:
            if (toNative) {
                Currency value;
                std::memcpy(&value.Scaled, source, 8);
                TBcd bcd;
                // The size of the field is passed as the number of decimals. A value that cannot
                // be converted throws, and dest is not written.
                if (!CurrToBCD(value, bcd, 32, field->GetSize()))
                    throw EOverflow(u"Value does not fit the BCD field '" +
                                    field->GetDisplayName() + u"'");
                std::memcpy(dest, &bcd, sizeof bcd);
            } else {
                TBcd bcd;
                std::memcpy(&bcd, source, sizeof bcd);
                Currency value;
                // A BCD number can exceed what Currency holds; this throws instead of returning a
                // cut value.
                if (!BCDToCurr(bcd, value))
                    throw EOverflow(u"BCD value of field '" + field->GetDisplayName() +
                                    u"' is out of the currency range");
                std::memcpy(dest, &value.Scaled, 8);
            }
            break;
        default:
            // Types without a conversion have the same bytes in both forms.
            std::memcpy(dest, source, field->GetDataSize());
            break;
    }
}

// Reads the field as it appears in another state. The value is fetched before the guard's
// destructor puts the old state back, also when reading throws.
Variant TDataSet::StateFieldValue(TDataSetState state, TField* field) {
    TempState inState(*this, state);
    return field->GetAsVariant();
}

// The write counterpart: the field sees the given state during the assignment, and the old state
// returns even if it throws.
void TDataSet::StoreStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
    TempState inState(*this, state);
    field->SetAsVariant(value);
}

TStream* TDataSet::CreateBlobStream(TField* field, TBlobStreamMode) {
    // Throws for every field, so blob support has to come from a descendant.
    DatabaseErrorFmt(dbmsg::NotBlobField, field->GetDisplayName(), this);
}

unsigned TDataSet::TextCodePage() const {
    // The system's ANSI code page serves as the default for text.
    return GetACP();
}

}  // namespace platform
