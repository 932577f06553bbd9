/*
 * Converts text between 8-bit strings, UTF-16 and the bytes of an encoding, either whole or in
 * pieces. A whole conversion runs through an Encoding object, with UTF-16 as the usual middle
 * form; ranged calls check their range and then write into the caller's array. Piecewise decoding
 * runs through a Decoder, which joins the bytes held back from the last piece with the new one,
 * decodes what is complete and holds the rest, so pieces must arrive in order and one decoder
 * serves one byte stream. The encodings here hold no conversion state and are shared as
 * process-wide objects, with a mutex guarding the cache of code page objects.
 */
#include "foundation/CLRClasses.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/TextConvert.h"

namespace dal {

using platform::StringView;

namespace {

constexpr unsigned kUtf16LE = 1200;
constexpr unsigned kUtf16BE = 1201;
constexpr unsigned kUtf8 = 65001;

// Borrows the bytes without copying or checking: the caller checks the range first and keeps the
// array alive while the view is in use.
std::string_view AsChars(const TBytes& bytes, size_t index, size_t count) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + index, count);
}

TBytes ToBytes(std::string_view chars) {
    return TBytes(chars.begin(), chars.end());
}

// The characters [charIndex, charIndex + charCount) of a 1-based range, checked.
template <class TText>
auto CharRange(const TText& chars, int charIndex, int charCount) {
    // The index is widened before 1 is taken off, so the smallest int cannot overflow. An index of
    // 0 becomes offset -1 and is refused.
    Buffer::CheckRange(chars.size(), int64_t(charIndex) - 1, charCount);
    // The view points into chars and must not outlive it. For "abcd" with index 2 and count 2 it
    // covers offsets 1 and 2, "bc".
    return std::basic_string_view<typename TText::value_type>(chars).substr(charIndex - 1,
                                                                            charCount);
}

// Writes UTF-8 straight into the result; an unpaired surrogate becomes U+FFFD as in the
// platform conversion.
TBytes EncodeUtf8(StringView text) {
    // Three bytes per UTF-16 unit is the worst case: a single unit needs at most 3, and a
    // surrogate pair needs 4 where 6 are reserved. The writes below rely on this and check no
    // bounds.
    TBytes out(text.size() * 3);
    uint8_t* p = out.data();
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char32_t c = text[i];
        if (c < 0x80) {
            *p++ = uint8_t(c);
            continue;
        }
        if (c < 0x800) {
            *p++ = uint8_t(0xC0 | (c >> 6));
            *p++ = uint8_t(0x80 | (c & 0x3F));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            // The i + 1 < n test must come before the reads of the next unit, since a high
            // surrogate may be the last unit of the text.
            if (c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // The increment consumes the low half as well. D83D DE00 gives 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
                *p++ = uint8_t(0xF0 | (c >> 18));
                *p++ = uint8_t(0x80 | ((c >> 12) & 0x3F));
                *p++ = uint8_t(0x80 | ((c >> 6) & 0x3F));
                *p++ = uint8_t(0x80 | (c & 0x3F));
                continue;
            }
            // Falls through to the three-byte form, EF BF BD. Only the one unit is consumed, so
            // the next is judged on its own.
            c = 0xFFFD;
        }
        *p++ = uint8_t(0xE0 | (c >> 12));
        *p++ = uint8_t(0x80 | ((c >> 6) & 0x3F));
        *p++ = uint8_t(0x80 | (c & 0x3F));
    }
    // Cuts the worst-case size to what was written: one character U+00E9 reserves 3 bytes and
    // keeps 2.
    out.resize(p - out.data());
    return out;
}

// The caller has checked the range. An odd last byte is ignored, so 5 bytes give 2 characters. The
// copy goes through memcpy because data may start at an odd address.
WideString DecodeUtf16(const uint8_t* data, size_t count, bool bigEndian) {
    WideString text(count / 2, u'\0');
    if (text.empty()) return text;
    std::memcpy(text.data(), data, text.size() * 2);
    // The host is little-endian, so the bytes 00 41 load as 0x4100 and must be swapped to give
    // 0x0041.
    if (bigEndian)
        for (char16_t& c : text) c = char16_t((c >> 8) | (c << 8));
    return text;
}

// Bytes at the end of data that start a UTF-8 sequence the data does not complete.
size_t IncompleteUtf8Tail(const uint8_t* data, size_t count) {
    // Walks back over continuation bytes to the lead byte. Three steps are enough, because an
    // unfinished sequence has at most 3 of its 4 bytes. E2 82 finds E2 at back 2 with length 3 and
    // returns 2; E2 82 AC finds it at back 3 and returns 0.
    for (size_t back = 1; back <= std::min<size_t>(3, count); ++back) {
        const uint8_t b = data[count - back];
        if ((b & 0xC0) == 0x80) continue;
        // The last byte that is not a continuation is ASCII, so no sequence is open and nothing is
        // worth waiting for.
        if (b < 0xC0) return 0;
        const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return length > back ? back : 0;
    }
    // Reached with no data, or with nothing but continuation bytes in the part looked at; more
    // input could not complete those.
    return 0;
}

[[noreturn]] void RaiseBufferTooSmall() {
    throw platform::EOSError(platform::SysErrorMessage(ENOBUFS), ENOBUFS);
}

// Being noreturn, it lets the base methods below go without a return value.
[[noreturn]] void RaiseAbstract() {
    throw platform::EAbstractError(u"Abstract Error");
}

// Owns one iconv converter from a code page to UTF-16LE. It cannot be copied, because two owners
// would close the same handle.
class IconvHandle {
public:
    explicit IconvHandle(unsigned codePage) {
        const std::string name = platform::CodePageName(codePage);
        // A code page without a name leaves the handle at -1, so it ends in the same exception as
        // a name iconv refuses. Naming the byte order in the target makes the output usable
        // directly as char16_t on this little-endian host.
        if (!name.empty()) FHandle = iconv_open("UTF-16LE", name.c_str());
        if (FHandle == reinterpret_cast<iconv_t>(-1))
            throw platform::EOSError(
                u"Unknown code page " + platform::Utf8ToUtf16(std::to_string(codePage)), EINVAL);
    }
    // Closes only a valid handle: when the constructor throws, the destructor does not run.
    ~IconvHandle() { iconv_close(FHandle); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    iconv_t Get() const { return FHandle; }

private:
    iconv_t FHandle = reinterpret_cast<iconv_t>(-1);
};

// Joins the bytes held back from the last piece with the new one; without held bytes the
// new piece is used in place.
class PieceJoiner {
public:
    // The result points either into the caller's data or into fJoined, so it holds only until the
    // next Join or until the caller's data goes. It never points into pending, which lets a
    // decoder store its new tail there while still reading the view.
    std::string_view Join(std::string& pending, const uint8_t* data, size_t count) {
        if (pending.empty()) return std::string_view(reinterpret_cast<const char*>(data), count);
        fJoined.assign(pending);
        fJoined.append(reinterpret_cast<const char*>(data), count);
        pending.clear();
        return fJoined;
    }

private:
    std::string fJoined;
};

// Holds back at most 3 bytes. The pieces E2 82 and AC give first an empty text with 2 bytes
// pending, then U+20AC.
class Utf8Decoder : public Decoder {
public:
    WideString Decode(const uint8_t* data, size_t count, bool flush) override {
        std::string_view all = fJoiner.Join(fPending, data, count);
        // A flush keeps nothing back, so an unfinished sequence goes to the platform conversion
        // with the rest.
        const size_t tail =
            flush ? 0
                  : IncompleteUtf8Tail(reinterpret_cast<const uint8_t*>(all.data()), all.size());
        WideString text = platform::Utf8ToUtf16(all.substr(0, all.size() - tail));
        fPending.assign(all.substr(all.size() - tail));
        return text;
    }
    size_t Pending() const override { return fPending.size(); }

private:
    std::string fPending;
    PieceJoiner fJoiner;
};

// Only a split unit is held back, not a split surrogate pair: the two halves may come out in
// successive results, which are right once joined.
class Utf16Decoder : public Decoder {
public:
    explicit Utf16Decoder(bool bigEndian) : fBigEndian(bigEndian) {}
    WideString Decode(const uint8_t* data, size_t count, bool flush) override {
        std::string_view all = fJoiner.Join(fPending, data, count);
        WideString text =
            DecodeUtf16(reinterpret_cast<const uint8_t*>(all.data()), all.size(), fBigEndian);
        // An odd last byte waits for its partner; a flush drops it, as GetWideString does.
        if (!flush && all.size() % 2 != 0) fPending.assign(1, all.back());
        return text;
    }
    size_t Pending() const override { return fPending.size(); }

private:
    bool fBigEndian;
    std::string fPending;
    PieceJoiner fJoiner;
};

// Any code page iconv knows, multi-byte and shift-state ones included: iconv reports a
// sequence the piece does not complete, and those bytes wait for the next piece.
class IconvDecoder : public Decoder {
public:
    explicit IconvDecoder(unsigned codePage)
        : FHandle(codePage),
          fCodePage(codePage),
          fAsciiAsIs(platform::IsAsciiCompatible(codePage)) {}

    // Alternates between copying ASCII directly and sending other bytes through iconv. In `in` and
    // inLeft it tracks the unread bytes, in `used` the characters written; out may be larger than
    // that until the end.
    WideString Decode(const uint8_t* data, size_t count, bool flush) override {
        // Held-back bytes end in a character's middle: ASCII is only taken as is from a
        // piece that starts at a character.
        bool asciiAsIs = fAsciiAsIs && fPending.empty();
        std::string_view all = fJoiner.Join(fPending, data, count);
        // One character per byte is a first guess with a little slack; the loop enlarges the
        // buffer when iconv needs more.
        WideString out(all.size() + 4, u'\0');
        // iconv takes a non-const pointer but does not change the input bytes.
        char* in = const_cast<char*>(all.data());
        size_t inLeft = all.size();
        size_t used = 0;
        // In an ASCII-compatible single-byte page, "ab", E9, "c" takes two passes: the first
        // copies "ab" and converts E9, the second copies "c" and leaves.
        while (inLeft > 0) {
            // Without the ASCII shortcut, all that is left goes to iconv in one call.
            size_t run = inLeft;
            if (asciiAsIs) {
                // Most text is plain ASCII, which needs no converter: only the runs of other
                // bytes between it go through iconv.
                if (out.size() - used < inLeft) out.resize(used + inLeft + 4);
                // The resize above left room for one character per unread byte, so this loop
                // writes without checking.
                size_t ascii = 0;
                while (ascii < inLeft && uint8_t(in[ascii]) < 0x80) {
                    out[used + ascii] = char16_t(uint8_t(in[ascii]));
                    ++ascii;
                }
                used += ascii;
                in += ascii;
                inLeft -= ascii;
                if (inLeft == 0) break;
                run = 0;
                while (run < inLeft && uint8_t(in[run]) >= 0x80) ++run;
            }
            // Computed afresh on each pass, because a resize may have moved the buffer. iconv
            // counts its output room in bytes, hence the factor 2.
            char* outPtr = reinterpret_cast<char*>(out.data() + used);
            size_t outLeft = (out.size() - used) * 2;
            size_t runLeft = run;
            const size_t result = iconv(FHandle.Get(), &in, &runLeft, &outPtr, &outLeft);
            // iconv moves `in` itself and lowers runLeft; the bytes it consumed still have to come
            // off inLeft, even when the call failed part way.
            inLeft -= run - runLeft;
            used = (outPtr - reinterpret_cast<char*>(out.data())) / 2;
            if (result != size_t(-1)) continue;
            // What was converted before the room ran out is already counted in inLeft and used, so
            // the next pass resumes there. The added 4 makes even a tiny buffer grow.
            if (errno == E2BIG) {
                out.resize(out.size() * 2 + 4);
                continue;
            }
            // The run ended inside a character, but the piece did not. If a character is 83 5C,
            // the run holds just 83, and 5C must not be taken for ASCII.
            if (errno == EINVAL && runLeft < inLeft) {
                // The character goes on past the run (a second byte below 0x80): the rest of
                // the piece goes through iconv whole.
                asciiAsIs = false;
                continue;
            }
            // Here the unfinished character reaches the end of the piece, so its bytes are kept
            // for the next call.
            if (errno == EINVAL && !flush) {
                fPending.assign(in, inLeft);
                break;
            }
            // A byte that starts no character (or an unfinished one at a flush) becomes '?'.
            if (used == out.size()) out.resize(out.size() * 2 + 4);
            const uint8_t refused = uint8_t(*in);
            // When the platform check says yes, the byte's own value becomes the character, so
            // 0x81 would give U+0081; otherwise it is replaced.
            out[used++] =
                platform::IsUnassignedIn1252(fCodePage, refused) ? char16_t(refused) : u'?';
            // Skips a single byte, so that the one after it gets its own chance to start a
            // character.
            ++in;
            --inLeft;
            // Puts the converter back into its initial shift state, so the refused byte does not
            // affect what follows.
            iconv(FHandle.Get(), nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(used);
        return out;
    }
    size_t Pending() const override { return fPending.size(); }

private:
    IconvHandle FHandle;
    unsigned fCodePage;
    bool fAsciiAsIs;
    std::string fPending;
    PieceJoiner fJoiner;
};

// Every call makes a new decoder with its own held bytes. A page without a converter raises
// EOSError from the IconvDecoder constructor.
std::unique_ptr<Decoder> DecoderForCodePage(unsigned codePage) {
    if (codePage == kUtf8) return std::make_unique<Utf8Decoder>();
    if (codePage == kUtf16LE) return std::make_unique<Utf16Decoder>(false);
    if (codePage == kUtf16BE) return std::make_unique<Utf16Decoder>(true);
    return std::make_unique<IconvDecoder>(codePage);
}

// Decodes each piece on its own, for encodings that know no character boundaries.
class WholePieceDecoder : public Decoder {
public:
    // Does not own the encoding, which must outlive the decoder. The flush argument is ignored,
    // since nothing is held between pieces.
    explicit WholePieceDecoder(Encoding* encoding) : FEncoding(encoding) {}
    WideString Decode(const uint8_t* data, size_t count, bool) override {
        return FEncoding->GetWideString(TBytes(data, data + count));
    }
    size_t Pending() const override { return 0; }

private:
    Encoding* FEncoding;
};

}  // namespace

// A count of 0 still reaches Decode, so an empty range with flush set brings out the bytes held so
// far.
WideString Decoder::GetWideString(const TBytes& bytes, int index, int count, bool flush) {
    Buffer::CheckRange(bytes.size(), index, count);
    return Decode(bytes.data() + index, size_t(count), flush);
}

// ---- Encoding

TBytes Encoding::GetBytes(const AnsiString&) {
    // The base conversions all raise EAbstractError; a concrete encoding must override those it is
    // used for.
    RaiseAbstract();
}
int Encoding::GetBytes(const AnsiString&, int, int, TBytes&, int) {
    RaiseAbstract();
}
TBytes Encoding::GetBytes(const WideString&) {
    RaiseAbstract();
}
int Encoding::GetBytes(const WideString&, int, int, TBytes&, int) {
    RaiseAbstract();
}
AnsiString Encoding::GetAnsiString(const TBytes&) {
    RaiseAbstract();
}
AnsiString Encoding::GetAnsiString(const TBytes&, int, int) {
    RaiseAbstract();
}
WideString Encoding::GetWideString(const TBytes&) {
    RaiseAbstract();
}
WideString Encoding::GetWideString(const TBytes&, int, int) {
    RaiseAbstract();
}

// The cast is needed because the GetWideString methods are not const. This fallback serves
// encodings that do not supply a decoder of their own.
std::unique_ptr<Decoder> Encoding::GetDecoder() const {
    return std::make_unique<WholePieceDecoder>(const_cast<Encoding*>(this));
}

// Created on the first call, which C++ makes thread-safe. Returning one object each time also lets
// Convert recognise equal encodings by pointer.
Encoding* Encoding::Default() {
    static ANSIEncoding instance;
    return &instance;
}

Encoding* Encoding::Unicode() {
    static UnicodeEncoding instance;
    return &instance;
}

Encoding* Encoding::BigEndianUnicode() {
    static BigEndianUnicodeEncoding instance;
    return &instance;
}

Encoding* Encoding::UTF8() {
    static UTF8Encoding instance;
    return &instance;
}

// The fixed pages are tested before the ANSI page, so where the process runs with 65001 as its
// ANSI page, this gives the UTF8 object and not Default.
Encoding* Encoding::GetEncoding(unsigned codePage) {
    if (codePage == kUtf16LE) return Unicode();
    if (codePage == kUtf16BE) return BigEndianUnicode();
    if (codePage == kUtf8) return UTF8();
    if (codePage == platform::GetACP()) return Default();

    static std::mutex cacheLock;
    static std::vector<std::unique_ptr<CodePageEncoding>> cache;
    // Held over both the search and the insertion, so two threads asking for the same new page get
    // one object.
    std::lock_guard<std::mutex> guard(cacheLock);
    for (const auto& encoding : cache)
        if (encoding->GetCodePage() == codePage) return encoding.get();
    // The constructor raises for an unknown page before anything is stored, leaving the cache as
    // it was. The objects sit behind unique_ptr, so pointers handed out earlier survive growth of
    // the vector.
    cache.push_back(std::make_unique<CodePageEncoding>(codePage));
    return cache.back().get();
}

TBytes Encoding::Convert(Encoding* srcEncoding, Encoding* dstEncoding, const TBytes& bytes) {
    return Convert(srcEncoding, dstEncoding, bytes, 0, static_cast<int>(bytes.size()));
}

TBytes Encoding::Convert(Encoding* srcEncoding, Encoding* dstEncoding, const TBytes& bytes,
                         int index, int count) {
    // One object on both sides means a plain copy: nothing is decoded, and malformed bytes come
    // through unchanged. The iterators check nothing, so the range is checked first.
    if (srcEncoding == dstEncoding) {
        Buffer::CheckRange(bytes.size(), index, count);
        return TBytes(bytes.begin() + index, bytes.begin() + index + count);
    }
    // Goes through UTF-16: from code page 1252 to UTF-8, the byte E9 becomes U+00E9 and then C3
    // A9.
    return dstEncoding->GetBytes(srcEncoding->GetWideString(bytes, index, count));
}

// ---- ANSIEncoding: the bytes of an 8-bit string are already in this encoding.

TBytes ANSIEncoding::GetBytes(const AnsiString& chars) {
    return ToBytes(chars);
}

int ANSIEncoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) {
    // A zero or negative count returns 0 before either index is looked at.
    if (charCount <= 0) return 0;
    std::string_view part = CharRange(chars, charIndex, charCount);
    Buffer::CheckRange(bytes.size(), byteIndex, charCount);
    std::memmove(bytes.data() + byteIndex, part.data(), part.size());
    return charCount;
}

TBytes ANSIEncoding::GetBytes(const WideString& chars) {
    return GetBytes(platform::UnicodeToAnsi(chars));
}

int ANSIEncoding::GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) {
    if (charCount <= 0) return 0;
    // Converting only the range keeps the byte count right in multi-byte code pages.
    const AnsiString part = platform::UnicodeToAnsi(CharRange(chars, charIndex, charCount));
    // The byte count comes from the converted part and not from charCount, since one character may
    // take two bytes in a multi-byte page.
    return GetBytes(part, 1, static_cast<int>(part.size()), bytes, byteIndex);
}

AnsiString ANSIEncoding::GetAnsiString(const TBytes& bytes) {
    return GetAnsiString(bytes, 0, static_cast<int>(bytes.size()));
}

AnsiString ANSIEncoding::GetAnsiString(const TBytes& bytes, int index, int count) {
    // An empty range returns before the check, whatever the index; a negative count goes on to
    // CheckRange and is refused.
    if (count == 0) return {};
    Buffer::CheckRange(bytes.size(), index, count);
    return AnsiString(AsChars(bytes, index, count));
}

WideString ANSIEncoding::GetWideString(const TBytes& bytes) {
    return platform::AnsiToUnicode(GetAnsiString(bytes));
}

WideString ANSIEncoding::GetWideString(const TBytes& bytes, int index, int count) {
    return platform::AnsiToUnicode(GetAnsiString(bytes, index, count));
}

std::unique_ptr<Decoder> ANSIEncoding::GetDecoder() const {
    // The ANSI page is read at this moment and fixed for the decoder's life.
    return DecoderForCodePage(platform::GetACP());
}

// ---- UnicodeEncoding: UTF-16LE, two bytes per character.

TBytes UnicodeEncoding::GetBytes(const AnsiString& chars) {
    return GetBytes(platform::AnsiToUnicode(chars));
}

int UnicodeEncoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                              int byteIndex) {
    // The whole string is converted first, so charIndex and charCount count UTF-16 characters and
    // not bytes of the 8-bit string.
    return GetBytes(platform::AnsiToUnicode(chars), charIndex, charCount, bytes, byteIndex);
}

TBytes UnicodeEncoding::GetBytes(const WideString& chars) {
    TBytes bytes(chars.size() * 2);
    // A virtual call: BigEndianUnicodeEncoding overrides just the ranged form and gets this one in
    // its own byte order.
    GetBytes(chars, 1, static_cast<int>(chars.size()), bytes, 0);
    return bytes;
}

int UnicodeEncoding::GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes,
                              int byteIndex) {
    if (charCount <= 0) return 0;
    StringView part = CharRange(chars, charIndex, charCount);
    // Widened before doubling, so a large charCount cannot overflow int and slip past the check.
    Buffer::CheckRange(bytes.size(), byteIndex, int64_t(charCount) * 2);
    std::memmove(bytes.data() + byteIndex, part.data(), part.size() * 2);
    return 2 * charCount;
}

AnsiString UnicodeEncoding::GetAnsiString(const TBytes& bytes) {
    return platform::UnicodeToAnsi(GetWideString(bytes));
}

AnsiString UnicodeEncoding::GetAnsiString(const TBytes& bytes, int index, int count) {
    return platform::UnicodeToAnsi(GetWideString(bytes, index, count));
}

WideString UnicodeEncoding::GetWideString(const TBytes& bytes) {
    // Also virtual, so the inherited string conversions read big-endian bytes in the derived
    // class.
    return GetWideString(bytes, 0, static_cast<int>(bytes.size()));
}

WideString UnicodeEncoding::GetWideString(const TBytes& bytes, int index, int count) {
    if (count == 0) return {};
    Buffer::CheckRange(bytes.size(), index, count);
    return DecodeUtf16(bytes.data() + index, count, false);
}

std::unique_ptr<Decoder> UnicodeEncoding::GetDecoder() const {
    return std::make_unique<Utf16Decoder>(false);
}

// ---- BigEndianUnicodeEncoding

int BigEndianUnicodeEncoding::GetBytes(const WideString& chars, int charIndex, int charCount,
                                       TBytes& bytes, int byteIndex) {
    // The base class checks both ranges and writes little-endian; the loop then swaps each pair in
    // place, so "A" goes from 41 00 to 00 41. With nothing written the loop does not run.
    const int written = UnicodeEncoding::GetBytes(chars, charIndex, charCount, bytes, byteIndex);
    for (int i = byteIndex; i + 1 < byteIndex + written; i += 2) std::swap(bytes[i], bytes[i + 1]);
    return written;
}

WideString BigEndianUnicodeEncoding::GetWideString(const TBytes& bytes, int index, int count) {
    if (count == 0) return {};
    Buffer::CheckRange(bytes.size(), index, count);
    return DecodeUtf16(bytes.data() + index, count, true);
}

std::unique_ptr<Decoder> BigEndianUnicodeEncoding::GetDecoder() const {
    return std::make_unique<Utf16Decoder>(true);
}

// ---- UTF8Encoding

TBytes UTF8Encoding::GetBytes(const AnsiString& chars) {
    // With UTF-8 as the ANSI page the bytes are already right and are copied as they are, without
    // validation.
    if (platform::GetACP() == kUtf8) return ToBytes(chars);
    return EncodeUtf8(platform::AnsiToUnicode(chars));
}

int UTF8Encoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) {
    if (charCount <= 0) return 0;
    // The range is cut from the 8-bit string before conversion, so here charIndex and charCount
    // count its bytes.
    const WideString part = platform::AnsiToUnicode(CharRange(chars, charIndex, charCount));
    return GetBytes(part, 1, static_cast<int>(part.size()), bytes, byteIndex);
}

TBytes UTF8Encoding::GetBytes(const WideString& chars) {
    return EncodeUtf8(chars);
}

int UTF8Encoding::GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes,
                           int byteIndex) {
    if (charCount <= 0) return 0;
    const TBytes encoded = EncodeUtf8(CharRange(chars, charIndex, charCount));
    // The size is known only after encoding, so the check comes here, before the first byte is
    // written. A negative index must be ruled out before the cast to size_t. The error is a plain
    // platform Exception, not the ArgumentException of CheckRange.
    if (byteIndex < 0 || size_t(byteIndex) + encoded.size() > bytes.size())
        throw platform::Exception(u"Invalid buffer length");
    std::memcpy(bytes.data() + byteIndex, encoded.data(), encoded.size());
    return static_cast<int>(encoded.size());
}

AnsiString UTF8Encoding::GetAnsiString(const TBytes& bytes) {
    return GetAnsiString(bytes, 0, static_cast<int>(bytes.size()));
}

AnsiString UTF8Encoding::GetAnsiString(const TBytes& bytes, int index, int count) {
    if (count == 0) return {};
    Buffer::CheckRange(bytes.size(), index, count);
    // Goes through UTF-16 to reach the process's ANSI code page.
    return platform::UnicodeToAnsi(platform::Utf8ToUtf16(AsChars(bytes, index, count)));
}

WideString UTF8Encoding::GetWideString(const TBytes& bytes) {
    return GetWideString(bytes, 0, static_cast<int>(bytes.size()));
}

WideString UTF8Encoding::GetWideString(const TBytes& bytes, int index, int count) {
    if (count == 0) return {};
    Buffer::CheckRange(bytes.size(), index, count);
    return platform::Utf8ToUtf16(AsChars(bytes, index, count));
}

std::unique_ptr<Decoder> UTF8Encoding::GetDecoder() const {
    return std::make_unique<Utf8Decoder>();
}

// ---- CodePageEncoding

CodePageEncoding::CodePageEncoding(unsigned codePage) : FCodePage(codePage) {
    // Opened and closed at once: the object keeps only the number, and each decoder opens a
    // converter of its own.
    IconvHandle probe(codePage);  // refuses a code page that no converter knows
}

TBytes CodePageEncoding::GetBytes(const AnsiString& chars) {
    return GetBytes(platform::AnsiToUnicode(chars));
}

int CodePageEncoding::GetBytes(const AnsiString& chars, int charIndex, int charCount, TBytes& bytes,
                               int byteIndex) {
    return GetBytes(platform::AnsiToUnicode(chars), charIndex, charCount, bytes, byteIndex);
}

TBytes CodePageEncoding::GetBytes(const WideString& chars) {
    if (chars.empty()) return {};
    return ToBytes(platform::UnicodeToCodePage(chars, FCodePage));
}

int CodePageEncoding::GetBytes(const WideString& chars, int charIndex, int charCount, TBytes& bytes,
                               int byteIndex) {
    if (charCount <= 0) return 0;
    const AnsiString encoded =
        platform::UnicodeToCodePage(CharRange(chars, charIndex, charCount), FCodePage);
    // The encoded size may differ from charCount, so room is judged by the result. Nothing has
    // been written when this raises.
    if (byteIndex < 0 || size_t(byteIndex) + encoded.size() > bytes.size()) RaiseBufferTooSmall();
    std::memcpy(bytes.data() + byteIndex, encoded.data(), encoded.size());
    return static_cast<int>(encoded.size());
}

AnsiString CodePageEncoding::GetAnsiString(const TBytes& bytes) {
    return platform::UnicodeToAnsi(GetWideString(bytes));
}

AnsiString CodePageEncoding::GetAnsiString(const TBytes& bytes, int index, int count) {
    return platform::UnicodeToAnsi(GetWideString(bytes, index, count));
}

WideString CodePageEncoding::GetWideString(const TBytes& bytes) {
    return GetWideString(bytes, 0, static_cast<int>(bytes.size()));
}

WideString CodePageEncoding::GetWideString(const TBytes& bytes, int index, int count) {
    // A negative count gives an empty text here, where the other encodings in this file refuse it.
    if (count <= 0) return {};
    Buffer::CheckRange(bytes.size(), index, count);
    return platform::CodePageToUnicode(AsChars(bytes, index, count), FCodePage);
}

std::unique_ptr<Decoder> CodePageEncoding::GetDecoder() const {
    return DecoderForCodePage(FCodePage);
}

}  // namespace dal
