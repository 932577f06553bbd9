// TMemDataSet: field definitions from the store's descriptors, the data-type map, the
// descriptors of calculated fields, and field values between record buffers and TFields.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/CRFunctions.h"
#include "foundation/MemDS.h"
#include "platform/Guards.h"
#include "platform/ScratchBuffer.h"
#include "platform/StringUtils.h"

namespace dal {

using namespace platform;

// ---------------------------------------------------------------------------------------
// The data-type map

const TFieldTypeMap* TFieldTypeMap::Base() {
    // The instance is built on the first call and lives until the program exits, so callers keep
    // the pointer without owning it.
    static const TFieldTypeMap instance;
    return &instance;
}

// Several store types share one field type, so the way back is not unique: dtInt64 and dtUInt64
// both become ftLargeint. GetDataType takes a second argument to tell such cases apart. A type
// without a case ends in AssertionFailed, whereas GetDataType answers dtUnknown for a field type
// it does not list.
TFieldType TFieldTypeMap::GetFieldType(uint16_t dataType) const {
    switch (dataType) {
        case dtUnknown:
            return ftUnknown;
        case dtAStr:
        case dtExtAStr:
            return ftString;
        case dtWStr:
        case dtExtWStr:
            return ftWideString;
        case dtInt8:
            return ftShortint;
        case dtInt16:
            return ftSmallint;
        case dtInt32:
            return ftInteger;
        case dtInt64:
        case dtUInt64:
            return ftLargeint;
        case dtUInt8:
            return ftByte;
        case dtUInt16:
            return ftWord;
        case dtUInt32:
            return ftLongWord;
        case dtSingle:
            return ftSingle;
        case dtFloat:
            return ftFloat;
        case dtExtended:
            return ftExtended;
        case dtCurrency:
            return ftCurrency;
        case dtBCD:
            return ftBCD;
        case dtFMTBCD:
            return ftFMTBcd;
        case dtDate:
            return ftDate;
        case dtTime:
            return ftTime;
        case dtDateTime:
            return ftDateTime;
        case dtSQLTimeStamp:
            return ftTimeStamp;
        case dtSQLTimeStampOffset:
            return ftLibTimeStampOffset;
        case dtBool:
            return ftBoolean;
        case dtBytes:
            return ftBytes;
        case dtVarBytes:
        case dtExtVarBytes:
            return ftVarBytes;
        case dtBlob:
            return ftBlob;
        case dtMemo:
            return ftMemo;
        case dtWideMemo:
            return ftWideMemo;
        case dtVariant:
            return ftVariant;
        case dtADT:
            return ftADT;
        case dtReference:
            return ftReference;
        case dtArray:
            return ftArray;
        case dtNestedTable:
            return ftDataSet;
        case dtGuid:
            return ftGuid;
        case dtCursor:
            return ftCursor;
        default:
            AssertionFailed(SUnknownDataType);
    }
}

// Works in two steps: the field type picks a base store type, then subDataType may replace it with
// a more exact one. Callers without a column type at hand, such as GetCachedFields, pass 0 and get
// the base type.
uint16_t TFieldTypeMap::GetDataType(TFieldType fieldType, uint16_t subDataType) const {
    uint16_t result = dtUnknown;
    switch (fieldType) {
        case ftString:
        case ftFixedChar:
            result = dtAStr;
            break;
        case ftSmallint:
            result = dtInt16;
            break;
        case ftInteger:
        case ftAutoInc:
            result = dtInt32;
            break;
        case ftWord:
            result = dtUInt16;
            break;
        case ftBoolean:
            result = dtBool;
            break;
        case ftFloat:
            result = dtFloat;
            break;
        case ftCurrency:
            result = dtCurrency;
            break;
        case ftBCD:
            result = dtBCD;
            break;
        case ftDate:
            result = dtDate;
            break;
        case ftTime:
            result = dtTime;
            break;
        case ftDateTime:
            result = dtDateTime;
            break;
        case ftBytes:
            result = dtBytes;
            break;
        case ftVarBytes:
            result = dtVarBytes;
            break;
        case ftBlob:
        case ftGraphic:
            result = dtBlob;
            break;
        case ftMemo:
        case ftFmtMemo:
            result = dtMemo;
            break;
        case ftCursor:
            result = dtCursor;
            break;
        case ftWideString:
        case ftFixedWideChar:
            result = dtWStr;
            break;
        case ftLargeint:
            result = dtInt64;
            break;
        case ftADT:
            result = dtADT;
            break;
        case ftArray:
            result = dtArray;
            break;
        case ftReference:
            result = dtReference;
            break;
        case ftDataSet:
            result = dtNestedTable;
            break;
        case ftVariant:
            result = dtVariant;
            break;
        case ftGuid:
            result = dtGuid;
            break;
        case ftTimeStamp:
            result = dtSQLTimeStamp;
            break;
        case ftFMTBcd:
            result = dtFMTBCD;
            break;
        case ftWideMemo:
            result = dtWideMemo;
            break;
        case ftLongWord:
            result = dtUInt32;
            break;
        case ftShortint:
            result = dtInt8;
            break;
        case ftByte:
            result = dtUInt8;
            break;
        case ftExtended:
            result = dtExtended;
            break;
        case ftTimeStampOffset:
        case ftLibTimeStampOffset:
            result = dtSQLTimeStampOffset;
            break;
        case ftSingle:
            result = dtSingle;
            break;
        default:
            result = dtUnknown;
            break;
    }
    // Three base types are open to replacement: ftFloat with dtSingle gives dtSingle, and
    // ftLargeint with dtUInt32 gives dtUInt32. ftInteger with dtUInt32 stays dtInt32, because
    // dtInt32 is not among them.
    if ((result == dtInt16 || result == dtInt64 || result == dtFloat) &&
        (subDataType == dtInt8 || subDataType == dtUInt8 || subDataType == dtUInt32 ||
         subDataType == dtSingle))
        result = subDataType;
    // A value of an unsigned 64-bit column keeps its sign bit as a magnitude bit.
    if (result == dtInt64 && subDataType == dtUInt64) result = dtUInt64;
    return result;
}

// ---------------------------------------------------------------------------------------
// Descriptors behind fields

namespace {

// The descriptor of field number `fieldNo` (1-based) in `descs`, or nullptr.
TFieldDesc* DescOfFieldNo(const TFieldDescs* descs, int fieldNo) {
    // Numbers count from 1 and items from 0, so number 3 is item 2. The range check also catches
    // the 0 of fields without a column. The list itself must not be null.
    if (fieldNo < 1 || fieldNo > descs->Count()) return nullptr;
    return descs->GetItems(fieldNo - 1);
}

}  // namespace

// Tries three ways in turn: the field's number, its position, its name. A field with a positive
// number is settled by that number alone, so a number past the end gives nullptr and is not looked
// up by name.
TFieldDesc* TMemDataSet::GetFieldDesc(const TField* field) const {
    Assert(Data != nullptr, "FIRecordSet must be setted to this time");
    Assert(field != nullptr, "Field cannot be nil");
    Assert(field->GetDataSet() == this, "Wrong DataSet");
    TFieldDescs* descs = Data->GetFields();
    if (field->GetFieldNo() > 0) return DescOfFieldNo(descs, field->GetFieldNo());
    // Default fields are made from the descriptors, so when the counts agree, a field and its
    // descriptor share the same position. With differing counts the positions prove nothing and
    // the search by name below takes over.
    if (GetDefaultFields() && GetFields()->Count() == descs->Count()) {
        int index = GetFields()->IndexOf(field);
        if (index >= 0) return descs->GetItems(index);
    }
    for (int i = 0; i < descs->Count(); ++i) {
        TFieldDesc* desc = descs->GetItems(i);
        // Data fields match only data descriptors, and other kinds match only descriptors that are
        // not data. A calculated field therefore cannot pick up a column that happens to have the
        // same name. The actual name counts for the second group alone.
        if (field->GetFieldKind() == fkData) {
            if (desc->GetFieldDescKind() == fdkData &&
                SameText(desc->GetName(), field->GetFieldName()))
                return desc;
        } else if (desc->GetFieldDescKind() != fdkData &&
                   (SameText(desc->GetName(), field->GetFieldName()) ||
                    SameText(desc->GetActualName(), field->GetFieldName()))) {
            return desc;
        }
    }
    return nullptr;
}

// Without a store the name is reported as not found by an exception, unlike the overload by
// number, which answers nullptr.
TFieldDesc* TMemDataSet::GetFieldDesc(const String& fieldName) const {
    if (Data == nullptr) throw Exception(Format(SFieldNotFoundFmt, {fieldName}));
    return Data->FieldByName(fieldName);
}

// Gives nullptr both without a store and for a number out of range. CreateChildFieldDefs depends
// on this to notice the end of the descriptor list, so it must not throw.
TFieldDesc* TMemDataSet::GetFieldDesc(int fieldNo) const {
    return Data != nullptr ? DescOfFieldNo(Data->GetFields(), fieldNo) : nullptr;
}

// Returns the descriptor's number, not the field's. The two can differ: a calculated field whose
// own number is 0 still gets the number of the descriptor found by position or name.
int TMemDataSet::GetFieldDescNo(const TField* field) const {
    TFieldDesc* desc = GetFieldDesc(field);
    if (desc == nullptr) throw Exception(Format(SFieldNotFoundFmt, {field->GetFieldName()}));
    return desc->GetFieldNo();
}

// ---------------------------------------------------------------------------------------
// Field definitions

namespace {

// Numeric definitions carry the descriptor's length as precision; BCD ones its scale as size.
// Other types keep the precision and size they have.
void NumericPrecision(TFieldType type, const TFieldDesc* desc, int& precision, int& size) {
    // Both values are in-out parameters. New definitions reach this through SetNumericPrecision
    // and the comparison in RebuildFieldDefs calls it directly, so a rule changed here holds for
    // both. A BCD column of length 10 and scale 2 gets precision 10 and size 2.
    switch (type) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftFloat:
        case ftLargeint:
        case ftLongWord:
        case ftShortint:
        case ftByte:
        case ftSingle:
            precision = desc->GetLength();
            break;
        case ftBCD:
        case ftFMTBcd:
            precision = desc->GetLength();
            size = desc->GetScale();
            break;
        default:
            break;
    }
}

// The attributes a descriptor's flags give its definition, beside faRequired.
TFieldAttributes FlagAttributes(const TFieldDesc* desc) {
    // faRequired is left to the callers because it also depends on the dataset's
    // FLocalConstraints, which a free function cannot see. RebuildFieldDefs compares against the
    // same flags, so creation and comparison agree.
    TFieldAttributes attributes = 0;
    if (desc->GetReadOnly()) attributes |= faReadonly;
    if (desc->GetHidden()) attributes |= faHiddenCol;
    if (desc->GetFixed()) attributes |= faFixed;
    return attributes;
}

void SetNumericPrecision(TFieldDef* def, const TFieldDesc* desc) {
    // Starts from the definition's present values, so types that NumericPrecision passes over are
    // written back unchanged.
    int precision = def->GetPrecision(), size = def->GetSize();
    NumericPrecision(def->GetDataType(), desc, precision, size);
    def->SetPrecision(precision);
    def->SetSize(size);
}

}  // namespace

// A text or GUID definition of length 0 gets size 1, while byte types keep 0. Types outside the
// list get 0 here; the BCD scale is put in later by SetNumericPrecision, and the digits of a time
// by GetFieldDescTypeInfo.
int TMemDataSet::GetFieldDefSize(TFieldType fieldType, int length) {
    switch (fieldType) {
        case ftString:
        case ftWideString:
        case ftGuid:
            return length == 0 ? 1 : length;
        case ftBytes:
        case ftVarBytes:
            return length;
        default:
            return 0;
    }
}

// Creating definitions and both comparisons of definitions with descriptors take type and size
// from here, so what is made and what is expected follow one rule. For a time column the scale is
// limited to 0 through 6: a scale of 9 gives size 6.
TFieldType TMemDataSet::GetFieldDescTypeInfo(TFieldDesc* fieldDesc, int& size, int& precision,
                                             int& scale) const {
    TFieldType fieldType = GetFieldTypeOfDataType(fieldDesc->GetDataType());
    size = GetFieldDefSize(fieldType, fieldDesc->GetLength());
    // A time field shows the column's digits of a second once it leaves one day.
    if (fieldType == ftTime) size = std::clamp(int(fieldDesc->GetScale()), 0, 6);
    precision = fieldDesc->GetLength();
    scale = fieldDesc->GetScale();
    return fieldType;
}

// Makes one definition and, for objects and arrays, its whole subtree. An unsupported type raises
// an error before anything is added to the list.
TFieldDef* TMemDataSet::CreateFieldDefFromDesc(TFieldDesc* fieldDesc) {
    int size = 0, precision = 0, scale = 0;
    TFieldType fieldType = GetFieldDescTypeInfo(fieldDesc, size, precision, scale);
    if (fieldType == ftUnknown) DatabaseError(SDataTypeNotSupported, this);
    TFieldDef* def =
        GetFieldDefs()->Add(fieldDesc->GetName(), fieldType, size,
                            fieldDesc->GetRequired() && FLocalConstraints, fieldDesc->GetFieldNo());
    // The flags are added to the attributes that Add left on the definition; assigning them alone
    // would lose those.
    def->SetAttributes(def->GetAttributes() | FlagAttributes(fieldDesc));
    // Has to come after Add: a BCD definition is added with size 0 and receives its scale as size
    // here.
    SetNumericPrecision(def, fieldDesc);
    // The descriptors of the children follow their parent's directly, so the walk starts one
    // number after it: a parent numbered 4 has its first child at 5.
    if (fieldType == ftADT || fieldType == ftArray)
        CreateChildFieldDefs(fieldDesc->GetObjectType(), def, fieldDesc->GetFieldNo() + 1);
    return def;
}

void TMemDataSet::GetArrayElementName(TFieldDef* fieldDef, int index, String& name,
                                      TObjectType* objectType) const {
    // Unless arrays are shown as objects and the type is an array, the element is called by its
    // bare index, such as "0".
    if (!ArraysAsObjects() || objectType == nullptr || objectType->GetDataType() != dtArray) {
        name = IntToStr(index);
        return;
    }
    // Builds the path upwards and stops below the nearest array, because an element's name already
    // holds the path of its own array. For an array B inside element "ARR[0]" the path becomes
    // "ARR[0].B", and element 1 is named "ARR[0].B[1]".
    String path = fieldDef->GetName();
    for (TFieldDef* parent = fieldDef->GetParentDef();
         parent != nullptr && parent->GetDataType() != ftArray; parent = parent->GetParentDef())
        path = parent->GetName() + u"." + path;
    name = path + u"[" + IntToStr(index) + u"]";
}

// Walks the type's attributes and the store's descriptors in step, with fieldNo as the cursor into
// the descriptors. The return value is the number after the whole subtree, from which the caller
// goes on with the next sibling. Without a type nothing is added and the cursor comes back as it
// was.
int TMemDataSet::CreateChildFieldDefs(TObjectType* objectType, TFieldDef* parentDef, int fieldNo) {
    if (objectType == nullptr) return fieldNo;
    const bool structure = objectType->GetDataType() == dtADT;
    // A structure makes one definition per attribute, and a sparse array shows a single element
    // for them all. Other arrays show as many as their size, held between 0 and MaxArrayItems; the
    // loop at the end steps over the descriptors of the elements left out.
    const int items = structure || GetSparseArrays()
                          ? 1
                          : std::clamp(int(objectType->GetSize()), 0, MaxArrayItems);
    TFieldDefs* defs = GetFieldDefs();
    TFieldDefs* children = parentDef->GetChildDefs();
    // Read-only passes down: each child takes it from its parent's attributes, and since the child
    // is marked before the recursive call, grandchildren get it as well.
    const bool readOnly = (parentDef->GetAttributes() & faReadonly) != 0;
    for (int n = 0; n < objectType->GetAttributeCount(); ++n) {
        TAttribute* attribute = objectType->GetAttributes(n);
        for (int i = 0; i < items; ++i) {
            String name;
            if (structure)
                name = attribute->GetName();
            else
                GetArrayElementName(parentDef, i, name, objectType);
            // A store that describes fewer children than its type names cannot be shown.
            TFieldDesc* desc = GetFieldDesc(fieldNo);
            if (desc == nullptr)
                DatabaseError(Format(SFieldNotFoundFmt, {parentDef->GetName() + u"." + name}),
                              this);
            int size = 0, precision = 0, scale = 0;
            const TFieldType fieldType = GetFieldDescTypeInfo(desc, size, precision, scale);
            if (fieldType == ftUnknown) DatabaseError(SDataTypeNotSupported, this);
            const String prefix = parentDef->GetName() + u".";
            // A name already taken gets the first free suffix. If the parent is P and "P.X"
            // exists, the child becomes "X_1", or "X_2" if "P.X_1" exists too.
            if (defs->IndexOf(prefix + name) >= 0) {
                int suffix = 1;
                while (defs->IndexOf(prefix + name + u"_" + IntToStr(suffix)) >= 0) ++suffix;
                name += u"_" + IntToStr(suffix);
            }
            // Numbered as the descriptor, so that a field finds its value even when a
            // sibling before it has children of its own.
            TFieldDef* def = children->Add(name, fieldType, size, false, desc->GetFieldNo());
            if (readOnly) def->SetAttributes(def->GetAttributes() | faReadonly);
            SetNumericPrecision(def, desc);
            // Moves past this child's own descriptor before the recursion, so that a nested call
            // starts at the child's first descendant.
            ++fieldNo;
            if (fieldType == ftADT || fieldType == ftArray) {
                // The attribute's type is preferred and the descriptor's is the fallback. If both
                // are null the nested call returns at once and the definition stays without
                // children.
                TObjectType* childType = attribute->GetObjectType() != nullptr
                                             ? attribute->GetObjectType()
                                             : desc->GetObjectType();
                // Taking over the returned number keeps the cursor right after nested objects: if
                // child 3 has children 4 and 5, the next sibling is read at 6.
                fieldNo = CreateChildFieldDefs(childType, def, fieldNo);
            }
        }
    }
    // Elements past the shown ones are still described by the store: the next sibling's
    // descriptor comes after them.
    if (TFieldDesc* parentDesc = GetFieldDesc(parentDef->GetFieldNo())) {
        // Moves the cursor on while the descriptor still lies under this parent. If array 4 has
        // ten plain elements and three are shown, the loop above used 5 to 7, this one passes 8 to
        // 14, and 15 is returned.
        for (TFieldDesc* desc = GetFieldDesc(fieldNo); desc != nullptr;
             desc = GetFieldDesc(++fieldNo)) {
            // Climbs the whole chain of parents, since a skipped descriptor may be a grandchild of
            // the array. Reaching the top without meeting the parent means that the descriptor
            // belongs to the next sibling.
            const TFieldDesc* ancestor = desc->GetParentField();
            while (ancestor != nullptr && ancestor != parentDesc)
                ancestor = ancestor->GetParentField();
            if (ancestor == nullptr) break;
        }
    }
    return fieldNo;
}

void TMemDataSet::UpdateFieldDefList() {
    // The flat list names an array's elements "ARR[0]" by itself; shown as objects, the
    // elements carry their own names, so the arrays pass as unnamed structures meanwhile.
    auto walk = [](TFieldDefs* defs, auto& self, auto&& visit) -> void {
        // Visits a definition before its children and then goes down. A lambda has no name for
        // itself, so it is passed in as `self` for the recursion.
        for (int i = 0; i < defs->Count(); ++i) {
            TFieldDef* def = defs->Items(i);
            visit(def);
            if (def->HasChildDefs()) self(def->GetChildDefs(), self, visit);
        }
    };
    TFieldDefs* defs = GetFieldDefs();
    // Three steps in fixed order: dress the arrays as unnamed structures, build the flat list,
    // dress them back. The definitions must keep their array type afterwards, because
    // GetArrayElementName and the object handling test for ftArray.
    if (ArraysAsObjects())
        walk(defs, walk, [](TFieldDef* def) {
            if (def->GetDataType() != ftArray) return;
            def->SetDataType(ftADT);
            def->SetSize(0);
            def->SetAttributes(def->GetAttributes() | faUnNamed);
        });
    GetFieldDefList()->Update(defs);
    // The arrays changed above are recognised by ftADT together with faUnNamed. Both the type and
    // the attribute are put back, otherwise the array would go on looking like a structure.
    walk(defs, walk, [](TFieldDef* def) {
        if (def->GetDataType() != ftADT || (def->GetAttributes() & faUnNamed) == 0) return;
        def->SetDataType(ftArray);
        def->SetSize(0);
        def->SetAttributes(def->GetAttributes() & ~faUnNamed);
    });
}

// Goes through the field tree from the top down. A field without a descriptor, or whose descriptor
// has no object type, keeps the type name it has, but its children are still visited.
void TMemDataSet::AssignObjectTypeNames(TFields* fields) {
    for (TField* field : *fields) {
        auto* objectField = platform::ObjectAs<TObjectField>(field);
        if (objectField == nullptr) continue;
        TFieldDesc* desc = GetFieldDesc(field);
        if (desc != nullptr && desc->GetObjectType() != nullptr)
            objectField->SetObjectType(desc->GetObjectType()->GetName());
        // A sparse array's element structure is among these children too.
        AssignObjectTypeNames(objectField->GetFields());
    }
}

namespace {

// A descriptor that gets a top-level field definition of its own.
bool HasOwnFieldDef(const TFieldDesc* desc) {
    // Children of a visible object are made by CreateChildFieldDefs and must not appear twice.
    // Children of a hidden object have no visible parent to hang under, so they move up to the top
    // level. The parent is looked at only when there is one.
    if (desc->GetHiddenObject() || desc->GetFieldDescKind() != fdkData) return false;
    return !desc->GetHasParent() || desc->GetParentField()->GetHiddenObject();
}

// Walks the descriptors that get a definition of their own beside the definitions, in order:
// whether they pair up one to one and `same` holds for every pair.
template <typename Same>
bool EachOwnDescPairsWithADef(const TFieldDefs* defs, TFieldDescs* descs, int maxDefs, Same same) {
    int next = 0;
    // Counted in 64 bits because maxDefs + 1 would overflow an int at its largest value. The limit
    // applies to descriptors looked at, skipped ones included: with maxDefs 1000 the indexes 0 to
    // 1000 are visited. The loop in RebuildFieldDefs uses the same bound, so both see the same
    // descriptors.
    const int64_t limit = int64_t(maxDefs) + 1;
    for (int i = 0; i < descs->Count() && i < limit; ++i) {
        TFieldDesc* desc = descs->GetItems(i);
        if (!HasOwnFieldDef(desc)) continue;
        // The range test must come first: it keeps Items from being called past the end, and
        // `next` advances only when a definition is really compared.
        if (next >= defs->Count() || !same(defs->Items(next++), desc)) return false;
    }
    // Definitions left over have no descriptor behind them, so the lists do not pair up.
    return next == defs->Count();
}

}  // namespace

// A coarse test of number, type, size and name. A false answer does not by itself throw the
// definitions away: it sends RebuildFieldDefs on to its own comparison, which also covers
// precision and attributes.
bool TMemDataSet::FieldDefsFitStore() {
    return EachOwnDescPairsWithADef(
        GetFieldDefs(), Data->GetFields(), GetMaxFieldDefCount(),
        [&](const TFieldDef* def, TFieldDesc* desc) {
            int size = 0, precision = 0, scale = 0;
            const TFieldType type = GetFieldDescTypeInfo(desc, size, precision, scale);
            return def->GetFieldNo() == desc->GetFieldNo() && def->GetDataType() == type &&
                   def->GetSize() == size && def->GetName() == desc->GetName();
        });
}

// The order matters: definitions marked as outdated need a rebuild whatever the store says, and
// the test for a missing store must precede FieldDefsFitStore, which reads Data. Without a store
// there is nothing to compare with, so updated definitions stay.
bool TMemDataSet::NeedRebuildFieldDefs() {
    if (!GetFieldDefs()->GetUpdated()) return true;
    if (Data == nullptr) return false;
    // A store that describes its columns anew on every open may come back with others.
    return Data->FieldListDependsOnParams() || !FieldDefsFitStore();
}

// Goes from cheap to costly: first the record kept by KeepDefsCheck, then a value-by-value
// comparison, and last a real rebuild. Keeping the definitions when nothing changed also keeps
// pointers to them valid, among them those of the flat list.
void TMemDataSet::RebuildFieldDefs() {
    if (!NeedRebuildFieldDefs()) return;
    CheckStore();
    TFieldDefs* defs = GetFieldDefs();
    TFieldDescs* descs = Data->GetFields();
    // Whether the definitions, and their flat list, are all that the descriptors would make
    // now, each value compared: a re-open whose columns, options and rules make the same
    // definitions keeps them.
    bool held = false;
    auto asDescsMake = [&] {
        // A record that still holds replaces the comparison below. The result is remembered
        // outside the lambda so that the caller does not write the same record again.
        held = DefsCheckHolds();
        if (held) return true;
        // Every value CreateFieldDefFromDesc gives a definition, as it would give it now.
        const bool same = EachOwnDescPairsWithADef(
            defs, descs, GetMaxFieldDefCount(), [&](const TFieldDef* def, TFieldDesc* desc) {
                int size = 0, precision = 0, scale = 0;
                const TFieldType type = GetFieldDescTypeInfo(desc, size, precision, scale);
                // The pairs cover top-level definitions only, so a difference inside an object or
                // array would go unseen. Lists with such columns are therefore rebuilt.
                if (type == ftUnknown || type == ftADT || type == ftArray || def->HasChildDefs())
                    return false;
                // Starts from 0, so a definition of a type without numeric precision matches only
                // if its own precision is 0. `size` is passed along as well, since
                // NumericPrecision sets it to the scale for BCD.
                int defPrecision = 0;
                NumericPrecision(type, desc, defPrecision, size);
                TFieldAttributes attributes = FlagAttributes(desc);
                if (desc->GetRequired() && FLocalConstraints) attributes |= faRequired;
                return def->GetDataType() == type && def->GetSize() == size &&
                       def->GetPrecision() == defPrecision &&
                       def->GetFieldNo() == desc->GetFieldNo() &&
                       def->GetAttributes() == attributes && !def->GetInternalCalcField() &&
                       platform::SameChars(def->GetName(), desc->GetName());
            });
        if (!same) return false;
        // The flat list still names these very definitions.
        const TFieldDefList* list = GetFieldDefList();
        // Both the pointers and the names are compared: an entry may point to the right definition
        // and still carry an earlier name, or the other way round.
        if (list->Count() != defs->Count()) return false;
        for (int i = 0; i < defs->Count(); ++i)
            if (list->FieldDefs(i) != defs->Items(i) ||
                !platform::SameChars(list->Strings(i), defs->Items(i)->GetName()))
                return false;
        return true;
    };
    // An empty descriptor list does not count as a match, although it would pair up with an empty
    // list of definitions. It goes on to the rebuild, which leaves the definitions marked as not
    // updated.
    if (descs->Count() > 0 && asDescsMake()) {
        // The record is written after a full comparison has succeeded, not after a rebuild. So the
        // first unchanged re-open compares everything, and later ones can use the record.
        if (!held) KeepDefsCheck();
        defs->SetUpdated(true);
        return;
    }
    // Dropped before anything is changed: if the rebuild throws halfway, no record may vouch for
    // the half-made list.
    fDefsCheck.Valid = false;
    {
        // The section object lives until the end of this block, also when CreateFieldDefFromDesc
        // throws. The section is therefore closed before UpdateFieldDefList works on the
        // definitions.
        auto update = UpdateSection(*defs);
        // The flat list points into the definitions: it must not outlive them, even when
        // the rebuild fails.
        GetFieldDefList()->Update(nullptr);
        defs->Clear();
        const int64_t limit = int64_t(GetMaxFieldDefCount()) + 1;
        for (int i = 0; i < descs->Count() && i < limit; ++i) {
            TFieldDesc* desc = descs->GetItems(i);
            // Only top-level definitions are started here; the descriptors of nested fields are
            // passed over, because CreateFieldDefFromDesc has already used them for the children
            // of their parent.
            if (HasOwnFieldDef(desc)) CreateFieldDefFromDesc(desc);
        }
    }
    defs->SetUpdated(false);
    UpdateFieldDefList();
    // With no descriptors the definitions stay marked as outdated, so the next
    // NeedRebuildFieldDefs asks for a rebuild again.
    defs->SetUpdated(descs->Count() > 0);
}

namespace {

// Every value of a descriptor that its definition follows from, beside its name: the
// type, length, scale and number, then the flags.
std::pair<uint64_t, uint8_t> DefShapeOf(const TFieldDesc* desc) {
    // Packs four values of 16 bits each, from the low end up: type, length, scale, number. A value
    // wider than 16 bits would run into its neighbour. Type 5, length 10, scale 2 and number 3
    // give 0x00030002000A0005.
    const uint64_t shape = uint64_t(desc->GetDataType()) | uint64_t(desc->GetLength()) << 16 |
                           uint64_t(desc->GetScale()) << 32 | uint64_t(desc->GetFieldNo()) << 48;
    // One bit per flag, bit 0 for read-only up to bit 6 for a data descriptor. A read-only,
    // required data column without other flags gives 1 + 8 + 64 = 73. A new flag that influences
    // definitions needs a bit here, or DefsCheckHolds will not notice its change.
    const auto flags =
        uint8_t(desc->GetReadOnly() | desc->GetHidden() << 1 | desc->GetFixed() << 2 |
                desc->GetRequired() << 3 | desc->GetHiddenObject() << 4 |
                desc->GetHasParent() << 5 | (desc->GetFieldDescKind() == fdkData) << 6);
    return {shape, flags};
}

}  // namespace

// Answers whether the last full comparison would still come out the same, without repeating it.
// The counters stand for the definitions and the flat list, and the remaining members for the
// options that shape a definition. The store must exist, since its descriptors are read before the
// record is tested.
bool TMemDataSet::DefsCheckHolds() {
    const DefsCheck& check = fDefsCheck;
    TFieldDefs* defs = GetFieldDefs();
    TFieldDescs* descs = Data->GetFields();
    if (!check.Valid || check.Store != Data || check.DefsChanges != defs->GetChangeCount() ||
        check.ListVersion != GetFieldDefList()->GetVersion() ||
        check.LocalConstraints != FLocalConstraints || check.MaxDefs != GetMaxFieldDefCount() ||
        check.TypeMap != GetFieldTypeMapClass() || !FieldTypeInfoFollowsDescs(false) ||
        check.Descs.size() != size_t(descs->Count()))
        return false;
    // The check kept only descriptors that each had a definition of its own, in order; the
    // definitions are those it saw, so there are as many.
    size_t i = 0;
    for (const TFieldDesc* desc : descs->All()) {
        const DefsCheck::Desc& kept = check.Descs[i];
        // The same address does not prove the same content: a descriptor can be changed in place,
        // or a new one can land where an old one was. Hence the shape too. Names are not in the
        // record, so they are compared with the definitions directly.
        if (kept.Item != desc || kept.Shape != DefShapeOf(desc) ||
            !platform::SameChars(defs->Items(int(i))->GetName(), desc->GetName()))
            return false;
        ++i;
    }
    return true;
}

// Writes down what RebuildFieldDefs has just found to match, for DefsCheckHolds to test on the
// next open. The caller must have made the full comparison first, as nothing here compares values
// of definitions with descriptors.
void TMemDataSet::KeepDefsCheck() {
    DefsCheck& check = fDefsCheck;
    // Cleared first and set as the very last step, so that each early return below leaves the
    // record unusable instead of half filled.
    check.Valid = false;
    TFieldDefs* defs = GetFieldDefs();
    TFieldDescs* descs = Data->GetFields();
    // Only a plain list is kept: a definition each, in order, none with children.
    if (!FieldTypeInfoFollowsDescs(true) || descs->Count() != defs->Count() ||
        descs->Count() > GetMaxFieldDefCount())
        return;
    check.Descs.clear();
    for (int i = 0; i < descs->Count(); ++i) {
        const TFieldDesc* desc = descs->GetItems(i);
        // HasOwnFieldDef also accepts children of a hidden object, so the test for a parent is
        // needed on top of it. DefsCheckHolds pairs item i with definition i and would go wrong if
        // one descriptor were skipped.
        if (!HasOwnFieldDef(desc) || desc->GetHasParent() || defs->Items(i)->HasChildDefs()) return;
        check.Descs.push_back({desc, DefShapeOf(desc)});
    }
    check.Store = Data;
    check.DefsChanges = defs->GetChangeCount();
    check.ListVersion = GetFieldDefList()->GetVersion();
    check.TypeMap = GetFieldTypeMapClass();
    check.MaxDefs = GetMaxFieldDefCount();
    check.LocalConstraints = FLocalConstraints;
    check.Valid = true;
}

void TMemDataSet::BuildFieldDefinitions() {
    CheckStore();
    // An active store keeps its descriptors and definitions; reading the columns anew is for a
    // closed one.
    if (Data->GetActive()) return;
    TFieldDefs* defs = GetFieldDefs();
    TFieldDescs* descs = Data->GetFields();
    const bool wasUpdated = defs->GetUpdated();
    // The names are copied before ExplicitInitFields because the descriptors may be different ones
    // afterwards. If the definitions are already marked as outdated they are rebuilt anyway, and
    // no copy is taken.
    std::vector<String> names;
    if (wasUpdated)
        for (int i = 0; i < descs->Count(); ++i) names.push_back(descs->GetItems(i)->GetName());
    Data->ExplicitInitFields();
    if (wasUpdated) {
        // Comparing the counts first keeps the index into `names` within range in the loop, which
        // stops at the first difference. A changed order of the same names counts as a change too.
        bool changed = int(names.size()) != descs->Count();
        for (int i = 0; !changed && i < descs->Count(); ++i)
            changed = names[size_t(i)] != descs->GetItems(i)->GetName();
        if (changed) defs->SetUpdated(false);
    }
    CheckDataSetService();
    FDataSetService->UpdateFieldsUpdateable();
    RebuildFieldDefs();
}

// With only a field type to go by, the column's type is passed as dtUnknown. The overloads that
// take definitions can supply the descriptor's type.
TFieldClass TMemDataSet::FieldClassOf(TFieldType type) {
    CheckDataSetService();
    return FDataSetService->FieldClassByType(type, dtUnknown);
}

// Runs the batch version on spans of one element, so a single definition and a whole list get
// their classes by the same rule.
TFieldClass TMemDataSet::FieldClassOf(TFieldDef* fieldDef) {
    TFieldClass fieldClass = nullptr;
    FieldClassesOf({&fieldDef, 1}, {&fieldClass, 1});
    return fieldClass;
}

void TMemDataSet::FieldClassesOf(std::span<TFieldDef* const> fieldDefs,
                                 std::span<TFieldClass> classes) {
    // Must come before FDataSetService is read below. `classes` needs at least as many places as
    // there are definitions, since the loop writes by index without a check.
    CheckDataSetService();
    // The descriptor of each definition's number, as GetFieldDesc finds it, from one look at
    // the list.
    const TFieldDescs* descs = Data != nullptr ? Data->GetFields() : nullptr;
    TDataSetService* service = FDataSetService;
    for (size_t i = 0; i < fieldDefs.size(); ++i) {
        // A definition whose number has no descriptor, or a dataset without a store, is not an
        // error here: the class is then chosen from the field type with dtUnknown.
        const TFieldDesc* desc =
            descs != nullptr ? DescOfFieldNo(descs, fieldDefs[i]->GetFieldNo()) : nullptr;
        classes[i] = service->FieldClassByType(fieldDefs[i]->GetDataType(),
                                               desc != nullptr ? desc->GetDataType() : dtUnknown);
    }
}

// Accepts some pairs itself and leaves the rest to the base class. ftFloat and ftCurrency may
// stand in for each other, so a currency field over a float column passes.
void TMemDataSet::CheckFieldTypeMatch(TField* field, TFieldDef* fieldDef) {
    TFieldType a = field->GetDataType(), b = fieldDef->GetDataType();
    auto floatLike = [](TFieldType t) { return t == ftFloat || t == ftCurrency; };
    if (floatLike(a) && floatLike(b)) return;
    if (a == b && (a == ftBCD || a == ftFMTBcd || a == ftSingle || a == ftLibTimeStampOffset))
        return;
    TDataSet::CheckFieldTypeMatch(field, fieldDef);
}

// ---------------------------------------------------------------------------------------
// Descriptors of calculated fields

void TMemDataSet::GetCachedFields() {
    // The mapping holds raw pointers to descriptors and fields, so it is emptied before new pairs
    // are made. GetFieldData and StoreFieldValue look here first for the slot of a calculated
    // field.
    FCalcFieldsMapping.clear();
    TFieldDescs* descs = Data->GetFields();
    for (TField* field : *GetFields()) {
        if (field->GetFieldKind() != fkCalculated && field->GetFieldKind() != fkLookup) continue;
        TFieldDesc* desc = Data->CreateFieldDesc();
        // The descriptor belongs to this function until Add has taken it, so an exception before
        // that must delete it. The mapping is filled outside the try block, because a delete after
        // Add would leave a dead pointer in the list.
        try {
            desc->SetName(field->GetFullName());
            desc->SetActualName(field->GetFullName());
            // Numbers continue after the existing descriptors: with five in the list the new one
            // gets 6 and lands at index 5, which is where DescOfFieldNo looks for it.
            desc->SetFieldNo(uint16_t(descs->Count() + 1));
            desc->SetDataType(GetFieldTypeMapClass()->GetDataType(field->GetDataType(), 0));
            // A date or time field has a native value of 4 bytes, but its slot takes 8. A wide
            // string needs two bytes per character and two for the terminator: size 20 gives 42
            // bytes.
            int size = field->GetDataSize();
            if (field->GetDataType() == ftDate || field->GetDataType() == ftTime)
                size = 2 * field->GetDataSize();
            else if (field->GetDataType() == ftWideString)
                size = 2 * field->GetSize() + 2;
            // The store's own slot may be wider than the field's native value.
            size = std::max(size, Data->GetBufferSize(desc->GetDataType(), field->GetSize()));
            desc->SetSize(size);
            desc->SetLength(uint16_t(field->GetSize()));
            // Neither kind is fdkData, so HasOwnFieldDef passes these descriptors over and they do
            // not produce field definitions.
            desc->SetFieldDescKind(FCacheCalcFields ? fdkCached : fdkCalculated);
            descs->Add(desc);
        } catch (...) {
            delete desc;
            throw;
        }
        FCalcFieldsMapping.push_back({desc, field});
    }
}

void TMemDataSet::FillCachedBuffer(void* buffer, void* source) {
    if (GetCalcFieldsSize() < 1) return;
    // The values are computed in a temporary buffer with a zeroed calculated part. With a record
    // of 100 bytes and 20 calculated ones, 100 bytes are copied in and 120 copied back. If
    // GetCalcFields throws, the caller's buffer is unchanged. When `source` is given, `buffer`
    // also receives its record part.
    const size_t recordSize = size_t(Data->GetRecordSize());
    const size_t calcSize = size_t(Data->GetCalcRecordSize());
    std::vector<uint8_t> temp(recordSize + calcSize + size_t(GetBookmarkSize()) + 8, 0);
    std::memcpy(temp.data(), source != nullptr ? source : buffer, recordSize);
    GetCalcFields(temp.data());
    std::memcpy(buffer, temp.data(), recordSize + calcSize);
}

// ---------------------------------------------------------------------------------------
// Field values

namespace {

// Types whose value the store copies with the slot's whole size.
bool IsFixedSizeSlot(const TFieldDesc* desc) {
    // Decides whether a slot wider than the field must go through a scratch buffer. Text, byte
    // strings and variants do not have one fixed size to copy, and BLOBs, objects and shared
    // objects are excluded by their flags.
    switch (desc->GetDataType()) {
        case dtAStr:
        case dtExtAStr:
        case dtWStr:
        case dtExtWStr:
        case dtBytes:
        case dtVarBytes:
        case dtExtVarBytes:
        case dtVariant:
            return false;
        default:
            return !desc->GetIsBlob() && !desc->GetIsObject() && !desc->GetIsSharedObject();
    }
}

// Such a slot holds a date and time as one number of milliseconds, while the field's native form
// is a 4-byte part of it. Reading, writing, the read plan and IsDurationSlot all ask here.
bool IsDateOrTimeOverDateTime(TFieldType fieldType, const TFieldDesc* desc) {
    return (fieldType == ftDate || fieldType == ftTime) && desc->GetMappedDataType() == dtDateTime;
}

}  // namespace

// Returns false for Null and leaves `buffer` without a value then. A null `buffer` asks only
// whether there is a value. The branches mirror those of WriteStoreValue in kind and order, so a
// change to one side usually needs its counterpart on the other.
bool TMemDataSet::ReadStoreValue(TField* field, TFieldDesc* desc, void* recBuf, void* buffer) {
    bool isBlank = true;
    if (buffer == nullptr) {
        Data->GetField(desc, recBuf, nullptr, false, isBlank);
        return !isBlank;
    }
    const TFieldType fieldType = field->GetDataType();
    // The slot's extended number is first read into 16 zeroed bytes and then reduced to a double,
    // or to a float for a field of 4 bytes. Digits beyond that precision are lost.
    if (desc->GetDataType() == dtExtended) {
        uint8_t raw[16] = {};
        Data->GetField(desc, recBuf, raw, false, isBlank);
        if (isBlank) return false;
        double value = CRBitConverter::BytesToExtended(raw);
        if (field->GetDataSize() == 4) {
            float narrow = static_cast<float>(value);
            std::memcpy(buffer, &narrow, 4);
        } else {
            std::memcpy(buffer, &value, 8);
        }
        return true;
    }
    if (IsDateOrTimeOverDateTime(fieldType, desc)) {
        double msecs = 0;
        Data->GetField(desc, recBuf, &msecs, false, isBlank);
        if (isBlank) return false;
        // The rounding comes before the split, so a value a hair below a whole millisecond does
        // not lose one. The stamp divides into a day number and milliseconds since midnight, such
        // as 43200000 for noon; the field gets one of the two.
        TTimeStamp stamp = MSecsToTimeStamp(static_cast<int64_t>(std::llround(msecs)));
        int32_t part = fieldType == ftDate ? stamp.Date : stamp.Time;
        std::memcpy(buffer, &part, 4);
        return true;
    }
    if (IsFixedSizeSlot(desc) && desc->GetSize() > field->GetDataSize()) {
        // A one-byte integer in a two-byte slot, and the like: only the native bytes go out
        // (little-endian, so the low part comes first).
        platform::TScratchBuffer scratch{size_t(desc->GetSize())};
        Data->GetField(desc, recBuf, scratch.Data(), false, isBlank);
        // `buffer` has room for the field's size only, so the store writes into the scratch buffer
        // and the surplus bytes stay there.
        if (!isBlank) std::memcpy(buffer, scratch.Data(), size_t(field->GetDataSize()));
        return !isBlank;
    }
    Data->GetField(desc, recBuf, buffer, false, isBlank);
    return !isBlank;
}

void TMemDataSet::WriteStoreValue(TField* field, TFieldDesc* desc, void* recBuf,
                                  const void* buffer) {
    // A null `buffer` means Null and is passed on before a branch below could read from it.
    if (buffer == nullptr) {
        Data->PutField(desc, recBuf, nullptr, false);
        return;
    }
    const TFieldType fieldType = field->GetDataType();
    if (desc->GetDataType() == dtExtended) {
        double value = 0;
        if (field->GetDataSize() == 4) {
            float narrow;
            std::memcpy(&narrow, buffer, 4);
            value = narrow;
        } else {
            std::memcpy(&value, buffer, 8);
        }
        std::vector<uint8_t> raw = CRBitConverter::ExtendedToBytes(value);
        // Padded with zeros to the same 16 bytes that ReadStoreValue provides for the slot.
        raw.resize(16, 0);
        Data->PutField(desc, recBuf, raw.data(), false);
        return;
    }
    if (IsDateOrTimeOverDateTime(fieldType, desc)) {
        int32_t part;
        std::memcpy(&part, buffer, 4);
        TTimeStamp stamp;
        if (fieldType == ftDate) {
            stamp.Date = part;
        } else {
            // A time needs some day to make a full stamp. DateDelta stands for day zero of
            // TDateTime, and ReadStoreValue takes only the time part back out.
            stamp.Time = part;
            stamp.Date = DateDelta;
        }
        double msecs = static_cast<double>(TimeStampToMSecs(stamp));
        Data->PutField(desc, recBuf, &msecs, false);
        return;
    }
    if (IsFixedSizeSlot(desc) && desc->GetSize() > field->GetDataSize()) {
        platform::TScratchBuffer scratch{size_t(desc->GetSize())};
        const int dataSize = field->GetDataSize();
        std::memcpy(scratch.Data(), buffer, size_t(dataSize));
        // The sign has to be carried into the second byte: -5 is 0xFB as one byte and must become
        // 0xFFFB, otherwise a 16-bit reader would see 251. Two bytes fit, because the slot is
        // known here to be larger than the field's single byte.
        if (dataSize == 1 && desc->GetDataType() == dtInt8) {
            auto wide = int16_t(*static_cast<const int8_t*>(buffer));
            std::memcpy(scratch.Data(), &wide, 2);
        }
        Data->PutField(desc, recBuf, scratch.Data(), false);
        return;
    }
    Data->PutField(desc, recBuf, buffer, false);
}

namespace {

// Store types whose value GetFieldData hands out as the slot's bytes unchanged.
bool IsPlainCopySlot(const TFieldDesc* desc) {
    // The 8-bit integers are not in the list, nor are types whose value ReadStoreValue converts.
    // They are read through the dataset. A type added here must need no change between slot and
    // field.
    switch (desc->GetDataType()) {
        case dtInt16:
        case dtUInt16:
        case dtInt32:
        case dtUInt32:
        case dtInt64:
        case dtUInt64:
        case dtFloat:
        case dtCurrency:
        case dtBool:
            return !desc->GetIsBlob() && !desc->GetIsObject() && !desc->GetIsSharedObject();
        default:
            return false;
    }
}

// Takes an untyped pointer because a read plan keeps the function together with its store; the
// pointer must be a TData. Since the plan holds the function and not its answer, the options count
// as they are when it is called.
bool StoreChangesVarText(const void* store) {
    const auto* data = static_cast<const TData*>(store);
    return data->NeedConvertEOL() || data->GetTrimVarChar();
}

bool StoreChangesFixedText(const void* store) {
    const auto* data = static_cast<const TData*>(store);
    return data->NeedConvertEOL() || data->GetTrimFixedChar();
}

// The plan of `field` over a store whose records are read in place; false: the field reads
// through the dataset. `readBlob` reads a held BLOB value. Inlined into the open's loop over
// all fields.
[[gnu::always_inline]] inline bool PlanInPlaceRead(TData* store, TField* field,
                                                   TFieldReadPlan& plan,
                                                   bool (*readBlob)(const void*, bool,
                                                                    TBlobValueTarget&)) {
    const TFieldDesc* desc = DescOfFieldNo(store->GetFields(), field->GetFieldNo());
    // Fields without a column have no descriptor by number, and children of objects do not lie in
    // the record by themselves. Both are read through the dataset.
    if (desc == nullptr || desc->GetHasParent()) return false;
    plan.IndicatorOffset = store->IndicatorOffsetOf(desc);
    plan.IsBlob = desc->GetIsBlob();
    plan.Blocked = &store->InCacheProcessingFlag();
    const TFieldType fieldType = field->GetDataType();
    // For these field types the bytes in the slot differ from what the caller finally gets, so
    // they are kept out of the plain copy. A BCD field is one example: its value lies in the slot
    // as Currency.
    const bool converted =
        fieldType == ftDate || fieldType == ftTime || fieldType == ftDateTime || fieldType == ftBCD;
    plan.ValueOffset = desc->GetOffset();
    const uint16_t dataType = desc->GetDataType();
    // A slot wider than the field would overrun the caller's buffer if copied whole;
    // ReadStoreValue cuts such values down.
    if (!converted && IsPlainCopySlot(desc) && desc->GetSize() <= field->GetDataSize()) {
        plan.CopySize = desc->GetSize();
    } else if (((dataType == dtDate && fieldType == ftDate) ||
                (dataType == dtTime && fieldType == ftTime) ||
                (dataType == dtDateTime && fieldType == ftDateTime)) &&
               !IsDateOrTimeOverDateTime(fieldType, desc)) {
        // ConvertFieldData leaves dates to the framework's conversion.
        plan.DateTimeSlot = true;
    } else if ((dataType == dtWStr || dataType == dtExtWStr) &&
               (fieldType == ftWideString || fieldType == ftFixedWideChar)) {
        // The flag TextByPointer separates dtExtWStr from text that lies in the record itself.
        // Fixed and variable text follow different trimming options, hence the two functions to
        // choose from.
        plan.Utf16Text = true;
        plan.TextByPointer = dataType == dtExtWStr;
        plan.TextLength = desc->GetLength();
        plan.TextStore = store;
        plan.TextChanged = desc->GetFixed() ? StoreChangesFixedText : StoreChangesVarText;
    } else if (plan.IsBlob && field->IsBlob()) {
        // What ReadBlobValue reads first, once the Null byte has said there is a value.
        plan.ReadBlob = readBlob;
    }
    // True even if none of the branches applied. The plan then still locates the Null indicator
    // and the slot, but names no direct way to the value.
    return true;
}

}  // namespace

// The order protects the calls: Data is tested for null before it is asked anything.
bool TMemDataSet::StoreReadsInPlace() const {
    return Data != nullptr && Data->GetActive() && Data->ReadsRecordsInPlace();
}

bool TMemDataSet::PlanFieldRead(TField* field, TFieldReadPlan& plan) {
    return StoreReadsInPlace() && PlanStoreRead(field, plan);
}

void TMemDataSet::PlanFieldReads() {
    // Fields get a new plan even when the store cannot be read in place, so plans made for an
    // earlier store or an earlier open do not remain in use.
    if (!StoreReadsInPlace()) {
        for (TField* field : *GetFields()) NewFieldReadPlan(field);
        return;
    }
    for (TField* field : *GetFields()) {
        TFieldReadPlan& plan = NewFieldReadPlan(field);
        plan.Direct = PlanInPlaceRead(Data, field, plan, ReadHeldBlobValue);
    }
}

// Relies on the caller having checked StoreReadsInPlace, as PlanFieldRead does; Data is used here
// without a test.
bool TMemDataSet::PlanStoreRead(TField* field, TFieldReadPlan& plan) const {
    return PlanInPlaceRead(Data, field, plan, ReadHeldBlobValue);
}

// Finds where the value lies and leaves the conversion to ReadStoreValue. Fields with a number
// come from their column's slot. Fields without one come from the calculated area or, with
// FCreateCalcFieldDescs, from the slot that GetCachedFields gave them.
bool TMemDataSet::GetFieldData(TField* field, void* buffer) {
    TRecordBuffer recBuf = nullptr;
    if (!GetActiveRecBuf(recBuf)) return false;
    CheckStore();
    if (field->GetFieldNo() >= 1) {
        TFieldDesc* desc = GetFieldDesc(field->GetFieldNo());
        if (desc == nullptr) return false;
        return ReadStoreValue(field, desc, recBuf, buffer);
    }
    // The states limit fields without a number only; a column has been read above whatever the
    // state. Elsewhere such a field counts as having no value.
    switch (GetState()) {
        case dsBrowse:
        case dsEdit:
        case dsInsert:
        case dsCalcFields:
        case dsFilter:
        case dsBlockRead:
            break;
        default:
            return false;
    }
    // The two storage forms exclude each other, and StoreFieldValue chooses by the same flag.
    // Reading and writing must agree on it.
    if (!FCreateCalcFieldDescs) return ReadCalcAreaValue(recBuf, field, buffer);
    TFieldDesc* desc = nullptr;
    for (const TCalcFieldDescMapping& mapping : FCalcFieldsMapping)
        if (mapping.Field == field) desc = mapping.FieldDesc;
    if (desc == nullptr) desc = GetFieldDesc(field);
    if (desc == nullptr) return false;
    return ReadStoreValue(field, desc, recBuf, buffer);
}

// The same as the overload by field, plus a conversion in place for the types that need one. For a
// BCD field 8 bytes are read but a whole TBcd is written back, so `buffer` must be large enough
// for that. With a null `buffer` only the Null test is done.
bool TMemDataSet::GetFieldData(int fieldNo, void* buffer) {
    TRecordBuffer recBuf = nullptr;
    if (!GetActiveRecBuf(recBuf)) return false;
    TField* field = FieldByNumber(fieldNo);
    if (field == nullptr) return false;
    bool result = GetFieldData(field, buffer);
    if (result && buffer != nullptr) {
        TFieldType type = field->GetDataType();
        if (type == ftSmallint || type == ftWord || type == ftBCD)
            result = ConvertFieldData(field, buffer, buffer, true);
    }
    return result;
}

namespace {

// A TIME slot holds a duration, days and sign included, which a time of day's native form
// (milliseconds since midnight) would wrap: a time field reads and writes it whole.
bool IsDurationSlot(const TField* field, const TFieldDesc* desc) {
    // A slot mapped to a date and time holds milliseconds instead and takes the other path, and a
    // child of an object has no slot of its own in the record.
    return field->GetDataType() == ftTime && desc != nullptr && desc->GetDataType() == dtTime &&
           !IsDateOrTimeOverDateTime(ftTime, desc) && !desc->GetHasParent();
}

}  // namespace

bool TMemDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
    // The conversion is skipped for wide strings: the value is handed out in the form in which it
    // is read.
    if (field->GetDataType() == ftWideString && buffer != nullptr) nativeFormat = true;
    if (!nativeFormat && buffer != nullptr && field->GetFieldNo() >= 1) {
        TFieldDesc* desc = GetFieldDesc(field->GetFieldNo());
        TRecordBuffer recBuf = nullptr;
        // The slot is copied as it stands, around the native form. A duration of 1.25 days, 30
        // hours, arrives as such, whereas milliseconds since midnight would leave 6 hours.
        if (IsDurationSlot(field, desc) && GetActiveRecBuf(recBuf) && recBuf != nullptr) {
            // Null is tested first, because the bytes of a slot without a value mean nothing.
            if (Data->GetNull(desc, recBuf)) return false;
            std::memcpy(buffer, static_cast<uint8_t*>(recBuf) + desc->GetOffset(),
                        sizeof(TDateTime));
            return true;
        }
    }
    return TDataSet::GetFieldData(field, buffer, nativeFormat);
}

// Checks the state and the record buffer before anything is touched, then writes to the slot or
// the calculated area, and last announces the change. An error along the way leaves the record as
// it was and sends no event.
void TMemDataSet::StoreFieldValue(TField* field, const void* buffer) {
    const TDataSetState state = GetState();
    switch (state) {
        case dsEdit:
        case dsInsert:
        case dsSetKey:
        case dsCalcFields:
        case dsFilter:
        case dsNewValue:
        case dsInternalCalc:
            break;
        default:
            DatabaseError(dbmsg::NotEditing, this);
    }
    CheckStore();
    TRecordBuffer recBuf = nullptr;
    GetActiveRecBuf(recBuf);
    if (recBuf == nullptr) DatabaseError(dbmsg::NotEditing, this);

    if (field->GetFieldNo() >= 1) {
        // While calculated fields are being computed the columns serve as input and cannot be
        // written.
        if (state == dsCalcFields) DatabaseError(dbmsg::NotEditing, this);
        // Read-only binds the user's edits. Search keys, filter records and default values still
        // need to put something into such fields, so these three cases pass.
        if (field->GetReadOnly() && state != dsSetKey && state != dsFilter &&
            !FInSettingDefaultExpressionValues)
            DatabaseErrorFmt(dbmsg::FieldReadOnly, field->GetDisplayName(), this);
        // Runs before the write, so a value that validation rejects with an exception does not
        // reach the record.
        field->Validate(buffer);
        if (field->GetFieldKind() != fkInternalCalc) {
            TFieldDesc* desc = GetFieldDesc(field->GetFieldNo());
            Assert(desc != nullptr);
            WriteStoreValue(field, desc, recBuf, buffer);
        }
    } else if (FCreateCalcFieldDescs) {
        // Same search as in GetFieldData: the mapping first, then the descriptor by position or
        // name, so that a value is written where it will be read.
        TFieldDesc* desc = nullptr;
        for (const TCalcFieldDescMapping& mapping : FCalcFieldsMapping)
            if (mapping.Field == field) desc = mapping.FieldDesc;
        if (desc == nullptr) desc = GetFieldDesc(field);
        Assert(desc != nullptr);
        WriteStoreValue(field, desc, recBuf, buffer);
    } else {
        WriteCalcAreaValue(recBuf, field, buffer);
    }
    // Sent after the write, so that listeners already read the new value. Calculating, filtering
    // and setting new values are internal work and stay silent.
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TMemDataSet::StoreFieldValue(TField* field, const void* buffer, bool nativeFormat) {
    // The store keeps a BCD field's value as Currency, which is its working form.
    if (ObjectAs<TBCDField>(field) != nullptr) {
        // Goes straight to the overload without conversion, whatever nativeFormat says.
        // ConvertFieldData later turns the Currency into a TBcd on the way out.
        StoreFieldValue(field, buffer);
        return;
    }
    // The base call comes first and the duration is then laid over its result; in the other order
    // the time of day would replace the whole duration. For a null `buffer` the base call is
    // enough.
    TDataSet::StoreFieldValue(field, buffer, nativeFormat);
    if (nativeFormat || buffer == nullptr || field->GetFieldNo() < 1) return;
    TFieldDesc* desc = GetFieldDesc(field->GetFieldNo());
    TRecordBuffer recBuf = nullptr;
    // The native form stored the time of day only; the slot takes the whole duration.
    if (IsDurationSlot(field, desc) && GetActiveRecBuf(recBuf) && recBuf != nullptr)
        std::memcpy(static_cast<uint8_t*>(recBuf) + desc->GetOffset(), buffer, sizeof(TDateTime));
}

// The base class takes over only for types that ConvertFieldData declines with false.
void TMemDataSet::ConvertFieldValue(TField* field, const void* source, void* dest, bool toNative) {
    if (!ConvertFieldData(field, source, dest, toNative))
        TDataSet::ConvertFieldValue(field, source, dest, toNative);
}

// True means that the type is dealt with here, not that bytes were written: a null `source`
// returns true and leaves `dest` alone. False hands the type back to the caller.
bool TMemDataSet::ConvertFieldData(TField* field, const void* source, void* dest, bool toNative) {
    switch (field->GetDataType()) {
        case ftString: {
            if (source == nullptr) return true;
            const auto* text = static_cast<const char*>(source);
            size_t n = 0;
            // Copies up to the terminator or the field's size, whichever comes first, and then
            // adds a zero. A field of size 5 can thus need 6 bytes in `dest`. memmove allows
            // `source` and `dest` to be the same buffer.
            const size_t limit = size_t(std::max(field->GetSize(), 0));
            while (n < limit && text[n] != 0) ++n;
            std::memmove(dest, source, n);
            static_cast<char*>(dest)[n] = 0;
            return true;
        }
        case ftWideString:
        case ftFixedWideChar: {
            if (source == nullptr) return true;
            const auto* text = static_cast<const char16_t*>(source);
            size_t n = 0;
            // Counted in characters of two bytes: a full field of size 5 writes 12 bytes,
            // terminator included.
            const size_t limit = size_t(std::max(field->GetSize(), 0));
            while (n < limit && text[n] != 0) ++n;
            std::memmove(dest, source, n * 2);
            char16_t zero = 0;
            std::memcpy(static_cast<char16_t*>(dest) + n, &zero, 2);
            return true;
        }
        case ftSmallint:
        case ftWord:
            if (toNative && source != nullptr) {
                TFieldDesc* desc = field->GetFieldNo() > 0 ? GetFieldDesc(field->GetFieldNo())
                                                           : GetFieldDesc(field);
                // A column of one byte fills only the low half of the two-byte value, so the high
                // half is cleared: 0xC8 then reads as 200, whatever lay behind it.
                if (desc != nullptr && desc->GetSize() == 1) static_cast<uint8_t*>(dest)[1] = 0;
            }
            return true;
        case ftBCD:
            if (source == nullptr) return true;
            if (toNative) {
                Currency value;
                // Currency is an integer scaled by 10000, so 12.34 lies in the record as 123400.
                // Copying it into a local first lets the larger TBcd be written over the same
                // buffer.
                std::memcpy(&value.Scaled, source, 8);
                TBcd bcd;
                CurrToBCD(value, bcd, 32, field->GetSize());
                std::memcpy(dest, &bcd, sizeof bcd);
            } else {
                std::memmove(dest, source, 8);
            }
            return true;
        default:
            return false;
    }
}

// A record being inserted has no earlier state, so its old values are Null until a deferred post
// is under way. The remaining states and cases go to the base class.
Variant TMemDataSet::StateFieldValue(TDataSetState state, TField* field) {
    // After a DeferredPost the inserted record has old values: those the server got.
    if (state == dsOldValue && GetState() == dsInsert && !FInDeferredPost) return Null();
    return TDataSet::StateFieldValue(state, field);
}

}  // namespace dal
