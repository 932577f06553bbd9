/*
 * Converts GUIDs to and from their braced text and makes random ones from the kernel's generator.
 * Parsing runs through the function that answers false, and StringToGUID turns that answer into an
 * exception. Creation fills the fields from the random bytes in big-endian order, so the text
 * shows the bytes in the order they came.
 */
#include "platform/Guid.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

namespace platform {

namespace {

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Each digit shifts the value up by four bits, so "1A" gives 1 and then 26. The caller must have
// checked that the text is long enough, since the index is not tested here.
bool ReadHex(StringView text, size_t at, int digits, uint64_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int digit = HexValue(text[at + size_t(i)]);
        if (digit < 0) return false;
        value = value << 4 | uint64_t(digit);
    }
    return true;
}

}  // namespace

String GUIDToString(const TGUID& guid) {
    String text = u"{";
    AppendHex(text, guid.D1, 8);
    text += u'-';
    AppendHex(text, guid.D2, 4);
    text += u'-';
    AppendHex(text, guid.D3, 4);
    text += u'-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) text += u'-';
        AppendHex(text, guid.D4[i], 2);
    }
    text += u'}';
    return text;
}

bool TryStringToGUID(StringView text, TGUID& guid) {
    // The length is tested first, so the fixed positions after it are within the text.
    if (text.size() != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' ||
        text[14] != u'-' || text[19] != u'-' || text[24] != u'-')
        return false;
    TGUID result;
    uint64_t value;
    if (!ReadHex(text, 1, 8, value)) return false;
    result.D1 = uint32_t(value);
    if (!ReadHex(text, 10, 4, value)) return false;
    result.D2 = uint16_t(value);
    if (!ReadHex(text, 15, 4, value)) return false;
    result.D3 = uint16_t(value);
    // Text positions of the D4 byte pairs; the step from 22 to 25 passes over the dash at 24.
    static constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kByteAt[i], 2, value)) return false;
        result.D4[i] = uint8_t(value);
    }
    // Assigned only after every field has been read, so a failed parse leaves the caller's value
    // alone.
    guid = result;
    return true;
}

TGUID StringToGUID(StringView text) {
    TGUID guid;
    if (!TryStringToGUID(text, guid))
        throw EConvertError(u"'" + String(text) + u"' is not a valid GUID value");
    return guid;
}

bool TryFillSystemRandom(uint8_t* buffer, size_t count) {
    while (count > 0) {
        ssize_t got = getrandom(buffer, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buffer += got;
        count -= size_t(got);
    }
    return true;
}

TGUID CreateGUID() {
    uint8_t bytes[16];
    if (!TryFillSystemRandom(bytes, sizeof bytes)) RaiseLastOSError();
    TGUID guid;
    guid.D1 =
        uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    guid.D2 = uint16_t(bytes[4] << 8 | bytes[5]);
    // Version 4 in the high nibble of D3, the RFC 4122 variant in the top bits of D4[0].
    guid.D3 = uint16_t(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]);
    // A byte 0xFF becomes 0xBF here, as a byte 0xAB becomes 0x4B above.
    guid.D4[0] = uint8_t((bytes[8] & 0x3F) | 0x80);
    for (int i = 1; i < 8; ++i) guid.D4[i] = bytes[8 + i];
    return guid;
}

}  // namespace platform
