#include "services/system/screen_lock.hpp"

#include "base/after_if_alive.hpp"
#include "base/logger.hpp"

namespace kestrune {

// What one attempt carries between steps. The pending step's closure holds it, not the ScreenLock.
struct ScreenLock::Run {
    SecureString password;
    std::shared_ptr<InputInjector> injector;
    Completion done;
    int checks = 0;
};

std::shared_ptr<ScreenLock> ScreenLock::create(Executor& executor, std::shared_ptr<SessionLock> session,
                                               std::shared_ptr<DesktopControls> desktop,
                                               UnlockTiming timing) {
    return std::make_shared<ScreenLock>(executor, std::move(session), std::move(desktop), timing);
}

ScreenLock::ScreenLock(Executor& executor, std::shared_ptr<SessionLock> session,
                       std::shared_ptr<DesktopControls> desktop, UnlockTiming timing)
    : executor_(executor), session_(std::move(session)), desktop_(std::move(desktop)), timing_(timing) {}

ScreenLock::~ScreenLock() {
    step_.cancel();
}

bool ScreenLock::isLocked() {
    return session_ && session_->isLocked().value_or(false);
}

bool ScreenLock::isLockedOnConsole() {
    return isLocked() && session_->isOnConsole().value_or(false);
}

bool ScreenLock::isKnownUnlocked() {
    // An optional without a value is not equal to false, so an unreadable state is not known to be
    // unlocked. isLocked answers false for it too: the two are not opposites.
    return session_ && session_->isLocked() == false;
}

bool ScreenLock::isTypablePassword(std::string_view password) {
    if (password.empty()) return false;
    std::size_t i = 0;
    while (i < password.size()) {
        const auto lead = static_cast<unsigned char>(password[i]);
        // The lead byte's high bits give the length of the sequence; 0 marks a continuation byte
        // or an invalid lead.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > password.size()) return false;
        // Keeps the lead's payload bits. For é, bytes C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29
        // gives 0xE9.
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(password[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        // The minimum for each length rejects overlong forms: C0 8A decodes to 0x0A, below 0x80.
        // Surrogates and values above 0x10FFFF are not valid UTF-8 either.
        if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return false;
        i += length;
    }
    return true;
}

void ScreenLock::unlock(SecureString password, std::shared_ptr<InputInjector> injector, Completion done) {
    if (isUnlocking_ || !injector || !isTypablePassword(password.view()) || !isLockedOnConsole()) {
        password.clear();
        // A refusal still reports the real state: a screen that is already open answers true
        // though nothing was typed.
        if (done) done(isKnownUnlocked());
        return;
    }
    isUnlocking_ = true;
    hostLog().notice("unlocking the screen");
    auto run = std::make_shared<Run>();
    run->password = std::move(password);
    run->injector = std::move(injector);
    run->done = std::move(done);
    if (desktop_) desktop_->wakeDisplay();
    // Keys still held from earlier input could change what is typed below.
    run->injector->releaseAll();
    after(timing_.afterActivity, run, &ScreenLock::pressShift);
}

void ScreenLock::after(Duration delay, std::shared_ptr<Run> run,
                       void (ScreenLock::*step)(std::shared_ptr<Run>)) {
    step_ = afterIfAlive(
        executor_, delay, weak_from_this(),
        [run = std::move(run), step](ScreenLock& self) mutable { (self.*step)(std::move(run)); });
}

// Wakes the lock screen's password field; Shift types nothing.
void ScreenLock::pressShift(std::shared_ptr<Run> run) {
    if (!isLockedOnConsole()) return finish(std::move(run), isKnownUnlocked());
    auto& poster = run->injector->poster();
    poster.postKey(mac_key::shift, true, 0);
    poster.postKey(mac_key::shift, false, 0);
    after(timing_.afterShift, std::move(run), &ScreenLock::typePassword);
}

void ScreenLock::typePassword(std::shared_ptr<Run> run) {
    if (!isLockedOnConsole()) return finish(std::move(run), isKnownUnlocked());
    // Never through a remapped key: that would show the characters to every client of the display.
    TypeTextOptions options;
    options.allowsKeymapChange = false;
    options.pauseAfterCharacter = timing_.afterCharacter;
    const bool typed = run->injector->typeText(
        run->password.view(), [this] { return isLockedOnConsole(); }, options);
    run->password.clear();
    // After incomplete typing Return is not pressed, as it would submit part of the password.
    if (!typed) return finish(std::move(run), isKnownUnlocked());
    after(timing_.afterTyping, std::move(run), &ScreenLock::pressReturn);
}

void ScreenLock::pressReturn(std::shared_ptr<Run> run) {
    if (!isLockedOnConsole()) return finish(std::move(run), isKnownUnlocked());
    const auto flags = run->injector->eventFlags(ModifierSet{}, mac_key::returnKey);
    auto& poster = run->injector->poster();
    poster.postKey(mac_key::returnKey, true, flags);
    poster.postKey(mac_key::returnKey, false, flags);
    after(timing_.checkInterval, std::move(run), &ScreenLock::check);
}

void ScreenLock::check(std::shared_ptr<Run> run) {
    if (isKnownUnlocked()) return finish(std::move(run), true);
    // With the default timing the twelfth check is the last, 12 x 250 ms = 3 s after Return.
    if (++run->checks >= timing_.checks) return finish(std::move(run), isKnownUnlocked());
    after(timing_.checkInterval, std::move(run), &ScreenLock::check);
}

void ScreenLock::finish(std::shared_ptr<Run> run, bool unlocked) {
    run->password.clear();
    // Cleared before done is called, so that the callback can start another unlock.
    isUnlocking_ = false;
    hostLog().notice(unlocked ? "the screen is unlocked" : "the screen stayed locked");
    auto done = std::move(run->done);
    run.reset();
    if (done) done(unlocked);
}

}  // namespace kestrune
