/*
 * Stateless rules that decide only from the counts and flag passed in.
 */
#include "app/shell/shell_rules.hpp"

namespace kestrune {

std::string menuBarIconName(int attentionCount, bool hasConnectedDevice) {
    if (attentionCount > 0) return "laptopcomputer.trianglebadge.exclamationmark";
    if (hasConnectedDevice) return "laptopcomputer.and.iphone";
    return "laptopcomputer";
}

bool showsSetupWindowAtLaunch(long long pairedDeviceCount, std::size_t grantedPermissions) {
    // One paired device with 2 permissions still shows the window; with 3 it does not.
    return pairedDeviceCount == 0 || grantedPermissions < 3;
}

}  // namespace kestrune
