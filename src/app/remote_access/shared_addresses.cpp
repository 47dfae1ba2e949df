#include "app/remote_access/shared_addresses.hpp"

namespace kestrune {
namespace {

using State = PortMappingState::Case;
using V6 = IPv6Reachability::Case;
using Status = RemoteAccessInfo::Status;

bool sharesMappedAddress(const PortMappingState& state) {
    return state.kind == State::ready || state.kind == State::needsManualForward;
}

bool hasIPv6Address(const IPv6Reachability& ipv6) {
    return ipv6.kind == V6::open || ipv6.kind == V6::unconfirmed;
}

Status statusOf(const RemoteAccessInputs& in) {
    if (!in.allowsRemoteAccess) return Status::off;
    if (in.ipv6Reachability.kind == V6::open) return Status::ready;
    switch (in.remoteAccessState.kind) {
        case State::ready:
            return Status::ready;
        case State::noPublicAddress:
            return Status::notPossible;
        case State::needsManualForward:
            return Status::needsRouterSetting;
        case State::off:
        case State::working:
            return Status::working;
        case State::routerRefused:
            return Status::needsRouterSetting;
        case State::noRouter:
            return Status::noRouter;
    }
    return Status::working;
}

}  // namespace

std::vector<HostAddress> sharedAddresses(const RemoteAccessInputs& in) {
    if (in.serverPort == 0) return {};
    std::vector<HostAddress> out;
    for (const auto& entry : in.interfaces)
        out.push_back({entry.address, in.serverPort,
                       isVPNOrCarrierGrade(entry) ? HostAddress::Kind::vpn : HostAddress::Kind::lan});
    // Whatever the setting says: the mapper reports off once it is stopped.
    if (sharesMappedAddress(in.remoteAccessState))
        out.push_back(
            {in.remoteAccessState.externalAddress, in.remoteAccessState.port, HostAddress::Kind::internet});
    if (in.allowsRemoteAccess && hasIPv6Address(in.ipv6Reachability))
        out.push_back({in.ipv6Reachability.address, in.serverPort, HostAddress::Kind::internet});
    return out;
}

RemoteAccessInfo remoteAccessInfo(const RemoteAccessInputs& in) {
    RemoteAccessInfo info;
    info.isOn = in.allowsRemoteAccess;
    info.hasTailscale = in.tailscaleAddress.has_value();
    info.status = statusOf(in);
    if (info.status == Status::needsRouterSetting && in.remoteAccessState.kind == State::needsManualForward) {
        // The forward the user has to set up on the router.
        info.port = in.remoteAccessState.port;
        info.localAddress = in.remoteAccessState.localAddress;
        return info;
    }
    info.port = in.serverPort;
    for (const auto& entry : in.interfaces)
        if (!isVPNOrCarrierGrade(entry)) {
            info.localAddress = entry.address;
            break;
        }
    return info;
}

bool isReachableAwayFromHome(const RemoteAccessInputs& in) {
    if (in.tailscaleAddress) return true;
    return in.allowsRemoteAccess &&
           (in.remoteAccessState.kind == State::ready || in.ipv6Reachability.kind == V6::open);
}

}  // namespace kestrune
