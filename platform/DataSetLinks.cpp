// Data sources and data links: how a dataset's state changes and data events reach the
// users of its records.

#include <algorithm>

#include "platform/DataSet.h"
#include "platform/Guards.h"

namespace platform {

// ---------------------------------------------------------------------------------------
// TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

// Each SetDataSource(nullptr) ends in RemoveDataLink, which erases the link from fDataLinks, so
// the loop shrinks the list until it is empty. The dataset is let go last because RemoveDataLink
// still calls its UpdateBufferCount.
TDataSource::~TDataSource() {
    while (!fDataLinks.empty()) fDataLinks.back()->SetDataSource(nullptr);
    if (FDataSet) FDataSet->RemoveDataSource(this);
    FDataSet = nullptr;
}

// Refuses a dataset that already depends on this source, before anything is changed. The old
// dataset is then fully detached before the new one is attached, and UpdateState comes last so
// that links and handlers see the final pairing.
void TDataSource::SetDataSet(TDataSet* value) {
    if (value == FDataSet) return;
    if (value && value->IsLinkedTo(this)) DatabaseError(dbmsg::CircularDataLink, this);
    if (FDataSet) {
        FDataSet->RemoveFreeNotification(this);
        FDataSet->RemoveDataSource(this);
    }
    FDataSet = value;
    if (FDataSet) {
        FDataSet->FreeNotification(this);
        FDataSet->AddDataSource(this);
    }
    UpdateState();
}

// The free notification asked for in SetDataSet arrives here. Clearing FDataSet at that point
// keeps the source from holding a pointer to a destroyed dataset.
void TDataSource::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == opRemove && component == FDataSet) SetDataSet(nullptr);
}

void TDataSource::SetEnabled(bool value) {
    FEnabled = value;
    UpdateState();
}

// Starts an edit only from dsBrowse, so a dataset that is already editing, inserting or in
// dsSetKey is left as it is.
void TDataSource::Edit() {
    if (fAutoEdit && FState == dsBrowse && FDataSet) FDataSet->Edit();
}

// Walks up the master chain: this source's dataset, that dataset's master source, its dataset, and
// so on. The guard ends the walk with false should the chain itself loop.
bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
    const TDataSource* source = this;
    int guard = 0;
    while (source && ++guard < 1000) {
        TDataSet* current = source->FDataSet;
        if (!current) return false;
        if (current == dataSet) return true;
        source = current->MasterDataSource();
    }
    return false;
}

void TDataSource::UpdateState() {
    if (FEnabled && FDataSet)
        SetStateValue(FDataSet->GetState());
    else
        SetStateValue(dsInactive);
}

// FState is stored before the links are told, because they read it back through GetState. Leaving
// dsInactive also raises a data change with no field, as all values are new to the listeners.
void TDataSource::SetStateValue(TDataSetState value) {
    if (FState == value) return;
    TDataSetState prior = FState;
    FState = value;
    NotifyDataLinks(deUpdateState, 0);
    if (HasState(csDestroying)) return;
    if (OnStateChange) OnStateChange(this);
    if (prior == dsInactive) DoDataChange(nullptr);
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
    // A link may detach itself while it is told; walk a copy.
    std::vector<TDataLink*> links = fDataLinks;
    // A copied pointer is used only while it is still in the live list, since a link told earlier
    // may have removed or destroyed it. Links added during the walk are not told.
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
        FState = info ? (FDataSet ? FDataSet->GetState() : dsInactive) : dsInactive;
        if (!FEnabled) FState = dsInactive;
        // FState was set directly, not through SetStateValue, so the links are told here but
        // OnStateChange and OnDataChange do not fire.
        NotifyDataLinks(deUpdateState, 0);
        return;
    }
    if (FState == dsInactive) return;
    // Links come before the handlers: on deUpdateRecord they hand over their pending values first,
    // and OnUpdateData runs after them.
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

// The dataset recounts its buffers before the link's UpdateState, because an activated link places
// its window using the dataset's buffer count.
void TDataSource::AddDataLink(TDataLink* link) {
    fDataLinks.push_back(link);
    link->FDataSource = this;
    if (FDataSet) FDataSet->UpdateBufferCount();
    link->UpdateState();
}

// With FDataSource cleared first, UpdateState finds no source and turns the link inactive. The
// buffers are recounted once the link is off the list, so its window size no longer counts.
void TDataSource::RemoveDataLink(TDataLink* link) {
    link->FDataSource = nullptr;
    fDataLinks.erase(std::remove(fDataLinks.begin(), fDataLinks.end(), link), fDataLinks.end());
    link->UpdateState();
    if (FDataSet) FDataSet->UpdateBufferCount();
}

// ---------------------------------------------------------------------------------------
// TDataLink

TDataLink::~TDataLink() {
    if (FDataSource) FDataSource->RemoveDataLink(this);
}

TDataSet* TDataLink::GetDataSet() const {
    return FDataSource ? FDataSource->GetDataSet() : nullptr;
}

void TDataLink::SetDataSource(TDataSource* value) {
    if (value == FDataSource) return;
    if (FDataSource) FDataSource->RemoveDataLink(this);
    if (value) value->AddDataLink(this);
}

// UpdateState recomputes the editing flag, so a link made read-only in the middle of an edit stops
// editing at once.
void TDataLink::SetReadOnly(bool value) {
    if (FReadOnly == value) return;
    FReadOnly = value;
    UpdateState();
}

// The window holds at least one row. The first UpdateRange fits it to the new size, the second
// fits it again after the dataset may have changed its number of buffers.
void TDataLink::SetBufferCount(int value) {
    if (value < 1) value = 1;
    if (fBufferCount == value) return;
    fBufferCount = value;
    if (FActive) {
        UpdateRange();
        GetDataSet()->UpdateBufferCount();
        UpdateRange();
    }
}

// Row of the active record within this link's window: with active buffer 7 and fFirstRecord 5 it
// is row 2. In dsSetKey the answer is row 0, matching the single row that GetRecordCount reports.
int TDataLink::GetActiveRecord() const {
    TDataSet* dataSet = GetDataSet();
    if (!FActive || !dataSet) return 0;
    if (FDataSource->GetState() == dsSetKey) return 0;
    return dataSet->fActiveRecord - fFirstRecord;
}

void TDataLink::SetActiveRecord(int value) {
    TDataSet* dataSet = GetDataSet();
    if (!FActive || !dataSet || FDataSource->GetState() == dsSetKey) return;
    dataSet->fActiveRecord = value + fFirstRecord;
}

int TDataLink::GetRecordCount() const {
    TDataSet* dataSet = GetDataSet();
    if (!FActive || !dataSet) return 0;
    if (FDataSource->GetState() == dsSetKey) return 1;
    // Buffered records from the window's start, cut to its size: 12 records, first 5 and a window
    // of 4 give 7, clamped to 4.
    int count = dataSet->FRecordCount - fFirstRecord;
    return std::clamp(count, 0, fBufferCount);
}

// The result is the link's own flag, which changes only when a state event reaches SetEditing. It
// therefore tells whether the edit really began, not whether it was asked for.
bool TDataLink::Edit() {
    if (!FReadOnly && FDataSource) FDataSource->Edit();
    return fEditing;
}

// While fUpdating is set, HandleDataEvent drops field and record changes, so writing values into
// the record does not make the link reload itself.
void TDataLink::UpdateRecord() {
    Restore updating(fUpdating, true);
    UpdateData();
}

// Moves the window as little as possible so that it covers the active record and stays within the
// dataset's buffers. With 10 buffers, active record 7 and a window of 4, the start must lie from 4
// to 6, so a start of 0 becomes 4.
void TDataLink::UpdateRange() {
    TDataSet* dataSet = GetDataSet();
    if (!dataSet) return;
    int lowest = std::max(0, dataSet->fActiveRecord - fBufferCount + 1);
    int highest =
        std::max(0, std::min(dataSet->fBufferCount - fBufferCount, dataSet->fActiveRecord));
    if (fFirstRecord < lowest) fFirstRecord = lowest;
    if (fFirstRecord > highest) fFirstRecord = highest;
}

// Active is settled before editing, so ActiveChanged runs ahead of EditingChanged, and an inactive
// or read-only link cannot be editing.
void TDataLink::UpdateState() {
    bool active = FDataSource && FDataSource->GetState() != dsInactive;
    SetActive(active);
    SetEditing(active && !FReadOnly &&
               (FDataSource->GetState() == dsEdit || FDataSource->GetState() == dsInsert ||
                FDataSource->GetState() == dsSetKey));
}

void TDataLink::SetActive(bool value) {
    if (FActive == value) return;
    FActive = value;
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
    if (!FActive) return;
    switch (event) {
        case deFieldChange:
        case deRecordChange:
            if (!fUpdating) RecordChanged(reinterpret_cast<TField*>(info));
            break;
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange: {
            int distance = 0;
            if (FDataSource->GetState() != dsSetKey) {
                int oldFirst = fFirstRecord;
                // The ring moved by `info` slots; keep the same records in the window,
                // then pull the window over the active record.
                if (event == deDataSetScroll) fFirstRecord += static_cast<int>(info);
                UpdateRange();
                // Only the correction made by UpdateRange counts as distance. If info is -1, the
                // start goes from 3 to 2; if UpdateRange then pulls it back to 3, the distance is
                // 1.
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

// FFields is rebuilt from the master's dataset on each activation, layout change or change of
// names. A bad name leaves the list empty, not half filled, and the error goes on to the caller.
// FDataSet is a different dataset from GetDataSet(), and no event is raised while it is being
// destroyed.
void TMasterDataLink::ActiveChanged() {
    FFields.clear();
    if (GetActive() && GetDataSet()) {
        try {
            GetDataSet()->GetFieldList(FFields, fFieldNames);
        } catch (const EDatabaseError&) {
            FFields.clear();
            throw;
        }
    }
    if (FDataSet && FDataSet->HasState(csDestroying)) return;
    if (GetActive()) {
        if (OnMasterChange) OnMasterChange(this);
    } else if (OnMasterDisable) {
        OnMasterDisable(this);
    }
}

void TMasterDataLink::CheckBrowseMode() {
    if (FDataSet && FDataSet->GetActive()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() {
    ActiveChanged();
}

// A null field means the whole record may have changed and always passes the filter. A named field
// counts only if it is one of the linking fields in FFields.
void TMasterDataLink::RecordChanged(TField* field) {
    if (!GetDataSource() || GetDataSource()->GetState() == dsSetKey) return;
    if (!OnMasterChange) return;
    if (field && std::find(FFields.begin(), FFields.end(), field) == FFields.end()) return;
    OnMasterChange(this);
}

}  // namespace platform
