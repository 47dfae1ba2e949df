#pragma once
// The three permissions the host needs, their texts and settings links, and what asking for one does.
// The order of kAllPermissions decides which one is missing first, everywhere in the program.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ui/core/permission_kind.hpp"

namespace kestrune {

class LocalNetworkProbe;
class PermissionSource;
class SettingsLauncher;

std::string_view title(Permission permission);
// How the settings name the list the permission lives in.
std::string_view settingsListName(Permission permission);
std::string_view detail(Permission permission);
// The icon's name in the bundled symbol set.
std::string_view symbolName(Permission permission);
std::string_view settingsAnchor(Permission permission);
// The settings link of the permission's privacy page.
std::string settingsLink(Permission permission);

// The first permission, in the fixed order, that granted does not hold.
std::optional<Permission> nextMissingPermission(const PermissionSet& granted);

// What the permission functions work with; the composition root fills it.
struct PermissionServices {
    PermissionSource& source;
    LocalNetworkProbe& probe;
    SettingsLauncher& launcher;
};

// Opens the permission's page in the settings.
void openSettings(Permission permission, SettingsLauncher& launcher);
// Asks for the permission once. Nothing prompts on X11: a missing accessibility or screen-recording
// facility opens its page; local network starts a forced probe and always opens its page. The
// caller refreshes the granted set afterwards.
void request(Permission permission, PermissionServices& services);
// The granted set as the permission refresh reads it: starts an unforced probe (it does not wait for
// it), then takes the cached answers. Local network counts as granted unless the probe said denied.
PermissionSet readGrantedPermissions(PermissionServices& services);

}  // namespace kestrune
