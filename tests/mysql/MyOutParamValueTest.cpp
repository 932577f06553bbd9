// The values of a call's OUT row as its parameters get them: each column type by the text
// protocol and by a prepared statement's binary row, NULL and zero dates, and a value that
// does not read as its type.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "mysql/MyClasses.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

namespace {

using dal::TOutColumn;
using platform::Variant;

// Values of any kind become one string, so a single comparison serves the whole table. NULL is
// tested first, since the branches below read a value. The bytes 00 01 FF come out as "x0001FF",
// and the "x" keeps an empty array apart from an empty string.
std::string Render(const Variant& value) {
    if (value.IsNull()) return "NULL";
    if (platform::VarIsArray(value)) {
        const auto* bytes = static_cast<const uint8_t*>(platform::VarArrayLock(value));
        std::string hex;
        // Two hex digits and the terminating zero that snprintf writes.
        char digits[3];
        for (int64_t i = 0; i < platform::VarArrayElementCount(value); ++i) {
            std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
            hex += digits;
        }
        // The pointer from VarArrayLock is used only up to here; each lock needs its unlock before
        // the function returns.
        platform::VarArrayUnlock(value);
        return "x" + hex;
    }
    // The milliseconds are decoded but not printed, so a difference in the fraction of a second
    // does not show in a comparison.
    if (value.Type() == platform::varDate) {
        int y, mo, d, h, mi, s, ms;
        platform::DecodeDateTime(value.AsDateTime(), y, mo, d, h, mi, s, ms);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
        return text;
    }
    return platform::Utf16ToUtf8(value.AsString());
}

struct Case {
    const char* what;
    uint16_t paramType;
    dal::TMySqlFieldType columnType;
    uint32_t flags;
    int32_t charset;
    // The column is new for each row, so without bytes its text stays unset, which is how the NULL
    // row differs from an empty text.
    std::optional<std::string> bytes;
    bool binary;
    std::string expected;  // or the start of the error's message
};

constexpr int32_t Utf8Charset = 33;
constexpr int32_t Binary = dal::BinaryCharsetNr;
// The integer 42 (0x2A) in eight bytes, lowest byte first. The length is given because the literal
// holds zero bytes, at the first of which a plain C string would end.
const std::string Le42 = std::string("\x2A\0\0\0\0\0\0\0", 8);

TEST(OutParamValue, EachColumnTypeAsTheParameterGetsIt) {
    // The unsigned value is 2^64 - 1, which a signed 64-bit integer cannot hold, so that row
    // depends on the unsigned flag. The two binary rows share their bytes and differ in the
    // parameter's type only.
    const Case cases[] = {
        {"signed", dal::dtInt32, dal::FIELD_TYPE_LONGLONG, 0, Binary, "-5", false, "-5"},
        {"unsigned", dal::dtInt64, dal::FIELD_TYPE_LONGLONG, dal::UNSIGNED_FLAG, Binary,
         "18446744073709551615", false, "18446744073709551615"},
        {"binary integer", dal::dtInt64, dal::FIELD_TYPE_LONGLONG, 0, Binary, Le42, true, "42"},
        {"binary integer into text", dal::dtAStr, dal::FIELD_TYPE_LONGLONG, 0, Binary, Le42, true,
         "42"},
        {"decimal", dal::dtFloat, dal::FIELD_TYPE_NEWDECIMAL, 0, Binary, "2.63", false, "2.63"},
        {"date-time", dal::dtDateTime, dal::FIELD_TYPE_DATETIME, 0, Binary, "2024-02-29 13:14:15",
         false, "2024-02-29 13:14:15"},
        {"zero date", dal::dtDate, dal::FIELD_TYPE_DATE, 0, Binary, "0000-00-00", false, "NULL"},
        {"text", dal::dtWStr, dal::FIELD_TYPE_VAR_STRING, 0, Utf8Charset,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         false,
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"bytes", dal::dtBlob, dal::FIELD_TYPE_BLOB, 0, Binary, std::string("\0\x01\xFF", 3), false,
         "x0001FF"},
        {"NULL", dal::dtInt32, dal::FIELD_TYPE_LONGLONG, 0, Binary, std::nullopt, false, "NULL"},
        {"not an integer", dal::dtInt32, dal::FIELD_TYPE_LONGLONG, 0, Binary, "12x", false,
         "'12x' is not a valid integer value"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TOutColumn column;
        column.field.Name = "@v";
        column.field.MyType = k.columnType;
        column.field.Flags = k.flags;
        column.field.CharsetNr = k.charset;
        if (k.bytes) column.text = *k.bytes;
        std::string actual;
        // An error's message takes the place of the value, so the "12x" row passes only when
        // reading it raises, and an unexpected error in another row shows up as a mismatch.
        try {
            actual = Render(dal::OutParamValue(k.paramType, column, true, k.binary));
        } catch (const platform::Exception& e) {
            actual = platform::Utf16ToUtf8(e.Message());
        }
        EXPECT_EQ(actual, k.expected);
    }
}

}  // namespace
