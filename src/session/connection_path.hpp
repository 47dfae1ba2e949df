#pragma once
// The link a phone's connection runs over, for the local-network test: the kind of the interface
// that holds this computer's end, and the peer's address.
#include <optional>
#include <string>
#include <string_view>

#include "platform/net_source.hpp"
#include "session/transport.hpp"

namespace kestrune {

struct ConnectionPath {
    InterfaceKind kind = InterfaceKind::other;
    std::string remoteHost;
};

// None when the connection has no local end or no interface holds its address.
std::optional<ConnectionPath> connectionPathOf(const Connection& connection, NetSource& source);

}  // namespace kestrune
