#include "services/input/input_injector.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/after_if_alive.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

constexpr Duration kSilenceRelease = 1500ms;
// Integer division gives 16,666,666 ns, which limits repeats to about 60 per second.
constexpr Duration kMinRepeatInterval = std::chrono::nanoseconds(1'000'000'000 / 60);
constexpr double kDoubleClickRadius = 6;

// The key pressed for a modifier bit that the phone does not hold.
struct ModifierKey {
    std::uint8_t bit;
    std::uint16_t code;
};
constexpr ModifierKey kModifierKeys[] = {{ModifierSet::shift, mac_key::shift},
                                         {ModifierSet::control, mac_key::control},
                                         {ModifierSet::option, mac_key::option},
                                         {ModifierSet::command, mac_key::command}};

// The negated comparisons make a NaN size count as empty too.
bool isEmpty(const Rect& r) {
    return !(r.width > 0) || !(r.height > 0);
}

// The far edges are excluded, so displays side by side never both claim a point: one spanning 0 to
// 1920 holds 1919.5 but not 1920.
bool contains(const Rect& r, Point p) {
    return !isEmpty(r) && p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

// Halves away from zero; a value that is not finite or beyond any real screen counts as no motion.
std::int64_t roundDelta(double v) {
    if (!std::isfinite(v)) return 0;
    constexpr double kLimit = 1e15;
    // Large finite values are clamped first because llround has no defined result outside the
    // 64-bit range.
    return std::llround(std::clamp(v, -kLimit, kLimit));
}

MouseEventType downType(MouseButton b) {
    return b == MouseButton::left ? MouseEventType::leftMouseDown : MouseEventType::rightMouseDown;
}
MouseEventType upType(MouseButton b) {
    return b == MouseButton::left ? MouseEventType::leftMouseUp : MouseEventType::rightMouseUp;
}

}  // namespace

// Left and right keys give the same bit. A code with no result is treated by key() as an ordinary
// key that can repeat.
std::optional<ModifierSet> modifierForKeyCode(std::uint16_t code) {
    switch (code) {
        case mac_key::rightCommand:
        case mac_key::command:
            return ModifierSet{ModifierSet::command};
        case mac_key::shift:
        case mac_key::rightShift:
            return ModifierSet{ModifierSet::shift};
        case mac_key::option:
        case mac_key::rightOption:
            return ModifierSet{ModifierSet::option};
        case mac_key::control:
        case mac_key::rightControl:
            return ModifierSet{ModifierSet::control};
        default:
            return std::nullopt;
    }
}

std::shared_ptr<InputInjector> InputInjector::create(Executor& executor,
                                                     std::shared_ptr<EventPoster> poster) {
    return std::make_shared<InputInjector>(executor, std::move(poster));
}

InputInjector::InputInjector(Executor& executor, std::shared_ptr<EventPoster> poster)
    : executor_(executor), poster_(std::move(poster)), lastActivity_(executor.now()) {}

ModifierSet InputInjector::heldModifiers() const {
    ModifierSet held;
    // Bits are combined per physical key, so letting go of one shift key while the other is down
    // leaves shift held.
    for (const auto& [code, bit] : heldModifierKeys_) held.rawValue |= bit.rawValue;
    return held;
}

EventFlags InputInjector::eventFlags(ModifierSet bits, std::optional<std::uint16_t> keyCode) {
    // The caller's bits come on top of the held ones; they cannot remove a modifier that the phone
    // holds.
    const auto all = static_cast<std::uint8_t>(bits.rawValue | heldModifiers().rawValue);
    EventFlags flags = 0;
    if (all & ModifierSet::shift) flags |= event_flag::shift;
    if (all & ModifierSet::control) flags |= event_flag::control;
    if (all & ModifierSet::option) flags |= event_flag::option;
    if (all & ModifierSet::command) flags |= event_flag::command;
    if (poster_->isCapsLockOn()) flags |= event_flag::capsLock;
    if (keyCode) {
        switch (*keyCode) {
            case 96:
            case 97:
            case 98:
            case 99:
            case 100:
            case 101:
            case 103:
            case 109:
            case 111:
            case 115:
            case 116:
            case 117:
            case 118:
            case 119:
            case 120:
            case 121:
            case 122:
                flags |= event_flag::secondaryFn;
                break;
            case 123:
            case 124:
            case 125:
            case 126:
                flags |= event_flag::secondaryFn | event_flag::numericPad;
                break;
            default:
                break;
        }
    }
    return flags;
}

void InputInjector::key(std::uint16_t code, bool isDown) {
    // Modifiers are kept out of heldKeys_, so they neither repeat nor get released by the silence
    // check.
    if (const auto bit = modifierForKeyCode(code)) {
        if (isDown)
            heldModifierKeys_[code] = *bit;
        else
            heldModifierKeys_.erase(code);
        // The map is updated before the flags are computed: a press carries its own flag, and a
        // release carries it only while the matching key on the other side is still down.
        poster_->postFlagsChanged(code, heldModifierKeys_.contains(code), eventFlags({}, std::nullopt));
        return;
    }
    if (isDown) {
        heldKeys_.insert(code);
        poster_->postKey(code, true, eventFlags({}, code));
        // There is one repeat task, so the newest key takes over: holding one key and then
        // pressing a second repeats only the second.
        startRepeat(code);
    } else {
        // The key must leave heldKeys_ first, because stopRepeatIfIdle stops the loop only when
        // that set is empty.
        heldKeys_.erase(code);
        stopRepeatIfIdle();
        poster_->postKey(code, false, eventFlags({}, code));
    }
}

void InputInjector::tapKey(KeyCombo combo) {
    postKeyWithModifiers(combo.code, combo.modifiers);
}

void InputInjector::tapKey(std::uint32_t combination) {
    // The low 16 bits are the key code and the next 8 the modifiers; higher bits are dropped. For
    // example, 0x00020005 means code 5 with modifier bits 2.
    tapKey(KeyCombo{static_cast<std::uint16_t>(combination & 0xFFFF),
                    ModifierSet{static_cast<std::uint8_t>(combination >> 16)}});
}

// Desktops without event flags (X11) see only key presses, so each modifier of the combination that
// the phone does not already hold is pressed around the key; the phone's own stay as they are.
void InputInjector::postKeyWithModifiers(std::uint16_t code, ModifierSet bits) {
    const auto held = heldModifiers().rawValue;
    std::vector<ModifierKey> extra;
    for (const auto& m : kModifierKeys)
        if ((bits.rawValue & m.bit) && !(held & m.bit)) extra.push_back(m);
    // These temporary presses are not entered in heldModifierKeys_, so their bits are passed to
    // eventFlags explicitly. If the phone holds shift and the combination is shift and command,
    // only command is pressed here.
    ModifierSet pressed;
    for (const auto& m : extra) {
        pressed.rawValue |= m.bit;
        poster_->postFlagsChanged(m.code, true, eventFlags(pressed, std::nullopt));
    }
    const auto flags = eventFlags(bits, code);
    poster_->postKey(code, true, flags);
    poster_->postKey(code, false, flags);
    // Released in reverse order of pressing, each bit cleared before its event so that the flags
    // already show it as up.
    for (auto it = extra.rbegin(); it != extra.rend(); ++it) {
        pressed.rawValue &= static_cast<std::uint8_t>(~it->bit);
        poster_->postFlagsChanged(it->code, false, eventFlags(pressed, std::nullopt));
    }
}

void InputInjector::startRepeat(std::uint16_t code) {
    repeatTask_.cancel();
    scheduleRepeat(poster_->keyRepeatTiming().delay, code);
}

void InputInjector::scheduleRepeat(Duration delay, std::optional<std::uint16_t> code) {
    repeatTask_ = afterIfAlive(executor_, delay, weak_from_this(),
                               [code](InputInjector& self) { self.repeatStep(code); });
}

// One turn of the repeat loop. Once the repeating key is let go while others stay down, the loop
// goes on without repeating, only to let go of those keys when the phone falls silent: otherwise a
// key pressed before the last one would stay down until the session ends.
void InputInjector::repeatStep(std::optional<std::uint16_t> code) {
    repeatTask_ = {};
    if (heldKeys_.empty()) return;
    if (executor_.now() - lastActivity_ > kSilenceRelease) {
        // Only ordinary keys are let go here. Modifiers and buttons stay down until their own
        // release or releaseAll.
        const auto keys = heldKeys_;
        heldKeys_.clear();
        for (auto held : keys) poster_->postKey(held, false, eventFlags({}, held));
        return;
    }
    if (code && !heldKeys_.contains(*code)) code.reset();
    // A desktop that repeats held keys itself would double these; the loop then only watches.
    if (code && !poster_->repeatsHeldKeys()) poster_->postKey(*code, true, eventFlags({}, *code), true);
    // The lower bound keeps a tiny or zero interval from spinning the executor: 10 ms becomes
    // about 16.7 ms, while 30 ms stays.
    scheduleRepeat(std::max(kMinRepeatInterval, poster_->keyRepeatTiming().interval), code);
}

void InputInjector::stopRepeatIfIdle() {
    if (!heldKeys_.empty()) return;
    repeatTask_.cancel();
    repeatTask_ = {};
}

Point InputInjector::pointerLocation() {
    return poster_->pointerLocation().value_or(Point{});
}

Point InputInjector::placePointer(Point p) {
    const auto displays = poster_->displayBounds();
    const bool onDisplay =
        std::any_of(displays.begin(), displays.end(), [&](const Rect& r) { return contains(r, p); });
    // With no known displays the point goes on unchanged to the confinement step.
    if (!onDisplay && !displays.empty()) {
        std::optional<Point> best;
        double bestDistance = 0;
        // The point is clamped into each display and the nearest result wins, the first one on a
        // tie. On a single 1920 by 1080 display at the origin, (2000, 500) becomes (1919, 500), a
        // distance of 81.
        for (const auto& r : displays) {
            const Point c{std::min(std::max(p.x, r.minX()), r.maxX() - 1),
                          std::min(std::max(p.y, r.minY()), r.maxY() - 1)};
            const double d = std::hypot(c.x - p.x, c.y - p.y);
            if (!best || d < bestDistance) best = c, bestDistance = d;
        }
        p = *best;
    }
    // Applied last, so confinement overrides the display choice. It keeps the pointer off the
    // edges: a region from x = 100 to 500 allows 101 to 498.
    if (confinement_ && !isEmpty(*confinement_)) {
        const auto& c = *confinement_;
        p.x = std::min(c.maxX() - 2, std::max(p.x, c.minX() + 1));
        p.y = std::min(c.maxY() - 2, std::max(p.y, c.minY() + 1));
    }
    return p;
}

void InputInjector::movePointer(Point to, Point delta) {
    MouseEvent event;
    event.location = placePointer(to);
    // Left takes precedence when both buttons are down, so a move is posted as one kind of drag.
    if (buttonsDown_.contains(MouseButton::left)) {
        event.type = MouseEventType::leftMouseDragged;
        event.button = MouseButton::left;
    } else if (buttonsDown_.contains(MouseButton::right)) {
        event.type = MouseEventType::rightMouseDragged;
        event.button = MouseButton::right;
    } else {
        event.type = MouseEventType::mouseMoved;
        event.button = MouseButton::left;
    }
    // The deltas are the motion passed in, not the change after placement, so pushing against a
    // screen edge still reports movement.
    event.deltaX = roundDelta(delta.x);
    event.deltaY = roundDelta(delta.y);
    event.flags = eventFlags({}, std::nullopt);
    poster_->postMouse(event);
}

// Call this once per press, since it also records the click. A press of the same button within the
// interval and less than 6 units from the previous one adds 1, so three quick clicks yield 1, 2
// and 3. Distance is measured from the previous click, not the first.
std::int64_t InputInjector::clickCount(MouseButton which) {
    const auto now = executor_.now();
    const auto location = pointerLocation();
    std::int64_t count = 1;
    if (lastClick_ && lastClick_->button == which &&
        now - lastClick_->time <= poster_->doubleClickInterval() &&
        std::hypot(location.x - lastClick_->location.x, location.y - lastClick_->location.y) <
            kDoubleClickRadius)
        count = lastClick_->count + 1;
    lastClick_ = LastClick{now, location, which, count};
    return count;
}

void InputInjector::postButton(MouseButton which, bool isDown, std::int64_t clickState) {
    MouseEvent event;
    event.type = isDown ? downType(which) : upType(which);
    event.location = pointerLocation();
    event.button = which;
    event.clickState = clickState;
    event.flags = eventFlags({}, std::nullopt);
    poster_->postMouse(event);
}

void InputInjector::button(MouseButton which, bool isDown) {
    if (isDown) {
        buttonsDown_.insert(which);
        postButton(which, true, clickCount(which));
        return;
    }
    // A release without a recorded press is dropped, such as one that arrives after releaseAll
    // already let the button go.
    if (!buttonsDown_.erase(which)) return;
    postButton(which, false, lastClick_ ? lastClick_->count : 1);
}

void InputInjector::click(MouseButton which) {
    // Counted once and used for both events; a second call would make the release look like
    // another click.
    const auto count = clickCount(which);
    postButton(which, true, count);
    postButton(which, false, count);
}

void InputInjector::releaseAll() {
    stopTyping();
    repeatTask_.cancel();
    repeatTask_ = {};
    for (auto code : heldKeys_) poster_->postKey(code, false, eventFlags({}, code));
    heldKeys_.clear();
    std::vector<std::uint16_t> modifiers;
    for (const auto& entry : heldModifierKeys_) modifiers.push_back(entry.first);
    for (auto code : modifiers) {
        heldModifierKeys_.erase(code);
        poster_->postFlagsChanged(code, false, eventFlags({}, std::nullopt));
    }
    for (auto which : buttonsDown_) postButton(which, false, 1);
    buttonsDown_.clear();
}

}  // namespace kestrune
