// The driver command: parameter scan, statement type, batch execution and its numbered
// properties.

#include <cstdint>
#include <memory>

#include "driver/CRAccess.h"
#include "platform/Guards.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::Variant;

namespace {

// Token codes of the SQL lexer that the scan looks for.
constexpr int lxColon = 16;
constexpr int lxAt = 22;
// Codes from here up count as keywords. ScanParam accepts them as parameter names, so :delete
// names a parameter although its code is 108.
constexpr int lxFirstKeyword = 100;
constexpr int lxDELETE = 108;
constexpr int lxINSERT = 121;
constexpr int lxRETURNING = 143;
constexpr int lxUPDATE = 153;

// A lexer over sql that keeps string literals and comments whole, so that a colon inside
// them never starts a parameter.
std::unique_ptr<TSQLParser> MakeLexer(const TSQLParserClass* parserClass, const String& sql,
                                      bool omitBlank) {
    std::unique_ptr<TSQLParser> parser(parserClass->Create(sql));
    // ParseSQL keeps blanks, so a blank after a colon reaches ScanParam as a token of its own.
    // ParseSQLType drops them, so that the first token it reads is not leading space.
    parser->SetOmitBlank(omitBlank);
    parser->SetOmitComment(true);
    parser->SetQuotedString(true);
    parser->SetDecSeparator(u'.');
    // A parameter named by a keyword keeps its name as written.
    parser->SetUppered(false);
    return parser;
}

// The statement type a statement keyword gives, or qtUnknown.
TParsedSQLType TypeOfKeyword(int code, const TSQLInfo& info) {
    switch (code) {
        case lxDELETE:
            return qtDelete;
        case lxINSERT:
            return qtInsert;
        case lxSELECT:
        // A statement that opens with WITH counts as a select whatever follows, because the
        // callers stop classifying at the first keyword that gives a type. IsValidBatchSQL
        // therefore refuses it.
        case lxWITH:
            return qtSelect;
        case lxUPDATE:
            return qtUpdate;
        default:
            return info.IsCursorSQLType(code) ? qtCursor : qtUnknown;
    }
}

// Types other than plain insert and update come back unchanged. A delete stays qtDelete, and a
// second RETURNING in the same text has no further effect.
TParsedSQLType WithReturning(TParsedSQLType type) {
    if (type == qtInsert) return qtInsertReturning;
    if (type == qtUpdate) return qtUpdateReturning;
    return type;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The base command's class

TSQLInfoClass TCRCommandBaseClass::GetSQLInfoClass() const {
    return SQLInfoClassOf<TSQLInfo>();
}

// The base class has no lexer to offer, so a driver's class must override this. CreateSQLInfo and
// both scans of the SQL text depend on the result.
const TSQLParserClass* TCRCommandBaseClass::GetParserClass() const {
    platform::AssertionFailed(SMustBeOverrided);
}

TParamDescClass TCRCommandBaseClass::GetParamDescClass() const {
    return TParamDescClass::Of<TParamDesc>();
}

TCRMapRulesClass TCRCommandBaseClass::GetMapRulesClass() const {
    return TCRMapRulesClass::Of<TCRMapRules>();
}

// Relies on the order of the type codes: dtVariant and every code above it are refused.
bool TCRCommandBaseClass::IsAllowedArrayType(uint16_t dataType) const {
    return dataType < dtVariant;
}

TTableInfoClass TCRCommandBaseClass::GetTableInfoClass() const {
    return TableInfoClassOf<TCRTableInfo>();
}

// ---------------------------------------------------------------------------------------
// Life cycle and SQL information

TCRCommand::TCRCommand() = default;

TCRCommand::~TCRCommand() {
    // The batch command goes first because its FBatchOwner points back to this command, whose
    // members are still whole at this point.
    FBatchCommand.reset();
    FParams.Clear();
    FParamsInfo.Clear();
    FSQLInfo.reset();
}

TSQLInfo* TCRCommand::CreateSQLInfo() {
    return GetSQLInfoClass().Create(GetParserClass());
}

// The connection's information wins over the command's own. Without a connection one is created at
// the first call and kept in FSQLInfo, so callers must not delete the result.
TSQLInfo* TCRCommand::GetSQLInfo() {
    if (FConnection != nullptr) return FConnection->GetSQLInfo();
    if (!FSQLInfo) FSQLInfo.reset(CreateSQLInfo());
    return FSQLInfo.get();
}

TParamDesc* TCRCommand::AddParam() {
    TParamDesc* param = GetParamDescClass().Create();
    FParams.Add(param);
    param->FCommand = this;
    return param;
}

void TCRCommand::SetCursor(TCRCursor*) {
    throw platform::Exception(SOperationNotSupported);
}

void TCRCommand::Unprepare() {
    SetCursorState(csInactive);
    if (FBatchCommand && FBatchCommand->GetPrepared()) FBatchCommand->Unprepare();
}

// ---------------------------------------------------------------------------------------
// Parameter scan and statement type

void TCRCommand::SetSQL(const String& value) {
    // Forgets the type of the previous text. When no scan sets a new one, IsValidBatchSQL finds
    // qtUnparsed and calls ParseSQLType on demand.
    FParsedSQLType = qtUnparsed;
    FBatchIters = 1;
    FBatchOffset = 0;
    FUserSQL = value;
    // The text is taken as it is, and both the descriptors and the placeholder list stay
    // untouched.
    if (FDisableParamScan) {
        FSQL = value;
    } else if (fKnownWithoutParams) {
        // Leaves both lists as a scan that finds no parameter would, without running the lexer.
        ClearScannedParams(&FParams);
        FSQL = value;
    } else {
        FSQL = ParseSQL(value, &FParams, String());
    }
}

void TCRCommand::SetSQLWithoutParams(const String& value) {
    // The flag holds for this one call; the guard puts the old value back even if SetSQL throws.
    platform::Restore<bool> known(fKnownWithoutParams, true);
    SetSQL(value);
}

// Placeholder records are dropped on every scan, also one made for a caller's list. Descriptors
// are kept while FScanParams is off, since ScanParam then pairs them with the placeholders by
// position.
void TCRCommand::ClearScannedParams(TParamDescs* params) {
    FParamsInfo.Clear();
    if (FScanParams && params != nullptr) params->Clear();
}

void TCRCommand::ParseSQL() {
    // Starts again from FUserSQL because FSQL already has question marks where the parameter names
    // were.
    FSQL = ParseSQL(FUserSQL, &FParams, String());
}

TDAParamInfo* TCRCommand::AddParamInfo() {
    return FParamsInfo.Add();
}

String TCRCommand::ParseSQL(const String& sql, TParamDescs* params, const String& renamePrefix) {
    ClearScannedParams(params);
    // Without a colon there can be no parameter, so the lexer is not run and FParsedSQLType keeps
    // its value.
    if (sql.find(u':') == String::npos) return sql;

    FParsedSQLType = qtUnknown;
    TSQLInfo* info = GetSQLInfo();
    const char16_t leftQuote = info->LeftQuote();
    const char16_t rightQuote = info->RightQuote();
    WideStringBuilder builder(int(sql.size() + sql.size() / 2));
    std::unique_ptr<TSQLParser> parser = MakeLexer(GetParserClass(), sql, false);

    // Index of the first character of sql not yet handled. Text between parameters is sliced from
    // sql rather than rebuilt from tokens, so blanks, comments and quotes come through unchanged.
    // For "SELECT :a FROM t" the colon is at 7: "SELECT " is copied, ScanParam writes the question
    // mark, copied becomes 9 and the tail " FROM t" follows.
    size_t copied = 0;
    int prevCode = tokEnd;
    for (int code = parser->GetNextToken(); code != tokEnd; code = parser->GetNextToken()) {
        if (code == lxColon) {
            // After the colon is read the lexer stands just past it, hence the minus one.
            const auto colon = size_t(parser->CurrPos() - 1);
            builder.Append(platform::StringView(sql).substr(copied, colon - copied));
            ScanParam(*parser, builder, params, renamePrefix, prevCode, leftQuote, rightQuote);
            copied = size_t(parser->CurrPos());
        } else if (FParsedSQLType == qtUnknown) {
            // Tokens that give no type leave qtUnknown, so the next token is tried; once a type is
            // found, later statement keywords do not replace it.
            FParsedSQLType = TypeOfKeyword(code, *info);
        } else if (code == lxRETURNING && info->DetectReturningSQLType()) {
            // A parameter named :returning does not get here, because ScanParam has already
            // consumed its name.
            FParsedSQLType = WithReturning(FParsedSQLType);
        }
        // After a parameter this is still lxColon, since the tokens read inside ScanParam do not
        // change code here. IsLabelSyntax receives it to judge the next colon.
        prevCode = code;
    }
    if (copied < sql.size()) builder.Append(platform::StringView(sql).substr(copied));
    return builder.ToString();
}

// Called with the lexer just past a colon. It must write everything it consumes, in some form,
// because ParseSQL resumes copying where the lexer stands afterwards.
void TCRCommand::ScanParam(TSQLParser& parser, WideStringBuilder& builder, TParamDescs* params,
                           const String& renamePrefix, int prevCode, char16_t leftQuote,
                           char16_t rightQuote) {
    int code = parser.GetNextToken();
    const bool atForm = code == lxAt;
    if (atForm) code = parser.GetNextToken();

    const bool isName = code == tokIdent || code == tokNumber || code >= lxFirstKeyword;
    // Not a parameter, so the consumed text is written back. With two colons in a row the second
    // is no name, and both go out as they were.
    if (!isName || IsLabelSyntax(code, prevCode)) {
        builder.Append(u':');
        if (atForm) builder.Append(u'@');
        builder.Append(parser.GetLexem());
        return;
    }

    // The at sign stays part of the name: :@x gives @x.
    String name = atForm ? u"@" + parser.GetLexem() : parser.GetLexem();
    // The lexer splits 1abc into a number and an identifier. After a plain :1 the extra token is
    // handed back; otherwise ParseSQL would skip it both as a token and as text to copy.
    if (code == tokNumber) {
        // A colon followed by 1abc names the parameter 1abc.
        if (parser.GetNextToken() == tokIdent)
            name += parser.GetLexem();
        else
            parser.Back();
    }
    // The length test keeps a lone quote character from matching as both ends when the left and
    // right quotes are the same.
    if (name.size() >= 2 && name.front() == leftQuote && name.back() == rightQuote)
        name = name.substr(1, name.size() - 2);

    // Without a list the scan renames instead: with the prefix p_, :id becomes p_id, with no
    // colon, placeholder or descriptor.
    if (params == nullptr) {
        builder.Append(renamePrefix);
        builder.Append(name);
        return;
    }
    TParamDesc* param = nullptr;
    if (FScanParams && params == &FParams) {
        // Names are not compared with earlier ones, so :a used twice gives two descriptors of the
        // same name, one for each placeholder.
        param = AddParam();
        param->SetName(name);
    } else if (FScanParams) {
        // Fresh descriptors for the caller's list: the command's own parameters stay as
        // they are.
        param = GetParamDescClass().Create();
        params->Add(param);
        param->FCommand = this;
        param->SetName(name);
    } else if (FParamsInfo.Count() < params->Count()) {
        // The count of placeholders so far is the index of the next descriptor: the third
        // placeholder takes item 2. Once the descriptors run out, param stays null.
        param = params->GetItems(FParamsInfo.Count());
    }
    TDAParamInfo* placeholder = AddParamInfo();
    placeholder->ParamRef = param;
    // Positions count from 1 in the rewritten text, and the end is one past the question mark.
    // After "SELECT ", seven characters long, they are 8 and 9.
    placeholder->StartPosition = builder.GetLength() + 1;
    builder.Append(u'?');
    placeholder->EndPosition = builder.GetLength() + 1;
    placeholder->SB = nullptr;
    // Runs last, so it finds the placeholder written and its positions set. It must accept a null
    // param, which occurs when FScanParams is off.
    ParamParsed(builder, parser, param);
}

void TCRCommand::ParseSQLType() {
    TSQLInfo* info = GetSQLInfo();
    std::unique_ptr<TSQLParser> parser = MakeLexer(GetParserClass(), FSQL, true);
    // Classifies by the first token alone, unlike ParseSQL, which goes on until a keyword gives a
    // type.
    FParsedSQLType = TypeOfKeyword(parser->GetNextToken(), *info);
    // The rest of the text is searched just for inserts and updates, and just where the SQL
    // information asks for RETURNING to be detected.
    if ((FParsedSQLType == qtInsert || FParsedSQLType == qtUpdate) &&
        info->DetectReturningSQLType() && parser->ToLexem(lxRETURNING) == lxRETURNING)
        FParsedSQLType = WithReturning(FParsedSQLType);
}

bool TCRCommand::IsValidBatchSQL() {
    if (FParsedSQLType == qtUnparsed) ParseSQLType();
    switch (FParsedSQLType) {
        case qtInsert:
        case qtUpdate:
        case qtDelete:
        case qtInsertReturning:
        case qtUpdateReturning:
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------
// Batch execution

String TCRCommand::BatchSavepointName() const {
    // Writes the low 32 bits of the command's address as eight hex digits, lowest byte first:
    // 0x12345678 gives 78563412. The name stays the same for the life of the command and tells
    // apart commands that share a transaction.
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    auto address = uint32_t(reinterpret_cast<uintptr_t>(this));
    String name = SBatchSavepointPrefix;
    for (int i = 0; i < 4; ++i, address >>= 8) {
        name += Digits[(address >> 4) & 0xF];
        name += Digits[address & 0xF];
    }
    return name;
}

void TCRCommand::CreateBatchCommand() {
    // Created once and reused by later batches; ExecuteBatchCommand replaces its text and counters
    // on each run.
    if (FBatchCommand) return;
    platform::Assert(FConnection != nullptr);
    FBatchCommand.reset(FConnection->GetCommandClass()->Create());
    FBatchCommand->FBatchOwner = this;
    FBatchCommand->SetConnection(FConnection);
    // The text it receives is parsed already.
    FBatchCommand->SetProp(prDisableParamScan, true);
    FBatchCommand->FTrimFixedChar = FTrimFixedChar;
}

void TCRCommand::ExecuteBatchCommand(int iters, int offset) {
    platform::Assert(FBatchCommand != nullptr);
    // Must come before the counters are set, because SetSQL resets them to 1 and 0.
    FBatchCommand->SetSQL(GetBatchSQL(iters, offset));
    FBatchCommand->FBatchIters = iters;
    FBatchCommand->FBatchOffset = offset;
    FBatchCommand->FParamsProcessed = 0;
    FBatchCommand->Execute();
}

void TCRCommand::ExecuteBatch(int iters, int offset) {
    // The statement type and the row range are checked before a batch command is created or the
    // transaction touched. The range is held against the first parameter: with 100 array items and
    // offset 90, 10 iterations pass and 11 are refused.
    if (!IsValidBatchSQL()) throw platform::Exception(SNotAllowableForBulk);
    // Rows are counted in 64 bits: a row range past the 32-bit end is refused, not wrapped.
    if (iters < 0 || offset < 0 ||
        (FParams.Count() > 0 &&
         FParams.GetItems(0)->GetArraySize() < int64_t(iters) + int64_t(offset)))
        throw platform::Exception(SInvalidBatchParamsCount);
    // Also asserts that there is a connection, which the next statement dereferences.
    CreateBatchCommand();

    TCRTransaction* transaction = FConnection->GetInternalTransaction();
    String savepoint;
    bool startedTransaction = false;
    const bool needTransaction = NeedBatchTransaction();
    if (needTransaction || NeedBatchSavepoint()) {
        // Inside an open transaction a savepoint lets a failed batch be undone without losing the
        // caller's earlier work. If none is open and just a savepoint was asked for, neither is
        // set up.
        if (transaction->GetInTransaction()) {
            savepoint = BatchSavepointName();
            transaction->Savepoint(savepoint);
        } else if (needTransaction) {
            transaction->StartTransaction();
            startedTransaction = true;
        }
    }

    try {
        ExecuteBatchCommand(iters, offset);
        // Inside the try, so a failed commit is undone and reported like a failed execution. A
        // transaction the caller had opened is left for the caller to end.
        if (startedTransaction) transaction->Commit();
    } catch (...) {
        // Undo only what this batch set up; an undo that fails too must not hide why the
        // batch failed.
        try {
            // A non-empty name means that a savepoint was set. The rollback asks for an open
            // transaction first, as the failure may already have ended it.
            if (!savepoint.empty())
                transaction->RollbackToSavepoint(savepoint);
            else if (startedTransaction && transaction->GetInTransaction())
                transaction->Rollback();
        } catch (...) {
        }
        // Called after the undo, so the handler sees the transaction as the batch leaves it.
        if (FAfterExecute) FAfterExecute(false);
        throw;
    }
    // Outside the try, so an exception from the handler cannot trigger an undo of a batch that
    // succeeded.
    if (FAfterExecute) FAfterExecute(true);
}

// ---------------------------------------------------------------------------------------
// Numbered properties

bool TCRCommand::SetProp(int prop, const Variant& value) {
    switch (prop) {
        case prAutoCommit:
            FAutoCommit = value.AsBoolean();
            break;
        case prScanParams: {
            const bool scan = value.AsBoolean();
            // An unchanged value must not cause a rescan, which would discard the descriptors and
            // whatever was set on them.
            if (scan == FScanParams) break;
            FScanParams = scan;
            // Switching the scan on rebuilds the descriptors from the user's text; switching it
            // off keeps the present ones.
            if (scan && !FUserSQL.empty()) ParseSQL();
            break;
        }
        case prCompressBlob: {
            const int32_t mode = value.AsInteger();
            // Checked before the cast, so an invalid mode raises an error and leaves FCompressBlob
            // as it was.
            if (mode < cbNone || mode > cbClientServer)
                throw platform::EConvertError(u"Invalid compress BLOB mode " +
                                              platform::IntToStr(mode));
            FCompressBlob = TCompressBlobMode(mode);
            break;
        }
        case prDisableParamScan:
            // Takes effect at the next SetSQL; the current text is not scanned again.
            FDisableParamScan = value.AsBoolean();
            break;
        case prQuoteNames:
            FQuoteNames = value.AsBoolean();
            break;
        case prEnableBCD:
            FEnableBCD = value.AsBoolean();
            break;
        case prEnableFMTBCD:
            FEnableFMTBCD = value.AsBoolean();
            break;
        case prCanReadParams:
        case prIsStoredProc:
        case prParamsProcessed:
        case prCommandTimeout:
        case prNonBlocking:
            break;  // the drivers give these a meaning
        case prBatchIters:
            // Lasts until the next SetSQL, which puts back 1 iteration and offset 0, so set both
            // after the text.
            FBatchIters = value.AsInteger();
            break;
        case prBatchOffset:
            FBatchOffset = value.AsInteger();
            break;
        default:
            UnknownPropError(prop);
    }
    return true;
}

bool TCRCommand::GetProp(int prop, Variant& value) {
    // Asked several times per execution: the values are written in place.
    switch (prop) {
        case prScanParams:
            value.Assign(FScanParams);
            break;
        case prDisableParamScan:
            value.Assign(FDisableParamScan);
            break;
        case prQuoteNames:
            value.Assign(FQuoteNames);
            break;
        case prCanReadParams:
            value.Assign(true);
            break;
        case prIsSelectParams:
        case prPrepareDescribesParams:
        case prNonBlocking:
            value.Assign(false);
            break;
        case prParamsProcessed:
            value.Assign(FParamsProcessed);
            break;
        case prCommandTimeout:
            value.Assign(uint8_t(0));
            break;
        default:
            // Cleared before the error is raised, so the caller's variant does not keep an earlier
            // value.
            value.Clear();
            UnknownPropError(prop);
    }
    return true;
}

}  // namespace dal
