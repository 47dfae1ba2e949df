/*
 * Builds the pairing URL and the list of addresses that goes into it. PairingInvite::url passes
 * each field through appendItem, which percent-encodes the value, so a device name cannot break
 * the query apart.
 */
#include "pairing/pairing_invite.hpp"

namespace kestrune {
namespace {

// Allowed in a query value as they stand: unreserved, and the sub-delimiters, ":", "@", "/" and "?"
// of RFC 3986 except those that separate items or mean a space to form decoders.
bool staysLiteral(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '\'':
        case '(':
        case ')':
        case '*':
        case ',':
        case ';':
        case ':':
        case '@':
        case '/':
        case '?':
            return true;
        // Includes "&", "=", "+", "#", "%", the space and every byte from 0x80 up.
        default:
            return false;
    }
}

void appendItem(std::string& out, std::string_view name, std::string_view value) {
    out += out.empty() ? "" : "&";
    out += name;
    out += '=';
    out += percentEncodeQueryValue(value);
}

}  // namespace

std::string percentEncodeQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        // Plain char may be signed, and a negative value would index outside kHex. The UTF-8 byte
        // 0xC3 splits into 12 and 3 and becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (staysLiteral(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string PairingInvite::url() const {
    std::string query;
    // The id, name and code items are written even when empty; port and hosts are left out when
    // there are none.
    appendItem(query, "id", hostID);
    appendItem(query, "n", name);
    appendItem(query, "c", code);
    if (port) appendItem(query, "p", std::to_string(*port));
    if (!hosts.empty()) {
        std::string joined;
        // The comma stays literal in percentEncodeQueryValue, so hosts a and b arrive as "h=a,b".
        for (const auto& host : hosts) joined += (joined.empty() ? "" : ",") + host;
        appendItem(query, "h", joined);
    }
    if (query.empty()) return kFallbackURL;
    return kFallbackURL + "?" + query;
}

std::vector<std::string> inviteHosts(const std::vector<LocalInterface>& interfaces,
                                     const std::optional<std::string>& tailscaleAddress) {
    std::vector<std::string> hosts;
    for (const auto& entry : interfaces) {
        if (!isVPNOrCarrierGrade(entry)) hosts.push_back(entry.address);
    }
    // Added last, after the filter, which would drop an address from the carrier-grade range.
    if (tailscaleAddress) hosts.push_back(*tailscaleAddress);
    return hosts;
}

}  // namespace kestrune
