#include "mysql/MyClassesLiterals.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include "foundation/MemData.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataHeap.h"
#include "foundation/MemDataSlots.h"
#include "platform/Bcd.h"
#include "platform/Currency.h"
#include "platform/DecimalText.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::StringView;
using platform::TDateTime;
using platform::Variant;

namespace {

// ---- escaping ----------------------------------------------------------------------------

// The character after the backslash for each character that needs one; 0: copied as it is.
constexpr std::array<char, 128> BackslashEscapes = [] {
    std::array<char, 128> table{};
    table[0] = '0';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table[26] = 'Z';
    table['"'] = '"';
    table['\''] = '\'';
    table['\\'] = '\\';
    return table;
}();

// The escaped characters from ' ' on, which the UTF-16 block scan compares with (the others
// are control characters).
static_assert([] {
    for (int c = ' '; c < int(BackslashEscapes.size()); ++c)
        if (BackslashEscapes[size_t(c)] != 0 && c != '"' && c != '\'' && c != '\\') return false;
    return true;
}());

// The characters of the table, for the block scan that looks for them.
constexpr char BackslashEscaped[] = {'\0', '\n', '\r', '\x1A', '"', '\'', '\\'};
static_assert([] {
    int count = 0;
    for (const char escape : BackslashEscapes) count += escape != 0;
    for (const char c : BackslashEscaped)
        if (BackslashEscapes[static_cast<unsigned char>(c)] == 0) return false;
    return count == int(std::size(BackslashEscaped));
}());

template <class TChar>
char BackslashEscapeOf(TChar c) {
    const auto code = std::make_unsigned_t<TChar>(c);
    return code < BackslashEscapes.size() ? BackslashEscapes[code] : 0;
}

// The character after the escaping backslash, or after the doubling quote without backslash
// escapes; 0: the character needs no escape.
template <class TChar>
char EscapeOf(TChar c, bool backslashes) {
    if (backslashes) return BackslashEscapeOf(c);
    return c == TChar('\'') ? '\'' : 0;
}

// The first character from `in` on that needs an escape, or `end`.
template <class TChar>
const TChar* FindEscape(const TChar* in, const TChar* end, bool backslashes) {
#if defined(__SSE2__)
    if constexpr (sizeof(TChar) == 1) {
        // Sixteen bytes at a time while none of them is one of the escaped characters, which
        // are all ASCII.
        const __m128i quote = _mm_set1_epi8('\'');
        while (end - in >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            __m128i hits = _mm_cmpeq_epi8(block, quote);
            if (backslashes) {
                for (const char c : BackslashEscaped)
                    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(c)));
            }
            if (const int mask = _mm_movemask_epi8(hits); mask != 0)
                return in + std::countr_zero(unsigned(mask));
            in += 16;
        }
    }
#endif
    for (; in != end; ++in)
        if (EscapeOf(*in, backslashes) != 0) return in;
    return end;
}

// Walks text that no lead-byte rule concerns: `run(from, to)` gets each stretch that needs no
// escape, most of a value, whole; `pair(first, second)` the two characters of each escape.
template <class TChar, class TRun, class TPair>
void ForEachEscapeRun(const TChar* in, const TChar* end, bool backslashes, TRun&& run,
                      TPair&& pair) {
    const TChar* start = in;
    while ((in = FindEscape(in, end, backslashes)) != end) {
        run(start, in);
        pair(backslashes ? TChar('\\') : TChar('\''), TChar(EscapeOf(*in, backslashes)));
        start = ++in;
    }
    run(start, end);
}

// The trail bytes of MariaDB's euckr, which reads the extended set: A-Z, a-z, 0x81-0xFE.
bool IsEucKrTrailByte(char c) {
    const uint8_t b = uint8_t(c);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= 0x81 && b <= 0xFE);
}

// Double-byte session character sets whose lead bytes the server would pair with an
// escaping backslash or a quote that follows them. Under AnyTrail (gbk, big5, sjis, cp932) a
// backslash may be a trail byte: each lead byte is escaped and the byte after it taken alone.
enum class TLeadByteRule { None, AnyTrail, EucKr };

struct TEscapeMode {
    bool backslashes = true;
    TLeadByteRule leadBytes = TLeadByteRule::None;
    unsigned codePage = 0;  // the code page whose lead bytes count
};

// A step writes at most three characters: a backslash, a lead byte and the byte after it.
constexpr ptrdiff_t MaxStepOutput = 3;

// Escapes from `in` until the input ends or the output has no room for another step; both
// pointers are left where it stopped.
template <class TChar>
void EscapeSome(const TChar*& in, const TChar* end, TChar*& out, const TChar* outEnd,
                const TEscapeMode& mode) {
    if (!mode.backslashes) {
        for (; in != end && outEnd - out >= MaxStepOutput; ++in) {
            if (*in == TChar('\'')) *out++ = TChar('\'');
            *out++ = *in;
        }
        return;
    }
    while (in != end && outEnd - out >= MaxStepOutput) {
        const TChar c = *in++;
        if constexpr (sizeof(TChar) == 1) {
            if (mode.leadBytes != TLeadByteRule::None && uint8_t(c) >= 0x80 &&
                platform::IsLeadByte(uint8_t(c), mode.codePage)) {
                *out++ = '\\';
                *out++ = c;
                // The server pairs an EUC-KR lead byte only with a trail byte, which is never
                // a special one; any other byte (a quote in arbitrary data) is escaped alone.
                if (mode.leadBytes == TLeadByteRule::EucKr && in != end && IsEucKrTrailByte(*in))
                    *out++ = *in++;
                continue;
            }
        }
        if (const char escape = BackslashEscapeOf(c)) {
            *out++ = TChar('\\');
            *out++ = TChar(escape);
        } else {
            *out++ = c;
        }
    }
}

template <class TText>
TText EscapeQuoted(std::basic_string_view<typename TText::value_type> text,
                   const TEscapeMode& mode) {
    using TChar = typename TText::value_type;
    // Twice the input at most, the quotes and room for the last step.
    TText result(2 * text.size() + 2 + MaxStepOutput, TChar());
    TChar* out = result.data();
    *out++ = TChar('\'');
    const TChar* in = text.data();
    const TChar* const end = in + text.size();
    if (mode.leadBytes == TLeadByteRule::None) {
        ForEachEscapeRun(
            in, end, mode.backslashes,
            [&out](const TChar* from, const TChar* to) { out = std::copy(from, to, out); },
            [&out](TChar first, TChar second) {
                *out++ = first;
                *out++ = second;
            });
        in = end;
    } else {
        EscapeSome(in, end, out, result.data() + result.size(), mode);
    }
    platform::Assert(in == end);
    *out++ = TChar('\'');
    result.resize(size_t(out - result.data()));
    return result;
}

// The longest text escaped in the builder's room, taken at twice its size; a longer one goes
// run by run, so that a large value does not reserve twice itself.
constexpr size_t InPlaceEscapeRoom = 4096;

// Escapes straight into the builder through a buffer on the stack.
template <class TBuilder, class TChar>
void AppendEscapedQuoted(TBuilder& builder, std::basic_string_view<TChar> text,
                         const TEscapeMode& mode) {
    static_assert(std::is_same_v<typename TBuilder::TView, std::basic_string_view<TChar>>);
    using TView = std::basic_string_view<TChar>;
    if (mode.leadBytes == TLeadByteRule::None && text.size() <= InPlaceEscapeRoom) {
        // Written in the builder's room, which the longest escape, every character doubled,
        // fits: no call to append each run.
        TChar* out = builder.ReserveTail(int(2 * text.size() + 2));
        *out++ = TChar('\'');
        ForEachEscapeRun(
            text.data(), text.data() + text.size(), mode.backslashes,
            [&out](const TChar* from, const TChar* to) { out = std::copy(from, to, out); },
            [&out](TChar first, TChar second) {
                *out++ = first;
                *out++ = second;
            });
        *out++ = TChar('\'');
        builder.CommitTail(out);
        return;
    }
    builder.Append(TChar('\''));
    if (mode.leadBytes == TLeadByteRule::None) {
        ForEachEscapeRun(
            text.data(), text.data() + text.size(), mode.backslashes,
            [&builder](const TChar* from, const TChar* to) {
                builder.Append(TView(from, size_t(to - from)));
            },
            [&builder](TChar first, TChar second) {
                const TChar pair[2] = {first, second};
                builder.Append(TView(pair, 2));
            });
        builder.Append(TChar('\''));
        return;
    }
    TChar buffer[512];
    const TChar* in = text.data();
    const TChar* const end = in + text.size();
    while (in != end) {
        TChar* out = buffer;
        EscapeSome(in, end, out, buffer + std::size(buffer), mode);
        builder.Append(std::basic_string_view<TChar>(buffer, size_t(out - buffer)));
    }
    builder.Append(TChar('\''));
}

// The rules for 8-bit text, which goes in the session's bytes: the server pairs them by the
// session's character set, whatever the ANSI code page is, so its lead bytes decide.
TEscapeMode AnsiMode(const TMyLiteralSettings& settings) {
    struct TLeadByteCharset {
        StringView charset;
        TLeadByteRule rule;
        unsigned codePage;  // the code page of the same lead bytes
    };
    static constexpr TLeadByteCharset LeadByteCharsets[] = {
        {u"gbk", TLeadByteRule::AnyTrail, 936},  {u"big5", TLeadByteRule::AnyTrail, 950},
        {u"sjis", TLeadByteRule::AnyTrail, 932}, {u"cp932", TLeadByteRule::AnyTrail, 932},
        {u"euckr", TLeadByteRule::EucKr, 949},
    };
    TEscapeMode mode;
    mode.backslashes = settings.FNeedBackslashes;
    if (!mode.backslashes) return mode;
    for (const TLeadByteCharset& entry : LeadByteCharsets)
        if (platform::SameText(settings.FUsedCharset, entry.charset)) {
            mode.leadBytes = entry.rule;
            mode.codePage = entry.codePage;
            break;
        }
    return mode;
}

// UTF-16 text and UTF-8 bytes: the table alone (no UTF-8 byte of a character beyond ASCII
// is one of the escaped ones).
TEscapeMode PlainMode(const TMyLiteralSettings& settings) {
    TEscapeMode mode;
    mode.backslashes = settings.FNeedBackslashes;
    return mode;
}

[[noreturn]] void RaiseInvalidLength() {
    throw platform::EArgumentOutOfRangeException(u"Invalid length of the text to quote");
}

void CheckLength(int length, size_t available) {
    if (length < 0 || size_t(length) > available) RaiseInvalidLength();
}

void CheckLength(const void* data, int length) {
    if (length < 0 || (data == nullptr && length != 0)) RaiseInvalidLength();
}

// ---- the two targets -----------------------------------------------------------------------

// What a value's literal is made of, appended to either builder: ASCII text (numbers, dates,
// NULL), 8-bit text of the ANSI code page, UTF-16 text and raw bytes.

void AppendAscii(AnsiStringBuilder& builder, std::string_view text) {
    builder.Append(text);
}

void AppendAscii(WideStringBuilder& builder, std::string_view text) {
    for (const char c : text) builder.Append(char16_t(uint8_t(c)));
}

void AppendAscii(AnsiStringBuilder& builder, StringView text) {
    for (const char16_t c : text) {
        // A number's text is ASCII unless a locale put something else into it.
        if (c >= 0x80) return builder.Append(platform::UnicodeToAnsi(text));
    }
    for (const char16_t c : text) builder.Append(char(c));
}

void AppendAscii(WideStringBuilder& builder, StringView text) {
    builder.Append(text);
}

// The ASCII text that `write` puts into a buffer of `room` characters (at its start, or a
// constant text): written in an 8-bit builder's own room, so that a literal per row and
// column is not copied through a buffer.
template <size_t room, class TWrite>
void AppendAsciiWritten(AnsiStringBuilder& builder, TWrite&& write) {
    char* const tail = builder.ReserveTail(int(room));
    const std::string_view text = write(*reinterpret_cast<char(*)[room]>(tail));
    if (text.data() != tail) std::copy(text.begin(), text.end(), tail);
    builder.CommitTail(tail + text.size());
}

template <size_t room, class TWrite>
void AppendAsciiWritten(WideStringBuilder& builder, TWrite&& write) {
    char buffer[room];
    AppendAscii(builder, write(buffer));
}

// What UTF-16 to UTF-8 conversion writes for half of a pair without the other.
constexpr char32_t ReplacementCharacter = 0xFFFD;

// Converts and escapes the unit at `in` (with the second half of a pair, the pair) into
// `out`; both pointers move past what was read and written. Written here, not through the
// converter: a call per character beyond ASCII counts in a batch of texts.
void PutUtf8EscapedUnit(const char16_t*& in, const char16_t* end, char*& out, bool backslashes) {
    const char16_t c = *in;
    if (c < 0x80) {
        if (const char escape = EscapeOf(c, backslashes)) {
            *out++ = backslashes ? '\\' : '\'';
            *out++ = escape;
        } else {
            *out++ = char(c);
        }
        ++in;
        return;
    }
    ++in;
    if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
        return;
    }
    char32_t code = c;
    if (c >= 0xD800 && c <= 0xDFFF) {
        // A pair's two halves make one character; an unpaired half is the replacement
        // character, as the converter writes it.
        if (in != end && platform::IsSurrogatePair(c, *in)) {
            code = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(*in++) - 0xDC00);
            *out++ = char(0xF0 | (code >> 18));
            *out++ = char(0x80 | ((code >> 12) & 0x3F));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
            return;
        }
        code = ReplacementCharacter;
    }
    *out++ = char(0xE0 | (code >> 12));
    *out++ = char(0x80 | ((code >> 6) & 0x3F));
    *out++ = char(0x80 | (code & 0x3F));
}

// Converts and escapes the units from `in` to `end` into `out`, which has room for three
// bytes a unit; returns the end of what it wrote.
char* PutUtf8Escaped(const char16_t* in, const char16_t* const end, char* out, bool backslashes) {
#if defined(__SSE2__)
    // Eight units at a time: those before the first one that is escaped, a control character
    // or beyond ASCII are narrowed by packing, all eight written (the room of the units left
    // holds them) and only the plain ones kept. The units from ' ' to 0x7F are found by one
    // signed compare of the unit less ' ', its sign flipped; of the control characters, which
    // the unit's way gives to the table, only a few are escaped.
    const __m128i space = _mm_set1_epi16(' ');
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    const __m128i printableEnd = _mm_set1_epi16(int16_t((0x80 - ' ') ^ 0x8000));
    while (end - in >= 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i plain =
            _mm_cmplt_epi16(_mm_xor_si128(_mm_sub_epi16(block, space), flip), printableEnd);
        __m128i escaped = _mm_cmpeq_epi16(block, _mm_set1_epi16('\''));
        if (backslashes) {
            escaped = _mm_or_si128(escaped, _mm_cmpeq_epi16(block, _mm_set1_epi16('"')));
            escaped = _mm_or_si128(escaped, _mm_cmpeq_epi16(block, _mm_set1_epi16('\\')));
        }
        plain = _mm_andnot_si128(escaped, plain);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(block, block));
        const unsigned mask = ~unsigned(_mm_movemask_epi8(plain)) & 0xFFFFu;
        if (mask == 0) {
            out += 8;
            in += 8;
            continue;
        }
        const int kept = std::countr_zero(mask) / 2;
        out += kept;
        in += kept;
        PutUtf8EscapedUnit(in, end, out, backslashes);
    }
#endif
    while (in != end) PutUtf8EscapedUnit(in, end, out, backslashes);
    return out;
}

// The units of UTF-16 text converted and escaped in the builder's room at a time; a longer
// text goes block by block, so that it does not reserve three times itself.
constexpr size_t Utf8EscapeBlock = InPlaceEscapeRoom;

// The quoted UTF-8 of UTF-16 text, escaped as it is converted, in one pass straight into the
// builder. A unit takes at most three bytes and an escaped character two.
void AppendUtf8Escaped(AnsiStringBuilder& builder, StringView text, bool backslashes) {
    const char16_t* in = text.data();
    const char16_t* const end = in + text.size();
    auto room = [&in, end] { return int(3 * std::min(size_t(end - in), Utf8EscapeBlock + 1)); };
    char* out = builder.ReserveTail(room() + 2);
    *out++ = '\'';
    for (;;) {
        const char16_t* const blockEnd =
            in + platform::Utf16BlockSize(text, size_t(in - text.data()), Utf8EscapeBlock);
        out = PutUtf8Escaped(in, blockEnd, out, backslashes);
        in = blockEnd;
        if (in == end) break;
        builder.CommitTail(out);
        out = builder.ReserveTail(room() + 1);
    }
    *out++ = '\'';
    builder.CommitTail(out);
}

void AppendWideText(AnsiStringBuilder& builder, StringView text, bool toUtf8,
                    const TMyLiteralSettings& settings) {
    if (toUtf8) return AppendUtf8Escaped(builder, text, settings.FNeedBackslashes);
    // Escaped before the conversion, so that the code page's double-byte characters reach
    // the server whole.
    builder.Append(platform::UnicodeToAnsi(EscapeQuoted<WideString>(text, PlainMode(settings))));
}

void AppendWideText(WideStringBuilder& builder, StringView text, bool /*toUtf8*/,
                    const TMyLiteralSettings& settings) {
    AppendEscapedQuoted(builder, text, PlainMode(settings));
}

// Text that travels as UTF-8 is escaped as UTF-8 text: the lead-byte escapes of the code page
// would pair up differently once converted.
void AppendAnsiText(AnsiStringBuilder& builder, std::string_view text, bool toUtf8,
                    const TMyLiteralSettings& settings) {
    if (toUtf8) return AppendWideText(builder, platform::AnsiToUnicode(text), true, settings);
    AppendEscapedQuoted(builder, text, AnsiMode(settings));
}

void AppendAnsiText(WideStringBuilder& builder, std::string_view text, bool toUtf8,
                    const TMyLiteralSettings& settings) {
    if (toUtf8) return AppendWideText(builder, platform::AnsiToUnicode(text), true, settings);
    // The characters of the 8-bit literal: encoded in the code page they are its bytes again.
    builder.Append(platform::AnsiToUnicode(EscapeQuoted<AnsiString>(text, AnsiMode(settings))));
}

void AppendBytes(AnsiStringBuilder& builder, std::string_view bytes,
                 const TMyLiteralSettings& settings) {
    AppendEscapedQuoted(builder, bytes, AnsiMode(settings));
}

// UTF-16 SQL text is encoded once more before it is sent, which would change bytes beyond
// ASCII: a hexadecimal literal carries them exactly.
void AppendBytes(WideStringBuilder& builder, std::string_view bytes,
                 const TMyLiteralSettings& /*settings*/) {
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    if (bytes.empty()) return builder.Append(u"''");
    builder.Append(u"X'");
    for (const char c : bytes) {
        builder.Append(Digits[uint8_t(c) >> 4]);
        builder.Append(Digits[uint8_t(c) & 0x0F]);
    }
    builder.Append(u'\'');
}

// ---- quoted values -------------------------------------------------------------------------

std::string_view BytesOf(const std::vector<uint8_t>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool IsByteArray(const Variant& value) {
    return value.Type() == (platform::varArray | platform::varByte);
}

std::string_view ByteArrayOf(const Variant& value) {
    const void* data = platform::VarArrayLock(value);
    return std::string_view(static_cast<const char*>(data), platform::VarArrayDataSize(value));
}

// The stored form of a compressed BLOB: marker, size and zlib stream, as one run of bytes.
std::string StoredBytes(TBlob* blob) {
    std::string bytes;
    for (PPieceHeader piece = blob->FirstPiece(); piece != nullptr; piece = piece->Next)
        bytes.append(static_cast<const char*>(PieceData(piece)), size_t(piece->Used));
    return bytes;
}

// How the data of a quoted value are taken: bytes that are never converted, or text of the
// ANSI code page or UTF-16 that goes in the code page or as UTF-8.
enum class TQuotedKind { Bytes, AnsiText, Utf8Text };

// UTF-16 text goes as UTF-8 when asked and, as 8-bit text, on a UTF-8 session. Under a byte
// type it is never UTF-8: a byte column takes the code page's bytes of the text.
bool WideTextToUtf8(TQuotedKind kind, const TMyLiteralSettings& settings) {
    return kind == TQuotedKind::Utf8Text ||
           (kind == TQuotedKind::AnsiText && settings.SessionIsUtf8());
}

template <class TBuilder>
void AppendBlob(TBuilder& builder, TBlob* blob, TQuotedKind kind, bool compressBlob,
                const TMyLiteralSettings& settings) {
    if (compressBlob) {
        auto* compressed = dynamic_cast<TCompressedBlob*>(blob);
        TCompressedBlob* copy = nullptr;
        platform::ScopeExit freeCopy([&copy] {
            if (copy != nullptr) TSharedObject::Release(copy);
        });
        if (compressed == nullptr && blob->GetSize() > TCompressedBlobData::MinCompressSize) {
            copy = new TCompressedBlob(blob->GetIsUnicode());
            copy->SetAsBytes(blob->GetAsBytes());
            compressed = copy;
        }
        if (compressed != nullptr) {
            compressed->SetCompressed(true);
            // Data that do not shrink stay plain and are written as such.
            if (compressed->GetCompressed())
                return AppendBytes(builder, StoredBytes(compressed), settings);
        }
    }
    if (blob->GetSize() == 0) return AppendAscii(builder, std::string_view("''"));
    const bool toUtf8 = kind == TQuotedKind::Utf8Text;
    // A Unicode BLOB holds memo text whatever type it travels under (an edited memo's own
    // BLOB is handed on as it is): on a UTF-8 session it goes as UTF-8.
    if (blob->GetIsUnicode())
        return AppendWideText(builder, blob->GetAsWideString(), toUtf8 || settings.SessionIsUtf8(),
                              settings);
    const std::vector<uint8_t> bytes = blob->GetAsBytes();
    if (kind == TQuotedKind::Bytes) return AppendBytes(builder, BytesOf(bytes), settings);
    AppendAnsiText(builder, BytesOf(bytes), toUtf8, settings);
}

// String, byte-array and BLOB values.
template <class TBuilder>
void AppendQuotedValue(TBuilder& builder, const Variant& value, TQuotedKind kind, bool compressBlob,
                       const TMyLiteralSettings& settings) {
    // UTF-16 text, the usual value, first and read in place: a copy per value adds up in a
    // parameter array.
    if (const String* text = value.StringPtr()) {
        if (text->empty()) return AppendAscii(builder, std::string_view("''"));
        return AppendWideText(builder, *text, WideTextToUtf8(kind, settings), settings);
    }
    const bool toUtf8 = kind == TQuotedKind::Utf8Text;
    if (value.Type() == platform::varByRef) {
        TBlob* blob = TSharedObject::FromVariantAs<TBlob>(value);
        if (blob == nullptr) return AppendAscii(builder, std::string_view("''"));
        return AppendBlob(builder, blob, kind, compressBlob, settings);
    }
    if (IsByteArray(value)) return AppendBytes(builder, ByteArrayOf(value), settings);
    if (value.Type() == platform::varString) {
        const AnsiString text = value.AsAnsiString();
        if (text.empty()) return AppendAscii(builder, std::string_view("''"));
        return AppendAnsiText(builder, text, toUtf8, settings);
    }
    const String text = value.AsString();
    if (text.empty()) return AppendAscii(builder, std::string_view("''"));
    AppendWideText(builder, text, WideTextToUtf8(kind, settings), settings);
}

TQuotedKind TextKind(bool useUtf8) {
    return useUtf8 ? TQuotedKind::Utf8Text : TQuotedKind::AnsiText;
}

// ---- dates and times -----------------------------------------------------------------------

char* PutDigits(char* out, uint64_t value, int width) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = count; i < width; ++i) *out++ = '0';
    while (count > 0) *out++ = digits[--count];
    return out;
}

// Exactly `width` digits of a value below 10^width, as a date's fields are: no loop to
// count them and no reversal.
template <int width>
char* PutFixedDigits(char* out, unsigned value) {
    static_assert(width >= 2 && width <= 4);
    // The digits of 0 .. 99, two by two: one step per pair of digits.
    static constexpr std::array<char, 200> Pairs = [] {
        std::array<char, 200> pairs{};
        for (int i = 0; i < 100; ++i) {
            pairs[size_t(i) * 2] = char('0' + i / 10);
            pairs[size_t(i) * 2 + 1] = char('0' + i % 10);
        }
        return pairs;
    }();
    if constexpr (width == 3) *out++ = char('0' + value / 100 % 10);
    if constexpr (width == 4) {
        const unsigned high = value / 100 % 100;
        *out++ = Pairs[2 * high];
        *out++ = Pairs[2 * high + 1];
    }
    const unsigned low = value % 100;
    *out++ = Pairs[2 * low];
    *out++ = Pairs[2 * low + 1];
    return out;
}

// YYYY-MM-DD of a year from 1 to 9999.
char* PutDate(char* out, const platform::TDateTimeFields& f) {
    out = PutFixedDigits<4>(out, unsigned(f.Year));
    *out++ = '-';
    out = PutFixedDigits<2>(out, unsigned(f.Month));
    *out++ = '-';
    return PutFixedDigits<2>(out, unsigned(f.Day));
}

// " HH:NN:SS" of the milliseconds of a day, with ".ZZZ" when there are milliseconds.
char* PutTimeOfDay(char* out, int msecs) {
    constexpr int MSecsPerHour = 3600000, MSecsPerMinute = 60000, MSecsPerSecond = 1000;
    *out++ = ' ';
    out = PutFixedDigits<2>(out, unsigned(msecs / MSecsPerHour));
    *out++ = ':';
    out = PutFixedDigits<2>(out, unsigned(msecs / MSecsPerMinute % 60));
    *out++ = ':';
    out = PutFixedDigits<2>(out, unsigned(msecs / MSecsPerSecond % 60));
    if (const int rest = msecs % MSecsPerSecond; rest != 0) {
        *out++ = '.';
        out = PutFixedDigits<3>(out, unsigned(rest));
    }
    return out;
}

[[noreturn]] void RaiseInvalidDateTime() {
    throw platform::EConvertError(u"Invalid date and time value");
}

// 'YYYY-MM-DD', with " HH:NN:SS" and ".ZZZ" when asked and present.
std::string_view DateTimeLiteral(TDateTime value, bool withTime, char (&buffer)[32]) {
    const platform::TDateTimeFields f = platform::DecodeDateTimeFields(value);
    if (f.Year < 1 || f.Year > 9999) RaiseInvalidDateTime();
    char* out = buffer;
    *out++ = '\'';
    out = PutDate(out, f);
    if (withTime)
        out = PutTimeOfDay(out, ((f.Hour * 60 + f.Minute) * 60 + f.Second) * 1000 + f.MilliSecond);
    *out++ = '\'';
    return std::string_view(buffer, size_t(out - buffer));
}

// A duration, not a time of day: hours beyond 23 and a sign are kept.
std::string_view TimeLiteral(TDateTime value, char (&buffer)[32]) {
    // Beyond this the milliseconds would not fit; MySQL's TIME ends long before.
    constexpr double MaxDays = 1.0e9;
    if (!std::isfinite(value) || std::fabs(value) > MaxDays)
        throw platform::EConvertError(u"Invalid time value");
    int64_t total = int64_t(std::nearbyint(value * platform::MSecsPerDay));
    char* out = buffer;
    *out++ = '\'';
    if (total < 0) {
        *out++ = '-';
        total = -total;
    }
    constexpr int64_t MSecsPerHour = 3600000, MSecsPerMinute = 60000, MSecsPerSecond = 1000;
    out = PutDigits(out, uint64_t(total / MSecsPerHour), 1);
    *out++ = ':';
    out = PutDigits(out, uint64_t(total / MSecsPerMinute % 60), 2);
    *out++ = ':';
    out = PutDigits(out, uint64_t(total / MSecsPerSecond % 60), 2);
    if (const int64_t msecs = total % MSecsPerSecond; msecs != 0) {
        *out++ = '.';
        out = PutDigits(out, uint64_t(msecs), 3);
    }
    *out++ = '\'';
    return std::string_view(buffer, size_t(out - buffer));
}

// ---- numbers -------------------------------------------------------------------------------

// The shortest text that reads back as the same double, so that a key compare on a DOUBLE
// column finds the row the value came from.
std::string_view ShortestDoubleText(double value, char (&buffer)[32]) {
    if (!std::isfinite(value))
        throw platform::EConvertError(u"A MySQL number cannot be NaN or infinite");
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    platform::Assert(written.ec == std::errc());
    return std::string_view(buffer, size_t(written.ptr - buffer));
}

// A dtSingle value as the double the server compares a FLOAT column with: a double that
// fits a single is narrowed first (0.1 is stored as 0.10000000149011612).
Variant SingleAsDouble(const Variant& value) {
    if (value.Type() != platform::varDouble) return value;
    const double d = value.AsDouble();
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) return value;
    return Variant(double(float(d)));
}

// The value of an integer type as an integer; a text that is no number raises the variant's
// conversion error. Texts beyond the signed range are read as unsigned (BIGINT UNSIGNED).
std::string_view IntegerText(const Variant& value, char (&buffer)[32]) {
    const platform::TVarType type = value.Type();
    if (type == platform::varBoolean) return value.AsBoolean() ? "1" : "0";
    std::to_chars_result written{};
    uint64_t unsignedValue = 0;
    const bool isText = type == platform::varString || value.StringPtr() != nullptr;
    if (type == platform::varUInt64 ||
        (isText && platform::TryStrToUInt64(value.AsString(), unsignedValue)))
        written =
            std::to_chars(buffer, buffer + sizeof buffer,
                          value.Type() == platform::varUInt64 ? value.AsUInt64() : unsignedValue);
    else
        written = std::to_chars(buffer, buffer + sizeof buffer, value.AsInt64());
    platform::Assert(written.ec == std::errc());
    return std::string_view(buffer, size_t(written.ptr - buffer));
}

// Whether the locale's decimal separator cannot be taken for a digit or a sign, so that a
// number's text with "." needs no locale.
bool PlainDecimalSeparator() {
    const char16_t separator = platform::FormatSettings().DecimalSeparator;
    return separator != u'-' && (separator < u'0' || separator > u'9');
}

// A number's text that needs no locale, written into the buffer: a decimal, a currency, a
// double or a number's text. Empty for any other kind, and where the locale's separator could
// be taken for a digit or a sign (NumberToSQLText's own replacement then decides).
std::string_view PlainNumberText(const Variant& value, char (&buffer)[platform::BcdTextRoom]) {
    const auto type = value.Type();
    if (type == platform::varSingle || type == platform::varDouble) {
        char digits[32];
        const std::string_view text = ShortestDoubleText(value.AsDouble(), digits);
        return std::string_view(buffer,
                                size_t(std::copy(text.begin(), text.end(), buffer) - buffer));
    }
    const bool isString = platform::VarIsStr(value);
    if (type != platform::varFMTBcd && type != platform::varCurrency && !isString) return {};
    if (!PlainDecimalSeparator()) return {};
    if (type == platform::varCurrency) {
        char text[platform::CurrTextRoom];
        const std::string_view digits = platform::CurrToAscii(value.AsCurrency(), text);
        return std::string_view(buffer,
                                size_t(std::copy(digits.begin(), digits.end(), buffer) - buffer));
    }
    // Only a number's text may stand bare in SQL.
    return platform::BcdToAscii(value.AsBcd(), buffer);
}

// Decimals, currencies and doubles go straight from their digits: a literal per row and
// column adds up in a parameter array.
template <class TBuilder>
void AppendNumber(TBuilder& builder, const Variant& value) {
    // A decimal, the usual value, read in place.
    if (const platform::TBcd* bcd = value.BcdPtr(); bcd != nullptr && PlainDecimalSeparator())
        return AppendAsciiWritten<platform::BcdTextRoom>(
            builder, [bcd](char(&buffer)[platform::BcdTextRoom]) {
                return platform::BcdToAscii(*bcd, buffer);
            });
    char buffer[platform::BcdTextRoom];
    if (const std::string_view text = PlainNumberText(value, buffer); !text.empty())
        return AppendAscii(builder, text);
    AppendAscii(builder, NumberToSQLText(value));
}

bool IsDateTimeVariant(const Variant& value) {
    return value.Type() == platform::varDate || value.Type() == platform::varSQLTimeStamp;
}

// ---- the literal of a value ----------------------------------------------------------------

template <class TBuilder>
void AppendValue(TBuilder& builder, uint16_t dataType, const Variant& value, bool isNull,
                 bool useUnicode, bool compressBlob, const TMyLiteralSettings& settings) {
    // A Null variant is NULL whatever the flag says: never a text or a number.
    if (isNull || value.IsNull()) return AppendAscii(builder, std::string_view("NULL"));
    char buffer[32];
    switch (dataType) {
        case dtUnknown:
        case dtBytes:
        case dtVarBytes:
        case dtExtVarBytes:
        case dtBlob:
            return AppendQuotedValue(builder, value, TQuotedKind::Bytes, compressBlob, settings);
        case dtAStr:
        case dtExtAStr:
        case dtWStr:
        case dtExtWStr:
        case dtMemo:
        case dtWideMemo:
            return AppendQuotedValue(builder, value, TextKind(useUnicode), compressBlob, settings);
        case dtSingle:
            return AppendNumber(builder, SingleAsDouble(value));
        case dtFloat:
        case dtExtended:
        case dtCurrency:
        case dtFMTBCD:
            return AppendNumber(builder, value);
        case dtBCD:
            return AppendNumber(builder, Variant(value.AsCurrency()));
        case dtDate:
        case dtTime:
        case dtDateTime:
        case dtSQLTimeStamp: {
            const TDateTime when = value.AsDateTime();
            if (dataType != dtSQLTimeStamp && when == MyZeroDate)
                return AppendAscii(builder, std::string_view("'0000-00-00 00:00:00'"));
            return AppendAsciiWritten<sizeof buffer>(builder, [when, dataType](char(&out)[32]) {
                return dataType == dtTime ? TimeLiteral(when, out)
                                          : DateTimeLiteral(when, dataType != dtDate, out);
            });
        }
        case dtBool:
            return AppendAscii(builder, std::string_view(value.AsBoolean() ? "1" : "0"));
        case dtInt8:
        case dtInt16:
        case dtInt32:
        case dtInt64:
        case dtUInt8:
        case dtUInt16:
        case dtUInt32:
        case dtUInt64:
            return AppendAsciiWritten<sizeof buffer>(
                builder, [&value](char(&out)[32]) { return IntegerText(value, out); });
        default:
            break;
    }
    // dtGuid, dtVariant ...: a number stays bare, anything else is quoted, so that no
    // value's text is ever read as SQL.
    if (platform::VarIsStr(value) || value.IsByRef() || IsByteArray(value))
        return AppendQuotedValue(builder, value, TextKind(useUnicode), compressBlob, settings);
    if (IsDateTimeVariant(value))
        return AppendAscii(builder, DateTimeLiteral(value.AsDateTime(), true, buffer));
    if (platform::VarIsFloat(value) || value.Type() == platform::varFMTBcd)
        return AppendNumber(builder, value);
    if (platform::VarIsOrdinal(value)) return AppendAscii(builder, platform::VarToStr(value));
    // Empty or any other kind: its text, quoted.
    AppendWideText(builder, platform::VarToStr(value), useUnicode || settings.SessionIsUtf8(),
                   settings);
}

// ---- the usual value of a column -----------------------------------------------------------

// A batch writes a literal per row and column: the usual values go straight into the 8-bit
// builder's room, each writing what the general path writes for it.

void AppendInt64(AnsiStringBuilder& builder, int64_t value) {
    constexpr int Room = std::numeric_limits<int64_t>::digits10 + 2;  // the digits and a sign
    char* const out = builder.ReserveTail(Room);
    builder.CommitTail(std::to_chars(out, out + Room, value).ptr);
}

// The two digits of each byte of a decimal; a nibble beyond 9 gives a character beyond '9'.
constexpr std::array<std::array<char, 2>, 256> NibbleDigits = [] {
    std::array<std::array<char, 2>, 256> digits{};
    for (int b = 0; b < 256; ++b) digits[size_t(b)] = {char('0' + (b >> 4)), char('0' + (b & 15))};
    return digits;
}();

// BcdToAscii's text, a byte's two digits at a time; false where it would raise (a precision or
// a nibble out of range), for the general path to raise.
bool AppendBcd(AnsiStringBuilder& builder, const platform::TBcd& bcd) {
    const int precision = bcd.Precision;
    if (precision > platform::MaxFMTBcdFractionSize) return false;
    char digits[platform::MaxFMTBcdFractionSize];
    for (int i = 0; i < precision; i += 2)
        std::memcpy(digits + i, NibbleDigits[bcd.Fraction[i / 2]].data(), 2);
    int first = precision;
    for (int i = precision - 1; i >= 0; --i) {
        if (digits[i] > '9') return false;
        if (digits[i] != '0') first = i;
    }
    char* const out = builder.ReserveTail(int(platform::BcdTextRoom));
    builder.CommitTail(platform::decimal::PutAscii(out, platform::BcdIsNegative(bcd),
                                                   digits + first, precision - first,
                                                   platform::BcdPlaces(bcd)));
    return true;
}

// DateTimeLiteral's text of a date or a date and time, the date's part taken from the last
// value's where the day is the same, as it mostly is in rows written one after another; false
// for the zero date and a year out of range, which the general path writes or raises for.
bool AppendDateTime(AnsiStringBuilder& builder, TDateTime value, bool withTime, TMyDayText& day) {
    if (value == MyZeroDate) return false;
    const platform::TTimeStamp stamp = platform::DateTimeToTimeStamp(value);
    if (stamp.Date != day.FDayNumber) {
        const platform::TDateTimeFields f = platform::DecodeDateTimeFields(value);
        if (f.Year < 1 || f.Year > 9999) return false;
        PutDate(day.FText, f);
        day.FDayNumber = stamp.Date;
    }
    char* out = builder.ReserveTail(32);
    *out++ = '\'';
    out = std::copy(std::begin(day.FText), std::end(day.FText), out);
    if (withTime) out = PutTimeOfDay(out, stamp.Time);
    *out++ = '\'';
    builder.CommitTail(out);
    return true;
}

// UTF-16 text as escaped UTF-8 in one step; false for a text long enough to go block by block.
bool AppendUtf8Text(AnsiStringBuilder& builder, StringView text, bool backslashes) {
    if (text.size() > Utf8EscapeBlock) return false;
    char* out = builder.ReserveTail(int(3 * text.size() + 2));
    *out++ = '\'';
    out = PutUtf8Escaped(text.data(), text.data() + text.size(), out, backslashes);
    *out++ = '\'';
    builder.CommitTail(out);
    return true;
}

}  // namespace

AnsiString EscapeAndQuoteStr(const TMyLiteralSettings& settings, const char* data, int length) {
    CheckLength(data, length);
    return EscapeQuoted<AnsiString>(std::string_view(data, size_t(length)), AnsiMode(settings));
}

AnsiString EscapeAndQuoteStr(const TMyLiteralSettings& settings, const AnsiString& value,
                             int length) {
    CheckLength(length, value.size());
    return EscapeQuoted<AnsiString>(std::string_view(value.data(), size_t(length)),
                                    AnsiMode(settings));
}

WideString EscapeAndQuoteWideStr(const TMyLiteralSettings& settings, const char16_t* data,
                                 int length) {
    CheckLength(data, length);
    return EscapeQuoted<WideString>(StringView(data, size_t(length)), PlainMode(settings));
}

WideString EscapeAndQuoteWideStr(const TMyLiteralSettings& settings, const WideString& value,
                                 int length) {
    CheckLength(length, value.size());
    return EscapeQuoted<WideString>(StringView(value.data(), size_t(length)), PlainMode(settings));
}

String NumberToSQLText(const Variant& value) {
    char buffer[platform::BcdTextRoom];
    if (const std::string_view plain = PlainNumberText(value, buffer); !plain.empty())
        return String(plain.begin(), plain.end());
    String text;
    if (value.Type() == platform::varCurrency) {
        text = platform::CurrToStr(value.AsCurrency());
    } else if (platform::VarIsStr(value)) {
        text = platform::BcdToStr(value.AsBcd());
    } else {
        text = platform::VarToStr(value);
    }
    const char16_t separator = platform::FormatSettings().DecimalSeparator;
    if (separator != u'.') {
        const size_t at = text.find(separator);
        if (at != String::npos) text[at] = u'.';
    }
    return text;
}

AnsiString QuotedValueText(const TMyLiteralSettings& settings, const Variant& value, bool useUtf8,
                           bool compressBlob) {
    AnsiStringBuilder builder;
    AppendQuotedValue(builder, value, TextKind(useUtf8), compressBlob, settings);
    return builder.ToString();
}

void AppendValueToSQL(const TMyLiteralSettings& settings, AnsiStringBuilder& builder,
                      uint16_t dataType, const Variant& value, bool isNull, bool useUnicode,
                      bool compressBlob) {
    AppendValue(builder, dataType, value, isNull, useUnicode, compressBlob, settings);
}

void AppendValueToSQL(const TMyLiteralSettings& settings, WideStringBuilder& builder,
                      uint16_t dataType, const Variant& value, bool isNull, bool useUnicode,
                      bool compressBlob) {
    AppendValue(builder, dataType, value, isNull, useUnicode, compressBlob, settings);
}

void TMyColumnLiteralWriter::DecideUsualValue(const Variant& first) const {
    const platform::TVarType type = first.Type();
    fUsual = TUsualValue::None;
    switch (fDataType) {
        case dtFloat:
        case dtExtended:
        case dtCurrency:
        case dtFMTBCD:
            if (type == platform::varFMTBcd && PlainDecimalSeparator())
                fUsual = TUsualValue::Decimal;
            break;
        case dtDate:
            if (type == platform::varDate) fUsual = TUsualValue::Date;
            break;
        case dtDateTime:
            if (type == platform::varDate) fUsual = TUsualValue::DateTime;
            break;
        case dtAStr:
        case dtExtAStr:
        case dtWStr:
        case dtExtWStr:
        case dtMemo:
        case dtWideMemo:
            if (first.StringPtr() != nullptr && WideTextToUtf8(TextKind(fUseUnicode), fSettings))
                fUsual = TUsualValue::Utf8Text;
            break;
        default:
            // A boolean and an unsigned 64-bit value take the general path's own ways.
            if (slots::IsIntegerType(fDataType) && platform::VarTypeHoldsInt64(type))
                fUsual = TUsualValue::Integer;
            break;
    }
    fUsualType = fUsual == TUsualValue::None ? NoUsualType : type;
}

bool TMyColumnLiteralWriter::AppendUsual(AnsiStringBuilder& builder, const Variant& value) const {
    switch (fUsual) {
        case TUsualValue::Integer:
            AppendInt64(builder, value.AsInt64());
            return true;
        case TUsualValue::Decimal: {
            const platform::TBcd* bcd = value.BcdPtr();
            return bcd != nullptr && AppendBcd(builder, *bcd);
        }
        case TUsualValue::Date:
        case TUsualValue::DateTime:
            return AppendDateTime(builder, value.AsDateTime(), fUsual == TUsualValue::DateTime,
                                  fDay);
        case TUsualValue::Utf8Text: {
            const String* text = value.StringPtr();
            return text != nullptr && AppendUtf8Text(builder, *text, fSettings.FNeedBackslashes);
        }
        case TUsualValue::Undecided:
        case TUsualValue::None:
            break;
    }
    return false;
}

TMyColumnLiteralWriter::TMyColumnLiteralWriter(const TMyLiteralSettings& settings,
                                               uint16_t dataType, bool useUnicode,
                                               bool compressBlob)
    : fSettings(settings),
      fDataType(dataType),
      fUseUnicode(useUnicode),
      fCompressBlob(compressBlob) {}

void TMyColumnLiteralWriter::Append(AnsiStringBuilder& builder, const Variant& value,
                                    bool isNull) const {
    if (!isNull) {
        if (value.Type() == fUsualType && AppendUsual(builder, value)) return;
        if (fUsual == TUsualValue::Undecided && !value.IsNull()) {
            DecideUsualValue(value);
            if (value.Type() == fUsualType && AppendUsual(builder, value)) return;
        }
    }
    AppendValue(builder, fDataType, value, isNull, fUseUnicode, fCompressBlob, fSettings);
}

void TMyColumnLiteralWriter::Append(WideStringBuilder& builder, const Variant& value,
                                    bool isNull) const {
    AppendValue(builder, fDataType, value, isNull, fUseUnicode, fCompressBlob, fSettings);
}

}  // namespace dal
