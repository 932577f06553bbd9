#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataHeap.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "platform/FormatSettings.h"
#include "platform/SqlTimeStamp.h"
#include "platform/Variants.h"
#include "tests/driver/ConvertTestSupport.h"

namespace dal {
namespace {

using platform::String;
using platform::Variant;

// A Variant slot as the record set hands it over.
class VariantSlot {
public:
    explicit VariantSlot(const Variant& value) : FObject(new TVariantObject()) {
        FObject->SetValue(value);
    }
    ~VariantSlot() { FObject->Release(); }
    void* Slot() { return &FHandle; }

private:
    TVariantObject* FObject;
    void* FHandle = FObject;
};

using namespace convert_test;

Outcome Convert(const std::string& name, const Variant& value, bool ignore, int32_t destLen = 0,
                int32_t destScale = 0) {
    VariantSlot slot(value);
    return Run(name, slot.Slot(), ignore, destLen, destScale);
}

std::vector<uint8_t> DestBytes(const Outcome& out, int from, int count) {
    return std::vector<uint8_t>(out.dest + from, out.dest + from + count);
}

TEST(ConvertFromVariantTest, IntegersTurnFailedConversionsIntoStatuses) {
    struct Case {
        const char* name;
        Variant value;
        TConvertStatus status;
        int64_t ignored;
    } cases[] = {
        {"VariantToInt8", Variant(300), csValueOutOfRange, 127},
        {"VariantToInt8", Variant(-300), csValueOutOfRange, -128},
        {"VariantToInt8", Variant(u"abc"), csInvalidIntegerValue, 0},
        {"VariantToInt8", Variant::Null(), csInvalidIntegerValue, 0},
        {"VariantToInt16", Variant(int64_t(5000000000)), csInvalidIntegerValue, 0},
        {"VariantToUInt32", Variant(-1), csValueOutOfRange, 0},
        {"VariantToUInt32", Variant(int64_t(5000000000)), csValueOutOfRange, 4294967295},
        {"VariantToInt32", Variant(u" 42"), csSuccess, 42},
        {"VariantToInt64", Variant(int64_t(-5000000000)), csSuccess, -5000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome strict = Convert(c.name, c.value, false);
        EXPECT_EQ(strict.status, c.status);
        if (c.status != csSuccess) {
            EXPECT_TRUE(Untouched(strict));
        }
        Outcome lenient = Convert(c.name, c.value, true);
        EXPECT_EQ(lenient.status, c.status);
        EXPECT_EQ(IntegerIn(c.name, lenient), c.ignored);
    }
}

TEST(ConvertFromVariantTest, NumbersBooleansAndDecimals) {
    EXPECT_EQ(As<double>(Convert("VariantToFloat", Variant(u"2.5"), false)), 2.5);
    Outcome bad = Convert("VariantToFloat", Variant(u"x"), true);
    EXPECT_EQ(bad.status, csInvalidNumericValue);
    EXPECT_EQ(As<double>(bad), 0.0);
    EXPECT_EQ(Convert("VariantToSingle", Variant(1e300), false).status, csInvalidNumericValue);
    EXPECT_EQ(As<int16_t>(Convert("VariantToBool", Variant(true), false)), -1);
    EXPECT_EQ(Convert("VariantToBool", Variant(u"maybe"), false).status, csInvalidBooleanValue);

    Outcome bcd = Convert("VariantToBCD", Variant(1.23456), true);
    EXPECT_EQ(bcd.status, csFractionTruncated);
    EXPECT_EQ(As<int64_t>(bcd), 12345);
    Outcome bcdBad = Convert("VariantToBCD", Variant(u"x"), true);
    EXPECT_EQ(bcdBad.status, csInvalidNumericValue);
    EXPECT_EQ(As<int64_t>(bcdBad), 0);
    EXPECT_TRUE(Untouched(Convert("VariantToBCD", Variant(u"x"), false)));

    Outcome fmt = Convert("VariantToFMTBCD", Variant(12345.678), true, 5, 2);
    EXPECT_EQ(fmt.status, csValueOutOfRange);
    EXPECT_EQ(platform::BcdToStr(As<platform::TBcd>(fmt)), u"999.99");
}

TEST(ConvertFromVariantTest, Dates) {
    platform::TDateTime noon = platform::EncodeDate(2019, 12, 16) + 0.5;
    int32_t day = platform::DateTimeToTimeStamp(noon).Date;
    Outcome date = Convert("VariantToDate", Variant::FromDateTime(noon), false);
    EXPECT_EQ(date.status, csDataTruncated);
    EXPECT_TRUE(Untouched(date));
    date = Convert("VariantToDate", Variant::FromDateTime(noon), true);
    EXPECT_EQ(date.status, csDataTruncated);
    EXPECT_EQ(As<int32_t>(date), day);
    Outcome bad = Convert("VariantToDate", Variant(u"no date"), true);
    EXPECT_EQ(bad.status, csInvalidDateTimeValue);
    EXPECT_EQ(As<int32_t>(bad), 693594);

    EXPECT_EQ(As<int32_t>(Convert("VariantToTime", Variant(0.25), false)), 6 * 3600 * 1000);
    EXPECT_EQ(Convert("VariantToTime", Variant::FromDateTime(noon), false).status, csDataTruncated);
    EXPECT_EQ(As<double>(Convert("VariantToDateTime", Variant::FromDateTime(noon), false)),
              (day + 0.5) * 86400000.0);
    platform::TSQLTimeStamp ts =
        As<platform::TSQLTimeStamp>(Convert("VariantToSQLTimeStamp", Variant(noon), false));
    EXPECT_EQ(ts.Year, 2019);
    EXPECT_EQ(ts.Hour, 12);
}

TEST(ConvertFromVariantTest, TextReportsAFailedConversionEvenWhenIgnored) {
    Outcome text = Convert("VariantToAStr", Variant(42), false, 10);
    EXPECT_EQ(text.status, csSuccess);
    EXPECT_STREQ(reinterpret_cast<const char*>(text.dest), "42");
    Outcome cut = Convert("VariantToWStr", Variant(u"abcdef"), true, 3);
    EXPECT_EQ(cut.status, csStringTruncated);
    EXPECT_EQ(String(reinterpret_cast<const char16_t*>(cut.dest)), u"abc");

    Variant array = platform::VarArrayOf({Variant(1), Variant(2)});
    EXPECT_EQ(Convert("VariantToAStr", array, false, 10).status, csInvalidDataMapping);
    Outcome ignored = Convert("VariantToAStr", array, true, 10);
    EXPECT_EQ(ignored.status, csInvalidDataMapping);
    EXPECT_STREQ(reinterpret_cast<const char*>(ignored.dest), "");
}

TEST(ConvertFromVariantTest, BytesAreTheValueAsHeldInMemory) {
    Outcome one = Convert("VariantToBytes", Variant(1), false, 6);
    EXPECT_EQ(one.status, csSuccess);
    EXPECT_EQ(DestBytes(one, 0, 6), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
    Outcome null = Convert("VariantToBytes", Variant::Null(), false, 6);
    EXPECT_EQ(null.status, csSuccess);
    EXPECT_TRUE(Untouched(null));
    EXPECT_EQ(null.destLen, 0);
    int dummy;
    EXPECT_EQ(
        Convert("VariantToBytes", Variant::FromInterface(platform::varUnknown, &dummy), false, 6)
            .status,
        csInvalidDataMapping);
    Outcome var = Convert("VariantToVarBytes", Variant::FromOleStr(u"AB"), false, 10);
    EXPECT_EQ(As<uint16_t>(var), 6);
    EXPECT_EQ(DestBytes(var, 2, 6), (std::vector<uint8_t>{0x41, 0, 0x42, 0, 0, 0}));
    EXPECT_EQ(DestBytes(Convert("VariantToBytes", Variant(true), false, 1), 0, 1),
              (std::vector<uint8_t>{0xFF}));
    uint8_t raw[] = {9, 8, 7};
    EXPECT_EQ(
        DestBytes(Convert("VariantToBytes", platform::VarArrayOfBytes(raw, 3), false, 3), 0, 3),
        (std::vector<uint8_t>{9, 8, 7}));
    Outcome cut = Convert("VariantToBytes", Variant(int64_t(1)), false, 4);
    EXPECT_EQ(cut.status, csBinaryTruncated);
    EXPECT_TRUE(Untouched(cut));

    TBlob* blob = new TBlob(false);
    void* handle = blob;
    VariantSlot slot(Variant(u"xy"));
    TConvertInfo info;
    info.Source = slot.Slot();
    info.Dest = &handle;
    EXPECT_EQ(Proc("VariantToBlob")(info), csSuccess);
    EXPECT_EQ(blob->GetSize(), 6u);
    blob->Release();
}

// ---- GUID source

const char* const SampleGuid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";

struct GuidOutcome {
    TConvertStatus status;
    alignas(16) uint8_t dest[48];
    int32_t destLen;
};

GuidOutcome FromGuid(const std::string& name, int32_t destLen, bool ignore,
                     const char* text = SampleGuid) {
    GuidOutcome out{};
    std::memset(out.dest, 0x5A, sizeof(out.dest));
    char source[39] = {};
    std::strncpy(source, text, 38);
    TConvertInfo info;
    info.Source = source;
    info.Dest = out.dest;
    info.DestLen = destLen;
    info.IgnoreConvertErrors = ignore;
    out.status = Proc(name)(info);
    out.destLen = info.DestLen;
    return out;
}

TEST(ConvertFromGuidTest, BytesFollowTheWrittenOrder) {
    const std::vector<uint8_t> expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    GuidOutcome bytes = FromGuid("GuidToBytes", 20, false);
    EXPECT_EQ(bytes.status, csSuccess);
    EXPECT_EQ(std::vector<uint8_t>(bytes.dest, bytes.dest + 16), expected);
    EXPECT_EQ(bytes.dest[16], 0x5A);  // bytes after the 16th are left alone

    GuidOutcome small = FromGuid("GuidToBytes", 10, false);
    EXPECT_EQ(small.status, csBinaryTruncated);
    EXPECT_EQ(small.dest[0], 0x5A);
    small = FromGuid("GuidToBytes", 10, true);
    EXPECT_EQ(std::vector<uint8_t>(small.dest, small.dest + 11),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A}));

    GuidOutcome var = FromGuid("GuidToVarBytes", 16, false);
    EXPECT_EQ(var.dest[0], 16);
    EXPECT_EQ(std::vector<uint8_t>(var.dest + 2, var.dest + 18), expected);
    var = FromGuid("GuidToVarBytes", 8, true);
    EXPECT_EQ(var.status, csBinaryTruncated);
    EXPECT_EQ(var.dest[0] | var.dest[1], 0);

    // A broken text leaves the rest of the bytes zero.
    GuidOutcome broken = FromGuid("GuidToBytes", 16, false, "{0011zz}");
    EXPECT_EQ(std::vector<uint8_t>(broken.dest, broken.dest + 3),
              (std::vector<uint8_t>{0x00, 0x11, 0}));
}

TEST(ConvertFromGuidTest, ExtVarBytesRenewsTheBlock) {
    TStringHeap heap;
    uint8_t* slot = static_cast<uint8_t*>(heap.NewBuf(4));
    char source[39];
    std::strcpy(source, SampleGuid);
    TConvertInfo info;
    info.Source = source;
    info.Dest = &slot;
    info.DestLen = 10;
    info.StringHeap = &heap;
    EXPECT_EQ(Proc("GuidToExtVarBytes")(info), csBinaryTruncated);
    info.IgnoreConvertErrors = true;
    EXPECT_EQ(Proc("GuidToExtVarBytes")(info), csBinaryTruncated);
    uint16_t length;
    std::memcpy(&length, slot, 2);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(slot[2 + 9], 0x99);
    EXPECT_EQ(info.DestLen, 10);
    heap.DisposeBuf(slot);
}

TEST(ConvertFromGuidTest, TextCopies) {
    GuidOutcome ansi = FromGuid("GuidToAStr", 38, false);
    EXPECT_STREQ(reinterpret_cast<const char*>(ansi.dest), SampleGuid);
    EXPECT_EQ(FromGuid("GuidToAStr", 10, false).status, csStringTruncated);
    GuidOutcome wide = FromGuid("GuidToWStr", 20, true);
    EXPECT_EQ(wide.status, csStringTruncated);
    EXPECT_EQ(String(reinterpret_cast<const char16_t*>(wide.dest)), u"{00112233-4455-6677-");
}

TEST(ConverterMatrixTest, EveryRegisteredPairHasBothProcedures) {
    const uint16_t types[] = {
        dtBool,     dtInt8,         dtUInt8,   dtInt16,    dtUInt16,      dtInt32,    dtUInt32,
        dtInt64,    dtUInt64,       dtSingle,  dtFloat,    dtCurrency,    dtExtended, dtBCD,
        dtFMTBCD,   dtAStr,         dtExtAStr, dtWStr,     dtExtWStr,     dtDate,     dtTime,
        dtDateTime, dtSQLTimeStamp, dtBytes,   dtVarBytes, dtExtVarBytes, dtBlob,     dtMemo,
        dtWideMemo, dtVariant,      dtGuid};
    TConverterManager manager;
    for (uint16_t source : types) {
        for (uint16_t dest : types) {
            TOnDemandConverter* converter = manager.DetectOnDemandConverter(source, dest);
            if (converter == nullptr) continue;
            EXPECT_NE(converter->GetGetDataConverter(), nullptr)
                << TConverterManager::GetProcedureName(source, dest);
            EXPECT_NE(converter->GetPutDataConverter(), nullptr)
                << TConverterManager::PutProcedureName(source, dest);
        }
    }
}

}  // namespace
}  // namespace dal
