#pragma once
// What a phone needs to find and pair with this host, and the URL the QR code carries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/local_interface.hpp"

namespace kestrune {

struct PairingInvite {
    std::string hostID;
    std::string name;
    std::string code;
    std::optional<std::uint16_t> port;  // none until the pairing listener is listening
    std::vector<std::string> hosts;     // IPv4 addresses at which the phone may reach the host

    bool operator==(const PairingInvite&) const = default;

    static inline const std::string kFallbackURL = "quorvale://pair";

    // quorvale://pair?id=…&n=…&c=…[&p=…][&h=a,b]
    std::string url() const;
};

// The invite's addresses: every interface address except VPN links (the shared classifier's kinds)
// and carrier-grade 100.64/10 addresses, in order, then the Tailscale address.
std::vector<std::string> inviteHosts(const std::vector<LocalInterface>& interfaces,
                                     const std::optional<std::string>& tailscaleAddress);

// RFC 3986 query value: unreserved characters and the query's sub-delimiters that cannot split an
// item stay; everything else, "&", "=", "+", "#", "%" and every non-ASCII byte among them, is %XX.
std::string percentEncodeQueryValue(std::string_view value);

}  // namespace kestrune
