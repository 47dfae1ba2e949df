#include "remote/port_mapping_state.hpp"

#include "remote/ip_address.hpp"

namespace kestrune {

std::string PortMappingState::message() const {
    switch (kind) {
        case Case::ready:
            return "Reachable at " + externalAddress + ":" + std::to_string(port);
        case Case::noPublicAddress:
            return "Your internet provider shares one address between many homes, so no router setting can "
                   "make "
                   "this Mac reachable. Use Tailscale instead: it works without this switch.";
        case Case::needsManualForward:
            return "Your router has UPnP and NAT-PMP turned off. Turn on UPnP in the router, or forward TCP "
                   "port " +
                   std::to_string(port) + " to this Mac (" + localAddress + "). Your iPhone will use " +
                   externalAddress + ".";
        case Case::off:
            return "Off";
        case Case::working:
            return "Setting up your router\u2026";
        case Case::routerRefused:
            return "Your router didn't allow it. Turn on UPnP or NAT-PMP in the router's settings, or use a "
                   "VPN.";
        case Case::noRouter:
            return "No router found on this network.";
    }
    return {};
}

std::string checkedAddressText(std::string_view text) {
    if (const auto v4 = strictIPv4(text)) return formatIPv4(*v4);
    if (const auto v6 = strictIPv6(text)) return formatIPv6(*v6);
    return {};
}

bool isPublicIPv4(std::uint32_t a) {
    const bool implausible = (a >> 24) == 0 || isLoopbackIPv4(a) || isLinkLocalIPv4(a) ||
                             (a >> 8) == 0xC00000 || (a >> 28) == 0xE || (a >> 28) == 0xF;
    return !implausible && !isPrivateIPv4(a) && !isCarrierGradeIPv4(a);
}

PortMappingState PortMappingState::fromMapping(std::string_view address, std::uint16_t port,
                                               std::string method) {
    const auto text = checkedAddressText(address);
    if (text.empty()) return noPublicAddress({});
    if (const auto v4 = strictIPv4(text); v4 && !isPublicIPv4(*v4)) return noPublicAddress(text);
    return ready(text, port, std::move(method));
}

}  // namespace kestrune
