/*
 * Opens, renews and closes the period in which phones may pair, and replaces the host secret when
 * all devices are forgotten. The presence of pairingCode_ is what makes the window open;
 * pairingEndsAt_ is set only for a timed one. Wrong codes go through pairingAttemptFailed, which
 * reopens the window with a new code or closes it. The outside work is done by hooks, and their
 * order matters because they can call back or read the state.
 */
#include "pairing/pairing_window.hpp"

#include <array>
#include <cstdio>

#include "base/logger.hpp"
#include "pairing/pairing_crypto.hpp"

namespace kestrune {

std::string randomPairingCode() {
    // 4,294,000,000 is the largest multiple of 1,000,000 below 2^32: above it the remainders
    // would favour the low codes.
    constexpr std::uint32_t kLimit = 4'294'000'000u;
    std::uint32_t value = 0;
    // Of the 4,294,967,296 possible values, 967,296 are drawn again, and each code is then hit by
    // exactly 4,294 of the rest.
    do {
        std::array<std::uint8_t, 4> bytes{};
        secureRandomFill(bytes);
        value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                (std::uint32_t{bytes[2]} << 8) | bytes[3];
    } while (value >= kLimit);
    char text[8];
    // Leading zeros are kept: 4,293,000,042 leaves 42, which becomes "000042".
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value % 1'000'000u));
    return text;
}

std::shared_ptr<PairingWindow> PairingWindow::create(Executor& executor, Hooks hooks) {
    // openPairingWindow calls makeCode without testing it, so it must be set here.
    if (!hooks.makeCode) hooks.makeCode = randomPairingCode;
    return std::shared_ptr<PairingWindow>(new PairingWindow(executor, std::move(hooks)));
}

void PairingWindow::changed() {
    if (onChange) onChange();
}

void PairingWindow::openPairingWindow(std::chrono::seconds duration, bool untilClosed, bool resetAttempts,
                                      bool showCodePanel) {
    auto keep = shared_from_this();
    if (resetAttempts && failedPairingAttempts_ != 0) failedPairingAttempts_ = 0;
    if (showCodePanel && hooks_.showCodePanel) hooks_.showCodePanel();
    pairingCode_ = hooks_.makeCode();
    if (hooks_.startPairing) hooks_.startPairing(*pairingCode_);
    // On a renewal the earlier timer is still armed and would close the new window too soon.
    pairingTimeout_.cancel();
    pairingTimeout_ = {};
    if (untilClosed) {
        pairingEndsAt_.reset();
    } else {
        pairingEndsAt_ = executor_.wallNow() + duration;
        std::weak_ptr<PairingWindow> weak = weak_from_this();
        pairingTimeout_ = executor_.after(duration, [weak] {
            if (auto self = weak.lock()) self->closePairing();
        });
    }
    changed();
}

void PairingWindow::closePairing() {
    auto keep = shared_from_this();
    if (hooks_.hideCodePanel) hooks_.hideCodePanel();
    pairingTimeout_.cancel();
    pairingTimeout_ = {};
    if (hooks_.stopPairing) hooks_.stopPairing();
    const bool wasOpen = pairingCode_ || pairingEndsAt_;
    // Cleared before the peers are cancelled, so isOpen already answers false to whatever runs
    // during the cancelling.
    pairingCode_.reset();
    pairingEndsAt_.reset();
    if (hooks_.closePairingPeers) hooks_.closePairingPeers();
    if (wasOpen) changed();
}

void PairingWindow::pairingAttemptFailed() {
    // Runs inside the pairing listener's own callback; the renewal below replaces that listener.
    auto keep = shared_from_this();
    // A failure reported after the window closed is not counted.
    if (!pairingCode_) return;
    ++failedPairingAttempts_;
    if (failedPairingAttempts_ < kMaxFailedAttempts) {
        if (pairingEndsAt_) {
            // A renewal changes the code but not the count, so failures add up across codes.
            openPairingWindow(remainingPairingDuration(*pairingEndsAt_), false, false, false);
        } else {
            openPairingWindow(std::chrono::seconds(0), true, false, false);
        }
        return;
    }
    changed();
    closePairing();
}

void PairingWindow::pairingPortChanged() {
    // The port is not stored here; pairingInvite asks the hook for it, and the counter only marks
    // that it changed.
    ++pairingRevision_;
    changed();
}

std::chrono::seconds PairingWindow::remainingPairingDuration(WallClock::time_point end) const {
    // Whole seconds, rounded toward zero: 45.9 seconds left gives 45, while 10 left or an end
    // already past gives the 30-second minimum.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(end - executor_.wallNow());
    return std::max(left, kMinimumRenewal);
}

void PairingWindow::forgetAllDevices() {
    auto keep = shared_from_this();
    if (hooks_.closeSessions) hooks_.closeSessions();
    // The host ID stays the same; only the secret is new.
    HostIdentity identity{hooks_.identity ? hooks_.identity().hostID : std::string(),
                          HostIdentity::newSecret()};
    // A retry from an earlier forget-all would carry a secret that is now outdated.
    saveRetry_.cancel();
    saveRetry_ = {};
    const bool saved = !hooks_.saveIdentity || hooks_.saveIdentity(identity);
    // Put in use even if the save failed, so the running host drops the old secret at once. The
    // retry also compares against this identity.
    if (hooks_.setIdentity) hooks_.setIdentity(identity);
    if (!saved) saveForgottenIdentity(identity);
    if (hooks_.setPairedDeviceCount) hooks_.setPairedDeviceCount(0);
    if (hooks_.restartServer) hooks_.restartServer(identity);
    // Last, so that the listener starts with the new identity.
    openPairingWindow(std::chrono::seconds(0), true, true, false);
}

void PairingWindow::saveForgottenIdentity(const HostIdentity& identity) {
    hostLog().error(
        "The new pairing key is not stored yet; forgotten iPhones could connect again after a "
        "restart. Trying again.");
    std::weak_ptr<PairingWindow> weak = weak_from_this();
    saveRetry_ = executor_.after(kSaveRetryInterval, [weak, identity] {
        auto self = weak.lock();
        if (!self) return;
        // Emptied first, so identitySaveFailing is already false when observers are told below.
        self->saveRetry_ = {};
        // A later forget-all made another secret; that one is what must be stored.
        if (self->hooks_.identity && self->hooks_.identity() != identity) {
            self->changed();
            return;
        }
        // The hook is known to be set, since a retry is scheduled only after it returned false.
        if (self->hooks_.saveIdentity(identity)) {
            hostLog().notice("The new pairing key is stored");
            self->changed();
            return;
        }
        self->saveForgottenIdentity(identity);
    });
    changed();
}

std::optional<PairingInvite> PairingWindow::pairingInvite() const {
    // A closed window has no invite. Otherwise the values are read afresh on each call, with empty
    // ones for missing hooks.
    if (!pairingCode_) return std::nullopt;
    PairingInvite invite;
    invite.hostID = hooks_.identity ? hooks_.identity().hostID : std::string();
    invite.name = hooks_.hostName ? hooks_.hostName() : std::string();
    invite.code = *pairingCode_;
    invite.port = hooks_.pairingPort ? hooks_.pairingPort() : std::nullopt;
    invite.hosts = inviteHosts(hooks_.interfaces ? hooks_.interfaces() : std::vector<LocalInterface>{},
                               hooks_.tailscaleAddress ? hooks_.tailscaleAddress() : std::nullopt);
    return invite;
}

}  // namespace kestrune
