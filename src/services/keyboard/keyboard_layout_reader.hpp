#pragma once
// Tells the phone which keyboard layout the host uses: name, language, physical arrangement and what
// 48 main keys type with and without shift, on demand and after every switch.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/executor.hpp"
#include "platform/keyboard_layout_source.hpp"
#include "protocol/keyboard_layout_info.hpp"
#include "services/keyboard/language_codes.hpp"

namespace kestrune {

class KeyboardLayoutReader final : public std::enable_shared_from_this<KeyboardLayoutReader> {
  public:
    // One switch brings several notices from the desktop; they are gathered for this long.
    static constexpr Duration kChangeSettle = std::chrono::milliseconds(200);

    KeyboardLayoutReader(std::shared_ptr<KeyboardLayoutSource> source, Executor& main,
                         LanguageCodes languages);
    ~KeyboardLayoutReader();
    KeyboardLayoutReader(const KeyboardLayoutReader&) = delete;
    KeyboardLayoutReader& operator=(const KeyboardLayoutReader&) = delete;

    // Starts observing layout switches (the observation holds the reader weakly).
    void start();

    std::function<void(const KeyboardLayoutInfo&)> onChange;

    // The current layout, computed afresh.
    KeyboardLayoutInfo read();
    // Reports the layout once the notices of one switch have settled: after every real switch, even
    // back to the layout last reported, and after a key map change that changes what it reports.
    void layoutChanged();

    static std::string label(std::uint16_t keyCode, std::uint32_t modifierState, const KeyLayoutData& layout);
    static bool containsControlCharacter(std::string_view text);
    // The physical arrangement that a keyboard model and layout stand for.
    static PhysicalLayout physicalLayout(std::string_view keyboardModel, std::string_view layoutCode);
    // The Mac key codes reported, in order.
    static const std::array<std::uint16_t, 48>& keyCodes();

  private:
    void report();
    KeyboardLayoutInfo infoOf(const std::optional<KeyboardLayoutSnapshot>& snapshot);

    std::shared_ptr<KeyboardLayoutSource> source_;
    Executor& main_;
    LanguageCodes languages_;
    TaskHandle settle_;
    std::optional<KeyboardLayoutInfo> lastReported_;
    std::uint64_t lastSwitchCount_ = 0;
};

}  // namespace kestrune
