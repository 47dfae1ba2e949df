#pragma once
// The pairing window: a six-digit code, the pairing listener keyed by it, and an end time or none.
// Wrong codes renew the code and the fifth closes the window; forget-all replaces the host secret
// and opens a window until closed. The controller owns one and wires it to the host server, its
// settings, its sessions and the code panel through the hooks.
//
// Main executor only. Owned through a shared_ptr: its tasks hold it weakly.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "pairing/host_identity.hpp"
#include "pairing/pairing_invite.hpp"

namespace kestrune {

class PairingWindow : public std::enable_shared_from_this<PairingWindow> {
  public:
    static constexpr int kMaxFailedAttempts = 5;
    static constexpr std::chrono::seconds kMinimumRenewal{30};
    // A forget-all whose save failed is tried again this often until it holds.
    static constexpr std::chrono::seconds kSaveRetryInterval{10};

    struct Hooks {
        // HostServer.startPairing with the code, the current identity and the host name.
        std::function<void(const std::string& code)> startPairing;
        std::function<void()> stopPairing;
        std::function<std::optional<std::uint16_t>()> pairingPort;
        std::function<void()> showCodePanel;
        std::function<void()> hideCodePanel;
        // Closing, last steps: cancel every pairing connection and refuse the pending decision.
        std::function<void()> closePairingPeers;

        // What the invite is made of.
        std::function<HostIdentity()> identity;
        std::function<std::string()> hostName;
        std::function<std::vector<LocalInterface>()> interfaces;
        std::function<std::optional<std::string>()> tailscaleAddress;

        // Forget-all: close the client and every session (over a copy), store the identity, replace
        // the controller's, set the paired count and restart the session listener.
        std::function<void()> closeSessions;
        std::function<bool(const HostIdentity&)> saveIdentity;
        std::function<void(const HostIdentity&)> setIdentity;
        std::function<void(int)> setPairedDeviceCount;
        std::function<void(const HostIdentity&)> restartServer;

        // Six digits; the system's random generator unless a test or a tool gives its own.
        std::function<std::string()> makeCode;
    };

    static std::shared_ptr<PairingWindow> create(Executor& executor, Hooks hooks);

    // Observers: called after any observed field changed.
    std::function<void()> onChange;

    void openPairingWindow(std::chrono::seconds duration, bool untilClosed, bool resetAttempts,
                           bool showCodePanel);
    void closePairing();
    // The server's onPairingAttemptFailed: a full handshake with a wrong code.
    void pairingAttemptFailed();
    // The server's onPairingPortChange.
    void pairingPortChanged();
    std::chrono::seconds remainingPairingDuration(WallClock::time_point end) const;
    // After the user confirmed "Forget all iPhones?".
    void forgetAllDevices();
    std::optional<PairingInvite> pairingInvite() const;

    const std::optional<std::string>& pairingCode() const { return pairingCode_; }
    const std::optional<WallClock::time_point>& pairingEndsAt() const { return pairingEndsAt_; }
    int failedPairingAttempts() const { return failedPairingAttempts_; }
    int pairingRevision() const { return pairingRevision_; }
    bool isOpen() const { return pairingCode_.has_value(); }
    // True while a forget-all's new secret is not yet stored: the old one would come back at the next
    // start, so the user is told and the save is retried.
    bool identitySaveFailing() const { return saveRetry_.pending(); }

  private:
    PairingWindow(Executor& executor, Hooks hooks) : executor_(executor), hooks_(std::move(hooks)) {}
    void changed();
    void saveForgottenIdentity(const HostIdentity& identity);

    Executor& executor_;
    Hooks hooks_;
    std::optional<std::string> pairingCode_;
    std::optional<WallClock::time_point> pairingEndsAt_;
    TaskHandle pairingTimeout_;
    int failedPairingAttempts_ = 0;
    int pairingRevision_ = 0;
    TaskHandle saveRetry_;
};

// A uniformly random code "000000" to "999999" from the secure generator, by rejection sampling.
std::string randomPairingCode();

}  // namespace kestrune
