#include "platform/linux/power_supply/sysfs_power_source.hpp"

#include <filesystem>
#include <fstream>
#include <optional>

namespace kestrune {
namespace {

std::optional<std::string> readValue(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string value;
    if (!in || !std::getline(in, value)) return std::nullopt;
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    return value;
}

}  // namespace

bool SysfsPowerSource::isOnACPower() {
    std::error_code ec;
    bool sawMains = false;
    bool sawBattery = false;
    bool batteryDischarging = false;
    // Iterate with error codes: a range-for's increment throws, and nothing here may.
    for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        const auto dir = it->path();
        if (readValue(dir / "scope") == "Device") continue;
        const auto type = readValue(dir / "type").value_or("");
        if (type == "Mains" || type == "USB") {
            sawMains = true;
            if (readValue(dir / "online") == "1") return true;
        } else if (type == "Battery") {
            sawBattery = true;
            if (readValue(dir / "status") == "Discharging") batteryDischarging = true;
        }
    }
    // Without a battery the computer runs on mains whatever its USB ports or a spare supply say:
    // a desktop's offline USB-C port is not a laptop unplugged.
    if (!sawBattery) return true;
    if (sawMains) return false;
    // Some machines list only their battery: it discharges exactly when nothing is plugged in.
    return !batteryDischarging;
}

}  // namespace kestrune
