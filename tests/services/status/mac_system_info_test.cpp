// The status snapshot: read in the background once per tick, served from memory on the main executor.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "base/manual_executor.hpp"
#include "fakes/fake_power_source.hpp"
#include "fakes/fake_system_info.hpp"
#include "services/status/mac_system_info.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

using testing::ScriptedLoad;

std::shared_ptr<testing::FakePowerSource> fixedBattery() {
    auto power = std::make_shared<testing::FakePowerSource>();
    power->batteryState = BatteryState{0.5, false};
    return power;
}

std::shared_ptr<testing::FakeHardwareInfo> laptop() {
    auto hardware = std::make_shared<testing::FakeHardwareInfo>();
    hardware->model = "MacBookPro18,3";
    hardware->builtInDisplay = true;
    return hardware;
}

TEST(MacSystemInfo, StatusUsesTheLastTicksSample) {
    ManualExecutor main;
    auto load = std::make_shared<ScriptedLoad>();
    load->push(0, 0);
    load->push(50, 50);
    auto info = MacSystemInfo::create(main, {load, fixedBattery(), laptop()});
    // Neutral values until the first reading is back.
    EXPECT_EQ(info->model(), (MacModel{"Mac", MacModel::Kind::unknown}));
    ASSERT_TRUE(main.runUntil([&] { return info->hasSnapshot(); }, 10s));
    EXPECT_EQ(info->cpuLoad(), 0.0);
    EXPECT_DOUBLE_EQ(info->memoryUsage(), 0.75);
    EXPECT_EQ(info->battery(), (BatteryState{0.5, false}));
    EXPECT_EQ(info->model(), (MacModel{"MacBook Pro", MacModel::Kind::laptop}));
    EXPECT_EQ(info->capabilities(), (HostCapabilities{true, true, true}));

    // The tick's reading.
    info->refresh();
    ASSERT_TRUE(main.runUntil([&] { return load->reads == 2 && !main.runUntilIdle(); }, 10s));
    EXPECT_DOUBLE_EQ(info->cpuLoad(), 0.5);
    // Statuses right after it read no counters of their own, so they cannot shorten the window.
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(info->cpuLoad(), 0.5);
    EXPECT_EQ(load->reads, 2);
}

TEST(MacSystemInfo, OneReadingAtATime) {
    ManualExecutor main;
    auto load = std::make_shared<ScriptedLoad>();
    auto info = MacSystemInfo::create(main, {load, fixedBattery(), laptop()});
    info->refresh();  // the first reading has not come back yet
    info->refresh();
    ASSERT_TRUE(main.runUntil([&] { return info->hasSnapshot(); }, 10s));
    main.runUntilIdle();
    EXPECT_EQ(load->reads, 1);
}

}  // namespace
}  // namespace kestrune
