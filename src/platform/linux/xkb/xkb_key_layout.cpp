/*
 * Answers which text a key shows, plain or with Shift, from two xkbcommon states built once in the
 * constructor. A query picks one of the states, turns the Mac key code into an X keycode and reads
 * the symbol. Nothing updates the states afterwards, so answers don't depend on keys held at the
 * moment.
 */
#include "platform/linux/xkb/xkb_key_layout.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/linux/keymap/mac_key_map.hpp"

namespace kestrune {

namespace {

struct Accent {
    xkb_keysym_t keysym;
    const char* text;
};

// xkbcommon gives no text for dead keys; what the key shows is the accent in its spacing form.
constexpr Accent kAccents[] = {
    {XKB_KEY_dead_grave, "`"},          {XKB_KEY_dead_acute, "\u00b4"},
    {XKB_KEY_dead_circumflex, "^"},     {XKB_KEY_dead_tilde, "~"},
    {XKB_KEY_dead_macron, "\u00af"},    {XKB_KEY_dead_breve, "\u02d8"},
    {XKB_KEY_dead_abovedot, "\u02d9"},  {XKB_KEY_dead_diaeresis, "\u00a8"},
    {XKB_KEY_dead_abovering, "\u02da"}, {XKB_KEY_dead_doubleacute, "\u02dd"},
    {XKB_KEY_dead_caron, "\u02c7"},     {XKB_KEY_dead_cedilla, "\u00b8"},
    {XKB_KEY_dead_ogonek, "\u02db"},    {XKB_KEY_dead_iota, "\u037a"},
    {XKB_KEY_dead_greek, "\u00b5"},
};

// Builds a state with the group locked and, on request, Shift held down; null if xkbcommon can't
// create it.
xkb_state* makeState(xkb_keymap* keymap, xkb_layout_index_t group, bool shift) {
    xkb_state* state = xkb_state_new(keymap);
    if (!state) return nullptr;
    xkb_mod_mask_t mods = 0;
    if (shift) {
        const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
        // The mask has one bit per modifier index: index 0 gives 1. A keymap without Shift leaves
        // the mask at 0, so both states then act alike.
        if (index != XKB_MOD_INVALID) mods = xkb_mod_mask_t{1} << index;
    }
    xkb_state_update_mask(state, mods, 0, 0, 0, 0, group);
    return state;
}

}  // namespace

XkbKeyLayout::XkbKeyLayout(xkb_keymap* keymap, xkb_layout_index_t group)
    : keymap_(xkb_keymap_ref(keymap)),
      base_(makeState(keymap, group, false)),
      shifted_(makeState(keymap, group, true)) {}

// A state that could not be built is null, which xkb_state_unref accepts.
XkbKeyLayout::~XkbKeyLayout() {
    xkb_state_unref(base_);
    xkb_state_unref(shifted_);
    xkb_keymap_unref(keymap_);
}

std::string XkbKeyLayout::deadKeyAccent(xkb_keysym_t keysym) {
    for (const auto& a : kAccents)
        if (a.keysym == keysym) return a.text;
    return {};
}

// Knows just two modifier states, none and exactly Shift; other combinations give an empty text.
std::string XkbKeyLayout::keyText(std::uint16_t macCode, std::uint32_t modifierState) const {
    xkb_state* state = modifierState == kShiftModifierState ? shifted_ : modifierState == 0 ? base_ : nullptr;
    const auto keycode = xKeycodeForMacKey(macCode);
    if (!state || !keycode) return {};
    const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state, *keycode);
    if (keysym == XKB_KEY_NoSymbol) return {};
    if (auto accent = deadKeyAccent(keysym); !accent.empty()) return accent;
    char buffer[64];
    const int n = xkb_state_key_get_utf8(state, *keycode, buffer, sizeof buffer);
    // The returned length leaves out the closing NUL, so 64 or more means the text was cut off.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace kestrune
