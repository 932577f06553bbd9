// The connection's apply of several datasets' cached updates in one go.

#include <algorithm>
#include <vector>

#include "components/access/DBAccess.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessTransaction.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::QuietOnUnwind;
using platform::ScopeExit;

// Clients that are not TCustomDADataSet are passed over; closed or uncached datasets are still
// collected here and dropped by the overload.
void TCustomDAConnection::ApplyUpdates() {
    std::vector<TCustomDADataSet*> dataSets;
    for (int i = 0; i < ClientCount(); ++i)
        if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(Clients(i)))
            dataSets.push_back(dataSet);
    ApplyUpdates(dataSets);
}

void TCustomDAConnection::ApplyUpdates(const std::vector<TCustomDADataSet*>& dataSets) {
    // Ownership is checked for the whole list first, so one foreign dataset raises the error
    // before any transaction is started.
    for (TCustomDADataSet* dataSet : dataSets)
        if (dataSet->UsedConnection() != this)
            platform::DatabaseError(
                platform::Format(SCannotUpdateNotOwned, {dataSet->Name(), Name()}));

    std::vector<TCustomDADataSet*> applied;
    TDATransactions transactions;
    for (TCustomDADataSet* dataSet : dataSets) {
        // A dataset skipped here stays out of applied, so neither CommitUpdates nor RestoreUpdates
        // is called on it.
        if (!dataSet->GetActive() || !dataSet->GetCachedUpdates()) continue;
        applied.push_back(dataSet);
        TDATransaction* transaction = dataSet->UsedUpdateTransaction();
        if (!transaction) throw platform::Exception(String(STransactionNotAssigned));
        // Datasets sharing a transaction add it once, so it is started and ended once; its index
        // here is also its index in startedHere.
        if (std::find(transactions.begin(), transactions.end(), transaction) == transactions.end())
            transactions.push_back(transaction);
    }

    {
        PushOperation(clConnectionApply, IsFailOverAllowed());
        ScopeExit pop(QuietOnUnwind([this] { PopOperation(); }));
        // Whether each transaction was started here, as found on the first pass.
        std::vector<bool> startedHere;
        // Only EFailOver leads to another pass; success breaks out and any other error is
        // rethrown.
        for (;;) {
            try {
                // A retry keeps the first answers. A transaction the caller had open gets false;
                // if the failover left it inactive, it is started again but still counts as the
                // caller's.
                const bool firstPass = startedHere.empty();
                for (size_t i = 0; i < transactions.size(); ++i) {
                    const bool inactive = !transactions[i]->GetActive();
                    if (firstPass) startedHere.push_back(inactive);
                    if (inactive) transactions[i]->StartTransaction();
                }
                for (TCustomDADataSet* dataSet : applied) {
                    ScopeExit restore(QuietOnUnwind([dataSet, saved = dataSet->GetAutoCommit()] {
                        dataSet->SetAutoCommit(saved);
                    }));
                    // With the dataset's own AutoCommit off, committing is left to the loop below,
                    // after all datasets have been applied. The guard restores the setting even
                    // when the apply throws.
                    dataSet->SetAutoCommit(false);
                    dataSet->TMemDataSet::ApplyUpdates(AllUpdateKinds);
                }
                // With the connection's AutoCommit off, the transactions stay open for the caller
                // to end.
                if (GetAutoCommit())
                    for (size_t i = 0; i < transactions.size(); ++i) {
                        // A transaction started here is committed outright. One that was already
                        // active is kept open through CommitRetaining, unless retaining is
                        // unsupported, in which case it is committed as well.
                        if (!IsRetainingSupported() || startedHere[i])
                            transactions[i]->Commit();
                        else if (IsMultipleTransactionsSupported())
                            transactions[i]->CommitRetaining();
                    }
                break;
            } catch (const EFailOver&) {
                RestoreAfterFailOver();
            } catch (...) {
                // The first error is the one to report; a failing rollback must not hide it.
                for (size_t i = 0; i < transactions.size(); ++i) {
                    try {
                        if (!transactions[i]->GetActive()) continue;
                        // A StartTransaction that throws on the first pass leaves startedHere
                        // shorter than transactions, hence the bounds test; an active transaction
                        // beyond its end was not started here.
                        if (!IsRetainingSupported() || (i < startedHere.size() && startedHere[i]))
                            transactions[i]->Rollback();
                        else if (IsMultipleTransactionsSupported())
                            transactions[i]->RollbackRetaining();
                    } catch (...) {
                    }
                }
                // The server has none of the changes now: every one must go again next time,
                // also those the walk had already marked applied.
                for (TCustomDADataSet* dataSet : applied) {
                    // Each dataset has its own try, so one failing restore does not keep the
                    // others from getting their changes back.
                    try {
                        dataSet->RestoreUpdates();
                    } catch (...) {
                    }
                }
                throw;
            }
        }
    }
    // Reached only through the break, so the cached changes are not given up while the apply can
    // still fail.
    for (TCustomDADataSet* dataSet : applied) dataSet->CommitUpdates();
}

}  // namespace dal
