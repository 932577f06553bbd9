#pragma once

// The transaction component: one database transaction over one or more connections,
// started explicitly or by the implicit uses of datasets and commands, ended by Commit,
// Rollback or its DefaultCloseAction, and taking part in the connection's failover.
//
// Part of the DBAccess unit: DBAccess.h includes this file; the connection is only
// declared here, and DBAccessTransaction.cpp sees it whole.

#include <cstdint>
#include <functional>
#include <vector>

#include "components/access/DASQLMonitor.h"
#include "driver/CRAccess.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

inline constexpr const char16_t* SMultipleTransactionsNotSupported =
    u"Multiple transactions are not supported by the database";

enum TTransactionType { ttNative = 0, ttMTS = 1 };
// How a transaction ends when nobody ends it explicitly.
enum TCRTransactionAction { taCommit = 0, taRollback = 1 };

class TCustomDAConnection;
using TDAConnections = std::vector<TCustomDAConnection*>;

using TDATransactionErrorEvent =
    std::function<void(platform::TObject* sender, EDAError& e, bool& fail)>;

class TDATransaction : public platform::TComponent {
    PLATFORM_CLASS(TDATransaction, platform::TComponent)

    explicit TDATransaction(platform::TComponent* owner);
    ~TDATransaction() override;
    // Closes and detaches while the descendant's overrides still answer.
    void BeforeDestruction() override;

    virtual void StartTransaction();
    virtual void Commit();
    virtual void Rollback();
    virtual void CommitRetaining();
    virtual void RollbackRetaining();
    virtual void Savepoint(const String& name);
    virtual void ReleaseSavepoint(const String& name);
    virtual void RollbackToSavepoint(const String& name);

    // The driver transaction exists and is inside a transaction.
    bool GetActive() { return GetInTransaction(); }
    TCustomDAConnection* GetDefaultConnection() const { return FDefaultConnection; }
    void SetDefaultConnection(TCustomDAConnection* value);
    TCRTransactionAction GetDefaultCloseAction() const { return FDefaultCloseAction; }
    void SetDefaultCloseAction(TCRTransactionAction value) { FDefaultCloseAction = value; }
    TCRIsolationLevel GetIsolationLevel() const { return FIsolationLevel; }
    // Only while inactive.
    void SetIsolationLevel(TCRIsolationLevel value);
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    TTransactionType GetTransactionType() const { return FTransactionType; }
    void SetTransactionType(TTransactionType value);

    const TDATransactionErrorEvent& GetOnError() const { return FOnError; }
    void SetOnError(TDATransactionErrorEvent value) { FOnError = std::move(value); }
    void SetOnStart(platform::TNotifyEvent value) { FOnStart = std::move(value); }
    void SetOnCommit(platform::TNotifyEvent value) { FOnCommit = std::move(value); }
    void SetOnRollback(platform::TNotifyEvent value) { FOnRollback = std::move(value); }
    void SetOnCommitRetaining(platform::TNotifyEvent value) {
        FOnCommitRetaining = std::move(value);
    }
    void SetOnRollbackRetaining(platform::TNotifyEvent value) {
        FOnRollbackRetaining = std::move(value);
    }

    int ConnectionsCount() const { return static_cast<int>(FConnections.size()); }
    TCustomDAConnection* GetConnections(int index) const { return FConnections.at(index); }
    TCRTransaction* GetITransaction() const { return FITransaction; }
    int32_t GetTrStartCount() const { return FTrStartCount; }
    bool GetPrepared() const { return FPrepared; }

    // The implicit use of datasets and commands on servers with several transactions per
    // connection: before a statement, after it, and at the end of the use.
    virtual void GainTransaction();
    // A statement's use of the transaction: counted when the statement connects on demand,
    // else a start when the transaction is not active yet.
    void UseForStatement(bool counted) {
        if (counted)
            GainTransaction();
        else if (!GetActive())
            StartTransaction();
    }
    virtual void AutoCommitTransaction(bool needCommit);
    virtual void ReleaseTransaction();

    virtual void AddConnection(TCustomDAConnection* connection);
    virtual void RemoveConnection(TCustomDAConnection* connection);
    // Ends an active transaction by DefaultCloseAction; with force the server's errors are
    // dropped and the driver transaction forgets the transaction.
    virtual void CloseTransaction(bool force = false);
    virtual bool GetInTransaction();
    virtual bool DetectInTransaction(bool canActivate);
    virtual TCustomDAConnection* UsedConnection();

    // Binds the connections to the driver transaction; checkOnly leaves it unprepared and
    // takes no implicit connects.
    void PrepareTransaction(bool checkOnly);
    void UnPrepareTransaction();
    // The connection's failover: a lost connection ends the transaction, noting whether a
    // reconnect may start it again; after the reconnect it starts with its old count.
    void CloseOnConnectionLost();
    void RestoreAfterFailOver();
    // The driver transaction's error callback.
    void DoError(platform::Exception& e, bool& fail);

protected:
    virtual TCRTransactionClass GetTransactionClass();
    virtual void SetITransaction(TCRTransaction* value);
    virtual void CheckActive();
    virtual void CheckInactive();
    virtual bool CanAutoCommitExplicit() { return true; }
    virtual const TCustomDASQLMonitorClass& SQLMonitorClass() const;

    void InitITransaction();
    void FreeITransaction();
    void DoAddConnection(TCustomDAConnection* connection);
    void DoRemoveConnection(TCustomDAConnection* connection);
    // Datasets and commands that run in this transaction lose their cursors when it ends.
    void CloseDataSets();
    // The clients of a connection (its datasets and commands): DisconnectClients drops the
    // cursors and prepared statements of those whose used transaction is this one,
    // DetachClients makes those that name this transaction forget it.
    virtual void DisconnectClients(TCustomDAConnection& connection);
    virtual void DetachClients(TCustomDAConnection& connection);

    void Loaded() override;
    void Notification(platform::TComponent* component, platform::TOperation operation) override;

    friend class TCustomDAConnection;
    friend class TDBAccessUtils;
    friend class TDADataSetUpdater;  // a lock that found no row is no uncommitted statement

    bool FDesignCreate = false;
    TCustomDAConnection* FDefaultConnection = nullptr;  // not owned; free notification clears it
    int32_t FTrStartCount = 0;
    int32_t FUnCommitedStatementCount = 0;
    bool FExplicitlyStarted = false;
    bool FDisconnectedMode = false;
    int32_t FFailOverSatus = 0;
    bool FPrepared = false;
    TTransactionType FTransactionType = ttNative;
    TCRTransactionAction FDefaultCloseAction = taRollback;
    TCRIsolationLevel FIsolationLevel = ilReadCommitted;
    bool FReadOnly = false;
    bool FInProcessError = false;
    TDATransactionErrorEvent FOnError;
    // Owned unless FShareTransaction: then it is the driver connection's own.
    TCRTransaction* FITransaction = nullptr;
    bool FShareTransaction = false;
    TDAConnections FConnections;  // not owned: each connection removes itself before it goes
    platform::TNotifyEvent FOnStart;
    platform::TNotifyEvent FOnCommit;
    platform::TNotifyEvent FOnRollback;
    platform::TNotifyEvent FOnCommitRetaining;
    platform::TNotifyEvent FOnRollbackRetaining;

private:
    void EndTransaction(bool commit);
    // Resets the driver transaction without telling the server and unprepares.
    void ForgetTransaction();
    bool IsHeld(TCustomDAConnection* connection) const;
    void ReleaseConnections();

    // Disconnected-mode connections that PrepareTransaction connected: each holds one use.
    TDAConnections fHeldConnections;
    bool fClosingOnLoss = false;
    bool fDestroyed = false;  // BeforeDestruction has detached everything
};

}  // namespace dal
