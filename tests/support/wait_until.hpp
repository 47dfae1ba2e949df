#pragma once
// Polls pred until it holds or timeout passes; true when it held. For tests that wait on another
// process, with a deadline generous enough for a busy machine, never a fixed sleep.
#include <chrono>
#include <functional>
#include <thread>

namespace kestrune::testing {

inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace kestrune::testing
