#pragma once

// What every fuzz target shares: the rule that only the library's own errors may answer bad
// input, and a reader that takes a target's settings off the front of the input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "platform/Exceptions.h"

namespace fuzz {

// Stops the run so that the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz target failure: %s\n", what);
    std::abort();
}

// Runs step and answers whether it finished. The library's errors are the expected answer to
// bad input; a failed assertion is an invariant that input must not be able to break, and
// any other exception (std::out_of_range, std::length_error, ...) escaped an unchecked length.
template <class Step>
bool LibraryErrorsOnly(Step&& step) {
    try {
        step();
        return true;
    } catch (const platform::EAssertionFailed& e) {
        std::fprintf(stderr, "assertion reached from input: %s\n", e.what());
        std::abort();
    } catch (const platform::Exception&) {
        return false;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "foreign exception: %s\n", e.what());
        std::abort();
    } catch (...) {
        Fail("foreign exception of unknown type");
    }
}

// Runs step, through which no exception may pass: the C-style API answers every failure,
// the library's own included, with an error code.
template <class Step>
void NothingEscapesTheApi(Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exception through the API: %s\n", e.what());
        std::abort();
    } catch (...) {
        Fail("exception of unknown type through the API");
    }
}

// Takes settings off the front of the input; what is left is the payload. Past the end it
// answers zeros, so that every input is usable.
class TInput {
public:
    TInput(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    uint8_t Byte() { return fPos < fSize ? fData[fPos++] : 0; }
    // A copy of the rest, sized exactly, so that a read past its end is an overflow.
    std::vector<uint8_t> Rest() const { return std::vector<uint8_t>(fData + fPos, fData + fSize); }
    const uint8_t* RestData() const { return fData + fPos; }
    size_t RestSize() const { return fSize - fPos; }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPos = 0;
};

}  // namespace fuzz
