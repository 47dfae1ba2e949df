#include "app/web_address.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kestrune {
namespace {

bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool isHostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

}  // namespace

std::optional<WebAddress> WebAddress::parse(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u >= 0x7F || c == '\\';
        }))
        return std::nullopt;
    const auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])) ||
        !std::all_of(text.begin(), text.begin() + static_cast<long>(colon), isSchemeChar))
        return std::nullopt;
    WebAddress a;
    a.text = std::string(text);
    a.scheme = std::string(text.substr(0, colon));
    std::transform(a.scheme.begin(), a.scheme.end(), a.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view rest = text.substr(colon + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const auto inside = host.substr(1, close - 1);
        if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return std::nullopt;
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!port.empty() && port.front() != ':') return std::nullopt;
    } else {
        const auto c = host.find(':');
        if (c != std::string_view::npos) {
            port = host.substr(c);
            host = host.substr(0, c);
        }
        if (!std::all_of(host.begin(), host.end(), isHostChar)) return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
    a.host = std::string(host);
    if (!port.empty()) {
        port.remove_prefix(1);
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
            value > 65535)
            return std::nullopt;
        a.port = static_cast<std::uint16_t>(value);
    } else if (a.scheme == "https") {
        a.port = 443;
    } else if (a.scheme == "http") {
        a.port = 80;
    }
    return a;
}

}  // namespace kestrune
