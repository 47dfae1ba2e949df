#pragma once
// Mac virtual key codes and the X keycodes (evdev rules: Linux KEY_* + 8) of the same physical key.
// The phone sends key positions, so the mapping is by position, never by symbol: what a position
// types is the layout's business.
#include <cstdint>
#include <optional>
#include <span>

namespace kestrune {

enum class MacKeyGroup : std::uint8_t {
    common,  // on every Mac keyboard
    iso,     // only on ISO keyboards (the key beside left shift)
    jis,     // only on JIS keyboards
};

struct MacKeyPosition {
    std::uint16_t macCode;
    std::uint8_t xKeycode;
    const char* name;  // XKB key name, e.g. "AC01"
    MacKeyGroup group;
};

// Every mapped Mac key code, in increasing order. Caps lock (57 -> CAPS 66) is listed because it is
// that position, but the injector never forwards it: a press would toggle the lock.
std::span<const MacKeyPosition> macKeyTable();

// Mac key codes without a position on a PC keyboard: fn (63), keypad clear (71, Num Lock there),
// JIS eisu (102) and kana (104).
std::span<const std::uint16_t> unmappedMacKeys();

std::optional<std::uint8_t> xKeycodeForMacKey(std::uint16_t macCode);
std::optional<std::uint16_t> macKeyForXKeycode(std::uint8_t xKeycode);
const MacKeyPosition* macKeyPosition(std::uint16_t macCode);

bool isIsoOnlyMacKey(std::uint16_t macCode);
bool isJisOnlyMacKey(std::uint16_t macCode);

}  // namespace kestrune
