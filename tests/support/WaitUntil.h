#pragma once

// Waiting for an event in a test: a condition polled until it holds, with a deadline far
// beyond what a loaded machine needs, so that a test holds at any speed.

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Polls the condition until it holds or the deadline has passed; answers whether it held.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace testsupport
