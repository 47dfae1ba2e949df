#pragma once
// Input the phone sends: keys, modifier sets, scrolling, mouse buttons, system actions, media keys.
#include <cstdint>
#include <functional>
#include <optional>

#include "protocol/record_coding.hpp"

namespace kestrune {

// A press and its release are two separate events with the same code.
struct KeyEvent {
    std::uint16_t code = 0;  // Mac virtual key code
    bool isDown = false;
};

// Modifier flags, coded as the bare number 0-255. Bits above command are kept and mean nothing.
struct ModifierSet {
    // Equality compares the whole byte: 1 and 17 both contain shift, yet they are different sets.
    std::uint8_t rawValue = 0;

    // Each flag is one bit, so sets are built with |: shift with command is 1 + 8 = 9.
    static constexpr std::uint8_t shift = 1;
    static constexpr std::uint8_t control = 2;
    static constexpr std::uint8_t option = 4;
    static constexpr std::uint8_t command = 8;

    // True only if all the given flags are set. With rawValue 9, contains(8) is true, but
    // contains(3) is false because 9 & 3 is 1. Passing 0 always gives true.
    constexpr bool contains(std::uint8_t flags) const { return (rawValue & flags) == flags; }
    bool operator==(const ModifierSet&) const = default;
};

// Matches exactly: the same key with one more modifier is another combo.
struct KeyCombo {
    std::uint16_t code = 0;
    ModifierSet modifiers;
    bool operator==(const KeyCombo&) const = default;
};

// Order matters: the input translation maps phases by it.
enum class ScrollPhase { began, changed, ended, momentumBegan, momentum, momentumEnded };

// Both distances must be finite, or encoding the event fails.
struct ScrollEvent {
    double dx = 0;  // pixels
    double dy = 0;
    ScrollPhase phase = ScrollPhase::changed;
};

enum class MouseButton { left, right };

// The keys pressed by what they mean: the media keys the phone names, and the desktop's overview key
// that the host presses itself. The phone never sends overview: it has no wire name, so a message
// naming it does not decode.
enum class MediaKey {
    volumeUp,
    volumeDown,
    mute,
    brightnessUp,
    brightnessDown,
    keyboardBrightnessUp,
    keyboardBrightnessDown,
    playPause,
    next,
    previous,
    overview,  // the desktop's overview or launcher key (Super)
};

enum class SystemActionKind {
    media,
    missionControl,
    appExpose,
    previousSpace,
    nextSpace,
    showDesktop,
    spotlight,
    lockScreen,
    toggleCapsLock,
    wakeDisplay
};

// One system action; `key` is set exactly when kind is media.
struct SystemAction {
    using Kind = SystemActionKind;
    // The default is a kind that needs no key, so a default-constructed action can be encoded.
    Kind kind = Kind::missionControl;
    std::optional<MediaKey> key;

    // Sets kind and key together, which keeps the rule above. Building a media action without a
    // key compiles, but encoding it fails.
    static SystemAction media(MediaKey k) { return {Kind::media, k}; }
    bool operator==(const SystemAction&) const = default;
};

template <>
struct RecordFields<KeyEvent> {
    static constexpr auto fields =
        std::tuple{field("code", &KeyEvent::code), field("isDown", &KeyEvent::isDown)};
};

template <>
struct RecordFields<KeyCombo> {
    // The modifiers go through their own codec below, so a combo looks like
    // {"code":12,"modifiers":9}.
    static constexpr auto fields =
        std::tuple{field("code", &KeyCombo::code), field("modifiers", &KeyCombo::modifiers)};
};

template <>
struct RecordFields<ScrollEvent> {
    static constexpr auto fields = std::tuple{field("dx", &ScrollEvent::dx), field("dy", &ScrollEvent::dy),
                                              field("phase", &ScrollEvent::phase)};
};

template <>
struct EnumNames<ScrollPhase> {
    static constexpr json::EnumName<ScrollPhase> names[] = {
        {ScrollPhase::began, "began"},       {ScrollPhase::changed, "changed"},
        {ScrollPhase::ended, "ended"},       {ScrollPhase::momentumBegan, "momentumBegan"},
        {ScrollPhase::momentum, "momentum"}, {ScrollPhase::momentumEnded, "momentumEnded"}};
};

template <>
struct EnumNames<MouseButton> {
    static constexpr json::EnumName<MouseButton> names[] = {{MouseButton::left, "left"},
                                                            {MouseButton::right, "right"}};
};

template <>
struct EnumNames<MediaKey> {
    static constexpr json::EnumName<MediaKey> names[] = {
        {MediaKey::volumeUp, "volumeUp"},
        {MediaKey::volumeDown, "volumeDown"},
        {MediaKey::mute, "mute"},
        {MediaKey::brightnessUp, "brightnessUp"},
        {MediaKey::brightnessDown, "brightnessDown"},
        {MediaKey::keyboardBrightnessUp, "keyboardBrightnessUp"},
        {MediaKey::keyboardBrightnessDown, "keyboardBrightnessDown"},
        {MediaKey::playPause, "playPause"},
        {MediaKey::next, "next"},
        {MediaKey::previous, "previous"}};
};

// The case names of the system action envelope (raw values of SystemActionKind).
template <>
struct EnumNames<SystemActionKind> {
    // Decoding takes both the name and the value from the same row, so the rows need not follow
    // the enum's order. A kind without a row here cannot be decoded.
    static constexpr json::EnumName<SystemActionKind> names[] = {
        {SystemActionKind::media, "media"},
        {SystemActionKind::missionControl, "missionControl"},
        {SystemActionKind::appExpose, "appExpose"},
        {SystemActionKind::previousSpace, "previousSpace"},
        {SystemActionKind::nextSpace, "nextSpace"},
        {SystemActionKind::showDesktop, "showDesktop"},
        {SystemActionKind::spotlight, "spotlight"},
        {SystemActionKind::lockScreen, "lockScreen"},
        {SystemActionKind::toggleCapsLock, "toggleCapsLock"},
        {SystemActionKind::wakeDisplay, "wakeDisplay"}};
};

}  // namespace kestrune

namespace kestrune::json {

// Without this specialization the type would have no codec, as it has no field list. Shift with
// option is sent as 5, not as an object.
template <>
struct Codec<ModifierSet> {
    static void encode(Document& out, ModifierSet v) { out = v.rawValue; }
    // The number is read as a std::uint8_t, and no bits are masked off afterwards, so a decoded
    // set encodes back to the same number.
    static ModifierSet decode(const Value& v) { return {Codec<std::uint8_t>::decode(v)}; }
};

// {"media":{"_0":"mute"}} or {"lockScreen":{}}: exactly one known member.
template <>
struct Codec<SystemAction> {
    static void encode(Document& out, const SystemAction& v);
    static SystemAction decode(const Value& v);
};

}  // namespace kestrune::json

template <>
struct std::hash<kestrune::ModifierSet> {
    // The byte itself is the hash, so two different sets never share one.
    std::size_t operator()(kestrune::ModifierSet m) const noexcept { return m.rawValue; }
};

template <>
struct std::hash<kestrune::KeyCombo> {
    std::size_t operator()(const kestrune::KeyCombo& c) const noexcept {
        // Relies on the ModifierSet hash, which must be declared before this use.
        return kestrune::hashValues(c.code, c.modifiers);
    }
};

template <>
struct std::hash<kestrune::SystemAction> {
    std::size_t operator()(const kestrune::SystemAction& a) const noexcept {
        // An action without a key hashes as if it held volumeUp. That is harmless: equal actions
        // still hash equally, and equality tells an empty key from volumeUp if two hashes collide.
        return kestrune::hashValues(a.kind, a.key.value_or(kestrune::MediaKey::volumeUp));
    }
};
