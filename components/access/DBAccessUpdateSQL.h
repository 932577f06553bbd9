#pragma once

// The update SQL component: user-written statements for the updates of one dataset, kept apart
// from the dataset, or for each kind another component (a dataset or a command) that runs it.
// A dataset points to it through UpdateObject; its updater then takes each kind's statement
// from here before the dataset's own lists and before generating one.

#include <array>
#include <memory>

#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessSQL.h"
#include "platform/DataSetTypes.h"
#include "platform/Lists.h"
#include "platform/Objects.h"

namespace dal {

inline constexpr const char16_t* SDataSetNotDefined = u"DataSet must be defined";
inline constexpr const char16_t* SUpdateSQLCircular =
    u"Circular references are not allowed between TCustomDADataset and TCustomDAUpdateSQL "
    u"objects";
inline constexpr const char16_t* SUpdateObjectClasses =
    u"Only %s and %s objects are allowed in update properties";

class TCustomDAUpdateSQL : public platform::TComponent {
    PLATFORM_CLASS(TCustomDAUpdateSQL, platform::TComponent)

    explicit TCustomDAUpdateSQL(platform::TComponent* owner);
    ~TCustomDAUpdateSQL() override;

    // Runs the kind's statement through the dataset's updater, parameters from the current
    // record.
    void ExecSQL(platform::TUpdateKind updateKind);
    virtual void Apply(platform::TUpdateKind updateKind) { ExecSQL(updateKind); }

    virtual platform::TStringList& GetSQL(platform::TUpdateKind updateKind);
    void SetSQL(platform::TUpdateKind updateKind, const platform::TStrings& value);
    virtual TCustomDADataSet* GetDataSet() const { return FDataSet; }
    virtual void SetDataSet(TCustomDADataSet* value) { FDataSet = value; }
    // The classes an update component may be of.
    virtual const platform::TClassInfo* DataSetClass() const;
    virtual const platform::TClassInfo* SQLClass() const;

    platform::TStringList& GetInsertSQL() { return *FSQLText[stInsert]; }
    void SetInsertSQL(const platform::TStrings& value) { SetSQLText(stInsert, value); }
    platform::TStringList& GetModifySQL() { return *FSQLText[stUpdate]; }
    void SetModifySQL(const platform::TStrings& value) { SetSQLText(stUpdate, value); }
    platform::TStringList& GetDeleteSQL() { return *FSQLText[stDelete]; }
    void SetDeleteSQL(const platform::TStrings& value) { SetSQLText(stDelete, value); }
    platform::TStringList& GetLockSQL() { return *FSQLText[stLock]; }
    void SetLockSQL(const platform::TStrings& value) { SetSQLText(stLock, value); }
    platform::TStringList& GetRefreshSQL() { return *FSQLText[stRefresh]; }
    void SetRefreshSQL(const platform::TStrings& value) { SetSQLText(stRefresh, value); }

    platform::TComponent* GetInsertObject() const { return FUpdateObject[stInsert]; }
    void SetInsertObject(platform::TComponent* value) { SetObjectIndex(stInsert, value); }
    platform::TComponent* GetModifyObject() const { return FUpdateObject[stUpdate]; }
    void SetModifyObject(platform::TComponent* value) { SetObjectIndex(stUpdate, value); }
    platform::TComponent* GetDeleteObject() const { return FUpdateObject[stDelete]; }
    void SetDeleteObject(platform::TComponent* value) { SetObjectIndex(stDelete, value); }
    platform::TComponent* GetLockObject() const { return FUpdateObject[stLock]; }
    void SetLockObject(platform::TComponent* value) { SetObjectIndex(stLock, value); }
    platform::TComponent* GetRefreshObject() const { return FUpdateObject[stRefresh]; }
    void SetRefreshObject(platform::TComponent* value) { SetObjectIndex(stRefresh, value); }

    // By statement kind, for the updater: the list (null for a kind without one) and the
    // component (null when none is set).
    platform::TStringList* GetSQLText(TStatementType type) const {
        return type >= 0 && type <= stRecCount ? FSQLText[size_t(type)].get() : nullptr;
    }
    platform::TComponent* GetObjectIndex(TStatementType type) const {
        return type >= 0 && type <= stRecCount ? FUpdateObject[size_t(type)] : nullptr;
    }

    // Refuses a component of another class than DataSetClass or SQLClass, and dataSet itself.
    void CheckUpdateComponent(platform::TComponent* component, TCustomDADataSet* dataSet) const;

    bool GetDesignCreate() const { return FDesignCreate; }
    void SetDesignCreate(bool value) { FDesignCreate = value; }

protected:
    void AssignTo(platform::TPersistent* dest) const override;
    void Notification(platform::TComponent* component, platform::TOperation operation) override;
    void Loaded() override;

    void SetSQLText(TStatementType type, const platform::TStrings& value);
    void SetObjectIndex(TStatementType type, platform::TComponent* value);

    TCustomDADataSet* FDataSet = nullptr;  // not owned: the dataset clears it when it goes
    std::array<std::unique_ptr<platform::TStringList>, stRecCount + 1> FSQLText;
    // Not owned: free-notified, cleared when they go.
    std::array<platform::TComponent*, stRecCount + 1> FUpdateObject{};
    bool FDesignCreate = false;
};

}  // namespace dal
