#include "app/controller/host_controller.hpp"

#include "app/update_checker.hpp"
#include "base/logger.hpp"

namespace kestrune {

std::shared_ptr<HostController> HostController::create(HostDeps deps) {
    return std::make_shared<HostController>(std::move(deps));
}

HostController::HostController(HostDeps deps)
    : deps_(std::move(deps)), main_(*deps_.main), permissions_(*deps_.permissions) {}

void HostController::notify(std::string_view field) {
    if (auto handler = onFieldChange) handler(field);
}

void HostController::start() {
    if (started_) return;
    started_ = true;
    // 1. Initial values; the services were made by the composition in the controller's field order.
    isInApplicationsFolder_ = deps_.detectApplicationsFolder && deps_.detectApplicationsFolder();
    // 3, 4.
    identity_ = deps_.loadIdentity();
    hostName_ = deps_.hostName ? deps_.hostName() : std::string("Mac");
    if (hostName_.empty()) hostName_ = "Mac";
    // 5. Stored directly: no side effects at start-up.
    settings_ = HostSettings::read(*deps_.settings);
    makePairing();
    // 6, 7.
    applyKeepAwake();
    tailscaleAddress_ = deps_.tailscaleAddress ? deps_.tailscaleAddress() : std::nullopt;
    // 8.
    wireServer();
    wireServices();
    std::weak_ptr<HostController> weak = weak_from_this();
    deps_.portMapper->onChange = [weak](const PortMappingState& state) {
        if (auto self = weak.lock()) self->portMappingChanged(state);
    };
    deps_.server->onPortChange = [weak](std::uint16_t) {
        if (auto self = weak.lock()) self->serverPortChanged();
    };
    deps_.server->onPairingPortChange = [weak] {
        if (auto self = weak.lock()) self->pairingWindow_->pairingPortChanged();  // the invite recomputes
    };
    // 9 to 13.
    deps_.server->start(identity_, hostName_);
    refreshPermissions();
    deps_.loginItem->setUpOnce();
    loop_ = PollLoop::create(main_, std::weak_ptr<PollDuties>(shared_from_this()));
    loop_->onTick = [this](std::int64_t) { notify("tick"); };
    loop_->start();
    notify("pollTask");
    observeActivation();
    // 14.
    if (settings_.pairedDeviceCount == 0) openPairingWindow({kFirstPairingWindow, false, true, false});
}

void HostController::wireServer() {
    std::weak_ptr<HostController> weak = weak_from_this();
    deps_.server->onClient = [weak](std::shared_ptr<PeerConnection> peer) {
        if (auto self = weak.lock()) self->acceptSession(std::move(peer));
    };
    deps_.server->onPairingClient = [weak](std::shared_ptr<PeerConnection> peer) {
        if (auto self = weak.lock()) {
            self->pairingExchange_->acceptPairingPeer(std::move(peer));
        } else if (peer) {
            peer->cancel();
        }
    };
    deps_.server->onPairingAttemptFailed = [weak] {
        if (auto self = weak.lock()) self->pairingWindow_->pairingAttemptFailed();
    };
}

void HostController::wireServices() {
    std::weak_ptr<HostController> weak = weak_from_this();
    auto& s = deps_.services;
    if (s.layoutReader)
        s.layoutReader->onChange = [weak](const KeyboardLayoutInfo& layout) {
            auto self = weak.lock();
            if (self && self->client_) self->client_->sendKeyboardLayout(layout);
        };
    if (s.apps)
        s.apps->onChange = [weak] {
            auto self = weak.lock();
            if (!self) return;
            auto client = self->client_;
            if (client && client->isPrimary() && client->watchesApps()) client->sendApps(false);
        };
    if (s.appMonitor)
        s.appMonitor->onChange = [weak](const ActiveApp& app) {
            auto self = weak.lock();
            if (!self || !self->client_) return;
            auto client = self->client_;  // a send may close it
            client->sendActiveApp(app);
            client->recheckFollowedWindow();
        };
    if (s.audio)
        s.audio->onChange = [weak] {
            auto self = weak.lock();
            if (self && self->client_) self->client_->sendHostStateIfChanged();
        };
}

// The desktop's app activation is a change of the frontmost app (the active window's owner).
void HostController::observeActivation() {
    auto monitor = deps_.services.appMonitor;
    if (!monitor) return;
    std::weak_ptr<HostController> weak = weak_from_this();
    monitor->onChange = [weak, wired = monitor->onChange](const ActiveApp& app) {
        if (wired) wired(app);
        if (auto self = weak.lock()) self->refreshPermissions();
    };
    activationObserver_ = true;
    notify("activationObserver");
}

void HostController::refreshPermissions() {
    const PermissionSet asked = permissions_.asked();
    const auto change = permissions_.refresh();
    if (!change) return;
    notify("grantedPermissions");
    if (permissions_.asked() != asked) notify("askedPermissions");
    if (auto client = client_) tellClient(*change, *client);
}

void HostController::openPermissionSettings(Permission permission) {
    permissions_.openSettings(permission);
    notify("askedPermissions");  // also when it was asked for already
    deps_.permissionGuide->show();
}

void HostController::requestPermission(Permission permission) {
    permissions_.request(permission);
    notify("askedPermissions");
    refreshPermissions();
    deps_.permissionGuide->show();
}

int HostController::attentionCount() const {
    return kestrune::attentionCount(permissions_.granted(), settings_.pairedDeviceCount);
}

void HostController::tickClient() {
    if (auto client = client_) client->tick();
}

void HostController::refreshTailscaleAddress() {
    if (deps_.tailscaleAddress) assign(tailscaleAddress_, deps_.tailscaleAddress(), "tailscaleAddress");
}

void HostController::refreshSharedAddresses(bool) {}

void HostController::updateKeepAwake() {
    deps_.keepAwake->update();
    assign(isPluggedIn_, deps_.keepAwake->isPluggedIn(), "isPluggedIn");
}

void HostController::checkForUpdateIfDue() {
    if (deps_.updates) deps_.updates->checkIfDue();
}

void HostController::sampleCPU() {
    deps_.status->sampleCPU();
}

void HostController::applyRemoteAccess() {
    if (!settings_.allowsRemoteAccess) {
        deps_.portMapper->stop();
        return;
    }
    if (const auto port = deps_.server->port(); port != 0) deps_.portMapper->start(port);
}

void HostController::portMappingChanged(const PortMappingState& state) {
    assign(remoteAccessState_, state, "remoteAccessState");
    assign(ipv6Reachability_, deps_.portMapper->ipv6(), "ipv6Reachability");
    if (auto client = client_) client->sendWelcome();
}

void HostController::serverPortChanged() {
    applyRemoteAccess();
}

std::vector<HostAddress> HostController::sharedAddresses() const {
    return {};
}

RemoteAccessInfo HostController::remoteAccessInfo() const {
    RemoteAccessInfo info;
    info.isOn = settings_.allowsRemoteAccess;
    info.status = info.isOn ? RemoteAccessStatus::working : RemoteAccessStatus::off;
    info.port = deps_.server->port();
    info.hasTailscale = tailscaleAddress_.has_value();
    return info;
}

}  // namespace kestrune
