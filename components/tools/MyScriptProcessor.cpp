#include "components/tools/MyScriptProcessor.h"

#include <utility>

#include "mysql/MyClasses.h"
#include "mysql/MyParser.h"

namespace dal {

namespace {

constexpr int lxBEGIN = 103;
// FPrevCode after "." or "@": no lexeme has this code.
constexpr int QualifierSymbol = -1;

bool IsBlockKind(int code) {
    return code == lxMyPROCEDURE || code == lxMyFUNCTION || code == lxMyTRIGGER;
}

// The MySQL keywords have codes from 1000 on; words below are the SQL ones, identifiers,
// symbols and the rest.
constexpr int FirstMyKeywordCode = lxMyALTER;
static_assert(FirstMyKeywordCode == 1000);

}  // namespace

const TSQLParserClass* TMyScriptProcessor::GetParserClass() {
    return TMyParser::Class();
}

void TMyScriptProcessor::InitStatement() {
    FLexemNo = 1;
    FBeginCount = 0;
    FPrevCode = 0;
    fEndFor = false;
}

void TMyScriptProcessor::CheckLexem(int code, int& statementType, bool&) {
    // The client command is a statement's first word; anywhere else DELIMITER is a name (a
    // column "delimiter"), which must not swallow the statement as a command.
    if (code == lxMyDELIMITER && FLexemNo == 1) {
        FDelimiterState = dsDelimiter;
        statementType = StatementTypeDelimiter;
    } else if (code == tokBlank || code == tokComment) {
        return;
    }
    if (FLexemNo == 1) {
        FFirstCode = code;
        FLexemNo = 2;
    } else if (FLexemNo == 2) {
        if (FFirstCode == lxMyCREATE || FFirstCode == lxMyALTER) {
            // A definer, OR REPLACE or a similar clause may stand before the object kind.
            if (code >= FirstMyKeywordCode && code != lxMyREPLACE) {
                FLexemNo = 3;
                if (IsBlockKind(code)) statementType = StatementTypeBlock;
            }
        } else {
            FLexemNo = 3;
        }
    } else if (statementType == StatementTypeBlock) {
        const bool symbol = code >= 1 && code <= 28;
        if (FPrevCode == lxEND) {
            // The word behind END tells what it closes: IF and the loops opened nothing
            // counted; anything else (";", a label, CASE, an operator behind a CASE
            // expression) closes a BEGIN or a CASE. The delimiter was handled by IsBlockOpen.
            if (!IsDelimiter(FSt) && !ClosesUncounted(code)) --FBeginCount;
            FPrevCode = symbol ? 0 : code;
            fEndFor = code == lxMyFOR;
            return;
        }
        // END FOR closes a FOR loop, unless a CASE expression ended in front of FOR UPDATE.
        if (std::exchange(fEndFor, false) && code == lxMyUPDATE) --FBeginCount;
        // After "." or "@" the word is a name (NEW.begin, @case), which opens nothing.
        const bool named = FPrevCode == QualifierSymbol;
        if ((code == lxBEGIN || code == lxCASE) && !named) ++FBeginCount;
        if (symbol || code == tokSymbol) {
            if (FSt == u"." || FSt == u"@") FPrevCode = QualifierSymbol;
        } else {
            // Nor does a name close anything: a column "end" is no END.
            FPrevCode = named ? 0 : code;
        }
    }
}

bool TMyScriptProcessor::ClosesUncounted(int code) const {
    return code == lxMyLOOP || code == lxMyWHILE || code == lxMyREPEAT || code == lxMyFOR ||
           (code == tokIdent && FSt.size() == 2 && (FSt[0] | 0x20) == u'i' &&
            (FSt[1] | 0x20) == u'f');
}

bool TMyScriptProcessor::IsBlockOpen(int statementType) {
    // An END right before the delimiter closes one BEGIN or CASE.
    if (FPrevCode == lxEND) {
        --FBeginCount;
        FPrevCode = 0;
    }
    // A delimiter the script set for its routines always ends the statement, as in the
    // command-line client: only ";" stands inside a block too.
    if (FCurrDelimiter != u";") return false;
    return statementType == StatementTypeBlock && FBeginCount > 0;
}

namespace {

// The character classes of TMyParser, for the plain scan of statement bodies (the lexer's
// own are virtual calls per character).
bool IsBlankChar(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}
bool IsLineEndChar(char16_t c) {
    return c == u'\r' || c == u'\n';
}
bool IsWordChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'$' ||
           c > 127;
}
bool IsDigitChar(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool IsSymbolChar(char16_t c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
           (c >= 123 && c <= 127);
}

// A delimiter the plain scan may stop at: one character that the lexer always reads as a
// token of its own, never inside a word, a number, a literal or a comment opening.
bool IsPlainStop(const String& delimiter) {
    if (delimiter.size() != 1) return false;
    const char16_t c = delimiter[0];
    return IsSymbolChar(c) && !IsWordChar(c) &&
           platform::StringView(u"'\"`#-/.,").find(c) == platform::StringView::npos;
}

// Steps over the line end at i (CR LF, CR or LF) as the lexer counts it.
bool StepLineEnd(platform::StringView text, size_t& i, int64_t& lineEnds, size_t& lineStart) {
    if (text[i] == u'\r') {
        ++i;
        if (i < text.size() && text[i] == u'\n') ++i;
    } else if (text[i] == u'\n') {
        ++i;
    } else {
        return false;
    }
    ++lineEnds;
    lineStart = i;
    return true;
}

}  // namespace

bool TMyScriptProcessor::CanPassPlainBody(int statementType) {
    // Past the words that classify it, an ordinary statement's tokens matter only for where
    // it ends.
    return statementType == StatementTypeOrdinary && FLexemNo == 3 && FDelimiterState == dsNone &&
           IsPlainStop(FCurrDelimiter);
}

void TMyScriptProcessor::ScanPlainBody(platform::StringView text, TPlainBody& body) {
    const char16_t stop = FCurrDelimiter[0];
    const char16_t decimal = FParser->GetDecSeparator();
    const size_t n = text.size();
    TParser::TPassedText& passed = body.passed;
    size_t i = 0;
    int64_t lineEnds = 0;
    size_t lineStart = 0;
    while (i < n) {
        const size_t start = i;
        const int64_t lineEndsBefore = lineEnds;
        const size_t lineStartBefore = lineStart;
        const char16_t c = text[i];
        if (c == stop) break;
        int code = tokSymbol;
        // A token that reaches the end of the text may go on past it: the lexer reads it.
        bool complete = true;
        if (IsBlankChar(c)) {
            code = tokBlank;
            while (i < n && IsBlankChar(text[i]))
                if (!StepLineEnd(text, i, lineEnds, lineStart)) ++i;
            complete = i < n;
        } else if (IsWordChar(c)) {
            code = tokIdent;
            while (i < n && (IsWordChar(text[i]) || IsDigitChar(text[i]))) ++i;
            complete = i < n;
        } else if (IsDigitChar(c)) {
            code = tokNumber;
            while (i < n && IsDigitChar(text[i])) ++i;
            if (i + 1 < n && text[i] == decimal && IsDigitChar(text[i + 1])) {
                i += 2;
                while (i < n && IsDigitChar(text[i])) ++i;
                complete = i < n;
            } else {
                complete = i < n && (text[i] != decimal || i + 1 < n);
            }
        } else if (c == u'\'' || c == u'"' || c == u'`') {
            // Backslashes escape in strings only; lines are counted inside.
            code = c == u'`' ? tokIdent : tokString;
            complete = false;
            for (++i; i < n;) {
                const char16_t ch = text[i];
                if (ch == c) {
                    ++i;
                    complete = true;
                    break;
                }
                if (StepLineEnd(text, i, lineEnds, lineStart)) continue;
                ++i;
                if (ch == u'\\' && code == tokString && i < n &&
                    !StepLineEnd(text, i, lineEnds, lineStart))
                    ++i;
            }
        } else if (c == u'#' || c == u'-') {
            if (c == u'-') {
                if (i + 2 >= n) break;
                const char16_t after = text[i + 2];
                const bool comment = text[i + 1] == u'-' && IsBlankChar(after);
                if (!comment) ++i;
                code = comment ? tokComment : tokSymbol;
            } else {
                code = tokComment;
            }
            if (code == tokComment) {
                while (i < n && !IsLineEndChar(text[i])) ++i;
                complete = i < n;
            }
        } else if (c == u'/') {
            // A "/" that opens no comment may end the statement. The text of "/*!" and "/*M!"
            // is tokens, which the lexer reads knowing the "*/" that closes it.
            if (i + 1 >= n || text[i + 1] != u'*') break;
            if (i + 2 >= n || text[i + 2] == u'!' || text[i + 2] == u'M') break;
            code = tokComment;
            complete = false;
            // The end is looked for from the opening's second character on, as the lexer does.
            for (++i; i < n;) {
                if (text[i] == u'*') {
                    if (i + 1 >= n) break;
                    if (text[i + 1] == u'/') {
                        i += 2;
                        complete = true;
                        break;
                    }
                }
                if (!StepLineEnd(text, i, lineEnds, lineStart)) ++i;
            }
        } else if (IsSymbolChar(c) && !(c == u'*' && (i + 1 >= n || text[i + 1] == u'/'))) {
            ++i;
        } else {
            break;  // the lexer refuses it, or it may close an executable comment
        }
        if (!complete) {
            i = start;
            lineEnds = lineEndsBefore;
            lineStart = lineStartBefore;
            break;
        }
        if ((code == tokSymbol && c == u':') ||
            (c == u'`' && text.substr(start, i - start).find(u':') != platform::StringView::npos))
            body.colon = true;
        passed.tokenBeforeLastStart = passed.lastTokenStart;
        passed.lastTokenStart = int(start);
        passed.lineEndsBeforeLastToken = lineEndsBefore;
        passed.lastTokenLineStart = int(lineStartBefore);
        body.lastCode = code;
        if (code != tokBlank) {
            body.significantEnd = int(i);
            body.lineEndsBeforeSignificantEnd = lineEnds;
            body.significantLineStart = int(lineStart);
            if (code != tokComment) {
                body.solidStart = int(start);
                body.solidEnd = int(i);
            }
        }
    }
    passed.length = int(i);
    passed.lineEnds = lineEnds;
    passed.lineStart = int(lineStart);
}

namespace {

TMySQLConnection* DriverConnectionOf(TDAScript& script) {
    TCustomDAConnection* connection = TDAScriptUtils::UsedConnection(&script);
    return connection ? dynamic_cast<TMySQLConnection*>(connection->GetIConnection()) : nullptr;
}

}  // namespace

bool TMyScriptProcessor::CanOptimize(const String& sql, int statementType) {
    if (!TDAScriptProcessor::CanOptimize(sql, statementType)) return false;
    TMySQLConnection* connection = DriverConnectionOf(*FOwner);
    return connection && connection->IsClient41() && connection->IsServer41();
}

void TMyScriptProcessor::BeforeStatement(const String& sql, int statementType, bool& omit) {
    TDAScriptProcessor::BeforeStatement(sql, statementType, omit);
    if (omit || !FParser || !FParser->GetStream()) return;
    TMySQLConnection* connection = DriverConnectionOf(*FOwner);
    if (!connection) return;
    FOldUseUnicode = connection->GetUseUnicode();
    FOldisUTF8 = connection->GetIsUtf8();
    fTextFlagsSaved = true;
    const bool unicode = StreamIsUnicode();
    connection->SetTextFlags(unicode, unicode);
}

void TMyScriptProcessor::AfterStatement(const String&, int) {
    if (!fTextFlagsSaved) return;
    fTextFlagsSaved = false;
    if (TMySQLConnection* connection = DriverConnectionOf(*FOwner))
        connection->SetTextFlags(FOldUseUnicode, FOldisUTF8);
    FOldUseUnicode = false;
    FOldisUTF8 = false;
}

}  // namespace dal
