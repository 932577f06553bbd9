#pragma once

// The record store's filter and constraint expressions: the lexer of the expression
// language (TBoolParser), the tree a condition compiles its text into, and the conditions
// themselves (the store's filter, record constraints and field constraints). The store
// evaluates a tree against a record with TData::Eval.

#include <cstdint>

#include "foundation/CRParser.h"
#include "foundation/MemDataRecords.h"
#include "platform/Objects.h"
#include "platform/Text.h"
#include "platform/Variants.h"

namespace dal {

// Codes of the expression language's symbol and keyword tables.
constexpr int fxEqual = 1;
constexpr int fxMore = 2;
constexpr int fxLess = 3;
constexpr int fxMoreEqual = 4;
constexpr int fxLessEqual = 5;
constexpr int fxNoEqual = 6;
constexpr int fxLeftParen = 7;
constexpr int fxRightParen = 8;
constexpr int fxMinus = 9;
constexpr int fxPlus = 10;
constexpr int fxLeftBracket = 11;
constexpr int fxRightBracket = 12;
constexpr int fxAND = 13;
constexpr int fxFALSE = 14;
constexpr int fxIS = 15;
constexpr int fxLIKE = 16;
constexpr int fxNOT = 17;
constexpr int fxNULL = 18;
constexpr int fxOR = 19;
constexpr int fxTRUE = 20;
constexpr int fxIN = 21;
constexpr int fxLOWER = 22;
constexpr int fxUPPER = 23;
constexpr int fxBETWEEN = 24;

// The process-wide tables of the expression language, built on first use.
const TIntValueStringList* FilterSymbolLexems();
const TIntValueStringList* FilterKeywordLexems();
const TSymbolChars& FilterSymbolChars();

class TBoolParser : public TParser {
    PLATFORM_CLASS(TBoolParser, TParser)

    explicit TBoolParser(const String& text);

    // While set, quotes are plain symbols (a bracketed field name may hold them).
    bool GetOmitStringQuote() const { return FOmitStringQuote; }
    void SetOmitStringQuote(bool value) { FOmitStringQuote = value; }

protected:
    void InitParser() override;
    bool IsStringQuote(char16_t ch) override;
    // A doubled quote inside a string does not end it.
    void SkipToChar(char16_t ch) override;

private:
    void InitBoolParser();

    bool FOmitStringQuote = false;
};

enum TExpressionType : uint8_t {
    ntEqual = 0,
    ntMore = 1,
    ntLess = 2,
    ntMoreEqual = 3,
    ntLessEqual = 4,
    ntNoEqual = 5,
    ntAnd = 6,
    ntOr = 7,
    ntNot = 8,
    ntField = 9,
    ntValue = 10,
    ntTrue = 11,
    ntFalse = 12,
    ntLike = 13,
    ntNotLike = 14,
    ntIn = 15,
    ntNotIn = 16,
    ntLower = 17,
    ntUpper = 18,
    ntBetween = 19,
    ntNotBetween = 20,
    ntMatch = 21,
    ntGlob = 22,
    ntRegExp = 23
};

class TExpressionNode : public platform::TObject {
    PLATFORM_CLASS(TExpressionNode, platform::TObject)

    TExpressionNode* NextAlloc = nullptr;
    TExpressionType NodeType = ntValue;
    // On a field or value operand, LeftOperand may hold an ntLower or ntUpper node: the
    // operand is wrapped in that function.
    TExpressionNode* LeftOperand = nullptr;
    TExpressionNode* RightOperand = nullptr;
    TExpressionNode* NextOperand = nullptr;
    TFieldDesc* FieldDesc = nullptr;
    platform::Variant Value;
    bool UseCalculatedFields = false;
};

class TCondition : public platform::TObject {
    PLATFORM_CLASS(TCondition, platform::TObject)

    TCondition(TData* data, const String& text);
    ~TCondition() override;

    TData* GetData() const { return FData; }
    TExpressionNode* GetExpression() const { return FExpression; }
    const String& GetText() const { return FText; }
    // Takes effect with the next CreateExpression.
    void SetText(const String& value) { FText = value; }

    // Compiles Text; on an error the condition is left without an expression.
    virtual void CreateExpression();
    virtual void FreeExpression();

protected:
    // Raises the condition's syntax error.
    virtual void ExpressionError() = 0;
    // The field of a name in the text; nil when there is none.
    virtual TFieldDesc* GetField(const String& name);
    TExpressionNode* AllocNode();

    TData* FData;
    TExpressionNode* FExpression = nullptr;
    TExpressionNode* FFirstAlloc = nullptr;
    TBoolParser* FParser = nullptr;
    int FCode = tokEnd;
    String FStrLexem;
    String FText;

private:
    [[noreturn]] void RaiseExpressionError();
    void NextToken();
    TExpressionNode* ParseOr();
    TExpressionNode* ParseAnd();
    TExpressionNode* ParseCondition();
    TExpressionNode* ParseComparison();
    TExpressionNode* ParseArgument();
    TExpressionNode* ParseValueList();
    TExpressionNode* ParseBracketedField();
    TExpressionNode* ParseFunction(TExpressionType function);
    String ParseDottedName();
    TExpressionNode* FieldNode(const String& name);
    TExpressionNode* BinaryNode(TExpressionType type, TExpressionNode* left,
                                TExpressionNode* right);

    int FDepth = 0;
    bool fUsesCalculatedFields = false;
};

class TFilter : public TCondition {
    PLATFORM_CLASS(TFilter, TCondition)

    using TCondition::TCondition;

protected:
    void ExpressionError() override;
};

class TConstraint : public TCondition {
    PLATFORM_CLASS(TConstraint, TCondition)

    TConstraint(TData* data, const String& text, const String& constraintErrorMessage,
                bool useCreateExpression);

    const String& GetErrorMessage() const { return FErrorMessage; }
    void SetErrorMessage(const String& value) { FErrorMessage = value; }
    // The expression refers to a field other than the constrained one.
    bool GetComplexConstraint() const { return FComplexConstraint; }

    [[noreturn]] void ConstraintError() const;
    void UpdateConstraint(const String& text, const String& constraintErrorMessage);
    void CreateExpression() override;
    void FreeExpression() override;
    virtual void EmptyConstraint();

protected:
    // For descendants that compile once their own state is set.
    TConstraint(TData* data, const String& text, const String& constraintErrorMessage);
    void ExpressionError() override;

    String FErrorMessage;
    String FAlias;
    bool FComplexConstraint = false;
};

class TFieldConstraint : public TConstraint {
    PLATFORM_CLASS(TFieldConstraint, TConstraint)

    TFieldConstraint(TData* data, const String& text, const String& constraintErrorMessage,
                     TFieldDesc* field, bool useCreateExpression);

    TFieldDesc* GetField() const { return FField; }
    void UpdateConstraint(const String& text, const String& constraintErrorMessage,
                          TFieldDesc* field);
    void EmptyConstraint() override;

protected:
    // A known name other than the field's own makes the constraint complex; the first
    // unknown name becomes the alias of the field (a server's check clause may name the
    // column by an alias).
    TFieldDesc* GetField(const String& name) override;

    TFieldDesc* FField;
};

// Whether a text matches a pattern of the expression language: "%" and "*" any run of
// characters, "_" any one, "\_" a literal underscore. With trailingStarIsLiteral a "*"
// that ends the pattern is an ordinary character. Time is bounded by the product of the
// lengths, whatever the pattern.
bool MatchesFilterPattern(platform::StringView text, platform::StringView pattern,
                          bool trailingStarIsLiteral);

}  // namespace dal
