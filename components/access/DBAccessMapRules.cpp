/*
 * Parses data-type map rules from text and adds them to a rule collection. A rule reads "source ->
 * field type" and ends at ";" or the end of the text; the source is a field name in brackets or a
 * database type with optional length and scale ranges, and options may follow the field type.
 * TMapRuleTextReader pulls tokens one at a time, and each call of Next fills one TMapRuleText or
 * throws. The collection's text methods loop over Next, and they and the short forms all end in
 * the full AddRule, where -1 stands for a bound or size that is not given.
 */
#include "components/access/DBAccessMapRules.h"

#include "components/access/DBAccess.h"
#include "components/access/DBAccessFieldTypes.h"
#include "driver/CRDataTypeMap.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::Format;
using platform::TFieldType;

namespace {

constexpr const char16_t* IntegerValueWord = u"Integer value";
constexpr const char16_t* IgnoreErrorsWord = u"IgnoreErrors";
constexpr const char16_t* EndOfRuleWord = u"End of Rule";
constexpr const char16_t* AnyBoundWord = u"ANY";

}  // namespace

// ---------------------------------------------------------------------------------------
// Text reader

TMapRuleTextReader::TMapRuleTextReader(const String& text) : fLexer(text) {
    // Blanks and comments are kept because names are put together from raw tokens; Read drops them
    // on request. Keywords are turned off since the words ANY and IgnoreErrors are tested as
    // identifiers.
    fLexer.SetOmitBlank(false);
    fLexer.SetOmitComment(false);
    fLexer.SetOmitKeywords(true);
}

// Pass true between the parts of a rule and false inside a name, where blanks belong to the text.
int TMapRuleTextReader::Read(bool skipBlanks) {
    do {
        fCode = fLexer.GetNextToken();
    } while (skipBlanks && (fCode == tokBlank || fCode == tokComment));
    return fCode;
}

// The text compared is that of the lexer's current token, so the code passed must come from the
// latest Read; an older code would be paired with the wrong text.
bool TMapRuleTextReader::IsSymbol(int code, const char16_t* symbol) const {
    return (code == tokSymbol || fLexer.IsSymbolCode(code)) && fLexer.GetLexem() == symbol;
}

bool TMapRuleTextReader::AtRuleEnd(int code) const {
    return code == tokEnd || IsSymbol(code, u";");
}

void TMapRuleTextReader::RaiseExpected(const String& expected) const {
    throw EInvalidMapRuleExpression(
        Format(SExpectedInsteadInMapRule, {expected, fLexer.GetLexem()}));
}

void TMapRuleTextReader::RaiseUnexpectedEnd() const {
    throw EInvalidMapRuleExpression(SUnexpectedEndOfMapRule);
}

// The order of the tests picks the message: a rule that stops early reports an unexpected end, a
// word or number in place of the symbol reports an invalid rule, and a different symbol reports
// what was expected and what was found.
void TMapRuleTextReader::Expect(const char16_t* symbol) {
    const int code = Read(true);
    if (IsSymbol(code, symbol)) return;
    if (AtRuleEnd(code)) RaiseUnexpectedEnd();
    if (code != tokSymbol && !fLexer.IsSymbolCode(code))
        throw EInvalidMapRuleExpression(SInvalidMapRule);
    RaiseExpected(symbol);
}

int32_t TMapRuleTextReader::ReadBound() {
    const int code = Read(true);
    if (AtRuleEnd(code)) RaiseUnexpectedEnd();
    const String& lexem = fLexer.GetLexem();
    int value = 0;
    // The numeric limit is -1, the same value that ANY gives, so smaller numbers are refused with
    // the "Integer value" message.
    if (code == tokNumber && platform::TryStrToInt(lexem, value) && value >= -1) return value;
    if (code == tokIdent && platform::UpperCase(lexem) == AnyBoundWord) return -1;
    if (lexem.empty()) throw EInvalidMapRuleExpression(SInvalidMapRule);
    RaiseExpected(IntegerValueWord);
}

// The two dots are read as separate symbols, and blanks may stand around them. "10..ANY" gives low
// 10 and high -1. The order of the bounds is not compared here.
void TMapRuleTextReader::ReadRange(int32_t& low, int32_t& high) {
    low = ReadBound();
    Expect(u".");
    Expect(u".");
    high = ReadBound();
}

bool TMapRuleTextReader::Next(TMapRuleText& rule) {
    // Starts from a fresh rule, so that nothing optional is carried over from the previous one
    // when the caller reuses the same object.
    rule = TMapRuleText();
    int code = Read(true);
    // Only the end of the text at the start of a rule returns false. A ";" after the last rule is
    // therefore harmless, but a ";" with no rule before it falls into the type branch and raises
    // the unexpected end error.
    if (code == tokEnd) return false;

    if (IsSymbol(code, u"[")) {
        // Everything up to "]" belongs to the name, including blanks, comments and ";", so "[a;b]"
        // names the field a;b. Only the end of the text breaks it off.
        for (code = Read(false); !IsSymbol(code, u"]"); code = Read(false)) {
            if (code == tokEnd) RaiseUnexpectedEnd();
            rule.FieldName += fLexer.GetLexem();
        }
        Expect(u"-");
    } else {
        // A server type name may be two words ("Tinyint Unsigned"): the blanks belong to it.
        String typeName;
        // The loop starts with the token already read above and stops at "(" or "-". For "Tinyint
        // Unsigned -> Integer" it collects "Tinyint Unsigned " with the trailing blank and leaves
        // the "-" as the current token.
        for (; !IsSymbol(code, u"(") && !IsSymbol(code, u"-"); code = Read(false)) {
            if (AtRuleEnd(code)) RaiseUnexpectedEnd();
            typeName += fLexer.GetLexem();
        }
        const TDBTypeInfo* info = DBTypeInfos().FindTypeInfo(typeName, 0);
        if (info == nullptr)
            throw EInvalidDBTypeMapping(
                Format(u"Unsupported database type: %s", {platform::Trim(typeName)}));
        rule.DBType = info->GetDBType();
        if (IsSymbol(code, u"(")) {
            ReadRange(rule.DBLengthMin, rule.DBLengthMax);
            code = Read(true);
            if (IsSymbol(code, u",")) {
                ReadRange(rule.DBScaleMin, rule.DBScaleMax);
                code = Read(true);
            }
            if (AtRuleEnd(code)) RaiseUnexpectedEnd();
            if (!IsSymbol(code, u")")) RaiseExpected(u")");
            // After a range the "-" of the arrow is still unread; without one, the loop above
            // already consumed it. Either way only ">" remains for the shared Expect below.
            Expect(u"-");
        }
    }
    Expect(u">");

    String fieldTypeName;
    // A comma stops the name as well, since options may follow a type that has no parentheses.
    for (code = Read(false); !AtRuleEnd(code) && !IsSymbol(code, u"(") && !IsSymbol(code, u",");
         code = Read(false))
        fieldTypeName += fLexer.GetLexem();
    if (platform::Trim(fieldTypeName).empty()) {
        if (AtRuleEnd(code)) RaiseUnexpectedEnd();
        RaiseExpected(u"Field type");
    }
    const TFieldTypeInfo* fieldInfo =
        TDAFieldTypeMap::GetFieldTypeInfos()->FindTypeInfo(fieldTypeName);
    if (fieldInfo == nullptr)
        throw EInvalidFieldTypeMapping(
            Format(SUnsupportedFieldType, {platform::Trim(fieldTypeName)}));
    rule.FieldType = fieldInfo->FieldType();

    // "BCD(10, 2)" sets length 10 and scale 2, while "String(50)" leaves the scale at its default.
    // Whether the field type accepts these sizes is not tested in this method. The last Read moves
    // past ")" so that the code below sees the same position with or without parentheses.
    if (IsSymbol(code, u"(")) {
        rule.FieldLength = ReadBound();
        code = Read(true);
        if (IsSymbol(code, u",")) {
            rule.FieldScale = ReadBound();
            code = Read(true);
        }
        if (AtRuleEnd(code)) RaiseUnexpectedEnd();
        if (!IsSymbol(code, u")")) RaiseExpected(u")");
        code = Read(true);
    }

    // After the comma comes a quoted format, IgnoreErrors, or both in that order. The flag
    // wantsIgnoreErrors records that no other word is acceptable: it is set when the first option
    // is not a string, or when a second comma follows the format. So ", 'x'" passes with just a
    // format, whereas ", 'x', 5" raises the error that names IgnoreErrors.
    if (IsSymbol(code, u",")) {
        code = Read(true);
        if (AtRuleEnd(code)) RaiseUnexpectedEnd();
        bool wantsIgnoreErrors = false;
        if (code == tokString) {
            rule.Format = fLexer.GetLexem();
            code = Read(true);
            if (IsSymbol(code, u",")) {
                code = Read(true);
                if (AtRuleEnd(code)) RaiseUnexpectedEnd();
                wantsIgnoreErrors = true;
            }
        } else {
            wantsIgnoreErrors = true;
        }
        if (code == tokIdent && platform::UpperCase(fLexer.GetLexem()) == u"IGNOREERRORS") {
            rule.IgnoreErrors = true;
            code = Read(true);
        } else if (wantsIgnoreErrors) {
            RaiseExpected(IgnoreErrorsWord);
        }
    }
    // Anything left before ";" or the end is an error, so the next call of Next starts exactly at
    // a new rule.
    if (!AtRuleEnd(code)) RaiseExpected(EndOfRuleWord);
    return true;
}

// ---------------------------------------------------------------------------------------
// Rule collection: short forms and text

TDAMapRule* TDAMapRules::AddDBTypeRule(uint16_t dbType, TFieldType fieldType, bool ignoreErrors,
                                       const String& format) {
    // The database type selects the fields here, so the field name is passed empty. After the
    // field type, a bool argument chooses this overload and an int32_t one chooses an overload
    // with a field length.
    return AddRule(String(), dbType, -1, -1, -1, -1, fieldType, -1, -1, ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddDBTypeRule(uint16_t dbType, TFieldType fieldType, int32_t fieldLength,
                                       bool ignoreErrors, const String& format) {
    return AddRule(String(), dbType, -1, -1, -1, -1, fieldType, fieldLength, -1, ignoreErrors,
                   format);
}

TDAMapRule* TDAMapRules::AddDBTypeRule(uint16_t dbType, TFieldType fieldType, int32_t fieldLength,
                                       int32_t fieldScale, bool ignoreErrors,
                                       const String& format) {
    return AddRule(String(), dbType, -1, -1, -1, -1, fieldType, fieldLength, fieldScale,
                   ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddDBTypeRule(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                       TFieldType fieldType, bool ignoreErrors,
                                       const String& format) {
    // The ranges in this and the following overloads restrict the rule by the database column's
    // length and scale; the field length and scale describe the resulting field.
    return AddRule(String(), dbType, dbLengthMin, dbLengthMax, -1, -1, fieldType, -1, -1,
                   ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddDBTypeRule(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                       TFieldType fieldType, int32_t fieldLength, bool ignoreErrors,
                                       const String& format) {
    return AddRule(String(), dbType, dbLengthMin, dbLengthMax, -1, -1, fieldType, fieldLength, -1,
                   ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddDBTypeRule(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                       int32_t dbScaleMin, int32_t dbScaleMax, TFieldType fieldType,
                                       bool ignoreErrors, const String& format) {
    return AddRule(String(), dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, fieldType,
                   -1, -1, ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddDBTypeRule(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                       int32_t dbScaleMin, int32_t dbScaleMax, TFieldType fieldType,
                                       int32_t fieldLength, int32_t fieldScale, bool ignoreErrors,
                                       const String& format) {
    return AddRule(String(), dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, fieldType,
                   fieldLength, fieldScale, ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddFieldNameRule(const String& fieldName, TFieldType fieldType,
                                          bool ignoreErrors, const String& format) {
    // The reverse of the type rules: the field name selects, and the database type is passed as 0
    // with its ranges left open.
    return AddRule(fieldName, 0, -1, -1, -1, -1, fieldType, -1, -1, ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddFieldNameRule(const String& fieldName, TFieldType fieldType,
                                          int32_t fieldLength, bool ignoreErrors,
                                          const String& format) {
    return AddRule(fieldName, 0, -1, -1, -1, -1, fieldType, fieldLength, -1, ignoreErrors, format);
}

TDAMapRule* TDAMapRules::AddFieldNameRule(const String& fieldName, TFieldType fieldType,
                                          int32_t fieldLength, int32_t fieldScale,
                                          bool ignoreErrors, const String& format) {
    return AddRule(fieldName, 0, -1, -1, -1, -1, fieldType, fieldLength, fieldScale, ignoreErrors,
                   format);
}

TDAMapRule* TDAMapRules::AddRule(const String& ruleText) {
    TMapRuleTextReader reader(ruleText);
    TMapRuleText rule;
    // Returns null when the text holds only blanks or comments. Just the first rule is read, so
    // text after its ";" is not looked at; AddRules takes several.
    if (!reader.Next(rule)) return nullptr;
    return AddRule(rule.FieldName, rule.DBType, rule.DBLengthMin, rule.DBLengthMax, rule.DBScaleMin,
                   rule.DBScaleMax, rule.FieldType, rule.FieldLength, rule.FieldScale,
                   rule.IgnoreErrors, rule.Format);
}

void TDAMapRules::AddRules(const String& rulesText) {
    TMapRuleTextReader reader(rulesText);
    TMapRuleText rule;
    // Each rule is added as soon as it is read. If the third rule of a text is malformed, the
    // exception leaves the first two in the collection.
    while (reader.Next(rule))
        AddRule(rule.FieldName, rule.DBType, rule.DBLengthMin, rule.DBLengthMax, rule.DBScaleMin,
                rule.DBScaleMax, rule.FieldType, rule.FieldLength, rule.FieldScale,
                rule.IgnoreErrors, rule.Format);
}

}  // namespace dal
