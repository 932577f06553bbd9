/*
 * Checks how values become SQL literals, in an 8-bit builder and in a UTF-16 one, under different
 * session charsets and with or without backslash escapes. Helpers turn a single value into its
 * literal, and table tests compare that with a written expectation. Random tests compare the
 * production paths with a small model of the escaping rules, or the per-column writer with the
 * general path. BLOB tests undo the escaping and the compression to get the original bytes back.
 * Generators have fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/MemData.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemUtils.h"
#include "mysql/MyClassesLiterals.h"
#include "platform/Bcd.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Guards.h"
#include "platform/TestSwitches.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace dal {
namespace {

using platform::Currency;
using platform::String;
using platform::Variant;

// The first member says whether backslash escapes are in force, the second names the session's
// charset. Both influence the literal: the flag picks the escaping rule, the charset the encoding
// of text and the treatment of lead bytes.
const TMyLiteralSettings Backslashes{true, u"utf8mb4"};
const TMyLiteralSettings NoBackslashes{false, u"utf8mb4"};
const TMyLiteralSettings Latin1Session{true, u"latin1"};

// The builder already holds "x=" when the value is appended, so a writer that replaced the content
// or counted from its start would show up. The two characters are cut off again before the literal
// is returned.
std::string Literal(uint16_t dataType, const Variant& value, bool useUnicode = false,
                    const TMyLiteralSettings& settings = Backslashes, bool isNull = false,
                    bool compressBlob = false) {
    AnsiStringBuilder builder;
    builder.Append("x=");
    AppendValueToSQL(settings, builder, dataType, value, isNull, useUnicode, compressBlob);
    return builder.ToString().substr(2);
}

// The same for the UTF-16 builder. Its literal is not always the 8-bit one widened: a byte array,
// for instance, is written there in hexadecimal as X'E9'.
String WideLiteral(uint16_t dataType, const Variant& value, bool useUnicode = false,
                   const TMyLiteralSettings& settings = Backslashes, bool isNull = false,
                   bool compressBlob = false) {
    WideStringBuilder builder;
    builder.Append(u"x=");
    AppendValueToSQL(settings, builder, dataType, value, isNull, useUnicode, compressBlob);
    return builder.ToString().substr(2);
}

// Makes bytes outside printable ASCII visible in failure messages, so E9 becomes <E9>. The loop
// variable is unsigned, since a negative char would fail the range test in another way and print
// with too many digits.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        }
    }
    return out;
}

// ---- escaping ----------------------------------------------------------------------------

struct EscapeCase {
    // Whether the session takes backslash escapes. Without them a quote is doubled and the other
    // characters are copied as they are.
    bool backslashes;
    std::string input;
    std::string expected;
};

// The table is checked on 8-bit text and, widened, on UTF-16 text: both escape alike.
TEST(MySQLEscaping, QuotesAndEscapesEachSpecialCharacter) {
    using namespace std::string_literals;
    // Texts with a NUL inside carry the s suffix, which keeps their full length. Two quotes
    // without backslashes become four, and the enclosing pair makes six.
    const EscapeCase cases[] = {
        {true, "O'Brien", R"('O\'Brien')"},
        {false, "O'Brien", "'O''Brien'"},
        {false, R"(a\b)", R"('a\b')"},
        {false, "''", "''''''"},
        {true, "line\nend\0zero"s, R"('line\nend\0zero')"},
        {true, "\r\x1A\"\\'", R"('\r\Z\"\\\'')"},
        {false, "\r\n\0\x1A\"\\"s, "'\r\n\0\x1A\"\\'"s},
        {true, "", "''"},
        {true, "plain text 123", "'plain text 123'"},
        {true, "\x7F\x80\xFF", "'\x7F\x80\xFF'"},
    };
    for (const EscapeCase& c : cases) {
        const TMyLiteralSettings& settings = c.backslashes ? Backslashes : NoBackslashes;
        EXPECT_EQ(EscapeAndQuoteStr(settings, c.input, int(c.input.size())), c.expected)
            << Printable(c.input);
        // The overload taking a pointer and a count has to agree with the one taking a string.
        EXPECT_EQ(EscapeAndQuoteStr(settings, c.input.data(), int(c.input.size())), c.expected);
        // Each char is widened on its own, in the input and in the expectation alike. What a byte
        // from 0x80 upward turns into therefore does not matter, as long as the escaping copies
        // it.
        const String wide(c.input.begin(), c.input.end());
        const String wideExpected(c.expected.begin(), c.expected.end());
        EXPECT_EQ(EscapeAndQuoteWideStr(settings, wide, int(wide.size())), wideExpected)
            << Printable(c.input);
        EXPECT_EQ(EscapeAndQuoteWideStr(settings, wide.data(), int(wide.size())), wideExpected);
    }
}

TEST(MySQLEscaping, CountLimitsTheTextAndABadCountIsRefused) {
    // The count is in characters of the source, before escaping: 3 takes ab' and gives 'ab\''.
    EXPECT_EQ(EscapeAndQuoteStr(Backslashes, std::string("ab'cd"), 3), R"('ab\'')");
    EXPECT_EQ(EscapeAndQuoteWideStr(Backslashes, String(u"ab'cd"), 2), u"'ab'");
    // A null pointer is an empty text if the count is 0; with a count of 4 it is refused like a
    // count beyond the end or below zero.
    EXPECT_EQ(EscapeAndQuoteStr(Backslashes, nullptr, 0), "''");
    EXPECT_THROW(EscapeAndQuoteStr(Backslashes, std::string("ab"), 3),
                 platform::EArgumentOutOfRangeException);
    EXPECT_THROW(EscapeAndQuoteStr(Backslashes, std::string("ab"), -1),
                 platform::EArgumentOutOfRangeException);
    EXPECT_THROW(EscapeAndQuoteStr(Backslashes, nullptr, 4),
                 platform::EArgumentOutOfRangeException);
    EXPECT_THROW(EscapeAndQuoteWideStr(Backslashes, String(u"ab"), 3),
                 platform::EArgumentOutOfRangeException);
    EXPECT_THROW(EscapeAndQuoteWideStr(Backslashes, nullptr, -2),
                 platform::EArgumentOutOfRangeException);
}

TEST(MySQLEscaping, UTF16TextKeepsCharactersBeyondASCII) {
    const String text = u"\u00C4'\u4E2D\\\U0001F600";
    // The count is in UTF-16 units, six here, because the last character takes two. Both halves
    // have to come through unseparated.
    EXPECT_EQ(EscapeAndQuoteWideStr(Backslashes, text, int(text.size())),
              u"'\u00C4\\'\u4E2D\\\\\U0001F600'");
}

// The escaping rules as the server reads them, one character at a time.
std::string EscapedModel(std::string_view bytes, bool backslashes) {
    std::string out = "'";
    for (const char c : bytes) {
        const char* escape = nullptr;
        // Without backslash escapes the quote is the one special character, doubled instead of
        // prefixed. This test comes first, so none of the later branches applies in that mode and
        // a backslash is copied.
        if (!backslashes)
            escape = c == '\'' ? "''" : nullptr;
        else if (c == '\0')
            escape = "\\0";
        else if (c == '\n')
            escape = "\\n";
        else if (c == '\r')
            escape = "\\r";
        else if (c == 26)
            escape = "\\Z";
        else if (c == '"')
            escape = "\\\"";
        else if (c == '\'')
            escape = "\\'";
        else if (c == '\\')
            escape = "\\\\";
        if (escape != nullptr)
            out += escape;
        else
            out += c;
    }
    // The closing quote is added last, so an empty input gives two quotes.
    return out + "'";
}

// Every path that escapes a text (the quoting functions, a value's literal, 8-bit and UTF-16)
// against the rules, over random texts dense in special characters, with and without
// backslash escapes.
TEST(MySQLEscaping, EveryPathEscapesRandomTextsByTheRules) {
    // A fixed seed makes the sequence of texts the same in each run.
    std::mt19937 random(20261215);
    const char specials[] = {'\0', '\n', '\r', 26, '"', '\'', '\\', 'a', 'Z', ' '};
    for (const bool backslashes : {true, false}) {
        const TMyLiteralSettings settings{backslashes, u"latin1"};
        for (int n = 0; n < 5000; ++n) {
            // Lengths run from 0 to 39, so empty texts occur too. About half of the bytes come
            // from the list of special ones, the rest from the whole range.
            std::string bytes(random() % 40, '\0');
            for (char& c : bytes)
                c = random() % 2 ? specials[random() % std::size(specials)] : char(random() % 256);
            const std::string expected = EscapedModel(bytes, backslashes);
            ASSERT_EQ(EscapeAndQuoteStr(settings, bytes.data(), int(bytes.size())), expected);
            ASSERT_EQ(QuotedValueText(settings, Variant(AnsiString(bytes)), false, false),
                      expected);
            String text;
            // Bytes widen through uint8_t to U+0000 to U+00FF, and about a quarter are replaced by
            // a character that takes three bytes in UTF-8.
            for (const char c : bytes) text += char16_t(random() % 4 ? uint8_t(c) : 0x4E2D);
            // The model may work on the converted text: each character it escapes is ASCII, and
            // the bytes of longer UTF-8 sequences are all 0x80 or above, so none is mistaken for a
            // quote or a backslash.
            const std::string expectedUtf8 = EscapedModel(platform::Utf16ToUtf8(text), backslashes);
            ASSERT_EQ(
                platform::Utf16ToUtf8(EscapeAndQuoteWideStr(settings, text, int(text.size()))),
                expectedUtf8);
            ASSERT_EQ(QuotedValueText(settings, Variant(text), true, false), expectedUtf8);
        }
    }
}

struct LeadByteCase {
    // The code page in force during the case. It is varied independently of the charset, to show
    // which of the two decides.
    unsigned codePage;
    const char16_t* charset;
    bool backslashes;
    std::string input;
    std::string expected;
};

// A lead byte followed by a backslash or a quote must not let the server pair them.
TEST(MySQLEscaping, LeadBytesOfFarEastSessionsGetABackslash) {
    // In the first case the bytes 95 5C become backslash, 95, backslash, backslash. The server
    // reads the escaped 95 as a single byte and the doubled backslash as one, so the closing quote
    // still ends the text.
    const LeadByteCase cases[] = {
        // gbk: the byte after a lead byte is escaped like any other.
        {936, u"gbk", true, "\x95\x5C", "'\\\x95\\\\'"},
        {936, u"gbk", true, "\xD6\xD0", "'\\\xD6\\\xD0'"},
        {936, u"GBK", true, "a\x95'", "'a\\\x95\\''"},
        {936, u"gbk", true, "\x81", "'\\\x81'"},
        // euckr: the trail byte is copied...
        {949, u"euckr", true, "\xB0\xA1\xB0\xA1", "'\\\xB0\xA1\\\xB0\xA1'"},
        {949, u"euckr", true, "\xB0", "'\\\xB0'"},
        // ... unless it is a special byte, which arbitrary data may put there.
        {949, u"euckr", true, "\xB0'", "'\\\xB0\\''"},
        {949, u"euckr", true, "\xB0\\", "'\\\xB0\\\\'"},
        {949, u"euckr", true, std::string("\xB0\0", 2), "'\\\xB0\\0'"},
        // The session's charset decides, whatever the code page; in big5, sjis and cp932 a
        // backslash may be a trail byte too.
        {1252, u"gbk", true, "\x95\x5C", "'\\\x95\\\\'"},
        {936, u"big5", true, "\xA5\x5C", "'\\\xA5\\\\'"},
        {1252, u"sjis", true, "\x83\x5C'", "'\\\x83\\\\\\''"},
        {932, u"cp932", true, "\x83\x5C\xE0\x40", "'\\\x83\\\\\\\xE0\x40'"},
        // A byte that is no lead byte of sjis is copied.
        {932, u"sjis", true, "\xA0\xB1", "'\xA0\xB1'"},
        // Another charset, or no backslash escapes: no rule.
        {936, u"utf8mb4", true, "\x95\x5C", "'\x95\\\\'"},
        {936, u"gbk", false, "\x95\x5C'", "'\x95\\'''"},
    };
    for (const LeadByteCase& c : cases) {
        // Named, so that it lives until the end of the iteration; an unnamed object would restore
        // the code page before the call.
        auto codePage = qvtest::ScopedCodePage(c.codePage);
        const TMyLiteralSettings settings{c.backslashes, c.charset};
        EXPECT_EQ(Printable(EscapeAndQuoteStr(settings, c.input, int(c.input.size()))),
                  Printable(c.expected))
            << c.codePage << " " << Printable(c.input);
    }
    auto gbk = qvtest::ScopedCodePage(936);
    const TMyLiteralSettings settings{true, u"gbk"};
    EXPECT_EQ(EscapeAndQuoteWideStr(settings, String(u"\u00D6\\"), 2), u"'\u00D6\\\\'")
        << "UTF-16 text has no lead bytes";

    // Values: 8-bit text and bytes in the code page get the rule; text that travels as UTF-8
    // is escaped as UTF-8 text, where the pair is one character.
    const Variant text(AnsiString("\x95\x5C'"));
    // The single character that code page 936 makes of these two bytes. The expectations below
    // contain it either as UTF-8 or as UTF-16.
    const String pair = platform::CodePageToUnicode("\x95\x5C", 936);
    EXPECT_EQ(Printable(Literal(dtAStr, text, false, settings)), Printable("'\\\x95\\\\\\''"));
    // A BLOB's bytes are not converted even with Unicode on, so they get the lead-byte rule
    // exactly as 8-bit text does.
    EXPECT_EQ(Printable(Literal(dtBlob, text, true, settings)), Printable("'\\\x95\\\\\\''"));
    EXPECT_EQ(Literal(dtAStr, text, true, settings), "'" + platform::Utf16ToUtf8(pair) + "\\''");
    // Here the escaped bytes are read in the code page afterwards. The lead byte joins the first
    // backslash behind it into one character, which leaves one backslash before the pair and two
    // after it.
    EXPECT_EQ(WideLiteral(dtAStr, text, false, settings), u"'\\" + pair + u"\\\\''");
    EXPECT_EQ(WideLiteral(dtAStr, text, true, settings), u"'" + pair + u"\\''");
}

// ---- values ------------------------------------------------------------------------------

struct ValueCase {
    const char* what;
    uint16_t dataType;
    Variant value;
    // On, text goes into the 8-bit literal as UTF-8. Off, 8-bit text keeps its bytes, while UTF-16
    // text follows the session's charset.
    bool useUnicode;
    std::string expected;
    // UTF-16 builder; nullptr: the 8-bit literal's characters (UTF-8 with useUnicode, else
    // the code page).
    const char16_t* wide = nullptr;
};

// Sends each case through three writers: the general path into 8-bit and into UTF-16 builders, and
// the per-column writer. A new case in a table thus covers all of them.
void CheckValues(const std::vector<ValueCase>& cases, const TMyLiteralSettings& settings) {
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Printable(Literal(c.dataType, c.value, c.useUnicode, settings)),
                  Printable(c.expected));
        // A batch's writer of the column writes every row's literal the same.
        AnsiStringBuilder row;
        TMyColumnLiteralWriter(settings, c.dataType, c.useUnicode, false)
            .Append(row, c.value, false);
        EXPECT_EQ(Printable(row.ToString()), Printable(c.expected)) << "column writer";
        // An explicit UTF-16 text wins. Otherwise the 8-bit expectation is decoded, as UTF-8 or in
        // the code page, so a literal holding bytes of neither needs its own text.
        const String wide = c.wide != nullptr ? String(c.wide)
                            : c.useUnicode    ? platform::Utf8ToUtf16(c.expected)
                                              : platform::AnsiToUnicode(c.expected);
        // Both sides are compared as UTF-8. A lone half of a surrogate pair in the literal then
        // meets the same conversion the expectation has already been through.
        EXPECT_EQ(platform::Utf16ToUtf8(WideLiteral(c.dataType, c.value, c.useUnicode, settings)),
                  platform::Utf16ToUtf8(wide));
    }
}

TEST(MySQLLiteralValues, NullOfAnyTypeIsNULL) {
    for (uint16_t dataType : {dtUnknown, dtAStr, dtWStr, dtInt32, dtFloat, dtBCD, dtFMTBCD, dtDate,
                              dtTime, dtDateTime, dtBool, dtBlob, dtMemo, dtGuid}) {
        // The flag outranks the value: text is passed along and must not appear. A null variant
        // gives the same result without the flag.
        EXPECT_EQ(Literal(dataType, Variant(u"x"), false, Backslashes, true), "NULL") << dataType;
        EXPECT_EQ(Literal(dataType, Variant::Null()), "NULL") << dataType;
        EXPECT_EQ(WideLiteral(dataType, Variant(7), true, Backslashes, true), u"NULL") << dataType;
        // Two appends by one writer into one builder, by flag and by null variant. The joined
        // result shows that a row adds to what is there and writes no separator.
        AnsiStringBuilder rows;
        const TMyColumnLiteralWriter writer(Backslashes, dataType, true, false);
        writer.Append(rows, Variant(u"x"), true);
        writer.Append(rows, Variant::Null(), false);
        EXPECT_EQ(rows.ToString(), "NULLNULL") << dataType;
    }
}

TEST(MySQLLiteralValues, TextsAreQuotedAndEncoded) {
    // Literals with a NUL inside are built with an explicit length, since the array would
    // otherwise end at the first NUL. The ten units of the longest one are seven escaped
    // characters, a surrogate pair and an x.
    const std::vector<ValueCase> cases = {
        {"empty string", dtAStr, Variant(u""), false, "''"},
        {"empty 8-bit string", dtWStr, Variant(AnsiString()), true, "''"},
        {"O'Brien", dtWStr, Variant(u"O'Brien"), false, R"('O\'Brien')"},
        {"line feed and NUL", dtMemo, Variant(String(u"a\nb\0c", 5)), true, R"('a\nb\0c')"},
        {"UTF-16 as UTF-8", dtWStr, Variant(u"\u00E9\u4E2D'"), true, "'\xC3\xA9\xE4\xB8\xAD\\''"},
        {"UTF-16 as UTF-8 on a UTF-8 session in 8-bit mode", dtExtWStr,
         Variant(u"\u00E9\u20AC\u4E2D"), false, "'\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD'",
         u"'\u00E9\u20AC\u4E2D'"},
        {"8-bit text to UTF-8", dtAStr, Variant(AnsiString("\xE9'")), true, "'\xC3\xA9\\''"},
        {"8-bit text as it is", dtExtAStr, Variant(AnsiString("\xE9'")), false, "'\xE9\\''"},
        {"a number under a text type", dtWideMemo, Variant(42), true, "'42'"},
        {"every escaped character and one beyond the BMP", dtWStr,
         Variant(String(u"\0\n\r\x1A\"'\\\U0001F600x", 10)), true,
         std::string("'\\0\\n\\r\\Z\\\"\\'\\\\\xF0\x9F\x98\x80x'")},
        {"an escape at the end of a block of sixteen", dtWStr,
         Variant(u"abcdefghijklmno'pqrstuvwxyz\\"), true, R"('abcdefghijklmno\'pqrstuvwxyz\\')"},
        {"UTF-16 text as a string of the old kind", dtWStr, Variant::FromOleStr(u"it's"), true,
         R"('it\'s')"},
    };
    CheckValues(cases, Backslashes);
    // The same text as in the table above, now on a latin1 session: é becomes E9, the euro sign
    // 80, and the Chinese character, which has no place there, a question mark. The UTF-16 literal
    // loses nothing.
    CheckValues({{"UTF-16 in the code page on a session of it", dtExtWStr,
                  Variant(u"\u00E9\u20AC\u4E2D"), false, "'\xE9\x80?'", u"'\u00E9\u20AC\u4E2D'"}},
                Latin1Session);
    // Short ASCII texts and long ones take different ways to UTF-8; both ends of the way and
    // the step beyond it write the same literal.
    for (const size_t length : {size_t(255), size_t(256), size_t(257), size_t(600)}) {
        SCOPED_TRACE(length);
        // Two characters fewer than the length, because the quote and the line feed appended next
        // fill it up exactly.
        String text(length - 2, u'a');
        text += u"'\n";
        std::string expected = "'" + std::string(length - 2, 'a') + "\\'\\n'";
        EXPECT_EQ(Literal(dtWStr, Variant(text), true, Backslashes), expected);
        text.back() = u'\u00E9';  // beyond ASCII: converted first
        // The expectation ends in a backslash, an n and the closing quote. Replacing two bytes
        // from the third last on swaps the escaped line feed for the two bytes of é and keeps the
        // quote.
        expected.replace(expected.size() - 3, 2, "\xC3\xA9");
        EXPECT_EQ(Printable(Literal(dtWStr, Variant(text), true, Backslashes)),
                  Printable(expected));
    }
}

// A long UTF-16 text goes to UTF-8 and is escaped block by block, in the builder's room: a
// pair across the end of a block, a half of a pair without the other there, and every escaped
// character beside them write what converting the whole text first and escaping it writes.
TEST(MySQLLiteralValues, LongTextsConvertAcrossTheirBlocks) {
    // All seven characters that get a backslash escape. They stand at the start of the text and on
    // both sides of the tested ending.
    const String escaped(u"\0\n\r\x1A\"'\\", 7);
    const String ends[] = {
        String(u"\U0001F600"),          // a pair
        String(u"\xD83D"),              // a first half at the end of the text
        String(u"\xD83D'"),             // a first half before an escaped character
        String(u"\xDE00\u00E9"),        // a second half alone
        String(u"\xD83D\xD83D\xDE00"),  // a first half alone, then a pair
    };
    // Positions around 4096 and 8192. With 4095, the first half of a pair is unit 4095 and the
    // second unit 4096. With 4088 and a two-unit ending, the escaped characters after it fill
    // units 4090 to 4096 and so cross the border instead.
    for (const size_t before : {size_t(4088), size_t(4094), size_t(4095), size_t(4096),
                                size_t(4097), size_t(8191), size_t(8192)}) {
        for (const String& end : ends) {
            SCOPED_TRACE(std::to_string(before) + " " + std::to_string(end.size()));
            String text = escaped;
            // The filler is shortened by both runs of escaped characters: 7 + (before - 14) + 7
            // units, so the ending starts exactly at index before.
            text.append(before - 2 * escaped.size(), u'\u4E2D');
            text += escaped;
            text += end;
            text += escaped;
            for (const bool backslashes : {true, false}) {
                const TMyLiteralSettings settings{backslashes, u"utf8mb4"};
                // Here the reference converts the whole text at once and escapes afterwards. How a
                // lone half converts is not fixed by this test, just that both ways agree on it.
                CheckValues({{"long text", dtWStr, Variant(text), true,
                              EscapedModel(platform::Utf16ToUtf8(text), backslashes)}},
                            settings);
            }
        }
    }
}

TEST(MySQLLiteralValues, BytesAreNeverConverted) {
    // A NUL, a quote and a backslash, which need escapes, and three bytes above ASCII, which would
    // change in any conversion. The 8-bit literal holds them raw and escaped, the UTF-16 one as
    // hexadecimal digits, except that no bytes at all give two quotes.
    const uint8_t raw[] = {0x00, 0x27, 0x5C, 0x80, 0xE9, 0xFF};
    const std::vector<ValueCase> cases = {
        {"byte array", dtVarBytes, platform::VarArrayOfBytes(raw, sizeof raw), true,
         std::string("'\\0\\'\\\\\x80\xE9\xFF'"), u"X'00275C80E9FF'"},
        {"empty byte array", dtBytes, platform::VarArrayOfBytes(raw, 0), false, "''", u"''"},
        {"byte array under a text type", dtWStr, platform::VarArrayOfBytes(raw + 4, 1), true,
         "'\xE9'", u"X'E9'"},
        {"UTF-16 text under a byte type", dtBytes, Variant(u"\u00E9"), true, "'\xE9'", u"'\u00E9'"},
        {"UTF-16 text under a byte type in 8-bit mode", dtVarBytes, Variant(u"\u00E9"), false,
         "'\xE9'", u"'\u00E9'"},
        {"8-bit text under a byte type", dtExtVarBytes, Variant(AnsiString("\xE9")), true, "'\xE9'",
         u"'\u00E9'"},
        {"unknown type", dtUnknown, Variant(u"it's"), true, R"('it\'s')"},
    };
    CheckValues(cases, Backslashes);
}

// In this mode a backslash or a line feed reaches the literal unchanged; a backslash put in front
// of it would become part of the stored value.
TEST(MySQLLiteralValues, NoBackslashEscapesDoublesQuotesOnly) {
    const std::vector<ValueCase> cases = {
        {"O'Brien", dtWStr, Variant(u"O'Brien"), true, "'O''Brien'"},
        {"backslash", dtAStr, Variant(AnsiString("a\\b")), false, R"('a\b')"},
        {"line feed", dtMemo, Variant(u"a\nb"), false, "'a\nb'"},
    };
    CheckValues(cases, NoBackslashes);
}

// Builds a duration as a fraction of days, so hours may exceed 23: 25:03:04 is 90184 seconds, a
// little over 1.04 days. The sign applies to the whole amount, not just to the hours.
Variant Time(int hours, int minutes, int seconds, int msecs, bool negative = false) {
    const double days =
        (((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0 + msecs) / platform::MSecsPerDay;
    return Variant::FromDateTime(negative ? -days : days);
}

Variant DateTime(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
    return Variant::FromDateTime(platform::EncodeDateTime(y, m, d, h, n, s, ms));
}

TEST(MySQLLiteralValues, DatesAndTimes) {
    // Milliseconds appear just when they are not zero, and then with three digits. Hours of a time
    // have no leading zero, so midnight is 0:00:00. MyZeroDate is written as the zero date under
    // the date, time and date-time types, but as a real date under the time stamp type.
    const std::vector<ValueCase> cases = {
        {"date", dtDate, DateTime(2024, 2, 29), false, "'2024-02-29'"},
        {"date drops the time", dtDate, DateTime(1999, 12, 31, 23, 59, 58), false, "'1999-12-31'"},
        {"date before 1899", dtDate, DateTime(1, 1, 1), false, "'0001-01-01'"},
        {"date-time", dtDateTime, DateTime(2024, 5, 6, 7, 8, 9), false, "'2024-05-06 07:08:09'"},
        {"date-time with ms", dtDateTime, DateTime(2024, 5, 6, 7, 8, 9, 10), false,
         "'2024-05-06 07:08:09.010'"},
        {"date-time before 1899 with ms", dtDateTime, DateTime(1800, 1, 1, 0, 0, 0, 5), false,
         "'1800-01-01 00:00:00.005'"},
        {"time stamp", dtSQLTimeStamp,
         platform::VarSQLTimeStampCreate(platform::EncodeDateTime(2001, 2, 3, 4, 5, 6, 7)), false,
         "'2001-02-03 04:05:06.007'"},
        {"time past a day", dtTime, Time(25, 3, 4, 0), false, "'25:03:04'"},
        {"negative time", dtTime, Time(0, 0, 30, 0, true), false, "'-0:00:30'"},
        {"time with ms", dtTime, Time(12, 0, 0, 5), false, "'12:00:00.005'"},
        {"midnight", dtTime, Time(0, 0, 0, 0), false, "'0:00:00'"},
        {"long time", dtTime, Time(838, 59, 59, 999), false, "'838:59:59.999'"},
        {"zero date-time", dtDateTime, Variant::FromDateTime(MyZeroDate), false,
         "'0000-00-00 00:00:00'"},
        {"zero date", dtDate, Variant::FromDateTime(MyZeroDate), false, "'0000-00-00 00:00:00'"},
        {"zero date as a time", dtTime, Variant::FromDateTime(MyZeroDate), false,
         "'0000-00-00 00:00:00'"},
        {"last day of year 9999", dtDateTime, DateTime(9999, 12, 31, 23, 59, 59, 999), false,
         "'9999-12-31 23:59:59.999'"},
        {"first day of year 1", dtDateTime, DateTime(1, 1, 1, 0, 0, 0, 1), false,
         "'0001-01-01 00:00:00.001'"},
        {"fraction of a tenth", dtDateTime, DateTime(2015, 1, 1, 0, 0, 0, 100), false,
         "'2015-01-01 00:00:00.100'"},
        {"negative time beyond a day", dtTime, Time(49, 30, 0, 250, true), false,
         "'-49:30:00.250'"},
        {"0100-01-01 as a time stamp is a real date", dtSQLTimeStamp,
         Variant::FromDateTime(MyZeroDate), false, "'0100-01-01 00:00:00'"},
        {"zero date plus 1 ms is not", dtDateTime, DateTime(100, 1, 1, 0, 0, 0, 1), false,
         "'0100-01-01 00:00:00.001'"},
    };
    CheckValues(cases, Backslashes);
}

TEST(MySQLLiteralValues, ZeroDateIsTheFirstOfJanuaryOfYear100) {
    // The marker for the zero date is itself a valid day. Code that changes it changes which real
    // date can no longer be written under dtDate and dtDateTime.
    EXPECT_EQ(MyZeroDate, platform::EncodeDate(100, 1, 1));
}

TEST(MySQLLiteralValues, NumbersAndOtherTypes) {
    // 29 digits, far beyond the 17 or so that a double can keep, so a detour through floating
    // point would alter the literal.
    platform::TBcd bcd;
    ASSERT_TRUE(platform::TryStrToBcd(u"-12345678901234567890.123456789", bcd,
                                      platform::TFormatSettings{}));
    // Several rows fix a rounding or a range: 2.75 under an integer type gives 3, currency is
    // scaled by 10000, so -12345 is -1.2345, and the largest unsigned 64-bit value stays unsigned
    // even under dtInt64. A Boolean is 1 or 0 under its own type, but True inside a variant.
    const std::vector<ValueCase> cases = {
        {"Boolean true", dtBool, Variant(true), false, "1"},
        {"Boolean false", dtBool, Variant(false), false, "0"},
        {"Boolean from a number", dtBool, Variant(5), false, "1"},
        {"Int8", dtInt8, Variant(static_cast<signed char>(-128)), false, "-128"},
        {"UInt8", dtUInt8, Variant(static_cast<unsigned char>(255)), false, "255"},
        {"Int16", dtInt16, Variant(short(-32768)), false, "-32768"},
        {"UInt16", dtUInt16, Variant(static_cast<unsigned short>(65535)), false, "65535"},
        {"integer", dtInt32, Variant(-42), false, "-42"},
        {"UInt32", dtUInt32, Variant(4294967295u), false, "4294967295"},
        {"Int64 min", dtInt64, Variant(std::numeric_limits<long long>::min()), false,
         "-9223372036854775808"},
        {"UInt64 max", dtUInt64, Variant(std::numeric_limits<unsigned long long>::max()), false,
         "18446744073709551615"},
        {"float", dtFloat, Variant(1.5), false, "1.5"},
        {"single", dtSingle, Variant(0.25f), false, "0.25"},
        {"extended", dtExtended, Variant(-1e-5), false, "-1e-05"},
        {"currency", dtCurrency, Variant(Currency::FromScaled(-12345)), false, "-1.2345"},
        {"BCD rounds to four decimals", dtBCD, Variant(1.23456), false, "1.2346"},
        {"FMTBCD keeps every digit", dtFMTBCD, platform::VarFMTBcdCreate(bcd), false,
         "-12345678901234567890.123456789"},
        {"FMTBCD of 64 digits", dtFMTBCD,
         Variant(
             platform::StrToBcd(u"-1234567890123456789012345678901234567890.123456789012345678901"
                                u"234",
                                platform::TFormatSettings{})),
         false, "-1234567890123456789012345678901234567890.123456789012345678901234"},
        {"FMTBCD zero with places", dtFMTBCD,
         Variant(platform::StrToBcd(u"-0.000", platform::TFormatSettings{})), false, "0"},
        {"FMTBCD below one", dtFMTBCD,
         Variant(platform::StrToBcd(u"-0.0050", platform::TFormatSettings{})), false, "-0.005"},
        {"FMTBCD with trailing zeros", dtFMTBCD,
         Variant(platform::StrToBcd(u"100.00", platform::TFormatSettings{})), false, "100"},
        {"number text under a float type", dtFloat, Variant(u"2.75"), false, "2.75"},
        {"GUID text is quoted", dtGuid, Variant(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), false,
         "'{6F9619FF-8B86-D011-B42D-00C04FC964FF}'"},
        {"number text under an integer type", dtInt32, Variant(u"-17"), false, "-17"},
        {"text beyond the signed range under an integer type", dtUInt64,
         Variant(u"18446744073709551615"), false, "18446744073709551615"},
        {"float under an integer type", dtInt64, Variant(2.75), false, "3"},
        {"Boolean under an integer type", dtInt8, Variant(true), false, "1"},
        {"UInt64 beyond the signed range under a signed type", dtInt64,
         Variant(std::numeric_limits<unsigned long long>::max()), false, "18446744073709551615"},
        {"variant holding a date", dtVariant, DateTime(2020, 1, 2, 3, 4, 5), false,
         "'2020-01-02 03:04:05'"},
        {"variant holding a number", dtVariant, Variant(2.5), false, "2.5"},
        {"variant holding a Boolean", dtVariant, Variant(true), false, "True"},
    };
    CheckValues(cases, Backslashes);
}

// A double is written as the shortest text that reads back as the same double: 15 digits
// would lose the last bits, so that a key compare on a DOUBLE column found no row.
TEST(MySQLLiteralNumbers, DoublesAreTheShortestTextThatReadsBackEqual) {
    struct Case {
        uint16_t dataType;
        Variant value;
        const char* expected;
        double readBack;  // what the text must parse to
    };
    const double third = 1.0 / 3.0;
    // 123456789012345678 has no exact double; its shortest text ends in 680 and still parses to
    // the same value. A float cannot hold 16777217, which is 2 to the 24th plus 1, so the literal
    // says 16777216. Under dtSingle a double is narrowed first, hence the same digits for 0.1 and
    // 0.1f.
    const Case cases[] = {
        {dtFloat, Variant(0.1 + 0.2), "0.30000000000000004", 0.1 + 0.2},
        {dtFloat, Variant(1e308), "1e+308", 1e308},
        {dtFloat, Variant(third), "0.3333333333333333", third},
        {dtFloat, Variant(std::numeric_limits<double>::max()), "1.7976931348623157e+308",
         std::numeric_limits<double>::max()},
        {dtFloat, Variant(std::numeric_limits<double>::denorm_min()), "5e-324",
         std::numeric_limits<double>::denorm_min()},
        {dtFloat, Variant(-123456789012345678.0), "-123456789012345680", -123456789012345678.0},
        {dtExtended, Variant(0.1), "0.1", 0.1},
        {dtVariant, Variant(2.0 / 3.0), "0.6666666666666666", 2.0 / 3.0},
        // A single is compared as the double it widens to.
        {dtSingle, Variant(0.1f), "0.10000000149011612", double(0.1f)},
        {dtSingle, Variant(0.1), "0.10000000149011612", double(0.1f)},
        {dtSingle, Variant(16777217.0f), "16777216", 16777216.0},
    };
    for (const Case& c : cases) {
        const std::string text = Literal(c.dataType, c.value);
        EXPECT_EQ(text, c.expected);
        // Exact comparison, with no tolerance: the parsed text has to give back the same double.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.readBack) << text;
        EXPECT_EQ(WideLiteral(c.dataType, c.value), platform::Utf8ToUtf16(c.expected));
    }
}

TEST(MySQLLiteralValues, CommaLocaleStillWritesADecimalPoint) {
    // Replaces the process-wide decimal separator until the end of the test. Number texts such as
    // 1,5 are now read with the comma, while the literals must keep the point, because a comma
    // would separate two SQL values.
    platform::Restore comma(platform::FormatSettings().DecimalSeparator, u',');
    const std::vector<ValueCase> cases = {
        {"float", dtFloat, Variant(1.5), false, "1.5"},
        {"single", dtSingle, Variant(-0.5f), false, "-0.5"},
        {"currency", dtCurrency, Variant(Currency::FromScaled(15000)), false, "1.5"},
        {"BCD", dtBCD, Variant(1.5), false, "1.5"},
        {"FMTBCD", dtFMTBCD, platform::VarFMTBcdCreate(u"1,5", 10, 2), false, "1.5"},
        {"number text", dtFloat, Variant(u"1,5"), false, "1.5"},
        {"variant float", dtVariant, Variant(1.5), false, "1.5"},
        {"text keeps its comma", dtWStr, Variant(u"1,5"), false, "'1,5'"},
    };
    CheckValues(cases, Backslashes);
}

TEST(MySQLLiteralValues, ValuesWithoutALiteralAreRefused) {
    struct Case {
        const char* what;
        uint16_t dataType;
        Variant value;
    };
    // Day 2958465 is the last of year 9999, so 3.0e6 lies beyond it. Exceptions are caught by
    // their common base, since the reasons differ: no finite number, no date, or a value outside
    // the type's range.
    const Case cases[] = {
        {"NaN", dtFloat, Variant(std::nan(""))},
        {"infinity", dtFloat, Variant(std::numeric_limits<double>::infinity())},
        {"-infinity", dtVariant, Variant(-std::numeric_limits<double>::infinity())},
        {"text that is no number", dtFloat, Variant(u"1; DROP TABLE t")},
        {"date after 9999", dtDateTime, Variant::FromDateTime(3.0e6)},
        {"date far out", dtDate, Variant::FromDateTime(1.0e12)},
        {"time far out", dtTime, Variant::FromDateTime(std::nan(""))},
        {"text that is no date", dtDate, Variant(u"yesterday")},
        {"BCD beyond currency", dtBCD, Variant(1e300)},
        {"NaN single", dtSingle, Variant(std::nanf(""))},
        {"infinite single", dtSingle, Variant(-std::numeric_limits<float>::infinity())},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(Literal(c.dataType, c.value), platform::Exception) << c.what;
        EXPECT_THROW(WideLiteral(c.dataType, c.value), platform::Exception) << c.what;
    }
}

// An integer type takes only a number: any other text raises the conversion error instead
// of reaching the SQL, quoted or not.
TEST(MySQLLiteralValues, IntegerTypesRefuseTextThatIsNoNumber) {
    // The empty text is among the refused ones: it does not count as zero. Signed and unsigned
    // types of several widths behave alike.
    for (const uint16_t dataType : {dtInt8, dtInt32, dtInt64, dtUInt16, dtUInt64}) {
        for (const char16_t* text : {u"1 OR 1=1", u"1'); DROP TABLE t; --", u"", u"abc"}) {
            EXPECT_THROW(Literal(dataType, Variant(text)), platform::EVariantTypeCastError)
                << dataType << " " << platform::Utf16ToUtf8(text);
            EXPECT_THROW(WideLiteral(dataType, Variant(text), true),
                         platform::EVariantTypeCastError);
        }
    }
    // This text is a number, but too large for 64 bits, so it raises the overflow error and not
    // the cast error.
    EXPECT_THROW(Literal(dtInt64, Variant(u"1e30")), platform::EVariantOverflowError);
    EXPECT_THROW(Literal(dtInt32, Variant(std::nan(""))), platform::EVariantTypeCastError);
}

// ---- BLOBs ---------------------------------------------------------------------------------

struct BlobReleaser {
    // Blobs count their references, so the owner gives up its one reference instead of deleting
    // the object; a variant may still hold another.
    void operator()(TBlob* blob) const { TSharedObject::Release(blob); }
};
using BlobPtr = std::unique_ptr<TBlob, BlobReleaser>;

// Returns a blob of either class holding a copy of the bytes, together with the one reference that
// the caller owns.
BlobPtr MakeBlob(const std::string& bytes, bool compressed = false, bool unicode = false) {
    BlobPtr blob(compressed ? new TCompressedBlob(unicode) : new TBlob(unicode));
    blob->SetAsBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return blob;
}

// Compressible bytes that need escapes and are not ASCII.
std::string Pattern(size_t size) {
    std::string bytes;
    // The literal's own fifth byte is a NUL, which index 4 picks on purpose. The five bytes
    // repeat, so 100 of them compress well, and they include a quote, a NUL and a byte above
    // ASCII.
    for (size_t i = 0; i < size; ++i) bytes += "ab'\xE9\0"[i % 5];
    return bytes;
}

// The bytes between the quotes of a literal, unescaped.
std::string Unescape(const std::string& literal) {
    EXPECT_GE(literal.size(), 2u);
    std::string out;
    // Starts after the opening quote and stops before the closing one.
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
        if (literal[i] != '\\') {
            out += literal[i];
            continue;
        }
        // Steps over the backslash to the character it escapes. Four letters stand for control
        // characters; anything else, such as a quote or a second backslash, stands for itself.
        const char c = literal[++i];
        out += c == '0' ? '\0' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == 'Z' ? '\x1A' : c;
    }
    return out;
}

// Gives the stored bytes to a compressed blob, which recognizes them by their header and unpacks
// them when its bytes are read. The data are thus recovered by the class that reads such columns
// and not by a decoder of the test.
std::string Uncompressed(const std::string& stored) {
    BlobPtr blob = MakeBlob(stored, true);
    EXPECT_TRUE(static_cast<TCompressedBlob*>(blob.get())->GetCompressed());
    const std::vector<uint8_t> bytes = blob->GetAsBytes();
    return std::string(bytes.begin(), bytes.end());
}

bool HasStoredHeader(const std::string& bytes) {
    // Longer than the header, so that at least one byte of packed data follows, and starting with
    // the 16 bytes of the marker.
    return bytes.size() > size_t(TCompressedBlobData::HeaderSize) &&
           bytes.compare(0, 16, reinterpret_cast<const char*>(TCompressedBlobData::Marker), 16) ==
               0;
}

TEST(MySQLLiteralBlob, CompressBlobWritesTheStoredFormAboveFiftyBytes) {
    struct Case {
        const char* what;
        uint16_t dataType;
        size_t size;
        bool compressedClass;
        bool unicode;
        bool storedForm;
    };
    // Text types with UseUnicode on: stored bytes are never converted all the same.
    const Case cases[] = {
        {"plain 100 bytes", dtMemo, 100, false, false, true},
        {"plain 50 bytes", dtBlob, 50, false, false, false},
        {"plain 51 bytes", dtBlob, 51, false, false, true},
        {"compressed class 100 bytes", dtMemo, 100, true, false, true},
        {"compressed class 50 bytes", dtBlob, 50, true, false, false},
        {"Unicode 100 bytes", dtWideMemo, 100, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = Pattern(c.size);
        BlobPtr blob = MakeBlob(data, c.compressedClass, c.unicode);
        // The last argument asks for compression, the third turns Unicode on. A conversion to
        // UTF-8 would change the packed bytes and make them unreadable.
        const std::string literal =
            Literal(c.dataType, blob->ToVariant(), true, Backslashes, false, true);
        const std::string written = Unescape(literal);
        EXPECT_EQ(HasStoredHeader(written), c.storedForm);
        if (c.storedForm) {
            EXPECT_EQ(Uncompressed(written), data);
            EXPECT_LT(written.size(), data.size());
        } else {
            EXPECT_EQ(written, data);
        }
        // Packing must work on a copy: the blob still returns its data, and with the temporary
        // variant gone, its reference count is back at one.
        const std::vector<uint8_t> after = blob->GetAsBytes();
        EXPECT_EQ(std::string(after.begin(), after.end()), data) << "the value stays the same";
        EXPECT_EQ(blob->GetRefCount(), 1);
    }
}

TEST(MySQLLiteralBlob, CompressedBlobWithoutCompressBlobIsWrittenPlain) {
    const std::string data = Pattern(200);
    BlobPtr blob = MakeBlob(data, true);
    // Packs the data in memory. Since the literal is written without the compress option, they
    // have to be unpacked for it.
    static_cast<TCompressedBlob*>(blob.get())->SetCompressed(true);
    ASSERT_TRUE(static_cast<TCompressedBlob*>(blob.get())->GetCompressed());
    EXPECT_EQ(Unescape(Literal(dtBlob, blob->ToVariant())), data);
    EXPECT_EQ(Unescape(Literal(dtBlob, blob->ToVariant(), true)), data);
}

TEST(MySQLLiteralBlob, IncompressibleDataStayPlain) {
    std::string data;
    uint32_t state = 12345;
    // 300 bytes are well over the size border, so what keeps them plain is that packing does not
    // make them smaller. The generator wraps in 32 bits and uses its top byte, as the low bits
    // repeat in short cycles.
    for (int i = 0; i < 300; ++i) {
        state = state * 1103515245u + 12345u;
        data += char(state >> 24);
    }
    BlobPtr blob = MakeBlob(data);
    EXPECT_EQ(Unescape(Literal(dtBlob, blob->ToVariant(), false, Backslashes, false, true)), data);
}

TEST(MySQLLiteralBlob, TextBlobsAreEncodedAndByteBlobsAreNot) {
    BlobPtr empty = MakeBlob("");
    EXPECT_EQ(Literal(dtBlob, empty->ToVariant()), "''");
    EXPECT_EQ(WideLiteral(dtBlob, empty->ToVariant()), u"''");

    BlobPtr wide(new TBlob(true));
    wide->SetAsWideString(u"\u00E9'\u4E2D");
    EXPECT_EQ(Literal(dtWideMemo, wide->ToVariant(), true), "'\xC3\xA9\\'\xE4\xB8\xAD'");
    EXPECT_EQ(Literal(dtWideMemo, wide->ToVariant(), false), "'\xC3\xA9\\'\xE4\xB8\xAD'")
        << "8-bit mode on a UTF-8 session: the session's bytes";
    // On a latin1 session the same blob is written in the code page, so the character without a
    // place there becomes a question mark.
    EXPECT_EQ(Literal(dtWideMemo, wide->ToVariant(), false, Latin1Session), "'\xE9\\'?'");
    EXPECT_EQ(WideLiteral(dtWideMemo, wide->ToVariant(), true), u"'\u00E9\\'\u4E2D'");

    // One blob, read differently by data type: under dtMemo byte E9 is the letter é and is
    // converted when Unicode is on; under dtBlob it stays a byte, in hexadecimal for the UTF-16
    // builder.
    BlobPtr memo = MakeBlob("\xE9\n");
    EXPECT_EQ(Literal(dtMemo, memo->ToVariant(), true), "'\xC3\xA9\\n'");
    EXPECT_EQ(Literal(dtMemo, memo->ToVariant(), false), "'\xE9\\n'");
    EXPECT_EQ(Literal(dtBlob, memo->ToVariant(), true), "'\xE9\\n'");
    EXPECT_EQ(WideLiteral(dtBlob, memo->ToVariant(), true), u"X'E90A'");
    EXPECT_EQ(WideLiteral(dtMemo, memo->ToVariant(), true), u"'\u00E9\\n'");
    EXPECT_EQ(WideLiteral(dtMemo, memo->ToVariant(), false), u"'\u00E9\\n'")
        << "a memo is text, whatever the encoding";

    // This function takes no data type; the memo's 8-bit content is treated as text and converted.
    EXPECT_EQ(QuotedValueText(Backslashes, memo->ToVariant(), true, false), "'\xC3\xA9\\n'");
    EXPECT_EQ(QuotedValueText(NoBackslashes, Variant(u"it's"), false, false), "'it''s'");
}

TEST(MySQLLiteralBlob, AnObjectThatIsNoBlobIsRefused) {
    // A shared object like a blob, but of no blob class. It can travel in a variant, so the writer
    // has to check what it finds there.
    struct Other : TSharedObject {};
    Other* other = new Other();
    // Releases the object also if the assertion throws or returns early.
    platform::ScopeExit release([other] { TSharedObject::Release(other); });
    EXPECT_THROW(Literal(dtBlob, other->ToVariant()), platform::EConvertError);
}

// ---- a column's writer against the general path ------------------------------------------

// What one literal came to: its text, or the message of what it raised.
std::string Outcome(const std::function<void(AnsiStringBuilder&)>& write) {
    // Turns a raised exception into text as well, so that two writers can be compared even where
    // both fail. Whatever was appended before the exception is dropped.
    AnsiStringBuilder builder;
    builder.Append("x=");
    try {
        write(builder);
    } catch (const platform::Exception& e) {
        return "raised: " + platform::Utf16ToUtf8(e.Message());
    }
    return Printable(builder.ToString().substr(2));
}

// Seeded random values of a column: mostly of the variant type its first value has, with
// NULLs, extremes and now and then a value of another type among them.
class ColumnValues {
public:
    // Pick draws from fRandom, which works because fRandom is declared before fUsualKind and so is
    // seeded first. Reversing the two members would use the generator before it exists.
    explicit ColumnValues(uint32_t seed) : fRandom(seed), fUsualKind(Pick(9)) {}

    // Gives 0 to count - 1; the count must be at least 1.
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(fRandom); }
    int64_t Int64() {
        static constexpr int64_t Extremes[] = {0,
                                               -1,
                                               1,
                                               std::numeric_limits<int64_t>::min(),
                                               std::numeric_limits<int64_t>::max(),
                                               std::numeric_limits<int32_t>::min()};
        // One value in eight is an extreme. The others reach five thousand million either way,
        // beyond 32 bits, so the narrower casts in Integer wrap to values all over their range.
        if (Pick(8) == 0) return Extremes[Pick(int(std::size(Extremes)))];
        return std::uniform_int_distribution<int64_t>(-5'000'000'000, 5'000'000'000)(fRandom);
    }

    Variant Integer() {
        const int64_t v = Int64();
        // One time in ten the kind is drawn anew, possibly the usual one again. The other nine
        // follow the column's usual kind, which is what the writer is tuned for.
        switch (Pick(10) == 0 ? Pick(9) : fUsualKind) {
            case 0:
                return Variant((signed char)v);
            case 1:
                return Variant((unsigned char)v);
            case 2:
                return Variant(short(v));
            case 3:
                return Variant((unsigned short)v);
            case 4:
                return Variant(unsigned(v));
            case 5:
                return Variant((long long)v);
            case 6:
                return Variant(v % 2 == 0);  // a boolean takes the general path
            case 7:
                return Variant((unsigned long long)v);
            default:
                return Variant(int(v));
        }
    }

    Variant Decimal() {
        // Five of the forty draws are special values; the remaining 35 take the ordinary decimal
        // built at the end.
        switch (Pick(40)) {
            case 0:
                return Variant(double(Int64()) / 100);
            case 1:
                return Variant(Currency::FromScaled(Int64() % 1'000'000'000'000));
            case 2: {  // a nibble beyond 9: both paths raise
                platform::TBcd bcd = platform::StrToBcd(u"12.5");
                // Setting these two bits makes the low digit of the byte 12 to 15, whatever it
                // was.
                bcd.Fraction[Pick(2)] |= 0x0C;
                return Variant(bcd);
            }
            case 4: {  // leading zeros and an odd count of digits, as no parse leaves them
                platform::TBcd bcd;
                // An odd count from 1 to 15. The top bit of the next field is the sign, the lower
                // bits are the decimal places, from none to all digits.
                bcd.Precision = uint8_t(1 + 2 * Pick(8));
                bcd.SignSpecialPlaces =
                    uint8_t((Pick(2) == 0 ? 0x80 : 0) | Pick(bcd.Precision + 1));
                // Digits up to the middle stay zero and the later ones are random: with a
                // precision of 7, digits 0 to 3 are zero and 4 to 6 drawn. Two digits share a
                // byte, the even index in its upper half. Precision 1 leaves just a zero, perhaps
                // with a sign.
                for (int i = 0; i < bcd.Precision; ++i)
                    if (i > bcd.Precision / 2)
                        bcd.Fraction[i / 2] |= uint8_t(Pick(10) << (i % 2 == 0 ? 4 : 0));
                return Variant(bcd);
            }
            case 3: {  // more digits than a decimal holds
                platform::TBcd bcd = platform::StrToBcd(u"1");
                // One more than the 64 digits a BCD value can have, with the stored digits
                // untouched.
                bcd.Precision = 65;
                return Variant(bcd);
            }
            default:
                break;
        }
        std::string digits;
        // Up to 18 digits three times in four, otherwise up to 64, so both short and very long
        // decimals occur.
        const int count = 1 + Pick(Pick(4) == 0 ? 64 : 18);
        for (int i = 0; i < count; ++i) digits += char('0' + (Pick(3) == 0 ? 0 : Pick(10)));
        const int places = Pick(std::min(count, 30) + 1);
        // Counts from the right: "12345" with 2 places becomes "123.45"; with none, nothing is
        // inserted. If all digits are places, the next line puts a zero before the point.
        digits.insert(digits.size() - size_t(places), places > 0 ? "." : "");
        if (places == count) digits.insert(0, "0");
        if (Pick(3) == 0) digits.insert(0, "-");
        return Variant(platform::StrToBcd(platform::Utf8ToUtf16(digits)));
    }

    // Runs of the same day, as rows often have, and days far apart.
    Variant Date() {
        switch (Pick(30)) {
            case 0:
                return Variant::FromDateTime(MyZeroDate);
            case 1:
                // A tiny fraction of a second before the year 10000, so rounding up would leave
                // the range that can be written.
                return Variant::FromDateTime(platform::EncodeDate(9999, 12, 31) + 0.9999999999);
            case 2:
                // Before 1899 the time is counted away from zero, so this is still 1 January of
                // year 1, at 09:36, and not the day before.
                return Variant::FromDateTime(platform::EncodeDate(1, 1, 1) - 0.4);
            case 3:
                return Variant::FromDateTime(platform::EncodeDate(10000 - 1, 12, 31) + 1.5);
            case 4:
                return Variant::FromDateTime(std::numeric_limits<double>::infinity());
            case 5:
                return Variant(fDay + 0.25);  // a double takes the general path
            case 6:
                return Variant::FromDateTime(fDay - 0.5);  // before 1899 it counts back
            default:
                break;
        }
        // Seven times in eight the day of the value before is kept, so a writer that reuses a
        // formatted day is tested on repeats as well as on changes. A new day lies between
        // 0001-01-01 and 9999-12-31.
        if (Pick(8) == 0)
            fDay = double(std::uniform_int_distribution<int>(-693593, 2958465)(fRandom));
        // Milliseconds, whole seconds and values a hair below the next second or day.
        const double msecs = Pick(3) == 0   ? double(Pick(86400) * 1000)
                             : Pick(4) == 0 ? 86400000.0 - 0.4
                                            : double(Pick(86400000));
        // Adding 1e-9 of a day, about 0.09 milliseconds, gives a time that is no whole number of
        // milliseconds.
        const double time =
            Pick(5) == 0 ? msecs / platform::MSecsPerDay + 1e-9 : msecs / platform::MSecsPerDay;
        // On a negative day the time is subtracted, since the fraction counts forward in time
        // whatever the sign of the day.
        return Variant::FromDateTime(fDay < 0 ? fDay - time : fDay + time);
    }

    Variant Text() {
        // Holds characters at the borders of the UTF-8 lengths, such as U+07FF and U+0800, and
        // both halves of a pair on their own. Put side by side, the two halves become one valid
        // character, U+1F600.
        static const char16_t* const Pieces[] = {
            u"a",
            u"Z",
            u"7",
            u" ",
            u"'",
            u"\\",
            u"\"",
            u"\n",
            u"\r",
            u"\x1A",
            u"\x01",
            u"\x7F",
            u"\u00E9",
            u"\u07FF",
            u"\u0800",
            u"\u4E2D",
            u"\uFFFF",
            u"\U0001F600",
            u"\U00010000",
            u"\U0010FFFF",
            u"\xD83D",
            u"\xDE00",
            u"plain words ",
        };
        switch (Pick(40)) {
            case 0:
                return Variant(AnsiString("8-bit 'text'"));  // the general path
            case 1:
                return Variant(Int64());
            case 2:
                return Variant(String(4096 + Pick(2), u'\u00E9'));  // long: blocks
            default:
                break;
        }
        String text;
        const int count = Pick(4) == 0 ? Pick(3) : Pick(40);
        // The pieces are NUL-terminated and cannot contain a NUL, so each third one gets it in
        // front. The first piece is among these, and half of the texts lose that leading NUL again
        // below.
        for (int i = 0; i < count; ++i)
            text += i % 3 == 0 ? String(1, u'\0') + Pieces[Pick(int(std::size(Pieces)))]
                               : String(Pieces[Pick(int(std::size(Pieces)))]);
        if (Pick(2) == 0) text.erase(0, 1);
        return Pick(10) == 0 ? Variant::FromOleStr(text) : Variant(text);
    }

private:
    std::mt19937 fRandom;
    int fUsualKind;  // the kind of integer most values of the column are
    double fDay = 45000;
};

struct WriterColumn {
    uint16_t dataType;
    // A pointer to the generator method for this column, called on the ColumnValues object with
    // the .* operator.
    Variant (ColumnValues::*next)();
};

// A column's writer decides once what its values usually are and writes those without the
// general dispatch: every literal it writes, or what it raises, is the general path's, over
// random values of every kind, NULLs and values of another kind among them, in every mode.
TEST(MySQLLiteralColumnWriter, EveryLiteralIsTheGeneralPaths) {
    // Types and generators are crossed on purpose: decimals also go to dtFloat and dtCurrency, and
    // texts to dtBlob, so the writer meets values that are not of its type's own kind.
    const WriterColumn columns[] = {
        {dtInt8, &ColumnValues::Integer},   {dtInt32, &ColumnValues::Integer},
        {dtInt64, &ColumnValues::Integer},  {dtUInt8, &ColumnValues::Integer},
        {dtUInt64, &ColumnValues::Integer}, {dtFMTBCD, &ColumnValues::Decimal},
        {dtFloat, &ColumnValues::Decimal},  {dtCurrency, &ColumnValues::Decimal},
        {dtBCD, &ColumnValues::Decimal},    {dtDate, &ColumnValues::Date},
        {dtDateTime, &ColumnValues::Date},  {dtSQLTimeStamp, &ColumnValues::Date},
        {dtWStr, &ColumnValues::Text},      {dtAStr, &ColumnValues::Text},
        {dtMemo, &ColumnValues::Text},      {dtWideMemo, &ColumnValues::Text},
        {dtExtWStr, &ColumnValues::Text},   {dtBlob, &ColumnValues::Text},
    };
    const TMyLiteralSettings sessions[] = {Backslashes, NoBackslashes, Latin1Session};
    constexpr int Rows = 600;
    uint32_t seed = 61;
    for (const WriterColumn& column : columns) {
        for (const TMyLiteralSettings& settings : sessions) {
            for (const bool useUnicode : {true, false}) {
                SCOPED_TRACE("data type " + std::to_string(column.dataType) + ", " +
                             platform::Utf16ToUtf8(String(settings.FUsedCharset)) +
                             (settings.FNeedBackslashes ? "" : " without backslashes") +
                             (useUnicode ? ", Unicode" : ""));
                // Each combination of type, session and mode has its own seed, counted up from the
                // one before. The seed in a failure message is enough to draw the same rows again.
                ColumnValues values(++seed);
                // One writer serves all 600 rows, including those that raise, so a failed row must
                // not affect the literals after it.
                const TMyColumnLiteralWriter writer(settings, column.dataType, useUnicode, false);
                for (int row = 0; row < Rows; ++row) {
                    const bool isNull = values.Pick(15) == 0;
                    // A null variant consumes no value from the generator; the flag drawn above
                    // may come with a real value, which then has to be ignored.
                    const Variant value =
                        values.Pick(20) == 0 ? Variant::Null() : (values.*column.next)();
                    const std::string general = Outcome([&](AnsiStringBuilder& builder) {
                        AppendValueToSQL(settings, builder, column.dataType, value, isNull,
                                         useUnicode, false);
                    });
                    const std::string written = Outcome(
                        [&](AnsiStringBuilder& builder) { writer.Append(builder, value, isNull); });
                    // Compares texts and error messages alike, and stops at the first difference.
                    ASSERT_EQ(written, general) << "row " << row << " (seed " << seed << ")";
                }
            }
        }
    }
}

}  // namespace
}  // namespace dal
