#pragma once

// What the converter families from floating-point, date, string and variant values share:
// their registration, and the way a value reaches a text, binary or Variant
// destination. Internal to the driver's data type map.

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "foundation/MemData.h"
#include "platform/Bcd.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

using TConvertProcedureTable = std::unordered_map<std::string, TConvertProcedure>;

// Each family adds its procedures under their names when the registry builds its table.
void AddFloatConverters(TConvertProcedureTable& table);
void AddDateConverters(TConvertProcedureTable& table);
void AddStringConverters(TConvertProcedureTable& table);
void AddVariantConverters(TConvertProcedureTable& table);

namespace family {

template <class T>
T ReadAs(const void* source) {
    T value;
    std::memcpy(&value, source, sizeof(T));
    return value;
}

template <class T>
void WriteAs(void* dest, T value) {
    std::memcpy(dest, &value, sizeof(T));
}

// The 10-byte extended form, carried at double precision.
double ReadExtended(const void* source);
void WriteExtended(void* dest, double value);

// The object behind the handle in a Variant or BLOB slot.
const platform::Variant& SourceVariant(const TConvertInfo& info);
void SetDestVariant(TConvertInfo& info, const platform::Variant& value);

// Writes a UTF-16 text from its start to the start of a dtAStr, dtExtAStr, dtWStr or
// dtExtWStr destination (ANSI destinations through the process code page). Returns the
// writer's status: csSuccess or csStringTruncated.
TConvertStatus WriteTextValue(TConvertInfo& info, uint16_t destType, const String& text);

// Writes bytes from offset 0 to a dtBytes, dtVarBytes, dtExtVarBytes or dtBlob destination
// at offset 0 with DestLen as the room.
TConvertStatus WriteBinaryValue(TConvertInfo& info, uint16_t destType, const void* bytes,
                                int32_t count);

// The text of a number for a text destination: csFractionTruncated when only decimals are
// cut, csValueOverflow when integer digits are, else the writer's status.
TConvertStatus WriteNumberText(TConvertInfo& info, uint16_t destType, const String& text);

// A floating value into dtFMTBCD: its text parsed as a decimal, then fitted.
TConvertStatus FloatToFMTBCDValue(double value, TConvertInfo& info);

// A whole number into an integer destination after the reading gave `readStatus`; a
// reading failure without IgnoreConvertErrors stores nothing. Answers the reading status
// when there was one, else the range status.
TConvertStatus StoreWholeNumber(uint16_t destType, int64_t value, TConvertStatus readStatus,
                                TConvertInfo& info);

}  // namespace family
}  // namespace dal
