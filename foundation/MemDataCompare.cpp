// Value comparison in the record store: a key of a known data type against a field value,
// one field of two records, and the string comparers a descendant may replace.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/CRTimeStamp.h"
#include "foundation/MemDataBlob.h"
#include "foundation/MemDataRecords.h"
#include "foundation/MemDataSlots.h"
#include "foundation/MemUtils.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::AnsiString;
using platform::StringView;
using platform::Variant;
using namespace slots;

namespace {

// Three-way result of -1, 0 or 1 that needs nothing but operator<. Values that are not ordered
// against each other, such as a NaN with any number, come out as 0.
template <class T>
int Sign(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int SignOf(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// A range test, so it relies on the text types being numbered without a gap from dtAStr to
// dtExtWStr. A type constant placed between them would become subject to blank trimming in
// CompareAsAnsiText and CompareAsWideText.
bool IsTextType(uint16_t dataType) {
    return dataType >= dtAStr && dataType <= dtExtWStr;
}

bool IsDateType(uint16_t dataType) {
    return dataType == dtDate || dataType == dtTime || dataType == dtDateTime;
}

// A numeric slot as a double; `fallback` is the type assumed for a slot of another kind.
double LoadReal(const void* p, uint16_t dataType, uint16_t fallback) {
    // Integer slots differ in width and sign, so LoadInteger reads them by their own type before
    // the conversion. A 64-bit integer beyond 2^53 may be rounded by the double.
    if (IsSignedIntType(dataType) || IsUnsignedIntType(dataType))
        return double(LoadInteger(p, dataType));
    switch (dataType) {
        case dtSingle:
            return Load<float>(p);
        case dtFloat:
        case dtCurrency:
        case dtDate:
        case dtTime:
        case dtDateTime:
            return Load<double>(p);
        default:
            // Only a dtSingle fallback reads four bytes; any other fallback reads eight, so the
            // slot must hold at least that many.
            return fallback == dtSingle ? double(Load<float>(p)) : Load<double>(p);
    }
}

int CompareDates(double key, double field) {
    if (std::fabs(key - field) <= DateTolerance) return 0;
    return key < field ? -1 : 1;
}

// A tolerance of zero or less switches the tolerance off and leaves an exact comparison. The
// difference is tested first, so two values within the tolerance give 0 whichever is larger.
int CompareReals(double key, double field, double tolerance) {
    if (tolerance > 0 && std::fabs(key - field) <= tolerance) return 0;
    return Sign(key, field);
}

String WidenAnsi(std::string_view text) {
    String wide;
    WidenAnsiText(text, wide);
    return wide;
}

AnsiString NarrowWide(StringView text) {
    // In pure ASCII each UTF-16 unit becomes exactly one byte, so a buffer of text.size() fits and
    // the code page conversion can be skipped. Other text may change its length when converted and
    // has to take the slower way.
    if (!platform::IsAscii(text)) return platform::UnicodeToAnsi(text);
    AnsiString out(text.size(), '\0');
    platform::NarrowAscii(text, out.data());
    return out;
}

int LocaleCompare(StringView a, StringView b, TCompareOptions options) {
    unsigned flags = platform::SORT_STRINGSORT;
    if (options & coCaseInsensitive) flags |= platform::NORM_IGNORECASE;
    // CompareString answers 1, 2 or 3 for less, equal and greater, as the Win32 function of that
    // name does; taking 2 away gives the -1, 0 or 1 the callers pass on.
    return platform::CompareString(flags, a, b) - 2;
}

// Compares the common length as unsigned bytes and lets the shorter text go first on a tie: for
// "ab" and "abc" the two common bytes are equal, then Sign(2, 3) gives -1. With no common length
// memcmp is left out, since an empty view may hold a null pointer.
int OrdinalBytes(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    if (c != 0) return SignOf(c);
    return Sign(a.size(), b.size());
}

// Takes off spaces only; tabs and other white space stay. One template serves both AnsiString and
// String, as the blank is built in the text's own character type.
template <class S>
void TrimRightBlanks(S& s) {
    while (!s.empty() && s.back() == typename S::value_type(' ')) s.pop_back();
}

TBlob* BlobAt(const void* slot) {
    return BlobOfSlotValue(LoadPtr(slot));
}

// The bytes of a variable-bytes value held in a record slot or a heap block.
std::pair<const void*, int> VarBytesOf(const void* slot, uint16_t dataType, int fieldLength) {
    switch (dataType) {
        case dtBytes:
            return {slot, fieldLength};
        // The slot starts with a two-byte count, followed by the data. The count is capped at the
        // field's length so that no more is read than the slot holds: a count of 300 in a field of
        // 255 yields 255 bytes.
        case dtVarBytes:
            return {At(slot, 2), std::min<int>(Load<uint16_t>(slot), fieldLength)};
        case dtExtVarBytes: {
            // The slot holds a pointer to a heap block with the same two-byte count in front. A
            // null pointer is a value of no bytes; the slot address returned with it is only a
            // non-null placeholder and must not be read as data. The field length plays no part
            // here.
            const void* block = LoadPtr(slot);
            if (block == nullptr) return {slot, 0};
            return {At(block, 2), Load<uint16_t>(block)};
        }
        default:
            throw platform::EAssertionFailed(u"Invalid data type for byte comparison: " +
                                             platform::IntToStr(dataType));
    }
}

// A field value as text for comparing with a text key, in the form the key has.
// Decimal and GUID texts compare at once without regard to case and without trimming.
struct FieldText {
    AnsiString Ansi;
    String Wide;
    // Tells which of the two texts was filled; the other one stays empty. The caller converts when
    // this is not the form of its key.
    bool IsWide = false;
    bool AtOnceIgnoringCase = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// String comparers

int TData::CompareAnsiBuffers(const char* s1, const char* s2, TCompareOptions options) {
    // Both buffers must end in a NUL, as their lengths are found by scanning for it. Ordinal
    // comparison works on the bytes as they are, while the locale comparison needs both texts
    // widened to UTF-16 first.
    if (options & coOrdinalCompare) return OrdinalBytes(s1, s2);
    return LocaleCompare(WidenAnsi(s1), WidenAnsi(s2), options);
}

int TData::CompareAnsiStrings(std::string_view s1, std::string_view s2, TCompareOptions options) {
    if (options & coOrdinalCompare) return OrdinalBytes(s1, s2);
    return LocaleCompare(WidenAnsi(s1), WidenAnsi(s2), options);
}

// The length of `first` sets how much of `second` counts, so "ab" against "abc" gives 0. The
// ordinal way cuts `second` to that length, which is harmless when it is shorter; the others pass
// the length on as a limit.
int TData::CompareWidePrefixes(const String& first, const String& second, TCompareOptions options) {
    const int n = int(first.size());
    if (options & coOrdinalCompare)
        return CompareWideStrings(first, second.substr(0, size_t(n)), options);
    if (options & coCaseInsensitive) return WideStrLIComp(first.c_str(), second.c_str(), n);
    return WideStrLComp(first.c_str(), second.c_str(), n);
}

// Only the ordinal comparison uses the stored lengths and so sees characters behind an embedded
// NUL. The other two get bare pointers, and for them a text ends at its first NUL.
int TData::CompareWideStrings(const String& s1, const String& s2, TCompareOptions options) {
    if (options & coOrdinalCompare) return SignOf(s1.compare(s2));
    if (options & coCaseInsensitive) return WideStrIComp(s1.c_str(), s2.c_str());
    return WideStrComp(s1.c_str(), s2.c_str());
}

// Compares by the widest match asked for: coPartialCompare (key anywhere in the value) wins over
// coPartialKey (key at its start), and without either the whole texts are compared. A search
// within the value answers only 0 or 1, so it can find records but cannot order them.
int TData::CompareAnsiStringsEx(const AnsiString& key, const AnsiString& value,
                                TCompareOptions options) {
    if (options & coPartialCompare) {
        // Upper-casing is done on the widened texts, key and value alike, so that both pass
        // through the same conversion before the search.
        if (options & coCaseInsensitive) {
            String k = platform::AnsiUpperCase(WidenAnsi(key));
            String v = platform::AnsiUpperCase(WidenAnsi(value));
            return v.find(k) != String::npos ? 0 : 1;
        }
        return value.find(key) != AnsiString::npos ? 0 : 1;
    }
    if (options & coPartialKey) {
        // An empty key is compared with the whole value: it matches only an empty value.
        size_t n = key.empty() ? value.size() : key.size();
        // A value shorter than the key cannot begin with it. Otherwise the value is cut to the
        // key's length: for key "Sm" and value "Smith" n is 2, "Sm" is compared with "Sm", and the
        // result is 0.
        if (value.size() < n) return 1;
        return CompareAnsiStrings(key, std::string_view(value).substr(0, n), options);
    }
    return CompareAnsiStrings(key, value, options);
}

// The UTF-16 counterpart of CompareAnsiStringsEx, with the same precedence of options. With
// coPartialKey the key's length goes to CompareWidePrefixes as it is, so an empty key does not
// widen to the whole value as it does there.
int TData::CompareWideStringsEx(const String& key, const String& value, TCompareOptions options) {
    if (options & coPartialCompare) {
        if (options & coCaseInsensitive)
            return platform::AnsiUpperCase(value).find(platform::AnsiUpperCase(key)) != String::npos
                       ? 0
                       : 1;
        return value.find(key) != String::npos ? 0 : 1;
    }
    if (options & coPartialKey) {
        if (value.size() < key.size()) return 1;
        return CompareWidePrefixes(key, value, options);
    }
    return CompareWideStrings(key, value, options);
}

// Any other sort type sets no option, which leaves the string comparers with their case-sensitive,
// non-ordinal way.
TCompareOptions TData::GetSortOptions(TSortType sortType) const {
    switch (sortType) {
        case stCaseInsensitive:
            return coCaseInsensitive;
        case stBinary:
            return coOrdinalCompare;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Bytes and Variants

int CompareBytes(const void* key, int keyLen, const void* field, int fieldLen,
                 TCompareOptions options) {
    auto* k = static_cast<const uint8_t*>(key);
    auto* f = static_cast<const uint8_t*>(field);
    // Slides the key along the field and stops at the first match: a key of 2 bytes in a field of
    // 5 is tried at offsets 0 to 3. An empty key matches any field. The answer is 0 or 1 and gives
    // no order.
    if (options & coPartialCompare) {
        if (keyLen > fieldLen) return 1;
        if (keyLen == 0) return 0;
        for (int start = 0; start + keyLen <= fieldLen; ++start)
            if (std::memcmp(f + start, k, size_t(keyLen)) == 0) return 0;
        return 1;
    }
    if (options & coPartialKey) {
        if (fieldLen < keyLen) return 1;
        return keyLen == 0 ? 0 : SignOf(std::memcmp(k, f, size_t(keyLen)));
    }
    // Without a partial option the first differing byte decides, and if the common part is equal
    // the shorter value goes first.
    int n = std::min(keyLen, fieldLen);
    int c = n == 0 ? 0 : std::memcmp(k, f, size_t(n));
    if (c != 0) return SignOf(c);
    return Sign(keyLen, fieldLen);
}

int TData::CompareVariants(const Variant& key, const Variant& field, TCompareOptions options) {
    using namespace platform;
    const bool keyBytes = key.Type() == (varArray | varByte);
    const bool fieldBytes = field.Type() == (varArray | varByte);
    // Byte arrays are handled apart, as they have an order of their own: null goes before any
    // value, then values of different types go by their type codes, and only two byte arrays reach
    // the comparison of contents.
    if (keyBytes || fieldBytes) {
        if (key.IsNull() && field.IsNull()) return 0;
        if (field.IsNull()) return 1;
        if (key.IsNull()) return -1;
        if (key.Type() != field.Type()) return key.Type() > field.Type() ? 1 : -1;
        Assert(keyBytes, "Invalid v1.VType");
        Assert(fieldBytes, "Invalid v2.VType");
        size_t keyCount = VarArrayDataSize(key), fieldCount = VarArrayDataSize(field);
        // Empty arrays are settled before VarArrayLock is called; an empty one goes before one
        // with content.
        if (keyCount == 0 || fieldCount == 0) {
            if (keyCount == 0 && fieldCount == 0) return 0;
            return fieldCount == 0 ? 1 : -1;
        }
        // Length decides before content, so a single byte 9 goes before the two bytes 1, 2.
        // CompareBytes therefore gets only equal lengths from here, and a partial option can match
        // nothing but the full content.
        if (keyCount != fieldCount) return keyCount > fieldCount ? 1 : -1;
        return CompareBytes(VarArrayLock(key), int(keyCount), VarArrayLock(field), int(fieldCount),
                            options);
    }

    // Lists the types that may be compared by value across type borders, an integer with a double
    // for instance. Dates and booleans are not among them: against a number they fall through to
    // the order of type codes at the end.
    auto isNumeric = [](const Variant& v) {
        switch (v.Type()) {
            case varSmallint:
            case varInteger:
            case varSingle:
            case varDouble:
            case varCurrency:
            case 0x000E:  // decimal
            case varShortInt:
            case varByte:
            case varWord:
            case varLongWord:
            case varInt64:
            case varUInt64:
                return true;
            default:
                return false;
        }
    };
    if (key.Type() == field.Type() || (isNumeric(key) && isNumeric(field))) {
        // The options play no part in this branch. An outcome of VarCompareValue that is neither
        // greater nor less counts as equal.
        switch (VarCompareValue(key, field)) {
            case vrGreaterThan:
                return 1;
            case vrLessThan:
                return -1;
            default:
                return 0;
        }
    }
    auto isString = [](const Variant& v) {
        return v.Type() == varString || v.Type() == varUString || v.Type() == varOleStr;
    };
    // One string is enough to compare both sides as text: key "12" against an integer 12 becomes
    // "12" against "12" and gives 0. Both are narrowed to ANSI so that the string comparer with
    // its partial options can be used.
    if (isString(key) || isString(field))
        return CompareAnsiStringsEx(UnicodeToAnsi(VarToStr(key)), UnicodeToAnsi(VarToStr(field)),
                                    options);
    // The types differ here and share no common form, so the type codes give a fixed order; the
    // result is never 0.
    return key.Type() > field.Type() ? 1 : -1;
}

// ---------------------------------------------------------------------------------------
// Text comparison of a key with a field of any type

namespace {

FieldText MakeFieldText(const void* fieldBuf, uint16_t fieldType, int32_t fieldLength,
                        bool wantWide) {
    // Each supported type fills one of the two texts, and a null pointer in a slot leaves it
    // empty. `wantWide` matters only to GUIDs and blobs; for the rest the caller converts
    // according to IsWide. Types without a case end in EConvertError.
    FieldText t;
    switch (fieldType) {
        case dtAStr: {
            auto* text = static_cast<const char*>(fieldBuf);
            // A text that fills its slot need not have a terminator, so the scan stops at the
            // field's length; a negative length counts as 0.
            t.Ansi.assign(text, strnlen(text, size_t(std::max(fieldLength, 0))));
            break;
        }
        case dtExtAStr:
            if (auto* text = static_cast<const char*>(LoadPtr(fieldBuf))) t.Ansi = text;
            break;
        case dtWStr: {
            auto* text = static_cast<const char16_t*>(fieldBuf);
            size_t n = 0;
            while (n < size_t(std::max(fieldLength, 0)) && Load<char16_t>(text + n) != 0) ++n;
            t.Wide.resize(n);
            std::memcpy(t.Wide.data(), text, n * 2);
            t.IsWide = true;
            break;
        }
        case dtExtWStr:
            if (auto* text = static_cast<const char16_t*>(LoadPtr(fieldBuf))) t.Wide = text;
            t.IsWide = true;
            break;
        case dtInt8:
        case dtInt16:
        case dtInt32:
        case dtInt64:
            t.Wide = platform::IntToStr(int64_t(LoadInteger(fieldBuf, fieldType)));
            t.IsWide = true;
            break;
        case dtUInt8:
        case dtUInt16:
        case dtUInt32:
        case dtUInt64:
            // Unsigned types need their own conversion: a dtUInt64 of 18446744073709551615 cast to
            // int64_t as in the case above would print as -1.
            t.Wide = platform::UIntToStr(uint64_t(LoadInteger(fieldBuf, fieldType)));
            t.IsWide = true;
            break;
        case dtSingle:
        case dtFloat:
        case dtCurrency:
            t.Wide = platform::FloatToStr(LoadReal(fieldBuf, fieldType, fieldType));
            t.IsWide = true;
            break;
        case dtBCD:
            t.Wide = platform::CurrToStr(platform::Currency::FromScaled(Load<int64_t>(fieldBuf)));
            t.IsWide = true;
            t.AtOnceIgnoringCase = true;
            break;
        case dtFMTBCD:
            t.Wide = platform::BcdToStr(Load<platform::TBcd>(fieldBuf));
            t.IsWide = true;
            t.AtOnceIgnoringCase = true;
            break;
        case dtDate:
            t.Wide = platform::DateToStr(Load<double>(fieldBuf));
            t.IsWide = true;
            break;
        case dtTime:
            t.Wide = platform::TimeToStr(Load<double>(fieldBuf));
            t.IsWide = true;
            break;
        case dtDateTime:
            t.Wide = platform::DateTimeToStr(Load<double>(fieldBuf));
            t.IsWide = true;
            break;
        case dtSQLTimeStamp: {
            const platform::TFormatSettings& settings = platform::FormatSettings();
            auto stamp = Load<platform::TSQLTimeStamp>(fieldBuf);
            String format = settings.ShortDateFormat + u" " + settings.LongTimeFormat;
            // Fractions are added to the format only when the stamp has some, so a key written
            // without them still matches a stamp on the full second.
            if (stamp.Fractions != 0) format += String(1, settings.DecimalSeparator) + u"zzz";
            t.Wide = platform::SQLTimeStampToStr(format, stamp, settings);
            t.IsWide = true;
            break;
        }
        case dtVariant: {
            // The slot holds an untyped pointer to the TSharedObject part. It has to be turned
            // into that type first and only then into the derived class, since a direct cast from
            // void* would not adjust for where the base lies within the object.
            auto* object =
                static_cast<TVariantObject*>(static_cast<TSharedObject*>(LoadPtr(fieldBuf)));
            if (object != nullptr) t.Wide = platform::VarToStr(object->GetValue());
            t.IsWide = true;
            break;
        }
        case dtGuid: {
            if (wantWide) throw platform::EConvertError(u"Cannot convert type");
            auto* text = static_cast<const char*>(fieldBuf);
            t.Ansi.assign(text, strnlen(text, 38));
            t.AtOnceIgnoringCase = true;
            break;
        }
        case dtBlob:
        case dtMemo:
        case dtWideMemo:
            if (TBlob* blob = BlobAt(fieldBuf)) {
                // The blob is read in the form of the key, which spares a conversion there and
                // back that could lose characters.
                if (wantWide) {
                    t.Wide = blob->GetAsWideString();
                    t.IsWide = true;
                } else {
                    t.Ansi = blob->GetAsAnsiString();
                }
            }
            break;
        default:
            throw platform::EConvertError(u"Cannot convert type");
    }
    return t;
}

}  // namespace

int TData::CompareAsAnsiText(std::string_view key, const void* fieldBuf, uint16_t fieldType,
                             int32_t fieldLength, bool isFixed, TCompareOptions options) {
    const bool partial = (options & (coPartialKey | coPartialCompare)) != 0;
    const bool trim = IsTextType(fieldType) && TrimApplies(isFixed);
    // The usual case, compared in place without copying either text. Only key.data() is passed on,
    // so the key must be followed by a NUL, and it counts up to its first NUL.
    if (fieldType == dtAStr && !partial && !trim)
        return CompareAnsiBuffers(key.data(), static_cast<const char*>(fieldBuf), options);
    if (fieldType == dtExtAStr && !partial) {
        auto* text = static_cast<const char*>(LoadPtr(fieldBuf));
        return CompareAnsiBuffers(key.data(), text != nullptr ? text : "", options);
    }
    FieldText t = MakeFieldText(fieldBuf, fieldType, fieldLength, false);
    AnsiString text = t.IsWide ? NarrowWide(t.Wide) : std::move(t.Ansi);
    // Decimal and GUID texts leave here, before trimming. `trim` is not set for them in any case,
    // as they are not text types.
    if (t.AtOnceIgnoringCase)
        return CompareAnsiStringsEx(AnsiString(key), text, options | coCaseInsensitive);
    // Blanks are taken off both sides, so "AB" equals "AB   " in either role. The key is copied
    // for it, as the view belongs to the caller.
    if (trim) {
        AnsiString k(key);
        TrimRightBlanks(k);
        TrimRightBlanks(text);
        return CompareAnsiStringsEx(k, text, options);
    }
    return CompareAnsiStringsEx(AnsiString(key), text, options);
}

int TData::CompareAsWideText(const String& key, const void* fieldBuf, uint16_t fieldType,
                             int32_t fieldLength, bool isFixed, TCompareOptions options) {
    const bool trim = IsTextType(fieldType) && TrimApplies(isFixed);
    // UTF-16 field texts go through the store's scratch text, which keeps its capacity.
    String& text = fCompareText;
    // `text` refers to a member that each call overwrites. The key must therefore not be
    // fCompareText itself, and two comparisons on the same TData must not run at the same time.
    if (fieldType == dtWStr) {
        auto* chars = static_cast<const char16_t*>(fieldBuf);
        size_t n = 0;
        while (n < size_t(std::max(fieldLength, 0)) && Load<char16_t>(chars + n) != 0) ++n;
        text.resize(n);
        std::memcpy(text.data(), chars, n * 2);
    } else if (fieldType == dtExtWStr) {
        auto* chars = static_cast<const char16_t*>(LoadPtr(fieldBuf));
        text.assign(chars != nullptr ? chars : u"");
    } else {
        FieldText t = MakeFieldText(fieldBuf, fieldType, fieldLength, true);
        text = t.IsWide ? std::move(t.Wide) : WidenAnsi(t.Ansi);
        if (t.AtOnceIgnoringCase)
            return CompareWideStringsEx(key, text, options | coCaseInsensitive);
    }
    if (trim) {
        // The key is const and may serve for many records, so a copy is trimmed; the field's text
        // is scratch already and is trimmed in place.
        String k = key;
        TrimRightBlanks(k);
        TrimRightBlanks(text);
        return CompareWideStringsEx(k, text, options);
    }
    return CompareWideStringsEx(key, text, options);
}

// ---------------------------------------------------------------------------------------
// The core comparison

int TData::InternalCompareFieldValue(const void* valuePtr, uint16_t valueType, const void* fieldBuf,
                                     uint16_t fieldType, int32_t fieldLength, bool hasParent,
                                     bool isFixed, TCompareOptions options) {
    // The key's type picks the kind of comparison, and the field's value is read or converted to
    // suit it. Nulls are not looked at here: both buffers must hold values, and the callers settle
    // nulls beforehand.
    switch (valueType) {
        case dtAStr:
        case dtExtAStr:
        case dtGuid: {
            // Only dtExtAStr holds a pointer to its text; a dtAStr or GUID key lies in the buffer
            // itself. A null pointer is compared as an empty text.
            const char* key = valueType == dtExtAStr ? static_cast<const char*>(LoadPtr(valuePtr))
                                                     : static_cast<const char*>(valuePtr);
            if (key == nullptr) key = "";
            return CompareAsAnsiText(key, fieldBuf, fieldType, fieldLength, isFixed, options);
        }
        case dtWStr:
        case dtExtWStr: {
            const char16_t* key = valueType == dtExtWStr
                                      ? static_cast<const char16_t*>(LoadPtr(valuePtr))
                                      : static_cast<const char16_t*>(valuePtr);
            // The key has a scratch member of its own because CompareAsWideText overwrites
            // fCompareText while it still needs the key. Assigning to a member reuses its capacity
            // from one record to the next.
            fCompareKey.assign(key != nullptr ? key : u"");
            return CompareAsWideText(fCompareKey, fieldBuf, fieldType, fieldLength, isFixed,
                                     options);
        }
        case dtInt8:
        case dtInt16:
        case dtInt32:
        case dtInt64:
        case dtUInt8:
        case dtUInt16:
        case dtUInt32:
        case dtUInt64: {
            // An integer field is read by its own type, not the key's: for a dtInt32 key and a
            // dtInt16 field, reading four bytes would take in the two bytes behind the slot. A
            // field of another kind is read as if it had the key's type.
            uint16_t storedAs =
                IsSignedIntType(fieldType) || IsUnsignedIntType(fieldType) ? fieldType : valueType;
            return Sign(LoadInteger(valuePtr, valueType), LoadInteger(fieldBuf, storedAs));
        }
        case dtSingle:
            // Widening a float shows its rounding: 0.1 held as a single becomes about
            // 0.10000000149, which an exact comparison would find unequal to the double 0.1. Hence
            // a tolerance of its own for single keys.
            return CompareReals(Load<float>(valuePtr), LoadReal(fieldBuf, fieldType, dtSingle),
                                SingleTolerance);
        case dtFloat:
        case dtCurrency: {
            double key = Load<double>(valuePtr);
            // A floating-point key may stand for a date; against a date field the date tolerance
            // applies in place of FloatTolerance.
            if (IsDateType(fieldType)) return CompareDates(key, Load<double>(fieldBuf));
            return CompareReals(key, LoadReal(fieldBuf, fieldType, valueType), FloatTolerance);
        }
        case dtBCD:
            // Both sides are integers with the same scale, so comparing them directly orders the
            // decimals exactly, without a conversion.
            return Sign(Load<int64_t>(valuePtr), Load<int64_t>(fieldBuf));
        case dtFMTBCD:
            // Exact decimal comparison; no shifting of values near zero is needed.
            return platform::BcdCompare(Load<platform::TBcd>(valuePtr),
                                        Load<platform::TBcd>(fieldBuf));
        case dtDate:
        case dtTime:
        case dtDateTime:
            return CompareDates(Load<double>(valuePtr), LoadReal(fieldBuf, fieldType, dtFloat));
        case dtSQLTimeStamp:
            return SignOf(CompareSQLTimeStamps(Load<platform::TSQLTimeStamp>(valuePtr),
                                               Load<platform::TSQLTimeStamp>(fieldBuf)));
        case dtSQLTimeStampOffset:
            return SignOf(
                CompareSQLTimeStampOffsets(Load<platform::TSQLTimeStampOffset>(valuePtr),
                                           Load<platform::TSQLTimeStampOffset>(fieldBuf)));
        case dtBool: {
            // Any nonzero word is true, so words of 1 and 0xFFFF are equal. False goes before
            // true.
            bool key = Load<uint16_t>(valuePtr) != 0;
            bool field = Load<uint16_t>(fieldBuf) != 0;
            return key == field ? 0 : (key ? 1 : -1);
        }
        case dtBytes:
            // A dtBytes key carries no length of its own, so it is taken to be as long as the
            // field: valuePtr must have fieldLength readable bytes.
            return CompareBytes(valuePtr, fieldLength, fieldBuf, fieldLength, options);
        case dtVarBytes: {
            int keyLen = Load<uint16_t>(valuePtr);
            // The key's count gets the same cap VarBytesOf puts on a field's, so both are measured
            // alike. The inner max keeps a negative length from becoming a huge size_t in memcmp.
            if (fieldType == dtVarBytes || fieldType == dtBytes)
                keyLen = std::min(keyLen, std::max(fieldLength, 0));
            auto [bytes, count] = VarBytesOf(fieldBuf, fieldType, fieldLength);
            return CompareBytes(At(valuePtr, 2), keyLen, bytes, count, options);
        }
        case dtExtVarBytes: {
            auto [keyBytes, keyCount] = VarBytesOf(valuePtr, dtExtVarBytes, 0);
            auto [bytes, count] = VarBytesOf(fieldBuf, fieldType, fieldLength);
            return CompareBytes(keyBytes, keyCount, bytes, count, options);
        }
        case dtVariant: {
            auto* keyObject =
                static_cast<TVariantObject*>(static_cast<TSharedObject*>(LoadPtr(valuePtr)));
            // A key without an object is compared as an unassigned Variant. The field is brought
            // to a Variant as well, whatever its type, so that CompareVariants can rank the two.
            Variant key = keyObject != nullptr ? keyObject->GetValue() : Variant();
            Variant field;
            if (fieldType == dtVariant) {
                auto* fieldObject =
                    static_cast<TVariantObject*>(static_cast<TSharedObject*>(LoadPtr(fieldBuf)));
                if (fieldObject != nullptr) field = fieldObject->GetValue();
            } else {
                GetDataAsVariant(fieldBuf, fieldType, 0, fieldLength, hasParent, isFixed, field,
                                 false);
            }
            return CompareVariants(key, field, options);
        }
        case dtBlob:
        case dtMemo:
        case dtWideMemo: {
            TBlob* blob = BlobAt(valuePtr);
            AnsiString key = blob != nullptr ? blob->GetAsAnsiString() : AnsiString();
            return CompareAsAnsiText(key, fieldBuf, fieldType, fieldLength, isFixed, options);
        }
        default:
            throw platform::EAssertionFailed(u"Invalid data type for comparison: " +
                                             platform::IntToStr(valueType));
    }
}

int TData::CompareFieldValue(const void* valuePtr, uint16_t valueType, TFieldDesc* field,
                             void* recBuf, TCompareOptions options, bool mapped) {
    uint16_t dataType = field->GetDataType();
    int32_t length = field->GetLength();
    bool hasParent = field->GetHasParent(), isFixed = field->GetFixed();
    bool isBlank = false, native = true;
    void* buffer = nullptr;
    // Finds the value in one of three ways: through the parent object for a child field, through
    // the mapping when asked for, else at the field's fixed offset. `isBlank` is not evaluated, so
    // a caller that cares about nulls has to test GetNull first, as CompareFields does.
    if (hasParent)
        GetChildField(field, recBuf, native, isBlank, buffer);
    else if (mapped)
        buffer =
            GetMappedFieldBuf(recBuf, field, dataType, length, hasParent, isFixed, isBlank, native);
    else
        buffer = At(recBuf, field->GetOffset());
    if (buffer == nullptr) return 1;  // an absent attribute: the key is the greater
    // Has to be a named local: it then lives until the comparison below has returned, whereas a
    // temporary would be gone at the end of this line.
    auto freeCopy = HoldFieldBuf(buffer, native);
    return InternalCompareFieldValue(valuePtr, valueType, buffer, dataType, length, hasParent,
                                     isFixed, options);
}

// For a caller that already has its key as a String: it skips the copy into fCompareKey that
// InternalCompareFieldValue makes for each record.
int TData::CompareWideKey(const String& key, const void* fieldBuf, uint16_t fieldType,
                          int32_t fieldLength, bool isFixed, TCompareOptions options) {
    return CompareAsWideText(key, fieldBuf, fieldType, fieldLength, isFixed, options);
}

// Turns the first record's value into the key and leaves the second to CompareFieldValue, which
// locates it by itself with the same `mapped` setting. The key's type is the field's, or what the
// mapping reports.
int TData::CompareFields(void* recBuf1, void* recBuf2, TFieldDesc* field, TCompareOptions options,
                         bool mapped) {
    uint16_t dataType = field->GetDataType();
    int32_t length = 0;
    bool hasParent = false, isFixed = false, isBlank = false, native = true;
    void* buffer = nullptr;
    if (field->GetHasParent())
        GetChildField(field, recBuf1, native, isBlank, buffer);
    else if (mapped)
        buffer = GetMappedFieldBuf(recBuf1, field, dataType, length, hasParent, isFixed, isBlank,
                                   native);
    else
        buffer = At(recBuf1, field->GetOffset());

    auto freeCopy = HoldFieldBuf(buffer, native);
    // A missing buffer counts as null too, for instance when the parent object has no such value,
    // so CompareFieldValue never gets a null key pointer.
    const bool null1 = GetNull(field, recBuf1) || buffer == nullptr;
    const bool null2 = GetNull(field, recBuf2);
    // Two nulls are equal under either setting. By default a null goes before every value;
    // coInvertNullOrder puts it after, so null against 5 gives 1 instead of -1.
    const bool invert = (options & coInvertNullOrder) != 0;
    if (null1 && null2) return 0;
    if (null1) return invert ? 1 : -1;
    if (null2) return invert ? -1 : 1;
    return CompareFieldValue(buffer, dataType, field, recBuf2, options, mapped);
}

}  // namespace dal
