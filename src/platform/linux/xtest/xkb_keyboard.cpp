/*
 * Reads the server's keymap once and answers two opposite questions from it: what a keycode types,
 * and which keys type a keysym. load() needs a connection whose XKB extension is already set up;
 * it fetches the keymap and the active group, and the constructor then finds the shift and
 * third-level keys and the modifier bits they set. Both lookups work from that stored data alone,
 * so they send nothing to the server and do not notice a later layout change; a new load() is
 * needed for that.
 */
#include "platform/linux/xtest/xkb_keyboard.hpp"

#include <xkbcommon/xkbcommon-x11.h>

#include "base/utf16.hpp"
#include "platform/linux/keymap/mac_key_map.hpp"

namespace kestrune {
namespace {

bool isDeadKeysym(xkb_keysym_t sym) {
    return sym >= XKB_KEY_dead_grave && sym <= 0xfe8f;
}

struct StateDeleter {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;

}  // namespace

std::unique_ptr<XkbKeyboard> XkbKeyboard::load(xcb_connection_t* connection, std::int32_t deviceId) {
    // The keymap comes from the server, so neither include paths nor rule names from the
    // environment are wanted.
    xkb_context* context = xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) return nullptr;
    xkb_keymap* keymap =
        xkb_x11_keymap_new_from_device(context, connection, deviceId, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    xkb_layout_index_t group = 0;
    // When the state cannot be read, the keymap is still used, with its first group.
    if (StatePtr state{xkb_x11_state_new_from_device(keymap, connection, deviceId)})
        group = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    return std::unique_ptr<XkbKeyboard>(new XkbKeyboard(context, keymap, group));
}

XkbKeyboard::XkbKeyboard(xkb_context* context, xkb_keymap* keymap, xkb_layout_index_t group)
    : context_(context), keymap_(keymap), group_(group) {
    shiftKeycode_ = findModifierKey(XKB_KEY_Shift_L, 50);
    level3Keycode_ = findModifierKey(XKB_KEY_ISO_Level3_Shift, 108);
    if (shiftKeycode_) shiftMask_ = maskOf(*shiftKeycode_);
    if (level3Keycode_) level3Mask_ = maskOf(*level3Keycode_);
    // A third-level key that sets no modifier is dropped, so a present level3Keycode_ implies a
    // nonzero level3Mask_. Shift keeps its keycode even with a zero mask, which is why code using
    // shift tests the mask as well.
    if (!level3Mask_) level3Keycode_.reset();
}

XkbKeyboard::~XkbKeyboard() {
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

// The key whose first level is the keysym; the preferred keycode when it qualifies, else one the
// phone can reach by position, else any.
std::optional<std::uint8_t> XkbKeyboard::findModifierKey(xkb_keysym_t keysym, std::uint8_t preferred) const {
    std::optional<std::uint8_t> positional, any;
    const auto min = xkb_keymap_min_keycode(keymap_),
               max = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
    for (xkb_keycode_t kc = min; kc <= max; ++kc) {
        const auto layouts = xkb_keymap_num_layouts_for_key(keymap_, kc);
        if (!layouts) continue;
        const xkb_keysym_t* syms = nullptr;
        // A key may have fewer layouts than the active group number, so the group wraps: group 2
        // on a key with 2 layouts reads layout 0.
        if (xkb_keymap_key_get_syms_by_level(keymap_, kc, group_ % layouts, 0, &syms) != 1 ||
            syms[0] != keysym)
            continue;
        const auto code = static_cast<std::uint8_t>(kc);
        if (code == preferred) return code;
        if (!positional && macKeyForXKeycode(code)) positional = code;
        if (!any) any = code;
    }
    return positional ? positional : any;
}

xkb_mod_mask_t XkbKeyboard::maskOf(std::uint8_t keycode) const {
    StatePtr scratch{xkb_state_new(keymap_)};
    if (!scratch) return 0;
    // The bits are found by pressing the key in a scratch state and reading what became depressed.
    // The group goes in first because a key's action can differ by layout.
    xkb_state_update_mask(scratch.get(), 0, 0, 0, 0, 0, group_);
    xkb_state_update_key(scratch.get(), keycode, XKB_KEY_DOWN);
    return xkb_state_serialize_mods(scratch.get(), XKB_STATE_MODS_DEPRESSED);
}

std::optional<KeyStroke> XkbKeyboard::strokeForKeysym(xkb_keysym_t keysym,
                                                      const std::set<std::uint8_t>& excluded) const {
    std::optional<KeyStroke> best;
    const auto min = xkb_keymap_min_keycode(keymap_),
               max = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
    for (xkb_keycode_t kc = min; kc <= max; ++kc) {
        const auto code = static_cast<std::uint8_t>(kc);
        if (excluded.contains(code)) continue;
        const auto layouts = xkb_keymap_num_layouts_for_key(keymap_, kc);
        if (!layouts) continue;
        const auto layout = group_ % layouts;
        const auto levels = xkb_keymap_num_levels_for_key(keymap_, kc, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, kc, layout, level, &syms) != 1 || syms[0] != keysym)
                continue;
            xkb_mod_mask_t masks[8];
            const auto count = xkb_keymap_key_get_mods_for_level(keymap_, kc, layout, level, masks, 8);
            for (std::size_t i = 0; i < count; ++i) {
                KeyStroke stroke{code, {}};
                // Each mask is one modifier combination that reaches the level. With shift as 0x01
                // and the third level as 0x80, mask 0x81 yields both keycodes and leaves 0, while
                // mask 0x02 leaves 2 and is skipped.
                auto rest = masks[i];
                if (shiftKeycode_ && shiftMask_ && (rest & shiftMask_) == shiftMask_) {
                    stroke.modifierKeycodes.push_back(*shiftKeycode_);
                    rest &= ~shiftMask_;
                }
                if (level3Keycode_ && (rest & level3Mask_) == level3Mask_) {
                    stroke.modifierKeycodes.push_back(*level3Keycode_);
                    rest &= ~level3Mask_;
                }
                if (rest) continue;  // needs a modifier we do not press (caps lock, num lock, ...)
                // The strict comparison keeps the first stroke found among equals, so the lowest
                // keycode wins a tie. A stroke without modifiers cannot be beaten and ends the
                // search.
                if (!best || stroke.modifierKeycodes.size() < best->modifierKeycodes.size()) best = stroke;
                if (best->modifierKeycodes.empty()) return best;
            }
        }
    }
    return best;
}

std::optional<KeyTranslation> XkbKeyboard::translate(std::uint8_t keycode, bool shift, bool level3) const {
    if (shift && !shiftMask_) return std::nullopt;
    if (level3 && !level3Keycode_) return std::nullopt;
    StatePtr scratch{xkb_state_new(keymap_)};
    if (!scratch) return std::nullopt;
    const xkb_mod_mask_t mods = (shift ? shiftMask_ : 0) | (level3 ? level3Mask_ : 0);
    xkb_state_update_mask(scratch.get(), mods, 0, 0, 0, 0, group_);
    const auto sym = xkb_state_key_get_one_sym(scratch.get(), keycode);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    // A dead key types nothing by itself, so it is reported with empty units and the flag set
    // instead of as no translation.
    if (isDeadKeysym(sym)) return KeyTranslation{u"", true};
    const auto cp = xkb_state_key_get_utf32(scratch.get(), keycode);
    // Keysyms without a character, such as the arrow keys, end here.
    if (!cp) return std::nullopt;
    KeyTranslation result;
    appendUtf16(result.units, cp);
    return result;
}

}  // namespace kestrune
