// Connection strings of the MySQL connection component: what a text sets, how the settings
// read back, which texts are refused (keeping the previous settings), and values that hold
// separators, quotes, comment marks and blanks surviving the way through a text.

#include <gtest/gtest.h>

#include <memory>

#include "components/access/CRConnectionString.h"
#include "components/mysql/ZoViridi.h"
#include "platform/TextConvert.h"

namespace dal::test {
namespace {

using platform::Utf16ToUtf8;

// The unique_ptr takes ownership of the raw pointer that Create returns, so each test starts with
// a connection of its own at default settings.
std::unique_ptr<TMyConnection> NewConnection() {
    return std::unique_ptr<TMyConnection>(platform::Create<TMyConnection>());
}

// Returns the text of the platform::Exception that the action raises; other exception types pass
// through. When nothing is raised, the placeholder cannot match an expected message, so a text
// wrongly accepted shows up as a failed comparison.
std::string Message(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return Utf16ToUtf8(e.Message());
    }
    return "(no error)";
}

struct ReadCase {
    const char* name;
    const char16_t* text;
    // Often differs from the text assigned: keys come back under one fixed name and in a fixed
    // order, and settings at their default are left out.
    const char16_t* readBack;  // the connection string after the assignment
};

void PrintTo(const ReadCase& k, std::ostream* os) {
    *os << k.name;
}

class ConnectStringRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ConnectStringRead, SetsTheSettingsThatReadBackAs) {
    auto c = NewConnection();
    c->SetConnectString(GetParam().text);
    // Both sides are converted to UTF-8 so that a failure prints readable text.
    EXPECT_EQ(Utf16ToUtf8(c->GetConnectString()), Utf16ToUtf8(GetParam().readBack));
}

// In "Server;Port=3307" the name has no equals sign, so the whole next segment becomes its value:
// the server is "Port=3307" and the port keeps its default. Two synonyms, as in "Server=a;Host=b",
// are both applied and the later one wins. An unknown protocol name is not refused but falls back
// to the default, which is then not written.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConnectStringRead,
    testing::Values(ReadCase{"Empty", u"", u""},
                    ReadCase{"KeysIgnoreCaseAndBlanksAroundGo",
                             u"data source = srv ; user id =  u  ; PWD=\"a;b\"",
                             u"User ID=u;Password=\"a;b\";Data Source=srv"},
                    ReadCase{"TwoSynonymsApplyInTextOrder", u"Server=a;Host=b", u"Data Source=b"},
                    ReadCase{"SingleQuotesStayPartOfTheValue", u"PWD='x'", u"Password=\"'x'\""},
                    ReadCase{"PersistSecurityInfoIsAcceptedAndIgnored",
                             u"Persist Security Info=yes;Port=3307", u"Port=3307"},
                    ReadCase{"ProtocolByName", u"Protocol=mpTCP", u"Protocol=mpTCP"},
                    ReadCase{"ProtocolOfNoNameIsTheDefault", u"Protocol=tcp", u""},
                    ReadCase{"SeparatorsInARowAreSkipped", u";;Server=a;;", u"Data Source=a"},
                    ReadCase{"KeyWithoutEqualsTakesTheNextSegment", u"Server;Port=3307",
                             u"Data Source=Port=3307"},
                    ReadCase{"LastKeyWithoutEqualsIsEmpty", u"Port=3307;Database", u"Port=3307"},
                    ReadCase{"BooleanFromNumber", u"Use Unicode=1", u"Use Unicode=True"},
                    ReadCase{"PoolingKeysFollowTheLoginKeys",
                             u"Max Pool Size=8;Pooling=True;LoginPrompt=False;Data Source=h",
                             u"Data Source=h;Login Prompt=False;Pooling=True;Max Pool Size=8"},
                    ReadCase{"DefaultValuesAreNotWritten",
                             u"Port=3306;Connection Timeout=15;Compress=False", u""},
                    ReadCase{"DoubleQuotedValueKeepsInnerBlanksAndUndoublesQuotes",
                             u"Password=\" a\"\"b \"", u"Password=\" a\"\"b \""},
                    ReadCase{"InlineCommentIsDropped", u"Data Source=h // note\r\n;Port=3307",
                             u"Data Source=h;Port=3307"},
                    ReadCase{
                        "IpVersionAndSslKeys",
                        u"IPVersion=ivIPv6;SSL Cipher=AES;Trust Server Certificate=True",
                        u"IP Version=ivIPv6;SSL Cipher List=AES;Trust Server Certificate=True"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char16_t* text;
    // Only the beginning of the message is compared, so the actual text may go on after it.
    const char* message;
};

void PrintTo(const RefusedCase& k, std::ostream* os) {
    *os << k.name;
}

class ConnectStringRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(ConnectStringRefused, RaisesAndKeepsThePreviousSettings) {
    auto c = NewConnection();
    c->SetServer(u"old");
    c->SetPort(3307);
    // The value holds a separator on purpose: if the previous settings were carried through an
    // unquoted text, the password would come back as "keep".
    c->SetPassword(u"keep;me");
    const std::string message = Message([&] { c->SetConnectString(GetParam().text); });
    EXPECT_EQ(message.substr(0, std::string(GetParam().message).size()), GetParam().message)
        << message;
    // Some rows name a valid new server before the faulty part. The old one must still be there,
    // so a refused text may not be applied in part.
    EXPECT_EQ(Utf16ToUtf8(c->GetServer()), "old");
    EXPECT_EQ(c->GetPort(), 3307);
    EXPECT_EQ(Utf16ToUtf8(c->GetPassword()), "keep;me");
}

// The same key twice is refused even in another case, as in "Server=a;SERVER=b", and the message
// quotes the key as it was written. This differs from two synonyms of one setting, which are
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConnectStringRefused,
    testing::Values(RefusedCase{"PortNotANumber", u"Data Source=new;Port=abc",
                                "Invalid connection parameter value:\r\nPort=abc\r\n"},
                    RefusedCase{"KeyTwiceInOtherCase", u"Server=a;SERVER=b",
                                "Connection parameter cannot be added twice: SERVER"},
                    RefusedCase{"UnknownKey", u"Data Source=new;Bogus=1",
                                "Connection parameter name is unknown: Bogus"},
                    RefusedCase{"ValueWithoutKey", u"Data Source=new; =x",
                                "Connection parameter name missing"},
                    RefusedCase{"BooleanNotABoolean", u"Compress=perhaps",
                                "Invalid connection parameter value:\r\nCompress=perhaps\r\n"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Unquoted values lose the blanks around them, so "  u  " becomes "u". Double quotes delimit a
// value and are removed, whereas single quotes are ordinary characters and stay in the password.
TEST(ConnectString, TheQuotedPasswordIsSetWithoutItsQuotes) {
    auto c = NewConnection();
    c->SetConnectString(u"data source = srv ; user id =  u  ; PWD=\"a;b\"");
    EXPECT_EQ(Utf16ToUtf8(c->GetServer()), "srv");
    EXPECT_EQ(Utf16ToUtf8(c->GetUsername()), "u");
    EXPECT_EQ(Utf16ToUtf8(c->GetPassword()), "a;b");
    c->SetConnectString(u"PWD='x'");
    EXPECT_EQ(Utf16ToUtf8(c->GetPassword()), "'x'");
}

TEST(ConnectString, ServerAndPortReadBackInKeyOrder) {
    auto c = NewConnection();
    // A new connection has default settings only, so its text is empty.
    EXPECT_EQ(Utf16ToUtf8(c->GetConnectString()), "");
    c->SetServer(u"srv");
    c->SetPort(3307);
    EXPECT_EQ(Utf16ToUtf8(c->GetConnectString()), "Data Source=srv;Port=3307");
}

// Each value must survive being written and parsed again, which needs quoting wherever a character
// has a meaning in the text. For example a"b;c has to be written as "a""b;c": the quotes protect
// the separator, and the inner quote is doubled.
TEST(ConnectString, ValuesWithSeparatorsQuotesCommentsAndBlanksReadBackAsWritten) {
    const char16_t* values[] = {u"a;b=c", u"x=y",  u" lead",  u"trail ", u"with \"dq\"",
                                u"it's",  u"a//b", u"/*x",    u"\"",     u"\"\"",
                                u"  ",    u"a\tb", u"==",     u";",      u"pa ss",
                                u"ü€",    u"'q'",  u"a\"b;c", u"x\r\ny", u"#$%&"};
    for (const char16_t* value : values) {
        // The value goes into three settings at once, so a badly quoted one would also spoil the
        // pairs written after it.
        auto c = NewConnection();
        c->SetPassword(value);
        c->SetUsername(value);
        c->GetHttpOptions().SetUrl(value);
        const String text = c->GetConnectString();
        // A second, fresh connection reads the text, so nothing can be left over from the one that
        // wrote it.
        auto d = NewConnection();
        d->SetConnectString(text);
        EXPECT_EQ(Utf16ToUtf8(d->GetPassword()), Utf16ToUtf8(value)) << Utf16ToUtf8(text);
        EXPECT_EQ(Utf16ToUtf8(d->GetUsername()), Utf16ToUtf8(value)) << Utf16ToUtf8(text);
        EXPECT_EQ(Utf16ToUtf8(d->GetHttpOptions().GetUrl()), Utf16ToUtf8(value))
            << Utf16ToUtf8(text);
    }
}

TEST(ConnectString, HttpUrlRoundTrips) {
    auto c = NewConnection();
    c->GetHttpOptions().SetUrl(u"http://host/tunnel.php");
    const String text = c->GetConnectString();
    // The URL is written in quotes because an unquoted // starts a comment, which would cut the
    // value off after "http:".
    EXPECT_EQ(Utf16ToUtf8(text), "Http Url=\"http://host/tunnel.php\"");
    auto d = NewConnection();
    d->SetConnectString(text);
    EXPECT_EQ(Utf16ToUtf8(d->GetHttpOptions().GetUrl()), "http://host/tunnel.php");
}

TEST(ConnectString, PoolingKeysReachThePoolingOptions) {
    auto c = NewConnection();
    c->SetConnectString(
        u"Pooling=True;Max Pool Size=8;Min Pool Size=2;Connection LifeTime=500;"
        u"Validate Connection=True;Login Prompt=False");
    EXPECT_TRUE(c->GetPooling());
    EXPECT_EQ(c->GetPoolingOptions().MaxPoolSize, 8);
    EXPECT_EQ(c->GetPoolingOptions().MinPoolSize, 2);
    EXPECT_EQ(c->GetPoolingOptions().ConnectionLifetime, 500);
    EXPECT_TRUE(c->GetPoolingOptions().Validate);
    EXPECT_FALSE(c->GetLoginPrompt());
    // Assigning another text resets what it does not name.
    c->SetConnectString(u"Data Source=h");
    EXPECT_FALSE(c->GetPooling());
    // 100 is the default pool size; the 8 from the first text must not outlive the second
    // assignment.
    EXPECT_EQ(c->GetPoolingOptions().MaxPoolSize, 100);
    EXPECT_TRUE(c->GetLoginPrompt());
}

// The parser only splits: it trims names and unquoted values, keeps the separator inside double
// quotes and does not check whether a name is known. Quoted is set for double quotes, so 'z' comes
// back with its quotes as plain text. A last name without an equals sign gives a pair with an
// empty value.
TEST(ConnectionStringParser, SplitsPairsInTextOrder) {
    const TConnectionStringPairs pairs = ParseConnectionString(u" a = 1 ;b=\"x;y\";c='z';d", false);
    // ASSERT ends the test on a wrong count, so the indexing below cannot run past the end.
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(Utf16ToUtf8(pairs[0].Name), "a");
    EXPECT_EQ(Utf16ToUtf8(pairs[0].Value), "1");
    EXPECT_FALSE(pairs[0].Quoted);
    EXPECT_EQ(Utf16ToUtf8(pairs[1].Value), "x;y");
    EXPECT_TRUE(pairs[1].Quoted);
    EXPECT_EQ(Utf16ToUtf8(pairs[2].Value), "'z'");
    EXPECT_EQ(Utf16ToUtf8(pairs[3].Name), "d");
    EXPECT_EQ(Utf16ToUtf8(pairs[3].Value), "");
    // Names that differ only in case still come back as two pairs here; the parser neither merges
    // nor refuses them.
    EXPECT_EQ(ParseConnectionString(u"a=1;A=2", true).size(), 2u);
}

}  // namespace
}  // namespace dal::test
