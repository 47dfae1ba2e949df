#include "remote/local_interface.hpp"

#include "remote/ip_address.hpp"

namespace kestrune {

std::vector<LocalInterface> LocalInterface::filter(const std::vector<RawInterface>& interfaces) {
    std::vector<LocalInterface> out;
    for (const auto& raw : interfaces) {
        if (!raw.up || raw.loopback || raw.kind == InterfaceKind::loopback) continue;
        if (raw.family != AddressFamily::ipv4 || !raw.netmask) continue;
        if (raw.kind == InterfaceKind::bridge) continue;
        const auto address = ipv4FromBytes(raw.address.data());
        if (isLinkLocalIPv4(address)) continue;
        out.push_back({raw.name, formatIPv4(address), formatIPv4Bytes(raw.netmask->data()), raw.kind});
    }
    return out;
}

std::vector<LocalInterface> LocalInterface::all(NetSource& source) {
    return filter(source.interfaces());
}

bool isVPNOrCarrierGrade(const LocalInterface& entry) {
    if (isVPN(entry.kind)) return true;
    const auto address = strictIPv4(entry.address);
    return address && isCarrierGradeIPv4(*address);
}

}  // namespace kestrune
