// Driver transactions and the coordinator transaction.

#include <exception>

#include "driver/CRAccess.h"
#include "platform/Guards.h"

namespace dal {

using platform::Variant;

// ----- TCRTransaction

bool TCRTransaction::AddConnection(TCRConnection* item) {
    // A connection already in the list is refused with false. TMTSTransaction::AddConnection
    // relies on that answer to avoid enlisting the same connection twice.
    if (FConnections.IndexOf(item) >= 0) return false;
    FConnections.Add(item);
    return true;
}

bool TCRTransaction::RemoveConnection(TCRConnection* item) {
    // A negative result from Remove means the connection was not in the list, and the caller then
    // gets false.
    return FConnections.Remove(item) >= 0;
}

bool TCRTransaction::SetProp(int prop, const Variant& value) {
    switch (prop) {
        case prIsolationLevel:
            FIsolationLevel = IsolationLevelFromVariant(value);
            return true;
        case prTransactionReadOnly:
            FReadOnly = value.AsBoolean();
            return true;
        default:
            UnknownPropError(prop);
    }
}

bool TCRTransaction::GetProp(int prop, Variant& value) {
    // The result is emptied before the switch, so an unknown property cannot leave the caller's
    // earlier value in it.
    value.Clear();
    switch (prop) {
        case prIsolationLevel:
            value = uint8_t(FIsolationLevel);
            return true;
        case prTransactionReadOnly:
            value = FReadOnly;
            return true;
        default:
            UnknownPropError(prop);
    }
}

void TCRTransaction::AssignConnect(TCRTransaction* source) {
    FActive = source->FActive;
    // An active source means the transaction was begun elsewhere, so this object stops counting it
    // as native. With an inactive source the flag keeps its previous value.
    if (FActive) FNativeTransaction = false;
}

void TCRTransaction::StartTransaction() {
    // Starting, committing and rolling back have no default: a driver class that inherits these
    // three bodies fails an assertion when they are called.
    platform::AssertionFailed(SMustBeOverrided);
}

void TCRTransaction::Commit() {
    platform::AssertionFailed(SMustBeOverrided);
}

void TCRTransaction::Rollback() {
    platform::AssertionFailed(SMustBeOverrided);
}

void TCRTransaction::CommitRetaining() {
    // Retaining and savepoint calls are optional for a driver, so the defaults throw an ordinary
    // exception instead of failing an assertion.
    throw platform::Exception(SOperationNotSupported);
}

void TCRTransaction::RollbackRetaining() {
    throw platform::Exception(SOperationNotSupported);
}

void TCRTransaction::Savepoint(const String&) {
    throw platform::Exception(SOperationNotSupported);
}

void TCRTransaction::ReleaseSavepoint(const String&) {
    throw platform::Exception(SOperationNotSupported);
}

void TCRTransaction::RollbackToSavepoint(const String&) {
    throw platform::Exception(SOperationNotSupported);
}

void TCRTransaction::CheckInactive() {
    if (GetInTransaction()) throw platform::Exception(SActiveTransaction);
}

void TCRTransaction::CheckActive() {
    if (!GetInTransaction()) throw platform::Exception(SInactiveTransaction);
}

// ----- TMTSTransaction

TMTSTransaction::~TMTSTransaction() = default;

bool TMTSTransaction::AddConnection(TCRConnection* item) {
    bool added = TCRTransaction::AddConnection(item);
    // Only a running transaction enlists the newcomer at once. Otherwise the connection just waits
    // in the list until StartTransaction enlists it.
    if (added && FActive) EnlistTracked(item);
    return added;
}

bool TMTSTransaction::RemoveConnection(TCRConnection* item) {
    bool removed = TCRTransaction::RemoveConnection(item);
    if (removed && FActive) UnEnlistTracked(item);
    return removed;
}

void TMTSTransaction::StartTransaction() {
    CheckInactive();
    // Every connection is checked before the coordinator is contacted, so a closed one stops the
    // start while there is still nothing to undo.
    for (int i = 0; i < FConnections.Count(); ++i)
        if (!FConnections.GetItems(i)->GetConnected())
            throw platform::Exception(SConnectionInTransactionNotActive);

    StartMTSTransaction();
    // The flag is set before the guard below is armed, because the guard calls Rollback, which
    // begins with CheckActive.
    FActive = true;
    // A failed enlistment undoes the start; its own error is the one to report.
    platform::ScopeExit undo(platform::QuietOnUnwind([this] { Rollback(); }));
    // Each success is recorded in fEnlisted. If the third of three connections throws, the
    // rollback unenlists just the first two.
    for (int i = 0; i < FConnections.Count(); ++i) EnlistTracked(FConnections.GetItems(i));
    // Without this release the guard would roll back the new transaction on a normal return too.
    undo.Release();
}

void TMTSTransaction::Commit() {
    CheckActive();
    CompleteMTSTransaction(true);
}

void TMTSTransaction::Rollback() {
    CheckActive();
    CompleteMTSTransaction(false);
}

void TMTSTransaction::Savepoint(const String& name) {
    // The savepoint is set in list order on each connection's own internal transaction. The
    // coordinator takes no part, and with no connections the call does nothing.
    for (int i = 0; i < FConnections.Count(); ++i)
        FConnections.GetItems(i)->GetInternalTransaction()->Savepoint(name);
}

void TMTSTransaction::ReleaseSavepoint(const String& name) {
    for (int i = 0; i < FConnections.Count(); ++i)
        FConnections.GetItems(i)->GetInternalTransaction()->ReleaseSavepoint(name);
}

void TMTSTransaction::RollbackToSavepoint(const String& name) {
    for (int i = 0; i < FConnections.Count(); ++i)
        FConnections.GetItems(i)->GetInternalTransaction()->RollbackToSavepoint(name);
}

namespace {

int32_t CoordinatorIsolationLevel(TCRIsolationLevel level) {
    switch (level) {
        case ilReadCommitted:
            return ISOLATIONLEVEL_READCOMMITTED;
        case ilReadUnCommitted:
            return ISOLATIONLEVEL_READUNCOMMITTED;
        case ilRepeatableRead:
            return ISOLATIONLEVEL_REPEATABLEREAD;
        case ilIsolated:
            return ISOLATIONLEVEL_ISOLATED;
        default:
            // This is thrown before BeginTransaction is called and before StartTransaction sets
            // FActive, so an unsupported level leaves the object inactive.
            throw platform::Exception(SMTSIsolationLevelNotSupported);
    }
}

}  // namespace

void TMTSTransaction::StartMTSTransaction() {
    LoadTransactionCoordinator();
    // The dispenser is obtained once and kept in FMTSGC, so later transactions of this object go
    // straight to BeginTransaction.
    if (!FMTSGC) {
        TTransactionCoordinatorLoader& loader = TransactionCoordinatorLoader();
        TDtcGetTransactionManagerEx entryPoint;
        {
            // The lock covers only the copying of the entry point. The call itself runs outside
            // it, so other users of the loader do not wait for the coordinator.
            std::lock_guard lock(loader.Lock);
            entryPoint = loader.DtcGetTransactionManagerEx;
        }
        std::unique_ptr<ICRTransactionDispenserSC> dispenser;
        // The result lands in a local first, so FMTSGC is set only after a checked, non-null
        // success and a failed attempt is repeated next time.
        OleCheck(entryPoint(nullptr, nullptr, IID_ITransactionDispenser, 0, nullptr, dispenser));
        platform::Assert(dispenser != nullptr);
        FMTSGC = std::move(dispenser);
    }
    int32_t isoLevel = CoordinatorIsolationLevel(FIsolationLevel);
    std::unique_ptr<ICRTransactionSC> transaction;
    OleCheck(FMTSGC->BeginTransaction(nullptr, isoLevel, 0, nullptr, transaction));
    platform::Assert(transaction != nullptr);
    FMTSTrans = std::move(transaction);
}

void TMTSTransaction::CompleteMTSTransaction(bool commit) {
    platform::Assert(FMTSTrans != nullptr);
    // The transaction counts as finished before the outcome is known. Even a failed commit leaves
    // the object inactive, with no second completion possible.
    FActive = false;
    // Whatever the coordinator answers, its transaction is released and then the
    // connections are unenlisted (locals end in reverse order); an error of the commit or
    // abort outranks one of the unenlisting.
    platform::ScopeExit unenlist(platform::QuietOnUnwind([this] { UnEnlistAll(); }));
    // The move leaves FMTSTrans null, which is the state the assertion above tests for.
    std::unique_ptr<ICRTransactionSC> transaction = std::move(FMTSTrans);
    if (commit)
        OleCheck(transaction->Commit(false, 0, 0));
    else
        OleCheck(transaction->Abort(nullptr, false, false));
}

void TMTSTransaction::EnlistLink(TCRConnection* connection) {
    connection->Enlist(this);
}

void TMTSTransaction::UnEnlistLink(TCRConnection* connection) {
    connection->UnEnlist(this);
}

void TMTSTransaction::EnlistTracked(TCRConnection* connection) {
    // Enlisting comes before recording, so a connection whose Enlist throws is not in fEnlisted
    // and is not unenlisted later.
    EnlistLink(connection);
    fEnlisted.push_back(connection);
}

void TMTSTransaction::UnEnlistTracked(TCRConnection* connection) {
    auto it = std::find(fEnlisted.begin(), fEnlisted.end(), connection);
    if (it == fEnlisted.end()) return;
    // The entry goes before the call, so a connection whose UnEnlist throws is not tried again
    // when the transaction completes.
    fEnlisted.erase(it);
    UnEnlistLink(connection);
}

void TMTSTransaction::UnEnlistAll() {
    std::vector<TCRConnection*> enlisted;
    // Swapping empties the member first. The loop then walks a private copy, and fEnlisted is
    // empty afterwards even if an error is rethrown.
    enlisted.swap(fEnlisted);
    std::exception_ptr firstError;
    for (TCRConnection* connection : enlisted) {
        // One failing connection must not keep the rest enlisted, so errors are caught per
        // connection. The first is kept and rethrown after the loop, and later ones are dropped.
        try {
            UnEnlistLink(connection);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    if (firstError) std::rethrow_exception(firstError);
}

}  // namespace dal
