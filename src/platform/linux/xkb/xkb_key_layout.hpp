#pragma once
// One layout group of an xkbcommon keymap as key texts by Mac key position.
#include <xkbcommon/xkbcommon.h>

#include <string>

#include "platform/keyboard_layout_source.hpp"

namespace kestrune {

class XkbKeyLayout final : public KeyLayoutData {
  public:
    // Takes its own reference to the keymap.
    XkbKeyLayout(xkb_keymap* keymap, xkb_layout_index_t group);
    ~XkbKeyLayout() override;
    XkbKeyLayout(const XkbKeyLayout&) = delete;
    XkbKeyLayout& operator=(const XkbKeyLayout&) = delete;

    std::string keyText(std::uint16_t macCode, std::uint32_t modifierState) const override;

    // The spacing accent a dead key shows, or empty when the keysym is not a dead key.
    static std::string deadKeyAccent(xkb_keysym_t keysym);

  private:
    xkb_keymap* keymap_;
    xkb_state* base_;
    xkb_state* shifted_;
};

}  // namespace kestrune
