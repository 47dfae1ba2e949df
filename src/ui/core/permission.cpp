#include "ui/core/permission.hpp"

#include "platform/permission_source.hpp"
#include "platform/settings_launcher.hpp"
#include "remote/local_network_probe.hpp"

namespace kestrune {

namespace {

struct PermissionTexts {
    std::string_view title, settingsListName, detail, symbolName, settingsAnchor;
};

const PermissionTexts& texts(Permission permission) {
    static const PermissionTexts table[] = {
        {"Accessibility", "Accessibility", "Lets your iPhone type, click and scroll on this Mac.", "keyboard",
         "Privacy_Accessibility"},
        {"Screen Recording", "Screen & System Audio Recording", "Shows this Mac's screen on your iPhone.",
         "rectangle.on.rectangle", "Privacy_ScreenCapture"},
        {"Local Network", "Local Network", "Lets your iPhone find and reach this Mac over Wi-Fi.", "wifi",
         "Privacy_LocalNetwork"},
    };
    return table[static_cast<int>(permission)];
}

}  // namespace

std::string_view title(Permission permission) {
    return texts(permission).title;
}
std::string_view settingsListName(Permission permission) {
    return texts(permission).settingsListName;
}
std::string_view detail(Permission permission) {
    return texts(permission).detail;
}
std::string_view symbolName(Permission permission) {
    return texts(permission).symbolName;
}
std::string_view settingsAnchor(Permission permission) {
    return texts(permission).settingsAnchor;
}

std::string settingsLink(Permission permission) {
    return "x-apple.systempreferences:com.apple.preference.security?" +
           std::string(settingsAnchor(permission));
}

std::optional<Permission> nextMissingPermission(const PermissionSet& granted) {
    for (const auto p : kAllPermissions) {
        if (!granted.contains(p)) return p;
    }
    return std::nullopt;
}

void openSettings(Permission permission, SettingsLauncher& launcher) {
    launcher.openSettingsPage(settingsLink(permission));
}

void request(Permission permission, PermissionServices& services) {
    switch (permission) {
        case Permission::accessibility:
            if (!services.source.accessibilityTrusted()) openSettings(permission, services.launcher);
            return;
        case Permission::screenRecording:
            if (!services.source.screenCaptureAllowed()) openSettings(permission, services.launcher);
            return;
        case Permission::localNetwork:
            services.probe.run(true);
            openSettings(permission, services.launcher);
            return;
    }
}

PermissionSet readGrantedPermissions(PermissionServices& services) {
    services.probe.run(false);
    services.source.refresh();
    PermissionSet granted;
    if (services.source.accessibilityTrusted()) granted.insert(Permission::accessibility);
    if (services.source.screenCaptureAllowed()) granted.insert(Permission::screenRecording);
    if (services.probe.state() != LocalNetworkProbe::State::denied) granted.insert(Permission::localNetwork);
    return granted;
}

}  // namespace kestrune
