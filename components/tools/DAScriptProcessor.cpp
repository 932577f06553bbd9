#include <cstring>

#include "components/access/DBAccessDataSet.h"
#include "components/tools/DAScript.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::Restore;
using platform::ScopeExit;

namespace {

constexpr uint8_t Utf16LEMark[] = {0xFF, 0xFE};
constexpr uint8_t Utf8MarkStart[] = {0xEF, 0xBB};
// Token codes 1 to 28 are the lexers' symbols.
constexpr int MaxSymbolCode = 28;

bool HasLineBreak(const String& blank) {
    return blank.find_first_of(u"\r\n") != String::npos;
}

}  // namespace

TDAScriptProcessor::TDAScriptProcessor(TDAScript* owner) : FOwner(owner) {
    FCurrDelimiter = owner->FDelimiter;
    FCurrDelimiterLength = static_cast<int>(FCurrDelimiter.size());
}

TDAScriptProcessor::~TDAScriptProcessor() = default;

const TSQLParserClass* TDAScriptProcessor::GetParserClass() {
    platform::AssertionFailed(String(SShouldBeOverriden));
}

bool TDAScriptProcessor::SetProp(int prop, const platform::Variant&) {
    UnknownPropError(prop);
}

bool TDAScriptProcessor::GetProp(int prop, platform::Variant&) {
    UnknownPropError(prop);
}

void TDAScriptProcessor::Reset() {
    FParser.reset();
}

bool TDAScriptProcessor::IsDelimiter(const String& token) const {
    if (token == FCurrDelimiter) return true;
    return FCurrDelimiter.size() == 2 && token.size() == 1 && token[0] == FCurrDelimiter[1] &&
           FPrevSignificant.size() == 1 && FPrevSignificant[0] == FCurrDelimiter[0];
}

bool TDAScriptProcessor::IsBlockOpen(int statementType) {
    return statementType == StatementTypeBlock;
}

bool TDAScriptProcessor::CanOptimize(const String& sql, int) {
    return static_cast<int64_t>(sql.size()) + FOwner->FBuffer.GetLength() < MaxBatchLength;
}

void TDAScriptProcessor::CheckLexem(int code, int& statementType, bool&) {
    if (code == tokComment && statementType == StatementTypeOrdinary)
        statementType = StatementTypeComments;
    else if (statementType == StatementTypeComments && code != tokComment && code != tokBlank)
        statementType = StatementTypeOrdinary;
}

void TDAScriptProcessor::BeforeStatement(const String&, int statementType, bool& omit) {
    if (statementType == StatementTypeComments && !omit) omit = true;
}

TSQLParser* TDAScriptProcessor::CreateStreamParser(platform::TStream* stream) {
    stream->SetPosition(0);
    uint8_t mark[2] = {};
    const int64_t read = stream->Read(mark, sizeof mark);
    Encoding* encoding = Encoding::Default();
    if (read == 2 && mark[0] == Utf16LEMark[0] && mark[1] == Utf16LEMark[1]) {
        encoding = Encoding::Unicode();
    } else if (read == 2 && mark[0] == Utf8MarkStart[0] && mark[1] == Utf8MarkStart[1]) {
        uint8_t third = 0;  // the mark's last byte, whatever it holds
        stream->Read(&third, 1);
        encoding = Encoding::UTF8();
    } else {
        stream->SetPosition(0);
    }
    return GetParserClass()->Create(stream, encoding);
}

TSQLParser* TDAScriptProcessor::CreateTextParser(const String& text) {
    return GetParserClass()->Create(text);
}

bool TDAScriptProcessor::StreamIsUnicode() const {
    return FParser && FParser->GetStream() && FParser->GetEncoding() != Encoding::Default();
}

bool TDAScriptProcessor::EndsWithDelimiter(int code) const {
    const bool word = code == tokIdent || code == tokNumber || code > MaxSymbolCode;
    const size_t length = FCurrDelimiter.size();
    return word && length > 0 && FSt.size() > length &&
           FSt.compare(FSt.size() - length, length, FCurrDelimiter) == 0;
}

int TDAScriptProcessor::LexemCode(const String& text) {
    std::unique_ptr<TSQLParser> lexer(CreateTextParser(text));
    lexer->SetOmitBlank(false);
    lexer->SetQuotedString(true);
    String lexem;
    return lexer->GetNext(lexem);
}

bool TDAScriptProcessor::ExecuteNext() {
    platform::TCriticalSectionGuard lock(FOwner->FcsBreakMultiThread);
    if (!FStatementsPopulating && FOwner->FStatements && !FOwner->FStream) return ExecuteListItem();
    return SplitNext();
}

bool TDAScriptProcessor::ExecuteListItem() {
    TDAStatements& statements = *FOwner->FStatements;
    if (statements.Count() == 0) return false;
    if (FCurrentStatementIdx == -1) FCurrentStatementIdx = 0;
    if (FCurrentStatementIdx >= statements.Count()) {
        FCurrentStatementIdx = -1;
        return false;
    }
    TDAStatement* statement = statements.Items(FCurrentStatementIdx++);
    // An event may change the script's text, which frees the collection: the statement's
    // parts are copied before it runs.
    const String sql = statement->GetSQL();
    const int statementType = statement->FStatementType;
    bool omit = statement->FOmit;
    std::unique_ptr<TDAParams> params;
    if (statement->FParams) {
        params = std::make_unique<TDAParams>();
        params->Assign(statement->FParams.get());
    }
    bool breakExec = false;
    ExecuteStatement(sql, statementType, params.get(), breakExec, omit);
    return !breakExec;
}

// The state of one statement's scan, token by token, up to the statement's end: what
// SplitNext would otherwise keep in a dozen locals across one long loop.
class TDAScriptProcessor::TStatementScanner {
public:
    enum TOutcome {
        Ran,      // a statement was handed over
        Ended,    // the text ended with none
        Stopped,  // a break or a new text ended the run under the statement
    };

    explicit TStatementScanner(TDAScriptProcessor& processor)
        : p(processor), parser(processor.FParser.get()), owner(*processor.FOwner) {}

    TOutcome Run() {
        p.FSQL->SetLength(0);
        p.FDelimiterState = dsNone;
        p.FPrevSignificant.clear();
        owner.FErrorOffset = 0;
        StartHere();
        p.InitStatement();
        do {
            NoteToken();
            if (PassedPlainBody()) continue;
            ReadToken();
            const bool wholeWordDelimiter = FollowDelimiterCommand();
            if (!EndsHere(wholeWordDelimiter)) {
                TakeToken();
                continue;
            }
            const TOutcome outcome = Finish(wholeWordDelimiter);
            if (outcome != Ended) return outcome;
        } while (code != tokEnd);
        return Ended;
    }

private:
    // The statement's end before its last token that is no blank: where it ends when that
    // token was the first half of a delimiter of two characters.
    struct TSignificantEnd {
        int length;
        decltype(TDAScript::FEndPos) pos;
        decltype(TDAScript::FEndLine) line;
        decltype(TDAScript::FEndOffset) offset;
    };

    void StartHere() {
        owner.FStartPos = parser->CurrPos();
        owner.FStartLine = parser->CurrLine();
        owner.FStartOffset = parser->CurrCol();
    }

    // What the token before the next one tells: a line start, the last significant text.
    void NoteToken() {
        if (code == tokBlank || code == tokComment) {
            if (parser->PrevLine() < parser->CurrLine()) atLineStart = true;
        } else {
            p.FPrevSignificant = p.FSt;
            atLineStart = false;
        }
    }

    // Passes over a stretch of the body that only matters for where it ends.
    bool PassedPlainBody() {
        if (!pendingText.empty() || p.FSQL->GetLength() == 0 || !p.CanPassPlainBody(statementType))
            return false;
        const platform::StringView ahead = parser->AheadText();
        TPlainBody body;
        if (!ahead.empty()) p.ScanPlainBody(ahead, body);
        if (body.passed.length == 0) return false;
        p.PassPlainBody(ahead, body, significantLength, colonOutsideLiterals);
        code = body.lastCode;
        return true;
    }

    void ReadToken() {
        heldBack = 0;
        if (!pendingText.empty()) {
            code = pendingCode;
            p.FSt = std::move(pendingText);
            pendingText.clear();
            return;
        }
        code = parser->GetNext(p.FSt);
        if (p.EndsWithDelimiter(code)) {
            // "END$$": the lexer takes "$" for a letter, as the server does in names; the
            // delimiter still ends the word, as in the command-line client.
            pendingText = p.FCurrDelimiter;
            pendingCode = p.LexemCode(pendingText);
            p.FSt.resize(p.FSt.size() - p.FCurrDelimiter.size());
            code = p.LexemCode(p.FSt);
            heldBack = static_cast<int64_t>(p.FCurrDelimiter.size());
        }
    }

    // Follows a DELIMITER command's value; answers whether the value is the whole word
    // behind the command.
    bool FollowDelimiterCommand() {
        if (p.FDelimiterState == dsDelimiter || p.FDelimiterState == dsBlank) {
            // A command that ends at a blank is one line, as in the command-line client: a
            // line end before its value leaves the command without one, and the delimiter as
            // it was, rather than taking the next line's first word.
            if (code == tokBlank && p.DelimiterEndsAtBlank() && HasLineBreak(p.FSt))
                delimiterWithoutValue = true;
            else if (code != tokBlank)
                p.FDelimiterState = dsValue;
            else if (p.FDelimiterState == dsDelimiter)
                p.FDelimiterState = dsBlank;
        }
        // A delimiter that ends at a blank is the whole word behind the command, characters of
        // the current delimiter included: "DELIMITER ;;" under ";" sets ";;".
        const bool wholeWordDelimiter = p.FDelimiterState == dsValue && p.DelimiterEndsAtBlank();
        if (wholeWordDelimiter) {
            if (code == tokBlank || code == tokEnd)
                p.FDelimiterState = dsSet;
            else
                newDelimiter += p.FSt;
        } else if (p.FDelimiterState == dsValue) {
            if (code != tokEnd && p.IsDelimiter(p.FSt)) {
                p.FDelimiterState = dsSet;
                if (newDelimiter.empty())
                    newDelimiter = p.FCurrDelimiter;
                else if (p.FCurrDelimiter.size() > 1 && newDelimiter.back() == p.FCurrDelimiter[0])
                    newDelimiter.pop_back();
            } else {
                newDelimiter += p.FSt;
            }
        }
        return wholeWordDelimiter;
    }

    bool EndsHere(bool wholeWordDelimiter) {
        if (p.FDelimiterState == dsSet || code == tokEnd || p.IsTerminator(code) ||
            delimiterWithoutValue)
            return true;
        if (code == tokString || wholeWordDelimiter) return false;
        if (p.IsDelimiter(p.FSt) && !p.IsBlockOpen(statementType)) return true;
        return SlashEnds();
    }

    // A "/" alone at the start of a line (or, for a dialect with slash terminators, in its
    // first column) and followed by a line break or the end ends the statement.
    bool SlashEnds() {
        if (p.FCurrDelimiter != owner.FDelimiter || p.FSt != u"/") return false;
        const bool qualifies = p.NoSlashTerminator() ? atLineStart : parser->PrevCol() == 0;
        if (!qualifies) return false;
        String next;
        const int nextCode = parser->GetNext(next);
        if (nextCode == tokEnd || (nextCode == tokBlank && HasLineBreak(next))) {
            code = nextCode;
            return true;
        }
        parser->Back();
        return false;
    }

    // Adds the token to the statement, or skips a blank before the statement's start.
    void TakeToken() {
        p.CheckLexem(code, statementType, omit);
        if (code != tokString && code == tokBlank && p.FSQL->GetLength() == 0) {
            owner.FStmtOffset += static_cast<int64_t>(p.FSt.size());
            StartHere();
            return;
        }
        p.FSQL->Append(p.FSt);
        // A parameter starts with a colon; literals and comments hold none.
        if (code != tokString && code != tokComment && !colonOutsideLiterals)
            colonOutsideLiterals = p.FSt.find(u':') != String::npos;
        // A statement ends at its last character, not at the blanks behind it.
        if (code != tokBlank) {
            beforeLast = {significantLength, owner.FEndPos, owner.FEndLine, owner.FEndOffset};
            significantLength = p.FSQL->GetLength();
            owner.FEndPos = parser->CurrPos() - 1 - heldBack;
            owner.FEndLine = parser->CurrLine();
            owner.FEndOffset = parser->CurrCol() - 1 - heldBack;
        }
    }

    // Hands the statement that ends here over, or starts afresh when it holds nothing.
    TOutcome Finish(bool wholeWordDelimiter) {
        // A delimiter of two characters read as two tokens left its first one in the text,
        // with any blanks before it: the statement ends where it did before that token. A
        // delimiter command that ended at a blank took both into its value.
        const bool splitDelimiter = code != tokEnd && !wholeWordDelimiter &&
                                    p.FCurrDelimiter.size() == 2 && p.FSt.size() == 1 &&
                                    p.IsDelimiter(p.FSt);
        if (splitDelimiter) {
            significantLength = beforeLast.length;
            owner.FEndPos = beforeLast.pos;
            owner.FEndLine = beforeLast.line;
            owner.FEndOffset = beforeLast.offset;
        }
        String text(p.FSQL->View().substr(0, significantLength));
        bool ran = false;
        if (!platform::Trim(text).empty() || p.IsTerminator(code)) {
            omit = omit || p.FDelimiterState == dsSet;
            if (p.FDelimiterState == dsSet) {
                p.FCurrDelimiter = newDelimiter;
                p.FCurrDelimiterLength = static_cast<int>(newDelimiter.size());
            }
            bool breakExec = false;
            {
                Restore<bool> lexed(p.fLexedWithoutParams, !colonOutsideLiterals);
                p.ExecuteStatement(text, statementType, nullptr, breakExec, omit);
            }
            // A break or a new text reset the lexer under this call: nothing of it is left.
            if (p.FParser.get() != parser) return Stopped;
            if (breakExec && !omit) return Stopped;
            ran = true;
        }
        owner.FStmtOffset = parser->CurrPos();
        StartHere();
        if (ran) return Ran;
        // Nothing was handed over: what the builder kept (a cut delimiter character) and
        // what was learnt of the statement belong to no statement.
        p.FSQL->SetLength(0);
        significantLength = 0;
        colonOutsideLiterals = false;
        p.FSt.clear();
        p.FPrevSignificant.clear();
        statementType = StatementTypeOrdinary;
        omit = false;
        newDelimiter.clear();
        delimiterWithoutValue = false;
        p.InitStatement();
        return Ended;
    }

    TDAScriptProcessor& p;
    TSQLParser* parser;  // not owned: the processor's lexer
    TDAScript& owner;
    int statementType = StatementTypeOrdinary;
    bool omit = false;
    String newDelimiter;
    bool atLineStart = true;
    int code = tokBlank;  // as if a blank came before the first token
    // The delimiter cut off the end of a word, read as the next token.
    String pendingText;
    int pendingCode = 0;
    int64_t heldBack = 0;       // characters of the lexer's token still pending
    int significantLength = 0;  // the statement up to its last token that is no blank
    TSignificantEnd beforeLast{};
    bool colonOutsideLiterals = false;
    bool delimiterWithoutValue = false;  // a DELIMITER command whose line ended before a value
};

bool TDAScriptProcessor::SplitNext() {
    if (!FParser) {
        FParser.reset(FOwner->FStream
                          ? CreateStreamParser(FOwner->FStream)
                          : CreateTextParser(platform::TrimRight(FOwner->FSQL->Text())));
        FParser->SetOmitBlank(false);
        FParser->SetUppered(false);
        FParser->SetQuotedString(true);
        FParser->SetAdvancedStringParsing(true);
    }
    if (!FSQL) FSQL = std::make_unique<WideStringBuilder>();

    TCustomDADataSet* dataSet = FOwner->FDataSet;
    const bool dataSetDebug = dataSet ? dataSet->GetDebug() : false;
    if (dataSet) dataSet->SetDebug(FOwner->GetDebug());
    ScopeExit debugBack([&] {
        if (dataSet) dataSet->SetDebug(dataSetDebug);
    });

    const TStatementScanner::TOutcome outcome = TStatementScanner(*this).Run();
    if (outcome == TStatementScanner::Ended) FParser.reset();
    return outcome == TStatementScanner::Ran;
}

void TDAScriptProcessor::PassPlainBody(platform::StringView ahead, const TPlainBody& body,
                                       int& significantLength, bool& colonOutsideLiterals) {
    TSQLParser* parser = FParser.get();
    TDAScript& owner = *FOwner;
    const auto length = static_cast<size_t>(body.passed.length);
    FSQL->Append(ahead.substr(0, length));
    colonOutsideLiterals = colonOutsideLiterals || body.colon;
    if (body.significantEnd > 0) {
        significantLength = FSQL->GetLength() - (body.passed.length - body.significantEnd);
        owner.FEndPos = parser->CurrPos() + body.significantEnd - 1;
        owner.FEndLine = parser->CurrLine() + body.lineEndsBeforeSignificantEnd;
        owner.FEndOffset =
            (body.lineEndsBeforeSignificantEnd > 0 ? body.significantEnd - body.significantLineStart
                                                   : parser->CurrCol() + body.significantEnd) -
            1;
    }
    if (body.solidEnd > body.solidStart)
        FPrevSignificant.assign(
            ahead.substr(size_t(body.solidStart), size_t(body.solidEnd - body.solidStart)));
    const auto last = static_cast<size_t>(body.passed.lastTokenStart);
    FSt.assign(ahead.substr(last, length - last));
    parser->PassOver(body.passed);
}

void TDAScriptProcessor::AddStatement(int statementType, bool omit, int64_t startPos,
                                      int64_t endPos, int64_t startLine, int64_t endLine,
                                      int64_t startOffset, int64_t endOffset) {
    TDAStatement* statement = FOwner->FStatements->Add();
    statement->FStatementType = statementType;
    statement->FOmit = omit;
    statement->FStartPos = static_cast<int>(startPos);
    statement->FEndPos = static_cast<int>(endPos);
    statement->FStartLine = static_cast<int>(startLine);
    statement->FEndLine = static_cast<int>(endLine);
    statement->FStartOffset = static_cast<int>(startOffset);
    statement->FEndOffset = static_cast<int>(endOffset);
}

void TDAScriptProcessor::ExecuteStatement(const String& sql, int statementType, TDAParams* params,
                                          bool& breakExec, bool& omit) {
    breakExec = false;
    TDAScript& owner = *FOwner;
    if (FStatementsPopulating) {
        AddStatement(statementType, omit, owner.FStartPos, owner.FEndPos, owner.FStartLine,
                     owner.FEndLine, owner.FStartOffset, owner.FEndOffset);
        return;
    }
    if (sql.empty()) return;
    String text = sql;
    owner.FMacros->Expand(text);
    if (owner.FBeforeExecute) owner.FBeforeExecute(&owner, text, omit);
    BeforeStatement(text, statementType, omit);
    if (omit) return;
    {
        ScopeExit after(platform::QuietOnUnwind([&] { AfterStatement(text, statementType); }));
        if (owner.FUseOptimization && owner.FAllowOptimization) {
            if (!CanOptimize(text, statementType)) owner.FlushBuffer(breakExec);
            if (!breakExec) {
                if (owner.FBuffer.GetLength() > 0) {
                    owner.FBuffer.Append(owner.FDelimiter);
                    owner.FBuffer.Append(u"\r\n");
                }
                owner.FBuffer.Append(text);
            }
        } else {
            // Macros and the event may have changed what the splitter lexed.
            const bool unchanged =
                text.size() == sql.size() &&
                std::memcmp(text.data(), sql.data(), text.size() * sizeof(char16_t)) == 0;
            owner.InternalExecute(text, breakExec, params, fLexedWithoutParams && unchanged);
        }
    }
    if (owner.FAfterExecute) owner.FAfterExecute(&owner, text);
}

}  // namespace dal
