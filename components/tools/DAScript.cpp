/*
 * Runs an SQL script through one processor that cuts it into statements and hands each back for
 * the script's command or attached dataset to execute. Execute prepares connection, delimiter and
 * counters, loops over ExecuteNext, then sends what is still batched; InternalExecute is where
 * text reaches the server and where a failure is turned into an action. The same loop also builds
 * the statement collection, with the processor's populating flag keeping the connection and
 * dataset out of it. Changing the text drops that collection and breaks a run, because stored
 * positions refer to the old lines.
 */
#include "components/tools/DAScript.h"

#include "components/access/DBAccessDataSet.h"
#include "components/access/DBAccessUtils.h"
#include "platform/Guards.h"
#include "platform/MessageLoop.h"
#include "platform/StringUtils.h"

namespace dal {

using platform::ScopeExit;

// ---------------------------------------------------------------------------------------
// TDAStatement

TDAStatement::~TDAStatement() = default;

// Null for a statement that belongs to no collection; GetSQL and GetParams then answer empty
// results, while Execute asserts.
TDAScript* TDAStatement::GetScript() const {
    auto* statements = static_cast<TDAStatements*>(Collection());
    return statements ? statements->GetScript() : nullptr;
}

String TDAStatement::GetSQL() const {
    TDAScript* script = GetScript();
    if (!script) return String();
    const platform::TStringList& lines = *script->FSQL;
    String result;
    // Start and end offsets apply to the first and last line only, and the end offset is
    // inclusive. With the line "SELECT 1; SELECT 2", start offset 10 and end offset 17, from is 10
    // and to is 18, which yields "SELECT 2". Offsets beyond the text are clamped, and negative
    // ones count as the line start.
    for (int line = std::max(FStartLine, 0); line <= FEndLine && line < lines.Count(); ++line) {
        const String text = lines.Strings(line);
        const size_t from = line == FStartLine ? size_t(std::max(FStartOffset, 0)) : 0;
        const size_t to = line == FEndLine
                              ? std::min(text.size(), size_t(std::max(FEndOffset + 1, 0)))
                              : text.size();
        if (line != FStartLine) result += u"\r\n";
        if (from < to) result.append(text, from, to - from);
    }
    return result;
}

TDAParams& TDAStatement::GetParams() {
    if (!FParams) {
        auto params = std::make_unique<TDAParams>();
        if (TDAScript* script = GetScript()) {
            // A command of the script's own class parses the text as the script's would.
            // (its driver command does the parsing, so it needs the script's connection).
            std::unique_ptr<TCustomDASQL> parser(script->CreateCommand());
            parser->SetConnection(script->UsedConnection());
            parser->SetParamCheck(true);
            parser->GetSQL().SetText(GetSQL());
            params->Assign(&parser->GetParams());
        }
        // Stored only once filled, so a parse that throws leaves FParams null and the next call
        // tries again.
        FParams = std::move(params);
    }
    return *FParams;
}

void TDAStatement::Execute() {
    TDAScript* script = GetScript();
    platform::Assert(script != nullptr);
    script->CheckProcessor();
    // Both flags are local copies: a break requested here ends nothing beyond this call, and a
    // changed omit does not alter the stored FOmit.
    bool breakExec = false;
    bool omit = FOmit;
    script->FProcessor->ExecuteStatement(GetSQL(), FStatementType, &GetParams(), breakExec, omit);
}

// ---------------------------------------------------------------------------------------
// TDAScript

TDAScript::TDAScript(platform::TComponent* owner)
    : platform::TComponent(owner), FSQL(std::make_unique<platform::TStringList>()) {
    // SQLChanged dereferences FMacros, so the text must not change before the next line has
    // created it.
    FSQL->OnChange = [this](platform::TObject* sender) { SQLChanged(sender); };
    FMacros = std::make_unique<TMacros>(this);
    FDesignCreate = HasState(platform::csDesigning);
}

TDAScript::~TDAScript() {
    // Statements and processor go first, as both point back to this script. The dataset is not
    // owned and only loses its registration, so that it won't notify a destroyed script.
    FStatements.reset();
    FProcessor.reset();
    if (FDataSet) FDataSet->RemoveFreeNotification(this);
    if (FCommand) platform::FreeAndNil(FCommand);
    FSQL->OnChange = nullptr;
}

TCustomDASQL* TDAScript::Command() {
    if (!FCommand) {
        FCommand = CreateCommand();
        // A command made late takes over the stored setting; connection and debug have no copy in
        // the script and live in the command alone.
        FCommand->SetAutoCommit(FAutoCommit);
    }
    return FCommand;
}

TCustomDASQL* TDAScript::CreateCommand() {
    return platform::Create<TCustomDASQL>(nullptr);
}

TDAScriptProcessorClass TDAScript::GetProcessorClass() {
    // The base class has no processor to offer, so a descendant must override this before anything
    // can run.
    platform::AssertionFailed();
}

void TDAScript::CheckProcessor() {
    const TDAScriptProcessorClass processorClass = GetProcessorClass();
    if (FProcessor && FProcessor->ClassInfo() == processorClass.Info) return;
    SetProcessor(processorClass.Create(this));
}

// Takes ownership of the value. Macros and command get the same parser class so that both read the
// text in the processor's dialect; this creates the command if there is none yet.
void TDAScript::SetProcessor(TDAScriptProcessor* value) {
    FProcessor.reset(value);
    if (!value) return;
    const TSQLParserClass* parserClass = value->GetParserClass();
    FMacros->SetParserClass(parserClass);
    Command()->GetMacros().SetParserClass(parserClass);
}

TCustomDAConnection* TDAScript::UsedConnection() {
    if (FDataSet) return TDBAccessUtils::UsedConnection(FDataSet);
    return TDBAccessUtils::UsedConnection(Command());
}

std::unique_ptr<TDAStatements> TDAScript::CreateStatements() {
    return std::make_unique<TDAStatements>(this);
}

void TDAScript::Execute() {
    FBreakExecution = false;
    CheckProcessor();
    // While the collection is being populated nothing is executed, so no connection is needed and
    // the dataset's controls stay untouched.
    const bool populating = FProcessor->FStatementsPopulating;
    TCustomDAConnection* connection = nullptr;
    if (!populating) {
        connection = UsedConnection();
        if (!connection) throw platform::EDatabaseError(String(SConnectionNotDefined));
        if (!FNoPreconnect) connection->InternalConnect();
    }
    // Set up only after InternalConnect succeeded, so a failed connect is not paired with a
    // disconnect. Guards run in reverse order: the processor is reset first, then the controls are
    // enabled, and the connection is released last.
    ScopeExit releaseConnection(platform::QuietOnUnwind([&] {
        if (connection && !FNoPreconnect) connection->InternalDisconnect();
    }));
    TCustomDADataSet* dataSet = populating ? nullptr : FDataSet;
    if (dataSet) dataSet->DisableControls();
    ScopeExit enableControls(platform::QuietOnUnwind([&] {
        if (dataSet) dataSet->EnableControls();
    }));

    // True only during a full run, which ends with a flush; a statement run by calling ExecuteNext
    // directly has no such final flush.
    FAllowOptimization = true;
    FRowsAffected = 0;
    ScopeExit endRun([this] {
        FAllowOptimization = false;
        // A batch cut short by a failure is not sent by a later run.
        FBuffer.SetLength(0);
        // BreakExec may reset the processor from another thread, so both take this lock.
        platform::TCriticalSectionGuard lock(FcsBreakMultiThread);
        if (FProcessor) FProcessor->Reset();
    });
    // Each run starts with the script's own delimiter, whatever the processor was left with by an
    // earlier one.
    FProcessor->FCurrDelimiter = FDelimiter;
    FProcessor->FCurrDelimiterLength = static_cast<int>(FDelimiter.size());
    FProcessor->FCurrentStatementIdx = -1;
    while (!FBreakExecution)
        if (!ExecuteNext()) break;
    // After a break the pending batch is not sent; endRun discards it.
    if (!FBreakExecution) {
        bool breakExec = false;
        FlushBuffer(breakExec);
    }
}

bool TDAScript::ExecuteNext() {
    CheckProcessor();
    return FProcessor->ExecuteNext();
}

void TDAScript::ExecuteStream(platform::TStream* stream) {
    TDAScriptUtils::Open(this, stream);
    // Declared after Open, so that when Open asserts on a stream already set, the outer run keeps
    // its stream.
    ScopeExit close([this] { TDAScriptUtils::Close(this); });
    Execute();
}

void TDAScript::ExecuteFile(const String& fileName) {
    platform::TFileStream file(fileName, platform::fmOpenRead);
    ExecuteStream(&file);
}

void TDAScript::BreakExec() {
    // The flag is set before waiting for the lock, which the processor holds for a whole
    // ExecuteNext. The loop in Execute thus stops after the running statement, even while this
    // call is still blocked.
    FBreakExecution = true;
    platform::TCriticalSectionGuard lock(FcsBreakMultiThread);
    if (FProcessor) FProcessor->Reset();
    FStmtOffset = 0;
    FStartPos = 0;
    FEndPos = 0;
    FStartLine = 0;
    FEndLine = 0;
}

void TDAScript::InternalExecute(const String& sql, bool& breakExec, TDAParams* params,
                                bool lexedWithoutParams) {
    platform::TComponent* target =
        FDataSet ? static_cast<platform::TComponent*>(FDataSet) : Command();
    TDBAccessUtils::SetSQLText(target, sql, !FScanParams, false, lexedWithoutParams);
    // Values are copied by name after the text is set, since the target's parameters belong to its
    // current text. A given name the target lacks fails the assertion.
    if (params) {
        TDAParams& own = TDBAccessUtils::GetParams(target);
        for (int i = 0; i < params->Count(); ++i) {
            TDAParam* given = params->Items(i);
            TDAParam* param = own.FindParam(given->GetName());
            platform::Assert(param != nullptr);
            param->SetValue(given->GetValue());
        }
    }
    try {
        if (FDataSet) {
            FDataSet->Execute();
        } else {
            FCommand->Execute();
            // Only the command adds to the count; statements run on a dataset leave FRowsAffected
            // unchanged.
            FRowsAffected += FCommand->GetRowsAffected();
        }
    } catch (const platform::EAbort&) {
        // An abort goes straight to the caller, without the error event or a new error offset.
        throw;
    } catch (platform::Exception& e) {
        // Set before the event, so a handler can already read ErrorOffset. Without a handler the
        // action stays eaException.
        SetErrorOffset(FStmtOffset);
        TErrorAction action = eaException;
        if (FOnError) FOnError(this, e, platform::Trim(sql), action);
        switch (action) {
            case eaAbort:
                breakExec = true;
                break;
            case eaFail:
                throw;
            case eaException:
                // With an application handler the error is reported there and the script goes on
                // with the next statement; otherwise it reaches the caller as with eaFail.
                if (!platform::HasApplicationExceptionHandler()) throw;
                platform::HandleApplicationException(this, e);
                break;
            case eaContinue:
                break;
        }
    }
}

void TDAScript::FlushBuffer(bool& breakExec) {
    if (FBuffer.GetLength() == 0) return;
    const String text = FBuffer.ToString();
    // Emptied before running, so a batch that fails is not sent a second time by a later flush.
    FBuffer.SetLength(0);
    InternalExecute(text, breakExec, nullptr);
}

void TDAScript::SQLChanged(platform::TObject*) {
    // Macros are found anew in the new text, the lexer and positions of the old one are reset, and
    // the parsed statements are dropped to be rebuilt on the next request.
    FMacros->Scan(FSQL->Text());
    BreakExec();
    FStatements.reset();
    FSQLActual = true;
}

void TDAScript::SetSQL(const platform::TStrings& value) {
    if (FSQL->Text() == value.Text()) return;
    auto update = platform::UpdateSection(*FSQL);
    FSQL->Assign(&value);
}

bool TDAScript::GetDebug() const {
    return FCommand ? FCommand->GetDebug() : false;
}

void TDAScript::SetDebug(bool value) {
    Command()->SetDebug(value);
}

// An existing processor gets the new delimiter at once, so it applies to the rest of a run in
// progress; a half-read DELIMITER command is forgotten.
void TDAScript::SetDelimiter(const String& value) {
    FDelimiter = value;
    if (!FProcessor) return;
    FProcessor->FCurrDelimiter = value;
    FProcessor->FCurrDelimiterLength = static_cast<int>(value.size());
    FProcessor->FDelimiterState = dsNone;
}

TDAParams& TDAScript::GetParams() {
    if (FDataSet) return FDataSet->GetParams();
    return Command()->GetParams();
}

void TDAScript::SetAutoCommit(bool value) {
    FAutoCommit = value;
    Command()->SetAutoCommit(value);
}

TCustomDAConnection* TDAScript::GetConnection() const {
    return FCommand ? FCommand->GetConnection() : nullptr;
}

void TDAScript::SetConnection(TCustomDAConnection* value) {
    // Goes to the command even when a dataset is attached, although UsedConnection then asks the
    // dataset.
    Command()->SetConnection(value);
}

TCustomDADataSet* TDAScript::GetDataSet() const {
    return FDataSet;
}

void TDAScript::SetDataSet(TCustomDADataSet* value) {
    if (value == FDataSet) return;
    if (FDataSet) FDataSet->RemoveFreeNotification(this);
    FDataSet = value;
    if (FDataSet) FDataSet->FreeNotification(this);
}

TDAStatements& TDAScript::GetStatements() {
    if (!FStatements) {
        // The populating flag lives on the processor, so one must exist first. The collection is
        // created before Execute because the processor adds to it during the run.
        CheckProcessor();
        FStatements = CreateStatements();
        platform::Restore<bool> populating(FProcessor->FStatementsPopulating, true);
        try {
            Execute();
        } catch (...) {
            // A half-filled collection would be returned as complete by the next call.
            FStatements.reset();
            throw;
        }
    }
    return *FStatements;
}

void TDAScript::Notification(platform::TComponent* component, platform::TOperation operation) {
    platform::TComponent::Notification(component, operation);
    if (operation == platform::opRemove && component == FDataSet) FDataSet = nullptr;
}

void TDAScript::Loaded() {
    platform::TComponent::Loaded();
    FDesignCreate = false;
}

void TDAScript::DefineProperties(platform::TFiler* filer) {
    platform::TComponent::DefineProperties(filer);
    const auto* ancestor = dynamic_cast<const TDAScript*>(filer->Ancestor());
    DefineMacrosEntry(filer, u"MacroData", *FMacros, ancestor ? ancestor->FMacros.get() : nullptr);
}

void TDAScript::AssignTo(platform::TPersistent* dest) const {
    auto* script = dynamic_cast<TDAScript*>(dest);
    if (!script) return platform::TComponent::AssignTo(dest);
    script->SetConnection(GetConnection());
    // Replacing the text rescans the target's macros through SQLChanged, so the source's macros
    // must be assigned afterwards to keep their values.
    script->FSQL->SetText(FSQL->Text());
    script->SetDebug(GetDebug());
    script->SetMacros(*FMacros);
    script->SetDelimiter(FDelimiter);
}

// ---------------------------------------------------------------------------------------
// TDAScriptUtils

void TDAScriptUtils::SetCommand(TDAScript* obj, TCustomDASQL* value) {
    // Takes ownership of the value and frees the previous command; without this test, setting the
    // current command again would free the very object being stored.
    if (obj->FCommand == value) return;
    if (obj->FCommand) platform::FreeAndNil(obj->FCommand);
    obj->FCommand = value;
}

void TDAScriptUtils::Open(TDAScript* obj, platform::TStream* stream) {
    platform::Assert(obj->FStream == nullptr);
    obj->FStream = stream;
}

TDATransaction* TDAScriptUtils::UsedTransaction(TDAScript* obj) {
    if (obj->FDataSet) return TDBAccessUtils::UsedTransaction(obj->FDataSet);
    return TDBAccessUtils::UsedTransaction(obj->Command());
}

}  // namespace dal
