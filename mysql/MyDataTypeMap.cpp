// The MySQL type rows, fetch conversions, DB types of result columns and the internal data
// type each column is fetched into.

#include "mysql/MyDataTypeMap.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

struct TypeRow {
    uint16_t DBType;
    const char16_t* Name;
    bool Length;
    bool Scale;
};

// In registration order: a name lookup over every provider finds the first row of a name.
constexpr TypeRow MyTypeRows[] = {
    {myBit, u"Bit", true, false},
    {myTinyint, u"Tinyint", true, false},
    {myTinyintUnsigned, u"Tinyint Unsigned", true, false},
    {mySmallint, u"Smallint", false, false},
    {mySmallintUnsigned, u"Smallint Unsigned", false, false},
    {myMediumint, u"Mediumint", false, false},
    {myMediumintUnsigned, u"Mediumint Unsigned", false, false},
    {myInteger, u"Integer", false, false},
    {myIntegerUnsigned, u"Integer Unsigned", false, false},
    {myBigint, u"Bigint", true, false},
    {myBigintUnsigned, u"Bigint Unsigned", true, false},
    {myFloat, u"Float", false, false},
    {myDouble, u"Double", false, false},
    {myDecimal, u"Decimal", true, true},
    {myDate, u"Date", false, false},
    {myTime, u"Time", false, false},
    {myDatetime, u"Datetime", false, false},
    {myTimestamp, u"Timestamp", true, false},
    {myYear, u"Year", true, false},
    {myChar, u"Char", true, false},
    {myVarchar, u"Varchar", true, false},
    {myBinary, u"Binary", true, false},
    {myVarbinary, u"Varbinary", true, false},
    {myTinyBlob, u"TinyBlob", false, false},
    {myMediumBlob, u"MediumBlob", false, false},
    {myBlob, u"Blob", false, false},
    {myLongBlob, u"LongBlob", false, false},
    {myTinyText, u"TinyText", false, false},
    {myMediumText, u"MediumText", false, false},
    {myText, u"Text", false, false},
    {myLongText, u"LongText", false, false},
    {myEnum, u"Enum", false, false},
    {mySet, u"Set", false, false},
};

// The largest lengths of the four BLOB sizes; JSON, BLOB and GEOMETRY columns are sized by
// their length.
constexpr uint32_t MaxTinyBlobLength = 255;
constexpr uint32_t MaxBlobLength = 65535;
constexpr uint32_t MaxMediumBlobLength = 16777215;

constexpr int32_t AnyBound = -1;
// A rule whose internal type is the type it is asked as.
constexpr uint16_t AsAsked = dtUnknown;

struct FetchRule {
    std::vector<uint16_t> DBTypes;
    int32_t LengthMin, LengthMax, ScaleMin, ScaleMax;
    std::vector<uint16_t> AskedAs;
    uint16_t FetchedInto;
};

std::vector<FetchRule> MyFetchRules() {
    const std::vector<uint16_t> integers{dtBool,  dtInt8,   dtInt16, dtUInt16,
                                         dtInt32, dtUInt32, dtInt64};
    const std::vector<uint16_t> numbers{dtInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64};
    const std::vector<uint16_t> lobs{myTinyBlob, myMediumBlob, myLongBlob, myBlob,
                                     myTinyText, myMediumText, myLongText, myText};
    const std::vector<uint16_t> strings{myChar, myVarchar, myBinary, myVarbinary};
    const int32_t any = AnyBound;
    return {
        {{myBit}, 1, 8, any, any, integers, dtUInt16},
        {{myBit}, 9, 32, any, any, integers, dtUInt32},
        {{myBit}, 33, 64, any, any, integers, dtInt64},
        {{myTinyint}, 1, 4, any, any, integers, dtInt8},
        {{myTinyint}, 5, any, any, any, integers, dtInt16},
        {{myMediumintUnsigned}, any, any, any, any, {dtUInt32}, AsAsked},
        {{myTinyintUnsigned}, 1, 3, any, any, integers, dtUInt8},
        {{myTinyintUnsigned}, 4, any, any, any, integers, dtUInt16},
        {{myBigint, myBigintUnsigned}, 1, 9, any, any, numbers, dtInt32},
        {{myBigint, myBigintUnsigned}, 10, 20, any, any, numbers, dtInt64},
        {{myBigintUnsigned}, any, any, any, any, {dtFMTBCD, dtAStr}, AsAsked},
        {{myDecimal}, 1, 4, 0, 0, numbers, dtInt16},
        {{myDecimal}, 5, 9, 0, 0, numbers, dtInt32},
        {{myDecimal}, 10, any, 0, 0, numbers, dtInt64},
        {{myDecimal}, any, any, any, any, {dtAStr, dtFloat, dtBCD, dtFMTBCD}, AsAsked},
        {{myTime}, any, any, any, any, {dtDateTime}, dtDateTime},
        {{myTime}, any, any, any, any, {dtDate, dtBytes, dtVarBytes}, dtDateTime},
        {{myChar, myVarchar}, any, any, any, any, {dtBytes}, dtVarBytes},
        {strings, any, any, any, any, {dtVarBytes, dtAStr, dtWStr}, AsAsked},
        {{myBinary, myVarbinary}, any, any, any, any, {dtBytes}, dtBytes},
        {{myChar}, any, any, any, any, {dtFixedAStr}, dtAStr},
        {{myChar}, any, any, any, any, {dtFixedWStr}, dtWStr},
        {{myEnum, mySet}, any, any, any, any, {dtAStr, dtWStr}, AsAsked},
        {lobs, any, any, any, any, {dtMemo, dtWideMemo}, AsAsked},
        {lobs, any, any, any, any, {dtAStr}, dtMemo},
        {lobs, any, any, any, any, {dtWStr}, dtWideMemo},
    };
}

bool IsFixedDBType(uint16_t dbType) {
    return dbType == myChar || dbType == myBinary || dbType == myEnum || dbType == mySet;
}

// With OptimizedBigInt, BIT columns narrower than a 32-bit integer and BIGINT columns no
// wider than INT's display width are fetched as 32-bit integers.
constexpr int32_t Int32Bits = 32;
// A BIT(64) value may use the top bit: an unsigned 64-bit integer.
constexpr int32_t UnsignedBits = 64;
constexpr int32_t IntDisplayWidth = 11;
// TINYINT(1) is the server's Boolean.
constexpr int32_t BooleanDisplayWidth = 1;

// dtBCD holds the value times 10000 in a 64-bit integer: 14 digits, 4 of them decimals.
constexpr int32_t MaxBCDPrecision = 14;
constexpr int32_t MaxBCDScale = 4;

uint16_t DecimalDataType(int32_t length, int32_t scale, const TMyFieldTypeOptions& options) {
    if (!options.CheckPrecision) {
        if (options.EnableFMTBCD) return dtFMTBCD;
        return options.EnableBCD ? dtBCD : dtFloat;
    }
    const int32_t digits = length - 1 - (scale > 0 ? 1 : 0);
    if (options.EnableBCD && digits <= MaxBCDPrecision && scale <= MaxBCDScale) return dtBCD;
    return options.EnableFMTBCD ? dtFMTBCD : dtFloat;
}

// The text length a number or date takes when NumberFieldsAsString fetches it as a string.
int32_t NumberTextLength(uint16_t dbType, int32_t length) {
    switch (dbType) {
        case myTinyint:
        case myTinyintUnsigned:
            return 4;
        case mySmallint:
        case mySmallintUnsigned:
            return 6;
        case myMediumint:
        case myMediumintUnsigned:
            return 9;
        case myInteger:
        case myIntegerUnsigned:
            return 11;
        case myBigint:
        case myBigintUnsigned:
            return 20;
        case myFloat:
            return 13;
        case myDouble:
            // "-2.2250738585072014e-308": sign, 17 digits, point and a three-digit exponent.
            return 24;
        // A column with fractions of a second reports the longer text it takes.
        case myDate:
        case myTime:
            return std::max<int32_t>(10, length);
        case myDatetime:
        case myTimestamp:
            return std::max<int32_t>(19, length);
        default:
            return length;
    }
}

// Strings and byte strings longer than this are kept outside the record unless flat.
constexpr int32_t MaxFlatLength = 31;
// Without LongStrings a string this long or longer is a memo.
constexpr int32_t MinMemoLength = 256;
// The length an outside string of unknown length gets.
constexpr int32_t DefaultExtStringLength = 65530;
// dtFMTBCD holds no more digits.
constexpr int32_t MaxFMTBCDPrecision = 64;

}  // namespace

void InitMyDBTypeInfos() {
    static const bool registered = [] {
        TDBTypeInfos& infos = DBTypeInfos();
        for (const TypeRow& row : MyTypeRows)
            infos.Add(row.DBType, String(row.Name), row.Length, row.Scale);
        return true;
    }();
    (void)registered;
}

TMyConverterManager::TMyConverterManager() {
    for (const FetchRule& rule : MyFetchRules())
        for (uint16_t dbType : rule.DBTypes)
            for (uint16_t askedAs : rule.AskedAs)
                AddFetchConverter(dbType, rule.LengthMin, rule.LengthMax, rule.ScaleMin,
                                  rule.ScaleMax, askedAs,
                                  rule.FetchedInto == AsAsked ? askedAs : rule.FetchedInto);
}

uint16_t TMyConverterManager::GetDBType(TMySqlFieldType myType, uint32_t length, int32_t charsetNr,
                                        uint32_t flags) {
    const bool isUnsigned = (flags & UNSIGNED_FLAG) != 0;
    // MariaDB flags TEXT of a _bin collation and JSON BINARY as well: only the binary
    // character set makes a column bytes.
    const bool isBinary = (flags & BINARY_FLAG) != 0 && charsetNr == BinaryCharsetNr;
    auto bySize = [isBinary](uint16_t bytes, uint16_t text) { return isBinary ? bytes : text; };
    switch (myType) {
        case FIELD_TYPE_DECIMAL:
        case FIELD_TYPE_NEWDECIMAL:
            return myDecimal;
        case FIELD_TYPE_TINY:
            return isUnsigned ? myTinyintUnsigned : myTinyint;
        case FIELD_TYPE_SHORT:
            return isUnsigned ? mySmallintUnsigned : mySmallint;
        case FIELD_TYPE_LONG:
            return isUnsigned ? myIntegerUnsigned : myInteger;
        case FIELD_TYPE_FLOAT:
            return myFloat;
        case FIELD_TYPE_DOUBLE:
            return myDouble;
        case FIELD_TYPE_TIMESTAMP:
            return myTimestamp;
        case FIELD_TYPE_LONGLONG:
            return isUnsigned ? myBigintUnsigned : myBigint;
        case FIELD_TYPE_INT24:
            return isUnsigned ? myMediumintUnsigned : myMediumint;
        case FIELD_TYPE_DATE:
        case FIELD_TYPE_NEWDATE:
            return myDate;
        case FIELD_TYPE_TIME:
            return myTime;
        case FIELD_TYPE_DATETIME:
            return myDatetime;
        case FIELD_TYPE_YEAR:
            return myYear;
        case FIELD_TYPE_VARCHAR:
        case FIELD_TYPE_VAR_STRING:
            return bySize(myVarbinary, myVarchar);
        case FIELD_TYPE_NULL:
            return myVarchar;
        case FIELD_TYPE_BIT:
            return myBit;
        case FIELD_TYPE_JSON:
        case FIELD_TYPE_BLOB:
        case FIELD_TYPE_GEOMETRY:
            if (length > MaxMediumBlobLength) return bySize(myLongBlob, myLongText);
            if (length > MaxBlobLength) return bySize(myMediumBlob, myMediumText);
            if (length > MaxTinyBlobLength) return bySize(myBlob, myText);
            return bySize(myTinyBlob, myTinyText);
        case FIELD_TYPE_TINY_BLOB:
            return bySize(myTinyBlob, myTinyText);
        case FIELD_TYPE_MEDIUM_BLOB:
            return bySize(myMediumBlob, myMediumText);
        case FIELD_TYPE_LONG_BLOB:
            return bySize(myLongBlob, myLongText);
        case FIELD_TYPE_ENUM:
            return myEnum;
        case FIELD_TYPE_SET:
            return mySet;
        case FIELD_TYPE_STRING:
            if (isBinary) return myBinary;
            if ((flags & ENUM_FLAG) != 0) return myEnum;
            if ((flags & SET_FLAG) == 0) return myChar;
            return mySet;
        default:
            return 0;
    }
}

TMyConverterManager* MyConverterManager() {
    InitMyDBTypeInfos();
    static TMyConverterManager manager;
    return &manager;
}

TMyMapRules::TMyMapRules() {
    InitMyDBTypeInfos();
}

TConverterManager* TMyMapRules::GetConverterManager() const {
    return MyConverterManager();
}

TMyDefaultDataType DefaultDataTypeOfDBType(uint16_t dbType, int32_t length, int32_t scale,
                                           const TMyFieldTypeOptions& options) {
    TMyDefaultDataType result;
    uint16_t& type = result.DataType;
    switch (dbType) {
        case myBit:
            type = length < Int32Bits && options.OptimizedBigInt ? dtInt32
                   : length < UnsignedBits                       ? dtInt64
                                                                 : dtUInt64;
            break;
        case myTinyint:
            type = length == BooleanDisplayWidth && options.EnableBoolean ? dtBool : dtInt8;
            break;
        case myTinyintUnsigned:
            type = length == BooleanDisplayWidth && options.EnableBoolean ? dtBool : dtUInt8;
            break;
        case mySmallint:
            type = dtInt16;
            break;
        case mySmallintUnsigned:
        case myYear:
            type = dtUInt16;
            break;
        case myMediumint:
        case myMediumintUnsigned:
        case myInteger:
            type = dtInt32;
            break;
        case myIntegerUnsigned:
            type = dtUInt32;
            break;
        case myBigint:
            type = length <= IntDisplayWidth && options.OptimizedBigInt ? dtInt32 : dtInt64;
            break;
        case myBigintUnsigned:
            // Its values above 2^63 - 1 are read and written as the unsigned numbers they are.
            type = length <= IntDisplayWidth && options.OptimizedBigInt ? dtInt32 : dtUInt64;
            break;
        case myFloat:
        case myDouble:
            type = dtFloat;
            break;
        case myDecimal:
            type = DecimalDataType(length, scale, options);
            break;
        case myDate:
            type = dtDate;
            break;
        case myTime:
            type = dtTime;
            break;
        case myDatetime:
        case myTimestamp:
            type = dtDateTime;
            break;
        case myChar:
        case myEnum:
        case mySet:
            type = dtAStr;
            result.Fixed = true;
            break;
        case myVarchar:
        case myUnregisteredString:
            type = dtAStr;
            break;
        // Bytes, also as strings: a string field would end at a zero byte and read the rest
        // as text of the session. A byte field shows each byte as the character of its code.
        // An encrypted value is stored as the hexadecimal text of its bytes under
        // BinaryAsString, so that the values stored so far stay readable.
        case myBinary:
            type = options.BinaryAsString && options.Encrypted ? dtAStr : dtBytes;
            result.Fixed = true;
            break;
        case myVarbinary:
            type = options.BinaryAsString && options.Encrypted ? dtAStr : dtVarBytes;
            break;
        case myTinyText:
        case myText:
        case myLongText:
        case myMediumText:
            type = dtMemo;
            break;
        case myTinyBlob:
        case myBlob:
        case myLongBlob:
        case myMediumBlob:
            type = dtBlob;
            break;
        default:
            platform::AssertionFailed(u"Unknown MySQL datatype (" + platform::IntToStr(dbType) +
                                      u")");
    }
    if (options.UseUnicode) {
        if (type == dtAStr)
            type = dtWStr;
        else if (type == dtMemo)
            type = dtWideMemo;
    }
    return result;
}

TMyFieldType DetectFieldType(const String& fieldName, uint16_t dbType, int32_t dbLength,
                             int32_t dbScale, const String& tableName,
                             const TMyFieldTypeOptions& options,
                             const TMyFetchConverterLookup& fetchConverter) {
    // A wire length from 2^31 up arrives negative: it means as long as there is.
    if (dbLength < 0) dbLength = std::numeric_limits<int32_t>::max();

    TMyFieldType result;
    uint16_t& type = result.DataType;
    const TFetchConverter* converter =
        fetchConverter ? fetchConverter(fieldName, dbType, dbLength, dbScale) : nullptr;
    if (converter != nullptr) {
        type = converter->GetInternalDataType();
        if (dbType == myTime && type == dtDateTime) result.SubDataType = dtTime;
        result.Fixed = IsFixedDBType(dbType);
    } else {
        if ((options.FieldsAsString && dbType != myTinyBlob && dbType != myTinyText) ||
            (options.NumberFieldsAsString && dbType >= myBit && dbType <= myYear)) {
            type = dtAStr;
        } else {
            TMyDefaultDataType byDefault =
                DefaultDataTypeOfDBType(dbType, dbLength, dbScale, options);
            type = byDefault.DataType;
            result.Fixed = byDefault.Fixed;
            if (dbType == myFloat) result.SubDataType = dtSingle;
        }
        // A computed string (CONCAT, GROUP_CONCAT) is described with the largest VARCHAR
        // length whatever it holds.
        if ((dbType == myVarchar || dbType == myVarbinary) && dbLength == int32_t(MaxBlobLength) &&
            tableName.empty()) {
            if (dbType == myVarbinary)
                type = dtBlob;
            else
                type = options.UseUnicode ? dtWideMemo : dtMemo;
        }
        if (!options.LongStrings && dbLength >= MinMemoLength) {
            if (type == dtAStr)
                type = dtMemo;
            else if (type == dtWStr)
                type = dtWideMemo;
        }
    }

    if (options.StringsAsBytes && (dbType == myChar || dbType == myVarchar) &&
        (type == dtAStr || type == dtWStr)) {
        type = dtVarBytes;
        result.Fixed = false;
    }
    if (result.Fixed) result.SubDataType = dtFixedAStr;

    // A zero-length string has no room in the record, whatever FlatBuffers says.
    if (dbLength == 0 || (!options.FlatBuffers && dbLength > MaxFlatLength)) {
        switch (type) {
            case dtAStr:
                type = dtExtAStr;
                break;
            case dtWStr:
                type = dtExtWStr;
                break;
            case dtBytes:
            case dtVarBytes:
                type = dtExtVarBytes;
                break;
            default:
                break;
        }
    }

    result.Length = (type == dtBlob || type == dtMemo || type == dtWideMemo) ? 0 : dbLength;
    if (type == dtAStr && options.NumberFieldsAsString)
        result.Length = NumberTextLength(dbType, result.Length);

    switch (type) {
        case dtExtAStr:
        case dtExtWStr:
            if (result.Length == 0 && dbType != myUnregisteredString)
                result.Length = DefaultExtStringLength;
            break;
        case dtSingle:
        case dtFloat:
        case dtBCD:
            result.Scale = dbScale;
            break;
        case dtFMTBCD:
            result.Length = std::min(result.Length, MaxFMTBCDPrecision);
            result.Scale = dbScale;
            break;
        case dtDate:
        case dtTime:
        case dtDateTime:
            if (options.FractionSupported) result.Scale = dbScale;
            break;
        default:
            break;
    }
    return result;
}

}  // namespace dal
