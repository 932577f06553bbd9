// Playing a dump back through the script component.

#include <algorithm>
#include <cmath>

#include "components/tools/DADump.h"
#include "platform/Guards.h"

namespace dal {

TDAScript* TDADump::CreateScript() {
    return platform::Create<TDAScript>(nullptr);
}

std::unique_ptr<TDAScript> TDADump::NewScript() {
    std::unique_ptr<TDAScript> script(CreateScript());
    script->SetConnection(FConnection);
    script->SetDebug(FDebug);
    script->SetOnError(FOnError);
    return script;
}

void TDADump::RunScript(TDAScript& script, int64_t total, platform::TStream* stream) {
    // The script's position counts characters: each of a UTF-16 stream takes two bytes.
    int64_t bytesPerChar = 1;
    if (stream != nullptr && total >= 2) {
        uint8_t mark[2] = {};
        const int64_t at = stream->Position();
        if (stream->Read(mark, 2) == 2 && mark[0] == 0xFF && mark[1] == 0xFE) bytesPerChar = 2;
        stream->SetPosition(at);
    }
    int lastPercent = -1;
    while (script.ExecuteNext()) {
        if (!FOnRestoreProgress || total <= 0) continue;
        const int64_t position = std::min(script.GetStartPos() * bytesPerChar, total);
        lastPercent = int(std::trunc(double(position) / double(total) * 100));
        FOnRestoreProgress(this, lastPercent);
    }
    // A multi-byte stream ends with fewer characters than bytes: its end is where the
    // stream was read to.
    if (stream != nullptr && FOnRestoreProgress && total > 0 && lastPercent != 100 &&
        stream->Position() == total)
        FOnRestoreProgress(this, 100);
}

void TDADump::Restore() {
    std::unique_ptr<TDAScript> script = NewScript();
    script->SetSQL(*FSQL);
    RunScript(*script, int64_t(FSQL->Text().size()), nullptr);
}

void TDADump::RestoreFromStream(platform::TStream* stream) {
    std::unique_ptr<TDAScript> script = NewScript();
    const int64_t size = stream->Size();
    TDAScriptUtils::Open(script.get(), stream);
    auto close = platform::ScopeExit([&script] { TDAScriptUtils::Close(script.get()); });
    RunScript(*script, size, stream);
}

void TDADump::RestoreFromFile(const String& fileName) {
    platform::TFileStream file(fileName, platform::fmOpenRead);
    RestoreFromStream(&file);
}

}  // namespace dal
