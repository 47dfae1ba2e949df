// The Linux status files read from fake /proc and /sys trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/power_supply/sysfs_power_source.hpp"
#include "platform/linux/system_files/os_release_version.hpp"
#include "platform/linux/system_files/proc_system_load.hpp"
#include "platform/linux/system_files/sysfs_hardware_info.hpp"
#include "services/status/cpu_meter.hpp"
#include "services/status/mac_system_info.hpp"
#include "support/child_process.hpp"

namespace kestrune {
namespace {

using testing::TempDir;

void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// user nice system idle iowait irq softirq steal guest guest_nice
std::string statLine(const std::string& counters) {
    return "cpu  " + counters + " 0 0\ncpu0 1 2 3 4 5 6 7 8 0 0\nintr 1234\n";
}

TEST(CpuMeter, MeasuresBusyShareBetweenReadings) {
    TempDir proc;
    ProcSystemLoad load(proc.path());
    CPUMeter meter;
    struct Step {
        const char* counters;  // nullptr: the file is gone
        double expected;
    };
    const Step steps[] = {
        {"100 0 100 800 0 0 0 0", 0.0},       // first reading
        {"400 0 300 1000 100 0 0 0", 0.625},  // 500 busy of 800; iowait counts as idle
        {"400 0 300 1000 100 0 0 0", 0.0},    // no time passed: total 0
        {nullptr, 0.0},                       // a failed read keeps the previous reading
        {"500 0 300 1100 100 0 0 0", 0.5},    // measured from the reading before the failure
        {"600 0 300 1200 40 0 0 0", 0.5},     // iowait stepped back: no advance, not a huge one
        {"700 0 400 1200 40 0 0 0", 1.0},     // all busy
    };
    for (const auto& step : steps) {
        if (step.counters)
            write(proc.file("stat"), statLine(step.counters));
        else
            std::filesystem::remove(proc.file("stat"));
        const double busy = meter.sample(load.cpuTicks());
        EXPECT_DOUBLE_EQ(busy, step.expected) << (step.counters ? step.counters : "(missing)");
    }
}

TEST(CpuMeter, RealProcStatGivesAFraction) {
    ProcSystemLoad load;
    CPUMeter meter;
    EXPECT_EQ(meter.sample(load.cpuTicks()), 0.0);
    volatile std::uint64_t spin = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until) spin = spin + 1;
    const double busy = meter.sample(load.cpuTicks());
    EXPECT_GE(busy, 0.0);
    EXPECT_LE(busy, 1.0);
}

TEST(Memory, UsageFromMemInfo) {
    TempDir proc;
    ProcSystemLoad load(proc.path());
    struct Case {
        const char* meminfo;
        double expected;
    };
    const Case cases[] = {
        {"MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    4000000 kB\n", 0.75},
        {"MemTotal:       16000000 kB\nMemAvailable:   16000000 kB\n", 0.0},
        {"MemTotal:       0 kB\nMemAvailable:    0 kB\n", 0.0},
        {"MemTotal:       16000000 kB\n", 0.0},  // a kernel without MemAvailable
        {"garbage", 0.0},
    };
    for (const auto& c : cases) {
        write(proc.file("meminfo"), c.meminfo);
        EXPECT_DOUBLE_EQ(MacSystemInfo::memoryUsageOf(load.memory()), c.expected) << c.meminfo;
    }
}

struct Supply {
    std::string name;
    std::map<std::string, std::string> files;
};

std::optional<BatteryState> batteryOf(const std::vector<Supply>& supplies) {
    TempDir sys;
    for (const auto& s : supplies)
        for (const auto& [file, value] : s.files) write(sys.file(s.name + "/" + file), value + "\n");
    return SysfsPowerSource(sys.path()).battery();
}

TEST(Battery, SystemBatteriesOnly) {
    const Supply ac{"AC", {{"type", "Mains"}, {"online", "1"}}};
    const Supply acOff{"AC", {{"type", "Mains"}, {"online", "0"}}};
    const Supply mouse{
        "hidpp_battery_0",
        {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}, {"capacity", "30"}}};
    auto bat = [](std::string status, std::string capacity) {
        return Supply{"BAT0",
                      {{"type", "Battery"}, {"scope", "System"}, {"status", status}, {"capacity", capacity}}};
    };
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        std::optional<BatteryState> expected;
    };
    const Case cases[] = {
        {"a desktop", {}, std::nullopt},
        {"only a mouse", {ac, mouse}, std::nullopt},
        {"charging on the adapter", {ac, bat("Charging", "57"), mouse}, BatteryState{0.57, true}},
        {"discharging", {acOff, bat("Discharging", "80"), mouse}, BatteryState{0.8, false}},
        {"full on the adapter", {ac, bat("Full", "100")}, BatteryState{1.0, true}},
        {"100 on the adapter, not charging", {ac, bat("Not charging", "100")}, BatteryState{1.0, true}},
        {"full off the adapter", {acOff, bat("Full", "100")}, BatteryState{1.0, false}},
        {"energy counters",
         {acOff,
          {"BAT1",
           {{"type", "Battery"}, {"status", "Discharging"}, {"energy_now", "25"}, {"energy_full", "100"}}}},
         BatteryState{0.25, false}},
        {"no figures", {ac, {"BAT0", {{"type", "Battery"}, {"status", "Charging"}}}}, std::nullopt},
        {"not a number", {ac, bat("Charging", "nan")}, std::nullopt},
        {"slot empty",
         {ac, {"BAT0", {{"type", "Battery"}, {"present", "0"}, {"capacity", "0"}}}},
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(batteryOf(c.supplies), c.expected) << c.what;
}

TEST(Battery, RealTreeOfTheBuildMachine) {
    // The build machines have no power supplies (a laptop running the tests has one).
    SysfsPowerSource power;
    if (power.battery()) GTEST_SKIP() << "this machine has a battery";
    EXPECT_TRUE(power.isOnACPower());
}

TEST(Model, FromFirmwareWithTheTables) {
    struct Case {
        const char* what;
        std::optional<std::string> dmiProductName;
        std::optional<std::string> deviceTreeModel;
        bool hasBattery;
        MacModel expected;
    };
    const Case cases[] = {
        {"product name",
         std::nullopt,
         std::string("MacBook Air (M2, 2022)\0", 23),
         true,
         {"MacBook Air", MacModel::Kind::laptop}},
        {"imac before mac pro", "iMacPro1,1\n", std::nullopt, false, {"iMac Pro", MacModel::Kind::iMac}},
        {"unknown identifier, desktop", "Mac14,3\n", std::nullopt, false, {"Mac", MacModel::Kind::unknown}},
        {"unknown identifier, battery", "Mac14,3\n", std::nullopt, true, {"Mac", MacModel::Kind::laptop}},
        {"mini", "Macmini9,1\n", std::nullopt, false, {"Mac mini", MacModel::Kind::mini}},
        {"studio",
         "Mac13,1\n",
         std::string("Mac Studio (2022)"),
         false,
         {"Mac Studio", MacModel::Kind::studio}},
        {"mac pro", "MacPro7,1\n", std::nullopt, false, {"Mac Pro", MacModel::Kind::pro}},
        {"empty product name",
         "MacBookPro18,1\n",
         std::string(" (2021)"),
         true,
         {"MacBook Pro", MacModel::Kind::laptop}},
        {"invalid UTF-8 replaced",
         std::nullopt,
         std::string("Caf\xE9 Box\0junk", 13),
         false,
         {"Caf\xEF\xBF\xBD Box", MacModel::Kind::unknown}},
        {"nothing at all", std::nullopt, std::nullopt, false, {"Mac", MacModel::Kind::unknown}},
    };
    for (const auto& c : cases) {
        TempDir sys;
        if (c.dmiProductName) write(sys.file("class/dmi/id/product_name"), *c.dmiProductName);
        if (c.deviceTreeModel) write(sys.file("firmware/devicetree/base/model"), *c.deviceTreeModel);
        SysfsHardwareInfo hw(sys.path());
        const std::string identifier = hw.modelIdentifier().value_or("");
        std::optional<std::string> name;
        if (auto bytes = hw.productNameBytes()) name = MacSystemInfo::productName(*bytes);
        if (!name) name = MacSystemInfo::marketingName(identifier);
        const MacModel model{*name, MacSystemInfo::detectKind(*name, identifier, c.hasBattery)};
        EXPECT_EQ(model, c.expected) << c.what;
    }
}

TEST(Model, BuiltInPanelFromDrmConnectors) {
    TempDir sys;
    SysfsHardwareInfo hw(sys.path());
    EXPECT_FALSE(hw.hasBuiltInDisplay());
    write(sys.file("class/drm/card0-HDMI-A-1/status"), "connected\n");
    write(sys.file("class/drm/card0-eDP-1/status"), "disconnected\n");
    EXPECT_FALSE(hw.hasBuiltInDisplay());
    write(sys.file("class/drm/card0-eDP-1/status"), "connected\n");
    EXPECT_TRUE(hw.hasBuiltInDisplay());
}

TEST(OsRelease, VersionIdComparedWithTheMinimum) {
    struct Case {
        const char* file;
        long major, minor, patch;
        bool expected;
    };
    const Case cases[] = {
        {"ID=debian\nVERSION_ID=\"12\"\n", 12, 0, 0, true},
        {"ID=debian\nVERSION_ID=\"12\"\n", 12, 0, 1, false},
        {"ID=debian\nVERSION_ID=\"12\"\n", 11, 9, 9, true},
        {"ID=debian\nVERSION_ID=\"12\"\n", 99, 0, 0, false},
        {"ID=ubuntu\nVERSION_ID='22.04'\n", 22, 4, 0, true},
        {"ID=ubuntu\nVERSION_ID=22.04\n", 22, 10, 0, false},
        {"ID=arch\n", 99, 0, 0, true},  // no version to compare: not ruled out
    };
    for (const auto& c : cases) {
        TempDir dir;
        write(dir.file("os-release"), c.file);
        OsReleaseVersion version(dir.file("os-release"));
        EXPECT_EQ(version.isAtLeast(c.major, c.minor, c.patch), c.expected)
            << c.file << " vs " << c.major << "." << c.minor << "." << c.patch;
    }
}

}  // namespace
}  // namespace kestrune
