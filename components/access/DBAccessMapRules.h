#pragma once

// The text form of user map rules: "[price] -> Float; Varchar(1..10) -> String(20), '0.00',
// IgnoreErrors". A reader turns a text into rule values one rule at a time, with no
// collection involved, so that a rule collection adds each as it comes and a test or a fuzz
// target reads texts on their own.

#include <cstdint>

#include "foundation/CRParser.h"
#include "platform/DataSetTypes.h"
#include "platform/Text.h"

namespace dal {

inline constexpr const char16_t* SUnexpectedEndOfMapRule =
    u"Unexpected end of data type map rule expression";
inline constexpr const char16_t* SExpectedInsteadInMapRule =
    u"Expected \"%s\" instead of \"%s\" in data type map rule expression";
inline constexpr const char16_t* SInvalidMapRule = u"Invalid data type map rule expression";

// The values of one rule as the text gives them; -1 is an open bound or an unset size.
struct TMapRuleText {
    String FieldName;
    uint16_t DBType = 0;
    int32_t DBLengthMin = -1;
    int32_t DBLengthMax = -1;
    int32_t DBScaleMin = -1;
    int32_t DBScaleMax = -1;
    platform::TFieldType FieldType = platform::ftUnknown;
    int32_t FieldLength = -1;
    int32_t FieldScale = -1;
    bool IgnoreErrors = false;
    String Format;
};

class TMapRuleTextReader {
public:
    explicit TMapRuleTextReader(const String& text);

    // Reads the next rule: false at the end of the text. A faulty rule raises
    // EInvalidMapRuleExpression; an unknown server or field type name raises the registry's
    // error for it.
    bool Next(TMapRuleText& rule);

private:
    // The next token's code; blanks and comments are stepped over with skipBlanks.
    int Read(bool skipBlanks);
    bool IsSymbol(int code, const char16_t* symbol) const;
    bool AtRuleEnd(int code) const;
    // Reads the symbol or raises the fitting error.
    void Expect(const char16_t* symbol);
    // An integer or ANY (-1).
    int32_t ReadBound();
    // min ".." max, after "(".
    void ReadRange(int32_t& low, int32_t& high);
    [[noreturn]] void RaiseExpected(const String& expected) const;
    [[noreturn]] void RaiseUnexpectedEnd() const;

    TParser fLexer;
    int fCode = tokEnd;
};

}  // namespace dal
