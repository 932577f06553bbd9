#pragma once

// Connection components for the tests, until the MySQL connection component exists: one on
// the MySQL driver (for the test server) and one on the fake driver connection.

#include <memory>
#include <string>
#include <vector>

#include "../driver/FakeDriver.h"
#include "components/DBAccessSQL.h"
#include "mysql/MyClasses.h"
#include "mysql/MyProps.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace dal::test {

// A transaction component of the given driver transaction class, tracing nowhere, as a
// server's transaction component would be.
class TestTransaction : public TDATransaction {
    PLATFORM_CLASS(TestTransaction, TDATransaction)

    TestTransaction(platform::TComponent* owner, TCRTransactionClass transactionClass)
        : TDATransaction(owner), fTransactionClass(transactionClass) {}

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

// Returns the MySQL driver classes; port, database and the direct back end are the settings
// the MySQL component will carry.
class TestConnection : public TCustomDAConnection {
    PLATFORM_CLASS(TestConnection, TCustomDAConnection)

    explicit TestConnection(platform::TComponent* owner = nullptr) : TCustomDAConnection(owner) {}

    int port = 0;
    String database;
    bool useUnicode = false;  // the session speaks UTF-8

    TDATransaction* CreateTransaction() override {
        return NewTestTransaction(this, TCRTransactionClass::Of<TMySQLTransaction>());
    }

protected:
    TCRConnection* CreateDriverConnection() override {
        return platform::Create<TMySQLConnection>();
    }
    const TCRCommandClass* GetICommandClass() override { return TMySQLCommand::Class(); }
    TCRMetaDataClass GetIMetaDataClass() override { return TCRMetaDataClass::Of<TMySQLMetaData>(); }
    void FillConnectionProps(TCRConnection& conn) override {
        TCustomDAConnection::FillConnectionProps(conn);
        conn.SetProp(prDirect, true);
        conn.SetProp(prPort, port);
        conn.SetProp(prDatabase, database);
        conn.SetProp(prConnectionTimeout, 30);
        conn.SetProp(prUseUnicode, useUnicode);
    }
};

// A connection to the test database as the admin account, not yet connected.
inline std::unique_ptr<TestConnection> NewTestConnection(const testsupport::TestServer& server) {
    std::unique_ptr<TestConnection> c(platform::Create<TestConnection>());
    c->SetServer(platform::Utf8ToUtf16(server.host));
    c->SetUsername(platform::Utf8ToUtf16(server.user));
    c->SetPassword(platform::Utf8ToUtf16(server.password));
    c->port = server.port;
    c->database = platform::Utf8ToUtf16(server.database);
    c->SetLoginPrompt(false);
    return c;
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

// Answers every lost connection with a reconnect and a repeat of the operation, noting the
// cause of each.
inline void ReconnectAndRepeat(TCustomDAConnection& connection,
                               std::vector<TConnLostCause>& causes) {
    connection.SetOnConnectionLost([&causes](platform::TObject*, platform::TComponent*,
                                             TConnLostCause cause, TRetryMode& mode) {
        causes.push_back(cause);
        mode = rmReconnectExecute;
    });
}

}  // namespace dal::test
