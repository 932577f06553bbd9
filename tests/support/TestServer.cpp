/*
 * Runs SQL and the club loader against the test server through shell commands, and queries the
 * tunnel server over a plain socket. GetTestServer fills one TestServer from environment variables
 * on its first call, and the member functions read their coordinates from it. The SQL functions
 * build a client command line, which RunCommand runs with the SQL as its standard input;
 * RunSqlFile goes through RunSql. Results come back as exit statuses or text, and nothing is kept
 * between calls.
 */
#include "support/TestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

// The fallback stands in for an unset variable only; one that is set but empty yields an empty
// string.
std::string EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it's
// becomes 'it'\''s', which closes the quotes, adds an escaped quote and opens them again.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Returns the exit status, or -1 when the command could not be started or did not exit normally.
// `output` may be null, and stays untouched when the start fails.
int RunCommand(const std::string& command, const std::string& input, std::string* output) {
    // The input goes through a temporary file so that large scripts need no pipe juggling.
    char inputPath[] = "/tmp/qv-sql-XXXXXX";
    // mkstemp replaces the X's in place, so the stream, the redirection and unlink below all use
    // the name of the file it created.
    int fd = mkstemp(inputPath);
    if (fd < 0) return -1;
    { std::ofstream(inputPath, std::ios::binary) << input; }
    close(fd);
    // 2>&1 puts error messages into the same pipe, so a failing command's text reaches `output`
    // too.
    std::string full = command + " < " + inputPath + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) {
        unlink(inputPath);
        return -1;
    }
    std::string text;
    std::array<char, 4096> chunk;
    size_t got;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) text.append(chunk.data(), got);
    // pclose waits for the command to end, so the input file is removed only after its reader is
    // done.
    int status = pclose(pipe);
    unlink(inputPath);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Built by appending: one long operator+ chain trips a false -Wrestrict in GCC 12 at -O3.
std::string ClientCommand(const TestServer& server, const std::string& account,
                          const std::string& accountPassword, const std::string& db, bool overTcp) {
    std::string command = ShellQuote(server.client);
    command += " --batch --skip-column-names";
    if (overTcp) {
        command += " --protocol=tcp -h";
        command += ShellQuote(server.host);
        command += " -P";
        command += std::to_string(server.port);
    } else {
        command += " --socket=";
        command += ShellQuote(server.socket);
    }
    command += " -u";
    command += ShellQuote(account);
    // The password must follow -p without a blank; otherwise the client would prompt for it and
    // take the next word as the database name.
    command += " -p";
    command += ShellQuote(accountPassword);
    if (!db.empty()) {
        command += " ";
        command += ShellQuote(db);
    }
    return command;
}

}  // namespace

int TestServer::RunSql(const std::string& sql, std::string* output, const std::string& db) const {
    return RunCommand(ClientCommand(*this, user, password, db, false), sql, output);
}

int TestServer::RunSqlAs(const std::string& account, const std::string& accountPassword,
                         const std::string& sql, std::string* output, const std::string& db,
                         bool overTcp) const {
    return RunCommand(ClientCommand(*this, account, accountPassword, db, overTcp), sql, output);
}

bool TestServer::LoadClubDatabase(std::string* output) const {
    std::string command = "bash ";
    command += ShellQuote(projectDir + "/scripts/load-club-db");
    // The script gets these by position; quoting keeps an empty value as an argument of its own,
    // so the later ones don't shift.
    for (const std::string* arg : {&socket, &user, &password, &clubPassword}) {
        command += " ";
        command += ShellQuote(*arg);
    }
    return RunCommand(command, {}, output) == 0;
}

int TestServer::RunSqlFile(const std::string& path, std::string* output) const {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (output) *output = "cannot read " + path;
        return -1;
    }
    std::stringstream text;
    text << file.rdbuf();
    return RunSql(text.str(), output);
}

std::string TestServer::TunnelControl(const std::string& target) const {
    size_t portStart = tunnelHttp.rfind(':');
    if (portStart == std::string::npos) return {};
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(std::atoi(tunnelHttp.c_str() + portStart + 1)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // With HTTP/1.0 and no keep-alive the server closes after its reply, which ends the
        // receive loop.
        std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), 0) == ssize_t(request.size())) {
            std::array<char, 4096> chunk;
            ssize_t got;
            while ((got = recv(fd, chunk.data(), chunk.size(), 0)) > 0)
                reply.append(chunk.data(), size_t(got));
        }
    }
    close(fd);
    size_t bodyStart = reply.find("\r\n\r\n");
    // In "HTTP/1.0 200 OK" the status fills positions 9 to 11, hence at least 12 bytes. The size
    // test comes first because compare throws when its start lies past the end.
    if (reply.size() < 12 || reply.compare(9, 3, "200") != 0 || bodyStart == std::string::npos)
        return {};
    return reply.substr(bodyStart + 4);
}

const TestServer* GetTestServer() {
    static TestServer instance;
    // The initializer runs once, even with concurrent callers, and its result, null included,
    // holds for the whole process; later changes to the environment go unseen.
    static const TestServer* server = []() -> const TestServer* {
        if (!std::getenv("QV_TEST_PORT")) return nullptr;
        TestServer* s = &instance;
        s->host = EnvOr("QV_TEST_HOST", "127.0.0.1");
        s->port = std::atoi(EnvOr("QV_TEST_PORT", "0").c_str());
        s->socket = EnvOr("QV_TEST_SOCKET", "");
        s->user = EnvOr("QV_TEST_USER", "");
        // Has to be set before the club password, whose fallback is built from it: abc gives
        // abc-club.
        s->password = EnvOr("QV_TEST_PASSWORD", "");
        s->database = EnvOr("QV_TEST_DATABASE", "");
        s->client = EnvOr("QV_TEST_CLIENT", "mariadb");
        s->projectDir = EnvOr("QV_PROJECT_DIR", "");
        // Derived from the admin password, which scripts/test makes new for every run.
        s->clubPassword = EnvOr("QV_TEST_CLUB_PASSWORD", (s->password + "-club").c_str());
        s->sslCa = EnvOr("QV_TEST_SSL_CA", "");
        s->sslOtherCa = EnvOr("QV_TEST_SSL_OTHER_CA", "");
        s->sslServerCert = EnvOr("QV_TEST_SSL_SERVER_CERT", "");
        s->sslClientCert = EnvOr("QV_TEST_SSL_CLIENT_CERT", "");
        s->sslClientKey = EnvOr("QV_TEST_SSL_CLIENT_KEY", "");
        s->ed25519User = EnvOr("QV_TEST_ED25519_USER", "");
        s->ed25519Password = EnvOr("QV_TEST_ED25519_PASSWORD", "");
        s->nativeUser = EnvOr("QV_TEST_NATIVE_USER", "");
        s->nativePassword = EnvOr("QV_TEST_NATIVE_PASSWORD", "");
        s->tunnelHttp = EnvOr("QV_TEST_TUNNEL_HTTP", "");
        s->tunnelHttps = EnvOr("QV_TEST_TUNNEL_HTTPS", "");
        s->tunnelProxyPort = std::atoi(EnvOr("QV_TEST_TUNNEL_PROXY_PORT", "0").c_str());
        s->tunnelUser = EnvOr("QV_TEST_TUNNEL_USER", "");
        s->tunnelPassword = EnvOr("QV_TEST_TUNNEL_PASSWORD", "");
        s->tunnelProxyUser = EnvOr("QV_TEST_TUNNEL_PROXY_USER", "");
        s->tunnelProxyPassword = EnvOr("QV_TEST_TUNNEL_PROXY_PASSWORD", "");
        s->tunnelNotify = std::atoi(EnvOr("QV_TEST_TUNNEL_NOTIFY", "0").c_str());
        return s;
    }();
    return server;
}

}  // namespace testsupport
