#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "foundation/CLRClasses.h"
#include "mysql/MyCall.h"
#include "mysql/MySqlErrors.h"
#include "mysql/MySqlProtocol.h"
#include "mysql/MySqlResultSet.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dal::TMySqlBinds;
using dal::TMySqlResultSet;

struct BindValue {
    bool isNull;
    int offset;
    int length;
    bool operator==(const BindValue&) const = default;
};

std::vector<BindValue> Values(const TMySqlBinds& b) {
    std::vector<BindValue> v;
    for (const auto& i : b.Items) v.push_back({i.IsNull, i.Offset, i.Length});
    return v;
}

TEST(ResultSetRows, TextRow_NullEmptyAndLongValues) {
    Bytes row = {0xFB, 0x00, 0xFC, 0x2C, 0x01};
    row.resize(row.size() + 300, 'v');
    TMySqlBinds binds(3);
    TMySqlResultSet::DecodeTextRow(row.data(), int(row.size()), &binds);
    EXPECT_EQ(Values(binds),
              (std::vector<BindValue>{{true, 0, 0}, {false, 2, 0}, {false, 5, 300}}));

    try {
        TMySqlResultSet::DecodeTextRow(row.data(), int(row.size()), nullptr);
        ADD_FAILURE();
    } catch (const dal::EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), dal::CR_NULL_POINTER);
    }
}

// What a text row decodes to, read value by value with the plain length reader: the binds,
// or nothing when the row is malformed for that many columns.
std::optional<std::vector<BindValue>> ReferenceTextRow(const Bytes& row, int columns) {
    std::vector<BindValue> values;
    int pos = 0;
    try {
        for (int i = 0; i < columns; ++i) {
            int64_t length = dal::ReadLengthEncoded(row.data(), int(row.size()), pos);
            if (length < 0) {
                values.push_back({true, 0, 0});
                continue;
            }
            if (length > int64_t(row.size()) - pos) return std::nullopt;
            values.push_back({false, pos, int(length)});
            pos += int(length);
        }
    } catch (const dal::EMySqlException&) {
        return std::nullopt;
    }
    return values;
}

// A value of `length` bytes behind a length of `size` bytes (1, or 2 or 3 after their marker);
// a wide length may carry a small value, which keeps the rows short.
Bytes LengthPrefixed(size_t length, int size = 1) {
    Bytes v;
    if (size == 1) v = {uint8_t(length)};
    if (size == 2) v = {0xFC, uint8_t(length), uint8_t(length >> 8)};
    if (size == 3) v = {0xFD, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16)};
    v.resize(v.size() + length, 'x');
    return v;
}

// Short values are decoded apart from long ones and NULL; a row that mixes them, whole or cut
// anywhere, must read as value-by-value reading reads it, for any column count.
TEST(ResultSetRows, TextRow_MixedValuesAndEveryCutAgreeWithPlainReading) {
    const std::vector<Bytes> rows = [] {
        std::vector<Bytes> parts = {
            LengthPrefixed(3),      {0xFB}, LengthPrefixed(0), LengthPrefixed(250),
            LengthPrefixed(251, 2), {0xFB}, LengthPrefixed(1), LengthPrefixed(4, 3),
            LengthPrefixed(2)};
        Bytes mixed;
        for (const Bytes& p : parts) mixed.insert(mixed.end(), p.begin(), p.end());
        Bytes eightByte = {0xFE, 2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 0x01, 'c'};
        return std::vector<Bytes>{mixed, eightByte, {0xFB, 0xFB, 0x00}};
    }();
    for (const Bytes& whole : rows) {
        for (size_t cut = 0; cut <= whole.size(); ++cut) {
            Bytes row(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
            for (int columns : {1, 2, 3, 9, 10}) {
                auto expected = ReferenceTextRow(row, columns);
                TMySqlBinds binds(columns);
                std::optional<std::vector<BindValue>> decoded;
                try {
                    TMySqlResultSet::DecodeTextRow(row.data(), int(row.size()), &binds);
                    decoded = Values(binds);
                } catch (const dal::EMySqlException& e) {
                    EXPECT_EQ(e.ErrorCode(), dal::CR_MALFORMED_PACKET);
                }
                ASSERT_EQ(decoded, expected) << "cut at " << cut << ", " << columns << " columns";
            }
        }
    }
}

dal::TMySqlFieldInfos Columns(std::initializer_list<int> types) {
    dal::TMySqlFieldInfos f;
    for (int t : types) {
        dal::TMySqlFieldInfo i;
        i.MyType = dal::TMySqlFieldType(t);
        f.push_back(i);
    }
    return f;
}

// No value may reach beyond its packet, whatever its length prefix claims.
TEST(ResultSetRows, TextRow_ValuesBeyondThePacketAreMalformed) {
    const Bytes cases[] = {
        {},                                      // no byte for the column
        {0x05, 'a', 'b'},                        // value longer than the rest
        {0xFC, 0x01},                            // prefix cut short
        {0xFD, 0xFF, 0xFF, 0x00, 'a'},           // 3-byte length beyond
        {0xFE, 0, 0, 0, 0, 1, 0, 0, 0},          // 8-byte length with high bits
        {0xFE, 0x10, 0, 0, 0, 0, 0, 0, 0, 'x'},  // 8-byte length beyond
    };
    for (const Bytes& row : cases) {
        TMySqlBinds binds(1);
        try {
            TMySqlResultSet::DecodeTextRow(row.data(), int(row.size()), &binds);
            ADD_FAILURE() << "accepted a row of " << row.size() << " bytes";
        } catch (const dal::EMySqlException& e) {
            EXPECT_EQ(e.ErrorCode(), dal::CR_MALFORMED_PACKET);
        }
    }
}

// 0xFF is no length: in a text or binary row it is a garbled packet, not a caller's mistake.
TEST(ResultSetRows, LengthMarker0xFFIsMalformed) {
    const Bytes rows[] = {{0xFF}, {0x01, 'a', 0xFF, 0, 0}};
    for (const Bytes& row : rows) {
        TMySqlBinds binds(2);
        try {
            TMySqlResultSet::DecodeTextRow(row.data(), int(row.size()), &binds);
            ADD_FAILURE() << "accepted";
        } catch (const dal::EMySqlException& e) {
            EXPECT_EQ(e.ErrorCode(), dal::CR_MALFORMED_PACKET);
        }
    }
    Bytes binary = {0x00, 0x00, 0xFF, 1, 2};
    TMySqlBinds binds(1);
    try {
        TMySqlResultSet::DecodeBinaryRow(binary.data(), int(binary.size()), Columns({253}), &binds);
        ADD_FAILURE() << "accepted";
    } catch (const dal::EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), dal::CR_MALFORMED_PACKET);
    }
}

TEST(ResultSetRows, BinaryRow_NullBitmapSizeAndValueOffsets) {
    // Three columns, the second NULL: bit 3 of the one bitmap byte.
    Bytes row = {0x00, 0x08, 42, 3, 'a', 'b', 'c'};
    TMySqlBinds binds(3);
    TMySqlResultSet::DecodeBinaryRow(row.data(), int(row.size()), Columns({1, 3, 253}), &binds);
    EXPECT_EQ(binds.Items[0].IsNull, false);
    EXPECT_EQ(binds.Items[0].Offset, 2);
    EXPECT_TRUE(binds.Items[1].IsNull);
    EXPECT_EQ(binds.Items[2].Offset, 4);
    EXPECT_EQ(binds.Items[2].Length, 3);

    // Six columns fit one bitmap byte, seven need two.
    struct Case {
        int columns;
        int firstValue;
    } cases[] = {{6, 2}, {7, 3}};
    for (const Case& c : cases) {
        Bytes r(size_t(c.firstValue), 0);
        for (int i = 0; i < c.columns; ++i) r.push_back(uint8_t(i));
        TMySqlBinds b(c.columns);
        dal::TMySqlFieldInfos f = Columns({1, 1, 1, 1, 1, 1, 1});
        f.resize(size_t(c.columns));
        TMySqlResultSet::DecodeBinaryRow(r.data(), int(r.size()), f, &b);
        for (int i = 0; i < c.columns; ++i) {
            EXPECT_EQ(b.Items[size_t(i)].Offset, c.firstValue + i);
            EXPECT_EQ(r[size_t(b.Items[size_t(i)].Offset)], i);
        }
        // The last column NULL: its bit lies in the second byte only for seven columns.
        Bytes nullLast = r;
        int bit = c.columns - 1 + 2;
        nullLast[size_t(1 + bit / 8)] |= uint8_t(1 << (bit % 8));
        nullLast.pop_back();
        TMySqlResultSet::DecodeBinaryRow(nullLast.data(), int(nullLast.size()), f, &b);
        EXPECT_TRUE(b.Items[size_t(c.columns - 1)].IsNull);
    }

    // A fixed-size value cut short, and a bitmap cut short.
    const Bytes shortRows[] = {{0x00, 0x00, 1, 2, 3}, {0x00}};
    for (const Bytes& r : shortRows) {
        TMySqlBinds b(3);
        EXPECT_THROW(
            TMySqlResultSet::DecodeBinaryRow(r.data(), int(r.size()), Columns({3, 3, 3}), &b),
            dal::EMySqlException);
    }
}

TEST(ResultSetColumns, NumberFlagByTypeAndTimestampLength) {
    struct Case {
        int type;
        uint32_t length;
        bool number;
    } cases[] = {{7, 19, false}, {7, 14, true}, {7, 8, true},  {246, 10, false},
                 {1, 4, true},   {9, 8, true},  {13, 4, true}, {253, 20, false}};
    for (const Case& c : cases) {
        Bytes block = {33, 0, uint8_t(c.length), 0, 0, 0, uint8_t(c.type), 0x01, 0x40, 2, 0, 0};
        Bytes row;
        for (const char* s : {"def", "db", "t", "ot", "n", "on"}) {
            row.push_back(uint8_t(strlen(s)));
            row.insert(row.end(), s, s + strlen(s));
        }
        row.push_back(uint8_t(block.size()));
        row.insert(row.end(), block.begin(), block.end());
        dal::TMySqlFieldInfo info =
            dal::ParseColumnDefinition(row.data(), int(row.size()), true, true);
        EXPECT_EQ((info.Flags & dal::NUM_FLAG) != 0, c.number) << c.type << "/" << c.length;
        EXPECT_EQ(info.Database, "db");
        EXPECT_EQ(info.OrgTable, "ot");
        EXPECT_EQ(info.OrgName, "on");
        EXPECT_EQ(info.Scale, 2);
        EXPECT_EQ(info.CharsetNr, 33);
        EXPECT_EQ(info.Flags & 0x7FFF, 0x4001);
    }
}

TEST(ServerVersion, ParsedWithMariaDBPrefix) {
    struct Case {
        const char16_t* text;
        int major, minor, release;
        bool mariadb;
    } cases[] = {{u"5.5.5-10.4.12-MariaDB", 10, 4, 12, true},
                 {u"8.0.21", 8, 0, 21, false},
                 {u"10.11.19-MariaDB-0+deb12u1", 10, 11, 19, true},
                 {u"5.5.5", 5, 5, 5, false}};
    for (const Case& c : cases) {
        int major = 0, minor = 0, release = 0;
        bool mariadb = false;
        dal::ParseServerVersion(c.text, major, minor, release, mariadb);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(release, c.release);
        EXPECT_EQ(mariadb, c.mariadb);
    }
    int a, b, c;
    bool m;
    EXPECT_THROW(dal::ParseServerVersion(u"garbage", a, b, c, m), platform::Exception);
}

}  // namespace
