#pragma once

// The GUID record of the platform and its braced text form.

#include <cstddef>
#include <cstdint>

#include "platform/Text.h"

namespace platform {

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};

    friend bool operator==(const TGUID&, const TGUID&) = default;
};
static_assert(sizeof(TGUID) == 16);

inline constexpr TGUID GUID_NULL{};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; D4 bytes in order.
String GUIDToString(const TGUID& guid);
// Exactly that form (38 characters, braces included), hex digits in either case.
bool TryStringToGUID(StringView text, TGUID& guid);
inline bool TryStrToGUID(StringView text, TGUID& guid) {
    return TryStringToGUID(text, guid);
}
TGUID StringToGUID(StringView text);  // EConvertError "'%s' is not a valid GUID value"
inline TGUID StrToGUID(StringView text) {
    return StringToGUID(text);
}
// Fills the buffer from the kernel's generator, retrying short and interrupted reads; false
// with errno set when the generator fails, so each caller raises its own error.
bool TryFillSystemRandom(uint8_t* buffer, size_t count);
// A random version-4 GUID from the kernel's generator; EOSError when it fails.
TGUID CreateGUID();
inline bool IsEqualGUID(const TGUID& a, const TGUID& b) {
    return a == b;
}

}  // namespace platform
