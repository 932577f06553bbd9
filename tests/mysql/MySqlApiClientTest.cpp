// The client-library back end without a server: our copies of the library's records against
// its own header, the generation a library version gives, loading a library by name, and
// the time record of date and time parameters.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "foundation/MemData.h"
#include "mysql/MySqlApi.h"
#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/TextConvert.h"

// After our headers: its macros take names of ours.
#include <mysql.h>

namespace {

using dal::TClientStructVer;
using dal::TMySQLAPIClient;
using platform::String;

// ---------------------------------------------------------------------------------------
// The library's records

struct FieldLayout {
    // Text such as "MYSQL_BIND.row_ptr", printed when the two offsets differ, since bare numbers
    // would not tell which field moved.
    const char* name;
    size_t ours;
    size_t theirs;
};

// Equal sizes matter because the library steps through arrays of these records: one wrong size
// would shift every element after the first. Equal sizes alone prove little, as two swapped fields
// of the same width keep the total, so the offsets are compared field by field as well.
TEST(MySqlClientRecords, LayoutMatchesTheLibraryHeader) {
    EXPECT_EQ(sizeof(dal::MYSQL_BIND), sizeof(::MYSQL_BIND));
    EXPECT_EQ(sizeof(dal::MYSQL_FIELD), sizeof(::MYSQL_FIELD));
    EXPECT_EQ(sizeof(dal::MYSQL_TIME), sizeof(::MYSQL_TIME));
// Takes the field name twice because the two sides may spell it differently: row_ptr lies directly
// in our record but inside the union u in the library's. The record name is given once, so both
// copies must carry the same name, ours in dal and theirs in the global namespace.
#define QV_FIELD(Record, ourField, theirField) \
    { #Record "." #ourField, offsetof(dal::Record, ourField), offsetof(::Record, theirField) }
    const FieldLayout fields[] = {
        QV_FIELD(MYSQL_BIND, length, length),
        QV_FIELD(MYSQL_BIND, is_null, is_null),
        QV_FIELD(MYSQL_BIND, buffer, buffer),
        QV_FIELD(MYSQL_BIND, error, error),
        QV_FIELD(MYSQL_BIND, row_ptr, u.row_ptr),
        QV_FIELD(MYSQL_BIND, store_param_func, store_param_func),
        QV_FIELD(MYSQL_BIND, fetch_result, fetch_result),
        QV_FIELD(MYSQL_BIND, skip_result, skip_result),
        QV_FIELD(MYSQL_BIND, buffer_length, buffer_length),
        QV_FIELD(MYSQL_BIND, offset, offset),
        QV_FIELD(MYSQL_BIND, length_value, length_value),
        QV_FIELD(MYSQL_BIND, flags, flags),
        QV_FIELD(MYSQL_BIND, pack_length, pack_length),
        QV_FIELD(MYSQL_BIND, buffer_type, buffer_type),
        QV_FIELD(MYSQL_BIND, error_value, error_value),
        QV_FIELD(MYSQL_BIND, is_unsigned, is_unsigned),
        QV_FIELD(MYSQL_BIND, long_data_used, long_data_used),
        QV_FIELD(MYSQL_BIND, is_null_value, is_null_value),
        QV_FIELD(MYSQL_BIND, extension, extension),
        QV_FIELD(MYSQL_FIELD, name, name),
        QV_FIELD(MYSQL_FIELD, org_name, org_name),
        QV_FIELD(MYSQL_FIELD, table, table),
        QV_FIELD(MYSQL_FIELD, org_table, org_table),
        QV_FIELD(MYSQL_FIELD, db, db),
        QV_FIELD(MYSQL_FIELD, catalog, catalog),
        QV_FIELD(MYSQL_FIELD, def, def),
        QV_FIELD(MYSQL_FIELD, length, length),
        QV_FIELD(MYSQL_FIELD, max_length, max_length),
        QV_FIELD(MYSQL_FIELD, name_length, name_length),
        QV_FIELD(MYSQL_FIELD, def_length, def_length),
        QV_FIELD(MYSQL_FIELD, flags, flags),
        QV_FIELD(MYSQL_FIELD, decimals, decimals),
        QV_FIELD(MYSQL_FIELD, charsetnr, charsetnr),
        QV_FIELD(MYSQL_FIELD, type, type),
        QV_FIELD(MYSQL_FIELD, extension, extension),
        QV_FIELD(MYSQL_TIME, year, year),
        QV_FIELD(MYSQL_TIME, second, second),
        QV_FIELD(MYSQL_TIME, second_part, second_part),
        QV_FIELD(MYSQL_TIME, neg, neg),
        QV_FIELD(MYSQL_TIME, time_type, time_type),
    };
#undef QV_FIELD
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists every
    // displaced field. A field added to our records is checked only once it has a row in the table
    // above.
    for (const FieldLayout& f : fields) EXPECT_EQ(f.ours, f.theirs) << f.name;
    EXPECT_EQ(dal::MYSQL_TIMESTAMP_DATE, ::MYSQL_TIMESTAMP_DATE);
    EXPECT_EQ(dal::MYSQL_TIMESTAMP_DATETIME, ::MYSQL_TIMESTAMP_DATETIME);
    EXPECT_EQ(dal::MYSQL_TIMESTAMP_TIME, ::MYSQL_TIMESTAMP_TIME);
}

// A date fills the date, a time the hour to the fraction with kind time and no date: the
// library adds a date's days to a time's hours.
TEST(MySqlClientRecords, TimeRecordOfDateAndTimeParameters) {
    // The input fraction is in milliseconds and the record's in microseconds, so 250 going in must
    // come out as 250000 in micro.
    struct Case {
        uint16_t dataType;
        unsigned year, month, day, hour, minute, second;
        unsigned long micro;
        int32_t kind;
    };
    // A leap day, so a slip in the calendar arithmetic would show in the month or day.
    const double when = platform::EncodeDateTime(2024, 2, 29, 13, 45, 30, 250);
    const double timeOnly = platform::EncodeTime(13, 45, 30, 250);
    const Case cases[] = {
        {dal::dtDateTime, 2024, 2, 29, 13, 45, 30, 250000, dal::MYSQL_TIMESTAMP_DATETIME},
        {dal::dtDate, 2024, 2, 29, 0, 0, 0, 0, dal::MYSQL_TIMESTAMP_DATE},
        {dal::dtTime, 0, 0, 0, 13, 45, 30, 250000, dal::MYSQL_TIMESTAMP_TIME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataType);
        for (double value : {when, timeOnly}) {
            // The date kinds need a value with a date in it, so they run with the first value
            // only. The time kind runs with both: given the full date and time it must still leave
            // year, month and day at 0, the same record as for the bare time.
            if (c.dataType != dal::dtTime && value == timeOnly) continue;
            const dal::MYSQL_TIME t = dal::DateTimeToMySqlTime(value, c.dataType);
            EXPECT_EQ(t.year, c.year);
            EXPECT_EQ(t.month, c.month);
            EXPECT_EQ(t.day, c.day);
            EXPECT_EQ(t.hour, c.hour);
            EXPECT_EQ(t.minute, c.minute);
            EXPECT_EQ(t.second, c.second);
            EXPECT_EQ(t.second_part, c.micro);
            EXPECT_EQ(t.neg, 0);
            EXPECT_EQ(t.time_type, c.kind);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Loading

template <class E, class F>
std::string MessageOf(F action) {
    // E has to be named by the caller, while F is deduced. Only E and types derived from it are
    // caught; another exception passes through and fails the test. An action that returns normally
    // yields a marker text that matches no expected message.
    try {
        action();
    } catch (const E& e) {
        return platform::Utf16ToUtf8(e.Message());
    }
    return "<no exception>";
}

// The process-wide library name for the length of a scope.
class ScopedLibraryName {
public:
    // The old name is read in the initializer list, before the body replaces it; the other order
    // would save the new name and restore nothing.
    explicit ScopedLibraryName(const String& name) : fSaved(dal::GetMySQLLibraryName()) {
        dal::SetMySQLLibraryName(name);
    }
    // Runs on an early return or an exception too, so a failing test does not leave its name to
    // the tests that follow.
    ~ScopedLibraryName() { dal::SetMySQLLibraryName(fSaved); }

private:
    String fSaved;
};

TEST(MySqlClientLoading, VersionTextsGiveTheirGeneration) {
    struct Case {
        const char16_t* version;
        bool mariaDBLibrary;
        TClientStructVer expected;  // cvDirect: "Invalid client version"
    };
    // The third number counts: 4.1.0 and 4.1.22 give different generations. So does the flag:
    // 3.23.58 without it is cv3, while 3.3.20 with it is cv411. A higher major number is not
    // enough to be refused or accepted, as 8.0.33 raises and 10.11.19-MariaDB does not.
    const Case cases[] = {
        {u"3.23.58", false, dal::cv3},
        {u"4.0.20", false, dal::cv4},
        {u"4.1.0", false, dal::cv410},
        {u"4.1.22", false, dal::cv411},
        {u"5.0.2", false, dal::cv411},
        {u"6.0.0", false, dal::cv411},
        {u"10.11.19-MariaDB", false, dal::cv411},
        // MariaDB's client library numbers itself 3.x: what it exports tells.
        {u"3.3.20", true, dal::cv411},
        {u"8.0.33", false, dal::cvDirect},
        {u"2.0.1", false, dal::cvDirect},
        {u"garbage", false, dal::cvDirect},
        {u"", false, dal::cvDirect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.version));
        // Here cvDirect marks a row that must raise, not a value to be returned. If the call
        // returned anything, the marker text from MessageOf would fail the comparison.
        if (c.expected == dal::cvDirect)
            EXPECT_EQ(MessageOf<platform::Exception>(
                          [&] { TMySQLAPIClient::ClientStructVerOf(c.version, c.mariaDBLibrary); }),
                      "Invalid client version");
        else
            EXPECT_EQ(TMySQLAPIClient::ClientStructVerOf(c.version, c.mariaDBLibrary), c.expected);
    }
}

// The installed library reports "3.3.x" and still has the current records.
TEST(MySqlClientLoading, InstalledLibraryLoadsAsTheCurrentGeneration) {
    TMySQLAPIClient api;
    EXPECT_FALSE(api.LoadedMySQLLib());
    api.CheckMySQLLib();
    EXPECT_TRUE(api.LoadedMySQLLib());
    EXPECT_EQ(api.GetClientStructVer(), dal::cv411);
    // The right side calls the library this test is linked with, the left side the one loaded by
    // name, so the check holds only while both report the same version.
    EXPECT_EQ(platform::Utf16ToUtf8(api.GetClientVer()), std::string(mysql_get_client_info()));
    api.FreeMySQLLib();
    EXPECT_FALSE(api.LoadedMySQLLib());
}

// Asking the version of a library that is not loaded loads it for the question only; a loaded
// one stays loaded.
TEST(MySqlClientLoading, ClientVersionLoadsAsksAndFreesALibraryNotLoaded) {
    TMySQLAPIClient api;
    // Asked before any load, so the object has to load the library itself, and the next line
    // checks that it let go again.
    EXPECT_EQ(platform::Utf16ToUtf8(api.ReadClientVersion()), std::string(mysql_get_client_info()));
    EXPECT_FALSE(api.LoadedMySQLLib());
    api.CheckMySQLLib();
    EXPECT_EQ(platform::Utf16ToUtf8(api.ReadClientVersion()), std::string(mysql_get_client_info()));
    EXPECT_TRUE(api.LoadedMySQLLib());
    api.FreeMySQLLib();
}

TEST(MySqlClientLoading, MissingFileRaisesCouldNotBeLoadedWithTheLoadersMessage) {
    // Set before the load, which looks the file up by this name. Being declared before api, it is
    // restored only after api is destroyed.
    ScopedLibraryName name(u"libno-such-client.so.9");
    TMySQLAPIClient api;
    const std::string message = MessageOf<platform::EOSError>([&] { api.CheckMySQLLib(); });
    EXPECT_NE(message.find("MySQL client library couldn't be loaded. Please place "
                           "libno-such-client.so.9 file"),
              std::string::npos)
        << message;
    // The loader's own reason follows.
    EXPECT_NE(message.find("libno-such-client.so.9: cannot open shared object file"),
              std::string::npos)
        << message;
    // A failed load must leave the object in its unloaded state.
    EXPECT_FALSE(api.LoadedMySQLLib());
}

// A function the library does not export loads as absent and fails only when called.
TEST(MySqlClientLoading, UnexportedFunctionRaisesNotLinkedWhenCalled) {
    TMySQLAPIClient api;
    api.CheckMySQLLib();
    // The null statement does no harm, as the error is raised before any library code could
    // receive it. The whole text is compared, including the file name, so this relies on the
    // default library name being in force.
    EXPECT_EQ(MessageOf<platform::Exception>([&] { api.mysql_stmt_prepare_result(nullptr); }),
              "MySQL API function is not linked. You should update MySQL client library "
              "(libmariadb.so.3)");
    // Exported ones work.
    EXPECT_FALSE(platform::Utf16ToUtf8(api.mysql_get_client_info()).empty());
}

}  // namespace
