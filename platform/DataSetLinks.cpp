// Data sources and data links: how a dataset's state changes and data events reach the
// users of its records.

#include <algorithm>

#include "platform/DataSet.h"

namespace platform {

// ---------------------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
    while (!fDataLinks.empty()) fDataLinks.back()->SetDataSource(nullptr);
    if (fDataSet) fDataSet->RemoveDataSource(this);
    fDataSet = nullptr;
}

void TDataSource::SetDataSet(TDataSet* value) {
    if (value == fDataSet) return;
    if (value && value->IsLinkedTo(this)) DatabaseError(dbmsg::CircularDataLink, this);
    if (fDataSet) {
        fDataSet->RemoveFreeNotification(this);
        fDataSet->RemoveDataSource(this);
    }
    fDataSet = value;
    if (fDataSet) {
        fDataSet->FreeNotification(this);
        fDataSet->AddDataSource(this);
    }
    UpdateState();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == fDataSet) SetDataSet(nullptr);
}

void TDataSource::SetEnabled(bool value) {
    fEnabled = value;
    UpdateState();
}

void TDataSource::Edit() {
    if (fAutoEdit && fState == dsBrowse && fDataSet) fDataSet->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
    const TDataSource* source = this;
    int guard = 0;
    while (source && ++guard < 1000) {
        TDataSet* current = source->fDataSet;
        if (!current) return false;
        if (current == dataSet) return true;
        source = current->MasterDataSource();
    }
    return false;
}

void TDataSource::UpdateState() {
    if (fEnabled && fDataSet)
        SetStateValue(fDataSet->GetState());
    else
        SetStateValue(dsInactive);
}

void TDataSource::SetStateValue(TDataSetState value) {
    if (fState == value) return;
    TDataSetState prior = fState;
    fState = value;
    NotifyDataLinks(deUpdateState, 0);
    if (HasState(csDestroying)) return;
    if (OnStateChange) OnStateChange(this);
    if (prior == dsInactive) DoDataChange(nullptr);
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
    // A link may detach itself while it is told; walk a copy.
    std::vector<TDataLink*> links = fDataLinks;
    for (TDataLink* link : links)
        if (std::find(fDataLinks.begin(), fDataLinks.end(), link) != fDataLinks.end())
            link->HandleDataEvent(event, info);
}

void TDataSource::HandleDataEvent(TDataEvent event, intptr_t info) {
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (event == deDisabledStateChange) {
        // Controls are disabled: links only learn whether the dataset is open.
        fState = info ? (fDataSet ? fDataSet->GetState() : dsInactive) : dsInactive;
        if (!fEnabled) fState = dsInactive;
        NotifyDataLinks(deUpdateState, 0);
        return;
    }
    if (fState == dsInactive) return;
    NotifyDataLinks(event, info);
    switch (event) {
        case deFieldChange:
            DoDataChange(reinterpret_cast<TField*>(info));
            break;
        case deRecordChange:
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange:
            DoDataChange(nullptr);
            break;
        case deUpdateRecord:
            if (OnUpdateData) OnUpdateData(this);
            break;
        default:
            break;
    }
}

void TDataSource::DoDataChange(TField* field) {
    if (OnDataChange) OnDataChange(this, field);
}

void TDataSource::AddDataLink(TDataLink* link) {
    fDataLinks.push_back(link);
    link->fDataSource = this;
    if (fDataSet) fDataSet->UpdateBufferCount();
    link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
    link->fDataSource = nullptr;
    fDataLinks.erase(std::remove(fDataLinks.begin(), fDataLinks.end(), link), fDataLinks.end());
    link->UpdateState();
    if (fDataSet) fDataSet->UpdateBufferCount();
}

// ---------------------------------------------------------------------------------------
// TDataLink

TDataLink::~TDataLink() {
    if (fDataSource) fDataSource->RemoveDataLink(this);
}

TDataSet* TDataLink::GetDataSet() const {
    return fDataSource ? fDataSource->GetDataSet() : nullptr;
}

void TDataLink::SetDataSource(TDataSource* value) {
    if (value == fDataSource) return;
    if (fDataSource) fDataSource->RemoveDataLink(this);
    if (value) value->AddDataLink(this);
}

void TDataLink::SetReadOnly(bool value) {
    if (fReadOnly == value) return;
    fReadOnly = value;
    UpdateState();
}

void TDataLink::SetBufferCount(int value) {
    if (value < 1) value = 1;
    if (fBufferCount == value) return;
    fBufferCount = value;
    if (fActive) {
        UpdateRange();
        GetDataSet()->UpdateBufferCount();
        UpdateRange();
    }
}

int TDataLink::GetActiveRecord() const {
    TDataSet* dataSet = GetDataSet();
    if (!fActive || !dataSet) return 0;
    if (fDataSource->GetState() == dsSetKey) return 0;
    return dataSet->fActiveRecord - fFirstRecord;
}

void TDataLink::SetActiveRecord(int value) {
    TDataSet* dataSet = GetDataSet();
    if (!fActive || !dataSet || fDataSource->GetState() == dsSetKey) return;
    dataSet->fActiveRecord = value + fFirstRecord;
}

int TDataLink::GetRecordCount() const {
    TDataSet* dataSet = GetDataSet();
    if (!fActive || !dataSet) return 0;
    if (fDataSource->GetState() == dsSetKey) return 1;
    int count = dataSet->fRecordCount - fFirstRecord;
    return std::clamp(count, 0, fBufferCount);
}

bool TDataLink::Edit() {
    if (!fReadOnly && fDataSource) fDataSource->Edit();
    return fEditing;
}

void TDataLink::UpdateRecord() {
    fUpdating = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{fUpdating};
    UpdateData();
}

void TDataLink::UpdateRange() {
    TDataSet* dataSet = GetDataSet();
    if (!dataSet) return;
    int lowest = std::max(0, dataSet->fActiveRecord - fBufferCount + 1);
    int highest =
        std::max(0, std::min(dataSet->fBufferCount - fBufferCount, dataSet->fActiveRecord));
    if (fFirstRecord < lowest) fFirstRecord = lowest;
    if (fFirstRecord > highest) fFirstRecord = highest;
}

void TDataLink::UpdateState() {
    bool active = fDataSource && fDataSource->GetState() != dsInactive;
    SetActive(active);
    SetEditing(active && !fReadOnly &&
               (fDataSource->GetState() == dsEdit || fDataSource->GetState() == dsInsert ||
                fDataSource->GetState() == dsSetKey));
}

void TDataLink::SetActive(bool value) {
    if (fActive == value) return;
    fActive = value;
    if (value) {
        fFirstRecord = 0;
        UpdateRange();
    } else {
        fFirstRecord = 0;
    }
    ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
    if (fEditing == value) return;
    fEditing = value;
    EditingChanged();
}

void TDataLink::HandleDataEvent(TDataEvent event, intptr_t info) {
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!fActive) return;
    switch (event) {
        case deFieldChange:
        case deRecordChange:
            if (!fUpdating) RecordChanged(reinterpret_cast<TField*>(info));
            break;
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange: {
            int distance = 0;
            if (fDataSource->GetState() != dsSetKey) {
                int oldFirst = fFirstRecord;
                // The ring moved by `info` slots; keep the same records in the window,
                // then pull the window over the active record.
                if (event == deDataSetScroll) fFirstRecord += static_cast<int>(info);
                UpdateRange();
                distance =
                    fFirstRecord - static_cast<int>(event == deDataSetScroll ? info : 0) - oldFirst;
            }
            if (event == deDataSetChange)
                DataSetChanged();
            else if (event == deDataSetScroll)
                DataSetScrolled(distance);
            else
                LayoutChanged();
            break;
        }
        case deUpdateRecord:
            UpdateRecord();
            break;
        case deCheckBrowseMode:
            CheckBrowseMode();
            break;
        case deFocusControl:
            FocusControl(reinterpret_cast<TField*>(info));
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------
// TMasterDataLink

void TMasterDataLink::SetFieldNames(const String& value) {
    fFieldNames = value;
    ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
    fFields.clear();
    if (GetActive() && GetDataSet()) {
        try {
            GetDataSet()->GetFieldList(fFields, fFieldNames);
        } catch (const EDatabaseError&) {
            fFields.clear();
            throw;
        }
    }
    if (fDataSet && fDataSet->HasState(csDestroying)) return;
    if (GetActive()) {
        if (OnMasterChange) OnMasterChange(this);
    } else if (OnMasterDisable) {
        OnMasterDisable(this);
    }
}

void TMasterDataLink::CheckBrowseMode() {
    if (fDataSet && fDataSet->GetActive()) fDataSet->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() {
    ActiveChanged();
}

void TMasterDataLink::RecordChanged(TField* field) {
    if (!GetDataSource() || GetDataSource()->GetState() == dsSetKey) return;
    if (!OnMasterChange) return;
    if (field && std::find(fFields.begin(), fFields.end(), field) == fFields.end()) return;
    OnMasterChange(this);
}

}  // namespace platform
