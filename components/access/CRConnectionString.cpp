/*
 * Converts between a connection string such as "Pooling=True;Max Pool Size=50" and typed settings
 * that live outside the builder, behind its get and set callbacks. Reading splits the text into
 * name and value pairs, matches each name against a table of keys and passes the converted value
 * to the set callback. Writing walks the same table and emits the values that differ from their
 * defaults, quoted where the splitter would otherwise misread them. The table must be filled
 * before either direction is used. Assigning a text first resets settings to their defaults, and a
 * failure applies the previous text again.
 */
#include "components/access/CRConnectionString.h"

#include <algorithm>

#include "foundation/CRParser.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::Variant;

namespace {

constexpr char16_t DoubleQuote = u'"';

// A token of the text, as the pair splitter sees it.
enum class Piece { Text, Equals, Separator };

// Text keeps the lexem as it was read, because names and values are glued back together from these
// pieces.
struct Token {
    Piece Kind;
    String Text;
};

std::vector<Token> Tokenize(StringView text) {
    TParser parser{String(platform::Trim(text))};
    // Blanks must come through as tokens: without them "Max Pool Size" would be glued together as
    // "MaxPoolSize", and a value would lose its inner blanks.
    parser.SetOmitBlank(false);
    parser.SetOmitComment(false);
    parser.SetOmitKeywords(true);
    parser.SetUppered(false);
    // A quoted value arrives as one lexem with its quotes still on, so a ';' or '=' inside it does
    // not match the single-character tests below.
    parser.SetQuotedString(true);
    std::vector<Token> tokens;
    for (int code = parser.GetNextToken(); code != tokEnd; code = parser.GetNextToken()) {
        const String& lexem = parser.GetLexem();
        // Inline comments are dropped; a block comment stays part of the text.
        if (code == tokComment && lexem.starts_with(u"//")) continue;
        if (lexem == u"=")
            tokens.push_back({Piece::Equals, lexem});
        else if (lexem == u";")
            tokens.push_back({Piece::Separator, lexem});
        else
            tokens.push_back({Piece::Text, lexem});
    }
    return tokens;
}

// Needs a value of at least two characters that starts and ends with a quote. Each doubled quote
// inside becomes one: "a""b" loses its outer quotes, then the second of the inner pair is skipped,
// which leaves a"b.
String Unquote(const String& value) {
    String inner = value.substr(1, value.size() - 2);
    String result;
    result.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        result += inner[i];
        if (inner[i] == DoubleQuote && i + 1 < inner.size() && inner[i + 1] == DoubleQuote) ++i;
    }
    return result;
}

}  // namespace

// Returns the pairs in text order with names and values trimmed; names are not checked against any
// key table here. Each pass of the loop consumes at least one token, so it ends on any input.
TConnectionStringPairs ParseConnectionString(StringView text, bool allowDuplicate) {
    const std::vector<Token> tokens = Tokenize(text);
    TConnectionStringPairs pairs;
    size_t i = 0;
    while (i < tokens.size()) {
        String key;
        while (i < tokens.size() && tokens[i].Kind == Piece::Text) key += tokens[i++].Text;
        const bool hasEquals = i < tokens.size() && tokens[i].Kind == Piece::Equals;
        key = platform::Trim(key);
        if (key.empty()) {
            // An '=' with no name before it, as in "=5", is an error, while an empty stretch
            // between separators is skipped.
            if (hasEquals) throw EConnectionStringError(String(SConnectionParameterNameMissing));
            ++i;  // two separators in a row
            continue;
        }
        if (i < tokens.size()) ++i;
        // The value runs up to the next separator and may itself contain '=': "a=b=c" gives the
        // name "a" and the value "b=c".
        String value;
        while (i < tokens.size() && tokens[i].Kind != Piece::Separator) value += tokens[i++].Text;
        if (i < tokens.size()) ++i;
        value = platform::Trim(value);
        bool quoted = false;
        // The size test keeps a lone quote character, which is both front and back, from being
        // unquoted.
        if (value.size() >= 2 && value.front() == DoubleQuote && value.back() == DoubleQuote) {
            // Blanks inside the quotes belong to the value.
            value = Unquote(value);
            quoted = true;
        }
        // Names are compared as written, ignoring case. Two synonyms of one key, such as
        // "MaxPoolSize" and "Max Pool Size", therefore pass this test; ReadParams applies both in
        // text order and the later one stays.
        if (!allowDuplicate) {
            for (const TConnectionStringPair& pair : pairs)
                if (platform::AnsiSameText(pair.Name, key))
                    throw EConnectionStringError(
                        platform::Format(SConnectionParameterAddedTwice, {key}));
        }
        pairs.push_back({std::move(key), std::move(value), quoted});
    }
    return pairs;
}

// The counterpart of Unquote: a value is wrapped, and its quotes doubled, when it holds something
// the splitter would cut, trim or drop. "//" counts because Tokenize discards inline comments. An
// '=' or an inner blank needs no quotes, since the splitter keeps both inside a value.
String QuoteConnectionStringValue(StringView value) {
    const bool needsQuotes =
        !value.empty() &&
        (value.front() <= u' ' || value.back() <= u' ' ||
         value.find_first_of(u";\"'") != StringView::npos ||
         value.find(u"//") != StringView::npos || value.find(u"/*") != StringView::npos ||
         std::any_of(value.begin(), value.end(), [](char16_t ch) { return ch < u' '; }));
    if (!needsQuotes) return String(value);
    String result(1, DoubleQuote);
    for (char16_t ch : value) {
        result += ch;
        if (ch == DoubleQuote) result += DoubleQuote;
    }
    result += DoubleQuote;
    return result;
}

// ---------------------------------------------------------------------------------------
// One key

TConnectionStringParam::TConnectionStringParam(TConnectionStringParamPriotity priority,
                                               const String& name,
                                               const std::vector<String>& supportedNames,
                                               int32_t code, uint16_t dataType,
                                               const Variant& defaultValue,
                                               const std::vector<Variant>& skipValues,
                                               const std::vector<String>& enumNames)
    : FPriority(priority),
      FName(name),
      FNameUpper(platform::AnsiUpperCase(name)),
      FSupportedNames(supportedNames),
      FCode(code),
      FDataType(dataType),
      FDefaultValue(defaultValue),
      FSkipValues(skipValues),
      FEnumNames(enumNames) {
    for (const String& synonym : FSupportedNames)
        FSupportedNamesUpper.push_back(platform::AnsiUpperCase(synonym));
}

// The argument must already be upper-cased with AnsiUpperCase, as the stored names are; a
// mixed-case name would not match. Callers convert once and then test many keys.
bool TConnectionStringParam::CheckName(const String& nameUpper) const {
    return nameUpper == FNameUpper ||
           std::find(FSupportedNamesUpper.begin(), FSupportedNamesUpper.end(), nameUpper) !=
               FSupportedNamesUpper.end();
}

// ---------------------------------------------------------------------------------------
// The builder

TConnectionStringBuilder::TConnectionStringBuilder(TGetConnectionStringParamMethod getPropMethod,
                                                   TSetConnectionStringParamMethod setPropMethod)
    : FGetPropMethod(std::move(getPropMethod)), FSetPropMethod(std::move(setPropMethod)) {
    platform::Assert(FGetPropMethod != nullptr && FSetPropMethod != nullptr);
}

TConnectionStringBuilder::~TConnectionStringBuilder() = default;

// The key table is filled here and not in the constructor, because a virtual call made while the
// base is being constructed would not reach the derived class's InitParams.
void TConnectionStringBuilder::AfterConstruction() {
    platform::TObject::AfterConstruction();
    InitParams();
}

// The result points into the key list and is null for an unknown code. It stays valid while keys
// are appended, but not once AddParam replaces the key of that code.
const TConnectionStringParam* TConnectionStringBuilder::FindParamByCode(int32_t code) const {
    for (const auto& param : FParamList)
        if (param->FCode == code) return param.get();
    return nullptr;
}

const TConnectionStringParam* TConnectionStringBuilder::FindParamByName(const String& name) const {
    const String upper = platform::AnsiUpperCase(name);
    for (const auto& param : FParamList)
        if (param->CheckName(upper)) return param.get();
    return nullptr;
}

void TConnectionStringBuilder::AddParam(TConnectionStringParamPriotity priority, const String& name,
                                        const std::vector<String>& supportedNames, int32_t code,
                                        uint16_t dataType, const Variant& defaultValue,
                                        const std::vector<Variant>& skipValues,
                                        const std::vector<String>& enumNames) {
    auto param = std::make_unique<TConnectionStringParam>(
        priority, name, supportedNames, code, dataType, defaultValue, skipValues, enumNames);
    // A key with a code already in the list replaces the old one in its place. A derived class can
    // thus redefine an inherited key, for example with another default, without changing the order
    // in which keys are written.
    for (auto& existing : FParamList) {
        if (existing->FCode == code) {
            existing = std::move(param);
            return;
        }
    }
    FParamList.push_back(std::move(param));
}

Variant TConnectionStringBuilder::GetParamValue(const TConnectionStringParam& param) {
    return FGetPropMethod(param.FCode);
}

void TConnectionStringBuilder::SetParamValue(const TConnectionStringParam& param,
                                             const Variant& value) {
    FSetPropMethod(param.FCode, value);
}

// The value must be neither empty nor Null. A string is returned as it is, whatever the key's
// type; other values must fit the declared type, so an integer 1 is refused for a boolean key.
String TConnectionStringBuilder::ParamToString(const TConnectionStringParam& param,
                                               const Variant& value) const {
    platform::Assert(!value.IsEmpty() && !value.IsNull());
    if (platform::VarIsStr(value)) return platform::VarToStr(value);
    switch (param.FDataType) {
        case cpInteger:
            if (!platform::VarIsOrdinal(value))
                throw EConnectionStringError(String(SCouldNotConvertToOrdinal));
            return platform::IntToStr(value.AsInt64());
        case cpBoolean:
            if (value.Type() != platform::varBoolean)
                throw EConnectionStringError(String(SCouldNotConvertToBoolean));
            return value.AsBoolean() ? u"True" : u"False";
        case cpString:
            return platform::VarToStr(value);
        case cpEnumeration: {
            if (!platform::VarIsOrdinal(value))
                throw EConnectionStringError(String(SCouldNotConvertToEnumeration));
            // The ordinal is an index into the names: with three names 0 to 2 are accepted, and 3
            // or -1 raises the conversion error.
            const int64_t ordinal = value.AsInt64();
            if (ordinal < 0 || ordinal >= int64_t(param.FEnumNames.size()))
                throw EConnectionStringError(String(SCouldNotConvertToEnumeration));
            const String& name = param.FEnumNames[size_t(ordinal)];
            if (!param.FEnumPrefix.empty() && name.starts_with(param.FEnumPrefix))
                return name.substr(param.FEnumPrefix.size());
            return name;
        }
        default:
            platform::AssertionFailed();
    }
}

// Enumeration names match without regard to case, with or without the key's prefix, and give the
// index that ParamToString turns back into a name. Failures of the integer and boolean conversions
// are left to ReadParam, which adds the key's name.
Variant TConnectionStringBuilder::StringToParam(const TConnectionStringParam& param,
                                                const String& text) const {
    switch (param.FDataType) {
        case cpInteger:
            return Variant(platform::StrToInt(text));
        case cpBoolean:
            return Variant(Variant(text).AsBoolean());
        case cpEnumeration: {
            for (size_t i = 0; i < param.FEnumNames.size(); ++i)
                if (platform::SameText(param.FEnumNames[i], text) ||
                    (!param.FEnumPrefix.empty() &&
                     platform::SameText(param.FEnumNames[i], param.FEnumPrefix + text)))
                    return Variant(int(i));
            // A name of no value selects the default.
            return param.FDefaultValue;
        }
        default:
            return Variant(text);
    }
}

// Keys whose default is Null keep their current value, as do hidden keys.
void TConnectionStringBuilder::ResetParams() {
    for (const auto& param : FParamList)
        if (!param->FDefaultValue.IsNull() && !IsHiddenParam(param->FCode))
            SetParamValue(*param, param->FDefaultValue);
}

void TConnectionStringBuilder::ReadParam(const TConnectionStringParam& param, const String& value) {
    try {
        SetParamValue(param, StringToParam(param, value));
    } catch (const EConnectionStringError&) {
        // Errors of this type already carry their final message, so they pass unchanged; the
        // handler below would wrap them a second time if it came first.
        throw;
    } catch (const platform::Exception& e) {
        throw EConnectionStringError(
            platform::Format(SInvalidConnectionParameterValue, {param.FName, value}) + u"\r\n" +
            e.Message());
    }
}

// Applies pairs by descending priority, so a high-priority key is set before a lower one wherever
// it stands in the text; within one priority, text order holds. Matched pairs are erased, and what
// remains in the list are the names no key knows.
void TConnectionStringBuilder::ReadParams(TConnectionStringPairs& list) {
    for (int priority = ppHighest; priority >= ppLowest; --priority) {
        for (auto pair = list.begin(); pair != list.end();) {
            const String upper = platform::AnsiUpperCase(pair->Name);
            const TConnectionStringParam* match = nullptr;
            for (const auto& param : FParamList)
                if (param->FPriority == priority && param->CheckName(upper)) {
                    match = param.get();
                    break;
                }
            if (!match) {
                ++pair;
                continue;
            }
            // A hidden key is recognised and removed without being set, so its presence in a text
            // is not reported as an unknown name.
            if (!IsHiddenParam(match->FCode)) ReadParam(*match, pair->Value);
            pair = list.erase(pair);
        }
    }
}

void TConnectionStringBuilder::ParseAndReadParams(const String& text) {
    TConnectionStringPairs list = ParseConnectionString(text, false);
    ReadParams(list);
    // By now the known keys have been set: "Pooling=True;Foo=1" turns pooling on and then fails on
    // Foo. The caller has to deal with that partial change, as SetConnectionString does.
    if (!list.empty())
        throw EConnectionStringError(
            platform::Format(SConnectionParameterNameUnknown, {list.front().Name}));
}

void TConnectionStringBuilder::WriteParam(String& text, const TConnectionStringParam& param) {
    const Variant value = GetParamValue(param);
    if (value.IsNull() || value.IsEmpty()) return;
    // ParamToString passes strings through untouched, so an empty string in a non-string key would
    // otherwise be written as a name with nothing after the '='.
    if (param.FDataType != cpString && platform::VarIsStr(value) &&
        platform::VarToStr(value).empty())
        return;
    const String s = ParamToString(param, value);
    // Values are compared as text, after conversion. With a default of 100, a Max Pool Size of 100
    // writes nothing and 50 writes "Max Pool Size=50". Skip values count only for keys that have a
    // default.
    if (!param.FDefaultValue.IsNull()) {
        if (s == ParamToString(param, param.FDefaultValue)) return;
        for (const Variant& skip : param.FSkipValues)
            if (s == ParamToString(param, skip)) return;
    }
    if (!text.empty()) text += u';';
    text += param.FName + u"=" + QuoteConnectionStringValue(s);
}

void TConnectionStringBuilder::WriteParams(String& text) {
    for (int priority = ppHighest; priority >= ppLowest; --priority)
        for (const auto& param : FParamList)
            if (param->FPriority == priority && !IsHiddenParam(param->FCode))
                WriteParam(text, *param);
}

String TConnectionStringBuilder::GetConnectionString() {
    String text;
    WriteParams(text);
    return text;
}

void TConnectionStringBuilder::SetConnectionString(const String& value) {
    // Taken before anything is reset, since it is also the text to fall back on. An equal text
    // returns early and calls no setter.
    const String previous = GetConnectionString();
    if (value == previous) return;
    try {
        ResetParams();
        ParseAndReadParams(value);
    } catch (...) {
        // The previous text describes every setting: reading it again restores them.
        try {
            ResetParams();
            ParseAndReadParams(previous);
        } catch (...) {
        }
        // The inner handler has ended, so this rethrows the error of the new text, even when
        // applying the previous one failed too.
        throw;
    }
}

// ---------------------------------------------------------------------------------------
// The keys of every connection

void TCRConnectionStringBuilder::InitParams() {
    // WriteParam leaves defaults out of the text, so changing one here also changes what existing
    // strings that lack the key mean.
    AddParam(ppLow, u"Login Prompt", {u"LoginPrompt"}, cpLoginPrompt, cpBoolean, Variant(true));
    AddParam(ppLow, u"Pooling", {}, cpPooling, cpBoolean, Variant(false));
    AddParam(ppLow, u"Connection LifeTime", {u"ConnectionLifeTime"}, cpConnectionLifetime,
             cpInteger, Variant(0));
    AddParam(ppLow, u"Max Pool Size", {u"MaxPoolSize"}, cpMaxPoolSize, cpInteger, Variant(100));
    AddParam(ppLow, u"Min Pool Size", {u"MinPoolSize"}, cpMinPoolSize, cpInteger, Variant(0));
    AddParam(ppLow, u"Validate Connection", {u"ValidateConnection"}, cpValidateConnection,
             cpBoolean, Variant(false));
    AddParam(ppLow, u"Persist Security Info", {u"PersistSecurityInfo"}, cpPersistSecurityInfo,
             cpString, Variant::Null());
}

bool TCRConnectionStringBuilder::IsHiddenParam(int32_t code) const {
    return code == cpPersistSecurityInfo;
}

}  // namespace dal
