/*
 * Answers questions about the machine from values the test sets, logging the queries under a name
 * for each fake, apart from the fixed memory figure. Hardware and version answers are plain
 * fields, read afresh at each call without a lock. CPU readings go through a queue guarded by a
 * mutex, so one thread can push while another samples.
 */
#pragma once
// The firmware, the kernel's counters and the system version as the test sets them.
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/call_log.hpp"
#include "platform/hardware_info.hpp"
#include "platform/system_load.hpp"
#include "platform/system_version.hpp"

namespace kestrune::testing {

class FakeHardwareInfo final : public HardwareInfo, public RecordsCalls {
  public:
    FakeHardwareInfo() : RecordsCalls("hardware") {}
    std::optional<std::string> model;
    std::optional<std::string> productName;
    bool builtInDisplay = false;

    std::optional<std::string> modelIdentifier() override {
        record("modelIdentifier");
        return model;
    }
    std::optional<std::string> productNameBytes() override {
        record("productNameBytes");
        return productName;
    }
    bool hasBuiltInDisplay() override {
        record("hasBuiltInDisplay");
        return builtInDisplay;
    }
};

// CPU readings handed out in order, one per read (none once they run out); memory is fixed.
class ScriptedLoad final : public SystemLoad, public RecordsCalls {
  public:
    ScriptedLoad() : RecordsCalls("load") {}

    void push(std::uint64_t busy, std::uint64_t idle) {
        std::lock_guard lock(mutex_);
        CpuTicks t;
        t.counters[CpuTicks::user] = busy;
        t.counters[CpuTicks::idle] = idle;
        readings_.push_back(t);
    }
    std::optional<CpuTicks> cpuTicks() override {
        std::lock_guard lock(mutex_);
        // Counted before the queue is checked, so a read that finds no reading left still counts.
        ++reads;
        record("cpuTicks");
        if (readings_.empty()) return std::nullopt;
        auto t = readings_.front();
        readings_.pop_front();
        return t;
    }
    std::optional<MemoryInfo> memory() override { return MemoryInfo{1000, 250}; }
    // Atomic, so a test can watch the count from its own thread without taking the mutex.
    std::atomic<int> reads{0};

  private:
    std::mutex mutex_;
    std::deque<CpuTicks> readings_;
};

class FakeSystemVersion final : public SystemVersion, public RecordsCalls {
  public:
    FakeSystemVersion() : RecordsCalls("version") {}
    long major = 12, minor = 0, patch = 0;

    bool isAtLeast(long wantMajor, long wantMinor, long wantPatch) override {
        record("isAtLeast");
        // The first part that differs decides: 12.0.0 passes against 11.5.0 on the major number
        // and fails against 12.1.0 on the minor. Equal versions pass.
        if (major != wantMajor) return major > wantMajor;
        if (minor != wantMinor) return minor > wantMinor;
        return patch >= wantPatch;
    }
};

}  // namespace kestrune::testing
