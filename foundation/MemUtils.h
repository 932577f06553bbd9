#pragma once

// Memory, text-buffer, hexadecimal and date-encoding routines of the record store, and the
// process-wide compression hooks: the only road to zlib for the whole library.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/Objects.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

using platform::String;

// ---------------------------------------------------------------------------------------
// Compression hooks

// Errors of the zlib binding: a negative zlib result (EZCompressionError or
// EZDecompressionError, "Error"), or an incomplete one-shot run (EZLibError, "ZLib error:
// target buffer may be too small").
class EZLibError : public platform::Exception {
public:
    using platform::Exception::Exception;
    const char* ClassName() const override { return "EZLibError"; }
};
PLATFORM_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
PLATFORM_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

// Dest has room for destLen bytes. Compressing sets destLen to the compressed size;
// uncompressing sets it to the size produced. Failures raise.
using TCompressProc = int (*)(void* dest, int& destLen, const void* source, int sourceLen);

// The installed hooks; both hold the zlib routines from first use on. Assign nullptr to
// uninstall.
TCompressProc& CompressProc();
TCompressProc& UncompressProc();

// Raises "Compressor function is not linked" / "Uncompressor function is not linked" when a
// hook is missing. Callers run it before they allocate anything.
void CheckCompressorLinked();
int CompressBuffer(void* dest, int& destLen, const void* source, int sourceLen);
int UncompressBuffer(void* dest, int& destLen, const void* source, int sourceLen);

// One-shot deflate (zlib format, default level) and inflate of a complete stream.
int ZlibCompress(void* dest, int& destLen, const void* source, int sourceLen);
int ZlibUncompress(void* dest, int& destLen, const void* source, int sourceLen);

// ---------------------------------------------------------------------------------------
// Memory

inline void* AllocObjectHandle(platform::TObject* obj) {
    return obj;
}
inline platform::TObject* HandleToObject(void* handle) {
    return static_cast<platform::TObject*>(handle);
}
inline void FreeObjectHandle(void*) {}
inline void ReleaseDataAddress(void*) {}

// Overlap-safe.
void CopyBuffer(const void* source, void* dest, size_t count);
void FillBuffer(void* dest, size_t count, uint8_t value);
// Copy count bytes from the first character; never more than the string holds.
void CopyFromAnsiString(const std::string& s, void* dest, size_t count);
void CopyFromWideString(const String& s, void* dest, size_t count);

// ---------------------------------------------------------------------------------------
// NUL-terminated text buffers

char16_t* WideStrLCopy(char16_t* dest, const char16_t* source, int maxLen);
int WideStrLength(const char16_t* s);
// len -1 means up to the first NUL; trailing blanks and NULs become NUL.
void StrTrimRight(char* s, int len = -1);
void WideStrTrimRight(char16_t* s, int len = -1);
// Locale comparison with punctuation significant: -1, 0, 1, or -2 when it fails.
int WideStrLComp(const char16_t* s1, const char16_t* s2, int len);
int WideStrLIComp(const char16_t* s1, const char16_t* s2, int len);
int WideStrComp(const char16_t* s1, const char16_t* s2);
int WideStrIComp(const char16_t* s1, const char16_t* s2);
// 8-bit text of the system code page as UTF-16 in `out`, whose capacity is reused.
void WidenAnsiText(std::string_view text, String& out);

// ---------------------------------------------------------------------------------------
// Hexadecimal

// 2 * count upper-case digits, high nibble first, no terminator.
void BinToHexA(const void* bytes, char* text, int count);
void BinToHexW(const void* bytes, char16_t* text, int count);
// Reads up to count digit pairs and stops at the first character that is not a hex digit;
// returns the number of bytes written.
int HexToBinA(const char* text, void* bytes, int count);
int HexToBinW(const char16_t* text, void* bytes, int count);

// ---------------------------------------------------------------------------------------
// Dates: days since 1899-12-30, the time of day as a fraction of a day.

bool TryEncodeDateValue(int year, int month, int day, platform::TDateTime& date);
bool TryEncodeTimeValue(int hour, int min, int sec, int msec, platform::TDateTime& time);
bool TryEncodeDateTimeValue(int year, int month, int day, int hour, int min, int sec, int msec,
                            platform::TDateTime& value);
// EConvertError "'<Date>.<Time>' is not a valid timestamp" for a negative Time or a Date of
// 0 or less.
platform::TDateTime TimeStampToDateTimeChecked(const platform::TTimeStamp& stamp);

// ---------------------------------------------------------------------------------------
// Variants

// Equality as the record store and the components need it to tell whether a value changed:
// COM and 8-bit strings compare as UTF-16 text, an empty string equals only an empty
// string, byte arrays compare byte by byte (and only with byte arrays), and anything else
// follows the platform's variant comparison.
bool VariantsEqual(const platform::Variant& v1, const platform::Variant& v2);

}  // namespace dal
