#pragma once
// Memory use, battery, CPU load, hardware capabilities and the model, as the phone is told them.
// The files behind them are read on a queue of their own once per refresh (the controller's
// one-second tick); the main executor sees the last snapshot, so a status asked for just after a
// tick still reports the load over that tick's whole second.
#include <memory>
#include <optional>
#include <string>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "platform/battery_source.hpp"
#include "platform/hardware_info.hpp"
#include "platform/system_load.hpp"
#include "protocol/host_info.hpp"
#include "services/status/cpu_meter.hpp"

namespace kestrune {

class MacSystemInfo final : public std::enable_shared_from_this<MacSystemInfo> {
  public:
    struct Sources {
        std::shared_ptr<SystemLoad> load;
        std::shared_ptr<BatterySource> battery;
        std::shared_ptr<HardwareInfo> hardware;
    };

    // Reads the model and the first snapshot at once, in the background.
    static std::shared_ptr<MacSystemInfo> create(Executor& main, Sources sources);
    MacSystemInfo(Executor& main, Sources sources);

    // Main executor: starts a new reading unless one is still under way.
    void refresh();

    // The last snapshot (neutral values before the first one).
    double cpuLoad() const { return cpuLoad_; }
    double memoryUsage() const { return memoryUsage_; }
    std::optional<BatteryState> battery() const { return battery_; }
    HostCapabilities capabilities() const;
    // "Mac", unknown until the hardware was read.
    const MacModel& model() const { return model_; }
    bool hasSnapshot() const { return hasSnapshot_; }

    static std::string marketingName(std::string_view identifier);
    // The firmware's product name: the bytes before the first zero byte as UTF-8, cut at " (".
    static std::optional<std::string> productName(std::string_view bytes);
    static MacModel::Kind detectKind(std::string_view name, std::string_view identifier, bool hasBattery);
    static double memoryUsageOf(const std::optional<MemoryInfo>& memory);

  private:
    struct Reading;
    void store(const Reading& reading);

    Executor& main_;
    Sources sources_;
    std::unique_ptr<SerialQueue> queue_;
    CPUMeter meter_;
    bool isReading_ = false;
    bool hasSnapshot_ = false;
    bool hardwareKnown_ = false;
    double cpuLoad_ = 0;
    double memoryUsage_ = 0;
    std::optional<BatteryState> battery_;
    bool hasBuiltInDisplay_ = false;
    MacModel model_{"Mac", MacModel::Kind::unknown};
};

}  // namespace kestrune
