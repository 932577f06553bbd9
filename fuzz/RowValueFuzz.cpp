// libFuzzer target: one value of a result row, as text or as a prepared statement's binary
// value, read into a record slot of the field's data type. The first byte picks the column
// (wire type and data type), the second the flags (binary, unsigned, trimmed), the third the
// column's decimals and the fourth the field's length; the rest is the value. Whatever the
// bytes, only the library's errors may answer, and nothing is written beyond the slot. The
// same bytes then arrive as a routine's OUT value for a parameter of the field's data type.

#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "mysql/MyClasses.h"

namespace {

struct Column {
    dal::TMySqlFieldType myType;
    uint16_t dataType;
};

constexpr Column Columns[] = {
    {dal::FIELD_TYPE_TINY, dal::dtInt8},           {dal::FIELD_TYPE_TINY, dal::dtBool},
    {dal::FIELD_TYPE_SHORT, dal::dtInt16},         {dal::FIELD_TYPE_YEAR, dal::dtUInt16},
    {dal::FIELD_TYPE_LONG, dal::dtInt32},          {dal::FIELD_TYPE_LONG, dal::dtUInt32},
    {dal::FIELD_TYPE_INT24, dal::dtInt32},         {dal::FIELD_TYPE_LONGLONG, dal::dtInt64},
    {dal::FIELD_TYPE_LONGLONG, dal::dtUInt64},     {dal::FIELD_TYPE_LONGLONG, dal::dtInt32},
    {dal::FIELD_TYPE_BIT, dal::dtInt64},           {dal::FIELD_TYPE_BIT, dal::dtBool},
    {dal::FIELD_TYPE_FLOAT, dal::dtSingle},        {dal::FIELD_TYPE_DOUBLE, dal::dtFloat},
    {dal::FIELD_TYPE_NEWDECIMAL, dal::dtFloat},    {dal::FIELD_TYPE_NEWDECIMAL, dal::dtBCD},
    {dal::FIELD_TYPE_NEWDECIMAL, dal::dtFMTBCD},   {dal::FIELD_TYPE_TIMESTAMP, dal::dtDateTime},
    {dal::FIELD_TYPE_DATETIME, dal::dtDateTime},   {dal::FIELD_TYPE_DATE, dal::dtDate},
    {dal::FIELD_TYPE_NEWDATE, dal::dtDate},        {dal::FIELD_TYPE_TIME, dal::dtTime},
    {dal::FIELD_TYPE_STRING, dal::dtAStr},         {dal::FIELD_TYPE_STRING, dal::dtBytes},
    {dal::FIELD_TYPE_VAR_STRING, dal::dtVarBytes},
};
constexpr size_t ColumnCount = sizeof(Columns) / sizeof(Columns[0]);
constexpr uint8_t BinaryBit = 0x01;
constexpr uint8_t UnsignedBit = 0x02;
constexpr uint8_t FixedBit = 0x04;
constexpr uint8_t TrimBit = 0x08;
constexpr uint8_t Guard = 0xA5;
constexpr size_t GuardSize = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const Column& column = Columns[input.Byte() % ColumnCount];
    const uint8_t flags = input.Byte();
    const uint8_t scale = input.Byte() % 64;
    const uint8_t length = input.Byte();
    const std::vector<uint8_t> value = input.Rest();

    dal::TMySQLFieldDesc field(dal::TMySQLRecordSetDataClass::Instance());
    field.SetName(u"v");
    field.FMySQLType = column.myType;
    field.FIsUnsigned = (flags & UnsignedBit) != 0;
    field.SetDataType(column.dataType);
    field.SetLength(length);
    field.SetScale(scale);
    field.SetFixed((flags & FixedBit) != 0);
    const size_t slotSize =
        size_t(dal::TMySQLRecordSetDataClass::Instance()->GetBufferSize(column.dataType, length));
    std::vector<uint8_t> slot(slotSize + GuardSize, Guard);
    fuzz::LibraryErrorsOnly([&] {
        dal::ReadMyScalarValue(field, (flags & BinaryBit) != 0, value.data(), int32_t(value.size()),
                               slot.data(), (flags & TrimBit) != 0);
    });
    for (size_t i = slotSize; i < slot.size(); ++i)
        if (slot[i] != Guard) fuzz::Fail("a value written beyond its slot");

    dal::TOutColumn out;
    out.field.Name = "v";
    out.field.MyType = column.myType;
    out.field.Flags = (flags & UnsignedBit) != 0 ? dal::UNSIGNED_FLAG : 0;
    out.field.Decimals = scale;
    out.text = platform::AnsiString(value.begin(), value.end());
    fuzz::LibraryErrorsOnly([&] {
        dal::OutParamValue(column.dataType, out, (flags & TrimBit) != 0, (flags & BinaryBit) != 0);
    });
    return 0;
}
