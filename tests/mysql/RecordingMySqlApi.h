#pragma once

// A back end of the MySQL API seam that talks to no server: it writes each call into a log,
// answers with the scripted server version, counts and errors, and keeps the error of the
// last failing call as the direct back end does (the text as read in the ANSI code page).

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mysql/MyClasses.h"
#include "mysql/MySqlApi.h"
#include "mysql/MySqlErrors.h"
#include "platform/Objects.h"
#include "platform/TextConvert.h"

namespace mysql_test {

struct ScriptedError {
    uint32_t code = 0;
    std::string text;  // the bytes the server sent
    bool isServerError = true;
};

class RecordingMySqlApi : public dal::TMySQLAPI {
public:
    explicit RecordingMySqlApi(dal::TClientStructVer structVer = dal::cvDirect) {
        FClientStructVer = structVer;
        FClientVer = u"recording";
    }

    // One line per call, "<call> <arguments>"; read and write timeouts only when asked.
    std::vector<std::string> log;
    bool logTimeouts = false;
    std::string serverVersion = "10.11.19-MariaDB";
    // Fails mysql_real_connect with this error when its code is not 0.
    ScriptedError connectError;
    // Fails mysql_real_query of exactly this text.
    std::map<std::string, ScriptedError> failingQueries;
    // mysql_ping answers these in turn, then 0.
    std::vector<int32_t> pingResults;
    int64_t insertId = 0;
    int64_t affectedRows = 0;
    uint32_t threadId = 7;

    dal::PMYSQL mysql_init(dal::PMYSQL) override {
        log.push_back("init");
        return &fHandle;
    }
    int32_t mysql_options(dal::PMYSQL, dal::TMySqlOption option, int32_t arg) override {
        const bool timeout =
            option == dal::MYSQL_OPT_READ_TIMEOUT || option == dal::MYSQL_OPT_WRITE_TIMEOUT;
        if (!timeout || logTimeouts)
            log.push_back("options " + OptionName(option) + " " + std::to_string(arg));
        return 0;
    }
    int32_t mysql_options(dal::PMYSQL, dal::TMySqlOption option, const dal::String& arg) override {
        log.push_back("options " + OptionName(option) + " " + platform::Utf16ToUtf8(arg));
        return 0;
    }
    int32_t mysql_ssl_set(dal::PMYSQL, const dal::String& key, const dal::String& cert,
                          const dal::String& ca, const dal::String& capath,
                          const dal::String& cipher) override {
        log.push_back("ssl_set " + platform::Utf16ToUtf8(key) + "|" + platform::Utf16ToUtf8(cert) +
                      "|" + platform::Utf16ToUtf8(ca) + "|" + platform::Utf16ToUtf8(capath) + "|" +
                      platform::Utf16ToUtf8(cipher));
        return 0;
    }
    // Host and login texts are logged as the bytes the connection hands over.
    dal::PMYSQL mysql_real_connect(dal::PMYSQL pmysql, const dal::AnsiString& host,
                                   const dal::AnsiString& user, const dal::AnsiString& passwd,
                                   const dal::AnsiString& db, uint32_t port,
                                   const dal::String& unixSocket, uint32_t clientflag) override {
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%X", clientflag);
        log.push_back("connect host=" + host + " user=" + user + " password=" + passwd +
                      " db=" + db + " port=" + std::to_string(port) +
                      " socket=" + platform::Utf16ToUtf8(unixSocket) + " flags=" + flags);
        if (connectError.code != 0) {
            Keep(connectError);
            return nullptr;
        }
        Keep({});
        return pmysql;
    }
    void mysql_close(dal::PMYSQL) override { log.push_back("close"); }
    int32_t mysql_select_db(dal::PMYSQL, const dal::AnsiString& db) override {
        log.push_back("select_db " + db);
        return 0;
    }
    int32_t mysql_real_query(dal::PMYSQL, const char* q, uint32_t length) override {
        std::string text(q, length);
        log.push_back("query " + text);
        auto failing = failingQueries.find(text);
        Keep(failing == failingQueries.end() ? ScriptedError() : failing->second);
        return int32_t(fErrno);
    }
    int32_t mysql_ping(dal::PMYSQL) override {
        log.push_back("ping");
        if (pingResults.empty()) return 0;
        int32_t result = pingResults.front();
        pingResults.erase(pingResults.begin());
        return result;
    }
    dal::String mysql_get_server_info(dal::PMYSQL) override {
        return platform::Utf8ToUtf16(serverVersion);
    }
    uint32_t mysql_field_count(dal::PMYSQL) override { return 0; }
    int64_t mysql_affected_rows(dal::PMYSQL) override { return affectedRows; }
    int64_t mysql_insert_id(dal::PMYSQL) override { return insertId; }
    uint32_t mysql_thread_id(dal::PMYSQL) override { return threadId; }
    dal::PMYSQL_RES mysql_use_result(dal::PMYSQL) override { return nullptr; }
    uint8_t mysql_more_results(dal::PMYSQL) override { return 0; }
    int32_t mysql_next_result(dal::PMYSQL) override { return -1; }
    uint32_t mysql_errno(dal::PMYSQL) override { return fErrno; }
    dal::String mysql_error(dal::PMYSQL) override { return fError; }
    bool mysql_isservererror(dal::PMYSQL) override { return fIsServerError; }
    bool mysql_stmt_isservererror(dal::PMYSQL_STMT) override { return false; }

    // The log without the lines before `from`.
    std::vector<std::string> Since(size_t from) const {
        return std::vector<std::string>(log.begin() + long(from), log.end());
    }

private:
    static std::string OptionName(dal::TMySqlOption option) {
        static const char* const names[] = {"CONNECT_TIMEOUT",
                                            "COMPRESS",
                                            "NAMED_PIPE",
                                            "INIT_COMMAND",
                                            "READ_DEFAULT_FILE",
                                            "READ_DEFAULT_GROUP",
                                            "SET_CHARSET_DIR",
                                            "SET_CHARSET_NAME",
                                            "LOCAL_INFILE",
                                            "PROTOCOL",
                                            "SHARED_MEMORY_BASE_NAME",
                                            "READ_TIMEOUT",
                                            "WRITE_TIMEOUT",
                                            "USE_RESULT",
                                            "USE_REMOTE_CONNECTION",
                                            "USE_EMBEDDED_CONNECTION",
                                            "GUESS_CONNECTION",
                                            "SET_CLIENT_IP",
                                            "SECURE_AUTH"};
        return names[option];
    }
    // As the back ends read texts: the server's as the session sent it, a client's own in the
    // ANSI code page.
    void Keep(const ScriptedError& error) {
        fErrno = error.code;
        fError = error.isServerError ? dal::ServerMessageText(error.text)
                                     : platform::AnsiToUnicode(error.text);
        fIsServerError = error.isServerError;
    }

    char fHandle = 0;
    uint32_t fErrno = 0;
    dal::String fError;
    bool fIsServerError = false;
};

// A connection made the way the components make one, on the recording back end.
inline std::unique_ptr<dal::TMySQLConnection> RecordingConnection(RecordingMySqlApi& api) {
    std::unique_ptr<dal::TMySQLConnection> connection(platform::Create<dal::TMySQLConnection>());
    connection->SetMySQLAPI(&api);
    return connection;
}

}  // namespace mysql_test
