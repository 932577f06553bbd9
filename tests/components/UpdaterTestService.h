#pragma once

// A dataset service that writes through the dataset updater with the MySQL statement
// generator and answers CanModify as the MySQL service does, and a dataset that installs it:
// the components' own MySQL service and updater do not exist yet.

#include <memory>

#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessDataSetService.h"
#include "components/access/DBAccessUpdater.h"
#include "components/mysql/MySQLGenerator.h"

namespace dal::test {

// The generic updater with the MySQL updater's one change to its update queries: they read
// their rows at once, so that they run on the connection's own session (a dataset that
// fetches on demand reads through a session of its own).
class UpdaterTestUpdater : public TDADataSetUpdater {
    PLATFORM_CLASS(UpdaterTestUpdater, TDADataSetUpdater)

    explicit UpdaterTestUpdater(TDataSetService* owner) : TDADataSetUpdater(owner) {}

    void CheckUpdateQuery(TStatementType statementType) override {
        TDADataSetUpdater::CheckUpdateQuery(statementType);
        if (auto* query = dynamic_cast<TCustomDADataSet*>(GetUpdateQuery()))
            query->SetFetchAll(true);
    }
    // The update query of that kind; null before its first statement.
    platform::TComponent* UpdateComponent(TStatementType statementType) const {
        return FUpdateComponents[statementType].get();
    }
};

class UpdaterTestService : public TDADataSetService {
    PLATFORM_CLASS(UpdaterTestService, TDADataSetService)

    explicit UpdaterTestService(TMemDataSet* dataSet) : TDADataSetService(dataSet) {
        // The base constructor cannot reach this class's generator factory.
        SetSQLGenerator(CreateSQLGenerator());
    }

    void SetUpdater(TDataSetUpdater* value) override {
        TDADataSetService::SetUpdater(value);
        if (auto* updater = dynamic_cast<TDADataSetUpdater*>(value))
            updater->SetCheckMode(FDataSet->GetCheckMode());
    }

    bool CanModify() override {
        if (TDADataSetService::CanModify()) return true;
        if (FDataSet->GetReadOnly() || FDataSet->GetUniDirectional()) return false;
        return FIsAnyFieldCanBeModified || HasUserStatement(stInsert) ||
               HasUserStatement(stUpdate) || HasUserStatement(stDelete);
    }

    TDADataSetUpdater* Updater() const { return static_cast<TDADataSetUpdater*>(GetUpdater()); }

protected:
    TDataSetUpdater* CreateDataSetUpdater() override { return new UpdaterTestUpdater(this); }
    std::unique_ptr<TDASQLGenerator> CreateSQLGenerator() override {
        return std::make_unique<TCustomMySQLGenerator>(std::make_unique<TDASQLGeneratorService>());
    }

private:
    bool HasUserStatement(TStatementType type) const {
        platform::TStringList* list = FDataSet->GetUpdateSQL(type);
        return list != nullptr && !platform::Trim(list->Text()).empty();
    }
};

// An SQL dataset whose edits reach the server through UpdaterTestService.
class UpdaterTestDataSet : public TCustomDADataSet {
    PLATFORM_CLASS(UpdaterTestDataSet, TCustomDADataSet)

    explicit UpdaterTestDataSet(platform::TComponent* owner = nullptr) : TCustomDADataSet(owner) {}

    UpdaterTestService* Service() const {
        return static_cast<UpdaterTestService*>(GetDataSetService());
    }
    TDADataSetUpdater* Updater() const { return Service()->Updater(); }

protected:
    TDataSetServiceClass GetDataSetServiceClass() const override {
        return DataSetServiceClassOf<UpdaterTestService>();
    }
};

// A dataset on the connection with that statement, not yet open.
inline std::unique_ptr<UpdaterTestDataSet> NewUpdaterDataSet(TCustomDAConnection& connection,
                                                             const String& sql) {
    std::unique_ptr<UpdaterTestDataSet> dataSet(platform::Create<UpdaterTestDataSet>(nullptr));
    dataSet->SetConnection(&connection);
    dataSet->GetSQL().SetText(sql);
    return dataSet;
}

}  // namespace dal::test
