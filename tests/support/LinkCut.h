#pragma once

// An exchange played once with the link cut at each of its steps in turn, and once whole: the
// loop is written here once, each test states only its exchange and what the client must do.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "ScriptedChannel.h"

namespace testsupport {

// One run of the exchange: Play scripts a channel with it, cut at `step`.
struct LinkCut {
    std::function<void(ScriptedChannel&)> script;
    size_t step = 0;
    bool whole = false;  // the cut comes after the last step: the exchange runs to its end

    void Play(ScriptedChannel& ch) const {
        script(ch);
        ch.CutAt(step);
    }
};

// Calls body(const LinkCut&) for every step of the exchange `script` writes, from step
// `first` on (the steps before it, a login say, always pass), and once after the last step.
template <class Body>
void ForEachLinkCut(const std::function<void(ScriptedChannel&)>& script, size_t first,
                    Body&& body) {
    ScriptedChannel whole;
    script(whole);
    for (size_t step = first; step <= whole.StepCount(); ++step) {
        SCOPED_TRACE("cut at step " + std::to_string(step));
        body(LinkCut{script, step, step == whole.StepCount()});
    }
}

// The same from the first step on.
template <class Body>
void ForEachLinkCut(const std::function<void(ScriptedChannel&)>& script, Body&& body) {
    ForEachLinkCut(script, 0, std::forward<Body>(body));
}

}  // namespace testsupport
