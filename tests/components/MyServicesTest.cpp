// The MySQL dataset service's pure parts: column defaults read from the catalogue, the servers
// that report them as SQL, and the updater's date comparison.

#include <gtest/gtest.h>

#include <memory>

#include "MyServicesTestDataSet.h"
#include "mysql/MyCall.h"
#include "mysql/MyClasses.h"
#include "platform/DataSetTypes.h"
#include "platform/DateUtils.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::ftDate;
using platform::ftDateTime;
using platform::ftInteger;
using platform::ftString;
using platform::ftTime;
using platform::Variant;

// One call of MyDefaultExpression: the default as the catalogue reports it, the column it belongs
// to and the expression that should come out.
struct DefaultCase {
    const char16_t* reported;
    // Decides how the text is read: in the SQL form 'abc' arrives with its quotes, in the Value
    // form abc arrives bare and has to be quoted.
    TMyDefaultForm form;
    platform::TFieldType fieldType;
    TMySqlFieldType mySQLType;
    // For a TIMESTAMP reported as bare digits, the length picks the layout: 6 is read as year,
    // month and day, 14 as a full date and time.
    int length;
    // Empty means that the column ends up without a usable default, which differs from u"''", a
    // default that is the empty string.
    const char16_t* expected;
};

TEST(MyDefaultExpressionTest, ReportedDefaultsBecomeExpressions) {
    using enum TMyDefaultForm;
    // Quotes separate the string 'NULL' from the keyword NULL, which gives no default in either
    // case of letters. Numbers come out quoted, function calls stay bare, and an impossible date
    // or time such as 2023-02-29, 24:00:00 or minute 61 gives an empty result instead of an error.
    // A TIME may be negative and pass 24 hours, so -838:59:59 is kept. In the digit layouts,
    // 991399 and 2413 fail because both name month 13.
    const DefaultCase cases[] = {
        {u"'abc'", SQL, ftString, FIELD_TYPE_VARCHAR, 10, u"'abc'"},
        {u"'it''s'", SQL, ftString, FIELD_TYPE_VARCHAR, 10, u"'it''s'"},
        {u"''", SQL, ftString, FIELD_TYPE_VARCHAR, 10, u"''"},
        {u"'NULL'", SQL, ftString, FIELD_TYPE_VARCHAR, 10, u"'NULL'"},
        {u"NULL", SQL, ftString, FIELD_TYPE_VARCHAR, 10, u""},
        {u"null", SQL, ftInteger, FIELD_TYPE_LONG, 11, u""},
        {u"0", SQL, ftInteger, FIELD_TYPE_LONG, 11, u"'0'"},
        {u"-1.5", SQL, ftString, FIELD_TYPE_NEWDECIMAL, 5, u"'-1.5'"},
        {u"current_timestamp()", SQL, ftDateTime, FIELD_TYPE_TIMESTAMP, 19, u"current_timestamp()"},
        {u"current_timestamp(3)", SQL, ftDateTime, FIELD_TYPE_DATETIME, 23,
         u"current_timestamp(3)"},
        {u"uuid()", SQL, ftString, FIELD_TYPE_VARCHAR, 36, u"uuid()"},
        {u"'0000-00-00'", SQL, ftDate, FIELD_TYPE_DATE, 10, u""},
        {u"'2024-02-29'", SQL, ftDate, FIELD_TYPE_DATE, 10, u"'2024-02-29'"},
        {u"'2023-02-29'", SQL, ftDate, FIELD_TYPE_DATE, 10, u""},
        {u"'2024-01-02 03:04:05'", SQL, ftDateTime, FIELD_TYPE_DATETIME, 19,
         u"'2024-01-02 03:04:05'"},
        {u"'2024-01-02 03:04:05.250'", SQL, ftDateTime, FIELD_TYPE_DATETIME, 23,
         u"'2024-01-02 03:04:05.250'"},
        {u"'2024-01-02 24:00:00'", SQL, ftDateTime, FIELD_TYPE_DATETIME, 19, u""},
        {u"'-838:59:59'", SQL, ftTime, FIELD_TYPE_TIME, 10, u"'-838:59:59'"},
        {u"'12:61:00'", SQL, ftTime, FIELD_TYPE_TIME, 10, u""},
        // Older servers report the value itself.
        {u"abc", Value, ftString, FIELD_TYPE_VARCHAR, 10, u"'abc'"},
        {u"it's", Value, ftString, FIELD_TYPE_VARCHAR, 10, u"'it''s'"},
        {u"CURRENT_TIMESTAMP", Value, ftDateTime, FIELD_TYPE_TIMESTAMP, 19, u"CURRENT_TIMESTAMP"},
        {u"0000-00-00 00:00:00", Value, ftDateTime, FIELD_TYPE_TIMESTAMP, 19, u""},
        {u"", Value, ftDate, FIELD_TYPE_DATE, 10, u""},
        {u"240102", Value, ftDateTime, FIELD_TYPE_TIMESTAMP, 6, u"'240102'"},
        {u"991399", Value, ftDateTime, FIELD_TYPE_TIMESTAMP, 6, u""},
        {u"24", Value, ftDateTime, FIELD_TYPE_TIMESTAMP, 2, u"'24'"},
        {u"2413", Value, ftDateTime, FIELD_TYPE_TIMESTAMP, 4, u""},
        {u"2401020304", Value, ftDateTime, FIELD_TYPE_TIMESTAMP, 10, u"'2401020304'"},
        {u"20240102030405", Value, ftDateTime, FIELD_TYPE_TIMESTAMP, 14, u"'20240102030405'"},
    };
    for (const DefaultCase& c : cases) {
        // A fresh descriptor per row keeps the type and length of one case out of the next.
        TMySQLFieldDesc desc(TMySQLRecordSetDataClass::Instance());
        desc.FMySQLType = c.mySQLType;
        desc.SetLength(c.length);
        // No row should raise: an exception would end the test here and leave the later rows
        // unchecked.
        EXPECT_EQ(MyDefaultExpression(c.reported, c.form, c.fieldType, desc, u"f"), c.expected)
            << platform::Utf16ToUtf8(c.reported);
    }
}

// Too many hour digits are treated differently from a bad minute: '12:61:00' merely yields no
// default, whereas '1000:00:00' raises.
TEST(MyDefaultExpressionTest, TimeWithFourHourDigitsRaisesWithTheFieldName) {
    TMySQLFieldDesc desc(TMySQLRecordSetDataClass::Instance());
    desc.FMySQLType = FIELD_TYPE_TIME;
    try {
        MyDefaultExpression(u"'1000:00:00'", TMyDefaultForm::SQL, ftTime, desc, u"alarm");
        FAIL() << "no error";
    } catch (const platform::EDatabaseError& e) {
        // The field name handed in last has to reach the message, since it is the only hint at
        // which column is wrong.
        EXPECT_EQ(e.Message(), u"Wrong time format at field alarm");
    }
}

TEST(MyDefaultExpressionTest, TimestampOfAnUnknownDisplayLengthRaises) {
    TMySQLFieldDesc desc(TMySQLRecordSetDataClass::Instance());
    desc.FMySQLType = FIELD_TYPE_TIMESTAMP;
    // The text has seven digits to match, so the refusal comes from the length itself; the
    // accepted lengths in the table above are even ones.
    desc.SetLength(7);
    EXPECT_THROW(MyDefaultExpression(u"1234567", TMyDefaultForm::Value, ftDateTime, desc, u"t"),
                 platform::EDatabaseError);
}

TEST(MyDefaultExpressionTest, MariaDBFrom1027OnReportsSQL) {
    struct Case {
        bool isMariaDB;
        int major, minor, release;
        bool expected;
    };
    const Case cases[] = {
        {true, 10, 2, 6, false}, {true, 10, 2, 7, true},   {true, 10, 3, 0, true},
        {true, 10, 11, 2, true}, {true, 11, 4, 0, true},   {true, 10, 1, 40, false},
        {true, 5, 5, 60, false}, {false, 8, 0, 30, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MyServerReportsDefaultsAsSQL(c.isMariaDB, c.major, c.minor, c.release),
                  c.expected)
            << c.major << "." << c.minor << "." << c.release;
}

// Only the dtTime subtype changes the result for ftDateTime; dtDate is widened to dtDateTime just
// like no subtype at all.
TEST(MyFieldTypeMapTest, DateTimeOfATimeColumnStaysATime) {
    struct Case {
        platform::TFieldType fieldType;
        uint16_t subDataType;
        uint16_t expected;
    };
    const Case cases[] = {
        {ftDateTime, dtTime, dtTime}, {ftDateTime, 0, dtDateTime}, {ftDateTime, dtDate, dtDateTime},
        {ftTime, dtTime, dtTime},     {ftInteger, 0, dtInt32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TCustomMyFieldTypeMap::Instance()->GetDataType(c.fieldType, c.subDataType),
                  c.expected)
            << int(c.fieldType) << "/" << c.subDataType;
}

// Two values are equal when they share the minute and lie less than 1000 ms apart, so a difference
// in the milliseconds alone does not count as a change.
TEST(MyDataSetUpdaterTest, DatesOfOneMinuteLessThanASecondApartAreEqual) {
    struct Case {
        // The first value lies in minute 0 of 12 o'clock; only the second one names its minute.
        int second1, msec1, minute2, second2, msec2;
        bool expected;
    };
    // 30.500 and 31.400 are 900 ms apart and equal, 30.500 and 31.500 are exactly 1000 ms apart
    // and differ. 59.900 and 1:00.100 differ although only 200 ms lie between them, because the
    // minute changes.
    const Case cases[] = {
        {0, 400, 0, 0, 900, true},   {0, 0, 0, 0, 999, true},     {0, 0, 0, 1, 0, false},
        {59, 900, 1, 0, 100, false}, {30, 500, 0, 31, 400, true}, {30, 500, 0, 31, 500, false},
    };
    // The comparison needs no connection; Updater() has the dataset create its service on first
    // use.
    auto dataSet = NewMyServicesDataSet(nullptr, u"SELECT 1");
    for (const Case& c : cases) {
        const Variant a =
            Variant::FromDateTime(platform::EncodeDateTime(2024, 1, 2, 12, 0, c.second1, c.msec1));
        const Variant b = Variant::FromDateTime(
            platform::EncodeDateTime(2024, 1, 2, 12, c.minute2, c.second2, c.msec2));
        EXPECT_EQ(dataSet->Updater()->IsEqualValues(a, b), c.expected)
            << c.second1 << "." << c.msec1 << " vs " << c.minute2 << ":" << c.second2 << "."
            << c.msec2;
        // In the swapped order the first operand is the later one, which catches a check that
        // forgets the sign of the difference.
        EXPECT_EQ(dataSet->Updater()->IsEqualValues(b, a), c.expected);
    }
}

}  // namespace
}  // namespace dal::test
