#include "remote/local_network_probe.hpp"

namespace kestrune {

std::shared_ptr<LocalNetworkProbe> LocalNetworkProbe::create(Executor& main, TcpSelfConnector& connector,
                                                             InterfaceList interfaces) {
    return std::shared_ptr<LocalNetworkProbe>(new LocalNetworkProbe(main, connector, std::move(interfaces)));
}

std::optional<std::string> LocalNetworkProbe::target() const {
    // A VPN or carrier-grade address would test the tunnel, not the LAN.
    for (const auto& entry : interfaces_()) {
        if (!isVPNOrCarrierGrade(entry)) return entry.address;
    }
    return std::nullopt;
}

std::function<void(std::function<void(LocalNetworkProbe&)>)> LocalNetworkProbe::hopper() {
    // Handlers may outlive a run (and a fake may call them late): they hold the probe weakly.
    return [&main = main_, weak = weak_from_this()](std::function<void(LocalNetworkProbe&)> step) {
        main.post([weak, step = std::move(step)] {
            if (auto self = weak.lock()) step(*self);
        });
    };
}

void LocalNetworkProbe::run(bool force) {
    if (listener_) return;
    const auto now = main_.now();
    if (!force && lastRun_ && now - *lastRun_ <= kThrottle) return;

    const auto address = target();
    if (!address) {
        state_ = State::unknown;
        return;
    }
    auto listener = connector_.makeListener();
    if (!listener) {
        state_ = State::unknown;
        return;
    }
    lastRun_ = now;
    const auto n = ++run_;
    listener_ = std::move(listener);
    listener_->onNewConnection = [hop = hopper(), n] {
        hop([n](LocalNetworkProbe& p) { p.acceptIncoming(n); });
    };
    listener_->onStateChange = [hop = hopper(), n, target = *address](ProbeListener::State s) {
        hop([s, n, target](LocalNetworkProbe& p) { p.listenerStateChanged(s, n, target); });
    };
    listener_->start();
    // Nothing cancels the timeout: a run that finished earlier makes it a no-op.
    main_.after(kTimeout, [weak = weak_from_this(), n] {
        if (auto self = weak.lock()) self->timeout(n);
    });
}

void LocalNetworkProbe::acceptIncoming(std::int64_t n) {
    finish(n, State::allowed);
}

void LocalNetworkProbe::listenerStateChanged(ProbeListener::State listenerState, std::int64_t n,
                                             const std::string& target) {
    if (n != run_ || !listener_) return;
    switch (listenerState) {
        case ProbeListener::State::failed:
            finish(n, State::unknown);
            return;
        case ProbeListener::State::ready: {
            const auto port = listener_->port();
            if (!port) {
                finish(n, State::unknown);
                return;
            }
            if (outgoing_) outgoing_->cancel();
            outgoing_ = connector_.makeConnection(target, *port);
            if (!outgoing_) return;  // left to the timeout, like a connection that never connects
            outgoing_->onStateChange = [hop = hopper(), n](ProbeConnection::State s) {
                hop([s, n](LocalNetworkProbe& p) { p.outgoingStateChanged(s, n); });
            };
            outgoing_->start();
            return;
        }
        default:
            return;
    }
}

void LocalNetworkProbe::outgoingStateChanged(ProbeConnection::State connectionState, std::int64_t n) {
    // Only a held-back connection can tell a denial; a failed one is left to the timeout.
    if (connectionState == ProbeConnection::State::waiting) checkDenied(n);
}

void LocalNetworkProbe::checkDenied(std::int64_t n) {
    if (outgoing_ && outgoing_->localNetworkDenied()) finish(n, State::denied);
}

void LocalNetworkProbe::timeout(std::int64_t n) {
    finish(n, State::denied);
}

void LocalNetworkProbe::finish(std::int64_t n, State result) {
    if (n != run_ || !listener_) return;
    if (outgoing_) {
        outgoing_->cancel();
        outgoing_.reset();
    }
    listener_->cancel();
    listener_.reset();
    state_ = result;
}

const char* toString(LocalNetworkProbe::State state) {
    switch (state) {
        case LocalNetworkProbe::State::unknown:
            return "unknown";
        case LocalNetworkProbe::State::allowed:
            return "allowed";
        case LocalNetworkProbe::State::denied:
            return "denied";
    }
    return "unknown";
}

}  // namespace kestrune
