// libFuzzer target: public key import from PEM lines or DER bytes, then an encryption with
// the key when the import succeeds. The first byte picks the form and the padding.

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "net/MyRSAKey.h"
#include "platform/Lists.h"
#include "platform/TextConvert.h"

namespace {

using dal::TBytes;
using dal::TRSAKey;

constexpr uint8_t PemForm = 0x01;
// Adds the marker lines around the input, so that the fuzzer works on the body.
constexpr uint8_t AddMarkers = 0x02;
constexpr uint8_t OaepPadding = 0x04;
// Real keys are at most a few thousand bits with small exponents; beyond these an
// encryption would take seconds without reaching anything new.
constexpr int MaxModulusBits = 4096;
constexpr int MaxExponentBits = 64;
// PKCS #1 v1.5 and OAEP leave room for the password exchange's few bytes.
constexpr size_t MessageBytes = 20;

// One line per LF; a final LF ends the last line rather than starting an empty one.
void AddLines(platform::TStringList& lines, const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.Add(platform::Utf8ToUtf16(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::TInput input(data, size);
    const uint8_t mode = input.Byte();
    const TBytes body = input.Rest();
    TRSAKey key;
    const bool imported = fuzz::LibraryErrorsOnly([&] {
        if (mode & PemForm) {
            platform::TStringList lines;
            if (mode & AddMarkers) lines.Add(u"-----BEGIN PUBLIC KEY-----");
            AddLines(lines, std::string(body.begin(), body.end()));
            if (mode & AddMarkers) lines.Add(u"-----END PUBLIC KEY-----");
            key.ImportFrom(&lines);
        } else {
            key.ImportFromDER(body);
        }
    });
    if (!imported) return 0;
    if (!key.PublicModulus() || !key.PublicExponent()) fuzz::Fail("imported without a key");
    const int modulusBits = key.PublicModulus()->BitCount();
    if (modulusBits > MaxModulusBits || key.PublicExponent()->BitCount() > MaxExponentBits)
        return 0;
    const TBytes message(MessageBytes, 0x5A);
    const auto padding = (mode & OaepPadding) ? dal::MyRSAKey::pmOAEP : dal::MyRSAKey::pmPKCS2;
    TBytes encrypted;
    if (fuzz::LibraryErrorsOnly([&] { encrypted = key.Encrypt(message, padding); }) &&
        encrypted.size() != size_t((modulusBits + 7) / 8))
        fuzz::Fail("the encryption is not as long as the modulus");
    return 0;
}
