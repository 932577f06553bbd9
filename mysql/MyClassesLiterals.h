#pragma once

// Values written into SQL text as MySQL literals: the one place where parameter values of
// commands, generated statements, the loader and the dump writer become SQL. The routines
// read two settings of their connection, given as a TMyLiteralSettings.

#include <cstdint>

#include "foundation/CLRClasses.h"
#include "platform/DateUtils.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

// MySQL's zero date (0000-00-00) as the system holds it when a zero date is not read as
// Null: 0100-01-01.
constexpr platform::TDateTime MyZeroDate = -657434.0;

// What the literal writer reads of its connection.
struct TMyLiteralSettings {
    // The session accepts backslash escapes (sql_mode without NO_BACKSLASH_ESCAPES).
    bool FNeedBackslashes = true;
    // The character set of the session ("gbk", "utf8mb4", ...); not owned, the connection's.
    platform::StringView FUsedCharset;

    // Whether the session speaks UTF-8: UTF-16 text then goes as UTF-8 also in 8-bit mode,
    // where the code page would lose every letter it lacks.
    bool SessionIsUtf8() const {
        return FUsedCharset == u"utf8" || FUsedCharset == u"utf8mb3" || FUsedCharset == u"utf8mb4";
    }
};

// "'" + the escaped bytes + "'". With backslash escapes: NUL, LF, CR, ^Z, '"', "'" and "\"
// get a backslash escape; under a far-east code page a lead byte of a "gbk" or "euckr"
// session is escaped too, so that the server never pairs it with a following quote or
// backslash. Without them only "'" is doubled. A length below 0 or beyond the text raises
// EArgumentOutOfRangeException.
AnsiString EscapeAndQuoteStr(const TMyLiteralSettings& settings, const char* data, int length);
AnsiString EscapeAndQuoteStr(const TMyLiteralSettings& settings, const AnsiString& value,
                             int length);
// The same on UTF-16 code units, without the lead-byte rule.
WideString EscapeAndQuoteWideStr(const TMyLiteralSettings& settings, const char16_t* data,
                                 int length);
WideString EscapeAndQuoteWideStr(const TMyLiteralSettings& settings, const WideString& value,
                                 int length);

// A number's text with "." as the decimal point whatever the locale: a single or double as
// the shortest text that reads back as the same double, a currency through CurrToStr,
// anything else through the variant's text. A text must hold a number; NaN and infinities
// have no MySQL literal (EConvertError).
String NumberToSQLText(const platform::Variant& value);

// The quoted, escaped literal of a string, byte array or BLOB variant (a BLOB as its
// TSharedObject reference). Text goes as UTF-8 with useUtf8, else in the ANSI code page;
// byte arrays and the compressed stored form are never converted. With compressBlob a BLOB
// of more than 50 bytes is written in its compressed stored form.
AnsiString QuotedValueText(const TMyLiteralSettings& settings, const platform::Variant& value,
                           bool useUtf8, bool compressBlob);

// Appends the MySQL literal of a value of the internal data type: NULL (isNull or a Null
// variant), a quoted text or date, or a bare number; a text is never left bare, whatever
// the type. The integer types write the value as an integer, a text that is no number
// raising the variant's conversion error; a dtSingle is written as the double of the single. An
// 8-bit builder receives the bytes (UTF-8 with useUnicode, else the ANSI code page), a UTF-16
// builder the same characters, except that bytes of the byte types go into it as a hexadecimal
// literal, which no later encoding of the text can change.
void AppendValueToSQL(const TMyLiteralSettings& settings, AnsiStringBuilder& builder,
                      uint16_t dataType, const platform::Variant& value, bool isNull,
                      bool useUnicode, bool compressBlob);
void AppendValueToSQL(const TMyLiteralSettings& settings, WideStringBuilder& builder,
                      uint16_t dataType, const platform::Variant& value, bool isNull,
                      bool useUnicode, bool compressBlob);

// The text of the last date a column's writer wrote, YYYY-MM-DD.
struct TMyDayText {
    int32_t FDayNumber = 0;  // days since 0001-01-01, that day 1; 0: none yet
    char FText[10] = {};
};

// The literal writer of one placeholder through a batch of rows: the connection's settings are
// taken once for the batch, not per value, and every literal is AppendValueToSQL's. The kind of
// value the column holds (an integer, a decimal, a date, a date and time, or text sent as UTF-8)
// is decided once, from the data type and the first value that is not NULL; the 8-bit builder
// gets the values of that variant type written without the general dispatch, every other value
// through it.
class TMyColumnLiteralWriter {
public:
    TMyColumnLiteralWriter(const TMyLiteralSettings& settings, uint16_t dataType, bool useUnicode,
                           bool compressBlob);

    void Append(AnsiStringBuilder& builder, const platform::Variant& value, bool isNull) const;
    void Append(WideStringBuilder& builder, const platform::Variant& value, bool isNull) const;

private:
    enum class TUsualValue : uint8_t {
        Undecided,
        None,
        Integer,
        Decimal,
        Date,
        DateTime,
        Utf8Text
    };
    // No variant has this type: nothing takes the usual value's way before it is decided.
    static constexpr platform::TVarType NoUsualType = 0xFFFF;

    void DecideUsualValue(const platform::Variant& first) const;
    // False: the value needs the general path after all (a date out of range, a long text).
    bool AppendUsual(AnsiStringBuilder& builder, const platform::Variant& value) const;

    TMyLiteralSettings fSettings;
    uint16_t fDataType;
    bool fUseUnicode;
    bool fCompressBlob;
    // Decided by the first value that is not NULL; a cache, not a part of the writer's state.
    mutable TUsualValue fUsual = TUsualValue::Undecided;
    mutable platform::TVarType fUsualType = NoUsualType;
    mutable TMyDayText fDay;
};

}  // namespace dal
