#include "platform/linux/system_files/sysfs_hardware_info.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kestrune {
namespace {

constexpr std::size_t kMaxBytes = 4096;

std::optional<std::string> readSmall(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(kMaxBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace

std::optional<std::string> SysfsHardwareInfo::modelIdentifier() {
    auto text = readSmall(root_ + "/class/dmi/id/product_name");
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ' || text->back() == '\0'))
        text->pop_back();
    if (text->empty()) return std::nullopt;
    return text;
}

std::optional<std::string> SysfsHardwareInfo::productNameBytes() {
    return readSmall(root_ + "/firmware/devicetree/base/model");
}

bool SysfsHardwareInfo::hasBuiltInDisplay() {
    static constexpr std::string_view kPanels[] = {"-eDP-", "-LVDS-", "-DSI-"};
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root_ + "/class/drm", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool panel = std::any_of(std::begin(kPanels), std::end(kPanels),
                                       [&](std::string_view p) { return name.find(p) != std::string::npos; });
        if (!panel) continue;
        auto status = readSmall((it->path() / "status").string());
        if (status && status->rfind("connected", 0) == 0) return true;
    }
    return false;
}

}  // namespace kestrune
