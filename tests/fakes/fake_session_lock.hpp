#pragma once
// A lock state held in memory, with the reads counted.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/session_lock.hpp"

namespace kestrune::testing {

class FakeSessionLock final : public SessionLock, public RecordsCalls {
  public:
    FakeSessionLock() : RecordsCalls("lock") {}

    std::optional<bool> locked = true;
    std::optional<bool> onConsole = true;
    bool locks = true;
    int reads = 0;
    int unlocksAtRead = -1;  // the lock goes away at this read (the user typed the rest)
    std::vector<std::string> log;

    std::optional<bool> isLocked() override {
        record("isLocked");
        if (++reads == unlocksAtRead) locked = false;
        return locked;
    }
    std::optional<bool> isOnConsole() override {
        record("isOnConsole");
        return onConsole;
    }
    bool lock() override {
        log.push_back("lock");
        record("lock");
        return locks;
    }
};

}  // namespace kestrune::testing
