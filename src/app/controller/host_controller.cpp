/*
 * Ties the host's services, its server and remote access to the one current client session,
 * client_, which may be empty at any time. start() loads the state, installs the callbacks and
 * only then starts the server and the poll loop, because the callbacks use objects made in the
 * earlier steps. Events then arrive through those callbacks, which hold the controller weakly, and
 * are passed on to the client. State changes are announced by field name through notify().
 */
#include "app/controller/host_controller.hpp"

#include "app/update_checker.hpp"
#include "base/logger.hpp"

namespace kestrune {

// A shared pointer must own the controller before start() runs: the weak pointers in its callbacks
// come from weak_from_this(), and shared_from_this() throws without an owner.
std::shared_ptr<HostController> HostController::create(HostDeps deps) {
    return std::make_shared<HostController>(std::move(deps));
}

// The references are taken from deps_, since the parameter has already been moved from. Both main
// and permissions must be set.
HostController::HostController(HostDeps deps)
    : deps_(std::move(deps)), main_(*deps_.main), permissions_(*deps_.permissions) {}

// Calls a copy of the handler, so the handler may replace or clear onFieldChange while it runs.
void HostController::notify(std::string_view field) {
    if (auto handler = onFieldChange) handler(field);
}

// Only the first call does anything; a second one would wrap the app monitor's handler again and
// start another loop.
void HostController::start() {
    if (started_) return;
    started_ = true;
    // 1. Initial values; the services were made by the composition in the controller's field order.
    isInApplicationsFolder_ = deps_.detectApplicationsFolder && deps_.detectApplicationsFolder();
    // 2. The pairing window and exchange beside the services.
    makePairing();
    // 3, 4.
    identity_ = deps_.loadIdentity();
    // "Mac" stands in both when there is no name function and when it returns an empty name.
    hostName_ = deps_.hostName ? deps_.hostName() : std::string("Mac");
    if (hostName_.empty()) hostName_ = "Mac";
    // 5. Stored directly: no side effects at start-up.
    settings_ = HostSettings::read(*deps_.settings);
    // 6, 7.
    applyKeepAwake();
    // Comes after identity, name and settings, which the functions given to remote access read,
    // and before the server starts, as its port callback uses remote_.
    makeRemoteAccess();  // reads the Tailscale address
    // 8.
    wireServer();
    wireServices();
    // The controller holds the server through deps_, so a strong pointer in the server's callbacks
    // would keep both alive forever.
    std::weak_ptr<HostController> weak = weak_from_this();
    deps_.server->onPortChange = [weak](std::uint16_t) {
        if (auto self = weak.lock()) self->remote_->serverPortChanged();
    };
    deps_.server->onPairingPortChange = [weak] {
        if (auto self = weak.lock()) self->pairingWindow_->pairingPortChanged();  // the invite recomputes
    };
    // 9 to 13.
    deps_.server->start(identity_, hostName_);
    refreshPermissions();
    deps_.loginItem->setUpOnce();
    // The loop gets its duties as a weak pointer too, so it does not keep the controller alive.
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
            // With the controller gone nobody can take the pairing peer, so it is cancelled and
            // not left open.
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
    // Every service here is optional; one that is absent simply gets no handler.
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
            // The app list goes only to a primary session that watches apps. The local copy of
            // client_ keeps the session alive through the calls, even if one of them clears the
            // member.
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
    // Takes over the handler that wireServices() installed and calls it first, so this must run
    // after it. Assigning a plain new handler would stop the client from hearing about app
    // changes.
    monitor->onChange = [weak, wired = monitor->onChange](const ActiveApp& app) {
        if (wired) wired(app);
        if (auto self = weak.lock()) self->refreshPermissions();
    };
    activationObserver_ = true;
    notify("activationObserver");
}

void HostController::refreshPermissions() {
    // Remembered before refresh(), which may alter the asked set as well; comparing afterwards
    // tells whether that field must be announced too.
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
    // Announced here because refreshPermissions() takes its snapshot after the request and so
    // would not see this change. The refresh then picks up a permission that was granted at once.
    notify("askedPermissions");
    refreshPermissions();
    deps_.permissionGuide->show();
}

int HostController::attentionCount() const {
    // The namespace is needed: inside the class the plain name finds this member, which takes no
    // arguments.
    return kestrune::attentionCount(permissions_.granted(), settings_.pairedDeviceCount);
}

void HostController::tickClient() {
    if (auto client = client_) client->tick();
}

// This, refreshSharedAddresses() and applyRemoteAccess() need the remote_ that start() makes; the
// getters further down also work before it.
void HostController::refreshTailscaleAddress() {
    remote_->refreshTailscaleAddress();
}

void HostController::refreshSharedAddresses(bool force) {
    remote_->refreshSharedAddresses(force);
}

void HostController::updateKeepAwake() {
    deps_.keepAwake->update();
    // Read after update(), so that the field follows the state just refreshed.
    assign(isPluggedIn_, deps_.keepAwake->isPluggedIn(), "isPluggedIn");
}

void HostController::checkForUpdateIfDue() {
    if (deps_.updates) deps_.updates->checkIfDue();
}

void HostController::sampleCPU() {
    deps_.status->sampleCPU();
}

// Remote access asks for these values through functions, so each call sees the current setting,
// port and name. Once the controller is gone they answer false, 0 or an empty string.
void HostController::makeRemoteAccess() {
    std::weak_ptr<HostController> weak = weak_from_this();
    RemoteAccessOwner owner;
    owner.allowsRemoteAccess = [weak] {
        auto self = weak.lock();
        return self && self->settings_.allowsRemoteAccess;
    };
    owner.serverPort = [weak]() -> std::uint16_t {
        auto self = weak.lock();
        return self ? self->deps_.server->port() : 0;
    };
    owner.hostID = [weak] {
        auto self = weak.lock();
        return self ? self->identity_.hostID : std::string();
    };
    owner.hostName = [weak] {
        auto self = weak.lock();
        return self ? self->hostName_ : std::string();
    };
    remote_ = deps_.makeRemoteAccess(std::move(owner));
    remote_->onWelcome = [weak] {
        auto self = weak.lock();
        // The pointer is empty when either the controller or the client is gone, and then no
        // welcome is sent.
        if (auto client = self ? self->client_ : nullptr) client->sendWelcome();
    };
    remote_->onChange = [weak] {
        if (auto self = weak.lock()) self->notify("remoteAccess");
    };
}

void HostController::applyRemoteAccess() {
    remote_->applyRemoteAccess();
}

std::vector<HostAddress> HostController::sharedAddresses() const {
    return remote_ ? remote_->sharedAddresses() : std::vector<HostAddress>{};
}

RemoteAccessInfo HostController::remoteAccessInfo() const {
    return remote_ ? remote_->remoteAccessInfo() : RemoteAccessInfo{};
}

// Without remote access there is nothing to shut down, so done runs at once, before this returns;
// a caller waiting for it is not left hanging.
void HostController::releaseRemoteAccess(std::function<void()> done) {
    if (!remote_) {
        if (done) done();
        return;
    }
    remote_->terminate(std::move(done));
}

}  // namespace kestrune
