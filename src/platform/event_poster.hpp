#pragma once
// Synthetic keyboard and pointer events, the way the host posts them to the desktop. Keys are Mac
// virtual key codes (the phone's key positions); the desktop layer maps them to its own keys. Events
// carry the flags the host computed for them; a desktop that has no flags (X11) ignores them and
// sees only the modifier-key presses the injector posts around a key. All calls run on the main
// executor.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/continuous_clock.hpp"
#include "base/geometry.hpp"
#include "platform/window_system.hpp"
#include "protocol/input_events.hpp"

namespace kestrune {

using EventFlags = std::uint64_t;

namespace event_flag {
inline constexpr EventFlags capsLock = 0x10000;
inline constexpr EventFlags shift = 0x20000;
inline constexpr EventFlags control = 0x40000;
inline constexpr EventFlags option = 0x80000;
inline constexpr EventFlags command = 0x100000;
inline constexpr EventFlags numericPad = 0x200000;
inline constexpr EventFlags secondaryFn = 0x800000;
}  // namespace event_flag

// Mac key codes the host itself uses.
namespace mac_key {
inline constexpr std::uint16_t a = 0;
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t space = 49;
inline constexpr std::uint16_t rightCommand = 54;
inline constexpr std::uint16_t command = 55;
inline constexpr std::uint16_t shift = 56;
inline constexpr std::uint16_t capsLock = 57;
inline constexpr std::uint16_t option = 58;
inline constexpr std::uint16_t control = 59;
inline constexpr std::uint16_t rightShift = 60;
inline constexpr std::uint16_t rightOption = 61;
inline constexpr std::uint16_t rightControl = 62;
}  // namespace mac_key

enum class MouseEventType : std::uint8_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
};

struct MouseEvent {
    MouseEventType type = MouseEventType::mouseMoved;
    Point location;
    MouseButton button = MouseButton::left;
    std::int64_t clickState = 0;  // 1 single, 2 double ...; 0 for moves
    std::int64_t deltaX = 0;      // relative motion the event reports
    std::int64_t deltaY = 0;
    EventFlags flags = 0;
    bool operator==(const MouseEvent&) const = default;
};

struct ScrollWheelEvent {
    std::int32_t wheel1 = 0;  // rounded dy, pixels; positive scrolls up
    std::int32_t wheel2 = 0;  // rounded dx; positive scrolls left
    double pointDeltaY = 0;   // unrounded
    double pointDeltaX = 0;
    std::int32_t scrollPhase = 0;
    std::int32_t momentumPhase = 0;
    EventFlags flags = 0;
    bool operator==(const ScrollWheelEvent&) const = default;
};

struct KeyRepeatTiming {
    Duration delay = std::chrono::milliseconds(500);
    Duration interval = std::chrono::milliseconds(33);
};

// What one key of the current layout types, for the text typer.
struct KeyTranslation {
    std::u16string units;  // what the key press produces
    bool isDeadKey = false;
};

// The current keyboard layout, read once for one typing call.
class KeyTranslator {
  public:
    virtual ~KeyTranslator() = default;
    // modifierKeyState: 0 plain, 2 shift, 8 option, 10 shift and option. Nothing when the key has no
    // symbol in that state.
    virtual std::optional<KeyTranslation> translate(std::uint16_t macCode,
                                                    std::uint32_t modifierKeyState) const = 0;
    // The key whose press selects the option level, or none when the layout has no such level.
    virtual std::optional<std::uint16_t> optionKeyCode() const { return mac_key::option; }
};

struct UnicodeTypingOptions {
    // Characters the layout cannot type go through a key whose mapping is changed for the moment.
    // The change is visible to every client of the desktop, so never for secrets.
    bool allowsKeymapChange = true;
};

// How much of a text postUnicode can deliver at once without waiting for the keymap.
struct UnicodeReadiness {
    std::size_t units = 0;  // leading UTF-16 units, whole code points
    Duration retryAfter{};  // when that is not all of it: how long until more can go
};

class EventPoster {
  public:
    virtual ~EventPoster() = default;

    // A key press or release of a non-modifier key; isAutorepeat marks the host's own repeats.
    virtual void postKey(std::uint16_t macCode, bool isDown, EventFlags flags, bool isAutorepeat = false) = 0;
    // A modifier key going down or up; flags are the modifiers held after the change.
    virtual void postFlagsChanged(std::uint16_t macCode, bool isDown, EventFlags flags) = 0;
    // Text as a key-down/key-up pair that carries it, independent of the layout and of modifiers.
    // False when some of it could not be delivered (the rest still is).
    virtual bool postUnicode(std::u16string_view units, const UnicodeTypingOptions& options = {}) = 0;
    // Whether postUnicode could deliver all of the text with these options, without posting anything.
    virtual bool canPostUnicode(std::u16string_view units, const UnicodeTypingOptions& options = {}) = 0;
    // A desktop that lends keys to characters for a while can run out of them; the caller then posts the
    // ready part and comes back later instead of waiting.
    virtual UnicodeReadiness unicodeReadiness(std::u16string_view units) { return {units.size(), {}}; }
    virtual void postMouse(const MouseEvent& event) = 0;
    virtual void postScroll(const ScrollWheelEvent& event) = 0;

    // Text typing brackets: the desktop may switch caps lock off in between so text arrives as sent.
    virtual void beginTyping() {}
    virtual void endTyping() {}
    // The blocking pause between two typed characters; events already posted are delivered first.
    virtual void pause(Duration duration) = 0;

    // The pointer location in global coordinates; none when it cannot be read.
    virtual std::optional<Point> pointerLocation() = 0;
    // Bounds of the active displays, in their order.
    virtual std::vector<Rect> displayBounds() = 0;
    virtual bool isCapsLockOn() = 0;
    virtual KeyRepeatTiming keyRepeatTiming() = 0;
    virtual Duration doubleClickInterval() = 0;
    // True when the desktop repeats a held key itself (X11): the host then posts no repeats.
    virtual bool repeatsHeldKeys() const = 0;
    // The current layout for typing; null when it cannot be read.
    virtual std::unique_ptr<KeyTranslator> currentLayout() = 0;
};

}  // namespace kestrune
