#pragma once

// The data type mapping unit: the registry of server data types, the map rules that show a
// column under another internal type, the converter registry with its calling frame, and
// the routines the value converters share.
//
// Sections:
//   1. Exceptions and conversion status texts
//   2. Server type registry
//   3. Map rules
//   4. Converter registry
//   5. Shared conversion routines
// Files: CRDataTypeMap.cpp (1-3), CRDataTypeMapConverters.cpp (4),
// CRDataTypeMapRoutines.cpp (5).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/CRTypes.h"
#include "foundation/MemData.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Objects.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Text.h"

namespace dal {

using platform::String;
using platform::StringView;

// ===========================================================================================
// 1. Exceptions and conversion status texts
// ===========================================================================================

// Validation hands these out as objects; Raise throws one by its own class, so a caller
// holding the base pointer does not slice it.
class EDataTypeMappingError : public platform::Exception {
public:
    EDataTypeMappingError() : platform::Exception(u"Unexpected data type mapping error") {}
    using platform::Exception::Exception;
    const char* ClassName() const override { return "EDataTypeMappingError"; }
    [[noreturn]] virtual void Raise() const { throw *this; }
};

#define DAL_DECLARE_MAPPING_ERROR(Name)                           \
    class Name : public EDataTypeMappingError {                   \
    public:                                                       \
        using EDataTypeMappingError::EDataTypeMappingError;       \
        const char* ClassName() const override { return #Name; }  \
        [[noreturn]] void Raise() const override { throw *this; } \
    }

DAL_DECLARE_MAPPING_ERROR(EInvalidMapRuleExpression);
DAL_DECLARE_MAPPING_ERROR(EUnsupportedDataTypeMapping);
DAL_DECLARE_MAPPING_ERROR(EInvalidDBTypeMapping);
DAL_DECLARE_MAPPING_ERROR(EInvalidFieldTypeMapping);
DAL_DECLARE_MAPPING_ERROR(EDataMappingError);

#undef DAL_DECLARE_MAPPING_ERROR

constexpr int ConvertStatusCount = csInvalidNumericValue + 1;

// The texts of the conversion statuses; %s stands for the value as text.
const std::array<String, ConvertStatusCount>& ConvertStatusMessages();
const String& ConvertStatusMessage(TConvertStatus status);

// "Field: <name>" CR LF and the status text with the value in place of %s.
String DataMappingErrorText(const String& fieldName, TConvertStatus status,
                            const String& valueText);

// ===========================================================================================
// 2. Server type registry
// ===========================================================================================

// A server data type id is provider * 100 + n; the hundreds name the server family.
inline uint16_t DBProviderOf(uint16_t dbType) {
    return uint16_t(dbType / 100 * 100);
}

class TDBTypeInfo : public platform::TObject {
    PLATFORM_CLASS(TDBTypeInfo, platform::TObject)

    TDBTypeInfo(uint16_t dbType, const String& name, bool length, bool scale)
        : FDBType(dbType), FName(name), FLength(length), FScale(scale) {}

    uint16_t GetDBType() const { return FDBType; }
    const String& GetName() const { return FName; }
    bool GetLength() const { return FLength; }
    bool GetScale() const { return FScale; }
    uint16_t GetDBProvider() const { return DBProviderOf(FDBType); }

private:
    uint16_t FDBType;
    String FName;
    bool FLength;
    bool FScale;
};

class TDBTypeInfos : public platform::TObject {
    PLATFORM_CLASS(TDBTypeInfos, platform::TObject)

    TDBTypeInfos() = default;

    // A second registration of an id is ignored: the first one stays.
    void Add(uint16_t dbType, const String& name, bool length, bool scale);
    void Delete(int index) { FTypeInfos.Delete(index); }
    void Clear() { FTypeInfos.Clear(); }
    int Count() const { return FTypeInfos.Count(); }
    TDBTypeInfo* GetTypeInfo(int index) const {
        return static_cast<TDBTypeInfo*>(FTypeInfos.Items(index));
    }

    TDBTypeInfo* FindTypeInfo(uint16_t dbType) const;
    // Blanks around the name are ignored and case is folded; provider 0 searches all.
    TDBTypeInfo* FindTypeInfo(StringView name, uint16_t dbProvider) const;

    // The failure of the DB part of a rule, or null when it is valid. Raises nothing: the
    // caller raises the object or drops it.
    std::unique_ptr<EDataTypeMappingError> Check(uint16_t dbType, int32_t lengthMin,
                                                 int32_t lengthMax, int32_t scaleMin,
                                                 int32_t scaleMax, bool isDBTypeRequired) const;

private:
    TCRObjectList FTypeInfos;
};

// The process-wide registry, built empty on first use; drivers register their types in it.
TDBTypeInfos& DBTypeInfos();

// ===========================================================================================
// 3. Map rules
// ===========================================================================================

class TMapRules;
class TConverterManager;
class TOnDemandConverter;

class TMapRule : public platform::TPersistent {
    PLATFORM_CLASS(TMapRule, platform::TPersistent)

    // With a collection the rule is appended to it, and the collection owns it.
    explicit TMapRule(TMapRules* collection = nullptr);
    ~TMapRule() override;

    TMapRules* GetCollection() const { return fCollection; }
    int GetIndex() const;
    platform::TPersistent* GetOwner() const override;

    const String& GetFieldName() const { return fFieldName; }
    void SetFieldName(const String& value) { fFieldName = value; }
    uint16_t GetDBType() const { return FDBType; }
    void SetDBType(uint16_t value) { FDBType = value; }
    int32_t GetDBLengthMin() const { return fDBLengthMin; }
    void SetDBLengthMin(int32_t value) { fDBLengthMin = value; }
    int32_t GetDBLengthMax() const { return fDBLengthMax; }
    void SetDBLengthMax(int32_t value) { fDBLengthMax = value; }
    int32_t GetDBScaleMin() const { return fDBScaleMin; }
    void SetDBScaleMin(int32_t value) { fDBScaleMin = value; }
    int32_t GetDBScaleMax() const { return fDBScaleMax; }
    void SetDBScaleMax(int32_t value) { fDBScaleMax = value; }
    int32_t GetFieldLength() const { return fFieldLength; }
    void SetFieldLength(int32_t value) { fFieldLength = value; }
    int32_t GetFieldScale() const { return fFieldScale; }
    void SetFieldScale(int32_t value) { fFieldScale = value; }
    const String& GetFormat() const { return fFormat; }
    void SetFormat(const String& value) { fFormat = value; }
    bool GetIgnoreErrors() const { return fIgnoreErrors; }
    void SetIgnoreErrors(bool value) { fIgnoreErrors = value; }
    uint16_t GetDBProvider() const { return DBProviderOf(FDBType); }

protected:
    // Into another rule: every field of the rule. Any other destination stays untouched.
    void AssignTo(platform::TPersistent* dest) const override;
    void CopyRuleTo(TMapRule* dest) const;

private:
    friend class TMapRules;

    TMapRules* fCollection = nullptr;
    String fFieldName;
    uint16_t FDBType = 0;
    int32_t fDBLengthMin = -1;
    int32_t fDBLengthMax = -1;
    int32_t fDBScaleMin = -1;
    int32_t fDBScaleMax = -1;
    int32_t fFieldLength = -1;
    int32_t fFieldScale = -1;
    String fFormat;
    bool fIgnoreErrors = false;
};

class TCRMapRule : public TMapRule {
    PLATFORM_CLASS(TCRMapRule, TMapRule)

    explicit TCRMapRule(TMapRules* collection = nullptr) : TMapRule(collection) {}

    uint16_t GetDataType() const { return FDataType; }
    void SetDataType(uint16_t value) { FDataType = value; }

protected:
    void AssignTo(platform::TPersistent* dest) const override;

private:
    uint16_t FDataType = dtUnknown;
};

// A collection of rules in order; it owns them.
class TMapRules : public platform::TPersistent {
    PLATFORM_CLASS(TMapRules, platform::TPersistent)

    TMapRules() = default;
    ~TMapRules() override;

    int Count() const { return static_cast<int>(FItems.size()); }
    TMapRule* GetItems(int index) const;  // EListError out of range
    // Copies the value into the rule at the index.
    void SetItems(int index, TMapRule* value);
    // A new rule of the collection's item class, appended.
    TMapRule* Add();
    void Delete(int index);
    void Clear();
    // Replaces the rules by copies of the source's.
    void Assign(const platform::TPersistent* source) override;

protected:
    virtual TMapRule* NewItem() { return new TMapRule(); }
    // After a rule left the collection (deleted, cleared, moved away).
    virtual void Update() {}

private:
    friend class TMapRule;
    void Attach(TMapRule* rule);
    void Detach(TMapRule* rule);

    std::vector<TMapRule*> FItems;
};

class TCRMapRules : public TMapRules {
    PLATFORM_CLASS(TCRMapRules, TMapRules)

    TCRMapRules() = default;

    TCRMapRule* GetItems(int index) const {
        return static_cast<TCRMapRule*>(TMapRules::GetItems(index));
    }
    void SetItems(int index, TCRMapRule* value) { TMapRules::SetItems(index, value); }

    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }
    bool GetIgnoreInvalidRules() const { return FIgnoreInvalidRules; }
    void SetIgnoreInvalidRules(bool value) { FIgnoreInvalidRules = value; }

    // The driver's converter manager; the base class has none and fails an assertion.
    virtual TConverterManager* GetConverterManager() const;

    // Validates and appends a rule. An invalid rule raises EInvalidDBTypeMapping, or with
    // IgnoreInvalidRules is skipped and the result is null.
    TCRMapRule* AddRule(const String& fieldName, uint16_t dbType, int32_t dbLengthMin,
                        int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax,
                        uint16_t dataType, int32_t fieldLength, int32_t fieldScale,
                        bool ignoreErrors, const String& format);

    TCRMapRule* DetectFieldNameMapRule(StringView fieldName, uint16_t dbType, int32_t dbLength,
                                       int32_t dbScale) const;
    TCRMapRule* DetectDBTypeMapRule(uint16_t dbType, int32_t dbLength, int32_t dbScale) const;

    // The DB type must equal the rule's; a length or scale of -1 passes its bounds.
    static bool RuleMatches(const TMapRule* rule, uint16_t dbType, int32_t dbLength,
                            int32_t dbScale);

protected:
    TMapRule* NewItem() override { return new TCRMapRule(); }
    // The format a rule without one gets for its data type.
    String ResolveRuleFormat(uint16_t dataType) const;

private:
    bool FEnabled = true;
    bool FIgnoreInvalidRules = false;
};

// The rule of a field, first hit wins: own rules by name, the connection's by name, own by
// DB type, the connection's by DB type. Either collection may be null.
TCRMapRule* FindFieldMapRule(const TCRMapRules* ownRules, const TCRMapRules* connectionRules,
                             StringView fieldName, uint16_t dbType, int32_t dbLength,
                             int32_t dbScale);

// A rule that would leave the field as it is: the stored type (a dtAStr rule also counts
// for dtExtAStr, dtWStr for dtExtWStr) with the DB length and scale or none.
bool MapRuleChangesNothing(const TCRMapRule* rule, uint16_t storedDataType, int32_t dbLength,
                           int32_t dbScale);
// A rule to the field's own type that asks for the field's own size (text, binary and BCD
// types) or for any other type at all.
bool MapRuleMatchesField(const TCRMapRule* rule, uint16_t fieldDataType, int32_t fieldLength,
                         int32_t fieldScale);

// The length and scale of a mapped field; the converter may be null.
int32_t MappedFieldLength(const TCRMapRule* rule, const TOnDemandConverter* converter,
                          int32_t fieldLength);
int32_t MappedFieldScale(const TCRMapRule* rule, const TOnDemandConverter* converter,
                         int32_t fieldScale);

// ===========================================================================================
// 4. Converter registry
// ===========================================================================================

// A mapped length or scale from the stored one; null when there is no calculator.
using TCalcSizeFunc = int32_t (*)(int32_t value);
// Converts one value under the calling frame below; null while its family is not linked.
using TConvertProcedure = TConvertStatus (*)(TConvertInfo& convertInfo);

class TSizeConverters {
public:
    static int32_t CopySize(int32_t value) { return value; }
    static int32_t SizeX2(int32_t value) { return 2 * value; }
    static int32_t SizeDiv2(int32_t value) { return value / 2; }
    static int32_t Size0(int32_t) { return 0; }
    static int32_t Size20(int32_t) { return 20; }
    static int32_t Size32(int32_t) { return 32; }
    static int32_t GuidSize(int32_t) { return 38; }
};

// Tells a driver to fetch a column of a DB type, within the length and scale ranges, that a
// rule shows as DestDataType, straight into InternalDataType.
class TFetchConverter : public platform::TObject {
    PLATFORM_CLASS(TFetchConverter, platform::TObject)

    TFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin,
                    int32_t dbScaleMax, uint16_t destDataType, uint16_t internalDataType,
                    TCalcSizeFunc calcLength = nullptr, TCalcSizeFunc calcScale = nullptr);

    uint16_t GetDBType() const { return FDBType; }
    int32_t GetDBLengthMin() const { return fDBLengthMin; }
    int32_t GetDBLengthMax() const { return fDBLengthMax; }
    int32_t GetDBScaleMin() const { return fDBScaleMin; }
    int32_t GetDBScaleMax() const { return fDBScaleMax; }
    uint16_t GetDestDataType() const { return fDestDataType; }
    uint16_t GetInternalDataType() const { return fInternalDataType; }
    TCalcSizeFunc GetCalcLength() const { return fCalcLength; }
    TCalcSizeFunc GetCalcScale() const { return fCalcScale; }

private:
    uint16_t FDBType;
    int32_t fDBLengthMin, fDBLengthMax, fDBScaleMin, fDBScaleMax;
    uint16_t fDestDataType;
    uint16_t fInternalDataType;
    TCalcSizeFunc fCalcLength;
    TCalcSizeFunc fCalcScale;
};

// Converts one value between the stored type (source) and the shown type (destination).
class TOnDemandConverter : public platform::TObject {
    PLATFORM_CLASS(TOnDemandConverter, platform::TObject)

    TOnDemandConverter(uint16_t sourceDataType, uint16_t destDataType,
                       TConvertProcedure getDataConverter, TConvertProcedure putDataConverter,
                       TCalcSizeFunc calcLength = nullptr, TCalcSizeFunc calcScale = nullptr);

    uint16_t GetSourceDataType() const { return fSourceDataType; }
    void SetSourceDataType(uint16_t value) { fSourceDataType = value; }
    uint16_t GetDestDataType() const { return fDestDataType; }
    void SetDestDataType(uint16_t value) { fDestDataType = value; }
    TCalcSizeFunc GetCalcLength() const { return fCalcLength; }
    TCalcSizeFunc GetCalcScale() const { return fCalcScale; }
    TConvertProcedure GetGetDataConverter() const { return fGetDataConverter; }
    TConvertProcedure GetPutDataConverter() const { return fPutDataConverter; }

    TOnDemandConverter* Clone() const;

    // Stored to shown and back. A procedure whose family is not linked fails an assertion
    // instead of jumping through null.
    TConvertStatus GetData(TConvertInfo& convertInfo) const;
    TConvertStatus PutData(TConvertInfo& convertInfo) const;

private:
    uint16_t fSourceDataType;
    uint16_t fDestDataType;
    TConvertProcedure fGetDataConverter;
    TConvertProcedure fPutDataConverter;
    TCalcSizeFunc fCalcLength;
    TCalcSizeFunc fCalcScale;
};

struct TConverterDictionaryItem {
    int32_t HashCode = 0;  // 0: empty slot
    platform::TObject* Value = nullptr;
};

// Open addressing with linear probing, never more than half full; owns its converters.
class TConverterDictionary : public platform::TObject {
    PLATFORM_CLASS(TConverterDictionary, platform::TObject)

    TConverterDictionary() = default;
    // "List capacity out of bounds" for a negative capacity.
    explicit TConverterDictionary(int32_t capacity);
    ~TConverterDictionary() override;

    // The stored code of a key: never 0.
    static int32_t GetHashCode(uint16_t a, uint16_t b);

    int32_t Count() const { return FCount; }
    int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }
    void Clear();

protected:
    virtual void Rehash(int32_t newCapacity);
    void SetCapacity(int32_t value);
    // Stores the value under the code unless `same` finds an equal one in the probe
    // sequence ("List does not allow duplicates").
    template <class Same>
    void AddItem(int32_t hashCode, platform::TObject* value, Same same);
    template <class Match>
    platform::TObject* FindItem(int32_t hashCode, Match match) const;

    std::vector<TConverterDictionaryItem> FItems;
    int32_t FCount = 0;
    int32_t FGrowThreshold = 0;
};

class TFetchConverterDictionary : public TConverterDictionary {
    PLATFORM_CLASS(TFetchConverterDictionary, TConverterDictionary)

    using TConverterDictionary::TConverterDictionary;

    void Add(TFetchConverter* converter);
    TFetchConverter* FindItem(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                              uint16_t destDataType) const;
};

class TOnDemandConverterDictionary : public TConverterDictionary {
    PLATFORM_CLASS(TOnDemandConverterDictionary, TConverterDictionary)

    using TConverterDictionary::TConverterDictionary;

    void Add(TOnDemandConverter* converter);
    TOnDemandConverter* FindItem(uint16_t sourceDataType, uint16_t destDataType) const;
    // Adds a copy, with the source type `toDataType`, of every converter from `fromDataType`.
    void Clone(uint16_t fromDataType, uint16_t toDataType);
};

// The converters of one driver. The constructor registers the on-demand matrix between the
// internal types; a driver's manager adds its fetch converters and default formats.
class TConverterManager : public platform::TObject {
    PLATFORM_CLASS(TConverterManager, platform::TObject)

    TConverterManager();
    ~TConverterManager() override;

    virtual String DefaultDateFormat() const { return String(); }
    virtual String DefaultTimeFormat() const { return String(); }
    virtual String DefaultDateTimeFormat() const { return String(); }
    virtual uint16_t GetDBProvider() const { return 0; }

    void AddFetchConverter(TFetchConverter* fetchConverter);
    void AddFetchConverter(uint16_t dbType, uint16_t requiredDataType);
    void AddFetchConverter(uint16_t dbType, uint16_t requiredDataType, uint16_t destDataType,
                           TCalcSizeFunc calcLength = nullptr, TCalcSizeFunc calcScale = nullptr);
    void AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                           int32_t dbScaleMin, int32_t dbScaleMax, uint16_t requiredDataType);
    void AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                           int32_t dbScaleMin, int32_t dbScaleMax, uint16_t requiredDataType,
                           uint16_t destDataType, TCalcSizeFunc calcLength = nullptr,
                           TCalcSizeFunc calcScale = nullptr);
    void ClearFetchMappers() { FFetchConverters->Clear(); }

    void AddOnDemandConverter(TOnDemandConverter* onDemandConverter);
    void AddOnDemandConverter(uint16_t sourceType, uint16_t destType,
                              TConvertProcedure getDataConverter,
                              TConvertProcedure putDataConverter,
                              TCalcSizeFunc calcLength = nullptr,
                              TCalcSizeFunc calcScale = nullptr);
    void ClearOnDemandConverters() { FOnDemandConverters->Clear(); }
    void CloneOnDemandConverters(uint16_t fromDataType, uint16_t toDataType);

    TFetchConverter* DetectFetchConverter(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                          uint16_t destDataType) const;
    TOnDemandConverter* DetectOnDemandConverter(uint16_t sourceDataType,
                                                uint16_t destDataType) const;

    const TFetchConverterDictionary& FetchConverters() const { return *FFetchConverters; }
    const TOnDemandConverterDictionary& OnDemandConverters() const { return *FOnDemandConverters; }

    // The names of the Get and Put procedures the matrix gives a pair ("Int8ToAStr"); empty
    // when the pair has no converter.
    static std::string GetProcedureName(uint16_t sourceType, uint16_t destType);
    static std::string PutProcedureName(uint16_t sourceType, uint16_t destType);

private:
    void RegisterMatrix();

    TFetchConverterDictionary* FFetchConverters;
    TOnDemandConverterDictionary* FOnDemandConverters;
};

// ===========================================================================================
// 5. Shared conversion routines
// ===========================================================================================

// The converters' own format settings: the locale's date, time and decimal settings and
// nothing else (no month or day names, no century window). Parses with a map rule's format
// work on a copy, so concurrent conversions do not see each other's formats.
const platform::TFormatSettings& ConverterFormatSettings();
// Takes the copy of the platform's settings again (after a test changed them).
void ResetConverterFormatSettings();

// The converter family. Each family's procedures are looked up by name ("BlobToInt8") when
// a manager registers its matrix; the routines below are what the families share.
class TDataConverters {
public:
    // The procedure of that name, or null while its family is not linked in.
    static TConvertProcedure FindProcedure(std::string_view name);

    // Text writers. `source` is zero-terminated and read from `sourceOffset`; `destLen` is
    // the capacity counted from position 0 and becomes destOffset + the length written.
    // The slot writers take the address of a slot holding a string-heap buffer (or null).
    static TConvertStatus InternalWriteAStr(const char* source, int32_t sourceOffset,
                                            int32_t& sourceLen, void* dest, int32_t destOffset,
                                            int32_t& destLen, bool ignoreConvertErrors);
    static TConvertStatus InternalWriteExtAStr(const char* source, int32_t sourceOffset,
                                               int32_t& sourceLen, void* destSlot,
                                               int32_t destOffset, int32_t& destLen,
                                               bool ignoreConvertErrors, TStringHeap* stringHeap);
    static TConvertStatus InternalWriteWStr(const char16_t* source, int32_t sourceOffset,
                                            int32_t& sourceLen, void* dest, int32_t destOffset,
                                            int32_t& destLen, bool ignoreConvertErrors);
    static TConvertStatus InternalWriteExtWStr(const char16_t* source, int32_t sourceOffset,
                                               int32_t& sourceLen, void* destSlot,
                                               int32_t destOffset, int32_t& destLen,
                                               bool ignoreConvertErrors, TStringHeap* stringHeap);
    static TConvertStatus InternalWriteGuid(const char* source, int32_t& sourceLen, void* dest,
                                            int32_t& destLen, bool ignoreConvertErrors);

    // Binary writers: `sourceLen` comes in as the source's total length.
    static TConvertStatus InternalWriteBytes(const void* source, int32_t sourceOffset,
                                             int32_t& sourceLen, void* dest, int32_t destOffset,
                                             int32_t& destLen, bool ignoreConvertErrors);
    static TConvertStatus InternalWriteVarBytes(const void* source, int32_t sourceOffset,
                                                int32_t& sourceLen, void* dest, int32_t destOffset,
                                                int32_t& destLen, bool ignoreConvertErrors);
    static TConvertStatus InternalWriteExtVarBytes(const void* source, int32_t sourceOffset,
                                                   int32_t& sourceLen, void* destSlot,
                                                   int32_t destOffset, int32_t& destLen,
                                                   bool ignoreConvertErrors,
                                                   TStringHeap* stringHeap);
    // BLOB writers take the address of a slot holding a TBlob handle; a destLen of 0 or
    // less means no limit.
    static TConvertStatus InternalWriteBlob(const void* source, int32_t sourceOffset,
                                            int32_t& sourceLen, void* destSlot, int32_t destOffset,
                                            int32_t& destLen, bool ignoreConvertErrors);
    static TConvertStatus InternalWriteMemo(const platform::AnsiString& source,
                                            int32_t sourceOffset, int32_t& sourceLen,
                                            void* destSlot, int32_t destOffset, int32_t& destLen,
                                            bool ignoreConvertErrors);
    static TConvertStatus InternalWriteWideMemo(const platform::WideString& source,
                                                int32_t sourceOffset, int32_t& sourceLen,
                                                void* destSlot, int32_t destOffset,
                                                int32_t& destLen, bool ignoreConvertErrors);

    // Narrowing of a 64-bit value; out of range stores the nearest bound when ignoring.
    static TConvertStatus InternalStoreInt8(int64_t value, void* dest, bool ignoreConvertErrors);
    static TConvertStatus InternalStoreUInt8(int64_t value, void* dest, bool ignoreConvertErrors);
    static TConvertStatus InternalStoreInt16(int64_t value, void* dest, bool ignoreConvertErrors);
    static TConvertStatus InternalStoreUInt16(int64_t value, void* dest, bool ignoreConvertErrors);
    static TConvertStatus InternalStoreInt32(int64_t value, void* dest, bool ignoreConvertErrors);
    static TConvertStatus InternalStoreUInt32(int64_t value, void* dest, bool ignoreConvertErrors);

    // dtBCD values are 64-bit integers holding the value * 10000; destLen is the precision.
    static TConvertStatus InternalExtendedToBCD(double value, void* dest, int32_t destLen,
                                                int32_t destScale, bool ignoreConvertErrors);
    static TConvertStatus InternalStoreBCD(int64_t value, void* dest, int32_t destLen,
                                           int32_t destScale, bool ignoreConvertErrors);
    static TConvertStatus InternalStoreFMTBCD(const platform::TBcd& value, void* dest,
                                              int32_t destLen, int32_t destScale,
                                              bool ignoreConvertErrors);

    // Dates are stored as day numbers (0001-01-01 is 1), times as milliseconds of the day.
    static TConvertStatus InternalStrToDate(StringView text, StringView format,
                                            bool ignoreConvertErrors, void* dest);
    static TConvertStatus InternalStrToTime(StringView text, StringView format,
                                            bool ignoreConvertErrors, void* dest);
    static bool InternalStrToDateTime(StringView text, StringView format,
                                      platform::TDateTime& value);

    static String FitFormatToLength(StringView format, int32_t destLen);
    static TConvertStatus CheckSQLTimeStamp(const platform::TSQLTimeStamp& value,
                                            platform::TSQLTimeStamp& result);

    // Replaces the first "," or "." of the text by the separator (by default the platform's).
    static void ChangeDecimalSeparator(String& num);
    static void ChangeDecimalSeparator(String& num, char16_t newDecimalSeparator);
};

}  // namespace dal
