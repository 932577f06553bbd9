#pragma once

// Stand-alone routines every layer of the library calls: UTF-8 buffer conversion, unsigned
// 64-bit parsing, pointer and tick arithmetic, a class test by name, bit reinterpretation
// of floating values, the byte hash and the operation hooks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bcd.h"
#include "platform/Guid.h"
#include "platform/Objects.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

// A manual-reset, unnamed event, signalled when initialState is true. The caller owns it.
platform::TEvent* CreateSyncEvent(bool initialState);

// True when the object's class or one of its ancestors is named exactly `className`; works
// across module boundaries, where class identity differs. False for null.
using platform::IsClassByName;

// The decimal checks are the platform's. BcdPrecision counts the integer digits without
// leading zeros plus BcdScale (1200 gives 4, 0.05 gives 2): the precision a column needs to
// hold the value, which is what the converters size their targets by.
using platform::BcdIsWholeNumber;
using platform::BcdPrecision;
using platform::BcdScale;
using platform::NormalizeBcd;

// UTF-16 to UTF-8 into a caller's buffer. A null source gives 0; a null destination gives
// the bytes the source needs. Otherwise the result is terminated and the count returned
// includes the terminator; when the text fills the buffer exactly, its last character is
// dropped to make room (never cutting a sequence). Returns the count unterminated when the
// source carried its own terminator, and 0 when nothing was written.
int WideBufToUtf8Buf(char* dest, int maxDestBytes, const char16_t* source, int sourceChars);
inline int UnicodeToUtf8Buffer(char* dest, int maxDestBytes, const char16_t* source,
                               int sourceChars) {
    return WideBufToUtf8Buf(dest, maxDestBytes, source, sourceChars);
}
// The same contract for UTF-16 output; a full buffer never keeps half a surrogate pair.
// A null destination or a capacity of 0 gives the characters the source needs.
int Utf8BufToWideBuf(char16_t* dest, int maxDestChars, const char* source, int sourceBytes);

std::string WideToUtf8(platform::StringView text);
String Utf8ToWide(std::string_view text);
std::string AnsiToUtf8(std::string_view text);
platform::AnsiString Utf8ToAnsi(std::string_view text);

// The platform's parse: any failure gives False and leaves the GUID unchanged.
using platform::TryStrToGUID;

// EConvertError "''<text>'' is not a valid integer value" when the text is no unsigned
// 64-bit number.
uint64_t ParseUInt64(platform::StringView text);
bool TryStrToUInt64(platform::StringView text, uint64_t& value);

inline int AnsiStrLength(const std::string& s) {
    return int(s.size());
}
inline void SetAnsiStrLength(std::string& s, int length) {
    s.resize(length < 0 ? 0 : size_t(length));
}

// Addresses are compared and offset as unsigned numbers.
inline void* AddPointerOffset(void* p, intptr_t offset) {
    return static_cast<char*>(p) + offset;
}
inline const void* AddPointerOffset(const void* p, intptr_t offset) {
    return static_cast<const char*>(p) + offset;
}
inline int ComparePointers(const void* p, const void* q) {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(q);
    return a > b ? 1 : (a < b ? -1 : 0);
}
// Distance from one tick count to a later one: the counts are 32-bit milliseconds, so the
// distance wraps at 2^32 whatever width the values are carried in.
inline uint32_t PointerDifference(uint64_t from, uint64_t to) {
    return uint32_t(to - from);
}

class CRBitConverter {
public:
    static float Int32BitsToSingle(int32_t value);
    static int32_t SingleToInt32Bits(float value);
    // The 10-byte extended-precision form (64-bit mantissa with explicit integer bit, 15-bit
    // exponent, sign), little-endian.
    static double BytesToExtended(const uint8_t* buffer);
    static std::vector<uint8_t> ExtendedToBytes(double value);
};

// The lookup3 byte hash, its state seeded with 0xDEADBEEF + 4 * length + initVal.
uint32_t Lookup3Hash(const void* data, int length, uint32_t initVal);
inline uint32_t HashBuffer(const void* data, int length, uint32_t initVal) {
    return Lookup3Hash(data, length, initVal);
}

// Optional process-wide hooks around long operations (connects, transaction control, pool
// connects, scans); nothing installs them by default.
using TOperationNotifyProc = void (*)();
TOperationNotifyProc& NotifyOperationStartProc();
TOperationNotifyProc& NotifyOperationEndProc();
void NotifyOperationStart();
void NotifyOperationEnd();

// Optional process-wide text hook: the text it gives, or an empty text when none is
// installed (nothing installs one by default). The connect dialog appends it to its
// settings key.
using TTextHookProc = String (*)(const String& text);
TTextHookProc& CallTextHookProc();
String CallTextHook(const String& text);

}  // namespace dal
