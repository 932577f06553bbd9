#pragma once

// The MySQL dialect of the statement generator: table reads with LIMIT or HANDLER, record
// counts that keep grouped and limited statements intact, TRUNCATE, row locks with
// FOR UPDATE or LOCK IN SHARE MODE, and TIMESTAMP conditions for quick refresh and row
// versions.

#include <cstdint>
#include <memory>

#include "driver/DASQLGenerator.h"
#include "platform/Text.h"

namespace dal {

enum TLockRecordTypeI { ilrImmediately = 0, ilrDelayed = 1 };

inline constexpr const char16_t* STimestampFieldRequired = u"Timestamp field required";

class TMySQLFieldDesc;

class TCustomMySQLGenerator : public TDASQLGenerator {
    PLATFORM_CLASS(TCustomMySQLGenerator, TDASQLGenerator)

    explicit TCustomMySQLGenerator(std::unique_ptr<TSQLGeneratorService> service);

    String GenerateTableSQL(const String& tableName, const String& orderFields) override;
    String GenerateRecCountSQL(bool useBaseSQL) override;
    String GenerateEmptyTableSQL(const String& tableName) override;
    String GenerateSmartFetchMetaInfoSQL() override;

    int32_t GetLimit() const { return FLimit; }
    void SetLimit(int32_t value) { FLimit = value; }
    int32_t GetOffset() const { return FOffset; }
    void SetOffset(int32_t value) { FOffset = value; }
    bool GetUseHandler() const { return FUseHandler; }
    void SetUseHandler(bool value) { FUseHandler = value; }
    const String& GetHandlerIndex() const { return FHandlerIndex; }
    void SetHandlerIndex(const String& value) { FHandlerIndex = value; }
    bool GetCheckRowVersion() const { return FCheckRowVersion; }
    void SetCheckRowVersion(bool value) { FCheckRowVersion = value; }
    TLockRecordTypeI GetLockRecordType() const { return FLockRecordType; }
    void SetLockRecordType(TLockRecordTypeI value) { FLockRecordType = value; }

protected:
    void AddFieldCondition(TDAParamsInfo& paramsInfo, WideStringBuilder& builder, int index,
                           TStatementType statementType, TCRFieldDesc* field) override;
    void GenerateLockSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& keyAndDataFields,
                         int index) override;
    void AddKeyCondition(TDAParamsInfo& paramsInfo, WideStringBuilder& builder, int index,
                         const TKeyAndDataFields& keyAndDataFields,
                         TStatementType statementType) override;
    // A row version condition reads the record's values into the text.
    bool UpdateTextFollowsChangesAndNulls() const override { return !FCheckRowVersion; }
    // A text row gives a FLOAT's value to six significant digits; a binary row, whole.
    bool ReadRounded(TFieldDesc* field) const override;
    void AddValueComparison(TDAParamsInfo& paramsInfo, WideStringBuilder& builder, int index,
                            TStatementType statementType, TCRFieldDesc* field, const String& name,
                            bool oldValue) override;

    int32_t FLimit = -1;
    int32_t FOffset = 0;
    bool FUseHandler = false;
    String FHandlerIndex;
    bool FCheckRowVersion = false;
    TLockRecordTypeI FLockRecordType = ilrImmediately;

private:
    // " LIMIT offset, count" with the largest count when no limit is set.
    String LimitClause() const;
    // Both ends speak protocol 4.1, so HANDLER ... OPEN and CLOSE may share one text.
    bool HandlerBatchAllowed() const;
    // The server has CAST(... AS FLOAT).
    bool FloatCastAllowed() const;
    // The TIMESTAMP column that marks a changed row; null when the table has none.
    TMySQLFieldDesc* ChangeMarker(const TKeyAndDataFields& keyAndDataFields) const;
};

}  // namespace dal
