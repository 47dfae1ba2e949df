#pragma once
// Where the phone can reach the host and how remote access stands, computed from the controller's
// values. Pure functions: the caller reads the interfaces and hands everything in.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/host_info.hpp"
#include "protocol/host_records.hpp"
#include "remote/local_interface.hpp"
#include "remote/port_mapping_state.hpp"

namespace kestrune {

struct RemoteAccessInputs {
    bool allowsRemoteAccess = false;
    std::uint16_t serverPort = 0;            // 0 until the session listener is ready
    std::vector<LocalInterface> interfaces;  // LocalInterface::all, in its order
    PortMappingState remoteAccessState;
    IPv6Reachability ipv6Reachability;
    std::optional<std::string> tailscaleAddress;
};

// Every interface address (vpn for a VPN-kind interface or a carrier-grade address, else lan), then
// the mapped address, then the IPv6 address while remote access is allowed; empty without a port.
std::vector<HostAddress> sharedAddresses(const RemoteAccessInputs& inputs);

// The summary the phone is told in welcome; port is always present.
RemoteAccessInfo remoteAccessInfo(const RemoteAccessInputs& inputs);

// Tailscale, or remote access allowed with a mapping that works or an IPv6 pinhole that is open.
// An unconfirmed IPv6 address is shared but does not count.
bool isReachableAwayFromHome(const RemoteAccessInputs& inputs);

}  // namespace kestrune
