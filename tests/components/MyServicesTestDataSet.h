#pragma once

// An SQL dataset with the MySQL dataset service and field types, standing in for the MySQL dataset
// components until they exist.

#include <memory>

#include "components/access/DBAccessDataSet.h"
#include "components/mysql/MyServices.h"

namespace dal::test {

class MyServicesTestDataSet : public TCustomDADataSet {
    PLATFORM_CLASS(MyServicesTestDataSet, TCustomDADataSet)

    explicit MyServicesTestDataSet(platform::TComponent* owner = nullptr)
        : TCustomDADataSet(owner) {}

    // The service, made now when the dataset has not needed it yet.
    TCustomMyDataSetService* Service() {
        CheckDataSetService();
        return static_cast<TCustomMyDataSetService*>(GetDataSetService());
    }
    TCustomMyDataSetUpdater* Updater() { return Service()->GetMyUpdater(); }

    const TFieldTypeMap* GetFieldTypeMapClass() const override {
        return TCustomMyFieldTypeMap::Instance();
    }

protected:
    TDataSetServiceClass GetDataSetServiceClass() const override {
        return DataSetServiceClassOf<TCustomMyDataSetService>();
    }
};

inline std::unique_ptr<MyServicesTestDataSet> NewMyServicesDataSet(TCustomDAConnection* connection,
                                                                   const String& sql) {
    std::unique_ptr<MyServicesTestDataSet> dataSet(
        platform::Create<MyServicesTestDataSet>(nullptr));
    if (connection != nullptr) dataSet->SetConnection(connection);
    dataSet->GetSQL().SetText(sql);
    return dataSet;
}

}  // namespace dal::test
