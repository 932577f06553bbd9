// Number texts and Format against the standard library doing the same work.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/StringUtils.h"

namespace {

// The fixed seed gives each case the same 1024 values. The exponent is what is drawn evenly, so
// small and large magnitudes are equally common: all values are positive, from about 1e-8 to 1e16.
std::vector<double> SampleValues() {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> magnitude(-8.0, 16.0);
    std::vector<double> values(1024);
    for (double& v : values) v = std::pow(10.0, magnitude(random));
    return values;
}

void FloatToStrGeneral(benchmark::State& state) {
    const auto values = SampleValues();
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index because 1024 is a power of two: 1023 is followed by 1024 & 1023
        // = 0.
        platform::String text = platform::FloatToStr(values[i++ & 1023]);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(FloatToStrGeneral);

// The reference: the same 15 significant digits from to_chars, widened to UTF-16.
void ToCharsFifteenDigits(benchmark::State& state) {
    const auto values = SampleValues();
    size_t i = 0;
    for (auto _ : state) {
        char buffer[64];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, values[i++ & 1023],
                               std::chars_format::general, 15);
        // to_chars writes no terminator, so the end comes from r.ptr. The characters are plain
        // ASCII, and widening each one gives valid UTF-16.
        platform::String text(buffer, r.ptr);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(ToCharsFifteenDigits);

// The texts are made before the loop, so only parsing is timed. Both the result and the parsed
// value are kept alive, or the compiler could drop the work.
void TryStrToFloatParse(benchmark::State& state) {
    std::vector<platform::String> texts;
    for (double v : SampleValues()) texts.push_back(platform::FloatToStr(v));
    size_t i = 0;
    for (auto _ : state) {
        double value = 0;
        benchmark::DoNotOptimize(platform::TryStrToFloat(texts[i++ & 1023], value));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(TryStrToFloatParse);

// Parses the same values as narrow text with 15 significant digits, so there is no UTF-16 input to
// read here.
void FromCharsParse(benchmark::State& state) {
    std::vector<std::string> texts;
    for (double v : SampleValues()) {
        char buffer[64];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 15);
        texts.emplace_back(buffer, r.ptr);
    }
    size_t i = 0;
    for (auto _ : state) {
        const std::string& t = texts[i++ & 1023];
        double value = 0;
        benchmark::DoNotOptimize(std::from_chars(t.data(), t.data() + t.size(), value));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(FromCharsParse);

void FormatMessage(benchmark::State& state) {
    int n = 0;
    // The number changes with each pass, so the text cannot be computed once and reused.
    for (auto _ : state) {
        platform::String text =
            platform::Format(u"Update failed. Found %d records in %s", {n++, u"members"});
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(FormatMessage);

void SnprintfMessage(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        char buffer[128];
        // snprintf returns the length without the terminator, which keeps the zero out of the
        // string. The message needs at most 51 characters with any int, so it fits the buffer.
        int length = std::snprintf(buffer, sizeof buffer, "Update failed. Found %d records in %s",
                                   n++, "members");
        platform::String text(buffer, buffer + length);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(SnprintfMessage);

// With two fixed decimals the length follows the magnitude: 1e-8 becomes "0.00", while values near
// 1e16 have 16 or more digits before the point.
void FormatFixed(benchmark::State& state) {
    const auto values = SampleValues();
    size_t i = 0;
    for (auto _ : state) {
        platform::String text = platform::Format(u"%.2f", {values[i++ & 1023]});
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(FormatFixed);

void SnprintfFixed(benchmark::State& state) {
    const auto values = SampleValues();
    size_t i = 0;
    for (auto _ : state) {
        // Ample for this range: the longest text, 1e16 with two decimals, has 20 characters.
        char buffer[64];
        int length = std::snprintf(buffer, sizeof buffer, "%.2f", values[i++ & 1023]);
        platform::String text(buffer, buffer + length);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(SnprintfFixed);

}  // namespace

BENCHMARK_MAIN();
