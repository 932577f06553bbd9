/*
 * Carries out the MySQL API seam by forwarding its calls to a client library opened at run time.
 * Loading fills a table of function pointers by name, and forwarded calls take their pointer
 * through Entry, which raises when it is null. CheckMySQLLib has to run before field descriptions
 * are read, since it sets the library generation they depend on. Connection and statement handles
 * are the library's own pointers, while result handles are TClientResult wrappers that also hold
 * the current row. Parameters of prepared statements are converted into bind records whose buffers
 * live until the execution returns.
 */
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

#include "driver/CRAccessParams.h"
#include "foundation/MemData.h"
#include "foundation/MemDataBlob.h"
#include "mysql/MySqlApi.h"
#include "mysql/MySqlErrors.h"
#include "mysql/MySqlStmt.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

// A row of the library (its array of value addresses) with the lengths of its values: the
// values of BINARY and BLOB columns hold NUL bytes, so only the lengths tell where they end.
struct TClientRow {
    // Null until a row has been fetched; after that, a null element stands for an SQL NULL, while
    // an empty text has an address and length 0.
    char** values = nullptr;
    // Runs parallel to values and, like it, is the library's memory: the next fetch on the result
    // may replace both.
    unsigned long* lengths = nullptr;
    // Number of entries in both arrays; Row checks field numbers against it.
    uint32_t count = 0;
};

// Our result handle: the library's result with its current row.
struct TClientResult {
    // Must be released through the library's mysql_free_result; deleting the wrapper alone does
    // not do that.
    void* res = nullptr;
    // There is one row per result, and row handles point at it, so a fetch changes what an earlier
    // row handle shows.
    TClientRow row;
    // Backing store for mysql_fetch_lengths, which hands out a pointer into it; the next such call
    // on the result overwrites it.
    std::vector<int32_t> lengths32;
};

namespace {

using MyRes = void*;
using MyConn = void*;
using MyStmt = void*;
using MyRow = char**;

// Library return types narrower than int are read as TMyBool.
using TMyLongLong = unsigned long long;

// With no slash in the name, dlopen looks for the file along the loader's search path.
constexpr const char16_t* ClientLibraryFile = u"libmariadb.so.3";

// Generations by the version's major number.
constexpr int MajorOfCv3 = 3;
// Major 4 covers three generations, told apart by minor and release in ClientStructVerOf.
constexpr int MajorOfCv4 = 4;
constexpr int MajorsOfCv411[] = {5, 6, 10};

constexpr unsigned long MicrosecondsPerMillisecond = 1000;

// The library returns null where it has nothing to tell, as mysql_info does for most statements;
// that becomes an empty text. The result is a copy, so it outlives the library's buffer.
String LibText(const char* text) {
    return text ? platform::AnsiToUnicode(text) : String();
}

// Differs from LibText in the decoding: error messages go through ServerMessageText instead of the
// plain ANSI conversion.
String MessageText(const char* text) {
    return text ? ServerMessageText(text) : String();
}

// Empty texts go to the library as no text: it would take an empty file name or socket
// path as given.
const char* TextOrNull(const AnsiString& text) {
    // The pointer belongs to the text passed in, so callers keep that text in a named variable
    // until the library call is over.
    return text.empty() ? nullptr : text.c_str();
}

// The cast is unchecked: the handle has to be one made by mysql_use_result or KeepStatementResult,
// not a raw result pointer of the library.
TClientResult* Result(PMYSQL_RES pres) {
    platform::Assert(pres != nullptr);
    return static_cast<TClientResult*>(pres);
}

// Checks the row and the field number before a value is touched. The value itself may still be
// null, which the callers handle.
const TClientRow& Row(PMYSQL_ROW row, uint32_t fieldnr) {
    platform::Assert(row != nullptr);
    const auto& r = *static_cast<const TClientRow*>(row);
    platform::Assert(fieldnr < r.count);
    return r;
}

// A static inside a function is built on first use, so the name can be set or read during the
// start-up of other source files.
String& LibraryNameSetting() {
    static String name;
    return name;
}

// The default TNotLinkedProc. RaiseNotLinked relies on it not returning.
[[noreturn]] void RaiseClientNotLinked(const String& libraryName) {
    throw platform::Exception(
        u"MySQL API function is not linked. You should update MySQL client library (" +
        libraryName + u")");
}

[[noreturn]] void InvalidClientVersion() {
    throw platform::Exception(u"Invalid client version");
}

}  // namespace

const String& GetMySQLLibraryName() {
    return LibraryNameSetting();
}

// Takes effect at the next load: LoadMySQLLib returns early while a library is open, so one
// already loaded stays in use.
void SetMySQLLibraryName(const String& name) {
    LibraryNameSetting() = name;
}

MYSQL_TIME DateTimeToMySqlTime(double value, uint16_t dataType) {
    // Zero-filled, so the parts a type does not use, and the sign, stay 0.
    MYSQL_TIME out{};
    if (dataType != dtTime) {
        int year = 0, month = 0, day = 0;
        platform::DecodeDate(value, year, month, day);
        out.year = uint32_t(year);
        out.month = uint32_t(month);
        out.day = uint32_t(day);
        out.time_type = MYSQL_TIMESTAMP_DATE;
        // A pure date leaves here, dropping the time of day that value may carry.
        if (dataType == dtDate) return out;
    }
    // A time has no date: the library would add a date's days to its hours.
    int hour = 0, minute = 0, second = 0, msec = 0;
    platform::DecodeTime(value, hour, minute, second, msec);
    out.hour = uint32_t(hour);
    out.minute = uint32_t(minute);
    out.second = uint32_t(second);
    // The record counts microseconds: 250 milliseconds become 250 * 1000 = 250000.
    out.second_part = static_cast<unsigned long>(msec) * MicrosecondsPerMillisecond;
    out.time_type = dataType == dtTime ? MYSQL_TIMESTAMP_TIME : MYSQL_TIMESTAMP_DATETIME;
    return out;
}

// Pointers to the library's functions, with signatures that must match its C declarations, as
// nothing checks them when dlsym's result is cast. Null means the library is not loaded or does
// not export the name, which Entry reports.
struct TMySQLAPIClient::TEntryPoints {
    unsigned (*Client_mysql_num_fields)(MyRes) = nullptr;
    MYSQL_FIELD* (*Client_mysql_fetch_field_direct)(MyRes, unsigned) = nullptr;
    unsigned (*Client_mysql_field_count)(MyConn) = nullptr;
    TMyLongLong (*Client_mysql_affected_rows)(MyConn) = nullptr;
    TMyLongLong (*Client_mysql_insert_id)(MyConn) = nullptr;
    unsigned (*Client_mysql_errno)(MyConn) = nullptr;
    const char* (*Client_mysql_error)(MyConn) = nullptr;
    const char* (*Client_mysql_info)(MyConn) = nullptr;
    unsigned long (*Client_mysql_thread_id)(MyConn) = nullptr;
    const char* (*Client_mysql_character_set_name)(MyConn) = nullptr;
    MyConn (*Client_mysql_init)(MyConn) = nullptr;
    int (*Client_mysql_ssl_set)(MyConn, const char*, const char*, const char*, const char*,
                                const char*) = nullptr;
    MyConn (*Client_mysql_real_connect)(MyConn, const char*, const char*, const char*, const char*,
                                        unsigned, const char*, unsigned long) = nullptr;
    void (*Client_mysql_close)(MyConn) = nullptr;
    int (*Client_mysql_select_db)(MyConn, const char*) = nullptr;
    int (*Client_mysql_real_query)(MyConn, const char*, unsigned long) = nullptr;
    int (*Client_mysql_kill)(MyConn, unsigned long) = nullptr;
    int (*Client_mysql_ping)(MyConn) = nullptr;
    const char* (*Client_mysql_get_server_info)(MyConn) = nullptr;
    const char* (*Client_mysql_get_client_info)() = nullptr;
    const char* (*Client_mysql_get_host_info)(MyConn) = nullptr;
    MyRes (*Client_mysql_use_result)(MyConn) = nullptr;
    // Used for options with a number, where the library gets the address of the value.
    int (*Client_mysql_options)(MyConn, int, const void*) = nullptr;
    // The same export as Client_mysql_options, used for options with a text, where the library
    // gets the text itself.
    int (*Client_mysql_options2)(MyConn, int, const void*) = nullptr;
    void (*Client_mysql_free_result)(MyRes) = nullptr;
    MyRow (*Client_mysql_fetch_row)(MyRes) = nullptr;
    unsigned long* (*Client_mysql_fetch_lengths)(MyRes) = nullptr;
    int (*Client_mysql_server_init)(int, char**, char**) = nullptr;
    void (*Client_mysql_server_end)() = nullptr;
    MyStmt (*Client_mysql_stmt_init)(MyConn) = nullptr;
    int (*Client_mysql_stmt_prepare)(MyStmt, const char*, unsigned long) = nullptr;
    int (*Client_mysql_stmt_execute)(MyStmt) = nullptr;
    unsigned long (*Client_mysql_stmt_param_count)(MyStmt) = nullptr;
    TMyBool (*Client_mysql_stmt_bind_param)(MyStmt, MYSQL_BIND*) = nullptr;
    TMyBool (*Client_mysql_stmt_bind_result)(MyStmt, MYSQL_BIND*) = nullptr;
    unsigned (*Client_mysql_stmt_field_count)(MyStmt) = nullptr;
    TMyBool (*Client_mysql_stmt_close)(MyStmt) = nullptr;
    TMyBool (*Client_mysql_stmt_free_result)(MyStmt) = nullptr;
    unsigned (*Client_mysql_stmt_errno)(MyStmt) = nullptr;
    const char* (*Client_mysql_stmt_error)(MyStmt) = nullptr;
    // Bound to mysql_stmt_fetch, and the next field to mysql_stmt_fetch_column, although their
    // names lack the stmt part.
    int (*Client_mysql_fetch)(MyStmt) = nullptr;
    int (*Client_mysql_fetch_column)(MyStmt, MYSQL_BIND*, unsigned, unsigned long) = nullptr;
    TMyBool (*Client_mysql_stmt_send_long_data)(MyStmt, unsigned, const char*,
                                                unsigned long) = nullptr;
    // Optional: a library without this export still loads, and just the call to
    // mysql_stmt_prepare_result raises.
    int (*Client_mysql_stmt_prepare_result)(MyStmt) = nullptr;
    MyRes (*Client_mysql_stmt_result_metadata)(MyStmt) = nullptr;
    MyRes (*Client_mysql_stmt_param_metadata)(MyStmt) = nullptr;
    TMyLongLong (*Client_mysql_stmt_affected_rows)(MyStmt) = nullptr;
    int (*Client_mysql_stmt_store_result)(MyStmt) = nullptr;
    TMyBool (*Client_mysql_more_results)(MyConn) = nullptr;
    int (*Client_mysql_next_result)(MyConn) = nullptr;
    int (*Client_mysql_stmt_next_result)(MyStmt) = nullptr;
};

// Creating the object loads nothing; the table starts with null pointers, so a forwarded call made
// before a load raises the not-linked error.
TMySQLAPIClient::TMySQLAPIClient() : FEntries(std::make_unique<TEntryPoints>()) {}

TMySQLAPIClient::~TMySQLAPIClient() {
    UnloadLibrary();
}

// Does nothing when no library is open, so freeing twice, or destroying the object after a free,
// has no effect.
void TMySQLAPIClient::UnloadLibrary() {
    std::lock_guard<std::mutex> lock(FLoadCS);
    if (!hMySQLLib) return;
    // The library's process-wide state (set up on its first use) goes with it.
    if (FEndLibraryOnFree && FEntries->Client_mysql_server_end) FEntries->Client_mysql_server_end();
    // The table is cleared along with the close: its pointers lead into code that may now be
    // unmapped, and a null one makes Entry raise where a stale one would crash.
    dlclose(hMySQLLib);
    hMySQLLib = nullptr;
    *FEntries = TEntryPoints();
    FIsMariaDBLibrary = false;
}

void TMySQLAPIClient::RaiseNotLinked() {
    // Both calls are virtual, so a derived back end can put its own library name and error into
    // the message.
    GetNotLinkedProc()(GetClientLibraryName());
    platform::AssertionFailed();  // a not-linked routine always raises
}

// Passes the pointer through unchanged, so that the check and the call fit in one expression:
// Entry(pointer)(arguments).
template <class Fn>
Fn TMySQLAPIClient::Entry(Fn fn) {
    if (!fn) RaiseNotLinked();
    return fn;
}

String TMySQLAPIClient::GetClientLibraryName() {
    // The name is worked out anew at each call, so the error texts show the setting as it is then.
    return GetMySQLLibraryName().empty() ? String(ClientLibraryFile) : GetMySQLLibraryName();
}

TNotLinkedProc TMySQLAPIClient::GetNotLinkedProc() {
    return &RaiseClientNotLinked;
}

bool TMySQLAPIClient::LoadedMySQLLib() {
    return hMySQLLib != nullptr;
}

void TMySQLAPIClient::LoadMySQLLib() {
    // Connections of several threads may be the first to need the library.
    std::lock_guard<std::mutex> lock(FLoadCS);
    // A second caller finds the handle set and leaves. The lock is held until the table is filled,
    // so a thread that waited for it does not go on with half the pointers bound.
    if (hMySQLLib) return;
    const std::string file = platform::Utf16ToUtf8(GetClientLibraryName());
    // RTLD_NOW resolves the library's own undefined functions here, so a missing dependency fails
    // the load and not some later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    hMySQLLib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!hMySQLLib) {
        // Read straight after the failure, since dlerror reports the latest error and a later dl
        // call could replace it.
        const char* message = dlerror();
        FLastError = message ? platform::Utf8ToUtf16(message) : String();
        // A failed load does not raise here: the handle stays null, and CheckMySQLLib and
        // ReadClientVersion turn that into the error.
        return;
    }
    FLastError.clear();
    TEntryPoints& e = *FEntries;
    auto bind = [this](auto& field, const char* name) {
        // The cast takes its type from the field, so a signature is written once, in TEntryPoints.
        // A name that is not exported gives null and does not stop the load.
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(dlsym(hMySQLLib, name));
    };
    bind(e.Client_mysql_num_fields, "mysql_num_fields");
    bind(e.Client_mysql_fetch_field_direct, "mysql_fetch_field_direct");
    bind(e.Client_mysql_field_count, "mysql_field_count");
    bind(e.Client_mysql_affected_rows, "mysql_affected_rows");
    bind(e.Client_mysql_insert_id, "mysql_insert_id");
    bind(e.Client_mysql_errno, "mysql_errno");
    bind(e.Client_mysql_error, "mysql_error");
    bind(e.Client_mysql_info, "mysql_info");
    bind(e.Client_mysql_thread_id, "mysql_thread_id");
    bind(e.Client_mysql_character_set_name, "mysql_character_set_name");
    bind(e.Client_mysql_init, "mysql_init");
    bind(e.Client_mysql_ssl_set, "mysql_ssl_set");
    bind(e.Client_mysql_real_connect, "mysql_real_connect");
    bind(e.Client_mysql_close, "mysql_close");
    bind(e.Client_mysql_select_db, "mysql_select_db");
    bind(e.Client_mysql_real_query, "mysql_real_query");
    bind(e.Client_mysql_kill, "mysql_kill");
    bind(e.Client_mysql_ping, "mysql_ping");
    bind(e.Client_mysql_get_server_info, "mysql_get_server_info");
    bind(e.Client_mysql_get_client_info, "mysql_get_client_info");
    bind(e.Client_mysql_get_host_info, "mysql_get_host_info");
    bind(e.Client_mysql_use_result, "mysql_use_result");
    bind(e.Client_mysql_options, "mysql_options");
    bind(e.Client_mysql_options2, "mysql_options");
    bind(e.Client_mysql_free_result, "mysql_free_result");
    bind(e.Client_mysql_fetch_row, "mysql_fetch_row");
    bind(e.Client_mysql_fetch_lengths, "mysql_fetch_lengths");
    bind(e.Client_mysql_server_init, "mysql_server_init");
    bind(e.Client_mysql_server_end, "mysql_server_end");
    bind(e.Client_mysql_stmt_init, "mysql_stmt_init");
    bind(e.Client_mysql_stmt_prepare, "mysql_stmt_prepare");
    bind(e.Client_mysql_stmt_execute, "mysql_stmt_execute");
    bind(e.Client_mysql_stmt_param_count, "mysql_stmt_param_count");
    bind(e.Client_mysql_stmt_bind_param, "mysql_stmt_bind_param");
    bind(e.Client_mysql_stmt_bind_result, "mysql_stmt_bind_result");
    bind(e.Client_mysql_stmt_field_count, "mysql_stmt_field_count");
    bind(e.Client_mysql_stmt_close, "mysql_stmt_close");
    bind(e.Client_mysql_stmt_free_result, "mysql_stmt_free_result");
    bind(e.Client_mysql_stmt_errno, "mysql_stmt_errno");
    bind(e.Client_mysql_stmt_error, "mysql_stmt_error");
    bind(e.Client_mysql_fetch, "mysql_stmt_fetch");
    bind(e.Client_mysql_fetch_column, "mysql_stmt_fetch_column");
    bind(e.Client_mysql_stmt_send_long_data, "mysql_stmt_send_long_data");
    bind(e.Client_mysql_stmt_prepare_result, "mysql_stmt_prepare_result");
    bind(e.Client_mysql_stmt_result_metadata, "mysql_stmt_result_metadata");
    bind(e.Client_mysql_stmt_param_metadata, "mysql_stmt_param_metadata");
    bind(e.Client_mysql_stmt_affected_rows, "mysql_stmt_affected_rows");
    bind(e.Client_mysql_stmt_store_result, "mysql_stmt_store_result");
    bind(e.Client_mysql_more_results, "mysql_more_results");
    bind(e.Client_mysql_next_result, "mysql_next_result");
    bind(e.Client_mysql_stmt_next_result, "mysql_stmt_next_result");
    // Recorded at load because the version number alone cannot tell the generation of MariaDB's
    // library; see ClientStructVerOf.
    FIsMariaDBLibrary = dlsym(hMySQLLib, "mariadb_get_infov") != nullptr;
}

void TMySQLAPIClient::FreeMySQLLib() {
    UnloadLibrary();
}

String TMySQLAPIClient::ReadClientVersion() {
    // A library already open is asked and left open; the unload below is for one loaded by this
    // call.
    if (LoadedMySQLLib()) return mysql_get_client_info();
    // The plain load: an embedded library's own would count a connection and start its
    // server.
    TMySQLAPIClient::LoadMySQLLib();
    // Set up before the check, so it also runs when an error is raised; with no handle
    // UnloadLibrary does nothing. The returned text is already our own copy when the library
    // closes.
    platform::ScopeExit unload([this] { UnloadLibrary(); });
    if (!hMySQLLib) RaiseNotLoaded();
    return mysql_get_client_info();
}

void TMySQLAPIClient::RaiseNotLoaded() {
    String message = u"MySQL client library couldn't be loaded. Please place " +
                     GetClientLibraryName() +
                     u" file to system folder (included to PATH) or to the folder with "
                     u"executable unit of main program.";
    // FLastError is empty when the loader gave no message; then the line break is left out too.
    if (!FLastError.empty()) message += u"\r\n" + FLastError;
    throw platform::EOSError(message, 0);
}

// The order matters: loading sets FIsMariaDBLibrary, and the version can be asked only of a loaded
// library. The generation set here decides which fields _mysql_fetch_field_direct reads.
void TMySQLAPIClient::CheckMySQLLib() {
    LoadMySQLLib();
    if (!hMySQLLib) RaiseNotLoaded();
    FClientVer = mysql_get_client_info();
    FClientStructVer = ClientStructVerOf(FClientVer, FIsMariaDBLibrary);
}

// Other libraries are judged by the parsed numbers: major 4 with minor 0 gives cv4, 4.1.0 gives
// cv410, 4.1.22 gives cv411, and majors 5, 6 and 10 give cv411. Another major, such as 7, raises.
TClientStructVer TMySQLAPIClient::ClientStructVerOf(const String& version, bool isMariaDBLibrary) {
    // MariaDB's client library reports its own numbering (3.x), not the server's: what it
    // exports tells its generation.
    if (isMariaDBLibrary) return cv411;
    int major = 0, minor = 0, release = 0;
    bool isMariaDB = false;
    try {
        ParseServerVersion(version, major, minor, release, isMariaDB);
    } catch (const platform::EConvertError&) {
        // A text that cannot be parsed ends in the same error as an unknown major number, so
        // callers have one case to handle.
        InvalidClientVersion();
    }
    if (major == MajorOfCv3) return cv3;
    // Release 0 of a minor above 0 has a generation of its own, so the release counts here and
    // nowhere else.
    if (major == MajorOfCv4) return minor == 0 ? cv4 : release == 0 ? cv410 : cv411;
    for (int known : MajorsOfCv411)
        if (major == known) return cv411;
    InvalidClientVersion();
}

uint32_t TMySQLAPIClient::mysql_num_fields(PMYSQL_RES pres) {
    return Entry(FEntries->Client_mysql_num_fields)(Result(pres)->res);
}

void* TMySQLAPIClient::mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr) {
    return Entry(FEntries->Client_mysql_fetch_field_direct)(Result(pres)->res, fieldnr);
}

uint32_t TMySQLAPIClient::mysql_field_count(PMYSQL pmysql) {
    return Entry(FEntries->Client_mysql_field_count)(pmysql);
}

int64_t TMySQLAPIClient::mysql_affected_rows(PMYSQL pmysql) {
    // The library reports a failure as the largest unsigned value; the conversion turns that into
    // -1, which callers can test.
    return int64_t(Entry(FEntries->Client_mysql_affected_rows)(pmysql));
}

int64_t TMySQLAPIClient::mysql_insert_id(PMYSQL pmysql) {
    // Identifiers above 2^63 - 1 come out negative; the bits are kept, so a conversion back to
    // unsigned restores them.
    return int64_t(Entry(FEntries->Client_mysql_insert_id)(pmysql));
}

uint32_t TMySQLAPIClient::mysql_errno(PMYSQL pmysql) {
    return Entry(FEntries->Client_mysql_errno)(pmysql);
}

String TMySQLAPIClient::mysql_error(PMYSQL pmysql) {
    return MessageText(Entry(FEntries->Client_mysql_error)(pmysql));
}

bool TMySQLAPIClient::mysql_isservererror(PMYSQL) {
    // Gives the same answer for every connection without asking the library: this back end draws
    // no line between errors from the server and errors raised in the client.
    return true;
}

String TMySQLAPIClient::mysql_info(PMYSQL pmysql) {
    return LibText(Entry(FEntries->Client_mysql_info)(pmysql));
}

uint32_t TMySQLAPIClient::mysql_thread_id(PMYSQL pmysql) {
    return uint32_t(Entry(FEntries->Client_mysql_thread_id)(pmysql));
}

String TMySQLAPIClient::mysql_character_set_name(PMYSQL pmysql) {
    return LibText(Entry(FEntries->Client_mysql_character_set_name)(pmysql));
}

PMYSQL TMySQLAPIClient::mysql_init(PMYSQL pmysql) {
    return Entry(FEntries->Client_mysql_init)(pmysql);
}

int32_t TMySQLAPIClient::mysql_ssl_set(PMYSQL pmysql, const String& key, const String& cert,
                                       const String& ca, const String& capath,
                                       const String& cipher) {
    // The converted texts are named variables because TextOrNull returns pointers into them, which
    // must hold until the library call returns.
    const AnsiString k = platform::UnicodeToAnsi(key), c = platform::UnicodeToAnsi(cert),
                     a = platform::UnicodeToAnsi(ca), p = platform::UnicodeToAnsi(capath),
                     s = platform::UnicodeToAnsi(cipher);
    return Entry(FEntries->Client_mysql_ssl_set)(pmysql, TextOrNull(k), TextOrNull(c),
                                                 TextOrNull(a), TextOrNull(p), TextOrNull(s));
}

PMYSQL TMySQLAPIClient::mysql_real_connect(PMYSQL pmysql, const AnsiString& host,
                                           const AnsiString& user, const AnsiString& passwd,
                                           const AnsiString& db, uint32_t port,
                                           const String& unixSocket, uint32_t clientflag) {
    const AnsiString socket = platform::UnicodeToAnsi(unixSocket);
    // An empty database name goes as null, which connects without a default database. User name
    // and password go as they are, so an empty one arrives as an empty text.
    return Entry(FEntries->Client_mysql_real_connect)(pmysql, host.c_str(), user.c_str(),
                                                      passwd.c_str(), TextOrNull(db), port,
                                                      TextOrNull(socket), clientflag);
}

void TMySQLAPIClient::mysql_close(PMYSQL pmysql) {
    Entry(FEntries->Client_mysql_close)(pmysql);
}

int32_t TMySQLAPIClient::mysql_select_db(PMYSQL pmysql, const AnsiString& db) {
    return Entry(FEntries->Client_mysql_select_db)(pmysql, db.c_str());
}

int32_t TMySQLAPIClient::mysql_real_query(PMYSQL pmysql, const char* q, uint32_t length) {
    return Entry(FEntries->Client_mysql_real_query)(pmysql, q, length);
}

int32_t TMySQLAPIClient::mysql_kill(PMYSQL pmysql, uint32_t pid) {
    return Entry(FEntries->Client_mysql_kill)(pmysql, pid);
}

int32_t TMySQLAPIClient::mysql_ping(PMYSQL pmysql) {
    return Entry(FEntries->Client_mysql_ping)(pmysql);
}

String TMySQLAPIClient::mysql_get_server_info(PMYSQL pmysql) {
    return LibText(Entry(FEntries->Client_mysql_get_server_info)(pmysql));
}

String TMySQLAPIClient::mysql_get_client_info() {
    return LibText(Entry(FEntries->Client_mysql_get_client_info)());
}

String TMySQLAPIClient::mysql_get_host_info(PMYSQL pmysql) {
    return LibText(Entry(FEntries->Client_mysql_get_host_info)(pmysql));
}

PMYSQL_RES TMySQLAPIClient::mysql_use_result(PMYSQL pmysql) {
    void* res = Entry(FEntries->Client_mysql_use_result)(pmysql);
    // Null covers both a statement that returns no rows and a failure; mysql_errno tells them
    // apart.
    if (!res) return nullptr;
    // The caller owns the wrapper and gives it back through mysql_free_result, which releases the
    // library's result and the wrapper together.
    auto* result = new TClientResult;
    result->res = res;
    return result;
}

int32_t TMySQLAPIClient::mysql_options(PMYSQL pmysql, TMySqlOption option, int32_t arg) {
    // The library takes a pointer to the number, not the number, so it is kept in a variable that
    // lasts through the call.
    const uint32_t value = uint32_t(arg);
    return Entry(FEntries->Client_mysql_options)(pmysql, int(option), &value);
}

int32_t TMySQLAPIClient::mysql_options(PMYSQL pmysql, TMySqlOption option, const String& arg) {
    const AnsiString text = platform::UnicodeToAnsi(arg);
    // An empty text is passed as an empty text here, not as null as in mysql_ssl_set.
    return Entry(FEntries->Client_mysql_options2)(pmysql, int(option), text.c_str());
}

void TMySQLAPIClient::mysql_free_result(PMYSQL_RES pres) {
    if (!pres) return;
    // Owned before the library is called, so the wrapper is deleted even if Entry raises. Metadata
    // results must not be passed in: FStatementResults owns them and would free them again.
    std::unique_ptr<TClientResult> result(Result(pres));
    Entry(FEntries->Client_mysql_free_result)(result->res);
}

PMYSQL_ROW TMySQLAPIClient::mysql_fetch_row(PMYSQL_RES pres) {
    TClientResult* result = Result(pres);
    MyRow values = Entry(FEntries->Client_mysql_fetch_row)(result->res);
    // Null means that no row was delivered, either at the end of the rows or after an error, which
    // mysql_errno shows.
    if (!values) return nullptr;
    result->row.values = values;
    // Lengths belong to the row just fetched, so they are read here, together with the values,
    // before another fetch.
    result->row.lengths = Entry(FEntries->Client_mysql_fetch_lengths)(result->res);
    result->row.count = mysql_num_fields(pres);
    // The same address comes back for each row of a result; a caller that needs an older row must
    // copy its values before fetching on.
    return &result->row;
}

const int32_t* TMySQLAPIClient::mysql_fetch_lengths(PMYSQL_RES pres) {
    TClientResult* result = Result(pres);
    // Null when no row has been fetched from this result yet.
    if (!result->row.values) return nullptr;
    // The library's lengths are unsigned long while callers expect 32-bit numbers, so they are
    // copied into a buffer that the result keeps.
    result->lengths32.resize(result->row.count);
    for (uint32_t i = 0; i < result->row.count; ++i)
        result->lengths32[i] = int32_t(result->row.lengths[i]);
    return result->lengths32.data();
}

int32_t TMySQLAPIClient::mysql_server_init(int32_t argc, char** argv, char** groups) {
    return Entry(FEntries->Client_mysql_server_init)(argc, argv, groups);
}

void TMySQLAPIClient::mysql_server_end() {
    Entry(FEntries->Client_mysql_server_end)();
}

PMYSQL_STMT TMySQLAPIClient::mysql_stmt_init(PMYSQL pmysql) {
    return Entry(FEntries->Client_mysql_stmt_init)(pmysql);
}

int32_t TMySQLAPIClient::mysql_stmt_prepare(PMYSQL_STMT pstmt, const char* query, uint32_t length) {
    return Entry(FEntries->Client_mysql_stmt_prepare)(pstmt, query, length);
}

int32_t TMySQLAPIClient::mysql_stmt_execute(PMYSQL_STMT pstmt) {
    return Entry(FEntries->Client_mysql_stmt_execute)(pstmt);
}

uint32_t TMySQLAPIClient::mysql_stmt_param_count(PMYSQL_STMT pstmt) {
    return uint32_t(Entry(FEntries->Client_mysql_stmt_param_count)(pstmt));
}

uint8_t TMySQLAPIClient::mysql_stmt_bind_param(PMYSQL_STMT pstmt, void* bnd) {
    return uint8_t(
        Entry(FEntries->Client_mysql_stmt_bind_param)(pstmt, static_cast<MYSQL_BIND*>(bnd)));
}

uint8_t TMySQLAPIClient::mysql_stmt_bind_result(PMYSQL_STMT pstmt, void* bnd) {
    return uint8_t(
        Entry(FEntries->Client_mysql_stmt_bind_result)(pstmt, static_cast<MYSQL_BIND*>(bnd)));
}

uint32_t TMySQLAPIClient::mysql_stmt_field_count(PMYSQL_STMT pstmt) {
    return Entry(FEntries->Client_mysql_stmt_field_count)(pstmt);
}

uint8_t TMySQLAPIClient::mysql_stmt_close(PMYSQL_STMT pstmt) {
    // Done before the close: afterwards the library may hand out the same address for a new
    // statement, which would then find the old statement's results under its key.
    ForgetStatementResults(pstmt);
    return uint8_t(Entry(FEntries->Client_mysql_stmt_close)(pstmt));
}

uint8_t TMySQLAPIClient::mysql_stmt_free_result(PMYSQL_STMT pstmt) {
    return uint8_t(Entry(FEntries->Client_mysql_stmt_free_result)(pstmt));
}

uint32_t TMySQLAPIClient::mysql_stmt_errno(PMYSQL_STMT pstmt) {
    return Entry(FEntries->Client_mysql_stmt_errno)(pstmt);
}

String TMySQLAPIClient::mysql_stmt_error(PMYSQL_STMT pstmt) {
    return MessageText(Entry(FEntries->Client_mysql_stmt_error)(pstmt));
}

bool TMySQLAPIClient::mysql_stmt_isservererror(PMYSQL_STMT) {
    // As with connections, a constant answer that does not look at the statement.
    return true;
}

int32_t TMySQLAPIClient::mysql_stmt_fetch(PMYSQL_STMT pstmt) {
    return Entry(FEntries->Client_mysql_fetch)(pstmt);
}

int32_t TMySQLAPIClient::mysql_stmt_fetch_column(PMYSQL_STMT pstmt, void* bnd, uint32_t column,
                                                 uint32_t offset) {
    return Entry(FEntries->Client_mysql_fetch_column)(pstmt, static_cast<MYSQL_BIND*>(bnd), column,
                                                      offset);
}

uint8_t TMySQLAPIClient::mysql_stmt_send_long_data(PMYSQL_STMT pstmt, uint32_t paramNumber,
                                                   const void* data, uint32_t length) {
    return uint8_t(Entry(FEntries->Client_mysql_stmt_send_long_data)(
        pstmt, paramNumber, static_cast<const char*>(data), length));
}

// A statement's metadata is its own, as with the direct back end: the driver never frees
// it, so the statement keeps it until the next result or until it closes.
PMYSQL_RES TMySQLAPIClient::mysql_stmt_result_metadata(PMYSQL_STMT pstmt) {
    void* res = Entry(FEntries->Client_mysql_stmt_result_metadata)(pstmt);
    // The flag picks the slot: false for the columns of the result, true for the parameters. The
    // two do not replace each other.
    return KeepStatementResult(pstmt, false, res);
}

PMYSQL_RES TMySQLAPIClient::mysql_stmt_param_metadata(PMYSQL_STMT pstmt) {
    void* res = Entry(FEntries->Client_mysql_stmt_param_metadata)(pstmt);
    return KeepStatementResult(pstmt, true, res);
}

// A null res still empties the slot and frees what it held; the return value is then null. The
// returned handle belongs to the statement's entry and ends with the next call for the same slot
// or with mysql_stmt_close.
PMYSQL_RES TMySQLAPIClient::KeepStatementResult(PMYSQL_STMT pstmt, bool params, void* res) {
    std::unique_ptr<TClientResult> result;
    if (res) {
        result = std::make_unique<TClientResult>();
        result->res = res;
    }
    // Taken before the move below; moving a unique_ptr does not move the object, so the address
    // stays right.
    TClientResult* kept = result.get();
    std::unique_ptr<TClientResult> previous;
    {
        std::lock_guard<std::mutex> lock(FStatementResultsCS);
        auto& slot = params ? FStatementResults[pstmt].second : FStatementResults[pstmt].first;
        // The lock covers just the exchange in the map. The replaced result is freed after it is
        // released, so a library call does not hold up other statements.
        previous = std::move(slot);
        slot = std::move(result);
    }
    if (previous) Entry(FEntries->Client_mysql_free_result)(previous->res);
    return kept;
}

void TMySQLAPIClient::ForgetStatementResults(PMYSQL_STMT pstmt) {
    std::pair<std::unique_ptr<TClientResult>, std::unique_ptr<TClientResult>> results;
    {
        std::lock_guard<std::mutex> lock(FStatementResultsCS);
        auto it = FStatementResults.find(pstmt);
        // Normal for a statement whose metadata was not asked for.
        if (it == FStatementResults.end()) return;
        // Moved out of the map under the lock; the library's results are freed below without it,
        // and the wrappers go when this function returns.
        results = std::move(it->second);
        FStatementResults.erase(it);
    }
    for (TClientResult* result : {results.first.get(), results.second.get()})
        if (result) Entry(FEntries->Client_mysql_free_result)(result->res);
}

int64_t TMySQLAPIClient::mysql_stmt_affected_rows(PMYSQL_STMT pstmt) {
    return int64_t(Entry(FEntries->Client_mysql_stmt_affected_rows)(pstmt));
}

int32_t TMySQLAPIClient::mysql_stmt_next_result(PMYSQL_STMT pstmt) {
    return Entry(FEntries->Client_mysql_stmt_next_result)(pstmt);
}

uint8_t TMySQLAPIClient::mysql_more_results(PMYSQL pmysql) {
    return uint8_t(Entry(FEntries->Client_mysql_more_results)(pmysql));
}

int32_t TMySQLAPIClient::mysql_next_result(PMYSQL pmysql) {
    return Entry(FEntries->Client_mysql_next_result)(pmysql);
}

int32_t TMySQLAPIClient::mysql_stmt_prepare_result(PMYSQL_STMT pstmt) {
    return Entry(FEntries->Client_mysql_stmt_prepare_result)(pstmt);
}

int32_t TMySQLAPIClient::mysql_stmt_store_result(PMYSQL_STMT pstmt) {
    return Entry(FEntries->Client_mysql_stmt_store_result)(pstmt);
}

// Copies the texts, so the description outlives the result. CheckMySQLLib must have run:
// FClientStructVer starts as cvDirect, which no case below takes, so the call would raise.
TMYSQL_FIELD TMySQLAPIClient::_mysql_fetch_field_direct(PMYSQL_RES pres, uint32_t fieldnr, bool) {
    const auto* field = static_cast<const MYSQL_FIELD*>(mysql_fetch_field_direct(pres, fieldnr));
    platform::Assert(field != nullptr);
    // Name pointers in the library's record may be null; those become empty texts.
    auto text = [](const char* s) { return s ? AnsiString(s) : AnsiString(); };
    TMYSQL_FIELD out;
    out.Name = text(field->name);
    out.Table = text(field->table);
    out.MyType = TMySqlFieldType(field->type);
    out.LengthInBytes = uint32_t(field->length);
    out.Flags = field->flags;
    out.Decimals = field->decimals;
    switch (FClientStructVer) {
        case cv3:
            // This generation's original names are not read from the record, so the column's shown
            // name stands in, and OrgTable stays unset.
            out.OrgName = out.Name;
            break;
        case cv4:
            out.OrgName = out.Name;
            out.OrgTable = text(field->org_table);
            break;
        case cv410:
        case cv411:
            out.OrgName = text(field->org_name);
            // A column computed by an expression has no original name; it then takes the shown
            // name, so OrgName is empty only if Name is.
            if (out.OrgName.empty()) out.OrgName = out.Name;
            out.OrgTable = text(field->org_table);
            out.CharsetNr = int32_t(field->charsetnr);
            break;
        default:
            InvalidClientVersion();
    }
    return out;
}

void TMySQLAPIClient::_mysql_fetch_lengths(PMYSQL_RES pres, TLenArr& lens) {
    TClientResult* result = Result(pres);
    platform::Assert(result->row.values != nullptr);
    // Grows the caller's array but does not shrink it, so one array can serve several results;
    // entries past the row's count keep their old values.
    if (lens.size() < result->row.count) lens.resize(result->row.count);
    for (uint32_t i = 0; i < result->row.count; ++i) lens[i] = int32_t(result->row.lengths[i]);
}

bool TMySQLAPIClient::_mysql_fetch_value_is_null(PMYSQL_ROW row, uint32_t fieldnr) {
    const auto* r = static_cast<const TClientRow*>(row);
    // Unlike Row, this accepts a missing row or a field number past the end and calls the value
    // null, without an assertion.
    return !r || fieldnr >= r->count || !r->values[fieldnr];
}

const uint8_t* TMySQLAPIClient::_mysql_fetch_value_ptr(PMYSQL_RES, PMYSQL_ROW row,
                                                       uint32_t fieldnr) {
    // Points into the library's row, so it holds until the next fetch; null for an SQL NULL.
    return reinterpret_cast<const uint8_t*>(Row(row, fieldnr).values[fieldnr]);
}

void TMySQLAPIClient::_mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr,
                                                 std::vector<uint8_t>& buff, int32_t off,
                                                 int32_t len) {
    // The sum is formed in size_t because two large int32 numbers could overflow. Passing the
    // check also means that off lies within the buffer.
    platform::Assert(off >= 0 && len >= 0 && size_t(off) + size_t(len) <= buff.size());
    _mysql_fetch_value_to_buff(row, fieldnr, buff.data() + off, len);
}

void TMySQLAPIClient::_mysql_fetch_value_to_buff(PMYSQL_ROW row, uint32_t fieldnr, void* pBuff,
                                                 int32_t len) {
    const TClientRow& r = Row(row, fieldnr);
    // An SQL NULL leaves the target bytes as they were, so callers test for null first if they
    // need to know.
    if (len <= 0 || !r.values[fieldnr]) return;
    // Asking for more bytes than the value has is an error here, whereas _mysql_fetch_value_to_str
    // cuts the count down.
    platform::Assert(static_cast<unsigned long>(len) <= r.lengths[fieldnr]);
    std::memcpy(pBuff, r.values[fieldnr], size_t(len));
}

void TMySQLAPIClient::_mysql_fetch_value_to_str(PMYSQL_ROW row, uint32_t fieldnr, void* pBuff,
                                                int32_t len) {
    const TClientRow& r = Row(row, fieldnr);
    size_t count = 0;
    if (r.values[fieldnr] && len > 0) {
        // With len 10 and a value of 4 bytes, 4 are copied and the 0 goes to index 4. For a null
        // value the count stays 0, so the result is an empty text.
        count = std::min(size_t(len), size_t(r.lengths[fieldnr]));
        std::memcpy(pBuff, r.values[fieldnr], count);
    }
    static_cast<char*>(pBuff)[count] = 0;
}

const uint8_t* TMySQLAPIClient::_mysql_fetch_value_arr(PMYSQL_ROW row, uint32_t fieldnr,
                                                       int32_t& off, int32_t& len) {
    const TClientRow& r = Row(row, fieldnr);
    // The library gives each value its own address, so the offset is 0; an SQL NULL gives a null
    // pointer and length 0.
    off = 0;
    len = r.values[fieldnr] ? int32_t(r.lengths[fieldnr]) : 0;
    return reinterpret_cast<const uint8_t*>(r.values[fieldnr]);
}

AnsiString TMySQLAPIClient::_mysql_fetch_value_str(PMYSQL_ROW row, uint32_t fieldnr) {
    const TClientRow& r = Row(row, fieldnr);
    if (!r.values[fieldnr]) return AnsiString();
    // Built with the explicit length, so NUL bytes inside the value are kept.
    return AnsiString(r.values[fieldnr], r.lengths[fieldnr]);
}

int32_t TMySQLAPIClient::_mysql_stmt_fetch(PMYSQL_STMT pstmt, PMYSQL_ROW&) {
    // Leaves the row argument untouched: the library writes the values into the buffers bound by
    // mysql_stmt_bind_result, not into a row handle.
    return mysql_stmt_fetch(pstmt);
}

namespace {

// Bytes reserved in the bind block for one parameter: its value lives there, or elsewhere
// (byte arrays, BLOBs, 8-bit text) when the size is 0.
size_t ParamBindSize(TParamDesc& param, bool unicode) {
    const uint16_t dataType = param.GetDataType();
    switch (dataType) {
        case dtUnknown:
        case dtBlob:
            return 0;
        case dtAStr:
        case dtWStr:
        case dtBytes:
        case dtVarBytes:
        case dtMemo:
        case dtWideMemo: {
            // A null text takes no room, whereas a null number keeps its fixed slot, which then
            // goes unused.
            if (!unicode || param.GetNull()) return 0;
            const platform::Variant value = param.GetValue();
            if (value.IsArray() || value.IsByRef()) return 0;
            // A UTF-16 unit takes at most 3 bytes in UTF-8: 5 units reserve 15 bytes, and a
            // surrogate pair reserves 6 and needs 4.
            return 3 * value.AsString().size();
        }
        case dtInt8:
        case dtBool:
            return 1;
        case dtInt16:
        case dtUInt8:
            // An unsigned 8-bit number is sent in the next larger signed type, so that 255 fits.
            // In the same way dtUInt16 takes 4 bytes and dtUInt32 takes 8.
            return 2;
        case dtInt32:
        case dtUInt16:
            return 4;
        case dtInt64:
        case dtUInt32:
        case dtUInt64:
        case dtSingle:
        case dtFloat:
        case dtCurrency:
            return 8;
        case dtBCD:
        case dtFMTBCD:
            return 0;  // their text is kept beside the block
        case dtDate:
        case dtTime:
        case dtDateTime:
            return sizeof(MYSQL_TIME);
        default:
            platform::AssertionFailed(platform::Format(u"Invalid internal field type $%X (%d)",
                                                       {int(dataType), int(dataType)}));
    }
}

bool IsUnicodeTextType(uint16_t dataType) {
    return dataType == dtAStr || dataType == dtWStr || dataType == dtMemo || dataType == dtWideMemo;
}

}  // namespace

int32_t TMySQLAPIClient::_mysql_stmt_execute(PMYSQL_STMT pstmt, TParamDescs* params, bool unicode,
                                             bool sessionUtf8) {
    const int total = params ? params->Count() : 0;
    // A function's return value comes first in the list but has no placeholder in the statement,
    // so it is skipped: 4 parameters led by a result give offset 1 and count 3.
    const int offset = total > 0 && params->GetItems(0)->GetParamType() == pdResult ? 1 : 0;
    const int count = total - offset;
    // The library reads as many bind records as the statement has placeholders, so a shorter array
    // would be read past its end.
    platform::Assert(mysql_stmt_param_count(pstmt) == uint32_t(count));
    if (count > 0) {
        // Zero-filled records: fields not set below, such as length and error, stay null, and the
        // size of a value is given by buffer_length.
        TMYSQL_BINDS binds(static_cast<size_t>(count));
        std::vector<size_t> starts(static_cast<size_t>(count));
        size_t blockSize = 0;
        for (int i = 0; i < count; ++i) {
            TParamDesc* param = params->GetItems(i + offset);
            // Slots follow one another without padding: a dtInt8 and then a dtInt64 start at 0 and
            // 1, 9 bytes in all.
            starts[size_t(i)] = blockSize;
            blockSize += ParamBindSize(*param, unicode);
        }
        // The extra byte keeps the block from being empty, so slot addresses can be formed even if
        // no parameter reserves room.
        std::vector<uint8_t> block(blockSize + 1);
        // Values that live outside the block, kept until the execution ends.
        std::vector<std::string> texts(static_cast<size_t>(count));
        std::vector<TMySqlStmt::TParamValue> values(static_cast<size_t>(count));
        // One flag per parameter, sized in advance because the bind records point at the elements;
        // growing the vector would leave those pointers hanging.
        std::vector<TMyBool> nulls(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            TParamDesc* param = params->GetItems(i + offset);
            const uint16_t dataType = param->GetDataType();
            MYSQL_BIND& bind = binds[size_t(i)];
            bind.buffer_type = MySqlTypeOfDataType(dataType);
            nulls[size_t(i)] = param->GetNull() ? 1 : 0;
            bind.is_null = &nulls[size_t(i)];
            // For a null the type and the flag are enough; the buffer stays null.
            if (param->GetNull()) continue;
            uint8_t* slot = block.data() + starts[size_t(i)];
            const size_t reserved = ParamBindSize(*param, unicode);
            TMySqlStmt::TParamValue& value = values[size_t(i)];
            value = TMySqlStmt::ConvertParamValue(param, unicode, sessionUtf8);
            auto putNumber = [&](const auto number) {
                // Copied bytewise because a slot can start at an address that is not aligned for
                // the number.
                std::memcpy(slot, &number, sizeof number);
                bind.buffer = slot;
                bind.buffer_length = sizeof number;
            };
            switch (dataType) {
                case dtInt8:
                case dtBool:
                    putNumber(int8_t(value.integer));
                    continue;
                case dtInt16:
                case dtUInt8:
                    // A dtUInt8 of 200 stays 200 in the signed 16-bit value, so it needs no
                    // unsigned flag.
                    putNumber(int16_t(value.integer));
                    continue;
                case dtInt32:
                case dtUInt16:
                    putNumber(int32_t(value.integer));
                    continue;
                case dtInt64:
                case dtUInt32:
                case dtUInt64:
                    putNumber(int64_t(value.integer));
                    // The largest 64-bit unsigned number has the bits of -1; the flag makes the
                    // server read it as unsigned. A dtUInt32 fits a signed 64-bit value and needs
                    // no flag.
                    bind.is_unsigned = dataType == dtUInt64 ? 1 : 0;
                    continue;
                case dtSingle:
                case dtFloat:
                case dtCurrency:
                    putNumber(value.real);
                    continue;
                case dtDate:
                case dtTime:
                case dtDateTime:
                    putNumber(DateTimeToMySqlTime(value.when, dataType));
                    continue;
                default:
                    break;
            }
            std::string& text = texts[size_t(i)];
            if (value.blob) {
                TBlob* blob = value.blob;
                // When the conversion returns false, the BLOB's bytes are sent as they are, joined
                // from its chain of pieces in order.
                if (!TMySqlStmt::ConvertBlobParam(blob, dataType, unicode, sessionUtf8, text)) {
                    // The full size is known, so the text is allocated once and not regrown for
                    // each piece.
                    text.reserve(size_t(blob->GetSize()));
                    for (PPieceHeader piece = blob->FirstPiece(); piece; piece = piece->Next)
                        text.append(reinterpret_cast<const char*>(PieceData(piece)),
                                    size_t(piece->Used));
                }
            } else if (!value.bytes.IsEmpty()) {
                const auto* data = static_cast<const char*>(platform::VarArrayLock(value.bytes));
                text.assign(data, platform::VarArrayDataSize(value.bytes));
            } else {
                text = std::move(value.text);
            }
            // Unicode text moves into its reserved slot. Byte types may have reserved room too,
            // but they are bound from texts like the values that reserved none.
            if (reserved > 0 && IsUnicodeTextType(dataType)) {
                // Stops a text that outgrew its slot before it overwrites the next parameter's
                // bytes.
                platform::Assert(text.size() <= reserved);
                std::memcpy(slot, text.data(), text.size());
                bind.buffer = slot;
            } else {
                // The address stays good because texts was sized up front: short texts are stored
                // inside the string object, so moving the strings would move their bytes.
                bind.buffer = text.data();
            }
            // An empty text has length 0 and its null flag at 0, so the server gets an empty
            // string and not NULL.
            bind.buffer_length = text.size();
        }
        // Binding hands over addresses, and the values are read from them during the execution. So
        // block, texts and nulls must stay alive and unchanged until mysql_stmt_execute returns.
        const uint8_t bound = _mysql_stmt_bind_param(pstmt, binds.data());
        // A failed bind returns its nonzero code and the statement is not executed.
        if (bound != 0) return bound;
        return mysql_stmt_execute(pstmt);
    }
    return mysql_stmt_execute(pstmt);
}

TMySQLAPIClient& MySQLAPIClient() {
    // C++ builds a local static once even when several threads arrive together. Its destructor at
    // process exit unloads the library if it is still open.
    static TMySQLAPIClient api;
    return api;
}

}  // namespace dal
