#include "app/remote_access/remote_access.hpp"

#include "remote/cloud_host_record.hpp"
#include "remote/network_info.hpp"

namespace kestrune {

std::shared_ptr<RemoteAccess> RemoteAccess::create(Executor& main, NetSource& net, KeyValueStore& cloudStore,
                                                   std::shared_ptr<PortMapper> mapper,
                                                   RemoteAccessOwner owner) {
    auto self =
        std::make_shared<RemoteAccess>(Token{}, main, net, cloudStore, std::move(mapper), std::move(owner));
    self->mapper_->onChange = [weak = std::weak_ptr(self)](const PortMappingState& state) {
        if (auto s = weak.lock()) s->portMappingChanged(state);
    };
    return self;
}

RemoteAccess::RemoteAccess(Token, Executor& main, NetSource& net, KeyValueStore& cloudStore,
                           std::shared_ptr<PortMapper> mapper, RemoteAccessOwner owner)
    : main_(main),
      net_(net),
      cloudStore_(cloudStore),
      mapper_(std::move(mapper)),
      owner_(std::move(owner)),
      remoteAccessState_(mapper_->state()),
      ipv6Reachability_(mapper_->ipv6()),
      tailscaleAddress_(NetworkInfo::tailscaleAddress(net)) {}

RemoteAccessInputs RemoteAccess::inputs() const {
    return {owner_.allowsRemoteAccess(), owner_.serverPort(), LocalInterface::all(net_),
            remoteAccessState_,          ipv6Reachability_,   tailscaleAddress_};
}

std::vector<HostAddress> RemoteAccess::sharedAddresses() const {
    return kestrune::sharedAddresses(inputs());
}

RemoteAccessInfo RemoteAccess::remoteAccessInfo() const {
    return kestrune::remoteAccessInfo(inputs());
}

bool RemoteAccess::isReachableAwayFromHome() const {
    return kestrune::isReachableAwayFromHome(inputs());
}

void RemoteAccess::refreshSharedAddresses(bool force) {
    auto list = sharedAddresses();
    if (!force && list == lastSharedAddresses_) return;
    // Without a port (or an address) there is nothing to tell; the last list stays.
    if (list.empty()) return;
    const bool differs = list != lastSharedAddresses_;
    lastSharedAddresses_ = list;
    if (differs) changed();
    welcome();
    CloudHostRecord::publish(cloudStore_, owner_.hostID(), owner_.hostName(), lastSharedAddresses_,
                             main_.wallNow());
}

bool RemoteAccess::refreshTailscaleAddress() {
    auto address = NetworkInfo::tailscaleAddress(net_);
    if (address == tailscaleAddress_) return false;
    tailscaleAddress_ = std::move(address);
    changed();
    return true;
}

void RemoteAccess::portMappingChanged(const PortMappingState& state) {
    const bool differs = state != remoteAccessState_ || mapper_->ipv6() != ipv6Reachability_;
    remoteAccessState_ = state;
    ipv6Reachability_ = mapper_->ipv6();
    if (differs) changed();
    refreshSharedAddresses(true);
    // The status may have changed even when the list did not.
    welcome();
}

void RemoteAccess::serverPortChanged() {
    applyRemoteAccess();
    refreshSharedAddresses(true);
}

void RemoteAccess::applyRemoteAccess() {
    if (!owner_.allowsRemoteAccess()) {
        mapper_->stop();
        return;
    }
    // Without a port the listener's port change starts it.
    if (const auto port = owner_.serverPort(); port != 0) mapper_->start(port);
}

void RemoteAccess::terminate(std::function<void()> onReleased) {
    mapper_->terminate(std::move(onReleased));
}

void RemoteAccess::changed() {
    if (onChange) onChange();
}

void RemoteAccess::welcome() {
    if (onWelcome) onWelcome();
}

}  // namespace kestrune
