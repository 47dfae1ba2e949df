// Sessions: acceptance, the hello rule, closing, and the services each session gets.
#include "app/controller/host_controller.hpp"
#include "base/date.hpp"

namespace kestrune {

void HostController::acceptSession(std::shared_ptr<PeerConnection> peer) {
    auto session = deps_.makeSession(std::move(peer), makeServices());
    if (!session) return;
    sessions_.push_back(session);
    notify("sessions");
    std::weak_ptr<HostController> weak = weak_from_this();
    std::weak_ptr<ControllerSession> weakSession = session;
    session->onHello = [weak, weakSession](const std::string& name, bool quick) {
        auto self = weak.lock();
        auto s = weakSession.lock();
        if (self && s) self->sessionSaidHello(s, name, quick);
    };
    session->onClose = [weak, weakSession] {
        auto self = weak.lock();
        auto s = weakSession.lock();
        if (self && s) self->sessionClosed(s);
    };
}

void HostController::sessionSaidHello(const std::shared_ptr<ControllerSession>& session,
                                      const std::string& name, bool isQuickAction) {
    if (isQuickAction) return;
    if (client_ && client_ != session) {
        // The client goes first, so the displaced session's close (now or later) is not the
        // client's; the name changes with the new client below, so no view sees one without the other.
        auto previous = std::move(client_);
        client_ = nullptr;
        previous->replace(name);
    }
    session->setPrimary(true);
    client_ = session;
    connectedDeviceName_ = name;
    notify("client");
    notify("connectedDeviceName");
}

void HostController::sessionClosed(const std::shared_ptr<ControllerSession>& session) {
    std::erase(sessions_, session);
    notify("sessions");
    if (client_ != session) return;
    client_ = nullptr;
    notify("client");
    assign(connectedDeviceName_, std::optional<std::string>{}, "connectedDeviceName");
}

HostServices HostController::makeServices() {
    HostServices services = deps_.services;
    if (deps_.makeSystemControls) services.systemControls = deps_.makeSystemControls();
    std::weak_ptr<HostController> weak = weak_from_this();
    Executor* main = &main_;
    services.hostInfo = [weak, status = deps_.status] {
        if (auto self = weak.lock()) return self->hostInfo();
        HostInfo placeholder;
        placeholder.protocolVersion = 0;
        placeholder.model = status->model();
        return placeholder;
    };
    services.allowsScreenSharing = [weak] {
        auto self = weak.lock();
        return self && self->settings_.allowsScreenSharing;
    };
    services.status = [weak, main] {
        if (auto self = weak.lock()) return self->status();
        MacStatus placeholder;
        placeholder.date = Date::fromWallClock(main->wallNow());
        return placeholder;
    };
    services.sharesClipboard = [weak] {
        auto self = weak.lock();
        return self && self->settings_.sharesClipboard;
    };
    services.allowsUnlock = [weak] {
        auto self = weak.lock();
        return self && self->settings_.allowsUnlock;
    };
    services.setRemoteAccess = [weak](bool allows) {
        if (auto self = weak.lock()) self->setRemoteAccess(allows);
    };
    services.canControl = [weak] {
        auto self = weak.lock();
        return self && self->permissions_.granted().count(Permission::accessibility) > 0;
    };
    return services;
}

HostInfo HostController::hostInfo() {
    HostInfo info;
    info.hostID = identity_.hostID;
    info.name = hostName_;
    info.protocolVersion = kProtocolVersion;
    info.canControl = permissions_.granted().count(Permission::accessibility) > 0;
    info.canCaptureScreen =
        permissions_.granted().count(Permission::screenRecording) > 0 && settings_.allowsScreenSharing;
    info.model = deps_.status->model();
    info.capabilities = deps_.status->capabilities();
    info.addresses = sharedAddresses();
    info.remoteAccess = remoteAccessInfo();
    return info;
}

MacStatus HostController::status() {
    MacStatus status;
    if (const auto battery = deps_.status->battery()) {
        status.battery = battery->level;
        status.isCharging = battery->isCharging;
    }
    status.cpu = deps_.status->sampleCPU();
    status.memory = deps_.status->memoryUsage();
    status.frontmostApp = deps_.status->frontmostAppName();
    status.nowPlaying = deps_.status->nowPlaying();
    status.date = Date::fromWallClock(main_.wallNow());
    return status;
}

}  // namespace kestrune
