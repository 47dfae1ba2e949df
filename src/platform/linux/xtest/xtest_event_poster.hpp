#pragma once
// Posts the host's events to an X server through XTest on a connection of its own. Keys arrive by
// position (Mac key code -> evdev keycode); X events carry no flags, so a key whose flags ask for a
// modifier that no key holds gets that modifier key pressed around it. Text is typed through the keys of the
// current layout, or through a spare keycode that is remapped for a moment. Any X client can watch injected
// input (RECORD, XInput2 raw events): X11 gives no isolation.
#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "base/expected.hpp"
#include "platform/event_poster.hpp"
#include "platform/linux/wheel/wheel_steps.hpp"

namespace kestrune {

class XkbKeyboard;

class XTestEventPoster final : public EventPoster, public std::enable_shared_from_this<XTestEventPoster> {
  public:
    // Connects to the display (DISPLAY when none is given).
    static Expected<std::shared_ptr<XTestEventPoster>, std::string> open(
        Executor& executor, const std::optional<std::string>& display = {});
    ~XTestEventPoster() override;
    XTestEventPoster(const XTestEventPoster&) = delete;
    XTestEventPoster& operator=(const XTestEventPoster&) = delete;

    void postKey(std::uint16_t macCode, bool isDown, EventFlags flags, bool isAutorepeat = false) override;
    void postFlagsChanged(std::uint16_t macCode, bool isDown, EventFlags flags) override;
    bool postUnicode(std::u16string_view units, const UnicodeTypingOptions& options = {}) override;
    bool canPostUnicode(std::u16string_view units, const UnicodeTypingOptions& options = {}) override;
    UnicodeReadiness unicodeReadiness(std::u16string_view units) override;
    void postMouse(const MouseEvent& event) override;
    void postScroll(const ScrollWheelEvent& event) override;
    void beginTyping() override;
    void endTyping() override;
    void pause(Duration duration) override;
    std::optional<Point> pointerLocation() override;
    std::vector<Rect> displayBounds() override;
    bool isCapsLockOn() override;
    KeyRepeatTiming keyRepeatTiming() override;
    Duration doubleClickInterval() override;
    bool repeatsHeldKeys() const override { return true; }
    std::unique_ptr<KeyTranslator> currentLayout() override;

    // How long a spare keycode keeps a lent character after its last use: clients read the key with
    // the map they fetch on the change notice, so a restore right away loses the character.
    static constexpr Duration kDefaultRemapHold = std::chrono::milliseconds(100);
    void setRemapHold(Duration hold) { remapHold_ = hold; }

    XTestEventPoster(Executor& executor, xcb_connection_t* connection, xcb_window_t root);

  private:
    static void syncAndDisconnect(xcb_connection_t* connection);
    void fakeKey(std::uint8_t keycode, bool isDown);
    void fakeButton(std::uint8_t button, bool isDown);
    void flush();
    void drainEvents();
    void readKeyboardState();
    std::shared_ptr<const XkbKeyboard> keyboard();
    std::optional<std::uint8_t> spareKeycodeFor(std::uint32_t keysym);
    void scheduleRestore();
    void restoreSpareKeycodes();

    Executor& executor_;
    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::int32_t keyboardDevice_ = -1;
    std::uint8_t xkbFirstEvent_ = 0;
    std::uint8_t lockedMods_ = 0;
    KeyRepeatTiming repeatTiming_;
    bool keyboardChanged_ = true;
    std::shared_ptr<const XkbKeyboard> typingKeyboard_;  // held between beginTyping and endTyping
    int typingDepth_ = 0;
    bool restoreCapsLock_ = false;
    bool afterCarriageReturn_ = false;  // the last character posted as text was CR
    std::vector<std::uint8_t> spareKeycodes_;
    std::set<std::uint8_t> down_;                                       // keys this connection holds pressed
    std::set<std::uint8_t> buttonsDown_;                                // buttons it holds pressed
    std::map<std::uint8_t, std::vector<std::uint8_t>> addedModifiers_;  // key -> modifiers its flags pressed
    std::map<std::uint8_t, std::uint32_t> remapped_;  // spare keycode -> keysym it carries now
    TaskHandle restoreTask_;
    TimePoint restoreAt_{};  // when the lent keycodes come back
    Duration remapHold_ = kDefaultRemapHold;
    TaskHandle eventWatch_;
    WheelSteps wheelSteps_;
};

}  // namespace kestrune
