// Mains power from a power-supply tree laid out as the kernel does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/linux/power_supply/sysfs_power_source.hpp"
#include "support/child_process.hpp"

namespace kestrune {
namespace {

using Supply = std::map<std::string, std::string>;  // attribute -> value

// The supplies become one folder per name and one file per attribute under a temporary root; an
// empty attribute map still leaves its folder behind. The answer is computed before dir goes out
// of scope, so the root outlives the read.
bool onACWith(const std::map<std::string, Supply>& supplies) {
    testing::TempDir dir;
    for (const auto& [name, attributes] : supplies) {
        std::filesystem::create_directories(dir.file(name));
        // The stream is a temporary, so its file is flushed and closed at the end of the
        // statement, before the source looks at the tree.
        for (const auto& [attribute, value] : attributes)
            std::ofstream(dir.file(name + "/" + attribute)) << value << "\n";
    }
    return SysfsPowerSource(dir.path()).isOnACPower();
}

TEST(SysfsPowerSource, DecidesFromMainsThenBattery) {
    const Supply acOnline{{"type", "Mains"}, {"online", "1"}};
    const Supply acOffline{{"type", "Mains"}, {"online", "0"}};
    const Supply usbOnline{{"type", "USB"}, {"online", "1"}};
    const Supply discharging{{"type", "Battery"}, {"status", "Discharging"}};
    const Supply charging{{"type", "Battery"}, {"status", "Charging"}};
    const Supply mouse{{"type", "Battery"}, {"status", "Discharging"}, {"scope", "Device"}};
    struct Case {
        const char* name;
        std::map<std::string, Supply> supplies;
        bool onAC;
    };
    const Case cases[] = {
        {"no supplies", {}, true},
        {"charger plugged in", {{"AC", acOnline}, {"BAT0", charging}}, true},
        {"charger unplugged", {{"AC", acOffline}, {"BAT0", discharging}}, false},
        {"USB-C power", {{"AC", acOffline}, {"ucsi-source-psy-1", usbOnline}, {"BAT0", charging}}, true},
        {"only a battery, discharging", {{"BAT0", discharging}}, false},
        {"only a battery, charging", {{"BAT0", charging}}, true},
        {"a desktop with a wireless mouse", {{"hidpp_battery_0", mouse}}, true},
        {"a supply without attributes", {{"weird", {}}}, true},
        {"a desktop whose USB port is idle",
         {{"ucsi-source-psy-1", {{"type", "USB"}, {"online", "0"}}}},
         true},
        {"a desktop whose Mains supply reads offline", {{"AC", acOffline}}, true},
        {"a desktop with an idle USB port and a mouse",
         {{"usb", {{"type", "USB"}, {"online", "0"}}}, {"m", mouse}},
         true},
        {"a laptop on battery with an idle USB port",
         {{"usb", {{"type", "USB"}, {"online", "0"}}}, {"BAT0", discharging}},
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(onACWith(c.supplies), c.onAC) << c.name;
}

TEST(SysfsPowerSource, AMissingFolderCountsAsPluggedIn) {
    EXPECT_TRUE(SysfsPowerSource("/nonexistent/power_supply").isOnACPower());
}

}  // namespace
}  // namespace kestrune
