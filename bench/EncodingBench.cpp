// Encoding.UTF8 against the platform's UTF-16/UTF-8 conversion, and WideStringBuilder
// against std::u16string, on the same data in the same run.

#include <benchmark/benchmark.h>

#include "foundation/CLRClasses.h"
#include "platform/TextConvert.h"

namespace {

using dal::Encoding;
using dal::TBytes;
using dal::WideStringBuilder;

// About 1 MB of UTF-16: mostly SQL-like ASCII, or mixed with accented, Cyrillic and CJK text.
std::u16string MakeText(bool mixed) {
    // 47 code units, each a single byte in UTF-8.
    const std::u16string ascii = u"SELECT id, name FROM members WHERE club = 42;\r\n";
    // 15 code units without surrogate pairs that take one, two or three bytes each in UTF-8: 30
    // bytes of UTF-16 become 27.
    const std::u16string other = u"Caf\u00e9 \u0414\u0430\u043d\u0438\u043b \u6f22\u5b57 \u20ac";
    std::u16string text;
    while (text.size() * 2 < (1 << 20)) text += mixed && text.size() % 3 == 0 ? other : ascii;
    // Pieces are appended whole, so the text ends slightly past 1 MB: the ASCII one has 11156
    // pieces, 1,048,664 bytes.
    return text;
}

void SetBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_Utf8GetBytes(benchmark::State& state) {
    const std::u16string text = MakeText(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(Encoding::UTF8()->GetBytes(text));
    // The encoders count their UTF-16 input and the decoders their UTF-8 input, so byte rates
    // compare within a pair, not between the two directions.
    SetBytes(state, text.size() * 2);
}

void BM_PlatformUtf16ToUtf8(benchmark::State& state) {
    const std::u16string text = MakeText(state.range(0));
    for (auto _ : state) {
        const std::string utf8 = platform::Utf16ToUtf8(text);
        // The copy into TBytes is timed on purpose: GetBytes is measured up to a byte array, so
        // this side has to end with one too.
        benchmark::DoNotOptimize(TBytes(utf8.begin(), utf8.end()));
    }
    SetBytes(state, text.size() * 2);
}

void BM_Utf8GetString(benchmark::State& state) {
    const TBytes bytes = Encoding::UTF8()->GetBytes(MakeText(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Encoding::UTF8()->GetString(bytes));
    SetBytes(state, bytes.size());
}

void BM_PlatformUtf8ToUtf16(benchmark::State& state) {
    // Made by the same encoder as in the case above, outside the timing, so both decoders read
    // identical bytes.
    const TBytes bytes = Encoding::UTF8()->GetBytes(MakeText(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::Utf8ToUtf16(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    SetBytes(state, bytes.size());
}

// SQL assembled from short pieces and single characters, as the statement builders do.
template <class TAppender>
void AppendPieces(TAppender&& append, int rounds) {
    // Each round adds 12 + 1 + 4 + 1 = 18 code units, so 20000 rounds build a text of 360,000.
    for (int i = 0; i < rounds; ++i) {
        append(u"`field_name`");
        append(u',');
        append(u" = :");
        append(u"p");
    }
}

void BM_WideStringBuilderAppend(benchmark::State& state) {
    for (auto _ : state) {
        WideStringBuilder builder(16);
        // Taking the piece by value turns the literals into pointers, so one lambda serves both
        // strings and single characters.
        AppendPieces([&](auto piece) { builder.Append(piece); }, 20000);
        benchmark::DoNotOptimize(builder.ToString());
    }
}

void BM_U16StringAppend(benchmark::State& state) {
    for (auto _ : state) {
        std::u16string text;
        // The same small starting capacity as the builder's, so that growth is part of both
        // measurements.
        text.reserve(16);
        AppendPieces([&](auto piece) { text += piece; }, 20000);
        // The extra copy stands against the builder's ToString().
        benchmark::DoNotOptimize(std::u16string(text));
    }
}

BENCHMARK(BM_Utf8GetBytes)->Arg(0)->Arg(1);
BENCHMARK(BM_PlatformUtf16ToUtf8)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8GetString)->Arg(0)->Arg(1);
BENCHMARK(BM_PlatformUtf8ToUtf16)->Arg(0)->Arg(1);
BENCHMARK(BM_WideStringBuilderAppend);
BENCHMARK(BM_U16StringAppend);

}  // namespace

BENCHMARK_MAIN();
