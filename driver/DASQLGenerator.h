#pragma once

// The statement generator: the INSERT, UPDATE, DELETE, REFRESH and record-count statements
// of an edited record, written from the driver record set's updating table, key fields and
// data fields. Every value is a placeholder recorded in a TDAParamsInfo with its field, its
// old or new side and its place in the text, so that the updater can bind the record.

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/CRAccess.h"
#include "driver/CRAccessParams.h"
#include "driver/CRAccessSQLInfo.h"
#include "foundation/CLRClasses.h"
#include "platform/Exceptions.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

enum TStatementType {
    stQuery = 0,
    stInsert = 1,
    stUpdate = 2,
    stDelete = 3,
    stLock = 4,
    stRefresh = 5,
    stCustom = 6,
    stRefreshQuick = 7,
    stRefreshCheckDeleted = 8,
    stBatchUpdate = 9,
    stRecCount = 10,
};

inline constexpr const char16_t* STableInfoNameRequired = u"TableInfo name must be provided";
inline constexpr const char16_t* SBadStatementType = u"Bad statement type";
inline constexpr const char16_t* SKeyFieldsNotFound = u"Key fields not found";
inline constexpr const char16_t* SNoSQLStatement = u"No SQL statement provided";
inline constexpr const char16_t* SOnlySelectAllowed = u"Only SELECT statement is allowed";

class ESmartFetchError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// What the data-by-key statements of smart fetch are built from: the query cut where a
// condition goes, its parameters, and the key fields.
class TSmartFetchInfo : public platform::TObject {
    PLATFORM_CLASS(TSmartFetchInfo, platform::TObject)

    TSmartFetchInfo() = default;

    TDAParamsInfo& GetParamsInfo() { return FParamsInfo; }

    TFieldDescList KeyFieldDescs;  // not owning: descriptors of the record set
    String SqlBeforeWhere;
    String SqlAfterWhere;

protected:
    TDAParamsInfo FParamsInfo;
};

// The operations the record set itself asks of a generator.
class TSQLGenerator : public platform::TObject {
    PLATFORM_CLASS(TSQLGenerator, platform::TObject)

    TSQLGenerator() = default;

    virtual String GenerateTableSQL(const String& tableName, const String& orderFields) = 0;
    virtual String GenerateRecCountSQL(bool useBaseSQL) = 0;
    virtual String GenerateSelectValues(const String& valuesList) = 0;
    virtual String GenerateEmptyTableSQL(const String& tableName) = 0;
    virtual String GenerateSmartFetchMetaInfoSQL() = 0;
    virtual String GenerateSmartFetchKeyOnlySQL(const TFieldDescList& prefetchedFields) = 0;
    virtual String GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& smartFetchInfo,
                                                  TDAParamsInfo& paramsInfo, PItemHeader firstItem,
                                                  int rowCount) = 0;
    virtual void PrepareSmartFetchDataByKeySQL(const String& sql,
                                               TSmartFetchInfo& smartFetchInfo) = 0;
};

// What the generator needs of its dataset: the records being posted and its SQL texts. The
// component layer implements the abstract operations.
class TSQLGeneratorService : public platform::TObject {
    PLATFORM_CLASS(TSQLGeneratorService, platform::TObject)

    TSQLGeneratorService() = default;

    [[noreturn]] virtual void RaiseError(const String& message);
    virtual void* GetOldRecBuf() = 0;
    virtual void* GetNewRecBuf() = 0;
    virtual bool BlobFieldModified(TFieldDesc* /*field*/) { return false; }
    virtual platform::TObject* GetFieldObject(TFieldDesc* /*field*/) { return nullptr; }
    virtual TCRCommand* GetUpdateCommand() { return nullptr; }
    virtual String GetDBKeyList(const String& /*tableName*/, const String& /*indexName*/) {
        return String();
    }
    virtual bool ParamExists(const String& /*paramName*/) { return false; }
    virtual String BaseSQL() = 0;
    virtual String FinalSQL() = 0;
    virtual String FilterSQL() = 0;
};

class TDASQLGenerator : public TSQLGenerator {
    PLATFORM_CLASS(TDASQLGenerator, TSQLGenerator)

    // Takes the service.
    explicit TDASQLGenerator(std::unique_ptr<TSQLGeneratorService> service);
    ~TDASQLGenerator() override;

    // ----- The record set's operations
    String GenerateTableSQL(const String& tableName, const String& orderFields) override;
    String GenerateRecCountSQL(bool useBaseSQL) override;
    String GenerateSelectValues(const String& valuesList) override;
    String GenerateEmptyTableSQL(const String& tableName) override;
    String GenerateSmartFetchMetaInfoSQL() override;
    String GenerateSmartFetchKeyOnlySQL(const TFieldDescList& prefetchedFields) override;
    // The query with a condition that selects the rowCount records from firstItem on by
    // their keys; each key value becomes a parameter of the command as well.
    String GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& smartFetchInfo,
                                          TDAParamsInfo& paramsInfo, PItemHeader firstItem,
                                          int rowCount) override;
    // Cuts sql where the key condition goes; raises ESmartFetchError for a text that takes
    // none.
    void PrepareSmartFetchDataByKeySQL(const String& sql, TSmartFetchInfo& smartFetchInfo) override;

    // The statement of that type for the record set's updating table; empty without one,
    // for a derived table, and when no key or data field of it remains.
    // index >= 0 gives every parameter name the prefix "P_<index>_".
    virtual String GenerateSQL(TDAParamsInfo& paramsInfo, TStatementType statementType,
                               bool modifiedFieldsOnly, int index = -1);
    String GenerateSQLforUpdTable(TDAParamsInfo& paramsInfo, TCRTableInfo* updatingTableInfo,
                                  const TKeyAndDataFields& keyAndDataFields,
                                  TStatementType statementType, bool modifiedFieldsOnly,
                                  int index = -1);
    // Where the parameter's builder starts in the joined statement.
    int GetParamOffset(const TDAParamInfo* paramInfo) const;
    // The field position of a refresh alias "_<n>"; -1 for any other name.
    virtual int DecodeFieldIndex(const String& fieldName) const;
    // The replacement of a text's ORDER BY clause, for server generators.
    String SetOrderByText(const String& sql, const String& orderBy) const;

    // Whether the record's value of the field differs between the two buffers.
    virtual bool FieldModified(TFieldDesc* field, void* oldRecBuf, void* newRecBuf);

    static constexpr const char16_t* IndexedPrefix = u"P_";

    TSQLGeneratorService* GetService() const { return FService.get(); }
    void SetIRecordSet(TCRRecordSet* value);
    const String& GetKeySequence() const { return FKeySequence; }
    void SetKeySequence(const String& value) { FKeySequence = value; }
    void SetDesignMode(bool value) { FDesignMode = value; }
    void SetDMLRefresh(bool value) { FDMLRefresh = value; }
    virtual bool GetSubstituteParamName() const { return FSubstituteParamName; }
    void SetSubstituteParamName(bool value) { FSubstituteParamName = value; }
    const String& GetRefreshSQLFields() const { return FRefreshSQLFields; }
    bool GetIsUsedIndexNameForFields() const { return FIsUsedIndexNameForFields; }

protected:
    virtual void Clear();
    virtual bool FieldIsNull(TFieldDesc* field, bool oldValue, void* oldRecBuf, void* newRecBuf);
    virtual bool FieldIsNull(TFieldDesc* field, bool oldValue);
    virtual bool FieldModified(TFieldDesc* field);
    virtual String GetFieldTableName(TCRFieldDesc* field);
    virtual String IndexToAlias(int index) const;
    virtual int MaxParamNameLength() const { return INT_MAX; }
    virtual String ParamPrefix() const { return u":"; }
    virtual String SubstitutedParamText() const { return u"?"; }
    virtual void AddFieldParam(TDAParamsInfo& paramsInfo, WideStringBuilder& builder,
                               TCRFieldDesc* field, int index, bool oldValue,
                               TParamDirection direction, TStatementType statementType,
                               bool addUnconditionally = false);
    virtual void AddFieldToInsertSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, int index);
    virtual void AddFieldToUpdateSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* field, int index);
    virtual void AddFieldToRefreshSQL(TCRFieldDesc* field);
    virtual void AddFieldCondition(TDAParamsInfo& paramsInfo, WideStringBuilder& builder, int index,
                                   TStatementType statementType, TCRFieldDesc* field);
    // The comparison of a condition's field, named as the statement names it, with its value.
    virtual void AddValueComparison(TDAParamsInfo& paramsInfo, WideStringBuilder& builder,
                                    int index, TStatementType statementType, TCRFieldDesc* field,
                                    const String& name, bool oldValue);
    // Whether a condition finds the field's value by IS NULL: not for a Null the record holds
    // in place of a value the server sent (a zero date read as Null), which is found by that
    // value.
    bool ConditionIsNull(TFieldDesc* field, bool oldValue);
    virtual void GenerateInsertSQL(TDAParamsInfo& paramsInfo,
                                   const TKeyAndDataFields& keyAndDataFields,
                                   bool modifiedFieldsOnly, int index);
    virtual void GenerateUpdateSQL(TDAParamsInfo& paramsInfo,
                                   const TKeyAndDataFields& keyAndDataFields,
                                   bool modifiedFieldsOnly, int index);
    virtual void GenerateDeleteSQL(TDAParamsInfo& paramsInfo,
                                   const TKeyAndDataFields& keyAndDataFields, int index);
    // Server generators write it; the base has none.
    virtual void GenerateLockSQL(TDAParamsInfo& /*paramsInfo*/,
                                 const TKeyAndDataFields& /*keyAndDataFields*/, int /*index*/) {}
    virtual void GenerateRefreshSelectSQL(const TKeyAndDataFields& keyAndDataFields);
    virtual void GenerateRefreshFromSQL();
    virtual void GenerateRefreshSQL(TDAParamsInfo& paramsInfo,
                                    const TKeyAndDataFields& keyAndDataFields);
    virtual void GenerateRefreshQuickSQL(TDAParamsInfo& paramsInfo,
                                         const TKeyAndDataFields& keyAndDataFields);
    virtual void GenerateRefreshCheckDeletedSQL(const TKeyAndDataFields& keyAndDataFields);
    virtual void AddKeyCondition(TDAParamsInfo& paramsInfo, WideStringBuilder& builder, int index,
                                 const TKeyAndDataFields& keyAndDataFields,
                                 TStatementType statementType);
    // Whether an UPDATE text depends on the record only through which data fields changed
    // and which fields of its key condition were Null, so that one text serves every record
    // alike. A dialect that writes more of the record into the condition says no.
    virtual bool UpdateTextFollowsChangesAndNulls() const { return true; }
    // Whether the record may hold the field's value rounded from what the server holds, as
    // a text row gives some types: an UPDATE of every field then leaves it out unless edited,
    // so that the server keeps its value.
    virtual bool ReadRounded(TFieldDesc* /*field*/) const { return false; }

    const TSQLInfo& SQLInfo() const;
    const TSQLParserClass* ParserClass() const;
    bool QuoteNames() const;
    bool RefreshThroughBaseSQL() const;
    bool ReadsSeveralTables() const;
    String NormalizedTableName() const;
    String GetFieldNameForSQL(TCRFieldDesc* field, bool qualify) const;
    // A key field as a select list names it: qualified, and aliased to its field name when the
    // server's name differs.
    String KeyFieldForSelect(TCRFieldDesc* field) const;
    void* OldRecBuf();
    void* NewRecBuf();
    // Puts text around the condition already in FCondSB: the head before it and the rest
    // after it, as adding the condition to sql's WHERE clause places it.
    void WrapConditionInto(const String& sql, const String& lead);
    // The command's descriptor of a key value of smart fetch, holding the record's value.
    void AddKeyParamDesc(TDAParamInfo* paramInfo, TCRFieldDesc* field, void* rec);

    std::unique_ptr<TSQLGeneratorService> FService;
    TCRRecordSet* FIRecordSet = nullptr;  // not owned: the dataset's record set
    TCRCommand* FICommand = nullptr;      // not owned: the record set's command
    TCRTableInfo* FTableInfo = nullptr;   // not owned: the updating table of this generation
    String FKeySequence;
    WideStringBuilder FHeaderSB{100};
    WideStringBuilder FFldSB{100};
    WideStringBuilder FMiddleSB{100};
    WideStringBuilder FFldParamSB{100};
    WideStringBuilder FCondSB{100};
    WideStringBuilder FFooterSB{100};
    void* FOldRecBuf = nullptr;  // not owned: the service's, for this generation
    void* FNewRecBuf = nullptr;  // not owned: the service's, for this generation
    bool FDesignMode = false;
    bool FDMLRefresh = false;
    bool FSubstituteParamName = true;
    String FRefreshSQLFields;
    bool FIsUsedIndexNameForFields = false;
    // The command's QuoteNames while a statement is generated; -1 outside.
    int FQuoteNamesOfStatement = -1;
    // The last table name normalised, and what it was normalised from.
    struct TNormalizedName {
        String from;
        bool quoted = false;
        const TSQLInfo* info = nullptr;
        String text;
    };
    mutable TNormalizedName FNormalizedName;

private:
    // The last UPDATE text and its placeholders, with everything it was made from: the
    // record set's descriptors (by version), the table, the settings, and one bit per data
    // field (changed) and per field of the key condition (old value Null).
    struct TKeptUpdate {
        struct Param {
            TCRFieldDesc* FieldDesc = nullptr;
            bool Old = false;
            String ParamName;
            TParamDirection ParamType = pdUnknown;
            int32_t StartPosition = 0;
            int32_t EndPosition = 0;
        };
        uint64_t FieldDescsVersion = 0;  // 0: nothing kept
        TCRRecordSet* RecordSet = nullptr;
        TCRTableInfo* Table = nullptr;
        String TableName;
        bool ModifiedFieldsOnly = false;
        bool SubstituteParamName = false;
        bool QuoteNames = false;
        bool DesignMode = false;
        std::vector<bool> Bits;
        String Text;
        std::vector<Param> Params;
    };
    // The bits of the record that an UPDATE text of these fields depends on.
    void UpdateTextBits(const TKeyAndDataFields& keyAndDataFields, bool modifiedFieldsOnly,
                        std::vector<bool>& bits);
    TKeptUpdate FKeptUpdate;
    std::vector<bool> FBitsScratch;
};

}  // namespace dal
