#pragma once

// Runtime-style helpers of the library: text encodings, string builders, a memory stream
// over one byte array, raw memory access and little-endian number conversion.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Objects.h"
#include "platform/Text.h"

namespace dal {

using platform::AnsiString;
using platform::String;
using platform::WideString;
using TBytes = std::vector<uint8_t>;

static_assert(std::endian::native == std::endian::little,
              "BitConverter and Marshal read and write little-endian values directly");

class ArgumentException : public platform::Exception {
public:
    ArgumentException() : Exception(String()) {}
    explicit ArgumentException(String message) : Exception(std::move(message)) {}
    const char* ClassName() const override { return "ArgumentException"; }
};

class NotSupportedException : public platform::Exception {
public:
    NotSupportedException() : Exception(String()) {}
    explicit NotSupportedException(String message) : Exception(std::move(message)) {}
    const char* ClassName() const override { return "NotSupportedException"; }
};

// Turns bytes of one encoding into UTF-16 piece by piece: bytes of a character that a
// piece boundary splits are kept back and decoded with the next piece.
class Decoder {
public:
    virtual ~Decoder() = default;
    // With flush, bytes still held at the end are decoded as the encoding's substitute.
    virtual WideString Decode(const uint8_t* data, size_t count, bool flush = false) = 0;
    WideString GetWideString(const TBytes& bytes, int index, int count, bool flush = false);
    // Bytes kept back from the pieces so far.
    virtual size_t Pending() const = 0;
};

// Text to bytes and back. charIndex arguments are 1-based; byte indexes are 0-based.
// Objects that the class-level operations return live until the process ends and are
// never freed by the caller.
class Encoding : public platform::TObject {
    PLATFORM_CLASS(Encoding, platform::TObject)

    virtual TBytes GetBytes(const AnsiString& chars);
    virtual int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                         int byteIndex);
    virtual TBytes GetBytes(const WideString& chars);
    virtual int GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes,
                         int byteIndex);
    virtual AnsiString GetAnsiString(const TBytes& bytes);
    virtual AnsiString GetAnsiString(const TBytes& bytes, int index, int count);
    virtual WideString GetWideString(const TBytes& bytes);
    virtual WideString GetWideString(const TBytes& bytes, int index, int count);
    virtual int GetMaxByteCount(int charCount) { return charCount; }
    virtual int GetMaxCharCount(int byteCount) { return byteCount; }
    virtual std::unique_ptr<Decoder> GetDecoder() const;

    String GetString(const TBytes& bytes) { return GetWideString(bytes); }
    String GetString(const TBytes& bytes, int index, int count) {
        return GetWideString(bytes, index, count);
    }

    // The process's ANSI code page (all three are one object).
    static Encoding* Default();
    static Encoding* ASCII() { return Default(); }
    static Encoding* ANSI() { return Default(); }
    static Encoding* Unicode();
    static Encoding* BigEndianUnicode();
    static Encoding* UTF8();
    // 1200, 1201, 65001 and the current ANSI code page give the singletons; any other code
    // page one cached object per code page. A code page without a converter raises EOSError.
    static Encoding* GetEncoding(unsigned codePage);

    static TBytes Convert(Encoding* srcEncoding, Encoding* dstEncoding, const TBytes& bytes);
    static TBytes Convert(Encoding* srcEncoding, Encoding* dstEncoding, const TBytes& bytes,
                          int index, int count);
};

class ANSIEncoding : public Encoding {
    PLATFORM_CLASS(ANSIEncoding, Encoding)

    using Encoding::GetBytes;
    TBytes GetBytes(const AnsiString& chars) override;
    int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                 int byteIndex) override;
    TBytes GetBytes(const WideString& chars) override;
    int GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes,
                 int byteIndex) override;
    AnsiString GetAnsiString(const TBytes& bytes) override;
    AnsiString GetAnsiString(const TBytes& bytes, int index, int count) override;
    WideString GetWideString(const TBytes& bytes) override;
    WideString GetWideString(const TBytes& bytes, int index, int count) override;
    std::unique_ptr<Decoder> GetDecoder() const override;
};

class UnicodeEncoding : public Encoding {
    PLATFORM_CLASS(UnicodeEncoding, Encoding)

    TBytes GetBytes(const AnsiString& chars) override;
    int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                 int byteIndex) override;
    TBytes GetBytes(const WideString& chars) override;
    int GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes,
                 int byteIndex) override;
    AnsiString GetAnsiString(const TBytes& bytes) override;
    AnsiString GetAnsiString(const TBytes& bytes, int index, int count) override;
    WideString GetWideString(const TBytes& bytes) override;
    WideString GetWideString(const TBytes& bytes, int index, int count) override;
    int GetMaxByteCount(int charCount) override { return 2 * charCount; }
    int GetMaxCharCount(int byteCount) override { return byteCount / 2; }
    std::unique_ptr<Decoder> GetDecoder() const override;
};

class BigEndianUnicodeEncoding : public UnicodeEncoding {
    PLATFORM_CLASS(BigEndianUnicodeEncoding, UnicodeEncoding)

    using UnicodeEncoding::GetBytes;
    using UnicodeEncoding::GetWideString;
    int GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes,
                 int byteIndex) override;
    WideString GetWideString(const TBytes& bytes, int index, int count) override;
    std::unique_ptr<Decoder> GetDecoder() const override;
};

class UTF8Encoding : public Encoding {
    PLATFORM_CLASS(UTF8Encoding, Encoding)

    TBytes GetBytes(const AnsiString& chars) override;
    int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                 int byteIndex) override;
    TBytes GetBytes(const WideString& chars) override;
    int GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes,
                 int byteIndex) override;
    AnsiString GetAnsiString(const TBytes& bytes) override;
    AnsiString GetAnsiString(const TBytes& bytes, int index, int count) override;
    WideString GetWideString(const TBytes& bytes) override;
    WideString GetWideString(const TBytes& bytes, int index, int count) override;
    int GetMaxByteCount(int charCount) override { return 3 * charCount; }
    std::unique_ptr<Decoder> GetDecoder() const override;
};

class CodePageEncoding : public Encoding {
    PLATFORM_CLASS(CodePageEncoding, Encoding)

    // Raises EOSError when no converter knows the code page.
    explicit CodePageEncoding(unsigned codePage);
    unsigned GetCodePage() const { return FCodePage; }

    TBytes GetBytes(const AnsiString& chars) override;
    int GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                 int byteIndex) override;
    TBytes GetBytes(const WideString& chars) override;
    int GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes,
                 int byteIndex) override;
    AnsiString GetAnsiString(const TBytes& bytes) override;
    AnsiString GetAnsiString(const TBytes& bytes, int index, int count) override;
    WideString GetWideString(const TBytes& bytes) override;
    WideString GetWideString(const TBytes& bytes, int index, int count) override;
    std::unique_ptr<Decoder> GetDecoder() const override;

private:
    unsigned FCodePage;
};

// A growable character buffer. Capacity grows by half of itself plus what is needed and
// never shrinks; room beyond the used length keeps whatever it held.
template <class TChar>
class StringBuilder : public platform::TObject {
public:
    using TText = std::basic_string<TChar>;
    using TView = std::basic_string_view<TChar>;

    explicit StringBuilder(int capacity = 16);
    StringBuilder(TView value, int capacity);

    int GetLength() const { return FActualLength; }
    void SetLength(int value);
    int GetCapacity() const { return static_cast<int>(FString.size()); }
    // Room for at least capacity characters in all; never shrinks.
    void Reserve(int capacity) { Grow(capacity); }
    // #0 outside the capacity; between the used length and the capacity, what the buffer
    // holds there.
    TChar GetChar(int index) const;

    void Append(TView value) {
        const size_t count = value.size();
        if (count > FString.size() - size_t(FActualLength)) return AppendGrowing(value);
        // move, not copy: the value may be a view into this builder's own room.
        std::char_traits<TChar>::move(FString.data() + FActualLength, value.data(), count);
        FActualLength += static_cast<int>(count);
    }
    void Append(const TChar* value) { Append(TView(value)); }
    void Append(const TText& value) { Append(TView(value)); }
    // count characters from the 0-based startIndex of value.
    void Append(TView value, int startIndex, int count);
    void Append(TChar value) {
        if (FString.size() <= size_t(FActualLength)) GrowForOne();
        FString[FActualLength++] = value;
    }
    void Append(TChar value, int repeatCount);
    // Room for `count` more characters, written in place through the pointer; CommitTail
    // then takes what was written up to `end`. A writer that knows its longest output skips
    // the copy through a buffer of its own.
    TChar* ReserveTail(int count) {
        if (size_t(count) > FString.size() - size_t(FActualLength)) EnsureRoom(count);
        return FString.data() + FActualLength;
    }
    void CommitTail(const TChar* end) { FActualLength = static_cast<int>(end - FString.data()); }
    void Append(const StringBuilder* value);
    void Insert(int index, TView value);
    // Every ordinal occurrence; the search resumes behind the replacement text.
    void Replace(TView oldValue, TView newValue);
    TText ToString() const { return TText(FString.data(), FActualLength); }
    // The used characters, valid until the next change.
    TView View() const { return TView(FString.data(), FActualLength); }

private:
    void AppendGrowing(TView value);
    void GrowForOne();
    void EnsureRoom(int added);
    void Grow(int newCapacity);

    std::vector<TChar> FString;
    int FActualLength = 0;
};

class AnsiStringBuilder : public StringBuilder<char> {
    PLATFORM_CLASS(AnsiStringBuilder, platform::TObject)

    using StringBuilder<char>::StringBuilder;
    using StringBuilder<char>::Append;
    void Append(const TBytes& value, int startIndex, int count);
};

class WideStringBuilder : public StringBuilder<char16_t> {
    PLATFORM_CLASS(WideStringBuilder, platform::TObject)

    using StringBuilder<char16_t>::StringBuilder;
};

extern template class StringBuilder<char>;
extern template class StringBuilder<char16_t>;

// A growable byte array with a logical length and a position. Reads stop at the length;
// bytes between an old length and a new one read as zero.
class MemoryStream : public platform::TObject {
    PLATFORM_CLASS(MemoryStream, platform::TObject)

    explicit MemoryStream(int capacity);

    // Releases the array; length and position stay, and the next write allocates anew.
    void Close();

    int GetLength() const { return FLength; }
    void SetLength(int value) {
        // Shortening within the array is the common case of a reused stream.
        if (value >= 0 && value <= FLength && size_t(value) <= FData.size())
            FLength = value;
        else
            ChangeLength(value);
    }
    int GetPosition() const { return FPosition; }
    // A position past the length first extends the length.
    void SetPosition(int value) {
        if (value > FLength) SetLength(value);
        FPosition = value;
    }
    int GetCapacity() const { return static_cast<int>(FData.size()); }

    int Read(void* buffer, int offset, int count);
    int Read(TBytes& buffer, int offset, int count);
    // EReadError at or past the length.
    uint8_t ReadByte();
    // A write that fits the array at the position, the usual one, copies in place here.
    void Write(const void* buffer, int offset, int count) {
        if (uint8_t* room = count > 0 ? TakeWriteRoom(count) : nullptr)
            std::memcpy(room, static_cast<const uint8_t*>(buffer) + offset, size_t(count));
        else
            WriteGrowing(buffer, offset, count);
    }
    void Write(const TBytes& buffer, int offset, int count);
    void WriteByte(uint8_t value) {
        if (uint8_t* room = TakeWriteRoom(1))
            *room = value;
        else
            WriteGrowing(&value, 0, 1);
    }
    // Room for count bytes at the position, in the array as it is, for the caller to fill at
    // once; the position moves past them and the length follows. Null when the array lacks
    // the room or the position lies beyond the length: Write then does the work.
    uint8_t* TakeWriteRoom(int count) {
        const int start = FPosition;
        if (start < 0 || start > FLength || count < 0 ||
            size_t(start) + size_t(count) > FData.size())
            return nullptr;
        FPosition = start + count;
        if (FPosition > FLength) FLength = FPosition;
        return FData.data() + start;
    }
    // Lengthens the stream by count bytes that the caller fills at once, so they are not
    // zeroed first; returns where they start.
    uint8_t* ExtendForOverwrite(int count) {
        const int start = FLength;
        if (count < 0 || size_t(start) + size_t(count) > FData.size())
            return GrowForOverwrite(count);
        FLength = start + count;
        return FData.data() + start;
    }

    // The array itself (its size is the capacity), valid until the stream grows.
    TBytes& GetBuffer() & { return FData; }
    TBytes& GetBuffer() && = delete;
    // The bytes before the position.
    TBytes ToArray() const;
    // Origin 0 from the start, 1 from the position, 2 from the length; the result is
    // clamped at 0 and becomes the position.
    int Seek(int offset, int origin);

private:
    // Grows the array as needed, sets the length and zeroes the bytes from the old length
    // up to zeroEnd.
    void ExtendLength(int64_t value, int64_t zeroEnd);
    void ChangeLength(int value);
    uint8_t* GrowForOverwrite(int count);
    // Write where the array must grow first, or a gap before the position be zeroed.
    void WriteGrowing(const void* buffer, int offset, int count);

    TBytes FData;
    int FPosition = 0;
    int FLength = 0;
};

// Byte copies between arrays. Offsets and counts are in bytes.
class Buffer {
public:
    static void BlockCopy(const void* src, int srcOffset, void* dst, int dstOffset, int count);
    template <class TSrc, class TDst>
    static void BlockCopy(const TSrc& src, int srcOffset, TDst& dst, int dstOffset, int count) {
        CheckRange(ByteSize(src), srcOffset, count);
        CheckRange(ByteSize(dst), dstOffset, count);
        BlockCopy(static_cast<const void*>(std::data(src)), srcOffset,
                  static_cast<void*>(std::data(dst)), dstOffset, count);
    }
    static uint8_t GetByte(const TBytes& array, int index);
    static void SetByte(TBytes& array, int index, uint8_t value);

    // ArgumentException unless [offset, offset + count) lies within size bytes.
    static void CheckRange(size_t size, int64_t offset, int64_t count);

private:
    template <class T>
    static size_t ByteSize(const T& array) {
        return std::size(array) * sizeof(*std::data(array));
    }
};

// Raw memory: blocks from the process heap and little-endian values at an address plus a
// byte offset. Nothing here can check an address; the callers own the ranges.
class Marshal {
public:
    static void* AllocHGlobal(size_t cb);
    static void* ReallocHGlobal(void* pv, size_t cb);
    static void FreeHGlobal(void* hglobal);
    static void FreeCoTaskMem(void*) {}

    static uint8_t ReadByte(const void* ptr, int ofs = 0) { return Load<uint8_t>(ptr, ofs); }
    static int16_t ReadInt16(const void* ptr, int ofs = 0) { return Load<int16_t>(ptr, ofs); }
    static int32_t ReadInt32(const void* ptr, int ofs = 0) { return Load<int32_t>(ptr, ofs); }
    static int64_t ReadInt64(const void* ptr, int ofs = 0) { return Load<int64_t>(ptr, ofs); }
    static intptr_t ReadNativeInt(const void* ptr, int ofs = 0) { return Load<intptr_t>(ptr, ofs); }
    static void* ReadIntPtr(const void* ptr, int ofs = 0) { return Load<void*>(ptr, ofs); }

    static void WriteByte(void* ptr, uint8_t value) { Store(ptr, 0, value); }
    static void WriteByte(void* ptr, int ofs, uint8_t value) { Store(ptr, ofs, value); }
    static void WriteInt16(void* ptr, int16_t value) { Store(ptr, 0, value); }
    static void WriteInt16(void* ptr, int ofs, int16_t value) { Store(ptr, ofs, value); }
    static void WriteInt32(void* ptr, int32_t value) { Store(ptr, 0, value); }
    static void WriteInt32(void* ptr, int ofs, int32_t value) { Store(ptr, ofs, value); }
    static void WriteInt64(void* ptr, int64_t value) { Store(ptr, 0, value); }
    static void WriteInt64(void* ptr, int ofs, int64_t value) { Store(ptr, ofs, value); }
    static void WriteNativeInt(void* ptr, intptr_t value) { Store(ptr, 0, value); }
    static void WriteNativeInt(void* ptr, int ofs, intptr_t value) { Store(ptr, ofs, value); }
    static void WriteIntPtr(void* ptr, const void* value) { Store(ptr, 0, value); }
    static void WriteIntPtr(void* ptr, int ofs, const void* value) { Store(ptr, ofs, value); }

    // len characters from ptr; with len < 0, up to the terminating NUL. Null gives empty.
    static AnsiString PtrToStringAnsi(const void* ptr, int len = -1);
    static WideString PtrToStringUni(const void* ptr, int len = -1);

    // The string's own characters, no copy: valid while the string lives unchanged, never
    // freed. A temporary would die at once, so it is refused.
    static const void* StringToHGlobalAnsi(const AnsiString& s) { return s.c_str(); }
    static const void* StringToHGlobalAnsi(AnsiString&&) = delete;
    static const void* StringToHGlobalUni(const WideString& s) { return s.c_str(); }
    static const void* StringToHGlobalUni(WideString&&) = delete;

    // length bytes from source + startIndex to destination, and from source to
    // destination + startIndex; the array side is checked.
    static void Copy(const TBytes& source, int startIndex, void* destination, int length);
    static void Copy(const void* source, TBytes& destination, int startIndex, int length);

private:
    template <class T>
    static T Load(const void* ptr, int ofs) {
        T value;
        std::memcpy(&value, static_cast<const uint8_t*>(ptr) + ofs, sizeof value);
        return value;
    }
    template <class T>
    static void Store(void* ptr, int ofs, T value) {
        std::memcpy(static_cast<uint8_t*>(ptr) + ofs, &value, sizeof value);
    }
};

// Numbers to and from little-endian bytes. A read past the array raises ArgumentException.
class BitConverter {
public:
    static constexpr bool IsLittleEndian = true;

    static TBytes GetBytes(int16_t value) { return ToBytes(value); }
    static TBytes GetBytes(uint16_t value) { return ToBytes(value); }
    static TBytes GetBytes(int32_t value) { return ToBytes(value); }
    static TBytes GetBytes(uint32_t value) { return ToBytes(value); }
    static TBytes GetBytes(int64_t value) { return ToBytes(value); }
    static TBytes GetBytes(uint64_t value) { return ToBytes(value); }
    static TBytes GetBytes(float value) { return ToBytes(value); }
    static TBytes GetBytes(double value) { return ToBytes(value); }

    static int16_t ToInt16(const TBytes& value, int startIndex) {
        return FromBytes<int16_t>(value, startIndex);
    }
    static uint16_t ToUInt16(const TBytes& value, int startIndex) {
        return FromBytes<uint16_t>(value, startIndex);
    }
    static int32_t ToInt32(const TBytes& value, int startIndex) {
        return FromBytes<int32_t>(value, startIndex);
    }
    static uint32_t ToUInt32(const TBytes& value, int startIndex) {
        return FromBytes<uint32_t>(value, startIndex);
    }
    static int64_t ToInt64(const TBytes& value, int startIndex) {
        return FromBytes<int64_t>(value, startIndex);
    }
    static float ToSingle(const TBytes& value, int startIndex) {
        return FromBytes<float>(value, startIndex);
    }
    static double ToDouble(const TBytes& value, int startIndex) {
        return FromBytes<double>(value, startIndex);
    }

    static int64_t DoubleToInt64Bits(double value) { return std::bit_cast<int64_t>(value); }
    static double Int64BitsToDouble(int64_t value) { return std::bit_cast<double>(value); }

private:
    template <class T>
    static TBytes ToBytes(T value) {
        TBytes bytes(sizeof value);
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    }
    template <class T>
    static T FromBytes(const TBytes& bytes, int startIndex) {
        Buffer::CheckRange(bytes.size(), startIndex, sizeof(T));
        T value;
        std::memcpy(&value, bytes.data() + startIndex, sizeof value);
        return value;
    }
};

}  // namespace dal
