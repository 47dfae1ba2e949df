#pragma once
// Small rules of the application shell: the tray icon's symbol and whether launch shows the setup
// window.
#include <cstddef>
#include <string>

namespace kestrune {

// The symbol the tray shows: a warning while something needs attention, else whether a phone is
// connected.
std::string menuBarIconName(int attentionCount, bool hasConnectedDevice);

// Launch shows the setup window until a phone is paired and every permission is granted.
bool showsSetupWindowAtLaunch(long long pairedDeviceCount, std::size_t grantedPermissions);

}  // namespace kestrune
