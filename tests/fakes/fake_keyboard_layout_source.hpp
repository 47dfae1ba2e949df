#pragma once
// One keyboard layout held in memory; the test calls notify for a switch.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/keyboard_layout_source.hpp"

namespace kestrune::testing {

// Key texts by (code, modifier state); keys not listed type nothing.
class FakeKeyLayout : public KeyLayoutData {
  public:
    std::map<std::pair<std::uint16_t, std::uint32_t>, std::string> texts;
    std::string keyText(std::uint16_t code, std::uint32_t state) const override {
        auto it = texts.find({code, state});
        return it == texts.end() ? std::string() : it->second;
    }
};

class FakeLayoutSource final : public KeyboardLayoutSource, public RecordsCalls {
  public:
    FakeLayoutSource() : RecordsCalls("layouts") {}

    std::optional<KeyboardLayoutSnapshot> layout =
        KeyboardLayoutSnapshot{"English (US)", std::vector<std::string>{"eng"}, "pc105", "us", nullptr};
    std::function<void()> notify;

    std::optional<KeyboardLayoutSnapshot> current() override {
        record("current");
        return layout;
    }
    void setOnChange(std::function<void()> fn) override {
        record(fn ? "setOnChange" : "setOnChange none");
        notify = std::move(fn);
    }
};

}  // namespace kestrune::testing
