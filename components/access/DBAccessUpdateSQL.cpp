/*
 * Keeps an SQL text and an optional command or dataset component for each kind of row change, and
 * ties the set to one dataset. ExecSQL picks the text for an update kind and hands it to the
 * updater of the linked dataset's service, so a dataset must be set first. The link runs both
 * ways: the dataset's SetUpdateObject keeps the two pointers in step and takes the update
 * component away from a dataset that held it before. Components placed in the slots are checked
 * for class and circular use, and are watched so that a freed one leaves no pointer behind.
 */
#include "components/access/DBAccessUpdateSQL.h"

#include <algorithm>

#include "components/access/DBAccessSQL.h"
#include "components/access/DBAccessUpdater.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

namespace {

// The kinds that have a statement list and an update component.
constexpr TStatementType UpdateSQLKinds[] = {stInsert, stUpdate, stDelete, stLock, stRefresh};

}  // namespace

TCustomDAUpdateSQL::TCustomDAUpdateSQL(platform::TComponent* owner) : platform::TComponent(owner) {
    // The array is indexed by statement type and only the kinds in the table get a list, so other
    // types must not be used as an index.
    for (TStatementType type : UpdateSQLKinds)
        FSQLText[size_t(type)] = std::make_unique<platform::TStringList>();
    FDesignCreate = HasState(platform::csDesigning);
}

TCustomDAUpdateSQL::~TCustomDAUpdateSQL() {
    // The dataset must not keep a reference to a component that is gone.
    if (FDataSet != nullptr && FDataSet->GetUpdateObject() == this) {
        // SetUpdateObject calls back into this object, which still works because its members live
        // until the destructor body has ended. An exception must not leave a destructor.
        try {
            FDataSet->SetUpdateObject(nullptr);
        } catch (...) {
        }
    }
    FDataSet = nullptr;
}

void TCustomDAUpdateSQL::ExecSQL(platform::TUpdateKind updateKind) {
    const TStatementType type = UpdateKindToStatementType(updateKind);
    TCustomDADataSet* dataSet = GetDataSet();
    if (dataSet == nullptr) throw platform::Exception(SDataSetNotDefined);
    dataSet->CheckDataSetService();
    // The cast gives null for an updater of another class, and the assertion stops that before the
    // call.
    auto* updater = dynamic_cast<TDADataSetUpdater*>(dataSet->GetDataSetService()->GetUpdater());
    platform::Assert(updater != nullptr);
    updater->PerformSQL(FSQLText[size_t(type)]->Text(), StatementTypeBit(type));
}

platform::TStringList& TCustomDAUpdateSQL::GetSQL(platform::TUpdateKind updateKind) {
    // This is the stored list itself, so a caller's edits change the component, while SetSQL
    // assigns from the list it is given.
    return *FSQLText[size_t(UpdateKindToStatementType(updateKind))];
}

void TCustomDAUpdateSQL::SetSQL(platform::TUpdateKind updateKind, const platform::TStrings& value) {
    SetSQLText(UpdateKindToStatementType(updateKind), value);
}

const platform::TClassInfo* TCustomDAUpdateSQL::DataSetClass() const {
    return TCustomDADataSet::StaticClassInfo();
}

const platform::TClassInfo* TCustomDAUpdateSQL::SQLClass() const {
    return TCustomDASQL::StaticClassInfo();
}

void TCustomDAUpdateSQL::CheckUpdateComponent(platform::TComponent* component,
                                              TCustomDADataSet* dataSet) const {
    // Null passes because it clears a slot. The dataset being served is refused even though its
    // class fits, since its updates would then lead back to itself.
    if (component == nullptr) return;
    if (component->InheritsFrom(SQLClass()) || component->InheritsFrom(DataSetClass())) {
        if (component == dataSet) throw platform::Exception(SUpdateSQLCircular);
        return;
    }
    throw platform::Exception(platform::Format(
        SUpdateObjectClasses,
        {platform::Utf8ToUtf16(DataSetClass()->name), platform::Utf8ToUtf16(SQLClass()->name)}));
}

void TCustomDAUpdateSQL::SetSQLText(TStatementType type, const platform::TStrings& value) {
    FSQLText[size_t(type)]->Assign(&value);
}

void TCustomDAUpdateSQL::SetObjectIndex(TStatementType type, platform::TComponent* value) {
    // Checked before anything changes, so a refused component leaves the slot and its
    // notifications as they were.
    CheckUpdateComponent(value, GetDataSet());
    platform::TComponent*& slot = FUpdateObject[size_t(type)];
    if (slot == value) return;
    platform::TComponent* old = slot;
    // Stored before the search below, which must see the new state. If the update and delete slots
    // hold the same component and update is cleared, the search still finds it under delete and
    // the notification stays.
    slot = value;
    // The same component may serve several kinds: it stays watched while any slot holds it.
    if (old != nullptr &&
        std::find(FUpdateObject.begin(), FUpdateObject.end(), old) == FUpdateObject.end())
        old->RemoveFreeNotification(this);
    if (value != nullptr) value->FreeNotification(this);
}

void TCustomDAUpdateSQL::AssignTo(platform::TPersistent* dest) const {
    auto* other = dynamic_cast<TCustomDAUpdateSQL*>(dest);
    if (other == nullptr) {
        platform::TComponent::AssignTo(dest);
        return;
    }
    // The lock statement and its component stay with their component.
    other->SetRefreshSQL(*FSQLText[stRefresh]);
    other->SetModifySQL(*FSQLText[stUpdate]);
    other->SetInsertSQL(*FSQLText[stInsert]);
    other->SetDeleteSQL(*FSQLText[stDelete]);
    other->SetDataSet(GetDataSet());
    // Only pointers are handed over, so both components then refer to the same update objects.
    other->SetRefreshObject(FUpdateObject[stRefresh]);
    other->SetModifyObject(FUpdateObject[stUpdate]);
    other->SetInsertObject(FUpdateObject[stInsert]);
    other->SetDeleteObject(FUpdateObject[stDelete]);
}

void TCustomDAUpdateSQL::Notification(platform::TComponent* component,
                                      platform::TOperation operation) {
    platform::TComponent::Notification(component, operation);
    if (operation != platform::opRemove || component == nullptr) return;
    // The loop goes on after a match, because one component may sit in several slots.
    for (platform::TComponent*& slot : FUpdateObject)
        if (slot == component) slot = nullptr;
}

void TCustomDAUpdateSQL::Loaded() {
    platform::TComponent::Loaded();
    FDesignCreate = false;
}

}  // namespace dal

namespace dal {

// ---------------------------------------------------------------------------------------
// The dataset's side of the link

void TCustomDADataSet::SetUpdateObject(TCustomDAUpdateSQL* value) {
    // The slots are checked before any link changes, so a circular component throws with both
    // sides untouched.
    if (value != nullptr) {
        for (TStatementType type : {stUpdate, stInsert, stDelete, stRefresh})
            value->CheckUpdateComponent(value->GetObjectIndex(type), this);
    }
    if (value == FUpdateObject) return;
    // The back pointer is cleared only while it still names this dataset.
    if (FUpdateObject != nullptr && FUpdateObject->GetDataSet() == this)
        FUpdateObject->SetDataSet(nullptr);
    FUpdateObject = value;
    if (value == nullptr) return;
    // An update component serves one dataset at a time.
    if (TCustomDADataSet* other = value->GetDataSet(); other != nullptr && other != this)
        other->SetUpdateObject(nullptr);
    // This has to come last: the previous dataset's SetUpdateObject(nullptr) clears the
    // component's dataset, and would otherwise wipe the new link.
    value->SetDataSet(this);
}

}  // namespace dal
