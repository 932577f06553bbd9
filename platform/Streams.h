#pragma once

// Byte streams: the abstract stream, memory and byte-array streams, and file streams.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Objects.h"
#include "platform/Text.h"

namespace platform {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
    PLATFORM_CLASS(TStream, TObject)

    // Read answers the bytes read: fewer than asked at the end, 0 for count <= 0.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Answers the new position. A position before the start raises EStreamError; one past
    // the end is allowed (reading there gives nothing, writing fills the gap with zeros).
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    virtual int64_t Size();
    // Keeps the data up to the new size; a position past the new end moves to the end.
    virtual void SetSize(int64_t newSize);

    // Exactly count bytes or EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source's position; count 0 copies the whole source from its
    // start. Answers the bytes copied.
    int64_t CopyFrom(TStream* source, int64_t count);

    // The rest of the stream from the position.
    std::vector<uint8_t> ReadRemaining();
};

// A stream over a byte array it owns; the array's size is the stream's size.
class TMemoryStream : public TStream {
    PLATFORM_CLASS(TMemoryStream, TStream)

    TMemoryStream() = default;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    void SetSize(int64_t newSize) override;

    uint8_t* Memory() { return FData.data(); }
    const uint8_t* Memory() const { return FData.data(); }
    void Clear();

    void LoadFromStream(TStream* stream);
    void SaveToStream(TStream* stream) const;
    void LoadFromFile(const String& fileName);
    void LoadFromFile(const std::string& fileNameUtf8);
    void SaveToFile(const String& fileName) const;
    void SaveToFile(const std::string& fileNameUtf8) const;

protected:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

class TBytesStream : public TMemoryStream {
    PLATFORM_CLASS(TBytesStream, TMemoryStream)

    TBytesStream() = default;
    explicit TBytesStream(std::vector<uint8_t> bytes) { FData = std::move(bytes); }

    const std::vector<uint8_t>& Bytes() const { return FData; }
    // Hands the bytes over and leaves the stream empty.
    std::vector<uint8_t> TakeBytes();
};

// A byte stream filled from and read back as text (UTF-8 for String, bytes as they are
// for std::string).
class TStringStream : public TBytesStream {
    PLATFORM_CLASS(TStringStream, TBytesStream)

    TStringStream() = default;
    explicit TStringStream(const String& text);
    explicit TStringStream(const std::string& bytes);

    String DataString() const;
    std::string DataBytes() const { return std::string(FData.begin(), FData.end()); }
    void WriteString(const String& text);
};

// Open modes: one access mode, optionally or-ed with one share mode.
constexpr uint32_t fmCreate = 0xFF00;
constexpr uint32_t fmOpenRead = 0x0000;
constexpr uint32_t fmOpenWrite = 0x0001;
constexpr uint32_t fmOpenReadWrite = 0x0002;
constexpr uint32_t fmShareCompat = 0x0000;
// Share modes take an advisory lock (flock): exclusive for fmShareExclusive, shared for
// fmShareDenyWrite; only other users of such locks see them.
constexpr uint32_t fmShareExclusive = 0x0010;
constexpr uint32_t fmShareDenyWrite = 0x0020;
constexpr uint32_t fmShareDenyRead = 0x0030;
constexpr uint32_t fmShareDenyNone = 0x0040;

// A stream over an operating-system file descriptor.
class THandleStream : public TStream {
    PLATFORM_CLASS(THandleStream, TStream)

    explicit THandleStream(int handle) : FHandle(handle) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t newSize) override;
    int Handle() const { return FHandle; }

protected:
    THandleStream() = default;
    int FHandle = -1;
};

class TFileStream : public THandleStream {
    PLATFORM_CLASS(TFileStream, THandleStream)

    // Raises EFCreateError "Cannot create file \"%s\". %s" or EFOpenError
    // "Cannot open file \"%s\". %s" with the system's message.
    TFileStream(const String& fileName, uint32_t mode);
    TFileStream(const std::string& fileNameUtf8, uint32_t mode);
    ~TFileStream() override;

    const String& FileName() const { return fFileName; }

private:
    void Open(const std::string& path, uint32_t mode);

    String fFileName;
};

}  // namespace platform
