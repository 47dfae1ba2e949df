#include "app/host_permissions.hpp"

namespace kestrune {

std::optional<PermissionChange> HostPermissions::refresh() {
    return apply(reader_.read());
}

std::optional<PermissionChange> HostPermissions::apply(PermissionSet reading) {
    if (reading == granted_) return std::nullopt;
    PermissionChange change{granted_, reading};
    granted_ = std::move(reading);
    for (const auto p : granted_) asked_.erase(p);
    if (onChange) onChange();
    return change;
}

void HostPermissions::markAsked(Permission permission) {
    asked_.insert(permission);
    if (onChange) onChange();
}

void HostPermissions::openSettings(Permission permission) {
    markAsked(permission);
    reader_.openSettings(permission);
}

void HostPermissions::request(Permission permission) {
    markAsked(permission);
    reader_.request(permission);
}

int attentionCount(const PermissionSet& granted, std::int64_t pairedDeviceCount) {
    return (granted.size() < kAllPermissions.size() ? 1 : 0) + (pairedDeviceCount == 0 ? 1 : 0);
}

}  // namespace kestrune
