#pragma once
// The keyboard layout the desktop uses now: its name, languages, keyboard type and what each key
// position types. Change notices arrive on the main executor, possibly several for one change.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Modifier state for KeyLayoutData::keyText: the shift key alone.
inline constexpr std::uint32_t kShiftModifierState = 2;

// A snapshot of one layout's key map.
class KeyLayoutData {
  public:
    virtual ~KeyLayoutData() = default;
    // What the key at a Mac key code position shows with the given modifier state (0 or
    // kShiftModifierState), as UTF-8. A dead key shows its accent. Empty when the key types nothing.
    virtual std::string keyText(std::uint16_t macCode, std::uint32_t modifierState) const = 0;
};

struct KeyboardLayoutSnapshot {
    std::optional<std::string> name;                    // localized, e.g. "German"
    std::optional<std::vector<std::string>> languages;  // ISO 639 codes (two or three letters)
    std::string keyboardModel;                          // keyboard type, e.g. "pc105", "jp106"
    std::string layoutCode;                             // e.g. "de", "gb", "jp"
    std::shared_ptr<const KeyLayoutData> keyLayout;     // none when the layout has no key map
    // How many times the user has switched layout (another group, keyboard or layout list) so far.
    // A switch back to a layout equal to the last one reported still moves it; a notice that only
    // reloads the key map does not.
    std::uint64_t switchCount = 0;
};

class KeyboardLayoutSource {
  public:
    virtual ~KeyboardLayoutSource() = default;
    // The current layout, read afresh; none when there is no current layout.
    virtual std::optional<KeyboardLayoutSnapshot> current() = 0;
    // Called on the main executor whenever the layout may have changed. An empty function stops it.
    virtual void setOnChange(std::function<void()> onChange) = 0;
};

}  // namespace kestrune
