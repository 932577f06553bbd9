#pragma once

// What the converter tests share: finding a converter by name, running it into a destination
// pre-filled with a marker so that "nothing written" shows, and reading the result back.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/CRDataTypeMap.h"
#include "platform/Text.h"

namespace dal::convert_test {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes ImageOf(const T& value) {
    Bytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

inline TConvertProcedure Proc(const std::string& name) {
    TConvertProcedure procedure = TDataConverters::FindProcedure(name);
    if (procedure == nullptr) ADD_FAILURE() << "no converter " << name;
    return procedure;
}

// An unknown name fails the test but runs nothing.
inline TConvertStatus Convert(const std::string& name, TConvertInfo& info) {
    TConvertProcedure procedure = TDataConverters::FindProcedure(name);
    EXPECT_NE(procedure, nullptr) << name;
    return procedure == nullptr ? csInvalidDataMapping : procedure(info);
}

inline constexpr uint8_t UntouchedMarker = 0x5A;

struct Outcome {
    TConvertStatus status;
    alignas(16) uint8_t dest[40];
    int32_t destLen;
    int32_t sourceLen;
};

// Runs the converter on `source` into a 40-byte destination filled with the marker.
inline Outcome Run(const std::string& name, void* source, bool ignore, int32_t destLen = 0,
                   int32_t destScale = 0, const platform::String& format = platform::String()) {
    Outcome out{};
    std::memset(out.dest, UntouchedMarker, sizeof(out.dest));
    TConvertInfo info;
    info.Source = source;
    info.Dest = out.dest;
    info.DestLen = destLen;
    info.DestScale = destScale;
    info.Format = format;
    info.IgnoreConvertErrors = ignore;
    out.status = Proc(name)(info);
    out.destLen = info.DestLen;
    out.sourceLen = info.SourceLen;
    return out;
}

template <class T>
T As(const Outcome& out) {
    T value;
    std::memcpy(&value, out.dest, sizeof(T));
    return value;
}

inline bool Untouched(const Outcome& out) {
    for (uint8_t b : out.dest)
        if (b != UntouchedMarker) return false;
    return true;
}

// The integer a converter of that name wrote, read at the width and sign its name gives.
inline int64_t IntegerIn(const std::string& name, const Outcome& out) {
    if (name.ends_with("UInt8")) return As<uint8_t>(out);
    if (name.ends_with("Int8")) return As<int8_t>(out);
    if (name.ends_with("UInt16")) return As<uint16_t>(out);
    if (name.ends_with("Int16")) return As<int16_t>(out);
    if (name.ends_with("UInt32")) return As<uint32_t>(out);
    if (name.ends_with("Int32")) return As<int32_t>(out);
    return As<int64_t>(out);
}

}  // namespace dal::convert_test
