// The field classes: native value formats and the conversions between them and the
// common value forms (text, integers, floating point, currency, dates, variants).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/DataSet.h"
#include "platform/ScratchBuffer.h"
#include "platform/Streams.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {

namespace {

// Strings far beyond any column the servers offer are a corrupted definition.
constexpr int kMaxFieldSize = 1 << 24;
// Text values up to this many units (the terminator included) are read without a heap buffer.
constexpr size_t kSmallTextRoom = 512;

// A zeroed buffer for one text value: column-sized values stay on the stack, so a walk over
// every row allocates only the results.
template <class Char>
class TextRoom {
public:
    // Clears just the `room` units asked for, not the entire inline array. Callers search the
    // buffer for a terminator after GetData, so the units GetData leaves alone must read as zero.
    explicit TextRoom(size_t room) {
        if (room > kSmallTextRoom) {
            fLarge.resize(room);
            fData = fLarge.data();
        }
        std::fill_n(fData, room, Char());
    }
    // fData may point into this very object, so a copied TextRoom would aim at the source's inline
    // array. Copying is ruled out for that reason.
    TextRoom(const TextRoom&) = delete;
    TextRoom& operator=(const TextRoom&) = delete;
    Char* Data() { return fData; }

private:
    Char fSmall[kSmallTextRoom];
    std::vector<Char> fLarge;
    // Starts at the inline array; the constructor redirects it to fLarge when the room exceeds 512
    // units.
    Char* fData = fSmall;
};

// [-]h:mm:ss with the given digits of a second, as a server shows a TIME of any length.
String DurationText(TDateTime value, int secondDigits) {
    constexpr int64_t MSecsPerSecond = 1000, SecondsPerMinute = 60, MinutesPerHour = 60;
    // Rounds to whole milliseconds once, before the split, so that a carry runs through every
    // part. A value a hair below one day becomes 86,400,000 ms and reads 24:00:00, not 23:59:60.
    int64_t total = std::llround(value * MSecsPerDay);
    String text;
    // The sign is set aside first, because % and / on a negative total give negative parts, which
    // twoDigits can't turn into digits. A value of -0.5 gives -12:00:00.
    if (total < 0) {
        text = u"-";
        total = -total;
    }
    const int64_t msecs = total % MSecsPerSecond;
    const int64_t seconds = total / MSecsPerSecond;
    // Valid for 0 to 99 only: each digit is made by adding to the character 0.
    const auto twoDigits = [](int64_t n) {
        return String(1, char16_t(u'0' + n / 10)) + char16_t(u'0' + n % 10);
    };
    const int64_t hours = seconds / (SecondsPerMinute * MinutesPerHour);
    // Hours are not folded into days: 5 prints as 05, 36 as 36 and 100 as 100.
    text += hours < 10 ? twoDigits(hours) : IntToStr(hours);
    text += u':' + twoDigits(seconds / SecondsPerMinute % MinutesPerHour) + u':' +
            twoDigits(seconds % SecondsPerMinute);
    if (secondDigits > 0) {
        // Milliseconds are what the value holds; further digits are zeros.
        String fraction = IntToStr(msecs + MSecsPerSecond).substr(1);
        // The added 1000 keeps leading zeros: 7 ms becomes 1007 and, without its first character,
        // 007. The resize then cuts or pads: two digits give 00, so the fraction is truncated and
        // not rounded, and six give 007000.
        fraction.resize(size_t(secondDigits), u'0');
        text += u'.' + fraction;
    }
    return text;
}

// The server's form of a TIME, [-]h:mm:ss[.f], of any hours; false for anything else.
bool TryDurationText(StringView text, TDateTime& value) {
    constexpr int64_t MaxHours = 1000000, MSecsPerSecond = 1000;
    size_t at = 0;
    const bool negative = at < text.size() && text[at] == u'-';
    if (negative) ++at;
    // Reads up to `count` digits and moves `at` past them. Minutes and seconds need exactly two
    // digits, while hours, read with a count of 7, may have one to seven. So 5:07:09 passes and
    // 5:7:09 fails.
    const auto digits = [&](size_t count, int64_t limit, int64_t& out) {
        out = 0;
        size_t n = 0;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9' && n < count) {
            out = out * 10 + (text[at++] - u'0');
            ++n;
        }
        return n > 0 && (count > 2 || n == 2) && out <= limit;
    };
    int64_t hours, minutes, seconds, msecs = 0;
    // The order inside the condition matters: the length is tested before each text[at++], and the
    // increment steps over the colon as part of the test.
    if (!digits(7, MaxHours, hours) || at >= text.size() || text[at++] != u':' ||
        !digits(2, 59, minutes) || at >= text.size() || text[at++] != u':' ||
        !digits(2, 59, seconds))
        return false;
    if (at < text.size()) {
        if (text[at++] != u'.') return false;
        // Weighs the fraction digits 100, 10 and 1. From the fourth digit on the scale is 0, so
        // those digits are still checked but add nothing: .5 gives 500 ms and .1239 gives 123 ms.
        int64_t scale = 100;
        size_t fractionDigits = 0;
        for (; at < text.size(); ++at, ++fractionDigits) {
            if (text[at] < u'0' || text[at] > u'9') return false;
            msecs += (text[at] - u'0') * scale;
            scale /= 10;
        }
        // A point with no digit after it is refused.
        if (fractionDigits == 0) return false;
    }
    // Even at 1,000,000 hours the total stays near 3.6e12, far inside int64_t. For -12:30:00 it is
    // 45,000,000 ms, which becomes about -0.5208 of a day.
    const int64_t total = ((hours * 60 + minutes) * 60 + seconds) * MSecsPerSecond + msecs;
    value = double(negative ? -total : total) / MSecsPerDay;
    return true;
}

// Rounds to the nearest integer with halves away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN,
// infinities and values outside int64_t raise an error naming the field, as llround has no defined
// result for them. The upper bound is excluded because the literal, as a double, is 2^63, one more
// than int64_t holds; -2^63 itself is accepted.
int64_t RoundToInt64(double value, const TField* field) {
    if (!std::isfinite(value) || value >= 9.2233720368547758e18 || value < -9.2233720368547758e18)
        DatabaseError(
            Format(dbmsg::InvalidFloatValue, {FloatToStr(value), field->GetDisplayName()}));
    return std::llround(value);
}

// Lets StreamPtr release a stream through Free on each way out of a method, a thrown error
// included.
struct StreamFree {
    void operator()(TStream* stream) const { Free(stream); }
};
using StreamPtr = std::unique_ptr<TStream, StreamFree>;

// A byte, char or char16_t container as the landing place of a whole BLOB value.
template <class Container>
class ContainerTarget final : public TBlobValueTarget {
public:
    // Holds a reference, so the container must outlive the target.
    explicit ContainerTarget(Container& value) : fValue(value) {}
    void* Room(size_t bytes) override {
        // Rounds up to whole units, so the block is never smaller than asked: 5 bytes of char16_t
        // need 3 units.
        const size_t units = (bytes + kUnit - 1) / kUnit;
        // The first room is the usual one: made at its size, not grown from nothing.
        if (fValue.empty())
            fValue = Container(units, typename Container::value_type());
        else
            fValue.resize(units);
        return fValue.data();
    }
    // Trims the container to the bytes that really arrived. The division rounds down, so 5 bytes
    // leave two char16_t units and the odd byte is dropped.
    void Keep(size_t bytes) override { fValue.resize(bytes / kUnit); }

private:
    static constexpr size_t kUnit = sizeof(typename Container::value_type);
    Container& fValue;
};

// The whole BLOB value of `field` in its dataset's active record: read in one piece where the
// dataset offers it, otherwise through a read-only BLOB stream.
template <class Container>
Container ReadWholeBlob(const TBlobField& field, bool utf16) {
    // Without a dataset there is no active record to read from, so this is an error and not an
    // empty value.
    TDataSet* dataSet = field.GetDataSet();
    if (!dataSet) DatabaseErrorFmt(dbmsg::DataSetMissing, field.GetDisplayName());
    auto* self = const_cast<TBlobField*>(&field);
    Container value;
    ContainerTarget<Container> target(value);
    // Tries the field's own read plan first, then the dataset's whole-value read; || stops at the
    // first that succeeds. The stream below serves only when both decline.
    if (field.ReadPlannedValue(utf16, target) || dataSet->ReadBlobValue(self, utf16, target))
        return value;
    StreamPtr stream(dataSet->CreateBlobStream(self, bmRead));
    // No stream gives the same empty container as an empty BLOB, so callers that must tell a Null
    // apart ask GetIsNull first, as GetAsVariant does.
    if (!stream) return value;
    stream->Seek(0, soBeginning);
    const std::vector<uint8_t> bytes = stream->ReadRemaining();
    // The bytes are copied as they lie, without conversion. The test avoids a memcpy from the
    // possibly null data() of an empty vector, and Keep(0) then leaves the value empty.
    if (!bytes.empty()) std::memcpy(target.Room(bytes.size()), bytes.data(), bytes.size());
    target.Keep(bytes.size());
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text fields

namespace {

// The code page of the 8-bit text a field's dataset holds.
unsigned TextCodePageOf(const TField& field) {
    // A field that belongs to no dataset falls back to the system's ANSI code page.
    const TDataSet* dataSet = field.GetDataSet();
    return dataSet != nullptr ? dataSet->TextCodePage() : GetACP();
}

// Types whose bytes are text in the dataset's code page. ftWideMemo is left out, as TWideMemoField
// handles its value as UTF-16 without a code page.
bool IsMemoType(TFieldType type) {
    return type == ftMemo || type == ftFmtMemo || type == ftOraClob;
}

}  // namespace

TStringField::TStringField(TComponent* owner) : TField(owner) {
    SetDataType(ftString);
    SetSize(20);
}

// Accepts 0 to 16,777,216, both ends included.
void TStringField::CheckTypeSize(int value) const {
    if (value < 0 || value > kMaxFieldSize) DatabaseError(u"Invalid field size");
}

bool TStringField::ReadText(AnsiString& text) const {
    // The extra zeroed unit keeps a terminator behind the text even if the value fills the whole
    // data size.
    TextRoom<char> room(size_t(GetDataSize()) + 1);
    char* buffer = room.Data();
    if (!GetData(buffer)) return false;
    // The text ends at the first zero or after GetSize() bytes, whichever comes first. AB in a
    // field of size 20 gives length 2.
    text.assign(buffer, strnlen(buffer, GetSize()));
    return true;
}

AnsiString TStringField::GetAsAnsiString() const {
    AnsiString text;
    // Null and an empty text both come back empty here; GetAsVariant keeps them apart.
    if (!ReadText(text)) return AnsiString();
    if (fFixedChar) {
        // Only trailing spaces go; leading and inner ones stay. A value made up of spaces finds no
        // other character and becomes empty.
        size_t end = text.find_last_not_of(' ');
        text.resize(end == AnsiString::npos ? 0 : end + 1);
    }
    return text;
}

String TStringField::GetAsString() const {
    return CodePageToUnicode(GetAsAnsiString(), TextCodePageOf(*this));
}

void TStringField::SetAsAnsiString(const AnsiString& value) {
    TScratchBuffer buffer{size_t(GetDataSize())};
    // Text beyond the field's size is cut without an error: of 25 bytes for a size of 20 the first
    // 20 are stored.
    std::memcpy(buffer.Data(), value.data(), std::min<size_t>(value.size(), GetSize()));
    SetData(buffer.Data());
}

void TStringField::SetAsString(const String& value) {
    // Encoding comes before the cut in SetAsAnsiString, so the size limits encoded bytes, not
    // UTF-16 units.
    SetAsAnsiString(UnicodeToCodePage(value, TextCodePageOf(*this)));
}

int32_t TStringField::GetAsInteger() const {
    String text = GetAsString();
    int value;
    // Parses the trimmed text but reports the untrimmed one, so the message shows what the field
    // really holds.
    if (!TryStrToInt(Trim(text), value))
        DatabaseError(Format(dbmsg::InvalidIntegerValue, {text, GetDisplayName()}));
    return value;
}

int64_t TStringField::GetAsLargeInt() const {
    String text = GetAsString();
    int64_t value;
    if (!TryStrToInt64(Trim(text), value))
        DatabaseError(Format(dbmsg::InvalidIntegerValue, {text, GetDisplayName()}));
    return value;
}

double TStringField::GetAsFloat() const {
    String text = GetAsString();
    double value;
    if (!TryStrToFloat(text, value))
        DatabaseError(Format(dbmsg::InvalidFloatValue, {text, GetDisplayName()}));
    return value;
}

void TStringField::SetAsFloat(double value) {
    SetAsString(FloatToStr(value));
}

// Decides by the first character alone: T and Y in either case mean true, F and N false, so Yes
// and true need no full comparison. Null and empty text count as false; any other start, the digit
// 1 included, raises an error.
bool TStringField::GetAsBoolean() const {
    String text = GetAsString();
    if (text.empty()) return false;
    switch (text[0]) {
        case u'T':
        case u't':
        case u'Y':
        case u'y':
            return true;
        case u'F':
        case u'f':
        case u'N':
        case u'n':
            return false;
        default:
            DatabaseError(Format(dbmsg::InvalidBoolValue, {text, GetDisplayName()}));
    }
}

TDateTime TStringField::GetAsDateTime() const {
    String text = GetAsString();
    TDateTime value;
    if (!TryStrToDateTime(text, value))
        DatabaseError(Format(dbmsg::InvalidDateValue, {text, GetDisplayName()}));
    return value;
}

void TStringField::SetAsDateTime(TDateTime value) {
    SetAsString(DateTimeToStr(value));
}

Variant TStringField::GetAsVariant() const {
    // Null has to be tested first, since GetAsString gives the same empty text for a Null and an
    // empty value.
    if (GetIsNull()) return Null();
    return Variant(GetAsString());
}

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner) {
    SetDataType(ftWideString);
}

namespace {

// The length of a text of `length` units as a field's value: a fixed-length one drops the
// spaces that pad it. Returned values are made in their return statements, which no move
// then copies.
size_t ValueLength(const char16_t* text, size_t length, bool fixedChar) {
    // Only the space character counts as padding, not tabs. A text of spaces alone comes down to
    // length 0.
    if (fixedChar)
        while (length > 0 && text[length - 1] == u' ') --length;
    return length;
}

}  // namespace

String TWideStringField::GetAsString() const {
    // The short way: with a read plan whose text is UTF-16 the value is taken straight from the
    // record's bytes, without GetData and its buffer. What the plan can't serve falls through to
    // the general way below.
    if (const uint8_t* record = PlannedRecord(); record != nullptr && ReadPlan().Utf16Text) {
        const TFieldReadPlan& plan = ReadPlan();
        // When the plan's callback reports a change, the record's slot is passed over and GetData
        // supplies the value. A plan without a callback is used as it is.
        if (plan.TextChanged == nullptr || !plan.TextChanged(plan.TextStore)) {
            // An indicator byte of 1 marks a Null, here as in TBlobField::ReadPlannedValue.
            if (record[plan.IndicatorOffset] == 1) return String();
            const uint8_t* slot = record + plan.ValueOffset;
            const char16_t* text = reinterpret_cast<const char16_t*>(slot);
            // With TextByPointer the slot holds the address of the text and not the text itself.
            // The address is taken out with memcpy because the slot need not be aligned for a
            // pointer. A null address leads to the general way.
            if (plan.TextByPointer) std::memcpy(&text, slot, sizeof text);
            if (text != nullptr) {
                // Takes the smaller of the plan's length and the field's size, so a length of 30
                // with a size of 20 reads at most 20 units. The floor of 0 matters because a
                // negative int would turn into a huge size_t.
                const size_t limit = size_t(std::max(std::min(plan.TextLength, GetSize()), 0));
                size_t length = 0;
                while (length < limit && text[length] != 0) ++length;
                return String(text, ValueLength(text, length, GetFixedChar()));
            }
        }
    }
    // Room for GetSize() units and two zeroed ones behind them. The scan below stops at the size
    // even if no terminator turns up.
    TextRoom<char16_t> room(size_t(GetSize()) + 2);
    char16_t* buffer = room.Data();
    if (!GetData(buffer)) return String();
    size_t length = 0;
    while (length < static_cast<size_t>(GetSize()) && buffer[length] != 0) ++length;
    return String(buffer, ValueLength(buffer, length, GetFixedChar()));
}

void TWideStringField::SetAsString(const String& value) {
    TScratchBuffer buffer{size_t(GetDataSize())};
    // The size counts UTF-16 units, hence the factor 2: 25 units for a size of 20 copy 40 bytes.
    std::memcpy(buffer.Data(), value.data(), std::min<size_t>(value.size(), GetSize()) * 2);
    SetData(buffer.Data());
}

AnsiString TWideStringField::GetAsAnsiString() const {
    // Turns the base class's arrangement around: there the UTF-16 accessors go through the 8-bit
    // ones, here the 8-bit ones go through UTF-16.
    return UnicodeToAnsi(GetAsString());
}

void TWideStringField::SetAsAnsiString(const AnsiString& value) {
    SetAsString(AnsiToUnicode(value));
}

Variant TWideStringField::GetAsVariant() const {
    if (GetIsNull()) return Null();
    return Variant(GetAsString());
}

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
    SetDataType(ftGuid);
    SetSize(38);
}

void TGuidField::CheckTypeSize(int value) const {
    // 38 characters are what the braced text form takes, 36 for the GUID and two for the braces,
    // so a smaller field couldn't hold one.
    if (value < 38 || value > kMaxFieldSize) DatabaseError(u"Invalid field size");
}

TGUID TGuidField::GetAsGuid() const {
    // Stops at Null because the empty text that GetAsString would give is no GUID to parse.
    if (GetIsNull()) return GUID_NULL;
    return StringToGUID(GetAsString());
}

void TGuidField::SetAsGuid(const TGUID& value) {
    SetAsString(GUIDToString(value));
}

// ---------------------------------------------------------------------------------------
// Integer fields

TIntegerField::TIntegerField(TComponent* owner) : TNumericField(owner) {
    SetDataType(ftInteger);
}

// ReadInteger and WriteInteger are the pair a subclass replaces for its native width; the other
// accessors work on int64_t and go through them. The local's width must match the record's, as
// GetData gets only its address. False means Null and leaves `value` untouched.
bool TIntegerField::ReadInteger(int64_t& value) const {
    int32_t native = 0;
    if (!GetData(&native)) return false;
    value = native;
    return true;
}

void TIntegerField::WriteInteger(int64_t value) {
    // The cast checks nothing. SetAsLargeInt compares the value with NativeMin and NativeMax
    // before calling here, so new callers must do the same.
    int32_t native = static_cast<int32_t>(value);
    SetData(&native);
}

int64_t TIntegerField::GetAsLargeInt() const {
    int64_t value = 0;
    // Null reads as 0; GetAsString and GetAsVariant are the ones that show the difference.
    return ReadInteger(value) ? value : 0;
}

int32_t TIntegerField::GetAsInteger() const {
    int64_t value = GetAsLargeInt();
    // Needed for the wider subclasses that share this method: an unsigned 32-bit field may hold
    // 3,000,000,000, beyond the int32_t limit of 2,147,483,647.
    if (value < INT32_MIN || value > INT32_MAX)
        RangeError(IntToStr(value), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
    return static_cast<int32_t>(value);
}

void TIntegerField::SetAsLargeInt(int64_t value) {
    // Both limits at 0 mean that no range is set. As soon as one differs both apply, so a maximum
    // of 100 alone also refuses -1.
    if ((fMinValue != 0 || fMaxValue != 0) && (value < fMinValue || value > fMaxValue))
        RangeError(IntToStr(value), IntToStr(fMinValue), IntToStr(fMaxValue));
    // Applies even when no range is set, because a value too wide for the native type would be
    // changed by the cast in WriteInteger.
    if (value < NativeMin() || value > NativeMax())
        RangeError(IntToStr(value), IntToStr(NativeMin()), IntToStr(NativeMax()));
    WriteInteger(value);
}

void TIntegerField::SetAsFloat(double value) {
    // Rounds before the range checks, so they judge the value that is stored: 2.5 is checked and
    // written as 3.
    SetAsLargeInt(RoundToInt64(value, this));
}

String TIntegerField::GetAsString() const {
    int64_t value;
    if (!ReadInteger(value)) return String();
    if (GetDataType() == ftLongWord) return UIntToStr(static_cast<uint32_t>(value));
    return IntToStr(value);
}

void TIntegerField::SetAsString(const String& value) {
    String text = Trim(value);
    // Blank text makes the field Null, not 0.
    if (text.empty()) {
        Clear();
        return;
    }
    int64_t number;
    if (!TryStrToInt64(text, number))
        DatabaseError(Format(dbmsg::InvalidIntegerValue, {value, GetDisplayName()}));
    SetAsLargeInt(number);
}

// Display and edit text are the same for integers, so the flag is ignored.
void TIntegerField::GetTextValue(String& text, bool) const {
    text = GetAsString();
}

Variant TIntegerField::GetAsVariant() const {
    int64_t value;
    if (!ReadInteger(value)) return Null();
    // Gives the variant the field's own width and sign. The value came from a native of that
    // width, so the casts lose nothing and merely pick the Variant type. A type without a case,
    // such as ftAutoInc, becomes an int.
    switch (GetDataType()) {
        case ftSmallint:
            return Variant(static_cast<short>(value));
        case ftShortint:
            return Variant(static_cast<signed char>(value));
        case ftByte:
            return Variant(static_cast<unsigned char>(value));
        case ftWord:
            return Variant(static_cast<unsigned short>(value));
        case ftLongWord:
            return Variant(static_cast<unsigned>(value));
        case ftLargeint:
            return Variant(static_cast<long long>(value));
        default:
            return Variant(static_cast<int>(value));
    }
}

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(ftSmallint);
}

// The signed native type makes the widening keep the sign: the bytes FF FF arrive as -1.
bool TSmallintField::ReadInteger(int64_t& value) const {
    int16_t native = 0;
    if (!GetData(&native)) return false;
    value = native;
    return true;
}

void TSmallintField::WriteInteger(int64_t value) {
    int16_t native = static_cast<int16_t>(value);
    SetData(&native);
}

TShortintField::TShortintField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(ftShortint);
}

// Reads one signed byte, -128 to 127; TByteField reads the same width as 0 to 255.
bool TShortintField::ReadInteger(int64_t& value) const {
    int8_t native = 0;
    if (!GetData(&native)) return false;
    value = native;
    return true;
}

void TShortintField::WriteInteger(int64_t value) {
    int8_t native = static_cast<int8_t>(value);
    SetData(&native);
}

TByteField::TByteField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(ftByte);
}

// Unsigned, so the byte FF arrives as 255 and not as -1.
bool TByteField::ReadInteger(int64_t& value) const {
    uint8_t native = 0;
    if (!GetData(&native)) return false;
    value = native;
    return true;
}

void TByteField::WriteInteger(int64_t value) {
    uint8_t native = static_cast<uint8_t>(value);
    SetData(&native);
}

TWordField::TWordField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(ftWord);
}

// Unsigned, so FF FF arrives as 65,535, where TSmallintField gives -1.
bool TWordField::ReadInteger(int64_t& value) const {
    uint16_t native = 0;
    if (!GetData(&native)) return false;
    value = native;
    return true;
}

void TWordField::WriteInteger(int64_t value) {
    uint16_t native = static_cast<uint16_t>(value);
    SetData(&native);
}

TLongWordField::TLongWordField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(ftLongWord);
}

// Must read into an unsigned local: through the base class's int32_t a stored 4,294,967,295 would
// arrive as -1.
bool TLongWordField::ReadInteger(int64_t& value) const {
    uint32_t native = 0;
    if (!GetData(&native)) return false;
    value = native;
    return true;
}

void TLongWordField::WriteInteger(int64_t value) {
    uint32_t native = static_cast<uint32_t>(value);
    SetData(&native);
}

// Reads and writes as a 32-bit integer through the inherited pair; only the data type differs.
TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(ftAutoInc);
}

TLargeintField::TLargeintField(TComponent* owner) : TIntegerField(owner) {
    SetDataType(ftLargeint);
}

bool TLargeintField::ReadInteger(int64_t& value) const {
    int64_t native = 0;
    if (!GetData(&native)) return false;
    value = native;
    return true;
}

void TLargeintField::WriteInteger(int64_t value) {
    // The parameter already has the native width, so its own address serves and no narrowing takes
    // place.
    SetData(&value);
}

int32_t TLargeintField::GetAsInteger() const {
    return TIntegerField::GetAsInteger();
}

// ---------------------------------------------------------------------------------------
// Boolean

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) {
    SetDataType(ftBoolean);
}

void TBooleanField::SetDisplayValues(const String& value) {
    fDisplayValues = value;
    NoteSetting();
    // An empty setting restores the standard texts, so the field can't end up with both texts
    // blank this way.
    if (value.empty()) {
        fTrueText = u"True";
        fFalseText = u"False";
        return;
    }
    // Splits at the first semicolon: Yes;No gives Yes and No, and A;B;C gives A and B;C. Without a
    // semicolon the whole text stands for true and the false text is empty.
    size_t separator = value.find(u';');
    fTrueText = value.substr(0, separator);
    fFalseText = separator == String::npos ? String() : value.substr(separator + 1);
}

bool TBooleanField::GetAsBoolean() const {
    int16_t native = 0;
    // Any nonzero native value counts as true, though SetAsBoolean writes only 1 or 0. Null reads
    // as false.
    return GetData(&native) && native != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
    int16_t native = value ? 1 : 0;
    SetData(&native);
}

String TBooleanField::GetAsString() const {
    int16_t native = 0;
    if (!GetData(&native)) return String();
    return native != 0 ? fTrueText : fFalseText;
}

void TBooleanField::SetAsString(const String& value) {
    // Must come before the matching: an empty value is a prefix of any text and would be taken as
    // true. It makes the field Null instead.
    if (value.empty()) {
        Clear();
        return;
    }
    // A prefix of either text will do, as a user types it.
    auto matches = [&](const String& text) {
        // An empty display text matches nothing, and a value longer than the text can't be its
        // prefix. With the text True, tr matches and Trues does not.
        return !text.empty() && value.size() <= text.size() &&
               AnsiSameText(value, StringView(text).substr(0, value.size()));
    };
    // The true text is tried first, so a prefix that both share decides for true: with On;Off a
    // lone O sets true.
    if (matches(fTrueText))
        SetAsBoolean(true);
    else if (matches(fFalseText))
        SetAsBoolean(false);
    else
        DatabaseError(Format(dbmsg::InvalidBoolValue, {value, GetDisplayName()}));
}

Variant TBooleanField::GetAsVariant() const {
    int16_t native = 0;
    if (!GetData(&native)) return Null();
    return Variant(native != 0);
}

// ---------------------------------------------------------------------------------------
// Floating point

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) {
    SetDataType(ftFloat);
}

// The native format is a double, so GetData fills the caller's variable directly. TSingleField
// replaces this pair for its 32-bit format.
bool TFloatField::ReadFloat(double& value) const {
    return GetData(&value);
}

void TFloatField::WriteFloat(double value) {
    SetData(&value);
}

double TFloatField::GetAsFloat() const {
    double value = 0;
    return ReadFloat(value) ? value : 0;
}

void TFloatField::SetAsFloat(double value) {
    // Same rule as for integers: the range is checked only if at least one limit differs from 0,
    // and then both limits hold.
    if ((fMinValue != 0 || fMaxValue != 0) && (value < fMinValue || value > fMaxValue))
        RangeError(FloatToStr(value), FloatToStr(fMinValue), FloatToStr(fMaxValue));
    WriteFloat(value);
}

int32_t TFloatField::GetAsInteger() const {
    // Rounds into int64_t first, which also refuses NaN and infinities, and narrows after that.
    // 2147483647.4 passes, while 2147483647.5 rounds to 2147483648 and raises a range error.
    int64_t value = RoundToInt64(GetAsFloat(), this);
    if (value < INT32_MIN || value > INT32_MAX)
        RangeError(IntToStr(value), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
    return static_cast<int32_t>(value);
}

int64_t TFloatField::GetAsLargeInt() const {
    return RoundToInt64(GetAsFloat(), this);
}

String TFloatField::GetAsString() const {
    double value;
    if (!ReadFloat(value)) return String();
    // Below 15 digits the text is limited to FPrecision significant digits. A single field with
    // precision 7 shows a stored 0.1 as 0.1, where its double value would read 0.100000001490116.
    if (FPrecision >= 15) return FloatToStr(value);
    return FloatToStrF(value, TFloatFormat::ffGeneral, FPrecision, 0);
}

void TFloatField::SetAsString(const String& value) {
    String text = Trim(value);
    if (text.empty()) {
        Clear();
        return;
    }
    double number;
    if (!TryStrToFloat(text, number))
        DatabaseError(Format(dbmsg::InvalidFloatValue, {value, GetDisplayName()}));
    SetAsFloat(number);
}

void TFloatField::GetTextValue(String& text, bool displayText) const {
    double value;
    if (!ReadFloat(value)) {
        text.clear();
        return;
    }
    // The currency form is for display only; edit text takes the plain form from GetAsString,
    // which suits parsing by SetAsString.
    if (displayText && fCurrency)
        text = FloatToStrF(value, TFloatFormat::ffCurrency, FPrecision,
                           FormatSettings().CurrencyDecimals);
    else
        text = GetAsString();
}

Variant TFloatField::GetAsVariant() const {
    double value;
    if (!ReadFloat(value)) return Null();
    return Variant(value);
}

TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
    SetDataType(ftCurrency);
    // Makes GetTextValue use the currency form for display text.
    SetCurrency(true);
}

TExtendedField::TExtendedField(TComponent* owner) : TFloatField(owner) {
    SetDataType(ftExtended);
}

TSingleField::TSingleField(TComponent* owner) : TFloatField(owner) {
    SetDataType(ftSingle);
    // Seven significant digits are about what a 32-bit float can carry. Being under 15, the value
    // also steers GetAsString to its limited form.
    SetPrecision(7);
}

bool TSingleField::ReadFloat(double& value) const {
    float native = 0;
    if (!GetData(&native)) return false;
    value = native;
    return true;
}

void TSingleField::WriteFloat(double value) {
    // Rounds to the nearest float, so what is read back may differ from what was set: 0.1 returns
    // as about 0.1000000015.
    float native = static_cast<float>(value);
    SetData(&native);
}

Variant TSingleField::GetAsVariant() const {
    double value;
    if (!ReadFloat(value)) return Null();
    // Hands out a float, so the variant keeps the field's single type and not the double used in
    // between.
    return Variant(static_cast<float>(value));
}

// ---------------------------------------------------------------------------------------
// BCD

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner) {
    SetDataType(ftBCD);
    // Four decimals are what Currency holds.
    SetSize(4);
}

void TBCDField::CheckTypeSize(int value) const {
    if (value < 0 || value > 32) DatabaseError(u"Invalid field size");
}

Currency TBCDField::GetAsCurrency() const {
    Currency value;
    // The exchanged value is the scaled integer inside Currency, with 12.34 held as 123400. The
    // reads and the write in this class pass the same second argument and must go on agreeing on
    // it.
    if (!GetData(&value.Scaled, false)) return Currency();
    return value;
}

void TBCDField::SetAsCurrency(Currency value) {
    // Two limits of 0 switch the range check off. SetAsFloat, SetAsBCD and SetAsString end here
    // too, so the check covers them.
    if ((fMinValue.Scaled != 0 || fMaxValue.Scaled != 0) &&
        (value < fMinValue || value > fMaxValue))
        RangeError(CurrToStr(value), CurrToStr(fMinValue), CurrToStr(fMaxValue));
    SetData(&value.Scaled, false);
}

void TBCDField::SetAsFloat(double value) {
    Currency converted;
    // A double that can't be turned into a Currency raises an error before anything is written.
    if (!TryDoubleToCurr(value, converted))
        DatabaseError(Format(dbmsg::InvalidFloatValue, {FloatToStr(value), GetDisplayName()}));
    SetAsCurrency(converted);
}

int32_t TBCDField::GetAsInteger() const {
    // Integer division drops the fraction toward zero, where TFloatField rounds: 2.75 is held as
    // 27500 and gives 2, and -2.75 gives -2.
    int64_t value = GetAsCurrency().Scaled / CurrencyScale;
    if (value < INT32_MIN || value > INT32_MAX)
        RangeError(IntToStr(value), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
    return static_cast<int32_t>(value);
}

TBcd TBCDField::GetAsBCD() const {
    Currency value;
    if (!GetData(&value.Scaled, false)) return NullBcd();
    TBcd bcd;
    // 32 digits with 4 decimals take any Currency value in full.
    CurrToBCD(value, bcd, 32, 4);
    return bcd;
}

void TBCDField::SetAsBCD(const TBcd& value) {
    Currency converted;
    // A TBcd may exceed what Currency can hold, so the conversion can fail; the field then keeps
    // its value and an error names the text.
    if (!BCDToCurr(value, converted))
        DatabaseError(Format(dbmsg::InvalidBcdValue, {BcdToStr(value), GetDisplayName()}));
    SetAsCurrency(converted);
}

String TBCDField::GetAsString() const {
    Currency value;
    if (!GetData(&value.Scaled, false)) return String();
    return CurrToStr(value);
}

void TBCDField::SetAsString(const String& value) {
    String text = Trim(value);
    if (text.empty()) {
        Clear();
        return;
    }
    Currency number;
    if (!TryStrToCurr(text, number))
        DatabaseError(Format(dbmsg::InvalidFloatValue, {value, GetDisplayName()}));
    SetAsCurrency(number);
}

void TBCDField::GetTextValue(String& text, bool displayText) const {
    Currency value;
    if (!GetData(&value.Scaled, false)) {
        text.clear();
        return;
    }
    // The double is used for display text only; the plain text is made from the Currency itself
    // and stays exact.
    if (displayText && fCurrency)
        text = FloatToStrF(CurrToDouble(value), TFloatFormat::ffCurrency, 18,
                           FormatSettings().CurrencyDecimals);
    else
        text = CurrToStr(value);
}

Variant TBCDField::GetAsVariant() const {
    Currency value;
    if (!GetData(&value.Scaled, false)) return Null();
    return Variant(value);
}

TFMTBCDField::TFMTBCDField(TComponent* owner) : TNumericField(owner) {
    SetDataType(ftFMTBcd);
    SetSize(8);
}

void TFMTBCDField::CheckTypeSize(int value) const {
    if (value < 0 || value > MaxFMTBcdFractionSize) DatabaseError(u"Invalid field size");
}

TBcd TFMTBCDField::GetAsBCD() const {
    TBcd value;
    // TBcd is the native format here, so values pass through whole, without the step over Currency
    // that limits TBCDField to four decimals.
    if (!GetData(&value)) return NullBcd();
    return value;
}

void TFMTBCDField::SetAsBCD(const TBcd& value) {
    SetData(&value);
}

Currency TFMTBCDField::GetAsCurrency() const {
    TBcd value;
    if (!GetData(&value)) return Currency();
    Currency result;
    // Currency ends near 9.2e14, so a value such as 1e20 is reported as an error and not cut down.
    if (!BCDToCurr(value, result))
        DatabaseError(Format(dbmsg::InvalidBcdValue, {BcdToStr(value), GetDisplayName()}));
    return result;
}

void TFMTBCDField::SetAsCurrency(Currency value) {
    TBcd bcd;
    CurrToBCD(value, bcd, 32, 4);
    SetAsBCD(bcd);
}

String TFMTBCDField::GetAsString() const {
    TBcd value;
    if (!GetData(&value)) return String();
    return BcdToStr(value);
}

void TFMTBCDField::SetAsString(const String& value) {
    String text = Trim(value);
    if (text.empty()) {
        Clear();
        return;
    }
    TBcd bcd;
    // Parses straight into a TBcd: a step over double would lose digits beyond about 15.
    if (!TryStrToBcd(text, bcd))
        DatabaseError(Format(dbmsg::InvalidBcdValue, {value, GetDisplayName()}));
    SetAsBCD(bcd);
}

Variant TFMTBCDField::GetAsVariant() const {
    TBcd value;
    if (!GetData(&value)) return Null();
    // The variant holds the BCD value itself, which keeps its digits exact.
    return VarFMTBcdCreate(value);
}

// ---------------------------------------------------------------------------------------
// Dates and times

TDateTimeField::TDateTimeField(TComponent* owner) : TField(owner) {
    SetDataType(ftDateTime);
}

TDateTime TDateTimeField::GetAsDateTime() const {
    TDateTime value = 0;
    // Null reads as 0, which as a TDateTime is also the valid date 1899-12-30. Callers that care
    // have to test for Null.
    return GetData(&value, false) ? value : 0;
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
    SetData(&value, false);
}

void TDateTimeField::GetTextValue(String& text, bool displayText) const {
    TDateTime value = 0;
    if (!GetData(&value, false)) {
        text.clear();
        return;
    }
    // The field's own format counts only for display text, so edit text doesn't change with it.
    const bool ownFormat = displayText && !fDisplayFormat.empty();
    // A value of 1.25 days would lose its whole day as a time of day and show 6 o'clock;
    // DurationText gives 30:00:00, with GetSize() as the number of fraction digits.
    // TTimeField::ParseText can read that form back.
    if (!ownFormat && GetDataType() == ftTime && (value < 0 || value >= 1)) {
        // A time of day has no form for this: the server's own, hours beyond 23 and a sign.
        text = DurationText(value, GetSize());
        return;
    }
    // Without its own format the field picks one by data type, so a date shows no time and a time
    // no date.
    StringView format;
    if (ownFormat)
        format = fDisplayFormat;
    else if (GetDataType() == ftDate)
        format = u"ddddd";
    else if (GetDataType() == ftTime)
        format = u"tt";
    else
        format = u"c";
    text = FormatDateTime(format, value);
}

String TDateTimeField::GetAsString() const {
    String text;
    GetTextValue(text, false);
    return text;
}

// The step that subclasses replace with a parser for their type. SetAsString keeps the shared
// part: trimming, blank text as Null and the error.
bool TDateTimeField::ParseText(const String& text, TDateTime& value) const {
    return TryStrToDateTime(text, value);
}

void TDateTimeField::SetAsString(const String& value) {
    String text = Trim(value);
    if (text.empty()) {
        Clear();
        return;
    }
    TDateTime parsed;
    if (!ParseText(text, parsed))
        DatabaseError(Format(dbmsg::InvalidDateValue, {value, GetDisplayName()}));
    SetAsDateTime(parsed);
}

TSQLTimeStamp TDateTimeField::GetAsSQLTimeStamp() const {
    TDateTime value = 0;
    // Returns the null timestamp at once; converting the 0 of GetAsDateTime would give a real date
    // in 1899.
    if (!GetData(&value, false)) return NullSQLTimeStamp;
    return DateTimeToSQLTimeStamp(value);
}

void TDateTimeField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
    SetAsDateTime(SQLTimeStampToDateTime(value));
}

Variant TDateTimeField::GetAsVariant() const {
    TDateTime value = 0;
    if (!GetData(&value, false)) return Null();
    // FromDateTime marks the value as a date; a plain Variant of the double would hold just a
    // number.
    return Variant::FromDateTime(value);
}

TDateField::TDateField(TComponent* owner) : TDateTimeField(owner) {
    SetDataType(ftDate);
}

bool TDateField::ParseText(const String& text, TDateTime& value) const {
    return TryStrToDate(text, value);
}

TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner) {
    SetDataType(ftTime);
}

bool TTimeField::ParseText(const String& text, TDateTime& value) const {
    // The ordinary time parser goes first, and text it refuses gets a second try as a duration.
    // There 30:00:00 becomes 1.25, that is 30 hours over 24.
    return TryStrToTime(text, value) || TryDurationText(text, value);
}

TSQLTimeStampField::TSQLTimeStampField(TComponent* owner) : TField(owner) {
    SetDataType(ftTimeStamp);
}

TSQLTimeStamp TSQLTimeStampField::GetAsSQLTimeStamp() const {
    TSQLTimeStamp value;
    if (!GetData(&value)) return NullSQLTimeStamp;
    return value;
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
    SetData(&value);
}

TDateTime TSQLTimeStampField::GetAsDateTime() const {
    TSQLTimeStamp value;
    if (!GetData(&value)) return 0;
    return SQLTimeStampToDateTime(value);
}

void TSQLTimeStampField::SetAsDateTime(TDateTime value) {
    SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(value));
}

void TSQLTimeStampField::GetTextValue(String& text, bool displayText) const {
    TSQLTimeStamp value;
    if (!GetData(&value)) {
        text.clear();
        return;
    }
    // The display format is used for display text only; other text is made with an empty format,
    // so GetAsString doesn't depend on that setting.
    text = SQLTimeStampToStr(displayText ? StringView(fDisplayFormat) : StringView(), value);
}

String TSQLTimeStampField::GetAsString() const {
    String text;
    GetTextValue(text, false);
    return text;
}

void TSQLTimeStampField::SetAsString(const String& value) {
    String text = Trim(value);
    if (text.empty()) {
        Clear();
        return;
    }
    TSQLTimeStamp parsed;
    if (!TryStrToSQLTimeStamp(text, parsed))
        DatabaseError(Format(dbmsg::InvalidDateValue, {value, GetDisplayName()}));
    SetAsSQLTimeStamp(parsed);
}

Variant TSQLTimeStampField::GetAsVariant() const {
    TSQLTimeStamp value;
    if (!GetData(&value)) return Null();
    // The variant carries the timestamp itself, with no conversion to a TDateTime.
    return VarSQLTimeStampCreate(value);
}

TSQLTimeStampOffsetField::TSQLTimeStampOffsetField(TComponent* owner) : TField(owner) {
    SetDataType(ftTimeStampOffset);
}

TSQLTimeStampOffset TSQLTimeStampOffsetField::GetAsSQLTimeStampOffset() const {
    TSQLTimeStampOffset value;
    if (!GetData(&value)) return NullSQLTimeStampOffset;
    return value;
}

void TSQLTimeStampOffsetField::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& value) {
    SetData(&value);
}

TSQLTimeStamp TSQLTimeStampOffsetField::GetAsSQLTimeStamp() const {
    // A Null is passed on as NullSQLTimeStampOffset and converted like other values, whereas
    // GetAsDateTime stops at a Null and returns 0.
    return SQLTimeStampOffsetToSQLTimeStamp(GetAsSQLTimeStampOffset());
}

TDateTime TSQLTimeStampOffsetField::GetAsDateTime() const {
    TSQLTimeStampOffset value;
    if (!GetData(&value)) return 0;
    return SQLTimeStampOffsetToDateTime(value);
}

void TSQLTimeStampOffsetField::SetAsDateTime(TDateTime value) {
    SetAsSQLTimeStampOffset(DateTimeToSQLTimeStampOffset(value));
}

String TSQLTimeStampOffsetField::GetAsString() const {
    TSQLTimeStampOffset value;
    if (!GetData(&value)) return String();
    return SQLTimeStampOffsetToStr(StringView(), value);
}

Variant TSQLTimeStampOffsetField::GetAsVariant() const {
    TSQLTimeStampOffset value;
    if (!GetData(&value)) return Null();
    return VarSQLTimeStampOffsetCreate(value);
}

// ---------------------------------------------------------------------------------------
// Binary fields

TBinaryField::TBinaryField(TComponent* owner) : TField(owner) {}

void TBinaryField::CheckTypeSize(int value) const {
    if (value < 0 || value > kMaxFieldSize) DatabaseError(u"Invalid field size");
}

String TBinaryField::GetAsString() const {
    std::vector<uint8_t> bytes = GetAsBytes();
    // Each byte becomes one character of the same number, with no code page: E9 gives U+00E9. Zero
    // bytes are kept too.
    return String(bytes.begin(), bytes.end());
}

void TBinaryField::SetAsString(const String& value) {
    std::vector<uint8_t> bytes;
    bytes.reserve(value.size());
    // Keeps the low 8 bits, which undoes GetAsString for characters up to U+00FF. A character
    // above that loses its high part: U+20AC is stored as AC.
    for (char16_t c : value) bytes.push_back(static_cast<uint8_t>(c));
    SetAsBytes(bytes);
}

Variant TBinaryField::GetAsVariant() const {
    if (GetIsNull()) return Null();
    std::vector<uint8_t> bytes = GetAsBytes();
    return VarArrayOfBytes(bytes.data(), bytes.size());
}

TBytesField::TBytesField(TComponent* owner) : TBinaryField(owner) {
    SetDataType(ftBytes);
    SetSize(16);
}

std::vector<uint8_t> TBytesField::GetAsBytes() const {
    // A value of fixed length: the result has GetSize() bytes unless the field is Null, which
    // gives an empty vector.
    std::vector<uint8_t> buffer(GetSize());
    if (!GetData(buffer.data())) return {};
    return buffer;
}

void TBytesField::SetAsBytes(const std::vector<uint8_t>& value) {
    // A value that is too long is refused, not cut as in the string fields. Shorter ones are
    // accepted and fill the front of the buffer.
    if (static_cast<int>(value.size()) > GetSize())
        DatabaseError(Format(u"Value of %d bytes does not fit field '%s' of %d bytes",
                             {static_cast<int>(value.size()), GetDisplayName(), GetSize()}));
    TScratchBuffer buffer{size_t(GetSize())};
    std::copy(value.begin(), value.end(), static_cast<uint8_t*>(buffer.Data()));
    SetData(buffer.Data());
}

TVarBytesField::TVarBytesField(TComponent* owner) : TBinaryField(owner) {
    SetDataType(ftVarBytes);
    SetSize(16);
}

std::vector<uint8_t> TVarBytesField::GetAsBytes() const {
    // The record holds a two-byte length and then the data, so three bytes are stored as the
    // number 3 followed by them. GetDataSize() is the room for the whole, while GetSize() limits
    // the data alone.
    std::vector<uint8_t> buffer(GetDataSize(), 0);
    if (!GetData(buffer.data())) return {};
    uint16_t length;
    std::memcpy(&length, buffer.data(), 2);
    // The length comes from the record; never read past the field's bytes.
    size_t count = std::min<size_t>(length, GetSize());
    // Skips the two length bytes; a count of 3 returns the bytes at positions 2 to 4.
    return std::vector<uint8_t>(buffer.begin() + 2, buffer.begin() + 2 + count);
}

void TVarBytesField::SetAsBytes(const std::vector<uint8_t>& value) {
    // The second test protects the length prefix, which is 16 bits wide: 65,536 would be written
    // as 0.
    if (static_cast<int>(value.size()) > GetSize() || value.size() > UINT16_MAX)
        DatabaseError(Format(u"Value of %d bytes does not fit field '%s' of %d bytes",
                             {static_cast<int>(value.size()), GetDisplayName(), GetSize()}));
    TScratchBuffer buffer{size_t(GetDataSize())};
    auto* bytes = static_cast<uint8_t*>(buffer.Data());
    uint16_t length = static_cast<uint16_t>(value.size());
    std::memcpy(bytes, &length, 2);
    std::copy(value.begin(), value.end(), bytes + 2);
    SetData(bytes);
}

// ---------------------------------------------------------------------------------------
// BLOB fields

TBlobField::TBlobField(TComponent* owner) : TField(owner) {
    SetDataType(ftBlob);
}

void TBlobField::SetBlobType(TFieldType value) {
    // Only BLOB types are let in, because the accessors of this class read and write through the
    // dataset's BLOB calls.
    if (!IsBlobFieldType(value))
        DatabaseError(u"Invalid BLOB type for field '" + GetDisplayName() + u"'");
    SetDataType(value);
}

std::vector<uint8_t> TBlobField::GetAsBytes() const {
    return ReadWholeBlob<std::vector<uint8_t>>(*this, HoldsUtf16());
}

void TBlobField::SetAsBytes(const std::vector<uint8_t>& value) {
    TDataSet* dataSet = GetDataSet();
    if (!dataSet) DatabaseErrorFmt(dbmsg::DataSetMissing, GetDisplayName());
    StreamPtr stream(dataSet->CreateBlobStream(this, bmWrite));
    if (!stream) return;
    // Gives the zero-byte write a valid address, as data() of an empty vector may be null.
    const uint8_t none = 0;
    // An empty value is written as such: empty stays empty, only Clear makes a Null.
    if (value.empty())
        stream->Write(&none, 0);
    else
        stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
}

// False means only that this way yielded nothing, for a Null as well; ReadWholeBlob then goes on
// to the dataset.
bool TBlobField::ReadPlannedValue(bool utf16, TBlobValueTarget& target) const {
    const uint8_t* record = PlannedRecord();
    const TFieldReadPlan& plan = ReadPlan();
    // The tests run in this order because the indicator can be read only once a record is known to
    // exist.
    if (record == nullptr || plan.ReadBlob == nullptr || record[plan.IndicatorOffset] == 1)
        return false;
    const void* handle;
    // The slot holds a handle to the BLOB, not its content. It is copied out with memcpy, as the
    // slot need not be aligned for a pointer.
    std::memcpy(&handle, record + plan.ValueOffset, sizeof handle);
    return plan.ReadBlob(handle, utf16, target);
}

int64_t TBlobField::GetBlobSize() const {
    TDataSet* dataSet = GetDataSet();
    if (!dataSet) return 0;
    StreamPtr stream(dataSet->CreateBlobStream(const_cast<TBlobField*>(this), bmRead));
    // Asks the stream for its size without reading the content. A missing dataset or stream counts
    // as 0.
    return stream ? stream->Size() : 0;
}

void TBlobField::LoadFromStream(TStream* source) {
    TDataSet* dataSet = GetDataSet();
    if (!dataSet) DatabaseErrorFmt(dbmsg::DataSetMissing, GetDisplayName());
    StreamPtr stream(dataSet->CreateBlobStream(this, bmWrite));
    if (stream) stream->CopyFrom(source, 0);
}

void TBlobField::SaveToStream(TStream* dest) const {
    std::vector<uint8_t> bytes = GetAsBytes();
    // The whole value is in memory by now; an empty or Null one writes nothing to `dest`.
    if (!bytes.empty()) dest->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

AnsiString TBlobField::GetAsAnsiString() const {
    return ReadWholeBlob<AnsiString>(*this, HoldsUtf16());
}

void TBlobField::SetAsAnsiString(const AnsiString& value) {
    SetAsBytes(std::vector<uint8_t>(value.begin(), value.end()));
}

String TBlobField::GetAsString() const {
    // Memo types use the dataset's code page, other BLOBs the system's. SetAsString must choose in
    // the same way, or text would not read back as it was written.
    return CodePageToUnicode(GetAsAnsiString(),
                             IsMemoType(GetDataType()) ? TextCodePageOf(*this) : GetACP());
}

void TBlobField::SetAsString(const String& value) {
    SetAsAnsiString(
        UnicodeToCodePage(value, IsMemoType(GetDataType()) ? TextCodePageOf(*this) : GetACP()));
}

Variant TBlobField::GetAsVariant() const {
    if (GetIsNull()) return Null();
    // Text types give a string, all others an array of bytes. Null is settled before, as both
    // forms would otherwise come out empty.
    switch (GetDataType()) {
        case ftMemo:
        case ftFmtMemo:
        case ftOraClob:
        case ftWideMemo:
            return Variant(GetAsString());
        default: {
            std::vector<uint8_t> bytes = GetAsBytes();
            return VarArrayOfBytes(bytes.data(), bytes.size());
        }
    }
}

void TBlobField::SetAsVariant(const Variant& value) {
    // A number or a date goes in as its text: a memo detail linked to an integer master key
    // takes the key this way.
    if (VarIsStr(value) || VarIsNumeric(value) || value.Type() == varDate) {
        SetAsString(value.AsString());
        return;
    }
    TField::SetAsVariant(value);
}

// Display text is a marker and never the content: the type name in parentheses, in capitals if
// there is a value. For a type named Memo that is (MEMO), or (Memo) when Null.
void TBlobField::GetTextValue(String& text, bool displayText) const {
    if (!displayText) {
        text = GetAsString();
        return;
    }
    String kind = FieldTypeName(GetDataType());
    text = u"(" + (GetIsNull() ? kind : UpperCase(kind)) + u")";
}

TMemoField::TMemoField(TComponent* owner) : TBlobField(owner) {
    SetDataType(ftMemo);
}

TWideMemoField::TWideMemoField(TComponent* owner) : TBlobField(owner) {
    SetDataType(ftWideMemo);
}

String TWideMemoField::GetAsString() const {
    // Asks for UTF-16 and reads straight into a String, so no code page is involved.
    return ReadWholeBlob<String>(*this, true);
}

void TWideMemoField::SetAsString(const String& value) {
    // Two bytes for each unit and no terminator: a text of two characters is stored as 4 bytes.
    std::vector<uint8_t> bytes(value.size() * 2);
    if (!bytes.empty()) std::memcpy(bytes.data(), value.data(), bytes.size());
    SetAsBytes(bytes);
}

Variant TWideMemoField::GetAsVariant() const {
    if (GetIsNull()) return Null();
    return Variant(GetAsString());
}

TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner) {
    SetDataType(ftGraphic);
}

// ---------------------------------------------------------------------------------------
// Variant and object fields

TVariantField::TVariantField(TComponent* owner) : TField(owner) {
    SetDataType(ftVariant);
}

Variant TVariantField::GetAsVariant() const {
    Variant value;
    if (!GetData(&value)) return Null();
    return value;
}

void TVariantField::SetAsVariant(const Variant& value) {
    // An empty variant and a Null one both clear the field, so either reads back as Null.
    if (value.IsNull() || value.IsEmpty()) {
        Clear();
        return;
    }
    SetData(&value);
}

// The child list starts out empty of any dataset link. The data type set here is a default: this
// constructor runs before those of TArrayField and TDataSetField, which then set their own.
TObjectField::TObjectField(TComponent* owner)
    : TField(owner), FFields(std::make_unique<TFields>(nullptr)) {
    SetDataType(ftADT);
}

// Defined here and not in the class, as the unique_ptr needs the complete TFields type to delete
// the child list.
TObjectField::~TObjectField() = default;

}  // namespace platform
