#pragma once
// The firmware, the kernel's counters and the system version as the test sets them.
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

class FakeSystemLoad final : public SystemLoad, public RecordsCalls {
  public:
    FakeSystemLoad() : RecordsCalls("load") {}
    std::optional<CpuTicks> ticks;
    std::optional<MemoryInfo> memoryInfo;

    std::optional<CpuTicks> cpuTicks() override {
        record("cpuTicks");
        return ticks;
    }
    std::optional<MemoryInfo> memory() override {
        record("memory");
        return memoryInfo;
    }
};

class FakeSystemVersion final : public SystemVersion, public RecordsCalls {
  public:
    FakeSystemVersion() : RecordsCalls("version") {}
    long major = 12, minor = 0, patch = 0;

    bool isAtLeast(long wantMajor, long wantMinor, long wantPatch) override {
        record("isAtLeast");
        if (major != wantMajor) return major > wantMajor;
        if (minor != wantMinor) return minor > wantMinor;
        return patch >= wantPatch;
    }
};

}  // namespace kestrune::testing
