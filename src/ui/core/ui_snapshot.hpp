#pragma once
// Every controller field the views read, copied at one moment. The views keep no state of their own:
// a change of the controller makes a new snapshot, and each view model is computed from it.
#include <cstdint>
#include <optional>
#include <string>

#include "ui/core/permission.hpp"

namespace kestrune {

struct UiSnapshot {
    PermissionSet grantedPermissions;
    PermissionSet askedPermissions;
    std::string hostName{};
    // While a pairing window is open.
    std::optional<std::string> pairingCode{};
    std::optional<std::string> connectedDeviceName{};
    std::int64_t pairedDeviceCount = 0;
    // One for a missing permission, one for no paired phone.
    int attentionCount = 0;
    bool operator==(const UiSnapshot&) const = default;
};

}  // namespace kestrune
