// Where the program finds its connection settings and "User.ini", and what it reads there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "club/uDM.h"
#include "platform/Guards.h"
#include "platform/TextConvert.h"

namespace club::test {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Sets an environment variable (unsets it for null) for the life of this object.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive this object, as a literal
    // does. The old value is copied, because setenv may invalidate what getenv returned.
    ScopedEnv(const char* name, const char* value) : fName(name) {
        if (const char* old = std::getenv(name)) fOld = old, fHad = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { fHad ? setenv(fName, fOld.c_str(), 1) : unsetenv(fName); }

private:
    const char* fName;
    std::string fOld;
    // Tells a variable that was set but empty from one that was not set, so each is put back as it
    // was.
    bool fHad = false;
};

// The option wins wherever it stands among the arguments, then a non-empty XDG_CONFIG_HOME, then
// .config under HOME. With /x and /h both set and no option, the file is under /x.
TEST(Settings, FileIsTheConfigOptionElseTheUsersConfigFolder) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"Option", {"prog", "--config", "var/q.ini"}, "/x", "/h", "var/q.ini"},
        {"OptionAfterOthers",
         {"prog", "-v", "--config", "/etc/q.ini"},
         nullptr,
         "/h",
         "/etc/q.ini"},
        {"Xdg", {"prog"}, "/x", "/h", "/x/quorvantis/quorvantis.ini"},
        {"EmptyXdgMeansHome", {"prog"}, "", "/h", "/h/.config/quorvantis/quorvantis.ini"},
        {"Home", {"prog"}, nullptr, "/h", "/h/.config/quorvantis/quorvantis.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(Utf16ToUtf8(SettingsFilePath(int(c.args.size()), c.args.data())), c.expected);
    }
    // An option without its value must raise instead of falling back to the user's folder.
    const char* dangling[] = {"prog", "--config"};
    EXPECT_THROW(SettingsFilePath(2, dangling), platform::Exception);
}

// Only the part after the last slash is replaced, so a bare file name gives a bare "User.ini".
TEST(Settings, UserIniLivesBesideTheSettingsFile) {
    EXPECT_EQ(UserIniPath(u"/work/var/quorvantis.ini"), u"/work/var/User.ini");
    EXPECT_EQ(UserIniPath(u"var/quorvantis.ini"), u"var/User.ini");
    EXPECT_EQ(UserIniPath(u"quorvantis.ini"), u"User.ini");
}

TEST(Settings, ConnectionSectionGivesTheStoredProperties) {
    std::string path = testing::TempDir() + std::to_string(getpid()) + "_settings.ini";
    // Section and key names match in either case, as "[connection]" and "server" show. A value
    // runs from the first equals sign to the line end, which keeps "p=w" whole, and the Port under
    // [Other] must not replace 3307. The unnamed stream closes at the end of the statement, so the
    // file is complete before it is read.
    std::ofstream(path) << "; comment\n[connection]\nserver=db.local\nPort=3307\nSocket=/x.sock\n"
                           "Database=clubs\nUsername=office\nPassword=p=w\n[Other]\nPort=1\n";
    TConnectionSettings settings = ReadConnectionSettings(Utf8ToUtf16(path));
    EXPECT_EQ(settings.Server, u"db.local");
    EXPECT_EQ(settings.Port, 3307);
    EXPECT_EQ(settings.Database, u"clubs");
    EXPECT_EQ(settings.Username, u"office");
    EXPECT_EQ(settings.Password, u"p=w");
    EXPECT_EQ(settings.EncryptedPassword, u"");

    // What the file leaves out keeps the stored defaults.
    std::ofstream(path) << "[Connection]\nEncryptedPassword=9EFF\n";
    settings = ReadConnectionSettings(Utf8ToUtf16(path));
    EXPECT_EQ(settings.Server, u"localhost");
    EXPECT_EQ(settings.Port, 3306);
    EXPECT_EQ(settings.Database, u"quorvant_clubs_db");
    EXPECT_EQ(settings.Username, u"quorvant_user");
    EXPECT_EQ(settings.EncryptedPassword, u"9EFF");
    std::remove(path.c_str());

    // Caught by hand because the message matters too: it has to name the path that was tried.
    try {
        ReadConnectionSettings(Utf8ToUtf16(path));
        FAIL() << "read a missing file";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()), "Settings file not found: " + path);
    }
}

}  // namespace
}  // namespace club::test
