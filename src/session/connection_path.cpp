#include "session/connection_path.hpp"

#include "remote/ip_address.hpp"
#include "remote/network_info.hpp"

namespace kestrune {

std::optional<ConnectionPath> connectionPathOf(const Connection& connection, NetSource& source) {
    const auto local = connection.localEndpoint();
    if (!local) return std::nullopt;
    const auto address = parseHostAddress(local->host);
    if (!address) return std::nullopt;
    // The interface that holds our end carries the traffic: a WireGuard peer with a 10.x address
    // arrives on wg0, which the classifier calls a tunnel.
    const auto kind = kindOfLocalAddress(source.interfaces(), *address);
    if (!kind) return std::nullopt;
    return ConnectionPath{*kind, connection.remoteEndpoint().host};
}

}  // namespace kestrune
