// Record locks, record refresh, cached-update lock bookkeeping, batch updates, the quick
// refresh of changed rows and the apply of a provider's delta record.

#include <vector>

#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessDataSetService.h"
#include "components/access/DBAccessUpdater.h"
#include "components/access/DBAccessUtils.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using namespace platform;

namespace {

// The two prefixes keep two nested savepoints of one dataset apart: the outer one for the lock
// that spans the whole cache, the inner one for the lock of a single record. Undoing a record's
// lock can then go back to its own savepoint without giving up the cache's.
constexpr const char16_t* LockSavepointPrefix = u"LOCK_";
constexpr const char16_t* CachedLockSavepointPrefix = u"LOCK_CU_";
// Savepoint names are cut to 30 characters, within every server's identifier limit.
constexpr size_t MaxSavepointNameLength = 30;
constexpr StringView OldValuePrefix = u"OLD_";

// Begin and end of a lock each build the name anew, so it must depend only on the prefix and the
// dataset's name. After "LOCK_" 25 characters of the name remain, after "LOCK_CU_" 22.
String SavepointName(const char16_t* prefix, const TComponent& dataSet) {
    String name = String(prefix) + dataSet.Name();
    if (name.size() > MaxSavepointNameLength) name.resize(MaxSavepointNameLength);
    return name;
}

// Compares without regard to case, so "old_id" starts with "OLD_". The length test comes first: a
// text shorter than the prefix is no match.
bool StartsText(StringView prefix, StringView text) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Runs a clean-up step while another error is on its way: that error is the one to report.
template <class Step>
void Quietly(Step step) {
    // Only errors derived from Exception are swallowed; anything else still leaves this function
    // and would replace the error on its way.
    try {
        step();
    } catch (const Exception&) {
    }
}

// The names of the fields joined by ";", as Locate and IndexFieldNames take them.
String JoinedNames(const TFieldDescList& fields) {
    String names;
    for (TFieldDesc* field : fields) {
        if (!names.empty()) names += u';';
        names += field->GetName();
    }
    return names;
}

// The steps that walk through returned rows need a dataset; an update query that is a plain
// command fails the assertion.
TCustomDADataSet& UpdateQueryDataSet(TComponent* updateQuery) {
    auto* query = dynamic_cast<TCustomDADataSet*>(updateQuery);
    Assert(query != nullptr);
    return *query;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The transaction of a lock

void TDADataSetUpdater::BeginLockTransaction(const String& savepoint, bool cached) {
    TDATransaction* transaction = UsedUpdateTransaction();
    Assert(transaction != nullptr);
    // In a transaction that is already active the lock only sets a savepoint, if the server has
    // them, so that earlier work survives the unlock. Otherwise the lock starts the transaction
    // itself and records that in FLockTrStarted, which later decides between a full and a partial
    // rollback.
    if (transaction->GetActive()) {
        if (UseSavepoints()) transaction->Savepoint(savepoint);
        // With cached updates on and cached false, neither branch applies and the mark stays. A
        // record lock taken inside the cache's lock must not erase ltsOnLockCachedUpdates, or the
        // end of the cache's lock would no longer know that it owns the transaction.
        if (!FDataSet->GetCachedUpdates())
            FLockTrStarted = ltsNone;
        else if (cached)
            FLockTrStarted = ltsBeforeLockCachedUpdates;
    } else {
        transaction->StartTransaction();
        FLockTrStarted = cached ? ltsOnLockCachedUpdates : ltsOnLock;
    }
    FFixedTransaction = transaction;
}

void TDADataSetUpdater::EndLockTransaction(const String& savepoint, bool cached) {
    // Without a pinned transaction there is no lock to end, so callers may unlock without asking
    // first.
    if (FFixedTransaction == nullptr) return;
    // The lock ends by a rollback; a server that already lost the transaction has nothing
    // left to release.
    Quietly([&] {
        // A lock may roll back the whole transaction only if the lock of its own kind started it.
        // With the mark at ltsOnLockCachedUpdates, a record unlock (cached false) goes on to the
        // savepoint branch, and only the cache's unlock ends the transaction.
        const bool startedByThisLock = (!cached && FLockTrStarted == ltsOnLock) ||
                                       (cached && FLockTrStarted == ltsOnLockCachedUpdates);
        if (startedByThisLock) {
            // Cleared before the rollback, so that a failing rollback, whose error is swallowed,
            // still leaves no mark and the transaction is unpinned below.
            FLockTrStarted = ltsNone;
            FFixedTransaction->Rollback();
        } else if (!UseSavepoints()) {
            // Without savepoints a lock cannot be undone alone: the whole transaction is rolled
            // back, including work done before the lock.
            FLockTrStarted = ltsNone;
            if (UsedConnection()->IsMultipleTransactionsSupported())
                FFixedTransaction->RollbackRetaining();
            else
                FFixedTransaction->Rollback();
        } else {
            if (cached && FLockTrStarted == ltsBeforeLockCachedUpdates) FLockTrStarted = ltsNone;
            FFixedTransaction->RollbackToSavepoint(savepoint);
        }
    });
    // Under cached updates the transaction stays pinned while a mark remains. For example,
    // cancelling one edit rolls back to LOCK_<name> and keeps the pin; the following end of the
    // cache's lock resets the mark and drops it.
    if (!FDataSet->GetCachedUpdates() || FLockTrStarted == ltsNone) FFixedTransaction = nullptr;
}

// ---------------------------------------------------------------------------------------
// Locks

bool TDADataSetUpdater::PerformLock() {
    // A dataset after Last is at its end with a current record: only an empty one has
    // nothing to lock.
    if (FDataSet->IsEmpty()) return true;
    // The lock statement takes its key from the store's current record, so the store must first
    // stand on the dataset's record.
    FDataSet->UpdateCursorPos();
    // The transaction is pinned before the statement runs, so the lock is held in it. If the
    // statement fails, nothing is undone here: the caller has to call PerformUnLock, as LockRecord
    // does.
    BeginLockTransaction(SavepointName(LockSavepointPrefix, *FDataSet), false);
    PerformSQL(String(), StatementTypeBit(stLock));
    return true;
}

bool TDADataSetUpdater::PerformUnLock() {
    EndLockTransaction(SavepointName(LockSavepointPrefix, *FDataSet), false);
    return true;
}

namespace {

// The store's current record: the dataset's, or while the cache is applied the record being
// applied, which the cursor must not leave.
TData& CurrentInStore(TCustomDADataSet& dataSet) {
    if (!dataSet.GetData()->GetInCacheProcessing()) dataSet.UpdateCursorPos();
    return *dataSet.GetData();
}

// Under cached updates a record that waits in the cache is already covered by the lock of
// the cache; only an unmodified or applied record takes a lock of its own.
bool PendingInCache(TCustomDADataSet& dataSet) {
    if (!dataSet.GetCachedUpdates()) return false;
    TData& store = CurrentInStore(dataSet);
    return store.GetUpdateResult() != urApplied && store.GetUpdateStatus() != isUnmodified;
}

}  // namespace

// Refreshes and locks the record before an edit, with one statement where possible. kinds collects
// what that statement must do: refresh, lock, both, or nothing when a separate refresh has already
// run and no lock is wanted.
void TDADataSetUpdater::EditRecordStart() {
    const bool cached = FDataSet->GetCachedUpdates();
    TStatementTypes kinds = 0;
    bool refresh = (FDataSet->GetRefreshOptions() & RefreshOptionBit(roBeforeEdit)) != 0;
    if (refresh && cached) {
        // A record inserted in the cache is not on the server yet.
        TData& store = CurrentInStore(*FDataSet);
        refresh = store.GetUpdateResult() == urApplied || store.GetUpdateStatus() != isAppended;
    }
    if (refresh) {
        auto userText = [this](TStatementType type) {
            TStringList* list = FDataSet->GetUpdateSQL(type);
            return list != nullptr ? Trim(list->Text()) : String();
        };
        const String lockText = userText(stLock);
        // A lock statement can bring the fresh values along only if its select list is ours to
        // build: no lock text, or just a clause such as "FOR UPDATE". A complete user statement
        // for the lock or the refresh, or a full refresh, forces a refresh of its own. The text is
        // trimmed, so leading blanks do not hide the "FOR".
        const bool lockCarriesRefresh =
            CanRefreshOnLock() && (lockText.empty() || StartsText(u"FOR", lockText)) &&
            userText(stRefresh).empty() && !FDataSet->GetOptions()->GetFullRefresh();
        if (lockCarriesRefresh)
            kinds |= StatementTypeBit(stRefresh);
        else
            PerformRefreshRecord();
    }
    if (LockMode() == lmPessimistic && !PendingInCache(*FDataSet))
        kinds |= StatementTypeBit(stLock);
    if (kinds == 0) return;
    const bool locking = (kinds & StatementTypeBit(stLock)) != 0;
    if (locking) {
        // The cache's lock comes first, so that its savepoint or transaction encloses the
        // record's.
        if (cached) BeginCachedLock();
        BeginLockTransaction(SavepointName(LockSavepointPrefix, *FDataSet), false);
    }
    try {
        PerformSQL(String(), kinds);
    } catch (...) {
        if (locking) {
            // Undone in reverse order: the record's lock, then the cache's. The second call does
            // nothing when the cache already holds changes, because their locks must last until
            // they are applied or cancelled.
            Quietly([this] { PerformUnLock(); });
            if (cached) Quietly([this] { EndCachedLockWhenClean(); });
        }
        throw;
    }
}

namespace {

// Takes the record lock of a delete or an optimistic update; a failing lock is released
// again before its error goes on.
template <class Updater>
void LockRecord(Updater& updater, bool cached) {
    // BeginCachedLock returns at once unless the lock mode is pessimistic, so an optimistic caller
    // gets just the record lock.
    if (cached) updater.BeginCachedLock();
    try {
        updater.PerformLock();
    } catch (...) {
        Quietly([&] { updater.PerformUnLock(); });
        if (cached) Quietly([&] { updater.EndCachedLockWhenClean(); });
        throw;
    }
}

}  // namespace

// Only pessimistic locking locks here; an optimistic lock is taken later, in
// PerformUpdateOrDelete, right before the statement.
void TDADataSetUpdater::DeleteRecordStart() {
    if (LockMode() != lmPessimistic || PendingInCache(*FDataSet)) return;
    LockRecord(*this, FDataSet->GetCachedUpdates());
}

void TDADataSetUpdater::CancelRecord() {
    // A new record has no server row and so took no lock when its editing began.
    if (LockMode() != lmPessimistic || FDataSet->GetState() == dsInsert) return;
    // A record that already waits in the cache keeps its lock: cancelling the latest edit does not
    // remove its earlier change.
    if (PendingInCache(*FDataSet)) return;
    PerformUnLock();
    if (FDataSet->GetCachedUpdates()) EndCachedLockWhenClean();
}

bool TDADataSetUpdater::PerformUpdateOrDelete(TStatementType statementType) {
    BeginConnection();
    ScopeExit end(QuietOnUnwind([this] { EndConnection(); }));
    const bool cached = FDataSet->GetCachedUpdates();
    const bool optimistic = LockMode() == lmOptimistic;
    // Stands outside the try block because LockRecord releases its own failed lock before
    // rethrowing.
    if (optimistic && !PendingInCache(*FDataSet)) LockRecord(*this, cached);
    try {
        const bool result = PerformSQL(String(), StatementTypeBit(statementType));
        // The extra refresh runs only after a real update. When FDMLRefresh is set it is skipped,
        // unless a full refresh is asked for.
        if (result && statementType == stUpdate &&
            (FDataSet->GetRefreshOptions() & RefreshOptionBit(roAfterUpdate)) != 0 &&
            (FDataSet->GetOptions()->GetFullRefresh() || !FDataSet->FDMLRefresh))
            PerformRefreshRecordInUpdate();
        // False means that no statement ran, so the optimistic lock protects nothing and is
        // released at once.
        if (!result && optimistic) PerformUnLock();
        // Commits only a transaction that a lock started. One that was active before the lock is
        // left open for whoever began it.
        if (FFixedTransaction != nullptr && FDataSet->GetAutoCommit() &&
            (FLockTrStarted == ltsOnLock || FLockTrStarted == ltsOnLockCachedUpdates)) {
            TCustomDAConnection* connection = UsedConnection();
            if (connection->IsMultipleTransactionsSupported())
                FFixedTransaction->AutoCommitTransaction(connection->GetAutoCommit() &&
                                                         FDataSet->GetAutoCommit());
            else
                FFixedTransaction->Commit();
            FFixedTransaction = nullptr;
        }
        return result;
    } catch (...) {
        // Without cached updates the unlock also covers a pessimistic lock taken when the edit or
        // delete began. With them, only the optimistic lock of this call is undone; a pessimistic
        // one belongs to the cache's transaction and stays, so the change can be applied again.
        if (!cached) {
            Quietly([this] { PerformUnLock(); });
        } else if (optimistic) {
            Quietly([this] { PerformUnLock(); });
            Quietly([this] { EndCachedLockWhenClean(); });
        }
        throw;
    }
}

// ---------------------------------------------------------------------------------------
// Record refresh

bool TDADataSetUpdater::PerformRefreshRecord() {
    // A pending change in the cache is reverted first, so the fresh values land on an unmodified
    // record. While the cache is being applied this is skipped, since the modification is just
    // then being sent.
    if (FDataSet->GetCachedUpdates() && !FDataSet->InCacheProcessing() &&
        FDataSet->UpdateStatus() == usModified)
        FDataSet->RevertRecord();
    FDataSet->ReleaseBufferRef(FDataSet->ActiveBuffer());
    return PerformSQL(String(), StatementTypeBit(stRefresh));
}

bool TDADataSetUpdater::PerformRefreshRecordInUpdate() {
    // The flag holds only for the duration of this refresh and returns to its former value even
    // when the refresh throws.
    Restore<bool> inUpdate(FRefreshInUpdate, true);
    return PerformRefreshRecord();
}

// ---------------------------------------------------------------------------------------
// The lock of cached updates: one transaction from the first locked record until the cache
// is clean again

namespace {

bool CachedPessimistic(TCustomDADataSet& dataSet) {
    return dataSet.GetCachedUpdates() && dataSet.GetLockMode() == lmPessimistic;
}

// A dataset without a record store counts as clean.
bool CacheHasChanges(TCustomDADataSet& dataSet) {
    return dataSet.GetData() != nullptr && dataSet.GetData()->HasUpdatedOrDeletedRecords();
}

}  // namespace

void TDADataSetUpdater::BeginCachedLock() {
    // Only the first change of a clean cache opens the lock; later ones find changes in the cache
    // and join the transaction already held.
    if (!CachedPessimistic(*FDataSet) || CacheHasChanges(*FDataSet)) return;
    BeginLockTransaction(SavepointName(CachedLockSavepointPrefix, *FDataSet), true);
}

// Drops the pin without any rollback, unlike the EndCachedLock methods: after an apply, a rollback
// would undo the changes just sent. If changes are still left in the cache, the pin is kept.
void TDADataSetUpdater::ForgetCachedLock() {
    if (!CachedPessimistic(*FDataSet) || CacheHasChanges(*FDataSet)) return;
    FFixedTransaction = nullptr;
    FLockTrStarted = ltsNone;
}

void TDADataSetUpdater::EndCachedLockWhenClean() {
    if (!CachedPessimistic(*FDataSet) || CacheHasChanges(*FDataSet)) return;
    EndLockTransaction(SavepointName(CachedLockSavepointPrefix, *FDataSet), true);
}

// Used on cancel, which must be announced while the changes are still in the cache; once they are
// gone the test finds a clean cache and nothing is released.
void TDADataSetUpdater::EndCachedLockWhenDirty() {
    if (!CachedPessimistic(*FDataSet) || !CacheHasChanges(*FDataSet)) return;
    EndLockTransaction(SavepointName(CachedLockSavepointPrefix, *FDataSet), true);
}

void TDADataSetUpdater::CacheChanged() {
    EndCachedLockWhenClean();
}

void TDADataSetUpdater::CacheApplied() {
    ForgetCachedLock();
}

void TDADataSetUpdater::CacheCanceled() {
    EndCachedLockWhenDirty();
}

// ---------------------------------------------------------------------------------------
// Batch updates

bool TDADataSetUpdater::IsBatchUpdate() {
    // A size of 1 or less means that each statement is sent by itself, and an update object's
    // statements are not batched either.
    return FDataSet->InCacheProcessing() && BatchUpdateSupported() &&
           FDataSet->GetOptions()->GetUpdateBatchSize() > 1 && UpdateObject() == nullptr;
}

bool TDADataSetUpdater::IsBatchFull() {
    // The first test keeps an empty batch from counting as full when the batch size is 0. With a
    // size of 50, the batch is full from the 50th collected statement.
    return FBatchStatements > 0 && FBatchStatements >= FDataSet->GetOptions()->GetUpdateBatchSize();
}

void TDADataSetUpdater::FlushBatch() {
    if (FBatchStatements == 0) return;
    // A failed batch is not sent again with the next one.
    ScopeExit empty([this] {
        if (FBatchSQLs != nullptr) FBatchSQLs->SetLength(0);
        if (FBatchParams != nullptr) FBatchParams->Clear();
        FBatchStatements = 0;
    });
    PerformSQL(String(), StatementTypeBit(stBatchUpdate));
}

// ---------------------------------------------------------------------------------------
// Quick refresh

bool TDADataSetUpdater::RefreshQuick(bool checkDeleted) {
    if (FDataSet->BeforeRefresh) FDataSet->BeforeRefresh(FDataSet);
    BeginConnection();
    ScopeExit end(QuietOnUnwind([this] { EndConnection(); }));
    TCRRecordSet* recordSet = IRecordSet();
    Assert(recordSet != nullptr);
    TFieldDescList keyFields;
    recordSet->GetKeyFieldDescs(keyFields);
    // Rows from the server are matched to records by key alone, so a refresh without key fields is
    // refused.
    if (keyFields.empty()) DatabaseError(SKeyFieldsRequired);
    FDataSet->CheckBrowseMode();
    if (recordSet->GetUpdatingTableInfo() == nullptr) return true;
    {
        // However the refresh ends, posts are strict again, the filter and the controls are
        // back: a failed quick refresh must not leave later posts passing silently.
        TDADataSetOptions* options = FDataSet->GetOptions();
        ScopeExit strict(
            [options, saved = options->GetStrictUpdate()] { options->SetStrictUpdate(saved); });
        const bool filtered = FDataSet->GetFiltered();
        FDataSet->DisableControls();
        ScopeExit controls(QuietOnUnwind([this] { FDataSet->EnableControls(); }));
        // The guards run in reverse order of their declaration: the filter returns first, then the
        // controls are enabled and see the filtered rows, and StrictUpdate is restored last.
        ScopeExit filter(QuietOnUnwind([this, filtered] {
            if (filtered) FDataSet->SetFiltered(true);
        }));
        // With the filter on, Locate would miss hidden records, and their changed rows would be
        // added a second time as new ones.
        if (filtered) FDataSet->SetFiltered(false);
        options->SetStrictUpdate(false);

        const String keyNames = JoinedNames(keyFields);
        const bool hadRecord = !FDataSet->IsEmpty();
        // The position is kept as key values, since removing, adding and sorting records makes any
        // record number useless.
        const Variant keyValues = hadRecord ? FDataSet->GetFieldValues(keyNames) : Variant();
        // Both passes add to this counter, so it has to start from zero.
        FDataSet->FRowsAffected = 0;
        if (checkDeleted && hadRecord)
            PerformSQL(String(), StatementTypeBit(stRefreshCheckDeleted));
        PerformSQL(String(), StatementTypeBit(stRefreshQuick));
        // The former record may have been removed by the check for deleted rows; the dataset then
        // goes to its first record.
        if (!hadRecord || !FDataSet->Locate(keyNames, keyValues, TLocateOptions{}))
            FDataSet->First();
    }
    if (FDataSet->AfterRefresh) FDataSet->AfterRefresh(FDataSet);
    return true;
}

void TDADataSetUpdater::CheckDeletedRecords() {
    TCustomDADataSet& query = UpdateQueryDataSet(FUpdateQuery);
    TFieldDescList keyFields;
    IRecordSet()->GetKeyFieldDescs(keyFields);
    const String keyNames = JoinedNames(keyFields);
    // The update query is kept for later use, so its own index is saved before the key index
    // replaces it and is put back on every way out.
    ScopeExit done(QuietOnUnwind([&query, this, savedIndex = query.GetIndexFieldNames()] {
        query.Close();
        query.SetIndexFieldNames(savedIndex);
        FDataSet->Resync(0);
    }));
    // The rows still on the server, sorted by key, are searched once per record.
    query.SetIndexFieldNames(keyNames);
    FDataSet->First();
    while (!FDataSet->GetEof()) {
        if (query.Locate(keyNames, FDataSet->GetFieldValues(keyNames), TLocateOptions{})) {
            // Moves on only after a match. With local keys 1, 2, 3 and server keys 1, 3, record 2
            // is removed and the cursor comes to rest on 3; another Next would leave 3 unchecked.
            FDataSet->Next();
            continue;
        }
        // RemoveRecord acts on the store's current record, so the store must first follow the
        // dataset's cursor.
        FDataSet->UpdateCursorPos();
        IRecordSet()->RemoveRecord();
        ++FDataSet->FRowsAffected;
        FDataSet->Resync(0);
    }
}

void TDADataSetUpdater::RefreshQuickRecords() {
    TCustomDADataSet& query = UpdateQueryDataSet(FUpdateQuery);
    if (query.IsEmpty()) return;
    TCRRecordSet* recordSet = IRecordSet();
    TFieldDescList keyFields;
    recordSet->GetKeyFieldDescs(keyFields);
    const String keyNames = JoinedNames(keyFields);
    TCRRecordSet& store = *recordSet;
    for (query.First(); !query.GetEof(); query.Next()) {
        if (!FDataSet->Locate(keyNames, query.GetFieldValues(keyNames), TLocateOptions{})) {
            // A row new to the dataset: an empty record at the end takes its values below.
            // It goes straight into the store: the append step would send it to the server.
            TRecordBuffer buffer = FDataSet->NewRecordBuffer();
            ScopeExit release([&] { FDataSet->DisposeRecordBuffer(buffer); });
            FDataSet->InitRecordData(buffer);
            store.SetToEnd();
            store.AddRecord(buffer);
            FDataSet->Resync(0);
        }
        // Found or just added, the record is now the dataset's current one; the store is moved to
        // it, because the returned row is copied into the store's current record.
        FDataSet->UpdateCursorPos();
        bool changed = false;
        CopyReturnedRow(changed, StatementTypeBit(stRefreshQuick));
        if (changed) ++FDataSet->FRowsAffected;
        for (TField* field : *query.GetFields()) {
            TFieldDesc* desc = query.GetFieldDesc(field);
            // In this class IsRefreshQuickField answers false, so nothing is saved here unless a
            // descendant overrides it together with SaveMaxRefreshQuickValue.
            if (desc != nullptr && IsRefreshQuickField(desc))
                SaveMaxRefreshQuickValue(desc, field->GetValue());
        }
    }
    // New rows were added at the end, so the order is restored once after the loop, and the Resync
    // follows because sorting moves records.
    store.SortItems();
    FDataSet->Resync(0);
}

// ---------------------------------------------------------------------------------------
// A provider's delta record

bool TDADataSetUpdater::ApplyDeltaRecord(TUpdateKind updateKind, TDataSet* delta) {
    TStatementType statementType = stUpdate;
    // Qualified: the record store's update kinds share these names.
    switch (updateKind) {
        case platform::ukModify:
            statementType = stUpdate;
            break;
        case platform::ukInsert:
            statementType = stInsert;
            break;
        case platform::ukDelete:
            statementType = stDelete;
            break;
        default:
            Assert(false);
    }
    // Generation is switched off: only a statement supplied by the user is taken, and an empty
    // text afterwards means there is none.
    PrepareUpdateSQL(String(), StatementTypeBit(statementType), false);
    if (Trim(TDBAccessUtils::GetSQL(FUpdateQuery).Text()).empty()) {
        // Before giving up, an update or delete passes on the delta's key, for example "ID;LINE",
        // as KeyFields. Key fields that are already set are not overwritten, and false tells the
        // caller that nothing ran.
        if (statementType != stInsert && FDataSet->GetKeyFields().empty()) {
            String keyNames;
            for (TField* field : *delta->GetFields()) {
                if ((field->GetProviderFlags() & pfInKey) == 0) continue;
                if (!keyNames.empty()) keyNames += u';';
                keyNames += field->GetFieldName();
            }
            FDataSet->SetKeyFields(keyNames);
        }
        return false;
    }
    TDAParams& params = TDBAccessUtils::GetParams(FUpdateQuery);
    for (int i = 0; i < params.Count(); ++i) {
        TDAParam* param = params.Items(i);
        const String& name = param->GetName();
        if (StartsText(OldValuePrefix, name)) {
            // "OLD_ID" takes the old value of the delta's field ID. A parameter whose field is not
            // in the delta keeps the value it has.
            if (TField* field = delta->FindField(StringView(name).substr(OldValuePrefix.size())))
                param->SetValue(field->GetOldValue());
            continue;
        }
        TField* field = delta->FindField(name);
        if (field == nullptr) continue;
        Variant value = field->GetNewValue();
        // A delta leaves the new value empty for a field that did not change, so the old value is
        // sent in its place.
        if (value.IsEmpty()) value = field->GetOldValue();
        param->SetValue(value);
    }
    // Runs the prepared query directly, since its parameters are already bound from the delta and
    // not from the dataset's current record.
    ExecuteUpdateQuery(StatementTypeBit(statementType));
    return true;
}

}  // namespace dal
