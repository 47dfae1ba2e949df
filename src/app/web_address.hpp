#pragma once
// An absolute web address, read strictly: scheme, host and port are known exactly, and anything
// unusual (user info, spaces, control or non-ASCII bytes) makes it no address at all.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

struct WebAddress {
    std::string text;    // as given
    std::string scheme;  // lowercase
    std::string host;
    std::uint16_t port = 0;  // the explicit port, or the scheme's own (https 443, http 80)

    static std::optional<WebAddress> parse(std::string_view text);
};

}  // namespace kestrune
