/*
 * Classifies data types, sizes their record slots, describes record fields and resolves attribute
 * paths through nested object types. A field descriptor asks its record store class about its data
 * type and keeps the answers as flags. Object types are shared by reference count: each holder
 * takes a reference when it sets one and releases it on change or destruction. Attribute lookup
 * runs through one path parser, which yields a linked chain of steps; the public lookups differ in
 * whether they return the chain or its last attribute, and in whether a failure gives null or
 * raises.
 */
#include <string>

#include "foundation/MemData.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::StringView;

// ---- record store class -------------------------------------------------------------------

const TDataClass* TDataClass::Base() {
    // Built on the first call and kept for the whole run; callers borrow the pointer and must not
    // delete it.
    static const TDataClass instance;
    return &instance;
}

bool TDataClass::IsBlobDataType(uint16_t dataType) const {
    return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

// No type counts as an object in this class, so its shared-object test comes down to the blob
// test.
bool TDataClass::IsObjectDataType(uint16_t /*dataType*/) const {
    return false;
}

bool TDataClass::IsSharedObjectDataType(uint16_t dataType) const {
    return IsBlobDataType(dataType) || IsObjectDataType(dataType);
}

// Complex is wider than shared: it adds the external strings, external bytes and Variants to
// whatever IsSharedObjectDataType accepts.
bool TDataClass::IsComplexDataType(uint16_t dataType) const {
    switch (dataType) {
        case dtExtAStr:
        case dtExtWStr:
        case dtExtVarBytes:
        case dtVariant:
            return true;
        default:
            return IsSharedObjectDataType(dataType);
    }
}

// Bytes a value takes in the record. Length counts only for the four inline string and byte types:
// with length 10, dtAStr gives 11, dtWStr 22 and dtVarBytes 12. The other types have a fixed size
// and ignore it.
int32_t TDataClass::GetBufferSize(uint16_t dataType, int32_t length) const {
    switch (dataType) {
        case dtAStr:
        case dtBytes:
            return length + 1;
        case dtWStr:
            return 2 * length + 2;
        case dtVarBytes:
            return length + 2;
        case dtInt8:
        case dtInt16:
        case dtUInt8:
        case dtUInt16:
        case dtBool:
            return 2;
        case dtInt32:
        case dtUInt32:
        case dtSingle:
            return 4;
        case dtInt64:
        case dtUInt64:
        case dtFloat:
        case dtCurrency:
        case dtBCD:
        case dtDate:
        case dtTime:
        case dtDateTime:
            return 8;
        case dtExtended:
            return 10;
        case dtFMTBCD:
            return 34;
        case dtSQLTimeStamp:
            return 16;
        case dtSQLTimeStampOffset:
            return 20;
        case dtGuid:
            return 39;
        case dtExtAStr:
        case dtExtWStr:
        case dtExtVarBytes:
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
        case dtVariant:
        case dtADT:
        case dtReference:
        case dtArray:
        case dtNestedTable:
        case dtCursor:
            // These values are reached through a handle, so the slot has the same size however
            // long the value is.
            return HandleSlotSize;
        default:  // dtUnknown, the requested-only types and ids without meaning
            return 4;
    }
}

// The caller owns the result. It keeps a pointer to this class for its later type checks, so the
// class object has to outlive it.
TFieldDesc* TDataClass::CreateFieldDesc() const {
    return new TFieldDesc(this);
}

// ---- TFieldDesc ---------------------------------------------------------------------------

TFieldDesc::TFieldDesc(const TDataClass* recordSetClass)
    : FRecordSetClass(recordSetClass != nullptr ? recordSetClass : TDataClass::Base()) {}

TFieldDesc::~TFieldDesc() {
    // Gives back the reference that SetObjectType took.
    TSharedObject::Release(FObjectType);
}

// The flags are derived from the type and cached, so a change of FDataType has to come through
// here or they go stale.
void TFieldDesc::SetDataType(uint16_t value) {
    FDataType = value;
    FIsBlob = FRecordSetClass->IsBlobDataType(value);
    FIsObject = FRecordSetClass->IsObjectDataType(value);
    FIsSharedObject = FRecordSetClass->IsSharedObjectDataType(value);
    FIsComplex = FRecordSetClass->IsComplexDataType(value);
}

void TFieldDesc::Assign(const TFieldDesc* fieldDesc) {
    FName = fieldDesc->FName;
    FActualName = fieldDesc->FActualName;
    // Goes through the setter so that the flags follow this descriptor's own record store class,
    // which may differ from the source's. The object type is not carried over.
    SetDataType(fieldDesc->FDataType);
    FSubDataType = fieldDesc->FSubDataType;
    FLength = fieldDesc->FLength;
    FScale = fieldDesc->FScale;
    FSize = fieldDesc->FSize;
    FOffset = fieldDesc->FOffset;
    FRequired = fieldDesc->FRequired;
    FFieldNo = fieldDesc->FFieldNo;
}

void TFieldDesc::SetObjectType(TObjectType* value) {
    if (value == FObjectType) return;
    // Reference the new type before letting go of the old one: the old may own the new.
    if (value != nullptr) value->AddRef();
    TSharedObject::Release(FObjectType);
    FObjectType = value;
}

// ---- TFieldDescs --------------------------------------------------------------------------

TFieldDesc* TFieldDescs::FindField(StringView name) const {
    const int count = Count();
    // The name as written, the usual case, settles it without the collator.
    auto sameName = [name](const String& fieldName) {
        return StringView(fieldName) == name || platform::AnsiSameText(fieldName, name);
    };
    // First pass: top-level fields by name. It runs to the end before actual names are tried, so a
    // field named X wins over an earlier one whose actual name is X.
    for (int i = 0; i < count; i++) {
        TFieldDesc* field = GetItems(i);
        if (!field->GetHasParent() && sameName(field->GetName())) return field;
    }
    // Second pass: fields with a parent by name, and any field by its actual name; the first hit
    // in list order wins.
    for (int i = 0; i < count; i++) {
        TFieldDesc* field = GetItems(i);
        if ((field->GetHasParent() && platform::AnsiSameText(field->GetName(), name)) ||
            platform::AnsiSameText(field->GetActualName(), name))
            return field;
    }
    return nullptr;
}

// For callers that need the field: an unknown name raises instead of returning null.
TFieldDesc* TFieldDescs::FieldByName(StringView name) const {
    TFieldDesc* field = FindField(name);
    if (field == nullptr) throw platform::Exception(u"Field " + String(name) + u" not found");
    return field;
}

TFieldDesc* TFieldDescs::FieldByActualFieldNo(int32_t actualFieldNo) const {
    const int count = Count();
    for (int i = 0; i < count; i++) {
        TFieldDesc* field = GetItems(i);
        if (field->GetActualFieldNo() == actualFieldNo) return field;
    }
    return nullptr;
}

// ---- TAttribute ---------------------------------------------------------------------------

TAttribute::~TAttribute() {
    TSharedObject::Release(FObjectType);
}

// Keeps the same order as TFieldDesc::SetObjectType: the new reference is taken before the old one
// is released.
void TAttribute::SetObjectType(TObjectType* value) {
    if (value == FObjectType) return;
    if (value != nullptr) value->AddRef();
    TSharedObject::Release(FObjectType);
    FObjectType = value;
}

// ---- TAttributeChain ----------------------------------------------------------------------

TAttributeChain::TAttributeChain(TAttribute* attribute, TAttributeChain* prev, int32_t index)
    : FAttribute(attribute), FIndex(index), FPrev(prev) {
    // Links the node in directly after prev, ahead of prev's old successor: with A-C, a new B
    // given prev A yields A-B-C.
    if (prev != nullptr) {
        FNext = prev->FNext;
        if (FNext != nullptr) FNext->FPrev = this;
        prev->FNext = this;
    }
}

// Deleting any one node deletes the whole chain, in both directions. The flag is set on each other
// node before its delete, so the nested destructor returns at once instead of walking the chain
// again.
TAttributeChain::~TAttributeChain() {
    if (fDestroying) return;
    fDestroying = true;
    TAttributeChain* node = First();
    while (node != nullptr) {
        // Read before the delete, since the node is gone afterwards.
        TAttributeChain* next = node->FNext;
        if (node != this) {
            node->fDestroying = true;
            delete node;
        }
        node = next;
    }
}

TAttributeChain* TAttributeChain::First() {
    TAttributeChain* node = this;
    while (node->FPrev != nullptr) node = node->FPrev;
    return node;
}

TAttributeChain* TAttributeChain::Last() {
    TAttributeChain* node = this;
    while (node->FNext != nullptr) node = node->FNext;
    return node;
}

// Starts at this node, not at the head. A step with an index prints only the index: ADDR, then
// ELEMENT with index 2, then CITY gives ADDR[2].CITY.
String TAttributeChain::GetAsString() const {
    String result;
    for (const TAttributeChain* node = this; node != nullptr; node = node->FNext) {
        if (node->FIndex >= 0) {
            result += u'[' + platform::IntToStr(node->FIndex) + u']';
        } else {
            if (!result.empty()) result += u'.';
            result += node->FAttribute->GetName();
        }
    }
    return result;
}

// ---- TObjectType --------------------------------------------------------------------------

TObjectType::TObjectType() : FAttributes(new TCRObjectList()) {}

TObjectType::~TObjectType() {
    platform::Free(FAttributes);
}

void TObjectType::AddAttribute(TAttribute* attribute) {
    // The attribute learns its owning type before it becomes visible in the list.
    attribute->SetOwner(this);
    FAttributes->Add(attribute);
}

namespace {

// Relies on the type ids from dtADT to dtNestedTable forming one unbroken run of object types.
bool IsObjectTypeId(uint16_t dataType) {
    return dataType >= dtADT && dataType <= dtNestedTable;
}

// The name passed in must already be upper-cased; only the stored name is folded here.
TAttribute* AttributeNamed(const TObjectType* type, StringView upperName) {
    for (int i = 0; i < type->GetAttributeCount(); i++) {
        TAttribute* attribute = type->GetAttributes(i);
        if (platform::AnsiUpperCase(attribute->GetName()) == upperName) return attribute;
    }
    return nullptr;
}

}  // namespace

// Takes one step of the path per turn and returns the head of a chain the caller must delete, or
// null on failure. For addr[2].city the turns find ADDR in this type, ELEMENT with index 2 in
// ADDR's type, then CITY in the element's type.
TAttributeChain* TObjectType::ResolvePath(StringView path) {
    String rest = platform::AnsiUpperCase(path);
    TObjectType* type = this;
    TAttributeChain* first = nullptr;
    TAttributeChain* last = nullptr;
    // Deleting the head frees every step built so far; before the first step it is null and the
    // delete does nothing.
    auto fail = [&first]() -> TAttributeChain* {
        delete first;
        return nullptr;
    };

    for (;;) {
        String text = platform::TrimLeft(rest);
        const size_t dotPos = text.find(u'.');
        const size_t bracketPos = text.find(u'[');
        String name;
        int32_t index = -1;
        bool dotFollows = false;

        if (bracketPos == 0) {
            const size_t closePos = text.find(u']');
            if (closePos == String::npos) return fail();
            int value = 0;
            // The text between the brackets: for [12] the closing one is at 3, so two characters
            // are taken from position 1.
            if (!platform::TryStrToInt(StringView(text).substr(1, closePos - 1), value))
                return fail();
            index = value;
            rest = text.substr(closePos + 1);
            if (!rest.empty() && rest[0] == u'.') {
                rest.erase(0, 1);
                dotFollows = true;
            }
            // An index step goes through the collection type's attribute of this name; upper case
            // is needed because AttributeNamed compares folded names.
            name = u"ELEMENT";
        } else if (dotPos != String::npos && (bracketPos == String::npos || dotPos < bracketPos)) {
            name = text.substr(0, dotPos);
            rest = text.substr(dotPos + 1);
            dotFollows = true;
        } else if (bracketPos == String::npos) {
            name = text;
            rest.clear();
        } else {
            name = text.substr(0, bracketPos);
            rest = text.substr(bracketPos);
        }

        TAttribute* attribute = AttributeNamed(type, name);
        if (attribute == nullptr) return fail();
        last = new TAttributeChain(attribute, last, index);
        if (first == nullptr) first = last;
        // Only an object type can have something after a dot. The new step is already linked in,
        // so the failure path frees it too.
        if (dotFollows && !IsObjectTypeId(attribute->GetDataType())) return fail();

        // A closing index such as [2] leaves the rest empty and ends the path, while a dot always
        // asks for another step, even with nothing behind it.
        const bool more = dotFollows || (bracketPos != String::npos && !rest.empty());
        if (!more) return first;
        type = attribute->GetObjectType();
        if (type == nullptr) return fail();
    }
}

// The chain is only a means here: it is deleted, while the attribute it pointed to stays, as a
// chain does not own its attributes.
TAttribute* TObjectType::FindAttribute(StringView path) {
    TAttributeChain* chain = ResolvePath(path);
    if (chain == nullptr) return nullptr;
    TAttribute* attribute = chain->Last()->GetAttribute();
    delete chain;
    return attribute;
}

TAttribute* TObjectType::GetAttribute(StringView path) {
    TAttribute* attribute = FindAttribute(path);
    if (attribute == nullptr)
        throw platform::Exception(u"Attribute " + String(path) + u" not found");
    return attribute;
}

// The caller owns the chain; deleting any of its nodes releases all of it.
TAttributeChain* TObjectType::GetAttributeChain(StringView path) {
    TAttributeChain* chain = ResolvePath(path);
    if (chain == nullptr) throw platform::Exception(u"Attribute " + String(path) + u" not found");
    return chain;
}

// ---- TDBObject ----------------------------------------------------------------------------

TDBObject::~TDBObject() {
    TSharedObject::Release(FObjectType);
}

void TDBObject::AssignObjectType(TObjectType* value) {
    if (value == FObjectType) return;
    if (value != nullptr) value->AddRef();
    TSharedObject::Release(FObjectType);
    FObjectType = value;
}

// The base object holds no values, so any name reads as blank with no buffer, in agreement with
// AttributeIsNull.
void TDBObject::ReadAttributeValue(const String& /*name*/, void*& attrBuf, bool& isBlank,
                                   bool& nativeBuffer) {
    attrBuf = nullptr;
    isBlank = true;
    nativeBuffer = true;
}

void TDBObject::WriteAttributeValue(const String& /*name*/, const void* /*valuePtr*/) {}

bool TDBObject::AttributeIsNull(const String& /*name*/) {
    return true;
}

}  // namespace dal
