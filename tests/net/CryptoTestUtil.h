/*
 * Stateless inline helpers that turn hex or plain text into bytes, bytes into hex, and draws from
 * the caller's generator into bytes.
 */
#pragma once

// Hex text and random bytes for the crypto tests.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace cryptotest {

inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    // The bound skips an unpaired last digit: "abc" gives only 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t count) {
    std::vector<uint8_t> bytes(count);
    // Keeps the low eight bits of each draw; equal seeds repeat the sequence.
    for (auto& b : bytes) b = uint8_t(rng());
    return bytes;
}

}  // namespace cryptotest
