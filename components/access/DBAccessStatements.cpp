// The connection's statements: SQL texts and stored procedures run through its internal
// command, with values by position or as name/value pairs.

#include <limits>

#include "components/access/DBAccess.h"
#include "components/access/DBAccessSQL.h"

namespace dal {

using platform::Variant;

namespace {

// Integer variants go in as integers, so that the parameter is typed ftInteger whatever
// width the caller's value had; every other value goes in as it is.
void AssignStatementValue(TDAParam& param, const Variant& value) {
    switch (value.Type()) {
        case platform::varSmallint:
        case platform::varInteger:
        case platform::varShortInt:
        case platform::varByte:
        case platform::varWord:
            param.SetAsInteger(value.AsInteger());
            return;
        // An unsigned 32-bit value may not fit a signed parameter: 2147483647 still goes in as an
        // integer, 2147483648 as a large integer.
        case platform::varLongWord:
            // Above the 32-bit signed range the value stays whole as a large integer.
            if (value.AsInt64() > std::numeric_limits<int32_t>::max())
                param.SetAsLargeInt(value.AsInt64());
            else
                param.SetAsInteger(int32_t(value.AsInt64()));
            return;
        default:
            param.SetValue(value);
    }
}

// ExecSQL and ExecSQLEx put this type on the parameters they fill; a command whose
// IsInOutParamSupported returns false gets ptUnknown instead.
platform::TParamType StatementParamType(TCustomDASQL& command) {
    return command.IsInOutParamSupported() ? platform::ptInputOutput : platform::ptUnknown;
}

// Name/value pairs, or the single Null that stands for no parameters.
void CheckPairs(const std::vector<Variant>& params) {
    // The lone Null has to pass before the parity test, which would reject its size of one. An
    // empty list passes both tests below.
    if (params.size() == 1 && params[0].IsNull()) return;
    if (params.size() % 2 != 0) throw platform::Exception(String(SInvalidParamsArray));
    // Names sit at the even indexes, so for {"a", 1, "b", 2} items 0 and 2 must be strings; the
    // values between them are not checked.
    for (size_t i = 0; i < params.size(); i += 2)
        if (!platform::VarIsStr(params[i])) throw platform::Exception(String(SInvalidParamsArray));
}

// True for an empty list as well, where the callers' pair loops simply run zero times.
bool HasPairs(const std::vector<Variant>& params) {
    return !(params.size() == 1 && params[0].IsNull());
}

// Call after Execute. The fallback tells the callers apart when there is no result parameter:
// ExecSQL passes Null, the others an empty Variant.
Variant ResultOf(TCustomDASQL& command, const Variant& without) {
    TDAParam* result = command.FindResultParam();
    return result ? result->GetValue() : without;
}

}  // namespace

// The command gets no owning component, so no owner frees it.
TCustomDASQL* TCustomDAConnection::CreateSQL() {
    TCustomDASQL* command = platform::Create<TCustomDASQL>(nullptr);
    command->SetConnection(this);
    return command;
}

// The internal command is made on first use and then reused by each statement, while Debug is
// copied again on every call so that a changed setting reaches the next execution.
void TCustomDAConnection::CheckCommand() {
    if (!FCommand) FCommand = CreateSQL();
    FCommand->SetDebug(FDebug);
}

// Looks in the internal command, so it finds the parameters of the statement last set there.
TDAParam* TCustomDAConnection::ParamByName(const String& name) {
    CheckCommand();
    return FCommand->ParamByName(name);
}

Variant TCustomDAConnection::ExecSQL(const String& text) {
    return ExecSQL(text, {});
}

Variant TCustomDAConnection::ExecSQL(const String& text, const std::vector<Variant>& params) {
    CheckCommand();
    FCommand->GetSQL().Clear();
    FCommand->GetSQL().SetText(text);
    TDAParams& commandParams = FCommand->GetParams();
    // Stops at the shorter of the two lists: with three parameters and two values the third is
    // left as it was, and surplus values are ignored without an error.
    for (int i = 0; i < commandParams.Count() && i < int(params.size()); ++i) {
        TDAParam* param = commandParams.Items(i);
        param->SetParamType(StatementParamType(*FCommand));
        AssignStatementValue(*param, params[size_t(i)]);
    }
    // Runs after the values are assigned, so a result that already has a type keeps it and only an
    // untyped one becomes a string.
    TDAParam* result = FCommand->FindResultParam();
    if (result && result->GetDataType() == platform::ftUnknown)
        result->SetDataType(platform::ftString);
    FCommand->Execute();
    return ResultOf(*FCommand, Variant::Null());
}

Variant TCustomDAConnection::ExecSQLEx(const String& text, const std::vector<Variant>& params) {
    // Checked first, so a malformed list throws while the command still holds its previous SQL.
    CheckPairs(params);
    CheckCommand();
    FCommand->GetSQL().Clear();
    FCommand->GetSQL().SetText(text);
    if (HasPairs(params)) {
        for (size_t i = 0; i < params.size(); i += 2) {
            // Pairs may come in any order; if a name is repeated, the later value replaces the
            // earlier.
            TDAParam* param = FCommand->ParamByName(params[i].AsString());
            param->SetParamType(StatementParamType(*FCommand));
            AssignStatementValue(*param, params[i + 1]);
        }
    }
    TDAParam* result = FCommand->FindResultParam();
    if (result && result->GetDataType() == platform::ftUnknown)
        result->SetDataType(platform::ftString);
    FCommand->Execute();
    return ResultOf(*FCommand, Variant());
}

Variant TCustomDAConnection::ExecProc(const String& name, const std::vector<Variant>& params) {
    CheckCommand();
    FCommand->GetSQL().Clear();
    // Must precede the loops below, which rely on the parameters and directions that this call
    // sets up.
    FCommand->CreateProcCall(name, true, false);
    TDAParams& commandParams = FCommand->GetParams();
    size_t next = 0;
    // Index of the last parameter given a value; at -1, with no values passed, the second loop
    // starts at 0 and covers every input.
    int last = -1;
    for (int i = 0; i < commandParams.Count() && next < params.size(); ++i) {
        TDAParam* param = commandParams.Items(i);
        // A result parameter uses up no value. For parameters (result, A, B) and values {5}, index
        // 0 is skipped, A takes 5, last becomes 1, and B is unbound below if it is a plain input.
        if (param->GetParamType() == platform::ptResult) continue;
        AssignStatementValue(*param, params[next++]);
        last = i;
    }
    // The server's default applies to the inputs left without a value.
    for (int i = last + 1; i < commandParams.Count(); ++i) {
        TDAParam* param = commandParams.Items(i);
        if (param->GetParamType() == platform::ptInput) param->SetBound(false);
    }
    FCommand->Execute();
    return ResultOf(*FCommand, Variant());
}

Variant TCustomDAConnection::ExecProcEx(const String& name, const std::vector<Variant>& params) {
    CheckPairs(params);
    CheckCommand();
    FCommand->GetSQL().Clear();
    FCommand->CreateProcCall(name, true, false);
    TDAParams& commandParams = FCommand->GetParams();
    // Inputs are unbound before the pairs are applied; the reverse order would unbind the ones
    // just given a value.
    for (int i = 0; i < commandParams.Count(); ++i) {
        TDAParam* param = commandParams.Items(i);
        if (param->GetParamType() == platform::ptInput) param->SetBound(false);
    }
    if (HasPairs(params)) {
        for (size_t i = 0; i < params.size(); i += 2)
            AssignStatementValue(*FCommand->ParamByName(params[i].AsString()), params[i + 1]);
    }
    FCommand->Execute();
    return ResultOf(*FCommand, Variant());
}

}  // namespace dal
