#pragma once

// The per-dataset service of an SQL dataset: it owns the statement generator, prepares the
// dataset's fields after a cursor opens (read-only marks, auto-increment, origins, default
// values, the key generator field), answers whether the dataset may be modified and reads
// the key columns of a table from the catalogue. The generator reads the dataset through
// TDASQLGeneratorService.

#include <memory>
#include <vector>

#include "driver/CRAccess.h"
#include "driver/DASQLGenerator.h"
#include "foundation/MemDS.h"
#include "platform/Fields.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

class TCustomDADataSet;

// Numbered properties of the service.
inline constexpr int prKeySequence = 85;

class TDASQLGeneratorService : public TSQLGeneratorService {
    PLATFORM_CLASS(TDASQLGeneratorService, TSQLGeneratorService)

    TDASQLGeneratorService() = default;

    void SetDataSet(TCustomDADataSet* value) { FDataSet = value; }

    // As the platform's database error.
    [[noreturn]] void RaiseError(const String& message) override;
    void* GetOldRecBuf() override;
    void* GetNewRecBuf() override;
    bool BlobFieldModified(TFieldDesc* field) override;
    platform::TObject* GetFieldObject(TFieldDesc* field) override;
    // The driver command of the updater's current update query; null without one.
    TCRCommand* GetUpdateCommand() override;
    String GetDBKeyList(const String& tableName, const String& indexName) override;
    bool ParamExists(const String& paramName) override;
    String BaseSQL() override;
    String FinalSQL() override;
    String FilterSQL() override;

protected:
    TCustomDADataSet* FDataSet = nullptr;  // not owned: the service's dataset
};

class TDADataSetService : public TDataSetService {
    PLATFORM_CLASS(TDADataSetService, TDataSetService)

    // The dataset must be a TCustomDADataSet.
    explicit TDADataSetService(TMemDataSet* dataSet);
    ~TDADataSetService() override;

    TCustomDADataSet* GetDADataSet() const { return FDataSet; }
    // The dataset's current record set takes the generator and asks this service for key
    // columns.
    void BindRecordSet();
    TDASQLGenerator* GetSQLGenerator() const { return FSQLGenerator.get(); }

    // Reads the extended field information and the record set's read-only marks once per
    // cursor, then the base marks the updateable fields.
    void UpdateFieldsUpdateable() override;
    void ClearFieldDescRefs();
    // prKeySequence is the generator's key-sequence text.
    bool SetProp(int prop, const platform::Variant& value) override;
    bool GetProp(int prop, platform::Variant& value) override;
    // Adds "rs:basetable" for a column of a known table.
    void WriteFieldAttributes(platform::TField* field, TFieldDesc* fieldDesc, XmlTextWriter& writer,
                              const String& alias) override;

    // After a cursor opened: updating table, origins, auto-increment, hidden fields and the
    // key generator field.
    virtual void InitCursor();
    virtual void CloseCursor() {}
    virtual void InitUpdatingTable();
    // table.column (the table normalised), or the column alone without a table.
    virtual void SetFieldOrigin(platform::TField* field, TCRFieldDesc* fieldDesc);
    virtual void FillFieldsDefaultValues();
    // Without ReadOnly and with the option SetFieldsReadOnly, only the updating table's
    // fields stay writable.
    virtual void SetFieldsReadOnly();
    // Fields that the dataset shows neither to users nor for editing; none here.
    virtual void GetHiddenFields(std::vector<platform::TField*>& list) { list.clear(); }
    virtual bool CanModify();
    // No server count here.
    virtual int GetRecCount() { return 0; }
    virtual void BreakExec() {}
    virtual bool InGetRecCount() { return false; }
    virtual String GetCurrentSchema() { return String(); }
    virtual void ResetFieldsInfo() {}
    virtual void ResetTableKeyFields() {}
    // The columns of the table's first unique index (of that name when given), joined by
    // ";"; empty without one.
    virtual String GetDBKeyList(const String& tableName, const String& indexName);
    // Raises SOperationNotSupported: a generic dataset has no further result sets.
    virtual bool OpenNext();
    virtual bool NeedParamValuesOnPrepare() { return false; }

    TFieldDesc* GetIdentityField() const;
    TFieldDesc* GetKeyGeneratorField() const;
    // The key generator field's TField receives the value as its new value.
    void SetKeyGeneratorValue(const platform::Variant& value);
    bool GetIsAnyFieldCanBeModified() const { return FIsAnyFieldCanBeModified; }

protected:
    TDataSetUpdater* CreateDataSetUpdater() override { return new TDataSetUpdater(this); }
    virtual std::unique_ptr<TDASQLGenerator> CreateSQLGenerator();
    // Takes the generator; the dataset's record set uses it from now on.
    virtual void SetSQLGenerator(std::unique_ptr<TDASQLGenerator> value);
    TCRRecordSet* IRecordSet() const;
    // A data field's descriptor as the driver's own, or null. Where the store is the record
    // set, by the field's number from the record set's kept casts: an open asks it per field.
    TCRFieldDesc* CRFieldDescOf(const platform::TField* field, TCRRecordSet* recordSet) const;

    TCustomDADataSet* FDataSet;  // not owned: the dataset owns its service
    std::unique_ptr<TDASQLGenerator> FSQLGenerator;
    bool FFieldsExtInited = false;
    bool FIsAnyFieldCanBeModified = false;
};

}  // namespace dal
