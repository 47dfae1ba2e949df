#include "app/controller/live_ports.hpp"

#include "base/logger.hpp"

namespace kestrune {

LiveServer::LiveServer(std::shared_ptr<HostServer> server) : server_(std::move(server)) {
    // The server calls back through these members; the controller sets them later.
    server_->onClient = [this](std::shared_ptr<PeerConnection> peer) {
        if (auto h = onClient) h(std::move(peer));
    };
    server_->onPairingClient = [this](std::shared_ptr<PeerConnection> peer) {
        if (auto h = onPairingClient) h(std::move(peer));
    };
    server_->onPairingAttemptFailed = [this] {
        if (auto h = onPairingAttemptFailed) h();
    };
    server_->onPortChange = [this](std::uint16_t port) {
        if (auto h = onPortChange) h(port);
    };
    server_->onPairingPortChange = [this] {
        if (auto h = onPairingPortChange) h();
    };
}

void LiveServer::start(const HostIdentity& identity, const std::string& hostName) {
    server_->start(identity.hostID, identity.secret, hostName);
}

LiveRemoteAccess::LiveRemoteAccess(std::shared_ptr<RemoteAccess> remote) : remote_(std::move(remote)) {
    // The driver calls back through these members; the controller sets them later.
    remote_->onWelcome = [this] {
        if (auto h = onWelcome) h();
    };
    remote_->onChange = [this] {
        if (auto h = onChange) h();
    };
}

RemoteAccessInfo NoRemoteAccess::remoteAccessInfo() const {
    RemoteAccessInfo info;
    info.isOn = owner_.allowsRemoteAccess();
    info.status = info.isOn ? RemoteAccessStatus::noRouter : RemoteAccessStatus::off;
    if (const auto port = owner_.serverPort(); port != 0) info.port = port;
    return info;
}

void NoRemoteAccess::applyRemoteAccess() {
    if (owner_.allowsRemoteAccess()) hostLog().notice("Remote access is not available on this host");
}

LiveStatusSources::LiveStatusSources(std::shared_ptr<MacSystemInfo> info,
                                     std::shared_ptr<NowPlayingReader> nowPlaying,
                                     std::shared_ptr<Workspace> workspace)
    : info_(std::move(info)), nowPlaying_(std::move(nowPlaying)), workspace_(std::move(workspace)) {}

double LiveStatusSources::sampleCPU() {
    const double load = info_->cpuLoad();
    info_->refresh();
    return load;
}

std::optional<std::string> LiveStatusSources::frontmostAppName() {
    if (!workspace_) return std::nullopt;
    auto app = workspace_->frontmostApp();
    if (!app || app->name.empty()) return std::nullopt;
    return app->name;
}

std::optional<MacStatus::NowPlaying> LiveStatusSources::nowPlaying() {
    nowPlaying_->refresh();
    return nowPlaying_->cached();
}

}  // namespace kestrune
