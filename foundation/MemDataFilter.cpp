/*
 * Compiles filter and constraint texts into expression trees and evaluates them against records.
 * The lexer turns text into codes, a recursive-descent parser builds nodes from them, and an
 * evaluator walks the finished tree for each record. Nodes belong to the condition's allocation
 * list rather than to their parents, so one node may be used in two places. A tree must be
 * compiled before it is evaluated, and FilterRecBuf must point to the record while fields are read
 * from it. Constraints follow the same path, but may test a new value in place of the one in the
 * record.
 */
#include "foundation/MemDataFilter.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/DateUtils.h"
#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace dal {

using platform::String;
using platform::StringView;
using platform::Variant;

namespace {

// Parentheses and NOT nest by recursion; a text nested deeper than any hand-written filter
// is refused rather than allowed to exhaust the stack.
constexpr int MaxNestingDepth = 256;

struct TableEntry {
    const char16_t* key;
    int code;
};

// The caller owns the table; both users below keep theirs in a static for the whole run. Sorting
// comes once, after the last entry is in.
TIntValueStringList* BuildTable(std::initializer_list<TableEntry> entries) {
    auto* table = new TIntValueStringList();
    for (const TableEntry& entry : entries) table->Add(entry.key, entry.code);
    table->Sort();
    return table;
}

// Folds each pair of quotes into one: it''s becomes it's. Pairs are taken from the left, so three
// quotes in a row leave two.
String UndoubleQuotes(const String& text) {
    String result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        result += text[i];
        if (text[i] == u'\'' && i + 1 < text.size() && text[i + 1] == u'\'') ++i;
    }
    return result;
}

// Keeps whole numbers as 64-bit integers, which a double could not hold exactly beyond 2^53. What
// the integer parser refuses, such as a fraction or a number out of range, becomes a float.
Variant NumberValue(const String& text) {
    int64_t whole = 0;
    if (platform::TryStrToInt64(text, whole)) return Variant(static_cast<long long>(whole));
    return Variant(platform::StrToFloat(text));
}

// Meant for a malformed tree or a missing record, as opposed to a mistake in the user's text,
// which goes through RaiseExpressionError.
[[noreturn]] void RaiseInternalError(const char* what) {
    throw platform::EAssertionFailed(u"Internal error: " + platform::Utf8ToUtf16(what));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Tables and lexer

const TIntValueStringList* FilterSymbolLexems() {
    static const TIntValueStringList* table = BuildTable({
        {u"=", fxEqual},
        {u">", fxMore},
        {u"<", fxLess},
        {u">=", fxMoreEqual},
        {u"<=", fxLessEqual},
        {u"<>", fxNoEqual},
        {u"(", fxLeftParen},
        {u")", fxRightParen},
        {u"-", fxMinus},
        {u"+", fxPlus},
        {u"[", fxLeftBracket},
        {u"]", fxRightBracket},
    });
    return table;
}

const TIntValueStringList* FilterKeywordLexems() {
    // The grammar takes only tokIdent as a bare name, so a field bearing one of these words has to
    // be written in brackets.
    static const TIntValueStringList* table = BuildTable({
        {u"AND", fxAND},
        {u"FALSE", fxFALSE},
        {u"IS", fxIS},
        {u"LIKE", fxLIKE},
        {u"NOT", fxNOT},
        {u"NULL", fxNULL},
        {u"OR", fxOR},
        {u"TRUE", fxTRUE},
        {u"IN", fxIN},
        {u"LOWER", fxLOWER},
        {u"UPPER", fxUPPER},
        {u"BETWEEN", fxBETWEEN},
    });
    return table;
}

const TSymbolChars& FilterSymbolChars() {
    // Derived from the symbol table, so a new symbol needs only its entry there.
    static const TSymbolChars chars = SymbolCharsOf(*FilterSymbolLexems());
    return chars;
}

TBoolParser::TBoolParser(const String& text) : TParser(text) {
    // A virtual call made while the base constructor runs would not reach this class, so the
    // tables are set here as well as in InitParser.
    InitBoolParser();
}

void TBoolParser::InitParser() {
    TParser::InitParser();
    InitBoolParser();
}

void TBoolParser::InitBoolParser() {
    FSymbolLexems = FilterSymbolLexems();
    FSymbolChars = FilterSymbolChars();
    FKeywordLexems = FilterKeywordLexems();
}

// With the omit flag on, an apostrophe is an ordinary character; ParseBracketedField needs this
// for names that contain one.
bool TBoolParser::IsStringQuote(char16_t ch) {
    return !FOmitStringQuote && TParser::IsStringQuote(ch);
}

// Stops on the character without consuming it, or at the end of the text. A doubled quote is
// stepped over as a pair, so a search for the closing quote in it''s' passes the inner two and
// stops at the last.
void TBoolParser::SkipToChar(char16_t ch) {
    while (!IsEnd(Pos)) {
        if (CharAt(Pos) == u'\'' && !IsEnd(Pos + 1) && CharAt(Pos + 1) == u'\'') {
            Pos += 2;
            continue;
        }
        if (CharAt(Pos) == ch) return;
        ++Pos;
    }
}

// ---------------------------------------------------------------------------------------
// Pattern matching

bool MatchesFilterPattern(StringView text, StringView pattern, bool trailingStarIsLiteral) {
    // The whole text has to match. A percent sign or star stands for any run, even an empty one,
    // an underscore for one character, and a backslash before an underscore for the underscore
    // itself.
    const size_t n = text.size();
    const size_t m = pattern.size();
    auto isRun = [&](size_t j) {
        const char16_t c = pattern[j];
        if (c == u'%') return true;
        // The flag affects only a star in last place: in a*b* the first star still stands for a
        // run.
        return c == u'*' && !(trailingStarIsLiteral && j + 1 == m);
    };
    // Greedy with a return to the last run only: a later run that fails cannot be helped by
    // an earlier one taking more, so no older choice point is ever needed.
    constexpr size_t none = size_t(-1);
    size_t i = 0, j = 0;
    size_t runAt = none, runTextAt = 0;
    while (i < n) {
        if (j < m) {
            if (isRun(j)) {
                // Let the run take nothing at first, and remember where it began so that it can be
                // lengthened later.
                runAt = j++;
                runTextAt = i;
                continue;
            }
            size_t width = 1;
            bool same;
            // The backslash is special only before an underscore; anywhere else it matches itself.
            if (pattern[j] == u'\\' && j + 1 < m && pattern[j + 1] == u'_') {
                width = 2;
                same = text[i] == u'_';
            } else {
                same = pattern[j] == u'_' || pattern[j] == text[i];
            }
            if (same) {
                ++i;
                j += width;
                continue;
            }
        }
        // Mismatch, or pattern used up with text left: lengthen the last run by one character and
        // retry behind it. With abcab against %ab, the first ab leaves text over, so the run grows
        // to abc and the second ab ends the text.
        if (runAt == none) return false;
        j = runAt + 1;
        i = ++runTextAt;
    }
    while (j < m && isRun(j)) ++j;
    // The text is used up; what is left of the pattern may consist only of runs, which match
    // nothing here.
    return j == m;
}

// ---------------------------------------------------------------------------------------
// TCondition

TCondition::TCondition(TData* data, const String& text) : FData(data), FText(text) {}

TCondition::~TCondition() {
    // FreeExpression of a descendant is out of reach here; the base part frees the nodes.
    TCondition::FreeExpression();
}

// Every node is put on the allocation list at once, so a parse that fails halfway loses none of
// them.
TExpressionNode* TCondition::AllocNode() {
    auto* node = new TExpressionNode;
    node->NextAlloc = FFirstAlloc;
    FFirstAlloc = node;
    return node;
}

// Frees by the list, not by the tree: BETWEEN uses its left operand in two comparisons, and a walk
// down the tree would delete it twice. Root pointers handed out earlier become invalid.
void TCondition::FreeExpression() {
    while (FFirstAlloc != nullptr) {
        TExpressionNode* next = FFirstAlloc->NextAlloc;
        delete FFirstAlloc;
        FFirstAlloc = next;
    }
    FExpression = nullptr;
}

// Null stands for an unknown name; FieldNode turns it into an error. TFieldConstraint replaces
// this lookup to accept an alias.
TFieldDesc* TCondition::GetField(const String& name) {
    return FData != nullptr ? FData->FindField(name) : nullptr;
}

// Does not return: the descendant's ExpressionError raises its own message, and the general one
// follows if it does not. The parse methods rely on this and go on without a check.
void TCondition::RaiseExpressionError() {
    ExpressionError();
    throw platform::Exception(u"Illegal expression");
}

void TCondition::CreateExpression() {
    FreeExpression();
    // Blank text is no error: it leaves a null expression, which the constraint checks take as
    // nothing to check.
    if (platform::Trim(FText).empty()) return;

    std::unique_ptr<TBoolParser> parser(new TBoolParser(FText));
    // Declared after the parser, so on the way out FParser is restored before the parser it points
    // to is destroyed.
    platform::Restore parsing(FParser, parser.get());
    FDepth = 0;
    fUsesCalculatedFields = false;
    try {
        NextToken();
        TExpressionNode* root = ParseOr();
        // The grammar stopped before the end of the text, as with a second condition that has no
        // AND or OR before it.
        if (FCode != tokEnd) RaiseExpressionError();
        // FieldNode raised the flag while names were being resolved; the root carries it for the
        // whole expression.
        root->UseCalculatedFields = fUsesCalculatedFields;
        FExpression = root;
    } catch (...) {
        // Drops the nodes built before the error, so a failed compile leaves no expression rather
        // than a partial one.
        FreeExpression();
        throw;
    }
}

// Holds one token of lookahead. The parse methods start with their first token current and finish
// with the token after their text current.
void TCondition::NextToken() {
    FCode = FParser->GetNext(FStrLexem);
}

TExpressionNode* TCondition::BinaryNode(TExpressionType type, TExpressionNode* left,
                                        TExpressionNode* right) {
    TExpressionNode* node = AllocNode();
    node->NodeType = type;
    node->LeftOperand = left;
    node->RightOperand = right;
    return node;
}

// OR binds weakest: A = 1 OR B = 2 AND C = 3 becomes A = 1 OR (B = 2 AND C = 3). The loop makes
// the tree left-deep, the shape EvaluateChain unwinds.
TExpressionNode* TCondition::ParseOr() {
    TExpressionNode* node = ParseAnd();
    while (FCode == fxOR) {
        NextToken();
        node = BinaryNode(ntOr, node, ParseAnd());
    }
    return node;
}

TExpressionNode* TCondition::ParseAnd() {
    TExpressionNode* node = ParseCondition();
    while (FCode == fxAND) {
        NextToken();
        node = BinaryNode(ntAnd, node, ParseCondition());
    }
    return node;
}

TExpressionNode* TCondition::ParseCondition() {
    // Each parenthesis or NOT adds a level, and the old depth returns on any exit. The outermost
    // condition has depth 1, so 255 parentheses around a comparison pass and one more is refused.
    platform::Restore depth(FDepth, FDepth + 1);
    if (FDepth > MaxNestingDepth) RaiseExpressionError();

    switch (FCode) {
        // At the start of a condition a parenthesis groups conditions; a value list is read only
        // where an argument is expected.
        case fxLeftParen: {
            NextToken();
            TExpressionNode* node = ParseOr();
            if (FCode != fxRightParen) RaiseExpressionError();
            NextToken();
            return node;
        }
        // Takes a single condition, so NOT binds tighter than AND: NOT A = 1 AND B = 2 is (NOT A =
        // 1) AND B = 2.
        case fxNOT: {
            NextToken();
            TExpressionNode* operand = ParseCondition();
            TExpressionNode* node = AllocNode();
            node->NodeType = ntNot;
            node->LeftOperand = operand;
            return node;
        }
        // The word is a complete condition here. To compare with a Boolean it has to stand on the
        // right, where ParseArgument reads it as a value.
        case fxTRUE:
        case fxFALSE: {
            TExpressionNode* node = AllocNode();
            node->NodeType = FCode == fxTRUE ? ntTrue : ntFalse;
            NextToken();
            return node;
        }
        case fxMinus:
        case fxPlus:
        case fxLeftBracket:
        case fxRightBracket:
        case fxLOWER:
        case fxUPPER:
        case fxBETWEEN:
        case tokString:
        case tokNumber:
        case tokIdent:
            // Some of these codes cannot begin an argument, such as a closing bracket or BETWEEN;
            // ParseArgument refuses them.
            return ParseComparison();
        default:
            RaiseExpressionError();
    }
}

TExpressionNode* TCondition::ParseComparison() {
    TExpressionNode* left = ParseArgument();
    TExpressionType type;
    bool nullIsCurrent = false;
    switch (FCode) {
        case fxEqual:
            type = ntEqual;
            break;
        case fxMore:
            type = ntMore;
            break;
        case fxLess:
            type = ntLess;
            break;
        case fxMoreEqual:
            type = ntMoreEqual;
            break;
        case fxLessEqual:
            type = ntLessEqual;
            break;
        case fxNoEqual:
            type = ntNoEqual;
            break;
        case fxLIKE:
            type = ntLike;
            break;
        case fxIN:
            type = ntIn;
            break;
        case fxBETWEEN:
            type = ntBetween;
            break;
        case fxIS:
            NextToken();
            // IS NULL is stored as equality with a Null value and IS NOT NULL as inequality, so
            // Name = NULL gives the same tree as Name IS NULL.
            if (FCode == fxNULL) {
                type = ntEqual;
            } else if (FCode == fxNOT) {
                NextToken();
                if (FCode != fxNULL) RaiseExpressionError();
                type = ntNoEqual;
            } else {
                RaiseExpressionError();
            }
            nullIsCurrent = true;
            break;
        case fxNOT:
            NextToken();
            if (FCode == fxLIKE)
                type = ntNotLike;
            else if (FCode == fxIN)
                type = ntNotIn;
            else if (FCode == fxBETWEEN)
                type = ntNotBetween;
            else
                RaiseExpressionError();
            break;
        default:
            RaiseExpressionError();
    }
    // After IS [NOT] the NULL is current: it is the right argument.
    if (!nullIsCurrent) NextToken();
    // Checked before the argument is read, because ParseArgument would also accept a single value
    // without parentheses.
    if ((type == ntIn || type == ntNotIn) && FCode != fxLeftParen) RaiseExpressionError();
    if (type == ntNotBetween && FCode != tokString && FCode != tokNumber) RaiseExpressionError();

    TExpressionNode* right = ParseArgument();
    if (type != ntBetween && type != ntNotBetween) return BinaryNode(type, left, right);

    // This AND belongs to BETWEEN and must be consumed here, before ParseAnd could take it for the
    // link to another condition.
    if (FCode != fxAND) RaiseExpressionError();
    NextToken();
    if (FCode != tokString && FCode != tokNumber) RaiseExpressionError();
    TExpressionNode* high = ParseArgument();
    // BETWEEN 1 AND 5 turns into >= 1 AND <= 5. Both halves point to the same left node, which is
    // allowed because nodes are freed by the allocation list.
    if (type == ntBetween)
        return BinaryNode(ntAnd, BinaryNode(ntMoreEqual, left, right),
                          BinaryNode(ntLessEqual, left, high));
    // The opposite is < 1 OR > 5. Order comparisons with Null are false, so a Null field satisfies
    // neither BETWEEN nor NOT BETWEEN.
    return BinaryNode(ntOr, BinaryNode(ntLess, left, right), BinaryNode(ntMore, left, high));
}

// Cases that break out still have their last token current, and the common NextToken at the end
// consumes it. Cases that return directly have already moved past their text.
TExpressionNode* TCondition::ParseArgument() {
    TExpressionNode* node;
    switch (FCode) {
        case fxLeftParen:
            return ParseValueList();
        case fxMinus:
        case fxPlus: {
            // Copied, since the next token overwrites FStrLexem.
            const String sign = FStrLexem;
            NextToken();
            if (FCode != tokNumber) RaiseExpressionError();
            node = AllocNode();
            node->NodeType = ntValue;
            // A signed number always becomes a float here: -5 is held as -5.0, while an unsigned 5
            // stays an integer.
            node->Value = Variant(platform::StrToFloat(sign + FStrLexem));
            break;
        }
        case fxLeftBracket:
            return ParseBracketedField();
        case fxFALSE:
        case fxTRUE:
        case fxNULL:
            node = AllocNode();
            node->NodeType = ntValue;
            node->Value = FCode == fxNULL ? Variant::Null() : Variant(FCode == fxTRUE);
            break;
        case fxLOWER:
            return ParseFunction(ntLower);
        case fxUPPER:
            return ParseFunction(ntUpper);
        case tokString:
            node = AllocNode();
            node->NodeType = ntValue;
            node->Value = Variant(UndoubleQuotes(FStrLexem));
            break;
        case tokNumber:
            node = AllocNode();
            node->NodeType = ntValue;
            node->Value = NumberValue(FStrLexem);
            break;
        case tokIdent:
            return FieldNode(ParseDottedName());
        default:
            RaiseExpressionError();
    }
    NextToken();
    return node;
}

TExpressionNode* TCondition::ParseValueList() {
    std::vector<Variant> items;
    {
        // "." whatever the locale, so that a decimal comma cannot be taken for a separator.
        platform::ScopeExit separator([parser = FParser, saved = FParser->GetDecSeparator()] {
            // Puts the separator back on errors too, as the parser outlives this block.
            parser->SetDecSeparator(saved);
        });
        FParser->SetDecSeparator(u'.');
        NextToken();
        // An empty list is refused, so the array built below has at least one element.
        if (FCode == fxRightParen || FCode == tokEnd) RaiseExpressionError();
        for (;;) {
            String sign;
            if (FCode == fxMinus || FCode == fxPlus) {
                sign = FStrLexem;
                NextToken();
            }
            if (FCode == tokNumber) {
                String text = sign + FStrLexem;
                int64_t whole = 0;
                if (platform::TryStrToInt64(text, whole)) {
                    items.emplace_back(static_cast<long long>(whole));
                } else {
                    // The lexer read the number with a point, but StrToFloat expects the locale's
                    // separator: under a decimal comma 1.5 is handed over as 1,5.
                    for (char16_t& c : text)
                        if (c == u'.') c = platform::FormatSettings().DecimalSeparator;
                    items.emplace_back(platform::StrToFloat(text));
                }
            } else if (FCode == tokString) {
                items.emplace_back(sign + UndoubleQuotes(FStrLexem));
            } else {
                RaiseExpressionError();
            }
            NextToken();
            // The comma is not in the symbol table and arrives as a plain symbol. Another item
            // must follow it: in (1,) the closing parenthesis is met where a value is due and
            // raises.
            if (FCode == tokSymbol && FStrLexem == u",") {
                NextToken();
                continue;
            }
            if (FCode != fxRightParen) RaiseExpressionError();
            break;
        }
    }
    // Read only after the block has ended, so the token behind the list is lexed with the former
    // separator again.
    NextToken();

    TExpressionNode* node = AllocNode();
    node->NodeType = ntValue;
    // The list is one constant holding an array with bounds 0 to n-1; MatchesAny goes through it
    // element by element.
    node->Value = platform::VarArrayCreate({0, int32_t(items.size()) - 1}, platform::varVariant);
    for (size_t i = 0; i < items.size(); ++i)
        platform::VarArrayPut(node->Value, items[i], {int32_t(i)});
    return node;
}

TExpressionNode* TCondition::ParseBracketedField() {
    // Blanks, quotes and keywords are all part of the name up to the closing bracket.
    String name;
    {
        platform::ScopeExit lexing([parser = FParser, omitBlank = FParser->GetOmitBlank(),
                                    omitQuote = FParser->GetOmitStringQuote()] {
            parser->SetOmitBlank(omitBlank);
            parser->SetOmitStringQuote(omitQuote);
        });
        // Set before the first NextToken, so that even a blank right after the opening bracket is
        // kept. The name is glued together from lexemes: Unit, a blank and Price give Unit Price.
        FParser->SetOmitBlank(false);
        FParser->SetOmitStringQuote(true);
        for (;;) {
            NextToken();
            // The end of the text ends the name as well, which keeps the loop finite.
            if (FCode == tokEnd || FCode == fxRightBracket) break;
            name += FStrLexem;
        }
    }
    TExpressionNode* node = FieldNode(name);
    node->Value = Variant(name);
    // Outside the block, so the token after the bracket is read under the normal rules.
    if (FCode != tokEnd) NextToken();
    return node;
}

// The operand is one string constant or one unbracketed field name, which may be dotted;
// expressions and nested functions are refused.
TExpressionNode* TCondition::ParseFunction(TExpressionType function) {
    NextToken();
    if (FCode != fxLeftParen) RaiseExpressionError();
    NextToken();
    TExpressionNode* operand;
    if (FCode == tokString) {
        operand = AllocNode();
        operand->NodeType = ntValue;
        operand->Value = Variant(UndoubleQuotes(FStrLexem));
        NextToken();
    } else if (FCode == tokIdent) {
        operand = FieldNode(ParseDottedName());
    } else {
        RaiseExpressionError();
    }
    if (FCode != fxRightParen) RaiseExpressionError();
    NextToken();
    // The function does not become the operand's parent: a mark node is hung on its LeftOperand
    // and the operand itself is returned. The node so keeps its field or value type, which the
    // comparison looks at, and ApplyFunction finds the mark.
    TExpressionNode* mark = AllocNode();
    mark->NodeType = function;
    operand->LeftOperand = mark;
    return operand;
}

// Joins the parts of a name such as Addr.City back into one string. Each dot must be followed by
// an identifier, so a trailing dot raises.
String TCondition::ParseDottedName() {
    String name = FStrLexem;
    NextToken();
    while (FCode == tokSymbol && FStrLexem == u".") {
        NextToken();
        if (FCode != tokIdent) RaiseExpressionError();
        name += u'.';
        name += FStrLexem;
        NextToken();
    }
    return name;
}

// Names are resolved while compiling, not for each record. The node borrows the field descriptor,
// so the tree must not be evaluated after the descriptor is gone.
TExpressionNode* TCondition::FieldNode(const String& name) {
    TFieldDesc* field = GetField(name);
    if (field == nullptr) throw platform::Exception(u"Field " + name + u" not found");
    if (field->GetFieldDescKind() == fdkCalculated) fUsesCalculatedFields = true;
    TExpressionNode* node = AllocNode();
    node->NodeType = ntField;
    node->FieldDesc = field;
    return node;
}

void TFilter::ExpressionError() {
    throw platform::Exception(u"Illegal filter expression");
}

// ---------------------------------------------------------------------------------------
// Constraints

TConstraint::TConstraint(TData* data, const String& text, const String& constraintErrorMessage)
    : TCondition(data, text), FErrorMessage(constraintErrorMessage) {}

TConstraint::TConstraint(TData* data, const String& text, const String& constraintErrorMessage,
                         bool useCreateExpression)
    : TConstraint(data, text, constraintErrorMessage) {
    // Inside this constructor virtual calls stop at TConstraint, so a GetField of a descendant
    // would not be used. This is why TFieldConstraint does its own compiling.
    if (useCreateExpression) CreateExpression();
}

void TConstraint::ExpressionError() {
    throw platform::Exception(u"Illegal constraint expression");
}

void TConstraint::ConstraintError() const {
    throw platform::Exception(FErrorMessage);
}

void TConstraint::CreateExpression() {
    // Reset before parsing, because TFieldConstraint::GetField fills both in while names are being
    // resolved.
    FComplexConstraint = false;
    FAlias.clear();
    TCondition::CreateExpression();
}

void TConstraint::FreeExpression() {
    TCondition::FreeExpression();
    FComplexConstraint = false;
    FAlias.clear();
}

// The new text is compiled at once, so an error in it surfaces here. A blank text leaves no
// expression and the constraint checks pass over it.
void TConstraint::UpdateConstraint(const String& text, const String& constraintErrorMessage) {
    FText = text;
    FErrorMessage = constraintErrorMessage;
    CreateExpression();
}

void TConstraint::EmptyConstraint() {
    FreeExpression();
    FErrorMessage.clear();
    FText.clear();
}

TFieldConstraint::TFieldConstraint(TData* data, const String& text,
                                   const String& constraintErrorMessage, TFieldDesc* field,
                                   bool useCreateExpression)
    : TConstraint(data, text, constraintErrorMessage), FField(field) {
    // Runs with FField set and this class's GetField in force, which the alias lookup needs.
    if (useCreateExpression) CreateExpression();
}

void TFieldConstraint::UpdateConstraint(const String& text, const String& constraintErrorMessage,
                                        TFieldDesc* field) {
    // Must come before the compile, which resolves names against this field.
    FField = field;
    TConstraint::UpdateConstraint(text, constraintErrorMessage);
}

void TFieldConstraint::EmptyConstraint() {
    TConstraint::EmptyConstraint();
    FField = nullptr;
}

// Lets the constraint refer to its own field by any one name that the data does not know. For a
// constraint on Price, the text Value > 0 makes Value the alias of Price; a second unknown name
// yields null and FieldNode raises.
TFieldDesc* TFieldConstraint::GetField(const String& name) {
    if (TFieldDesc* field = TCondition::GetField(name)) {
        // A real field other than the constrained one makes the constraint complex, and
        // CheckConstraint then leaves it to the whole-record check.
        if (FField == nullptr || !platform::SameText(name, FField->GetName()))
            FComplexConstraint = true;
        return field;
    }
    if (FAlias.empty()) {
        FAlias = name;
        return FField;
    }
    return platform::SameText(name, FAlias) ? FField : nullptr;
}

// ---------------------------------------------------------------------------------------
// Evaluation

namespace {

// Goes by the mapped type, the form in which the field's value is read from the record.
bool IsDateField(const TFieldDesc* field) {
    if (field == nullptr) return false;
    const uint16_t type = field->GetMappedDataType();
    return type == dtDate || type == dtTime || type == dtDateTime;
}

bool IsFloatField(const TFieldDesc* field) {
    if (field == nullptr) return false;
    const uint16_t type = field->GetMappedDataType();
    return type == dtSingle || type == dtFloat || type == dtCurrency;
}

bool IsBoolField(const TFieldDesc* field) {
    return field != nullptr && field->GetMappedDataType() == dtBool;
}

// The date parser goes first; text it refuses is left to the Variant's own conversion.
Variant TextToDate(const Variant& value) {
    platform::TDateTime date = 0;
    if (platform::TryStrToDateTime(platform::VarToStr(value), date))
        return Variant::FromDateTime(date);
    return Variant::FromDateTime(value.AsDateTime());
}

// Null equals only Null; the rest is the platform's comparison, which raises for a text
// that is no number against a number.
bool VariantEquals(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    return platform::VarCompareValue(a, b) == platform::vrEqual;
}

// An operand's value: a constant is used where it stands (an IN list is not copied for
// every record); a value read or changed is held in the operand itself.
class Operand {
public:
    Operand() = default;
    // A copy would keep pointing to the source's own value, so copying is ruled out.
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;

    const Variant& Get() const { return *FValue; }
    // Only the address is kept, so the value has to outlive the operand; constants in the tree do.
    void Refer(const Variant& value) { FValue = &value; }
    // Storage for a value to be read in place.
    Variant& Own() {
        FValue = &fOwn;
        return fOwn;
    }
    // Takes its argument by value: the new Variant is finished, possibly from Get(), before the
    // pointer turns to the operand's own storage.
    void Replace(Variant value) { Own() = std::move(value); }

private:
    const Variant* FValue = &fOwn;
    Variant fOwn;
};

void FoldCase(Variant& value) {
    if (platform::VarIsStr(value))
        value = Variant(platform::AnsiUpperCase(platform::VarToStr(value)));
}

void FoldCase(Operand& operand) {
    // Replaced rather than folded in place, since the operand may refer to a constant in the tree
    // that later records use again. Numbers, Null and arrays pass unchanged.
    if (platform::VarIsStr(operand.Get()))
        operand.Replace(Variant(platform::AnsiUpperCase(platform::VarToStr(operand.Get()))));
}

// The right operands of the AND and OR chains being walked, shared by nested walks as one
// stack so that a long chain needs neither recursion nor an allocation per record.
std::vector<const TExpressionNode*>& ChainStack() {
    // One stack per thread, so evaluations in different threads do not disturb each other, and its
    // capacity stays for the next record.
    thread_local std::vector<const TExpressionNode*> stack;
    return stack;
}

// Created for a single evaluation, with the filter options read once at the start. When a
// constraint field is given, the value passed in stands in for that field's value in the record.
class ExpressionEvaluator {
public:
    ExpressionEvaluator(TData& data, TFieldDesc* constraintField, const void* valuePtr,
                        bool valueIsNull)
        : FData(data),
          fConstraintField(constraintField),
          fValuePtr(valuePtr),
          fValueIsNull(valueIsNull),
          fNoPartialCompare(data.GetFilterNoPartialCompare()),
          fCaseInsensitive(data.GetFilterCaseInsensitive()) {}

    // Recursion grows with nesting, not with the number of conditions in a chain. A value or field
    // node is not a condition and raises.
    bool Evaluate(const TExpressionNode* node) {
        if (node == nullptr) RaiseInternalError("missing expression node");
        switch (node->NodeType) {
            case ntAnd:
            case ntOr:
                return EvaluateChain(node);
            case ntNot:
                return !Evaluate(node->LeftOperand);
            case ntTrue:
                return true;
            case ntFalse:
                return false;
            case ntEqual:
            case ntMore:
            case ntLess:
            case ntMoreEqual:
            case ntLessEqual:
            case ntNoEqual:
            case ntLike:
            case ntNotLike:
            case ntIn:
            case ntNotIn:
                return EvaluateComparison(node);
            default:
                RaiseInternalError("unexpected expression node");
        }
    }

private:
    // A chain a OR b OR c is the left-deep tree ((a OR b) OR c): its right operands are
    // gathered walking down the left spine and evaluated bottom-up, left to right.
    bool EvaluateChain(const TExpressionNode* node) {
        const TExpressionType type = node->NodeType;
        std::vector<const TExpressionNode*>& stack = ChainStack();
        // The stack is shared by nested chains; this one leaves it as it found it.
        const size_t base = stack.size();
        // Needed when the walk stops early or an evaluation raises and right operands are still on
        // the stack.
        platform::ScopeExit trim([&stack, base] { stack.resize(base); });
        const TExpressionNode* leftmost = node;
        while (leftmost != nullptr && leftmost->NodeType == type) {
            // For (a OR b) OR c this pushes c, then b, and stops at a; popping from the back then
            // gives b before c.
            stack.push_back(leftmost->RightOperand);
            leftmost = leftmost->LeftOperand;
        }
        bool result = Evaluate(leftmost);
        while (stack.size() > base) {
            // OR is settled by the first true and AND by the first false; the remaining operands
            // are not evaluated.
            if (type == ntOr ? result : !result) break;
            const TExpressionNode* right = stack.back();
            // Taken off before it is evaluated, because a nested chain uses the same vector and
            // treats its current size as its own base.
            stack.pop_back();
            result = Evaluate(right);
        }
        return result;
    }

    void ReadOperand(const TExpressionNode* operand, Operand& value) {
        switch (operand->NodeType) {
            case ntField: {
                TFieldDesc* field = operand->FieldDesc;
                if (field == nullptr) RaiseInternalError("field node without a field");
                // The value under test replaces the field's stored one. With no constraint field
                // the pointers never match, and everything comes from the record.
                if (field == fConstraintField && (fValueIsNull || fValuePtr != nullptr)) {
                    value.Replace(fValueIsNull ? Variant::Null() : NewValue(field));
                    return;
                }
                // Checked only when a field is really read, so an expression made of constants
                // needs no record.
                if (FData.FilterRecBuf == nullptr) RaiseInternalError("no record to evaluate");
                FData.GetMappedFieldAsVariant(field, FData.FilterRecBuf, value.Own(),
                                              FData.GetFilterUseRollBack());
                return;
            }
            case ntValue:
                // Referred to, not copied: an IN list of many values costs nothing extra per
                // record.
                value.Refer(operand->Value);
                return;
            default:
                value.Replace(Variant());
                return;
        }
    }

    // The value buffer has the form PutField takes; texts held outside the record come as
    // the text itself and dates in the framework's form, so those are first put into a
    // slot of their own.
    Variant NewValue(TFieldDesc* field) {
        const uint16_t type = field->GetDataType();
        // Large and aligned enough for a pointer or a date value; it has to stay alive until
        // GetDataAsVariant has read it.
        alignas(8) unsigned char slot[16] = {};
        const void* buffer = fValuePtr;
        switch (type) {
            case dtExtAStr:
            case dtExtWStr: {
                const void* text = fValuePtr;
                // An external string's slot holds a pointer to the text, so the address is stored,
                // not the characters.
                std::memcpy(slot, &text, sizeof text);
                buffer = slot;
                break;
            }
            case dtDate:
            case dtTime:
            case dtDateTime:
                TData::PutDateToBuf(slot, fValuePtr, field->GetHasParent(),
                                    type == dtDate   ? dfDate
                                    : type == dtTime ? dfTime
                                                     : dfMSecs);
                buffer = slot;
                break;
            default:
                break;
        }
        Variant value;
        FData.GetDataAsVariant(buffer, type, field->GetSubDataType(), field->GetLength(),
                               field->GetHasParent(), field->GetFixed(), value, false);
        return value;
    }

    static void ApplyFunction(const TExpressionNode* operand, Operand& value) {
        const TExpressionNode* mark = operand->LeftOperand;
        // Null stays Null; turned into text, it would no longer compare as Null.
        if (mark == nullptr || value.Get().IsNull()) return;
        if (mark->NodeType == ntLower)
            value.Replace(Variant(platform::AnsiLowerCase(platform::VarToStr(value.Get()))));
        else if (mark->NodeType == ntUpper)
            value.Replace(Variant(platform::AnsiUpperCase(platform::VarToStr(value.Get()))));
    }

    // The order matters: read both operands, turn text into dates, apply LOWER and UPPER, fold
    // case, then compare.
    bool EvaluateComparison(const TExpressionNode* node) {
        const TExpressionNode* left = node->LeftOperand;
        const TExpressionNode* right = node->RightOperand;
        if (left == nullptr || right == nullptr) RaiseInternalError("missing operand");
        Operand leftValue, rightValue;
        ReadOperand(left, leftValue);
        ReadOperand(right, rightValue);
        const TFieldDesc* leftField = left->NodeType == ntField ? left->FieldDesc : nullptr;
        const TFieldDesc* rightField = right->NodeType == ntField ? right->FieldDesc : nullptr;

        // A date field against a text is compared as two dates, so the way the text was written
        // does not matter. The second test does the same with the sides swapped.
        if (IsDateField(leftField) && platform::VarIsStr(rightValue.Get()))
            rightValue.Replace(TextToDate(rightValue.Get()));
        if (IsDateField(rightField) && platform::VarIsStr(leftValue.Get()))
            leftValue.Replace(TextToDate(leftValue.Get()));
        // The functions go before the case folding: folded first, LOWER(Name) = 'abc'
        // could never match under a case-insensitive filter.
        ApplyFunction(left, leftValue);
        ApplyFunction(right, rightValue);
        if (fCaseInsensitive) {
            FoldCase(leftValue);
            FoldCase(rightValue);
        }
        // Taken only now, because each Replace above may have moved the operand to other storage.
        const Variant& lv = leftValue.Get();
        const Variant& rv = rightValue.Get();

        const TExpressionType type = node->NodeType;
        switch (type) {
            case ntMore:
            case ntLess:
            case ntMoreEqual:
            case ntLessEqual: {
                // Null has no order, so all four comparisons are false for it. A NOT around one of
                // them therefore holds for Null.
                if (lv.IsNull() || rv.IsNull()) return false;
                const platform::TVariantRelationship order = platform::VarCompareValue(lv, rv);
                if (type == ntMore) return order == platform::vrGreaterThan;
                if (type == ntLess) return order == platform::vrLessThan;
                if (type == ntMoreEqual)
                    return order == platform::vrGreaterThan || order == platform::vrEqual;
                return order == platform::vrLessThan || order == platform::vrEqual;
            }
            default: {
                // The negative forms are the positive match turned round, so Name <> 'x' holds for
                // a Null Name, unlike the order comparisons.
                const bool matched = MatchesAny(type, lv, rv, leftField, rightField);
                return type == ntNoEqual || type == ntNotLike || type == ntNotIn ? !matched
                                                                                 : matched;
            }
        }
    }

    bool MatchesAny(TExpressionType type, const Variant& lv, const Variant& rv,
                    const TFieldDesc* leftField, const TFieldDesc* rightField) {
        if ((type == ntIn || type == ntNotIn) && rv.IsArray()) {
            const int32_t high = platform::VarArrayHighBound(rv, 1);
            for (int32_t i = platform::VarArrayLowBound(rv, 1); i <= high; ++i) {
                Variant candidate = platform::VarArrayGet(rv, {i});
                // The array was passed over by the earlier folding, which handles only strings.
                // The candidate is a copy, so the list in the tree keeps its spelling.
                if (fCaseInsensitive) FoldCase(candidate);
                if (Matches(type, lv, candidate, leftField, rightField)) return true;
            }
            return false;
        }
        return Matches(type, lv, rv, leftField, rightField);
    }

    bool Matches(TExpressionType type, const Variant& lv, const Variant& candidate,
                 const TFieldDesc* leftField, const TFieldDesc* rightField) const {
        // Unless partial comparison is switched off, = and IN treat a text as a pattern too, so
        // Name = 'Sm%' finds Smith. Switched off, only LIKE does, and a last star is then literal.
        // A number may be matched by its text: 15 LIKE '1%' holds.
        const bool like = type == ntLike || type == ntNotLike;
        // A Null candidate is no pattern: read as an empty one, IS NULL would hold for
        // every empty text.
        if ((!fNoPartialCompare || like) && !candidate.IsNull() &&
            (platform::VarIsStr(lv) || (platform::VarIsStr(candidate) && type != ntEqual)))
            return MatchesFilterPattern(platform::VarToStr(lv), platform::VarToStr(candidate),
                                        fNoPartialCompare);
        // Stored fractions are seldom exact, so values within the tolerance count as equal. Zero
        // turns this off, and a miss falls through to the exact comparison. The order comparisons
        // do not use the tolerance.
        if ((IsFloatField(leftField) || IsFloatField(rightField)) && FloatTolerance > 0 &&
            platform::VarIsNumeric(lv) && platform::VarIsNumeric(candidate) &&
            std::abs(lv.AsDouble() - candidate.AsDouble()) <= FloatTolerance)
            return true;
        if (IsBoolField(leftField) || IsBoolField(rightField)) {
            // Settled before the conversion to Boolean, so that Null is not taken for a truth
            // value.
            if (lv.IsNull() || candidate.IsNull()) return VariantEquals(lv, candidate);
            return lv.AsBoolean() == candidate.AsBoolean();
        }
        return VariantEquals(lv, candidate);
    }

    TData& FData;
    TFieldDesc* fConstraintField;
    const void* fValuePtr;
    bool fValueIsNull;
    bool fNoPartialCompare;
    bool fCaseInsensitive;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// TData: filter and constraints

void TData::TFilterDeleter::operator()(TFilter* filter) const {
    delete filter;
}

// Borrowed and untyped, meant to be passed back to Eval. It is invalid after the next
// CompileFilter or DropFilterExpression.
void* TData::GetFilterExpression() const {
    return FFilterCondition ? FFilterCondition->GetExpression() : nullptr;
}

// The filter object is kept and only its text and tree change. If the text is wrong the exception
// passes through and the old tree is already gone, so GetFilterExpression returns null.
void TData::CompileFilter() {
    if (!FFilterCondition)
        FFilterCondition.reset(new TFilter(this, fFilterText));
    else
        FFilterCondition->SetText(fFilterText);
    FFilterCondition->CreateExpression();
}

// Only the tree goes; the filter object and its text stay, and CompileFilter can build the tree
// again.
void TData::DropFilterExpression() {
    if (FFilterCondition) FFilterCondition->FreeExpression();
}

// The pointer must come from GetExpression, as it is cast without a check. A null one raises, so
// callers test for it first.
bool TData::Eval(void* node, TFieldDesc* constraintField, const void* valuePtr, bool valueIsNull) {
    return ExpressionEvaluator(*this, constraintField, valuePtr, valueIsNull)
        .Evaluate(static_cast<const TExpressionNode*>(node));
}

void TData::CheckConstraints(void* recBuf, TCRObjectList* constraints) {
    if (constraints == nullptr) return;
    // The evaluator reads fields from this record. The former buffer returns on any exit,
    // including the exception of a failed constraint.
    platform::Restore filterRecord(FilterRecBuf, recBuf);
    for (int i = 0; i < constraints->Count(); ++i) {
        auto* constraint =
            dynamic_cast<TConstraint*>(static_cast<platform::TObject*>(constraints->Items(i)));
        // Entries of another class and constraints with blank text are skipped.
        if (constraint == nullptr || constraint->GetExpression() == nullptr) continue;
        // No field or value is passed, so everything is read from the record. The first constraint
        // that fails raises and ends the check.
        if (!Eval(constraint->GetExpression(), nullptr, nullptr)) constraint->ConstraintError();
    }
}

// Tests a value passed beside the record; a null pointer means that the value is Null.
void TData::CheckConstraint(TFieldDesc* field, void* recBuf, const void* valuePtr,
                            TFieldConstraint* fieldConstraint) {
    // A constraint over other fields is checked with the whole record, not value by value.
    if (fieldConstraint == nullptr || fieldConstraint->GetExpression() == nullptr ||
        fieldConstraint->GetComplexConstraint())
        return;
    // BLOBs, objects and Variants arrive as handles whose value cannot be read here.
    const uint16_t type = field->GetDataType();
    // The external strings count as complex too, but NewValue can present them as text, so they
    // are let through.
    if (field->GetIsComplex() && type != dtExtAStr && type != dtExtWStr) return;
    platform::Restore filterRecord(FilterRecBuf, recBuf);
    if (!Eval(fieldConstraint->GetExpression(), field, valuePtr, valuePtr == nullptr))
        fieldConstraint->ConstraintError();
}

}  // namespace dal
