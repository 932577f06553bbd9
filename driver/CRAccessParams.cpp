// Parameter descriptors: the three forms of a value, the row index check, encryption on the
// way in, and the placeholder records of a parsed text.

#include <algorithm>
#include <vector>

#include "driver/CRAccess.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::Variant;

namespace {

// The by-reference form is what FData holds for a batch: a pointer to the caller's Variant. The
// array type below is what that Variant itself has.
constexpr platform::TVarType RowArrayType = platform::varByRef | platform::varVariant;
constexpr platform::TVarType VariantArrayType = platform::varArray | platform::varVariant;
constexpr platform::TVarType ByteArrayType = platform::varArray | platform::varByte;

// An empty string or an empty byte array still counts as a value here.
bool IsNoValue(const Variant& value) {
    return value.IsEmpty() || value.IsNull();
}

bool IsUtf16Text(const Variant& value) {
    return value.Type() == platform::varUString || value.Type() == platform::varOleStr;
}

// The bytes of a byte array the encryptor returned for a BLOB.
std::vector<uint8_t> BytesOf(const Variant& value) {
    auto* data = static_cast<const uint8_t*>(platform::VarArrayLock(value));
    return {data, data + platform::VarArrayDataSize(value)};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TParamDesc

TParamDesc::~TParamDesc() {
    TSharedObject::Release(FEncryptedBlob);
}

// BeforeDestruction runs before the destructors, so an override of FreeBuffer in a derived class
// can still be reached; from ~TParamDesc it could not.
void TParamDesc::BeforeDestruction() {
    FreeBuffer();
    platform::TObject::BeforeDestruction();
}

bool TParamDesc::IsRowArray() const {
    return FData.Type() == RowArrayType;
}

// Valid only after IsRowArray. The Variant belongs to the caller, and SetValue stored just its
// address.
Variant& TParamDesc::RowArray() const {
    return *static_cast<Variant*>(FData.Pointer());
}

// Counted afresh on every call, because the caller may resize the array after SetValue has
// recorded FArraySize.
int32_t TParamDesc::RowCount() const {
    return int32_t(platform::VarArrayElementCount(RowArray()));
}

void TParamDesc::CheckIndex(int index) {
    // Row 0 passes this test whatever FArraySize is, so a scalar can be read without a batch. With
    // FArraySize 3, rows 0 to 2 pass and row 3 fails.
    bool outside = index < 0 || (index > 0 && index >= FArraySize);
    // An array the caller has shortened, or an empty one, has no rows past its end, not
    // even row 0.
    if (!outside && IsRowArray()) outside = index >= RowCount();
    if (outside) throw platform::ERangeError(SArrayIndexOutOfRange);
}

Variant* TParamDesc::RowElement(int index) {
    CheckIndex(index);
    Variant& array = RowArray();
    // Rows are 0-based while the array keeps its own bounds: with bounds 1..3, row 2 is element 3.
    return platform::VarArrayElementPtr(array, {platform::VarArrayLowBound(array, 1) + index});
}

// A scalar gives the same address for every valid row, so writing through it changes the value of
// the whole batch.
Variant* TParamDesc::GetItemPtr(int index) {
    if (IsRowArray()) return RowElement(index);
    CheckIndex(index);
    return &FData;
}

Variant TParamDesc::GetItemValue(int index) {
    return *GetItemPtr(index);
}

void TParamDesc::SetItemValue(int index, const Variant& value) {
    // The row is located first, so a bad index raises before the encryptor is called.
    Variant* item = GetItemPtr(index);
    *item = FEncryptor ? EncryptValue(FDataType, value) : value;
    // FIsNull follows the scalar only; a null row of an array is recognised from its element in
    // GetItemNull.
    if (item == &FData) FIsNull = IsNoValue(value);
}

// For a scalar the index is not looked at. A row of an object type is null when it holds no object
// or a BLOB that is itself null; an object of another class counts as a value.
bool TParamDesc::GetItemNull(int index) {
    if (!IsRowArray()) return GetNull();
    const Variant& item = *RowElement(index);
    if (!IsObjectValue()) return IsNoValue(item);
    TSharedObject* obj = IsNoValue(item) ? nullptr : TSharedObject::FromVariant(item);
    if (obj == nullptr) return true;
    auto* blob = dynamic_cast<TBlob*>(obj);
    return blob != nullptr && blob->IsNull();
}

void TParamDesc::SetItemNull(int index, bool value) {
    // Passing false does nothing: a row stops being null only when it is given a value.
    if (!value) return;
    if (!IsRowArray()) {
        SetNull(true);
        return;
    }
    if (IsObjectValue()) {
        // The BLOB is emptied in place and stays in its row, so references to it held elsewhere
        // remain good. A row without a BLOB is left as it is.
        if (auto* blob = dynamic_cast<TBlob*>(GetItemObject(index))) blob->Clear();
        return;
    }
    // EncryptValue passes Empty through unchanged, so the row reads as null with an encryptor too.
    SetItemValue(index, Variant());
}

// The caller gets a borrowed pointer; no reference is added.
TSharedObject* TParamDesc::GetItemObject(int index) {
    const Variant& item = IsRowArray() ? *RowElement(index) : FData;
    return IsNoValue(item) ? nullptr : TSharedObject::FromVariant(item);
}

void TParamDesc::SetItemObject(int index, TSharedObject* value) {
    Variant* item = GetItemPtr(index);
    TSharedObject* held = IsNoValue(*item) ? nullptr : TSharedObject::FromVariant(*item);
    // Without this exit, releasing the held object could destroy the very object about to be
    // stored.
    if (held == value) return;
    TSharedObject::Release(held);
    if (value == nullptr) {
        *item = platform::Null();
        return;
    }
    *item = value->ToVariant();
    // The row keeps one reference of its own, which the Release above gives back when the row is
    // next replaced.
    value->AddRef();
}

// Copies the description and the null and bound flags. The value, the array size and the encryptor
// of the target stay as they were.
void TParamDesc::Assign(const TParamDesc* source) {
    FName = source->FName;
    FDataType = source->FDataType;
    FSubDataType = source->FSubDataType;
    FParamType = source->FParamType;
    FSize = source->FSize;
    FIsNull = source->FIsNull;
    FIsBound = source->FIsBound;
    FConvertEOL = source->FConvertEOL;
    FNational = source->FNational;
}

void TParamDesc::Clear() {
    if (FArraySize > 1) FArraySize = 1;
    if (auto* blob = dynamic_cast<TBlob*>(FParamObject)) blob->Clear();
}

void TParamDesc::SetDataType(uint16_t value) {
    if (value == FDataType) return;
    // The batch buffer goes before the field changes, so FreeBuffer still sees the type it was
    // made for; SetSize and SetArraySize keep the same order.
    if (FArraySize > 1) FreeBuffer();
    FDataType = value;
}

void TParamDesc::SetSize(int32_t value) {
    if (value == FSize) return;
    if (FArraySize > 1) FreeBuffer();
    FSize = value;
}

void TParamDesc::SetArraySize(int32_t value) {
    if (value == FArraySize) return;
    FreeBuffer();
    FArraySize = value;
}

void TParamDesc::SetValue(const Variant& value) {
    if (value.Type() == VariantArrayType) {
        // Rows count from the low bound, so an array of bounds 1..3 has three rows, not four.
        FArraySize = int32_t(platform::VarArrayElementCount(value));
        // No copy is made: the caller's Variant must outlive its use here, and SetItemValue writes
        // straight into it. Rows already in the array are not encrypted at this point.
        FData = Variant::ByRef(const_cast<Variant*>(&value), platform::varVariant);
        FIsNull = FArraySize == 0;
        return;
    }
    // FArraySize is left alone, so one scalar can serve every row of a batch.
    FData = FEncryptor ? EncryptValue(FDataType, value) : value;
    FIsNull = IsNoValue(FData);
}

// Decided by the declared type, not by what FData holds; it tells the row methods to read elements
// as shared objects.
bool TParamDesc::IsObjectValue() const {
    return FDataType == dtBlob || FDataType == dtMemo || FDataType == dtWideMemo ||
           FDataType == dtADT;
}

TSharedObject* TParamDesc::GetObject() {
    if (IsNoValue(FData)) return nullptr;
    platform::Assert(IsObjectHolder());
    return static_cast<TSharedObject*>(FData.Pointer());
}

void TParamDesc::SetObject(TSharedObject* value) {
    FData.Clear();
    if (FEncryptor && value != nullptr) {
        // Only BLOBs can be encrypted; with an encryptor set, any other shared object raises.
        auto* blob = dynamic_cast<TBlob*>(value);
        if (blob == nullptr) RaiseCannotEncrypt(FDataType);
        value = EncryptObject(FDataType, blob);
    }
    // No reference is added here. With an encryptor, the object pointed to is FEncryptedBlob,
    // which the descriptor itself keeps.
    FData = Variant::ByRef(value);
}

void TParamDesc::SetNull(bool value) {
    FIsNull = value;
    // Objects and row arrays keep their value and only the flag changes. A scalar is replaced in
    // both cases, by Null or by Empty, so SetNull(false) belongs before the value is set, not
    // after.
    if (!IsObjectHolder() && !IsRowArray()) FData = value ? platform::Null() : Variant();
}

Variant TParamDesc::EncryptValue(uint16_t dataType, const Variant& value) {
    platform::Assert(bool(FEncryptor));
    // Comes before the type check, so a null passes even for a type that cannot be encrypted.
    if (IsNoValue(value)) return value;

    // Both buffers live out here because data points into them until the encryptor has run.
    AnsiString ansi;
    String wide;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint16_t encryptType = dataType;
    auto useAnsi = [&](uint16_t type) {
        ansi = value.AsAnsiString();
        data = reinterpret_cast<const uint8_t*>(ansi.data());
        length = uint32_t(ansi.size());
        encryptType = type;
    };
    auto useWide = [&](uint16_t type) {
        wide = value.AsString();
        data = reinterpret_cast<const uint8_t*>(wide.data());
        // The length is in bytes: three UTF-16 units give 6.
        length = uint32_t(wide.size() * sizeof(char16_t));
        encryptType = type;
    };
    auto useBytes = [&] {
        // A value that is not a byte array is taken as its 8-bit text, but still announced to the
        // encryptor as bytes.
        if (value.Type() != ByteArrayType) return useAnsi(dtBytes);
        data = static_cast<const uint8_t*>(platform::VarArrayLock(value));
        length = uint32_t(platform::VarArrayDataSize(value));
        encryptType = dtBytes;
    };

    switch (dataType) {
        case dtAStr:
        case dtExtAStr:
            useAnsi(dtAStr);
            break;
        case dtWStr:
        case dtExtWStr:
            useWide(dtWStr);
            break;
        case dtBytes:
        case dtVarBytes:
        case dtExtVarBytes:
        case dtBlob:
            useBytes();
            break;
        case dtMemo:
        case dtWideMemo:
            // The form the record set decrypts a memo from: 8-bit text stays 8-bit, UTF-16
            // text is encrypted as UTF-16 so that no character is lost.
            if (dataType == dtWideMemo || IsUtf16Text(value))
                useWide(dtWideMemo);
            else
                useAnsi(dtMemo);
            break;
        default:
            RaiseCannotEncrypt(dataType);
    }

    Variant encrypted = FEncryptor(data, encryptType, length);
    // The encryptor's result for empty input is dropped, so an empty value stays empty instead of
    // becoming ciphertext.
    return length == 0 ? value : encrypted;
}

TBlob* TParamDesc::EncryptObject(uint16_t dataType, TBlob* blob) {
    platform::Assert(bool(FEncryptor));
    if (blob == nullptr) return nullptr;
    TSharedObject::Release(FEncryptedBlob);
    // Cleared at once, because the type check or the encryptor may raise, and the destructor would
    // then release the old clone a second time.
    FEncryptedBlob = nullptr;
    if (dataType != dtBlob && dataType != dtMemo && dataType != dtWideMemo)
        RaiseCannotEncrypt(dataType);

    // A UTF-16 BLOB holds text whatever the parameter's type says: it is stored as the
    // hexadecimal text the record set decrypts for a memo.
    uint16_t encryptType = blob->GetIsUnicode() ? dtWideMemo
                           : dataType == dtBlob ? dtBytes
                                                : dtMemo;
    std::vector<uint8_t> bytes = blob->GetAsBytes();
    auto length = uint32_t(bytes.size());
    Variant encrypted = FEncryptor(bytes.data(), encryptType, length);
    if (length == 0) {
        FEncryptedBlob = blob->Clone();
    } else {
        // A clone with data shares the caller's pieces: the encrypted bytes go into a clone
        // of its own, so that the caller's BLOB keeps the plain value.
        FEncryptedBlob = blob->Clone(false, false);
        // Text goes in as characters, so that a UTF-16 BLOB keeps one character per digit.
        if (encrypted.Type() == ByteArrayType)
            FEncryptedBlob->SetAsBytes(BytesOf(encrypted));
        else
            FEncryptedBlob->SetAsWideString(encrypted.AsString());
    }
    // The descriptor keeps this reference; the pointer is good until the next encryption or the
    // descriptor's end.
    return FEncryptedBlob;
}

int32_t TParamDesc::GetMaxStringSize(TCRConnection* connection) {
    Variant value;
    connection->GetProp(prMaxStringSize, value);
    return value.AsInteger();
}

// ---------------------------------------------------------------------------------------
// TParamDescs

TParamDesc* TParamDescs::FindParam(platform::StringView name) const {
    // Case is ignored, and of several parameters with one name the first is found.
    for (int i = 0; i < Count(); ++i)
        if (platform::AnsiSameText(GetItems(i)->GetName(), name)) return GetItems(i);
    return nullptr;
}

// For names that must exist; use FindParam where absence is possible.
TParamDesc* TParamDescs::ParamByName(platform::StringView name) const {
    TParamDesc* param = FindParam(name);
    platform::Assert(param != nullptr);
    return param;
}

// ---------------------------------------------------------------------------------------
// TDAParamInfo, TDAParamsInfo

TDAParamInfo::TDAParamInfo(TDAParamsInfo* collection) {
    if (collection != nullptr) collection->Attach(this);
}

TDAParamInfo::~TDAParamInfo() {
    // Leaving the list here means an item can be deleted directly without a stale pointer staying
    // in FItems. Delete and Clear depend on it.
    if (fCollection != nullptr) fCollection->Detach(this);
}

platform::TPersistent* TDAParamInfo::GetOwner() const {
    return fCollection;
}

void TDAParamInfo::AssignTo(platform::TPersistent* dest) const {
    auto* info = dynamic_cast<TDAParamInfo*>(dest);
    if (info == nullptr) {
        platform::TPersistent::AssignTo(dest);
        return;
    }
    // The collection is not copied, so the target stays in the list it belongs to.
    info->FieldDesc = FieldDesc;
    info->Old = Old;
    info->ParamName = ParamName;
    info->ParamType = ParamType;
    info->ParamRef = ParamRef;
    info->SB = SB;
    info->StartPosition = StartPosition;
    info->EndPosition = EndPosition;
}

TDAParamsInfo::~TDAParamsInfo() {
    // Has to run while FItems still exists, since every deleted item removes itself from it.
    Clear();
}

TDAParamInfo* TDAParamsInfo::GetItem(int index) const {
    if (index < 0 || index >= Count())
        throw platform::EListError(platform::Format(u"List index out of bounds (%d)", {index}));
    return FItems[size_t(index)];
}

void TDAParamsInfo::SetItem(int index, TDAParamInfo* value) {
    // Copies into the item already at this position; value is neither stored nor taken over.
    GetItem(index)->Assign(value);
}

TDAParamInfo* TDAParamsInfo::Add() {
    TDAParamInfo* item = NewItem();
    // Does nothing if NewItem has already attached the item through its constructor.
    Attach(item);
    return item;
}

void TDAParamsInfo::Delete(int index) {
    delete GetItem(index);
}

// Each delete shrinks FItems through Detach, which is what ends the loop; an iterator over the
// list would be invalidated. Working from the back, no items have to move.
void TDAParamsInfo::Clear() {
    while (!FItems.empty()) delete FItems.back();
}

void TDAParamsInfo::Assign(const platform::TPersistent* source) {
    auto* infos = dynamic_cast<const TDAParamsInfo*>(source);
    if (infos == nullptr) {
        platform::TPersistent::Assign(source);
        return;
    }
    // Clearing first would destroy the items about to be copied.
    if (infos == this) return;
    Clear();
    for (TDAParamInfo* item : infos->FItems) Add()->Assign(item);
}

void TDAParamsInfo::Attach(TDAParamInfo* item) {
    // Keeps an item from being listed twice, which would make Clear delete it twice.
    if (item->fCollection == this) return;
    // An item is in one collection at most, so it leaves the old one before joining this one.
    if (item->fCollection != nullptr) item->fCollection->Detach(item);
    FItems.push_back(item);
    item->fCollection = this;
}

// Only unlinks the item; whoever detaches it without deleting it becomes responsible for it.
void TDAParamsInfo::Detach(TDAParamInfo* item) {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    if (it != FItems.end()) FItems.erase(it);
    item->fCollection = nullptr;
}

}  // namespace dal
