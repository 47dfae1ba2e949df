#pragma once
// What the port mapper found out, as the user reads it, and whether the IPv6 router lets the session
// port through. Plain values: equal when case and payload are equal.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

struct PortMappingState {
    enum class Case { off, working, ready, noPublicAddress, needsManualForward, routerRefused, noRouter };

    Case kind = Case::off;
    // ready and needsManualForward: the address the phone uses; noPublicAddress: the address the
    // router reported, or empty.
    std::string externalAddress;
    std::uint16_t port = 0;    // ready, needsManualForward
    std::string method;        // ready: "NAT-PMP", "PCP" or "UPnP"
    std::string localAddress;  // needsManualForward

    static PortMappingState off() { return {}; }
    static PortMappingState working() { return {Case::working, {}, 0, {}, {}}; }
    static PortMappingState ready(std::string externalAddress, std::uint16_t port, std::string method) {
        return {Case::ready, std::move(externalAddress), port, std::move(method), {}};
    }
    static PortMappingState noPublicAddress(std::string reported) {
        return {Case::noPublicAddress, std::move(reported), 0, {}, {}};
    }
    static PortMappingState needsManualForward(std::string externalAddress, std::uint16_t port,
                                               std::string localAddress) {
        return {Case::needsManualForward, std::move(externalAddress), port, {}, std::move(localAddress)};
    }
    static PortMappingState routerRefused() { return {Case::routerRefused, {}, 0, {}, {}}; }
    static PortMappingState noRouter() { return {Case::noRouter, {}, 0, {}, {}}; }

    // The text shown to the user.
    std::string message() const;

    // The state of a mapping a router made. address is router text: anything that is not a strict
    // IPv4 or IPv6 address counts as empty, and an IPv4 address that cannot be reached from the
    // internet (private, carrier-grade, or one no router should report) counts as no public address.
    static PortMappingState fromMapping(std::string_view address, std::uint16_t port, std::string method);

    bool operator==(const PortMappingState&) const = default;
};

struct IPv6Reachability {
    enum class Case { unavailable, unconfirmed, open };

    Case kind = Case::unavailable;
    std::string address;  // unconfirmed, open

    static IPv6Reachability unavailable() { return {}; }
    static IPv6Reachability unconfirmed(std::string address) {
        return {Case::unconfirmed, std::move(address)};
    }
    static IPv6Reachability open(std::string address) { return {Case::open, std::move(address)}; }

    bool operator==(const IPv6Reachability&) const = default;
};

// Outside text (a router's or the echo service's) as an address: the strict IPv4 or IPv6 form,
// re-written from its bytes; empty for anything else.
std::string checkedAddressText(std::string_view text);

// An IPv4 address the internet can reach: not private, not carrier-grade, and none of 0/8, 127/8,
// 169.254/16, 192.0.0.0/24, 224/4 or 240/4, which a router or echo service reports only by mistake.
bool isPublicIPv4(std::uint32_t address);

}  // namespace kestrune
