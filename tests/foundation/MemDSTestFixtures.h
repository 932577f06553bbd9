#pragma once

// Datasets the engine tests share: a record list that makes its descriptors at open, and a
// dataset whose service hands out the test's own updater, so a test sees what a post, a
// delete or an apply sends to the server.

#include <cstdint>
#include <utility>
#include <vector>

#include "MemDataTestStore.h"
#include "foundation/MemDS.h"
#include "platform/DataSet.h"

namespace memds_test {

// A record list whose descriptors are made at open, as a driver's record set makes them.
class ListStore : public memdata_test::ColumnStore<dal::TMemData> {
public:
    using ColumnStore::ColumnStore;

protected:
    void InternalOpen(bool noFieldDescs) override {
        if (!noFieldDescs) InitFields();
    }
};

// A record list whose columns a test may change while it is closed: each open makes the
// field descriptors anew from them.
class ReshapingStore : public dal::TMemData {
public:
    explicit ReshapingStore(std::vector<memdata_test::Column> columns)
        : Columns(std::move(columns)) {}
    std::vector<memdata_test::Column> Columns;

protected:
    void InternalOpen(bool noFieldDescs) override {
        if (!noFieldDescs) InitFields();
    }
    void CreateFieldDescs() override {
        for (size_t i = 0; i < Columns.size(); ++i) {
            dal::TFieldDesc* field = CreateFieldDesc();
            field->SetName(Columns[i].Name);
            field->SetDataType(Columns[i].DataType);
            field->SetLength(Columns[i].Length);
            field->SetSize(GetBufferSize(Columns[i].DataType, Columns[i].Length));
            field->SetFieldNo(uint16_t(i + 1));
            FFields->Add(field);
        }
    }
};

template <class TUpdater>
class UpdaterService : public dal::TDataSetService {
    PLATFORM_CLASS(UpdaterService, dal::TDataSetService)
    using dal::TDataSetService::TDataSetService;

protected:
    dal::TDataSetUpdater* CreateDataSetUpdater() override { return new TUpdater(this); }
};

template <class TUpdater>
class UpdaterDataSet : public dal::TMemDataSet {
public:
    using dal::TMemDataSet::TMemDataSet;
    dal::TDataSetServiceClass GetDataSetServiceClass() const override {
        return dal::DataSetServiceClassOf<UpdaterService<TUpdater>>();
    }
    TUpdater* Updater() {
        CheckDataSetService();
        return static_cast<TUpdater*>(GetDataSetService()->GetUpdater());
    }
};

// Hears every data event the dataset sends to its links.
class EventRecorder : public platform::TDataLink {
public:
    std::vector<std::pair<platform::TDataEvent, intptr_t>> events;

protected:
    void HandleDataEvent(platform::TDataEvent event, intptr_t info) override {
        events.emplace_back(event, info);
        platform::TDataLink::HandleDataEvent(event, info);
    }
};

// A dataset over a record list, freed with its owner.
inline dal::TMemDataSet* MakeDataSet(platform::TComponent* owner,
                                     std::vector<memdata_test::Column> columns) {
    auto* ds = new dal::TMemDataSet(owner);
    ds->AttachRecordStore(new ListStore(std::move(columns)));
    return ds;
}

inline int IdOf(platform::TDataSet* ds) {
    return ds->FieldByName(u"Id")->GetAsInteger();
}

// The "Id" of every record, first to last.
inline std::vector<int> Ids(platform::TDataSet* ds) {
    std::vector<int> ids;
    for (ds->First(); !ds->GetEof(); ds->Next()) ids.push_back(IdOf(ds));
    return ids;
}

}  // namespace memds_test
