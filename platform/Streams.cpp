/*
 * Implements streams over memory and over file descriptors on top of three primitives: Read, Write
 * and Seek. The primitives may transfer less than asked and answer the count; ReadBuffer and
 * WriteBuffer turn a shortfall into an exception, and the copying, loading and saving methods rely
 * on them for that. Memory streams keep their bytes in FData and their place in FPosition, whereas
 * handle streams leave the position to the system. TFileStream adds opening, locking and closing;
 * a plain THandleStream never closes its descriptor.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {

namespace {

// Callers pass the offset or size they were given, not the computed position: seeking -20 from the
// end of 10 bytes reports -20.
[[noreturn]] void RaiseInvalidPosition(int64_t position) {
    throw EStreamError(Format(u"Invalid stream position (%d)", {static_cast<long long>(position)}));
}

// The largest size a std::vector-backed stream accepts, so that a size from outside
// cannot overflow size_t arithmetic.
constexpr int64_t kMaxMemorySize = std::numeric_limits<int64_t>::max() / 2;

}  // namespace

// ---- TStream

int64_t TStream::Size() {
    // The size is found by moving to the end, so the old position is saved first and restored
    // afterwards. Both stream families here override this with a direct answer.
    int64_t position = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {
    throw EStreamError(u"Stream size cannot be changed");
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A count of 0 succeeds without calling Read, so the buffer may then be null. After a short
    // read the bytes already taken stay consumed.
    if (count < 0 || (count != 0 && Read(buffer, count) != count))
        throw EReadError(u"Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0 || (count != 0 && Write(buffer, count) != count))
        throw EWriteError(u"Stream write error");
}

int64_t TStream::CopyFrom(TStream* source, int64_t count) {
    if (count < 0) throw EReadError(u"Stream read error");
    // Zero means the whole source, so an empty source ends with count still 0: the buffer is empty
    // and the loop does not run.
    if (count == 0) {
        source->Seek(0, soBeginning);
        count = source->Size();
    }
    constexpr int64_t kChunk = 64 * 1024;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kChunk)));
    int64_t left = count;
    // Copying 150000 bytes takes chunks of 65536, 65536 and 18928. If one fails, the chunks before
    // it are already written.
    while (left > 0) {
        int64_t n = std::min(left, kChunk);
        source->ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

std::vector<uint8_t> TStream::ReadRemaining() {
    int64_t position = Position();
    int64_t size = Size();
    std::vector<uint8_t> bytes;
    if (size > position) {
        bytes.resize(static_cast<size_t>(size - position));
        // The second resize cuts the array to what Read delivered, so a short read leaves no zero
        // bytes at the end.
        bytes.resize(static_cast<size_t>(Read(bytes.data(), size - position)));
    }
    return bytes;
}

// ---- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    int64_t size = Size();
    // FPosition may lie past the end after a Seek; returning here keeps the subtraction below
    // positive.
    if (count <= 0 || FPosition >= size) return 0;
    int64_t n = std::min(count, size - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Comparing against the room left avoids overflow in FPosition + count. The 0 returned becomes
    // EWriteError in WriteBuffer.
    if (count > kMaxMemorySize - FPosition) return 0;
    int64_t end = FPosition + count;
    if (end > Size()) {
        // Grow geometrically so that a run of small writes stays linear.
        if (static_cast<size_t>(end) > FData.capacity())
            FData.reserve(std::max(static_cast<size_t>(end), FData.capacity() * 2));
        // The resize also zeroes any gap before the position: with 4 bytes stored and the position
        // at 10, writing 2 bytes gives size 12 with bytes 4 to 9 zero.
        FData.resize(static_cast<size_t>(end));
    }
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
    // The two directions are tested apart so that neither sum can overflow, given that base lies
    // between 0 and kMaxMemorySize.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > kMaxMemorySize - base))
        RaiseInvalidPosition(offset);
    FPosition = base + offset;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0 || newSize > kMaxMemorySize) RaiseInvalidPosition(newSize);
    FData.resize(static_cast<size_t>(newSize));
    if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
    FData.clear();
    // clear() alone keeps the capacity; this asks the vector to release the memory too.
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* stream) {
    stream->Seek(0, soBeginning);
    int64_t size = stream->Size();
    // The old contents are given up here, before the read, so a read error does not bring them
    // back.
    SetSize(size);
    if (size != 0) stream->ReadBuffer(FData.data(), size);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream* stream) const {
    // Writes the whole array whatever FPosition is, starting at the target's current position.
    if (!FData.empty()) stream->WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::LoadFromFile(const String& fileName) {
    LoadFromFile(Utf16ToUtf8(fileName));
}

void TMemoryStream::LoadFromFile(const std::string& fileNameUtf8) {
    // The shared lock makes this fail while another user holds an exclusive one; it is released
    // when file goes out of scope.
    TFileStream file(fileNameUtf8, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&file);
}

void TMemoryStream::SaveToFile(const String& fileName) const {
    SaveToFile(Utf16ToUtf8(fileName));
}

void TMemoryStream::SaveToFile(const std::string& fileNameUtf8) const {
    TFileStream file(fileNameUtf8, fmCreate);
    SaveToStream(&file);
}

std::vector<uint8_t> TBytesStream::TakeBytes() {
    std::vector<uint8_t> bytes = std::move(FData);
    FData.clear();
    // Without this reset, the next write would land at the old position and fill the space before
    // it with zeros.
    FPosition = 0;
    return bytes;
}

// The position stays at 0, so reading starts with the text and a WriteString overwrites it from
// the beginning.
TStringStream::TStringStream(const String& text) {
    std::string bytes = Utf16ToUtf8(text);
    FData.assign(bytes.begin(), bytes.end());
}

TStringStream::TStringStream(const std::string& bytes) {
    FData.assign(bytes.begin(), bytes.end());
}

String TStringStream::DataString() const {
    return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(FData.data()), FData.size()));
}

void TStringStream::WriteString(const String& text) {
    std::string bytes = Utf16ToUtf8(text);
    WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- THandleStream

int64_t THandleStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // One system call may transfer only part of a chunk, so the loop goes on until count is
    // reached, the end is met or an error occurs. An error is not raised here; the caller sees
    // only a smaller count.
    while (done < count) {
        size_t chunk = static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30));
        ssize_t n = ::read(FHandle, out + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    auto* in = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        size_t chunk = static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30));
        ssize_t n = ::write(FHandle, in + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        // Stopping on 0 as well as on errors prevents an endless loop when nothing more is
        // accepted.
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (result < 0) {
        // EINVAL means the target position is invalid; other failures, such as seeking on a pipe,
        // are reported as system errors.
        if (errno == EINVAL) RaiseInvalidPosition(offset);
        RaiseLastOSError();
    }
    return result;
}

int64_t THandleStream::Size() {
    struct stat info {};
    if (::fstat(FHandle, &info) != 0) RaiseLastOSError();
    return info.st_size;
}

void THandleStream::SetSize(int64_t newSize) {
    if (newSize < 0) RaiseInvalidPosition(newSize);
    int64_t position = Position();
    if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) RaiseLastOSError();
    // ftruncate leaves the file offset alone, so a position of 100 must be moved to 40 when the
    // file is cut to 40 bytes.
    if (position > newSize) Seek(newSize, soBeginning);
}

// ---- TFileStream

TFileStream::TFileStream(const String& fileName, uint32_t mode) : fFileName(fileName) {
    // fFileName must be set before this call, because the error messages in Open use it.
    Open(Utf16ToUtf8(fileName), mode);
}

TFileStream::TFileStream(const std::string& fileNameUtf8, uint32_t mode)
    : fFileName(Utf8ToUtf16(fileNameUtf8)) {
    Open(fileNameUtf8, mode);
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::Open(const std::string& path, uint32_t mode) {
    // fmCreate is several bits, so all of them must be present for the mode to count as creating.
    bool create = (mode & fmCreate) == fmCreate;
    int flags = O_CLOEXEC;
    if (create)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else if ((mode & 3) == fmOpenWrite)
        flags |= O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_RDONLY;

    auto fail = [&](int error) {
        // When a constructor throws, the destructor does not run, so the descriptor has to be
        // closed here.
        if (FHandle >= 0) ::close(FHandle);
        FHandle = -1;
        String reason = SysErrorMessage(error);
        if (create)
            throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {fFileName, reason}));
        throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {fFileName, reason}));
    };

    // c_str() would end at the embedded zero and open a different, shorter name.
    if (path.find('\0') != std::string::npos) fail(EINVAL);
    do {
        FHandle = ::open(path.c_str(), flags, 0666);
    } while (FHandle < 0 && errno == EINTR);
    if (FHandle < 0) fail(errno);

    // A directory opens read-only on this system but is no file to read.
    struct stat info {};
    if (::fstat(FHandle, &info) != 0) fail(errno);
    if (S_ISDIR(info.st_mode)) fail(EISDIR);

    // Creating ignores the share bits and takes no lock.
    uint32_t share = create ? 0 : (mode & 0xF0);
    int lock = share == fmShareExclusive ? LOCK_EX : share == fmShareDenyWrite ? LOCK_SH : 0;
    // LOCK_NB makes a conflicting lock fail the open at once instead of waiting. Closing the
    // descriptor releases the lock.
    if (lock != 0 && ::flock(FHandle, lock | LOCK_NB) != 0) fail(errno);
}

}  // namespace platform
