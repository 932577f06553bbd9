// Playing a dump back through the script component.

#include <cmath>

#include "components/DADump.h"
#include "platform/Guards.h"

namespace dal {

TDAScript* TDADump::CreateScript() {
    // Created without an owner, so the caller must free it; NewScript does so through its
    // unique_ptr.
    return platform::Create<TDAScript>(nullptr);
}

std::unique_ptr<TDAScript> TDADump::NewScript() {
    std::unique_ptr<TDAScript> script(CreateScript());
    script->SetConnection(FConnection);
    script->SetDebug(FDebug);
    script->SetOnError(FOnError);
    return script;
}

// Progress is reported after each executed statement from its start position: 50 of 200 gives 25.
// A total of zero reports nothing, which also avoids the division.
void TDADump::RunScript(TDAScript& script, int64_t total, bool reportEnd) {
    int lastPercent = -1;
    while (script.ExecuteNext()) {
        if (!FOnRestoreProgress || total <= 0) continue;
        lastPercent = int(std::trunc(double(script.GetStartPos()) / double(total) * 100));
        FOnRestoreProgress(this, lastPercent);
    }
    // Adds the closing 100 only when the script stopped exactly at the total and the loop had not
    // reported it already.
    if (reportEnd && FOnRestoreProgress && total > 0 && lastPercent != 100 &&
        script.GetStartPos() == total)
        FOnRestoreProgress(this, 100);
}

void TDADump::Restore() {
    std::unique_ptr<TDAScript> script = NewScript();
    script->SetSQL(*FSQL);
    RunScript(*script, int64_t(FSQL->Text().size()), false);
}

void TDADump::RestoreFromStream(platform::TStream* stream) {
    std::unique_ptr<TDAScript> script = NewScript();
    const int64_t size = stream->Size();
    TDAScriptUtils::Open(script.get(), stream);
    // Declared after the script, so it is destroyed first and closes the script while that still
    // exists.
    auto close = platform::ScopeExit([&script] { TDAScriptUtils::Close(script.get()); });
    RunScript(*script, size, true);
}

void TDADump::RestoreFromFile(const String& fileName) {
    platform::TFileStream file(fileName, platform::fmOpenRead);
    RestoreFromStream(&file);
}

}  // namespace dal
