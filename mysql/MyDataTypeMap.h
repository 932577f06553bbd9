#pragma once

// The MySQL column types: their rows in the server type registry, the fetch conversions a
// map rule may ask for, the DB type of a result column and the internal data type it is
// fetched into.

#include <cstdint>
#include <functional>

#include "driver/CRDataTypeMap.h"
#include "mysql/MyCall.h"

namespace dal {

// MySQL DB type ids: provider 200. The ids are not in size order.
constexpr uint16_t myProvider = 200;
constexpr uint16_t myBit = 201;
constexpr uint16_t myTinyint = 202;
constexpr uint16_t myTinyintUnsigned = 203;
constexpr uint16_t mySmallint = 204;
constexpr uint16_t mySmallintUnsigned = 205;
constexpr uint16_t myMediumint = 206;
constexpr uint16_t myMediumintUnsigned = 207;
constexpr uint16_t myInteger = 208;
constexpr uint16_t myIntegerUnsigned = 209;
constexpr uint16_t myBigint = 210;
constexpr uint16_t myBigintUnsigned = 211;
constexpr uint16_t myFloat = 212;
constexpr uint16_t myDouble = 213;
constexpr uint16_t myDecimal = 214;
constexpr uint16_t myDate = 215;
constexpr uint16_t myTime = 216;
constexpr uint16_t myDatetime = 217;
constexpr uint16_t myTimestamp = 218;
constexpr uint16_t myYear = 219;
constexpr uint16_t myChar = 220;
constexpr uint16_t myVarchar = 221;
constexpr uint16_t myBinary = 222;
constexpr uint16_t myVarbinary = 223;
constexpr uint16_t myTinyBlob = 224;
constexpr uint16_t myBlob = 225;
constexpr uint16_t myTinyText = 226;
constexpr uint16_t myText = 227;
constexpr uint16_t myEnum = 228;
constexpr uint16_t mySet = 229;
constexpr uint16_t myLongBlob = 230;
constexpr uint16_t myMediumBlob = 231;
constexpr uint16_t myLongText = 232;
constexpr uint16_t myMediumText = 233;
// Not in the registry, so no map rule can name it; the default mapping takes it as a string.
constexpr uint16_t myUnregisteredString = 235;

// Registers the MySQL rows in DBTypeInfos() on the first call, from any thread; later calls
// do nothing.
void InitMyDBTypeInfos();

class TMyConverterManager : public TConverterManager {
    PLATFORM_CLASS(TMyConverterManager, TConverterManager)

    // The base matrix, then the MySQL fetch conversions.
    TMyConverterManager();

    String DefaultDateFormat() const override { return u"YYYY-MM-DD"; }
    String DefaultTimeFormat() const override { return u"HH:NN:SS"; }
    String DefaultDateTimeFormat() const override { return u"YYYY-MM-DD HH:NN:SS"; }
    uint16_t GetDBProvider() const override { return myProvider; }

    // The DB type of a result column from its wire type, its length in characters, its
    // character set number and its flags; 0 for a wire type MySQL does not send.
    static uint16_t GetDBType(TMySqlFieldType myType, uint32_t length, int32_t charsetNr,
                              uint32_t flags);
};

// The driver's one converter manager, made on first use after the type rows.
TMyConverterManager* MyConverterManager();

class TMyMapRules : public TCRMapRules {
    PLATFORM_CLASS(TMyMapRules, TCRMapRules)

    // Registers the type rows first, so that a rule naming a MySQL type validates.
    TMyMapRules();

    TConverterManager* GetConverterManager() const override;
};

// The options that choose a column's internal data type: the record set's, the command's
// and the connection's. The defaults are theirs.
struct TMyFieldTypeOptions {
    bool FieldsAsString = false;
    bool NumberFieldsAsString = false;
    bool EnableBCD = false;     // the command's or the connection's
    bool EnableFMTBCD = false;  // the command's or the connection's
    bool CheckPrecision = false;
    bool UseUnicode = false;
    bool BinaryAsString = true;
    bool OptimizedBigInt = false;
    bool EnableBoolean = true;
    bool LongStrings = true;
    bool FlatBuffers = true;
    bool FractionSupported = false;  // the connection keeps fractional seconds
    // CHAR and VARCHAR columns short of a memo as variable-length bytes; the record set
    // gives them their length in bytes.
    bool StringsAsBytes = false;
    // The one field being described is stored encrypted: under BinaryAsString a BINARY or
    // VARBINARY column then holds the encrypted value as hexadecimal text, a string field.
    bool Encrypted = false;

    bool operator==(const TMyFieldTypeOptions&) const = default;
};

struct TMyDefaultDataType {
    uint16_t DataType = dtUnknown;
    bool Fixed = false;
};

// The internal data type of a DB type without a map rule. An id that is no MySQL type fails
// an assertion naming it.
TMyDefaultDataType DefaultDataTypeOfDBType(uint16_t dbType, int32_t length, int32_t scale,
                                           const TMyFieldTypeOptions& options);

struct TMyFieldType {
    uint16_t DataType = dtUnknown;
    uint16_t SubDataType = dtUnknown;
    int32_t Length = 0;
    int32_t Scale = 0;
    bool Fixed = false;
};

// The fetch converter of a user map rule for the column, or null; the record set answers
// with its GetMapFetchConverter.
using TMyFetchConverterLookup = std::function<TFetchConverter*(
    const String& fieldName, uint16_t dbType, int32_t dbLength, int32_t dbScale)>;

// How the record set stores one result column. The DB length is in characters; an empty
// table name marks a computed column. An empty look-up means no map rules.
TMyFieldType DetectFieldType(const String& fieldName, uint16_t dbType, int32_t dbLength,
                             int32_t dbScale, const String& tableName,
                             const TMyFieldTypeOptions& options,
                             const TMyFetchConverterLookup& fetchConverter = {});

}  // namespace dal
