// The transaction component.

#include <algorithm>

#include "components/access/DBAccess.h"
#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessMetaData.h"
#include "components/access/DBAccessSQL.h"
#include "foundation/CRFunctions.h"
#include "platform/Guards.h"
#include "platform/Variants.h"

namespace dal {

using platform::QuietOnUnwind;
using platform::Restore;
using platform::ScopeExit;

TDATransaction::TDATransaction(platform::TComponent* owner) : platform::TComponent(owner) {
    // A null owner gives false, and Loaded clears the flag again.
    FDesignCreate = owner && owner->HasState(platform::csDesigning);
}

TDATransaction::~TDATransaction() {
    // A transaction freed without BeforeDestruction still must not leave dangling links.
    if (!fDestroyed) {
        // Only the back links are cut here, with no commit or rollback, since virtual calls made
        // in a destructor no longer reach a descendant's overrides.
        for (TCustomDAConnection* c : FConnections) c->RemoveTransactionFromList(this);
        FConnections.clear();
        FreeITransaction();
    }
}

// The order matters: the close needs the connections still listed and the driver transaction still
// alive, and the clients are detached while the list is still full. Only then do the links and the
// driver transaction go. fDestroyed is set last and keeps the destructor from repeating the work.
void TDATransaction::BeforeDestruction() {
    platform::TComponent::BeforeDestruction();
    // A destructor must not throw: what the close meets is dropped.
    try {
        CloseTransaction(true);
    } catch (...) {
    }
    for (TCustomDAConnection* c : FConnections) DetachClients(*c);
    // Taking the last element each time, instead of iterating, keeps the loop valid while
    // RemoveConnection erases from the same vector.
    while (!FConnections.empty()) {
        try {
            RemoveConnection(FConnections.back());
        } catch (...) {
            // The close failed again: the link goes without it.
            TCustomDAConnection* c = FConnections.back();
            FConnections.pop_back();
            c->RemoveTransactionFromList(this);
        }
    }
    FreeITransaction();
    try {
        if (!FShareTransaction) SQLMonitorClass().ObjectDestroyed(this);
    } catch (...) {
    }
    fDestroyed = true;
}

void TDATransaction::Loaded() {
    platform::TComponent::Loaded();
    FDesignCreate = false;
}

void TDATransaction::Notification(platform::TComponent* component, platform::TOperation operation) {
    platform::TComponent::Notification(component, operation);
    if (operation == platform::opRemove && component == FDefaultConnection)
        FDefaultConnection = nullptr;
}

// The base knows only the MTS driver class. With ttNative the call ends in the assertion, so a
// descendant has to override this to supply its own class.
TCRTransactionClass TDATransaction::GetTransactionClass() {
    if (FTransactionType == ttMTS) return TCRTransactionClass::Of<TMTSTransaction>();
    platform::AssertionFailed(String(SMustBeOverrided));
}

const TCustomDASQLMonitorClass& TDATransaction::SQLMonitorClass() const {
    platform::AssertionFailed(String(SMustBeOverrided));
}

// ---------------------------------------------------------------------------------------
// Settings

void TDATransaction::SetDefaultConnection(TCustomDAConnection* value) {
    // Without this return, setting the same connection again would remove it first, and that can
    // end a running transaction.
    if (value == FDefaultConnection) return;
    if (FDefaultConnection) {
        // RemoveConnection sets FDefaultConnection to null on its way, so the pointer is kept in a
        // local for the call after it.
        TCustomDAConnection* old = FDefaultConnection;
        RemoveConnection(old);
        RemoveFreeNotification(old);
    }
    if (value) {
        AddConnection(value);
        FreeNotification(value);
    }
    FDefaultConnection = value;
}

void TDATransaction::SetIsolationLevel(TCRIsolationLevel value) {
    CheckInactive();
    // The value is passed on at once only when a driver transaction exists; otherwise
    // SetITransaction passes on the stored field when one is attached.
    if (FITransaction) FITransaction->SetProp(prIsolationLevel, int32_t(value));
    FIsolationLevel = value;
}

void TDATransaction::SetReadOnly(bool value) {
    FReadOnly = value;
    if (FITransaction) FITransaction->SetProp(prTransactionReadOnly, value);
}

void TDATransaction::SetTransactionType(TTransactionType value) {
    if (value == FTransactionType) return;
    CheckInactive();
    // The class of the driver transaction depends on the type, so the old object goes now and
    // InitITransaction creates a matching one at the next prepare.
    FreeITransaction();
    FTransactionType = value;
}

void TDATransaction::CheckActive() {
    if (!GetActive()) throw platform::Exception(SInactiveTransaction);
}

void TDATransaction::CheckInactive() {
    if (GetActive()) throw platform::Exception(SActiveTransaction);
}

bool TDATransaction::GetInTransaction() {
    // The driver transaction is asked each time, so no flag kept here can go stale. Without a
    // driver transaction the answer is false.
    return FITransaction && FITransaction->GetInTransaction();
}

bool TDATransaction::DetectInTransaction(bool canActivate) {
    return FITransaction && FITransaction->DetectInTransaction(canActivate);
}

TCustomDAConnection* TDATransaction::UsedConnection() {
    // The default connection wins, then the one that was added first; with no connections the
    // result is null.
    if (FDefaultConnection) return FDefaultConnection;
    return FConnections.empty() ? nullptr : FConnections.front();
}

// ---------------------------------------------------------------------------------------
// Connections

void TDATransaction::AddConnection(TCustomDAConnection* connection) {
    // This side goes first because it may throw while closing a running transaction, and then the
    // back link is not made either.
    DoAddConnection(connection);
    connection->AddTransactionToList(this);
}

void TDATransaction::RemoveConnection(TCustomDAConnection* connection) {
    DoRemoveConnection(connection);
    connection->RemoveTransactionFromList(this);
}

void TDATransaction::DoAddConnection(TCustomDAConnection* connection) {
    if (GetActive()) {
        if (FTransactionType == ttMTS) {
            // A connection that has no driver connection yet is only listed here;
            // PrepareTransaction hands it over once it has one.
            if (connection->GetIConnection())
                FITransaction->AddConnection(connection->GetIConnection());
        } else {
            // A native transaction cannot take a connection in mid-course.
            CloseTransaction(false);
        }
    }
    // A connection added twice is listed once, so the loops over the list handle it a single time.
    // SetDefaultConnection relies on this when its connection was already added.
    if (std::find(FConnections.begin(), FConnections.end(), connection) == FConnections.end())
        FConnections.push_back(connection);
}

void TDATransaction::DoRemoveConnection(TCustomDAConnection* connection) {
    // The close comes before the connection leaves the list, because ending the transaction walks
    // FConnections to close datasets and restore autocommit. If it throws, the link stays intact.
    if (GetActive() && FTransactionType != ttMTS) CloseTransaction(false);
    if (FDefaultConnection == connection) {
        RemoveFreeNotification(connection);
        FDefaultConnection = nullptr;
    }
    std::erase(FConnections, connection);
    if (IsHeld(connection)) {
        // The use that PrepareTransaction took is given back here. The entry is erased first, so
        // ReleaseConnections cannot give the same use back a second time.
        std::erase(fHeldConnections, connection);
        connection->InternalDisconnect();
    }
    if (!FShareTransaction && FITransaction && connection->GetIConnection())
        FITransaction->RemoveConnection(connection->GetIConnection());
}

// ---------------------------------------------------------------------------------------
// The driver transaction

void TDATransaction::InitITransaction() {
    if (FShareTransaction) {
        // The driver connection's own transaction: it lives as long as that connection.
        platform::Assert(FDefaultConnection && FDefaultConnection->GetIConnection());
        TCRTransaction* own = FDefaultConnection->GetIConnection()->GetInternalTransaction();
        if (FITransaction != own) SetITransaction(own);
        return;
    }
    const TCRTransactionClass transactionClass = GetTransactionClass();
    // The existing object is kept only when its class is exactly the wanted one; the class infos
    // are compared for equality, not for descent.
    if (FITransaction && FITransaction->ClassInfo() == transactionClass.Info) return;
    FreeITransaction();
    SetITransaction(transactionClass.Create());
}

void TDATransaction::SetITransaction(TCRTransaction* value) {
    if (FITransaction != value) FreeITransaction();
    FITransaction = value;
    if (!value) return;
    // A newly attached driver transaction gets the settings stored here, so values set while there
    // was none are not lost. The error callback captures this object, which is why
    // FreeITransaction has to clear it on a shared driver transaction that lives on.
    value->SetProp(prIsolationLevel, int32_t(FIsolationLevel));
    value->SetProp(prTransactionReadOnly, FReadOnly);
    value->SetOnError([this](platform::Exception& e, bool& fail) { DoError(e, fail); });
    value->SetComponent(this);
}

void TDATransaction::FreeITransaction() {
    if (!FITransaction) return;
    TCRTransaction* t = FITransaction;
    // The field is cleared before the object is released, so anything that calls back meanwhile
    // sees no driver transaction and GetActive answers false.
    FITransaction = nullptr;
    if (FShareTransaction) {
        // The driver connection keeps its transaction: it must not call back into this one.
        t->SetOnError({});
        t->SetComponent(nullptr);
    } else {
        platform::Free(t);
    }
}

// Works in passes: check the connections, connect those in disconnected mode, then create the
// driver transaction and bind them to it. Checking first means that a closed connection is found
// before any use has been taken.
void TDATransaction::PrepareTransaction(bool checkOnly) {
    for (TCustomDAConnection* c : FConnections) {
        // With checkOnly nothing is connected on demand, so even a disconnected-mode connection
        // must already be open.
        const bool exempt = !checkOnly && c->GetOptions().GetDisconnectedMode();
        if (!exempt && !c->GetConnected())
            throw platform::Exception(SConnectionInTransactionNotActive);
    }
    if (!checkOnly) {
        for (TCustomDAConnection* c : FConnections) {
            // A connection that is already held is skipped, so preparing again does not take a
            // second use that nobody would give back.
            if (!c->GetOptions().GetDisconnectedMode() || IsHeld(c)) continue;
            // The use holds the connection open until the transaction is unprepared.
            try {
                c->InternalConnect();
            } catch (...) {
                // The connect can throw and still leave the connection open. Its use then counts
                // as taken and is given back together with those of the connections before it.
                if (c->GetConnected()) fHeldConnections.push_back(c);
                ReleaseConnections();
                throw;
            }
            fHeldConnections.push_back(c);
        }
    }
    // This has to follow the connects: the shared path asserts that the default connection has its
    // driver connection.
    InitITransaction();
    bool allDisconnected = true;
    for (TCustomDAConnection* c : FConnections) {
        if (c->GetIConnection()) FITransaction->AddConnection(c->GetIConnection());
        allDisconnected = allDisconnected && c->GetOptions().GetDisconnectedMode();
    }
    // One ordinary connection among three makes this false, while an empty list gives true.
    // ReleaseTransaction ends the transaction after the last use only when it is true.
    FDisconnectedMode = allDisconnected;
    FPrepared = !checkOnly;
}

void TDATransaction::UnPrepareTransaction() {
    if (!FPrepared) return;
    // Cleared before the other steps, so a nested call made from one of them returns at once.
    FPrepared = false;
    FTrStartCount = 0;
    FExplicitlyStarted = false;
    FUnCommitedStatementCount = 0;
    // Undoes the SuppressAutoCommit of StartTransaction, and does so before the held uses are
    // given back and a connection may close.
    for (TCustomDAConnection* c : FConnections)
        if (!c->IsMultipleTransactionsSupported()) c->RestoreAutoCommit();
    ReleaseConnections();
}

void TDATransaction::ForgetTransaction() {
    if (FITransaction) FITransaction->Reset();
    UnPrepareTransaction();
}

bool TDATransaction::IsHeld(TCustomDAConnection* connection) const {
    return std::find(fHeldConnections.begin(), fHeldConnections.end(), connection) !=
           fHeldConnections.end();
}

void TDATransaction::ReleaseConnections() {
    // Each use was taken once by PrepareTransaction and is given back once, whatever path
    // (a failed start, a commit, a lost connection) ends the transaction.
    TDAConnections held;
    // The list is emptied before the first disconnect, so a disconnect that calls back into this
    // transaction finds nothing held.
    held.swap(fHeldConnections);
    for (TCustomDAConnection* c : held) c->InternalDisconnect();
}

// ---------------------------------------------------------------------------------------
// Start and end

void TDATransaction::StartTransaction() {
    CheckInactive();
    for (TCustomDAConnection* c : FConnections) {
        // Where the server allows one transaction per connection, another active transaction on
        // the same connection bars the start; inactive ones do not matter. The check precedes the
        // preparation, so a refusal takes no uses.
        if (c->IsMultipleTransactionsSupported()) continue;
        for (TDATransaction* t : c->FTransactions)
            if (t != this && t->GetActive())
                throw platform::Exception(SMultipleTransactionsNotSupported);
    }
    PrepareTransaction(false);
    int messageID = 0;
    // The same messageID goes to the call before the start and to the one after it. A start that
    // throws never reaches the second call.
    SQLMonitorClass().TRStart(this, messageID, true);
    // A lost connection is retried only when there is exactly one; with none or several this stays
    // null and the error goes to the caller.
    TCustomDAConnection* single = FConnections.size() == 1 ? FConnections.front() : nullptr;
    if (single) single->PushOperation(clTransStart, single->IsFailOverAllowed());
    NotifyOperationStart();
    {
        // Runs on success and on failure alike, and undoes the two calls above in reverse order.
        ScopeExit after(QuietOnUnwind([this, single] {
            NotifyOperationEnd();
            if (single) single->PopOperation();
            // A failed start gives back the uses its preparation took.
            if (!GetActive()) ReleaseConnections();
        }));
        // Repeats the start after a failover, but only if the loss came from the start itself. The
        // connection is restored first and the transaction prepared again, which binds the current
        // driver connection before the next try.
        for (;;) {
            try {
                FITransaction->StartTransaction();
                break;
            } catch (const EFailOver& e) {
                if (e.GetConnLostCause() != clTransStart || !single) throw;
                single->RestoreAfterFailOver();
                PrepareTransaction(false);
            }
        }
    }
    // Autocommit is suppressed only after the start has succeeded; UnPrepareTransaction restores
    // it under the same condition.
    for (TCustomDAConnection* c : FConnections)
        if (!c->IsMultipleTransactionsSupported()) c->SuppressAutoCommit();
    // Each start counts as one explicit use here; GainTransaction calls this method too and then
    // clears the explicit mark.
    FTrStartCount = 1;
    FExplicitlyStarted = true;
    SQLMonitorClass().TRStart(this, messageID, false);
    if (FOnStart) FOnStart(this);
}

void TDATransaction::Commit() {
    EndTransaction(true);
}

void TDATransaction::Rollback() {
    EndTransaction(false);
}

void TDATransaction::EndTransaction(bool commit) {
    // Commit or Rollback may come without a StartTransaction, and FITransaction has to exist
    // before it is used below.
    if (!FPrepared) PrepareTransaction(false);
    int messageID = 0;
    const TCustomDASQLMonitorClass& monitor = SQLMonitorClass();
    commit ? monitor.TRCommit(this, messageID, true) : monitor.TRRollback(this, messageID, true);
    NotifyOperationStart();
    {
        // This also runs on success: the driver has then left its transaction, so the counters are
        // reset and the held connections released. If a commit fails while the transaction still
        // runs, the counts and the prepared state stay, and the caller can try again or roll back.
        ScopeExit after(QuietOnUnwind([this] {
            // A failed end leaves the transaction prepared only while it still runs.
            if (!FITransaction || !FITransaction->GetInTransaction()) UnPrepareTransaction();
            NotifyOperationEnd();
        }));
        // Done before the driver call, so the record sets are disconnected while their transaction
        // is still running.
        CloseDataSets();
        commit ? FITransaction->Commit() : FITransaction->Rollback();
        commit ? monitor.TRCommit(this, messageID, false)
               : monitor.TRRollback(this, messageID, false);
    }
    // The event comes after the cleanup, so a transaction that a handler starts here is not
    // unprepared by it.
    const platform::TNotifyEvent& event = commit ? FOnCommit : FOnRollback;
    if (event) event(this);
}

// Needs a running transaction and keeps it running: the use count, the explicit mark and the
// datasets stay as they are, and only the count of uncommitted statements is cleared.
void TDATransaction::CommitRetaining() {
    CheckActive();
    int messageID = 0;
    SQLMonitorClass().TRCommitRetaining(this, messageID, true);
    FITransaction->CommitRetaining();
    FUnCommitedStatementCount = 0;
    SQLMonitorClass().TRCommitRetaining(this, messageID, false);
    if (FOnCommitRetaining) FOnCommitRetaining(this);
}

void TDATransaction::RollbackRetaining() {
    CheckActive();
    int messageID = 0;
    SQLMonitorClass().TRRollbackRetaining(this, messageID, true);
    FITransaction->RollbackRetaining();
    // The undone statements no longer wait for an end, so ReleaseTransaction is free to close the
    // transaction after the last use.
    FUnCommitedStatementCount = 0;
    SQLMonitorClass().TRRollbackRetaining(this, messageID, false);
    if (FOnRollbackRetaining) FOnRollbackRetaining(this);
}

void TDATransaction::Savepoint(const String& name) {
    // With checkOnly the connections must already be open and FPrepared stays false. A savepoint
    // alone therefore takes no connection uses, and the next call binds and checks again.
    if (!FPrepared) PrepareTransaction(true);
    int messageID = 0;
    SQLMonitorClass().TRSavepoint(this, name, messageID, true);
    FITransaction->Savepoint(name);
    SQLMonitorClass().TRSavepoint(this, name, messageID, false);
}

void TDATransaction::ReleaseSavepoint(const String& name) {
    if (!FPrepared) PrepareTransaction(true);
    int messageID = 0;
    SQLMonitorClass().TRReleaseSavepoint(this, name, messageID, true);
    FITransaction->ReleaseSavepoint(name);
    SQLMonitorClass().TRReleaseSavepoint(this, name, messageID, false);
}

void TDATransaction::RollbackToSavepoint(const String& name) {
    if (!FPrepared) PrepareTransaction(true);
    int messageID = 0;
    SQLMonitorClass().TRRollbackToSavepoint(this, name, messageID, true);
    FITransaction->RollbackToSavepoint(name);
    SQLMonitorClass().TRRollbackToSavepoint(this, name, messageID, false);
}

void TDATransaction::CloseDataSets() {
    // Connections limited to one transaction are skipped, so their datasets are not disconnected
    // by a commit or rollback.
    for (TCustomDAConnection* c : FConnections)
        if (c->IsMultipleTransactionsSupported()) DisconnectClients(*c);
}

void TDATransaction::DisconnectClients(TCustomDAConnection& connection) {
    // A failing client must not keep the others on a session that is gone.
    auto quietly = [](auto&& disconnect) {
        try {
            disconnect();
        } catch (...) {
        }
    };
    for (int i = 0; i < connection.ClientCount(); ++i) {
        auto* dataSet = dynamic_cast<TCustomDADataSet*>(connection.Clients(i));
        if (!dataSet || dataSet->UsedTransaction() != this) continue;
        if (TCRRecordSet* recordSet = dataSet->GetIRecordSet())
            quietly([recordSet] { recordSet->Disconnect(); });
    }
    // A dataset's command went with its record set; a running command meets the loss itself.
    const std::vector<TCustomDASQL*> commands = connection.FSQLs;
    for (TCustomDASQL* sql : commands) {
        if (sql->FDataSet || sql->GetExecuting() || sql->UsedTransaction() != this) continue;
        quietly([sql] { sql->ConnectChange(true); });
    }
}

// BeforeDestruction calls this while the connections are still listed; without it a client would
// go on pointing at a freed transaction.
void TDATransaction::DetachClients(TCustomDAConnection& connection) {
    for (int i = 0; i < connection.ClientCount(); ++i) {
        platform::TObject* client = connection.Clients(i);
        if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(client)) {
            if (dataSet->GetTransaction() == this) dataSet->SetTransaction(nullptr);
        } else if (auto* metaData = dynamic_cast<TDAMetaData*>(client)) {
            if (metaData->GetTransaction() == this) metaData->SetTransaction(nullptr);
        }
    }
    for (TCustomDASQL* sql : connection.FSQLs)
        if (sql->FTransaction == this) sql->FTransaction = nullptr;
}

void TDATransaction::CloseTransaction(bool force) {
    if (!GetActive()) return;
    try {
        // Goes through the virtual methods, so a descendant's overrides, the monitor and the
        // events take part as in an explicit end.
        FDefaultCloseAction == taCommit ? Commit() : Rollback();
    } catch (const EDAError& e) {
        // During destruction a fatal error is dropped with or without force, and the driver
        // transaction is not reset here.
        if (HasState(platform::csDestroying) && e.IsFatalError()) return;
        if (!force) throw;
        ForgetTransaction();
    } catch (...) {
        if (!force) throw;
        // A driver transaction left active would outlive its server session.
        ForgetTransaction();
    }
}

// ---------------------------------------------------------------------------------------
// Implicit use

void TDATransaction::GainTransaction() {
    const int32_t count = FTrStartCount + 1;
    FTrStartCount = count;
    // Only the first use starts a transaction, and only when none is running: three nested uses
    // give a count of 3 and one start. After an explicit StartTransaction the count is already 1,
    // so the next use makes it 2 and starts nothing.
    if (count == 1 && !GetActive()) {
        StartTransaction();
        // StartTransaction marks its start as explicit. Clearing the mark lets
        // AutoCommitTransaction commit without asking CanAutoCommitExplicit.
        FExplicitlyStarted = false;
    }
    FTrStartCount = count;
}

void TDATransaction::AutoCommitTransaction(bool needCommit) {
    if (!needCommit || (FExplicitlyStarted && !CanAutoCommitExplicit())) {
        // A statement that is not committed now is counted, and the count keeps ReleaseTransaction
        // from closing the transaction over it.
        ++FUnCommitedStatementCount;
        return;
    }
    // With one use the transaction can end. With a count of 2, such as an open dataset and a
    // command, a full commit would end it under the other user, so the retaining form saves the
    // work and keeps it running. A count of zero commits nothing.
    if (FTrStartCount == 1)
        Commit();
    else if (FTrStartCount > 1)
        CommitRetaining();
}

// Each call gives back one use, so a count of 3 becomes 2 and then 1. The last use closes the
// transaction only in disconnected mode; otherwise the count stays at 1 and the transaction runs
// on.
void TDATransaction::ReleaseTransaction() {
    if (FTrStartCount > 1) {
        --FTrStartCount;
        return;
    }
    if (FTrStartCount != 1 || !FDisconnectedMode) return;
    if (FUnCommitedStatementCount > 0)
        FTrStartCount = 0;  // the statements wait for an explicit end
    else
        CloseTransaction(false);
}

// ---------------------------------------------------------------------------------------
// Failover and errors

void TDATransaction::CloseOnConnectionLost() {
    // Ending the driver transaction on the lost connection meets the loss again.
    if (fClosingOnLoss) return;
    Restore<bool> closing(fClosingOnLoss, true);
    if (GetActive()) {
        // Read before the driver transaction ends and the count is cleared. RestoreAfterFailOver
        // puts this number back, for instance 2, while 0 tells it to do nothing.
        FFailOverSatus = FITransaction->CanRestoreAfterFailover() ? FTrStartCount : 0;
        for (TCustomDAConnection* c : FConnections) {
            try {
                DisconnectClients(*c);
            } catch (...) {
            }
        }
        try {
            // The driver is called directly instead of through Commit or Rollback, so this end
            // raises neither their events nor their monitor calls.
            FDefaultCloseAction == taCommit ? FITransaction->Commit() : FITransaction->Rollback();
        } catch (...) {
            FITransaction->Reset();
        }
    } else {
        FFailOverSatus = 0;
    }
    // Cleared here as well, because UnPrepareTransaction returns early when the transaction is not
    // prepared.
    FTrStartCount = 0;
    FExplicitlyStarted = false;
    FUnCommitedStatementCount = 0;
    UnPrepareTransaction();
    // An unprepared transaction may still hold the uses of a start that is failing over.
    ReleaseConnections();
}

void TDATransaction::RestoreAfterFailOver() {
    if (FFailOverSatus <= 0) return;
    if (!GetActive()) {
        PrepareTransaction(false);
        FITransaction->StartTransaction();
    }
    // The count was zeroed on the loss while datasets and commands may still hold their uses;
    // putting it back lets their later ReleaseTransaction calls balance.
    FTrStartCount = FFailOverSatus;
}

void TDATransaction::DoError(platform::Exception& e, bool& fail) {
    auto* error = dynamic_cast<EDAError*>(&e);
    if (!error) return;
    SQLMonitorClass().DBError(*error);
    if (FOnError) FOnError(this, *error, fail);
    // A fatal error forces the transaction closed, and that close can raise further errors through
    // this same callback. The flag keeps those from closing again, though they still reach the
    // monitor and the handler.
    if (error->IsFatalError() && !FInProcessError) {
        Restore<bool> inProcess(FInProcessError, true);
        try {
            CloseTransaction(true);
        } catch (...) {
        }
    }
}

}  // namespace dal
