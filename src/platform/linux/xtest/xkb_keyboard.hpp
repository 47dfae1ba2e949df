#pragma once
// One reading of the X server's keyboard map and active layout (group), through xkbcommon: what a
// key types with shift and the third level, and which key and modifier keys type a keysym.
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/event_poster.hpp"

namespace kestrune {

struct KeyStroke {
    std::uint8_t keycode = 0;
    std::vector<std::uint8_t> modifierKeycodes;  // pressed before the key, released after in reverse
};

class XkbKeyboard {
  public:
    // The core keyboard's keymap and active group; null when it cannot be read.
    static std::unique_ptr<XkbKeyboard> load(xcb_connection_t* connection, std::int32_t deviceId);
    ~XkbKeyboard();
    XkbKeyboard(const XkbKeyboard&) = delete;
    XkbKeyboard& operator=(const XkbKeyboard&) = delete;

    // The key press that types the keysym in the active group with no modifiers, shift, the third
    // level or both; keys in `excluded` are not used.
    std::optional<KeyStroke> strokeForKeysym(xkb_keysym_t keysym,
                                             const std::set<std::uint8_t>& excluded = {}) const;
    // What the key types with the given modifiers; none when it types nothing or the third level has
    // no key in this map.
    std::optional<KeyTranslation> translate(std::uint8_t keycode, bool shift, bool level3) const;

    std::optional<std::uint8_t> shiftKeycode() const { return shiftKeycode_; }
    std::optional<std::uint8_t> level3Keycode() const { return level3Keycode_; }
    xkb_layout_index_t group() const { return group_; }

  private:
    XkbKeyboard(xkb_context* context, xkb_keymap* keymap, xkb_layout_index_t group);
    std::optional<std::uint8_t> findModifierKey(xkb_keysym_t keysym, std::uint8_t preferred) const;
    xkb_mod_mask_t maskOf(std::uint8_t keycode) const;

    xkb_context* context_;
    xkb_keymap* keymap_;
    xkb_layout_index_t group_;
    std::optional<std::uint8_t> shiftKeycode_;
    std::optional<std::uint8_t> level3Keycode_;
    xkb_mod_mask_t shiftMask_ = 0;
    xkb_mod_mask_t level3Mask_ = 0;
};

}  // namespace kestrune
