// Record locks, record refresh, cached-update lock bookkeeping, batch updates, the quick
// refresh of changed rows and the apply of a provider's delta record.

#include "components/DBAccessUpdater.h"
#include "platform/Guards.h"

namespace dal {

void TDADataSetUpdater::CacheChanged() {}

void TDADataSetUpdater::CacheApplied() {}

void TDADataSetUpdater::CacheCanceled() {}

bool TDADataSetUpdater::IsBatchUpdate() {
    return false;
}

bool TDADataSetUpdater::IsBatchFull() {
    return false;
}

void TDADataSetUpdater::FlushBatch() {}

void TDADataSetUpdater::BeginLockTransaction(const String& /*savepoint*/, bool /*cached*/) {}

void TDADataSetUpdater::EndLockTransaction(const String& /*savepoint*/, bool /*cached*/) {}

void TDADataSetUpdater::EditRecordStart() {}

void TDADataSetUpdater::DeleteRecordStart() {}

void TDADataSetUpdater::CancelRecord() {}

void TDADataSetUpdater::BeginCachedLock() {}

void TDADataSetUpdater::ForgetCachedLock() {}

void TDADataSetUpdater::EndCachedLockWhenClean() {}

void TDADataSetUpdater::EndCachedLockWhenDirty() {}

bool TDADataSetUpdater::PerformLock() {
    return true;
}

bool TDADataSetUpdater::PerformUnLock() {
    return true;
}

// Shared by PerformUpdate and PerformDelete. The single kind is turned into a one-bit set, the
// form that PerformSQL takes.
bool TDADataSetUpdater::PerformUpdateOrDelete(TStatementType statementType) {
    BeginConnection();
    // Created only after BeginConnection has returned, so a failed begin is not followed by an
    // end. From here on the connection is released on return and on an exception alike, after
    // PerformSQL has finished.
    platform::ScopeExit end([this] { EndConnection(); });
    return PerformSQL(String(), StatementTypeBit(statementType));
}

bool TDADataSetUpdater::PerformRefreshRecord() {
    return PerformSQL(String(), StatementTypeBit(stRefresh));
}

bool TDADataSetUpdater::PerformRefreshRecordInUpdate() {
    // The flag is raised just for the nested refresh and gets its previous value back on every way
    // out, including an exception, so a later plain PerformRefreshRecord does not run with it set.
    platform::Restore<bool> inUpdate(FRefreshInUpdate, true);
    return PerformRefreshRecord();
}

bool TDADataSetUpdater::RefreshQuick(bool /*checkDeleted*/) {
    return true;
}

void TDADataSetUpdater::CheckDeletedRecords() {}

void TDADataSetUpdater::RefreshQuickRecords() {}

bool TDADataSetUpdater::ApplyDeltaRecord(platform::TUpdateKind /*updateKind*/,
                                         platform::TDataSet* /*delta*/) {
    return false;
}

}  // namespace dal
