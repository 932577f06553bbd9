/*
 * Checks general helper functions: hashing, conversion between UTF-8 and UTF-16 with and without
 * fixed buffers, number and pointer arithmetic, decimal values, events and hooks. Where a second
 * implementation exists, the result is compared with it: the hash with a byte-by-byte reference
 * written out here, the conversions with those of the platform layer. The other tests go through
 * tables of literal cases chosen around limits, such as a buffer that is one byte too short. Hooks
 * are global to the process, so the tests that install one also take it out again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/CRFunctions.h"
#include "foundation/MemDataHeap.h"
#include "platform/Bcd.h"
#include "platform/Exceptions.h"
#include "platform/TextConvert.h"

using namespace dal;

namespace {

// ---------------------------------------------------------------------------------------
// Lookup3 against the published reference (the byte-oriented path of hashlittle).

uint32_t RefRot(uint32_t x, int k) {
    // Rotates left. k has to lie between 1 and 31, because a shift by 32 is undefined; the calls
    // below use 4 to 25.
    return (x << k) | (x >> (32 - k));
}

// Builds each word from single bytes, so the result depends on neither the alignment of the key
// nor the byte order of the machine.
uint32_t ReferenceHashLittle(const void* key, size_t length, uint32_t initval) {
    uint32_t a, b, c;
    a = b = c = 0xdeadbeef + uint32_t(length) + initval;
    const uint8_t* k = static_cast<const uint8_t*>(key);
    // Strictly greater, so that a last block of exactly 12 bytes is left for the switch and the
    // final mixing. A key of 24 bytes goes through the loop once, not twice.
    while (length > 12) {
        a += k[0] + (uint32_t(k[1]) << 8) + (uint32_t(k[2]) << 16) + (uint32_t(k[3]) << 24);
        b += k[4] + (uint32_t(k[5]) << 8) + (uint32_t(k[6]) << 16) + (uint32_t(k[7]) << 24);
        c += k[8] + (uint32_t(k[9]) << 8) + (uint32_t(k[10]) << 16) + (uint32_t(k[11]) << 24);
        a -= c;
        a ^= RefRot(c, 4);
        c += b;
        b -= a;
        b ^= RefRot(a, 6);
        a += c;
        c -= b;
        c ^= RefRot(b, 8);
        b += a;
        a -= c;
        a ^= RefRot(c, 16);
        c += b;
        b -= a;
        b ^= RefRot(a, 19);
        a += c;
        c -= b;
        c ^= RefRot(b, 4);
        b += a;
        length -= 12;
        k += 12;
    }
    // Enters at the number of bytes left and falls through to the first one. With 7 left, bytes 6,
    // 5 and 4 go into b and bytes 3 to 0 into a, while c gets nothing.
    switch (length) {
        case 12:
            c += uint32_t(k[11]) << 24;
            [[fallthrough]];
        case 11:
            c += uint32_t(k[10]) << 16;
            [[fallthrough]];
        case 10:
            c += uint32_t(k[9]) << 8;
            [[fallthrough]];
        case 9:
            c += k[8];
            [[fallthrough]];
        case 8:
            b += uint32_t(k[7]) << 24;
            [[fallthrough]];
        case 7:
            b += uint32_t(k[6]) << 16;
            [[fallthrough]];
        case 6:
            b += uint32_t(k[5]) << 8;
            [[fallthrough]];
        case 5:
            b += k[4];
            [[fallthrough]];
        case 4:
            a += uint32_t(k[3]) << 24;
            [[fallthrough]];
        case 3:
            a += uint32_t(k[2]) << 16;
            [[fallthrough]];
        case 2:
            a += uint32_t(k[1]) << 8;
            [[fallthrough]];
        case 1:
            a += k[0];
            break;
        case 0:
            // Reached only for an empty key, since the loop leaves 1 to 12 bytes of any other. The
            // start value is returned without the final mixing.
            return c;
    }
    c ^= b;
    c -= RefRot(b, 14);
    a ^= c;
    a -= RefRot(c, 11);
    b ^= a;
    b -= RefRot(a, 25);
    c ^= b;
    c -= RefRot(b, 16);
    a ^= c;
    a -= RefRot(c, 4);
    b ^= a;
    b -= RefRot(a, 14);
    c ^= b;
    c -= RefRot(b, 24);
    return c;
}

TEST(Lookup3Hash, MatchesReferenceForEveryTailLengthAlignmentAndSeed) {
    std::mt19937 random(7);
    std::vector<uint8_t> storage(600);
    for (auto& byte : storage) byte = uint8_t(random());
    // The lengths lie around multiples of 12, where the choice between loop and switch changes.
    // The longest, 511 at offset 3, stays within the 600 bytes of storage.
    for (size_t length : {0, 1, 2, 3, 4, 5, 7, 8, 11, 12, 13, 23, 24, 25, 36, 37, 100, 511}) {
        for (size_t offset : {0, 1, 3}) {  // unaligned starts give the same result
            for (uint32_t init : {0u, 1u, 0xFFFFFFFFu, 0x12345678u}) {
                SCOPED_TRACE(testing::Message() << length << "/" << offset << "/" << init);
                const uint8_t* data = storage.data() + offset;
                // The two take the seed differently. The reference adds the length once by itself,
                // so another three lengths in its seed make it start from 0xdeadbeef + 4 * length
                // + init, as Lookup3Hash does.
                EXPECT_EQ(Lookup3Hash(data, int(length), init),
                          ReferenceHashLittle(data, length, init + 3 * uint32_t(length)));
                EXPECT_EQ(HashBuffer(data, int(length), init),
                          Lookup3Hash(data, int(length), init));
            }
        }
    }
    // With a length of zero the null pointer is not read, and the bare start value comes back.
    EXPECT_EQ(Lookup3Hash(nullptr, 0, 0), 0xDEADBEEFu);
}

// ---------------------------------------------------------------------------------------
// UTF-8 buffers

struct Utf8BufCase {
    const char* name;
    std::u16string source;
    int capacity;
    // Bytes stored, with the terminator counted.
    int result;
    std::string stored;  // bytes up to and including the terminator, when one is written
};

TEST(WideBufToUtf8Buf, CutsOnlyAtCharacterBoundaries) {
    const Utf8BufCase cases[] = {
        {"fits with room", u"a\u00E9", 4, 4, std::string("a\xC3\xA9\0", 4)},
        {"two-byte char fills exactly", u"a\u00E9", 3, 2, std::string("a\0", 2)},
        {"surrogate pair fills exactly", u"a\U0001F600", 5, 2, std::string("a\0", 2)},
        {"surrogate pair with room", u"a\U0001F600", 6, 6, std::string("a\xF0\x9F\x98\x80\0", 6)},
        {"three-byte char does not fit", u"a\u20AC", 3, 2, std::string("a\0", 2)},
        {"ascii fills exactly", u"abc", 3, 3, std::string("ab\0", 3)},
        {"source carries its terminator", std::u16string(u"ab\0", 3), 8, 3, std::string("ab\0", 3)},
        {"unpaired surrogate", std::u16string(1, u'\xD800'), 4, 4,
         std::string("\xEF\xBF\xBD\0", 4)},
        {"nothing fits", u"\u00E9", 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Four extra bytes of 0x7F lie behind the stated capacity and show any write past it.
        std::string dest(size_t(c.capacity) + 4, '\x7F');
        int n = WideBufToUtf8Buf(dest.data(), c.capacity, c.source.data(), int(c.source.size()));
        EXPECT_EQ(n, c.result);
        EXPECT_EQ(dest.substr(0, c.stored.size()), c.stored);
        EXPECT_EQ(dest.substr(size_t(c.capacity)), std::string(4, '\x7F'));  // never past the end
    }
    std::u16string text = u"a\u00E9\U0001F600";
    // Without a target the call only measures: 1+2+4=7 bytes, with no terminator counted.
    EXPECT_EQ(WideBufToUtf8Buf(nullptr, 0, text.data(), int(text.size())), 7);
    EXPECT_EQ(WideBufToUtf8Buf(nullptr, 0, nullptr, 3), 0);
    char dest[4];
    EXPECT_EQ(UnicodeToUtf8Buffer(dest, 4, text.data(), 0), 0);
}

TEST(Utf8BufToWideBuf, NeverKeepsHalfASurrogatePair) {
    struct Case {
        const char* name;
        std::string source;
        int capacity;
        int result;
        std::u16string stored;
    };
    // Capacities and results count UTF-16 units, terminator included. With capacity 3 the pair
    // after "a" would leave no unit for the terminator; dropping just its second half would leave
    // a lone surrogate, so both halves go. A broken sequence becomes one U+FFFD, and the "(" after
    // it is kept.
    const Case cases[] = {
        {"fits with room", "a\xC3\xA9", 3, 3, std::u16string(u"a\u00E9\0", 3)},
        {"fills exactly", "a\xC3\xA9", 2, 2, std::u16string(u"a\0", 2)},
        {"pair fills exactly", "a\xF0\x9F\x98\x80", 3, 2, std::u16string(u"a\0", 2)},
        {"pair with room", "a\xF0\x9F\x98\x80", 4, 4, std::u16string(u"a\U0001F600\0", 4)},
        {"malformed sequence", "\xC3(", 4, 3, std::u16string(u"\uFFFD(\0", 3)},
        {"truncated sequence", "a\xE2\x82", 4, 3, std::u16string(u"a\uFFFD\0", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string dest(size_t(c.capacity) + 2, u'#');
        int n = Utf8BufToWideBuf(dest.data(), c.capacity, c.source.data(), int(c.source.size()));
        EXPECT_EQ(n, c.result);
        EXPECT_EQ(dest.substr(0, c.stored.size()), c.stored);
        EXPECT_EQ(dest.substr(size_t(c.capacity)), u"##");
    }
    std::string text = "a\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf8BufToWideBuf(nullptr, 0, text.data(), int(text.size())), 3);
    char16_t dest[2];
    // A capacity of 0 measures as well, even when a target is given.
    EXPECT_EQ(Utf8BufToWideBuf(dest, 0, text.data(), int(text.size())), 3);
    EXPECT_EQ(Utf8BufToWideBuf(dest, 2, nullptr, 5), 0);
}

TEST(WideToUtf8, AgreesWithThePlatformConversion) {
    // The text with a lone low surrogate is included because it has no valid UTF-8 form, so both
    // conversions must agree on what to put in its place.
    const std::u16string texts[] = {u"",
                                    u"plain",
                                    u"\u00E9t\u00E9",
                                    u"\u20AC 5",
                                    u"\U0001F600",
                                    std::u16string(u"x\xDC00y"),
                                    u"\u4E2D\u6587"};
    for (const auto& text : texts) {
        std::string utf8 = WideToUtf8(text);
        EXPECT_EQ(utf8, platform::Utf16ToUtf8(text));
        EXPECT_EQ(Utf8ToWide(utf8), platform::Utf8ToUtf16(utf8));
    }
    EXPECT_EQ(WideToUtf8(u"\U0001F600").size(), 4u);
    EXPECT_EQ(Utf8ToWide(""), u"");
    // In turn: a byte that UTF-8 never uses, an overlong form of "/", an encoded surrogate, and a
    // code point above U+10FFFF.
    const std::string malformed[] = {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "ab\xF4\x90\x80\x80"};
    for (const auto& bytes : malformed) EXPECT_EQ(Utf8ToWide(bytes), platform::Utf8ToUtf16(bytes));
}

// The ANSI byte 0xE9 is widened to U+00E9 first and only then written as 0xC3 0xA9.
TEST(AnsiToUtf8, GoesThroughTheAnsiCodePage) {
    EXPECT_EQ(AnsiToUtf8("caf\xE9"), "caf\xC3\xA9");  // 1252
    EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9"), "caf\xE9");
}

// ---------------------------------------------------------------------------------------
// Numbers, pointers, bits

TEST(ParseUInt64, AcceptsTheRangeAndNamesTheTextOnError) {
    EXPECT_EQ(ParseUInt64(u"18446744073709551615"), 18446744073709551615ull);
    // One below the range, one above it, no number at all, and nothing: each must raise and not
    // wrap or give zero.
    for (const char16_t* bad : {u"-1", u"18446744073709551616", u"abc", u""}) {
        try {
            ParseUInt64(bad);
            FAIL() << "accepted";
        } catch (const platform::EConvertError& e) {
            // The message puts two single quotes on each side of the text, so an empty text shows
            // as four in a row.
            EXPECT_EQ(e.Message(),
                      u"''" + std::u16string(bad) + u"'' is not a valid integer value");
        }
    }
    uint64_t value = 0;
    EXPECT_TRUE(TryStrToUInt64(u"42", value));
    EXPECT_EQ(value, 42u);
}

// The distance is the difference modulo 2^32. From 0xFFFFFFF0 to 0x10 it is 0x20, the same as if
// the counter had gone on counting upwards.
TEST(PointerDifference, WrapsAtThirtyTwoBits) {
    struct Case {
        uint64_t from, to;
        uint32_t distance;
    };
    const Case cases[] = {
        {5, 10, 5},
        {0xFFFFFFF0u, 0x10, 0x20},           // 32-bit tick counter wrapped
        {0xFFFFFFFFull, 0x100000001ull, 2},  // the same moment in a 64-bit carrier
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) EXPECT_EQ(PointerDifference(c.from, c.to), c.distance);
}

TEST(Pointers, OffsetAndCompareAsUnsignedAddresses) {
    char buffer[16];
    EXPECT_EQ(AddPointerOffset(static_cast<void*>(buffer), 5), buffer + 5);
    EXPECT_EQ(AddPointerOffset(static_cast<void*>(buffer + 5), -5), buffer);
    // The result is exactly 1, 0 or -1, not just a value with the right sign.
    EXPECT_EQ(ComparePointers(buffer + 1, buffer), 1);
    EXPECT_EQ(ComparePointers(buffer, buffer + 1), -1);
    EXPECT_EQ(ComparePointers(buffer, buffer), 0);
}

TEST(CRBitConverter, ReinterpretsSinglesAndExtendedFloats) {
    EXPECT_EQ(CRBitConverter::SingleToInt32Bits(1.0f), 0x3F800000);
    EXPECT_EQ(CRBitConverter::Int32BitsToSingle(int32_t(0xC0200000)), -2.5f);

    // The ten bytes are a 64-bit mantissa whose leading 1 is stored, followed by 16 bits of sign
    // and exponent with a bias of 0x3FFF. -10 is -1.25 * 2^3: the mantissa starts with 0xA0, and
    // the exponent 0x4002 with the sign bit is 0xC002.
    const std::vector<uint8_t> one = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
    EXPECT_EQ(CRBitConverter::ExtendedToBytes(1.0), one);
    EXPECT_EQ(CRBitConverter::BytesToExtended(one.data()), 1.0);
    const std::vector<uint8_t> minusTen = {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x02, 0xC0};
    EXPECT_EQ(CRBitConverter::ExtendedToBytes(-10.0), minusTen);

    // Includes the largest double, the smallest subnormal and both infinities, which must all
    // survive the way through the wider format.
    for (double value : {0.0, -0.0, 1.5, -2.5e-300, 1.7976931348623157e308, 4.9e-324, 123456.789,
                         HUGE_VAL, -HUGE_VAL}) {
        auto bytes = CRBitConverter::ExtendedToBytes(value);
        ASSERT_EQ(bytes.size(), 10u);
        double back = CRBitConverter::BytesToExtended(bytes.data());
        EXPECT_EQ(back, value);
        // Zero and minus zero compare equal, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(back), std::signbit(value));
    }
    auto nan = CRBitConverter::ExtendedToBytes(std::nan(""));
    // NaN is unequal even to itself, so it cannot join the loop above.
    EXPECT_TRUE(std::isnan(CRBitConverter::BytesToExtended(nan.data())));
}

// ---------------------------------------------------------------------------------------
// Decimal values

TEST(BcdPrecisionAndScale, CountWhatAColumnNeedsToHoldTheValue) {
    struct Case {
        const char16_t* text;
        int precision, scale;
        bool whole;
    };
    // Zeros at the end of the fraction and a zero before the point do not count, but zeros right
    // after the point do: "12.300" needs 3 digits with 1 after the point, "0.05" needs 2 with 2.
    // Zero itself needs none.
    const Case cases[] = {
        {u"1200", 4, 0, true}, {u"12.34", 4, 2, false},  {u"0.05", 2, 2, false},
        {u"0", 0, 0, true},    {u"12.300", 3, 1, false}, {u"-7.0", 1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
        platform::TBcd bcd = platform::StrToBcd(c.text);
        EXPECT_EQ(BcdPrecision(bcd), c.precision);
        EXPECT_EQ(BcdScale(bcd), c.scale);
        EXPECT_EQ(BcdIsWholeNumber(bcd), c.whole);
    }
}

TEST(NormalizeBcd, KeepsThePointAndReportsLostDigits) {
    struct Case {
        const char16_t* source;
        int precision, places;
        bool exact;
        const char16_t* result;
    };
    // The precision counts all digits and includes the places. With 3 and 1 there is room for two
    // digits before the point, so 123.4 loses its leading 1 and becomes 23.4, while 12.34 loses
    // its last digit. The function returns false in both cases.
    const Case cases[] = {
        {u"12.34", 6, 3, true, u"12.34"}, {u"12.34", 3, 1, false, u"12.3"},
        {u"123.4", 3, 1, false, u"23.4"}, {u"-12.34", 5, 2, true, u"-12.34"},
        {u"12.34", 4, 0, false, u"12"},   {u"0.5", 1, 1, true, u"0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.source));
        platform::TBcd dest;
        EXPECT_EQ(NormalizeBcd(platform::StrToBcd(c.source), dest, c.precision, c.places), c.exact);
        EXPECT_EQ(dest.Precision, c.precision);
        EXPECT_EQ(platform::BcdPlaces(dest), c.places);
        EXPECT_EQ(platform::BcdToStr(dest), c.result);
    }
    platform::TBcd untouched = platform::StrToBcd(u"99.5");
    platform::TBcd before = untouched;
    // A precision of 65 is refused, and the bytewise comparison shows that the target is then left
    // exactly as it was.
    EXPECT_FALSE(NormalizeBcd(platform::StrToBcd(u"1.5"), untouched, 65, 1));
    EXPECT_EQ(std::memcmp(&untouched, &before, sizeof before), 0);
}

// ---------------------------------------------------------------------------------------
// Events, classes, hooks

TEST(CreateSyncEvent, ManualResetInTheRequestedState) {
    // The caller owns the event that is returned, so it goes straight into a unique_ptr.
    std::unique_ptr<platform::TEvent> set(CreateSyncEvent(true));
    std::unique_ptr<platform::TEvent> clear(CreateSyncEvent(false));
    EXPECT_TRUE(set->ManualReset());
    EXPECT_EQ(set->WaitFor(0), platform::wrSignaled);
    EXPECT_EQ(set->WaitFor(0), platform::wrSignaled);  // stays set after a wait
    // A timeout of 0 only asks for the state and returns at once.
    EXPECT_EQ(clear->WaitFor(0), platform::wrTimeout);
}

// The class's own name and those of its ancestors match, with case taken into account. A null
// object belongs to no class, not even TObject.
TEST(IsClassByName, WalksTheAncestorsByExactName) {
    auto* obj = new TVariantObject;
    EXPECT_TRUE(IsClassByName(obj, u"TVariantObject"));
    EXPECT_TRUE(IsClassByName(obj, u"TSharedObject"));
    EXPECT_TRUE(IsClassByName(obj, u"TObject"));
    EXPECT_FALSE(IsClassByName(obj, u"tsharedobject"));
    EXPECT_FALSE(IsClassByName(nullptr, u"TObject"));
    // The object is given up through Release and not with delete.
    obj->Release();
}

// At namespace scope so that lambdas without captures can count in them.
int startCalls = 0, endCalls = 0;

TEST(NotifyOperation, CallsTheHooksOnlyWhileInstalled) {
    startCalls = endCalls = 0;
    // With no hook installed these two calls must do nothing. They would show in the counts below,
    // which expect one start and two ends.
    NotifyOperationStart();
    NotifyOperationEnd();
    NotifyOperationStartProc() = [] { ++startCalls; };
    NotifyOperationEndProc() = [] { ++endCalls; };
    NotifyOperationStart();
    NotifyOperationEnd();
    NotifyOperationEnd();
    // Later tests in the same process would otherwise still run these hooks.
    NotifyOperationStartProc() = nullptr;
    NotifyOperationEndProc() = nullptr;
    EXPECT_EQ(startCalls, 1);
    EXPECT_EQ(endCalls, 2);
}

TEST(CallTextHook, GivesTheHookTextOrEmpty) {
    EXPECT_EQ(CallTextHook(u"key"), u"");
    CallTextHookProc() = [](const String& text) { return text + u"\\design"; };
    String hooked = CallTextHook(u"key");
    // Taken out before the result is checked, so the hook is gone whatever the check says.
    CallTextHookProc() = nullptr;
    EXPECT_EQ(hooked, u"key\\design");
}

}  // namespace
