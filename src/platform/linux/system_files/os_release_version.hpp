#pragma once
// The distribution's version from os-release VERSION_ID ("12" reads as 12.0.0), read once.
#include <array>
#include <optional>
#include <string>

#include "platform/system_version.hpp"

namespace kestrune {

class OsReleaseVersion final : public SystemVersion {
  public:
    explicit OsReleaseVersion(const std::string& path = "/etc/os-release");
    // A system that names no version cannot be ruled out: it counts as new enough.
    bool isAtLeast(long major, long minor, long patch) override;
    const std::optional<std::array<long, 3>>& version() const { return version_; }

  private:
    std::optional<std::array<long, 3>> version_;
};

}  // namespace kestrune
