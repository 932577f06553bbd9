/*
 * Wires TDAScript to the MySQL lexer and command class, and wraps its two run methods in scope
 * guards that put back what a run may change.
 */
#include "components/tools/MyScript.h"

#include "mysql/MyParser.h"
#include "platform/Guards.h"

namespace dal {

TMyScript::TMyScript(platform::TComponent* owner) : TDAScript(owner) {
    FMacros->SetParserClass(TMyParser::Class());
    FDelimiter = u";";
}

TCustomDASQL* TMyScript::CreateCommand() {
    auto* command = platform::Create<TMyCommand>(nullptr);
    command->SetAutoCommit(false);
    return command;
}

void TMyScript::Execute() {
    // A copy: a reference would follow a change made during the run and restore nothing.
    const String delimiter = FDelimiter;
    platform::ScopeExit back([&] { SetDelimiter(delimiter); });
    TDAScript::Execute();
}

bool TMyScript::ExecuteNext() {
    TCustomMyDataSet* dataSet = GetDataSet();
    const int32_t timeout = dataSet ? dataSet->GetCommandTimeout() : 0;
    platform::ScopeExit back(platform::QuietOnUnwind([&] {
        if (dataSet) dataSet->SetCommandTimeout(timeout);
    }));
    return TDAScript::ExecuteNext();
}

}  // namespace dal
