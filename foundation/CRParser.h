#pragma once

// The library's lexers: TParser splits a text, or a stream read through an Encoding, into
// tokens with 64-bit positions, lines and columns; TSQLParser is its SQL dialect, from
// which the dialect lexers of the drivers derive. The unit also holds the routines that
// read and rewrite the top-level clauses of a SELECT.
//
// Construction. C++ runs no override from a constructor, so every lexer class runs its own
// share of InitParser from its own constructor (the base constructor has already run the
// base share); InitParser as a whole stays virtual for a later re-initialisation. A
// dialect lexer therefore keeps its additions in a private step that both its constructors
// and its InitParser override call.

#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "foundation/CLRClasses.h"
#include "foundation/CRTypes.h"
#include "platform/Streams.h"
#include "platform/Text.h"

namespace dal {

using platform::String;

// Token kinds; positive codes are entries of the symbol and keyword tables.
constexpr int tokEnd = 0;
constexpr int tokSymbol = -102;
constexpr int tokIdent = -103;
constexpr int tokNumber = -105;
constexpr int tokString = -106;
constexpr int tokBlank = -107;
constexpr int tokComment = -108;

// Codes of the SQL tables that the clause routines and the dialects rely on.
constexpr int lxLeftBracket = 8;
constexpr int lxRightBracket = 9;
constexpr int lxComma = 12;
constexpr int lxSemicolon = 17;
constexpr int lxALL = 100;
constexpr int lxAS = 102;
constexpr int lxOR_Base = 31;
constexpr int lxBY = 104;
constexpr int lxCASE = 105;
constexpr int lxDESC = 109;
constexpr int lxDISTINCT = 110;
constexpr int lxEND = 112;
constexpr int lxFROM = 116;
constexpr int lxFULL = 117;
constexpr int lxGROUP = 118;
constexpr int lxHAVING = 119;
constexpr int lxINNER = 120;
constexpr int lxJOIN = 125;
constexpr int lxLEFT = 126;
constexpr int lxLIMIT = 127;
constexpr int lxMINUS = 129;
constexpr int lxON = 132;
constexpr int lxOR = 134;
constexpr int lxORDER = 135;
constexpr int lxOUTER = 137;
constexpr int lxRIGHT = 144;
constexpr int lxSELECT = 147;
constexpr int lxUNION = 152;
constexpr int lxWHERE = 155;
constexpr int lxWITH = 156;
constexpr int lxWITHIN = 158;

using TSymbolChars = std::bitset<256>;
using TClausesArr = std::vector<int>;

// The process-wide tables, built on first use and never changed afterwards; lexers on
// several threads may search them.
const TIntValueStringList* ParserSymbolLexems();
const TIntValueStringList* ParserKeywordLexems();
const TSymbolChars& ParserSymbolChars();
const TIntValueStringList* SQLSymbolLexems();
const TIntValueStringList* SQLKeywordLexems();
const TSymbolChars& SQLSymbolChars();
// The first characters of every key of a symbol table.
TSymbolChars SymbolCharsOf(const TIntValueStringList& table);

struct TSymbolFilter;

class TParser : public platform::TObject {
    PLATFORM_CLASS(TParser, platform::TObject)

    // The text is the whole window.
    explicit TParser(const String& text);
    // Reads from the stream's position to its end, decoding with the encoding (the ANSI
    // encoding when null). Neither is owned.
    TParser(platform::TStream* stream, Encoding* encoding);
    ~TParser() override;

    void SetText(const String& text);
    platform::TStream* GetStream() const { return FStream; }
    Encoding* GetEncoding() const { return FEncoding; }

    virtual void ToBegin();
    // Reads one token: answers its code and keeps it in Token and its text in Lexem.
    int GetNextToken();
    virtual int GetNext(String& lexem);
    // Undoes the last scan: the next call reads the same token again.
    void Back();
    // Scans to the first token with the code (counted only outside brackets with
    // skipSubQueries); answers it, or 0 at the end.
    int ToLexem(int code, bool skipSubQueries = false);
    // Scans to the first token at bracket depth 0 whose code is one of codes; with
    // isNestedQuery a ")" that closes a bracket opened before the scan ends it with 9.
    int ToLexem(std::initializer_list<int> codes, bool isNestedQuery);
    int ToLexem(const std::vector<int>& codes, bool isNestedQuery);
    // Scans to just behind the first identifier, number or symbol that equals lexem (a-z
    // folded); Token and Lexem are left as they were.
    bool ToLexem(const String& lexem);

    bool IsSymbolCode(int code) const { return code >= 1 && code <= 28; }
    String GetSymbolByCode(int code) const;

    // 0-based absolute positions: the next character, and where the last and the
    // last-but-one scans began.
    int64_t CurrPos() const { return Offset + Pos - 1; }
    int64_t PrevPos() const { return OldPos - 1; }
    int64_t PrevPrevPos() const { return OldOldPos - 1; }
    int64_t CurrLine() const { return FCurrLine; }
    int64_t PrevLine() const { return FPrevLine; }
    int64_t CurrCol() const { return Pos - FCurrBegLine; }
    int64_t PrevCol() const { return OldPos - FPrevBegLine; }

    bool GetOmitBlank() const { return FOmitBlank; }
    void SetOmitBlank(bool value) { FOmitBlank = value; }
    bool GetOmitComment() const { return FOmitComment; }
    void SetOmitComment(bool value) { FOmitComment = value; }
    bool GetOmitInlineComment() const { return FOmitInlineComment; }
    void SetOmitInlineComment(bool value) { FOmitInlineComment = value; }
    bool GetUppered() const { return FUppered; }
    void SetUppered(bool value) { FUppered = value; }
    bool GetQuotedString() const { return FQuotedString; }
    void SetQuotedString(bool value) { FQuotedString = value; }
    bool GetAdvancedStringParsing() const { return FAdvancedStringParsing; }
    void SetAdvancedStringParsing(bool value) { FAdvancedStringParsing = value; }
    bool GetOmitKeywords() const { return FOmitKeywords; }
    void SetOmitKeywords(bool value) { FOmitKeywords = value; }
    char16_t GetDecSeparator() const { return FDecSeparator; }
    void SetDecSeparator(char16_t value) { FDecSeparator = value; }
    const String& GetCommentBegin() const { return FCommentBegin; }
    void SetCommentBegin(const String& value) { FCommentBegin = value; }
    const String& GetCommentEnd() const { return FCommentEnd; }
    void SetCommentEnd(const String& value) { FCommentEnd = value; }
    int GetToken() const { return FToken; }
    const String& GetLexem() const { return FLexem; }
    const TIntValueStringList* GetSymbolLexems() const { return FSymbolLexems; }
    void SetSymbolLexems(const TIntValueStringList* value) { FSymbolLexems = value; }
    const TIntValueStringList* GetKeywordLexems() const { return FKeywordLexems; }
    void SetKeywordLexems(const TIntValueStringList* value) { FKeywordLexems = value; }

    // Passing over text without tokens, for a caller that scans plain stretches itself (the
    // script splitter's statement bodies). AheadText: the loaded characters from the next one
    // on, reading a block when none is; empty at the end of the text. The view lasts until
    // the next call of the lexer.
    platform::StringView AheadText();
    // Where a pass leaves the lexer, in offsets from the first character passed: the line
    // ends passed and where the line after the last one starts, and the same at the start of
    // the last token passed, which becomes the previous scan (the token before it the one
    // before; -1: the lexer's own last scan).
    struct TPassedText {
        int length = 0;
        int64_t lineEnds = 0;
        int lineStart = 0;  // only read with lineEnds > 0
        int lastTokenStart = -1;
        int64_t lineEndsBeforeLastToken = 0;
        int lastTokenLineStart = 0;  // only read with lineEndsBeforeLastToken > 0
        int tokenBeforeLastStart = -1;
    };
    // Moves over the first passed.length characters of AheadText as token scans would.
    void PassOver(const TPassedText& passed);

    // Bytes read from a stream at a time (65536 unless changed); takes effect with the
    // next read. Smaller blocks keep less in memory and serve the tests.
    int GetStreamBlockSize() const { return fStreamBlockSize; }
    void SetStreamBlockSize(int bytes);

protected:
    virtual void InitParser();
    virtual bool IsSymbol(char16_t ch);
    virtual bool IsAlpha(char16_t ch);
    virtual bool IsNumber(char16_t ch);
    virtual bool IsStringQuote(char16_t ch);
    virtual void SkipToCharCountingLines(char16_t ch);
    virtual void SkipToChar(char16_t ch);
    virtual bool IsIdentQuote(char16_t ch);
    virtual bool IsInlineComment(char16_t ch, int pos);
    // The code of the keyword just scanned: a dialect may read a keyword by what follows it.
    virtual int KeywordCode(int code) { return code; }
    // The length of the opening at a window position, where CommentBegin starts, of a comment
    // whose text the server runs as statement text; 0 for a comment like any other. Its text is
    // scanned as tokens, and its opening and the CommentEnd that closes it are comments.
    virtual int CodeCommentOpening(int /*index*/) { return 0; }
    // Whether a character continues a bare name (or word) begun by an IsAlpha one.
    bool IsNameChar(char16_t ch) { return IsAlpha(ch) || IsNumber(ch) || ch == u'$'; }
    // Whether a character is a blank; vertical tab and form feed only where fFeedsAreBlanks.
    bool IsBlankChar(char16_t ch) const {
        return ch == u' ' || ch == u'\t' || (fFeedsAreBlanks && (ch == u'\v' || ch == u'\f'));
    }
    // Whether the next token, past blanks and comments, is the bare word (given in upper
    // case, matched with a-z folded). Reads ahead without moving.
    bool NextWordIs(platform::StringView upperWord);
    // Reading ahead without moving: the position past the blanks and comments at a window
    // position, as SkipBlanksAndComments passes them, with the executable-comment state
    // carried along; and whether the bare word stands at a position.
    int BlanksAndCommentsEnd(int at, bool& inCodeComment);
    int NextTokenAt(bool& inCodeComment) {
        inCodeComment = fInCodeComment;
        return BlanksAndCommentsEnd(Pos, inCodeComment);
    }
    bool WordAt(int at, platform::StringView upperWord);

    // The character at a 1-based window position, reading further blocks of a stream as
    // needed; 0 past the end of the text.
    char16_t CharAt(int index) {
        return index >= 1 && index <= fLoaded ? fWindow[index - 1] : CharAtSlow(index);
    }
    // Whether a window position lies past the end of the text.
    bool IsEnd(int index) { return index > fLoaded && !LoadUpTo(index); }
    // Counts the line end at Pos (a CR LF pair, a lone CR or LF) and steps over it; false
    // when there is none.
    bool SkipLineEnd();
    // Moves Pos over the loaded characters that are none of stop, a backslash or a line
    // end: the plain run inside a quoted text, passed over without a step per character.
    void SkipPlainChars(char16_t stop) {
        while (Pos >= 1 && Pos <= fLoaded) {
            const char16_t ch = fWindow[Pos - 1];
            if (ch == stop || ch == u'\\' || ch == u'\r' || ch == u'\n') return;
            ++Pos;
        }
    }
    // The window characters [start, start + length).
    String GetTextRange(int start, int length) const;
    // Looks a window range up in a sorted table: its index or -1.
    int FindLexemIndex(int start, int length, const TIntValueStringList& table) const;
    // FindLexemIndex in the keyword table.
    int FindKeywordIndex(int start, int length);

    int64_t OldPos = 1;
    int64_t OldOldPos = 1;
    bool FOmitBlank = false;
    bool FOmitComment = false;
    bool FOmitInlineComment = false;
    bool FUppered = false;
    int64_t FCurrLine = 0;
    int64_t FPrevLine = 0;
    int FCurrBegLine = 1;
    int64_t FPrevBegLine = 1;
    bool FQuotedString = false;
    bool FAdvancedStringParsing = false;
    char16_t FDecSeparator = u'.';
    String FCommentBegin;
    String FCommentEnd;
    int FSavedPos = -1;
    int FLexemPos = -1;
    int FLexemLength = 0;
    int FToken = tokBlank;
    String FLexem;
    platform::TStream* FStream = nullptr;
    Encoding* FEncoding = nullptr;
    int64_t FStartOffset = 0;
    int TextLength = 0;
    int Pos = 1;
    int64_t StreamLength = 0;
    int64_t Offset = 0;
    const TIntValueStringList* FSymbolLexems = nullptr;
    const TIntValueStringList* FKeywordLexems = nullptr;
    TSymbolChars FSymbolChars;
    bool FOmitKeywords = false;
    String FDesiredLexem;
    bool FDesiredLexemFound = false;
    // A dialect whose server takes the vertical tab and the form feed for blanks sets this.
    bool fFeedsAreBlanks = false;

private:
    int ScanToken();
    // Skips blanks and comments; answers tokBlank or tokComment when one is to be
    // returned, tokEnd at the end, or 0 when a token starts at Pos.
    int SkipBlanksAndComments();
    bool StartsWithAt(int index, const String& text);
    [[noreturn]] void RaiseUnknownSymbol(char16_t ch);
    char16_t CharAtSlow(int index);
    // Reads blocks until the window holds index or the stream is exhausted; answers
    // whether index is inside the text.
    bool LoadUpTo(int index);
    void ReadBlock();
    void UpdateStreamLength();
    // Drops the window's characters in front of Pos once they pass a block's worth.
    void DropConsumed();
    void ResetInput();

    String FText;  // the whole text, or the stream's decoded window
    const char16_t* fWindow = nullptr;
    int fLoaded = 0;  // window characters present
    std::unique_ptr<Decoder> fDecoder;
    std::vector<uint8_t> fBlock;
    int64_t fBytesLeft = 0;  // stream bytes not yet read
    bool fExhausted = true;
    int fStreamBlockSize = 65536;
    int fSymbolIndex = -1;  // table entry of the last symbol scanned
    // Inside the text of a comment that CodeCommentOpening accepted: the next CommentEnd
    // closes it. As it was where the last scan began, for Back.
    bool fInCodeComment = false;
    bool fInCodeCommentBeforeScan = false;
    // Most identifiers are no keywords: the first letters and lengths of the keyword
    // table's keys turn them away before the binary search.
    const TIntValueStringList* fFilterTable = nullptr;
    std::array<uint32_t, 128> fKeyLengthsByFirstChar{};
    bool fHasNonAsciiKey = false;
    // Symbols are mostly one character: the symbol table's entry for each one-character
    // key and the first characters of its longer keys spare the binary searches.
    void FilterSymbols();
    // The shared filter of one of the process's own tables, or fOwnSymbolFilter.
    const TIntValueStringList* fSymbolFilterTable = nullptr;
    const TSymbolFilter* fSymbolFilter = nullptr;
    std::unique_ptr<TSymbolFilter> fOwnSymbolFilter;
};

class TSQLParser;

// A lexer class as a value: the virtual constructors and the class-level questions that
// callers holding only the class (a command's GetParserClass) ask.
class TParserClass {
public:
    virtual ~TParserClass() = default;
    virtual const char* ClassName() const = 0;
    virtual TParser* Create(const String& text) const = 0;
    virtual TParser* Create(platform::TStream* stream, Encoding* encoding) const = 0;
};

class TSQLParserClass;

class TSQLParser : public TParser {
    PLATFORM_CLASS(TSQLParser, TParser)

    explicit TSQLParser(const String& text);
    TSQLParser(platform::TStream* stream, Encoding* encoding);

    // The class object of this lexer's own class.
    static const TSQLParserClass* Class();
    virtual const TSQLParserClass* ParserClass() const { return Class(); }

    bool IsClauseLexem(int code) const { return PosClauseLexem(code) >= 0; }
    int PosClauseLexem(int code) const;
    // -2 when either is no clause; else the sign of the difference of their places.
    int CompareClauseLexems(int code1, int code2) const;
    const TClausesArr& GetClauses() const { return FClauses; }

    // The class-level questions, answered by this lexer's class object.
    bool IsMacroAllowed(int code) const;
    bool IsSelectModifier(int code) const;
    bool IsNumericMacroNameAllowed() const;
    bool IsFunctionOrConst(const String& upperedName) const;
    bool IsQuasiColumn(const String& upperedName) const;

protected:
    void InitParser() override;
    bool IsAlpha(char16_t ch) override;
    bool IsStringQuote(char16_t ch) override;
    bool IsIdentQuote(char16_t ch) override;
    bool IsInlineComment(char16_t ch, int pos) override;

    TClausesArr FClauses;

private:
    void InitSQLParser();
};

class TSQLParserClass : public TParserClass {
public:
    const char* ClassName() const override { return "TSQLParser"; }
    TSQLParser* Create(const String& text) const override;
    TSQLParser* Create(platform::TStream* stream, Encoding* encoding) const override;
    virtual bool IsMacroAllowed(int code) const { return code != tokString; }
    virtual bool IsSelectModifier(int code) const { return code == lxALL || code == lxDISTINCT; }
    virtual bool IsNumericMacroNameAllowed() const { return false; }
    virtual bool IsFunctionOrConst(const String& upperedName) const {
        return upperedName == u"NULL";
    }
    virtual bool IsQuasiColumn(const String&) const { return false; }
};

// The class object of a dialect lexer: its constructors over TBase's class questions.
template <class TLexer, class TBase = TSQLParserClass>
class TSQLParserClassOf : public TBase {
public:
    TLexer* Create(const String& text) const override { return new TLexer(text); }
    TLexer* Create(platform::TStream* stream, Encoding* encoding) const override {
        return new TLexer(stream, encoding);
    }
};

// SELECT clause editing. Every routine lexes with its own lexer of parserClass (freed on
// every exit); texts without a SELECT come back unchanged, or empty from the Get routines.
// macroChar is the components' macro prefix: a clause keyword right behind it is a macro
// name. Positions are 1-based character indexes, startPos 0-based.
String GetClauseText(const String& sql, const TSQLParserClass* parserClass, bool omitComment,
                     int clauseCode, const String& macroChar);
String GetFromText(const String& sql, const TSQLParserClass* parserClass, bool omitComment,
                   const String& macroChar);
String GetWhereText(const String& sql, const TSQLParserClass* parserClass, bool omitComment,
                    const String& macroChar);
String GetOrderByText(const String& sql, const TSQLParserClass* parserClass);
// Where to insert condition, which it rewrites into the text to insert; -1 for both
// positions without a SELECT.
void FindWhereInsertPos(const String& sql, String& condition, const TSQLParserClass* parserClass,
                        bool omitComment, const String& macroChar, int& wherePos, int& startPos);
String AddWhereText(const String& sql, const String& condition, const TSQLParserClass* parserClass,
                    bool omitComment, const String& macroChar);
// An empty condition removes the WHERE clause.
String SetWhereText(const String& sql, const String& condition, const TSQLParserClass* parserClass,
                    bool omitComment);
// An empty list removes the ORDER BY clause; ";" in orderBy separate fields like ",".
String SetOrderByText(const String& sql, const String& orderBy, const TSQLParserClass* parserClass);

}  // namespace dal
