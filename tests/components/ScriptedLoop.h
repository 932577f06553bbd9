#pragma once

// A message loop for tests whose timers tick only when the test says so.

#include <cstdint>
#include <map>
#include <vector>

#include "platform/MessageLoop.h"

namespace dal::test {

class ScriptedLoop : public platform::IMessageLoop {
public:
    uintptr_t SetTimer(uint32_t /*intervalMs*/, TTimerProc callback) override {
        const uintptr_t id = fNextId++;
        fTimers[id] = std::move(callback);
        return id;
    }
    void KillTimer(uintptr_t id) override { fTimers.erase(id); }
    // Ticks every timer armed when it starts that is still armed when its turn comes.
    void ProcessMessages() override {
        std::vector<uintptr_t> ids;
        for (const auto& entry : fTimers) ids.push_back(entry.first);
        for (uintptr_t id : ids) {
            auto found = fTimers.find(id);
            if (found == fTimers.end()) continue;
            TTimerProc callback = found->second;
            callback();
        }
    }
    size_t Armed() const { return fTimers.size(); }

private:
    std::map<uintptr_t, TTimerProc> fTimers;
    uintptr_t fNextId = 1;
};

}  // namespace dal::test
