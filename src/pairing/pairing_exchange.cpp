/*
 * Runs the host's side of a pairing, from an accepted connection to the sealed host secret. Peer
 * events enter through handlePairingEvent, and handleMessage moves that connection's PairingState
 * from hello to nonce to waitingForUser, where reveal parks one decision in members shared by the
 * whole exchange. The user, the time-out, a closed connection and a closing window all answer
 * through resolvePendingDecision, which passes the answer to finishPairing. A grant reported as
 * sent ends in grantDelivered. Callbacks hold the exchange weakly, and methods that call out to
 * hooks or observers keep a strong reference while they run.
 */
#include "pairing/pairing_exchange.hpp"

#include <algorithm>

#include "pairing/pairing_crypto.hpp"
#include "session/device_name.hpp"

namespace kestrune {

// Lives as long as the peer's event handler or the quiet-phone timer holds it. Key and nonce are
// made afresh for each connection, so two phones never receive the same commitment.
struct PairingExchange::PairingState {
    PairingStep step = PairingStep::hello;
    Bytes phonePublicKey;
    std::string deviceName = kDefaultDeviceName;
    X25519PrivateKey hostPrivateKey = X25519PrivateKey::generate();
    Bytes hostNonce = PairingCrypto::randomNonce();
};

namespace {

// Sends a control message without waiting for it; false when it cannot be encoded.
bool sendControl(PeerConnection& peer, const ControlMessage& message,
                 PeerConnection::Completion completion = {}) {
    auto payload = message.encode();
    if (!payload) return false;
    // The completion reports whether the message was sent. When encoding fails above, it is never
    // called, so the caller must handle a false return itself.
    peer.send(WireKind::control, std::move(*payload), std::move(completion));
    return true;
}

}  // namespace

std::shared_ptr<PairingExchange> PairingExchange::create(Executor& executor, Hooks hooks,
                                                         std::shared_ptr<PairingConfirmation> confirmation) {
    // The constructor is private, which rules out make_shared. A shared_ptr must own the object
    // before weak_from_this or shared_from_this can work.
    return std::shared_ptr<PairingExchange>(
        new PairingExchange(executor, std::move(hooks), std::move(confirmation)));
}

void PairingExchange::changed() {
    if (onChange) onChange();
}

void PairingExchange::acceptPairingPeer(std::shared_ptr<PeerConnection> peer) {
    // A missing hook counts as a closed window.
    if (!hooks_.isWindowOpen || !hooks_.isWindowOpen()) {
        peer->cancel();
        return;
    }
    pairingPeers_.push_back(peer);
    auto state = std::make_shared<PairingState>();
    std::weak_ptr<PairingExchange> weakSelf = weak_from_this();
    // The peer owns this handler, so a strong pointer to the peer inside it would form a cycle and
    // keep both alive.
    std::weak_ptr<PeerConnection> weakPeer = peer;
    peer->onEvent = [weakSelf, weakPeer, state](const PeerConnection::Event& event) {
        auto self = weakSelf.lock();
        auto p = weakPeer.lock();
        if (self && p) self->handlePairingEvent(p, state, event);
    };
    // A phone that goes quiet before the decision must not keep its connection for ever.
    executor_.after(kHangUpDelay, [weakPeer, state] {
        auto p = weakPeer.lock();
        // Only the first two steps are ended here. From waitingForUser on, the 120-second decision
        // time-out takes over, and a granted peer has its own delayed hang-up.
        if (p && (state->step == PairingStep::hello || state->step == PairingStep::nonce)) p->cancel();
    });
    changed();
}

void PairingExchange::handlePairingEvent(const std::shared_ptr<PeerConnection>& peer,
                                         const std::shared_ptr<PairingState>& state,
                                         const PeerConnection::Event& event) {
    auto keep = shared_from_this();
    using Type = PeerConnection::Event::Type;
    switch (event.type) {
        case Type::ready:
            return;
        case Type::closed:
            removePeer(peer);
            // Only the peer whose question is on screen refuses the decision by leaving. Another
            // phone that disconnects must not dismiss it.
            if (pendingPeer_.lock() == peer) resolvePendingDecision(false);
            return;
        case Type::message: {
            if (event.message.kind != WireKind::control) return;
            auto message = ControlMessage::decode(event.message.payload);
            // Undecodable payloads and messages of other kinds are ignored, while a decoded
            // control message that does not fit the current step ends the connection.
            if (!message) return;
            handleMessage(peer, state, *message);
            return;
        }
    }
}

void PairingExchange::handleMessage(const std::shared_ptr<PeerConnection>& peer,
                                    const std::shared_ptr<PairingState>& state,
                                    const ControlMessage& message) {
    if (state->step == PairingStep::hello && message.is<control::Hello>()) {
        const auto& hello = message.get<control::Hello>()->value;
        if (!hello.pairingPublicKey || hello.pairingPublicKey->size() != PairingCrypto::kKeySize) {
            peer->cancel();
            return;
        }
        state->phonePublicKey = *hello.pairingPublicKey;
        state->deviceName = cleanDeviceName(hello.deviceName);
        state->step = PairingStep::nonce;
        // The commitment goes out before the phone's nonce is known. The host is then bound to its
        // key and nonce and cannot choose them later to steer the check code.
        const Bytes commitment =
            PairingCrypto::commitment(state->hostPrivateKey.publicKey(), state->hostNonce);
        if (!sendControl(*peer, control::PairingCommit{commitment})) peer->cancel();
        return;
    }
    if (state->step == PairingStep::nonce && message.is<control::PairingNonce>()) {
        const auto& nonce = message.get<control::PairingNonce>()->value;
        const bool windowOpen = hooks_.isWindowOpen && hooks_.isWindowOpen();
        // Only one question can be open for the whole host, so a second phone reaching this step
        // meanwhile is disconnected, not queued.
        if (nonce.size() != PairingCrypto::kNonceSize || !windowOpen || pendingPairing_) {
            peer->cancel();
            return;
        }
        reveal(peer, state, nonce);
        return;
    }
    // Reached by anything out of order, for example a second hello, or any control message while
    // the user is still deciding.
    peer->cancel();
}

void PairingExchange::reveal(const std::shared_ptr<PeerConnection>& peer,
                             const std::shared_ptr<PairingState>& state, const Bytes& phoneNonce) {
    state->step = PairingStep::waitingForUser;
    // The same key goes into the reveal and the check code, and it is the one the commitment
    // covered, so the phone can check all three against each other.
    const Bytes hostPublicKey = state->hostPrivateKey.publicKey();
    sendControl(*peer, control::PairingReveal{{hostPublicKey, state->hostNonce}});
    const std::string code =
        PairingCrypto::checkCode(state->phonePublicKey, hostPublicKey, phoneNonce, state->hostNonce);

    std::weak_ptr<PairingExchange> weakSelf = weak_from_this();
    std::weak_ptr<PeerConnection> weakPeer = peer;
    pendingDecision_ = [weakSelf, weakPeer, state](bool allow) {
        auto self = weakSelf.lock();
        auto p = weakPeer.lock();
        if (self && p) self->finishPairing(allow, p, state);
    };
    pendingPeer_ = peer;
    pendingPairing_ = PendingPairing{state->deviceName, code};
    // The answer callback carries this number. If the first question has serial 1, resolving it
    // raises the counter to 2, and a late answer to it no longer matches.
    const std::uint64_t serial = ++decisionSerial_;
    if (confirmation_) {
        confirmationShown_ = true;
        confirmation_->show(*pendingPairing_, [weakSelf, serial](bool allow) {
            auto self = weakSelf.lock();
            if (self && self->decisionSerial_ == serial && self->pendingDecision_)
                self->resolvePendingDecision(allow);
        });
    }
    pendingTimeout_.cancel();
    // No answer within 120 seconds counts as a refusal.
    pendingTimeout_ = executor_.after(kDecisionTimeout, [weakSelf] {
        if (auto self = weakSelf.lock()) self->resolvePendingDecision(false);
    });
    changed();
}

void PairingExchange::resolvePendingDecision(bool allow) {
    auto keep = shared_from_this();
    // All pending state is taken out or cleared before anything is called. Refusing cancels the
    // peer, which may report closed at once and re-enter through handlePairingEvent; pendingPeer_
    // is empty by then, so the decision cannot run twice.
    auto decision = std::move(pendingDecision_);
    pendingDecision_ = nullptr;
    ++decisionSerial_;
    pendingPeer_.reset();
    const bool hadPairing = pendingPairing_.has_value();
    pendingPairing_.reset();
    pendingTimeout_.cancel();
    pendingTimeout_ = {};
    if (confirmationShown_) {
        confirmationShown_ = false;
        confirmation_->hide();
    }
    if (hadPairing || decision) changed();
    if (decision) decision(allow);
}

void PairingExchange::finishPairing(bool allow, const std::shared_ptr<PeerConnection>& peer,
                                    const std::shared_ptr<PairingState>& state) {
    // The window is asked again because it may have closed while the question was open.
    if (!allow || !hooks_.isWindowOpen || !hooks_.isWindowOpen()) {
        peer->cancel();
        return;
    }
    const HostIdentity identity = hooks_.identity ? hooks_.identity() : HostIdentity{};
    // The hello checked only the key's length. A 32-byte key that fails key agreement, such as a
    // low-order point, is found here.
    auto sealed = PairingCrypto::seal(identity.secret, state->phonePublicKey, state->hostPrivateKey);
    if (!sealed) {
        peer->cancel();
        return;
    }
    state->step = PairingStep::done;
    const ControlMessage grant =
        control::PairingGrant{{identity.hostID, hooks_.hostName ? hooks_.hostName() : std::string(),
                               sealed->hostPublicKey, sealed->box}};
    // Counted only once the grant is on its way: a grant that cannot be encoded or sent leaves the
    // phone without the secret, so the window stays as it was.
    std::weak_ptr<PairingExchange> weakSelf = weak_from_this();
    std::weak_ptr<PeerConnection> weakPeer = peer;
    const bool encoded = sendControl(*peer, grant, [weakSelf, weakPeer](bool sent) {
        auto self = weakSelf.lock();
        auto p = weakPeer.lock();
        if (!self || !p) return;
        if (!sent) {
            p->cancel();
            return;
        }
        self->grantDelivered(p);
    });
    if (!encoded) peer->cancel();
}

void PairingExchange::grantDelivered(const std::shared_ptr<PeerConnection>& peer) {
    auto keep = shared_from_this();
    if (hooks_.pairingCompleted) hooks_.pairingCompleted();
    // Removed before the window closes, because closing may lead back to closePairingPeers, which
    // cancels every listed peer. This one is left to the delayed hang-up below.
    removePeer(peer);
    if (hooks_.closePairing) hooks_.closePairing();
    // Nothing holds this task; it always runs and keeps the connection until then.
    executor_.after(kHangUpDelay, [peer] { peer->cancel(); });
}

void PairingExchange::removePeer(const std::shared_ptr<PeerConnection>& peer) {
    const auto before = pairingPeers_.size();
    std::erase(pairingPeers_, peer);
    // Observers hear only of real removals; a closed event for a peer already taken off the list
    // stays silent.
    if (pairingPeers_.size() != before) changed();
}

void PairingExchange::closePairingPeers() {
    auto keep = shared_from_this();
    // A cancel may report closed at once, and the closed handler removes from this very list.
    auto peers = std::exchange(pairingPeers_, {});
    for (auto& peer : peers) peer->cancel();
    if (!peers.empty()) changed();
    // Does nothing visible if a closed event above has already refused the pending pairing.
    resolvePendingDecision(false);
}

}  // namespace kestrune
