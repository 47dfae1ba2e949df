#include "platform/linux/net/sysfs_interface_classifier.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>

namespace kestrune {
namespace {

// ARP hardware types (linux/if_arp.h).
constexpr int kEther = 1;
constexpr int kPPP = 512;
constexpr int kTunnel = 768;
constexpr int kTunnel6 = 769;
constexpr int kLoopback = 772;
constexpr int kSit = 776;
constexpr int kIPGRE = 778;
constexpr int kIP6GRE = 823;
constexpr int kIEEE80211 = 801;
constexpr int kIEEE80211Radiotap = 803;
constexpr int kNone = 65534;  // tun and WireGuard: no link-layer header

std::optional<std::string> readSmall(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::optional<int> readType(const std::filesystem::path& dir) {
    auto text = readSmall(dir / "type");
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    int value = 0;
    const auto* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::string devType(const std::filesystem::path& dir) {
    const auto uevent = readSmall(dir / "uevent").value_or("");
    std::size_t start = 0;
    while (start < uevent.size()) {
        auto end = uevent.find('\n', start);
        if (end == std::string::npos) end = uevent.size();
        const std::string_view line(uevent.data() + start, end - start);
        if (line.rfind("DEVTYPE=", 0) == 0) return std::string(line.substr(8));
        start = end + 1;
    }
    return {};
}

bool present(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// A bridge with a hardware port (br0 over eth0 on a VM host) holds the computer's LAN address; one
// whose ports are all virtual (docker0, virbr0) is a private network inside the computer.
bool bridgesHardware(const std::filesystem::path& root, const std::filesystem::path& bridge) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(bridge / "brif", ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto port = it->path().filename().string();
        if (port != "." && port != ".." && present(root / port / "device")) return true;
    }
    return false;
}

}  // namespace

InterfaceKind SysfsInterfaceClassifier::kindOf(const std::string& name) const {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return InterfaceKind::other;
    const std::filesystem::path dir = std::filesystem::path(root_) / name;
    const auto type = readType(dir);
    if (!type) return InterfaceKind::other;
    const auto devtype = devType(dir);
    // A tap device looks like Ethernet, but a VPN client sits behind it.
    if (present(dir / "tun_flags") || devtype == "wireguard") return InterfaceKind::tun;
    switch (*type) {
        case kLoopback:
            return InterfaceKind::loopback;
        case kPPP:
            return InterfaceKind::ppp;
        case kNone:
            return InterfaceKind::tun;
        case kTunnel:
        case kTunnel6:
        case kSit:
        case kIPGRE:
        case kIP6GRE:
            return InterfaceKind::ipTunnel;
        case kEther:
            if (present(dir / "bridge") || devtype == "bridge")
                return bridgesHardware(root_, dir) ? InterfaceKind::ethernet : InterfaceKind::bridge;
            if (present(dir / "wireless") || present(dir / "phy80211") || devtype == "wlan")
                return InterfaceKind::wifi;
            return InterfaceKind::ethernet;
        default:
            if (*type >= kIEEE80211 && *type <= kIEEE80211Radiotap) return InterfaceKind::wifi;
            return InterfaceKind::other;
    }
}

}  // namespace kestrune
