/*
 * Writes desktop requests down through `note`, which feeds both `log` and the recorder of the base
 * class, and takes its answers from plain fields that a test can set. Setting caps lock also
 * updates its field, so a later query sees the new value.
 */
#pragma once
// The desktop controls held in memory; every call is a line of `log`.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/desktop_controls.hpp"

namespace kestrune::testing {

class FakeDesktopControls final : public DesktopControls, public RecordsCalls {
  public:
    FakeDesktopControls() : RecordsCalls("desktop") {}

    std::vector<std::string> log;
    std::optional<bool> capsLock = false;
    bool hasDesktops = true;

    // The line holds the enumerator's number, so reordering DesktopKey changes the expected text.
    void tapKey(DesktopKey key) override { note("key " + std::to_string(int(key))); }
    std::optional<bool> isCapsLockOn() override {
        // Goes to the recorder alone; `log` gets no line for this query.
        record("isCapsLockOn");
        return capsLock;
    }
    void setCapsLock(bool on) override {
        note(on ? "caps on" : "caps off");
        capsLock = on;
    }
    void wakeDisplay() override { note("wake"); }
    bool switchDesktop(int step) override {
        note("desktop " + std::to_string(step));
        return hasDesktops;
    }
    bool toggleShowingDesktop() override {
        note("show desktop");
        return hasDesktops;
    }

  private:
    void note(const std::string& line) {
        log.push_back(line);
        record(line);
    }
};

}  // namespace kestrune::testing
