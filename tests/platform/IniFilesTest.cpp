// Settings files: reading what people and scripts write, names ignoring case, and writes that
// keep the rest of the file and never leave it half written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/IniFiles.h"
#include "platform/TextConvert.h"

using namespace platform;

namespace {

// Named per process: ctest runs test binaries in parallel.
std::string TempPath(const char* name) {
    return testing::TempDir() + std::to_string(getpid()) + "_ini_" + name;
}

// Binary mode keeps the CR and BOM bytes of the cases as they are. The temporary stream is closed
// at the end of the statement, so the text is in the file before a TIniFile opens it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct ReadCase {
    const char* name;
    const char* text;
    const char16_t* section;
    const char16_t* key;
    const char16_t* expected;  // the default "(default)" when the key is not found
};

class IniRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsTheValueOrGivesTheDefault) {
    const ReadCase& c = GetParam();
    std::string path = TempPath(c.name);
    WriteFile(path, c.text);
    // Created after the file is written, so the reader finds the text there.
    TIniFile ini(Utf8ToUtf16(path));
    EXPECT_EQ(Utf16ToUtf8(ini.ReadString(c.section, c.key, u"(default)")), Utf16ToUtf8(c.expected));
    std::remove(path.c_str());
}

// Each row changes one thing about the plain case. An empty value is still a found key and gives
// "", not the default. The value starts after the first equals sign, so "Password=a=b" reads as
// "a=b". A byte that is no valid UTF-8 becomes U+FFFD; its literal is split because the b would
// otherwise be read as a further hex digit.
const ReadCase readCases[] = {
    {"Plain", "[Data]\nLoginName=admin\n", u"Data", u"LoginName", u"admin"},
    {"SectionCase", "[DATA]\nLoginName=admin\n", u"data", u"LoginName", u"admin"},
    {"KeyCase", "[Data]\nLOGINNAME=admin\n", u"Data", u"loginname", u"admin"},
    {"ValueKeepsCase", "[Data]\nLoginName=AdMin\n", u"Data", u"LoginName", u"AdMin"},
    {"BlanksAroundDropped", "[ Data ]\n  LoginName =  admin  \n", u"Data", u"LoginName", u"admin"},
    {"CrLfAndBom", "\xEF\xBB\xBF[Data]\r\nLoginName=admin\r\n", u"Data", u"LoginName", u"admin"},
    {"Utf8Value", "[Data]\nLoginName=J\xC3\xBCrgen\n", u"Data", u"LoginName", u"J\u00FCrgen"},
    {"EqualsInValue", "[Connection]\nPassword=a=b\n", u"Connection", u"Password", u"a=b"},
    {"EmptyValue", "[Data]\nLoginName=\n", u"Data", u"LoginName", u""},
    {"OtherSection", "[Other]\nLoginName=admin\n[Data]\n", u"Data", u"LoginName", u"(default)"},
    {"CommentIsNoKey", "[Data]\n;LoginName=admin\n", u"Data", u"LoginName", u"(default)"},
    {"NoEquals", "[Data]\nLoginName\n", u"Data", u"LoginName", u"(default)"},
    {"LastLineWithoutEnd", "[Data]\nLoginName=admin", u"Data", u"LoginName", u"admin"},
    {"BrokenUtf8",
     "[Data]\nLoginName=a\xFF"
     "b\n",
     u"Data", u"LoginName", u"a\uFFFDb"},
};

// The row name becomes part of the test name and of the file name, so it must be unique and have
// just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(IniFiles, IniRead, testing::ValuesIn(readCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Reading must not create the file; it appears with the first write, which adds the section header
// too.
TEST(IniFiles, MissingFileReadsDefaultsAndTheFirstWriteCreatesIt) {
    std::string path = TempPath("missing.ini");
    std::remove(path.c_str());
    TIniFile ini(Utf8ToUtf16(path));
    EXPECT_EQ(ini.ReadString(u"Data", u"LoginName", u"User.ini Missing"), u"User.ini Missing");
    EXPECT_FALSE(ini.SectionExists(u"Data"));
    ini.WriteString(u"Data", u"LoginName", u"admin");
    EXPECT_EQ(ReadFile(path), "[Data]\nLoginName=admin\n");
    // A second object reads the file afresh, which proves that the value reached the disk and not
    // just the memory of the first one.
    EXPECT_EQ(TIniFile(Utf8ToUtf16(path)).ReadString(u"DATA", u"loginname", u""), u"admin");
    std::remove(path.c_str());
}

TEST(IniFiles, WriteReplacesTheKeyInPlaceAndKeepsCommentsAndOrder) {
    std::string path = TempPath("keep.ini");
    WriteFile(path,
              "; settings\n[Connection]\nServer=127.0.0.1\nPort=3306\n\n[Data]\nloginname=old\n");
    TIniFile ini(Utf8ToUtf16(path));
    // Section and key are matched without regard to case, and the line keeps its old spelling:
    // loginname=old becomes loginname=gate, not LoginName=gate.
    ini.WriteString(u"DATA", u"LoginName", u"gate");
    // A new key goes below the last key of its section and above the blank line, so the gap before
    // [Data] stays.
    ini.WriteInteger(u"Connection", u"Timeout", 15);
    EXPECT_EQ(ReadFile(path),
              "; settings\n[Connection]\nServer=127.0.0.1\nPort=3306\nTimeout=15\n\n[Data]\n"
              "loginname=gate\n");
    EXPECT_EQ(ini.ReadInteger(u"connection", u"TIMEOUT", 0), 15);
    ini.DeleteKey(u"Connection", u"port");
    EXPECT_FALSE(ini.ValueExists(u"Connection", u"Port"));
    // The default -1 differs from the former 3306, so a key left in the file would show.
    EXPECT_EQ(TIniFile(Utf8ToUtf16(path)).ReadInteger(u"Connection", u"Port", -1), -1);
    std::remove(path.c_str());
}

TEST(IniFiles, ReadIntegerFallsBackOnTextThatIsNoNumber) {
    std::string path = TempPath("numbers.ini");
    WriteFile(path, "[N]\nA=42\nB=-7\nC=4x\nD=\nE=99999999999\n");
    TIniFile ini(Utf8ToUtf16(path));
    // The default 5 differs from both good values. It comes back for trailing text (C), an empty
    // value (D), a number beyond the range of int (E, above 2147483647) and a missing key (F).
    const std::pair<const char16_t*, int> cases[] = {{u"A", 42}, {u"B", -7}, {u"C", 5},
                                                     {u"D", 5},  {u"E", 5},  {u"F", 5}};
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(ini.ReadInteger(u"N", key, 5), expected) << Utf16ToUtf8(key);
    std::remove(path.c_str());
}

TEST(IniFiles, FailedWriteRaisesAndKeepsFileAndValues) {
    // A file in a folder that is not there cannot be written.
    std::string path = TempPath("nofolder") + "/User.ini";
    TIniFile ini(Utf8ToUtf16(path));
    try {
        ini.WriteString(u"Data", u"LoginName", u"admin");
        FAIL() << "wrote into a missing folder";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "Unable to write to " + path);
    }
    // The failed value must not stay in memory either, or the program would go on with a setting
    // that the file does not hold.
    EXPECT_EQ(ini.ReadString(u"Data", u"LoginName", u"none"), u"none");

    // Over an existing file: a folder where the write's scratch file would go makes the write
    // fail even for root, and the old content stays.
    std::string kept = TempPath("kept.ini");
    WriteFile(kept, "[Data]\nLoginName=old\n");
    // Has to match the name the writer gives its scratch file, path + ".tmp" + process id. With
    // any other name the write would succeed and the test fail.
    std::string blocker = kept + ".tmp" + std::to_string(getpid());
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
    TIniFile existing(Utf8ToUtf16(kept));
    EXPECT_THROW(existing.WriteString(u"Data", u"LoginName", u"new"), EIniFileException);
    EXPECT_EQ(existing.ReadString(u"Data", u"LoginName", u""), u"old");
    // The file is read directly here, since the check above could be answered from memory.
    EXPECT_EQ(ReadFile(kept), "[Data]\nLoginName=old\n");
    rmdir(blocker.c_str());
    std::remove(kept.c_str());
}

// Parsing must keep what has no key, such as comments and blank lines, as well as keys that stand
// before the first section and sections without keys.
TEST(IniFiles, FormatOfParsedTextRoundTrips) {
    const char* texts[] = {
        "[A]\nx=1\n",
        "; top\n\n[A]\nx=1\n; note\n\n[B]\ny=\n",
        "lone=1\n[A]\n",
    };
    for (const char* text : texts) EXPECT_EQ(FormatIniText(ParseIniText(text)), text) << text;
}

}  // namespace
