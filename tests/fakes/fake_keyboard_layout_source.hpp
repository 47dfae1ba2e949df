#pragma once
// One keyboard layout held in memory; the test calls onChange for a switch.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/keyboard_layout_source.hpp"

namespace kestrune::testing {

class FakeLayoutSource final : public KeyboardLayoutSource, public RecordsCalls {
  public:
    FakeLayoutSource() : RecordsCalls("layouts") {}

    std::optional<KeyboardLayoutSnapshot> layout =
        KeyboardLayoutSnapshot{"English (US)", std::vector<std::string>{"eng"}, "pc105", "us", nullptr};
    std::function<void()> onChange;

    std::optional<KeyboardLayoutSnapshot> current() override {
        record("current");
        return layout;
    }
    void setOnChange(std::function<void()> fn) override {
        record(fn ? "setOnChange" : "setOnChange none");
        onChange = std::move(fn);
    }
};

}  // namespace kestrune::testing
