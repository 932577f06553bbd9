#include "platform/TextConvert.h"

#include <iconv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <type_traits>

#include "platform/Exceptions.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// The high bit of each byte of a word: none set means eight ASCII bytes.
constexpr uint64_t kAsciiHighBits = 0x8080808080808080u;

char* PutUtf8(char* out, char32_t c) {
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return out;
}

std::atomic<unsigned> gAnsiCodePage{1252};

// Four bytes b0..b3 as the 16-bit lanes b0, b1, b2, b3 of one word.
constexpr uint64_t SpreadBytes(uint32_t bytes) {
    uint64_t x = bytes;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFu;
    return (x | (x << 8)) & 0x00FF00FF00FF00FFu;
}
static_assert(SpreadBytes(0x44332211u) == 0x0044003300220011u);

// The sequence at p (left bytes, the first one 0x80 or above): true with its code point in c
// when it is well formed, false when it is not. length is the bytes it takes either way; a
// malformed one goes as one replacement character.
bool DecodeUtf8Sequence(const unsigned char* p, size_t left, char32_t& c, size_t& length) {
    const unsigned char b = p[0];
    const int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
    if (extra < 0 || b >= 0xF5) {
        length = 1;
        return false;
    }
    c = b & (0x3F >> extra);
    size_t j = 1;
    for (; j <= size_t(extra) && j < left; ++j) {
        const unsigned char cont = p[j];
        if ((cont & 0xC0) != 0x80) break;
        c = (c << 6) | (cont & 0x3F);
    }
    length = j;
    const bool complete = j == size_t(extra) + 1;
    const bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
    return complete && !overlong && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace

void AppendUtf16(String& out, char32_t c) {
    if (c < 0x10000) {
        out += char16_t(c);
    } else {
        c -= 0x10000;
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    }
}

std::string Utf16ToUtf8(StringView text) {
    std::string out;
    out.reserve(text.size());
    // Block by block through a buffer on the stack, so that a long text never takes three
    // bytes a unit.
    constexpr size_t kBlock = 1024;
    char buffer[3 * (kBlock + 1)];
    for (size_t at = 0; at < text.size();) {
        const size_t count = Utf16BlockSize(text, at, kBlock);
        out.append(buffer, Utf16ToUtf8(text.substr(at, count), buffer));
        at += count;
    }
    return out;
}

size_t Utf16ToUtf8(StringView text, char* out) {
    char* const first = out;
    const char16_t* units = text.data();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Most text is ASCII: eight units at a time while none is above 0x7F, narrowed by
        // packing them into bytes.
        constexpr size_t kBlock = sizeof(__m128i) / sizeof(char16_t);
        while (i + kBlock <= n) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            const __m128i high = _mm_and_si128(block, _mm_set1_epi16(int16_t(0xFF80)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF) break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(block, block));
            out += kBlock;
            i += kBlock;
        }
#endif
        // Four units at a time while none is above 0x7F.
        constexpr size_t kUnits = sizeof(uint64_t) / sizeof(char16_t);
        while (i + kUnits <= n) {
            uint64_t chunk;
            std::memcpy(&chunk, units + i, sizeof chunk);
            if ((chunk & 0xFF80FF80FF80FF80u) != 0) break;
            for (size_t k = 0; k < kUnits; ++k) out[k] = char(units[i + k]);
            out += kUnits;
            i += kUnits;
        }
        if (i == n) break;
        char32_t c = units[i];
        if (i + 1 < n && IsSurrogatePair(c, units[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        out = PutUtf8(out, c);
        ++i;
    }
    return size_t(out - first);
}

size_t Utf8ToUtf16(std::string_view text, char16_t* out) {
    char16_t* const first = out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
#if defined(__SSE2__)
        // Most text is ASCII: sixteen bytes at a time while none has its high bit, widened by
        // interleaving with zero bytes.
        constexpr size_t kBlock = sizeof(__m128i);
        while (i + kBlock <= n) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            if (_mm_movemask_epi8(block) != 0) break;
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(block, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kBlock / 2),
                             _mm_unpackhi_epi8(block, zero));
            out += kBlock;
            i += kBlock;
        }
#endif
        // Eight bytes at a time while none has its high bit.
        constexpr size_t kChunk = sizeof(uint64_t);
        while (i + kChunk <= n) {
            uint64_t chunk;
            std::memcpy(&chunk, bytes + i, kChunk);
            if ((chunk & kAsciiHighBits) != 0) break;
            if constexpr (std::endian::native == std::endian::little) {
                // Each half spread to four 16-bit units in a register, stored at once.
                const uint64_t low = SpreadBytes(uint32_t(chunk));
                const uint64_t high = SpreadBytes(uint32_t(chunk >> 32));
                std::memcpy(out, &low, sizeof low);
                std::memcpy(out + 4, &high, sizeof high);
            } else {
                for (size_t k = 0; k < kChunk; ++k) out[k] = bytes[i + k];
            }
            out += kChunk;
            i += kChunk;
        }
        if (i >= n) break;
        unsigned char b = bytes[i];
        if (b < 0x80) {
            *out++ = char16_t(b);
            ++i;
            continue;
        }
        char32_t c;
        size_t length;
        if (!DecodeUtf8Sequence(bytes + i, n - i, c, length)) {
            *out++ = char16_t(kReplacement);
            i += length;
            continue;
        }
        if (c < 0x10000) {
            *out++ = char16_t(c);
        } else {
            c -= 0x10000;
            *out++ = char16_t(0xD800 + (c >> 10));
            *out++ = char16_t(0xDC00 + (c & 0x3FF));
        }
        i += length;
    }
    return size_t(out - first);
}

String Utf8ToUtf16(std::string_view text) {
    String out(text.size(), u'\0');
    out.resize(Utf8ToUtf16(text, out.data()));
    return out;
}

unsigned GetACP() {
    return gAnsiCodePage.load(std::memory_order_relaxed);
}
void SetACP(unsigned codePage) {
    gAnsiCodePage.store(codePage, std::memory_order_relaxed);
}

bool IsFarEastLocale() {
    const unsigned codePage = GetACP();
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

bool IsLeadByte(uint8_t byte, unsigned codePage) {
    switch (codePage) {
        case 932:
            return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        case 936:
        case 949:
        case 950:
            return byte >= 0x81 && byte <= 0xFE;
        default:
            return false;
    }
}

bool IsLeadByte(uint8_t byte) {
    return IsLeadByte(byte, GetACP());
}

std::string CodePageName(unsigned codePage) {
    switch (codePage) {
        case 65001:
            return "UTF-8";
        case 1200:
            return "UTF-16LE";
        case 1201:
            return "UTF-16BE";
        case 12000:
            return "UTF-32LE";
        case 12001:
            return "UTF-32BE";
        case 20127:
            return "ASCII";
        case 28591:
            return "ISO-8859-1";
        case 28592:
            return "ISO-8859-2";
        case 28595:
            return "ISO-8859-5";
        case 28597:
            return "ISO-8859-7";
        case 28605:
            return "ISO-8859-15";
        case 20866:
            return "KOI8-R";
        case 21866:
            return "KOI8-U";
        case 932:
            return "CP932";
        case 936:
            return "CP936";
        case 949:
            return "CP949";
        case 950:
            return "CP950";
        case 54936:
            return "GB18030";
        case 51932:
            return "EUC-JP";
        case 50220:
            return "ISO-2022-JP";
        default:
            break;
    }
    if (codePage == 437 || codePage == 850 || codePage == 852 || codePage == 866 ||
        codePage == 874 || (codePage >= 1250 && codePage <= 1258))
        return "CP" + std::to_string(codePage);
    return {};
}

namespace {

class IconvHandle {
public:
    IconvHandle(const std::string& to, const std::string& from, unsigned codePage)
        : FHandle(iconv_open(to.c_str(), from.c_str())) {
        if (FHandle == reinterpret_cast<iconv_t>(-1))
            throw EOSError(
                u"No mapping for the Unicode character exists in the target "
                u"multi-byte code page (code page " +
                    Utf8ToUtf16(std::to_string(codePage)) + u")",
                EINVAL);
    }
    ~IconvHandle() { iconv_close(FHandle); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    iconv_t get() const { return FHandle; }

private:
    iconv_t FHandle;
};

std::string RequireName(unsigned codePage) {
    std::string name = CodePageName(codePage);
    if (name.empty())
        throw EOSError(u"Unknown code page " + Utf8ToUtf16(std::to_string(codePage)), EINVAL);
    return name;
}

}  // namespace

bool IsUnassignedIn1252(unsigned codePage, char32_t c) {
    return codePage == 1252 && (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D);
}

// Code pages whose bytes below 0x80 are always the ASCII characters, whatever follows them.
bool IsAsciiCompatible(unsigned codePage) {
    switch (codePage) {
        case 437:
        case 850:
        case 852:
        case 866:
        case 874:
        case 932:
        case 936:
        case 949:
        case 950:
        case 20127:
        case 20866:
        case 21866:
        case 28591:
        case 28592:
        case 28595:
        case 28597:
        case 28605:
        case 51932:
        case 54936:
            return true;
        default:
            return codePage >= 1250 && codePage <= 1258;
    }
}

namespace {

// Whether every unit is below 0x80, a 64-bit word at a time: highBits are the bits of a word
// that are clear for ASCII alone. Every fetched, sent or traced text is checked here.
template <class Unit>
bool AllAscii(const Unit* p, size_t left, uint64_t highBits) {
    constexpr size_t PerWord = sizeof(uint64_t) / sizeof(Unit);
    for (; left >= PerWord; p += PerWord, left -= PerWord) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if ((word & highBits) != 0) return false;
    }
    return std::all_of(p, p + left,
                       [](Unit c) { return static_cast<std::make_unsigned_t<Unit>>(c) < 0x80; });
}

}  // namespace

bool IsAscii(StringView text) {
    return AllAscii(text.data(), text.size(), 0xFF80FF80FF80FF80u);
}

bool IsAscii(std::string_view bytes) {
    return AllAscii(bytes.data(), bytes.size(), kAsciiHighBits);
}

bool IsWellFormedUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        size_t length;
        if (!DecodeUtf8Sequence(bytes + i, n - i, c, length)) return false;
        i += length;
    }
    return true;
}

void NarrowAscii(StringView text, char* out) {
    std::transform(text.begin(), text.end(), out, [](char16_t c) { return char(c); });
}

AnsiString UnicodeToCodePage(StringView text, unsigned codePage) {
    if (codePage == 65001) return Utf16ToUtf8(text);
    const bool asciiAsIs = IsAsciiCompatible(codePage);
    std::optional<IconvHandle> cd;
    if (!asciiAsIs) cd.emplace(RequireName(codePage), "UTF-16LE", codePage);
    AnsiString out;
    out.reserve(text.size());
    // One character at a time through iconv so that an unmappable one becomes '?'; ASCII
    // needs no converter where the code page keeps it, and most texts are nothing else.
    char buffer[16];
    // A stateful code page (ISO-2022-JP) must be shifted back before a '?' and at the end,
    // or what follows would be read as part of a double-byte run.
    auto shiftToInitialState = [&] {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        if (iconv(cd->get(), nullptr, nullptr, &outPtr, &outLeft) != size_t(-1))
            out.append(buffer, outPtr - buffer);
        else
            iconv(cd->get(), nullptr, nullptr, nullptr, nullptr);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (asciiAsIs && text[i] < 0x80) {
            size_t end = i + 1;
            while (end < text.size() && text[end] < 0x80) ++end;
            const size_t at = out.size();
            out.resize(at + (end - i));
            NarrowAscii(text.substr(i, end - i), out.data() + at);
            i = end - 1;
            continue;
        }
        if (!cd) cd.emplace(RequireName(codePage), "UTF-16LE", codePage);
        // Only a high surrogate with a low one after it is a pair; a lone one goes by itself,
        // so that the character after it is not swallowed with its '?'.
        size_t units = 1;
        if (i + 1 < text.size() && IsSurrogatePair(text[i], text[i + 1])) units = 2;
        char16_t pair[2] = {text[i], units == 2 ? text[i + 1] : u'\0'};
        char* in = reinterpret_cast<char*>(pair);
        size_t inLeft = units * 2;
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        if (iconv(cd->get(), &in, &inLeft, &outPtr, &outLeft) == size_t(-1)) {
            shiftToInitialState();
            out += IsUnassignedIn1252(codePage, text[i]) ? char(text[i]) : '?';
        } else {
            out.append(buffer, outPtr - buffer);
        }
        i += units - 1;
    }
    if (cd) shiftToInitialState();
    return out;
}

String CodePageToUnicode(std::string_view bytes, unsigned codePage) {
    // Opening a converter costs far more than an empty or plain-ASCII text, which servers
    // send often (status texts, names).
    if (bytes.empty()) return String();
    if (codePage == 65001) return Utf8ToUtf16(bytes);
    if (IsAsciiCompatible(codePage) && IsAscii(bytes)) return String(bytes.begin(), bytes.end());
    IconvHandle cd("UTF-16LE", RequireName(codePage), codePage);
    String out;
    out.resize(bytes.size() * 2 + 4);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outStart = reinterpret_cast<char*>(out.data());
    char* outPtr = outStart;
    size_t outLeft = out.size() * 2;
    while (inLeft > 0) {
        if (iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft) != size_t(-1)) break;
        if (errno == E2BIG) {
            size_t used = outPtr - outStart;
            out.resize(out.size() * 2);
            outStart = reinterpret_cast<char*>(out.data());
            outPtr = outStart + used;
            outLeft = out.size() * 2 - used;
            continue;
        }
        // An invalid or incomplete sequence: one byte becomes '?'.
        const uint8_t refused = uint8_t(*in);
        ++in;
        --inLeft;
        if (outLeft < 2) {
            size_t used = outPtr - outStart;
            out.resize(out.size() * 2);
            outStart = reinterpret_cast<char*>(out.data());
            outPtr = outStart + used;
            outLeft = out.size() * 2 - used;
        }
        const char16_t q = IsUnassignedIn1252(codePage, refused) ? char16_t(refused) : u'?';
        std::memcpy(outPtr, &q, 2);
        outPtr += 2;
        outLeft -= 2;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    out.resize((outPtr - outStart) / 2);
    return out;
}

}  // namespace platform
