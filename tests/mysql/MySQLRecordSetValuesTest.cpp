// Row values of the MySQL record set read from the bytes of one value: dates and times in
// every text and binary form, integers of every width into wider and narrower fields, floats
// read whole, and the errors of malformed values; then a result a scripted server sends with
// texts MariaDB never writes, read through the record set.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MemorySession.h"
#include "foundation/MemDataSlots.h"
#include "mysql/MyClasses.h"
#include "mysql/MySqlErrors.h"
#include "platform/DateUtils.h"
#include "platform/TextConvert.h"
#include "support/LinkCut.h"

namespace {

using dal::TMySQLFieldDesc;
using dal::TMyValueOutcome;
using namespace mysql_test;

// Describes a column from both sides: myType is the type the server reports, dataType the type the
// field stores. The two may differ in width, as when a BIGINT is read into a 32-bit field. The
// defaults give a signed column without decimals.
struct Column {
    dal::TMySqlFieldType myType;
    uint16_t dataType;
    uint16_t length = 20;
    uint16_t scale = 0;
    bool isUnsigned = false;
};

// Builds a descriptor that belongs to no record set, which lets a value be read without a
// connection. The name v is the one quoted in the error messages expected further down.
std::unique_ptr<TMySQLFieldDesc> Field(const Column& c) {
    auto field = std::make_unique<TMySQLFieldDesc>(dal::TMySQLRecordSetDataClass::Instance());
    field->SetName(u"v");
    field->FMySQLType = c.myType;
    field->SetDataType(c.dataType);
    field->SetLength(c.length);
    field->SetScale(c.scale);
    field->FIsUnsigned = c.isUnsigned;
    return field;
}

// Wide enough to show writes beyond a value, which takes 8 bytes at most here, and aligned so that
// a double or a 64-bit integer can sit at its start. It starts zeroed, so bytes that a read leaves
// alone are known.
struct Slot {
    alignas(16) uint8_t bytes[64] = {};
};

// Reads value into a slot: the outcome, or the error's message in `error`.
TMyValueOutcome Read(const Column& c, const std::string& value, bool binary, Slot& slot,
                     std::string& error) {
    std::unique_ptr<TMySQLFieldDesc> field = Field(c);
    try {
        return dal::ReadMyScalarValue(*field, binary,
                                      reinterpret_cast<const uint8_t*>(value.data()),
                                      int32_t(value.size()), slot.bytes, false);
    } catch (const platform::Exception& e) {
        error = platform::Utf16ToUtf8(e.Message());
    }
    // Reached only after an exception, so this outcome alone does not tell a failure from a zero
    // date: a caller has to look at `error`. A successful read leaves `error` untouched, so a
    // caller that reuses the string must clear it first.
    return TMyValueOutcome::NoDate;
}

// The low `width` bytes of value, least significant first, as the binary protocol sends integers:
// Le(2024, 2) gives E8 07. Higher bytes are dropped without a check. A negative number is passed
// as its 64-bit two's complement.
std::string Le(uint64_t value, int width) {
    std::string bytes;
    for (int i = 0; i < width; ++i) bytes += char(uint8_t(value >> (8 * i)));
    return bytes;
}

// The expected date as a count of days with the time as its fraction; parts left out are zero, so
// a bare date means midnight.
double Stamp(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return platform::EncodeDateTime(y, mo, d, h, mi, s, ms);
}

// A span of time in days, which may exceed one day. The sign applies to the sum of all parts, so
// -838:59:59 lies wholly below zero. For 12:00:00.5 the result is 0.5 plus 500 milliseconds as a
// share of the day.
double Days(bool negative, int hours, int minutes, int seconds, int msec = 0) {
    const double value =
        ((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0 / platform::MSecsPerDay +
        msec / double(platform::MSecsPerDay);
    return negative ? -value : value;
}

// ---------------------------------------------------------------------------------------
// Dates and times

struct DateCase {
    const char* what;
    Column column;
    std::string value;
    bool binary;
    double expected;  // NAN: no date (the zero date)
};

const dal::TMySqlFieldType TS = dal::FIELD_TYPE_TIMESTAMP;
const dal::TMySqlFieldType DTM = dal::FIELD_TYPE_DATETIME;
const dal::TMySqlFieldType TM = dal::FIELD_TYPE_TIME;

// The length of a binary value tells its form: 4 bytes are a date, 11 add the time and
// microseconds, and an empty value is the zero date or, for a TIME, midnight. The negative time
// has a sign byte, 34 days in four bytes, then 22, 59, 59 and 500000 microseconds. That makes
// minus 34 days and 22:59:59.5.
TEST(MySQLRecordSetValues, DatesAndTimes_EveryTextAndBinaryForm) {
    // A timestamp of bare digits is read by its length: 14 and 8 digits start with a four-digit
    // year, the shorter forms and 12 with two digits. 99 means 1999, 69 means 2069 and 05 means
    // 2005; a missing month or day counts as 1. A fraction is a share of a second, not a count, so
    // .1 is 100 milliseconds, and digits past the third are cut: .123456 gives 123.
    const DateCase cases[] = {
        {"timestamp of 14",
         {TS, dal::dtDateTime},
         "20240229123456",
         false,
         Stamp(2024, 2, 29, 12, 34, 56)},
        {"timestamp of 12",
         {TS, dal::dtDateTime},
         "991231235958",
         false,
         Stamp(1999, 12, 31, 23, 59, 58)},
        {"timestamp of 8", {TS, dal::dtDateTime}, "20240229", false, Stamp(2024, 2, 29)},
        {"timestamp of 6, 1900s", {TS, dal::dtDateTime}, "990102", false, Stamp(1999, 1, 2)},
        {"timestamp of 6, 2000s", {TS, dal::dtDateTime}, "690102", false, Stamp(2069, 1, 2)},
        {"timestamp of 4", {TS, dal::dtDateTime}, "9912", false, Stamp(1999, 12, 1)},
        {"timestamp of 2", {TS, dal::dtDateTime}, "05", false, Stamp(2005, 1, 1)},
        {"datetime",
         {DTM, dal::dtDateTime},
         "2024-01-02 03:04:05",
         false,
         Stamp(2024, 1, 2, 3, 4, 5)},
        {"fewer fraction digits than the scale",
         {DTM, dal::dtDateTime, 26, 6},
         "2024-01-02 03:04:05.1",
         false,
         Stamp(2024, 1, 2, 3, 4, 5, 100)},
        {"39 decimals declared, six sent",
         {DTM, dal::dtDateTime, 60, 39},
         "2024-01-02 03:04:05.123456",
         false,
         Stamp(2024, 1, 2, 3, 4, 5, 123)},
        {"39 decimals declared, none sent",
         {DTM, dal::dtDateTime, 60, 39},
         "2024-01-02 03:04:05",
         false,
         Stamp(2024, 1, 2, 3, 4, 5)},
        {"fraction of a scale-0 column ignored",
         {DTM, dal::dtDateTime},
         "2024-01-02 03:04:05.9",
         false,
         Stamp(2024, 1, 2, 3, 4, 5)},
        {"zero date", {DTM, dal::dtDateTime}, "0000-00-00 00:00:00", false, NAN},
        {"date", {dal::FIELD_TYPE_DATE, dal::dtDate}, "2024-02-29", false, Stamp(2024, 2, 29)},
        {"zero date of a DATE", {dal::FIELD_TYPE_DATE, dal::dtDate}, "0000-00-00", false, NAN},
        {"time beyond a day, negative",
         {TM, dal::dtTime},
         "-838:59:59",
         false,
         Days(true, 838, 59, 59)},
        {"time with fraction",
         {TM, dal::dtTime, 10, 3},
         "12:00:00.5",
         false,
         Days(false, 12, 0, 0, 500)},
        {"binary datetime of 11",
         {DTM, dal::dtDateTime},
         Le(2024, 2) + "\x02\x1D\x0C\x22\x38" + Le(789000, 4),
         true,
         Stamp(2024, 2, 29, 12, 34, 56, 789)},
        {"binary date of 4",
         {dal::FIELD_TYPE_DATE, dal::dtDate},
         Le(1999, 2) + "\x0C\x1F",
         true,
         Stamp(1999, 12, 31)},
        {"binary zero datetime", {DTM, dal::dtDateTime}, "", true, NAN},
        {"binary negative time of 12",
         {TM, dal::dtTime},
         std::string("\x01", 1) + Le(34, 4) + "\x16\x3B\x3B" + Le(500000, 4),
         true,
         -(34 + Days(false, 22, 59, 59, 500))},
        {"binary time of midnight", {TM, dal::dtTime}, "", true, 0},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.what);
        Slot slot;
        std::string error;
        const TMyValueOutcome outcome = Read(c.column, c.value, c.binary, slot, error);
        // Must be checked as well as the outcome: Read returns NoDate after an error too, so a
        // zero date that raised one would otherwise pass.
        EXPECT_EQ(error, "");
        // NAN is unequal even to itself, so only isnan can recognise the mark.
        if (std::isnan(c.expected)) {
            EXPECT_EQ(outcome, TMyValueOutcome::NoDate);
            continue;
        }
        EXPECT_EQ(outcome, TMyValueOutcome::Stored);
        // The tolerance is in days and comes to about 0.09 milliseconds. It allows for rounding
        // when the parts are summed, but a result one millisecond off still fails.
        EXPECT_NEAR(dal::slots::Load<double>(slot.bytes), c.expected, 1e-9);
    }
}

// ---------------------------------------------------------------------------------------
// Integers

// Date texts are read eight bytes at a time: every digit and every separator is still
// checked, whatever byte takes its place.
TEST(MySQLRecordSetValues, DatesAndTimes_AnyByteOutOfPlaceIsNoDate) {
    struct Form {
        Column column;
        std::string text;
        double expected;
    };
    const Form forms[] = {
        {{dal::FIELD_TYPE_DATE, dal::dtDate}, "2024-02-29", Stamp(2024, 2, 29)},
        {{DTM, dal::dtDateTime}, "1987-11-30 23:59:58", Stamp(1987, 11, 30, 23, 59, 58)},
        {{DTM, dal::dtDateTime, 26, 3}, "0101-01-01 00:00:00.250", Stamp(101, 1, 1, 0, 0, 0, 250)},
    };
    // These are the separators themselves, a letter, the neighbours of the digits in ASCII, a zero
    // byte and two bytes beyond ASCII. The last two have a digit in their low bits: \xB5 is '5'
    // with the top bit set, and \xF9 is '9' with the top two set. A check that masks high bits
    // away would let them through.
    const char strangers[] = {'/', ':', '-', ' ', '.', 'a', '0' - 1, '9' + 1, '\0', '\xB5', '\xF9'};
    for (const Form& form : forms) {
        Slot slot;
        std::string error;
        EXPECT_EQ(Read(form.column, form.text, false, slot, error), TMyValueOutcome::Stored);
        EXPECT_EQ(error, "") << form.text;
        // Equality is exact here, unlike in the test before: reading several bytes at once must
        // give the very double that EncodeDateTime gives.
        EXPECT_EQ(dal::slots::Load<double>(slot.bytes), form.expected) << form.text;
        for (size_t at = 0; at < form.text.size(); ++at) {
            const bool digit = form.text[at] >= '0' && form.text[at] <= '9';
            for (char stranger : strangers) {
                // A digit for a digit is another date, not a malformed one.
                if (stranger == form.text[at] || (digit && stranger >= '0' && stranger <= '9'))
                    continue;
                std::string text = form.text;
                // The length stays the same, even with a zero byte, so what must be noticed is the
                // byte itself and not a shorter text.
                text[at] = stranger;
                // Read does not touch the string on success. Without this, a byte that is wrongly
                // accepted would pass on the message left by the one before it.
                error.clear();
                Read(form.column, text, false, slot, error);
                EXPECT_NE(error.find("is not a valid date and time"), std::string::npos)
                    << "byte " << at << " of " << form.text << " as " << int(uint8_t(stranger))
                    << ": " << error;
            }
        }
    }
}

struct IntegerCase {
    const char* what;
    Column column;
    std::string value;
    bool binary;
    uint64_t bits;  // the slot's bytes, zero-extended
};

TEST(MySQLRecordSetValues, Integers_TextAndBinaryGiveTheSameValue) {
    const dal::TMySqlFieldType LL = dal::FIELD_TYPE_LONGLONG;
    // The same byte FF is 255 in an unsigned TINYINT but -1 in a signed one, which fills a 16-bit
    // field as FFFF. BIT values are raw bytes with the highest first, even in a text row: 02 AA is
    // 2 * 256 + 170 = 682. A true Boolean has all 16 bits set, not just the lowest.
    const IntegerCase cases[] = {
        // BIGINT UNSIGNED in the default dtInt64: the 64 bits, as the binary row has them.
        {"2^64-1 text", {LL, dal::dtInt64, 20, 0, true}, "18446744073709551615", false, UINT64_MAX},
        {"2^64-1 binary", {LL, dal::dtInt64, 20, 0, true}, Le(UINT64_MAX, 8), true, UINT64_MAX},
        {"2^63 text",
         {LL, dal::dtInt64, 20, 0, true},
         "9223372036854775808",
         false,
         0x8000000000000000ULL},
        {"2^63 binary",
         {LL, dal::dtInt64, 20, 0, true},
         Le(0x8000000000000000ULL, 8),
         true,
         0x8000000000000000ULL},
        {"BIGINT minimum text",
         {LL, dal::dtInt64},
         "-9223372036854775808",
         false,
         0x8000000000000000ULL},
        {"INT UNSIGNED binary in a wider field",
         {dal::FIELD_TYPE_LONG, dal::dtInt64, 10, 0, true},
         Le(0xFFFFFFFF, 4),
         true,
         0xFFFFFFFF},
        {"TINYINT UNSIGNED binary in a 16-bit field",
         {dal::FIELD_TYPE_TINY, dal::dtInt16, 3, 0, true},
         "\xFF",
         true,
         255},
        {"TINYINT binary sign-extended",
         {dal::FIELD_TYPE_TINY, dal::dtInt16},
         "\xFF",
         true,
         0xFFFF},
        {"narrowed field at its edge", {LL, dal::dtInt32}, "-2147483648", false, 0x80000000},
        {"YEAR binary", {dal::FIELD_TYPE_YEAR, dal::dtInt16, 4, 0, true}, Le(2024, 2), true, 2024},
        {"BIT big endian", {dal::FIELD_TYPE_BIT, dal::dtInt64, 10}, "\x02\xAA", false, 682},
        {"BIT(1) as Boolean", {dal::FIELD_TYPE_BIT, dal::dtBool, 1}, "\x01", false, 0xFFFF},
        {"zero as Boolean", {dal::FIELD_TYPE_TINY, dal::dtBool, 1}, "0", false, 0},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.what);
        Slot slot;
        std::string error;
        Read(c.column, c.value, c.binary, slot, error);
        EXPECT_EQ(error, "");
        // The field's own type decides how many bytes of the slot belong to the value, whatever
        // width the server sent.
        const int size = dal::TMySQLRecordSetDataClass::Instance()->GetBufferSize(c.column.dataType,
                                                                                  c.column.length);
        uint64_t bits = 0;
        // Only the bytes of the value are copied into a zeroed word, at most 8. A 32-bit
        // -2147483648 thus compares as 80000000 with no sign bits above it. The copy fills the low
        // end of the word, which holds on a little-endian machine.
        std::memcpy(&bits, slot.bytes, size_t(std::min(size, 8)));
        if (c.column.dataType == dal::dtInt8 || c.column.dataType == dal::dtUInt8) bits &= 0xFF;
        EXPECT_EQ(bits, c.bits);
    }
}

// ---------------------------------------------------------------------------------------
// Floats

TEST(MySQLRecordSetValues, Floats_WholeTextRoundedOnce) {
    // 1.000000000000000111...125 lies exactly halfway between 1 and the next double, and the even
    // one, 1, wins. With 6 as the last digit the next double must come out, so no digit may be
    // dropped before rounding. The last single lies just above the midpoint between 1 and
    // 1.0000001f. Rounded to a double first it would land on that midpoint and then fall to 1, so
    // a single has to be rounded straight from its text.
    struct Case {
        const char* what;
        uint16_t dataType;
        std::string value;
        double expected;
    } cases[] = {
        {"exponent", dal::dtFloat, "1.5e3", 1500},
        {"plus sign", dal::dtFloat, "+2.5", 2.5},
        // A tie between two doubles decided by the 56th character.
        {"tie rounds to even", dal::dtFloat,
         "1.00000000000000011102230246251565404236316680908203125", 1.0},
        {"just above the tie", dal::dtFloat,
         "1.00000000000000011102230246251565404236316680908203126", 1.0000000000000002},
        // The text of CAST(... AS DECIMAL(65,30)): 67 characters.
        {"67 characters of DECIMAL(65,30)", dal::dtFloat,
         "-12345678901234567890123456789012345.123456789012345678901234567890",
         -1.2345678901234568e34},
        {"single from its text", dal::dtSingle, "0.1", double(0.1f)},
        {"single beyond double rounding", dal::dtSingle, "1.00000005960464477539062500001",
         double(1.0000001f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Slot slot;
        std::string error;
        Read({dal::FIELD_TYPE_NEWDECIMAL, c.dataType, 65, 30}, c.value, false, slot, error);
        EXPECT_EQ(error, "");
        // The value is loaded as the type it was stored in: a single fills four bytes, and loading
        // eight would mix in bytes that are not part of it.
        const double value = c.dataType == dal::dtSingle ? dal::slots::Load<float>(slot.bytes)
                                                         : dal::slots::Load<double>(slot.bytes);
        EXPECT_EQ(value, c.expected);
    }
    Slot binary;
    std::string error;
    // Exact in both a float and a double, so equality can be asked for. The value arrives as four
    // bytes but the field stores a double, so it has to be converted; copied bytes would give
    // another number.
    const float f = -3.25f;
    Read({dal::FIELD_TYPE_FLOAT, dal::dtFloat}, std::string(reinterpret_cast<const char*>(&f), 4),
         true, binary, error);
    EXPECT_EQ(dal::slots::Load<double>(binary.bytes), -3.25);
}

// Decimal texts read as from_chars reads them, bit for bit: around 2^53 digits, 22 and 23
// fraction digits, signs, zeros, a bare point; seeded random ones besides. Malformed texts
// still raise.
TEST(MySQLRecordSetValues, Floats_DecimalTextsReadAsFromChars) {
    // from_chars rounds to the nearest double and serves as the yardstick. Its error code is not
    // looked at, so a text it refuses would compare as 0. It accepts no leading plus sign, which
    // is why none of the texts has one.
    auto reference = [](std::string_view text) {
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    };
    // The bits are compared because == holds 0 and -0 to be equal, while "-0" and "-0.00" must
    // keep their sign.
    auto sameBits = [](double a, double b) {
        return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
    };
    // 9007199254740992 is 2^53, up to which every integer is a double; the next integer falls
    // halfway between two doubles and has to be rounded. 10^22 is the largest power of ten that a
    // double holds exactly, so a mantissa can be divided by it without a second rounding. That no
    // longer holds at 23 fraction digits.
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "-0.00",
                                      "5.",
                                      ".5",
                                      "-.5",
                                      "12345.67",
                                      "-99999999.99",
                                      "0.1",
                                      "0.3",
                                      "9007199254740992",
                                      "9007199254740993",
                                      "-9007199254740993",
                                      "900719925474099.3",
                                      "9007199254740991.5",
                                      "0.0000000000000000000001",
                                      "0.00000000000000000000001",
                                      "1.0000000000000000000001",
                                      "123456789012345678901234567890",
                                      "00000000000000000012.5",
                                      "4503599627370497.5",
                                      "0.1000000000000000055511151231257827"};
    // A fixed seed makes a failing text come back in the next run. The generator's sequence is
    // laid down by the C++ standard, and the remainders below do not depend on a library's
    // distributions.
    std::mt19937_64 random(20261212);
    for (int i = 0; i < 5000; ++i) {
        std::string text = random() % 4 == 0 ? "-" : "";
        const int digits = 1 + int(random() % 20);
        // The point may fall before any digit or after the last. At 0 the text starts with a bare
        // point; at `digits` the loop never reaches it and the text is an integer.
        const int point = int(random() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point) text += '.';
            text += char('0' + random() % 10);
        }
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        const double value = dal::ParseMyFloatText(text);
        EXPECT_TRUE(sameBits(value, reference(text)))
            << text << " reads " << value << ", from_chars " << reference(text);
    }
    // Digits are read eight at a time: a stray byte anywhere in such a run, including the
    // neighbours of '0' and '9' and a byte beyond ASCII, is still no number.
    for (const char* bad : {"", ".", "-", "1.2.3", "--1", "1-", "1e", "0x10", " 1", "1 ", "-+1",
                            "1234567a", "12345678/", "1234:6789", "0.1234567;9",
                            "12345678.1234567?", "123456789012345\xB5", "9876543210.0123456>89"})
        EXPECT_THROW(dal::ParseMyFloatText(bad), platform::EConvertError) << "'" << bad << "'";
}

// A DOUBLE's text usually carries 16 to 19 significant digits, more than a double holds as an
// integer: those are read through a wider quotient, which must give from_chars's value too,
// also where that quotient lands halfway between two doubles.
TEST(MySQLRecordSetValues, Floats_LongDoubleTextsReadAsFromChars) {
    auto reference = [](std::string_view text) {
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    };
    auto sameBits = [](double a, double b) {
        return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
    };
    // 9007199254740993 is 2^53 + 1, midway between 2^53 and 2^53 + 2, and goes down to the even
    // mantissa. 9007199254740995 is midway between 2^53 + 2 and 2^53 + 4, and there the even one
    // lies above. A reader that always rounds halves the same way fails on one of the two.
    std::vector<std::string> texts = {
        "9007199254740993",       // an integer halfway between two doubles
        "9007199254740995",       // halfway, rounding up to even
        "1152921504606847104",    // 2^60 + 2^7, halfway at 19 digits
        "1152921504606847105",    // just above it
        "4503599627370497.5",     // halfway with a fraction
        "1.000000000000000111",   // the wide quotient rounds onto the halfway point
        "1.000000000000000112",   // just above it
        "-1.000000000000000333",  // near the next halfway point, negative
        "0.14285714285714285",    // 1/7.0 as the server prints it
        "142857.14285714287",     // 10^6/7.0
        "9999999999999999999",    // the largest 19-digit mantissa
        "0.9999999999999999999",
        "0.0000000000000000000001"  // the smallest fraction, to 22 digits
    };
    std::mt19937_64 random(20261213);
    // Holds the longest text made here: the values stay below 10^12, and the smallest above zero
    // is 10^-10, whose fixed form needs fewer than 40 characters.
    char buffer[64];
    for (int i = 0; i < 20000; ++i) {
        // The shortest fixed text of a double, as the server sends a DOUBLE, and a random
        // text of 16 to 19 digits.
        const double value = double(random() % 100000000) / double(1 + random() % 1000000) *
                             std::pow(10.0, int(random() % 9) - 4);
        char* end =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
        // to_chars writes no terminating zero, so the text is taken as the range up to the
        // returned end.
        texts.emplace_back(buffer, end);
        std::string digits = random() % 2 == 0 ? "-" : "";
        // Gives 16 to 19 digits. The largest such number, 9999999999999999999, still fits an
        // unsigned 64-bit integer, while a 20-digit one may not.
        const int count = 16 + int(random() % 4);
        const int point = int(random() % (count + 1));
        for (int d = 0; d < count; ++d) {
            if (d == point) digits += '.';
            // The first digit is never 0, so all `count` digits are significant and the text
            // cannot slip into the shorter range tested above.
            digits += char('0' + (d == 0 ? 1 + random() % 9 : random() % 10));
        }
        texts.push_back(digits);
    }
    for (const std::string& text : texts) {
        const double value = dal::ParseMyFloatText(text);
        EXPECT_TRUE(sameBits(value, reference(text)))
            << text << " reads " << value << ", from_chars " << reference(text);
    }
}

TEST(MySQLRecordSetValues, Currency_RoundedExactlyAndRangeChecked) {
    Slot slot;
    std::string error;
    // The field stores a whole number of ten-thousandths: 1.23456 is 12345.6 of them, which rounds
    // to 12346.
    Read({dal::FIELD_TYPE_NEWDECIMAL, dal::dtBCD, 20, 5}, "1.23456", false, slot, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(dal::slots::Load<int64_t>(slot.bytes), 12346);
    // This is the lowest value there is, exactly INT64_MIN ten-thousandths. Its positive
    // counterpart is one step beyond the highest and is expected to fail in the next test.
    // Negating a parsed magnitude must therefore not overflow here.
    Read({dal::FIELD_TYPE_NEWDECIMAL, dal::dtBCD, 20, 4}, "-922337203685477.5808", false, slot,
         error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(dal::slots::Load<int64_t>(slot.bytes), INT64_MIN);
}

// ---------------------------------------------------------------------------------------
// Malformed values and values beyond their field

TEST(MySQLRecordSetValues, BadValues_RaiseAClearErrorAndWriteNothingBeyond) {
    // The messages are compared whole, so each row also fixes what they quote: the five-digit
    // timestamp names the declared length 19, the binary datetime its actual 5 bytes. 2^64 does
    // not fit 64 bits and is no valid integer at all. 2147483648 is a good integer and fails only
    // on the range of its 32-bit field. The same range check applies to binary values, where
    // -40000 comes as eight bytes for a 16-bit field.
    struct Case {
        const char* what;
        Column column;
        std::string value;
        bool binary;
        std::string error;
    } cases[] = {
        {"timestamp of 5",
         {TS, dal::dtDateTime, 19},
         "12345",
         false,
         "Invalid FIELD_TYPE_TIMESTAMP Field.Length (19)"},
        {"more fraction digits than microseconds",
         {DTM, dal::dtDateTime, 60, 39},
         "2024-01-02 03:04:05.1234567890123456789012345678901234567890",
         false,
         "Invalid FIELD_TYPE_TIMESTAMP Field.Length (60)"},
        {"letters in a datetime",
         {DTM, dal::dtDateTime},
         "2024-01-02 0a:04:05",
         false,
         "'2024-01-02 0a:04:05' is not a valid date and time for field 'v'"},
        {"a date of another form",
         {dal::FIELD_TYPE_DATE, dal::dtDate},
         "2024-1-01",
         false,
         "'2024-1-01' is not a valid date and time for field 'v'"},
        {"five digits of hours",
         {TM, dal::dtTime},
         "12345:00:00",
         false,
         "Wrong time format at field v"},
        {"binary datetime of 5",
         {DTM, dal::dtDateTime},
         "12345",
         true,
         "Invalid FIELD_TYPE_DATETIME Length = 5"},
        {"binary time of 9",
         {TM, dal::dtTime},
         "123456789",
         true,
         "Error ConvertToDateTimePrep function Length = 9"},
        {"comma as decimal separator",
         {dal::FIELD_TYPE_DOUBLE, dal::dtFloat},
         "1,5",
         false,
         "'1,5' is not a valid floating point value"},
        {"infinity",
         {dal::FIELD_TYPE_DOUBLE, dal::dtFloat},
         "inf",
         false,
         "'inf' is not a valid floating point value"},
        {"empty float",
         {dal::FIELD_TYPE_DOUBLE, dal::dtFloat},
         "",
         false,
         "'' is not a valid floating point value"},
        {"beyond 2^64",
         {dal::FIELD_TYPE_LONGLONG, dal::dtUInt64},
         "18446744073709551616",
         false,
         "'18446744073709551616' is not a valid integer value"},
        {"letters in an integer",
         {dal::FIELD_TYPE_LONG, dal::dtInt32},
         "12a",
         false,
         "'12a' is not a valid integer value"},
        {"beyond a narrowed field",
         {dal::FIELD_TYPE_LONGLONG, dal::dtInt32},
         "2147483648",
         false,
         "2147483648 is not a valid value for field 'v'. The allowed range is -2147483648 to "
         "2147483647"},
        {"binary beyond a narrowed field",
         {dal::FIELD_TYPE_LONGLONG, dal::dtInt16},
         Le(uint64_t(-40000), 8),
         true,
         "-40000 is not a valid value for field 'v'. The allowed range is -32768 to 32767"},
        {"negative into unsigned",
         {dal::FIELD_TYPE_LONG, dal::dtUInt32},
         "-1",
         false,
         "-1 is not a valid value for field 'v'. The allowed range is 0 to 4294967295"},
        {"beyond the currency range",
         {dal::FIELD_TYPE_NEWDECIMAL, dal::dtBCD, 65, 4},
         "922337203685477.5808",
         false,
         "922337203685477.5808 is not a valid value for field 'v'. The allowed range is "
         "-922337203685477.5808 to 922337203685477.5807"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Slot slot;
        // A pattern other than zero makes every stray write visible, including one that writes
        // zeros.
        std::memset(slot.bytes, 0xA5, sizeof(slot.bytes));
        std::string error;
        Read(c.column, c.value, c.binary, slot, error);
        // An error must have been raised with exactly this text; a value accepted in silence
        // leaves the string empty and fails here.
        EXPECT_EQ(error, c.error);
        // Past the widest slot (8 bytes) nothing was touched.
        for (size_t i = 8; i < sizeof(slot.bytes); ++i) ASSERT_EQ(slot.bytes[i], 0xA5) << i;
    }
}

// ---------------------------------------------------------------------------------------
// Texts MariaDB never sends, through the record set

// A connection over a session that a scripted server already logged in.
class ScriptedConnection : public dal::TMySQLConnection {
    PLATFORM_CLASS(ScriptedConnection, dal::TMySQLConnection)

    void Adopt(dal::PMYSQL handle, int32_t major = 10, int32_t minor = 11, int32_t release = 0) {
        // Takes the place of connecting: the login has already run on this handle, so the
        // connected state is set by hand. The version comes from the caller, so a test can choose
        // the server version the record set sees without changing the script.
        FMySQL = handle;
        FConnected = true;
        FNativeConnection = false;
        FServerPrimaryVer = major;
        FServerMinorVer = minor;
        FServerReleaseVer = release;
    }
};

// A record set of `sql` over a connection that adopted the logged-in session; the record set
// goes before its connection.
struct ScriptedRecordSet {
    std::unique_ptr<ScriptedConnection> connection;
    std::unique_ptr<dal::TMySQLRecordSet> rs;
};

// The connection keeps the handle of `s`, so the session must outlive what is returned; the tests
// declare it first for that reason. The version defaults to 10.11.0. The record set is not opened
// yet, which leaves room to set properties before Open.
ScriptedRecordSet NewScriptedRecordSet(MemorySession& s, const std::string& sql, int32_t major = 10,
                                       int32_t minor = 11, int32_t release = 0) {
    ScriptedRecordSet made;
    made.connection.reset(platform::Create<ScriptedConnection>());
    made.connection->Adopt(s.get(), major, minor, release);
    made.rs.reset(platform::Create<dal::TMySQLRecordSet>());
    made.rs->SetConnection(made.connection.get());
    made.rs->SetSQL(platform::Utf8ToUtf16(sql));
    made.connection->InitRecordSetProp(made.rs.get());
    return made;
}

TEST(MySQLRecordSetScripted, ShortTimestampsAndUndueDecimals_ReadIntoRecords) {
    // The exchange is scripted before anything connects: first the login, then the expected query,
    // then its answer. Connect plays the login part, and Open later meets the rest.
    MemorySession s;
    ScriptedChannel& ch = s.NextChannel();
    Login(ch);
    const std::string sql = "SELECT ts14, ts6, dt39";
    ExpectQuery(ch, sql);
    // The packets follow the order of a text result: the column count, one definition for each
    // column, an EOF, the rows, and a closing EOF. The count in the header has to match the
    // definitions and the values in each row.
    Answers(
        ch, 1,
        {ResultHeader(3), ColumnDef{.name = "ts14", .type = 7, .charset = 63, .length = 14}.Build(),
         ColumnDef{.name = "ts6", .type = 7, .charset = 63, .length = 6}.Build(),
         ColumnDef{.name = "dt39", .type = 12, .charset = 63, .length = 59, .decimals = 39}.Build(),
         EofPacket{}.Build(),
         TextRow{{"20240229123456", "991231", "2024-01-02 03:04:05.123456"}}.Build(),
         TextRow{{std::nullopt, "000000", "2024-01-02 03:04:05"}}.Build(), EofPacket{}.Build()});
    ASSERT_TRUE(s.Connect()) << s.Error();

    ScriptedRecordSet made = NewScriptedRecordSet(s, sql);
    dal::TMySQLRecordSet* rs = made.rs.get();
    rs->Open();

    const double expected[2][3] = {
        {Stamp(2024, 2, 29, 12, 34, 56), Stamp(1999, 12, 31), Stamp(2024, 1, 2, 3, 4, 5, 123)},
        {NAN, NAN, Stamp(2024, 1, 2, 3, 4, 5)},
    };
    void* record = nullptr;
    // Declared after `made`, so it is destroyed before the record set that gave out the buffer.
    auto freeRecord = rs->AllocTempRecBuf(record);
    // Leaves the position before the first row, so the first GetNextRecord in the loop delivers
    // row one.
    rs->SetToBegin();
    for (const auto& row : expected) {
        rs->GetNextRecord(record);
        ASSERT_FALSE(rs->GetEof());
        for (int i = 0; i < 3; ++i) {
            dal::TFieldDesc* field = rs->GetFields()->GetItems(i);
            SCOPED_TRACE(platform::Utf16ToUtf8(field->GetName()));
            // Null: a NULL value, and a zero date read as Null.
            EXPECT_EQ(rs->GetNull(field, record), std::isnan(row[i]));
            if (!std::isnan(row[i])) {
                // The value lies at the field's offset within the record, stored as a double in
                // days, like the slots read directly above.
                EXPECT_NEAR(
                    dal::slots::Load<double>(static_cast<char*>(record) + field->GetOffset()),
                    row[i], 1e-9);
            }
        }
    }
    // The end shows only when a read goes past the last row: GetEof is still false after the
    // second one, so a third call is needed.
    rs->GetNextRecord(record);
    EXPECT_TRUE(rs->GetEof());
    rs->Close();
    EXPECT_EQ(s.faults, "");
}

// SHOW statements report some columns shorter than their values grow; the record set widens
// them by the server's version.
TEST(MySQLRecordSetScripted, ShowColumns_LengthsWidenedByStatementAndServer) {
    // `length` is what the server declares and `expected` what the field must report after Open.
    // The same column can differ by version: Create Table grows from 1024 to 65535 on 5.7 but
    // keeps its 1024 on 10.11. The Host row is another that must stay as declared, so widening too
    // much is caught as well.
    struct Case {
        const char* sql;
        const char* column;
        uint32_t length;
        int32_t major, minor, release;
        int32_t expected;
    } cases[] = {
        {"SHOW PROCESSLIST", "State", 30, 10, 11, 0, 90},
        {"SHOW FULL PROCESSLIST", "Command", 16, 10, 11, 0, 48},
        {"SHOW TABLE STATUS", "Status", 10, 10, 11, 0, 65535},
        {"SHOW PRIVILEGES", "Context", 15, 10, 11, 0, 40},
        {"SHOW SLAVE STATUS", "Last_Error", 20, 10, 11, 0, 2048},
        {"SHOW CREATE TABLE t", "Create Table", 1024, 5, 7, 0, 65535},
        {"SHOW CREATE TABLE t", "Create Table", 1024, 10, 11, 0, 1024},
        {"SHOW GRANTS", "User", 10, 5, 1, 52, 16},
        {"SHOW GRANTS", "Host", 10, 5, 1, 51, 10},
        {"SHOW ENGINES", "Engine", 10, 5, 0, 0, 31},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.sql) + " " + k.column);
        // Each case has a session of its own, because a script is played once and the query text
        // differs.
        MemorySession s;
        ScriptedChannel& ch = s.NextChannel();
        Login(ch);
        ExpectQuery(ch, k.sql);
        // A result without rows is enough, as the lengths come from the column definitions. The
        // first EOF ends the definitions, the second the empty set of rows.
        Answers(ch, 1,
                {ResultHeader(1),
                 ColumnDef{.name = k.column, .type = 253, .charset = 8, .length = k.length}.Build(),
                 EofPacket{}.Build(), EofPacket{}.Build()});
        ASSERT_TRUE(s.Connect()) << s.Error();
        // The version is handed over here and not taken from the login, so one login script serves
        // all the cases.
        ScriptedRecordSet made = NewScriptedRecordSet(s, k.sql, k.major, k.minor, k.release);
        dal::TMySQLRecordSet* rs = made.rs.get();
        rs->Open();
        auto* field = static_cast<TMySQLFieldDesc*>(rs->GetFields()->GetItems(0));
        EXPECT_EQ(field->GetDBLength(), k.expected);
        rs->Close();
        EXPECT_EQ(s.faults, "");
    }
}

// The link cut at every step after the login while a record set opens and fetches in blocks
// of one row: the open reports the lost link as a fatal EMyError, never hangs or crashes, and
// the record set is left closed.
// A row whose read fails after an earlier column took a value: the block's failure frees
// only the rows it counted, so the row frees its own value (a BLOB too long to be held in the
// record is an object the leak checker would find). The opening that fetches every row
// raises the row's error and leaves the record set closed, the row before it freed as well.
TEST(MySQLRecordSetScripted, RowFailingHalfway_FreesWhatItReadAndRaisesItsError) {
    MemorySession s;
    ScriptedChannel& ch = s.NextChannel();
    Login(ch);
    const std::string sql = "SELECT body, n";
    ExpectQuery(ch, sql);
    const std::string longBody(size_t(dal::MaxHeldBlobSize) + 100, 'b');
    // Both rows carry a good body, and only n of the second is malformed. The failure thus meets
    // one finished row and one that already holds its long value.
    Answers(ch, 1,
            {ResultHeader(2),
             ColumnDef{.name = "body", .type = 252, .charset = 63, .length = 65535, .flags = 0x90}
                 .Build(),
             ColumnDef{.name = "n", .type = 3, .charset = 63, .length = 11}.Build(),
             EofPacket{}.Build(), TextRow{{longBody, "1"}}.Build(),
             TextRow{{longBody, "12a"}}.Build(), EofPacket{}.Build()});
    ASSERT_TRUE(s.Connect()) << s.Error();

    ScriptedRecordSet made = NewScriptedRecordSet(s, sql);
    dal::TMySQLRecordSet* rs = made.rs.get();
    // With blocks of one row the bad row is in a later block than the good one, so the first row
    // has already been stored when the error comes up.
    rs->SetProp(dal::prFetchRows, 1);
    std::string error;
    try {
        rs->Open();
    } catch (const platform::Exception& e) {
        error = platform::Utf16ToUtf8(e.Message());
    }
    // The row's own error must reach the caller, not one raised while cleaning up. If Open did not
    // throw, the string would be empty and this would fail.
    EXPECT_EQ(error, "'12a' is not a valid integer value");
    EXPECT_FALSE(rs->GetActive());
    // The good first row may not remain either: a failed opening leaves no records behind.
    EXPECT_EQ(rs->GetRecordCount(), 0);
}

TEST(MySQLRecordSetScripted, LinkCutAtEveryStep_LostConnectionReported) {
    const std::string sql = "SELECT a, b";
    // A function and not a ready channel, because the script is written afresh for each cut.
    auto script = [&](ScriptedChannel& ch) {
        Login(ch);
        ExpectQuery(ch, sql);
        Answers(ch, 1,
                {ResultHeader(2), ColumnDef{.name = "a", .type = 3}.Build(),
                 ColumnDef{.name = "b"}.Build(), EofPacket{}.Build(), TextRow{{"1", "one"}}.Build(),
                 TextRow{{"2", std::nullopt}}.Build(), EofPacket{}.Build()});
    };
    // Written only to count the steps of a login. The cuts start behind them, so Connect succeeds
    // in every run and the loss always falls into Open.
    ScriptedChannel login;
    Login(login);
    testsupport::ForEachLinkCut(script, login.StepCount(), [&](const testsupport::LinkCut& cut) {
        MemorySession s;
        cut.Play(s.NextChannel());
        ASSERT_TRUE(s.Connect()) << s.Error();
        ScriptedRecordSet made = NewScriptedRecordSet(s, sql);
        dal::TMySQLRecordSet* rs = made.rs.get();
        // Open reads both rows even in blocks of one, as the count of 2 in the uncut run shows. A
        // cut between the rows is therefore met inside Open as well.
        rs->SetProp(dal::prFetchRows, 1);
        // Zero stands for no error, so a run in which Open does not throw is told apart by the
        // code alone.
        int32_t code = 0;
        bool fatal = false;
        try {
            rs->Open();
        } catch (const dal::EMyError& e) {
            code = e.GetErrorCode();
            fatal = e.IsFatalError();
        }
        // The run with nothing cut off shows that the script itself is sound, so that the errors
        // in the other runs come from the cuts. The return leaves only this callback, and the
        // remaining cuts still run.
        if (cut.whole) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(rs->GetRecordCount(), 2);
            return;
        }
        // Both codes mean a lost link; which one appears may depend on whether the loss is noticed
        // while sending the query or while reading the answer.
        EXPECT_TRUE(code == dal::CR_SERVER_LOST || code == dal::CR_SERVER_GONE_ERROR) << code;
        EXPECT_TRUE(fatal);
        // The record set must not stay half open after a loss, even when some rows had already
        // arrived.
        EXPECT_FALSE(rs->GetActive());
        EXPECT_EQ(s.faults, "");
    });
}

}  // namespace
