/*
 * Runs two TLS listeners, one keyed by the host secret and one by a pairing code, and sees
 * incoming connections through their handshake before an owner callback gets them. start and
 * startPairing build a listener, install its handlers and only then start it; its ready state
 * leads to the DNS-SD registration. accept enters a connection in handshaking_, a table both
 * listeners share, and handlePeerEvent takes it out once it is ready or closed. A failed session
 * listener comes back through a delayed restart. Handlers and delayed tasks hold the server
 * weakly, and state reports from a replaced listener are ignored.
 */
#include "session/host_server.hpp"

#include <openssl/sslerr.h>

#include <vector>

#include "base/logger.hpp"
#include "protocol/transport_parameters.hpp"

namespace kestrune {
namespace {

// Port 0 is a placeholder: advertise fills in the real one once the listener is bound.
DnsSdService serviceFor(const std::string& name, const std::string& type, const std::string& hostID) {
    return {name, type, 0, {{"id", hostID}}};
}

// Only a full handshake that failed on the key tests a code; an unknown identity word, a port scan,
// a reset or bytes that are not TLS do not.
bool showsWrongCode(const OptionalNetworkError& error) {
    if (!error || !error->isTLS()) return false;
    return error->code != SSL_R_PSK_IDENTITY_NOT_FOUND &&
           error->code != SSL_R_TLSV1_ALERT_UNKNOWN_PSK_IDENTITY;
}

// The parenthesis stays open here; both log lines append the endpoint and close it.
const std::string kWrongKeyLine = "A device tried to connect with a key this Mac doesn't accept (";

}  // namespace

HostServer::HostServer(Executor& executor, TransportFactory& transport, DnsSdAdvertiser* advertiser,
                       Config config)
    : executor_(executor), transport_(transport), advertiser_(advertiser), config_(config) {}

std::shared_ptr<Listener> HostServer::makeListener(ByteView connectionKey,
                                                   std::optional<std::uint16_t> port) {
    TransportParameters parameters = makeParameters(connectionKey);
    // start asks for the same session port again right after cancelling the listener that held it.
    parameters.allowLocalEndpointReuse = true;
    if (config_.notSentLowWater) parameters.tcp.notSentLowWater = *config_.notSentLowWater;
    if (config_.sendBuffer) parameters.tcp.sendBuffer = *config_.sendBuffer;
    auto listener = transport_.makeListener(parameters, port);
    // The listener keeps its own copy of the key; this one must not stay behind in freed memory.
    wipeMemory(parameters.tls.preSharedKey.data(), parameters.tls.preSharedKey.size());
    return listener;
}

void HostServer::start(const std::string& hostID, ByteView secret, const std::string& name) {
    // A restart never runs with older key material than the latest start.
    restartTask_.cancel();
    cancel(listener_);
    cancelHandshaking(false);

    // One copy of the secret for the state handler and the restart task, wiped when the last goes.
    auto keys = std::make_shared<const Keys>(Keys{hostID, SecureBytes(secret.begin(), secret.end()), name});
    std::shared_ptr<Listener> listener = makeListener(secret, config_.sessionPort);
    // When the fixed port is taken, any free port serves; handleListenerState then publishes the
    // one that was bound. Only when this fails too is a later restart scheduled.
    if (!listener) listener = makeListener(secret, std::nullopt);
    if (!listener) {
        scheduleRestart(keys);
        return;
    }
    listener_.service = serviceFor(name, kSessionServiceType, hostID);
    installHandlers(listener, false, keys);
    // Stored before start(), because handleListenerState ignores a listener that is not the
    // current one and would drop its ready report.
    listener_.listener = listener;
    listener->start();
}

void HostServer::stop() {
    restartTask_.cancel();
    cancel(listener_);
    cancelHandshaking(false);
}

void HostServer::startPairing(const std::string& code, const std::string& hostID, const std::string& name) {
    // Ends the previous window first, so handshakes begun with an older code cannot finish into
    // this one.
    stopPairing();
    Bytes key = pairingKeyMaterial(code);
    std::shared_ptr<Listener> listener = makeListener(key, std::nullopt);
    wipeMemory(key.data(), key.size());
    if (!listener) return;
    pairingListener_.service = serviceFor(name, kPairingServiceType, hostID);
    installHandlers(listener, true, nullptr);
    pairingListener_.listener = listener;
    listener->start();
}

void HostServer::stopPairing() {
    cancel(pairingListener_);
    cancelHandshaking(true);
    if (pairingPort_) {
        // Cleared before the callback, so an owner that reads pairingPort() from it already sees
        // none.
        pairingPort_.reset();
        if (onPairingPortChange) onPairingPortChange();
    }
}

void HostServer::installHandlers(const std::shared_ptr<Listener>& listener, bool pairing,
                                 std::shared_ptr<const Keys> keys) {
    std::weak_ptr<HostServer> weakSelf = weak_from_this();
    // The listener owns its handlers, so a strong reference in the state handler would be a cycle
    // that keeps the listener, and the keys captured beside it, alive for good.
    std::weak_ptr<Listener> weakListener = listener;
    listener->setNewConnectionHandler([weakSelf, pairing](std::shared_ptr<Connection> connection) {
        if (auto self = weakSelf.lock()) {
            self->accept(std::move(connection), pairing);
        } else {
            connection->cancel();
        }
    });
    listener->setStateHandler(
        [weakSelf, weakListener, pairing, keys](ListenerState state, OptionalNetworkError) {
            auto self = weakSelf.lock();
            auto alive = weakListener.lock();
            if (!self || !alive) return;
            if (pairing) {
                self->handlePairingListenerState(alive, state);
            } else {
                self->handleListenerState(alive, keys, state);
            }
        });
}

void HostServer::handleListenerState(const std::shared_ptr<Listener>& listener,
                                     const std::shared_ptr<const Keys>& keys, ListenerState state) {
    // A listener replaced by a later start says nothing any more: its failure must not bring back
    // its (possibly forgotten) secret.
    if (listener != listener_.listener) return;
    if (state == ListenerState::failed) {
        // Clearing listener_ makes listening() false until the restart and withdraws the
        // registration, so phones stop finding a dead port. The listener parameter is the state
        // handler's own reference and stays valid.
        cancel(listener_);
        scheduleRestart(keys);
        return;
    }
    if (state != ListenerState::ready) return;
    const auto bound = listener->port();
    if (!bound) return;
    advertise(listener_, *bound);
    // port_ outlives a listener, so a restart that gets the same port back does not call
    // onPortChange; a fallback from 51870 to another port does.
    if (*bound != port_) {
        port_ = *bound;
        if (onPortChange) onPortChange(port_);
    }
}

void HostServer::handlePairingListenerState(const std::shared_ptr<Listener>& listener, ListenerState state) {
    if (listener != pairingListener_.listener) return;
    // A failed pairing listener is not restarted; phones must not keep finding it.
    if (state == ListenerState::failed) pairingListener_.registration.reset();
    if (state != ListenerState::ready) return;
    pairingPort_ = listener->port();
    if (pairingPort_) advertise(pairingListener_, *pairingPort_);
    if (onPairingPortChange) onPairingPortChange();
}

void HostServer::scheduleRestart(const std::shared_ptr<const Keys>& keys) {
    restartTask_.cancel();
    std::weak_ptr<HostServer> weakSelf = weak_from_this();
    // start schedules again when it gets no listener, so with the default delay the attempts
    // repeat every two seconds until one succeeds, or a newer start or stop cancels the task.
    restartTask_ = executor_.after(config_.restartDelay, [weakSelf, keys] {
        if (auto self = weakSelf.lock()) self->start(keys->hostID, keys->secret, keys->name);
    });
}

void HostServer::cancelHandshaking(bool pairing) {
    std::vector<std::shared_ptr<PeerConnection>> dropped;
    for (auto it = handshaking_.begin(); it != handshaking_.end();) {
        if (it->second.pairing == pairing) {
            // Peers are moved out and cancelled only after the loop, so nothing a cancel sets off
            // can disturb the iteration over the map.
            dropped.push_back(std::move(it->second.peer));
            it = handshaking_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& peer : dropped) {
        // Dropped, not failed: no closed event is reported.
        peer->onEvent = nullptr;
        peer->cancel();
    }
}

void HostServer::drop(std::map<const PeerConnection*, Handshake>::iterator entry) {
    // Moved out first: the entry may hold the last reference, and the peer is still needed after
    // the erase.
    auto peer = std::move(entry->second.peer);
    handshaking_.erase(entry);
    // Dropped, not failed: no closed event is reported.
    peer->onEvent = nullptr;
    peer->cancel();
}

bool HostServer::evictOldestSilent() {
    auto oldest = handshaking_.end();
    for (auto it = handshaking_.begin(); it != handshaking_.end(); ++it) {
        // A peer that has sent its hello is never evicted. The rest compare by sequence, since the
        // map is ordered by pointer, which says nothing about age.
        if (it->second.hello) continue;
        if (oldest == handshaking_.end() || it->second.sequence < oldest->second.sequence) oldest = it;
    }
    if (oldest == handshaking_.end()) return false;
    drop(oldest);
    return true;
}

void HostServer::accept(std::shared_ptr<Connection> connection, bool pairing) {
    // Silent sockets cost an attacker nothing: one address may hold only a few slots, and a slot
    // whose peer has not said hello yet goes to the next comer rather than locking everyone out.
    const std::string address = connection->remoteEndpoint().host;
    std::size_t fromAddress = 0;
    for (const auto& [key, entry] : handshaking_) fromAddress += entry.address == address ? 1 : 0;
    // The address limit comes first, so a refused address evicts nobody. With the defaults, a
    // fifth handshake from one address is cancelled outright; a seventeenth overall takes the slot
    // of the oldest silent peer, or is cancelled when all sixteen have said hello. Session and
    // pairing handshakes count together.
    if (fromAddress >= config_.maxHandshakesPerAddress ||
        (handshaking_.size() >= config_.maxHandshakes && !evictOldestSilent())) {
        connection->cancel();
        return;
    }
    auto peer = PeerConnection::make(std::move(connection));
    std::weak_ptr<HostServer> weakSelf = weak_from_this();
    std::weak_ptr<PeerConnection> weakPeer = peer;
    // Closed follows from the cancel and removes the entry.
    auto cutUnless = [weakSelf, weakPeer](bool helloIsEnough) {
        auto self = weakSelf.lock();
        auto p = weakPeer.lock();
        if (!self || !p) return;
        auto it = self->handshaking_.find(p.get());
        if (it == self->handshaking_.end() || it->second.peer != p) return;
        if (helloIsEnough && it->second.hello) return;
        p->cancel();
    };
    // Neither timer is cancelled when the handshake ends. The entry is gone by then, so cutUnless
    // finds nothing and leaves the ready connection alone.
    executor_.after(config_.helloTimeout, [cutUnless] { cutUnless(true); });
    executor_.after(config_.handshakeTimeout, [cutUnless] { cutUnless(false); });
    // Entered before peer->start(), so that the hello handler and the first event find the entry.
    handshaking_[peer.get()] = Handshake{peer, pairing, false, ++acceptedCount_, address};
    peer->connection().setHelloHandler([weakSelf, weakPeer] {
        auto self = weakSelf.lock();
        auto p = weakPeer.lock();
        if (!self || !p) return;
        auto it = self->handshaking_.find(p.get());
        if (it != self->handshaking_.end() && it->second.peer == p) it->second.hello = true;
    });
    peer->onEvent = [weakSelf, weakPeer, pairing](const PeerConnection::Event& event) {
        auto self = weakSelf.lock();
        auto p = weakPeer.lock();
        if (self && p) self->handlePeerEvent(p, pairing, event);
    };
    peer->start();
}

void HostServer::handlePeerEvent(const std::shared_ptr<PeerConnection>& peer, bool pairing,
                                 const PeerConnection::Event& event) {
    using Type = PeerConnection::Event::Type;
    // Ready and closed both end the handshake and free the slot; a message does neither.
    if (event.type == Type::message) return;
    // Keep ourselves alive: the callbacks below may restart listeners or drop the server's owner.
    auto keep = shared_from_this();
    handshaking_.erase(peer.get());
    if (event.type == Type::ready) {
        const PeerHandler& handler = pairing ? onPairingClient : onClient;
        if (handler) handler(peer);
        return;
    }
    if (pairing) {
        if (showsWrongCode(event.error) && onPairingAttemptFailed) onPairingAttemptFailed();
    } else if (event.error && event.error->isTLS()) {
        // An old secret or a foreign identity word alike.
        logWrongKey(peer->remoteEndpoint());
    }
}

void HostServer::logWrongKey(const Endpoint& remote) {
    // One line per address and interval; the ones it stands for are counted in the next.
    auto [window, opened] = wrongKeyWindows_.try_emplace(remote.host);
    if (!opened) {
        ++window->second.unlogged;
        window->second.last = remote;
        return;
    }
    hostLog().notice(kWrongKeyLine + remote.description() + ")");
    std::weak_ptr<HostServer> weakSelf = weak_from_this();
    executor_.after(config_.wrongKeyLogInterval, [weakSelf, address = remote.host] {
        if (auto self = weakSelf.lock()) self->closeWrongKeyWindow(address);
    });
}

void HostServer::closeWrongKeyWindow(const std::string& address) {
    auto it = wrongKeyWindows_.find(address);
    if (it == wrongKeyWindows_.end()) return;
    // A quiet interval ends the window, and the next failure is logged at once again. Otherwise
    // the count restarts at zero and the window runs for another interval, so the map keeps only
    // addresses with recent failures.
    if (it->second.unlogged == 0) {
        wrongKeyWindows_.erase(it);
        return;
    }
    const int count = it->second.unlogged;
    const Endpoint last = it->second.last;
    it->second.unlogged = 0;
    hostLog().notice(kWrongKeyLine + last.description() + "), " + std::to_string(count) +
                     (count == 1 ? " more attempt" : " more attempts") + " since the last report");
    std::weak_ptr<HostServer> weakSelf = weak_from_this();
    executor_.after(config_.wrongKeyLogInterval, [weakSelf, address] {
        if (auto self = weakSelf.lock()) self->closeWrongKeyWindow(address);
    });
}

void HostServer::advertise(Advertised& endpoint, std::uint16_t port) {
    if (!advertiser_) return;
    // A repeated ready report on the same port keeps the registration. After cancel there is none,
    // so a restart registers again even when the port is unchanged.
    if (endpoint.registration && endpoint.service.port == port) return;
    endpoint.registration.reset();
    endpoint.service.port = port;
    endpoint.registration = advertiser_->advertise(endpoint.service);
}

void HostServer::cancel(Advertised& endpoint) {
    // The registration goes first, so the service is no longer advertised when the listener
    // closes.
    endpoint.registration.reset();
    if (endpoint.listener) endpoint.listener->cancel();
    endpoint.listener.reset();
}

}  // namespace kestrune
