#include "components/MyScriptProcessor.h"

#include "mysql/MyClasses.h"
#include "mysql/MyParser.h"

namespace dal {

namespace {

constexpr int lxBEGIN = 103;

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
}

void TMyScriptProcessor::CheckLexem(int code, int& statementType, bool&) {
    if (code == lxMyDELIMITER && statementType != StatementTypeBlock) {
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
            // A definer or a similar clause may stand before the object kind.
            if (code >= FirstMyKeywordCode) {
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
            return;
        }
        if (code == lxBEGIN || code == lxCASE) ++FBeginCount;
        if (code != tokSymbol && !symbol) FPrevCode = code;
    }
}

bool TMyScriptProcessor::ClosesUncounted(int code) const {
    return code == lxMyLOOP || code == lxMyWHILE || code == lxMyREPEAT ||
           (code == tokIdent && FSt.size() == 2 && (FSt[0] | 0x20) == u'i' &&
            (FSt[1] | 0x20) == u'f');
}

bool TMyScriptProcessor::IsBlockOpen(int statementType) {
    // An END right before the delimiter closes one BEGIN or CASE.
    if (FPrevCode == lxEND) {
        --FBeginCount;
        FPrevCode = 0;
    }
    return statementType == StatementTypeBlock && FBeginCount > 0;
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
