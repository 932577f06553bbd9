#pragma once

// A connection component on the fake driver connection, which scripts what the driver does
// and logs what it is asked, with its transaction, error and command client: the seams the
// unit tests of the connection and dataset components drive without a server.

#include <memory>
#include <string>
#include <vector>

#include "../driver/FakeDriver.h"
#include "components/access/DBAccessSQL.h"

namespace dal::test {

// A transaction component of the given driver transaction class, tracing nowhere, as a
// server's transaction component would be.
class TestTransaction : public TDATransaction {
    PLATFORM_CLASS(TestTransaction, TDATransaction)

    TestTransaction(platform::TComponent* owner, TCRTransactionClass transactionClass)
        : TDATransaction(owner), fTransactionClass(transactionClass) {}

    int32_t UnCommitedStatementCount() const { return FUnCommitedStatementCount; }

protected:
    TCRTransactionClass GetTransactionClass() override {
        return FTransactionType == ttMTS ? TDATransaction::GetTransactionClass()
                                         : fTransactionClass;
    }
    const TCustomDASQLMonitorClass& SQLMonitorClass() const override {
        return CustomDASQLMonitorClass();
    }

private:
    TCRTransactionClass fTransactionClass;
};

// A new transaction of that driver class on the connection.
inline TDATransaction* NewTestTransaction(TCustomDAConnection* connection,
                                          TCRTransactionClass transactionClass) {
    TDATransaction* t = platform::Create<TestTransaction>(nullptr, transactionClass);
    t->SetDefaultConnection(connection);
    return t;
}

// Returns a fake driver connection that logs into `log`; `driver` is the last one made.
class FakeDAConnection : public TCustomDAConnection {
    PLATFORM_CLASS(FakeDAConnection, TCustomDAConnection)

    explicit FakeDAConnection(platform::TComponent* owner = nullptr) : TCustomDAConnection(owner) {}
    // The driver connection logs into `log` until it goes, so it goes first.
    ~FakeDAConnection() override {
        try {
            Disconnect();
        } catch (...) {
        }
        ReleaseIConnection();
    }

    FakeConnection* Driver() const { return static_cast<FakeConnection*>(GetIConnection()); }
    CallLog log;
    int connectFailures = 0;  // given to each new driver connection
    const TCRCommandClass* commandClass = FakeCommand::Class();  // of the commands made

    TDATransaction* CreateTransaction() override {
        return NewTestTransaction(this, TCRTransactionClass::Of<FakeTransaction>());
    }

protected:
    const TCRCommandClass* GetICommandClass() override { return commandClass; }
    TCRConnection* CreateDriverConnection() override {
        auto* driver = platform::Create<FakeConnection>("driver", &log);
        driver->connectFailures = connectFailures;
        driver->commandClass = commandClass;
        return driver;
    }
};

// A fake connection whose driver connections make record sets (FakeRecordSet): parameters and
// macros are scanned with the connection's parser.
class RecordSetConnection : public FakeDAConnection {
    PLATFORM_CLASS(RecordSetConnection, FakeDAConnection)

    RecordSetConnection() : FakeDAConnection(nullptr) {}

protected:
    TCRConnection* CreateDriverConnection() override {
        auto* driver = static_cast<FakeConnection*>(FakeDAConnection::CreateDriverConnection());
        driver->recordSetClass = TCRRecordSetClass::Of<FakeRecordSet>();
        return driver;
    }
};

// A server error that the test marks fatal or not.
class FakeError : public EDAError {
public:
    FakeError(bool fatal, platform::TObject* component)
        : EDAError(fatal ? 2013 : 1064, fatal ? u"Lost connection" : u"Syntax error"),
          fFatal(fatal) {
        SetComponent(component);
    }
    bool IsFatalError() const override { return fFatal; }

private:
    bool fFatal;
};

// A command client with a prepared statement that is idle or running.
class FakeSQL : public TCustomDASQL {
    PLATFORM_CLASS(FakeSQL, TCustomDASQL)

    explicit FakeSQL(TCustomDAConnection* connection)
        : TCustomDASQL(nullptr), fConnection(connection) {
        fConnection->RegisterClient(this);
    }
    ~FakeSQL() override { fConnection->UnRegisterClient(this); }

    bool GetPrepared() const override { return prepared; }
    bool GetExecuting() const override { return executing; }
    bool prepared = true;
    bool executing = false;

private:
    TCustomDAConnection* fConnection;  // not owned
};

}  // namespace dal::test
