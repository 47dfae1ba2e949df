#pragma once
// Interface records from text, for the scripted network of the shared fakes.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "fakes/fake_hop_prober.hpp"
#include "fakes/fake_net_source.hpp"
#include "remote/ip_address.hpp"

namespace kestrune::testing {

// One interface address from text; the netmask is left out when empty.
inline RawInterface rawInterface(std::string name, InterfaceKind kind, const std::string& address,
                                 const std::string& netmask = "", bool up = true) {
    RawInterface raw;
    raw.name = std::move(name);
    raw.kind = kind;
    raw.up = up;
    raw.loopback = kind == InterfaceKind::loopback;
    if (const auto v4 = strictIPv4(address)) {
        raw.family = AddressFamily::ipv4;
        raw.address = {};
        const auto mapped = ipv4Mapped(*v4);
        std::copy(mapped.begin() + 12, mapped.end(), raw.address.begin());
        if (const auto mask = strictIPv4(netmask)) {
            RawInterface::Bytes bytes{};
            const auto m = ipv4Mapped(*mask);
            std::copy(m.begin() + 12, m.end(), bytes.begin());
            raw.netmask = bytes;
        }
    } else {
        raw.family = AddressFamily::ipv6;
        raw.address = strictIPv6(address).value();
        if (!netmask.empty()) raw.netmask = strictIPv6(netmask).value();
    }
    return raw;
}

}  // namespace kestrune::testing
