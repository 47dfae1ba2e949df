// The status snapshot: read in the background once per tick, served from memory on the main executor.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "base/manual_executor.hpp"
#include "services/status/mac_system_info.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

class ScriptedLoad final : public SystemLoad {
  public:
    void push(std::uint64_t busy, std::uint64_t idle) {
        std::lock_guard lock(mutex_);
        CpuTicks t;
        t.counters[CpuTicks::user] = busy;
        t.counters[CpuTicks::idle] = idle;
        readings_.push_back(t);
    }
    std::optional<CpuTicks> cpuTicks() override {
        std::lock_guard lock(mutex_);
        ++reads;
        if (readings_.empty()) return std::nullopt;
        auto t = readings_.front();
        readings_.pop_front();
        return t;
    }
    std::optional<MemoryInfo> memory() override { return MemoryInfo{1000, 250}; }
    std::atomic<int> reads{0};

  private:
    std::mutex mutex_;
    std::deque<CpuTicks> readings_;
};

struct FixedBattery final : BatterySource {
    std::optional<BatteryState> battery() override { return BatteryState{0.5, false}; }
};

struct Laptop final : HardwareInfo {
    std::optional<std::string> modelIdentifier() override { return "MacBookPro18,3"; }
    std::optional<std::string> productNameBytes() override { return std::nullopt; }
    bool hasBuiltInDisplay() override { return true; }
};

TEST(MacSystemInfo, StatusUsesTheLastTicksSample) {
    ManualExecutor main;
    auto load = std::make_shared<ScriptedLoad>();
    load->push(0, 0);
    load->push(50, 50);
    auto info =
        MacSystemInfo::create(main, {load, std::make_shared<FixedBattery>(), std::make_shared<Laptop>()});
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
    auto info =
        MacSystemInfo::create(main, {load, std::make_shared<FixedBattery>(), std::make_shared<Laptop>()});
    info->refresh();  // the first reading has not come back yet
    info->refresh();
    ASSERT_TRUE(main.runUntil([&] { return info->hasSnapshot(); }, 10s));
    main.runUntilIdle();
    EXPECT_EQ(load->reads, 1);
}

}  // namespace
}  // namespace kestrune
