/*
 * Finds &name references in SQL text and either collects them into the macro list or replaces them
 * by the macros' values. Scan and Expand share one path: a quick search for the macro character,
 * then tokenising, then WalkReferences, which hands plain text and references to callbacks. The
 * parser class decides which tokens may start or name a reference, so it has to be set before
 * either runs. Value and state changes go through the setters to TMacros::Update and on to the
 * owner's handler. The remaining code stores macros through a filer and reads an older binary
 * layout.
 */
#include "components/access/DBAccessMacros.h"

#include <memory>
#include <vector>

#include "platform/DataSetTypes.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using namespace platform;

namespace {

// Whether the text holds the macro character. Statements run to megabytes and most hold
// none: the text is looked at in blocks that the compiler compares at once.
bool HasMacroChar(StringView text) {
    constexpr size_t Block = 16;
    size_t i = 0;
    for (; i + Block <= text.size(); i += Block) {
        bool found = false;
        // The inner loop has no early exit on purpose: a fixed count of 16 without branches is
        // what lets the compiler compare the block at once.
        for (size_t k = 0; k < Block; ++k) found |= text[i + k] == MacroChar;
        if (found) return true;
    }
    // Checks the tail shorter than a block: for 35 characters the blocks cover 0 to 31 and this
    // loop covers 32 to 34.
    for (; i < text.size(); ++i)
        if (text[i] == MacroChar) return true;
    return false;
}

// Values of the legacy "Data" entry longer than this were never stored in full.
constexpr int LegacyMaxValueLength = 1000;
// The legacy entry's format flag that adds the Active byte to every record.
constexpr uint8_t LegacyFlagWithActive = 'd';

struct Token {
    int code;
    String text;
};

// Every token of the text, blanks and comments included, so that their texts put together
// give the text back; with `quotedStrings` literals keep their quotes.
std::vector<Token> Tokenize(const TSQLParserClass* parserClass, const String& sql,
                            bool quotedStrings) {
    std::unique_ptr<TSQLParser> parser(parserClass->Create(sql));
    // Blanks and comments must come back as tokens and case must be kept, or Expand would change
    // parts of the statement that hold no macro.
    parser->SetOmitBlank(false);
    parser->SetOmitComment(false);
    parser->SetUppered(false);
    parser->SetQuotedString(quotedStrings);
    std::vector<Token> tokens;
    String lexem;
    for (int code = parser->GetNext(lexem); code != tokEnd; code = parser->GetNext(lexem))
        tokens.push_back({code, lexem});
    return tokens;
}

// Symbol codes of the lexer tables run from 1 to this; keyword codes follow.
constexpr int lxSymbolCodeLast = 28;

// Identifiers and keywords (every positive code past the symbol codes) name macros.
bool IsNameToken(int code) {
    return code == tokIdent || code > lxSymbolCodeLast;
}

// A reference at tokens[at], which must be the macro character: its name and the index of
// its last token. False when the next token names no macro.
bool MatchReference(const std::vector<Token>& tokens, size_t at, const TSQLParserClass* parserClass,
                    String& name, size_t& last) {
    if (at + 1 >= tokens.size()) return false;
    const Token& next = tokens[at + 1];
    if (IsNameToken(next.code)) {
        name = next.text;
        last = at + 1;
        return true;
    }
    // A name that starts with a digit arrives as a number token, perhaps followed by a name token.
    // Where the parser class allows it, "&1abc" is joined from "1" and "abc" and last points at
    // the second; "&1 abc" gives just "1", because the blank between them is a token of its own.
    if (next.code != tokNumber || !parserClass->IsNumericMacroNameAllowed()) return false;
    name = next.text;
    last = at + 1;
    if (at + 2 < tokens.size() && IsNameToken(tokens[at + 2].code)) {
        name += tokens[at + 2].text;
        last = at + 2;
    }
    return true;
}

// The token code is tested as well as the text, because a literal '&' read without its quotes
// would have the same one-character text.
bool IsMacroStart(const Token& token, const TSQLParserClass* parserClass) {
    return token.text.size() == 1 && token.text[0] == MacroChar &&
           parserClass->IsMacroAllowed(token.code);
}

// Calls onText for plain text and onReference for every reference, in order.
template <class OnText, class OnReference>
void WalkReferences(const std::vector<Token>& tokens, const TSQLParserClass* parserClass,
                    OnText onText, OnReference onReference) {
    String name;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!IsMacroStart(tokens[i], parserClass)) {
            onText(tokens[i].text);
            continue;
        }
        size_t last = i;
        if (MatchReference(tokens, i, parserClass, name, last)) {
            onReference(name);
            i = last;
            continue;
        }
        // The macro character and the token after it stay text.
        onText(tokens[i].text);
        // The following token is consumed here so that it cannot start a reference itself: with
        // two separate "&" tokens, "&&name" passes through unchanged as text.
        if (i + 1 < tokens.size()) onText(tokens[++i].text);
    }
}

// Trimming comes before the quotes are taken off, so blanks inside them survive: "  ' a '  "
// becomes " a ". At most one quote is removed at either end, and the repeated empty test covers a
// value that is a single quote.
String Unquoted(const String& value) {
    String text = Trim(value);
    if (!value.empty()) {
        if (!text.empty() && text.front() == u'\'') text.erase(0, 1);
        if (!text.empty() && text.back() == u'\'') text.pop_back();
    }
    return text;
}

bool SameMacroName(StringView a, StringView b) {
    // Plain ASCII names of equal length take the cheaper comparison; others are compared in upper
    // case by the locale's rules.
    if (a.size() == b.size() && IsPrintableAscii(a) && IsPrintableAscii(b)) return SameText(a, b);
    return AnsiUpperCase(a) == AnsiUpperCase(b);
}

uint8_t ReadByte(TStream& stream) {
    uint8_t value = 0;
    stream.ReadBuffer(&value, 1);
    return value;
}

std::string ReadBytes(TStream& stream, size_t count) {
    std::string bytes(count, '\0');
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(count));
    return bytes;
}

// Steps over bytes the stream must hold; "Stream read error" when it ends first.
void SkipBytes(TStream& stream, int64_t count) {
    // The remaining size is checked first because a seek need not fail when it moves past the end
    // of a stream.
    if (stream.Size() - stream.Position() < count) throw EReadError(u"Stream read error");
    stream.Seek(count, soCurrent);
}

}  // namespace

// ---- TMacro ------------------------------------------------------------------------------

TMacros* TMacro::Macros() const {
    return static_cast<TMacros*>(Collection());
}

void TMacro::SetValue(const String& value) {
    // Equal values stop here, so assigning the same value again does not make the owner handle its
    // SQL text again.
    if (value == FValue) return;
    FValue = value;
    NotifyChanged();
}

void TMacro::SetActive(bool value) {
    if (value == FActive) return;
    FActive = value;
    NotifyChanged();
}

void TMacro::NotifyChanged() {
    // False reports this one item rather than the whole list; the collection receives it in
    // TMacros::Update.
    Changed(false);
}

String TMacro::AsString() const {
    return Unquoted(FValue);
}

void TMacro::SetAsString(const String& value) {
    SetValue(u"'" + value + u"'");
}

int TMacro::AsInteger() const {
    // Converts the raw value without taking quotes off, matching SetAsInteger, which writes none.
    // The date accessors do quote and unquote.
    return StrToInt(FValue);
}

void TMacro::SetAsInteger(int value) {
    SetValue(IntToStr(value));
}

double TMacro::AsFloat() const {
    return StrToFloat(FValue);
}

void TMacro::SetAsFloat(double value) {
    SetValue(FloatToStr(value));
}

TDateTime TMacro::AsDateTime() const {
    return StrToDateTime(Unquoted(FValue));
}

void TMacro::SetAsDateTime(TDateTime value) {
    SetValue(u"'" + DateTimeToStr(value) + u"'");
}

String TMacro::GetDisplayName() const {
    return FName.empty() ? TCollectionItem::GetDisplayName() : FName;
}

void TMacro::DefineProperties(TFiler* filer) {
    // The name is always written, while the value is left out when empty and Active when true.
    // Those are the defaults of a new macro, so reading an entry without them gives the same state
    // back.
    filer->DefineProperty(
        u"Name", [this](const Variant& v) { SetName(StoredText(v, u"Name")); },
        [this] { return Variant(FName); }, true);
    filer->DefineProperty(
        u"Value", [this](const Variant& v) { SetValue(StoredText(v, u"Value")); },
        [this] { return Variant(FValue); }, !FValue.empty());
    filer->DefineProperty(
        u"Active", [this](const Variant& v) { SetActive(StoredBoolean(v, u"Active")); },
        [this] { return Variant(FActive); }, !FActive);
}

void TMacro::AssignTo(TPersistent* dest) const {
    auto* macro = dynamic_cast<TMacro*>(dest);
    if (macro == nullptr) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    // The name is set directly and notifies nobody; the two setters after it each notify only if
    // their value differs.
    macro->FName = FName;
    macro->SetValue(FValue);
    macro->SetActive(FActive);
}

// ---- TMacros -----------------------------------------------------------------------------

TMacros::TMacros(TPersistent* owner) : FOwner(owner), FParserClass(TSQLParser::Class()) {}

void TMacros::SetParserClass(const TSQLParserClass* value) {
    FParserClass = value != nullptr ? value : TSQLParser::Class();
}

// Builds the new list apart and compares it with the current one before replacing anything. For
// "&a, &b, &A" it holds a and b, since names match without regard to case. A macro that already
// exists is copied whole, including its spelling, so changing "&a" to "&A" in the text does not
// count as a difference.
void TMacros::Scan(const String& sql) {
    if (!HasMacroChar(sql)) {
        Clear();
        return;
    }
    // This list has no owner, so filling it sends no notifications.
    TMacros found;
    const std::vector<Token> tokens = Tokenize(FParserClass, sql, false);
    WalkReferences(
        tokens, FParserClass, [](const String&) {},
        [&](const String& name) {
            if (found.FindMacro(name) != nullptr) return;
            TMacro* macro = found.Add();
            if (const TMacro* existing = FindMacro(name))
                macro->Assign(existing);
            else
                macro->SetName(name);
        });
    if (!IsEqual(&found)) Assign(&found);
}

void TMacros::Expand(String& sql) const {
    if (!HasMacroChar(sql)) return;
    // Literals keep their quotes here because the token texts are joined into the new statement;
    // Scan can drop them, as it ignores plain text.
    const std::vector<Token> tokens = Tokenize(FParserClass, sql, true);
    String result;
    result.reserve(sql.size());
    WalkReferences(
        tokens, FParserClass, [&](const String& text) { result += text; },
        [&](const String& name) {
            // With t = "emp" active and c inactive, "select * from &t where &c" becomes "select *
            // from emp where ". Values are appended to the result and not tokenised, so an "&"
            // inside a value stays as it is.
            if (const TMacro* macro = FindMacro(name)) result += GetMacroValue(macro);
        });
    sql = std::move(result);
}

TMacro* TMacros::FindMacro(StringView name) const {
    for (int i = 0; i < Count(); ++i)
        if (SameMacroName(Items(i)->Name(), name)) return Items(i);
    return nullptr;
}

TMacro* TMacros::MacroByName(StringView name) const {
    TMacro* macro = FindMacro(name);
    if (macro == nullptr)
        DatabaseErrorFmt(u"Macro %s not found", String(name), dynamic_cast<TComponent*>(FOwner));
    return macro;
}

void TMacros::AssignValues(const TMacros* value) {
    // Macros without a namesake here are skipped, so neither list gains or loses entries.
    for (int i = 0; i < value->Count(); ++i)
        if (TMacro* macro = FindMacro(value->Items(i)->Name())) macro->Assign(value->Items(i));
}

// Order counts and names are compared exactly, unlike in FindMacro. The same references in another
// order are therefore a difference, and Scan then replaces the list.
bool TMacros::IsEqual(const TMacros* value) const {
    if (value == this) return true;
    if (value->Count() != Count()) return false;
    for (int i = 0; i < Count(); ++i) {
        const TMacro* a = Items(i);
        const TMacro* b = value->Items(i);
        if (a->Name() != b->Name() || a->Value() != b->Value() || a->Active() != b->Active())
            return false;
    }
    return true;
}

String TMacros::GetMacroValue(const TMacro* macro) const {
    return macro->Active() ? macro->Value() : String();
}

void TMacros::DefineProperties(TFiler* filer) {
    // With no writer and a false data flag the entry is only ever read, not written.
    filer->DefineBinaryProperty(
        u"Data", [this](TStream& stream) { ReadBinaryData(stream); }, nullptr, false);
}

// The layout is a flag byte, one more byte if the flag is 'd', then the records: name length in
// one byte, name, value length in two bytes, value, and an active byte if the flag is 'd'. No
// record count is stored; it is taken from Count(), so the collection must already hold the
// macros, and a name it lacks raises the error of MacroByName.
void TMacros::ReadBinaryData(TStream& stream) {
    const uint8_t flag = ReadByte(stream);
    const bool withActive = flag == LegacyFlagWithActive;
    if (withActive) ReadByte(stream);
    const int records = Count();
    for (int i = 0; i < records; ++i) {
        const std::string name = ReadBytes(stream, ReadByte(stream));
        uint8_t lengthBytes[2];
        stream.ReadBuffer(lengthBytes, 2);
        // The low byte comes first: bytes 0xDC 0x05 give 220 + 5 * 256 = 1500, of which 1000 are
        // read as the value and 500 skipped.
        const int length = lengthBytes[0] | (lengthBytes[1] << 8);
        const int kept = std::min(length, LegacyMaxValueLength);
        const std::string value = ReadBytes(stream, static_cast<size_t>(kept));
        // The cut bytes are skipped so that the records after this one stay aligned.
        SkipBytes(stream, length - kept);
        const bool active = withActive ? ReadByte(stream) != 0 : true;
        TMacro* macro = MacroByName(AnsiToUnicode(name));
        macro->SetValue(AnsiToUnicode(value));
        // Without active bytes in the data, the macro's current state is left alone.
        if (withActive) macro->SetActive(active);
    }
}

void TMacros::Update(TCollectionItem* item) {
    NotifyChanged(static_cast<TMacro*>(item));
}

void TMacros::NotifyChanged(TMacro* item) {
    // During an update section nothing is passed on, so several edits can be grouped. The item is
    // null when the list as a whole changed.
    if (UpdateCount() > 0 || FOwner == nullptr || !fOnChanged) return;
    fOnChanged(item);
}

void TMacros::AssignTo(TPersistent* dest) const {
    if (auto* macros = dynamic_cast<TMacros*>(dest)) {
        macros->Assign(this);
        return;
    }
    TCollection::AssignTo(dest);
}

void DefineMacrosEntry(TFiler* filer, StringView name, TMacros& macros,
                       const TMacros* ancestorMacros) {
    // With an ancestor, a list that was emptied still differs and is written with 0 items, so that
    // reading it back removes the inherited macros.
    const bool hasData =
        ancestorMacros != nullptr ? !macros.IsEqual(ancestorMacros) : macros.Count() > 0;
    filer->DefineItemList(
        name, macros.Count(), [&macros](int index) -> TPersistent& { return *macros.Items(index); },
        [&macros](int count, const TFiler::TReadItem& readItem) {
            // Built apart, so that a damaged item leaves the macros as they were.
            TMacros read;
            for (int i = 0; i < count; ++i) readItem(i, *read.Add());
            macros.Assign(&read);
        },
        hasData);
}

}  // namespace dal
