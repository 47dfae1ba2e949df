#include "platform/linux/power_supply/sysfs_power_source.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

namespace {

std::optional<double> ratio(const std::filesystem::path& dir, const char* now, const char* full) {
    const auto n = readValue(dir / now);
    const auto f = readValue(dir / full);
    if (!n || !f) return std::nullopt;
    try {
        const double max = std::stod(*f);
        if (!(max > 0)) return std::nullopt;
        return std::stod(*n) / max;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<double> batteryLevel(const std::filesystem::path& dir) {
    if (const auto capacity = readValue(dir / "capacity")) {
        try {
            return std::stod(*capacity) / 100.0;
        } catch (...) {
        }
    }
    if (auto level = ratio(dir, "energy_now", "energy_full")) return level;
    return ratio(dir, "charge_now", "charge_full");
}

}  // namespace

std::optional<BatteryState> SysfsPowerSource::battery() {
    std::error_code ec;
    std::vector<std::filesystem::path> dirs;
    for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
        dirs.push_back(it->path());
    std::sort(dirs.begin(), dirs.end());
    bool onMains = false;
    for (const auto& dir : dirs) {
        const auto type = readValue(dir / "type").value_or("");
        if ((type == "Mains" || type == "USB") && readValue(dir / "online") == "1") onMains = true;
    }
    for (const auto& dir : dirs) {
        if (readValue(dir / "type") != "Battery" || readValue(dir / "scope") == "Device") continue;
        if (readValue(dir / "present") == "0") continue;
        const auto level = batteryLevel(dir);
        // A level that is not a number would make the whole status fail to encode.
        if (!level || !std::isfinite(*level)) continue;
        const auto status = readValue(dir / "status").value_or("");
        const bool charging = status == "Charging" || (onMains && (status == "Full" || *level >= 1.0));
        return BatteryState{*level, charging};
    }
    return std::nullopt;
}

}  // namespace kestrune
