// The SQL dialect object, the table list of a query and its parsed select list.

#include "driver/CRAccessSQLInfo.h"

#include <algorithm>
#include <memory>

#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

// Codes of the SQL lexer's tables that the FROM list and select list walks rely on.
constexpr int lxAsterisk = 10;
constexpr int lxDot = 14;
constexpr int lxFETCH = 114;
constexpr int lxFOR = 115;
constexpr int lxOFFSET = 131;

bool IsKeyword(int code) {
    return code >= lxALL;
}

bool IsNamePart(int code) {
    return code == tokIdent || IsKeyword(code);
}

// CROSS, NATURAL and STRAIGHT_JOIN join tables in the dialects that have them, read as
// identifiers or as dialect keywords; taken for aliases they would hide the next table.
bool IsJoinIdentifier(int code, const String& lexem) {
    return (code == tokIdent || IsKeyword(code)) &&
           (platform::SameText(lexem, u"CROSS") || platform::SameText(lexem, u"NATURAL") ||
            platform::SameText(lexem, u"STRAIGHT_JOIN"));
}

bool IsJoinWord(int code, const String& lexem) {
    switch (code) {
        case lxFULL:
        case lxINNER:
        case lxJOIN:
        case lxLEFT:
        case lxOUTER:
        case lxRIGHT:
            return true;
        default:
            return IsJoinIdentifier(code, lexem);
    }
}

// One token with its place in the text: [Start, End) as 0-based positions.
struct Token {
    int Code = tokEnd;
    String Lexem;
    int64_t Start = 0;
    int64_t End = 0;
};

// Reads tokens for the walks below. A character the lexer cannot read ends the text: the
// walks add what they recognised before it instead of failing the caller.
class TokenReader {
public:
    explicit TokenReader(TSQLParser& parser) : fParser(parser) {}

    int Next() {
        return Guarded([this] { return fParser.GetNextToken(); });
    }

    Token NextToken() {
        const int code = Next();
        return Current(code);
    }

    // The token just read, under the code a caller holds for it.
    Token Current(int code) const {
        Token token;
        token.Code = code;
        if (code == tokEnd) return token;
        token.Lexem = fParser.GetLexem();
        token.End = fParser.CurrPos();
        token.Start = token.End - static_cast<int64_t>(token.Lexem.size());
        return token;
    }

    int ToLexem(std::initializer_list<int> codes) {
        return Guarded([this, codes] { return fParser.ToLexem(codes, false); });
    }

    int ToLexem(int code) {
        return Guarded([this, code] { return fParser.ToLexem(code, true); });
    }

    // Reads up to the bracket that closes one already read; false at the end of the text.
    bool SkipBracketGroup() {
        for (int depth = 1; depth > 0;) {
            const int code = Next();
            if (code == tokEnd) return false;
            if (code == lxLeftBracket)
                ++depth;
            else if (code == lxRightBracket)
                --depth;
        }
        return true;
    }

private:
    template <class Read>
    int Guarded(Read read) {
        if (fEnded) return tokEnd;
        try {
            return read();
        } catch (const platform::EAssertionFailed&) {
            throw;
        } catch (const platform::Exception&) {
            fEnded = true;
            return tokEnd;
        }
    }

    TSQLParser& fParser;
    bool fEnded = false;
};

std::unique_ptr<TSQLParser> CreateLexer(const TSQLParserClass* parserClass, const String& sql) {
    platform::Assert(parserClass != nullptr);
    std::unique_ptr<TSQLParser> parser(parserClass->Create(sql));
    parser->SetOmitBlank(true);
    parser->SetOmitComment(true);
    // Keywords keep their spelling: a table or column may be named like one.
    parser->SetUppered(false);
    return parser;
}

// Keywords that end a table reference rather than name its alias.
bool EndsTableReference(const TSQLParser& parser, int code) {
    switch (code) {
        case lxJOIN:
        case lxINNER:
        case lxLEFT:
        case lxRIGHT:
        case lxFULL:
        case lxON:
        case lxLIMIT:
        case lxOFFSET:
        case lxFETCH:
        case lxFOR:
            return true;
        default:
            return parser.IsClauseLexem(code);
    }
}

// Whether the token after a table reference names its alias. USING brings the join's column
// list: taken for an alias, it would turn the table into a function call.
bool IsTableAlias(const TSQLParser& parser, int code, const String& lexem) {
    return (code == tokIdent || (IsKeyword(code) && !EndsTableReference(parser, code))) &&
           !IsJoinIdentifier(code, lexem) && !platform::SameText(lexem, u"USING");
}

// Whether a select-list token can close an operand, so that a name after it is an alias.
bool EndsOperand(const Token& token) {
    return token.Code == tokIdent || token.Code == tokNumber || token.Code == tokString ||
           token.Code == lxRightBracket || token.Code == lxEND;
}

// A select-list token with the bracket depth it stands at.
struct ListToken {
    Token Tok;
    int Depth = 0;
};

// Finds a column's alias among the tokens after its leading name (afterName when it has
// one): the token after AS, or a name that follows the column name or an operand. Answers
// how many tokens remain for the column itself.
size_t TakeAlias(const std::vector<ListToken>& rest, bool afterName, String& alias) {
    const size_t count = rest.size();
    auto atTop = [&](size_t i, int code) { return rest[i].Depth == 0 && rest[i].Tok.Code == code; };
    if (count >= 1 && atTop(count - 1, lxAS)) return count - 1;
    if (count >= 2 && atTop(count - 2, lxAS)) {
        alias = rest[count - 1].Tok.Lexem;
        return count - 2;
    }
    if (count == 0 || rest[count - 1].Depth != 0) return count;
    const int code = rest[count - 1].Tok.Code;
    if (code != tokIdent && !(IsKeyword(code) && code != lxFROM)) return count;
    if (count >= 2 ? !EndsOperand(rest[count - 2].Tok) : !afterName) return count;
    alias = rest[count - 1].Tok.Lexem;
    return count - 1;
}

// The text of [start, end) with the blanks at both ends trimmed.
String TextBetween(const String& sql, int64_t start, int64_t end) {
    const int64_t size = static_cast<int64_t>(sql.size());
    start = std::clamp<int64_t>(start, 0, size);
    end = std::clamp<int64_t>(end, start, size);
    return platform::Trim(platform::StringView(sql).substr(static_cast<size_t>(start),
                                                           static_cast<size_t>(end - start)));
}

}  // namespace

// --- TSQLInfo ----------------------------------------------------------------------------

TSQLInfo::TSQLInfo(const TSQLParserClass* parserClass) : FParserClass(parserClass) {}

String TSQLInfo::Quote(const String& value, char16_t leftQ, char16_t rightQ) const {
    if (IsQuoted(value)) return value;
    String result;
    result.reserve(value.size() + 2);
    result += leftQ;
    result += value;
    result += rightQ;
    return result;
}

String TSQLInfo::QuoteIfNeed(const String& value) const {
    return QuotesNeeded(value) ? Quote(value) : value;
}

String TSQLInfo::QuoteRawName(const String& value) const {
    const char16_t rightQ = RightQuote();
    String result;
    result.reserve(value.size() + 2);
    result += LeftQuote();
    for (char16_t ch : value) {
        if (ch == rightQ) result += rightQ;
        result += ch;
    }
    result += rightQ;
    return result;
}

String TSQLInfo::UnQuote(const String& value) const {
    return IsQuoted(value) ? value.substr(1, value.size() - 2) : value;
}

bool TSQLInfo::IsQuoted(const String& value) const {
    return value.size() >= 2 && value.front() == LeftQuote() && value.back() == RightQuote();
}

bool TSQLInfo::FirstCharNeedsQuotes(char16_t ch, TIdentCase identCase) const {
    const bool upper = ch >= u'A' && ch <= u'Z';
    const bool lower = ch >= u'a' && ch <= u'z';
    switch (identCase) {
        case icUpper:
            return !upper;
        case icLower:
            return !lower;
        default:
            return !upper && !lower;
    }
}

bool TSQLInfo::NextCharNeedsQuotes(char16_t ch, TIdentCase identCase) const {
    if ((ch >= u'0' && ch <= u'9') || ch == u'_' || ch == u'$') return false;
    return FirstCharNeedsQuotes(ch, identCase);
}

bool TSQLInfo::QuotesNeeded(const String& value) const {
    if (value.empty()) return false;
    const TIdentCase identCase = IdentCase();
    if (FirstCharNeedsQuotes(value[0], identCase)) return true;
    for (size_t i = 1; i < value.size(); ++i)
        if (NextCharNeedsQuotes(value[i], identCase)) return true;
    return false;
}

String TSQLInfo::NormalizeName(const String& value, bool quoteNames, bool unQuoteNames) const {
    return NormalizeName(value, LeftQuote(), RightQuote(), quoteNames, unQuoteNames);
}

String TSQLInfo::NormalizeName(const String& value, char16_t leftQ, char16_t rightQ,
                               bool quoteNames, bool unQuoteNames) const {
    if (value.empty()) return String();
    // Part by part from the left, in a loop: a name of many dots must not deepen the stack.
    String result;
    size_t start = 0;
    for (;;) {
        size_t dot = String::npos;
        if (value[start] == leftQ) {
            // A quoted part ends at a closing quote followed by a dot.
            for (size_t i = start + 1; i + 1 < value.size(); ++i) {
                if (value[i] == rightQ && value[i + 1] == u'.') {
                    dot = i + 1;
                    break;
                }
            }
        } else {
            dot = value.find(u'.', start);
        }
        if (dot == String::npos) {
            result += NormalizePart(value.substr(start), leftQ, rightQ, quoteNames, unQuoteNames);
            return result;
        }
        result += NormalizePart(value.substr(start, dot - start), leftQ, rightQ, quoteNames,
                                unQuoteNames);
        result += u'.';
        start = dot + 1;
        if (start == value.size()) return result;
    }
}

String TSQLInfo::NormalizePart(const String& value, char16_t leftQ, char16_t rightQ,
                               bool quoteNames, bool unQuoteNames) const {
    if (value.empty()) return String();
    String name = value;
    if (!quoteNames && !IsQuoted(name)) {
        switch (IdentCase()) {
            case icUpper:
                name = platform::AnsiUpperCase(name);
                break;
            case icLower:
                name = platform::AnsiLowerCase(name);
                break;
            default:
                break;
        }
    }
    if (unQuoteNames || (!quoteNames && !QuotesNeeded(name))) {
        name = UnQuote(name);
        if (quoteNames && QuotesNeeded(name)) name = Quote(name, leftQ, rightQ);
        return name;
    }
    return Quote(name, leftQ, rightQ);
}

void TSQLInfo::SplitObjectName(const String& name, TSQLObjectInfo& info) const {
    info.Name.clear();
    info.Schema.clear();
    info.Catalog.clear();
    info.DBLink.clear();
    const char16_t leftQ = LeftQuote();
    const char16_t rightQ = RightQuote();
    String* parts[] = {&info.Name, &info.Schema, &info.Catalog};
    size_t partIndex = 0;
    bool quoted = false;
    size_t end = name.size();
    // From the end: the last part is the name, whatever stands in front of it.
    for (size_t i = name.size(); i-- > 0 && partIndex < std::size(parts);) {
        const char16_t ch = name[i];
        if (quoted) {
            if (ch == leftQ) quoted = false;
        } else if (ch == rightQ) {
            quoted = true;
        } else if (ch == u'.') {
            *parts[partIndex++] = name.substr(i + 1, end - i - 1);
            end = i;
        }
    }
    if (partIndex < std::size(parts)) *parts[partIndex] = name.substr(0, end);
}

String TSQLInfo::NamesFromList(const platform::TStrings* list, bool normalizedName,
                               const String& delimiter) const {
    platform::Assert(list != nullptr);
    String result;
    for (int i = 0; i < list->Count(); ++i) {
        if (i > 0) result += delimiter;
        result += normalizedName ? NormalizeName(list->Strings(i), false, false) : list->Strings(i);
    }
    return result;
}

void TSQLInfo::NamesToList(const String& value, platform::TStrings* list,
                           bool normalizedName) const {
    platform::Assert(list != nullptr);
    list->Clear();
    const String text = platform::Trim(value);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(u",;", start);
        if (end == String::npos) end = text.size();
        String piece = platform::Trim(platform::StringView(text).substr(start, end - start));
        if (normalizedName) piece = NormalizeName(piece, false, true);
        if (!piece.empty()) list->Add(piece);
        start = end + 1;
    }
}

String TSQLInfo::ToStringConst(const String& value) const {
    return platform::QuotedStr(value, u'\'');
}

void TSQLInfo::ParseExtendedColumnName(TSQLParser& /*parser*/, int& /*code*/,
                                       String& /*lexem*/) const {}

void TSQLInfo::ParseExtendedTableName(TSQLParser& /*parser*/, int& /*code*/, String& /*name*/,
                                      String& /*lexem*/) const {}

// --- table list of a SELECT ---------------------------------------------------------------

void TSQLInfo::ParseTablesInfo(const String& sql, TCRTablesInfo* tablesInfo) const {
    platform::Assert(tablesInfo != nullptr);
    std::unique_ptr<TSQLParser> parser = CreateLexer(FParserClass, sql);
    auto update = platform::UpdateSection(*tablesInfo);
    TokenReader reader(*parser);
    int code = reader.ToLexem({lxWITH, lxSELECT});
    // Of a common-table expression, the main query names the tables.
    if (code == lxWITH) code = reader.ToLexem(lxSELECT);
    if (code == tokEnd || reader.ToLexem(lxFROM) == tokEnd) return;
    ParseFromList(*parser, *tablesInfo);
}

std::vector<String> TSQLInfo::ParseDerivedTables(const String& sql) const {
    std::vector<String> derivedTables;
    std::unique_ptr<TSQLParser> parser = CreateLexer(FParserClass, sql);
    TokenReader reader(*parser);
    std::vector<String> commonTables;
    int code = reader.ToLexem({lxWITH, lxSELECT});
    if (code == lxWITH) {
        // WITH [RECURSIVE] name [(columns)] AS (query), ...: the names the main query may
        // read like tables.
        code = reader.Next();
        if (code == tokIdent && platform::SameText(parser->GetLexem(), u"RECURSIVE"))
            code = reader.Next();
        while (IsNamePart(code)) {
            commonTables.push_back(NormalizeName(parser->GetLexem(), false, true));
            code = reader.Next();
            if (code == lxLeftBracket && reader.SkipBracketGroup()) code = reader.Next();
            if (code != lxAS || reader.Next() != lxLeftBracket || !reader.SkipBracketGroup()) break;
            code = reader.Next();
            if (code != lxComma) break;
            code = reader.Next();
        }
        if (code != lxSELECT) code = reader.ToLexem(lxSELECT);
    }
    if (code == tokEnd || reader.ToLexem(lxFROM) == tokEnd) return derivedTables;
    TCRTablesInfo tables;
    ParseFromList(*parser, tables, &derivedTables, &commonTables);
    return derivedTables;
}

void TSQLInfo::ParseFromList(TSQLParser& parser, TCRTablesInfo& tablesInfo,
                             std::vector<String>* derivedTables,
                             const std::vector<String>* commonTables) const {
    TokenReader reader(parser);
    // A name of one part that a common-table expression of the statement has: it reads that,
    // not the table it may share its name with.
    auto isCommonTable = [&](const String& name) {
        if (commonTables == nullptr || name.empty()) return false;
        TSQLObjectInfo parts;
        SplitObjectName(name, parts);
        if (!parts.Schema.empty() || !parts.Catalog.empty()) return false;
        const String bare = NormalizeName(name, false, true);
        return std::any_of(commonTables->begin(), commonTables->end(), [&](const String& common) {
            return platform::AnsiSameText(common, bare);
        });
    };
    // Open join groups; inside one, clause keywords belong to its ON conditions.
    int groups = 0;
    // Skips the rest of a table reference (alias, ON or USING conditions): answers the next
    // join word or comma, or what ends the list.
    auto skipToNextItem = [&](int code) {
        for (;;) {
            if (code == tokEnd || code == lxComma || code == lxRightBracket) return code;
            if (groups == 0 && parser.IsClauseLexem(code)) return code;
            if (IsJoinWord(code, parser.GetLexem())) {
                if (code != lxLEFT && code != lxRIGHT) return code;
                // LEFT( and RIGHT( in a condition are functions.
                const int after = reader.Next();
                if (after != lxLeftBracket) {
                    if (after != tokEnd) parser.Back();
                    return code;
                }
                code = after;
            }
            if (code == lxLeftBracket && !reader.SkipBracketGroup()) return tokEnd;
            code = reader.Next();
        }
    };

    int code = reader.Next();
    for (;;) {
        if (code == tokEnd) return;
        if (code == lxRightBracket) {
            if (groups == 0) return;
            --groups;
            code = skipToNextItem(reader.Next());
            continue;
        }
        if (groups == 0 && parser.IsClauseLexem(code)) return;
        if (code == lxComma || IsJoinWord(code, parser.GetLexem())) {
            code = reader.Next();
            continue;
        }
        if (code == lxLeftBracket) {
            code = reader.Next();
            if (code == lxSELECT || code == lxWITH) {
                // A derived table names no table of the query.
                if (!reader.SkipBracketGroup()) return;
                code = reader.Next();
                if (derivedTables != nullptr) {
                    if (AllowAsBeforeTableAlias() && code == lxAS) code = reader.Next();
                    if (IsTableAlias(parser, code, parser.GetLexem()))
                        derivedTables->push_back(NormalizeName(parser.GetLexem()));
                }
                code = skipToNextItem(code);
            } else {
                ++groups;
            }
            continue;
        }

        if (HasTableNamePrefixKeyword() && code == lxTableNamePrefix) code = reader.Next();
        String name;
        bool partExpected = true;
        for (;;) {
            if (partExpected && IsNamePart(code) &&
                !(name.empty() && EndsTableReference(parser, code)))
                partExpected = false;
            else if (code == lxDot)
                partExpected = true;
            else
                break;
            name += parser.GetLexem();
            code = reader.Next();
        }
        if (!name.empty()) {
            String lexem = parser.GetLexem();
            if (AllowAsBeforeTableAlias() && code == lxAS) {
                code = reader.Next();
                lexem = parser.GetLexem();
            }
            ParseExtendedTableName(parser, code, name, lexem);
            String alias;
            if (IsTableAlias(parser, code, lexem)) {
                alias = lexem;
                code = reader.Next();
            }
            // A name followed by a bracket was a table function.
            if (code != lxLeftBracket) {
                const String tableName = NormalizeName(name);
                const String tableAlias = NormalizeName(alias);
                if (derivedTables != nullptr && isCommonTable(name))
                    derivedTables->push_back(tableAlias.empty() ? tableName : tableAlias);
                if (!tablesInfo.FindByNameAndAlias(tableName, tableAlias)) {
                    TCRTableInfo* table = tablesInfo.Add();
                    table->SetTableName(tableName);
                    table->SetTableAlias(tableAlias);
                }
            }
        }
        code = skipToNextItem(code);
    }
}

// --- select list of a SELECT --------------------------------------------------------------

void TSQLInfo::ParseColumnsInfo(const String& sql, TCRColumnsInfo* columnsInfo) const {
    platform::Assert(columnsInfo != nullptr);
    std::unique_ptr<TSQLParser> parser = CreateLexer(FParserClass, sql);
    parser->SetQuotedString(true);
    TokenReader reader(*parser);
    const int first = reader.ToLexem({lxWITH, lxSELECT});
    if (first == tokEnd) return;
    if (first == lxSELECT) parser->Back();
    if (reader.ToLexem(lxSELECT) == tokEnd) return;

    Token token = reader.NextToken();
    for (bool more = true; more;) {
        while (parser->IsSelectModifier(token.Code)) token = reader.NextToken();
        if (token.Code == tokEnd || token.Code == lxFROM) return;
        const int64_t columnStart = token.Start;

        // A dotted name of up to four parts, of which only the last may be "*".
        std::vector<String> parts;
        std::vector<ListToken> rest;
        int64_t nameEnd = columnStart;
        if ((IsNamePart(token.Code) && token.Code != lxFROM) || token.Code == lxAsterisk) {
            parts.push_back(token.Lexem);
            nameEnd = token.End;
            token = reader.NextToken();
            while (token.Code == lxDot && parts.size() < 4 && parts.back() != u"*") {
                const Token dot = token;
                token = reader.NextToken();
                if ((IsNamePart(token.Code) && token.Code != lxFROM) || token.Code == lxAsterisk) {
                    parts.push_back(token.Lexem);
                    nameEnd = token.End;
                    token = reader.NextToken();
                } else {
                    rest.push_back({dot, 0});
                    break;
                }
            }
            if (rest.empty()) {
                const int64_t before = parser->CurrPos();
                int code = token.Code;
                String lexem = token.Lexem;
                ParseExtendedColumnName(*parser, code, lexem);
                if (parser->CurrPos() != before || code != token.Code) {
                    // The dialect read more of the name: it runs up to the token now current.
                    token.Code = code;
                    token.Lexem = code == tokEnd ? String() : lexem;
                    token.End = parser->CurrPos();
                    token.Start = token.End - static_cast<int64_t>(token.Lexem.size());
                    if (code != tokEnd) nameEnd = token.Start;
                }
            }
        }

        // The rest of the column, up to a comma or FROM outside brackets.
        int depth = 0;
        for (;;) {
            if (token.Code == tokEnd) {
                more = false;
                break;
            }
            if (token.Code == lxRightBracket) {
                if (depth == 0) {
                    more = false;  // the bracket around the SELECT closes
                    break;
                }
                --depth;
            } else if (depth == 0 && token.Code == lxComma) {
                token = reader.NextToken();
                break;
            } else if (depth == 0 && token.Code == lxFROM) {
                more = false;
                break;
            }
            rest.push_back({token, depth});
            if (token.Code == lxLeftBracket) ++depth;
            token = reader.NextToken();
        }

        String alias;
        const size_t bodyCount = TakeAlias(rest, !parts.empty(), alias);
        const bool hasName = !parts.empty() && bodyCount == 0;
        if (!hasName && bodyCount == 0) continue;  // nothing but commas
        const bool isConst = hasName && parts.size() == 1 &&
                             parser->IsFunctionOrConst(platform::UpperCase(parts[0]));

        auto column = std::make_unique<TCRColumnInfo>();
        // An empty quoted name names nothing: such a column is known by its text.
        if (hasName && !isConst) column->Name = NormalizeName(parts.back(), false, true);
        if (!column->Name.empty()) {
            String qualifier;
            for (size_t i = 0; i + 1 < parts.size(); ++i) {
                if (i > 0) qualifier += u'.';
                qualifier += parts[i];
            }
            column->Table = NormalizeName(qualifier, false, true);
        } else {
            const int64_t end = bodyCount > 0 ? rest[bodyCount - 1].Tok.End : nameEnd;
            column->Expr = TextBetween(sql, columnStart, end);
        }
        column->Alias = NormalizeName(alias, false, true);
        columnsInfo->Add(column.get());
        (void)column.release();  // the list owns it now
    }
}

const TSQLInfo* DefaultSQLInfo() {
    static const TSQLInfo instance(nullptr);
    return &instance;
}

// --- TCRTableInfo --------------------------------------------------------------------------

TCRTableInfo::TCRTableInfo(TCRTablesInfo* owner) : FOwner(owner) {}

void TCRTableInfo::SetTableName(const String& value) {
    if (FTableName == value) return;
    FTableName = value;
    if (FOwner) FOwner->KeyChanged(this, TCRTablesInfo::Key::Name);
}

void TCRTableInfo::SetTableAlias(const String& value) {
    if (FTableAlias == value) return;
    FTableAlias = value;
    if (FOwner) FOwner->KeyChanged(this, TCRTablesInfo::Key::Alias);
}

// --- TCRTablesInfo -------------------------------------------------------------------------

TCRTablesInfo::TCRTablesInfo(TTableInfoClass tableInfoClass) : FTableInfoClass(tableInfoClass) {
    platform::Assert(tableInfoClass.Create != nullptr);
    for (platform::TStringList* index : {&FTableNameList, &FTableAliasList}) {
        index->SetDuplicates(platform::dupAccept);
        index->SetSorted(true);
    }
}

TCRTablesInfo::~TCRTablesInfo() {
    Clear();
}

TCRTableInfo* TCRTablesInfo::Add() {
    std::unique_ptr<TCRTableInfo> item(FTableInfoClass.Create(this));
    platform::Assert(item != nullptr);
    item->FOwner = this;
    item->FIndex = FList.Add(item.get());
    TCRTableInfo* added = item.release();
    if (FUpdateCount == 0) {
        // The newest item goes behind equal keys, so the first in item order stays first.
        FTableNameList.AddObject(added->FTableName, added);
        FTableAliasList.AddObject(added->FTableAlias, added);
    }
    return added;
}

void TCRTablesInfo::Clear() {
    FTableNameList.Clear();
    FTableAliasList.Clear();
    FList.Clear();
}

void TCRTablesInfo::BeginUpdate() {
    ++FUpdateCount;
}

void TCRTablesInfo::EndUpdate() {
    platform::Assert(FUpdateCount > 0);
    if (--FUpdateCount > 0) return;
    RebuildIndex(Key::Name);
    RebuildIndex(Key::Alias);
}

void TCRTablesInfo::RebuildIndex(Key key) {
    platform::TStringList& index = key == Key::Name ? FTableNameList : FTableAliasList;
    index.Clear();
    // Sorting once is stable: items with equal keys stay in item order.
    index.SetSorted(false);
    for (int i = 0; i < FList.Count(); ++i) {
        TCRTableInfo* item = GetItem(i);
        index.AddObject(key == Key::Name ? item->FTableName : item->FTableAlias, item);
    }
    index.SetSorted(true);
}

void TCRTablesInfo::KeyChanged(TCRTableInfo* item, Key key) {
    if (FUpdateCount > 0 || item->FIndex < 0 || item->FIndex >= FList.Count() ||
        FList.Items(item->FIndex) != item)
        return;
    RebuildIndex(key);
}

bool TCRTablesInfo::SameKey(const String& a, const String& b) const {
    return FCaseSensitive ? platform::AnsiCompareStr(a, b) == 0 : platform::AnsiSameText(a, b);
}

int TCRTablesInfo::Lookup(const String& value, Key key) const {
    if (FUpdateCount > 0) {
        for (int i = 0; i < FList.Count(); ++i) {
            const TCRTableInfo* item = GetItem(i);
            if (SameKey(key == Key::Name ? item->FTableName : item->FTableAlias, value)) return i;
        }
        return -1;
    }
    const platform::TStringList& index = key == Key::Name ? FTableNameList : FTableAliasList;
    int found;
    if (!index.Find(value, found)) return -1;
    return static_cast<TCRTableInfo*>(index.Objects(found))->FIndex;
}

TCRTableInfo* TCRTablesInfo::FindByName(const String& tableName) const {
    const int index = IndexByName(tableName);
    return index >= 0 ? GetItem(index) : nullptr;
}

int TCRTablesInfo::IndexOf(const TCRTableInfo* tableInfo) const {
    return FList.IndexOf(const_cast<TCRTableInfo*>(tableInfo));
}

int TCRTablesInfo::IndexByName(const String& tableName) const {
    return Lookup(tableName, Key::Name);
}

int TCRTablesInfo::IndexByAlias(const String& tableAlias) const {
    return Lookup(tableAlias, Key::Alias);
}

TCRTableInfo* TCRTablesInfo::FindByNameAndAlias(const String& tableName,
                                                const String& tableAlias) const {
    for (int i = 0; i < FList.Count(); ++i) {
        TCRTableInfo* item = GetItem(i);
        if (SameKey(item->FTableName, tableName) &&
            (item->FTableAlias.empty() || SameKey(item->FTableAlias, tableAlias)))
            return item;
    }
    return nullptr;
}

void TCRTablesInfo::SetItem(int index, TCRTableInfo* value) {
    if (index < 0 || index >= FList.Count()) return;
    platform::Assert(value != nullptr);
    if (FList.Items(index) == value) return;
    // An item held twice would be freed twice.
    platform::Assert(IndexOf(value) < 0);
    FList.SetItems(index, value);  // frees the item replaced
    value->FOwner = this;
    value->FIndex = index;
    if (FUpdateCount == 0) {
        RebuildIndex(Key::Name);
        RebuildIndex(Key::Alias);
    }
}

void TCRTablesInfo::SetCaseSensitive(bool value) {
    if (FCaseSensitive == value) return;
    FCaseSensitive = value;
    FTableNameList.SetCaseSensitive(value);
    FTableAliasList.SetCaseSensitive(value);
    if (FUpdateCount == 0) {
        RebuildIndex(Key::Name);
        RebuildIndex(Key::Alias);
    }
}

}  // namespace dal
