/*
 * Turns each posted event into a line of text, so a test can compare a whole input sequence,
 * pauses included, with a list of strings. Mouse, scroll and text events are also kept whole,
 * since their lines carry only a type, a size or a name. Questions about the desktop are answered
 * from public fields and two replaceable functions, and leave no line. Lines pass through `note`,
 * which writes them to the recorder and to `log`.
 */
#pragma once
// Records what the injector posts, and plays a desktop with a fixed layout, displays and timings.
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/call_log.hpp"
#include "platform/event_poster.hpp"

namespace kestrune::testing {

class FakeEventPoster final : public EventPoster, public RecordsCalls {
  public:
    FakeEventPoster() : RecordsCalls("poster") {}

    // Each event as one readable line, e.g. "key 0 down 0x20000", "flags 56 up 0x0".
    std::vector<std::string> log;
    // These three lists keep the full arguments, such as positions and the typed characters, that
    // the lines in `log` leave out.
    std::vector<MouseEvent> mouse;
    std::vector<std::u16string> unicode;
    std::vector<ScrollWheelEvent> scrolls;
    // How much text the desktop takes at once; unset: all of it.
    std::function<UnicodeReadiness(std::u16string_view)> readiness;

    bool capsLock = false;
    bool serverRepeats = false;
    KeyRepeatTiming repeat{std::chrono::milliseconds(500), std::chrono::milliseconds(50)};
    Duration doubleClick = std::chrono::milliseconds(500);
    std::vector<Rect> displays{{0, 0, 1920, 1080}};
    std::optional<Point> pointer = Point{100, 100};
    // Layout: (mac code, modifier key state) -> translation. Empty with hasLayout false: no data.
    std::map<std::pair<std::uint16_t, std::uint32_t>, KeyTranslation> layout;
    bool hasLayout = true;
    std::optional<std::uint16_t> optionKey = mac_key::option;
    // Characters the desktop can deliver without a keymap change (the rest need one).
    std::function<bool(std::u16string_view)> typableWithoutKeymapChange = [](std::u16string_view) {
        return false;
    };

    // Forgets the events posted so far; the desktop settings stay, and so do the lines already
    // given to the recorder.
    void clear() {
        log.clear();
        mouse.clear();
        unicode.clear();
        scrolls.clear();
    }

    void postKey(std::uint16_t code, bool isDown, EventFlags flags, bool isAutorepeat) override {
        // An autorepeat press of code 0 with flags 0x20000 gives "key 0 down 0x20000 repeat".
        note("key " + std::to_string(code) + (isDown ? " down " : " up ") + hex(flags) +
             (isAutorepeat ? " repeat" : ""));
    }
    void postFlagsChanged(std::uint16_t code, bool isDown, EventFlags flags) override {
        note("flags " + std::to_string(code) + (isDown ? " down " : " up ") + hex(flags));
    }
    bool postUnicode(std::u16string_view units, const UnicodeTypingOptions& options) override {
        const bool ok = canPostUnicode(units, options);
        // The text is recorded even when the result is false, so a test also sees refused
        // attempts. With the default predicate, two units posted without leave to change the
        // keymap log "unicode 2 nokeymap" and return false.
        unicode.emplace_back(units);
        note("unicode " + std::to_string(units.size()) + (options.allowsKeymapChange ? "" : " nokeymap"));
        return ok;
    }
    bool canPostUnicode(std::u16string_view units, const UnicodeTypingOptions& options) override {
        // Leave to change the keymap makes any text postable; without it the test's predicate
        // decides, and by default that rejects everything.
        return options.allowsKeymapChange || typableWithoutKeymapChange(units);
    }
    void postMouse(const MouseEvent& event) override {
        mouse.push_back(event);
        note("mouse " + std::to_string(int(event.type)));
    }
    void postScroll(const ScrollWheelEvent& event) override {
        scrolls.push_back(event);
        note("scroll");
    }
    UnicodeReadiness unicodeReadiness(std::u16string_view units) override {
        // With no function set, the full length is reported as ready, so text need not be split.
        return readiness ? readiness(units) : UnicodeReadiness{units.size(), {}};
    }
    void beginTyping() override { note("begin"); }
    void endTyping() override { note("end"); }
    void pause(Duration d) override {
        // The cast drops fractions of a millisecond: a pause of 1,500 microseconds is logged as
        // "pause 1".
        note("pause " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
    }
    std::optional<Point> pointerLocation() override { return pointer; }
    std::vector<Rect> displayBounds() override { return displays; }
    bool isCapsLockOn() override { return capsLock; }
    KeyRepeatTiming keyRepeatTiming() override { return repeat; }
    Duration doubleClickInterval() override { return doubleClick; }
    bool repeatsHeldKeys() const override { return serverRepeats; }
    std::unique_ptr<KeyTranslator> currentLayout() override {
        if (!hasLayout) return nullptr;
        // The translator gets its own copy of the layout, so later edits to `layout` reach only
        // translators made after them.
        return std::make_unique<Translator>(layout, optionKey);
    }

    static std::string hex(EventFlags f) {
        std::ostringstream s;
        s << "0x" << std::hex << f;
        return s.str();
    }

  private:
    class Translator final : public KeyTranslator {
      public:
        Translator(std::map<std::pair<std::uint16_t, std::uint32_t>, KeyTranslation> keys,
                   std::optional<std::uint16_t> option)
            : keys_(std::move(keys)), option_(option) {}
        std::optional<KeyTranslation> translate(std::uint16_t code, std::uint32_t state) const override {
            // Code and modifier state must both match; a key listed for state 0 alone has no
            // translation with a modifier held.
            const auto it = keys_.find({code, state});
            if (it == keys_.end()) return std::nullopt;
            return it->second;
        }
        std::optional<std::uint16_t> optionKeyCode() const override { return option_; }

      private:
        std::map<std::pair<std::uint16_t, std::uint32_t>, KeyTranslation> keys_;
        std::optional<std::uint16_t> option_;
    };

  private:
    void note(std::string line) {
        // Recorded before the move, which may leave `line` empty.
        record(line);
        log.push_back(std::move(line));
    }
};

}  // namespace kestrune::testing
