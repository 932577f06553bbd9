// TMemDataSet: the record store, the service, the life cycle, the framework's record
// buffers, navigation, bookmarks, the editing hooks and the filters.

#include "foundation/MemDS.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/MemDSColumnFields.h"
#include "platform/Guards.h"
#include "platform/MessageLoop.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using namespace platform;

const char16_t* const SDataSetNotPrepared = u"DataSet is not prepared";
const char16_t* const SDataTypeNotSupported = u"Data type is not supported";
const char16_t* const SUnknownDataType = u"Unknown data type";
const char16_t* const SFieldNotFoundFmt = u"Field %s not found";

// Read by NotifyAfterOpen: when True, opening sends a full data set change, otherwise only the
// active nested datasets are told.
bool NotifyDataSetChangeAfterOpen = true;

namespace {

// The information block of a framework record buffer.
constexpr int InfoRecNo = 0;
constexpr int InfoUpdateStatus = 4;
constexpr int InfoBookmarkFlag = 5;
constexpr int InfoRefFlag = 6;
// The record number fills bytes 0 to 3 and the one-byte entries sit at 4, 5 and 6. OpenData places
// the bookmark right behind these 8 bytes.
constexpr int InfoSize = 8;

// The bytes of the value itself, a pointer's included.
template <class T>
int ByteSum(const T& value) {
    // Adds up the single bytes, so their order in memory does not matter: the integer 258 holds
    // the bytes 1 and 2 and two zeros, and gives 3 on any machine.
    uint8_t bytes[sizeof(T)];               // NOLINT(bugprone-sizeof-expression)
    std::memcpy(bytes, &value, sizeof(T));  // NOLINT(bugprone-sizeof-expression)
    int sum = 0;
    for (uint8_t byte : bytes) sum += byte;
    return sum;
}

}  // namespace

// Rotates the four low bits left by one, because the two sets number the same states differently.
// Bit 3 wraps round to bit 0, so binary 1001 becomes 0011.
TItemTypes UpdateRecordTypesToItemTypes(TUpdateRecordTypes types) {
    return TItemTypes(((types << 1) & 15) | ((types >> 3) & 1));
}

// ---------------------------------------------------------------------------------------
// Updater and service

TDataSetUpdater::TDataSetUpdater(TDataSetService* owner) : FDataSetService(owner) {
    Assert(owner != nullptr);
    FDataSet = owner->GetDataSet();
}

TDataSetService::TDataSetService(TMemDataSet* dataSet) : FDataSet(dataSet) {}

TDataSetService::~TDataSetService() {
    FreeUpdater();
}

// Separate from the constructor, so that CreateDataSetService can call it on a service that is
// fully built.
void TDataSetService::CreateUpdater() {
    SetUpdater(CreateDataSetUpdater());
}

// The service owns its updater and deletes the one it replaces. The test for the same pointer
// keeps it from deleting the object it is about to store.
void TDataSetService::SetUpdater(TDataSetUpdater* value) {
    if (FUpdater == value) return;
    delete FUpdater;
    FUpdater = value;
}

// Picks a special field class only where the field type alone is not enough, as for a large
// integer whose column type is unsigned. Any other pair falls through to the default class of the
// field type.
TFieldClass TDataSetService::FieldClassByType(TFieldType fieldType, uint16_t dataType) {
    if (fieldType == ftLibTimeStampOffset) return CreateFieldOf<TDASQLTimeStampOffsetField>;
    if (fieldType == ftLargeint && dataType == dtUInt64)
        return CreateFieldOf<TUnsignedLargeintField>;
    if (fieldType == ftTime && dataType == dtTime) return CreateFieldOf<TDATimeField>;
    return DefaultFieldClass(fieldType);
}

// No property is known at this level, so a call that gets here fails an assertion. A service class
// with properties has to override both SetProp and GetProp.
bool TDataSetService::SetProp(int /*prop*/, const Variant& /*value*/) {
    AssertionFailed();
}

bool TDataSetService::GetProp(int /*prop*/, Variant& /*value*/) {
    AssertionFailed();
}

// With fields defined by the program, a column counts as updateable only if a field exists for it.
// With default fields, or without a store, the descriptors stay as they are.
void TDataSetService::UpdateFieldsUpdateable() {
    if (FDataSet->GetDefaultFields() || FDataSet->Data == nullptr) return;
    TFieldDescs* descs = FDataSet->Data->GetFields();
    for (int i = 0; i < descs->Count(); ++i) {
        TFieldDesc* desc = descs->GetItems(i);
        // A column nested in another is looked up by its actual name, a top-level one by its plain
        // name.
        const String& name =
            desc->GetParentField() != nullptr ? desc->GetActualName() : desc->GetName();
        desc->SetUpdateable(FDataSet->FindField(name) != nullptr);
    }
}

namespace {

// 10^length - 1 exactly, capped at the largest value 64 bits hold.
int64_t DecimalDigitsMax(int length) {
    // Ten to the 18th fits into 64 signed bits with room to spare, while 19 nines do not, so
    // longer columns get the cap. A length of 4 gives 9999, and a length of 0 or less gives 0.
    constexpr int MaxExactDigits = 18;
    if (length <= 0) return 0;
    if (length > MaxExactDigits) return INT64_MAX;
    int64_t power = 1;
    for (int i = 0; i < length; ++i) power *= 10;
    return power - 1;
}

}  // namespace

// Derives a numeric field's limits from the length and scale of its column. Columns of other
// types, and columns without a field or a descriptor, are left alone.
void TDataSetService::SetFieldRange(TFieldDef* fieldDef) {
    const TFieldType type = fieldDef->GetDataType();
    if (type != ftSmallint && type != ftInteger && type != ftFloat && type != ftLargeint) return;
    TField* field = FDataSet->FindField(fieldDef->GetName());
    if (field == nullptr) return;
    FDataSet->CheckFieldTypeMatch(field, fieldDef);
    TFieldDesc* desc = FDataSet->Data->FindField(fieldDef->GetName());
    if (desc == nullptr) return;
    const int length = desc->GetLength();
    const int scale = desc->GetScale();
    // Bounds are exact; a bound the field's type cannot hold becomes the type's limit.
    switch (type) {
        case ftSmallint:
        case ftInteger: {
            auto* intField = dynamic_cast<TIntegerField*>(field);
            Assert(intField != nullptr);
            // A length of 3 gives the range -999 to 999. A small integer of length 5 would give
            // 99999, which is cut to -32768 and 32767.
            const int64_t max = DecimalDigitsMax(length);
            const int64_t typeMax = type == ftSmallint ? INT16_MAX : INT32_MAX;
            const int64_t typeMin = type == ftSmallint ? INT16_MIN : INT32_MIN;
            intField->SetMaxValue(std::min(max, typeMax));
            intField->SetMinValue(std::max(-max, typeMin));
            break;
        }
        case ftLargeint: {
            auto* largeField = dynamic_cast<TLargeintField*>(field);
            Assert(largeField != nullptr);
            const int64_t max = DecimalDigitsMax(length);
            largeField->SetMaxValue(max);
            // The lowest 64-bit value is one further from zero than the highest, so the capped
            // case names it outright instead of negating max.
            largeField->SetMinValue(max == INT64_MAX ? INT64_MIN : -max);
            break;
        }
        case ftFloat: {
            constexpr int MaxFloatPrecision = 15;
            // A double keeps 15 decimal digits reliably; for longer columns no exact bound could
            // be given, so the field keeps its own limits.
            if (length < 1 || length > MaxFloatPrecision) return;
            auto* floatField = dynamic_cast<TFloatField*>(field);
            Assert(floatField != nullptr);
            floatField->SetPrecision(length);
            // The largest number with these digits: length 5 and scale 2 give 1000 - 0.01, which
            // is 999.99.
            const double max = std::pow(10.0, length - scale) - std::pow(10.0, -scale);
            floatField->SetMaxValue(max);
            floatField->SetMinValue(-max);
            break;
        }
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------
// Construction and the record store

TMemDataSet::TMemDataSet(TComponent* owner)
    : TDataSet(owner), FUpdateRecordTypes(rtModified | rtInserted | rtUnmodified) {}

TMemDataSet::~TMemDataSet() {
    // A dataset that was never deleted (on the stack, in a member) closes here, while the
    // hooks of this class still answer; a deleted one closed in BeforeDestruction.
    try {
        if (GetActive()) Close();
    } catch (...) {
    }
    // The buffers go while the store is still attached, because disposing of one may release its
    // reference through the store. The spare ones follow, since disposing may have added to them.
    FreeOwnBuffers();
    FreeSpareBuffers();
    TData* store = Data;
    // Detaching clears the hooks, so the store cannot call into this half-destroyed object while
    // it is freed.
    AttachRecordStore(nullptr);
    Free(store);
    SetDataSetService(nullptr);
}

void TMemDataSet::BeforeDestruction() {
    TDataSet::BeforeDestruction();
    try {
        // Closes the dataset before any destructor runs, while the overrides of derived classes
        // are still in force.
        UnPrepare();
    } catch (...) {
        // The store is freed below all the same.
    }
}

void TMemDataSet::CheckStore() const {
    Assert(Data != nullptr);
}

void TMemDataSet::CreateRecordStore() {
    AttachRecordStore(new TMemData);
}

// Makes the given store the current one and hands it the settings that the dataset has kept. The
// old store is not freed here, so whoever replaces it stays responsible for it. Passing the
// current store again is allowed and just installs settings and hooks anew.
void TMemDataSet::AttachRecordStore(TData* value) {
    // A store the dataset leaves may live on with its owner: it must not call back here.
    if (Data != nullptr && Data != value) ReleaseStoreHooks(*Data);
    Data = value;
    // The plans were made for the fields of the store that was attached before.
    ResetFieldReadPlans();
    // A new store may sit where the old one was, with the same version.
    fLocateFields = {};
    fLocateLayout = {};
    if (Data == nullptr) return;
    Data->SetCachedUpdates(FCachedUpdates);
    Data->SetLocalUpdate(FLocalUpdate);
    Data->SetSparseArrays(GetSparseArrays());
    Data->SetFilterItemTypes(UpdateRecordTypesToItemTypes(FUpdateRecordTypes));
    if (auto* memData = dynamic_cast<TMemData*>(Data))
        memData->SetIndexFieldNames(FIndexFieldNames);
    // These hooks capture this object. A hook added here must also be cleared in
    // ReleaseStoreHooks, or a store that outlives the dataset could call a dead object.
    Data->OnAppend = [this] { DoPerformAppend(); };
    Data->OnDelete = [this] { DoPerformDelete(); };
    Data->OnUpdate = [this] { DoPerformUpdate(); };
    Data->OnApplyRecord = [this](TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem) {
        DoApplyRecord(kind, action, lastItem);
    };
    Data->OnCacheChanged = [this] { DoCacheChanged(); };
    Data->OnCacheApplied = [this] { DoCacheApplied(); };
    Data->OnCacheCanceled = [this] { DoCacheCanceled(); };
    Data->AfterApplyUpdates = [this] { DoAfterApplyUpdates(); };
    // The store asks for calculated columns only through these two hooks, so both are set or
    // cleared together.
    if (FCreateCalcFieldDescs) {
        Data->OnGetCachedFields = [this] { GetCachedFields(); };
        Data->OnGetCachedBuffer = [this](void* buffer, void* source) {
            FillCachedBuffer(buffer, source);
        };
    } else {
        Data->OnGetCachedFields = nullptr;
        Data->OnGetCachedBuffer = nullptr;
    }
    UpdateMasterFilter();
}

// Clears the filter functions as well, although they are installed elsewhere, since they capture
// the dataset too.
void TMemDataSet::ReleaseStoreHooks(TData& store) {
    store.OnAppend = nullptr;
    store.OnDelete = nullptr;
    store.OnUpdate = nullptr;
    store.OnApplyRecord = nullptr;
    store.OnCacheChanged = nullptr;
    store.OnCacheApplied = nullptr;
    store.OnCacheCanceled = nullptr;
    store.AfterApplyUpdates = nullptr;
    store.OnGetCachedFields = nullptr;
    store.OnGetCachedBuffer = nullptr;
    store.FilterFunc = nullptr;
    store.FilterMDFunc = nullptr;
    store.FilterRangeFunc = nullptr;
}

TDataSetServiceClass TMemDataSet::GetDataSetServiceClass() const {
    return DataSetServiceClassOf<TDataSetService>();
}

void TMemDataSet::SetDataSetService(TDataSetService* value) {
    if (FDataSetService == value) return;
    delete FDataSetService;
    FDataSetService = value;
}

// Builds the service and its updater completely before the dataset takes it over. If the updater
// cannot be created, the new service is deleted and the error goes on to the caller.
void TMemDataSet::CreateDataSetService() {
    TDataSetServiceClass serviceClass = GetDataSetServiceClass();
    TDataSetService* service = serviceClass.Create(this);
    try {
        service->CreateUpdater();
    } catch (...) {
        delete service;
        throw;
    }
    SetDataSetService(service);
}

// Replaces the service unless its class is exactly the one wanted now; a service of a derived
// class is replaced as well. OpenData calls this before it uses the service.
void TMemDataSet::CheckDataSetService() {
    if (FDataSetService == nullptr ||
        FDataSetService->ClassInfo() != GetDataSetServiceClass().Info) {
        FreeDataSetService();
        CreateDataSetService();
    }
}

// Called by the store through its OnAppend hook and passed on to the updater. Without a service or
// an updater it does nothing, and the same holds for the delete and update methods below.
void TMemDataSet::DoPerformAppend() {
    if (FDataSetService != nullptr && FDataSetService->GetUpdater() != nullptr)
        FDataSetService->GetUpdater()->DoPerformAppend();
}

void TMemDataSet::DoPerformDelete() {
    if (FDataSetService != nullptr && FDataSetService->GetUpdater() != nullptr)
        FDataSetService->GetUpdater()->DoPerformDelete();
}

void TMemDataSet::DoPerformUpdate() {
    if (FDataSetService != nullptr && FDataSetService->GetUpdater() != nullptr)
        FDataSetService->GetUpdater()->DoPerformUpdate();
}

// ---------------------------------------------------------------------------------------
// Settings

void TMemDataSet::SetLocalUpdate(bool value) {
    // Kept in the dataset as well, because a store attached later takes the value from here.
    FLocalUpdate = value;
    if (Data != nullptr) Data->SetLocalUpdate(value);
}

void TMemDataSet::SetCreateCalcFieldDescs(bool value) {
    if (value == FCreateCalcFieldDescs) return;
    // The setting decides where the info block sits in a record buffer, so it must not change
    // while buffers of the old layout are in use.
    CheckInactive();
    FCreateCalcFieldDescs = value;
    // Attaching the same store again installs or removes its two hooks for calculated columns.
    if (Data != nullptr) AttachRecordStore(Data);
}

void TMemDataSet::SetCacheCalcFields(bool value) {
    if (value == FCacheCalcFields) return;
    // OpenData builds the buffer layout from this flag, so it can change only while the dataset is
    // closed.
    CheckInactive();
    FCacheCalcFields = value;
}

void TMemDataSet::SetSparseArrays(bool value) {
    if (value == GetSparseArrays()) return;
    // Closes the dataset too, as the column descriptors have to be built again under the new
    // setting.
    UnPrepare();
    SetSparseArraysFlag(value);
    if (Data != nullptr) Data->SetSparseArrays(value);
}

void TMemDataSet::SetIndexFieldNames(const String& value) {
    if (value == FIndexFieldNames) return;
    if (GetActive()) {
        CheckBrowseMode();
        // Puts the store on the active record, so that the resync at the end comes back to it.
        UpdateCursorPos();
    }
    if (auto* memData = dynamic_cast<TMemData*>(Data)) {
        // A range is a range over the old order. The records it hid are counted and numbered
        // again here: the new order does not renumber when it gives back no earlier order.
        const bool ranged = static_cast<bool>(Data->FilterRangeFunc);
        // Whether a range was set has to be read before this call, which removes it.
        ResetRange();
        if (ranged)
            memData->FilterUpdated();
        else
            memData->ClearItemsOmittedStatus();
        // An invalid text raises here and the old value stays.
        memData->SetIndexFieldNames(value);
        if (GetActive() && !IsLocalMasterDetail()) Resync(0);
    }
    FIndexFieldNames = value;
}

// ---------------------------------------------------------------------------------------
// Preparation

void TMemDataSet::Prepare() {
    if (Data == nullptr || GetPrepared()) return;
    // Must be settled before the updateable flags are set, since that step skips default fields.
    // With no field defined, the dataset will create its own.
    SetDefaultFields(GetFields()->Count() == 0);
    Data->Prepare();
    if (FDataSetService != nullptr) FDataSetService->UpdateFieldsUpdateable();
    RebuildFieldDefs();
}

void TMemDataSet::UnPrepare() {
    if (GetActive()) Close();
    if (Data != nullptr) Data->UnPrepare();
    // Marks the definitions as out of date so that they are read again; an object being destroyed
    // has no more use for them.
    if (!HasState(csDestroying)) GetFieldDefs()->SetUpdated(false);
}

void TMemDataSet::CheckPrepared() const {
    if (!GetPrepared()) DatabaseError(SDataSetNotPrepared, this);
}

// ---------------------------------------------------------------------------------------
// Life cycle

bool TMemDataSet::CursorIsOpen() const {
    return Data != nullptr && Data->GetActive();
}

void TMemDataSet::OpenData() {
    CheckStore();
    // The store comes first: the descriptors, definitions and sizes used below are all taken from
    // the open store.
    Data->Open();
    CheckDataSetService();
    FDataSetService->UpdateFieldsUpdateable();
    RebuildFieldDefs();

    TFieldDefs* defs = GetFieldDefs();
    if (!GetDefaultFields()) {
        // String fields defined by the program take the size of their column, so that their values
        // match what the store delivers. Other types and fields that are not data fields keep
        // theirs.
        for (int i = 0; i < defs->Count(); ++i) {
            TFieldDef* def = defs->Items(i);
            if (def->GetDataType() != ftString) continue;
            TField* field = FindField(def->GetName());
            if (field == nullptr || field->GetFieldKind() != fkData) continue;
            CheckFieldTypeMatch(field, def);
            field->SetSize(def->GetSize());
        }
    }
    OpenFields();
    // After OpenFields: default fields exist only from there on.
    if (FNumberRange)
        for (int i = 0; i < defs->Count(); ++i) FDataSetService->SetFieldRange(defs->Items(i));
    auto* memData = ObjectAs<TMemData>(Data);
    TFieldDescs* descs = Data->GetFields();
    // Only a descriptor of an object column names a type: without one there is nothing to
    // give the object fields.
    for (int i = 0; i < descs->Count(); ++i) {
        if (descs->GetItems(i)->GetObjectType() == nullptr) continue;
        AssignObjectTypeNames(GetFields());
        break;
    }
    // Only the last descriptor is tested, so this relies on cached descriptors standing behind all
    // others.
    if (memData != nullptr && descs->Count() > 0 &&
        descs->GetItems(descs->Count() - 1)->GetFieldDescKind() == fdkCached)
        memData->UpdateCachedBuffer(nullptr, nullptr);

    SetBookmarkSize(static_cast<int>(sizeof(TRecBookmark)));
    // A buffer holds the record, then any calculated values, the info block and the bookmark. With
    // a record of 40 bytes and 12 bytes of calculated fields, the block starts at 52 and the
    // bookmark at 60. Cached calculated values are part of the record and add nothing.
    if (!FCreateCalcFieldDescs)
        FRecInfoOfs = Data->GetRecordSize() + GetCalcFieldsSize();
    else if (FCacheCalcFields)
        FRecInfoOfs = Data->GetRecordSize();
    else
        FRecInfoOfs = Data->GetRecordSize() + Data->GetCalcRecordSize();
    FBookmarkOfs = FRecInfoOfs + InfoSize;
    // NewRecordBuffer reads this size, so no buffer may be requested for the new layout before
    // this point.
    FRecBufSize = FBookmarkOfs + GetBookmarkSize();

    if (memData != nullptr && memData->IndexFieldCount() > 0) memData->SortItems();

    if (Data->GetActive()) {
        CreateRecordConstraints();
        CreateFieldConstraints();
    }

    bool filtersChanged = false;
    if (GetFiltered()) {
        ActivateFilters();
        filtersChanged = true;
    }
    // One pass serves both reasons, after the filter functions and texts are in place.
    if (FCachedUpdates || filtersChanged) Data->FilterUpdated();
    OpenMasterLink();
}

void TMemDataSet::CloseData() {
    // The links' buffers go also when the store's close raises.
    RunThenQuietOnUnwind(
        [this] {
            if (Data == nullptr) return;
            // Fields are closed before the store, whose descriptors they use.
            CloseFields();
            Data->Close();
            DeactivateFilters();
        },
        [this] { CloseMasterLink(); });
}

void TMemDataSet::ActivateCursor(bool infoQuery) {
    FParentDataSet = dynamic_cast<TMemDataSet*>(GetNestingParent());
    FLastParentPos = 0;
    // The range and old-value buffers below need the size that opening works out, so they follow
    // this call; a query for information alone needs none of them.
    TDataSet::ActivateCursor(infoQuery);
    if (infoQuery) return;
    FreeOwnBuffers();
    FOldRecBuf = NewRecordBuffer();
    FRangeStartBuffer = NewRecordBuffer();
    FRangeEndBuffer = NewRecordBuffer();
}

void TMemDataSet::FreeOwnBuffers() {
    // Each pointer is set to null as its buffer goes, so calling this twice does no harm.
    // FRangeCurrentBuffer is only cleared, not disposed of.
    auto dispose = [this](TRecordBuffer& buffer) {
        if (buffer != nullptr) DisposeRecordBuffer(buffer);
    };
    dispose(FOldRecBuf);
    dispose(FRangeStartBuffer);
    dispose(FRangeEndBuffer);
    FRangeCurrentBuffer = nullptr;
}

void TMemDataSet::DeactivateCursor() {
    if (Data != nullptr) {
        Data->FilterRangeFunc = nullptr;
        if ((FInInserting || FInEditing) && ActiveBuffer() != nullptr) {
            // The reference is given up while the buffer still holds the values it was taken for;
            // the calls below drop or free them.
            ReleaseBufferRef(ActiveBuffer());
            // An open edit holds the values of its buffer alone: the store has its own
            // copies since EditRecord, and a new record's values were never stored. An edit
            // shares its BLOBs with the stored record, so it only drops their changes.
            if (FInEditing)
                Data->CancelRecord(ActiveBuffer());
            else if (Data->GetHasComplexFields())
                Data->FreeComplexFields(ActiveBuffer(), true);
        }
        FInInserting = false;
        FInEditing = false;
        // Needs the store to free the complex values of the saved buffer, so it stays inside this
        // branch.
        EndDeferredPost();
        FreeOwnBuffers();
    }
    FRanged = false;
    // The parent stays known during the inherited call and is forgotten afterwards, even if that
    // call raises.
    ScopeExit leaveParent([this] { FParentDataSet = nullptr; });
    TDataSet::DeactivateCursor();
}

void TMemDataSet::ReopenRecordStore() {
    CheckStore();
    ResetFieldReadPlans();
    Data->Reopen();
    // Dropped a second time, since a plan made while the store was reopening could rest on the old
    // columns.
    ResetFieldReadPlans();
}

void TMemDataSet::RefreshData() {
    // The buffers let go of their records before the store reopens and replaces them.
    ReleaseAllBufferRefs();
    ReopenRecordStore();
    if (auto* memData = dynamic_cast<TMemData*>(Data))
        if (memData->IndexFieldCount() > 0) memData->SortItems();
}

void TMemDataSet::NotifyAfterOpen() {
    TDataSet::NotifyAfterOpen();
    // A data set change also tells the nested datasets (deParentScroll); without it they
    // are told directly.
    if (NotifyDataSetChangeAfterOpen) {
        DataEvent(deDataSetChange, 0);
        return;
    }
    // The loop runs over a list of its own, so a handler that opens or closes datasets does not
    // disturb it.
    std::vector<TDataSet*> nested = GetNestedDataSets();
    for (TDataSet* dataSet : nested)
        if (dataSet->GetActive()) dataSet->DataEvent(deParentScroll, 0);
}

void TMemDataSet::HandleDataEvent(TDataEvent event, intptr_t info) {
    if (event == deParentScroll) ParentScrolled();
    TDataSet::HandleDataEvent(event, info);
}

// Tells whether the parent still stands on the same record by comparing a sum over its bookmark
// with the sum kept from last time. On the same record the nested cursor holds its place;
// otherwise it goes to its first record.
void TMemDataSet::ParentScrolled() {
    // The parent pointer is good only while the framework still names it as the parent.
    if (FParentDataSet == nullptr || GetNestingParent() != FParentDataSet || !GetActive()) return;
    // The bookmark's members only: its padding bytes hold whatever the stack held.
    int position = 0;
    TBookmark bookmark = FParentDataSet->GetBookmark();
    if (bookmark.size() == sizeof(TRecBookmark)) {
        TRecBookmark value;
        std::memcpy(&value, bookmark.data(), sizeof value);
        position = ByteSum(value.RefreshIteration) + ByteSum(value.Item) + ByteSum(value.Order);
    }
    // Zero means that no position is known, as right after ActivateCursor or when the parent gave
    // no bookmark of the expected size, and always leads to First.
    if (FLastParentPos != 0 && FLastParentPos == position) {
        UpdateCursorPos();
        Resync(0);
    } else {
        First();
        FLastParentPos = position;
    }
}

void TMemDataSet::AssignTo(TPersistent* dest) const {
    auto* target = dynamic_cast<TMemDataSet*>(dest);
    if (target == nullptr) {
        TDataSet::AssignTo(dest);
        return;
    }
    // Uses the setters, so that a store the target already has learns of the new values. Only
    // settings are copied, no records.
    target->SetCachedUpdates(FCachedUpdates);
    target->SetLocalConstraints(FLocalConstraints);
    target->SetLocalUpdate(FLocalUpdate);
    target->SetMasterSource(GetMasterSource());
    target->SetMasterFields(FMasterFields);
    target->SetDetailFields(FDetailFields);
    target->SetDetailDelay(FDetailDelay);
}

void TMemDataSet::Resync(TResyncMode mode) {
    if (!GetActive()) return;
    // ReleaseBufferRef passes this flag to the store. The guard puts the old value back even when
    // the resync raises.
    Restore resyncing(FIsResync, true);
    TDataSet::Resync(mode);
}

void TMemDataSet::HandleCursorException() {
    // A callback that must not stop the cursor (OnFilterRecord) is shown, not raised.
    try {
        // Rethrows the exception being handled, so this method may be called only from inside a
        // catch block. Anything not derived from std::exception passes on to the caller.
        throw;
    } catch (const std::exception& error) {
        HandleApplicationException(this, error);
    }
}

// ---------------------------------------------------------------------------------------
// Buffer references

void TMemDataSet::AddBufferRef(TRecordBuffer buffer) {
    if (!FNeedAddRef) return;
    // Marks the buffer as holding a reference, so that ReleaseBufferRef gives back exactly those
    // that were taken.
    buffer[FRecInfoOfs + InfoRefFlag] = 1;
    Data->AddRef(buffer);
}

void TMemDataSet::ReleaseBufferRef(TRecordBuffer buffer) {
    CheckStore();
    if (buffer == nullptr || buffer[FRecInfoOfs + InfoRefFlag] == 0) return;
    Data->ReleaseRef(buffer, FIsResync, true);
    // With the mark cleared, a second release of the same buffer does nothing.
    buffer[FRecInfoOfs + InfoRefFlag] = 0;
}

void TMemDataSet::ReleaseAllBufferRefs() {
    if (!FNeedAddRef) return;
    // The bound is inclusive on purpose: the buffer at index GetBufferCount() may hold a reference
    // as well. Empty places are skipped.
    for (int i = 0; i <= GetBufferCount(); ++i)
        if (TRecordBuffer buffer = Buffers(i)) ReleaseBufferRef(buffer);
}

// ---------------------------------------------------------------------------------------
// Record buffers

namespace {

// A record buffer carries its size in front of it, so that a kept buffer serves again only
// a layout of its size. The header keeps the buffer aligned as the allocator's own.
constexpr size_t RecordBufferHeader = 16;
constexpr size_t MaxSpareBuffers = 16;

size_t RecordBufferSize(TRecordBuffer buffer) {
    size_t size;
    // The size lies 16 bytes in front of the pointer handed out, so this works only for buffers
    // from NewRecordBuffer.
    std::memcpy(&size, buffer - RecordBufferHeader, sizeof size);
    return size;
}

void FreeRecordBuffer(TRecordBuffer buffer) {
    // A spare buffer is poisoned while it waits; the allocator must get it back accessible.
    ASAN_UNPOISON_MEMORY_REGION(buffer, RecordBufferSize(buffer));
    std::free(buffer - RecordBufferHeader);
}

}  // namespace

// Returns a zeroed buffer of the current size, from the spare ones if possible. Spare buffers of
// another size belong to an earlier layout and are freed on the way. The zeroed info block also
// means that no reference is held.
TRecordBuffer TMemDataSet::NewRecordBuffer() {
    const size_t size = size_t(FRecBufSize > 0 ? FRecBufSize : 1);
    while (!fSpareBuffers.empty()) {
        TRecordBuffer buffer = fSpareBuffers.back();
        fSpareBuffers.pop_back();
        const size_t kept = RecordBufferSize(buffer);
        if (kept == size) {
            ASAN_UNPOISON_MEMORY_REGION(buffer, kept);
            std::memset(buffer, 0, size);
            return buffer;
        }
        FreeRecordBuffer(buffer);
    }
    auto* raw = static_cast<TRecordBuffer>(std::calloc(1, RecordBufferHeader + size));
    // Raised here so that callers need not test for null.
    if (raw == nullptr) throw EOutOfMemory(u"Out of memory");
    std::memcpy(raw, &size, sizeof size);
    return raw + RecordBufferHeader;
}

void TMemDataSet::DisposeRecordBuffer(TRecordBuffer& buffer) {
    if (buffer == nullptr) return;
    // Has to happen before the buffer is kept or freed, as the store finds the referenced values
    // through its bytes.
    if (Data != nullptr && buffer[FRecInfoOfs + InfoRefFlag] != 0) ReleaseBufferRef(buffer);
    if (fSpareBuffers.size() < MaxSpareBuffers && !HasState(csDestroying)) {
        // A use after the dispose still shows under the sanitizer.
        ASAN_POISON_MEMORY_REGION(buffer, RecordBufferSize(buffer));
        fSpareBuffers.push_back(buffer);
    } else {
        FreeRecordBuffer(buffer);
    }
    // The caller's own pointer is cleared, which makes a repeated dispose harmless.
    buffer = nullptr;
}

void TMemDataSet::FreeSpareBuffers() {
    for (TRecordBuffer buffer : fSpareBuffers) FreeRecordBuffer(buffer);
    fSpareBuffers.clear();
}

int TMemDataSet::RecordDataSize() const {
    CheckStore();
    return Data->GetRecordSize();
}

void TMemDataSet::InitRecordData(TRecordBuffer buffer) {
    // Comes first, because the next line overwrites the values that the reference belongs to.
    ReleaseBufferRef(buffer);
    Data->InitRecord(buffer, CalcAreaHasDescs());
    if (Data->GetHasComplexFields()) Data->CreateComplexFields(buffer, true);
}

void TMemDataSet::InitNewRecord(TRecordBuffer buffer) {
    TDataSet::InitNewRecord(buffer);
    // A new record has no place in the store yet; -1 marks that until it is read back with a real
    // number.
    int32_t recNo = -1;
    std::memcpy(buffer + FRecInfoOfs + InfoRecNo, &recNo, 4);
    buffer[FRecInfoOfs + InfoUpdateStatus] = usInserted;
    buffer[FRecInfoOfs + InfoBookmarkFlag] = bfInserted;
    // The old-value buffer is reset too, so it does not keep values of the record visited before.
    if (FOldRecBuf != nullptr) Data->InitRecord(FOldRecBuf, CalcAreaHasDescs());
}

void TMemDataSet::ClearCalculatedArea(TRecordBuffer buffer) {
    if (!FCreateCalcFieldDescs) {
        TDataSet::ClearCalculatedArea(buffer);
        return;
    }
    if (buffer == nullptr || Data == nullptr) return;
    TFieldDescs* descs = Data->GetFields();
    for (int i = 0; i < descs->Count(); ++i) {
        TFieldDesc* desc = descs->GetItems(i);
        // Real columns keep their values. Calculated ones are skipped when the calculated area has
        // no descriptors, the rest are set to null one by one.
        if (desc->GetFieldDescKind() == fdkData) continue;
        if (desc->GetFieldDescKind() == fdkCalculated && !CalcAreaHasDescs()) continue;
        Data->SetNull(desc, buffer, true);
    }
}

// Moves the store as the mode asks and fills the buffer with the record, its number, status, flag
// and bookmark. At either end of the data it returns before the info block is written, so the
// caller must not read that block after grBOF or grEOF.
TGetResult TMemDataSet::FillRecordBuffer(TRecordBuffer buffer, TGetMode mode, bool /*doCheck*/) {
    CheckStore();
    // Most buffers hold no reference: those need no call.
    if (buffer != nullptr && buffer[FRecInfoOfs + InfoRefFlag] != 0) ReleaseBufferRef(buffer);
    // The store's bookmark of a record it stands on holds the record's number: it is asked once.
    TRecBookmark bookmark;
    TItemStatus status;
    // The usual read, of the visible record the list stands on (a resync, a Locate that
    // found), takes the record, its number and its status from the item in one step.
    TMemData* memData = mode == gmCurrent ? MemDataOfStore() : nullptr;
    // When the short way does not apply, the general path below positions the store and asks for
    // number and status separately.
    if (memData == nullptr || !memData->GetCurrentRecord(buffer, bookmark, status)) {
        switch (mode) {
            case gmCurrent:
                Data->GetRecord(buffer);
                break;
            case gmNext:
                Data->GetNextRecord(buffer);
                break;
            case gmPrior:
                Data->GetPriorRecord(buffer);
                break;
        }
        if (Data->GetBof()) return grBOF;
        if (Data->GetEof()) return grEOF;
        Data->GetBookmark(&bookmark);
        status = Data->GetUpdateStatus();
    }
    const int32_t recNo = bookmark.Order;
    std::memcpy(buffer + FRecInfoOfs + InfoRecNo, &recNo, 4);
    buffer[FRecInfoOfs + InfoUpdateStatus] = static_cast<uint8_t>(status);
    buffer[FRecInfoOfs + InfoBookmarkFlag] = bfCurrent;
    // Taken once the buffer holds the new record, since the reference is for the values now in it.
    AddBufferRef(buffer);
    // Cached calculated values came with the record and need no new calculation.
    if (!FCacheCalcFields) GetCalcFields(buffer);
    std::memcpy(buffer + FBookmarkOfs, &bookmark, sizeof bookmark);
    return grOK;
}

// Finds the buffer that field reads should use in the present state, and returns False when there
// is none. During a filter call that is the candidate record, during calculation the calculation
// buffer, and while range keys are entered the range buffer.
bool TMemDataSet::GetActiveRecBuf(TRecordBuffer& recBuf) {
    switch (GetState()) {
        case dsBrowse:
            if (InCacheProcessing())
                recBuf = FNewCacheRecBuf;
            else if (IsEmpty() || !CursorIsOpen())
                recBuf = nullptr;
            else
                recBuf = ActiveBuffer();
            break;
        case dsEdit:
        case dsInsert:
            recBuf = ActiveBuffer();
            break;
        case dsSetKey:
            recBuf = FRangeCurrentBuffer;
            break;
        case dsCalcFields:
            recBuf = CalcBuffer();
            break;
        case dsFilter:
            recBuf = FFilterBuffer;
            break;
        case dsNewValue:
            recBuf = GetNewValueBuffer();
            break;
        case dsOldValue:
            recBuf = GetOldValueBuffer();
            break;
        case dsBlockRead:
            recBuf = IsEmpty() ? nullptr : ActiveBuffer();
            break;
        default:
            recBuf = nullptr;
            break;
    }
    return recBuf != nullptr;
}

TRecordBuffer TMemDataSet::GetOldValueBuffer() {
    // The order matters: a deferred post and cache processing each keep their own copy of the old
    // record, which goes before what the store would answer.
    if (FInDeferredPost) return FOldDeferredPostBuf;
    if (InCacheProcessing()) return FOldCacheRecBuf;
    CheckStore();
    if (FOldRecBuf == nullptr) return nullptr;
    // The store returns the old values of the record it stands on, so it is first moved to the
    // active one.
    UpdateCursorPos();
    Data->GetOldRecord(FOldRecBuf);
    return FOldRecBuf;
}

TRecordBuffer TMemDataSet::GetNewValueBuffer() {
    if (InCacheProcessing()) return FNewCacheRecBuf;
    return ActiveBuffer();
}

// ---------------------------------------------------------------------------------------
// Positioning and record numbers

void TMemDataSet::MoveToFirst() {
    CheckStore();
    Data->SetToBegin();
}

void TMemDataSet::MoveToLast() {
    CheckStore();
    Data->SetToEnd();
}

int TMemDataSet::GetRecordCount() const {
    if (!GetActive() || Data == nullptr) return 0;
    return Data->GetRecordCount();
}

int TMemDataSet::CurrentRecordNumber() const {
    TRecordBuffer buffer = nullptr;
    // The cast is needed because finding the buffer for old values may move the store's cursor.
    // Without a buffer the number is 0, and for a record not yet stored it is -1.
    if (!const_cast<TMemDataSet*>(this)->GetActiveRecBuf(buffer)) return 0;
    int32_t recNo;
    std::memcpy(&recNo, buffer + FRecInfoOfs + InfoRecNo, 4);
    return recNo;
}

void TMemDataSet::MoveToRecordNumber(int value) {
    CheckBrowseMode();
    NotifyBeforeScroll();
    CheckStore();
    // The store ignores a number it has no record for; it must then stay on the current
    // record, not on whichever record the ring read last.
    UpdateCursorPos();
    Data->SetRecordNo(value);
    Resync(0);
    NotifyAfterScroll();
}

void TMemDataSet::ChangeBlockReadSize(int value) {
    // Block reading goes on from the store's own position, so that is aligned with the active
    // record before the size changes. A change to 0 or -1 leaves the cursor alone.
    if (value != GetBlockReadSize() && (value > 0 || value < -1)) UpdateCursorPos();
    TDataSet::ChangeBlockReadSize(value);
}

TUpdateStatus TMemDataSet::UpdateStatus() const {
    if (!FCachedUpdates || IsEmpty()) return usUnmodified;
    // While fields are calculated, the record in question is in the calculation buffer and need
    // not be the active one.
    TRecordBuffer buffer = GetState() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (buffer == nullptr) return usUnmodified;
    return static_cast<TUpdateStatus>(buffer[FRecInfoOfs + InfoUpdateStatus]);
}

// ---------------------------------------------------------------------------------------
// Bookmarks

void TMemDataSet::ReadBookmarkBytes(TRecordBuffer buffer, void* data) const {
    std::memcpy(data, buffer + FBookmarkOfs, size_t(GetBookmarkSize()));
}

void TMemDataSet::WriteBookmarkBytes(TRecordBuffer buffer, const void* data) {
    std::memcpy(buffer + FBookmarkOfs, data, size_t(GetBookmarkSize()));
}

TBookmarkFlag TMemDataSet::ReadBookmarkFlag(TRecordBuffer buffer) const {
    return static_cast<TBookmarkFlag>(buffer[FRecInfoOfs + InfoBookmarkFlag]);
}

void TMemDataSet::WriteBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
    buffer[FRecInfoOfs + InfoBookmarkFlag] = static_cast<uint8_t>(value);
}

void TMemDataSet::MoveToBookmark(const void* bookmark) {
    CheckStore();
    TRecBookmark value;
    // Copied into a local value, since the caller's bytes need not be aligned for the structure.
    std::memcpy(&value, bookmark, sizeof value);
    // The store would read on from a hidden record to its visible neighbour, where an edit or
    // a delete meant for the bookmarked record would land.
    TMemData* memData = MemDataOfStore();
    if (memData != nullptr && memData->HidesBookmarkedRecord(&value))
        DatabaseError(dbmsg::RecordNotFound, this);
    Data->SetToBookmark(&value);
}

void TMemDataSet::MoveToRecordBuffer(TRecordBuffer buffer) {
    // A buffer's record may have left the view since it was read (a posted edit the filter
    // now hides): the store still starts from it.
    CheckStore();
    TRecBookmark value;
    std::memcpy(&value, buffer + FBookmarkOfs, sizeof value);
    Data->SetToBookmark(&value);
    // Some stores need the record read again after the jump. A buffer flagged as inserted is left
    // out, because the read would overwrite the values of the new record.
    if (Data->NeedGetRecordAfterGotoBookmark() && ReadBookmarkFlag(buffer) != bfInserted)
        FillRecordBuffer(buffer, gmCurrent, true);
}

namespace {

// A bookmark from outside is used only when it has the size the dataset hands out.
bool ReadBookmark(const TBookmark& bookmark, TRecBookmark& value) {
    if (bookmark.size() != sizeof value) return false;
    std::memcpy(&value, bookmark.data(), sizeof value);
    return true;
}

}  // namespace

bool TMemDataSet::BookmarkValid(const TBookmark& bookmark) const {
    TRecBookmark value;
    // A bookmark of the wrong size, an empty one included, is simply not valid and never reaches
    // the store.
    if (Data == nullptr || !ReadBookmark(bookmark, value)) return false;
    return Data->BookmarkValid(&value);
}

int TMemDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) const {
    if (Data == nullptr) return 0;
    TRecBookmark value1, value2;
    bool has1 = ReadBookmark(bookmark1, value1);
    bool has2 = ReadBookmark(bookmark2, value2);
    // A bookmark that could not be read is passed as null, never as the unset local value.
    return Data->CompareBookmarks(has1 ? &value1 : nullptr, has2 ? &value2 : nullptr);
}

// ---------------------------------------------------------------------------------------
// Editing hooks

void TMemDataSet::EndDeferredPost() {
    // Cleared before the buffer is freed, so that GetOldValueBuffer stops handing it out.
    FInDeferredPost = false;
    if (FOldDeferredPostBuf == nullptr) return;
    if (Data != nullptr && Data->GetHasComplexFields())
        Data->FreeComplexFields(FOldDeferredPostBuf, false);
    // This buffer has no size header in front, so it goes to std::free directly and must not be
    // given to DisposeRecordBuffer.
    std::free(FOldDeferredPostBuf);
    FOldDeferredPostBuf = nullptr;
}

void TMemDataSet::InsertData() {
    CheckStore();
    // A saved old record from an earlier post must not answer for the old values of this new edit.
    EndDeferredPost();
    FInInserting = true;
}

void TMemDataSet::EditData() {
    CheckStore();
    EndDeferredPost();
    // The buffer stops sharing the stored values before EditRecord prepares it for changes.
    ReleaseBufferRef(ActiveBuffer());
    Data->EditRecord(ActiveBuffer());
    // Set last: if EditRecord raises, no edit counts as open and closing will not try to cancel
    // one.
    FInEditing = true;
}

void TMemDataSet::PostData() {
    // Nothing is pending when neither flag is set, so a second post of the same edit has no
    // effect.
    if (GetState() == dsBrowse || !(FInInserting || FInEditing)) return;
    TDataSet::PostData();
    CheckStore();
    TRecordBuffer buffer = ActiveBuffer();
    // Checked before the store is touched. A violation raises here with the flags still set, so
    // the edit stays open and can be corrected or cancelled.
    Data->CheckConstraints(buffer, Data->GetConstraints());
    Data->CheckConstraints(buffer, Data->GetFieldConstraints());
    if (Data->GetHasBlobFields()) {
        for (TField* field : *GetFields()) {
            TFieldDesc* desc =
                field->GetFieldNo() > 0 ? GetFieldDesc(field->GetFieldNo()) : nullptr;
            // The cheap test first: this runs for every field on every post.
            if (desc == nullptr || !desc->GetIsBlob()) continue;
            auto* blobField = ObjectAs<TBlobField>(field);
            if (blobField == nullptr) continue;
            TBlob* blob = Data->GetBlob(desc, buffer);
            // A BLOB that can be rolled back was changed in this edit; its field is marked so that
            // the update sees the change.
            if (blob != nullptr && blob->CanRollback()) blobField->SetModified(true);
        }
    }
    if (GetState() == dsEdit)
        Data->PostRecord(buffer);
    else
        Data->InsertRecord(buffer);
    // The marks serve only the post itself and are cleared once the store has accepted the record.
    ClearBlobFieldsModified();
    EndDeferredPost();
    FInInserting = false;
    FInEditing = false;
}

void TMemDataSet::CancelData() {
    CheckStore();
    EndDeferredPost();
    FInInserting = false;
    FInEditing = false;
    TRecordBuffer buffer = ActiveBuffer();
    // An edit is undone by the store, which shares BLOBs with the buffer. A new record was never
    // stored, so its complex values exist only in this buffer and are freed here.
    if (GetState() == dsEdit)
        Data->CancelRecord(buffer);
    else if (GetState() == dsInsert && Data->GetHasComplexFields())
        Data->FreeComplexFields(buffer, true);
    ClearBlobFieldsModified();
}

void TMemDataSet::DeleteData() {
    CheckStore();
    // Refused before anything is released, so a read-only dataset stays as it was.
    if (!CanModify()) DatabaseError(dbmsg::DataSetReadOnly, this);
    ReleaseBufferRef(ActiveBuffer());
    // Takes no buffer: the store deletes the record it stands on, so the cursor must already be
    // there.
    Data->DeleteRecord();
    FInInserting = false;
    FInEditing = false;
}

void TMemDataSet::AddRecordData(TRecordBuffer buffer, bool append) {
    CheckStore();
    if (append)
        Data->AppendRecord(buffer);
    else
        Data->InsertRecord(buffer);
    ClearBlobFieldsModified();
}

// ---------------------------------------------------------------------------------------
// Filters

void TMemDataSet::ActivateFilters() {
    if (Data == nullptr) return;
    // Starts from a clean state, so a handler or text that is no longer set does not stay active
    // in the store.
    DeactivateFilters();
    if (GetOnFilterRecord())
        Data->FilterFunc = [this](void* recBuf) { return RecordFilter(recBuf); };
    // A text of blanks alone counts as no filter and is not handed over.
    if (!Trim(GetFilter()).empty()) Data->SetFilterText(GetFilter());
    Data->SetFilterCaseInsensitive((GetFilterOptions() & foCaseInsensitive) != 0);
    Data->SetFilterNoPartialCompare((GetFilterOptions() & foNoPartialCompare) != 0);
}

void TMemDataSet::DeactivateFilters() {
    if (Data == nullptr) return;
    Data->FilterFunc = nullptr;
    Data->SetFilterText(String());
}

bool TMemDataSet::RecordFilter(void* recBuf) {
    // In this state GetActiveRecBuf returns FFilterBuffer, so the handler reads the fields of the
    // candidate and not those of the active record. Both guards restore the old values on the way
    // out.
    TempState filtering(*this, dsFilter);
    Restore candidate(FFilterBuffer, static_cast<TRecordBuffer>(recBuf));
    bool accept = true;
    try {
        if (GetOnFilterRecord()) GetOnFilterRecord()(this, accept);
    } catch (...) {
        // After an error the record is kept or dropped by the value accept has then, which is True
        // unless the handler had already changed it.
        HandleCursorException();
    }
    return accept;
}

void TMemDataSet::SetFiltered(bool value) {
    if (GetActive()) {
        CheckBrowseMode();
        UpdateCursorPos();
    }
    if (value == GetFiltered()) return;
    if (value)
        ActivateFilters();
    else
        DeactivateFilters();
    // Stored only after the switch worked: if the filter text does not compile, the property keeps
    // its old value.
    StoreFilterFlag(value);
    if (GetActive()) {
        CheckStore();
        // The store first decides anew which records are visible; the buffers can then be read
        // again and the cursor moved to the first of them.
        Data->FilterUpdated();
        Resync(0);
        First();
    }
}

void TMemDataSet::SetFilterData(const String& text, TFilterOptions options) {
    if (GetActive()) {
        CheckBrowseMode();
        UpdateCursorPos();
    }
    if (text == GetFilter() && options == GetFilterOptions()) return;
    if (Data != nullptr) {
        Data->SetFilterCaseInsensitive((options & foCaseInsensitive) != 0);
        Data->SetFilterNoPartialCompare((options & foNoPartialCompare) != 0);
        // A text that does not compile raises here; the store has dropped its expression by
        // then, so the old text goes back in and the dataset keeps filtering as before.
        String previous = Data->GetFilterText();
        try {
            // While filtering is off the store gets an empty text; the dataset keeps the real one,
            // and ActivateFilters hands it over later.
            Data->SetFilterText(GetFiltered() && !Trim(text).empty() ? text : String());
        } catch (...) {
            Data->SetFilterText(previous);
            throw;
        }
    }
    // Reached only when the store has accepted the text, so the properties never show a filter
    // that was refused.
    StoreFilterText(text);
    StoreFilterOptions(options);
    if (GetActive() && GetFiltered()) {
        Data->FilterUpdated();
        Resync(0);
        First();
    }
}

void TMemDataSet::ApplyFilterText(const String& value) {
    // Text and options change through one method, so each setter passes the current value of the
    // other.
    SetFilterData(value, GetFilterOptions());
}

void TMemDataSet::ApplyFilterOptions(TFilterOptions value) {
    SetFilterData(GetFilter(), value);
}

void TMemDataSet::InstallFilterRecordHandler(const TFilterRecordEvent& handler) {
    if (GetActive()) {
        CheckBrowseMode();
        UpdateCursorPos();
    }
    // Stored before the hook is set, because RecordFilter asks the dataset for its handler at
    // every record and does not keep a copy.
    StoreFilterRecordHandler(handler);
    if (Data != nullptr) {
        if (GetFiltered() && handler)
            Data->FilterFunc = [this](void* recBuf) { return RecordFilter(recBuf); };
        else
            Data->FilterFunc = nullptr;
    }
    // The visible records are worked out again whenever the dataset is open, since removing a
    // handler can bring records back.
    if (GetActive()) {
        Data->FilterUpdated();
        Resync(0);
        First();
    }
}

}  // namespace dal
