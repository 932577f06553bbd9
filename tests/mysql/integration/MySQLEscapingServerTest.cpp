// Strings escaped by the MySQL connection and selected back by the test server: in each
// backslash mode of the session, whatever bytes or characters they hold, they come back equal.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DriverConnection.h"
#include "mysql/MyClasses.h"
#include "platform/TestSwitches.h"
#include "platform/TextConvert.h"
#include "support/TestServer.h"

namespace {

using platform::AnsiString;
using platform::String;

// A connection whose backslash mode follows the session's sql_mode.
class ModeConnection : public dal::TMySQLConnection {
    PLATFORM_CLASS(ModeConnection, dal::TMySQLConnection)

    // Sets sql_mode with or without NO_BACKSLASH_ESCAPES; CheckBackslashes reads it back.
    void UseBackslashes(bool value) {
        driver_test::QueryValue(*this, value ? "SET SESSION sql_mode = 'STRICT_ALL_TABLES'"
                                             : "SET SESSION sql_mode = "
                                               "'STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES'");
        SetProp(dal::prCheckBackslashes, false);
        SetProp(dal::prCheckBackslashes, true);
        EXPECT_EQ(FNeedBackslashes, value);
    }
};

std::unique_ptr<ModeConnection> Open(const testsupport::TestServer& server, bool useUnicode,
                                     const char16_t* charset, bool backslashes) {
    auto c = driver_test::NewDriverConnection<ModeConnection>(server);
    c->SetProp(dal::prUseUnicode, useUnicode);
    c->SetProp(dal::prCharset, String(charset));
    c->Connect(u"");
    c->UseBackslashes(backslashes);
    return c;
}

// Every column of the single row of a query, as bytes; empty when the query fails.
std::vector<std::string> SelectRow(dal::TMySQLConnection& c, const std::string& sql) {
    std::vector<driver_test::Row> rows = driver_test::QueryRows(c, sql);
    return rows.empty() ? std::vector<std::string>() : std::move(rows[0]);
}

std::string Hex(const std::string& bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        out += Digits[c >> 4];
        out += Digits[c & 0x0F];
    }
    return out;
}

// The seed of a property run: QV_TEST_SEED when set, else a new one each run.
uint32_t PropertySeed() {
    if (const char* seed = std::getenv("QV_TEST_SEED"))
        return uint32_t(std::strtoul(seed, nullptr, 10));
    return std::random_device()();
}

constexpr int StringsPerMode = 2000;
constexpr int StringsPerSelect = 100;
constexpr int MaxLength = 300;

// Characters that the escaping treats apart, drawn often.
constexpr char16_t Special[] = {u'\'', u'\\', u'"', 0, 0x1A, u'\n', u'\r'};

// Bytes 0-255, the special ones frequent.
std::string RandomBytes(std::mt19937& random) {
    std::string bytes(std::uniform_int_distribution<int>(0, MaxLength)(random), '\0');
    for (char& b : bytes) {
        if (std::uniform_int_distribution<int>(0, 2)(random) == 0)
            b = char(
                Special[std::uniform_int_distribution<size_t>(0, std::size(Special) - 1)(random)]);
        else
            b = char(std::uniform_int_distribution<int>(0, 255)(random));
    }
    return bytes;
}

// Valid UTF-16: specials, ASCII, the rest of the basic plane and surrogate pairs.
String RandomText(std::mt19937& random) {
    const int length = std::uniform_int_distribution<int>(0, MaxLength)(random);
    String text;
    while (int(text.size()) < length) {
        switch (std::uniform_int_distribution<int>(0, 3)(random)) {
            case 0:
                text += Special[std::uniform_int_distribution<size_t>(
                    0, std::size(Special) - 1)(random)];
                break;
            case 1:
                text += char16_t(std::uniform_int_distribution<int>(0x20, 0x7E)(random));
                break;
            case 2: {
                // Below or above the surrogates.
                char16_t c = char16_t(std::uniform_int_distribution<int>(0x80, 0xF7FF)(random));
                if (c >= 0xD800) c = char16_t(c + 0x800);
                text += c;
                break;
            }
            default: {
                const char32_t code =
                    std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(random);
                text += char16_t(0xD800 + ((code - 0x10000) >> 10));
                text += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
            }
        }
    }
    return text;
}

class MySQLEscapingProperty : public testing::TestWithParam<bool> {};

std::string ModeName(const testing::TestParamInfo<bool>& info) {
    return info.param ? "BackslashEscapes" : "NoBackslashEscapes";
}

// Random byte strings escaped by EscapeAndQuoteStr in a latin1 session select back as the same
// bytes.
TEST_P(MySQLEscapingProperty, RandomBytesSelectBackEqual) {
    REQUIRE_TEST_SERVER(server);
    auto c = Open(*server, false, u"latin1", GetParam());
    ASSERT_EQ(c->GetUsedCharset(), u"latin1");
    const uint32_t seed = PropertySeed();
    std::mt19937 random(seed);
    for (int done = 0; done < StringsPerMode; done += StringsPerSelect) {
        std::vector<std::string> inputs;
        std::string sql = "SELECT ";
        for (int i = 0; i < StringsPerSelect; ++i) {
            inputs.push_back(RandomBytes(random));
            if (i > 0) sql += ", ";
            sql += c->EscapeAndQuoteStr(inputs.back(), int(inputs.back().size()));
            sql += " AS c" + std::to_string(i);
        }
        const std::vector<std::string> back = SelectRow(*c, sql);
        ASSERT_EQ(back.size(), inputs.size()) << "seed " << seed;
        for (size_t i = 0; i < inputs.size(); ++i)
            ASSERT_EQ(Hex(back[i]), Hex(inputs[i])) << "seed " << seed << ", string " << done + i;
    }
}

// Random UTF-16 strings escaped by EscapeAndQuoteWideStr and sent as UTF-8 in a utf8mb4
// session select back as the same characters.
TEST_P(MySQLEscapingProperty, RandomUTF16TextSelectsBackEqual) {
    REQUIRE_TEST_SERVER(server);
    auto c = Open(*server, true, u"utf8mb4", GetParam());
    ASSERT_EQ(c->GetUsedCharset(), u"utf8mb4");
    const uint32_t seed = PropertySeed();
    std::mt19937 random(seed);
    for (int done = 0; done < StringsPerMode; done += StringsPerSelect) {
        std::vector<String> inputs;
        String sql = u"SELECT ";
        for (int i = 0; i < StringsPerSelect; ++i) {
            inputs.push_back(RandomText(random));
            if (i > 0) sql += u", ";
            sql += c->EscapeAndQuoteWideStr(inputs.back(), int(inputs.back().size()));
            sql += u" AS c" + platform::Utf8ToUtf16(std::to_string(i));
        }
        const std::vector<std::string> back = SelectRow(*c, platform::Utf16ToUtf8(sql));
        ASSERT_EQ(back.size(), inputs.size()) << "seed " << seed;
        for (size_t i = 0; i < inputs.size(); ++i)
            ASSERT_EQ(Hex(back[i]), Hex(platform::Utf16ToUtf8(inputs[i])))
                << "seed " << seed << ", string " << done + i;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, MySQLEscapingProperty, testing::Bool(), ModeName);

// In a euckr session the server pairs a lead byte with a following trail byte only: a quote or
// backslash after a lead byte is escaped on its own and never ends the literal.
TEST(MySQLEscapingServer, EucKrLeadByteBeforeAQuoteStaysInTheLiteral) {
    REQUIRE_TEST_SERVER(server);
    auto codePage = qvtest::ScopedCodePage(949);
    auto c = Open(*server, false, u"euckr", true);
    ASSERT_EQ(c->GetUsedCharset(), u"euckr");
    for (const std::string bytes : {"\xB0'", "\xB0\\",
                                    "\xB0"
                                    "A'",
                                    "\xB0\xA1'", "\xB0\xB0'", "'\xB0",
                                    "\xB0"
                                    "0'",
                                    "\xC7\xD1\xB0'\xB1\xDB"}) {
        const AnsiString literal = c->EscapeAndQuoteStr(bytes, int(bytes.size()));
        const std::vector<std::string> back = SelectRow(*c, "SELECT HEX(" + literal + ")");
        ASSERT_EQ(back.size(), 1u) << Hex(bytes);
        EXPECT_EQ(back[0], Hex(bytes));
    }
}

}  // namespace
