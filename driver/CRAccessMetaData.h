#pragma once

// The driver interface's record builder, bulk loader and catalogue reader (CRAccessMetaData.cpp):
//   TDataHelper   fills or reads a record store one record at a time, values as Variants;
//   TCRLoader     learns a table's columns and takes values cell by cell for a driver to load;
//   TCRMetaData   answers a kind of metadata with a record store of a fixed layout per kind.
// Included at the end of driver/CRAccess.h; include that header, not this one.

#include <cstdint>
#include <memory>
#include <span>

#include "driver/CRAccess.h"
#include "foundation/CRTypes.h"
#include "foundation/MemDataList.h"
#include "platform/Lists.h"
#include "platform/Objects.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

inline constexpr const char16_t* SUnsupportedMetaDataKind = u"Unsupported metadata kind";
inline constexpr const char16_t* STableNameNotDefined = u"TableName must be defined";
inline constexpr const char16_t* SInvalidColumnNumber = u"Invalid column number";
inline constexpr const char16_t* SInvalidRowNumber = u"Invalid row number";
inline constexpr const char16_t* SPutColumnDataOutsideEvent =
    u"The PutColumnData method must be called from the OnPutData event only";
inline constexpr const char16_t* SInvalidColumnName = u"Invalid column name";

// ===========================================================================================
// Record builder
// ===========================================================================================

// One record of a store at a time through a private record buffer; fields are addressed by
// their 1-based position. Values that InitRecord created outside the record (BLOBs) belong
// to the buffer until AppendRecord hands them to the store.
class TDataHelper : public platform::TObject {
    PLATFORM_CLASS(TDataHelper, platform::TObject)

    explicit TDataHelper(TData* data) : FData(data) {}
    ~TDataHelper() override;

    // A buffer of the store's current record size; any earlier one is freed.
    void AllocBuffer();
    void FreeBuffer();
    // Every field Null; complex fields get fresh values.
    void InitRecord();
    void AppendRecord();
    // The store's next record into the buffer; false once the store is at its end.
    bool NextRecord();
    platform::Variant GetFieldValue(int index);
    // Null or Empty makes the field Null.
    void SetFieldValue(int index, const platform::Variant& value);

    void* GetRecBuf() const { return FRecBuf; }

protected:
    TData* FData;             // not owned
    void* FRecBuf = nullptr;  // owned: a buffer of FData's record size

private:
    TFieldDesc* Field(int index) const;
    // Frees the complex values the buffer still owns.
    void DropOwnedValues();

    bool fOwnsComplexValues = false;
};

// ===========================================================================================
// Bulk loader
// ===========================================================================================

// One column of the target table.
class TCRLoaderColumn : public platform::TObject {
    PLATFORM_CLASS(TCRLoaderColumn, platform::TObject)

    TCRLoaderColumn() = default;
    // Drivers refine the type they load with.
    virtual void UpdateDataType(uint16_t value) { FDataType = value; }

    int32_t GetActualFieldNo() const { return FActualFieldNo; }
    void SetActualFieldNo(int32_t value) { FActualFieldNo = value; }
    const String& GetName() const { return FName; }
    void SetName(const String& value) { FName = value; }
    uint16_t GetDataType() const { return FDataType; }
    void SetDataType(uint16_t value) { UpdateDataType(value); }
    uint16_t GetSubDataType() const { return FSubDataType; }
    void SetSubDataType(uint16_t value) { FSubDataType = value; }
    int32_t GetSize() const { return FSize; }
    void SetSize(int32_t value) { FSize = value; }
    int32_t GetDataSize() const { return FDataSize; }
    void SetDataSize(int32_t value) { FDataSize = value; }
    int32_t GetPrecision() const { return FPrecision; }
    void SetPrecision(int32_t value) { FPrecision = value; }
    int32_t GetScale() const { return FScale; }
    void SetScale(int32_t value) { FScale = value; }

protected:
    int32_t FActualFieldNo = -1;
    String FName;
    uint16_t FDataType = 0;
    uint16_t FSubDataType = 0;
    int32_t FSize = 0;
    int32_t FDataSize = 0;
    int32_t FPrecision = 0;
    int32_t FScale = 0;
};

using TCRLoaderColumnClass = TClassDescriptor<TCRLoaderColumn>;

// The loader's columns; the list owns them.
class TCRLoaderColumns : public TCRObjectList {
    PLATFORM_CLASS(TCRLoaderColumns, TCRObjectList)

    TCRLoaderColumns() = default;

    TCRLoaderColumn* GetColumn(int index) const {
        return static_cast<TCRLoaderColumn*>(Items(index));
    }
    // The column it replaces is freed.
    void SetColumn(int index, TCRLoaderColumn* column) { SetItems(index, column); }
    // Names compared in locale upper case; -1 when absent.
    int GetColumnIndexByName(const String& name) const;
    TCRLoaderColumn* FindColumnByName(const String& name) const;
    // SInvalidColumnName when absent.
    TCRLoaderColumn* GetColumnByName(const String& name) const;
};

// The abstract bulk loader: the columns of the target table, and values put cell by cell,
// rows in ascending order. Sending the rows is the driver's (DoLoad, Finish).
class TCRLoader : public platform::TObject {
    PLATFORM_CLASS(TCRLoader, platform::TObject)

    TCRLoader() = default;

    virtual void SetConnection(TCRConnection* value) { FConnection = value; }
    virtual void SetTransaction(TCRTransaction* value) { FTransaction = value; }
    // prQuoteNames and prUseBlankValues; another id fails an assertion naming it.
    virtual bool SetProp(int prop, const platform::Variant& value);
    virtual bool GetProp(int prop, platform::Variant& value);
    virtual TCRLoaderColumnClass GetColumnClass() const {
        return TCRLoaderColumnClass::Of<TCRLoaderColumn>();
    }
    // A driver that overrides one Prepare brings the other back with a using-declaration.
    virtual void Prepare();
    // The count is a hint for drivers.
    virtual void Prepare(int32_t recordCount);
    // Starts over at row 1.
    virtual void Reset();
    virtual void DoLoad() {}
    virtual void Finish() {}
    // col is 0-based, row 1-based: the current row or the next one. A refused value
    // changes nothing.
    virtual void PutColumnData(int32_t col, int32_t row, const platform::Variant& value);
    // Goes back one row while the row being filled has not been handed over.
    void DiscardRow();
    // The columns of the table, from the descriptors of an empty query.
    void CreateColumns();
    // Gives columns listed by hand the actual field numbers of the table's fields.
    void CheckColumnsInfo();

    TCRConnection* GetConnection() const { return FConnection; }
    TCRTransaction* GetTransaction() const { return FTransaction; }
    const String& GetTableName() const { return FTableName; }
    void SetTableName(const String& value) { FTableName = value; }
    TCRLoaderColumns& GetColumns() { return FColumns; }
    bool GetQuoteNames() const { return FQuoteNames; }
    void SetQuoteNames(bool value) { FQuoteNames = value; }
    bool GetUseBlankValues() const { return FUseBlankValues; }
    void SetUseBlankValues(bool value) { FUseBlankValues = value; }
    bool GetSkipReadOnlyFieldDescs() const { return FSkipReadOnlyFieldDescs; }
    void SetSkipReadOnlyFieldDescs(bool value) { FSkipReadOnlyFieldDescs = value; }
    int32_t GetLastRow() const { return FLastRow; }
    int32_t GetLoadedRows() const { return FLoadedRows; }
    bool GetObjectReleaseNeeded() const { return FObjectReleaseNeeded; }

protected:
    virtual void FillColumn(TCRLoaderColumn* column, TFieldDesc* fieldDesc);
    virtual void DoPrepare() {}
    virtual void DoPutColumnData(int32_t /*col*/, int32_t /*row*/,
                                 const platform::Variant& /*value*/) {}
    // False when values may only be put from the driver's data-supplying event.
    virtual bool IsPutColumnDataAllowed() { return true; }
    // STableNameNotDefined for a blank table name.
    void CheckTableName() const;
    // A shared object in a by-reference Variant gains (or loses) one holder.
    void HoldObjectValue(const platform::Variant& value);
    void ReleaseObjectValue(const platform::Variant& value);

    TCRConnection* FConnection = nullptr;    // not owned
    TCRTransaction* FTransaction = nullptr;  // not owned
    String FTableName;
    TCRLoaderColumns FColumns;
    int32_t FLastRow = -1;  // 0-based row being filled
    int32_t FLoadedRows = 0;
    bool FSkipReadOnlyFieldDescs = true;
    bool FObjectReleaseNeeded = false;
    bool FQuoteNames = false;
    bool FUseBlankValues = true;

private:
    // Opens "SELECT * FROM <table> WHERE 1=0" and hands the open record set to visit; the
    // record set is closed and freed on every exit.
    template <class Visit>
    void QueryTable(Visit&& visit);
};

// ===========================================================================================
// Metadata
// ===========================================================================================

// The catalogue reader: each kind answers with FMemData laid out for it, one row per object,
// positioned before its first row. The base builds the kinds and restrictions lists; drivers
// answer the catalogue kinds through FRecordSet. The record set comes from the driver's
// CreateRecordSet in AfterConstruction.
class TCRMetaData : public platform::TObject {
    PLATFORM_CLASS(TCRMetaData, platform::TObject)
    PLATFORM_CREATE_ONLY

    TCRMetaData();
    ~TCRMetaData() override;
    // The record set (CreateRecordSet: no map rules, every row fetched, records in blocks)
    // and the two helpers.
    void AfterConstruction() override;

    // The store stays owned by the metadata object and is rebuilt by the next request.
    TData* GetMetaData(TCRConnection* connection, TCRTransaction* transaction,
                       const String& metaDataKind, platform::TStrings* restrictions);
    void GetMetaDataKindsList(platform::TStrings* list);
    void GetRestrictionsList(platform::TStrings* list, const String& metaDataKind);

    TMemData* GetMemData() const { return FMemData.get(); }
    TCRRecordSet* GetRecordSet() const { return FRecordSet.get(); }

protected:
    virtual std::unique_ptr<TCRRecordSet> CreateRecordSet() = 0;
    // kind is trimmed and lower-case; an unknown one raises SUnsupportedMetaDataKind.
    virtual TData* InternalGetMetaData(const String& kind, platform::TStrings* restrictions);
    virtual void CreateMetaDataKindsFields();
    // Sorted ignoring case; drivers add the kinds they answer.
    virtual void InternalGetMetaDataKindsList(platform::TStringList* list);
    virtual TData* GetMetaDataKinds();
    virtual void CreateRestrictionsFields();
    virtual void InternalGetRestrictionsList(platform::TStringList* list, const String& kind);
    // The restrictions of the kind named by METAINFO_NAME (or METADATA_NAME), else of every
    // kind listed.
    virtual TData* GetRestrictions(platform::TStrings* restrictions);
    virtual void CreateTablesFields();
    virtual TData* GetTables(platform::TStrings* restrictions) = 0;
    virtual void CreateColumnsFields();
    virtual TData* GetColumns(platform::TStrings* restrictions) = 0;
    virtual void CreateProceduresFields();
    virtual TData* GetProcedures(platform::TStrings* restrictions) = 0;
    virtual void CreateProcedureParametersFields();
    virtual TData* GetProcedureParameters(platform::TStrings* restrictions) = 0;
    virtual void CreateIndexesFields();
    virtual TData* GetIndexes(platform::TStrings* restrictions) = 0;
    virtual void CreateIndexColumnsFields();
    virtual TData* GetIndexColumns(platform::TStrings* restrictions) = 0;
    virtual void CreateConstraintsFields();
    virtual TData* GetConstraints(platform::TStrings* restrictions) = 0;
    virtual void CreateConstraintColumnsFields();
    // These raise SUnsupportedMetaDataKind in the base.
    virtual TData* GetConstraintColumns(platform::TStrings* restrictions);
    virtual TData* GetDatabases(platform::TStrings* restrictions);
    virtual void CreateDatabasesFields();
    virtual TData* GetDataTypes(platform::TStrings* restrictions);
    virtual TData* GetUsers(platform::TStrings* restrictions);
    virtual TData* GetRoles(platform::TStrings* restrictions);
    virtual TData* GetUDTs(platform::TStrings* restrictions);
    virtual TData* GetPackages(platform::TStrings* restrictions);
    // The text literal of a condition's value. A driver whose server reads escapes inside
    // literals escapes them here.
    virtual String ConditionLiteral(const String& value);

    // ----- For drivers
    // Appends a column to the layout being built; length counts only when positive.
    void AddField(const String& name, uint16_t dataType, int32_t length = 0);
    // The fields fromFields[i] of the record set's current record into toFields[i] of the
    // record being built; 1-based numbers, pair by pair.
    void CopyRecordValues(std::span<const int> fromFields, std::span<const int> toFields);
    // The trimmed, non-empty names of a comma-separated list in upper case, sorted without
    // duplicates; one empty entry when there is none.
    static void SplitNameList(const String& text, platform::TStringList* list);
    // Appends "column <op> 'value'" (after " AND " when whereText has conditions), or
    // "column IS NULL" for an empty value with addNull; nothing for a value that is empty
    // or normalises to empty without addNull.
    void AppendCondition(String& whereText, const String& columnName, const String& value,
                         bool addNull = false);
    // Value of a name=value restriction; empty without restrictions.
    static String RestrictionValue(const platform::TStrings* restrictions, const String& name);
    // Opens the store on the layout just built, ready to append records.
    void OpenResult();
    // The store positioned before its first row.
    TData* Result();

    // Declared in destruction order from the last: helpers go before what they work on.
    std::unique_ptr<TMemData> FMemData;
    std::unique_ptr<TDataHelper> FMemDataHelper;
    std::unique_ptr<TCRRecordSet> FRecordSet;
    std::unique_ptr<TDataHelper> FRecordSetHelper;
    String FOperator = u"=";

private:
    struct TFieldSpec {
        const char16_t* Name;
        uint16_t DataType;
        int32_t Length;
    };
    // Closes the store and replaces its layout with these columns.
    void SetLayout(std::initializer_list<TFieldSpec> fields);
    // One record per restriction name of kind, METADATA_NAME written as shownKind.
    void AppendRestrictions(const String& kind, const String& shownKind);
};

}  // namespace dal
