// The connection's error handler and the stack of running operations it reads.

#include "components/access/CRConnectionPool.h"
#include "components/access/DBAccess.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessSQL.h"
#include "platform/Guards.h"

namespace dal {

using platform::Restore;

namespace {

// The stack grows by this many entries whenever it is full.
constexpr size_t OperationsStackGrowth = 50;

// A statement the dataset runs for itself through a component it owns: the key columns' query.
bool ServesDataSet(platform::TObject* component, TCustomDADataSet* dataSet) {
    auto* owned = dynamic_cast<platform::TComponent*>(component);
    return owned != nullptr && owned->GetOwner() == dataSet;
}

}  // namespace

void TCustomDAConnection::PushOperation(TConnLostCause operation, bool allowFailOver) {
    if (!FOptions->GetLocalFailover()) return;
    if (size_t(FOperationsStackLen) == FOperationsStack.size())
        FOperationsStack.resize(FOperationsStack.size() + OperationsStackGrowth);
    FOperationsStack[size_t(FOperationsStackLen)] = {uint8_t(operation), uint8_t(allowFailOver)};
    ++FOperationsStackLen;
}

void TCustomDAConnection::PopOperation() {
    // LocalFailover may have been switched on between a push and its pop.
    if (!FOptions->GetLocalFailover() || FOperationsStackLen == 0) return;
    --FOperationsStackLen;
}

bool TCustomDAConnection::IsFailOverAllowed() {
    // A transaction begun by a statement of the caller's dies with the session as well: a
    // new session would run the rest of its work outside it.
    if (FIConnection && FIConnection->GetInServerTransaction()) return false;
    for (TDATransaction* t : FTransactions) {
        TCRTransaction* driver = t->GetITransaction();
        if (driver && driver->GetInTransaction() && !driver->CanRestoreAfterFailover())
            return false;
    }
    return true;
}

void TCustomDAConnection::RestoreAfterFailOver() {
    const TDATransactions transactions = FTransactions;
    for (TDATransaction* t : transactions) t->RestoreAfterFailOver();
}

void TCustomDAConnection::CloseTransactionsOnConnectionLost() {
    // The handler decides about closing the connection, not the uses the transactions give
    // back.
    Restore<bool> handling(fHandlingError, true);
    const TDATransactions transactions = FTransactions;
    for (TDATransaction* t : transactions) t->CloseOnConnectionLost();
}

// The use count is left alone here: an operation that repeats after a reconnect balances
// its own uses, so the count after a loss is the count the operation leaves without one.
TConnLostCause TCustomDAConnection::DetectConnLostCause(platform::TObject* /*component*/) {
    TConnLostCause result = clUnknown;
    bool allow = true;
    for (int i = FOperationsStackLen - 1; i >= 0; --i) {
        const TOperationsStackItem& item = FOperationsStack[size_t(i)];
        if (item.Operation > result) {
            result = TConnLostCause(item.Operation);
            allow = item.AllowFailOver != 0;
        }
        if (result == clConnect) {
            // The very first connect with its login prompt still due is not repeated.
            if (FShouldShowPrompt) result = clUnknown;
            break;
        }
    }
    if (!allow) result = clUnknown;
    if ((result == clExecute || result == clOpen || result == clServiceQuery ||
         result == clTransStart) &&
        !IsFailOverAllowed())
        result = clUnknown;
    return result;
}

void TCustomDAConnection::DoError(platform::Exception& e, bool& fail, bool& reconnect,
                                  bool& reexecute, int32_t reconnectAttempt,
                                  TConnLostCause& connLostCause) {
    connLostCause = clUnknown;
    auto* error = dynamic_cast<EDAError*>(&e);
    if (!error) return;
    SQLMonitorClass().DBError(*error);

    const bool fatal = error->IsFatalError();
    const bool localFailover = FOptions->GetLocalFailover();
    if (fatal) {
        connLostCause = DetectConnLostCause(error->GetComponent());
        reconnect =
            ((GetConnected() && reconnectAttempt == 0) || (localFailover && reconnectAttempt > 0) ||
             (FOptions->GetDisconnectedMode() && connLostCause == clConnect)) &&
            (IsFailOverAllowed() || connLostCause == clConnectionApply);
        // An idle prepared statement would not survive the new server session.
        if (reconnect) {
            for (TCustomDASQL* sql : FSQLs) {
                if (sql->GetPrepared() && !sql->GetExecuting()) {
                    reconnect = false;
                    break;
                }
            }
        }
        // Nor would a prepared dataset, or the unfetched rows of an open one, unless the
        // operation that met the loss does without them: a transaction start, the open of
        // another dataset, or the refresh of the dataset itself, which reads its rows anew.
        for (int i = 0; reconnect && i < ClientCount(); ++i) {
            auto* dataSet = dynamic_cast<TCustomDADataSet*>(Clients(i));
            if (!dataSet || !dataSet->HoldsServerCursor()) continue;
            const bool own =
                dataSet == error->GetComponent() || ServesDataSet(error->GetComponent(), dataSet);
            const bool passedOver =
                !dataSet->GetPrepared() &&
                (connLostCause == clTransStart || (connLostCause == clOpen && !own) ||
                 (connLostCause == clRefresh && own));
            if (!passedOver) reconnect = false;
        }
    }

    if (reconnect && localFailover) {
        TRetryMode retryMode =
            connLostCause == clUnknown || connLostCause == clExecute ? rmRaise : rmReconnectExecute;
        if (FOnConnectionLost) {
            auto* component = error->GetComponent() && error->GetComponent()->InheritsFrom(
                                                           platform::TComponent::StaticClassInfo())
                                  ? static_cast<platform::TComponent*>(error->GetComponent())
                                  : nullptr;
            FOnConnectionLost(this, component, connLostCause, retryMode);
        }
        reconnect = retryMode != rmRaise;
        reexecute = (retryMode == rmReconnectExecute && connLostCause != clUnknown) ||
                    (connLostCause == clConnect && retryMode != rmRaise);
        fail = !reexecute;
    }

    if (!reexecute && FOnError) FOnError(this, *error, fail);

    if (fatal && FIConnection) {
        FIConnection->SetIsValid(false);
        // The other idle connections of the pool may have lost their server too.
        if (auto* pool = dynamic_cast<TCRConnectionPool*>(FIConnection->GetPool()))
            pool->Invalidate();
    }
    if (fatal && reconnectAttempt == 0) CloseTransactionsOnConnectionLost();
    if (fatal && reconnectAttempt == 0 && !reconnect && !FInProcessError) {
        Restore<bool> inProcess(FInProcessError, true);
        // The error on its way is the one to report.
        try {
            Disconnect();
        } catch (...) {
        }
    }
}

}  // namespace dal
