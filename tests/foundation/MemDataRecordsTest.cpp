// The abstract record store through a minimal concrete store: layout, field values, Variant
// conversion, unique names, values held outside the record, editing and BLOB access.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "MemDataTestStore.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataRecords.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

using namespace dal;
using memdata_test::Column;
using memdata_test::TestStore;
using platform::String;
using platform::Variant;

namespace {

// ---------------------------------------------------------------------------------------
// Layout

TEST(TDataLayout, OffsetsIndicatorsAndCalculatedArea) {
    // A fills bytes 0-3. B needs its 4 characters plus a terminator, so it ends at 9. C takes (3 +
    // 1) * 2 = 8 bytes from 10 to 18, and the 8-byte handle of H ends the data at 26. The two
    // calculated fields add nothing there: their values follow the whole record, from 32 on.
    TestStore store({{u"A", dtInt32},
                     {u"B", dtAStr, 4},
                     {u"C", dtWStr, 3},
                     {u"H", dtExtAStr},
                     {u"CA", dtAStr, 2, 0, false, fdkCalculated},
                     {u"CW", dtWStr, 2, 0, false, fdkCalculated}});
    struct Expect {
        int field;
        int offset;
    };
    // C starts on an even offset (9 -> 10); handle slots take 8 bytes.
    for (Expect e : {Expect{0, 0}, {1, 4}, {2, 10}, {3, 18}, {4, 32}, {5, 36}})
        EXPECT_EQ(store.Field(e.field)->GetOffset(), e.offset) << e.field;
    // The one skipped byte before C counts towards the size: 4 + 5 + 1 + 8 + 8 = 26.
    EXPECT_EQ(store.GetDataSize(), 26);
    EXPECT_EQ(store.GetRecordSize(), 32);      // 26 + 6 indicators
    EXPECT_EQ(store.GetCalcDataSize(), 10);    // 3 bytes, 1 skipped, 6
    EXPECT_EQ(store.GetCalcRecordSize(), 12);  // 10 + 2 indicators
    // The actual number counts from 1 within the calculated area, so CA and CW get 1 and 2
    // although they are the fifth and sixth fields of the store.
    EXPECT_EQ(store.Field(4)->GetActualFieldNo(), 1);
    EXPECT_EQ(store.Field(5)->GetActualFieldNo(), 2);

    auto buf = store.NewBuffer();
    auto* bytes = buf.bytes.data();
    // An indicator of 1 means Null, and a new buffer starts with that in each field. The record
    // reserves six indicator bytes, 26 to 31, one for each field including the two calculated
    // ones.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bytes[26 + i], 1) << "data indicator " << i;
    // The calculated area starts at 32 and holds 10 bytes of data, which puts its own two
    // indicators at 42 and 43.
    EXPECT_EQ(bytes[42], 1);
    EXPECT_EQ(bytes[43], 1);
    // CW has two candidate bytes: 26 + 5 = 31 in the record and 42 + 1 = 43 after the calculated
    // data. Only the second may change, or code that looks at one place would disagree with code
    // that writes the other.
    store.SetNull(store.Field(5), buf.get(), false);
    EXPECT_EQ(bytes[43], 0) << "calculated indicator follows the calculated data";
    EXPECT_EQ(bytes[31], 1) << "the data-area byte of a calculated field is left alone";
}

// Without calculated fields the data ends at 18. Three indicators bring that to 21, and the
// expected record size is the next even number, 22.
TEST(TDataLayout, SpecimenRecordOfThreeFields) {
    TestStore store({{u"A", dtInt32}, {u"B", dtAStr, 4}, {u"C", dtWStr, 3}});
    EXPECT_EQ(store.Field(2)->GetOffset(), 10);
    EXPECT_EQ(store.GetDataSize(), 18);
    EXPECT_EQ(store.GetRecordSize(), 22);
    EXPECT_EQ(store.GetCalcRecordSize(), 0);
}

// A record buffer can be allocated with or without room for the calculated area, so initialising a
// record must not assume that the calculated indicators are there to be set.
TEST(TDataLayout, InitRecordStaysInsideABufferWithoutCalculatedArea) {
    TestStore store({{u"S", dtExtAStr}, {u"C", dtInt32, 0, 0, false, fdkCalculated}});
    // Exactly RecordSize bytes: the sanitizer reports any write past the end.
    void* buf = nullptr;
    store.AllocRecBuf(buf);
    store.InitRecord(buf, false);
    // Only the data field is asked about here. The indicator of C lies after the calculated data,
    // beyond the bytes this buffer has.
    EXPECT_TRUE(store.GetNull(store.Field(0), buf));
    store.FreeRecBuf(buf);

    // This buffer does have the calculated area, so the indicator of C can be read and must say
    // Null.
    auto full = store.NewBuffer();
    EXPECT_TRUE(store.GetNull(store.Field(1), full.get()));
}

// ---------------------------------------------------------------------------------------
// Reading and writing field values

TEST(TDataValues, NullFieldsLeaveTheDestinationUntouched) {
    TestStore store({{u"I", dtInt32}, {u"S", dtExtAStr, 10}, {u"V", dtVariant}, {u"M", dtMemo}});
    auto buf = store.NewBuffer();
    // It starts as false, so a true seen below for the first field has to come from GetField
    // itself.
    bool blank = false;

    // 77 is a marker: a read of a Null field reports blank and must not write a zero or any other
    // default over the caller's variable.
    int32_t number = 77;
    store.GetField(store.Field(0), buf.get(), &number, false, blank);
    EXPECT_TRUE(blank);
    EXPECT_EQ(number, 77);

    char text[11] = "untouched";
    store.GetField(store.Field(1), buf.get(), text, false, blank);
    EXPECT_TRUE(blank);
    EXPECT_STREQ(text, "untouched");

    Variant v(5);
    store.GetField(store.Field(2), buf.get(), &v, false, blank);
    EXPECT_TRUE(blank);
    EXPECT_EQ(v.AsInteger(), 5);

    // BLOB fields are the exception to the rule above. The caller needs the handle even for a Null
    // value, so the destination is written while blank is still reported as true.
    void* handle = nullptr;
    store.GetField(store.Field(3), buf.get(), &handle, false, blank);
    EXPECT_TRUE(blank);
    EXPECT_EQ(handle, store.GetBlob(store.Field(3), buf.get()))
        << "a Null BLOB hands out its handle";
    // Handles sit in the record as plain bytes, so dropping the byte buffer would not release what
    // they refer to. The test lets go of the values explicitly.
    store.FreeComplexFields(buf.get(), true);
}

TEST(TDataValues, TextPutsAreCutToTheSlotAndTerminated) {
    TestStore store({{u"A", dtAStr, 4}, {u"W", dtWStr, 3}, {u"N", dtInt16}});
    auto buf = store.NewBuffer();
    // Eight characters go into a slot for four. The put has to stop after "ABCD" and still leave a
    // terminator in the fifth byte.
    store.PutField(store.Field(0), buf.get(), "ABCDEFGH", false);
    store.PutField(store.Field(1), buf.get(), u"xyzuvw", false);
    int16_t n = 1234;
    store.PutField(store.Field(2), buf.get(), &n, false);
    EXPECT_EQ(n, 1234) << "neighbour intact";

    // The destinations are exactly as long as the declared length plus a terminator, 4 + 1 and 3 +
    // 1, so a read that returned more than the slot holds would overrun them.
    char a[5];
    char16_t w[4];
    int16_t back = 0;
    bool blank = true;
    store.GetField(store.Field(0), buf.get(), a, false, blank);
    EXPECT_STREQ(a, "ABCD");
    store.GetField(store.Field(1), buf.get(), w, false, blank);
    EXPECT_EQ(String(w), u"xyz");
    store.GetField(store.Field(2), buf.get(), &back, false, blank);
    EXPECT_EQ(back, 1234);
}

TEST(TDataValues, TrimFlagsAndEmptyStringsToNull) {
    struct Case {
        bool fixed, trimFixed, trimVar;
        const char* expected;
    };
    // The flag that matches the column's kind decides, and the other one must have no effect. In
    // the second case a fixed column keeps "AB  " although trimming is on for variable ones.
    const Case cases[] = {
        {true, true, false, "AB"},
        {true, false, true, "AB  "},
        {false, false, true, "AB"},
        {false, true, false, "AB  "},
    };
    for (const Case& c : cases) {
        // Both columns get the same settings but store text differently: A inside the record, E
        // through a handle to the string heap. Trimming must not depend on where the text is kept.
        TestStore store({{u"A", dtAStr, 4, 0, c.fixed}, {u"E", dtExtAStr, 4, 0, c.fixed}});
        store.SetTrimFixedChar(c.trimFixed);
        store.SetTrimVarChar(c.trimVar);
        auto buf = store.NewBuffer();
        for (int f = 0; f < 2; ++f) {
            store.PutField(store.Field(f), buf.get(), "AB  ", false);
            char out[5] = {};
            bool blank = true;
            store.GetField(store.Field(f), buf.get(), out, false, blank);
            EXPECT_FALSE(blank);
            EXPECT_STREQ(out, c.expected) << "field " << f << " fixed " << c.fixed;
            // Reading as a Variant has to apply the same trim flags as the plain read.
            Variant v;
            store.GetFieldAsVariant(store.Field(f), buf.get(), v);
            EXPECT_EQ(v.AsAnsiString(), c.expected);
        }
        store.FreeComplexFields(buf.get(), true);
    }

    for (bool emptyToNull : {false, true}) {
        TestStore store({{u"A", dtAStr, 4}, {u"W", dtWStr, 4}, {u"E", dtExtWStr, 4}});
        // The flag takes effect on the put. When it is off, an empty string is a value and clears
        // the Null indicator that the new buffer started with; when it is on, the field stays
        // Null.
        store.SetSetEmptyStrToNull(emptyToNull);
        auto buf = store.NewBuffer();
        store.PutField(store.Field(0), buf.get(), "", false);
        store.PutField(store.Field(1), buf.get(), u"", false);
        store.PutField(store.Field(2), buf.get(), u"", false);
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(store.GetNull(store.Field(f), buf.get()), emptyToNull) << f;
        store.FreeComplexFields(buf.get(), true);
    }
}

TEST(TDataValues, FloatsRoundToScaleUnlessFromTheServer) {
    struct Case {
        double value;
        int scale;
        bool fromServer;
        double expected;
    };
    // Halves round away from zero: 1.25 at scale 1 gives 1.3 and -1.25 gives -1.3. Values from the
    // server are kept as sent, and scale 0 means no rounding, so 1.25 stays 1.25. The value 1e16
    // at scale 2 would be 1e18 when scaled, beyond the range where a double holds each integer,
    // and still has to come back unchanged.
    const Case cases[] = {
        {1.25, 1, false, 1.3},   {-1.25, 1, false, -1.3}, {1.25, 1, true, 1.25},
        {-1.25, 1, true, -1.25}, {1.25, 0, false, 1.25},  {2.0, 3, false, 2.0},
        {1e16, 2, false, 1e16},
    };
    for (const Case& c : cases) {
        TestStore store({{u"F", dtFloat, 0, uint16_t(c.scale)}});
        auto buf = store.NewBuffer();
        store.PutField(store.Field(0), buf.get(), &c.value, false, c.fromServer);
        double out = 0;
        bool blank = true;
        store.GetField(store.Field(0), buf.get(), &out, false, blank);
        EXPECT_DOUBLE_EQ(out, c.expected) << c.value << " scale " << c.scale;

        // Putting a Variant must honour the scale and the server flag in the same way as the put
        // from a raw double.
        store.PutFieldAsVariant(store.Field(0), buf.get(), Variant(c.value), c.fromServer);
        store.GetField(store.Field(0), buf.get(), &out, false, blank);
        EXPECT_DOUBLE_EQ(out, c.expected) << "as Variant";
    }
}

// Callers pass a date as a day count, a time as milliseconds since midnight and a date-time as
// milliseconds in a double. The record itself stores days as a double, so each put and get
// converts between the two.
TEST(TDataValues, DatesTakeTheFrameworkForms) {
    TestStore store({{u"D", dtDate}, {u"T", dtTime}, {u"DT", dtDateTime}});
    auto buf = store.NewBuffer();
    int32_t day = platform::DateDelta + 31;  // 1900-01-30
    // Noon plus 5 ms is 43,200,005. The few extra milliseconds show that the time survives the
    // conversion exactly and not just to the second.
    int32_t msecs = 12 * 3600000 + 5;
    store.PutField(store.Field(0), buf.get(), &day, false);
    store.PutField(store.Field(1), buf.get(), &msecs, false);

    int32_t dayBack = 0, msecsBack = 0;
    bool blank = true;
    store.GetField(store.Field(0), buf.get(), &dayBack, false, blank);
    store.GetField(store.Field(1), buf.get(), &msecsBack, false, blank);
    EXPECT_EQ(dayBack, day);
    EXPECT_EQ(msecsBack, msecs);
    double stored = 0;
    // This reads the slot directly, past GetField, to pin the stored form. DateDelta has been
    // subtracted, so DateDelta + 31 is held as 31.0.
    std::memcpy(&stored, static_cast<char*>(buf.get()) + store.Field(0)->GetOffset(), 8);
    EXPECT_DOUBLE_EQ(stored, 31.0);

    // Milliseconds are rounded halves to even when stored.
    const double base = double(platform::TimeStampToMSecs({0, platform::DateDelta + 10}));
    struct Case {
        double in, out;
    };
    // The base is a whole number of days, hence an even count of milliseconds, so adding it does
    // not change which neighbour is even: 0.5 goes down to 0, 1.5 up to 2 and 2.5 down to 2. 7.25
    // is no half and simply goes to the nearest value.
    for (Case c : {Case{0.5, 0}, {1.5, 2}, {2.5, 2}, {7.25, 7}}) {
        double value = base + c.in, back = 0;
        store.PutField(store.Field(2), buf.get(), &value, false);
        store.GetField(store.Field(2), buf.get(), &back, false, blank);
        EXPECT_DOUBLE_EQ(back, base + c.out) << c.in;
    }
    // NaN has no day or time to convert to, so the put raises instead of storing it.
    double bad = std::nan("");
    EXPECT_THROW(store.PutField(store.Field(2), buf.get(), &bad, false), platform::EConvertError);
}

// Conversion on reading turns a lone line feed into a CR LF pair, so the text can grow past its
// declared length while the caller's buffer does not.
TEST(TDataValues, LineEndConversionStaysInsideTheDestination) {
    TestStore store({{u"A", dtAStr, 6}, {u"W", dtWStr, 6}});
    store.convertEOL = true;
    auto buf = store.NewBuffer();
    struct Case {
        const char* stored;
        const char* read;
    };
    // A pair that would not fit whole is left out; an existing pair stays.
    for (Case c : {Case{"a\nb", "a\r\nb"},
                   {"abcde\n", "abcde"},
                   {"ab\r\ncd", "ab\r\ncd"},
                   {"\n\n\n\n", "\r\n\r\n\r\n"}}) {
        // "abcde\n" would need 5 + 2 characters plus a terminator, 8 in all, where 7 are allowed,
        // so the line end is dropped whole instead of leaving a lone CR. Four line feeds would
        // need 8 characters; three pairs fill the 6 available and the fourth is dropped.
        store.PutField(store.Field(0), buf.get(), c.stored, false);
        // The extra 8 elements really exist, so an overrun shows up as a changed '#' instead of as
        // undefined behaviour.
        std::vector<char> out(7 + 8, '#');  // 7 allowed, the rest a guard
        bool blank = true;
        store.GetField(store.Field(0), buf.get(), out.data(), false, blank);
        EXPECT_STREQ(out.data(), c.read);
        for (size_t i = 7; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << c.stored;

        // Widening one char at a time is enough because the cases hold only ASCII. The limit for
        // the wide field counts characters and not bytes, so the same expected texts apply.
        String wide(c.stored, c.stored + std::strlen(c.stored));
        store.PutField(store.Field(1), buf.get(), wide.c_str(), false);
        std::vector<char16_t> wout(7 + 8, u'#');
        store.GetField(store.Field(1), buf.get(), wout.data(), false, blank);
        EXPECT_EQ(platform::UnicodeToAnsi(wout.data()), c.read);
        for (size_t i = 7; i < wout.size(); ++i) ASSERT_EQ(wout[i], u'#') << c.stored;
    }
}

TEST(TDataValues, VariableBytesNeverPassTheSlot) {
    TestStore store({{u"V", dtVarBytes, 4}, {u"N", dtInt16}});
    auto buf = store.NewBuffer();
    int16_t guard = 4321;
    // N lies right after the slot of V and is set first, so if all ten bytes were copied into V
    // this value would be overwritten.
    store.PutField(store.Field(1), buf.get(), &guard, false);
    // The value starts with a two-byte length, low byte first: 10, 0 announces ten data bytes, the
    // numbers 1 to 10, for a slot that holds four.
    uint8_t source[2 + 10] = {10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    store.PutField(store.Field(0), buf.get(), source, false);
    uint8_t out[6] = {};
    bool blank = true;
    store.GetField(store.Field(0), buf.get(), out, false, blank);
    // The stored length is cut along with the data. A length of 10 left in place would send later
    // readers past the slot. out[5] is the last byte kept, the fourth data byte.
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[5], 4);
    int16_t back = 0;
    store.GetField(store.Field(1), buf.get(), &back, false, blank);
    EXPECT_EQ(back, 4321);
}

// ---------------------------------------------------------------------------------------
// Variants

bool SameVariant(const Variant& a, const Variant& b) {
    // The order of the tests matters. If only one side is an array the types differ and the array
    // functions are not called, and memcmp runs only once both sizes are known to be equal, so it
    // cannot read past the shorter value.
    if (a.IsArray() || b.IsArray()) {
        return a.Type() == b.Type() &&
               platform::VarArrayDataSize(a) == platform::VarArrayDataSize(b) &&
               std::memcmp(platform::VarArrayLock(a), platform::VarArrayLock(b),
                           platform::VarArrayDataSize(a)) == 0;
    }
    return platform::VarSameValue(a, b);
}

TEST(TDataVariants, RoundTripByType) {
    // The leading zero byte would end the value at once if some path treated bytes as terminated
    // text.
    const uint8_t bytes[] = {0x00, 0xFF, 0x10, 0x20};
    platform::TSQLTimeStamp stamp{2024, 2, 29, 13, 14, 15, 16};
    struct Case {
        uint16_t type;
        uint16_t length;
        // The input need not have the field's own type. For example dtInt32 takes the text "-7"
        // and gives back the integer -7, and dtBool takes -1 and gives back true.
        Variant in;
        Variant expected;
        // The type is stated apart from the value because a field does not always return the type
        // one might expect: dtSingle and dtCurrency come back as varDouble, while dtBCD comes back
        // as varCurrency, with 12.3456 held as 123456 ten-thousandths.
        platform::TVarType expectedType;
    };
    const Case cases[] = {
        {dtInt8, 0, Variant(-5), Variant(-5), platform::varShortInt},
        {dtUInt8, 0, Variant(200), Variant(200), platform::varByte},
        {dtInt16, 0, Variant(-30000), Variant(-30000), platform::varSmallint},
        {dtUInt16, 0, Variant(60000), Variant(60000), platform::varWord},
        {dtInt32, 0, Variant(u"-7"), Variant(-7), platform::varInteger},
        {dtUInt32, 0, Variant(4000000000LL), Variant(4000000000LL), platform::varLongWord},
        {dtInt64, 0, Variant(-(1LL << 40)), Variant(-(1LL << 40)), platform::varInt64},
        {dtUInt64, 0, Variant(18446744073709551615ULL), Variant(18446744073709551615ULL),
         platform::varUInt64},
        {dtSingle, 0, Variant(1.5), Variant(1.5), platform::varDouble},
        {dtFloat, 0, Variant(u"2.25"), Variant(2.25), platform::varDouble},
        {dtCurrency, 0, Variant(3.5), Variant(3.5), platform::varDouble},
        {dtBCD, 0, Variant(12.3456), Variant(platform::Currency::FromScaled(123456)),
         platform::varCurrency},
        {dtFMTBCD, 0, Variant(u"-123.456"),
         platform::VarFMTBcdCreate(platform::StrToBcd(u"-123.456")), platform::varFMTBcd},
        {dtDate, 0, Variant::FromDateTime(45000.0), Variant::FromDateTime(45000.0),
         platform::varDate},
        {dtTime, 0, Variant::FromDateTime(0.25), Variant::FromDateTime(0.25), platform::varDate},
        {dtDateTime, 0, Variant::FromDateTime(45000.5), Variant::FromDateTime(45000.5),
         platform::varDate},
        {dtSQLTimeStamp, 0, platform::VarSQLTimeStampCreate(stamp),
         platform::VarSQLTimeStampCreate(stamp), platform::varSQLTimeStamp},
        {dtBool, 0, Variant(true), Variant(true), platform::varBoolean},
        {dtBool, 0, Variant(u"false"), Variant(false), platform::varBoolean},
        {dtBool, 0, Variant(-1), Variant(true), platform::varBoolean},
        {dtBytes, 4, platform::VarArrayOfBytes(bytes, 4), platform::VarArrayOfBytes(bytes, 4),
         platform::varArray | platform::varByte},
        {dtVarBytes, 8, platform::VarArrayOfBytes(bytes, 3), platform::VarArrayOfBytes(bytes, 3),
         platform::varArray | platform::varByte},
        {dtExtVarBytes, 8, platform::VarArrayOfBytes(bytes, 4), platform::VarArrayOfBytes(bytes, 4),
         platform::varArray | platform::varByte},
        {dtAStr, 10, Variant(u"ab\u00e9"), Variant(platform::UnicodeToAnsi(u"ab\u00e9")),
         platform::varString},
        {dtExtAStr, 10, Variant(u"heap"), Variant("heap"), platform::varString},
        {dtWStr, 10, Variant(u"\u20acuro"), Variant(u"\u20acuro"), platform::varOleStr},
        {dtExtWStr, 10, Variant(u"\u20acx"), Variant(u"\u20acx"), platform::varOleStr},
        {dtGuid, 38, Variant(u"{11111111-2222-3333-4444-555555555555}"),
         Variant("{11111111-2222-3333-4444-555555555555}"), platform::varString},
        {dtMemo, 0, Variant(u"memo text"), Variant(u"memo text"), platform::varUString},
        {dtWideMemo, 0, Variant(u"\u0416\u0417"), Variant(u"\u0416\u0417"), platform::varOleStr},
        {dtBlob, 0, platform::VarArrayOfBytes(bytes, 4), platform::VarArrayOfBytes(bytes, 4),
         platform::varArray | platform::varByte},
        {dtVariant, 0, Variant(u"any"), Variant(u"any"), platform::varUString},
    };
    for (const Case& c : cases) {
        TestStore store({{u"F", c.type, c.length}});
        auto buf = store.NewBuffer();
        store.PutFieldAsVariant(store.Field(0), buf.get(), c.in);
        EXPECT_FALSE(store.GetNull(store.Field(0), buf.get())) << c.type;
        // Declared outside the second read on purpose: it still holds the first value when the
        // Null is read below, so that read has to replace it.
        Variant out;
        store.GetFieldAsVariant(store.Field(0), buf.get(), out);
        EXPECT_EQ(out.Type(), c.expectedType) << "type " << c.type;
        EXPECT_TRUE(SameVariant(out, c.expected)) << "type " << c.type;

        // Putting a Null Variant must work for each type here, including those that keep their
        // value outside the record.
        store.PutFieldAsVariant(store.Field(0), buf.get(), Variant::Null());
        store.GetFieldAsVariant(store.Field(0), buf.get(), out);
        EXPECT_TRUE(out.IsNull()) << "type " << c.type;
        store.FreeComplexFields(buf.get(), true);
    }
}

TEST(TDataVariants, EmptyGuidReadsAsTheZeroGuid) {
    // A length of 38 covers the whole text form: 32 hex digits, four hyphens and two braces.
    TestStore store({{u"G", dtGuid, 38}});
    auto buf = store.NewBuffer();
    store.PutField(store.Field(0), buf.get(), "", false);
    Variant v;
    store.GetFieldAsVariant(store.Field(0), buf.get(), v);
    EXPECT_EQ(v.AsAnsiString(), "{00000000-0000-0000-0000-000000000000}");
}

// Two kinds of failure are told apart: a value that cannot be converted raises EConvertError,
// while a byte field given a non-array or an array of unsuitable size raises EAssertionFailed.
TEST(TDataVariants, UnsuitableValuesRaise) {
    const uint8_t bytes[] = {1, 2, 3};
    TestStore store({{u"I", dtInt32},
                     {u"B", dtBytes, 4},
                     {u"V", dtVarBytes, 2},
                     {u"U", dtUInt64},
                     {u"Q", 250}});
    auto buf = store.NewBuffer();
    // The puts share one buffer, so the check at the end can tell whether a failed put left
    // something behind.
    auto put = [&](int f, const Variant& v) {
        store.PutFieldAsVariant(store.Field(f), buf.get(), v);
    };
    EXPECT_THROW(put(0, Variant(true)), platform::EConvertError);
    // Text has to be a number as a whole; the leading "12" is not taken on its own.
    EXPECT_THROW(put(0, Variant(u"12x")), platform::EConvertError);
    EXPECT_THROW(put(1, Variant(5)), platform::EAssertionFailed);  // Invalid VType
    // dtBytes wants exactly its declared length, so three bytes for a field of four are refused
    // and not padded.
    EXPECT_THROW(put(1, platform::VarArrayOfBytes(bytes, 3)), platform::EAssertionFailed);
    // dtVarBytes accepts fewer bytes than declared but not more. A Variant that is too long
    // raises, whereas the raw PutField cuts the value to the slot.
    EXPECT_THROW(put(2, platform::VarArrayOfBytes(bytes, 3)), platform::EAssertionFailed);
    // A signed integer is refused for dtUInt64 even when it is positive. The round-trip test
    // passes an unsigned 64-bit Variant instead.
    EXPECT_THROW(put(3, Variant(5)), platform::EConvertError);
    EXPECT_THROW(put(4, Variant(5)), platform::EConvertError);
    Variant out;
    // The conversion is called directly with the type number, without a field, and has to refuse a
    // type it does not know before it touches the buffer as data.
    EXPECT_THROW(store.GetDataAsVariant(buf.get(), 250, 0, 0, false, false, out, false),
                 platform::EConvertError);
    EXPECT_TRUE(store.GetNull(store.Field(1), buf.get())) << "a failed put stores nothing";
}

// ---------------------------------------------------------------------------------------
// Unique field names

TEST(TDataFields, NamesAreMadeUnique) {
    struct Case {
        std::vector<String> in, out;
    };
    // A suffix must not collide with a name that is already in the list. For ID, ID, ID_1 the
    // second ID cannot become ID_1, because the third column has it, so it becomes ID_2 and the
    // third keeps its name. Comparison ignores case but not accents: é and É clash, é and e do
    // not. A renamed column keeps its own spelling, as in X_1.
    std::vector<Case> cases = {
        {{u"ID", u"ID", u"ID_1"}, {u"ID", u"ID_2", u"ID_1"}},
        {{u"ID", u"ID", u"ID"}, {u"ID", u"ID_1", u"ID_2"}},
        {{u"x", u"X", u"y", u"Y"}, {u"x", u"X_1", u"y", u"Y_1"}},
        {{u"", u"", u"A"}, {u"_0", u"_1", u"A"}},
        {{u"B", u"A", u"B", u"A"}, {u"B", u"A", u"B_1", u"A_1"}},
        // Names that are all distinct keep their names, whatever their letters.
        {{u"id", u"ID_1", u"Name", u"name_"}, {u"id", u"ID_1", u"Name", u"name_"}},
        {{u"Ärger", u"Arger", u"Tromsø", u"Tromso"}, {u"Ärger", u"Arger", u"Tromsø", u"Tromso"}},
        // Duplicates ignoring case, in ASCII and beyond it.
        {{u"Name", u"NAME", u"nAmE", u"x"}, {u"Name", u"NAME_1", u"nAmE_2", u"x"}},
        {{u"ärger", u"ÄRGER", u"Ärger"}, {u"ärger", u"ÄRGER_1", u"Ärger_2"}},
        {{u"TROMSØ", u"city", u"tromsø"}, {u"TROMSØ", u"city", u"tromsø_1"}},
        {{u"é", u"É", u"e", u"E"}, {u"é", u"É_1", u"e", u"E_1"}},
        {{u"straße", u"STRASSE"}, {u"straße", u"STRASSE"}},
        // Control characters are not printable: the collator decides.
        {{u"A\t", u"a\t", u"A"}, {u"A\t", u"a\t_1", u"A"}},
        // A lone empty name before a group of equals: the counter runs on into the group.
        {{u"", u"b", u"B"}, {u"_0", u"b_1", u"B_2"}},
        {{u"", u"ø", u"Ø"}, {u"_0", u"ø_1", u"Ø_2"}},
    };
    // Many columns: distinct ones keep their names, one differing only in case does not.
    for (bool duplicate : {false, true}) {
        Case wide;
        for (int i = 0; i < 40; ++i) wide.in.push_back(u"col" + platform::IntToStr(i));
        // The copy is taken before the last column is added, so the first 40 names, col0 to col39,
        // are expected back unchanged in both runs.
        wide.out = wide.in;
        // COL7 differs from col7 only in case and sits far from it in the list, so the clash has
        // to be found across many columns and not just between neighbours.
        wide.in.push_back(duplicate ? u"COL7" : u"col40");
        wide.out.push_back(duplicate ? u"COL7_1" : u"col40");
        cases.push_back(wide);
    }
    for (const Case& c : cases) {
        std::vector<Column> columns;
        for (const String& name : c.in) columns.push_back({name, dtInt32});
        // The names are already unique once the store has been built from its columns; the test
        // calls nothing else before it reads them.
        TestStore store(columns);
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_EQ(store.Field(int(i))->GetName(), c.out[i])
                << platform::Utf16ToUtf8(c.in[0]) << " case, field " << i;
    }
}

// ---------------------------------------------------------------------------------------
// Values held outside the record

TEST(TDataComplexFields, ReferencesFollowCopiesAndFrees) {
    TestStore store({{u"S", dtExtAStr, 10}, {u"V", dtVariant}, {u"M", dtMemo}, {u"I", dtInt32}});
    ASSERT_TRUE(store.GetHasComplexFields());
    auto a = store.NewBuffer();
    store.PutField(store.Field(0), a.get(), "text", false);
    store.PutFieldAsVariant(store.Field(1), a.get(), Variant(42));
    store.PutFieldAsVariant(store.Field(2), a.get(), Variant(u"blob"));

    // This reads the address held in a record slot. It copies the bytes instead of casting,
    // because a slot need not be aligned for a pointer: in the layout test the handle sits at
    // offset 18.
    auto slot = [&](TestStore::Buffer& b, int f) {
        void* p = nullptr;
        std::memcpy(&p, b.bytes.data() + store.Field(f)->GetOffset(), sizeof p);
        return p;
    };
    auto* variant = static_cast<TSharedObject*>(slot(a, 1));
    TBlob* blob = store.GetBlob(store.Field(2), a.get());

    // A plain copy of the record shares the values once AddRef counts it.
    TestStore::Buffer b = a;
    // Copying the bytes duplicates the addresses but not the counts. Without this call, freeing
    // one record would destroy values that the other still points to.
    store.AddRefComplexFields(b.get());
    EXPECT_EQ(TStringHeap::BufRefCount(slot(a, 0)), TStringHeap::RefOwned + 1);
    EXPECT_EQ(variant->GetRefCount(), 2);
    EXPECT_EQ(blob->GetRefCount(), 2);
    // This drops only the references of b. The string keeps a holder, and the Variant and the BLOB
    // go back from 2 to 1.
    store.FreeComplexFields(b.get(), true);
    EXPECT_EQ(slot(b, 0), slot(a, 0)) << "not the last holder: the slot keeps its address";
    EXPECT_EQ(variant->GetRefCount(), 1);
    EXPECT_EQ(blob->GetRefCount(), 1);

    // A deep copy gets its own strings and Variant; BLOBs are not copied.
    auto c = store.NewBuffer();
    store.CopyComplexFields(a.get(), c.get(), true);
    EXPECT_NE(slot(c, 0), slot(a, 0));
    EXPECT_STREQ(static_cast<const char*>(slot(c, 0)), "text");
    EXPECT_NE(slot(c, 1), slot(a, 1));
    // The value is equal although the object is another one, so a later change to either record
    // cannot show in the other.
    EXPECT_EQ(static_cast<TVariantObject*>(slot(c, 1))->GetValue().AsInteger(), 42);
    EXPECT_NE(slot(c, 2), slot(a, 2));

    // b has let go and c owns copies of its own, so a is the last holder here. Clearing the slots
    // keeps a later free or read from following addresses that are no longer valid.
    store.FreeComplexFields(a.get(), true);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(slot(a, f), nullptr) << "last holder clears " << f;
    store.FreeComplexFields(c.get(), true);
}

TEST(TDataComplexFields, EditThenCancelOrPostKeepsOneOwnerPerValue) {
    for (bool post : {false, true}) {
        TestStore store({{u"S", dtExtAStr, 10}, {u"V", dtVariant}, {u"M", dtMemo}});
        auto row = store.NewBuffer();
        store.PutField(store.Field(0), row.get(), "old", false);
        store.PutFieldAsVariant(store.Field(1), row.get(), Variant(1));
        store.PutFieldAsVariant(store.Field(2), row.get(), Variant(u"old memo"));
        // Cancelling has to bring back "old memo", so that text must be the committed state.
        // Without the commit a rollback could go back past this first write.
        store.GetBlob(store.Field(2), row.get())->Commit();  // as after the insert was posted
        // From here on the store holds the values of the record. The test does not free those of
        // row itself, or they would be released twice.
        store.AppendRecord(row.get());

        // The dataset's edit buffer starts as a plain copy of the stored record.
        TestStore::Buffer edit = row;
        // At this point edit holds the same addresses as the stored record without being counted
        // as a holder. EditRecord has to come before the first put, so that the puts do not change
        // values the stored record still needs for a cancel.
        store.EditRecord(edit.get());
        store.PutField(store.Field(0), edit.get(), "new", false);
        store.PutFieldAsVariant(store.Field(1), edit.get(), Variant(2));
        store.PutFieldAsVariant(store.Field(2), edit.get(), Variant(u"new memo"));
        if (post)
            store.PostRecord(edit.get());
        else
            store.CancelRecord(edit.get());

        // The results are read from the stored row and not from the edit buffer, since what
        // matters is what the store keeps after the post or cancel.
        Variant s, v, m;
        store.GetFieldAsVariant(store.Field(0), store.Row(0), s);
        store.GetFieldAsVariant(store.Field(1), store.Row(0), v);
        store.GetFieldAsVariant(store.Field(2), store.Row(0), m);
        EXPECT_EQ(s.AsAnsiString(), post ? "new" : "old");
        EXPECT_EQ(v.AsInteger(), post ? 2 : 1);
        EXPECT_EQ(platform::VarToStr(m), post ? u"new memo" : u"old memo");
        TBlob* blob = store.GetBlob(store.Field(2), store.Row(0));
        EXPECT_FALSE(blob->CanRollback()) << "committed or cancelled";
        // The store's destructor releases the stored record; the sanitizer checks the rest.
    }
}

// ---------------------------------------------------------------------------------------
// Short BLOB values held in the string heap, as a fetch stores them

// Every reader of a held value sees what a TBlob written with the same bytes gives, before
// and after a TBlob is asked for; edits through that TBlob are what the store reads next;
// copies share the value and the last holder frees it (the sanitizer checks the rest).
TEST(TDataHeldBlobs, ReadLikeAWrittenBlobAndFollowEditsAndCopies) {
    // Nine bytes for six characters: é takes two and the euro sign three. As UTF-16 the same text
    // is 12 bytes, so a size taken from the wrong form is noticed.
    const std::string accented = "caf\xc3\xa9 \xe2\x82\xac";  // multi-byte UTF-8 bytes
    // This gives the UTF-16 text as a string of raw bytes without a terminator, ready to be
    // written to a BLOB; hence the size times two.
    auto utf16 = [](const std::string& utf8) {
        const String text = platform::Utf8ToUtf16(utf8);
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    };
    struct Case {
        const char* name;
        uint16_t dataType;
        std::string bytes;  // as held
        THeldForm form;
        std::string written;  // the same value as an ordinary BLOB holds it
    };
    // Strings with zeros inside are built with an explicit length, or they would end at the first
    // zero. The lone 0xFF is not valid UTF-8 and must read as the replacement character U+FFFD.
    // The limit applies to the bytes as held: at the limit in UTF-8, the letters take twice as
    // many bytes once written as UTF-16.
    const Case cases[] = {
        {"one byte", dtMemo, "x", THeldForm::Bytes, "x"},
        {"multi-byte text", dtMemo, accented, THeldForm::Bytes, accented},
        {"at the limit", dtMemo, std::string(MaxHeldBlobSize, 'L'), THeldForm::Bytes,
         std::string(MaxHeldBlobSize, 'L')},
        {"binary with zeros", dtBlob, std::string("\0a\0b", 4), THeldForm::Bytes,
         std::string("\0a\0b", 4)},
        {"UTF-16, odd byte count", dtWideMemo, std::string("a\0b", 3), THeldForm::Bytes,
         std::string("a\0b", 3)},
        {"UTF-16 held as UTF-8", dtWideMemo, accented, THeldForm::Utf8, utf16(accented)},
        {"malformed UTF-8", dtWideMemo, "\xff", THeldForm::Utf8, utf16("\xef\xbf\xbd")},
        {"UTF-8 at the limit", dtWideMemo, std::string(MaxHeldBlobSize, 'u'), THeldForm::Utf8,
         utf16(std::string(MaxHeldBlobSize, 'u'))},
        {"UTF-16 held as ANSI", dtWideMemo, "ansi", THeldForm::Ansi, utf16("ansi")},
    };
    // The count is not tied to one store, so it is taken before the first store exists and
    // compared after the last one is gone.
    const size_t objectsBefore = HeldBlobObjectCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestStore store({{u"I", dtInt32}, {u"H", c.dataType}, {u"R", c.dataType}});
        TFieldDesc* held = store.Field(1);
        TFieldDesc* written = store.Field(2);
        auto row = store.NewBuffer();
        // H as a fetch stores it; R, the same bytes written into an ordinary BLOB.
        store.FreeComplexField(row.get(), held);
        // The value comes from the store's own string heap, and its address goes into the record
        // slot as it is. The record is then its holder, so the test does not free it separately.
        void* value = NewHeldBlobValue(*store.GetStringHeap(), c.dataType == dtWideMemo,
                                       c.bytes.data(), uint32_t(c.bytes.size()), c.form);
        std::memcpy(static_cast<char*>(row.get()) + held->GetOffset(), &value, sizeof value);
        // Copying the address into the slot does not touch the indicator, so the field would still
        // read as Null. The same holds below for a Write made directly on the TBlob.
        store.SetNull(held, row.get(), false);
        store.GetBlob(written, row.get())->Write(0, uint32_t(c.written.size()), c.written.data());
        store.SetNull(written, row.get(), false);
        store.AppendRecord(row.get());
        void* stored = store.Row(0);

        auto valueOf = [&](TFieldDesc* field) {
            Variant v;
            store.GetFieldAsVariant(field, stored, v);
            return v;
        };
        // Compares the held field with the ordinary one in three ways: Null state, Variant value
        // and size. For the two memo types the size is asked for in the other text form, UTF-16
        // for dtMemo and ANSI for dtWideMemo, so the conversion is covered as well.
        auto same = [&](const char* when) {
            SCOPED_TRACE(when);
            EXPECT_EQ(store.GetNull(held, stored), store.GetNull(written, stored));
            EXPECT_TRUE(platform::VarSameValue(valueOf(held), valueOf(written)));
            EXPECT_EQ(store.GetBlobSize(held, stored, false, c.dataType == dtMemo),
                      store.GetBlobSize(written, stored, false, c.dataType == dtMemo));
        };
        // This has to run before the first GetBlob on the held field, while no TBlob has been
        // asked for yet.
        same("held");

        // A plain copy counted as a holder shares the value; letting it go keeps the row's.
        TestStore::Buffer copy;
        copy.bytes.assign(static_cast<uint8_t*>(stored),
                          static_cast<uint8_t*>(stored) + store.GetRecordSize());
        store.AddRefComplexFields(copy.get());
        // The TBlob is asked for through the copy first and the stored row second. The two records
        // are separate bytes, so finding the same object from both shows that it belongs to the
        // shared value and not to one record.
        TBlob* blob = store.GetBlob(held, copy.get());
        EXPECT_EQ(blob, store.GetBlob(held, stored)) << "one TBlob for every copy";
        EXPECT_EQ(blob->GetIsUnicode(), c.dataType == dtWideMemo);
        EXPECT_TRUE(blob->GetRollbackEnabled());
        // The copy gives up its reference, and the value with its TBlob must live on for the
        // stored row, as the next comparison reads it.
        store.FreeComplexFields(copy.get(), true);
        same("after a TBlob was made");

        // Edited longer, then shorter, through the TBlob: the store reads the edits.
        for (const std::string& edit : {c.written + "longer", std::string("s")}) {
            for (TFieldDesc* field : {held, written}) {
                TBlob* target = store.GetBlob(field, stored);
                // Clearing first makes the new bytes the whole value. The second edit is a single
                // byte, and the result must not depend on the tail of the longer text before it.
                target->Clear();
                target->Write(0, uint32_t(edit.size()), edit.data());
                // Committing makes the edit the state to return to, and rollback is then switched
                // on again so that the cancel further down has something to go back to.
                target->Commit();
                target->EnableRollback();
            }
            same("edited");
        }
        // An edit through the store, cancelled, then posted.
        for (bool post : {false, true}) {
            TestStore::Buffer edit;
            edit.bytes.assign(static_cast<uint8_t*>(stored),
                              static_cast<uint8_t*>(stored) + store.GetRecordSize());
            // As in the edit test above, the plain copy must be registered with EditRecord before
            // the puts. The cancelled round comes first, so the posted one starts from a row that
            // has already been restored once.
            store.EditRecord(edit.get());
            for (TFieldDesc* field : {held, written})
                store.PutFieldAsVariant(field, edit.get(),
                                        c.dataType == dtBlob
                                            ? platform::VarArrayOfBytes("new", 3)
                                            : Variant(post ? u"posted" : u"cancelled"));
            if (post)
                store.PostRecord(edit.get());
            else
                store.CancelRecord(edit.get());
            same(post ? "posted" : "cancelled");
        }
        // Made Null: both empty.
        store.SetNull(held, stored, true);
        store.SetNull(written, stored, true);
        EXPECT_TRUE(store.GetNull(held, stored));
        same("made Null");
    }
    // Each store is destroyed at the end of its round, so no TBlob made for a held value may still
    // be alive here.
    EXPECT_EQ(HeldBlobObjectCount(), objectsBefore) << "every TBlob made went with its value";
}

// ---------------------------------------------------------------------------------------
// BLOB access in the other text form

TEST(TDataBlobs, TextIsConvertedBetweenForms) {
    TestStore store({{u"M", dtMemo}, {u"W", dtWideMemo}, {u"I", dtInt32}});
    auto buf = store.NewBuffer();
    const String text = u"Gr\u00fc\u00dfe";
    // The last argument gives the form of the caller's text, true for UTF-16, and a length of -1
    // means up to the terminator. Both writes use the form the field does not store, so each one
    // has to convert.
    store.WriteBlob(store.Field(0), buf.get(), 0, -1, text.c_str(), true);
    // The literal is split because a hex escape takes as many hex digits as follow it: "\xdfe"
    // would be read as one character.
    store.WriteBlob(store.Field(1), buf.get(), 0, -1,
                    "Gr\xfc\xdf"
                    "e",
                    false);
    EXPECT_FALSE(store.GetNull(store.Field(0), buf.get()));
    EXPECT_EQ(store.GetBlob(store.Field(0), buf.get())->GetAsAnsiString(),
              "Gr\xfc\xdf"
              "e");
    EXPECT_EQ(store.GetBlob(store.Field(1), buf.get())->GetAsWideString(), text);

    // Sizes are in bytes of the form asked for, not of the form stored: five characters are 10
    // bytes as UTF-16 and 5 as ANSI.
    EXPECT_EQ(store.GetBlobSize(store.Field(0), buf.get(), false, true), 10);
    EXPECT_EQ(store.GetBlobSize(store.Field(1), buf.get(), false, false), 5);
    // ReadBlob returns the count of data bytes only, so the zeros set here are what terminates the
    // text for the comparisons.
    char16_t wide[8] = {};
    // Offset and count are bytes of the requested form as well. Offset 2 skips one UTF-16 unit,
    // the G, and 4 bytes are the next two characters.
    EXPECT_EQ(store.ReadBlob(store.Field(0), buf.get(), 2, 4, wide, false, true), 4);
    EXPECT_EQ(String(wide), u"r\u00fc");
    char narrow[8] = {};
    // A count of 0 reads to the end of the value: five ANSI bytes less the one skipped gives 4.
    EXPECT_EQ(store.ReadBlob(store.Field(1), buf.get(), 1, 0, narrow, false, false), 4);
    EXPECT_STREQ(narrow,
                 "r\xfc\xdf"
                 "e");

    // Cutting a BLOB to nothing also makes the field Null, so no separate SetNull is needed.
    store.TruncateBlob(store.Field(1), buf.get(), 0, false);
    EXPECT_TRUE(store.GetNull(store.Field(1), buf.get()));
    EXPECT_EQ(store.GetBlobSize(store.Field(1), buf.get(), false, false), 0);
    // An integer field has no BLOB, so asking for one raises instead of treating its four bytes as
    // a handle.
    EXPECT_THROW(store.GetBlob(store.Field(2), buf.get()), platform::Exception);
    store.FreeComplexFields(buf.get(), true);
}

// ---------------------------------------------------------------------------------------
// Store defaults

TEST(TDataDefaults, BookmarksAndCachedUpdates) {
    TestStore store({{u"I", dtInt32}});
    TRecBookmark b1, b2;
    b1.Order = 3;
    b2.Order = 5;
    // A missing bookmark sorts after a present one, in either argument position, and two missing
    // ones are equal. With both present, Order decides, here 3 before 5.
    EXPECT_EQ(store.CompareBookmarks(nullptr, &b1), 1);
    EXPECT_EQ(store.CompareBookmarks(&b1, nullptr), -1);
    EXPECT_EQ(store.CompareBookmarks(nullptr, nullptr), 0);
    EXPECT_EQ(store.CompareBookmarks(&b1, &b2), -1);
    EXPECT_EQ(store.CompareBookmarks(&b2, &b1), 1);

    // Turning cached updates on brings in a record filter of its own. The whole mask is compared,
    // so an item type beyond these three, which would make such records visible, fails the test.
    store.SetCachedUpdates(true);
    EXPECT_TRUE(store.HasRecordFilter());
    EXPECT_EQ(store.GetFilterItemTypes(),
              ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) | ItemTypeBit(isAppended));
    store.SetCachedUpdates(false);
    // There is exactly one entry after switching on and off again, so only switching off cancels.
    // The test store notes the flag as it was at that moment.
    ASSERT_EQ(store.cachedWhenCanceled.size(), 1u);
    EXPECT_TRUE(store.cachedWhenCanceled[0]) << "pending updates are cancelled before the flag";
    EXPECT_FALSE(store.HasRecordFilter());
}

}  // namespace
