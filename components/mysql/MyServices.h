#pragma once

// The MySQL dataset updater and service: the auto-increment value comes from the last insert
// id, returned rows are read as a result row, TIMESTAMP columns drive the quick refresh,
// date-time comparisons ignore fractions below a second, column defaults come from the
// server's catalogue and numeric fields get the ranges of their column types.

#include <cstdint>
#include <memory>
#include <vector>

#include "components/access/DBAccessDataSetService.h"
#include "components/access/DBAccessFieldTypes.h"
#include "components/access/DBAccessUpdater.h"
#include "platform/Fields.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

class TMySQLFieldDesc;
class TCustomMyDataSetService;

// Numbered properties of the MySQL service.
inline constexpr int prCheckRowVersion = 101;
inline constexpr int prLockType = 102;
inline constexpr int prAutoIncReadOnly = 103;
inline constexpr int prSaveBlobsAsHex = 114;

// How the server reports a column's default.
enum class TMyDefaultForm {
    // The value itself; "CURRENT_TIMESTAMP" stands for the current moment.
    Value,
    // SQL: a text in single quotes with inner quotes doubled, NULL for none, an expression
    // such as current_timestamp(3) as it stands.
    SQL,
};

// The catalogue's default of a column as a field's DefaultExpression: a value in single
// quotes, an expression unquoted, or empty for none. A date or time field whose default is
// no valid value of its column type gets none; a TIME default with more than three hour
// digits raises SWrongTimeFormat with fieldName.
String MyDefaultExpression(const String& reported, TMyDefaultForm form,
                           platform::TFieldType fieldType, const TMySQLFieldDesc& desc,
                           const String& fieldName);

// Whether a server of this kind and version reports column defaults as SQL.
bool MyServerReportsDefaultsAsSQL(bool isMariaDB, int major, int minor, int release);

// The field types of MySQL datasets: a date-time field of a TIME column stays a time.
class TCustomMyFieldTypeMap : public TDAFieldTypeMap {
public:
    // The process-wide map, made on first use.
    static const TCustomMyFieldTypeMap* Instance();
    uint16_t GetDataType(platform::TFieldType fieldType, uint16_t subDataType) const override;
};

class TCustomMyDataSetUpdater : public TDADataSetUpdater {
    PLATFORM_CLASS(TCustomMyDataSetUpdater, TDADataSetUpdater)

    // The service must be a TCustomMyDataSetService.
    explicit TCustomMyDataSetUpdater(TDataSetService* owner);

    // MySQL has no output parameters: returned values come back as a row.
    bool ReturnedValuesAsRow() override { return true; }
    // The connection's last insert id; 0 means the statement made none.
    bool GetIdentityFieldValue(platform::Variant& value) override;
    // Update queries read their rows at once, on the connection's own session.
    void CheckUpdateQuery(TStatementType statementType) override;
    void SetUpdateQueryOptions(TStatementType statementType) override;
    void PrepareUpdateSQL(const String& sql, TStatementTypes statementTypes,
                          bool generate) override;
    bool IsRefreshQuickField(TFieldDesc* fieldDesc) override;
    void SaveMaxRefreshQuickValue(TFieldDesc* fieldDesc, const platform::Variant& value) override;
    // Also equal: two moments of the same minute less than a second apart, since DATETIME
    // and TIMESTAMP columns without fractions drop the local value's milliseconds.
    bool IsEqualValues(const platform::Variant& value1, const platform::Variant& value2) override;

protected:
    TCustomMyDataSetService* FDataSetService;  // not owned: the service owns this updater
};

inline constexpr const char16_t* SOpenNextPrepared = u"Cannot OpenNext if statement is Prepared";
inline constexpr const char16_t* SOpenNextFetchAll =
    u"OpenNext is not compatible with FetchAll = True";

class TCustomMyDataSetService : public TDADataSetService {
    PLATFORM_CLASS(TCustomMyDataSetService, TDADataSetService)

    explicit TCustomMyDataSetService(TMemDataSet* dataSet);

    void SetUpdater(TDataSetUpdater* value) override;
    TCustomMyDataSetUpdater* GetMyUpdater() const { return FUpdater; }
    // prCheckRowVersion, prLockType, prAutoIncReadOnly and prSaveBlobsAsHex; others go to
    // the generic service.
    bool SetProp(int prop, const platform::Variant& value) override;
    bool GetProp(int prop, platform::Variant& value) override;

    void InitCursor() override;
    // The table's alias (or name) normalised as a MySQL name, a point and the column.
    void SetFieldOrigin(platform::TField* field, TCRFieldDesc* fieldDesc) override;
    // The updating table's column defaults from the catalogue.
    void FillFieldsDefaultValues() override;
    // The range of the field's MySQL column type.
    void SetFieldRange(platform::TFieldDef* fieldDef) override;
    bool CanModify() override;
    // The server's count of the statement's rows while they are fetched on demand, by
    // SQLRecCount or the generated count.
    int GetRecCount() override;
    // ----- XML export: auto-increment columns are never null, TIMESTAMP columns are row
    // versions, and BLOB values go as text unless SaveBlobsAsHex.
    void WriteFieldDataType(platform::TField* field, TFieldDesc* fieldDesc, XmlTextWriter& writer,
                            const String& alias) override;
    void WriteFieldAttributes(platform::TField* field, TFieldDesc* fieldDesc, XmlTextWriter& writer,
                              const String& alias) override;
    void GetFieldXMLValue(platform::TField* field, TFieldDesc* fieldDesc, String& value) override;
    void BreakExec() override;
    bool InGetRecCount() override { return FInGetRecCount; }
    // Opens the statement's next result in place of the current one; false when there is
    // none. The further results wait on the link, so the rows are fetched on demand.
    bool OpenNext() override;

protected:
    TDataSetUpdater* CreateDataSetUpdater() override { return new TCustomMyDataSetUpdater(this); }
    std::unique_ptr<TDASQLGenerator> CreateSQLGenerator() override;

    TCustomMyDataSetUpdater* FUpdater = nullptr;  // not owned: the base service owns it
    bool FInGetRecCount = false;
    bool FAutoIncrementReadOnly = true;
    bool FSaveBlobsAsHex = true;

private:
    // SetFieldOrigin's last table name, normalised.
    const TSQLInfo* fOriginInfo = nullptr;  // not owned: the process-wide MySQL name rules
    String fOriginTable, fOriginTableNormalized;
    // The table whose name the normalised one was checked against in the running InitCursor
    // pass; null outside of one, where every call checks.
    const TCRTableInfo* fOriginTableChecked = nullptr;  // not owned: the record set's
    // Counts the changes of fOriginTableNormalized: a kept origin of the same count begins
    // with it.
    uint64_t fOriginTableVersion = 0;
    struct KeptOrigin {
        uint64_t TableVersion = 0;
        String Origin;
    };
    std::vector<KeptOrigin> fKeptOrigins;  // by column number, less one
};

}  // namespace dal
