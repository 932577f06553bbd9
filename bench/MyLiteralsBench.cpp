// Writing values into SQL text as MySQL literals, as a command writes its parameters: this
// library's AppendValueToSQL against MariaDB's client-side escaping (mysql_escape_string,
// quotes added around it) and against snprintf for date-times, on the same 10,000 values
// in the same run. Both sides take each value out of its variant, so what differs is the
// escaping and the building of the text.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/CLRClasses.h"
#include "foundation/MemData.h"
#include "mysql/MyClassesLiterals.h"
#include "peers/MariaDbEscape.h"
#include "platform/DateUtils.h"
#include "platform/TextConvert.h"
#include "platform/Variants.h"

namespace {

using platform::Variant;

// Sets both how many values each maker builds and how many items Report counts per iteration, so
// the rate stays right when it changes.
constexpr int ValueCount = 10000;

// Shared by the four benchmarks that call AppendValueToSQL, so they all write under the same
// settings.
const dal::TMyLiteralSettings Settings{true, u"utf8mb4"};

// Names and remarks of 10 to 60 characters, one in four with a quote, a few with a line
// feed or a backslash; `mixed` puts accented and CJK letters in as well.
std::vector<std::u16string> MakeTexts(bool mixed) {
    // All of these are plain ASCII, which lets AnsiValues convert them without losing a character.
    const std::u16string pieces[] = {u"O'Brien",     u"Smith",    u"Ann-Marie", u"club 42",
                                     u"line\nbreak", u"C:\\path", u"Dupont",    u"rider #7"};
    const std::u16string other[] = {u"Caf\u00e9", u"M\u00fcller", u"\u6f22\u5b57"};
    std::vector<std::u16string> texts;
    for (int i = 0; i < ValueCount; ++i) {
        std::u16string text;
        // Gives 2 to 7 pieces, taken in sequence from a start that depends on i. For i = 1 there
        // are three, at indexes 7, 0 and 1: "rider #7 O'Brien Smith ", with the trailing space
        // kept.
        for (int k = 0; k < 2 + i % 6; ++k) {
            // The condition groups as (mixed && (i + k) % 4 == 0). With mixed set, i = 4 and k = 0
            // takes other[1], and k = 1 goes back to pieces[5].
            text += mixed && (i + k) % 4 == 0 ? other[(i + k) % 3] : pieces[(i * 7 + k) % 8];
            text += u' ';
        }
        texts.push_back(text);
    }
    return texts;
}

std::vector<Variant> AnsiValues() {
    std::vector<Variant> values;
    for (const std::u16string& text : MakeTexts(false))
        values.emplace_back(platform::UnicodeToAnsi(text));
    return values;
}

std::vector<Variant> WideValues() {
    std::vector<Variant> values;
    for (const std::u16string& text : MakeTexts(true)) values.emplace_back(text);
    return values;
}

// Computes each value from i alone, so both date-time benchmarks get the same input. Days stop at
// 28, which keeps the date valid in every month. For i = 1 the result is 1991-02-02 01:01:07.001;
// every third value has zero milliseconds, so the form without a fraction is exercised too.
std::vector<Variant> DateTimeValues() {
    std::vector<Variant> values;
    for (int i = 0; i < ValueCount; ++i)
        values.push_back(Variant::FromDateTime(
            platform::EncodeDateTime(1990 + i % 30, 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                                     (i * 7) % 60, i % 3 == 0 ? 0 : i % 1000)));
    return values;
}

// Call it after the timing loop, when state.iterations() is final. The item count covers all
// iterations, while sql_bytes is the size of the text from one pass.
void Report(benchmark::State& state, size_t bytes) {
    state.SetItemsProcessed(int64_t(state.iterations()) * ValueCount);
    state.counters["sql_bytes"] = double(bytes);
}

void AppendMariaDbQuoted(std::string& sql, std::string& buffer, const std::string& text) {
    // Escaping can double every byte, and the escape function also writes a terminating null.
    // "O'Brien" has 7 bytes, so the buffer gets 15, of which the escaped text fills 8. The caller
    // passes the same buffer each time, so its storage is reused between values.
    buffer.resize(2 * text.size() + 1);
    const size_t length =
        literalbench::MariaDbEscapeString(buffer.data(), text.data(), text.size());
    sql += '\'';
    // Appends by the returned length, because the buffer is sized for the worst case and usually
    // holds unused bytes after the text.
    sql.append(buffer.data(), length);
    sql += '\'';
}

void BM_OurAnsiText(benchmark::State& state) {
    // Built before the loop, so making the values is not timed.
    const std::vector<Variant> values = AnsiValues();
    dal::AnsiStringBuilder sql;
    for (auto _ : state) {
        // Clearing at the start of a pass rather than at its end leaves the last text in place for
        // Report.
        sql.SetLength(0);
        for (const Variant& value : values) {
            dal::AppendValueToSQL(Settings, sql, dal::dtAStr, value, false, false, false);
            sql.Append(',');
        }
        // Makes the result count as used, so the optimizer can't discard the work that built it.
        benchmark::DoNotOptimize(sql.View().data());
    }
    Report(state, size_t(sql.GetLength()));
}

void BM_MariaDbAnsiText(benchmark::State& state) {
    const std::vector<Variant> values = AnsiValues();
    std::string sql, buffer;
    for (auto _ : state) {
        sql.clear();
        for (const Variant& value : values) {
            AppendMariaDbQuoted(sql, buffer, value.AsAnsiString());
            sql += ',';
        }
        benchmark::DoNotOptimize(sql.data());
    }
    Report(state, sql.size());
}

void BM_OurUtf16AsUtf8(benchmark::State& state) {
    const std::vector<Variant> values = WideValues();
    dal::AnsiStringBuilder sql;
    for (auto _ : state) {
        sql.SetLength(0);
        for (const Variant& value : values) {
            dal::AppendValueToSQL(Settings, sql, dal::dtWStr, value, false, true, false);
            sql.Append(',');
        }
        benchmark::DoNotOptimize(sql.View().data());
    }
    Report(state, size_t(sql.GetLength()));
}

void BM_MariaDbUtf16AsUtf8(benchmark::State& state) {
    const std::vector<Variant> values = WideValues();
    std::string sql, buffer;
    for (auto _ : state) {
        sql.clear();
        for (const Variant& value : values) {
            // The escape function works on bytes, so each value is first converted into a
            // temporary UTF-8 string. That conversion is inside the timed loop and is part of the
            // measured cost.
            AppendMariaDbQuoted(sql, buffer, platform::Utf16ToUtf8(value.AsString()));
            sql += ',';
        }
        benchmark::DoNotOptimize(sql.data());
    }
    Report(state, sql.size());
}

void BM_OurUtf16Builder(benchmark::State& state) {
    const std::vector<Variant> values = WideValues();
    dal::WideStringBuilder sql;
    for (auto _ : state) {
        sql.SetLength(0);
        for (const Variant& value : values) {
            dal::AppendValueToSQL(Settings, sql, dal::dtWStr, value, false, true, false);
            sql.Append(u',');
        }
        benchmark::DoNotOptimize(sql.View().data());
    }
    // The length counts UTF-16 code units of two bytes each. The figure therefore differs from the
    // UTF-8 benchmarks even for equal text: an ASCII letter counts 2 here and 1 there.
    Report(state, size_t(sql.GetLength()) * 2);
}

void BM_OurDateTime(benchmark::State& state) {
    const std::vector<Variant> values = DateTimeValues();
    dal::AnsiStringBuilder sql;
    for (auto _ : state) {
        sql.SetLength(0);
        for (const Variant& value : values) {
            dal::AppendValueToSQL(Settings, sql, dal::dtDateTime, value, false, false, false);
            sql.Append(',');
        }
        benchmark::DoNotOptimize(sql.View().data());
    }
    Report(state, size_t(sql.GetLength()));
}

void BM_SnprintfDateTime(benchmark::State& state) {
    const std::vector<Variant> values = DateTimeValues();
    std::string sql;
    for (auto _ : state) {
        sql.clear();
        for (const Variant& value : values) {
            const platform::TDateTimeFields f = platform::DecodeDateTimeFields(value.AsDateTime());
            // The longest literal here, such as '1991-02-02 01:01:07.001' with its quotes, is 25
            // characters plus the null, so 40 is enough. A longer format needs this checked again,
            // since snprintf returns the untruncated length and the append below relies on it.
            char text[40];
            // The fraction is written only when it is not zero, giving 25 characters with it and
            // 21 without.
            const int length =
                f.MilliSecond != 0
                    ? std::snprintf(text, sizeof text, "'%04d-%02d-%02d %02d:%02d:%02d.%03d'",
                                    f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second,
                                    f.MilliSecond)
                    : std::snprintf(text, sizeof text, "'%04d-%02d-%02d %02d:%02d:%02d'", f.Year,
                                    f.Month, f.Day, f.Hour, f.Minute, f.Second);
            sql.append(text, size_t(length));
            sql += ',';
        }
        benchmark::DoNotOptimize(sql.data());
    }
    Report(state, sql.size());
}

}  // namespace

// A benchmark runs only if it is registered here, and registration order is the order in the
// output, which keeps the sides being compared next to each other.
BENCHMARK(BM_OurAnsiText);
BENCHMARK(BM_MariaDbAnsiText);
BENCHMARK(BM_OurUtf16AsUtf8);
BENCHMARK(BM_MariaDbUtf16AsUtf8);
BENCHMARK(BM_OurUtf16Builder);
BENCHMARK(BM_OurDateTime);
BENCHMARK(BM_SnprintfDateTime);

BENCHMARK_MAIN();
