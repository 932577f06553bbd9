// Tokens per second of the SQL lexer over a multi-megabyte script, read as one text and
// as a UTF-8 stream in blocks, against a whitespace splitter that only finds word bounds
// (the least any lexer must do).

#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/CLRClasses.h"
#include "foundation/CRParser.h"
#include "platform/Streams.h"
#include "platform/StringUtils.h"

namespace {

using dal::String;

// Builds the text on the first call and returns the same string to every case. Each statement
// mixes quoted names, a string, decimals such as 12.50, a line comment and a block comment that
// runs over a line break.
const String& Script() {
    static const String script = [] {
        String text;
        // The size is in UTF-16 units and is tested before each append, so the text ends with a
        // whole statement, at or just past 4,194,304 units.
        for (int i = 0; text.size() < 4u * 1024 * 1024; ++i) {
            const String n = platform::IntToStr(i);
            text += u"SELECT r.RiderID, r.Name, r.\"Last Name\", c.ClassName -- rider " + n +
                    u"\r\nFROM members_kowi r JOIN raceclass c ON c.ID = r.ClassID\r\n"
                    u"WHERE r.Status = 0 AND r.City = 'Z\u00fcrich' AND r.Fee >= " +
                    n + u".50 /* fee\r\n in \u20ac */ ORDER BY r.Name;\r\n";
        }
        return text;
    }();
    return script;
}

// The same script encoded once, outside the timed loops. Here ü takes two bytes and € three, so
// the stream case also has multi-byte characters to decode.
const std::vector<uint8_t>& ScriptUtf8() {
    static const std::vector<uint8_t> bytes = [] {
        const dal::TBytes b = dal::Encoding::UTF8()->GetBytes(Script());
        return std::vector<uint8_t>(b.begin(), b.end());
    }();
    return bytes;
}

// Reads the parser to its end, which is not counted. The parser is then used up, so each pass
// constructs a new one.
int64_t CountTokens(dal::TParser& parser) {
    int64_t tokens = 0;
    while (parser.GetNextToken() != dal::tokEnd) ++tokens;
    return tokens;
}

void BM_LexerTextMode(benchmark::State& state) {
    const String& script = Script();
    int64_t tokens = 0;
    for (auto _ : state) {
        dal::TSQLParser parser(script);
        parser.SetOmitComment(true);
        tokens += CountTokens(parser);
    }
    state.SetItemsProcessed(tokens);
    // Two bytes per UTF-16 unit: 4,194,304 units count as 8,388,608 bytes a pass.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script.size()) * 2);
}
BENCHMARK(BM_LexerTextMode)->Unit(benchmark::kMillisecond);

void BM_LexerStreamModeUtf8(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = ScriptUtf8();
    int64_t tokens = 0;
    for (auto _ : state) {
        platform::TBytesStream stream(bytes);
        dal::TSQLParser parser(&stream, dal::Encoding::UTF8());
        parser.SetOmitComment(true);
        tokens += CountTokens(parser);
    }
    state.SetItemsProcessed(tokens);
    // Counts the UTF-16 size, not the smaller UTF-8 input, so the byte rates of the cases compare
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Script().size()) * 2);
}
BENCHMARK(BM_LexerStreamModeUtf8)->Unit(benchmark::kMillisecond);

// Reference: words between blanks, no classes, no tables, no lexem texts.
void BM_WhitespaceSplitter(benchmark::State& state) {
    const String& script = Script();
    int64_t words = 0;
    for (auto _ : state) {
        int64_t count = 0;
        bool inWord = false;
        for (char16_t ch : script) {
            const bool blank = ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n';
            // A word counts at its first character, so "a  b" gives 2 however many blanks lie
            // between.
            if (!blank && !inWord) ++count;
            inWord = !blank;
        }
        benchmark::DoNotOptimize(count);
        words += count;
    }
    state.SetItemsProcessed(words);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(script.size()) * 2);
}
BENCHMARK(BM_WhitespaceSplitter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
