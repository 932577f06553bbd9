// String builders, the memory stream and the raw memory helpers of CLRClasses.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>

#include "foundation/CLRClasses.h"

namespace dal {

namespace {

// Sizes and positions are kept as int, so this is the largest one; sums that could pass it are
// formed in 64 bits first.
constexpr int kMaxSize = std::numeric_limits<int>::max();

[[noreturn]] void RaiseRange() {
    throw ArgumentException(u"Index and count must refer to a location within the buffer");
}

[[noreturn]] void RaiseTooLarge() {
    throw platform::EOutOfMemory(u"Out of memory");
}

}  // namespace

// ---- StringBuilder

template <class TChar>
StringBuilder<TChar>::StringBuilder(int capacity) {
    // FString's size is the capacity and FActualLength marks the end of the text, so this resize
    // makes room without adding characters.
    if (capacity < 0) RaiseRange();
    FString.resize(capacity);
}

template <class TChar>
StringBuilder<TChar>::StringBuilder(TView value, int capacity) : StringBuilder(capacity) {
    Append(value);
}

template <class TChar>
void StringBuilder<TChar>::Grow(int newCapacity) {
    if (newCapacity > GetCapacity()) FString.resize(newCapacity);  // zero-fills the new room
}

// Makes room for added more characters, plus half the old capacity so that repeated appends seldom
// reallocate. With capacity 16, length 10 and added 10, the 6 free places are too few and the
// buffer grows to 10 + 10 + 8 = 28.
template <class TChar>
void StringBuilder<TChar>::EnsureRoom(int added) {
    const int capacity = GetCapacity();
    if (capacity - FActualLength >= added) return;
    const int64_t wanted = int64_t(FActualLength) + added + capacity / 2;
    // Only the length really needed can fail; the extra half is just cut back to kMaxSize below.
    if (int64_t(FActualLength) + added > kMaxSize) RaiseTooLarge();
    Grow(static_cast<int>(std::min<int64_t>(wanted, kMaxSize)));
}

template <class TChar>
void StringBuilder<TChar>::SetLength(int value) {
    if (value < 0) RaiseRange();
    const int capacity = GetCapacity();
    if (capacity - FActualLength < value) {
        const int64_t wanted = int64_t(value) + FActualLength + capacity / 2;
        Grow(static_cast<int>(std::min<int64_t>(wanted, kMaxSize)));
    }
    // Reducing the length leaves the capacity and the characters behind the new end as they are.
    FActualLength = value;
}

template <class TChar>
TChar StringBuilder<TChar>::GetChar(int index) const {
    // The bound is the capacity, not the length: an index in the spare room returns what is stored
    // there, and one outside the buffer returns zero instead of raising.
    if (index < 0 || index >= GetCapacity()) return TChar(0);
    return FString[index];
}

template <class TChar>
void StringBuilder<TChar>::AppendGrowing(TView value) {
    if (value.size() > size_t(kMaxSize)) RaiseTooLarge();
    // std::less gives a defined order even for pointers into unrelated buffers, which the plain
    // operators do not. The copy lies outside FString, so the nested call passes this test and
    // goes no deeper.
    if (std::less_equal<const TChar*>()(FString.data(), value.data()) &&
        std::less<const TChar*>()(value.data(), FString.data() + FString.size())) {
        const TText copy(value);  // a view into this builder would dangle once it grows
        AppendGrowing(copy);
        return;
    }
    EnsureRoom(static_cast<int>(value.size()));
    std::char_traits<TChar>::copy(FString.data() + FActualLength, value.data(), value.size());
    FActualLength += static_cast<int>(value.size());
}

template <class TChar>
void StringBuilder<TChar>::Append(TView value, int startIndex, int count) {
    // A zero count returns before the check, so any startIndex is accepted with it.
    if (count == 0) return;
    if (startIndex < 0 || count < 0 || size_t(startIndex) + size_t(count) > value.size())
        RaiseRange();
    Append(value.substr(startIndex, count));
}

template <class TChar>
void StringBuilder<TChar>::GrowForOne() {
    if (FActualLength == kMaxSize) RaiseTooLarge();
    // The 1 lets a builder with no capacity grow at all; a full one of 16 goes to 16 + 8 + 1 = 25.
    const int64_t wanted = int64_t(FActualLength) + GetCapacity() / 2 + 1;
    Grow(static_cast<int>(std::min<int64_t>(wanted, kMaxSize)));
}

template <class TChar>
void StringBuilder<TChar>::Append(TChar value, int repeatCount) {
    if (repeatCount <= 0) return;
    EnsureRoom(repeatCount);
    std::fill_n(FString.begin() + FActualLength, repeatCount, value);
    FActualLength += repeatCount;
}

template <class TChar>
void StringBuilder<TChar>::Append(const StringBuilder* value) {
    if (value == nullptr || value->FActualLength == 0) return;
    Append(value->View());
}

// Opens a gap of count characters at index and fills it; index may equal the length, which
// appends. Inserting "XY" at 1 in "abcd" moves "bcd" from 1 to 3 and gives "aXYbcd".
template <class TChar>
void StringBuilder<TChar>::Insert(int index, TView value) {
    if (index < 0 || index > FActualLength) RaiseRange();
    if (value.empty()) return;
    if (value.size() > size_t(kMaxSize)) RaiseTooLarge();
    const int count = static_cast<int>(value.size());
    // The value may be a view into this builder, which growing would move.
    const TText copy(value);
    EnsureRoom(count);
    // Taken after EnsureRoom, since growing invalidates iterators. The tail is moved from its last
    // character backwards because source and target overlap, and a forward copy would overwrite
    // characters not yet moved.
    auto at = FString.begin() + index;
    std::copy_backward(at, FString.begin() + FActualLength,
                       FString.begin() + FActualLength + count);
    std::copy(copy.begin(), copy.end(), at);
    FActualLength += count;
}

// Replaces matches from left to right in place. The search resumes behind the inserted text, so a
// replacement that contains the pattern is not matched again: "a" to "aa" turns "aab" into "aaaab"
// and ends.
template <class TChar>
void StringBuilder<TChar>::Replace(TView oldValue, TView newValue) {
    if (oldValue.empty()) return;  // an empty pattern would match everywhere and never end
    // Both arguments may be views into this builder, whose characters change during the loop, so
    // they are copied first.
    const TText oldText(oldValue);
    const TText newText(newValue);
    const int m = static_cast<int>(oldText.size());
    const int r = static_cast<int>(newText.size());
    size_t from = 0;
    for (;;) {
        // The view is fetched anew each round because Insert may have moved the buffer.
        const size_t p = View().find(oldText, from);
        if (p == TView::npos) return;
        auto at = FString.begin() + p;
        // A replacement that is no longer than the match is written over it and the tail closes
        // up: "abc" to "Z" in "xabcy" writes at 1, moves "y" from 4 to 2 and cuts the length from
        // 5 to 3.
        if (r <= m) {
            std::copy(newText.begin(), newText.end(), at);
            std::copy(at + m, FString.begin() + FActualLength, at + r);
            FActualLength -= m - r;
        } else {
            // A longer one overwrites the m matched characters, and Insert makes room for the
            // remaining r - m.
            std::copy(newText.begin(), newText.begin() + m, at);
            Insert(static_cast<int>(p) + m, TView(newText).substr(m));
        }
        from = p + r;
    }
}

// The member templates above are defined in this source file, so other sources can link them only
// for the character types instantiated here.
template class StringBuilder<char>;
template class StringBuilder<char16_t>;

void AnsiStringBuilder::Append(const TBytes& value, int startIndex, int count) {
    if (count == 0) return;
    Buffer::CheckRange(value.size(), startIndex, count);
    Append(TView(reinterpret_cast<const char*>(value.data()) + startIndex, count));
}

// ---- MemoryStream

MemoryStream::MemoryStream(int capacity) {
    if (capacity < 0) RaiseRange();
    FData.resize(capacity);
}

void MemoryStream::Close() {
    // Swapping with an empty vector releases the memory, which clear() would keep. FLength and
    // FPosition are not reset, so the methods below test FData.size() as well as FLength.
    TBytes().swap(FData);
}

// Sets the length to value, growing FData by at least half when it is too small, and zeroes the
// bytes from the old end up to zeroEnd. Callers pass a zeroEnd no greater than value, which keeps
// the fill inside FData.
void MemoryStream::ExtendLength(int64_t value, int64_t zeroEnd) {
    if (value > kMaxSize) RaiseTooLarge();
    const size_t capacity = FData.size();
    if (size_t(value) > capacity) {
        const size_t grown = std::max<size_t>(value, capacity + capacity / 2);
        FData.resize(std::min<size_t>(grown, kMaxSize));
    }
    // Bytes left from an earlier, longer content must not reappear as data.
    const int64_t from = std::min<int64_t>(FLength, int64_t(FData.size()));
    if (zeroEnd > from) std::fill(FData.begin() + from, FData.begin() + zeroEnd, 0);
    FLength = static_cast<int>(value);
}

// Lengthens the stream by count bytes and returns where they begin. They are not cleared, so the
// caller must write all of them, and the pointer holds only until FData is next resized. FPosition
// does not move.
uint8_t* MemoryStream::GrowForOverwrite(int count) {
    if (count < 0) RaiseRange();
    const int start = FLength;
    ExtendLength(int64_t(start) + count, start);
    return FData.data() + start;
}

void MemoryStream::ChangeLength(int value) {
    if (value < 0) RaiseRange();
    // The second test covers a buffer smaller than the recorded length, as after Close. Passing
    // value as zeroEnd clears all the added bytes; shortening leaves FPosition alone, even beyond
    // the new end.
    if (value > FLength || size_t(value) > FData.size())
        ExtendLength(value, value);
    else
        FLength = value;
}

// Copies at most count bytes and returns how many, which may be fewer near the end. A position
// past the end makes available negative and reads 0 bytes. The caller answers for the room in
// buffer.
int MemoryStream::Read(void* buffer, int offset, int count) {
    if (FPosition < 0 || count <= 0) return 0;
    // Bounded by the length: room behind it holds no data of this stream.
    const int available = std::min(FLength, static_cast<int>(FData.size())) - FPosition;
    const int n = std::min(count, available);
    if (n <= 0) return 0;
    std::memcpy(static_cast<uint8_t*>(buffer) + offset, FData.data() + FPosition, n);
    FPosition += n;
    return n;
}

int MemoryStream::Read(TBytes& buffer, int offset, int count) {
    if (count <= 0) return 0;
    // The whole requested count must fit the buffer, even when the stream has fewer bytes left.
    Buffer::CheckRange(buffer.size(), offset, count);
    return Read(buffer.data(), offset, count);
}

uint8_t MemoryStream::ReadByte() {
    if (FPosition < 0 || FPosition >= FLength || size_t(FPosition) >= FData.size())
        throw platform::EReadError(u"Stream read error");
    return FData[FPosition++];
}

// Writes at FPosition, overwriting or extending. With length 4 and position 10, writing 3 bytes
// zeroes 4 to 9 and leaves the length at 13. buffer must not point into FData, which may be
// reallocated before the copy.
void MemoryStream::WriteGrowing(const void* buffer, int offset, int count) {
    if (count <= 0 || FPosition < 0) return;
    const int64_t end = int64_t(FPosition) + count;
    // Only a gap before the position needs zeros; the written bytes cover the rest.
    if (end > FLength || size_t(end) > FData.size())
        ExtendLength(std::max<int64_t>(end, FLength), FPosition);
    std::memcpy(FData.data() + FPosition, static_cast<const uint8_t*>(buffer) + offset, count);
    FPosition = static_cast<int>(end);
}

void MemoryStream::Write(const TBytes& buffer, int offset, int count) {
    if (count <= 0) return;
    Buffer::CheckRange(buffer.size(), offset, count);
    Write(buffer.data(), offset, count);
}

// Returns the bytes before FPosition, not the whole content: after writing 10 bytes and seeking to
// 4, the result has 4 bytes.
TBytes MemoryStream::ToArray() const {
    const int n = std::clamp(FPosition, 0, std::min(FLength, static_cast<int>(FData.size())));
    return TBytes(FData.begin(), FData.begin() + n);
}

// Origin 1 counts from the position, 2 from the end and any other value from the start; with
// length 10, Seek(-3, 2) gives 7. A target past the end is allowed, and a later write fills the
// gap with zeros.
int MemoryStream::Seek(int offset, int origin) {
    int64_t target = offset;
    if (origin == 1) target += FPosition;
    if (origin == 2) target += FLength;
    FPosition = static_cast<int>(std::clamp<int64_t>(target, 0, kMaxSize));
    return FPosition;
}

// ---- Buffer

void Buffer::CheckRange(size_t size, int64_t offset, int64_t count) {
    // Both values are non-negative when added, so the unsigned sum cannot wrap. An offset equal to
    // size passes with a count of 0.
    if (offset < 0 || count < 0 || uint64_t(offset) + uint64_t(count) > size) RaiseRange();
}

// The ranges may overlap, hence memmove. Raw pointers carry no size, so the caller must have
// checked both ranges.
void Buffer::BlockCopy(const void* src, int srcOffset, void* dst, int dstOffset, int count) {
    if (count <= 0) return;
    std::memmove(static_cast<uint8_t*>(dst) + dstOffset,
                 static_cast<const uint8_t*>(src) + srcOffset, count);
}

uint8_t Buffer::GetByte(const TBytes& array, int index) {
    CheckRange(array.size(), index, 1);
    return array[index];
}

void Buffer::SetByte(TBytes& array, int index, uint8_t value) {
    CheckRange(array.size(), index, 1);
    array[index] = value;
}

// ---- Marshal

void* Marshal::AllocHGlobal(size_t cb) {
    // malloc(0) may return null, which would be mistaken for exhausted memory, so at least one
    // byte is requested.
    void* block = std::malloc(cb == 0 ? 1 : cb);
    if (block == nullptr) throw platform::EOutOfMemory(u"Out of memory");
    return block;
}

// Accepts null like a new allocation. On failure the old block is still allocated and remains the
// caller's to free.
void* Marshal::ReallocHGlobal(void* pv, size_t cb) {
    void* block = std::realloc(pv, cb == 0 ? 1 : cb);
    if (block == nullptr) throw platform::EOutOfMemory(u"Out of memory");
    return block;
}

void Marshal::FreeHGlobal(void* hglobal) {
    std::free(hglobal);
}

// A negative len means the text runs to its terminating zero; otherwise exactly len characters are
// read, with no terminator needed.
AnsiString Marshal::PtrToStringAnsi(const void* ptr, int len) {
    if (ptr == nullptr || len == 0) return {};
    const char* chars = static_cast<const char*>(ptr);
    return len < 0 ? AnsiString(chars) : AnsiString(chars, len);
}

WideString Marshal::PtrToStringUni(const void* ptr, int len) {
    if (ptr == nullptr || len == 0) return {};
    const char16_t* chars = static_cast<const char16_t*>(ptr);
    return len < 0 ? WideString(chars) : WideString(chars, len);
}

// Only the array side can be checked; the caller must supply length bytes at the raw pointer. The
// overload below does the same in the other direction.
void Marshal::Copy(const TBytes& source, int startIndex, void* destination, int length) {
    if (length == 0) return;
    Buffer::CheckRange(source.size(), startIndex, length);
    std::memmove(destination, source.data() + startIndex, length);
}

void Marshal::Copy(const void* source, TBytes& destination, int startIndex, int length) {
    if (length == 0) return;
    Buffer::CheckRange(destination.size(), startIndex, length);
    std::memmove(destination.data() + startIndex, source, length);
}

}  // namespace dal
