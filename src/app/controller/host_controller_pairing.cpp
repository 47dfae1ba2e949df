// Pairing: the window and the exchange, wired to the listener, the settings, the identity and the
// sessions.
#include "app/controller/host_controller.hpp"

namespace kestrune {

void HostController::makePairing() {
    std::weak_ptr<HostController> weak = weak_from_this();
    // Every hook holds the controller weakly: the window and the exchange run tasks of their own.
    auto with = [weak](auto f) {
        return [weak, f](auto&&... args) {
            if (auto self = weak.lock()) return f(*self, std::forward<decltype(args)>(args)...);
            using R = decltype(f(*weak.lock(), std::forward<decltype(args)>(args)...));
            if constexpr (!std::is_void_v<R>) return R{};
        };
    };
    PairingWindow::Hooks w;
    w.startPairing = with([](HostController& c, const std::string& code) {
        c.deps_.server->startPairing(code, c.identity_.hostID, c.hostName_);
    });
    w.stopPairing = with([](HostController& c) { c.deps_.server->stopPairing(); });
    w.pairingPort = with([](HostController& c) { return c.deps_.server->pairingPort(); });
    w.showCodePanel = with([](HostController& c) { c.deps_.codePanel->show(); });
    w.hideCodePanel = with([](HostController& c) { c.deps_.codePanel->close(); });
    w.closePairingPeers = with([](HostController& c) {
        if (c.pairingExchange_) c.pairingExchange_->closePairingPeers();
    });
    w.identity = with([](HostController& c) { return c.identity_; });
    w.hostName = with([](HostController& c) { return c.hostName_; });
    w.interfaces = with([](HostController& c) {
        return c.deps_.interfaces ? c.deps_.interfaces() : std::vector<LocalInterface>{};
    });
    w.tailscaleAddress = with([](HostController& c) { return c.tailscaleAddress(); });
    w.closeSessions = with([](HostController& c) {
        for (const auto& session : std::vector(c.sessions_)) session->close();
    });
    w.saveIdentity = with([](HostController& c, const HostIdentity& identity) {
        return c.deps_.saveIdentity && c.deps_.saveIdentity(identity);
    });
    w.setIdentity = with([](HostController& c, const HostIdentity& identity) {
        c.identity_ = identity;
        c.notify("identity");
    });
    w.setPairedDeviceCount = with([](HostController& c, int count) { c.setPairedDeviceCount(count); });
    w.restartServer = with([](HostController& c, const HostIdentity& identity) {
        c.deps_.server->start(identity, c.hostName_);
    });
    w.makeCode =
        deps_.makePairingCode ? deps_.makePairingCode : std::function<std::string()>(randomPairingCode);
    pairingWindow_ = PairingWindow::create(main_, std::move(w));
    pairingWindow_->onChange = with([](HostController& c) { c.notify("pairingWindow"); });

    PairingExchange::Hooks x;
    x.isWindowOpen = with([](HostController& c) { return c.pairingWindow_->isOpen(); });
    x.closePairing = with([](HostController& c) { c.pairingWindow_->closePairing(); });
    x.identity = with([](HostController& c) { return c.identity_; });
    x.hostName = with([](HostController& c) { return c.hostName_; });
    x.pairingCompleted =
        with([](HostController& c) { c.setPairedDeviceCount(c.settings_.pairedDeviceCount + 1); });
    pairingExchange_ = PairingExchange::create(main_, std::move(x), deps_.confirmation);
    pairingExchange_->onChange = with([](HostController& c) { c.notify("pendingPairing"); });
}

void HostController::openPairingWindow(const WindowRequest& request) {
    pairingWindow_->openPairingWindow(request.duration, request.untilClosed, request.resetAttempts,
                                      request.showCodePanel);
}

void HostController::closePairing() {
    pairingWindow_->closePairing();
}

void HostController::forgetAllDevices() {
    pairingWindow_->forgetAllDevices();
}

void HostController::resolvePendingDecision(bool allow) {
    pairingExchange_->resolvePendingDecision(allow);
}

std::optional<PairingInvite> HostController::pairingInvite() const {
    return pairingWindow_ ? pairingWindow_->pairingInvite() : std::nullopt;
}

const std::optional<std::string>& HostController::pairingCode() const {
    static const std::optional<std::string> none;
    return pairingWindow_ ? pairingWindow_->pairingCode() : none;
}

const std::optional<WallClock::time_point>& HostController::pairingEndsAt() const {
    static const std::optional<WallClock::time_point> none;
    return pairingWindow_ ? pairingWindow_->pairingEndsAt() : none;
}

const std::optional<PendingPairing>& HostController::pendingPairing() const {
    static const std::optional<PendingPairing> none;
    return pairingExchange_ ? pairingExchange_->pendingPairing() : none;
}

}  // namespace kestrune
