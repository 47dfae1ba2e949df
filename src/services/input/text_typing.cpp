// The text side of InputInjector: key-by-key typing on the current layout and Unicode text events.
#include <vector>

#include "services/input/input_injector.hpp"
#include "services/input/text_chunks.hpp"

namespace kestrune {
namespace {

struct ModifierState {
    bool shift;
    bool option;
    std::uint32_t keyState;  // as the layout translator takes it
};
// Order sets preference: buildCharacterMap keeps the first press found for a character, so a plain
// press beats shift, shift beats option, and both together come last. The last state, 10, is 2 and
// 8 combined.
constexpr ModifierState kStates[] = {{false, false, 0}, {true, false, 2}, {false, true, 8}, {true, true, 10}};

bool isNewline(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The text may be a password: its UTF-16 copy is wiped when typing ends, not only freed.
struct WipedOnExit {
    std::u16string& text;
    ~WipedOnExit() {
        // Volatile keeps the compiler from dropping writes to a buffer that is about to be freed.
        volatile char16_t* p = text.data();
        for (std::size_t i = 0; i < text.capacity(); ++i) p[i] = 0;
    }
};

}  // namespace

CharacterMap buildCharacterMap(const KeyTranslator& translator) {
    CharacterMap map;
    for (const auto& state : kStates) {
        for (std::uint16_t code = 0; code <= 50; ++code) {
            // What these keys type stays out of the map unless another key types it too, so
            // typeText hands it to postUnicode.
            if (code == mac_key::returnKey || code == mac_key::tab) continue;
            const auto result = translator.translate(code, state.keyState);
            // A dead key types nothing by itself but alters the next key, so it can't stand for a
            // character.
            if (!result || result->isDeadKey || result->units.size() != 1) continue;
            const char16_t c = result->units[0];
            if (isNewline(c)) continue;
            map.try_emplace(c, CharacterKey{code, state.shift, state.option});
        }
    }
    return map;
}

CharacterMap InputInjector::characterMap() {
    const auto translator = poster_->currentLayout();
    if (!translator) return {};
    // Side effect typeKey relies on: the option key is refreshed with the map, so both describe
    // the same layout.
    typingOptionKey_ = translator->optionKeyCode().value_or(mac_key::option);
    return buildCharacterMap(*translator);
}

// With shift and option the order is shift down, option down, key down, key up, option up, shift
// up. Each flags event carries the state after its change, so the last one reports no modifiers.
void InputInjector::typeKey(std::uint16_t code, bool shift, bool option) {
    struct Pressed {
        std::uint16_t code;
        EventFlags flag;
    };
    std::vector<Pressed> modifiers;
    if (shift) modifiers.push_back({mac_key::shift, event_flag::shift});
    if (option) modifiers.push_back({typingOptionKey_, event_flag::option});
    EventFlags flags = 0;
    for (const auto& m : modifiers) {
        flags |= m.flag;
        poster_->postFlagsChanged(m.code, true, flags);
    }
    poster_->postKey(code, true, flags);
    poster_->postKey(code, false, flags);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        flags &= ~it->flag;
        poster_->postFlagsChanged(it->code, false, flags);
    }
}

bool InputInjector::typeText(std::string_view text, const std::function<bool()>& shouldContinue,
                             const TypeTextOptions& options) {
    if (text.empty()) return true;
    const auto map = characterMap();
    auto units = utf8ToUtf16(text);
    // Declared after units and so destroyed before it, which wipes the buffer while it still
    // exists, on every return path.
    const WipedOnExit wipe{units};
    const auto chars = characters(units);
    const UnicodeTypingOptions unicode{options.allowsKeymapChange};
    const auto keyFor = [&](std::u16string_view c) -> const CharacterKey* {
        // Map keys are single units, so a surrogate pair or a base with a separate mark goes to
        // postUnicode.
        if (c.size() != 1) return nullptr;
        const auto it = map.find(c[0]);
        return it == map.end() ? nullptr : &it->second;
    };
    // Half a secret is worse than none: check every character before the first is typed.
    if (!options.allowsKeymapChange)
        for (auto c : chars)
            if (!keyFor(c) && !poster_->canPostUnicode(c, unicode)) return false;

    poster_->beginTyping();
    for (auto c : chars) {
        // Asked before each character, so a stop can leave the beginning of the text typed. Both
        // exits pair beginTyping with endTyping.
        if (shouldContinue && !shouldContinue()) {
            poster_->endTyping();
            return false;
        }
        if (const auto* k = keyFor(c))
            typeKey(k->code, k->shift, k->option);
        else
            poster_->postUnicode(c, unicode);
        if (options.pauseAfterCharacter > Duration::zero()) poster_->pause(options.pauseAfterCharacter);
    }
    poster_->endTyping();
    return true;
}

void InputInjector::postUnicodeText(std::string_view text) {
    const auto units = utf8ToUtf16(text);
    if (units.empty()) return;
    // The queue stores copies, because the chunks are views into a local string.
    for (auto chunk : unicodeChunks(units)) typingQueue_.emplace_back(chunk);
    // A pending step will reach the new chunks by itself; a second task would replace its handle.
    if (!typingTask_.pending()) scheduleTyping(Duration::zero());
}

void InputInjector::scheduleTyping(Duration delay) {
    // A weak reference lets the injector be destroyed while a step is waiting; the step then does
    // nothing.
    std::weak_ptr<InputInjector> weak = weak_from_this();
    typingTask_ = executor_.after(delay, [weak] {
        if (auto self = weak.lock()) self->typingStep();
    });
}

// One chunk, or the part of it the desktop can take now; the rest waits for the time it names.
void InputInjector::typingStep() {
    if (typingQueue_.empty()) return stopTyping();
    if (!typingBegun_) {
        poster_->beginTyping();
        typingBegun_ = true;
    }
    auto& chunk = typingQueue_.front();
    const auto ready = poster_->unicodeReadiness(chunk);
    // A desktop that can take nothing and names no time is given the whole chunk.
    const bool stuck = ready.units == 0 && ready.retryAfter <= Duration::zero();
    const std::size_t take = stuck ? chunk.size() : std::min(ready.units, chunk.size());
    if (take > 0) poster_->postUnicode(std::u16string_view(chunk).substr(0, take));
    // Settled before the erase, which changes the chunk's size. If 5 of 16 units can be taken, 5
    // are posted, 11 stay at the front and the next step waits.
    const bool partial = take < chunk.size();
    if (partial)
        chunk.erase(0, take);
    else
        typingQueue_.pop_front();
    if (typingQueue_.empty()) return stopTyping();
    // The 1 ms floor keeps a partial chunk without a retry time from spinning. After a whole chunk
    // the delay is zero, but going through the executor still lets other tasks run between chunks.
    scheduleTyping(partial ? std::max<Duration>(ready.retryAfter, std::chrono::milliseconds(1))
                           : Duration::zero());
}

// Also works when nothing is queued: endTyping is called only if a step had called beginTyping.
void InputInjector::stopTyping() {
    typingTask_.cancel();
    typingTask_ = {};
    typingQueue_.clear();
    if (typingBegun_) poster_->endTyping();
    typingBegun_ = false;
}

}  // namespace kestrune
