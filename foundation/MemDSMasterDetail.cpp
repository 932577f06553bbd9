// TMemDataSet: the local master/detail link. The detail keeps all its records and shows,
// through the store's master/detail filter, those whose link fields equal the master's
// current values; the values are copied into the links whenever the master moves or a
// link field changes, and the detail refilters at once or after DetailDelay.

#include <algorithm>

#include "foundation/CRTimer.h"
#include "foundation/MemDS.h"
#include "platform/MessageLoop.h"
#include "platform/StringUtils.h"

namespace dal {

using namespace platform;

bool LocalMasterDetailOnInsert = false;

const char16_t* const SMasterNotMemDataSet = u"Master dataset must be inherited from TMemDataSet";

namespace {

bool IsEditing(const TDataSet* dataSet) {
    return dataSet->GetState() == dsEdit || dataSet->GetState() == dsInsert;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The data link

TDataSet* TDADetailDataLink::GetDetailDataSet() const {
    return FDataSet;
}

void TDADetailDataLink::ActiveChanged() {
    if (FDataSet != nullptr && FDataSet->GetActive() && !FDataSet->HasState(csDestroying) &&
        GetActive())
        FDataSet->MasterRecordChanged(nullptr);
}

void TDADetailDataLink::RecordChanged(TField* field) {
    TDataSet* master = GetDataSet();
    if (FDataSet == nullptr || master == nullptr || !FDataSet->GetActive()) return;
    if (field != nullptr) {
        if (field->GetDataSet() != master) return;
        // Typing into a master's link field while it inserts is not a move of the master.
        if (IsEditing(FDataSet)) return;
        if (master->GetState() == dsInsert && !LocalMasterDetailOnInsert) return;
    }
    FDataSet->MasterRecordChanged(field);
}

void TDADetailDataLink::CheckBrowseMode() {
    TDataSet* master = GetDataSet();
    if (FDataSet == nullptr || master == nullptr || !FDataSet->GetActive()) return;
    if (master->GetState() != dsInsert || !IsEditing(FDataSet)) FDataSet->CheckBrowseMode();
}

// ---------------------------------------------------------------------------------------
// Settings

TDataSource* TMemDataSet::GetMasterSource() const {
    return FDataLink->GetDataSource();
}

TDataSource* TMemDataSet::MasterDataSource() const {
    return FDataLink->GetDataSource();
}

void TMemDataSet::SetMasterSource(TDataSource* value) {
    if (value == GetMasterSource()) return;
    if (value != nullptr && value->IsLinkedTo(this)) DatabaseError(dbmsg::CircularDataLink, this);
    bool hadLink = HasMasterLink();
    FDataLink->SetDataSource(value);
    // The pairs may differ from those the links were built for.
    FLocalMDLinks.clear();
    UpdateMasterFilter();
    if (hadLink || HasMasterLink()) MasterDetailChanged();
}

void TMemDataSet::SetMasterFields(const String& value) {
    if (value == FMasterFields) return;
    bool hadLink = HasMasterLink();
    FMasterFields = value;
    FLocalMDLinks.clear();
    UpdateMasterFilter();
    if (hadLink || HasMasterLink()) MasterDetailChanged();
}

void TMemDataSet::SetDetailFields(const String& value) {
    if (value == FDetailFields) return;
    bool hadLink = HasMasterLink();
    FDetailFields = value;
    FLocalMDLinks.clear();
    UpdateMasterFilter();
    if (hadLink || HasMasterLink()) MasterDetailChanged();
}

void TMemDataSet::SetDetailDelay(int value) {
    // A negative delay would become an interval of about seven weeks.
    value = std::max(value, 0);
    if (value == FDetailDelay) return;
    FDetailDelay = value;
    if (FDetailRefreshTimer == nullptr) CreateDetailRefreshTimer();
    FDetailRefreshTimer->SetInterval(uint32_t(value));
}

void TMemDataSet::CreateDetailRefreshTimer() {
    FDetailRefreshTimer = new TCRTimer(this);
    FDetailRefreshTimer->SetEnabled(false);
    FDetailRefreshTimer->SetOnTimer([this](TObject*) { RefreshDetail(); });
}

bool TMemDataSet::IsMasterActive() const {
    TDataSource* source = MasterDataSource();
    return source != nullptr && source->GetDataSet() != nullptr &&
           source->GetDataSet()->GetActive();
}

bool TMemDataSet::HasMasterLink() const {
    return MasterDataSource() != nullptr && !FMasterFields.empty() && !FDetailFields.empty();
}

String TMemDataSet::ExtractLinkFieldName(const String& fields, size_t& pos) const {
    return ExtractFieldName(fields, pos);
}

bool TMemDataSet::AddLinkField(const String& name, TDataSet* dataSet, std::vector<TField*>& list) {
    TField* field = dataSet->FindField(name);
    if (field != nullptr) list.push_back(field);
    return field != nullptr;
}

void TMemDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields,
                                      std::vector<TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    if (!IsMasterActive() || FMasterFields.empty() || FDetailFields.empty()) return;
    TDataSet* master = MasterDataSource()->GetDataSet();
    size_t masterPos = 0, detailPos = 0;
    for (;;) {
        String masterName = ExtractLinkFieldName(FMasterFields, masterPos);
        String detailName = ExtractLinkFieldName(FDetailFields, detailPos);
        if (masterName.empty() || detailName.empty()) break;
        if (AddLinkField(masterName, master, masterFields))
            AddLinkField(detailName, this, detailFields);
    }
}

// ---------------------------------------------------------------------------------------
// Following the master

void TMemDataSet::UpdateMasterFilter() {
    if (Data == nullptr) return;
    if (IsLocalMasterDetail())
        Data->FilterMDFunc = [this](void* recBuf) { return MasterFilter(recBuf); };
    else
        Data->FilterMDFunc = nullptr;
}

void TMemDataSet::MasterDetailChanged() {
    if (!GetActive()) return;
    CheckMasterChanged(nullptr);
    Data->FilterUpdated();
    Resync(0);
}

bool TMemDataSet::SaveMasterValues(TField* field) {
    if (!HasMasterLink() || !IsMasterActive()) return false;
    auto* master = dynamic_cast<TMemDataSet*>(MasterDataSource()->GetDataSet());
    if (master == nullptr) throw Exception(SMasterNotMemDataSet);
    CheckStore();
    bool result = false;
    size_t count = 0;
    size_t masterPos = 0, detailPos = 0;
    for (;;) {
        String masterName = ExtractLinkFieldName(FMasterFields, masterPos);
        String detailName = ExtractLinkFieldName(FDetailFields, detailPos);
        if (masterName.empty() || detailName.empty()) break;
        TField* masterField = master->FindField(masterName);
        if (masterField == nullptr || FindField(detailName) == nullptr) continue;
        TFieldDesc* detailDesc = Data->FindField(detailName);
        if (detailDesc == nullptr) throw Exception(Format(SFieldNotFoundFmt, {detailName}));
        if (masterField->GetFieldKind() == fkData && master->GetFieldDesc(masterField) == nullptr)
            throw Exception(Format(SFieldNotFoundFmt, {masterName}));

        if (count == FLocalMDLinks.size()) FLocalMDLinks.emplace_back();
        TLocalMDLink& link = FLocalMDLinks[count++];
        link.FieldNo = detailDesc->GetFieldNo();
        Variant value = masterField->GetAsVariant();
        if (masterField->GetIsNull()) {
            link.Buffer.reset();
            link.IsNull = true;
            link.MasterFieldValue = value;
            result = true;
        } else if (link.IsNull || link.Buffer == nullptr ||
                   !VarSameValue(value, link.MasterFieldValue)) {
            // The value is always copied into the detail's format: the master's record
            // buffers are reused as its ring moves.
            TLocateKeyBuffer buffer;
            uint16_t bufferType = detailDesc->GetMappedDataType();
            try {
                ConvertLocateKey(value, buffer, true, bufferType, bufferType);
            } catch (const EConvertError&) {
                // A master text that is no value of the detail's type matches no record,
                // as text; the master's navigation must not fail on it.
                bufferType = detailDesc->GetMappedDataType();
                ConvertLocateKey(value, buffer, false, bufferType, bufferType);
            }
            link.Buffer = std::move(buffer);
            link.BufferType = bufferType;
            link.NativeBuffer = false;
            link.IsNull = false;
            link.MasterFieldValue = value;
            result = true;
        }
        if (field != nullptr && field == masterField) result = true;
    }
    FLocalMDLinks.resize(count);
    return result;
}

void TMemDataSet::MasterRecordChanged(TField* field) {
    ReleaseAllBufferRefs();
    TDataSource* source = MasterDataSource();
    if (source == nullptr || source->GetDataSet() == nullptr ||
        !source->GetDataSet()->GetActive() || source->GetDataSet()->GetState() == dsSetKey)
        return;
    if (!CheckMasterChanged(field)) return;
    if (FDetailRefreshTimer != nullptr && FDetailRefreshTimer->GetInterval() != 0 &&
        MessageLoop() != nullptr) {
        // Every move starts the delay anew.
        FDetailRefreshTimer->SetEnabled(false);
        try {
            FDetailRefreshTimer->SetEnabled(true);
            return;
        } catch (const EOutOfResources&) {
            // No timer to be had: the refilter is late never, only early.
        }
    }
    RefreshDetail();
}

void TMemDataSet::RefreshDetail() {
    if (FDetailRefreshTimer != nullptr) FDetailRefreshTimer->SetEnabled(false);
    if (!GetActive() || !IsLocalMasterDetail()) return;
    Data->FilterUpdated();
    Resync(0);
    First();
}

bool TMemDataSet::MasterFilter(void* recBuf) {
    TDataSource* source = MasterDataSource();
    if (source != nullptr && source->GetDataSet() != nullptr && source->GetDataSet()->GetActive() &&
        !LocalMasterDetailOnInsert && source->GetDataSet()->GetRecordCount() == 0)
        return false;
    for (const TLocalMDLink& link : FLocalMDLinks) {
        TFieldDesc* desc = GetFieldDesc(link.FieldNo);
        if (desc == nullptr) continue;
        bool linkNull = link.IsNull || link.Buffer == nullptr;
        bool recordNull = Data->GetNull(desc, recBuf);
        if (linkNull || recordNull) {
            if (linkNull != recordNull) return false;
            continue;
        }
        if (Data->CompareFieldValue(link.Buffer.get(), link.BufferType, desc, recBuf, 0, true) != 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Open and close

void TMemDataSet::OpenMasterLink() {
    if (!IsMasterActive() || !IsLocalMasterDetail()) return;
    CheckMasterChanged(nullptr);
    // Records looked at while the store opened were judged without the master's values.
    Data->FilterUpdated();
}

void TMemDataSet::CloseMasterLink() {
    FLocalMDLinks.clear();
    if (FDetailRefreshTimer != nullptr) FDetailRefreshTimer->SetEnabled(false);
}

}  // namespace dal
