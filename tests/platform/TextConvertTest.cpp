#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/TestSwitches.h"
#include "platform/TextConvert.h"

namespace platform {
namespace {

bool HasUnpairedSurrogate(StringView text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

TEST(Utf8, RoundTripsEveryPlaneIncludingSurrogatePairs) {
    const String text = u"A\u00E4\u20AC\U0001D11E\U0010FFFFz";
    const std::string utf8 = Utf16ToUtf8(text);
    EXPECT_EQ(utf8, "A\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBFz");
    EXPECT_EQ(Utf8ToUtf16(utf8), text);
    EXPECT_EQ(Utf8ToUtf16(""), u"");
}

TEST(Utf8, UnpairedSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(Utf16ToUtf8(u"a\xD800"
                          u"b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(Utf16ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(u"x\xD83D"), "x\xEF\xBF\xBD");  // a high surrogate at the end
    // A long text is converted in blocks: an unpaired first half, a pair and both at the end
    // of a block convert as they do anywhere else.
    for (const size_t at : {size_t(1022), size_t(1023), size_t(1024), size_t(2047)}) {
        SCOPED_TRACE(at);
        const String before(at, u'a');
        EXPECT_EQ(Utf16ToUtf8(before + u"\xD83D\U0001F600b"),
                  std::string(at, 'a') + "\xEF\xBF\xBD\xF0\x9F\x98\x80" + "b");
        EXPECT_EQ(Utf16ToUtf8(before + u"\U0001F600\xD83D"),
                  std::string(at, 'a') + "\xF0\x9F\x98\x80\xEF\xBF\xBD");
        EXPECT_EQ(Utf16ToUtf8(before + u"\xDE00\xD83D\xD83D"),
                  std::string(at, 'a') + "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    }
}

TEST(Utf8, MalformedInputIsReplacedAndTheRestKept) {
    const char* const cases[] = {
        "\xC3",              // cut short at the end
        "\xE2\x82",          // cut short before a plain character
        "\xC0\xAF",          // overlong
        "\xE0\x80\xAF",      // overlong
        "\xED\xA0\x80",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xFF",
        "\x80",  // a lone continuation byte
    };
    for (const char* bad : cases) {
        const std::string input = std::string("<") + bad + ">";
        EXPECT_FALSE(platform::IsWellFormedUtf8(input)) << input;
        const String result = Utf8ToUtf16(input);
        ASSERT_GE(result.size(), 3u) << input;
        EXPECT_EQ(result.front(), u'<') << input;
        EXPECT_EQ(result.back(), u'>') << input;
        EXPECT_NE(result.find(u'\uFFFD'), String::npos) << input;
        EXPECT_FALSE(HasUnpairedSurrogate(result)) << input;
        // Nothing but replacement characters stands between the brackets.
        for (size_t i = 1; i + 1 < result.size(); ++i) EXPECT_EQ(result[i], u'\uFFFD') << input;
    }
}

// Every length of character at its range's ends is well formed; a code page's text beyond
// ASCII mostly is not.
TEST(Utf8, WellFormedAtEveryLengthsEndsAndCodePageTextIsNot) {
    const char32_t ends[] = {0x0,    0x7F,   0x80,   0x7FF,   0x800,
                             0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
    std::string all;
    for (char32_t c : ends) {
        String unit;
        platform::AppendUtf16(unit, c);
        const std::string bytes = Utf16ToUtf8(unit);
        EXPECT_TRUE(platform::IsWellFormedUtf8(bytes)) << uint32_t(c);
        all += bytes;
    }
    EXPECT_TRUE(platform::IsWellFormedUtf8(all));
    EXPECT_TRUE(platform::IsWellFormedUtf8(""));
    EXPECT_FALSE(platform::IsWellFormedUtf8("D\xFCsseldorf"));  // 1252
    EXPECT_FALSE(
        platform::IsWellFormedUtf8("\xC5\x81\xF3"
                                   "d\x9F"));                              // cut by a 1252 letter
    EXPECT_FALSE(platform::IsWellFormedUtf8(std::string("\xC5\x81", 1)));  // cut short
}

// The plain decoder, one character at a time: the fast one (ASCII in blocks, written in
// place) must give exactly its units for any input, malformed or not.
String ReferenceUtf8ToUtf16(std::string_view text) {
    String out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = text[i];
        if (b < 0x80) {
            out += char16_t(b);
            ++i;
            continue;
        }
        const int extra = b >= 0xF0 && b <= 0xF4  ? 3
                          : b >= 0xE0             ? 2
                          : b >= 0xC2 && b < 0xE0 ? 1
                                                  : -1;
        if (extra < 0 || b >= 0xF5) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        char32_t c = b & (0x3F >> extra);
        size_t j = 1;
        for (; j <= size_t(extra) && i + j < text.size(); ++j) {
            const unsigned char cont = text[i + j];
            if ((cont & 0xC0) != 0x80) break;
            c = (c << 6) | (cont & 0x3F);
        }
        const bool complete = j == size_t(extra) + 1;
        const bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
        if (!complete || overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\uFFFD';
            i += complete ? j : std::max<size_t>(j, 1);
            continue;
        }
        AppendUtf16(out, c);
        i += j;
    }
    return out;
}

TEST(Utf8, DecodesAsThePlainDecoderWhereverTheAsciiBlocksBreak) {
    // Pieces that start, end and break eight-byte blocks of ASCII anywhere.
    const std::string pieces[] = {
        "a",        "note 17 ",        "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E",   "\xC3",
        "\xE2\x82", "\xED\xA0\x80",    "\xC0\xAF", "\xFF",         std::string(1, '\0'), "\x7F",
        "\x80",     "\xF4\x90\x80\x80"};
    std::mt19937 random(20261213);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int count = int(random() % 24);
        for (int k = 0; k < count; ++k) text += pieces[random() % std::size(pieces)];
        SCOPED_TRACE(::testing::PrintToString(text));
        const String expected = ReferenceUtf8ToUtf16(text);
        EXPECT_EQ(Utf8ToUtf16(text), expected);
        // In place: exactly the units answered, inside room for one unit per byte.
        std::vector<char16_t> room(text.size());
        const size_t units = Utf8ToUtf16(text, room.data());
        ASSERT_LE(units, room.size());
        EXPECT_EQ(String(room.data(), units), expected);
    }
}

// ASCII of every length around the sixteen- and eight-byte steps, and one multi-byte
// character at every place in it: blocks are taken only while they are ASCII throughout.
TEST(Utf8, DecodesEveryLengthAndEveryPlaceOfAWideCharacter) {
    for (size_t length = 0; length <= 40; ++length) {
        std::string text(length, 'a');
        for (size_t i = 0; i < length; ++i) text[i] = char('a' + i % 26);
        EXPECT_EQ(Utf8ToUtf16(text), ReferenceUtf8ToUtf16(text)) << length;
        for (size_t at = 0; at <= length; ++at) {
            for (const char* wide : {"\xC3\xA5", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "\xFF"}) {
                const std::string changed = text.substr(0, at) + wide + text.substr(at);
                SCOPED_TRACE(::testing::PrintToString(changed));
                std::vector<char16_t> room(changed.size());
                const size_t units = Utf8ToUtf16(changed, room.data());
                EXPECT_EQ(String(room.data(), units), ReferenceUtf8ToUtf16(changed));
            }
        }
    }
}

// The plain encoder, one character at a time, a lone surrogate as U+FFFD.
std::string ReferenceUtf16ToUtf8(StringView text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            out +=
                {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        } else {
            out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)),
                    char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        }
    }
    return out;
}

// Texts that start, end and break the four-unit ASCII steps anywhere, some long enough to
// pass the blocks a whole text is converted in with a pair cut at a block's end: the fast
// encoder gives exactly the plain one's bytes, in place within three bytes a unit.
TEST(Utf8, EncodesAsThePlainEncoderWhereverTheAsciiStepsBreak) {
    const String pieces[] = {u"a",          u"note 17 ",      u"\u00E4", u"\u20AC",
                             u"\U0001D11E", u"\xD800",        u"\xDC00", u"\x7F",
                             u"\x80",       String(1, u'\0'), u"\uFFFF"};
    std::mt19937 random(20261215);
    for (int round = 0; round < 2000; ++round) {
        String text;
        // Every tenth text starts with 1,000 to 1,030 ASCII units.
        if (round % 10 == 0) text.assign(1000 + random() % 31, u'x');
        const int count = int(random() % 24);
        for (int k = 0; k < count; ++k) text += pieces[random() % std::size(pieces)];
        const std::string expected = ReferenceUtf16ToUtf8(text);
        SCOPED_TRACE(::testing::PrintToString(expected));
        EXPECT_EQ(Utf16ToUtf8(text), expected);
        std::vector<char> room(3 * text.size());
        const size_t bytes = Utf16ToUtf8(text, room.data());
        ASSERT_LE(bytes, room.size());
        EXPECT_EQ(std::string(room.data(), bytes), expected);
    }
    // A pair that straddles the end of the first block stays one character.
    const String straddling = String(1023, u'x') + u"\U0001D11E" + String(2000, u'y');
    EXPECT_EQ(Utf16ToUtf8(straddling), ReferenceUtf16ToUtf8(straddling));
}

// Every length around the eight-byte steps, with one byte of the high half at each place.
TEST(Ascii, OneHighByteAnywhereMakesBytesNonAscii) {
    for (size_t length = 0; length <= 20; ++length) {
        std::string text(length, 'a');
        EXPECT_TRUE(platform::IsAscii(std::string_view(text))) << length;
        for (size_t at = 0; at < length; ++at) {
            for (char high : {'\x80', '\xC3', '\xFF'}) {
                std::string changed = text;
                changed[at] = high;
                EXPECT_FALSE(platform::IsAscii(std::string_view(changed))) << length << " " << at;
                // The same bytes seen from an unaligned start.
                const std::string shifted = "x" + changed;
                EXPECT_FALSE(platform::IsAscii(std::string_view(shifted).substr(1)))
                    << length << " " << at;
            }
        }
    }
    EXPECT_TRUE(platform::IsAscii(std::string_view("\x7F\x01 ~\x7F\x7F\x7F\x7F\x7F", 9)));
}

// The same for UTF-16 text, four characters to a step: a character at 0x80 or above, in
// either byte, anywhere.
TEST(Ascii, OneCharacterAbove0x7FAnywhereMakesTextNonAscii) {
    for (size_t length = 0; length <= 10; ++length) {
        const String text(length, u'a');
        EXPECT_TRUE(platform::IsAscii(StringView(text))) << length;
        for (size_t at = 0; at < length; ++at) {
            for (char16_t high : {u'\x80', u'\xFF', u'\u0100', u'\u20AC', u'\xFFFF'}) {
                String changed = text;
                changed[at] = high;
                EXPECT_FALSE(platform::IsAscii(StringView(changed))) << length << " " << at;
            }
        }
    }
    EXPECT_TRUE(platform::IsAscii(StringView(u"\u007F\u0001 ~\u007F\u007F")));
}

TEST(CodePage, Windows1252RoundTrip) {
    const String text = u"\u00E4\u00F6\u00FC\u00DF\u20AC";
    const AnsiString bytes = UnicodeToCodePage(text, 1252);
    EXPECT_EQ(bytes, "\xE4\xF6\xFC\xDF\x80");
    EXPECT_EQ(CodePageToUnicode(bytes, 1252), text);
    EXPECT_EQ(UnicodeToCodePage(u"a\u03A9b", 1252), "a?b");  // no omega in 1252
    // The five unassigned bytes are the C1 controls of their numbers, both ways.
    EXPECT_EQ(CodePageToUnicode("\x80\x81\x8D\x8F\x90\x9D\x9F", 1252),
              u"\u20AC\u0081\u008D\u008F\u0090\u009D\u0178");
    EXPECT_EQ(UnicodeToCodePage(u"\u0081\u008D\u008F\u0090\u009D\u0080", 1252),
              "\x81\x8D\x8F\x90\x9D?");
}

// Plain ASCII skips the converter only where the code page keeps ASCII as it is; mixed text
// still goes through it whole.
TEST(CodePage, AsciiTextIsTheSameThroughEveryCodePage) {
    for (unsigned codePage : {437u, 932u, 936u, 1250u, 1252u, 1258u, 20866u, 28591u, 54936u}) {
        EXPECT_EQ(CodePageToUnicode("Rows matched: 1  Changed: 1", codePage),
                  u"Rows matched: 1  Changed: 1")
            << codePage;
    }
    EXPECT_EQ(CodePageToUnicode("a\xE9"
                                "b",
                                1252),
              u"a\u00E9b");
    EXPECT_EQ(CodePageToUnicode("a\x82\xA0", 932), u"a\u3042");
    EXPECT_EQ(UnicodeToCodePage(u"Rows matched: 1", 20866), "Rows matched: 1");
    EXPECT_EQ(UnicodeToCodePage(u"a\u00E9b\u03A9", 1252),
              "a\xE9"
              "b?");
    EXPECT_EQ(UnicodeToCodePage(u"a\u3042b", 932),
              "a\x82\xA0"
              "b");
    // In ISO-2022-JP an escape sequence switches what later ASCII bytes mean.
    EXPECT_EQ(CodePageToUnicode("\x1B$B$\"\x1B(B", 50220), u"\u3042");
}

// A lone surrogate is one character the code page cannot hold: one '?', and the character
// after it is kept, whichever code page and whatever follows.
TEST(CodePage, UnpairedSurrogateBecomesOneQuestionMarkAndKeepsTheNextCharacter) {
    struct Case {
        const char16_t* text;
        unsigned codePage;
        const char* expected;
    };
    const Case cases[] = {
        {u"\xD800"
         u"A",
         1252, "?A"},
        {u"x\xD800"
         u"\u00E9y",
         1252, "x?\xE9y"},
        {u"\xD800\xD800"
         u"z",
         1252, "??z"},
        {u"\xDBFF"
         u"A",
         28591, "?A"},
        {u"\xD800"
         u"\u3042",
         932, "?\x82\xA0"},
        {u"\xD800"
         u"\U0001F600",
         1252, "??"},
        {u"a\xDC00"
         u"b",
         1252, "a?b"},
        {u"a\xD800", 1252, "a?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnicodeToCodePage(c.text, c.codePage), c.expected)
            << Utf16ToUtf8(c.text) << " in " << c.codePage;
}

// ISO-2022-JP is stateful: a text that leaves the double-byte set shifts back to ASCII before
// a '?' and at its end, so that bytes written after it keep their meaning.
TEST(CodePage, StatefulCodePageEndsEveryTextInAscii) {
    struct Case {
        const char16_t* text;
        const char* expected;
    };
    const Case cases[] = {
        {u"\u3042", "\x1B$B$\"\x1B(B"},
        {u"\u3042\u20AC", "\x1B$B$\"\x1B(B?"},
        {u"\u3042\u20AC\u3042", "\x1B$B$\"\x1B(B?\x1B$B$\"\x1B(B"},
        {u"\u3042A", "\x1B$B$\"\x1B(BA"},
        {u"A", "A"},
    };
    for (const Case& c : cases) {
        const AnsiString bytes = UnicodeToCodePage(c.text, 50220);
        EXPECT_EQ(bytes, c.expected) << Utf16ToUtf8(c.text);
        String readBack = String(c.text) + u"x";
        std::replace(readBack.begin(), readBack.end(), u'\u20AC', u'?');  // not in the code page
        EXPECT_EQ(CodePageToUnicode(bytes + "x", 50220), readBack) << Utf16ToUtf8(c.text);
    }
}

TEST(CodePage, UnknownCodePageRaisesOSError) {
    EXPECT_THROW(UnicodeToCodePage(u"x", 12345), EOSError);
    EXPECT_THROW(CodePageToUnicode("x", 12345), EOSError);
    EXPECT_EQ(CodePageName(12345), "");
}

TEST(CodePage, AnsiFollowsTheProcessCodePage) {
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(UnicodeToAnsi(u"\u20AC"), "\x80");
    {
        auto utf8 = qvtest::ScopedCodePage(65001);
        EXPECT_EQ(GetACP(), 65001u);
        EXPECT_EQ(UnicodeToAnsi(u"\u20AC\U0001D11E"), "\xE2\x82\xAC\xF0\x9D\x84\x9E");
        EXPECT_EQ(AnsiToUnicode("\xE2\x82\xAC"), u"\u20AC");
    }
    EXPECT_EQ(GetACP(), 1252u) << "the scoped setter puts the code page back";
}

TEST(CodePage, LeadBytesFollowTheDoubleByteRangesOfEachCodePage) {
    struct Case {
        unsigned codePage;
        uint8_t byte;
        bool lead;
    };
    const Case cases[] = {
        {932, 0x80, false},   {932, 0x81, true},  {932, 0x9F, true},  {932, 0xA0, false},
        {932, 0xDF, false},   {932, 0xE0, true},  {932, 0xFC, true},  {932, 0xFD, false},
        {936, 0x5C, false},   {936, 0x80, false}, {936, 0x81, true},  {936, 0xFE, true},
        {936, 0xFF, false},   {949, 0x81, true},  {949, 0xB0, true},  {949, 0xFF, false},
        {950, 0x81, true},    {950, 0xFE, true},  {950, 0x7F, false}, {1252, 0x81, false},
        {65001, 0xC3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsLeadByte(c.byte, c.codePage), c.lead)
            << "code page " << c.codePage << " byte " << int(c.byte);
}

TEST(CodePage, FarEastLocaleIsADoubleByteProcessCodePage) {
    EXPECT_FALSE(IsFarEastLocale());
    EXPECT_FALSE(IsLeadByte(0x81));
    for (unsigned codePage : {932u, 936u, 949u, 950u}) {
        auto scoped = qvtest::ScopedCodePage(codePage);
        EXPECT_TRUE(IsFarEastLocale()) << codePage;
        EXPECT_TRUE(IsLeadByte(0x81)) << codePage;
    }
    for (unsigned codePage : {1251u, 65001u, 54936u}) {
        auto scoped = qvtest::ScopedCodePage(codePage);
        EXPECT_FALSE(IsFarEastLocale()) << codePage;
    }
}

}  // namespace
}  // namespace platform
