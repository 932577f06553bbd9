#pragma once

// The MySQL script: the MySQL processor and lexer and a TMyCommand with auto-commit off. It
// keeps Delimiter and the attached dataset's CommandTimeout across runs. The dump component
// restores a dump through it.

#include "components/mysql/ZoViridi.h"
#include "components/tools/DAScript.h"
#include "components/tools/MyScriptProcessor.h"

namespace dal {

class TMyScript : public TDAScript {
    PLATFORM_CLASS(TMyScript, TDAScript)

    explicit TMyScript(platform::TComponent* owner = nullptr);

    // Delimiter reads as before the run afterwards, also after a failure.
    void Execute() override;
    // The attached dataset's CommandTimeout is kept, also after a failure.
    bool ExecuteNext() override;

    TCustomMyConnection* GetConnection() const {
        return static_cast<TCustomMyConnection*>(TDAScript::GetConnection());
    }
    void SetConnection(TCustomMyConnection* value) { TDAScript::SetConnection(value); }
    TCustomMyDataSet* GetDataSet() const {
        return static_cast<TCustomMyDataSet*>(TDAScript::GetDataSet());
    }
    void SetDataSet(TCustomMyDataSet* value) { TDAScript::SetDataSet(value); }

protected:
    TDAScriptProcessorClass GetProcessorClass() override {
        return TDAScriptProcessorClass::Of<TMyScriptProcessor>();
    }
    TCustomDASQL* CreateCommand() override;
};

}  // namespace dal
