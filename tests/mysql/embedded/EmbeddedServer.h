#pragma once

// What the embedded server's tests share: a data folder of the test's own, copied from the
// template that scripts/test made, and the parameters of a quick start there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mysql/MySqlApiEmbedded.h"
#include "platform/Lists.h"
#include "platform/TextConvert.h"

namespace embedded_test {

inline const char* TemplateFolder() {
    return std::getenv("QV_TEST_EMBEDDED_TEMPLATE");
}

// Use first thing in a test body that starts a server.
#define REQUIRE_EMBEDDED_TEMPLATE()                                                 \
    if (!::embedded_test::TemplateFolder())                                         \
    GTEST_SKIP() << "no template data folder for the embedded server (run through " \
                    "scripts/test)"

// A private folder, removed with everything in it when the test ends.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qv-emb-XXXXXX").string();
        if (mkdtemp(pattern.data())) fPath = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!fPath.empty()) std::filesystem::remove_all(fPath, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return fPath; }
    // A copy of the template data folder at `name` inside this folder.
    std::string CopyTemplate(const std::string& name = "data") const {
        const std::string target = fPath + "/" + name;
        std::filesystem::copy(TemplateFolder(), target, std::filesystem::copy_options::recursive);
        return target;
    }

private:
    std::string fPath;
};

// The parameters of a start on `dataFolder`: no option files, a small redo log (as the
// template has), a small buffer pool and temporary files beside the data folder, apart from
// other tests' servers.
inline std::vector<platform::String> QuickStartLines(const std::string& dataFolder) {
    const std::filesystem::path temporary = std::filesystem::path(dataFolder).parent_path() / "tmp";
    std::filesystem::create_directories(temporary);
    return {u"--no-defaults", u"--datadir=" + platform::Utf8ToUtf16(dataFolder),
            u"--innodb-log-file-size=4M", u"--innodb-buffer-pool-size=16M",
            u"--tmpdir=" + platform::Utf8ToUtf16(temporary.string())};
}

inline void SetParams(dal::TMySQLAPIEmbedded& api, const std::vector<platform::String>& lines) {
    platform::TStringList params;
    for (const platform::String& line : lines) params.Add(line);
    api.SetParams(params);
}

// A connection to the running server, null with the library's error reported.
inline dal::PMYSQL Connect(dal::TMySQLAPIEmbedded& api) {
    dal::PMYSQL handle = api.mysql_init(nullptr);
    if (!api.mysql_real_connect(handle, {}, {}, {}, {}, 0, {}, 0)) {
        ADD_FAILURE() << platform::Utf16ToUtf8(api.mysql_error(handle));
        return nullptr;
    }
    return handle;
}

// The first column of the first row of `sql`, "NULL" for null.
inline std::string QueryValue(dal::TMySQLAPIEmbedded& api, dal::PMYSQL handle,
                              const std::string& sql) {
    if (api.mysql_real_query(handle, sql.data(), uint32_t(sql.size())) != 0) {
        ADD_FAILURE() << sql << ": " << platform::Utf16ToUtf8(api.mysql_error(handle));
        return {};
    }
    dal::PMYSQL_RES result = api.mysql_use_result(handle);
    if (!result) return {};
    std::string value;
    if (dal::PMYSQL_ROW row = api.mysql_fetch_row(result))
        value =
            api._mysql_fetch_value_is_null(row, 0) ? "NULL" : api._mysql_fetch_value_str(row, 0);
    while (api.mysql_fetch_row(result)) {
    }
    api.mysql_free_result(result);
    return value;
}

}  // namespace embedded_test
