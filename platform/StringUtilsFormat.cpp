// Format: the directive language of the platform's run-time library.

#include <charconv>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {
namespace {

// A width or precision beyond this is a broken format, not a request for a huge text.
constexpr int kMaxFieldSize = 1 << 20;

// Because it never returns, callers may end a value-returning branch with it. The message quotes
// the whole format, not the failing directive.
[[noreturn]] void ThrowInvalidFormat(StringView format) {
    throw EConvertError(u"Format '" + String(format) + u"' invalid or incompatible with argument");
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// to_chars writes lower-case letters and no terminator, hence the mapping to upper case and the
// loop bound. The buffer suits the bases used here, 10 and 16: 64 bits need at most 20 decimal
// digits.
String Digits(uint64_t value, int base) {
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, base);
    String out;
    for (const char* p = buffer; p < r.ptr; ++p) out += char16_t(*p >= 'a' ? *p - 'a' + 'A' : *p);
    return out;
}

// One directive after '%': [index ":"] ["-"] [width] ["." precision] type.
struct Directive {
    // In these fields -1 means "not given", which must stay distinct from 0: "%.0f" asks for no
    // decimals, while "%f" takes the default.
    int index = -1;
    bool leftJustify = false;
    int width = -1;
    int precision = -1;
    char16_t type = 0;
};

class DirectiveReader {
public:
    // The position is the caller's own variable, so reading a directive also moves Format past it.
    DirectiveReader(StringView format, size_t& pos) : fFormat(format), fPos(pos) {}

    Directive Read() {
        Directive d;
        // A leading number may be an index or a width, and only a following ':' tells which. In
        // "%1:-5d" the 1 becomes the index and number is reset, so that '-' and the width 5 can
        // follow; in "%5d" the 5 stays and becomes the width.
        int number = ReadNumber();
        if (number >= 0 && Peek() == u':') {
            d.index = number;
            ++fPos;
            number = -1;
        }
        if (number < 0) {
            if (Peek() == u'-') {
                d.leftJustify = true;
                ++fPos;
            }
            number = ReadNumber();
        }
        d.width = number;
        if (Peek() == u'.') {
            ++fPos;
            d.precision = ReadNumber();
            if (d.precision < 0) ThrowInvalidFormat(fFormat);
        }
        if (fPos >= fFormat.size()) ThrowInvalidFormat(fFormat);
        d.type = fFormat[fPos++];
        if (d.type >= u'A' && d.type <= u'Z') d.type += 32;
        return d;
    }

private:
    // The 0 at the end of the text matches no digit or mark, so callers need no bounds check
    // before peeking.
    char16_t Peek() const { return fPos < fFormat.size() ? fFormat[fPos] : char16_t(0); }

    int ReadNumber() {
        if (!IsDigit(Peek())) return -1;
        int value = 0;
        while (IsDigit(Peek())) {
            value = value * 10 + (fFormat[fPos++] - u'0');
            // Checking after each digit keeps value from overflowing: before the next
            // multiplication it is at most 1048576.
            if (value > kMaxFieldSize) ThrowInvalidFormat(fFormat);
        }
        return value;
    }

    StringView fFormat;
    size_t& fPos;
};

String IntegerText(const TVarRec::Value& arg, char16_t type, int precision, StringView format) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (const auto* v = std::get_if<int64_t>(&arg)) {
        if (type == u'd' && *v < 0) {
            negative = true;
            // Negating as unsigned also covers the lowest int64_t, whose magnitude
            // 9223372036854775808 has no signed counterpart.
            magnitude = uint64_t(0) - uint64_t(*v);
        } else {
            magnitude = uint64_t(*v);  // %u and %x show the two's complement of 64 bits
        }
    } else if (const auto* u = std::get_if<uint64_t>(&arg)) {
        magnitude = *u;
    } else {
        ThrowInvalidFormat(format);
    }
    String digits = Digits(magnitude, type == u'x' ? 16 : 10);
    // Precision is a minimum digit count here, and the zeros go in before the sign: "%.5d" of -42
    // gives "-00042".
    if (precision > int(digits.size())) digits.insert(0, precision - digits.size(), u'0');
    return negative ? u'-' + digits : digits;
}

String FloatText(const TVarRec::Value& arg, char16_t type, int precision, StringView format,
                 const TFormatSettings& settings) {
    // Integers are not converted: "%f" with an int argument raises the format error.
    const auto* v = std::get_if<double>(&arg);
    if (!v) ThrowInvalidFormat(format);
    switch (type) {
        case u'f':
            return FloatToStrF(*v, TFloatFormat::ffFixed, 18, precision < 0 ? 2 : precision,
                               settings);
        case u'n':
            return FloatToStrF(*v, TFloatFormat::ffNumber, 18, precision < 0 ? 2 : precision,
                               settings);
        case u'm':
            return FloatToStrF(*v, TFloatFormat::ffCurrency, 18,
                               precision < 0 ? settings.CurrencyDecimals : precision, settings);
        case u'e':
            // For this form precision counts significant digits, not decimals, and the exponent
            // gets at least three digits: "%.3e" of 1234.5 gives "1.23E+003" when the separator is
            // a point.
            return FloatToStrF(*v, TFloatFormat::ffExponent, precision < 0 ? 15 : precision, 3,
                               settings);
        default:
            return FloatToStrF(*v, TFloatFormat::ffGeneral, precision < 0 ? 15 : precision, 0,
                               settings);
    }
}

String TextOf(const TVarRec::Value& arg, int precision, StringView format) {
    String text;
    if (const auto* w = std::get_if<StringView>(&arg))
        text = String(*w);
    else if (const auto* n = std::get_if<std::string_view>(&arg))
        text = Utf8ToUtf16(*n);
    else
        ThrowInvalidFormat(format);
    // For texts precision is a maximum length, counted in UTF-16 code units after the UTF-8
    // conversion.
    if (precision >= 0 && size_t(precision) < text.size()) {
        size_t keep = precision;
        // Never leave half of a surrogate pair behind.
        if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
        text.resize(keep);
    }
    return text;
}

}  // namespace

String Format(StringView format, std::initializer_list<TVarRec> args,
              const TFormatSettings& settings) {
    String out;
    out.reserve(format.size() + 16 * args.size());
    size_t next = 0;
    size_t pos = 0;
    while (pos < format.size()) {
        char16_t c = format[pos++];
        if (c != u'%') {
            out += c;
            continue;
        }
        // This must come before the reader, which would take the second '%' as a type letter and
        // so lead to an error.
        if (pos < format.size() && format[pos] == u'%') {
            out += u'%';
            ++pos;
            continue;
        }
        Directive d = DirectiveReader(format, pos).Read();
        // An explicit index also moves the running position: "%1:s %s" takes arguments 1 and 2,
        // counted from 0.
        if (d.index >= 0) next = size_t(d.index);
        if (next >= args.size()) ThrowInvalidFormat(format);
        const TVarRec::Value& arg = (args.begin() + next++)->Get();
        String field;
        switch (d.type) {
            case u'd':
            case u'u':
            case u'x':
                field = IntegerText(arg, d.type, d.precision, format);
                break;
            case u'f':
            case u'g':
            case u'e':
            case u'n':
            case u'm':
                field = FloatText(arg, d.type, d.precision, format, settings);
                break;
            case u's':
                field = TextOf(arg, d.precision, format);
                break;
            case u'p': {
                const auto* p = std::get_if<const void*>(&arg);
                if (!p) ThrowInvalidFormat(format);
                // The value is padded to the full pointer width, 16 digits for 8-byte pointers. It
                // can't be longer than that, so the subtraction below doesn't wrap.
                field = Digits(reinterpret_cast<uintptr_t>(*p), 16);
                field.insert(0, 2 * sizeof(void*) - field.size(), u'0');
                break;
            }
            default:
                ThrowInvalidFormat(format);
        }
        // Width is a minimum and never cuts the field. The cast keeps the comparison signed;
        // otherwise an absent width of -1 would turn into a huge number.
        if (d.width > int(field.size())) {
            size_t pad = d.width - field.size();
            if (d.leftJustify)
                field.append(pad, u' ');
            else
                field.insert(0, pad, u' ');
        }
        out += field;
    }
    return out;
}

String Format(StringView format, std::initializer_list<TVarRec> args) {
    return Format(format, args, FormatSettings());
}

}  // namespace platform
