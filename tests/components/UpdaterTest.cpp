// The dataset updater without a server: the fake driver stands in where the server cannot
// produce the answer under test.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeDAConnection.h"
#include "UpdaterTestService.h"
#include "components/access/DBAccessDataSetOptions.h"
#include "components/access/DBAccessDataSetService.h"
#include "components/access/DBAccessUpdater.h"
#include "components/access/DBAccessUtils.h"
#include "driver/CRProps.h"
#include "mysql/MyProps.h"
#include "platform/Fields.h"

namespace dal::test {
namespace {

TEST(UpdaterCaption, NamesTheKindsWithoutPrefixInOrder) {
    struct Case {
        TStatementTypes types;
        const char16_t* caption;
    };
    const Case cases[] = {
        {StatementTypeBit(stUpdate), u"Update"},
        {StatementTypeBit(stRefresh) | StatementTypeBit(stLock), u"Lock,Refresh"},
        {StatementTypeBit(stRefreshCheckDeleted), u"RefreshCheckDeleted"},
        {0, u""},
    };
    for (const Case& c : cases) EXPECT_EQ(StatementTypesCaption(c.types), String(c.caption));
}

// The statements the commands below ran; each test clears it first.
std::vector<String>& ExecutedStatements() {
    static std::vector<String> statements;
    return statements;
}

// A command whose driver does not know how many rows a statement touched; only a SELECT
// leaves rows to fetch.
class UnknownCountCommand : public FakeCommand {
    PLATFORM_CLASS(UnknownCountCommand, FakeCommand)

    UnknownCountCommand() = default;

    void Execute() override {
        ExecutedStatements().push_back(FSQL);
        opensCursor = platform::SameText(platform::Trim(FSQL).substr(0, 6), u"SELECT");
        FakeCommand::Execute();
        // As a server driver does, the component hears that the statement ran.
        if (!opensCursor && FAfterExecute) FAfterExecute(true);
    }
    bool GetProp(int prop, platform::Variant& value) override {
        if (prop != prRowsAffected) return FakeCommand::GetProp(prop, value);
        value = int32_t(-1);
        return true;
    }
};

class UnknownCountRecordSet : public FakeRecordSet {
    PLATFORM_CLASS(UnknownCountRecordSet, FakeRecordSet)

    UnknownCountRecordSet() = default;
    void CreateCommand() override { AttachCommand(platform::Create<UnknownCountCommand>()); }
};

class UnknownCountConnection : public FakeDAConnection {
    PLATFORM_CLASS(UnknownCountConnection, FakeDAConnection)

    UnknownCountConnection() : FakeDAConnection(nullptr) {}

protected:
    TCRConnection* CreateDriverConnection() override {
        auto* driver = static_cast<FakeConnection*>(FakeDAConnection::CreateDriverConnection());
        driver->recordSetClass = TCRRecordSetClass::Of<UnknownCountRecordSet>();
        return driver;
    }
};

TEST(Updater, UnknownRowCountPassesStrictUpdate) {
    std::unique_ptr<UnknownCountConnection> connection(platform::Create<UnknownCountConnection>());
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "StrictUpdate" : "not strict");
        auto ds = NewUpdaterDataSet(*connection, u"SELECT Id FROM t");
        ds->GetOptions()->SetStrictUpdate(strict);
        ds->GetOptions()->SetSetFieldsReadOnly(false);
        ds->GetUpdateSQL(stUpdate)->SetText(u"UPDATE t SET Id = :Id WHERE Id = :OLD_Id");
        ds->GetUpdateSQL(stDelete)->SetText(u"DELETE FROM t WHERE Id = :OLD_Id");
        ds->CheckIRecordSet();
        static_cast<FakeRecordSet*>(ds->GetIRecordSet())->SetIdRows(2);
        ds->Open();
        ExecutedStatements().clear();
        ds->Edit();
        ds->FieldByName(u"Id")->SetAsInteger(7);
        ds->Post();
        EXPECT_EQ(ds->FieldByName(u"Id")->GetAsInteger(), 7);
        ds->Delete();
        EXPECT_EQ(ds->GetRecordCount(), 1);
        EXPECT_EQ(ds->GetRowsAffected(), -1);
        EXPECT_EQ(ExecutedStatements(), (std::vector<String>{u"UPDATE t SET Id = ? WHERE Id = ?",
                                                             u"DELETE FROM t WHERE Id = ?"}));
    }
}

// The statement generator reaches the driver command of the update query that will run its
// statement, once there is one.
TEST(Updater, GeneratorServiceHandsOutTheUpdateQuerysDriverCommand) {
    std::unique_ptr<UnknownCountConnection> connection(platform::Create<UnknownCountConnection>());
    auto ds = NewUpdaterDataSet(*connection, u"SELECT Id FROM t");
    ds->CheckDataSetService();
    TDASQLGeneratorService service;
    service.SetDataSet(ds.get());
    EXPECT_EQ(service.GetUpdateCommand(), nullptr);
    ds->Updater()->CheckUpdateQuery(stUpdate);
    TCustomDADataSet* query = ds->Updater()->GetUpdateDataSet();
    ASSERT_NE(query, nullptr);
    query->CheckIRecordSet();
    EXPECT_NE(service.GetUpdateCommand(), nullptr);
    EXPECT_EQ(service.GetUpdateCommand(), TDBAccessUtils::GetICommand(query));
}

}  // namespace
}  // namespace dal::test
