/*
 * Table-driven checks of how a MySQL column's description is turned into a field type. The tests
 * follow the stages of that mapping: the registered DB types, the DB type derived from wire type,
 * length, character set and flags, the default data type of a DB type, and the finished field with
 * its sub type, length and scale. The stages share the same DB type ids, but each is called
 * directly with literal rows, so no server is needed. Map rules come in as a separate input: they
 * are validated against the registry, and a fetch converter found for a rule takes precedence over
 * the default mapping.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "MyMapRuleLookup.h"
#include "mysql/MyDataTypeMap.h"
#include "platform/TextConvert.h"

namespace dal {
namespace {

using platform::String;

// Names and messages are compared as UTF-8 so that a mismatch prints as readable text in the gtest
// output instead of UTF-16 code units.
std::string Utf8(const String& text) {
    return platform::Utf16ToUtf8(text);
}

// Column flags and character sets as the server sends them.
constexpr uint32_t BlobFlag = 0x10;
constexpr int32_t Latin1 = 8;
// Takes up to three bytes per character, so a TEXT of 65535 bytes is described as 65535 / 3 =
// 21845 characters, the length used in the large object cases.
constexpr int32_t Utf8General = 33;
// A _bin collation is text compared by code value. Its columns carry BINARY_FLAG, so these cases
// show that the flag alone must not turn text into bytes.
constexpr int32_t Utf8mb4Bin = 46;
// 2^32 - 1 fits the unsigned length GetDBType takes but not the int32_t lengths of the later
// stages, whose tables use 0x7FFFFFFF or a negative length instead.
constexpr uint32_t Largest = std::numeric_limits<uint32_t>::max();

// ---- Type registry

struct RowCase {
    uint16_t id;
    const char16_t* name;
    // Whether a map rule may give a length for the type. The rule test below relies on the same
    // facts: Smallint is registered with false here, and a rule with a length of 1 to 5 is refused
    // for it.
    bool length;
    // Whether a map rule may give a scale. Decimal is the one type registered with true; Bigint
    // takes a length but no scale.
    bool scale;
};

// Compares the registry with the table row by row, so ids, names, flags and position are all
// pinned. A new type has to be added at the same place in the table as in the registration.
TEST(TypeDetectRegistry, RegistersEveryMySQLTypeOnceInOrder) {
    InitMyDBTypeInfos();
    // The second call must add nothing. If it registered the types again there would be 66 rows
    // instead of 33, and the size check would stop the test.
    InitMyDBTypeInfos();
    // The rows stand in registration order, which is not id order: 231 comes between 224 and 225,
    // and 233 between 226 and 227. Sorting them by id would break the comparison by position.
    const RowCase expected[] = {
        {201, u"Bit", true, false},
        {202, u"Tinyint", true, false},
        {203, u"Tinyint Unsigned", true, false},
        {204, u"Smallint", false, false},
        {205, u"Smallint Unsigned", false, false},
        {206, u"Mediumint", false, false},
        {207, u"Mediumint Unsigned", false, false},
        {208, u"Integer", false, false},
        {209, u"Integer Unsigned", false, false},
        {210, u"Bigint", true, false},
        {211, u"Bigint Unsigned", true, false},
        {212, u"Float", false, false},
        {213, u"Double", false, false},
        {214, u"Decimal", true, true},
        {215, u"Date", false, false},
        {216, u"Time", false, false},
        {217, u"Datetime", false, false},
        {218, u"Timestamp", true, false},
        {219, u"Year", true, false},
        {220, u"Char", true, false},
        {221, u"Varchar", true, false},
        {222, u"Binary", true, false},
        {223, u"Varbinary", true, false},
        {224, u"TinyBlob", false, false},
        {231, u"MediumBlob", false, false},
        {225, u"Blob", false, false},
        {230, u"LongBlob", false, false},
        {226, u"TinyText", false, false},
        {233, u"MediumText", false, false},
        {227, u"Text", false, false},
        {232, u"LongText", false, false},
        {228, u"Enum", false, false},
        {229, u"Set", false, false},
    };
    // Only the entries of myProvider are collected, in registry order, so types registered for
    // another provider can't shift the positions compared below.
    std::vector<TDBTypeInfo*> rows;
    for (int i = 0; i < DBTypeInfos().Count(); ++i)
        if (DBTypeInfos().GetTypeInfo(i)->GetDBProvider() == myProvider)
            rows.push_back(DBTypeInfos().GetTypeInfo(i));
    // This has to be an ASSERT: the loop indexes expected with the positions of rows, and with
    // more rows than expected it would read past the end of the array.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(Utf8(expected[i].name));
        EXPECT_EQ(rows[i]->GetDBType(), expected[i].id);
        EXPECT_EQ(Utf8(rows[i]->GetName()), Utf8(expected[i].name));
        EXPECT_EQ(rows[i]->GetLength(), expected[i].length);
        EXPECT_EQ(rows[i]->GetScale(), expected[i].scale);
    }
    // A two-word name is one name, found whatever its case.
    ASSERT_NE(DBTypeInfos().FindTypeInfo(u" tinyint UNSIGNED ", myProvider), nullptr);
    // The whole two-word name must match. Stopping at the first word would give Tinyint, id 202,
    // instead of Tinyint Unsigned, id 203.
    EXPECT_EQ(DBTypeInfos().FindTypeInfo(u"tinyint unsigned", myProvider)->GetDBType(),
              myTinyintUnsigned);
    // 234 is the first id after the registered range 201 to 233. A lookup by an unknown id answers
    // null and does not throw.
    EXPECT_EQ(DBTypeInfos().FindTypeInfo(uint16_t(234)), nullptr);
    // This id, 235, deliberately has no registry row, so map rules refuse it.
    // DefaultDataTypeOfDBType still accepts it and gives dtAStr, as the default data type cases
    // show.
    EXPECT_EQ(DBTypeInfos().FindTypeInfo(myUnregisteredString), nullptr);
}

struct RuleCase {
    uint16_t dbType;
    // -1 leaves a bound out, but 0 counts as given: the Bigint case with scale 0 to 0 is refused
    // for having a scale, while -1 to -1 in the Bit case is accepted.
    int32_t lengthMin, lengthMax, scaleMin, scaleMax;
    const char16_t* error;  // null: the rule is taken
};

// The length and scale of a rule are checked when the rule is added, not when a column is matched
// with it. The cases cover accepted rules, a length or a scale on a type that takes none, and ids
// without a registry row.
TEST(TypeDetectRegistry, MapRulesValidateLengthAndScaleByTheRegisteredType) {
    const RuleCase cases[] = {
        {myBit, 1, 1, -1, -1, nullptr},
        {myTinyint, 1, 1, -1, -1, nullptr},
        {myDecimal, 10, 20, 2, 2, nullptr},
        {myTimestamp, 14, 14, -1, -1, nullptr},
        {myYear, 4, 4, -1, -1, nullptr},
        {myVarchar, 1, 40, -1, -1, nullptr},
        {myLongText, -1, -1, -1, -1, nullptr},
        {mySmallint, 1, 5, -1, -1,
         u"Length cannot be specified for the \"Smallint\" database type"},
        {myDate, 8, 8, -1, -1, u"Length cannot be specified for the \"Date\" database type"},
        {myBlob, 1, 10, -1, -1, u"Length cannot be specified for the \"Blob\" database type"},
        {myBigint, 1, 20, 0, 0, u"Scale cannot be specified for the \"Bigint\" database type"},
        {myDouble, -1, -1, 2, 2, u"Scale cannot be specified for the \"Double\" database type"},
        {234, -1, -1, -1, -1, u"Unsupported database type: 234"},
        {myUnregisteredString, -1, -1, -1, -1, u"Unsupported database type: 235"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.dbType);
        // A new list for each case keeps the counts below at exactly 0 or 1, whatever the earlier
        // cases added.
        TMyMapRules rules;
        // Both branches add the rule through this lambda, so accepted and refused cases differ
        // only in the values of their row. The target type is dtAStr throughout, which leaves the
        // DB type, length and scale to decide the outcome.
        auto add = [&] {
            return rules.AddRule(u"", c.dbType, c.lengthMin, c.lengthMax, c.scaleMin, c.scaleMax,
                                 dtAStr, -1, -1, false, u"");
        };
        if (c.error == nullptr) {
            EXPECT_NE(add(), nullptr);
            EXPECT_EQ(rules.Count(), 1);
        } else {
            // Caught by hand because the message is checked too. An exception of another type is
            // not caught here and fails the test in gtest.
            try {
                add();
                ADD_FAILURE() << "rule taken";
            } catch (const EInvalidDBTypeMapping& e) {
                EXPECT_EQ(Utf8(e.Message()), Utf8(c.error));
            }
            // A refused rule must leave nothing behind: after the exception the list is still
            // empty, so a caller that catches it can go on using the list.
            EXPECT_EQ(rules.Count(), 0);
        }
    }
}

// ---- Converter manager

TEST(TypeDetectConverterManager, RulesOfDateTypesTakeMySQLFormatsAndProvider) {
    TMyMapRules rules;
    // Pointers are compared: the rule list must use the very manager that MyConverterManager()
    // returns, not another of the same class.
    ASSERT_EQ(rules.GetConverterManager(), MyConverterManager());
    EXPECT_EQ(MyConverterManager()->GetDBProvider(), myProvider);
    const struct {
        uint16_t dataType;
        const char16_t* format;
    } cases[] = {
        {dtDate, u"YYYY-MM-DD"},
        {dtTime, u"HH:NN:SS"},
        {dtDateTime, u"YYYY-MM-DD HH:NN:SS"},
        {dtSQLTimeStamp, u"YYYY-MM-DD HH:NN:SS"},
        {dtAStr, u""},
    };
    // The DB type is myVarchar for each rule, so the format can depend only on the target data
    // type. Date and time targets get MySQL's notation, in which NN is minutes because MM is
    // months; a string target gets an empty format.
    for (const auto& c : cases) {
        TCRMapRule* rule =
            rules.AddRule(u"", myVarchar, -1, -1, -1, -1, c.dataType, -1, -1, false, u"");
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(Utf8(rule->GetFormat()), Utf8(c.format)) << c.dataType;
    }
}

// One question to the converter manager: a column of dbType with this length and scale is wanted
// as askedAs. The answer is the type its value is fetched into, which need not be askedAs: BIT(1)
// wanted as dtBool is fetched into dtUInt16, and a second converter makes the Boolean from that.
struct FetchCase {
    uint16_t dbType;
    int32_t length, scale;
    uint16_t askedAs;
    uint16_t fetchedInto;  // dtUnknown: no converter
};

// The length picks the storage type, and the cases sit on both sides of its limits. For BIT,
// lengths 1 and 8 give dtUInt16, 9 and 32 give dtUInt32, 33 and 64 give dtInt64, and 65 has no
// converter. The type asked for only decides whether there is a converter at all: BIT(1) as
// dtFloat has none.
TEST(TypeDetectConverterManager, FetchConvertersPickTheStorageTypeByLengthAndScale) {
    const TMyConverterManager& manager = *MyConverterManager();
    // Pins the size of the whole converter table, so a converter added or dropped by accident
    // shows up even if no case below asks for it. Change the number together with the
    // registrations.
    EXPECT_EQ(manager.FetchConverters().Count(), 156);
    // Integer storage is chosen so that the digits fit. BIGINT of length 9 goes to dtInt32, as
    // 999999999 is below 2147483647, and length 10 goes to dtInt64. DECIMAL of length 4 and scale
    // 0 goes to dtInt16, as 9999 is below 32767. With scale 2 no integer converter is offered,
    // since the fraction would be lost. TINYINT of length 4 is just wide enough for -128 and stays
    // dtInt8; length 5 moves to dtInt16.
    const FetchCase cases[] = {
        {myBit, 1, 0, dtBool, dtUInt16},
        {myBit, 8, 0, dtInt64, dtUInt16},
        {myBit, 9, 0, dtBool, dtUInt32},
        {myBit, 32, 0, dtInt16, dtUInt32},
        {myBit, 33, 0, dtBool, dtInt64},
        {myBit, 64, 0, dtUInt32, dtInt64},
        {myBit, 65, 0, dtBool, dtUnknown},
        {myBit, 1, 0, dtFloat, dtUnknown},
        {myTinyint, 4, 0, dtBool, dtInt8},
        {myTinyint, 5, 0, dtInt32, dtInt16},
        {myTinyintUnsigned, 3, 0, dtInt64, dtUInt8},
        {myTinyintUnsigned, 4, 0, dtBool, dtUInt16},
        {myMediumintUnsigned, 8, 0, dtUInt32, dtUInt32},
        {myMediumintUnsigned, 8, 0, dtInt32, dtUnknown},
        {myBigint, 9, 0, dtInt64, dtInt32},
        {myBigint, 10, 0, dtInt8, dtInt64},
        {myBigintUnsigned, 20, 0, dtUInt32, dtInt64},
        {myBigint, 21, 0, dtInt64, dtUnknown},
        {myBigint, 1, 0, dtBool, dtUnknown},
        {myBigintUnsigned, 20, 0, dtFMTBCD, dtFMTBCD},
        {myBigintUnsigned, 20, 0, dtAStr, dtAStr},
        {myBigint, 20, 0, dtFMTBCD, dtUnknown},
        {myDecimal, 4, 0, dtInt64, dtInt16},
        {myDecimal, 9, 0, dtInt8, dtInt32},
        {myDecimal, 10, 0, dtInt32, dtInt64},
        {myDecimal, 10, 2, dtInt32, dtUnknown},
        {myDecimal, 10, 2, dtBCD, dtBCD},
        {myDecimal, 65, 30, dtFMTBCD, dtFMTBCD},
        {myDecimal, 10, 2, dtBool, dtUnknown},
        {myTime, 10, 0, dtDateTime, dtDateTime},
        {myTime, 10, 0, dtDate, dtDateTime},
        {myTime, 10, 0, dtVarBytes, dtDateTime},
        {myTime, 10, 0, dtAStr, dtUnknown},
        {myChar, 10, 0, dtBytes, dtVarBytes},
        {myVarchar, 10, 0, dtBytes, dtVarBytes},
        {myBinary, 10, 0, dtBytes, dtBytes},
        {myVarbinary, 10, 0, dtWStr, dtWStr},
        {myChar, 10, 0, dtFixedAStr, dtAStr},
        {myChar, 10, 0, dtFixedWStr, dtWStr},
        {myVarchar, 10, 0, dtFixedAStr, dtUnknown},
        {myEnum, 5, 0, dtWStr, dtWStr},
        {mySet, 5, 0, dtBytes, dtUnknown},
        {myMediumBlob, 0, 0, dtAStr, dtMemo},
        {myText, 0, 0, dtWStr, dtWideMemo},
        {myTinyBlob, 0, 0, dtWideMemo, dtWideMemo},
        {myLongText, 0, 0, dtBlob, dtUnknown},
        {myDate, 10, 0, dtAStr, dtUnknown},
    };
    for (const FetchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dbType << " length " << c.length << " scale "
                                        << c.scale << " as " << c.askedAs);
        TFetchConverter* converter =
            manager.DetectFetchConverter(c.dbType, c.length, c.scale, c.askedAs);
        // Having no converter is a normal answer and comes back as null. DetectFieldType then uses
        // the default mapping, as the DATE asked as an integer shows in the last test.
        if (c.fetchedInto == dtUnknown) {
            EXPECT_EQ(converter, nullptr);
        } else {
            ASSERT_NE(converter, nullptr);
            EXPECT_EQ(converter->GetInternalDataType(), c.fetchedInto);
            // None of the converters found here computes a length or scale of its own. This agrees
            // with the map rule cases at the end, where BIGINT(9) as Int32 keeps length 9.
            EXPECT_EQ(converter->GetCalcLength(), nullptr);
            EXPECT_EQ(converter->GetCalcScale(), nullptr);
        }
    }
}

// ---- DB type of a column

struct DBTypeCase {
    // A column as its description arrives from the server. The same wire type stands for several
    // DB types, and length, character set and flags tell them apart.
    TMySqlFieldType myType;
    uint32_t length;
    int32_t charsetNr;
    uint32_t flags;
    // 0 means that the wire type has no DB type, as for 17 and 244. It is not an id to pass on:
    // DefaultDataTypeOfDBType fails an assertion on 0.
    uint16_t expected;
};

// UNSIGNED_FLAG separates the two DB types of TINY, SHORT, INT24, LONG and LONGLONG. DECIMAL has
// only one, so NEWDECIMAL with the flag is still myDecimal. Numbers and dates arrive in the binary
// character set and must not be taken for bytes because of it. A column of type NULL, as from
// SELECT NULL, is treated as a VARCHAR.
TEST(TypeDetectGetDBType, NumbersAndDatesByWireTypeAndSign) {
    const DBTypeCase cases[] = {
        {FIELD_TYPE_DECIMAL, 12, BinaryCharsetNr, 0, myDecimal},
        {FIELD_TYPE_NEWDECIMAL, 12, BinaryCharsetNr, UNSIGNED_FLAG, myDecimal},
        {FIELD_TYPE_TINY, 4, BinaryCharsetNr, BINARY_FLAG, myTinyint},
        {FIELD_TYPE_TINY, 3, BinaryCharsetNr, UNSIGNED_FLAG, myTinyintUnsigned},
        {FIELD_TYPE_SHORT, 6, BinaryCharsetNr, 0, mySmallint},
        {FIELD_TYPE_SHORT, 5, BinaryCharsetNr, UNSIGNED_FLAG, mySmallintUnsigned},
        {FIELD_TYPE_INT24, 9, BinaryCharsetNr, 0, myMediumint},
        {FIELD_TYPE_INT24, 8, BinaryCharsetNr, UNSIGNED_FLAG, myMediumintUnsigned},
        {FIELD_TYPE_LONG, 11, BinaryCharsetNr, 0, myInteger},
        {FIELD_TYPE_LONG, 10, BinaryCharsetNr, UNSIGNED_FLAG, myIntegerUnsigned},
        {FIELD_TYPE_LONGLONG, 20, BinaryCharsetNr, 0, myBigint},
        {FIELD_TYPE_LONGLONG, 20, BinaryCharsetNr, UNSIGNED_FLAG, myBigintUnsigned},
        {FIELD_TYPE_FLOAT, 12, BinaryCharsetNr, 0, myFloat},
        {FIELD_TYPE_DOUBLE, 22, BinaryCharsetNr, 0, myDouble},
        {FIELD_TYPE_TIMESTAMP, 19, BinaryCharsetNr, 0, myTimestamp},
        {FIELD_TYPE_DATE, 10, BinaryCharsetNr, 0, myDate},
        {FIELD_TYPE_NEWDATE, 10, BinaryCharsetNr, 0, myDate},
        {FIELD_TYPE_TIME, 14, BinaryCharsetNr, 0, myTime},
        {FIELD_TYPE_DATETIME, 26, BinaryCharsetNr, 0, myDatetime},
        {FIELD_TYPE_YEAR, 4, BinaryCharsetNr, UNSIGNED_FLAG, myYear},
        {FIELD_TYPE_BIT, 10, BinaryCharsetNr, UNSIGNED_FLAG, myBit},
        {FIELD_TYPE_NULL, 0, BinaryCharsetNr, BINARY_FLAG, myVarchar},
        {17, 19, BinaryCharsetNr, 0, 0},
        {244, 10, Latin1, 0, 0},
    };
    // The cast prints the wire type as a number; an 8-bit integer type would otherwise be written
    // as a character.
    for (const DBTypeCase& c : cases)
        EXPECT_EQ(TMyConverterManager::GetDBType(c.myType, c.length, c.charsetNr, c.flags),
                  c.expected)
            << int(c.myType) << " flags " << c.flags;
}

// Bytes need both signs at once, the binary character set and BINARY_FLAG. With utf8mb4_bin and
// the flag, or with the binary character set and no flag, the column stays text. ENUM and SET can
// arrive as a plain STRING, and then only ENUM_FLAG or SET_FLAG tells them from CHAR.
TEST(TypeDetectGetDBType, StringsAreBytesOnlyInTheBinaryCharacterSet) {
    const DBTypeCase cases[] = {
        {FIELD_TYPE_VAR_STRING, 20, Latin1, 0, myVarchar},
        {FIELD_TYPE_VARCHAR, 20, Latin1, 0, myVarchar},
        {FIELD_TYPE_VAR_STRING, 20, BinaryCharsetNr, BINARY_FLAG, myVarbinary},
        {FIELD_TYPE_VARCHAR, 20, BinaryCharsetNr, BINARY_FLAG, myVarbinary},
        // VARCHAR of a _bin collation: flagged BINARY, still text.
        {FIELD_TYPE_VAR_STRING, 20, Utf8mb4Bin, BINARY_FLAG, myVarchar},
        {FIELD_TYPE_VAR_STRING, 20, BinaryCharsetNr, 0, myVarchar},
        {FIELD_TYPE_STRING, 16, BinaryCharsetNr, BINARY_FLAG, myBinary},
        {FIELD_TYPE_STRING, 10, Utf8mb4Bin, BINARY_FLAG, myChar},
        {FIELD_TYPE_STRING, 10, Latin1, 0, myChar},
        {FIELD_TYPE_STRING, 5, Latin1, ENUM_FLAG, myEnum},
        {FIELD_TYPE_STRING, 5, Latin1, SET_FLAG, mySet},
        {FIELD_TYPE_ENUM, 5, Latin1, 0, myEnum},
        {FIELD_TYPE_SET, 5, Latin1, 0, mySet},
    };
    for (const DBTypeCase& c : cases)
        EXPECT_EQ(TMyConverterManager::GetDBType(c.myType, c.length, c.charsetNr, c.flags),
                  c.expected)
            << int(c.myType) << " charset " << c.charsetNr << " flags " << c.flags;
}

// FIELD_TYPE_BLOB can stand for a TEXT or BLOB of any size, so the length has to give the size and
// the character set with the flag has to give text or bytes. JSON and GEOMETRY go the same way:
// JSON of length 1000 becomes myText and of the largest length myLongText.
TEST(TypeDetectGetDBType, LargeObjectsBySizeAndBinaryCharacterSet) {
    const uint32_t binaryBlob = BINARY_FLAG | BlobFlag;
    // The limits are 2^8 - 1, 2^16 - 1 and 2^24 - 1, each belonging to the smaller type: 255 is
    // still TINYTEXT and 256 is TEXT, 65535 is TEXT and 65536 MEDIUMTEXT, 16777215 is MEDIUMTEXT
    // and 16777216 LONGTEXT.
    const DBTypeCase cases[] = {
        // Sized by the length in characters.
        {FIELD_TYPE_BLOB, 255, Latin1, BlobFlag, myTinyText},
        {FIELD_TYPE_BLOB, 256, Latin1, BlobFlag, myText},
        {FIELD_TYPE_BLOB, 65535, Latin1, BlobFlag, myText},
        {FIELD_TYPE_BLOB, 21845, Utf8General, BlobFlag, myText},
        {FIELD_TYPE_BLOB, 65536, Latin1, BlobFlag, myMediumText},
        {FIELD_TYPE_BLOB, 16777215, Latin1, BlobFlag, myMediumText},
        {FIELD_TYPE_BLOB, 16777216, Latin1, BlobFlag, myLongText},
        {FIELD_TYPE_BLOB, Largest, Latin1, BlobFlag, myLongText},
        {FIELD_TYPE_BLOB, 255, BinaryCharsetNr, binaryBlob, myTinyBlob},
        {FIELD_TYPE_BLOB, 65535, BinaryCharsetNr, binaryBlob, myBlob},
        {FIELD_TYPE_BLOB, 16777215, BinaryCharsetNr, binaryBlob, myMediumBlob},
        {FIELD_TYPE_BLOB, Largest, BinaryCharsetNr, binaryBlob, myLongBlob},
        {FIELD_TYPE_GEOMETRY, Largest, BinaryCharsetNr, binaryBlob, myLongBlob},
        {FIELD_TYPE_TINY_BLOB, 255, BinaryCharsetNr, binaryBlob, myTinyBlob},
        {FIELD_TYPE_MEDIUM_BLOB, 16777215, BinaryCharsetNr, binaryBlob, myMediumBlob},
        {FIELD_TYPE_LONG_BLOB, Largest, BinaryCharsetNr, binaryBlob, myLongBlob},
        {FIELD_TYPE_TINY_BLOB, 255, Latin1, BlobFlag, myTinyText},
        {FIELD_TYPE_MEDIUM_BLOB, 16777215, Latin1, BlobFlag, myMediumText},
        {FIELD_TYPE_LONG_BLOB, Largest, Latin1, BlobFlag, myLongText},
        // TEXT of a _bin collation and JSON come flagged BINARY in a text character set:
        // they stay text.
        {FIELD_TYPE_BLOB, 65535, Utf8mb4Bin, binaryBlob, myText},
        {FIELD_TYPE_BLOB, Largest, Utf8mb4Bin, binaryBlob, myLongText},
        {FIELD_TYPE_JSON, Largest, Utf8mb4Bin, binaryBlob, myLongText},
        {FIELD_TYPE_JSON, 1000, Utf8mb4Bin, binaryBlob, myText},
        {FIELD_TYPE_TINY_BLOB, 255, Utf8mb4Bin, binaryBlob, myTinyText},
        {FIELD_TYPE_MEDIUM_BLOB, 16777215, Utf8mb4Bin, binaryBlob, myMediumText},
        {FIELD_TYPE_LONG_BLOB, Largest, Utf8mb4Bin, binaryBlob, myLongText},
        {FIELD_TYPE_GEOMETRY, 65535, Utf8mb4Bin, binaryBlob, myText},
        // The binary character set alone does not make bytes either.
        {FIELD_TYPE_BLOB, 65535, BinaryCharsetNr, BlobFlag, myText},
    };
    for (const DBTypeCase& c : cases)
        EXPECT_EQ(TMyConverterManager::GetDBType(c.myType, c.length, c.charsetNr, c.flags),
                  c.expected)
            << int(c.myType) << " length " << c.length << " charset " << c.charsetNr << " flags "
            << c.flags;
}

// ---- Default data types

struct DefaultCase {
    uint16_t dbType;
    int32_t length, scale;
    TMyFieldTypeOptions options;
    uint16_t expected;
    // Set for CHAR and BINARY and also for ENUM and SET, but not for VARCHAR and VARBINARY. The
    // DECIMAL test reuses this struct without comparing this member.
    bool fixed;
};

// Covers only the choice of the base type. Lengths, sub types and the move to large objects or
// dtExt types belong to DetectFieldType and are tested further down.
TEST(TypeDetectDefaultDataType, ByDBTypeLengthAndOptions) {
    const TMyFieldTypeOptions plain;
    // Each options value names only the members it changes, and the rest keep their defaults.
    // Designated initializers must follow the order in which TMyFieldTypeOptions declares its
    // members, so moving a member there can stop these lines from compiling.
    const TMyFieldTypeOptions unicode{.UseUnicode = true};
    const TMyFieldTypeOptions noBoolean{.EnableBoolean = false};
    const TMyFieldTypeOptions optimized{.OptimizedBigInt = true};
    const TMyFieldTypeOptions bytes{.BinaryAsString = false};
    const TMyFieldTypeOptions unicodeBytes{.UseUnicode = true, .BinaryAsString = false};
    // Signed types are used as long as the values fit. BIT(63) fits dtInt64 and BIT(64) needs
    // dtUInt64; with OptimizedBigInt, BIT(31) fits dtInt32 and BIT(32) does not. MEDIUMINT
    // UNSIGNED ends at 16777215 and fits dtInt32, while INT UNSIGNED needs dtUInt32. Length 1
    // makes a TINYINT Boolean, signed or not, unless EnableBoolean is off.
    const DefaultCase cases[] = {
        {myBit, 1, 0, plain, dtInt64, false},
        {myBit, 31, 0, optimized, dtInt32, false},
        {myBit, 32, 0, optimized, dtInt64, false},
        {myBit, 63, 0, plain, dtInt64, false},
        {myBit, 64, 0, plain, dtUInt64, false},
        {myTinyint, 1, 0, plain, dtBool, false},
        {myTinyint, 1, 0, noBoolean, dtInt8, false},
        {myTinyint, 4, 0, plain, dtInt8, false},
        {myTinyintUnsigned, 1, 0, plain, dtBool, false},
        {myTinyintUnsigned, 3, 0, plain, dtUInt8, false},
        {mySmallint, 6, 0, plain, dtInt16, false},
        {mySmallintUnsigned, 5, 0, plain, dtUInt16, false},
        {myYear, 4, 0, plain, dtUInt16, false},
        {myMediumint, 9, 0, plain, dtInt32, false},
        {myMediumintUnsigned, 8, 0, plain, dtInt32, false},
        {myInteger, 11, 0, plain, dtInt32, false},
        {myIntegerUnsigned, 10, 0, plain, dtUInt32, false},
        {myBigint, 11, 0, plain, dtInt64, false},
        {myBigint, 11, 0, optimized, dtInt32, false},
        // An unsigned 64-bit field: values above 2^63 - 1 keep their sign bit as a digit.
        {myBigintUnsigned, 12, 0, optimized, dtUInt64, false},
        {myBigintUnsigned, 20, 0, plain, dtUInt64, false},
        {myFloat, 12, 31, plain, dtFloat, false},
        {myDouble, 22, 31, plain, dtFloat, false},
        {myDate, 10, 0, plain, dtDate, false},
        {myTime, 10, 3, plain, dtTime, false},
        {myDatetime, 19, 6, plain, dtDateTime, false},
        {myTimestamp, 19, 0, plain, dtDateTime, false},
        {myChar, 10, 0, plain, dtAStr, true},
        {myChar, 10, 0, unicode, dtWStr, true},
        {myEnum, 5, 0, plain, dtAStr, true},
        {mySet, 5, 0, unicode, dtWStr, true},
        {myVarchar, 20, 0, plain, dtAStr, false},
        {myVarchar, 20, 0, unicode, dtWStr, false},
        {myUnregisteredString, 0, 0, plain, dtAStr, false},
        // Binary columns are bytes also as strings: a string would end at a zero byte.
        {myBinary, 16, 0, plain, dtBytes, true},
        {myBinary, 16, 0, unicode, dtBytes, true},
        {myBinary, 16, 0, bytes, dtBytes, true},
        {myBinary, 16, 0, unicodeBytes, dtBytes, true},
        {myVarbinary, 16, 0, plain, dtVarBytes, false},
        {myVarbinary, 16, 0, unicode, dtVarBytes, false},
        {myVarbinary, 16, 0, unicodeBytes, dtVarBytes, false},
        {myTinyText, 255, 0, plain, dtMemo, false},
        {myText, 65535, 0, unicode, dtWideMemo, false},
        {myMediumText, 16777215, 0, plain, dtMemo, false},
        {myLongText, 0x7FFFFFFF, 0, unicode, dtWideMemo, false},
        {myTinyBlob, 255, 0, unicode, dtBlob, false},
        {myBlob, 65535, 0, plain, dtBlob, false},
        {myMediumBlob, 16777215, 0, plain, dtBlob, false},
        {myLongBlob, 0x7FFFFFFF, 0, unicode, dtBlob, false},
    };
    for (const DefaultCase& c : cases) {
        TMyDefaultDataType result = DefaultDataTypeOfDBType(c.dbType, c.length, c.scale, c.options);
        EXPECT_EQ(result.DataType, c.expected) << c.dbType << " length " << c.length;
        EXPECT_EQ(result.Fixed, c.fixed) << c.dbType << " length " << c.length;
    }
}

// Without CheckPrecision the options alone decide, and FMTBCD wins when both are on. With it the
// order turns round: BCD is taken where the value fits, then FMTBCD if enabled, and dtFloat is
// left when neither can be used.
TEST(TypeDetectDefaultDataType, DecimalByPrecisionAndNumberOptions) {
    const TMyFieldTypeOptions plain;
    const TMyFieldTypeOptions bcd{.EnableBCD = true};
    const TMyFieldTypeOptions fmt{.EnableFMTBCD = true};
    const TMyFieldTypeOptions both{.EnableBCD = true, .EnableFMTBCD = true};
    const TMyFieldTypeOptions checkedBcd{.EnableBCD = true, .CheckPrecision = true};
    const TMyFieldTypeOptions checkedBoth{
        .EnableBCD = true, .EnableFMTBCD = true, .CheckPrecision = true};
    const TMyFieldTypeOptions checkedFmt{.EnableFMTBCD = true, .CheckPrecision = true};
    // The checked cases put the limit of BCD at 14 digits and scale 4. Length 16 with scale 2 is
    // 16 - 2 = 14 digits and fits; length 17 is 15 digits and doesn't. With scale 0 there is no
    // point to take off, so length 15 is 14 digits and fits while 16 doesn't. Length 10 with scale
    // 5 has few digits but fails on the scale.
    const DefaultCase cases[] = {
        {myDecimal, 10, 2, plain, dtFloat, false},
        {myDecimal, 10, 2, bcd, dtBCD, false},
        {myDecimal, 10, 2, fmt, dtFMTBCD, false},
        {myDecimal, 10, 2, both, dtFMTBCD, false},
        // Unchecked, any precision goes to the type asked for.
        {myDecimal, 65, 30, bcd, dtBCD, false},
        // Checked: digits are the length less sign and point.
        {myDecimal, 10, 2, checkedBcd, dtBCD, false},
        {myDecimal, 10, 2, checkedBoth, dtBCD, false},
        {myDecimal, 16, 2, checkedBcd, dtBCD, false},
        {myDecimal, 17, 2, checkedBcd, dtFloat, false},
        {myDecimal, 17, 2, checkedBoth, dtFMTBCD, false},
        {myDecimal, 15, 0, checkedBcd, dtBCD, false},
        {myDecimal, 16, 0, checkedBoth, dtFMTBCD, false},
        {myDecimal, 10, 4, checkedBcd, dtBCD, false},
        {myDecimal, 10, 5, checkedBcd, dtFloat, false},
        {myDecimal, 10, 5, checkedBoth, dtFMTBCD, false},
        {myDecimal, 20, 2, checkedFmt, dtFMTBCD, false},
        {myDecimal, 20, 2, checkedBcd, dtFloat, false},
    };
    for (const DefaultCase& c : cases)
        EXPECT_EQ(DefaultDataTypeOfDBType(c.dbType, c.length, c.scale, c.options).DataType,
                  c.expected)
            << "DECIMAL length " << c.length << " scale " << c.scale << " BCD "
            << c.options.EnableBCD << " FMTBCD " << c.options.EnableFMTBCD << " check "
            << c.options.CheckPrecision;
}

TEST(TypeDetectDefaultDataType, AnIdThatIsNoMySQLTypeFailsAnAssertionNamingIt) {
    // These ids lie around the accepted ones: 200 just before the first, 234 in the gap between
    // the last registered id 233 and myUnregisteredString at 235, 236 just after that, 0 for an
    // unmapped wire type, and 301 well outside.
    for (uint16_t id : {uint16_t(0), uint16_t(200), uint16_t(234), uint16_t(236), uint16_t(301)}) {
        try {
            DefaultDataTypeOfDBType(id, 10, 0, TMyFieldTypeOptions{});
            ADD_FAILURE() << id << " taken";
        } catch (const platform::EAssertionFailed& e) {
            // The message must carry the id, since an unknown type is reported this way instead of
            // being mapped to some default.
            EXPECT_EQ(Utf8(e.Message()), "Unknown MySQL datatype (" + std::to_string(id) + ")");
        }
    }
}

// ---- Field type detection

struct DetectCase {
    // Label shown when the case fails; it has no effect on the detection.
    const char* what;
    uint16_t dbType;
    int32_t dbLength, dbScale;
    // Empty for a computed column, one that comes from no table. The difference matters at length
    // 65535: a computed VARCHAR becomes dtMemo, a table's VARCHAR stays dtAStr.
    const char16_t* table;
    TMyFieldTypeOptions options;
    // The sub type keeps what the data type alone loses: dtSingle for FLOAT stored as dtFloat,
    // dtTime for a TIME mapped to dtDateTime. For fixed columns it is dtFixedAStr, even when the
    // data is wide or bytes. 0 means there is nothing to add.
    uint16_t dataType, subDataType;
    // The length and scale of the field, which can differ from the column's: large objects get
    // length 0, and a DECIMAL of length 65 as FMTBCD gets 64.
    int32_t length, scale;
    bool fixed;
};

// Runs one case and compares every part of the detected type. The default empty lookup stands for
// no map rules, and the default field name is enough wherever no rule goes by name.
void ExpectDetected(const DetectCase& c, const TMyFetchConverterLookup& lookup = {},
                    const String& fieldName = u"f") {
    // The checks below have the same source position for every case, so without the label a
    // failure would not say which row it came from.
    SCOPED_TRACE(c.what);
    TMyFieldType t =
        DetectFieldType(fieldName, c.dbType, c.dbLength, c.dbScale, c.table, c.options, lookup);
    EXPECT_EQ(t.DataType, c.dataType);
    EXPECT_EQ(t.SubDataType, c.subDataType);
    EXPECT_EQ(t.Length, c.length);
    EXPECT_EQ(t.Scale, c.scale);
    EXPECT_EQ(t.Fixed, c.fixed);
}

// Follows the default data type through the later adjustments: moving long strings out of the
// record, turning over-long ones into large objects, capping the length and dropping a scale that
// is not supported. The options are combined so that the cases show one adjustment at a time.
TEST(TypeDetectFieldType, DefaultMappingUnderTheOptions) {
    const TMyFieldTypeOptions plain;
    const TMyFieldTypeOptions unicode{.UseUnicode = true};
    // With FlatBuffers off, longer values take the dtExt types: VARCHAR(31) stays dtAStr and
    // VARCHAR(32) becomes dtExtAStr. With it on, VARCHAR(40) stays dtWStr.
    const TMyFieldTypeOptions unicodeNotFlat{.UseUnicode = true, .FlatBuffers = false};
    // With LongStrings off, a string may have at most 255 characters: VARCHAR(255) stays a string
    // and VARCHAR(300) becomes a large object with length 0.
    const TMyFieldTypeOptions unicodeShort{.UseUnicode = true, .LongStrings = false};
    const TMyFieldTypeOptions shortStrings{.LongStrings = false};
    const TMyFieldTypeOptions notFlat{.FlatBuffers = false};
    const TMyFieldTypeOptions bytesNotFlat{.BinaryAsString = false, .FlatBuffers = false};
    const TMyFieldTypeOptions bytes{.BinaryAsString = false};
    const TMyFieldTypeOptions noBoolean{.EnableBoolean = false};
    const TMyFieldTypeOptions optimized{.OptimizedBigInt = true};
    const TMyFieldTypeOptions checked{
        .EnableBCD = true, .EnableFMTBCD = true, .CheckPrecision = true};
    const TMyFieldTypeOptions checkedBcd{.EnableBCD = true, .CheckPrecision = true};
    // Without this option the scale of a TIME(3) is reported as 0, with it as 3. The length is 14
    // either way.
    const TMyFieldTypeOptions fractions{.FractionSupported = true};
    const char16_t* t = u"t";
    const char16_t* computed = u"";
    const DetectCase cases[] = {
        {"TINYINT(1)", myTinyint, 1, 0, t, plain, dtBool, 0, 1, 0, false},
        {"TINYINT(1) no boolean", myTinyint, 1, 0, t, noBoolean, dtInt8, 0, 1, 0, false},
        {"TINYINT(4)", myTinyint, 4, 0, t, plain, dtInt8, 0, 4, 0, false},
        {"BIGINT(11) optimized", myBigint, 11, 0, t, optimized, dtInt32, 0, 11, 0, false},
        {"BIGINT(20) optimized", myBigint, 20, 0, t, optimized, dtInt64, 0, 20, 0, false},
        {"DECIMAL(10,2) checked BCD", myDecimal, 10, 2, t, checked, dtBCD, 0, 10, 2, false},
        {"DECIMAL(20,2) checked FMTBCD", myDecimal, 20, 2, t, checked, dtFMTBCD, 0, 20, 2, false},
        {"DECIMAL(20,2) checked no FMTBCD", myDecimal, 20, 2, t, checkedBcd, dtFloat, 0, 20, 2,
         false},
        {"DECIMAL(65,30) FMTBCD length capped", myDecimal, 65, 30, t, checked, dtFMTBCD, 0, 64, 30,
         false},
        {"FLOAT", myFloat, 12, 31, t, plain, dtFloat, dtSingle, 12, 31, false},
        {"DOUBLE", myDouble, 22, 31, t, plain, dtFloat, 0, 22, 31, false},
        {"TIME(3) without fractions", myTime, 14, 3, t, plain, dtTime, 0, 14, 0, false},
        {"TIME(3) with fractions", myTime, 14, 3, t, fractions, dtTime, 0, 14, 3, false},
        {"DATETIME(6) with fractions", myDatetime, 26, 6, t, fractions, dtDateTime, 0, 26, 6,
         false},
        {"VARCHAR(20) unicode", myVarchar, 20, 0, t, unicodeNotFlat, dtWStr, 0, 20, 0, false},
        {"VARCHAR(40) unicode", myVarchar, 40, 0, t, unicodeNotFlat, dtExtWStr, 0, 40, 0, false},
        {"VARCHAR(40) flat", myVarchar, 40, 0, t, unicode, dtWStr, 0, 40, 0, false},
        {"VARCHAR(31) not flat", myVarchar, 31, 0, t, notFlat, dtAStr, 0, 31, 0, false},
        {"VARCHAR(32) not flat", myVarchar, 32, 0, t, notFlat, dtExtAStr, 0, 32, 0, false},
        {"VARCHAR(300) short strings", myVarchar, 300, 0, t, unicodeShort, dtWideMemo, 0, 0, 0,
         false},
        {"VARCHAR(255) short strings", myVarchar, 255, 0, t, shortStrings, dtAStr, 0, 255, 0,
         false},
        {"VARCHAR(300) long strings", myVarchar, 300, 0, t, unicode, dtWStr, 0, 300, 0, false},
        {"TEXT of 21845 characters", myText, 21845, 0, t, plain, dtMemo, 0, 0, 0, false},
        {"CHAR(10)", myChar, 10, 0, t, plain, dtAStr, dtFixedAStr, 10, 0, true},
        {"CHAR(40) not flat", myChar, 40, 0, t, notFlat, dtExtAStr, dtFixedAStr, 40, 0, true},
        {"ENUM", myEnum, 5, 0, t, unicode, dtWStr, dtFixedAStr, 5, 0, true},
        {"BINARY(16) as bytes", myBinary, 16, 0, t, bytes, dtBytes, dtFixedAStr, 16, 0, true},
        {"BINARY(40) bytes not flat", myBinary, 40, 0, t, bytesNotFlat, dtExtVarBytes, dtFixedAStr,
         40, 0, true},
        {"VARBINARY(40) bytes not flat", myVarbinary, 40, 0, t, bytesNotFlat, dtExtVarBytes, 0, 40,
         0, false},
        {"BLOB", myBlob, 65535, 0, t, plain, dtBlob, 0, 0, 0, false},
        // Computed strings of the largest VARCHAR length are large objects.
        {"computed VARCHAR", myVarchar, 65535, 0, computed, plain, dtMemo, 0, 0, 0, false},
        {"computed VARCHAR unicode", myVarchar, 65535, 0, computed, unicode, dtWideMemo, 0, 0, 0,
         false},
        {"computed VARBINARY", myVarbinary, 65535, 0, computed, plain, dtBlob, 0, 0, 0, false},
        {"table VARCHAR(65535)", myVarchar, 65535, 0, t, plain, dtAStr, 0, 65535, 0, false},
        {"computed VARCHAR(65534)", myVarchar, 65534, 0, computed, plain, dtAStr, 0, 65534, 0,
         false},
        // An empty string has no room in the record, flat or not.
        {"empty string", myVarchar, 0, 0, computed, plain, dtExtAStr, 0, 65530, 0, false},
        {"empty string unicode", myVarchar, 0, 0, computed, unicode, dtExtWStr, 0, 65530, 0, false},
        {"empty bytes", myVarbinary, 0, 0, computed, bytes, dtExtVarBytes, 0, 0, 0, false},
        {"empty unregistered string", myUnregisteredString, 0, 0, computed, plain, dtExtAStr, 0, 0,
         0, false},
        // A length past 2^31 arrives negative and means as long as there is.
        {"negative length", myVarchar, -1, 0, t, shortStrings, dtMemo, 0, 0, 0, false},
        {"negative length not flat", myVarchar, -1, 0, t, notFlat, dtExtAStr, 0, 0x7FFFFFFF, 0,
         false},
    };
    for (const DetectCase& c : cases) ExpectDetected(c);
}

// Two ways to ask for strings. FieldsAsString covers nearly all columns, takes over the column's
// length and drops the fixed mark of CHAR; even a BLOB becomes a string, but TINYBLOB and TINYTEXT
// stay large objects. NumberFieldsAsString covers numbers and also dates and times, and leaves
// VARCHAR to the usual mapping.
TEST(TypeDetectFieldType, FieldsAsStringAndNumberFieldsAsString) {
    const TMyFieldTypeOptions fields{.FieldsAsString = true};
    const TMyFieldTypeOptions numbers{.NumberFieldsAsString = true};
    const TMyFieldTypeOptions numbersUnicode{.NumberFieldsAsString = true, .UseUnicode = true};
    const char16_t* t = u"t";
    // For numbers the length is raised to what the type needs, not simply increased: INT of length
    // 10 becomes 11, enough for -2147483648, and a length of 11 stays 11. The scale is 0 in each
    // case, because a string field has none.
    const DetectCase cases[] = {
        {"INT as string", myInteger, 11, 0, t, fields, dtAStr, 0, 11, 0, false},
        {"CHAR as string is not fixed", myChar, 10, 0, t, fields, dtAStr, 0, 10, 0, false},
        {"BLOB as string", myBlob, 65535, 0, t, fields, dtAStr, 0, 65535, 0, false},
        {"TINYBLOB stays", myTinyBlob, 255, 0, t, fields, dtBlob, 0, 0, 0, false},
        {"TINYTEXT stays", myTinyText, 255, 0, t, fields, dtMemo, 0, 0, 0, false},
        {"TINYINT", myTinyint, 3, 0, t, numbers, dtAStr, 0, 4, 0, false},
        {"TINYINT UNSIGNED", myTinyintUnsigned, 3, 0, t, numbers, dtAStr, 0, 4, 0, false},
        {"SMALLINT", mySmallint, 5, 0, t, numbers, dtAStr, 0, 6, 0, false},
        {"MEDIUMINT UNSIGNED", myMediumintUnsigned, 8, 0, t, numbers, dtAStr, 0, 9, 0, false},
        {"INT", myInteger, 10, 0, t, numbers, dtAStr, 0, 11, 0, false},
        {"BIGINT UNSIGNED", myBigintUnsigned, 20, 0, t, numbers, dtAStr, 0, 20, 0, false},
        {"FLOAT", myFloat, 12, 31, t, numbers, dtAStr, 0, 13, 0, false},
        {"DOUBLE", myDouble, 22, 31, t, numbers, dtAStr, 0, 24, 0, false},
        {"DATE", myDate, 10, 0, t, numbers, dtAStr, 0, 10, 0, false},
        {"TIME", myTime, 10, 0, t, numbers, dtAStr, 0, 10, 0, false},
        // Fractions of a second keep their digits.
        {"DATETIME(6)", myDatetime, 26, 6, t, numbers, dtAStr, 0, 26, 0, false},
        {"TIME(3)", myTime, 14, 3, t, numbers, dtAStr, 0, 14, 0, false},
        {"TIMESTAMP", myTimestamp, 19, 0, t, numbers, dtAStr, 0, 19, 0, false},
        {"DECIMAL keeps its length", myDecimal, 12, 2, t, numbers, dtAStr, 0, 12, 0, false},
        {"BIT keeps its length", myBit, 10, 0, t, numbers, dtAStr, 0, 10, 0, false},
        {"YEAR keeps its length", myYear, 4, 0, t, numbers, dtAStr, 0, 4, 0, false},
        {"VARCHAR is no number", myVarchar, 20, 0, t, numbersUnicode, dtWStr, 0, 20, 0, false},
        {"numbers as string stay 8-bit", myInteger, 11, 0, t, numbersUnicode, dtAStr, 0, 11, 0,
         false},
    };
    for (const DetectCase& c : cases) ExpectDetected(c);
}

// A rule asks for a data type, the fetch converter found for it gives the storage type, and that
// becomes the type of the field. Columns without a matching rule, or whose rule has no converter,
// fall back to the default mapping.
TEST(TypeDetectFieldType, UserMapRulesChooseTheFetchConverter) {
    TMyMapRules rules;
    // Limited to length 1, so BIT(10) below finds no rule and gets dtInt64 by default.
    ASSERT_NE(rules.AddRule(u"", myBit, 1, 1, -1, -1, dtBool, -1, -1, false, u""), nullptr);
    // Goes by field name alone: DB type 0 leaves the type open. The case T_AS_DATETIME shows that
    // the name is matched whatever its case.
    ASSERT_NE(rules.AddRule(u"t_as_datetime", 0, -1, -1, -1, -1, dtDateTime, -1, -1, false, u""),
              nullptr);
    ASSERT_NE(rules.AddRule(u"", myChar, -1, -1, -1, -1, dtFixedWStr, -1, -1, false, u""), nullptr);
    // The rule asks for dtInt32, but the length still decides the storage: BIGINT(9) is fetched
    // into dtInt32 and BIGINT(20) into dtInt64, as its values may not fit 32 bits.
    ASSERT_NE(rules.AddRule(u"", myBigint, -1, -1, -1, -1, dtInt32, -1, -1, false, u""), nullptr);
    // No fetch converter serves a DATE asked as an integer: the default mapping decides.
    ASSERT_NE(rules.AddRule(u"", myDate, -1, -1, -1, -1, dtInt32, -1, -1, false, u""), nullptr);
    // The rules reach DetectFieldType only through this lookup; a call without it would give the
    // default mapping.
    const TMyFetchConverterLookup lookup = mysql_test::MapRuleLookup(rules);
    const TMyFieldTypeOptions plain;
    const TMyFieldTypeOptions fieldsAsString{.FieldsAsString = true};

    const struct {
        // DetectCase has no field name, and the rule for t_as_datetime is found by name, so each
        // case brings its own.
        const char16_t* name;
        DetectCase expected;
    } cases[] = {
        {u"b", {"BIT(1) as Boolean", myBit, 1, 0, u"t", plain, dtUInt16, 0, 1, 0, false}},
        // The rule wins over FieldsAsString.
        {u"b",
         {"BIT(1) as Boolean, fields as string", myBit, 1, 0, u"t", fieldsAsString, dtUInt16, 0, 1,
          0, false}},
        {u"b", {"BIT(10) has no rule", myBit, 10, 0, u"t", plain, dtInt64, 0, 10, 0, false}},
        {u"T_AS_DATETIME",
         {"TIME as DateTime", myTime, 10, 0, u"t", plain, dtDateTime, dtTime, 10, 0, false}},
        {u"c",
         {"CHAR as fixed wide", myChar, 10, 0, u"t", plain, dtWStr, dtFixedAStr, 10, 0, true}},
        {u"n", {"BIGINT(9) as Int32", myBigint, 9, 0, u"t", plain, dtInt32, 0, 9, 0, false}},
        {u"n", {"BIGINT(20) as Int32", myBigint, 20, 0, u"t", plain, dtInt64, 0, 20, 0, false}},
        {u"d", {"DATE as Int32", myDate, 10, 0, u"t", plain, dtDate, 0, 10, 0, false}},
    };
    for (const auto& c : cases) ExpectDetected(c.expected, lookup, c.name);
    // The BIT(1) field is shown as Boolean by an on-demand converter from its storage type.
    EXPECT_NE(MyConverterManager()->DetectOnDemandConverter(dtUInt16, dtBool), nullptr);
}

}  // namespace
}  // namespace dal
