#include "remote/ssdp_search.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/utf8_text.hpp"

#include "base/trimmed.hpp"

namespace kestrune {

namespace {

bool startsWithLocation(std::string_view line) {
    constexpr std::string_view kPrefix = "location:";
    if (line.size() < kPrefix.size()) return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        const char c = line[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kPrefix[i]) return false;
    }
    return true;
}

std::optional<Url> locationOf(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(start, end - start);
        if (startsWithLocation(line)) return Url::parse(trimmed(line.substr(9)));
        start = end + 2;
    }
    return std::nullopt;
}

}  // namespace

std::string SsdpSearch::message() {
    return "M-SEARCH * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 2\r\n"
           "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
           "\r\n";
}

std::vector<Url> SsdpSearch::locations(const std::vector<Bytes>& answers, std::size_t maxLocations) {
    std::vector<Url> out;
    for (const auto& answer : answers) {
        if (out.size() >= maxLocations) break;
        const auto text = textOf(answer);
        if (!isUtf8(text)) continue;
        auto url = locationOf(text);
        if (!url) continue;
        if (std::find(out.begin(), out.end(), *url) == out.end()) out.push_back(std::move(*url));
    }
    return out;
}

}  // namespace kestrune
