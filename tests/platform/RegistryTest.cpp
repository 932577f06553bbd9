/*
 * Tests the file-backed registry by writing through one TRegistry and reading through another, so
 * the values have to pass through the stored file. Two tests work under a private configuration
 * folder, while the last one feeds text straight to ParseRegistryText and sends the result through
 * FormatRegistryText and back. Key and value names are looked up in a different letter case from
 * the one they were created with.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "TestSwitches.h"
#include "platform/Registry.h"
#include "platform/TextConvert.h"

namespace platform {
namespace {

TEST(Registry, ValuesSurviveTheFileWithAnyTextAndTheFileIsTheOwnersOnly) {
    std::string folder;
    auto home = qvtest::ScopedPrivateConfigHome(&folder);
    const String texts[] = {
        u"plain", u"", u"a=b", u"line\nbreak\r", u"back\\slash\\n", u"[not a section]", u"Größe ☃"};
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(u"\\Software\\Club\\Connect\\", true));
        // Each text is used in the name as well as in the value, so u"a=b" is stored under the
        // name va=b, where the first equals sign must not end the name.
        for (size_t i = 0; i < std::size(texts); ++i)
            registry.WriteString(u"v" + texts[i], texts[i]);
    }
    TRegistry reader;
    ASSERT_TRUE(reader.OpenKeyReadOnly(u"software\\club\\CONNECT"));
    for (const String& text : texts) {
        SCOPED_TRACE(Utf16ToUtf8(text));
        ASSERT_TRUE(reader.ValueExists(u"V" + text));
        EXPECT_EQ(reader.ReadString(u"v" + text), text);
    }
    struct stat info {};
    ASSERT_EQ(::stat(RegistryFilePath().c_str(), &info), 0);
    EXPECT_EQ(RegistryFilePath(), folder + "/quorvantis/registry.ini");
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Registry, AMissingKeyOrValueIsReportedAndReadOnlyKeysTakeNoWrites) {
    auto home = qvtest::ScopedPrivateConfigHome();
    TRegistry registry;
    EXPECT_FALSE(registry.OpenKeyReadOnly(u"Missing"));
    EXPECT_FALSE(registry.OpenKey(u"Missing", false));
    EXPECT_FALSE(registry.KeyExists(u"Missing"));
    ASSERT_TRUE(registry.OpenKey(u"Made", true));
    EXPECT_TRUE(registry.KeyExists(u"made"));
    EXPECT_FALSE(registry.ValueExists(u"x"));
    EXPECT_THROW(registry.ReadString(u"x"), ERegistryException);
    registry.WriteString(u"x", u"1");
    EXPECT_TRUE(registry.DeleteValue(u"X"));
    EXPECT_FALSE(registry.DeleteValue(u"x"));

    TRegistry reader;
    ASSERT_TRUE(reader.OpenKeyReadOnly(u"Made"));
    EXPECT_THROW(reader.WriteString(u"y", u"2"), ERegistryException);
    EXPECT_FALSE(reader.ValueExists(u"y"));
}

TEST(Registry, ParsingDropsLinesThatAreNoValueAndKeepsEscapes) {
    // The text itself holds [A\\B] and va\elue, which parse to A\B and va=lue. The junk line comes
    // before the first section and so belongs to no key.
    const TRegistryData data =
        ParseRegistryText("junk before\n[A\\\\B]\r\nname=va\\elue\nno equals\n=empty name\n");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].Key, u"A\\B");
    ASSERT_EQ(data[0].Values.size(), 2u);
    EXPECT_EQ(data[0].Values[0].first, u"name");
    EXPECT_EQ(data[0].Values[0].second, u"va=lue");
    EXPECT_EQ(data[0].Values[1].first, u"");
    EXPECT_EQ(ParseRegistryText(FormatRegistryText(data))[0].Values, data[0].Values);
}

}  // namespace
}  // namespace platform
