/*
 * Checks the text form of GUIDs in both directions and the random ones that CreateGUID makes.
 * Printing gives upper case in braces, parsing takes either case, and what was printed parses back
 * to an equal value. Malformed text makes TryStrToGUID return false and StringToGUID raise
 * EConvertError with the text quoted.
 */
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Guid.h"
#include "platform/TextConvert.h"

using namespace platform;

TEST(Guid, TextFormPrintsFieldsThenBytesInOrder) {
    TGUID guid{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    EXPECT_EQ(GUIDToString(guid), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(GUIDToString(GUID_NULL), u"{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(StringToGUID(u"{01234567-89ab-cdef-0123-456789abcdef}"), guid);
    EXPECT_EQ(StringToGUID(GUIDToString(guid)), guid);
}

TEST(Guid, ParseRefusesAnythingButTheBracedForm) {
    // Each entry breaks the form in one place, such as a missing brace, a trailing blank, a G
    // among the digits, a shifted dash or a sign.
    const char* bad[] = {
        "",
        "01234567-89AB-CDEF-0123-456789ABCDEF",
        "{01234567-89AB-CDEF-0123-456789ABCDEF",
        "{01234567-89AB-CDEF-0123-456789ABCDEF} ",
        "{0123456G-89AB-CDEF-0123-456789ABCDEF}",
        "{01234567-89AB-CDEF-01234-56789ABCDEF}",
        "{01234567089AB-CDEF-0123-456789ABCDEF}",
        "{+1234567-89AB-CDEF-0123-456789ABCDEF}",
        "(01234567-89AB-CDEF-0123-456789ABCDEF)",
    };
    for (const char* text : bad) {
        // Preset to a value other than zero, so that a half finished parse would show.
        TGUID guid{1, 2, 3, {4}};
        EXPECT_FALSE(TryStrToGUID(Utf8ToUtf16(text), guid)) << text;
        EXPECT_EQ(guid, (TGUID{1, 2, 3, {4}})) << "a failed parse leaves the value: " << text;
    }
    try {
        StringToGUID(u"x");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"'x' is not a valid GUID value");
    }
}

TEST(Guid, CreateGivesRandomVersion4) {
    TGUID a = CreateGUID(), b = CreateGUID();
    EXPECT_NE(a, b);
    for (const TGUID& g : {a, b}) {
        // The top four bits of D3 hold the version and the top two bits of D4[0] the variant:
        // 0x4ABC >> 12 is 4, and 0xBF >> 6 is 2.
        EXPECT_EQ(g.D3 >> 12, 4);
        EXPECT_EQ(g.D4[0] >> 6, 2);
    }
}
