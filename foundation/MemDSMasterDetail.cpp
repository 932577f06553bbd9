// TMemDataSet: the local master/detail link. The detail keeps all its records and shows,
// through the store's master/detail filter, those whose link fields equal the master's
// current values; the values are copied into the links whenever the master moves or a
// link field changes, and the detail refilters at once or after DetailDelay.

#include <algorithm>
#include <cstring>

#include "foundation/CRFunctions.h"
#include "foundation/CRTimer.h"
#include "foundation/MemDS.h"
#include "platform/MessageLoop.h"
#include "platform/StringUtils.h"

namespace dal {

using namespace platform;

// While this is false, a field change in an inserting master is not passed on by RecordChanged,
// and MasterFilter hides all detail records as long as the open master has none. Setting it to
// true lifts both restrictions.
bool LocalMasterDetailOnInsert = false;

const char16_t* const SMasterNotMemDataSet = u"Master dataset must be inherited from TMemDataSet";

namespace {

bool IsEditing(const TDataSet* dataSet) {
    return dataSet->GetState() == dsEdit || dataSet->GetState() == dsInsert;
}

// A value held whole in the record's slot, so that a copy of the slot is the value; the
// other types hold a pointer to memory the master's store owns.
bool IsInlineLinkType(const TFieldDesc* desc) {
    // The flags come before the data type: a field marked blob, shared object or complex is
    // refused whatever type it reports.
    if (desc->GetIsBlob() || desc->GetIsSharedObject() || desc->GetIsComplex()) return false;
    switch (desc->GetDataType()) {
        case dtExtAStr:
        case dtExtWStr:
        case dtExtVarBytes:
        case dtVariant:
            return false;
        default:
            return true;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The data link

TDataSet* TDADetailDataLink::GetDetailDataSet() const {
    return FDataSet;
}

void TDADetailDataLink::ActiveChanged() {
    // Nothing is passed on while the detail is closed or being destroyed. The null argument stands
    // for the master's record as a whole rather than for one field.
    if (FDataSet != nullptr && FDataSet->GetActive() && !FDataSet->HasState(csDestroying) &&
        GetActive())
        FDataSet->MasterRecordChanged(nullptr);
}

void TDADetailDataLink::RecordChanged(TField* field) {
    TDataSet* master = GetDataSet();
    if (FDataSet == nullptr || master == nullptr || !FDataSet->GetActive()) return;
    // A null field skips these tests and goes through even while the detail is being edited. A
    // single field's change is held back then, so that the unposted detail record is not
    // refiltered away beneath the user.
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
    // The detail's pending edit is settled before the master goes on. The exception is a master
    // that is inserting while the detail is edited too: the detail then keeps its edit.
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
    // Refused before anything is changed, so the old source and its links stay in force after the
    // error.
    if (value != nullptr && value->IsLinkedTo(this)) DatabaseError(dbmsg::CircularDataLink, this);
    // Taken before the change, because losing a link needs a refresh as much as gaining one:
    // without it, records hidden by the old link would stay hidden.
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
    // The store's filter is switched before MasterDetailChanged, which refilters at once. If the
    // detail names are still empty, there was no link and there is none now, so no refresh happens
    // until the second list is set as well.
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
    // The timer is made at the first change of the delay; until then MasterRecordChanged finds
    // none and refilters directly. Going back to 0 keeps the timer, but its zero interval selects
    // the direct way again.
    if (FDetailRefreshTimer == nullptr) CreateDetailRefreshTimer();
    FDetailRefreshTimer->SetInterval(uint32_t(value));
}

void TMemDataSet::CreateDetailRefreshTimer() {
    FDetailRefreshTimer = new TCRTimer(this);
    // Starts disabled: the timer is armed by a move of the master, not by its creation.
    FDetailRefreshTimer->SetEnabled(false);
    FDetailRefreshTimer->SetOnTimer([this](TObject*) { RefreshDetail(); });
}

bool TMemDataSet::IsMasterActive() const {
    TDataSource* source = MasterDataSource();
    return source != nullptr && source->GetDataSet() != nullptr &&
           source->GetDataSet()->GetActive();
}

bool TMemDataSet::HasMasterLink() const {
    // Tells whether a link is set up, not whether the master is open; IsMasterActive answers that,
    // and SaveMasterValues needs both.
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
        // The two lists are walked in step and the shorter one ends the walk: three master names
        // against two detail names give two pairs.
        if (masterName.empty() || detailName.empty()) break;
        if (AddLinkField(masterName, master, masterFields))
            AddLinkField(detailName, this, detailFields);
    }
}

// ---------------------------------------------------------------------------------------
// Following the master

void TMemDataSet::UpdateMasterFilter() {
    // Without a store there is nothing to attach the filter to. The filter captures this dataset,
    // so the function must not outlive it.
    if (Data == nullptr) return;
    if (IsLocalMasterDetail())
        Data->FilterMDFunc = [this](void* recBuf) { return MasterFilter(recBuf); };
    else
        Data->FilterMDFunc = nullptr;
}

void TMemDataSet::MasterDetailChanged() {
    if (!GetActive()) return;
    // The result is ignored on purpose: after a change of the link itself, the records must be
    // judged again even if the values happen to be equal. The values come first, then the filter,
    // then the buffers that show its outcome. Unlike MasterRecordChanged, this does not wait for
    // DetailDelay.
    CheckMasterChanged(nullptr);
    Data->FilterUpdated();
    Resync(0);
}

// Brings the links up to date and tells whether the detail must refilter. If the master moves from
// key 5 to key 7, the value differs, the link takes 7 and the result is true; a further call with
// 7 still current gives false. A null master value counts as a change at each call, and so does a
// given field that is one of the link's master fields.
bool TMemDataSet::SaveMasterValues(TField* field) {
    if (!HasMasterLink() || !IsMasterActive()) return false;
    // CopyMasterValue reads the master's descriptors and record buffer directly, which another
    // dataset class does not offer.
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
        // A pair with a name that either dataset lacks is passed over. A field that exists but has
        // no descriptor in its store is an error instead.
        if (masterField == nullptr || FindField(detailName) == nullptr) continue;
        TFieldDesc* detailDesc = Data->FindField(detailName);
        if (detailDesc == nullptr) throw Exception(Format(SFieldNotFoundFmt, {detailName}));
        if (masterField->GetFieldKind() == fkData && master->GetFieldDesc(masterField) == nullptr)
            throw Exception(Format(SFieldNotFoundFmt, {masterName}));

        // Links are reused by position, so a pair whose value has not changed keeps its buffer.
        // The resize after the loop drops those left over from a longer list.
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
            // The link keeps its own copy: the master's record buffers are reused as its
            // ring moves and freed when it closes.
            if (!CopyMasterValue(master, masterField, detailDesc, link))
                ConvertMasterValue(value, detailDesc, link);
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

bool TMemDataSet::CopyMasterValue(TMemDataSet* master, TField* masterField, TFieldDesc* detailDesc,
                                  TLocalMDLink& link) {
    // False sends the caller on to ConvertMasterValue and leaves the link as it was, since the
    // link is first touched after the last test. Calculated fields, children of another field,
    // values held by pointer and pairs of unequal types go that way, as does a master without a
    // current record.
    if (masterField->GetFieldKind() != fkData) return false;
    TFieldDesc* masterDesc = master->GetFieldDesc(masterField);
    if (masterDesc == nullptr || masterDesc->GetHasParent() || !IsInlineLinkType(masterDesc) ||
        !Data->IsEqualDataType(masterDesc, detailDesc))
        return false;
    TRecordBuffer recBuf = nullptr;
    if (!master->GetActiveRecBuf(recBuf)) return false;
    uint16_t dataType = 0;
    bool isBlank = false, native = true;
    void* value = master->GetData()->GetFieldBuf(recBuf, masterDesc, dataType, isBlank, native);
    if (value == nullptr) return false;
    auto freeCopy = TData::HoldFieldBuf(value, native);
    auto size = size_t(masterDesc->GetSize());
    // MasterFilter takes a missing buffer for a null value, so even a field of size zero gets one
    // byte.
    link.Buffer.reset(new uint8_t[size > 0 ? size : 1]());
    std::memcpy(link.Buffer.get(), value, size);
    link.BufferType = dataType;
    return true;
}

void TMemDataSet::ConvertMasterValue(const Variant& value, TFieldDesc* detailDesc,
                                     TLocalMDLink& link) {
    TLocateKeyValue buffer;
    uint16_t bufferType = detailDesc->GetMappedDataType();
    try {
        ConvertLocateKey(value, buffer, true, bufferType, bufferType);
    } catch (const EConvertError&) {
        // A master text that is no value of the detail's type matches no record, as text;
        // the master's navigation must not fail on it.
        bufferType = detailDesc->GetMappedDataType();
        ConvertLocateKey(value, buffer, false, bufferType, bufferType);
    }
    link.Buffer = buffer.ToBuffer();
    link.BufferType = bufferType;
}

void TMemDataSet::MasterRecordChanged(TField* field) {
    // Done before the tests below, so it happens even when the notice is then ignored.
    ReleaseAllBufferRefs();
    TDataSource* source = MasterDataSource();
    if (source == nullptr || source->GetDataSet() == nullptr ||
        !source->GetDataSet()->GetActive() || source->GetDataSet()->GetState() == dsSetKey)
        return;
    if (!CheckMasterChanged(field)) return;
    // With a delay of 300 ms and moves at 0, 100 and 200 ms, the detail refilters once, at about
    // 500 ms. Without a message loop the timer's event would not be delivered, so the refilter is
    // done directly.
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
    // This is the timer's handler too; switching the timer off makes it fire once for a move
    // instead of at each interval.
    if (FDetailRefreshTimer != nullptr) FDetailRefreshTimer->SetEnabled(false);
    if (!GetActive() || !IsLocalMasterDetail()) return;
    Data->FilterUpdated();
    Resync(0);
    // The new master values select another set of records, so the old position has no meaning in
    // it.
    First();
}

bool TMemDataSet::MasterFilter(void* recBuf) {
    TDataSource* source = MasterDataSource();
    // Without this test, an empty master would give null links, and detail records with null link
    // fields would show.
    if (source != nullptr && source->GetDataSet() != nullptr && source->GetDataSet()->GetActive() &&
        !LocalMasterDetailOnInsert && source->GetDataSet()->GetRecordCount() == 0)
        return false;
    // All links must match, and an empty list lets the record through. Null equals null and
    // nothing else: a master value of 5 rejects a record whose link field is null.
    for (const TLocalMDLink& link : FLocalMDLinks) {
        TFieldDesc* desc = GetFieldDesc(link.FieldNo);
        if (desc == nullptr) continue;
        bool linkNull = link.IsNull || link.Buffer == nullptr;
        bool recordNull = Data->GetNull(desc, recBuf);
        if (linkNull || recordNull) {
            if (linkNull != recordNull) return false;
            continue;
        }
        if (!LinkValueEquals(link, desc, recBuf)) return false;
    }
    return true;
}

bool TMemDataSet::LinkValueEquals(const TLocalMDLink& link, TFieldDesc* desc, void* recBuf) {
    if (link.BufferType == dtExtended && desc->GetDataType() == dtExtended &&
        !desc->GetHasParent()) {
        // The store defines no order for this type; a link needs only equality, of values
        // both copied from a slot of the same type.
        uint16_t dataType = 0;
        bool isBlank = false, native = true;
        void* value = Data->GetFieldBuf(recBuf, desc, dataType, isBlank, native);
        auto freeCopy = TData::HoldFieldBuf(value, native);
        return value != nullptr &&
               CRBitConverter::BytesToExtended(link.Buffer.get()) ==
                   CRBitConverter::BytesToExtended(static_cast<const uint8_t*>(value));
    }
    // BufferType is passed along because it may differ from the field's own type, as when
    // ConvertMasterValue kept a master's text for a numeric field.
    return Data->CompareFieldValue(link.Buffer.get(), link.BufferType, desc, recBuf, 0, true) == 0;
}

// ---------------------------------------------------------------------------------------
// Open and close

void TMemDataSet::OpenMasterLink() {
    // With the master still closed there are no values to take; ActiveChanged brings them once it
    // opens.
    if (!IsMasterActive() || !IsLocalMasterDetail()) return;
    CheckMasterChanged(nullptr);
    // Records looked at while the store opened were judged without the master's values.
    Data->FilterUpdated();
}

void TMemDataSet::CloseMasterLink() {
    // Dropping the remembered values makes SaveMasterValues take them afresh after a reopening.
    // The timer is stopped so that a pending refilter does not come after the close.
    FLocalMDLinks.clear();
    if (FDetailRefreshTimer != nullptr) FDetailRefreshTimer->SetEnabled(false);
}

}  // namespace dal
