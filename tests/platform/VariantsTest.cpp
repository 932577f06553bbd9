/*
 * Exercises Variant: its type codes, conversions, arrays, comparison and in-place assignment. Many
 * tests hold a local table whose rows pair a value or an action with the expected result, and a
 * loop then runs the rows. Failing conversions are expected to raise, with a cast error where the
 * source has no meaning in the target type and an overflow error where it is out of range. Text
 * conversions depend on format settings shared by the whole process, so the fixture resets them
 * around each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/TextConvert.h"
#include "platform/Variants.h"

using namespace platform;

namespace {

// Gives narrow text that can be compared with plain literals and printed in failure messages.
std::string U8(const String& s) {
    return Utf16ToUtf8(s);
}

class VariantTest : public ::testing::Test {
protected:
    // The reset before a test gives it known settings; the one after it keeps a changed separator
    // from leaking into later tests.
    void SetUp() override { ResetFormatSettings(); }
    void TearDown() override { ResetFormatSettings(); }
};

// Parses with freshly built settings instead of the shared ones, so the decimal literals in the
// tables read the same whatever a test has done to FormatSettings().
TBcd Bcd(const char16_t* text) {
    return StrToBcd(text, TFormatSettings{});
}

// Runs the action and returns the message of the E it throws. Any other exception type passes
// through and fails the test, while an action that throws nothing yields a marker text that
// matches no expected message.
template <typename E>
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& e) {
        return U8(e.Message());
    }
    return "(no exception)";
}

}  // namespace

TEST_F(VariantTest, ConstructorsPickThePlatformTypeCodes) {
    // The codes are written as numbers, so renumbering a constant would fail here. The casts in
    // the rows pick the constructor: short(1) gives 0x0002 and plain 1 gives 0x0003. Narrow text
    // becomes 0x0100 and UTF-16 text 0x0102. An array combines a flag with its element type:
    // 0x2000 | 0x0011 is 0x2011.
    struct Case {
        Variant value;
        TVarType type;
    } cases[] = {
        {Variant(), 0x0000},
        {Variant::Null(), 0x0001},
        {Variant(short(1)), 0x0002},
        {Variant(1), 0x0003},
        {Variant(1.5f), 0x0004},
        {Variant(1.5), 0x0005},
        {Variant(Currency::FromScaled(1)), 0x0006},
        {Variant::FromDateTime(1), 0x0007},
        {Variant::FromOleStr(u"x"), 0x0008},
        {Variant::FromError(5), 0x000A},
        {Variant(true), 0x000B},
        {Variant((signed char)1), 0x0010},
        {Variant((unsigned char)1), 0x0011},
        {Variant((unsigned short)1), 0x0012},
        {Variant(1u), 0x0013},
        {Variant(int64_t(1)), 0x0014},
        {Variant(uint64_t(1)), 0x0015},
        {Variant("x"), 0x0100},
        {Variant(AnsiString("x")), 0x0100},
        {Variant(u"x"), 0x0102},
        {Variant(String(u"x")), 0x0102},
        {Variant(Bcd(u"1")), varFMTBcd},
        {Variant(TSQLTimeStamp{}), varSQLTimeStamp},
        {Variant(TSQLTimeStampOffset{}), varSQLTimeStampOffset},
        {VarArrayCreate({0, 1}, varByte), 0x2011},
        {Variant::ByRef(nullptr), 0x4000},
    };
    for (const Case& c : cases) EXPECT_EQ(VarType(c.value), c.type) << U8(VarTypeAsText(c.type));
    // The table compares these codes only with their own constants, which would not notice two of
    // them sharing a number.
    EXPECT_NE(varFMTBcd, varSQLTimeStamp);
    EXPECT_NE(varSQLTimeStamp, varSQLTimeStampOffset);
    EXPECT_EQ(VarTypeAsText(varArray | varByte), u"Array Byte");
}

TEST_F(VariantTest, NumericConversionsRoundHalfToEven) {
    // A tie goes to the even neighbour, so 2.5 gives 2 while 3.5 gives 4, and the same holds for
    // currency, decimals and text. True counts as -1. The time stamp is noon on the day after day
    // zero (1899-12-30), which is 1.5 days and rounds to 2. Empty converts to 0, unlike Null,
    // which raises.
    struct Case {
        Variant value;
        int32_t integer;
        double real;
    } cases[] = {
        {Variant(), 0, 0},
        {Variant(2.5), 2, 2.5},
        {Variant(3.5), 4, 3.5},
        {Variant(-2.5), -2, -2.5},
        {Variant(true), -1, -1},
        {Variant(false), 0, 0},
        {Variant(Currency::FromScaled(25000)), 2, 2.5},
        {Variant(Currency::FromScaled(35000)), 4, 3.5},
        {Variant(u"42"), 42, 42},
        {Variant(u"1.5"), 2, 1.5},
        {Variant("-7"), -7, -7},
        {Variant(Bcd(u"7.5")), 8, 7.5},
        {Variant(uint64_t(5)), 5, 5},
        {Variant::FromDateTime(1.25), 1, 1.25},
        {Variant(TSQLTimeStamp{1899, 12, 31, 12, 0, 0, 0}), 2, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(VarTypeAsText(c.value.Type())));
        EXPECT_EQ(c.value.AsInteger(), c.integer);
        EXPECT_EQ(c.value.AsInt64(), c.integer);
        // The real value is compared exactly; every number in the table has an exact binary form.
        EXPECT_EQ(c.value.AsDouble(), c.real);
    }
}

TEST_F(VariantTest, FailedConversionsRaiseWithBothTypeNames) {
    // The message names the source type first and the target second. NaN is a cast error rather
    // than an overflow, as it has no integer meaning at all, and "1x" fails because the whole text
    // must be a number.
    struct Case {
        std::function<void()> action;
        const char* message;
    } casts[] = {
        {[] { Variant::Null().AsInteger(); },
         "Could not convert variant of type (Null) into type (Integer)"},
        {[] { Variant(u"abc").AsInteger(); },
         "Could not convert variant of type (UnicodeString) into type (Integer)"},
        {[] { Variant("abc").AsDouble(); },
         "Could not convert variant of type (String) into type (Double)"},
        {[] { Variant(u"yes").AsBoolean(); },
         "Could not convert variant of type (UnicodeString) into type (Boolean)"},
        {[] { Variant::Null().AsDateTime(); },
         "Could not convert variant of type (Null) into type (Date)"},
        {[] { Variant(std::nan("")).AsInteger(); },
         "Could not convert variant of type (Double) into type (Integer)"},
        {[] { Variant::ByRef(nullptr).AsString(); },
         "Could not convert variant of type (ByRef Empty) into type (UnicodeString)"},
        {[] {
             VarArrayCreate({0, 1}, varByte).AsInteger();
         },
         "Could not convert variant of type (Array Byte) into type (Integer)"},
        {[] { Variant(u"1x").AsBcd(); },
         "Could not convert variant of type (UnicodeString) into type (FMTBcd)"},
    };
    for (const Case& c : casts) EXPECT_EQ(MessageOf<EVariantTypeCastError>(c.action), c.message);
    // These sources are valid numbers that do not fit: 3000000000 is above 2147483647, and 1 << 63
    // is one more than the largest Int64. The text "1e300" belongs here too, because it parses and
    // only then proves too large for a currency.
    Case overflows[] = {
        {[] { Variant(int64_t(3000000000)).AsInteger(); },
         "Overflow while converting variant of type (Int64) into type (Integer)"},
        {[] { Variant(1e300).AsInt64(); },
         "Overflow while converting variant of type (Double) into type (Int64)"},
        {[] { Variant(-1).AsUInt64(); },
         "Overflow while converting variant of type (Integer) into type (UInt64)"},
        {[] { Variant(uint64_t(1) << 63).AsInt64(); },
         "Overflow while converting variant of type (UInt64) into type (Int64)"},
        {[] { Variant(1e300).AsCurrency(); },
         "Overflow while converting variant of type (Double) into type (Currency)"},
        {[] { Variant(u"1e300").AsCurrency(); },
         "Overflow while converting variant of type (UnicodeString) into type (Currency)"},
    };
    for (const Case& c : overflows)
        EXPECT_EQ(MessageOf<EVariantOverflowError>(c.action), c.message);
    EXPECT_THROW(Variant::Null().AsInteger(), EVariantError) << "both kinds are variant errors";
}

TEST_F(VariantTest, TextConversions) {
    // The single 0.1f is shown with 15 significant digits of its widened value, hence the tail
    // after 0.1. Decimals drop trailing zeros, so -0.250 reads -0.25. A time stamp at midnight
    // shows the date alone, with the year padded to four digits.
    struct Case {
        Variant value;
        const char* text;
    } cases[] = {
        {Variant(), ""},
        {Variant::Null(), ""},
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant(1.5), "1.5"},
        {Variant(0.1f), "0.100000001490116"},
        {Variant(std::nan("")), "NAN"},
        {Variant(-std::numeric_limits<double>::infinity()), "-INF"},
        {Variant(Currency::FromScaled(15000)), "1.5"},
        {Variant(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {Variant(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {Variant("abc"), "abc"},
        {Variant::FromOleStr(u"\u00e9"), "\u00e9"},
        {Variant(Bcd(u"-0.250")), "-0.25"},
        {Variant::FromDateTime(EncodeDateTime(2021, 3, 1, 12, 0, 0, 0)), "2021-03-01 12:00:00"},
        {Variant(TSQLTimeStamp{99, 1, 2, 0, 0, 0, 0}), "0099-01-02"},
    };
    for (const Case& c : cases) EXPECT_EQ(U8(VarToStr(c.value)), c.text);
    // Null gives an empty text through VarToStr, so a caller who must tell it apart passes a
    // default here.
    EXPECT_EQ(VarToStrDef(Variant::Null(), u"none"), u"none");
    EXPECT_EQ(Variant(u"\u00e9").AsAnsiString(), "\xe9") << "ANSI text is in code page 1252";
}

TEST_F(VariantTest, BooleanCurrencyAndDateConversions) {
    // Text may be a word in any of the tested letter cases or a number, where anything but zero is
    // true: "2" and 0.5 are true, while -0.0 and the decimal 0.00 are false.
    struct Bool {
        Variant value;
        bool result;
    } bools[] = {{Variant(u"true"), true}, {Variant(u"FALSE"), false},     {Variant(u"0"), false},
                 {Variant(u"2"), true},    {Variant(0.0), false},          {Variant(-0.0), false},
                 {Variant(0.5), true},     {Variant(Bcd(u"0.00")), false}, {Variant(), false}};
    for (const Bool& c : bools) EXPECT_EQ(c.value.AsBoolean(), c.result) << U8(VarToStr(c.value));

    // Scaled counts ten-thousandths. The text 1.00005 is exactly 10000.5 of them and goes to the
    // even 10000; the double nearest to 1.00005 is slightly larger and goes up to 10001.
    EXPECT_EQ(Variant(u"1.00005").AsCurrency().Scaled, 10000) << "exact text, half to even";
    EXPECT_EQ(Variant(1.00005).AsCurrency().Scaled, 10001)
        << "the binary value lies above the half";
    EXPECT_EQ(Variant(7).AsCurrency().Scaled, 70000);
    // 12345.5 ten-thousandths is a tie again, and here the even neighbour is the upper one, 12346.
    EXPECT_EQ(Variant(Bcd(u"1.23455")).AsCurrency().Scaled, 12346);

    EXPECT_EQ(Variant(u"2019-12-16 10:00").AsDateTime(), EncodeDateTime(2019, 12, 16, 10, 0, 0, 0));
    EXPECT_EQ(Variant(u"1.5").AsDateTime(), 1.5) << "a number text is a day count";
    EXPECT_EQ(Variant(TSQLTimeStamp{2021, 3, 1, 0, 0, 0, 0}).AsDateTime(), EncodeDate(2021, 3, 1));
    EXPECT_EQ(Variant(u"2021-03-01 01:02:03.004").AsSQLTimeStamp(),
              (TSQLTimeStamp{2021, 3, 1, 1, 2, 3, 4}));
    // In a negative date the whole part counts days back, but the fraction still runs forward from
    // midnight: -1.25 is one day before 1899-12-30, at 0.25 of a day, or 06:00.
    EXPECT_EQ(Variant::FromDateTime(-1.25).AsSQLTimeStamp(),
              (TSQLTimeStamp{1899, 12, 29, 6, 0, 0, 0}));
    // A double cannot hold this value exactly, so the text must not be converted by way of one.
    EXPECT_EQ(Variant(u"18446744073709551615").AsUInt64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(BcdToStr(Variant(1.5).AsBcd()), u"1.5");
    EXPECT_EQ(BcdToStr(Variant(Currency::FromScaled(-2500)).AsBcd()), u"-0.25");
}

TEST_F(VariantTest, StringsConvertWithTheSettingsDecimalSeparator) {
    // This changes the shared settings in place; TearDown puts them back. With a comma as
    // separator the point is no longer accepted, so "1.5" stops being a number instead of being
    // read another way.
    FormatSettings().DecimalSeparator = u',';
    EXPECT_EQ(Variant(u"1,5").AsDouble(), 1.5);
    EXPECT_THROW(Variant(u"1.5").AsDouble(), EVariantTypeCastError);
    EXPECT_EQ(VarToStr(Variant(2.25)), u"2,25");
}

TEST_F(VariantTest, ByReferenceHoldsAPointerItDoesNotOwn) {
    int target = 7;
    Variant ref = Variant::ByRef(&target);
    EXPECT_EQ(VarType(ref), varByRef);
    EXPECT_TRUE(VarIsByRef(ref));
    EXPECT_FALSE(VarIsArray(ref));
    {
        // Copying a reference copies the address alone, so both variants point at the same target.
        Variant copy = ref;
        EXPECT_EQ(copy.Pointer(), &target);
    }  // the copy's end must leave the target alone (ASan reports a bad free)
    EXPECT_EQ(ref.Pointer(), &target);
    EXPECT_EQ(target, 7);
    // The by-reference flag is combined with the type of the target; without a second argument the
    // flag stands alone.
    EXPECT_EQ(VarType(Variant::ByRef(&target, varInteger)), varByRef | varInteger);
    // Asking a plain value for its pointer gives null and does not raise.
    EXPECT_EQ(Variant(5).Pointer(), nullptr);
}

TEST_F(VariantTest, ArraysCopyOnAssignment) {
    Variant bytes = VarArrayCreate({0, 3}, varByte);
    // Bounds are inclusive, so {0, 3} makes four bytes, which the lock exposes as one contiguous
    // block.
    std::memcpy(VarArrayLock(bytes), "\x01\x02\x03\x04", 4);
    VarArrayUnlock(bytes);
    // The copy gets elements of its own: writing 0xFF through its pointer must leave the first
    // byte of the source at 1.
    Variant copy = bytes;
    static_cast<uint8_t*>(VarArrayLock(copy))[0] = 0xFF;
    EXPECT_EQ(VarArrayGet(bytes, {0}).AsInteger(), 1);
    EXPECT_EQ(VarArrayGet(copy, {0}).AsInteger(), 255);

    Variant list = VarArrayOf({1, u"x", Variant::Null()});
    Variant other;
    // This goes through the assignment operator, where the byte array above was copied by
    // construction; both must duplicate the elements.
    other = list;
    VarArrayPut(other, 2, {0});
    EXPECT_EQ(VarArrayGet(list, {0}).AsInteger(), 1);
    EXPECT_EQ(VarArrayGet(other, {0}).AsInteger(), 2);
    EXPECT_EQ(VarType(VarArrayGet(list, {1})), varUString);
    EXPECT_TRUE(VarIsNull(VarArrayGet(list, {2})));

    // The bounds move along with the elements: three of them, indexed 0 to 2.
    Variant moved = std::move(other);
    EXPECT_EQ(VarArrayHighBound(moved, 1), 2);
}

TEST_F(VariantTest, ArrayBoundsIndexesAndElementTypes) {
    // Bounds come in low and high pairs, one pair per dimension: 1 to 2 and -1 to 1. That makes 2
    // * 3 = 6 elements, and at four bytes each 24 bytes of data. Dimensions are numbered from 1.
    Variant grid = VarArrayCreate({1, 2, -1, 1}, varInteger);
    EXPECT_EQ(VarArrayDimCount(grid), 2);
    EXPECT_EQ(VarArrayLowBound(grid, 1), 1);
    EXPECT_EQ(VarArrayHighBound(grid, 1), 2);
    EXPECT_EQ(VarArrayLowBound(grid, 2), -1);
    EXPECT_EQ(VarArrayHighBound(grid, 2), 1);
    EXPECT_EQ(VarArrayElementCount(grid), 6);
    // The six values 9, 10, 11, 19, 20 and 21 all differ, so two index pairs that landed on the
    // same element would show when the grid is read back.
    for (int i = 1; i <= 2; ++i)
        for (int j = -1; j <= 1; ++j) VarArrayPut(grid, i * 10 + j, {i, j});
    for (int i = 1; i <= 2; ++i)
        for (int j = -1; j <= 1; ++j) EXPECT_EQ(VarArrayGet(grid, {i, j}).AsInteger(), i * 10 + j);
    EXPECT_EQ(VarArrayDataSize(grid), 24u);

    // An index below or above its bounds, too few indexes for the dimensions, and a dimension
    // number outside 1 to 2 all raise the same error.
    std::vector<std::function<void()>> badIndex = {
        [&] { VarArrayGet(grid, {0, 0}); },  [&] { VarArrayGet(grid, {3, 0}); },
        [&] { VarArrayGet(grid, {1, 2}); },  [&] { VarArrayGet(grid, {1}); },
        [&] { VarArrayHighBound(grid, 3); }, [&] { VarArrayLowBound(grid, 0); },
    };
    for (auto& action : badIndex) EXPECT_THROW(action(), EVariantBadIndexError);

    Variant bytes = VarArrayCreate({0, 1}, varByte);
    // Storing converts the value to the element type, so the text becomes a byte and reads back as
    // one. The range check belongs to that conversion: 300 does not fit a byte and raises.
    VarArrayPut(bytes, u"7", {0});
    EXPECT_EQ(VarType(VarArrayGet(bytes, {0})), varByte);
    EXPECT_EQ(VarArrayGet(bytes, {0}).AsInteger(), 7);
    EXPECT_THROW(VarArrayPut(bytes, 300, {1}), EVariantOverflowError);
    Variant flags = VarArrayCreate({0, 0}, varBoolean);
    VarArrayPut(flags, true, {0});
    EXPECT_EQ(*static_cast<int16_t*>(VarArrayLock(flags)), -1)
        << "a Boolean element is a 16-bit 0 / -1";

    Variant texts = VarArrayCreate({0, 1}, varOleStr);
    // A text element that was never stored already reads as a text of the array's element type,
    // not as Empty.
    EXPECT_EQ(VarType(VarArrayGet(texts, {1})), varOleStr);
    VarArrayPut(texts, 12, {1});
    EXPECT_EQ(VarArrayGet(texts, {1}).AsString(), u"12");
    // Text elements offer no raw block to lock. Indexing a variant that is not an array is the
    // same invalid operation, not a bad index.
    EXPECT_THROW(VarArrayLock(texts), EVariantInvalidOpError);
    EXPECT_THROW(VarArrayGet(Variant(1), {0}), EVariantInvalidOpError);
}

TEST_F(VariantTest, ArrayCreationRefusesBadShapes) {
    // A high bound one below the low bound is a legal empty dimension; one step lower, as in the
    // first refused shape, is an error.
    Variant empty = VarArrayCreate({0, -1}, varByte);
    EXPECT_EQ(VarArrayElementCount(empty), 0);
    EXPECT_EQ(VarArrayHighBound(empty, 1), -1);
    // Refused are missing or unpaired bounds, element types that arrays cannot hold, and sizes
    // that are too large: 100001 * 100001 is over ten billion elements, and the full 32-bit index
    // range has 2^32 of them, more than a 32-bit count can express.
    std::vector<std::function<void()>> bad = {
        [] {
            VarArrayCreate({0, -2}, varByte);
        },
        [] { VarArrayCreate({}, varByte); },
        [] { VarArrayCreate({0}, varByte); },
        [] {
            VarArrayCreate({0, 1}, varDispatch);
        },
        [] {
            VarArrayCreate({0, 1}, varFMTBcd);
        },
        [] {
            VarArrayCreate({0, 100000, 0, 100000}, varByte);
        },
        [] {
            VarArrayCreate(
                {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
                varByte);
        },
    };
    for (auto& action : bad) EXPECT_THROW(action(), EVariantArrayCreateError);
}

TEST_F(VariantTest, ByteArraysGiveDirectAccessAndRedimKeepsData) {
    // The zero in the middle shows that the length decides how much is copied, not a terminator.
    const uint8_t data[] = {0x41, 0x00, 0x42};
    Variant bytes = VarArrayOfBytes(data, sizeof data);
    EXPECT_EQ(VarType(bytes), varArray | varByte);
    EXPECT_EQ(VarArrayDataSize(bytes), 3u);
    EXPECT_EQ(std::memcmp(VarArrayLock(bytes), data, 3), 0);
    // The argument is the new high bound, not a count: 4 gives five elements. The old three keep
    // their values and the added ones read as zero; a bound of 0 later leaves one byte.
    VarArrayRedim(bytes, 4);
    EXPECT_EQ(VarArrayHighBound(bytes, 1), 4);
    EXPECT_EQ(VarArrayGet(bytes, {2}).AsInteger(), 0x42);
    EXPECT_EQ(VarArrayGet(bytes, {4}).AsInteger(), 0);
    VarArrayRedim(bytes, 0);
    EXPECT_EQ(VarArrayDataSize(bytes), 1u);
    // A null pointer is accepted together with a length of zero and gives an array without data.
    EXPECT_EQ(VarArrayDataSize(VarArrayOfBytes(nullptr, 0)), 0u);
}

TEST_F(VariantTest, ElementsOfVariantArraysCanBeReachedInPlace) {
    Variant rows = VarArrayCreate({1, 2}, varVariant);
    // The pointer leads to the element itself, not to a copy, so what is stored through it shows
    // up in VarArrayGet. Asking again gives the same address.
    Variant* second = VarArrayElementPtr(rows, {2});
    *second = Variant(7);
    EXPECT_EQ(VarArrayGet(rows, {2}).AsInteger(), 7);
    EXPECT_EQ(VarArrayElementPtr(rows, {2}), second);
    EXPECT_THROW(VarArrayElementPtr(rows, {0}), EVariantBadIndexError);
    EXPECT_THROW(VarArrayElementPtr(rows, {3}), EVariantBadIndexError);
    // Packed and string elements have no Variant to point at.
    Variant bytes = VarArrayCreate({0, 1}, varByte);
    EXPECT_THROW(VarArrayElementPtr(bytes, {0}), EVariantInvalidOpError);
    Variant texts = VarArrayCreate({0, 1}, varUString);
    EXPECT_THROW(VarArrayElementPtr(texts, {0}), EVariantInvalidOpError);
    Variant scalar(1);
    EXPECT_THROW(VarArrayElementPtr(scalar, {0}), EVariantInvalidOpError);
}

// A text assigned in place: whatever kind the variant held, it becomes that text and nothing
// of the old value stays; the UTF-16 kinds alone are read in place.
TEST_F(VariantTest, AssignStringReplacesAnyKindAndReadsTextInPlace) {
    // Forty characters make a text much longer than the others, so the rows cover both growing and
    // shrinking the text held.
    const String longText(40, u'w');
    struct Case {
        const char* what;
        Variant before;
        bool readInPlace;
    };
    // The last column says whether StringPtr gives the text before the assignment. Both UTF-16
    // kinds do; 8-bit text needs a conversion first, so its pointer is null.
    const Case cases[] = {
        {"empty", Variant(), false},
        {"null", Variant::Null(), false},
        {"integer", Variant(7), false},
        {"longer text", Variant(longText), true},
        {"shorter text", Variant(u"ab"), true},
        {"old-kind text", Variant::FromOleStr(u"ole"), true},
        {"8-bit text", Variant(AnsiString("ansi")), false},
        {"decimal", Variant(StrToBcd(u"1.5", TFormatSettings{})), false},
        {"array", VarArrayCreate({0, 1}, varVariant), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Variant v = c.before;
        EXPECT_EQ(v.StringPtr() != nullptr, c.readInPlace);
        if (c.readInPlace) {
            EXPECT_EQ(*v.StringPtr(), c.before.AsString());
        }
        // The texts are one with a surrogate pair, an empty one and a long one, assigned in turn
        // to the same variant. Even the empty text must leave a varUString with a non-null
        // StringPtr, whatever the kind was before.
        for (const StringView text :
             {StringView(u"x\U0001F600y"), StringView(), StringView(longText)}) {
            v.AssignString(text);
            EXPECT_EQ(v.Type(), varUString);
            ASSERT_NE(v.StringPtr(), nullptr);
            EXPECT_EQ(*v.StringPtr(), String(text));
        }
        // A view of its own text.
        v.AssignString(StringView(*v.StringPtr()).substr(1, 3));
        EXPECT_EQ(v.AsString(), u"www");
    }
}

// A value stored in place is the variant of that value, whatever the variant held before:
// its kind, its value and its payload (a text or an array left behind would show).
TEST_F(VariantTest, AssignInPlaceIsTheVariantOfTheValue) {
    const TBcd decimal = StrToBcd(u"-1234.50", TFormatSettings{});
    const TSQLTimeStamp stamp{2024, 2, 29, 23, 59, 58, 0};
    // The old values include texts, a decimal, a time stamp and an array, whose contents have to
    // go when a number is stored over them. In the -1LL row all 64 bits are set, so a narrower
    // value must not be read together with old upper bits.
    const Variant before[] = {Variant(),
                              Variant::Null(),
                              Variant(-1LL),
                              Variant(String(40, u'w')),
                              Variant(AnsiString("ansi")),
                              Variant(StrToBcd(u"9.99", TFormatSettings{})),
                              Variant(TSQLTimeStamp{1999, 1, 2, 3, 4, 5, 6}),
                              VarArrayCreate({0, 1}, varVariant)};
    struct Case {
        const char* what;
        std::function<void(Variant&)> assign;
        Variant expected;
    };
    // The casts select the overload and with it the resulting kind. The unsigned rows use values
    // that would turn negative if read as signed: the byte 200 would become -56. A date has a
    // method of its own because its day count is a plain real number, which Assign would store as
    // a Double.
    const Case cases[] = {
        {"Boolean", [](Variant& v) { v.Assign(true); }, Variant(true)},
        {"short int", [](Variant& v) { v.Assign(static_cast<signed char>(-8)); },
         Variant(static_cast<signed char>(-8))},
        {"byte", [](Variant& v) { v.Assign(static_cast<unsigned char>(200)); },
         Variant(static_cast<unsigned char>(200))},
        {"small int", [](Variant& v) { v.Assign(static_cast<short>(-300)); },
         Variant(static_cast<short>(-300))},
        {"word", [](Variant& v) { v.Assign(static_cast<unsigned short>(65000)); },
         Variant(static_cast<unsigned short>(65000))},
        {"integer", [](Variant& v) { v.Assign(-7); }, Variant(-7)},
        {"long word", [](Variant& v) { v.Assign(4000000000u); }, Variant(4000000000u)},
        {"int64", [](Variant& v) { v.Assign(-5000000000LL); }, Variant(-5000000000LL)},
        {"single", [](Variant& v) { v.Assign(0.1f); }, Variant(0.1f)},
        {"double", [](Variant& v) { v.Assign(-2.5); }, Variant(-2.5)},
        {"currency", [](Variant& v) { v.Assign(Currency::FromScaled(-12345)); },
         Variant(Currency::FromScaled(-12345))},
        {"decimal", [&](Variant& v) { v.Assign(decimal); }, Variant(decimal)},
        {"time stamp", [&](Variant& v) { v.Assign(stamp); }, Variant(stamp)},
        {"date", [](Variant& v) { v.AssignDateTime(45351.75); }, Variant::FromDateTime(45351.75)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Variant& old : before) {
            SCOPED_TRACE(Utf16ToUtf8(VarTypeAsText(old.Type())));
            // Each pair of old and new value starts from a fresh copy, so no row sees the result
            // of another.
            Variant v = old;
            c.assign(v);
            // The kind needs its own check, because VarSameValue also accepts equal values of
            // different kinds, such as 1 and 1.0.
            EXPECT_EQ(v.Type(), c.expected.Type());
            EXPECT_TRUE(VarSameValue(v, c.expected));
            EXPECT_EQ(v.AsString(), c.expected.AsString());
            // A non-null pointer here would mean that the old text is still reachable. BcdPtr is
            // likewise non-null only when the new value is a decimal.
            EXPECT_EQ(v.StringPtr(), nullptr);
            EXPECT_EQ(v.BcdPtr() != nullptr, c.expected.Type() == varFMTBcd);
            if (v.BcdPtr() != nullptr) {
                EXPECT_EQ(BcdToStr(*v.BcdPtr()), BcdToStr(decimal));
            }
            // A copy holds the same.
            const Variant copy = v;
            EXPECT_TRUE(VarSameValue(copy, c.expected));
        }
    }
}

TEST_F(VariantTest, CompareValueTable) {
    int x = 0, y = 0;
    // 10:00 at two hours ahead of UTC is 08:00 UTC, so these two stamps name the same moment and
    // must compare equal although their fields differ.
    TSQLTimeStampOffset tenPlusTwo{2021, 3, 1, 10, 0, 0, 0, 2, 0};
    TSQLTimeStampOffset eightUtc{2021, 3, 1, 8, 0, 0, 0, 0, 0};
    // Empty and Null equal only their own kind, and not even 0 or an empty text. Integers compare
    // exactly: the largest Int64 and 2^63 would be the same as doubles. Two texts compare by code
    // unit, so "B" precedes "a", but a text beside a number is read as a number, so "10" is
    // greater than 9. Arrays match by length and element values, whatever the element type: the
    // bytes of "ab" equal {97, 98}.
    struct Case {
        Variant a, b;
        TVariantRelationship result;
    } cases[] = {
        {Variant(), Variant(), vrEqual},
        {Variant::Null(), Variant::Null(), vrEqual},
        {Variant(), Variant::Null(), vrNotEqual},
        {Variant::Null(), Variant(0), vrNotEqual},
        {Variant(), Variant(u""), vrNotEqual},
        {Variant(1), Variant(1.0), vrEqual},
        {Variant(1), Variant(2), vrLessThan},
        {Variant(std::numeric_limits<int64_t>::max()), Variant(uint64_t(1) << 63), vrLessThan},
        {Variant(-1), Variant(std::numeric_limits<uint64_t>::max()), vrLessThan},
        {Variant(Currency::FromScaled(15000)), Variant(1.5), vrEqual},
        {Variant(Currency::FromScaled(15000)), Variant(2), vrLessThan},
        {Variant(u"abc"), Variant(u"abd"), vrLessThan},
        {Variant(u"B"), Variant(u"a"), vrLessThan},
        {Variant("x"), Variant(u"x"), vrEqual},
        {Variant(u"10"), Variant(9), vrGreaterThan},
        {Variant(1.0), Variant(std::nan("")), vrNotEqual},
        {Variant(Bcd(u"12.30")), Variant(Bcd(u"12.3")), vrEqual},
        {Variant(Bcd(u"1.5")), Variant(1.5), vrEqual},
        {Variant::FromDateTime(EncodeDate(2019, 12, 16)), Variant(u"2019-12-16"), vrEqual},
        {Variant(tenPlusTwo), Variant(eightUtc), vrEqual},
        {Variant(TSQLTimeStamp{2021, 3, 1, 0, 0, 0, 0}),
         Variant::FromDateTime(EncodeDate(2021, 3, 1)), vrEqual},
        {Variant(TSQLTimeStamp{2021, 3, 1, 0, 0, 0, 1}),
         Variant(TSQLTimeStamp{2021, 3, 1, 0, 0, 0, 0}), vrGreaterThan},
        {Variant(true), Variant(-1), vrEqual},
        {Variant::ByRef(&x), Variant::ByRef(&x), vrEqual},
        {Variant::ByRef(&x), Variant::ByRef(&y), vrNotEqual},
        {Variant::ByRef(&x), Variant(1), vrNotEqual},
        {VarArrayOf({1, 2}), VarArrayOf({1, 2}), vrEqual},
        {VarArrayOf({1, 2}), VarArrayOf({1, 3}), vrNotEqual},
        {VarArrayOf({1, 2}), VarArrayOf({1, 2, 3}), vrNotEqual},
        {VarArrayOfBytes("ab", 2), VarArrayOfBytes("ab", 2), vrEqual},
        {VarArrayOfBytes("ab", 2), VarArrayOf({97, 98}), vrEqual},
        {VarArrayOfBytes("ab", 2), Variant(u"ab"), vrNotEqual},
    };
    int row = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(VarCompareValue(c.a, c.b), c.result) << "row " << row;
        EXPECT_EQ(VarSameValue(c.a, c.b), c.result == vrEqual) << "row " << row;
        ++row;
    }
    // A text that is no number cannot be ordered against one, so the comparison raises.
    // VarSameValue answers false for the same pair, which lets callers test equality without a
    // handler.
    EXPECT_THROW(VarCompareValue(Variant(u"abc"), Variant(1)), EVariantTypeCastError);
    EXPECT_FALSE(VarSameValue(Variant(u"abc"), Variant(1)));
}

TEST_F(VariantTest, AsTypeConvertsAndChecksRanges) {
    // The result has the requested type, and the value follows the usual rounding: 1.5 becomes 2.
    EXPECT_EQ(VarType(VarAsType(Variant(1.5), varInteger)), varInteger);
    EXPECT_EQ(VarAsType(Variant(1.5), varInteger).AsInteger(), 2);
    EXPECT_EQ(VarType(VarAsType(Variant(u"7"), varByte)), varByte);
    EXPECT_EQ(VarAsType(Variant(1), varOleStr).AsString(), u"1");
    EXPECT_EQ(VarType(VarAsType(Variant(1), varOleStr)), varOleStr);
    EXPECT_EQ(VarType(VarAsType(Variant(u"2021-03-01"), varDate)), varDate);
    // Range errors depend on the target: 300 exceeds a byte, -1 has no unsigned form, and 1e39 is
    // beyond the largest single, about 3.4e38. A Null or a target without a conversion is a cast
    // error instead. Empty is a target that even Null can be turned into.
    EXPECT_THROW(VarAsType(Variant(300), varByte), EVariantOverflowError);
    EXPECT_THROW(VarAsType(Variant(-1), varWord), EVariantOverflowError);
    EXPECT_THROW(VarAsType(Variant(1e39), varSingle), EVariantOverflowError);
    EXPECT_THROW(VarAsType(Variant::Null(), varInteger), EVariantTypeCastError);
    EXPECT_THROW(VarAsType(Variant(1), varDispatch), EVariantTypeCastError);
    EXPECT_TRUE(VarIsEmpty(VarAsType(Variant::Null(), varEmpty)));
}

TEST_F(VariantTest, CustomTypeFactories) {
    // The numbers after the text are the precision and the decimal places, and the value keeps
    // both even though 12.5 needs fewer digits.
    Variant bcd = VarFMTBcdCreate(u"12.5", 6, 2);
    EXPECT_EQ(VarType(bcd), varFMTBcd);
    EXPECT_EQ(VarToBcd(bcd).Precision, 6);
    EXPECT_EQ(BcdPlaces(VarToBcd(bcd)), 2);
    // Four digits with two of them decimal leave room for two before the point, but 123.45 needs
    // three.
    EXPECT_THROW(VarFMTBcdCreate(u"123.45", 4, 2), EBcdOverflowException);
    Variant stamp = VarSQLTimeStampCreate(EncodeDateTime(2021, 3, 1, 1, 2, 3, 4));
    EXPECT_EQ(VarToSQLTimeStamp(stamp), (TSQLTimeStamp{2021, 3, 1, 1, 2, 3, 4}));
    Variant offset = VarSQLTimeStampOffsetCreate({2021, 3, 1, 1, 2, 3, 4, -5, 30});
    EXPECT_EQ(VarToSQLTimeStampOffset(offset).TimeZoneHour, -5);
    // Turning an offset stamp into a plain one keeps the local fields and drops the offset,
    // without shifting to UTC as comparison does. In the other direction the offset hour becomes
    // 0.
    EXPECT_EQ(VarToSQLTimeStamp(offset), (TSQLTimeStamp{2021, 3, 1, 1, 2, 3, 4}));
    EXPECT_EQ(VarToSQLTimeStampOffset(stamp).TimeZoneHour, 0);
}
