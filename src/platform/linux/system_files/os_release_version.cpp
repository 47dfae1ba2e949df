#include "platform/linux/system_files/os_release_version.hpp"

#include <charconv>
#include <fstream>

namespace kestrune {
namespace {

std::optional<std::array<long, 3>> parseVersion(std::string_view text) {
    std::array<long, 3> parts{0, 0, 0};
    std::size_t n = 0;
    while (!text.empty() && n < parts.size()) {
        const auto dot = text.find('.');
        const auto piece = text.substr(0, dot);
        long v = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        if (ec != std::errc() || v < 0) break;
        parts[n++] = v;
        // "22.04" and "12" are versions; "rolling" or "12a" stop at what is numeric.
        if (end != piece.data() + piece.size() || dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (n == 0) return std::nullopt;
    return parts;
}

}  // namespace

OsReleaseVersion::OsReleaseVersion(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        std::string_view value(line);
        value.remove_prefix(11);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        version_ = parseVersion(value);
    }
}

bool OsReleaseVersion::isAtLeast(long major, long minor, long patch) {
    if (!version_) return true;
    return *version_ >= std::array<long, 3>{major, minor, patch};
}

}  // namespace kestrune
