// Where "Backup" writes: the settings file's [Backup] BackupFile, else beside that file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "club/uMain.h"
#include "platform/TextConvert.h"

namespace club {
namespace {

// Runs BackupFilePath over a table of settings texts, each written to the same path, and compares
// the returned name in UTF-8. No backup is made here; only the choice of its file is checked.
struct BackupPathCase {
    const char* name;
    const char* settingsText;  // null: no settings file
    std::string expected;
};

TEST(BackupFilePathTest, FromTheSettingsFileElseBesideIt) {
    // The process id keeps parallel runs apart. The closing slash matters, because file names are
    // appended to dir as they are.
    const std::string dir = testing::TempDir() + std::to_string(getpid()) + "_backup_path/";
    std::filesystem::create_directories(dir);
    const BackupPathCase cases[] = {
        {"a named file", "[Backup]\nBackupFile=/var/backups/club.dmp\n", "/var/backups/club.dmp"},
        {"no Backup section", "[Connection]\nServer=localhost\n", dir + "sqldump1.dmp"},
        {"an empty name", "[Backup]\nBackupFile=\n", dir + "sqldump1.dmp"},
        {"no settings file", nullptr, dir + "sqldump1.dmp"},
    };
    for (const BackupPathCase& c : cases) {
        const std::string settings = dir + "quorvantis.ini";
        // The last case writes no settings file, so the one left by the case before it has to go
        // first.
        std::remove(settings.c_str());
        if (c.settingsText) std::ofstream(settings) << c.settingsText;
        EXPECT_EQ(platform::Utf16ToUtf8(BackupFilePath(platform::Utf8ToUtf16(settings))),
                  c.expected)
            << c.name;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace club
