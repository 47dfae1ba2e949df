#pragma once
// The exchange on one pairing connection past TLS: the phone's key in its hello, the host's
// commitment, the phone's nonce, the host's reveal, the check code shown to the user with one
// decision pending for the whole host, and on Allow the host secret sealed for this phone.
//
// Main executor only. Owned through a shared_ptr: peer handlers and tasks hold it weakly.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "pairing/host_identity.hpp"
#include "pairing/pairing_confirmation.hpp"
#include "protocol/control_message.hpp"
#include "session/peer_connection.hpp"

namespace kestrune {

class PairingExchange : public std::enable_shared_from_this<PairingExchange> {
  public:
    // The step of one pairing connection.
    enum class PairingStep { hello, nonce, waitingForUser, done };

    static constexpr std::chrono::seconds kDecisionTimeout{120};
    // After the grant the connection is ended this long after; a connection that has not reached the
    // user's decision this long after it was accepted is ended too.
    static constexpr std::chrono::seconds kHangUpDelay{150};
    static inline const std::string kDefaultDeviceName = "iPhone";

    struct Hooks {
        std::function<bool()> isWindowOpen;  // a pairing code is set
        std::function<void()> closePairing;  // the window's closePairing
        std::function<HostIdentity()> identity;
        std::function<std::string()> hostName;
        // pairedDeviceCount += 1, written to the settings.
        std::function<void()> pairingCompleted;
    };

    static std::shared_ptr<PairingExchange> create(Executor& executor, Hooks hooks,
                                                   std::shared_ptr<PairingConfirmation> confirmation);

    std::function<void()> onChange;

    // The server's onPairingClient: a connection whose handshake succeeded.
    void acceptPairingPeer(std::shared_ptr<PeerConnection> peer);
    // The user's answer; also false from the time-out, the window's closing and the phone leaving.
    void resolvePendingDecision(bool allow);
    // The window's closing: every pairing connection is cancelled and a waiting pairing refused.
    void closePairingPeers();

    const std::vector<std::shared_ptr<PeerConnection>>& pairingPeers() const { return pairingPeers_; }
    const std::optional<PendingPairing>& pendingPairing() const { return pendingPairing_; }
    bool hasPendingDecision() const { return static_cast<bool>(pendingDecision_); }
    std::shared_ptr<PeerConnection> pendingPeer() const { return pendingPeer_.lock(); }

  private:
    struct PairingState;

    PairingExchange(Executor& executor, Hooks hooks, std::shared_ptr<PairingConfirmation> confirmation)
        : executor_(executor), hooks_(std::move(hooks)), confirmation_(std::move(confirmation)) {}
    void handlePairingEvent(const std::shared_ptr<PeerConnection>& peer,
                            const std::shared_ptr<PairingState>& state, const PeerConnection::Event& event);
    void handleMessage(const std::shared_ptr<PeerConnection>& peer,
                       const std::shared_ptr<PairingState>& state, const ControlMessage& message);
    void reveal(const std::shared_ptr<PeerConnection>& peer, const std::shared_ptr<PairingState>& state,
                const Bytes& phoneNonce);
    void finishPairing(bool allow, const std::shared_ptr<PeerConnection>& peer,
                       const std::shared_ptr<PairingState>& state);
    void grantDelivered(const std::shared_ptr<PeerConnection>& peer);
    void removePeer(const std::shared_ptr<PeerConnection>& peer);
    void changed();

    Executor& executor_;
    Hooks hooks_;
    std::shared_ptr<PairingConfirmation> confirmation_;

    std::vector<std::shared_ptr<PeerConnection>> pairingPeers_;
    std::function<void(bool)> pendingDecision_;
    std::weak_ptr<PeerConnection> pendingPeer_;
    std::optional<PendingPairing> pendingPairing_;
    TaskHandle pendingTimeout_;
    bool confirmationShown_ = false;
    // Tells one pending decision from the next, so a late answer cannot decide a later pairing.
    std::uint64_t decisionSerial_ = 0;
};

}  // namespace kestrune
