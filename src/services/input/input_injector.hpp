#pragma once
// Turns the phone's keyboard, pointer and button input into synthetic desktop events: keeps what the
// phone holds down, releases a repeating key when the phone falls silent, counts clicks, keeps the
// pointer on a display (and inside a confinement while a window is followed) and types text.
// One injector for the whole program, confined to the main executor.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/executor.hpp"
#include "platform/event_poster.hpp"
#include "protocol/input_events.hpp"

namespace kestrune {

// The modifier bit of a modifier key; none for every other key (caps lock included).
std::optional<ModifierSet> modifierForKeyCode(std::uint16_t code);

// One key press of the layout that types a character.
struct CharacterKey {
    std::uint16_t code = 0;
    bool shift = false;
    bool option = false;
    bool operator==(const CharacterKey&) const = default;
};
// Single-unit characters the layout types with a plain, shifted, option or shift-option press.
using CharacterMap = std::unordered_map<char16_t, CharacterKey>;

CharacterMap buildCharacterMap(const KeyTranslator& translator);

struct TypeTextOptions {
    // Without it a character the layout cannot type makes the whole call type nothing and fail.
    bool allowsKeymapChange = true;
    // Blocking pause after every character.
    Duration pauseAfterCharacter = std::chrono::milliseconds(14);
};

class InputInjector final : public std::enable_shared_from_this<InputInjector> {
  public:
    static std::shared_ptr<InputInjector> create(Executor& executor, std::shared_ptr<EventPoster> poster);
    InputInjector(Executor& executor, std::shared_ptr<EventPoster> poster);  // use create()
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    // The flags every event of the injector carries: the bits, the modifiers the phone holds, caps
    // lock, and the fn / numeric-pad bits of the function, navigation and arrow keys.
    EventFlags eventFlags(ModifierSet bits, std::optional<std::uint16_t> keyCode);

    void key(std::uint16_t code, bool isDown);
    // Key down and up with the combination's modifiers; nothing is tracked or repeated.
    void tapKey(KeyCombo combo);
    // The combination as one value: the key code in the low 16 bits, the modifier bits from bit 16.
    void tapKey(std::uint32_t combination);
    void movePointer(Point to, Point delta);
    void button(MouseButton which, bool isDown);
    void click(MouseButton which);
    void releaseAll();

    // Types the text key by key on the current layout; false when shouldContinue stopped it or (without
    // keymap changes) when a character cannot be typed, in which case nothing is typed.
    bool typeText(std::string_view text, const std::function<bool()>& shouldContinue,
                  const TypeTextOptions& options = {});
    CharacterMap characterMap();
    void typeKey(std::uint16_t code, bool shift, bool option);
    // The phone's typed text: Unicode events of at most 16 UTF-16 units each, back to back. Queued
    // behind earlier text and posted in steps on the executor, so a text the desktop can only type
    // slowly never holds the executor up; releaseAll drops what is still queued.
    void postUnicodeText(std::string_view text);
    bool isTyping() const { return typingBegun_ || !typingQueue_.empty(); }

    const std::optional<Rect>& confinement() const { return confinement_; }
    void setConfinement(std::optional<Rect> rect) { confinement_ = rect; }
    TimePoint lastActivity() const { return lastActivity_; }
    void setLastActivity(TimePoint t) { lastActivity_ = t; }
    // Now, on the executor's clock: for each input message of the primary phone.
    void noteActivity() { lastActivity_ = executor_.now(); }

    // Where the pointer is; (0, 0) when it cannot be read.
    Point pointerLocation();
    EventPoster& poster() { return *poster_; }

    // Held state, for the session and for tests.
    const std::map<std::uint16_t, ModifierSet>& heldModifierKeys() const { return heldModifierKeys_; }
    const std::set<std::uint16_t>& heldKeys() const { return heldKeys_; }
    const std::set<MouseButton>& buttonsDown() const { return buttonsDown_; }
    bool isRepeating() const { return repeatTask_.pending(); }

  private:
    struct LastClick {
        TimePoint time;
        Point location;
        MouseButton button;
        std::int64_t count;
    };

    ModifierSet heldModifiers() const;
    void postKeyWithModifiers(std::uint16_t code, ModifierSet bits);
    void startRepeat(std::uint16_t code);
    void scheduleRepeat(Duration delay, std::optional<std::uint16_t> code);
    void repeatStep(std::optional<std::uint16_t> code);
    void stopRepeatIfIdle();
    Point placePointer(Point p);
    std::int64_t clickCount(MouseButton which);
    void postButton(MouseButton which, bool isDown, std::int64_t clickState);
    void scheduleTyping(Duration delay);
    void typingStep();
    void stopTyping();

    Executor& executor_;
    std::shared_ptr<EventPoster> poster_;
    std::map<std::uint16_t, ModifierSet> heldModifierKeys_;
    std::set<std::uint16_t> heldKeys_;
    TaskHandle repeatTask_;
    TimePoint lastActivity_;
    std::set<MouseButton> buttonsDown_;
    std::optional<LastClick> lastClick_;
    std::optional<Rect> confinement_;
    std::uint16_t typingOptionKey_ = mac_key::option;
    std::deque<std::u16string> typingQueue_;  // chunks not yet posted
    TaskHandle typingTask_;
    bool typingBegun_ = false;
};

}  // namespace kestrune
