/*
 * Keeps a dataset's encryption settings in step with its driver record set and rewrites existing
 * rows so that they are stored encrypted. The setters save a value and pass it to the record set
 * if there is one. EncryptDataSet then needs both settings and an open dataset in browse state.
 * EncryptTable shows the required order: encryptor, fields, statement, open, rewrite.
 */
#include "components/access/DBAccessEncryption.h"

#include <memory>

#include "components/access/DBAccess.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessTransaction.h"
#include "driver/CRProps.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

constexpr const char16_t* BrowseStateName = u"dsBrowse";

}  // namespace

TDAEncryption::~TDAEncryption() {
    // The encryptor may outlive the dataset and must not go on notifying it.
    if (FEncryptor != nullptr && FOwner != nullptr) FEncryptor->RemoveFreeNotification(FOwner);
}

platform::TPersistent* TDAEncryption::GetOwner() const {
    return FOwner;
}

void TDAEncryption::SetEncryptor(TCREncryptor* value) {
    // Setting the same encryptor again returns here and leaves an open dataset open.
    if (value == FEncryptor) return;
    if (FEncryptor != nullptr) FEncryptor->RemoveFreeNotification(FOwner);
    // Rows and fields were made with the old encryptor.
    FOwner->Disconnect(true);
    FEncryptor = value;
    if (value != nullptr) value->FreeNotification(FOwner);
    if (TCRRecordSet* recordSet = FOwner->GetIRecordSet()) recordSet->SetEncryptor(value);
}

void TDAEncryption::SetFields(const String& value) {
    if (value == FFields) return;
    // Raises on an open dataset before FFields changes, so a refused call leaves the old list in
    // force. Assigning an equal list passes even while open.
    FOwner->CheckInactive();
    FFields = value;
    if (TCRRecordSet* recordSet = FOwner->GetIRecordSet())
        recordSet->SetProp(prEncryptedFields, value);
}

bool TDAEncryption::IsDescEncrypted(TFieldDesc* desc) const {
    TCRRecordSet* recordSet = FOwner->GetIRecordSet();
    if (recordSet == nullptr || desc == nullptr) return false;
    platform::TRecordBuffer recBuf = nullptr;
    // Encryption is judged per record, so without a current record the answer is false.
    if (!FOwner->GetActiveRecBuf(recBuf) || recBuf == nullptr) return false;
    return recordSet->GetEncrypted(desc, recBuf);
}

bool TDAEncryption::IsFieldEncrypted(const String& fieldName) const {
    if (FOwner->GetIRecordSet() == nullptr) return false;
    return IsDescEncrypted(FOwner->GetFieldDesc(fieldName));
}

bool TDAEncryption::IsFieldEncrypted(int fieldNo) const {
    if (FOwner->GetIRecordSet() == nullptr) return false;
    return IsDescEncrypted(FOwner->GetFieldDesc(fieldNo));
}

void TDAEncryption::EncryptDataSet(bool autoCommitExplicitTransaction) {
    TCustomDADataSet& dataSet = *FOwner;
    // The checks run before anything is changed, so a refusal leaves position, options and
    // transaction untouched.
    if (!dataSet.GetActive() || dataSet.GetState() != platform::dsBrowse)
        platform::DatabaseError(platform::Format(SDataSetNotInState, {String(BrowseStateName)}),
                                &dataSet);
    // Updates already pending would be applied, or on failure cancelled, together with the
    // rewrite.
    if (dataSet.GetCachedUpdates() && dataSet.GetUpdatesPending())
        platform::DatabaseError(SDataSetHasPendingUpdates, &dataSet);
    if (FEncryptor == nullptr) platform::DatabaseError(SEncryptorNotDefined, &dataSet);
    if (FFields.empty()) platform::DatabaseError(SEncryptedFieldsNotDefined, &dataSet);

    platform::TBookmark bookmark = dataSet.GetBookmark();
    dataSet.DisableControls();
    TDADataSetOptions* options = dataSet.GetOptions();
    const bool updateAllFields = options->GetUpdateAllFields();
    // Runs on success and failure alike. Controls are enabled last, so that they show the restored
    // row and not the moves before it.
    platform::ScopeExit restore(platform::QuietOnUnwind([&] {
        options->SetUpdateAllFields(updateAllFields);
        dataSet.GotoBookmark(bookmark);
        dataSet.FreeBookmark(bookmark);
        dataSet.EnableControls();
    }));

    TDATransaction* transaction = dataSet.UsedUpdateTransaction();
    platform::Assert(transaction != nullptr);
    // Recorded before the start, since afterwards the transaction is active in either case. It
    // decides below who commits.
    const bool startedHere = !transaction->GetActive();
    if (startedHere) transaction->StartTransaction();
    // Every field is written, so that each listed one is stored encrypted.
    options->SetUpdateAllFields(true);
    TCustomDAConnection* connection = dataSet.UsedConnection();
    const bool multiple = connection != nullptr && connection->IsMultipleTransactionsSupported();
    try {
        dataSet.First();
        while (!dataSet.GetEof()) {
            dataSet.Edit();
            // Assigning each value to itself sends unchanged data through the normal write path,
            // where the record set encrypts it.
            for (platform::TField* field : *dataSet.GetFields())
                if (field->CanModify()) field->SetValue(field->GetValue());
            dataSet.Post();
            dataSet.Next();
        }
        // With cached updates, Post has only stored the rows locally; they must reach the server
        // before the commit.
        if (dataSet.GetCachedUpdates()) dataSet.ApplyUpdates();
        // A transaction that was already running stays uncommitted by default, and cached updates
        // are then not confirmed either. Both are left to the caller.
        if (startedHere || autoCommitExplicitTransaction) {
            if (multiple)
                transaction->CommitRetaining();
            else
                transaction->Commit();
            // Confirmed only after the commit succeeded: until then CancelUpdates can still take
            // the rows back.
            if (dataSet.GetCachedUpdates()) dataSet.CommitUpdates();
        }
    } catch (...) {
        // The first error is the one to report.
        try {
            // A failed Edit or Post can leave the row in edit state, so that is ended before the
            // cached updates are dropped.
            if (dataSet.GetState() != platform::dsBrowse) dataSet.Cancel();
            if (dataSet.GetCachedUpdates()) dataSet.CancelUpdates();
            // A transaction that was already running is rolled back as well, including the
            // caller's earlier work in it. Where multiple transactions are supported, the
            // retaining form keeps it active.
            if (!multiple || startedHere)
                transaction->Rollback();
            else
                transaction->RollbackRetaining();
        } catch (...) {
        }
        throw;
    }
}

void TDAEncryption::AssignTo(platform::TPersistent* dest) const {
    auto* other = dynamic_cast<TDAEncryption*>(dest);
    if (other == nullptr) {
        platform::TPersistent::AssignTo(dest);
        return;
    }
    // The encryptor goes first: changing it closes the target, and SetFields accepts a different
    // list only on a closed dataset.
    other->SetEncryptor(FEncryptor);
    other->SetFields(FFields);
}

// ---------------------------------------------------------------------------------------
// The connection's table encryption

void TCustomDAConnection::EncryptTable(const String& tableName, TCREncryptor* encryptor,
                                       const String& fields) {
    std::unique_ptr<TCustomDADataSet> dataSet(CreateDataSet());
    // Both settings precede Open, because SetEncryptor would close the dataset and SetFields would
    // refuse an open one.
    dataSet->GetEncryption()->SetEncryptor(encryptor);
    dataSet->GetEncryption()->SetFields(fields);
    dataSet->GetSQL().SetText(u"SELECT * FROM " + tableName);
    dataSet->Open();
    // Uses the default argument, so a transaction already running on the connection is not
    // committed here.
    dataSet->GetEncryption()->EncryptDataSet();
}

// ---------------------------------------------------------------------------------------
// The dataset's settings object

void TCustomDADataSet::CreateEncryption() {
    FEncryption = new TDAEncryption(this);
}

void TCustomDADataSet::SetEncryption(const TDAEncryption& value) {
    // Copies encryptor and fields into the existing object through AssignTo; the object and its
    // owner stay the same.
    FEncryption->Assign(&value);
}

}  // namespace dal
