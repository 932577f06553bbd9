// The pure packet decoders: greeting, column definition, length-encoded integers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/MySqlErrors.h"
#include "mysql/MySqlProtocol.h"
#include "support/MySqlPackets.h"

namespace {

using namespace packets;
using dal::EMySqlException;

// Runs the action and turns its outcome into a number, so that accepted and refused inputs can
// share one table: 0 means nothing was thrown, any other value is the code the EMySqlException
// carried. Other exception types are not caught here and fail the test.
int CodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EMySqlException& e) {
        return e.ErrorCode();
    }
    return 0;
}

TEST(ProtocolGreeting, FieldsOfAModernGreeting) {
    Greeting g;
    g.version = "10.11.6-MariaDB";
    // Four different bytes, so a wrong byte order or a dropped byte changes the parsed number.
    g.threadId = 0x01020304;
    g.plugin = "caching_sha2_password";
    Bytes p = g.Build();
    dal::TMySqlGreeting parsed = dal::ParseGreeting(p.data(), int(p.size()));
    EXPECT_EQ(parsed.protocolVersion, 10);
    EXPECT_EQ(parsed.serverVersion, "10.11.6-MariaDB");
    EXPECT_EQ(parsed.threadId, 0x01020304);
    EXPECT_EQ(Bytes(parsed.scramble, parsed.scramble + 20), g.nonce);
    EXPECT_EQ(parsed.capabilities, g.caps);
    // Neither this value nor the status below is set above; both must match what the Greeting
    // builder writes by default.
    EXPECT_EQ(parsed.serverLanguage, 45);
    EXPECT_EQ(parsed.serverStatus, 2);
    EXPECT_EQ(parsed.authPluginName, "caching_sha2_password");
}

// MariaDB's extended capabilities count only in a greeting that leaves the CLIENT_MYSQL bit
// out; a MySQL server's reserved bytes are no capabilities.
TEST(ProtocolGreeting, ExtendedCapabilitiesOnlyWithoutTheMySqlBit) {
    struct Case {
        uint32_t caps;
        uint32_t extended;
        uint32_t parsed;
    };
    // The first and third rows send ExtCapCacheMetadata in the same place; only the CapMySql bit
    // decides whether it is reported or read as 0.
    const Case cases[] = {
        {DefaultCaps & ~CapMySql, ExtCapCacheMetadata | 0x4, ExtCapCacheMetadata | 0x4},
        {DefaultCaps & ~CapMySql, 0, 0},
        {DefaultCaps, ExtCapCacheMetadata, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps);
        Greeting g;
        g.caps = c.caps;
        g.extendedCaps = c.extended;
        Bytes p = g.Build();
        dal::TMySqlGreeting parsed = dal::ParseGreeting(p.data(), int(p.size()));
        EXPECT_EQ(parsed.extendedCapabilities, c.parsed);
        // The plugin name lies behind the reserved bytes, so this shows that reading them as
        // capabilities does not shift what follows.
        EXPECT_EQ(parsed.authPluginName, g.plugin);
    }
}

// A greeting is refused as a whole when a part would pass its end or is implausibly long;
// an old greeting without the 4.1 part still parses.
TEST(ProtocolGreeting, RefusedWhenCutShortOrOversized) {
    // The cuts below count on a default version of six characters: protocol 1, version and its NUL
    // 7, thread id 4, first nonce part 8 and filler 1 make 21 bytes. A cut at 15 leaves three
    // nonce bytes. Another default version length would move both cuts to other fields.
    Bytes good = Greeting{}.Build();
    Greeting longVersion;
    longVersion.version = std::string(257, 'v');
    Greeting longestVersion;
    longestVersion.version = std::string(256, 'v');
    Bytes oversized = good;
    // A valid greeting padded to one byte over the limit, so its length is the only reason to
    // refuse it.
    oversized.resize(size_t(dal::MaxGreetingLength) + 1, 'x');
    Greeting wrongProtocol;
    wrongProtocol.protocol = 9;
    struct Case {
        const char* what;
        Bytes payload;
        int code;
    } cases[] = {
        {"whole", good, 0},
        {"empty", {}, dal::CR_MALFORMED_PACKET},
        {"version without thread id", Cat({{10}, B("8.0"), {0}, {1, 2}}), dal::CR_MALFORMED_PACKET},
        {"first nonce part cut", Bytes(good.begin(), good.begin() + 15), dal::CR_MALFORMED_PACKET},
        {"pre-4.1: nonce and filler only", Bytes(good.begin(), good.begin() + 21), 0},
        {"version of 256 bytes", longestVersion.Build(), 0},
        {"version of 257 bytes", longVersion.Build(), dal::CR_MALFORMED_PACKET},
        {"over 64 KB", oversized, dal::CR_MALFORMED_PACKET},
        {"protocol 9", wrongProtocol.Build(), dal::CR_VERSION_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CodeOf([&] { dal::ParseGreeting(c.payload.data(), int(c.payload.size())); }),
                  c.code);
    }
}

TEST(ProtocolGreeting, NonceLongerThan20BytesAndMissingPluginName) {
    Greeting g;
    g.authLength = 40;
    // These 39 bytes and a closing NUL make up the announced 40. The scramble holds just the first
    // 20, up to the 'j'.
    g.nonce = B("0123456789abcdefghijKLMNOPQRSTUVWXYZ012");
    Bytes p = g.Build();
    dal::TMySqlGreeting parsed = dal::ParseGreeting(p.data(), int(p.size()));
    EXPECT_EQ(Bytes(parsed.scramble, parsed.scramble + 20),
              Bytes(g.nonce.begin(), g.nonce.begin() + 20));
    EXPECT_EQ(parsed.authPluginName, "mysql_native_password");

    Greeting noPlugin;
    // Without this flag the greeting announces no plugin name, and the parser reports the native
    // method instead.
    noPlugin.caps &= ~CapPluginAuth;
    p = noPlugin.Build();
    EXPECT_EQ(dal::ParseGreeting(p.data(), int(p.size())).authPluginName, "mysql_native_password");
    // Without room for the second nonce part no method is named at all.
    p.resize(p.size() - 10);
    EXPECT_EQ(dal::ParseGreeting(p.data(), int(p.size())).authPluginName, "");
}

TEST(ProtocolLengthEncoded, EveryWidthNullAndTheRefusedMarkers) {
    struct Case {
        Bytes bytes;
        // NULL (0xFB) is returned as -1, which is why a length with its top bit set must be
        // refused: 0x80 in the last of the eight bytes would come out negative, while 0x7F there
        // still fits.
        int64_t value;
        // The position just behind the length itself, not behind the value it announces: 0xFC 0x34
        // 0x12 gives 0x1234 and ends at 3.
        int end;
        int code;
    } cases[] = {
        {{0}, 0, 1, 0},
        {{250}, 250, 1, 0},
        {{0xFB}, -1, 1, 0},
        {{0xFC, 0x34, 0x12}, 0x1234, 3, 0},
        {{0xFD, 1, 2, 3}, 0x030201, 4, 0},
        {{0xFE, 1, 0, 0, 0, 0, 0, 0, 0x7F}, 0x7F00000000000001, 9, 0},
        {{0xFE, 0, 0, 0, 0, 0, 0, 0, 0x80}, 0, 0, dal::CR_MALFORMED_PACKET},
        {{0xFF, 0, 0}, 0, 0, dal::CR_MALFORMED_PACKET},
        {{0xFC, 1}, 0, 0, dal::CR_MALFORMED_PACKET},
        {{}, 0, 0, dal::CR_MALFORMED_PACKET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        int pos = 0;
        int64_t value = 0;
        EXPECT_EQ(CodeOf([&] {
                      value = dal::ReadLengthEncoded(c.bytes.data(), int(c.bytes.size()), pos);
                  }),
                  c.code);
        // After a refusal the value and position carry no promise, so the zeros in those rows are
        // only placeholders.
        if (c.code == 0) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(pos, c.end);
        }
    }
}

TEST(ProtocolColumnDefinition, NewAndOldLayouts) {
    ColumnDef def{.name = "price",
                  .table = "items",
                  .type = 246,
                  .length = 12,
                  .flags = 0x1001,
                  .decimals = 2};
    Bytes p = def.Build();
    // The first flag selects the 4.1 layout, the second the two-byte form of the column flags.
    dal::TMySqlFieldInfo info = dal::ParseColumnDefinition(p.data(), int(p.size()), true, true);
    EXPECT_EQ(info.Name, "price");
    EXPECT_EQ(info.Table, "items");
    EXPECT_EQ(info.Database, "db");
    EXPECT_EQ(info.MyType, 246);
    EXPECT_EQ(info.Length, 12u);
    // Type 246 gets no NUM_FLAG added, unlike type 3 in the old layout below.
    EXPECT_EQ(info.Flags, 0x1001);
    EXPECT_EQ(info.Scale, 2);
    EXPECT_EQ(info.CharsetNr, 33);

    // Before 4.1: table, name, 3-byte length, type, then flags and scale in 2+1 or 1+1 bytes.
    Bytes old = Cat({LenEnc(B("t")), LenEnc(B("n")), LenEnc(Le(11, 3)), LenEnc({3}),
                     LenEnc({0x03, 0x00, 0x04})});
    info = dal::ParseColumnDefinition(old.data(), int(old.size()), false, true);
    EXPECT_EQ(info.Name, "n");
    // The old layout has a single table name, and it must arrive in OrgTable.
    EXPECT_EQ(info.OrgTable, "t");
    EXPECT_EQ(info.Length, 11u);
    EXPECT_EQ(info.Flags, 0x0003 | dal::NUM_FLAG);
    EXPECT_EQ(info.Scale, 4);
    // The same three bytes 03 00 04 read with one-byte flags: 03 is the flags and 00 the scale, so
    // the 04 that was the scale before is not used.
    info = dal::ParseColumnDefinition(old.data(), int(old.size()), false, false);
    EXPECT_EQ(info.Flags, 0x03 | dal::NUM_FLAG);
    EXPECT_EQ(info.Scale, 0);
}

TEST(ProtocolColumnDefinition, GarbledDefinitionsAreMalformed) {
    Bytes good = ColumnDef{}.Build();
    Bytes shortBlock = ColumnDef{.name = "b"}.BuildCutFixedBlock();
    Bytes nullBlock = ColumnDef{.name = "b"}.Build();
    // The fixed block is the last part: one length byte and 12 bytes of content. Dropping these 13
    // and appending 0xFB puts a NULL exactly where the block belongs.
    nullBlock.resize(nullBlock.size() - 13);
    nullBlock.push_back(0xFB);
    // In the first case the block's length byte still promises 12 bytes while 9 remain; in the
    // fourth a name claims 200 bytes and two follow.
    const Bytes cases[] = {
        Bytes(good.begin(), good.end() - 3),       // fixed block cut
        shortBlock,                                // fixed block too short
        nullBlock,                                 // fixed block NULL
        Cat({LenEnc(B("def")), {200}, B("db")}),   // name beyond the packet
        Cat({LenEnc(B("def")), {0xFF}, B("db")}),  // 0xFF length
        {},
    };
    for (const Bytes& p : cases) {
        SCOPED_TRACE(::testing::PrintToString(p));
        EXPECT_EQ(CodeOf([&] { dal::ParseColumnDefinition(p.data(), int(p.size()), true, true); }),
                  dal::CR_MALFORMED_PACKET);
    }
}

}  // namespace
