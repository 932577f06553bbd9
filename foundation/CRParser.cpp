/*
 * Splits text, held in memory or read from a stream in blocks, into names, numbers, strings,
 * symbols, blanks and comments. GetNextToken calls ScanToken, which passes blanks and comments and
 * moves Pos over a window of loaded characters; GetNextToken then makes the lexem's text and looks
 * for a keyword. Window positions count from 1, and Offset is the number of characters already
 * dropped in front, so places kept from scan to scan are stored as Offset + position. Symbols and
 * keywords come from sorted tables with small filters in front. The SQL parser puts in its own
 * tables, quotes, letters and inline comment mark after the base setup has run.
 */
#include "foundation/CRParser.h"

#include <algorithm>
#include <climits>

#include "platform/Exceptions.h"
#include "platform/FormatSettings.h"
#include "platform/StringUtils.h"

namespace dal {

namespace {

struct TableEntry {
    const char16_t* key;
    int code;
};

// Filled unsorted and sorted once, so that lookups are binary searches.
TIntValueStringList* BuildTable(std::initializer_list<TableEntry> entries) {
    // The callers keep the result in a function-local static, so a table is built on first use and
    // stays for the life of the process.
    auto* table = new TIntValueStringList();
    for (const TableEntry& entry : entries) {
        // Codes must be positive because GetNextToken takes a code above 0 from ScanToken to mean
        // an entry of the symbol table.
        platform::Assert(entry.code >= 1);
        table->Add(entry.key, entry.code);
    }
    table->Sort();
    return table;
}

char16_t FoldAsciiLetter(char16_t c) {
    return c >= u'a' && c <= u'z' ? c - 32 : c;
}

}  // namespace

// Collects the first character of each key, so that ScanToken can pass by the table for a
// character that starts none. Keys starting at 256 or above are left out, as the set has no place
// for them.
TSymbolChars SymbolCharsOf(const TIntValueStringList& table) {
    TSymbolChars chars;
    for (int i = 0; i < table.GetCount(); ++i) {
        const String& key = table.GetKey(i);
        if (!key.empty() && key[0] < 256) chars.set(key[0]);
    }
    return chars;
}

const TIntValueStringList* ParserSymbolLexems() {
    static const TIntValueStringList* table = BuildTable({
        {u"!", 1},  {u"\"", 2}, {u"#", 3},   {u"$", 4},  {u"%", 5},  {u"&", 6},  {u"'", 7},
        {u"(", 8},  {u")", 9},  {u"*", 10},  {u"+", 11}, {u",", 12}, {u"-", 13}, {u".", 14},
        {u"/", 15}, {u":", 16}, {u";", 17},  {u"<", 18}, {u"=", 19}, {u">", 20}, {u"?", 21},
        {u"@", 22}, {u"[", 23}, {u"\\", 24}, {u"]", 25}, {u"^", 26}, {u"_", 27}, {u"`", 28},
    });
    return table;
}

const TIntValueStringList* ParserKeywordLexems() {
    static const TIntValueStringList* table =
        BuildTable({{u"AND", 29}, {u"NOT", 30}, {u"OR", lxOR_Base}});
    return table;
}

const TSymbolChars& ParserSymbolChars() {
    static const TSymbolChars chars = SymbolCharsOf(*ParserSymbolLexems());
    return chars;
}

// Each symbol here has the same code as in ParserSymbolLexems. Punctuation that is not listed,
// such as + or <, still scans, but comes out as tokSymbol.
const TIntValueStringList* SQLSymbolLexems() {
    static const TIntValueStringList* table = BuildTable({
        {u"(", 8},
        {u")", 9},
        {u"*", 10},
        {u",", 12},
        {u".", 14},
        {u"/", 15},
        {u":", 16},
        {u";", 17},
        {u"=", 19},
        {u"?", 21},
        {u"@", 22},
    });
    return table;
}

// The numbers written here start at 100, above the symbol codes, so one int can carry either kind
// of token.
const TIntValueStringList* SQLKeywordLexems() {
    static const TIntValueStringList* table = BuildTable({
        {u"ALL", 100},     {u"AND", 101},      {u"AS", 102},        {u"BEGIN", 103},
        {u"BY", 104},      {u"CASE", 105},     {u"COMMIT", 106},    {u"DELETE", 108},
        {u"DESC", 109},    {u"DISTINCT", 110}, {u"ELSE", 111},      {u"END", 112},
        {u"EXECUTE", 113}, {u"FETCH", 114},    {u"FOR", 115},       {u"FROM", 116},
        {u"FULL", 117},    {u"GROUP", 118},    {u"HAVING", 119},    {u"INNER", 120},
        {u"INSERT", 121},  {u"INTO", 123},     {u"IS", 124},        {u"JOIN", 125},
        {u"LEFT", 126},    {u"LIMIT", 127},    {u"LOCK", 128},      {u"MINUS", 129},
        {u"NOT", 130},     {u"OFFSET", 131},   {u"ON", 132},        {u"OR", lxOR},
        {u"ORDER", 135},   {u"OUTER", 137},    {u"RELEASE", 142},   {u"RETURNING", 143},
        {u"RIGHT", 144},   {u"ROLLBACK", 145}, {u"SAVEPOINT", 146}, {u"SELECT", 147},
        {u"SET", 148},     {u"THEN", 149},     {u"TO", 150},        {u"TRANSACTION", 151},
        {u"UNION", 152},   {u"UPDATE", 153},   {u"WHEN", 154},      {u"WHERE", 155},
        {u"WITH", 156},    {u"VALUES", 157},   {u"WITHIN", 158},
    });
    return table;
}

const TSymbolChars& SQLSymbolChars() {
    static const TSymbolChars chars = SymbolCharsOf(*SQLSymbolLexems());
    return chars;
}

// A symbol table's entry for each one-character key, and the first characters of its
// longer keys.
struct TSymbolFilter {
    // Holds the index of the entry in the table, not its code; a negative value means that the
    // character alone is no key.
    std::array<int, 256> OneChar{};
    std::bitset<256> LongerStarts;
};

namespace {

TSymbolFilter SymbolFilterOf(const TIntValueStringList& table) {
    TSymbolFilter filter;
    for (size_t c = 0; c < filter.OneChar.size(); ++c) {
        const char16_t one = static_cast<char16_t>(c);
        filter.OneChar[c] = table.IndexOf(platform::StringView(&one, 1));
    }
    for (int i = 0; i < table.GetCount(); ++i) {
        const String& key = table.GetKey(i);
        if (key.size() < 2) continue;
        // Both cases of a letter, as the table's search folds a-z.
        const char16_t upper = FoldAsciiLetter(key[0]);
        const char16_t lower = upper >= u'A' && upper <= u'Z' ? upper + 32 : upper;
        if (upper < 256) filter.LongerStarts.set(upper).set(lower);
    }
    return filter;
}

// The process's own symbol tables live as long as it does, and so do their filters.
const TSymbolFilter* SharedSymbolFilter(const TIntValueStringList* table) {
    static const TSymbolFilter parser = SymbolFilterOf(*ParserSymbolLexems());
    static const TSymbolFilter sql = SymbolFilterOf(*SQLSymbolLexems());
    if (table == ParserSymbolLexems()) return &parser;
    if (table == SQLSymbolLexems()) return &sql;
    return nullptr;
}

}  // namespace

// --- TParser ---------------------------------------------------------------------------

TParser::TParser(const String& text) : FText(text) {
    // Virtual calls made during construction do not reach a derived class, so the base setup is
    // named outright and TSQLParser adds its own part in its constructors.
    TParser::InitParser();
}

TParser::TParser(platform::TStream* stream, Encoding* encoding)
    : FStream(stream), FEncoding(encoding ? encoding : Encoding::Default()) {
    platform::Assert(stream != nullptr);
    // Must be noted before InitParser, which rewinds through ToBegin and seeks to this offset. A
    // stream handed over part-way is therefore parsed from where it stood.
    FStartOffset = stream->Position();
    TParser::InitParser();
}

TParser::~TParser() = default;

void TParser::SetText(const String& text) {
    // The stream has to be let go before ToBegin, because ResetInput chooses between stream and
    // plain text by FStream alone.
    FStream = nullptr;
    fDecoder.reset();
    FText = text;
    ToBegin();
}

// The size limits one read and is also the amount of consumed text that DropConsumed waits for
// before it shortens the window.
void TParser::SetStreamBlockSize(int bytes) {
    platform::Assert(bytes >= 1, "Stream block size must be positive");
    fStreamBlockSize = bytes;
}

void TParser::InitParser() {
    FSymbolLexems = ParserSymbolLexems();
    FSymbolChars = ParserSymbolChars();
    FKeywordLexems = ParserKeywordLexems();
    FCommentBegin = u"/*";
    FCommentEnd = u"*/";
    FDecSeparator = platform::FormatSettings().DecimalSeparator;
    FOmitBlank = true;
    FUppered = true;
    FQuotedString = false;
    ToBegin();
}

void TParser::ResetInput() {
    if (!FStream) {
        // fWindow points into FText's own buffer, so every change of FText must be followed by
        // setting it again, as ReadBlock and DropConsumed do. Plain text is loaded whole and
        // marked exhausted, so LoadUpTo never tries to read for it.
        fWindow = FText.data();
        fLoaded = static_cast<int>(std::min<size_t>(FText.size(), INT_MAX));
        TextLength = fLoaded;
        StreamLength = 0;
        fExhausted = true;
        return;
    }
    // A stream is read again from where the lexer started on it.
    FStream->Seek(FStartOffset, platform::soBeginning);
    fBytesLeft = std::max<int64_t>(0, FStream->Size() - FStartOffset);
    fDecoder = FEncoding->GetDecoder();
    FText.clear();
    fWindow = FText.data();
    fLoaded = 0;
    fExhausted = false;
    UpdateStreamLength();
}

void TParser::ToBegin() {
    // Cleared before ResetInput, since UpdateStreamLength adds Offset to the length it works out.
    Offset = 0;
    ResetInput();
    Pos = 1;
    OldPos = 1;
    OldOldPos = 1;
    FCurrBegLine = 1;
    FPrevBegLine = 1;
    FCurrLine = 0;
    FPrevLine = 0;
    // Here -1 means no position; DropConsumed shifts these two fields only when they are above 0.
    FSavedPos = -1;
    FLexemPos = -1;
    FLexemLength = 0;
    FToken = tokBlank;
    FLexem.clear();
    fInCodeComment = false;
    fInCodeCommentBeforeScan = false;
}

// --- stream window ----------------------------------------------------------------------

void TParser::UpdateStreamLength() {
    if (!FStream) return;
    int64_t ahead = 0;
    if (!fExhausted) {
        // An upper bound until the stream is used up: no encoding gives more characters
        // than bytes, and UTF-16 gives at most one per two bytes (an odd tail one more).
        ahead = fBytesLeft + static_cast<int64_t>(fDecoder->Pending());
        if (FEncoding == Encoding::Unicode()) ahead = (ahead + 1) / 2;
    }
    // With Offset 100, 50 characters loaded and 7 UTF-16 bytes to come, ahead is (7 + 1) / 2 = 4,
    // so StreamLength is 154. TextLength is 54, as it counts from the start of the window.
    StreamLength = Offset + fLoaded + ahead;
    TextLength = static_cast<int>(std::min<int64_t>(StreamLength - Offset, INT_MAX));
}

// Adds one block of decoded text to the end of the window. Positions already held stay valid,
// because nothing in front of them moves, but pointers into the window do not, as FText may get a
// new buffer.
void TParser::ReadBlock() {
    String decoded;
    if (fBytesLeft > 0) {
        fBlock.resize(static_cast<size_t>(std::min<int64_t>(fStreamBlockSize, fBytesLeft)));
        const int64_t count = FStream->Read(fBlock.data(), static_cast<int64_t>(fBlock.size()));
        if (count > 0) {
            fBytesLeft -= count;
            // The decoder keeps back the bytes of a character that the block boundary
            // splits and decodes them with the next block.
            decoded = fDecoder->Decode(fBlock.data(), static_cast<size_t>(count), false);
        } else {
            fBytesLeft = 0;  // the stream ended before its announced size
        }
    }
    if (fBytesLeft <= 0) {
        // The final call tells the decoder that no more bytes follow, so that a character cut off
        // by the end of the stream is not left pending.
        decoded += fDecoder->Decode(nullptr, 0, true);
        fExhausted = true;
    }
    // Window positions are ints, so the length is checked before the text is appended. Text is
    // dropped only between tokens, so one very long quoted string can make the window grow this
    // far.
    if (FText.size() + decoded.size() > static_cast<size_t>(INT_MAX))
        throw platform::Exception(u"Parser: token too long");
    FText += decoded;
    fWindow = FText.data();
    fLoaded = static_cast<int>(FText.size());
    UpdateStreamLength();
}

// Loops because a block may decode to fewer characters than are needed, or to none when it holds
// only part of a character. False means that the input ends before index.
bool TParser::LoadUpTo(int index) {
    while (index > fLoaded && !fExhausted) ReadBlock();
    return index <= fLoaded;
}

// Gives 0 for a position before 1 or past the end. A zero character in the text looks the same, so
// code that must tell them apart asks IsEnd.
char16_t TParser::CharAtSlow(int index) {
    if (index < 1 || !LoadUpTo(index)) return 0;
    return fWindow[index - 1];
}

void TParser::DropConsumed() {
    const int consumed = Pos - 1;
    // Waiting for a whole block of consumed text keeps the cost of moving the rest down; otherwise
    // each token would shift the window.
    if (!FStream || consumed < fStreamBlockSize || consumed <= 0) return;
    // Only scan starts drop characters, so no scan holds a window position across it.
    FText.erase(0, static_cast<size_t>(consumed));
    fWindow = FText.data();
    fLoaded -= consumed;
    // Offset grows by what Pos loses, so their sum stays the same: with 5000 characters dropped
    // from the first window, Pos goes from 5001 to 1 and Offset from 0 to 5000.
    Offset += consumed;
    Pos -= consumed;
    // This may fall to 0 or below when the current line began in the dropped text; Offset +
    // FCurrBegLine still gives the right place.
    FCurrBegLine -= consumed;
    if (FSavedPos > 0) FSavedPos -= consumed;
    if (FLexemPos > 0) FLexemPos -= consumed;
    UpdateStreamLength();
}

// Does not read ahead: the range is cut to what is loaded, so with 10 characters loaded, start 8
// and length 5 give 3 characters.
String TParser::GetTextRange(int start, int length) const {
    if (start < 1 || length <= 0) return String();
    const int available = std::max(0, std::min(length, fLoaded - start + 1));
    return String(fWindow + start - 1, static_cast<size_t>(available));
}

int TParser::FindLexemIndex(int start, int length, const TIntValueStringList& table) const {
    if (start < 1 || length <= 0 || start + length - 1 > fLoaded) return -1;
    // The table's order folds a-z the same way, so the range is searched as it stands.
    return table.IndexOf(platform::StringView(fWindow + start - 1, static_cast<size_t>(length)));
}

void TParser::FilterSymbols() {
    // The filter is tied to the table's address, so a different table is noticed but a change
    // inside the same one is not. Put in another table instead of editing one in use.
    if (fSymbolFilterTable == FSymbolLexems) return;
    // A parser is made for every statement text, and making the filter is hundreds of
    // binary searches: the filters of the process's own tables are made once.
    fSymbolFilter = SharedSymbolFilter(FSymbolLexems);
    if (!fSymbolFilter) {
        fOwnSymbolFilter = std::make_unique<TSymbolFilter>(SymbolFilterOf(*FSymbolLexems));
        fSymbolFilter = fOwnSymbolFilter.get();
    }
    fSymbolFilterTable = FSymbolLexems;
}

// Turns most names away without a search. Each ASCII first letter has a bit mask of its keys'
// lengths: in the SQL table, O has bits 2 (ON, OR), 5 (ORDER, OUTER) and 6 (OFFSET), so a
// three-letter name such as ORD is refused at once. Lengths of 31 and more share the top bit, and
// the table search then decides.
int TParser::FindKeywordIndex(int start, int length) {
    if (start < 1 || length <= 0 || start + length - 1 > fLoaded) return -1;
    if (fFilterTable != FKeywordLexems) {
        fKeyLengthsByFirstChar.fill(0);
        fHasNonAsciiKey = false;
        for (int i = 0; i < FKeywordLexems->GetCount(); ++i) {
            const String& key = FKeywordLexems->GetKey(i);
            if (key.empty()) continue;
            const char16_t first = FoldAsciiLetter(key[0]);
            if (first >= 128) {
                fHasNonAsciiKey = true;
                continue;
            }
            fKeyLengthsByFirstChar[first] |= 1u << std::min<size_t>(key.size(), 31);
        }
        fFilterTable = FKeywordLexems;
    }
    const char16_t first = FoldAsciiLetter(fWindow[start - 1]);
    // The masks cover ASCII only, so a name with another first character is searched for only when
    // some key starts that way too.
    if (first >= 128) {
        if (!fHasNonAsciiKey) return -1;
    } else if ((fKeyLengthsByFirstChar[first] & (1u << std::min(length, 31))) == 0) {
        return -1;
    }
    return FindLexemIndex(start, length, *FKeywordLexems);
}

// --- character classes ------------------------------------------------------------------

bool TParser::IsSymbol(char16_t ch) {
    // ASCII punctuation without the underscore (95), which IsAlpha takes as a letter.
    return (ch >= 33 && ch <= 47) || (ch >= 58 && ch <= 64) || (ch >= 91 && ch <= 94) || ch == 96 ||
           (ch >= 123 && ch <= 127);
}

bool TParser::IsAlpha(char16_t ch) {
    // Everything above 127 counts as a letter, including both halves of a surrogate pair.
    return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || ch == u'_' || ch > 127;
}

bool TParser::IsNumber(char16_t ch) {
    return ch >= u'0' && ch <= u'9';
}

bool TParser::IsStringQuote(char16_t ch) {
    return ch == u'\'' || ch == u'"';
}

bool TParser::IsIdentQuote(char16_t) {
    return false;
}

bool TParser::IsInlineComment(char16_t ch, int pos) {
    return ch == u'/' && !IsEnd(pos + 1) && CharAt(pos + 1) == u'/';
}

// Takes CR LF, a lone CR or a lone LF as one line end. Pos and the line fields move together here,
// so code that steps over a line end without this call leaves FCurrLine behind.
bool TParser::SkipLineEnd() {
    const char16_t ch = CharAt(Pos);
    if (ch == u'\r') {
        ++Pos;
        if (CharAt(Pos) == u'\n') ++Pos;
    } else if (ch == u'\n') {
        ++Pos;
    } else {
        return false;
    }
    ++FCurrLine;
    FCurrBegLine = Pos;
    return true;
}

void TParser::SkipToCharCountingLines(char16_t ch) {
    for (;;) {
        SkipPlainChars(ch);
        if (IsEnd(Pos)) return;
        if (SkipLineEnd()) continue;
        if (CharAt(Pos) == ch) return;
        ++Pos;
    }
}

void TParser::SkipToChar(char16_t ch) {
    // Plain text takes the quicker way, which does not count line ends inside the quotes;
    // FCurrLine then stays as it was before the string.
    if (FAdvancedStringParsing || FStream) {
        SkipToCharCountingLines(ch);
        return;
    }
    for (;;) {
        SkipPlainChars(ch);
        if (IsEnd(Pos) || CharAt(Pos) == ch) return;
        ++Pos;
    }
}

// --- scanning ---------------------------------------------------------------------------

bool TParser::StartsWithAt(int index, const String& text) {
    // An empty mark matches nowhere, so an empty FCommentBegin turns block comments off.
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (IsEnd(index + static_cast<int>(i)) || CharAt(index + static_cast<int>(i)) != text[i])
            return false;
    return true;
}

void TParser::RaiseUnknownSymbol(char16_t ch) {
    // The code is shown in hexadecimal because what arrives here is mostly unprintable: character
    // 1 is reported as $0001.
    throw platform::Exception(u"Parser: The unknown symbol $" + platform::IntToHex(ch, 4) + u"  '" +
                              String(1, ch) + u"'");
}

// Returns tokEnd at the end of the input, tokBlank or tokComment when the caller wants those, and
// 0 when Pos stands on the first character of a token. Omitted blanks and comments just send the
// loop round again.
int TParser::SkipBlanksAndComments() {
    for (;;) {
        if (IsEnd(Pos)) return tokEnd;
        const int blankStart = Pos;
        for (;;) {
            if (IsBlankChar(CharAt(Pos))) {
                ++Pos;
            } else if (!SkipLineEnd()) {
                break;
            }
        }
        if (Pos > blankStart) {
            FLexemPos = blankStart;
            FLexemLength = Pos - blankStart;
            if (!FOmitBlank) return tokBlank;
        }
        if (IsEnd(Pos)) return tokEnd;

        const int commentStart = Pos;
        bool comment = false;
        int codeOpening = 0;
        // The inside of a code comment is scanned as ordinary tokens, so its closing mark turns up
        // here by itself and is passed as a comment. Outside one, the same characters go on to be
        // scanned as symbols.
        if (fInCodeComment && StartsWithAt(Pos, FCommentEnd)) {
            Pos += static_cast<int>(FCommentEnd.size());
            fInCodeComment = false;
            comment = true;
        } else if (!FOmitInlineComment && IsInlineComment(CharAt(Pos), Pos)) {
            while (!IsEnd(Pos) && CharAt(Pos) != u'\r' && CharAt(Pos) != u'\n') ++Pos;
            comment = true;
        } else if (StartsWithAt(Pos, FCommentBegin) &&
                   (codeOpening = CodeCommentOpening(Pos)) > 0) {
            Pos += codeOpening;
            fInCodeComment = true;
            comment = true;
        } else if (StartsWithAt(Pos, FCommentBegin)) {
            // The end is looked for from the opening's second character on, so "/*/" is a
            // whole comment.
            Pos += 1;
            for (;;) {
                if (IsEnd(Pos)) break;
                if (StartsWithAt(Pos, FCommentEnd)) {
                    Pos += static_cast<int>(FCommentEnd.size());
                    break;
                }
                if (!SkipLineEnd()) ++Pos;
            }
            comment = true;
        }
        if (!comment) return 0;
        FLexemPos = commentStart;
        FLexemLength = Pos - commentStart;
        if (!FOmitComment) return tokComment;
    }
}

int TParser::ScanToken() {
    // Has to come first: the positions noted below and the start of the lexem must all belong to
    // the window as it is after the drop.
    DropConsumed();
    OldOldPos = OldPos;
    // The place is noted before blanks and comments are skipped, so after Back the next scan meets
    // them again.
    OldPos = Offset + Pos;
    FPrevLine = FCurrLine;
    FPrevBegLine = FCurrBegLine + Offset;
    fInCodeCommentBeforeScan = fInCodeComment;
    FLexemPos = -1;
    FLexemLength = 0;

    const int skipped = SkipBlanksAndComments();
    if (skipped != 0 || IsEnd(Pos)) return skipped;

    const int start = Pos;
    const char16_t ch = CharAt(Pos);
    int code;
    if (IsAlpha(ch)) {
        ++Pos;
        while (IsNameChar(CharAt(Pos))) ++Pos;
        code = tokIdent;
    } else if (IsNumber(ch)) {
        ++Pos;
        while (IsNumber(CharAt(Pos))) ++Pos;
        // The separator belongs to the number only when a digit follows: with a point, 12.5 is one
        // token, while 12. gives the number 12 and then a point.
        if (CharAt(Pos) == FDecSeparator && !IsEnd(Pos + 1) && IsNumber(CharAt(Pos + 1))) {
            Pos += 2;
            while (IsNumber(CharAt(Pos))) ++Pos;
        }
        code = tokNumber;
    } else if (!IsSymbol(ch)) {
        RaiseUnknownSymbol(ch);
    } else if (IsStringQuote(ch) || IsIdentQuote(ch)) {
        const bool ident = !IsStringQuote(ch);
        ++Pos;
        SkipToChar(ch);
        const bool closed = !IsEnd(Pos);
        // Quoted names keep their quotes; strings lose them unless FQuotedString is set. For 'abc'
        // starting at 10, Pos is now 14, so the lexem is at 11 with length 3, or at 10 with length
        // 5 when quotes are kept. An unclosed quote runs to the end of the input.
        if (ident || FQuotedString) {
            FLexemPos = start;
            FLexemLength = Pos - start + (closed ? 1 : 0);
        } else {
            FLexemPos = start + 1;
            FLexemLength = Pos - start - 1;
        }
        if (closed) ++Pos;
        return ident ? tokIdent : tokString;
    } else {
        code = tokSymbol;
        int found = -1;
        int length = 0;
        if (ch < 256 && FSymbolChars.test(ch)) {
            FilterSymbols();
            found = fSymbolFilter->OneChar[ch];
            length = found >= 0 ? 1 : 0;
            const bool longer = found >= 0 && fSymbolFilter->LongerStarts.test(ch) &&
                                !IsEnd(start + 1) && IsSymbol(CharAt(start + 1));
            // Longest key of the table that the text starts with.
            for (int tryLength = 2; longer; ++tryLength) {
                const int index = FindLexemIndex(start, tryLength, *FSymbolLexems);
                // The search stops at the first length that has no key, so a three-character key
                // is found only if its first character and its first two are keys as well.
                if (index < 0) break;
                found = index;
                length = tryLength;
                if (IsEnd(start + tryLength) || !IsSymbol(CharAt(start + tryLength))) break;
            }
        }
        if (found >= 0) {
            Pos = start + length;
            FLexemPos = start;
            FLexemLength = length;
            const int tableCode = FSymbolLexems->GetValue(found);
            platform::Assert(tableCode >= 1);
            // Saved for GetNextToken, which takes the lexem's text from this entry.
            fSymbolIndex = found;
            return tableCode;
        }
        Pos = start + 1;
    }
    FLexemPos = start;
    FLexemLength = Pos - start;
    return code;
}

int TParser::GetNextToken() {
    int code = ScanToken();
    if (code > 0) {
        FLexem = FSymbolLexems->GetKey(fSymbolIndex);
        platform::Assert(!FLexem.empty());
    } else if (code == tokEnd || FLexemPos < 1) {
        FLexem.clear();
    } else {
        // Assigned in place, so the lexem's buffer is reused from token to token.
        FLexem.assign(fWindow + FLexemPos - 1, static_cast<size_t>(FLexemLength));
    }
    // A quoted name arrives with its quotes, so it matches none of the keywords: "ORDER" in double
    // quotes stays tokIdent.
    if (code == tokIdent && !FOmitKeywords) {
        const int index = FindKeywordIndex(FLexemPos, FLexemLength);
        if (index >= 0) {
            code = KeywordCode(FKeywordLexems->GetValue(index));
            // The key matched with only a-z folded, so it is the lexem in upper case.
            if (FUppered) FLexem = FKeywordLexems->GetKey(index);
        }
    }
    FToken = code;
    return code;
}

bool TParser::NextWordIs(platform::StringView upperWord) {
    bool inCodeComment = false;
    return WordAt(NextTokenAt(inCodeComment), upperWord);
}

// Follows the same rules as SkipBlanksAndComments but moves only its own position and flag,
// leaving Pos and the line count alone. A change to what counts as a comment has to be made in
// both.
int TParser::BlanksAndCommentsEnd(int at, bool& inCodeComment) {
    for (;;) {
        if (IsEnd(at)) return at;
        const char16_t ch = CharAt(at);
        int codeOpening = 0;
        if (IsBlankChar(ch) || ch == u'\r' || ch == u'\n') {
            ++at;
        } else if (inCodeComment && StartsWithAt(at, FCommentEnd)) {
            at += static_cast<int>(FCommentEnd.size());
            inCodeComment = false;
        } else if (!FOmitInlineComment && IsInlineComment(ch, at)) {
            while (!IsEnd(at) && CharAt(at) != u'\r' && CharAt(at) != u'\n') ++at;
        } else if (StartsWithAt(at, FCommentBegin) && (codeOpening = CodeCommentOpening(at)) > 0) {
            at += codeOpening;
            inCodeComment = true;
        } else if (StartsWithAt(at, FCommentBegin)) {
            for (++at; !IsEnd(at) && !StartsWithAt(at, FCommentEnd);) ++at;
            // After an unclosed comment this goes past the end, and the IsEnd test at the top of
            // the loop then returns.
            at += static_cast<int>(FCommentEnd.size());
        } else {
            return at;
        }
    }
}

// Only the text is folded, so upperWord must already be in upper case. The character after it must
// not continue a name: ORDER is not found at the start of ORDERS.
bool TParser::WordAt(int at, platform::StringView upperWord) {
    const int length = static_cast<int>(upperWord.size());
    for (int i = 0; i < length; ++i)
        if (IsEnd(at + i) || FoldAsciiLetter(CharAt(at + i)) != upperWord[static_cast<size_t>(i)])
            return false;
    const char16_t after = IsEnd(at + length) ? u'\0' : CharAt(at + length);
    return !IsNameChar(after);
}

// The view points into the window and lasts only until text is next read or dropped. For a stream
// it holds what is loaded so far, which may be less than what remains.
platform::StringView TParser::AheadText() {
    DropConsumed();
    if (IsEnd(Pos)) return {};
    return platform::StringView(fWindow + Pos - 1, static_cast<size_t>(fLoaded - Pos + 1));
}

// Moves on as if the caller's tokens had been scanned here, so that Back works afterwards. Offsets
// in passed count from 0 at the current Pos: from Pos 11 with Offset 0, a length of 4 and a
// lastTokenStart of 3 set Pos to 15 and OldPos to 14.
void TParser::PassOver(const TPassedText& passed) {
    platform::Assert(passed.length > 0 && passed.lastTokenStart >= 0 &&
                     Pos + passed.length - 1 <= fLoaded);
    const int start = Pos;
    OldOldPos =
        passed.tokenBeforeLastStart < 0 ? OldPos : Offset + start + passed.tokenBeforeLastStart;
    OldPos = Offset + start + passed.lastTokenStart;
    // The previous line fields are worked out from FCurrLine and FCurrBegLine, so this must happen
    // before those two are advanced below.
    FPrevLine = FCurrLine + passed.lineEndsBeforeLastToken;
    FPrevBegLine = Offset + (passed.lineEndsBeforeLastToken > 0 ? start + passed.lastTokenLineStart
                                                                : FCurrBegLine);
    FCurrLine += passed.lineEnds;
    if (passed.lineEnds > 0) FCurrBegLine = start + passed.lineStart;
    Pos = start + passed.length;
    fInCodeCommentBeforeScan = fInCodeComment;
    FLexemPos = -1;
    FLexemLength = 0;
}

int TParser::GetNext(String& lexem) {
    const int code = GetNextToken();
    lexem = FLexem;
    return code;
}

// Goes back one token only: OldPos itself is not changed, so a second call returns to the same
// place. FToken and FLexem still hold the token that was given back.
void TParser::Back() {
    Pos = static_cast<int>(OldPos - Offset);
    // The line ends in front of the token are counted again by the next scan.
    FCurrLine = FPrevLine;
    FCurrBegLine = static_cast<int>(FPrevBegLine - Offset);
    fInCodeComment = fInCodeCommentBeforeScan;
}

// With skipSubQueries, a token counts only outside brackets opened since the start: in a, (SELECT
// b FROM c) FROM t, a search for FROM passes the first one. The bracket is counted before the
// test, so a wanted closing bracket matches when it brings depth back to 0.
int TParser::ToLexem(int code, bool skipSubQueries) {
    int depth = 0;
    for (;;) {
        const int token = GetNextToken();
        if (token == tokEnd) return tokEnd;
        if (skipSubQueries) {
            if (token == lxLeftBracket)
                ++depth;
            else if (token == lxRightBracket)
                --depth;
        }
        if (token == code && (!skipSubQueries || depth == 0)) return token;
    }
}

int TParser::ToLexem(std::initializer_list<int> codes, bool isNestedQuery) {
    return ToLexem(std::vector<int>(codes), isNestedQuery);
}

// Always passes over bracketed text, and brackets are never matched against codes. With
// isNestedQuery the search starts inside a bracket and ends at the one that closes it, returning
// lxRightBracket.
int TParser::ToLexem(const std::vector<int>& codes, bool isNestedQuery) {
    int depth = 0;
    for (;;) {
        const int token = GetNextToken();
        if (token == tokEnd) return tokEnd;
        if (token == lxLeftBracket) {
            ++depth;
        } else if (token == lxRightBracket) {
            --depth;
            if (isNestedQuery && depth < 0) return lxRightBracket;
        } else if (depth == 0 && std::find(codes.begin(), codes.end(), token) != codes.end()) {
            return token;
        }
    }
}

// Uses ScanToken directly and compares in the window, so no string is made for the tokens passed
// over. Keywords arrive as tokIdent and match by spelling, while strings, comments and quoted
// names never match. On success FLexemPos and FLexemLength mark the match, but FToken and FLexem
// are not updated.
bool TParser::ToLexem(const String& lexem) {
    const String wanted = platform::UpperCase(lexem);
    FDesiredLexem = wanted;
    FDesiredLexemFound = false;
    for (;;) {
        const int code = ScanToken();
        if (code == tokEnd) return false;
        bool match = false;
        if (code == tokIdent || code == tokNumber) {
            match =
                FLexemLength == static_cast<int>(wanted.size()) && !IsIdentQuote(CharAt(FLexemPos));
            for (int i = 0; match && i < FLexemLength; ++i)
                match = FoldAsciiLetter(CharAt(FLexemPos + i)) == wanted[i];
        } else if (code > 0) {
            match = GetSymbolByCode(code) == wanted;
        } else if (code == tokSymbol) {
            match = wanted.size() == 1 && CharAt(FLexemPos) == wanted[0];
        }
        if (match) {
            FDesiredLexemFound = true;
            return true;
        }
    }
}

String TParser::GetSymbolByCode(int code) const {
    // The table is sorted by key, so a search by code has to go through it entry by entry.
    for (int i = 0; i < FSymbolLexems->GetCount(); ++i)
        if (FSymbolLexems->GetValue(i) == code) return FSymbolLexems->GetKey(i);
    return String();
}

// --- TSQLParser -------------------------------------------------------------------------

TSQLParser::TSQLParser(const String& text) : TParser(text) {
    InitSQLParser();
}

TSQLParser::TSQLParser(platform::TStream* stream, Encoding* encoding) : TParser(stream, encoding) {
    InitSQLParser();
}

// Serves resets after construction, when the virtual call does reach this class; the SQL tables
// must replace the base ones each time.
void TSQLParser::InitParser() {
    TParser::InitParser();
    InitSQLParser();
}

void TSQLParser::InitSQLParser() {
    FKeywordLexems = SQLKeywordLexems();
    FSymbolLexems = SQLSymbolLexems();
    FSymbolChars = SQLSymbolChars();
    // 122 belongs to no key: its place never matches a token.
    FClauses = {lxWHERE, lxGROUP, lxHAVING, lxUNION, 122, lxMINUS, lxORDER};
    // Fixed whatever the locale: with a comma as separator, the list 1,2 would be read as a single
    // number.
    FDecSeparator = u'.';
}

const TSQLParserClass* TSQLParser::Class() {
    static const TSQLParserClass instance;
    return &instance;
}

int TSQLParser::PosClauseLexem(int code) const {
    platform::Assert(!FClauses.empty());
    for (size_t i = 0; i < FClauses.size(); ++i)
        if (FClauses[i] == code) return static_cast<int>(i);
    return -1;
}

// Gives -1, 0 or 1 by place in FClauses, or -2 when either code is not there. WHERE is at 0 and
// ORDER at 6, so comparing them gives -1. Test for -2 first, as it is negative too.
int TSQLParser::CompareClauseLexems(int code1, int code2) const {
    const int pos1 = PosClauseLexem(code1);
    const int pos2 = PosClauseLexem(code2);
    if (pos1 < 0 || pos2 < 0) return -2;
    return (pos1 > pos2) - (pos1 < pos2);
}

// This and the four questions below are passed to the parser's class object, so a dialect changes
// the answers there.
bool TSQLParser::IsMacroAllowed(int code) const {
    return ParserClass()->IsMacroAllowed(code);
}
bool TSQLParser::IsSelectModifier(int code) const {
    return ParserClass()->IsSelectModifier(code);
}
bool TSQLParser::IsNumericMacroNameAllowed() const {
    return ParserClass()->IsNumericMacroNameAllowed();
}
bool TSQLParser::IsFunctionOrConst(const String& upperedName) const {
    return ParserClass()->IsFunctionOrConst(upperedName);
}
bool TSQLParser::IsQuasiColumn(const String& upperedName) const {
    return ParserClass()->IsQuasiColumn(upperedName);
}

bool TSQLParser::IsAlpha(char16_t ch) {
    // Both characters are also symbols for IsSymbol, but ScanToken asks IsAlpha first, so #tmp is
    // one name.
    return TParser::IsAlpha(ch) || ch == u'#' || ch == u'$';
}

bool TSQLParser::IsStringQuote(char16_t ch) {
    return ch == u'\'';
}

bool TSQLParser::IsIdentQuote(char16_t ch) {
    return ch == u'"';
}

bool TSQLParser::IsInlineComment(char16_t ch, int pos) {
    // Two hyphens start a comment even inside an expression: in 5--3, everything after the 5 is
    // skipped up to the line end.
    return ch == u'-' && !IsEnd(pos + 1) && CharAt(pos + 1) == u'-';
}

// The parser is made with new and handed over, so the caller has to delete it.
TSQLParser* TSQLParserClass::Create(const String& text) const {
    return new TSQLParser(text);
}

TSQLParser* TSQLParserClass::Create(platform::TStream* stream, Encoding* encoding) const {
    return new TSQLParser(stream, encoding);
}

}  // namespace dal
