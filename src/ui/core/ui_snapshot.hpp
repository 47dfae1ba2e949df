#pragma once
// Every controller field the views read, copied at one moment. The views keep no state of their own:
// a change of the controller makes a new snapshot, and each view model is computed from it.
#include "ui/core/permission.hpp"

namespace kestrune {

struct UiSnapshot {
    PermissionSet grantedPermissions;
    PermissionSet askedPermissions;
    bool operator==(const UiSnapshot&) const = default;
};

}  // namespace kestrune
